// Modem lines against the modem simulator on a pseudo-terminal pair: dial
// results and their codes and texts, a connected call with data both ways,
// hang-up by DTR and by escape, answering a ringing line, aborts, and the
// line's handling of messages it did not ask for.
#include "src/cpp/ports/SerialLink.h"

#include "ModemTestSupport.h"
#include "PortTestSupport.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"

#include <gtest/gtest.h>

#include <pty.h>

#include <thread>

namespace {

using porttest::ModemSim;
using porttest::MsSince;
using Clock = std::chrono::steady_clock;
namespace tapi = com::io::tapi;

// Runs TSerialLink, and further down the TTapiComm beneath it, against a simulated modem whose
// options decide how each number or ring ends. Tests look at both sides: the codes and messages of
// the port through a recording display, and what the modem saw through its log. Exchange sends
// bytes and reads as many back, relying on the simulator to echo them. For an incoming call the
// test itself has to handle line messages until the connect event is set; only then can Answer
// take the call.
std::string Exchange(TSerialLink& port, const std::string& text)
{
    EXPECT_TRUE(port.Write(text.data(), static_cast<uint32_t>(text.size())));
    std::string got;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte comes back as 0 to 255, a failure as a negative value. Stopping at a failure
        // returns a shorter text, which the caller's comparison then reports.
        const int b = port.ReadByte(1);
        if (b < 0)
            break;
        got += static_cast<char>(b);
    }
    return got;
}

TEST(ModemDial, ModemAnswersGiveTheLineCodes)
{
    struct Case {
        const char* number;
        int code;
        const char* text;
        const char* resultText; // the response text of the code
    };
    const Case cases[] = {
        {"5550001", tapi::TAPI_ERR_BUSY, "Device Busy", "Orv line is busy"},
        {"5550002", tapi::TAPI_ERR_NO_ANSWER, "No answer from Device", "The Orv station does not answer"},
        {"5550003", tapi::TAPI_ERR_NO_DIALTONE, "No dial tone", "No dial tone."},
        {"5550004", tapi::TAPI_ERR_UNAVAILABLE, "Line disconnected", "No connection for unavailable reason"},
        // A modem that never gives a result: its own code, not a lost carrier.
        {"5550005", tapi::TAPI_ERR_MODEM_SILENT, "No result from the modem",
         "The modem gave no result to the dial"},
    };
    corvane::test::ScopedEnv env;
    // Shortens the wait for a dial result, which the silent number 5550005 uses up in full.
    env.Set("CORVANE_TAPI_DIAL_WAIT_MS", "1500");
    ModemSim modem({"--number", "5550001=busy", "--number", "5550002=noanswer", "--number",
                    "5550003=nodialtone", "--number", "5550004=nocarrier", "--number", "5550005=silent"});
    // Display and port are new for each number, so the messages found belong to this dial and not
    // to an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        porttest::RecordingDisplay display;
        TSerialLink port(ACCESS_MODEM, &display);
        const auto start = Clock::now();
        EXPECT_EQ(c.code, port.Open(0, c.number, 0)) << display.All();
        // 1500 ms is the dial wait set above; the other 5000 ms leave room for opening the line
        // and for a slow machine.
        EXPECT_LT(MsSince(start), 1500 + 5000) << "the dial's wait is its bound";
        EXPECT_EQ(OrvCommon::GetErrorText(c.code), c.resultText);
        EXPECT_TRUE(display.Has(c.text)) << display.All();
        EXPECT_EQ(DISPLAY_LINE_CONNECTION, display.ClassOf(c.text));
        EXPECT_TRUE(display.Has(std::string("Dialing ") + c.number)) << display.All();
        port.Close();
        EXPECT_TRUE(modem.LogHas(std::string("CMD ATDT") + c.number));
    }
}

