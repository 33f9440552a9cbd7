// The link thread over the real connection manager against the simulated
// recorder (tools/sim_recorder.py) on loopback TCP: the parameter cache of a
// Wren fetches what the recorder reports with another version and writes the
// files in the recorder-file layout.
#include "SimLinkFixture.h"

#include "src/cpp/records/RecordRequests.h"

#include <chrono>

using namespace linktest;

namespace {

const char* const kThreeSubRecorders = R"({"system": {"version": 3, "letter": "E"},
  "subs": [{"version": 7}, {"version": 8}, {"version": 9, "channels": 2}],
  "versions": {"config": 515}})";

} // namespace

TEST_F(SimLinkTest, WrenCacheFetchesOnlyFilesWhoseVersionDiffers)
{
    StartSim(kThreeSubRecorders);

    // Nothing local: the system file and every sub-recorder's file.
    ASSERT_EQ(RunParameterRequest(), 0) << sim->Log() << Events();
    EXPECT_EQ(sim->Count("system params sent"), 1);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(sim->Count("params sub " + std::to_string(s) + " kind 1 flag 00"), 1) << s;
    std::string f = Read("PARAM_M.2");
    ASSERT_GT(f.size(), 13u + 46u);
    EXPECT_EQ(Hex(f, 0, 8), "01 00 04 00 16 FF 01 01");
    EXPECT_EQ(U16(f, 8), 70);
    EXPECT_EQ(U16(f, 10), f.size() - 12);
    EXPECT_EQ(static_cast<uint8_t>(f[12]), 1); // the request kind: the whole file
    EXPECT_EQ(U16(f, 13 + 2), 9);              // the sub-recorder's version
    EXPECT_EQ(U16(f, 13 + 10), 11);            // the recorder number
    std::string sys = Read("param_s");
    ASSERT_GT(sys.size(), 12u + 332u);
    EXPECT_EQ(Hex(sys, 0, 8), "01 00 04 00 15 FF 01 01");
    EXPECT_EQ(U16(sys, 8), 60);
    EXPECT_EQ(U16(sys, 10), sys.size() - 12);

    // Versions equal to the local files: nothing is asked again.
    ASSERT_EQ(RunParameterRequest(), 0) << sim->Log();
    EXPECT_EQ(sim->Count("system params sent"), 1);
    EXPECT_EQ(sim->Count("params sub"), 3);
    EXPECT_EQ(sim->Count("file versions"), 2);
    EXPECT_EQ(Header().ConfigVersion, 515);

    // A deleted file is fetched again, and only that one.
    ASSERT_EQ(::remove((data + "PARAM_M.2").c_str()), 0);
    ASSERT_EQ(RunParameterRequest(), 0) << sim->Log();
    EXPECT_EQ(sim->Count("params sub 2 kind 1 flag 00"), 2);
    EXPECT_EQ(sim->Count("params sub 0"), 1);
    EXPECT_EQ(sim->Count("params sub 1"), 1);
    EXPECT_EQ(Read("PARAM_M.2"), f);
}

TEST_F(SimLinkTest, WrenLocalFileOfAnotherRevisionIsCheckedByHeaderThenFetched)
{
    StartSim(R"({"system": {"version": 3}, "subs": [{"version": 5}], "versions": {"subs": [6]}})");
    ASSERT_EQ(RunParameterRequest(), 0) << sim->Log();
    EXPECT_EQ(sim->Count("params sub 0 kind 1 flag 00"), 1);
    // The recorder reports 6 while the local file says 5: its header is
    // checked first, and as the header says 5 too nothing more is fetched.
    ASSERT_EQ(RunParameterRequest(), 0) << sim->Log();
    EXPECT_EQ(sim->Count("params sub 0 kind 1 flag FF"), 1) << sim->Log();
    EXPECT_EQ(sim->Count("params sub 0 kind 1 flag 00"), 1) << sim->Log();
}

TEST_F(SimLinkTest, PqCardFilesAreFetchedWhenTheirVersionDiffers)
{
    StartSim(R"({"system": {"version": 2, "letter": "F"}, "subs": [{"version": 1}],
                 "pq": [{"config_version": 258}]})");
    ASSERT_EQ(RunParameterRequest(), 0) << sim->Log() << Events();
    EXPECT_EQ(sim->Count("pq params card 0 sent"), 1) << sim->Log();
    std::string pq = Read("PqCfg00.bin");
    ASSERT_GE(pq.size(), 88u);
    EXPECT_EQ(U16(pq, 2), 258);
    ASSERT_EQ(RunParameterRequest(), 0);
    EXPECT_EQ(sim->Count("pq params card 0 sent"), 1);
}

