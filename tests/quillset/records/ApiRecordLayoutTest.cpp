// Triggers, circuits and the display layout of an open record through
// their exports.
#include <cstring>

#include "RecordsSupport.h"

using namespace kitetest;

namespace {

class RecordLayoutTest : public RecordTest {};

// The info text goes between braces and so takes no leading comma. The data extra follows the
// channel list and must start with one, as in ', "trigger": {...}'.
std::string WithInfo(const std::string& info, const std::string& dataExtra = "")
{
    return R"({"info": {)" + info + R"(}, "data_header": {"channels": [])" + dataExtra +
           R"(}, "config": {}})";
}

// Starts with a comma, so it has to follow another member of "config", and it closes just its own
// object. The page flags 4, 1 and 6 are chosen for the mask test, and the header bytes run from 1
// to 0x2c, which is 44.
const char kLayout[] =
    R"(, "layout": {"header": "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c",
  "pages": [{"id": 1000100, "name": "Main", "flags": 4, "w4": 44, "b11": 11, "tail": "a1a2"},
            {"id": 1000101, "name": "Aux", "flags": 1},
            {"id": 1000102, "name": "Third", "flags": 6}],
  "channels": [{"kind": "*", "id": 1001000, "w4": 4, "w8": 8, "h12": 12, "h14": 14, "d16": 16, "h20": 20,
                "d24": 24, "d28": 28, "b32": 32, "b33": 33, "h34": 34},
               {"kind": "*", "id": 1001001},
               {"kind": ",", "id": 1005000, "name": "Comma", "h18": 18, "tail": "c1c2"}]})";

// Circuit 30002 lists 10001 twice and has no name of its own: offset 1 makes it share the "Aa" of
// 30000. Offset 200 of 30005 lies outside the name table. The expected names further down depend
// on these two offsets and on the order in which the names are stored.
const char kCircuits[] = R"(, "circuits": [{"id": 30000, "name": "Aa", "members": [10000]},
                            {"id": 30001, "name": "Bb", "members": [10001]},
                            {"id": 30002, "name_offset": 1, "members": [10001, 10001]},
                            {"id": 30003, "name": "Cc", "members": []},
                            {"id": 30004, "name": "Dd", "members": [10002]},
                            {"id": 30005, "name_offset": 200, "members": [10002, 10003]}])";

// The argument decides whether the circuits are visible: with 1 they are ignored, with 2 they are
// read.
std::string CircuitRecord(int version2)
{
    return std::string(R"({"info": {}, "data_header": {"channels": []}, "config": {"word18": )") +
           std::to_string(version2) + kCircuits + "}}";
}

} // namespace

TEST_F(RecordLayoutTest, TriggerData)
{
    struct Case {
        const char* trigger;
        int channel, id;
    };
    // The trigger id comes back as a signed 16-bit value, so 51010 is returned as 51010 - 65536 =
    // -14526, while 7 stays 7. The channel ids used here are below 32768 and come back unchanged.
    const Case cases[] = {
        {R"({})", 0, 0},
        {R"({"triggered_channel": 10005, "trigger_id": 51010})", 10005, 51010 - 65536},
        {R"({"triggered_channel": 21000, "trigger_id": 7})", 21000, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        OpenRecord(WithInfo("", std::string(R"(, "trigger": )") + c.trigger));
        EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelID(), c.channel);
        EXPECT_EQ(_OrvKiteRecordGetTriggerID(), c.id);
        ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    }
    OpenRecord(WithInfo(""));
    MarkErrorRecord();
    // The empty trigger object in the first row also gives 0, so the value alone does not show
    // that the sub-block is absent. The logged error does.
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelID(), 0); // no sub-block 20001
    ExpectLastError(50, 0, 1);
}

