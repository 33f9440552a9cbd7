// The histogram file, written from in-memory histograms and read back by
// the independent reader.
#include "src/pqdif/Pqdifhistgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace Mirel::PQDIFAPI;
using corvane::test::DumpPqdif;
using corvane::test::GuidText;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;
using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;
using HarlVontar::vtq_HistCharact_t;
using HarlVontar::vtq_Histogram_t;

namespace {

// The largest finite double, not infinity, is the bound the tests expect on the unlimited side of
// an open bin.
constexpr double Huge = std::numeric_limits<double>::max();

// One in-memory histogram. The callbacks below copy it into the generator's structures by its
// index in g_Hists, so a test describes its whole input as a list of these.
struct THist {
    vtq_Feature_t item;
    int32_t point = 0;
    vtq_HistCharact_t charact;
    // A day number. With the fixed duration of 86400 seconds, 40001.0 stands for a histogram that
    // starts at 40000.
    double end = 40001.0;
    bool complete = true;
    float minimum = 220.5f, maximum = 240.25f;
    std::vector<int32_t> counts;
    // Explicit bin bounds. ReadHist takes the length of low for both, so high needs at least as
    // many entries; for the other types both stay empty.
    std::vector<double> low, high; // type 4
};

// The callbacks are free functions that receive only an index and output storage, so the test data
// reaches them through this list. Its position is the histogram index.
std::vector<THist> g_Hists;
bool g_HistThrowOnRead = false;

// An index outside the list throws std::out_of_range from at() instead of reading past the end.
void ReadAxis(vtq_HistCharact_t& c, int index)
{
    c = g_Hists.at(static_cast<size_t>(index)).charact;
}

// Serves the block for one index. Counts, BinLow and BinHigh must already have room for the
// entries copied here, since the loops check only the source length.
void ReadHist(vtq_Histogram_t& h, int index)
{
    // Thrown before h is touched, which imitates a reader that fails in the middle of an export.
    if (g_HistThrowOnRead)
        throw std::runtime_error("histogram block damaged");
    const THist& s = g_Hists.at(static_cast<size_t>(index));
    h.EndDate = s.end;
    // Seconds, whereas EndDate is in days: an end of 40002.0 less 86400 seconds gives the start
    // 40001 that ObservationOfOneDay expects.
    h.Duration = 86400.0;
    h.Magnitude = 86400.0;
    h.Complete = s.complete ? 1 : 0;
    h.Minimum = s.minimum;
    h.Maximum = s.maximum;
    for (size_t k = 0; k < s.counts.size(); ++k)
        h.Counts[k] = s.counts[k];
    for (size_t k = 0; k < s.low.size(); ++k) {
        h.BinLow[k] = s.low[k];
        h.BinHigh[k] = s.high[k];
    }
}

// Fills two parallel arrays: items[i] and points[i] belong to histogram i. The point is a
// zero-based index into m_Points, and count must not exceed the size of g_Hists.
void ReadHistFeatures(vtq_Feature_t* items, int32_t* points, int count)
{
    for (int i = 0; i < count; ++i) {
        items[i] = g_Hists.at(static_cast<size_t>(i)).item;
        points[i] = g_Hists.at(static_cast<size_t>(i)).point;
    }
}

// The defaults describe a voltage on phase 1, but the tests also pass other codes, such as 238 for
// power and 9 for a harmonic, and leave the remaining fields alone.
vtq_Feature_t HistVoltage(uint32_t code = 2, int32_t phase = 1)
{
    vtq_Feature_t f;
    f.ItemCode = code;
    f.PhaseCode = phase;
    f.UnitsCode = 2;
    f.ValueTypeCode = 1;
    f.ScalePrefixCode = 8;
    // Three seconds as a fraction of a day; the file is expected to hold it as 3.0 seconds.
    f.Interval = 3.0 / 86400.0;
    return f;
}

// Builds a histogram whose counts match its bin number. For type 4 the caller must still fill low
// and high, as width and lowest limit do not describe its bins.
THist Hist(int32_t type, int bins, double width, double lowest, int32_t point = 0,
           const vtq_Feature_t& item = HistVoltage())
{
    THist h;
    h.item = item;
    h.point = point;
    h.charact.BinCount = bins;
    h.charact.BinWidth = width;
    h.charact.LowestLimit = lowest;
    h.charact.Type = type;
    // Four bins get 100, 200, 300 and 400. As the counts differ, a lost or swapped bin shows up;
    // zero bins leave the list empty.
    for (int k = 0; k < bins; ++k)
        h.counts.push_back(100 * (k + 1));
    return h;
}

class HistGen : public ::testing::Test {
protected:
    // The globals outlive each fixture object, so they are reset here to keep one test's
    // histograms or forced error out of the next.
    void SetUp() override
    {
        g_Hists.clear();
        g_HistThrowOnRead = false;
        m_Device.DeviceName = "Recorder 7";
        m_Device.EquipmentGuid = HarlVontar::WrenEquipmentGuid;
        m_Device.VendorGuid = HarlVontar::VendorGuid;
        // Only the first two points are given names. The third keeps its default name, which
        // NoPointAndEmptyPoints relies on when it expects a data source name without a point
        // suffix.
        m_Points.resize(3);
        m_Points[0].Name = "Circuit 1";
        m_Points[1].Name = "Circuit 2";
        // Each ratio equals its own index, so a ratio read from the file tells which array element
        // was used.
        for (auto& p : m_Points)
            for (int i = 0; i < 16; ++i)
                p.Ratios[i] = static_cast<float>(i);
        // The two dates differ so that the creation time reveals its source: the histogram file is
        // expected to carry 39500, the installation date.
        vtq_Config_t c;
        c.EffectiveDate = 40000.0;
        c.InstallationDate = 39500.0;
        c.NominalFrequency = 50.0;
        c.NominalValuesValid = 1;
        c.NominalVoltage[0] = 230.0;
        c.NominalCurrent[0] = 5.0;
        // One configuration per point, so mpCount in Generate may go up to 3.
        m_Configs.assign(3, c);
    }
    // Runs one export over the current g_Hists and returns the generator's result, which the tests
    // compare with the number of observations written. Passing nullptr for hist exercises the
    // absent callback.
    int Generate(int mpCount = 1, ReadSingleHistCallback_t hist = ReadHist)
    {
        TPqdifHistGen gen(&m_Device, m_Configs.data(), m_Path, mpCount, m_Points.data(),
                          static_cast<int>(g_Hists.size()), ReadAxis, hist, ReadHistFeatures);
        return gen.GeneratePQDIFData(0, true);
    }
    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A
    // failed read is therefore recorded and the test goes on with the dump.
    TDump Dump()
    {
        TDump d = DumpPqdif(m_Path);
        EXPECT_TRUE(d.ok) << d.Errors();
        return d;
    }
    // Lists the record types in file order, so that one comparison checks the whole record layout.
    std::vector<std::string> Types(const TDump& d)
    {
        std::vector<std::string> r;
        for (size_t i = 0; i < d.RecordCount(); ++i)
            r.push_back(d.Header(i)["type"].Str());
        return r;
    }

