/*
 * Checks the free-space quota, the retrying file open, the record header checks and the tagged and
 * indexed record walks against small files written to a temporary folder. Each group has a fixture
 * that swaps a process-wide hook or captures the debug log, and restores hooks in TearDown. The
 * usual path is to set the fake disk, call CheckFreeSpace to turn free space into a quota, then
 * write through an object that charges it. The fakes keep their settings in static members, so a
 * test must set them before use. Results are compared by exact numbers, log text and file
 * position.
 */
#include "OrvCommon/OrvcomFile.h"

#include "OrvCommon/Exceptions.h"
#include "TestSupport.h"
#include "platform/win32/DiskFree.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileShare.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using orvtest::DebugCapture;
using orvtest::ReadAll;
using orvtest::TempDir;
using orvtest::WriteAll;

// ------------------------------------------------------------------ quota

// The free-space source of the tests: fixed values or a failure.
struct FakeDisk {
    // Static because the hook is a plain function pointer and carries no object; the values
    // therefore outlive a test.
    static inline DWORD sectorsPerCluster, bytesPerSector, freeClusters;
    // Zero lets the query succeed; any other value makes it fail with that value as the last
    // error.
    static inline DWORD error;
    static inline std::string lastRoot;
    static BOOL Query(LPCSTR root, LPDWORD spc, LPDWORD bps, LPDWORD free, LPDWORD total)
    {
        // Recorded before the failure branch, so a test can see which root was asked for even when
        // the query fails.
        lastRoot = root ? root : "";
        if (error) {
            SetLastError(error);
            return FALSE;
        }
        *spc = sectorsPerCluster;
        *bps = bytesPerSector;
        *free = freeClusters;
        *total = freeClusters;
        // Clears the last error on success, so the stale 5 set by the quota test is gone once the
        // query returns.
        SetLastError(0);
        return TRUE;
    }
};

// Routes disk queries to FakeDisk for the length of one test. The source is process-wide, so the
// one found in SetUp is put back in TearDown; otherwise later tests that need the real disk would
// read the fake.
class DiskQuota : public ::testing::Test {
protected:
    void SetUp() override { previous = platform::win32::SetDiskFreeSpaceSource(&FakeDisk::Query); }
    void TearDown() override { platform::win32::SetDiskFreeSpaceSource(previous); }
    // Sets all four values at once. Leaving out the last argument clears a failure set earlier, so
    // a test can go back to successful queries with a plain call.
    static void Free(DWORD spc, DWORD bps, DWORD clusters, DWORD error = 0)
    {
        FakeDisk::sectorsPerCluster = spc;
        FakeDisk::bytesPerSector = bps;
        FakeDisk::freeClusters = clusters;
        FakeDisk::error = error;
    }
    platform::win32::DiskFreeSpaceSource previous = nullptr;
    // GoogleTest builds a new fixture for each test, so no quota carries over from one to the
    // next.
    TDiskSpace space;
};

