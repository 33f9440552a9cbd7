// Runs the periodic-file fixture writer (tools/pq_fixtures.py) into a test's
// folder.
#pragma once

#include "tests/shared/cpp/OrvCommon/TestSupport.h"
#include "tests/shared/cpp/com/xml/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace pqtest {

// The trace lines of the given letters written while it lives.
class TraceCapture : public xml_test::TraceCapture {
public:
    using xml_test::TraceCapture::TraceCapture;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        const std::string all = Text();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
};

inline std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Writes folder/tmpPq.p (and tmpPq.p.json) from a description and the
// writer's options; returns the file's path.
inline std::string WritePeriodic(const orvtest::TempDir& dir, const std::string& json,
                                 const std::string& options = "")
{
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                            "/tools/pq_fixtures.py periodic " + Quote(dir.Path()) + " " + Quote(json) + " " +
                            options + " 2>&1";
    int status = 0;
    const std::string out = orvtest::RunCommand(cmd, &status);
    EXPECT_EQ(0, status) << out;
    return dir.File("tmpPq.p");
}

} // namespace pqtest
