/*
 * Checks CFile on real files: opening and sharing, reading and writing, seeking, sizes, closing
 * and copying. Failures are looked at in two ways, as an exception with its number, error code and
 * system error, and, after SetExceptions(false), as a plain false, -1 or short count. Catch() runs
 * the failing call and hands the exception back for inspection. Two subclasses open up the inside:
 * one logs the chunks of a copy, the other reaches the descriptor behind the handle.
 */
#include "OrvCommon/CFile.h"

#include "OrvCommon/Exceptions.h"
#include "TestSupport.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileShare.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using orvtest::ReadAll;
using orvtest::TempDir;
using orvtest::WriteAll;

// Records the chunks that pass through the virtual Read and Write.
class RecordingFile : public CFile {
public:
    std::vector<int> reads;
    std::vector<int> writes;

    // Notes the count after the base call, so it is the number of bytes delivered, including a 0
    // at the end of the file. A read that throws is not noted.
    int Read(void* buffer, int count, bool shortReadAllowed) override
    {
        const int n = CFile::Read(buffer, count, shortReadAllowed);
        reads.push_back(n);
        return n;
    }
    // Notes the requested count before the base call, so a failing write is recorded too.
    bool Write(const void* buffer, int count) override
    {
        writes.push_back(count);
        return CFile::Write(buffer, count);
    }
};

