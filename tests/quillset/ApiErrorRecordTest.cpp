// The library's version, its error record, and the families' answers when
// their files are missing or their objects closed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ApiSupport.h"
#include "KiteFixtures.h"
#include "quillset/OrvKite.h"

using namespace kitetest;

TEST(QuillsetVersion, IsMajorOneMinorNine)
{
    // The major number is in the top byte and the minor number in the next one, so 1 and 9 give
    // 0x01090000.
    EXPECT_EQ(static_cast<unsigned>(_OrvKiteGetDllVersion()), 0x01090000u);
}

TEST(QuillsetLastError, NothingPendingInAFreshProcess)
{
    // The threadsafe style runs this case in a newly started process, so no
    // earlier case of this program can have recorded a failure.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, whose findings reach the parent only through the exit
    // code. It is 0 when three things hold: the null call gives the record size 292 although
    // nothing is pending, the call with a record returns 0, and that call leaves each byte of the
    // 0x5A fill alone.
    EXPECT_EXIT(
        {
            OrvKiteLastError_t e;
            std::memset(&e, 0x5A, sizeof e);
            const int sizeOnly = _OrvKiteGetLastError(nullptr);
            const int copied = _OrvKiteGetLastError(&e);
            bool untouched = true;
            for (size_t i = 0; i < sizeof e; ++i)
                untouched = untouched && reinterpret_cast<unsigned char*>(&e)[i] == 0x5A;
            std::exit(sizeOnly == 292 && copied == 0 && untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(QuillsetLastError, CallErrorWithoutFile)
{
    CloseAll();
    OrvKiteSystemInfo_t info;
    EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
    // Asking for the size must not use up the pending failure, which the next line still expects
    // to find.
    EXPECT_EQ(_OrvKiteGetLastError(nullptr), 292);
    ExpectError({50, 61210, 54});
}

// One failure is followed by three successful calls of different kinds. The record must still
// describe the failure, so callers have to go by return values and not by the presence of a
// record.
TEST(QuillsetLastError, KeepsTheLatestFailureThroughSuccessfulCalls)
{
    CloseAll();
    OrvKiteSystemInfo_t info;
    EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
    uint8_t used = 0;
    // This query succeeds with no configuration open and answers 1 for kind 0.
    EXPECT_EQ(_OrvKiteIsConfigFileUsed(0, &used), 0);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(_OrvKiteGetDllVersion(), 0x01090000);
    char name[8];
    EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(0x0185, name, sizeof name), 5);
    ExpectError({50, 61210, 54});
}

TEST(QuillsetLastError, FileErrorCarriesErrnoAndFileName)
{
    CloseAll();
    TTempDir dir;
    const std::string folder = dir.SubDir("empty");
    // Opening a folder without any files succeeds, because the system file is first read by the
    // query below. That is why the missing file is reported there and not here.
    ASSERT_EQ(_OrvKiteOpenOrvConfig(folder.c_str(), 0), 0);
    OrvKiteSystemInfo_t info;
    EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
    ExpectError({34, 61603, 15}, folder + "/cfgsystem.bin", ENOENT);
    EXPECT_EQ(_OrvKiteCloseOrvConfig(), 0);
}

TEST(QuillsetLastError, LongFileNameIsCutTo279Characters)
{
    CloseAll();
    TTempDir dir;
    std::string folder = dir.Root();
    // Each round adds 61 characters until the folder alone has 300 or more, so the cut falls
    // inside the folder part. The folder is never created, and opening it still returns 0.
    while (folder.size() < 300)
        folder += "/" + std::string(60, 'd');
    ASSERT_EQ(_OrvKiteOpenOrvConfig(folder.c_str(), 0), 0);
    uint8_t status = 0;
    // The call fails and yet writes its output: status 2 comes together with return value 1.
    EXPECT_EQ(_OrvKiteGetCreateConfigStatus(&status), 1);
    EXPECT_EQ(status, 2);
    const OrvKiteLastError_t e = LastError();
    // The unary plus hands the test macro a copy of the value instead of a reference to the field
    // inside the record.
    EXPECT_EQ(+e.LocCode, 61603);
    const std::string full = folder + "/cfgsystem.bin";
    EXPECT_EQ(std::strlen(e.FileName), 279u);
    // The beginning of the path is kept and its end is lost, so a long path no longer shows which
    // file failed.
    EXPECT_EQ(std::string(e.FileName), full.substr(0, 279));
    EXPECT_EQ(+e.FileName[279], '\0');
    _OrvKiteCloseOrvConfig();
}

TEST(QuillsetLastError, InternalCheckIsLogType50AndDataErrorIs34)
{
    CloseAll();
    TTempDir dir;
    // A session cannot hold a version for file kind 22: consistency check.
    ASSERT_TRUE(WriteFixture("session", dir.Path("SessionInfo.bin")));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(dir.Root().c_str(), dir.Root().c_str()), 0);
    // The value -7 is an arbitrary marker that must survive the failed call.
    int16_t state = -7;
    EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(22, &state, nullptr, nullptr), 1);
    EXPECT_EQ(state, -7);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(+e.LogType, 50);
    EXPECT_EQ(+e.LocCode, 62912);
    EXPECT_EQ(+e.Cause, 1);
    // A failure of log type 50 names no file here, while the data error in the second half carries
    // the path of the file.
    EXPECT_STREQ(e.FileName, "");
    _OrvKiteCloseSessionInfo();

    // A system block whose format word is 2: bad file contents.
    ASSERT_TRUE(WriteFixture("system", dir.Path("cfgsystem.bin"), R"({"version_word": 2})"));
    ASSERT_EQ(_OrvKiteOpenOrvConfig(dir.Root().c_str(), 0), 0);
    OrvKiteSystemInfo_t info;
    EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
    // The record was copied into e earlier, so it has to be fetched again to see the new failure.
    e = LastError();
    EXPECT_EQ(+e.LogType, 34);
    EXPECT_EQ(+e.LocCode, 62400);
    EXPECT_EQ(+e.Cause, 501);
    EXPECT_EQ(std::string(e.FileName), dir.Path("cfgsystem.bin"));
    _OrvKiteCloseOrvConfig();
}

// With a null record these calls return the number of bytes a caller must provide. They need no
// open file and must not disturb the error record.
TEST(QuillsetSizes, NullRecordsGiveSizesWithoutRecording)
{
    CloseAll();
    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteGetLastError(nullptr), 292);
    EXPECT_EQ(_OrvKiteGetSessionInfo(nullptr), 76);
    EXPECT_EQ(_OrvKiteGetOrvDirInfo(nullptr), 96);
    EXPECT_EQ(_OrvKiteGetOrvDirEntry(nullptr), 64);
    EXPECT_EQ(_OrvKiteGetRecordChannel(0, nullptr), 98);
    EXPECT_EQ(_OrvKiteGetRecConsolidChannel(0, nullptr), 98);
    EXPECT_EQ(_OrvKiteGetOrvLoggingInfo(nullptr), 24);
    // The size grows with the count passed in: three entries of 64 bytes give 192. The error
    // status entries below work alike, two of 16 bytes giving 32.
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(nullptr, 3), 192);
    EXPECT_EQ(_OrvKiteGetOrvGenStatus(nullptr), 102);
    EXPECT_EQ(_OrvKiteGetSubOrvStatus(nullptr, 1006), 78);
    EXPECT_EQ(_OrvKiteGetAcqUnitStatus(nullptr, 0, nullptr, nullptr, nullptr), 92);
    EXPECT_EQ(_OrvKiteGetConfigStatus(nullptr), 56);
    EXPECT_EQ(_OrvKiteGetConfigModuleStatus(nullptr, 0), 32);
    EXPECT_EQ(_OrvKiteGetErrorStatusInfo(nullptr), 16);
    EXPECT_EQ(_OrvKiteGetErrorStatusEntry(nullptr, 2), 32);
    // The size depends on the range the identifier falls in: 10000 gives 90, 11005 gives 46, 12511
    // gives 192 and 13000 gives 102. A caller must therefore ask with the same identifier it will
    // read.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10000, nullptr), 90);
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(11005, nullptr), 46);
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(12511, nullptr), 192);
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(13000, nullptr), 102);
    // Here the terminal code decides: 0x0185 has the size of channel 11005 and 0x0010 that of
    // channel 10000.
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0185, nullptr), 46);
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0010, nullptr), 90);
    EXPECT_EQ(_OrvKiteConfigGetPqCalculatedQuantityInfo(40000, nullptr), 310);
    EXPECT_TRUE(ErrorRecordUnchanged());
}

