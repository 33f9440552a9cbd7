// Every tool of build/bin and tools/ (and the scripts a user starts) answers
// "--help" with its usage and status 0, and refuses an option it does not
// know with one line and a status other than 0: no traceback, no file
// written, nothing started.
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>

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

TEST_P(ToolUsage, AWrongArgumentGivesOneLine)
{
    corvane::test::TempDir dir;
    const Outcome r = Start(GetParam(), "--no-such-option", dir.Path());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_NE(WEXITSTATUS(r.status), 0) << r.out;
    EXPECT_NE(WEXITSTATUS(r.status), 124) << "still running after 30 s:\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
    EXPECT_TRUE(FilesIn(dir.Path()).empty()) << r.out;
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
        {bin + "corvane_pqprobe config " + missing, 1, "\"file\": \"" + missing + "/param_s\""},
        {bin + "corvane_pqprobe periodic " + dir.Path() + " " + missing, 1, "\"file\": \""},
        {bin + "regtool get 'HKCU\\Software'", 2, "regtool: get takes ROOT\\Key and NAME"},
        {bin + "regtool delete", 2, "regtool: delete takes ROOT\\Key and optionally NAME"},
        {bin + "regtool frob 'HKCU\\Software'", 2, "regtool: unknown command frob"},
        {bin + "regtool set 'HKCU\\Software' n 1", 2, "regtool: no registry folder "},
        {bin + "regtool get 'HKCU\\Software' n", 2,
         "/registry/ (from CORVANE_REGISTRY_DIR); nothing read or written"},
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
