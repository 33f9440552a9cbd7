/*
 * Carries out the control requests of a recorder: remote start, reset, disk check, erasing and
 * releasing records, clock and status. RegisterControlExecutors ties each request kind to a method
 * of the link thread, which reads its keys from the request file, checks them and only then talks
 * to the recorder. A Kite is driven by MMS requests, the other series by TC57 instructions, where
 * an origin instruction has to precede the command or question that depends on it. Status is
 * gathered in a temporary file with a table of section positions and then rewritten as a tagged
 * file that replaces the previous one only once whole. Failures leave a method as an exception or
 * are logged and recorded in the transaction log, which is where the request's outcome is found.
 */
#include "src/cpp/control/RemoteControl.h"

#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/tc57/Tc57Frames.h"
#include "src/cpp/records/GetParams.h"
#include "src/cpp/records/LittleEndian.h"
#include "src/cpp/records/RecordErrors.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Path.h"
#include "platform/win32/Process.h"
#include "platform/window/Window.h"
#include "quillset/OrvKite.h"
#include "src/mms/MmsGlue.h"
#include "src/mms/MmsTime.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Event-log functions.
constexpr int kFunctionStatus = 36;
constexpr int kFunctionRemoteStart = 40;
constexpr int kFunctionReleaseErase = 42;
constexpr int kFunctionCheckHdu = 68;

// Polls of a mode change and the pause after each.
constexpr int kRunModePolls = 600;
constexpr int kIdleModePolls = 150;
// Together with the poll counts this bounds the wait in SetOrvMode: 600 x 500 ms is 5 minutes for
// run mode and 150 x 500 ms is 75 seconds for idle mode, plus the time the polls themselves take.
constexpr unsigned kModePollPause = 500;
// MMS mode values of a mode change.
constexpr int32_t kKiteRunMode = 1;
constexpr int32_t kKiteIdleMode = 5;
// Attempts of a mode change refused with "timeout while accessing" and of
// an erase on a busy disk.
constexpr int kModeAttempts = 3;
constexpr int kEraseAttempts = 3;
// Milliseconds between the attempts; only a busy disk is retried, so another failure is reported
// without this delay.
constexpr unsigned kEraseBusyPause = 300;

// Data origins of "Init Origin:".
constexpr uint8_t kOriginSystem = 0;
constexpr uint8_t kOriginSubOrv = 1;
constexpr uint8_t kOriginHardDisk = 3;
constexpr uint8_t kOriginPqCards = 4;

// Parameter byte of "Ask Status:" that asks for the status record alone.
constexpr uint8_t kStatusRecordOnly = 255;
// The largest section of a status collection.
constexpr int kMaxStatusSection = 8192;
// Sub-recorder status sizes by the status record's version letter.
constexpr int kSubOrvStatusAB = 44;
// Both sizes leave out the two index bytes that WriteStatusFile puts before each sub-recorder
// section.
constexpr int kSubOrvStatusCD = 48;
constexpr int kMaxPqCards = 8;
// Bytes per card after the section's 4 head bytes: a section with 3 cards has to be 4 + 3 x 16 =
// 52 bytes long.
constexpr int kPqCardRecord = 16;

// Tags of "orvstat" and "orvlog".
constexpr uint16_t kTagStatusRecord = 50;
constexpr uint16_t kTagSystemStatus = 51;
constexpr uint16_t kTagSubOrvStatus = 52;
constexpr uint16_t kTagHardDiskStatus = 53;
constexpr uint16_t kTagVersions = 54;
constexpr uint16_t kTagPqCards = 55;
constexpr uint16_t kTagLog = 170;

constexpr unsigned char kStatusHeader[4] = {20, 255, 1, 0};
constexpr unsigned char kLogHeader[4] = {24, 255, 1, 0};

constexpr const char* kStatusTempName = "tpstatus";
constexpr const char* kOrvStatusName = "orvstat";
constexpr const char* kLogFileName = "orvlog";

// The TC57 answer besides the acknowledge and the data answer.
constexpr int kAnswerNotRecognised = 200;

// Held only while g_Sleeper is set or copied, not during a pause.
std::mutex g_SleeperLock;
std::function<void(unsigned)> g_Sleeper;

// The format may hold at most two conversions, both for unsigned values; a second value the format
// does not use is ignored. Text beyond 159 characters is cut.
std::string Printf(const char* format, unsigned a, unsigned b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Writes the 4-byte head of a tagged block, tag first and then the length, each on 16 bits with
// the low byte first. The length counts the bytes after the head. It is narrowed without a check,
// so the caller has to keep it below 65536; the section limit of 8192 does that for the status
// sections.
void WriteTag(CFile& file, uint16_t tag, uint32_t length)
{
    uint8_t head[4];
    le::Put16(head, tag);
    le::Put16(head + 2, static_cast<uint16_t>(length));
    file.Write(head, 4);
}

// Copies count bytes from the source's position.
void CopyBytes(CFile& from, CFile& to, int count)
{
    // Copying goes by pieces of at most this buffer's size. Both files advance by count, and a
    // count of zero or less copies nothing.
    uint8_t buffer[kMaxStatusSection];
    while (count > 0) {
        int n = count < kMaxStatusSection ? count : kMaxStatusSection;
        from.Read(buffer, n, false);
        to.Write(buffer, n);
        count -= n;
    }
}

// Sends one TC57 instruction with up to three parameter bytes, the size of the local array, and
// returns the recorder's raw answer. Callers compare it with TC57_ACK and add TC57_ANSWER_BASE
// when they report it, which keeps answers apart from transfer result codes.
int Answer(IConnectionMgr& cm, int id, std::initializer_list<uint8_t> params)
{
    uint8_t p[3] = {};
    int n = 0;
    for (uint8_t b : params)
        p[n++] = b;
    return cm.SendInstructionParams(id, p, n);
}

// The length of the section at index k - 1 of the positions: up to the next
// present section, else to the end of the file.
int StatusSectionLength(const uint32_t (&positions)[10], int k, uint32_t fileSize)
{
    // A position of 0 means an absent section, so callers test positions[k - 1] first. With 106 at
    // index 0, 500 at index 7, zeros elsewhere and a file of 800 bytes, k = 1 gives 500 - 106 =
    // 394 and k = 8 gives 800 - 500 = 300.
    const uint32_t start = positions[k - 1];
    uint32_t end = fileSize;
    for (int i = k; i < 10; ++i)
        if (positions[i] != 0) {
            end = positions[i];
            break;
        }
    // Worked out on the whole values: a section can never wrap into a short
    // length that then passes the check.
    if (end < start || end - start > static_cast<uint32_t>(kMaxStatusSection))
        throw EOrv32LogException(0, CTRL_STATUS_SECTION_LENGTH, 1);
    return static_cast<int>(end - start);
}

// Breaks Unix seconds into calendar fields, in UTC for the Kite's clock and in the computer's
// local time for the TC57 clock. The result follows struct tm: years count from 1900 and months
// from 0, which the callers adjust as their format needs.
void DecodeSeconds(uint32_t seconds, bool utc, struct tm& out)
{
    time_t t = static_cast<time_t>(seconds);
    if (utc)
        gmtime_r(&t, &out);
    else
        localtime_r(&t, &out);
}

// Logs a failure with the request's event and records it as the request's
// result; the failure's code.
int ReportControlError(TLinkThread& link, TLogEvent& ev, const EOrv32FileException& e)
{
    ev.LogFileException(e, 0, 34);
    link.LogException(e, false);
    return e.GetErrorCode();
}

// The same for failures that do not come from a file; the code returned becomes the result of the
// calling method, so the failure is both recorded and passed on.
int ReportControlError(TLinkThread& link, TLogEvent& ev, EOrv32LogException& e)
{
    ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
    link.LogException(e, false);
    return e.GetErrorCode();
}

} // namespace

// Replaces the pause used by the waits here, for instance with one that returns at once. An empty
// function brings back the system's Sleep.
void SetControlSleeper(std::function<void(unsigned)> sleeper)
{
    std::lock_guard<std::mutex> g(g_SleeperLock);
    g_Sleeper = std::move(sleeper);
}

void ControlSleep(unsigned milliseconds)
{
    // The function is copied under the lock and called after it is released. Calling it with the
    // lock held would make the pauses of other link threads wait for this one.
    std::function<void(unsigned)> s;
    {
        std::lock_guard<std::mutex> g(g_SleeperLock);
        s = g_Sleeper;
    }
    if (s)
        s(milliseconds);
    else
        Sleep(milliseconds);
}

