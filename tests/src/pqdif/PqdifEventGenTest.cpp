// The event file, written from fake events and read back by the reader.
#include "src/pqdif/Pqdifeventgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

using namespace Mirel::PQDIFAPI;
using corvane::test::DumpPqdif;
using corvane::test::GuidText;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;
using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Event_t;
using HarlVontar::vtq_Feature_t;

namespace {

// What the callbacks deliver.
std::vector<vtq_Event_t> g_Events;
std::vector<vtq_Feature_t> g_Features;
// Runs parallel to g_Events and g_Features: entry i is the zero-based measurement point of event
// i, or -1 for an event of no point.
std::vector<int32_t> g_EventPoints;
bool g_ThrowOnRead = false;

// An index outside the list throws from at() instead of reading past the end, so a wrong index
// from the generator fails the test.
void ReadEvent(vtq_Event_t& event, int index)
{
    if (g_ThrowOnRead)
        throw std::runtime_error("event file damaged");
    event = g_Events.at(static_cast<size_t>(index));
}

// Delivers the features and the points of the first count events in one call, unlike ReadEvent,
// which is asked for one event at a time.
void ReadFeatures(vtq_Feature_t* features, int32_t* points, int count)
{
    for (int i = 0; i < count; ++i) {
        features[i] = g_Features.at(static_cast<size_t>(i));
        points[i] = g_EventPoints.at(static_cast<size_t>(i));
    }
}

vtq_Feature_t Voltage()
{
    vtq_Feature_t f;
    f.ItemCode = 2;
    f.PhaseCode = 1;
    f.UnitsCode = 2;
    f.ValueTypeCode = 1;
    f.Interval = 0.02 / 86400.0;
    return f;
}

// start counts days, with the time of day as its fraction. A and B get different values because
// the file holds them in reverse order, 4 before 3. Trigger type 0 stands for no trigger.
vtq_Event_t Event(double start, int32_t triggerType, double threshold)
{
    vtq_Event_t e;
    e.StartDate = start;
    e.TriggerType = triggerType;
    e.TriggerThreshold = threshold;
    e.HasDuration = 1;
    e.Duration = 0.25;
    e.HasMagnitude = 1;
    e.Magnitude = 180.5;
    e.Text = "Dip L1";
    e.ValueA = 3;
    e.ValueB = 4;
    e.DisturbanceCategory = ID_CATEGORY_STD;
    std::strcpy(e.TriggerModuleName, "PQ Module");
    return e;
}

// At most 15 characters of each text are copied, and shorter ones are padded with zeros up to that
// length.
void SetTexts(vtq_Event_t& e, const char* a, const char* b, const char* c)
{
    e.HasTexts = 1;
    std::strncpy(e.Texts[0], a, 15);
    std::strncpy(e.Texts[1], b, 15);
    std::strncpy(e.Texts[2], c, 15);
}

// Fixture that generates an event file from fake input and checks what the reader finds in it. A
// test adds events, may change the points or the path, then calls Generate and reads m_Path back.
class EventGen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callbacks use globals, which outlive a single test and must be emptied here.
        g_Events.clear();
        g_Features.clear();
        g_EventPoints.clear();
        g_ThrowOnRead = false;
        m_Device.DeviceName = "Recorder 7";
        m_Device.Firmware = "3.2";
        m_Device.SerialNumber = "1234";
        m_Device.EquipmentGuid = HarlVontar::WrenEquipmentGuid;
        m_Device.VendorGuid = HarlVontar::VendorGuid;
        m_Points.resize(2);
        m_Points[0].Name = "Circuit 1";
        // The first point's ratios run from 10 to 25, so a value in the file tells which entry was
        // used: 12 is entry 2 and 20 is entry 10. The second point has 1.0 throughout.
        for (int i = 0; i < 16; ++i) {
            m_Points[0].Ratios[i] = static_cast<float>(10 + i);
            m_Points[1].Ratios[i] = 1.0f;
        }
        vtq_Config_t c;
        c.EffectiveDate = 40000.0;
        c.InstallationDate = 39500.0;
        c.NominalFrequency = 50.0;
        c.NominalValuesValid = 1;
        c.NominalVoltage[0] = 230.0;
        m_Configs.assign(2, c);
    }
    // Appends to the three lists together, so an index means the same event in each of them.
    void Add(const vtq_Event_t& e, int point, const vtq_Feature_t& f = Voltage())
    {
        g_Events.push_back(e);
        g_Features.push_back(f);
        g_EventPoints.push_back(point);
    }
    int Generate(int mpCount = 2, ReadFullFeatureCallback_t features = ReadFeatures)
    {
        // The generator gets plain pointers into the fixture's members, so these must not be
        // resized before it has finished. Its return value is the number of events written, which
        // leaves out events of no point.
        TPqdifEventGen gen(&m_Device, m_Configs.data(), m_Path, mpCount, m_Points.data(),
                           static_cast<int>(g_Events.size()), ReadEvent, features);
        return gen.GeneratePQDIFData(true);
    }
    // The channel settings of the monitor-settings record.
    std::vector<const TJson*> Settings(const TDump& d, size_t record)
    {
        return d.Record(record).Elem("tagChannelSettingsArray").Elems("tagOneChannelSetting");
    }

    TempDir m_Dir;
    std::string m_Path = m_Dir.File("Event.pqd");
    HarlVontar::vtq_Device_t m_Device;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> m_Points;
    std::vector<vtq_Config_t> m_Configs;
};

