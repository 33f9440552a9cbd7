// The lock of a folder (flock on "~corvane.lock") and the sweep of the
// program's own temporaries.
#include "platform/win32/FolderLock.h"
#include "platform/win32/HandOver.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

using platform::win32::FolderLocks;

namespace {

std::chrono::steady_clock::time_point In(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool PauseMs(int ms)
{
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return true;
}

} // namespace

TEST(OwnTemporaries, OnlyTheProgramsOwnNames)
{
    struct Case {
        const char* name;
        bool own;
    } cases[] = {
        {"~cv-tmp.cmt.Ab12Cd", true},
        {"~cv-tmp.any.x1Y2z3", true},
        {"~cv-tmp.pqd.q8Wz0p", true},
        {"~cv-tmp.pair.5f3a9c01d2e4b687.record1.cfg.Ab12Cd", true},
        {"~cv-tmp.Zq81Lm", true},
        // The files themselves, and what a user may name a backup, stay;
        // so do the forms of the temporaries of earlier versions.
        {"Record.pqd", false},
        {"record1.cfg", false},
        {"tp_1.S0", false},
        {"Orvdir.txt", false},
        {"corvane.rsp", false},
        {"~corvane.lock", false},
        {"~cv-tmp.", false},
        {"~cv-tmp", false},
        {"Record.pqd.201612", false},
        {"feeder.PQD.backup", false},
        {"Record.pqd.q8Wz0p", false},
        {".download.mydata", false},
        {".comtrade.backup", false},
        {".comtrade.Ab12Cd", false},
        {"~Orvdir.txt.Monday", false},
        {"~ORVDIR.TXT.4711ab", false},
        {"~corvane.rsp.keep12", false},
        {"~orvdir.keep01", false},
        {"x~cv-tmp.any.x1Y2z3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::win32::IsOwnTemporaryName(c.name), c.own) << c.name;
    std::string target;
    EXPECT_TRUE(
        platform::win32::PairTemporaryTarget("~cv-tmp.pair.5f3a9c01d2e4b687.record1.cfg.Ab12Cd", target));
    EXPECT_EQ(target, "record1.cfg");
    for (const char* other :
         {"~cv-tmp.pair.1a..Ab12Cd", "~cv-tmp.pair..x.cfg.Ab12Cd", "~cv-tmp.pair.1a.x.cfg.Ab12",
          "~cv-tmp.pair.1a.x.cfg.Ab1.Cd", "~cv-tmp.pair.1a.Ab12Cd", "~cv-tmp.cmt.Ab12Cd"})
        EXPECT_FALSE(platform::win32::PairTemporaryTarget(other, target)) << other;
    EXPECT_TRUE(platform::win32::IsStagingFolderName("~cv-tmp.Zq81Lm"));
    for (const char* other : {"~cv-tmp.Zq81L", "~cv-tmp.Zq81L.", "~cv-tmp.any.Zq81Lm", "~orvdir.Zq81Lm"})
        EXPECT_FALSE(platform::win32::IsStagingFolderName(other)) << other;
}

TEST(FolderLock, SecondHolderWaitsUntilTheDeadlineOrTheFirstLetsGo)
{
    corvane::test::TempDir dir;
    FolderLocks first, second;
    ASSERT_EQ(first.Acquire(dir.Path(), In(0), PauseMs), FolderLocks::Locked);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("~corvane.lock")));
    // The same folder again, under another spelling: held once.
    EXPECT_EQ(first.Acquire(dir.Path() + "//", In(0), PauseMs), FolderLocks::Locked);
    EXPECT_EQ(first.Count(), 1u);

    // It tries again after each pause until the deadline.
    int waits = 0;
    EXPECT_EQ(second.Acquire(dir.Path(), In(150), [&](int ms) { return ++waits, PauseMs(ms); }),
              FolderLocks::Busy);
    EXPECT_GE(waits, 2);
    // A stop asked for during the wait ends it at once.
    int pauses = 0;
    EXPECT_EQ(second.Acquire(dir.Path(), In(60000), [&](int) { return ++pauses < 3; }), FolderLocks::Stopped);
    EXPECT_EQ(pauses, 3);
    // Another process is held off as well.
    pid_t child = ::fork();
    if (child == 0) {
        FolderLocks other;
        _exit(other.Acquire(dir.Path(), In(0), PauseMs) == FolderLocks::Busy ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.ReleaseAll();
    EXPECT_EQ(second.Acquire(dir.Path(), In(0), PauseMs), FolderLocks::Locked);
    // The lock file stays for the next program.
    second.ReleaseAll();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("~corvane.lock")));
}

TEST(FolderLock, FolderThatNothingCanBeWrittenIntoIsLeftUnlocked)
{
    corvane::test::TempDir dir;
    FolderLocks locks;
    EXPECT_EQ(locks.Acquire(dir.File("missing"), In(0), PauseMs), FolderLocks::Unlocked);
    EXPECT_EQ(locks.Count(), 0u);
}

// A lock name that is no plain file of this account still locks the folder,
// for this process and for another one, and nothing it points to is made.
TEST(FolderLock, LockNameTakenByAFolderALinkOrASpecialFileStillLocks)
{
    corvane::test::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"folder", [](const std::string& lock) { std::filesystem::create_directory(lock); }},
        {"link", [&](const std::string& lock) { ::symlink(dir.File("elsewhere").c_str(), lock.c_str()); }},
        {"link to a file",
         [&](const std::string& lock) {
             corvane::test::WriteFile(dir.File("target"), "x");
             ::symlink(dir.File("target").c_str(), lock.c_str());
         }},
        {"fifo", [](const std::string& lock) { ::mkfifo(lock.c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        const std::string folder = dir.File(c.name);
        std::filesystem::create_directory(folder);
        c.make(folder + "/~corvane.lock");
        FolderLocks first, second;
        ASSERT_EQ(first.Acquire(folder, In(0), PauseMs), FolderLocks::Locked) << c.name;
        EXPECT_EQ(second.Acquire(folder, In(0), PauseMs), FolderLocks::Busy) << c.name;
        pid_t child = ::fork();
        if (child == 0) {
            FolderLocks other;
            _exit(other.Acquire(folder, In(0), PauseMs) == FolderLocks::Busy ? 0 : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        first.ReleaseAll();
        EXPECT_EQ(second.Acquire(folder, In(0), PauseMs), FolderLocks::Locked) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere"))) << c.name;
        // What took the name stays as it was.
        struct stat st;
        ASSERT_EQ(::lstat((folder + "/~corvane.lock").c_str(), &st), 0) << c.name;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name;
    }
}

// Another account (a child that takes the user "nobody"): a lock file it
// cannot write is locked all the same, against a holder of another account;
// one it cannot even read in a folder it may write fails and says why; in a
// folder it cannot write it needs no lock.
TEST(FolderLock, EveryAccountThatMayWriteTheFolderTakesTheLock)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs to run as root to take another user";
    corvane::test::TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const std::string lock = shared + "/~corvane.lock";
    corvane::test::WriteFile(lock, "");
    ::chmod(lock.c_str(), 0444);
    const std::string closed = dir.File("closed");
    std::filesystem::create_directory(closed);
    corvane::test::WriteFile(closed + "/~corvane.lock", "");
    ::chmod((closed + "/~corvane.lock").c_str(), 0);
    ::chmod(closed.c_str(), 0777);
    const std::string readOnly = dir.File("read-only");
    std::filesystem::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0555);

    // What the child found, one letter a step: L locked, B busy, U
    // unlocked, F failed with the reason.
    auto asNobody = [&](const std::function<std::string()>& steps) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                _exit(2);
            const std::string r = steps();
            _exit(::write(out[1], r.data(), r.size()) == static_cast<ssize_t>(r.size()) ? 0 : 1);
        }
        ::close(out[1]);
        std::string r;
        char buf[256];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            r.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return r;
    };
    auto letter = [](FolderLocks::Result r) { return std::string(1, "LBSUF"[r]); };