TEST_F(RecordLayoutTest, FlagsAndWeight)
{
    struct Case {
        int flags, weight;
        int type, synchro, weightOut;
    };
    // When both bits of a pair are set, the higher one is returned: 0x0C gives 8, 0xC0 gives 128
    // and 0x30 gives 32. Bits 0x10 and 0x20 go to the synchro state and leave the type at 0. A
    // weight of -1 is returned as 0, but -2 comes back as it is.
    const Case cases[] = {{0x0C, -1, 8, 0, 0},   {0x04, 250, 4, 0, 250}, {0xC0, 3, 128, 0, 3},
                          {0x40, -2, 64, 0, -2}, {0x30, 0, 0, 32, 0},    {0x10, 1, 0, 16, 1},
                          {0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        OpenRecord(
            WithInfo("\"flags\": " + std::to_string(c.flags) + ", \"weight\": " + std::to_string(c.weight)));
        EXPECT_EQ(_OrvKiteRecordGetTriggerType(), c.type);
        EXPECT_EQ(_OrvKiteRecordGetSynchroState(), c.synchro);
        EXPECT_EQ(_OrvKiteRecordGetTriggerWeight(), c.weightOut);
        ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    }
}

TEST_F(RecordLayoutTest, TriggeredChannelName)
{
    OpenRecord(WithInfo(R"("triggered_name": "0123456789")"));
    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    // The result leaves out the NUL: size 4 gives "012" and 3. The byte after the buffer's stated
    // size must keep its 'x'.
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelName(buf, 4), 3);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelName(buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelName(nullptr, 4), 0);
    ExpectLastError(50, 0, 1);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    // A name that fills its 32-character field has no NUL: it ends there.
    OpenRecord(WithInfo(R"("triggered_name": "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")"), "full.dat");
    // With this fill, a terminator left out would show up as extra 'x' characters after the 32nd.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelName(buf, sizeof buf), 32);
    EXPECT_EQ(std::string(buf), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
}

TEST_F(RecordLayoutTest, TriggerNames)
{
    OpenRecord(FullRecordJson(
        R"(, "triggers": [{"id": 51010, "name": "Overcurrent"}, {"id": 51011, "name_offset": 900}])"));
    struct Case {
        uint16_t id;
        int size;
        int result;
        const char* name;
    };
    // Names are found for sensors (20000, 21010) and triggers (51010). 40000 has a description in
    // this record but is neither, so it gives an empty string and 0. The same holds for ids that
    // do not exist, and none of these rows may log an error.
    const Case cases[] = {
        {21010, 16, 2, "S2"},  {20000, 16, 2, "S1"}, {51010, 16, 11, "Overcurrent"},
        {51010, 5, 4, "Over"}, {40000, 16, 0, ""},   {51020, 16, 0, ""},
        {22000, 16, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Marked again for each row, so the check at the end of the row covers that row's call
        // alone.
        MarkErrorRecord();
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(_OrvKiteRecordGetTriggerName(c.id, buf, c.size), c.result);
        EXPECT_STREQ(buf, c.name);
        EXPECT_TRUE(ErrorRecordUnchanged());
    }
    // A name offset outside the name table is refused.
    char buf[16];
    // Unlike an unknown id, trigger 51011 exists but its offset 900 points outside the table, and
    // this does log an error.
    EXPECT_EQ(_OrvKiteRecordGetTriggerName(51011, buf, sizeof buf), 0);
    ExpectLastError(50, 0, 1);
}

TEST_F(RecordLayoutTest, CircuitIdsAndNames)
{
    // Version words 1 and 1: no circuit support although 1501 and 1502 are there.
    OpenRecord(CircuitRecord(1));
    // Zeros show where the copy stops: after a limit of 2, ids[2] must still be 0.
    int16_t ids[8] = {};
    char buf[32];
    EXPECT_EQ(_OrvKiteRecordGetCircuitIDs(ids, 0), 0);
    EXPECT_EQ(_OrvKiteRecordGetCircuitNamesForChannel(10001, buf, sizeof buf), 0);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    OpenRecord(CircuitRecord(2), "circuits.dat");
    EXPECT_EQ(_OrvKiteRecordGetCircuitIDs(ids, 2), 2);
    EXPECT_EQ(ids[0], 30000);
    EXPECT_EQ(ids[1], 30001);
    EXPECT_EQ(ids[2], 0);
    // A size of 0 means no limit, not an empty array: all six ids are written, so the caller must
    // provide room for them.
    EXPECT_EQ(_OrvKiteRecordGetCircuitIDs(ids, 0), 6);
    EXPECT_EQ(ids[4], 30004);
    EXPECT_EQ(ids[5], 30005);

    struct Case {
        uint16_t channel;
        int size;
        int result;
        std::string names;
    };
    // A name goes in whole or not at all. "Aa" and "Bb" with their NULs need 6 bytes, so size 5
    // keeps "Aa" and zeroes the rest. For 10002, circuit 30004 gives "Dd" and 30005 is skipped for
    // its bad offset. The lengths are explicit because the expected strings contain NULs.
    const Case cases[] = {
        {10001, 32, 2, std::string("Aa\0Bb\0", 6)}, // sorted by name offset, repeats dropped
        {10001, 3, 1, std::string("Aa\0", 3)},
        {10001, 5, 1, std::string("Aa\0\0\0", 5)},
        {10000, 32, 1, std::string("Aa\0", 3)},
        {10002, 32, 1, std::string("Dd\0", 3)},
        {10009, 32, 0, std::string()},
        {10003, 32, 0, std::string()}, // its only circuit names an offset outside the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(_OrvKiteRecordGetCircuitNamesForChannel(c.channel, buf, c.size), c.result);
        EXPECT_EQ(std::string(buf, c.names.size()), c.names);
    }
    // A null array is an error even with size 0, although 0 is a valid size with a real array.
    EXPECT_EQ(_OrvKiteRecordGetCircuitIDs(nullptr, 0), 0);
    ExpectLastError(50, 0, 1);
    EXPECT_EQ(_OrvKiteRecordGetCircuitNamesForChannel(10001, buf, 0), 0);
    ExpectLastError(50, 0, 1);
}

TEST_F(RecordLayoutTest, LayoutHeaderAndPages)
{
    // The word18 member gives the leading comma of kLayout something to follow. Its value 0 would
    // hide circuits, but the layout is read all the same.
    OpenRecord(std::string(R"({"info": {}, "data_header": {"channels": []}, "config": {"word18": 0)") +
               kLayout + "}}");
    OrvKiteRecordLayout_t header;
    ASSERT_EQ(_OrvKiteRecordGetLayout(&header), 0);
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ(+header.aucData[i], i + 1);

    uint32_t cursor = 0;
    OrvKiteLayoutPage_t page;
    std::memset(&page, 0xEE, sizeof page);
    // The cursor holds the id of the page just returned, and the next call continues after it.
    // Starting at 0 gives the first page.
    ASSERT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, &page), 282);
    EXPECT_EQ(cursor, 1000100u);
    EXPECT_EQ(+page.ulId, 1000100u);
    EXPECT_EQ(+page.ulWord4, 44u);
    EXPECT_EQ(+page.ucFlags, 4);
    EXPECT_EQ(+page.ucByte11, 11);
    EXPECT_EQ(+page.aucBytes12[0], 0xA1);
    EXPECT_EQ(+page.aucBytes12[1], 0xA2);
    EXPECT_STREQ(page.szName, "Main");
    ASSERT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, &page), 282);
    EXPECT_STREQ(page.szName, "Aux");
    // A null page still moves the cursor on, so a caller can step through the ids without copying
    // the data.
    ASSERT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, nullptr), 282);
    EXPECT_EQ(cursor, 1000102u);
    // The end returns 0 and resets the cursor to 0. The masked loop below relies on this to start
    // from the first page again.
    EXPECT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, &page), 0);
    EXPECT_EQ(cursor, 0u);

    // Mask 0x04: the pages whose flags have bit 2.
    std::vector<uint32_t> seen;
    while (_OrvKiteRecordEnumLayoutPage(&cursor, 0x04, &page) == 282)
        seen.push_back(page.ulId);
    // With flags 4, 1 and 6, mask 4 keeps the first and third: 4 & 4 and 6 & 4 are 4, and 1 & 4 is
    // 0.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1000100, 1000102}));
    EXPECT_EQ(cursor, 0u);

    struct Bad {
        uint32_t cursor;
        int loc;
    };
    // 1000103 is one past the last page and has its own location, 62825. 1001000 is a layout
    // channel's id and 1000099 lies just below the first page; both fail at 62824.
    for (const Bad& b : {Bad{1001000, 62824}, Bad{1000099, 62824}, Bad{1000103, 62825}}) {
        SCOPED_TRACE(b.cursor);
        cursor = b.cursor;
        EXPECT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, &page), -1);
        ExpectLastError(50, b.loc, 502);
    }
    EXPECT_EQ(_OrvKiteRecordEnumLayoutPage(nullptr, 0, &page), -1);
    ExpectLastError(50, 62823, 101);
    // A null argument gives 1 here but -1 from the enumerating calls, so callers cannot share one
    // failure test.
    EXPECT_EQ(_OrvKiteRecordGetLayout(nullptr), 1);
    ExpectLastError(50, 62725, 101);
}

