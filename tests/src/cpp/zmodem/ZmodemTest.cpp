// The ZMODEM receiver through the field tool corvane_zrecv on a pseudo-terminal
// pair: lrzsz's sz as a real sender (plain and escaping every control
// character), a relay that spoils one byte or cancels the transfer, and the
// scripted sender with the recorder's subpacket extension and its faults.
#include "LinkTestSupport.h"

#include "src/cpp/ports/SerialLink.h"
#include "src/cpp/shell/MainWindowServices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <regex>
#include <string>
#include <vector>

using namespace links_test;

namespace {

class ZmodemReceive : public ::testing::Test {
protected:
    std::string Tool() const { return std::string(CORVANE_BINARY_DIR) + "/bin/corvane_zrecv"; }

    // Starts the receiver on a device; its output goes to zrecv.out/.err.
    std::unique_ptr<TChild> StartReceiver(const std::string& device)
    {
        const std::string cmd = "exec '" + Tool() + "' --device '" + device + "' --out '" + Out() +
                                "' --verbose >'" + m_Tmp.File("zrecv.out") + "' 2>'" +
                                m_Tmp.File("zrecv.err") + "'";
        return std::make_unique<TChild>(std::vector<std::string>{"/bin/sh", "-c", cmd});
    }
    std::unique_ptr<TChild> StartSz(const std::string& device, const std::string& options)
    {
        // The shell keeps the device open a moment after sz has ended, so
        // that its last bytes are not lost with the pseudo-terminal.
        const std::string cmd = "exec 3<>'" + device + "'; sz " + options + " '" + m_Tmp.File("data.bin") +
                                "' <&3 >&3 2>'" + m_Tmp.File("sz.err") + "'; sleep 2";
        return std::make_unique<TChild>(std::vector<std::string>{"/bin/sh", "-c", cmd});
    }
    std::unique_ptr<TChild> StartPeer(const std::string& script, const std::vector<std::string>& args,
                                      const std::string& errName)
    {
        std::string cmd =
            "exec '" + std::string(CORVANE_PYTHON) + "' '" + SourcePath("tools/" + script) + "'";
        for (const std::string& a : args)
            cmd += " '" + a + "'";
        cmd += " 2>'" + m_Tmp.File(errName) + "'";
        return std::make_unique<TChild>(std::vector<std::string>{"/bin/sh", "-c", cmd});
    }
    // The connection manager on a serial device at 115200 bit/s, as the
    // record download of a Wren opens it.
    void AttachReceiver(TConnectionMgr& mgr, const std::string& device, TTestLinkThread& thread)
    {
        TSetting map("CORVANE_COM_MAP", "COM1=" + device);
        auto port = std::make_unique<TSerialLink>(ACCESS_SERIAL, &thread);
        ASSERT_EQ(port->Open(1, "", 115200), 0);
        mgr.m_ConnectionParams.AccessType = ACCESS_SERIAL;
        mgr.m_ConnectionParams.OrvType = ORV_TYPE_WREN;
        mgr.m_ConnectionParams.ComPort = 1;
        mgr.m_ConnectionParams.BaudRate = 115200;
        mgr.AttachPort(std::move(port), &thread);
        mgr.ResetProgress(1, 0);
    }
    std::string Out() const { return m_Tmp.File("received.bin"); }
    std::string Result() const { return ReadAll(m_Tmp.File("zrecv.out")); }
    std::string Lines() const { return ReadAll(m_Tmp.File("zrecv.err")); }
    // The failure line of standard error after the tool's name ("failed: ...\n"),
    // or "".
    std::string Failure() const
    {
        const std::string all = Lines();
        const std::string name = "corvane_zrecv: ";
        const size_t at = all.rfind(name + "failed: ");
        if (at == std::string::npos)
            return "";
        const size_t end = all.find('\n', at);
        return all.substr(at + name.size(), end == std::string::npos ? end : end + 1 - at - name.size());
    }
    bool OutExists() const { return ::access(Out().c_str(), F_OK) == 0; }

