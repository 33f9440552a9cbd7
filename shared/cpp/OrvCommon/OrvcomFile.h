// Recorder files on the local disk under a shared disk quota, and the helpers
// that open and check them.
//
// Usage:
//   TDiskSpace space;  space.CheckFreeSpace(dataDir);   // 50600 when too full
//   TOrvcomFile f(&space);  f.Open(name, false, true);  f.Write(...);  // 50615
//   TLogEvent ev(26);  OpenFileRetry(f, name, true, ev, nullptr);
//   OpenAndCheckHeader(f, name, kind, subKind, version, block)  -> bool
//   SeekTaggedRecord(f, wantedTag, endTag) -> length, -2 at the end tag
//
// TDiskSpace keeps 10,000,000 bytes of the drive free: CheckFreeSpace sets the
// quota to what is free beyond that and refuses with fewer than 20,000,000
// bytes free.  Every TOrvcomFile write and WriteFileWithQuota block is
// charged to the quota first.
#pragma once

#include "OrvCommon/CFile.h"
#include "OrvCommon/EventLog.h"
#include "com/sys/CriticalSection.h"

#include <cstdint>
#include <string>

// Failure numbers of the recorder files.
constexpr int ORV_QUOTA_CHECK = 50600;
constexpr int ORV_QUOTA_RAW_WRITE = 50601;
constexpr int ORV_RAW_WRITE = 50602;
constexpr int ORV_FILE_IN_USE = 50604;
constexpr int ORV_HEADER_FORMAT = 50606;
constexpr int ORV_HEADER_KIND = 50607;
constexpr int ORV_HEADER_SUBKIND = 50608;
constexpr int ORV_HEADER_VERSION = 50609;
constexpr int ORV_HEADER32_TYPE = 50610;
constexpr int ORV_HEADER32_VERSION = 50611;
constexpr int ORV_TAG_LENGTH32 = 50613;
constexpr int ORV_TAG_LENGTH16 = 50614;
constexpr int ORV_QUOTA_WRITE = 50615;

// Bytes of the drive that are never given to the quota.
constexpr int32_t ORV_DISK_RESERVE = 10000000;

class TDiskSpace {
public:
    TDiskSpace();
    ~TDiskSpace();
    TDiskSpace(const TDiskSpace&) = delete;
    TDiskSpace& operator=(const TDiskSpace&) = delete;

    // Measures the drive of the path and sets the quota to the free bytes
    // beyond the reserve; raises EOrv32FileException 50600 (error 3 with the
    // error of a failed query, else 13) when the quota is below the reserve.
    // A path with a drive ("C:") or share ("\\server\share") root measures
    // that root; any other path the filesystem of its nearest existing folder
    // (on this platform the drive of a path), which the exception then names.
    void CheckFreeSpace(const char* path);
    // Charges bytes; true while the quota stays above 0.  A refused charge is
    // not given back.
    bool Consume(int bytes);
    int32_t GetQuota();

private:
    com::sys::CriticalSection m_Lock;
    int32_t m_Quota;
};

class TOrvcomFile : public CFile {
public:
    explicit TOrvcomFile(TDiskSpace* diskSpace);
    // Charges the quota, then writes; raises 50615 (error 13, "Disk full")
    // when the quota is exhausted, whatever the raise-on-error flag says.
    bool Write(const void* buffer, int count) override;

private:
    TDiskSpace* m_pDiskSpace;
};

// The part of a path that names its drive: up to and including the first
// ":", or "\\server\share" (also with "/"), else nothing.
int GetRootLength(const char* path);

// Charges the quota and writes a block to a raw handle.  Returns 0, or the
// error code (13 quota exhausted, 16 write failed) after logging it for
// function 24.
int WriteFileWithQuota(TDiskSpace& diskSpace, HANDLE file, const void* buffer, int count);

// Opens the file (raise-if-empty), retrying while another process holds it:
// five attempts with pauses of 100, 300, 500 and 700 ms, then 50604.  With a
// header block, writes the small header (u16 1, u16 4, the 4 bytes).  Text 0
// of the event becomes the name.  The file's raise-on-error flag must be on.
bool OpenFileRetry(CFile& file, const char* name, bool readOnly, TLogEvent& event,
                   const unsigned char* headerBlock);

// Opens a recorder file and checks its small header (format 1, file kind,
// sub-kind), its u16 version at offset 8, and hands over the 28 bytes at
// offset 12.  Logs failures for function 26, closes the file and returns false.
bool OpenAndCheckHeader(CFile& file, const char* name, int fileKind, unsigned char subKind, int version,
                        unsigned char block[28]);
// Opens a device file and checks its 32-byte common header (u32 file type id
// at offset 8, u16 version at offset 16); the header goes to the caller.
bool OpenAndCheckHeader32(CFile& file, const char* name, int fileTypeId, short version,
                          unsigned char header[32]);

// Removes the file of a name as the program spells it (see
// platform/win32/Path.h); an empty name or a missing file is no error.
void RemoveFile(const std::string& name);

// Walks tagged records (u16 tag; u16 length for tags below 1000, else u32;
// data) from the current position.  Returns the wanted record's length with
// the file at its data, -2 at the end tag, -1 when a tag cannot be read in
// full (raise-on-error flag off).  A length that runs past the end of the
// file raises 50613/50614 (error 14).
int SeekTaggedRecord(CFile& file, short wantedTag, short endTag);
// The same over fixed 8-byte headers (u16 tag, 2 unused bytes, u32 length).
int SeekIndexedRecord(CFile& file, short wantedTag, short endTag);

namespace OrvCommon {

// The pause between attempts of OpenFileRetry; tests replace it.
using RetrySleeper = void (*)(unsigned milliseconds);
RetrySleeper SetRetrySleeper(RetrySleeper sleeper);

} // namespace OrvCommon