    // Must stay declared before m_Path, whose initializer calls m_Dir.File(); members are
    // initialized in declaration order.
    TempDir m_Dir;
    std::string m_Path = m_Dir.File("Histogram.pqd");
    HarlVontar::vtq_Device_t m_Device;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> m_Points;
    std::vector<vtq_Config_t> m_Configs;
};

// Returns a reference, not a copy, so the dump must live as long as the result is used. A
// temporary Dump() is fine within a single full expression.
const TJson& HistInst(const TJson& obs)
{
    return obs.Elem("tagChannelInstances").Elem("tagOneChannelInst");
}

// Series n of the first channel instance: 0 holds the lower bounds, 1 the upper bounds, 2 the
// counts. Type 3 adds 3 for the minimum and 4 for the maximum.
const TJson& HistValues(const TJson& obs, size_t n)
{
    return HistInst(obs).Elem("tagSeriesInstances").Elem("tagOneSeriesInstance", n).Elem("tagSeriesValues");
}

using corvane::test::DS;
using corvane::test::MS;
using corvane::test::OBS;

} // namespace

// Checks how the bin type decides the bounds, the number of series and the module name. Types 2
// and 3 open the outer bins, type 1 keeps them closed, and type 4 takes its bounds as given.
TEST_F(HistGen, BinBoundsByType)
{
    struct Case {
        const char* name;
        THist hist;
        std::vector<double> lower, upper;
        size_t series;
        const char* module;
    };
    THist variable = Hist(4, 2, 0.0, 0.0);
    variable.low = {1.0, 5.0};
    variable.high = {5.0, 7.5};
    // Four type 3 bins of width 10 from 0 become below 0, 0 to 10, 10 to 20 and above 20. A single
    // open bin follows the rule for the first bin, so it ends at the lowest limit and none reaches
    // up to Huge. Three type 1 bins of 0.5 from 1 run from 1 to 2.5.
    const Case cases[] = {
        {"IEC kind", Hist(3, 4, 10.0, 0.0), {-Huge, 0, 10, 20}, {0, 10, 20, Huge}, 5, "IEC61000-3-6"},
        {"open bins", Hist(2, 3, 2.0, 1.0), {-Huge, 1, 3}, {1, 3, Huge}, 3, "OTHERS"},
        {"one open bin", Hist(3, 1, 2.0, 1.0), {-Huge}, {1}, 5, "IEC61000-3-6"},
        {"constant", Hist(1, 3, 0.5, 1.0), {1, 1.5, 2}, {1.5, 2, 2.5}, 3, "OTHERS"},
        {"variable", variable, {1, 5}, {5, 7.5}, 3, "OTHERS"},
        {"no bins", Hist(3, 0, 10.0, 0.0), {}, {}, 5, "IEC61000-3-6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Hists.assign(1, c.hist);
        ASSERT_EQ(Generate(), 1);
        TDump d = Dump();
        ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS}));
        const TJson& ch = d.Record(1).Elem("tagChannelDefns").Elem("tagOneChannelDefn");
        EXPECT_EQ(ch.Elem("tagQuantityTypeID")["value"].Str(), GuidText(ID_QT_HISTOGRAM));
        const auto sdefs = ch.Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
        // Fatal, because the loop below indexes vt by s and that table has only five entries.
        ASSERT_EQ(sdefs.size(), c.series);
        // The expected order of the series; a histogram with three series uses just the first
        // three entries.
        const GUID* vt[] = {&ID_SERIES_VALUE_TYPE_BINLOW, &ID_SERIES_VALUE_TYPE_BINHIGH,
                            &ID_SERIES_VALUE_TYPE_AVG, &ID_SERIES_VALUE_TYPE_MAKER_3,
                            &ID_SERIES_VALUE_TYPE_MAKER_4};
        for (size_t s = 0; s < sdefs.size(); ++s) {
            EXPECT_EQ(sdefs[s]->Elem("tagValueTypeID")["value"].Str(), GuidText(*vt[s])) << s;
            EXPECT_EQ(sdefs[s]->Elem("tagProbInterval")["value"].Num(), 3.0);
            EXPECT_EQ(sdefs[s]->Elem("tagSeriesNominalQuantity")["value"].Num(), 230.0);
        }
        const TJson& obs = d.Record(3);
        const auto series = HistInst(obs).Elem("tagSeriesInstances").Elems("tagOneSeriesInstance");
        ASSERT_EQ(series.size(), c.series);
        EXPECT_EQ(HistValues(obs, 0)["ptype"].Str(), "REAL8");
        EXPECT_EQ(HistValues(obs, 0).Nums(), c.lower);
        EXPECT_EQ(HistValues(obs, 1).Nums(), c.upper);
        EXPECT_EQ(HistValues(obs, 2)["ptype"].Str(), "INTEGER4");
        // With no bins this expects a count of 0: the series is still present, only without
        // values.
        EXPECT_EQ(HistValues(obs, 2)["count"].Int(), static_cast<long long>(c.lower.size()));
        // Minimum and maximum are single values even when there are no bins. 220.5 and 240.25 are
        // exact in a float, so comparing them as doubles needs no tolerance.
        if (c.series == 5) {
            EXPECT_EQ(HistValues(obs, 3)["ptype"].Str(), "REAL4");
            EXPECT_EQ(HistValues(obs, 3).Nums(), (std::vector<double>{220.5}));
            EXPECT_EQ(HistValues(obs, 4).Nums(), (std::vector<double>{240.25}));
        }
        EXPECT_EQ(HistInst(obs).Elem("tagChanTriggerModuleName")["text"].Str(), c.module);
        EXPECT_EQ(series[0]->Elem("tagSeriesBaseQuantity")["value"].Num(), 230.0);
    }
}

