// The consolidated record file through its exports: look-ups by id, names
// from the three string tables, and the file checks.
#include <cstring>

#include "RecordsSupport.h"

using namespace kitetest;

namespace {

// Both helpers report failure through EXPECT because gtest allows ASSERT only in functions that
// return void. A test therefore runs on even when its fixture could not be written or opened.
class RecConsolidTest : public RecordTest {
protected:
    // The default name is relied on elsewhere: CallsOutOfState rebuilds the path from
    // "RecConsolid1.bin" to open the same file a second time. Change both together.
    std::string Write(const std::string& json, const std::string& name = "RecConsolid1.bin")
    {
        const std::string path = m_Dir.Path(name);
        EXPECT_TRUE(WriteFixture("consolidated", path, json));
        return path;
    }
    // Leaves the file open when it returns. A test that needs another file must close this one
    // first, since a second open is refused with cause 15.
    std::string OpenFull()
    {
        const std::string path =
            Write("{\"descriptions\": " + FullDescriptions() +
                  R"(, "subunit": {"name": "X"}, "extra_blocks": [{"id": 1700, "size": 0}]})");
        EXPECT_EQ(_OrvKiteOpenRecConsolidFile(path.c_str()), 0);
        return path;
    }
};

} // namespace

TEST_F(RecConsolidTest, LookUpsById)
{
    OpenFull();
    struct Case {
        int32_t id;
        uint8_t type;
        const char* name;
        uint16_t key, calcType, aux;
        uint8_t codeA;
    };
    // The type follows the id range, so 10000 and 10001 are both 25 while 20000, 21010 and 23000
    // give 30, 31 and 32. Code A of 10001 is 1 here; the record file test gets 2 for that id
    // because its channel list adds flags.
    const Case cases[] = {
        {10000, 25, "UL1", 4660, 0, 4660, 2}, {10001, 25, "UL2", 7, 0, 7, 1},
        {11000, 26, "DI1", 801, 0, 801, 0},   {12000, 27, "P", 85, 5, 102, 1},
        {13000, 28, "CD", 4, 3, 8, 0},        {40000, 33, "Freq", 10, 9, 11, 1},
        {20000, 30, "S1", 2, 1, 3, 0},        {21010, 31, "S2", 5, 4, 0xFFFF, 0},
        {23000, 32, "S3", 7, 6, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        OrvKiteRecordChannel_t ch;
        // The 0xEE fill makes an unwritten field visible: usNumber would read 0xEEEE instead of
        // the expected 0.
        std::memset(&ch, 0xEE, sizeof ch);
        ASSERT_EQ(_OrvKiteGetRecConsolidChannel(c.id, &ch), 98);
        // The unary plus passes a promoted copy instead of the field itself, so byte fields print
        // as numbers in a failure message.
        EXPECT_EQ(+ch.ulId, static_cast<uint32_t>(c.id));
        EXPECT_EQ(+ch.ucDeviceType, c.type);
        EXPECT_STREQ(ch.szName, c.name);
        EXPECT_EQ(+ch.usKey, c.key);
        EXPECT_EQ(+ch.usCalcType, c.calcType);
        EXPECT_EQ(+ch.usAux, c.aux);
        EXPECT_EQ(+ch.ucFlagCodeA, c.codeA);
        // A consolidated file has no channel list: those fields stay 0.
        EXPECT_EQ(+ch.usNumber, 0);
        EXPECT_EQ(+ch.ucBit, 0);
        EXPECT_EQ(+ch.ucListFlags, 0);

        char name[40];
        std::memset(name, 'x', sizeof name);
        // The result counts the terminating NUL: "Freq" gives 5, and cut to a 3-byte buffer it
        // gives 3 for "Fr" plus NUL.
        EXPECT_EQ(_OrvKiteGetRecConsolidChannelName(c.id, name, sizeof name),
                  static_cast<int>(std::strlen(c.name) + 1));
        EXPECT_STREQ(name, c.name);
    }
    OrvKiteRecordChannel_t ch;
    ASSERT_EQ(_OrvKiteGetRecConsolidChannel(10000, &ch), 98);
    EXPECT_EQ(+ch.ulValue[6], 7u);
    EXPECT_EQ(+ch.cExponent, -3);
    char name[3];
    EXPECT_EQ(_OrvKiteGetRecConsolidChannelName(40000, name, sizeof name), 3);
    EXPECT_STREQ(name, "Fr");
    MarkErrorRecord();
    // A null buffer with size 0 returns 0 and logs nothing, while CallsOutOfState shows that a
    // real buffer with size 0 is an error.
    EXPECT_EQ(_OrvKiteGetRecConsolidChannelName(40000, nullptr, 0), 0);
    EXPECT_TRUE(ErrorRecordUnchanged());
    // With a null structure the call reports success even for id 0, which is not among the ids
    // looked up above.
    EXPECT_EQ(_OrvKiteGetRecConsolidChannel(0, nullptr), 98);
}

TEST_F(RecConsolidTest, FailedLookUps)
{
    const std::string path = OpenFull();
    struct Case {
        const char* name;
        int32_t id;
        bool byName;
        int loc;
    };
    // The same id fails at a different location depending on the export: 30000 gives 62625 through
    // the structure and 62623 through the name. Log type, cause and path stay the same.
    const Case cases[] = {
        {"a circuit", 30000, false, 62625},
        {"a circuit by name", 30000, true, 62623},
        {"no id of its list", 10099, false, 62628},
        {"a sensor not listed", 21011, true, 62652},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[8];
        OrvKiteRecordChannel_t ch;
        EXPECT_EQ(c.byName ? _OrvKiteGetRecConsolidChannelName(c.id, name, sizeof name)
                           : _OrvKiteGetRecConsolidChannel(c.id, &ch),
                  0);
        ExpectLastError(34, c.loc, 502, path);
    }
    ASSERT_EQ(_OrvKiteCloseRecConsolidFile(), 0);
    // A range whose block is absent fails with that range's first code.
    const std::string small = Write(R"({"descriptions": [{"id": 10000, "name": "A"}]})", "small.bin");
    ASSERT_EQ(_OrvKiteOpenRecConsolidFile(small.c_str()), 0);
    OrvKiteRecordChannel_t ch;
    EXPECT_EQ(_OrvKiteGetRecConsolidChannel(12000, &ch), 0);
    ExpectLastError(34, 62631, 502, small);
    // A name table that is absent.
    const std::string noNames =
        Write(R"({"descriptions": [{"id": 10000, "name": "A"}], "extra_blocks": []})", "nonames.bin");
    // Cutting the last 10 bytes takes the name table away in place. The open below still succeeds,
    // so the loss shows up at the look-up, with cause 23.
    WriteBytes(noNames, ReadBytes(noNames).substr(0, ReadBytes(noNames).size() - 10));
    ASSERT_EQ(_OrvKiteCloseRecConsolidFile(), 0);
    ASSERT_EQ(_OrvKiteOpenRecConsolidFile(noNames.c_str()), 0);
    EXPECT_EQ(_OrvKiteGetRecConsolidChannel(10000, &ch), 0);
    ExpectLastError(34, 61707, 23, noNames);
}

TEST_F(RecConsolidTest, FileChecks)
{
    struct Case {
        const char* name;
        std::string json;
        int rc, logType, loc, cause;
    };
    // Counts are tested just past a limit: 385 against a maximum of 384, and 3 entries claimed for
    // a 2001 block built from one description.
    const Case cases[] = {
        {"version word 2", R"({"format_version": 2})", 1, 34, 61105, 26},
        {"type 100003 is accepted", R"({"type_id": 100003, "unit": 9})", 0, 0, 0, 0},
        {"1300 twice", R"({"descriptions": [{"id": 10000}], "duplicate": [1300]})", 1, 34, 62607, 22},
        {"1401 twice", R"({"descriptions": [{"id": 21000}], "duplicate": [1401]})", 1, 34, 62619, 22},
        {"1300 above 384", R"({"descriptions": [{"id": 10000}], "counts": {"1300": 385}})", 1, 34, 62608,
         501},
        {"2001 past its block", R"({"descriptions": [{"id": 40000}], "counts": {"2001": 3}})", 1, 34, 62616,
         501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.json, "c.bin");
        EXPECT_EQ(_OrvKiteOpenRecConsolidFile(path.c_str()), c.rc);
        if (c.rc != 0)
            ExpectLastError(c.logType, c.loc, c.cause, path);
        // A failed open leaves nothing open, so closing gives -1. After a good open, this close
        // lets the next round reuse c.bin.
        EXPECT_EQ(_OrvKiteCloseRecConsolidFile(), c.rc == 0 ? 0 : -1);
    }
}

TEST_F(RecConsolidTest, CallsOutOfState)
{
    char name[8];
    OrvKiteRecordChannel_t ch;
    EXPECT_EQ(_OrvKiteGetRecConsolidChannelName(10000, name, sizeof name), 0);
    ExpectLastError(50, 62604, 54);
    EXPECT_EQ(_OrvKiteGetRecConsolidChannel(10000, &ch), 0);
    ExpectLastError(50, 62606, 54);
    OpenFull();
    EXPECT_EQ(_OrvKiteOpenRecConsolidFile(m_Dir.Path("RecConsolid1.bin").c_str()), 1);
    ExpectLastError(50, 62600, 15);
    EXPECT_EQ(_OrvKiteGetRecConsolidChannelName(10000, name, 0), 0);
    ExpectLastError(50, 62603, 101);
    EXPECT_EQ(_OrvKiteCloseRecConsolidFile(), 0);
    // The marker shows that the second close returns -1 without logging an error.
    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteCloseRecConsolidFile(), -1);
    EXPECT_TRUE(ErrorRecordUnchanged());
}
