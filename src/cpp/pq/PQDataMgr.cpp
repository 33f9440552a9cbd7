#include "src/cpp/pq/PQDataMgr.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/tc57/Tc57Frames.h"
#include "src/cpp/records/LittleEndian.h"
#include "src/cpp/shell/CommandLine.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/OrvcomFile.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Path.h"
#include "src/mms/MmsGlue.h"
#include "src/pqdif/orv2pqdif.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// The event-log function of the PQ data transaction.
constexpr int kFunctionPqData = 73;

// The data origin of the PQ data in "Init Origin:", and the parameter of
// "Ask Directory:" that asks for the PQ directory.
constexpr uint8_t kOriginPq = 4;
constexpr uint8_t kAskPqDirectory = 1;
// The transfer flags of a day's file and of the directory.
constexpr uint32_t kDayTransferFlags = 16;
constexpr uint32_t kDirectoryTransferFlags = 0;

constexpr int kFirstDaysBack = 30;
constexpr double kDate1970 = 25569.0;
constexpr int kWrenDirectoryHeader = 8;
constexpr int kKiteDirectoryHeader = 32;
constexpr int kKiteDirectoryBlock = 8;

constexpr const char* kDirectoryFile = "TmpPqDir";
constexpr const char* kPeriodicFile = "TmpPq.p";
constexpr const char* kEventFile = "TmpPq.e";

std::mutex g_HooksLock;
TPqExportFactory g_ExportFactory;
TPqConversion g_Conversion;
std::function<double()> g_Clock;

double Now()
{
    std::function<double()> clock;
    {
        std::lock_guard<std::mutex> g(g_HooksLock);
        clock = g_Clock;
    }
    return clock ? clock() : static_cast<double>(Sysutils::Now());
}

double Today()
{
    return std::floor(Now());
}

using le::U16;
using le::U32;

// The calendar date of the 6-byte date (without its time), 0 when it names
// no day.
double DateOf(const uint8_t (&date)[6])
{
    System::TDateTime d;
    if (!Sysutils::TryEncodeDate(static_cast<unsigned short>(date[0] + 1900), date[1], date[2], d))
        return 0;
    return static_cast<double>(d);
}

std::string FormatDate(double date, const char* format)
{
    unsigned short y = 0, m = 0, d = 0;
    Sysutils::DecodeDate(System::TDateTime(date), y, m, d);
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    char text[32];
    std::strftime(text, sizeof text, format, &t);
    return text;
}

std::string FormatDateTime(double value)
{
    unsigned short h = 0, mi = 0, s = 0, ms = 0;
    Sysutils::DecodeTime(System::TDateTime(value), h, mi, s, ms);
    char text[48];
    std::snprintf(text, sizeof text, "%s %02u:%02u:%02u", FormatDate(value, "%Y-%m-%d").c_str(), h, mi, s);
    return text;
}

// The date as the system's short day text ("Dec 3 26").
std::string DayText(double date)
{
    unsigned short y = 0, m = 0, d = 0;
    Sysutils::DecodeDate(System::TDateTime(date), y, m, d);
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    std::snprintf(text, sizeof text, "%s %u %02u", months[(m + 11) % 12], d, y % 100);
    return text;
}

// Logs a failure with the event and records it as the request's result.
void ReportPqFailure(TLinkThread* link, TLogEvent& ev, const EOrv32FileException& e)
{
    ev.LogFileException(e, 0, 34);
    link->LogException(e, false);
}

// With `stop` the failure stops the order (the requests after it are not
// tried).
void ReportPqFailure(TLinkThread* link, TLogEvent& ev, EOrv32LogException& e, bool stop = false)
{
    ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
    link->LogException(e, stop);
}

std::unique_ptr<IPqExport> MakeExport(const TPqExportRequest& request)
{
    TPqExportFactory factory;
    {
        std::lock_guard<std::mutex> g(g_HooksLock);
        factory = g_ExportFactory;
    }
    if (factory)
        return factory(request);
    return MakePqdifExport(request);
}