// Follows one histogram into its observation record: the name, the times, the trigger fields and
// the completeness flag.
TEST_F(HistGen, ObservationOfOneDay)
{
    THist h = Hist(3, 4, 10.0, 0.0);
    h.end = 40002.0;
    h.complete = false;
    g_Hists = {h};
    ASSERT_EQ(Generate(), 1);
    TDump d = Dump();
    const TJson& obs = d.Record(3);
    // The histogram number counts from 0 while the point number counts from 1.
    EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(), "Histogram#0 MP#1");
    EXPECT_EQ(obs.Elem("tagTimeCreate")["value"][0].Int(), 39500);
    EXPECT_EQ(obs.Elem("tagTimeStart")["value"][0].Int(), 40001); // end - duration
    EXPECT_EQ(obs.Elem("tagTimeStart")["value"][1].Num(), 0.0);
    EXPECT_EQ(obs.Elem("tagTimeTriggered")["value"][0].Int(), 40001);
    EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), ID_TRIGGER_METH_NONE);
    EXPECT_EQ(HistInst(obs).Elem("tagChanTriggerModuleInfo")["value"].Int(), 0);
    EXPECT_EQ(HistInst(obs).Elem("tagCharactDuration")["value"].Num(), 86400.0);
    EXPECT_EQ(HistInst(obs).Elem("tagCharactMagnitude")["value"].Num(), 86400.0);
    EXPECT_EQ(HistValues(obs, 2).Nums(), (std::vector<double>{100, 200, 300, 400}));
    // Writes the same path again with only this flag changed; the module info must go from 0 to 1.
    g_Hists[0].complete = true;
    Generate();
    EXPECT_EQ(HistInst(Dump().Record(3)).Elem("tagChanTriggerModuleInfo")["value"].Int(), 1);
}

