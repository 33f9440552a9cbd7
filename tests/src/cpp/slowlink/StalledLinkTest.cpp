// A record download behind a faulty link: a relay between the program and
// the simulated recorder (tools/tcp_relay.py on loopback TCP,
// tools/serial_relay.py between two pseudo-terminal pairs, or
// tools/tcp_relay.py between the modem simulator's call and the recorder
// when the program dials through tools/modem_sim.py) that passes the
// stream unchanged, trickles one byte every 2 s from the middle of the record
// on (or one byte every half second, under every pause the protocol allows
// between bytes, so that only the exchange's own deadline ends it), or falls
// silent there.  The order is a directory request and two record
// requests: the healthy one passes whole, a trickle or a silence fails the
// record with the time-out (1008) well within 3 minutes, and the program goes
// on: the response file holds the failure and the next order is served.
#include "tests/src/cpp/linkthread/SimLinkFixture.h"

#include "src/cpp/dispatch/RecordExecutors.h"

#include <chrono>
#include <cstdio>
#include <regex>

using namespace linktest;

namespace {

enum class Link { Tcp, Blocks, Zmodem, Modem };
enum class Fault { Trickle, QuickTrickle, Silence };

struct FaultCase {
    Link link;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << (c.link == Link::Tcp      ? "Tcp"
            : c.link == Link::Blocks ? "Blocks"
            : c.link == Link::Modem  ? "Modem"
                                     : "Zmodem")
        << (c.fault == Fault::Trickle        ? "Trickle"
            : c.fault == Fault::QuickTrickle ? "QuickTrickle"
                                             : "Silence");
}

class LinkFault : public SimLinkTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // 3000 rows of 5 words: a record of 30005 bytes.
    static constexpr unsigned kRows = 3000;
    static constexpr size_t kRecordBytes = 5 + kRows * 10;

    void StartLink(const std::string& faultOption, long faultAt)
    {
        modem.reset();
        relay.reset();
        sim.reset();
        nearPty.reset();
        farPty.reset();
        map.reset();
        relayPort.reset();
        lines.reset();
        std::vector<std::string> args = {"--records", recordsFile};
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
                StartModem(relayAt);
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
    void StartModem(const std::string& relayAt)
    {
        const std::string link = dir + "/modem.link";
        ::remove(link.c_str());
        modem = std::make_unique<links_test::TChild>(std::vector<std::string>{
            CORVANE_PYTHON, links_test::SourcePath("tools/modem_sim.py"), "--link-file", link, "--log",
            dir + "/modem.log", "--number", "555=connect:115200", "--bridge", "tcp:127.0.0.1:" + relayAt});
        ASSERT_TRUE(links_test::WaitForPath(link, 20)) << "the modem simulator did not start";
        std::string device = corvane::test::ReadFile(link);
        while (!device.empty() && (device.back() == '\n' || device.back() == '\r'))
            device.pop_back();
        lines = std::make_unique<links_test::TSetting>("CORVANE_TAPI_LINES", device + "=Simulated modem");
    }
    std::string ReadRelayPort(const std::string& ready) { return corvane::test::ReadFile(ready); }
    std::string RelayLines() { return corvane::test::ReadFile(dir + "/relay.err"); }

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

    const bool trickle = GetParam().fault != Fault::Silence;
    StartLink(trickle ? "--trickle-at" : "--stall-at", faultAt);
    const auto start = std::chrono::steady_clock::now();
    auto r = RunOrder(180);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("order with a %s from byte %ld ended after %lld s\n", trickle ? "trickle" : "silence",
                faultAt, static_cast<long long>(seconds));
    EXPECT_LT(seconds, 180);
    // The failed record is the order's last result: a failed request ends
    // the list, and the response file is written.
    ASSERT_EQ(r.size(), 2u) << Events() << RelayLines();
    EXPECT_EQ(r[0].Error, 0);
    EXPECT_EQ(r[1].Error, 1);
    EXPECT_EQ(r[1].ErrorCode, 1008) << r[1].ErrorNumber << Events() << RelayLines();
    EXPECT_NE(RelayLines().find(trickle ? "trickle from byte" : "stall after"), std::string::npos)
        << RelayLines();

    // The program goes on with the next order, on a line without the fault.
    StartLink("", 0);
    auto next = RunOrder(120);
    ASSERT_EQ(next.size(), 3u) << Events();
    EXPECT_EQ(next[2].Error, 0) << next[2].ErrorNumber << " " << next[2].ErrorCode;
    EXPECT_EQ(Read("tp_1.0a").size(), 214 + kRecordBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkFault,
    ::testing::Values(FaultCase{Link::Tcp, Fault::Trickle}, FaultCase{Link::Blocks, Fault::Trickle},
                      FaultCase{Link::Zmodem, Fault::Trickle}, FaultCase{Link::Modem, Fault::Trickle},
                      FaultCase{Link::Modem, Fault::QuickTrickle}, FaultCase{Link::Tcp, Fault::Silence},
                      FaultCase{Link::Blocks, Fault::Silence}, FaultCase{Link::Modem, Fault::Silence}),
    [](const ::testing::TestParamInfo<FaultCase>& i) {
        std::ostringstream s;
        PrintTo(i.param, &s);
        return s.str();
    });

} // namespace
