// The session information file, the update states of the configuration
// files, and the file names of the file kinds.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ApiSupport.h"
#include "KiteFixtures.h"
#include "quillset/OrvKite.h"

using namespace kitetest;

namespace {

// The cases share two folders, one for the session file and one for the configuration files. The
// library holds a single open session for the whole process, so a session left open by one case
// would make the next open fail.
class QuillsetSessionInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloseAll();
        session = dir.SubDir("session");
        config = dir.SubDir("config");
    }
    // This runs even when a fatal assertion ends a case early, and several cases rely on it
    // because they never close the session themselves.
    void TearDown() override { CloseAll(); }
    TTempDir dir;
    std::string session;
    std::string config;
};

} // namespace

TEST_F(QuillsetSessionInfo, RecordFields)
{
    ASSERT_TRUE(WriteFixture("session", session + "/SessionInfo.bin", R"({
        "value_a": 305419896, "value_b": 7, "config_version": 65539,
        "sensor_code": [1, 2, 3, 4], "pq_code": [5, 6, 7, 8], "pmu_code": [65535, 9, 10, 11],
        "d": [21, 22, 23, 24], "text": "Station text that is long", "mask": 45,
        "flags69": 5, "flags70": 2, "byte71": 255})"));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(session.c_str(), config.c_str()), 0);
    OrvKiteSessionInfo_t info;
    // The fill makes a field that the call leaves out show up as 0x33 bytes, above all where a
    // zero is expected, such as the text's terminator.
    std::memset(&info, 0x33, sizeof info);
    ASSERT_EQ(_OrvKiteGetSessionInfo(&info), 76);
    const uint16_t d[4] = {21, 22, 23, 24};
    EXPECT_EQ(std::memcmp(info.usValue, d, sizeof d), 0);
    EXPECT_EQ(+info.ulValueA, 305419896u);
    EXPECT_EQ(+info.ulValueB, 7u);
    // 65539 is 0x00010003, so the full 32-bit value must come through and not just its low word.
    EXPECT_EQ(+info.ulConfigVersion, 65539u);
    // Body words 12..35 as they stand: sensor and PQ major/minor, their
    // third/fourth, then the PMU code words (0xFFFF kept).
    const uint16_t code[12] = {1, 2, 5, 6, 3, 4, 7, 8, 65535, 9, 10, 11};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(+info.usCodeVersion[i], code[i]) << i;
    // The text has 25 characters and the record keeps 24, so the final "g" is lost and the
    // terminator stands at position 24.
    EXPECT_EQ(std::string(info.szText), "Station text that is lon");
    EXPECT_EQ(+info.szText[24], '\0');
    // The count agrees with the number of bits set in the mask: 45 is 101101 in binary, which has
    // four.
    EXPECT_EQ(+info.ucSubOrvCount, 4);
    // Flags are delivered as single bytes of 0 or 1, although the bytes in the file were 5, 2 and
    // 255.
    const uint8_t flags[5] = {1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(info.ucFlag, flags, 5), 0);
}

