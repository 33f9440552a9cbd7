// A whole Kite download from tools/pq_fixtures.py kite (the configuration set
// through tools/kite_fixtures.py, and a periodic file of 2 days and 2 cards
// in the Kite byte order) read by corvane_pqprobe through the real Quillset
// and Gaugebook, against the writer's JSON.
#include "tests/pq2pqdif/src/cpp/PqFixtures.h"
#include "tests/pq2pqdif/src/cpp/params/JsonLite.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

using orvtest::TempDir;

namespace {

// Card 0: voltage and current inputs of one circuit with RMS, harmonics,
// THD, TDD, interharmonics, frequency, flicker, signal and S2S1; card 1:
// powers of two and six inputs, a power factor and a line-to-line RMS.
const char* const kDownload = R"({"seed": 5, "set": {"net_frequency": 50, "time_offset": 2,
  "circuits": [{"id": 30000, "name": "Feeder A", "number": 1,
     "members": [10000, 10001, 10002, 10003, 40000, 40001, 40002, 40003, 40004, 40005, 40006, 40007, 40008,
                 40009, 40010, 40011, 40012, 40013, 40014, 40015, 40016, 40017, 40018, 40019]}],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5, "f56": 2.0},
    {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5},
    {"id": 10002, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25},
    {"id": 10003, "name": "IL2", "terminal": 48, "code_b": 2, "phase": 2, "unit": 5, "scale": 0.25}],
  "quantities": [
    {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.01,
     "offset": 0.5, "full": 2.0},
    {"id": 40001, "name": "U2 RMS", "type": 4000, "card": 5600, "phase": 2, "value_c": 1, "inputs": [16],
     "gain": 0.01, "full": 2.0},
    {"id": 40002, "name": "U1 H1", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [1],
     "gain": 0.02, "full": 2.0},
    {"id": 40003, "name": "U1 H3", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [3],
     "gain": 0.02, "full": 2.0},
    {"id": 40004, "name": "U1 H5", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [5],
     "gain": 0.02, "full": 2.0},
    {"id": 40005, "name": "U1 THD", "type": 4002, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.001},
    {"id": 40006, "name": "I1 RMS", "type": 4000, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "gain": 0.001, "aux": 1},
    {"id": 40007, "name": "I1 H3", "type": 4012, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "ints": [3], "gain": 0.001},
    {"id": 40008, "name": "I1 TDD", "type": 4003, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "gain": 0.001},
    {"id": 40009, "name": "U1 IH2", "type": 4013, "card": 5600, "phase": 1, "inputs": [0], "ints": [2],
     "gain": 0.01, "full": 2.0},
    {"id": 40010, "name": "Freq", "type": 4001, "card": 5600, "phase": 1, "unit": 33, "inputs": [0],
     "gain": 0.001, "offset": 50.0},
    {"id": 40011, "name": "U1 Pst", "type": 4014, "card": 5600, "phase": 1, "unit": 1, "inputs": [0],
     "gain": 0.0005},
    {"id": 40012, "name": "U1 SIG", "type": 4015, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.01},
    {"id": 40013, "name": "U S2S1", "type": 4010, "card": 5600, "phase": 0, "unit": 1, "inputs": [0, 16, 32],
     "gain": 0.001},
    {"id": 40014, "name": "I2 RMS", "type": 4000, "card": 5600, "phase": 2, "code_b": 2, "unit": 5,
     "value_c": 3, "inputs": [48], "gain": 0.001},
    {"id": 40015, "name": "P total", "type": 4029, "card": 5601, "phase": 0, "unit": 38,
     "inputs": [0, 16, 32, 48, 64, 80], "gain": 1.5},
    {"id": 40016, "name": "Q1", "type": 4005, "card": 5601, "phase": 1, "unit": 63, "inputs": [0, 32],
     "gain": 1.0},
    {"id": 40017, "name": "PF1", "type": 4006, "card": 5601, "phase": 1, "unit": 1, "inputs": [0, 32],
     "gain": 0.0001},
    {"id": 40018, "name": "U12 RMS", "type": 4017, "card": 5601, "phase": 1, "inputs": [0, 16],
     "gain": 0.01, "full": 2.0},
    {"id": 40019, "name": "P1", "type": 4004, "card": 5601, "phase": 1, "unit": 38, "inputs": [0, 32],
     "gain": 2.0}],
  "descriptions": {"4000": [], "4001": [], "4002": [], "4003": [], "4004": [], "4005": [], "4006": [],
                   "4010": [], "4014": [], "4015": [], "4017": [], "4029": [],
                   "4012": [["IntParam", 1, "HarmonicRank"]], "4013": [["IntParam", 1, "HarmonicRank"]]}},
  "days": [{"time": 946771200, "blocks": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]},
           {"time": 946944000, "blocks": [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]}])";

