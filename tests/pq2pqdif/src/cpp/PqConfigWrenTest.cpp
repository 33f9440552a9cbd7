// The Wren PQ configuration over parameter files of the fixture writer
// (tools/param_fixtures.py): cards, channels, physical channels, checks,
// header decoding and the channel of an event's calculated quantity.
#include "pq2pqdif/src/cpp/PqConfigWren.h"
#include "PqFixtures.h"
#include "WrenModel.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "platform/vcl/DateTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using orvtest::TempDir;
using pqtest::Input;
using pqtest::Quote;
typedef TPqChannel Q;

// Runs the parameter fixture writer once for one file in the test's folder. The folder and the
// JSON are quoted as single shell arguments, while options goes in unquoted so that "--name
// pqcfg00.bin" stays two arguments. The writer's error output is folded into the failure message.
// A failing ASSERT_EQ returns from this function only, so the calling test still runs on.
void Param(const TempDir& dir, const std::string& kind, const std::string& json,
           const std::string& options = "")
{
    int status = 0;
    const std::string out = orvtest::RunCommand(
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/param_fixtures.py " + kind + " " +
            Quote(dir.Path()) + " " + Quote(json) + " " + options + " 2>&1",
        &status);
    ASSERT_EQ(0, status) << out;
}

// Builds four inputs whose position in the list, not their code, is what a quantity's "inputs"
// refer to: 2 is the current input with code 8, and 3 is the one with code 9. That last one stays
// on circuit 0 whatever is passed in, so three inputs belong to the given circuit.
std::string Inputs(int circuit)
{
    const std::string c = std::to_string(circuit);
    return "\"channels\":[{\"code\":0,\"kind\":1,\"phase\":1,\"circuit\":" + c +
           "},{\"code\":1,\"kind\":1,\"phase\":2,\"circuit\":" + c +
           "},{\"code\":8,\"kind\":2,\"phase\":1,"
           "\"circuit\":" +
           c + "},{\"code\":9,\"kind\":1,\"phase\":3,\"circuit\":0}]";
}

// The start [126,1,15,8,30,0] is 15 January 2026, 8:30, with the year counted from 1900 and the
// month from 1. The sensors' values are positions in the quantity list: 1 is id 258, 2 is the
// signal quantity 259, and 99 lies past the six entries. The extra text lands just before the
// closing brace, so it must begin with a comma; a key repeated there has to win over the earlier
// one, which is how the failure cases change a single field.
std::string Card0(const std::string& extra = "")
{
    return std::string("{\"card\":0,\"board\":0,\"sampling\":6000,\"net\":\"2\",\"minmax\":0,"
                       "\"config_version\":7,\"start\":[126,1,15,8,30,0],") +
           Inputs(1) +
           ",\"quantities\":["
           "{\"id\":257,\"code\":1,\"inputs\":[0,255,255],\"unit\":6,\"reference\":230.0,\"gain\":1.0,"
           "\"offset\":0.5},"
           "{\"id\":258,\"code\":3,\"inputs\":[0,255,255],\"unit\":6,\"reference\":1.0},"
           "{\"id\":259,\"code\":7,\"inputs\":[0,255,255],\"unit\":6},"
           "{\"id\":260,\"code\":15,\"inputs\":[0,255,255],\"unit\":1},"
           "{\"id\":261,\"code\":1,\"inputs\":[2,255,255],\"unit\":7,\"reference\":5.0,\"gain\":2.0,"
           "\"offset\":0.0},"
           "{\"id\":262,\"code\":3,\"inputs\":[3,255,255],\"unit\":6}],"
           "\"sensors\":[{\"type\":7,\"id\":4660,\"value\":1},{\"type\":7,\"id\":4661,\"value\":2},"
           "{\"type\":7,\"id\":4662,\"value\":99}]" +
           extra + "}";
}

// Differs from card 0 wherever the tests must tell the two apart: '<' at 4000 gives 25 harmonic
// ranks instead of 40, and with minmax 1 the RMS quantity is expected as one channel, where card 0
// with minmax 0 gets three. The harmonics come first here, so the RMS channel follows them at
// index 25.
std::string Card1(const std::string& extra = "")
{
    return std::string("{\"card\":1,\"board\":1,\"sampling\":4000,\"net\":\"<\",\"minmax\":1,"
                       "\"config_version\":8,\"start\":[126,2,1,0,0,0],") +
           Inputs(2) +
           ",\"quantities\":[{\"id\":513,\"code\":3,\"inputs\":[2,255,255],\"unit\":7},"
           "{\"id\":514,\"code\":1,\"inputs\":[0,255,255],\"unit\":6}]" +
           extra + "}";
}

