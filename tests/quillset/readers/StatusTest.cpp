// Status file "Orvstat" through the status exports: direct queries and the
// enumeration of device records.
#include <vector>

#include "ReadersSupport.h"

namespace readertest {
namespace {

// Writes small status files from JSON block descriptions, opens them through the exports and
// checks the returned sizes, bytes and error records. Two paths lead to the data: the enumeration,
// which walks the device records in file order and puts a 16-bit type in front of each structure,
// and direct queries, which fetch one structure by kind or identifier. The file has to be written
// before it is opened, and the exports share a single open status object. Error entries and
// configuration modules additionally need their leading information to be read first.
const char* const kGen =
    R"({"id": 21000, "records": [{"size": 100, "fill": 17, "text": "GENERAL", "text_offset": 76}]})";
// The two records differ in identifier and text, so a step or query that lands on the wrong one
// shows at once.
const char* const kSub = R"({"id": 21007, "counted": true, "records": [
    {"size": 76, "ident": 1006, "fill": 34, "text": "SUB1", "text_offset": 52},
    {"size": 76, "ident": 1007, "text": "SUB2", "text_offset": 52}]})";
// Error status record with 5 entries, entry i carrying identifier i.
const char* const kErrors = R"({"id": 21015, "prefix": "00000000000000000000000005000000", "records": [
    {"size": 16, "ident": 0}, {"size": 16, "ident": 1}, {"size": 16, "ident": 2},
    {"size": 16, "ident": 3}, {"size": 16, "ident": 4}]})";

// Gives the tests one status file in the fixture's folder. The helpers are meant to run in the
// order Write, Open, Next, since an open reads whatever the last Write left on disk.
class QuillsetStatus : public TReaderTest {
protected:
    // Joins the blocks with commas into one JSON object. headerArgs is pasted in behind the
    // closing bracket, so a non-empty value must begin with its own comma.
    void Write(const std::vector<std::string>& blocks, const std::string& headerArgs = "")
    {
        std::string json = R"({"blocks": [)";
        for (size_t i = 0; i < blocks.size(); ++i)
            json += (i ? "," : "") + blocks[i];
        json += "]" + headerArgs + "}";
        // A failing ASSERT returns from this helper only; the calling test carries on with its
        // next statement.
        ASSERT_TRUE(WriteFixture("status", StatusPath(), json));
    }
    void Open() { ASSERT_EQ(_OrvKiteOpenOrvStatus(Folder().c_str(), 0), 0); }
    // Refills the buffer before each call, so bytes the export did not write still read 0xEE. The
    // buffer really holds 802 bytes, 2 for the type and 800 for a whole acquisition board,
    // whatever size is announced. A test can therefore announce 50 without risking an overrun.
    int Next(std::vector<uint8_t>& buf, int size = 802)
    {
        buf.assign(802, 0xEE);
        return _OrvKiteGetNextDeviceStatusStruct(buf.data(), size);
    }
    std::string StatusPath() const { return dir.Path("Orvstat"); }
};

// The error block stands between the two device blocks to show that the enumeration passes over
// blocks that hold no device records.
TEST_F(QuillsetStatus, EnumerationWithItsSizesAndEndWarning)
{
    Write({kGen, kErrors, kSub});
    Open();
    std::vector<uint8_t> s;
    // The 100-byte record grows to 102 bytes in its structure, and the type in front adds 2 more,
    // giving 104.
    ASSERT_EQ(Next(s), 104);
    EXPECT_EQ(U16(s.data(), 0), 1);
    EXPECT_EQ(s[2 + 4], 17);
    EXPECT_STREQ(reinterpret_cast<char*>(s.data() + 2 + 76), "GENERAL");
    // The record ends at structure byte 100; the byte after it must be zero, not the 0xEE of the
    // buffer.
    EXPECT_EQ(s[2 + 100], 0);
    // First byte past the returned size: the call must not write beyond what it reports.
    EXPECT_EQ(s[104], 0xEE);
    for (const char* text : {"SUB1", "SUB2"}) {
        // The same sum for a sub-unit: 76 record bytes, 2 added ones and the 2-byte type make 80.
        ASSERT_EQ(Next(s), 80);
        EXPECT_EQ(U16(s.data(), 0), 7);
        EXPECT_STREQ(reinterpret_cast<char*>(s.data() + 2 + 52), text);
        EXPECT_EQ(s[2 + 76], 0);
    }
    // The buffer still holds the last structure of the loop, SUB2, whose identifier follows the
    // type directly.
    EXPECT_EQ(U32(s.data(), 2), 1007u);
    // The end is reported as size 0 together with an error record, so a caller has to look at both
    // to tell the end from a failure.
    EXPECT_EQ(Next(s), 0);
    ExpectError({33, 61533, 14}, StatusPath());
}

