/*
 * Turns the temporary PQ files of a recorder into PQDIF files in the data folder. GetOrvParameters
 * has to succeed first, as both steps need the channel configuration it builds; then
 * ProcessPeriodicFile or ProcessEventFile reads its data file, keeps the channels or events of the
 * measurement points and works out their nominal values. The PQDIF generators then pull the data
 * through plain callback functions, which find the running transfer in a global pointer set for
 * the length of the step. Each step returns the latest date it exported, or 0. Failures are logged
 * through the link thread or leave as exceptions, and optional trace files record the run.
 */
#include "src/cpp/pq/Pq_to_Pqdif.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/IniFile.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"
#include "platform/win32/Process.h"
#include "pq2pqdif/src/cpp/PqConfigWren.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/shell/MainWindowServices.h"
#include "com/util/DateTime.h"
#include "src/pqdif/Pqdifeventgen.h"
#include "src/pqdif/Pqdifhistgen.h"
#include "src/pqdif/Pqdifiecrepgen.h"
#include "src/pqdif/Pqdifrecgen.h"
#include "src/pqdif/pqdifwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <queue>
#include <streambuf>
#include <thread>

using namespace Mirel::PQDIFAPI;
using HarlVontar::vtq_Config_t;

// The generators' callbacks have no argument for an owner, so they look up their transfer here.
// TActiveTransfer sets it for one step; outside a step it is null and Active() throws.
TPQDifTransfert* g_pActiveTransfert = nullptr;