// The number of sets goes into the system record alone; both card files are written whatever it
// says. A test can therefore announce 0 or 9 sets over the same two files and see that the record
// decides, not the files found.
void WriteFolder(const TempDir& dir, int sets = 2, const std::string& card0 = Card0(),
                 const std::string& card1 = Card1())
{
    Param(dir, "system", "{\"version\":\"F\",\"pq_sets\":" + std::to_string(sets) + "}");
    Param(dir, "pqcfg", card0, "--name pqcfg00.bin");
    Param(dir, "pqcfg", card1, "--name pqcfg01.bin");
}

// Keeps the order of GetChannels, and the tests index into the result by the order of the card's
// quantities, so adding or moving a quantity in Card0 or Card1 shifts those indexes. The pointers
// refer to channels of the configuration, which must outlive the list.
std::vector<const TPqChannel*> OfCard(const TPqConfig& cfg, uint8_t card)
{
    std::vector<const TPqChannel*> out;
    for (const TPqChannel* c : cfg.GetChannels())
        if (c->GetPqCard() == card)
            out.push_back(c);
    return out;
}

TEST(PqConfigWrenTest, TwoCardsFromTheWriter)
{
    TempDir dir;
    WriteFolder(dir);
    TPqConfigWren cfg(dir.Path());
    TLogEvent event(75);
    uint8_t net = 0, harmonics = 0;
    double last = 0;
    EXPECT_EQ(2, cfg.ReadConfigurations(dir.Path(), event, net, harmonics, last));
    // Both outputs hold the values of the card read last: '<' and 25 come from card 1, although
    // card 0 has '2' and 40.
    EXPECT_EQ('<', net);
    EXPECT_EQ(25, harmonics);
    // Exact comparison of doubles works here because the expected days are built as a date plus a
    // fraction of a day and have to come out bit for bit the same; 8:30 adds 0.354 of a day.
    const std::vector<double> starts = {
        double(Sysutils::EncodeDate(2026, 1, 15) + Sysutils::EncodeTime(8, 30, 0, 0)),
        double(Sysutils::EncodeDate(2026, 2, 1))};
    EXPECT_EQ(starts, cfg.GetSetStartDates());
    EXPECT_EQ(starts[1], last);
    const std::vector<uint16_t> versions = {7, 8};
    EXPECT_EQ(versions, cfg.GetConfigVersions());

    // Card 0: RMS, RMS MIN, RMS MAX, 40 harmonic ranks, the current RMS
    // three times, 40 ranks on the input of circuit 0; signal and code 15
    // make none.
    const auto c0 = OfCard(cfg, 0);
    // The total is 86 channels, and the indexes used below follow from it: 3 is the first
    // harmonic, 43 (3 + 40) the current RMS, 45 its maximum and 46 the first harmonic on the input
    // of circuit 0. The check has to be fatal, since a shorter list would be indexed past its end.
    ASSERT_EQ(3u + 40 + 3 + 40, c0.size());
    EXPECT_EQ(Q::IDQ_RMS, c0[0]->GetQuantityType());
    EXPECT_EQ(Q::IDQ_RMS_MIN, c0[1]->GetQuantityType());
    EXPECT_EQ(Q::IDQ_RMS_MAX, c0[2]->GetQuantityType());
    for (int r = 0; r < 40; ++r) {
        EXPECT_EQ(Q::IDQ_HARM, c0[3 + r]->GetQuantityType());
        EXPECT_EQ(r, c0[3 + r]->GetHarmonicRank());
        EXPECT_EQ(VOLTAGE, c0[3 + r]->GetChannelType());
        // The harmonics take the reference of the RMS channel of their input.
        EXPECT_FLOAT_EQ(230.5f, c0[3 + r]->GetReference());
    }
    EXPECT_EQ(CURRENT, c0[43]->GetChannelType());
    EXPECT_EQ(Q::IDQ_RMS_MAX, c0[45]->GetQuantityType());
    // The input of circuit 0 is no physical channel: its harmonics refer to 0.
    EXPECT_EQ(0.0f, c0[46]->GetReference());
    const auto c1 = OfCard(cfg, 1);
    ASSERT_EQ(25u + 1, c1.size());
    EXPECT_EQ(CURRENT, c1[0]->GetChannelType());
    EXPECT_EQ(24, c1[24]->GetHarmonicRank());
    EXPECT_EQ(Q::IDQ_RMS, c1[25]->GetQuantityType());
    // Harmonic currents refer to the current input (reference x gain + offset).
    EXPECT_FLOAT_EQ(10.0f, c0[43]->GetReference() * c0[43]->GetGain());

    // Circuits: circuit 1 on card 0 and circuit 2 on card 1, each with its
    // three assigned inputs.
    const TCircuit& circuit = cfg.GetCircuits().at(1);
    EXPECT_TRUE(circuit.hasPhysicalChannels);
    // The fourth input sits on circuit 0 and must not be counted here. The map is keyed by a label
    // such as "VL1", while the name stored inside the entry is a different text, "11A1".
    ASSERT_EQ(3u, circuit.physicalChannels.size());
    const TPhysicalChannel& vl1 = circuit.physicalChannels.at("VL1");
    EXPECT_EQ("11A1", vl1.name);
    EXPECT_EQ(0, vl1.index);
    // 230.0 x 1.0 + 0.5 from quantity 257, the RMS on this input.
    EXPECT_FLOAT_EQ(230.5f, vl1.reference);
    EXPECT_FLOAT_EQ(0.5f, vl1.offset);
    EXPECT_EQ(32766.0f, vl1.fullScaleValue);
    EXPECT_EQ(1.0f, vl1.fullScale);
    EXPECT_EQ(0.0f, vl1.ratio);
    EXPECT_EQ(0.0f, circuit.physicalChannels.at("VL2").reference); // no RMS on it
    EXPECT_EQ("22A1", cfg.GetCircuits().at(2).physicalChannels.at("IL1").name);
    EXPECT_EQ(3u, cfg.GetCircuits().at(2).physicalChannels.size());

    // The maps of the last pass cover both cards, each from 0.
    EXPECT_EQ(0, cfg.Get10MinOffsetMap().GetOffset(c1[0]));
    // Offsets count bytes. Card 0 has three two-byte words (RMS, minimum, maximum) before its
    // harmonics, hence 6 below. On card 1 the harmonic quantity takes 102 bytes, that is 51 words,
    // although only 25 channels are made from it, so the offset cannot be worked out from the
    // number of channels.
    EXPECT_EQ(102, cfg.Get10MinOffsetMap().GetOffset(c1[25]));
    EXPECT_EQ(6, cfg.Get10MinOffsetMap().GetOffset(c0[3]));
    // -1 is the answer for a channel that has no place in the map, here the RMS minimum in the
    // statistic map.
    EXPECT_EQ(-1, cfg.GetStatOffsetMap().GetOffset(c0[1]));
    // After reading, no card file stays open.
    EXPECT_THROW(cfg.GetChannelOfCalcQuantity(4660, 0), com::lang::assert_exception);
}

