// The TCP ports against loopback peers: the receive cache, time-outs that keep
// the connection, the end of the stream, aborts from another thread, purges
// that drop late answers, complete sends, and the listener's choice of caller.
#include "src/cpp/ports/OrvSocket.h"

#include "PortTestSupport.h"

#include "com/util/Assert.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>

namespace {

using porttest::LoopbackServer;
using porttest::MsSince;
using Clock = std::chrono::steady_clock;

// Each test starts with an open connection whose far end is m_Server. Open can return before
// Accept is called because the listening socket queues the connection. The port is declared last
// and so destroyed first, while its display and peer still exist.
class OrvSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before Open, which takes the port number from this setting.
        m_Env.Set("CORVANE_ORV_TCP_PORT", std::to_string(m_Server.Port()));
        ASSERT_EQ(0, m_Port.Open("127.0.0.1"));
        ASSERT_GE(m_Server.Accept(), 0);
    }

    corvane::test::ScopedEnv m_Env;
    LoopbackServer m_Server;
    porttest::RecordingDisplay m_Display;
    TOrvSocket m_Port{&m_Display};
};

TEST_F(OrvSocketTest, BytesBothWaysThroughTheCache)
{
    // There is no line rate on TCP; the port reports this fixed value and so counts as fast.
    EXPECT_EQ(100000u, m_Port.GetBaudRate());
    EXPECT_TRUE(m_Port.IsFastLine());
    m_Server.Send(std::string("\x10\x7B\x01\x7C\x16", 5));
    // A bulk fetch takes what is there; the bytes come out one by one.
    std::string got;
    for (int i = 0; i < 5; ++i) {
        // The count is an upper limit and not a demand: the first call asks for a full cache,
        // returns with one of the bytes present, and the following calls take the rest.
        const int b = m_Port.ReadByte(i == 0 ? SERIAL_IN_CACHE_SIZE : 1);
        ASSERT_GE(b, 0) << i;
        got += static_cast<char>(b);
    }
    EXPECT_EQ(std::string("\x10\x7B\x01\x7C\x16", 5), got);
    ASSERT_TRUE(m_Port.Write("\xE5", 1));
    EXPECT_EQ("\xE5", m_Server.Receive(1));
    EXPECT_EQ(PORT_OK, m_Port.GetState());
}

TEST_F(OrvSocketTest, TimeOutKeepsTheConnectionAndALaterByteIsRead)
{
    ASSERT_TRUE(m_Port.SetTimeouts(300, 0));
    const auto start = Clock::now();
    EXPECT_EQ(PORT_TIMEOUT, m_Port.ReadByte(1));
    EXPECT_GE(MsSince(start), 290);
    // The time-out leaves the state unchanged, so a byte sent afterwards is still read on the same
    // connection.
    EXPECT_EQ(PORT_OK, m_Port.GetState());
    m_Server.Send("A");
    EXPECT_EQ('A', m_Port.ReadByte(1));
}

TEST_F(OrvSocketTest, EndOfStreamDisconnectsForGood)
{
    // Data sent before the close must be delivered first; only then does the end of the stream
    // show.
    m_Server.Send("Z");
    m_Server.ClosePeer();
    EXPECT_EQ('Z', m_Port.ReadByte(1));
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.GetState());
    // The loss is remembered, so a further read returns at once instead of waiting for its
    // time-out.
    const auto start = Clock::now();
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
    EXPECT_LT(MsSince(start), 50);
    // A reset does not bring a lost connection back.
    m_Port.Reset();
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
}

TEST_F(OrvSocketTest, AbortEndsABlockedReadAndHoldsUntilPurgeWithReset)
{
    // The sleep gives the main thread time to block in ReadByte, so that the abort meets a waiting
    // read.
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_Port.Abort();
    });
    const auto start = Clock::now();
    EXPECT_EQ(PORT_ABORTED, m_Port.ReadByte(1));
    // Taken before the join, so that waiting for the thread is not part of the measurement.
    const auto took = MsSince(start);
    aborter.join();
    EXPECT_LT(took, 200 + 1000);
    // Data that arrives meanwhile is not handed out while aborted.
    m_Server.Send("late");
    EXPECT_EQ(PORT_ABORTED, m_Port.ReadByte(1));
    // Purge without reset drains the socket and keeps the state.
    m_Port.Purge(false);
    EXPECT_EQ(PORT_ABORTED, m_Port.GetState());
    EXPECT_EQ(PORT_ABORTED, m_Port.ReadByte(1));
    // Purge with true also clears the abort. That 'N' is the next byte read shows that "late" was
    // dropped on the way.
    m_Port.Purge(true);
    EXPECT_EQ(PORT_OK, m_Port.GetState());
    m_Server.Send("N");
    EXPECT_EQ('N', m_Port.ReadByte(1));
}

