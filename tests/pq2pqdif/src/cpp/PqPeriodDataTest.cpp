// Ten-minute, statistic and histogram readers over fixture files and test
// channels: stamping, special quantities, flags, tags, selection and the
// statistic and histogram area.
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "PqFixtures.h"
#include "PqTestModel.h"

#include "com/util/Assert.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orvtest::TempDir;
using pqtest::TraceCapture;
using pqtest::TTestChannel;
using pqtest::TTestConfig;
using pqtest::TTestOffsetMap;
using pqtest::WritePeriodic;
typedef TPqChannel Q;

// The file stores seconds since 1970, while the readers give times in seconds on the day count
// that starts on 30 December 1899. On that count this day is 36527, so kSec1 is 36527 x 86400.
// Fixture headers take kDay1, ranges take kDate1 and expected value times take kSec1; mixing them
// up is off by 25569 days.
constexpr int32_t kDay1 = 946771200; // 2000-01-02 00:00
constexpr double kDate1 = 36527.0;
constexpr double kSec1 = kDate1 * 86400.0;

// The text is valid both as a JSON array for the fixture writer and as a Python list, and the
// flicker comparison relies on the second use.
std::string Words(const std::vector<int>& words)
{
    std::string s = "[";
    for (size_t i = 0; i < words.size(); ++i)
        s += (i ? "," : "") + std::to_string(words[i]);
    return s + "]";
}

// The extra text goes in before the closing brace and so must start with a comma. It carries the
// fields a test sets itself, such as the tag, the flags or the 15-minute index.
std::string Block(int index, const std::vector<int>& words, const std::string& extra = "")
{
    return "{\"index\":" + std::to_string(index) + ",\"words\":" + Words(words) + extra + "}";
}

// One day holding card 0 alone. cardExtra is placed after the block list, inside the card, and
// begins with a comma like the extra text of a block.
std::string OneDay(const std::string& blocks, const std::string& cardExtra = "",
                   const std::string& series = "wren")
{
    return "{\"series\":\"" + series + "\",\"serial\":1,\"days\":[{\"time\":" + std::to_string(kDay1) +
           ",\"cards\":[{\"number\":0,\"blocks\":[" + blocks + "]" + cardExtra + "}]}]}";
}

// A configuration of test channels whose ten-minute offsets are given.
struct Model {
    // The maps are handed to the configuration empty, and the plain pointers are kept so that Add
    // can fill them later. A test that wants a channel without an offset goes through
    // cfg.AddChannel directly and bypasses Add.
    explicit Model(Convert* converter = new ConvertWren) : cfg(converter)
    {
        tenMin = new TTestOffsetMap;
        stat = new TTestOffsetMap;
        histo = new TTestOffsetMap;
        cfg.SetMaps(tenMin, stat, histo);
    }
    // Enters the channel at the same byte offset in all three maps, so one model serves the
    // ten-minute, statistic and histogram readers. Offsets are in bytes, so the second word is at
    // 2 and the third at 4. The maps and the readers' results are keyed by the channel's address,
    // so a channel must stay where it is while more are added.
    TTestChannel& Add(Q::PqQuantityType q, uint32_t offset, uint16_t circuit = 1, uint8_t card = 0)
    {
        TTestChannel& c = cfg.AddChannel();
        c.Set(VOLTAGE, q, VOLTS, 1, circuit, card);
        // A raw word is divided by 32768 and multiplied by the gain: 16384 / 32768 x 2 = 1.0, and
        // 0x2000 gives 0.5.
        c.SetGain(2.0f, 0.0f); // 0x4000 reads 1.0
        tenMin->Put(&c, offset);
        stat->Put(&c, offset);
        histo->Put(&c, offset);
        return c;
    }
    TTestConfig cfg;
    TTestOffsetMap* tenMin;
    TTestOffsetMap* stat;
    TTestOffsetMap* histo;
};