void ConvertPqData(const TPqConversionRequest& request)
{
    TPqConversion conversion;
    {
        std::lock_guard<std::mutex> g(g_HooksLock);
        conversion = g_Conversion;
    }
    if (conversion) {
        conversion(request);
        return;
    }
    HarlVontar::TOrv2PQDIF adapter(request.RequestFile, request.DataFile, request.DataFolder,
                                   request.ProgramFolder, request.RequestNumber,
                                   static_cast<uint8_t>(request.Flag));
    CORVANE_TRACE('D') << "Process with Orv PQDIF export";
    HarlVontar::TDevPQDIFEngine().Process(&adapter, adapter.GetExportPath(), 0, false);
}

std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return std::string();
    std::string folder = buffer;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

void SetPqExportFactory(TPqExportFactory factory)
{
    std::lock_guard<std::mutex> g(g_HooksLock);
    g_ExportFactory = std::move(factory);
}

void SetPqConversion(TPqConversion conversion)
{
    std::lock_guard<std::mutex> g(g_HooksLock);
    g_Conversion = std::move(conversion);
}

void SetPqClock(std::function<double()> clock)
{
    std::lock_guard<std::mutex> g(g_HooksLock);
    g_Clock = std::move(clock);
}

// ------------------------------------------------------------------ object

TPQDataMgr::TPQDataMgr(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr,
                       TLinkThread* linkThread)
    : TDFRObject(orvNumber, orvType, connectionMgr, linkThread), m_RecorderType(static_cast<int32_t>(orvType))
{
    COM_ASSERT(orvType >= ORV_TYPE_WREN);
    // Defined from the start: a first request without a connection and
    // without FromDate begins today.
    SetLastAcquiredDate(Today(), m_LastAcquiredDate);
}

std::string TPQDataMgr::FilePath(const char* name) const
{
    return platform::win32::JoinPath(m_DataPath, name);
}

void TPQDataMgr::SetLastAcquiredDate(double date, uint8_t (&target)[6])
{
    unsigned short y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    Sysutils::DecodeDate(System::TDateTime(date), y, m, d);
    Sysutils::DecodeTime(System::TDateTime(date), h, mi, s, ms);
    target[0] = static_cast<uint8_t>((y - 1900) & 0xFF);
    target[1] = static_cast<uint8_t>(m);
    target[2] = static_cast<uint8_t>(d);
    target[3] = static_cast<uint8_t>(h);
    target[4] = static_cast<uint8_t>(mi);
    target[5] = static_cast<uint8_t>(s);
}

void TPQDataMgr::StoreRequestValue(double date)
{
    // The last block of yesterday's values ends today: no day after today
    // was acquired, whatever FromDate asked for.
    const double today = Today();
    CORVANE_TRACE('T') << "Last Acquired Date = " << FormatDateTime(date);
    double value = std::floor(date);
    if (value > today) {
        value = today;
        CORVANE_TRACE('T') << "Last Acquired Date reset because it was in future.";
    }
    m_pLinkThread->GetTransactionLog().SetRequestValue(&value, -1);
}

// --------------------------------------------------------------- requests

void TPQDataMgr::GetPQConfig(TRequestFile&)
{
    CORVANE_TRACE('T') << "TPQDataMgr::GetPQConfig";
    // The parameter cache reports its own failures.
    m_pConnectionMgr->GetParameters(1, 0, nullptr, 0, 0);
}