// Each kind of damage must be reported alike by the two functions that read the session file, and
// must leave their outputs alone.
TEST_F(QuillsetSessionInfo, FileFailures)
{
    struct Case {
        const char* name;
        const char* args; // null: no file
        ExpectedError want;
        int osError;
    };
    // A body of 271 bytes is refused by the session reader with 62910, whereas a file of 20 bytes
    // fails sooner, in the header check, with 61605. A body one byte short is treated no
    // differently from no body at all.
    const Case cases[] = {
        {"missing file", nullptr, {34, 61603, 15}, ENOENT},
        {"body of 271 bytes", R"({"body_length": 271})", {34, 62910, 14}, -1},
        {"header only", R"({"body_length": 0})", {34, 62910, 14}, -1},
        {"logging file type", R"({"type_id": 250001})", {34, 61102, 25}, -1},
        {"series 1", R"({"series": 1})", {34, 61104, 31}, -1},
        {"format version 2", R"({"format_version": 2})", {34, 61105, 26}, -1},
        {"20-byte file", R"({"truncate": 20})", {34, 61605, 14}, -1},
    };
    TFixtureBatch batch;
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = dir.SubDir("c" + std::to_string(n++));
        // The row without arguments still gets its folder but no file in it, which produces the
        // missing-file case.
        if (c.args)
            batch.Add("session", folder + "/SessionInfo.bin", c.args);
    }
    ASSERT_TRUE(batch.Write(dir));
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.Path("c" + std::to_string(n++));
        // The configuration folder may be null, and opening returns 0 even where the session file
        // is missing or damaged.
        ASSERT_EQ(_OrvKiteOpenSessionInfo(folder.c_str(), nullptr), 0);
        OrvKiteSessionInfo_t info;
        // This function returns the record size 76 on success, so 0 is its failure value. The
        // update query below reports failure with 1 instead, and the two must not be tested alike.
        EXPECT_EQ(_OrvKiteGetSessionInfo(&info), 0);
        ExpectError(c.want, folder + "/SessionInfo.bin", c.osError);
        int16_t state = -3;
        EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(2, &state, nullptr, nullptr), 1);
        EXPECT_EQ(state, -3);
        EXPECT_EQ(+LastError().LocCode, c.want.locCode);
        EXPECT_EQ(_OrvKiteCloseSessionInfo(), 0);
    }
}

TEST_F(QuillsetSessionInfo, OpenTwiceAndCloseTwice)
{
    // The size is available before anything is opened, but the same call with a real record needs
    // an open session.
    EXPECT_EQ(_OrvKiteGetSessionInfo(nullptr), 76);
    OrvKiteSessionInfo_t info;
    EXPECT_EQ(_OrvKiteGetSessionInfo(&info), 0);
    ExpectError({50, 62903, 54});
    int16_t state;
    EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(2, &state, nullptr, nullptr), 1);
    ExpectError({50, 62909, 54});

    ASSERT_TRUE(WriteFixture("session", session + "/SessionInfo.bin", R"({"value_a": 1})"));
    ASSERT_TRUE(WriteFixture("session", config + "/SessionInfo.bin", R"({"value_a": 2})"));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(session.c_str(), nullptr), 0);
    // A second open is refused and the first session stays in use: value_a is still 1, not the 2
    // of the other folder.
    EXPECT_EQ(_OrvKiteOpenSessionInfo(config.c_str(), nullptr), 1);
    ExpectError({50, 62900, 15});
    ASSERT_EQ(_OrvKiteGetSessionInfo(&info), 76);
    EXPECT_EQ(+info.ulValueA, 1u);
    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteCloseSessionInfo(), 0);
    // The second close finds nothing open and returns -1 without touching the error record.
    EXPECT_EQ(_OrvKiteCloseSessionInfo(), -1);
    EXPECT_TRUE(ErrorRecordUnchanged());
    // Closing dropped the reader: the next open reads the other file.
    ASSERT_EQ(_OrvKiteOpenSessionInfo(config.c_str(), nullptr), 0);
    ASSERT_EQ(_OrvKiteGetSessionInfo(&info), 76);
    EXPECT_EQ(+info.ulValueA, 2u);
}