int TDeviceFile::Descriptor() const
{
    // Finds the POSIX descriptor behind the Windows-style handle, or -1 when the handle does not
    // stand for a file object. The descriptor still belongs to that object: the caller must not
    // close it and may use it only while the file is open.
    auto object = platform::win32::LookupHandle(m_hFile);
    auto file = std::dynamic_pointer_cast<platform::win32::FileObject>(object);
    return file ? file->Fd() : -1;
}

// ------------------------------------------------------------ remote start

int TLinkThread::RunRemoteStart(TRequestFile& requestFile)
{
    TLogEvent ev(kFunctionRemoteStart);
    DisplayMessage(DISPLAY_SUMMARY, "Remote Start");
    // True between a successful open of the configuration set and its close, so that the handler
    // below closes it exactly when a failure happened in between.
    bool configOpen = false;
    try {
        const int subOrvs = requestFile.ReadInteger("SubOrvs", 0);
        // In milliseconds, as the wait at the end shows. For a TC57 recorder the longest accepted
        // value is 655359, since 655359 / 10 = 65535 is the last that fits the 16-bit field.
        const int duration = requestFile.ReadInteger("Duration", 0);
        const int getRecord = requestFile.ReadInteger("GetRecord", 0);
        // Only the four lowest bits select sub-recorders; SubOrvs=16 leaves an empty mask and is
        // refused like a missing key.
        const uint8_t mask = static_cast<uint8_t>(subOrvs & 15);
        const bool wait = (getRecord & 1) != 0;
        if (mask == 0)
            throw RequestKeyError(requestFile, 1, CTRL_REMOTE_MASK, ERR_REQ_FILE_KEY, "SubOrvs");
        // The TC57 command carries the duration in hundredths on 16 bits: a
        // longer one would start a record of another length.
        if (duration <= 0 || (m_OrvType != ORV_TYPE_KITE && duration / 10 > 0xFFFF))
            throw RequestKeyError(requestFile, 1, CTRL_REMOTE_DURATION, ERR_REQ_FILE_KEY, "Duration");
        if (m_OrvType == ORV_TYPE_KITE) {
            // One duration per slot of the trigger request. A slot that no selected sub-unit maps
            // to keeps 0.
            int32_t slots[3] = {0, 0, 0};
            const std::string folder = m_ConnectionMgr->GetParams().GetConfigFolder();
            if (_OrvKiteOpenOrvConfig(folder.c_str(), m_wOrvNumber) != 0)
                throw EOrv32LogException(7, CTRL_REMOTE_CONFIG, 1);
            configOpen = true;
            for (int i = 0; i < 3; ++i) {
                if ((mask & (1 << i)) == 0)
                    continue;
                int16_t type = 0, subType = 0;
                if (_OrvKiteGetSOrvType(i, &type, &subType) != 0) {
                    // The values this recorder takes are the sub-units of
                    // its configuration set.
                    std::string taken;
                    // Lists the bit values the user could have given: if only the first and third
                    // sub-units exist, the message says it takes "1, 4".
                    for (int j = 0; j < 3; ++j) {
                        int16_t t = 0, s = 0;
                        if (_OrvKiteGetSOrvType(j, &t, &s) == 0 && (t == 1 || t == 2))
                            taken += (taken.empty() ? "" : ", ") + std::to_string(1 << j);
                    }
                    EOrv32LogException e(1, CTRL_REMOTE_UNIT, CTRL_RC_BAD_SUBORV);
                    e.Message += ": SubOrvs=" + std::to_string(subOrvs) + ": no sub-unit " +
                                 std::to_string(i + 1) + " in the configuration; takes " +
                                 (taken.empty() ? std::string("none") : taken);
                    throw e;
                }
                if (type != 1 && type != 2)
                    throw EOrv32LogException(1, CTRL_REMOTE_UNIT_TYPE, CTRL_RC_BAD_SUBORV);
                // The trigger has three slots; a unit that would name a
                // fourth is refused rather than written past them.
                const int slot = 2 * subType + type - 1;
                // Type 1 or 2 with subtype 0 gives slot 0 or 1, and type 1 with subtype 1 gives
                // slot 2. Type 2 with subtype 1 would give slot 3 and is refused here, as is a
                // negative result from a negative subtype.
                if (slot < 0 || slot > 2)
                    throw EOrv32LogException(1, CTRL_REMOTE_UNIT_TYPE, CTRL_RC_BAD_SUBORV);
                slots[slot] = duration;
            }
            // The set is needed only to find the slots. It is closed and the flag cleared before
            // the request goes out, so a failed trigger does not close it a second time.
            _OrvKiteCloseOrvConfig();
            configOpen = false;
            const int r = m_ConnectionMgr->MmsRequest(MMS_REQ_RECORD_TRIGGER, slots);
            if (r != 0)
                throw EOrv32LogException(4, CTRL_REMOTE_TRIGGER, r);
        } else {
            // The command counts in hundredths of a second, low byte first: 12345 ms becomes 1234,
            // or 0x04D2, sent as D2 04 after the mask.
            const int hundredths = duration / 10;
            const uint8_t data[3] = {mask, static_cast<uint8_t>(hundredths & 0xFF),
                                     static_cast<uint8_t>((hundredths >> 8) & 0xFF)};
            const int r = m_ConnectionMgr->SendRemoteCommand(TC_REMOTE_START, 3, data);
            if (r != 0)
                throw EOrv32LogException(4, CTRL_REMOTE_COMMAND, r);
            m_ConnectionMgr->SendInstruction(TC_SEND_RESET_ACQUIS);
        }
        if (wait) {
            // Waits for the record's duration plus 3 seconds in steps of one second, so that an
            // abort is noticed within a step. A duration of 2500 gives 5500 ms and thus six
            // pauses. The sum is made on 64 bits because a duration near the top of int would
            // overflow when 3000 is added.
            for (int64_t t = int64_t(duration) + 3000; t > 0;) {
                ControlSleep(1000);
                t -= 1000;
                if (m_ConnectionMgr->IsAborted()) {
                    // The start itself was accepted, so the method still returns 0; the abort is
                    // told through the request's error alone.
                    m_TransactionLog.SetRequestError(EOrv32Exception(CTRL_REMOTE_ABORTED, 1007), true, -1);
                    break;
                }
            }
        }
        return 0;
    } catch (EOrv32LogException& e) {
        if (configOpen)
            _OrvKiteCloseOrvConfig();
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
        LogException(e, false);
        return e.GetErrorCode();
    }
}

// ----------------------------------------------------- reset and disk check

void TLinkThread::RunResetOrv(TRequestFile& requestFile)
{
    // An order comparison, not a test for one series: series numbers below the Kite's are refused.
    // This method has no handler of its own, so its failures go to the caller as exceptions.
    if (m_OrvType < ORV_TYPE_KITE)
        throw EOrv32LogException(1, CTRL_RESET_SERIES, CTRL_RC_BAD_SERIES);
    // A missing key reads as 0, which matches neither command and ends in the refusal below, so an
    // incomplete request never resets a recorder.
    const int code = requestFile.ReadInteger("CommandCode", 0);
    int r;
    if (code == 1) {
        DisplayMessage(DISPLAY_SUMMARY, "Reset ORV");
        r = m_ConnectionMgr->MmsRequest(MMS_REQ_WARM_RESET, nullptr);
    } else if (code == 2) {
        DisplayMessage(DISPLAY_SUMMARY, "Backup current Orv config.");
        r = m_ConnectionMgr->MmsRequest(MMS_REQ_CONFIG_BACKUP, nullptr);
    } else {
        throw EOrv32LogException(1, CTRL_RESET_CODE, ERR_REQ_FILE_KEY);
    }
    if (r != 0)
        throw EOrv32LogException(4, CTRL_RESET_FAILED, r);
}