TEST_F(SimLinkTest, SubRecorderFileOfAnotherRecorderIsRefused)
{
    StartSim(R"({"subs": [{"version": 4, "number": 12}]})");
    EXPECT_NE(RunParameterRequest(), 0);
    EXPECT_NE(Events().find("53224"), std::string::npos) << Events();
    struct stat st;
    EXPECT_NE(::stat((data + "PARAM_M.0").c_str(), &st), 0);
}

TEST_F(SimLinkTest, WrenCallingInIsServedAndTheLinkIsIdleAgain)
{
    // The simulated Wren calls the program's listener; the suite's order
    // then runs on the answered line, and the link is idle again.
    std::ofstream(dir + "/params.json") << "{}";
    const int answerPort = links_test::FreePort();
    links_test::TSetting listen("CORVANE_ANSWER_TCP_PORT", std::to_string(answerPort));
    int result = -1;
    SetRequestExecutor(REQ_GET_DFR_RECORD, [&result](TLinkThread& l, TRequestFile&, int) {
        result = l.GetConnectionMgr().GetParameters(0, 0, nullptr, 0, 0);
    });
    Write(Request("NbRequest=1\n[Request1]\nRequestType=2\n"));
    MakeReal();
    window->StartTransaction(false, static_cast<uint16_t>(-1));
    sim = std::make_unique<links_test::TSimRecorder>(
        dir, std::vector<std::string>{"--series", "wren", "--number", "11", "--params", dir + "/params.json",
                                      "--call-in", "127.0.0.1:" + std::to_string(answerPort)});
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST)) << sim->Log();
    window->StartTransaction(true, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 30000)) << sim->Log();
    std::vector<int> states = States();
    ASSERT_GE(states.size(), 5u);
    states.resize(5);
    EXPECT_EQ(states,
              (std::vector<int>{LINK_LISTEN, LINK_CONNECTING, LINK_WAIT_REQUEST, LINK_CONNECTED, LINK_IDLE}));
    EXPECT_EQ(result, 0) << Events() << sim->Log();
    EXPECT_NE(Calls().find("ipc call 11 "), std::string::npos) << Calls();
    EXPECT_EQ(sim->Count("auto-call acknowledged"), 1) << sim->Log();
    EXPECT_EQ(sim->Count("params sub 0 kind 1 flag 00"), 1) << sim->Log();
    EXPECT_NE(Read("PARAM_M.0").size(), 0u);
    EXPECT_EQ(Header().OrvNumber, 11);
    EXPECT_EQ(Header().Error, 0) << Header().ErrorNumber;
    EXPECT_EQ(Header().NbResult, 1);
}

TEST_F(SimLinkTest, EndlessRecordEndsAtTheSizeItsDirectoryAllowsAndTheOrderGoesOn)
{
    // 2800 rows of 5 words: a record of 28005 bytes, after which the
    // recorder goes on sending valid TCP records.
    const std::string records = dir + "/records.json";
    std::ofstream(records)
        << R"({"records": [{"number": 1, "samples": 2800, "analogs": 3, "digitals": 17}]})";
    StartSim("{}", {"--records", records, "--tcp-transfer", "--fault", "endless-records"});
    RegisterRecordExecutors();
    // The directory, the record whole (its size announced), by groups and
    // events only (no size announced: the whole record bounds them), then
    // the directory again.
    std::string text = "NbRequest=5\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n";
    const char* const groups[] = {"0", "1\nGroupsSelected=3", "3"};
    for (int i = 0; i < 3; ++i)
        text += "[Request" + std::to_string(2 + i) +
                "]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nGroups=" + groups[i] + "\n";
    text += "[Request5]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n";
    Write(Request(text));
    MakeReal();
    const auto start = std::chrono::steady_clock::now();
    RunOrder();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    window.reset();
    std::vector<RequestResult_t> r = Results();
    ASSERT_EQ(r.size(), 5u) << Events() << sim->Log();
    EXPECT_EQ(r[0].Error, 0);
    // A download by groups ends its request without a result of its own.
    for (int i : {1, 3}) {
        EXPECT_EQ(r[i].Error, 1) << i;
        EXPECT_EQ(r[i].ErrorCode, 27) << i << " " << r[i].ErrorNumber << Events();
    }
    EXPECT_EQ(r[4].Error, 0) << r[4].ErrorNumber << " " << r[4].ErrorCode;
    // Each failure comes at once; the recorder was told to stop each time.
    EXPECT_LT(seconds, 30) << sim->Log();
    EXPECT_EQ(sim->Count("endless stopped after"), 3) << sim->Log();
    // A download that failed is never put under its name, and leaves no
    // temporary.
    struct stat st;
    for (const char* name : {"tp_1.0a", "tp_1.0g", "tp_1.0e"})
        EXPECT_NE(::stat((data + name).c_str(), &st), 0) << name;
    EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());
}

