// The Wren event records merged into events by the lists: DSI starts and
// ends, trigger pairs, device events, record information, the texts and
// features of each class, the measurement-point filter and the event order.
#include "EventFixture.h"

#include "pq2pqdif/src/cpp/PqTime.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "OrvCommon/Exceptions.h"

#include <cstring>

using HarlVontar::TDeviceEventWren;
using HarlVontar::TDsiEventWren;
using HarlVontar::TTriggeredEventWren;
using pqtest::kDay;
using pqtest::kTen;
using pqtest::TraceCapture;

namespace {

// Sensors of the fixture's card: 4097 U circuit 1 phase 1, 4098 U circuit 1
// phase 2, 4099 I circuit 1 (gain 2, offset 0.5), 4100 U circuit 2, 4101
// frequency circuit 3.  Physical indexes 0..4 in the same order.
std::string R(const std::string& fields)
{
    // Callers join the fields with commas themselves; this adds only the braces of one record.
    return "{" + fields + "}";
}

std::string T(int seconds, int ms = 0)
{
    // The result has no comma at either end, so it can stand last in a field list. A record that
    // sets its own time must not use it as well.
    return "\"time\":" + std::to_string(seconds) + ",\"ms\":" + std::to_string(ms);
}

double DateOf(double seconds)
{
    // Event dates are days, record times are seconds since 1970; this converts between them for
    // the expected values.
    return pq::kDate1970 + seconds / 86400.0;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The accessors cast to references, so asking for an event of the wrong class throws std::bad_cast
// and fails the test instead of reading foreign fields. The index runs over all events of the
// lists, with DSI events first, then device events, then triggers.
class WrenEvents : public pqtest::WrenEventFile {
protected:
    const TDsiEventWren& Dsi(int i) { return dynamic_cast<const TDsiEventWren&>(Lists().EventAt(i)); }
    const TDeviceEventWren& Device(int i)
    {
        return dynamic_cast<const TDeviceEventWren&>(Lists().EventAt(i));
    }
    const TTriggeredEventWren& Trigger(int i)
    {
        return dynamic_cast<const TTriggeredEventWren&>(Lists().EventAt(i));
    }
};

} // namespace

TEST_F(WrenEvents, DsiStartAndEndMakeOneEventTimedAtItsEnd)
{
    WriteDay(R("\"type\":100,\"sensor\":4097,\"number\":5,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":101,\"sensor\":4097,\"number\":5,\"level\":0.81," + T(kTen + 1, 500)));
    ASSERT_TRUE(Read());
    ASSERT_EQ(1, Lists().GetEventCount());
    // The end is 1 s and 500 ms after the start, which gives 1500 ms here and 1.5 s in the event
    // information.
    EXPECT_EQ(1500u, Dsi(0).durationMs);
    EXPECT_TRUE(Dsi(0).complete);
    const HarlVontar::vtq_Event_t e = Info(0);
    EXPECT_TRUE(e.HasDuration);
    EXPECT_DOUBLE_EQ(1.5, e.Duration);
    // A finished event is dated at its end, 1.5 s after kTen, not at its start.
    EXPECT_NEAR(DateOf(kTen + 1.5), e.StartDate, 1e-9);
    EXPECT_TRUE(e.HasMagnitude);
    // The level is stored as a square: the root of 0.81 is 0.9, hence 90 percent.
    EXPECT_FLOAT_EQ(90.0f, static_cast<float>(e.Magnitude));
    // The reference 4.0 becomes the factor 1 / sqrt(4.0) = 0.5.
    EXPECT_DOUBLE_EQ(0.5, e.TriggerThreshold);
    EXPECT_EQ(2, e.ValueA);
    // A start joined with its end reports 3; a DSI event that is still running reports 2, as
    // DsiEndCases shows.
    EXPECT_EQ(3, e.ValueB);
    EXPECT_EQ(1, e.TriggerType);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_DSI_1, e.DisturbanceCategory));
    EXPECT_STREQ("EN50160", e.TriggerModuleName);
}

