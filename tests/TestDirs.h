// Where a test program finds the tree, its build folder and Python:
// CORVANE_SOURCE_DIR, CORVANE_BINARY_DIR and CORVANE_PYTHON, from the
// environment CTest gives every case (cmake/Corvane.cmake), else, for a
// program started by hand, from its own place in the build
// (<build>/bin/<program>) and that build's CMakeCache.txt.
//
// They are looked up when the program runs, not compiled in: the test
// programs' objects are then the same in every clone of the tree, and a
// compiler cache gives another clone the objects of this one.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace corvane::test_dirs {

// The value of KEY (any type) in the CMakeCache.txt of the build folder.
inline std::string FromCache(const std::string& build, const std::string& key)
{
    std::ifstream in(build + "/CMakeCache.txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        const size_t eq = line.find('=');
        if (colon != std::string::npos && eq != std::string::npos && colon < eq &&
            line.compare(0, colon, key) == 0 && colon == key.size())
            return line.substr(eq + 1);
    }
    return "";
}

// The build folder the running program belongs to: the parent of its bin/.
inline std::string BuildOfThisProgram()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "";
    std::string path(self, static_cast<size_t>(n));
    for (int up = 0; up < 2; ++up) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return "";
        path.erase(slash);
    }
    return path;
}

inline const char* Get(const char* name)
{
    if (const char* v = std::getenv(name); v && *v)
        return v;
    static const std::string build = BuildOfThisProgram();
    static const std::string source = FromCache(build, "CMAKE_HOME_DIRECTORY");
    static const std::string python = FromCache(build, "Python3_EXECUTABLE");
    const std::string* found = std::strcmp(name, "CORVANE_SOURCE_DIR") == 0   ? &source
                               : std::strcmp(name, "CORVANE_BINARY_DIR") == 0 ? &build
                                                                              : &python;
    if (found->empty() || source.empty()) {
        std::fprintf(stderr,
                     "%s is not set and this program is not in the bin/ folder of a build "
                     "(run it through ctest, or set %s)\n",
                     name, name);
        std::exit(2);
    }
    return found->c_str();
}

} // namespace corvane::test_dirs

#define CORVANE_SOURCE_DIR (::corvane::test_dirs::Get("CORVANE_SOURCE_DIR"))
#define CORVANE_BINARY_DIR (::corvane::test_dirs::Get("CORVANE_BINARY_DIR"))
#define CORVANE_PYTHON (::corvane::test_dirs::Get("CORVANE_PYTHON"))
