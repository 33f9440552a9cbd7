// PQ reader: _OrvKiteGetPqInfo and _OrvKiteConfigGetPqCalculatedQuantityInfo
// with runs of quantities and their modifier records.
#include <vector>

#include "ReadersSupport.h"

namespace readertest {
namespace {

// 40100 stands for 40100..40109 (S 2, A 0, B 1); 40104 updates the odd
// members from itself on.
const char* const kPq = R"({
  "info": {"b4": 30, "b5": 5, "b6": 6, "v12": -12, "v16": 16},
  "quantities": [
    {"id": 40050, "name": "Single", "flag": 12, "bytes3": [1, 2, 3], "values": [4, 5, 6], "w28": 28, "w30": 30,
     "channels": [10000, 10001], "floats": [0.5], "ints": [{"value": 9}], "w272": 272, "w276": 276},
    {"id": 40100, "name": "Run", "run": 10, "s": 2, "a": 0, "b": 1, "channels": [10002],
     "floats": [1.0, 2.0, 3.0]},
    {"id": 40104, "name": "Modifier", "odd": true, "floats": [5.0, 6.0, 7.0]},
    {"id": 40200, "name": "Last"}
  ]
})";

// Tests write a set with a PQ file of their choice and query it through the exports. WriteSet also
// opens the set, so a test that writes a second one calls CloseEverything first.
class QuillsetPq : public TReaderTest {
protected:
    void WriteSet(const std::string& pq = kPq)
    {
        TFixtureBatch b;
        b.Add("system", dir.Path("cfgsystem.bin"), kSystemUsingAll);
        b.Add("pq", dir.Path("cfgpq.bin"), pq);
        ASSERT_TRUE(b.Write(dir));
        OpenSet();
    }
    int Quantity(uint32_t id, std::vector<uint8_t>& buf)
    {
        // The fill shows which bytes an export wrote: a successful query must replace it, a failed
        // one must leave it in place.
        buf.assign(310, 0xAB);
        return _OrvKiteConfigGetPqCalculatedQuantityInfo(
            id, reinterpret_cast<OrvKitePqCalcQtyInfo_t*>(buf.data()));
    }
    std::string PqPath() const { return dir.Path("cfgpq.bin"); }
};

TEST_F(QuillsetPq, Information)
{
    WriteSet();
    uint8_t info[20];
    // This export returns 0 for success and 1 for failure, whereas the quantity export returns the
    // record size, or 0 on failure.
    ASSERT_EQ(_OrvKiteGetPqInfo(reinterpret_cast<OrvKitePqInfo_t*>(info)), 0);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], 0) << "a stored value of 24 or more reads as 0";
    EXPECT_EQ(info[2], 5);
    EXPECT_EQ(info[3], 6);
    EXPECT_EQ(static_cast<int32_t>(U32(info, 4)), -12);
    EXPECT_EQ(static_cast<int32_t>(U32(info, 8)), 16);
    for (int i = 12; i < 20; ++i)
        EXPECT_EQ(info[i], 0xFF);
}

TEST_F(QuillsetPq, InformationBlockMissingOrWrong)
{
    // Neither fault stops the set from opening. A missing information block and one with the wrong
    // identifier surface at the query, each with its own codes.
    WriteSet(R"({"no_info": true, "quantities": [{"id": 40000}]})");
    uint8_t info[20];
    EXPECT_EQ(_OrvKiteGetPqInfo(reinterpret_cast<OrvKitePqInfo_t*>(info)), 1);
    ExpectError({34, 62107, 23}, PqPath(), kitetest::kAnyOsError);
    CloseEverything();
    WriteSet(R"({"info": {"ident": 1004}})");
    EXPECT_EQ(_OrvKiteGetPqInfo(reinterpret_cast<OrvKitePqInfo_t*>(info)), 1);
    ExpectError({34, 62101, 502}, PqPath(), kitetest::kAnyOsError);
}

