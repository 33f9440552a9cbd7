// The session container against the simulated Kite recorder over loopback.
#include "KitePeer.h"

#include "src/mms/container/MmsContainer.h"
#include "src/mms/container/RfcFileService.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>

using kitetest::TKitePeer;
using kitetest::TLinesView;

namespace {

// Pseudorandom content that is the same for the same size and seed, so a test can compare a
// transferred file octet by octet and a failure repeats with the same data.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(g() & 0xFF);
    // A device file starts with its 8-octet header and its type id at 8.
    if (n >= 12) {
        // Copied in host byte order: 250201 is 0x0003D159, which a little-endian host stores as 59
        // D1 03 00. The send test relies on it, because the name of the received file carries this
        // type. Content under 12 octets has no room for the field and stays purely random.
        uint32_t type = 250201;
        std::memcpy(&s[8], &type, 4);
    }
    return s;
}

// Fixture that owns one container and drives it from the test's own thread: a request or transfer
// is started, then Pump turns the event loop until a condition holds. A TKitePeer is a local of
// the test body, so its process has already ended when TearDown closes the container.
class ContainerTest : public ::testing::Test {
protected:
    // Pumps until done() or the time is up; one deadline for the whole wait.
    bool Pump(const std::function<bool()>& done, int ms = 10000)
    {
        // The steady clock keeps the wait independent of changes to the system time.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // done() is evaluated before the deadline, so a condition that already holds succeeds even
        // with no time left. It runs once per round and may do work itself: the file tests call
        // PollFileTransfer in it.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // A negative result ends the wait early. The condition is asked once more, because the
            // same call may have fulfilled it.
            if (mms->ProcessEvents() < 0)
                return done();
            mms->WaitForEvents(20);
        }
        return true;
    }
    // Brings a container from nothing to an established association and returns true only in
    // server state 4. After a failure mms stays in place, so a test can still ask for its state
    // and must close it.
    bool Associate(TKitePeer& peer, const char* user = "u", const char* password = "p")
    {
        // The port reaches the container through the environment, so it is set before the
        // container is created.
        env.Set("CORVANE_MMS_PORT", std::to_string(peer.Port()));
        mms = std::make_unique<TMMSdContainer>(&view);
        if (!mms->OpenTransport("KITE", 0))
            return false;
        if (!mms->Connect(1234, "127.0.0.1", user, password, 4096))
            return false;
        // The value 1 tells that the attempt is over, whether it succeeded or not; a refused login
        // also gets here. The result of Pump is therefore ignored and the server state decides.
        Pump([&] { return mms->ProcessEvents() == 1; });
        return mms->GetServerState() == 4;
    }
    // True means that the request was accepted and is no longer pending, not that the recorder
    // carried it out. A name the recorder does not know still returns true, with 1288 in
    // GetMmsStatus, so callers check the status as well.
    bool RunRequest(int kind, void* data)
    {
        if (!mms->Request(kind, data))
            return false;
        return Pump([&] { return !mms->HasPendingRequests(); });
    }
    // Runs one whole get into a freshly truncated target. A refusal by StartFileGet is returned as
    // it is; otherwise the return value is the final file result, 0 for success.
    int RunGet(uint32_t type, const std::string& target, uint8_t mask = 0)
    {
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        TRfcFileParams rq{};
        rq.ulFileTypeId = type;
        rq.hFile = fd;
        // Fixed number that the one-megabyte test expects back in view.fileNumber and in the
        // recorder's log.
        rq.ulRecordNumber = 7;
        int r = mms->StartFileGet(&rq, mask);
        if (r != 0)
            return r;
        // PollFileTransfer stays at 1 while the transfer runs and falls below 1 at its end, be it
        // good or bad. The descriptor is closed after that, before a test reads the file back.
        Pump([&] { return mms->PollFileTransfer() < 1; }, 60000);
        ::close(fd);
        return int(mms->GetFileResult());
    }
    void TearDown() override
    {
        // Tests that loop over several recorders reset the container themselves, so it can be null
        // here.
        if (mms)
            mms->Close();
        mms.reset();
    }
    corvane::test::TempDir dir;
    corvane::test::ScopedEnv env;
    TLinesView view;
    // Declared after view, whose address it holds, so it is destroyed before the view.
    std::unique_ptr<TMMSdContainer> mms;
    int fd = -1;
};

