// The serial port over a pseudo-terminal pair: the test holds the master
// side as the recorder's end of the cable, the port opens the slave through
// the COM-name map.
#include "src/cpp/ports/SerialLink.h"

#include "PortTestSupport.h"

#include "src/cpp/shell/DebugDialog.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace {

using porttest::MsSince;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair whose slave is COM7.
class PtyCable {
public:
    PtyCable()
    {
        int slave = -1;
        char name[128] = {0};
        EXPECT_EQ(0, ::openpty(&m_Master, &slave, name, nullptr, nullptr));
        // Raw mode switches off echo, line editing and character translation, which would alter
        // binary bytes. The open master keeps the pair alive, so the slave can be closed here and
        // opened again by the port.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        m_Path = name;
        // COM7 leads to the slave. COM3 names a path meant not to exist, for the test of a missing
        // device.
        m_Env.Set("CORVANE_COM_MAP", "COM3=/dev/null-port;COM7=" + m_Path);
    }
    ~PtyCable() { CloseMaster(); }
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_Master, bytes.data(), bytes.size()));
    }
    std::string Receive(size_t n, int ms = 5000)
    {
        std::string out;
        const auto start = Clock::now();
        // Returns early with fewer bytes when the time is up or the read fails, so the caller has
        // to check the length.
        while (out.size() < n && MsSince(start) < ms) {
            pollfd p{m_Master, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            char buf[65536];
            const ssize_t r = ::read(m_Master, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    void CloseMaster()
    {
        if (m_Master >= 0)
            ::close(m_Master);
        // Makes a second call harmless: tests close the master themselves and the destructor calls
        // this again.
        m_Master = -1;
    }
    const std::string& Path() const { return m_Path; }

private:
    int m_Master = -1;
    std::string m_Path;
    corvane::test::ScopedEnv m_Env;
};

// The order of the members matters. The cable sets the COM map before SetUp opens the port, and on
// destruction the port goes first, while the display it points to and the cable still exist.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, m_Port.Open(7, "", 9600)); }

    PtyCable m_Cable;
    porttest::RecordingDisplay m_Display;
    TSerialLink m_Port{ACCESS_SERIAL, &m_Display};
};

TEST_F(SerialPortTest, BytesBothWays)
{
    EXPECT_EQ(9600u, m_Port.GetBaudRate());
    EXPECT_TRUE(m_Port.IsFastLine());
    EXPECT_TRUE(m_Display.Has("Open COM7, 9600 bauds"));
    EXPECT_EQ(DISPLAY_LINE_CONNECTION, m_Display.ClassOf("Open COM7"));
    // The length is given because the data holds a zero byte, at which a plain literal would end.
    // The 0xFF checks that a byte is returned as 255 and not as a negative error code.
    m_Cable.Send(std::string("\x68\x05\x05\x68\x00\xFF", 6));
    std::string got;
    for (int i = 0; i < 6; ++i) {
        const int b = m_Port.ReadByte(1);
        ASSERT_GE(b, 0) << i;
        got += static_cast<char>(b);
    }
    EXPECT_EQ(std::string("\x68\x05\x05\x68\x00\xFF", 6), got);
    ASSERT_TRUE(m_Port.Write("\x10\x5B\x01\x5C\x16", 5));
    EXPECT_EQ("\x10\x5B\x01\x5C\x16", m_Cable.Receive(5));
    // A bulk fetch ends when the line falls silent for the interval.
    ASSERT_TRUE(m_Port.SetTimeouts(5000, 100));
    m_Cable.Send("abc");
    const auto start = Clock::now();
    // Only 3 of the 1000 bytes asked for arrive. The 100 ms of silence ends the fetch long before
    // the 5000 ms total, and the call returns the first byte while the other two wait in the port.
    EXPECT_EQ('a', m_Port.ReadByte(1000));
    EXPECT_LT(MsSince(start), 2000);
    // The rest was already fetched, so it must come out even though the far end is gone.
    m_Cable.CloseMaster();
    EXPECT_EQ('b', m_Port.ReadByte(1));
    EXPECT_EQ('c', m_Port.ReadByte(1));
}

TEST_F(SerialPortTest, ReadTimeOutGivesNoDataAndKeepsThePort)
{
    // The first value is the total wait in milliseconds, the second the silence allowed between
    // bytes; here 0, so the total alone ends the read.
    ASSERT_TRUE(m_Port.SetTimeouts(300, 0));
    const auto start = Clock::now();
    EXPECT_EQ(PORT_TIMEOUT, m_Port.ReadByte(1));
    const auto took = MsSince(start);
    // 10 ms of slack below the 300 cover timer granularity and the cut-off fraction in MsSince.
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 300 + 1000);
    EXPECT_TRUE(m_Display.Has("ML: readline -> No data")) << m_Display.All();
    EXPECT_EQ(DISPLAY_PROTOCOL_DEBUG, m_Display.ClassOf("ML: readline"));
    // A time-out is not a lasting state: the port stays usable and reads the next byte.
    EXPECT_EQ(PORT_OK, m_Port.GetState());
    m_Cable.Send("Y");
    EXPECT_EQ('Y', m_Port.ReadByte(1));
}

TEST_F(SerialPortTest, AbortFromAnotherThreadEndsABlockedReadAtOnce)
{
    ASSERT_TRUE(m_Port.SetTimeouts(10000, 0));
    // Written by the other thread and read only after the join, which orders the two accesses.
    Clock::time_point aborted;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        aborted = Clock::now();
        m_Port.Abort();
    });
    const int r = m_Port.ReadByte(1);
    const auto ended = Clock::now();
    aborter.join();
    EXPECT_EQ(PORT_ABORTED, r);
    // Measured from the abort itself, so the 300 ms of sleep do not count. The limit is far below
    // the 10 s time-out that would otherwise end the read.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - aborted).count(), 100);
    // The abort holds: later reads fail too, and a purge without reset does not lift it. Only
    // after Reset does data flow again.
    EXPECT_EQ(PORT_ABORTED, m_Port.ReadByte(1));
    m_Port.Purge(false);
    EXPECT_EQ(PORT_ABORTED, m_Port.GetState());
    m_Port.Reset();
    EXPECT_EQ(PORT_OK, m_Port.GetState());
    m_Cable.Send("R");
    EXPECT_EQ('R', m_Port.ReadByte(1));
}

