// The folders of an order: one program at a time in the working folder and
// in each data folder, for the whole order; the own temporaries that a
// killed run left there are swept once the locks are held.  The working
// folder is locked from the reading of the request file (the data folders
// are known only then) until the suite has the order's end; every folder is
// taken in the one order of LockOrder, so that crossed orders (one working
// in X and writing into Y, the other the other way round) run one after the
// other instead of each holding what the other waits for.  An export
// folder that the order would make is made before the locks are taken, so
// that it is the order's own from its start like the others.
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/pqdif/devpqdifengine.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/Events.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// How long an order waits for a folder that another program holds.
constexpr long kFolderWaitMs = 60000;
constexpr long kLongestFolderWaitMs = 3600000;
// "File open error": the response file cannot be made in the working folder.
constexpr int kCodeResponseFileOpen = 15;

std::atomic<bool> g_WorkingFolderBusy{false};

using platform::win32::FolderLocks;

// The working folder cannot be had: the response file there is another
// program's (or may be), so the result goes to the suite and to standard
// error only.
void WorkingFolderFailure(TTransactionLog& log, FolderLocks::Result r, const std::string& folder,
                          const std::string& why)
{
    log.LeaveResponseFile();
    if (r == FolderLocks::Stopped)
        throw EOrv32LogException(0, LINK_FOLDER_BUSY, ERR_ORDER_ABORTED);
    g_WorkingFolderBusy = true;
    EOrv32LogException e(0, LINK_FOLDER_BUSY, ERR_FOLDER_BUSY);
    if (r == FolderLocks::Failed)
        e.Message = why;
    std::fprintf(stderr, "Corvane: %s: %s; no response file written\n", folder.c_str(), e.Message.c_str());
    std::fflush(stderr);
    throw e;
}

// A data folder that cannot be had fails the order: busy till the deadline,
// or not to be locked (the text says why).
void DataFolderFailure(FolderLocks::Result r, const std::string& folder, const std::string& why)
{
    if (r == FolderLocks::Stopped)
        throw EOrv32LogException(0, LINK_FOLDER_BUSY, ERR_ORDER_ABORTED);
    EOrv32LogException e(0, LINK_FOLDER_BUSY, ERR_FOLDER_BUSY);
    if (r == FolderLocks::Failed)
        e.Message = why;
    else
        e.Message += ": " + folder; // which of the order's folders
    CORVANE_TRACE('E') << "Folder " << (r == FolderLocks::Failed ? "not locked: " : "busy: ") << folder
                       << (r == FolderLocks::Failed ? " (" + why + ")" : std::string());
    throw e;
}

bool Had(FolderLocks::Result r)
{
    return r == FolderLocks::Locked || r == FolderLocks::Unlocked;
}

// Whether a request of the order exports through the PQDIF engine: a record
// exported to PQDIF, PQ data exported with its POF.
bool ExportsThroughEngine(TRequestFile& requestFile, int count)
{
    for (int n = 1; n <= count && n <= MAX_REQUEST_RESULTS; ++n) {
        const std::string section = "Request" + std::to_string(n);
        if (requestFile.TIniFile::ReadInteger(section, "OptionFlags", 0) == 3 ||
            requestFile.TIniFile::ReadString(section, "Option", "").find("PQDIF-POF") != std::string::npos)
            return true;
    }
    return false;
}

// An export folder that is not there yet is made before the folders are
// locked, so that it is locked with them: otherwise the engine would make it
// later and write there unlocked, and a second order naming it would lock
// it and sweep this one's temporaries.  A folder that cannot be made is
// left to the export, which then fails saying why.
void MakeExportFolder(const std::string& folder)
{
    if (const int err = platform::win32::MakeFolders(platform::win32::FolderPath(folder)))
        CORVANE_TRACE('W') << "Export folder " << folder << " not made: " << std::strerror(err);
}

long FolderWaitMs()
{
    if (const char* v = std::getenv("CORVANE_FOLDER_WAIT_MS"); v && *v) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end && *end == '\0' && ms >= 0 && ms <= kLongestFolderWaitMs)
            return ms;
    }
    return kFolderWaitMs;
}

} // namespace

bool WorkingFolderWasBusy()
{
    return g_WorkingFolderBusy.load();
}

bool TLinkThread::EnterConnecting()
{
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        if (m_LinkState == LINK_HANGUP)
            return false;
        if (m_LinkState == LINK_CONNECTING)
            return true;
        m_LinkState = LINK_CONNECTING;
    }
    NotifyState(LINK_CONNECTING);
    return true;
}

platform::win32::FolderLocks& OrderFolderLocks()
{
    // Never destroyed: a link thread may still hold its folders while the
    // process ends.
    static FolderLocks* locks = new FolderLocks;
    return *locks;
}

void ReleaseOrderFolders()
{
    OrderFolderLocks().ReleaseAll();
}

bool TLinkThread::FolderPause(int ms)
{
    WaitForSingleObject(m_hWakeEvent, static_cast<DWORD>(ms));
    return GetLinkState() != LINK_HANGUP;
}

