// OpenMmsLink and the Kite link's requests and transfers, against
// tools/sim_kite.py over loopback, and the dial-up link through the RAS
// stand-in with tools/modem_sim.py on a pseudo-terminal.
#include "OrvCommon/Exceptions.h"
#include "LinkTestSupport.h"

#include "src/cpp/links/OrvRasMgr.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "src/mms/container/MmsContainer.h"

#include <fcntl.h>

#include <set>

namespace {

using links_test::ReadAll;
using links_test::TChild;
using links_test::TTestLinkThread;
using links_test::WaitForPath;

class TKite {
public:
    TKite(const std::string& dir, std::vector<std::string> args, const std::string& name = "kite")
        : m_Log(dir + "/" + name + ".log")
    {
        const std::string ready = dir + "/" + name + ".port";
        std::vector<std::string> argv = {
            CORVANE_PYTHON, links_test::SourcePath("tools/sim_kite.py"), "--log", m_Log, "--ready", ready};
        argv.insert(argv.end(), args.begin(), args.end());
        m_Child = std::make_unique<TChild>(argv);
        EXPECT_TRUE(WaitForPath(ready, 20)) << "the simulated Kite did not start";
        m_Port = std::atoi(ReadAll(ready).c_str());
    }
    int Port() const { return m_Port; }
    std::string Log() const { return ReadAll(m_Log); }
    bool LogHas(const std::string& what, int ms = 5000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Log().find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::string m_Log;
    int m_Port = 0;
    std::unique_ptr<TChild> m_Child;
};

class KiteLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Env.Set("CORVANE_LIBRARY_PATH", std::string(CORVANE_BINARY_DIR) + "/bin");
        m_Env.Set("CORVANE_SHELL_FOLDER_35", m_Dir.Path());
        m_Env.Unset("CORVANE_SHELL_FOLDER_26");
        m_Env.Set("CORVANE_KITE_RAS_ADDRESS", "127.0.0.1");
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
    }
    void UseKite(const TKite& kite, uint16_t number = 1234)
    {
        m_Env.Set("CORVANE_MMS_PORT", std::to_string(kite.Port()));
        TConnectionParams& p = m_Mgr.ConnectionParams();
        p = TConnectionParams();
        p.AccessType = ACCESS_TCP;
        p.OrvType = ORV_TYPE_KITE;
        p.OrvNumber = number;
        std::strcpy(p.IPAddress, "127.0.0.1");
        std::strcpy(p.UserName, "user");
        std::strcpy(p.Password, "pass");
        std::strcpy(p.IEDname, "KITE");
    }
    void UseDialUp(const std::string& device, const std::string& number)
    {
        const std::string pbk = m_Dir.Path() + "/Microsoft/Network/Connections/Pbk";
        ASSERT_EQ(std::system(("mkdir -p '" + pbk + "'").c_str()), 0);
        corvane::test::WriteFile(pbk + "/Rasphone.pbk", "[Kite line]\nDeviceName=Simulated modem\nDevice=" +
                                                            device + "\nEntryType=1\n");
        TConnectionParams& p = m_Mgr.ConnectionParams();
        p.AccessType = ACCESS_RAS;
        p.ComPort = 2;
        std::strcpy(p.RasEntryName, "Kite line");
        std::snprintf(p.IPAddress, sizeof p.IPAddress, "%s", number.c_str());
    }
    TransactionResult_t Error() { return m_Thread->GetTransactionLog().GetHeader(); }

    corvane::test::ScopedEnv m_Env;
    corvane::test::TempDir m_Dir;
    std::unique_ptr<TTestLinkThread> m_Thread;
    TConnectionMgr m_Mgr;
};

