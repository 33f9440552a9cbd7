// The registry stand-in: the Win32 registry calls over text files.
//
// Each root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...) is one file in .reg
// syntax ("REGEDIT4"), named after the root ("HKEY_LOCAL_MACHINE.reg"), in the
// folder named by the environment variable CORVANE_REGISTRY_DIR, or beside
// the program when it is unset.  Key and value names are case-insensitive and
// keep the spelling they were created with.  Every call re-reads the file
// when it changed on disk, and every change rewrites it whole (to a temporary
// file renamed over it, under a lock file "<root>.reg.lock"), so several
// processes (the program, tools/regtool, a test) can share it.
//
// Usage, as on the system's platform:
//   HKEY key;
//   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\LOG", 0, KEY_READ, &key) == ERROR_SUCCESS)
//   {
//       DWORD type, size = 0;
//       RegQueryValueExA(key, "CORVANE", nullptr, &type, nullptr, &size);  // type and size
//       ...
//       RegCloseKey(key);
//   }
// All calls return ERROR_SUCCESS or a Win32 error number (ERROR_FILE_NOT_FOUND
// for a missing key or value, ERROR_MORE_DATA for a short buffer, ...).
#pragma once

#include "platform/win32/Errors.h"
#include "platform/win32/Types.h"

#include <string>

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// data null: only the type and the size.  A buffer shorter than the value
// gives ERROR_MORE_DATA with the size needed.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

namespace platform::registry {

// Environment variable naming the folder of the registry files.
constexpr const char* kRegistryDirVariable = "CORVANE_REGISTRY_DIR";

// The root's name ("HKEY_LOCAL_MACHINE") or an empty text for a handle that
// is not a predefined root.
std::string RootName(HKEY root);
// The predefined root of a name (also the short forms "HKLM", "HKCU",
// "HKCR", "HKU", "HKCC"), case-insensitive; null when unknown.
HKEY RootFromName(const std::string& name);
// The file that holds a root's keys.
std::string RegistryFilePath(HKEY root);

} // namespace platform::registry