void TPQDataMgr::GetPQData(TRequestFile& requestFile, bool periodic, bool noConnection)
{
    TLogEvent ev(kFunctionPqProcessing);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    CORVANE_TRACE('T') << "TPQDataMgr::GetPQData";
    if (!noConnection && m_pConnectionMgr->GetParameters(1, 0, nullptr, 0, 0) != 0)
        return;
    if (Init(requestFile, noConnection, periodic) == 1)
        return;
    m_bFileWritten = false;
    const int download = noConnection ? 0 : DownloadPqData(periodic);
    const int options = requestFile.ReadOptions();
    if ((options & PQ_OPTION_PQDIF_POF) == 0) {
        // The export takes only what this request wrote, or without a
        // connection the files already present: never a file left by an
        // earlier request when nothing was fetched.
        if (noConnection || m_bFileWritten) {
            TransferToPqdif(periodic, requestFile);
        } else if (download == -1) {
            CORVANE_TRACE('T') << "Nothing downloaded: no export";
            // An ok result that fetched nothing says so.
            m_pLinkThread->GetTransactionLog().SetRequestErrorText(
                std::string("Nothing fetched: data is fetched up to ") + (periodic ? "yesterday" : "today") +
                    ", from " + FormatDate(DateOf(m_LastAcquiredDate), "%Y-%m-%d") + " asked",
                -1);
            StoreRequestValue(DateOf(m_LastAcquiredDate));
        }
        return;
    }
    if (download != 0)
        return;
    CORVANE_TRACE('d') << __FILE__ << ":" << __LINE__ << " Process PQ data";
    TPqConversionRequest conversion;
    conversion.RequestFile = requestFile.FileName();
    conversion.DataFile = FilePath(periodic ? kPeriodicFile : kEventFile);
    conversion.DataFolder = m_DataPath;
    conversion.ProgramFolder = CurrentDirectory();
    conversion.RequestNumber = requestFile.GetRequestNumber();
    conversion.Flag = 1;
    ConvertPqData(conversion);
    // The value is the first day of the next download, as the export's is
    // (its data ends at the midnight after the last day fetched): periodic
    // days are fetched whole up to yesterday, so the next download starts
    // the day after the last one fetched; events are fetched up to today,
    // whose later events the next download must still fetch.
    StoreRequestValue(DateOf(m_LastAcquiredDate) + (periodic ? 1 : 0));
}

int TPQDataMgr::Init(TRequestFile& requestFile, bool noConnection, bool)
{
    CORVANE_TRACE('T') << "TPQDataMgr::Init";
    m_DataPath = requestFile.ReadDirectory("DataPath");
    m_MpInfo = requestFile.ReadMpInfo();
    m_Device = requestFile.ReadDevice();
    m_NominalFrequency = requestFile.ReadNominalFrequency();
    const std::string from = requestFile.ReadString("FromDate", std::string());
    System::TDateTime date;
    try {
        // Both dates are read before anything is fetched: a range that
        // holds no day would be downloaded for nothing.
        System::TDateTime to;
        requestFile.ReadFromDate(date);
        requestFile.ReadToDate(to);
    } catch (const Sysutils::EConvertError& c) {
        // A date that names no day is the request's error, not the end of
        // the transaction.
        TLogEvent ev(kFunctionPqData);
        ev.SetText(0, requestFile.GetCurrentKey());
        EOrv32LogException e = RequestDateError(PQ_DIR_TIME_INVALID, c);
        ReportPqFailure(m_pLinkThread, ev, e);
        return 1;
    }
    if (from.empty()) {
        if (noConnection)
            return 0;
        return ReadPqDirectory(m_LastAcquiredDate) == 1 ? 1 : 0;
    }
    double first = std::floor(static_cast<double>(date));
    const double limit = Today() - kFirstDaysBack;
    if (first < limit)
        first = limit;
    SetLastAcquiredDate(first, m_LastAcquiredDate);
    return 0;
}

// -------------------------------------------------------------- directory