TEST(TenMinuteTest, ValuesAreStampedAtTheEndOfTheirInterval)
{
    TempDir dir;
    Model m;
    const TTestChannel& rms = m.Add(Q::IDQ_RMS, 0);
    const TTestChannel& thd = m.Add(Q::IDQ_THD, 2);
    const std::string path =
        WritePeriodic(dir, OneDay(Block(0, {0x4000, 0x2000}) + "," + Block(5, {0x2000, 0x4000}) + "," +
                                  Block(144, {0, 0}) + "," + Block(145, {0x4000, 0x4000})));
    // Both ends of the range belong to it, so giving the same date twice reads exactly that day.
    TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
    ASSERT_TRUE(data.ReadData());
    // The block with index 145 is left out without the file being counted as incomplete.
    EXPECT_FALSE(data.IsIncomplete());
    ASSERT_EQ(3u, data.values.at(&rms).size());
    const TRecordingValueList_t& v = data.values.at(&rms);
    EXPECT_DOUBLE_EQ(1.0, v[0].value);
    EXPECT_DOUBLE_EQ(kSec1 + 600, v[0].time);
    EXPECT_DOUBLE_EQ(0.5, v[1].value);
    // The stamp is index x 600 plus the length of the interval itself: block 5 covers 3000 to 3600
    // seconds and is stamped 3600. Index 144 ends at 87000, which is already 600 seconds into the
    // next day.
    EXPECT_DOUBLE_EQ(kSec1 + 5 * 600 + 600, v[1].time);
    EXPECT_DOUBLE_EQ(kSec1 + 144 * 600 + 600, v[2].time); // 144 is still taken, 145 is not
    EXPECT_DOUBLE_EQ(1.0, data.values.at(&thd)[1].value);
}

// The two leading words put the sixty frequency words at byte offset 4. The block with index 200
// holds the same words and has to be dropped whole, or there would be 120 values.
TEST(TenMinuteTest, FrequencyGivesSixtyTenSecondValues)
{
    TempDir dir;
    Model m;
    const TTestChannel& f = m.Add(Q::IDQ_FREQUENCY, 4);
    std::vector<int> words = {0, 0};
    for (int i = 0; i < 60; ++i)
        words.push_back(i + 1);
    const std::string path = WritePeriodic(dir, OneDay(Block(0, words) + "," + Block(200, words)));
    TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
    ASSERT_TRUE(data.ReadData());
    const TRecordingValueList_t& v = data.values.at(&f);
    ASSERT_EQ(60u, v.size());
    for (int i = 0; i < 60; ++i) {
        // The raw words come out unchanged, unlike an RMS word. Each stands for ten seconds and is
        // stamped at its end, so the first is at 10 and the last at 600, the end of the block's
        // interval.
        EXPECT_DOUBLE_EQ(i + 1, v[i].value);
        EXPECT_DOUBLE_EQ(kSec1 + 10 * (i + 1), v[i].time);
    }
}

// The time comes from the block's 15-minute index and not from its ten-minute index: block 0 with
// index 3 is stamped 3 x 900 + 900 = 3600. Index 95 is the last of a day and ends at 86400, and 96
// is past it. Block 1, which sets no such index, gives no value either, so two of the four blocks
// count.
TEST(TenMinuteTest, EnergyOnFifteenMinuteIntervals)
{
    TempDir dir;
    Model m;
    const TTestChannel& e = m.Add(Q::IDQ_QPINTG, 0);
    const std::string path = WritePeriodic(
        dir, OneDay(Block(0, {0x4000}, ",\"index15\":3") + "," + Block(1, {0x4000}) + "," +
                    Block(2, {0x4000}, ",\"index15\":95") + "," + Block(3, {0x4000}, ",\"index15\":96")));
    TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
    ASSERT_TRUE(data.ReadData());
    const TRecordingValueList_t& v = data.values.at(&e);
    ASSERT_EQ(2u, v.size());
    EXPECT_DOUBLE_EQ(kSec1 + 3600, v[0].time);
    EXPECT_DOUBLE_EQ(kSec1 + 95 * 900 + 900, v[1].time);
}

// Writes one word per block. gapAt leaves a block out while the later ones keep their index, which
// makes a hole in time and not just a shorter list; flaggedAt sets flag bit 0 on a block. -1
// matches no index and so switches either off.
std::string FlickerDay(const std::vector<int>& raw, int gapAt, int flaggedAt)
{
    std::string blocks;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (int(i) == gapAt)
            continue;
        blocks +=
            (blocks.empty() ? "" : ",") + Block(int(i), {raw[i]}, int(i) == flaggedAt ? ",\"flags\":1" : "");
    }
    return OneDay(blocks);
}

TEST(TenMinuteTest, LongTermFlickerOfTwelveValues)
{
    struct Case {
        int gapAt;
        int flaggedAt;
        size_t count;
        uint8_t flag;
    };
    // Twelve good blocks give one value; a flag on a single block marks that value with 2 but
    // keeps it; a missing block leaves eleven short-term values and gives none.
    const Case cases[] = {{-1, -1, 1, 0}, {-1, 4, 1, 2}, {5, -1, 0, 0}};
    for (const Case& c : cases) {
        TempDir dir;
        Model m;
        TTestChannel& p = m.Add(Q::IDQ_LONG_FLKR, 0);
        // Ties the channel to input 0, whose flag is bit 0, the bit FlickerDay sets.
        p.SetInputs(0);
        const std::string path =
            WritePeriodic(dir, FlickerDay(std::vector<int>(12, 0x4000), c.gapAt, c.flaggedAt));
        TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
        ASSERT_TRUE(data.ReadData());
        if (c.count == 0) {
            // With no value the channel has no entry at all, not an entry with an empty list.
            EXPECT_EQ(0u, data.values.count(&p));
            continue;
        }
        const TRecordingValueList_t& v = data.values.at(&p);
        ASSERT_EQ(c.count, v.size());
        EXPECT_FLOAT_EQ(1.0f, float(v[0].value));
        // Twelve intervals of 600 seconds, so the value carries the end of the last one.
        EXPECT_DOUBLE_EQ(kSec1 + 7200, v[0].time);
        EXPECT_EQ(c.flag, v[0].flag);
    }
}

