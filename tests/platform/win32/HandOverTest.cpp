// Files handed over whole: a replaced file is the old one or the new one,
// never a part; a failure leaves the old one and no temporary; a COMTRADE
// pair killed at any step leaves the old pair, the new pair or no
// configuration file.
#include "platform/win32/HandOver.h"

#include "platform/win32/Errors.h"
#include "platform/win32/FolderLock.h"
#include "tests/shared/cpp/com/util/OwnMountNamespace.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
        // The new set comes with the list of what it placed.
        expected.insert(isOld ? gone : std::string(platform::win32::kSetPlacedName));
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

// Sets: a configuration set handed over into a folder and its "Config/"
// subfolder: killed at any step, with its record or its lists of names cut
// at any byte, moved in where a file cannot move, on a disk that fills.
// Every folder holds the old set or the new one exactly, with what no set
// placed left as it was, and no staging folder stays without its mark.
namespace {

namespace fs = std::filesystem;
using platform::win32::kSetPlacedName;

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The names (folders with a '/') and bytes of a folder, its lock aside.
std::map<std::string, std::string> Folder(const std::string& path)
{
    std::map<std::string, std::string> m;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || n == platform::win32::kFolderLockName)
                continue;
            if (fs::is_directory(path + "/" + n))
                m[n + "/"] = "";
            else
                m[n] = Read(path + "/" + n);
        }
        ::closedir(d);
    }
    return m;
}

std::string Show(const std::map<std::string, std::string>& m)
{
    std::string s;
    for (const auto& [name, bytes] : m)
        s += name + "=" + bytes.substr(0, 24) + " ";
    return s;
}

class SetHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/handover-set.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        base = templ;
        data = base + "/data";
        config = data + "/Config";
        fs::create_directories(config);
    }
    void TearDown() override { fs::remove_all(base); }

    // The old set in both folders: an earlier set placed the sub-recorder
    // files 1 and 2; "cfgsuborv3.bin" and "notes.txt" are the user's.
    void OldSet()
    {
        for (const std::string& folder : {data, config}) {
            for (const std::string& n : names)
                Write(folder + "/" + n, "old " + n);
            Write(folder + "/cfgsuborv2.bin", "old cfgsuborv2.bin");
            Write(folder + "/cfgsuborv3.bin", "user's sub-recorder 3");
            Write(folder + "/notes.txt", "user's notes");
            std::string placed;
            for (const char* n : {"cfgchannels.bin", "cfgsuborv1.bin", "cfgsuborv2.bin", "cfgsystem.bin"})
                placed += std::string(n) + "\n";
            Write(folder + "/" + kSetPlacedName, placed);
        }
        old = {Folder(data), Folder(config)};
        // The new set: no sub-recorder 2 (it goes), the user's 3 stays.
        auto now = old;
        for (auto& f : now) {
            for (const std::string& n : names)
                f[n] = "new " + n;
            f.erase("cfgsuborv2.bin");
            f[kSetPlacedName] = "cfgchannels.bin\ncfgsuborv1.bin\ncfgsystem.bin\n";
        }
        now[0]["Config/"] = "";
        fresh = now;
    }
    // Stages the new set and hands it over; 0 or the error.
    int Commit()
    {
        std::string staging;
        if (platform::win32::MakeStagingFolder(data, staging) != 0)
            return 2;
        for (const std::string& n : names) {
            if (platform::win32::NoteStagedName(staging, n) != 0)
                return 3;
            Write(staging + "/" + n, "new " + n);
        }
        const DWORD e = platform::win32::CommitStagedSet(staging, {data, config}, names, {}, retired);
        const int parent = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
        platform::win32::RemoveStagingFolder(parent, staging.substr(staging.rfind('/') + 1));
        ::close(parent);
        return e == 0 ? 0 : static_cast<int>(e);
    }
    std::vector<std::map<std::string, std::string>> Now() { return {Folder(data), Folder(config)}; }
    // Old, new or a mix; with `stagesAside` the staging folders left are
    // not counted (the caller checks them).
    std::string Which(bool stagesAside = false)
    {
        auto now = Now();
        if (stagesAside)
            for (auto& f : now)
                for (auto it = f.begin(); it != f.end();)
                    it = platform::win32::IsStagingFolderName(it->first.substr(0, it->first.size() - 1))
                             ? f.erase(it)
                             : std::next(it);
        return now == old ? "old" : now == fresh ? "new" : "mix: " + Show(now[0]) + "| " + Show(now[1]);
    }
    // The staging folders below the data folder; each must bear its mark.
    std::vector<std::string> Stages()
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(data))
            if (e.is_directory() && platform::win32::IsStagingFolderName(e.path().filename().string()))
                out.push_back(e.path().string());
        return out;
    }
    void ExpectMarked()
    {
        for (const std::string& s : Stages()) {
            const int fd = ::open(s.c_str(), O_RDONLY | O_DIRECTORY);
            EXPECT_TRUE(platform::win32::IsOwnStagingFolder(fd)) << s << " without its mark";
            ::close(fd);
        }
    }
    // The state a killed run left, kept aside, and put back: the marks
    // name the folder's device and inode, which a copy changes.
    void Keep()
    {
        fs::remove_all(base + "/kept");
        fs::copy(data, base + "/kept", fs::copy_options::recursive);
    }
    void Restore()
    {
        fs::remove_all(data);
        fs::copy(base + "/kept", data, fs::copy_options::recursive);
        for (const std::string& s : Stages()) {
            struct stat st;
            ASSERT_EQ(::stat(s.c_str(), &st), 0);
            char mark[64];
            std::snprintf(mark, sizeof mark, "%llx:%llx\n", static_cast<unsigned long long>(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino));
            Write(s + "/" + platform::win32::kStagingMarkName, mark);
        }
    }
    // The file of the state left whose name is `name`, in any staging folder
    // of `folder`.
    std::string Find(const std::string& folder, const std::string& name)
    {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_directory() && platform::win32::IsStagingFolderName(e.path().filename().string()) &&
                fs::exists(e.path() / name))
                return (e.path() / name).string();
        return std::string();
    }

    std::string base, data, config;
    const std::vector<std::string> names = {"cfgsystem.bin", "cfgchannels.bin", "cfgsuborv1.bin"};
    const std::vector<std::string> retired = {"cfgsuborv2.bin", "cfgsuborv3.bin"};
    std::vector<std::map<std::string, std::string>> old, fresh;
};

