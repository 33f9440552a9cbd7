// The Kite configuration access on the real libraries.
#include "pq2pqdif/src/cpp/QuillsetWrapper.h"

#include "tests/pq2pqdif/src/cpp/params/JsonLite.h"
#include "tests/shared/cpp/OrvCommon/TestSupport.h"
#include "tests/shared/cpp/com/xml/TraceCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace HarlVontar;
using corvane::test::TempDir;

namespace {

// Wraps s as one POSIX shell word. Inside single quotes only a single quote is special, so each
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Double
// quotes, spaces and newlines of the JSON pass through unchanged.
std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Writes a whole set into dir and gives the writer's expectation.
jsonlite::Value WriteSet(const TempDir& dir, const std::string& json)
{
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + std::string(CORVANE_SOURCE_DIR) +
                            "/tools/kite_fixtures.py set " + Quote(dir.Path()) + " " + Quote(json);
    // The function returns a value, so gtest's ASSERT macros can't be used here. After a failed
    // run the code goes on to read the file, and the first failure shown is the one that counts.
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    return jsonlite::Parse(corvane::test::ReadFile(dir.File("kite_set.json")));
}

// Walks both trees together, led by want. The path grows with each step, as in
// .quantities[3].name, so a failure names the exact place. An ASSERT leaves only the current call,
// and the siblings are still compared.
void ExpectSame(const jsonlite::Value& want, const jsonlite::Value& got, const std::string& path)
{
    ASSERT_EQ(want.type, got.type) << path;
    switch (want.type) {
    case jsonlite::Value::Number:
        // The tolerance is absolute (1e-6) up to a magnitude of 1 and relative above it. For an id
        // such as 40000 it is 0.04, which still tells neighbouring whole numbers apart.
        EXPECT_NEAR(want.n, got.n, 1e-6 * std::max(1.0, std::fabs(want.n))) << path;
        break;
    case jsonlite::Value::String: EXPECT_EQ(want.s, got.s) << path; break;
    case jsonlite::Value::Bool: EXPECT_EQ(want.b, got.b) << path; break;
    case jsonlite::Value::Array:
        // Must stop here on a mismatch, because the loop indexes got with the positions of want.
        ASSERT_EQ(want.a.size(), got.a.size()) << path;
        for (size_t i = 0; i < want.a.size(); ++i)
            ExpectSame(want.a[i], got.a[i], path + "[" + std::to_string(i) + "]");
        break;
    case jsonlite::Value::Object:
        // An extra key in got shows up only through this count, since the loop visits the keys of
        // want alone.
        EXPECT_EQ(want.o.size(), got.o.size()) << path;
        for (const auto& kv : want.o) {
            auto it = got.o.find(kv.first);
            if (it == got.o.end()) {
                ADD_FAILURE() << path << "." << kv.first << " missing";
                continue;
            }
            ExpectSame(kv.second, it->second, path + "." + kv.first);
        }
        break;
    // The remaining types have no value to compare; the type check at the top was enough.
    default: break;
    }
}

// A set with two three-phase circuits and one other, channels of every
// factor rule, and quantities for every sort key and refusal.
const char* const kSet = R"({
  "circuits": [
    {"id": 30000, "name": "Feeder A", "number": 1, "value": 4660,
     "members": [10000, 10001, 40000, 40001, 40002, 40003, 40004, 40005, 40006, 40007, 23000]},
    {"id": 30001, "name": "Aux", "three_phase": false, "members": [10002]},
    {"id": 30002, "name": "Feeder B", "number": 2, "members": [10001, 10002, 40010, 40011, 40012]}
  ],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 784, "code_a": 2, "code_b": 3, "phase": 1, "unit": 29,
     "scale": 0.5, "offset": 1.0, "f56": 1.5, "f60": 3.0, "f68": 2.0},
    {"id": 10001, "name": "IL1", "terminal": 800, "phase": 1, "unit": 5, "exponent": 2, "f64": 5.0, "f72": 4.0},
    {"id": 10002, "name": "UL2", "terminal": 816, "phase": 2, "f60": 7.0}
  ],
  "quantities": [
    {"id": 40000, "name": "U RMS", "type": 4000, "card": 5011, "key": 4096},
    {"id": 40001, "name": "Freq", "type": 4001, "card": 5011, "unit": 33},
    {"id": 40002, "name": "U RMS 0", "type": 4000, "card": 5010},
    {"id": 40003, "name": "H5", "type": 4012, "card": 5010, "ints": [0, 5, 0, 10], "floats": [-1.5, 99.25]},
    {"id": 40004, "name": "H3", "type": 4012, "card": 5010, "ints": [0, 3]},
    {"id": 40005, "name": "H258", "type": 4012, "card": 5010, "ints": [0, 258]},
    {"id": 40006, "name": "Bad unit", "type": 4000, "card": 5010, "unit": 2},
    {"id": 40007, "name": "No section", "type": 4002, "card": 5010},
    {"id": 40010, "name": "P", "type": 4029, "card": 5010, "phase": 0, "unit": 38},
    {"id": 40011, "name": "U RMS B", "type": 4000, "card": 5010, "value_c": 2, "code_b": 2},
    {"id": 40012, "name": "Unsupported", "type": 4011, "card": 5010, "unit": 1}
  ],
  "sensors": [{"id": 20000, "carrier_key": 784}, {"id": 20001, "carrier_key": 17168},
              {"id": 20002, "carrier_key": 4096}, {"id": 20003, "carrier_key": 800}],
  "starters": [{"id": 23000, "carrier_key": 800, "card": 5010, "calc_type": 5004}],
  "descriptions": {"4000": [], "4001": [], "4029": [], "4011": [],
                   "4012": [["IntParam", 2, "HarmonicRank"], ["IntParam", 4, "NumClasses"],
                            ["FloatParam", 1, "ClassMinValue"], ["FloatParam", 2, "ClassMaxValue"]]},
  "suborvs": ["Bay one", "Bay two"]
})";

