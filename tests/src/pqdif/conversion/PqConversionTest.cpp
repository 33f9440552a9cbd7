// PQ value-log conversion: the series built from the periodic values, the PQ
// parameter files of both series over downloads written by
// tools/pq_fixtures.py (parameter files, configuration sets and "tmpPq.p"),
// and the whole road through the adapter and the engine, read back by the
// independent reader.
#include "src/pqdif/OrvPQFile.h"
#include "src/pqdif/devpqdifengine.h"
#include "src/pqdif/orv2pqdif.h"
#include "src/pqdif/orvparamfile.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/shared/cpp/com/xml/TraceCapture.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

using namespace HarlVontar;
using corvane::test::DumpPqdif;
using corvane::test::RunCommand;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;

namespace {

using WrenFile = TOrvTemporaryPQFile<isChannelWren>;
using KiteFile = TOrvTemporaryPQFile<isChannelKite>;
// Marks a slot without a value in the expected series. Whole vectors are compared with ==, so this
// marker has to be an ordinary number that equals itself.
const double M = MissingValue;
// Used as input only. NaN differs from itself, so an expected series holding it could never match;
// the tests expect M or a left-out sample in its place.
const double NaN = std::numeric_limits<double>::quiet_NaN();
// 2000-01-02 00:00 in seconds since 1899-12-30 (the first block ends at +600).
const double T0 = 36527.0 * 86400.0;

// Makes one shell word of s, so that JSON with blanks and double quotes reaches the script
// unchanged. A single quote cannot be escaped inside single quotes, so each one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Runs the fixture writer with arguments that the caller has already quoted. The ASSERT leaves
// only this helper: after a failure the calling test goes on and fails again on the files it does
// not find.
void Tool(const std::string& args)
{
    int status = -1;
    // The error stream is joined to the output, so the script's own message appears in the failure
    // text.
    std::string out = RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                     "/tools/pq_fixtures.py " + args + " 2>&1",
                                 status);
    ASSERT_EQ(status, 0) << out;
}

// Writes request.ini for one request over 2000-01-01 to 2000-01-03, which encloses the fixtures'
// day, and returns its path. The extra text lands in the [Device] section, so it must be whole
// lines ending in CR LF. A second call for the same folder overwrites the first request.
std::string Request(const TempDir& dir, const GUID& equipment, int type, const std::string& extra = "")
{
    std::ostringstream os;
    os << "[Device]\r\nEquipmentGUIDString=" << equipment << "\r\nNominalFrequency=50\r\n"
       << extra << "[General]\r\nNbRequest=1\r\n[Request1]\r\nRequestType=" << type
       << "\r\nFromDate=2000-01-01\r\nToDate=2000-01-03\r\n[PQDIF]\r\nExportPath=" << dir.File("export")
       << "\r\n";
    std::string path = dir.File("request.ini");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(path) << os.str();
    return path;
}

// Runs f and returns the text of the exception of type E that it throws. An exception of another
// type is not caught here and fails the test; no exception gives a marker text that matches none
// of the expected messages.
template <class E, class F>
std::string Message(F f)
{
    try {
        f();
    } catch (const E& e) {
        // Decided at compile time, because the exception types keep their text in different places
        // and the branch for the other kind would not compile for E.
        if constexpr (std::is_base_of_v<std::exception, E>)
            return e.what();
        else
            return e.Message;
    }
    return "<no exception>";
}

// The one .pqd file below a folder.
std::string OnlyFile(const std::string& folder)
{
    // With the error code, a folder that does not exist yields an empty walk instead of an
    // exception, and the count check below then reports the folder.
    std::vector<std::string> found;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".pqd")
            found.push_back(e.path().string());
    // A function that returns a value cannot use ASSERT, so a wrong count is only recorded here
    // and the caller still gets the first file or an empty path.
    EXPECT_EQ(found.size(), 1u) << folder;
    return found.empty() ? std::string() : found.front();
}

// Finds the nth definition (from 0) among those with the given name, as several channels may share
// one. A null result also serves the tests as proof that there is no further channel of that name.
const TJson* ChannelDefn(const TDump& d, const std::string& name, size_t nth = 0)
{
    // nth is lowered only when the name matches, since && stops at the first false operand. With
    // nth = 1 the first match lowers it to 0 and the second match is returned.
    for (const TJson* c : d.Record(1).Elem("tagChannelDefns").Elems("tagOneChannelDefn"))
        if (c->Elem("tagChannelName")["text"].Str() == name && nth-- == 0)
            return c;
    return nullptr;
}

// Same search as ChannelDefn, but gives the position in the list of definitions, which Series and
// SeriesCount use to pick the channel instance.
size_t ChannelIndex(const TDump& d, const std::string& name, size_t nth = 0)
{
    size_t i = 0;
    for (const TJson* c : d.Record(1).Elem("tagChannelDefns").Elems("tagOneChannelDefn")) {
        if (c->Elem("tagChannelName")["text"].Str() == name && nth-- == 0)
            return i;
        ++i;
    }
    // The failure is recorded and 0 returned so that the test can go on; later checks of that test
    // then look at the first channel and may fail too.
    ADD_FAILURE() << "no channel " << name;
    return 0;
}

// Series s of the instance of channel definition i in observation record r.
std::vector<double> Series(const TDump& d, size_t r, size_t i, size_t s)
{
    // Takes the instance by position, which holds only while the observation lists its channels in
    // the order of the definitions. The index is not checked.
    const TJson* inst = d.Record(r).Elem("tagChannelInstances").Elems("tagOneChannelInst")[i];
    return inst->Elem("tagSeriesInstances").Elem("tagOneSeriesInstance", s).Elem("tagSeriesValues").Nums();
}

// Counts the time series as well: a channel with average, minimum and maximum has four, one with a
// single value type has two.
size_t SeriesCount(const TDump& d, size_t r, size_t i)
{
    const TJson* inst = d.Record(r).Elem("tagChannelInstances").Elems("tagOneChannelInst")[i];
    return inst->Elem("tagSeriesInstances").Elems("tagOneSeriesInstance").size();
}

