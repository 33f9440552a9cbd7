// libHopperDll.so as its callers see it: the exported symbols, the classes and
// exceptions across the module boundary, and the trace chain set up at load.
#include "LibSrc/Hopper/Hopper.h"
#include "LibSrc/Hopper/HopperServer.h"

#include "MqServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace HarlVontar::Hopper;

namespace {

// Checks the built library from outside: which symbols it exports, how its classes and exceptions
// behave for a caller, and what it writes to the trace log. The symbol list comes from running nm
// on the library. The other tests call the library against a live MqServer, or against a port
// whose server is gone. The run must supply the library path and the log path through environment
// variables, and the tests don't depend on one another.
std::vector<std::string> DynamicSymbols()
{
    const char* so = std::getenv("CORVANE_HOPPER_DLL");
    EXPECT_NE(nullptr, so);
    std::vector<std::string> symbols;
    // ASSERT can't be used in a function that returns a value, so the failure is recorded and an
    // empty list returned, which the caller then asserts on.
    if (!so)
        return symbols;
    // Option -D takes the dynamic symbols, -C demangles them, and --defined-only leaves out those
    // the library merely imports.
    std::string cmd = std::string("nm -DC --defined-only '") + so + "'";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(nullptr, p);
    if (!p)
        return symbols;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        // "<address> <type> <name>"
        size_t first = s.find(' ');
        size_t second = s.find(' ', first + 1);
        // Demangled names may hold spaces, so only the first two separate columns. The 2 taken off
        // covers the separator and the line end: "12 T ab\n" has 8 characters with the second
        // space at 4, which leaves 2 for "ab".
        if (second != std::string::npos)
            symbols.push_back(s.substr(second + 1, s.size() - second - 2));
    }
    EXPECT_EQ(0, pclose(p));
    return symbols;
}

TEST(ExportsTest, OnlyTheHopperInterfaceIsExported)
{
    auto symbols = DynamicSymbols();
    ASSERT_FALSE(symbols.empty());
    for (const auto& s : symbols) {
        SCOPED_TRACE(s);
        // The namespace may stand anywhere in the name, because entries such as "typeinfo for ..."
        // have words in front of it.
        EXPECT_NE(std::string::npos, s.find("HarlVontar::Hopper::"));
        for (const char* helper :
             {"::Impl::", "TChannel", "TXml", "SharedResource", "HarlVontar::Registry", "TIdTCPClient",
              "TIdUDPBase", "TraceStream", "SendCommand", "ReadServerAnswers", "ReadPortFromRegistry",
              "ProcessAttach", "TTest::", "property_has_name", "ListeningThread"})
            EXPECT_EQ(std::string::npos, s.find(helper)) << helper;
    }
    std::set<std::string> names(symbols.begin(), symbols.end());
    // Passing 0 to rfind tests only the start of the name. An entry without an opening bracket
    // also matches names that go on before their parameters.
    auto has = [&](const std::string& prefix) {
        for (const auto& n : names)
            if (n.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    for (const char* required : {
             "HarlVontar::Hopper::MakeServer(",
             "HarlVontar::Hopper::GetActiveServers(unsigned short, long)",
             "HarlVontar::Hopper::GetServerNameFromRegistry",
             "HarlVontar::Hopper::GetServerPortFromRegistry()",
             "HarlVontar::Hopper::GetUDPServerPortFromRegistry()",
             "HarlVontar::Hopper::TServer::CreateQueue(",
             "HarlVontar::Hopper::TServer::GetQueue(",
             "HarlVontar::Hopper::TServer::DeleteQueue(",
             "HarlVontar::Hopper::TServer::GetQueueList() const",
             "HarlVontar::Hopper::TServer::~TServer()",
             "HarlVontar::Hopper::TQueue::PutMessage(",
             "HarlVontar::Hopper::TQueue::GetMessage",
             "HarlVontar::Hopper::TQueue::PeekMessage",
             "HarlVontar::Hopper::TQueueProperties::GetCapacity() const",
             "HarlVontar::Hopper::TServerInfo::GetPort() const",
             "typeinfo for HarlVontar::Hopper::TServer::connection_timeout",
             "typeinfo for HarlVontar::Hopper::TQueue::queue_timeout",
             "HarlVontar::Hopper::TTestSuite::Make()",
             "typeinfo for HarlVontar::Hopper::TTestSuite",
         })
        EXPECT_TRUE(has(required)) << required;
}

TEST(ExportsTest, ServerAndQueuesThroughTheSharedLibrary)
{
    hoppertest::MqServer mq;
    ServerPtr_t server = MakeServer("127.0.0.1", mq.Port(), 5000);
    TQueue q = server->CreateQueue("Dll", 2);
    q.PutMessage("<Started/>");
    // Peeking leaves the message in the queue, so GetMessage must return the same text. After that
    // the queue is empty, and the next read runs into its timeout.
    EXPECT_EQ("<Started/>", q.PeekMessage(1000));
    EXPECT_EQ("<Started/>", q.GetMessage(1000));
    auto list = server->GetQueueList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("Dll", list[0].GetName());
    try {
        q.GetMessage(100);
        FAIL() << "no exception";
    } catch (const TQueue::queue_timeout& e) {
        EXPECT_STREQ("Timeout on queue [Dll]", e.what());
    }
    try {
        // The queue created above still exists, so the same name is refused with a standard
        // exception type.
        server->CreateQueue("Dll", 2);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Invalid queue name [Dll]", e.what());
    }
}

TEST(ExportsTest, TraceChainIsSetUpAtLoad)
{
    const char* log = std::getenv("CORVANE_DEBUG_OUTPUT");
    ASSERT_NE(nullptr, log);
    unsigned short port;
    {
        // The server lives only in this block. Its port was in use a moment ago and now has no
        // listener, so connecting to it must fail.
        hoppertest::MqServer gone;
        port = gone.Port();
    }
    try {
        MakeServer("127.0.0.1", port, 1000);
        FAIL() << "no exception";
    } catch (const TServer::connection_timeout& e) {
        EXPECT_EQ(port, e.GetPort());
        EXPECT_EQ("127.0.0.1", e.GetServerName());
    }
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    // Default letters "!EWXI": the X line is shown, the l and d lines are not.
    const std::regex line("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[X\\] MakeChannel "
                          "\\(127\\.0\\.0\\.1:" +
                          std::to_string(port) + "\\) exception\\.\nReason: [^\n]+\n");
    // The entry spans two lines, with the reason on the second. Its wording depends on the system,
    // so the pattern accepts any text there that isn't empty.
    EXPECT_TRUE(std::regex_search(text.str(), line)) << text.str();
    EXPECT_EQ(std::string::npos, text.str().find("] [l] "));
    EXPECT_EQ(std::string::npos, text.str().find("TServer::~TServer()"));
}

} // namespace
