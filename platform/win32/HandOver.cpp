// Files handed over whole: temporary, fsync, checked close, rename, fsync of
// the folder.
#include "platform/win32/HandOver.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::win32 {

const char* const kOwnTemporaryPatterns[] = {".comtrade.*",   "*.pqd.*",        ".download.*",
                                             "~Orvdir.txt.*", "~corvane.rsp.*", "~orvdir.*"};
const size_t kOwnTemporaryPatternCount = sizeof kOwnTemporaryPatterns / sizeof kOwnTemporaryPatterns[0];

namespace {

constexpr const char* kComtradePrefix = ".comtrade.";
constexpr const char* kDownloadPrefix = ".download.";
constexpr size_t kRandomPart = 6;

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
    if (kind == FileReplacement::Kind::Comtrade)
        return kComtradePrefix;
    const std::string base = BaseName(target);
    if (SameNoCase(base, "Orvdir.txt") || SameNoCase(base, "corvane.rsp"))
        return "~" + base + ".";
    if (EndsWithNoCase(base, ".pqd"))
        return base + ".";
    return kDownloadPrefix;
}

// The crash-test seam (see the header): the steps of each process, so that
// a forked child counts its own.
void CountStep()
{
    const char* v = std::getenv("CORVANE_TEST_KILL_AT_STEP");
    if (!v || !*v)
        return;
    static std::atomic<long> steps{0};
    static std::atomic<pid_t> owner{0};
    const pid_t self = ::getpid();
    if (owner.exchange(self) != self)
        steps = 0;
    if (++steps == std::strtol(v, nullptr, 10))
        ::kill(self, SIGKILL);
}

bool CloseFailsForTest(const std::string& target)
{
    const char* name = std::getenv("CORVANE_TEST_FAIL_CLOSE");
    return name && *name && SameNoCase(BaseName(target), name);
}

int SyncFile(int fd)
{
    CountStep();
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Flushes a folder's entries; 0 or errno.
int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = SyncFile(fd);
    ::close(fd);
    return err;
}

int Rename(const std::string& from, const std::string& to)
{
    CountStep();
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void Unlink(const std::string& path)
{
    CountStep();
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

} // namespace

bool IsOwnTemporaryName(const std::string& name)
{
    if (name.size() <= kRandomPart)
        return false;
    for (size_t i = name.size() - kRandomPart; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    const std::string stem = name.substr(0, name.size() - kRandomPart);
    for (const char* prefix :
         {kComtradePrefix, kDownloadPrefix, "~Orvdir.txt.", "~corvane.rsp.", kKiteDirectoryStage})
        if (stem == prefix)
            return true;
    return stem.size() > 5 && EndsWithNoCase(stem, ".pqd.");
}

FileReplacement::FileReplacement(const std::string& target, Kind kind) : m_Target(ResolvePath(target))
{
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
    int err = SyncFile(m_Fd);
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
    const std::string folder = FolderOf(config.Target());
    // A folder in the place of either file would stop the second rename
    // after the first: both are checked before anything moves.
    for (const FileReplacement* r : {&data, &config}) {
        struct stat st;
        if (::lstat(r->Target().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            data.Discard();
            config.Discard();
            return SetLastErrorFromErrno(EISDIR);
        }
    }
    // The old configuration file goes aside first: from now on no
    // configuration file names a data file it does not describe.
    std::string aside;
    struct stat st;
    if (::lstat(config.Target().c_str(), &st) == 0) {
        const int fd = MakeTemporary(folder, kComtradePrefix, aside);
        if (fd < 0) {
            const int err = errno;
            data.Discard();
            config.Discard();
            return SetLastErrorFromErrno(err);
        }
        ::close(fd);
        int err = Rename(config.Target(), aside);
        if (err == 0)
            err = SyncFolder(folder);
        if (err != 0) {
            // Still in place (or moved and flushed later): the old pair is whole.
            if (::lstat(config.Target().c_str(), &st) != 0)
                Rename(aside, config.Target());
            else
                Unlink(aside);
            data.Discard();
            config.Discard();
            return SetLastErrorFromErrno(err);
        }
    }
    if (int err = Rename(data.Temporary(), data.Target())) {
        // The old data file is untouched: the old configuration file goes back.
        if (!aside.empty() && Rename(aside, config.Target()) == 0)
            SyncFolder(folder);
        data.Discard();
        config.Discard();
        return SetLastErrorFromErrno(err);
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