TEST_F(KiteLinkTest, OpenIdentifiesAndServesRequestsAndFiles)
{
    const std::string record = links_test::WriteRandomFile(m_Dir.File("record.bin"), 1 << 20, 5);
    const std::string config = links_test::WriteRandomFile(m_Dir.File("config.bin"), 200 * 1024, 6);
    TKite kite(m_Dir.Path(), {"--serial", "1234", "--sw", "2.31", "--file",
                              "250201=" + m_Dir.File("record.bin"), "--recv-dir", m_Dir.Path()});
    UseKite(kite);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
    EXPECT_TRUE(m_Mgr.IsConnected());
    EXPECT_NE(m_Thread->Lines().find("  Orv #1234 connected  HW=1.0  SW=2.3"), std::string::npos);
    EXPECT_EQ(m_Mgr.GetIdentity().OrvNumber, 1234u);
    EXPECT_FLOAT_EQ(m_Mgr.GetIdentity().SoftwareVersion, 2.31f);
    EXPECT_FLOAT_EQ(m_Mgr.GetMmsService()->GetProtocolVersion(), 1.7f);
    EXPECT_EQ(m_Mgr.GetMmsPduSize(), 4096);
    EXPECT_EQ(m_Mgr.GetConnectionInfo().Kind, "TCP/IP");
    // The login went in the association request and never to the display.
    EXPECT_TRUE(kite.LogHas("\"localDetail\": 4096"));
    EXPECT_EQ(m_Thread->Lines().find("pass"), std::string::npos);

    uint32_t mode = 1;
    EXPECT_EQ(m_Mgr.MmsRequest(MMSREQ_SET_MODE, &mode), 0);
    EXPECT_TRUE(kite.LogHas("KITEORV/IDRC1$CO$Mod$Oper$ctlVal"));
    EXPECT_EQ(m_Mgr.MmsRequest(4, nullptr), 1286);

    const int fd = ::open(m_Dir.File("got.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MmsFileRequest rq;
    rq.FileTypeId = 250201;
    rq.FileHandle = uint32_t(fd);
    rq.FileNumber = 3;
    EXPECT_EQ(m_Mgr.MmsGetFile(rq, 4), 0);
    ::close(fd);
    EXPECT_TRUE(ReadAll(m_Dir.File("got.bin")) == record);
    EXPECT_EQ(m_Mgr.GetProgress().dwFileSize, uint32_t(record.size()));

    EXPECT_EQ(m_Mgr.MmsSendFile(m_Dir.File("config.bin"), uint32_t(config.size())), 0);
    ASSERT_TRUE(kite.LogHas("\"file-received\"", 10000)) << kite.Log();
    // The file type id of a sent file is the one of its common header.
    uint32_t type = 0;
    std::memcpy(&type, config.data() + 8, 4);
    EXPECT_TRUE(ReadAll(m_Dir.File("received_1_" + std::to_string(type) + ".bin")) == config);

    m_Mgr.CloseConnection();
    EXPECT_TRUE(kite.LogHas("\"conclude\""));
    EXPECT_EQ(m_Mgr.MmsRequest(MMSREQ_READ_STATUS, nullptr), 1287);
}

TEST_F(KiteLinkTest, OpeningFailuresCarryTheirNumbers)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint16_t number;
        int errorNumber;
        int errorCode;
    } cases[] = {
        {"another recorder", {"--serial", "77"}, 1234, CONN_KITE_IDENTIFY, 30},
        {"refused association", {"--login", "user:other"}, 1234, CONN_KITE_STATE, 1285},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), c.args, std::string("kite-") + std::to_string(&c - cases));
        UseKite(kite, c.number);
        EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
        EXPECT_EQ(Error().ErrorNumber, c.errorNumber) << m_Thread->Lines();
        EXPECT_EQ(Error().ErrorCode, c.errorCode);
        m_Mgr.CloseConnection();
    }
    // Kite over a serial line is no MMS link.
    m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
    m_Mgr.ConnectionParams().AccessType = ACCESS_SERIAL;
    EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
    EXPECT_EQ(Error().ErrorNumber, CONN_KITE_ACCESS);
    EXPECT_EQ(Error().ErrorCode, 1026);
}

