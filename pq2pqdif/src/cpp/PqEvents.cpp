/*
 * Walks the event file of a PQ download from its first byte to its last and passes the 32-byte
 * records of the wanted days to a list object chosen by recorder type. ReadEvents drives the walk:
 * it reads a day header, then either ReadCardEvents or SkipCards moves the position over that
 * day's cards, so that the next header is met in the right place. The object is itself the open
 * file, and its position is the state these methods share, together with lastDate, the date of the
 * day in hand. Faults inside the walk travel as exceptions up to ReadEvents, which logs them and
 * returns false.
 */
#include "pq2pqdif/src/cpp/PqEvents.h"

#include "pq2pqdif/src/cpp/PQEventKite.h"
#include "pq2pqdif/src/cpp/PQEventWren.h"
#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/PqTime.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/DateTime.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

const char* const kSource = "PqEvents";
// Function id of the event-log entries: power quality data processing.
constexpr int kLogFunction = 75;
constexpr uint32_t kRecordSize = 32;
// Records read at once from an event section (16 KiB).
constexpr uint32_t kRecordsPerRead = 512;

// Closes the file on every way out of a read.
struct CloseOnExit {
    // A reference, so the file must outlive the guard; ReadEvents passes its own object.
    CFile& file;
    ~CloseOnExit()
    {
        // The open itself may have failed, so the state is tested before closing.
        if (file.IsOpen())
            file.Close();
    }
};

} // namespace

// A type other than ORV_TYPE_KITE gets the Wren lists. lastDate starts at fromDate, so a file
// without a usable day leaves it there.
TPQEvents::TPQEvents(int32_t timeBias_, double fromDate_, double toDate_, int32_t recorderType_)
    : TOrvcomFile(nullptr), fromDate(fromDate_), toDate(toDate_), timeBias(timeBias_), lastDate(fromDate_),
      recorderType(recorderType_), fileError(false)
{
    if (recorderType == ORV_TYPE_KITE)
        lists.reset(new HarlVontar::TPQEventsKiteLists(timeBias));
    else
        lists.reset(new HarlVontar::TPQEventsWrenLists(timeBias));
}

TPQEvents::~TPQEvents()
{
    if (IsOpen())
        Close();
}

// Turns a short read into fileError plus an exception. The number identifies the failing read in
// the log, and withName adds the file name to the trace text.
void TPQEvents::ReadOrFail(void* buffer, int count, const char* trace, int number, bool withName)
{
    if (Read(buffer, count, true) == count)
        return;
    if (withName)
        CORVANE_TRACE('E') << trace << m_FileName;
    else
        CORVANE_TRACE('E') << trace;
    fileError = true;
    throw EOrv32LogException(1, number, 14);
}

