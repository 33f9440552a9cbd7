// The file access layer: CFile on the handle, CBufferedFile on the stream,
// COrvKiteFile choosing between them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KiteFixtures.h"
#include "quillset/CFile.h"
#include "quillset/Exceptions.h"

using namespace kitetest;
using namespace quillset;

namespace {

// The same operations on both variants, chosen by COrvKiteFile's flag.
struct Variant {
    const char* name;
    uint8_t unbuffered;
    // The tests add the same offset to either base, so a failed open is 62503 on the handle and
    // 61603 on the stream.
    uint16_t base; // 62500 handle, 61600 stream
};

const Variant kVariants[] = {{"handle", 1, 62500}, {"stream", 0, 61600}};

// Counts the pieces that pass through Read and Write.
class TCountingFile : public COrvKiteFile {
public:
    TCountingFile(const std::string& name, uint8_t unbuffered) : COrvKiteFile(name, 1, unbuffered) {}
    // Notes the size asked for, before the call is passed on. Read notes the count it got, so a
    // read at the end of the file appears as 0, and one that throws is not noted.
    int Write(const void* b, int64_t n) override
    {
        writes.push_back(n);
        return COrvKiteFile::Write(b, n);
    }
    int64_t Read(void* b, int64_t n, bool shortOk) override
    {
        const int64_t got = COrvKiteFile::Read(b, n, shortOk);
        reads.push_back(got);
        return got;
    }
    std::vector<int64_t> writes;
    std::vector<int64_t> reads;
};

// Returns -1 for a missing file, which keeps it apart from an empty one. stat takes the name
// exactly as given, without the search for other spellings that the file classes do.
int64_t SizeOnDisk(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

TEST(QuillsetFile, CreateKeepsOrTruncates)
{
    TTempDir dir;
    const std::string path = dir.Path("f.bin");
    WriteBytes(path, "0123456789");
    {
        // Create on the handle keeps the ten bytes, whereas the stream below starts from an empty
        // file. Code that switches between the two cannot count on old content being gone.
        CFile f(path, 1);
        ASSERT_EQ(f.Create(), 0);
        EXPECT_EQ(f.GetSize(), 10);
    }
    {
        CBufferedFile f(path, 1);
        ASSERT_EQ(f.Create(), 0);
        EXPECT_EQ(f.GetSize(), 0);
        ASSERT_EQ(f.Write("abc", 3), 0);
        EXPECT_EQ(f.Close(), 0);
        EXPECT_EQ(f.Close(), 0); // nothing open: 0 for the stream
    }
    CFile f(path, 1);
    EXPECT_EQ(f.Close(), -1); // nothing open: -1 for the handle
    EXPECT_EQ(ReadBytes(path), "abc");
}

TEST(QuillsetFile, ShortReads)
{
    TTempDir dir;
    const std::string path = dir.Path("twenty.bin");
    WriteBytes(path, std::string(20, 'z'));
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        char buffer[32];
        COrvKiteFile f(path, 1, v.unbuffered);
        ASSERT_EQ(f.Open(true), 0);
        // With shortOk set, a read of 32 from a 20-byte file is no error and returns what there
        // was.
        EXPECT_EQ(f.Read(buffer, 32, true), 20);
        ASSERT_EQ(f.Seek(0), 0);
        try {
            f.Read(buffer, 32, false);
            ADD_FAILURE() << "no exception";
        } catch (const CMyFileException& e) {
            // A short read is not a failed system call, hence cause 14 and an OS error of -1.
            EXPECT_EQ(e.GetLocCode(), v.base + 5);
            EXPECT_EQ(e.GetCause(), 14);
            EXPECT_EQ(e.GetOsError(), -1);
            EXPECT_EQ(e.GetFileName(), path);
        }
        ASSERT_EQ(f.Seek(0), 0);
        // SetExceptions returns the setting it replaces, which lets a caller restore it later.
        EXPECT_EQ(f.SetExceptions(0), 1);
        // With exceptions off the shortfall shows only in the count, 20 instead of 32, so the
        // caller has to compare it.
        EXPECT_EQ(f.Read(buffer, 32, false), 20);
        EXPECT_EQ(f.SetExceptions(1), 0);
    }
}

TEST(QuillsetFile, OpenMissingFile)
{
    TTempDir dir;
    const std::string path = dir.Path("missing.bin");
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        // The second argument sets whether failures throw. With 0 the same missing file gives a
        // result of 1.
        COrvKiteFile quiet(path, 0, v.unbuffered);
        EXPECT_EQ(quiet.Open(true), 1);
        EXPECT_FALSE(quiet.IsOpen());
        COrvKiteFile loud(path, 1, v.unbuffered);
        try {
            loud.Open(true);
            ADD_FAILURE() << "no exception";
        } catch (const CMyFileException& e) {
            // The system's reason, ENOENT, travels in the exception along with the name, and the
            // object stays closed after the throw.
            EXPECT_EQ(e.GetLocCode(), v.base + 3);
            EXPECT_EQ(e.GetCause(), 15);
            EXPECT_EQ(e.GetOsError(), ENOENT);
            EXPECT_EQ(e.GetFileName(), path);
        }
        EXPECT_FALSE(loud.IsOpen());
    }
}