// An opening that fails names its cause: an IED name the recorder has no
// domain for names what was asked and what it has; a recorder that closes
// the link in its answer to the association is named at once, not after the
// association's wait.
TEST_F(KiteLinkTest, OpeningFailuresNameTheirCause)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* ied;
        int errorNumber;
        std::string text;
    } cases[] = {
        {"another IED name",
         {},
         "KITE2",
         CONN_KITE_IDENTIFY,
         "Error while parsing native file: no domain KITE2ORV on the recorder; it has KITEORV"},
        {"lower case",
         {},
         "kite",
         CONN_KITE_IDENTIFY,
         "Error while parsing native file: no domain kiteORV on the recorder; it has KITEORV"},
        {"no name",
         {},
         "",
         CONN_KITE_IDENTIFY,
         "Error while parsing native file: no domain ORV on the recorder; it has KITEORV"},
        {"closed in the transport's answer",
         {"--fault", "break:transport:drop"},
         "KITE",
         CONN_KITE_STATE,
         "link closed in the association"},
        {"closed in the association",
         {"--fault", "break:associate:drop"},
         "KITE",
         CONN_KITE_STATE,
         "link closed in the association"},
        {"closed in the identification",
         {"--fault", "break:identify:drop"},
         "KITE",
         CONN_KITE_IDENTIFY,
         "link was lost at the identification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), c.args, std::string("kite-c") + std::to_string(&c - cases));
        UseKite(kite);
        std::strcpy(m_Mgr.ConnectionParams().IEDname, c.ied);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
        // Far below the association's 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(Error().ErrorNumber, c.errorNumber) << m_Thread->Lines();
        // The response's field holds both ends of the text, the header's
        // whole text and the display all.
        const std::string text(Error().ErrorText, strnlen(Error().ErrorText, sizeof Error().ErrorText));
        const std::string whole = m_Thread->GetTransactionLog().GetHeaderErrorText();
        EXPECT_NE(whole.find(c.text), std::string::npos) << whole;
        EXPECT_LE(text.size(), 79u);
        EXPECT_EQ(text.substr(text.size() - 12), whole.substr(whole.size() - 12)) << text;
        EXPECT_NE(m_Thread->Lines().find(c.text), std::string::npos) << m_Thread->Lines();
        m_Mgr.CloseConnection();
    }
}

TEST_F(KiteLinkTest, OldFirmwareIsIdentifiedUnderTheFirstNames)
{
    TKite kite(m_Dir.Path(), {"--sw", "1.50"});
    UseKite(kite);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
    EXPECT_NE(m_Thread->Lines().find("   retry previous version ..."), std::string::npos);
    EXPECT_FLOAT_EQ(m_Mgr.GetMmsService()->GetProtocolVersion(), 1.0f);
    EXPECT_TRUE(kite.LogHas("KITEORV/lphd$DC$PhyName$serNum"));
}

TEST_F(KiteLinkTest, AbortDuringADownloadSendsTheTransferAbortOnce)
{
    links_test::WriteRandomFile(m_Dir.File("record.bin"), 4 << 20, 7);
    TKite kite(m_Dir.Path(), {"--file", "250201=" + m_Dir.File("record.bin"), "--fault", "stall-file"});
    UseKite(kite);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get()));
    const int fd = ::open(m_Dir.File("got.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MmsFileRequest rq;
    rq.FileTypeId = 250201;
    rq.FileHandle = uint32_t(fd);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        m_Mgr.AbortConnection();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.MmsGetFile(rq, 0), 1007);
    aborter.join();
    const off_t written = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    // The stop does not wait for the recorder's end of the transfer (nor
    // the inactivity time-out of 20 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(kite.LogHas("\"file-abort\""));
    EXPECT_GT(written, 0);
    // The association may still carry octets of the file: nothing more
    // runs on it, and the caller's file is no longer written.
    EXPECT_TRUE(m_Mgr.LinkLost());
    uint32_t mode = 1;
    EXPECT_EQ(m_Mgr.MmsRequest(MMSREQ_SET_MODE, &mode), 1007);
    EXPECT_EQ(kite.Log().find("ctlVal"), std::string::npos);
    EXPECT_EQ(static_cast<off_t>(ReadAll(m_Dir.File("got.bin")).size()), written);
}

