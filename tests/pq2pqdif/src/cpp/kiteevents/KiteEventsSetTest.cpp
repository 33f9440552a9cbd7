// The Kite event classes and lists on a real Kite PQ configuration (a set
// from tools/pq_fixtures.py kite-events read through Quillset and Gaugebook):
// the channel of each family, the pairing of start and end records, the
// descriptions and features, record information, the measurement-point
// filter, and whole event files read by TPQEvents and by corvane_pqprobe
// against the writer's JSON.
#include "KiteEventSet.h"

#include "OrvCommon/PqdifIdentifiers.h"

#include <cmath>
#include <cstring>

using namespace HarlVontar;
using namespace kiteevents;

namespace {

// Event dates count in days, so the tests below divide seconds by 86400 before adding them to this
// value or comparing them with it.
const double kStart = ToEventDate(kTen, 0);

} // namespace

TEST_F(KiteEventSet, StdNumberIsTheFirstWordAndTheLevelIsRounded)
{
    // Write comes before anything else because it creates the folder and opens the configuration
    // in cfg; Feed uses cfg without checking it.
    Write();
    TPQEventsKiteLists lists(0);
    Record r = Std(0, kSensorU2Rms, 0, kTen, 0, 1.23456f, 2.0f);
    // Two little-endian words, 0x0003 and then 0x0001. With the first as the high word the number
    // is 0x00030001; the other word order would give 0x00010003. The unequal halves are what let
    // the test tell the two apart.
    const uint8_t number[4] = {0x03, 0x00, 0x01, 0x00};
    // Overwrites the number 0 passed to Std with raw bytes, so the check does not depend on the
    // word order used by the test's own U32.
    std::memcpy(r.b + 4, number, 4);
    Feed(lists, {r});
    ASSERT_EQ(1, lists.GetEventCount());
    const TSTDEventKite& e = dynamic_cast<const TSTDEventKite&>(lists.EventAt(0));
    EXPECT_EQ(0x00030001u, e.uniqueEventNumber);
    // U2 RMS: gain 1, offset 0.
    EXPECT_FLOAT_EQ(1.2346f, e.levelCrossed);
    EXPECT_EQ(1, e.GetCircuit());
    const EventFeature f = e.GetEventFeature();
    EXPECT_EQ(2, f.quantityCode);
    EXPECT_EQ(2, f.phaseCode);
    EXPECT_EQ(3, f.unitCode);
    // Ten minutes as a fraction of a day, about 0.00694.
    EXPECT_DOUBLE_EQ(600.0 / 86400, f.sampleInterval);
    EXPECT_EQ(4, f.kindCode);
}

// The level comes from the start record (type 1) and the extreme value from the end record (type
// 3), each passing 0 for the other's field. The merged event must therefore take its values from
// both, whichever arrives first.
TEST_F(KiteEventSet, StdStartAndEndInEitherOrder)
{
    Write();
    const Record start = Std(1, kSensorU1Rms, 7, kTen, 0, 230.0f, 0.0f);
    const Record end = Std(3, kSensorU1Rms, 7, kTen + 1, 500, 0.0f, 250.0f);
    for (bool endFirst : {false, true}) {
        SCOPED_TRACE(endFirst ? "end first" : "start first");
        // A new list for each order, so that number 7 of the first pass cannot pair with the
        // records of the second.
        TPQEventsKiteLists lists(0);
        if (endFirst)
            Feed(lists, {end, start});
        else
            Feed(lists, {start, end});
        // Two records went in, so a count of one shows that they were merged.
        ASSERT_EQ(1, lists.GetEventCount());
        EXPECT_EQ(0, lists.GetErrorCode());
        const vtq_Event_t e = InfoOf(lists, 0);
        EXPECT_TRUE(e.HasDuration);
        // The end lies at kTen plus 1 s and 500 ms and the start at kTen, which gives 1.5 s.
        EXPECT_NEAR(1.5, e.Duration, 1e-6);
        EXPECT_EQ(2, e.TriggerType);
        EXPECT_EQ(3, e.ValueB);
        EXPECT_EQ(2, e.ValueA);
        // U1 RMS: gain 0.5, offset 1.
        EXPECT_FLOAT_EQ(116.0f, static_cast<float>(e.TriggerThreshold));
        // The end's 250 scaled like the level: 250 x 0.5 + 1 = 126.
        EXPECT_FLOAT_EQ(126.0f, static_cast<float>(e.Magnitude));
        // For a merged event StartDate holds the time of the end record, 1.5 s after kStart. The
        // start itself comes from GetStartTime, as the next check shows, so the two must not be
        // swapped.
        EXPECT_NEAR(kStart + 1.5 / 86400, e.StartDate, 1e-9);
        EXPECT_NEAR(kStart, lists.EventAt(0).GetStartTime(), 1e-9);
        EXPECT_EQ("Value when event has trigged :116.0000\n", e.Text);
        EXPECT_TRUE(ID_CATEGORY_STD == e.DisturbanceCategory);
        EXPECT_STREQ("EN50160", e.TriggerModuleName);
    }
}

