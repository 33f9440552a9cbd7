// Every tool of build/bin and tools/ (and the scripts a user starts) answers
// "--help" with its usage and status 0, and refuses an option it does not
// know with one line and a status other than 0: no traceback, no file
// written, nothing started.
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Tool {
    std::string name;    // as the test is named
    std::string command; // how it is started
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Programs of build/bin that are tests, benchmarks or libraries, not tools.
bool IsTestProgram(const std::string& name)
{
    static const std::regex test("(_tests?|_bench|_fuzz|_selftest)$|^test_|^lib|\\.");
    return std::regex_search(name, test);
}

// What makes a file of tools/ one a user may start: the "#!" line, the
// execute bit, and for Python the block that runs it as a program.
struct Runnable {
    bool shebang = false;
    bool executable = false;
    bool mainBlock = false;
    bool Any() const { return shebang || executable || mainBlock; }
    bool All() const { return shebang && executable && mainBlock; }
};

Runnable RunnableOf(const fs::path& path)
{
    Runnable r;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return r;
    const std::string text = corvane::test::ReadFile(path.string());
    r.shebang = text.compare(0, 2, "#!") == 0;
    r.executable = (fs::status(path, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
    r.mainBlock = text.find("if __name__ == \"__main__\":") != std::string::npos ||
                  text.find("if __name__ == '__main__':") != std::string::npos;
    return r;
}

std::vector<Tool> Tools()
{
    std::vector<Tool> tools;
    const fs::path bin = fs::path(CORVANE_BINARY_DIR) / "bin";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(bin, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || IsTestProgram(name) ||
            (fs::status(e.path()).permissions() & fs::perms::owner_exec) == fs::perms::none)
            continue;
        tools.push_back({name, Quote(e.path().string())});
    }
    for (const auto& e : fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "tools", ec)) {
        const Runnable r = RunnableOf(e.path());
        if (!r.Any())
            continue; // a module that other tools import, or data
        if (e.path().extension() == ".py")
            tools.push_back({e.path().stem().string() + "_py",
                             std::string(CORVANE_PYTHON) + " " + Quote(e.path().string())});
        else
            tools.push_back({e.path().filename().string(), Quote(e.path().string())});
    }
    for (const char* script : {"main-job", "run", "test", "bench"})
        tools.push_back({std::string(script) + "_sh",
                         "bash " + Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/" + script + ".sh")});
    tools.push_back(
        {"check_layers_py", std::string(CORVANE_PYTHON) + " " +
                                Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/check_layers.py")});
    std::sort(tools.begin(), tools.end(), [](const Tool& a, const Tool& b) { return a.name < b.name; });
    return tools;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err; // standard error alone, where the test keeps it apart
};

// Runs the tool in an empty folder of its own (its registry and runtime
// folders below it, not made), 30 s at most, with stdin closed; its stdout
// and stderr together.
Outcome Start(const Tool& tool, const std::string& args, const std::string& folder)
{
    Outcome r;
    const std::string command = "cd " + Quote(folder) +
                                " && CORVANE_REGISTRY_DIR=" + Quote(folder + "/registry") +
                                " CORVANE_RUNTIME_DIR=" + Quote(folder + "/run") + " timeout 30 " +
                                tool.command + " " + args + " </dev/null 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

// Runs the tool as Start does, its standard output a pipe whose reader is
// gone before it starts (as "| head" leaves it once it has its lines), its
// standard error apart.
Outcome StartClosed(const Tool& tool, const std::string& args, const std::string& folder,
                    const std::string& errFile)
{
    Outcome r;
    const std::string command = "cd " + Quote(folder) +
                                " && CORVANE_REGISTRY_DIR=" + Quote(folder + "/registry") +
                                " CORVANE_RUNTIME_DIR=" + Quote(folder + "/run") + " exec timeout 30 " +
                                tool.command + " " + args + " </dev/null 2>" + Quote(errFile);
    int fds[2];
    if (::pipe(fds) != 0)
        return r;
    ::close(fds[0]); // nobody reads: every write meets a closed pipe
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0)
        return r;
    while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    r.err = corvane::test::ReadFile(errFile);
    return r;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// The test's name is enough to tell the tools apart.
void PrintTo(const Tool& tool, std::ostream* out)
{
    *out << tool.command;
}

class ToolUsage : public ::testing::TestWithParam<Tool> {};

TEST_P(ToolUsage, HelpPrintsTheUsage)
{
    corvane::test::TempDir dir;
    const Outcome r = Start(GetParam(), "--help", dir.Path());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    std::string lower = r.out;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find("usage"), std::string::npos) << r.out;
    EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 3) << "the options explained:\n" << r.out;
    EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    EXPECT_TRUE(FilesIn(dir.Path()).empty()) << r.out;
}

// The status of a wrong argument: 2, but for the program and the job
// scripts, whose statuses are the order's (1 to 100 the request that failed):
// the program's 1 for a start it cannot make, the scripts' 100 for a job
// that cannot run.
int UsageStatus(const std::string& name)
{
    if (name == "Corvane")
        return 1;
    if (name == "main-job_sh" || name == "run_sh")
        return 100;
    return 2;
}

bool IsPython(const std::string& name)
{
    return name.size() > 3 && name.compare(name.size() - 3, 3, "_py") == 0;
}

TEST_P(ToolUsage, AWrongArgumentGivesOneLineAndItsStatus)
{
    corvane::test::TempDir dir;
    const Outcome r = Start(GetParam(), "--no-such-option", dir.Path());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_NE(WEXITSTATUS(r.status), 124) << "still running after 30 s:\n" << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), UsageStatus(GetParam().name)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
    EXPECT_TRUE(FilesIn(dir.Path()).empty()) << r.out;
    // The line is on standard error; standard output stays empty.
    corvane::test::TempDir cwd, errors;
    const Outcome apart = StartClosed(GetParam(), "--no-such-option", cwd.Path(), errors.File("err"));
    ASSERT_TRUE(WIFEXITED(apart.status)) << apart.err;
    EXPECT_EQ(WEXITSTATUS(apart.status), UsageStatus(GetParam().name)) << apart.err;
    EXPECT_EQ(std::count(apart.err.begin(), apart.err.end(), '\n'), 1) << apart.err;
}

// "--help | head -1": a reader that is gone ends the tool quietly, nothing
// on standard error: a Python tool with status 0, a native program or a
// shell script with status 0 or by the pipe's signal, as such programs end.
TEST_P(ToolUsage, HelpIntoAClosedPipeEndsQuietly)
{
    corvane::test::TempDir dir, errors;
    const Outcome r = StartClosed(GetParam(), "--help", dir.Path(), errors.File("err"));
    EXPECT_EQ(r.err, "");
    if (IsPython(GetParam().name)) {
        ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    } else {
        const bool bySignal = (WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) ||
                              (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 128 + SIGPIPE);
        EXPECT_TRUE(bySignal || (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)) << r.status;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolUsage, ::testing::ValuesIn(Tools()),
                         [](const ::testing::TestParamInfo<Tool>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// The table covers what it should: the program, the field tools, the
// fixture writers and the simulated peers.
TEST(ToolTable, HoldsEveryKindOfTool)
{
    std::vector<std::string> names;
    for (const Tool& t : Tools())
        names.push_back(t.name);
    for (const char* expected :
         {"Corvane", "corvane_mms", "corvane_pqprobe", "corvane_reqdump", "corvane_zrecv", "pqdif_dump",
          "regtool", "rsp_read_py", "pqdif_dump_py", "pq_fixtures_py", "sim_recorder_py", "job_report_py",
          "ber_check_py", "comtrade_read_py", "sim_records_py", "main-job_sh", "test_sh", "bench_sh",
          "check_layers_py"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string& n : names) // a script's name ("test_sh") is the script's own
        EXPECT_TRUE(IsTestProgram(n) == false || n.compare(n.size() - 3, 3, "_sh") == 0) << n;
}

// The readers refuse what they cannot read with one line naming the file and
// what was wrong: no traceback, no output that looks like a reading.
TEST(ToolRefusals, ReadersNameWhatIsWrongWithTheirFile)
{
    corvane::test::TempDir dir;
    corvane::test::WriteFile(dir.File("notes.rsp"),
                             "link state: connected\nrecords received: 2\n" + std::string(200, 'x'));
    corvane::test::WriteFile(dir.File("short.rsp"), std::string("link Result\0\0\0", 14));
    const std::string tools = std::string(CORVANE_SOURCE_DIR) + "/tools/";
    const struct {
        const char* tool;
        std::string file;
        const char* says;
    } cases[] = {
        {"comtrade_read.py", dir.File("missing.cfg"), "no configuration file"},
        {"comtrade_read.py", dir.Path(), "no configuration file"},
        {"rsp_read.py", dir.File("missing.rsp"), "No such file"},
        {"rsp_read.py", dir.File("notes.rsp"), "is no response file: the header text"},
        {"rsp_read.py", dir.File("short.rsp"),
         "is no response file: 14 bytes, shorter than the 136-byte header"},
    };
    for (const auto& c : cases) {
        corvane::test::TempDir cwd;
        const Outcome r = Start({c.tool, std::string(CORVANE_PYTHON) + " " + Quote(tools + c.tool)},
                                Quote(c.file), cwd.Path());
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.tool << " " << c.file << ":\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.tool << " " << c.file << ":\n"
                                                                   << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.tool << " " << c.file << ":\n" << r.out;
        EXPECT_NE(r.out.find(c.file), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    }
}

// A file that is not there, a folder where a file belongs, a file that is no
// JSON, an argument the tool does not take: one line naming it (and, for a
// file, the cause), the tool's status for it, no traceback, nothing made in
// the working folder (for regtool: no registry folder made where the
// variable points).
TEST(ToolRefusals, AMissingFileOrAWrongArgumentGivesOneLine)
{
    corvane::test::TempDir dir;
    const std::string missing = dir.File("missing");
    corvane::test::WriteFile(dir.File("bad.json"), "{\"system\": ");
    corvane::test::WriteFile(dir.File("notes.txt"), "notes\n");
    const std::string py =
        std::string(CORVANE_PYTHON) + " " + Quote(std::string(CORVANE_SOURCE_DIR) + "/tools/");
    const std::string bin = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/");
    const std::string scripts = Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/");
    const struct {
        std::string command; // the tool with its arguments
        int status;
        std::string says;
    } cases[] = {
        // The fixture writers and the simulated peers.
        {py + "pq_fixtures.py compare " + missing + ".json " + missing + "2.json", 1,
         "pq_fixtures.py: A " + missing + ".json: no such file"},
        {py + "pq_fixtures.py compare " + dir.File("bad.json") + " " + dir.File("bad.json"), 1,
         "A " + dir.File("bad.json") + ": no JSON"},
        {py + "pq_fixtures.py compare " + dir.File("bad.json"), 2,
         "compare takes two files, A and B; usage:"},
        {py + "pq_fixtures.py hourly " + dir.Path(), 2, "unknown kind hourly (known: periodic,"},
        {py + "pq_fixtures.py periodic " + missing, 1, "OUTDIR " + missing + ": no such folder"},
        {py + "pq_fixtures.py periodic " + dir.Path() + " '{x'", 2, "the description {x is no JSON"},
        {py + "pq_fixtures.py periodic " + dir.Path() + " --cut ten", 2,
         "--cut takes a number of bytes, not ten"},
        {py + "kite_fixtures.py set " + missing, 1,
         "kite_fixtures.py: FOLDER " + missing + ": no such folder"},
        {py + "kite_fixtures.py bogus", 2, "unknown kind bogus (known: channels,"},
        {py + "kite_fixtures.py system", 2, "system takes OUTPUT and optional JSON"},
        {py + "kite_fixtures.py system " + missing + "/cfgsystem.bin", 1,
         missing + "/cfgsystem.bin: No such file or directory"},
        {py + "kite_fixtures.py system " + missing + " '{\"colour\": 1}'", 2,
         "unexpected keyword argument 'colour'"},
        {py + "kite_fixtures.py batch " + missing, 1, "LIST.json " + missing + ": no such file"},
        {py + "sim_recorder.py --params " + missing, 1,
         "sim_recorder.py: --params " + missing + ": no such file"},
        {py + "sim_recorder.py --params " + dir.File("bad.json"), 1,
         "--params " + dir.File("bad.json") + ": no JSON"},
        {py + "sim_recorder.py --records " + dir.Path(), 1,
         "--records " + dir.Path() + ": a folder, not a file"},
        {py + "sim_records.py --records " + missing, 1,
         "sim_records.py: --records " + missing + ": no such file"},
        {py + "sim_zmodem_sender.py --device /dev/null --file " + missing, 1,
         "sim_zmodem_sender.py: --file " + missing + ": no such file"},
        {py + "serial_relay.py --a " + missing + " --b /dev/null", 1,
         "serial_relay.py: --a " + missing + ": no such file"},
        {py + "param_fixtures.py system " + missing, 1, missing + "/param_s: No such file or directory"},
        {py + "wren_record_fixtures.py " + missing + "/record.bin", 1,
         missing + "/record.bin: No such file or directory"},
        {py + "kite_records.py csv " + missing, 1,
         "kite_records.py: " + missing + ": No such file or directory"},
        {py + "kite_config_read.py " + missing, 1, missing + "/cfgsystem.bin: No such file or directory"},
        {py + "suite_pipes.py " + missing + " '/i2' W", 1, "suite_pipes.py: " + missing + ": No such file"},
        // The readers and writers of the order's files.
        {py + "pqdif_dump.py --ids " + missing + " " + dir.File("notes.txt"), 1,
         "pqdif_dump.py: --ids " + missing + ": no such file"},
        {py + "job_report.py snapshot " + missing, 1,
         "job_report.py: snapshot " + missing + ": no such folder"},
        {py + "job_report.py snapshot " + dir.File("notes.txt"), 1,
         "snapshot " + dir.File("notes.txt") + ": not a folder"},
        {py + "request_password.py --password 123456789 --device North --serial 17", 2,
         "request_password.py: --password has 9 characters, at most 8; usage:"},
        {py + "request_password.py --password pw --device North --serial 17 --types '7 ; clock'", 2,
         "request_password.py: --types 7 ; clock: '7 ; clock' is no request type (numbers separated by \",\"); "
         "usage:"},
        {py + "request_password.py --password pw --device North --serial abc", 2,
         "request_password.py: --serial abc is no serial number (1 to 65535); usage:"},
        {py + "request_password.py --password pw --device North --serial 70000", 2,
         "request_password.py: --serial 70000 is no serial number (1 to 65535); usage:"},
        {py + "request_password.py --password pw --device North --serial 0", 2,
         "request_password.py: --serial 0 is no serial number (1 to 65535); usage:"},
        // A plaintext shorter than the protection's 16-byte window stays in
        // clear: the tool says so beside the password it writes.
        {"sh -c " + Quote(py + "request_password.py --password pw --device N --serial 17 --types 7 >/dev/null"), 0,
         "request_password.py: the plaintext has 13 bytes, fewer than 16: it is not encrypted, and the password "
         "stands in the request file in clear (base64 only)"},
        {py + "plot_sample.py " + missing + " " + missing + "/plots", 1,
         "plot_sample.py: " + missing + ": no such file"},
        {py + "plot_sample.py " + dir.Path() + " " + missing + "/plots", 1,
         "plot_sample.py: no Histogram.pqd in " + dir.Path() + "/data (the data folder of a main job)"},
        {py + "plot_sample.py " + dir.File("notes.txt") + " " + missing + "/plots", 1,
         "plot_sample.py: " + dir.File("notes.txt") + ": not a COMTRADE pair (.cfg, .dat), Record.pqd,"},
        {py + "gaugebook_fileid.py " + missing, 1, "gaugebook_fileid.py: " + missing + ": No such file"},
        {py + "sim_kite.py --connections two", 2, "sim_kite.py: argument --connections: invalid int value"},
        // The scripts.
        {std::string(CORVANE_PYTHON) + " " + scripts + "check_layers.py --rot .", 2,
         "check_layers.py: unknown option --rot; usage: check_layers.py"},
        {std::string(CORVANE_PYTHON) + " " + scripts + "check_layers.py --root " + missing, 2,
         "no checkout at " + missing},
        {"bash " + scripts + "test.sh build", 2, "test.sh: unknown argument build; usage: scripts/test.sh"},
        {"bash " + scripts + "test.sh --jobs=2", 2, "test.sh: unknown argument --jobs=2"},
        {"sh " + scripts + "bench.sh --only mms", 2,
         "bench.sh: unknown option --only; usage: scripts/bench.sh"},
        {"sh " + scripts + "bench.sh " + dir.Path(), 2, "bench.sh: " + dir.Path() + " is no build folder"},
        {"sh " + scripts + "bench.sh " + dir.File("notes.txt"), 2,
         dir.File("notes.txt") + " is no build folder"},
        {"sh " + scripts + "bench.sh a b", 2, "one build folder at most, not 2"},
        {"sh " + scripts + "bench.sh mms_bench", 2,
         "no build folder mms_bench (a new one's name begins with"},
        // The field tools of build/bin.
        // The probe's JSON on the standard output, and its line on the
        // standard error naming the file and the cause.
        {"sh -c " + Quote(bin + "corvane_pqprobe config " + missing + " 2>/dev/null"), 1,
         "\"file\": \"" + missing + "/param_s\""},
        {"sh -c " + Quote(bin + "corvane_pqprobe periodic " + dir.Path() + " " + missing + " 2>/dev/null"), 1,
         "\"file\": \""},
        {"sh -c " + Quote(bin + "corvane_pqprobe config " + missing + " >/dev/null"), 1,
         "corvane_pqprobe: " + missing + "/param_s: No such file or directory"},
        {"sh -c " + Quote(bin + "corvane_pqprobe periodic " + missing + " x >/dev/null"), 1,
         "corvane_pqprobe: " + missing + "/param_s: No such file or directory"},
        {bin + "corvane_zrecv --device " + missing + " --out " + dir.File("got.bin"), 1,
         "corvane_zrecv: failed: no such device " + missing},
        {bin + "corvane_mms --host 127.0.0.1 --password-file " + missing + " names", 1,
         "corvane_mms: cannot read the password file \"" + missing + "\""},
        {bin + "corvane_mms --host 127.0.0.1 --port 0 names", 2, "corvane_mms: bad port \"0\"; usage:"},
        {bin + "regtool get 'HKCU\\Software'", 2, "regtool: get takes ROOT\\Key and NAME"},
        {bin + "regtool delete", 2, "regtool: delete takes ROOT\\Key and optionally NAME"},
        {bin + "regtool frob 'HKCU\\Software'", 2, "regtool: unknown command frob"},
        {bin + "regtool set 'HKCU\\Software' n 1", 2, "regtool: no registry folder "},
        {bin + "regtool get 'HKCU\\Software' n", 2,
         "/registry/ (from CORVANE_REGISTRY_DIR); nothing read or written"},
        {"env CORVANE_REGISTRY_DIR=" + dir.Path() + " " + bin + "regtool get 'HKCU\\Software\\Nowhere' n", 1,
         "regtool: HKCU\\Software\\Nowhere: no such key"},
        {"env CORVANE_REGISTRY_DIR=" + dir.Path() + " " + bin + "regtool delete 'HKCU\\Software\\Nowhere' n",
         1, "regtool: HKCU\\Software\\Nowhere: no such key"},
    };
    for (const auto& c : cases) {
        corvane::test::TempDir cwd;
        const Outcome r = Start({"", c.command}, "", cwd.Path());
        ASSERT_TRUE(WIFEXITED(r.status)) << c.command << ":\n" << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.command << ":\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.command << ":\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.command << ":\n" << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
        EXPECT_TRUE(FilesIn(cwd.Path()).empty()) << c.command << ":\n" << r.out;
    }
    EXPECT_FALSE(fs::exists(missing)) << "made by a tool that refused it";
}

// The readers with their output closed early (as "| head" closes it once it
// has its lines): each ends quietly with status 0, nothing on standard
// error; with the output open they read the same files whole.
TEST(ToolRefusals, ReadersWithTheirOutputClosedEarlyEndQuietly)
{
    corvane::test::TempDir dir;
    // A COMTRADE pair of one analog and one digital channel, three samples.
    corvane::test::WriteFile(dir.File("r.cfg"), "North,17,1999\r\n2,1A,1D\r\n"
                                                "1,IA,A,,A,0.25,0,0,-32767,32767,1,1,P\r\n1,D1,,,0\r\n50\r\n"
                                                "1\r\n4000,3\r\n04/03/2012,05:06:07.000000\r\n"
                                                "04/03/2012,05:06:07.000250\r\nASCII\r\n1\r\n");
    corvane::test::WriteFile(dir.File("r.dat"), "1,0,400,0\r\n2,250,-400,1\r\n3,500,4,0\r\n");
    // An order of one clock read and its response file: header and result.
    const std::string work = dir.File("work");
    fs::create_directory(work);
    corvane::test::WriteFile(work + "/corvane.req",
                             "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\n"
                             "DeviceType=2\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n"
                             "[General]\nNbRequest=1\n[Request1]\nRequestType=7\n");
    std::string rsp(136 + 124, '\0');
    auto put = [&](size_t at, int32_t v) { std::memcpy(&rsp[at], &v, 4); };
    std::memcpy(&rsp[0], "link Result", 11);
    put(20, 1);
    put(24, 17); // the recorder
    put(28, 3);  // seconds
    put(132, 1); // one result
    put(136, 0); // its index
    put(140, 7); // the clock read
    const double value = 46008.5, seconds = 1.5;
    std::memcpy(&rsp[136 + 100], &seconds, 8);
    std::memcpy(&rsp[136 + 108], &value, 8);
    corvane::test::WriteFile(work + "/corvane.rsp", rsp);
    const std::string tools = std::string(CORVANE_SOURCE_DIR) + "/tools/";
    const struct {
        const char* tool;
        std::string args;
        const char* reads; // a part of what it prints with its output open
    } cases[] = {
        {"comtrade_read.py", Quote(dir.File("r.cfg")) + " --csv",
         "sample,time_us,IA (A),digital\n0,0,100,0\n"},
        {"comtrade_read.py", Quote(dir.File("r.cfg")), "\"station\": \"North\""},
        {"job_report.py", "summary " + Quote(work), "request 1: "},
        {"job_report.py", "snapshot " + Quote(work), "corvane.rsp"},
        {"rsp_read.py", Quote(work + "/corvane.rsp"), "\"results\""},
        {"request_password.py", "--password secret --device North --serial 17 --types 7", "\n"},
    };
    for (const auto& c : cases) {
        const Tool tool{c.tool, std::string(CORVANE_PYTHON) + " " + Quote(tools + c.tool)};
        corvane::test::TempDir cwd, errors;
        const Outcome open = Start(tool, c.args, cwd.Path());
        EXPECT_NE(open.out.find(c.reads), std::string::npos) << c.tool << " " << c.args << ":\n" << open.out;
        const Outcome r = StartClosed(tool, c.args, cwd.Path(), errors.File("err"));
        ASSERT_TRUE(WIFEXITED(r.status)) << c.tool << " " << c.args << ":\n" << r.err;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << c.tool << " " << c.args << ":\n" << r.err;
        EXPECT_EQ(r.err, "") << c.tool << " " << c.args;
    }
}

// A Python file of tools/ is a program or a module, not half of each: a
// program has its "#!" line, its execute bit and its main block (so that
// "--help" above reaches its usage); a module has none of the three (it
// prints nothing when started, so it must not look startable).
TEST(ToolTable, EveryPythonFileIsAProgramOrAModule)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "tools", ec)) {
        if (e.path().extension() != ".py")
            continue;
        const Runnable r = RunnableOf(e.path());
        EXPECT_TRUE(r.All() || !r.Any())
            << e.path().filename().string() << ": \"#!\" line " << r.shebang << ", execute bit "
            << r.executable << ", main block " << r.mainBlock;
    }
}

} // namespace
