// The recording file, written from in-memory recordings and read back by
// the independent reader.
#include "src/pqdif/Pqdifrecgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace Mirel::PQDIFAPI;
using corvane::test::DumpPqdif;
using corvane::test::GuidText;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;
using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;
using HarlVontar::vtq_FullFeature_t;
using HarlVontar::vtq_Record_t;

namespace {

// One recording as the callbacks serve it: ReadFeatures hands out item and point, ReadRecord the
// rest. The times must be at least as many as the values, because the copy loop runs over the
// values; validity and status may be shorter.
struct TRecording {
    vtq_FullFeature_t item;
    int32_t point = 0;
    double start = 40000.0;
    std::vector<double> times;
    std::vector<float> values;
    std::vector<int32_t> validity;
    std::vector<int32_t> status;
};

// The callbacks receive an index but no context pointer, so the recordings and the switches that
// steer them are globals. SetUp resets them before each test.
std::vector<TRecording> g_Recs;
bool g_RecThrowOnRead = false;
int g_Reads = 0;

// The size is the number of values. An index outside g_Recs makes at() throw instead of reading
// past the vector.
int RecordSize(int index)
{
    return static_cast<int>(g_Recs.at(static_cast<size_t>(index)).values.size());
}

void ReadRecord(vtq_Record_t& record, int index)
{
    // Counted before the possible throw, so a failing read counts as well.
    ++g_Reads;
    if (g_RecThrowOnRead)
        throw std::runtime_error("periodic file damaged");
    const TRecording& r = g_Recs.at(static_cast<size_t>(index));
    record.Start = r.start;
    // The arrays are written by index and not resized here, so the record must already have room
    // for as many values as RecordSize reports.
    for (size_t k = 0; k < r.values.size(); ++k) {
        record.Times[k] = r.times[k];
        record.Values[k] = r.values[k];
        // Samples without an entry of their own count as valid (1) with status 0, so most tests
        // can leave both vectors empty.
        record.Validity[k] = k < r.validity.size() ? r.validity[k] : 1;
        record.Status[k] = k < r.status.size() ? r.status[k] : 0;
    }
}

int ReadFeatures(vtq_FullFeature_t* items, int32_t* points, int count)
{
    for (int i = 0; i < count; ++i) {
        // Entry i of both output arrays belongs to recording i, the same index that RecordSize and
        // ReadRecord are called with.
        items[i] = g_Recs.at(static_cast<size_t>(i)).item;
        points[i] = g_Recs.at(static_cast<size_t>(i)).point;
    }
    return count;
}

// Each name is far longer than the file keeps: "Channel 0" and 80 times x make 89 characters, of
// which the names test expects 63.
void ReadNames(std::vector<std::string>& names, int count)
{
    for (int i = 0; i < count; ++i)
        names[static_cast<size_t>(i)] = "Channel " + std::to_string(i) + std::string(80, 'x');
}

// The base item that the tests vary. Its trigger code 0 and dead band -1 produce no trigger and no
// dead band setting, so a test sees just the settings it asks for.
vtq_FullFeature_t Rms(double intervalSeconds = 600.0, uint32_t code = 2, int32_t phase = 1)
{
    vtq_FullFeature_t f;
    f.Feature.ItemCode = code;
    f.Feature.PhaseCode = phase;
    f.Feature.UnitsCode = 2;
    f.Feature.ValueTypeCode = 1;
    f.Feature.ScalePrefixCode = 8;
    // The interval is held in days: 600 s become 600 / 86400, about 0.00694.
    f.Feature.Interval = intervalSeconds / 86400.0;
    f.TriggerCode = 0;
    f.DeadBand = -1.0;
    return f;
}

// Makes samples at 600, 1200, 1800 s and so on, whatever the item's interval, with values 230,
// 230.5, 231. Steps of 0.5 are exact in a float, so they can be compared with doubles without
// tolerance. A count of 0 gives a recording without values.
TRecording Recording(const vtq_FullFeature_t& item, int32_t point, int values = 3)
{
    TRecording r;
    r.item = item;
    r.point = point;
    for (int k = 0; k < values; ++k) {
        r.times.push_back(600.0 * (k + 1));
        r.values.push_back(230.0f + static_cast<float>(k) * 0.5f);
    }
    return r;
}

class RecGen : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Recs.clear();
        g_RecThrowOnRead = false;
        g_Reads = 0;
        m_Device.DeviceName = "Recorder 7";
        m_Device.Firmware = "3.2";
        m_Device.SerialNumber = "1234";
        m_Device.EquipmentGuid = HarlVontar::WrenEquipmentGuid;
        m_Device.VendorGuid = HarlVontar::VendorGuid;
        // The third point stays without a name; its data source then carries the device name
        // alone, "Recorder 7".
        m_Points.resize(3);
        m_Points[0].Name = "Circuit 1";
        m_Points[1].Name = "Circuit 2";
        // Each ratio equals its own index, so a ratio read back from the file tells which array
        // entry was used.
        for (auto& p : m_Points)
            for (int i = 0; i < 16; ++i)
                p.Ratios[i] = static_cast<float>(i);
        vtq_Config_t c;
        c.EffectiveDate = 40000.0;
        c.InstallationDate = 39500.0;
        c.NominalFrequency = 50.0;
        c.NominalValuesValid = 1;
        // The two voltages differ, so a base quantity shows which phase it was taken from: 230 for
        // phase 1, 231 for phase 2.
        c.NominalVoltage[0] = 230.0;
        c.NominalVoltage[1] = 231.0;
        c.NominalCurrent[1] = 5.0;
        m_Configs.assign(3, c);
    }
    // Runs a fresh generator over the present g_Recs and writes to m_Path, so a second call in one
    // test replaces the first file. The point count may be at most 3, the size of the two vectors
    // whose data it passes on.
    int Generate(int mpCount = 1, int flags = RecGenFlags(true, false, false),
                 ReadFullFeaturesCallback_t features = ReadFeatures,
                 ReadChannelNamesCallback_t names = nullptr)
    {
        TPqdifRecGen gen(&m_Device, m_Configs.data(), m_Path, mpCount, m_Points.data(), flags,
                         static_cast<int>(g_Recs.size()), 0, RecordSize, ReadRecord, features, nullptr,
                         names);
        // The result does not count recordings without values or of no point: five recordings, of
        // which two lie outside the points and one is empty, give 2.
        return gen.GeneratePQDIFData(true);
    }
    // A fault found by the reader is reported with its error texts, but the test goes on with the
    // dump, since EXPECT does not stop it.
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
    // The pointers lead into the dump, which must outlive them. A temporary dump will do only when
    // the result is used within the same expression.
    std::vector<const TJson*> Settings(const TDump& d, size_t record)
    {
        return d.Record(record).Elem("tagChannelSettingsArray").Elems("tagOneChannelSetting");
    }

    TempDir m_Dir;
    // Built from m_Dir, so it has to be declared after it: members are initialised in the order of
    // declaration.
    std::string m_Path = m_Dir.File("Record.pqd");
    HarlVontar::vtq_Device_t m_Device;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> m_Points;
    std::vector<vtq_Config_t> m_Configs;
};

