// The IEC 61000-3-6 report file, written from in-memory reports and read
// back by the independent reader.
#include "src/pqdif/Pqdifiecrepgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

using namespace Mirel::PQDIFAPI;
using corvane::test::DumpPqdif;
using corvane::test::GuidText;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;
using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;

namespace {

// One report item and the zero-based measurement point it belongs to. The position among the items
// of the same point becomes its channel index.
struct TVar {
    vtq_Feature_t item;
    int32_t point;
};

// Shared with the callbacks, which have no context argument. Its size is passed to the generator
// as the total number of items over the points.
std::vector<TVar> g_Vars;
int g_ExtraItems = 0; // added to the general info's item count

// Answers for the items of every point in one call, as parallel arrays; at() throws if count is
// larger than the list.
void ReadVarFeat(vtq_Feature_t* items, int32_t* points, int count)
{
    for (int i = 0; i < count; ++i) {
        items[i] = g_Vars.at(static_cast<size_t>(i)).item;
        points[i] = g_Vars.at(static_cast<size_t>(i)).point;
    }
}

// Gives the number of items at one point and the number of slots per item. g_ExtraItems makes the
// first number disagree with what ReadVarFeat delivers.
void ReadGenInfo(int32_t* out, int mp)
{
    int n = 0;
    for (const TVar& v : g_Vars)
        n += v.point == mp ? 1 : 0;
    out[0] = n + g_ExtraItems;
    // Must match the eight entries that ReadInfo2 and ReadData write.
    out[1] = 8;
}

// Report r covers the day from 40000 + r to 40001 + r. Report 1 alone is marked incomplete, so the
// flag can be traced to the right observation.
void ReadInfo(HarlVontar::vtq_ReportInfo_t& out, int report, int)
{
    out.Start = 40000.0 + report;
    out.End = out.Start + 1.0;
    out.Complete = report == 1 ? 0 : 1;
}

// Supplies the percent level of each slot, the same for each report and point.
void ReadInfo2(float* levels, int, int)
{
    // The last level, 101, lies above the percent range; the file is expected to show it as 100.
    const float l[8] = {0, 50, 75, 90, 95, 99, 100, 101};
    for (int t = 0; t < 8; ++t)
        levels[t] = l[t];
}

// Value of slot t of item k in report r at point mp.
float ValueOf(int t, int k, int r, int mp)
{
    // Each argument gets its own decimal digit, so a wrong value shows which index was mixed up:
    // slot 0 of item 1 in report 1 at point 1 is 1110. This holds while t, k and r stay below 10.
    return static_cast<float>(1000 * mp + 100 * r + 10 * k + t);
}

// k counts the items within the point mp, not the entries of g_Vars; PointsAndReports depends on
// this for its second point.
void ReadData(float* values, int k, int r, int mp)
{
    for (int t = 0; t < 8; ++t)
        values[t] = ValueOf(t, k, r, mp);
}

// Voltage units are the default, and cases for other quantities pass their own units. The interval
// is ten minutes as a fraction of a day.
vtq_Feature_t RepItem(uint32_t code, int32_t phase, uint32_t units = 2)
{
    vtq_Feature_t f;
    f.ItemCode = code;
    f.PhaseCode = phase;
    f.UnitsCode = units;
    f.ValueTypeCode = 1;
    f.ScalePrefixCode = 8;
    f.Interval = 600.0 / 86400.0;
    return f;
}

class IECRepGen : public ::testing::Test {
protected:
    // Clears the globals that earlier tests changed, then sets up three points, of which only two
    // get names.
    void SetUp() override
    {
        g_Vars.clear();
        g_ExtraItems = 0;
        m_Device.DeviceName = "Recorder 7";
        m_Points.resize(3);
        m_Points[0].Name = "Circuit 1";
        m_Points[1].Name = "Circuit 2";
        // Each ratio is its index plus 1, so none is zero and a value of 3 means Ratios[2].
        for (auto& p : m_Points)
            for (int i = 0; i < 16; ++i)
                p.Ratios[i] = static_cast<float>(i + 1);
        vtq_Config_t c;
        // Differs from the installation date because this report file is expected to take its
        // creation time from the effective date, 39900.
        c.EffectiveDate = 39900.0;
        c.InstallationDate = 39500.0;
        c.NominalFrequency = 50.0;
        c.NominalValuesValid = 1;
        c.NominalVoltage[0] = 230.0;
        m_Configs.assign(3, c);
    }
    // Needs one report count per point in reports. The vector is a by-value parameter, so the
    // pointer handed to the generator stays valid during the export.
    void Generate(int mpCount, std::vector<int> reports)
    {
        TPqdifIECRepGen gen(&m_Device, m_Configs.data(), m_Path, mpCount, m_Points.data(), reports.data(),
                            static_cast<int>(g_Vars.size()), ReadVarFeat, ReadGenInfo, ReadInfo, ReadInfo2,
                            ReadData);
        gen.GeneratePQDIFData();
        // Reached only when the export succeeds; after an exception m_Written keeps its former
        // value.
        m_Written = gen.m_Observations;
    }
    // A read error is recorded without ending the test, as ASSERT is not possible in a function
    // with a return value.
    TDump Dump()
    {
        TDump d = DumpPqdif(m_Path);
        EXPECT_TRUE(d.ok) << d.Errors();
        return d;
    }
    std::vector<std::string> Types(const TDump& d)
    {
        std::vector<std::string> r;
        for (size_t i = 0; i < d.RecordCount(); ++i)
            r.push_back(d.Header(i)["type"].Str());
        return r;
    }