TEST_F(KiteLinkTest, ALostOrSilentLinkCarriesNoFurtherRequest)
{
    struct Case {
        const char* how;
        int code;
        const char* cause;
    } cases[] = {
        {"drop", 1005, "link lost in a read"},
        {"bad-tpkt", 1005, "link lost in a read"},
        {"flood", 1005, "link lost in a read"},
        {"stall", 1008, "no answer to a read in 5 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), {"--fault", std::string("break:read:") + c.how},
                   std::string("kite-") + c.how);
        UseKite(kite);
        ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
        EXPECT_FALSE(m_Mgr.LinkLost());
        MmsCalendarTime clock = {};
        EXPECT_EQ(m_Mgr.MmsRequest(MMSREQ_READ_CLOCK, &clock), c.code);
        EXPECT_TRUE(m_Mgr.LinkLost());
        EXPECT_EQ(m_Mgr.FailureCause(), c.cause);
        // The next request does not reach the recorder.
        EXPECT_EQ(m_Mgr.MmsRequest(MMSREQ_READ_STATUS, nullptr), c.code);
        EXPECT_EQ(m_Mgr.FailureCause(),
                  c.code == 1005 ? "the link was lost earlier" : "the recorder fell silent earlier");
        m_Mgr.CloseConnection();
        EXPECT_EQ(kite.Log().find("Mod$stVal"), std::string::npos) << kite.Log();
        EXPECT_EQ(kite.Log().find("\"conclude\""), std::string::npos);
    }
    // A healthy recorder after them: the link is whole again.
    m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
    TKite kite(m_Dir.Path(), {}, "kite-whole");
    UseKite(kite);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get()));
    MmsCalendarTime clock = {};
    EXPECT_EQ(m_Mgr.MmsRequest(MMSREQ_READ_CLOCK, &clock), 0);
    EXPECT_FALSE(m_Mgr.LinkLost());
    m_Mgr.CloseConnection();
}

