/*
 * Turns caller-supplied paths into usable ones: one function builds a folder prefix, the other
 * matches a file name against the directory's real entries.
 */
#include "quillset/Path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace quillset {

// An empty folder stays empty, because adding '/' would make it the root. "a\b" becomes "a/b/".
std::string FolderPath(const char* folder)
{
    if (folder == nullptr)
        return std::string();
    std::string s(folder);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::string OpenName(const std::string& path)
{
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    struct stat st;
    if (s.empty() || ::stat(s.c_str(), &st) == 0)
        return s;
    const std::string::size_type slash = s.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : s.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
    if (base.empty())
        return s;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return s;
    std::string found;
    while (struct dirent* e = ::readdir(d)) {
        // Only the last component is matched without case, and the first hit in directory order
        // wins.
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    if (found.empty())
        return s;
    return slash == std::string::npos ? found : dir + found;
}

}  // namespace quillset
