// The recorder-mode operations and the Kite requests over a scripted
// connection: the mode polls and their endings, the MMS requests of the
// disk check, the clock and the reset, and the Kite status files.
#include "ControlFixture.h"

#include "quillset/OrvKite.h"
#include "platform/win32/HandOver.h"
#include "src/cpp/control/OrvConfig.h"

#include <deque>
#include <filesystem>
#include <regex>

using namespace control_test;

namespace {

// The scripted connection with the MMS requests of a Kite and the status
// record answers of the mode polls.
class ControlConnection : public linktest::FakeConnection {
public:
    // polls: the test's count of mode polls (it outlives the connection).
    ControlConnection(linktest::Script& s, float version, std::atomic<int>& polls)
        : FakeConnection(s), polls(polls), m_S(s), m_Version(version)
    {}

    // Answers of "Ask Status:" (a code, or 0 with the record of that mode)
    // and of the MMS mode read ({mode, status}), front first.
    std::deque<std::pair<int, int>> statusAnswers;
    // Each mode read takes one pair. Once the list is empty a read gives {1, 0}, which SetOrvMode
    // accepts as run, so a wait for run mode ends even when a test queues nothing.
    std::deque<std::pair<int32_t, int32_t>> kiteModes;
    // Return codes by request kind, front first. A kind with nothing queued returns 0. The code is
    // fetched last, so a request scripted to fail is still logged and still fills its output.
    std::map<int, std::deque<int>> mmsResults;
    // Set after that many pauses of the requests (-1: never).
    std::atomic<int> abortAfterPolls{-1};
    // Counts status asks and MMS mode reads alike, failed ones included. It is atomic because the
    // requests run on the link thread while the test reads it.
    std::atomic<int>& polls;

