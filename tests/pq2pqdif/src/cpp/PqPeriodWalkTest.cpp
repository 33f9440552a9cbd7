// The periodic-file walker: days, date ranges, card headers, serial numbers
// and broken files, over files of the fixture writer and the test
// configuration.
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "PqFixtures.h"
#include "PqTestModel.h"

#include "OrvCommon/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvtest::TempDir;
using pqtest::TTestConfig;
using pqtest::WritePeriodic;

// The same midnight in both forms the walk uses, seconds since 1970 and days: 946771200 / 86400 =
// 10958, and 10958 + 25569 (the day number of 1970-01-01) = 36527. The two must be changed
// together, since the expected dates are built from the second one.
constexpr int32_t kWalkDay1 = 946771200; // 2000-01-02 00:00
constexpr double kWalkDate1 = 36527.0;

// Records what the walker hands over.
class TWalk : public TOrvData {
public:
    using TOrvData::TOrvData;
    // Holds plain copies of what a test compares, so the checks can run after ReadData has
    // returned.
    struct Call {
        double date;
        unsigned card;
        unsigned nbBlocks;
        int32_t end;
    };
    // Takes the place of the real block reader: the walker calls it for a card it accepts, so a
    // refused or skipped card shows up as a missing entry in calls.
    void FillList(const CardDataHeader& header, double date, const CardInfo& card, uint8_t) override
    {
        // The block count is still in the byte order of the recorder and goes through the
        // converter of the configuration; the card index and the end position are taken as they
        // come.
        calls.push_back(Call{date, card.cardIndex, configuration->GetConverter()->ToUShort(header.nbBlocks),
                             card.endPosition});
    }
    std::vector<Call> calls;
};

// One card with a single block, index 0, of two words. The extra text lands after the blocks
// member, so it has to begin with a comma, as in ",\"dataLength\":2147483647".
std::string Card(int number, const std::string& extra = "")
{
    return "{\"number\":" + std::to_string(number) + ",\"blocks\":[{\"index\":0,\"words\":[1,2]}]" + extra +
           "}";
}

// One day of the description. An empty card list is allowed and gives a day without cards; extra
// again needs its leading comma.
std::string WalkDay(int32_t time, const std::string& cards, const std::string& extra = "")
{
    return "{\"time\":" + std::to_string(time) + ",\"cards\":[" + cards + "]" + extra + "}";
}

// A Wren description with serial number 1234, the number that a day's own serial is checked
// against. Kite tests write their outer object by hand.
std::string File(const std::string& days, const std::string& extra = "")
{
    return "{\"series\":\"wren\",\"serial\":1234,\"days\":[" + days + "]" + extra + "}";
}

// One date per accepted card and not per day, in walk order: a day with two cards gives its date
// twice.
std::vector<double> Dates(const TWalk& w)
{
    std::vector<double> d;
    for (const auto& c : w.calls)
        d.push_back(c.date);
    return d;
}

// Of the days 36527, 36528 and 36532 only the last lies outside the range 36527 to 36528.5. The
// first has one card and the second has two, which makes three calls.
TEST(PeriodicWalkTest, DaysOutsideTheRangeAreWalkedOver)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0)) + "," +
                                                     WalkDay(kWalkDay1 + 86400, Card(0) + "," + Card(1)) +
                                                     "," + WalkDay(kWalkDay1 + 5 * 86400, Card(0))));
    TTestConfig cfg;
    TWalk w(path, kWalkDate1, kWalkDate1 + 1.5, 0, &cfg);
    EXPECT_TRUE(w.ReadData());
    EXPECT_FALSE(w.HasReadError());
    const std::vector<double> expected = {kWalkDate1, kWalkDate1 + 1, kWalkDate1 + 1};
    EXPECT_EQ(expected, Dates(w));
    // A fatal check, because the next line indexes the third call.
    ASSERT_EQ(3u, w.calls.size());
    EXPECT_EQ(1u, w.calls[2].card);
}

// The date has to come from the header of each day: a walker that counted days from the first one
// would give 36528 for the second entry instead of 36529.
TEST(PeriodicWalkTest, AMissingDayShiftsNothing)
{
    TempDir dir;
    const std::string path =
        WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0)) + "," + WalkDay(kWalkDay1 + 2 * 86400, Card(0))));
    TTestConfig cfg;
    // The range 0 to 1e6 takes in every date the fixtures use here, so that range filtering plays
    // no part in the result.
    TWalk w(path, 0, 1e6, 0, &cfg);
    EXPECT_TRUE(w.ReadData());
    const std::vector<double> expected = {kWalkDate1, kWalkDate1 + 2};
    EXPECT_EQ(expected, Dates(w));
}