TEST(KiteConfig, ProbeMatchesTheWriter)
{
    TempDir dir;
    const jsonlite::Value want = WriteSet(dir, kSet);
    // What the writer expects of the set: the refusals are left out.
    ASSERT_EQ(2u, want["circuits"].size());
    // Eleven quantities are listed and three are dropped. The trace checks of the next test show
    // two of them: 40006 for its unit 2, and 40007 because sensor type 4002 has no description.
    ASSERT_EQ(8u, want["quantities"].size());
    // Starts at -1 so that a 0 can only have been set by RunCommand.
    int status = -1;
    const std::string out = orvtest::RunCommand(
        std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe kite-config " + Quote(dir.Path()), &status);
    ASSERT_EQ(0, status) << out;
    ExpectSame(want, jsonlite::Parse(out), "");
}

TEST(KiteConfig, LoadOnTheRealLibraries)
{
    TempDir dir;
    WriteSet(dir, kSet);
    // Lives outside the inner block, so messages from opening the set up to the destruction of
    // kite land in one list that is read afterwards.
    xml_test::TraceCapture trace("ETWx");
    {
        DllKiteConfig kite;
        kite.Open(1, dir.Path() + "/", "");
        EXPECT_EQ(dir.Path() + "/", kite.m_strSensorFolder);
        // 10001 belongs to both feeders: held twice, and Feeder B gets both copies.
        ASSERT_EQ(4u, kite.m_Channels.size());
        // Two copies of 10001 and the single 10002.
        EXPECT_EQ(3u, kite.GetChannelsOfCircuit(kite.m_Circuits.back()).size());
        // 23000 is the one member of Feeder A that is neither a channel nor a quantity; it appears
        // under the starters.
        EXPECT_EQ((std::list<uint32_t>{23000}), kite.m_CircuitSensors);
        // Sensors are matched by key: 20003 carries 800, which is the terminal of channel 10001.
        const DllChannelInfo* ch = kite.FindChannelBySensor(20003);
        ASSERT_NE(nullptr, ch);
        EXPECT_EQ(10001u, ch->m_dwId);
        EXPECT_EQ(5010, kite.GetCardNumberForPqStarter(23000));
        EXPECT_EQ(5004, kite.GetCalcTypeForPqStarter(23000));
        EXPECT_FALSE(GetTerminalBlockName(kite.m_Channels.front()).empty());
        DllChannelInfo bad;
        // A location the name lookup refuses by throwing, not by returning an empty name.
        bad.m_wLocation = 0xC000;
        EXPECT_THROW(GetTerminalBlockName(bad), eDllKite_invalid_argument);
        // The kind follows from the id alone: 10003 is not in the set and still gets one, while
        // 9999 gets 0.
        EXPECT_EQ(33, GetDeviceType(40000).kind);
        EXPECT_EQ(25, GetDeviceType(10003).kind);
        EXPECT_EQ(0, GetDeviceType(9999).kind);
        // The same match for quantities: sensor 20002 carries 4096, the key of 40000.
        const DllCalcultatedQuantitie* q = kite.FindQuantityBySensor(20002);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(40000u, q->m_dwId);
        // Feeder A's quantities come first in the set, yet the loaded list starts with one of
        // Feeder B, so the list is sorted and not in file order.
        EXPECT_EQ(30002u, kite.GetCircuitOfQuantity(kite.m_Quantities.front()).m_dwId);
        // 1007 gives index 1 and 1006, further down, gives 0. The index picks the name from the
        // suborvs list.
        SubOrv bay(1007);
        EXPECT_EQ(1, bay.m_nIndex);
        EXPECT_EQ("Bay two", bay.m_strName);
        kite.Close();
    }
    const auto lines = trace.Messages();
    auto has = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    // The literal is split after the degree sign because a hex escape takes every hex digit that
    // follows; joined, the 1 would become part of the escape.
    EXPECT_TRUE(has("OrvKite (Orv N\xB0"
                    "1) config (Pathname=" +
                    dir.Path() + "/) Opened."));
    EXPECT_TRUE(has("Invalid Unit found in file:2 -> quantity skipped !"));
    EXPECT_TRUE(has("No Sensor parameters for Sensor type: 4002 Calculated quantity skipped"));
    // rfind with position 0 tests for a prefix, as the rest of the message is not fixed here. The
    // spelling has to stay as the library traces it.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Cannot Get Sensor Parameter Addittional Info:", 0) == 0;
    }));
    // 258 is more than a byte can hold (cut to eight bits it would be 2), and the load reports it
    // with the quantity's id.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("ORVKITE_SENS_PARAM_ID_HARMONIC_RANK value 258 for CQ id=40005", 0) == 0;
    }));
    // With no set open a sub-device has its index only.
    SubOrv bay(1006);
    EXPECT_EQ(0, bay.m_nIndex);
    EXPECT_EQ("", bay.m_strName);
}