    // Turns a request into one line of the script, "mms", the kind and the arguments that matter
    // for it, which the tests then count or match. The type behind data depends on the kind, so a
    // kind added here needs the right cast.
    int MmsRequest(int kind, void* data) override
    {
        std::string s = "mms " + std::to_string(kind);
        if (kind == MMS_REQ_SET_MODE)
            s += " " + std::to_string(*static_cast<int32_t*>(data));
        if (kind == MMS_REQ_RECORD_TRIGGER) {
            const int32_t* slots = static_cast<int32_t*>(data);
            s += " " + std::to_string(slots[0]) + " " + std::to_string(slots[1]) + " " +
                 std::to_string(slots[2]);
        }
        if (kind == MMS_REQ_CONFIG_CLEAR || kind == MMS_REQ_CHECK_HDU || kind == MMS_REQ_SET_DATE_TIME)
            s += " " + std::string(static_cast<char*>(data));
        // The mode answer does not come back through data. It is written to the two buffers given
        // earlier with SetMmsResultBuffer, so both must be set before this request is made.
        if (kind == MMS_REQ_GET_MODE) {
            std::pair<int32_t, int32_t> m{1, 0};
            if (!kiteModes.empty()) {
                m = kiteModes.front();
                kiteModes.pop_front();
            }
            *static_cast<int32_t*>(m_Slots[MMS_SLOT_MODE]) = m.first;
            *static_cast<int32_t*>(m_Slots[MMS_SLOT_STATUS]) = m.second;
            polls++;
        }
        // Fills the caller's structure with one fixed time, so that the clock read test can put a
        // bound on the converted value.
        if (kind == MMS_REQ_GET_DATE_TIME)
            *static_cast<MmsCalendarTime*>(data) = {2010, 2, 3, 4, 5, 6, 789};
        m_S.Add(s);
        // Looking up a kind that no test queued creates an empty list for it, which the next check
        // turns into success.
        auto& q = mmsResults[kind];
        if (q.empty())
            return 0;
        int r = q.front();
        q.pop_front();
        return r;
    }
    void SetMmsResultBuffer(int slot, void* buffer) override { m_Slots[slot] = buffer; }
    TOrvIdentify GetIdentity() override
    {
        TOrvIdentify id;
        // 2.3f is stored slightly below 2.3. The added 0.005 makes it about 2.305, so a comparison
        // with 2.3 or a cut to two decimals still gives 2.30.
        id.SoftwareVersion = m_Version + 0.005f;
        return id;
    }
    int AskDataBlock(int id, uint8_t* buffer, uint8_t param, uint16_t& length, uint16_t maximum) override
    {
        if (id != TC_ASK_STATUS)
            return FakeConnection::AskDataBlock(id, buffer, param, length, maximum);
        // Counted before the answer is chosen, so a poll that fails adds to the count just like
        // one that brings a record.
        polls++;
        std::pair<int, int> a{0, 0};
        if (!statusAnswers.empty()) {
            a = statusAnswers.front();
            statusAnswers.pop_front();
        }
        // A scripted failure returns before the buffer and the length are touched, so the caller
        // gets a code and no record.
        if (a.first != 0)
            return a.first;
        std::memset(buffer, 0, maximum);
        buffer[1] = 'C';
        // The same number as the DeviceSN=11 that the fixture's Order writes.
        buffer[10] = 11;
        // The second value of a scripted answer picks the mode byte: 0 gives 3, which the waits
        // for mode 0 take as reached, and anything else gives 1, which keeps them polling.
        buffer[31] = a.second == 0 ? 3 : 1;
        length = ORV_STATUS_RECORD_SIZE;
        return 0;
    }
    int SendRemoteCommand(int id, uint8_t count, const uint8_t*) override
    {
        // Only the id and the byte count are logged. The payload is dropped, so a test cannot
        // check it through the script.
        m_S.Add("remote " + std::to_string(id) + " " + std::to_string(count));
        return 0;
    }
    int MmsSendFile(const std::string& path, uint32_t bytes) override
    {
        // Keeps the part after the last slash. Without a slash find_last_of gives npos, and npos +
        // 1 wraps to 0, so the whole name is kept. KiteConfigTest::Sent reads the name back out of
        // this line.
        m_S.Add("mms send " + path.substr(path.find_last_of('/') + 1) + " " + std::to_string(bytes));
        return 0;
    }
    // Compares with the poll count, so with abortAfterPolls = 2 it turns true during the second
    // poll and stays true for the rest of the connection, because polls only grows.
    bool IsAborted() override { return abortAfterPolls >= 0 && polls >= abortAfterPolls; }
    TGetParams& GetParams() override { return EnsureParamCache(m_Params, *this, *Link()); }

private:
    std::unique_ptr<TGetParams> m_Params;
    linktest::Script& m_S;
    float m_Version;
    // Null until SetMmsResultBuffer fills them. The slot number is used directly as the index, so
    // it must lie between 0 and 4.
    void* m_Slots[5] = {};
};

// Base of the mode and Kite tests. A test puts its scripted answers in prepare, then either calls
// one control function through Step or runs whole request sections through RunRequests, and
// afterwards reads the script, the results and the poll count.
class ModeTest : public ControlTest {
protected:
    // Runs one step on the link thread (as a request of kind 2).
    void Step(std::function<void(TLinkThread&)> step, const std::string& device = "DeviceType=2\n",
              float version = 2.2f)
    {
        // Puts the step in place of the executor for request kind 2, so that the one request run
        // below calls it. The tests' steps write to locals by reference, so the run has to finish
        // before those locals are read.
        SetRequestExecutor(REQ_GET_DFR_RECORD, [step](TLinkThread& l, TRequestFile&, int) { step(l); });
        RunRequests({"RequestType=2\n"}, device, version);
    }
    void RunRequests(const std::vector<std::string>& requests, const std::string& device,
                     float version = 2.2f)
    {
        RunScripted(Order(requests, device), [this, version] {
            // Reset when a connection is made, not when the run starts, so after a run the count
            // belongs to the last connection made.
            polls = 0;
            auto c = std::make_unique<ControlConnection>(script, version, polls);
            if (prepare)
                prepare(*c);
            return std::unique_ptr<IConnectionMgr>(std::move(c));
        });
    }
    // Called on each new connection before it is handed over. It stays set between runs, so a
    // later run in the same test gets the same answers again unless the test replaces it.
    std::function<void(ControlConnection&)> prepare;
    std::atomic<int> polls{0};
};

// The JSON contains double quotes, so both arguments are put in single quotes for the shell and
// must not contain one themselves. A failed assertion here leaves only this helper; the calling
// test goes on.
void KiteFixture(const std::string& kind, const std::string& out, const std::string& json)
{
    std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/kite_fixtures.py " +
                      kind + " '" + out + "' '" + json + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The scripted refusal ends the wait at the first poll with result 0. The third argument of
// SetOrvMode is 3, not 0, which is why the clear command is expected as well.
TEST_F(ModeTest, IdleModeRefusedByTheModePollCountsAsReached)
{
    prepare = [](ControlConnection& c) { c.statusAnswers = {{CTRL_RC_MODE_REFUSED, 0}}; };
    int result = -1;
    Step([&](TLinkThread& l) { result = SetOrvMode(l, 1, 3); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(polls, 1);
    // With sub-recorders to clear, the files go after the idle mode.
    EXPECT_EQ(script.Count("remote " + std::to_string(TC_SET_IDLE_MODE)), 1) << Calls();
    EXPECT_EQ(script.Count("remote " + std::to_string(TC_CLEAR_ALL_FILES)), 1) << Calls();
}

// The wait allows 600 polls with a pause after each miss. With 599 misses the 600th poll finds run
// mode after 599 pauses. With 600 misses the polls are used up after 600 pauses, and the good
// answer queued behind them is not read.
TEST_F(ModeTest, RunModeReachedAtTheLastPollIsNoTimeOut)
{
    struct Case {
        size_t idlePolls;
        int result;
    } cases[] = {{599, 0}, {600, CTRL_RC_NOT_RUNNING}};
    for (const Case& c : cases) {
        prepare = [&](ControlConnection& x) {
            x.statusAnswers.assign(c.idlePolls, {0, 1});
            x.statusAnswers.push_back({0, 0});
        };
        // The pauses add up over runs, so without this the second case would also count the 599 of
        // the first.
        ClearSleeps();
        int result = -1;
        Step([&](TLinkThread& l) { result = SetOrvMode(l, 0, 0); });
        EXPECT_EQ(result, c.result) << c.idlePolls;
        EXPECT_EQ(polls, 600);
        EXPECT_EQ(Sleeps().size(), c.idlePolls) << c.idlePolls;
    }
}

TEST_F(ModeTest, AbortEndsTheModeWaitAsAborted)
{
    prepare = [](ControlConnection& c) {
        // More answers than the two polls need. An empty list reads as run mode, so a wait that
        // ignored the abort would go on to the eleventh poll and return 0 instead of 1007.
        c.statusAnswers.assign(10, {0, 1});
        c.abortAfterPolls = 2;
    };
    int result = -1;
    Step([&](TLinkThread& l) { result = SetOrvMode(l, 0, 0); });
    // The last poll was a good one; the wait still reports the abort.
    EXPECT_EQ(result, 1007);
    EXPECT_EQ(polls, 2);
}

// A variable time-out in the middle does not end the wait, but code 1008 does and becomes the
// result. That makes three polls: not yet running, timed out, failed.
TEST_F(ModeTest, OtherPollFailureEndsTheWaitWithIt)
{
    prepare = [](ControlConnection& c) {
        c.statusAnswers = {{0, 1}, {CTRL_RC_VARIABLE_TIMEOUT, 0}, {1008, 0}};
    };
    int result = -1;
    Step([&](TLinkThread& l) { result = SetOrvMode(l, 0, 0); });
    EXPECT_EQ(result, 1008);
    EXPECT_EQ(polls, 3);
}

// Mode 1 of SetOrvMode goes to a Kite as 5. Two time-outs are queued, so the third attempt is the
// first to succeed. The mask is written lowest bit first: 0x05 has bits 0 and 2 set, which gives
// 10100000.
TEST_F(ModeTest, KiteModeIsTriedThreeTimesAndTheClearMaskGoesAsBits)
{
    prepare = [](ControlConnection& c) {
        c.mmsResults[MMS_REQ_SET_MODE] = {CTRL_RC_VARIABLE_TIMEOUT, CTRL_RC_VARIABLE_TIMEOUT};
        // The first read still shows mode 1 and the second shows 5, hence two reads. The status 9
        // that comes with mode 5 does not make the wait fail.
        c.kiteModes = {{1, 0}, {5, 9}};
    };
    int result = -1;
    Step([&](TLinkThread& l) { result = SetOrvMode(l, 1, 0x05); }, "DeviceType=3\n");
    EXPECT_EQ(result, 0) << Calls();
    EXPECT_EQ(script.Count("mms 2 5"), 3);
    EXPECT_EQ(script.Count("mms 3"), 2);
    EXPECT_EQ(script.Count("mms 6 10100000"), 1) << Calls();
}

// 129 has bits 0 and 7 set, so the text is 10000001, lowest bit first. Code 3 fails with event
// 52517 and no check request is sent, yet the recorder has already been idled and must be put back
// to run.
TEST_F(ModeTest, KiteDiskCheckTextsAndTheReturnToRunOnAFailure)
{
    // One answer for the wait for idle (5) and one for the wait for run (1), in the order the disk
    // check asks for them.
    prepare = [](ControlConnection& c) { c.kiteModes = {{5, 0}, {1, 0}}; };
    RunRequests({"RequestType=10\nCommandCode=129\n"}, "DeviceType=3\n");
    EXPECT_EQ(script.Count("mms 9 10000001"), 1) << Calls();
    // The script outlives a run, so the calls of the first check would otherwise be counted with
    // those of the second.
    script.calls.clear();
    prepare = [](ControlConnection& c) { c.kiteModes = {{5, 0}, {1, 0}}; };
    RunRequests({"RequestType=10\nCommandCode=3\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(script.Count("mms 9"), 0);
    // Idle, then run again after the failure.
    EXPECT_EQ(script.Count("mms 2 5"), 1) << Calls();
    EXPECT_EQ(script.Count("mms 2 1"), 1) << Calls();
    EXPECT_NE(Events().find("52517"), std::string::npos) << Events();
}

TEST_F(ModeTest, KiteClockTextByTheSoftwareVersion)
{
    const std::regex plain(R"(mms 11 \(\d\d/\d\d/\d{4}_\d\d:\d\d:\d\d\.\d{3}\))");
    const std::regex tagged(R"(mms 11 \(u\d\d/\d\d/\d{4}_\d\d:\d\d:\d\d\.\d{3},\[00101010\]\))");
    for (float version : {2.2f, 2.3f}) {
        script.calls.clear();
        RunRequests({"RequestType=8\n"}, "DeviceType=3\n", version);
        // Stays empty when no clock request was sent. An empty text matches neither pattern, so
        // the test then fails instead of passing unnoticed.
        std::string sent;
        for (auto& c : script.Calls())
            if (c.rfind("mms 11", 0) == 0)
                sent = c;
        EXPECT_TRUE(std::regex_match(sent, version < 2.25f ? plain : tagged)) << version << " " << sent;
        EXPECT_EQ(Results().at(0).Error, 0);
    }
}

// Reset codes 1 and 2 each lead to one request of their own. Code 3 is refused, and it comes last
// because its result is the one checked for the error.
TEST_F(ModeTest, KiteClockReadAndResetRequests)
{
    RunRequests({"RequestType=7\n", "RequestType=13\nCommandCode=1\n", "RequestType=13\nCommandCode=2\n",
                 "RequestType=13\nCommandCode=3\n"},
                "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].Error, 0);
    // The scripted time, 3 February 2010 04:05:06, is 1265169906 seconds when taken as UTC. That
    // is about 47 hours above this bound, more than a time zone can shift it.
    EXPECT_GT(double(r[0].Value), 1265000000.0);
    EXPECT_EQ(script.Count("mms 8"), 1);
    EXPECT_EQ(script.Count("mms 7"), 1);
    EXPECT_EQ(r[3].ErrorNumber, CTRL_RESET_CODE);
}

// SubOrvs is a bit mask, so 1 means sub-unit 1. This test writes no configuration, hence the
// "takes none" in the text, and the refusal comes before a start request is sent.
TEST_F(ModeTest, KiteRemoteStartOfASubUnitTheConfigurationLacksIsRefused)
{
    RunRequests({"RequestType=3\nSubOrvs=1\nDuration=500\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_REMOTE_UNIT);
    EXPECT_EQ(r[0].ErrorCode, CTRL_RC_BAD_SUBORV);
    EXPECT_STREQ(r[0].ErrorText,
                 "Bad subOrv number: SubOrvs=1: no sub-unit 1 in the configuration; takes none");
    EXPECT_EQ(script.Count("mms 1"), 0);
}

// The sub-units a Kite takes are those of its configuration set: a mask
// naming another is refused with them.
TEST_F(ModeTest, KiteRemoteStartNamesTheSubUnitsOfTheConfiguration)
{
    std::filesystem::create_directories(data + "/Config");
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                            "/tools/kite_fixtures.py set '" + data +
                            "/Config' '{\"unit\": 11, \"suborvs\": [\"Bay 1\", \"Bay 2\"]}' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // 4 is bit 2 and so means sub-unit 3, while the configuration made above has only two.
    RunRequests({"RequestType=3\nSubOrvs=4\nDuration=500\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_REMOTE_UNIT) << r[0].ErrorText;
    EXPECT_STREQ(r[0].ErrorText,
                 "Bad subOrv number: SubOrvs=4: no sub-unit 3 in the configuration; takes 1, 2");
    EXPECT_EQ(script.Count("mms 1"), 0);
}

// The sources are generated in dir, not in data, so files found in data can only come from the
// download. They are compared byte for byte and then opened with the library, which has to find
// recorder 11 and the four log entries made here.
TEST_F(ModeTest, KiteStatusFilesAreStoredAsDownloadedAndOpenInTheLibrary)
{
    KiteFixture("status", dir + "/status.src", R"({"unit": 11})");
    KiteFixture("logging", dir + "/logging.src", R"({"unit": 11, "entries": 4})");
    const std::string status = corvane::test::ReadFile(dir + "/status.src");
    const std::string logging = corvane::test::ReadFile(dir + "/logging.src");
    script.mmsFiles[KITE_FILE_STATUS] = std::vector<uint8_t>(status.begin(), status.end());
    script.mmsFiles[KITE_FILE_LOG] = std::vector<uint8_t>(logging.begin(), logging.end());
    RunRequests({"RequestType=6\n"}, "DeviceType=3\n");
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    EXPECT_EQ(Read("orvstat"), status);
    EXPECT_EQ(Read("orvlog"), logging);
    EXPECT_EQ(_OrvKiteOpenOrvStatus(data.c_str(), 11), 0);
    _OrvKiteCloseOrvStatus();
    int32_t entries = 0;
    EXPECT_EQ(_OrvKiteOpenOrvLogging(data.c_str(), 11, &entries), 0);
    EXPECT_EQ(entries, 4);
    _OrvKiteCloseOrvLogging();
}

TEST_F(ModeTest, KiteStatusFileThatDoesNotComeLeavesNothing)
{
    // This list belongs to the script and holds one code per file. It is not the connection's list
    // of the same name, which holds queues of codes per request kind.
    script.mmsResults[KITE_FILE_STATUS] = 1008;
    script.mmsFiles[KITE_FILE_LOG] = {1, 2, 3};
    RunRequests({"RequestType=6\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_KITE_FILE);
    EXPECT_EQ(r[0].ErrorCode, 1008);
    EXPECT_FALSE(Exists("orvstat"));
    // The log is still fetched and kept after the status file failed. Its three bytes are enough
    // because the download does not need a valid log.
    EXPECT_TRUE(Exists("orvlog"));
}

// A first request that succeeds leaves a known pair of files. Then the close is made to fail for
// each file in turn, and the file it concerns must keep its earlier contents with no temporary
// file left in the data folder.
TEST_F(ModeTest, KiteStatusAndLogWhoseCloseFailsFailTheRequestAndKeepThePreviousFiles)
{
    script.mmsFiles[KITE_FILE_STATUS] = {1, 2, 3};
    script.mmsFiles[KITE_FILE_LOG] = {4, 5, 6};
    RunRequests({"RequestType=6\n"}, "DeviceType=3\n");
    ASSERT_EQ(Results().at(0).Error, 0) << Events();
    ASSERT_EQ(Read("orvstat"), std::string("\x01\x02\x03"));
    const char* const names[2] = {"orvstat", "orvlog"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        // Read again in each pass, because the log may have been replaced in the pass where only
        // the status file failed.
        const std::string before = Read(names[i]);
        // The last byte differs between the passes. Without it the second pass would offer a log
        // equal to the one the first may have stored, and a wrong replacement would not show.
        script.mmsFiles[KITE_FILE_STATUS] = {7, 8, 9, static_cast<uint8_t>(i)};
        script.mmsFiles[KITE_FILE_LOG] = {11, 12, 13, static_cast<uint8_t>(i)};
        // The close of the new file fails, as NFS or a failing disk gives it.
        ::setenv("CORVANE_TEST_FAIL_CLOSE", names[i], 1);
        RunRequests({"RequestType=6\n"}, "DeviceType=3\n");
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        // The variable applies to the whole process, so it is removed before the assertions, one
        // of which can leave the test early.
        auto r = Results();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].Error, 1) << Events();
        EXPECT_EQ(r[0].ErrorNumber, ORV_FILE_WRITE) << r[0].ErrorText;
        EXPECT_EQ(Read(names[i]), before);
        for (const auto& entry : std::filesystem::directory_iterator(data))
            EXPECT_FALSE(platform::win32::IsOwnTemporaryName(entry.path().filename().string()))
                << entry.path();
    }
}

// ----------------------------------------------- Kite configuration set

// A Kite configuration set in data/cfg (recorder 11, one sub-unit; the
// system record uses the dfr, sensor-code, PQ-code, PMU and PMU-code files)
// and the recorder's session information in the data folder: the sensor
// code as recorded, the PQ code newer than recorded, the PMU code older.
class KiteConfigTest : public ModeTest {
protected:
    void SetUp() override
    {
        // Has to come first, because the paths below are built from data and dir of the base
        // fixture.
        ModeTest::SetUp();
        RegisterConfigExecutors();
        cfg = data + "/cfg";
        ::mkdir(cfg.c_str(), 0700);
        // One JSON array describes all the files, so the generator is started once. This first
        // item opens the array and the later ones each bring their own comma.
        std::string list =
            "[" + Item("system", "cfgsystem.bin",
                       R"("unit": 11, "record": {"unit": 11, "mask": 1, "use54": 57, "use55": 2})");
        const struct {
            const char* name;
            unsigned type;
        } files[] = {{"cfghardware.bin", 100002}, {"cfgchannels.bin", 100003},  {"cfgdfr.bin", 100006},
                     {"cfgsuborv1.bin", 100007},  {"cfgoperators.bin", 100034}, {"cfgpmu.bin", 100035}};
        for (auto& f : files)
            list +=
                ", " + Item("config", f.name,
                            R"("type_id": )" + std::to_string(f.type) +
                                R"(, "unit": 11, "major": 2, "minor": 1, "blocks": [{"id": 1, "size": 8}])");
        // Compared with 2.1 for all three codes in the session information below: the sensor code
        // is equal, the PQ code 3.0 is newer and the PMU code 2.0 is older.
        const struct {
            const char* name;
            unsigned type;
            int major, minor;
        } codes[] = {{"cfgsensorcode.bin", 150001, 2, 1},
                     {"cfgpqcode.bin", 150002, 3, 0},
                     {"cfgpmucode.bin", 150004, 2, 0}};
        for (auto& c : codes)
            list += ", " +
                    Item("config", c.name,
                         R"("type_id": )" + std::to_string(c.type) + R"(, "unit": 11, "format_version": )" +
                             std::to_string(c.major) + R"(, "word18": )" + std::to_string(c.minor) +
                             R"(, "major": 0, "minor": 0, "blocks": [{"id": 1, "size": 8}])");
        list +=
            ", " +
            Item(
                "session", data + "/SessionInfo.bin",
                R"("unit": 11, "sensor_code": [2, 1, 0, 0], "pq_code": [2, 1, 0, 0], "pmu_code": [2, 1, 0, 0], )"
                R"("versions": {"100002": [2, 1], "100034": [2, 1], "100007": [3, 0]})",
                false);
        list += "]";
        std::ofstream(dir + "/kite.json") << list;
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/kite_fixtures.py batch '" + dir + "/kite.json'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // The status files that the return to run mode fetches.
        script.mmsFiles[KITE_FILE_STATUS] = {1, 2, 3};
        script.mmsFiles[KITE_FILE_LOG] = {4, 5, 6};
        // The session information that the return to run mode reads again.
        const std::string session = corvane::test::ReadFile(data + "/SessionInfo.bin");
        // The recorder hands back the same bytes that are already in the data folder, so reading
        // them again does not alter the recorded versions.
        script.mmsFiles[250000] = std::vector<uint8_t>(session.begin(), session.end());
        // One answer for the wait for idle and one for the return to run. Tests that do not go
        // idle replace nothing here, since further reads give run mode as well.
        prepare = [](ControlConnection& c) { c.kiteModes = {{5, 0}, {1, 0}}; };
    }
    // args holds the members of a JSON object without the braces. Nothing is escaped, so names and
    // paths must not contain quotes or backslashes. With inSet false, name has to be the full
    // path.
    std::string Item(const std::string& kind, const std::string& name, const std::string& args,
                     bool inSet = true)
    {
        return R"({"kind": ")" + kind + R"(", "out": ")" + (inSet ? cfg + "/" : "") + name +
               R"(", "args": {)" + args + "}}";
    }
    // The names of the files sent, in order.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> v;
        // "mms send " is 9 characters long, so the name runs from position 9 to the next blank. In
        // "mms send cfgdfr.bin 8" that blank is at 19, which gives the 10 characters of
        // cfgdfr.bin.
        for (auto& c : script.Calls())
            if (c.rfind("mms send ", 0) == 0)
                v.push_back(c.substr(9, c.find(' ', 9) - 9));
        return v;
    }
    std::string cfg;
};

TEST_F(KiteConfigTest, SendGoesSystemOperatorsThenUsedKindsAndSkipsCodeFilesTheRecorderHas)
{
    // Bit 11 alone is enough for the send to be allowed; the refusal test below sets all the bits
    // under it instead.
    script.sessionValue = 0x800;
    RunRequests({"RequestType=4\nDataPath=" + cfg + "\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    // The sensor code is as recorded (state 0), the PMU code older than the
    // recorder's: both stay; the PQ code is newer; the PMU file always goes.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"cfgsystem.bin", "cfgoperators.bin", "cfghardware.bin",
                                                "cfgchannels.bin", "cfgdfr.bin", "cfgsuborv1.bin",
                                                "cfgpqcode.bin", "cfgpmu.bin"}))
        << Calls();
    EXPECT_EQ(script.Count("mms 2 5"), 1) << Calls();
    EXPECT_EQ(script.Count("mms 2 1"), 1) << Calls();
    // The first send must follow the idle request and the last one must precede the run request. A
    // missing run request would give npos and pass the second comparison, so the counts above are
    // needed too.
    EXPECT_LT(Calls().find("mms 2 5"), Calls().find("mms send"));
    EXPECT_GT(Calls().find("mms 2 1"), Calls().rfind("mms send"));
}

// With ClearFlags=2 the versions no longer hold files back: the equal sensor code and the older
// PMU code go as well, which makes ten files instead of eight.
TEST_F(KiteConfigTest, ClearFlagsSendEveryCodeFile)
{
    script.sessionValue = 0x800;
    RunRequests({"RequestType=4\nClearFlags=2\nDataPath=" + cfg + "\n"}, "DeviceType=3\n");
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"cfgsystem.bin", "cfgoperators.bin", "cfghardware.bin",
                                                "cfgchannels.bin", "cfgdfr.bin", "cfgsuborv1.bin",
                                                "cfgsensorcode.bin", "cfgpqcode.bin", "cfgpmu.bin",
                                                "cfgpmucode.bin"}))
        << Calls();
}

TEST_F(KiteConfigTest, SendWithoutTheSessionRightIsRefusedBetweenIdleAndRun)
{
    // Bits 0 to 10 are set and bit 11 is not, so the right to send is missing.
    script.sessionValue = 0x7FF;
    // The clock read is there only to show that it no longer runs: a refusal that let the order go
    // on would give two results.
    RunRequests({"RequestType=4\nDataPath=" + cfg + "\n", "RequestType=7\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << "the refusal aborts the transaction";
    EXPECT_EQ(r[0].ErrorNumber, CFG_KITE_RIGHTS);
    EXPECT_EQ(r[0].ErrorCode, 1222);
    EXPECT_TRUE(Sent().empty());
    // The refusal comes after the recorder was idled, so the way back to run mode must still be
    // taken.
    EXPECT_EQ(script.Count("mms 2 5"), 1) << Calls();
    EXPECT_EQ(script.Count("mms 2 1"), 1) << Calls();
}

TEST_F(KiteConfigTest, EmptyUsedFileFailsTheCountAndTheModeStays)
{
    script.sessionValue = 0x800;
    // Leaves the file in place with no bytes. The stream is a temporary that closes at the end of
    // the statement, so the file is empty before the request starts.
    std::ofstream(cfg + "/cfgdfr.bin", std::ios::trunc);
    RunRequests({"RequestType=4\nDataPath=" + cfg + "\n"}, "DeviceType=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CFG_SEND_COUNT);
    EXPECT_EQ(r[0].ErrorCode, 1092);
    EXPECT_NE(std::string(r[0].ErrorText).find("cfgdfr.bin"), std::string::npos) << r[0].ErrorText;
    EXPECT_NE(Events().find("53469"), std::string::npos) << Events();
    EXPECT_TRUE(Sent().empty());
    // The files are counted before the idle request, so that one is not sent. The run request
    // still goes out once.
    EXPECT_EQ(script.Count("mms 2 5"), 0) << Calls();
    EXPECT_EQ(script.Count("mms 2 1"), 1) << Calls();
}

TEST_F(KiteConfigTest, GetFetchesByTheRecordedVersions)
{
    struct Case {
        const char* options;
        std::vector<uint32_t> fetched;
    } cases[] = {
        // Hardware (kind 1) and operators (9) recorded alike (state 0), the
        // sub-unit file (10) newer on the recorder; the other configuration
        // files not recorded (state 1).
        {"0", {100002, 100034, 100007, 150002, 150004}},
        // The code files as recorded come only with option bit 0; the PQ and
        // PMU code differ from the recorder's.
        {"1", {100002, 100034, 100007, 150001, 150002, 150004}},
    };
    for (const Case& c : cases) {
        script.calls.clear();
        // The script keeps its files between the cases, but they are set afresh so that both start
        // from the same recorder contents.
        for (uint32_t t : {100002u, 100007u, 100034u, 150001u, 150002u, 150004u})
            script.mmsFiles[t] = {9, 9, 9};
        RunRequests({"RequestType=5\nOptionFlags=" + std::string(c.options) + "\nDataPath=" + cfg + "\n"},
                    "DeviceType=3\n");
        EXPECT_EQ(Results().at(0).Error, 0) << Results().at(0).ErrorNumber << " " << Events();
        std::vector<uint32_t> got;
        // The prefix with the 1 picks the configuration types and leaves out the session
        // information, 250000. The number starts after the 8 characters of "mms get ", and stoul
        // stops at the first character that is not a digit.
        for (auto& call : script.Calls())
            if (call.rfind("mms get 1", 0) == 0)
                got.push_back(static_cast<uint32_t>(std::stoul(call.substr(8))));
        // In file-kind order; the differing code files in either case.
        EXPECT_EQ(got, c.fetched) << c.options << " " << Calls();
        // A get never touches the mode.
        EXPECT_EQ(script.Count("mms 2 "), 0) << Calls();
    }
}

} // namespace
