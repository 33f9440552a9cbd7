// The fixture of the link-thread tests: the real main window with a double
// of the IPC dispatcher, link threads over the scripted connection, request
// files written per test, the response file and the event log read back.
#pragma once

#include "FakeConnection.h"

#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/records/DFRObject.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindow.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "platform/vcl/Exception.h"
#include "platform/win32/HandOver.h"
#include "platform/window/Window.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using linktest::FakeConnection;
using linktest::Script;
using platform::window::MessageLoop;

namespace linktest {

// Runs link threads under a real main window and reads back what an order left behind. A test
// writes the request file, calls Make to build the window, and then RunOrder, which starts the
// transaction and pumps messages until the thread has gone. The window gets factories for its
// dispatcher and link threads, so FakeIPC and FakeConnection write to the same script and their
// lines form one journal in order of arrival. Header and Results then decode the response file,
// while States and Events give the thread's states and the event log.
class FakeIPC : public ICorvaneIPC {
public:
    explicit FakeIPC(Script& s) : m_S(s) {}
    bool Init(TfoMain*, const TCommandLine&) override { return true; }
    void ProcessMessage(uint16_t, const uint8_t*, ILinkThread*, int) override {}
    void ProcessPloverMessage(const std::string&, ILinkThread*) override {}
    void SendAlive(uint32_t, bool) override {}
    void SendActionResponse(uint32_t v, bool result) override
    {
        // A true result is journaled as "ipc result 77" and a false one as "ipc ended 77", so
        // Count can tell them apart.
        m_S.Add(std::string(result ? "ipc result " : "ipc ended ") + std::to_string(v));
    }
    void SendProgress(const MSG&) override {}
    void SignalInboundCall(const MSG& m, uint8_t type) override
    {
        m_S.Add("ipc call " + std::to_string(m.wParam) + " " + std::to_string(m.lParam) + " " +
                std::to_string(type));
    }
    void ForwardRecord(const MSG&) override {}

private:
    Script& m_S;
};

// Pumps the calling thread's messages between checks, because the window's work is done there and
// a plain sleep would stall it. The condition is tested before the clock, so it gets at least one
// look even with ms at 0.
template <typename P>
inline bool PumpUntil(P p, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MessageLoop::PumpOnce(5);
    }
    return true;
}

// Each fragment is pasted in as it stands and must end in a line break, or it runs into the next
// key or section. The general part comes last, so request sections can be appended to the result.
inline std::string Base(const std::string& device, const std::string& connection, const std::string& general)
{
    return "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\nDeviceType=2\n"
           "DeviceName=North feeder\n" +
           device + "[ConnectionParam]\n" + connection + "AccessType=0\nIPAddress=127.0.0.1\n" +
           "[General]\n" + general;
}

class LinkThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = m_tmp.Path();
        ::setenv("CORVANE_RUNTIME_DIR", dir.c_str(), 1);
        // Both icon names are registered before a test can build the window.
        platform::window::RegisterIconResource("TRAYICONOFF");
        platform::window::RegisterIconResource("TRAYICONON");
        Application().Reset();
        g_DebugMask = 9;
        // TearDown puts back 1000, so these seconds run twenty times shorter during a test.
        TLinkThread::SetSecondLength(50);
        // States are stored under a lock because the link thread may report one while the test
        // reads the list.
        TLinkThread::SetStateObserver([this](int s) {
            std::lock_guard<std::mutex> g(m_StatesLock);
            m_States.push_back(s);
        });
        m_Log = std::make_unique<TEventLogging>(0, (dir + "/events.log").c_str(), nullptr);
    }
    void TearDown() override
    {
        // The window goes first, so its destruction still finds the observer, the executors and
        // the log in place.
        window.reset();
        // The observer captures this fixture and is held outside it; left set, it would call into
        // a destroyed object.
        TLinkThread::SetStateObserver(nullptr);
        TLinkThread::SetSecondLength(1000);
        // Executors outlive a test unless cleared, and would serve the requests of the next one.
        for (int k : {1, 2, 6, 7, 8})
            SetRequestExecutor(k, nullptr);
        m_Log.reset();
        g_CorvaneParams = TCommandLine();
    }

    void Make(const std::string& options = "/i1 /wh77 /rm2")
    {
        // Starting from a fresh object keeps the options of an earlier Make from lingering.
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine(options + " /dX");
        g_CorvaneParams.SetWorkingDirectory(dir);
        window = std::make_unique<TfoMain>(
            nullptr, [this] { return std::make_unique<FakeIPC>(script); },
            [this](bool answer, int16_t line) {
                auto c = std::make_unique<FakeConnection>(script);
                // The raw pointer is taken before the move, which leaves c empty.
                fake = c.get();
                auto l = std::make_unique<TLinkThread>(answer, line, std::move(c));
                // The window receives the thread itself; link is good only while that thread
                // lives.
                link = l.get();
                return l;
            });
    }
    void Write(const std::string& text)
    {
        std::ofstream f(dir + "/corvane.req", std::ios::trunc);
        f << text;
    }
    // Runs one order in call-out mode and waits for the end of the thread.
    void RunOrder()
    {
        window->StartTransaction(true, 0);
        // A failed assertion returns from RunOrder only, so the calling test goes on; the journal
        // is printed to show how far the order came.
        ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; })) << Calls();
    }
    bool WaitState(int state)
    {
        // LinkThread is checked first so that link is not followed once the thread has gone. A
        // state that comes and goes between two looks is missed here, but States still lists it.
        bool ok = PumpUntil([&] { return window->LinkThread() && link->GetLinkState() == state; });
        if (!ok) {
            std::string s;
            for (int x : States())
                s += std::to_string(x) + " ";
            ADD_FAILURE() << "states " << s << " calls " << Calls() << " events " << Events();
        }
        return ok;
    }
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> g(m_StatesLock);
        return m_States;
    }
    std::string Calls()
    {
        std::string s;
        for (auto& c : script.Calls())
            s += c + "; ";
        return s;
    }
    std::string Response() { return Response(dir); }
    // The response file of the order of another working folder.
    static std::string Response(const std::string& folder)
    {
        // A response file that does not exist reads as an empty string.
        std::ifstream f(folder + "/corvane.rsp", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    TransactionResult_t Header() { return Header(dir); }
    static TransactionResult_t Header(const std::string& folder)
    {
        TransactionResult_t h{};
        std::string r = Response(folder);
        EXPECT_GE(r.size(), sizeof h);
        // A response that is too short marks the test as failed and gives a zeroed header, instead
        // of copying past the end of the text.
        if (r.size() >= sizeof h)
            std::memcpy(&h, r.data(), sizeof h);
        return h;
    }
    std::vector<RequestResult_t> Results() { return Results(dir); }
    static std::vector<RequestResult_t> Results(const std::string& folder)
    {
        std::string r = Response(folder);
        std::vector<RequestResult_t> v;
        // Fixed-size records follow the header. An incomplete one at the end is left out: a
        // header, two records and 3 more bytes give two results.
        for (size_t off = sizeof(TransactionResult_t); off + sizeof(RequestResult_t) <= r.size();
             off += sizeof(RequestResult_t)) {
            RequestResult_t x;
            // Copied out because a record's place in the string need not suit the alignment of its
            // type.
            std::memcpy(&x, r.data() + off, sizeof x);
            v.push_back(x);
        }
        return v;
    }
    std::string Events() { return corvane::test::ReadFile(dir + "/events.log"); }

    corvane::test::TempDir m_tmp;
    std::string dir;
    // Declared before the window and so destroyed after it, as the dispatcher and the connections
    // refer to it.
    Script script;
    FakeConnection* fake = nullptr;
    TLinkThread* link = nullptr;
    std::unique_ptr<TfoMain> window;
    std::unique_ptr<TEventLogging> m_Log;
    std::mutex m_StatesLock;
    std::vector<int> m_States;
};

// The number a key of a JSON text holds ("key": n), 0 when it has none.
inline size_t Number(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\": ");
    // The 4 covers two quotes, the colon and the space: for "size": 42 found at 0, the number
    // starts at 0 + 4 + 4 = 8. A value that is not a number makes stoul throw.
    return at == std::string::npos ? 0 : std::stoul(json.substr(at + key.size() + 4));
}

inline int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The program's temporaries (files and folders) in a folder, by name.
inline std::vector<std::string> OwnTemporaries(const std::string& folder)
{
    std::vector<std::string> names;
    // Looks at the folder itself and not below it; the order of the entries is unspecified, so
    // sort the names before comparing lists.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (platform::win32::IsOwnTemporaryName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace linktest