TEST_F(KiteEventSet, AThirdRecordOfTheNumberIsAlreadyClosed)
{
    Write();
    TPQEventsKiteLists lists(0);
    // Created before Feed, so that messages written while the records are processed are captured
    // too.
    pqtest::TraceCapture trace("E");
    Feed(lists, {Std(1, kSensorU1Rms, 7, kTen, 0, 230.0f, 0.0f),
                 Std(3, kSensorU1Rms, 7, kTen + 1, 500, 0.0f, 250.0f),
                 Std(3, kSensorU1Rms, 7, kTen + 9, 0, 0.0f, 300.0f)});
    EXPECT_EQ(1, lists.GetErrorCode());
    EXPECT_TRUE(trace.Contains("event already closed: receive a event type =3 for Unique event number=7"));
    // The event keeps its first end; the third record stays as its own
    // event, as a failed merge keeps both records.
    ASSERT_EQ(2, lists.GetEventCount());
    const vtq_Event_t e = InfoOf(lists, 0);
    // Still the first end, at 1.5 s. Had the third record replaced it, the duration would be 9 s
    // and the magnitude 300 x 0.5 + 1 = 151.
    EXPECT_NEAR(1.5, e.Duration, 1e-6);
    EXPECT_FLOAT_EQ(126.0f, static_cast<float>(e.Magnitude));
    // The surplus end record has no start of its own, so it shows no duration.
    EXPECT_FALSE(InfoOf(lists, 1).HasDuration);
    // Later calls keep the error instead of clearing it.
    EXPECT_EQ(2, lists.GetEventCount());
    EXPECT_EQ(1, lists.GetErrorCode());
}

