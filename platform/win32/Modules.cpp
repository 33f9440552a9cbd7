/*
 * Maps the Windows library calls onto dlopen, dlsym and dlclose, with the dlopen handle itself
 * serving as the HMODULE. Loading reduces the given name to a shared-object file name and tries it
 * in each folder in turn. The handle of the first that loads is what symbol lookup and release
 * expect.
 */
#include "platform/win32/Modules.h"

#include "platform/win32/Errors.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace platform::win32 {

std::string SharedObjectName(const std::string& libraryName)
{
    std::string base = libraryName;
    const auto slash = base.find_last_of("/\\");
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    std::string lower;
    for (char c : base)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
        lower.resize(lower.size() - 4);
    // Runs after ".dll" is cut, so "C:\X\FOO.DLL" gives "libfoo.so", while "Foo.so" stays "foo.so"
    // without the prefix.
    if (lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".so") == 0)
        return lower;
    return "lib" + lower + ".so";
}

} // namespace platform::win32

HMODULE LoadLibraryA(LPCSTR name)
{
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string file = platform::win32::SharedObjectName(name);
    std::vector<std::string> folders;
    if (const char* path = std::getenv("CORVANE_LIBRARY_PATH"); path && *path) {
        std::istringstream in(path);
        std::string folder;
        while (std::getline(in, folder, ':'))
            if (!folder.empty())
                folders.push_back(folder);
    }
    // Also reached when the variable holds nothing but colons, since empty entries are dropped.
    if (folders.empty())
        folders.push_back(platform::win32::GetProgramDirectory());
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + file;
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes unresolved functions fail here instead of at their first call; a file
        // that fails to load just moves the search to the next folder.
        if (void* h = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return h;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(module, name);
    if (p == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // dlclose drops one reference, so each successful load needs its own release.
    return ::dlclose(module) == 0 ? TRUE : FALSE;
}
