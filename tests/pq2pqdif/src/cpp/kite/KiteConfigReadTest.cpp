// The Kite PQ configuration on configuration sets written by
// tools/kite_fixtures.py and read through the real Quillset and Gaugebook,
// with the file information of periodic files from tools/pq_fixtures.py.
#include "tests/pq2pqdif/src/cpp/kite/KiteSet.h"

#include "pq2pqdif/src/cpp/OffsetmapKite.h"
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <vector>

// Each test writes a JSON set into a temporary folder, opens a configuration on it and compares
// channels, index lists, offsets, physical channels or decoded headers with values worked out by
// hand. SetJson wraps quantities in a fixed circuit, and kQuantities is the usual list; Kinds and
// NumberOf turn channel lists and thrown errors into comparable values. Tests that involve a
// periodic file also write one and read it through the same configuration. Since a second live
// configuration asserts, scopes and loop bodies are laid out so that one is destroyed before the
// next is made.
typedef TPqChannel Q;
using orvtest::TempDir;

namespace {

// One circuit with two voltage inputs, one current input and one input
// without phase; quantities on PQ cards 0 (5600) and 1 (5601).
std::string SetJson(const std::string& quantities, const std::string& extra = "", int net = 50,
                    int offset = 0)
{
    // The circuit holds the inputs, the starters and every quantity given.
    std::string members = "10000, 10001, 10002, 10003, 23000, 23001";
    // Matches five-digit ids that start with 4, written with exactly one space after the colon. A
    // quantity spelled otherwise, or numbered outside that range, would stay out of the circuit's
    // members. For "id": 40001 the captured group is 40001.
    static const std::regex id(R"re("id": (4\d{4}))re");
    for (std::sregex_iterator it(quantities.begin(), quantities.end(), id), end; it != end; ++it)
        members += ", " + (*it)[1].str();
    // The net frequency and the time offset go in unchecked, so a test can write a frequency of 0
    // on purpose.
    return R"({"net_frequency": )" + std::to_string(net) + R"(, "time_offset": )" + std::to_string(offset) +
           R"(,
  "circuits": [{"id": 30000, "name": "Feeder A", "number": 1, "members": [)" +
           members + R"(]},
               {"id": 30001, "name": "Spare", "number": 2, "members": []}],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5, "offset": 1.0,
     "f56": 2.0},
    {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5},
    {"id": 10002, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25},
    {"id": 10003, "name": "UN", "terminal": 48, "code_b": 1, "phase": 0, "unit": 29, "scale": 0.5}],
  "quantities": [)" +
           quantities + R"(],
  "sensors": [{"id": 20000, "carrier_key": 0}, {"id": 20001, "carrier_key": 256}],
  "starters": [{"id": 23000, "carrier_key": 48, "card": 5601, "calc_type": 5004},
               {"id": 23001, "carrier_key": 32, "card": 5601, "calc_type": 5006}],
  "descriptions": {"4000": [], "4001": [], "4002": [], "4003": [], "4004": [], "4010": [], "4011": [],
                   "4014": [], "4016": [], "4017": [], "4029": [], "4013": [["IntParam", 1, "HarmonicRank"]],
                   "4012": [["IntParam", 1, "HarmonicRank"]]})" +
           extra + "}";
}

// The order here differs on purpose from the expected channel order: 40002 stands third but its
// two channels come after those of 40007. Inputs are location words, so 0, 16 and 32 mean inputs
// 0, 1 and 2. Types 4011 and 4016 yield no channel. Many expectations below depend on this list,
// so a change here shifts names, offsets and counts in several tests.
const char* const kQuantities = R"(
    {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.5,
     "key": 256},
    {"id": 40001, "name": "U1 H3", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [3]},
    {"id": 40002, "name": "U1 Pst", "type": 4014, "card": 5600, "phase": 1, "unit": 1, "inputs": [0]},
    {"id": 40003, "name": "U1 THD", "type": 4002, "card": 5600, "phase": 1, "inputs": [0]},
    {"id": 40004, "name": "No type", "type": 4011, "card": 5600, "phase": 1, "inputs": [0]},
    {"id": 40005, "name": "No type 2", "type": 4016, "card": 5600, "phase": 1, "inputs": [0]},
    {"id": 40006, "name": "I1 TDD", "type": 4003, "card": 5600, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32]},
    {"id": 40007, "name": "I1 IH2", "type": 4013, "card": 5600, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "ints": [2]},
    {"id": 40008, "name": "U S2S1", "type": 4010, "card": 5600, "phase": 0, "unit": 1, "inputs": [0, 16, 32]},
    {"id": 40009, "name": "P total", "type": 4029, "card": 5601, "phase": 0, "unit": 38,
     "inputs": [0, 16, 32, 48, 64, 80]})";