// The quota is the free space less a reserve of 10,000,000 bytes, never below 0, and less than
// 20,000,000 free is refused. With 19,999,999 free the call raises, yet the quota is still stored
// as 9,999,999. Clusters of 8 * 512 bytes times 100 give 409,600 bytes, shown as 0.4 MB, with a
// quota of 0.
TEST_F(DiskQuota, KeepsTheReserveAndRefusesBelowTwiceIt)
{
    struct Case {
        DWORD spc, bps, clusters;
        int32_t quota;
        bool raises;
        const char* text; // of a refusal: the free space rounded down
    } cases[] = {
        {1, 1, 25000000, 15000000, false, ""},
        {1, 1, 20000000, 10000000, false, ""},
        {1, 1, 19999999, 9999999, true, "Disk full: C:\\ has 19.9 MB free, at least 20 MB needed"},
        {1, 1, 10000000, 0, true, "Disk full: C:\\ has 10.0 MB free, at least 20 MB needed"},
        {8, 512, 100, 0, true, "Disk full: C:\\ has 0.4 MB free, at least 20 MB needed"},
        {1, 1, 0, 0, true, "Disk full: C:\\ has 0.0 MB free, at least 20 MB needed"},
        // Each product is limited to 2,147,483,647.
        {8, 4096, 0xFFFFFFFF, 2147483647 - 10000000, false, ""},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 2147483647 - 10000000, false, ""},
    };
    for (const Case& c : cases) {
        Free(c.spc, c.bps, c.clusters);
        SetLastError(5); // a stale error must not turn into "Bad path"
        // Set in the handler and compared afterwards, so accepted and refused cases share one loop
        // body and the quota is checked for both.
        bool raised = false;
        try {
            space.CheckFreeSpace("C:\\data\\orv");
        } catch (const EOrv32FileException& e) {
            raised = true;
            EXPECT_EQ(e.GetNumber(), 50600);
            EXPECT_EQ(e.GetErrorCode(), 13);
            EXPECT_EQ(e.GetOsError(), 0);
            EXPECT_STREQ(e.GetFileName(), "C:\\");
            EXPECT_EQ(e.Message, c.text);
        }
        EXPECT_EQ(raised, c.raises) << c.clusters;
        EXPECT_EQ(space.GetQuota(), c.quota) << c.clusters;
    }
    // The path was C:\data\orv; the query gets just its root, with the trailing backslash.
    EXPECT_EQ(FakeDisk::lastRoot, "C:\\");
}

// A first successful call leaves a quota of 40,000,000, so the final check for 0 shows that a
// failed query discards the old quota. The error code is 3 here, not the 13 of a full disk, and
// the system error is passed on.
TEST_F(DiskQuota, AFailedQueryIsABadPathWithItsError)
{
    Free(1, 1, 50000000);
    space.CheckFreeSpace("\\\\server\\share\\dir\\x");
    EXPECT_EQ(FakeDisk::lastRoot, "\\\\server\\share\\");
    Free(1, 1, 0, ERROR_BAD_NETPATH);
    try {
        space.CheckFreeSpace("\\\\server\\share\\dir\\x");
        FAIL() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), 50600);
        EXPECT_EQ(e.GetErrorCode(), 3);
        EXPECT_EQ(e.GetOsError(), ERROR_BAD_NETPATH);
        EXPECT_EQ(e.Message, "Bad path");
    }
    EXPECT_EQ(space.GetQuota(), 0);
}

