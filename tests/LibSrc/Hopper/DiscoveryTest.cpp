// Server discovery on 127.255.255.255 and the registry settings.
#include "LibSrc/Hopper/HopperDiscovery.h"

#include "SharedUnit/Common/Registry.h"
#include "platform/sockets/IdUDPBase.h"

#include "MqServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

using namespace HarlVontar::Hopper;
using hoppertest::MqServer;
using hoppertest::TraceCapture;

namespace {

// Discovery stays on the loopback network, also when the program is run
// without the test's environment.
const bool g_loopbackBroadcast = setenv("CORVANE_HOPPER_BROADCAST", "127.255.255.255", 0) == 0;

// The second responder is told to use the UDP port the first one got, so one request must reach
// both. The first also sends a junk datagram, which must be traced and must not count as a server.
TEST(DiscoveryTest, TwoRespondersAndAJunkDatagram)
{
    MqServer first({"--name", "first", "--udp-junk"}, true);
    MqServer second({"--name", "second", "--udp-port", std::to_string(first.UdpPort())}, true);
    ASSERT_EQ(first.UdpPort(), second.UdpPort());
    TraceCapture trace;
    auto servers = GetActiveServers(first.UdpPort(), 500);
    ASSERT_EQ(2u, servers.size());
    std::vector<std::pair<std::string, unsigned short>> found;
    for (const auto& s : servers)
        found.emplace_back(s.GetName(), s.GetPort());
    // The answers may arrive in either order. Sorting by name puts "first" in front of "second",
    // so the two index checks below hold either way.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(std::make_pair(std::string("first"), first.Port()), found[0]);
    EXPECT_EQ(std::make_pair(std::string("second"), second.Port()), found[1]);
    EXPECT_TRUE(trace.Contains("[l] Unkwown Message = [this is no answer...]\n"));
    // The request datagram is the text alone.
    ASSERT_TRUE(first.WaitForLog("<GetServerInfo/>", 1));
    ASSERT_TRUE(second.WaitForLog("<GetServerInfo/>", 1));
}

// The answer text states port 4711, and that number must come back instead of the port the
// datagram was sent from.
TEST(DiscoveryTest, AnswerStatesNameAndPortWhateverTheSender)
{
    MqServer mq({"--name", "named", "--answer-port", "4711"}, true);
    auto servers = GetActiveServers(mq.UdpPort(), 500);
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ("named", servers[0].GetName());
    EXPECT_EQ(4711, servers[0].GetPort());
    TServerInfo copy = servers[0];
    EXPECT_EQ("named", copy.GetName());
}

TEST(DiscoveryTest, NobodyAnswers)
{
    MqServer quiet({}, true);
    // The port is read while the responder still runs. After Stop the request goes to a port where
    // no answer is expected, and the result must be an empty list, not an exception.
    const unsigned short port = quiet.UdpPort();
    quiet.Stop();
    EXPECT_TRUE(GetActiveServers(port, 100).empty());
}

TEST(DiscoveryTest, LongJunkIsCutInTheTraceAndReadingGoesOn)
{
    // This test hands ReadServerAnswers a socket directly, without a broadcast. The datagrams are
    // sent before reading starts, so they wait in the socket's buffer and are read in the order
    // sent.
    TIdUDPBase udp;
    std::string ip;
    int port = 0;
    udp.ReceiveString(ip, port, 0); // binds the socket
    TIdUDPBase sender;
    const std::string junk(60, 'j');
    sender.Send("127.0.0.1", udp.LocalPort(), junk);
    sender.Send("127.0.0.1", udp.LocalPort(), "<GetServerInfo Name=\"after\" Port=\"1\"/>");
    // Appending '\0' as a char keeps the NUL and "tail" inside the datagram. The answer in front
    // of the NUL must still be read as server "nul".
    sender.Send("127.0.0.1", udp.LocalPort(),
                std::string("<GetServerInfo Name=\"nul\" Port=\"2\"/>") + '\0' + "tail");
    TraceCapture trace;
    auto servers = ReadServerAnswers(udp, 1000);
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("after", servers[0].GetName());
    EXPECT_EQ("nul", servers[1].GetName());
    // Of the 60 letters sent, the trace shows the first 50 and then three dots.
    EXPECT_TRUE(trace.Contains("Unkwown Message = [" + std::string(50, 'j') + "...]\n"));
}

TEST(DiscoveryTest, SocketErrorsAreStandardExceptions)
{
    setenv("CORVANE_HOPPER_BROADCAST", "not an address", 1);
    EXPECT_THROW(GetActiveServers(3231, 0), std::runtime_error);
    // The loopback address is set again before the second call, so there port 0 is what makes it
    // fail. It also keeps later tests in this process on loopback.
    setenv("CORVANE_HOPPER_BROADCAST", "127.255.255.255", 1);
    EXPECT_THROW(GetActiveServers(0, 0), std::runtime_error);
}

// The fixture points the registry at a temporary directory through an environment variable, so
// values stored by one test are not seen by the next. The setters write through the same registry
// API with the value type each test needs.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = hoppertest::MakeTempDir("registry");
        setenv("CORVANE_REGISTRY_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CORVANE_REGISTRY_DIR");
        EXPECT_EQ(0, std::system(("rm -rf '" + m_dir + "'").c_str()));
    }
    void SetDword(const char* name, DWORD value)
    {
        HKEY key = OpenKey();
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(key);
    }
    void SetString(const char* name, const std::string& value)
    {
        HKEY key = OpenKey();
        // For REG_SZ the length includes the terminating NUL, hence size() + 1: "3000" is stored
        // as 5 bytes.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    // RegCreateKeyExA opens the key when it exists and creates it otherwise, so the setters can be
    // called repeatedly. The caller must close the returned handle.
    HKEY OpenKey()
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\Hopper", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    std::string m_dir;
};