// Only a call that delivers a structure moves the enumeration on. A null buffer asks for the next
// size, and a buffer that is too small fails, but both leave the position alone.
TEST_F(QuillsetStatus, SizingAndSmallBuffersOnlyPeek)
{
    Write({kGen, kSub});
    Open();
    EXPECT_EQ(_OrvKiteGetNextDeviceStatusStruct(nullptr, 0), 104);
    // Repeated on purpose: had the first query moved on, this one would give 80 for the sub-unit.
    EXPECT_EQ(_OrvKiteGetNextDeviceStatusStruct(nullptr, 0), 104);
    std::vector<uint8_t> s;
    EXPECT_EQ(Next(s, 50), 0);
    ExpectError({50, 61559, 27}, "", kitetest::kAnyOsError);
    EXPECT_EQ(s[0], 0xEE) << "nothing written into a buffer that is too small";
    // The general status is still next after two size queries and one refused read.
    ASSERT_EQ(Next(s), 104);
    EXPECT_EQ(U16(s.data(), 0), 1);
    // The size now belongs to the first sub-unit, since the successful read moved the position.
    EXPECT_EQ(_OrvKiteGetNextDeviceStatusStruct(nullptr, 0), 80);
    ASSERT_EQ(Next(s), 80);
    EXPECT_EQ(U32(s.data(), 2), 1006u);
}

// Direct queries must keep their own position. Each kind is called between two enumeration steps,
// and the second step has to continue with the first sub-unit.
TEST_F(QuillsetStatus, DirectQueriesDoNotDisturbTheEnumeration)
{
    Write({kGen, kSub, kErrors});
    Open();
    std::vector<uint8_t> s;
    ASSERT_EQ(Next(s), 104);
    uint8_t sub[78];
    // Direct queries leave out the type, so the size is 78 where the enumeration returns 80.
    ASSERT_EQ(_OrvKiteGetSubOrvStatus(sub, 1007), 78);
    EXPECT_STREQ(reinterpret_cast<char*>(sub + 52), "SUB2");
    EXPECT_EQ(sub[76], 0);
    // An identifier that is not in the block gives size 0.
    EXPECT_EQ(_OrvKiteGetSubOrvStatus(sub, 1009), 0);
    uint8_t gen[102];
    ASSERT_EQ(_OrvKiteGetOrvGenStatus(gen), 102);
    EXPECT_STREQ(reinterpret_cast<char*>(gen + 76), "GENERAL");
    uint8_t info[16];
    ASSERT_EQ(_OrvKiteGetErrorStatusInfo(info), 16);
    ASSERT_EQ(Next(s), 80);
    EXPECT_EQ(U32(s.data(), 2), 1006u) << "the enumeration goes on where it was";
    ASSERT_EQ(Next(s), 80);
    EXPECT_EQ(U32(s.data(), 2), 1007u);
}

// The record has 96 bytes where the structure needs 100. The loop makes sure the second call fails
// like the first, so a failed load is not remembered as a finished one.
TEST_F(QuillsetStatus, ShortGeneralStatusBlockFailsEveryCall)
{
    Write({R"({"id": 21000, "records": [{"size": 96}]})"});
    Open();
    uint8_t gen[102];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(_OrvKiteGetOrvGenStatus(gen), 0);
        ExpectError({34, 61524, 27}, StatusPath(), kitetest::kAnyOsError);
    }
    // This file has no block 21007 at all, which gives a different location and cause than a short
    // block. The 102-byte buffer is large enough for a sub-unit's 78.
    EXPECT_EQ(_OrvKiteGetSubOrvStatus(gen, 1006), 0);
    ExpectError({34, 61528, 14}, StatusPath(), kitetest::kAnyOsError);
}