// The long-term value of twelve short-term values as Python computes it in
// single precision (negative values enter as 0).
TEST(TenMinuteTest, LongTermFlickerMatchesPython)
{
    // The list contains a negative word to exercise the clamp: 0xC000 is 49152 - 65536 = -16384,
    // which scales to -1.0 and enters as 0. 0x7FFF and 0x0001 are the largest and the smallest
    // positive words.
    const std::vector<int> raw = {0x4000, 0x1234, 0x7FFF, 0x0001, 0x2222, 0xC000,
                                  0x3333, 0x0F0F, 0x6000, 0x5000, 0x0800, 0x4444};
    TempDir dir;
    Model m;
    TTestChannel& p = m.Add(Q::IDQ_LONG_FLKR, 0);
    const std::string path = WritePeriodic(dir, FlickerDay(raw, -1, -1));
    TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
    ASSERT_TRUE(data.ReadData());
    ASSERT_EQ(1u, data.values.at(&p).size());
    // f rounds to single precision by packing and unpacking four bytes. It is applied after every
    // step, because Python computes in double and would otherwise end in different last digits.
    // The order matters for the same reason: cube each value, add, multiply by a rounded 1/12, and
    // only then take the cube root in double and round once.
    std::string script = "import struct\n"
                         "f = lambda x: struct.unpack(\"<f\", struct.pack(\"<f\", x))[0]\n"
                         "raw = " +
                         Words(raw) +
                         "\n"
                         "vals = []\n"
                         "for r in raw:\n"
                         "    s = r - 65536 if r >= 32768 else r\n"
                         "    v = f(f(s / 32768.0) * 2.0)\n"
                         "    vals.append(v if v >= 0 else 0.0)\n"
                         "acc = 0.0\n"
                         "for v in vals:\n"
                         "    acc = f(acc + f(f(f(v) * f(v)) * f(v)))\n"
                         "mean = f(acc * f(1.0 / 12.0))\n"
                         "print(repr(f(mean ** (1.0 / 3.0))))\n";
    // The script goes through the shell as one quoted argument. It prints with repr, which gives
    // enough digits to read the number back exactly; the output is added to the failure message in
    // case Python reported an error instead.
    const std::string out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " -c " + pqtest::Quote(script));
    EXPECT_FLOAT_EQ(float(std::strtod(out.c_str(), nullptr)), float(data.values.at(&p)[0].value)) << out;
}

TEST(TenMinuteTest, LongTermFlickerNeedsTwelveValues)
{
    // Eleven values are a mistake of the caller and hit an assertion. The reader has to check for
    // a full set of twelve before it calls.
    EXPECT_THROW(LongTermFlicker(std::vector<TValueInfo>(11)), com::lang::assert_exception);
    // Twelve equal values must give themselves back: the mean of the cubes is 512 and its cube
    // root is 8. The flag of any one value is carried over, and the time is that of the last
    // value, not the largest or the first.
    std::vector<TValueInfo> twelve(12, TValueInfo{8.0, 0, 0.0});
    twelve[3].flag = 2;
    twelve[11].time = 99.0;
    const TValueInfo v = LongTermFlicker(twelve);
    EXPECT_FLOAT_EQ(8.0f, float(v.value));
    EXPECT_EQ(2, v.flag);
    EXPECT_EQ(99.0, v.time);
}

