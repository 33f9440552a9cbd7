// The message loop, cross-thread sends, timers and the datagram windows.
#include "platform/window/Forms.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::window;

namespace {

struct Recorder : IWindowHandler {
    std::vector<MSG> got;
    std::vector<std::string> copies;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        got.push_back(MSG{0, m, w, l});
        if (m == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
            copies.emplace_back(static_cast<char*>(cds->lpData), cds->cbData);
        }
        return static_cast<LRESULT>(w * 2);
    }
};

// Pumps until the predicate holds; bounded.
template <typename P>
bool PumpUntil(P p, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MessageLoop::PumpOnce(20);
    }
    return true;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/corvane-wintest-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("CORVANE_RUNTIME_DIR", dir.c_str(), 1);
        MessageLoop::ResetQuit();
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir;
};

std::vector<uint8_t> Datagram(HWND to, UINT msg, uint64_t w, int64_t l, const std::string& data)
{
    std::vector<uint8_t> b(32 + data.size());
    auto put = [&](size_t off, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 0x314D5743, 4);
    put(4, to, 4);
    put(8, msg, 4);
    put(12, data.size(), 4);
    put(16, w, 8);
    put(24, static_cast<uint64_t>(l), 8);
    std::memcpy(b.data() + 32, data.data(), data.size());
    return b;
}

void SendRaw(const std::string& path, const std::vector<uint8_t>& b)
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(b.size()));
    ::close(fd);
}

} // namespace

TEST_F(WindowTest, PostedMessagesKeepTheirOrderAcrossWindows)
{
    Recorder a, b;
    HWND ha = CreateWindowHandle(&a), hb = CreateWindowHandle(&b);
    ASSERT_NE(ha, 0u);
    EXPECT_EQ(WindowProcessId(ha), static_cast<int32_t>(::getpid()));
    std::vector<UINT> order;
    struct Seq : IWindowHandler {
        std::vector<UINT>* order;
        LRESULT WindowProc(UINT m, WPARAM, LPARAM) override
        {
            order->push_back(m);
            return 0;
        }
    } sa, sb;
    sa.order = sb.order = &order;
    HWND xa = CreateWindowHandle(&sa), xb = CreateWindowHandle(&sb);
    EXPECT_TRUE(PostMessage(xa, 1, 0, 0));
    EXPECT_TRUE(PostMessage(xb, 2, 0, 0));
    EXPECT_TRUE(PostMessage(xa, 3, 0, 0));
    MessageLoop::ProcessMessages();
    EXPECT_EQ(order, (std::vector<UINT>{1, 2, 3}));
    DestroyWindowHandle(xa);
    EXPECT_FALSE(PostMessage(xa, 4, 0, 0));
    EXPECT_FALSE(IsWindow(xa));
    DestroyWindowHandle(xb);
    DestroyWindowHandle(ha);
    DestroyWindowHandle(hb);
}

TEST_F(WindowTest, SendFromAnotherThreadWaitsForTheHandler)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r);
    MessageLoop::ProcessMessages(); // this thread runs the loop
    std::atomic<LRESULT> result{-1};
    std::thread t([&] { result = SendMessage(h, WM_APP + 1, 21, 0); });
    ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
    t.join();
    EXPECT_EQ(result.load(), 42);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].message, WM_APP + 1);
    // From the loop's own thread the handler runs at once.
    EXPECT_EQ(SendMessage(h, WM_USER, 5, 0), 10);
    DestroyWindowHandle(h);
}

TEST_F(WindowTest, WaitServingSentServesSendersButNotPosts)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r);
    MessageLoop::ProcessMessages();
    int done = ::eventfd(0, EFD_CLOEXEC);
    PostMessage(h, WM_USER + 7, 0, 0);
    std::thread t([&] {
        SendMessage(h, WM_APP + 8, 1, 0); // blocks until the main thread serves it
        uint64_t one = 1;
        ASSERT_EQ(::write(done, &one, 8), 8);
    });
    EXPECT_TRUE(MessageLoop::WaitServingSent(done, 5000));
    t.join();
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].message, WM_APP + 8);
    MessageLoop::ProcessMessages();
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[1].message, WM_USER + 7);
    // A wait that times out says so.
    int never = ::eventfd(0, EFD_CLOEXEC);
    EXPECT_FALSE(MessageLoop::WaitServingSent(never, 30));
    ::close(never);
    ::close(done);
    DestroyWindowHandle(h);
}