TEST_F(RecordLayoutTest, LayoutChannels)
{
    OpenRecord(std::string(R"({"info": {}, "data_header": {"channels": []}, "config": {"word18": 0)") +
               kLayout + "}}");
    uint32_t cursor = 0;
    OrvKiteLayoutChannel_t ch;
    // The fill separates fields the call sets, fillers included, from those it leaves alone. Both
    // sorts are checked below.
    std::memset(&ch, 0xEE, sizeof ch);
    // Kind 0 accepts all kinds, so the walk goes from the two '*' channels on to the ',' channel
    // with one cursor.
    ASSERT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, 0, &ch), 88);
    EXPECT_EQ(+ch.cKind, '*');
    EXPECT_EQ(+ch.ucFiller1, 0xFF);
    EXPECT_EQ(+ch.usFiller2, 0xFFFF);
    EXPECT_EQ(+ch.ulId, 1001000u);
    EXPECT_EQ(+ch.ulWord4, 4u);
    EXPECT_EQ(+ch.ulWord8, 8u);
    EXPECT_EQ(+ch.usWord12, 12);
    EXPECT_EQ(+ch.usWord14, 14);
    EXPECT_EQ(+ch.u.Star.ulWord16, 16u);
    EXPECT_EQ(+ch.u.Star.usWord20, 20);
    EXPECT_EQ(+ch.u.Star.usUnused, 0xEEEE); // not written
    EXPECT_EQ(+ch.u.Star.ulWord24, 24u);
    EXPECT_EQ(+ch.u.Star.ulWord28, 28u);
    EXPECT_EQ(+ch.u.Star.ucByte32, 32);
    EXPECT_EQ(+ch.u.Star.ucByte33, 33);
    EXPECT_EQ(+ch.u.Star.usWord34, 34);
    EXPECT_EQ(+ch.u.aucRaw[20], 0xEE); // beyond the '*' part: kept
    ASSERT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, 0, &ch), 88);
    EXPECT_EQ(+ch.ulId, 1001001u);
    ASSERT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, 0, &ch), 88);
    EXPECT_EQ(+ch.cKind, ',');
    EXPECT_EQ(+ch.ulId, 1005000u);
    EXPECT_STREQ(ch.u.Comma.szName, "Comma");
    EXPECT_EQ(+ch.u.Comma.ucFiller53, 0xFF);
    EXPECT_EQ(+ch.u.Comma.usWord18, 18);
    EXPECT_EQ(+ch.u.Comma.aucBytes20[0], 0xC1);
    EXPECT_EQ(+ch.u.Comma.aucBytes20[1], 0xC2);
    EXPECT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, 0, &ch), 0);
    EXPECT_EQ(cursor, 0u);

    // Kind '+' has no channels; a '*' cursor with kind '+' ends without error.
    EXPECT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, '+', &ch), 0);
    cursor = 1001000;
    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, '+', &ch), 0);
    EXPECT_TRUE(ErrorRecordUnchanged());

    struct Bad {
        uint32_t cursor;
        uint8_t kind;
        int loc, cause;
    };
    // Three different failures: a kind that is not known, a '*' cursor with no such channel, and a
    // ',' cursor with no such channel. The last two have separate locations because the cursor is
    // searched for in the list of its kind.
    const Bad bad[] = {{0, 'x', 62827, 101}, {1001005, '*', 62830, 502}, {1005009, ',', 62836, 502}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.cursor);
        cursor = b.cursor;
        EXPECT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, b.kind, &ch), -1);
        ExpectLastError(50, b.loc, b.cause);
    }
    EXPECT_EQ(_OrvKiteRecordEnumLayoutChannel(nullptr, 0, &ch), -1);
    ExpectLastError(50, 62826, 101);
}

