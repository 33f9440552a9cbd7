// The record file reader through its exports: header and outer blocks,
// the channel descriptions of every kind, the sub-unit name and the lazy
// parsing of the configuration image.
#include <cstring>

#include "RecordsSupport.h"

using namespace kitetest;

namespace {

class RecordFileTest : public RecordTest {};

// Writes a record and tries to open it: 0 or 1.
int TryOpen(const TTempDir& dir, const std::string& json, std::string* path)
{
    *path = dir.Path("try.dat");
    // The path goes back to the caller even when the open fails, because the error record is then
    // checked against it.
    EXPECT_TRUE(WriteFixture("record", *path, json));
    return _OrvKiteOpenRecordFile(path->c_str());
}

// The inside of a JSON object without its braces, so that a test can put a header before it or
// append blocks and calculated channels after it. It has an empty channel list and an empty
// configuration.
const char kMinimal[] = R"("info": {}, "data_header": {"channels": []}, "config": {})";

} // namespace

TEST_F(RecordFileTest, HeaderAndOuterBlocks)
{
    struct Case {
        const char* name;
        std::string json;
        int logType, loc, cause; // logType 0: opens
    };
    const std::string m = kMinimal;
    // The marker decides which versions pass: "+" opens by itself but fails together with version
    // 2. Blocks may come in another order and 2000 may be absent. A tag that carries a length can
    // be stepped over, as 500 is; 3000 and 115 have none, so the walk cannot find the next block
    // and stops with 62734.
    const Case cases[] = {
        {"format word 2", "{\"header\": {\"format_word\": 2}, " + m + "}", 34, 62730, 24},
        {"second word 5", "{\"header\": {\"word2\": 5}, " + m + "}", 34, 62731, 27},
        {"marker 0x2C", "{\"header\": {\"marker\": 44}, " + m + "}", 34, 62732, 25},
        {"marker + with version 2", "{\"header\": {\"marker\": \"+\", \"version\": 2}, " + m + "}", 34, 62733,
         26},
        {"version 4", "{\"header\": {\"version\": 4}, " + m + "}", 34, 62733, 26},
        {"block 110 of 200 bytes", "{\"info\": {\"length\": 200}}", 34, 62735, 27},
        {"oversized block 110", "{\"info\": {\"length\": 204}}", 34, 62735, 27},
        {"tag 3000 without a length", "{" + m + R"(, "blocks": [110, {"tag": 3000, "hex": "00"}, 2000]})", 34,
         62734, 24},
        {"tag 500 with a length is skipped",
         "{" + m + R"(, "blocks": [{"tag": 500, "hex": "0102"}, 110, 1000, 1001, 2000]})", 0, 0, 0},
        {"blocks in another order", "{" + m + R"(, "blocks": [1000, 110, 2000, 1001]})", 0, 0, 0},
        {"last block 1001, no samples", "{" + m + R"(, "blocks": [110, 1000, 1001]})", 0, 0, 0},
        {"marker +", "{\"header\": {\"marker\": \"+\"}, " + m + "}", 0, 0, 0},
        {"tag 115 has no length field", "{" + m + R"(, "blocks": [110, 1000, {"tag": 115, "hex": "0000"}]})",
         34, 62734, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        const int rc = TryOpen(m_Dir, c.json, &path);
        if (c.logType == 0) {
            EXPECT_EQ(rc, 0);
            // Starting at -1 shows that the call stores the 0 itself.
            int32_t n = -1;
            EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 0);
            EXPECT_EQ(n, 0);
            // The open record must be closed here, or the next round's open would be refused as a
            // second one.
            EXPECT_EQ(_OrvKiteCloseRecordFile(), 0);
        } else {
            EXPECT_EQ(rc, 1);
            ExpectLastError(c.logType, c.loc, c.cause, path);
            EXPECT_EQ(_OrvKiteCloseRecordFile(), -1);
        }
    }
}