// A Wren record the directory does not list: the text names it and the
// records the directory file holds, runs as ranges; a listed record of the
// same directory then downloads.
TEST_F(SimLinkTest, RecordNotInTheDirectorySaysWhichAreThere)
{
    const std::string records = dir + "/records.json";
    std::ofstream(records) << R"({"records": [{"number": 1, "samples": 200}, {"number": 2, "samples": 200},
        {"number": 3, "samples": 200}, {"number": 5, "samples": 200}]})";
    RegisterRecordExecutors();
    for (const char* number : {"4", "5"}) {
        SCOPED_TRACE(number);
        StartSim("{}", {"--records", records, "--tcp-transfer"});
        Write(Request(std::string("NbRequest=2\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n"
                                  "[Request2]\nRequestType=2\nSubOrvNum=0\nOrigin=3\nRecordNum=") +
                      number + "\n"));
        MakeReal();
        RunOrder();
        window.reset();
        std::vector<RequestResult_t> r = Results();
        ASSERT_EQ(r.size(), 2u) << Events() << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorText;
        if (std::string(number) == "4") {
            EXPECT_EQ(r[1].ErrorCode, 1061) << r[1].ErrorText;
            EXPECT_EQ(std::string(r[1].ErrorText),
                      "Record not in Orv directory: record 4; DIR_HD.0 holds 1-3, 5");
        } else {
            EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText;
        }
    }
}

namespace deadline_test {

using namespace linktest;

struct DeadLineCase {
    const char* name;
    const char* fault; // of the first connection only
};

void PrintTo(const DeadLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldLine : public SimLinkTest, public ::testing::WithParamInterface<DeadLineCase> {};

// With HangupTimeout the line is held for the next order, unless the order
// left it dead (the recorder dropped the link or fell silent): it is hung
// up at the order's end, and the next order opens a new link and runs on it.
TEST_P(HeldLine, DeadLineIsHungUpAndTheNextOrderOpensANewLink)
{
    const DeadLineCase& c = GetParam();
    std::vector<std::string> args;
    if (*c.fault)
        args = {"--fault", c.fault, "--faulty-connections", "1"};
    StartSim("{}", args);
    int result = -1;
    SetRequestExecutor(REQ_GET_DFR_RECORD, [&result](TLinkThread& l, TRequestFile&, int) {
        result = l.GetConnectionMgr().GetParameters(0, 0, nullptr, 0, 0);
    });
    std::string text = Request("NbRequest=1\n[Request1]\nRequestType=2\n");
    text.replace(text.find("HangupTimeout=0"), 15, "HangupTimeout=30");
    Write(text);
    MakeReal();
    window->StartTransaction(true, 0);
    if (*c.fault) {
        ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 60000)) << sim->Log();
        EXPECT_NE(result, 0);
        // Not held: hung up at the order's end.
        EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_CONNECTED, LINK_HANGUP})) << sim->Log();
        result = -1;
        window->StartTransaction(true, 0);
    }
    // A healthy line is held for the next order and serves it.
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST)) << sim->Log();
    EXPECT_EQ(result, 0) << Events() << sim->Log();
    EXPECT_EQ(Header().Error, 0) << Header().ErrorNumber;
    result = -1;
    window->StartTransaction(true, 0);
    ASSERT_TRUE(PumpUntil([&] { return result == 0 && link->GetLinkState() == LINK_WAIT_REQUEST; }, 30000))
        << sim->Log();
    EXPECT_EQ(Header().Error, 0) << Header().ErrorNumber;
    link->CloseLine();
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 30000));
    // One link for the dead line's order, one for the two on the held line.
    EXPECT_EQ(sim->Count("connection from"), *c.fault ? 2 : 1) << sim->Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldLine,
                         ::testing::Values(DeadLineCase{"Healthy", ""},
                                           DeadLineCase{"Dropped", "cut-after:3"},
                                           DeadLineCase{"Silent", "silent-after:3"}),
                         [](const ::testing::TestParamInfo<DeadLineCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace deadline_test