// Two records belong together when card, number and sensor agree. Each case changes one thing and
// states how many events remain and which error code results.
TEST_F(KiteEventSet, RecordsPairOnCardNumberAndSensor)
{
    Write();
    struct Case {
        const char* name;
        std::vector<std::pair<Record, uint8_t>> records; // record, card
        int events;
        // A differing card or sensor means there is no partner at all, and the code stays 0. In
        // the CQ case card, number and sensor do agree, so the merge is tried and refused because
        // the ids are 1 and 2, which gives 6.
        int error;
    };
    const std::vector<Case> cases = {
        {"number 7 on cards 1 and 2, nothing between",
         {{Std(1, kSensorU1Rms, 7, kTen, 0, 1, 0), 2}, {Std(1, kSensorU1Rms, 7, kTen + 5, 0, 1, 0), 1}},
         2,
         0},
        {"number 7 on cards 1 and 2, a record of number 3 between",
         {{Std(1, kSensorU1Rms, 7, kTen, 0, 1, 0), 2},
          {Std(1, kSensorU1Rms, 3, kTen + 2, 0, 1, 0), 2},
          {Std(1, kSensorU1Rms, 7, kTen + 5, 0, 1, 0), 1}},
         3,
         0},
        {"one number on two sensors of a card",
         {{Std(1, kSensorU1Rms, 7, kTen, 0, 1, 0), 0}, {Std(3, kSensorU2Rms, 7, kTen + 5, 0, 1, 0), 0}},
         2,
         0},
        {"the partner with another CQ id keeps both records",
         {{Std(1, kSensorU1Rms, 7, kTen, 0, 1, 0, 1), 0}, {Std(3, kSensorU1Rms, 7, kTen + 5, 0, 1, 0, 2), 0}},
         2,
         6},
        {"DSI number 9 on two inputs",
         {{Dsi(100, kSensorUL1, kSensorUL1, 9, kTen, 0, 0.81f, 0, 0.25f, 40000), 0},
          {Dsi(101, kSensorUL2, kSensorUL2, 9, kTen + 3, 0, 0, 3, 0.36f, 40000), 0}},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPQEventsKiteLists lists(0);
        // One Feed per record, because Feed opens the configuration for a single card. The list
        // has to keep its events while the configuration is closed and reopened between the calls.
        for (const auto& r : c.records)
            Feed(lists, {r.first}, r.second);
        EXPECT_EQ(c.events, lists.GetEventCount());
        EXPECT_EQ(c.error, lists.GetErrorCode());
    }
}

// Varies the measured sensor and the reference sensor to show which results depend on their being
// the same and which on the kind of sensor.
TEST_F(KiteEventSet, DsiReferenceLevelsAndPhases)
{
    Write();
    struct Case {
        const char* name;
        uint16_t sensor, ref;
        // The root of the raw reference is scaled with the measured sensor, not with the ref. For
        // UL2 against UL1 this is 200 x 0.5 = 100, where UL1's scaling would give 101. Where the
        // factor 56/97 applies, 200 x 0.5 + 1 = 101 becomes 58.309 after rounding to 0.001.
        float voltage; // the event's reference voltage
        // In these cases -101 goes with a sensor that is its own reference and -100 with a
        // different reference. It does not follow the voltage: the circuit 2 input has 230.928 and
        // still gives -101.
        float first;   // the first of the three values
        int32_t phase; // the feature's phase
        // Of these cases, -9999 is expected just for the quantity that is its own reference; the
        // others expect 0.
        double reference;
        int circuit;
    };
    // UL1: scale 0.5, offset 1; UL2: scale 0.5; U1 RMS: gain 0.5, offset 1.
    // A raw reference of 40000 has the root 200.
    const Case cases[] = {
        {"phase to neutral on an input", kSensorUL1, kSensorUL1, RoundToStep(101.0 * 56 / 97, 0.001), -101.0f,
         0, 0.0, 1},
        {"another reference on an input", kSensorUL2, kSensorUL1, 100.0f, -100.0f, 1, 0.0, 1},
        {"phase to neutral on a quantity", kSensorU1Rms, kSensorU1Rms, RoundToStep(101.0 * 56 / 97, 0.001),
         -101.0f, 1, -9999.0, 1},
        {"another reference on a quantity", kSensorU1Rms, kSensorUL1, RoundToStep(101.0 * 56 / 97, 0.001),
         -100.0f, 5, 0.0, 1},
        {"an input of circuit 2", kSensorULB, kSensorULB, RoundToStep(400.0 * 56 / 97, 0.001), -101.0f, 0,
         0.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPQEventsKiteLists lists(0);
        // The start carries the level 0.81 and the end the final depth and the time. Both pass the
        // same raw reference, so the expected voltage does not depend on which record supplies it.
        Feed(lists, {Dsi(102, c.sensor, c.ref, 4, kTen, 0, 0.81f, 0, 0.25f, 40000.0f),
                     Dsi(103, c.sensor, c.ref, 4, kTen + 2, 250, 0, 2, 0.36f, 40000.0f)});
        ASSERT_EQ(1, lists.GetEventCount());
        const TDSIEventKite& d = dynamic_cast<const TDSIEventKite&>(lists.EventAt(0));
        EXPECT_FLOAT_EQ(c.voltage, d.referenceVoltage);
        EXPECT_EQ(c.circuit, d.GetCircuit());
        const vtq_Event_t e = InfoOf(lists, 0);
        EXPECT_FLOAT_EQ(c.first, e.ExtraValues[0]);
        EXPECT_FLOAT_EQ(c.voltage, e.ExtraValues[2]);
        // The flag stays false although the values checked around it are filled in, so a reader of
        // the event cannot use the flag to tell whether they are present.
        EXPECT_FALSE(e.HasExtraValues);
        EXPECT_FLOAT_EQ(90.0f, static_cast<float>(e.TriggerThreshold)); // 100 x root of 0.81
        // The root of 0.36 is 0.6, hence 60. The start's depth of 0.25 would have given 50.
        EXPECT_FLOAT_EQ(60.0f, static_cast<float>(e.Magnitude));        // the end's depth
        // The duration field holds whole seconds, here 2, so the quarter second has to come from
        // the end record's milliseconds.
        EXPECT_NEAR(2.25, e.Duration, 1e-6);
        EXPECT_EQ(2, e.TriggerType);
        EXPECT_EQ(3, e.ValueB);
        EXPECT_NEAR(kStart + 2.25 / 86400, e.StartDate, 1e-9);
        EXPECT_TRUE(ID_CATEGORY_DSI_102 == e.DisturbanceCategory);
        const EventFeature f = d.GetEventFeature();
        EXPECT_EQ(123, f.quantityCode);
        EXPECT_EQ(c.phase, f.phaseCode);
        EXPECT_EQ(6, f.unitCode);
        EXPECT_DOUBLE_EQ(c.reference, f.reference);
        // Ten milliseconds as a fraction of a day.
        EXPECT_DOUBLE_EQ(0.01 / 86400, f.sampleInterval);
    }
}

// In an end record the field at offset 16 is an integer duration, while a start record has a float
// level there. An end left alone must not have that field taken for a level.
TEST_F(KiteEventSet, DsiEndWithoutItsStart)
{
    Write();
    TPQEventsKiteLists lists(0);
    // The duration's bits read as a float would be 100.0, a level of 1000.
    const uint32_t duration = 0x42C80000u;
    Feed(lists, {Dsi(101, kSensorUL1, kSensorUL1, 4, kTen, 0, 0, duration, 0.49f, 40000.0f)});
    ASSERT_EQ(1, lists.GetEventCount());
    const vtq_Event_t e = InfoOf(lists, 0);
    EXPECT_FALSE(e.HasDuration);
    // Zero shows that the duration bits were not used as a level.
    EXPECT_EQ(0.0, e.TriggerThreshold);
    // 100 x the root of 0.49.
    EXPECT_FLOAT_EQ(70.0f, static_cast<float>(e.Magnitude));
    // Without a partner the date is the record's time plus its duration field. The value here is
    // 1120403456 s, which moves the date by about 12967.6 days.
    EXPECT_NEAR(kStart + duration / 86400.0, e.StartDate, 1e-6);
    EXPECT_EQ(3, e.ValueB);
}

TEST_F(KiteEventSet, DeviceAndRvcEvents)
{
    Write();
    TPQEventsKiteLists lists(0);
    // None of these records has a partner, so five records give five events, listed in the order
    // they were fed.
    Feed(lists, {Device(200, kTen, 2, 0, 500), Device(203, kTen, 5, kChannelUL2, 250),
                 Device(204, kTen + 5, 0, kChannelUL2), Rvc(300, kSensorUL1, kTen, 1.5f),
                 Rvc(310, kSensorIL1, kTen + 1, 0.015f)});
    ASSERT_EQ(5, lists.GetEventCount());

    const vtq_Event_t clock = InfoOf(lists, 0);
    EXPECT_EQ("Clock Resynch :2s 500ms", clock.Text);
    // A clock event belongs to no measured channel and reports circuit 0, which matters once
    // events are filtered by circuit.
    EXPECT_EQ(0, lists.EventAt(0).GetCircuit());
    const EventFeature cf = lists.EventAt(0).GetEventFeature();
    EXPECT_EQ(1, cf.quantityCode);
    EXPECT_EQ(9999, cf.phaseCode);
    EXPECT_EQ(1, cf.unitCode);
    EXPECT_TRUE(ID_CATEGORY_CLOCK_RESYNC == clock.DisturbanceCategory);

    // A channel failure shows its own duration.
    const vtq_Event_t failure = InfoOf(lists, 1);
    EXPECT_EQ("Channel 11A2 Failure during 5s 250ms", failure.Text);
    EXPECT_STREQ("11A2", failure.Texts[0]);
    EXPECT_FALSE(failure.HasDuration);
    EXPECT_EQ(3, failure.ValueA);
    EXPECT_EQ(3, failure.ValueB);
    // 5 s plus 250 ms. The duration appears here and in the text, while HasDuration stays false.
    EXPECT_FLOAT_EQ(5.25f, failure.ExtraValues[0]);
    EXPECT_EQ("Channel 11A2 Restored", InfoOf(lists, 2).Text);

    for (int i : {3, 4}) {
        SCOPED_TRACE(i);
        const TEventItemKite& rvc = lists.EventAt(i);
        // An RVC record carries no duration, yet the event spans 0.2 s. The factor 86400 turns the
        // difference from days into seconds.
        EXPECT_NEAR(0.2, (rvc.GetEndTime() - rvc.GetStartTime()) * 86400, 1e-6);
        const vtq_Event_t e = InfoOf(lists, i);
        // Both events give 1.5 from different raw values: type 300 sends 1.5 as it is, while type
        // 310 sends 0.015, which is multiplied by 100.
        EXPECT_FLOAT_EQ(1.5f, static_cast<float>(e.Magnitude));
        EXPECT_EQ("Value when event has trigged :1.5000\n", e.Text);
        EXPECT_EQ(2, e.TriggerType);
        EXPECT_TRUE(ID_CATEGORY_RVC == e.DisturbanceCategory);
        EXPECT_EQ(1, rvc.GetCircuit());
        const EventFeature f = rvc.GetEventFeature();
        EXPECT_EQ(i == 3 ? 398 : 399, f.quantityCode);
        EXPECT_EQ(i == 3 ? 2 : 4, f.unitCode);
        EXPECT_EQ(0, f.phaseCode);
        EXPECT_DOUBLE_EQ(0.2 / 86400, f.sampleInterval);
    }
}

// Sensor 20099 and channel 10099 are not in the set, so the first four records cannot be decoded.
// The fifth is valid and shows that reading continues. Feed also expects ProcessEvent to return
// true for the skipped records.
TEST_F(KiteEventSet, ARecordWithoutItsChannelIsSkippedAndReadingGoesOn)
{
    Write();
    TPQEventsKiteLists lists(0);
    pqtest::TraceCapture trace("XE");
    Feed(lists,
         {Std(1, 20099, 7, kTen, 0, 1, 0), Dsi(100, 20099, 20099, 8, kTen, 0, 1, 0, 1, 1),
          Rvc(300, 20099, kTen, 1), Device(204, kTen, 0, 10099), Std(1, kSensorU1Rms, 9, kTen, 0, 1, 0)});
    EXPECT_EQ(4u, trace.Count("cannot decode event : no additional info"));
    EXPECT_TRUE(trace.Contains("Physical channel not found for sensor id :20099"));
    EXPECT_TRUE(trace.Contains("Physical channel not found for id :10099"));
    // One message for each of the four skipped records; the valid one adds none.
    EXPECT_EQ(4u, trace.Count("event not handled for day: "));
    EXPECT_EQ(1, lists.GetEventCount());
}

// A record is attached to an event when its start lies within the event's span, with the end of
// the span included. Both records here run on to kTen + 4, past the event's end, and that does not
// matter.
TEST_F(KiteEventSet, RecordInformationWithinTheEventsSpan)
{
    Write();
    TPQEventsKiteLists lists(0);
    // STD from 10:00:00.000 to 10:00:01.500; records at its end and 1 ms
    // later; an RVC at 10:00:01.501.
    Feed(lists,
         {Std(1, kSensorU1Rms, 7, kTen, 0, 230.0f, 0.0f), Std(3, kSensorU1Rms, 7, kTen + 1, 500, 0, 250.0f),
          Info(kTen + 1, 500, kTen + 4, 0, 77, 1006), Info(kTen + 1, 501, kTen + 4, 0, 78, 1007),
          Rvc(300, kSensorUL1, kTen + 1, 1.5f)});
    EXPECT_EQ(2, lists.GetEventCount());
    // Asked twice on purpose: a second call must neither change the count nor, as the exact text
    // below shows, attach the record information again.
    EXPECT_EQ(2, lists.GetEventCount());
    // Record information is kept apart from the events, so these two are not part of the count
    // above.
    ASSERT_EQ(2u, lists.Records().size());
    // Device and RVC events first, then the STD events.
    const vtq_Event_t rvc = InfoOf(lists, 0);
    const vtq_Event_t std = InfoOf(lists, 1);
    // Record 77 starts exactly at the end, 1.500 s, and is listed; record 78 starts at 1.501 s and
    // is not.
    EXPECT_EQ("Value when event has trigged :116.0000\n[ORV_RECORD_INFO 0]\nOrvRecord= 77\n"
              "SubOrv : Waveform A id: 0\n",
              std.Text);
    // The RVC event (10:00:01.000 to 10:00:01.200) holds neither record.
    EXPECT_EQ("Value when event has trigged :1.5000\n", rvc.Text);
}

TEST_F(KiteEventSet, KeepingCircuitsOneAndTwo)
{
    Write();
    // Only the names are filled in, so the selection below has nothing else to go by.
    const std::vector<vtq_MeasurementPoint_t> points = [] {
        std::vector<vtq_MeasurementPoint_t> p(2);
        p[0].Name = "Circuit 1";
        p[1].Name = "Circuit 2";
        return p;
    }();
    {
        TPQEventsKiteLists lists(0);
        Feed(lists,
             {Std(1, kSensorCRms, 1, kTen, 0, 1, 0), Std(1, kSensorBRms, 2, kTen, 0, 1, 0),
              Device(200, kTen, 1, 0), Std(1, kSensorU1Rms, 3, kTen, 0, 1, 0), Rvc(300, kSensorULC, kTen, 1)},
             1);
        // Started after Feed, so that just the messages of the filter are captured.
        pqtest::TraceCapture trace("W");
        // Five events go in. The STD event on C U1 RMS and the RVC event on UL1 C belong to
        // circuit 3, and the clock event has circuit 0, so three are removed.
        lists.KeepMeasurementPoints(2, points.data());
        EXPECT_TRUE(
            trace.Contains("3 events belonging to other circuits than defined in Sorrel were deleted "));
        ASSERT_EQ(2, lists.GetEventCount());
        // The remaining events keep the order in which they were fed, circuit 2 before circuit 1.
        EXPECT_EQ(2, lists.EventAt(0).GetCircuit());
        EXPECT_EQ(1, lists.EventAt(1).GetCircuit());
        TMpInfo mp;
        mp.BuildFromConfiguration(cfg->GetCircuits());
        EventFeature features[2];
        // Starting at -7, a value that is not expected back, shows that both entries were really
        // written.
        int32_t indexes[2] = {-7, -7};
        lists.GetEventFeatures(features, mp, indexes, 2);
        // The indexes count from 0 and come out swapped because the events stand in the reverse of
        // the circuit order.
        EXPECT_EQ(1, indexes[0]);
        EXPECT_EQ(0, indexes[1]);
    }
    {
        TPQEventsKiteLists lists(0);
        Feed(lists, {Std(1, kSensorU1Rms, 3, kTen, 0, 1, 0), Std(1, kSensorBRms, 2, kTen, 0, 1, 0)});
        pqtest::TraceCapture trace("W");
        lists.KeepMeasurementPoints(2, points.data());
        // When nothing has to be removed, no message is written.
        EXPECT_FALSE(trace.Contains("were deleted"));
        EXPECT_EQ(2, lists.GetEventCount());
    }
}

// Whole event files: the reader and the probe against the writer.
TEST_F(KiteEventSet, AMergeErrorMakesTheReadFalseWith55100)
{
    // The first day holds a complete pair and a surplus end record for number 7; the second day
    // holds one clock event.
    Write(R"({"days": [{"time": 946771200, "cards": [{"number": 0, "records": [
      {"type": 1, "sensor": 20010, "number": 7, "time": 946807200, "level": 230.0},
      {"type": 3, "sensor": 20010, "number": 7, "time": 946807201, "ms": 500, "minmax": 250.0},
      {"type": 3, "sensor": 20010, "number": 7, "time": 946807209, "minmax": 300.0}]}]},
      {"time": 946857600, "cards": [{"number": 0, "records": [
      {"type": 200, "time": 946860000, "duration": 1}]}]}]})");
    EXPECT_FALSE(Read());
    // The read is false because of the merge error alone; the file itself was readable.
    EXPECT_FALSE(reader->fileError);
    EXPECT_EQ(1, reader->GetLists().GetErrorCode());
    // Logged once, not again for the second day.
    EXPECT_EQ(1u, Logged(55100));
    // The merged pair, the surplus end record and the second day's clock event. The error on the
    // first day does not stop the second from being read.
    EXPECT_EQ(3, reader->GetLists().GetEventCount());
    // The helper rejects just the probe's exit status 2, so the comparison still runs when the
    // probe ends with another non-zero status.
    ProbeMatchesTheWriter();
}