    TempDir m_Dir;
    // Initialized from m_Dir, so it has to be declared after it.
    std::string m_Path = m_Dir.File("IEC6100036.Pqd");
    HarlVontar::vtq_Device_t m_Device;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> m_Points;
    std::vector<vtq_Config_t> m_Configs;
    int m_Written = 0;
};

using corvane::test::DS;
using corvane::test::MS;
using corvane::test::OBS;

} // namespace

// Two items with three reports give three observations, one per report, each holding both
// channels.
TEST_F(IECRepGen, OnePointTwoItemsThreeDays)
{
    g_Vars = {{RepItem(2, 1), 0}, {RepItem(9, 1), 0}};
    Generate(1, {3});
    EXPECT_EQ(m_Written, 3);
    TDump d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, OBS, OBS}));
    for (size_t r = 0; r < d.RecordCount(); ++r) {
        EXPECT_EQ(d.Header(r)["checksum"].Int(), 0) << r;
        // Each record but the last must link onward, and the last must have a zero link.
        EXPECT_EQ(d.Header(r)["next"].Int() == 0, r == d.RecordCount() - 1) << r;
    }
    const auto channels = d.Record(1).Elem("tagChannelDefns").Elems("tagOneChannelDefn");
    ASSERT_EQ(channels.size(), 2u);
    // What the file should hold, which differs from ReadInfo2 only in the last entry: 101 becomes
    // 100.
    const float levels[8] = {0, 50, 75, 90, 95, 99, 100, 100};
    for (size_t i = 0; i < 2; ++i) {
        const TJson& ch = *channels[i];
        EXPECT_EQ(ch.Elem("tagChannelName")["text"].Str(), "Var#" + std::to_string(i + 1) + " (MP1)");
        EXPECT_EQ(ch.Elem("tagQuantityTypeID")["value"].Str(), GuidText(ID_QT_CPF));
        const auto sdefs = ch.Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
        ASSERT_EQ(sdefs.size(), 16u);
        // The 16 series are eight slots of two: even s is the probability, odd s the value, and s
        // / 2 is the slot. Series 14 and 15 are thus slot 7, the one whose type name has the
        // longer interval.
        for (size_t s = 0; s < 16; ++s) {
            SCOPED_TRACE(s);
            const TJson& sd = *sdefs[s];
            EXPECT_EQ(sd.Elem("tagValueTypeID")["value"].Str(),
                      GuidText(s % 2 == 0 ? ID_SERIES_VALUE_TYPE_PROB : ID_SERIES_VALUE_TYPE_VAL));
            EXPECT_EQ(sd.Elem("tagProbInterval")["value"].Num(), 86400.0);
            EXPECT_EQ(sd.Elem("tagProbPercentile")["value"].Num(), levels[s / 2]);
            EXPECT_EQ(sd.Elem("tagValueTypeName")["text"].Str(),
                      s / 2 == 7 ? "tagProbInterval=600000;tagValueTypeID=QUADRATIC_AVG"
                                 : "tagProbInterval=3000;tagValueTypeID=QUADRATIC_AVG");
        }
    }
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const TJson& obs = d.Record(3 + static_cast<size_t>(r));
        // Reports count from 0 in the callbacks but from 1 in the name.
        EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(),
                  "IEC6136 Rep#" + std::to_string(r + 1) + " (MP1)");
        EXPECT_EQ(obs.Elem("tagTimeCreate")["value"][0].Int(), 39900);
        EXPECT_EQ(obs.Elem("tagTimeStart")["value"][0].Int(), 40000 + r);
        EXPECT_EQ(obs.Elem("tagDisturbanceCategoryID")["value"].Str(),
                  GuidText(ID_DISTURBANCE_MAKER_IEC_REPORT));
        const auto insts = obs.Elem("tagChannelInstances").Elems("tagOneChannelInst");
        ASSERT_EQ(insts.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const TJson& inst = *insts[k];
            EXPECT_EQ(inst.Elem("tagChannelDefnIdx")["value"].Int(), static_cast<long long>(k));
            EXPECT_EQ(inst.Elem("tagCharactDuration")["value"].Num(), 86400.0);
            EXPECT_EQ(inst.Elem("tagCharactMagnitude")["value"].Num(), 86400.0);
            EXPECT_EQ(inst.Elem("tagChanTriggerModuleName")["text"].Str(), "IEC61000-3-6");
            // ReadInfo marks report 1 as incomplete, so just the middle observation shows 0.
            EXPECT_EQ(inst.Elem("tagChanTriggerModuleInfo")["value"].Int(), r == 1 ? 0 : 1);
            const auto series = inst.Elem("tagSeriesInstances").Elems("tagOneSeriesInstance");
            ASSERT_EQ(series.size(), 16u);
            for (size_t s = 0; s < 16; ++s) {
                const TJson& v = series[s]->Elem("tagSeriesValues");
                EXPECT_EQ(v["ptype"].Str(), "REAL4");
                ASSERT_EQ(v["count"].Int(), 1);
                // For s = 5, k = 1 and r = 2 the value is ValueOf(2, 1, 2, 0) = 212; for s = 4 it
                // is the level of slot 2, 75.
                double expected =
                    s % 2 == 0 ? levels[s / 2] : ValueOf(static_cast<int>(s / 2), static_cast<int>(k), r, 0);
                EXPECT_EQ(v.Nums()[0], expected) << s;
            }
        }
        // The harmonic's channel frequency: rank 5 at 50 Hz.
        EXPECT_EQ(insts[1]->Elem("tagChannelFrequency")["value"].Num(), 250.0);
    }
}