TEST_F(QuillsetPq, AQuantityAsStored)
{
    WriteSet();
    std::vector<uint8_t> q;
    ASSERT_EQ(Quantity(40050, q), 310);
    EXPECT_EQ(U32(q.data(), 0), 40050u);
    EXPECT_EQ(q[4], 33);
    EXPECT_STREQ(reinterpret_cast<char*>(q.data() + 5), "Single");
    // The stored flag 12 is 0x0C, which splits into code A = 1 and code B = 3.
    EXPECT_EQ(q[38], 1);
    EXPECT_EQ(q[39], 3);
    EXPECT_EQ(q[40], 1);
    EXPECT_EQ(q[42], 3);
    EXPECT_EQ(q[43], 0xFF);
    EXPECT_EQ(U32(q.data(), 44), 4u);
    EXPECT_EQ(U32(q.data(), 52), 6u);
    EXPECT_EQ(U16(q.data(), 56), 28);
    // The record does not follow the order of the file: w276 lands at 58, ahead of w30, which is
    // widened to 32 bits at 60, and w272 comes near the end at 304.
    EXPECT_EQ(U16(q.data(), 58), 276);
    EXPECT_EQ(U32(q.data(), 60), 30u);
    EXPECT_EQ(U16(q.data(), 64), 10000);
    EXPECT_EQ(U16(q.data(), 66), 10001);
    // Float slots start at 88 and are 22 bytes apart, integer slots start at 220 and are 14 apart.
    // That leaves room for six of each: 88 + 6 * 22 = 220 and 220 + 6 * 14 = 304.
    EXPECT_EQ(F32(q.data(), 88), 0.5f);
    EXPECT_EQ(static_cast<int32_t>(U32(q.data(), 220)), 9);
    EXPECT_EQ(U16(q.data(), 304), 272);
    for (int i = 306; i < 310; ++i)
        EXPECT_EQ(q[i], 0xFF);
}

struct RunCase {
    uint32_t id;
    // A member's distance from the first identifier of its run, stored in the integer slot that
    // the run's "s" names, here slot 2. For 40103 it is 40103 - 40100 = 3.
    int32_t offset; // IntParam[2].lValue
    float a, b;     // FloatParam[0] and [1]
    uint16_t channel0;
    const char* name;
};

TEST_F(QuillsetPq, RunMembersAndModifiers)
{
    WriteSet();
    // A member without a record is built from the run's record. The modifier replaces only the
    // floats in slots A and B, and only for odd identifiers from 40104 on; so 40105 takes 5 and 6
    // but keeps the name "Run" and the offset 5, counted from 40100 and not from 40104. Built
    // members have 0xFFFF as first channel, stored records what the file gives.
    const RunCase cases[] = {
        {40100, 0, 1.0f, 2.0f, 10002, "Run"},  // the run record as stored
        {40103, 3, 1.0f, 2.0f, 0xFFFF, "Run"}, // 40104 lies above it
        {40104, 0, 5.0f, 6.0f, 0, "Modifier"}, // a record is its own quantity
        {40105, 5, 5.0f, 6.0f, 0xFFFF, "Run"}, // odd: the modifier's values
        {40106, 6, 1.0f, 2.0f, 0xFFFF, "Run"}, // even: the run's values
        {40107, 7, 5.0f, 6.0f, 0xFFFF, "Run"}, {40109, 9, 5.0f, 6.0f, 0xFFFF, "Run"},
    };
    for (const RunCase& c : cases) {
        std::vector<uint8_t> q;
        ASSERT_EQ(Quantity(c.id, q), 310) << c.id;
        EXPECT_EQ(U32(q.data(), 0), c.id);
        EXPECT_EQ(static_cast<int32_t>(U32(q.data(), 220 + 2 * 14)), c.offset) << c.id;
        EXPECT_EQ(F32(q.data(), 88), c.a) << c.id;
        EXPECT_EQ(F32(q.data(), 88 + 22), c.b) << c.id;
        // The modifier's third float, 7, must not leak into the members: 40105 still has the run's
        // 3 here. Only 40104, read as its own record, shows 7.
        EXPECT_EQ(F32(q.data(), 88 + 44), c.id == 40104 ? 7.0f : 3.0f) << "slot 2 is not A or B";
        EXPECT_EQ(U16(q.data(), 64), c.channel0) << c.id;
        EXPECT_STREQ(reinterpret_cast<char*>(q.data() + 5), c.name);
        char name[16];
        // The length returned includes the terminator, so "Run" gives 4 and "Modifier" gives 9.
        EXPECT_EQ(_OrvKiteConfigGetChannelName(c.id, 0, name, sizeof name),
                  static_cast<int>(std::strlen(c.name)) + 1);
        EXPECT_STREQ(name, c.name);
    }
    // A run member has no sensor key of its own: no sensors.
    uint32_t ids[4];
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(40103, ids, sizeof ids), 0);
}

