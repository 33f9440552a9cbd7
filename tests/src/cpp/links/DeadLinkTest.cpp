// The program as the suite starts it (the pipe IPC, tools/suite_pipes.py)
// against a recorder that falls silent in the middle of a record and stays
// so with its link open (tools/sim_recorder.py, fault silent-in-record):
// over TCP records, the serial block transfer and ZMODEM over a
// pseudo-terminal pair.  With the real time-outs the record fails as a
// time-out (1008) naming the bytes it came to and how long the link was
// silent, the requests after it fail the same way without waiting each
// exchange's full time again (naming the few seconds they waited), and the
// order's end (frame 22), the link's end (frame 48) and the program's end
// come within a bound counted from the moment the recorder fell silent.
//
// A recorder that never stops sending past its record's bound: the order
// ends soon after the overrun and the next order on a healthy recorder
// succeeds.
#include "SimLinkFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

using namespace linktest;

namespace deadlink_test {

enum class Link { Tcp, Blocks, Zmodem };

// 3000 rows of 5 words: a record of 30005 bytes, silent after 16384 of them.
constexpr const char* kRecords =
    R"({"records": [{"number": 1, "samples": 3000, "analogs": 3, "digitals": 17}]})";

struct ProgramRun {
    std::string out;
    long silenceMs = -1; // when the recorder fell silent, on the frames' clock
    long orderEndMs = -1;
    long linkEndMs = -1;
    long exitMs = -1;
    int exitCode = -1000;
};

class DeadLink : public SimLinkTest, public ::testing::WithParamInterface<Link> {
protected:
    void Start(const std::vector<std::string>& faults, Link link)
    {
        std::ofstream(dir + "/records.json") << kRecords;
        std::vector<std::string> args = {"--records", dir + "/records.json"};
        for (const std::string& f : faults)
            args.insert(args.end(), {"--fault", f});
        pty.reset();
        map.reset();
        if (link == Link::Tcp) {
            args.push_back("--tcp-transfer");
        } else {
            pty = std::make_unique<links_test::TPtyPair>(dir);
            map = std::make_unique<links_test::TSetting>("CORVANE_COM_MAP", "COM1=" + pty->A);
            args.insert(args.end(), {"--device", pty->B});
        }
        StartSim("{}", args);
    }
    // The directory, then record 1 three times.
    void WriteOrder(Link link)
    {
        std::string text = "NbRequest=4\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n";
        for (int i = 2; i <= 4; ++i)
            text += "[Request" + std::to_string(i) + "]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\n";
        text = Request(text);
        const std::string tcp = "AccessType=0\nIPAddress=127.0.0.1\n";
        if (link != Link::Tcp)
            text.replace(text.find(tcp), tcp.size(), "AccessType=1\nComPort=1\nBaudRate=115200\n");
        if (link == Link::Zmodem)
            text.replace(text.find("[ConnectionParam]\n"), 18, "[ConnectionParam]\nProtocol=1\n");
        ::remove((dir + "/corvane.rsp").c_str());
        Write(text);
    }
    // The order through the suite stand-in; `mark` is the recorder's log
    // line whose time is the silence's start.
    ProgramRun RunProgram(const std::string& mark)
    {
        std::string folderHex;
        for (char c : dir + "/") {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c == '/' ? '\\' : c));
            folderHex += h;
        }
        ProgramRun r;
        r.out = corvane::test::CommandOutput(
            "CORVANE_RUNTIME_DIR='" + dir + "/run' CORVANE_REGISTRY_DIR='" + dir + "' timeout 300 " +
            CORVANE_PYTHON + " '" + links_test::SourcePath("tools/suite_pipes.py") + "' --wait 200 '" +
            CORVANE_BINARY_DIR +
            "/bin/Corvane' '/v- /rm3 /pwsecret' clock expect 0600140000000000 frame 1500" + folderHex +
            "00 recv 22 recv 48 frame 0100 exit 2>&1");
        long clockMs = -1, clockMono = -1;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream ls(line);
            std::string word, hex;
            ls >> word;
            if (word == "clock") {
                ls >> clockMs >> clockMono;
            } else if (word == "frame") {
                long ms = -1;
                ls >> hex >> ms;
                if (hex.rfind("1600", 0) == 0 && r.orderEndMs < 0)
                    r.orderEndMs = ms;
                if (hex.rfind("3000", 0) == 0 && r.linkEndMs < 0)
                    r.linkEndMs = ms;
            } else if (word == "exit") {
                ls >> r.exitCode >> r.exitMs;
            }
        }
        std::istringstream log(sim->Log());
        while (std::getline(log, line))
            if (line.find(mark) != std::string::npos && clockMs >= 0) {
                r.silenceMs = static_cast<long>(std::atof(line.c_str()) * 1000.0) - clockMono + clockMs;
                break;
            }
        return r;
    }
    std::unique_ptr<links_test::TPtyPair> pty;
    std::unique_ptr<links_test::TSetting> map;
};