TEST_F(OrvSocketTest, PurgeDropsALateAnswerBeforeARetry)
{
    // The answer to the first try arrives after its reader gave up.
    ASSERT_TRUE(m_Port.SetTimeouts(100, 0));
    EXPECT_EQ(PORT_TIMEOUT, m_Port.ReadByte(1));
    // Two bytes, so that the purge has something to drop after one is returned.
    m_Server.Send("\xE5\xE5");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Half of it is already in the cache when the retry begins.
    EXPECT_EQ(0xE5, m_Port.ReadByte(16));
    // The purge has to empty the cache as well as the socket, or the retry would take the leftover
    // 0xE5 for its answer.
    m_Port.Purge(false);
    m_Server.Send("\x10");
    EXPECT_EQ(0x10, m_Port.ReadByte(1));
    EXPECT_EQ(PORT_OK, m_Port.GetState());
}

TEST_F(OrvSocketTest, SecondOpenSaysInUse)
{
    // A port already open answers with a code, whereas a failed connection raises ESocketError.
    // The existing connection goes on working.
    EXPECT_EQ(PORT_ERR_IN_USE, m_Port.Open("127.0.0.1"));
    m_Server.Send("k");
    EXPECT_EQ('k', m_Port.ReadByte(1));
}

TEST_F(OrvSocketTest, FetchCountOutsideTheCacheIsAProgrammingError)
{
    // The valid range is 1 to SERIAL_IN_CACHE_SIZE. The check needs an empty cache, because only
    // then does a read have to fetch.
    EXPECT_THROW(m_Port.ReadByte(0), com::lang::assert_exception);
    EXPECT_THROW(m_Port.ReadByte(SERIAL_IN_CACHE_SIZE + 1), com::lang::assert_exception);
    m_Server.Send("ok");
    EXPECT_EQ('o', m_Port.ReadByte(SERIAL_IN_CACHE_SIZE));
    // With bytes in the cache the count does not matter.
    EXPECT_EQ('k', m_Port.ReadByte(0));
}

