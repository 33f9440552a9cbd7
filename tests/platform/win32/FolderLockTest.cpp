// The lock of a folder (flock on "~corvane.lock") and the sweep of the
// program's own temporaries.
#include "platform/win32/FolderLock.h"
#include "platform/win32/HandOver.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

TEST(FolderLock, FolderWithoutALockFileIsLeftUnlocked)
{
    corvane::test::TempDir dir;
    FolderLocks locks;
    EXPECT_EQ(locks.Acquire(dir.File("missing"), In(0), PauseMs), FolderLocks::Unlocked);
    // A lock name taken by a folder or a link is not followed.
    std::filesystem::create_directory(dir.File("sub"));
    std::filesystem::create_directory(dir.File("sub/~corvane.lock"));
    EXPECT_EQ(locks.Acquire(dir.File("sub"), In(0), PauseMs), FolderLocks::Unlocked);
    std::filesystem::create_directory(dir.File("link"));
    ::symlink(dir.File("elsewhere").c_str(), dir.File("link/~corvane.lock").c_str());
    EXPECT_EQ(locks.Acquire(dir.File("link"), In(0), PauseMs), FolderLocks::Unlocked);
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
    EXPECT_EQ(locks.Count(), 0u);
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
    // A staging folder with only the file put there goes; one that holds a
    // file of somebody else's stays with that file.
    std::filesystem::create_directory(data + "/~cv-tmp.Zq81Lm");
    corvane::test::WriteFile(data + "/~cv-tmp.Zq81Lm/Orvdir", "x");
    std::filesystem::create_directory(data + "/~cv-tmp.Zq81Ln");
    corvane::test::WriteFile(data + "/~cv-tmp.Zq81Ln/Orvdir_c", "x");
    corvane::test::WriteFile(data + "/~cv-tmp.Zq81Ln/notes.txt", "user's");
    kept.insert(data + "/~cv-tmp.Zq81Ln/notes.txt");
    kept.insert(data + "/~cv-tmp.Zq81Ln");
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
