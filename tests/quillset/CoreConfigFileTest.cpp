// The block frame of the device files and TConfigFile's helpers.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KiteFixtures.h"
#include "quillset/ConfigFile.h"
#include "quillset/Exceptions.h"
#include "quillset/OrvConfig.h"

using namespace kitetest;
using namespace quillset;

namespace {

// A reader that notes the blocks handed to it and reads `readBytes` of each.
class TProbeReader : public TConfigFile {
public:
    // The type id is a parameter because the sensor code file in HeaderVersionAndComparison needs
    // 150001 instead of the channel file's id.
    TProbeReader(const std::string& path, uint32_t typeId = 100003) : TConfigFile(path, typeId, 1) {}
    uint16_t GetCurrentVersion(uint16_t*) override { return 1; }
    int ParseBlock(uint16_t id) override
    {
        // The id is noted before the read, so a block whose read throws still shows up in seen.
        seen.push_back(id);
        // With readBytes left at 0 the block's data stays untouched, and the load has to find the
        // next header without help from the reader.
        if (readBytes > 0) {
            std::vector<char> b(static_cast<size_t>(readBytes));
            ReadBlockBytes(b.data(), readBytes);
        }
        // The default warnOn of 0 gives no warning in these tests, because a block with id 0 ends
        // the walk before it reaches ParseBlock.
        return id == warnOn ? Warn(1, 1) : 0;
    }
    // Counted rather than flagged, so a second call in one load would be noticed.
    int EndOfBlocks() override
    {
        ++ends;
        return 0;
    }
    std::vector<uint16_t> seen;
    int64_t readBytes = 0;
    uint16_t warnOn = 0;
    int ends = 0;
};

// Runs f and checks the three fields of the CLogException it must throw. An exception of another
// type is not caught here and goes on to GoogleTest, which fails the test. ADD_FAILURE does not
// return, so the rest of the calling test still runs.
template <class F>
void ExpectLog(F f, uint16_t loc, uint16_t cause, uint8_t cls)
{
    try {
        f();
        ADD_FAILURE() << "no exception for " << loc;
    } catch (const CLogException& e) {
        EXPECT_EQ(e.GetLocCode(), loc);
        EXPECT_EQ(e.GetCause(), cause);
        EXPECT_EQ(e.GetClass(), cls);
    }
}

// The counterpart of ExpectLog for CMyFileException. It also demands an OS error of -1, so it
// suits failures found by checking lengths, not those where a system call left an errno.
template <class F>
void ExpectFile(F f, uint16_t loc, int32_t cause)
{
    try {
        f();
        ADD_FAILURE() << "no exception for " << loc;
    } catch (const CMyFileException& e) {
        EXPECT_EQ(e.GetLocCode(), loc);
        EXPECT_EQ(e.GetCause(), cause);
        EXPECT_EQ(e.GetOsError(), -1);
    }
}

} // namespace

// Block 4 has size 0 and is passed over without a ParseBlock call, so seen holds 3, 5 and 6. The
// appended bytes are an id of 7, the ffff marker and a single byte of the length; this cut header
// ends the walk quietly and Load still returns 0.
TEST(QuillsetBlocks, ParseWalksEveryBlockAndResumesAtItsEnd)
{
    TTempDir dir;
    const std::string path = dir.Path("cfgchannels.bin");
    ASSERT_TRUE(WriteFixture("config", path, R"({"type_id": 100003, "blocks": [
        {"id": 3, "size": 10}, {"id": 4, "size": 0}, {"id": 5, "size": 20}, {"id": 6, "size": 6}],
        "append_hex": "0700ffff05"})"));
    TProbeReader r(path);
    // Six bytes leave 4 of block 3 and 14 of block 5 unread, while block 6 is used up exactly. The
    // next header is found only if the load moves to the block's end itself.
    r.readBytes = 6; // part of each block only
    EXPECT_EQ(r.Load(0), 0);
    EXPECT_TRUE(r.IsLoaded());
    EXPECT_EQ(r.seen, (std::vector<uint16_t>{3, 5, 6}));
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetRecorderType(), 3);

    // The warning comes from the middle block. Block 6 returns 0 after it, and that later 0 must
    // not wipe out the 1.
    TProbeReader w(path);
    w.warnOn = 5;
    EXPECT_EQ(w.Load(0), 1); // a warning wins the combined result
}

