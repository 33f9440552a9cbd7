// One PQDIF file written record by record: each record's 64-byte header and
// its body, compressed with zlib when asked, under a temporary name beside
// the target; Close gives the physically last record the next link 0 and
// hands the file over (platform/win32/HandOver.h: flushed, closed, renamed
// over the target, the folder flushed).  The file destroyed without Close
// removes its temporary and leaves an older file of that name as it was.
//
// Usage:
//   TPqdifRecordFile file(path);
//   std::vector<TPqdifPiece> body = ...;   // the body laid out, links resolved
//   file.WriteBody(tagRecDataSource, body, bodySize, true);
//   file.Close();                          // throws pqdifAPI_exception on failure
#pragma once

#include "platform/pqdif/format/PqdifFormat.h"
#include "platform/win32/HandOver.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Mirel::PQDIFAPI {

// A run of body bytes, written in order.
struct TPqdifPiece {
    const void* Data;
    size_t Size;
};

// One PQDIF file being written record by record under a temporary name.
class TPqdifRecordFile {
public:
    // Creates the temporary file beside fileName; pqdifAPI_exception
    // "can not open pqdif file" when that fails.
    explicit TPqdifRecordFile(const std::string& fileName);
    ~TPqdifRecordFile();
    TPqdifRecordFile(const TPqdifRecordFile&) = delete;
    TPqdifRecordFile& operator=(const TPqdifRecordFile&) = delete;

    // Writes a record of the given type at the end of the file: its header
    // and the body, the pieces one after the other (bodySize bytes in all,
    // links already resolved against the body's start); compress: one zlib
    // stream, checksum the Adler-32 of the stored bytes (else checksum 0).
    void WriteBody(const GUID& type, const std::vector<TPqdifPiece>& pieces, int64_t bodySize, bool compress);
    // The same with the pieces given one at a time: next fills in the next
    // piece (its bytes valid until next is called again) and says whether
    // there was one, so that a body need not be held whole.
    void WriteBody(const GUID& type, const std::function<bool(TPqdifPiece&)>& next, int64_t bodySize,
                   bool compress);
    // Ends the file: last record's next link 0, file closed, renamed over
    // the target.  Throws when any of it fails (the target stays as it was).
    void Close();

    const std::string& FileName() const { return m_FileName; }
    bool IsClosed() const { return m_Fd < 0; }

private:
    void WriteAt(const void* data, size_t size, int64_t offset);
    void Discard();

    std::string m_FileName;
    std::unique_ptr<platform::win32::FileReplacement> m_Replacement;
    int m_Fd = -1;
    int64_t m_Position = 0;    // where the next record header goes
    int64_t m_LastHeader = -1; // offset of the last record written
};

} // namespace Mirel::PQDIFAPI
