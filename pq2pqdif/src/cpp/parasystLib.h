// The system-parameter record of the Lark and Wren parameter files.
//
// Usage:
//   TParamFileSystem sys(&file, ORV_TYPE_WREN);   // file positioned on the record
//   BYTE rec[122];
//   sys.ReadSystemRecord(rec, nullptr);           // or a 630-byte buffer for the raw record
//   int sets = rec[TParamFileSystem::kOffPqSets];
// The recorder wrote one of six versions ('A' to 'F') of four sizes; the
// output record puts the fields that later versions moved back in one place
// and fills the defaults of older versions.  Failures throw
// EOrv32LogException (60500-60515); short reads with the file's exceptions on
// raise the file's own exception (50103) first.
#pragma once

#include "OrvCommon/CFile.h"
#include "platform/win32/Types.h"

class TParamFileSystem {
public:
    static constexpr int kOutputSize = 122;
    static constexpr int kWholeSize = 630;
    // Offsets in the output record.
    static constexpr int kOffCode = 0;
    static constexpr int kOffVersion = 1;
    static constexpr int kOffName = 16;
    static constexpr int kNameSize = 16;
    static constexpr int kOffPqSets = 54;

    TParamFileSystem(CFile* file, int modelKind);

    // 630 (the largest file record) when whole, else 122 (the output record).
    int GetRecordSize(bool whole) const;

    // Reads the record at the file's position.  pDestBuf (122 bytes) must be
    // given; pWholeBuf, when given, receives every byte read (at most 630).
    void ReadSystemRecord(BYTE* pDestBuf, BYTE* pWholeBuf);

    // Body size of a version letter ('A' 330 ... 'F' 628), 0 for others.
    static int BodySize(char version);

private:
    int m_nModelKind;
    CFile* m_pFile;
};