// Follows the read cursor over five entries: refused before the information is read, then three,
// then the remaining two, then the end.
TEST_F(QuillsetStatus, ErrorEntriesInGroups)
{
    Write({kErrors});
    Open();
    std::vector<uint8_t> buf(16 * 3, 0xEE);
    // The entry count comes from the information block, so entries cannot be read before it.
    EXPECT_EQ(_OrvKiteGetErrorStatusEntry(buf.data(), 3), 0);
    ExpectError({50, 61547, 1}, "", kitetest::kAnyOsError);
    // A size query is plain arithmetic, 4 entries of 16 bytes, and works even before the
    // information was read.
    EXPECT_EQ(_OrvKiteGetErrorStatusEntry(nullptr, 4), 64);
    uint8_t info[16];
    ASSERT_EQ(_OrvKiteGetErrorStatusInfo(info), 16);
    // The count is stored at byte 12 of the fixture's prefix, least significant byte first: 05 00
    // 00 00 is 5.
    EXPECT_EQ(U32(info, 12), 5u);
    ASSERT_EQ(_OrvKiteGetErrorStatusEntry(buf.data(), 3), 48);
    EXPECT_EQ(U32(buf.data(), 0), 0u);
    EXPECT_EQ(U32(buf.data(), 32), 2u);
    EXPECT_EQ(_OrvKiteGetErrorStatusEntry(buf.data(), -2), 0) << "a negative count moves nothing";
    // Clears the first group out of the buffer, so that a short second group can be told from old
    // bytes.
    std::fill(buf.begin(), buf.end(), 0xEE);
    // Three are asked for, but only entries 3 and 4 are left: 2 * 16 = 32 bytes, and the third
    // slot stays untouched.
    ASSERT_EQ(_OrvKiteGetErrorStatusEntry(buf.data(), 3), 32);
    EXPECT_EQ(U32(buf.data(), 0), 3u);
    EXPECT_EQ(U32(buf.data(), 16), 4u);
    EXPECT_EQ(buf[32], 0xEE);
    EXPECT_EQ(_OrvKiteGetErrorStatusEntry(buf.data(), 3), 0);
    ExpectError({34, 61546, 14}, StatusPath(), kitetest::kAnyOsError);
    // The information restarts the cursor.
    ASSERT_EQ(_OrvKiteGetErrorStatusInfo(info), 16);
    ASSERT_EQ(_OrvKiteGetErrorStatusEntry(buf.data(), 1), 16);
    EXPECT_EQ(U32(buf.data(), 0), 0u);
}

// The prefix announces five entries but only four follow, 64 bytes instead of 80. The mismatch
// must be found on each call, and the entries must stay locked as if the information had not been
// read.
TEST_F(QuillsetStatus, ErrorBlockThatDoesNotMatchItsCountFailsEveryCall)
{
    Write({R"({"id": 21015, "prefix": "00000000000000000000000005000000", "records": [
        {"size": 16}, {"size": 16}, {"size": 16}, {"size": 16}]})"});
    Open();
    uint8_t info[16];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(_OrvKiteGetErrorStatusInfo(info), 0);
        ExpectError({34, 61544, 27}, StatusPath(), kitetest::kAnyOsError);
    }
    uint8_t entry[16];
    EXPECT_EQ(_OrvKiteGetErrorStatusEntry(entry, 1), 0);
    ExpectError({50, 61547, 1}, "", kitetest::kAnyOsError);
}

