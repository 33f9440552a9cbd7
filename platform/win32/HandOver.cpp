// Files handed over whole: temporary, fsync, checked close, rename, fsync of
// the folder.
#include "platform/win32/HandOver.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::win32 {

namespace {

constexpr size_t kRandomPart = 6;
constexpr const char* kPairKind = "pair.";
// stem + "pair." + identity (16 digits at most) + "." + name + "." + XXXXXX
// in one folder entry of 255 bytes.
static_assert(std::char_traits<char>::length(kTemporaryStem) + std::char_traits<char>::length(kPairKind) +
                      16 + 1 + kLongestPairConfigName + 1 + kRandomPart ==
                  255,
              "a pair temporary's name holds the longest configuration file's name");

static_assert(std::char_traits<char>::length(kTemporaryStem) + 4 + kRandomPart == kTemporaryNameLength,
              "a temporary's name is the stem, its kind and the random part");

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWithNoCase(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

bool SameNoCase(const std::string& s, const char* other)
{
    return s.size() == std::strlen(other) && EndsWithNoCase(s, other);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The prefix of a target's temporary (in the target's folder).
std::string PrefixFor(const std::string& target, FileReplacement::Kind kind)
{
    const std::string stem = kTemporaryStem;
    if (kind == FileReplacement::Kind::Comtrade)
        return stem + "cmt.";
    return stem + (EndsWithNoCase(BaseName(target), ".pqd") ? "pqd." : "any.");
}

std::string Hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The identity of a data file in a pair temporary's name: an FNV-1a hash
// (hexadecimal) of its inode, size, modification time (ns) and name.  The
// new data file's identity is taken from its temporary, before the rename
// that puts it in place; a rename keeps the modification time but moves the
// inode's change time (ext4, tmpfs), so an identity of the change time
// would no longer match the data file in place and the sweep after a kill
// would discard the new configuration file instead of putting it beside it.
std::string DataIdentity(const std::string& dataName, const struct stat& st)
{
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    };
    const uint64_t fields[] = {static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                               static_cast<uint64_t>(st.st_mtim.tv_sec),
                               static_cast<uint64_t>(st.st_mtim.tv_nsec)};
    add(fields, sizeof fields);
    add(dataName.data(), dataName.size());
    return Hex(hash);
}

// The identity part of a pair temporary's name, and its target; false when
// the name is not one.
bool SplitPairName(const std::string& name, std::string& identity, std::string& target)
{
    const std::string prefix = std::string(kTemporaryStem) + kPairKind;
    if (!StartsWith(name, prefix) || name.size() < prefix.size() + kRandomPart + 4)
        return false;
    const size_t random = name.size() - kRandomPart;
    for (size_t i = random; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    const size_t dot = name.find('.', prefix.size());
    if (dot == prefix.size() || name[random - 1] != '.' || dot + 1 >= random - 1)
        return false;
    identity = name.substr(prefix.size(), dot - prefix.size());
    target = name.substr(dot + 1, random - 1 - (dot + 1));
    return target != "." && target != "..";
}

// The crash-test seam (see the header): the steps of each process, so that
// a forked child counts its own; with CORVANE_TEST_KILL_UNDER only the
// steps on a file or folder below that folder.
void CountStep(const std::string& path)
{
    const char* v = std::getenv("CORVANE_TEST_KILL_AT_STEP");
    if (!v || !*v)
        return;
    if (const char* under = std::getenv("CORVANE_TEST_KILL_UNDER"); under && *under) {
        const std::string folder = FolderPath(under);
        if (path.compare(0, folder.size(), folder) != 0)
            return;
    }
    static std::atomic<long> steps{0};
    static std::atomic<pid_t> owner{0};
    const pid_t self = ::getpid();
    if (owner.exchange(self) != self)
        steps = 0;
    if (++steps == std::strtol(v, nullptr, 10))
        ::kill(self, SIGKILL);
}

// The named moment of the crash-test seam: CORVANE_TEST_KILL_AT_STEP=aside
// kills once the old configuration file of a pair is aside.
void NamedStep(const char* name)
{
    const char* v = std::getenv("CORVANE_TEST_KILL_AT_STEP");
    if (v && std::strcmp(v, name) == 0)
        ::kill(::getpid(), SIGKILL);
}

bool CloseFailsForTest(const std::string& target)
{
    const char* v = std::getenv("CORVANE_TEST_FAIL_CLOSE");
    if (!v || !*v)
        return false;
    // "<file name>:N" fails the N-th close of that name only.
    std::string name = v;
    long nth = 0;
    if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
        nth = std::strtol(name.c_str() + colon + 1, nullptr, 10);
        name.erase(colon);
    }
    if (!SameNoCase(BaseName(target), name.c_str()))
        return false;
    if (nth <= 0)
        return true;
    // Counted from the setting's last change (each setenv makes a new text).
    static std::mutex lock;
    static const char* counted = nullptr;
    static long closes = 0;
    std::lock_guard<std::mutex> hold(lock);
    if (counted != v) {
        counted = v;
        closes = 0;
    }
    return ++closes == nth;
}

int SyncFile(int fd, const std::string& path)
{
    CountStep(path);
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Flushes a folder's entries; 0 or errno.  `step` names the step for the
// crash-test seam (by default the folder).
int SyncFolder(const std::string& folder, const std::string& step = std::string())
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = SyncFile(fd, step.empty() ? FolderPath(folder) : step);
    ::close(fd);
    return err;
}

int Rename(const std::string& from, const std::string& to)
{
    CountStep(to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void Unlink(const std::string& path)
{
    CountStep(path);
    ::unlink(path.c_str());
}

// Makes an empty temporary of the prefix in the folder; the descriptor or
// -1 with errno.
int MakeTemporary(const std::string& folder, const std::string& prefix, std::string& name)
{
    std::string templ = JoinPath(folder == "." ? std::string() : folder, prefix) + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fchmod(fd, 0644) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(buf.data());
        errno = err;
        return -1;
    }
    name = buf.data();
    return fd;
}

// Moves a file of the folder to a pair temporary's name (made first, so
// that no other file is overwritten); 0 or errno, and the new name.
int MoveToPairName(const std::string& from, const std::string& folder, const std::string& identity,
                   const std::string& target, std::string& moved)
{
    std::string name;
    const int fd =
        MakeTemporary(folder, std::string(kTemporaryStem) + kPairKind + identity + "." + target + ".", name);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (int err = Rename(from, name)) {
        Unlink(name);
        return err;
    }
    moved = name;
    return 0;
}

// The target itself, or for a symbolic link the file it resolves to when
// that is a file of the same folder; "" with ELOOP for any other link.
std::string FollowLinkInFolder(const std::string& target, int& err)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return target;
    char* real = ::realpath(target.c_str(), nullptr);
    char* folder = ::realpath(FolderOf(target).c_str(), nullptr);
    std::string resolved;
    if (real && folder && FolderOf(real) == folder && ::stat(real, &st) == 0 && S_ISREG(st.st_mode))
        resolved = real;
    std::free(real);
    std::free(folder);
    if (resolved.empty())
        err = ELOOP;
    return resolved;
}

} // namespace

