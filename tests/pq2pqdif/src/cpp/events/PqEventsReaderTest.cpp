// The frame of the PQ event file: header, day blocks, card sections, the
// checks and event-log entries of the reader, the date range and lastDate.
#include "EventFixture.h"

#include "pq2pqdif/src/cpp/PqTime.h"

#include <cmath>

using pqtest::kDay;
using pqtest::kTen;
using pqtest::TraceCapture;

namespace {

// A DSI start of circuit 1 (sensor 0x1001) with event number n.
std::string Start(int n, int time = kTen)
{
    // Sensor and reference are the same in every record, so two starts stay separate events only
    // through their event numbers. Callers that put several records in one file therefore count n
    // up.
    return "{\"type\":100,\"sensor\":4097,\"number\":" + std::to_string(n) +
           ",\"time\":" + std::to_string(time) + ",\"reference\":4.0}";
}

// The text of extra goes in right after the time value, so it has to bring its own leading comma,
// as in ",\"serial\":99". The records land in a single section of card 0.
std::string Day(int time, const std::string& records, const std::string& extra = "")
{
    return "{\"time\":" + std::to_string(time) + extra + ",\"cards\":[{\"number\":0,\"records\":[" + records +
           "]}]}";
}

class EventFileFrame : public pqtest::WrenEventFile {};

} // namespace

TEST_F(EventFileFrame, HeaderOnlyReadsAsSuccessWithNoEvents)
{
    Write("{\"days\":[]}");
    // With no day block to move it, lastDate stays at the start of the requested range, here
    // 37000.5.
    EXPECT_TRUE(Read(37000.5, 38000.0));
    EXPECT_EQ(0, reader->GetLists().GetEventCount());
    EXPECT_EQ(0, reader->GetLists().GetErrorCode());
    EXPECT_DOUBLE_EQ(37000.5, reader->lastDate);
    EXPECT_FALSE(reader->fileError);
    EXPECT_FALSE(flag);
    // No features for no events.
    TMpInfo mp;
    // Null buffers are accepted here because there are no events to write; the capacity of 0
    // equals the event count.
    reader->GetLists().GetEventFeatures(nullptr, mp, nullptr, 0);
}

TEST_F(EventFileFrame, ShortFileHeaderIs55105AndAFileError)
{
    // Ten bytes are less than the 28 of the file header, so the read fails before any day block.
    Write("{\"days\":[]}", "--cut 10");
    TraceCapture trace("E");
    // The flag is set beforehand so that a reader that cleared it on failure would be noticed.
    flag = true;
    EXPECT_FALSE(Read());
    EXPECT_TRUE(reader->fileError);
    EXPECT_TRUE(flag); // untouched
    EXPECT_EQ(1u, Logged(55105));
    EXPECT_TRUE(trace.Contains("Unexpected End of File:" + dir.File("tmppq.e")));
    EXPECT_FALSE(reader->IsOpen());
}

TEST_F(EventFileFrame, MissingFileIsFalseWithoutALogEntry)
{
    Write("{\"days\":[]}");
    // The reader is built by hand because the test passes its own file name to ReadEvents. A file
    // that does not exist gives false but leaves fileError unset, unlike a file that is there and
    // too short.
    reader = std::make_unique<TPQEvents>(0, 0.0, 1e9, ORV_TYPE_WREN);
    EXPECT_FALSE(reader->ReadEvents(dir.File("nothing.e"), 0, *cfg, &flag));
    EXPECT_FALSE(reader->fileError);
}

TEST_F(EventFileFrame, TruncatedHeadersAndRecordsEndTheReadWithTheirNumbers)
{
    // Offsets: file header 28, day header 12 (to 40), card header 12 (to
    // 52), records of 32 bytes from 52.
    const struct {
        // Each cut ends inside a different part: 34 lies in the day header (28 to 40), 46 in the
        // card header (40 to 52) and 70 in the first record (52 to 84). That is why no event is
        // complete in any of the cases.
        int cut;
        int number;
    } cases[] = {{34, 55106}, {46, 55111}, {70, 55113}};
    for (const auto& c : cases) {
        Write("{\"days\":[" + Day(kDay, Start(1) + "," + Start(2)) + "]}", "--cut " + std::to_string(c.cut));
        EXPECT_FALSE(Read()) << c.cut;
        // The three numbers differ, so an entry from an earlier pass cannot make up the count of a
        // later one.
        EXPECT_EQ(1u, Logged(c.number)) << c.cut;
        EXPECT_TRUE(reader->fileError) << c.cut;
        // What was read before the cut stays.
        EXPECT_EQ(0, reader->GetLists().GetEventCount());
    }
}