// The configuration of dir, opened.
struct Opened {
    // The folder must already hold a set, because opening an empty one throws. The configuration
    // lives as long as this object, which therefore has to go out of scope before another is
    // built.
    explicit Opened(const TempDir& dir) : cfg(1, dir.Path(), "") { cfg.OpenConfig(); }
    TPqConfigKite cfg;
};

// A one-day Kite periodic file whose card data header carries these words.
std::string FileWithWords(const TempDir& dir, int minMax, int maxQuantity, int percent)
{
    // One block is enough, as the tests using this file look at the header words and not at the
    // values. The words end up in card 0.
    return pqtest::WritePeriodic(dir, R"({"series": "kite", "days": [{"cards": [{"number": 0, "minMax": )" +
                                          std::to_string(minMax) + R"(, "maxQuantity": )" +
                                          std::to_string(maxQuantity) + R"(, "harmonicInPercent": )" +
                                          std::to_string(percent) + R"(, "blocks": [{"index": 0}]}]}]})");
}

// Gives one "name:kind;" entry per channel in list order, so a single string comparison checks
// order, count and kind together. A % follows the kind when the channel's percent word is set, as
// in "U1 H3:HARM%;". Every channel has to be a TPqChannelKite, since the cast result is used
// without a test.
std::string Kinds(const TPqConfigKite& cfg)
{
    std::string out;
    for (const TPqChannel* c : cfg.GetChannels()) {
        const TPqChannelKite* k = dynamic_cast<const TPqChannelKite*>(c);
        const Q::PqQuantityType t = c->GetQuantityType();
        // The long-term flicker has no text of its own.
        out += c->GetName() + ":" +
               (t == Q::IDQ_LONG_FLKR ? std::string("LONG_FLKR") : QuantityTypeText(&t)) +
               (k->GetHarmonicInPercentWord() ? "%" : "") + ";";
    }
    return out;
}

// Runs f and returns the number of the log exception it throws, or 0 when it returns normally.
// Exceptions of other types pass through to the test. The kind and code are written only when a
// log exception was caught, so callers set them beforehand.
int NumberOf(const std::function<void()>& f, int* kind = nullptr, int* code = nullptr)
{
    try {
        f();
    } catch (const EOrv32LogException& e) {
        if (kind)
            *kind = e.GetLogKind();
        if (code)
            *code = e.GetLogCode();
        return e.GetNumber();
    }
    return 0;
}

} // namespace

TEST(KiteConfigRead, ConfigPathOfTheFolder)
{
    // Each configuration is a temporary that ends with its statement, which lets three be made in
    // a row. A trailing backslash is dropped before "/Config" is added, and an empty folder gives
    // a relative path without a leading slash.
    EXPECT_EQ("a/Config", TPqConfigKite(1, "a", "").GetConfigPath());
    EXPECT_EQ("a/Config", TPqConfigKite(1, "a\\", "").GetConfigPath());
    EXPECT_EQ("Config", TPqConfigKite(1, "", "").GetConfigPath());
}

TEST(KiteConfigRead, OpeningTakesFrequencyAndTimeShift)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities, "", 60, 6));
    {
        // The trailing backslash checks that the files are found through the cleaned path too, not
        // just that the path text looks right.
        TPqConfigKite cfg(1, dir.Path() + "\\", "");
        cfg.OpenConfig();
        cfg.OpenConfig(); // once only
        EXPECT_TRUE(cfg.IsOpened());
        EXPECT_EQ(60, cfg.GetNetFrequency());
        // The offset of 6 in the set comes back as 6 / 24 = 0.25.
        EXPECT_DOUBLE_EQ(0.25, cfg.GetTimeShift());
        cfg.CloseConfig();
        EXPECT_FALSE(cfg.IsOpened());
        cfg.OpenConfig();
        EXPECT_TRUE(cfg.IsOpened());
    }
    // The same folder is written again after the first configuration has gone, so the 0.0 below
    // also shows that no shift is carried over from the earlier one.
    kitetest::WriteSet(dir, SetJson(kQuantities, "", 50, 0));
    Opened o(dir);
    EXPECT_DOUBLE_EQ(0.0, o.cfg.GetTimeShift());
    // Only one configuration at a time.
    EXPECT_THROW(TPqConfigKite(2, dir.Path(), ""), com::lang::assert_exception);
}