// Checks which transformer ratios each kind of item gets on each phase: type 1 for voltage, type 2
// for current, both for power, or no ratios.
TEST_F(IECRepGen, SettingsTable)
{
    struct Case {
        const char* name;
        vtq_Feature_t item;
        std::vector<std::vector<double>> settings; // type, monitor, system; empty: index only
    };
    // Phase 3 power reads Ratios[4] and [5] for voltage and Ratios[12] and [13] for current, hence
    // 5, 6, 13 and 14. An inner {{}} means one setting without ratios, not an empty list of
    // settings.
    const Case cases[] = {
        {"voltage on phase 2", RepItem(2, 2), {{1, 3, 4}}},
        {"active power on phase 3", RepItem(238, 3), {{1, 5, 6}, {2, 13, 14}}},
        {"current on phase 1", RepItem(126, 1, 4), {{2, 9, 10}}},
        {"current harmonic in percent", RepItem(127, 1, 6), {{}}},
        {"item 397", RepItem(397, 1), {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Vars = {{c.item, 0}};
        Generate(1, {1});
        TDump d = Dump();
        auto settings = d.Record(2).Elem("tagChannelSettingsArray").Elems("tagOneChannelSetting");
        ASSERT_EQ(settings.size(), c.settings.size());
        for (size_t s = 0; s < settings.size(); ++s) {
            const TJson& t = *settings[s];
            EXPECT_EQ(t.Elem("tagChannelDefnIdx")["value"].Int(), 0);
            // Such a setting still names its channel but must leave out the transformer and
            // trigger elements altogether, not write them as zero.
            if (c.settings[s].empty()) {
                EXPECT_FALSE(t.HasElem("tagXDTransformerTypeID"));
                EXPECT_FALSE(t.HasElem("tagTriggerTypeID"));
                continue;
            }
            EXPECT_EQ(t.Elem("tagXDTransformerTypeID")["value"].Num(), c.settings[s][0]);
            EXPECT_EQ(t.Elem("tagXDMonitorSideRatio")["value"].Num(), c.settings[s][1]);
            EXPECT_EQ(t.Elem("tagXDSystemSideRatio")["value"].Num(), c.settings[s][2]);
            EXPECT_EQ(t.Elem("tagTriggerTypeID")["value"].Int(), 0);
        }
    }
    // A single unnamed point: its own ratios.
    m_Points[0].Name = "";
    // Unlike the 1.0 from SetUp, so reading back 100 shows that the ratio comes from this point
    // even without a name.
    m_Points[0].Ratios[0] = 100.0f;
    g_Vars = {{RepItem(2, 1), 0}};
    Generate(1, {1});
    TDump d = Dump();
    auto settings = d.Record(2).Elem("tagChannelSettingsArray").Elems("tagOneChannelSetting");
    EXPECT_EQ(settings[0]->Elem("tagXDMonitorSideRatio")["value"].Num(), 100.0);
}

// Points with different numbers of items and reports, then a point without reports, then no
// points.
TEST_F(IECRepGen, PointsAndReports)
{
    g_Vars = {{RepItem(2, 1), 0}, {RepItem(2, 1), 1}, {RepItem(2, 2), 1}};
    // One report for the first point and two for the second add up to three observations.
    Generate(2, {1, 2});
    EXPECT_EQ(m_Written, 3);
    TDump d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, DS, MS, OBS, OBS}));
    EXPECT_EQ(d.Record(4).Elem("tagNameDS")["text"].Str(), "Recorder 7@Circuit 2");
    EXPECT_EQ(d.Record(7).Elem("tagObservationName")["text"].Str(), "IEC6136 Rep#2 (MP2)");
    // The second item of the second point, in its second report. Its slot 0 value is 1110, which
    // proves that the item index starts again at each point.
    EXPECT_EQ(d.Record(7)
                  .Elem("tagChannelInstances")
                  .Elem("tagOneChannelInst", 1)
                  .Elem("tagSeriesInstances")
                  .Elem("tagOneSeriesInstance", 1)
                  .Elem("tagSeriesValues")
                  .Nums()[0],
              ValueOf(0, 1, 1, 1));
    // A point without reports: its data source alone, the last record.
    Generate(2, {1, 0});
    // The second point loses its settings record along with its observations, yet its data source
    // still defines both channels.
    d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, DS}));
    EXPECT_EQ(d.Record(4).Elem("tagChannelDefns").Elems("tagOneChannelDefn").size(), 2u);
    // No point: the container and the device's data source.
    Generate(0, {});
    ASSERT_EQ(Types(Dump()), (std::vector<std::string>{"tagContainer", DS}));
}

