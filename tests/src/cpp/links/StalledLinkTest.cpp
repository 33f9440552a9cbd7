// A record download behind a faulty link: a relay between the program and
// the simulated recorder (tools/sim_recorder.py on loopback TCP,
// tools/serial_relay.py between two pseudo-terminal pairs, or
// tools/tcp_relay.py between the modem simulator's call and the recorder
// when the program dials through tools/modem_sim.py) that passes the
// stream unchanged, trickles one byte every 2 s from the middle of the record
// on (or one byte every half second, under every pause the protocol allows
// between bytes, so that only the exchange's own deadline ends it), falls
// silent there, or closes the connection there; or the modem's carrier goes
// there.  The order is a directory request and two record
// requests: the healthy one passes whole, a trickle or a silence fails the
// record with the time-out (1008) well within 3 minutes, a closed link or a
// lost carrier with the disconnection (1005), and the program goes on: the
// response file holds the failure and the next order is served.  The
// failure's text names the record, the bytes it came to of the record's,
// and how long the link was silent or how slowly it still received (or the
// modem's word), each as the case says.
#include "SimLinkFixture.h"

#include "src/cpp/records/RecordRequests.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

using namespace linktest;

namespace {

enum class Link { Tcp, Blocks, Zmodem, Modem };
enum class Fault { Trickle, QuickTrickle, Silence, Cut, CarrierLost, SilentLine };

struct FaultCase {
    Link link;
    Fault fault;
    // The record's result code and the whole of its text, as a pattern
    // whose groups are the numbers it names: the bytes reached, then the
    // seconds silent; or the rate, the bytes reached and the seconds the
    // slow exchange ran; or the bytes reached alone.
    int32_t code;
    const char* text;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << (c.link == Link::Tcp      ? "Tcp"
            : c.link == Link::Blocks ? "Blocks"
            : c.link == Link::Modem  ? "Modem"
                                     : "Zmodem")
        << (c.fault == Fault::Trickle        ? "Trickle"
            : c.fault == Fault::QuickTrickle ? "QuickTrickle"
            : c.fault == Fault::Silence      ? "Silence"
            : c.fault == Fault::Cut          ? "Cut"
            : c.fault == Fault::CarrierLost  ? "CarrierLost"
                                             : "SilentLine");
}

class LinkFault : public SimLinkTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // 3000 rows of 5 words: a record of 30005 bytes.
    static constexpr unsigned kRows = 3000;
    static constexpr size_t kRecordBytes = 5 + kRows * 10;