// Returns a copy of the exception, so it can be examined after the handler ends. Another exception
// type passes through to the test. Without any exception there is no E to return, hence the
// failure followed by a throw.
template <class E, class F>
E Catch(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

// The third argument of Open() alone decides whether an empty or null name throws.
// SetExceptions(false) does not silence it, as the call with `true` shows.
TEST(OrvCFile, EmptyNameFollowsRaiseIfEmptyOnly)
{
    CFile f;
    EXPECT_FALSE(f.Open("", true, false));
    EXPECT_FALSE(f.Open(nullptr, false, false));
    f.SetExceptions(false);
    const auto e = Catch<EOrv32LogException>([&] { f.Open("", true, true); });
    EXPECT_EQ(e.GetNumber(), 50100);
    EXPECT_EQ(e.GetErrorCode(), 1);
    EXPECT_EQ(e.GetLogKind(), 0);
    EXPECT_FALSE(f.IsOpen());
}

// The second argument of Open() selects read-only. Opening for writing empties an existing file,
// so the size is 0 before the first write. System error 32 is the sharing violation, in both
// directions: a reader against a writer and a writer against readers.
TEST(OrvCFile, WriteCreatesAnewAndReadOnlySharesWithReaders)
{
    TempDir dir;
    const std::string name = dir.File("data.bin");
    WriteAll(name, "old contents that must go");
    {
        CFile f;
        EXPECT_TRUE(f.Open(name.c_str(), false, true));
        EXPECT_STREQ(f.GetFileName(), name.c_str());
        EXPECT_EQ(f.GetSize(), 0);
        EXPECT_TRUE(f.Write("hello", 5));
        // Opened for writing, the file is shared with no one.
        CFile other;
        const auto e = Catch<EOrv32FileException>([&] { other.Open(name.c_str(), true, true); });
        EXPECT_EQ(e.GetNumber(), 50101);
        EXPECT_EQ(e.GetOsError(), 32);
    }
    EXPECT_EQ(ReadAll(name), "hello");
    CFile a, b;
    EXPECT_TRUE(a.Open(name.c_str(), true, true));
    EXPECT_TRUE(b.Open(name.c_str(), true, true));
    char buf[5];
    // The second reader starts at byte 0 with a position of its own.
    EXPECT_EQ(b.Read(buf, 5, false), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // A writer cannot come in while readers hold it.
    CFile writer;
    writer.SetExceptions(false);
    EXPECT_FALSE(writer.Open(name.c_str(), false, true));
    EXPECT_EQ(GetLastError(), 32u);
}

TEST(OrvCFile, FailedOpenNamesTheGivenFileWithTheSystemError)
{
    TempDir dir;
    const std::string missing = dir.File("missing.dat");
    CFile f;
    const auto e = Catch<EOrv32FileException>([&] { f.Open(missing.c_str(), true, true); });
    EXPECT_EQ(e.GetNumber(), 50101);
    EXPECT_EQ(e.GetErrorCode(), 15);
    EXPECT_EQ(e.GetOsError(), 2);
    EXPECT_EQ(e.GetDetail(), "File..." + missing);
    // A missing folder gives 3 (path not found) where a missing file gives 2. POSIX open() reports
    // ENOENT for both, so the two cases have to be told apart separately.
    const std::string noFolder = dir.File("none/missing.dat");
    EXPECT_EQ(Catch<EOrv32FileException>([&] { f.Open(noFolder.c_str(), true, true); }).GetOsError(), 3);
    EXPECT_STREQ(f.GetFileName(), "");

    // Names longer than the stored name are refused, not cut.
    const std::string longName = dir.File(std::string(300, 'x'));
    // Opened for writing, so that a missing file cannot be the reason for the refusal.
    const auto tooLong = Catch<EOrv32FileException>([&] { f.Open(longName.c_str(), false, true); });
    EXPECT_EQ(tooLong.GetOsError(), ERROR_FILENAME_EXCED_RANGE);

    f.SetExceptions(false);
    EXPECT_FALSE(f.Open(missing.c_str(), true, true));
}

TEST(OrvCFile, ExistingFileIsFoundWhateverTheCaseOfItsName)
{
    TempDir dir;
    WriteAll(dir.File("Record.DAT"), "abc");
    CFile f;
    // The path mixes a backslash with a lower-case name, while the file on disk is Record.DAT. The
    // size of 3 shows that the existing file was opened.
    EXPECT_TRUE(f.Open((dir.Path() + "\\record.dat").c_str(), true, true));
    EXPECT_EQ(f.GetSize(), 3);
}

TEST(OrvCFile, ShortReadsAndFailures)
{
    TempDir dir;
    const std::string name = dir.File("forty.bin");
    WriteAll(name, std::string(40, 'z'));
    CFile f;
    ASSERT_TRUE(f.Open(name.c_str(), true, true));
    char buf[100];
    // With short reads allowed the end of the file is no error: 40 bytes come first, then 0.
    EXPECT_EQ(f.Read(buf, 100, true), 40);
    EXPECT_EQ(f.Read(buf, 100, true), 0);
    ASSERT_TRUE(f.Seek(0, 0));
    const auto e = Catch<EOrv32FileException>([&] { f.Read(buf, 100, false); });
    EXPECT_EQ(e.GetNumber(), 50103);
    EXPECT_EQ(e.GetErrorCode(), 14);
    // The system's read succeeded and merely delivered 40 of 100 bytes, so there is no system
    // error to report.
    EXPECT_EQ(e.GetOsError(), 0);
    EXPECT_STREQ(e.GetFileName(), OrvCommon::ShortenText(name).c_str());
    ASSERT_TRUE(f.Seek(0, 0));
    f.SetExceptions(false);
    // With exceptions off a short read still returns its count, so the caller has to compare it
    // with the request.
    EXPECT_EQ(f.Read(buf, 100, false), 40);

    // Writing a file opened for reading fails with the system's error.
    f.SetExceptions(true);
    const auto w = Catch<EOrv32FileException>([&] { f.Write("x", 1); });
    EXPECT_EQ(w.GetNumber(), 50102);
    EXPECT_EQ(w.GetErrorCode(), 16);
    EXPECT_NE(w.GetOsError(), 0);
}

// Linux lets /dev/full be opened but fails its writes with ENOSPC, which has to arrive as
// ERROR_DISK_FULL from Write() itself.
TEST(OrvCFile, AFullDiskIsAWriteErrorWithTheSystemError)
{
    CFile f;
    ASSERT_TRUE(f.Open("/dev/full", false, true));
    const auto e = Catch<EOrv32FileException>([&] { f.Write("data", 4); });
    EXPECT_EQ(e.GetNumber(), 50102);
    EXPECT_EQ(e.GetErrorCode(), 16);
    EXPECT_EQ(e.GetOsError(), ERROR_DISK_FULL);
    // The text holds a backslash and the letter t, not a tab, followed by 112, the value of
    // ERROR_DISK_FULL.
    EXPECT_STREQ(e.GetText(), "/dev/full\\t112");
    f.SetExceptions(false);
    EXPECT_FALSE(f.Write("data", 4));
}

// Exposes the handle, so that the test can take the descriptor away
// underneath the object.
class HandleFile : public CFile {
public:
    // Gives -1 when the handle does not lead to a file object, which the test rules out before it
    // closes the descriptor.
    int Fd() const
    {
        auto object = platform::win32::LookupHandle(m_hFile);
        auto file = std::dynamic_pointer_cast<platform::win32::FileObject>(object);
        return file ? file->Fd() : -1;
    }
};

// CloseWritten() reports a failing close with 50102 and 16, the same pair as a failing Write(),
// because data may be lost at that point too.
TEST(OrvCFile, AFailedCloseIsReportedAndForAWrittenFileIsAWriteError)
{
    TempDir dir;
    {
        CFile f;
        EXPECT_TRUE(f.Close()) << "nothing open";
        ASSERT_TRUE(f.Open(dir.File("ok.bin").c_str(), false, true));
        EXPECT_TRUE(f.Write("data", 4));
        EXPECT_TRUE(f.CloseWritten());
        EXPECT_FALSE(f.IsOpen());
    }
    // The system's close fails (here: the descriptor is gone already).
    for (bool raise : {false, true}) {
        SCOPED_TRACE(raise);
        HandleFile f;
        ASSERT_TRUE(f.Open(dir.File("gone.bin").c_str(), false, true));
        const int fd = f.Fd();
        ASSERT_GE(fd, 0);
        // Closes the descriptor behind the object's back, so that the object's own close finds an
        // invalid one.
        ASSERT_EQ(::close(fd), 0);
        if (!raise) {
            f.SetExceptions(false);
            EXPECT_FALSE(f.CloseWritten());
        } else {
            const auto e = Catch<EOrv32FileException>([&] { f.CloseWritten(); });
            EXPECT_EQ(e.GetNumber(), 50102);
            EXPECT_EQ(e.GetErrorCode(), 16);
            EXPECT_EQ(e.GetOsError(), ERROR_INVALID_HANDLE);
            EXPECT_EQ(e.GetFileName(), OrvCommon::ShortenText(dir.File("gone.bin")));
        }
        // The object counts as closed even after a failure. A second close could hit a descriptor
        // number that the system has given to another file by then.
        EXPECT_FALSE(f.IsOpen());
        EXPECT_TRUE(f.Close()) << "closed once only";
    }
}

TEST(OrvCFile, SeekOriginsPositionSizeAndSetSize)
{
    TempDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir.File("s.bin").c_str(), false, true));
    ASSERT_TRUE(f.Write("0123456789", 10));
    // The rows build on each other, starting from position 10 after the write: 2 from the current
    // 3 gives 5, and -4 from the end at 10 gives 6. Unknown origins such as 7 and -1 count from
    // the start.
    const struct {
        int distance, origin, position;
    } cases[] = {
        {3, 0, 3}, {2, 1, 5}, {-4, 2, 6}, {4, 7, 4}, {1, -1, 1}, {0, 2, 10},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(f.Seek(c.distance, c.origin));
        EXPECT_EQ(f.GetPosition(), c.position) << c.distance << "/" << c.origin;
    }
    // Eleven back from the end of ten bytes would be position -1.
    const auto e = Catch<EOrv32FileException>([&] { f.Seek(-11, 2); });
    EXPECT_EQ(e.GetNumber(), 50105);
    EXPECT_EQ(e.GetErrorCode(), 9);
    EXPECT_EQ(e.GetOsError(), ERROR_NEGATIVE_SEEK);
    f.SetExceptions(false);
    EXPECT_FALSE(f.Seek(-11, 0));
    f.SetExceptions(true);

    EXPECT_TRUE(f.SetSize(4));
    EXPECT_EQ(f.GetSize(), 4);
    // SetSize() leaves the position at the new end; before the cut it stood at 10.
    EXPECT_EQ(f.GetPosition(), 4);
    EXPECT_TRUE(f.SetSize(20));
    EXPECT_EQ(f.GetSize(), 20);
}