TEST_F(ContainerTest, IdentifyChoosesTheObjectNamesOfTheReportedVersion)
{
    struct Case {
        const char* sw;
        float version;           // chosen after the identify
        bool retryOld;           // the 1.2 names fail: the 1.0 names are used
        const char* modeControl; // the name the mode write went to
    } cases[] = {
        {"2.31", 1.7f, false, "KITEORV/IDRC1$CO$Mod$Oper$ctlVal"},
        {"2.05", 1.5f, false, "KITEORV/IDRC1$CO$Mod$Oper$ctlVal"},
        {"1.70", 1.2f, false, "KITEORV/IDRC1$CO$Mod$ctlVal"},
        {"1.50", 1.0f, true, "KITEORV/idrc$CO$Mod$ctlVal"},
    };
    // Each version gets its own recorder process and association, so no object names or results
    // carry over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw);
        TKitePeer peer(std::string("--serial 4321 --hw 1.1 --sw ") + c.sw, dir.Path());
        ASSERT_TRUE(Associate(peer));
        int32_t serial = 0;
        float hw = 0, sw = 0;
        // The slots keep the addresses of these locals until the answer has arrived, so the
        // variables must outlive RunRequest. Slots 0 to 2 belong to the identify, 3 and 4 to the
        // status request.
        mms->SetResultBuffer(0, &serial);
        mms->SetResultBuffer(1, &hw);
        mms->SetResultBuffer(2, &sw);
        ASSERT_TRUE(RunRequest(MMSREQ_IDENTIFY, nullptr));
        // Software 1.50 does not know the names the container starts with. The first identify
        // completes with status 1288; choosing protocol 1.0 by hand switches the names, and the
        // second identify then fills the three slots.
        if (c.retryOld) {
            EXPECT_EQ(GetMmsStatus(), 1288u);
            EXPECT_TRUE(view.Has("object-non-existent"));
            float v = 0;
            mms->SetProtocolVersion(&v, 1.0f);
            ASSERT_TRUE(RunRequest(MMSREQ_IDENTIFY, nullptr));
        }
        EXPECT_EQ(GetMmsStatus(), 0u);
        EXPECT_EQ(serial, 4321);
        EXPECT_FLOAT_EQ(hw, 1.1f);
        EXPECT_FLOAT_EQ(sw, std::strtof(c.sw, nullptr));
        float v = 0;
        // The 0.005 lifts the figure clearly above its printed value, since a float cannot hold a
        // number such as 2.05 exactly. For example 2.31 goes in as 2.315 and v returns 1.7.
        mms->SetProtocolVersion(&v, sw + 0.005f);
        EXPECT_FLOAT_EQ(v, c.version);
        uint32_t mode = 3;
        ASSERT_TRUE(RunRequest(MMSREQ_SET_MODE, &mode));
        EXPECT_EQ(GetMmsStatus(), 0u);
        // The log is written by another process, so LogHas polls for the text instead of looking
        // once.
        EXPECT_TRUE(peer.LogHas(c.modeControl)) << peer.Log();
        TCalendarTime t{};
        ASSERT_TRUE(RunRequest(MMSREQ_READ_CLOCK, &t));
        EXPECT_EQ(GetMmsStatus(), 0u);
        // The recorder's time is not fixed by the test, so a lower bound must do. As t starts
        // zeroed, it still proves that an answer was decoded into it.
        EXPECT_GE(t.year, 2024);
        mms->Conclude();
        // The conclusion is reported by the same return value 1 as the end of the association
        // attempt.
        EXPECT_TRUE(Pump([&] { return mms->ProcessEvents() == 1; }));
        EXPECT_TRUE(peer.LogHas("\"conclude\""));
        mms->Close();
        mms.reset();
    }
}