TEST_F(WrenEvents, DsiEndCases)
{
    // The records are grouped by event number, and each group takes one path of the merge. All
    // share one file, so the list error of event 8 must not harm the others.
    WriteDay(
        // 7: ended 2147483 s after its start: the overflow.
        R("\"type\":102,\"sensor\":4097,\"number\":7,\"reference\":4.0," + T(kTen)) + "," +
        R("\"type\":103,\"sensor\":4097,\"number\":7," + T(kTen + 2147483)) + "," +
        // 8: a second end returns 1 and changes nothing.
        R("\"type\":100,\"sensor\":4097,\"number\":8,\"reference\":4.0," + T(kTen)) + "," +
        R("\"type\":101,\"sensor\":4097,\"number\":8,\"level\":0.25," + T(kTen + 2)) + "," +
        R("\"type\":101,\"sensor\":4097,\"number\":8,\"level\":0.64," + T(kTen + 9)) + "," +
        // 9: an end without a start is an event of its own.
        R("\"type\":103,\"sensor\":4098,\"number\":9,\"reference\":1.0," + T(kTen + 5)) + "," +
        // 10: running, and made category three.
        R("\"type\":100,\"sensor\":4097,\"number\":10,\"reference\":4.0," + T(kTen)) + "," +
        R("\"type\":104,\"sensor\":4097,\"number\":10," + T(kTen + 1)));
    EXPECT_FALSE(Read()); // the second end is a list error
    EXPECT_EQ(1, Lists().GetErrorCode());
    // Eight records make four events, in the order in which their numbers first appear: 7, 8, 9,
    // 10.
    ASSERT_EQ(4, Lists().GetEventCount());

    // The duration is held at the largest signed 32-bit value. The product 2147483 x 1000 would
    // still be 647 below it, so the overflow is already declared at this count of seconds.
    EXPECT_EQ(2147483647u, Dsi(0).durationMs);
    EXPECT_EQ(1u, Dsi(0).durationOverflow);
    HarlVontar::vtq_Event_t e = Info(0);
    // An overflowed duration is not reported, and the event is then dated at its start.
    EXPECT_FALSE(e.HasDuration);
    EXPECT_NEAR(DateOf(kTen), e.StartDate, 1e-9);
    EXPECT_EQ(2, e.TriggerType);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_DSI_2, e.DisturbanceCategory));

    // The first end, 2 s after the start, stays in force; the refused one would have given 9000
    // ms.
    EXPECT_EQ(2000u, Dsi(1).durationMs);
    // The root of 0.25 gives 50 percent. Had the second end been taken, 0.64 would have given 80.
    EXPECT_FLOAT_EQ(50.0f, Dsi(1).level);

    // With no start to join, the event keeps the type of its end record and takes number and
    // sensor from it.
    EXPECT_EQ(103, Dsi(2).eventType);
    EXPECT_EQ(9u, Dsi(2).eventNumber);
    // Sensor 4098 belongs to circuit 1, so the circuit is known even without a start.
    EXPECT_EQ(1, Lists().EventAt(2).GetCircuit());

    // A running event has no duration and is a start edge.
    e = Info(3);
    EXPECT_FALSE(e.HasDuration);
    EXPECT_EQ(2, e.ValueB);
    // The update replaces the type 100 of the start, and the category follows the new type.
    EXPECT_EQ(104, Dsi(3).eventType);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_DSI_3, e.DisturbanceCategory));
    // The start and the update each left a value. Offsets are milliseconds from the start, so the
    // update one second later has 1000.
    EXPECT_EQ(2u, Dsi(3).values.size());
    EXPECT_EQ(1000u, Dsi(3).offsets[1]);
}

