// The common 32-byte header of the device files, checked through the
// configuration set's system file.
#include <string>

#include <gtest/gtest.h>

#include "ApiSupport.h"
#include "KiteFixtures.h"
#include "quillset/OrvKite.h"

using namespace kitetest;

namespace {

// One row describes a file to generate and the expected outcome: kind and args go to the fixture
// writer, and callerUnit is the unit passed when the configuration is opened.
struct HeaderCase {
    const char* name;
    const char* kind;
    const char* args;
    uint16_t callerUnit;
    int locCode; // 0: the header passes
    int cause;
};

// The unit rows show how the caller's unit works: 0 accepts a file of unit 4, 3 accepts unit 3,
// and 3 refuses unit 4. A file of 31 bytes is one byte short of a header and fails just like an
// empty one.
const HeaderCase kHeaderCases[] = {
    {"format word 2", "system", R"({"header_format": 2})", 0, 61100, 24},
    {"rest length 20", "system", R"({"rest_length": 20})", 0, 61101, 27},
    {"type of the hardware file", "header", R"({"type_id": 100002})", 0, 61102, 25},
    {"unit 4 asked for 3", "system", R"({"unit": 4})", 3, 61103, 30},
    {"series 2", "system", R"({"series": 2})", 0, 61104, 31},
    {"format version 2", "system", R"({"format_version": 2})", 0, 61105, 26},
    {"format version 0", "system", R"({"format_version": 0})", 0, 61105, 26},
    {"20-byte file", "system", R"({"truncate": 20})", 0, 61605, 14},
    {"31-byte file", "system", R"({"truncate": 31})", 0, 61605, 14},
    {"empty file", "raw", R"({})", 0, 61605, 14},
    {"unit 4 asked for any", "system", R"({"unit": 4, "record": {"unit": 4}})", 0, 0, 0},
    {"unit 3 asked for 3", "system", R"({"unit": 3, "record": {"unit": 3}})", 3, 0, 0},
    {"version words of the file itself are free", "system", R"({"major": 9, "minor": 9, "word18": 7})", 0, 0,
     0},
};

} // namespace

TEST(QuillsetHeader, TableOfHeaders)
{
    CloseAll();
    TTempDir dir;
    TFixtureBatch batch;
    int n = 0;
    for (const HeaderCase& c : kHeaderCases)
        batch.Add(c.kind, dir.SubDir("c" + std::to_string(n++)) + "/cfgsystem.bin", c.args);
    ASSERT_TRUE(batch.Write(dir));
    // The counter starts again so that each row finds the folder numbered for it in the first
    // loop. Both loops must go through the table in the same order.
    n = 0;
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.Path("c" + std::to_string(n++));
        // Opening succeeds even for a bad header, since the file is not examined until the first
        // query.
        ASSERT_EQ(_OrvKiteOpenOrvConfig(folder.c_str(), c.callerUnit), 0);
        MarkErrorRecord();
        OrvKiteSystemInfo_t info;
        if (c.locCode == 0) {
            EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 0);
            EXPECT_TRUE(ErrorRecordUnchanged());
        } else {
            EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
            ExpectError({34, c.locCode, c.cause}, folder + "/cfgsystem.bin");
            // The failed load is tried again by the next call.
            MarkErrorRecord();
            // The record was marked before this second call, so the location code has to be
            // recorded afresh and not left over from the first.
            EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
            EXPECT_EQ(+LastError().LocCode, c.locCode);
        }
        // The configuration stays open after a failed load, so closing returns 0 and makes way for
        // the next row.
        EXPECT_EQ(_OrvKiteCloseOrvConfig(), 0);
    }
}

TEST(QuillsetHeader, HeaderWithoutBlocksLoads)
{
    CloseAll();
    TTempDir dir;
    ASSERT_TRUE(WriteFixture("header", dir.Path("cfgsystem.bin"), R"({"type_id": 100001})"));
    ASSERT_EQ(_OrvKiteOpenOrvConfig(dir.Root().c_str(), 0), 0);
    MarkErrorRecord();
    uint8_t status = 0;
    // A header with no blocks counts as a successful load: the status is 2, as for a missing file,
    // but the call returns 0 and records nothing.
    EXPECT_EQ(_OrvKiteGetCreateConfigStatus(&status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(ErrorRecordUnchanged());
    // The value 9 is neither answer, so the 0 must have been written by the call.
    uint8_t used = 9;
    EXPECT_EQ(_OrvKiteIsConfigFileUsed(10, &used), 0);
    EXPECT_EQ(used, 0);
    // No system block: the information is missing.
    OrvKiteSystemInfo_t info;
    EXPECT_EQ(_OrvKiteGetSystemInfo(&info), 1);
    ExpectError({34, 62408, 23}, dir.Path("cfgsystem.bin"), kAnyOsError);
    _OrvKiteCloseOrvConfig();
}

TEST(QuillsetHeader, FileNameMatchesWithoutRegardToCase)
{
    CloseAll();
    TTempDir dir;
    ASSERT_TRUE(WriteFixture("system", dir.Path("CFGSYSTEM.BIN"), R"({"record": {"name": "UPPER"}})"));
    ASSERT_EQ(_OrvKiteOpenOrvConfig(dir.Root().c_str(), 0), 0);
    OrvKiteSystemInfo_t info;
    ASSERT_EQ(_OrvKiteGetSystemInfo(&info), 0);
    // The name comes from the generated record, which shows that the upper-case file was really
    // found and read.
    EXPECT_STREQ(info.szName, "UPPER");
    _OrvKiteCloseOrvConfig();
}