// Values of series n in the first channel instance. The order is fixed: 0 the average, empty here;
// 1 the numbers; 2 the event text; 3 the three short texts.
const TJson& Series(const TJson& obs, size_t n)
{
    return obs.Elem("tagChannelInstances")
        .Elem("tagOneChannelInst")
        .Elem("tagSeriesInstances")
        .Elem("tagOneSeriesInstance", n)
        .Elem("tagSeriesValues");
}

} // namespace

TEST_F(EventGen, ThreeEventsOfOneQuantity)
{
    vtq_Event_t a = Event(40001.25, 2, 253.0);
    SetTexts(a, "Voltage dip L1", "Threshold 90pc", "Recorder alarm"); // 14 characters each
    // Same trigger type and threshold as the first event, so both must share one trigger setting.
    vtq_Event_t b = Event(40001.5, 2, 253.0);
    SetTexts(b, "ab", "cde", "f");
    vtq_Event_t c = Event(40002.0, 1, 200.0);
    c.HasExtraValues = 1;
    c.ExtraValues[0] = 1.5f;
    c.ExtraValues[1] = 2.5f;
    c.ExtraValues[2] = 3.5f;
    c.HasDuration = 0;
    Add(a, 0);
    Add(b, 0);
    Add(c, 0);
    EXPECT_EQ(Generate(), 3);

    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors(); // every record reachable, the trailing point's too
    // Container, data source and settings of the first point, its three observations, and the data
    // source of the second point. That one has no events and so gets no settings record.
    ASSERT_EQ(d.RecordCount(), 7u);
    const char* types[] = {"tagContainer",      "tagRecDataSource",  "tagRecMonitorSettings",
                           "tagRecObservation", "tagRecObservation", "tagRecObservation",
                           "tagRecDataSource"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(d.Header(i)["type"].Str(), types[i]) << i;
    EXPECT_EQ(d.Header(6)["next"].Int(), 0);

    const TJson& ds = d.Record(1);
    // A named point is appended to the device name after an @; the unnamed second point leaves the
    // device name alone.
    EXPECT_EQ(ds.Elem("tagNameDS")["text"].Str(), "Recorder 7@Circuit 1");
    EXPECT_EQ(d.Record(6).Elem("tagNameDS")["text"].Str(), "Recorder 7");
    EXPECT_EQ(d.Record(6).Elem("tagChannelDefns")["elements"].Size(), 0u);
    const auto channels = ds.Elem("tagChannelDefns").Elems("tagOneChannelDefn");
    ASSERT_EQ(channels.size(), 1u);
    const TJson& ch = *channels[0];
    EXPECT_EQ(ch.Elem("tagQuantityTypeID")["value"].Str(), GuidText(ID_QT_MAKER_EVENT));
    EXPECT_EQ(ch.Elem("tagPhaseID")["value"].Int(), ID_PHASE_AN);
    EXPECT_EQ(ch.Elem("tagQuantityMeasuredID")["value"].Int(), ID_QM_VOLTAGE);
    const auto sdefs = ch.Elem("tagSeriesDefns").Elems("tagOneSeriesDefn");
    ASSERT_EQ(sdefs.size(), 4u);
    const GUID* vt[] = {&ID_SERIES_VALUE_TYPE_AVG, &ID_SERIES_VALUE_TYPE_MAKER_5,
                        &ID_SERIES_VALUE_TYPE_MAKER_6, &ID_SERIES_VALUE_TYPE_MAKER_7};
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(sdefs[s]->Elem("tagValueTypeID")["value"].Str(), GuidText(*vt[s]));
        EXPECT_EQ(sdefs[s]->Elem("tagQuantityUnitsID")["value"].Int(), ID_QU_VOLTS);
        EXPECT_NEAR(sdefs[s]->Elem("tagProbInterval")["value"].Num(), 0.02, 1e-12);
        EXPECT_EQ(sdefs[s]->Elem("tagSeriesNominalQuantity")["value"].Num(), 230.0);
    }

    // Transformer once for the channel, one trigger setting per distinct trigger.
    auto settings = Settings(d, 2);
    // One transformer setting for the channel and two triggers: type 2 at 253, shared by two
    // events, and type 1 at 200.
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0]->Elem("tagXDTransformerTypeID")["value"].Int(), 1);
    EXPECT_EQ(settings[0]->Elem("tagXDMonitorSideRatio")["value"].Num(), 10.0);
    EXPECT_EQ(settings[0]->Elem("tagXDSystemSideRatio")["value"].Num(), 11.0);
    EXPECT_EQ(settings[1]->Elem("tagTriggerTypeID")["value"].Int(), 2);
    EXPECT_EQ(settings[1]->Elem("tagTriggerHigh")["value"].Num(), 253.0);
    EXPECT_EQ(settings[2]->Elem("tagTriggerLow")["value"].Num(), 200.0);
    for (const TJson* s : settings)
        EXPECT_EQ(s->Elem("tagChannelDefnIdx")["value"].Int(), 0);

    for (size_t o = 3; o < 6; ++o) {
        SCOPED_TRACE(o);
        const TJson& obs = d.Record(o);
        // Points are numbered from 1 in the name, so index 0 becomes EventMP#1.
        EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(), "EventMP#1");
        // This is the installation date of the configuration, not the time of the event.
        EXPECT_EQ(obs.Elem("tagTimeCreate")["value"][0].Int(), 39500);
        EXPECT_EQ(obs.Elem("tagDisturbanceCategoryID")["value"].Str(), GuidText(ID_CATEGORY_STD));
        const auto insts = obs.Elem("tagChannelInstances").Elems("tagOneChannelInst");
        ASSERT_EQ(insts.size(), 1u);
        EXPECT_EQ(insts[0]->Elem("tagChannelDefnIdx")["value"].Int(), 0);
        EXPECT_EQ(insts[0]->Elem("tagChanTriggerModuleName")["text"].Str(), "PQ Module");
        EXPECT_EQ(insts[0]->Elem("tagCharactMagnitude")["value"].Num(), 180.5);
        EXPECT_EQ(insts[0]->Elem("tagSeriesInstances")["elements"].Size(), 4u);
        EXPECT_EQ(Series(obs, 0)["count"].Int(), 0);
        EXPECT_EQ(Series(obs, 2)["value"].Str(), "Dip L1"); // no NUL
    }
    // The day fraction becomes seconds: 0.25 of 86400 is 21600.
    EXPECT_EQ(d.Record(3).Elem("tagTimeStart")["value"][1].Num(), 21600.0);
    EXPECT_EQ(Series(d.Record(3), 1).Nums(), (std::vector<double>{4, 3}));
    // The extra values follow B and A in the same series and are absent for an event without them.
    EXPECT_EQ(Series(d.Record(5), 1).Nums(), (std::vector<double>{4, 3, 1.5, 2.5, 3.5}));
    EXPECT_TRUE(
        d.Record(3).Elem("tagChannelInstances").Elem("tagOneChannelInst").HasElem("tagCharactDuration"));
    EXPECT_FALSE(
        d.Record(5).Elem("tagChannelInstances").Elem("tagOneChannelInst").HasElem("tagCharactDuration"));

    const std::string longTexts = Series(d.Record(3), 3)["value"].Str();
    // The length is fixed: three texts of at most 14 characters, each with a line feed, make 3 *
    // 15 = 45, with line feeds at 14, 29 and 44 when every text is full.
    ASSERT_EQ(longTexts.size(), 45u);
    EXPECT_EQ(longTexts, "Voltage dip L1\nThreshold 90pc\nRecorder alarm\n");
    EXPECT_EQ(longTexts[14], '\n');
    EXPECT_EQ(longTexts[29], '\n');
    EXPECT_EQ(longTexts[44], '\n');
    const std::string shortTexts = Series(d.Record(4), 3)["value"].Str();
    // Short texts are not padded one by one. They move together, 3 + 4 + 2 = 9 characters, and 36
    // zeros at the end fill up to 45.
    EXPECT_EQ(shortTexts, std::string("ab\ncde\nf\n") + std::string(36, '\0'));
    EXPECT_EQ(Series(d.Record(5), 3)["count"].Int(), 0);
}