TEST(TenMinuteTest, CompletionTags)
{
    struct Case {
        int tag;
        bool incomplete;
    };
    // Both wrong tags cost the block its value and leave an error line, but 0xFFFF still lets the
    // file count as complete, while any other word such as 0x1234 makes it incomplete. The second
    // block has a good tag and is read in each case, so the count falls from 2 to 1 and not to 0.
    for (const Case& c : {Case{0xFFFF, false}, Case{0x1234, true}, Case{0x5555, false}}) {
        TempDir dir;
        Model m;
        const TTestChannel& rms = m.Add(Q::IDQ_RMS, 0);
        const std::string path = WritePeriodic(
            dir, OneDay(Block(0, {0x4000}, ",\"tag\":" + std::to_string(c.tag)) + "," + Block(1, {0x4000})));
        TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
        TraceCapture trace("E");
        ASSERT_TRUE(data.ReadData());
        EXPECT_EQ(c.incomplete, data.IsIncomplete()) << c.tag;
        EXPECT_EQ(c.tag == 0x5555 ? 2u : 1u, data.values.at(&rms).size()) << c.tag;
        // The trace counts blocks from 1, so the first block, written with index 0, appears as
        // idx=1.
        EXPECT_EQ(c.tag != 0x5555, trace.Contains("Completion Tag Not found for block idx=1 Date:")) << c.tag;
    }
}

