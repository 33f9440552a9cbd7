// The connection manager's TC57 link over a modem line: the modem simulator
// of tools/ on a pseudo-terminal, its call bridged to the simulated recorder
// over TCP.  A carrier that goes in the middle of a record transfer ends the
// transfer with the link-lost error at once, not after the protocol's
// time-outs.
#include "LinkTestSupport.h"

#include "src/cpp/shell/MainWindowServices.h"

#include "com/io/tapi/TapiComm.h"

#include <cstring>
#include <thread>

using namespace links_test;

namespace {

// Start must run before OpenConnection, since it fills in the modem's half of the connection
// parameters; SetUp gives the half every test shares. Members are destroyed in reverse order of
// declaration: the manager goes before the thread object it was handed, and the temporary
// directory goes last, after the processes that log into it.
class Tc57OverModem : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pThread = std::make_unique<TTestLinkThread>(m_Tmp.Path());
        m_Mgr.m_ConnectionParams = TConnectionParams();
        m_Mgr.m_ConnectionParams.OrvType = ORV_TYPE_WREN;
        std::strcpy(m_Mgr.m_ConnectionParams.UserName, "operator");
        std::strcpy(m_Mgr.m_ConnectionParams.Password, "secret");
    }
    // Runs after a failed ASSERT too, while the modem and the recorder are still up, as the
    // members are destroyed only later.
    void TearDown() override { m_Mgr.CloseConnection(); }

    // The recorder on TCP, the modem that dials it (number 555) on line 0.
    void Start(std::vector<std::string> recorderArgs, std::vector<std::string> modemArgs)
    {
        // The recorder comes first because the modem's bridge argument needs its port.
        m_pSim = std::make_unique<TSimRecorder>(m_Tmp.Path(), recorderArgs);
        const std::string link = m_Tmp.File("modem.link");
        std::vector<std::string> argv = {CORVANE_PYTHON, SourcePath("tools/modem_sim.py"),
                                         "--link-file",  link,
                                         "--log",        m_Tmp.File("modem.log"),
                                         "--number",     "555=connect:115200",
                                         "--bridge",     "tcp:127.0.0.1:" + std::to_string(m_pSim->Port())};
        argv.insert(argv.end(), modemArgs.begin(), modemArgs.end());
        m_pModem = std::make_unique<TChild>(argv);
        ASSERT_TRUE(WaitForPath(link, 20)) << "the modem simulator did not start";
        // The link file holds the modem's device path. A line end left on it would land inside the
        // setting, between the path and "=Simulated modem".
        std::string device = ReadAll(link);
        while (!device.empty() && (device.back() == '\n' || device.back() == '\r'))
            device.pop_back();
        m_pLines = std::make_unique<TSetting>("CORVANE_TAPI_LINES", device + "=Simulated modem");
        m_Mgr.m_ConnectionParams.AccessType = ACCESS_MODEM;
        // For a modem the parameters are reused: ComPort holds the line's index in
        // CORVANE_TAPI_LINES and IPAddress the number to dial, which must match the modem's
        // "555=connect" entry.
        m_Mgr.m_ConnectionParams.ComPort = 0;
        std::strcpy(m_Mgr.m_ConnectionParams.IPAddress, "555");
    }
    std::string ModemLog() const { return ReadAll(m_Tmp.File("modem.log")); }

    corvane::test::TempDir m_Tmp;
    std::unique_ptr<TTestLinkThread> m_pThread;
    TConnectionMgr m_Mgr;
    std::unique_ptr<TSimRecorder> m_pSim;
    std::unique_ptr<TChild> m_pModem;
    std::unique_ptr<TSetting> m_pLines;
};

TEST_F(Tc57OverModem, WholeRecordComesOverTheModem)
{
    // 122885 bytes, five more than a multiple of 1024, so the record does not end on a round
    // block.
    const std::string data = WriteRandomFile(m_Tmp.File("record.bin"), 120 * 1024 + 5, 11);
    Start({"--series", "wren", "--file", m_Tmp.File("record.bin")}, {});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 3, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    ASSERT_EQ(m_Mgr.ReceiveBlocks(out.Handle), 0) << m_pThread->Lines();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary records of 120 KB.
    EXPECT_TRUE(out.Content() == data);
}

TEST_F(Tc57OverModem, CarrierLostMidRecordEndsTheTransferAtOnce)
{
    WriteRandomFile(m_Tmp.File("record.bin"), 300 * 1024, 12);
    // The record has 307200 bytes, so a drop after 60000 falls about a fifth of the way in.
    Start({"--series", "wren", "--file", m_Tmp.File("record.bin")}, {"--drop-carrier-after", "60000"});
    ASSERT_TRUE(m_Mgr.OpenConnection(m_pThread.get())) << m_pThread->Lines();
    m_Mgr.ResetForNewRequest();
    m_Mgr.ResetProgress(1, 0);
    ASSERT_EQ(m_Mgr.SendInstructionParams(IDS_ASK_AQUIS, 3, 0, 0), TC57_ANSWER_ACK);
    TOutFile out(m_Tmp.File("received.bin"));
    // The clock starts after the acknowledge, which leaves the dial and the session's opening out
    // of the time measured.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.ReceiveBlocks(out.Handle), TC57_RC_DISCONNECTED) << m_pThread->Lines();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(ms, 5000) << m_pThread->Lines();
    // The modem's own log shows that the carrier drop took place, so the disconnection is not put
    // down to it by chance.
    EXPECT_NE(ModemLog().find("CARRIER-DROP"), std::string::npos) << ModemLog();
    // Some of the record had come before the carrier went.
    EXPECT_GT(m_Mgr.GetCurrentFileBytes(), 0u);
    // A full count of 307200 would mean that the record had arrived before the drop.
    EXPECT_LT(m_Mgr.GetCurrentFileBytes(), 300u * 1024);
}

} // namespace