// The first channel instance of an observation. Elem throws if there is none, so an observation
// without values needs HasElem instead.
const TJson& RecInst(const TJson& obs)
{
    return obs.Elem("tagChannelInstances").Elem("tagOneChannelInst");
}

// Series 0 is the time and series 1 the value. Validity and status follow as far as the flags ask
// for them, so status is series 3 with validity and series 2 without.
const TJson& SeriesOf(const TJson& obs, size_t n)
{
    return RecInst(obs).Elem("tagSeriesInstances").Elem("tagOneSeriesInstance", n);
}

using corvane::test::DS;
using corvane::test::MS;
using corvane::test::OBS;

} // namespace

TEST_F(RecGen, TenMinuteRecordingWithValidityAndStatus)
{
    TRecording r = Recording(Rms(), 0);
    // The 5 is neither of the usual values, to show that a nonzero validity is written as 1.
    r.validity = {1, 0, 5};
    r.status = {0, 2, 7};
    g_Recs.push_back(r);
    ASSERT_EQ(Generate(1, RecGenFlags(true, true, false)), 1);
    TDump d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS}));
    // A next link of 0 marks the last record of the file.
    EXPECT_EQ(d.Header(3)["next"].Int(), 0);

    const TJson& ch = d.Record(1).Elem("tagChannelDefns").Elem("tagOneChannelDefn");
    EXPECT_EQ(ch.Elem("tagQuantityTypeID")["value"].Str(), GuidText(ID_QT_VALUELOG));
    EXPECT_EQ(ch.Elem("tagPhaseID")["value"].Int(), ID_PHASE_AN);
    EXPECT_FALSE(ch.HasElem("tagChannelName"));
    const auto sdefs = ch.Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
    ASSERT_EQ(sdefs.size(), 4u);
    const GUID* vt[] = {&ID_SERIES_VALUE_TYPE_TIME, &ID_SERIES_VALUE_TYPE_AVG, &ID_SERIES_VALUE_TYPE_MAKER_8,
                        &ID_SERIES_VALUE_TYPE_STATUS};
    // Only the time series is in seconds. Validity and status take the unit, interval and
    // characteristic of the measured item, just like the value series.
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(sdefs[s]->Elem("tagValueTypeID")["value"].Str(), GuidText(*vt[s])) << s;
        EXPECT_EQ(sdefs[s]->Elem("tagQuantityUnitsID")["value"].Int(), s == 0 ? ID_QU_SECONDS : ID_QU_VOLTS);
        EXPECT_EQ(sdefs[s]->Elem("tagProbInterval")["value"].Num(), 600.0);
        EXPECT_EQ(sdefs[s]->Elem("tagQuantityCharacteristicID")["value"].Str(), GuidText(ID_QC_RMS));
        EXPECT_EQ(sdefs[s]->Elem("tagHintGreekPrefixID")["value"].Int(), ID_GREEK_NONE);
    }

    const TJson& obs = d.Record(3);
    EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(), "Recording #0 MP0");
    // The creation time comes from the installation date of the configuration, 39500. The first
    // entry of the value is the day.
    EXPECT_EQ(obs.Elem("tagTimeCreate")["value"][0].Int(), 39500);
    EXPECT_EQ(obs.Elem("tagTimeStart")["value"][0].Int(), 40000);
    EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), ID_TRIGGER_METH_NONE);
    EXPECT_FALSE(obs.HasElem("tagChannelTriggerIdx"));
    EXPECT_FALSE(obs.HasElem("tagDisturbanceCategoryID"));
    // One channel instance only: the one with the series.
    ASSERT_EQ(obs.Elem("tagChannelInstances").Elems("tagOneChannelInst").size(), 1u);
    EXPECT_EQ(RecInst(obs).Elem("tagChanTriggerModuleName")["text"].Str(), "OTHERS");
    ASSERT_EQ(RecInst(obs).Elem("tagSeriesInstances")["elements"].Size(), 4u);
    const TJson& times = SeriesOf(obs, 0).Elem("tagSeriesValues");
    EXPECT_EQ(times["ptype"].Str(), "REAL8");
    EXPECT_EQ(times.Nums(), (std::vector<double>{600, 1200, 1800}));
    const TJson& values = SeriesOf(obs, 1).Elem("tagSeriesValues");
    EXPECT_EQ(values["ptype"].Str(), "REAL4");
    EXPECT_EQ(values.Nums(), (std::vector<double>{230, 230.5, 231}));
    const TJson& validity = SeriesOf(obs, 2).Elem("tagSeriesValues");
    EXPECT_EQ(validity["ptype"].Str(), "UNS_INTEGER4");
    EXPECT_EQ(validity.Nums(), (std::vector<double>{1, 0, 1}));
    // Status goes through a translation: 0, 2 and 7 are written as 1, 2 and 0.
    EXPECT_EQ(SeriesOf(obs, 3).Elem("tagSeriesValues").Nums(), (std::vector<double>{1, 2, 0}));
    // The base quantity of a phase 1 voltage is the first nominal voltage of the point's
    // configuration.
    EXPECT_EQ(SeriesOf(obs, 1).Elem("tagSeriesBaseQuantity")["value"].Num(), 230.0);
}

