// TfoMain: the program's only window and the owner of the running system:
// the IPC dispatcher and at most one link thread.  It starts, re-triggers,
// aborts and closes transactions on the suite's orders, turns the other
// threads' notifications into display, status and answers, runs the alive
// timer and keeps the rolling log view.
#pragma once

#include "src/cpp/shell/Hvstray.h"
#include "src/cpp/shell/MainWindowServices.h"
#include "src/cpp/shell/Rolledit.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class TfoMain : public HarlVontar::TTaskbarIconForm {
public:
    // The program's entry passes its dispatcher and link thread; tests pass
    // doubles.
    TfoMain(TForm* owner, TCorvaneIPCFactory ipcFactory, TLinkThreadFactory linkFactory);
    ~TfoMain() override;

    // Orders of the IPC dispatcher.
    void StartTransaction(bool callDevice, uint16_t line);
    void AbortConnection();
    void CloseConnection();
    std::recursive_mutex& GetCriticalSection() { return m_Lock; }

    // What the link thread hands over.  Each call stores a copy under the
    // lock and posts the matching message, so no pointer into the thread's
    // state crosses to the main thread.  QueueDisplayLine returns false when
    // the queue already holds MaxDisplayLines lines (the line is dropped).
    bool QueueDisplayLine(const std::string& text);
    size_t DisplayLineCount();
    void PostConnectionText(const std::string& kind, const std::string& detail);
    void PostTransferStatistics(const uint8_t (&record)[kTransferStatisticsSize]);
    // Whether display lines are wanted: visible and not minimised.
    bool IsShowingLines() const { return Visible(); }

    static constexpr size_t MaxDisplayLines = 500;

    // Handlers (also reached through the menus, buttons and timers).
    void OnAliveTimer();
    void tiTrayTimer();
    void UpdateStatus();
    void StatusBar1Resize();
    void UpdateThroughput();
    void RequestShutDown();
    // A termination signal (SIGTERM, SIGINT): the close of the window, as
    // the shut-down items give it, without the question and whatever the
    // manual exit: the order is aborted, its response written, the program
    // ends.
    void CloseOnSignal();
    void ShowFromTray();
    // The menu, button and tray handlers.
    void Button1Click() { RequestShutDown(); }
    void Button2Click() { HideForm(); }
    void FileKillExecute() { RequestShutDown(); }
    void KillProcess2Click() { RequestShutDown(); }
    void V1Click() { ShowFromTray(); }
    void Copy1Click();
    void CommDebugExecute();
    void HelpAboutExecute();
    void CheckBox1Click();
    void cbStayonTopClick();
    std::string GetDataDirectoryId();
    static int GetDpiScale();
    static bool IsVistaOrLater();

    // Components (headless: tests read them).
    TPanel paStatus, paConnType, paOrvSerNum, paConnTime;
    TPanel laConnType, laOrvSerNum, laConnTime;
    TCheckBox CheckBox1, cbStayonTop;
    TButton Button1, Button2;
    TStatusBar StatusBar1;
    TRollEdit RollEdit1;
    TTimer AliveTimer, tiTray;
    TMenuItem Killprocess1, Copy1, Debug1, About1, V1, KillProcess2;
    TMenuItem File1, Edit1, Comm1, Help1;
    TMainMenu MainMenu1;
    TPopupMenu puTray;

    // State (read by tests).
    ILinkThread* LinkThread() { return m_pLinkThread.get(); }
    ICorvaneIPC* IPC() { return m_pIPC.get(); }
    bool WaitingForCall() const { return m_bWaitingForCall; }
    bool HideOnClose() const { return m_bHideOnClose; }
    bool ManualExit() const { return m_bManualExit; }
    double ConnectionTime() const { return m_ConnectionTime; }
    int Throughput() const { return m_iThroughput; }
    std::string TrayTip() const { return m_sTrayTip; }
    int PendingStartRetries() const { return static_cast<int>(m_PendingStarts.size()); }
    // The initialisation failed and ended the application.
    bool InitFailed() const { return m_bInitFailed; }

protected:
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam) override;
    void FormCloseQuery(bool& canClose) override;
    void FormClose() override;
    void FormShow() override;

private:
    void Init();
    void AdaptToScreenDpi();
    void OnEndSession(int endCode);
    void WMDisplayLine(WPARAM wParam);
    void WMConnectionText();
    void WMTransferStatistics(const MSG& msg);
    void WMCloseProgram();
    void WMCopyData(WPARAM wParam, LPARAM lParam);
    void WMIpcData(WPARAM wParam, LPARAM lParam);
    // An order the transport could not carry: answered as a failed order
    // (22 with "Bad command length", then 48 unless a link thread will
    // send it at its end), the limit logged.
    void WMOrderTooLong(size_t characters, size_t limit);
    // Waits for the link thread's end while serving sent messages.
    void WaitForLinkEnd(ILinkThread* link);
    void DeleteLinkThread();
    void RetryStartLater();
    // After the stop: each order read meanwhile, or waiting behind the one
    // stopped, is answered (aborted, no request runs) before the program
    // ends.
    void AnswerOrdersAfterStop();

    TCorvaneIPCFactory m_IPCFactory;
    TLinkThreadFactory m_LinkFactory;
    // The last link thread's release of its orders' folders.
    std::function<void()> m_ReleaseOrderFolders;
    std::unique_ptr<ICorvaneIPC> m_pIPC;
    std::unique_ptr<ILinkThread> m_pLinkThread;
    std::deque<std::string> m_DisplayLines;
    std::recursive_mutex m_Lock;
    int m_iThroughput = 0;
    uint16_t m_wListenLine = 0;
    std::string m_sTrayTip = "Not yet defined";
    std::string m_sDataDirectory;
    double m_ConnectionTime = 0;
    bool m_bHideOnClose = true;
    bool m_bWaitingForCall = false;
    bool m_bManualExit = false;

    // Copies handed over by the link thread, under the lock.
    std::string m_sConnKind, m_sConnDetail;
    // The newest progress record not yet forwarded: a newer one replaces it,
    // so that the suite gets the latest figures and what follows them (the
    // order's end) never waits behind a queue of older ones.
    std::array<uint8_t, kTransferStatisticsSize> m_Statistics = {};
    bool m_bStatisticsPending = false;
    // The last figures of files that ended while a record was pending (a
    // file's end is not replaced by the next file's figures), the oldest
    // first, at most kEndedFilesKept.
    std::deque<std::array<uint8_t, kTransferStatisticsSize>> m_EndedFiles;
    static constexpr size_t kEndedFilesKept = 4;
    // Start orders waiting for the link to leave its current state, each
    // with the working directory it came with, oldest first; and the working
    // directory of the order the link thread runs, which keeps its response
    // file while a later order waits.
    TTimer m_RetryTimer;
    std::deque<std::string> m_PendingStarts;
    std::string m_sActiveDirectory;
    bool m_bTrayIconOn = true;
    bool m_bClosing = false;
    // Set by the close (a signal, the suite's close, the shut-down items)
    // and kept until the program ends: no order runs any more.
    bool m_bStopping = false;
    bool m_bInitFailed = false;
};

// The main window of the program; null before it exists and after it went.
extern TfoMain* foMain;