// The result stays false until the loop has reached the end of the file, so an early way out needs
// no handling of its own. An unusable day or an error code of the lists does not stop the loop but
// still makes the result false.
bool TPQEvents::ReadEvents(const std::string& fileName, uint8_t, TPqConfig& configuration, bool* eventFlag)
{
    TLogEvent event(kLogFunction);
    bool result = false;
    bool anyListError = false;
    bool anyBadDay = false;
    m_FileName = fileName;
    // A code the lists still hold is thereby logged once more for a new file.
    m_ReportedError = 0;
    if (!lists) {
        CORVANE_TRACE('E') << "No event lists for recorder type " << recorderType;
        return false;
    }
    // Declared before the try block, so the file is closed after the handlers below have run and
    // also on the early returns.
    CloseOnExit closer{*this};
    try {
        // The inner try keeps a failed open apart from a card configuration that cannot be read:
        // both may raise the same exception type, but the outer handler would write a log entry
        // for it.
        try {
            if (!OpenFileRetry(*this, platform::win32::ResolvePath(fileName).c_str(), true, event, nullptr))
                return false;
        } catch (const EOrv32FileException&) {
            return false;
        }
        CORVANE_TRACE('T') << "Event file Opened";
        PeriodicFileHeader header{};
        ReadOrFail(&header, sizeof header, "Unexpected End of File:", 55105, true);
        event.SetRecorder(header.serialNumber, header.recorderType, 0);
        // The lists need the net frequency before the first record, and the configuration must
        // already have been read to supply it.
        const uint8_t m_byNetFrequency = configuration.GetNetFrequency();
        PQ_ASSERT_TEXT(m_byNetFrequency > 0, "m_byNetFrequency > 0", kSource);
        lists->SetNetFrequency(static_cast<double>(m_byNetFrequency));

        // Bytes left over after the last card count as the start of another day, so a tail shorter
        // than a day header fails with 55106.
        const int64_t size = GetSize();
        while (GetPosition() < size) {
            const int32_t n = configuration.GetDayHeaderSize();
            std::vector<uint8_t> raw(static_cast<size_t>(n));
            ReadOrFail(raw.data(), n, "Unexpected End of File:", 55106, true);
            const DayDataHeader day = configuration.DecodeDayHeader(raw.data(), static_cast<uint32_t>(n));
            // A foreign serial number ends the whole read, whereas an unusable date further down
            // costs just that day.
            if (day.serialNumber != header.serialNumber) {
                CORVANE_TRACE('E') << "Serial number in file header(" << header.serialNumber
                                   << ") and in File EventHeader(" << day.serialNumber
                                   << ") don't match filename=" << m_FileName;
                fileError = true;
                throw EOrv32LogException(2, 55107, 30);
            }
            // CheckRecorderDate writes into lastDate, so the old value is kept: it is put back
            // when the date is refused and is handed to HoldBackRecentDate when it is accepted.
            const double previous = lastDate;
            if (!CheckRecorderDate(day.time, lastDate, timeBias)) {
                lastDate = previous;
                CORVANE_TRACE('E') << "EventHeader.date:" << day.time << " is < 01-01-2000 or > today ";
                // The day is logged and passed over; the next one is read.
                EOrv32LogException bad(2, 55108, 37);
                event.LogException(bad, 0, LOG_LEVEL_DEFAULT);
                // The cards must be passed over before the next turn, or their bytes would be read
                // as a day header.
                SkipCards(configuration, day.nbCards);
                anyBadDay = true;
                continue;
            }
            // A copy, because lastDate is passed to HoldBackRecentDate at the end of the turn.
            // Both ends of the range are included, and a day outside it still goes through that
            // last step.
            const double blockDate = lastDate;
            if (fromDate <= blockDate && blockDate <= toDate) {
                CORVANE_TRACE('T') << "processing Event block date=" << System::TDateTime(blockDate);
                for (unsigned i = 0; i < day.nbCards; ++i) {
                    CORVANE_TRACE('T') << "Event file read PQ card number " << i;
                    ReadCardEvents(configuration, event, eventFlag);
                }
                if (ReportListError(blockDate, header))
                    anyListError = true;
            } else {
                CORVANE_TRACE('T') << "Event block skipped : date=" << System::TDateTime(blockDate);
                SkipCards(configuration, day.nbCards);
            }
            HoldBackRecentDate(lastDate, previous);
        }
        result = !anyListError && !anyBadDay;
    } catch (EOrv32LogException& e) {
        event.LogException(e, 0, LOG_LEVEL_DEFAULT);
        result = false;
    } catch (const EOrv32FileException& e) {
        // A card's configuration file that cannot be opened or read.
        CORVANE_TRACE('E') << "Event file " << m_FileName << ": " << e.Message;
        event.LogFileException(e, 0, 34);
        result = false;
    } catch (const EAException&) {
        event.LogMemoryError(55110);
        result = false;
    }
    return result;
}

// Moves from card header to card header, since the length of a section stands in its header alone.
void TPQEvents::SkipCards(TPqConfig& configuration, uint8_t nbCards)
{
    const int64_t size = GetSize();
    for (unsigned i = 0; i < nbCards; ++i) {
        const int32_t n = configuration.GetCardHeaderSize();
        std::vector<uint8_t> raw(static_cast<size_t>(n));
        ReadOrFail(raw.data(), n, "Unexpected end of periodic file", 55111, false);
        const CardHeader card = configuration.DecodeCardHeader(raw.data(), static_cast<uint32_t>(n));
        // Added in 64 bits: position 1000000 plus a length of 4294967295 gives 4295967295 and
        // fails the test below, where 32 bits would wrap to 999999 and pass.
        const int64_t end = int64_t(GetPosition()) + card.dataLength;
        if (end > size) {
            CORVANE_TRACE('E') << "Unexpected End of Events File";
            fileError = true;
            throw EOrv32LogException(1, 55113, 14);
        }
        Seek(static_cast<int>(end), 0);
    }
}