TEST_F(RecGen, QuantityTypeAndCategoryByInterval)
{
    struct Case {
        uint32_t code;
        double interval;
        const GUID* type;
        bool category;
        const char* module;
    };
    // Code and interval decide together. Code 2 is a value log at 600 s, a value log with a
    // disturbance category at 0.2 s and a waveform at 0.02 s. Code 111 stays a value log even at
    // 0.02 s, while 123 and 398 are waveforms even at 600 s. The module name follows the code.
    const Case cases[] = {
        {2, 600.0, &ID_QT_VALUELOG, false, "OTHERS"},     {2, 0.02, &ID_QT_WAVEFORM, false, "OTHERS"},
        {2, 0.2, &ID_QT_VALUELOG, true, "OTHERS"},        {126, 0.2, &ID_QT_VALUELOG, true, "OTHERS"},
        {126, 0.02, &ID_QT_WAVEFORM, false, "OTHERS"},    {123, 600.0, &ID_QT_WAVEFORM, true, "EN50160"},
        {398, 600.0, &ID_QT_WAVEFORM, false, "WAVEFORM"}, {111, 0.02, &ID_QT_VALUELOG, false, "OTHERS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.interval));
        g_Recs.assign(1, Recording(Rms(c.interval, c.code), 0));
        ASSERT_EQ(Generate(), 1);
        TDump d = Dump();
        // Container, data source, settings and observation; the fixed record numbers 1 and 3 below
        // depend on this.
        ASSERT_EQ(d.RecordCount(), 4u);
        EXPECT_EQ(d.Record(1)
                      .Elem("tagChannelDefns")
                      .Elem("tagOneChannelDefn")
                      .Elem("tagQuantityTypeID")["value"]
                      .Str(),
                  GuidText(*c.type));
        const TJson& obs = d.Record(3);
        EXPECT_EQ(obs.HasElem("tagDisturbanceCategoryID"), c.category);
        if (c.category) {
            EXPECT_EQ(obs.Elem("tagDisturbanceCategoryID")["value"].Str(),
                      GuidText(ID_DISTURBANCE_MAKER_RECORDING));
        }
        EXPECT_EQ(RecInst(obs).Elem("tagChanTriggerModuleName")["text"].Str(), c.module);
    }
}

TEST_F(RecGen, TransformerTriggerAndDeadBandSettings)
{
    // The expected list holds one pair for each setting, in file order: an element that identifies
    // the setting, and its value.
    struct Case {
        const char* name;
        vtq_FullFeature_t item;
        std::vector<std::pair<const char*, double>> expected; // per setting: the telling element
    };
    // A power needs both transformers. On phase 2 the voltage pair is ratios 2 and 3 and the
    // current pair ratios 10 and 11, hence monitor sides 2 and 10.
    vtq_FullFeature_t power = Rms(600.0, 238, 2);
    vtq_FullFeature_t high = Rms();
    // With this code the item triggers on its own channel, and the trigger type picks the element
    // for the value 253: 2 the high limit, 1 the low limit, 4 the rate. For type 8 the check is on
    // the type itself.
    high.TriggerCode = -2;
    high.TriggerType = 2;
    high.TriggerValue = 253.0;
    vtq_FullFeature_t low = high;
    low.TriggerType = 1;
    vtq_FullFeature_t rate = high;
    rate.TriggerType = 4;
    vtq_FullFeature_t other = high;
    other.TriggerType = 8;
    // The dead band needs no trigger code. A value of 0.5 in place of -1 is enough to add its
    // setting after the transformer's.
    vtq_FullFeature_t dead = Rms();
    dead.DeadBand = 0.5;
    vtq_FullFeature_t none = Rms(600.0, 1, 1); // no quantity measured
    // Measured on a voltage or a current, but in no unit a ratio scales.
    auto unscaled = [](uint32_t code, uint32_t units) {
        vtq_FullFeature_t f = Rms(600.0, code, 2);
        f.Feature.UnitsCode = units;
        return f;
    };
    vtq_FullFeature_t current = unscaled(125, 4);
    const Case cases[] = {
        {"power on phase 2", power, {{"tagXDMonitorSideRatio", 2}, {"tagXDMonitorSideRatio", 10}}},
        {"high", high, {{"tagXDMonitorSideRatio", 0}, {"tagTriggerHigh", 253}}},
        {"low", low, {{"tagXDMonitorSideRatio", 0}, {"tagTriggerLow", 253}}},
        {"rate", rate, {{"tagXDMonitorSideRatio", 0}, {"tagTriggerRate", 253}}},
        {"other type", other, {{"tagXDMonitorSideRatio", 0}, {"tagTriggerTypeID", 8}}},
        {"dead band", dead, {{"tagXDMonitorSideRatio", 0}, {"tagTriggerDeadBand", 0.5}}},
        {"no quantity", none, {}},
        {"current on phase 2", current, {{"tagXDSystemSideRatio", 11}}},
        {"frequency in Hz", unscaled(111, 7), {}},
        {"voltage distortion in %", unscaled(3, 6), {}},
        {"current distortion in %", unscaled(127, 6), {}},
        {"unbalance in %", unscaled(4, 6), {}},
        {"flicker without unit", unscaled(112, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Recs.assign(1, Recording(c.item, 0));
        ASSERT_EQ(Generate(), 1);
        TDump d = Dump();
        ASSERT_EQ(d.RecordCount(), 4u);
        // An item without settings may leave the whole array out, and Elem would throw then; an
        // empty list stands for that case.
        auto settings =
            d.Record(2).HasElem("tagChannelSettingsArray") ? Settings(d, 2) : std::vector<const TJson*>{};
        // Must stop the test on a mismatch, because the loop below indexes the expected list by
        // the number of settings found.
        ASSERT_EQ(settings.size(), c.expected.size());
        for (size_t s = 0; s < settings.size(); ++s) {
            EXPECT_EQ(settings[s]->Elem(c.expected[s].first)["value"].Num(), c.expected[s].second) << s;
            EXPECT_EQ(settings[s]->Elem("tagChannelDefnIdx")["value"].Int(), 0);
        }
    }
    // The power recording: voltage transformer then current transformer.
    g_Recs.assign(1, Recording(power, 0));
    Generate();
    TDump power2 = Dump();
    auto settings = Settings(power2, 2);
    EXPECT_EQ(settings[0]->Elem("tagXDTransformerTypeID")["value"].Int(), 1);
    EXPECT_EQ(settings[0]->Elem("tagXDSystemSideRatio")["value"].Num(), 3.0);
    EXPECT_EQ(settings[1]->Elem("tagXDTransformerTypeID")["value"].Int(), 2);
    EXPECT_EQ(settings[1]->Elem("tagXDSystemSideRatio")["value"].Num(), 11.0);
    EXPECT_EQ(settings[1]->Elem("tagTriggerTypeID")["value"].Int(), 0);
    // The dead band's own trigger type.
    g_Recs.assign(1, Recording(dead, 0));
    Generate();
    EXPECT_EQ(Settings(Dump(), 2)[1]->Elem("tagTriggerTypeID")["value"].Int(), 0x01000000);
    // Base quantity of the power recording: V x I of phase 2.
    g_Recs.assign(1, Recording(power, 0));
    Generate();
    // Phase 2 takes the second entry of both nominal arrays: 231 * 5 = 1155.
    EXPECT_EQ(SeriesOf(Dump().Record(3), 1).Elem("tagSeriesBaseQuantity")["value"].Num(), 231.0 * 5.0);
}

TEST_F(RecGen, OneChannelForRecordingsOfOneItem)
{
    vtq_FullFeature_t a = Rms();
    vtq_FullFeature_t b = Rms();
    b.Feature.Interval += 0.0005 / 86400.0; // less than a millisecond apart
    vtq_FullFeature_t c = Rms(600.0, 2, 2); // another phase
    // The first two differ by half a millisecond in interval and share a channel; the third
    // differs in phase and gets its own.
    g_Recs = {Recording(a, 0), Recording(b, 0), Recording(c, 0)};
    ASSERT_EQ(Generate(), 3);
    TDump d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, OBS, OBS}));
    EXPECT_EQ(d.Record(1).Elem("tagChannelDefns").Elems("tagOneChannelDefn").size(), 2u);
    auto settings = Settings(d, 2);
    ASSERT_EQ(settings.size(), 2u); // once per channel
    EXPECT_EQ(settings[1]->Elem("tagChannelDefnIdx")["value"].Int(), 1);
    // The channel index expected in each of the three observations, in recording order.
    const long long channels[] = {0, 0, 1};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(d.Record(3 + k).Elem("tagObservationName")["text"].Str(),
                  "Recording #" + std::to_string(k) + " MP0");
        EXPECT_EQ(RecInst(d.Record(3 + k)).Elem("tagChannelDefnIdx")["value"].Int(), channels[k]);
    }
}

