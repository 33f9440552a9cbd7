// Helpers of the order-file tests: a per-test folder, request files written
// from text, and the tools of the suite's side (password writer, response
// reader, request dump) run as commands.
#pragma once

#include "tests/shared/cpp/OrvCommon/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orderfiles {

using corvane::test::ReadFile;
using corvane::test::ScopedEnv;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// A shell word.
inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a command; its standard output, the exit status into *status.
inline std::string Shell(const std::string& command, int* status = nullptr)
{
    int rc = -1;
    std::string out = orvtest::RunCommand(command, &rc);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string Tool(const std::string& name)
{
    return Quote(CORVANE_PYTHON) + " " + Quote(std::string(CORVANE_SOURCE_DIR) + "/tools/" + name);
}

// The protected Password value of a plaintext, from the suite-side writer.
inline std::string Protect(const std::string& plaintext, const std::string& extra = "")
{
    int status = -1;
    std::string out =
        Shell(Tool("request_password.py") + " " + extra + " --plaintext " + Quote(plaintext), &status);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A request file with the signature and the given further lines.
inline std::string RequestText(const std::string& body)
{
    return "[Signature]\nFileType=Request\nFileVersion=1\n" + body;
}

} // namespace orderfiles
