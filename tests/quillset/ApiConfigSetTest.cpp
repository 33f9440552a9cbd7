// The configuration set: open and close, the system file, the file-use
// flags, the sub-unit files, and the queries of a set that lacks its files.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ApiSupport.h"
#include "KiteFixtures.h"
#include "quillset/OrvKite.h"

using namespace kitetest;

namespace {

// The calls take no handle, so the open set is shared by the whole process. Closing before and
// after each test keeps a set left open from making the next open fail, and TearDown runs before
// the folder in dir is removed.
class QuillsetConfigSet : public ::testing::Test {
protected:
    void SetUp() override { CloseAll(); }
    void TearDown() override { CloseAll(); }
    // The unit is 0 unless a test needs another. The assertion leaves only this helper, so a test
    // goes on after a failed open.
    void Open(uint16_t unit = 0) { ASSERT_EQ(_OrvKiteOpenOrvConfig(dir.Root().c_str(), unit), 0); }
    TTempDir dir;
};

} // namespace

TEST_F(QuillsetConfigSet, SystemInformationFields)
{
    // The name is longer than its field, and 4660 and 22136 are 0x1234 and 0x5678, so swapped
    // bytes would be noticed.
    ASSERT_TRUE(WriteFixture("system", dir.Path("cfgsystem.bin"), R"({"unit": 3, "record": {
        "unit": 3, "name": "Kite North 123456789012345", "value_e": 4660, "value_f": 22136,
        "value_g": 154, "mask": 7, "creation_status": 1, "word8": 5}})"));
    Open(3);
    MarkErrorRecord();
    OrvKiteSystemInfo_t info;
    // The pattern 0x11 differs from both 0 and 0xFF, so the filler bytes checked below must have
    // been written by the call.
    std::memset(&info, 0x11, sizeof info);
    ASSERT_EQ(_OrvKiteGetSystemInfo(&info), 0);
    EXPECT_TRUE(ErrorRecordUnchanged()); // the word at offset 8 is a warning only
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&info);
    // The unary plus hands the macro a promoted copy instead of a reference to the field.
    EXPECT_EQ(+info.usUnit, 3);
    EXPECT_EQ(+info.usSeries, ORV_SERIES_KITE);
    // The file holds 5 in this word; the caller gets 0 and no error.
    EXPECT_EQ(info.usWord8, 0);
    EXPECT_EQ(info.usFiller6, 0xFFFF);
    EXPECT_EQ(std::string(info.szName), "Kite North 1234567890123"); // 24 bytes of name
    // The 24 name bytes are followed by their own terminator, which is how a name that fills its
    // field still ends properly.
    EXPECT_EQ(b[32], 0);
    EXPECT_EQ(b[33], 0xFF);
    EXPECT_EQ(+info.ucValueG, 154);
    EXPECT_EQ(b[35], 0xFF);
    EXPECT_EQ(+info.usValueE, 4660);
    EXPECT_EQ(+info.usValueF, 22136);
    for (int i = 40; i < 48; ++i)
        EXPECT_EQ(b[i], 0xFF) << i;
    uint8_t status = 0;
    EXPECT_EQ(_OrvKiteGetCreateConfigStatus(&status), 0);
    EXPECT_EQ(status, 1);
}