// The id 0 block has a proper length of 4 and block 5 is intact behind it, yet the walk stops at
// the id and Load reports success.
TEST(QuillsetBlocks, BlockIdZeroEndsTheWalk)
{
    TTempDir dir;
    const std::string path = dir.Path("cfgchannels.bin");
    ASSERT_TRUE(WriteFixture("config", path, R"({"type_id": 100003, "blocks": [
        {"id": 3, "size": 2}, {"id": 0, "size": 4}, {"id": 5, "size": 2}]})"));
    TProbeReader r(path);
    EXPECT_EQ(r.Load(0), 0);
    EXPECT_EQ(r.seen, (std::vector<uint16_t>{3}));
}

TEST(QuillsetBlocks, ReadsStayInsideTheirBlock)
{
    TTempDir dir;
    const std::string path = dir.Path("cfgchannels.bin");
    ASSERT_TRUE(WriteFixture("config", path, R"({"type_id": 100003, "blocks": [
        {"id": 3, "size": 10}, {"id": 5, "size": 20}]})"));
    TProbeReader r(path);
    // One byte more than block 3 holds. The file has enough bytes after it, so the failure comes
    // from the block's limit and not from the end of the file.
    r.readBytes = 11;
    ExpectFile([&] { r.Load(0); }, 61702, 500);
    EXPECT_FALSE(r.IsLoaded());
    EXPECT_FALSE(r.IsOpen()); // closed also when the load threw
}

TEST(QuillsetBlocks, BlockWordAndSkip)
{
    TTempDir dir;
    const std::string path = dir.Path("b.bin");
    // One block with id 9 and length 8: the header takes bytes 0 to 7, the data bytes 8 to 15, and
    // the file ends at 16.
    ASSERT_TRUE(WriteFixture("raw", path, R"({"hex": "0900ffff080000000300ffffaabbccdd"})"));
    TProbeReader r(path);
    // Nothing has been opened and no block is current, which has its own code, apart from the two
    // for a position outside the block.
    ExpectLog([&] { r.SkipBlock(); }, 61703, 1, 0);
    ASSERT_EQ(r.Open(true), 0);
    uint32_t length = 0;
    EXPECT_EQ(r.NextBlock(true, &length), 9);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(r.CurrentBlockPos(), 8u);
    // The word is stored as 0300 followed by ffff, so it takes four bytes of the block although
    // its value has 16 bits.
    EXPECT_EQ(r.ReadBlockWord(), 3);
    // Position 2 lies inside the header, before the data that starts at 8. SkipBlock refuses it
    // instead of moving forward.
    ASSERT_EQ(r.Seek(2), 0);
    ExpectLog([&] { r.SkipBlock(); }, 61704, 1, 0);
    // The block ends at 16, so 17 is the first position past it. Position 16 itself is still
    // accepted as the end.
    ASSERT_EQ(r.Seek(17), 0);
    ExpectLog([&] { r.SkipBlock(); }, 61705, 1, 0);
    // From the middle of the data the skip goes to the block's end, 8 + 8 = 16, and not 8 bytes on
    // from 12.
    ASSERT_EQ(r.Seek(12), 0);
    EXPECT_EQ(r.SkipBlock(), 0);
    EXPECT_EQ(r.GetPosition(), 16);
    ExpectFile([&] { r.ReadBlockWord(); }, 61702, 500);
    EXPECT_EQ(r.NextBlock(true, &length), 0); // end of the file, quietly
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(r.RaisesOnError());
}