// The system record and the card file are written under names of mixed case, and the folder is
// passed with a trailing slash, so both the search for names and the joining of paths are covered.
// With a single card the outputs are those of card 0.
TEST(PqConfigWrenTest, FileNamesOfTheDownloadInAnyCase)
{
    TempDir dir;
    Param(dir, "system", "{\"pq_sets\":1}", "--name PARAM_S");
    Param(dir, "pqcfg", Card0(), "--name PqCfg00.bin");
    TPqConfigWren cfg(dir.Path() + "/");
    TLogEvent event(75);
    uint8_t net = 0, harmonics = 0;
    double last = 0;
    EXPECT_EQ(1, cfg.ReadConfigurations(dir.Path() + "/", event, net, harmonics, last));
    EXPECT_EQ('2', net);
    EXPECT_EQ(40, harmonics);
}

// The outputs start at 9 and 5 instead of 0 so that a write to them would show: with no sets
// announced, net and last must be left as the caller set them, even though two valid card files
// lie in the folder.
TEST(PqConfigWrenTest, NoCardsReadNothing)
{
    TempDir dir;
    WriteFolder(dir, 0);
    TPqConfigWren cfg(dir.Path());
    TLogEvent event(75);
    uint8_t net = 9, harmonics = 9;
    double last = 5;
    EXPECT_EQ(0, cfg.ReadConfigurations(dir.Path(), event, net, harmonics, last));
    EXPECT_EQ(9, net);
    EXPECT_EQ(5, last);
    EXPECT_TRUE(cfg.GetChannels().empty());
    EXPECT_FALSE(cfg.Has10MinOffsetMap());
}