TEST_F(RecordFileTest, ShortFilesAndMissingBlocks)
{
    std::string path = m_Dir.Path("short.dat");
    // The explicit length keeps the embedded zero byte. Built from the literal alone, the string
    // would end after its first byte and the file would hold 1 byte instead of 3.
    WriteBytes(path, std::string("\x01\x00\x04", 3));
    EXPECT_EQ(_OrvKiteOpenRecordFile(path.c_str()), 1);
    ExpectLastError(34, 61605, 14, path);
    EXPECT_EQ(_OrvKiteOpenRecordFile(m_Dir.Path("none.dat").c_str()), 1);
    ExpectLastError(34, 61603, 15, m_Dir.Path("none.dat"));

    // Header and block 110 only: opens; the channel count needs block 1000.
    path = OpenRecord(R"({"info": {}, "samples": null})");
    // The 5 makes the later check meaningful: a failed count must reset the output to 0, not leave
    // the old value.
    int32_t n = 5;
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 1);
    ExpectLastError(34, 62736, 22, path);
    EXPECT_EQ(n, 0);
    char name[8];
    // The sub-unit name comes from the configuration image. The file opens without that block, and
    // its absence is reported by the first call that needs it.
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, sizeof name), 1);
    ExpectLastError(34, 62739, 22, path);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    // Block 1000 without a channel list.
    path = OpenRecord(R"({"info": {}, "data_header": {"trigger": {}}})", "nolist.dat");
    // Block 1000 is present this time, so the location moves on from 62736 to 62737: the block was
    // found, but not the list inside it.
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 1);
    ExpectLastError(34, 62737, 22, path);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    // A channel list whose count passes the end of its sub-block.
    path = OpenRecord(R"({"info": {}, "data_header": {"channels": [[10000,0,0,255]], "count": 3}})",
                      "count.dat");
    // One entry is stored and three are claimed, so the count fails with 501. The location is the
    // same as for an absent list, and the cause tells the two apart.
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 1);
    ExpectLastError(34, 62737, 501, path);
}

TEST_F(RecordFileTest, ARecordWithNoChannels)
{
    OpenRecord(std::string("{") + kMinimal + "}");
    int32_t n = -1;
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 0);
    EXPECT_EQ(n, 0);
    OrvKiteRecordChannel_t ch;
    // With no channels at all, index 0 fails at 62808 with cause 1. In a record that has channels,
    // an index out of range gives 62807 with cause 101 instead.
    EXPECT_EQ(_OrvKiteGetRecordChannel(0, &ch), 0);
    ExpectLastError(50, 62808, 1);
}

TEST_F(RecordFileTest, EveryFieldOfEveryKind)
{
    OpenRecord(FullRecordJson());
    int32_t n = 0;
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 0);
    ASSERT_EQ(n, 9);

    // One row holds the whole expected structure. Values left out of a row's braces are zero by
    // aggregate initialisation, so {11, 12, 13} also expects zeros in the last four.
    struct Expected {
        uint32_t id;
        uint16_t number;
        uint8_t bit, type;
        const char* name;
        uint8_t listFlags;
        uint16_t key;
        uint8_t codeA, codeB, attr1, attr2;
        int8_t exponent;
        uint32_t values[7];
        uint16_t calcType, aux;
    };
    // Rows follow the record's channel list, not the id order: 40000 stands at index 5, before
    // 20000. The channel index, not the id, selects the row, so a change to the list in the shared
    // fixture must be repeated here.
    const Expected table[] = {
        {10000, 0, 0, 25, "UL1", 255, 4660, 2, 2, 1, 2, -3, {1, 2, 3, 4, 5, 6, 7}, 0, 4660},
        // list flags 0x01 turn code A 1 into 2
        {10001, 1, 0, 25, "UL2", 1, 7, 2, 1, 0, 0, 0, {0}, 0, 7},
        {11000, 2, 3, 26, "DI1", 255, 801, 0, 0, 9, 0, 0, {0}, 0, 801},
        {12000, 3, 0, 27, "P", 255, 85, 1, 3, 3, 4, 5, {11, 12, 13}, 5, 102},
        {13000, 4, 5, 28, "CD", 255, 4, 0, 0, 0, 0, 0, {0}, 3, 8},
        {40000, 5, 0, 33, "Freq", 255, 10, 1, 0, 6, 7, 8, {21, 22, 23}, 9, 11},
        {20000, 6, 0, 30, "S1", 255, 2, 0, 0, 0, 0, 0, {0}, 1, 3},
        {21010, 7, 0, 31, "S2", 255, 5, 0, 0, 0, 0, 0, {0}, 4, 0xFFFF},
        {23000, 8, 0, 32, "S3", 255, 7, 0, 0, 0, 0, 0, {0}, 6, 8},
    };
    for (int i = 0; i < 9; ++i) {
        const Expected& x = table[i];
        SCOPED_TRACE(x.id);
        OrvKiteRecordChannel_t ch;
        // Fields expected to be 0 would read as 0xEE bytes if the call skipped them, so the zero
        // checks below also prove that they are written.
        std::memset(&ch, 0xEE, sizeof ch);
        ASSERT_EQ(_OrvKiteGetRecordChannel(i, &ch), 98);
        EXPECT_EQ(+ch.ulId, x.id);
        EXPECT_EQ(+ch.usNumber, x.number);
        EXPECT_EQ(+ch.ucBit, x.bit);
        EXPECT_EQ(+ch.ucDeviceType, x.type);
        EXPECT_STREQ(ch.szName, x.name);
        EXPECT_EQ(+ch.ucListFlags, x.listFlags);
        EXPECT_EQ(+ch.usKey, x.key);
        EXPECT_EQ(+ch.ucFlagCodeA, x.codeA);
        EXPECT_EQ(+ch.ucFlagCodeB, x.codeB);
        EXPECT_EQ(+ch.ucAttr1, x.attr1);
        EXPECT_EQ(+ch.ucAttr2, x.attr2);
        EXPECT_EQ(+ch.cExponent, x.exponent);
        // The mark, values 7 and 8, the text and the calculation byte are filled for calculated
        // channels, as the next test shows. For the listed channels here they must be 0.
        EXPECT_EQ(+ch.ucCalcMark, 0);
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(+ch.ulValue[v], x.values[v]) << "value " << v;
        EXPECT_EQ(+ch.ulValue[7], 0u);
        EXPECT_EQ(+ch.ulValue[8], 0u);
        EXPECT_EQ(+ch.szText[0], 0);
        EXPECT_EQ(+ch.ucCalcByte, 0);
        EXPECT_EQ(+ch.usCalcType, x.calcType);
        EXPECT_EQ(+ch.usAux, x.aux);
    }
}

