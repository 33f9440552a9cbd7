// The TCP client and UDP components against peers on loopback.
#include "platform/sockets/IdTCPClient.h"
#include "platform/sockets/IdUDPBase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A listener on loopback and the connection it accepted.
struct Listener {
    // The port is left at 0, so the system picks a free one and getsockname reads it back; tests
    // therefore don't compete for a fixed port. Once listen has run, a client can finish
    // connecting before Accept is called, which the one-threaded SetUp below relies on.
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 2);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // conn is -1 when nothing was accepted or when a test closed it itself. Such a test must reset
    // it, or the descriptor would be closed twice.
    ~Listener()
    {
        if (conn >= 0)
            close(conn);
        close(fd);
    }
    // Waits at most five seconds, so a connection that never comes fails the test and doesn't hang
    // it.
    void Accept()
    {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        conn = accept(fd, nullptr, nullptr);
    }
    void Send(const std::string& s) { ASSERT_EQ(ssize_t(s.size()), send(conn, s.data(), s.size(), 0)); }
    // Up to `count` bytes from the connection, each wait at most five seconds.
    std::string Receive(size_t count)
    {
        std::string bytes;
        // TCP may deliver the bytes in pieces, so it reads until the count is reached. The cap on
        // recv leaves anything beyond the count in the socket, where a later poll can find it. A
        // time-out, a close or an error returns what has arrived so far.
        while (bytes.size() < count) {
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            char buf[256];
            ssize_t n = recv(conn, buf, std::min(sizeof buf, count - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.append(buf, static_cast<size_t>(n));
        }
        return bytes;
    }
    int fd = -1;
    int conn = -1;
    int port = 0;
};

// Fixture with a connected client and its peer, both driven from the test's thread. The handler
// counts disconnects, so tests can check that the event comes exactly as often as expected.
class TcpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.Host = "127.0.0.1";
        client.Port = listener.port;
        client.OnDisconnected = [this](TIdTCPClient* sender) {
            EXPECT_EQ(&client, sender);
            ++disconnects;
        };
        client.Connect(2000);
        listener.Accept();
    }
    Listener listener;
    TIdTCPClient client;
    int disconnects = 0;
};

TEST_F(TcpClientTest, LinesOnATerminatorAndTimeOuts)
{
    EXPECT_TRUE(client.Connected());
    EXPECT_THROW(client.Connect(2000), EIdAlreadyConnected);
    // The length is given because the text contains zeros: two whole lines of 3 + 1 bytes and the
    // start of a third, 11 in all.
    listener.Send(std::string("one\0two\0thr", 11));
    const std::string nul(1, '\0');
    EXPECT_EQ("one", client.ReadLn(nul, TIdTCPClient::IdTimeoutInfinite, 100));
    EXPECT_EQ("two", client.ReadLn(nul, 1000, 100));
    EXPECT_FALSE(client.ReadLnTimedOut());
    // "thr" has no terminator yet, so the read times out with an empty result. The bytes must stay
    // buffered: the "ee" sent next completes them to "three".
    EXPECT_EQ("", client.ReadLn(nul, 50, 100));
    EXPECT_TRUE(client.ReadLnTimedOut());
    listener.Send(std::string("ee\0", 3));
    EXPECT_EQ("three", client.ReadLn(nul, 1000, 100));
    listener.Send("too long without end");
    // 20 bytes without a terminator exceed the limit of 5, which raises at once and doesn't wait
    // for the line to end.
    EXPECT_THROW(client.ReadLn(nul, 1000, 5), EIdReadLnMaxLineLengthExceeded);
    // Neither a time-out nor an overlong line counts as a disconnect.
    EXPECT_EQ(0, disconnects);
}

// Uses the steady clock, so a change of the system time can't distort the measurement.
long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