TEST(QuillsetBlocks, CountsMustFitTheirBlock)
{
    TTempDir dir;
    const std::string path = dir.Path("c.bin");
    // Block 4 of 12 bytes: a count word of 3, then 8 bytes.
    ASSERT_TRUE(WriteFixture("raw", path, R"({"hex": "040000000c0000000300ffff1111222233334444"})"));
    TProbeReader r(path);
    ASSERT_EQ(r.Open(true), 0);
    ASSERT_EQ(r.NextBlock(true, nullptr), 4);
    const uint16_t count = r.ReadBlockWord();
    EXPECT_EQ(count, 3);
    // The check multiplies count by item size and compares the product with what is left after the
    // count word: 3 * 2 = 6 against 12 - 4 = 8.
    r.EnsureCountInBlock(count, 2, 61800); // 6 of 8 bytes
    r.EnsureCountInBlock(4, 2, 61800);     // exactly the rest
    // 3 * 4 = 12 bytes do not fit in the remaining 8. The location code of the exception is the
    // one the caller passed in.
    ExpectLog([&] { r.EnsureCountInBlock(count, 4, 61800); }, 61800, 501, 2);
    // The product is 0x400000000, whose low 32 bits are zero. A 32-bit multiplication would give 0
    // and let this count through.
    ExpectLog([&] { r.EnsureCountInBlock(0x40000000, 0x10, 61801); }, 61801, 501, 2);
    // Zero items need no room, whatever the item size.
    r.EnsureCountInBlock(0, 0xFFFFFFFF, 61800);
}

TEST(QuillsetBlocks, FindBlock)
{
    TTempDir dir;
    const std::string path = dir.Path("f.bin");
    ASSERT_TRUE(WriteFixture("config", path, R"({"type_id": 1, "blocks": [
        {"id": 3, "size": 10}, {"id": 5, "size": 20}]})"));
    struct Case {
        uint16_t wanted;
        uint16_t endId;
        int64_t limit;
        int64_t result;
        int64_t position;
    };
    // Past the 32-byte file header, block 3 has its header at 0 and data at 8 to 17; block 5 has
    // its header at 18, data at 26, and ends at 46. A limit of -1 means none. Limit 12 stops
    // before skipping to 18; limit 25 stops at 22, as the length word would end at 26; limit 26
    // just suffices. With limit 34 the block is found although its data runs past it, so the limit
    // covers headers, not data. Meeting endId gives -2 right after the two id bytes.
    const Case cases[] = {
        {5, 0xFFFF, -1, 20, 32 + 26}, {3, 0xFFFF, -1, 10, 32 + 8},  {5, 0xFFFF, 12, -1, 32 + 8},
        {5, 0xFFFF, 25, -1, 32 + 22}, {5, 0xFFFF, 26, 20, 32 + 26}, {5, 0xFFFF, 34, 20, 32 + 26},
        {5, 3, -1, -2, 32 + 2},       {7, 0xFFFF, -1, -1, 32 + 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TProbeReader r(path);
        ASSERT_EQ(r.Open(true), 0);
        // The search starts at the current position and takes what it finds there as a block
        // header, so the file header has to be passed first.
        ASSERT_EQ(r.Seek(32), 0);
        EXPECT_EQ(r.FindBlockAndMark(c.wanted, c.endId, c.limit), c.result);
        EXPECT_EQ(r.GetPosition(), c.position);
        if (c.result >= 0) {
            EXPECT_EQ(r.CurrentBlockId(), c.wanted);
            EXPECT_EQ(r.CurrentBlockLength(), static_cast<uint32_t>(c.result));
        }
    }
    // A header cut after its identifier or its second word.
    for (const auto& cut : {std::make_pair("0900ff", 61110), std::make_pair("0900ffff0800", 61111)}) {
        WriteBytes(dir.Path("cut.bin"), std::string());
        ASSERT_TRUE(
            WriteFixture("raw", dir.Path("cut.bin"), std::string("{\"hex\": \"") + cut.first + "\"}"));
        TProbeReader r(dir.Path("cut.bin"));
        ASSERT_EQ(r.Open(true), 0);
        ExpectFile([&] { r.FindBlock(5, 0xFFFF, -1); }, static_cast<uint16_t>(cut.second), 14);
        ASSERT_EQ(r.Seek(0), 0);
        // Without exceptions a cut header gives -1, the same result as a block that is not there.
        r.SetExceptions(0);
        EXPECT_EQ(r.FindBlock(5, 0xFFFF, -1), -1);
    }
}