// Wren card: circuit 7 with a voltage and a current input; RMS with its
// minimum and maximum, voltage harmonics, frequency, a power and a current
// RMS, flicker.
const char* const kWrenCard =
    R"({"sampling": 6000, "net": "2", "minmax": 0, "board": 0,
  "channels": [{"code": 0, "kind": 3, "phase": 1, "circuit": 7}, {"code": 8, "kind": 2, "phase": 1, "circuit": 7}],
  "quantities": [{"id": 1, "code": 1, "inputs": [0, 255, 255], "unit": 6, "gain": 400.0, "offset": 0.0},
                 {"id": 2, "code": 3, "inputs": [0, 255, 255], "unit": 6},
                 {"id": 3, "code": 2, "inputs": [0, 255, 255], "unit": 15, "format": 0, "gain": 1.0, "offset": 0.0},
                 {"id": 4, "code": 11, "inputs": [0, 1, 255], "unit": 9, "gain": 1.0, "offset": 0.0},
                 {"id": 5, "code": 1, "inputs": [1, 255, 255], "unit": 7},
                 {"id": 6, "code": 6, "inputs": [0, 255, 255], "unit": 20}]})";

// Writes a Wren download for 2000-01-02, the day that T0 names: 946771200 is that midnight in
// seconds since 1970. The blocks are a JSON list of ten-minute block numbers, and extra is pasted
// behind the list of days, so it must begin with a comma.
std::string WrenDownload(const TempDir& dir, const std::string& blocks, const std::string& extra = "")
{
    Tool("wren " + Quote(dir.Path()) + " " +
         Quote(std::string(R"({"sets": [)") + kWrenCard + R"(], "days": [{"time": 946771200, "blocks": )" +
               blocks + "}]" + extra + "}"));
    // Spelled with a capital T, while the tests that shorten or delete the file call it tmpPq.p.
    // On a case-sensitive file system the reader therefore has to find it regardless of case.
    return dir.File("TmpPq.p");
}

// Loads the values the writer noted beside the download. Under "values", each channel number leads
// to a list of pairs, the time in seconds first and the value second, so [key][i][1] is the i-th
// value.
TJson WriterJson(const TempDir& dir)
{
    std::ifstream in(dir.File("tmpPq.p.json"));
    std::stringstream ss;
    ss << in.rdbuf();
    return TJson::Parse(ss.str());
}

} // namespace

// ---------------------------------------------------------------- series

TEST(PqDataSet, EachValueGoesToTheSlotOfItsTimeStamp)
{
    // One row per rule. A slot number is the distance from the first stamp divided by the interval
    // and rounded: 610 s at 600 s gives slot 1, and 1800 s gives slot 3, which leaves slot 2
    // missing. A slot once filled keeps its value, and a stamp before the first is dropped.
    struct Case {
        const char* what;
        uint32_t quantityType;
        std::vector<double> times; // seconds after the first value
        std::vector<double> values;
        std::vector<double> series;
    } cases[] = {
        {"a gap of one interval", 1, {0, 600, 1800}, {1, 2, 3}, {1, 2, M, 3}},
        {"a little late", 1, {0, 610}, {1, 2}, {1, 2}},
        {"a repeated stamp keeps the first", 1, {0, 600, 600}, {1, 2, 3}, {1, 2}},
        {"a late stamp fills its slot", 1, {0, 1200, 600}, {1, 2, 3}, {1, 3, 2}},
        {"a stamp before the start", 1, {0, 600, -600, 1200}, {1, 2, 3, 4}, {1, 2, 4}},
        {"not a number", 1, {0, 600, 1200}, {1, NaN, 3}, {1, M, 3}},
        {"frequency", 2, {0, 10, 30}, {1, 2, 3}, {1, 2, M, 3}},
        {"energy", 15, {0, 900, 2700}, {1, 2, 3}, {1, 2, M, 3}},
        {"long-term flicker", 25, {0, 7200}, {1, 2}, {1, 2}},
        {"any other", 99, {0, 1200}, {1, 2}, {1, M, 2}},
        {"second before the first", 1, {600, 0}, {1, 2}, {1}},
    };
    for (const Case& c : cases) {
        TChannelIdentifier id;
        id.QuantityType = c.quantityType;
        std::vector<TValueInfo> v;
        // The stamps are moved to the end of the first block, T0 + 600, so the start date checked
        // below is that of the first value and not midnight.
        for (size_t i = 0; i < c.times.size(); ++i)
            v.push_back(TValueInfo{c.values[i], 0, T0 + 600 + c.times[i]});
        WrenFile::DataSet ds;
        std::vector<bool> filled;
        // The first two values open the series together, the rest are placed one by one. For the
        // stamps 0, 1200, 600 this call makes three slots with the middle one missing, and
        // PlaceValue fills it afterwards. The time of the second value is returned even when that
        // value lies before the first and is dropped.
        EXPECT_EQ(WrenFile::StartDataSet(id, v[0], v[1], 0.5, ds, filled), v[1].time) << c.what;
        for (size_t i = 2; i < v.size(); ++i)
            WrenFile::PlaceValue(v[i], ds, filled);
        EXPECT_EQ(ds.Values, c.series) << c.what;
        EXPECT_DOUBLE_EQ(ds.Timing.StartDate, (T0 + 600 + c.times[0]) / 86400.0) << c.what;
        EXPECT_EQ(ds.Timing.SampleInterval, WrenFile::IntervalOf(c.quantityType)) << c.what;
        EXPECT_EQ(ds.Timing.TimeOffset, 0.5 * 86400.0) << c.what; // seconds, as the channel subtracts it
    }
    // The loop above compares the interval with IntervalOf itself, so only these lines tie the
    // function directly to fixed numbers of seconds.
    EXPECT_EQ(WrenFile::IntervalOf(2), 10.0);
    EXPECT_EQ(WrenFile::IntervalOf(15), 900.0);
    EXPECT_EQ(WrenFile::IntervalOf(25), 7200.0);
    EXPECT_EQ(WrenFile::IntervalOf(1), 600.0);
}

