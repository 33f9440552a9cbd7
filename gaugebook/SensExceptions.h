// Exceptions thrown inside the sensor-description library.  They never cross
// the exported interface: every export worker catches them and turns them
// into the library's error record.
#ifndef GAUGEBOOK_SENSEXCEPTIONS_H
#define GAUGEBOOK_SENSEXCEPTIONS_H

#include <cerrno>
#include <cstdint>
#include <string>

// Base of the library's exceptions: the location code of the failed check.
class CException {
public:
    explicit CException(uint16_t locCode) : m_LocCode(locCode) {}
    virtual ~CException() = default;
    uint16_t GetLocCode() const { return m_LocCode; }

private:
    uint16_t m_LocCode;
};

// A file that cannot be opened, read or created.
class CMyFileException : public CException {
public:
    CMyFileException(uint16_t locCode, int32_t cause, int32_t osError, std::string fileName)
        : CException(locCode), m_Cause(cause), m_OsError(osError), m_FileName(std::move(fileName))
    {}
    int32_t GetCause() const { return m_Cause; }
    int32_t GetOsError() const { return m_OsError; }
    const std::string& GetFileName() const { return m_FileName; }

private:
    int32_t m_Cause;
    int32_t m_OsError;
    std::string m_FileName;
};

// A consistency (class 0) or data (class 1, 2) failure.  The operating
// system's last error number is captured when the exception is built.
class CLogException : public CException {
public:
    CLogException(uint8_t logClass, uint16_t locCode, uint16_t cause, std::string fileName = {})
        : CException(locCode), m_Class(logClass), m_Cause(cause), m_OsError(errno),
          m_FileName(std::move(fileName))
    {}
    uint8_t GetClass() const { return m_Class; }
    uint16_t GetCause() const { return m_Cause; }
    int32_t GetOsError() const { return m_OsError; }
    const std::string& GetFileName() const { return m_FileName; }

private:
    uint8_t m_Class;
    uint16_t m_Cause;
    int32_t m_OsError;
    std::string m_FileName;
};

[[noreturn]] inline void ThrowFileException(uint16_t locCode, int32_t cause, int32_t osError,
                                            const std::string& fileName)
{
    throw CMyFileException(locCode, cause, osError, fileName);
}

[[noreturn]] inline void ThrowLogException(uint8_t logClass, uint16_t locCode, uint16_t cause,
                                           const std::string& fileName = {})
{
    throw CLogException(logClass, locCode, cause, fileName);
}

#endif