void TLinkThread::RunCheckHdu(TRequestFile& requestFile)
{
    if (m_OrvType == ORV_TYPE_LARK)
        throw EOrv32LogException(1, CTRL_HDU_SERIES, CTRL_RC_BAD_SERIES);
    const int code = requestFile.ReadInteger("CommandCode", 0);
    if (code == 0)
        throw EOrv32LogException(1, CTRL_HDU_CODE, ERR_REQ_FILE_KEY);
    // Bit 7 is ignored when the operation is recognised, so 2 and 130 (0x82) both need technician
    // mode or the event flag on a Wren.
    if (m_OrvType == ORV_TYPE_WREN && (code & ~0x80) == 2 && !g_CorvaneParams.GetTechnicianMode() &&
        !g_CorvaneParams.GetEventFlag())
        throw EOrv32LogException(4, CTRL_HDU_TECHNICIAN, CTRL_RC_TECHNICIAN);
    DisplayMessage(DISPLAY_SUMMARY, "Check Orv HDU");
    // The disk check is asked for in idle mode. A mask of 0 means that nothing is cleared once the
    // recorder is idle.
    const int idle = SetOrvMode(1, 0);
    if (idle != 0)
        throw EOrv32LogException(4, CTRL_HDU_IDLE, idle);
    ControlSleep(100);
    try {
        if (m_OrvType == ORV_TYPE_KITE) {
            // With bit 7 removed only 0, 1 and 2 have a text here. Since a plain 0 was refused
            // above, operation 0 is reached with the code 128.
            const int operation = code & ~0x80;
            const char* head = operation == 0   ? "00"
                               : operation == 1 ? "10"
                               : operation == 2 ? "01"
                                                : nullptr;
            if (!head)
                throw EOrv32LogException(1, CTRL_HDU_KITE_CODE, ERR_REQ_FILE_KEY);
            // Two characters of the head, six fixed ones and the ending zero fill the 9 bytes
            // exactly; a longer head would be cut.
            char text[9];
            std::snprintf(text, sizeof text, "%s000001", head);
            const int r = m_ConnectionMgr->MmsRequest(MMS_REQ_CHECK_HDU, text);
            if (r != 0)
                throw EOrv32LogException(4, CTRL_HDU_KITE_FAILED, r);
        } else {
            const int a = Answer(*m_ConnectionMgr, TC_INIT_ORIGIN, {kOriginHardDisk, 0});
            if (a != TC57_ACK)
                throw EOrv32LogException(4, CTRL_HDU_ORIGIN, a + TC57_ANSWER_BASE);
            // Unlike the Kite's operation, the byte sent here keeps bit 7 of the code.
            const uint8_t operation = static_cast<uint8_t>(code & 0xFF);
            const int r = m_ConnectionMgr->SendRemoteCommand(TC_INIT_HDU_CHECK, 1, &operation);
            if (r != 0)
                throw EOrv32LogException(4, CTRL_HDU_COMMAND, r);
        }
    } catch (EOrv32LogException& e) {
        // The recorder is idle at this point, so the failure is logged and recorded instead of
        // being thrown on: the recorder still has to be brought back to run mode. The request's
        // error is set first, before the mode change and the status collection that follows it.
        TLogEvent ev(kFunctionCheckHdu);
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
        LogException(e, false);
        ReturnToRunMode(0);
        return;
    }
    // The check has been started: the recorder goes back to recording
    // rather than being left idle after the request.
    ReturnToRunMode(0);
}

// --------------------------------------------------- deleting and releasing

void TLinkThread::RunDeleteRecords(TRequestFile& requestFile)
{
    if (m_OrvType != ORV_TYPE_WREN)
        throw EOrv32LogException(1, CTRL_DELETE_SERIES, CTRL_RC_BAD_SERIES);
    const int subOrv = requestFile.ReadInteger("SubOrvNum", -1);
    // The default of -1 makes a missing key fail the same range test as a wrong number, rather
    // than picking sub-recorder 0.
    if (subOrv < 0 || subOrv > 5)
        throw EOrv32LogException(5, CTRL_DELETE_SUBORV, ERR_REQ_FILE_KEY);
    System::TDateTime from, to;
    // Both dates are needed; one that does not read names its key and form.
    using DateReader = bool (TRequestFile::*)(System::TDateTime&);
    // Reads one date through the given member function. An empty key and a date the reader rejects
    // both end as a key error naming the key, while a conversion error is turned into a date error
    // with the same failure number, so the message tells which of the two dates was wrong.
    auto readDate = [&](const char* key, DateReader read, System::TDateTime& date, int number) {
        try {
            if (requestFile.ReadString(key, std::string()).empty() || !(requestFile.*read)(date))
                throw RequestKeyError(requestFile, 5, number, ERR_REQ_FILE_KEY, key);
        } catch (const Sysutils::EConvertError& c) {
            throw RequestDateError(number, c);
        }
    };
    readDate("FromDate", &TRequestFile::ReadFromDate, from, CTRL_DELETE_FROM);
    readDate("ToDate", &TRequestFile::ReadToDate, to, CTRL_DELETE_TO);
    uint8_t limits[6];
    // The six bytes are year, month and day of the first date, then of the second. Years count
    // from 1900 on one byte, so 2024 is sent as 124.
    unsigned short y, m, d;
    from.DecodeDate(&y, &m, &d);
    limits[0] = static_cast<uint8_t>((y - 1900) & 0xFF);
    limits[1] = static_cast<uint8_t>(m);
    limits[2] = static_cast<uint8_t>(d);
    to.DecodeDate(&y, &m, &d);
    limits[3] = static_cast<uint8_t>((y - 1900) & 0xFF);
    limits[4] = static_cast<uint8_t>(m);
    limits[5] = static_cast<uint8_t>(d);
    try {
        DisplayMessage(DISPLAY_SUMMARY, "Delete records from Orv disk");
        // The erase command at the end carries no parameters: the origin and the date limits sent
        // before it say what is deleted. The order must stay, and a refusal of either has to stop
        // the sequence, or the erase would act on whatever was set earlier.
        int a = Answer(*m_ConnectionMgr, TC_INIT_ORIGIN, {kOriginHardDisk, static_cast<uint8_t>(subOrv)});
        if (a != TC57_ACK)
            throw EOrv32LogException(4, CTRL_DELETE_ORIGIN, a + TC57_ANSWER_BASE);
        a = m_ConnectionMgr->SendInstructionData(TC_SET_DATE_LIMITS, 6, limits);
        if (a != TC57_ACK)
            throw EOrv32LogException(4, CTRL_DELETE_LIMITS, a + TC57_ANSWER_BASE);
        const int r = m_ConnectionMgr->SendRemoteCommand(TC_ERASE_BETWEEN_DATES, 0, nullptr);
        if (r != 0)
            throw EOrv32LogException(4, CTRL_DELETE_COMMAND, r);
    } catch (EOrv32LogException& e) {
        // The failure ends here; the request learns of it through LogException, not through an
        // exception.
        TLogEvent ev(kFunctionReleaseErase);
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
        LogException(e, false);
    }
}

void TLinkThread::RunReleaseRecord(TRequestFile& requestFile)
{
    if (m_OrvType != ORV_TYPE_WREN)
        throw EOrv32LogException(1, CTRL_RELEASE_SERIES, CTRL_RC_BAD_SERIES);
    const int recordNum = requestFile.ReadInteger("RecordNum", -1);
    // 16 bits go to the recorder: a larger number would name another record.
    if (recordNum < 0 || recordNum > 0xFFFF)
        throw EOrv32LogException(5, CTRL_RELEASE_RECORD, ERR_REQ_FILE_KEY);
    const int subOrv = requestFile.ReadInteger("SubOrvNum", -1);
    if (subOrv < 0 || subOrv > 5)
        throw EOrv32LogException(5, CTRL_RELEASE_SUBORV, ERR_REQ_FILE_KEY);
    // 1 releases a record held by the sub-recorder and 3 erases one from the hard disk, the same
    // numbers as the origins of the origin instruction. A missing key means 1.
    const int origin = requestFile.ReadInteger("Origin", 1);
    if (origin != 1 && origin != 3)
        throw EOrv32LogException(5, CTRL_RELEASE_ORIGIN_KEY, ERR_REQ_FILE_KEY);
    const uint16_t record = static_cast<uint16_t>(recordNum);
    try {
        int a = Answer(*m_ConnectionMgr, TC_INIT_ORIGIN,
                       {static_cast<uint8_t>(origin), static_cast<uint8_t>(subOrv)});
        if (a != TC57_ACK)
            throw EOrv32LogException(4, CTRL_RELEASE_ORIGIN, a + TC57_ANSWER_BASE);
        if (origin == 1) {
            DisplayMessage(DISPLAY_COMMANDS, Printf("Release record %u from sub-orv %u", record,
                                                    static_cast<unsigned>(subOrv + 1)));
            // The record number goes low byte first: record 300 is sent as 2C 01.
            a = Answer(*m_ConnectionMgr, TC_RELEASE_FAULTS,
                       {static_cast<uint8_t>(record & 0xFF), static_cast<uint8_t>(record >> 8)});
            if (a != TC57_ACK)
                throw EOrv32LogException(4, CTRL_RELEASE_FAULTS, a + TC57_ANSWER_BASE);
        } else {
            DisplayMessage(DISPLAY_COMMANDS, Printf("Erase record %u from disk", record));
            const uint8_t data[3] = {0, static_cast<uint8_t>(record & 0xFF),
                                     static_cast<uint8_t>(record >> 8)};
            int r = 0;
            // Leaves the loop on success and on a failure other than a busy disk. After three busy
            // answers the last result is still in r and is raised below.
            for (int attempt = 0; attempt < kEraseAttempts; ++attempt) {
                r = m_ConnectionMgr->SendRemoteCommand(TC_ERASE_SOME_FAULTS, 3, data);
                if (r != CTRL_RC_DISK_BUSY)
                    break;
                ControlSleep(kEraseBusyPause);
            }
            if (r != 0)
                throw EOrv32LogException(4, CTRL_RELEASE_ERASE, r);
        }
    } catch (EOrv32LogException& e) {
        TLogEvent ev(kFunctionReleaseErase);
        ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
        LogException(e, false);
    }
}

