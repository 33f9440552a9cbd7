// Helpers of the OrvCommon tests: the debugger output captured into a file,
// the event-log owner tool; the temporary folder, environment settings and
// whole-file reads of the foundation's tests.
#pragma once

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvtest {

using corvane::test::ScopedEnv;
using corvane::test::TempDir;

inline std::string ReadAll(const std::string& path)
{
    return corvane::test::ReadFile(path);
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    corvane::test::WriteFile(path, bytes);
}

// Points the debugger output at a file of the folder for the test's life.
class DebugCapture {
public:
    explicit DebugCapture(const TempDir& dir) : m_path(dir.File("debug-output.txt"))
    {
        m_env.Set("CORVANE_DEBUG_OUTPUT", m_path);
    }
    std::string Text() const { return ReadAll(m_path); }

private:
    std::string m_path;
    ScopedEnv m_env;
};

// Runs a command and returns its standard output; the exit status in *status.
inline std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    if (status)
        *status = rc;
    return out;
}

inline std::string OwnerTool()
{
    return std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/eventlog_owner.py";
}

// "key=value" lines into a map.
inline std::map<std::string, std::string> ParseFacts(const std::string& text)
{
    std::map<std::string, std::string> facts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            facts[line.substr(0, eq)] += (facts.count(line.substr(0, eq)) ? "\n" : "") + line.substr(eq + 1);
    }
    return facts;
}

} // namespace orvtest