TEST(ModemDial, ConnectedCallCarriesDataAndHangsUpByDtr)
{
    ModemSim modem({"--number", "5551234=connect:9600/ARQ/V42BIS"});
    porttest::RecordingDisplay display;
    {
        // The inner scope destroys the port before the second one below opens the same line.
        TSerialLink port(ACCESS_MODEM, &display);
        ASSERT_EQ(0, port.Open(0, "5551234", 0)) << display.All();
        EXPECT_EQ(9600u, port.GetBaudRate());
        // A line at 9600 counts as fast; the test after this one shows that 2400 does not.
        EXPECT_TRUE(port.IsFastLine());
        EXPECT_TRUE(display.Has("Simulated modem connected at 9600 bauds")) << display.All();
        EXPECT_TRUE(display.Has("Error-control on. Data compression on."));
        EXPECT_TRUE(display.Has("Line Tapi version: 2.2"));
        EXPECT_EQ("\x10\x49\x01\x4A\x16", Exchange(port, "\x10\x49\x01\x4A\x16"));
        std::string block(3000, '\0');
        // The 3000 bytes run through all 256 values more than eleven times, so control characters
        // have to pass the line unchanged in both directions.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i);
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary
        // characters.
        EXPECT_TRUE(Exchange(port, block) == block);
        port.Close();
        EXPECT_TRUE(modem.LogHas("DTR-DROP")) << modem.Log();
    }
    // The line is free again for the next call.
    TSerialLink again(ACCESS_MODEM, &display);
    EXPECT_EQ(0, again.Open(0, "5551234", 0)) << display.All();
    EXPECT_EQ("x", Exchange(again, "x"));
}

TEST(ModemDial, SlowConnectAndPlainOptions)
{
    ModemSim modem({"--number", "77=connect:2400"});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    ASSERT_EQ(0, port.Open(0, "77", 0)) << display.All();
    EXPECT_EQ(2400u, port.GetBaudRate());
    EXPECT_FALSE(port.IsFastLine());
    EXPECT_TRUE(display.Has("Error-control off. Data compression off.")) << display.All();
}

TEST(ModemDial, ModemThatIgnoresDtrIsEscapedAndHungUp)
{
    // With DTR ignored, dropping it does not end the call. Close then has to bring the modem back
    // to command mode with the escape and hang up by command, and both steps are looked for in the
    // log.
    ModemSim modem({"--number", "42=connect:19200", "--ignore-dtr"});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    ASSERT_EQ(0, port.Open(0, "42", 0)) << display.All();
    EXPECT_EQ("ping", Exchange(port, "ping"));
    port.Close();
    EXPECT_TRUE(modem.LogHas("ESCAPE", 10000)) << modem.Log();
    EXPECT_TRUE(modem.LogHas("HANGUP", 5000)) << modem.Log();
}

TEST(ModemDial, AbortWhileDiallingEndsTheOpenAt1007)
{
    ModemSim modem({"--number", "99=connect:9600", "--dial-delay", "20"});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    // Open blocks this thread while the modem dials, so the abort has to come from another one.
    // The half second lets the dial begin first.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        port.Abort();
    });
    const auto start = Clock::now();
    EXPECT_EQ(tapi::TAPI_ERR_ABORTED, port.Open(0, "99", 0));
    EXPECT_LT(MsSince(start), 5000);
    // The thread uses the port by reference, so it has to end before the port is closed and
    // destroyed.
    aborter.join();
    port.Close();
    EXPECT_TRUE(modem.LogHas("DIAL-STOPPED")) << modem.Log();
}

TEST(ModemDial, LineFailuresGiveTheirCodes)
{
    corvane::test::ScopedEnv env;
    porttest::RecordingDisplay display;
    {
        SCOPED_TRACE("no line device");
        env.Set("CORVANE_TAPI_LINES", "");
        TSerialLink port(ACCESS_MODEM, &display);
        EXPECT_EQ(tapi::TAPI_ERR_MODEM_UNAVAILABLE, port.Open(0, "123", 0));
    }
    {
        SCOPED_TRACE("a device without a modem");
        int master = -1, slave = -1;
        char name[128];
        // A pseudo-terminal with nobody at the master end: the device opens, but no command gets
        // an answer. This gives another code than a device that can't be opened, as in the next
        // case.
        ASSERT_EQ(0, ::openpty(&master, &slave, name, nullptr, nullptr));
        env.Set("CORVANE_TAPI_LINES", name);
        // Cuts the wait for the modem's answer to 300 ms, as this case has to sit it out.
        env.Set("CORVANE_TAPI_MODEM_WAIT_MS", "300");
        TSerialLink port(ACCESS_MODEM, &display);
        EXPECT_EQ(tapi::TAPI_ERR_NO_MODEM_LINK, port.Open(0, "123", 0));
        ::close(slave);
        ::close(master);
    }
    {
        SCOPED_TRACE("device that does not exist");
        env.Set("CORVANE_TAPI_LINES", "/dev/no-such-modem");
        TSerialLink port(ACCESS_MODEM, &display);
        EXPECT_EQ(tapi::TAPI_ERR_MODEM_UNAVAILABLE, port.Open(0, "123", 0));
    }
    // The simulator starts only here, because the cases above need a line list without a working
    // modem. The last two fail on their arguments.
    ModemSim modem({});
    {
        SCOPED_TRACE("empty number");
        TSerialLink port(ACCESS_MODEM, &display);
        EXPECT_EQ(tapi::TAPI_ERR_BAD_NUMBER, port.Open(0, "", 0));
    }
    {
        SCOPED_TRACE("a modem port needs its link thread");
        TSerialLink port(ACCESS_MODEM, nullptr);
        EXPECT_THROW(port.Open(0, "123", 0), com::lang::assert_exception);
    }
}