TEST_F(QuillsetConfigSet, SystemRecordChecks)
{
    struct Case {
        const char* name;
        const char* kind;
        const char* args;
        ExpectedError want;
    };
    // The last two cases build block 1100 by hand. With 40 bytes it is too small for the record;
    // with a stated length of 92 it claims more than the file holds.
    const Case cases[] = {
        {"block word 2", "system", R"({"version_word": 2})", {34, 62400, 501}},
        {"identifier 999", "system", R"({"record": {"ident": 999}})", {34, 62401, 502}},
        {"unit 0", "system", R"({"record": {"unit": 0}})", {34, 62402, 30}},
        {"series 2", "system", R"({"record": {"series": 2}})", {34, 62403, 31}},
        {"record longer than its block",
         "config",
         R"({"type_id": 100001, "blocks": [{"id": 1100, "word": 1, "size": 40}]})",
         {34, 61702, 500}},
        {"block longer than the file",
         "config",
         R"({"type_id": 100001, "blocks": [{"id": 1100, "word": 1, "size": 40, "length": 92}]})",
         {34, 61605, 14}},
    };
    // The fixtures are written in one go. The counter restarts at 0 afterwards, so that the second
    // loop opens the folders in the order in which they were filled.
    TFixtureBatch batch;
    int n = 0;
    for (const Case& c : cases)
        batch.Add(c.kind, dir.SubDir("c" + std::to_string(n++)) + "/cfgsystem.bin", c.args);
    ASSERT_TRUE(batch.Write(dir));
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.Path("c" + std::to_string(n++));
        // Opening succeeds even with a bad system file, because the file is first looked at when a
        // query needs it.
        ASSERT_EQ(_OrvKiteOpenOrvConfig(folder.c_str(), 0), 0);
        OrvKiteSystemInfo_t info;
        EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
        const OrvKiteLastError_t e = LastError();
        EXPECT_EQ(+e.LogType, c.want.logType);
        EXPECT_EQ(+e.LocCode, c.want.locCode);
        EXPECT_EQ(+e.Cause, c.want.cause);
        EXPECT_EQ(std::string(e.FileName), folder + "/cfgsystem.bin");
        // The start value 7 shows that the failed call does write 0. Kind 3 depends on the system
        // file and fails along with it.
        uint8_t used = 7;
        EXPECT_EQ(_OrvKiteIsConfigFileUsed(3, &used), 1);
        EXPECT_EQ(used, 0);
        // Without this close the next round's open would be refused, since a set is still open.
        _OrvKiteCloseOrvConfig();
    }
}

TEST_F(QuillsetConfigSet, BlocksAroundTheSystemBlockAreSkipped)
{
    // The blocks in front differ in size, one of them being empty, to show that the walk moves on
    // by the stated length. The three stray bytes at the end must not spoil a record that was
    // already found.
    ASSERT_TRUE(WriteFixture("system", dir.Path("cfgsystem.bin"), R"({
        "blocks_before": [{"id": 5, "size": 10}, {"id": 1101, "size": 0}, {"id": 77, "hex": "0100ffff"}],
        "record": {"name": "walk"},
        "blocks_after": [{"id": 9, "size": 3}],
        "append_hex": "0b00ff"})"));
    Open();
    OrvKiteSystemInfo_t info;
    ASSERT_EQ(_OrvKiteGetSystemInfo(&info), 0);
    EXPECT_STREQ(info.szName, "walk");
}

TEST_F(QuillsetConfigSet, FileUseFlags)
{
    // byte 54: bits 0, 2, 3, 5; byte 55: bits 0, 2, 4; sub-units 1 and 3.
    ASSERT_TRUE(WriteFixture("system", dir.Path("cfgsystem.bin"),
                             R"({"record": {"use54": 45, "use55": 21, "mask": 5}})"));
    Open();
    // Kind 22 is left out because it belongs to the refused kinds below. The flags behind the
    // table are 45 = 32 + 8 + 4 + 1, 21 = 16 + 4 + 1 and a mask of 5 = 4 + 1.
    const struct {
        uint8_t kind;
        uint8_t used;
    } cases[] = {
        {0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 0},  {7, 1},  {8, 1},
        {9, 0},  {10, 1}, {11, 0}, {12, 1}, {13, 0}, {14, 0}, {15, 0}, {16, 1}, {17, 0},
        {18, 1}, {19, 0}, {20, 0}, {21, 0}, {23, 0}, {24, 1}, {25, 0}, {26, 1},
    };
    MarkErrorRecord();
    for (const auto& c : cases) {
        // 9 is neither answer, so a call that returns 0 without writing is noticed.
        uint8_t used = 9;
        EXPECT_EQ(_OrvKiteIsConfigFileUsed(c.kind, &used), 0) << int(c.kind);
        EXPECT_EQ(used, c.used) << int(c.kind);
    }
    EXPECT_TRUE(ErrorRecordUnchanged());
    // The result pointer is optional; leaving it out is not an error.
    EXPECT_EQ(_OrvKiteIsConfigFileUsed(4, nullptr), 0);
    for (uint8_t kind : {22, 27, 127, 128, 255}) {
        uint8_t used = 9;
        EXPECT_EQ(_OrvKiteIsConfigFileUsed(kind, &used), 1) << int(kind);
        // A refused kind still sets the result to 0, so a caller that ignores the return value
        // sees the file as not used.
        EXPECT_EQ(used, 0);
        ExpectError({50, 61204, 101});
    }
}