// Checks the limit for the distance between the first two values of a ten-minute quantity: 7200 s
// passes silently, 7201 s is traced as an error, and the series is built in both cases.
TEST(PqDataSet, FarFirstValuesAreTracedAndKept)
{
    TChannelIdentifier id;
    id.QuantityType = 1;
    WrenFile::DataSet ds;
    std::vector<bool> filled;
    {
        // Each capture has a block of its own, so the message of the first call cannot show up in
        // the text of the second.
        xml_test::TraceCapture trace("E");
        WrenFile::StartDataSet(id, TValueInfo{1, 0, T0}, TValueInfo{2, 0, T0 + 7201}, 0, ds, filled);
        EXPECT_NE(trace.Text().find("Invalid data period"), std::string::npos);
    }
    // Slot 12 is the last one, and with slot 0 that makes 13.
    EXPECT_EQ(ds.Values.size(), 13u); // round(7201 / 600) = 12
    EXPECT_EQ(ds.Values.front(), 1.0);
    EXPECT_EQ(ds.Values.back(), 2.0);
    {
        // The same data set is used again; 7200 / 600 is 12 as well, so it has 13 slots after this
        // call too, which the last check of the test builds on.
        xml_test::TraceCapture trace("E");
        WrenFile::StartDataSet(id, TValueInfo{1, 0, T0}, TValueInfo{2, 0, T0 + 7200}, 0, ds, filled);
        EXPECT_EQ(trace.Text().find("Invalid data period"), std::string::npos);
    }
    // A stamp decades away is refused, not allocated.
    WrenFile::PlaceValue(TValueInfo{3, 0, T0 + 1e12}, ds, filled);
    // A slot for 1e12 s would lie about 1.7 billion intervals away. The unchanged size shows that
    // the value was dropped and the series not extended.
    EXPECT_EQ(ds.Values.size(), 13u);
}

// ---------------------------------------------------------------- Wren

TEST(WrenPqParamFile, CircuitsChannelsAndIdentifiers)
{
    TempDir dir;
    WrenDownload(dir, "[0, 1, 3]");
    TOrvWrenParamFilePQ p(dir.Path());
    EXPECT_EQ(p.GetFileName(), dir.Path() + "\\");
    // Both inputs of the card carry circuit number 7, so they fall into one circuit, and its name
    // is made from that number.
    ASSERT_EQ(p.GetNbrOfCircuits(), 1u);
    EXPECT_EQ(p.GetCircuitName(0), "Circuit 7");
    ChannelInfoList_t list = p.GetCircuitChannelInfo(0);
    std::map<std::string, std::vector<TLocalChannelInfo>> byName;
    // Entries of one name keep their order from the list, so index 0 below is the average,
    // followed by the minimum and the maximum.
    for (const TLocalChannelInfo& e : list)
        byName[e.ChannelName].push_back(e);
    // RMS, minimum and maximum: one name, three value types, the extremes join the average.
    ASSERT_EQ(byName["[V A] RMS"].size(), 3u);
    EXPECT_EQ(byName["[V A] RMS"][0].ValueTypeID, ID_SERIES_VALUE_TYPE_AVG);
    EXPECT_EQ(byName["[V A] RMS"][0].AddToExistingChannel, 0);
    EXPECT_EQ(byName["[V A] RMS"][1].ValueTypeID, ID_SERIES_VALUE_TYPE_MIN);
    EXPECT_EQ(byName["[V A] RMS"][1].AddToExistingChannel, 1);
    EXPECT_EQ(byName["[V A] RMS"][2].ValueTypeID, ID_SERIES_VALUE_TYPE_MAX);
    EXPECT_EQ(byName["[V A] RMS"][2].AddToExistingChannel, 1);
    EXPECT_EQ(byName["[V A] RMS"][0].QuantityUnitsID, ID_QU_VOLTS);
    EXPECT_EQ(byName["[V A] RMS"][0].ObservationName, "Power Quality");
    EXPECT_EQ(byName["[V A] RMS"][0].ScaleRule, 1);
    EXPECT_EQ(byName["[V A] RMS"][0].Flags, 1u);
    // Voltage harmonics in percent, named by the stored rank + 1.
    ASSERT_EQ(byName["[V A] HRMS rank 5"].size(), 1u);
    EXPECT_EQ(byName["[V A] HRMS rank 5"][0].QuantityUnitsID, ID_QU_PERCENT);
    EXPECT_EQ(byName["[V A] HRMS rank 5"][0].ExtraKey, 4u);
    EXPECT_EQ(byName["[V A] HRMS rank 5"][0].QuantityCharacteristicID, ID_QC_HRMS);
    // Frequency: total phase whatever the input's.
    ASSERT_EQ(byName["[V TOT] FREQUENCY"].size(), 1u);
    EXPECT_EQ(byName["[V TOT] FREQUENCY"][0].PhaseID, ID_PHASE_TOTAL);
    EXPECT_EQ(byName["[V TOT] FREQUENCY"][0].QuantityUnitsID, ID_QU_HERTZ);
    ASSERT_EQ(byName["[I A] RMS"].size(), 3u);
    EXPECT_EQ(byName["[I A] RMS"][0].QuantityUnitsID, ID_QU_AMPS);
    ASSERT_EQ(byName["[W A] P"].size(), 1u);
    EXPECT_EQ(byName["[W A] P"][0].QuantityUnitsID, ID_QU_WATTS);
    // Every entry's number names an identifier of the same channel.
    const ChannelIdentifiers_t& ids = p.GetChannelIdentifiers();
    for (const TLocalChannelInfo& e : list) {
        ASSERT_EQ(ids.count(e.ChannelNumber), 1u) << e.ChannelName;
        EXPECT_EQ(ids.at(e.ChannelNumber).Circuit, 7u);
    }
    // One identifier for each channel of the configuration, whether or not the download holds
    // values for it.
    EXPECT_EQ(ids.size(), p.GetPqConfig()->GetChannels().size());
    // Follows the entry's number into the identifiers, the way the value file is given them. The
    // rank is still the stored 4 although the name says 5, and the quantity type 3 is the code of
    // the card's second quantity.
    EXPECT_EQ(ids.at(byName["[V A] HRMS rank 5"][0].ChannelNumber).HarmonicRank, 4u);
    EXPECT_EQ(ids.at(byName["[V A] HRMS rank 5"][0].ChannelNumber).QuantityType, 3u);
    EXPECT_EQ(ids.at(byName["[I A] RMS"][0].ChannelNumber).ChannelType, 2u);
}