TEST(ModemAnswer, RingingLineIsAnsweredAndConnected)
{
    ModemSim modem({"--ring", "10", "--ring-interval", "0.5", "--answer-rate", "9600/LAPM"});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    HANDLE connect = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // WaitForCall returns 0 once the line is waiting, not when a call has come; the call shows
    // itself later through the events below.
    ASSERT_EQ(0, port.WaitForCall(connect, 0)) << display.All();
    ASSERT_NE(nullptr, port.GetTapiComm());
    EXPECT_TRUE(display.Has("Waiting call on Simulated modem")) << display.All();
    // The connection manager's wait: the connect event, or a line message to handle.
    const auto start = Clock::now();
    bool offered = false;
    while (!offered && MsSince(start) < 10000) {
        // The connect event comes first because the lowest signalled index is the one returned, so
        // an offered call wins over further line messages. The 500 ms limit lets the loop look at
        // its 10 s bound even when nothing happens.
        HANDLE handles[2] = {connect, port.GetTapiComm()->GetEventHandle()};
        const DWORD w = WaitForMultipleObjects(2, handles, FALSE, 500);
        if (w == WAIT_OBJECT_0)
            offered = true;
        else if (w == WAIT_OBJECT_0 + 1)
            port.GetTapiComm()->GetLineMessage();
    }
    ASSERT_TRUE(offered) << display.All();
    ASSERT_TRUE(port.Answer()) << display.All();
    EXPECT_TRUE(modem.LogHas("CMD ATA"));
    EXPECT_EQ(9600u, port.GetBaudRate());
    EXPECT_TRUE(display.Has("--- Line connection ---"));
    // The rate text "9600/LAPM" names error control but no compression, unlike "9600/ARQ/V42BIS"
    // in the dial test, which turns both on.
    EXPECT_TRUE(display.Has("Error-control on. Data compression off.")) << display.All();
    EXPECT_EQ("\x66\x0C", Exchange(port, "\x66\x0C"));
    port.Close();
    EXPECT_TRUE(modem.LogHas("DTR-DROP")) << modem.Log();
    CloseHandle(connect);
}

// The line's callbacks, kept.
class RecordingTapi : public tapi::TapiInterface {
public:
    void Trace(uint16_t cls, const std::string& text) override { m_Display.DisplayMessage(cls, text); }
    // Entries are kept in the order they come. They are not all failures: 54002 is also reported
    // by an initialisation that succeeds.
    void Error(tapi::TapiErrorEntry entry) override { m_Errors.push_back(entry); }
    bool HasError(int number) const
    {
        for (const auto& e : m_Errors)
            if (e.Number == number)
                return true;
        return false;
    }
    porttest::RecordingDisplay m_Display;
    std::vector<tapi::TapiErrorEntry> m_Errors;
};