TEST_F(RecordFileTest, CalculatedChannelsOfTheRecord)
{
    // Dropping the last character removes the closing brace, so that "calc" can be added as one
    // more member; the raw string supplies a new brace. This needs FullRecordJson to end exactly
    // with '}'.
    OpenRecord(
        FullRecordJson().substr(0, FullRecordJson().size() - 1) +
        R"(, "calc": [{"number": 9, "bit": 1, "name": "Sum", "flag": 14, "attr": 4, "values": [1, 2, 3, 4],
                  "text": "kW", "last": 7}, {"number": 10, "mark": 11, "name": "X"}]})");
    int32_t n = 0;
    // The second argument chooses what is counted: 0 gives the 9 listed channels, 1 adds the two
    // calculated records for 11.
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 0);
    EXPECT_EQ(n, 9);
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 0);
    EXPECT_EQ(n, 11);
    OrvKiteRecordChannel_t ch;
    // Calculated channels are indexed straight after the listed ones. The list uses 0 to 8, so the
    // first calculated record is 9.
    ASSERT_EQ(_OrvKiteGetRecordChannel(9, &ch), 98);
    EXPECT_EQ(+ch.ulId, 0u);
    EXPECT_EQ(+ch.usNumber, 9);
    EXPECT_EQ(+ch.ucBit, 1);
    EXPECT_EQ(+ch.ucDeviceType, 29);
    EXPECT_STREQ(ch.szName, "Sum");
    // The flag 14 is 2 + 3 * 4, which matches code A in the low two bits and code B in the next
    // two.
    EXPECT_EQ(+ch.ucFlagCodeA, 2);
    EXPECT_EQ(+ch.ucFlagCodeB, 3);
    EXPECT_EQ(+ch.ucAttr1, 4);
    EXPECT_EQ(+ch.ucCalcMark, 0xFF);
    // The four source values are split: the first two go to ulValue[0] and [1], the last two to
    // [7] and [8], and [2] stays 0.
    EXPECT_EQ(+ch.ulValue[0], 1u);
    EXPECT_EQ(+ch.ulValue[1], 2u);
    EXPECT_EQ(+ch.ulValue[2], 0u);
    EXPECT_EQ(+ch.ulValue[7], 3u);
    EXPECT_EQ(+ch.ulValue[8], 4u);
    EXPECT_STREQ(ch.szText, "kW");
    EXPECT_EQ(+ch.ucCalcByte, 7);
    // A record whose mark is not 10 is no calculated channel of the record.
    ASSERT_EQ(_OrvKiteGetRecordChannel(10, &ch), 98);
    // The record with mark 11 still takes an index and is counted in the 11, but its device type
    // is 0 instead of 29. Its name is returned as usual.
    EXPECT_EQ(+ch.ucDeviceType, 0);
    EXPECT_STREQ(ch.szName, "X");
    // Past the last channel, and before the first: errors, not empty successes.
    for (int index : {11, 12, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(_OrvKiteGetRecordChannel(index, &ch), 0);
        ExpectLastError(50, 62807, 101);
    }
}