TEST(PqConfigWrenTest, FailuresOfTheFiles)
{
    // The versions field tells how far the read got: 0 if it stopped before any card, 1 if card 0
    // was refused and 2 if card 0 passed and card 1 was refused.
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> write;
        int kind, number, code;
        size_t versions;
    };
    const Case cases[] = {
        {"nine sets", [](const TempDir& d) { WriteFolder(d, 9); }, 2, 55517, 39, 0},
        {"no system record",
         [](const TempDir& d) {
             // The complete folder is written first and the system record is then written again
             // with --cut 8, so the cards are in order and the record is the one thing that can
             // fail.
             WriteFolder(d);
             Param(d, "system", "{}", "--cut 8");
         },
         1, 55515, 27, 0},
        {"card mismatch", [](const TempDir& d) { WriteFolder(d, 2, Card0(), Card1(",\"card\":0")); }, 2,
         55503, 39, 2},
        {"seven kilohertz", [](const TempDir& d) { WriteFolder(d, 2, Card0(",\"sampling\":7000")); }, 2,
         55545, 23, 1},
        {"31 February", [](const TempDir& d) { WriteFolder(d, 2, Card0(",\"start\":[126,2,31,0,0,0]")); }, 2,
         55507, 37, 1},
        {"hour 24", [](const TempDir& d) { WriteFolder(d, 2, Card0(",\"start\":[126,2,3,24,0,0]")); }, 2,
         55507, 37, 1},
        {"board 3", [](const TempDir& d) { WriteFolder(d, 2, Card0(",\"board\":3")); }, 2, 55502, 39, 1},
        {"net frequency", [](const TempDir& d) { WriteFolder(d, 2, Card0(",\"net\":\"X\"")); }, 2, 55505, 23,
         1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.write(dir);
        // Declared outside the try block because the version list is examined after the exception
        // has been caught.
        TPqConfigWren cfg(dir.Path());
        TLogEvent event(75);
        uint8_t net = 0, harmonics = 0;
        double last = 0;
        // Has to exist before the read, as it collects the lines written during its lifetime. Each
        // refusal must also reach the error trace with its number in parentheses, for example
        // "(55517)".
        pqtest::TraceCapture trace("E");
        try {
            cfg.ReadConfigurations(dir.Path(), event, net, harmonics, last);
            ADD_FAILURE() << c.what;
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(c.kind, e.GetLogKind()) << c.what;
            EXPECT_EQ(c.number, e.GetNumber()) << c.what;
            EXPECT_EQ(c.code, e.m_LogCode) << c.what;
        }
        // The version word of the refused card is noted once.
        EXPECT_EQ(c.versions, cfg.GetConfigVersions().size()) << c.what;
        EXPECT_TRUE(trace.Contains("(" + std::to_string(c.number) + ")")) << c.what;
    }
    TempDir empty;
    TPqConfigWren cfg(empty.Path());
    TLogEvent event(75);
    uint8_t net = 0, harmonics = 0;
    double last = 0;
    // A folder without files ends in the file exception and not in the log exception that the
    // checks above raise, so callers can tell a missing file from a refused one.
    EXPECT_THROW(cfg.ReadConfigurations(empty.Path(), event, net, harmonics, last), EOrv32FileException);
}