// A series needs at least two values. Twelve blocks of 600 s make 7200 s, which is just one
// long-term flicker value, so that channel stays without a series while the others get theirs.
TEST(WrenPqFile, LoadsOneSeriesPerChannelWithData)
{
    TempDir dir;
    // Blocks 0..11: one long-term flicker value only, at the twelfth block.
    const std::string file = WrenDownload(dir, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]");
    const TJson want = WriterJson(dir);
    TOrvWrenParamFilePQ p(dir.Path());
    // The period is given in days since 1899-12-30: 36526 is 2000-01-01 and 36528 is 2000-01-03.
    // The file receives a pointer to the identifiers that p holds, so p has to outlive f.
    WrenFile f(file, 36526.0, 36528.0, p.GetPqConfig(), &p.GetChannelIdentifiers());
    EXPECT_EQ(f.GetTriggerMethodID(), 2);
    ASSERT_TRUE(f.LoadData(p.GetPqConfig()));
    // Counts all configured channels; those that really have a series are counted by
    // GetDataSetCount, checked after the loop.
    EXPECT_EQ(f.GetNbrOfChannels(), p.GetChannelIdentifiers().size());
    size_t withData = 0;
    for (const auto& [n, id] : p.GetChannelIdentifiers()) {
        const std::string key = std::to_string(n);
        // A channel for which the writer noted nothing counts as zero values, and the key is not
        // looked up in that case.
        const size_t count = want["values"].Has(key) ? want["values"][key].Size() : 0;
        EXPECT_EQ(f.HasChannel(static_cast<uint16_t>(n)), count >= 2) << n;
        if (count < 2)
            continue;
        ++withData;
        ValueSerie_t v = f.GetChannelValues(n);
        // The blocks follow each other without a gap, so the series has no missing slots and its
        // length equals the writer's count.
        ASSERT_EQ(v.size(), count) << n;
        for (size_t i = 0; i < count; ++i)
            EXPECT_FLOAT_EQ(v[i], want["values"][key][i][1].Num()) << n << " " << i;
        // The writer notes seconds and the file gives days, hence the division by 86400.
        EXPECT_DOUBLE_EQ(f.GetChannelStartDate(n), want["values"][key][0][0].Num() / 86400.0);
    }
    EXPECT_EQ(withData, f.GetDataSetCount());
    EXPECT_LT(withData, p.GetChannelIdentifiers().size()); // the long-term flicker
    // The first channel with data gives the trigger time: the end of the first block.
    EXPECT_DOUBLE_EQ(f.ReadTriggerTime(), (T0 + 600) / 86400.0);
    // A number that is not among the channels ends in an exception and not in an empty series.
    EXPECT_THROW(f.GetChannelValues(100000), IOrvFile::FileReadFailed);
}

// Takes a download with one missing block and one value that is not a number through adapter and
// engine. The block numbers 0, 1, 3 leave the slot at 1200 s empty, and the file must then hold
// neither a time nor a value for it.
TEST(WrenPqConversion, ValueLogBecomesOneFilePerCircuit)
{
    TempDir dir;
    // Values at t, t + 600, t + 1800; the power's second value is not a number.
    const std::string file = WrenDownload(dir, "[0, 1, 3]", R"(, "nan": [[4, 1]])");
    const std::string request = Request(dir, WrenEquipmentGuid, 100);
    {
        // The block ends the adapter and the capture before the exported file is read back.
        xml_test::TraceCapture trace("d");
        TOrv2PQDIF dev(request, file, dir.Path(), "", 1, 1);
        EXPECT_NE(trace.Text().find(dir.Path() + " opened"), std::string::npos);
        EXPECT_EQ(dev.GetQuantityType(), ID_QT_VALUELOG);
        // The casts show which classes the adapter picked for this equipment and request type: the
        // Wren parameter file and the Wren value file.
        EXPECT_NE(dynamic_cast<TOrvWrenParamFilePQ*>(dev.GetConfigurationFile()), nullptr);
        EXPECT_NE(dynamic_cast<WrenFile*>(dev.GetTemporaryFile()), nullptr);
        TDevPQDIFEngine().Process(&dev, dev.GetExportPath(), 0, false);
    }
    const std::string path = OnlyFile(dir.File("export"));
    // The circuit's name becomes a folder, and the file name starts with the trigger time:
    // 2000-01-02 at 00:10, the end of the first block.
    EXPECT_NE(path.find("/Circuit 7/20000102T0010000"), std::string::npos) << path;
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    EXPECT_EQ(d.Record(1).Elem("tagEquipmentID")["value"].Str(), corvane::test::GuidText(WrenEquipmentGuid));
    const TJson* rms = ChannelDefn(d, "[V A] RMS");
    ASSERT_NE(rms, nullptr);
    EXPECT_EQ(rms->Elem("tagQuantityTypeID")["name"].Str(), "ID_QT_VALUELOG");
    EXPECT_EQ(d.Record(3).Elem("tagObservationName")["text"].Str(), "Power Quality");
    // Average, minimum and maximum as three value series of one channel.
    const size_t r = ChannelIndex(d, "[V A] RMS");
    // A second channel of this name would mean that the extremes had not joined the average.
    EXPECT_EQ(ChannelDefn(d, "[V A] RMS", 1), nullptr);
    ASSERT_EQ(SeriesCount(d, 3, r), 4u);
    const std::vector<std::string> types = {"ID_SERIES_VALUE_TYPE_TIME", "ID_SERIES_VALUE_TYPE_AVG",
                                            "ID_SERIES_VALUE_TYPE_MIN", "ID_SERIES_VALUE_TYPE_MAX"};
    auto defns = rms->Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
    ASSERT_EQ(defns.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(defns[i]->Elem("tagValueTypeID")["name"].Str(), types[i]);
    // The missing slot at 1200 s is left out.
    EXPECT_EQ(Series(d, 3, r, 0), (std::vector<double>{0, 600, 1800}));
    // The writer's channels 0, 1, 2: average, minimum, maximum of the voltage RMS.
    const TJson want = WriterJson(dir);
    // Series 0 holds the times, so value series s belongs to the writer's channel s - 1.
    for (size_t s = 1; s <= 3; ++s) {
        const std::vector<double> got = Series(d, 3, r, s);
        const TJson& w = want["values"][std::to_string(s - 1)];
        ASSERT_EQ(got.size(), w.Size()) << s;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], w[i][1].Num()) << s << " " << i;
    }
    // Voltage harmonic: percent, named by the stored rank + 1.
    const TJson* h = ChannelDefn(d, "[V A] HRMS rank 5");
    ASSERT_NE(h, nullptr);
    // Series definition 1 is the first one behind the time series, so its unit is that of the
    // values.
    EXPECT_EQ(h->Elem("tagSeriesDefns").Elem("tagOneSeriesDefn", 1).Elem("tagQuantityUnitsID")["value"].Num(),
              ID_QU_PERCENT);
    // The value that is not a number is left out like a missing one.
    EXPECT_EQ(Series(d, 3, ChannelIndex(d, "[W A] P"), 0), (std::vector<double>{0, 1800}));
    const TJson* fq = ChannelDefn(d, "[V TOT] FREQUENCY");
    ASSERT_NE(fq, nullptr);
    EXPECT_EQ(fq->Elem("tagPhaseID")["value"].Num(), ID_PHASE_TOTAL);
    // Frequency comes every 10 s, 60 values a block. Three blocks give 180; the missing block
    // would make it 240 if its slots were written.
    EXPECT_EQ(Series(d, 3, ChannelIndex(d, "[V TOT] FREQUENCY"), 0).size(), 180u);
}