TEST_F(QuillsetConfigSet, FileUseOnAClosedSet)
{
    uint8_t used = 0;
    // Kind 2 is answered without an open set. Kind 3 needs one and fails, but still writes its
    // result.
    EXPECT_EQ(_OrvKiteIsConfigFileUsed(2, &used), 0);
    EXPECT_EQ(used, 1);
    used = 9;
    EXPECT_EQ(_OrvKiteIsConfigFileUsed(3, &used), 1);
    EXPECT_EQ(used, 0);
    ExpectError({50, 61207, 54});
    uint8_t status = 0;
    EXPECT_EQ(_OrvKiteGetCreateConfigStatus(&status), 1);
    // A failed status query leaves 2 behind, not the 0 that was there before.
    EXPECT_EQ(status, 2);
    ExpectError({50, 61203, 54});
}

TEST_F(QuillsetConfigSet, OpenTwiceKeepsTheFirstFolderAndCloseTwice)
{
    const std::string a = dir.SubDir("a");
    const std::string b = dir.SubDir("b");
    TFixtureBatch batch;
    batch.Add("system", a + "/cfgsystem.bin", R"({"record": {"name": "first"}})");
    batch.Add("system", b + "/cfgsystem.bin", R"({"record": {"name": "second"}})");
    ASSERT_TRUE(batch.Write(dir));
    ASSERT_EQ(_OrvKiteOpenOrvConfig(a.c_str(), 0), 0);
    // The second open fails without touching the first set, so the name read below must still be
    // the one from folder a.
    EXPECT_EQ(_OrvKiteOpenOrvConfig(b.c_str(), 0), 1);
    ExpectError({50, 61200, 15});
    OrvKiteSystemInfo_t info;
    ASSERT_EQ(_OrvKiteGetSystemInfo(&info), 0);
    EXPECT_STREQ(info.szName, "first");

    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteCloseOrvConfig(), 0);
    // Closing a closed set returns -1, but does not record an error.
    EXPECT_EQ(_OrvKiteCloseOrvConfig(), -1);
    EXPECT_TRUE(ErrorRecordUnchanged());
    EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
    ExpectError({50, 61210, 54});

    // A new open forgets the readers of the old folder.
    ASSERT_EQ(_OrvKiteOpenOrvConfig(b.c_str(), 0), 0);
    ASSERT_EQ(_OrvKiteGetSystemInfo(&info), 0);
    EXPECT_STREQ(info.szName, "second");
    // With the set open, the null pointer is what is refused: cause 101, where the closed set gave
    // 54.
    EXPECT_EQ(_OrvKiteGetSystemInfo(nullptr), 1);
    ExpectError({50, 61211, 101});
}

