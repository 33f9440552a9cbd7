// TLinkThread: the worker thread that serves one link to one recorder.
//
// Call-out mode: reads "corvane.req" of the working directory, opens the
// connection, runs the requests and keeps the line for the request file's
// HangupTimeout seconds waiting for a new request (TriggerNewRequest), then
// hangs up.  Answer mode: waits for a recorder to call, accepts the call and
// runs the request files that the suite hands over one by one.
//
// The main window creates one at a time (CreateLinkThread), reads its state,
// re-triggers or closes it, aborts the connection and deletes it after the
// end message WM_APP+4.  Every layer that runs on the thread reports display
// lines through DisplayMessage and request failures through LogException.
//
// Locks: the main window's lock is always taken before the link lock; the
// thread never takes the main window's lock while it holds its own.
#pragma once

#include "src/cpp/orders/TransactionLog.h"
#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/OrvcomFile.h"
#include "com/sys/CriticalSection.h"
#include "platform/win32/FolderLock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CFile;
class EAException;
class TRequestFile;

// Display classes of the link's lines (bits of the display mask);
// DISPLAY_COMMANDS (2) comes with the port layer's display classes.
enum {
    DISPLAY_CONNECTION = 1,
    DISPLAY_DATA = 4,
    DISPLAY_SUMMARY = 8,
    DISPLAY_TIME = 16,
    DISPLAY_DEBUG = 128,
    DISPLAY_PORT_EVENTS = 256
};

// Failure numbers of the link thread and of the request-file execution.
constexpr int LINK_OTHER_RECORDER = 52000;
constexpr int LINK_BAD_ACCESS_TYPE = 52002;
constexpr int LINK_BAD_USER_NAME = 52003;
constexpr int LINK_BAD_IED_NAME = 52004;
constexpr int LINK_BAD_PASSWORD = 52005;
constexpr int LINK_BAD_ADDRESS = 52006;
constexpr int LINK_BAD_RAS_ENTRY = 52007;
constexpr int LINK_BAD_MODEM_CONFIG = 52008;
constexpr int LINK_BAD_REQUEST_COUNT = 52010;
constexpr int LINK_BAD_REQUEST_KIND = 52012;
constexpr int LINK_NO_EXECUTOR = 52013;
constexpr int LINK_NO_REQUEST_IN_TIME = 52014;
constexpr int LINK_MODEM_CONFIG_MEMORY = 52015;
constexpr int LINK_DISPLAY_OVERLOAD = 52016;
constexpr int LINK_DISPLAY_MEMORY = 52017;
constexpr int LINK_REQUEST_UNEXPECTED = 52018;
constexpr int LINK_FOLDER_BUSY = 52019;
constexpr int LINK_BAD_TIME = 52020;

// Error codes of these failures.
constexpr int ERR_BAD_ORV_SERIAL = 30;
constexpr int ERR_INVALID_DATE = 37;
constexpr int ERR_NO_MEMORY = 100;
constexpr int ERR_SYNCHRONIZATION = 110;
constexpr int ERR_BAD_COMMAND = 200;
constexpr int ERR_DISPLAY_OVERLOAD = 215;
constexpr int ERR_FATAL_REQUEST = 1044;
constexpr int ERR_FOLDER_BUSY = 1045;   // "another Corvane works in this folder"
constexpr int ERR_ORDER_ABORTED = 1007; // "Communication aborted"

// The 28-byte identity that heads the recorder files written for a link.
#pragma pack(push, 1)
struct OrvIdentityRecord {
    uint16_t OrvNumber;
    uint8_t OrvType;
    uint8_t Marker;      // 255
    char DeviceName[24]; // NUL-terminated when shorter than 24
};
#pragma pack(pop)
static_assert(sizeof(OrvIdentityRecord) == 28, "the identity record is 28 bytes");

// The display mask of the link's lines (the debug dialog's mask).
extern uint16_t g_DebugMask;

// The folder locks of the orders of this process: one link thread at a time
// takes and lets go of them; the main window lets go of the last order's
// once that thread has ended (ReleaseOrderFolders, which the link thread
// hands it as its OrderFoldersRelease).
platform::win32::FolderLocks& OrderFolderLocks();
// Lets go of the folders of the process's last order, its working folder's
// included (OrderFolders.cpp).
void ReleaseOrderFolders();

// The program's link thread, for the main window (the entry passes it as
// the main window's factory): a TLinkThread over the connection that the
// link layer's factory makes (SetConnectionFactory).
std::unique_ptr<ILinkThread> CreateLinkThread(bool answerMode, int16_t line);

class TLinkThread : public ILinkThread {
public:
    // Takes the connection to the recorder and starts the thread.  In answer
    // mode a negative line listens on TCP, else on that TAPI line.
    TLinkThread(bool answerMode, int16_t line, std::unique_ptr<IConnectionMgr> connection);
    ~TLinkThread() override;
    TLinkThread(const TLinkThread&) = delete;
    TLinkThread& operator=(const TLinkThread&) = delete;