TEST_F(QuillsetStatus, ConfigurationModules)
{
    // Two hex digits make a byte, so this is 54 zero bytes followed by the 16-bit module count 2
    // at offset 54.
    std::string prefix(54 * 2, '0');
    prefix += "0200";
    Write({R"({"id": 21006, "prefix": ")" + prefix +
           R"(", "records": [{"size": 32, "ident": 1}, {"size": 32, "ident": 2}]})"});
    Open();
    uint8_t module[32];
    // As with the error entries, modules are refused until the configuration that holds their
    // count has been read.
    EXPECT_EQ(_OrvKiteGetConfigModuleStatus(module, 0), 0);
    ExpectError({50, 61540, 1}, "", kitetest::kAnyOsError);
    uint8_t config[56];
    ASSERT_EQ(_OrvKiteGetConfigStatus(config), 56);
    EXPECT_EQ(U16(config, 54), 2);
    // The index counts from 0, so index 1 is the record with identifier 2.
    ASSERT_EQ(_OrvKiteGetConfigModuleStatus(module, 1), 32);
    EXPECT_EQ(U32(module, 0), 2u);
    // One past the end and one below the start of the valid range 0 to 1.
    for (int index : {2, -1}) {
        EXPECT_EQ(_OrvKiteGetConfigModuleStatus(module, index), 0) << index;
        ExpectError({50, 61539, 1}, "", kitetest::kAnyOsError);
    }
    // Without a buffer the index is not checked; even 7 gives the structure size.
    EXPECT_EQ(_OrvKiteGetConfigModuleStatus(nullptr, 7), 32);
}

// Records of one block can get different types depending on their identifier. Identifier 40 is
// left out of the expected list: it is skipped without an error and the enumeration goes on.
TEST_F(QuillsetStatus, DeviceTypesByIdentifierAndUnknownRecordsSkipped)
{
    Write(
        {R"({"id": 21016, "counted": true, "records": [{"size": 88, "ident": 51020}, {"size": 88, "ident": 40},
               {"size": 88, "ident": 51100}]})",
         R"({"id": 21017, "counted": true, "records": [{"size": 76, "ident": 5800}, {"size": 76, "ident": 5705}]})",
         R"({"id": 21003, "counted": true, "records": [{"size": 12, "ident": 5020, "ident_size": 2, "fill": 3}]})"});
    Open();
    std::vector<uint8_t> s;
    // Sizes include the 2-byte type: 88 + 2 = 90 and 76 + 2 = 78. The 12-byte record of block
    // 21003 becomes 14 bytes, because its 2-byte identifier is widened to 4, and so 16 in all.
    const struct {
        int size;
        uint16_t type;
        uint32_t id;
    } want[] = {{90, 46, 51020}, {90, 49, 51100}, {78, 50, 5800}, {78, 48, 5705}, {16, 35, 5020}};
    for (const auto& w : want) {
        ASSERT_EQ(Next(s), w.size) << w.id;
        EXPECT_EQ(U16(s.data(), 0), w.type);
        EXPECT_EQ(U32(s.data(), 2), w.id);
    }
    // Block 21003: bytes 2..7 at 4..9, the u32 at 8 at 10.
    EXPECT_EQ(s[2 + 4], 3);
    EXPECT_EQ(U32(s.data(), 2 + 10), 0x03030303u);
    EXPECT_EQ(Next(s), 0);
}

// The header's word18 decides how three bytes of this record are read. With 0 they come back as 2,
// with 1 they keep the file's fill value 9.
TEST_F(QuillsetStatus, Block21010OfAFirstVersionFile)
{
    const std::string rec =
        R"({"id": 21010, "counted": true, "records": [{"size": 88, "ident": 1105, "fill": 9}]})";
    for (int word18 : {0, 1}) {
        // An open is refused while another status file is open, so the second pass has to close
        // the first one.
        CloseEverything();
        Write({rec}, R"(, "word18": )" + std::to_string(word18));
        Open();
        std::vector<uint8_t> s;
        ASSERT_EQ(Next(s), 90);
        EXPECT_EQ(U16(s.data(), 0), 11);
        // Buffer offsets include the type, so these are structure bytes 73 to 75. Byte 74 of the
        // buffer, just before them, keeps the fill in both cases.
        for (int i = 75; i <= 77; ++i)
            EXPECT_EQ(s[i], word18 == 0 ? 2 : 9) << i;
        EXPECT_EQ(s[74], 9);
    }
}