TEST_F(OrvSocketTest, LargeWriteIsSentWhole)
{
    // 3 MiB are meant to exceed the socket buffers, so the write has to go on after partial sends
    // and needs a reader running beside it.
    std::string big(3 * 1024 * 1024, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so displaced
    // pieces show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] { received = m_Server.Receive(big.size()); });
    EXPECT_TRUE(m_Port.Write(big.data(), static_cast<uint32_t>(big.size())));
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data. The join
    // above makes the reader's result visible here.
    EXPECT_TRUE(received == big);
}

TEST_F(OrvSocketTest, WriteToAPeerThatDoesNotReadFailsWithinTheTimeOut)
{
    // The total time-out bounds writes too: with nobody reading, 64 MiB fill the buffers and the
    // send stalls until the limit ends it.
    ASSERT_TRUE(m_Port.SetTimeouts(300, 0));
    std::string big(64 * 1024 * 1024, 'x');
    const auto start = Clock::now();
    EXPECT_FALSE(m_Port.Write(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_TRUE(m_Display.Has("bytes sent")) << m_Display.All();
}

TEST(OrvSocketOpen, RefusedConnectionRaisesAndLeavesThePortClosed)
{
    corvane::test::ScopedEnv env;
    // FreePort has closed its socket again, so nobody listens there and the connection is refused.
    env.Set("CORVANE_ORV_TCP_PORT", std::to_string(porttest::FreePort()));
    TOrvSocket port(nullptr);
    EXPECT_THROW(port.Open("127.0.0.1"), ESocketError);
    EXPECT_FALSE(port.IsOpen());
    // After the failed open the port answers as disconnected: reads give the code and writes give
    // false, without another exception.
    EXPECT_EQ(PORT_DISCONNECTED, port.ReadByte(1));
    EXPECT_FALSE(port.Write("x", 1));
}

TEST(OrvSocketOpen, UnknownHostRaises)
{
    TOrvSocket port(nullptr);
    // The top-level name "invalid" is reserved and never resolves in the public DNS.
    EXPECT_THROW(port.Open("no-such-host.invalid"), ESocketError);
}

TEST(OrvSocketOpen, DefaultPorts)
{
    corvane::test::ScopedEnv env;
    env.Unset("CORVANE_ORV_TCP_PORT");
    env.Unset("CORVANE_ANSWER_TCP_PORT");
    EXPECT_EQ(20000, GetOrvTcpPort());
    EXPECT_EQ(20001, GetAnswerTcpPort());
    // A value that is not a number falls back to the default instead of failing.
    env.Set("CORVANE_ORV_TCP_PORT", "junk");
    EXPECT_EQ(20000, GetOrvTcpPort());
}

// ------------------------------------------------------------- the listener

class AnswerSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number must be chosen and set before WaitForCall, which listens on it. The unset
        // calls below keep settings of the surrounding environment from changing who is let in.
        m_ListenPort = porttest::FreePort();
        m_Env.Set("CORVANE_ANSWER_TCP_PORT", std::to_string(m_ListenPort));
        m_Env.Unset("CORVANE_ANSWER_ALLOW");
        m_Env.Unset("CORVANE_ANSWER_ADDRESS");
        // Manual reset and not signalled at first: once set, the event stays set after a
        // successful wait until ResetEvent is called.
        m_Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        // The port closes first because it signals the event while it listens; the handle may go
        // only after that.
        m_Port.Close();
        for (int fd : m_Callers)
            ::close(fd);
        CloseHandle(m_Event);
    }
    // Connects as a caller from the given loopback address. Open descriptors are kept in
    // m_Callers, so TearDown closes them and tests must not; -1 means that no connection was made.
    int Call(const char* from)
    {
        const int fd = porttest::ConnectFrom(from, m_ListenPort);
        if (fd >= 0)
            m_Callers.push_back(fd);
        return fd;
    }

    corvane::test::ScopedEnv m_Env;
    uint16_t m_ListenPort = 0;
    HANDLE m_Event = nullptr;
    std::vector<int> m_Callers;
    porttest::RecordingDisplay m_Display;
    TAnswerSocket m_Port{&m_Display};
};

TEST_F(AnswerSocketTest, CallerThatSpeaksIsAnswered)
{
    ASSERT_EQ(0, m_Port.WaitForCall(m_Event, 0));
    EXPECT_FALSE(m_Port.Answer()) << "no call yet";
    const int caller = Call("127.0.0.1");
    ASSERT_GE(caller, 0);
    // A connection alone does not signal the event; the caller has to send something first.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_Event, 200)) << "silent so far";
    ASSERT_EQ(2, ::send(caller, "\x66\x0C", 2, 0));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_Event, 5000));
    ASSERT_TRUE(m_Port.Answer());
    EXPECT_EQ("127.0.0.1", m_Port.GetRemoteAddress());
    EXPECT_EQ(100000u, m_Port.GetBaudRate());
    // The bytes that announced the call are not used up by the listener: both are still there to
    // be read.
    EXPECT_EQ(0x66, m_Port.ReadByte(1));
    EXPECT_EQ(0x0C, m_Port.ReadByte(1));
    ASSERT_TRUE(m_Port.Write("\x10\x49", 2));
    char back[2];
    // MSG_WAITALL waits for both bytes, so an answer that arrives in two pieces does not fail the
    // test.
    ASSERT_EQ(2, ::recv(caller, back, 2, MSG_WAITALL));
    EXPECT_EQ(0, std::memcmp(back, "\x10\x49", 2));
    // A time-out keeps the call; the end of the stream ends it.
    m_Port.SetTimeouts(200, 0);
    EXPECT_EQ(PORT_TIMEOUT, m_Port.ReadByte(1));
    ::send(caller, "Q", 1, 0);
    EXPECT_EQ('Q', m_Port.ReadByte(1));
    ::shutdown(caller, SHUT_WR);
    // Only the caller's sending side was shut down. The port takes the end of the stream as the
    // end of the call, and the descriptor remains for TearDown to close.
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
}