// The length leaves out the separator after the root: C:\data gives 2, and \\srv\share\a\b gives 2
// + 3 + 1 + 5 = 11. Either slash may introduce a share, but only at the start of the path, so
// /home//x has no root. A server without a share counts in full, 5 for \\srv.
TEST(DiskRootPath, RootLengthOfDrivesSharesAndPlainPaths)
{
    const struct {
        const char* path;
        int length;
    } cases[] = {
        {"C:\\data", 2},
        {"C:", 2},
        {"\\\\srv\\share\\a\\b", 11},
        {"//srv/share/a", 11},
        {"\\\\srv\\share", 11},
        {"\\\\srv", 5},
        {"/home/x", 0},
        {"data/x", 0},
        {"", 0},
        {"/home//x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetRootLength(c.path), c.length) << c.path;
}

// Uses plain TEST instead of the DiskQuota fixture, so the query reaches the real file system.
TEST(DiskRootPath, RealQueryMeasuresTheFilesystemOfAPlainPath)
{
    TempDir dir;
    TDiskSpace space;
    // A folder that does not exist yet is measured on its nearest existing
    // parent; the test machine has more than 20 MB free.
    space.CheckFreeSpace((dir.Path() + "/not/yet/there").c_str());
    EXPECT_GT(space.GetQuota(), 10000000);
    // A drive that does not exist on this machine cannot be queried.
    try {
        space.CheckFreeSpace("Q:\\data");
        FAIL() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetErrorCode(), 3);
        EXPECT_EQ(e.GetOsError(), ERROR_PATH_NOT_FOUND);
    }
    EXPECT_EQ(space.GetQuota(), 0);
}

// Free space of 20,000,100 gives a quota of 10,000,100, and consuming 10,000,000 leaves 100 to
// spend. A write must leave at least 1 byte of quota: 3 bytes bring it to 97, and 97 more bring it
// to 0 and are refused.
TEST_F(DiskQuota, OrvcomFileChargesEveryWrite)
{
    TempDir dir;
    Free(1, 1, 10000000 + 10000000 + 100);
    space.CheckFreeSpace("C:\\");
    ASSERT_TRUE(space.Consume(10000000));
    EXPECT_EQ(space.GetQuota(), 100);

    // The file keeps using this quota object, which belongs to the fixture and so outlives it.
    TOrvcomFile f(&space);
    const std::string name = dir.File("rec.dat");
    ASSERT_TRUE(f.Open(name.c_str(), false, true));
    ASSERT_TRUE(f.Write("abc", 3));
    EXPECT_EQ(space.GetQuota(), 97);
    const std::vector<char> block(97, 'b');
    f.SetExceptions(false); // the quota raises whatever the flag says
    try {
        f.Write(block.data(), 97);
        FAIL() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), 50615);
        EXPECT_EQ(e.GetErrorCode(), 13);
        EXPECT_EQ(e.GetOsError(), 0);
        EXPECT_STREQ(e.GetFileName(), OrvCommon::ShortenText(name).c_str());
    }
    // A refused write is still charged: the quota stands at 0 after the 97 bytes and at -1 after
    // one more.
    EXPECT_EQ(space.GetQuota(), 0);
    EXPECT_THROW(f.Write("x", 1), EOrv32FileException);
    EXPECT_EQ(space.GetQuota(), -1);
    f.Close();
    // Neither refused write reached the file, so the charge comes before any byte is written.
    EXPECT_EQ(ReadAll(name), "abc");

    // The copy goes through the charged write as well.
    Free(1, 1, 30000000);
    space.CheckFreeSpace("C:\\");
    WriteAll(dir.File("src.bin"), std::string(20000, 's'));
    CFile src;
    ASSERT_TRUE(src.Open(dir.File("src.bin").c_str(), true, true));
    TOrvcomFile dst(&space);
    ASSERT_TRUE(dst.Open(dir.File("dst.bin").c_str(), false, true));
    // With 0 as the second argument the whole source of 20,000 bytes is copied, and the quota
    // falls by exactly that amount.
    EXPECT_EQ(dst.CopyFrom(src, 0), 20000u);
    EXPECT_EQ(space.GetQuota(), 20000000 - 20000);
}