TEST(TenMinuteTest, BlocksThatCannotHoldValues)
{
    struct Case {
        const char* cardExtra;
        const char* trace;
        bool incomplete;
        size_t values;
    };
    // In the first case a block of 16 bytes is smaller than its own 32-byte header, which leaves
    // no room for words but does not make the file incomplete. In the second the block size
    // exceeds the card's data, and nothing is read. In the third the one block really there is
    // read, and the loop stops at the second.
    const Case cases[] = {
        {",\"blockSize\":16",
         "Bad length in Short data: buffersize=0(Block size=16,SHORT_BLOCK_HEADER size=32 )", false, 0},
        {",\"cdhBlockSize\":1073741824", "does not fit the card data", true, 0},
        {",\"cdhBlocks\":3,\"nb10MinBlocks\":3", "Block idx=2 runs past the end of its card", true, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Model m;
        m.Add(Q::IDQ_RMS, 0);
        const std::string path = WritePeriodic(dir, OneDay(Block(0, {0x4000}), c.cardExtra));
        TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
        TraceCapture trace("E");
        EXPECT_TRUE(data.ReadData()) << c.cardExtra;
        EXPECT_TRUE(trace.Contains(c.trace)) << c.cardExtra;
        EXPECT_EQ(c.incomplete, data.IsIncomplete()) << c.cardExtra;
        // Three blocks announced, one written: nothing is read beyond the card.
        EXPECT_EQ(c.values, data.values.empty() ? 0u : data.values.begin()->second.size()) << c.cardExtra;
    }
}

TEST(TenMinuteTest, FlagsOfTheChannelsInputs)
{
    struct Case {
        Q::PqQuantityType q;
        uint8_t inputs[3];
        uint32_t flags;
        uint8_t flag;
    };
    // An input number is the position of a bit in the block's flag word: input 2 looks at 0x4, and
    // 0xFB has every other low bit set without affecting it. 255 stands for no input, and 40 lies
    // outside the 32 bits, where a shift would be undefined, so both give 0. The quantity decides
    // how many inputs count: one for RMS, two for P and three for SPOS, which is why P ignores bit
    // 5 of its third input.
    const Case cases[] = {
        {Q::IDQ_RMS, {2, 255, 255}, 0x4, 2},
        {Q::IDQ_RMS, {2, 255, 255}, 0xFB, 0},
        {Q::IDQ_RMS, {255, 255, 255}, 0xFFFFFFFF, 0},
        {Q::IDQ_RMS, {40, 255, 255}, 0xFFFFFFFF, 0},
        {Q::IDQ_RMS, {31, 255, 255}, 0x80000000, 2},
        {Q::IDQ_P, {1, 3, 255}, 0x8, 2},
        {Q::IDQ_RMS, {1, 3, 255}, 0x8, 0},
        {Q::IDQ_SPOS, {1, 3, 5}, 0x20, 2},
        {Q::IDQ_P, {1, 3, 5}, 0x20, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Model m;
        TTestChannel& ch = m.Add(c.q, 0);
        ch.SetInputs(c.inputs[0], c.inputs[1], c.inputs[2]);
        const std::string path =
            WritePeriodic(dir, OneDay(Block(0, {0x4000, 0x4000}, ",\"flags\":" + std::to_string(c.flags))));
        TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
        ASSERT_TRUE(data.ReadData());
        ASSERT_EQ(1u, data.values.count(&ch)) << c.q;
        EXPECT_EQ(c.flag, data.values.at(&ch)[0].flag) << c.q << " " << c.flags;
    }
}

TEST(TenMinuteTest, KiteFilesAskTheChannelsMask)
{
    TempDir dir;
    Model m(new ConvertKite);
    // Has to agree with the series "kite" of the file and with the converter given to the model,
    // as the headers are decoded by the configuration.
    m.cfg.SetKiteHeaders(true);
    TTestChannel& a = m.Add(Q::IDQ_RMS, 0);
    TTestChannel& b = m.Add(Q::IDQ_RMS, 0);
    // The block's flags are 16, that is 0x10. Both channels read the same word at offset 0, so
    // their different masks alone decide that one value is flagged and the other is not.
    a.SetFlagMask(0x10);
    b.SetFlagMask(0x01);
    a.SetInputs(4); // ignored for Kite data
    const std::string path = WritePeriodic(dir, OneDay(Block(0, {0x4000}, ",\"flags\":16"), "", "kite"));
    TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
    ASSERT_TRUE(data.ReadData());
    EXPECT_EQ(2, data.values.at(&a)[0].flag);
    EXPECT_EQ(0, data.values.at(&b)[0].flag);
    // Kite samples are not scaled: 0x4000 x gain 2.
    EXPECT_DOUBLE_EQ(32768.0, data.values.at(&a)[0].value);
}

// Four channels, of which three must end up without an entry: one throws on each value, one
// belongs to card 1 while the file holds card 0, and one has no offset in the map. The remaining
// one shares its blocks with the throwing channel and must keep both of its values.
TEST(TenMinuteTest, AFailingChannelLosesOnlyItsOwnValue)
{
    TempDir dir;
    Model m;
    TTestChannel& bad = m.Add(Q::IDQ_RMS, 0);
    const TTestChannel& good = m.Add(Q::IDQ_RMS, 2);
    const TTestChannel& otherCard = m.Add(Q::IDQ_RMS, 0, 1, 1);
    TTestChannel& unmapped = m.cfg.AddChannel();
    unmapped.Set(VOLTAGE, Q::IDQ_RMS, VOLTS, 1, 1, 0);
    bad.SetThrows(true);
    const std::string path =
        WritePeriodic(dir, OneDay(Block(0, {0x4000, 0x2000}) + "," + Block(1, {0, 0x4000})));
    TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
    TraceCapture trace("W");
    ASSERT_TRUE(data.ReadData());
    EXPECT_EQ(0u, data.values.count(&bad));
    EXPECT_EQ(0u, data.values.count(&otherCard));
    EXPECT_EQ(0u, data.values.count(&unmapped));
    ASSERT_EQ(2u, data.values.at(&good).size());
    EXPECT_DOUBLE_EQ(1.0, data.values.at(&good)[1].value);
    // One warning per block: the channel is tried again in the second block and not given up after
    // its first exception.
    EXPECT_EQ(2u, trace.Count("Value dropped: bad channel for channel:"));
}

TEST(TenMinuteTest, WithoutAnOffsetMapTheCardIsLost)
{
    TempDir dir;
    TTestConfig cfg;
    // SetMaps is not called here, so asking for the offset map fails an assertion. The reader
    // catches it, drops the card and still returns true; the error trace is what tells of the
    // loss.
    cfg.AddChannel().Set(VOLTAGE, Q::IDQ_RMS, VOLTS, 1, 1, 0);
    const std::string path = WritePeriodic(dir, OneDay(Block(0, {0x4000})));
    TRecordingData data(path, kDate1, kDate1, 0, &cfg);
    TraceCapture trace("E");
    ASSERT_TRUE(data.ReadData());
    EXPECT_TRUE(data.values.empty());
    // The expected text stops in the middle of the file name, so the check does not depend on the
    // rest of the assertion message.
    EXPECT_TRUE(trace.Contains("Exception found while reading Periodic data: Assertion failed: "
                               "OffsetMap10MinBlockPtr.get(), file:PqConfig"));
}

TEST(TenMinuteTest, KeepSelectedChannels)
{
    struct Case {
        std::vector<std::string> texts;
        std::vector<int> kept;
    };
    // The circuit comes from the number in the text, not from the text's place in the list or its
    // wording: "Feeder  2" stands third and keeps circuit 2, even with two spaces. Texts without a
    // number keep nothing, and an empty list keeps nothing as well, so it does not mean all
    // circuits.
    const Case cases[] = {
        {{"Circuit 1", "", "Circuit 3"}, {1, 3}},
        {{}, {}},
        {{"", ""}, {}},
        {{"Circuit", "Circuit x", "Feeder  2"}, {2}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Model m;
        for (uint16_t circuit = 1; circuit <= 3; ++circuit)
            m.Add(Q::IDQ_RMS, 0, circuit);
        const std::string path = WritePeriodic(dir, OneDay(Block(0, {0x4000})));
        TRecordingData data(path, kDate1, kDate1, 0, &m.cfg);
        ASSERT_TRUE(data.ReadData());
        ASSERT_EQ(3u, data.values.size());
        data.KeepSelectedChannels(int(c.texts.size()), c.texts.data());
        std::vector<int> kept;
        for (const auto& e : data.values)
            kept.push_back(e.first->GetCircuit());
        // The values are keyed by channel, and their order need not follow the circuit numbers.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(c.kept, kept);
    }
}

// Days of two cards of three blocks each (card 1 of the middle day announces
// three blocks but holds two), read with the lists sized from the headers
// and growing as they go: the same values, and sized lists hold exactly the
// values of the days in range.
// Three days from kDay1 of two cards of three blocks each: an RMS and a THD
// word, then sixty ten-second words; card 1 of the middle day holds two
// blocks and announces three when `short1` is set.
std::string ThreeDaysOfTwoCards(bool short1)
{
    std::vector<int> words = {0x4000, 0};
    for (int i = 0; i < 60; ++i)
        words.push_back(i + 1);
    std::string days;
    for (int d = 0; d < 3; ++d) {
        const std::string three = Block(0, words) + "," + Block(1, words) + "," + Block(2, words);
        const bool cut = short1 && d == 1;
        const std::string card1 = cut ? Block(0, words) + "," + Block(1, words) : three;
        days += std::string(d ? "," : "") + "{\"time\":" + std::to_string(kDay1 + d * 86400) +
                ",\"cards\":[{\"number\":0,\"blocks\":[" + three + "]},{\"number\":1,\"blocks\":[" + card1 +
                "]" + (cut ? ",\"nb10MinBlocks\":3" : "") + "}]}";
    }
    return "{\"series\":\"wren\",\"serial\":1,\"days\":[" + days + "]}";
}

TEST(TenMinuteTest, ListsAreSizedForTheDaysInRange)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, ThreeDaysOfTwoCards(true));
    struct Case {
        double from, to;
        size_t rms, frequency; // values of card 0's RMS and card 1's frequency
    };
    // Over three days card 0 has 3 x 3 = 9 blocks, but card 1 has 3 + 2 + 3 = 8, each with sixty
    // frequency values. The last two ranges run beyond the file: one still meets its third day,
    // the other starts after it and must yield nothing.
    const Case cases[] = {
        {kDate1, kDate1 + 2, 9, 8 * 60},
        {kDate1 + 1, kDate1 + 1, 3, 2 * 60},
        {kDate1 + 2, kDate1 + 9, 3, 3 * 60},
        {kDate1 + 3, kDate1 + 9, 0, 0},
    };
    for (const Case& c : cases) {
        Model sized, growing;
        // Without the quiet look at the card headers the reader cannot size its lists in advance,
        // so they grow as values arrive. This model is the yardstick for the sized one.
        growing.cfg.SetPeekable(false);
        std::vector<TRecordingValueList_t> lists[2];
        Model* models[2] = {&sized, &growing};
        for (int k = 0; k < 2; ++k) {
            const TTestChannel& rms = models[k]->Add(Q::IDQ_RMS, 0);
            const TTestChannel& frequency = models[k]->Add(Q::IDQ_FREQUENCY, 4, 1, 1);
            TRecordingData data(path, c.from, c.to, 0, &models[k]->cfg);
            ASSERT_TRUE(data.ReadData()) << c.from;
            EXPECT_EQ(c.rms ? 2u : 0u, data.values.size()) << c.from;
            if (c.rms == 0)
                continue;
            const TRecordingValueList_t& r = data.values.at(&rms);
            const TRecordingValueList_t& f = data.values.at(&frequency);
            EXPECT_EQ(c.rms, r.size()) << c.from;
            EXPECT_EQ(c.frequency, f.size()) << c.from;
            if (k == 0) {
                // Sized by the blocks that fit the card, not by those announced.
                EXPECT_EQ(c.rms, r.capacity()) << c.from;
                // Sizing by the announced blocks would reserve 9 x 60 = 540 places for the full
                // range, not the 480 that are filled.
                EXPECT_EQ(c.frequency, f.capacity()) << c.from;
            }
            // Copies, because the reader and its lists go away at the end of this pass and the two
            // results are compared after the loop. For the empty range both stay empty and the
            // comparison has nothing to do.
            lists[k] = {r, f};
        }
        ASSERT_EQ(lists[0].size(), lists[1].size());
        for (size_t l = 0; l < lists[0].size(); ++l) {
            ASSERT_EQ(lists[0][l].size(), lists[1][l].size());
            for (size_t i = 0; i < lists[0][l].size(); ++i) {
                EXPECT_EQ(lists[0][l][i].value, lists[1][l][i].value);
                EXPECT_EQ(lists[0][l][i].flag, lists[1][l][i].flag);
                EXPECT_EQ(lists[0][l][i].time, lists[1][l][i].time);
            }
        }
    }
}

// Three days of two cards read again by the same reader (a Wren time shift
// of a day, so that the range names the shifted days) and for chosen
// channels only: every read gives each channel the values of the first, and
// channels left out get none.
TEST(TenMinuteTest, RepeatedAndChosenReadsGiveTheSameValues)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, ThreeDaysOfTwoCards(false));
    Model m;
    m.cfg.SetTimeShift(1.0);
    const TTestChannel& rms = m.Add(Q::IDQ_RMS, 0);
    const TTestChannel& thd = m.Add(Q::IDQ_THD, 2, 1, 1);
    const TTestChannel& frequency = m.Add(Q::IDQ_FREQUENCY, 4, 1, 1);
    TRecordingData data(path, kDate1, kDate1 + 1, 0, &m.cfg);
    ASSERT_TRUE(data.ReadData());
    // A copy, as the reader's own values are cleared before each further read.
    const TPqChannelMap<TRecordingValueList_t> first = data.values;
    ASSERT_EQ(3u, first.size());
    ASSERT_FALSE(first.at(&rms).empty());
    ASSERT_FALSE(first.at(&frequency).empty());
    // The order of the choices matters: each read follows one with another selection. Reading rms
    // alone comes after a read without it, so a new selection must replace the old one and neither
    // narrow it further nor add to it. An empty selection stands for all channels.
    const std::vector<std::vector<const TPqChannel*>> choices = {
        {}, {&thd, &frequency}, {&rms}, {&frequency}};
    for (const auto& chosen : choices) {
        // Cleared first, so that whatever is found afterwards comes from this read alone.
        data.values.clear();
        data.SelectChannels(chosen);
        ASSERT_TRUE(data.ReadData()) << chosen.size();
        for (const auto& [channel, list] : first) {
            const bool wanted = chosen.empty() || std::count(chosen.begin(), chosen.end(), channel) != 0;
            const auto it = data.values.find(channel);
            if (!wanted) {
                EXPECT_TRUE(it == data.values.end()) << *channel;
                continue;
            }
            ASSERT_TRUE(it != data.values.end()) << *channel;
            ASSERT_EQ(list.size(), it->second.size()) << *channel;
            for (size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(list[i].value, it->second[i].value);
                EXPECT_EQ(list[i].flag, it->second[i].flag);
                EXPECT_EQ(list[i].time, it->second[i].time);
            }
        }
    }
}