TEST_F(TcpClientTest, TricklingPeerCannotStretchTheTimeOut)
{
    // One byte every 0.8 x the time-out, never the terminator: each byte
    // comes inside the time-out, the line never does.
    const int timeout = 500;
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // Twelve bytes at 400 ms intervals last about 4.8 s. If each byte restarted the 500 ms
        // time-out, the read would go on far beyond the 2000 ms allowed below. Twelve bytes also
        // stay under the line limit of 100.
        for (int i = 0; i < 12 && !stop; ++i) {
            send(listener.conn, "x", 1, MSG_NOSIGNAL);
            // 500 * 8 / 10 / 10 gives 40 sleeps of 10 ms. The short steps let the thread see stop
            // quickly, so join doesn't wait out a whole interval.
            for (int t = 0; t < timeout * 8 / 10 / 10 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", client.ReadLn(std::string(1, '\0'), timeout, 100));
    const long long took = MsSince(start);
    stop = true;
    trickle.join();
    EXPECT_TRUE(client.ReadLnTimedOut());
    EXPECT_GE(took, timeout - 20);
    EXPECT_LT(took, timeout + 1500);
}

TEST_F(TcpClientTest, AbortEventEndsAWaitAtOnceAndEveryLaterOne)
{
    // An eventfd starting at 0 isn't readable until something is written to it. Nobody here reads
    // it afterwards, so it stays readable and ends the later waits too.
    int abort = eventfd(0, EFD_CLOEXEC);
    client.AbortEvent = abort;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        uint64_t one = 1;
        // An eventfd takes an 8-byte number, which is added to its counter.
        EXPECT_EQ(8, write(abort, &one, sizeof one));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ReadLn(std::string(1, '\0'), TIdTCPClient::IdTimeoutInfinite, 100), EIdAborted);
    EXPECT_LT(MsSince(start), 3000);
    aborter.join();
    EXPECT_THROW(client.ReadLn(std::string(1, '\0'), 5000, 100), EIdAborted);
    // A write that has to wait for the peer is aborted as well: the peer
    // reads nothing, so the socket's buffers fill.
    std::string big(8 * 1024 * 1024, 'b');
    EXPECT_THROW(client.WriteBuffer(big.data(), static_cast<int>(big.size()), true), EIdAborted);
    // Detached before the close, so the client doesn't keep a descriptor number that is no longer
    // valid.
    client.AbortEvent = -1;
    close(abort);
}

TEST_F(TcpClientTest, WriteToAPeerThatReadsNothingEndsAtItsLimit)
{
    client.WriteTimeout = 300;
    // 8 MiB is meant to be more than the socket buffers hold, so the write has to wait and runs
    // into its 300 ms limit. The check below allows two seconds more for a slow machine.
    std::string big(8 * 1024 * 1024, 'b');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.WriteBuffer(big.data(), static_cast<int>(big.size()), true), EIdSocketError);
    EXPECT_LT(MsSince(start), 300 + 2000);
}

TEST_F(TcpClientTest, WritesReachThePeerWhole)
{
    // 15 characters and the terminator, which is part of the message and must arrive too.
    const std::string text("<GetQueueList/>\0", 16);
    client.WriteBuffer(text.data(), static_cast<int>(text.size()), true);
    EXPECT_EQ(text, listener.Receive(text.size()));
    // Nothing more than the buffer was written.
    pollfd p{listener.conn, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 100));
}

TEST_F(TcpClientTest, PeerCloseRaisesTheEventOnce)
{
    close(listener.conn);
    listener.conn = -1;
    // The read discovers the close and raises the event. Connected, the failed write and
    // Disconnect that follow must not raise it again.
    EXPECT_THROW(client.ReadLn(std::string(1, '\0'), 2000, 100), EIdConnClosedGracefully);
    EXPECT_EQ(1, disconnects);
    EXPECT_FALSE(client.Connected());
    EXPECT_THROW(client.WriteBuffer("x", 1, true), EIdNotConnected);
    client.Disconnect();
    EXPECT_EQ(1, disconnects);
}

TEST_F(TcpClientTest, ConnectedFindsAClosedPeer)
{
    close(listener.conn);
    listener.conn = -1;
    // No read takes place here: Connected itself has to notice the close. It is asked for up to
    // about a second, as the close may take a moment to arrive.
    for (int i = 0; i < 100 && client.Connected(); ++i)
        usleep(10000);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(1, disconnects);
}

TEST(TcpClientConnectTest, RefusedAndUnknownHosts)
{
    int port;
    {
        // Takes a free port and gives it up at the end of the block, which leaves a port number
        // where nobody listens.
        Listener gone;
        port = gone.port;
    }
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    try {
        client.Connect(2000);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(ECONNREFUSED, e.LastError());
    }
    // The top-level domain .invalid is reserved and never resolves, so this fails at the name
    // lookup.
    client.Host = "no-such-host.invalid";
    EXPECT_THROW(client.Connect(2000), EIdSocketError);
    EXPECT_FALSE(client.Connected());
}

TEST(UdpTest, DatagramsWithTheirSender)
{
    TIdUDPBase receiver;
    // Set to values that the empty receive must overwrite, with an empty address and port 0.
    std::string ip = "x";
    int port = -1;
    EXPECT_EQ("", receiver.ReceiveString(ip, port, 0));
    EXPECT_EQ("", ip);
    EXPECT_EQ(0, port);
    ASSERT_NE(0, receiver.LocalPort());

    TIdUDPBase sender;
    sender.Send("127.0.0.1", receiver.LocalPort(), "hello");
    EXPECT_EQ("hello", receiver.ReceiveString(ip, port, 1000));
    EXPECT_EQ("127.0.0.1", ip);
    EXPECT_EQ(sender.LocalPort(), port);

    receiver.BufferSize = 4;
    sender.Broadcast("broadcast", receiver.LocalPort(), "127.255.255.255");
    EXPECT_EQ("broa", receiver.ReceiveString(ip, port, 1000));

    EXPECT_THROW(sender.Send("127.0.0.1", 0, "x"), EIdSocketError);
    EXPECT_THROW(sender.Broadcast("x", 1, "not an address"), EIdSocketError);
}

} // namespace