TEST_F(QuillsetStatus, AcquisitionUnits)
{
    // A board is 800 bytes: 64 bytes of its own, then 8 units of 92, and 64 + 8 * 92 = 800. Byte 4
    // of each unit marks the board it came from.
    std::vector<uint8_t> board0(800, 0), board1(800, 0);
    for (int u = 0; u < 8; ++u) {
        PutU32(board0, 64 + 92 * u, 5300 + u);
        PutU32(board1, 64 + 92 * u, 5400 + u);
        board0[64 + 92 * u + 4] = 1;
        board1[64 + 92 * u + 4] = 2;
    }
    PutU32(board1, 64 + 92 * 5, 5302); // also on board 1: the last board wins
    Write({R"({"id": 21008, "counted": true, "records": [")" + Hex(board0) + R"(", ")" + Hex(board1) +
           R"("]})"});
    Open();
    uint8_t unit[92];
    int32_t position = -9, board = -9, count = -9;
    // Identifier 5302 is at position 2 of board 0 and position 5 of board 1. The answer must come
    // from the latter, and its mark 2 proves that the data was taken from there too.
    ASSERT_EQ(_OrvKiteGetAcqUnitStatus(unit, 5302, &position, &board, &count), 92);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(board, 1);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(unit[4], 2);
    // Board and count are optional outputs; null skips them.
    ASSERT_EQ(_OrvKiteGetAcqUnitStatus(unit, 5303, &position, nullptr, nullptr), 92);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(unit[4], 1);
    kitetest::MarkErrorRecord();
    position = -9;
    // An unknown unit is an ordinary answer: size 0, outputs unchanged and no error recorded.
    EXPECT_EQ(_OrvKiteGetAcqUnitStatus(unit, 9999, &position, nullptr, nullptr), 0);
    EXPECT_EQ(position, -9);
    EXPECT_TRUE(kitetest::ErrorRecordUnchanged());
    // The enumeration hands out whole boards.
    std::vector<uint8_t> s;
    ASSERT_EQ(Next(s), 802);
    EXPECT_EQ(U16(s.data(), 0), 19);
    EXPECT_EQ(U32(s.data(), 2 + 64), 5300u);
}

// Two checks on announced counts: more records than the block kind allows, and more than the
// block's length can hold.
TEST_F(QuillsetStatus, CountsAgainstLimitsAndBlockLengths)
{
    Write({R"({"id": 21002, "counted": true, "records": [{"size": 72}, {"size": 72}]})"});
    Open();
    std::vector<uint8_t> s;
    // Two records are refused here, while a single one of this kind is enumerated normally in the
    // structure size test.
    EXPECT_EQ(Next(s), 0);
    ExpectError({50, 61550, 501}, "", kitetest::kAnyOsError);
    CloseEverything();
    // Three sub-units announced, two present.
    Write({R"({"id": 21007, "counted": true, "count": 3, "records": [{"size": 76, "ident": 1006},
               {"size": 76, "ident": 1007}]})"});
    Open();
    uint8_t sub[78];
    // Three sub-units would need 228 bytes and only 152 are there. Even the present identifier
    // 1006 is refused, since the block as a whole is not accepted.
    EXPECT_EQ(_OrvKiteGetSubOrvStatus(sub, 1006), 0);
    ExpectError({34, 61527, 27}, StatusPath(), kitetest::kAnyOsError);
    EXPECT_EQ(Next(s), 0);
    ExpectError({50, 61554, 501}, "", kitetest::kAnyOsError);
}