TEST(QuillsetBlocks, StringsOfANotedSpan)
{
    TTempDir dir;
    const std::string path = dir.Path("s.bin");
    // The block's 12 bytes are "ABCDEFG", a zero byte and "XYZW" without a terminator. "ABCD"
    // follows outside the block.
    ASSERT_TRUE(WriteFixture("raw", path, R"({"hex": "0800ffff0c000000414243444546470058595a5741424344"})"));
    TProbeReader r(path);
    ASSERT_EQ(r.Open(true), 0);
    ASSERT_EQ(r.NextBlock(true, nullptr), 8);
    int32_t start = -1, last = -1;
    // start is a file position, but last is the offset of the span's final byte, 12 - 1 = 11. The
    // call also moves to the block's end, 8 + 12 = 20.
    r.NoteBlockSpan(&start, &last);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(last, 11);
    EXPECT_EQ(r.GetPosition(), 20);
    char buffer[16];
    // The result counts the terminator: a buffer of 4 gets three characters and a zero byte, and
    // the full string below gives 7 + 1 = 8.
    EXPECT_EQ(r.ReadStringAt(0, start, last, buffer, 4), 4);
    EXPECT_STREQ(buffer, "ABC");
    EXPECT_EQ(r.ReadStringAt(0, start, last, buffer, 16), 8);
    EXPECT_STREQ(buffer, "ABCDEFG");
    // A string that runs to the span's end is cut there, not read on into
    // the bytes that follow the block.
    EXPECT_EQ(r.ReadStringAt(8, start, last, buffer, 16), 4);
    EXPECT_STREQ(buffer, "XYZ");
    // One byte is left at offset 11, and the terminator takes its place, so the string is empty
    // while the result is 1.
    EXPECT_EQ(r.ReadStringAt(11, start, last, buffer, 16), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(r.ReadStringAt(0, start, last, buffer, 0), 0);
    // Offset 12 is the first one past last. A negative start or last, as before a span was noted,
    // has a different code.
    ExpectLog([&] { r.ReadStringAt(12, start, last, buffer, 16); }, 61708, 23, 2);
    ExpectLog([&] { r.ReadStringAt(0, -1, last, buffer, 16); }, 61707, 23, 2);
    ExpectLog([&] { r.ReadStringAt(0, start, -1, buffer, 16); }, 61707, 23, 2);
}

TEST(QuillsetBlocks, BaseOperationsThatReadersProvide)
{
    TProbeReader r("/nonexistent");
    char b[4];
    ExpectLog([&] { r.GetName(10000, b, 4); }, 61706, 1, 0);
    ExpectLog([&] { r.GetSensorKey(10000); }, 61709, 1, 0);
    // The qualified call bypasses the override in TProbeReader and reaches the base version, which
    // answers 1.
    EXPECT_EQ(r.TConfigFile::ParseBlock(5), 1);
    EXPECT_EQ(r.GetRecorderType(), 0);
    EXPECT_EQ(r.CompareVersion(0, 0), 0); // no header read: version (0, 0)
    EXPECT_EQ(r.CompareVersion(1, 0), 4);
}

TEST(QuillsetBlocks, WritesBlockHeadersAndMarkers)
{
    TTempDir dir;
    const std::string path = dir.Path("w.bin");
    TProbeReader r(path);
    ASSERT_EQ(r.Create(), 0);
    ASSERT_EQ(r.WriteBlockHeader(0x1234, 16, false), 0);
    // The flag adds 4 to the stored length, the size of a count word: 16 + 4 = 0x14. The count
    // word itself is not written by this call.
    ASSERT_EQ(r.WriteBlockHeader(0x0101, 16, true), 0);
    // Here the length is 6 * 3 + 4 = 22 = 0x16, and the count word 6 with its ffff follows the
    // header at once.
    ASSERT_EQ(r.WriteArrayBlockHeader(0x0202, 6, 3), 0);
    ASSERT_EQ(r.WriteBlockMarker(7), 0);
    r.Close();
    // The explicit length is needed because the text holds zero bytes, at which the constructor
    // for plain C strings would stop.
    const std::string want("\x34\x12\xff\xff\x10\x00\x00\x00"
                           "\x01\x01\xff\xff\x14\x00\x00\x00"
                           "\x02\x02\xff\xff\x16\x00\x00\x00\x06\x00\xff\xff"
                           "\x07\x00\xff\xff",
                           32);
    EXPECT_EQ(ReadBytes(path), want);
}

TEST(QuillsetBlocks, HeaderVersionAndComparison)
{
    TTempDir dir;
    TFixtureBatch batch;
    batch.Add("header", dir.Path("cfgchannels.bin"), R"({"type_id": 100003, "major": 3, "minor": 1})");
    batch.Add("header", dir.Path("cfgsensorcode.bin"),
              R"({"type_id": 150001, "format_version": 1, "word18": 2, "major": 3, "minor": 4})");
    ASSERT_TRUE(batch.Write(dir));
    TProbeReader r(dir.Path("cfgchannels.bin"));
    ASSERT_EQ(r.Load(0), 0);
    // The file's version 3.1 is the left side of the comparison: 3 means its major number is
    // higher, 6 that the major numbers agree and its minor one is lower.
    EXPECT_EQ(r.CompareVersion(2, 0), 3);
    EXPECT_EQ(r.CompareVersion(3, 1), 0);
    EXPECT_EQ(r.CompareVersion(3, 2), 6);
    uint16_t v[4];
    r.GetHeaderVersion(v);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 0);
    TProbeReader code(dir.Path("cfgsensorcode.bin"), 150001);
    ASSERT_EQ(code.Load(0), 0);
    // For this type the array starts with format_version and word18, and major and minor move to
    // the last two places. In the channel file they come first, so an index cannot be read without
    // knowing the type.
    code.GetHeaderVersion(v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
}

TEST(QuillsetBlocks, CheckHeaderAcceptsAVersionRange)
{
    TTempDir dir;
    const std::string path = dir.Path("h.bin");
    ASSERT_TRUE(WriteFixture("header", path, R"({"type_id": 100003, "format_version": 3, "unit": 4})"));
    // The file has format version 3 and unit 4. A lowest of -1 demands exactly the current
    // version, so 4 is refused; otherwise the range is lowest to current, so 2 to 4 accepts and 4
    // to 5 refuses. A unit of 0 matches here, while 5 does not.
    const struct {
        uint16_t current;
        int32_t lowest;
        uint16_t unit;
        int result;
    } cases[] = {
        {3, -1, 0, 0},     {4, -1, 0, 1}, {4, 2, 0, 0}, {5, 4, 0, 1},
        {0xFFFF, 0, 0, 0}, {3, 3, 4, 0},  {3, 3, 5, 1},
    };
    for (const auto& c : cases) {
        TProbeReader r(path);
        r.SetExceptions(0);
        ASSERT_EQ(r.Open(true), 0);
        EXPECT_EQ(r.CheckHeader(100003, c.unit, c.current, c.lowest), c.result)
            << c.current << " " << c.lowest;
        // A refused header does not count as read, so the header getters are checked for accepted
        // cases only.
        EXPECT_EQ(r.IsHeaderRead(), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(r.HeaderTypeId(), 100003u);
            EXPECT_EQ(r.HeaderUnit(), 4);
            EXPECT_EQ(r.HeaderSeries(), 3);
        }
    }
}

TEST(QuillsetFileKinds, CompareFileVersions)
{
    // The first differing part decides, and its place gives the result: 3 and 4 for the first
    // part, up to 9 and 10 for the fourth. Odd means a is higher, even that it is lower. As a
    // signed 16-bit value 0x8000 would be negative and give 4 instead of 3.
    const struct {
        uint16_t a[4];
        uint16_t b[4];
        int result;
    } cases[] = {
        {{2, 0, 0, 0}, {1, 5, 0, 0}, 3}, {{1, 5, 0, 0}, {2, 0, 0, 0}, 4},
        {{1, 6, 0, 0}, {1, 5, 0, 0}, 5}, {{1, 5, 0, 0}, {1, 6, 0, 0}, 6},
        {{1, 2, 9, 0}, {1, 2, 7, 0}, 7}, {{1, 2, 7, 0}, {1, 2, 9, 0}, 8},
        {{1, 2, 7, 3}, {1, 2, 7, 1}, 9}, {{1, 2, 7, 1}, {1, 2, 7, 3}, 10},
        {{1, 2, 7, 3}, {1, 2, 7, 3}, 0}, {{0x8000, 0, 0, 0}, {1, 0, 0, 0}, 3}, // unsigned comparison
    };
    // The third and fourth parts follow as pairs after both leading pairs, so the argument order
    // is a0, a1, b0, b1, a2, b2, a3, b3.
    for (const auto& c : cases)
        EXPECT_EQ(CompareFileVersions(c.a[0], c.a[1], c.b[0], c.b[1], c.a[2], c.b[2], c.a[3], c.b[3]),
                  c.result);
}

TEST(QuillsetFileKinds, CombineResults)
{
    // The order of the arguments does not matter: 1 wins over -1, and -1 wins over 0. Taking the
    // larger or the smaller value would not give this.
    const int cases[][3] = {{0, 0, 0},   {1, 0, 1},  {0, 1, 1}, {-1, 0, -1},
                            {0, -1, -1}, {1, -1, 1}, {-1, 1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CombineResults(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(QuillsetFileKinds, KindsTypesAndNames)
{
    // Type ids do not follow from the kind by a fixed offset: kind 5 gives 100006, but kind 10
    // gives 100007. Kinds from 27 on, as tried here, give 0.
    const struct {
        uint8_t kind;
        uint32_t typeId;
        const char* name;
    } cases[] = {
        {0, 100001, "cfgsystem.bin"},
        {5, 100006, "cfgdfr.bin"},
        {10, 100007, "cfgsuborv1.bin"},
        {12, 100009, "cfgsuborv3.bin"},
        {16, 100019, "RecConsolid1.bin"},
        {21, 100024, "RecConsolid6.bin"},
        {23, 150001, "cfgsensorcode.bin"},
        {24, 150002, "cfgpqcode.bin"},
        {26, 150004, "cfgpmucode.bin"},
        {27, 0, nullptr},
        {128, 0, nullptr},
        {255, 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileKindToFileTypeId(c.kind), c.typeId) << int(c.kind);
        if (c.name) {
            std::string name;
            EXPECT_EQ(FileTypeIdToFileName(c.typeId, name), 0);
            EXPECT_EQ(name, c.name);
        }
    }
    std::string name = "unchanged";
    EXPECT_EQ(FileTypeIdToFileName(250000, name), 1);
    // This id lies between named ones, 100009 and 100019, and still has no name. On failure the
    // caller's string stays as it was.
    EXPECT_EQ(FileTypeIdToFileName(100013, name), 1);
    EXPECT_EQ(FileTypeIdToFileName(0, name), 1);
    EXPECT_EQ(name, "unchanged");
}

TEST(QuillsetErrorRecord, LogExceptionClasses)
{
    TOrvConfig config;
    OrvKiteLastError_t e;
    // A fresh object has no error recorded and returns 0; once there is one, the result is 292.
    EXPECT_EQ(config.GetLastError(&e), 0);
    const struct {
        uint8_t cls;
        uint16_t logType;
    } cases[] = {{0, 50}, {1, 34}, {2, 34}};
    for (const auto& c : cases) {
        // Set right before the call, because the record takes its OS error from errno: a
        // CLogException built here carries none.
        errno = EACCES;
        config.SetErrorFromLogException(CLogException(c.cls, 61707, 23, "f.bin"));
        ASSERT_EQ(config.GetLastError(&e), 292);
        EXPECT_EQ(+e.LogType, c.logType);
        EXPECT_EQ(+e.Cause, 23);
        EXPECT_EQ(+e.LocCode, 61707);
        EXPECT_EQ(+e.OsError, EACCES);
        EXPECT_STREQ(e.FileName, "f.bin");
    }
    // The name is cut to 279 characters, so that a terminator still follows it in the record.
    config.SetErrorFromFileException(CMyFileException(61603, 15, ENOENT, std::string(300, 'n')));
    ASSERT_EQ(config.GetLastError(&e), 292);
    EXPECT_EQ(+e.LogType, 34);
    EXPECT_EQ(std::string(e.FileName), std::string(279, 'n'));
    // errno was set to EACCES in the loop above, yet the record shows -1: this call does not pick
    // it up. A null file name becomes an empty string.
    config.SetError(50, 61200, 15, nullptr);
    ASSERT_EQ(config.GetLastError(&e), 292);
    EXPECT_EQ(+e.OsError, -1);
    EXPECT_STREQ(e.FileName, "");
}