namespace {

// One row gives a file to place on disk, the folder it goes into, and the state and recorded
// version expected for its kind.
struct UpdateCase {
    const char* name;
    uint8_t kind;
    const char* diskFile; // file in the folder below, or null
    bool inSessionFolder;
    const char* diskArgs; // fixture "header" arguments
    int16_t state;
    // The recorded version holds the major number in its low word and the minor number in its high
    // word, so version 2.1 is 0x00010002.
    uint32_t recorded; // expected recorded version, 0xDEADBEEF: left unchanged
};

// The first differing part decides, the major number before the minor: a file of 1.9 against a
// recorded 2.1 gives state 4. Equal versions give 0, a greater file major 3, and the minor number
// gives 5 when the file's is greater and 6 when it is smaller. State 1 means that no version is
// recorded, and 2 that the file is missing or fails its header check. Format version 7 passes for
// the system file here, although loading such a file for its contents demands more.
const UpdateCase kUpdateCases[] = {
    {"equal", 2, "cfgchannels.bin", false, R"({"type_id": 100003, "major": 2, "minor": 1})", 0, 0x00010002},
    {"disk major greater", 1, "cfghardware.bin", false, R"({"type_id": 100002, "major": 3, "minor": 0})", 3,
     0x00010002},
    {"disk minor smaller", 3, "cfgsensors.bin", false, R"({"type_id": 100004, "major": 2, "minor": 0})", 6,
     0x00010002},
    {"session major greater", 4, "cfgcircuits.bin", false, R"({"type_id": 100005, "major": 1, "minor": 9})",
     4, 0x00010002},
    {"disk minor greater", 5, "cfgdfr.bin", false, R"({"type_id": 100006, "major": 2, "minor": 3})", 5,
     0x00010002},
    {"nothing recorded", 6, "cfgrtu.bin", false, R"({"type_id": 100031, "major": 2, "minor": 1})", 1,
     0xDEADBEEF},
    {"file missing", 7, nullptr, false, nullptr, 2, 0x00020004},
    {"file of another type", 8, "cfgcomm.bin", false, R"({"type_id": 100034, "major": 1})", 2, 0x00000001},
    {"file of another series", 9, "cfgoperators.bin", false,
     R"({"type_id": 100034, "series": 2, "major": 1})", 2, 0x00000001},
    {"any format version", 0, "cfgsystem.bin", false,
     R"({"type_id": 100001, "format_version": 7, "major": 1, "minor": 1})", 0, 0x00010001},
    {"header cut short", 10, "cfgsuborv1.bin", false, R"({"type_id": 100007, "major": 1, "truncate": 30})", 2,
     0x00000001},
    {"consolidated in the session folder", 16, "RecConsolid1.bin", true,
     R"({"type_id": 100019, "major": 1, "minor": 2})", 0, 0x00020001},
    {"consolidated only in the config folder", 17, "RecConsolid2.bin", false,
     R"({"type_id": 100020, "major": 1})", 2, 0x00000001},
    {"sensor code third part", 23, "cfgsensorcode.bin", false,
     R"({"type_id": 150001, "format_version": 1, "word18": 2, "major": 9, "minor": 0})", 7, 0x00020001},
    {"PQ code fourth part", 24, "cfgpqcode.bin", false,
     R"({"type_id": 150002, "format_version": 3, "word18": 1, "major": 0, "minor": 4})", 10, 0x00010003},
    {"PMU code all 0xFFFF", 26, "cfgpmucode.bin", false, R"({"type_id": 150004, "format_version": 1})", 1,
     0xDEADBEEF},
    {"PMU file, unit of its own", 25, "cfgpmu.bin", false, R"({"type_id": 100035, "unit": 5, "major": 1})", 0,
     0x00000001},
};

} // namespace

TEST_F(QuillsetSessionInfo, UpdateStates)
{
    TFixtureBatch batch;
    // One session file serves the whole table, its versions keyed by type identifier. 100031 is
    // left out on purpose of the "nothing recorded" row, and the PMU code is 65535 throughout for
    // the same state.
    batch.Add("session", session + "/SessionInfo.bin", R"({
        "versions": {"100001": [1, 1], "100002": [2, 1], "100003": [2, 1], "100004": [2, 1],
                     "100005": [2, 1], "100006": [2, 1], "100032": [4, 2], "100033": [1, 0],
                     "100034": [1, 0], "100007": [1, 0], "100019": [1, 2], "100020": [1, 0],
                     "100035": [1, 0]},
        "sensor_code": [1, 2, 7, 0], "pq_code": [3, 1, 0, 5], "pmu_code": [65535, 65535, 65535, 65535]})");
    // Rows without a disk file add nothing, so the query for their kind meets a missing file.
    for (const UpdateCase& c : kUpdateCases)
        if (c.diskFile)
            batch.Add("header", (c.inSessionFolder ? session : config) + "/" + c.diskFile, c.diskArgs);
    // A decoy that must not be read for kind 16.
    batch.Add("header", config + "/RecConsolid1.bin", R"({"type_id": 100019, "major": 5, "minor": 5})");
    ASSERT_TRUE(batch.Write(dir));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(session.c_str(), config.c_str()), 0);
    MarkErrorRecord();
    for (const UpdateCase& c : kUpdateCases) {
        SCOPED_TRACE(c.name);
        int16_t state = -1;
        uint32_t typeId = 0;
        uint32_t recorded = 0xDEADBEEF;
        // A missing or unusable file is an answer here, given through the state, and not a
        // failure: the call returns 0 for each row.
        EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(c.kind, &state, &typeId, &recorded), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(recorded, c.recorded);
        uint32_t nameType = 0;
        // The type identifier must match the one from the file name function, so the two lookups
        // cannot drift apart unnoticed.
        EXPECT_GT(_OrvKiteGetFileName(c.kind, nullptr, &nameType), 0);
        EXPECT_EQ(typeId, nameType);
    }
    // Rows with missing or damaged files have been queried by now, and even those must not have
    // recorded an error.
    EXPECT_TRUE(ErrorRecordUnchanged());
    // Each output pointer may be null, even with none of them given.
    EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(2, nullptr, nullptr, nullptr), 0);
}

