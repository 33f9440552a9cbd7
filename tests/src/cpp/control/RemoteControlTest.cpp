// Remote start, disk check, deletion, release, clock and status of a Wren
// against the simulated recorder over TCP; the mode operations and the Kite
// paths over a scripted connection.
#include "ControlFixture.h"

#include "src/cpp/control/OrvConfig.h"
#include "src/cpp/pq/PQDataMgr.h"

#include <cstdlib>
#include <ctime>

using namespace control_test;

namespace {

// ----------------------------------------------------------- remote start

TEST_F(ControlTest, RemoteStartSendsMaskAndHundredthsThenResetAcquis)
{
    StartSim({});
    RunReal(Order({"RequestType=3\nSubOrvs=19\nDuration=1234\n"}));
    auto r = Results();
    // The assertion stops the test here because the checks below index r[0]; the recorded events
    // go into the message.
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    // "Init Remote:" (0x68, parameter 0), then the command frame: code 02,
    // mask 19 & 15, 1234 / 10 = 123 as a little-endian u16.
    const std::string log = SimLog();
    // The log's bytes are matched as hex in the order sent. In 037b00 the mask comes first (19 &
    // 15 = 3), then 123 = 0x7b with its low byte ahead of the high one.
    size_t initRemote = log.find("recv long 68 addr 1 00");
    size_t command = log.find("remote command 02 params 037b00");
    // The search for the reset starts at the command, so a reset logged earlier can't satisfy it.
    // The fallback to 0 only keeps the start position valid until the assertion on the command
    // reports the real failure.
    size_t reset = log.find("reset acquis", command == std::string::npos ? 0 : command);
    ASSERT_NE(initRemote, std::string::npos) << log;
    ASSERT_NE(command, std::string::npos) << log;
    EXPECT_LT(initRemote, command);
    EXPECT_NE(reset, std::string::npos) << log;
    // The order has no GetRecord key, so the start returns without waiting for a record; the tests
    // that wait set GetRecord=1.
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(ControlTest, RemoteStartKeysAreCheckedBeforeAnythingIsSent)
{
    // 16 & 15 leaves an empty mask, so the first row must fail with the same number as the second,
    // where the key is absent. In the last row 655360 / 10 = 65536, one more than a u16 holds.
    struct Case {
        const char* keys;
        int number;
    } cases[] = {
        {"SubOrvs=16\nDuration=1000\n", CTRL_REMOTE_MASK},
        {"Duration=1000\n", CTRL_REMOTE_MASK},
        {"SubOrvs=1\nDuration=0\n", CTRL_REMOTE_DURATION},
        {"SubOrvs=1\nDuration=-5\n", CTRL_REMOTE_DURATION},
        // 655360 ms does not fit the 16-bit hundredths of the command.
        {"SubOrvs=1\nDuration=655360\n", CTRL_REMOTE_DURATION},
    };
    // One simulator serves the whole table, so the count after the loop covers all five cases.
    StartSim({});
    for (const Case& c : cases) {
        // The clock read behind each bad start shows whether the order went on: it has a result
        // only if the first request did not stop the list.
        RunReal(Order({std::string("RequestType=3\n") + c.keys, "RequestType=7\n"}));
        auto r = Results();
        ASSERT_EQ(r.size(), 2u) << c.keys;
        EXPECT_EQ(r[0].ErrorNumber, c.number) << c.keys;
        EXPECT_EQ(r[0].ErrorCode, ERR_REQ_FILE_KEY) << c.keys;
        // The remote start records its own failure: the list goes on.
        EXPECT_EQ(r[1].Error, 0) << c.keys;
        window.reset();
    }
    EXPECT_EQ(SimCount("remote command"), 0);
}

// The wait is Duration plus 3000 ms, here 1500 + 3000 = 4500. It is slept in steps of 1000 ms, and
// the last step is not shortened, so five sleeps cover the 4500 ms.
TEST_F(ControlTest, RemoteStartWaitsTheDurationAndThreeSecondsInWholeSeconds)
{
    StartSim({});
    RunReal(Order({"RequestType=3\nSubOrvs=1\nDuration=1500\nGetRecord=1\n"}));
    EXPECT_EQ(Results().at(0).Error, 0);
    // 4500, 3500, 2500, 1500, 500 -> five sleeps of a second.
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(5, 1000));
}

TEST_F(ControlTest, AbortDuringTheRecordWaitAbortsTheTransaction)
{
    StartSim({});
    // The hook runs inside the wait and drops the connection at the second sleep. The full wait
    // would be 9000 + 3000 ms, about twelve sleeps, so a final count of two shows that the abort
    // is noticed before another sleep begins.
    onSleep = [this](unsigned) {
        if (Sleeps().size() == 2)
            real->AbortConnection();
    };
    RunReal(Order({"RequestType=3\nSubOrvs=1\nDuration=9000\nGetRecord=1\n", "RequestType=7\n"}));
    auto r = Results();
    // Unlike a start with a bad key, which lets the list go on, an abort ends the order: the clock
    // read gets no result at all.
    ASSERT_EQ(r.size(), 1u) << "the abort refuses the following requests";
    EXPECT_EQ(r[0].ErrorNumber, CTRL_REMOTE_ABORTED);
    EXPECT_EQ(r[0].ErrorCode, 1007);
    EXPECT_EQ(Sleeps().size(), 2u);
}

TEST_F(ControlTest, CommandRefusedByTheRecorderIsTheResult)
{
    // The simulator answers service 68, the one that opens a remote command, with the refusal F2.
    // The request must report that answer as its code, built as 200 + 2 on top of
    // TC57_ANSWER_BASE, and not as a lost link.
    StartSim({"--fault", "refuse:68:F2"});
    RunReal(Order({"RequestType=3\nSubOrvs=1\nDuration=1000\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_REMOTE_COMMAND);
    EXPECT_EQ(r[0].ErrorCode, 200 + 2 + TC57_ANSWER_BASE);
}

// -------------------------------------------------- disk check, delete, erase

TEST_F(ControlTest, DiskCheckGoesIdleChecksAndReturnsToRun)
{
    StartSim(CurrentParameters());
    RunReal(Order({"RequestType=10\nCommandCode=129\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    const std::string state = State();
    // These are literal pieces of the simulator's JSON, so key order and spacing count. The check
    // event carries the mode it ran in, which proves that the recorder was already idle, and its
    // origin 3 is the one the disk erase uses too.
    size_t idle = state.find(R"({"kind": "mode", "mode": "idle"})");
    size_t check = state.find(R"({"kind": "disk check", "origin": 3, "params": [129], "mode": "idle"})");
    size_t run = state.find(R"({"kind": "mode", "mode": "run"})");
    ASSERT_NE(idle, std::string::npos) << state;
    ASSERT_NE(check, std::string::npos) << state;
    ASSERT_NE(run, std::string::npos) << state;
    // The order is the point: a check before idle, or a return to run before the check, would
    // still leave all three events in the state.
    EXPECT_LT(idle, check);
    EXPECT_LT(check, run);
    EXPECT_NE(state.find(R"("mode": "run", "clock")"), std::string::npos) << state;
    // Only the first pause is fixed, at 100 ms; later sleeps are left open.
    EXPECT_EQ(Sleeps().at(0), 100u);
    // The return to run mode refreshes the status files.
    EXPECT_TRUE(Exists("orvstat"));
    EXPECT_TRUE(Exists("orvlog"));
}

// Codes 130 here and 2 in the table of RefusedRequestIsItsOwnResultAndTheNextRequestRuns are
// refused for lack of rights, while 129 and 1 pass as plain checks. The run uses the fixture's
// default switches.
TEST_F(ControlTest, DiskRepairNeedsTechnicianRightsOrTheEventSwitch)
{
    StartSim({});
    RunReal(Order({"RequestType=10\nCommandCode=130\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << "the refusal is the request's own result";
    EXPECT_EQ(r[0].ErrorNumber, CTRL_HDU_TECHNICIAN);
    EXPECT_EQ(r[0].ErrorCode, 1027);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber;
    EXPECT_EQ(SimCount("remote command"), 0);
}

TEST_F(ControlTest, RefusedDiskCheckStillReturnsTheRecorderToRun)
{
    auto args = CurrentParameters();
    // The refusal of origin 3 comes after the recorder has gone idle. The check itself is then
    // never sent, but the way back to run mode must still be taken, or the failed request would
    // leave the recorder idle.
    args.insert(args.end(), {"--refuse-origin", "3,0=F2"});
    StartSim(args);
    RunReal(Order({"RequestType=10\nCommandCode=1\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_HDU_ORIGIN);
    EXPECT_EQ(r[0].ErrorCode, 200 + 2 + TC57_ANSWER_BASE);
    EXPECT_NE(State().find(R"("mode": "run", "clock")"), std::string::npos);
    EXPECT_EQ(SimCount("disk check"), 0);
}

TEST_F(ControlTest, DeleteBetweenDatesSendsTheLimitsToTheDiskOrigin)
{
    StartSim({});
    // One limit has a time of day and the other none; both forms are accepted.
    RunReal(Order({"RequestType=11\nSubOrvNum=2\nFromDate=2003-02-01 10:00:00\nToDate=2026-12-14\n"}));
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    // Each limit goes out as year - 1900, month and day: 2003-02-01 becomes 103, 2, 1 and
    // 2026-12-14 becomes 126, 12, 14. The 10:00:00 is not part of the limits.
    EXPECT_NE(State().find(R"({"kind": "erase between dates", "subOrv": 2, "origin": 3, )"
                           R"("limits": [103, 2, 1, 126, 12, 14]})"),
              std::string::npos)
        << State();
}

TEST_F(ControlTest, DeleteAndReleaseKeysAndSeriesAreChecked)
{
    // Each row pairs a request with the series it is sent to. Key faults give ERR_REQ_FILE_KEY, a
    // request the series does not serve gives CTRL_RC_BAD_SERIES. Record 65536 is the first that
    // does not fit in two bytes, and origin 2 lies between the accepted 1 and 3.
    struct Case {
        const char* request;
        const char* device;
        int number;
        int code;
    } cases[] = {
        {"RequestType=11\nSubOrvNum=6\nFromDate=2020-01-01\nToDate=2020-01-02\n", "DeviceType=2\n",
         CTRL_DELETE_SUBORV, ERR_REQ_FILE_KEY},
        {"RequestType=11\nSubOrvNum=0\nToDate=2020-01-02\n", "DeviceType=2\n", CTRL_DELETE_FROM,
         ERR_REQ_FILE_KEY},
        {"RequestType=11\nSubOrvNum=0\nFromDate=2020-01-01\n", "DeviceType=2\n", CTRL_DELETE_TO,
         ERR_REQ_FILE_KEY},
        {"RequestType=12\nSubOrvNum=0\nRecordNum=-1\n", "DeviceType=2\n", CTRL_RELEASE_RECORD,
         ERR_REQ_FILE_KEY},
        {"RequestType=12\nSubOrvNum=0\nRecordNum=65536\n", "DeviceType=2\n", CTRL_RELEASE_RECORD,
         ERR_REQ_FILE_KEY},
        {"RequestType=12\nRecordNum=4\n", "DeviceType=2\n", CTRL_RELEASE_SUBORV, ERR_REQ_FILE_KEY},
        {"RequestType=12\nSubOrvNum=0\nRecordNum=4\nOrigin=2\n", "DeviceType=2\n", CTRL_RELEASE_ORIGIN_KEY,
         ERR_REQ_FILE_KEY},
        {"RequestType=11\nSubOrvNum=0\nFromDate=2020-01-01\nToDate=2020-01-02\n", "DeviceType=1\n",
         CTRL_DELETE_SERIES, CTRL_RC_BAD_SERIES},
        {"RequestType=12\nSubOrvNum=0\nRecordNum=4\n", "DeviceType=1\n", CTRL_RELEASE_SERIES,
         CTRL_RC_BAD_SERIES},
        {"RequestType=7\n", "DeviceType=1\n", CTRL_TIME_SERIES, CTRL_RC_BAD_SERIES},
        {"RequestType=8\n", "DeviceType=1\n", CTRL_SET_TIME_SERIES, CTRL_RC_BAD_SERIES},
        {"RequestType=10\nCommandCode=1\n", "DeviceType=1\n", CTRL_HDU_SERIES, CTRL_RC_BAD_SERIES},
        {"RequestType=10\n", "DeviceType=2\n", CTRL_HDU_CODE, ERR_REQ_FILE_KEY},
        {"RequestType=13\nCommandCode=1\n", "DeviceType=2\n", CTRL_RESET_SERIES, CTRL_RC_BAD_SERIES},
    };
    for (const Case& c : cases) {
        // The simulated recorder must be of the series the order names, so each row starts its
        // own; the counts below then concern that row alone.
        StartSim({}, std::string(c.device) == "DeviceType=1\n" ? "lark" : "wren");
        RunReal(Order({c.request}, c.device));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << c.request << Events() << SimLog();
        EXPECT_EQ(r[0].ErrorNumber, c.number) << c.request << Events();
        EXPECT_EQ(r[0].ErrorCode, c.code) << c.request;
        // Neither a command nor a state event of any kind may appear: the request has to fail
        // before it changes anything on the recorder.
        EXPECT_EQ(SimCount("remote command"), 0) << c.request;
        EXPECT_EQ(SimCount("state {"), 0) << c.request;
        window.reset();
    }
}

// An order of three requests whose second is refused before anything is
// sent for it: the refusal is request 2's result, request 3 runs, the header
// stays clear.
TEST_F(ControlTest, RefusedRequestIsItsOwnResultAndTheNextRequestRuns)
{
    // The table also holds configuration and PQ requests (kinds 4, 5, 9 and 100), which rely on
    // these registrations.
    RegisterConfigExecutors();
    RegisterPqExecutors();
    const std::string lark = "DeviceType=1\n";
    const std::string wren = "DeviceType=2\n";
    // The request is a std::string and not a const char* because one row is built from the
    // fixture's folder; a pointer into that temporary would dangle once the table is initialized.
    struct Case {
        const char* what;
        std::string device;
        std::string request;
        int number;
        int code;
    } cases[] = {
        {"disk repair without technician mode", wren, "RequestType=10\nCommandCode=2\n", CTRL_HDU_TECHNICIAN,
         CTRL_RC_TECHNICIAN},
        {"reset of a Wren", wren, "RequestType=13\nCommandCode=1\n", CTRL_RESET_SERIES, CTRL_RC_BAD_SERIES},
        {"erase on a Lark", lark, "RequestType=12\nSubOrvNum=0\nRecordNum=4\nOrigin=3\n", CTRL_RELEASE_SERIES,
         CTRL_RC_BAD_SERIES},
        {"delete on a Lark", lark, "RequestType=11\nSubOrvNum=0\nFromDate=2020-01-01\nToDate=2020-01-02\n",
         CTRL_DELETE_SERIES, CTRL_RC_BAD_SERIES},
        {"disk check on a Lark", lark, "RequestType=10\nCommandCode=1\n", CTRL_HDU_SERIES,
         CTRL_RC_BAD_SERIES},
        {"delete of sub-recorder 6", wren,
         "RequestType=11\nSubOrvNum=6\nFromDate=2020-01-01\nToDate=2020-01-02\n", CTRL_DELETE_SUBORV,
         ERR_REQ_FILE_KEY},
        {"unknown kind", wren, "RequestType=200\n", LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND},
        {"configuration send without files", wren, "RequestType=4\nConfigFiles=0\n", CFG_NO_FILES,
         ERR_REQ_FILE_KEY},
        {"configuration send to a missing folder", wren, "RequestType=4\nDataPath=" + dir + "/none\n",
         REQ_FILE_BAD_FOLDER, ERR_REQ_FILE_PATH},
        {"parameter send without sub-recorders", wren, "RequestType=9\n", CFG_SUBORVS_KEY, ERR_REQ_FILE_KEY},
        {"configuration get of a Lark", lark, "RequestType=5\n", LINK_BAD_REQUEST_KIND, CTRL_RC_BAD_SERIES},
        {"PQ data of a Lark", lark, "RequestType=100\n", LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool isLark = c.device == lark;
        // A request each series serves, before and after the refused one.
        const std::string served = isLark ? "RequestType=3\nSubOrvs=1\nDuration=1000\n" : "RequestType=7\n";
        // A Lark refuses the clock read, so its served request is a remote start, while a Wren
        // reads its clock.
        StartSim({}, isLark ? "lark" : "wren");
        RunReal(Order({served, c.request, served}, c.device));
        auto r = Results();
        // Three results show that the refusal neither stopped the order nor swallowed its
        // neighbours; the code below indexes all three.
        ASSERT_EQ(r.size(), 3u) << Events() << SimLog();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
        EXPECT_EQ(r[1].Error, 1);
        EXPECT_EQ(r[1].ErrorNumber, c.number) << Events();
        EXPECT_EQ(r[1].ErrorCode, c.code);
        EXPECT_EQ(r[2].Error, 0) << r[2].ErrorNumber << " " << Events();
        EXPECT_EQ(Header().Error, 0);
        // The two served starts account for both commands, so the refused request in between sent
        // none. A Wren's served request is a clock read, which has no such command to count.
        if (isLark) {
            EXPECT_EQ(SimCount("remote command"), 2) << SimLog();
        }
        window.reset();
    }
}

TEST_F(ControlTest, ReleaseFromTheSubRecorderAndEraseFromTheDisk)
{
    // Two sub-recorders are needed because the first request addresses index 1.
    StartSim({"--subs", "2"});
    // The record numbers are chosen to expose a byte swap: 258 is 0x0102 and 513 is 0x0201, so
    // either one read the wrong way round turns into the other.
    RunReal(Order({"RequestType=12\nSubOrvNum=1\nRecordNum=258\nOrigin=1\n",
                   "RequestType=12\nSubOrvNum=0\nRecordNum=513\nOrigin=3\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Error, 0) << Events();
    EXPECT_EQ(r[1].Error, 0) << Events();
    const std::string state = State();
    EXPECT_NE(state.find(R"({"kind": "release", "subOrv": 1, "origin": 1, "record": 258})"),
              std::string::npos)
        << state;
    // The erase parameters are the sub-recorder, then the record number with its low byte first:
    // 0, then 513 as 1, 2.
    EXPECT_NE(state.find(R"({"kind": "erase record", "origin": 3, "params": [0, 1, 2]})"), std::string::npos)
        << state;
}

TEST_F(ControlTest, EraseOnABusyDiskIsTriedThreeTimes)
{
    // With two busy answers the third try succeeds after two pauses. With three busy answers no
    // try is left, yet the pause after the last one is still taken, hence three pauses and
    // CTRL_RC_DISK_BUSY.
    struct Case {
        int busy;
        int error;
        size_t pauses;
    } cases[] = {{2, 0, 2}, {3, CTRL_RC_DISK_BUSY, 3}};
    for (const Case& c : cases) {
        StartSim({"--disk-busy", std::to_string(c.busy)});
        RunReal(Order({"RequestType=12\nSubOrvNum=0\nRecordNum=7\nOrigin=3\n"}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].ErrorCode, c.error) << c.busy;
        if (c.error) {
            EXPECT_EQ(r[0].ErrorNumber, CTRL_RELEASE_ERASE);
        }
        EXPECT_EQ(Sleeps(), std::vector<unsigned>(c.pauses, 300u)) << c.busy;
        // In the failing case the count of exactly three also shows that no fourth try was made.
        EXPECT_EQ(SimCount("erase busy"), c.busy);
        EXPECT_EQ(SimCount(R"("kind": "erase record")"), c.error ? 0 : 1);
        window.reset();
        // The sleeps are compared as a whole list, so the pauses of the first case must be gone
        // before the second begins.
        ClearSleeps();
    }
}

// ------------------------------------------------------------------- clock

TEST_F(ControlTest, ClockSetThenReadOnTheSimulatedWren)
{
    // The clock starts in 2001, so a set that had no effect would miss the ten-second tolerance
    // below by years.
    StartSim({"--clock", "2001-05-06T07:08:09"});
    RunReal(Order({"RequestType=8\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Error, 0) << Events();
    EXPECT_EQ(r[1].Error, 0) << Events();
    EXPECT_EQ(SimCount(R"("kind": "set time")"), 1);
    // The recorder now reads the computer's clock; its seconds since 1970.
    EXPECT_NEAR(double(r[1].Value), static_cast<double>(::time(nullptr)), 10.0);
}

TEST_F(ControlTest, ClockBefore1970IsAnInvalidDate)
{
    StartSim({"--clock", "1969-07-20T20:17:00"});
    // The same request twice: the invalid date is the result of each read and does not stop the
    // order. The recorder must be asked both times, as the count at the end shows.
    RunReal(Order({"RequestType=7\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << "each request has its own result";
    for (const RequestResult_t& one : r) {
        EXPECT_EQ(one.ErrorNumber, CTRL_TIME_BEFORE_1970);
        EXPECT_EQ(one.ErrorCode, CTRL_RC_INVALID_DATE);
    }
    EXPECT_EQ(SimCount("recv long 21 "), 2) << SimLog();
}

TEST_F(ControlTest, ClockReadAsUniversalTimeWithTheEventSwitch)
{
    StartSim({"--clock", "2001-05-06T07:08:09"});
    // The explicit switches replace the fixture's default ones and add /Event+, with which the
    // recorder's time is taken as universal time. The expected value is therefore the same
    // whatever the time zone of the computer running the test.
    RunReal(Order({"RequestType=7\n"}), "/i1 /wh77 /rm2 /Event+");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << Events();
    // 2001-05-06 07:08:09 as universal time.
    EXPECT_EQ(double(r[0].Value), 989132889.0);
}

// ------------------------------------------------------------------ status

TEST_F(ControlTest, SystemStatusOnlyWritesTheHeaderTheRecordAndTheSystemSection)
{
    StartSim(CurrentParameters());
    RunReal(Order({"RequestType=6\nStatuses=1\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << Events();
    const std::string file = Read("orvstat");
    ASSERT_GE(file.size(), 8u);
    // The length is given because the bytes contain zeros, at which a plain literal would end.
    // They form the first record: tag 1, length 4, both low byte first, then four data bytes.
    EXPECT_EQ(file.substr(0, 8), std::string("\x01\x00\x04\x00\x14\xFF\x01\x00", 8));
    auto records = Records(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].Tag, 50);
    ASSERT_EQ(records[1].Data.size(), 134u);
    // 11 is the number the simulated recorder reports; a recorder that reports 12 is refused in
    // StatusOfAnotherRecorderOrAnUnknownLetterFails.
    EXPECT_EQ(Get16(records[1].Data, 0), 11);
    // Thirteen characters are compared, so the zero that ends the twelve-letter name is checked
    // too.
    EXPECT_EQ(records[1].Data.substr(4, 13), std::string("North feeder\0", 13));
    // The format letter is byte 1 of the part that begins at offset 28, behind the number and the
    // name.
    EXPECT_EQ(records[1].Data[28 + 1], 'C');
    EXPECT_EQ(records[2].Tag, 51);
    EXPECT_EQ(records[2].Data.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(records[2].Data[1]), 7);
    // A successful status leaves no raw collection behind, and the log is not written because this
    // request did not ask for it.
    EXPECT_FALSE(Exists("tpstatus"));
    EXPECT_FALSE(Exists("orvlog"));
}

TEST_F(ControlTest, FullStatusWritesEverySectionInOrderAndTheLog)
{
    auto args = CurrentParameters(2);
    args.insert(args.end(), {"--pq-cards", "2", "--subs", "1"});
    StartSim(args);
    // Without a Statuses key all sections are collected. SubOrvs=3 asks for the sub-recorders of
    // index 0 and 1, of which the simulator has just the first.
    RunReal(Order({"RequestType=6\nSubOrvs=3\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << Events();
    auto records = Records(Read("orvstat"));
    std::vector<uint16_t> tags;
    for (auto& x : records)
        tags.push_back(x.Tag);
    // The sub-recorder of index 1 does not exist: it is skipped.
    EXPECT_EQ(tags, (std::vector<uint16_t>{1, 50, 51, 52, 53, 55, 54})) << SimLog();
    // Index 0 of the list is the header record, so records[3] is tag 52 and records[5] is tag 55;
    // tag 54 comes last.
    EXPECT_EQ(records[3].Data.size(), 50u);
    EXPECT_EQ(records[3].Data[0], 0);
    EXPECT_EQ(records[4].Data.size(), 32u);
    ASSERT_EQ(records[5].Data.size(), 34u);
    EXPECT_EQ(records[5].Data.substr(0, 2), "A\x02");
    EXPECT_EQ(records[5].Data[2 + 16], 1);
    EXPECT_EQ(records[6].Data.substr(0, 13), "MIRAB03 board");
    auto log = Records(Read("orvlog"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Tag, 170);
    ASSERT_EQ(log[1].Data.size(), 28u + 200u);
    // The last byte shows that the log arrived to its end. The cast is needed where char is
    // signed, as 199 would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<uint8_t>(log[1].Data[28 + 199]), 199);
    EXPECT_FALSE(Exists("tpstatus"));
}

TEST_F(ControlTest, StatusAndLogWhoseCloseFailsFailTheRequestAndKeepThePreviousFiles)
{
    auto args = CurrentParameters(2);
    args.insert(args.end(), {"--pq-cards", "2", "--subs", "1"});
    StartSim(args);
    RunReal(Order({"RequestType=6\nSubOrvs=3\n"}));
    ASSERT_EQ(Results().size(), 1u);
    ASSERT_EQ(Results()[0].Error, 0) << Events();
    // The files of a good run are kept as the reference for both passes below.
    const std::string status = Read("orvstat");
    const std::string log = Read("orvlog");
    ASSERT_FALSE(status.empty());
    ASSERT_FALSE(log.empty());
    for (const char* name : {"orvstat", "orvlog"}) {
        SCOPED_TRACE(name);
        window.reset();
        StartSim(args);
        // The close of the new file fails, as NFS or a failing disk gives it.
        ::setenv("CORVANE_TEST_FAIL_CLOSE", name, 1);
        RunReal(Order({"RequestType=6\nSubOrvs=3\n"}));
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        // The variable names one file and is cleared right after the run, so the failure cannot
        // leak into the next pass or another test.
        auto r = Results();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NE(r[0].Error, 0) << Events();
        EXPECT_EQ(r[0].ErrorNumber, ORV_FILE_WRITE) << r[0].ErrorText;
        // The file whose close failed must still hold the bytes of the first run: the new contents
        // may replace it only after a successful close.
        EXPECT_EQ(Read(name), std::string(name) == "orvstat" ? status : log);
    }
}

TEST_F(ControlTest, SubRecorderStatusOfTheWrongLengthFailsAndLeavesNoStatusFile)
{
    StartSim({"--sub-status-len", "45", "--status-letter", "C"});
    RunReal(Order({"RequestType=6\nStatuses=2\nSubOrvs=1\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_STATUS_SUBORV_CD);
    // The failure comes after the collection, so no partly built status file may be left under the
    // final name.
    EXPECT_FALSE(Exists("orvstat"));
    // The raw collection stays for a look at it.
    EXPECT_TRUE(Exists("tpstatus"));
}

TEST_F(ControlTest, StatusOfAnotherRecorderOrAnUnknownLetterFails)
{
    // The first row changes the recorder's number, the second the format letter; both are checked
    // whichever sections the request asks for.
    struct Case {
        std::vector<std::string> args;
        int number;
    } cases[] = {
        {{"--status-number", "12"}, CTRL_STATUS_RECORDER},
        {{"--status-letter", "E"}, CTRL_STATUS_VERSION},
    };
    for (const Case& c : cases) {
        StartSim(c.args);
        RunReal(Order({"RequestType=6\nStatuses=8\n"}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].ErrorNumber, c.number);
        EXPECT_FALSE(Exists("orvstat"));
        window.reset();
    }
}

TEST_F(ControlTest, RecorderWithoutAnEventLogStillGivesTheStatus)
{
    auto args = CurrentParameters();
    // The recorder refuses the event log service with F0. That costs only the log file: the
    // request succeeds and the status is written.
    args.insert(args.end(), {"--fault", "refuse:EE:F0"});
    StartSim(args);
    RunReal(Order({"RequestType=6\nStatuses=24\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << Events();
    EXPECT_TRUE(Exists("orvstat"));
    EXPECT_FALSE(Exists("orvlog"));
}

TEST_F(ControlTest, StatusRecordLongerThanItsSizeIsRefusedByTheModePoll)
{
    // A full status stores 134 - 28 = 106 bytes of this record, so 120 is too long. The poll that
    // waits for idle mode must reject it, and the disk check is then never sent.
    StartSim({"--status-record-len", "120"});
    // The disk check's idle mode is reached by the mode poll's status record.
    RunReal(Order({"RequestType=10\nCommandCode=1\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_HDU_IDLE);
    EXPECT_NE(r[0].ErrorCode, 0);
    EXPECT_EQ(SimCount("disk check"), 0);
}

} // namespace