// The count depends on both the net character and the sampling rate: 4000 gives 30 for '2' but 25
// for '<'. Rates are matched as separate values and not as ranges, so 7000 is refused although it
// lies between the accepted 6000 and 9000, and 3999 is refused next to 4000. A count of -1 marks a
// pair that must throw.
TEST(PqConfigWrenTest, HarmonicCounts)
{
    const struct {
        char net;
        uint16_t rate;
        int count;
    } cases[] = {{'2', 4000, 30}, {'<', 4000, 25}, {'2', 5000, 35},  {'<', 5000, 30},
                 {'2', 6000, 40}, {'<', 6000, 35}, {'2', 9000, 50},  {'<', 10000, 50},
                 {'2', 7000, -1}, {'2', 3999, -1}, {'<', 10001, -1}, {'2', 0, -1}};
    for (const auto& c : cases) {
        if (c.count < 0) {
            EXPECT_THROW(TPqConfigWren::GetHarmonicCount(c.net, c.rate), EOrv32LogException) << c.rate;
        } else {
            EXPECT_EQ(c.count, TPqConfigWren::GetHarmonicCount(c.net, c.rate)) << c.rate;
        }
    }
}

// Each case starts from an accepted voltage RMS quantity and changes just enough to break one
// rule, so the number shows which check fired. In this table code 1322 goes with a fault in the
// inputs and 1323 with a wrong unit or value format.
TEST(PqConfigWrenTest, ChecksOfCalculatedQuantities)
{
    struct Case {
        const char* what;
        std::function<void(PQ_CALC_QUANTITY&)> change;
        int number; // 0: accepted
        int code;
    };
    // Adds a second input of kind 2 on the same phase and circuit, which makes a voltage and
    // current pair; the unit is then the only thing the cases vary.
    auto power = [](PQ_CALC_QUANTITY& q, uint8_t code, uint8_t unit) {
        q.byQuantityCode = code;
        q.byUnit = unit;
        q.aInputs[1] = Input(8, 2, 1, 1, 2);
    };
    // Fills three inputs of one kind with different codes on phases 1, 2 and 3, the arrangement a
    // sequence quantity is accepted with.
    auto sequence = [](PQ_CALC_QUANTITY& q, uint8_t code, uint8_t unit, uint8_t kind) {
        q.byQuantityCode = code;
        q.byUnit = unit;
        q.aInputs[0] = Input(0, kind, 1, 1, 0);
        q.aInputs[1] = Input(1, kind, 2, 1, 1);
        q.aInputs[2] = Input(2, kind, 3, 1, 2);
    };
    const Case cases[] = {
        {"voltage RMS", [](PQ_CALC_QUANTITY&) {}, 0, 0},
        {"phase 4", [](PQ_CALC_QUANTITY& q) { q.aInputs[0].byPhase = 4; }, 55510, 1322},
        {"frequency on kind 1",
         [](PQ_CALC_QUANTITY& q) {
             // Unit and format are already right for a frequency, which leaves the input kind as
             // the sole fault; the accepted case further down has the same settings with kind 3.
             q.byQuantityCode = 2;
             q.byUnit = HERTZ;
             q.byValueFormat = 0;
         },
         55512, 1322},
        {"frequency in volts",
         [](PQ_CALC_QUANTITY& q) {
             q.byQuantityCode = 2;
             q.aInputs[0].byInputKind = 3;
             q.byValueFormat = 0;
         },
         55513, 1323},
        {"frequency",
         [](PQ_CALC_QUANTITY& q) {
             q.byQuantityCode = 2;
             q.byUnit = HERTZ;
             q.aInputs[0].byInputKind = 3;
             q.byValueFormat = 0;
         },
         0, 0},
        {"format", [](PQ_CALC_QUANTITY& q) { q.byValueFormat = 0; }, 55511, 1323},
        {"current in volts", [](PQ_CALC_QUANTITY& q) { q.aInputs[0].byInputKind = 2; }, 55515, 1323},
        {"current THD",
         [](PQ_CALC_QUANTITY& q) {
             q.byQuantityCode = 5;
             q.byUnit = PERCENT;
             q.aInputs[0].byInputKind = 2;
         },
         0, 0},
        {"voltage in amps", [](PQ_CALC_QUANTITY& q) { q.byUnit = AMPS; }, 55516, 1323},
        {"voltage THD in volts", [](PQ_CALC_QUANTITY& q) { q.byQuantityCode = 5; }, 55516, 1323},
        {"harmonic on no input",
         [](PQ_CALC_QUANTITY& q) {
             q.byQuantityCode = 4;
             q.aInputs[0].byInputKind = 0;
         },
         55517, 1322},
        {"signal in percent",
         [](PQ_CALC_QUANTITY& q) {
             q.byQuantityCode = 7;
             q.byUnit = PERCENT;
         },
         55519, 1323},
        {"flicker in volts", [](PQ_CALC_QUANTITY& q) { q.byQuantityCode = 6; }, 55519, 1323},
        {"code 15",
         [](PQ_CALC_QUANTITY& q) {
             // Accepted although its unit is 0. Such a quantity passes the check yet makes no
             // channel, as the card 0 counts show.
             q.byQuantityCode = 15;
             q.byUnit = 0;
         },
         0, 0},
        {"power on one input",
         [](PQ_CALC_QUANTITY& q) {
             // The second input stays as the starting quantity has it, which is reported as 55522.
             // When a second input is filled in but has kind 0, as in the later case, the number
             // is 55528.
             q.byQuantityCode = 11;
             q.byUnit = WATTS;
         },
         55522, 1322},
        {"P in VA", [&](PQ_CALC_QUANTITY& q) { power(q, 11, VA); }, 55523, 1323},
        {"Q in watts", [&](PQ_CALC_QUANTITY& q) { power(q, 12, WATTS); }, 55524, 1323},
        {"S in vars", [&](PQ_CALC_QUANTITY& q) { power(q, 13, VARS); }, 55525, 1323},
        {"PF in percent", [&](PQ_CALC_QUANTITY& q) { power(q, 14, PERCENT); }, 55526, 1323},
        {"P", [&](PQ_CALC_QUANTITY& q) { power(q, 11, WATTS); }, 0, 0},
        {"P without second input",
         [&](PQ_CALC_QUANTITY& q) {
             power(q, 11, WATTS);
             q.aInputs[1].byInputKind = 0;
         },
         55528, 1322},
        {"voltage sequence", [&](PQ_CALC_QUANTITY& q) { sequence(q, 21, VOLTS, 3); }, 0, 0},
        {"current S2S1", [&](PQ_CALC_QUANTITY& q) { sequence(q, 24, PERCENT, 2); }, 0, 0},
        {"voltage sequence in amps", [&](PQ_CALC_QUANTITY& q) { sequence(q, 22, AMPS, 1); }, 55530, 1323},
        {"current sequence in volts", [&](PQ_CALC_QUANTITY& q) { sequence(q, 23, VOLTS, 2); }, 55531, 1323},
        {"mixed sequence",
         [&](PQ_CALC_QUANTITY& q) {
             sequence(q, 21, VOLTS, 1);
             q.aInputs[2].byInputKind = 2;
         },
         55532, 1322},
        {"repeated sequence input",
         [&](PQ_CALC_QUANTITY& q) {
             // The third input gets code 0 again, the code of the first, while kind and phase
             // remain valid, so it is the repetition that is refused.
             sequence(q, 21, VOLTS, 1);
             q.aInputs[2].byInputCode = 0;
         },
         55535, 1322},
    };
    for (const Case& c : cases) {
        // A fresh quantity for every case, since the changes would otherwise pile up.
        PQ_CALC_QUANTITY q = pqtest::Quantity(1, VOLTS);
        c.change(q);
        if (c.number == 0) {
            EXPECT_NO_THROW(TPqConfigWren::CheckCalcQuantity(q)) << c.what;
            continue;
        }
        try {
            TPqConfigWren::CheckCalcQuantity(q);
            ADD_FAILURE() << c.what;
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(2, e.GetLogKind()) << c.what;
            EXPECT_EQ(c.number, e.GetNumber()) << c.what;
            EXPECT_EQ(c.code, e.m_LogCode) << c.what;
        }
    }
}