// Killed at every step, then swept: both folders old or both new, the
// sub-recorder file that an earlier set placed gone with the new one, the
// user's files kept, nothing of the program's left.
TEST_F(SetHandOver, KilledAtEveryStepThenSweptEveryFolderIsOldOrNew)
{
    bool finished = false;
    int olds = 0, news = 0;
    for (int step = 1; step < 80 && !finished; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        fs::remove_all(data);
        fs::create_directories(config);
        OldSet();
        finished = RunKilledAtStep(step, [&] { return Commit(); });
        platform::win32::SweepOwnTemporaries(data);
        const std::string which = Which();
        EXPECT_TRUE(which == "old" || which == "new") << which;
        (which == "old" ? olds : news)++;
        EXPECT_TRUE(Stages().empty());
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(olds, 3);
    EXPECT_GT(news, 3);
    EXPECT_EQ(Which(), "new");
}

// The record cut at every byte, at each moment it stands (nothing moved
// yet, the data folder moved, every folder moved): a cut one is undone,
// the whole one finished; the record once the set is in place only lets
// the old files go.
TEST_F(SetHandOver, RecordCutAtEveryByteIsUndoneAndTheWholeOneFinished)
{
    std::map<std::string, int> seen;
    bool finished = false;
    for (int step = 1; step < 80 && !finished; ++step) {
        fs::remove_all(data);
        fs::create_directories(config);
        OldSet();
        finished = RunKilledAtStep(step, [&] { return Commit(); });
        std::string record = Find(data, platform::win32::kSetRecordName);
        std::string when;
        if (!record.empty())
            when = Folder(data)["cfgsystem.bin"] == "old cfgsystem.bin" ? "nothing moved" : "moving";
        else if (!(record = Find(data, "~cv-tmp.setdone")).empty())
            when = "in place";
        if (when.empty() || seen[when]++ > 0)
            continue;
        SCOPED_TRACE("step " + std::to_string(step) + ", " + when);
        const std::string bytes = Read(record);
        ASSERT_GT(bytes.size(), 20u);
        Keep();
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
            Restore();
            fs::resize_file(record, cut);
            platform::win32::SweepOwnTemporaries(data);
            EXPECT_EQ(Which(), cut == bytes.size() || when == "in place" ? "new" : "old");
            EXPECT_TRUE(Stages().empty());
        }
    }
    EXPECT_EQ(seen.size(), 3u);
}

