// The program's own checks: a trace line, then (for assertions) an exception.
#include "com/util/Assert.h"

#include "com/util/Trace.h"

#include <sstream>

namespace com::lang {

namespace {

// Builds one text for a failed check and sends it to the trace. A failed assertion is traced and
// then thrown as an exception carrying the same text; a failed verification is only traced, and
// the program goes on. Null expression or file pointers become empty texts.
std::string CheckText(const char* kind, const char* expression, const char* file, int line)
{
    std::ostringstream os;
    os << kind << (expression ? expression : "") << ", file:" << (file ? file : "") << " , line " << line
       << " .";
    return os.str();
}

void TraceCheck(const std::string& text)
{
    CORVANE_TRACE_UNLEVELLED() << text;
}

} // namespace

assert_exception::assert_exception(const char* expression, const char* file, int line)
    : std::logic_error(""), m_expression(expression ? expression : ""), m_file(file ? file : ""),
      m_line(line), m_text(CheckText("Assertion failed: ", expression, file, line))
{}

// The base class got an empty text, so the full one comes from m_text and stays valid as long as
// the exception object.
const char* assert_exception::what() const noexcept
{
    return m_text.c_str();
}

void AssertionFailed(const char* expression, const char* file, int line)
{
    TraceCheck(CheckText("Assertion failed: ", expression, file, line));
    throw assert_exception(expression, file, line);
}

void VerificationFailed(const char* expression, const char* file, int line)
{
    TraceCheck(CheckText("Verification failed: ", expression, file, line));
}

} // namespace com::lang