TEST_F(QuillsetConfigSet, FolderWithBackslashSeparators)
{
    const std::string sub = dir.SubDir("win");
    ASSERT_TRUE(WriteFixture("system", sub + "/cfgsystem.bin", R"({"record": {"name": "slashes"}})"));
    std::string folder = sub;
    // Only the path given to the library is changed; the fixture was written under the ordinary
    // one.
    for (char& c : folder)
        if (c == '/')
            c = '\\';
    ASSERT_EQ(_OrvKiteOpenOrvConfig(folder.c_str(), 0), 0);
    OrvKiteSystemInfo_t info;
    ASSERT_EQ(_OrvKiteGetSystemInfo(&info), 0);
    EXPECT_STREQ(info.szName, "slashes");
}

TEST_F(QuillsetConfigSet, SubUnits)
{
    // The index counts from 0 and the file names from 1, so index 0 is read from cfgsuborv1.bin.
    // The first two files are good, the other three each break one rule.
    TFixtureBatch batch;
    batch.Add("suborv", dir.Path("cfgsuborv1.bin"),
              R"({"index": 0, "suborv_type": 1, "board": 5011, "name": "Feeder A", "acq_speed": 20000,
                  "ref1": 50001, "ref2": 49999})");
    batch.Add("suborv", dir.Path("cfgsuborv2.bin"),
              R"({"index": 1, "suborv_type": 3, "board": 0, "name": "Busbar", "acq_speed": 5000,
                  "continuation": 1, "extra": "00112233"})");
    batch.Add("suborv", dir.Path("cfgsuborv3.bin"), R"({"index": 2, "ident": 1007})");
    batch.Add("suborv", dir.Path("cfgsuborv4.bin"), R"({"index": 3, "ident": 1020})");
    batch.Add("suborv", dir.Path("cfgsuborv5.bin"), R"({"index": 4, "suborv_type": 4})");
    ASSERT_TRUE(batch.Write(dir));
    Open();

    char name[64];
    ASSERT_EQ(_OrvKiteGetSOrvName(0, name, sizeof name), 0);
    EXPECT_STREQ(name, "Feeder A");
    // The size includes the terminator: 4 bytes hold "Fee" and the zero.
    ASSERT_EQ(_OrvKiteGetSOrvName(0, name, 4), 0);
    EXPECT_STREQ(name, "Fee");
    int16_t type = 0, board = -1;
    ASSERT_EQ(_OrvKiteGetSOrvType(0, &type, &board), 0);
    EXPECT_EQ(type, 1);
    // The board value 5011 comes out as 1; SubUnitBoardAndReferenceWarningsLoad shows 5012 coming
    // out as 0.
    EXPECT_EQ(board, 1);
    int32_t speed = 0;
    ASSERT_EQ(_OrvKiteGetSOrvAcqSpeed(0, &speed), 0);
    EXPECT_EQ(speed, 20000);

    ASSERT_EQ(_OrvKiteGetSOrvName(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "Busbar");
    // The board pointer may be null when just the type is wanted.
    ASSERT_EQ(_OrvKiteGetSOrvType(1, &type, nullptr), 0);
    EXPECT_EQ(type, 3);
    ASSERT_EQ(_OrvKiteGetSOrvAcqSpeed(1, &speed), 0);
    EXPECT_EQ(speed, 5000);

    const struct {
        int index;
        ExpectedError want;
    } bad[] = {
        {2, {34, 62302, 502}},
        {3, {34, 62301, 502}},
        {4, {34, 62304, 23}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.index);
        // The old text must be gone after a failed load, so that a caller does not take it for the
        // name of this sub-unit.
        std::strcpy(name, "old");
        EXPECT_EQ(_OrvKiteGetSOrvName(c.index, name, sizeof name), 1);
        EXPECT_STREQ(name, "");
        ExpectError(c.want, dir.Path("cfgsuborv" + std::to_string(c.index + 1) + ".bin"), kAnyOsError);
        // A file that failed to load fails for the other queries too, with the same location code.
        EXPECT_EQ(_OrvKiteGetSOrvType(c.index, &type, &board), 1);
        EXPECT_EQ(+LastError().LocCode, c.want.locCode);
    }
    // Index 5 is the last valid one, so this gets as far as the missing file; index 6 is refused
    // as an argument in the next test.
    EXPECT_EQ(_OrvKiteGetSOrvAcqSpeed(5, &speed), 1);
    ExpectError({34, 61603, 15}, dir.Path("cfgsuborv6.bin"), ENOENT);
}