// When the identifier belongs to no range there is no size to give, so even a null record returns
// 0 and records an error.
TEST(QuillsetSizes, NullRecordOfNoRangeIsRecorded)
{
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(14000, nullptr), 0);
    ExpectError({50, 61236, 502});
    EXPECT_EQ(_OrvKiteConfigGetPqCalculatedQuantityInfo(44000, nullptr), 0);
    ExpectError({50, 61246, 502});
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0xC000, nullptr), 0);
    ExpectError({50, 61241, 101});
}

// Each family's open of a file that is not there records the file layer's
// open failure with the file's name; the close that follows finds nothing
// open and leaves the record alone; calls on the closed object fail.
TEST(QuillsetFamilies, OpenOfAMissingFileAndCallsOnAClosedObject)
{
    TTempDir dir;
    // The lambdas below must convert to plain function pointers and so cannot capture anything. A
    // static variable is reachable without a capture.
    static std::string root;
    root = dir.Root();
    struct Case {
        const char* name;
        int (*open)();
        int (*close)();
        std::string file;
    };
    const Case cases[] = {
        {"directory", [] { return _OrvKiteOpenOrvDir(root.c_str(), 0, 0, nullptr); }, _OrvKiteCloseOrvDir,
         dir.Path("Orvdir")},
        {"record", [] { return _OrvKiteOpenRecordFile((root + "/x").c_str()); }, _OrvKiteCloseRecordFile,
         dir.Path("x")},
        {"consolidated", [] { return _OrvKiteOpenRecConsolidFile((root + "/x").c_str()); },
         _OrvKiteCloseRecConsolidFile, dir.Path("x")},
        {"logging", [] { return _OrvKiteOpenOrvLogging(root.c_str(), 0, nullptr); }, _OrvKiteCloseOrvLogging,
         dir.Path("Orvlog")},
        {"status", [] { return _OrvKiteOpenOrvStatus(root.c_str(), 0); }, _OrvKiteCloseOrvStatus,
         dir.Path("Orvstat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.open(), 1);
        ExpectError({34, 61603, 15}, c.file, ENOENT);
        MarkErrorRecord();
        // Closing what is not open answers -1, which is a notice and no recorded failure.
        EXPECT_EQ(c.close(), -1);
        EXPECT_TRUE(ErrorRecordUnchanged());
    }
    // The return value for a closed object differs by function: 1, 0 and -1 below. Cause 54 is
    // common to the three, while the location code tells them apart and is 0 for the trigger
    // identifier.
    int32_t t = 0;
    EXPECT_EQ(_OrvKiteGetOrvDirTime(&t), 1);
    ExpectError({50, 61306, 54});
    EXPECT_EQ(_OrvKiteRecordGetTriggerID(), 0);
    ExpectError({50, 0, 54});
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, nullptr), -1);
    ExpectError({50, 62722, 54});
}