std::unique_ptr<TOrvcomFile> TPQDataMgr::GetPqDirectory(TLogEvent& event)
{
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Get PQ directory");
    const std::string path = FilePath(kDirectoryFile);
    auto file = std::make_unique<TDeviceFile>(&m_pLinkThread->GetDiskSpace());
    try {
        OpenFileRetry(*file, path.c_str(), false, event, nullptr);
        if (m_OrvType != ORV_TYPE_KITE) {
            const uint8_t origin[2] = {kOriginPq, 0};
            int a = m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, origin, 2);
            if (a != TC57_ACK)
                throw EOrv32LogException(4, PQ_DIR_ORIGIN, a + TC57_ANSWER_BASE);
            const uint8_t ask[1] = {kAskPqDirectory};
            a = m_pConnectionMgr->SendInstructionParams(TC_ASK_DIRECTORY, ask, 1);
            if (a != TC57_ACK)
                throw EOrv32LogException(4, PQ_DIR_ASK, a + TC57_ANSWER_BASE);
            const int c = m_pConnectionMgr->ReceiveBlocks(*file);
            if (c != 0)
                throw EOrv32LogException(4, PQ_DIR_RECEIVE, c);
        } else {
            MmsFileRequest request;
            request.FileTypeId = KITE_FILE_PQ_DIRECTORY;
            request.FileHandle = static_cast<uint32_t>(file->Descriptor());
            const int c = m_pConnectionMgr->MmsGetFile(request, kDirectoryTransferFlags);
            if (c != 0)
                throw EOrv32LogException(4, PQ_DIR_KITE_FILE, c);
        }
        file->Seek(0, 0);
    } catch (...) {
        if (file->IsOpen())
            file->Close();
        file.reset();
        RemoveFile(path);
        throw;
    }
    return std::unique_ptr<TOrvcomFile>(file.release());
}

int TPQDataMgr::ReadPqDirectory(uint8_t (&date)[6])
{
    int result = 1;
    TLogEvent ev(kFunctionPqData);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    const double today = Today();
    std::unique_ptr<TOrvcomFile> f;
    try {
        f = GetPqDirectory(ev);
        const int size = f->GetSize();
        uint8_t header[kKiteDirectoryHeader];
        uint16_t number;
        bool empty;
        int entries; // where the entries begin
        if (m_OrvType != ORV_TYPE_KITE) {
            f->Read(header, kWrenDirectoryHeader, false);
            number = U16(header + 2);
            empty = size == kWrenDirectoryHeader;
            entries = kWrenDirectoryHeader;
        } else {
            f->Read(header, kKiteDirectoryHeader, false);
            if (U32(header + 8) != KITE_FILE_PQ_DIRECTORY)
                throw EOrv32LogException(1, PQ_DIR_FILE_TYPE, PQ_RC_FILE_CODE);
            number = U16(header + 12);
            // The bare header, or the header and its block: no entries.
            empty = size == kKiteDirectoryHeader;
            if (!empty) {
                uint8_t block[kKiteDirectoryBlock];
                f->Read(block, kKiteDirectoryBlock, false);
                if (U16(block) != KITE_PQ_DIRECTORY_TAG)
                    throw EOrv32LogException(1, PQ_DIR_BLOCK_TAG, PQ_RC_TAG);
                empty = size == kKiteDirectoryHeader + kKiteDirectoryBlock;
            }
            entries = kKiteDirectoryHeader + kKiteDirectoryBlock;
        }
        if (number != m_wOrvNumber)
            throw EOrv32LogException(2, PQ_DIR_RECORDER, PQ_RC_BAD_SERIAL);
        if (empty) {
            SetLastAcquiredDate(today, date);
            result = -1;
        } else {
            // The newest time stamp ends the file; an entry part too short
            // to hold one has none.
            if (size < entries + 4)
                throw EOrv32LogException(2, PQ_DIR_TIME_INVALID, PQ_RC_INVALID_DATE);
            uint8_t stamp[4];
            f->Seek(-4, 2);
            f->Read(stamp, 4, false);
            const int32_t t = static_cast<int32_t>(U32(stamp));
            if (t <= 0)
                throw EOrv32LogException(2, PQ_DIR_TIME_INVALID, PQ_RC_INVALID_DATE);
            if (t > DateTimeToUnixTime(today, false))
                throw EOrv32LogException(2, PQ_DIR_TIME_FUTURE, PQ_RC_INVALID_DATE);
            const time_t seconds = t;
            struct tm u;
            gmtime_r(&seconds, &u);
            date[0] = static_cast<uint8_t>(u.tm_year & 0xFF);
            date[1] = static_cast<uint8_t>(u.tm_mon + 1);
            date[2] = static_cast<uint8_t>(u.tm_mday);
            date[3] = date[4] = date[5] = 0;
            result = 0;
        }
    } catch (const EOrv32FileException& e) {
        ReportPqFailure(m_pLinkThread, ev, e);
        result = 1;
    } catch (EOrv32LogException& e) {
        ReportPqFailure(m_pLinkThread, ev, e);
        result = 1;
    }
    if (f) {
        if (f->IsOpen())
            f->Close();
        f.reset();
        RemoveFile(FilePath(kDirectoryFile));
    }
    return result;
}

