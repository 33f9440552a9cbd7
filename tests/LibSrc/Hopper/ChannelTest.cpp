// The message channel against a raw TCP peer in the test: exact bytes on the
// wire, framing, lost connections and one exchange at a time.
#include "LibSrc/Hopper/HopperChannel.h"

#include "MqServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <future>
#include <thread>

using HarlVontar::Hopper::TChannel;
using hoppertest::TraceCapture;

namespace {

// A listening socket on loopback and the one connection it accepts.
class RawPeer {
public:
    RawPeer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 4);
        socklen_t len = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RawPeer()
    {
        CloseConnection();
        close(m_listener);
    }
    unsigned short Port() const { return m_port; }
    bool Accept(int timeoutMs = 5000)
    {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        m_conn = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn >= 0;
    }
    // Bytes up to and including the next NUL ("" on time-out or close).
    std::string ReadMessage(int timeoutMs = 5000)
    {
        std::string bytes;
        for (;;) {
            pollfd p{m_conn, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return std::string();
            char c;
            if (recv(m_conn, &c, 1, 0) != 1)
                return std::string();
            bytes += c;
            if (c == '\0')
                return bytes;
        }
    }
    // True when the peer sees the connection closed within the time: an
    // orderly end of stream, or a reset when the other side closed with our
    // bytes still unread in its buffer (what dropping an overlong answer does).
    bool SeesClose(int timeoutMs = 5000)
    {
        pollfd p{m_conn, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c;
        ssize_t n = recv(m_conn, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    bool HasData(int timeoutMs)
    {
        pollfd p{m_conn, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }
    void Send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(m_conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    void CloseConnection()
    {
        if (m_conn >= 0)
            close(m_conn);
        m_conn = -1;
    }

private:
    int m_listener = -1;
    int m_conn = -1;
    unsigned short m_port = 0;
};

// A channel connected to a raw peer, and an exchange started in the background.
class ConnectedChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(channel.Connect(2000));
        ASSERT_TRUE(peer.Accept());
    }
    std::future<std::string> Start(const std::string& request)
    {
        return std::async(std::launch::async, [this, request] { return channel.SendReceive(request, -2); });
    }
    RawPeer peer;
    TChannel channel{"127.0.0.1", peer.Port()};
};

TEST(ChannelTest, ConnectOnceAndFrameEachMessageWithOneNul)
{
    RawPeer peer;
    TChannel channel("127.0.0.1", peer.Port());
    EXPECT_FALSE(channel.IsConnected());
    ASSERT_TRUE(channel.Connect(2000));
    ASSERT_TRUE(peer.Accept());
    EXPECT_FALSE(channel.Connect(2000));
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_EQ("127.0.0.1", channel.GetName());
    EXPECT_EQ(peer.Port(), channel.GetPort());

    auto answer = std::async(std::launch::async, [&] { return channel.SendReceive("<GetQueueList/>", -2); });
    std::string bytes = peer.ReadMessage();
    EXPECT_EQ(std::string("<GetQueueList/>\0", 16), bytes);
    // The answer, then the start of the next one in the same segment.
    peer.Send(std::string("<A/>\0<B/>\0\0", 11));
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("<A/>", answer.get());
    EXPECT_EQ("<B/>", channel.SendReceive("second", -2));
    EXPECT_EQ(std::string("second\0", 7), peer.ReadMessage());
    // A lone NUL is an empty answer.
    EXPECT_EQ("", channel.SendReceive("third", -2));
}

TEST_F(ConnectedChannel, AnswerInManySegmentsIsReadWhole)
{
    auto answer = Start("x");
    peer.ReadMessage();
    const std::string text = "<GetMessage Return=\"Success\">body</GetMessage>";
    for (char c : text) {
        peer.Send(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    peer.Send(std::string(1, '\0'));
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(text, answer.get());
}

TEST_F(ConnectedChannel, ClosedPeerLosesTheChannelForGood)
{
    TraceCapture trace;
    auto answer = Start("x");
    peer.ReadMessage();
    peer.CloseConnection();
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(5)));
    const std::string lost = "Connection lost for 127.0.0.1:" + std::to_string(peer.Port());
    try {
        answer.get();
        FAIL() << "no exception";
    } catch (const TChannel::channel_lost& e) {
        EXPECT_EQ(lost, e.what());
    }
    EXPECT_TRUE(trace.Contains("[l] OnDisconnected event detected [ 127.0.0.1, " +
                               std::to_string(peer.Port()) + "]"));
    EXPECT_TRUE(trace.Contains("[d] HopperServer [135] Connection lost: "));
    EXPECT_FALSE(channel.IsConnected());
    // Later exchanges fail at once, without traffic, and nothing reconnects.
    TraceCapture again;
    EXPECT_THROW(channel.SendReceive("y", -2), TChannel::channel_lost);
    EXPECT_TRUE(again.Contains("[d] HopperServer [125] Connection lost: " + lost));
}

TEST_F(ConnectedChannel, SecondExchangeWaitsForTheFirstAnswer)
{
    auto first = Start("first");
    EXPECT_EQ(std::string("first\0", 6), peer.ReadMessage());
    auto second = Start("second");
    // While the first answer is outstanding, the second request is not sent.
    EXPECT_FALSE(peer.HasData(300));
    EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(0)));
    peer.Send(std::string("one\0", 4));
    EXPECT_EQ(std::string("second\0", 7), peer.ReadMessage());
    peer.Send(std::string("two\0", 4));
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(5)));
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("one", first.get());
    EXPECT_EQ("two", second.get());
}

TEST_F(ConnectedChannel, OverlongAnswerDropsTheConnection)
{
    auto answer = Start("x");
    peer.ReadMessage();
    std::thread writer([&] { peer.Send(std::string(TChannel::MaxMessageLength + 1024, 'x')); });
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(20)));
    EXPECT_THROW(answer.get(), TChannel::channel_lost);
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_TRUE(peer.SeesClose());
    writer.join();
}

TEST(ChannelTest, DestroyingAConnectedChannelDisconnectsOnce)
{
    RawPeer peer;
    TraceCapture trace;
    {
        TChannel channel("127.0.0.1", peer.Port());
        ASSERT_TRUE(channel.Connect(2000));
        ASSERT_TRUE(peer.Accept());
    }
    EXPECT_TRUE(peer.SeesClose());
    const std::string line = "OnDisconnected event detected [ 127.0.0.1, ";
    const std::string text = trace.Text();
    size_t first = text.find(line);
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, text.find(line, first + 1));
}

TEST(ChannelTest, ConnectFailuresLeaveAsComponentExceptions)
{
    unsigned short port;
    {
        RawPeer gone; // a port that nothing listens on any more
        port = gone.Port();
    }
    TChannel refused("127.0.0.1", port);
    EXPECT_THROW(refused.Connect(2000), EIdException);
    EXPECT_FALSE(refused.IsConnected());
    EXPECT_THROW(refused.SendReceive("x", -2), TChannel::channel_lost);

    TChannel unknown("no-such-host.invalid", 1);
    EXPECT_THROW(unknown.Connect(2000), EIdSocketError);
}

} // namespace