// ------------------------------------------------------------------- clock

void TLinkThread::RunGetOrvTime()
{
    if (m_OrvType == ORV_TYPE_LARK)
        throw EOrv32LogException(1, CTRL_TIME_SERIES, CTRL_RC_BAD_SERIES);
    DisplayMessage(DISPLAY_SUMMARY, "Get Orv Time");
    int year, month, day, hour, minute, second, millisecond;
    int r;
    if (m_OrvType == ORV_TYPE_KITE) {
        // Zeroed first, so the fields copied below have defined values even when the request
        // fails; r is tested before they are used.
        MmsCalendarTime c = {};
        r = m_ConnectionMgr->MmsRequest(MMS_REQ_GET_DATE_TIME, &c);
        year = c.Year;
        month = c.Month;
        day = c.Day;
        hour = c.Hour;
        minute = c.Minute;
        second = c.Second;
        millisecond = c.Millisecond;
    } else {
        // The TC57 clock is six bytes from year to second, with the year counted from 1900 and no
        // milliseconds.
        uint8_t clock[6] = {};
        r = m_ConnectionMgr->AskDateTime(clock);
        year = clock[0] + 1900;
        month = clock[1];
        day = clock[2];
        hour = clock[3];
        minute = clock[4];
        second = clock[5];
        millisecond = 0;
    }
    if (r != 0)
        throw EOrv32LogException(4, CTRL_TIME_READ, r);
    System::TDateTime date, time;
    auto inRange = [](int v, int low, int high) { return v >= low && v <= high; };
    // The ranges are tested on the int values because the casts to 16 bits would hide errors: a
    // month of 65537 would turn into 1. TryEncodeDate then rejects days that the month does not
    // have, such as 30 February.
    if (!inRange(year, 1, 9999) || !inRange(month, 1, 12) || !inRange(day, 1, 31) || !inRange(hour, 0, 23) ||
        !inRange(minute, 0, 59) || !inRange(second, 0, 59) || !inRange(millisecond, 0, 999) ||
        !Sysutils::TryEncodeDate(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                 static_cast<unsigned short>(day), date) ||
        !Sysutils::TryEncodeTime(static_cast<unsigned short>(hour), static_cast<unsigned short>(minute),
                                 static_cast<unsigned short>(second),
                                 static_cast<unsigned short>(millisecond), time))
        throw EOrv32LogException(4, CTRL_TIME_INVALID, CTRL_RC_INVALID_DATE);
    // A TDateTime counts days, with the time of day as the fraction, so the sum is the full
    // moment: noon adds 0.5. The trace below subtracts 25569, the day number of 1 January 1970, to
    // show Unix seconds before the conversion.
    const double value = double(date) + double(time);
    CORVANE_TRACE('I') << "DateTime Befoe MakeTime Function: "
                       << static_cast<long long>((value - 25569.0) * 24 * 3600);
    const int seconds = DateTimeToUnixTime(value, g_CorvaneParams.GetEventFlag());
    CORVANE_TRACE('I') << "DateTime After MakeTime Function:" << seconds;
    if (seconds < 0)
        throw EOrv32LogException(4, CTRL_TIME_BEFORE_1970, CTRL_RC_INVALID_DATE);
    // The transaction log takes the value through a pointer to double, so the seconds need a
    // variable of that type.
    const double stored = seconds;
    m_TransactionLog.SetRequestValue(&stored, -1);
}

void TLinkThread::RunSetOrvTime()
{
    if (m_OrvType == ORV_TYPE_LARK)
        throw EOrv32LogException(1, CTRL_SET_TIME_SERIES, CTRL_RC_BAD_SERIES);
    DisplayMessage(DISPLAY_SUMMARY, "Set Orv Time");
    if (m_OrvType == ORV_TYPE_KITE) {
        // Decides the form of the text built below: from version 2.3 on it is "(u" + date +
        // ",[00101010])", before that only the date in brackets.
        const bool tagged = m_ConnectionMgr->GetIdentity().SoftwareVersion >= 2.3f;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        struct tm t;
        // The Kite gets UTC, while the TC57 branch further down sends local time.
        DecodeSeconds(static_cast<uint32_t>(now.tv_sec), true, t);
        TCalendarTime c = {t.tm_year + 1900,
                           t.tm_mon + 1,
                           t.tm_mday,
                           t.tm_hour,
                           t.tm_min,
                           t.tm_sec,
                           int32_t(now.tv_nsec / 1000000)};
        char date[32] = {};
        CalendarTimeToText(&c, date, sizeof date);
        std::string text = "(";
        if (tagged)
            text += "u";
        text += date;
        if (tagged)
            text += ",[00101010]";
        text += ")";
        // The request is given a writable character array ending in a zero, not the string itself.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        const int r = m_ConnectionMgr->MmsRequest(MMS_REQ_SET_DATE_TIME, buffer.data());
        if (r != 0)
            throw EOrv32LogException(4, CTRL_SET_TIME_KITE, r);
        return;
    }
    // The clock bytes go out only after this instruction is acknowledged. If it is refused, the
    // answer stays in a and the single test at the end reports it, just as it reports a refusal of
    // the bytes themselves.
    int a = Answer(*m_ConnectionMgr, TC_SEND_DATE_TIME, {0});
    if (a == TC57_ACK) {
        struct tm t;
        DecodeSeconds(static_cast<uint32_t>(::time(nullptr)), false, t);
        // The same six-byte layout that RunGetOrvTime reads: tm_year already counts from 1900, and
        // only the month has to be raised by one.
        const uint8_t clock[6] = {static_cast<uint8_t>(t.tm_year & 0xFF), static_cast<uint8_t>(t.tm_mon + 1),
                                  static_cast<uint8_t>(t.tm_mday),        static_cast<uint8_t>(t.tm_hour),
                                  static_cast<uint8_t>(t.tm_min),         static_cast<uint8_t>(t.tm_sec)};
        a = m_ConnectionMgr->SendInstructionData(TC_SET_TIME, 6, clock);
    }
    if (a != TC57_ACK)
        throw EOrv32LogException(4, CTRL_SET_TIME_WREN, a + TC57_ANSWER_BASE);
}

// ------------------------------------------------------------------ status

void TLinkThread::RunGetStatus(TRequestFile& requestFile)
{
    m_ConnectionMgr->ResetProgress(1, 0);
    if (m_OrvType == ORV_TYPE_KITE) {
        // Each fetch records its own failure; when both fail, the text
        // names both files.
        const int log = GetKiteDeviceFile(KITE_FILE_LOG);
        // Read before the second fetch, whose own failure would overwrite the text. The status
        // file is fetched even when the log failed.
        const std::string a = m_TransactionLog.GetRequestErrorText(-1);
        if (GetKiteDeviceFile(KITE_FILE_STATUS) != 0 && log != 0) {
            const std::string b = m_TransactionLog.GetRequestErrorText(-1);
            const std::string logHead = std::string(kLogFileName) + ": ";
            const std::string statusHead = std::string(kOrvStatusName) + ": ";
            // True when the texts differ only in the file name at their start. "orvlog: no answer"
            // and "orvstat: no answer" are then joined as "orvlog and orvstat: no answer"; texts
            // that differ otherwise are put one after the other with a semicolon.
            const bool same = a.rfind(logHead, 0) == 0 && b.rfind(statusHead, 0) == 0 &&
                              a.compare(logHead.size(), std::string::npos, b, statusHead.size()) == 0;
            m_TransactionLog.SetRequestErrorText(
                same ? std::string(kLogFileName) + " and " + b : a + "; " + b, -1);
        }
        return;
    }
    // Missing keys ask for everything: each of the 16 status flags and each sub-recorder. Of the
    // sub-recorder mask CollectStatus looks at bits 0 to 5.
    const int statuses = requestFile.ReadInteger("Statuses", 65535);
    const int subOrvs = requestFile.ReadInteger("SubOrvs", 255);
    CollectStatus(static_cast<uint32_t>(statuses & 65535), static_cast<uint8_t>(subOrvs & 255));
}