TEST_F(WrenEvents, DsiRefusedRecordsSetTheirListErrors)
{
    const struct {
        std::string records;
        // The code expected from the lists: 3 for the reference, 2 for the early update, 4 for the
        // time of zero. In the first case the factor would be 1 / sqrt(0.25) = 2.
        int error;
        int events;
    } cases[] = {
        // A reference whose factor is above 1.
        {R("\"type\":100,\"sensor\":4097,\"number\":1,\"reference\":0.25," + T(kTen)), 3, 0},
        // An update before its event's start changes nothing.
        {R("\"type\":100,\"sensor\":4097,\"number\":1,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":105,\"sensor\":4097,\"number\":1," + T(kTen - 1)),
         2, 1},
        // Time 0.
        {R("\"type\":100,\"sensor\":4097,\"number\":1,\"reference\":4.0,\"time\":0"), 4, 0},
    };
    for (const auto& c : cases) {
        // Each pass writes a new file and reads it from the start, so neither events nor the error
        // code carry over from the case before.
        WriteDay(c.records);
        EXPECT_FALSE(Read()) << c.records;
        EXPECT_EQ(c.error, Lists().GetErrorCode()) << c.records;
        EXPECT_EQ(c.events, Lists().GetEventCount()) << c.records;
        if (c.error == 2) {
            // The single value is the one of the start; the refused update must not have been
            // appended.
            EXPECT_EQ(1u, Dsi(0).values.size());
        }
    }
}

TEST_F(WrenEvents, TriggerStopsPairWithTheNewestOpenStart)
{
    // Two starts of number 3 are open when the stops arrive. The type 3 stop comes first, so a
    // pairing that looked at the number alone would use up a start before the type 2 stop is read.
    WriteDay(R("\"type\":0,\"sensor\":4097,\"number\":3,\"value\":2.0," + T(kTen)) + "," +
             R("\"type\":0,\"sensor\":4097,\"number\":3,\"value\":2.0," + T(kTen + 10)) + "," +
             R("\"type\":3,\"sensor\":4097,\"number\":3,\"value\":2.0," + T(kTen + 14)) + "," +
             R("\"type\":2,\"sensor\":4097,\"number\":3,\"value\":2.0," + T(kTen + 15)) + "," +
             // A stop of another card's number does not pair.
             R("\"type\":2,\"sensor\":4097,\"number\":4,\"value\":2.0," + T(kTen + 16)));
    ASSERT_TRUE(Read());
    // Unlike DSI records, a trigger stop is not folded into its start: five records remain five
    // events.
    ASSERT_EQ(5, Lists().GetEventCount());
    EXPECT_FALSE(Trigger(0).complete);
    // This start is the one that gets paired, but completeness is recorded at the stop and not
    // here.
    EXPECT_FALSE(Trigger(1).complete);
    EXPECT_FALSE(Trigger(2).complete); // type 3 closes type 1 only
    EXPECT_TRUE(Trigger(3).complete);
    // The stop at 15 s is measured from the newest start at 10 s; pairing with the oldest would
    // give 15.
    EXPECT_DOUBLE_EQ(5.0, Trigger(3).duration);
    EXPECT_FALSE(Trigger(4).complete);
    HarlVontar::vtq_Event_t e = Info(3);
    EXPECT_TRUE(e.HasDuration);
    EXPECT_DOUBLE_EQ(5.0, e.Duration);
    // The paired stop reports 3, the start on its own below reports 2.
    EXPECT_EQ(3, e.ValueB);
    EXPECT_EQ(1, e.TriggerType);
    e = Info(0);
    EXPECT_FALSE(e.HasDuration);
    EXPECT_EQ(2, e.ValueB);
}