TEST_F(ContainerTest, RequestsOfEveryKind)
{
    TKitePeer peer("--sw 2.31", dir.Path());
    ASSERT_TRUE(Associate(peer));
    float v = 0;
    // No identify runs here, so the version is set directly. 2.315 selects protocol 1.7, whose
    // names RemTrg and RtcTm are expected below.
    mms->SetProtocolVersion(&v, 2.315f);
    // These kinds are refused by Request itself; nothing becomes pending and nothing has to be
    // pumped.
    EXPECT_FALSE(mms->Request(4, nullptr));
    EXPECT_FALSE(mms->Request(5, nullptr));
    EXPECT_FALSE(mms->Request(13, nullptr));
    // Nine bits are refused, while the four bits of the next request pass.
    EXPECT_FALSE(mms->Request(MMSREQ_CLEAR_CONFIG, const_cast<char*>("010101010")));
    ASSERT_TRUE(RunRequest(MMSREQ_CLEAR_CONFIG, const_cast<char*>("0101")));
    // A bit string as encoded: tag 84, length 2, then 4 unused bits and the octet 50, which is
    // 0101 followed by four padding zeros.
    EXPECT_TRUE(peer.LogHas("\"data\": \"84020450\"")) << peer.Log();
    int32_t mode = 0, health = 0;
    mms->SetResultBuffer(3, &mode);
    mms->SetResultBuffer(4, &health);
    ASSERT_TRUE(RunRequest(MMSREQ_READ_STATUS, nullptr));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(health, 1);
    ASSERT_TRUE(RunRequest(MMSREQ_WARM_RESET, nullptr));
    // 83 01 01 is the boolean true, whereas the backup command below takes the integer 1, 85 01
    // 01.
    EXPECT_TRUE(peer.LogHas("WrmRs$Oper$ctlVal\", \"data\": \"830101\""));
    ASSERT_TRUE(RunRequest(MMSREQ_BACKUP_CONFIG, nullptr));
    EXPECT_TRUE(peer.LogHas("CfgBk$Oper$ctlVal\", \"data\": \"850101\""));
    // The position selects the logical device and the value is what gets written: 5 at index 0
    // goes to KITESORV1 as 850105, 7 at index 2 goes to KITESORV3 as 850107. The zero at index 1
    // sends nothing.
    uint32_t triggers[3] = {5, 0, 7};
    ASSERT_TRUE(RunRequest(MMSREQ_RECORD_TRIGGER, triggers));
    EXPECT_TRUE(peer.LogHas("KITESORV1/RDRE1$CO$RemTrg$Oper$ctlVal\", \"data\": \"850105\""));
    EXPECT_TRUE(peer.LogHas("KITESORV3/RDRE1$CO$RemTrg$Oper$ctlVal\", \"data\": \"850107\""));
    // Looking for an absent text costs the full wait, hence the short limit. The write to
    // KITESORV3 is already in the log at this point.
    EXPECT_FALSE(peer.LogHas("KITESORV2/", 200));
    uint32_t none[3] = {0, 0, 0};
    // With three zeros there is nothing to send, and the request is refused instead of completing
    // empty.
    EXPECT_FALSE(mms->Request(MMSREQ_RECORD_TRIGGER, none));
    ASSERT_TRUE(RunRequest(MMSREQ_SET_CLOCK, const_cast<char*>("(03/04/2025_10:11:12.500)")));
    EXPECT_TRUE(peer.LogHas("RtcTm$operTm"));
    // A bad value text sends nothing.
    EXPECT_FALSE(mms->Request(MMSREQ_SET_CLOCK, const_cast<char*>("5,x")));
    EXPECT_TRUE(view.Has("Bad Data Format (Illegal char)!"));
    // The names arrive one behind the other, each with its own NUL: KITEORV takes 7 characters and
    // a NUL, so the second name starts at offset 8.
    char names[100];
    ASSERT_TRUE(RunRequest(MMSREQ_GET_LD_NAMES, names));
    EXPECT_STREQ(names, "KITEORV");
    EXPECT_STREQ(names + 8, "KITESORV1");
}

// No Pump runs here, so the association is still being set up when the request is made. The
// request must be refused without replacing the status 1285 that says so.
TEST_F(ContainerTest, RequestBeforeTheAssociationLeavesTheStatus)
{
    TKitePeer peer("", dir.Path());
    env.Set("CORVANE_MMS_PORT", std::to_string(peer.Port()));
    mms = std::make_unique<TMMSdContainer>(&view);
    ASSERT_TRUE(mms->OpenTransport("KITE-NAME-OF-TWENTY", 0));
    // The device name is cut to 16 characters; the name given has 19.
    EXPECT_STREQ(mms->GetIEDName(), "KITE-NAME-OF-TWE");
    ASSERT_TRUE(mms->Connect(1, "127.0.0.1", "u", "p", 4096));
    EXPECT_EQ(GetMmsStatus(), 1285u);
    EXPECT_FALSE(mms->Request(MMSREQ_IDENTIFY, nullptr));
    EXPECT_EQ(GetMmsStatus(), 1285u);
}