TEST_F(RecordLayoutTest, NoLayoutAndLayoutChecks)
{
    std::string path = OpenRecord(WithInfo(""));
    OrvKiteRecordLayout_t header;
    // -1 means the record has no layout, which is distinct from 1 for a failure.
    EXPECT_EQ(_OrvKiteRecordGetLayout(&header), -1);
    // 5 is no page id, yet the call returns 0 and clears the cursor: with no layout there is
    // nothing to check it against.
    uint32_t cursor = 5;
    EXPECT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, nullptr), 0);
    EXPECT_EQ(cursor, 0u);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    path =
        OpenRecord(R"({"info": {}, "config": {"layout": {"header": "00", "header_count": 2}}})", "two.dat");
    // The image is parsed by this call, not at the open, so a layout header count of 2 is found
    // here. The same holds for the page count of 101 below.
    EXPECT_EQ(_OrvKiteRecordGetLayout(&header), 1);
    ExpectLastError(34, 62763, 501, path);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    path = OpenRecord(
        R"({"info": {}, "config": {"layout": {"pages": [{"id": 1000100}]}, "counts": {"1702": 101}}})",
        "many.dat");
    EXPECT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, nullptr), -1);
    ExpectLastError(34, 62765, 501, path);
}

TEST_F(RecordLayoutTest, CallsWithoutARecord)
{
    char buf[8];
    int16_t ids[2];
    // These five return a plain value, and 0 is also a valid result, so the error record is what
    // tells a failed call apart.
    int (*const valueCalls[])() = {_OrvKiteRecordGetTriggeredChannelID, _OrvKiteRecordGetTriggerID,
                                   _OrvKiteRecordGetTriggerType, _OrvKiteRecordGetSynchroState,
                                   _OrvKiteRecordGetTriggerWeight};
    for (auto call : valueCalls) {
        // All five log the same error, so without a new mark a call that logged nothing would pass
        // on the entry of the one before.
        MarkErrorRecord();
        EXPECT_EQ(call(), 0);
        ExpectLastError(50, 0, 54);
    }
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelName(buf, sizeof buf), 0);
    ExpectLastError(50, 0, 54);
    EXPECT_EQ(_OrvKiteRecordGetTriggerName(51010, buf, sizeof buf), 0);
    ExpectLastError(50, 0, 54);
    EXPECT_EQ(_OrvKiteRecordGetCircuitIDs(ids, 2), 0);
    ExpectLastError(50, 0, 54);
    EXPECT_EQ(_OrvKiteRecordGetCircuitNamesForChannel(1, buf, sizeof buf), 0);
    ExpectLastError(50, 0, 54);
    OrvKiteRecordLayout_t header;
    EXPECT_EQ(_OrvKiteRecordGetLayout(&header), 1);
    ExpectLastError(50, 62724, 54);
    uint32_t cursor = 0;
    // The check for an open record comes first even with a null page, whereas
    // _OrvKiteGetRecordChannel accepts a null structure while closed.
    EXPECT_EQ(_OrvKiteRecordEnumLayoutPage(&cursor, 0, nullptr), -1);
    ExpectLastError(50, 62727, 54);
    EXPECT_EQ(_OrvKiteRecordEnumLayoutChannel(&cursor, 0, nullptr), -1);
    ExpectLastError(50, 62729, 54);
}
