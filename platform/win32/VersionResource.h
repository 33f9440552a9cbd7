// Version resources of modules (program and shared libraries).
//
// A module carries its version resource in the ELF section ".corvane.version":
// NUL-terminated "key=value" strings, which `readelf -p .corvane.version FILE`
// lists.  The keys are those of the system's string tables ("FileVersion",
// "FileDescription", "InternalName", "ProductVersion", "Hvs_BuildStatus", ...)
// plus "Translation", whose value lists the language and code page pairs of
// the resource as eight hexadecimal digits each (language first, "040904B0"),
// separated by blanks.  The string values belong to the string table of the
// first translation (to "040904B0" when the resource lists none).
//
// A module declares its resource once, in one source file that is linked
// into the module itself (not only into a static library it uses):
//
//   #include "platform/win32/VersionResource.h"
//   CORVANE_MODULE_VERSION("1.3.0.12", "Device-file reader", "Quillset", "");
//
// or, for other keys or no translation table:
//
//   CORVANE_VERSION_RESOURCE(CORVANE_VERSION_ENTRY("Translation", "040904B0")
//                            CORVANE_VERSION_ENTRY("FileVersion", "2.0"));
//
// The values must be string literals (a module's CMakeLists.txt may pass them
// as compile definitions).  The resource is read back from the module file
// with the system's version functions below.
#pragma once

#include "platform/win32/Types.h"

#include <string>

#define CORVANE_VERSION_SECTION ".corvane.version"

#define CORVANE_VERSION_ENTRY(key, value) key "=" value "\0"

#define CORVANE_VERSION_RESOURCE(entries)                                                                    \
    __attribute__((used, section(CORVANE_VERSION_SECTION))) static const char corvane_version_resource_[] =  \
        entries

#define CORVANE_MODULE_VERSION(fileVersion, description, internalName, buildStatus)                          \
    CORVANE_VERSION_RESOURCE(CORVANE_VERSION_ENTRY("Translation", "040904B0")                                \
                                 CORVANE_VERSION_ENTRY("FileVersion", fileVersion)                           \
                                     CORVANE_VERSION_ENTRY("FileDescription", description)                   \
                                         CORVANE_VERSION_ENTRY("InternalName", internalName)                 \
                                             CORVANE_VERSION_ENTRY("Hvs_BuildStatus", buildStatus))

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

// Size in bytes of the version block of a module file, 0 when the file cannot
// be found or read (last error ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ...), is not an ELF file (ERROR_BAD_FORMAT) or carries no version resource
// (ERROR_RESOURCE_TYPE_NOT_FOUND).  *handle is set to 0.  A name without a
// folder is looked for as the system looks for a module (see
// platform::win32::FindModuleFile).
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);

// Reads the version block of a module file into data (len bytes, at least the
// size GetFileVersionInfoSizeA answered).  FALSE with the last error set when
// the file cannot be read, carries no resource or the block does not fit
// (ERROR_INSUFFICIENT_BUFFER).
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD len, LPVOID data);

// Looks up a value in a version block filled by GetFileVersionInfoA:
//   "\VarFileInfo\Translation": the translation table, an array of pairs of
//       WORDs (language, code page); *len is its size in bytes.
//   "\StringFileInfo\LLLLCCCC\Key": the string value of Key (case-insensitive)
//       in the string table LLLLCCCC (hexadecimal, either case); *buffer points
//       to the NUL-terminated text inside the block, *len is its length in
//       characters including the NUL.
// FALSE when the block has no such value.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* len);

namespace platform::win32 {

// The file that a module name stands for, as the system finds a module: a
// name with a folder (either slash) is taken as it is; a bare name is looked
// for among the modules loaded into the process, then beside the program, then
// in the current folder.  A name ending in ".dll" also finds the shared
// library "lib<name>.so" and one ending in ".exe" the program "<name>";
// names compare without regard to case.  Empty when nothing exists.
std::string FindModuleFile(const std::string& name);

} // namespace platform::win32
