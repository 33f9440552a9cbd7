/*
 * Answers requests for the machine's names from one of two sources: a non-empty environment
 * setting, or else the host name and the resolver. The chosen name is then cut to the requested
 * format and copied out under one size rule shared by all formats. Only the fully qualified and
 * domain formats without the setting reach the resolver, so only these can wait on a name lookup.
 */
#include "platform/services/ComputerName.h"

#include "platform/win32/Errors.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string HostName()
{
    char name[256] = {};
    // The zeroed last byte stays outside the length passed, so a cut name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

std::string FullyQualifiedName()
{
    std::string host = HostName();
    if (host.empty())
        return host;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return host;
    std::string canonical = found->ai_canonname ? found->ai_canonname : host;
    freeaddrinfo(found);
    return canonical;
}

} // namespace

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    const char* setting = std::getenv(platform::services::kComputerNameVariable);
    switch (format) {
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
        name = setting && *setting ? setting : HostName();
        // Without a dot, find gives npos and the whole name stays.
        if (format == ComputerNameNetBIOS || format == ComputerNamePhysicalNetBIOS)
            name = name.substr(0, name.find('.'));
        break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
        name = setting && *setting ? setting : FullyQualifiedName();
        break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain: {
        std::string full = setting && *setting ? setting : FullyQualifiedName();
        // "mq1.lab.example" gives "lab.example"; a name without a dot gives an empty domain, which
        // still succeeds with length 0.
        size_t dot = full.find('.');
        name = dot == std::string::npos ? std::string() : full.substr(dot + 1);
        break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}
