// Exceptions.h - the exceptions that Quillset's file objects and readers throw.
//
// How to use: throw through ThrowFileException (a failed run-time call or a
// bad byte in a file, recorded with LogType 34) or ThrowLogException (class 0
// for the library's own consistency checks, recorded with LogType 50; class 2
// for bad file contents, LogType 34).  They never leave the library: every
// export worker catches them (see Worker.h) and turns them into the error
// record.
#ifndef QUILLSET_EXCEPTIONS_H
#define QUILLSET_EXCEPTIONS_H

#include <cstdint>
#include <string>

namespace quillset {

// Base of the library's exceptions: the location code of the failed check.
class CException {
public:
    explicit CException(uint16_t locCode) : m_usLocCode(locCode) {}
    virtual ~CException() = default;
    uint16_t GetLocCode() const { return m_usLocCode; }

private:
    uint16_t m_usLocCode;
};

// A failed file operation or a file that does not hold what it must.
class CMyFileException : public CException {
public:
    CMyFileException(uint16_t locCode, int32_t cause, int32_t osError, std::string fileName)
        : CException(locCode), m_lCause(cause), m_lOsError(osError), m_sFileName(std::move(fileName))
    {}
    int32_t GetCause() const { return m_lCause; }
    int32_t GetOsError() const { return m_lOsError; }
    const std::string& GetFileName() const { return m_sFileName; }

private:
    int32_t m_lCause;
    int32_t m_lOsError;
    std::string m_sFileName;
};

// Classes of CLogException.
enum : uint8_t {
    LOGEXC_INTERNAL = 0, // the library's consistency checks
    LOGEXC_DATA1 = 1,    // treated like LOGEXC_DATA
    LOGEXC_DATA = 2,     // bad file contents
};

// A consistency or data error.  OsError is the thread's errno when it is built.
class CLogException : public CException {
public:
    CLogException(uint8_t kind, uint16_t locCode, uint16_t cause, std::string fileName);
    uint8_t GetClass() const { return m_byClass; }
    uint16_t GetCause() const { return m_usCause; }
    int32_t GetOsError() const { return m_lOsError; }
    const std::string& GetFileName() const { return m_sFileName; }

private:
    uint8_t m_byClass;
    uint16_t m_usCause;
    int32_t m_lOsError;
    std::string m_sFileName;
};

// A copy buffer could not be allocated.
class CMemoryException : public CException {
public:
    explicit CMemoryException(uint16_t locCode) : CException(locCode) {}
};

[[noreturn]] void ThrowFileException(uint16_t locCode, int32_t cause, int32_t osError,
                                     const std::string& fileName);
[[noreturn]] void ThrowLogException(uint8_t kind, uint16_t locCode, uint16_t cause,
                                    const std::string& fileName = std::string());

// A check that guards the library's own invariants; failing it stops the
// program with the condition's text (no export can reach one).
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);
#define QS_ASSERT(cond) ((cond) ? (void)0 : ::quillset::AssertionFailed(#cond, __FILE__, __LINE__))

} // namespace quillset

#endif