    // The fault's option of the relay (or of the modem, for a lost carrier).
    static std::string FaultOption(Fault fault)
    {
        return fault == Fault::Silence       ? "--stall-at"
               : fault == Fault::Cut         ? "--cut-at"
               : fault == Fault::CarrierLost ? "--drop-carrier-after"
                                             : "--trickle-at";
    }
    void StartLink(std::string faultOption, long faultAt)
    {
        // The modem's own fault is not the relay's.
        std::vector<std::string> modemArgs;
        if (faultOption == "--drop-carrier-after") {
            modemArgs = {faultOption, std::to_string(faultAt)};
            faultOption.clear();
        }
        modem.reset();
        relay.reset();
        sim.reset();
        nearPty.reset();
        farPty.reset();
        map.reset();
        relayPort.reset();
        lines.reset();
        std::vector<std::string> args = {"--records", recordsFile};
        args.insert(args.end(), simFaults.begin(), simFaults.end());
        std::vector<std::string> relayArgs;
        std::string relayTool;
        if (GetParam().link == Link::Tcp || GetParam().link == Link::Modem) {
            if (GetParam().link == Link::Tcp)
                args.insert(args.end(), {"--tcp-transfer", "--tcp-record", "1024"});
            StartSim("{}", args);
            const std::string ready = dir + "/relay.port";
            ::remove(ready.c_str());
            relayTool = "tools/tcp_relay.py";
            relayArgs = {"--to", std::to_string(sim->Port()), "--ready", ready};
            if (!faultOption.empty())
                relayArgs.insert(relayArgs.end(), {faultOption, std::to_string(faultAt)});
            if (!faultOption.empty() && GetParam().fault == Fault::QuickTrickle)
                relayArgs.insert(relayArgs.end(), {"--every", "0.5"});
            StartRelay(relayTool, relayArgs);
            EXPECT_TRUE(links_test::WaitForPath(ready, 20)) << "the relay did not start";
            const std::string relayAt = std::to_string(std::atoi(ReadRelayPort(ready).c_str()));
            if (GetParam().link == Link::Tcp)
                relayPort = std::make_unique<links_test::TSetting>("CORVANE_ORV_TCP_PORT", relayAt);
            else
                StartModem(relayAt, modemArgs);
        } else {
            nearPty = std::make_unique<links_test::TPtyPair>(dir, "near-a", "near-b");
            farPty = std::make_unique<links_test::TPtyPair>(dir, "far-a", "far-b");
            map = std::make_unique<links_test::TSetting>("CORVANE_COM_MAP", "COM1=" + nearPty->A);
            args.insert(args.end(), {"--device", farPty->B});
            relayArgs = {"--a", nearPty->B, "--b", farPty->A};
            if (!faultOption.empty())
                relayArgs.insert(relayArgs.end(), {faultOption, std::to_string(faultAt)});
            if (!faultOption.empty() && GetParam().fault == Fault::QuickTrickle)
                relayArgs.insert(relayArgs.end(), {"--every", "0.5"});
            StartRelay("tools/serial_relay.py", relayArgs);
            StartSim("{}", args);
        }
    }
    void StartRelay(const std::string& tool, const std::vector<std::string>& args)
    {
        std::string cmd = "exec '" + std::string(CORVANE_PYTHON) + "' '" + links_test::SourcePath(tool) + "'";
        for (const std::string& a : args)
            cmd += " '" + a + "'";
        cmd += " 2>'" + dir + "/relay.err'";
        relay = std::make_unique<links_test::TChild>(std::vector<std::string>{"/bin/sh", "-c", cmd});
    }
    // The modem on line 0 whose number 555 reaches the relay.
    void StartModem(const std::string& relayAt, const std::vector<std::string>& faultArgs)
    {
        const std::string link = dir + "/modem.link";
        ::remove(link.c_str());
        std::vector<std::string> argv = {CORVANE_PYTHON, links_test::SourcePath("tools/modem_sim.py"),
                                         "--link-file",  link,
                                         "--log",        dir + "/modem.log",
                                         "--number",     "555=connect:115200",
                                         "--bridge",     "tcp:127.0.0.1:" + relayAt};
        argv.insert(argv.end(), faultArgs.begin(), faultArgs.end());
        modem = std::make_unique<links_test::TChild>(argv);
        ASSERT_TRUE(links_test::WaitForPath(link, 20)) << "the modem simulator did not start";
        std::string device = corvane::test::ReadFile(link);
        while (!device.empty() && (device.back() == '\n' || device.back() == '\r'))
            device.pop_back();
        lines = std::make_unique<links_test::TSetting>("CORVANE_TAPI_LINES", device + "=Simulated modem");
    }
    std::string ReadRelayPort(const std::string& ready) { return corvane::test::ReadFile(ready); }
    std::string RelayLines() { return corvane::test::ReadFile(dir + "/relay.err"); }
    std::string ModemLines() { return corvane::test::ReadFile(dir + "/modem.log"); }

    // The order: the directory, then two requests of record 1.
    std::vector<RequestResult_t> RunOrder(int seconds)
    {
        RegisterRecordExecutors();
        std::string text = "NbRequest=3\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n";
        for (int i = 0; i < 2; ++i)
            text +=
                "[Request" + std::to_string(2 + i) + "]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\n";
        text = Request(text);
        const std::string tcp = "AccessType=0\nIPAddress=127.0.0.1\n";
        if (GetParam().link == Link::Modem)
            text.replace(text.find(tcp), tcp.size(), "AccessType=2\nTapiLineID=0\nPhoneNbr=555\n");
        else if (GetParam().link != Link::Tcp)
            text.replace(text.find(tcp), tcp.size(), "AccessType=1\nComPort=1\nBaudRate=115200\n");
        if (GetParam().link == Link::Zmodem)
            text.replace(text.find("[ConnectionParam]\n"), 18, "[ConnectionParam]\nProtocol=1\n");
        Write(text);
        MakeReal();
        window->StartTransaction(true, 0);
        EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, seconds * 1000)) << Calls();
        window.reset();
        return Results();
    }
    // Bytes the recorder sent through the relay in the healthy order.
    long HealthyStreamBytes()
    {
        long bytes = -1;
        const std::regex pattern(GetParam().link == Link::Tcp || GetParam().link == Link::Modem
                                     ? "closed after ([0-9]+) bytes"
                                     : "quiet after ([0-9]+) bytes");
        PumpUntil(
            [&] {
                const std::string lines = RelayLines();
                for (std::sregex_iterator i(lines.begin(), lines.end(), pattern), end; i != end; ++i)
                    bytes = std::max(bytes, std::atol((*i)[1].str().c_str()));
                return bytes > static_cast<long>(2 * kRecordBytes);
            },
            20000);
        return bytes;
    }

    std::unique_ptr<links_test::TChild> relay;
    std::unique_ptr<links_test::TPtyPair> nearPty;
    std::unique_ptr<links_test::TPtyPair> farPty;
    std::unique_ptr<links_test::TSetting> map;
    std::unique_ptr<links_test::TSetting> relayPort;
    std::unique_ptr<links_test::TChild> modem;
    std::unique_ptr<links_test::TSetting> lines;
    std::string recordsFile;
    // The simulated recorder's own faults.
    std::vector<std::string> simFaults;
};

