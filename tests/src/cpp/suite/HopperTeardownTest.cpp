// The teardown of the message-queue transport keeps its bound even when its
// reader thread does not end: here the reader hands an order to a window
// whose handler does not return until the test lets it.
#include "src/cpp/suite/IPC_Hopper.h"

#include "MqServer.h"

#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A window whose handler holds the thread that calls it until released.
class StuckWindow : public platform::window::IWindowHandler {
public:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override
    {
        std::unique_lock<std::mutex> g(m_Lock);
        m_bEntered = true;
        m_Changed.notify_all();
        m_Changed.wait(g, [this] { return m_bReleased; });
        m_bReturned = true;
        m_Changed.notify_all();
        return 0;
    }
    bool WaitEntered(int ms)
    {
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_bEntered; });
    }
    bool ReleaseAndWaitReturned(int ms)
    {
        std::unique_lock<std::mutex> g(m_Lock);
        m_bReleased = true;
        m_Changed.notify_all();
        return m_Changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_bReturned; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bEntered = false;
    bool m_bReleased = false;
    bool m_bReturned = false;
};

TEST(HopperTeardown, ReaderThatDoesNotEndIsLeftBehindWithinTheBound)
{
    hoppertest::MqServer mq;
    auto suite = HarlVontar::Hopper::MakeServer("127.0.0.1", mq.Port(), 5000);
    suite->CreateQueue("SuiteQueue", 10);
    // The window's loop runs on a thread of its own, which serves the order
    // the reader sends and then sticks in the handler; the teardown runs
    // here, off the loop thread.
    StuckWindow handler;
    HWND window = 0;
    const int stopLoop = ::eventfd(0, EFD_CLOEXEC);
    std::mutex lock;
    std::condition_variable made;
    bool ready = false;
    std::thread loop([&] {
        {
            std::lock_guard<std::mutex> g(lock);
            window = platform::window::CreateWindowHandle(&handler);
            ready = true;
        }
        made.notify_all();
        platform::window::MessageLoop::WaitServingSent(stopLoop, 60000);
    });
    {
        std::unique_lock<std::mutex> g(lock);
        made.wait(g, [&] { return ready; });
    }
    ASSERT_NE(window, 0u);
    auto transport =
        std::make_unique<TIPC_Hopper>("127.0.0.1", mq.Port(), "SuiteQueue", 10, "CorvaneQueue", 5000);
    ASSERT_TRUE(transport->Start(window, WM_APP + 1));
    // An order reaches the reader, which hands it to the stuck window.
    suite->GetQueue("CorvaneQueue").PutMessage("<Shutdown/>");
    const bool entered = handler.WaitEntered(10000);
    EXPECT_TRUE(entered) << "the order did not reach the window";

    if (entered) {
        const auto start = Clock::now();
        transport.reset();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The reader's bound, and a margin for a loaded machine.
        EXPECT_LT(ms, TIPC_Hopper::kTeardownBoundMs + 3000);
        EXPECT_GE(ms, TIPC_Hopper::kTeardownBoundMs - 100) << "the reader cannot have ended by itself";
    }
    // Let go, the reader left behind ends by itself without touching the
    // transport that is gone.
    EXPECT_TRUE(handler.ReleaseAndWaitReturned(5000));
    const uint64_t one = 1;
    EXPECT_EQ(::write(stopLoop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    loop.join();
    ::close(stopLoop);
    transport.reset();
    platform::window::DestroyWindowHandle(window);
}

// The owner of the queue lets go of it while the reader waits in it on a
// server that does not answer, as the teardown does with a reader it leaves
// behind: the reader goes on with the queue all the same.
TEST(HopperTeardown, QueueLetGoByItsOwnerWhileTheReaderWaitsInIt)
{
    ::setenv("CORVANE_HOPPER_READ_LIMIT", "500", 1);
    hoppertest::MqServer mq({"--fault", "silence", "--fault-command", "GetMessage"});
    auto server = HarlVontar::Hopper::MakeServer("127.0.0.1", mq.Port(), 5000);
    auto owner = std::make_unique<HarlVontar::Hopper::TQueue>(server->CreateQueue("ReaderQueue", 10));
    TIPC_HopperReadThread reader(*owner, WM_APP + 1, 0, std::make_shared<TIPC_HopperRequestGuids>());
    reader.Start();
    EXPECT_TRUE(mq.WaitForLog("<GetMessage", 1));
    owner.reset();
    // The unanswered wait ends at the read limit and the reader waits again.
    EXPECT_TRUE(mq.WaitForLog("<GetMessage", 2, 10000));
    reader.Terminate();
    EXPECT_TRUE(reader.WaitFor(10000));
    ::unsetenv("CORVANE_HOPPER_READ_LIMIT");
}

} // namespace