TEST(KiteConfigRead, FailuresOfOpenAndFrequency)
{
    TempDir dir;
    {
        TPqConfigKite cfg(1, dir.Path(), "");
        int kind = 0, code = 0;
        // Nothing has been written to the folder yet, so opening must fail, and the object must
        // still report itself as closed afterwards.
        EXPECT_EQ(55602, NumberOf([&] { cfg.OpenConfig(); }, &kind, &code));
        EXPECT_EQ(2, kind);
        EXPECT_EQ(23, code);
        EXPECT_FALSE(cfg.IsOpened());
    }
    kitetest::WriteSet(dir, SetJson(kQuantities, "", 0));
    TPqConfigKite cfg(1, dir.Path(), "");
    // A value that no set here contains, so that finding 9 afterwards proves the output was left
    // untouched by the failed read.
    uint8_t net = 9;
    try {
        // Called without OpenConfig: the read gets as far as the frequency of the set by itself.
        // The check has to come before any channel is built, which the empty channel list below
        // confirms.
        cfg.ReadParameters(net, nullptr);
        FAIL() << "a net frequency of 0 was taken";
    } catch (const com::lang::assert_exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("m_byNetFrequency > 0"));
    }
    EXPECT_TRUE(cfg.GetChannels().empty());
    EXPECT_EQ(9, net);
}

TEST(KiteConfigRead, ChannelsOfTheQuantitiesWithoutFileInformation)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities));
    // Captures debug traces, where the skipped quantities are reported. It has to exist before
    // FillPqChannels runs.
    pqtest::TraceCapture trace("D");
    Opened o(dir);
    o.cfg.FillPqChannels(nullptr);
    // Sorted quantities; the long-term flicker always before its short-term one.
    EXPECT_EQ("U1 RMS:RMS;U1 H3:HARM;U1 THD:THD;I1 TDD:TDD;I1 IH2:IHARM;U1 Pst:LONG_FLKR;U1 Pst:SHRT_FLKR;"
              "U S2S1:S2S1;P total:P;",
              Kinds(o.cfg));
    EXPECT_TRUE(trace.Contains("Calculated Quantities skipped (Unsuported):No type"));
    EXPECT_TRUE(trace.Contains("Calculated Quantities skipped (Unsuported):No type 2"));
    // The power of six inputs (4029) is a line-to-line quantity.
    o.cfg.UpdateLineToLineFlag();
    // kQuantities holds no 4017 quantity, so here the flag can only come from the six-input power.
    EXPECT_TRUE(o.cfg.HasLayoutFlag());
    const TPqChannel* p = o.cfg.GetChannels().back();
    // Board 5601 becomes card 1 and board 5600 card 0; the power is the only quantity on 5601 and
    // comes last.
    EXPECT_EQ(1, p->GetPqCard());
    EXPECT_EQ(0, o.cfg.GetChannels().front()->GetPqCard());
    EXPECT_FLOAT_EQ(0.5f, o.cfg.GetChannels().front()->GetGain());
}

