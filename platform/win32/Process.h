// Process and thread identity, the running program's file name, sleeping and
// the millisecond tick.
//
// Usage: GetCurrentProcessId() for the trace lines' pid;
// platform::win32::GetProgramFileName() gives the executable's file name
// without its folder ("Corvane"), GetProgramDirectory() the folder it lives in
// (where per-program files such as the registry are found by default).
#pragma once

#include "platform/win32/Types.h"

#include <string>

typedef void* HMODULE;
typedef void* HINSTANCE;

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// The full path of the running program (module null) in the caller's buffer;
// returns the length written, truncated and terminated as the system does.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
void Sleep(DWORD milliseconds);
DWORD GetTickCount();

namespace platform::win32 {

// Absolute path of the running program ("/opt/corvane/bin/Corvane").
std::string GetProgramPath();
// The program's file name without its folder, extension kept ("Corvane").
std::string GetProgramFileName();
// The folder of the running program, without a trailing "/".
std::string GetProgramDirectory();

} // namespace platform::win32