// Sizes and positions are returned as signed 32-bit numbers, whose largest value is 0x7FFFFFFF. A
// file of 0x80000000 bytes can be opened and moved in, but its size no longer fits.
TEST(OrvCFile, FilesOfTwoGigabytesOrMoreAreRefused)
{
    TempDir dir;
    const std::string name = dir.File("big.bin");
    {
        // A sparse file of exactly 2 GiB.
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Extends the file without writing data, so the test needs hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, 0x80000000LL), 0);
        ::close(fd);
    }
    CFile f;
    ASSERT_TRUE(f.Open(name.c_str(), true, true));
    const auto e = Catch<EOrv32FileException>([&] { f.GetSize(); });
    EXPECT_EQ(e.GetNumber(), 50107);
    EXPECT_EQ(e.GetErrorCode(), 27);
    EXPECT_EQ(e.GetOsError(), ERROR_FILE_TOO_LARGE);
    // One byte before the end is the last position that fits. The seek to the end itself succeeds;
    // only asking for that position fails.
    ASSERT_TRUE(f.Seek(-1, 2));
    EXPECT_EQ(f.GetPosition(), 0x7FFFFFFF);
    ASSERT_TRUE(f.Seek(0, 2));
    EXPECT_EQ(Catch<EOrv32FileException>([&] { f.GetPosition(); }).GetNumber(), 50106);
    f.SetExceptions(false);
    EXPECT_EQ(f.GetSize(), -1);
    EXPECT_EQ(f.GetPosition(), -1);
}

