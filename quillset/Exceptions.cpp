/*
 * Holds the out-of-line parts of the library's error handling: two helpers that build and throw
 * exceptions, and the assertion handler, which ends the program instead.
 */
#include "quillset/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillset {

CLogException::CLogException(uint8_t kind, uint16_t locCode, uint16_t cause, std::string fileName)
    : CException(locCode), m_byClass(kind), m_usCause(cause), m_lOsError(errno),
      m_sFileName(std::move(fileName))
{}

void ThrowFileException(uint16_t locCode, int32_t cause, int32_t osError, const std::string& fileName)
{
    throw CMyFileException(locCode, cause, osError, fileName);
}

// No system error is passed in, because the constructor reads errno itself. A library call made
// between the failure and this throw can change what is recorded.
void ThrowLogException(uint8_t kind, uint16_t locCode, uint16_t cause, const std::string& fileName)
{
    throw CLogException(kind, locCode, cause, fileName);
}

// abort does not unwind the stack, so no destructor runs and no catch block sees the failure.
void AssertionFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "Quillset: assertion \"%s\" failed at %s:%d\n", condition, file, line);
    std::abort();
}

} // namespace quillset