TEST(KiteConfig, DescriptionsAreReadAgainOnTheNextLoad)
{
    TempDir dir;
    const std::string set = R"({"circuits": [{"id": 30000, "members": [40000, 40001]}],
        "quantities": [{"id": 40000, "type": 4002}, {"id": 40001, "type": 4000}], "descriptions": {"4000": []}})";
    WriteSet(dir, set);
    {
        // This block ends the first configuration before the second one opens. Close is not
        // called, so the second Open depends on the destructor having released the set.
        DllKiteConfig kite;
        kite.Open(1, dir.Path(), "");
        ASSERT_EQ(1u, kite.m_Quantities.size());
        EXPECT_EQ(40001u, kite.m_Quantities.front().m_dwId);
    }
    // The description file now describes 4002.
    std::ofstream(dir.File("OrvKiteSensor_enu.inf"), std::ios::app) << "[Sensor4002]\nLabel=\"THD\"\n";
    DllKiteConfig kite;
    // The temporary stream above was closed at the end of its statement, so the new section is on
    // disk before this load reads the file.
    kite.Open(1, dir.Path(), "");
    ASSERT_EQ(2u, kite.m_Quantities.size());
    EXPECT_EQ(40001u, kite.m_Quantities.front().m_dwId);
    EXPECT_EQ(40000u, kite.m_Quantities.back().m_dwId);
    // Position 1 is the place in the sorted list. Among the circuit's members 40000 comes first.
    EXPECT_EQ(1, kite.m_Quantities.back().m_wPosition);
}

