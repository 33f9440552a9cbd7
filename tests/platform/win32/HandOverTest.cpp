// Files handed over whole: a replaced file is the old one or the new one,
// never a part; a failure leaves the old one and no temporary; a COMTRADE
// pair killed at any step leaves the old pair, the new pair or no
// configuration file.
#include "platform/win32/HandOver.h"

#include "platform/win32/Errors.h"
#include "platform/win32/FolderLock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::win32::CommitPair;
using platform::win32::FileReplacement;
using platform::win32::IsOwnTemporaryName;
using platform::win32::ReplaceFile;

// Runs `work` in a child process killed just before the hand-over helper's
// step `step`; true when the child finished instead (with status 0).
bool RunKilledAtStep(int step, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        ::setenv("CORVANE_TEST_KILL_AT_STEP", std::to_string(step).c_str(), 1);
        ::_exit(work());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return true;
    }
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return false;
}

class HandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/handover-test.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override
    {
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        ::unsetenv("CORVANE_TEST_KILL_AT_STEP");
        std::system(("chmod -R u+w " + dir + " && rm -rf " + dir).c_str());
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Put(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Get(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        if (!in)
            return "<none>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    std::string dir;
};

TEST_F(HandOver, ReplacesTheFileWholeWithMode0644AndNoTemporaryLeft)
{
    Put("DIR_MEM.1", "old");
    ::umask(077);
    EXPECT_EQ(ReplaceFile(Path("DIR_MEM.1"), "new bytes", 9), 0u);
    ::umask(022);
    EXPECT_EQ(Get("DIR_MEM.1"), "new bytes");
    struct stat st;
    ASSERT_EQ(::stat(Path("DIR_MEM.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Names(), std::set<std::string>{"DIR_MEM.1"});
    // A new file, and a writer that writes the temporary by its name.
    EXPECT_EQ(ReplaceFile(Path("corvane.rsp"),
                          [](FileReplacement& r) {
                              std::ofstream(r.Temporary(), std::ios::binary) << "by name";
                              return DWORD{0};
                          }),
              0u);
    EXPECT_EQ(Get("corvane.rsp"), "by name");
    EXPECT_EQ(Names(), (std::set<std::string>{"DIR_MEM.1", "corvane.rsp"}));
}

TEST_F(HandOver, TemporariesHaveTheProgramsOwnNames)
{
    const struct {
        const char* target;
        const char* prefix;
        FileReplacement::Kind kind;
    } cases[] = {
        {"Orvdir.txt", "~cv-tmp.any.", FileReplacement::Kind::ByName},
        {"ORVDIR.TXT", "~cv-tmp.any.", FileReplacement::Kind::ByName},
        {"corvane.rsp", "~cv-tmp.any.", FileReplacement::Kind::ByName},
        {"Record.pqd", "~cv-tmp.pqd.", FileReplacement::Kind::ByName},
        {"IEC6100036.Pqd", "~cv-tmp.pqd.", FileReplacement::Kind::ByName},
        {"DIR_HD.2", "~cv-tmp.any.", FileReplacement::Kind::ByName},
        {"record1.cfg", "~cv-tmp.cmt.", FileReplacement::Kind::Comtrade},
    };
    for (const auto& c : cases) {
        FileReplacement r(Path(c.target), c.kind);
        ASSERT_EQ(r.Error(), 0u) << c.target;
        const std::string name = r.Temporary().substr(dir.size() + 1);
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string(c.prefix).size() + 6) << name;
        EXPECT_TRUE(IsOwnTemporaryName(name)) << name;
    }
    // Destroyed without a commit: nothing left.
    EXPECT_TRUE(Names().empty());
    // The staging folder of a library's file.
    EXPECT_EQ(platform::win32::StagingFolderTemplate(dir), dir + "/~cv-tmp.XXXXXX");
}

TEST_F(HandOver, ALinkIsFollowedOnlyToAFileOfTheSameFolder)
{
    Put("real.txt", "previous");
    ASSERT_EQ(::symlink("real.txt", Path("Orvdir.txt").c_str()), 0);
    EXPECT_EQ(ReplaceFile(Path("Orvdir.txt"), "new", 3), 0u);
    // The file the link names is replaced; the link stays.
    EXPECT_EQ(Get("real.txt"), "new");
    struct stat st;
    ASSERT_EQ(::lstat(Path("Orvdir.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link out of the folder, to a folder or to nothing is refused: the
    // file it names stays as it was.
    ASSERT_EQ(::mkdir(Path("other").c_str(), 0755), 0);
    Put("other/corvane.rsp", "elsewhere");
    ASSERT_EQ(::symlink("other/corvane.rsp", Path("corvane.rsp").c_str()), 0);
    ASSERT_EQ(::symlink("other", Path("DIR_HD.1").c_str()), 0);
    ASSERT_EQ(::symlink("missing", Path("DIR_HD.2").c_str()), 0);
    for (const char* target : {"corvane.rsp", "DIR_HD.1", "DIR_HD.2"}) {
        FileReplacement r(Path(target));
        EXPECT_EQ(r.Error(), static_cast<DWORD>(ERROR_INVALID_NAME)) << target;
        EXPECT_EQ(r.OsError(), ELOOP) << target;
        EXPECT_NE(r.Commit(), 0u) << target;
        EXPECT_EQ(ReplaceFile(Path(target), "new", 3), static_cast<DWORD>(ERROR_INVALID_NAME)) << target;
    }
    EXPECT_EQ(Get("other/corvane.rsp"), "elsewhere");
    EXPECT_EQ(Names(), (std::set<std::string>{"real.txt", "Orvdir.txt", "other", "corvane.rsp", "DIR_HD.1",
                                              "DIR_HD.2"}));
}

TEST_F(HandOver, MissingFoldersAreMadeAndAFileInTheWayRefusesThem)
{
    EXPECT_EQ(platform::win32::MakeFolders(Path("Substation North/Circuit 1/")), 0);
    struct stat st;
    ASSERT_EQ(::stat(Path("Substation North/Circuit 1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Made already, spelt in another letter case: nothing new.
    EXPECT_EQ(platform::win32::MakeFolders(Path("SUBSTATION NORTH\\circuit 1")), 0);
    EXPECT_EQ(Names(), (std::set<std::string>{"Substation North"}));
    Put("file", "x");
    EXPECT_EQ(platform::win32::MakeFolders(Path("file/sub")), ENOTDIR);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    if (::access(dir.c_str(), W_OK) != 0) {
        EXPECT_EQ(platform::win32::MakeFolders(Path("new/sub")), EACCES);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
}

TEST_F(HandOver, AFailureKeepsThePreviousFileAndLeavesNoTemporary)
{
    Put("Orvdir.txt", "previous");
    // The writer's own error is returned as it is.
    EXPECT_EQ(
        ReplaceFile(Path("Orvdir.txt"), [](FileReplacement& r) { return r.Write("part", 4) ? 1u : 112u; }),
        112u);
    // A close that fails (as NFS or a failing disk gives it) is a failed write.
    ::setenv("CORVANE_TEST_FAIL_CLOSE", "orvdir.txt", 1);
    EXPECT_EQ(ReplaceFile(Path("Orvdir.txt"), "new", 3), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
    // A folder in the target's place refuses the rename.
    ASSERT_EQ(::mkdir(Path("DIR_HD.1").c_str(), 0755), 0);
    Put("DIR_HD.1/inside", "x");
    EXPECT_NE(ReplaceFile(Path("DIR_HD.1"), "new", 3), 0u);
    EXPECT_EQ(Get("Orvdir.txt"), "previous");
    EXPECT_EQ(Names(), (std::set<std::string>{"Orvdir.txt", "DIR_HD.1"}));
    // A folder where no temporary can be made.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    if (::access(dir.c_str(), W_OK) != 0) {
        FileReplacement r(Path("Orvdir.txt"));
        EXPECT_EQ(r.Error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_NE(r.Commit(), 0u);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(Get("Orvdir.txt"), "previous");
}

// Writes the new pair: data file first, configuration file second.
DWORD CommitNewPair(const std::string& pair)
{
    FileReplacement dat(pair + ".dat", FileReplacement::Kind::Comtrade);
    FileReplacement cfg(pair + ".cfg", FileReplacement::Kind::Comtrade);
    if (dat.Write("new data", 8) || cfg.Write("new cfg", 7))
        return 1;
    return CommitPair(dat, cfg);
}

TEST_F(HandOver, APairIsReplacedWholeOrTheOldPairStays)
{
    Put("rec.cfg", "old cfg");
    Put("rec.dat", "old data");
    EXPECT_EQ(CommitNewPair(Path("rec")), 0u);
    EXPECT_EQ(Get("rec.cfg"), "new cfg");
    EXPECT_EQ(Get("rec.dat"), "new data");
    EXPECT_EQ(Names(), (std::set<std::string>{"rec.cfg", "rec.dat"}));

    // The data file cannot be renamed: the old configuration file is put back.
    Put("two.cfg", "old cfg");
    ASSERT_EQ(::mkdir(Path("two.dat").c_str(), 0755), 0);
    Put("two.dat/inside", "x");
    EXPECT_NE(CommitNewPair(Path("two")), 0u);
    EXPECT_EQ(Get("two.cfg"), "old cfg");
    // The configuration file cannot be renamed: the old pair stays.
    Put("three.dat", "old data");
    ASSERT_EQ(::mkdir(Path("three.cfg").c_str(), 0755), 0);
    Put("three.cfg/inside", "x");
    EXPECT_NE(CommitNewPair(Path("three")), 0u);
    EXPECT_EQ(Get("three.dat"), "old data");
    EXPECT_EQ(Names(),
              (std::set<std::string>{"rec.cfg", "rec.dat", "two.cfg", "two.dat", "three.cfg", "three.dat"}));
    // The longest configuration file's name a pair takes (218 characters).
    const std::string longest(214, 'n');
    Put(longest + ".cfg", "old cfg");
    Put(longest + ".dat", "old data");
    EXPECT_EQ(CommitNewPair(Path(longest)), 0u);
    EXPECT_EQ(Get(longest + ".cfg") + "|" + Get(longest + ".dat"), "new cfg|new data");
}

TEST_F(HandOver, APairKilledAtAnyStepIsTheOldPairTheNewPairOrHasNoConfiguration)
{
    // With an old pair in place and without one.
    for (const bool old : {true, false}) {
        bool finished = false;
        for (int step = 1; step < 40 && !finished; ++step) {
            const std::string what =
                std::string(old ? "old pair, " : "no pair, ") + "step " + std::to_string(step);
            if (old) {
                Put("rec.cfg", "old cfg");
                Put("rec.dat", "old data");
            }
            finished = RunKilledAtStep(step, [&] { return CommitNewPair(Path("rec")) == 0 ? 0 : 1; });
            const auto pair = [this] { return Get("rec.cfg") + "|" + Get("rec.dat"); };
            const std::set<std::string> whole{"old cfg|old data", "new cfg|new data", "<none>|<none>",
                                              "<none>|old data", "<none>|new data"};
            EXPECT_EQ(whole.count(pair()), 1u) << what << ": " << pair();
            // What a killed run leaves has the program's own names.
            for (const std::string& name : Names()) {
                if (name != "rec.cfg" && name != "rec.dat") {
                    EXPECT_TRUE(IsOwnTemporaryName(name)) << name;
                }
            }
            // The next order's sweep leaves the old pair whole, the new
            // pair whole, or neither file, and no temporary.
            platform::win32::SweepOwnTemporaries(dir);
            if (old)
                EXPECT_TRUE(pair() == "old cfg|old data" || pair() == "new cfg|new data")
                    << what << ": " << pair();
            else
                EXPECT_TRUE(pair() == "<none>|<none>" || pair() == "new cfg|new data")
                    << what << ": " << pair();
            for (const std::string& name : Names())
                EXPECT_TRUE(name == "rec.cfg" || name == "rec.dat") << what << ": " << name;
            // The next run leaves the new pair whole.
            EXPECT_EQ(CommitNewPair(Path("rec")), 0u);
            EXPECT_EQ(pair(), "new cfg|new data");
            ::unlink(Path("rec.cfg").c_str());
            ::unlink(Path("rec.dat").c_str());
        }
        EXPECT_TRUE(finished);
    }
}

TEST_F(HandOver, AConfigurationFileAsideIsPutBackOnlyBesideItsOwnDataFile)
{
    // Killed with the old configuration file aside: the sweep puts it back.
    const auto killedAside = [this] {
        Put("rec.cfg", "old cfg");
        Put("rec.dat", "old data");
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("CORVANE_TEST_KILL_AT_STEP", "aside", 1);
            ::_exit(CommitNewPair(Path("rec")) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && Get("rec.cfg") == "<none>";
    };
    ASSERT_TRUE(killedAside());
    platform::win32::SweepOwnTemporaries(dir);
    EXPECT_EQ(Get("rec.cfg") + "|" + Get("rec.dat"), "old cfg|old data");
    EXPECT_EQ(Names(), (std::set<std::string>{"rec.cfg", "rec.dat"}));
    // A data file that is no longer the one it was moved aside from (the
    // user wrote another), or a configuration file written since: the one
    // aside is not put back.
    ASSERT_TRUE(killedAside());
    ::unlink(Path("rec.dat").c_str());
    Put("rec.dat", "user's data");
    platform::win32::SweepOwnTemporaries(dir);
    EXPECT_EQ(Get("rec.cfg"), "<none>");
    ASSERT_TRUE(killedAside());
    Put("rec.cfg", "user's cfg");
    platform::win32::SweepOwnTemporaries(dir);
    EXPECT_EQ(Get("rec.cfg") + "|" + Get("rec.dat"), "user's cfg|old data");
    EXPECT_EQ(Names(), (std::set<std::string>{"rec.cfg", "rec.dat"}));
}

// A set handed over into two folders (a folder and its configuration
// subfolder), killed at any step: after the next sweep both hold the old
// set or both the new one, whole, and nothing else.
TEST(HandOverSet, ASetKilledAtAnyStepIsTheOldSetOrTheNewOneInEveryFolder)
{
    char templ[] = "/tmp/handover-set.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string data = templ, config = data + "/Config";
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    const std::vector<std::string> names = {"cfgsystem.bin", "cfgchannels.bin", "cfgsuborv1.bin"};
    auto put = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    auto get = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return in ? s.str() : std::string("<none>");
    };
    auto listing = [](const std::string& folder) {
        std::set<std::string> out;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    out.insert(e->d_name);
            ::closedir(d);
        }
        return out;
    };
    // The set of both folders in one text.
    // The old set has a sub-recorder file that the new one lacks.
    const std::string gone = "cfgsuborv2.bin";
    auto set = [&] {
        std::string s;
        for (const std::string& folder : {data, config}) {
            for (const std::string& n : names)
                s += get(folder + "/" + n) + "|";
            s += get(folder + "/" + gone) + "|";
        }
        return s;
    };
    auto all = [&](const std::string& which) {
        std::string s;
        for (int f = 0; f < 2; ++f) {
            for (const std::string& n : names)
                s += which + " " + n + "|";
            s += which == "old" ? "old " + gone + "|" : "<none>|";
        }
        return s;
    };
    bool finished = false;
    for (int step = 1; step < 60 && !finished; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        for (const std::string& folder : {data, config}) {
            for (const std::string& n : names)
                put(folder + "/" + n, "old " + n);
            put(folder + "/" + gone, "old " + gone);
        }
        finished = RunKilledAtStep(step, [&] {
            std::string staging;
            if (platform::win32::MakeStagingFolder(data, staging) != 0)
                return 2;
            for (const std::string& n : names) {
                if (platform::win32::NoteStagedName(staging, n) != 0)
                    return 3;
                put(staging + "/" + n, "new " + n);
            }
            const DWORD e = platform::win32::CommitStagedSet(staging, {data, config}, names, {gone});
            const int parent = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
            platform::win32::RemoveStagingFolder(parent, staging.substr(staging.rfind('/') + 1));
            return e == 0 ? 0 : 1;
        });
        platform::win32::SweepOwnTemporaries(data);
        const bool isOld = set() == all("old");
        EXPECT_TRUE(isOld || set() == all("new")) << set();
        std::set<std::string> expected(names.begin(), names.end());
        if (isOld)
            expected.insert(gone);
        std::set<std::string> withConfig = expected;
        withConfig.insert("Config");
        EXPECT_EQ(listing(data), withConfig);
        EXPECT_EQ(listing(config), expected);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(set(), all("new"));
    std::system(("rm -rf " + data).c_str());
}

// A set with a name that is no plain file name is refused before anything
// moves.
TEST(HandOverSet, RefusesNamesThatAreNoPlainFileNames)
{
    char templ[] = "/tmp/handover-set.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string data = templ;
    std::string staging;
    ASSERT_EQ(platform::win32::MakeStagingFolder(data, staging), 0);
    for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string(".."),
                                   std::string(platform::win32::kSetRecordName)})
        EXPECT_EQ(platform::win32::CommitStagedSet(staging, {data}, {bad}),
                  static_cast<DWORD>(ERROR_INVALID_NAME))
            << bad;
    const int parent = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(platform::win32::RemoveStagingFolder(parent, staging.substr(staging.rfind('/') + 1)));
    ::close(parent);
    std::system(("rm -rf " + data).c_str());
}

} // namespace
