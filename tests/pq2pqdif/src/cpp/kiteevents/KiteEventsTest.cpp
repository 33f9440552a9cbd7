// The Kite event records: times, rounding, the decoder's end mark and
// unsupported types, and the record-information and device classes.
#include "pq2pqdif/src/cpp/PQEventKite.h"
#include "pq2pqdif/src/cpp/PqConfigWren.h"

#include "../PqFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace HarlVontar;

namespace {

// A record with the type at bytes 2-3 (little-endian) and the 32-bit fields
// as two little-endian words, the more significant first.
struct RawEventRecord {
    // Zero-filled, so a field that a test does not set reads as 0 in the decoder.
    uint8_t b[32] = {};
    explicit RawEventRecord(uint16_t type) { U16(2, type); }
    void U16(int at, uint16_t v)
    {
        // Low byte first: type 202 (0x00CA) puts 0xCA at byte 2 and 0x00 at byte 3.
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    void U32(int at, uint32_t v)
    {
        // The two halves are swapped against a plain little-endian number: 1000 (0x000003E8) is
        // stored as 00 00 E8 03. A memcpy of the value would be read back wrongly.
        U16(at, uint16_t(v >> 16));
        U16(at + 2, uint16_t(v));
    }
};

} // namespace

TEST(KiteEventRecords, DatesAndRounding)
{
    // Dates are day numbers with a fraction, and 25569 is 1970-01-01. The second line adds one day
    // (86400 s) and 500 of the day's 86400000 ms.
    EXPECT_DOUBLE_EQ(25569.0, ToEventDate(0, 0));
    EXPECT_DOUBLE_EQ(25570.0 + 500 / 86400000.0, ToEventDate(86400, 500));
    EXPECT_FLOAT_EQ(1.235f, RoundToStep(1.23456, 0.001));
    // -1.23449 is 12344.9 steps of 0.0001 below zero and goes to -12345 steps; cutting off the
    // fraction would give -1.2344.
    EXPECT_FLOAT_EQ(-1.2345f, RoundToStep(-1.23449, 0.0001));
    EXPECT_FLOAT_EQ(1.2346f, RoundToStep(1.23456, 0.0001));
    EXPECT_EQ("03/02/2009 10:01:00.250", FormatEventDate(ToEventDate(1235988060, 250)));
    // The interval does not grow with the code: 30 stands for a shorter time than 0, so the result
    // cannot be computed from the code's size.
    EXPECT_DOUBLE_EQ(0.2, TiSeconds(0));
    EXPECT_DOUBLE_EQ(600, TiSeconds(80));
    EXPECT_DOUBLE_EQ(0.02, TiSeconds(30));
}

TEST(KiteEventRecords, EndMarkAndUnsupportedTypes)
{
    ConvertKite c;
    pqtest::TraceCapture trace("DW");
    bool end = false;
    RawEventRecord mark(0xFFFF);
    EXPECT_EQ(nullptr, DecodeKiteEvent(&c, mark.b, nullptr, 0, 0, end));
    EXPECT_TRUE(end);
    EXPECT_TRUE(trace.Contains("Error: Invalid event type detected in native file: 0xFFFF"));
    EXPECT_TRUE(trace.Contains("Error: Event Skiped: 0xFFFF"));
    for (uint16_t type : {202, 207}) {
        // The end mark left the flag true. It is cleared before each decode, so the check shows
        // that the decoder did not set it for an unsupported type.
        end = false;
        RawEventRecord r(type);
        EXPECT_EQ(nullptr, DecodeKiteEvent(&c, r.b, nullptr, 0, 0, end));
        EXPECT_FALSE(end);
        EXPECT_TRUE(trace.Contains("Unsupported event type:" + std::to_string(type)));
    }
}

TEST(KiteEventRecords, RecordInformationFieldsInTheWordOrder)
{
    ConvertKite c;
    RawEventRecord r(210);
    // Words 0x0003 and 0x0001, the more significant first, give 0x00030001. Read as one
    // little-endian number, the same bytes would give 0x00010003.
    const uint8_t number[4] = {0x03, 0x00, 0x01, 0x00};
    std::memcpy(r.b + 4, number, 4);
    r.U32(8, 1000);
    r.U16(12, 250);
    r.U16(14, 750);
    r.U32(16, 77);
    r.U16(22, 1007);
    bool end = false;
    std::unique_ptr<TEventItemKite> e = DecodeKiteEvent(&c, r.b, nullptr, 0, 3, end);
    ASSERT_NE(nullptr, e);
    // A cast to a reference throws std::bad_cast when the decoder made another class, so the test
    // fails here and not on a null pointer.
    const TOrvRecordEventKite& rec = dynamic_cast<const TOrvRecordEventKite&>(*e);
    EXPECT_EQ(0x00030001u, rec.endSec);
    EXPECT_EQ(1000u, rec.startSec);
    EXPECT_EQ(77u, rec.recordNumber);
    EXPECT_DOUBLE_EQ(ToEventDate(1000, 250), rec.GetStartTime());
    // The card number is the 3 handed to DecodeKiteEvent; it is not read from the record.
    EXPECT_EQ(3, rec.cardNumber);
}

TEST(KiteEventRecords, TimeShiftAndClockTexts)
{
    orvtest::TempDir dir;
    TPqConfigWren any(dir.Path());
    ConvertKite c;
    // 2009-03-02 10:00:00 UTC, kind 30, 60 s.
    RawEventRecord r(206);
    r.U32(8, 1235988000);
    r.U32(16, 60);
    r.U16(20, 30);
    TDeviceEventKite shift(r.b, &any, 0, 0, &c);
    vtq_Event_t e;
    shift.GetEventInfo(e);
    // The time in the text is the start plus the 60 s of bytes 16-19: 10:00:00 becomes 10:01:00.
    EXPECT_EQ("Clock backward shift passed 10 minute boundary - from 03/02/2009 10:01:00.000 (UTC)", e.Text);
    EXPECT_TRUE(e.HasDuration);
    EXPECT_EQ(1, e.ValueA);
    EXPECT_EQ(1, e.ValueB);
    EXPECT_EQ(0, shift.GetCircuit());
    const EventFeature f = shift.GetEventFeature();
    EXPECT_EQ(1, f.quantityCode);
    EXPECT_EQ(9999, f.phaseCode);
    EXPECT_EQ(1, f.unitCode);

    RawEventRecord clock(200);
    clock.U32(8, 1235988000);
    clock.U32(16, 2);
    // For type 200 the duration is split: whole seconds at byte 16 and milliseconds at byte 22.
    // Both are added to the start for the end time.
    clock.U16(22, 500);
    TDeviceEventKite resync(clock.b, &any, 0, 0, &c);
    vtq_Event_t e2;
    resync.GetEventInfo(e2);
    EXPECT_EQ("Clock Resynch :2s 500ms", e2.Text);
    EXPECT_DOUBLE_EQ(ToEventDate(1235988002, 500), resync.GetEndTime());

    RawEventRecord reboot(201);
    reboot.U32(8, 1235988000);
    reboot.U32(16, 3600);
    TDeviceEventKite boot(reboot.b, &any, 0, 0, &c);
    vtq_Event_t e3;
    boot.GetEventInfo(e3);
    // Here the duration counts backwards: 10:00:00 less 3600 s is 09:00:00.
    EXPECT_EQ("Last Device Reboot was at 03/02/2009 09:00:00.000", e3.Text);
}