// Covers the variant for raw handles, which reports failure by return code and log line instead of
// raising.
TEST_F(DiskQuota, WriteFileWithQuotaLogsAndReturnsItsCode)
{
    TempDir dir;
    DebugCapture debug(dir);
    Free(1, 1, 20000010);
    space.CheckFreeSpace("C:\\");
    ASSERT_TRUE(space.Consume(10000000)); // 10 left
    HANDLE h = CreateFileA(dir.File("raw.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteFileWithQuota(space, h, "12345", 5), 0);
    // The first write left 5, so these 5 bytes would bring the quota to 0. That counts as full,
    // gives 13 and leaves the file at its first 5 bytes.
    EXPECT_EQ(WriteFileWithQuota(space, h, "12345", 5), 13);
    CloseHandle(h);
    EXPECT_EQ(ReadAll(dir.File("raw.bin")), "12345");
    EXPECT_NE(debug.Text().find("ERROR  -[ 8813]- in Get some records:50601 (Disk full)"), std::string::npos)
        << debug.Text();

    // A handle open for reading only: the write call fails.
    Free(1, 1, 30000000);
    space.CheckFreeSpace("C:\\");
    HANDLE r = CreateFileA(dir.File("raw.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    // The quota is ample here, so the result 16 comes from the failed write and is told apart from
    // the 13 of a full disk.
    EXPECT_EQ(WriteFileWithQuota(space, r, "12345", 5), 16);
    CloseHandle(r);
    // The search text stops before the system error number, which this test leaves open.
    EXPECT_NE(
        debug.Text().find("ERROR  -[ 8816]- in Get some records:50602 (File write error) OS error code "),
        std::string::npos)
        << debug.Text();
}

// ------------------------------------------------------------ OpenFileRetry

// Holds a file the way another process would (an exclusive open of its
// own), and releases it once the pauses of the retry loop reach a limit.
struct Holder {
    static inline HANDLE handle = INVALID_HANDLE_VALUE;
    static inline unsigned pausedMs = 0;
    static inline unsigned releaseAfterMs = 0;
    static inline std::vector<unsigned> pauses;
    // Stands in for the real pause, so the tests don't wait. The file is released within the pause
    // that reaches the limit, which lets the very next attempt succeed.
    static void Sleep(unsigned ms)
    {
        pauses.push_back(ms);
        pausedMs += ms;
        if (handle != INVALID_HANDLE_VALUE && pausedMs >= releaseAfterMs) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
};

// Installs Holder::Sleep as the pause of the retry loop and provides an 8-byte file to hold.
class OpenRetry : public ::testing::Test {
protected:
    // Must stay ahead of name, whose initializer calls it; members are built in order of
    // declaration.
    TempDir dir;
    std::string name = dir.File("held.dat");
    OrvCommon::RetrySleeper previous = nullptr;

    void SetUp() override
    {
        // The length is given because the text contains zero bytes and would otherwise end after
        // the first one.
        WriteAll(name, std::string("\x01\x00\x04\x00\x07\x00\x02\x00", 8));
        previous = OrvCommon::SetRetrySleeper(&Holder::Sleep);
        // Holder is static, so the total and the list of the previous test have to be cleared.
        Holder::pausedMs = 0;
        Holder::pauses.clear();
    }
    void TearDown() override
    {
        OrvCommon::SetRetrySleeper(previous);
        // A hold longer than the pauses is still in place when the test ends, so it is closed
        // here, before the temporary folder is destroyed.
        if (Holder::handle != INVALID_HANDLE_VALUE)
            CloseHandle(Holder::handle);
        Holder::handle = INVALID_HANDLE_VALUE;
    }
    void Hold(unsigned releaseAfterMs)
    {
        // Share mode 0 refuses every other open of the file while this handle lives.
        Holder::handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(Holder::handle, INVALID_HANDLE_VALUE);
        Holder::releaseAfterMs = releaseAfterMs;
    }
};

// The pauses add up to 100, 400, 900 and 1600 ms. The fourth is the first to reach 1500, so the
// fifth attempt finds the file free.
TEST_F(OpenRetry, OpensAtTheFifthAttemptAfterAHoldOfOnePointFiveSeconds)
{
    Hold(1500);
    CFile f;
    TLogEvent ev(26);
    EXPECT_TRUE(OpenFileRetry(f, name.c_str(), true, ev, nullptr));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(Holder::pauses, (std::vector<unsigned>{100, 300, 500, 700}));
    EXPECT_STREQ(ev.m_Texts[0], OrvCommon::ShortenText(name).c_str());
}

// All four pauses total 1600 ms, short of 2000, so the file stays held. No pause follows the fifth
// attempt, and the exception carries 0 as its system error.
TEST_F(OpenRetry, GivesUpAfterFiveAttempts)
{
    Hold(2000);
    CFile f;
    TLogEvent ev(26);
    try {
        OpenFileRetry(f, name.c_str(), true, ev, nullptr);
        FAIL() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), 50604);
        EXPECT_EQ(e.GetErrorCode(), 11);
        EXPECT_EQ(e.GetOsError(), 0);
    }
    EXPECT_EQ(Holder::pauses, (std::vector<unsigned>{100, 300, 500, 700}));
    EXPECT_FALSE(f.IsOpen());
}

// Only a held file is worth waiting for. A missing file raises with system error 2 and an empty
// name raises a log exception, both without a single pause.
TEST_F(OpenRetry, OtherFailuresPassAtOnce)
{
    CFile f;
    TLogEvent ev(26);
    try {
        OpenFileRetry(f, dir.File("missing").c_str(), true, ev, nullptr);
        FAIL() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), 50101);
        EXPECT_EQ(e.GetOsError(), 2);
    }
    EXPECT_THROW(OpenFileRetry(f, "", true, ev, nullptr), EOrv32LogException);
    EXPECT_TRUE(Holder::pauses.empty());
}

TEST_F(OpenRetry, WritesTheSmallHeaderThroughTheVirtualWrite)
{
    TDiskSpace space;
    // This fixture does not replace the disk source, so it is swapped by hand around the one
    // query.
    auto previousSource = platform::win32::SetDiskFreeSpaceSource(
        [](LPCSTR, LPDWORD spc, LPDWORD bps, LPDWORD free, LPDWORD) -> BOOL {
            *spc = 1;
            *bps = 1;
            *free = 30000000;
            return TRUE;
        });
    space.CheckFreeSpace("C:\\");
    // Can be restored before the writes, because the quota is kept in the space object and the
    // disk is not needed again here.
    platform::win32::SetDiskFreeSpaceSource(previousSource);
    TOrvcomFile f(&space);
    TLogEvent ev(26);
    const unsigned char block[4] = {9, 0xAA, 3, 0xBB};
    const std::string out = dir.File("new.dat");
    EXPECT_TRUE(OpenFileRetry(f, out.c_str(), false, ev, block));
    f.Close();
    // Four fixed bytes, 01 00 04 00, come first and the four block bytes follow unchanged. These 8
    // bytes are charged to the quota of 30,000,000 - 10,000,000.
    EXPECT_EQ(ReadAll(out), std::string("\x01\x00\x04\x00\x09\xAA\x03\xBB", 8));
    EXPECT_EQ(space.GetQuota(), 20000000 - 8);
}

// ------------------------------------------------------------ header checks

class RecordHeaders : public ::testing::Test {
protected:
    // Declared before debug, which is built from it.
    TempDir dir;
    DebugCapture debug{dir};

    // Small header, version, 2 skipped bytes and the 28-byte block.
    std::string Small(uint16_t format, uint8_t kind, uint8_t b5, uint8_t sub, uint8_t b7, uint16_t version)
    {
        std::string s;
        s += static_cast<char>(format & 0xFF);
        s += static_cast<char>(format >> 8);
        // The explicit length keeps the zero byte, which would end a plain literal.
        s += std::string("\x04\x00", 2);
        s += static_cast<char>(kind);
        s += static_cast<char>(b5);
        s += static_cast<char>(sub);
        s += static_cast<char>(b7);
        s += static_cast<char>(version & 0xFF);
        s += static_cast<char>(version >> 8);
        s += "zz";
        for (int i = 0; i < 28; ++i)
            s += static_cast<char>('A' + i);
        return s;
    }
    std::string Logged() { return debug.Text(); }
};

TEST_F(RecordHeaders, SmallHeaderChecks)
{
    // Each failing case changes one thing in a good file, so its number identifies the check that
    // fired. The format, kind, sub and version fields give 50606 to 50609. Cutting the file to 20
    // bytes leaves 8 of the 28 block bytes and gives 50103.
    const struct {
        std::string bytes;
        bool ok;
        const char* line; // the logged text after the stamp, when not ok
    } cases[] = {
        {Small(1, 7, 0, 2, 0, 5), true, nullptr},
        {Small(1, 7, 0x55, 2, 0x66, 5), true, nullptr}, // bytes 5 and 7 are not checked
        {Small(2, 7, 0, 2, 0, 5), false,
         "ERROR  -[ 8824]- in Open record file:50606 (Tag not found or bad tag encountered in file) File "},
        {Small(1, 8, 0, 2, 0, 5), false,
         "ERROR  -[ 8825]- in Open record file:50607 (Bad file code in header) File "},
        {Small(1, 7, 0, 3, 0, 5), false,
         "ERROR  -[ 8826]- in Open record file:50608 (Bad file version number) File "},
        {Small(1, 7, 0, 2, 0, 6), false,
         "ERROR  -[ 8824]- in Open record file:50609 (Tag not found or bad tag encountered in file) File "},
        {Small(1, 7, 0, 2, 0, 5).substr(0, 20), false,
         "ERROR  -[ 8814]- in Open record file:50103 (End of file) File "},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = dir.File("r" + std::to_string(n++) + ".dat");
        WriteAll(name, c.bytes);
        CFile f;
        unsigned char block[28] = {};
        // The log grows over all cases, so only the text added by this call is searched; an
        // earlier line could otherwise satisfy the check.
        const size_t before = Logged().size();
        EXPECT_EQ(OpenAndCheckHeader(f, name.c_str(), 7, 2, 5, block), c.ok) << n;
        EXPECT_EQ(f.IsOpen(), c.ok);
        if (c.ok) {
            // The block starts at 12, after 8 header bytes, 2 of version and 2 skipped.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 28), c.bytes.substr(12, 28));
            // On success the file stays open just past the block, at 12 + 28, ready for the caller
            // to read on.
            EXPECT_EQ(f.GetPosition(), 40);
        } else {
            const std::string added = Logged().substr(before);
            EXPECT_NE(added.find(c.line + OrvCommon::ShortenText(name)), std::string::npos) << added;
        }
    }
}

// The failure to open is logged and turned into a false result; no exception leaves the call.
TEST_F(RecordHeaders, MissingFileLogsTheOpenFailure)
{
    const std::string name = dir.File("missing.dat");
    CFile f;
    unsigned char block[28];
    EXPECT_FALSE(OpenAndCheckHeader(f, name.c_str(), 7, 2, 5, block));
    EXPECT_NE(Logged().find("ERROR  -[ 8815]- in Open record file:50101 (File open error) File " +
                            OrvCommon::ShortenText(name) + ", OS error 2"),
              std::string::npos)
        << Logged();
}

TEST_F(RecordHeaders, CommonHeaderOfDeviceFiles)
{
    // Filler of 0x11 surrounds the two fields. The code 0x1234 is stored low byte first at offset
    // 8 and the version 3 at offset 16. The filler after the version means that reading it as 4
    // bytes would not give 3.
    std::string header(32, '\x11');
    header.replace(8, 4, std::string("\x34\x12\x00\x00", 4));
    header.replace(16, 2, std::string("\x03\x00", 2));
    const std::string name = dir.File("device.bin");
    WriteAll(name, header + "rest");
    unsigned char out[32];
    {
        CFile f;
        EXPECT_TRUE(OpenAndCheckHeader32(f, name.c_str(), 0x1234, 3, out));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), header);
    }
    {
        CFile f;
        EXPECT_FALSE(OpenAndCheckHeader32(f, name.c_str(), 0x1235, 3, out));
        // A header that fails its check leaves the file closed, so the caller has nothing to clean
        // up.
        EXPECT_FALSE(f.IsOpen());
    }
    {
        CFile f;
        EXPECT_FALSE(OpenAndCheckHeader32(f, name.c_str(), 0x1234, 4, out));
    }
    const std::string text = Logged();
    EXPECT_NE(text.find("in Open record file:50610 (Bad file code in header) File"), std::string::npos)
        << text;
    EXPECT_NE(text.find("in Open record file:50611 (Bad file version number) File"), std::string::npos)
        << text;
}