std::string Run(const std::string& cmd, int* status)
{
    // The redirection of stderr comes last. When cmd already sends its output to a file, the error
    // text goes into that file too and the returned string stays empty.
    return orvtest::RunCommand(cmd + " 2>&1", status);
}

// Writes the download, reads it with the probe, compares with the writer.
void CheckDownload(const std::string& words)
{
    TempDir dir;
    std::string desc = kDownload;
    // kDownload leaves its outer brace open so that the settings can be added here. The probe is
    // not given them on its command line and has to find them in the written directory.
    desc += ", \"words\": " + words + "}";
    int status = -1;
    std::string out =
        Run(std::string(CORVANE_PYTHON) + " " + std::string(CORVANE_SOURCE_DIR) +
                "/tools/pq_fixtures.py kite " + pqtest::Quote(dir.Path()) + " " + pqtest::Quote(desc),
            &status);
    ASSERT_EQ(0, status) << out;
    const jsonlite::Value want = jsonlite::Parse(orvtest::ReadAll(dir.File("tmpPq.p.json")));
    const std::string probe = std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe ";
    out = Run(probe + "periodic " + pqtest::Quote(dir.Path()) + " " + pqtest::Quote(dir.File("tmpPq.p")) +
                  " > " + pqtest::Quote(dir.File("read.json")),
              &status);
    // Prints read.json as well, since that is where the probe's error text ends up.
    ASSERT_EQ(0, status) << out << orvtest::ReadAll(dir.File("read.json"));
    // The values are compared by the script that wrote them, and its exit status is the verdict.
    out = Run(std::string(CORVANE_PYTHON) + " " + std::string(CORVANE_SOURCE_DIR) +
                  "/tools/pq_fixtures.py compare " + pqtest::Quote(dir.File("tmpPq.p.json")) + " " +
                  pqtest::Quote(dir.File("read.json")),
              &status);
    EXPECT_EQ(0, status) << out;

    // Something of every kind was compared, flagged and clean values alike.
    EXPECT_GE(want["values"].size(), 20u);
    EXPECT_GE(want["pairs"].size(), 10u);
    EXPECT_GE(want["histograms"].size(), 5u);
    // Each entry of a channel holds its value at index 1 and its flag at index 2. The conditional
    // below yields one of the two counters itself, so the increment lands on the chosen one.
    size_t flagged = 0, clean = 0;
    for (const auto& ch : want["values"].o)
        for (const jsonlite::Value& v : ch.second.a)
            (v[2].n != 0 ? flagged : clean)++;
    EXPECT_GT(flagged, 50u);
    EXPECT_GT(clean, 50u);

    // As the probe read them: every quantity's minimum <= its average <=
    // its maximum at every time, RMS values above 0.
    const jsonlite::Value read = jsonlite::Parse(orvtest::ReadAll(dir.File("read.json")));
    // Extremes of a quantity type: (minimum type or 0, maximum type).
    const std::map<int, std::pair<int, int>> extremes = {{1, {26, 27}}, {3, {0, 31}}, {5, {0, 32}},
                                                         {6, {0, 33}},  {4, {0, 34}}, {24, {0, 35}}};
    // (card, name) -> quantity type -> channel number.
    std::map<std::pair<int, std::string>, std::map<int, size_t>> quantities;
    // The place in the layout is the channel number. Channels of one card and name are gathered by
    // type, so the average of U1 RMS (type 1) lies beside its minimum (26) and maximum (27) if
    // they were written.
    for (size_t i = 0; i < want["layout"].size(); ++i)
        quantities[{static_cast<int>(want["layout"][i]["card"].n), want["layout"][i]["name"].s}]
                  [static_cast<int>(want["layout"][i]["type"].n)] = i;
    // The probe keys its values by the channel number as text. The pointer stays valid because
    // read is const and lives to the end of the function; null means the channel has no values.
    auto series = [&](size_t channel) -> const jsonlite::Value* {
        const auto it = read["values"].o.find(std::to_string(channel));
        return it == read["values"].o.end() ? nullptr : &it->second;
    };
    size_t checked = 0;
    for (const auto& [key, types] : quantities) {
        for (const auto& [type, channel] : types) {
            const auto e = extremes.find(type);
            const jsonlite::Value* avg = series(channel);
            // Skips types that are not an average in the table, among them the minimum and maximum
            // types themselves, and averages without values.
            if (e == extremes.end() || avg == nullptr)
                continue;
            // A first type of 0 means there is no minimum to look for, and the count finds none as
            // long as no channel has type 0.
            const jsonlite::Value* min =
                types.count(e->second.first) ? series(types.at(e->second.first)) : nullptr;
            const jsonlite::Value* max =
                types.count(e->second.second) ? series(types.at(e->second.second)) : nullptr;
            if (min == nullptr && max == nullptr)
                continue;
            // Counts the averages that had at least one extreme to compare with; the bound after
            // the loops uses it.
            ++checked;
            for (size_t i = 0; i < avg->size(); ++i) {
                const double a = (*avg)[i][1].n;
                if (min != nullptr) {
                    // Entries are paired by position, so the lengths have to agree before the
                    // minimum is indexed. A mismatch here leaves the whole of CheckDownload.
                    ASSERT_EQ(min->size(), avg->size()) << key.second;
                    EXPECT_LE((*min)[i][1].n, a) << key.second << " " << i;
                }
                if (max != nullptr) {
                    ASSERT_EQ(max->size(), avg->size()) << key.second;
                    EXPECT_LE(a, (*max)[i][1].n) << key.second << " " << i;
                }
                // Type 1 is the RMS average, the one quantity here that must be strictly positive.
                if (type == 1) {
                    EXPECT_GT(a, 0.0) << key.second << " " << i;
                }
            }
        }
    }
    // Looks for the literal text, including the single space after the colon. Written differently
    // in a test, the setting would not be found and the bound would drop to 0, which cannot fail.
    EXPECT_GE(checked, words.find("\"minMax\": 0") != std::string::npos ? 4u : 0u);

    // The probe's configuration places every channel where the writer did.
    out = Run(probe + "config " + pqtest::Quote(dir.Path()) + " > " + pqtest::Quote(dir.File("config.json")),
              &status);
    ASSERT_EQ(0, status) << out;
    const jsonlite::Value cfg = jsonlite::Parse(orvtest::ReadAll(dir.File("config.json")));
    // The loop below reads both lists with one index, so they must have the same length and the
    // same channel order.
    ASSERT_EQ(want["layout"].size(), cfg["channels"].size());
    // The net_frequency given in kDownload.
    EXPECT_EQ(50, cfg["netFrequency"].n);
    for (size_t i = 0; i < want["layout"].size(); ++i) {
        const jsonlite::Value& w = want["layout"][i];
        const jsonlite::Value& c = cfg["channels"][i];
        EXPECT_EQ(w["type"].n, c["quantity"].n) << i;
        EXPECT_EQ(w["card"].n, c["card"].n) << i;
        // A wrong offset for one channel usually moves those behind it as well, so the first
        // failing index and name are the place to look.
        EXPECT_EQ(w["tenMinute"].n, c["offsets"]["tenMinute"].n) << i << " " << w["name"].s;
        EXPECT_EQ(w["statistic"].n, c["offsets"]["statistic"].n) << i << " " << w["name"].s;
        EXPECT_EQ(w["histogram"].n, c["offsets"]["histogram"].n) << i << " " << w["name"].s;
    }
}

} // namespace

// With minMax 0 the minimum and maximum channels are present, so at least four averages must have
// gone through the ordering check.
TEST(KiteRecording, EveryExtraChannelAndPercentHarmonics)
{
    CheckDownload(R"({"minMax": 0, "maxQuantity": 0, "harmonicInPercent": 0})");
}

// The ordering check may find nothing to compare here, its bound being 0. This case rests on the
// script's comparison and on the writer and the probe agreeing about the layout.
TEST(KiteRecording, NoExtraChannelsAndHarmonicsOfTheReference)
{
    CheckDownload(R"({"minMax": 1, "maxQuantity": 7, "harmonicInPercent": 3})");
}