TEST_F(EventFileFrame, ALongCardCutAfterHundredsOfRecordsKeepsEveryRecordBeforeTheCut)
{
    // 700 records from offset 52; the cut falls inside record 601, inside
    // record 513, at the end of record 513 and inside the first one.
    std::string records;
    // Numbers run from 1 without gaps, so the number of the last kept event equals the count of
    // kept events. The check on EventAt below relies on this.
    for (int n = 1; n <= 700; ++n)
        records += (n > 1 ? "," : "") + Start(n, kTen + n);
    const struct {
        // For example 52 + 512 * 32 + 31 is 16467, one byte short of the end of record 513, so 512
        // are kept. One byte more, 16468, completes that record and keeps 513, yet it is still an
        // error because the section promises 700.
        int cut;
        int kept;
    } cases[] = {{52 + 600 * 32 + 7, 600}, {52 + 512 * 32 + 31, 512}, {52 + 513 * 32, 513}, {60, 0}};
    for (const auto& c : cases) {
        Write("{\"days\":[" + Day(kDay, records) + "]}", "--cut " + std::to_string(c.cut));
        // Every case logs the same number, so the test compares with the count taken just before
        // the read.
        const size_t logged = Logged(55113);
        EXPECT_FALSE(Read()) << c.cut;
        EXPECT_EQ(logged + 1, Logged(55113)) << c.cut;
        EXPECT_TRUE(reader->fileError) << c.cut;
        ASSERT_EQ(c.kept, reader->GetLists().GetEventCount()) << c.cut;
        // With nothing kept the index would be -1, so the case of the cut at 60 has to be left
        // out.
        if (c.kept > 0) {
            EXPECT_EQ(uint32_t(c.kept), Lists().EventAt(c.kept - 1).eventNumber) << c.cut;
        }
    }
}

TEST_F(EventFileFrame, SerialMismatchIs55107AndKeepsTheEarlierEvents)
{
    // Only the second day carries a serial number of its own, 99 against the 1234 of the file
    // header. The first day agrees with the header and its event survives the failure.
    Write("{\"days\":[" + Day(kDay, Start(1)) + "," + Day(kDay + 86400, Start(2), ",\"serial\":99") + "]}");
    TraceCapture trace("E");
    EXPECT_FALSE(Read());
    EXPECT_TRUE(reader->fileError);
    EXPECT_EQ(1u, Logged(55107));
    EXPECT_EQ(1, reader->GetLists().GetEventCount());
    EXPECT_TRUE(trace.Contains(
        "Serial number in file header(1234) and in File EventHeader(99) don't match filename="));
}

TEST_F(EventFileFrame, ABadDayDateIsLoggedAndSkippedAndTheNextDayIsRead)
{
    // Day time 0, then 1999-12-31 23:59:59, then a good day.
    Write("{\"days\":[" + Day(0, Start(1)) + "," + Day(946684799, Start(2)) + "," + Day(kDay, Start(3)) +
          "]}");
    TraceCapture trace("E");
    // A refused date makes the result false without being a file error: the reader can still find
    // the next block and goes on.
    EXPECT_FALSE(Read(10.0));
    EXPECT_FALSE(reader->fileError);
    // One entry is written for each refused day, not one for the file.
    EXPECT_EQ(2u, Logged(55108));
    EXPECT_TRUE(trace.Contains("EventHeader.date:0 is < 01-01-2000 or > today "));
    ASSERT_EQ(1, reader->GetLists().GetEventCount());
    EXPECT_EQ(3u, Lists().EventAt(0).eventNumber);
    // The refused days leave no mark on lastDate; it is the date of the third block, with seconds
    // turned into days by the division by 86400.
    EXPECT_DOUBLE_EQ(pq::kDate1970 + kDay / 86400.0, reader->lastDate);
}