// ---------------------------------------------------------------- Kite

namespace {

// Circuit 3 "Feeder A": voltage RMS (with minimum and maximum), harmonics of
// ranks 1 and 5, a current harmonic of rank 3, an interharmonic stored with
// rank 2 and the frequency; circuit 7, unnamed: a second voltage RMS.
const char* const kKiteDownload = R"({"seed": 5, "set": {"net_frequency": 50, "time_offset": 0,
  "circuits": [{"id": 30000, "name": "Feeder A", "number": 3,
                "members": [10000, 10002, 40000, 40001, 40002, 40003, 40004, 40006]},
               {"id": 30001, "name": "", "number": 7, "members": [10001, 40005]}],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5},
    {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5},
    {"id": 10002, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25}],
  "quantities": [
    {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.01, "full": 2.0},
    {"id": 40001, "name": "U1 H1", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [1], "gain": 0.02,
     "full": 2.0},
    {"id": 40002, "name": "U1 H5", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [5], "gain": 0.02,
     "full": 2.0},
    {"id": 40003, "name": "I1 H3", "type": 4012, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "ints": [3], "gain": 0.001},
    {"id": 40004, "name": "U1 IH2", "type": 4013, "card": 5600, "phase": 1, "inputs": [0], "ints": [2], "gain": 0.01,
     "full": 2.0},
    {"id": 40006, "name": "Freq", "type": 4001, "card": 5600, "phase": 1, "unit": 33, "inputs": [0], "gain": 0.001,
     "offset": 50.0},
    {"id": 40005, "name": "U2 RMS", "type": 4000, "card": 5600, "phase": 2, "value_c": 1, "inputs": [16],
     "gain": 0.01, "full": 2.0}],
  "descriptions": {"4000": [], "4001": [], "4012": [["IntParam", 1, "HarmonicRank"]],
                   "4013": [["IntParam", 1, "HarmonicRank"]]}},
  "days": [{"time": 946771200, "blocks": [0, 1, 3]}],
  "words": {"minMax": 0, "maxQuantity": 7, "harmonicInPercent": 0}})";

// Writes the periodic file together with the configuration it belongs to, so one call serves both
// the parameter file tests and the conversion.
void KiteDownload(const TempDir& dir)
{
    Tool("kite " + Quote(dir.Path()) + " " + Quote(kKiteDownload));
}

} // namespace

// Checks the Kite rules that differ from Wren: a circuit uses its own name if it has one, and
// minimum and maximum stay channels of their own instead of joining the average.
TEST(KitePqParamFile, NamesUnitsAndSeparateExtremes)
{
    TempDir dir;
    KiteDownload(dir);
    // Without a trailing delimiter: the periodic file is still found.
    TOrvKiteParamFilePQ p(0, dir.Path(), "");
    ASSERT_EQ(p.GetNbrOfCircuits(), 2u);
    EXPECT_EQ(p.GetCircuitName(0), "Feeder A");
    EXPECT_EQ(p.GetCircuitName(1), "Circuit 1"); // by position, not by its number 7
    const ChannelInfoList_t a = p.GetCircuitChannelInfo(0);
    std::map<std::string, std::vector<TLocalChannelInfo>> byName;
    for (const TLocalChannelInfo& e : a)
        byName[e.ChannelName].push_back(e);
    // The header words ask for minimum and maximum: three channels of one name, none joined.
    ASSERT_EQ(byName["[V A] RMS"].size(), 3u);
    // The types are collected as text in a set, so a size of three proves that the three entries
    // of one name are average, minimum and maximum and not repeats of one type.
    std::set<std::string> types;
    for (const TLocalChannelInfo& e : byName["[V A] RMS"]) {
        EXPECT_EQ(e.AddToExistingChannel, 0);
        types.insert(corvane::test::GuidText(e.ValueTypeID));
    }
    EXPECT_EQ(types.size(), 3u);
    // Voltage harmonics above the fundamental and the interharmonic are in percent, while the
    // fundamental and the current harmonic keep volts and amps. Harmonics are named with the rank
    // from the configuration, the interharmonic with one more: 2 becomes 3.
    struct {
        const char* name;
        uint32_t units;
    } rows[] = {{"[V A] HRMS rank 1", ID_QU_VOLTS},
                {"[V A] HRMS rank 5", ID_QU_PERCENT},
                {"[I A] HRMS rank 3", ID_QU_AMPS},
                {"[V A] IHRMS rank 3", ID_QU_PERCENT}, // stored rank 2
                {"[V TOT] FREQUENCY", ID_QU_HERTZ}};
    for (auto& r : rows) {
        // Asking the map for a name it lacks creates an empty list, so a missing channel shows up
        // as a count of 0, and the ASSERT stops before element 0 is used.
        ASSERT_EQ(byName[r.name].size(), 1u) << r.name;
        EXPECT_EQ(byName[r.name][0].QuantityUnitsID, r.units) << r.name;
    }
    EXPECT_EQ(byName["[V TOT] FREQUENCY"][0].PhaseID, ID_PHASE_TOTAL);
    ChannelInfoList_t b = p.GetCircuitChannelInfo(1);
    // The unnamed circuit has a single quantity, the voltage RMS of phase 2; its average, minimum
    // and maximum make the three entries.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b.front().ChannelName, "[V B] RMS");
    // Every channel of the configuration has an identifier; its input is the channel's position.
    EXPECT_EQ(p.GetChannelIdentifiers().size(), p.GetPqConfig()->GetChannels().size());
    // Rank 2 occurs only in the interharmonic of the configuration, so this entry must come from
    // it. The identifier keeps the 2 while the channel's name says 3.
    EXPECT_EQ(p.GetChannelIdentifiers().at(10).QuantityType, 4u);
    EXPECT_EQ(p.GetChannelIdentifiers().at(10).HarmonicRank, 2u);
}