bool IsOwnTemporaryName(const std::string& name)
{
    return StartsWith(name, kTemporaryStem);
}

std::string StagingFolderTemplate(const std::string& folder)
{
    return JoinPath(folder, std::string(kTemporaryStem) + "XXXXXX");
}

bool IsStagingFolderName(const std::string& name)
{
    const size_t stem = std::strlen(kTemporaryStem);
    if (name.size() != stem + kRandomPart || !StartsWith(name, kTemporaryStem))
        return false;
    for (size_t i = stem; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

namespace {

// The text of a staging folder's mark: the folder's device and inode.
std::string StagingMarkText(int folderFd)
{
    struct stat st;
    if (::fstat(folderFd, &st) != 0)
        return std::string();
    return Hex(static_cast<uint64_t>(st.st_dev)) + ":" + Hex(static_cast<uint64_t>(st.st_ino)) + "\n";
}

} // namespace

int MakeStagingFolder(const std::string& folder, std::string& made)
{
    const std::string templ = StagingFolderTemplate(folder);
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        return errno;
    const int dir = ::open(buf.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = dir < 0 ? errno : 0;
    if (err == 0) {
        const std::string text = StagingMarkText(dir);
        const int fd =
            ::openat(dir, kStagingMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            err = errno;
        else if (text.empty() || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            err = EIO;
        if (fd >= 0 && ::close(fd) != 0 && err == 0)
            err = errno;
        if (err != 0)
            ::unlinkat(dir, kStagingMarkName, 0);
        ::close(dir);
    }
    if (err != 0) {
        ::rmdir(buf.data());
        return err;
    }
    made = buf.data();
    return 0;
}

bool IsOwnStagingFolder(int folderFd)
{
    const int fd = ::openat(folderFd, kStagingMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char buf[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size < static_cast<off_t>(sizeof buf))
        n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    const std::string expected = StagingMarkText(folderFd);
    return n > 0 && !expected.empty() && std::string(buf, static_cast<size_t>(n)) == expected;
}

namespace {
bool ReadAllAt(int folderFd, const std::string& name, std::string& bytes);
bool PlainName(const std::string& name);
} // namespace

bool RemoveStagingFolder(int parentFd, const std::string& name)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!IsOwnStagingFolder(fd)) {
        ::close(fd);
        return false;
    }
    // A set whose record is in place is finished first; one that cannot be
    // keeps its folder for the next sweep.
    struct stat record;
    if (::fstatat(fd, kSetRecordName, &record, AT_SYMLINK_NOFOLLOW) == 0 && FinishStagedSet(fd) != 0) {
        ::close(fd);
        return false;
    }
    // What the program staged: the library's files, the files of a set as
    // noted before they came, and the program's own temporaries.
    std::vector<std::string> staged(std::begin(kStagedFileNames), std::end(kStagedFileNames));
    std::string noted;
    if (ReadAllAt(fd, kSetNamesName, noted))
        for (size_t at = 0, end; at < noted.size(); at = end + 1) {
            end = noted.find('\n', at);
            if (end == std::string::npos)
                end = noted.size();
            if (PlainName(noted.substr(at, end - at)))
                staged.push_back(noted.substr(at, end - at));
        }
    if (DIR* d = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(d))
            if (IsOwnTemporaryName(e->d_name) && std::strcmp(e->d_name, kStagingMarkName) != 0)
                staged.emplace_back(e->d_name);
        ::closedir(d);
    }
    for (const std::string& name : staged) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::unlinkat(fd, kStagingMarkName, 0);
    ::close(fd);
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

namespace {

// The bytes of a file of the folder open as `folderFd`; false when it cannot
// be read whole.
bool ReadAllAt(int folderFd, const std::string& name, std::string& bytes)
{
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return ::close(fd) == 0;
}

bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\n') == std::string::npos && !IsOwnTemporaryName(name);
}

} // namespace

DWORD NoteStagedName(const std::string& staging, const std::string& name)
{
    if (!PlainName(name))
        return ERROR_INVALID_NAME;
    const std::string path = JoinPath(staging, kSetNamesName);
    const int fd =
        ::open(ResolvePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    const std::string line = name + "\n";
    int err = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : EIO;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err == 0 ? 0 : Win32ErrorFromErrno(err);
}

DWORD FinishStagedSet(int stagingFd)
{
    std::string record;
    if (!ReadAllAt(stagingFd, kSetRecordName, record))
        return ERROR_READ_FAULT;
    std::vector<std::string> folders, names, removed;
    size_t at = 0;
    while (at < record.size()) {
        size_t end = record.find('\n', at);
        if (end == std::string::npos)
            end = record.size();
        const std::string line = record.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 2, "D ") == 0)
            folders.push_back(line.substr(2));
        else if (line.compare(0, 2, "F ") == 0 && PlainName(line.substr(2)))
            names.push_back(line.substr(2));
        else if (line.compare(0, 2, "R ") == 0 && PlainName(line.substr(2)))
            removed.push_back(line.substr(2));
        else if (line != "end")
            return ERROR_INVALID_DATA;
    }
    // Only a record written whole ends with its end line.
    if (record.size() < 4 || record.compare(record.size() - 4, 4, "end\n") != 0)
        return ERROR_INVALID_DATA;
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            std::string bytes;
            if (!ReadAllAt(stagingFd, name, bytes))
                return ERROR_READ_FAULT;
            if (const DWORD e = ReplaceFile(JoinPath(folder, name), bytes.data(), bytes.size()))
                return e;
        }
        for (const std::string& name : removed)
            if (const DWORD e = RemoveHandedOver(JoinPath(folder, name)))
                return e;
    }
    if (::unlinkat(stagingFd, kSetRecordName, 0) != 0 && errno != ENOENT)
        return Win32ErrorFromErrno(errno);
    return ::fsync(stagingFd) == 0 ? 0 : Win32ErrorFromErrno(errno);
}