TEST_F(WrenEvents, RecordInformationGoesToTheStartAndItsTextIsNumbered)
{
    // The four records of type 210 cover two good entries, a sub-recorder of 6 that is not kept
    // and a number 99 that no event has.
    WriteDay(R("\"type\":1,\"sensor\":4097,\"number\":6,\"value\":2.0," + T(kTen)) + "," +
             R("\"type\":3,\"sensor\":4097,\"number\":6,\"value\":2.0," + T(kTen + 3)) + "," +
             R("\"type\":210,\"number\":6,\"recordNumber\":17,\"subRecorder\":0") + "," +
             R("\"type\":210,\"number\":6,\"recordNumber\":18,\"subRecorder\":2") + "," +
             R("\"type\":210,\"number\":6,\"recordNumber\":19,\"subRecorder\":6") + "," +
             R("\"type\":210,\"number\":99,\"recordNumber\":20,\"subRecorder\":1"));
    // Record information that finds no place is not an error, so the read stays true.
    ASSERT_TRUE(Read());
    // Type 210 never adds an event here; the two are the trigger's start and stop.
    ASSERT_EQ(2, Lists().GetEventCount());
    EXPECT_EQ(2u, Trigger(0).recordInfos.size());
    // The stop has the same number 6, but the information belongs to the start.
    EXPECT_TRUE(Trigger(1).recordInfos.empty());
    // In the text SubOrv is the stored sub-recorder plus one, 0 to 1 and 2 to 3, while the section
    // number counts from 0 in order of arrival.
    const HarlVontar::vtq_Event_t e = Info(0);
    // Voltage RMS: (2 x 100 x gain 1 + offset 0) x 0.01.
    EXPECT_EQ("Value when event has trigged :2.0000\n"
              "[ORV_RECORD_INFO 0]\nOrvRecord= 17\nSubOrv= 1\n"
              "[ORV_RECORD_INFO 1]\nOrvRecord= 18\nSubOrv= 3\n",
              e.Text);
}

TEST_F(WrenEvents, RecordInformationPrefersTheDsiEventOfItsNumber)
{
    // Trigger and DSI event share number 6 and the trigger comes first in the file, so picking the
    // first match in file order would give the wrong owner.
    WriteDay(R("\"type\":0,\"sensor\":4097,\"number\":6,\"value\":2.0," + T(kTen)) + "," +
             R("\"type\":100,\"sensor\":4097,\"number\":6,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":210,\"number\":6,\"recordNumber\":17,\"subRecorder\":4"));
    ASSERT_TRUE(Read());
    EXPECT_EQ(1u, Dsi(0).recordInfos.size());
    // The trigger has index 1 because the DSI event is listed before it.
    EXPECT_TRUE(Trigger(1).recordInfos.empty());
    // A DSI event has no trigger value line, so its text starts with the record section. The
    // stored sub-recorder 4 is written as 5.
    EXPECT_EQ("[ORV_RECORD_INFO 0]\nOrvRecord= 17\nSubOrv= 5\n", Info(0).Text);
}

TEST_F(WrenEvents, TriggerValuesByQuantity)
{
    // One record for each kind of value: a frequency, a current, and a voltage with the type 300
    // of the other triggers.
    WriteDay(R("\"type\":1,\"sensor\":4101,\"number\":1,\"value\":1.23456789," + T(kTen)) + "," +
             R("\"type\":0,\"sensor\":4099,\"number\":2,\"value\":3.0," + T(kTen)) + "," +
             R("\"type\":300,\"sensor\":4100,\"number\":3,\"value\":1.0," + T(kTen)));
    ASSERT_TRUE(Read());
    HarlVontar::vtq_Event_t e = Info(0);
    // The frequency is taken as it stands, without the scaling by 0.01 that RMS values get. The
    // text below rounds it to four decimals.
    EXPECT_NEAR(1.23456789, e.ExtraValues[0], 1e-6);
    EXPECT_NEAR(1.23456789, e.TriggerThreshold, 1e-6);
    EXPECT_EQ("Value when event has trigged :1.2346\n", e.Text);
    EXPECT_EQ(2, e.TriggerType);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_TRIGGER, e.DisturbanceCategory));
    // Current RMS: (300 x 2 + 0.5) x 0.01.
    e = Info(1);
    EXPECT_NEAR(6.005, e.ExtraValues[0], 1e-5);
    EXPECT_EQ("Value when event has trigged :6.0050\n", e.Text);
    e = Info(2);
    // A trigger of type 300 has neither the 2 of an open start nor the 3 of a finished pair.
    EXPECT_EQ(1, e.ValueB);
    EXPECT_STREQ("OTHERS", e.TriggerModuleName);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_TRIGGER_OTHER, e.DisturbanceCategory));

    TMpInfo mp;
    // Points are numbered from 0 in the order of the circuits, which is what the indexes below
    // refer to.
    mp.BuildFromConfiguration(cfg->GetCircuits());
    EventFeature f[3];
    int32_t points[3];
    // Features and points are filled in parallel, with element i of both arrays describing event
    // i.
    Lists().GetEventFeatures(f, mp, points, 3);
    EXPECT_EQ(111, f[0].quantityCode);
    EXPECT_EQ(4, f[0].kindCode);
    // 86400 / 432000 is 0.2, so the interval is 0.2 s expressed in days.
    EXPECT_DOUBLE_EQ(1.0 / 432000.0, f[0].sampleInterval);
    EXPECT_EQ(5, f[1].unitCode);
    EXPECT_EQ(3, f[2].unitCode);
    EXPECT_EQ(1, f[2].phaseCode);
    EXPECT_EQ(2, points[0]); // circuit 3
    EXPECT_EQ(0, points[1]); // circuit 1
    EXPECT_EQ(1, points[2]); // circuit 2
    // Room for two when there are three events is refused with an exception.
    EXPECT_THROW(Lists().GetEventFeatures(f, mp, points, 2), com::lang::assert_exception);
}