TEST(KiteConfigRead, ExtraChannelsFollowTheFileInformation)
{
    struct Case {
        int minMax, maxQuantity, percent;
        const char* kinds;
    };
    // The rows show how the three words act together. With minMax 0 only RMS gains MIN and MAX,
    // whatever maxQuantity says. With minMax 1 the other kinds gain MAX, and set bits in
    // maxQuantity take them away: 1 removes HARM, THD and TDD MAX, while 6 removes IHARM and S2S1
    // MAX. Harmonics carry the % when the percent word is 0 and lose it for 1 and 5;
    // interharmonics never show it.
    const Case cases[] = {
        {0, 7, 1,
         "U1 RMS:RMS MIN;U1 RMS:RMS MAX;U1 RMS:RMS;U1 H3:HARM;U1 THD:THD;I1 TDD:TDD;I1 IH2:IHARM;"
         "U1 Pst:LONG_FLKR;U1 Pst:SHRT_FLKR;U S2S1:S2S1;P total:P;"},
        {1, 0, 0,
         "U1 RMS:RMS;U1 H3:HARM MAX%;U1 H3:HARM%;U1 THD:THD MAX;U1 THD:THD;I1 TDD:TDD MAX;I1 TDD:TDD;"
         "I1 IH2:IHARM MAX;I1 IH2:IHARM;U1 Pst:LONG_FLKR;U1 Pst:SHRT_FLKR;U S2S1:S2S1 MAX;U S2S1:S2S1;P "
         "total:P;"},
        {1, 6, 5,
         "U1 RMS:RMS;U1 H3:HARM MAX;U1 H3:HARM;U1 THD:THD MAX;U1 THD:THD;I1 TDD:TDD MAX;I1 TDD:TDD;I1 "
         "IH2:IHARM;"
         "U1 Pst:LONG_FLKR;U1 Pst:SHRT_FLKR;U S2S1:S2S1;P total:P;"},
        {1, 1, 0,
         "U1 RMS:RMS;U1 H3:HARM%;U1 THD:THD;I1 TDD:TDD;I1 IH2:IHARM MAX;I1 IH2:IHARM;U1 Pst:LONG_FLKR;"
         "U1 Pst:SHRT_FLKR;U S2S1:S2S1 MAX;U S2S1:S2S1;P total:P;"},
    };
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities));
    for (const Case& c : cases) {
        // A new folder and configuration per row keep the channels of one row out of the next.
        TempDir fileDir;
        Opened o(dir);
        TRecordingFileInfo info(FileWithWords(fileDir, c.minMax, c.maxQuantity, c.percent), &o.cfg);
        // The header words are known only once the file is read, so this must come before
        // FillPqChannels, which picks the extra channels from them.
        ASSERT_TRUE(info.ReadData());
        o.cfg.FillPqChannels(&info);
        EXPECT_EQ(c.kinds, Kinds(o.cfg)) << c.minMax << " " << c.maxQuantity << " " << c.percent;
    }
}

TEST(KiteConfigRead, LineToLineQuantitySetsTheFlag)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(std::string(kQuantities) + R"(,
    {"id": 40010, "name": "U12 RMS", "type": 4017, "card": 5600, "phase": 1, "inputs": [0, 16]})"));
    Opened o(dir);
    uint8_t net = 0;
    o.cfg.ReadParameters(net, nullptr);
    EXPECT_EQ(50, net);
    EXPECT_TRUE(o.cfg.HasLayoutFlag());
    ASSERT_NE(nullptr, o.cfg.GetPhysicalChannelIndexList());
    // The lists are keyed by card number and hold sorted input numbers without duplicates. They
    // decide which position a channel's input has within its card.
    const auto& lists = *o.cfg.GetPhysicalChannelIndexList();
    // Card 0: inputs 0, 1, 2 (0x0000, 0x0010, 0x0020); card 1: the six of the
    // power and the starter's input 3 (0x0030) once.
    ASSERT_EQ(2u, lists.size());
    EXPECT_EQ((std::list<uint16_t>{0, 1, 2}), lists.at(0));
    EXPECT_EQ((std::list<uint16_t>{0, 1, 2, 3, 4, 5}), lists.at(1));
    for (const TPqChannel* c : o.cfg.GetChannels()) {
        const TPqChannelKite* k = dynamic_cast<const TPqChannelKite*>(c);
        if (c->GetName() == "U12 RMS") {
            EXPECT_EQ((std::list<uint16_t>{0}), k->GetPqParameterIndexList()); // its first input only
        }
        if (c->GetName() == "P total") {
            // Positions equal input numbers here because card 1 holds 0 to 5 without a gap; the
            // next test uses a list where the two differ.
            EXPECT_EQ((std::list<uint16_t>{0, 1, 2, 3, 4, 5}), k->GetPqParameterIndexList());
        }
        if (c->GetName() == "U S2S1") {
            EXPECT_EQ((std::list<uint16_t>{0, 1, 2}), k->GetPqParameterIndexList());
        }
        if (c->GetName() == "I1 TDD") {
            EXPECT_EQ((std::list<uint16_t>{2}), k->GetPqParameterIndexList());
        }
    }
}