// One day of card 0 with a single ten-minute block and the given sections behind it. The extra
// text belongs to the card, where the tests use it to set a wrong tag or false section sizes.
std::string AreaDay(int32_t time, const std::string& sections, const std::string& extra = "")
{
    return "{\"time\":" + std::to_string(time) + ",\"cards\":[{\"number\":0,\"blocks\":[" + Block(0, {1, 2}) +
           "],\"sections\":" + sections + extra + "}]}";
}

std::string AreaFile(const std::string& days)
{
    return "{\"series\":\"wren\",\"serial\":1,\"days\":[" + days + "]}";
}

TEST(StatisticTest, PairsInRecordOrderAndHistogramsFromSectionB)
{
    TempDir dir;
    Model m;
    const TTestChannel& a = m.Add(Q::IDQ_RMS, 0);
    const TTestChannel& b = m.Add(Q::IDQ_RMS, 4, 2);
    // The later day is written first, to tell the order of the records from the order of the
    // dates.
    const std::string path = WritePeriodic(
        dir, AreaFile(AreaDay(kDay1 + 86400, "{\"A\":[10,11,12,13],\"B\":[7,8,9],\"C\":[1],\"D\":[2]}") +
                      "," + AreaDay(kDay1, "{\"A\":[20,21,22,23],\"B\":[5,6,4],\"C\":[3]}")));
    TStatisticData stat(path, 0, 1e6, 0, &m.cfg);
    ASSERT_TRUE(stat.ReadData());
    const auto& pairs = stat.values.at(&a);
    ASSERT_EQ(2u, pairs.size());
    // The first channel takes the words at byte offsets 0 and 2, the second those at 4 and 6,
    // hence 10 and 11 here and 12 below. The words are not scaled as the ten-minute RMS words are.
    EXPECT_EQ(10.0, pairs[0].first.value); // the maximum first
    EXPECT_EQ(11.0, pairs[0].second.value);
    EXPECT_EQ(20.0, pairs[1].first.value);
    EXPECT_EQ(12.0, stat.values.at(&b)[0].first.value);

    TCPFData histo(path, 0, 1e6, 0, &m.cfg);
    ASSERT_TRUE(histo.ReadData());
    const THistoDay_t& days = histo.values.at(&a);
    ASSERT_EQ(2u, days.size());
    // The days stay in the order of the file, so the later date comes first and callers must not
    // take the list as sorted.
    EXPECT_EQ(kDate1 + 1, days[0].date);
    EXPECT_EQ(kDate1, days[1].date);
    ASSERT_EQ(2u, days[0].classes.size());
    EXPECT_EQ(7u, days[0].classes[0].count);
    EXPECT_EQ(8u, days[0].classes[1].count);
    EXPECT_EQ(9u, histo.values.at(&b)[0].classes[0].count); // offset 4 of section B
    // The earliest day, not the first in channel order.
    EXPECT_EQ(kDate1, histo.GetStartTime());
}