TEST_F(WrenEvents, DeviceEvents)
{
    // The eight records lead to six events: the restore on input 2 joins its failure, and the
    // record of type 202 is refused.
    WriteDay(
        R("\"type\":201,\"duration\":90,\"powerDown\":1," + T(kTen)) + "," +
        R("\"type\":201,\"duration\":90,\"powerDown\":0," + T(kTen)) + "," +
        R("\"type\":200,\"duration\":2,\"durationMs\":500," + T(kTen)) + "," +
        R("\"type\":203,\"channel\":2," + T(kTen)) + "," + R("\"type\":204,\"channel\":2," + T(kTen + 60)) +
        "," + R("\"type\":204,\"channel\":4," + T(kTen + 61)) + "," +
        R("\"type\":205,\"channel\":9," + T(kTen + 62)) + "," + R("\"type\":202,\"duration\":1," + T(kTen)));
    TraceCapture trace("E");
    // An unsupported record is traced but does not turn the result to false.
    ASSERT_TRUE(Read());
    EXPECT_TRUE(trace.Contains("Unsupported event type:202"));
    ASSERT_EQ(6, Lists().GetEventCount());

    // The record is written when the recorder comes back, so the event itself begins 90 s earlier.
    // The date in the event information is still the time of the record.
    EXPECT_NEAR(kTen - 90.0, Device(0).eventTime, 1e-9);
    HarlVontar::vtq_Event_t e = Info(0);
    EXPECT_EQ("Duration of inactivity from power down 1m 30s", e.Text);
    EXPECT_EQ(3, e.ValueA);
    EXPECT_EQ(1, e.ValueB);
    EXPECT_NEAR(DateOf(kTen), e.StartDate, 1e-9);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_POWERDOWN, e.DisturbanceCategory));

    // Type 202 is refused as a record but used as an event type: a 201 without the power-down mark
    // is turned into it.
    EXPECT_EQ(202, Device(1).eventType);
    e = Info(1);
    EXPECT_EQ("Duration of inactivity from idle 1m 30s", e.Text);
    EXPECT_TRUE(SameGuid(ID_CATEGORY_WREN_IDLE, e.DisturbanceCategory));

    e = Info(2);
    EXPECT_EQ("Clock Resynch :2s 500ms", e.Text);
    // The 2 s and 500 ms are joined into one value in seconds.
    EXPECT_FLOAT_EQ(2.5f, e.ExtraValues[0]);

    // The failure and its restore on input 2 (the current input "12A1").
    e = Info(3);
    // The restore comes 60 s after the failure on the same input. Parts of zero are left out of
    // the text, so it says 1m without seconds.
    EXPECT_EQ("Channel 12A1 Failure during 1m", e.Text);
    EXPECT_TRUE(e.HasDuration);
    EXPECT_EQ(3, e.ValueB);
    EXPECT_STREQ("12A1", e.Texts[0]);
    EXPECT_STREQ("DEVICE", e.TriggerModuleName);
    // A restore without a failure is an event of its own.
    e = Info(4);
    EXPECT_EQ("Channel 11A4 Restored", e.Text);
    // The failure on input 2 is not a match for input 4, so the record keeps its own type 204.
    EXPECT_EQ(204, Device(4).eventType);
    EXPECT_FALSE(e.HasDuration);
    EXPECT_EQ(2, e.ValueB);
    // A start on an input no channel uses has an empty name.
    e = Info(5);
    // The two blanks are correct: the empty name stands between them.
    EXPECT_EQ("Channel  Start", e.Text);
    EXPECT_STREQ("", e.Texts[0]);
    EXPECT_EQ(1, e.ValueB);

    TMpInfo mp;
    mp.BuildFromConfiguration(cfg->GetCircuits());
    EventFeature f[6];
    int32_t points[6];
    Lists().GetEventFeatures(f, mp, points, 6);
    // Every device event gets the same codes whatever its type, since none of them belongs to a
    // phase or a measured quantity.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(1, f[i].quantityCode);
        EXPECT_EQ(9999, f[i].phaseCode);
        EXPECT_EQ(1, f[i].unitCode);
        EXPECT_EQ(3, points[i]); // the recorder's own point, after circuits 1-3
    }
}