TEST_P(LinkFault, RecordFailsWithTheTimeOutAndTheOrderGoesOn)
{
    recordsFile = dir + "/records.json";
    std::ofstream(recordsFile) << R"({"records": [{"number": 1, "samples": )" << kRows
                               << R"(, "analogs": 3, "digitals": 17}]})";

    // Through the relay without a fault both records arrive whole.
    StartLink("", 0);
    auto healthy = RunOrder(120);
    ASSERT_EQ(healthy.size(), 3u) << Events() << sim->Log();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(healthy[i].Error, 0)
            << i << ": " << healthy[i].ErrorNumber << " " << healthy[i].ErrorCode << Events();
    EXPECT_EQ(Read("tp_1.0a").size(), 214 + kRecordBytes);
    // The first record's stream ends about one record before the end of the
    // order's: the fault starts in its middle.
    const long total = HealthyStreamBytes();
    ASSERT_GT(total, static_cast<long>(2 * kRecordBytes)) << RelayLines();
    const long faultAt = total - static_cast<long>(kRecordBytes + kRecordBytes / 2);
    ::remove((data + "tp_1.0a").c_str());
    ::remove((dir + "/response.rsp").c_str());

    const Fault fault = GetParam().fault;
    // A line silent from the directory on: the recorder answers the frames
    // of the healthy order's before its "Ask Directory:" (0x29), then none.
    if (fault == Fault::SilentLine) {
        std::istringstream log(sim->Log());
        int frames = 0;
        for (std::string line; std::getline(log, line) && line.find("recv long 29") == std::string::npos;)
            frames += line.find(" recv ") != std::string::npos ? 1 : 0;
        simFaults = {"--fault", "silent-after:" + std::to_string(frames)};
        // The order then asks what the healthy one asked: nothing kept from
        // it (the parameter files) spares a frame.
        for (const auto& entry : std::filesystem::directory_iterator(data))
            if (entry.is_regular_file())
                std::filesystem::remove(entry.path());
    }
    StartLink(fault == Fault::SilentLine ? std::string() : FaultOption(fault), faultAt);
    simFaults.clear();
    const auto start = std::chrono::steady_clock::now();
    auto r = RunOrder(180);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("order with a %s from byte %ld ended after %lld s\n", FaultOption(fault).c_str() + 2, faultAt,
                static_cast<long long>(seconds));
    EXPECT_LT(seconds, 180);
    // The failed record is the order's last result: a failed request ends
    // the list, and the response file is written.  On the silent line the
    // directory fails.
    const size_t failing = fault == Fault::SilentLine ? 0 : 1;
    ASSERT_EQ(r.size(), failing == 0 ? r.size() : 2u) << Events() << RelayLines();
    ASSERT_GT(r.size(), failing) << Events();
    if (failing == 1) {
        EXPECT_EQ(r[0].Error, 0);
    }
    EXPECT_EQ(r[failing].Error, 1);
    EXPECT_EQ(r[failing].ErrorCode, GetParam().code) << r[failing].ErrorNumber << Events() << RelayLines();
    const std::string mark = fault == Fault::Silence       ? "stall after"
                             : fault == Fault::Cut         ? "cut after"
                             : fault == Fault::CarrierLost ? "CARRIER-DROP"
                             : fault == Fault::SilentLine  ? "fault silent"
                                                           : "trickle from byte";
    const std::string faultLines = fault == Fault::CarrierLost  ? ModemLines()
                                   : fault == Fault::SilentLine ? sim->Log()
                                                                : RelayLines();
    EXPECT_NE(faultLines.find(mark), std::string::npos) << faultLines;

    // The text names the record, how far it came and how long the link
    // waited, or how slowly it still received.
    const std::string text(r[failing].ErrorText, strnlen(r[failing].ErrorText, sizeof r[failing].ErrorText));
    std::printf("the failed request's text: \"%s\"\n", text.c_str());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(GetParam().text))) << text << Events();
    if (fault == Fault::SilentLine) {
        // The directory's three tries of the read time-out, within the order.
        const long waited = std::atol(m[1].str().c_str());
        EXPECT_GE(waited, 20) << text;
        EXPECT_LE(waited, seconds + 1) << text;
    } else {
        const bool slow = fault == Fault::Trickle || fault == Fault::QuickTrickle;
        const long reached = std::atol(m[slow ? 2 : 1].str().c_str());
        // The fault came in the record's middle (its bytes on the line are a
        // few more than the record's own).
        EXPECT_GT(reached, static_cast<long>(kRecordBytes / 4)) << text;
        EXPECT_LT(reached, static_cast<long>(3 * kRecordBytes / 4)) << text;
        if (fault == Fault::Silence) {
            // At least the link's read time-out, at most the order's time.
            const long silent = std::atol(m[2].str().c_str());
            EXPECT_GE(silent, 5) << text;
            EXPECT_LE(silent, seconds + 1) << text;
        }
        if (slow) {
            // Far below the line's speed (a byte every 2 s or half second);
            // the exchange ran until its deadline.
            const std::string rate = m[1].str();
            EXPECT_TRUE(rate.rfind("1 byte in", 0) == 0 || std::atol(rate.c_str()) <= 10) << text;
            const long in = std::atol(m[3].str().c_str());
            EXPECT_GE(in, 2) << text;
            EXPECT_LE(in, seconds + 1) << text;
        }
    }

    // The program goes on with the next order, on a line without the fault.
    StartLink("", 0);
    auto next = RunOrder(120);
    ASSERT_EQ(next.size(), 3u) << Events();
    EXPECT_EQ(next[2].Error, 0) << next[2].ErrorNumber << " " << next[2].ErrorCode;
    EXPECT_EQ(Read("tp_1.0a").size(), 214 + kRecordBytes);
}

