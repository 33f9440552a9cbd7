// Server discovery by UDP broadcast and the client's registry settings.
//
//   for (const auto& info : HarlVontar::Hopper::GetActiveServers(
//            HarlVontar::Hopper::GetUDPServerPortFromRegistry(), 1000))
//       connect to info.GetName(), info.GetPort() ...
#pragma once

#include "LibSrc/Hopper/HopperExport.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace HarlVontar {
namespace Hopper {

class HOPPER_API TServerInfo {
public:
    class HOPPER_LOCAL Impl;

    TServerInfo(const std::string& name, unsigned short port);
    ~TServerInfo();
    TServerInfo(const TServerInfo&) = default;
    TServerInfo& operator=(const TServerInfo&) = default;

    std::string GetName() const;
    unsigned short GetPort() const;

private:
    boost::shared_ptr<Impl> pImpl;
};

// Broadcasts a GetServerInfo request to udpPort, waits waitMs milliseconds and
// returns one entry per answer, in the order read.  The broadcast address is
// the setting CORVANE_HOPPER_BROADCAST (default 255.255.255.255).  Socket
// failures arrive as std::runtime_error.
HOPPER_API std::vector<TServerInfo> GetActiveServers(unsigned short udpPort, long waitMs);

// HKEY_LOCAL_MACHINE\Software\Harl\Sorrel\Hopper: "ServerName" (default
// 127.0.0.1), "ServerPort" (3232), "UDPServerPort" (3231).
HOPPER_API std::string GetServerNameFromRegistry();
HOPPER_API unsigned short GetServerPortFromRegistry();
HOPPER_API unsigned short GetUDPServerPortFromRegistry();

} // namespace Hopper
} // namespace HarlVontar