DWORD CommitStagedSet(const std::string& staging, const std::vector<std::string>& folders,
                      const std::vector<std::string>& names, const std::vector<std::string>& removed)
{
    std::string record;
    for (const std::string& folder : folders) {
        if (folder.empty() || folder.find('\n') != std::string::npos)
            return ERROR_INVALID_NAME;
        record += "D " + ResolvePath(FolderPath(folder)) + "\n";
    }
    for (const std::string& name : names) {
        if (!PlainName(name))
            return ERROR_INVALID_NAME;
        record += "F " + name + "\n";
    }
    for (const std::string& name : removed) {
        if (!PlainName(name))
            return ERROR_INVALID_NAME;
        record += "R " + name + "\n";
    }
    record += "end\n";
    const std::string path = ResolvePath(staging);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    // Every staged file reaches the disk before the record that moves it in.
    for (const std::string& name : names) {
        const int f = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const int err = f < 0 ? errno : ::fsync(f) == 0 ? 0 : errno;
        if (f >= 0)
            ::close(f);
        if (err != 0) {
            ::close(fd);
            return Win32ErrorFromErrno(err);
        }
    }
    DWORD e = ReplaceFile(JoinPath(staging, kSetRecordName), record.data(), record.size());
    if (e == 0)
        e = FinishStagedSet(fd);
    ::close(fd);
    return e;
}