TEST_F(QuillsetConfigSet, SubUnitArguments)
{
    ASSERT_TRUE(WriteFixture("suborv", dir.Path("cfgsuborv1.bin"), R"({"name": "x"})"));
    char name[8] = "keep";
    int16_t type = 0;
    int32_t speed = 0;
    // Although the file exists, these three calls fail with cause 54 because no set is open yet.
    EXPECT_EQ(_OrvKiteGetSOrvName(0, name, sizeof name), 1);
    ExpectError({50, 61218, 54});
    EXPECT_EQ(_OrvKiteGetSOrvType(0, &type, nullptr), 1);
    ExpectError({50, 61222, 54});
    EXPECT_EQ(_OrvKiteGetSOrvAcqSpeed(0, &speed), 1);
    ExpectError({50, 61226, 54});
    Open();
    // The valid range is 0 to 5; these are the values just outside it.
    for (int index : {-1, 6}) {
        EXPECT_EQ(_OrvKiteGetSOrvName(index, name, sizeof name), 1);
        ExpectError({50, 61219, 101});
        EXPECT_EQ(_OrvKiteGetSOrvType(index, &type, nullptr), 1);
        ExpectError({50, 61223, 101});
        EXPECT_EQ(_OrvKiteGetSOrvAcqSpeed(index, &speed), 1);
        ExpectError({50, 61227, 101});
    }
    // A missing or empty buffer is refused and left alone.
    EXPECT_EQ(_OrvKiteGetSOrvName(0, name, 0), 1);
    ExpectError({50, 61219, 101});
    EXPECT_EQ(_OrvKiteGetSOrvName(0, name, -5), 1);
    // The buffer has come through the calls on the closed set and those with a bad index or size.
    // This differs from a failed load, which empties the name.
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(_OrvKiteGetSOrvName(0, nullptr, 8), 1);
    ExpectError({50, 61219, 101});
    EXPECT_EQ(_OrvKiteGetSOrvAcqSpeed(0, nullptr), 1);
    ExpectError({50, 61227, 101});
    // A size of 1 has room for the terminator alone, and that counts as success.
    ASSERT_EQ(_OrvKiteGetSOrvName(0, name, 1), 0);
    EXPECT_STREQ(name, "");
}

TEST_F(QuillsetConfigSet, SubUnitWalkResumesAtTheBlockEnd)
{
    // Bytes inside block 1700 after the type part look like another block
    // 1700 with a bad format word; they belong to the block and are not read.
    ASSERT_TRUE(WriteFixture("suborv", dir.Path("cfgsuborv1.bin"), R"({"name": "tail",
        "extra": "a4060000100000000900ffff0000000000000000",
        "blocks_after": [{"id": 12, "size": 4}]})"));
    // The lookalike begins with a4 06 00 00, which is 1700 with the low byte first. A walk that
    // went on from the end of the type part, and not from the end of the block, would run into it.
    Open();
    char name[32];
    ASSERT_EQ(_OrvKiteGetSOrvName(0, name, sizeof name), 0);
    EXPECT_STREQ(name, "tail");
}