// A record of the earlier form (the files copied from the one staging
// folder, ended by a bare "end") that a run of the earlier program left is
// finished by the sweep; cut, it is dropped.
TEST_F(SetHandOver, RecordOfTheEarlierFormIsStillFinished)
{
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        fs::remove_all(data);
        fs::create_directories(config);
        OldSet();
        std::string staging;
        ASSERT_EQ(platform::win32::MakeStagingFolder(data, staging), 0);
        std::string record = "D " + data + "/\nD " + config + "/\n";
        for (const std::string& n : names) {
            ASSERT_EQ(platform::win32::NoteStagedName(staging, n), 0u);
            Write(staging + "/" + n, "new " + n);
            record += "F " + n + "\n";
        }
        record += "R cfgsuborv2.bin\nend\n";
        Write(staging + "/" + platform::win32::kSetRecordName,
              cut ? record.substr(0, record.size() - 2) : record);
        platform::win32::SweepOwnTemporaries(data);
        auto now = Now();
        if (cut) {
            EXPECT_EQ(Which(), "old");
        } else {
            // Copied as the earlier program did: no list of what it placed.
            for (auto& f : now)
                EXPECT_EQ(f["cfgsystem.bin"], "new cfgsystem.bin");
            EXPECT_EQ(now[1].count("cfgsuborv2.bin"), 0u);
            EXPECT_EQ(now[1]["cfgsuborv3.bin"], "user's sub-recorder 3");
        }
        EXPECT_TRUE(Stages().empty());
    }
}

// A list of names cut at every byte, in the set's staging folder of a get
// that never came to its move and in the staging folder of the other
// folder the hand-over was filling: the folders stay old, and a staging
// folder either goes whole or keeps its mark for the next sweep.
TEST_F(SetHandOver, ListOfNamesCutAtEveryByteLeavesTheOldSetAndNoFolderWithoutItsMark)
{
    struct Moment {
        const char* what;
        int step; // 0: staged, not committed; else killed while copying
    };
    for (const Moment& m : {Moment{"staged", 0}, Moment{"copied into Config/", 1}}) {
        SCOPED_TRACE(m.what);
        fs::remove_all(data);
        fs::create_directories(config);
        OldSet();
        if (m.step == 0) {
            std::string staging;
            ASSERT_EQ(platform::win32::MakeStagingFolder(data, staging), 0);
            for (const std::string& n : names) {
                ASSERT_EQ(platform::win32::NoteStagedName(staging, n), 0u);
                Write(staging + "/" + n, "new " + n);
            }
        } else {
            // The first step at which the staging folder of "Config/" holds
            // two of the set's files.
            for (int step = 1; step < 40; ++step) {
                fs::remove_all(data);
                fs::create_directories(config);
                OldSet();
                ASSERT_FALSE(RunKilledAtStep(step, [&] { return Commit(); }));
                const std::string noted = Find(config, platform::win32::kSetNamesName);
                const std::string text = noted.empty() ? std::string() : Read(noted);
                if (std::count(text.begin(), text.end(), '\n') >= 2)
                    break;
            }
        }
        const std::string list = Find(m.step == 0 ? data : config, platform::win32::kSetNamesName);
        ASSERT_FALSE(list.empty());
        const std::string bytes = Read(list);
        Keep();
        // A list cut inside its last name still takes the file that name
        // begins: the folder goes whole.
        const size_t lastName = bytes.rfind('\n', bytes.size() - 2) + 1;
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
            Restore();
            fs::resize_file(list, cut);
            platform::win32::SweepOwnTemporaries(data);
            EXPECT_EQ(Which(true), "old");
            ExpectMarked();
            if (cut > lastName) {
                EXPECT_TRUE(Stages().empty());
            }
            // The next sweep takes what a first one left.
            platform::win32::SweepOwnTemporaries(data);
            EXPECT_EQ(Which(true), "old");
            ExpectMarked();
        }
    }
}