TEST_F(RecGen, TriggeredRecordingsKeepTheirOwnChannel)
{
    struct Case {
        int32_t typeB;
        double valueB;
        size_t channels;
    };
    // The second recording against a first one of type 2 and value 253: equal trigger data share
    // one channel, while another value or another type alone splits them.
    const Case cases[] = {{2, 253.0, 1}, {2, 254.0, 2}, {1, 253.0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        vtq_FullFeature_t a = Rms();
        a.TriggerCode = -2;
        a.TriggerType = 2;
        a.TriggerValue = 253.0;
        vtq_FullFeature_t b = a;
        b.TriggerType = c.typeB;
        b.TriggerValue = c.valueB;
        g_Recs = {Recording(a, 0), Recording(b, 0)};
        ASSERT_EQ(Generate(), 2);
        TDump d = Dump();
        EXPECT_EQ(d.Record(1).Elem("tagChannelDefns").Elems("tagOneChannelDefn").size(), c.channels);
        // Record 3 is the observation of the first recording. Its channel is number 0 whether or
        // not the second one shares it, so the triggering index is 0 in each case.
        const TJson& obs = d.Record(3);
        EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), ID_TRIGGER_METH_CHANNEL);
        EXPECT_EQ(obs.Elem("tagChannelTriggerIdx")["value"].Int(), 0);
    }
    // Triggered by another channel: method 1, triggering channel 1.
    vtq_FullFeature_t other = Rms();
    other.TriggerCode = -1;
    g_Recs = {Recording(other, 0)};
    ASSERT_EQ(Generate(), 1);
    TDump d = Dump();
    const TJson& obs = d.Record(3);
    EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), ID_TRIGGER_METH_CHANNEL);
    EXPECT_EQ(obs.Elem("tagChannelTriggerIdx")["value"].Int(), 1);
}