// The trigger type decides which one of three tags carries the threshold; type 8 stores its type
// but no threshold at all.
TEST_F(EventGen, TriggerSettings)
{
    struct Case {
        int32_t type;
        const char* tag; // nullptr: the trigger type only
    };
    const Case cases[] = {{2, "tagTriggerHigh"},
                          {1, "tagTriggerLow"},
                          {4, "tagTriggerRate"},
                          {67108864, "tagTriggerHigh"},
                          {static_cast<int32_t>(2147483648u), "tagTriggerHigh"},
                          {8, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The cases share the fixture and the output path, so the events of the case before must
        // go first.
        g_Events.clear();
        g_Features.clear();
        g_EventPoints.clear();
        Add(Event(40001.0, c.type, 253.0), 0);
        ASSERT_EQ(Generate(), 1);
        TDump d = DumpPqdif(m_Path);
        ASSERT_TRUE(d.ok) << d.Errors();
        auto settings = Settings(d, 2);
        ASSERT_EQ(settings.size(), 2u);
        const TJson& t = *settings[1];
        // Compared as unsigned because the type with only the top bit set, 2147483648, is negative
        // in an int32_t.
        EXPECT_EQ(static_cast<uint32_t>(t.Elem("tagTriggerTypeID")["value"].Int()),
                  static_cast<uint32_t>(c.type));
        EXPECT_FALSE(t.HasElem("tagXDTransformerTypeID"));
        const char* all[] = {"tagTriggerHigh", "tagTriggerLow", "tagTriggerRate"};
        // The three tags are all checked, so a threshold that also appeared under a second tag
        // would be noticed.
        for (const char* tag : all) {
            bool expected = c.tag != nullptr && std::strcmp(tag, c.tag) == 0;
            EXPECT_EQ(t.HasElem(tag), expected) << tag;
            if (expected) {
                EXPECT_EQ(t.Elem(tag)["value"].Num(), 253.0);
            }
        }
    }
    // No trigger: the transformer setting alone.
    g_Events.clear();
    g_Features.clear();
    g_EventPoints.clear();
    // With type 0 the threshold of 253 is ignored.
    Add(Event(40001.0, 0, 253.0), 0);
    ASSERT_EQ(Generate(), 1);
    EXPECT_EQ(Settings(DumpPqdif(m_Path), 2).size(), 1u);
}

// Channels are numbered by the first event that uses them: power comes first and gets 0, voltage
// gets 1, and the third event goes back to channel 0 instead of opening a new one.
TEST_F(EventGen, PowerEventsAndTwoQuantities)
{
    vtq_Feature_t power = Voltage();
    power.ItemCode = 238;
    power.PhaseCode = 2;
    Add(Event(40001.0, 0, 0.0), 0, power);
    Add(Event(40001.1, 0, 0.0), 0, Voltage());
    Add(Event(40001.2, 0, 0.0), 0, power);
    ASSERT_EQ(Generate(), 3);
    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors();
    EXPECT_EQ(d.Record(1).Elem("tagChannelDefns")["elements"].Size(), 2u);
    auto settings = Settings(d, 2);
    ASSERT_EQ(settings.size(), 3u); // power: voltage and current transformer; voltage: one
    // Phase code 2 takes its voltage ratio from entry 2, which is 12, and its current ratio from
    // entry 10, which is 20.
    EXPECT_EQ(settings[0]->Elem("tagXDMonitorSideRatio")["value"].Num(), 12.0);
    EXPECT_EQ(settings[1]->Elem("tagXDTransformerTypeID")["value"].Int(), 2);
    EXPECT_EQ(settings[1]->Elem("tagXDMonitorSideRatio")["value"].Num(), 20.0);
    EXPECT_EQ(settings[2]->Elem("tagChannelDefnIdx")["value"].Int(), 1);
    auto inst = [&](size_t r) {
        return d.Record(r)
            .Elem("tagChannelInstances")
            .Elem("tagOneChannelInst")
            .Elem("tagChannelDefnIdx")["value"]
            .Int();
    };
    EXPECT_EQ(inst(3), 0);
    EXPECT_EQ(inst(4), 1);
    EXPECT_EQ(inst(5), 0);
}

TEST_F(EventGen, EventsOfTheTrailingPointAndOfNoPoint)
{
    Add(Event(40001.0, 0, 0.0), 1);
    Add(Event(40001.5, 0, 0.0), -1); // belongs to no point
    // Two events go in and one is counted: the one with point -1 is dropped without an error.
    ASSERT_EQ(Generate(), 1);
    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 5u); // container, DS 1 (no channel), DS 2, MS 2, observation
    // A point without events still gets its data source, but with no channel and no settings
    // record, so the second point's settings are record 3 here.
    EXPECT_EQ(d.Record(1).Elem("tagChannelDefns")["elements"].Size(), 0u);
    EXPECT_EQ(d.Record(2).Elem("tagNameDS")["text"].Str(), "Recorder 7");
    EXPECT_EQ(d.Record(4).Elem("tagObservationName")["text"].Str(), "EventMP#2");
    // The trailing point's own ratios (1.0), never a zero block.
    EXPECT_EQ(Settings(d, 3)[0]->Elem("tagXDSystemSideRatio")["value"].Num(), 1.0);
}