// Reports the mode as 0 for run, 1 for idle and 2 for anything else, and returns 0 or a failure
// code. For a Kite it builds a status record from two MMS values at the offsets a TC57 recorder
// uses, so that the window message and the decoding at the end serve both. On a failure mode is
// left untouched.
int TLinkThread::GetOrvMode(int& mode)
{
    uint8_t record[ORV_STATUS_RECORD_SIZE] = {};
    if (m_OrvType != ORV_TYPE_KITE) {
        const int a = Answer(*m_ConnectionMgr, TC_INIT_ORIGIN, {kOriginSystem, 0});
        if (a != TC57_ACK)
            return a + TC57_ANSWER_BASE;
        uint16_t length = 0;
        // The record is 106 bytes: a longer answer is refused, never
        // written past it.
        const int r = m_ConnectionMgr->AskDataBlock(TC_ASK_STATUS, record, kStatusRecordOnly, length,
                                                    ORV_STATUS_RECORD_SIZE);
        if (r != 0)
            return r;
        // A shorter answer is refused as well, since the mode byte could then be missing and its
        // zero would be read as a mode.
        if (length != ORV_STATUS_RECORD_SIZE)
            return CTRL_RC_BAD_STATUS_LENGTH;
    } else {
        int32_t mmsMode = 0, mmsStatus = 0;
        // The result buffers are local variables, so they are registered anew on every call before
        // the request that fills them.
        m_ConnectionMgr->SetMmsResultBuffer(MMS_SLOT_MODE, &mmsMode);
        m_ConnectionMgr->SetMmsResultBuffer(MMS_SLOT_STATUS, &mmsStatus);
        const int r = m_ConnectionMgr->MmsRequest(MMS_REQ_GET_MODE, nullptr);
        if (r != 0)
            return r;
        record[1] = 'A';
        le::Put16(record + 10, m_wOrvNumber);
        record[13] = ORV_TYPE_KITE;
        // At most 16 bytes, offsets 14 to 29, so that a long name cannot reach the status byte at
        // 30. A name of 16 characters or more has no ending zero in the record.
        std::strncpy(reinterpret_cast<char*>(record + 14), m_DeviceName.c_str(), 16);
        record[30] = static_cast<uint8_t>(mmsStatus);
        // Translates the MMS mode into the two low bits of a TC57 record: 1 becomes 3, 2 stays 2,
        // 5 becomes 1 and other values 0. An idle Kite thus goes from 5 to 1 here and comes out as
        // mode 1 below.
        record[31] = mmsMode == 1 ? 3 : mmsMode == 2 ? 2 : mmsMode == 5 ? 1 : 0;
        char text[80];
        std::snprintf(text, sizeof text, "ORV mode = %i, status = %i", static_cast<int>(mmsMode),
                      static_cast<int>(mmsStatus));
        DisplayMessage(DISPLAY_COMMANDS, text);
    }
    // The record lives on this stack. SendMessage returns only after the window has handled the
    // message, so the pointer stays valid; a posted message would outlive it.
    if (foMain)
        SendMessage(foMain->Handle(), WM_CORVANE_REMOTE_STATUS, 0, reinterpret_cast<LPARAM>(record));
    const int low = record[31] & 3;
    mode = low == 3 ? 0 : low == 1 ? 1 : 2;
    return 0;
}

// Asks for run mode (0) or idle mode (any other value) and then polls GetOrvMode until the
// recorder is there, since accepting the command does not mean the change is done. The mask
// matters only after idle mode is reached and asks for files to be cleared. Returns 0 or a failure
// code and does not throw by itself, so callers choose the failure number.
int TLinkThread::SetOrvMode(int mode, uint8_t subOrvMask)
{
    const bool run = mode == 0;
    const int polls = run ? kRunModePolls : kIdleModePolls;
    int r;
    if (m_OrvType == ORV_TYPE_KITE) {
        // The request takes the address of the value, hence a variable rather than the constant.
        int32_t value = run ? kKiteRunMode : kKiteIdleMode;
        for (int attempt = 0; attempt < kModeAttempts; ++attempt) {
            r = m_ConnectionMgr->MmsRequest(MMS_REQ_SET_MODE, &value);
            // Only an access timeout is tried again; success or another failure ends the attempts.
            if (r != CTRL_RC_VARIABLE_TIMEOUT)
                break;
        }
    } else {
        r = m_ConnectionMgr->SendRemoteCommand(run ? TC_SET_RUN_MODE : TC_SET_IDLE_MODE, 0, nullptr);
    }
    if (r != 0)
        return r;
    const int wanted = run ? 0 : 1;
    // Stays the result when the polls run out, for idle mode as well as for run mode.
    int result = CTRL_RC_NOT_RUNNING;
    for (int poll = 0; poll < polls; ++poll) {
        int current = 2;
        const int p = GetOrvMode(current);
        if (p == 0 && current == wanted) {
            result = 0;
            break;
        }
        // On the way to idle, this refusal counts as having arrived. On the way to run it only
        // means not yet, and the polling goes on.
        if (p == CTRL_RC_MODE_REFUSED && !run) {
            result = 0;
            break;
        }
        // A refusal and an access timeout are expected during a change and cost one poll. Another
        // failure, such as a lost link, ends the wait at once with its own code.
        if (p != 0 && p != CTRL_RC_MODE_REFUSED && p != CTRL_RC_VARIABLE_TIMEOUT) {
            result = p;
            break;
        }
        ControlSleep(kModePollPause);
        // An abort ends the wait as aborted, whatever the last poll said.
        if (m_ConnectionMgr->IsAborted()) {
            result = TC57_RC_ABORTED;
            break;
        }
    }
    if (result != 0)
        return result;
    if (run)
        return 0;
    if (m_OrvType == ORV_TYPE_KITE) {
        if (subOrvMask == 0)
            return 0;
        // One character per bit, lowest bit first: a mask of 5 gives "10100000".
        char text[9];
        for (int k = 0; k < 8; ++k)
            text[k] = (subOrvMask & (1 << k)) ? '1' : '0';
        text[8] = '\0';
        return m_ConnectionMgr->MmsRequest(MMS_REQ_CONFIG_CLEAR, text);
    }
    // This command carries no mask: for a TC57 recorder each non-zero value clears the files of
    // the whole recorder, not of the chosen sub-recorders.
    if (subOrvMask != 0)
        return m_ConnectionMgr->SendRemoteCommand(TC_CLEAR_ALL_FILES, 0, nullptr);
    // Nothing to clear: the recorder is asked once more and only the success of that question
    // counts; the mode it reports is not compared again.
    int current = 2;
    return GetOrvMode(current);
}

// Ends the progress display, puts the recorder back into run mode and fetches its status afresh,
// so that the stored files show the state after the change. It throws when run mode is not
// reached. The results of the fetches are not passed on, as those methods log and record their own
// failures.
void TLinkThread::ReturnToRunMode(uint8_t subOrvMask)
{
    m_ConnectionMgr->EndProgress();
    const int r = SetOrvMode(0, 0);
    if (r != 0)
        throw EOrv32LogException(4, CTRL_RUN_MODE, r);
    DisplayMessage(DISPLAY_SUMMARY, "Orv in RUN mode");
    if (m_OrvType != ORV_TYPE_KITE) {
        // 63 sets the six lowest status flags. With a mask of 0, as RunCheckHdu passes, no
        // sub-recorder section is fetched.
        CollectStatus(63, subOrvMask);
        return;
    }
    GetKiteDeviceFile(KITE_FILE_LOG);
    GetKiteDeviceFile(KITE_FILE_STATUS);
    uint32_t sessionValue = 0;
    m_ConnectionMgr->GetParams().GetSystemInfo(&sessionValue, false);
}

