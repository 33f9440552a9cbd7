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

#include <algorithm>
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
        else if (text.empty())
            err = EIO;
        else if (const ssize_t n = ::write(fd, text.data(), text.size());
                 n != static_cast<ssize_t>(text.size()))
            err = n < 0 ? errno : ENOSPC;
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

// Within a staging folder of a set: the old file of a target folder moved
// aside ("old." + its name), a name the target folder did not hold before
// the set ("none." + the name), the folder of the set's record that a
// staging folder of another target folder belongs to (kSetOfName), and the
// record once every folder holds the new set (kSetDoneName).
const std::string kAsidePrefix = std::string(kTemporaryStem) + "old.";
const std::string kNonePrefix = std::string(kTemporaryStem) + "none.";
constexpr const char* kSetOfName = "~cv-tmp.setof";
constexpr const char* kSetDoneName = "~cv-tmp.setdone";
constexpr const char* kSetStagesName = "~cv-tmp.setstages";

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

bool ExistsAt(int folderFd, const std::string& name, bool ownFile = false)
{
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return !ownFile || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid());
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(int folderFd)
{
    std::vector<std::string> out;
    // The duplicate shares the position of the folder's descriptor: each
    // listing starts from the beginning.
    if (DIR* d = ::fdopendir(::dup(folderFd))) {
        ::rewinddir(d);
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

uint64_t Fnv(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The last line of a set's record: its count of lines and a check of the
// bytes before it, which a record cut anywhere lacks.
std::string RecordEnd(const std::string& body)
{
    return "end " + std::to_string(std::count(body.begin(), body.end(), '\n')) + " " + Hex(Fnv(body)) + "\n";
}

// A set's record.  Each target folder ("D") has the staging folder in it
// that holds the set's files for it ("A") and the files of the folder that
// go with the move ("R"); the names ("F") are the same in every folder.  A
// record of the earlier form (ended by a bare "end", with no "A") copied the
// files of the one staging folder into each target folder and removed its
// "R" names from each.
struct SetRecord {
    struct Target {
        std::string folder;
        std::string stage;
        std::vector<std::string> removed;
    };
    std::vector<Target> targets;
    std::vector<std::string> names;
};

enum class RecordForm { Cut, Earlier, Whole };

RecordForm ParseRecord(const std::string& bytes, SetRecord& r)
{
    if (bytes.empty() || bytes.back() != '\n')
        return RecordForm::Cut;
    const size_t lastLine = bytes.size() < 2 ? 0 : bytes.rfind('\n', bytes.size() - 2);
    const size_t endAt = lastLine == std::string::npos ? 0 : lastLine + 1;
    const std::string body = bytes.substr(0, endAt);
    const bool earlier = bytes.compare(endAt, std::string::npos, "end\n") == 0;
    if (!earlier && bytes.compare(endAt, std::string::npos, RecordEnd(body)) != 0)
        return RecordForm::Cut;
    std::vector<std::string> removedEverywhere;
    for (const std::string& line : Lines(body)) {
        const std::string value = line.size() > 2 ? line.substr(2) : std::string();
        if (line.compare(0, 2, "D ") == 0 && !value.empty())
            r.targets.push_back({value, std::string(), {}});
        else if (line.compare(0, 2, "A ") == 0 && !earlier && !r.targets.empty() &&
                 IsStagingFolderName(value))
            r.targets.back().stage = value;
        else if (line.compare(0, 2, "F ") == 0 && PlainName(value))
            r.names.push_back(value);
        else if (line.compare(0, 2, "R ") == 0 && PlainName(value) && (earlier || !r.targets.empty()))
            (earlier ? removedEverywhere : r.targets.back().removed).push_back(value);
        else
            return RecordForm::Cut;
    }
    for (SetRecord::Target& t : r.targets) {
        if (!earlier && t.stage.empty())
            return RecordForm::Cut;
        if (earlier)
            t.removed = removedEverywhere;
    }
    return earlier ? RecordForm::Earlier : RecordForm::Whole;
}

std::string RecordText(const SetRecord& r)
{
    std::string body;
    for (const SetRecord::Target& t : r.targets) {
        body += "D " + t.folder + "\n" + "A " + t.stage + "\n";
        for (const std::string& name : t.removed)
            body += "R " + name + "\n";
    }
    for (const std::string& name : r.names)
        body += "F " + name + "\n";
    return body + RecordEnd(body);
}

// A record of the earlier form: each staged file copied into each folder.
DWORD FinishEarlierSet(int stagingFd, const SetRecord& r)
{
    for (const SetRecord::Target& t : r.targets) {
        for (const std::string& name : r.names) {
            std::string bytes;
            if (!ReadAllAt(stagingFd, name, bytes))
                return ERROR_READ_FAULT;
            if (const DWORD e = ReplaceFile(JoinPath(t.folder, name), bytes.data(), bytes.size()))
                return e;
        }
        for (const std::string& name : t.removed)
            if (const DWORD e = RemoveHandedOver(JoinPath(t.folder, name)))
                return e;
    }
    if (::unlinkat(stagingFd, kSetRecordName, 0) != 0 && errno != ENOENT)
        return Win32ErrorFromErrno(errno);
    return ::fsync(stagingFd) == 0 ? 0 : Win32ErrorFromErrno(errno);
}

// Moves the set into one target folder: each old file aside into the
// folder's staging folder, the new one into its place, the removed ones
// aside.  Renames only, each done once however often this is tried again.
// 0 or errno.
int MoveIn(const SetRecord::Target& t, const std::vector<std::string>& names, bool sweep)
{
    const std::string stage = JoinPath(t.folder, t.stage);
    // After a kill, a folder whose staging folder is gone (the folder
    // removed meanwhile) has nothing left to move.
    if (sweep && !PathExists(stage))
        return 0;
    for (const std::string& name : names) {
        const std::string from = JoinPath(stage, name);
        if (!PathExists(from))
            continue;
        const std::string to = JoinPath(t.folder, name);
        const std::string aside = JoinPath(stage, kAsidePrefix + name);
        if (PathExists(to) && !PathExists(aside) && !PathExists(JoinPath(stage, kNonePrefix + name)))
            if (const int err = Rename(to, aside))
                return err;
        if (const int err = Rename(from, to))
            return err;
    }
    for (const std::string& name : t.removed) {
        const std::string at = JoinPath(t.folder, name);
        const std::string aside = JoinPath(stage, kAsidePrefix + name);
        if (PathExists(at) && !PathExists(aside))
            if (const int err = Rename(at, aside))
                return err;
    }
    if (const int err = SyncFolder(t.folder))
        return err;
    return SyncFolder(stage);
}

// Puts back into the target folder what a staging folder moved aside, and
// takes out the new files that came where the folder had none: the folder
// holds its old set again.
void PutBack(int stageFd, int folderFd)
{
    const std::vector<std::string> entries = Entries(stageFd);
    for (const std::string& e : entries) {
        if (!StartsWith(e, kAsidePrefix))
            continue;
        const std::string name = e.substr(kAsidePrefix.size());
        if (PlainName(name) && ExistsAt(stageFd, e, true))
            ::renameat(stageFd, e.c_str(), folderFd, name.c_str());
    }
    for (const std::string& e : entries) {
        if (!StartsWith(e, kNonePrefix))
            continue;
        const std::string name = e.substr(kNonePrefix.size());
        if (PlainName(name) && !ExistsAt(stageFd, name) && ExistsAt(folderFd, name, true))
            ::unlinkat(folderFd, name.c_str(), 0);
    }
    ::fsync(folderFd);
    for (const std::string& e : entries)
        if (StartsWith(e, kNonePrefix))
            ::unlinkat(stageFd, e.c_str(), 0);
    ::fsync(stageFd);
}

// Removes the old files and the marks of absent ones from a staging folder
// whose set is in place.
void DropAsides(int stageFd)
{
    for (const std::string& e : Entries(stageFd))
        if ((StartsWith(e, kAsidePrefix) || StartsWith(e, kNonePrefix)) && ExistsAt(stageFd, e, true))
            ::unlinkat(stageFd, e.c_str(), 0);
    ::fsync(stageFd);
}

// Removes what the program put into a staging folder (the library's files,
// the noted names, its temporaries), then the mark and the folder, the mark
// only once nothing else is left.  A list of names cut inside its last
// name (a write cut short) takes the files that name begins.
bool ClearStaging(int parentFd, const std::string& name, int fd)
{
    std::vector<std::string> staged(std::begin(kStagedFileNames), std::end(kStagedFileNames));
    std::string noted, cut;
    if (ReadAllAt(fd, kSetNamesName, noted)) {
        std::vector<std::string> lines = Lines(noted);
        if (!noted.empty() && noted.back() != '\n') {
            cut = lines.back();
            lines.pop_back();
        }
        for (const std::string& line : lines)
            if (PlainName(line))
                staged.push_back(line);
    }
    // An old file that could not be put back keeps the folder.
    for (const std::string& e : Entries(fd)) {
        const bool ours = std::find(staged.begin(), staged.end(), e) != staged.end() ||
                          (IsOwnTemporaryName(e) && e != kStagingMarkName && e != kSetNamesName &&
                           !StartsWith(e, kAsidePrefix)) ||
                          (!cut.empty() && PlainName(e) && e.compare(0, cut.size(), cut) == 0);
        if (ours && ExistsAt(fd, e, true))
            ::unlinkat(fd, e.c_str(), 0);
    }
    // The list goes once the files it names are gone.
    ::unlinkat(fd, kSetNamesName, 0);
    for (const std::string& e : Entries(fd))
        if (e != kStagingMarkName) {
            ::close(fd);
            return false;
        }
    ::unlinkat(fd, kStagingMarkName, 0);
    ::close(fd);
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool SameFolder(int fd, const std::string& path)
{
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Appends a line to a file of a staging folder; 0 or errno.
int AppendLine(const std::string& path, const std::string& text)
{
    const int fd =
        ::open(ResolvePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const std::string line = text + "\n";
    const ssize_t n = ::write(fd, line.data(), line.size());
    int err = n == static_cast<ssize_t>(line.size()) ? 0 : n < 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

// The staging folders of the set's other target folders, listed in its own
// staging folder (kSetStagesName) as each is made, so that whatever becomes
// of the record the set's staging folder settles them before it goes: the
// old files put back into their folders, or dropped once the set is in
// place.
void SettleOthers(int stagingFd, bool inPlace)
{
    std::string list;
    if (!ReadAllAt(stagingFd, kSetStagesName, list))
        return;
    for (const std::string& path : Lines(list)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || !IsStagingFolderName(path.substr(slash + 1)))
            continue;
        const std::string name = path.substr(slash + 1);
        const int folderFd =
            ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            continue;
        const int stageFd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stageFd >= 0 && IsOwnStagingFolder(stageFd)) {
            if (inPlace)
                DropAsides(stageFd);
            else
                PutBack(stageFd, folderFd);
            ClearStaging(folderFd, name, stageFd);
        } else if (stageFd >= 0) {
            ::close(stageFd);
        }
        ::close(folderFd);
    }
}

// Once every folder holds the new set: the old files go, and the staging
// folders of the other folders with them.
void DropMovedSet(int stagingFd, const std::string& step)
{
    CountStep(step);
    SettleOthers(stagingFd, true);
    DropAsides(stagingFd);
    ::unlinkat(stagingFd, kSetStagesName, 0);
    ::unlinkat(stagingFd, kSetDoneName, 0);
    ::fsync(stagingFd);
}

// Moves the recorded set into every folder; once it is in all of them the
// record becomes the record of a set in place and the old files go.
DWORD FinishRecordedSet(int stagingFd, const SetRecord& r, const std::string& step, bool sweep)
{
    for (const SetRecord::Target& t : r.targets)
        if (const int err = MoveIn(t, r.names, sweep))
            return Win32ErrorFromErrno(err);
    CountStep(step);
    if (::renameat(stagingFd, kSetRecordName, stagingFd, kSetDoneName) != 0 || ::fsync(stagingFd) != 0)
        return Win32ErrorFromErrno(errno);
    DropMovedSet(stagingFd, step);
    return 0;
}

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
    // The folder the staging folder is in, whose set it holds.
    const size_t slash = name.rfind('/');
    const std::string up = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const int folderFd = ::openat(parentFd, up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string bytes;
    SetRecord r;
    bool keep = false, finished = false;
    if (ReadAllAt(fd, kSetRecordName, bytes)) {
        switch (ParseRecord(bytes, r)) {
        case RecordForm::Earlier:
            keep = FinishEarlierSet(fd, r) != 0;
            finished = true;
            break;
        case RecordForm::Whole:
            keep = FinishRecordedSet(fd, r, name, true) != 0;
            finished = true;
            break;
        case RecordForm::Cut:
            // A record without its end was never taken: the set is undone.
            ::unlinkat(fd, kSetRecordName, 0);
            ::fsync(fd);
            break;
        }
    } else if (ExistsAt(fd, kSetRecordName)) {
        keep = true;
    }
    std::string primary;
    if (keep || finished) {
    } else if (ExistsAt(fd, kSetDoneName)) {
        DropMovedSet(fd, name);
    } else if (ReadAllAt(fd, kSetOfName, primary)) {
        // One folder's part of a set whose staging folder is elsewhere: that
        // one settles it while it stands; without it no move of it began or
        // it was settled.
        const int p = ::open(primary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (p >= 0 && IsOwnStagingFolder(p))
            keep = true;
        else if (folderFd >= 0)
            PutBack(fd, folderFd);
        if (p >= 0)
            ::close(p);
    } else {
        SettleOthers(fd, false);
        if (folderFd >= 0)
            PutBack(fd, folderFd);
    }
    if (folderFd >= 0)
        ::close(folderFd);
    if (keep) {
        ::close(fd);
        return false;
    }
    return ClearStaging(parentFd, name, fd);
}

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
    const ssize_t n = ::write(fd, line.data(), line.size());
    int err = n == static_cast<ssize_t>(line.size()) ? 0 : n < 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err == 0 ? 0 : Win32ErrorFromErrno(err);
}

DWORD FinishStagedSet(int stagingFd)
{
    std::string bytes;
    if (!ReadAllAt(stagingFd, kSetRecordName, bytes))
        return ERROR_READ_FAULT;
    SetRecord r;
    switch (ParseRecord(bytes, r)) {
    case RecordForm::Earlier: return FinishEarlierSet(stagingFd, r);
    case RecordForm::Whole: return FinishRecordedSet(stagingFd, r, std::string(), true);
    case RecordForm::Cut: break;
    }
    return ERROR_INVALID_DATA;
}

namespace {

// Writes a new file of a staging folder and flushes it; 0 or errno.
int WriteStaged(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int err = 0;
    for (size_t at = 0; at < bytes.size() && err == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno != EINTR)
            err = errno;
        else if (n > 0)
            at += static_cast<size_t>(n);
    }
    if (err == 0)
        err = SyncFile(fd, path);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

// The names the last set placed in a folder (kSetPlacedName).
std::vector<std::string> PlacedNames(const std::string& folder)
{
    std::string text;
    std::vector<std::string> out;
    if (ReadAllAt(AT_FDCWD, JoinPath(folder, kSetPlacedName), text))
        for (const std::string& line : Lines(text))
            if (PlainName(line) && line != kSetPlacedName)
                out.push_back(line);
    return out;
}

bool Holds(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

DWORD CommitStagedSet(const std::string& staging, const std::vector<std::string>& folders,
                      const std::vector<std::string>& names, const std::vector<std::string>& removed,
                      const std::vector<std::string>& retired)
{
    for (const std::string& folder : folders)
        if (folder.empty() || folder.find('\n') != std::string::npos)
            return ERROR_INVALID_NAME;
    for (const std::vector<std::string>* list : {&names, &removed, &retired})
        for (const std::string& name : *list)
            if (!PlainName(name) || name == kSetPlacedName)
                return ERROR_INVALID_NAME;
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
    SetRecord r;
    r.names = names;
    r.names.push_back(kSetPlacedName);
    const auto fail = [&](int err) {
        SettleOthers(fd, false);
        ::close(fd);
        return Win32ErrorFromErrno(err);
    };
    // Each folder gets a staging folder of its own (the set's for the folder
    // it is in) with the whole set for it, so that the move takes no room:
    // a full disk stops the set before anything of it is recorded.
    for (const std::string& folder : folders) {
        r.targets.emplace_back();
        SetRecord::Target& t = r.targets.back();
        t.folder = ResolvePath(FolderPath(folder));
        if (t.folder.size() > 1 && t.folder.back() == '/')
            t.folder.pop_back();
        std::string stage = path;
        if (!SameFolder(fd, JoinPath(t.folder, BaseName(path)))) {
            if (const int err = MakeStagingFolder(t.folder, stage)) {
                r.targets.pop_back();
                return fail(err);
            }
            t.stage = BaseName(stage);
            if (const int err = AppendLine(JoinPath(path, kSetStagesName), stage)) {
                const int folderFd = ::open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (folderFd >= 0) {
                    RemoveStagingFolder(folderFd, t.stage);
                    ::close(folderFd);
                }
                return fail(err);
            }
            if (const int err = WriteStaged(JoinPath(stage, kSetOfName), path))
                return fail(err);
            for (const std::string& name : names) {
                std::string bytes;
                if (!ReadAllAt(fd, name, bytes))
                    return fail(EIO);
                if (const DWORD e = NoteStagedName(stage, name)) {
                    SettleOthers(fd, false);
                    ::close(fd);
                    return e;
                }
                if (const int err = WriteStaged(JoinPath(stage, name), bytes))
                    return fail(err);
            }
        }
        t.stage = BaseName(stage);
        // The set moves by renames: a name that is a symbolic link in the
        // folder would be replaced by a file, the link lost; it is refused.
        for (const std::vector<std::string>* list : {&names, &removed, &retired})
            for (const std::string& name : *list) {
                struct stat st;
                if (::lstat(JoinPath(t.folder, name).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                    return fail(ELOOP);
            }
        // The files of the set that the folder holds from an earlier set and
        // the new one lacks go with the move; what no set placed stays.
        const std::vector<std::string> placed = PlacedNames(t.folder);
        for (const std::string& name : removed)
            if (!Holds(names, name) && !Holds(t.removed, name))
                t.removed.push_back(name);
        for (const std::string& name : retired)
            if (Holds(placed, name) && !Holds(names, name) && !Holds(t.removed, name))
                t.removed.push_back(name);
        std::vector<std::string> nowPlaced = names;
        for (const std::string& name : placed)
            if (!Holds(t.removed, name) && !Holds(nowPlaced, name))
                nowPlaced.push_back(name);
        std::sort(nowPlaced.begin(), nowPlaced.end());
        std::string list;
        for (const std::string& name : nowPlaced)
            list += name + "\n";
        if (const DWORD e = NoteStagedName(stage, kSetPlacedName)) {
            SettleOthers(fd, false);
            ::close(fd);
            return e;
        }
        if (const int err = WriteStaged(JoinPath(stage, kSetPlacedName), list))
            return fail(err);
        // The names the folder does not hold yet, so that a set put back
        // takes its files out again.
        for (const std::string& name : r.names)
            if (!PathExists(JoinPath(t.folder, name)))
                if (const int err = WriteStaged(JoinPath(stage, kNonePrefix + name), std::string()))
                    return fail(err);
        if (const int err = SyncFolder(stage))
            return fail(err);
    }
    const std::string record = RecordText(r);
    if (const DWORD e = ReplaceFile(JoinPath(path, kSetRecordName), record.data(), record.size())) {
        SettleOthers(fd, false);
        ::close(fd);
        return e;
    }
    const DWORD e = FinishRecordedSet(fd, r, path, false);
    if (e != 0) {
        // The set that could not be moved in whole is undone in every folder:
        // its record goes first, so that a kill meanwhile undoes it as well.
        ::unlinkat(fd, kSetRecordName, 0);
        ::fsync(fd);
        SettleOthers(fd, false);
        const int folderFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            PutBack(fd, folderFd);
            ::close(folderFd);
        }
    }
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