// The code files carry four version parts (header words 16, 18, 20, 22):
// the third and fourth parts in the orders the other table leaves out, and
// PMU-code words of 0xFFFF in the session counting as 0.
TEST_F(QuillsetSessionInfo, UpdateStatesOfTheCodeFileParts)
{
    // In the generated code files the four parts are format_version, word18, major and minor, in
    // that order. The sensor file is therefore (1, 2, 6, 0) against the session's (1, 2, 7, 0),
    // and the PQ file (3, 1, 0, 6) against (3, 1, 0, 5).
    TFixtureBatch batch;
    batch.Add("session", session + "/SessionInfo.bin",
              R"({"sensor_code": [1, 2, 7, 0], "pq_code": [3, 1, 0, 5], "pmu_code": [1, 65535, 2, 65535]})");
    batch.Add("header", config + "/cfgsensorcode.bin",
              R"({"type_id": 150001, "format_version": 1, "word18": 2, "major": 6, "minor": 0})");
    batch.Add("header", config + "/cfgpqcode.bin",
              R"({"type_id": 150002, "format_version": 3, "word18": 1, "major": 0, "minor": 6})");
    batch.Add("header", config + "/cfgpmucode.bin",
              R"({"type_id": 150004, "format_version": 1, "word18": 0, "major": 2, "minor": 0})");
    ASSERT_TRUE(batch.Write(dir));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(session.c_str(), config.c_str()), 0);
    // Parts three and four decide only because the earlier ones are equal. The recorded version
    // still carries just the first two parts: (3, 1, 0, 5) gives 0x00010003, with the first part
    // in the low word.
    const struct {
        uint8_t kind;
        int16_t state;
        uint32_t recorded;
    } cases[] = {
        {23, 8, 0x00020001}, // third part: the session's is the greater
        {24, 9, 0x00010003}, // fourth part: the file's is the greater
        {26, 0, 0x00000001}, // (1, 0xFFFF, 2, 0xFFFF) reads as (1, 0, 2, 0)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        int16_t state = -1;
        uint32_t recorded = 0xDEADBEEF;
        EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(c.kind, &state, nullptr, &recorded), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(recorded, c.recorded);
    }
}

TEST_F(QuillsetSessionInfo, UpdateStatesWithoutAConfigFolder)
{
    TFixtureBatch batch;
    batch.Add("session", session + "/SessionInfo.bin",
              R"({"versions": {"100003": [2, 1], "100019": [1, 0]}})");
    batch.Add("header", session + "/RecConsolid1.bin", R"({"type_id": 100019, "major": 1})");
    // This file has the right type and version but lies in the session folder, where channel files
    // are not looked for.
    batch.Add("header", session + "/cfgchannels.bin", R"({"type_id": 100003, "major": 2, "minor": 1})");
    ASSERT_TRUE(batch.Write(dir));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(session.c_str(), nullptr), 0);
    int16_t state = -1;
    ASSERT_EQ(_OrvKiteGetUpdateConfigInfo(2, &state, nullptr, nullptr), 0);
    // With no configuration folder, kind 2 counts as missing in spite of the matching file in the
    // session folder. Kind 16 is looked up in the session folder anyway and comes out equal.
    EXPECT_EQ(state, 2);
    ASSERT_EQ(_OrvKiteGetUpdateConfigInfo(16, &state, nullptr, nullptr), 0);
    EXPECT_EQ(state, 0);
}