TEST_F(RecGen, PointsNominalsAndRecordingsOfNoPoint)
{
    m_Configs[1].NominalValuesValid = 0;
    TRecording empty = Recording(Rms(), 1, 0);
    // Of the three points, 0 has one recording, 1 has two and 2 has none. Points -1 and 7 lie
    // outside the range, so those recordings belong nowhere.
    g_Recs = {Recording(Rms(), 0), Recording(Rms(), -1), Recording(Rms(), 1), empty, Recording(Rms(), 7)};
    // Observations: two at point 0? no: one at point 0, two at point 1 (one without values).
    EXPECT_EQ(Generate(3), 2);
    TDump d = Dump();
    // Each point writes its data source, then its settings and observations. The third has no
    // recording and so writes a data source alone.
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, DS, MS, OBS, OBS, DS}));
    EXPECT_EQ(d.Record(1).Elem("tagNameDS")["text"].Str(), "Recorder 7@Circuit 1");
    EXPECT_EQ(d.Record(4).Elem("tagNameDS")["text"].Str(), "Recorder 7@Circuit 2");
    EXPECT_EQ(d.Record(8).Elem("tagNameDS")["text"].Str(), "Recorder 7");
    EXPECT_EQ(d.Record(8).Elem("tagChannelDefns")["elements"].Size(), 0u);
    // One read for point 0 and two for point 1, as the recording without values is read too.
    EXPECT_EQ(g_Reads, 3); // the recordings of no point are never read
    EXPECT_TRUE(SeriesOf(d.Record(3), 1).HasElem("tagSeriesBaseQuantity"));
    EXPECT_FALSE(SeriesOf(d.Record(6), 1).HasElem("tagSeriesBaseQuantity")); // nominal flag 0
    // Recordings are numbered anew within each point: the third of the list is #0 of point 1.
    EXPECT_EQ(d.Record(6).Elem("tagObservationName")["text"].Str(), "Recording #0 MP1");
    // The recording without values: its observation, no channel instance.
    EXPECT_EQ(d.Record(7).Elem("tagObservationName")["text"].Str(), "Recording #1 MP1");
    // Both forms are accepted, no instance collection or an empty one.
    EXPECT_FALSE(d.Record(7).HasElem("tagChannelInstances") &&
                 d.Record(7).Elem("tagChannelInstances")["elements"].Size() > 0);
    // Also with a single point the recording of no point stays out.
    g_Recs = {Recording(Rms(), -1), Recording(Rms(), 0)};
    // SetUp runs once per test, so the count is cleared by hand before the second file.
    g_Reads = 0;
    EXPECT_EQ(Generate(1), 1);
    EXPECT_EQ(Types(Dump()), (std::vector<std::string>{"tagContainer", DS, MS, OBS}));
    EXPECT_EQ(g_Reads, 1);
}

