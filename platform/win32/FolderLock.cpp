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

// How deep below a locked folder the sweep goes: the program's own
// subfolders are one (Config/) or two (<device>/<circuit>/ of the PQDIF
// export) levels down.
constexpr int kSweepDepth = 2;

// A subfolder that another order holds (or that this program holds on its
// own) is left to that order: a shared lock on the folder and on its lock
// file, kept while the sweep is there, tells it and keeps it so.
bool ShareSubfolder(int folder, std::vector<int>& held)
{
    if (::flock(folder, LOCK_SH | LOCK_NB) != 0)
        return false;
    const int lock = ::openat(folder, kFolderLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock >= 0) {
        if (::flock(lock, LOCK_SH | LOCK_NB) != 0) {
            ::close(lock);
            return false;
        }
        held.push_back(lock);
    }
    return true;
}

int SweepFolder(int dir, int depth)
{
    const int listing = ::dup(dir);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    std::vector<std::string> names, pairs, files, stages, subfolders;
    const uid_t self = ::geteuid();
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back(name);
        struct stat st;
        const bool own = IsOwnTemporaryName(name);
        if (!own && depth >= kSweepDepth)
            continue;
        if (!own && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)
            continue;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string target;
        if (!own) {
            if (S_ISDIR(st.st_mode))
                subfolders.push_back(name);
        } else if (st.st_uid != self) {
            // Another account's: not this program's to remove.
        } else if (S_ISREG(st.st_mode)) {
            (PairTemporaryTarget(name, target) ? pairs : files).push_back(name);
        } else if (S_ISDIR(st.st_mode) && IsStagingFolderName(name)) {
            stages.push_back(name);
        }
    }
    ::closedir(d);
    int n = 0;
    // A configuration file waiting for its place goes there when its data
    // file is the one in place and no configuration file is; else it is
    // one of a pair that is whole without it.
    for (const std::string& pair : pairs) {
        std::string target;
        PairTemporaryTarget(pair, target);
        struct stat st;
        bool restored = false;
        if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            for (const std::string& data : names) {
                if (PairTemporaryBelongsTo(pair, dir, data)) {
                    restored = ::renameat(dir, pair.c_str(), dir, target.c_str()) == 0;
                    if (restored)
                        ::fsync(dir);
                    break;
                }
            }
        }
        if (restored || ::unlinkat(dir, pair.c_str(), 0) == 0)
            ++n;
    }
    for (const std::string& file : files)
        if (::unlinkat(dir, file.c_str(), 0) == 0)
            ++n;
    for (const std::string& stage : stages)
        if (RemoveStagingFolder(dir, stage))
            ++n;
    for (const std::string& sub : subfolders) {
        const int fd = ::openat(dir, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::vector<int> held{fd};
        if (ShareSubfolder(fd, held))
            n += SweepFolder(fd, depth + 1);
        for (int h : held)
            ::close(h);
    }
    return n;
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

namespace {

std::string Why(const char* what)
{
    return std::string(kFolderLockName) + " " + what + ": " + std::strerror(errno);
}

// The object whose flock is the folder's lock: its file "~corvane.lock",
// opened for writing or, where this account cannot write it, for reading
// (a lock needs no write access); a folder of that name is locked as well.
// A name taken by a link or a special file is neither opened nor replaced:
// the folder itself is locked then (every program sees the same name and
// so locks the same object).  -1 with the reason in `why`.
int OpenLockObject(int folder, const std::string& path, std::string& why)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st;
    const bool present = ::fstatat(folder, kFolderLockName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    int fd = -1;
    if (!present || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        fd = ::openat(folder, kFolderLockName, O_RDWR | O_CREAT | kFlags, 0644);
        if (fd < 0 && errno != ENOENT && errno != ELOOP)
            fd = ::openat(folder, kFolderLockName, O_RDONLY | kFlags);
        if (fd < 0 && errno != ELOOP) {
            why = Why("cannot be opened");
            return -1;
        }
        if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            return fd;
        if (fd >= 0)
            ::close(fd);
    }
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        why = std::string("the folder cannot be opened for its lock (") + kFolderLockName +
              " is no plain file): " + std::strerror(errno);
    return fd;
}

} // namespace

FolderLocks::Result FolderLocks::Acquire(const std::string& folder,
                                         std::chrono::steady_clock::time_point deadline,
                                         const std::function<bool(int)>& pause)
{
    m_Failure.clear();
    const std::string path = ResolvePath(FolderPath(folder));
    // A folder that is not there or that this account cannot write gets
    // nothing of the program: it needs no lock.
    const int dir = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Unlocked;
    struct stat st;
    if (::fstat(dir, &st) != 0) {
        ::close(dir);
        return Unlocked;
    }
    for (const Held& h : m_Held) {
        if (h.Is(st)) {
            ::close(dir); // the same folder: its lock is held already
            return Locked;
        }
    }
    const bool writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    std::string why;
    const int fd = OpenLockObject(dir, path, why);
    ::close(dir);
    if (fd < 0) {
        if (!writable)
            return Unlocked;
        m_Failure = why;
        return Failed;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks (or without locks on a file
            // opened for reading).
            why = Why("cannot be locked");
            ::close(fd);
            if (!writable)
                return Unlocked;
            m_Failure = why;
            return Failed;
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
    m_Held.push_back(Held{fd, path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    return Locked;
}

bool FolderLocks::Held::Is(const struct stat& st) const
{
    return device == static_cast<uint64_t>(st.st_dev) && inode == static_cast<uint64_t>(st.st_ino);
}

const FolderLocks::Held* FolderLocks::HeldFor(const std::string& folder) const
{
    struct stat st;
    if (::stat(ResolvePath(FolderPath(folder)).c_str(), &st) != 0)
        return nullptr;
    for (const Held& h : m_Held)
        if (h.Is(st))
            return &h;
    return nullptr;
}

bool FolderLocks::Holds(const std::string& folder) const
{
    return HeldFor(folder) != nullptr;
}

void FolderLocks::ReleaseAllBut(const std::vector<std::string>& keep)
{
    std::vector<int> kept;
    for (const std::string& k : keep)
        if (const Held* h = HeldFor(k))
            kept.push_back(h->fd);
    std::vector<Held> still;
    for (const Held& h : m_Held) {
        if (std::find(kept.begin(), kept.end(), h.fd) != kept.end())
            still.push_back(h);
        else
            ::close(h.fd);
    }
    m_Held.swap(still);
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
    const int n = SweepFolder(dir, 0);
    ::close(dir);
    return n;
}

} // namespace platform::win32