TEST_F(EventFileFrame, DateLimitsOfTheDayBlocks)
{
    // 2000-01-01 00:00 exactly passes; one hour in the future fails.
    const double now = pq::CurrentSeconds();
    // The margin of 3600 s keeps the block in the future even when the test runs slowly.
    const int32_t future = static_cast<int32_t>(now) + 3600;
    Write("{\"days\":[" + Day(946684800, Start(1)) + "," + Day(future, Start(2)) + "]}");
    EXPECT_FALSE(Read());
    EXPECT_EQ(1u, Logged(55108));
    ASSERT_EQ(1, reader->GetLists().GetEventCount());
    EXPECT_EQ(1u, Lists().EventAt(0).eventNumber);
}

TEST_F(EventFileFrame, TheBiasMovesTheBlockDate)
{
    Write("{\"days\":[" + Day(kDay, Start(1)) + "]}");
    EXPECT_TRUE(Read(0.0, 1e9, 60));
    // The bias is in minutes, so 60 adds 60 / 1440, one hour as a fraction of a day.
    EXPECT_DOUBLE_EQ(pq::kDate1970 + kDay / 86400.0 + 60.0 / 1440.0, reader->lastDate);
}

TEST_F(EventFileFrame, OnlyBlocksWithinTheRangeAreReadAndSkippedOnesArePassedOver)
{
    const double d1 = pq::kDate1970 + kDay / 86400.0;
    Write("{\"days\":[" + Day(kDay, Start(1)) + "," + Day(kDay + 86400, Start(2) + "," + Start(3)) + "," +
          Day(kDay + 2 * 86400, Start(4)) + "]}");
    TraceCapture trace("T");
    // The blocks lie at d1, d1 + 1 and d1 + 2. Half days on both sides of the middle one keep the
    // test clear of the question whether the limits themselves belong to the range.
    EXPECT_TRUE(Read(d1 + 0.5, d1 + 1.5));
    ASSERT_EQ(2, reader->GetLists().GetEventCount());
    EXPECT_EQ(2u, Lists().EventAt(0).eventNumber);
    EXPECT_EQ(3u, Lists().EventAt(1).eventNumber);
    EXPECT_EQ(2u, trace.Count("Event block skipped : date="));
    EXPECT_EQ(1u, trace.Count("processing Event block date="));
    // Skipped blocks move lastDate too: it ends at the third day although that block lies beyond
    // the upper limit.
    EXPECT_DOUBLE_EQ(d1 + 2, reader->lastDate);
}

TEST_F(EventFileFrame, FromAfterToKeepsNothing)
{
    const double d1 = pq::kDate1970 + kDay / 86400.0;
    Write("{\"days\":[" + Day(kDay, Start(1)) + "," + Day(kDay + 86400, Start(2)) + "]}");
    // A reversed range is no error. No date can satisfy both limits, so the blocks are passed over
    // and the result stays true.
    EXPECT_TRUE(Read(d1 + 1.5, d1 + 0.5));
    EXPECT_EQ(0, reader->GetLists().GetEventCount());
}

TEST_F(EventFileFrame, ARecentBlockIsReadButDoesNotMoveLastDate)
{
    // Half an hour before now is old enough to pass the check against future dates, but too fresh
    // for lastDate, which stays at the first block.
    const int32_t recent = static_cast<int32_t>(pq::CurrentSeconds()) - 1800;
    Write("{\"days\":[" + Day(kDay, Start(1)) + "," + Day(recent, Start(2, recent)) + "]}");
    EXPECT_TRUE(Read());
    EXPECT_EQ(2, reader->GetLists().GetEventCount());
    EXPECT_DOUBLE_EQ(pq::kDate1970 + kDay / 86400.0, reader->lastDate);
}

TEST_F(EventFileFrame, ALengthOfNoWholeRecordsIsReadToTheSectionEnd)
{
    // 100 bytes: three records and 4 bytes that are neither a record nor a
    // header; the next day is read all the same.
    Write("{\"days\":[{\"time\":" + std::to_string(kDay) +
          ",\"cards\":[{\"number\":0,\"pad\":4,\"records\":[" + Start(1) + "," + Start(2) + "," + Start(3) +
          "]}]}," + Day(kDay + 86400, Start(4)) + "]}");
    TraceCapture trace("T");
    EXPECT_TRUE(Read());
    // The count is the whole number of records in the section: 100 / 32 gives 3.
    EXPECT_TRUE(trace.Contains("Event block : 3 events to process"));
    // The fourth event proves that the reader went on from the end of the section. Going on right
    // after the third record would take the 4 padding bytes for the start of a header.
    EXPECT_EQ(4, reader->GetLists().GetEventCount());
    EXPECT_FALSE(reader->fileError);
}