TEST_F(RecordFileTest, CalculatedCountPastItsBlock)
{
    const std::string path =
        OpenRecord(std::string("{") + kMinimal + R"(, "calc": [{"name": "A"}], "calc_count": 2})");
    int32_t n = 0;
    // A count with 0 does not look at the calculated block, so the bad count there does no harm
    // until the call with 1.
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 0);
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 1);
    ExpectLastError(34, 62738, 501, path);
}

TEST_F(RecordFileTest, DescriptionLookups)
{
    struct Case {
        const char* name;
        std::string channels;
        int logType, loc, cause;
    };
    // The configuration below describes just 10000 and 22001. So 10050 finds its list but no
    // entry, 12001 finds no list, and 22000 differs by one from a sensor that exists. 30000
    // belongs to no channel range and is logged as type 50 instead of 34.
    const Case cases[] = {
        {"id in no list", "[[10050,0,0,255]]", 34, 62774, 502},
        {"list absent", "[[12001,0,0,255]]", 34, 62777, 502},
        {"id of no range", "[[30000,0,0,255]]", 50, 62772, 1},
        {"sensor absent", "[[22000,0,0,255]]", 34, 62798, 502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = OpenRecord(R"({"info": {}, "data_header": {"channels": )" + c.channels +
                                            R"(}, "config": {"descriptions": [{"id": 10000, "name": "A"},
                                             {"id": 22001, "name": "B"}]}})");
        OrvKiteRecordChannel_t ch;
        EXPECT_EQ(_OrvKiteGetRecordChannel(0, &ch), 0);
        // Errors of log type 34 are expected to name the file, those of type 50 are not.
        ExpectLastError(c.logType, c.loc, c.cause, c.logType == 34 ? path : "");
        ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    }
}

TEST_F(RecordFileTest, NamesAreCutAt32Characters)
{
    OpenRecord(R"({"info": {}, "data_header": {"channels": [[10000,0,0,255]]},
                   "config": {"descriptions": [{"id": 10000, "name": "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}]}})");
    OrvKiteRecordChannel_t ch;
    ASSERT_EQ(_OrvKiteGetRecordChannel(0, &ch), 98);
    // The source has 36 characters: 26 letters and ten digits. The cut at 32 keeps the letters and
    // six digits, and the NUL must follow in szName for this comparison to end there.
    EXPECT_STREQ(ch.szName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
}

TEST_F(RecordFileTest, SubUnitName)
{
    OpenRecord(FullRecordJson());
    char name[40];
    std::memset(name, 'x', sizeof name);
    // Size 5 leaves room for four characters and the NUL, so "Feeder A" becomes "Feed". A cut name
    // is still a success. Success is 0 here, not a length as in the other name exports.
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, 5), 0);
    EXPECT_STREQ(name, "Feed");
    EXPECT_EQ(name[5], 'x');
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, sizeof name), 0);
    EXPECT_STREQ(name, "Feeder A");
    MarkErrorRecord();
    std::memset(name, 'x', sizeof name);
    // Arguments are refused before the buffer is touched, so the 'x' must survive.
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, 0), 1);
    ExpectLastError(50, 62710, 101);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(nullptr, 4), 1);
    ExpectLastError(50, 62710, 101);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);

    OpenRecord(std::string("{") + kMinimal + "}", "nosub.dat");
    // The image is valid but has no sub-unit, which is logged as type 33. Unlike with a refused
    // argument, the buffer is set to an empty string here: name[0] was still 'x' from the fill
    // above.
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, sizeof name), 1);
    ExpectLastError(33, 62810, 22);
    EXPECT_EQ(name[0], 0);
}