TEST_F(QuillsetConfigSet, SubUnitBoardAndReferenceWarningsLoad)
{
    ASSERT_TRUE(WriteFixture("suborv", dir.Path("cfgsuborv1.bin"),
                             R"({"suborv_type": 2, "board": 5012, "ref1": 70000, "name": "warn"})"));
    Open();
    // Both odd values, the board and the first reference, are tolerated: the type still loads, the
    // board is given as 0 and the last error stays as it was.
    MarkErrorRecord();
    int16_t type = 0, board = -1;
    ASSERT_EQ(_OrvKiteGetSOrvType(0, &type, &board), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(board, 0);
    EXPECT_TRUE(ErrorRecordUnchanged());
}

// A set that holds only its system file: the queries that need the channel
// file record its open failure with the file's name.
TEST_F(QuillsetConfigSet, QueriesOfASetWithoutItsChannelFile)
{
    ASSERT_TRUE(WriteFixture("system", dir.Path("cfgsystem.bin"), R"({"record": {"use54": 0, "use55": 0}})"));
    char name[32];
    // The name query returns 0 on failure, where the sub-unit queries return 1, so the cause has
    // to be taken from the error record.
    EXPECT_EQ(_OrvKiteConfigGetChannelName(10000, 0, name, sizeof name), 0);
    ExpectError({50, 61235, 54});
    Open();
    // 14000 is refused as an argument before the channel file is needed; 10000 is accepted and
    // runs into the missing file.
    EXPECT_EQ(_OrvKiteConfigGetChannelName(14000, 0, name, sizeof name), 0);
    ExpectError({50, 61231, 101});
    EXPECT_EQ(_OrvKiteConfigGetChannelName(10000, 0, name, sizeof name), 0);
    ExpectError({34, 61603, 15}, dir.Path("cfgchannels.bin"), ENOENT);

    // No PQ file in the set: an empty PQ record.
    unsigned char pq[20];
    // The pattern proves that the zeros below were written. A set without a PQ file is a normal
    // case here: return value 0, empty record, no error.
    std::memset(pq, 0x77, sizeof pq);
    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteGetPqInfo(reinterpret_cast<OrvKitePqInfo_t*>(pq)), 0);
    for (unsigned char c : pq)
        EXPECT_EQ(c, 0);
    EXPECT_TRUE(ErrorRecordUnchanged());
    EXPECT_EQ(_OrvKiteGetPqInfo(nullptr), 1);
    ExpectError({50, 61215, 101});
    unsigned char qty[310];
    EXPECT_EQ(
        _OrvKiteConfigGetPqCalculatedQuantityInfo(40000, reinterpret_cast<OrvKitePqCalcQtyInfo_t*>(qty)), 0);
    ExpectError({50, 61249, 502});

    // No circuit file: the enumeration ends at once.
    uint32_t cursor = 30005;
    unsigned char circuit[64];
    EXPECT_EQ(_OrvKiteConfigEnumCircuit(&cursor, 0, reinterpret_cast<OrvKiteCircuitInfo_t*>(circuit), 64), 0);
    EXPECT_EQ(cursor, 0u);

    unsigned char channel[192];
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10000, reinterpret_cast<OrvKiteChannelInfo_t*>(channel)), 0);
    ExpectError({34, 61603, 15}, dir.Path("cfgchannels.bin"), ENOENT);
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0185, reinterpret_cast<OrvKiteChannelInfo_t*>(channel)),
              0);
    ExpectError({34, 61603, 15}, dir.Path("cfgchannels.bin"), ENOENT);
    // This query reports failure as -1, not 0. Channel 30000 is refused as an argument, while
    // 10000 below fails on the missing file.
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(30000, nullptr, 0), -1);
    ExpectError({50, 61251, 101});
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, nullptr, 0), -1);
    ExpectError({34, 61603, 15}, dir.Path("cfgchannels.bin"), ENOENT);
    // The start values must survive: both calls return 0 and leave the outputs alone, so a caller
    // has to check the return value before using them.
    int32_t card = 42;
    int16_t calc = 43;
    EXPECT_EQ(_OrvKiteGetCardNumberForPqStarter(23000, &card), 0);
    EXPECT_EQ(_OrvKiteGetCalcTypeForPqStarter(23000, &calc), 0);
    EXPECT_EQ(card, 42);
    EXPECT_EQ(calc, 43);
}