TEST_F(EventFileFrame, ASectionLongerThanTheFileIsTruncation)
{
    const double d1 = pq::kDate1970 + kDay / 86400.0;
    Write("{\"days\":[{\"time\":" + std::to_string(kDay) +
          ",\"cards\":[{\"number\":0,\"dataLength\":640,"
          "\"records\":[" +
          Start(1) + "]}]}]}");
    // The range starts a day after the block, so no record is wanted. The 640 bytes promised, room
    // for 20 records, are still checked against a file that holds one.
    EXPECT_FALSE(Read(d1 + 1, d1 + 2)); // the block is passed over
    EXPECT_EQ(1u, Logged(55113));
    EXPECT_TRUE(reader->fileError);
}

TEST_F(EventFileFrame, RejectedRecordsAreTracedAndLoggedOncePerCard)
{
    Write("{\"days\":[" + Day(kDay, Start(1) + ",{\"type\":202},{\"type\":999},{\"type\":7}," + Start(2)) +
          "]}");
    TraceCapture trace("E");
    EXPECT_TRUE(Read());
    // Positions in this message count from 1 within the card: the record of type 202 is the second
    // of five.
    EXPECT_TRUE(trace.Contains("Invalid event found : event number:2/5"));
    EXPECT_TRUE(trace.Contains("Unsupported event type:202"));
    EXPECT_TRUE(trace.Contains("Unsupported event type:999"));
    EXPECT_EQ(1u, Logged(55115));
    // Only the two starts became events, so the record of type 7 was refused as well, though its
    // message is not checked here.
    EXPECT_EQ(2, reader->GetLists().GetEventCount());
    EXPECT_FALSE(flag); // the Wren lists never raise it
}

TEST_F(EventFileFrame, AListErrorIsLoggedOnceAndTheReadIsFalse)
{
    // A start at time 0 sets error code 4 in the first block; the later
    // blocks are read, and the entry is written once.
    Write("{\"days\":[" + Day(kDay, "{\"type\":100,\"sensor\":4097,\"number\":1,\"time\":0}") + "," +
          Day(kDay + 86400, Start(2)) + "," + Day(kDay + 2 * 86400, Start(3)) + "]}");
    TraceCapture trace("E");
    EXPECT_FALSE(Read());
    // The code survives the two good blocks that follow, and it is what makes the whole read
    // false.
    EXPECT_EQ(4, reader->GetLists().GetErrorCode());
    // The start at time 0 is dropped; the events of the second and third day are kept.
    EXPECT_EQ(2, reader->GetLists().GetEventCount());
    EXPECT_EQ(1u, Logged(55100));
    EXPECT_EQ(1u, trace.Count("Process Event error:error code:4 for events from "));
}

TEST_F(EventFileFrame, AMissingCardFileIsAFileError)
{
    Write("{\"days\":[{\"time\":" + std::to_string(kDay) + ",\"cards\":[{\"number\":3,\"records\":[" +
          Start(1) + "]}]}]}");
    EXPECT_FALSE(Read());
    EXPECT_EQ(0u, Logged(55110));
    // The sum accepts an entry under any one of the five numbers but requires that there is
    // exactly one in total.
    EXPECT_EQ(1u, Logged(50101) + Logged(50102) + Logged(50104) + Logged(55501) + Logged(55500));
}

TEST_F(EventFileFrame, AZeroNetFrequencyFailsItsCheck)
{
    Write("{\"days\":[]}");
    // This configuration is given its directory and nothing more, which leaves the net frequency
    // at zero. The file has no day blocks, so the check does not depend on events being present.
    TPqConfigWren empty(dir.Path() + "/");
    reader = std::make_unique<TPQEvents>(0, 0.0, 1e9, ORV_TYPE_WREN);
    EXPECT_THROW(reader->ReadEvents(dir.File("tmppq.e"), 0, empty, &flag), com::lang::assert_exception);
    // The exception must not leave the file open behind it.
    EXPECT_FALSE(reader->IsOpen());
}