TEST_F(SerialPortTest, PurgeDropsWhatWasReceived)
{
    ASSERT_TRUE(m_Port.SetTimeouts(2000, 50));
    m_Cable.Send("stale");
    // Lets all five bytes arrive, so that the fetch of 16 can take them together: one is returned
    // and "tale" is left for the purge to drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ('s', m_Port.ReadByte(16));
    m_Port.Purge(false);
    m_Cable.Send("F");
    // Without a working purge this read would give 't'.
    EXPECT_EQ('F', m_Port.ReadByte(1));
}

TEST_F(SerialPortTest, SecondOpenSaysInUse)
{
    // The refused open must leave the existing connection as it was.
    EXPECT_EQ(PORT_ERR_IN_USE, m_Port.Open(7, "", 9600));
    // Another port on the same device finds it held.
    TSerialLink other(ACCESS_SERIAL, &m_Display);
    EXPECT_EQ(PORT_ERR_IN_USE, other.Open(7, "", 9600));
    // Closing the port that never got the device must not release it for the holder; the byte read
    // below proves that.
    other.Close();
    m_Cable.Send("s");
    EXPECT_EQ('s', m_Port.ReadByte(1));
}

TEST_F(SerialPortTest, VanishedDeviceDisconnects)
{
    m_Cable.CloseMaster();
    // With the master closed the slave reports a hang-up. The second read checks that the state
    // lasts.
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
    EXPECT_EQ(PORT_DISCONNECTED, m_Port.ReadByte(1));
}

