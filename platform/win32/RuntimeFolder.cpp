/*
 * Picks one folder from the environment, makes it if it is missing and checks it before giving its
 * name out. The checks run on whatever stands there after mkdir, whether just made or found.
 * Failures go through Refuse, which sets the text in why and errno together.
 */
#include "platform/win32/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::win32 {

namespace {

std::string Refuse(std::string* why, const std::string& text, int error)
{
    if (why)
        *why = text;
    // Set last, as the string assignment may change errno.
    errno = error;
    return std::string();
}

} // namespace

std::string RuntimeFolder(std::string* why)
{
    std::string dir;
    bool shared = false;
    if (const char* e = std::getenv("CORVANE_RUNTIME_DIR"); e && *e) {
        dir = e;
    } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
        dir = std::string(x) + "/corvane";
    } else {
        const char* t = std::getenv("TMPDIR");
        dir = std::string(t && *t ? t : "/tmp") + "/corvane-" + std::to_string(::getuid());
        shared = true;
    }
    // With a trailing '/', lstat below would follow a symbolic link and see its target.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // Makes the last component only; a missing parent fails here.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return Refuse(why, "runtime folder " + dir + " cannot be made: " + std::strerror(error), error);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        const int error = errno;
        return Refuse(why, "runtime folder " + dir + ": " + std::strerror(error), error);
    }
    if (!S_ISDIR(st.st_mode))
        return Refuse(why, "runtime folder " + dir + " is not a directory", EACCES);
    if (st.st_uid != ::getuid())
        return Refuse(why,
                      "runtime folder " + dir + " belongs to user " + std::to_string(st.st_uid) +
                          ", not to this user (" + std::to_string(::getuid()) + ")",
                      EACCES);
    // Mode 0750 & 077 leaves 050, so such a folder is refused.
    if (shared && (st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Refuse(why, "runtime folder " + dir + " is open to others (mode " + mode + ")", EACCES);
    }
    return dir;
}

} // namespace platform::win32
