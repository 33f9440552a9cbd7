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
        if (e.path().extension() != ".py")
            continue;
        // A module that other tools import is no program.
        if (corvane::test::ReadFile(e.path().string()).find("if __name__ == \"__main__\":") == std::string::npos &&
            corvane::test::ReadFile(e.path().string()).find("if __name__ == '__main__':") == std::string::npos)
            continue;
        std::string name = e.path().stem().string() + "_py";
        tools.push_back({name, std::string(CORVANE_PYTHON) + " " + Quote(e.path().string())});
    }
    for (const char* script : {"main-job", "run"})
        tools.push_back({std::string(script) + "_sh",
                         "bash " + Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/" + script + ".sh")});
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
    const std::string command = "cd " + Quote(folder) + " && CORVANE_REGISTRY_DIR=" + Quote(folder + "/registry") +
                                " CORVANE_RUNTIME_DIR=" + Quote(folder + "/run") + " timeout 30 " + tool.command +
                                " " + args + " </dev/null 2>&1";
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
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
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
    for (const char* expected : {"Corvane", "corvane_mms", "corvane_pqprobe", "corvane_reqdump", "corvane_zrecv",
                                 "pqdif_dump", "regtool", "rsp_read_py", "pqdif_dump_py", "pq_fixtures_py",
                                 "sim_recorder_py", "job_report_py", "main-job_sh"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string& n : names)
        EXPECT_FALSE(IsTestProgram(n)) << n;
}

} // namespace
