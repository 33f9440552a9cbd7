// ApiSupport.h - helpers of the tests that use libQuillset.so through its
// exports: read the error record, and mark it so that a test can tell
// whether a call recorded anything.
#ifndef TESTS_QUILLSET_APISUPPORT_H
#define TESTS_QUILLSET_APISUPPORT_H

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "quillset/OrvKite.h"

namespace kitetest {

inline OrvKiteLastError_t LastError()
{
    OrvKiteLastError_t e;
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_EQ(_OrvKiteGetLastError(&e), 292);
    return e;
}

// Records a known failure (terminal code 0xC000 refused: LocCode 61523).
inline void MarkErrorRecord()
{
    EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(0xC000, nullptr, 0), 0);
    ASSERT_EQ(+LastError().LocCode, 61523);
}

inline bool ErrorRecordUnchanged()
{
    return +LastError().LocCode == 61523;
}

// Closes every family so that a test starts from closed objects.
inline void CloseAll()
{
    _OrvKiteCloseOrvConfig();
    _OrvKiteCloseSessionInfo();
}

struct ExpectedError {
    int logType;
    int locCode;
    int cause;
};

// Data errors carry the thread's errno of the moment, which tests leave open.
const int kAnyOsError = -2147483647 - 1;

inline void ExpectError(const ExpectedError& want, const std::string& file = std::string(), int osError = -1)
{
    const OrvKiteLastError_t e = LastError();
    EXPECT_EQ(+e.LogType, want.logType);
    EXPECT_EQ(+e.LocCode, want.locCode);
    EXPECT_EQ(+e.Cause, want.cause);
    if (osError != kAnyOsError) {
        EXPECT_EQ(+e.OsError, osError);
    }
    EXPECT_EQ(std::string(e.FileName), file);
}

} // namespace kitetest

#endif