TEST_F(ContainerTest, ConnectFailures)
{
    // A login of 80 characters or more fails at once.
    {
        mms = std::make_unique<TMMSdContainer>(&view);
        ASSERT_TRUE(mms->OpenTransport("KITE", 0));
        // Each part is below the limit of 80 on its own; user and password count together, here
        // 100 characters.
        std::string fifty(50, 'u');
        EXPECT_FALSE(mms->Connect(1, "127.0.0.1", fifty.c_str(), fifty.c_str(), 4096));
        // A text that is no address is refused by Connect at once, on the transport that the
        // refused login left open.
        EXPECT_FALSE(mms->Connect(1, "not-an-address", "u", "p", 4096));
        mms->Close();
    }
    // A refused association and a wrong password end in state 0.
    {
        TKitePeer peer("--login u:right", dir.Path());
        EXPECT_FALSE(Associate(peer, "u", "wrong"));
        EXPECT_EQ(mms->GetServerState(), 0);
        EXPECT_TRUE(peer.LogHas("\"authenticated\": false"));
        mms->Close();
    }
    // Nobody listens: the association fails within the connect time.
    {
        env.Set("CORVANE_MMS_PORT", "1");
        mms = std::make_unique<TMMSdContainer>(&view);
        ASSERT_TRUE(mms->OpenTransport("KITE", 0));
        // Connect succeeds although nobody listens, because the failure shows up only while events
        // are processed. State 0 after the wait is what tells it from an association that came up.
        ASSERT_TRUE(mms->Connect(1, "127.0.0.1", "u", "p", 4096));
        EXPECT_TRUE(Pump([&] { return mms->ProcessEvents() == 1; }, 20000));
        EXPECT_EQ(mms->GetServerState(), 0);
    }
}