TEST(QuillsetFile, EmptyNamesAreRefused)
{
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        COrvKiteFile f("", 1, v.unbuffered);
        // Pass 0 tries Create and pass 1 Open, so base + 2 * op expects 62500 and 62502 on the
        // handle, 61600 and 61602 on the stream. An empty name is reported as a CLogException, not
        // as a file error.
        for (int op = 0; op < 2; ++op) {
            try {
                op == 0 ? f.Create() : f.Open(true);
                ADD_FAILURE() << "no exception";
            } catch (const CLogException& e) {
                EXPECT_EQ(e.GetClass(), 0);
                EXPECT_EQ(e.GetLocCode(), v.base + 2 * op);
                EXPECT_EQ(e.GetCause(), 1);
                EXPECT_EQ(e.GetFileName(), "");
            }
        }
        COrvKiteFile quiet("", 0, v.unbuffered);
        EXPECT_EQ(quiet.Create(), 1);
        EXPECT_EQ(quiet.Open(false), 1);
    }
}

TEST(QuillsetFile, CreateInAMissingFolder)
{
    TTempDir dir;
    const std::string path = dir.Path("no/such/folder.bin");
    for (const Variant& v : kVariants) {
        COrvKiteFile f(path, 1, v.unbuffered);
        try {
            f.Create();
            ADD_FAILURE() << "no exception";
        } catch (const CMyFileException& e) {
            // Create does not make the missing folders. Its failure has offset 1 and cause 20,
            // where a failed open has offset 3 and cause 15.
            EXPECT_EQ(e.GetLocCode(), v.base + 1);
            EXPECT_EQ(e.GetCause(), 20);
            EXPECT_EQ(e.GetOsError(), ENOENT);
        }
    }
}

TEST(QuillsetFile, PositionsSizeAndTime)
{
    TTempDir dir;
    const std::string path = dir.Path("p.bin");
    WriteBytes(path, "0123456789");
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        COrvKiteFile f(path, 1, v.unbuffered);
        ASSERT_EQ(f.Open(true), 0);
        EXPECT_EQ(f.GetSize(), 10);
        // A loose lower bound: the file was written a moment ago, so its time in seconds must be
        // well past this value.
        EXPECT_GT(f.GetTime(), 1000000000);
        ASSERT_EQ(f.Seek(4), 0);
        // 4 + 2 = 6, and the digits in the file equal their positions, so the next byte read is
        // '6'.
        ASSERT_EQ(f.SeekRelative(2), 0);
        char c = 0;
        EXPECT_EQ(f.Read(&c, 1, false), 1);
        EXPECT_EQ(c, '6');
        ASSERT_EQ(f.SeekToEnd(), 0);
        EXPECT_EQ(f.GetPosition(), 10);
        try {
            // A negative target is refused by the system, so the exception carries EINVAL rather
            // than -1.
            f.Seek(-5);
            ADD_FAILURE() << "no exception";
        } catch (const CMyFileException& e) {
            EXPECT_EQ(e.GetLocCode(), v.base + 8);
            EXPECT_EQ(e.GetCause(), 9);
            EXPECT_EQ(e.GetOsError(), EINVAL);
        }
        f.SetExceptions(0);
        EXPECT_EQ(f.SeekRelative(-100), 1);
        EXPECT_EQ(f.Close(), 0);
    }
}

TEST(QuillsetFile, WriteZerosInPiecesOf512)
{
    TTempDir dir;
    const std::string path = dir.Path("z.bin");
    WriteBytes(path, std::string(10, 'a'));
    TCountingFile f(path, 1);
    // Opened for writing without truncation; the first four bytes must survive.
    ASSERT_EQ(f.Open(false), 0);
    // 1300 = 512 + 512 + 276. Starting at offset 4, the zeros replace the last six old bytes and
    // extend the file to 1304. The pieces go through the virtual Write, which is how the counting
    // class sees them.
    ASSERT_EQ(f.WriteZeros(4, 1300), 0);
    EXPECT_EQ(f.writes, (std::vector<int64_t>{512, 512, 276}));
    // A count of zero succeeds without a call to Write, so the list stays at three entries.
    EXPECT_EQ(f.WriteZeros(0, 0), 0);
    EXPECT_EQ(f.writes.size(), 3u);
    f.Close();
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes, std::string(4, 'a') + std::string(1300, '\0'));
}