TEST_F(KiteLinkTest, ATricklingFetchFailsByTheDeadlineOfTheWholeFile)
{
    // One octet every 2 s keeps the inactivity time-out (20 s) from ever
    // passing; the whole file's deadline (the answer's wait, 2 s here, plus
    // 8192 octets at 2400 octets/s) ends it with 1008 after some 5.4 s.
    links_test::WriteRandomFile(m_Dir.File("record.bin"), 8192, 8);
    m_Env.Set("CORVANE_MMS_FILE_ANSWER_MS", "2000");
    TKite kite(m_Dir.Path(), {"--file", "250201=" + m_Dir.File("record.bin"), "--fault", "trickle-file",
                              "--trickle-interval", "2"});
    UseKite(kite);
    ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
    const int fd = ::open(m_Dir.File("got.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MmsFileRequest rq;
    rq.FileTypeId = 250201;
    rq.FileHandle = uint32_t(fd);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Mgr.MmsGetFile(rq, 0), 1008);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ::close(fd);
    std::printf("trickling fetch failed after %lld ms\n", static_cast<long long>(ms));
    EXPECT_TRUE(kite.LogHas("\"file-trickle\""));
    // Octets still came: the record is slow, not stopped.
    const std::string cause = m_Mgr.FailureCause();
    EXPECT_EQ(cause.rfind("the record slow, ", 0), 0u) << cause;
    EXPECT_NE(cause.find(" bytes in "), std::string::npos) << cause;
    EXPECT_EQ(cause.find("stopped"), std::string::npos) << cause;
    EXPECT_GE(ms, 5000);
    EXPECT_LT(ms, 180000);
}

// A Hayes modem on a pseudo-terminal (tools/modem_sim.py).
class TModem {
public:
    TModem(const std::string& dir, std::vector<std::string> args)
    {
        const std::string link = dir + "/modem.link";
        std::remove(link.c_str());
        std::vector<std::string> argv = {CORVANE_PYTHON, links_test::SourcePath("tools/modem_sim.py"),
                                         "--link-file",  link,
                                         "--log",        dir + "/modem.log"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_Child = std::make_unique<TChild>(argv);
        EXPECT_TRUE(WaitForPath(link, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_Device = ReadAll(link);
        while (!m_Device.empty() && (m_Device.back() == '\n' || m_Device.back() == '\r'))
            m_Device.pop_back();
    }
    const std::string& Device() const { return m_Device; }

private:
    std::unique_ptr<TChild> m_Child;
    std::string m_Device;
};

TEST_F(KiteLinkTest, DialUpChoosesThePduSizeBySpeed)
{
    struct Case {
        const char* rate;
        uint16_t pdu;
    } cases[] = {{"4800", 512}, {"14400", 1024}, {"33600", 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), {}, std::string("kite-") + c.rate);
        TModem modem(m_Dir.Path(),
                     {"--number", std::string("5551234=connect:") + c.rate, "--bridge", "sink"});
        UseKite(kite);
        UseDialUp(modem.Device(), "5551234");
        ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
        const std::string lines = m_Thread->Lines();
        EXPECT_NE(lines.find("1  Connect with Simulated modem"), std::string::npos) << lines;
        EXPECT_NE(lines.find("1 Dialing 5551234..."), std::string::npos);
        EXPECT_NE(lines.find(std::string("1 Kite line: ") + c.rate + " bauds"), std::string::npos);
        EXPECT_NE(lines.find("1  Use Orv serial port #2"), std::string::npos);
        EXPECT_EQ(m_Mgr.GetMmsPduSize(), c.pdu);
        EXPECT_EQ(m_Mgr.IsSlowLink(), std::atoi(c.rate) < 5001);
        EXPECT_EQ(m_Mgr.GetConnectionInfo().Kind, "RAS");
        EXPECT_TRUE(kite.LogHas("\"localDetail\": " + std::to_string(c.pdu)));
        m_Mgr.CloseConnection();
        EXPECT_TRUE(WaitForPath(m_Dir.Path() + "/modem.log", 5));
    }
}

TEST_F(KiteLinkTest, DialErrorsAndAbortCarryTheirCodes)
{
    struct Case {
        const char* result;
        int number;
        int code;
    } cases[] = {{"busy", RAS_DIAL_ERROR, 1266},
                 {"noanswer", RAS_DIAL_ERROR, 1267},
                 {"nodialtone", RAS_DIAL_ERROR, 1268}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), {}, std::string("kite-") + c.result);
        TModem modem(m_Dir.Path(), {"--number", std::string("5551234=") + c.result});
        UseKite(kite);
        UseDialUp(modem.Device(), "5551234");
        EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
        EXPECT_EQ(Error().ErrorNumber, c.number) << m_Thread->Lines();
        EXPECT_EQ(Error().ErrorCode, c.code);
        m_Mgr.CloseConnection();
    }
    // A modem that never answers: the abort ends the dial at once.
    m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
    TKite kite(m_Dir.Path(), {}, "kite-silent");
    TModem modem(m_Dir.Path(), {"--number", "5551234=silent"});
    UseKite(kite);
    UseDialUp(modem.Device(), "5551234");
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        m_Mgr.AbortConnection();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Error().ErrorNumber, RAS_DIAL_ABORTED);
    EXPECT_EQ(Error().ErrorCode, 1007);
    m_Mgr.CloseConnection();
    // And without an abort the dial times out with its one deadline.
    m_Env.Set("CORVANE_RAS_DIAL_WAIT_MS", "1500");
    m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
    EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
    EXPECT_EQ(Error().ErrorNumber, RAS_DIAL_TIMEOUT);
    EXPECT_EQ(Error().ErrorCode, 1008);
    m_Mgr.CloseConnection();
}