TEST_F(EventGen, SingleUnnamedPointTakesItsOwnRatios)
{
    m_Points.resize(1);
    m_Points[0].Name = "";
    m_Points[0].Ratios[0] = 100.0f;
    m_Points[0].Ratios[1] = 20000.0f;
    // Index 5 lies outside the single point and is accepted all the same, since the index is not
    // used to sort events when there is one point.
    Add(Event(40001.0, 0, 0.0), 5); // one point: every event counts for it
    ASSERT_EQ(Generate(1), 1);
    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors();
    auto settings = Settings(d, 2);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0]->Elem("tagXDMonitorSideRatio")["value"].Num(), 100.0);
    EXPECT_EQ(settings[0]->Elem("tagXDSystemSideRatio")["value"].Num(), 20000.0);
    EXPECT_EQ(d.Record(1).Elem("tagNameDS")["text"].Str(), "Recorder 7");
}

TEST_F(EventGen, NoPointWritesTheDeviceDataSourceOnly)
{
    Add(Event(40001.0, 0, 0.0), 0);
    // Without a point even the added event is not written, yet the file is still valid: a
    // container and one data source.
    ASSERT_EQ(Generate(0), 0);
    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 2u);
    EXPECT_EQ(d.Header(1)["next"].Int(), 0);
    EXPECT_EQ(d.Record(1).Elem("tagNameDS")["text"].Str(), "Recorder 7");
    // Not the 40000 of the fixture's configurations, which belong to measurement points.
    EXPECT_EQ(d.Record(1).Elem("tagEffective")["value"][0].Int(), 29221);
}