// The texts: a record that stopped, one that came too slowly, one whose link
// closed or whose modem lost its carrier.
constexpr const char* kStopped =
    "Communication timeout: record 1 stopped at ([0-9]+) of 30005 bytes, silent ([0-9]+) s";
constexpr const char* kSlow =
    "Communication timeout: record 1 slow, ([0-9]+ bytes? a second|1 byte in [0-9]+ s): "
    "([0-9]+) of 30005 in ([0-9]+) s";
constexpr const char* kClosed =
    "Communication link disconnected: closed in record 1 at ([0-9]+) of 30005 bytes";
constexpr const char* kNoCarrier =
    "Communication link disconnected: NO CARRIER in record 1 at ([0-9]+) of 30005 bytes";
constexpr const char* kNoAnswer = "Communication timeout: no answer to the directory in ([0-9]+) s";

INSTANTIATE_TEST_SUITE_P(Links, LinkFault,
                         ::testing::Values(FaultCase{Link::Tcp, Fault::Trickle, 1008, kSlow},
                                           FaultCase{Link::Blocks, Fault::Trickle, 1008, kSlow},
                                           FaultCase{Link::Zmodem, Fault::Trickle, 1008, kSlow},
                                           FaultCase{Link::Modem, Fault::Trickle, 1008, kSlow},
                                           FaultCase{Link::Modem, Fault::QuickTrickle, 1008, kSlow},
                                           FaultCase{Link::Tcp, Fault::Silence, 1008, kStopped},
                                           FaultCase{Link::Blocks, Fault::Silence, 1008, kStopped},
                                           FaultCase{Link::Modem, Fault::Silence, 1008, kStopped},
                                           FaultCase{Link::Tcp, Fault::QuickTrickle, 1008, kSlow},
                                           FaultCase{Link::Blocks, Fault::QuickTrickle, 1008, kSlow},
                                           FaultCase{Link::Zmodem, Fault::Silence, 1008, kStopped},
                                           FaultCase{Link::Tcp, Fault::Cut, 1005, kClosed},
                                           FaultCase{Link::Modem, Fault::Cut, 1005, kNoCarrier},
                                           FaultCase{Link::Modem, Fault::CarrierLost, 1005, kNoCarrier},
                                           FaultCase{Link::Tcp, Fault::SilentLine, 1008, kNoAnswer},
                                           FaultCase{Link::Blocks, Fault::SilentLine, 1008, kNoAnswer}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                             std::ostringstream s;
                             PrintTo(i.param, &s);
                             return s.str();
                         });

} // namespace