TEST_F(RegistryTest, DefaultsWithoutTheKey)
{
    EXPECT_EQ("127.0.0.1", GetServerNameFromRegistry());
    EXPECT_EQ(3232, GetServerPortFromRegistry());
    EXPECT_EQ(3231, GetUDPServerPortFromRegistry());
}

// The fallback works per value. Once ServerPort is stored the key exists, yet the other two
// settings still give their defaults until they are stored too.
TEST_F(RegistryTest, StoredValuesAndMissingOnes)
{
    SetDword("ServerPort", 4000);
    EXPECT_EQ(4000, GetServerPortFromRegistry());
    EXPECT_EQ(3231, GetUDPServerPortFromRegistry());
    EXPECT_EQ("127.0.0.1", GetServerNameFromRegistry());
    SetDword("UDPServerPort", 4001);
    SetString("ServerName", "mq.example");
    EXPECT_EQ(4001, GetUDPServerPortFromRegistry());
    EXPECT_EQ("mq.example", GetServerNameFromRegistry());
}

TEST_F(RegistryTest, ValuesThatAreNoPortGiveTheDefaultWithATrace)
{
    // 70000 fits a DWORD but not a 16-bit port. Cutting it to 16 bits would give 4464, so the
    // reader has to check the range before it converts.
    SetDword("ServerPort", 70000);
    // The text "3000" would be a usable number, but the value type is REG_SZ. It is not converted,
    // and the default 3231 is used.
    SetString("UDPServerPort", "3000");
    TraceCapture trace;
    EXPECT_EQ(3232, GetServerPortFromRegistry());
    EXPECT_EQ(3231, GetUDPServerPortFromRegistry());
    EXPECT_TRUE(trace.Contains("[W] Registry value ServerPort = 70000 is no port; using port 3232"));
    EXPECT_TRUE(trace.Contains("[W] Registry value UDPServerPort is no REG_DWORD; using port 3231"));
}

} // namespace

namespace {

// A responder on a UDP port of its own: it waits for the discovery request
// and answers its sender with `count` datagrams for `spreadMs` milliseconds,
// `distinct` different servers among them, the rest repeats and junk.
class FloodResponder {
public:
    FloodResponder(int count, int distinct, int spreadMs)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // The zeroed address leaves sin_port at 0, so the system picks a free port, and
        // getsockname then reads which one it was.
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The thread starts last because Run uses m_fd. The socket is already bound by then, so a
        // request sent right after construction waits in its buffer.
        m_thread = std::thread([=] { Run(count, distinct, spreadMs); });
    }
    ~FloodResponder()
    {
        // Run still uses the socket, so the join comes before close. This can block until the
        // whole flood is sent.
        m_thread.join();
        close(m_fd);
    }
    unsigned short Port() const { return m_port; }
    int Sent() const { return m_sent; }

private:
    void Run(int count, int distinct, int spreadMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        // The limit of 10 seconds lets the thread end, and the destructor return, when no request
        // ever comes.
        if (poll(&p, 1, 10000) <= 0)
            return;
        char buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
            return;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            // Every fifth datagram is junk, so 2,000 of 10,000 are. The others cycle through the
            // servers: with 3 distinct ones, i = 7 gives name "s1" and port 1001.
            std::string text = i % 5 == 4 ? std::string("junk ") + std::to_string(i)
                                          : "<GetServerInfo Name=\"s" + std::to_string(i % distinct) +
                                                "\" Port=\"" + std::to_string(1000 + i % distinct) + "\"/>";
            sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            ++m_sent;
            // Spread over the time asked for.
            auto due = start + std::chrono::milliseconds(static_cast<long long>(spreadMs) * i / count);
            // The due time counts from the start, so a late send does not delay the ones after it.
            // With 4000 ms and 10,000 datagrams, number 5000 is due at 2000 ms; with a spread of 0
            // there is no wait.
            std::this_thread::sleep_until(due);
        }
    }

    int m_fd = -1;
    unsigned short m_port = 0;
    // The count is raised on the responder's thread and may be read from another, so it is atomic.
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

TEST(DiscoveryTest, FloodOfAnswersEndsAtTheDeadlineWithAtMostTheCap)
{
    struct Case {
        const char* what;
        int distinct; // servers among the 10,000 datagrams
        int spreadMs; // how long the flood lasts
        // This is an upper bound, since datagrams may be lost.
        size_t expected;
    };
    const Case cases[] = {
        {"many servers at once", 5000, 0, MaxActiveServers},
        {"repeats that outlast the wait", 3, 4000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FloodResponder responder(10000, c.distinct, c.spreadMs);
        const auto start = std::chrono::steady_clock::now();
        auto servers = GetActiveServers(responder.Port(), 600);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // The allowance is the 600 ms wait plus 1500 ms of slack. If each datagram restarted the
        // wait, the 4000 ms flood would run past it. The responder's join comes after the time was
        // taken and does not count.
        EXPECT_LT(took, 600 + 1500);
        // Datagrams beyond the socket's buffer may be dropped on a loaded
        // machine: never more than the cap, and something arrives.
        EXPECT_LE(servers.size(), c.expected);
        EXPECT_GE(servers.size(), 1u);
        std::set<std::pair<std::string, unsigned short>> unique;
        for (const auto& s : servers)
            unique.insert(std::make_pair(s.GetName(), s.GetPort()));
        // The set drops equal pairs of name and port, so equal sizes mean that no server was
        // listed twice.
        EXPECT_EQ(servers.size(), unique.size());
    }
}

} // namespace