TEST_F(EventGen, PointsWithoutEvents)
{
    ASSERT_EQ(Generate(), 0);
    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors();
    // The container and one data source per point; neither settings nor observations are written.
    ASSERT_EQ(d.RecordCount(), 3u);
    for (size_t r = 1; r < 3; ++r)
        EXPECT_EQ(d.Record(r).Elem("tagChannelDefns")["elements"].Size(), 0u);
}

TEST_F(EventGen, FailuresLeaveTheOlderFile)
{
    corvane::test::WriteFile(m_Path, "older file");
    Add(Event(40001.0, 0, 0.0), 0);
    g_ThrowOnRead = true;
    try {
        Generate();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The callback's own exception passes through the generator unchanged, and the file at the
        // output path keeps its old content.
        EXPECT_STREQ(e.what(), "event file damaged");
    }
    EXPECT_EQ(corvane::test::ReadFile(m_Path), "older file");
    // Switched off again so that the missing callback is the sole cause of the second failure.
    g_ThrowOnRead = false;
    try {
        Generate(2, nullptr);
        FAIL() << "no exception";
    } catch (const pqdifAPI_exception& e) {
        EXPECT_STREQ(e.what(), "ReadFullFeatureCallbackPtr is null");
    }
    EXPECT_EQ(corvane::test::ReadFile(m_Path), "older file");
}