// --------------------------------------------------------------- download

bool TPQDataMgr::IsDownloadDone(uint8_t (&day)[6], bool stopAtToday, bool advance)
{
    double date = DateOf(day);
    if (advance) {
        date += 1;
        uint8_t next[6];
        SetLastAcquiredDate(date, next);
        std::memcpy(day, next, 3);
    }
    const double today = Today();
    if (date < today)
        return false;
    if (date == today)
        return stopAtToday;
    return true;
}

int TPQDataMgr::DownloadPqDay(CFile& file, const uint8_t (&day)[6], bool periodic, TLogEvent& event)
{
    const double date = DateOf(day);
    const std::string text = DayText(date);
    char line[64];
    std::snprintf(line, sizeof line, periodic ? "Get Periodic data from %s" : "Get PQ events from %s",
                  text.c_str());
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, line);
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, " ");
    event.SetText(0, text);
    const uint32_t seconds = static_cast<uint32_t>(std::llround(date - kDate1970)) * 86400u;
    if (m_OrvType != ORV_TYPE_KITE) {
        const uint8_t origin[2] = {kOriginPq, 0};
        int a = m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, origin, 2);
        if (a != TC57_ACK)
            throw EOrv32LogException(4, PQ_DAY_ORIGIN, a + TC57_ANSWER_BASE);
        const uint8_t data[4] = {
            static_cast<uint8_t>(seconds & 0xFF), static_cast<uint8_t>((seconds >> 8) & 0xFF),
            static_cast<uint8_t>((seconds >> 16) & 0xFF), static_cast<uint8_t>(seconds >> 24)};
        a = m_pConnectionMgr->SendInstructionData(periodic ? TC_GET_PQ_PERIODIC : TC_ASK_EVENT_LOG, 4, data);
        if (a != TC57_ACK)
            throw EOrv32LogException(4, PQ_DAY_INSTRUCTION, a + TC57_ANSWER_BASE);
        return m_pConnectionMgr->ReceiveBlocks(file);
    }
    MmsFileRequest request;
    request.FileTypeId = periodic ? KITE_FILE_PQ_PERIODIC : KITE_FILE_PQ_EVENTS;
    auto* device = dynamic_cast<TDeviceFile*>(&file);
    request.FileHandle = static_cast<uint32_t>(device ? device->Descriptor() : -1);
    request.StartValue = seconds;
    return m_pConnectionMgr->MmsGetFile(request, kDayTransferFlags);
}

