// Reader of a Lark or Wren sub-recorder parameter file ("PARAM_M.%u",
// "PARAM_HD.%u%c").
//
// Usage (record download):
//   TParamFileSubOrv par(&file, orvType);
//   const BYTE* info = par.GetHeader(false, nullptr);   // 48-byte information record
//   BYTE item[TParamFileSubOrv::kItemSize];
//   for (;;) {
//       DWORD r = par.ReadConfiguration(item, nullptr);
//       WORD kind = r & 0xFFFF;                          // TParamFileSubOrv::Kind
//       if (kind == TParamFileSubOrv::kEnd) break;
//       BYTE code = (r >> 16) & 0xFF, flags = r >> 24;    // kind 5: input code; block flags
//       ...
//   }
// The file is an 8-byte prefix (byte 4 the kind code) and a chain of tagged
// blocks (u16 tag, u16 length); the parameters lie in block 'F' (Wren, chain
// ends at 'o') or 'G' (Lark, ends at 's').  The Wren layout is a header and
// page titles, event groups, analog groups and input blocks of typed input
// structures; the Lark layout holds fixed arrays from which the reader builds
// input records of the same shape.  Texts come out in the ANSI code page.
// Reads stay inside the parameter block when the header was found by the
// block search: an item that crosses the block's end is a format error.
// Failures throw EOrv32LogException (60000-60250); those with a text also
// keep code, number and text as the last error.
#pragma once

#include "OrvCommon/CFile.h"
#include "platform/win32/Types.h"

#include <array>
#include <string>
#include <vector>

class TParamFileSubOrv {
public:
    // Item kinds (bits 0..15 of the ReadConfiguration result).
    enum Kind {
        kHeader = 0,
        kPageTitle = 1,
        kEventGroup = 2,
        kAnalogGroup = 3,
        kBlockStart = 4,
        kInput = 5,
        kLarkAnalog = 6,
        kLarkEvent = 7,
        kEnd = 9,
    };
    // Block flags (bits 24..31 of the result).
    static constexpr BYTE kFlagNoScale = 0x01;
    static constexpr BYTE kFlagRecorded = 0x02;
    static constexpr BYTE kFlagSpecial = 0x04;

    static constexpr int kItemSize = 129;
    static constexpr int kInfoSize = 48;
    // Offsets in the information record.
    static constexpr int kInfoChannels = 20;
    static constexpr int kInfoAnalogGroups = 22;
    static constexpr int kInfoEventGroups = 23;
    static constexpr int kInfoPages = 24;
    static constexpr int kInfoTitles = 25;
    static constexpr int kInfoFullScale = 26;
    static constexpr int kInfoName = 28;
    // Output record sizes.
    static constexpr int kAnalogRecordSize = 80;
    static constexpr int kDigitalRecordSize = 34;
    static constexpr int kInputHeaderRecordSize = 8;
    static constexpr int kCode4RecordSize = 40;
    static constexpr int kCode5RecordSize = 36;
    static constexpr int kCode8RecordSize = 72;

    TParamFileSubOrv(CFile* file, int modelKind);
    ~TParamFileSubOrv();
    TParamFileSubOrv(const TParamFileSubOrv&) = delete;
    TParamFileSubOrv& operator=(const TParamFileSubOrv&) = delete;

    // Reads the header when not read yet (direct false: the file's block
    // search from its beginning; direct true: at the file's position) and
    // returns the information record; the header's file position through
    // pPosition.
    const BYTE* GetHeader(bool direct, int* pPosition);

    // The next item into pDestBuf (129 bytes); with pRaw (at least 129
    // bytes) also the structure as read.  Returns kind | code << 16 |
    // flags << 24.
    DWORD ReadConfiguration(BYTE* pDestBuf, BYTE* pRaw);

    int GetLastErrorCode() const { return m_nLastErrorCode; }
    WORD GetLastErrorNumber() const { return m_wLastErrorNumber; }
    const std::string& GetLastErrorText() const { return m_LastErrorText; }

private:
    using AnalogEntry = std::array<BYTE, 48>;
    using EventGroupEntry = std::array<BYTE, 20>;

    bool IsLark() const;
    [[noreturn]] void Fail(int kind, int number, int code, const std::string& text);
    // Reads count bytes of one item; short: (1, number, 14, text); across the
    // end of the parameter block: (2, number, 23).
    void ReadItem(void* buffer, int count, int number, const std::string& text);
    void SearchBlock();
    void ReadHeader(BYTE* pRaw);
    void ReadWrenHeader(BYTE* pRaw);
    void ReadLarkHeader(BYTE* pRaw);
    void BuildLarkTables();
    void ReadLarkText(char* text, int size);

    DWORD NextWren(BYTE* out, BYTE* raw);
    DWORD NextLark(BYTE* out, BYTE* raw);
    DWORD ReadInput(BYTE* out, BYTE* raw);
    // Analog record of a structure below version 'D' (codes 1 and 6, Lark).
    void MakeOldAnalog(const BYTE* s, int size, BYTE code, BYTE* out);
    void MakeNewAnalog(const BYTE* s, BYTE code, BYTE* out);
    DWORD Result(int kind, BYTE code) const;

    int m_nModelKind;
    CFile* m_pFile;
    int m_nState = 0;
    int m_nIndex = 0;
    bool m_bHeadOk = false;
    BYTE m_Info[kInfoSize] = {};
    BYTE m_byRamCtrl = 255;
    BYTE m_byMulDex = 255;
    int32_t m_nChannelCounter = -1;
    int32_t m_nInputCounter = -1;
    BYTE m_byFlags = 0;
    BYTE m_byLarkEvtGroups = 0;
    std::vector<AnalogEntry> m_aAnalogs;
    std::vector<EventGroupEntry> m_aEvtGroups;
    bool m_bTablesBuilt = false;
    bool m_bTitleZeroRead = false;
    int m_nLastErrorCode = 0;
    WORD m_wLastErrorNumber = 0;
    std::string m_LastErrorText;
    int m_nHeaderPosition = 0;

    char m_cVersion = 0;
    int m_nKindCode = -1;       // prefix kind code, -1 when read directly
    long long m_nBlockEnd = -1; // end of the parameter block, -1 when unknown
    int m_nPages = 0;
    int m_nEventGroups = 0;
    int m_nAnalogGroups = 0;
    int m_nTitleStrings = 0;   // Lark
    int m_nLarkAnalogs = 0;    // Lark
    int m_nLarkEvtEntries = 0; // Lark
};