bool PairTemporaryTarget(const std::string& name, std::string& target)
{
    std::string identity;
    return SplitPairName(name, identity, target);
}

bool PairTemporaryBelongsTo(const std::string& name, int folderFd, const std::string& dataName)
{
    std::string identity, target;
    struct stat st;
    if (!SplitPairName(name, identity, target) || IsOwnTemporaryName(dataName) ||
        ::fstatat(folderFd, dataName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    return DataIdentity(dataName, st) == identity;
}

int MakeFolders(const std::string& folder)
{
    std::string path = ResolvePath(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t pos = !path.empty() && path[0] == '/' ? 1 : 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        const std::string part = path.substr(0, next);
        pos = next + 1;
        const std::string last = BaseName(part);
        if (last.empty() || last == "." || last == "..")
            continue;
        struct stat st;
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            continue;
        }
        if (::mkdir(part.c_str(), 0777) != 0) {
            if (errno != EEXIST)
                return errno;
            if (::stat(part.c_str(), &st) != 0)
                return errno;
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            continue; // made by another program at the same moment
        }
        if (int err = SyncFolder(FolderOf(part), FolderPath(part)))
            return err;
    }
    return 0;
}

FileReplacement::FileReplacement(const std::string& target, Kind kind) : m_Target(ResolvePath(target))
{
    int err = 0;
    const std::string followed = FollowLinkInFolder(m_Target, err);
    if (err != 0) {
        m_OsError = err;
        m_Error = SetLastErrorFromErrno(err);
        return;
    }
    m_Target = followed;
    m_Fd = MakeTemporary(FolderOf(m_Target), PrefixFor(m_Target, kind), m_Temporary);
    if (m_Fd < 0) {
        m_OsError = errno;
        m_Error = SetLastErrorFromErrno();
    }
}

FileReplacement::~FileReplacement()
{
    Discard();
}

void FileReplacement::Discard()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    if (!m_Committed && !m_Temporary.empty()) {
        Unlink(m_Temporary);
        m_Temporary.clear();
    }
}

DWORD FileReplacement::Fail(int err)
{
    Discard();
    return SetLastErrorFromErrno(err);
}

DWORD FileReplacement::Write(const void* data, size_t size)
{
    if (m_Fd < 0)
        return SetLastErrorFromErrno(EBADF);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_Fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SetLastErrorFromErrno();
        }
        if (n == 0)
            return SetLastErrorFromErrno(ENOSPC);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

DWORD FileReplacement::Finish()
{
    if (m_Fd < 0)
        return SetLastErrorFromErrno(m_Error ? EIO : EBADF);
    int err = SyncFile(m_Fd, m_Temporary);
    const int fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && CloseFailsForTest(m_Target))
        err = EIO;
    return err ? Fail(err) : 0;
}