// Four histograms of the second point share three distinct items. Repeating an item must reuse its
// channel but still give an observation of its own, hence three channel definitions and four
// observations.
TEST_F(HistGen, ItemsChannelsAndSettings)
{
    vtq_Feature_t power = HistVoltage(238, 2);
    vtq_Feature_t harmonic = HistVoltage(9, 1); // rank 5
    g_Hists = {Hist(3, 4, 10, 0, 1), Hist(3, 4, 10, 0, 1, harmonic), Hist(3, 4, 10, 0, 1),
               Hist(3, 4, 10, 0, 1, power)};
    // Histograms 0 and 2 have the same item and so the same name. The later end moves the start to
    // 40001 and tells them apart in record 6.
    g_Hists[2].end = 40002.0;
    ASSERT_EQ(Generate(3), 4);
    TDump d = Dump();
    // Points 1 and 3 have no items and give a data source alone; the second adds its settings and
    // the four observations.
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, DS, MS, OBS, OBS, OBS, OBS, DS}));
    EXPECT_EQ(d.Record(1).Elem("tagChannelDefns")["elements"].Size(), 0u);
    EXPECT_EQ(d.Record(2).Elem("tagChannelDefns").Elems("tagOneChannelDefn").size(), 3u);
    auto settings = d.Record(3).Elem("tagChannelSettingsArray").Elems("tagOneChannelSetting");
    ASSERT_EQ(settings.size(), 4u); // voltage, harmonic, then power: voltage and current
    // Power needs both transformers. On phase 2 the voltage side starts at Ratios[2] and the
    // current side uses Ratios[10] and Ratios[11], so the values equal those indices.
    EXPECT_EQ(settings[2]->Elem("tagChannelDefnIdx")["value"].Int(), 2);
    EXPECT_EQ(settings[2]->Elem("tagXDTransformerTypeID")["value"].Int(), 1);
    EXPECT_EQ(settings[2]->Elem("tagXDMonitorSideRatio")["value"].Num(), 2.0);
    EXPECT_EQ(settings[3]->Elem("tagXDTransformerTypeID")["value"].Int(), 2);
    EXPECT_EQ(settings[3]->Elem("tagXDMonitorSideRatio")["value"].Num(), 10.0);
    EXPECT_EQ(settings[3]->Elem("tagXDSystemSideRatio")["value"].Num(), 11.0);
    // The number is that of the channel, not of the histogram: the third entry repeats item 0, and
    // the fourth is item 2.
    const char* names[] = {"Histogram#0 MP#2", "Histogram#1 MP#2", "Histogram#0 MP#2", "Histogram#2 MP#2"};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(d.Record(4 + k).Elem("tagObservationName")["text"].Str(), names[k]);
    // Rank 5 times the nominal 50 Hz.
    EXPECT_EQ(HistInst(d.Record(5)).Elem("tagChannelFrequency")["value"].Num(), 250.0);
    EXPECT_EQ(d.Record(6).Elem("tagTimeStart")["value"][0].Int(), 40001);
    // A zero link marks the end of the record chain, here on the data source of the empty last
    // point.
    EXPECT_EQ(d.Header(8)["next"].Int(), 0);
}