// Two refusals differ in how far they get. Kind 27 does not exist, so the type identifier is set
// to 0; kind 22 is known and gets its identifier 250000 before the call fails. A caller must not
// take a filled identifier as a sign of success.
TEST_F(QuillsetSessionInfo, UpdateInfoOfKindsWithoutAVersion)
{
    ASSERT_TRUE(WriteFixture("session", session + "/SessionInfo.bin"));
    ASSERT_EQ(_OrvKiteOpenSessionInfo(session.c_str(), config.c_str()), 0);
    int16_t state = -1;
    uint32_t typeId = 77;
    EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(27, &state, &typeId, nullptr), 1);
    EXPECT_EQ(typeId, 0u);
    // The state keeps its old value on failure, unlike the type identifier.
    EXPECT_EQ(state, -1);
    ExpectError({50, 62906, 101});
    EXPECT_EQ(_OrvKiteGetUpdateConfigInfo(22, &state, &typeId, nullptr), 1);
    EXPECT_EQ(typeId, 250000u);
    EXPECT_EQ(+LastError().LocCode, 62912);
}

TEST(QuillsetFileName, KindsAndNames)
{
    CloseAll();
    // The type identifiers do not simply follow the kinds: kind 5 has 100006, kind 6 jumps to
    // 100031, and kind 10 goes back to 100007. They have to be listed and cannot be computed from
    // the kind.
    const struct {
        uint8_t kind;
        const char* name;
        uint32_t typeId;
    } cases[] = {
        {0, "cfgsystem.bin", 100001},      {1, "cfghardware.bin", 100002},   {2, "cfgchannels.bin", 100003},
        {3, "cfgsensors.bin", 100004},     {4, "cfgcircuits.bin", 100005},   {5, "cfgdfr.bin", 100006},
        {6, "cfgrtu.bin", 100031},         {7, "cfgpq.bin", 100032},         {8, "cfgcomm.bin", 100033},
        {9, "cfgoperators.bin", 100034},   {10, "cfgsuborv1.bin", 100007},   {15, "cfgsuborv6.bin", 100012},
        {16, "RecConsolid1.bin", 100019},  {21, "RecConsolid6.bin", 100024}, {22, "SessionInfo.bin", 250000},
        {23, "cfgsensorcode.bin", 150001}, {24, "cfgpqcode.bin", 150002},    {25, "cfgpmu.bin", 100035},
        {26, "cfgpmucode.bin", 150004},
    };
    MarkErrorRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The longest name, "cfgsensorcode.bin", has 17 characters, so 18 bytes just hold it with
        // its terminator. The function takes no buffer size, so the caller must provide this much.
        char name[18];
        std::memset(name, 'x', sizeof name);
        uint32_t typeId = 0;
        // The returned length leaves out the terminator, in contrast to the terminal-block names,
        // where it is counted.
        EXPECT_EQ(_OrvKiteGetFileName(c.kind, name, &typeId), static_cast<int>(std::strlen(c.name)));
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(typeId, c.typeId);
        EXPECT_EQ(_OrvKiteGetFileName(c.kind, nullptr, nullptr), static_cast<int>(std::strlen(c.name)));
    }
    EXPECT_TRUE(ErrorRecordUnchanged());
    // 27 is the first number after the last kind. 128 and 255 would turn negative if the kind were
    // ever handled as a signed byte, and they must be refused as well.
    for (uint8_t kind : {27, 100, 128, 255}) {
        char name[18] = "untouched";
        uint32_t typeId = 5;
        EXPECT_EQ(_OrvKiteGetFileName(kind, name, &typeId), 0);
        // A refused kind sets the type identifier to 0 but leaves the name buffer as it was, so
        // the buffer alone does not reveal the failure.
        EXPECT_EQ(typeId, 0u);
        EXPECT_STREQ(name, "untouched");
        ExpectError({50, 62904, 1});
    }
}