// Posts, sends, and both at once, from several threads while the loop
// sleeps in its wait: each one must wake it.  A lost wake-up leaves the loop
// asleep for its whole ten-second wait, far past the bound below.
TEST_F(WindowTest, PostsAndSendsFromManyThreadsEachWakeTheLoop)
{
    struct Counter : IWindowHandler {
        std::atomic<int> posted{0}, sent{0};
        LRESULT WindowProc(UINT m, WPARAM, LPARAM) override
        {
            (m == WM_USER ? posted : sent)++;
            return 1;
        }
    };
    struct Case {
        int posters, senders;
    };
    constexpr int kPosts = 3000, kSends = 200;
    for (Case c : {Case{4, 0}, Case{0, 4}, Case{4, 4}}) {
        SCOPED_TRACE(std::to_string(c.posters) + " posting, " + std::to_string(c.senders) + " sending");
        Counter counter;
        HWND h = CreateWindowHandle(&counter);
        MessageLoop::ProcessMessages();
        std::vector<std::thread> threads;
        for (int t = 0; t < c.posters; ++t)
            threads.emplace_back([h] {
                for (int i = 0; i < kPosts; ++i) {
                    PostMessage(h, WM_USER, 0, 0);
                    if (i % 64 == 0)
                        std::this_thread::yield();
                }
            });
        for (int t = 0; t < c.senders; ++t)
            threads.emplace_back([h] {
                for (int i = 0; i < kSends; ++i)
                    SendMessage(h, WM_APP, 0, 0);
            });
        const auto start = std::chrono::steady_clock::now();
        bool asleep = false;
        while (!asleep && (counter.posted < c.posters * kPosts || counter.sent < c.senders * kSends)) {
            MessageLoop::PumpOnce(10000);
            asleep = std::chrono::steady_clock::now() - start > std::chrono::seconds(9);
        }
        EXPECT_FALSE(asleep) << counter.posted << " posted, " << counter.sent << " sent";
        if (asleep)
            DestroyWindowHandle(h); // releases the senders still waiting
        for (auto& t : threads)
            t.join();
        if (asleep)
            return;
        MessageLoop::ProcessMessages();
        EXPECT_EQ(counter.posted, c.posters * kPosts);
        EXPECT_EQ(counter.sent, c.senders * kSends);
        DestroyWindowHandle(h);
    }
}

// Whether the thread sleeps (state S of /proc/self/task/<tid>/stat).
bool Sleeping(long tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
}

