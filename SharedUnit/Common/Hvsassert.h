// Assertions of the library: the library's own check (trace line plus
// assert_exception), the verification (trace line only) and the platform's
// fatal assertion for programming errors in header code.
#pragma once

#include <stdexcept>
#include <string>

namespace HarlVontar {

class assert_exception : public std::logic_error {
public:
    assert_exception(const char* expression, const char* file, int line);
    ~assert_exception() noexcept override;
    const char* what() const noexcept override { return m_sText.c_str(); }
    const std::string& Expression() const { return m_sExpression; }
    const std::string& File() const { return m_sFile; }
    int Line() const { return m_iLine; }

private:
    std::string m_sExpression;
    std::string m_sFile;
    int m_iLine;
    std::string m_sText;
};

// Traces "Assertion failed: <expression>, file:<file> , line <line> ." and throws.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);
// Traces "Verification failed: ..." and returns.
void VerificationFailed(const char* expression, const char* file, int line);
// The platform's fatal assertion: prints the expression and ends the process.
[[noreturn]] void FatalAssertion(const char* expression, const char* file, int line);

} // namespace HarlVontar

// Checks at a call site; the source name is the unit's own (HV_SOURCE).
#define HV_ASSERT_AT(cond, text, source, line)                                                               \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::HarlVontar::AssertionFailed(text, source, line);                                               \
    } while (0)
#define HV_VERIFY_AT(cond, text, source, line)                                                               \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::HarlVontar::VerificationFailed(text, source, line);                                            \
    } while (0)
#define HV_FATAL_ASSERT(cond, text)                                                                          \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::HarlVontar::FatalAssertion(text, __FILE__, __LINE__);                                          \
    } while (0)
