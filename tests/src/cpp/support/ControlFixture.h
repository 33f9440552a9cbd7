// The fixture of the remote-control, configuration and PQ tests: the real
// main window and link thread, either with the real connection manager over
// TCP to the simulated recorder (tools/sim_recorder.py) or with the scripted
// connection; the pauses of the requests are recorded instead of slept.
#pragma once

#include "LinkFixture.h"
#include "LinkTestSupport.h"

#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/links/ConnectionMgr.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace control_test {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline uint16_t Get16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// One tagged record of a recorder file: u16 tag, u16 length, data.
struct Record {
    uint16_t Tag;
    std::string Data;
};

// The records after the 8-byte header (tag 1, length 4, 4 bytes).
inline std::vector<Record> Records(const std::string& file)
{
    std::vector<Record> v;
    size_t at = 0;
    while (at + 4 <= file.size()) {
        Record r{Get16(file, at), std::string()};
        size_t n = Get16(file, at + 2);
        r.Data = file.substr(at + 4, n);
        v.push_back(r);
        at += 4 + n;
    }
    return v;
}

class ControlTest : public linktest::LinkThreadTest {
protected:
    void SetUp() override
    {
        LinkThreadTest::SetUp();
        data = dir + "/data";
        ::mkdir(data.c_str(), 0700);
        SetControlSleeper([this](unsigned ms) {
            std::function<void(unsigned)> hook;
            {
                std::lock_guard<std::mutex> g(m_SleepLock);
                m_Sleeps.push_back(ms);
                hook = onSleep;
            }
            if (hook)
                hook(ms);
        });
        RegisterControlExecutors();
    }
    void TearDown() override
    {
        window.reset();
        SetControlSleeper(nullptr);
        for (int k : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100, 101, 102})
            SetRequestExecutor(k, nullptr);
        m_Port.reset();
        sim.reset();
        LinkThreadTest::TearDown();
    }

    // The simulated Wren of recorder 11 (the request files' DeviceSN).
    void StartSim(std::vector<std::string> args, const std::string& series = "wren")
    {
        m_Port.reset();
        sim.reset();
        std::vector<std::string> all = {"--series", series,       "--number", "11",      "--user",
                                        "",         "--password", "",         "--state", dir + "/state.json"};
        all.insert(all.end(), args.begin(), args.end());
        // Each recorder of a test has its own port and log files.
        sim = std::make_unique<links_test::TSimRecorder>(dir, all, "sim" + std::to_string(++m_SimCount));
        m_Port = std::make_unique<links_test::TSetting>("CORVANE_ORV_TCP_PORT", std::to_string(sim->Port()));
    }
    // The parameter files of the simulated recorder (one sub-recorder and
    // the PQ cards), which a status collection's parameter refresh fetches.
    std::vector<std::string> CurrentParameters(unsigned pqCards = 0)
    {
        std::string pq;
        for (unsigned i = 0; i < pqCards; ++i)
            pq += std::string(i ? ", " : "") + "{}";
        const std::string path = dir + "/params.json";
        std::ofstream(path)
            << R"({"system": {"version": 3, "letter": "F"}, "subs": [{"version": 7}], "pq": [)" << pq << "]}";
        return {"--params", path};
    }
    void Local(const std::string& name, const std::string& bytes)
    {
        std::ofstream f(data + "/" + name, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string Read(const std::string& name) { return corvane::test::ReadFile(data + "/" + name); }
    bool Exists(const std::string& name)
    {
        struct stat st;
        return ::stat((data + "/" + name).c_str(), &st) == 0;
    }

    // The request file of one order: sections of the requests as given.
    std::string Order(const std::vector<std::string>& requests, const std::string& device = "DeviceType=2\n")
    {
        std::string text = "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\n" + device +
                           "DeviceName=North feeder\nDataDirectory=" + data +
                           "/\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\nHangupTimeout=0\n"
                           "[General]\nNbRequest=" +
                           std::to_string(requests.size()) + "\n";
        for (size_t i = 0; i < requests.size(); ++i)
            text += "[Request" + std::to_string(i + 1) + "]\n" + requests[i];
        return text;
    }
    // Runs the order over the real connection manager.
    void RunReal(const std::string& requestFile, const std::string& options = "/i1 /wh77 /rm2")
    {
        RunScripted(
            requestFile,
            [this] {
                auto c = std::make_unique<TConnectionMgr>();
                real = c.get();
                return std::unique_ptr<IConnectionMgr>(std::move(c));
            },
            options);
    }
    // Runs the order over a connection made by the factory.
    void RunScripted(const std::string& requestFile, std::function<std::unique_ptr<IConnectionMgr>()> make,
                     const std::string& options = "/i1 /wh77 /rm2")
    {
        window.reset();
        Write(requestFile);
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine(options + " /dX");
        g_CorvaneParams.SetWorkingDirectory(dir);
        // As the suite grants it (its order 49).
        if (technician)
            g_CorvaneParams.SetTechnicianMode();
        window = std::make_unique<TfoMain>(
            nullptr, [this] { return std::make_unique<linktest::FakeIPC>(script); },
            [this, make](bool answer, int16_t line) {
                auto l = std::make_unique<TLinkThread>(answer, line, make());
                link = l.get();
                return l;
            });
        RunOrder();
    }
    std::vector<unsigned> Sleeps()
    {
        std::lock_guard<std::mutex> g(m_SleepLock);
        return m_Sleeps;
    }
    void ClearSleeps()
    {
        std::lock_guard<std::mutex> g(m_SleepLock);
        m_Sleeps.clear();
    }
    int SimCount(const std::string& what) { return sim ? sim->Count(what) : 0; }
    std::string SimLog() { return sim ? sim->Log() : std::string(); }
    std::string State() { return corvane::test::ReadFile(dir + "/state.json"); }

    std::string data;
    std::unique_ptr<links_test::TSimRecorder> sim;
    TConnectionMgr* real = nullptr;
    std::function<void(unsigned)> onSleep;
    // The orders run in the technician mode.
    bool technician = false;

private:
    std::unique_ptr<links_test::TSetting> m_Port;
    std::mutex m_SleepLock;
    std::vector<unsigned> m_Sleeps;
    int m_SimCount = 0;
};

} // namespace control_test
