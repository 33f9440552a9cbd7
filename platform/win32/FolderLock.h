// One program at a time in a folder: an exclusive flock on the lock file
// "~corvane.lock" of the folder, held while an order works there.  The lock
// file stays in place (removing it would let a third program lock a new file
// while a second still waits on the old one).  Every account that may write
// the folder can take the lock: a lock file it cannot write is locked through
// a descriptor opened for reading, a folder of that name is locked as it is,
// and where the name is taken by a link or a special file the folder itself
// is locked.
//
// Usage:
//   platform::win32::FolderLocks locks;
//   auto r = locks.Acquire(folder, deadline, [&](int ms) { return Pause(ms); });
//   if (r == FolderLocks::Busy) ...          // another program kept it till the deadline
//   if (r == FolderLocks::Failed) ...        // locks.Failure() says why
//   locks.SweepTemporaries();                // the own temporaries of killed runs
//   locks.ReleaseAll();                      // at the end of the order
// Folders that are the same (by device and inode) are locked once.  A folder
// that is not there or that this account cannot write is left unlocked:
// nothing of the program can be written there.  A folder it can write but not
// lock (the lock file unreadable, a file system without locks) is Failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>

namespace platform::win32 {

constexpr const char* kFolderLockName = "~corvane.lock";

class FolderLocks {
public:
    enum Result { Locked, Busy, Stopped, Unlocked, Failed };
    FolderLocks() = default;
    ~FolderLocks() { ReleaseAll(); }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    // Takes the lock of the folder, trying again after each pause until the
    // deadline.  `pause(ms)` waits up to ms and returns false when the wait
    // is to stop (the order was closed): the result is then Stopped.
    Result Acquire(const std::string& folder, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool(int)>& pause);
    // Removes the own temporaries (IsOwnTemporaryName) of every locked
    // folder; the number removed.
    int SweepTemporaries();
    void ReleaseAll();
    // Lets go of the locks of every folder but those named in `keep`.
    void ReleaseAllBut(const std::vector<std::string>& keep);
    bool Holds(const std::string& folder) const;
    size_t Count() const { return m_Held.size(); }
    // Why the last Acquire gave Failed ("~corvane.lock cannot be opened:
    // Permission denied").
    const std::string& Failure() const { return m_Failure; }

private:
    struct Held {
        int fd;
        std::string folder;
        uint64_t device;
        uint64_t inode;
        bool Is(const struct stat& st) const;
    };
    // The lock held on the folder `folder` names (by device and inode), or
    // null.
    const Held* HeldFor(const std::string& folder) const;
    std::vector<Held> m_Held;
    std::string m_Failure;
};

// The folders' order of locking: by device and inode of the folder, so that
// two programs that need the same folders take them in the same order (the
// folders that cannot be looked at last, by name).
std::vector<std::string> LockOrder(std::vector<std::string> folders);

// Removes the own temporaries (IsOwnTemporaryName) of a folder and of its
// subfolders two levels down: regular files of this account, and the
// staging folders the program made (RemoveStagingFolder: a folder of that
// name without the program's mark stays as it is); a configuration file moved
// aside or waiting for its place is put there instead when its data file
// is the one in place (see CommitPair).  Subfolders that another order
// holds are left to it.  The number removed or put back.  Only for a
// folder whose lock is held.
int SweepOwnTemporaries(const std::string& folder);

} // namespace platform::win32