TEST(TapiLine, MessagesForOtherCallsAndLateRepliesAreLeftAlone)
{
    ModemSim modem({"--number", "1=connect:9600"});
    RecordingTapi callbacks;
    HANDLE abort = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        // The scope ends the line before the log is checked and before the abort event, which the
        // line was given, is closed.
        tapi::TTapiComm line;
        ASSERT_TRUE(line.Initialize("corvane", &callbacks));
        EXPECT_TRUE(callbacks.HasError(54002));
        ASSERT_TRUE(line.OpenLine(0, abort, nullptr, false));
        ASSERT_TRUE(line.MakeCall("1", 30)) << callbacks.m_Display.All();
        EXPECT_EQ(static_cast<DWORD>(LINECALLSTATE_CONNECTED), line.GetCallState());
        DWORD rate = 0;
        // The rate is an output set together with the handle. The handle then belongs to the
        // caller, who closes it below before hanging up.
        HANDLE com = line.GetCommHandle(rate);
        ASSERT_NE(INVALID_HANDLE_VALUE, com);
        EXPECT_EQ(9600u, rate);

        LINEMESSAGE stray{};
        // A call handle that is not the current one. The idle state it brings would mean the end
        // of the call if it were taken for ours, so the state must still be connected afterwards.
        stray.hDevice = line.GetCall() + 1000;
        stray.dwMessageID = LINE_CALLSTATE;
        stray.dwParam1 = LINECALLSTATE_IDLE;
        platform::tapi::PostTestMessage(line.GetApp(), stray);
        EXPECT_EQ(0, line.GetLineMessage());
        EXPECT_TRUE(callbacks.m_Display.Has("LINE_CALLSTATE: Unknown device ID"));
        EXPECT_EQ(static_cast<DWORD>(LINECALLSTATE_CONNECTED), line.GetCallState());

        LINEMESSAGE late{};
        late.hDevice = line.GetLine();
        late.dwMessageID = LINE_REPLY;
        // No request of this line waits for the id 4242. The failed reply is reported as 54055 but
        // must not be treated as a failure of the modem.
        late.dwParam1 = 4242;
        late.dwParam2 = static_cast<DWORD>(LINEERR_OPERATIONFAILED);
        platform::tapi::PostTestMessage(line.GetApp(), late);
        EXPECT_EQ(0, line.GetLineMessage());
        EXPECT_TRUE(callbacks.HasError(54055));
        EXPECT_FALSE(callbacks.m_Display.Has("Modem not on line"));

        CloseHandle(com);
        line.HangUp();
        // After HangUp the line handle is back to 0.
        EXPECT_EQ(0u, line.GetLine());
    }
    EXPECT_TRUE(modem.LogHas("DTR-DROP"));
    CloseHandle(abort);
}

TEST(TapiLine, DeviceWithoutCloseDropFailsTheInitialisation)
{
    ModemSim modem({});
    corvane::test::ScopedEnv env;
    // Set after the simulator is made, so that the list names the simulator's own device with the
    // flag this test needs.
    env.Set("CORVANE_TAPI_LINES", modem.Device() + "=Odd modem|noclosedrop");
    RecordingTapi callbacks;
    tapi::TTapiComm line;
    EXPECT_FALSE(line.Initialize("corvane", &callbacks));
    EXPECT_EQ(tapi::TAPI_ERR_UNKNOWN, line.GetErrorCode());
    EXPECT_TRUE(callbacks.HasError(54011));
    // After a failed initialisation the line can't be opened, and the code changes from
    // TAPI_ERR_UNKNOWN to TAPI_ERR_FATAL.
    EXPECT_FALSE(line.OpenLine(0, nullptr, nullptr, true));
    EXPECT_EQ(tapi::TAPI_ERR_FATAL, line.GetErrorCode());
}

TEST(TapiLine, ReinitialisationThatNeverEndsFailsAfterThreePauses)
{
    RecordingTapi callbacks;
    tapi::TTapiComm line;
    platform::tapi::SimulateReinitialisation(3);
    const auto start = Clock::now();
    EXPECT_FALSE(line.Initialize("corvane", &callbacks));
    // Three pauses of 5000 ms, less 100 ms for inexact timers: at least 14900 ms, so this test
    // takes about 15 s.
    EXPECT_GE(MsSince(start), 3 * 5000 - 100);
    EXPECT_EQ(tapi::TAPI_ERR_NO_MODEM_LINK, line.GetErrorCode());
    EXPECT_TRUE(line.IsFatal());
    EXPECT_TRUE(callbacks.m_Display.Has("TAPI reinitialization in progress"));
}

} // namespace