// Inconsistent item lists must stop the export with an exception. As in the histogram tests, each
// case runs with and without an existing target, which must stay unchanged or absent.
TEST_F(IECRepGen, Failures)
{
    struct Case {
        const char* name;
        std::vector<TVar> vars;
        int extra;
        const char* text; // nullptr: any text
    };
    // In the first case ReadGenInfo reports 2 + 1 = 3 items for point 0 where the list has 2. In
    // the last, point index 2 is outside the two exported points, 0 and 1.
    const Case cases[] = {
        {"builder answers 3 items, the base counted 2",
         {{RepItem(2, 1), 0}, {RepItem(2, 2), 0}},
         1,
         "NbIECVar mismatch"},
        {"the same item twice", {{RepItem(2, 1), 0}, {RepItem(2, 1), 0}, {RepItem(2, 2), 1}}, 0, nullptr},
        {"an item of no point", {{RepItem(2, 1), 0}, {RepItem(2, 1), 2}}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool older : {false, true}) {
            ::unlink(m_Path.c_str());
            if (older)
                corvane::test::WriteFile(m_Path, "older file");
            g_Vars = c.vars;
            g_ExtraItems = c.extra;
            try {
                // Always two points with three reports each, so the item list and the extra count
                // are what differs between cases.
                Generate(2, {3, 3});
                ADD_FAILURE() << "no exception";
            } catch (const pqdifAPI_exception& e) {
                // Without an expected text, just the exception type counts. Any other type would
                // pass this handler and fail the test.
                if (c.text != nullptr) {
                    EXPECT_STREQ(e.what(), c.text);
                }
            }
            if (older) {
                EXPECT_EQ(corvane::test::ReadFile(m_Path), "older file");
            } else {
                // With no earlier file, a failed export must not leave a partly written one under
                // the target name.
                EXPECT_NE(::access(m_Path.c_str(), F_OK), 0);
            }
        }
    }
    g_Vars = {{RepItem(2, 1), 0}};
    g_ExtraItems = 0;
    std::vector<int> reports = {1};
    // Generate always supplies ReadVarFeat, so the generator is built directly here. Construction
    // is outside the try block: the null callback must be reported when the export runs.
    TPqdifIECRepGen gen(&m_Device, m_Configs.data(), m_Path, 1, m_Points.data(), reports.data(), 1, nullptr,
                        ReadGenInfo, ReadInfo, ReadInfo2, ReadData);
    try {
        gen.GeneratePQDIFData();
        ADD_FAILURE() << "no exception";
    } catch (const pqdifAPI_exception& e) {
        EXPECT_STREQ(e.what(), "ReadVarFeatMPCallbackPtr and ReadVarFeatCallbackPtr are null");
    }
}
