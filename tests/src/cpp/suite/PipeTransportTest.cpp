// The anonymous-pipe transport on real pipes of this process: framing of
// orders and answers, bad lengths, the end of the suite's pipe, a writer
// that ended, and ends that are no pipes.
#include "src/cpp/shell/MainWindowServices.h"
#include "src/cpp/suite/IPC_APipe.h"

#include "com/util/Trace.h"
#include "tests/shared/cpp/com/util/CaseTrace.h"
#include "platform/window/Window.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::window::MessageLoop;

struct OrderWindow : platform::window::IWindowHandler {
    std::vector<std::string> orders; // bodies as handed over
    // Orders the transport could not carry: characters, limit.
    std::vector<std::pair<size_t, size_t>> tooLong;
    HWND h = platform::window::CreateWindowHandle(this);
    ~OrderWindow() override { platform::window::DestroyWindowHandle(h); }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_APP + 1)
            orders.emplace_back(reinterpret_cast<const char*>(l), w);
        if (m == WM_CORVANE_ORDER_TOO_LONG)
            tooLong.emplace_back(w, static_cast<size_t>(l));
        return 0;
    }
};

template <typename P>
bool PumpPipesUntil(P p, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MessageLoop::PumpOnce(10);
    }
    return true;
}

class PipeTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = m_tmp.Path();
        ::setenv("CORVANE_DEBUG_OUTPUT", (dir + "/trace.txt").c_str(), 1);
        trace = std::make_unique<corvane::test::CaseTrace>("EWXIDd");
        ASSERT_EQ(::pipe(answer), 0);
        ASSERT_EQ(::pipe(order), 0);
        MessageLoop::ProcessMessages();
    }
    void TearDown() override
    {
        transport.reset();
        for (int fd : {answer[0], answer[1], order[0], order[1]})
            if (fd >= 0)
                ::close(fd);
        trace.reset();
        ::unsetenv("CORVANE_DEBUG_OUTPUT");
    }
    void Start()
    {
        transport = std::make_unique<TIPC_APipe>(
            TPipeParams{static_cast<uint32_t>(::getpid()), answer[1], order[0], MAX_RX_PIPE_MSG_LENGTH});
        ASSERT_TRUE(transport->Start(window.h, WM_APP + 1));
    }
    void Write(const std::string& bytes)
    {
        ASSERT_EQ(::write(order[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    static std::string Frame(const std::string& body)
    {
        return std::string(1, static_cast<char>(body.size() & 0xFF)) + static_cast<char>(body.size() >> 8) +
               body;
    }
    // Reads one frame from the answer pipe (bounded).
    std::string ReadFrame()
    {
        std::string got;
        size_t want = 2;
        bool header = true;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < want) {
            pollfd p{answer[0], POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || ::poll(&p, 1, 100) < 0)
                return "timeout";
            if (!(p.revents & POLLIN))
                continue;
            char c;
            if (::read(answer[0], &c, 1) != 1)
                return "closed";
            got += c;
            if (header && got.size() == 2) {
                want = 2 + (static_cast<uint8_t>(got[0]) | static_cast<uint8_t>(got[1]) << 8);
                header = false;
            }
        }
        return got.substr(2);
    }
    std::string Trace()
    {
        std::ifstream f(dir + "/trace.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    size_t Events(const std::string& number)
    {
        std::string t = Trace();
        size_t n = 0;
        for (size_t p = t.find(":" + number); p != std::string::npos; p = t.find(":" + number, p + 1))
            ++n;
        return n;
    }

    corvane::test::TempDir m_tmp; // removed with its files after TearDown
    std::string dir;
    std::unique_ptr<corvane::test::CaseTrace> trace;
    int answer[2] = {-1, -1};
    int order[2] = {-1, -1};
    OrderWindow window;
    std::unique_ptr<TIPC_APipe> transport;
};

} // namespace

TEST_F(PipeTransport, OrdersAreHandedOverFrameByFrame)
{
    Start();
    Write(Frame(std::string("\x15\x00"
                            "C:\\w\0",
                            7)) +
          Frame(std::string("\x01\x00", 2)));
    ASSERT_TRUE(PumpPipesUntil([&] { return window.orders.size() == 2; }));
    EXPECT_EQ(window.orders[0], std::string("\x15\x00"
                                            "C:\\w\0",
                                            7));
    EXPECT_EQ(window.orders[1], std::string("\x01\x00", 2));
}

TEST_F(PipeTransport, BadLengthsAreLoggedAndTheStreamKeepsItsFraming)
{
    Start();
    std::string over = std::string("\x2c\x01", 2) + std::string(300, '\x15'); // 300 bytes
    Write(std::string("\x00\x00", 2) + over + Frame(std::string("\x2e\x00", 2)));
    ASSERT_TRUE(PumpPipesUntil([&] { return window.orders.size() == 1; }));
    EXPECT_EQ(window.orders[0], std::string("\x2e\x00", 2));
    EXPECT_EQ(Events("50207"), 2u);
    // A body of exactly 200 bytes is taken.
    std::string max = std::string("\x15\x00", 2) + std::string(198, 'x');
    Write(Frame(max));
    ASSERT_TRUE(PumpPipesUntil([&] { return window.orders.size() == 2; }));
    EXPECT_EQ(window.orders[1], max);
}

// An order to start a transaction longer than a body goes to the window as
// one the transport could not carry, with the characters of its working
// directory and the limit; the stream keeps its framing.
TEST_F(PipeTransport, OrdersTooLongForABodyAreHandedOverAsSuch)
{
    Start();
    const auto order = [](size_t characters, bool nul) {
        return Frame(std::string("\x15\x00", 2) + std::string(characters, 'w') +
                     (nul ? std::string(1, '\0') : ""));
    };
    Write(order(198, true) + order(230, true) + order(199, false) + Frame(std::string("\x2e\x00", 2)) +
          order(197, true));
    ASSERT_TRUE(PumpPipesUntil([&] { return window.orders.size() == 2; }));
    const std::vector<std::pair<size_t, size_t>> refused = {{198, 197}, {230, 197}, {199, 197}};
    EXPECT_EQ(window.tooLong, refused);
    EXPECT_EQ(window.orders[0], std::string("\x2e\x00", 2));
    EXPECT_EQ(window.orders[1].size(), 200u); // 197 characters and the NUL: taken
    // The window logs the refusal; the transport adds no event of its own.
    EXPECT_EQ(Events("50207"), 0u);
}

// Orders the suite has written when the reader is stopped still reach the
// window, each whole, before the reader ends.
TEST_F(PipeTransport, OrdersWrittenBeforeTheStopAreHandedOver)
{
    Start();
    const std::string first = std::string("\x15\x00", 2) + "C:\\a" + std::string(1, '\0');
    const std::string second = std::string("\x15\x00", 2) + "C:\\b" + std::string(1, '\0');
    const std::string tooLong = std::string("\x15\x00", 2) + std::string(230, 'w') + std::string(1, '\0');
    Write(Frame(first) + Frame(second) + Frame(tooLong));
    transport->StopReading();
    ASSERT_EQ(window.orders.size(), 2u);
    EXPECT_EQ(window.orders[0], first);
    EXPECT_EQ(window.orders[1], second);
    EXPECT_EQ(window.tooLong.size(), 1u);
    // A stopped reader reads nothing more.
    Write(Frame(first));
    MessageLoop::ProcessMessages();
    EXPECT_EQ(window.orders.size(), 2u);
}

TEST_F(PipeTransport, AnswersAreFramedBodies)
{
    Start();
    EXPECT_TRUE(transport->SendMessage(20, 0));
    EXPECT_EQ(ReadFrame(), std::string("\x14\x00\x00\x00\x00\x00", 6));
    EXPECT_TRUE(transport->SendMessage(22, 1044));
    EXPECT_EQ(ReadFrame(), std::string("\x16\x00\x14\x04\x00\x00", 6));
    std::string status = std::string("\x34\x00", 2) + std::string(106, 'S');
    EXPECT_TRUE(transport->Send(reinterpret_cast<const uint8_t*>(status.data()), status.size()));
    EXPECT_EQ(ReadFrame(), status);
    // Two sends in quick succession both arrive, in order.
    EXPECT_TRUE(transport->SendMessage(38, 1));
    EXPECT_TRUE(transport->SendMessage(38, 2));
    EXPECT_EQ(ReadFrame(), std::string("\x26\x00\x01\x00\x00\x00", 6));
    EXPECT_EQ(ReadFrame(), std::string("\x26\x00\x02\x00\x00\x00", 6));
    // A body over 200 bytes is refused.
    std::string big(201, 'x');
    EXPECT_FALSE(transport->Send(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
}

TEST_F(PipeTransport, ClosedOrderPipeEndsTheReaderWithoutAnEvent)
{
    Start();
    ::close(order[1]);
    order[1] = -1;
    transport.reset(); // the reader has ended already: no wait
    EXPECT_EQ(Events("50206"), 0u);
}

TEST_F(PipeTransport, AfterTheWriterEndedSendsFailAndOnlyTheFirstIsLogged)
{
    Start();
    ::close(answer[0]); // nobody reads the answers any more
    answer[0] = -1;
    EXPECT_TRUE(transport->SendMessage(38, 0)); // queued; its write fails and ends the writer
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = !transport->SendMessage(38, 0);
        if (!failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(failed);
    EXPECT_FALSE(transport->SendMessage(38, 0));
    EXPECT_EQ(Events("50212"), 1u);
    EXPECT_EQ(Events("50204"), 1u);
}

TEST_F(PipeTransport, EndsThatAreNoPipesAreRefused)
{
    int file = ::open((dir + "/plain").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    TIPC_APipe t(TPipeParams{static_cast<uint32_t>(::getpid()), file, order[0], 200});
    EXPECT_FALSE(t.Start(window.h, WM_APP + 1));
    EXPECT_EQ(Events("50203"), 1u);
    TIPC_APipe gone(TPipeParams{4194305u, answer[1], order[0], 200});
    EXPECT_FALSE(gone.Start(window.h, WM_APP + 1));
    EXPECT_EQ(Events("50202"), 1u);
    ::close(file);
}