    FolderLocks root;
    ASSERT_EQ(root.Acquire(shared, In(0), PauseMs), FolderLocks::Locked);
    EXPECT_EQ(asNobody([&] {
                  FolderLocks locks;
                  return letter(locks.Acquire(shared, In(0), PauseMs));
              }),
              "B");
    root.ReleaseAll();
    EXPECT_EQ(asNobody([&] {
                  FolderLocks locks;
                  std::string r = letter(locks.Acquire(shared, In(0), PauseMs));
                  r += letter(locks.Acquire(closed, In(0), PauseMs)) + ":" + locks.Failure() + ":";
                  r += letter(locks.Acquire(readOnly, In(0), PauseMs));
                  return r;
              }),
              "LF:~corvane.lock cannot be opened: Permission denied:U");
    // The lock file kept its owner and mode.
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(FolderLock, OrderOfLockingIsTheSameWhateverTheOrderGiven)
{
    corvane::test::TempDir dir;
    for (const char* f : {"a", "b", "c"})
        std::filesystem::create_directory(dir.File(f));
    const auto one =
        platform::win32::LockOrder({dir.File("c"), dir.File("a"), dir.File("missing"), dir.File("b")});
    const auto two =
        platform::win32::LockOrder({dir.File("b"), dir.File("missing"), dir.File("c"), dir.File("a")});
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.back(), dir.File("missing"));
}

// The names a user may give a file or folder of the forms the program's
// temporaries had before they all bore one stem.
const char* const kUserNames[] = {"Record.pqd.201612",  "feeder.PQD.backup",   ".download.mydata",
                                  ".comtrade.backup",   "~Orvdir.txt.Monday",  "~corvane.rsp.keep12",
                                  "~ORVDIR.TXT.4711ab", "Histogram.pqd.a1B2c3"};