// Fetches the log or status file of a Kite into the data folder and returns 0 or the failure code.
// Only a wrong series or file type is thrown; failures of the transfer itself are logged and
// recorded here, so that RunGetStatus can go on with its second file.
int TLinkThread::GetKiteDeviceFile(uint32_t fileType)
{
    if (m_OrvType != ORV_TYPE_KITE || (fileType != KITE_FILE_LOG && fileType != KITE_FILE_STATUS))
        throw EOrv32LogException(0, CTRL_KITE_FILE, CTRL_RC_BAD_SERIES);
    TLogEvent ev(kFunctionStatus);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    const char* name;
    if (fileType == KITE_FILE_LOG) {
        DisplayMessage(DISPLAY_DATA, "Get Orv Log file");
        name = kLogFileName;
    } else {
        // KITE_FILE_STATUS
        DisplayMessage(DISPLAY_DATA, "Get Orv Status file");
        name = kOrvStatusName;
    }
    const std::string path = platform::win32::JoinPath(GetDataDirectory(), name);
    TDeviceFile file(&m_DiskSpace);
    int result = 0;
    try {
        // The download goes into a temporary, handed over once whole: a
        // failed download or close leaves the previous file as it was.
        THandOverFile handOver(path);
        OpenFileRetry(file, handOver.Temporary().c_str(), false, ev, nullptr);
        // Set after the open, so that later events name the final file and not the temporary.
        ev.SetText(0, path);
        MmsFileRequest request;
        request.FileTypeId = fileType;
        // The transfer is given the descriptor of the open temporary instead of a name, so the
        // file must stay open until MmsGetFile returns.
        request.FileHandle = static_cast<uint32_t>(file.Descriptor());
        const int r = m_ConnectionMgr->MmsGetFile(request, 0);
        if (r != 0)
            throw EOrv32LogException(4, CTRL_KITE_FILE, r);
        handOver.Commit(file);
    } catch (const EOrv32FileException& e) {
        result = ReportControlError(*this, ev, e);
    } catch (EOrv32LogException& e) {
        result = ReportControlError(*this, ev, e);
        // Uses the code that GetLogFile returns for a recorder without a log. The raw answer has
        // already been logged above.
        if (result == kAnswerNotRecognised)
            result = CTRL_RC_NOT_PROCESSED;
        // The recorder's failure names the file it was asked for.
        m_TransactionLog.SetRequestErrorText(std::string(name) + ": " + e.Message, -1);
    }
    if (file.IsOpen())
        file.Close();
    return result;
}

// Gathers the sections asked for one after another in a temporary file, notes where each begins,
// and has WriteStatusFile turn the result into the tagged status file. A failure in the leading
// status record ends the collection, while most failures in later sections only leave that section
// out. Returns 0 or the code of the failure.
int TLinkThread::CollectStatus(uint32_t flags, uint8_t subOrvMask)
{
    TLogEvent ev(kFunctionStatus);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    DisplayMessage(DISPLAY_SUMMARY, "Get Orv Status");
    // Index 0 is the system section, 1 to 6 the sub-recorders, 7 the hard disk, 8 the PQ cards and
    // 9 the software versions; 0 means absent. No real section can start at 0, because the status
    // record lies there. StatusSectionLength relies on the sections being fetched in this order.
    uint32_t positions[10] = {};
    CFile temp;
    const std::string path = platform::win32::JoinPath(GetDataDirectory(), kStatusTempName);
    IConnectionMgr& cm = *m_ConnectionMgr;
    int r = 0;
    // A section that did not come whole is cut off again.
    auto dropSection = [&](uint32_t at) {
        // Moves back as well as cutting, so the next section starts where the dropped one did and
        // no bytes of it end up between two sections.
        temp.Seek(static_cast<int>(at), 0);
        temp.SetSize(static_cast<int>(at));
    };
    // The section's transfer; 0, or the failure already handled by the
    // caller's rules.
    auto askSection = [&](uint8_t origin, uint8_t index) {
        // The second instruction is sent only if the first was acknowledged. A refusal of either
        // is no error: the section is left out without a log entry.
        return Answer(cm, TC_INIT_ORIGIN, {origin, index}) == TC57_ACK &&
               Answer(cm, TC_ASK_STATUS, {0}) == TC57_ACK;
    };
    // The hard-disk and PQ-card sections: kept, raised, or dropped and logged.
    auto optionalSection = [&](uint32_t& position, int raised, int logged) {
        // Noted before the transfer, as the file position moves with the received blocks. A lost
        // link or an abort ends the whole collection. After a timeout the bytes are cut but the
        // position stays, so the section counts as present and empty; after another failure the
        // position is cleared too and the section is left out.
        position = static_cast<uint32_t>(temp.GetPosition());
        const int c = cm.ReceiveBlocks(temp);
        if (c == TC57_RC_DISCONNECTED || c == TC57_RC_ABORTED)
            throw EOrv32LogException(4, raised, c);
        if (c == TC57_RC_TIMEOUT) {
            dropSection(position);
        } else if (c != 0) {
            dropSection(position);
            position = 0;
            ev.LogError(17, logged, c, 0, 0);
        }
        return c;
    };
    try {
        int a = Answer(cm, TC_INIT_ORIGIN, {kOriginSystem, 0});
        if (a != TC57_ACK)
            throw EOrv32LogException(4, CTRL_STATUS_ORIGIN,
                                     (a == TC57_ANSWER_DATA ? 20 : a) + TC57_ANSWER_BASE);
        // Opened only after the recorder has accepted the origin, so a refusal up to here leaves
        // no temporary file behind.
        temp.Open(platform::win32::ResolvePath(path).c_str(), false, true);
        // Without the system flag the recorder is asked for its status record alone. With it,
        // parameter 0 brings the system section in the same transfer, right behind the record,
        // which is why its position is the record's size.
        uint8_t param = kStatusRecordOnly;
        if (flags & STATUS_SYSTEM) {
            param = 0;
            positions[0] = ORV_STATUS_RECORD_SIZE;
        }
        DisplayMessage(DISPLAY_DATA, "Get system status");
        a = Answer(cm, TC_ASK_STATUS, {param});
        if (a != TC57_ACK)
            throw EOrv32LogException(4, CTRL_STATUS_ASK, a + TC57_ANSWER_BASE);
        int c = cm.ReceiveBlocks(temp);
        if (c != 0)
            throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, c);
        // Tested before the other sections are asked for, so no time is spent on the wrong
        // recorder. This path removes the temporary itself because it returns past the clean-up at
        // the end.
        if (!StatusRecordIsTheOrders(temp)) {
            // Another recorder's status is not kept.
            temp.Close();
            ::unlink(platform::win32::ResolvePath(path).c_str());
            return ERR_BAD_ORV_SERIAL;
        }
        // Result of the latest sub-recorder or hard-disk transfer. A timeout here decides below
        // whether the parameters are still asked for.
        int last = 0;
        if (flags & STATUS_SUBORVS) {
            for (uint8_t i = 0; i < 6; ++i) {
                if ((subOrvMask & (1 << i)) == 0)
                    continue;
                DisplayMessage(DISPLAY_DATA, Printf("Get sub-Orv %u status", i + 1u));
                if (!askSection(kOriginSubOrv, i))
                    continue;
                positions[1 + i] = static_cast<uint32_t>(temp.GetPosition());
                c = cm.ReceiveBlocks(temp);
                last = c;
                if (c != 0) {
                    // Unlike the hard-disk section, a sub-recorder section is left out after a
                    // timeout too, because WriteStatusFile accepts only its full size. The loop
                    // goes on with the next sub-recorder unless the recorder answered for another
                    // origin.
                    dropSection(positions[1 + i]);
                    positions[1 + i] = 0;
                    // Makes the log entry name the sub-recorder; it is reset after the loop so
                    // that later entries do not carry it.
                    ev.m_SubOrvMask = static_cast<uint8_t>(1 << i);
                    ev.LogError(17, CTRL_STATUS_SUBORV_RECEIVE, c, 0, 0);
                    if (c == CTRL_RC_ORIGIN_MISMATCH)
                        break;
                }
            }
            ev.m_SubOrvMask = 0;
        }
        if (flags & STATUS_HARD_DISK) {
            DisplayMessage(DISPLAY_DATA, "Get hard disk status");
            if (askSection(kOriginHardDisk, 0))
                last = optionalSection(positions[7], CTRL_STATUS_HDU_RAISED, CTRL_STATUS_HDU_LOGGED);
        }
        bool refreshed = false;
        // After a timeout the parameters are not refreshed, and with refreshed still false the PQ
        // cards are skipped as well. A failed refresh has the same effect and is no failure of the
        // collection, since r is set again by WriteStatusFile.
        if (last != TC57_RC_TIMEOUT) {
            uint8_t slot = 0;
            r = cm.GetParameters(0, 0, &slot, 0, 0);
            refreshed = r == 0;
        }
        if ((flags & STATUS_PQ_CARDS) && refreshed && cm.GetPqCardCount() >= 1) {
            DisplayMessage(DISPLAY_DATA, "Get PQ card(s) status");
            if (askSection(kOriginPqCards, 0))
                optionalSection(positions[8], CTRL_STATUS_PQ_RAISED, CTRL_STATUS_PQ_LOGGED);
        }
        if (flags & STATUS_VERSIONS) {
            DisplayMessage(DISPLAY_DATA, "Get software versions");
            if (Answer(cm, TC_ASK_SOFT_VERSION, {0}) == TC57_ACK) {
                positions[9] = static_cast<uint32_t>(temp.GetPosition());
                c = cm.ReceiveBlocks(temp);
                if (c == TC57_RC_DISCONNECTED || c == TC57_RC_ABORTED)
                    throw EOrv32LogException(4, CTRL_STATUS_VERSIONS_RAISED, c);
                // Here a timeout keeps the bytes that did arrive. This is the last section, so it
                // ends at the end of the file, whatever its length up to the section limit.
                if (c != 0 && c != TC57_RC_TIMEOUT) {
                    dropSection(positions[9]);
                    positions[9] = 0;
                    ev.LogError(17, CTRL_STATUS_VERSIONS_LOGGED, c, 0, 0);
                }
            }
        }
        r = WriteStatusFile(temp, positions);
        if (r == 0 && (flags & STATUS_LOG)) {
            // The log is fetched only after the status file has been written. A recorder that
            // keeps no log still counts as a success.
            r = GetLogFile();
            if (r == CTRL_RC_NOT_PROCESSED)
                r = 0;
        }
    } catch (const EOrv32FileException& e) {
        r = ReportControlError(*this, ev, e);
    } catch (EOrv32LogException& e) {
        r = ReportControlError(*this, ev, e);
    }
    if (temp.IsOpen())
        temp.Close();
    // After a failure that reaches this point the collected sections stay in the data folder.
    if (r == 0)
        ::unlink(platform::win32::ResolvePath(path).c_str());
    return r;
}

