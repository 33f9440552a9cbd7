// The system's message text of a Win32 error number.
//
// Usage: com::sys::GetErrorText(GetLastError()) gives the system's text in
// the user's language with its line break ("...\r\n"), or
// "error code =<n> (unable to lookup)" when the system has none.  Never throws.
#pragma once

#include <string>

namespace com::sys {

std::string GetErrorText(int code);

} // namespace com::sys