TEST_F(RecGen, PointsWithoutRecordingsAreAllReachable)
{
    g_Recs = {Recording(Rms(), 0)};
    ASSERT_EQ(Generate(3), 1);
    TDump d = Dump(); // the reader follows every link to the last record
    // The two points without recordings give neighbouring data sources. The first has to link on
    // to the second, or the last record would be out of the reader's reach.
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS, MS, OBS, DS, DS}));
    EXPECT_EQ(d.Header(5)["next"].Int(), 0);
    EXPECT_EQ(d.Record(4).Elem("tagNameDS")["text"].Str(), "Recorder 7@Circuit 2");
}

TEST_F(RecGen, NoPointGivesTheDeviceDataSource)
{
    g_Recs = {Recording(Rms(), 0)};
    ASSERT_EQ(Generate(0), 0);
    TDump d = Dump();
    ASSERT_EQ(Types(d), (std::vector<std::string>{"tagContainer", DS}));
    EXPECT_EQ(d.Header(1)["next"].Int(), 0);
    // Without a point no configuration applies: the effective day is 29221, not the 40000 set up
    // for the points.
    EXPECT_EQ(d.Record(1).Elem("tagEffective")["value"][0].Int(), 29221);
    EXPECT_EQ(g_Reads, 0);
}

TEST_F(RecGen, ChannelNamesAndSeriesFlags)
{
    g_Recs = {Recording(Rms(), 0)};
    g_Recs[0].status = {3, 4, 1};
    ASSERT_EQ(Generate(1, RecGenFlags(false, true, true), ReadFeatures, ReadNames), 1);
    TDump d = Dump();
    const TJson& ch = d.Record(1).Elem("tagChannelDefns").Elem("tagOneChannelDefn");
    // The name is cut to 63 characters: the nine of "Channel 0" and 54 times x.
    EXPECT_EQ(ch.Elem("tagChannelName")["text"].Str(), ("Channel 0" + std::string(80, 'x')).substr(0, 63));
    const auto sdefs = ch.Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
    ASSERT_EQ(sdefs.size(), 3u);
    // With validity switched off, status moves up to series 2.
    EXPECT_EQ(sdefs[2]->Elem("tagValueTypeID")["value"].Str(), GuidText(ID_SERIES_VALUE_TYPE_STATUS));
    EXPECT_EQ(SeriesOf(d.Record(3), 2).Elem("tagSeriesValues").Nums(), (std::vector<double>{3, 4, 1}));
    // Neither flag: time and value only.
    ASSERT_EQ(Generate(1, RecGenFlags(false, false, false)), 1);
    EXPECT_EQ(RecInst(Dump().Record(3)).Elem("tagSeriesInstances")["elements"].Size(), 2u);
}