TEST(KiteConfig, RefusalsOfTheRealLibraries)
{
    TempDir dir;
    WriteSet(dir, R"({"circuits": [{"id": 30000, "members": [10000]}], "channels": [{"id": 10000}]})");
    {
        // Another owner holds a set open.
        ASSERT_EQ(0, _OrvKiteOpenOrvConfig(dir.Path().c_str(), 1));
        DllKiteConfig kite;
        try {
            kite.Open(1, dir.Path(), "");
            ADD_FAILURE();
        } catch (const eDllKite_invalid_argument& e) {
            EXPECT_STREQ("One OrvConfig is already opened", e.what());
        }
        // Its set is still open.
        EXPECT_EQ(0, _OrvKiteCloseOrvConfig());
    }
    // A set without the PQ file.
    std::remove(dir.File("cfgpq.bin").c_str());
    // Declared outside the try block on purpose: kite is still alive at the last check, so the set
    // was closed by Open itself and not by the destructor.
    DllKiteConfig kite;
    try {
        kite.Open(1, dir.Path(), "");
        ADD_FAILURE();
    } catch (const eDllKite_invalid_argument& e) {
        EXPECT_NE(nullptr, std::strstr(e.what(), "OrvKiteGetPQInfo failed: ")) << e.what();
    }
    EXPECT_EQ(-1, _OrvKiteCloseOrvConfig()) << "closed by the failed open";
}

TEST(SensorDescriptionFile, LanguagesAndSections)
{
    TempDir dir;
    WriteSet(dir, R"({"descriptions": {"4012": [["IntParam", 2, "HarmonicRank"]]}})");
    {
        SensorDescription d(dir.Path(), "");
        std::vector<OrvKiteSensParamDescr_t> params;
        ASSERT_TRUE(d.GetSensorParameters(4012, params));
        ASSERT_EQ(1u, params.size());
        EXPECT_EQ(2, params[0].bySlot);
        // The name HarmonicRank from the file is turned into the parameter id 62, while the slot
        // stays the 2 written there.
        EXPECT_EQ(62, params[0].byParamId);
        // Started after the successful lookup, so the one message counted below belongs to the
        // missing section 4999.
        xml_test::TraceCapture trace("E");
        params.clear();
        EXPECT_FALSE(d.GetSensorParameters(4999, params));
        ASSERT_EQ(1u, trace.Messages().size());
        EXPECT_EQ(0u, trace.Messages()[0].rfind("Cannot Get Sensor Parameter Addittional Info: LogType=", 0));
        // Only one description file at a time.
        EXPECT_THROW(SensorDescription(dir.Path(), ""), eDllKite_invalid_argument);
    }
    {
        // The warning comes from the constructor, so the capture has to exist first. An
        // unavailable language is only a warning, and section 4012 can still be read.
        xml_test::TraceCapture trace("W");
        SensorDescription d(dir.Path(), "deu");
        ASSERT_EQ(1u, trace.Messages().size());
        EXPECT_EQ(
            0u, trace.Messages()[0].rfind("Open Sensor Description file with warning: Addittional Info:", 0));
        std::vector<OrvKiteSensParamDescr_t> params;
        EXPECT_TRUE(d.GetSensorParameters(4012, params));
    }
    // With no description file at all the constructor throws instead of warning.
    TempDir empty;
    try {
        SensorDescription d(empty.Path(), "");
        ADD_FAILURE();
    } catch (const eDllKite_invalid_argument& e) {
        EXPECT_EQ(0u, std::string(e.what()).rfind(
                          "Cannot open Sensor Description file : Addittional Info: LogType=", 0));
    }
}

} // namespace