DWORD FileReplacement::Commit()
{
    if (DWORD e = Finish())
        return e;
    if (int err = Rename(m_Temporary, m_Target))
        return Fail(err);
    m_Committed = true;
    m_Temporary.clear();
    // The rename is in place; a folder that cannot be flushed is reported,
    // the new file stays.
    if (int err = SyncFolder(FolderOf(m_Target)))
        return SetLastErrorFromErrno(err);
    return 0;
}

DWORD ReplaceFile(const std::string& target, const void* data, size_t size)
{
    FileReplacement r(target);
    if (r.Error())
        return r.Error();
    if (DWORD e = r.Write(data, size))
        return e;
    return r.Commit();
}

DWORD ReplaceFile(const std::string& target, const std::function<DWORD(FileReplacement&)>& writer)
{
    FileReplacement r(target);
    if (r.Error())
        return r.Error();
    if (DWORD e = writer(r)) {
        r.Discard();
        SetLastError(e);
        return e;
    }
    return r.Commit();
}

DWORD RemoveHandedOver(const std::string& target)
{
    const std::string path = ResolvePath(target);
    // The removal is no step of the crash-test seam (a kill at the first
    // step finds the file gone); the flush of the folder is.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return SetLastErrorFromErrno(errno);
    if (int err = SyncFolder(FolderOf(path)))
        return SetLastErrorFromErrno(err);
    return 0;
}

DWORD CommitPair(FileReplacement& data, FileReplacement& config)
{
    if (DWORD e = data.Finish()) {
        config.Discard();
        return e;
    }
    if (DWORD e = config.Finish()) {
        data.Discard();
        return e;
    }
    const auto fail = [&](int err) {
        data.Discard();
        config.Discard();
        return SetLastErrorFromErrno(err);
    };
    const std::string folder = FolderOf(config.Target());
    // A folder in the place of either file would stop the second rename
    // after the first: both are checked before anything moves.
    struct stat st;
    for (const FileReplacement* r : {&data, &config})
        if (::lstat(r->Target().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(EISDIR);
    const std::string dataName = BaseName(data.Target());
    const std::string configName = BaseName(config.Target());
    // The new configuration file waits under a name that says which data
    // file it belongs to: after a kill the sweep puts it in place once that
    // data file is.
    if (::lstat(data.Temporary().c_str(), &st) != 0)
        return fail(errno);
    std::string waiting;
    if (int err = MoveToPairName(config.Temporary(), folder, DataIdentity(dataName, st), configName, waiting))
        return fail(err);
    config.m_Temporary = waiting;
    // The old configuration file goes aside, named after the old data file:
    // from now on no configuration file names a data file it does not
    // describe, and the sweep after a kill puts it back while the old data
    // file is in place.
    std::string aside;
    if (::lstat(config.Target().c_str(), &st) == 0) {
        struct stat old;
        const std::string identity = ::lstat(data.Target().c_str(), &old) == 0 && S_ISREG(old.st_mode)
                                         ? DataIdentity(dataName, old)
                                         : "0";
        int err = MoveToPairName(config.Target(), folder, identity, configName, aside);
        if (err == 0)
            err = SyncFolder(folder);
        if (err != 0) {
            // Still in place (or moved and flushed later): the old pair is whole.
            if (!aside.empty()) {
                if (::lstat(config.Target().c_str(), &st) != 0)
                    Rename(aside, config.Target());
                else
                    Unlink(aside);
            }
            return fail(err);
        }
        NamedStep("aside");
    } else if (int err = SyncFolder(folder)) {
        return fail(err);
    }
    if (int err = Rename(data.Temporary(), data.Target())) {
        // The old data file is untouched: the old configuration file goes back.
        if (!aside.empty() && Rename(aside, config.Target()) == 0)
            SyncFolder(folder);
        return fail(err);
    }
    data.m_Committed = true;
    data.m_Temporary.clear();
    int err = SyncFolder(FolderOf(data.Target()));
    if (err == 0)
        err = Rename(config.Temporary(), config.Target());
    if (err != 0) {
        // The new data file is in place without its configuration file; the
        // old one describes another record and is not put back.
        config.Discard();
        if (!aside.empty())
            Unlink(aside);
        return SetLastErrorFromErrno(err);
    }
    config.m_Committed = true;
    config.m_Temporary.clear();
    err = SyncFolder(folder);
    if (!aside.empty())
        Unlink(aside);
    return err ? SetLastErrorFromErrno(err) : 0;
}

} // namespace platform::win32