// A recording file of several data sources (a recorder's circuits, each of
// its own channels) read by the plot tool: each observation with the
// channels of its own data source, named by that source.
TEST_F(RecGen, PlotToolReadsTheChannelsOfEveryDataSource)
{
    // The names end up in the plot tool's output, so the third point needs one here as well.
    m_Points[2].Name = "Circuit 3";
    g_Recs = {Recording(Rms(), 0), Recording(Rms(600.0, 2, 2), 1), Recording(Rms(), 1),
              Recording(Rms(600.0, 2, 3), 2)};
    // Recording i starts at 220 + 10 * i, so each printed line shows which recording it came from:
    // 240 can only be the third one.
    for (size_t i = 0; i < g_Recs.size(); ++i)
        g_Recs[i].values = {220.0f + 10.0f * static_cast<float>(i), 221.0f + 10.0f * static_cast<float>(i),
                            222.0f + 10.0f * static_cast<float>(i)};
    ASSERT_GT(Generate(3), 0);
    // The script prints one line per series without the time series. The slice from 21 drops the
    // prefix ID_SERIES_VALUE_TYPE_, which leaves AVG.
    const std::string script =
        "import json, sys\nsys.path.insert(0, sys.argv[1])\nimport plot_sample\n"
        "series, _ = plot_sample.recordings(sys.argv[2])\n"
        "for name in sorted(series):\n"
        "    for kind, (t, v) in sorted(series[name].items()):\n"
        "        if kind != 'ID_SERIES_VALUE_TYPE_TIME':\n"
        "            print('%s|%s|%s' % (name, kind[21:], ' '.join('%g' % x for x in v)))\n";
    corvane::test::WriteFile(m_Dir.File("read.py"), script);
    int status = -1;
    // Error output is joined to the normal output, so a Python traceback appears in the failure
    // message of the status check.
    const std::string out =
        corvane::test::RunCommand(std::string(CORVANE_PYTHON) + " '" + m_Dir.File("read.py") + "' '" +
                                      CORVANE_SOURCE_DIR + "/tools' '" + m_Path + "' 2>&1",
                                  status);
    EXPECT_EQ(status, 0) << out;
    // The lines are sorted by name, not by recording: on circuit 2 the third recording (L1, 240)
    // comes before the second (L2, 230).
    EXPECT_EQ(out, "Recorder 7@Circuit 1: U L1 RMS|AVG|220 221 222\n"
                   "Recorder 7@Circuit 2: U L1 RMS|AVG|240 241 242\n"
                   "Recorder 7@Circuit 2: U L2 RMS|AVG|230 231 232\n"
                   "Recorder 7@Circuit 3: U L3 RMS|AVG|250 251 252\n");
}