// Covers exports without observations: no points at all, then points without items around one that
// has some.
TEST_F(HistGen, NoPointAndEmptyPoints)
{
    g_Hists = {Hist(3, 4, 10, 0, 0)};
    // The histogram belongs to point 0, but with no points to export it is ignored and the result
    // is 0.
    ASSERT_EQ(Generate(0), 0);
    TDump d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS}));
    EXPECT_EQ(d.Header(1)["next"].Int(), 0);
    // Circuit 1 with items, Circuit 2 and the trailing point without.
    ASSERT_EQ(Generate(3), 1);
    d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, DS, DS}));
    EXPECT_EQ(d.Record(4).Elem("tagNameDS")["text"].Str(), "Recorder 7@Circuit 2");
    // An unnamed point leaves the device name alone, without the "@" part.
    EXPECT_EQ(d.Record(5).Elem("tagNameDS")["text"].Str(), "Recorder 7");
}

// Each failure runs once with no target file and once over an existing one. A failed export must
// leave the target as it was and no other file in the directory.
TEST_F(HistGen, Failures)
{
    struct Case {
        const char* name;
        int32_t type;
        bool throwOnRead;
        ReadSingleHistCallback_t hist;
        const char* text;
    };
    const Case cases[] = {
        {"no histogram callback", 3, false, nullptr,
         "ReadSingleHistCallbackPtr and ReadSingleHistCallback2Ptr are null"},
        {"reader throws", 3, true, ReadHist, "histogram block damaged"},
        {"unknown type", 0, false, ReadHist, " unsupported histogram type : vtq_HST_TYPE_UNK "},
        {"bad type", 9, false, ReadHist, "unknown APICharact.Type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool older : {false, true}) {
            ::unlink(m_Path.c_str());
            if (older)
                corvane::test::WriteFile(m_Path, "older file");
            g_Hists = {Hist(c.type, 4, 10, 0, 0)};
            g_HistThrowOnRead = c.throwOnRead;
            try {
                Generate(1, c.hist);
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                // Compares the whole text, including outer spaces. The reader's std::runtime_error
                // must arrive with its message unchanged, which is why the handler takes
                // std::exception.
                EXPECT_STREQ(e.what(), c.text);
            }
            if (older) {
                EXPECT_EQ(corvane::test::ReadFile(m_Path), "older file");
            } else {
                EXPECT_NE(::access(m_Path.c_str(), F_OK), 0);
            }
            int status = 0;
            // The -A option also lists dot files, so a leftover temporary file would show whatever
            // its name.
            EXPECT_EQ(corvane::test::RunCommand("ls -A '" + m_Dir.Path() + "'", status),
                      older ? "Histogram.pqd\n" : "");
        }
    }
    // No feature callback.
    g_Hists = {Hist(3, 4, 10, 0, 0)};
    g_HistThrowOnRead = false;
    // Built by hand because Generate always passes ReadHistFeatures. It stands outside the try
    // block, since the null callback is expected to be reported by GeneratePQDIFData and not by
    // the constructor.
    TPqdifHistGen gen(&m_Device, m_Configs.data(), m_Path, 1, m_Points.data(), 1, ReadAxis, ReadHist,
                      nullptr);
    try {
        gen.GeneratePQDIFData(0, true);
        ADD_FAILURE() << "no exception";
    } catch (const pqdifAPI_exception& e) {
        EXPECT_STREQ(e.what(), "ReadFeatureCallbackPtr is null");
    }
}