// Reads one card section with the card's configuration open, because ProcessEvent is given that
// configuration. The configuration is closed on both the normal and the failing way out; if
// OpenConfig itself throws, the try block has not been entered.
void TPQEvents::ReadCardEvents(TPqConfig& configuration, TLogEvent& event, bool* eventFlag)
{
    const int32_t size = configuration.GetCardHeaderSize();
    std::vector<uint8_t> raw(static_cast<size_t>(size));
    ReadOrFail(raw.data(), size, "Unexpected end of periodic file", 55111, false);
    const CardHeader card = configuration.DecodeCardHeader(raw.data(), static_cast<uint32_t>(size));
    configuration.OpenConfig(card.cardNumber, event);
    try {
        const uint32_t n = card.dataLength / kRecordSize;
        CORVANE_TRACE('T') << "Event block : " << n << " events to process";
        // Collects the flag for the whole card. The caller's flag is raised after the last record
        // and is not cleared here, so an earlier card's flag stays.
        bool localFlag = false;
        unsigned invalid = 0;
        // The records are read a run at a time (one read per record would
        // cost a system call for every 32 bytes); a run that ends early
        // hands over its whole records before the card fails.
        const uint32_t run = std::min<uint32_t>(n, kRecordsPerRead);
        std::vector<uint8_t> records(size_t(run) * kRecordSize);
        // The index advances in the inner loop, once per record handed over. With n = 1200 the
        // runs are 512, 512 and 176; with n = 0 nothing is read.
        for (uint32_t i = 0; i < n;) {
            const uint32_t wanted = std::min(n - i, run);
            const int got = Read(records.data(), static_cast<int>(wanted * kRecordSize), true);
            // Rounds down to whole records: 100 bytes received give 3 records, which are
            // processed, and then the card fails because 3 is less than wanted.
            const uint32_t whole = got > 0 ? static_cast<uint32_t>(got) / kRecordSize : 0;
            for (uint32_t k = 0; k < whole; ++k, ++i) {
                CORVANE_TRACE('D') << "Event block : process event number " << i;
                const uint8_t* record = records.data() + size_t(k) * kRecordSize;
                // A record of an unsupported type is counted and passed over; the records after it
                // are still read.
                if (!lists->ProcessEvent(record, configuration, lastDate, card.cardNumber, &localFlag)) {
                    CORVANE_TRACE('E') << "Invalid event found : event number:" << i << "/" << n;
                    ++invalid;
                }
            }
            if (whole < wanted) {
                CORVANE_TRACE('D') << "Event block : process event number " << i;
                CORVANE_TRACE('E') << "Unexpected End of Events File";
                fileError = true;
                throw EOrv32LogException(1, 55113, 14);
            }
        }
        // A length that is no multiple of the record size: the rest of the
        // section is no record and no header.
        const uint32_t surplus = card.dataLength % kRecordSize;
        if (surplus != 0) {
            CORVANE_TRACE('E') << "Event block : " << surplus << " bytes after the last record passed over";
            std::vector<uint8_t> rest(surplus);
            ReadOrFail(rest.data(), static_cast<int>(surplus), "Unexpected End of Events File", 55113, false);
        }
        if (localFlag) {
            *eventFlag = true;
            event.LogError(34, 55114, -7777, 10502, 0);
        }
        configuration.CloseConfig();
        // One entry per card, however many of its records were refused.
        if (invalid > 0)
            event.LogError(33, 55115, 1324, 10501, 0);
    } catch (...) {
        // The configuration must not stay open for the next card; the exception then goes on to
        // ReadEvents.
        configuration.CloseConfig();
        throw;
    }
}

// Tells whether the lists hold an error code, and logs it when it differs from the last one
// logged: codes 5, 5, 7 after three blocks give entries for 5 and 7, and true three times.
bool TPQEvents::ReportListError(double blockDate, const PeriodicFileHeader& header)
{
    const int32_t e = lists->GetErrorCode();
    if (e == 0)
        return false;
    // The lists keep their code: a code already reported is not logged for
    // every later block again.
    if (e == m_ReportedError)
        return true;
    m_ReportedError = e;
    TLogEvent event(kLogFunction);
    event.SetRecorder(header.serialNumber, header.recorderType, 0);
    std::ostringstream text;
    text << "error code:" << e << " for events from " << System::TDateTime(blockDate);
    CORVANE_TRACE('E') << "Process Event error:" << text.str();
    event.LogSystemError(33, 55100, 23, 10521, 0);
    return true;
}