TEST_F(RecGen, FailuresLeaveNoPartialFile)
{
    struct Case {
        const char* name;
        bool throwOnRead;
        ReadFullFeaturesCallback_t features;
        const char* text;
    };
    // One failure happens while samples are being read, the other because recordings exist but no
    // callback describes them.
    const Case cases[] = {
        {"reader throws", true, ReadFeatures, "periodic file damaged"},
        {"no feature callback", false, nullptr, "NbRecord > 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure runs without and with a file already at the path: the first must leave
        // nothing there, the second must leave the old content untouched.
        for (bool older : {false, true}) {
            ::unlink(m_Path.c_str());
            if (older)
                corvane::test::WriteFile(m_Path, "older file");
            g_Recs = {Recording(Rms(), 0), Recording(Rms(), 1)};
            g_RecThrowOnRead = c.throwOnRead;
            try {
                Generate(2, RecGenFlags(true, false, false), c.features);
                // Reached only if Generate returns normally; the checks below still run after it.
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                // The exact text matters: the callback's own exception must arrive with its
                // message unchanged.
                EXPECT_STREQ(e.what(), c.text);
            }
            if (older) {
                EXPECT_EQ(corvane::test::ReadFile(m_Path), "older file");
            } else {
                EXPECT_NE(::access(m_Path.c_str(), F_OK), 0);
            }
            // No temporary file stays beside it either.
            int status = 0;
            // The -A option lists names that begin with a dot too, so a hidden leftover would also
            // show.
            EXPECT_EQ(corvane::test::RunCommand("ls -A '" + m_Dir.Path() + "'", status),
                      older ? "Record.pqd\n" : "");
        }
    }
}