// A message sent from one thread while another posts a few, 10 000 times in
// all (in eight cases of 1 250 rounds, each with a limit of its own): once
// all are served and nothing is left, the loop's next wait must sleep until
// something comes (here a post made once the loop's thread is seen asleep).
// A wake-up left behind with nothing to serve makes the wait return at once,
// again and again: the loop spins.
class WindowRace : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowRace, ASendRacingAPostLeavesTheLoopAsleep)
{
    struct Counter : IWindowHandler {
        std::atomic<int> posted{0}, sent{0};
        LRESULT WindowProc(UINT m, WPARAM, LPARAM) override
        {
            if (m == WM_USER)
                ++posted;
            else if (m == WM_APP)
                ++sent;
            return 1;
        }
    } counter;
    HWND h = CreateWindowHandle(&counter);
    MessageLoop::ProcessMessages();
    const long loopTid = ::syscall(SYS_gettid);
    constexpr int kRounds = 10000 / 8;
    // A few posts a round keep the loop busy while the message is sent.
    constexpr int kPostsPerRound = 8;
    // The helpers stay for every round: round i starts when `round` is i,
    // the sender and the poster say when their call has returned; the waker
    // watches the loop's wait of round i once `watch` is i, until
    // the loop is back (`back`), and says when it is done (`done`).
    std::atomic<int> round{-1}, sentBack{-1}, postedBack{-1}, watch{-1}, back{-1}, done{-1}, woken{-1};
    auto await = [](const std::atomic<int>& v, int i) {
        while (v.load() < i)
            std::this_thread::yield();
    };
    std::thread sender([&] {
        for (int i = 0; i < kRounds; ++i) {
            await(round, i);
            SendMessage(h, WM_APP, 0, 0);
            sentBack = i;
        }
    });
    std::thread poster([&] {
        for (int i = 0; i < kRounds; ++i) {
            await(round, i);
            for (int k = 0; k < kPostsPerRound; ++k)
                PostMessage(h, WM_USER, 0, 0);
            postedBack = i;
        }
    });
    std::thread waker([&] {
        for (int i = 0; i < kRounds; ++i) {
            await(watch, i);
            while (back.load() < i) {
                if (Sleeping(loopTid) && back.load() < i) {
                    woken = i;
                    PostMessage(h, WM_USER + 1, 0, 0);
                    break;
                }
                std::this_thread::yield();
            }
            done = i;
        }
    });
    int spins = 0;
    for (int i = 0; i < kRounds; ++i) {
        round = i;
        while (counter.sent <= i || counter.posted < kPostsPerRound * (i + 1))
            MessageLoop::PumpOnce(1000);
        // Both calls are served; their wake-ups are written once they return.
        await(sentBack, i);
        await(postedBack, i);
        MessageLoop::ProcessMessages();
        watch = i;
        MessageLoop::PumpOnce(5000);
        back = i;
        await(done, i);
        if (woken.load() != i)
            ++spins;
        MessageLoop::ProcessMessages();
    }
    sender.join();
    poster.join();
    waker.join();
    EXPECT_EQ(spins, 0) << "waits that returned with nothing to do, of " << kRounds;
    EXPECT_EQ(counter.sent, kRounds);
    EXPECT_EQ(counter.posted, kPostsPerRound * kRounds);
    DestroyWindowHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Eighths, WindowRace, ::testing::Range(1, 9),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Rounds" + std::to_string(info.param) + "of8";
                         });

TEST_F(WindowTest, DestroyingAWindowReleasesWaitingSenders)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r);
    MessageLoop::ProcessMessages();
    std::atomic<bool> back{false};
    std::atomic<LRESULT> res{-1};
    std::thread t([&] {
        res = SendMessage(h, WM_USER, 3, 0);
        back = true;
    });
    // Give the sender time to queue; then destroy without serving.
    for (int i = 0; i < 200 && !back; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DestroyWindowHandle(h);
    t.join();
    EXPECT_TRUE(res == 0 || res == 6);
}

TEST_F(WindowTest, TimersFireOnTheLoopAndStop)
{
    int ticks = 0;
    TTimer timer;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(10);
    timer.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    timer.SetEnabled(false);
    int now = ticks;
    MessageLoop::PumpOnce(50);
    EXPECT_EQ(ticks, now);
}

