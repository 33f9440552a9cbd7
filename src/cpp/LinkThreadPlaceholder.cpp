// The program's link thread until the recorder transactions exist: every
// order ends at once with a failure result, written by the transaction log
// as the response file "corvane.rsp" of the working directory, and a wait for
// a call ends at once without a call.  It reports to the main window as the
// link thread does (transaction result through the log, end of the thread).
#include "src/cpp/CommandLine.h"
#include "src/cpp/DebugDialog.h"
#include "src/cpp/MainWindow.h"
#include "src/cpp/TransactionLog.h"

#include "OrvCommon/Exceptions.h"

#include "com/util/Trace.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace {

// "Execution of request(s) stopped due to fatal error", raised as number
// 52020: no recorder can be reached by this build.
constexpr uint32_t kResultNoLink = 1044;
constexpr int kNumberNoLink = 52020;

class TPlaceholderLinkThread : public ILinkThread
{
public:
    TPlaceholderLinkThread(bool answerMode, int16_t line)
        : m_bAnswerMode(answerMode), m_Line(line), m_EndFd(::eventfd(0, EFD_CLOEXEC)),
          m_hWindow(foMain ? foMain->Handle() : 0), m_sDataDirectory(g_CorvaneParams.GetWorkingDirectory())
    {
        m_Thread = std::thread([this] { Execute(); });
    }
    ~TPlaceholderLinkThread() override
    {
        CloseLine();
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_EndFd >= 0)
            ::close(m_EndFd);
    }

    int GetLinkState() override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_State;
    }
    void TriggerNewRequest() override {}
    void CloseLine() override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_State = LINK_HANGUP;
    }
    void AbortConnection() override {}
    int WaitForExecuteEnd(uint32_t ms) override
    {
        if (m_EndFd < 0)
            return 2;
        pollfd p{m_EndFd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(ms)) > 0 ? 0 : 1;
    }
    std::string GetDataDirectory() override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_sDataDirectory;
    }
    uint16_t GetOrvNumber() override { return 0; }
    int GetOrvType() override { return 0; }
    void SetAutoCallAnswer(uint8_t) override {}

private:
    void Display(uint16_t cls, const std::string& text)
    {
        CORVANE_TRACE(cls < 3 ? 'I' : 'd') << text;
    }

    void Execute()
    {
        int endCode;
        if (m_bAnswerMode) {
            Display(1, "No recorder link in this build: waiting for a call on line " +
                           std::to_string(m_Line) + " ends at once");
            endCode = LINK_END_NO_CALL;
        } else {
            Display(8, "No recorder link in this build: the order in " + m_sDataDirectory +
                           " ends with error " + std::to_string(kResultNoLink));
            m_Log.SetResultWindow(m_hWindow);
            m_Log.BeginTransaction();
            m_Log.SetTransactionError(EOrv32Exception(kNumberNoLink, kResultNoLink,
                                                      "No recorder link in this build"));
            m_Log.EndTransaction(0);
            endCode = LINK_END_SESSION;
        }
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_State = LINK_HANGUP;
        }
        PostMessage(m_hWindow, WM_CORVANE_END_SESSION, static_cast<WPARAM>(endCode), 0);
        uint64_t one = 1;
        ssize_t r = ::write(m_EndFd, &one, sizeof one);
        (void)r;
    }

    bool m_bAnswerMode;
    int16_t m_Line;
    int m_EndFd;
    HWND m_hWindow;
    std::mutex m_Lock;
    int m_State = LINK_IDLE;
    std::string m_sDataDirectory;
    TTransactionLog m_Log;
    std::thread m_Thread;
};

} // namespace

std::unique_ptr<ILinkThread> CreateLinkThread(bool answerMode, int16_t line)
{
    return std::make_unique<TPlaceholderLinkThread>(answerMode, line);
}