    corvane::test::TempDir m_Tmp;
};

struct SzCase {
    const char* name;
    const char* options;
    size_t size;
};

void PrintTo(const SzCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZmodemFromSz : public ZmodemReceive, public ::testing::WithParamInterface<SzCase> {};

TEST_P(ZmodemFromSz, FileArrivesByteIdentical)
{
    const std::string data = WriteRandomFile(m_Tmp.File("data.bin"), GetParam().size, 21);
    TPtyPair pty(m_Tmp.Path());
    auto receiver = StartReceiver(pty.A);
    auto sender = StartSz(pty.B, GetParam().options);
    EXPECT_EQ(receiver->Wait(120), 0) << Result() << Lines();
    sender->Wait(30);
    EXPECT_NE(Result().find("received " + std::to_string(data.size()) + " bytes"), std::string::npos)
        << Result();
    EXPECT_TRUE(ReadAll(Out()) == data);
    EXPECT_NE(Lines().find("ZFIN   received"), std::string::npos);
    // The tool names the device, says once that it waits, and shows progress.
    EXPECT_NE(Lines().find("corvane_zrecv: opened " + pty.A + " at 115200 bit/s"), std::string::npos)
        << Lines();
    EXPECT_NE(Lines().find("Open " + pty.A + ", 115200 bauds"), std::string::npos) << Lines();
    EXPECT_EQ(Lines().find("COM1"), std::string::npos) << Lines();
    const std::string waiting = "corvane_zrecv: waiting for the sender on " + pty.A + " (at most 30 s)";
    EXPECT_NE(Lines().find(waiting), std::string::npos) << Lines();
    EXPECT_EQ(Lines().find(waiting), Lines().rfind(waiting));
    if (!data.empty()) {
        EXPECT_NE(Lines().find(" bytes so far"), std::string::npos) << Lines();
    }
    EXPECT_FALSE(::access((Out() + ".part").c_str(), F_OK) == 0);
}

INSTANTIATE_TEST_SUITE_P(Senders, ZmodemFromSz,
                         ::testing::Values(SzCase{"Plain", "", 200 * 1024 + 3},
                                           SzCase{"EscapeAllControls", "-e", 100 * 1024 + 5},
                                           SzCase{"Empty", "", 0}),
                         [](const ::testing::TestParamInfo<SzCase>& i) { return std::string(i.param.name); });

// sz reading a named pipe cannot know the file's length and announces 0:
// the file comes whole all the same.
TEST_F(ZmodemReceive, FileFromAPipeArrivesWhole)
{
    const std::string data = WriteRandomFile(m_Tmp.File("data.bin"), 150 * 1024 + 9, 25);
    const std::string fifo = m_Tmp.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TPtyPair pty(m_Tmp.Path());
    auto receiver = StartReceiver(pty.A);
    TChild writer({"/bin/sh", "-c", "exec cat '" + m_Tmp.File("data.bin") + "' >'" + fifo + "'"});
    const std::string cmd =
        "exec 3<>'" + pty.B + "'; sz -b '" + fifo + "' <&3 >&3 2>'" + m_Tmp.File("sz.err") + "'; sleep 2";
    TChild sender({"/bin/sh", "-c", cmd});
    EXPECT_EQ(receiver->Wait(120), 0) << Result() << Lines() << ReadAll(m_Tmp.File("sz.err"));
    sender.Wait(30);
    writer.Wait(10);
    EXPECT_NE(Result().find("received " + std::to_string(data.size()) + " bytes"), std::string::npos)
        << Result();
    EXPECT_TRUE(ReadAll(Out()) == data);
    EXPECT_EQ(Lines().find("File longer than announced"), std::string::npos) << Lines();
}

// sz -8 sends subpackets of up to 8 KB, more than the receiver's 1024
// bytes; it falls back to smaller ones after refusals and grows them again
// until the retries are spent: the one line of the failure says why.
TEST_F(ZmodemReceive, TooLongSubpacketsAreNamedInTheFailure)
{
    WriteRandomFile(m_Tmp.File("data.bin"), 2 * 1024 * 1024, 26);
    TPtyPair pty(m_Tmp.Path());
    auto receiver = StartReceiver(pty.A);
    auto sender = StartSz(pty.B, "-8");
    EXPECT_EQ(receiver->Wait(120), 1) << Result() << Lines();
    sender->Wait(30);
    EXPECT_EQ(Result(), "");
    const std::string result = Failure();
    // The cause first, with the size seen and the limit, then the result.
    const std::regex line("failed: a data subpacket of [0-9]+ bytes, at most 1024: send with 1 KB subpackets "
                          "\\(sz without -8\\); result 1080 \\(Error while retrieving fault record\\) after "
                          "[0-9]+ bytes\n");
    EXPECT_TRUE(std::regex_match(result, line)) << result;
    const size_t of = std::string("failed: a data subpacket of ").size();
    if (result.size() > of) {
        EXPECT_GT(std::atoi(result.c_str() + of), 1024) << result;
    }
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1) << result;
    EXPECT_FALSE(OutExists());
}

TEST_F(ZmodemReceive, SpoiledByteIsSentAgain)
{
    const std::string data = WriteRandomFile(m_Tmp.File("data.bin"), 150 * 1024, 22);
    TPtyPair near(m_Tmp.Path(), "near-a", "near-b");
    TPtyPair far(m_Tmp.Path(), "far-a", "far-b");
    auto relay =
        StartPeer("serial_relay.py", {"--a", near.B, "--b", far.A, "--corrupt-at", "40000"}, "relay.err");
    auto receiver = StartReceiver(near.A);
    auto sender = StartSz(far.B, "");
    EXPECT_EQ(receiver->Wait(120), 0) << Result() << Lines();
    sender->Wait(30);
    EXPECT_TRUE(ReadAll(Out()) == data);
    EXPECT_NE(ReadAll(m_Tmp.File("relay.err")).find("corrupted byte 40000"), std::string::npos);
    // The spoiled subpacket was refused and asked again.
    EXPECT_NE(Lines().find(" CRC error"), std::string::npos) << Lines();
    EXPECT_EQ(Result().find(", 0 retries"), std::string::npos) << Result();
}

TEST_F(ZmodemReceive, CancelEndsTheTransferWithItsCodeAndNoFile)
{
    WriteRandomFile(m_Tmp.File("data.bin"), 150 * 1024, 23);
    TPtyPair near(m_Tmp.Path(), "near-a", "near-b");
    TPtyPair far(m_Tmp.Path(), "far-a", "far-b");
    auto relay =
        StartPeer("serial_relay.py", {"--a", near.B, "--b", far.A, "--cancel-at", "30000"}, "relay.err");
    auto receiver = StartReceiver(near.A);
    auto sender = StartSz(far.B, "");
    EXPECT_EQ(receiver->Wait(120), 1) << Result() << Lines();
    EXPECT_NE(Failure().find("failed: result 1080 (Error while retrieving fault record)"), std::string::npos)
        << Lines();
    EXPECT_EQ(Result(), "");
    EXPECT_NE(Lines().find("ZCAN   received"), std::string::npos);
    EXPECT_FALSE(OutExists());
}

// The tool's command line and the faults around the transfer: each case a
// line it prints (standard output or error) and its exit code.
struct ToolCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the pseudo-terminal, "#" for the output file
    int exitCode;
    const char* line;
};