TEST_F(RecordFileTest, OpenTwiceAndCallsWhenClosed)
{
    OpenRecord(FullRecordJson());
    // A second open fails whatever the path, and must not disturb the record that is already open.
    EXPECT_EQ(_OrvKiteOpenRecordFile(m_Dir.Path("rec.dat").c_str()), 1);
    ExpectLastError(50, 62700, 15);
    int32_t n = 0;
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 0); // the first stays usable
    EXPECT_EQ(n, 9);
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(nullptr, 0), 1);
    ExpectLastError(50, 62705, 101);
    EXPECT_EQ(_OrvKiteCloseRecordFile(), 0);
    // Marking first shows that closing with nothing open returns -1 without logging anything.
    MarkErrorRecord();
    EXPECT_EQ(_OrvKiteCloseRecordFile(), -1);
    EXPECT_TRUE(ErrorRecordUnchanged());

    OrvKiteRecordChannel_t ch;
    // A null structure gives 98 even with no record open, so this result says nothing about the
    // state. The next call passes a structure and gets cause 54.
    EXPECT_EQ(_OrvKiteGetRecordChannel(0, nullptr), 98);
    EXPECT_EQ(_OrvKiteGetRecordChannel(0, &ch), 0);
    ExpectLastError(50, 62707, 54);
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 1);
    ExpectLastError(50, 62704, 54);
    char name[4];
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, 4), 1);
    ExpectLastError(50, 62709, 54);
}

TEST_F(RecordFileTest, AFailedImageWalkIsRepeatedFromTheStart)
{
    // The walk reads list 1300, then fails on the sub-unit record's kind.
    const std::string path = OpenRecord(R"({"info": {}, "data_header": {"channels": [[10000,0,0,255]]},
        "config": {"descriptions": [{"id": 10000, "name": "A"}], "subunit": {"suborv_type": 9}}})");
    OrvKiteRecordChannel_t ch;
    // The second attempt must report the same error. If list 1300 were kept from the first walk,
    // the repeat would meet it again and could fail as a duplicate at 62747 instead of 62746.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(_OrvKiteGetRecordChannel(0, &ch), 0);
        ExpectLastError(34, 62746, 22, path);
    }
}

TEST_F(RecordFileTest, ImageChecks)
{
    struct Case {
        const char* name;
        const char* config;
        int loc, cause;
    };
    // These records open, since the image is parsed on first use. The limits are passed by one
    // step where possible: 385 for list 1300, and a count of 2 for list 1403 and for the sub-unit
    // record, each built from one entry.
    const Case cases[] = {
        {"1300 twice", R"("descriptions": [{"id": 10000}], "duplicate": [1300])", 62747, 22},
        {"2001 twice", R"("descriptions": [{"id": 40000}], "duplicate": [2001])", 62755, 22},
        {"1300 above its maximum", R"("descriptions": [{"id": 10000}], "counts": {"1300": 385})", 62748, 501},
        {"1403 count past its sub-block", R"("descriptions": [{"id": 23000}], "counts": {"1403": 2})", 62762,
         501},
        {"two sub-unit records", R"("subunit": {"count": 2})", 62745, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = OpenRecord(
            std::string(R"({"info": {}, "data_header": {"channels": []}, "config": {)") + c.config + "}}");
        char name[8];
        // Asking for the sub-unit name makes the reader walk the whole image, so a fault in an
        // unrelated list such as 2001 is reported here as well.
        EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, sizeof name), 1);
        ExpectLastError(34, c.loc, c.cause, path);
        ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    }
}

TEST_F(RecordFileTest, TriggerQueriesBetweenDescriptions)
{
    // The three arguments add members to the configuration, the info block and the data header, in
    // that order. Each begins with a comma because it follows existing members.
    OpenRecord(FullRecordJson(R"(, "triggers": [{"id": 51010, "name": "T"}])", R"(, "flags": 12)",
                              R"(, "trigger": {"triggered_channel": 10001, "trigger_id": 51010})"));
    OrvKiteRecordChannel_t a, b;
    ASSERT_EQ(_OrvKiteGetRecordChannel(3, &a), 98);
    EXPECT_EQ(_OrvKiteRecordGetTriggeredChannelID(), 10001);
    char name[16];
    EXPECT_EQ(_OrvKiteRecordGetTriggerName(51010, name, sizeof name), 1);
    EXPECT_EQ(_OrvKiteRecordGetTriggerType(), 8);
    ASSERT_EQ(_OrvKiteGetRecordChannel(3, &b), 98);
    // Reading the trigger data between the two calls must not change what a channel look-up
    // returns. The comparison covers the whole structure, and neither copy is preset, so it also
    // needs the call to fill all its bytes.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}
