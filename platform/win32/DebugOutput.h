// The debug-string channel (OutputDebugStringA).
//
// Usage: OutputDebugStringA("one line\n") hands one string to the channel.
// Where it goes is chosen by the environment variable CORVANE_DEBUG_OUTPUT:
//   - unset or empty: the string is discarded;
//   - the path of a Unix datagram socket (or "unix:" and the path): one
//     datagram per call (strings longer than one datagram are sent in pieces);
//   - any other path: the string is appended to that file with one write.
// The variable is read again on every call, so a test may point it elsewhere
// between calls.  Failures never reach the caller.
#pragma once

#include "platform/win32/Types.h"

void OutputDebugStringA(LPCSTR text);

namespace platform::win32 {

// Name of the environment variable that selects the channel's target.
constexpr const char* kDebugOutputVariable = "CORVANE_DEBUG_OUTPUT";

} // namespace platform::win32