void PrintTo(const ToolCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZrecvCommandLine : public ZmodemReceive, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ZrecvCommandLine, SaysWhatWasWrong)
{
    TPtyPair pty(m_Tmp.Path());
    std::string cmd = "exec '" + Tool() + "'";
    for (std::string a : GetParam().args) {
        if (a == "@")
            a = pty.A;
        if (a == "#")
            a = Out();
        cmd += " '" + a + "'";
    }
    cmd += " >'" + m_Tmp.File("zrecv.out") + "' 2>'" + m_Tmp.File("zrecv.err") + "'";
    TChild tool({"/bin/sh", "-c", cmd});
    EXPECT_EQ(tool.Wait(60), GetParam().exitCode) << Result() << Lines();
    const std::string all = Result() + Lines();
    EXPECT_NE(all.find(GetParam().line), std::string::npos) << all;
    if (GetParam().exitCode == 1) { // a failure: one line on standard error, nothing on standard output
        EXPECT_EQ(Result(), "");
        EXPECT_NE(Failure(), "") << Lines();
    }
    EXPECT_EQ(all.find("Tracking code only"), std::string::npos) << all;
    EXPECT_FALSE(OutExists());
    EXPECT_FALSE(::access((Out() + ".part").c_str(), F_OK) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZrecvCommandLine,
    ::testing::Values(
        ToolCase{"Help", {"--help"}, 0, "usage: corvane_zrecv --device PATH --out FILE"},
        ToolCase{"NoArguments", {}, 2, "usage: corvane_zrecv"},
        ToolCase{"UnknownArgument", {"--device", "@", "--out", "#", "--fast"}, 2, "unknown argument --fast"},
        ToolCase{
            "BadSpeed", {"--device", "@", "--out", "#", "--baud", "123"}, 2, "speed 123 is not supported"},
        ToolCase{"NoSuchDevice",
                 {"--device", "/dev/corvane-no-such-tty", "--out", "#"},
                 1,
                 "failed: no such device /dev/corvane-no-such-tty"},
        ToolCase{"NotATerminal",
                 {"--device", "/dev/null", "--out", "#"},
                 1,
                 "(result 1023, Error in communication port configuration)"},
        ToolCase{"NoSender",
                 {"--device", "@", "--out", "#", "--wait", "2"},
                 1,
                 "after 0 bytes: no sender began a file within 2 s"}),
    [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

TEST_F(ZmodemReceive, StoppedReceiverLeavesNoFile)
{
    TPtyPair pty(m_Tmp.Path());
    auto receiver = StartReceiver(pty.A);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Lines().find("waiting for the sender") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(Lines().find("waiting for the sender"), std::string::npos) << Lines();
    EXPECT_TRUE(::access((Out() + ".part").c_str(), F_OK) == 0);
    ::kill(receiver->Pid(), SIGTERM);
    EXPECT_EQ(receiver->Wait(20), 128 + SIGTERM);
    EXPECT_FALSE(OutExists());
    EXPECT_FALSE(::access((Out() + ".part").c_str(), F_OK) == 0);
    EXPECT_NE(Lines().find("stopped, no file written"), std::string::npos) << Lines();
}

struct ScriptCase {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    const char* line;       // a line of the receiver, or ""
    const char* senderLine; // a line of the sender, or ""
    const char* failure = "failed: result 1080";
};

void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZmodemFromRecorder : public ZmodemReceive, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ZmodemFromRecorder, Transfer)
{
    const std::string data = WriteRandomFile(m_Tmp.File("data.bin"), 20 * 1024 + 100, 24);
    TPtyPair pty(m_Tmp.Path());
    auto receiver = StartReceiver(pty.A);
    std::vector<std::string> args = {"--device", pty.B, "--file", m_Tmp.File("data.bin")};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    auto sender = StartPeer("sim_zmodem_sender.py", args, "sender.err");
    EXPECT_EQ(receiver->Wait(120), GetParam().exitCode) << Result() << Lines();
    sender->Wait(30);
    const std::string senderLines = ReadAll(m_Tmp.File("sender.err"));
    if (GetParam().exitCode == 0) {
        EXPECT_TRUE(ReadAll(Out()) == data) << Result();
    } else {
        EXPECT_FALSE(OutExists());
        EXPECT_NE(Failure().find(GetParam().failure), std::string::npos) << Lines();
        EXPECT_EQ(Result(), "");
    }
    if (*GetParam().line) {
        EXPECT_NE(Lines().find(GetParam().line), std::string::npos) << Lines();
    }
    if (*GetParam().senderLine) {
        EXPECT_NE(senderLines.find(GetParam().senderLine), std::string::npos) << senderLines;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ZmodemFromRecorder,
    ::testing::Values(
        ScriptCase{"Extension", {"--ext-position", "--ext-packet"}, 0, "ZEOF   received - Count = 20580", ""},
        ScriptCase{"ExtensionCrc16", {"--ext-position", "--ext-packet", "--crc16"}, 0, "ZFIN   received", ""},
        // Every frame in pieces of 1 to 17 bytes: the reads of the receiver
        // end inside escapes, frame ends and checks, at every place.
        ScriptCase{"FramesInPieces", {"--pieces", "17"}, 0, "ZEOF   received - Count = 20580", ""},
        ScriptCase{"FramesInPiecesCrc16",
                   {"--pieces", "13", "--crc16", "--ext-position", "--ext-packet"},
                   0,
                   "ZFIN   received",
                   ""},
        ScriptCase{"WrongPacketNumber",
                   {"--ext-packet", "--bad-packet-number", "3"},
                   0,
                   " Bad packet nr",
                   "got ZRPOS 3072"},
        ScriptCase{"WrongCheck",
                   {"--ext-position", "--bad-check", "5", "--attention", "ATT"},
                   0,
                   " CRC error",
                   "got ZRPOS 5120"},
        ScriptCase{"ZdataAtAWrongPosition", {"--zdata-offset", "100"}, 0, "RxZFile: BAD ZDATA header", ""},
        ScriptCase{"EarlyEofIgnored", {"--early-eof"}, 0, "ZEOF   received - Count = 20585", ""},
        // After ZCRCW the receiver sends ZACK and one XON byte.
        ScriptCase{"AcknowledgedSubpackets", {"--end", "w"}, 0, "ZDATAW received", "after ZCRCW: 11"},
        ScriptCase{"SecondFileRefused", {"--second-file"}, 1, "ZMODEM session did not end with ZFIN", ""},
        // The end is answered once to a sender that then stays silent, again
        // to one that sends its ZFIN again.
        ScriptCase{
            "EndWithoutOO", {"--no-oo"}, 0, "ackbibi: no answer to ZFIN", "ZFIN from the receiver: 1,"},
        ScriptCase{
            "EndAnsweredAgain", {"--repeat-zfin"}, 0, "ackbibi complete", "after the second ZFIN: ZFIN"},
        // The end of the file at 10000 of the header's 20580 bytes.
        ScriptCase{"EofBeforeTheHeadersLength",
                   {"--short", "10000"},
                   1,
                   "File shorter than announced: it ended after 10000 of 20580 bytes",
                   "announced 20580 bytes, sending 10000",
                   "failed: result 27 (Bad file length) after 10000 bytes"}),
    [](const ::testing::TestParamInfo<ScriptCase>& i) { return std::string(i.param.name); });

// A sender that goes on past the length its file header gave, or sends
// subpackets without data: the connection manager's transfer ends within
// the exchange's time plus a margin with the file no longer than the
// header's length, the sender is cancelled, and the next file on the same
// line arrives whole.  The empty subpackets come at the line's speed (the
// 115200 baud the case sets), as a recorder's would.
struct ZBoundCase {
    const char* name;
    std::vector<std::string> options;
    int result;
    size_t fileBytes;
    const char* line;
    // The bound of a transfer without progress that the test setting
    // gives, 0 for the real one (a header wait).
    int noProgressMs = 0;
};

void PrintTo(const ZBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

// A recorder that took the record request but whose ZMODEM sender never
// speaks: every ZRINIT of the start goes unanswered, and the failure says
// that ZMODEM never began (the bytes of a sender that does speak, however
// oddly, are another failure: the cases above).
TEST_F(ZmodemReceive, SenderThatNeverAnswersIsNamedInTheFailure)
{
    TPtyPair pty(m_Tmp.Path());
    TTestLinkThread thread(m_Tmp.Path());
    TConnectionMgr mgr;
    ASSERT_NO_FATAL_FAILURE(AttachReceiver(mgr, pty.A, thread));
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    EXPECT_EQ(mgr.ReceiveFile(out.Handle, bytes, true), 1080) << thread.Lines();
    EXPECT_EQ(mgr.GetTransferFault(), "ZMODEM never began (5 ZRINIT unanswered)");
    EXPECT_NE(thread.Lines().find("  ZMODEM never began (5 ZRINIT unanswered)"), std::string::npos)
        << thread.Lines();
    EXPECT_EQ(bytes, 0u);
    mgr.CloseConnection();
}

class ZmodemBounds : public ZmodemReceive, public ::testing::WithParamInterface<ZBoundCase> {};

TEST_P(ZmodemBounds, TransferEndsAndTheNextFileArrives)
{
    const ZBoundCase& c = GetParam();
    // The line's own speed, not a slow path behind it, sets the budgets.
    TSetting slowest("CORVANE_LINK_SLOWEST_BAUD", "115200");
    const std::string data = WriteRandomFile(m_Tmp.File("data.bin"), 20 * 1024 + 100, 31);
    TPtyPair pty(m_Tmp.Path());
    TTestLinkThread thread(m_Tmp.Path());
    TConnectionMgr mgr;
    ASSERT_NO_FATAL_FAILURE(AttachReceiver(mgr, pty.A, thread));

    std::vector<std::string> args = {"--device", pty.B, "--file", m_Tmp.File("data.bin")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto sender = StartPeer("sim_zmodem_sender.py", args, "sender.err");
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    std::unique_ptr<TSetting> noProgress;
    if (c.noProgressMs > 0)
        noProgress =
            std::make_unique<TSetting>("CORVANE_TEST_NO_PROGRESS_MS", std::to_string(c.noProgressMs));
    // The header wait (20 s and 1424 bytes at the line's speed) that bounds
    // a transfer without progress.
    const int64_t deadlineMs = c.noProgressMs > 0 ? c.noProgressMs
                                                  : 20000 + mgr.GetPort()->ExchangeBudgetMs(1424) -
                                                        mgr.GetPort()->ExchangeBudgetMs(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mgr.ReceiveFile(out.Handle, bytes, true), c.result) << thread.Lines();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%s: result after %lld ms, %u bytes\n", c.name, static_cast<long long>(ms), bytes);
    EXPECT_LT(ms, deadlineMs + 5000);
    EXPECT_EQ(out.Content().size(), c.fileBytes);
    EXPECT_TRUE(out.Content() == data.substr(0, c.fileBytes));
    EXPECT_NE(thread.Lines().find(c.line), std::string::npos) << thread.Lines();
    EXPECT_EQ(sender->Wait(20), 0);
    const std::string senderLines = ReadAll(m_Tmp.File("sender.err"));
    EXPECT_NE(senderLines.find(", a cancel"), std::string::npos) << senderLines;

    // The next file on the same line.
    auto next =
        StartPeer("sim_zmodem_sender.py", {"--device", pty.B, "--file", m_Tmp.File("data.bin")}, "next.err");
    TOutFile again(m_Tmp.File("again.bin"));
    mgr.ResetProgress(1, 0);
    EXPECT_EQ(mgr.ReceiveFile(again.Handle, bytes, true), 0) << thread.Lines();
    EXPECT_TRUE(again.Content() == data);
    next->Wait(20);
    mgr.CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ZmodemBounds,
    ::testing::Values(
        ZBoundCase{"EndlessFile", {"--endless"}, 27, 20 * 1024 + 100, "File longer than announced: "},
        ZBoundCase{"EndlessFileAcknowledged",
                   {"--endless", "--end", "w", "--ext-packet", "--subpacket", "700"},
                   27,
                   20 * 1024 + 100,
                   "File longer than announced: "},
        ZBoundCase{"EmptySubpackets",
                   {"--zero-subpackets", "5000", "--rate", "11520"},
                   1008,
                   5000,
                   "No data from the sender after 5000 bytes"},
        // ZSINIT, ZCOMPL and ZFREECNT without end: the start lasts one header wait.
        ZBoundCase{"EndlessStart", {"--endless-start"}, 1080, 0, "No file from the sender after "},
        // The same bounds shortened by the test setting.
        ZBoundCase{"ShortBoundEmptySubpackets",
                   {"--zero-subpackets", "5000", "--rate", "11520"},
                   1008,
                   5000,
                   "No data from the sender after 5000 bytes",
                   3000},
        ZBoundCase{
            "ShortBoundEndlessStart", {"--endless-start"}, 1080, 0, "No file from the sender after ", 3000}),
    [](const ::testing::TestParamInfo<ZBoundCase>& i) { return std::string(i.param.name); });

} // namespace