TEST_F(ContainerTest, FileGetOfOneMegabyteArrivesIdentical)
{
    const std::string content = RandomBytes(1 << 20, 1);
    corvane::test::WriteFile(dir.File("record.bin"), content);
    TKitePeer peer("--file 250201=" + dir.File("record.bin") + " --chunk 3000", dir.Path());
    ASSERT_TRUE(Associate(peer));
    EXPECT_EQ(RunGet(250201, dir.File("got.bin"), 4), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes of binary data.
    EXPECT_TRUE(corvane::test::ReadFile(dir.File("got.bin")) == content);
    EXPECT_EQ(view.fileSize, uint32_t(content.size()));
    EXPECT_EQ(view.fileNumber, 7u);
    // The view adds up the octets of the progress calls, so equality shows that none was reported
    // twice or left out.
    EXPECT_EQ(view.progress, content.size());
    EXPECT_TRUE(view.lastSeen);
    EXPECT_TRUE(peer.LogHas("\"record\": 7"));
    // The association serves MMS again afterwards.
    int32_t mode = 0, health = 0;
    mms->SetResultBuffer(3, &mode);
    mms->SetResultBuffer(4, &health);
    ASSERT_TRUE(RunRequest(MMSREQ_READ_STATUS, nullptr));
    EXPECT_EQ(mode, 2);
}

TEST_F(ContainerTest, FileAnswersThatEndTheGet)
{
    struct Case {
        const char* fault;
        uint32_t result;
    } cases[] = {
        {"--fault refuse-file:3", 1008}, // the recorder's error 3
        {"--fault refuse-file:2", 1213}, // file not found
        {"", 1213},                      // no such file type
        {"--fault short-answer", 1},     // too short to hold its fields
        {"--fault no-name-end", 1},      // name not terminated
        {"--fault drop-mid-file", 1005}, // the recorder goes mid-transfer
    };
    const std::string content = RandomBytes(100000, 2);
    corvane::test::WriteFile(dir.File("record.bin"), content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The row without a fault starts the recorder without any file, which is what makes the
        // type unknown there.
        std::string files = std::string(c.fault).empty() ? "" : " --file 250201=" + dir.File("record.bin");
        TKitePeer peer(std::string(c.fault) + files, dir.Path());
        ASSERT_TRUE(Associate(peer));
        EXPECT_EQ(RunGet(250201, dir.File("got.bin")), int(c.result));
        // State 0 after a failed get means that the transfer slot is free again.
        EXPECT_EQ(mms->FileParams().ucState, 0);
        // A transfer that breaks off may leave a partial file, so the check is for less than the
        // full 100000 octets and not for an empty file.
        EXPECT_LT(corvane::test::ReadFile(dir.File("got.bin")).size(), content.size());
        mms->Close();
        mms.reset();
    }
}

TEST_F(ContainerTest, SilentRecorderTimesTheGetOutOnce)
{
    env.Set("CORVANE_MMS_FILE_ANSWER_MS", "1500");
    TKitePeer peer("--fault silent-file", dir.Path());
    ASSERT_TRUE(Associate(peer));
    fd = ::open(dir.File("got.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    TRfcFileParams rq{};
    rq.ulFileTypeId = 250200;
    rq.hFile = fd;
    ASSERT_EQ(mms->StartFileGet(&rq, 0), 0);
    EXPECT_EQ(mms->PollFileTransfer(), 1);
    // A second transfer cannot start while one runs.
    EXPECT_EQ(mms->StartFileGet(&rq, 0), -1);
    auto start = std::chrono::steady_clock::now();
    int last = 1;
    // The last value is kept because the timeout is reported by one poll only: -2 once, then 0.
    // The file result stays readable afterwards.
    ASSERT_TRUE(Pump([&] { return (last = mms->PollFileTransfer()) < 1; }, 10000));
    // The clock starts after StartFileGet, so part of the 1500 ms may already be used up; the
    // bound of 1000 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(last, -2);
    EXPECT_EQ(mms->PollFileTransfer(), 0);
    EXPECT_EQ(mms->GetFileResult(), 1008u);
    ::close(fd);
}

TEST_F(ContainerTest, SendOfTwoHundredKilobytesArrivesInChunks)
{
    const std::string content = RandomBytes(200 * 1024, 3);
    corvane::test::WriteFile(dir.File("config.bin"), content);
    TKitePeer peer("--recv-dir " + dir.Path(), dir.Path());
    ASSERT_TRUE(Associate(peer));
    ASSERT_EQ(mms->StartFileSend(dir.File("config.bin").c_str(), false), 0);
    // A second send during a running one is refused with 1287; the get reports the same situation
    // with -1.
    EXPECT_EQ(mms->StartFileSend(dir.File("config.bin").c_str(), false), 1287);
    ASSERT_TRUE(Pump([&] { return mms->PollFileTransfer() < 1; }, 30000));
    mms->WaitTransferEnd();
    EXPECT_EQ(mms->GetFileResult(), 0u);
    // The sender can be finished before the recorder has stored the file, so the log entry is
    // awaited before the received copy is read.
    ASSERT_TRUE(peer.LogHas("\"file-received\"", 10000)) << peer.Log();
    EXPECT_TRUE(peer.LogHas("\"length\": 204800"));
    EXPECT_TRUE(corvane::test::ReadFile(dir.File("received_1_250201.bin")) == content);
}

TEST_F(ContainerTest, SendFailures)
{
    TKitePeer peer("--fault answer-during-send --connections 1", dir.Path());
    ASSERT_TRUE(Associate(peer));
    // Both refusals come before any transfer starts and leave the container ready for the real
    // send below.
    EXPECT_EQ(mms->StartFileSend(dir.File("missing.bin").c_str(), false), 15);
    corvane::test::WriteFile(dir.File("empty.bin"), "");
    EXPECT_EQ(mms->StartFileSend(dir.File("empty.bin").c_str(), false), 1009);
    // Larger than the socket buffers can hold, so the send still runs when the octet comes.
    corvane::test::WriteFile(dir.File("config.bin"), RandomBytes(16 << 20, 4));
    ASSERT_EQ(mms->StartFileSend(dir.File("config.bin").c_str(), false), 0);
    ASSERT_TRUE(Pump([&] { return mms->PollFileTransfer() < 1; }, 30000));
    EXPECT_EQ(mms->GetFileResult(), 1u);
    EXPECT_TRUE(view.Has("Server reports undefined error while sending file"));
}

TEST_F(ContainerTest, AbortTimeoutFollowsTheRate)
{
    TKitePeer peer("", dir.Path());
    ASSERT_TRUE(Associate(peer));
    // The limit lies between these two values: 5000 still gives the flat 10000 ms, 5001 already
    // the much shorter 3006 ms. No transfer is running, yet the abort is sent, as the log shows.
    mms->AbortFileTransfer(5000);
    EXPECT_EQ(mms->AbortTimeout(), 10000u);
    mms->AbortFileTransfer(5001);
    EXPECT_EQ(mms->AbortTimeout(), 3006u);
    EXPECT_TRUE(view.Has("Abort timeout = 3006ms"));
    EXPECT_TRUE(peer.LogHas("\"file-abort\""));
}

// Needs no recorder: the names depend only on the version that was set. They come without the
// logical device, which the requests put in front, as in KITEORV/IDRC1$CO$Mod$ctlVal.
TEST(ContainerNames, ObjectNamesByProtocolVersion)
{
    TLinesView view;
    TMMSdContainer mms(&view);
    struct Case {
        float software;
        int row;
        const char* name;
    } cases[] = {
        {2.005f, IEC_MODE_CONTROL, "IDRC1$CO$Mod$Oper$ctlVal"},
        {2.005f, IEC_RECORD_TRIGGER, "RDRE1$CO$RcdTrg$Oper$ctlVal"},
        {2.005f, IEC_SET_DATE_TIME, "IDRC1$CO$DatTim$operTim"},
        {2.305f, IEC_SET_DATE_TIME, "IDRC1$CO$RtcTm$operTm"},
        {2.305f, IEC_RECORD_TRIGGER, "RDRE1$CO$RemTrg$Oper$ctlVal"},
        {1.605f, IEC_MODE_CONTROL, "IDRC1$CO$Mod$ctlVal"},
        {1.59f, IEC_SERIAL_NUMBER, "lphd$DC$PhyName$serNum"},
    };
    for (const Case& c : cases) {
        // Receives the chosen protocol version, which this test does not look at.
        float v = 0;
        mms.SetProtocolVersion(&v, c.software);
        EXPECT_EQ(mms.GetObjectName(&g_IECObjects[c.row]), c.name) << c.software;
    }
}

} // namespace

namespace {

TEST(FieldTool, DrivesTheContainerAgainstTheSimulatedKite)
{
    corvane::test::TempDir dir;
    const std::string content = RandomBytes(300000, 9);
    corvane::test::WriteFile(dir.File("rec.bin"), content);
    corvane::test::WriteFile(dir.File("pw"), "p\n");
    // Six connections match the six tool runs against this recorder: identify, two traced
    // commands, status and two gets. A further run here needs a higher count.
    TKitePeer peer("--connections 6 --sw 2.31 --file 250201=" + dir.File("rec.bin"), dir.Path());
    const std::string tool = std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --host 127.0.0.1 --port " +
                             std::to_string(peer.Port()) + " --user u --password-file " + dir.File("pw") +
                             " ";
    // Runs a command through the shell and joins stderr to the output. The exact comparison of the
    // plain identify therefore also proves that nothing is traced without -v. The output is read
    // to its end before pclose fetches the exit code; rc is -1 if the command could not be
    // started.
    auto run = [](const std::string& cmd, int* rc) {
        std::string out;
        FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
        char buf[512];
        while (f && std::fgets(buf, sizeof buf, f))
            out += buf;
        *rc = f ? WEXITSTATUS(::pclose(f)) : -1;
        return out;
    };
    int rc = -1;
    EXPECT_EQ(run(tool + "identify", &rc), "vendor sim\nmodel kite\nrevision 1\n");
    EXPECT_EQ(rc, 0);
    // -v traces the session of every command on stderr, the answer unchanged.
    for (const std::string command : {"identify", "names"}) {
        const std::string traced = run(tool + "-v " + command, &rc);
        EXPECT_EQ(rc, 0) << traced;
        EXPECT_NE(traced.find("corvane_mms: association to 127.0.0.1:" + std::to_string(peer.Port()) + "\n"),
                  std::string::npos)
            << traced;
        EXPECT_NE(traced.find("corvane_mms: transport connected\n"), std::string::npos) << traced;
        EXPECT_NE(traced.find("corvane_mms: PDU received, "), std::string::npos) << traced;
        EXPECT_NE(traced.find("corvane_mms: association up; " + command + "\n"), std::string::npos) << traced;
        if (command == "identify") {
            EXPECT_NE(traced.find("vendor sim\nmodel kite\nrevision 1\n"), std::string::npos) << traced;
        }
    }
    EXPECT_EQ(run(tool + "status", &rc), "mode 2\nhealth 1\n");
    EXPECT_EQ(rc, 0);
    run(tool + "get 250201 " + dir.File("got.bin") + " 5", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(corvane::test::ReadFile(dir.File("got.bin")) == content);
    // This type is not offered by the recorder. The tool exits with 3 for a failed transfer, as
    // opposed to 1 when no association comes up, as in the last run.
    std::string out = run(tool + "get 250300 " + dir.File("none.bin"), &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_NE(out.find("the file transfer failed with 1213: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Tracking code only"), std::string::npos) << out;
    out = run(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --host 127.0.0.1 --port 1 identify", &rc);
    EXPECT_EQ(rc, 1);
}

} // namespace