TEST_P(DeadLink, SilentRecorderFailsTheOrderWithTheTimeOutWithinItsBound)
{
    Start({"silent-in-record:16384"}, GetParam());
    WriteOrder(GetParam());
    const ProgramRun run = RunProgram("fault silent in record");
    ASSERT_GE(run.silenceMs, 0) << run.out << sim->Log();
    std::printf("silence at %ld ms: order ended %+ld ms, link ended %+ld ms, program ended %+ld ms\n",
                run.silenceMs, run.orderEndMs - run.silenceMs, run.linkEndMs - run.silenceMs,
                run.exitMs - run.silenceMs);
    std::vector<RequestResult_t> r = Results();
    ASSERT_GE(r.size(), 2u) << run.out << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode;
    EXPECT_EQ(r[1].Error, 1);
    EXPECT_EQ(r[1].ErrorCode, 1008) << r[1].ErrorNumber << " " << r[1].ErrorText << Events();
    // Its text names the bytes the record came to and how long the link
    // has been silent since: at least the link's read time-out, at most
    // until the order's end.
    const long orderSeconds = (run.orderEndMs - run.silenceMs) / 1000 + 1;
    auto silentFor = [](const RequestResult_t& result, const char* pattern) {
        const std::string text(result.ErrorText, strnlen(result.ErrorText, sizeof result.ErrorText));
        std::printf("request %d: \"%s\"\n", result.Index + 1, text.c_str());
        std::smatch m;
        if (!std::regex_match(text, m, std::regex(pattern))) {
            ADD_FAILURE() << text;
            return -1L;
        }
        return std::atol(m[m.size() - 1].str().c_str());
    };
    // The record's whole subpackets, blocks or TCP records before the silence.
    const std::string first(r[1].ErrorText, strnlen(r[1].ErrorText, sizeof r[1].ErrorText));
    std::smatch reached;
    ASSERT_TRUE(std::regex_search(first, reached, std::regex("at ([0-9]+) of"))) << first;
    EXPECT_GT(std::atol(reached[1].str().c_str()), 8192) << first;
    EXPECT_LE(std::atol(reached[1].str().c_str()), 16384) << first;
    const long stopped = silentFor(
        r[1], "Communication timeout: record 1 stopped at [0-9]+ of 30005 bytes, silent ([0-9]+) s");
    EXPECT_GE(stopped, 5);
    EXPECT_LE(stopped, orderSeconds);
    // The requests after it fail on the silent link too, each after the
    // short wait of a link known silent.
    for (size_t i = 2; i < r.size(); ++i) {
        EXPECT_EQ(r[i].Error, 1) << i;
        EXPECT_EQ(r[i].ErrorCode, 1008) << i << " " << r[i].ErrorNumber << " " << r[i].ErrorText;
        const long waited =
            silentFor(r[i], "Communication timeout: no answer to the record request in ([0-9]+) s");
        EXPECT_GE(waited, 1) << i;
        EXPECT_LE(waited, 4) << i;
    }
    ASSERT_GE(run.orderEndMs, 0) << run.out;
    ASSERT_GE(run.linkEndMs, 0) << run.out;
    ASSERT_GE(run.exitMs, 0) << run.out;
    EXPECT_LT(run.orderEndMs - run.silenceMs, 45000) << run.out;
    EXPECT_LT(run.linkEndMs - run.silenceMs, 45000) << run.out;
    EXPECT_LT(run.exitMs - run.silenceMs, 50000) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Links, DeadLink, ::testing::Values(Link::Tcp, Link::Blocks, Link::Zmodem),
                         [](const ::testing::TestParamInfo<Link>& i) {
                             return i.param == Link::Tcp      ? std::string("Tcp")
                                    : i.param == Link::Blocks ? std::string("Blocks")
                                                              : std::string("Zmodem");
                         });

// Past its record's bound the recorder goes on sending records whatever it
// is told, until the program closes the connection; at a network's speed
// (1 MB/s), never quiet long enough for the drain to end.
TEST_F(DeadLink, FloodingRecorderIsCutOffAndTheNextOrderSucceeds)
{
    Start({"flood:1000000"}, Link::Tcp);
    WriteOrder(Link::Tcp);
    const ProgramRun run = RunProgram("tcp flood from byte");
    ASSERT_GE(run.silenceMs, 0) << run.out << sim->Log();
    std::printf("flood from %ld ms: order ended %+ld ms, program ended %+ld ms\n", run.silenceMs,
                run.orderEndMs - run.silenceMs, run.exitMs - run.silenceMs);
    std::vector<RequestResult_t> r = Results();
    ASSERT_GE(r.size(), 2u) << run.out << Events();
    EXPECT_EQ(r[0].Error, 0);
    EXPECT_EQ(r[1].Error, 1);
    EXPECT_EQ(r[1].ErrorCode, 27) << r[1].ErrorNumber << " " << r[1].ErrorText << Events();
    // The connection is closed: what follows fails on it at once.
    for (size_t i = 2; i < r.size(); ++i) {
        EXPECT_EQ(r[i].Error, 1) << i;
        EXPECT_EQ(r[i].ErrorCode, 1005) << i << " " << r[i].ErrorNumber << " " << r[i].ErrorText;
    }
    ASSERT_GE(run.orderEndMs, 0) << run.out;
    EXPECT_LT(run.orderEndMs - run.silenceMs, 30000) << run.out << sim->Log();
    EXPECT_NE(sim->Log().find("flood ended after"), std::string::npos) << sim->Log();

    // A healthy recorder: the next order succeeds whole.
    Start({}, Link::Tcp);
    WriteOrder(Link::Tcp);
    const ProgramRun next = RunProgram("connection from");
    r = Results();
    ASSERT_EQ(r.size(), 4u) << next.out << Events();
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i].Error, 0) << i << " " << r[i].ErrorNumber << " " << r[i].ErrorCode;
    EXPECT_EQ(Read("tp_1.0a").size(), 214u + 30005u);
}

} // namespace deadlink_test