void TLinkThread::LockWorkingFolder()
{
    m_FolderDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FolderWaitMs());
    const std::string folder = g_CorvaneParams.GetWorkingDirectory();
    // A folder that could take no response is refused before the link.
    if (const std::string refusal =
            WorkingFolderRefusal(folder, g_CorvaneParams.GetWorkingDirectoryAsGiven());
        !refusal.empty()) {
        EOrv32FileException e(folder.c_str(), RSP_FILE_OPEN, kCodeResponseFileOpen, 0);
        e.Message = refusal;
        throw e;
    }
    // The working folder of the session's order before stays held when it is
    // this one's as well.
    m_FolderLocks.ReleaseAllBut({folder});
    auto pause = [this](int ms) { return FolderPause(ms); };
    const FolderLocks::Result r = m_FolderLocks.Acquire(folder, m_FolderDeadline, pause);
    if (!Had(r))
        WorkingFolderFailure(m_TransactionLog, r, folder, m_FolderLocks.Failure());
    // The answer of an earlier order goes before this one runs: a killed
    // order leaves none, and none that is not its own.
    const std::string response = platform::win32::JoinPath(folder, TTransactionLog::ResponseFileName);
    if (const DWORD error = platform::win32::RemoveHandedOver(response))
        CORVANE_TRACE('E') << "The earlier response " << response << " stays (Win32 error " << error << ")";
    // Closed before the order began (a signal at the start): aborted, and
    // the response says so.
    if (GetLinkState() == LINK_HANGUP)
        throw OrderAborted();
}

bool TLinkThread::LockDataFolders(TRequestFile& requestFile)
{
    // Every folder the order writes into: the data directory, each
    // request's own data path and the PQDIF export folder (the program's
    // own folder when the request file names none), with the working folder.
    const std::string working = g_CorvaneParams.GetWorkingDirectory();
    std::vector<std::string> folders{working, requestFile.GetDataDirectory()};
    const int count = requestFile.TIniFile::ReadInteger("General", "NbRequest", 0);
    for (int n = 1; n <= count && n <= MAX_REQUEST_RESULTS; ++n) {
        const std::string path =
            requestFile.TIniFile::ReadString("Request" + std::to_string(n), "DataPath", "");
        if (!path.empty())
            folders.push_back(path);
    }
    const std::string exportPath = requestFile.TIniFile::ReadString("PQDIF", "ExportPath", "");
    const bool exports = ExportsThroughEngine(requestFile, count);
    if (!exportPath.empty()) {
        if (exports)
            MakeExportFolder(exportPath);
        folders.push_back(exportPath);
    } else if (exports) {
        folders.push_back(HarlVontar::TDevPQDIFEngine::BaseFolder(""));
    }
    auto pause = [this](int ms) { return FolderPause(ms); };
    // Those of an earlier reading that this one no longer names go.
    m_FolderLocks.ReleaseAllBut(folders);
    const std::vector<std::string> order = platform::win32::LockOrder(folders);
    size_t lastHeld = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (m_FolderLocks.Holds(order[i]))
            lastHeld = i + 1;
    }
    // A folder that comes before one held already is only tried: waiting
    // for it while holding a later one could wait for a program that waits
    // for this one.
    bool outOfOrder = false;
    for (size_t i = 0; i < order.size() && !outOfOrder; ++i) {
        if (m_FolderLocks.Holds(order[i]))
            continue;
        const bool tryOnly = i < lastHeld;
        const FolderLocks::Result r = m_FolderLocks.Acquire(
            order[i], tryOnly ? std::chrono::steady_clock::now() : m_FolderDeadline, pause);
        if (tryOnly && r == FolderLocks::Busy)
            outOfOrder = true;
        else if (!Had(r))
            DataFolderFailure(r, order[i], m_FolderLocks.Failure());
    }
    if (outOfOrder) {
        // All let go and taken again in their order; the request file is
        // read once more, as it may have changed meanwhile.
        CORVANE_TRACE('D') << "Folders taken again in their order";
        m_FolderLocks.ReleaseAll();
        for (const std::string& folder : order) {
            const FolderLocks::Result r = m_FolderLocks.Acquire(folder, m_FolderDeadline, pause);
            if (Had(r))
                continue;
            const std::string why = m_FolderLocks.Failure();
            if (!m_FolderLocks.Holds(working)) {
                // For the response the working folder alone, tried once:
                // holding nothing else, this cannot wait for anybody.
                m_FolderLocks.ReleaseAll();
                // Stopped meanwhile, it still answers in its own working
                // folder when it gets it back.
                const FolderLocks::Result w =
                    m_FolderLocks.Acquire(working, std::chrono::steady_clock::now(), pause);
                if (!Had(w))
                    WorkingFolderFailure(m_TransactionLog, r == FolderLocks::Stopped ? r : w, working,
                                         m_FolderLocks.Failure());
            }
            DataFolderFailure(r, folder, why);
        }
        return false;
    }
    const int swept = m_FolderLocks.SweepTemporaries();
    if (swept > 0)
        CORVANE_TRACE('D') << "Temporaries of an earlier run removed: " << swept;
    return true;
}

void TLinkThread::EndOrder()
{
    m_TransactionLog.EndTransaction(m_wOrvNumber);
    // The working folder stays held until the suite has the order's end
    // (ReleaseOrderFolders) or the next order of the session takes another.
    m_FolderLocks.ReleaseAllBut({g_CorvaneParams.GetWorkingDirectory()});
}