// A dial that fails says what the dial-up layer answered, by the meaning of
// its error, and the number dialled; a missing modem is named.
TEST_F(KiteLinkTest, DialUpFailuresNameTheLayersAnswer)
{
    struct Case {
        const char* result; // of the modem, or a phone-book line
        int number;
        int code;
        std::string text;
    } cases[] = {
        {"busy", RAS_DIAL_ERROR, 1266,
         "Orv line is busy: dial-up error 676 dialling 5551234 (The line is busy)"},
        {"noanswer", RAS_DIAL_ERROR, 1267,
         "The Orv station does not answer: dial-up error 678 dialling 5551234 (The remote computer does not "
         "answer)"},
        {"nocarrier", RAS_DIAL_ERROR, 1267,
         "The Orv station does not answer: dial-up error 679 dialling 5551234 (No carrier was detected)"},
        {"nodialtone", RAS_DIAL_ERROR, 1268,
         "No dial tone.: dial-up error 680 dialling 5551234 (There is no dial tone)"},
        {"error", RAS_DIAL_ERROR, 1263,
         "Modem not available: dial-up error 666 dialling 5551234 (The modem does not work)"},
        {"Refuse=602", RAS_DIAL_REFUSED, 1029,
         "Undefined connection error: dial-up error 602 (The port is already open)"},
        {"Device=/nonexistent/modem", RAS_DIAL_ERROR, 1026,
         "Invalid modem reference: no modem \"Simulated modem\" for entry \"Kite line\" (dial-up error 608)"},
    };
    const std::string pbk = m_Dir.Path() + "/Microsoft/Network/Connections/Pbk";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const std::string tag = std::to_string(&c - cases);
        const std::string modemDir = m_Dir.File("modem-" + tag);
        ASSERT_EQ(::mkdir(modemDir.c_str(), 0755), 0);
        const bool modemAnswer = std::strchr(c.result, '=') == nullptr;
        TModem modem(modemDir, {"--number", std::string("5551234=") + (modemAnswer ? c.result : "busy")});
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), {}, "kite-t" + tag);
        UseKite(kite);
        UseDialUp(modem.Device(), "5551234");
        if (!modemAnswer) {
            std::string book = "[Kite line]\nDeviceName=Simulated modem\nEntryType=1\n";
            book += std::string(c.result) + "\n";
            if (std::strncmp(c.result, "Device=", 7) != 0)
                book += "Device=" + modem.Device() + "\n";
            corvane::test::WriteFile(pbk + "/Rasphone.pbk", book);
        }
        EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
        EXPECT_EQ(Error().ErrorNumber, c.number) << m_Thread->Lines();
        EXPECT_EQ(Error().ErrorCode, c.code);
        // The text whole, and in the response's field of 79 characters its
        // middle cut; the display all.
        EXPECT_EQ(m_Thread->GetTransactionLog().GetHeaderErrorText(), c.text);
        EXPECT_EQ(std::string(Error().ErrorText, strnlen(Error().ErrorText, sizeof Error().ErrorText)),
                  OrvCommon::FitResponseText(c.text));
        EXPECT_NE(m_Thread->Lines().find(c.text), std::string::npos) << m_Thread->Lines();
        m_Mgr.CloseConnection();
    }
}

// The modem is put on hook at the end of every dial-up link, ok or failed,
// so that the next dial finds it in command mode and connects: by DTR, or,
// for a modem that stays on line when DTR drops, by the escape and ATH.
TEST_F(KiteLinkTest, DialUpModemIsHungUpAfterEachLinkAndTheNextDialConnects)
{
    struct Case {
        const char* name;
        std::vector<std::string> modemArgs;
        std::vector<std::string> kiteArgs; // of the first link
        bool firstOpens;
        const char* hangUp; // what the modem logs of its hang-up
    } cases[] = {
        {"ok first", {}, {}, true, "DTR-DROP"},
        {"failed first", {}, {"--login", "user:other"}, false, "DTR-DROP"},
        {"modem ignores DTR", {"--ignore-dtr"}, {}, true, "HANGUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(&c - cases);
        std::vector<std::string> modemArgs = {"--number", "5551234=connect:33600", "--bridge", "sink"};
        modemArgs.insert(modemArgs.end(), c.modemArgs.begin(), c.modemArgs.end());
        const std::string modemDir = m_Dir.File("modem-" + tag);
        ASSERT_EQ(::mkdir(modemDir.c_str(), 0755), 0);
        TModem modem(modemDir, modemArgs);
        const std::string modemLog = modemDir + "/modem.log";
        auto logged = [&](const std::string& what, int times) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (;;) {
                const std::string log = ReadAll(modemLog);
                int n = 0;
                for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
                    ++n;
                if (n >= times || std::chrono::steady_clock::now() > deadline)
                    return n;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        {
            m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
            TKite kite(m_Dir.Path(), c.kiteArgs, "kite-a" + tag);
            UseKite(kite);
            UseDialUp(modem.Device(), "5551234");
            EXPECT_EQ(m_Mgr.OpenConnection(m_Thread.get()), c.firstOpens) << m_Thread->Lines();
            m_Mgr.CloseConnection();
            // On hook by the time the link is closed.
            EXPECT_EQ(logged(c.hangUp, 1), 1) << ReadAll(modemLog);
        }
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), {}, "kite-b" + tag);
        UseKite(kite);
        UseDialUp(modem.Device(), "5551234");
        EXPECT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
        m_Mgr.CloseConnection();
        EXPECT_EQ(logged("CONNECT 33600", 2), 2) << ReadAll(modemLog);
        EXPECT_EQ(logged(c.hangUp, 2), 2) << ReadAll(modemLog);
    }
}

