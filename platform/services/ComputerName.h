// The computer's names.
//
// Usage: GetComputerNameExA(ComputerNameDnsFullyQualified, buffer, &size).
// The setting CORVANE_COMPUTER_NAME replaces every name of the machine (so
// that tests can name the loopback interface); without it the host name comes
// from gethostname() and the fully qualified name from the resolver's
// canonical name of that host.
#pragma once

#include "platform/win32/Types.h"

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
};

// size: in, the buffer's characters; out, the length written (without the
// terminator) or, with ERROR_MORE_DATA, the size needed (with it).
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size);

namespace platform::services {
constexpr const char* kComputerNameVariable = "CORVANE_COMPUTER_NAME";
}