TEST_F(AnswerSocketTest, SilentCallerIsDroppedAndTheNextOneTaken)
{
    // Shortens the silence allowed to a caller to 300 ms and is set before the listening starts.
    m_Env.Set("CORVANE_ANSWER_SILENCE_MS", "300");
    ASSERT_EQ(0, m_Port.WaitForCall(m_Event, 0));
    const int silent = Call("127.0.0.1");
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(porttest::ClosedByPeerWithin(silent, 5000));
    // The dropped caller must leave no signal behind, or the wait for the next one would succeed
    // at once.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_Event, 0));
    // A different source address lets the check at the end tell which of the two callers was
    // answered.
    const int talker = Call("127.0.0.2");
    ASSERT_GE(talker, 0);
    ASSERT_EQ(1, ::send(talker, "\x10", 1, 0));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_Event, 5000));
    ASSERT_TRUE(m_Port.Answer());
    EXPECT_EQ("127.0.0.2", m_Port.GetRemoteAddress());
}

TEST_F(AnswerSocketTest, OnlyAllowedCallersAreTaken)
{
    struct Case {
        const char* allow; // null: the setting is absent
        const char* from;
        bool taken;
    };
    const Case cases[] = {
        {nullptr, "127.0.0.1", true},     {"127.0.0.2", "127.0.0.1", false},
        {"127.0.0.2", "127.0.0.2", true}, {"10.0.0.1, 127.0.0.3", "127.0.0.3", true},
        {"*", "127.0.0.4", true},         {"10.0.0.1", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allow ? c.allow : "(unset)") + " <- " + c.from);
        if (c.allow)
            m_Env.Set("CORVANE_ANSWER_ALLOW", c.allow);
        else
            m_Env.Unset("CORVANE_ANSWER_ALLOW");
        // The event is manual-reset, so the signal of a case that was taken would otherwise still
        // stand in the next one.
        ResetEvent(m_Event);
        // A new port for each case, closed at the end of the pass so that the same port number can
        // be listened on again.
        TAnswerSocket port(&m_Display);
        ASSERT_EQ(0, port.WaitForCall(m_Event, 0));
        const int caller = Call(c.from);
        // A refused caller may already be cut off when the byte goes out; MSG_NOSIGNAL keeps that
        // from ending the test process.
        ASSERT_GE(caller, 0);
        ::send(caller, "x", 1, MSG_NOSIGNAL);
        if (c.taken) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_Event, 5000));
            EXPECT_TRUE(port.Answer());
            EXPECT_EQ(c.from, port.GetRemoteAddress());
        } else {
            EXPECT_TRUE(porttest::ClosedByPeerWithin(caller, 5000));
            // Speaking does not help a caller who is not on the list: no signal is given and there
            // is nothing to answer.
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_Event, 100));
            EXPECT_FALSE(port.Answer());
        }
        port.Close();
    }
}

TEST_F(AnswerSocketTest, AbortEndsABlockedRead)
{
    ASSERT_EQ(0, m_Port.WaitForCall(m_Event, 0));
    const int caller = Call("127.0.0.1");
    ::send(caller, "a", 1, 0);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_Event, 5000));
    ASSERT_TRUE(m_Port.Answer());
    // Takes the only byte, so that the next read finds nothing and blocks until the abort.
    EXPECT_EQ('a', m_Port.ReadByte(1));
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_Port.Abort();
    });
    const auto start = Clock::now();
    EXPECT_EQ(PORT_ABORTED, m_Port.ReadByte(1));
    EXPECT_LT(MsSince(start), 100 + 500);
    aborter.join();
    // The reset is needed here, as the abort would otherwise hold and the next byte would not be
    // handed out.
    m_Port.Purge(true);
    ::send(caller, "b", 1, 0);
    EXPECT_EQ('b', m_Port.ReadByte(1));
}

TEST_F(AnswerSocketTest, PortInUseCannotListen)
{
    // Holds a listening socket on the number for the whole test, so the port cannot bind it. The
    // failure comes back as a code and not as an exception.
    LoopbackServer other;
    m_Env.Set("CORVANE_ANSWER_TCP_PORT", std::to_string(other.Port()));
    EXPECT_EQ(PORT_ERR_OPEN, m_Port.WaitForCall(m_Event, 0));
}

} // namespace