// Reads the status record alone to learn the recorder's number and series; a failure is thrown. It
// uses the same temporary name as CollectStatus, so it must not be called while a collection is
// under way.
void TLinkThread::FetchStatusNumber()
{
    IConnectionMgr& cm = *m_ConnectionMgr;
    int a = Answer(cm, TC_INIT_ORIGIN, {kOriginSystem, 0});
    if (a != TC57_ACK)
        throw EOrv32LogException(4, CTRL_STATUS_ORIGIN, (a == TC57_ANSWER_DATA ? 20 : a) + TC57_ANSWER_BASE);
    a = Answer(cm, TC_ASK_STATUS, {kStatusRecordOnly});
    if (a != TC57_ACK)
        throw EOrv32LogException(4, CTRL_STATUS_ASK, a + TC57_ANSWER_BASE);
    const std::string path = platform::win32::JoinPath(GetDataDirectory(), kStatusTempName);
    CFile temp;
    temp.Open(platform::win32::ResolvePath(path).c_str(), false, true);
    const int c = cm.ReceiveBlocks(temp);
    uint8_t record[ORV_STATUS_RECORD_SIZE] = {};
    // A transfer can succeed and still bring fewer than 106 bytes; the two cases are told apart by
    // the two failures below.
    const bool whole = c == 0 && temp.GetSize() >= ORV_STATUS_RECORD_SIZE;
    if (whole) {
        temp.Seek(0, 0);
        temp.Read(record, ORV_STATUS_RECORD_SIZE, false);
    }
    // Closed and removed before the results are judged, so neither failure leaves the file behind.
    temp.Close();
    ::unlink(platform::win32::ResolvePath(path).c_str());
    if (c != 0)
        throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, c);
    if (!whole)
        throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, ERR_BAD_LENGTH);
    NoteStatusRecord(record);
}

// Answers whether the collected record comes from the recorder the request is meant for. Without
// an open check it says yes at once. A check is used up by the first whole record, so later
// collections are not tested again here.
bool TLinkThread::StatusRecordIsTheOrders(CFile& collected)
{
    if (!m_bStatusChecks)
        return true;
    // A cut record tells no number: the check stays open, and the order
    // stops at the request's end (EndStatusCheck).
    if (collected.GetSize() < ORV_STATUS_RECORD_SIZE)
        throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, ERR_BAD_LENGTH);
    m_bStatusChecks = false;
    // Kept and restored because the caller appends the next sections at the current position;
    // without that they would overwrite the bytes after the record.
    const int end = collected.GetPosition();
    uint8_t record[ORV_STATUS_RECORD_SIZE] = {};
    collected.Seek(0, 0);
    collected.Read(record, ORV_STATUS_RECORD_SIZE, false);
    collected.Seek(end, 0);
    NoteStatusRecord(record);
    return RecorderNumberIsTheOrders();
}

// The record has to hold at least 14 bytes: the recorder number is in bytes 10 and 11, low byte
// first, and the series in byte 13.
void TLinkThread::NoteStatusRecord(const uint8_t* record)
{
    NoteRecorderNumber(le::U16(record + 10));
    m_RecorderModel = record[13];
}

// Gives the end of a failure message when the recorder turns out to be of another series than the
// request names, and an empty string when there is nothing to add. Requests for a series other
// than Lark and Wren get the empty string.
std::string TLinkThread::OtherSeriesText()
{
    if (m_OrvType != ORV_TYPE_LARK && m_OrvType != ORV_TYPE_WREN)
        return std::string();
    // A negative value means that no record has told the series yet. It is then asked for here,
    // and a failure of that question is only traced, so that it does not replace the failure this
    // text is meant to explain.
    if (m_RecorderModel < 0) {
        try {
            FetchStatusNumber();
        } catch (const Sysutils::Exception& e) {
            CORVANE_TRACE('X') << "status record not read: " << e.Message;
            return std::string();
        }
    }
    const int model = m_RecorderModel;
    if (model == static_cast<int>(m_OrvType) ||
        (model != ORV_TYPE_LARK && model != ORV_TYPE_WREN && model != ORV_TYPE_KITE))
        return std::string();
    return std::string(": the recorder is a ") + SeriesName(model) + ", not a " + SeriesName(m_OrvType) +
           " (DeviceType=" + std::to_string(m_OrvType) + ")";
}