TEST_F(WrenEvents, EventsAreIndexedDsiDeviceTrigger)
{
    // The file mixes the three classes on purpose, so an index in file order would differ from the
    // expected one: the trigger is written first and listed last.
    WriteDay(R("\"type\":0,\"sensor\":4097,\"number\":1,\"value\":2.0," + T(kTen)) + "," +
             R("\"type\":200,\"duration\":1," + T(kTen)) + "," +
             R("\"type\":100,\"sensor\":4097,\"number\":2,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":205,\"channel\":0," + T(kTen)) + "," +
             R("\"type\":100,\"sensor\":4100,\"number\":3,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":201,\"duration\":1," + T(kTen)));
    ASSERT_TRUE(Read());
    ASSERT_EQ(6, Lists().GetEventCount());
    EXPECT_EQ(2u, Dsi(0).eventNumber);
    EXPECT_EQ(3u, Dsi(1).eventNumber);
    EXPECT_EQ(200, Device(2).eventType);
    // Within a class the file order holds: the device events 200, 205 and 201 have the indexes 2,
    // 3 and 4.
    EXPECT_EQ(201, Device(4).eventType);
    EXPECT_EQ(1u, Trigger(5).eventNumber);
    HarlVontar::vtq_Event_t e;
    // Valid indexes run from 0 to 5, so both the count itself and -1 are refused.
    EXPECT_THROW(Lists().GetEventInfo(e, 6), com::lang::assert_exception);
    EXPECT_THROW(Lists().GetEventInfo(e, -1), com::lang::assert_exception);

    // Circuit 1 and an unnamed point: circuit-1 DSI and trigger events and
    // every device event stay.
    HarlVontar::vtq_MeasurementPoint_t points[2];
    points[0].Name = "Circuit 1";
    Lists().KeepMeasurementPoints(2, points);
    // Only DSI event 3 goes, because its sensor 4100 is on circuit 2.
    ASSERT_EQ(5, Lists().GetEventCount());
    EXPECT_EQ(2u, Dsi(0).eventNumber);
    // The indexes close up after the filter: the first device event moves from 2 to 1.
    EXPECT_EQ(200, Device(1).eventType);
    EXPECT_EQ(1u, Trigger(4).eventNumber);
    // No named point: only the device events.
    Lists().KeepMeasurementPoints(1, points + 1);
    EXPECT_EQ(3, Lists().GetEventCount());
}

