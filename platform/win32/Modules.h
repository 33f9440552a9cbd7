// Libraries loaded at run time (LoadLibraryA, GetProcAddress, FreeLibrary).
//
// Usage: HMODULE m = LoadLibraryA("RASAPI32.DLL"); FARPROC f = GetProcAddress(m, "RasDialA");
// A library name "NAME.DLL" stands for the shared object "libname.so" (name
// in lower case), searched in the folders of the setting
// CORVANE_LIBRARY_PATH (separated by ":") when it is set, else beside the
// program.  A missing library fails with ERROR_MOD_NOT_FOUND
// (126), a missing entry point with ERROR_PROC_NOT_FOUND (127).
#pragma once

#include "platform/win32/Process.h"

#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

typedef void (*FARPROC)();

HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace platform::win32 {

// The shared-object file name of a library name ("RASAPI32.DLL" -> "librasapi32.so").
std::string SharedObjectName(const std::string& libraryName);

} // namespace platform::win32
