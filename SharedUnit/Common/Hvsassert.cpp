/*
 * Reports failed checks in three strengths: trace and throw, trace and return, or print to stderr
 * and abort.
 */
#include "SharedUnit/Common/Hvsassert.h"
#include "SharedUnit/Common/Hvsdebug.h"

#include <cstdio>
#include <cstdlib>

namespace HarlVontar {

namespace {

std::string AssertionText(const char* kind, const char* expression, const char* file, int line)
{
    return std::string(kind) + (expression ? expression : "") + ", file:" + (file ? file : "") + " , line " +
           std::to_string(line) + " .";
}

} // namespace

// The base text stays empty because what() returns m_sText instead.
assert_exception::assert_exception(const char* expression, const char* file, int line)
    : std::logic_error(std::string()), m_sExpression(expression ? expression : ""), m_sFile(file ? file : ""),
      m_iLine(line), m_sText(AssertionText("Assertion failed: ", expression, file, line))
{}

assert_exception::~assert_exception() noexcept = default;

void AssertionFailed(const char* expression, const char* file, int line)
{
    // Traced before the throw, so the trace does not depend on a handler.
    HV_TRACE_RAW(AssertionText("Assertion failed: ", expression, file, line));
    throw assert_exception(expression, file, line);
}

void VerificationFailed(const char* expression, const char* file, int line)
{
    HV_TRACE_RAW(AssertionText("Verification failed: ", expression, file, line));
}

// Avoids the trace stream, whose singleton itself uses this check and could fail again here.
void FatalAssertion(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace HarlVontar