TEST_F(WrenEvents, AnEventWithoutItsChannelIsDroppedAndEndsTheRead)
{
    // The unknown sensor stands between two good records, which shows both what is kept before it
    // and what is no longer read after it.
    WriteDay(R("\"type\":100,\"sensor\":4097,\"number\":1,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":100,\"sensor\":4660,\"number\":2,\"reference\":4.0," + T(kTen)) + "," +
             R("\"type\":100,\"sensor\":4097,\"number\":3,\"reference\":4.0," + T(kTen)));
    TraceCapture trace("E");
    EXPECT_FALSE(Read());
    EXPECT_EQ(1u, Logged(55153));
    EXPECT_TRUE(trace.Contains("Couldn't find channel for SensorId=4660 and PQ Card number=0"));
    // Event 3 is missing although its sensor is known, because the read ended at the record before
    // it.
    ASSERT_EQ(1, Lists().GetEventCount());
    EXPECT_EQ(1u, Dsi(0).eventNumber);

    // The same case for a trigger, which has its own log number, 55154 instead of 55153.
    WriteDay(R("\"type\":1,\"sensor\":4660,\"number\":2,\"value\":1.0," + T(kTen)));
    EXPECT_FALSE(Read());
    EXPECT_EQ(1u, Logged(55154));
    EXPECT_EQ(0, Lists().GetEventCount());
}

TEST_F(WrenEvents, ProbeMatchesTheWritersJson)
{
    // The list holds finished and running DSI events, a failure with its restore, an idle period,
    // a trigger pair and record information for both classes, so that the comparison covers every
    // class.
    const std::string events =
        R("\"type\":100,\"sensor\":4097,\"number\":5,\"reference\":4.0," + T(kTen)) + "," +
        R("\"type\":101,\"sensor\":4097,\"number\":5,\"level\":0.81," + T(kTen + 1, 500)) + "," +
        R("\"type\":102,\"sensor\":4100,\"number\":6,\"reference\":2.0," + T(kTen + 5)) + "," +
        R("\"type\":210,\"number\":6,\"recordNumber\":21,\"subRecorder\":1") + "," +
        R("\"type\":203,\"channel\":2," + T(kTen)) + "," +
        R("\"type\":204,\"channel\":2," + T(kTen + 90, 250)) + "," +
        R("\"type\":201,\"duration\":3600,\"powerDown\":0," + T(kTen + 7200)) + "," +
        R("\"type\":1,\"sensor\":4101,\"number\":9,\"value\":1.23456789," + T(kTen + 100)) + "," +
        R("\"type\":3,\"sensor\":4101,\"number\":9,\"value\":1.2," + T(kTen + 110)) + "," +
        R("\"type\":210,\"number\":9,\"recordNumber\":17,\"subRecorder\":2") + "," +
        R("\"type\":0,\"sensor\":4099,\"number\":10,\"value\":3.0," + T(kTen + 120));
    // A second day sends an update for event 5, which began in the first block, so merging is also
    // tested across day blocks. The bias of 30 here has to equal the one given to the probe.
    const std::string desc = "{\"bias\":30,\"days\":[{\"time\":" + std::to_string(kDay) +
                             ",\"cards\":[{\"number\":0,\"records\":[" + events +
                             "]}]},{\"time\":" + std::to_string(kDay + 86400) +
                             ",\"cards\":[{\"number\":0,\"records\":[" +
                             R("\"type\":104,\"sensor\":4097,\"number\":5," + T(kTen + 86400)) + "]}]}]}";
    Write(desc);
    const std::string out = dir.File("probe.json");
    int status = 0;
    // Standard error goes to the same file as the output, so the message of a failed run is found
    // in that file and not in the returned text.
    const std::string text = orvtest::RunCommand(
        std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe events " + pqtest::Quote(dir.Path() + "/") +
            " --bias 30 > " + pqtest::Quote(out) + " 2>&1",
        &status);
    EXPECT_EQ(0, status) << text << corvane::test::ReadFile(out);
    // The expected events come from the JSON file next to the event file, so two separate
    // implementations are compared. Exit status 0 means that they agree.
    const std::string cmp = orvtest::RunCommand(
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pq_fixtures.py compare-events " +
            pqtest::Quote(dir.File("tmppq.e.json")) + " " + pqtest::Quote(out) + " 2>&1",
        &status);
    EXPECT_EQ(0, status) << cmp;
}