// A move that fails after its record (a file of "Config/" that cannot be
// moved, being a mount point): the request fails, both folders hold the
// old set, and neither the sweep nor a later one moves that set in.
TEST_F(SetHandOver, AMoveThatFailsIsPutBackInEveryFolderAndNeverMovedInLater)
{
    switch (corvane::test::RunInOwnMountNamespace()) {
    case corvane::test::Namespace::Unavailable: GTEST_SKIP() << "no user and mount namespaces here";
    case corvane::test::Namespace::Ran: return;
    case corvane::test::Namespace::Inside: break;
    }
    for (const std::string& stuck : {std::string("cfgsystem.bin"), std::string("cfgsuborv2.bin")}) {
        SCOPED_TRACE(stuck + " of Config/ cannot move");
        fs::remove_all(data);
        fs::create_directories(config);
        OldSet();
        const std::string path = config + "/" + stuck;
        ASSERT_EQ(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
        EXPECT_NE(Commit(), 0);
        EXPECT_EQ(Which(), "old");
        EXPECT_TRUE(Stages().empty());
        platform::win32::SweepOwnTemporaries(data);
        EXPECT_EQ(Which(), "old");
        ASSERT_EQ(::umount(path.c_str()), 0);
        platform::win32::SweepOwnTemporaries(data);
        EXPECT_EQ(Which(), "old");
        EXPECT_EQ(Commit(), 0);
        EXPECT_EQ(Which(), "new");
    }
}

// A disk that fills at every write of the hand-over: a data folder and its
// "Config/" on a file system of a few pages, filled up to 0, 1, 2 ... pages
// before the hand-over: it fails while anything of the set is written (the
// set's files into "Config/"'s staging folder, the lists, the record) and
// then leaves both folders old, also after a sweep on the disk still full;
// once it has the pages it needs, the move itself takes none (the run with
// the fewest pages moves it on a full disk), and the set comes whole.
TEST_F(SetHandOver, ADiskThatFillsAtEveryWriteLeavesTheOldSetOrTheNewOneWhole)
{
    switch (corvane::test::RunInOwnMountNamespace()) {
    case corvane::test::Namespace::Unavailable: GTEST_SKIP() << "no user and mount namespaces here";
    case corvane::test::Namespace::Ran: return;
    case corvane::test::Namespace::Inside: break;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    int failed = 0;
    bool came = false;
    for (int pages = 0; pages < 40 && !came; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages free");
        fs::remove_all(data);
        fs::create_directories(data);
        ASSERT_EQ(corvane::test::MountSmallDisk(data, 256 * 1024), 0);
        fs::create_directories(config);
        OldSet();
        // The staged files are made before the disk fills.
        std::string staging;
        ASSERT_EQ(platform::win32::MakeStagingFolder(data, staging), 0);
        for (const std::string& n : names) {
            ASSERT_EQ(platform::win32::NoteStagedName(staging, n), 0u);
            Write(staging + "/" + n, "new " + n);
        }
        ASSERT_EQ(corvane::test::FillDisk(data + "/zz-filler", static_cast<size_t>(pages * page)),
                  pages * page);
        const DWORD e = platform::win32::CommitStagedSet(staging, {data, config}, names, {}, retired);
        const int parent = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
        platform::win32::RemoveStagingFolder(parent, staging.substr(staging.rfind('/') + 1));
        ::close(parent);
        ::unlink((data + "/zz-filler").c_str());
        if (e != 0) {
            ++failed;
            EXPECT_EQ(e, static_cast<DWORD>(ERROR_DISK_FULL));
            EXPECT_EQ(Which(), "old");
            EXPECT_TRUE(Stages().empty());
            corvane::test::FillDisk(data + "/zz-filler", 0);
            platform::win32::SweepOwnTemporaries(data);
            ::unlink((data + "/zz-filler").c_str());
            EXPECT_EQ(Which(), "old");
            platform::win32::SweepOwnTemporaries(data);
            EXPECT_EQ(Which(), "old");
        } else {
            came = true;
            EXPECT_EQ(Which(), "new");
            EXPECT_TRUE(Stages().empty());
        }
        ASSERT_EQ(::umount2(data.c_str(), MNT_DETACH), 0);
    }
    EXPECT_TRUE(came);
    EXPECT_GE(failed, 5);
}

// A file of the set whose name is a symbolic link in a folder: the set,
// which moves by renames, would replace the link; it is refused before
// anything moves, and the link stays.
TEST_F(SetHandOver, ANameThatIsALinkRefusesTheSetAndTheLinkStays)
{
    OldSet();
    const std::string link = config + "/cfgchannels.bin";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink("cfgsystem.bin", link.c_str()), 0);
    old = Now();
    EXPECT_EQ(Commit(), static_cast<int>(ERROR_INVALID_NAME));
    EXPECT_EQ(Which(), "old");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(Stages().empty());
}

} // namespace