TEST_F(KiteEventSet, EndMarkAndUnsupportedTypesInAFile)
{
    Write(R"({"days": [{"time": 946771200, "cards": [{"number": 0, "records": [
      {"type": 202, "time": 946807200}, {"type": 207, "time": 946807200},
      {"type": 205, "time": 946807200, "channel": 10000},
      {"type": 65535}]}]}]})");
    EXPECT_TRUE(Read());
    // The fixture starts this flag at false and Write leaves it alone, so true can only come from
    // ReadEvents.
    EXPECT_TRUE(flag);
    EXPECT_EQ(1u, Logged(55114));
    // Four records leave one event, and the read still counts as successful.
    ASSERT_EQ(1, reader->GetLists().GetEventCount());
    ProbeMatchesTheWriter();
}

TEST_F(KiteEventSet, ProbeMatchesTheWriterOnAMixedDownload)
{
    // Two days, two cards: STD pairs in both orders, DSI pairs and an end
    // alone, device, record information and RVC events.
    Write(R"({"days": [
      {"time": 946771200, "cards": [
        {"number": 0, "records": [
          {"type": 3, "sensor": 20010, "number": 7, "time": 946807201, "ms": 500, "minmax": 250.0, "ti": 50},
          {"type": 100, "sensor": 20000, "number": 9, "time": 946807300, "level": 0.81, "depth": 0.25,
           "voltage": 40000.0},
          {"type": 1, "sensor": 20010, "number": 7, "time": 946807200, "level": 230.0, "minmax": 240.0, "ti": 50},
          {"type": 210, "time": 946807201, "ms": 0, "end": 946807203, "recordNumber": 12, "subRecorder": 1007},
          {"type": 103, "sensor": 20011, "ref": 20000, "number": 11, "time": 946807400, "duration": 3,
           "depth": 0.36, "voltage": 10000.0},
          {"type": 101, "sensor": 20000, "number": 9, "time": 946807302, "ms": 250, "duration": 2, "depth": 0.36},
          {"type": 206, "time": 946807200, "duration": 60, "kind": 10},
          {"type": 201, "time": 946807200, "duration": 3600},
          {"type": 300, "sensor": 20002, "time": 946807500, "value": 1.5}]},
        {"number": 1, "records": [
          {"type": 0, "sensor": 20015, "number": 7, "time": 946807600, "level": 1.23456, "ti": 120},
          {"type": 2, "sensor": 20015, "number": 7, "time": 946807610, "minmax": 2.5, "ti": 120},
          {"type": 310, "sensor": 20004, "time": 946807700, "value": 0.021}]}]},
      {"time": 946857600, "cards": [
        {"number": 0, "records": [
          {"type": 1, "sensor": 20013, "number": 21, "time": 946860000, "level": 12.0},
          {"type": 203, "time": 946860000, "channel": 10001, "duration": 4, "durationMs": 125},
          {"type": 104, "sensor": 20014, "ref": 20014, "number": 30, "time": 946860100, "level": 0.04,
           "voltage": 2500.0},
          {"type": 105, "sensor": 20014, "ref": 20014, "number": 30, "time": 946860101, "duration": 1,
           "depth": 0.01, "voltage": 2500.0}]}]}]})");
    EXPECT_TRUE(Read());
    // The DSI end without its start, number 11, is not an error; a lone record simply stays an
    // event of its own.
    EXPECT_EQ(0, reader->GetLists().GetErrorCode());
    ProbeMatchesTheWriter();
    const std::string read = corvane::test::ReadFile(dir.File("read.json"));
    // Sixteen records: four pairs merge, which takes away four, and the record information is no
    // event, which leaves 11. Number 7 occurs on both cards and must stay two separate events.
    EXPECT_NE(std::string::npos, read.find("\"count\": 11")) << read;
    // Comes from sub-recorder 1007. The record starts at 946807201, inside the STD event that runs
    // from 946807200 to 946807201.5.
    EXPECT_NE(std::string::npos, read.find("SubOrv : Waveform B id: 1")) << read;
}