TEST_F(WindowTest, RuntimeFolderAndSocketsAreOwnerOnly)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r, {WM_USER});
    ASSERT_NE(h, 0u);
    struct stat st;
    ASSERT_EQ(::stat(RuntimeFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(WindowSocketPath(h).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    DestroyWindowHandle(h);
    EXPECT_NE(::stat(WindowSocketPath(h).c_str(), &st), 0);
}

TEST_F(WindowTest, DatagramsFromOutsideOnlyCarryAcceptedMessages)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r, {WM_USER, WM_COPYDATA});
    std::string path = WindowSocketPath(h);
    SendRaw(path, Datagram(h, WM_USER, 1, 0, ""));
    SendRaw(path, Datagram(h, WM_APP + 7, 0, 0x1234, "")); // not accepted
    SendRaw(path, Datagram(h + 1, WM_USER, 2, 0, ""));     // wrong target
    auto bad = Datagram(h, WM_USER, 3, 0, "");
    bad[12] = 5; // length lies
    SendRaw(path, bad);
    SendRaw(path, Datagram(h, WM_COPYDATA, 99, 7, std::string("<Shutdown/>\0zz", 14)));
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() >= 2; }));
    MessageLoop::PumpOnce(50);
    ASSERT_EQ(r.got.size(), 2u);
    // In the order they were sent.
    EXPECT_EQ(r.got[0].message, WM_USER);
    EXPECT_EQ(r.got[0].wParam, 1u);
    EXPECT_EQ(r.got[1].message, WM_COPYDATA);
    EXPECT_EQ(r.got[1].wParam, 99u);
    ASSERT_EQ(r.copies.size(), 1u);
    EXPECT_EQ(r.copies[0], std::string("<Shutdown/>\0zz", 14));
    DestroyWindowHandle(h);
}

TEST_F(WindowTest, PostingToAnotherProcessSendsADatagram)
{
    // Play the other process: a socket named after a handle of pid 1.
    HWND other = (1u << 8) | 1;
    std::string path = WindowSocketPath(other);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(IsWindow(other));
    EXPECT_TRUE(PostMessage(other, WM_USER, 38, 3));
    COPYDATASTRUCT cds{5, 3, const_cast<char*>("abc")};
    EXPECT_EQ(SendMessage(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    uint8_t b[100];
    ASSERT_EQ(::recv(fd, b, sizeof b, 0), 32);
    EXPECT_EQ(b[8] | b[9] << 8, static_cast<int>(WM_USER));
    EXPECT_EQ(b[16], 38);
    EXPECT_EQ(b[24], 3);
    ASSERT_EQ(::recv(fd, b, sizeof b, 0), 35);
    EXPECT_EQ(b[12], 3);
    EXPECT_EQ(b[24], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 32), 3), "abc");
    ::close(fd);
    ::unlink(path.c_str());
    EXPECT_FALSE(PostMessage(other, WM_USER, 1, 0));
}

TEST(Forms, ModalAnswerComesFromTheSetting)
{
    ::unsetenv("CORVANE_MODAL_ANSWER");
    EXPECT_EQ(MessageDlg("Abort connection ?", mtConfirmation, mbYes | mbNo), mrYes);
    ::setenv("CORVANE_MODAL_ANSWER", "no", 1);
    EXPECT_EQ(MessageDlg("Abort connection ?", mtConfirmation, mbYes | mbNo), mrNo);
    ::setenv("CORVANE_MODAL_ANSWER", "Cancel", 1);
    EXPECT_EQ(MessageDlg("x", mtConfirmation, mbYes | mbNo), mrYes);
    EXPECT_EQ(LastQuestion(), "x");
    ::unsetenv("CORVANE_MODAL_ANSWER");
}

TEST(Forms, MinimizeNameShortensFoldersFirst)
{
    ::unsetenv("CORVANE_SCREEN_DPI");
    EXPECT_EQ(MinimizeName("C:\\a\\b\\file", 1000), "C:\\a\\b\\file");
    EXPECT_EQ(MinimizeName("C:\\alpha\\beta\\gamma\\file.txt", TextWidth("C:\\...\\gamma\\file.txt")),
              "C:\\...\\gamma\\file.txt");
    EXPECT_EQ(MinimizeName("C:\\alpha\\beta\\file.txt", TextWidth("...\\file.txt")), "...\\file.txt");
}

// SIGTERM and SIGINT reach the loop's thread as calls, in the order they
// came; without a handler they have their default action again.
TEST_F(WindowTest, TerminationSignalsBecomeCallsOnTheLoopThread)
{
    std::vector<int> got;
    std::thread::id where;
    CatchTerminationSignals([&](int sig) {
        got.push_back(sig);
        where = std::this_thread::get_id();
    });
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    ::raise(SIGINT);
    EXPECT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_EQ(where, std::this_thread::get_id());
    CatchTerminationSignals(nullptr);
    struct sigaction sa;
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}
