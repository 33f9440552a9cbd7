// Service control over the services stand-in, with the message-queue server
// of tools/ as the service, and the computer's name.
#include "SharedUnit/Common/Hvsdebug.h"
#include "SharedUnit/Common/ServiceManager.h"
#include "platform/services/ComputerName.h"

#include <gtest/gtest.h>
#include "tests/LibSrc/Hopper/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using HarlVontar::TServiceManager;

namespace {

using hoppertest::ExceptionText;
using hoppertest::FreePort;

// Tells only the state of the moment: it makes one connect to the loopback port and closes the
// socket again at once, whichever way the connect went. A server that has not bound its port yet
// gives false, so the tests go through WaitAccepts right after a start.
bool Accepts(unsigned short port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Polls (bounded) until the port accepts or refuses as wanted.
bool WaitAccepts(unsigned short port, bool wanted)
{
    // A thousand probes with 10 ms between them, so at least ten seconds pass before the answer is
    // false. The probe comes before the sleep, so a state already reached costs no delay.
    for (int i = 0; i < 1000; ++i) {
        if (Accepts(port) == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/hvsvcXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        setenv("CORVANE_SERVICES_DIR", m_dir.c_str(), 1);
        m_port = FreePort();
        Describe("SorrelMqServer", ServerCommand(m_port));
    }
    void TearDown() override
    {
        // Stop whatever a test left running.
        for (const char* name : {"Dependent", "SorrelMqServer"}) {
            // Dependent stands first in the list because SorrelMqServer refuses to stop while
            // Dependent runs. Each name has its own try, so a name without a description, which
            // throws from the constructor, does not keep the other service from being stopped.
            try {
                TServiceManager(name).Stop();
            } catch (...) {
            }
        }
        unsetenv("CORVANE_SERVICES_DIR");
        EXPECT_EQ(0, std::system(("rm -rf '" + m_dir + "'").c_str()));
    }
    static std::string ServerCommand(unsigned short port)
    {
        return std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/mq_server.py --port " +
               std::to_string(port) + " --udp-port -1";
    }
    void Describe(const std::string& name, const std::string& command, const std::string& extra = "")
    {
        // The stream closes when the function returns, so the description is complete before a
        // TServiceManager looks for it. extra must bring its own line ends:
        // "Dependencies=SorrelMqServer\n" becomes the third line, after the comment and the
        // command.
        std::ofstream f(m_dir + "/" + name + ".service");
        f << "# test service\nBinaryPathName=" << command << "\n" << extra;
    }
    std::string m_dir;
    unsigned short m_port = 0;
};

TEST_F(ServiceManagerTest, StartMakesThePortAcceptAndStopClosesIt)
{
    std::ostringstream trace;
    // Attached before the manager is built, so that lines traced by its constructor are caught
    // too. The Remove below must run while trace is still alive, since the shared stream writes
    // into it.
    HarlVontar::TraceStream().AddStream(&trace);
    {
        TServiceManager service("SorrelMqServer");
        EXPECT_EQ("SorrelMqServer", service.GetName());
        service.Start();
        EXPECT_TRUE(WaitAccepts(m_port, true));
        service.Start(); // already running: no exception
        service.Stop();
        EXPECT_TRUE(WaitAccepts(m_port, false));
        service.Stop(); // already stopped: no exception
    }
    HarlVontar::TraceStream().rdbuf()->Remove(&trace);
    const std::string text = trace.str();
    // Searched as one string: the second line must follow the first directly, with no time or
    // level letter before it.
    EXPECT_NE(std::string::npos,
              text.find("Opening service SorrelMqServer\nService SorrelMqServer opened\n"));
    EXPECT_NE(std::string::npos, text.find("[d] Starting service SorrelMqServer\n"));
    EXPECT_NE(std::string::npos, text.find("[d] Service SorrelMqServer started\n"));
    EXPECT_NE(std::string::npos, text.find("[d] Stopping service SorrelMqServer\n"));
    EXPECT_NE(std::string::npos, text.find("[d] Service SorrelMqServer stopped\n"));
}

TEST_F(ServiceManagerTest, ExceptionTexts)
{
    // The constructor alone refuses these names, as neither lambda calls Start. Each later case
    // first writes a description that differs from the working one in a single respect.
    EXPECT_EQ(
        "Service name (SorrelMessageQueueServer) is unknown",
        ExceptionText<TServiceManager::invalid_name>([] { TServiceManager("SorrelMessageQueueServer"); }));
    EXPECT_EQ("Service name (bad/name) is unknown",
              ExceptionText<TServiceManager::invalid_name>([] { TServiceManager("bad/name"); }));

    Describe("Disabled", ServerCommand(m_port), "StartType=disabled\n");
    EXPECT_EQ("Access denied (Service disabled)",
              ExceptionText<TServiceManager::access_denied>([] { TServiceManager("Disabled").Start(); }));

    Describe("PathLess", "/no/such/program --flag");
    EXPECT_EQ("Service path name is unknown for service (PathLess)",
              ExceptionText<TServiceManager::invalid_path_name>([] { TServiceManager("PathLess").Start(); }));
    Describe("Relative", "python3 x.py");
    EXPECT_THROW(TServiceManager("Relative").Start(), TServiceManager::invalid_path_name);

    Describe("Deleted", ServerCommand(m_port), "DeletePending=yes\n");
    EXPECT_EQ("Access denied (Service deleted)",
              ExceptionText<TServiceManager::access_denied>([] { TServiceManager("Deleted").Start(); }));

    Describe("Stranger", ServerCommand(m_port), "User=no-such-user-here\n");
    EXPECT_EQ("Access denied (Logon failure)",
              ExceptionText<TServiceManager::access_denied>([] { TServiceManager("Stranger").Start(); }));

    Describe("Orphan", ServerCommand(m_port), "Dependencies=Missing\n");
    EXPECT_EQ("Invalid dependency for service (Orphan)",
              ExceptionText<TServiceManager::invalid_dependency>([] { TServiceManager("Orphan").Start(); }));
    // Four of the refused descriptions hold a command for m_port, so a closed port here shows that
    // none of those starts left a server behind.
    EXPECT_FALSE(Accepts(m_port));

    TServiceManager service("SorrelMqServer");
    EXPECT_EQ("Control of service (SorrelMqServer) failed: The requested control is not valid for "
              "this service.",
              ExceptionText<TServiceManager::service_error>([&] { service.Control(200); }));
}

TEST_F(ServiceManagerTest, DependenciesStartFirstAndBlockTheStop)
{
    const unsigned short other = FreePort();
    Describe("Dependent", ServerCommand(other), "Dependencies=SorrelMqServer\n");
    TServiceManager dependent("Dependent");
    dependent.Start();
    // Only Dependent was started, so this port accepting shows that SorrelMqServer was started for
    // it.
    EXPECT_TRUE(WaitAccepts(m_port, true));
    EXPECT_TRUE(WaitAccepts(other, true));
    TServiceManager server("SorrelMqServer");
    EXPECT_EQ("Invalid dependency for service (SorrelMqServer)",
              ExceptionText<TServiceManager::invalid_dependency>([&] { server.Stop(); }));
    EXPECT_TRUE(Accepts(m_port));
    dependent.Stop();
    server.Stop();
    EXPECT_TRUE(WaitAccepts(m_port, false));
}

TEST(ComputerNameTest, SettingAndRealNames)
{
    setenv("CORVANE_COMPUTER_NAME", "a-rather-long-machine-name.example.org", 1);
    EXPECT_EQ("a-rather-long-machine-name.example.org", HarlVontar::GetLocalComputerName());
    char small[8];
    DWORD size = sizeof small;
    EXPECT_FALSE(GetComputerNameExA(ComputerNameDnsFullyQualified, small, &size));
    EXPECT_EQ(ERROR_MORE_DATA, static_cast<long>(GetLastError()));
    // The failed call stores the size it needs: 38 characters of the name plus the terminating
    // null make 39.
    EXPECT_EQ(39u, size);
    char host[64];
    size = sizeof host;
    ASSERT_TRUE(GetComputerNameExA(ComputerNameNetBIOS, host, &size));
    // The short form ends at the first dot and is not cut to the 15 characters usual for NetBIOS
    // names: all 26 are kept.
    EXPECT_STREQ("a-rather-long-machine-name", host);
    unsetenv("CORVANE_COMPUTER_NAME");
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    const std::string real = HarlVontar::GetLocalComputerName();
    EXPECT_FALSE(real.empty());
    // rfind from position 0 can match only at the start, so this is a prefix test: the real name
    // may go on after the host name, for example with a domain.
    EXPECT_EQ(0u, real.rfind(name, 0)) << real;
}

} // namespace