TEST(PqConfigWrenTest, DayAndCardHeaders)
{
    TPqConfigWren cfg("");
    // Both decoders read the same twelve bytes, low byte first: 34 12 is 0x1234 and 80 4F 6E 38 is
    // 0x386E4F80. The bytes around the one-byte fields are not zero on purpose: a card number read
    // as two bytes would be 0xBBAA, and a count read as two bytes would be 0x0903 instead of 3.
    uint8_t raw[12] = {0xAA, 0xBB, 0x34, 0x12, 0x80, 0x4F, 0x6E, 0x38, 3, 9, 9, 9};
    EXPECT_EQ(12, cfg.GetDayHeaderSize());
    const DayDataHeader d = cfg.DecodeDayHeader(raw, 12);
    EXPECT_EQ(0x1234, d.serialNumber);
    EXPECT_EQ(0x386E4F80, d.time);
    EXPECT_EQ(3, d.nbCards);
    EXPECT_EQ(0u, d.error);
    const CardHeader c = cfg.DecodeCardHeader(raw, 12);
    EXPECT_EQ(0xAA, c.cardNumber);
    EXPECT_EQ(0x386E4F80u, c.dataLength);
    EXPECT_EQ(3, c.nb10MinBlocks);
    // The quiet look used to size the readers' lists: no card number.
    CardHeader peeked;
    ASSERT_TRUE(cfg.PeekCardHeader(raw, 12, peeked));
    EXPECT_EQ(0, peeked.cardNumber);
    EXPECT_EQ(c.dataLength, peeked.dataLength);
    EXPECT_EQ(c.nb10MinBlocks, peeked.nb10MinBlocks);
    // One byte short of the header: the quiet look answers false, while the two decoders below
    // throw, each with its own number.
    EXPECT_FALSE(cfg.PeekCardHeader(raw, 11, peeked));
    try {
        cfg.DecodeDayHeader(raw, 11);
        ADD_FAILURE();
    } catch (const EOrv32LogException& e) {
        EXPECT_EQ(55506, e.GetNumber());
        EXPECT_EQ(1323, e.m_LogCode);
    }
    try {
        cfg.DecodeCardHeader(raw, 11);
        ADD_FAILURE();
    } catch (const EOrv32LogException& e) {
        EXPECT_EQ(55507, e.GetNumber());
        EXPECT_EQ(1323, e.m_LogCode);
    }
    // With no configuration read there is no time shift, and a lookup by id gives a null pointer
    // instead of an exception.
    EXPECT_EQ(0.0, cfg.GetTimeShift());
    EXPECT_EQ(nullptr, cfg.GetPhysicalChannelOfId(1));
}