TEST(KiteConfigRead, IndexListsInEntryOrderAndStarters)
{
    // The results fit high byte times 8 plus bits 4 to 6. 0x0120 gives 1 * 8 + 2 = 10, and 0x1F70
    // gives 31 * 8 + 7 = 255, the largest value. Bit 7 does not count, so 0x0080 gives 0.
    EXPECT_EQ(10, TPqConfigKite::ChannelIndexOfLocation(0x0120));
    EXPECT_EQ(255, TPqConfigKite::ChannelIndexOfLocation(0x1F70));
    EXPECT_EQ(0, TPqConfigKite::ChannelIndexOfLocation(0x0080));
    TempDir dir;
    // Entries out of order: positions follow the entries, each its place in
    // the sorted card list; 0x0120 is input 10.
    kitetest::WriteSet(dir, SetJson(R"(
    {"id": 40000, "name": "P total", "type": 4029, "card": 5601, "phase": 0, "unit": 38,
     "inputs": [288, 16, 0, 32, 64, 80]},
    {"id": 40001, "name": "U12", "type": 4017, "card": 5600, "phase": 1, "inputs": [0, 16]})"));
    Opened o(dir);
    uint8_t net = 0;
    o.cfg.ReadParameters(net, nullptr);
    const auto& lists = *o.cfg.GetPhysicalChannelIndexList();
    EXPECT_EQ((std::list<uint16_t>{0, 1}), lists.at(0));
    // The starter of 5004 adds input 3 to card 1; the one of 5006 adds nothing.
    EXPECT_EQ((std::list<uint16_t>{0, 1, 2, 3, 4, 5, 10}), lists.at(1));
    for (const TPqChannel* c : o.cfg.GetChannels()) {
        const TPqChannelKite* k = dynamic_cast<const TPqChannelKite*>(c);
        if (c->GetName() == "P total") {
            // The inputs 288, 16, 0, 32, 64, 80 are the numbers 10, 1, 0, 2, 4, 5. In the card
            // list 0, 1, 2, 3, 4, 5, 10 the 10 stands at position 6, and the starter's 3 keeps 4
            // and 5 at positions 4 and 5.
            EXPECT_EQ((std::list<uint16_t>{6, 1, 0, 2, 4, 5}), k->GetPqParameterIndexList());
        }
        if (c->GetName() == "U12") {
            EXPECT_EQ((std::list<uint16_t>{0}), k->GetPqParameterIndexList());
        }
    }
}

TEST(KiteConfigRead, MissingInputIsAnErrorNotAShift)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities));
    Opened o(dir);
    // The steps are called one by one instead of through ReadParameters, so that the quantities
    // can be changed between making the channels and building the card lists.
    o.cfg.FillPqChannels(nullptr);
    o.cfg.FillPhysicalChannels();
    // The card list is built from other inputs than the channels name.
    for (HarlVontar::DllCalcultatedQuantitie& q : o.cfg.GetDllConfig().m_Quantities)
        if (q.m_strName == "U1 THD")
            q.m_ChannelNumbers[1] = 0x0200;
        else
            q.m_ChannelNumbers[1] = 0x0010;
    o.cfg.PreparePhysicalChannelIndexList();
    pqtest::TraceCapture trace("E");
    // An input that is not in its card's list must end in error 55603. A position taken anyway
    // would make the channel read another input's data.
    EXPECT_EQ(55603, NumberOf([&] { o.cfg.PreparePqParameterIndexList(); }));
    EXPECT_TRUE(trace.Contains("Exception caught while preparing PQ parameter index list"));
}

