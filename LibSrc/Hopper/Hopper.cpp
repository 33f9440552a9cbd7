#include "LibSrc/Hopper/HopperDiscovery.h"
#include "LibSrc/Hopper/HopperDocuments.h"

#include "SharedUnit/Common/Registry.h"
#include "SharedUnit/Common/SysUtils.h"
#include "platform/sockets/IdUDPBase.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace HarlVontar {
namespace Hopper {

namespace {

const char* const HV_SOURCE = "Hopper";
const char* const SettingsKey = "Software\\Harl\\Sorrel\\Hopper";
const char* const DefaultServerName = "127.0.0.1";
const unsigned short DefaultServerPort = 3232;
const unsigned short DefaultUDPServerPort = 3231;
// The broadcast address of discovery: a setting, so that tests can stay on
// the loopback network (127.255.255.255).
const char* const BroadcastSetting = "CORVANE_HOPPER_BROADCAST";

} // namespace

class TServerInfo::Impl {
public:
    Impl(const std::string& name, unsigned short port) : m_sName(name), m_wPort(port) {}
    const std::string m_sName;
    const unsigned short m_wPort;
};

TServerInfo::TServerInfo(const std::string& name, unsigned short port)
    : pImpl(new Impl(name, port))
{
}

TServerInfo::~TServerInfo() = default;

std::string TServerInfo::GetName() const
{
    return pImpl->m_sName;
}

unsigned short TServerInfo::GetPort() const
{
    return pImpl->m_wPort;
}

// Reads the answers that wait on the socket, until a receive yields nothing.
std::vector<TServerInfo> ReadServerAnswers(TIdUDPBase& udp, int timeoutMs)
{
    std::vector<TServerInfo> servers;
    std::string peerIP;
    int peerPort = 0;
    auto receive = [&]() {
        std::string text = udp.ReceiveString(peerIP, peerPort, timeoutMs);
        size_t nul = text.find('\0');
        return nul == std::string::npos ? text : text.substr(0, nul);
    };
    for (std::string text = receive(); !text.empty(); text = receive()) {
        if (peerIP.empty() && peerPort == 0)
            continue;
        GetServerInfo::TAnswer answer;
        auto root = MakeCommandRoot(CommandNames[cmdGetServerInfo], answer);
        TXmlDump buffer(0, text);
        if (buffer.Read(&root))
            servers.push_back(TServerInfo(answer.Name, answer.Port));
        else
            HV_TRACE('l', "Unkwown Message = [" << text.substr(0, 50) << "...]");
    }
    return servers;
}

std::vector<TServerInfo> GetActiveServers(unsigned short udpPort, long waitMs)
{
    try {
        TIdUDPBase udp;
        GetServerInfo::TRequest request;
        auto xml = MakeCommandRoot(CommandNames[cmdGetServerInfo], request);
        TXmlDump buffer(0);
        HV_ASSERT_AT(buffer.Write(&xml), "buffer.Write(&xml)", HV_SOURCE, 91);
        // The datagram carries the text alone, without a NUL.
        udp.Broadcast(buffer.GetText(), udpPort,
                      GetSetting(BroadcastSetting, "255.255.255.255"));
        if (waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return ReadServerAnswers(udp, 0);
    } catch (const EIdException& e) {
        HV_TRACE('X', "GetActiveServers exception.\nReason: " << e.Message());
        throw std::runtime_error("Server discovery on UDP port " + std::to_string(udpPort) +
                                 " failed: " + e.Message());
    }
}

std::string GetServerNameFromRegistry()
{
    std::string result = DefaultServerName;
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, SettingsKey, KEY_READ, false);
    if (key.IsOpen()) {
        RegistryValue value = key.GetValue("ServerName");
        if (value.Exists() && value.IsString())
            result = value.GetString();
        else if (value.Exists())
            HV_TRACE('W', "Registry value ServerName is no string; using " << result);
    }
    key.Close();
    return result;
}

unsigned short ReadPortFromRegistry(const std::string& valueName)
{
    const unsigned short defaultPort =
        valueName == "ServerPort" ? DefaultServerPort : DefaultUDPServerPort;
    unsigned short result = defaultPort;
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, SettingsKey, KEY_READ, false);
    if (key.IsOpen()) {
        RegistryValue value = key.GetValue(valueName);
        if (value.Exists()) {
            // A value that is no port gives the default instead of a wrapped
            // number that would reach another service.
            if (!value.IsDWORD())
                HV_TRACE('W', "Registry value " << valueName
                                                << " is no REG_DWORD; using port " << defaultPort);
            else if (value.GetDWORD() == 0 || value.GetDWORD() > 65535)
                HV_TRACE('W', "Registry value " << valueName << " = " << value.GetDWORD()
                                                << " is no port; using port " << defaultPort);
            else
                result = static_cast<unsigned short>(value.GetDWORD());
        }
    }
    key.Close();
    return result;
}

unsigned short GetServerPortFromRegistry()
{
    return ReadPortFromRegistry("ServerPort");
}

unsigned short GetUDPServerPortFromRegistry()
{
    return ReadPortFromRegistry("UDPServerPort");
}

} // namespace Hopper
} // namespace HarlVontar