// ------------------------------------------------------------------ walkers

std::string U16(uint16_t v)
{
    // Low byte first, as the files store it. Building from two characters keeps zero bytes, so the
    // result is always 2 long.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// The low half goes first, so 10 becomes 0A 00 00 00.
std::string U32(uint32_t v)
{
    return U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16));
}

class RecordWalk : public ::testing::Test {
protected:
    TempDir dir;
    CFile f;
    // Replaces the file's content and opens it again, so one test can walk several files through
    // the same object.
    void Open(const std::string& bytes)
    {
        WriteAll(dir.File("t.bin"), bytes);
        f.Close();
        ASSERT_TRUE(f.Open(dir.File("t.bin").c_str(), true, true));
    }
};

// A record is a 2-byte tag, a length and the data. Tag 5 has a 2-byte length and tag 1200 a 4-byte
// one.
TEST_F(RecordWalk, TaggedRecordsFindTheWantedTag)
{
    Open(U16(5) + U16(3) + "abc" + U16(1200) + U32(10) + "0123456789" + U16(0xFFFF) + U16(0));
    // Returns the data length and leaves the file at the data: 7 bytes for the first record, then
    // 2 of tag and 4 of length, make 13.
    EXPECT_EQ(SeekTaggedRecord(f, 1200, -1), 10);
    EXPECT_EQ(f.GetPosition(), 13);
    // The walk starts at the current position, so each search has to go back to the start first.
    ASSERT_TRUE(f.Seek(0, 0));
    EXPECT_EQ(SeekTaggedRecord(f, 5, -1), 3);
    EXPECT_EQ(f.GetPosition(), 4);
    ASSERT_TRUE(f.Seek(0, 0));
    // The end tag 0xFFFF given as the short -1 compares as 16 bits.
    EXPECT_EQ(SeekTaggedRecord(f, 77, -1), -2);
    // Without the end tag the walk reaches the end of the file.
    Open(U16(5) + U16(3) + "abc" + U16(1200) + U32(0));
    // The last record is empty, so the walk arrives exactly at the end of the file looking for
    // another tag. That raises 50103, or returns -1 with exceptions off, which differs from the -2
    // for reaching the end tag.
    try {
        SeekTaggedRecord(f, 77, 999);
        FAIL() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), 50103);
    }
    ASSERT_TRUE(f.Seek(0, 0));
    f.SetExceptions(false);
    EXPECT_EQ(SeekTaggedRecord(f, 77, 999), -1);
}

