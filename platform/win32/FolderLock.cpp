// The lock of a folder (flock on its "~corvane.lock") and the sweep of the
// program's own temporaries under it.
#include "platform/win32/FolderLock.h"

#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace platform::win32 {

namespace {

bool StartsWith(const std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() > n && s.compare(0, n, prefix) == 0;
}

// Removes a staging folder of the program and what it holds (plain files
// only: the program puts nothing else there).
bool RemoveStagingFolder(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != "..")
            ::unlinkat(fd, entry.c_str(), 0);
    }
    ::closedir(d);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

std::vector<std::string> LockOrder(std::vector<std::string> folders)
{
    struct Key {
        bool known;
        uint64_t device, inode;
        std::string name;
    };
    std::vector<std::pair<Key, std::string>> keyed;
    for (const std::string& f : folders) {
        struct stat st;
        Key k{false, 0, 0, f};
        if (::stat(ResolvePath(f).c_str(), &st) == 0)
            k = Key{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), f};
        keyed.emplace_back(k, f);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(!a.first.known, a.first.device, a.first.inode, a.first.name) <
               std::make_tuple(!b.first.known, b.first.device, b.first.inode, b.first.name);
    });
    std::vector<std::string> out;
    for (auto& k : keyed)
        out.push_back(k.second);
    return out;
}

FolderLocks::Result FolderLocks::Acquire(const std::string& folder,
                                         std::chrono::steady_clock::time_point deadline,
                                         const std::function<bool(int)>& pause)
{
    const std::string path = JoinPath(ResolvePath(FolderPath(folder)), kFolderLockName);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Unlocked;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Unlocked;
    }
    for (const Held& h : m_Held) {
        if (h.device == static_cast<uint64_t>(st.st_dev) && h.inode == static_cast<uint64_t>(st.st_ino)) {
            ::close(fd); // the same folder: its lock is held already
            return Locked;
        }
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return Unlocked; // a file system without locks
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            ::close(fd);
            return Busy;
        }
        if (!pause(static_cast<int>(std::min<long long>(left, 50)))) {
            ::close(fd);
            return Stopped;
        }
    }
    m_Held.push_back(Held{fd, ResolvePath(FolderPath(folder)), static_cast<uint64_t>(st.st_dev),
                          static_cast<uint64_t>(st.st_ino)});
    return Locked;
}

int FolderLocks::SweepTemporaries()
{
    int n = 0;
    for (const Held& h : m_Held)
        n += SweepOwnTemporaries(h.folder);
    return n;
}

void FolderLocks::ReleaseAll()
{
    // Closing the descriptor ends its lock.
    for (const Held& h : m_Held)
        ::close(h.fd);
    m_Held.clear();
}

int SweepOwnTemporaries(const std::string& folder)
{
    const int dir = ::open(ResolvePath(FolderPath(folder)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    std::vector<std::pair<std::string, bool>> found;
    const int listing = ::dup(dir);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0)
            ::close(listing);
        ::close(dir);
        return 0;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (IsOwnTemporaryName(name)) {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                found.emplace_back(name, S_ISDIR(st.st_mode));
        }
    }
    ::closedir(d);
    int n = 0;
    for (const auto& f : found) {
        // Only the staging folder is a folder; a folder of another name is
        // not the program's.
        if (f.second ? StartsWith(f.first, "~orvdir.") && RemoveStagingFolder(dir, f.first)
                     : ::unlinkat(dir, f.first.c_str(), 0) == 0)
            ++n;
    }
    ::close(dir);
    return n;
}

} // namespace platform::win32