int TPQDataMgr::DownloadPqData(bool periodic)
{
    TLogEvent ev(kFunctionPqData);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    TLogEvent dayEvent(kFunctionPqData);
    uint8_t day[6];
    std::memcpy(day, m_LastAcquiredDate, sizeof day);
    const bool stopAtToday = periodic;
    // Periodic data is fetched up to yesterday, events up to today.
    if (periodic ? IsDownloadDone(day, true, false) : DateOf(day) > Today())
        return -1; // nothing to fetch; the previous file stays
    const std::string name = FilePath(periodic ? kPeriodicFile : kEventFile);
    TDeviceFile file(&m_pLinkThread->GetDiskSpace());
    try {
        // The days are handed over whole, once all are in.
        THandOverFile handOver(name);
        OpenFileRetry(file, handOver.Temporary().c_str(), false, ev, nullptr);
        ev.SetText(0, name);
        OrvIdentityRecord identity{};
        m_pLinkThread->FillIdentityRecord(identity);
        file.Write(&identity, sizeof identity);
        int good = 0;
        int lost = 0; // the code of a link lost after good days
        int32_t number = 0;
        do {
            const int start = file.GetPosition();
            int r;
            // Each day is a file of its own in the progress figures, its size
            // unknown until it has come.
            m_pConnectionMgr->SetTransferFile(++number, 0, 0);
            try {
                // No day begins after a stop: the order is aborted.
                if (m_pLinkThread->StopCaught())
                    throw EOrv32LogException(4, good == 0 ? PQ_FIRST_DAY_FAILED : PQ_DAY_FAILED,
                                             TC57_RC_ABORTED);
                r = DownloadPqDay(file, day, periodic, dayEvent);
            } catch (EOrv32LogException& e) {
                // A day refused after good days ends the download like any
                // other failing day: the good days stay.
                if (good == 0)
                    throw;
                ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
                r = e.GetErrorCode();
            }
            if (r == 0) {
                good = file.GetPosition();
            } else if (r == PQ_RC_NO_DATA) {
                // Whatever came of a day without data is not kept.
                if (file.GetPosition() != start) {
                    file.SetSize(start);
                    file.Seek(start, 0);
                }
                dayEvent.SetText(0, FormatDate(DateOf(day), "%y%m%d"));
                dayEvent.LogSystemError(17, PQ_DAY_NO_DATA, PQ_RC_NO_EVENT, 0, 0);
            } else if (good > 0) {
                file.SetSize(good);
                ev.LogSystemError(17, PQ_DAY_FAILED, PQ_RC_FAULT_ABORTED, 0, 0);
                if (r == TC57_RC_DISCONNECTED || r == TC57_RC_ABORTED)
                    lost = r;
                break;
            } else {
                throw EOrv32LogException(4, PQ_FIRST_DAY_FAILED, r);
            }
            std::memcpy(m_LastAcquiredDate, day, 3);
        } while (!IsDownloadDone(day, stopAtToday, true));
        handOver.Commit(file);
        m_bFileWritten = true;
        // The good days stay for the export; a link lost or aborted after
        // them is the request's failure and stops the order.
        if (lost != 0)
            m_pLinkThread->LogException(EOrv32LogException(4, PQ_DAY_FAILED, lost), true);
        return 0;
    } catch (const EOrv32FileException& e) {
        ReportPqFailure(m_pLinkThread, ev, e);
    } catch (EOrv32LogException& e) {
        // The first day lost to a recorder gone silent, a link lost or an
        // abort: nothing more can run on that link, the order stops.
        const int code = e.GetErrorCode();
        ReportPqFailure(m_pLinkThread, ev, e,
                        code == TC57_RC_TIMEOUT || code == TC57_RC_DISCONNECTED || code == TC57_RC_ABORTED);
    }
    if (file.IsOpen())
        file.Close();
    // A failed download leaves no file of an earlier request for the export.
    RemoveFile(name);
    return 1;
}

// ------------------------------------------------------------------ export

