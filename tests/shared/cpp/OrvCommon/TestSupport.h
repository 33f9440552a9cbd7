// Helpers of the OrvCommon tests: a temporary folder per test, whole-file
// reads, the debugger output captured into a file, the event-log owner tool.
#pragma once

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

class TempDir
{
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvcommon-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = buf.data();
    }
    ~TempDir()
    {
        const std::string cmd = "rm -rf '" + m_path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Points the debugger output at a file of the folder for the test's life.
class DebugCapture
{
public:
    explicit DebugCapture(const TempDir& dir) : m_path(dir.File("debug-output.txt"))
    {
        ::setenv("CORVANE_DEBUG_OUTPUT", m_path.c_str(), 1);
    }
    ~DebugCapture() { ::unsetenv("CORVANE_DEBUG_OUTPUT"); }
    std::string Text() const { return ReadAll(m_path); }

private:
    std::string m_path;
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

}  // namespace orvtest