// Misuse by the caller throws std::logic_error instead of one of the file exceptions. Close() is
// exempt, so it may be called at any time.
TEST(OrvCFile, OperationsOnAClosedFileFailTheCheck)
{
    CFile f;
    char buf[1];
    EXPECT_THROW(f.Read(buf, 1, true), std::logic_error);
    EXPECT_THROW(f.Write(buf, 1), std::logic_error);
    EXPECT_THROW(f.GetSize(), std::logic_error);
    f.Close(); // nothing open: nothing happens
}

TEST(OrvCFile, OpeningAnOpenFileFailsTheCheck)
{
    TempDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir.File("a").c_str(), false, true));
    EXPECT_THROW(f.Open(dir.File("b").c_str(), false, true), std::logic_error);
    // The refused second Open() must leave the first file open.
    EXPECT_TRUE(f.IsOpen());
}

// CopyFrom() works in chunks of 8192 bytes, and a count of 0 means up to the end of the source. It
// has to use the virtual methods, or subclasses that change the data or watch it would be
// bypassed.
TEST(OrvCFileCopy, ChunksOfTheCopyGoThroughTheVirtualReadAndWrite)
{
    TempDir dir;
    std::string data;
    for (int i = 0; i < 18000; ++i)
        data += static_cast<char>(i * 7);
    WriteAll(dir.File("src.bin"), data);
    WriteAll(dir.File("exact.bin"), data.substr(0, 8192));

    // A chunk shorter than requested ends the copy: 18000 = 8192 + 8192 + 1616 needs no fourth
    // read. The file of exactly 8192 bytes needs a second read that returns 0, and that one is not
    // written. With a count of 8192 the limit is reached first, so the extra read is left out.
    const struct {
        const char* source;
        unsigned count;
        std::vector<int> reads;
        std::vector<int> writes;
        unsigned total;
    } cases[] = {
        {"src.bin", 0, {8192, 8192, 1616}, {8192, 8192, 1616}, 18000},
        {"src.bin", 10000, {8192, 1808}, {8192, 1808}, 10000},
        {"exact.bin", 0, {8192, 0}, {8192}, 8192},
        {"src.bin", 8192, {8192}, {8192}, 8192},
        {"src.bin", 30000, {8192, 8192, 1616}, {8192, 8192, 1616}, 18000},
    };
    for (const auto& c : cases) {
        RecordingFile source, target;
        ASSERT_TRUE(source.Open(dir.File(c.source).c_str(), true, true));
        ASSERT_TRUE(target.Open(dir.File("dst.bin").c_str(), false, true));
        EXPECT_EQ(target.CopyFrom(source, c.count), c.total);
        EXPECT_EQ(source.reads, c.reads) << c.source << " " << c.count;
        EXPECT_EQ(target.writes, c.writes) << c.source << " " << c.count;
        target.Close();
        // Also right for exact.bin, which is the first 8192 bytes of the same data.
        EXPECT_EQ(ReadAll(dir.File("dst.bin")), data.substr(0, c.total));
    }
}

} // namespace
