/*
 * Finds queue servers by broadcasting one request over UDP and collecting the answers, and reads
 * the client's server name and ports from the registry. GetActiveServers sends the request and
 * hands the same socket to ReadServerAnswers, which turns each readable, new answer into a
 * TServerInfo. The registry getters start from built-in defaults and replace them only with a
 * stored value of the right type and range.
 */
#include "LibSrc/Hopper/HopperDiscovery.h"
#include "LibSrc/Hopper/HopperDocuments.h"

#include "SharedUnit/Common/Registry.h"
#include "SharedUnit/Common/SysUtils.h"
#include "platform/sockets/IdUDPBase.h"

#include "platform/io/PeerWait.h"

#include <climits>
#include <set>
#include <stdexcept>
#include <utility>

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

// Copies of a TServerInfo share one Impl through pImpl; that works because both fields are const,
// so no copy can change what another one sees.
class TServerInfo::Impl {
public:
    Impl(const std::string& name, unsigned short port) : m_sName(name), m_wPort(port) {}
    const std::string m_sName;
    const unsigned short m_wPort;
};

TServerInfo::TServerInfo(const std::string& name, unsigned short port) : pImpl(new Impl(name, port)) {}

TServerInfo::~TServerInfo() = default;

std::string TServerInfo::GetName() const
{
    return pImpl->m_sName;
}

unsigned short TServerInfo::GetPort() const
{
    return pImpl->m_wPort;
}

std::vector<TServerInfo> ReadServerAnswers(TIdUDPBase& udp, int timeoutMs)
{
    // One deadline covers the whole loop, and each receive gets just the time left, so a stream of
    // answers cannot stretch the wait. With 1000 ms and an answer after 300, the next receive
    // waits 700 at most.
    const com::io::Deadline deadline(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<TServerInfo> servers;
    std::set<std::pair<std::string, unsigned short>> seen;
    std::string peerIP;
    int peerPort = 0;
    // The body runs at least once, so a timeout of 0 still takes a datagram that is already
    // waiting.
    do {
        std::string text = udp.ReceiveString(peerIP, peerPort, deadline.RemainingMs());
        // The loop ends when text, address and port are all missing. An empty text that came with
        // a sender's address is not the end and goes on to the parser.
        if (text.empty() && peerIP.empty() && peerPort == 0)
            break; // nothing more before the deadline
        // The text is cut at its first NUL, so an answer reads the same with or without a
        // terminator.
        size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        // A new record for each datagram keeps values of an earlier or half-read answer out of the
        // next entry.
        GetServerInfo::TAnswer answer;
        auto root = MakeCommandRoot(CommandNames[cmdGetServerInfo], answer);
        TXmlDump buffer(0, text);
        if (!buffer.Read(&root)) {
            HV_TRACE('l', "Unkwown Message = [" << text.substr(0, 50) << "...]");
            continue;
        }
        // A server that answers twice (or many servers behind one name and
        // port) is one entry.
        if (seen.insert(std::make_pair(answer.Name, answer.Port)).second)
            servers.push_back(TServerInfo(answer.Name, answer.Port));
    } while (servers.size() < MaxActiveServers && !deadline.Passed());
    return servers;
}

std::vector<TServerInfo> GetActiveServers(unsigned short udpPort, long waitMs)
{
    try {
        // Request and answers use this one socket, so that answers sent back to the request's
        // source port arrive here.
        TIdUDPBase udp;
        GetServerInfo::TRequest request;
        auto xml = MakeCommandRoot(CommandNames[cmdGetServerInfo], request);
        TXmlDump buffer(0);
        HV_ASSERT_AT(buffer.Write(&xml), "buffer.Write(&xml)", HV_SOURCE, 91);
        // The datagram carries the text alone, without a NUL.
        udp.Broadcast(buffer.GetText(), udpPort, GetSetting(BroadcastSetting, "255.255.255.255"));
        // Answers are taken as they come until the wait is over, whatever
        // arrives meanwhile.
        const long wait = waitMs < 0 ? 0 : waitMs > INT_MAX ? INT_MAX : waitMs;
        // The wait was brought into the range of int before this cast: -5 becomes 0, and
        // 3000000000 becomes 2147483647.
        return ReadServerAnswers(udp, static_cast<int>(wait));
    } catch (const EIdException& e) {
        HV_TRACE('X', "GetActiveServers exception.\nReason: " << e.Message());
        throw std::runtime_error("Server discovery on UDP port " + std::to_string(udpPort) +
                                 " failed: " + e.Message());
    }
}

std::string GetServerNameFromRegistry()
{
    // Holds the default until a string value replaces it, so a key that does not open, a missing
    // value and a value of another type all give 127.0.0.1.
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
    const unsigned short defaultPort = valueName == "ServerPort" ? DefaultServerPort : DefaultUDPServerPort;
    unsigned short result = defaultPort;
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, SettingsKey, KEY_READ, false);
    if (key.IsOpen()) {
        RegistryValue value = key.GetValue(valueName);
        // Numbers from 1 to 65535 are taken. A stored 70000 cast to 16 bits would be port 4464, so
        // it is traced and gives the default; a missing value gives the default without a trace.
        if (value.Exists()) {
            // A value that is no port gives the default instead of a wrapped
            // number that would reach another service.
            if (!value.IsDWORD())
                HV_TRACE('W',
                         "Registry value " << valueName << " is no REG_DWORD; using port " << defaultPort);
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