TEST(QuillsetFile, CopyFromInPiecesOf2000)
{
    TTempDir dir;
    const std::string src = dir.Path("src.bin");
    std::string data;
    // The letters repeat every 26 bytes and 2000 is not a multiple of 26, so a piece that is lost,
    // doubled or out of order changes the content.
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>('a' + i % 26);
    WriteBytes(src, data);

    struct Case {
        int64_t count;
        int64_t sourceSize;
        std::vector<int64_t> reads;
        std::vector<int64_t> writes;
    };
    // A count of 0 copies to the end of the source. With 4000 bytes the second piece is full and
    // does not show the end, so a third read returns 0 and nothing is written for it. With 4100
    // the short piece of 100 ends the copy. A given count of 4000 needs no extra read.
    const Case cases[] = {
        {4500, 5000, {2000, 2000, 500}, {2000, 2000, 500}},
        {0, 4000, {2000, 2000, 0}, {2000, 2000}},
        {0, 4100, {2000, 2000, 100}, {2000, 2000, 100}},
        {4000, 5000, {2000, 2000}, {2000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        WriteBytes(src, data.substr(0, static_cast<size_t>(c.sourceSize)));
        TCountingFile source(src, 0);
        ASSERT_EQ(source.Open(true), 0);
        TCountingFile dest(dir.Path("dst.bin"), 0);
        // Create on the stream truncates, so a shorter copy does not keep the tail of the previous
        // case's output.
        ASSERT_EQ(dest.Create(), 0);
        const int64_t expected = c.count != 0 ? c.count : c.sourceSize;
        EXPECT_EQ(dest.CopyFrom(source, c.count), expected);
        EXPECT_EQ(source.reads, c.reads);
        EXPECT_EQ(dest.writes, c.writes);
        // The stream may still hold data in its buffer; closing brings it to disk before the file
        // is compared.
        dest.Close();
        EXPECT_EQ(ReadBytes(dir.Path("dst.bin")), data.substr(0, static_cast<size_t>(expected)));
    }
}

TEST(QuillsetFile, DeleteChecksTheHandle)
{
    TTempDir dir;
    const std::string path = dir.Path("d.bin");
    WriteBytes(path, "x");
    CFile f(path, 1);
    ASSERT_EQ(f.Open(true), 0);
    try {
        // Delete refuses while this object has the file open. The checks below show that the file
        // is still there and that Close has to come first.
        f.Delete();
        ADD_FAILURE() << "no exception";
    } catch (const CLogException& e) {
        EXPECT_EQ(e.GetLocCode(), 62523);
        EXPECT_EQ(e.GetClass(), 0);
    }
    f.SetExceptions(0);
    EXPECT_EQ(f.Delete(), 1);
    EXPECT_EQ(SizeOnDisk(path), 1);
    f.Close();
    EXPECT_EQ(f.Delete(), 0);
    EXPECT_EQ(SizeOnDisk(path), -1);
    EXPECT_EQ(f.Delete(), 1); // nothing to remove: no exception
    CFile unnamed("", 1);
    try {
        unnamed.Delete();
        ADD_FAILURE() << "no exception";
    } catch (const CLogException& e) {
        EXPECT_EQ(e.GetLocCode(), 62522);
    }
}

TEST(QuillsetFile, OpensAnotherCaseOfTheName)
{
    TTempDir dir;
    // This is the one file in the folder, so on a file system that tells case apart, opening the
    // lower-case name works only through a search for other spellings.
    WriteBytes(dir.Path("CfgPQ.Bin"), "pq");
    for (const Variant& v : kVariants) {
        COrvKiteFile f(dir.Path("cfgpq.bin"), 1, v.unbuffered);
        ASSERT_EQ(f.Open(true), 0) << v.name;
        EXPECT_EQ(f.GetSize(), 2);
        char b[2];
        EXPECT_EQ(f.Read(b, 2, false), 2);
        // A backslash separator is accepted.
        std::string win = dir.Root() + "\\CFGPQ.BIN";
        COrvKiteFile g(win, 1, v.unbuffered);
        EXPECT_EQ(g.Open(true), 0) << v.name;
    }
    // Creating finds the existing file too (the stream truncates it).
    CBufferedFile c(dir.Path("CFGPQ.bin"), 1);
    ASSERT_EQ(c.Create(), 0);
    c.Close();
    // The existing file was emptied under its old spelling. The next check makes sure that no
    // second file appeared under the requested one.
    EXPECT_EQ(SizeOnDisk(dir.Path("CfgPQ.Bin")), 0);
    EXPECT_EQ(SizeOnDisk(dir.Path("CFGPQ.bin")), -1);
}