TEST(KiteConfigRead, RefusedQuantityLeavesOffsetsAlone)
{
    std::map<std::string, int32_t> without, with;
    // Round 0 reads the plain set, round 1 the same set with one more quantity that must be
    // refused. Both the folder and the configuration are local to the round.
    for (int round = 0; round < 2; ++round) {
        TempDir dir;
        std::string q = kQuantities;
        if (round == 1) // flicker on a current input: refused with its long-term channel
            q += R"(, {"id": 40010, "name": "I flicker", "type": 4014, "card": 5600, "phase": 1, "code_b": 2,
                       "unit": 1, "inputs": [32]})";
        kitetest::WriteSet(dir, SetJson(q));
        Opened o(dir);
        uint8_t net = 0;
        o.cfg.ReadParameters(net, nullptr);
        std::map<std::string, int32_t>& out = round == 0 ? without : with;
        for (const TPqChannel* c : o.cfg.GetChannels()) {
            const Q::PqQuantityType t = c->GetQuantityType();
            // Packs three offsets into one number, so that a shift in any of the maps shows up in
            // one comparison. Offsets 4, 12 and 8 would give 4012008; the parts stay apart as long
            // as the last two are below 1000.
            out[c->GetName() + QuantityTypeText(&t)] = o.cfg.Get10MinOffsetMap().GetOffset(c) * 1000000 +
                                                       o.cfg.GetStatOffsetMap().GetOffset(c) * 1000 +
                                                       o.cfg.GetHistoOffsetMap().GetOffset(c);
        }
    }
    EXPECT_EQ(without, with);
    // Ten quantities, less two unsupported, plus the extra long-term flicker channel make nine.
    // The count also shows that the keys are distinct and that neither channel of the refused
    // flicker was kept.
    EXPECT_EQ(9u, with.size());
}

TEST(KiteConfigRead, PhysicalChannelsByOneIndexRule)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities));
    Opened o(dir);
    pqtest::TraceCapture trace("EW");
    o.cfg.FillPhysicalChannels();
    const TCircuitMap& circuits = o.cfg.GetCircuits();
    ASSERT_EQ(2u, circuits.size());
    // The map is keyed by the circuit's number from the set, not by its id 30000.
    const TCircuit& feeder = circuits.at(1);
    EXPECT_EQ("Feeder A", feeder.text);
    EXPECT_TRUE(circuits.at(2).physicalChannels.empty());
    EXPECT_EQ("Spare", circuits.at(2).text);
    // The input without a phase makes no "VL0".
    ASSERT_EQ(3u, feeder.physicalChannels.size());
    EXPECT_EQ(0u, feeder.physicalChannels.count("VL0"));
    EXPECT_TRUE(trace.Contains("Physical channel without a phase left out: UN"));
    const TPhysicalChannel& vl1 = feeder.physicalChannels.at("VL1");
    EXPECT_EQ(0, vl1.index);
    EXPECT_EQ("11A1", vl1.name);
    // With scale 0.5 and offset 1.0 the full scale is 32766 * 0.5 / sqrt(2) + 1, about 11585.53.
    // The reference applies the f56 factor of 2 before the offset is added, which gives about
    // 23170.06 and not twice the full scale.
    EXPECT_FLOAT_EQ(float(2.0 * 32766 * 0.5 / std::sqrt(2.0) + 1.0), vl1.reference);
    EXPECT_FLOAT_EQ(float(32766 * 0.5 / std::sqrt(2.0) + 1.0), vl1.fullScaleValue);
    EXPECT_EQ(1, feeder.physicalChannels.at("VL2").index);
    // IL1 is on terminal 32, input 2 in the card lists, yet its index is 0. The two numberings
    // must not be mixed.
    EXPECT_EQ(0, feeder.physicalChannels.at("IL1").index);

    // Building a single channel by id must agree with the one from FillPhysicalChannels. A channel
    // without a phase and an unknown id both give null, so callers have to test the result.
    std::unique_ptr<TPhysicalChannel> made = o.cfg.MakePhysicalChannel(10000);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(vl1.index, made->index);
    EXPECT_EQ(1, made->circuitId);
    EXPECT_FLOAT_EQ(0.0f, made->ratio);
    EXPECT_EQ(vl1.reference, made->reference);
    EXPECT_EQ(nullptr, o.cfg.MakePhysicalChannel(10003)); // no phase
    EXPECT_EQ(nullptr, o.cfg.MakePhysicalChannel(10009));
    // Sensor 20000 has carrier key 0, the terminal of UL1, and so leads to the same channel as id
    // 10000.
    std::unique_ptr<TPhysicalChannel> bySensor = o.cfg.GetPhysicalChannelOfId(20000);
    ASSERT_NE(nullptr, bySensor);
    EXPECT_EQ("11A1", bySensor->name);
    EXPECT_EQ(nullptr, o.cfg.GetPhysicalChannelOfId(20099));
    EXPECT_TRUE(trace.Contains("Cannot find a Channel using the sensor with id=20099"));
}

