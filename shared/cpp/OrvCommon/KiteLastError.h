// The device-file library's pending error, which log kind 7 of
// EOrv32LogException takes over: _OrvKiteGetLastError (exported by Quillset)
// returns 292 and copies its 292-byte record when an error is pending, 0 when
// none is (the record is left as it was), and 292 without copying for a null
// pointer.  Fields read here: Cause (i32 at offset 2) and FileName (280
// characters at offset 12, zero-terminated).  The record is declared here as
// far as it is read, so that this code needs nothing of the library but the
// exported function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The library's own record type; only ever handled through a pointer here.
struct OrvKiteLastError_t;
extern "C" int _OrvKiteGetLastError(OrvKiteLastError_t* record);

namespace OrvCommon {

#pragma pack(push, 1)
struct KiteLastErrorRecord {
    uint16_t LogType;
    int32_t Cause;
    uint16_t LocCode;
    int32_t OsError;
    char FileName[280];
};
#pragma pack(pop)

static_assert(sizeof(KiteLastErrorRecord) == 292, "the library's record is 292 bytes");
static_assert(offsetof(KiteLastErrorRecord, Cause) == 2, "Cause at offset 2");
static_assert(offsetof(KiteLastErrorRecord, FileName) == 12, "FileName at offset 12");

// The library's pending error as a text that names its file and cause
// ("/data/Config/cfgsystem.bin: File not found"); `otherwise` when none is
// pending or it names no file.  The cause is in `cause` (0 when none).
std::string KiteLibraryFailure(const std::string& otherwise, int32_t* cause = nullptr);

// KiteLibraryFailure of the opening of a configuration set for recorder
// `unit`; a file of another unit gives both units ("/data/Config/cfgsystem.bin:
// unit 1, not the recorder's 11").
std::string KiteSetFailure(const std::string& otherwise, unsigned unit);

} // namespace OrvCommon