// The parameter file reads the header of the periodic file in its constructor, so a damaged or
// absent file stops it there. The two cases have different exception types: a short file is a
// failed read, a missing one an invalid file.
TEST(KitePqParamFile, PeriodicFileMustBeReadable)
{
    TempDir dir;
    KiteDownload(dir);
    // 27 bytes are too few for the header, yet the file can still be opened, so the failure comes
    // from reading and not from opening.
    std::filesystem::resize_file(dir.File("tmpPq.p"), 27);
    EXPECT_NE(Message<IOrvFile::FileReadFailed>([&] {
                  TOrvKiteParamFilePQ p(0, dir.Path() + "/", "");
              }).find("Reading header failed"),
              std::string::npos);
    std::filesystem::remove(dir.File("tmpPq.p"));
    EXPECT_NE(Message<IOrvFile::InvalidFile>([&] {
                  TOrvKiteParamFilePQ p(0, dir.Path() + "/", "");
              }).find("Cannot open file"),
              std::string::npos);
}

TEST(KitePqConversion, ValueLogBecomesOneFilePerCircuit)
{
    TempDir dir;
    KiteDownload(dir);
    const std::string request = Request(dir, KiteEquipmentGuid, 100); // no DeviceSN
    {
        xml_test::TraceCapture trace("T");
        // Unlike the Wren adapter, which gets an empty text here, this one is also given the
        // Config folder of the download.
        TOrv2PQDIF dev(request, dir.File("TmpPq.p"), dir.Path(), dir.File("Config"), 1, 1);
        EXPECT_NE(trace.Text().find("0) config (Pathname="), std::string::npos) << trace.Text();
        EXPECT_NE(dynamic_cast<KiteFile*>(dev.GetTemporaryFile()), nullptr);
        TDevPQDIFEngine().Process(&dev, dev.GetExportPath(), 0, false);
    }
    // Each circuit has its own export folder. The second has no name in the configuration, so its
    // folder is numbered by position, 1, and not by its circuit number 7.
    TDump a = DumpPqdif(OnlyFile(dir.File("export/Feeder A")));
    TDump b = DumpPqdif(OnlyFile(dir.File("export/Circuit 1")));
    ASSERT_TRUE(a.ok) << a.Errors();
    ASSERT_TRUE(b.ok) << b.Errors();
    EXPECT_EQ(a.Record(1).Elem("tagEquipmentID")["value"].Str(), corvane::test::GuidText(KiteEquipmentGuid));
    // Minimum and maximum are channels of their own with the same name.
    for (size_t n = 0; n < 3; ++n) {
        const TJson* c = ChannelDefn(a, "[V A] RMS", n);
        ASSERT_NE(c, nullptr) << n;
        EXPECT_EQ(c->Elem("tagQuantityTypeID")["name"].Str(), "ID_QT_VALUELOG");
        // One time series and one value series, because the extremes were not joined; the same
        // quantity of a Wren file has four series in one channel.
        EXPECT_EQ(SeriesCount(a, 3, ChannelIndex(a, "[V A] RMS", n)), 2u);
        EXPECT_EQ(Series(a, 3, ChannelIndex(a, "[V A] RMS", n), 0), (std::vector<double>{0, 600, 1800}));
    }
    EXPECT_EQ(ChannelDefn(a, "[V A] RMS", 3), nullptr);
    const TJson* ih = ChannelDefn(a, "[V A] IHRMS rank 3");
    ASSERT_NE(ih, nullptr);
    EXPECT_EQ(
        ih->Elem("tagSeriesDefns").Elem("tagOneSeriesDefn", 1).Elem("tagQuantityUnitsID")["value"].Num(),
        ID_QU_PERCENT);
    EXPECT_NE(ChannelDefn(b, "[V B] RMS"), nullptr);
}

// A Kite feeder as installed: three voltages and a current of one circuit,
// whose full scales are the nominal values (230 V, 5 A) through the gains;
// RMS values with their minimum and maximum, harmonics in per cent with
// their maximum, THD, the frequency, flicker and the total power.  The
// writer's default: one whole day.
const char* const kKiteFeeder = R"({"seed": 9, "set": {"net_frequency": 50, "time_offset": 0,
  "circuits": [{"id": 30000, "name": "Feeder A", "number": 1,
                "members": [10000, 10001, 10002, 10003, 40000, 40001, 40002, 40003, 40004, 40005, 40006, 40007,
                            40008, 40009, 40010]}],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.01, "f56": 32526.0},
    {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.01, "f56": 32526.0},
    {"id": 10002, "name": "UL3", "terminal": 48, "code_b": 1, "phase": 3, "unit": 29, "scale": 0.01, "f56": 32526.0},
    {"id": 10003, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.001, "f56": 7071.0}],
  "quantities": [
    {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.01,
     "full": 23000.0},
    {"id": 40001, "name": "U2 RMS", "type": 4000, "card": 5600, "phase": 2, "value_c": 1, "inputs": [16],
     "gain": 0.01, "full": 23000.0},
    {"id": 40002, "name": "U3 RMS", "type": 4000, "card": 5600, "phase": 3, "value_c": 3, "inputs": [48],
     "gain": 0.01, "full": 23000.0},
    {"id": 40003, "name": "I1 RMS", "type": 4000, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "gain": 0.001, "full": 5000.0},
    {"id": 40004, "name": "U1 H1", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [1], "gain": 0.01,
     "full": 23000.0},
    {"id": 40005, "name": "U1 H5", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [5], "gain": 0.01,
     "full": 23000.0},
    {"id": 40006, "name": "I1 H3", "type": 4012, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "ints": [3], "gain": 0.001, "full": 5000.0},
    {"id": 40007, "name": "U1 THD", "type": 4002, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.001},
    {"id": 40008, "name": "Freq", "type": 4001, "card": 5600, "phase": 1, "unit": 33, "inputs": [0], "gain": 0.001,
     "offset": 50.0},
    {"id": 40009, "name": "U1 Pst", "type": 4014, "card": 5600, "phase": 1, "unit": 1, "inputs": [0],
     "gain": 0.0005},
    {"id": 40010, "name": "P total", "type": 4029, "card": 5601, "phase": 0, "unit": 38,
     "inputs": [0, 16, 48, 32, 32, 32], "gain": 1.0}],
  "descriptions": {"4000": [], "4001": [], "4002": [], "4014": [], "4029": [],
                   "4012": [["IntParam", 1, "HarmonicRank"]]}},
  "words": {"minMax": 0, "maxQuantity": 0, "harmonicInPercent": 0}})";

