/*
 * Turns names with either separator into '/' paths and finds the real spelling of each component
 * on a case-sensitive file system. ResolvePath is the part that looks at the disk; JoinPath and
 * FolderPath work on the text alone. The public functions go through WithSlashes first, so their
 * later steps need to look for '/' only. No state is kept between calls.
 */
#include "platform/win32/Path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace platform::win32 {

namespace {

std::string WithSlashes(const std::string& name)
{
    std::string p(name);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

bool Exists(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

std::string ResolvePath(const std::string& name)
{
    const std::string p = WithSlashes(name);
    if (p.empty() || Exists(p))
        return p;
    std::string out = p[0] == '/' ? "/" : "";
    size_t pos = p[0] == '/' ? 1 : 0;
    // Goes left to right, since a folder must be found before its listing can be searched. With
    // data/foo.txt on disk, "Data\Foo.TXT" first gives "data/", then "data/foo.txt".
    while (pos <= p.size()) {
        size_t next = p.find('/', pos);
        if (next == std::string::npos)
            next = p.size();
        const std::string comp = p.substr(pos, next - pos);
        pos = next + 1;
        // Empty components are dropped, so "a//b" comes out as "a/b".
        if (comp.empty())
            continue;
        std::string cand = out + comp;
        if (comp != "." && comp != ".." && !Exists(cand)) {
            if (DIR* d = ::opendir(out.empty() ? "." : out.c_str())) {
                while (const dirent* e = ::readdir(d)) {
                    if (::strcasecmp(e->d_name, comp.c_str()) == 0) {
                        cand = out + e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
        }
        out = cand;
        if (next < p.size())
            out += '/';
    }
    return out;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    std::string f = WithSlashes(folder);
    std::string n = WithSlashes(name);
    if (f.empty())
        return n;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    // Leading separators of the name go, so "a//" and "/b" give "a/b".
    size_t skip = 0;
    while (skip < n.size() && n[skip] == '/')
        ++skip;
    return (f == "/" ? f : f + "/") + n.substr(skip);
}

std::string FolderPath(const std::string& folder)
{
    std::string f = WithSlashes(folder);
    if (f.empty())
        return f;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    if (f != "/")
        f += '/';
    return f;
}

std::string FolderPath(const char* folder)
{
    return folder ? FolderPath(std::string(folder)) : std::string();
}

} // namespace platform::win32