// The day says 99 where the file header says 1234. The mismatch is found before the card is handed
// over, so calls stays empty, and the read error remains set until ClearReadError.
TEST(PeriodicWalkTest, SerialNumberOfAnotherRecorder)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0), ",\"serial\":99")));
    TTestConfig cfg;
    TWalk w(path, 0, 1e6, 0, &cfg);
    // The capture has to exist before ReadData runs, or the trace would be gone by the time it is
    // searched.
    pqtest::TraceCapture trace("E");
    EXPECT_FALSE(w.ReadData());
    EXPECT_TRUE(w.HasReadError());
    EXPECT_TRUE(w.calls.empty());
    EXPECT_TRUE(trace.Contains("Orv S/N in file header (1234) differs from DataDayHeader(99) "));
    w.ClearReadError();
    EXPECT_FALSE(w.HasReadError());
}

// A non-zero error code in a day header ends the walk as a read error. The code sits in the second
// day, which shows that the cards of earlier days are kept and that the card of the faulty day is
// not handed over.
TEST(PeriodicWalkTest, DayWithAnErrorCode)
{
    TempDir dir;
    const std::string path =
        WritePeriodic(dir, "{\"series\":\"kite\",\"serial\":7,\"days\":[" + WalkDay(kWalkDay1, Card(0)) +
                               "," + WalkDay(kWalkDay1 + 86400, Card(0), ",\"error\":5") + "]}");
    TTestConfig cfg(new ConvertKite);
    // The Kite converter alone is not enough: this switch selects the 56-byte day header and
    // 16-byte card header, and in TTestConfig only the Kite day header carries an error field.
    cfg.SetKiteHeaders(true);
    TWalk w(path, 0, 1e6, 0, &cfg);
    EXPECT_FALSE(w.ReadData());
    EXPECT_TRUE(w.HasReadError());
    // The day before keeps what it gave.
    EXPECT_EQ(1u, w.calls.size());
}

// Pins the limit on the block count, 145 accepted and 146 refused, and the difference between a
// complaint and a refusal: a card header saying 143 against 144 blocks is traced, yet the card is
// handed over with 144.
TEST(PeriodicWalkTest, BlockCountsOfTheCardHeader)
{
    // calls is how often card 0 must be handed over, 0 for a refused card; nbBlocks is compared
    // only when calls is not 0, and a null trace means that no message is looked for.
    struct Case {
        const char* card;
        size_t calls;
        unsigned nbBlocks;
        const char* trace;
    };
    const Case cases[] = {
        {"{\"number\":0,\"generate\":{\"count\":145,\"words\":2}}", 1, 145, nullptr},
        {"{\"number\":0,\"generate\":{\"count\":146,\"words\":2}}", 0, 0, "Invalid number of 10min blocks"},
        {"{\"number\":0,\"generate\":{\"count\":144,\"words\":2},\"cdhBlocks\":143}", 1, 144,
         "Unconsistent number of 10min blocks"},
        {"{\"number\":3,\"blocks\":[]}", 0, 0, "Expected Card Number:0 but 3 read"},
        {"{\"number\":0,\"blocks\":[],\"dataLength\":0,\"omitData\":true}", 0, 0, "Data Length <=0"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The refused card is passed over by its length: the next card is read.
        const std::string path =
            WritePeriodic(dir, File(WalkDay(kWalkDay1, std::string(c.card) + "," + Card(1))));
        // The configuration, walker and folder are made anew in each round, so no error flag or
        // call of one case reaches the next.
        TTestConfig cfg;
        TWalk w(path, 0, 1e6, 0, &cfg);
        pqtest::TraceCapture trace("E");
        // Refusing a card is not a read error: the walk goes on and still reports success.
        EXPECT_TRUE(w.ReadData()) << c.card;
        std::vector<TWalk::Call> first;
        // Card 1 follows in every case and has its own entry, so the calls for card 0 are picked
        // out before counting.
        for (const auto& call : w.calls)
            if (call.card == 0)
                first.push_back(call);
        ASSERT_EQ(c.calls, first.size()) << c.card;
        if (c.calls) {
            EXPECT_EQ(c.nbBlocks, first[0].nbBlocks) << c.card;
        }
        if (c.trace) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.card;
        }
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(w.calls.empty()) << c.card;
        EXPECT_EQ(1u, w.calls.back().card) << c.card;
    }
}

// The end positions must count from the start of the file and not from the day or the card. The
// writer notes the true offsets in the JSON beside the periodic file, and both reported ends must
// occur there.
TEST(PeriodicWalkTest, CardEndsAreFileOffsets)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0) + "," + Card(1))));
    const std::string json = orvtest::ReadAll(path + ".json");
    TTestConfig cfg;
    TWalk w(path, 0, 1e6, 0, &cfg);
    ASSERT_TRUE(w.ReadData());
    ASSERT_EQ(2u, w.calls.size());
    EXPECT_NE(std::string::npos, json.find("\"end\": " + std::to_string(w.calls[0].end)));
    EXPECT_NE(std::string::npos, json.find("\"end\": " + std::to_string(w.calls[1].end)));
}