TEST(StatisticTest, AreaTagsAndEmptySections)
{
    struct Case {
        const char* sections;
        const char* extra;
        bool statValues, histoValues, incomplete;
        const char* trace;
    };
    // A section that is missing costs only the reader that needs it: section A alone gives
    // statistics but no histogram, and the file still counts as complete. A wrong area tag costs
    // both and makes the file incomplete, even for 65535, which a ten-minute block may carry
    // without that effect. The false sizes are chosen for their sum: 4294967295 + 1 would wrap to
    // 0 in 32 bits and seem to fit, so the sum must be formed in a wider type.
    const Case cases[] = {
        {"{\"A\":[1,2,3]}", "", true, false, false, "Incomplete day in periodic file"},
        {"{\"A\":[1,2,3],\"B\":[1,2,3]}", ",\"areaTag\":65535", false, false, true,
         "Completion Tag Not found for stat block (Date:"},
        {"{\"A\":[1,2,3],\"B\":[1,2,3]}", ",\"areaTag\":4660", false, false, true,
         "read 4660 instead of 0x5555"},
        {"{}", "", false, false, false, "Incomplete day in periodic file"},
        {"{\"A\":[1,2,3],\"B\":[1,2,3]}", ",\"sizes\":{\"A\":2147483647,\"B\":2147483647}", false, false,
         true, "exceeds the card data"},
        {"{\"A\":[1,2,3],\"B\":[1,2,3]}", ",\"sizes\":{\"A\":4294967295,\"D\":1}", false, false, true,
         "exceeds the card data"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Model m;
        const TTestChannel& a = m.Add(Q::IDQ_RMS, 0);
        const std::string path = WritePeriodic(dir, AreaFile(AreaDay(kDay1, c.sections, c.extra)));
        // Warnings are collected as well as errors, and the capture spans both readers, so the
        // expected line may come from either of them.
        TraceCapture trace("EW");
        TStatisticData stat(path, 0, 1e6, 0, &m.cfg);
        ASSERT_TRUE(stat.ReadData()) << c.sections << c.extra;
        TCPFData histo(path, kDate1 - 3, 1e6, 0, &m.cfg);
        ASSERT_TRUE(histo.ReadData()) << c.sections << c.extra;
        EXPECT_EQ(c.statValues, stat.values.count(&a) == 1) << c.sections << c.extra;
        EXPECT_EQ(c.histoValues, histo.values.count(&a) == 1) << c.sections << c.extra;
        EXPECT_EQ(c.incomplete, histo.IsIncomplete()) << c.sections << c.extra;
        EXPECT_TRUE(trace.Contains(c.trace)) << c.sections << c.extra;
        // None of these cases yields a histogram day, so the start time falls back to the start of
        // the requested range; with days present it is the earliest of them.
        EXPECT_EQ(kDate1 - 3, histo.GetStartTime());
    }
}

TEST(StatisticTest, FailingChannelsAndSelection)
{
    TempDir dir;
    Model m;
    TTestChannel& bad = m.Add(Q::IDQ_RMS, 0);
    const TTestChannel& good = m.Add(Q::IDQ_RMS, 2, 3);
    bad.SetThrows(true);
    const std::string path =
        WritePeriodic(dir, AreaFile(AreaDay(kDay1, "{\"A\":[1,2,3,4],\"B\":[1,2,3,4]}")));
    TStatisticData stat(path, 0, 1e6, 0, &m.cfg);
    TCPFData histo(path, 0, 1e6, 0, &m.cfg);
    ASSERT_TRUE(stat.ReadData());
    ASSERT_TRUE(histo.ReadData());
    EXPECT_EQ(0u, stat.values.count(&bad));
    EXPECT_EQ(1u, stat.values.count(&good));
    EXPECT_EQ(1u, histo.values.count(&good));
    const std::string keep[] = {"Circuit 1"};
    // Circuit 1 belongs to the channel that throws and so has no values, while the channel with
    // values is on circuit 3. Keeping circuit 1 therefore empties both results.
    stat.KeepSelectedChannels(1, keep);
    histo.KeepSelectedChannels(1, keep);
    EXPECT_TRUE(stat.values.empty());
    EXPECT_TRUE(histo.values.empty());
}

} // namespace
