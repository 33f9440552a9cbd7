// The program's own checks.
//
// Usage:
//   COM_ASSERT(m_hLine == NULL);   // false: traces "Assertion failed: ..." and
//                                  // throws com::lang::assert_exception
//   COM_VERIFY(values.size()==12); // false: traces "Verification failed: ..."
// The trace line is unlevelled (no time stamp, no level letter): every filter
// whose set of letters is not empty shows it.  The exception's what() is
// "Assertion failed: <expr>, file:<file> , line <n> .".
// For preconditions that only a programming error can break and that must
// end the process, use COM_FATAL_ASSERT (com/sys/FatalAssert.h).
#pragma once

#include <stdexcept>
#include <string>

namespace com::lang {

class assert_exception : public std::logic_error {
public:
    assert_exception(const char* expression, const char* file, int line);
    const char* what() const noexcept override;

    const std::string& GetExpression() const { return m_expression; }
    const std::string& GetFile() const { return m_file; }
    int GetLine() const { return m_line; }

private:
    std::string m_expression;
    std::string m_file;
    int m_line;
    std::string m_text;
};

// Traces the assertion line, then throws assert_exception.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);
// Traces the verification line and returns.
void VerificationFailed(const char* expression, const char* file, int line);

} // namespace com::lang

#define COM_ASSERT(expr)                                                                                     \
    ((expr) ? static_cast<void>(0) : ::com::lang::AssertionFailed(#expr, __FILE__, __LINE__))
#define COM_VERIFY(expr)                                                                                     \
    ((expr) ? static_cast<void>(0) : ::com::lang::VerificationFailed(#expr, __FILE__, __LINE__))