TEST(OrvRasMgr, ErrorsAndStatesMapToTheirCodes)
{
    struct Case {
        DWORD error;
        int code;
    } cases[] = {{602, 1024}, {608, 1026}, {665, 1026}, {797, 1026}, {615, 1021}, {621, 1028},
                 {623, 1028}, {650, 1285}, {666, 1263}, {676, 1266}, {678, 1267}, {679, 1267},
                 {680, 1268}, {718, 1008}, {721, 1008}, {999, 1029}};
    for (const Case& c : cases)
        EXPECT_EQ(TOrvRasMgr::MapRasError(c.error), c.code) << c.error;
    EXPECT_EQ(TOrvRasMgr::StateTextId(0), 46001);
    EXPECT_EQ(TOrvRasMgr::StateTextId(17), 46018);
    EXPECT_EQ(TOrvRasMgr::StateTextId(18), 46025);
    EXPECT_EQ(TOrvRasMgr::StateTextId(0x1003), 46022);
    EXPECT_EQ(TOrvRasMgr::StateTextId(0x2001), 46024);
    EXPECT_EQ(TOrvRasMgr::StateTextId(99), 46000);
    EXPECT_STREQ(TOrvRasMgr::StateText(0x2000), "Connected");
}

} // namespace

namespace {

// The opening's failure as the response's header holds it.
std::string HeaderText(const TransactionResult_t& h)
{
    return std::string(h.ErrorText, strnlen(h.ErrorText, sizeof h.ErrorText));
}

} // namespace