// With --cut 28 the first read after the file header comes up short, and that leaves ReadData as
// an exception. One byte less, the --cut 27 case of the next test, is handled inside ReadData and
// gives false with a trace.
TEST(PeriodicWalkTest, HeaderOnlyFileRaisesTheShortRead)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0))), "--cut 28");
    TTestConfig cfg;
    TWalk w(path, 0, 1e6, 0, &cfg);
    try {
        w.ReadData();
        // Without this line a ReadData that simply returned would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(ORV_FILE_SHORT_READ, e.GetNumber());
    }
}

// Neither case throws. A file that cannot be opened returns false without setting the read error,
// so a caller has to look at the return value and not just at HasReadError.
TEST(PeriodicWalkTest, FilesThatCannotBeRead)
{
    TempDir dir;
    TTestConfig cfg;
    {
        TWalk w(dir.File("missing.p"), 0, 1e6, 0, &cfg);
        pqtest::TraceCapture trace("E");
        EXPECT_FALSE(w.ReadData());
        EXPECT_FALSE(w.HasReadError());
        EXPECT_TRUE(trace.Contains("Cannot open periodic file : "));
        EXPECT_TRUE(trace.Contains("Not able to open file."));
    }
    {
        const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0))), "--cut 27");
        TWalk w(path, 0, 1e6, 0, &cfg);
        pqtest::TraceCapture trace("E");
        EXPECT_FALSE(w.ReadData());
        EXPECT_TRUE(trace.Contains("Unexpected end of periodic file: "));
    }
}

// A card whose data runs past the end of the file is a read error, whether
// it is read or walked over; a huge length ends the walk at once.
TEST(PeriodicWalkTest, CardsPastTheEndOfTheFile)
{
    // Each pair is a description and the writer's options. 2147483647 is the largest signed 32-bit
    // number, so a file position added to it no longer fits in 32 bits; it is tried on the first
    // card and on a card that follows a good one.
    const std::pair<std::string, std::string> cases[] = {
        {File(WalkDay(kWalkDay1, Card(0))), "--cut -3"},
        {File(WalkDay(kWalkDay1, Card(0, ",\"dataLength\":2147483647"))), ""},
        {File(WalkDay(kWalkDay1, Card(0) + "," + Card(1, ",\"dataLength\":2147483647"))), ""},
        {File(WalkDay(kWalkDay1, Card(0)) + "," + WalkDay(kWalkDay1 + 86400, Card(0))), "--cut -1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = WritePeriodic(dir, c.first, c.second);
        TTestConfig cfg;
        TWalk w(path, 0, 1e6, 0, &cfg);
        EXPECT_FALSE(w.ReadData()) << c.first << c.second;
        EXPECT_TRUE(w.HasReadError()) << c.first << c.second;
    }
    // Out of the range, the walk over a cut card finds it too.
    TempDir dir;
    const std::string path = WritePeriodic(
        dir, File(WalkDay(kWalkDay1, Card(0)) + "," + WalkDay(kWalkDay1 + 86400, Card(0))), "--cut -1");
    TTestConfig cfg;
    // The range begins at 36532, after both days, so neither card is read. The missing last byte
    // must be noticed while the walker steps over the cards by their lengths.
    TWalk w(path, kWalkDate1 + 5, 1e6, 0, &cfg);
    EXPECT_FALSE(w.ReadData());
    EXPECT_TRUE(w.HasReadError());
}

// Both oddities are traced but neither stops the walk: the day without cards gives no call, and
// the day with time 0 still hands over its card under date 0.0.
TEST(PeriodicWalkTest, DaysWithoutCardsAndUndatedDays)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, "") + "," + WalkDay(0, Card(0))));
    TTestConfig cfg;
    // The range starts below zero so that the date 0.0 of the undated day lies inside it.
    TWalk w(path, -1.0, 1000000.0, 0, &cfg);
    pqtest::TraceCapture trace("E");
    EXPECT_TRUE(w.ReadData());
    EXPECT_TRUE(trace.Contains("Nb of PQ Card=0 in the header of day: "));
    EXPECT_TRUE(trace.Contains("Data day Header.date:0 is < 01-01-2000 or > today "));
    const std::vector<double> expected = {0.0};
    EXPECT_EQ(expected, Dates(w));
}

