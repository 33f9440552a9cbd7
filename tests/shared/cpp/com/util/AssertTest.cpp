// The program's own checks: the trace line and the exception.
#include "com/util/Assert.h"
#include "com/util/Trace.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace com::util::logging;

namespace {

// The trace lines of one body, through a filter with the given letters.
template <class F>
std::string Traced(const char* letters, F body)
{
    // The variable is cleared before the trace set-up is made, so a value from the caller's
    // environment is already gone by then.
    corvane::test::ScopedEnv env;
    env.Unset("CORVANE_DEBUG_OUTPUT");
    DebuggerTraceSetup trace("");
    std::ostringstream target;
    ofilterstream filter(&target, letters);
    TraceStream().AddStream(&filter);
    body();
    // The stream was given the address of a local filter, so the filter must be removed before it
    // goes out of scope. This line is reached only if the body returns; bodies therefore catch
    // their own exceptions.
    TraceStream().Remove(&filter);
    return target.str();
}

} // namespace

TEST(Assertions, FailedCheckTracesThenThrows)
{
    std::string what;
    const std::string text = Traced("E", [&] {
        try {
            com::lang::AssertionFailed("a", "x", 7);
        } catch (const com::lang::assert_exception& e) {
            what = e.what();
            EXPECT_EQ(e.GetExpression(), "a");
            EXPECT_EQ(e.GetFile(), "x");
            EXPECT_EQ(e.GetLine(), 7);
        }
    });
    // The traced line ends in a newline, while the exception's text is the same without it.
    EXPECT_EQ(text, "Assertion failed: a, file:x , line 7 .\n");
    EXPECT_EQ(what, "Assertion failed: a, file:x , line 7 .");
}

TEST(Assertions, TheMacrosCheckTheirCondition)
{
    int calls = 0;
    const std::string text = Traced("!", [&] {
        COM_ASSERT(++calls == 1); // holds: nothing traced, evaluated once
        EXPECT_THROW(COM_ASSERT(calls == 2), std::logic_error);
        COM_VERIFY(calls == 3); // traces and goes on
        COM_VERIFY(calls == 1);
    });
    EXPECT_EQ(calls, 1);
    const auto lines = corvane::test::SplitLines(text);
    // Two of the four checks fail, one of each macro, and each failure gives one line.
    ASSERT_EQ(lines.size(), 2u) << text;
    // Searching backwards from position 0 tests for a prefix. The path and line number depend on
    // the build and the source, so they are not compared in full.
    EXPECT_EQ(lines[0].rfind("Assertion failed: calls == 2, file:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("AssertTest.cpp , line "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Verification failed: calls == 3, file:", 0), 0u) << lines[1];
}

TEST(Assertions, AnEmptyFilterHidesTheLine)
{
    // The letters decide what passes: "E" and "!" let the lines through in the tests above, and no
    // letters let nothing through.
    const std::string text = Traced("", [] { com::lang::VerificationFailed("x", "f", 1); });
    EXPECT_EQ(text, "");
}
