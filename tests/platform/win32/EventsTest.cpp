// Events over eventfd and waits over poll(): manual and automatic reset,
// waits for any and for all, timeouts, bad handles.
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace {

// Tests the events and the waits on them, with this holder closing its handle at the end of the
// scope. A manual event stays signalled through any number of waits until ResetEvent, while an
// automatic one loses its signal to the wait that succeeds. The tests set events from their own or
// a second thread and read the wait's result; a timeout of 0 only asks for the present state.
struct EventHandle {
    explicit EventHandle(bool manual, bool initial = false)
        : h(CreateEventA(nullptr, manual, initial, nullptr))
    {}
    ~EventHandle() { CloseHandle(h); }
    HANDLE h;
};

} // namespace

TEST(Events, ManualResetStaysSignalledUntilReset)
{
    EventHandle e(true);
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(e.h));
    EXPECT_TRUE(SetEvent(e.h));
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e.h));
    // One reset is enough although the event was set twice: signals do not add up.
    EXPECT_EQ(WaitForSingleObject(e.h, 10), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Events, AutoResetReleasesOneWaiter)
{
    // Created signalled, so the first wait succeeds without a SetEvent.
    EventHandle e(false, true);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(e.h);
    SetEvent(e.h); // still one signal
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // Two waiters, two signals: each gets exactly one.
    std::atomic<int> woken{0};
    std::thread a([&] { woken += WaitForSingleObject(e.h, 5000) == WAIT_OBJECT_0; });
    std::thread b([&] { woken += WaitForSingleObject(e.h, 5000) == WAIT_OBJECT_0; });
    SetEvent(e.h);
    // The second signal must not come before the first is taken: two sets in a row count as one,
    // and the other thread would then wait out its 5000 ms.
    while (woken.load() < 1) {
        std::this_thread::yield();
    }
    SetEvent(e.h);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Events, WaitForAnyGivesTheFirstSignalledIndex)
{
    EventHandle a(true), b(false), c(true);
    HANDLE all[3] = {a.h, b.h, c.h};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(c.h);
    SetEvent(b.h);
    // The lowest index wins, not the earliest signal: c was set first, yet b at index 1 is
    // reported.
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1); // b resets itself
    // The wait before took the signal of b but left c alone, so index 2 is next.
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    std::thread t([&] { SetEvent(a.h); });
    // If c were still signalled, the wait could return index 2 before the thread sets a.
    ResetEvent(c.h);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0);
    t.join();
}

TEST(Events, WaitForAllNeedsEverySignalAndTakesThemTogether)
{
    EventHandle a(false), b(false);
    HANDLE both[2] = {a.h, b.h};
    SetEvent(a.h);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    // The signal of a was not taken by the failed wait.
    std::thread t([&] { SetEvent(b.h); });
    // Succeeds only if a is still signalled from before, since the thread sets b alone.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
    t.join();
    EXPECT_EQ(WaitForSingleObject(a.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(b.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Events, BadArgumentsFail)
{
    HANDLE bogus = reinterpret_cast<HANDLE>(0x12345);
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    // A count of zero is a bad parameter, not a bad handle, and is told apart by the error number.
    EXPECT_EQ(WaitForMultipleObjects(0, &bogus, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h)); // closed once only
    EXPECT_FALSE(SetEvent(h));
}

TEST(Events, TheDescriptorJoinsAnyPoll)
{
    EventHandle e(true);
    const int fd = platform::win32::GetEventFd(e.h);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    SetEvent(e.h);
    // Poll reports the descriptor readable once the event is set, so an event can wait beside
    // sockets and pipes in one call.
    EXPECT_EQ(::poll(&p, 1, 0), 1);
}