    // Main-window side.
    int GetLinkState() override;
    void TriggerNewRequest() override;
    void CloseLine() override;
    void AbortConnection() override;
    // Whether the order must stop: the line was closed, or a termination
    // signal has been caught (seen from the moment it came, before the main
    // window has closed the line).  Checked before each request and each PQ
    // day, so that none begins after the stop.
    bool StopCaught();
    // 0 the body ended, 1 time-out, 2 no end event.
    int WaitForExecuteEnd(uint32_t milliseconds) override;
    std::string GetDataDirectory() override;
    uint16_t GetOrvNumber() override { return m_wOrvNumber; }
    int GetOrvType() override { return static_cast<int>(m_OrvType); }
    void SetAutoCallAnswer(uint8_t answer) override;
    std::function<void()> OrderFoldersRelease() override { return ReleaseOrderFolders; }

    // Services for the layers that run on the link thread.
    void DisplayMessage(uint16_t displayClass, const std::string& text);
    void ShowFileVersionStatus(unsigned fileNumber, uint16_t status);
    // Records the failure as the current request's result; with the abort
    // flag the remaining requests are refused.
    void LogException(const EAException& e, bool abortTransaction);
    void FillIdentityRecord(OrvIdentityRecord& record);
    // An exchange of the order read the recorder's own number (its system
    // or sub-recorder parameter file).
    void NoteRecorderNumber(uint16_t number) { m_RecorderNumber = number; }
    // A status record that an exchange of the order read: the recorder's
    // number (bytes 10-11) and its model code (byte 13).
    void NoteStatusRecord(const uint8_t* record);
    // After a Lark's or Wren's refusal: ": the recorder is a Wren, not a
    // Lark (DeviceType=1)" when its status record names another series than
    // the order's, else empty.  The record is asked when no exchange of the
    // order read it; a recorder that does not give it adds nothing.
    std::string OtherSeriesText();
    IConnectionMgr& GetConnectionMgr() { return *m_ConnectionMgr; }
    TTransactionLog& GetTransactionLog() { return m_TransactionLog; }
    TDiskSpace& GetDiskSpace() { return m_DiskSpace; }
    std::string GetDeviceName() const { return m_DeviceName; }
    std::string GetRequestFileName() const { return m_RequestFileName; }
    const std::vector<uint8_t>& GetModemConfig() const { return m_ModemConfig; }
    // The Kite directory that this order downloaded, long or compact, under
    // the name it is kept by ("Orvdir", or "TpDir" under the suite); empty
    // while the order made none.  A record request reads that one.
    void NoteKiteDirectory(bool compact, const std::string& path)
    {
        m_KiteDirectoryOfOrder[compact ? 1 : 0] = path;
    }
    const std::string& GetKiteDirectoryOfOrder(bool compact) const
    {
        return m_KiteDirectoryOfOrder[compact ? 1 : 0];
    }

    // Request-file execution (run on the link thread).
    void ReadRequestFile();
    void ReadModemSetup(TRequestFile& requestFile);
    bool ExecuteAllRequests();
    // The key read last named in the text of the current request's key error.
    void NameRefusedKey(const TRequestFile& requestFile);
    // The link's cause in the text of a request that failed on it; a lost
    // link stops the order.
    void NameLinkFailure();

    // The recorder's number, read by the status request from its own status
    // record (the first bytes of `collected`) when the order's check waits
    // for it: noted and compared.  False when the order was refused; throws
    // when the record is cut.
    bool StatusRecordIsTheOrders(CFile& collected);