namespace {

constexpr const char* kSource = "Pq_to_Pqdif";
// Days since 1899-12-30, as the other dates here. Every point's configuration gets it as both
// effective and installation date.
constexpr double Date20000101 = 36526.0;
// Stands in for a nominal that no channel gives. It must not be zero, or HasNullVoltageNominal
// would reject a point whose circuit is merely unknown.
constexpr float NotFoundNominal = 1000.0f;
// 16 shifted by 20 bits is 16777216 bytes. With the one renamed predecessor the debug log takes
// about twice that on disk.
constexpr uint64_t DebugLogCap = 16u << 20;
// "Bad data field in file": a generator that failed; "Disk full": one whose
// file the disk had no room for.
constexpr int kCodeBadData = 23;
constexpr int kCodeDiskFull = 13;

// The code and text of a generator's file that failed for a reason of its
// own (kCodeBadData) or because the disk was full (kCodeDiskFull, the text
// naming the file, its folder and the OS error).
int FileStepCode(unsigned long osError)
{
    // An error number of 0, or one that has nothing to do with space, gives kCodeBadData.
    return osError == ERROR_DISK_FULL || osError == ERROR_HANDLE_DISK_FULL ? kCodeDiskFull : kCodeBadData;
}

std::string FileStepText(const std::string& text, const std::string& path, unsigned long osError)
{
    if (FileStepCode(osError) != kCodeDiskFull)
        return OrvCommon::FileErrorText(text, path, osError);
    // Only the name goes into the text: "/data/Record.pqd" adds ": Record.pqd". A path without a
    // slash is taken whole, since npos + 1 must not be used as the start.
    const size_t slash = path.find_last_of("/\\");
    return OrvCommon::FileErrorText(text + ": " + path.substr(slash == std::string::npos ? 0 : slash + 1),
                                    path, osError);
}

// Sets the running transfer for the callbacks of one step, resets it after.
class TActiveTransfer {
public:
    // The former pointer is kept and put back by the destructor, so a step started inside another
    // one, or ended by an exception, leaves the outer state as it was.
    explicit TActiveTransfer(TPQDifTransfert* t) : m_Previous(g_pActiveTransfert) { g_pActiveTransfert = t; }
    ~TActiveTransfer() { g_pActiveTransfert = m_Previous; }
    TActiveTransfer(const TActiveTransfer&) = delete;
    TActiveTransfer& operator=(const TActiveTransfer&) = delete;

private:
    TPQDifTransfert* m_Previous;
};

TPQDifTransfert& Active()
{
    // An exception lets the generator's caller fail the step in the normal way, where a null
    // pointer would end the program.
    if (g_pActiveTransfert == nullptr)
        throw pqdifAPI_exception("no PQ transfer running");
    return *g_pActiveTransfert;
}

// Each builder exists only while its file is being made. A callback that arrives in the wrong step
// finds a null pointer here and fails with an exception.
template <class T>
T& Builder(T* builder)
{
    if (builder == nullptr)
        throw pqdifAPI_exception("no builder for the running step");
    return *builder;
}

// Callbacks of the periodic generators.
int GetRecordSizeCallback(int index)
{
    return Builder(Active().RecordingBuilder()).GetRecordSize(index);
}

void ReadRecordCallback(HarlVontar::vtq_Record_t& record, int index)
{
    Builder(Active().RecordingBuilder()).ReadRecord(record, index);
}

int ReadRecordFullFeaturesCallback(HarlVontar::vtq_FullFeature_t* items, int32_t* points, int count)
{
    return Builder(Active().RecordingBuilder()).ReadFullFeatures(items, points, count);
}

void ReadHistogramAxisCallback(HarlVontar::vtq_HistCharact_t& charact, int index)
{
    Builder(Active().HistogramBuilder()).ReadHistogramAxis(charact, index);
}

void ReadHistogramCallback(HarlVontar::vtq_Histogram_t& histogram, int index)
{
    Builder(Active().HistogramBuilder()).ReadHistogram(histogram, index);
}

void ReadHistogramFullFeaturesCallback(HarlVontar::vtq_Feature_t* items, int32_t* points, int count)
{
    Builder(Active().HistogramBuilder()).ReadFullFeatures(items, points, count);
}

void ReadVarFeatMPCallback(HarlVontar::vtq_Feature_t* items, int32_t* points, int count)
{
    Builder(Active().IECBuilder()).ReadVarFeatMP(items, points, count);
}

void ReadReportGenInfoMPCallback(int32_t* out, int mp)
{
    Builder(Active().IECBuilder()).ReadReportGenInfoMP(out, mp);
}

void ReadReportInfoMPCallback(HarlVontar::vtq_ReportInfo_t& out, int report, int mp)
{
    Builder(Active().IECBuilder()).ReadReportInfoMP(out, report, mp);
}

void ReadReportInfo2MPCallback(float* levels, int, int)
{
    // ReadReportInfo2MP is static and needs no object; this call only checks that an IEC step is
    // running.
    Builder(Active().IECBuilder());
    TIEC6100036Pqdif::ReadReportInfo2MP(levels);
}

void ReadReportDataMPCallback(float* values, int item, int report, int mp)
{
    Builder(Active().IECBuilder()).ReadReportDataMP(values, item, report, mp);
}

// Callbacks of the event generator.
void ReadEventCallback(HarlVontar::vtq_Event_t& event, int index)
{
    Active().Events().GetLists().GetEventInfo(event, index);
}

// The lists' feature record carries the fields of the feature item in its
// order.
HarlVontar::vtq_Feature_t ToFeature(const EventFeature& f)
{
    // The two records are separate types, so the fields are moved one by one. The codes change to
    // unsigned on the way, which keeps their bits.
    HarlVontar::vtq_Feature_t item;
    item.ItemCode = static_cast<uint32_t>(f.quantityCode);
    item.PhaseCode = f.phaseCode;
    item.UnitsCode = static_cast<uint32_t>(f.unitCode);
    item.ScalePrefixCode = static_cast<uint32_t>(f.valueTypeCode);
    item.Interval = f.sampleInterval;
    item.ValueTypeCode = static_cast<uint32_t>(f.kindCode);
    item.ItemFrequency = f.reference;
    item.ItemBandWidth = f.spare;
    return item;
}

void ReadEventFullFeaturesCallback(HarlVontar::vtq_Feature_t* items, int32_t* points, int count)
{
    TPQDifTransfert& t = Active();
    // A negative count cast to size_t would ask for an enormous vector.
    if (count < 0)
        throw pqdifAPI_exception("negative event count");
    // The lists fill their own feature type, so the data goes through this buffer and is converted
    // item by item. The point numbers are written straight to the caller's array.
    std::vector<EventFeature> features(static_cast<size_t>(count));
    t.Events().GetLists().GetEventFeatures(features.data(), t.Points(), points, count);
    for (int i = 0; i < count; ++i)
        items[i] = ToFeature(features[static_cast<size_t>(i)]);
}

// An extra value of an event as the integer it stands for.
bool ExtraAsInt(float v, int& out)
{
    // Converting NaN, an infinity or a float outside the range of int is undefined behaviour, so
    // such values are refused before the cast. The cast drops the fraction: -100.0 gives -100 and
    // 2.7 gives 2.
    if (!std::isfinite(v) || v > 1.0e9f || v < -1.0e9f)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool FileExists(const std::string& path)
{
    // A folder of that name does not count as a file; a link is followed to its target.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ------------------------------------------------------------ trace files

// A trace output over a file appended to (created 0644): the filter stream
// is what the trace streams write to.  With the own-thread flag, lines of
// other threads are left out; past the cap the file is renamed once to
// "<name>.1" and started again.
class TPqTraceFile {
public:
    // The three parts are chained: the filter writes to the stream and the stream to the buffer.
    // They must stay declared in that order, because members are built in declaration order and
    // destroyed in reverse.
    TPqTraceFile(const std::string& path, const char* letters, bool ownThreadOnly, uint64_t cap)
        : m_Buf(path, ownThreadOnly, cap), m_File(&m_Buf), m_Filter(&m_File, letters)
    {}
    // The trace stream holds a pointer to m_Filter, so it has to be removed there before the
    // members go.
    ~TPqTraceFile() { Detach(); }
    TPqTraceFile(const TPqTraceFile&) = delete;
    TPqTraceFile& operator=(const TPqTraceFile&) = delete;

    void Attach()
    {
        // The flag makes repeated Attach or Detach calls harmless, so a step's guard and the
        // transfer's destructor can both detach the same log.
        if (!m_Attached) {
            com::util::logging::TraceStream().AddStream(&m_Filter);
            m_Attached = true;
        }
    }
    void Detach()
    {
        if (m_Attached) {
            com::util::logging::TraceStream().Remove(&m_Filter);
            m_Attached = false;
        }
    }
    const std::string& Path() const { return m_Buf.Path(); }

private:
    class TBuf : public std::streambuf {
    public:
        TBuf(const std::string& path, bool ownThreadOnly, uint64_t cap)
            : m_Path(path), m_Thread(std::this_thread::get_id()), m_OwnThreadOnly(ownThreadOnly), m_Cap(cap)
        {
            Open();
        }
        ~TBuf() override
        {
            if (m_Fd >= 0)
                ::close(m_Fd);
        }
        const std::string& Path() const { return m_Path; }

    protected:
        int_type overflow(int_type c) override
        {
            // The buffer has no put area, so a single character put to the stream comes straight
            // here and is written at once. Nothing waits in memory if the program stops.
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                char ch = traits_type::to_char_type(c);
                Write(&ch, 1);
            }
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            // The full length is reported even if Write left the text out. A short count would set
            // the stream's error state, and one line of another thread would then silence the log
            // for good.
            Write(s, static_cast<size_t>(n));
            return n;
        }

    private:
        void Open()
        {
            // A failed open leaves m_Fd at -1 and the log silent; tracing must not stop a
            // transfer. The size of an existing file is taken over, so the cap also counts what
            // earlier runs wrote.
            m_Fd = ::open(m_Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            struct stat st {};
            m_Size = m_Fd >= 0 && ::fstat(m_Fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        }
        void Write(const char* s, size_t n)
        {
            // The own thread is the one that constructed the log, not the one that attached it.
            if (m_Fd < 0 || (m_OwnThreadOnly && std::this_thread::get_id() != m_Thread))
                return;
            // A cap of 0 means no limit. With a cap of 16777216 and 16777200 bytes in the file, 40
            // more would pass it, so the file is renamed first and the 40 go to a new one. An
            // empty file is not renamed, so one text larger than the cap is still written. The
            // rename replaces an older ".1".
            if (m_Cap > 0 && m_Size + n > m_Cap && m_Size > 0) {
                ::close(m_Fd);
                std::rename(m_Path.c_str(), (m_Path + ".1").c_str());
                Open();
                if (m_Fd < 0)
                    return;
            }
            // write may take only part of the text, so the loop goes on with the rest. On an error
            // the remainder is dropped.
            while (n > 0) {
                ssize_t w = ::write(m_Fd, s, n);
                if (w <= 0)
                    return;
                s += w;
                n -= static_cast<size_t>(w);
                m_Size += static_cast<uint64_t>(w);
            }
        }

        std::string m_Path;
        std::thread::id m_Thread;
        bool m_OwnThreadOnly;
        uint64_t m_Cap;
        int m_Fd = -1;
        uint64_t m_Size = 0;
    };

    TBuf m_Buf;
    std::ostream m_File;
    com::util::logging::ofilterstream m_Filter;
    bool m_Attached = false;
};

namespace {

// Detaches a step log however the step ends.
class TStepLog {
public:
    // Holds a reference to the owner's pointer, not to the log, because the guard is made before
    // the step opens its log. It therefore also covers a log that appears later, or none at all.
    explicit TStepLog(std::unique_ptr<TPqTraceFile>& log) : m_Log(log) {}
    ~TStepLog()
    {
        if (m_Log)
            m_Log->Detach();
    }
    TStepLog(const TStepLog&) = delete;
    TStepLog& operator=(const TStepLog&) = delete;

private:
    std::unique_ptr<TPqTraceFile>& m_Log;
};

} // namespace

// ------------------------------------------------------------ link thread

void TLinkThreadPq::DisplayMessage(uint16_t displayClass, const std::string& text)
{
    m_Thread.DisplayMessage(displayClass, text);
}

void TLinkThreadPq::LogException(const EAException& e, bool wholeTransaction)
{
    m_Thread.LogException(e, wholeTransaction);
}

uint16_t TLinkThreadPq::GetOrvNumber()
{
    return m_Thread.GetOrvNumber();
}

int TLinkThreadPq::GetOrvType()
{
    return m_Thread.GetOrvType();
}

TDiskSpace* TLinkThreadPq::GetDiskSpace()
{
    return &m_Thread.GetDiskSpace();
}

void ICnxnInfo::ShowMessage(short, const char*) {}

TDiskSpace* ICnxnInfo::GetDiskSpace()
{
    return nullptr;
}

void ICnxnInfo::ReportError(const EOrv32Exception&, int) {}

LinkThreadInfo::LinkThreadInfo(IPqLinkThread* linkThread) : m_pLinkThread(linkThread)
{
    // The methods below use the pointer without checking it again.
    if (m_pLinkThread == nullptr)
        com::lang::AssertionFailed("m_pLinkThread", kSource, 39);
}

void LinkThreadInfo::ShowMessage(short level, const char* text)
{
    // A std::string must not be built from a null pointer, so a missing text is shown as an empty
    // one.
    m_pLinkThread->DisplayMessage(static_cast<uint16_t>(level), text != nullptr ? text : "");
}

TDiskSpace* LinkThreadInfo::GetDiskSpace()
{
    return m_pLinkThread->GetDiskSpace();
}

void LinkThreadInfo::ReportError(const EOrv32Exception& e, int flag)
{
    m_pLinkThread->LogException(e, flag != 0);
}

// ------------------------------------------------------------ the transfer

namespace {

std::unique_ptr<IPqLinkThread> AdaptLink(TLinkThread* thread)
{
    // Null is passed on rather than dereferenced, so that the check in LinkThreadInfo's
    // constructor meets it.
    if (thread == nullptr)
        return nullptr;
    return std::unique_ptr<IPqLinkThread>(new TLinkThreadPq(*thread));
}

} // namespace

TPQDifTransfert::TPQDifTransfert(IPqLinkThread* linkThread, const std::string& folder,
                                 const HarlVontar::vtq_Device_t* device, int nominalFrequency,
                                 int timeBiasSeconds, double fromDate, double toDate, TMpInfo* mpInfo,
                                 int model)
    : TPQDifTransfert(nullptr, linkThread, folder, device, nominalFrequency, timeBiasSeconds, fromDate,
                      toDate, mpInfo, model)
{}

// Wraps the link thread in an adapter that the transfer owns. The constructor above instead
// borrows the caller's link, which has to outlive the transfer.
TPQDifTransfert::TPQDifTransfert(TLinkThread* linkThread, const std::string& folder,
                                 const HarlVontar::vtq_Device_t* device, int nominalFrequency,
                                 int timeBiasSeconds, double fromDate, double toDate, TMpInfo* mpInfo,
                                 int model)
    : TPQDifTransfert(AdaptLink(linkThread), nullptr, folder, device, nominalFrequency, timeBiasSeconds,
                      fromDate, toDate, mpInfo, model)
{}

// Both public constructors end here, one with an owned link and the other with a borrowed one.
// TPqOwnLink has to be initialised before LinkThreadInfo, which picks the owned link from it. The
// bias arrives in seconds and is passed on in minutes, whole for the events and as a double for
// the periodic data: 3600 gives 60 for both. The configuration is not read yet; GetOrvParameters
// does that.
TPQDifTransfert::TPQDifTransfert(std::unique_ptr<IPqLinkThread> own, IPqLinkThread* linkThread,
                                 const std::string& folder, const HarlVontar::vtq_Device_t* device,
                                 int nominalFrequency, int timeBiasSeconds, double fromDate, double toDate,
                                 TMpInfo* mpInfo, int model)
    : TPqOwnLink(std::move(own)), LinkThreadInfo(m_OwnLink ? m_OwnLink.get() : linkThread),
      m_Link(m_pLinkThread), m_Folder(platform::win32::FolderPath(folder)),
      m_RequestFrequency(nominalFrequency), m_Device(device),
      m_Events(timeBiasSeconds / 60, fromDate, toDate, model), m_From(fromDate), m_To(toDate),
      m_TimeBias(timeBiasSeconds / 60.0), m_MpInfo(mpInfo), m_Model(model)
{
    // Takes only the lines of the thread that makes the transfer and stays attached for the
    // transfer's whole life, unlike the step logs.
    m_DebugLog.reset(new TPqTraceFile(FileOf("PQDebugLog.txt"), "XxEe!WwTtDdL", true, DebugLogCap));
    m_DebugLog->Attach();
}

TPQDifTransfert::~TPQDifTransfert()
{
    if (m_DebugLog)
        m_DebugLog->Detach();
    if (m_EventLog)
        m_EventLog->Detach();
    if (m_TenMinLog)
        m_TenMinLog->Detach();
    // A late callback then gets the exception of Active() and not a destroyed object.
    if (g_pActiveTransfert == this)
        g_pActiveTransfert = nullptr;
    // The events and the builders refer to the configuration's channels: they
    // go first.
    m_Events.lists.reset();
    m_Recordings.reset();
    m_Histograms.reset();
    m_IEC.reset();
    m_Config.reset();
}

void TPQDifTransfert::Status(const std::string& text)
{
    m_Link->DisplayMessage(PQ_STATUS_CLASS, text);
}

bool TPQDifTransfert::GetOrvParameters(int model)
{
    // Builds the configuration for the recorder type and returns whether that worked. No exception
    // leaves: each is reported to the link thread and turned into false. The handlers run from
    // special to general, and that order must stay, or a general one would take the failures meant
    // for those after it.
    TLogEvent event(kFunctionPqProcessing);
    event.SetRecorder(m_Link->GetOrvNumber(), static_cast<uint8_t>(m_Link->GetOrvType()), 0);
    try {
        if (model == ORV_TYPE_WREN) {
            TPqConfigWren* wren = new TPqConfigWren(m_Folder);
            // m_Config owns the object before it is read, so an exception while reading does not
            // leak it. It also means m_Config can be set after a failure: the return value tells
            // success, not the pointer.
            m_Config.reset(wren);
            uint8_t flag = 0;
            double lastStart = 0.0;
            wren->ReadConfigurations(m_Folder, event, m_NetFrequency, flag, lastStart);
        } else if (model == ORV_TYPE_KITE) {
            TPqConfigKite* kite =
                new TPqConfigKite(static_cast<int16_t>(m_Link->GetOrvNumber()), m_Folder, ProgramFolder());
            m_Config.reset(kite);
            // The header of the periodic file tells which extra channels its
            // blocks hold; whether it could be read does not count here.
            TRecordingFileInfo info(platform::win32::ResolvePath(FileOf("tmpPq.p")), kite);
            info.ReadData();
            CORVANE_TRACE('E') << "GetOrvParamsKite: isMinmax=" << info.RmsExtraChannel();
            kite->ReadParameters(m_NetFrequency, &info);
        } else {
            CORVANE_TRACE('E') << "GetOrvParameters: no PQ configuration for recorder type " << model;
            return false;
        }
        // The request's frequency is used only when the configuration gave none. The field has 8
        // bits, so only 1 to 255 is accepted: 60 is taken, whereas 256 would be cut to 0.
        if (m_NetFrequency == 0 && m_RequestFrequency > 0 && m_RequestFrequency < 256)
            m_NetFrequency = static_cast<uint8_t>(m_RequestFrequency);
        CORVANE_TRACE('T') << " PQ Config ";
        for (const TPqChannel* c : m_Config->GetChannels())
            CORVANE_TRACE('T') << "Channel : " << *c;
        return true;
    } catch (const std::bad_alloc& e) {
        event.LogMemoryError(PQT_CONFIG_MEMORY);
        m_Link->LogException(EOrv32Exception(PQT_CONFIG_MEMORY, 100, e.what()), false);
    } catch (const EOrv32FileException& e) {
        event.LogFileException(e, PQT_CONFIG_FILE, 34);
        m_Link->LogException(e, false);
    } catch (EOrv32LogException& e) {
        event.LogException(e, e.GetNumber(), 255);
        m_Link->LogException(e, false);
    } catch (const EAException& e) {
        CORVANE_TRACE('X') << "exception cathed in TPQDifTransfert::GetOrvParameters " << e.Message;
        m_Link->LogException(e, false);
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << "exception cathed in TPQDifTransfert::GetOrvParameters " << e.what();
        m_Link->LogException(EOrv32Exception(PQT_CONFIG_FILE, 23, e.what()), false);
    } catch (const Sysutils::Exception& e) {
        CORVANE_TRACE('X') << "exception cathed in TPQDifTransfert::GetOrvParameters " << e.Message;
        m_Link->LogException(EOrv32Exception(PQT_CONFIG_FILE, 23, e.Message), false);
    } catch (...) {
        CORVANE_TRACE('X') << "exception cathed in TPQDifTransfert::GetOrvParameters: No additional info";
        m_Link->LogException(EOrv32Exception(PQT_CONFIG_FILE, 23, "unknown exception"), false);
    }
    return false;
}

std::string TPQDifTransfert::ProgramFolder()
{
    // The environment variable replaces the program's own directory; when set but empty it counts
    // as not set.
    const char* dir = std::getenv("CORVANE_PQ_PROGRAM_DIR");
    return platform::win32::FolderPath(dir != nullptr && *dir ? dir : platform::win32::GetProgramDirectory());
}

std::string TPQDifTransfert::DebugIniPath()
{
    return platform::win32::ResolvePath(ProgramFolder() + "Corvane.ini");
}

bool TPQDifTransfert::DebugSwitch(const char* key) const
{
    const std::string path = DebugIniPath();
    CORVANE_TRACE('E') << path;
    // The file is read again on each call, so a changed switch takes effect with the next step. A
    // missing key means off.
    TIniFile ini(path);
    return ini.ReadBool("PQDataDebug", key, false);
}

void TPQDifTransfert::OpenStepLog(std::unique_ptr<TPqTraceFile>& log, const char* prefix)
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    // The time is UTC and the numbers are not padded: 5 March 2024, 09:07 with the prefix
    // "PQ_10MinLog_" gives "PQ_10MinLog_2024-3-5-97.txt". A second step in the same minute appends
    // to the same file.
    const std::string name = std::string(prefix) + std::to_string(t.tm_year + 1900) + "-" +
                             std::to_string(t.tm_mon + 1) + "-" + std::to_string(t.tm_mday) + "-" +
                             std::to_string(t.tm_hour) + std::to_string(t.tm_min) + ".txt";
    if (log)
        log->Detach();
    // Unlike the debug log, this one takes the lines of all threads and has no size limit.
    log.reset(new TPqTraceFile(m_Folder + name, "Xx!WwEeTtDdLl", false, 0));
    log->Attach();
}

// ------------------------------------------------------------ nominal values

float TPQDifTransfert::CircuitInputNominal(int circuit, int input, bool& found, bool useEvents)
{
    // Inputs 0 to 2 are the phase voltages and 3 to 5 the currents of the same phases. Without a
    // configuration or for an unknown circuit, found stays false and the returned 0 must not be
    // used. With useEvents, a matching event goes before the configuration's own value.
    found = false;
    if (m_Config == nullptr)
        return 0.0f;
    const TCircuitMap& circuits = m_Config->GetCircuits();
    auto it = circuits.find(circuit);
    if (it == circuits.end())
        return 0.0f;
    // Working on a copy keeps the configuration's circuit unchanged, whatever the lookup does with
    // its argument.
    TCircuit copy = it->second;
    const TPhysicalChannel channel = GetPhasePhysicalChannel(copy, input);
    if (useEvents && m_Events.lists) {
        // An event that carries the nominal of an input: -100 (voltage) or
        // -101 (current), the number of the phase's voltage channel + 1, the
        // value.
        const bool voltage = input < 3;
        // For a current the lookup goes by the voltage channel of the same phase: input 4 uses
        // input 1. If that channel has index 1, the event must carry number 2. Its exponent also
        // scales the event's value.
        const TPhysicalChannel reference = voltage ? channel : GetPhasePhysicalChannel(copy, input - 3);
        TPQEventsLists& lists = m_Events.GetLists();
        const int count = lists.GetEventCount();
        for (int i = 0; i < count; ++i) {
            HarlVontar::vtq_Event_t event;
            lists.GetEventInfo(event, i);
            int kind = 0, number = 0;
            // An event whose first two extra values are not usable as integers cannot carry a
            // nominal and is passed over.
            if (!ExtraAsInt(event.ExtraValues[0], kind) || !ExtraAsInt(event.ExtraValues[1], number))
                continue;
            if (kind == (voltage ? -100 : -101) && number == reference.index + 1) {
                found = true;
                // The first matching event wins; later ones for the same channel are not looked
                // at.
                return static_cast<float>(std::pow(10.0, reference.exponent) * event.ExtraValues[2]);
            }
        }
    }
    found = true;
    // With exponent 3, reference 0.5 and full scale 40 the result is 1000 * 0.5 * 40 = 20000.
    return static_cast<float>(std::pow(10.0, channel.exponent) * channel.reference * channel.fullScale);
}

void TPQDifTransfert::BuildPointConfigs(bool useEvents)
{
    // Appends one configuration per measurement point, in the points' order, so callers must empty
    // m_Configs first. Without a point list nothing is added.
    const int count = m_MpInfo != nullptr ? static_cast<int>(m_MpInfo->Points.size()) : 0;
    const int f = m_NetFrequency;
    for (int i = 0; i < count; ++i) {
        vtq_Config_t c;
        c.EffectiveDate = Date20000101;
        c.InstallationDate = Date20000101;
        c.NominalFrequency = f;
        // Whole-number arithmetic: 50 Hz gives a width of 45 and an offset of 25, 60 Hz gives 54
        // and 30.
        c.IHarmBandWidth = f - f / 10;
        c.IHarmOffset = f / 2;
        c.NominalValuesValid = 1;
        for (int k = 0; k < 4; ++k) {
            c.NominalVoltage[k] = NotFoundNominal;
            c.NominalCurrent[k] = NotFoundNominal;
        }
        if (i != count - 1) {
            const int circuit = m_MpInfo->GetCircuitNumber(i);
            for (int k = 0; k < 3; ++k) {
                bool found = false;
                float v = CircuitInputNominal(circuit, k, found, useEvents);
                // 1.73205 is the square root of three, the ratio of line to phase voltage in a
                // balanced three-phase system: 120 becomes about 207.8. Currents are not scaled.
                if (found && m_Config != nullptr && m_Config->HasLayoutFlag())
                    v *= 1.73205f;
                c.NominalVoltage[k] = found ? v : NotFoundNominal;
                float a = CircuitInputNominal(circuit, k + 3, found, useEvents);
                c.NominalCurrent[k] = found ? a : NotFoundNominal;
            }
        }
        m_Configs.push_back(c);
    }
}

bool TPQDifTransfert::HasNullVoltageNominal() const
{
    // Leaves out the trailing point. Writing i + 1 on the left also copes with an empty list,
    // where size() - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < m_Configs.size(); ++i) {
        // A point is null only if all three voltages are within 0.00001 of zero: 0, 0, 120 passes
        // and 0, 0, 0 does not.
        bool null = true;
        for (int k = 0; k < 3; ++k)
            null = null && m_Configs[i].NominalVoltage[k] >= -0.00001 &&
                   m_Configs[i].NominalVoltage[k] <= 0.00001;
        if (null)
            return true;
    }
    return false;
}

// ------------------------------------------------------------ periodic data

double TPQDifTransfert::ProcessPeriodicFile(int options)
{
    // Made before the log is opened, so the log is detached on each way out, exceptions included.
    TStepLog detach(m_TenMinLog);
    if (DebugSwitch("PQ10MinTraces"))
        OpenStepLog(m_TenMinLog, "PQ_10MinLog_");
    try {
        // Only a lack of memory is handled here, giving the date 0. Other exceptions of the step
        // go on to the caller.
        return PeriodicStep(options);
    } catch (const std::bad_alloc& e) {
        TLogEvent event(kFunctionPqProcessing);
        event.SetRecorder(m_Link->GetOrvNumber(), static_cast<uint8_t>(m_Link->GetOrvType()), 0);
        event.LogMemoryError(PQT_PERIODIC_MEMORY);
        m_Link->LogException(EOrv32Exception(PQT_PERIODIC_MEMORY, 100, e.what()), false);
        return 0.0;
    }
}

namespace {

template <class Data>
void ReadOrThrow(Data& data, int number, const std::string& file)
{
    // There are two kinds of failure. A read error noted by the reader becomes a parsing exception
    // with the result code -9998, and the note is cleared first so that it does not count against
    // a later read. Anything else becomes a logged exception whose message names the data file.
    if (data.ReadData())
        return;
    if (data.HasReadError()) {
        data.ClearReadError();
        throw EOrv32ParsingException(number, -9998);
    }
    // A data folder removed while the order ran is named.
    EOrv32LogException failure(0, number, 1326);
    failure.Message = OrvCommon::FileErrorText(failure.Message, file, ERROR_PATH_NOT_FOUND);
    throw failure;
}

} // namespace

TMpInfo& TPQDifTransfert::StepPoints()
{
    // Both steps check m_Config before calling this, because a list marked FromConfiguration is
    // built from its circuits. The list must not be empty afterwards: the periodic step passes on
    // its size less one, which would otherwise be -1.
    TMpInfo& mp = Points();
    if (mp.FromConfiguration)
        mp.BuildFromConfiguration(m_Config->GetCircuits());
    if (mp.Points.empty())
        mp.Points.emplace_back(); // the trailing point is always there
    return mp;
}

bool TPQDifTransfert::RunFileStep(const char* name, const char* label, int number, bool throwForeign,
                                  const std::function<void(const std::string&)>& generate)
{
    // Returns true only if the file was generated. Lack of memory passes through to the step's
    // caller, and an EAException is always logged and gives false. For other exceptions
    // throwForeign decides: true ends the whole step with a new exception, false logs it and lets
    // the step go on to its next file.
    const std::string path = FileOf(name);
    try {
        generate(path);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const EAException& e) {
        // The user sees the text of the error code as status, while the log entry gets the full
        // message.
        Status(e.GetCodeText(e.GetErrorCode()));
        CORVANE_TRACE('X') << name << ": " << e.Message;
        m_Link->LogException(EOrv32Exception(number, e.GetErrorCode(), e.Message), false);
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << name << ": " << e.what();
        // A file that the disk or its folder refused says why.
        const unsigned long osError = HarlVontar::FileErrorOf(e);
        const int code = FileStepCode(osError);
        // Set for the record and event files. A failed histogram or IEC file is only logged, so
        // the other files of the step are still made.
        if (throwForeign) {
            ReportFailedFile(path, label);
            EOrv32LogException failure(0, number, code);
            failure.Message = FileStepText(failure.Message, path, osError);
            throw failure;
        }
        EOrv32Exception failure(number, code, e.what());
        failure.Message = FileStepText(failure.Message, path, osError);
        m_Link->LogException(failure, false);
    } catch (...) {
        CORVANE_TRACE('X') << name << ": No additional info";
        if (throwForeign) {
            ReportFailedFile(path, label);
            throw EOrv32LogException(0, number, 23);
        }
        m_Link->LogException(EOrv32Exception(number, 23, "unknown exception"), false);
    }
    ReportFailedFile(path, label);
    return false;
}

void TPQDifTransfert::ReportFailedFile(const std::string& path, const char* label)
{
    // The file is handed over only when whole: a failed one never took the
    // place of the previous file, which stays.
    CORVANE_TRACE('T') << "Error while generating " << label << " File " << path << ".";
}

namespace {

// The builders of one periodic step point into its data: they are dropped
// with it, however the step ends.
template <class A, class B, class C>
class TBuildersOfStep {
public:
    // Takes references to the transfer's own pointers, still empty at this point, so builders
    // created later in the step are covered too.
    TBuildersOfStep(A& a, B& b, C& c) : m_A(a), m_B(b), m_C(c) {}
    ~TBuildersOfStep()
    {
        m_A.reset();
        m_B.reset();
        m_C.reset();
    }
    TBuildersOfStep(const TBuildersOfStep&) = delete;
    TBuildersOfStep& operator=(const TBuildersOfStep&) = delete;

private:
    A& m_A;
    B& m_B;
    C& m_C;
};

} // namespace

double TPQDifTransfert::PeriodicStep(int options)
{
    TActiveTransfer active(this);
    Status("Process Periodic File");
    const std::string dataFile = platform::win32::ResolvePath(FileOf("tmpPq.p"));
    if (m_Config == nullptr)
        throw EOrv32Exception(PQT_READ_RECORDINGS, 23, "no PQ configuration read");

    Status("Recording extraction... ");
    // All three kinds of data are read from the same file before anything is generated, so an
    // unreadable file stops the step while no PQDIF file of this run exists yet.
    TRecordingData recordings(dataFile, m_From, m_To, m_TimeBias, m_Config.get());
    ReadOrThrow(recordings, PQT_READ_RECORDINGS, dataFile);
    Status("Statistic extraction...");
    TStatisticData statistics(dataFile, m_From, m_To, m_TimeBias, m_Config.get());
    ReadOrThrow(statistics, PQT_READ_STATISTICS, dataFile);
    Status("Histogram extraction...");
    TCPFData histograms(dataFile, m_From, m_To, m_TimeBias, m_Config.get());
    ReadOrThrow(histograms, PQT_READ_HISTOGRAMS, dataFile);
    // Must stay below the three data objects: locals are destroyed in reverse order, so the
    // builders go before the data they point to.
    TBuildersOfStep<decltype(m_Recordings), decltype(m_Histograms), decltype(m_IEC)> builders(
        m_Recordings, m_Histograms, m_IEC);

    TMpInfo& mp = StepPoints();
    std::vector<std::string> names;
    for (const auto& p : mp.Points)
        names.push_back(p.Name);
    const int n = static_cast<int>(names.size());
    // The selection has to come before the builders are made, since they work on these same
    // objects.
    recordings.KeepSelectedChannels(n, names.data());
    statistics.KeepSelectedChannels(n, names.data());
    histograms.KeepSelectedChannels(n, names.data());
    // With four entries in the list, three points are exported.
    const int points = n - 1; // the periodic files leave the trailing point out

    // BuildPointConfigs appends, so entries left by an earlier step would shift the points against
    // their configurations. Events are not consulted for nominal values here.
    m_Configs.clear();
    BuildPointConfigs(false);
    if (HasNullVoltageNominal()) {
        CORVANE_TRACE('E') << "A null nominal value for Voltage CQ is found.";
        throw EOrv32LogException(0, PQT_PERIODIC_NULL_NOMINAL, 23);
    }

    // The latest date of the files written; a failed file gives none.
    std::priority_queue<double> dates;
    if ((options & PQ_OPTION_NO_REC) == 0) {
        Status("Recording pqdif file Generation... ");
        m_Recordings.reset(new TRecordingPqdif(&recordings, &mp));
        if (RunFileStep("Record.pqd", "Record", PQT_RECORD_GENERATOR, true, [&](const std::string& path) {
                // The generator gets raw pointers into m_Configs and the point list, so neither
                // may grow while it is running.
                TPqdifRecGen gen(m_Device, m_Configs.data(), path, points, mp.Points.data(),
                                 RecGenFlags(true, false, false), m_Recordings->GetRecordCount(), 0,
                                 GetRecordSizeCallback, ReadRecordCallback, ReadRecordFullFeaturesCallback,
                                 nullptr, nullptr);
                Status("Create Pqdif Record File");
                gen.GeneratePQDIFData(true);
            })) {
            const double d = m_Recordings->GetLastAcquiredDate();
            CORVANE_TRACE('T') << "LastAcquiredDate for records : " << System::TDateTime(d);
            dates.push(d);
        }
    }
    if ((options & PQ_OPTION_NO_HIST) == 0) {
        Status("Histogram pqdif file Generation... ");
        // Takes statistics as well as histograms, so both must have been read and reduced to the
        // selected channels by now.
        m_Histograms.reset(new THistogramPqdif(&statistics, &histograms, &mp));
        if (RunFileStep("Histogram.pqd", "Histogram", PQT_HISTOGRAM_GENERATOR, false,
                        [&](const std::string& path) {
                            TPqdifHistGen gen(m_Device, m_Configs.data(), path, points, mp.Points.data(),
                                              m_Histograms->GetHistogramCount(), ReadHistogramAxisCallback,
                                              ReadHistogramCallback, ReadHistogramFullFeaturesCallback);
                            Status("Create Pqdif Histo File");
                            gen.GeneratePQDIFData(0, true);
                        })) {
            const double d = m_Histograms->GetLastAcquiredDate();
            CORVANE_TRACE('T') << "LastAcquiredDate for histograms : " << System::TDateTime(d);
            dates.push(d);
        }
    }
    if ((options & PQ_OPTION_NO_IEC) == 0) {
        Status("IEC610003/6 pqdif file Generation... ");
        // Draws on all three kinds of data, but not on the files made above; it also runs when
        // those were switched off by the options.
        m_IEC.reset(new TIEC6100036Pqdif(&recordings, &statistics, &histograms, &mp));
        if (RunFileStep("IEC6100036.Pqd", "IEC610003/6", PQT_IEC_GENERATOR, false,
                        [&](const std::string& path) {
                            // Declared before the generator because that gets a pointer into the
                            // vector, which has to live as long.
                            std::vector<int> reports = m_IEC->GetReportsPerMP(points);
                            TPqdifIECRepGen gen(m_Device, m_Configs.data(), path, points, mp.Points.data(),
                                                reports.data(), m_IEC->GetNbIECVar(), ReadVarFeatMPCallback,
                                                ReadReportGenInfoMPCallback, ReadReportInfoMPCallback,
                                                ReadReportInfo2MPCallback, ReadReportDataMPCallback);
                            Status("Create Pqdif IEC610003/6 File");
                            gen.GeneratePQDIFData();
                        })) {
            const double d = m_IEC->GetLastAcquiredDate();
            CORVANE_TRACE('T') << "LastAcquiredDate for IEC reports :" << System::TDateTime(d);
            dates.push(d);
        }
    }

    // Incomplete data does not hold back the files already written. The flag is how the caller
    // learns of it; it is only set here, not cleared.
    if (recordings.IsIncomplete() || statistics.IsIncomplete() || histograms.IsIncomplete())
        SetPqParsingError(true);
    Status("Periodic file processed... ");
    // The queue keeps the largest date on top: 45000.5 and 45001.0 give 45001.0. If each file
    // failed or was switched off, 0 stands for no date.
    return dates.empty() ? 0.0 : dates.top();
}

// ------------------------------------------------------------ events

double TPQDifTransfert::ProcessEventFile()
{
    double result = 0.0;
    Status("Process Events File");
    const std::string eventFile = platform::win32::ResolvePath(FileOf("tmppq.e"));
    TStepLog detach(m_EventLog);
    if (DebugSwitch("PQEventTraces")) {
        Status(m_Folder);
        OpenStepLog(m_EventLog, "PQ_EvtLog_");
    }
    CORVANE_TRACE('d') << "Corvane:ProcessEventFile";
    try {
        if (m_Config == nullptr)
            throw EOrv32Exception(PQT_EVENT_STEP, 23, "no PQ configuration read");
        // Checked before reading, so that a missing file is reported as such and not as a parsing
        // error.
        if (!FileExists(eventFile))
            throw EOrv32Exception(PQT_EVENT_STEP, 2, "no PQ event file " + eventFile);
        bool eventFlag = false;
        m_Events.ReadEvents(eventFile, m_EventOption ? 1 : 0, *m_Config, &eventFlag);
        if (m_Events.fileError) {
            // Ended early or of another recorder: nothing of it is exported,
            // so that the next download starts where this one did.
            m_Events.fileError = false;
            SetPqParsingError(true);
            throw EOrv32ParsingException(PQT_EVENT_STEP, -9998);
        }
        // Such events are only reported. The export goes on with the lists as they were read.
        if (eventFlag)
            m_Link->LogException(
                EOrv32Exception(PQT_EVENT_STEP, 23, "PQ events of " + eventFile + " could not be handled"),
                false);
        // Apart from lack of memory, exceptions from here and from the checks above go to the
        // caller, so 0 is returned only when memory ran out or the event file was not made.
        result = EventStep();
    } catch (const std::bad_alloc& e) {
        TLogEvent event(kFunctionPqProcessing);
        event.SetRecorder(m_Link->GetOrvNumber(), static_cast<uint8_t>(m_Link->GetOrvType()), 0);
        event.LogMemoryError(PQT_EVENT_STEP);
        m_Link->LogException(EOrv32Exception(PQT_EVENT_STEP, 100, e.what()), false);
    }
    return result;
}

double TPQDifTransfert::EventStep()
{
    TActiveTransfer active(this);
    TMpInfo& mp = StepPoints();
    const int n = static_cast<int>(mp.Points.size());
    TPQEventsLists& lists = m_Events.GetLists();
    // Comes before the count is taken: the generator asks for events by index, and a count from
    // before the selection could run past the end of the reduced lists.
    lists.KeepMeasurementPoints(n, mp.Points.data());
    const int eventCount = lists.GetEventCount();

    m_Configs.clear();
    // Here the events may supply the nominal values. The lookup sees only the events kept by the
    // selection above.
    BuildPointConfigs(true);
    if (HasNullVoltageNominal()) {
        CORVANE_TRACE('E') << "A null nominal value for Voltage CQ is found.";
        throw EOrv32LogException(0, PQT_EVENT_NULL_NOMINAL, 23);
    }
    Status("Create Pqdif Events File");
    // All n points are passed, the trailing one included, unlike in the periodic files. False
    // comes back only after an EAException that was already logged; other failures throw.
    if (!RunFileStep("Event.pqd", "Events", PQT_EVENT_GENERATOR, true, [&](const std::string& path) {
            TPqdifEventGen gen(m_Device, m_Configs.data(), path, n, mp.Points.data(), eventCount,
                               ReadEventCallback, ReadEventFullFeaturesCallback);
            Status("Create Pqdif Events File");
            gen.GeneratePQDIFData(true);
        }))
        return 0.0;
    // Reached only once the file is written, so a failed export does not move the acquired date
    // forward.
    return m_Events.lastDate;
}