// Converts a full day and checks the result for plausibility instead of comparing it with the
// writer's values: how many values there are, whether minimum, average and maximum are in order,
// and whether they lie near the nominal values of the feeder.
TEST(KitePqConversion, SampleDayLooksLikeARecordersOwn)
{
    TempDir dir;
    Tool("kite " + Quote(dir.Path()) + " " + Quote(kKiteFeeder));
    const std::string request = Request(dir, KiteEquipmentGuid, 100);
    {
        TOrv2PQDIF dev(request, dir.File("TmpPq.p"), dir.Path(), dir.File("Config"), 1, 1);
        TDevPQDIFEngine().Process(&dev, dev.GetExportPath(), 0, false);
    }
    // Read back by both dumpers (tools/pqdif_dump.py among them).
    TDump d = DumpPqdif(OnlyFile(dir.File("export/Feeder A")));
    ASSERT_TRUE(d.ok) << d.Errors();
    // Channel name -> value type -> the values of the day, in time order.
    std::map<std::string, std::map<std::string, std::vector<double>>> series;
    // These pointers lead into the dump d, which therefore has to stay alive while they are used.
    const std::vector<const TJson*> defns = d.Record(1).Elem("tagChannelDefns").Elems("tagOneChannelDefn");
    for (size_t r = 0; r < d.RecordCount(); ++r) {
        // Observations are found by their record type and all of them are read, so the check does
        // not depend on how many observations the day was divided into.
        if (d.Header(r)["type"].Str() != "tagRecObservation")
            continue;
        for (const TJson* one : d.Record(r).Elem("tagChannelInstances").Elems("tagOneChannelInst")) {
            // Here the definition is found through the index stored in the instance and not by
            // position, and at() throws if that index is out of range.
            const TJson& defn = *defns.at(static_cast<size_t>(one->Elem("tagChannelDefnIdx")["value"].Num()));
            const std::vector<const TJson*> sd = defn.Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
            const std::vector<const TJson*> si =
                one->Elem("tagSeriesInstances").Elems("tagOneSeriesInstance");
            // Definitions and values are paired by position in the loop below, which needs two
            // lists of the same length.
            ASSERT_EQ(sd.size(), si.size());
            // Starts at 1 to leave out the time series.
            for (size_t k = 1; k < sd.size(); ++k) {
                // The key is name and value type, so average, minimum and maximum come together
                // under one name although they are separate channels in the file. Values of later
                // records are appended, which keeps the time order only if the records are in that
                // order.
                std::vector<double>& to = series[defn.Elem("tagChannelName")["text"].Str()]
                                                [sd[k]->Elem("tagValueTypeID")["name"].Str()];
                const std::vector<double> v = si[k]->Elem("tagSeriesValues").Nums();
                to.insert(to.end(), v.begin(), v.end());
            }
        }
    }
    const char* const avgType = "ID_SERIES_VALUE_TYPE_AVG";
    for (const char* name : {"[V A] RMS", "[V B] RMS", "[V C] RMS", "[I A] RMS"}) {
        // The name is looked up with count first, because series[name] would add an empty entry
        // for a missing channel.
        ASSERT_EQ(series.count(name), 1u) << name;
        EXPECT_EQ(series[name].size(), 3u) << name << ": the average with its extremes";
    }
    for (const char* name : {"[V A] HRMS rank 1", "[V A] HRMS rank 5", "[V A] THD", "[V TOT] FREQUENCY"})
        EXPECT_EQ(series.count(name), 1u) << name;
    size_t withExtremes = 0;
    for (const auto& [name, types] : series) {
        SCOPED_TRACE(name);
        ASSERT_EQ(types.count(avgType), 1u);
        const std::vector<double>& avg = types.at(avgType);
        // Ten-minute values of the whole day; the frequency's every ten seconds.
        const bool frequency = name.find("FREQUENCY") != std::string::npos;
        const bool longFlicker = name.find("PLT") != std::string::npos;
        // (The maxima of the harmonics and of the THD share a channel without
        // a quantity name.)
        if (name.back() != ' ') {
            // Values for one day: 86400 / 600 = 144 blocks, 60 times as many for the frequency at
            // 10 s, and 86400 / 7200 = 12 for long-term flicker.
            EXPECT_EQ(avg.size(), longFlicker ? 12u : frequency ? 144u * 60u : 144u);
        }
        // Minimum and maximum are compared with the average index by index below, so they need as
        // many values. A difference does not stop the test, which is why the comparison checks the
        // index against their sizes as well.
        for (const auto& [type, values] : types)
            EXPECT_EQ(values.size(), avg.size()) << type;
        const std::vector<double>* min =
            types.count("ID_SERIES_VALUE_TYPE_MIN") ? &types.at("ID_SERIES_VALUE_TYPE_MIN") : nullptr;
        const std::vector<double>* max =
            types.count("ID_SERIES_VALUE_TYPE_MAX") ? &types.at("ID_SERIES_VALUE_TYPE_MAX") : nullptr;
        withExtremes += min != nullptr || max != nullptr;
        // Ends the check of a channel after five bad values; otherwise a wrong scale could report
        // all 8640 values of the frequency.
        int bad = 0;
        for (size_t i = 0; i < avg.size() && bad < 5; ++i) {
            // An extreme that the channel does not have counts as being in order, so channels with
            // only an average or only a maximum pass through the same check.
            const bool ordered = (min == nullptr || (i < min->size() && (*min)[i] <= avg[i])) &&
                                 (max == nullptr || (i < max->size() && avg[i] <= (*max)[i]));
            // The least that is asked of any channel; those with a known nominal value get a
            // narrower range below.
            bool near = avg[i] > 0;
            // The phase voltages and the fundamental must lie between 207 V and 253 V, 10 percent
            // around 230 V. A wrong gain falls far outside: the full scale 23000 gives 230 V only
            // with the gain 0.01.
            if (name == "[V A] RMS" || name == "[V B] RMS" || name == "[V C] RMS" ||
                name == "[V A] HRMS rank 1")
                near = std::fabs(avg[i] - 230.0) < 23.0;
            else if (name == "[I A] RMS")
                near = avg[i] > 0.35 * 5.0 && avg[i] < 1.05 * 5.0; // the day's load: 40-100 % of 5 A
            else if (frequency)
                near = std::fabs(avg[i] - 50.0) <= 0.05;
            else if (name == "[V A] HRMS rank 5" || name.find("THD") != std::string::npos)
                near = avg[i] > 0 && avg[i] < 8.0; // per cent
            if (!ordered || !near) {
                ADD_FAILURE() << "value " << i << ": " << (min ? (*min)[i] : 0.0) << " <= " << avg[i]
                              << " <= " << (max ? (*max)[i] : 0.0);
                ++bad;
            }
        }
    }
    // Without channels that have a minimum or maximum the order check would pass without comparing
    // anything.
    EXPECT_GE(withExtremes, 3u);
}