TEST_F(RecordWalk, CutLengthsAndHostileLengthsEndInAnError)
{
    // The number tells which length was bad: 50613 for a 4-byte one, 50614 for a 2-byte one.
    // 0xFFFFFFF0 would be -16 as a signed offset. The last case shows that the wanted record is
    // checked too, not just the skipped ones.
    const struct {
        std::string bytes;
        int number;
    } cases[] = {
        {U16(1200) + "\x01\x02", 50613},                     // 4-byte length cut short
        {U16(5) + "\x01", 50614},                            // 2-byte length cut short
        {U16(1200) + U32(0xFFFFFFF0) + "xxxx", 50613},       // would seek backwards
        {U16(1200) + U32(0x7FFFFFFF) + "xxxx", 50613},       // beyond the end
        {U16(6) + U16(2) + "ab" + U16(7) + U16(500), 50614}, // beyond the end
        {U16(5) + U16(9), 50614},                            // the wanted record is cut
    };
    for (const auto& c : cases) {
        Open(c.bytes);
        try {
            SeekTaggedRecord(f, 5, 999);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.number;
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(e.GetNumber(), c.number);
            EXPECT_EQ(e.GetErrorCode(), 14);
            EXPECT_EQ(e.GetLogKind(), 1);
        }
    }
}

