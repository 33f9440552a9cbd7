// Server discovery on 127.255.255.255 and the registry settings.
#include "LibSrc/Hopper/HopperDiscovery.h"

#include "SharedUnit/Common/Registry.h"
#include "platform/sockets/IdUDPBase.h"

#include "MqServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace HarlVontar::Hopper;
using hoppertest::MqServer;
using hoppertest::TraceCapture;

namespace {

// Discovery stays on the loopback network, also when the program is run
// without the test's environment.
const bool g_loopbackBroadcast = setenv("CORVANE_HOPPER_BROADCAST", "127.255.255.255", 0) == 0;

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
    std::sort(found.begin(), found.end());
    EXPECT_EQ(std::make_pair(std::string("first"), first.Port()), found[0]);
    EXPECT_EQ(std::make_pair(std::string("second"), second.Port()), found[1]);
    EXPECT_TRUE(trace.Contains("[l] Unkwown Message = [this is no answer...]\n"));
    // The request datagram is the text alone.
    ASSERT_TRUE(first.WaitForLog("<GetServerInfo/>", 1));
    ASSERT_TRUE(second.WaitForLog("<GetServerInfo/>", 1));
}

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
    const unsigned short port = quiet.UdpPort();
    quiet.Stop();
    EXPECT_TRUE(GetActiveServers(port, 100).empty());
}

TEST(DiscoveryTest, LongJunkIsCutInTheTraceAndReadingGoesOn)
{
    TIdUDPBase udp;
    std::string ip;
    int port = 0;
    udp.ReceiveString(ip, port, 0);  // binds the socket
    TIdUDPBase sender;
    const std::string junk(60, 'j');
    sender.Send("127.0.0.1", udp.LocalPort(), junk);
    sender.Send("127.0.0.1", udp.LocalPort(), "<GetServerInfo Name=\"after\" Port=\"1\"/>");
    sender.Send("127.0.0.1", udp.LocalPort(), std::string("<GetServerInfo Name=\"nul\" Port=\"2\"/>") + '\0' + "tail");
    TraceCapture trace;
    auto servers = ReadServerAnswers(udp, 1000);
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("after", servers[0].GetName());
    EXPECT_EQ("nul", servers[1].GetName());
    EXPECT_TRUE(trace.Contains("Unkwown Message = [" + std::string(50, 'j') + "...]\n"));
}

TEST(DiscoveryTest, SocketErrorsAreStandardExceptions)
{
    setenv("CORVANE_HOPPER_BROADCAST", "not an address", 1);
    EXPECT_THROW(GetActiveServers(3231, 0), std::runtime_error);
    setenv("CORVANE_HOPPER_BROADCAST", "127.255.255.255", 1);
    EXPECT_THROW(GetActiveServers(0, 0), std::runtime_error);
}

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
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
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
    SetDword("ServerPort", 70000);
    SetString("UDPServerPort", "3000");
    TraceCapture trace;
    EXPECT_EQ(3232, GetServerPortFromRegistry());
    EXPECT_EQ(3231, GetUDPServerPortFromRegistry());
    EXPECT_TRUE(trace.Contains("[W] Registry value ServerPort = 70000 is no port; using port 3232"));
    EXPECT_TRUE(trace.Contains("[W] Registry value UDPServerPort is no REG_DWORD; using port 3231"));
}

} // namespace