TEST(PqConfigWrenTest, ChannelOfAnEventsCalculatedQuantity)
{
    TempDir dir;
    WriteFolder(dir);
    TPqConfigWren cfg(dir.Path());
    TLogEvent event(75);
    uint8_t net = 0, harmonics = 0;
    double last = 0;
    cfg.ReadConfigurations(dir.Path(), event, net, harmonics, last);
    // Taken before the card is opened and compared afterwards, so opening a card must leave the
    // channels made by the read in place. Index 3 follows the three RMS channels of quantity 257.
    const TPqChannel* firstHarmonic = OfCard(cfg, 0)[3];
    ASSERT_NE(nullptr, cfg.OpenConfig(0, event));
    // Sensor 4660 names calculated quantity 1 (id 258): the first channel
    // of that quantity on the card.
    EXPECT_EQ(firstHarmonic, cfg.GetChannelOfCalcQuantity(4660, 0));
    // In order: 4661 names the signal quantity, which has no channel; 4662 names position 99, past
    // the list; sensor 1 is not in the card's table; and 4660 is asked for card 1, which has no
    // channel of quantity 258. A quantity without a channel gives kind 0, a sensor that leads to
    // no quantity gives kind 2.
    const struct {
        uint16_t sensor;
        uint8_t card;
        int kind, number;
    } failures[] = {{4661, 0, 0, 55503}, {4662, 0, 2, 55502}, {1, 0, 2, 55502}, {4660, 1, 0, 55503}};
    for (const auto& f : failures) {
        try {
            cfg.GetChannelOfCalcQuantity(f.sensor, f.card);
            ADD_FAILURE() << f.sensor;
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(f.kind, e.GetLogKind()) << f.sensor;
            EXPECT_EQ(f.number, e.GetNumber()) << f.sensor;
        }
    }
    // Opening the card again checks it again and notes no version.
    EXPECT_THROW(cfg.OpenConfig(1, event), com::lang::assert_exception);
    cfg.CloseConfig();
    cfg.CloseConfig();
    ASSERT_NE(nullptr, cfg.OpenConfig(1, event));
    // Still the two versions noted by ReadConfigurations, although cards 0 and 1 have each been
    // opened once more. The harmonic count below now belongs to card 1.
    EXPECT_EQ(2u, cfg.GetConfigVersions().size());
    EXPECT_EQ(25, cfg.GetHarmonicCountOfCard());
}

} // namespace
