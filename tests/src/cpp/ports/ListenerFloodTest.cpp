// The call listener under a flood of callers that connect and say nothing:
// it holds a fixed number of them, drops the oldest (and says so once), and
// a recorder that calls in meanwhile is still answered.
#include "src/cpp/ports/OrvSocket.h"

#include "PortTestSupport.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include "com/util/Trace.h"
#include "platform/win32/Events.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

// Opens a hundred silent loopback connections to a TAnswerSocket, counts those the listener
// closes, then starts the Python recorder simulator against the same port. The connect event ties
// the two halves together: it must stay unset through the flood and be set by the recorder. A
// trace filter is attached before the listener starts, so that the drop messages of the whole run
// can be counted at the end.
extern char** environ;

namespace {

using porttest::MsSince;
using Clock = std::chrono::steady_clock;

// Whether the listener has closed a caller's socket (without waiting).
bool ClosedNow(int fd)
{
    // A closed connection also reports as readable, so a poll with no wait tells whether recv has
    // something to say. End of stream gives 0 and a reset a negative value; a byte received means
    // the caller is still held.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1)
        return false;
    char b;
    return ::recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
}

TEST(ListenerFlood, SilentCallersAreCappedAndARecorderIsStillServed)
{
    corvane::test::ScopedEnv env;
    corvane::test::TempDir dir;
    const uint16_t port = porttest::FreePort();
    env.Set("CORVANE_ANSWER_TCP_PORT", std::to_string(port));
    env.Unset("CORVANE_ANSWER_ALLOW");
    env.Unset("CORVANE_ANSWER_ADDRESS");
    // The silence limit of 60 s lies well beyond the 20 s the loop below waits, so the closings
    // counted there come from the cap and not from the limit.
    env.Set("CORVANE_ANSWER_SILENCE_MS", "60000");
    std::ostringstream trace;
    com::util::logging::ofilterstream filter(&trace, "W");
    com::util::logging::TraceStream().AddStream(&filter);

    porttest::RecordingDisplay display;
    // Manual reset and initially unset: a successful wait does not clear it.
    HANDLE connect = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    TAnswerSocket answer(&display);
    ASSERT_EQ(0, answer.WaitForCall(connect, 0));

    constexpr int kCallers = 100;
    constexpr int kCap = 16;
    std::vector<int> callers;
    for (int i = 0; i < kCallers; ++i) {
        const int fd = porttest::ConnectFrom("127.0.0.1", port);
        ASSERT_GE(fd, 0) << "caller " << i;
        callers.push_back(fd);
    }
    // Every caller beyond the cap is dropped, the oldest first.
    std::vector<bool> closed(callers.size(), false);
    int closedCount = 0;
    const auto start = Clock::now();
    // 100 - 16 = 84 callers have to be closed. The time limit ends the loop if fewer are, and the
    // count is then checked after it.
    while (closedCount < kCallers - kCap && MsSince(start) < 20000) {
        for (size_t i = 0; i < callers.size(); ++i) {
            if (!closed[i] && ClosedNow(callers[i])) {
                closed[i] = true;
                ++closedCount;
            }
        }
        if (closedCount < kCallers - kCap)
            ::poll(nullptr, 0, 20);
    }
    EXPECT_EQ(closedCount, kCallers - kCap);
    for (size_t i = kCallers - kCap; i < callers.size(); ++i)
        EXPECT_FALSE(closed[i]) << "a recent caller " << i << " was dropped";
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(connect, 0));

    // A recorder calling in now is still taken and its identification read.
    const std::string log = dir.File("recorder.log");
    std::vector<std::string> argv = {
        CORVANE_PYTHON, std::string(CORVANE_SOURCE_DIR) + "/tools/sim_recorder.py",
        "--series",     "wren",
        "--call-in",    "127.0.0.1:" + std::to_string(port),
        "--number",     "77",
        "--log",        log};
    // These pointers lead into the strings of argv, which must not change until the process is
    // started. The list has to end with a null pointer.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(0, ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, cargv.data(), environ));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(connect, 20000));
    ASSERT_TRUE(answer.Answer());
    EXPECT_EQ("127.0.0.1", answer.GetRemoteAddress());
    answer.SetTimeouts(10000, 0);
    EXPECT_EQ(0x68, answer.ReadByte(1)) << "the recorder's identification frame";

    const std::string text = trace.str();
    size_t drops = 0;
    // Searching on from the next character counts every occurrence: 84 callers are dropped, but
    // the message may appear only once.
    for (size_t at = text.find("callers silent at once"); at != std::string::npos;
         at = text.find("callers silent at once", at + 1))
        ++drops;
    EXPECT_EQ(drops, 1u) << text;
    // The filter and the stream it writes to are locals, so the global trace stream must let go of
    // them before the test returns.
    com::util::logging::TraceStream().Remove(&filter);

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    answer.Close();
    for (int fd : callers)
        ::close(fd);
    CloseHandle(connect);
}

} // namespace