int TPQDataMgr::TransferToPqdif(bool periodic, TRequestFile& requestFile)
{
    double out = 0;
    System::TDateTime fromDate = Sysutils::EncodeDate(1980, 1, 1);
    System::TDateTime toDate = std::floor(Now()) + 1;
    const int bias = requestFile.ReadTimeBias();
    try {
        requestFile.ReadFromDate(fromDate);
        requestFile.ReadToDate(toDate);
    } catch (const Sysutils::EConvertError& c) {
        TLogEvent ev(kFunctionPqData);
        EOrv32LogException e = RequestDateError(PQ_DIR_TIME_INVALID, c);
        ReportPqFailure(m_pLinkThread, ev, e);
        return 1;
    }
    const double from =
        static_cast<double>(fromDate) + TimeUnits::Convert(bias, TimeUnits::Second, TimeUnits::Day);
    const double to = static_cast<double>(toDate);
    try {
        TLogEvent ev(kFunctionPqData);
        TPqExportRequest request{m_pLinkThread, m_DataPath, &m_Device, m_NominalFrequency, bias,
                                 from,          to,         &m_MpInfo, m_RecorderType};
        std::unique_ptr<IPqExport> transfer = MakeExport(request);
        if (!transfer->GetOrvParameters(m_RecorderType))
            return 1;
        out = periodic ? transfer->ProcessPeriodicFile(requestFile.ReadOptions())
                       : transfer->ProcessEventFile();
        if (out == 0)
            out = from;
        if (transfer->IsPqParsingErrorSet()) {
            CORVANE_TRACE('E') << "IsPqParsingErrorSet";
            transfer->SetPqParsingError(false);
            throw EOrv32ParsingException(PQ_FIRST_DAY_FAILED, PQ_RC_PARSING);
        }
    } catch (const EOrv32ParsingException& e) {
        if (out == 0)
            out = from;
        m_pLinkThread->LogException(e, false);
    } catch (const EOrv32FileException& e) {
        // The export stopped (a quantity without nominal value, a file it
        // could not read or write): its failure is the request's, whatever
        // it recorded before.
        CORVANE_TRACE('E') << "PQ export failed: " << e.Message;
        TLogEvent ev(kFunctionPqData);
        ReportPqFailure(m_pLinkThread, ev, e);
        out = from;
    } catch (EOrv32LogException& e) {
        CORVANE_TRACE('E') << "PQ export failed: " << e.Message;
        TLogEvent ev(kFunctionPqData);
        ReportPqFailure(m_pLinkThread, ev, e);
        out = from;
    } catch (const EAException& e) {
        CORVANE_TRACE('E') << "PQ export failed: " << e.Message;
        m_pLinkThread->LogException(e, false);
        out = from;
    } catch (const std::exception& e) {
        CORVANE_TRACE('E') << "PQ export failed: " << e.what();
        m_pLinkThread->LogException(EOrv32Exception(PQ_EXPORT_STOPPED, 23, e.what()), false);
        out = from;
    } catch (...) {
        CORVANE_TRACE('E') << "PQ export failed";
        m_pLinkThread->LogException(EOrv32Exception(PQ_EXPORT_STOPPED, 23, "unknown exception"), false);
        out = from;
    }
    CORVANE_TRACE('T') << "TPQDataMgr::Data retrieve until :" << FormatDateTime(out);
    CORVANE_TRACE('T') << "TPQDataMgr::LastDateAcquired set to :" << FormatDate(out, "%Y-%m-%d");
    StoreRequestValue(out);
    return 0;
}

// ------------------------------------------------------------ dispatcher

namespace {

TPQDataMgr& PqDataMgrOf(TLinkThread& link)
{
    // One executor per link thread, kept until the thread ends.
    static thread_local std::unique_ptr<TPQDataMgr> manager;
    static thread_local TLinkThread* owner = nullptr;
    if (!manager || owner != &link) {
        manager = std::make_unique<TPQDataMgr>(link.GetOrvNumber(), static_cast<uint32_t>(link.GetOrvType()),
                                               &link.GetConnectionMgr(), &link);
        owner = &link;
    }
    return *manager;
}

} // namespace

void RegisterPqExecutors()
{
    auto run = [](TLinkThread& link, TRequestFile& requestFile, int kind) {
        // The PQ requests are those of the Wren and Kite recorders.
        if (link.GetOrvType() < ORV_TYPE_WREN)
            throw EOrv32LogException(0, LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND);
        TPQDataMgr& manager = PqDataMgrOf(link);
        if (kind == REQ_GET_PQCONFIG)
            manager.GetPQConfig(requestFile);
        else
            manager.GetPQData(requestFile, kind != REQ_GET_PQEVENTS, g_CorvaneParams.IsNoConnection());
    };
    for (int kind : {REQ_GET_PQPERIODIC, REQ_GET_PQEVENTS, REQ_GET_PQCONFIG})
        SetRequestExecutor(kind, run);
}