TEST(KiteConfigRead, ChannelOfACalculatedQuantity)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities));
    Opened o(dir);
    o.cfg.FillPqChannels(nullptr);
    pqtest::TraceCapture trace("E");
    // Sensor 20001 has carrier key 256, the key that U1 RMS bears in kQuantities. The lookup
    // returns one of the channels already made, hence the FillPqChannels call before it.
    TPqChannel* c = o.cfg.GetChannelOfCalcQuantity(20001, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("U1 RMS", c->GetName());
    EXPECT_EQ(nullptr, o.cfg.GetChannelOfCalcQuantity(20099, 0));
}

TEST(KiteConfigRead, DayAndCardHeaders)
{
    // Decoding headers needs neither a folder nor an opened configuration.
    TPqConfigKite cfg(1, "", "");
    EXPECT_EQ(56, cfg.GetDayHeaderSize());
    EXPECT_EQ(16, cfg.GetCardHeaderSize());
    uint8_t day[56] = {};
    day[12] = 0x34;
    day[13] = 0x12;
    const uint32_t time = 946771200;
    std::memcpy(day + 40, &time, 4);
    day[44] = 2;
    // An error word of all ones reads as 0, meaning no error, while another value such as 5 is
    // passed on unchanged.
    std::memset(day + 48, 0xFF, 4);
    DayDataHeader d = cfg.DecodeDayHeader(day, 56);
    EXPECT_EQ(0x1234, d.serialNumber);
    EXPECT_EQ(int32_t(time), d.time);
    EXPECT_EQ(2, d.nbCards);
    EXPECT_EQ(0u, d.error);
    const uint32_t five = 5;
    std::memcpy(day + 48, &five, 4);
    EXPECT_EQ(5u, cfg.DecodeDayHeader(day, 56).error);
    // One byte less than the header size is refused.
    EXPECT_EQ(55604, NumberOf([&] { cfg.DecodeDayHeader(day, 55); }));

    // The board id also settles the byte order. Read big-endian, 00 00 15 E0 is 5600, so the
    // length 00 00 02 01 is turned as well and gives 0x0201. The block count at byte 8 is not
    // turned: 7, 0 stays 7.
    uint8_t card[16] = {0x00, 0x00, 0x15, 0xE0, 0x00, 0x00, 0x02, 0x01, 7, 0, 0, 0, 0, 0, 0, 0};
    CardHeader c = cfg.DecodeCardHeader(card, 16);
    EXPECT_EQ(0, c.cardNumber);
    EXPECT_EQ(0x0201u, c.dataLength);
    EXPECT_EQ(7, c.nb10MinBlocks);
    // The same layout in little-endian order: E1 15 00 00 is 5601, hence card 1, and 01 02 00 00
    // is again 0x0201.
    const uint8_t host[16] = {0xE1, 0x15, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 3, 0, 0, 0, 0, 0, 0, 0};
    c = cfg.DecodeCardHeader(host, 16);
    EXPECT_EQ(1, c.cardNumber);
    EXPECT_EQ(0x0201u, c.dataLength);
    const uint32_t board = 7000;
    std::memcpy(card, &board, 4);
    pqtest::TraceCapture trace("E");
    EXPECT_EQ(55605, NumberOf([&] { cfg.DecodeCardHeader(card, 16); }));
    EXPECT_TRUE(trace.Contains("Unknown PQ board id 7000"));
    // A short header and an unknown board share number 55605, so only the trace text tells them
    // apart.
    EXPECT_EQ(55605, NumberOf([&] { cfg.DecodeCardHeader(host, 15); }));
    EXPECT_TRUE(trace.Contains("Invalid CardHeader size for Orv Kite File"));
}