TEST_F(EventGen, LongOutputPath)
{
    std::string folder = m_Dir.Path();
    // Each round adds 61 characters, a slash and a 60-character folder name. The path as a whole
    // gets long while every single name stays short enough for the file system.
    while (folder.size() < 300) {
        folder += "/" + std::string(60, 'f');
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    // The file records its name without the folders, so even this path leaves Event.pqd complete.
    m_Path = folder + "/Event.pqd";
    Add(Event(40001.0, 0, 0.0), 0);
    ASSERT_EQ(Generate(), 1);
    TDump d = DumpPqdif(m_Path);
    ASSERT_TRUE(d.ok) << d.Errors();
    EXPECT_EQ(d.Record(0).Elem("tagFileName")["text"].Str(),
              "Event.pqd"); // the name field keeps 63 characters
}

// Calls the helper functions directly, without writing a file. Empty texts still give their three
// line feeds, and 42 zeros complete the 45. A text of 15 characters loses its last one: 15 + 2 +
// 15 = 32, plus 13 zeros.
TEST(EventGenTexts, FourthSeries)
{
    struct Case {
        const char* a;
        const char* b;
        const char* c;
        std::string expected;
    };
    const Case cases[] = {
        {"", "", "", std::string("\n\n\n") + std::string(42, '\0')},
        {"exactly14chars", "x", "fifteen chars!!",
         std::string("exactly14chars\nx\nfifteen chars!\n") + std::string(13, '\0')},
    };
    for (const Case& c : cases) {
        vtq_Event_t e;
        e.HasTexts = 1;
        // Copied without a terminating NUL, so a 15-character text arrives with none among its
        // characters.
        std::memcpy(e.Texts[0], c.a, std::min<size_t>(15, std::strlen(c.a)));
        std::memcpy(e.Texts[1], c.b, std::min<size_t>(15, std::strlen(c.b)));
        std::memcpy(e.Texts[2], c.c, std::min<size_t>(15, std::strlen(c.c)));
        EXPECT_EQ(TPqdifEventGen::EventTexts(e), c.expected);
    }
    // Without HasTexts the result is empty, not 45 zeros, which is why such an event has an empty
    // fourth series.
    EXPECT_EQ(TPqdifEventGen::EventTexts(vtq_Event_t{}), "");
    vtq_Config_t config;
    config.NominalVoltage[1] = 230.0;
    config.NominalCurrent[1] = 5.0;
    vtq_Feature_t f = Voltage();
    // Phase code 2 reads entry 1 of the nominal values, just as phase code 1 reads entry 0 in the
    // tests above.
    f.PhaseCode = 2;
    EXPECT_EQ(TPqdifEventGen::EventNominalValue(f, config), 230.0);
    // With this value in ItemFrequency the same feature takes the nominal current, 5, instead of
    // the voltage, 230.
    f.ItemFrequency = -9999.0;
    EXPECT_EQ(TPqdifEventGen::EventNominalValue(f, config), 5.0);
}