TEST_F(QuillsetPq, IdentifiersOutsideEveryRun)
{
    WriteSet();
    std::vector<uint8_t> q;
    // The run has ten members, 40100 to 40109, so 40110 is the first identifier past it.
    EXPECT_EQ(Quantity(40110, q), 0);
    ExpectError({50, 62114, 502}, "", kitetest::kAnyOsError);
    // This one lies below the first record, 40050, so there is no record it could belong to. The
    // error differs from the one above and names the file.
    EXPECT_EQ(Quantity(40000, q), 0);
    ExpectError({34, 62122, 502}, PqPath(), kitetest::kAnyOsError);
    EXPECT_EQ(q[0], 0xAB) << "a failed query writes nothing";
    EXPECT_EQ(Quantity(44000, q), 0);
    ExpectError({50, 62112, 502}, "", kitetest::kAnyOsError);
    EXPECT_EQ(_OrvKiteConfigGetPqCalculatedQuantityInfo(44000, nullptr), 0);
    ExpectError({50, 61246, 502});
    // With a null record only the range is checked, not whether the quantity exists: 43999 is in
    // no record of this file and still gives the size, while 44000 is out of range.
    EXPECT_EQ(_OrvKiteConfigGetPqCalculatedQuantityInfo(43999, nullptr), 310);
}

TEST_F(QuillsetPq, BadQuantityFiles)
{
    const struct {
        const char* file;
        int logType, locCode, cause;
    } cases[] = {
        {R"({"quantities": [{"id": 40000}, {"id": 40000}]})", 34, 62106, 502},
        {R"({"quantities": [{"id": 40001}, {"id": 40000}]})", 34, 62106, 502},
        {R"({"quantities": [{"id": 39999}]})", 34, 62105, 502},
        {R"({"quantities": [{"id": 40000}], "count": 2})", 34, 62104, 501},
        {R"({"quantities": [{"id": 40000}], "info_count": 2})", 34, 62100, 501},
        {R"({"quantities": [{"id": 40000, "run": 4, "s": 6}]})", 50, 62115, 507},
        {R"({"quantities": [{"id": 40000, "run": 4, "a": 7}]})", 50, 62116, 507},
        {R"({"quantities": [{"id": 40000, "run": 4, "b": 9}]})", 50, 62117, 507},
    };
    for (const auto& c : cases) {
        CloseEverything();
        WriteSet(c.file);
        std::vector<uint8_t> q;
        // 40001 has no record of its own in the files with a run of four, so it must be built as a
        // member, and that is when the slot numbers are needed.
        EXPECT_EQ(Quantity(40001, q), 0) << c.file;
        ExpectError({c.logType, c.locCode, c.cause}, c.logType == 34 ? PqPath() : std::string(),
                    kitetest::kAnyOsError);
    }
}

} // namespace
} // namespace readertest
