// The folders of an order: one program at a time in the working folder and
// in each data folder, for the whole order; the own temporaries that a
// killed run left there are swept once the locks are held.
#include "src/cpp/CommandLine.h"
#include "src/cpp/LinkThread.h"
#include "src/cpp/RequestFile.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/Events.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// How long an order waits for a folder that another program holds.
constexpr long kFolderWaitMs = 60000;
constexpr long kLongestFolderWaitMs = 3600000;

std::atomic<bool> g_WorkingFolderBusy{false};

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

void TLinkThread::LockWorkingFolder()
{
    m_FolderLocks.ReleaseAll();
    m_FolderDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FolderWaitMs());
    const std::string folder = g_CorvaneParams.GetWorkingDirectory();
    auto pause = [this](int ms) {
        WaitForSingleObject(m_hWakeEvent, static_cast<DWORD>(ms));
        return GetLinkState() != LINK_HANGUP;
    };
    const platform::win32::FolderLocks::Result r = m_FolderLocks.Acquire(folder, m_FolderDeadline, pause);
    if (r == platform::win32::FolderLocks::Locked || r == platform::win32::FolderLocks::Unlocked) {
        // Closed before the order began (a signal at the start): aborted,
        // and the response says so.
        if (GetLinkState() == LINK_HANGUP)
            throw EOrv32LogException(6, 52001, ERR_ORDER_ABORTED);
        return;
    }
    // The response file there is the other program's: this order's result
    // goes to the suite and to standard error only.
    m_TransactionLog.LeaveResponseFile();
    if (r == platform::win32::FolderLocks::Stopped)
        throw EOrv32LogException(0, LINK_FOLDER_BUSY, ERR_ORDER_ABORTED);
    g_WorkingFolderBusy = true;
    EOrv32LogException e(0, LINK_FOLDER_BUSY, ERR_FOLDER_BUSY);
    std::fprintf(stderr, "Corvane: %s: %s; no response file written\n", folder.c_str(), e.Message.c_str());
    std::fflush(stderr);
    throw e;
}

void TLinkThread::LockDataFolders(TRequestFile& requestFile)
{
    // Every folder the order writes into: the data directory, each
    // request's own data path and the PQDIF export folder.
    std::vector<std::string> folders{requestFile.GetDataDirectory()};
    const int count = requestFile.TIniFile::ReadInteger("General", "NbRequest", 0);
    for (int n = 1; n <= count && n <= MAX_REQUEST_RESULTS; ++n) {
        const std::string path =
            requestFile.TIniFile::ReadString("Request" + std::to_string(n), "DataPath", "");
        if (!path.empty())
            folders.push_back(path);
    }
    const std::string exportPath = requestFile.TIniFile::ReadString("PQDIF", "ExportPath", "");
    if (!exportPath.empty())
        folders.push_back(exportPath);
    auto pause = [this](int ms) {
        WaitForSingleObject(m_hWakeEvent, static_cast<DWORD>(ms));
        return GetLinkState() != LINK_HANGUP;
    };
    for (const std::string& folder : platform::win32::LockOrder(folders)) {
        const platform::win32::FolderLocks::Result r = m_FolderLocks.Acquire(folder, m_FolderDeadline, pause);
        if (r == platform::win32::FolderLocks::Stopped)
            throw EOrv32LogException(0, LINK_FOLDER_BUSY, ERR_ORDER_ABORTED);
        if (r == platform::win32::FolderLocks::Busy) {
            CORVANE_TRACE('E') << "Folder busy: " << folder;
            throw EOrv32LogException(0, LINK_FOLDER_BUSY, ERR_FOLDER_BUSY);
        }
    }
    const int swept = m_FolderLocks.SweepTemporaries();
    if (swept > 0)
        CORVANE_TRACE('D') << "Temporaries of an earlier run removed: " << swept;
}

void TLinkThread::EndOrder()
{
    m_TransactionLog.EndTransaction(m_wOrvNumber);
    m_FolderLocks.ReleaseAll();
}