TEST(FolderLock, SweepRemovesOnlyTheOwnTemporariesOfTheLockedFoldersAndTheirOwnSubfolders)
{
    corvane::test::TempDir dir;
    const std::string data = dir.File("data");
    // The program's own subfolders: Config/ and the export's
    // <device>/<circuit>/; a folder three levels down is no longer its.
    for (const char* sub : {"", "/Config", "/Substation North/Circuit 1", "/a/b/c", "/held"})
        std::filesystem::create_directories(data + sub);
    std::set<std::string> kept;
    for (const char* sub : {"", "/Config", "/Substation North/Circuit 1"}) {
        for (const char* user : kUserNames) {
            corvane::test::WriteFile(data + sub + "/" + user, std::string("bytes of ") + user);
            kept.insert(data + sub + "/" + user);
        }
        for (const char* own : {"~cv-tmp.cmt.Ab12Cd", "~cv-tmp.pqd.q8Wz0p", "~cv-tmp.any.7abcde"})
            corvane::test::WriteFile(data + sub + "/" + own, "x");
        // The user's folder of the staging folder's old form, with its files.
        std::filesystem::create_directory(data + sub + "/~orvdir.keep01");
        corvane::test::WriteFile(data + sub + "/~orvdir.keep01/Orvdir", "user's");
        kept.insert(data + sub + "/~orvdir.keep01/Orvdir");
    }
    for (const char* f : {"tp_1.S0", "record1.cfg", "Record.pqd", "a/b/c/~cv-tmp.any.deep00"}) {
        corvane::test::WriteFile(data + "/" + f, f);
        kept.insert(data + "/" + f);
    }
    // A staging folder the program made, with only the file put there,
    // goes; one that holds a file of somebody else's stays with that file
    // and its mark, so that the next sweep still knows it.
    std::string staged, crowded;
    ASSERT_EQ(platform::win32::MakeStagingFolder(data, staged), 0);
    corvane::test::WriteFile(staged + "/Orvdir", "x");
    ASSERT_EQ(platform::win32::MakeStagingFolder(data, crowded), 0);
    corvane::test::WriteFile(crowded + "/Orvdir_c", "x");
    corvane::test::WriteFile(crowded + "/notes.txt", "user's");
    kept.insert(crowded + "/notes.txt");
    kept.insert(crowded);
    kept.insert(crowded + "/" + platform::win32::kStagingMarkName);
    // Folders of that name that the program did not make stay whole: a
    // user's own, and a copy of one of the program's with its mark.
    const std::string mark = std::string("/") + platform::win32::kStagingMarkName;
    const std::string markText = corvane::test::ReadFile(staged + mark);
    ASSERT_FALSE(markText.empty());
    struct UserStage {
        const char* name;
        bool copiedMark;
    } userStages[] = {{"~cv-tmp.XYZ789", false}, {"~cv-tmp.Copy01", true}};
    for (const UserStage& u : userStages) {
        const std::string folder = data + "/" + u.name;
        std::filesystem::create_directory(folder);
        kept.insert(folder);
        std::vector<std::string> inside = {"/Orvdir", "/Orvdir_c"};
        if (u.copiedMark)
            inside.push_back(mark);
        for (const std::string& f : inside) {
            corvane::test::WriteFile(folder + f, f == mark ? markText : "a user's " + f);
            kept.insert(folder + f);
        }
    }
    // A folder or a link of the stem is not one of the program's files.
    std::filesystem::create_directory(data + "/~cv-tmp.any.folder");
    kept.insert(data + "/~cv-tmp.any.folder");
    ::symlink((data + "/record1.cfg").c_str(), (data + "/~cv-tmp.any.link00").c_str());
    kept.insert(data + "/~cv-tmp.any.link00");
    // A file of another account is not this program's.
    corvane::test::WriteFile(data + "/~cv-tmp.any.other0", "x");
    const bool otherAccount =
        ::geteuid() == 0 && ::chown((data + "/~cv-tmp.any.other0").c_str(), 4711, 4711) == 0;
    if (otherAccount)
        kept.insert(data + "/~cv-tmp.any.other0");
    // A subfolder that another order holds is left to it.
    corvane::test::WriteFile(data + "/held/~cv-tmp.any.busy00", "x");
    kept.insert(data + "/held/~cv-tmp.any.busy00");
    FolderLocks other;
    ASSERT_EQ(other.Acquire(data + "/held", In(0), PauseMs), FolderLocks::Locked);

    FolderLocks locks;
    ASSERT_EQ(locks.Acquire(data, In(0), PauseMs), FolderLocks::Locked);
    EXPECT_EQ(locks.SweepTemporaries(), 3 * 3 + 1 + (otherAccount ? 0 : 1));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        const bool folder = e.is_directory();
        if ((!folder && name != "~corvane.lock") || (folder && name.rfind("~cv-tmp.", 0) == 0))
            left.insert(e.path().string());
    }
    EXPECT_EQ(left, kept);
    for (const char* user : kUserNames)
        EXPECT_EQ(corvane::test::ReadFile(data + "/Config/" + user), std::string("bytes of ") + user);
}