TEST_F(KiteEventSet, ProbeKeepsTheNamedMeasurementPoints)
{
    Write(
        R"({"keep": ["Circuit 1", "Circuit 3"], "days": [{"time": 946771200, "cards": [{"number": 0, "records": [
      {"type": 1, "sensor": 20010, "number": 1, "time": 946807200, "level": 2.0},
      {"type": 1, "sensor": 20014, "number": 2, "time": 946807200, "level": 2.0},
      {"type": 1, "sensor": 20015, "number": 3, "time": 946807200, "level": 2.0},
      {"type": 200, "time": 946807200, "duration": 1},
      {"type": 300, "sensor": 20003, "time": 946807200, "value": 1.0},
      {"type": 300, "sensor": 20004, "time": 946807200, "value": 1.0}]}]}]})");
    // The names are given twice, here for the probe and under keep in the JSON for the writer.
    // Both must list the same circuits or the comparison fails. The inner quotes keep the shell
    // from splitting the names at their spaces.
    ProbeMatchesTheWriter("--keep 'Circuit 1' --keep 'Circuit 3'");
    const std::string read = corvane::test::ReadFile(dir.File("read.json"));
    // Sensors 20010, 20015 and 20004 remain. Sensors 20014 and 20003 belong to circuit 2, and the
    // clock event to none of the named circuits.
    EXPECT_NE(std::string::npos, read.find("\"count\": 3")) << read;
}
