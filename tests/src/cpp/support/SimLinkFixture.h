// The link-thread fixture over the real connection manager and the
// simulated recorder (tools/sim_recorder.py) on loopback TCP.
#pragma once

#include "LinkFixture.h"

#include "src/cpp/links/ConnectionMgr.h"
#include "LinkTestSupport.h"

#include <sys/stat.h>

#include <cstdio>

namespace linktest {

inline uint16_t U16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

inline std::string Hex(const std::string& b, size_t from, size_t count)
{
    std::string h;
    char x[4];
    for (size_t i = from; i < from + count && i < b.size(); ++i) {
        std::snprintf(x, sizeof x, "%02X", static_cast<uint8_t>(b[i]));
        h += (h.empty() ? "" : " ") + std::string(x);
    }
    return h;
}

class SimLinkTest : public LinkThreadTest {
protected:
    void SetUp() override
    {
        LinkThreadTest::SetUp();
        data = dir + "/data/";
        ::mkdir(data.c_str(), 0700);
    }
    void TearDown() override
    {
        LinkThreadTest::TearDown();
        port.reset();
        sim.reset();
    }
    void StartSim(const std::string& paramsJson, std::vector<std::string> extra = {})
    {
        std::ofstream(dir + "/params.json") << paramsJson;
        sim.reset();
        port.reset();
        ::remove((dir + "/sim.port").c_str());
        std::vector<std::string> args = {"--number", "11", "--params", dir + "/params.json"};
        lark = false;
        for (size_t i = 0; i + 1 < extra.size(); ++i)
            if (extra[i] == "--series" && extra[i + 1] == "lark")
                lark = true;
        if (!lark)
            args.insert(args.end(), {"--series", "wren"});
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<links_test::TSimRecorder>(dir, args);
        port = std::make_unique<links_test::TSetting>("CORVANE_ORV_TCP_PORT", std::to_string(sim->Port()));
    }
    // The real link thread and connection manager, the session opened with
    // the simulated recorder's login.
    void MakeReal(const std::string& options = "")
    {
        g_CorvaneParams = TCommandLine();
        // The window-message IPC unless the options name another one.
        const std::string ipc = options.find("/i") == std::string::npos ? "/i1 " : "";
        g_CorvaneParams.ParseCommandLine(ipc + "/wh77 /rm2 /pwsecret " + options + " /dX");
        g_CorvaneParams.SetWorkingDirectory(dir);
        window = std::make_unique<TfoMain>(
            nullptr, [this] { return std::make_unique<FakeIPC>(script); },
            [this](bool answer, int16_t line) {
                auto l = std::make_unique<TLinkThread>(answer, line, std::make_unique<TConnectionMgr>());
                link = l.get();
                return l;
            });
    }
    // One order with one record request whose executor runs the parameter
    // download of kind 0 and keeps its result.
    int RunParameterRequest()
    {
        int result = -1;
        SetRequestExecutor(REQ_GET_DFR_RECORD, [&result](TLinkThread& l, TRequestFile&, int) {
            result = l.GetConnectionMgr().GetParameters(0, 0, nullptr, 0, 0);
        });
        Write(Request("NbRequest=1\n[Request1]\nRequestType=2\n"));
        MakeReal();
        RunOrder();
        window.reset();
        return result;
    }
    std::string Read(const std::string& name) { return corvane::test::ReadFile(data + name); }
    // The request file of the recorder started (a Lark is type 1).
    std::string Request(const std::string& requests)
    {
        std::string text =
            Base("DataDirectory=" + data + "\n", "HangupTimeout=0\nUserName=operator\n", requests);
        if (lark)
            text.replace(text.find("DeviceType=2"), 12, "DeviceType=1");
        return text;
    }

    std::string data;
    bool lark = false;
    std::unique_ptr<links_test::TSimRecorder> sim;
    std::unique_ptr<links_test::TSetting> port;
};

} // namespace linktest
