// The connection manager's TC57 link against the simulated recorder, over
// TCP on loopback and over a pseudo-terminal pair: sessions, block
// transfers with injected faults, silence, the TCP file transfer, the clock,
// the status query, configuration blocks, record requests and inbound calls.
#include "LinkTestSupport.h"

#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"
#include "platform/win32/Events.h"

#include <cstring>
#include <fstream>
#include <thread>

using namespace links_test;

namespace {

enum class Link { Tcp, Serial };

class Tc57Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pThread = std::make_unique<TTestLinkThread>(m_Tmp.Path());
        m_Mgr.m_ConnectionParams = TConnectionParams();
        m_Mgr.m_ConnectionParams.OrvType = ORV_TYPE_WREN;
        std::strcpy(m_Mgr.m_ConnectionParams.UserName, "operator");
        std::strcpy(m_Mgr.m_ConnectionParams.Password, "secret");
    }
    void TearDown() override
    {
        m_Mgr.CloseConnection();
        g_HexCommands = false;
    }

    // Starts the recorder on the link and points the connection at it.
    void StartRecorder(Link link, std::vector<std::string> args)
    {
        if (link == Link::Tcp) {
            m_pSim = std::make_unique<TSimRecorder>(m_Tmp.Path(), args);
            m_pPortSetting =
                std::make_unique<TSetting>("CORVANE_ORV_TCP_PORT", std::to_string(m_pSim->Port()));
            m_Mgr.m_ConnectionParams.AccessType = ACCESS_TCP;
            std::strcpy(m_Mgr.m_ConnectionParams.IPAddress, "127.0.0.1");
        } else {
            m_pPty = std::make_unique<TPtyPair>(m_Tmp.Path());
            args.insert(args.end(), {"--device", m_pPty->B});
            m_pSim = std::make_unique<TSimRecorder>(m_Tmp.Path(), args);
            m_pPortSetting = std::make_unique<TSetting>("CORVANE_COM_MAP", "COM3=" + m_pPty->A);
            m_Mgr.m_ConnectionParams.AccessType = ACCESS_SERIAL;
            m_Mgr.m_ConnectionParams.ComPort = 3;
            m_Mgr.m_ConnectionParams.BaudRate = 115200;
            // The recorder opens its end first.
            ASSERT_TRUE(WaitForLog("serving"));
        }
    }
    bool WaitForLog(const std::string& what, int seconds = 20)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (m_pSim->Count(what) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    TTransactionLog& Log() { return m_pThread->GetTransactionLog(); }

    corvane::test::TempDir m_Tmp;
    std::unique_ptr<TTestLinkThread> m_pThread;
    TConnectionMgr m_Mgr;
    std::unique_ptr<TPtyPair> m_pPty;
    std::unique_ptr<TSimRecorder> m_pSim;
    std::unique_ptr<TSetting> m_pPortSetting;
};

void PrintTo(Link l, std::ostream* os)
{
    *os << (l == Link::Tcp ? "TCP" : "pseudo-terminal");
}

class Tc57OnBothLinks : public Tc57Link, public ::testing::WithParamInterface<Link> {};