// The offset counts in whole minutes: 90.7 acts as 90, which is 90 / 1440 = 0.0625 days, so the
// card is dated 36527.0625.
TEST(PeriodicWalkTest, TimeOffsetInMinutes)
{
    TempDir dir;
    const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0))));
    TTestConfig cfg;
    TWalk w(path, 0, 1e6, 90.7, &cfg);
    ASSERT_TRUE(w.ReadData());
    ASSERT_EQ(1u, w.calls.size());
    EXPECT_DOUBLE_EQ(kWalkDate1 + 90.0 / 1440, w.calls[0].date);
}

// The configuration's time shift goes once into the range and once into
// each day's date of a Wren file, never into a Kite file.
TEST(PeriodicWalkTest, TimeShiftAppliedOnce)
{
    {
        TempDir dir;
        const std::string path = WritePeriodic(dir, File(WalkDay(kWalkDay1, Card(0))));
        TTestConfig cfg;
        cfg.SetTimeShift(0.25);
        // Shifting by 0.25 moves the range start to 36527.25 and the day to 36527.25. A shift
        // applied twice to the day would show as 36527.5.
        TWalk w(path, kWalkDate1, kWalkDate1 + 2, 0, &cfg);
        ASSERT_TRUE(w.ReadData());
        EXPECT_DOUBLE_EQ(kWalkDate1 + 0.25, w.GetStartTime());
        ASSERT_EQ(1u, w.calls.size());
        EXPECT_DOUBLE_EQ(kWalkDate1 + 0.25, w.calls[0].date);
    }
    {
        TempDir dir;
        const std::string path = WritePeriodic(dir, "{\"series\":\"kite\",\"serial\":1234,\"days\":[" +
                                                        WalkDay(kWalkDay1, Card(0)) + "]}");
        TTestConfig cfg(new ConvertKite);
        cfg.SetKiteHeaders(true);
        cfg.SetTimeShift(0.25);
        // The same range, day and shift as in the Wren block, but both the start and the date must
        // stay at 36527.
        TWalk w(path, kWalkDate1, kWalkDate1 + 2, 0, &cfg);
        ASSERT_TRUE(w.ReadData());
        EXPECT_DOUBLE_EQ(kWalkDate1, w.GetStartTime());
        ASSERT_EQ(1u, w.calls.size());
        EXPECT_DOUBLE_EQ(kWalkDate1, w.calls[0].date);
    }
}

// Time 0 means undated and maps to 0.0, not to 25569, the day number of 1970-01-01.
TEST(PeriodicWalkTest, RecorderTimeToDate)
{
    EXPECT_DOUBLE_EQ(kWalkDate1, TOrvData::RecorderTimeToDate(kWalkDay1));
    EXPECT_EQ(0.0, TOrvData::RecorderTimeToDate(0));
}

TEST(FileInfoTest, MaxQuantityAndMinMaxWords)
{
    // Mind the order of the flags: bit 2 comes before bit 1 in the struct and in each row of the
    // table.
    struct Case {
        const char* cards;
        bool rms, percent, bit0, bit2, bit1;
    };
    // In the first row maxQuantity 5 is binary 101, so only bit 1 counts as clear. The third row
    // has two cards, 2 (010) and 4 (100), and the expected flags are those of card 1: bit 2 is
    // reported set although card 0 has it clear, and bit 1 clear although card 0 has it set.
    // Without cards all five answers are false.
    const Case cases[] = {
        {"{\"number\":0,\"maxQuantity\":5,\"minMax\":1,\"harmonicInPercent\":0}", false, true, false, false,
         true},
        {"{\"number\":0,\"maxQuantity\":0,\"minMax\":0,\"harmonicInPercent\":2}", true, false, true, true,
         true},
        {"{\"number\":0,\"maxQuantity\":2,\"minMax\":0},{\"number\":1,\"maxQuantity\":4,\"minMax\":3}", false,
         true, true, false, true},
        {"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = WritePeriodic(dir, "{\"series\":\"kite\",\"serial\":5,\"days\":[" +
                                                        WalkDay(kWalkDay1, c.cards) + "]}");
        TTestConfig cfg(new ConvertKite);
        cfg.SetKiteHeaders(true);
        // Takes no date range, unlike the walkers above; the flags are read after ReadData has
        // gone through the cards.
        TRecordingFileInfo info(path, &cfg);
        EXPECT_TRUE(info.ReadData()) << c.cards;
        EXPECT_EQ(c.rms, info.RmsExtraChannel()) << c.cards;
        EXPECT_EQ(c.percent, info.HarmonicInPercentWordZero()) << c.cards;
        EXPECT_EQ(c.bit0, info.MaxQuantityBit0Clear()) << c.cards;
        EXPECT_EQ(c.bit2, info.MaxQuantityBit2Clear()) << c.cards;
        EXPECT_EQ(c.bit1, info.MaxQuantityBit1Clear()) << c.cards;
    }
}

} // namespace