// Both failures happen while the adapter is being built, before the engine runs: a period without
// values, then a header that is too short. The messages are checked word for word because they are
// what the user gets to see.
TEST(PqConversion, ErrorsNameWhatWasWrong)
{
    TempDir dir;
    // Every value lies outside the requested period.
    const std::string file = WrenDownload(dir, "[0, 1, 3]");
    std::string request = Request(dir, WrenEquipmentGuid, 100);
    {
        std::string text;
        std::ifstream in(request);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        // The lengths 19 and 17 cover the key and the date exactly. If Request ever writes these
        // lines differently, find misses them and replace throws, so the test cannot go on with
        // the old period.
        text.replace(text.find("FromDate=2000-01-01"), 19, "FromDate=2001-01-01");
        text.replace(text.find("ToDate=2000-01-03"), 17, "ToDate=2001-01-03");
        std::ofstream(request) << text;
    }
    xml_test::TraceCapture trace("E");
    // The message ends with the path of the value file exactly as it was passed in.
    EXPECT_EQ(Message<NoDataAvailable>([&] { TOrv2PQDIF dev(request, file, dir.Path(), "", 1, 1); }),
              "No data found for the given configuration, please check the start and end date (" + file +
                  ")");
    EXPECT_NE(trace.Text().find("Exception: no data available"), std::string::npos);
    // A header of 27 bytes.
    std::filesystem::resize_file(dir.File("tmpPq.p"), 27);
    // Request is called again to bring back the period of 2000, so the short header is the only
    // thing wrong this time.
    EXPECT_EQ(Message<IOrvFile::FileReadFailed>(
                  [&] { TOrv2PQDIF dev(Request(dir, WrenEquipmentGuid, 100), file, dir.Path(), "", 1, 1); }),
              "Reading header failed");
    // Neither attempt may leave an export folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("export")));
}

TEST(PqParamFile, CodeTablesAndNames)
{
    using P = TOrvParamFilePQ;
    // Starts as true so that the check after the unknown code 99 shows that the function really
    // clears it; code 27, a maximum, sets it again.
    bool minMax = true;
    EXPECT_EQ(P::ToQuantityCharacteristicID(99), ID_QC_INSTANTANEOUS);
    EXPECT_EQ(P::ToValueTypeID(99, minMax), ID_SERIES_VALUE_TYPE_AVG);
    EXPECT_FALSE(minMax);
    EXPECT_EQ(P::ToValueTypeID(27, minMax), ID_SERIES_VALUE_TYPE_MAX);
    EXPECT_TRUE(minMax);
    // An instantaneous value adds no quantity name, so the text ends in the blank of the prefix.
    // SampleDayLooksLikeARecordersOwn recognises channels without a quantity name by this blank.
    EXPECT_EQ(P::GetChannelDescription(ID_QM_VOLTAGE, ID_PHASE_AN, ID_QC_INSTANTANEOUS), "[V A] ");
    // The rank is printed as it is passed in, so adding one to a stored rank is up to the caller.
    EXPECT_EQ(P::GetChannelDescription(ID_QM_CURRENT, ID_PHASE_CN, ID_QC_IHRMS, 3), "[I C] IHRMS rank 3");
    // Frequency belongs to no single phase, so its phase is the total whatever the input says. For
    // other quantities the phase 4 is kept, and 5 gives 0.
    EXPECT_EQ(P::ToPhaseID(2, ID_QC_FREQUENCY), static_cast<int32_t>(ID_PHASE_TOTAL));
    EXPECT_EQ(P::ToPhaseID(5, ID_QC_RMS), 0);
    EXPECT_EQ(P::ToPhaseID(4, ID_QC_RMS), 4);
    // Codes without an entry give NA for both parts instead of failing.
    EXPECT_EQ(P::GetChannelPrefix(9, 9), "[NA NA] ");
    EXPECT_EQ(P::GetChannelPrefix(ID_QM_POWER, ID_PHASE_TOTAL), "[W TOT] ");
    // Known codes map to themselves and others to 0. The 29 that the Kite fixtures give for their
    // voltage channels is not in this table.
    const std::pair<uint8_t, int32_t> units[] = {{6, 6},   {7, 7},   {8, 8},   {9, 9},   {10, 10},
                                                 {15, 15}, {19, 19}, {20, 20}, {22, 22}, {23, 23},
                                                 {0, 0},   {29, 0},  {255, 0}};
    // The code is an 8-bit number, which a stream would print as a character; int makes the
    // failure text readable.
    for (auto u : units)
        EXPECT_EQ(P::ToQuantityUnitsID(u.first), u.second) << int(u.first);
    // The codes 4 and 5 fall together with 1 and 2, 3 stands for itself, and values outside 1 to 5
    // give 0.
    const std::pair<uint8_t, int32_t> measured[] = {{1, 1}, {4, 1}, {2, 2}, {5, 2}, {3, 3}, {0, 0}, {6, 0}};
    for (auto m : measured)
        EXPECT_EQ(P::ToQuantityMeasuredID(m.first), m.second) << int(m.first);
    EXPECT_EQ(P::GetQuantityName(ID_QC_FLKR_PLT), "PLT");
    EXPECT_EQ(P::GetQuantityName(ID_QC_SZERO), "S0");
}