TEST_P(Tc57OnBothLinks, WrenSessionPutsTheRightsIntoTheResponseHeader)
{
    StartRecorder(GetParam(), {"--series", "wren", "--rights", "0x12345801"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    EXPECT_TRUE(m_Mgr.IsConnected());
    EXPECT_EQ(m_Mgr.GetSessionValue(), 0x12345801u);
    EXPECT_EQ(Log().GetHeader().SessionRights, 0x12345801);
    EXPECT_EQ(Log().GetHeader().Error, 0);
    EXPECT_EQ(m_pSim->Count("session user=operator ok"), 1);
    m_Mgr.CloseConnection();
    EXPECT_TRUE(WaitForLog("disconnect"));
}

TEST_P(Tc57OnBothLinks, BlockTransferIsByteIdenticalWithARepeatedCheckErrorCounted)
{
    const std::string data = WriteRandomFile(m_Tmp.File("record.bin"), 300 * 1024 + 77, 7);
    StartRecorder(GetParam(),
                  {"--series", "wren", "--file", m_Tmp.File("record.bin"), "--fault", "badcheck:5:2"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 3, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    // A file of a TCP link comes by the TCP transfer, so the blocks are asked here.
    ASSERT_EQ(m_Mgr.ReceiveBlocks(out.Handle), 0) << m_pThread->Lines();
    EXPECT_EQ(m_Mgr.GetCurrentFileBytes(), data.size());
    EXPECT_TRUE(out.Content() == data);
    // Block 5 came twice with a bad check: asked three times with the same
    // poll code, two errors counted.
    EXPECT_EQ(m_pSim->Count("fault badcheck block 5"), 2);
    EXPECT_EQ(m_pSim->Count("block 5 repeat"), 2);
    EXPECT_EQ(m_Mgr.GetProgress().wErrors, 2);
    // The first poll of a transfer is 0xB9, and the polls alternate.
    const std::string log = m_pSim->Log();
    EXPECT_LT(log.find("poll B9 block 1"), log.find("poll A9 block 2"));
    // The last post is forced and carries the whole file.
    const std::vector<TransferProgress_t> posts = m_pThread->Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().dwFileBytes, data.size());
    EXPECT_EQ(posts.back().dwTotalBytes, data.size());
}

INSTANTIATE_TEST_SUITE_P(Links, Tc57OnBothLinks, ::testing::Values(Link::Tcp, Link::Serial),
                         [](const ::testing::TestParamInfo<Link>& i) {
                             return i.param == Link::Tcp ? "Tcp" : "PseudoTerminal";
                         });

TEST_F(Tc57Link, RefusedSessionsGiveTheRecordersText)
{
    struct Case {
        const char* user;
        const char* password;
        int code;
        const char* text;
    };
    const Case cases[] = {{"operator", "wrong", 1225, "Bad operator password"},
                          {"nobody", "secret", 1224, "Operator name unknown by Orv"}};
    StartRecorder(Link::Tcp, {"--series", "wren"});
    for (const Case& c : cases) {
        TTestLinkThread thread(m_Tmp.Path());
        std::strcpy(m_Mgr.m_ConnectionParams.UserName, c.user);
        std::strcpy(m_Mgr.m_ConnectionParams.Password, c.password);
        EXPECT_FALSE(m_Mgr.OpenConnection(&thread));
        const TransactionResult_t header = thread.GetTransactionLog().GetHeader();
        EXPECT_EQ(header.Error, 1);
        EXPECT_EQ(header.ErrorNumber, CONN_SESSION_ANSWER) << c.user;
        EXPECT_EQ(header.ErrorCode, c.code) << c.user;
        EXPECT_EQ(OrvCommon::GetErrorText(header.ErrorCode), c.text);
        EXPECT_NE(thread.Lines().find("Connection to Orv failed"), std::string::npos);
        m_Mgr.CloseConnection();
    }
}

TEST_F(Tc57Link, SilentRecorderFailsAfterThreeAttempts)
{
    // The session opens, then the recorder answers nothing.
    StartRecorder(Link::Tcp, {"--series", "wren", "--fault", "silent-after:1"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(800, 0));
    m_Mgr.ResetProgress(1, 0);
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_TIMEOUT);
    EXPECT_EQ(m_Mgr.GetProgress().wErrors, 2);
    EXPECT_EQ(m_pSim->Count("recv long 29"), 3);
    EXPECT_NE(m_pThread->Lines().find("TIMEOUT...retry"), std::string::npos);
}

TEST_F(Tc57Link, LostConnectionEndsTheExchangeAtOnce)
{
    StartRecorder(Link::Tcp, {"--series", "wren", "--fault", "cut-after:1"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_DISCONNECTED);
    EXPECT_EQ(m_pSim->Count("recv long 29"), 1);
}

TEST_F(Tc57Link, RefusalsAndEndOfDataAsAnswerCodes)
{
    StartRecorder(Link::Tcp, {"--series", "wren", "--fault", "refuse:29:E5", "--fault", "refuse:2F:D4"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    // Wren knows the codes from 0xD0: 0xE5 is a refusal (shown as 1231).
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), 200 + (0xE5 ^ 0xF0));
    EXPECT_EQ(m_Mgr.SendInstructionParams(45026, 0), 200 + (0xD4 ^ 0xF0));
    // A poll with nothing to deliver is the end of data.
    EXPECT_EQ(m_Mgr.SendInstruction(IDS_POLL_ODD), TC57_ANSWER_EOF);
}

TEST_F(Tc57Link, LarkTakesOnlyItsOwnErrorCodes)
{
    m_Mgr.m_ConnectionParams.OrvType = ORV_TYPE_LARK;
    StartRecorder(Link::Tcp, {"--series", "lark", "--fault", "refuse:29:E5", "--fault", "refuse:2F:F3"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    EXPECT_EQ(m_pSim->Count("reset acquis"), 1);
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(800, 0));
    m_Mgr.ResetProgress(1, 0);
    // 0xE5 is no Lark code: "Bad error code", retried, a time-out at the end.
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_TIMEOUT);
    EXPECT_EQ(m_pSim->Count("recv long 29"), 3);
    EXPECT_NE(m_pThread->Lines().find("Bad error code"), std::string::npos);
    EXPECT_EQ(m_Mgr.SendInstructionParams(45026, 0), 200 + (0xF3 ^ 0xF0));
}

TEST_F(Tc57Link, FrameFromAnotherAddressIsAskedAgain)
{
    const std::string data = WriteRandomFile(m_Tmp.File("record.bin"), 2000, 3);
    StartRecorder(Link::Tcp,
                  {"--series", "wren", "--file", m_Tmp.File("record.bin"), "--fault", "wrongaddr:2"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    m_Mgr.ResetProgress(1, 0);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    ASSERT_EQ(m_Mgr.ReceiveBlocks(out.Handle), 0);
    EXPECT_TRUE(out.Content() == data);
    EXPECT_EQ(m_pSim->Count("block 2 repeat"), 1);
    EXPECT_EQ(m_Mgr.GetProgress().wErrors, 1);
}

TEST_F(Tc57Link, BlockTransferEndsWhenEveryTryOfABlockFails)
{
    WriteRandomFile(m_Tmp.File("record.bin"), 2000, 4);
    StartRecorder(Link::Tcp,
                  {"--series", "wren", "--file", m_Tmp.File("record.bin"), "--fault", "badcheck:3:3"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    EXPECT_EQ(m_Mgr.ReceiveBlocks(out.Handle), TC57_RC_BAD_CRC);
    EXPECT_EQ(m_pSim->Count("poll B9 block 3"), 3);
}

struct TcpCase {
    const char* name;
    std::vector<std::string> args;
    int result;
};

void PrintTo(const TcpCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tc57TcpTransfer : public Tc57Link, public ::testing::WithParamInterface<TcpCase> {};

TEST_P(Tc57TcpTransfer, OneMegabyte)
{
    const std::string data = WriteRandomFile(m_Tmp.File("record.bin"), 1024 * 1024, 11);
    std::vector<std::string> args = {"--series", "wren", "--file", m_Tmp.File("record.bin"),
                                     "--tcp-transfer"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    StartRecorder(Link::Tcp, args);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    EXPECT_EQ(m_Mgr.ReceiveFile(out.Handle, bytes, false), GetParam().result);
    const std::string got = out.Content();
    if (GetParam().result == 0) {
        EXPECT_EQ(bytes, data.size());
        EXPECT_TRUE(got == data);
    } else {
        // Never a whole file with a failed transfer.
        EXPECT_LT(bytes, data.size());
        EXPECT_LT(got.size(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, Tc57TcpTransfer,
    ::testing::Values(TcpCase{"Whole", {}, 0},
                      TcpCase{"SmallRecordsWithoutCheck", {"--tcp-no-crc", "--tcp-record", "1000"}, 0},
                      TcpCase{"FlippedCrc", {"--fault", "tcp-badcrc"}, TC57_RC_BAD_CRC},
                      TcpCase{"PositionGap", {"--fault", "tcp-gap"}, TC57_RC_BAD_FRAME_COUNTER},
                      TcpCase{"ErrorRecord", {"--fault", "tcp-error:E2"}, 1228},
                      // Cut inside a record, also inside the last one.
                      TcpCase{"CutInsideARecord", {"--fault", "tcp-cut:40000"}, TC57_RC_DISCONNECTED},
                      TcpCase{
                          "CutInsideTheLastRecord", {"--fault", "tcp-cut:1048000"}, TC57_RC_DISCONNECTED}),
    [](const ::testing::TestParamInfo<TcpCase>& i) { return std::string(i.param.name); });

// A recorder that sends more than it announced, or records without data:
// the transfer ends within the exchange's time plus a margin, the file holds
// no byte beyond the announced size, and the link serves the next exchange.
struct BoundCase {
    const char* name;
    Link link;
    std::vector<std::string> args;
    uint32_t limit; // the announced size
    int result;
    size_t fileBytes; // what the file keeps
};

void PrintTo(const BoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tc57BoundedTransfer : public Tc57Link, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(Tc57BoundedTransfer, EndsWithinTheExchangeAndTheLinkGoesOn)
{
    const BoundCase& c = GetParam();
    constexpr int kTimeoutMs = 1000;
    WriteRandomFile(m_Tmp.File("record.bin"), 28005, 12);
    std::vector<std::string> args = {"--series", "wren", "--file", m_Tmp.File("record.bin")};
    if (c.link == Link::Tcp)
        args.push_back("--tcp-transfer");
    args.insert(args.end(), c.args.begin(), c.args.end());
    StartRecorder(c.link, args);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, 0), TC57_ANSWER_ACK);
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(kTimeoutMs, 0));
    m_Mgr.SetTransferLimit(c.limit);
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    // The exchange's deadline: the time-out and a record head at the slowest speed.
    const int64_t deadlineMs = m_Mgr.GetPort()->ExchangeBudgetMs(7);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.ReceiveFile(out.Handle, bytes, false), c.result) << m_pThread->Lines();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%s: result after %lld ms, %u bytes\n", c.name, static_cast<long long>(ms), bytes);
    EXPECT_LT(ms, deadlineMs + 5000);
    EXPECT_EQ(out.Content().size(), c.fileBytes);
    EXPECT_EQ(bytes, c.fileBytes);
    if (c.result == ERR_BAD_LENGTH) {
        EXPECT_NE(m_pThread->Lines().find("File longer than announced: "), std::string::npos)
            << m_pThread->Lines();
        EXPECT_EQ(OrvCommon::GetErrorText(c.result), "Bad file length");
    }
    if (c.result == PORT_TIMEOUT + TC57_RESULT_OFFSET) {
        EXPECT_NE(m_pThread->Lines().find("No data in the last "), std::string::npos) << m_pThread->Lines();
    }
    // The recorder was stopped (or stops by itself between polls), and the
    // next exchange of the link runs.
    if (c.link == Link::Tcp && c.result != 0) {
        EXPECT_TRUE(WaitForLog("endless stopped after")) << m_pSim->Log();
    }
    m_Mgr.ResetForNewRequest();
    uint8_t clock[6] = {};
    EXPECT_EQ(m_Mgr.AskDateTime(clock), 0) << m_pThread->Lines() << m_pSim->Log();
    EXPECT_GE(clock[1], 1);
    EXPECT_LE(clock[1], 12);
    // The limit was for that file only.
    TOutFile again(m_Tmp.File("again.bin"));
    ASSERT_EQ(m_Mgr.SendInstructionParams(45026, 0), TC57_ANSWER_ACK);
    EXPECT_EQ(m_Mgr.ReceiveBlocks(again.Handle), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Tc57BoundedTransfer,
    ::testing::Values(BoundCase{"TcpExactSize", Link::Tcp, {}, 28005, 0, 28005},
                      // 16384 + 11621 bytes, then a record that would pass the size.
                      BoundCase{"TcpEndlessRecords",
                                Link::Tcp,
                                {"--fault", "endless-records"},
                                28005,
                                ERR_BAD_LENGTH,
                                28005},
                      // A size below the record's: the records before it are kept.
                      BoundCase{"TcpRecordPastASmallerSize",
                                Link::Tcp,
                                {"--fault", "endless-records", "--tcp-no-crc", "--tcp-record", "1000"},
                                20500,
                                ERR_BAD_LENGTH,
                                20000},
                      BoundCase{"TcpZeroRecords",
                                Link::Tcp,
                                {"--fault", "zero-records"},
                                28005,
                                PORT_TIMEOUT + TC57_RESULT_OFFSET,
                                0},
                      BoundCase{"TcpZeroRecordsAfterData",
                                Link::Tcp,
                                {"--fault", "zero-records:20000"},
                                28005,
                                PORT_TIMEOUT + TC57_RESULT_OFFSET,
                                20000},
                      BoundCase{"BlocksExactSize", Link::Serial, {}, 28005, 0, 28005},
                      BoundCase{"BlocksEndless",
                                Link::Serial,
                                {"--fault", "endless-records"},
                                28005,
                                ERR_BAD_LENGTH,
                                28005 / 256 * 256}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

TEST_F(Tc57Link, ClockAndRecordRequest)
{
    StartRecorder(Link::Tcp, {"--series", "wren"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    uint8_t clock[6] = {};
    ASSERT_EQ(m_Mgr.AskDateTime(clock), 0);
    EXPECT_GE(clock[0], 120); // years since 1900
    EXPECT_GE(clock[1], 1);
    EXPECT_LE(clock[1], 12);

    TRecordRequest request;
    request.Origin = 2;
    request.SubOrvNum = 1;
    request.FirstSample = 0x01020304;
    request.LastSample = 0x0A0B0C0D;
    request.Groups = 1;
    request.GroupsSelected = 0x00000081;
    EXPECT_EQ(m_Mgr.RequestRecord(request), 0);
    EXPECT_EQ(m_pSim->Count("init origin 0201"), 1);
    EXPECT_EQ(m_pSim->Count("limits E8 040302010d0c0b0a"), 1);
    EXPECT_EQ(m_pSim->Count("limits EA 8100000000000000"), 1);
}

TEST_F(Tc57Link, LarkRecordRequestChecksTheAnswer)
{
    m_Mgr.m_ConnectionParams.OrvType = ORV_TYPE_LARK;
    StartRecorder(Link::Tcp, {"--series", "lark", "--fault", "refuse:58:F8"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    TRecordRequest request;
    request.Origin = 2;
    request.SubOrvNum = 1;
    // Lark: origin less 1, sub-recorder plus 1; a refusal fails the request.
    EXPECT_EQ(m_Mgr.RequestRecord(request), Tc57RefusalResult(0xF8));
    EXPECT_EQ(m_pSim->Count("recv long 58 addr 1 0102"), 1);
}

// A recorder that acknowledges the record but never starts its TCP transfer
// (one that sends its records as data frames): the time-out says what was
// awaited and how long.
TEST_F(Tc57Link, TransferThatNeverStartsSaysWhatWasAwaited)
{
    m_Mgr.m_ConnectionParams.OrvType = ORV_TYPE_LARK;
    WriteRandomFile(m_Tmp.File("record.bin"), 4096, 5);
    StartRecorder(Link::Tcp, {"--series", "lark", "--file", m_Tmp.File("record.bin")});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    m_Mgr.SetPortTimeout(2000);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    EXPECT_EQ(m_Mgr.ReceiveFile(out.Handle, bytes, false), TC57_RC_TIMEOUT);
    EXPECT_EQ(m_Mgr.GetTransferFault(), "the recorder did not start its TCP transfer in 2 s");
}

TEST_F(Tc57Link, ConfigurationFileGoesOutInAlternatingBlocks)
{
    const std::string data = WriteRandomFile(m_Tmp.File("config.bin"), 512, 5);
    StartRecorder(Link::Tcp, {"--series", "wren", "--config-out", m_Tmp.File("config.out")});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    ASSERT_EQ(m_Mgr.SendInstructionParams(45024, 0), TC57_ANSWER_ACK);
    CFile file;
    file.Open(m_Tmp.File("config.bin").c_str(), true, true);
    EXPECT_EQ(m_Mgr.SendConfigFile(file), 0);
    EXPECT_TRUE(ReadAll(m_Tmp.File("config.out")) == data);
    // Two frames of 256 bytes (L = 0): control 0x80 then 0x10.
    const std::string log = m_pSim->Log();
    EXPECT_NE(log.find("recv long 80"), std::string::npos);
    EXPECT_NE(log.find("recv long 10"), std::string::npos);
    EXPECT_LT(log.find("recv long 80"), log.find("recv long 10"));
    EXPECT_EQ(m_pSim->Count("reset acquis"), 1);

    std::ofstream(m_Tmp.File("empty.bin")).close();
    CFile empty;
    empty.Open(m_Tmp.File("empty.bin").c_str(), true, false);
    try {
        m_Mgr.SendConfigFile(empty);
        ADD_FAILURE() << "an empty file went out";
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), TC57_EMPTY_CONFIG);
        EXPECT_EQ(e.GetErrorCode(), 14);
    }
}

struct StatusCase {
    const char* name;
    std::string content;
    uint8_t card;
    uint8_t mainMajor, mainMinor, pqMajor, pqMinor;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tc57WrenStatus : public Tc57Link, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Tc57WrenStatus, VersionsFromTheStatusFile)
{
    std::ofstream(m_Tmp.File("status.src"), std::ios::binary) << GetParam().content;
    StartRecorder(Link::Tcp, {"--series", "wren", "--status-file", m_Tmp.File("status.src")});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    TWrenVersions v;
    std::memcpy(&v, m_Mgr.GetWrenVersions(), sizeof v);
    EXPECT_EQ(v.byCardKind, GetParam().card);
    EXPECT_EQ(v.byMainMajor, GetParam().mainMajor);
    EXPECT_EQ(v.byMainMinor, GetParam().mainMinor);
    EXPECT_EQ(v.byPqMajor, GetParam().pqMajor);
    EXPECT_EQ(v.byPqMinor, GetParam().pqMinor);
    // The status file was read and is gone: nothing of it stays in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_Tmp.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "status.src" || name.rfind("sim.", 0) == 0) << name;
    }
    // Known versions are not asked again; a main major of 0 is.
    m_Mgr.GetWrenVersions();
    EXPECT_EQ(m_pSim->Count("recv long 41"), v.byMainMajor ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Tc57WrenStatus,
    ::testing::Values(
        StatusCase{"Mirab03",
                   std::string("MIRAB03 card\0SFT-WUX-213\0SFT-WUY-104\0", 37) + std::string(86, '\0'), 3, 2,
                   13, 1, 4},
        StatusCase{"Mirab01", std::string("x MIRAB01\0SFT-WUX-307\0SFT-WUY-2\0", 32), 1, 3, 7, 2, 0},
        StatusCase{"NoCard", std::string("none\0SFT-WUX-45\0\0", 17), 0, 4, 5, 0, 0},
        // No terminators, letters where digits belong, a line cut short.
        StatusCase{"Unterminated", std::string(200, 'M'), 0, 0, 0, 0, 0},
        StatusCase{"NotDigits", std::string("MIRAB02\0SFT-WUX-x1\0SFT-WUY-9", 28), 2, 0, 0, 9, 0},
        StatusCase{"PrefixOnly", std::string("\0SFT-WUX-", 9), 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST_F(Tc57Link, LoginsAreMaskedInHexDumps)
{
    g_HexCommands = true;
    StartRecorder(Link::Tcp, {"--series", "wren", "--user", "operator", "--password", "secret"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    const std::string lines = m_pThread->Lines();
    EXPECT_NE(lines.find("  SEND 68 10 10 68 01 05 ** "), std::string::npos) << lines;
    // "secret" and "operator" in hexadecimal appear nowhere.
    EXPECT_EQ(lines.find("73 65 63 72 65 74"), std::string::npos);
    EXPECT_EQ(lines.find("6F 70 65 72"), std::string::npos);
    EXPECT_EQ(lines.find("secret"), std::string::npos);
}

TEST_F(Tc57Link, TechnicianLoginIsASetting)
{
    TSetting login(kTechnicianLoginVariable, "ORVTECH");
    g_CorvaneParams.SetTechnicianMode();
    StartRecorder(Link::Tcp, {"--series", "wren", "--technician", "ORVTECH"});
    const bool open = m_Mgr.OpenConnection(m_pThread.get());
    g_CorvaneParams = TCommandLine();
    ASSERT_TRUE(open) << m_pThread->Lines();
    EXPECT_EQ(m_pSim->Count("session technician ok"), 1);
    EXPECT_EQ(m_pSim->Count("recv long 21"), 1); // the clock comes first
}

struct CallCase {
    const char* name;
    const char* series;
    std::vector<std::string> extra;
    int orvType;
    uint16_t number;
    int detail;
};

void PrintTo(const CallCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tc57InboundCall : public Tc57Link, public ::testing::WithParamInterface<CallCase> {};

TEST_P(Tc57InboundCall, HandshakeTellsTheSeries)
{
    const int port = FreePort();
    TSetting listen("CORVANE_ANSWER_TCP_PORT", std::to_string(port));
    m_Mgr.m_ConnectionParams.AccessType = ACCESS_TCP;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int waited = -1;
    std::thread waiter([&] { waited = m_Mgr.WaitForCall(m_pThread.get(), stop); });
    std::vector<std::string> args = {"--series",  GetParam().series,
                                     "--call-in", "127.0.0.1:" + std::to_string(port),
                                     "--number",  std::to_string(GetParam().number)};
    args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
    m_pSim = std::make_unique<TSimRecorder>(m_Tmp.Path(), args);
    waiter.join();
    ASSERT_EQ(waited, 2) << m_pThread->Lines();
    uint16_t number = 0;
    uint32_t type = 0;
    EXPECT_EQ(m_Mgr.AcceptCall(number, type), GetParam().detail) << m_pThread->Lines();
    EXPECT_EQ(type, static_cast<uint32_t>(GetParam().orvType));
    EXPECT_EQ(number, GetParam().number);
    EXPECT_NE(m_pThread->Lines().find("Connection accepted on TCP/IP from 127.0.0.1"), std::string::npos);
    EXPECT_NE(m_pThread->Lines().find("Orv " + std::to_string(GetParam().number) + " on line"),
              std::string::npos);
    if (GetParam().orvType == ORV_TYPE_WREN) {
        EXPECT_TRUE(WaitForLog("auto-call acknowledged"));
        // The answer to an automatic call is for Kite recorders only.
        try {
            m_Mgr.AnswerAutoCall();
            ADD_FAILURE() << "a Wren call was answered";
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(e.GetNumber(), TC57_AUTOCALL_SERIES);
            EXPECT_EQ(e.GetErrorCode(), 206);
        }
    } else {
        // One byte: an acknowledgement, or 0x10 when the suite said so.
        m_Mgr.AnswerAutoCall();
        EXPECT_TRUE(WaitForLog("garbage E5"));
        m_Mgr.SetAutoCallAnswer(1);
        m_Mgr.AnswerAutoCall();
        EXPECT_TRUE(WaitForLog("short frame cut 10"));
    }
    CloseHandle(stop);
}

INSTANTIATE_TEST_SUITE_P(
    Series, Tc57InboundCall,
    ::testing::Values(CallCase{"WrenWithDetail", "wren", {"--detail", "300"}, ORV_TYPE_WREN, 77, 300},
                      CallCase{"WrenWithoutDetail", "wren", {}, ORV_TYPE_WREN, 78, 500},
                      CallCase{"Kite", "kite", {"--detail", "4660"}, ORV_TYPE_KITE, 79, 4660}),
    [](const ::testing::TestParamInfo<CallCase>& i) { return std::string(i.param.name); });

TEST_F(Tc57Link, StopEventEndsTheWaitForACall)
{
    TSetting listen("CORVANE_ANSWER_TCP_PORT", std::to_string(FreePort()));
    m_Mgr.m_ConnectionParams.AccessType = ACCESS_TCP;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int waited = -1;
    std::thread waiter([&] { waited = m_Mgr.WaitForCall(m_pThread.get(), stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetEvent(stop);
    waiter.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(m_Mgr.GetPort(), nullptr);
    CloseHandle(stop);

    // Answer mode on a serial line is refused with its error.
    m_Mgr.m_ConnectionParams.AccessType = ACCESS_SERIAL;
    HANDLE stop2 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(m_Mgr.WaitForCall(m_pThread.get(), stop2), 1);
    EXPECT_EQ(m_pThread->GetTransactionLog().GetHeader().ErrorNumber, CONN_ANSWER_ACCESS);
    CloseHandle(stop2);
}

TEST_F(Tc57Link, AbortEndsABlockedExchange)
{
    StartRecorder(Link::Tcp, {"--series", "wren", "--fault", "silent-after:1"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get()));
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_Mgr.AbortConnection();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_ABORTED);
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(m_Mgr.IsAborted());
    m_Mgr.ResetForNewRequest();
    EXPECT_FALSE(m_Mgr.IsAborted());
    m_Mgr.GetPort()->SetTimeouts(300, 0); // the closing disconnect meets the silence
}

// A recorder whose link loses one host frame (the session's login) and that
// answers every frame at once or 4 s after it: the try after the lost one
// waits its whole time-out, the record arrives whole by each transfer, and
// the link is not taken for silent.
struct LostFrameCase {
    const char* name;
    Link link;
    bool zmodem;
    int answerMs;
};

void PrintTo(const LostFrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tc57LostFrame : public Tc57Link, public ::testing::WithParamInterface<LostFrameCase> {};

TEST_P(Tc57LostFrame, TheNextTryIsAnsweredAndTheRecordArrivesWhole)
{
    const LostFrameCase& c = GetParam();
    // 40 rows of 5 words: 405 bytes, two blocks.
    const std::string records = m_Tmp.File("records.json");
    std::ofstream(records) << R"({"records": [{"number": 1, "samples": 40, "analogs": 3, "digitals": 17}]})";
    TChild writer({CORVANE_PYTHON, SourcePath("tools/sim_recorder.py"), "--records", records,
                   "--write-record", "1", m_Tmp.File("expected.bin")});
    ASSERT_EQ(writer.Wait(20), 0);
    const std::string expected = ReadAll(m_Tmp.File("expected.bin"));
    ASSERT_EQ(expected.size(), 405u);
    std::vector<std::string> args = {"--series", "wren", "--records", records, "--fault", "lose:1"};
    if (c.answerMs > 0)
        args.insert(args.end(), {"--fault", "slow-after:0:" + std::to_string(c.answerMs)});
    if (c.link == Link::Tcp)
        args.push_back("--tcp-transfer");
    StartRecorder(c.link, args);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines() << m_pSim->Log();
    EXPECT_EQ(m_pSim->Count("fault lost frame 1"), 1) << m_pSim->Log();
    EXPECT_FALSE(m_Mgr.GetPort()->IsSilent());
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    TRecordRequest request;
    request.Origin = 3;
    ASSERT_EQ(m_Mgr.RequestRecord(request), 0) << m_pThread->Lines() << m_pSim->Log();
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, c.zmodem ? 0x80 : 0), TC57_ANSWER_ACK)
        << m_pThread->Lines() << m_pSim->Log();
    m_Mgr.SetTransferSize(405);
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    EXPECT_EQ(m_Mgr.ReceiveFile(out.Handle, bytes, c.zmodem), 0) << m_pThread->Lines() << m_pSim->Log();
    EXPECT_TRUE(out.Content() == expected) << out.Content().size();
    // The link is still in step: the next instruction gets its own answer.
    m_Mgr.ResetForNewRequest();
    EXPECT_EQ(m_Mgr.SendInstruction(IDS_SEND_RESET_ACQUIS), TC57_ANSWER_ACK) << m_pThread->Lines();
    EXPECT_EQ(m_pSim->Count("reset acquis"), 1) << m_pSim->Log();
    EXPECT_FALSE(m_Mgr.GetPort()->IsSilent());
}

INSTANTIATE_TEST_SUITE_P(Links, Tc57LostFrame,
                         ::testing::Values(LostFrameCase{"TcpAtOnce", Link::Tcp, false, 0},
                                           LostFrameCase{"TcpAfter4s", Link::Tcp, false, 4000},
                                           LostFrameCase{"BlocksAtOnce", Link::Serial, false, 0},
                                           LostFrameCase{"BlocksAfter4s", Link::Serial, false, 4000},
                                           LostFrameCase{"ZmodemAtOnce", Link::Serial, true, 0},
                                           LostFrameCase{"ZmodemAfter4s", Link::Serial, true, 4000}),
                         [](const ::testing::TestParamInfo<LostFrameCase>& i) {
                             return std::string(i.param.name);
                         });

// A recorder that answers nothing after the session: the first exchange
// makes its three tries, then the link is silent and every later exchange
// makes one try of at most the silent link's cap, far below the port's
// time-out.  A byte from the recorder, or a request that ended well, makes
// the link live again.
TEST_F(Tc57Link, ALinkSilentThroughEveryTryOfAnExchangeGetsOneShortTryAfterwards)
{
    TSetting cap("CORVANE_TEST_SILENT_LINK_MS", "200");
    StartRecorder(Link::Tcp, {"--series", "wren", "--fault", "silent-after:1"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    EXPECT_FALSE(m_Mgr.GetPort()->IsSilent());
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(700, 0));
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_TIMEOUT);
    EXPECT_EQ(m_pSim->Count("recv long 29"), 3);
    EXPECT_TRUE(m_Mgr.GetPort()->IsSilent());
    // One try, cut to the cap: the port's time-out would take 4 s.
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(4000, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(m_pSim->Count("recv long 29"), 4);
    EXPECT_NE(m_pThread->Lines().find("(the link stays silent)"), std::string::npos) << m_pThread->Lines();
    EXPECT_TRUE(m_Mgr.GetPort()->IsSilent());
    // A request that ended well: the next exchange has its three tries.
    m_Mgr.EndRequest(true);
    EXPECT_FALSE(m_Mgr.GetPort()->IsSilent());
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(300, 0));
    EXPECT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_DIRECTORY, 0), PORT_TIMEOUT);
    EXPECT_EQ(m_pSim->Count("recv long 29"), 7);
    // A failed one keeps the mark.
    m_Mgr.EndRequest(false);
    EXPECT_TRUE(m_Mgr.GetPort()->IsSilent());
    m_Mgr.GetPort()->SetTimeouts(300, 0); // the closing disconnect meets the silence
}

// A recorder that goes on sending past its record's bound whatever it is
// told: the drain after the failed transfer reaches its limit and closes the
// connection, and the next request fails at once on the closed link.
// It floods at a network's speed (1 MB/s), never quiet long enough for the
// drain to end.
TEST_F(Tc57Link, FloodingRecorderIsCutOffWhenTheDrainReachesItsLimit)
{
    TSetting drain("CORVANE_TEST_DRAIN_LIMIT_MS", "3000");
    WriteRandomFile(m_Tmp.File("record.bin"), 28005, 12);
    StartRecorder(Link::Tcp, {"--series", "wren", "--file", m_Tmp.File("record.bin"), "--tcp-transfer",
                              "--fault", "flood:1000000"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    m_Mgr.ResetForNewRequest();
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 1, 0, 0), TC57_ANSWER_ACK);
    // The drain would last the port's time-out without the setting.
    ASSERT_TRUE(m_Mgr.GetPort()->SetTimeouts(20000, 0));
    m_Mgr.SetTransferLimit(28005);
    TOutFile out(m_Tmp.File("received.bin"));
    uint32_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.ReceiveFile(out.Handle, bytes, false), ERR_BAD_LENGTH) << m_pThread->Lines();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(out.Content().size(), 28005u);
    EXPECT_NE(m_pThread->Lines().find("The recorder does not stop sending: the link is closed"),
              std::string::npos)
        << m_pThread->Lines();
    EXPECT_FALSE(m_Mgr.GetPort()->IsOpen());
    EXPECT_TRUE(WaitForLog("flood ended after")) << m_pSim->Log();
    m_Mgr.ResetForNewRequest();
    TRecordRequest request;
    request.Origin = 3;
    EXPECT_EQ(m_Mgr.RequestRecord(request), TC57_RC_DISCONNECTED);
}

TEST(Tc57Progress, PostsFollowTheStepAndTheForceFlag)
{
    corvane::test::TempDir tmp;
    TTestLinkThread thread(tmp.Path());
    TConnectionMgr mgr;
    mgr.AttachPort(nullptr, &thread);
    mgr.ResetProgress(1, 0);
    mgr.SetTransferFile(4, 10000, 0);
    mgr.SetProgressStep(2000);
    mgr.BeginTransfer();
    const size_t begin = thread.Posts().size();
    mgr.UpdateProgress(1500, false);
    EXPECT_EQ(thread.Posts().size(), begin);
    mgr.UpdateProgress(1000, false);
    ASSERT_EQ(thread.Posts().size(), begin + 1);
    TransferProgress_t p = thread.Posts().back();
    EXPECT_EQ(p.dwFileBytes, 2500u);
    EXPECT_EQ(p.dwFileSize, 10000u);
    EXPECT_EQ(p.nFileNumber, 4);
    EXPECT_EQ(p.byState, 3);
    mgr.UpdateProgress(0, true);
    EXPECT_EQ(thread.Posts().size(), begin + 2);
    mgr.AddExpectedSize(100);
    EXPECT_EQ(mgr.GetProgress().dwTotalSize, 0u); // unknown stays unknown
    mgr.EndProgress();
    EXPECT_EQ(thread.Posts().back().byState, 0);
    // Abort before any opening does nothing.
    TConnectionMgr fresh;
    fresh.AbortConnection();
    EXPECT_FALSE(fresh.IsAborted());
}

TEST(Tc57Progress, StepPostsAreLimitedInTimeAndTheLastFiguresGoWithTheForcedPost)
{
    corvane::test::TempDir tmp;
    TTestLinkThread thread(tmp.Path());
    TConnectionMgr mgr;
    mgr.AttachPort(nullptr, &thread);
    mgr.SetProgressStep(8000);
    struct Case {
        const char* what;
        uint32_t chunk; // bytes of each update
        int updates;    // updates of the file
        std::chrono::hours interval;
        size_t stepPosts; // posts the step made
    } cases[] = {
        // A link that brings a 16 KiB record after the other: one post as
        // the file starts moving, then none within the interval.
        {"records within the interval", 16384, 400, std::chrono::hours(1), 1},
        // Without an interval every record past the step posts, also one of
        // 64 KiB, which a 16-bit count of the bytes since the last post
        // would take for no move at all.
        {"no interval", 16384, 40, std::chrono::hours(0), 40},
        {"64 KiB records, no interval", 65536, 10, std::chrono::hours(0), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mgr.SetProgressInterval(c.interval);
        mgr.ResetProgress(1, 0);
        mgr.SetTransferFile(1, c.chunk * static_cast<uint32_t>(c.updates), 0);
        mgr.BeginTransfer();
        const size_t begin = thread.Posts().size();
        for (int i = 0; i < c.updates; ++i)
            mgr.UpdateProgress(c.chunk, false);
        EXPECT_EQ(thread.Posts().size() - begin, c.stepPosts);
        // The file's end is forced through and carries every byte.
        mgr.UpdateProgress(0, true);
        ASSERT_EQ(thread.Posts().size() - begin, c.stepPosts + 1);
        EXPECT_EQ(thread.Posts().back().dwFileBytes, c.chunk * static_cast<uint32_t>(c.updates));
        EXPECT_EQ(thread.Posts().back().dwTotalBytes, c.chunk * static_cast<uint32_t>(c.updates));
        // The next file's first move is shown at once.
        mgr.SetTransferFile(2, 100000, 0);
        mgr.BeginTransfer();
        // Its first post gives its own number and size, from 0.
        EXPECT_EQ(thread.Posts().back().nFileNumber, 2);
        EXPECT_EQ(thread.Posts().back().dwFileSize, 100000u);
        EXPECT_EQ(thread.Posts().back().dwFileBytes, 0u);
        const size_t second = thread.Posts().size();
        mgr.UpdateProgress(16384, false);
        EXPECT_EQ(thread.Posts().size(), second + 1);
    }
    mgr.SetProgressInterval(TConnectionMgr::kProgressInterval);
}

} // namespace
