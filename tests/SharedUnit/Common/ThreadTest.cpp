// The thread wrapper: start, exceptions out of Run, waits and the
// cooperative stop of a running thread.
#include "SharedUnit/Common/Hvsdebug.h"
#include "SharedUnit/Common/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

using namespace HarlVontar;

namespace {

class Capture {
public:
    Capture() { TraceStream().AddStream(&m_s); }
    // Runs before m_s is destroyed, so the shared trace stream is not left with a dead buffer.
    ~Capture() { TraceStream().rdbuf()->Remove(&m_s); }
    std::string Text() const { return m_s.str(); }

private:
    std::ostringstream m_s;
};

// Loops until asked to stop; counts its runs.
class Looper : public Thread {
public:
    Looper() : Thread("Looper") {}
    // Must join here and not only in the base class: Run uses runs, started and release, which are
    // gone once this destructor has ended.
    ~Looper() override { StopAndJoin(); }
    void Run() override
    {
        // Counted before started is set, so a test that sees started also sees the run in runs.
        ++runs;
        started = true;
        while (!IsStopRequested() && !release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool WaitStarted()
    {
        for (int i = 0; i < 5000 && !started; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return started;
    }
    std::atomic<int> runs{0};
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
};

class Thrower : public Thread {
public:
    Thrower() : Thread("Thrower") {}
    ~Thrower() override { StopAndJoin(); }
    // An int, not a std::exception, so a handler for std::exception around Run would miss it.
    void Run() override { throw 42; }
};

TEST(ThreadTest, ExceptionOutOfRunIsTracedWithTheThreadName)
{
    Capture trace;
    Thrower t;
    t.Start();
    ASSERT_TRUE(t.Wait(10000));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(Thread::ExitFailure, t.GetExitCode());
    EXPECT_TRUE(std::regex_search(trace.Text(),
                                  std::regex("\\[W\\] Thread \\[\\d+\\] Unhandled exception encountered in "
                                             "thread: Thrower\n")))
        << trace.Text();
}

TEST(ThreadTest, SecondStartWhileRunningIsHarmless)
{
    Looper t;
    HANDLE first = t.Start();
    ASSERT_TRUE(t.WaitStarted());
    // The second Start gives back the handle of the running thread and does not enter Run again,
    // as runs shows with 1 at the end.
    EXPECT_EQ(first, t.Start());
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Wait(0));
    EXPECT_EQ(first, t.GetHandle());
    t.release = true;
    ASSERT_TRUE(t.Wait(INFINITE));
    // A wait that sees the end gives up the handle, while the timed-out Wait(0) above kept it; the
    // exit code stays readable.
    EXPECT_EQ(nullptr, t.GetHandle());
    EXPECT_EQ(1, t.runs);
    EXPECT_EQ(0u, t.GetExitCode());
}

TEST(ThreadTest, StartAgainAfterTheEndRunsAgain)
{
    Looper t;
    t.release = true;
    t.Start();
    // Polls IsRunning instead of calling Wait, because a finished Wait drops the handle and the
    // next Start would have none to close.
    for (int i = 0; i < 5000 && t.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(t.IsRunning());
    t.Start(); // closes the handle of the ended run
    ASSERT_TRUE(t.Wait(10000));
    EXPECT_EQ(2, t.runs);
}

TEST(ThreadTest, DestroyingARunningThreadStopsIt)
{
    Capture trace;
    {
        Looper t;
        t.Start();
        ASSERT_TRUE(t.WaitStarted());
    }
    EXPECT_NE(std::string::npos, trace.Text().find("[W] Thread ["));
    EXPECT_NE(std::string::npos, trace.Text().find("Killing thread [Looper]\n"));
    // Looper looks for the stop request about every millisecond, so the complaint about a thread
    // that did not stop must be missing.
    EXPECT_EQ(std::string::npos, trace.Text().find("did not stop"));
}

TEST(ThreadTest, KillOfAnEndedThreadDoesNothing)
{
    Looper t;
    t.release = true;
    t.Start();
    ASSERT_TRUE(t.Wait(10000));
    Capture trace;
    t.Kill();
    EXPECT_EQ("", trace.Text());
    // A stop request is cleared by the next start and by a normal end.
    t.RequestStop();
    // With release still true Run would end at once, and Kill below would not meet a running
    // thread.
    t.release = false;
    t.Start();
    ASSERT_TRUE(t.WaitStarted());
    EXPECT_FALSE(t.IsStopRequested());
    t.Kill();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsStopRequested());
}

TEST(ThreadTest, StartErrorNamesTheThread)
{
    EXPECT_STREQ("Cannot start thread Listener", Thread::start_error("Listener").what());
    EXPECT_STREQ("Cannot start thread [anonymous]", Thread::start_error("").what());
    Thread plain;
    EXPECT_STREQ("", plain.GetName());
    plain.Start(); // runs nothing
    EXPECT_TRUE(plain.Wait(10000));
}

} // namespace