// Here the header is 8 bytes: a 2-byte number, 2 further bytes and a 4-byte length. The first
// record ends at 8 + 4 = 12 and the second header at 20, where the data of record 9 begins.
TEST_F(RecordWalk, IndexedRecords)
{
    Open(U16(3) + U16(0) + U32(4) + "abcd" + U16(9) + U16(0) + U32(2) + "xy" + U16(0xFFFE) + U16(0) + U32(0));
    EXPECT_EQ(SeekIndexedRecord(f, 9, -2), 2);
    EXPECT_EQ(f.GetPosition(), 20);
    ASSERT_TRUE(f.Seek(0, 0));
    EXPECT_EQ(SeekIndexedRecord(f, 10, -2), -2);
    Open(U16(3) + U16(0) + U32(0xFFFFFFF8) + "abcdefgh");
    // Taken as signed, the length is -8, which would lead from position 8 back to 0 and to the
    // same record without end.
    EXPECT_THROW(SeekIndexedRecord(f, 9, -2), EOrv32LogException);
    Open(U16(3) + U16(0) + U32(0) + U16(3));
    f.SetExceptions(false);
    // After the empty first record just 2 of the 8 header bytes remain; with exceptions off the
    // cut header gives -1.
    EXPECT_EQ(SeekIndexedRecord(f, 9, -2), -1);
}

} // namespace