TEST_F(SerialPortTest, PendingWriteIsSettledBeforeTheNextRead)
{
    // The cable's far end reads nothing: the write cannot finish.
    std::string big(1024 * 1024, 'w');
    // Write returns true although 1 MiB is more than the terminal buffers hold: it only starts the
    // transfer. The outcome shows in the next read, which fails with PORT_READ_ERROR and reports
    // the write.
    ASSERT_TRUE(m_Port.Write(big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(m_Port.SetTimeouts(200, 0));
    const auto start = Clock::now();
    EXPECT_EQ(PORT_READ_ERROR, m_Port.ReadByte(1));
    EXPECT_LT(MsSince(start), 1000 + 1000 + 3000);
    EXPECT_TRUE(m_Display.Has("Write ComPort failed")) << m_Display.All();
    // A write that goes out is settled without a word.
    EXPECT_TRUE(m_Port.Write("ok", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Empties the cable so that writes can finish. The result is ignored, since how much of the
    // large block went out is not fixed.
    m_Cable.Receive(big.size() + 2, 2000);
    m_Cable.Send("z");
    EXPECT_EQ('z', m_Port.ReadByte(1));
}

TEST(SerialPortOpen, MissingDeviceGives1021)
{
    PtyCable cable;
    TSerialLink port(ACCESS_SERIAL, nullptr);
    // The two opens fail by different routes: COM3 is in the map with an absent path, while COM12
    // is not in the map and falls back to the device numbered one lower.
    EXPECT_EQ(PORT_ERR_OPEN, port.Open(3, "", 9600));
    port.Close();
    EXPECT_EQ(PORT_ERR_OPEN, port.Open(12, "", 9600)) << "COM12 maps to /dev/ttyS11";
}

TEST(SerialPortOpen, SlowLinePausesLongerAfterAnError)
{
    struct Case {
        uint32_t baud;
        bool fast;
        int pauseMs;
    };
    // The upper limits tell the cases apart: at 9600 bauds a pause must end before 2500 ms, so the
    // 3000 ms of the slow line would fail. The test itself takes at least about 4 s.
    for (const Case c : {Case{2400, false, 3000}, Case{9600, true, 1000}}) {
        SCOPED_TRACE(c.baud);
        PtyCable cable;
        TSerialLink port(ACCESS_SERIAL, nullptr);
        ASSERT_EQ(0, port.Open(7, "", c.baud));
        EXPECT_EQ(c.baud, port.GetBaudRate());
        EXPECT_EQ(c.fast, port.IsFastLine());
        const auto start = Clock::now();
        port.PauseAfterError();
        const auto took = MsSince(start);
        EXPECT_GE(took, c.pauseMs - 10);
        EXPECT_LT(took, c.pauseMs + 1500);
    }
}

TEST(SerialPortOpen, RateTheLineCannotTakeIsAConfigurationError)
{
    PtyCable cable;
    TSerialLink port(ACCESS_SERIAL, nullptr);
    // The device can be opened but 12345 is no standard rate, hence a different code from that of
    // a missing device.
    EXPECT_EQ(PORT_ERR_CONFIG, port.Open(7, "", 12345));
}

TEST(SerialPortOpen, HexFlagDumpsThePropertiesAndSettings)
{
    PtyCable cable;
    porttest::RecordingDisplay display;
    // The flag is global, so it is set for the open alone and cleared before the assertion, which
    // could leave the test early and let the flag leak into later ones.
    g_HexCommands = true;
    TSerialLink port(ACCESS_SERIAL, &display);
    const int r = port.Open(7, "", 9600);
    g_HexCommands = false;
    ASSERT_EQ(0, r);
    // 64 property bytes: lines of 20 bytes ("  " and 20 times "XX "), then 4.
    const std::string all = display.All();
    // The "1: " comes from All() and is the display class; the two spaces after it begin the
    // dumped line.
    EXPECT_NE(std::string::npos, all.find("1:   40 00 02 00 ")) << all;
    // 64 bytes split into 20 + 20 + 20 + 4 and 28 bytes into 20 + 8, which makes 4 + 2 = 6 lines.
    size_t lines = 0, pos = 0;
    // The pattern starts with the newline of the preceding line, so a dump line at the very start
    // of the text would not count. Stepping one past each match keeps the search from finding it
    // again.
    while ((pos = all.find("\n1:   ", pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    // 4 lines of properties and 2 of the 28-byte settings record.
    EXPECT_EQ(6u, lines) << all;
}

// A read that meets a silent line says so on the protocol-debug class.
TEST_F(SerialPortTest, ReadTimeOutIsDisplayed)
{
    ASSERT_TRUE(m_Port.SetTimeouts(100, 0));
    EXPECT_EQ(PORT_TIMEOUT, m_Port.ReadByte(1));
    EXPECT_TRUE(m_Display.Has("Read ComPort: timeout")) << m_Display.All();
    EXPECT_EQ(DISPLAY_PROTOCOL_DEBUG, m_Display.ClassOf("Read ComPort: timeout"));
}

} // namespace
