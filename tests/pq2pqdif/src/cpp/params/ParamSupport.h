// Support of the parameter-file reader tests: the fixture writer
// tools/param_fixtures.py, files opened through CFile, the reader's
// exceptions as (kind, number, code), and run-time assertions turned into
// test exceptions.
#pragma once

#include "tests/pq2pqdif/src/cpp/params/JsonLite.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include "OrvCommon/CFile.h"
#include "OrvCommon/Exceptions.h"
#include "platform/win32/RuntimeAssert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace paramtest {

using corvane::test::TempDir;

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

// Writes dir/name with the writer's kind and description (and further
// command-line options); returns the expected JSON.
inline jsonlite::Value WriteFixture(const TempDir& dir, const std::string& kind, const std::string& name,
                                    const std::string& json = "{}", const std::string& options = "")
{
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + std::string(CORVANE_SOURCE_DIR) +
                            "/tools/param_fixtures.py " + kind + " " + Quote(dir.Path()) + " " + Quote(json) +
                            " --name " + Quote(name) + " " + options;
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "fixture writer failed: " << cmd;
        return jsonlite::Value();
    }
    return jsonlite::Parse(corvane::test::ReadFile(dir.File(name + ".json")));
}

inline std::unique_ptr<CFile> OpenRead(const std::string& path, bool exceptions = true)
{
    std::unique_ptr<CFile> f(new CFile);
    EXPECT_TRUE(f->Open(path.c_str(), true, true)) << path;
    f->SetExceptions(exceptions);
    return f;
}

inline std::string Hex(const void* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

struct Failure {
    int kind = -1;
    int number = -1;
    int code = -1;
};

// Runs f and gives what it threw: an EOrv32LogException as (kind, number,
// code), an EOrv32FileException as (-2, number, code); nothing: -1s.
template <class F>
Failure Catch(F f)
{
    Failure r;
    try {
        f();
    } catch (const EOrv32LogException& e) {
        r.kind = e.GetLogKind();
        r.number = e.GetNumber();
        r.code = e.GetLogCode();
    } catch (const EOrv32FileException& e) {
        r.kind = -2;
        r.number = e.GetNumber();
        r.code = e.GetErrorCode();
    }
    return r;
}

// A run-time assertion, thrown by the test handler instead of ending the
// process.
struct AssertionHit {
    std::string expression;
};

class AssertionTrap {
public:
    AssertionTrap() { m_previous = platform::win32::SetRuntimeAssertHandler(&Throw); }
    ~AssertionTrap() { platform::win32::SetRuntimeAssertHandler(m_previous); }

private:
    static void Throw(const char* expression, const char*, unsigned) { throw AssertionHit{expression}; }
    platform::win32::RuntimeAssertHandler m_previous;
};

} // namespace paramtest