// The quiet look at a card header (used to size the readers' lists) finds
// what the decoding finds, in both byte orders, and refuses what it refuses
// without a trace.
TEST(KiteConfigRead, PeekAtACardHeader)
{
    TPqConfigKite cfg(1, "", "");
    struct Case {
        uint8_t raw[16];
        uint32_t size;
        bool ok;
        uint32_t length;
        uint16_t blocks;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x15, 0xE0, 0x00, 0x00, 0x02, 0x01, 7}, 16, true, 0x0201, 7},
        {{0xE1, 0x15, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 145}, 16, true, 0x0201, 145},
        {{0x58, 0x1B, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 3}, 16, false, 0, 0}, // board 7000
        {{0xE1, 0x15, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 3}, 15, false, 0, 0},
    };
    for (const Case& c : cases) {
        pqtest::TraceCapture trace("EWDLd");
        CardHeader peeked;
        // Preset to a number that no row yields, so the 0 expected below proves that the peek
        // wrote the field.
        peeked.cardNumber = 9;
        EXPECT_EQ(c.ok, cfg.PeekCardHeader(c.raw, c.size, peeked)) << c.size << " " << int(c.raw[0]);
        // Checked before DecodeCardHeader runs, because the capture is still active and would also
        // take that call's traces.
        EXPECT_EQ("", trace.Text());
        if (!c.ok)
            continue;
        EXPECT_EQ(c.length, peeked.dataLength);
        EXPECT_EQ(c.blocks, peeked.nb10MinBlocks);
        EXPECT_EQ(0, peeked.cardNumber);
        const CardHeader decoded = cfg.DecodeCardHeader(c.raw, c.size);
        EXPECT_EQ(decoded.dataLength, peeked.dataLength);
        EXPECT_EQ(decoded.nb10MinBlocks, peeked.nb10MinBlocks);
    }
    CardHeader none;
    // A null pointer is refused even with a full size of 16.
    EXPECT_FALSE(cfg.PeekCardHeader(nullptr, 16, none));
}

TEST(KiteConfigRead, UnknownBoardEndsTheWalk)
{
    TempDir dir;
    const std::string path = pqtest::WritePeriodic(
        dir,
        R"({"series": "kite", "days": [{"cards": [{"number": 0, "board": 7000, "blocks": [{"index": 0}]}]}]})");
    TPqConfigKite cfg(1, "", "");
    TRecordingFileInfo info(path, &cfg);
    // The decoding error does not escape as an exception here: ReadData returns false and the read
    // error flag is set.
    EXPECT_FALSE(info.ReadData());
    EXPECT_TRUE(info.HasReadError());
}

TEST(KiteConfigRead, ValuesOutsideTheBlockAreFlagged)
{
    TempDir dir;
    kitetest::WriteSet(dir, SetJson(kQuantities));
    // Blocks of two value words: the first channel's value is there, the
    // others lie beyond the block.
    const std::string path = pqtest::WritePeriodic(
        dir,
        R"({"series": "kite", "days": [{"cards": [{"number": 0, "blocks": [{"index": 2, "words": [1234, 7]}]}]}]})");
    Opened o(dir);
    uint8_t net = 0;
    o.cfg.ReadParameters(net, nullptr);
    TRecordingData data(path, -1, 1000000, 0, &o.cfg);
    ASSERT_TRUE(data.ReadData());
    size_t outside = 0;
    for (const auto& v : data.values) {
        ASSERT_EQ(1u, v.second.size()) << v.first->GetName();
        int32_t position = o.cfg.Get10MinOffsetMap().GetOffset(v.first);
        const Q::PqQuantityType t = v.first->GetQuantityType();
        // These kinds have one offset for a whole row of two-byte values, and the rank selects the
        // entry. Rank 3 adds 6 bytes, so U1 H3 lies beyond the four-byte block wherever its row
        // starts.
        if (t == Q::IDQ_HARM || t == Q::IDQ_IHARM || t == Q::IDQ_HARM_MAX || t == Q::IDQ_IHARM_MAX)
            position += 2 * v.first->GetHarmonicRank();
        // Two words make four bytes, so a two-byte value fits only if it starts at byte 2 or
        // earlier. Anything later must come back as NaN with flag 2 and not as bytes from behind
        // the block.
        if (position + 2 <= 4) {
            EXPECT_FALSE(std::isnan(v.second[0].value)) << v.first->GetName();
        } else {
            EXPECT_TRUE(std::isnan(v.second[0].value)) << v.first->GetName();
            EXPECT_EQ(2, v.second[0].flag) << v.first->GetName();
            ++outside;
        }
    }
    // Guards against the loop passing without ever reaching the flagged branch.
    EXPECT_GE(outside, 4u);
    const TPqChannel* first = o.cfg.GetChannels().front();
    ASSERT_EQ(1u, data.values.count(first));
    // The raw word 1234 times the gain 0.5 of U1 RMS gives 617.
    EXPECT_DOUBLE_EQ(float(1234 * 0.5), data.values.at(first)[0].value);
}