namespace {

TEST(ModemBridge, CallReachesARecorderBehindTheModem)
{
    // The server comes first because its port number goes into the simulator's options.
    porttest::LoopbackServer recorder;
    ModemSim modem(
        {"--number", "300=connect:9600", "--bridge", "tcp:127.0.0.1:" + std::to_string(recorder.Port())});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    ASSERT_EQ(0, port.Open(0, "300", 0)) << display.All();
    ASSERT_GE(recorder.Accept(), 0);
    ASSERT_TRUE(port.Write("\x10\x49\x01\x4A\x16", 5));
    EXPECT_EQ("\x10\x49\x01\x4A\x16", recorder.Receive(5));
    recorder.Send("\xE5");
    // 0xE5 has its top bit set and must still come back as 229, since negative values are kept for
    // failures.
    EXPECT_EQ(0xE5, port.ReadByte(1));
    // The recorder hangs up: the modem's "NO CARRIER" ends the call, and the
    // port reads the lost link at once instead of the modem's text as data.
    ASSERT_TRUE(port.SetTimeouts(20000, 0));
    recorder.ClosePeer();
    const auto start = Clock::now();
    int b;
    // Reads away whatever arrives before the loss. The read timeout is 20 s and the bound checked
    // below 5 s, so passing means the lost link ended the read and not the timeout.
    while ((b = port.ReadByte(1)) >= 0) {
    }
    EXPECT_EQ(PORT_DISCONNECTED, b);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_TRUE(modem.LogHas("NO CARRIER"));
    // The loss stays: a further read reports it again instead of waiting.
    EXPECT_EQ(PORT_DISCONNECTED, port.ReadByte(1));
    // The line hangs up and can dial again.
    port.Close();
    TSerialLink again(ACCESS_MODEM, &display);
    EXPECT_EQ(0, again.Open(0, "300", 0)) << display.All();
}

TEST(ModemBridge, FileSenderBehindTheModemDeliversItsBytes)
{
    corvane::test::TempDir dir;
    std::string content(20000, '\0');
    // The step of 13 is odd, so each run of 256 bytes holds every value once, and a lost or
    // doubled byte makes the rest of the comparison fail.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + 1);
    corvane::test::WriteFile(dir.File("record.bin"), content);
    ModemSim modem({"--number", "301=connect:115200", "--bridge", "file:" + dir.File("record.bin")});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    ASSERT_EQ(0, port.Open(0, "301", 0)) << display.All();
    ASSERT_TRUE(port.SetTimeouts(3000, 200));
    std::string got;
    // Each call returns one byte even with 4096 as its argument. The loop ends when the content is
    // complete or at the first failure, and the comparison then shows the size reached.
    while (got.size() < content.size()) {
        const int b = port.ReadByte(4096);
        if (b < 0)
            break;
        got += static_cast<char>(b);
    }
    EXPECT_TRUE(got == content) << got.size();
}

} // namespace

namespace {

TEST(ModemAnswer, CallThatDoesNotConnectIsRefused)
{
    ModemSim modem({"--ring", "10", "--ring-interval", "0.5", "--answer-result", "nocarrier"});
    porttest::RecordingDisplay display;
    TSerialLink port(ACCESS_MODEM, &display);
    HANDLE connect = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(0, port.WaitForCall(connect, 0));
    const auto start = Clock::now();
    bool offered = false;
    while (!offered && MsSince(start) < 10000) {
        HANDLE handles[2] = {connect, port.GetTapiComm()->GetEventHandle()};
        const DWORD w = WaitForMultipleObjects(2, handles, FALSE, 500);
        if (w == WAIT_OBJECT_0)
            offered = true;
        else if (w == WAIT_OBJECT_0 + 1)
            port.GetTapiComm()->GetLineMessage();
    }
    ASSERT_TRUE(offered);
    // The modem does get the answer command, as its log shows below, but then reports no carrier,
    // so Answer returns false instead of leaving a half-open call.
    EXPECT_FALSE(port.Answer());
    EXPECT_TRUE(display.Has("Line disconnected")) << display.All();
    EXPECT_TRUE(modem.LogHas("CMD ATA"));
    // The line can wait for the next call.
    port.Close();
    TSerialLink next(ACCESS_MODEM, &display);
    // The event is manual reset and still set from the first call, so only the result of
    // WaitForCall is checked here.
    EXPECT_EQ(0, next.WaitForCall(connect, 0));
    next.Close();
    CloseHandle(connect);
}

TEST(ModemCallbacks, LineEventsReachTheEventLogWithTheirTexts)
{
    corvane::test::TempDir dir;
    corvane::test::ScopedEnv env;
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("debug.txt"));
    porttest::RecordingDisplay display;
    TLinkThreadTapiItf itf(&display);
    itf.Trace(1, "Dialing 123");
    EXPECT_EQ(1, display.ClassOf("Dialing 123"));
    tapi::TapiErrorEntry entry;
    // Five texts are given but at most four reach the event log; the check for "fifth" below
    // relies on that.
    entry.Texts = {"Tapi version: 2.2", "b", "c", "d", "fifth text is dropped"};
    entry.Level = 16;
    entry.Number = 54002;
    entry.Error = 0;
    entry.MessageId = 10516;
    itf.Error(entry);
    const std::string log = corvane::test::ReadFile(dir.File("debug.txt"));
    EXPECT_NE(std::string::npos, log.find(":54002")) << log;
    EXPECT_EQ(std::string::npos, log.find("fifth")) << log;
    // Without a connect event an offered call is ignored; with one it is set.
    itf.CallOffered();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    itf.SetConnectEvent(event);
    itf.CallOffered();
    // A wait of 0 ms is enough, because CallOffered sets the event before it returns.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    CloseHandle(event);
}

} // namespace