// Size queries work without an open file, real reads do not. The second half checks that a refused
// open leaves the object usable.
TEST_F(QuillsetStatus, ClosedObjectAndOpenFailures)
{
    uint8_t buf[102];
    EXPECT_EQ(_OrvKiteGetOrvGenStatus(nullptr), 102);
    EXPECT_EQ(_OrvKiteGetSubOrvStatus(nullptr, 1006), 78);
    EXPECT_EQ(_OrvKiteGetAcqUnitStatus(nullptr, 5300, nullptr, nullptr, nullptr), 92);
    EXPECT_EQ(_OrvKiteGetConfigStatus(nullptr), 56);
    EXPECT_EQ(_OrvKiteGetErrorStatusInfo(nullptr), 16);
    EXPECT_EQ(_OrvKiteGetOrvGenStatus(buf), 0);
    ExpectError({50, 61508, 54});
    EXPECT_EQ(_OrvKiteGetNextDeviceStatusStruct(buf, sizeof buf), 0);
    ExpectError({50, 61514, 54});
    int32_t t;
    EXPECT_EQ(_OrvKiteGetOrvStatusTime(&t), 1);
    ExpectError({50, 61505, 54});
    EXPECT_EQ(_OrvKiteCloseOrvStatus(), -1);

    EXPECT_EQ(_OrvKiteOpenOrvStatus(Folder().c_str(), 0), 1);
    ExpectError({34, 61603, 15}, StatusPath(), kitetest::kAnyOsError);
    // Puts a configuration file under the status file's name, so the open finds a file but has to
    // refuse its type.
    ASSERT_TRUE(WriteFixture("config", StatusPath(), R"({"type_id": 250101})"));
    EXPECT_EQ(_OrvKiteOpenOrvStatus(Folder().c_str(), 0), 1);
    ExpectError({34, 61102, 25}, StatusPath());
    // The normal open after two failed ones shows that these left nothing open behind them.
    Write({kGen});
    Open();
    EXPECT_EQ(_OrvKiteOpenOrvStatus(Folder().c_str(), 0), 1);
    ExpectError({50, 61500, 15});
    EXPECT_EQ(_OrvKiteGetOrvGenStatus(buf), 102) << "the first file stays open";
    EXPECT_EQ(_OrvKiteCloseOrvStatus(), 0);
}

// Runs through the remaining block kinds. Each size is the record size plus 2 for the type, for
// example 52 + 2 = 54. The empty last block must add no structure and lead straight to the end.
TEST_F(QuillsetStatus, StructureSizeOfEveryDeviceBlock)
{
    Write(
        {R"({"id": 21001, "records": [{"size": 52, "ident": 1001}]})",
         R"({"id": 21002, "counted": true, "records": [{"size": 72, "ident": 5000}]})",
         R"({"id": 21004, "records": [{"size": 84, "ident": 1002}]})",
         R"({"id": 21005, "records": [{"size": 248, "ident": 1100}]})",
         R"({"id": 21009, "counted": true, "records": [{"size": 84, "ident": 5500}, {"size": 84, "ident": 5501}]})",
         R"({"id": 21011, "counted": true, "records": [{"size": 96, "ident": 5600}]})",
         R"({"id": 21012, "counted": true, "records": [{"size": 48, "ident": 1113}]})",
         R"({"id": 21009, "counted": true, "records": []})"});
    Open();
    const struct {
        int size;
        uint16_t type;
        uint32_t id;
    } want[] = {{54, 2, 1001},  {74, 17, 5000}, {86, 3, 1002},  {250, 8, 1100},
                {86, 23, 5500}, {86, 23, 5501}, {98, 24, 5600}, {50, 12, 1113}};
    std::vector<uint8_t> s;
    for (const auto& w : want) {
        ASSERT_EQ(Next(s), w.size) << w.id;
        EXPECT_EQ(U16(s.data(), 0), w.type) << w.id;
        EXPECT_EQ(U32(s.data(), 2), w.id);
        EXPECT_EQ(s[w.size], 0xEE) << "only the structure is written";
    }
    EXPECT_EQ(Next(s), 0);
    ExpectError({33, 61533, 14}, StatusPath());
}

// The record has 40 bytes, but this block's structure takes 52. The error names the location
// belonging to this kind of block.
TEST_F(QuillsetStatus, ShortDeviceRecordGivesItsBlocksLocCode)
{
    Write({R"({"id": 21001, "records": [{"size": 40, "ident": 1001}]})"});
    Open();
    std::vector<uint8_t> s;
    EXPECT_EQ(Next(s), 0);
    ExpectError({34, 61560, 14}, StatusPath());
}

} // namespace
} // namespace readertest