// Checks the collected sections and writes them as tagged blocks into a temporary, handed over
// only when the last one is in place. A section that fails its check therefore leaves the previous
// status file as it was. The failure is logged and recorded here and its code returned.
int TLinkThread::WriteStatusFile(CFile& statusFile, const uint32_t (&positions)[10])
{
    TLogEvent ev(kFunctionStatus);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    TOrvcomFile out(&m_DiskSpace);
    const std::string path = platform::win32::JoinPath(GetDataDirectory(), kOrvStatusName);
    int result = 0;
    try {
        THandOverFile handOver(path);
        OpenFileRetry(out, handOver.Temporary().c_str(), false, ev, kStatusHeader);
        ev.SetText(0, path);
        OrvIdentityRecord identity{};
        FillIdentityRecord(identity);
        // One tag covers two writes, the identity and the status record, so its length is their
        // sum.
        WriteTag(out, kTagStatusRecord, sizeof identity + ORV_STATUS_RECORD_SIZE);
        out.Write(&identity, sizeof identity);
        statusFile.Seek(0, 0);
        uint8_t record[ORV_STATUS_RECORD_SIZE];
        statusFile.Read(record, ORV_STATUS_RECORD_SIZE, false);
        const unsigned number = record[10] | record[11] << 8;
        DisplayMessage(DISPLAY_COMMANDS, Printf("Status retrieved from Orv #%u", number));
        // Noted before the number is compared, so the recorder's series is known even when the
        // comparison fails.
        NoteStatusRecord(record);
        if (number != m_wOrvNumber)
            throw BadSerialNumber(2, CTRL_STATUS_RECORDER, ERR_BAD_ORV_SERIAL, number, m_wOrvNumber);
        // The letter also decides the size a sub-recorder section must have.
        const char letter = static_cast<char>(record[1]);
        if (letter < 'A' || letter > 'D')
            throw EOrv32LogException(1, CTRL_STATUS_VERSION, CTRL_RC_BAD_FILE_VERSION);
        out.Write(record, ORV_STATUS_RECORD_SIZE);
        const int sizeNow = statusFile.GetSize();
        const uint32_t size = sizeNow > 0 ? static_cast<uint32_t>(sizeNow) : 0;
        // Each section is read from its own position.
        auto copySection = [&](uint32_t at, int length) {
            statusFile.Seek(static_cast<int>(at), 0);
            CopyBytes(statusFile, out, length);
        };
        if (positions[0] != 0) {
            // The second argument is the index plus one, here and in the calls below: the search
            // for the section's end starts right behind it.
            const int length = StatusSectionLength(positions, 1, size);
            WriteTag(out, kTagSystemStatus, static_cast<uint32_t>(length));
            copySection(positions[0], length);
        }
        const bool small = letter == 'A' || letter == 'B';
        for (int i = 0; i < 6; ++i) {
            if (positions[1 + i] == 0)
                continue;
            // The 2 added bytes are the sub-recorder's index and a zero, written before the data.
            // Versions A and B must give 44 + 2 = 46, versions C and D 48 + 2 = 50; the copy takes
            // the 2 off again.
            const int length = StatusSectionLength(positions, 2 + i, size) + 2;
            if (small && length != kSubOrvStatusAB + 2)
                throw EOrv32LogException(2, CTRL_STATUS_SUBORV_AB, 1);
            if (!small && length != kSubOrvStatusCD + 2)
                throw EOrv32LogException(2, CTRL_STATUS_SUBORV_CD, 1);
            WriteTag(out, kTagSubOrvStatus, static_cast<uint32_t>(length));
            const uint8_t index[2] = {static_cast<uint8_t>(i), 0};
            out.Write(index, 2);
            copySection(positions[1 + i], length - 2);
        }
        if (positions[7] != 0) {
            const int length = StatusSectionLength(positions, 8, size);
            WriteTag(out, kTagHardDiskStatus, static_cast<uint32_t>(length));
            copySection(positions[7], length);
        }
        if (positions[8] != 0) {
            const int length = StatusSectionLength(positions, 9, size);
            uint8_t head[4] = {};
            statusFile.Seek(static_cast<int>(positions[8]), 0);
            // Tested before the read, since a section shorter than its head, such as one left
            // empty by a timeout, would give bytes of the next section or none.
            if (length < 4)
                throw EOrv32LogException(2, CTRL_STATUS_PQ_CARDS, CTRL_RC_BAD_STATUS_LENGTH);
            statusFile.Read(head, 4, false);
            if (head[1] != 'A')
                throw EOrv32LogException(1, CTRL_STATUS_PQ_VERSION, CTRL_RC_BAD_FILE_VERSION);
            const int cards = head[3];
            if (cards > kMaxPqCards)
                throw EOrv32LogException(2, CTRL_STATUS_PQ_CARDS, CTRL_RC_BAD_CARD);
            // The section holds the cards it announces, no more, no less.
            if (length != 4 + kPqCardRecord * cards)
                throw EOrv32LogException(2, CTRL_STATUS_PQ_CARDS, CTRL_RC_BAD_STATUS_LENGTH);
            // The 4-byte head is replaced by two bytes, the version and the card count: 3 cards
            // come as 52 bytes and are written as 50. Reading the head left the position at the
            // first card, so the copy needs no seek.
            WriteTag(out, kTagPqCards, static_cast<uint32_t>(kPqCardRecord * cards + 2));
            const uint8_t tail[2] = {'A', static_cast<uint8_t>(cards)};
            out.Write(tail, 2);
            CopyBytes(statusFile, out, kPqCardRecord * cards);
        }
        if (positions[9] != 0) {
            // The order matters: on unsigned values the subtraction would wrap to a huge number if
            // the position lay beyond the end.
            if (size < positions[9] || size - positions[9] > static_cast<uint32_t>(kMaxStatusSection))
                throw EOrv32LogException(0, CTRL_STATUS_VERSIONS_LENGTH, 1);
            const int length = static_cast<int>(size - positions[9]);
            WriteTag(out, kTagVersions, static_cast<uint32_t>(length));
            copySection(positions[9], length);
        }
        handOver.Commit(out);
    } catch (const EOrv32FileException& e) {
        result = ReportControlError(*this, ev, e);
    } catch (EOrv32LogException& e) {
        result = ReportControlError(*this, ev, e);
    }
    if (out.IsOpen())
        out.Close();
    return result;
}

// Writes the event log as a single tagged block made of the identity and the bytes received.
// Returns 0, a failure code, or CTRL_RC_NOT_PROCESSED for a recorder that has no log, which is
// neither logged nor recorded.
int TLinkThread::GetLogFile()
{
    TLogEvent ev(kFunctionStatus);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    TOrvcomFile out(&m_DiskSpace);
    const std::string path = platform::win32::JoinPath(GetDataDirectory(), kLogFileName);
    int result = 0;
    // These two keep the recorder's last words for the handler below, which uses them to tell a
    // missing log from a real failure.
    int lastAnswer = TC57_ACK;
    int lastResult = 0;
    try {
        THandOverFile handOver(path);
        OpenFileRetry(out, handOver.Temporary().c_str(), false, ev, kLogHeader);
        ev.SetText(0, path);
        uint8_t tag[2];
        le::Put16(tag, kTagLog);
        out.Write(tag, 2);
        // Where the two length bytes stand. The log's size is unknown until it has been received,
        // so a first length covering only the identity is written and corrected at the end.
        const int lengthAt = out.GetPosition();
        OrvIdentityRecord identity{};
        FillIdentityRecord(identity);
        uint8_t length[2];
        le::Put16(length, static_cast<uint16_t>(sizeof identity));
        out.Write(length, 2);
        out.Write(&identity, sizeof identity);
        DisplayMessage(DISPLAY_DATA, "Get Orv Log file");
        lastAnswer = Answer(*m_ConnectionMgr, TC_INIT_ORIGIN, {kOriginSystem, 0});
        if (lastAnswer != TC57_ACK)
            throw EOrv32LogException(4, CTRL_LOG_ORIGIN, lastAnswer + TC57_ANSWER_BASE);
        lastAnswer = Answer(*m_ConnectionMgr, TC_ASK_EVENT_LOG, {0});
        if (lastAnswer != TC57_ACK)
            throw EOrv32LogException(4, CTRL_LOG_ASK, lastAnswer + TC57_ANSWER_BASE);
        lastResult = m_ConnectionMgr->ReceiveBlocks(out);
        if (lastResult != 0)
            throw EOrv32LogException(4, CTRL_LOG_RECEIVE, lastResult);
        // Counts what follows the length field, the identity and the log. With the field at offset
        // 6 and a file of 1008 bytes this is 1000.
        const int total = out.GetSize() - lengthAt - 2;
        // The record's length field has 16 bits: a longer log would be
        // written with a length that cuts it.
        if (total > 0xFFFF)
            throw EOrv32LogException(2, CTRL_LOG_LENGTH, CTRL_RC_BAD_FILE_LENGTH);
        le::Put16(length, static_cast<uint16_t>(total));
        out.Seek(lengthAt, 0);
        out.Write(length, 2);
        handOver.Commit(out);
    } catch (const EOrv32FileException& e) {
        result = ReportControlError(*this, ev, e);
    } catch (EOrv32LogException& e) {
        if (lastAnswer == kAnswerNotRecognised || lastResult == CTRL_RC_NOT_PROCESSED) {
            // A recorder without a log: nothing to report.
            result = CTRL_RC_NOT_PROCESSED;
        } else {
            result = ReportControlError(*this, ev, e);
        }
    }
    if (out.IsOpen())
        out.Close();
    return result;
}

// --------------------------------------------------------------- executors

void RegisterControlExecutors()
{
    // The methods' return values are dropped here, so a new one has to report its failures by
    // throwing or through LogException. The lambdas capture nothing: link thread and request file
    // are handed in on each call, and the third argument is not used.
    SetRequestExecutor(REQ_REMOTE_START, [](TLinkThread& l, TRequestFile& rf, int) { l.RunRemoteStart(rf); });
    SetRequestExecutor(REQ_RESET_ORV, [](TLinkThread& l, TRequestFile& rf, int) { l.RunResetOrv(rf); });
    SetRequestExecutor(REQ_CHECK_HDU, [](TLinkThread& l, TRequestFile& rf, int) { l.RunCheckHdu(rf); });
    SetRequestExecutor(REQ_DELETE_HDU_BETWEEN_DATES,
                       [](TLinkThread& l, TRequestFile& rf, int) { l.RunDeleteRecords(rf); });
    SetRequestExecutor(REQ_RELEASE_DFR_RECORD,
                       [](TLinkThread& l, TRequestFile& rf, int) { l.RunReleaseRecord(rf); });
    SetRequestExecutor(REQ_GET_DATETIME, [](TLinkThread& l, TRequestFile&, int) { l.RunGetOrvTime(); });
    SetRequestExecutor(REQ_SEND_DATETIME, [](TLinkThread& l, TRequestFile&, int) { l.RunSetOrvTime(); });
    SetRequestExecutor(REQ_GET_STATUS, [](TLinkThread& l, TRequestFile& rf, int) { l.RunGetStatus(rf); });
}