// The connect confirm (the CC and the association's answer after it) is
// read as one unit: a recorder that closes the link at any octet of it is
// named at once, as a link closed in the association; a confirm or an
// association's answer sent twice, or a confirm that answers another
// connection, is named as what it is, at once.
TEST_F(KiteLinkTest, ConnectConfirmCutAtAnyOctetDuplicatedOrStaleIsNamedAtOnce)
{
    // The k-th connection is closed after k octets of the unit, until one
    // gets the whole unit and opens.
    TKite kite(m_Dir.Path(), {"--fault", "cut-confirm:each", "--connections", "400", "--wait", "20"},
               "kite-cut");
    UseKite(kite);
    int cuts = 0;
    std::set<std::pair<int, int>> failures;
    for (;; ++cuts) {
        ASSERT_LT(cuts, 400) << kite.Log();
        SCOPED_TRACE("closed after " + std::to_string(cuts) + " octets");
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        const auto start = std::chrono::steady_clock::now();
        const bool opened = m_Mgr.OpenConnection(m_Thread.get());
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (opened) {
            m_Mgr.CloseConnection();
            break;
        }
        // Far below the association's 10 s.
        EXPECT_LT(took, 2000);
        EXPECT_NE(HeaderText(Error()).find("link closed in the association"), std::string::npos)
            << HeaderText(Error());
        failures.insert({Error().ErrorNumber, Error().ErrorCode});
        m_Mgr.CloseConnection();
    }
    // One failure for every octet of the unit, all alike.
    ASSERT_TRUE(kite.LogHas("\"confirm-whole\"")) << kite.Log();
    const std::string log = kite.Log();
    const size_t at = log.find("\"confirm-whole\", \"length\": ");
    ASSERT_NE(at, std::string::npos) << log;
    const int length = std::atoi(log.c_str() + at + std::strlen("\"confirm-whole\", \"length\": "));
    EXPECT_GT(length, 14);
    EXPECT_EQ(cuts, length);
    EXPECT_EQ(failures, (std::set<std::pair<int, int>>{{CONN_KITE_STATE, 1285}}));

    struct Case {
        const char* fault;
        const char* text;
    } cases[] = {
        {"duplicate-confirm", "the connect confirm came twice"},
        {"stale-confirm", "a stale connect confirm"},
        {"duplicate-association", "the association's answer came twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite spoilt(m_Dir.Path(), {"--fault", c.fault}, std::string("kite-") + c.fault);
        UseKite(spoilt);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_Mgr.OpenConnection(m_Thread.get()));
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count(),
            2000);
        // The whole text: the response's field holds it cut in its middle.
        const std::string text = m_Thread->GetTransactionLog().GetHeaderErrorText();
        EXPECT_NE(text.find(c.text), std::string::npos) << text << "\n" << m_Thread->Lines();
        EXPECT_EQ(text.find("closed"), std::string::npos) << text;
        // The association's answer once more fails the association, or the
        // identification that it reaches first.
        EXPECT_TRUE(Error().ErrorNumber == CONN_KITE_STATE || Error().ErrorNumber == CONN_KITE_IDENTIFY)
            << Error().ErrorNumber;
        m_Mgr.CloseConnection();
    }
}

// A file transfer that fails without a cause the session maps reads as what
// it is: the recorder's refusal of a get ("Instruction refused by Orv"), an
// answer that is none or an octet back while a file is sent ("Unexpected
// Orv answer"), each with its cause.
TEST_F(KiteLinkTest, ATransferFailureWithoutAMappedCauseIsARefusalOrAnUnexpectedAnswer)
{
    links_test::WriteRandomFile(m_Dir.File("record.bin"), 8192, 9);
    // Larger than the socket buffers hold, so the send still runs when the octet comes.
    links_test::WriteRandomFile(m_Dir.File("config.bin"), 16 << 20, 10);
    struct Case {
        const char* fault;
        bool send;
        int code;
        const char* cause;
    } cases[] = {
        {"refuse-file:9", false, 1214, "the record refused, recorder error 9"},
        {"break:record:malformed", false, 1013, "malformed answer to the record"},
        {"answer-during-send", true, 1013, "the recorder answered while it took the file sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        m_Thread = std::make_unique<TTestLinkThread>(m_Dir.Path());
        TKite kite(m_Dir.Path(), {"--file", "250201=" + m_Dir.File("record.bin"), "--fault", c.fault},
                   std::string("kite-t") + std::to_string(&c - cases));
        UseKite(kite);
        ASSERT_TRUE(m_Mgr.OpenConnection(m_Thread.get())) << m_Thread->Lines();
        int r;
        if (c.send) {
            r = m_Mgr.MmsSendFile(m_Dir.File("config.bin"), 16 << 20);
        } else {
            const int fd = ::open(m_Dir.File("got.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            MmsFileRequest rq;
            rq.FileTypeId = 250201;
            rq.FileHandle = uint32_t(fd);
            r = m_Mgr.MmsGetFile(rq, 0);
            ::close(fd);
        }
        EXPECT_EQ(r, c.code);
        EXPECT_EQ(m_Mgr.FailureCause(), c.cause);
        // The recorder may still take the file sent: nothing more runs on
        // that association.
        EXPECT_EQ(m_Mgr.LinkLost(), c.send);
        m_Mgr.CloseConnection();
    }
}