    // Tests: every change of the link state is reported here (on the thread
    // that makes it, outside the link lock); the length of one second of
    // the hang-up wait.  Set before the thread is made.
    static void SetStateObserver(std::function<void(int)> observer);
    static void SetSecondLength(uint32_t milliseconds);

private:
    void Execute();
    void ExecuteRequestFiles();
    int ProcessAutoAnswer();
    // 0 new request, 1 time-out, 2 no waiting (or closed from outside).
    int WaitForNewRequest();
    // After an order: true (shown) when its line can carry no further order.
    bool LineDeadAfterOrder();
    void SetLinkState(int state);
    static void NotifyState(int state);
    bool NewRequestPending();
    void PostConnectionText();
    void HandleLoopException(const EAException& e, bool fileException);
    // The folder locks of an order (OrderFolders.cpp): the working folder
    // first, then, once the request file is read, its data folders; the
    // own temporaries of killed runs are swept under them.  A folder that
    // stays busy until the order's deadline, or that cannot be locked, fails
    // the order (ERR_FOLDER_BUSY); a close meanwhile aborts it.  Without the
    // working folder's lock the response file is not written (it is the
    // other program's).  LockDataFolders is false when it had to let go of
    // the working folder to take every folder in its order: the request file
    // is then read again.
    void LockWorkingFolder();
    bool LockDataFolders(TRequestFile& requestFile);
    // The pause of a wait for a folder: until the wake event or ms, false
    // once the order is closed.
    bool FolderPause(int ms);
    // The request file's keys, then the data folders' locks; false as
    // LockDataFolders.
    bool ReadRequestKeys();
    // The recorder a refused request file names (its DeviceSN as written),
    // for the order's answer; only while no line is open.
    void NameRecorderOfRefusedFile();
    // Ends the order: its response, then the data folders' locks (the
    // working folder's stays till the suite has the order's end).
    void EndOrder();
    // False when the line was closed (a close before the link opened).
    bool EnterConnecting();
    // Once the line was closed or the stop caught (StopCaught): true, and
    // the order, unless a request's error has stopped
    // it already, is aborted as a whole (1007).  No request begins then.
    bool AbortIfClosed();
    // The order's abort by a close (1007, number 52001).
    static EOrv32LogException OrderAborted();
    void UpdatePhoneBookSpeed(TRequestFile& requestFile);
    // Before the first request of the order that changes a Lark or Wren or
    // reads what it stores under the order's number: the recorder's own
    // number (from an exchange of the order that read it, else from its
    // system parameter file for a Wren, its status record for a Lark) must
    // be the order's DeviceSN.  False when it is not, or cannot be read: the
    // request is refused and the order stopped.  In the technician mode the
    // mismatch is only logged.  A Lark's status request that comes first
    // is let through: its own status record is the check
    // (StatusRecordIsTheOrders), and one that ends without the number stops
    // the order (EndStatusCheck).
    bool RecorderIsTheOrders(int kind);
    // The number read compared with the order's: false (the request refused
    // and the order stopped, the mismatch logged) when it is another.
    bool RecorderNumberIsTheOrders();
    void EndStatusCheck();
    // A Lark's number from its status record; throws what failed.
    void FetchStatusNumber();

    bool m_bQueueFullReported = false;
    uint32_t m_OrvType = 0;
    bool m_bAnswerMode;
    bool m_bNewRequest;
    uint16_t m_wOrvNumber = 0;
    // The recorder's own number as an exchange of the order read it (-1:
    // none yet), and whether the order's number was compared with it.
    int32_t m_RecorderNumber = -1;
    bool m_bRecorderChecked = false;
    // The order's check waits for the status request's own status record.
    bool m_bStatusChecks = false;
    // The model code of the recorder's status record (-1: none read yet).
    int32_t m_RecorderModel = -1;
    uint32_t m_HangupTimeout = 30;
    std::string m_DeviceName;
    std::string m_RequestFileName;
    std::string m_DataDirectory;
    std::vector<uint8_t> m_ModemConfig;
    std::string m_KiteDirectoryOfOrder[2];
    HANDLE m_hStopListenEvent = nullptr;
    HANDLE m_hEndEvent = nullptr;
    // Set with the new-request flag and by CloseLine: ends the hang-up wait.
    HANDLE m_hWakeEvent = nullptr;
    std::string m_ConnectionKindText, m_ConnectionDetailText;
    int m_LinkState = LINK_IDLE;
    // Set by CloseLine and never cleared: the state stays LINK_HANGUP, so
    // that a close is not undone by a later step of the order.
    bool m_bLineClosed = false;
    TTransactionLog m_TransactionLog;
    // The process's folder locks (OrderFolderLocks).
    platform::win32::FolderLocks& m_FolderLocks = OrderFolderLocks();
    std::chrono::steady_clock::time_point m_FolderDeadline;
    std::unique_ptr<IConnectionMgr> m_ConnectionMgr;
    TDiskSpace m_DiskSpace;
    com::sys::CriticalSection m_Lock;
    std::thread m_Thread;
};

// True once an order of this process found its working folder held by
// another program until its deadline, or could not lock it (it then wrote
// no response file).
bool WorkingFolderWasBusy();

// The phone-book entries of the dial-up networking library, as far as the
// link thread looks at them.
class IDialUpEntries {
public:
    virtual ~IDialUpEntries() = default;
    virtual bool IsLoaded() = 0;
    virtual std::vector<std::string> GetEntryNames() = 0;
    // The entry's type (3: direct serial connection), -1 when unknown.
    virtual int GetEntryType(const std::string& entry) = 0;
};
typedef std::function<std::unique_ptr<IDialUpEntries>()> TDialUpEntriesFactory;
// Set by the dial-up layer; without it the phone book is never touched.
void SetDialUpEntriesFactory(TDialUpEntriesFactory factory);
// The folder of a shell folder id (35 common application data, 26 the
// user's), from the setting CORVANE_SHELL_FOLDER_<id>; empty when not set.
std::string GetShellFolderPath(int folderId);

// Creates the program's connection for a link thread; the link layer sets
// it.  Without one, a link thread cannot reach a recorder: its opening fails
// with a transaction error.
typedef std::function<std::unique_ptr<IConnectionMgr>()> TConnectionFactory;
void SetConnectionFactory(TConnectionFactory factory);
