// Inside of discovery and the registry getters.
#pragma once

#include "LibSrc/Hopper/Hopper.h"

#include "platform/sockets/IdUDPBase.h"

#include <string>
#include <vector>

namespace HarlVontar {
namespace Hopper {

// The most servers one discovery reports.
constexpr size_t MaxActiveServers = 256;

// Reads answers as they arrive until timeoutMs from the call has passed (at
// least those already waiting), or MaxActiveServers distinct servers are
// known; the same name and port twice is one entry.  Datagrams that are no
// GetServerInfo answer are traced and dropped.
std::vector<TServerInfo> ReadServerAnswers(TIdUDPBase& udp, int timeoutMs);
// The port stored under valueName, or its default (3232 for "ServerPort",
// 3231 otherwise) when it is missing or no port.
unsigned short ReadPortFromRegistry(const std::string& valueName);

} // namespace Hopper
} // namespace HarlVontar
