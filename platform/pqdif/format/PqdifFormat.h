// The physical layout of PQDIF files (IEEE 1159.3) that every writer of them
// shares: element and physical types, the 28-byte element header, the
// timestamp and the exception of a failed write.
#pragma once

#include "platform/win32/Guid.h"

#include <cstdint>
#include <exception>
#include <string>

namespace Mirel::PQDIFAPI {

// Element types.
enum : uint8_t { ID_ELEMENT_TYPE_COLLECTION = 1, ID_ELEMENT_TYPE_SCALAR = 2, ID_ELEMENT_TYPE_VECTOR = 3 };

// Physical types.
enum : uint8_t {
    ID_PHYS_TYPE_BOOLEAN1 = 1,
    ID_PHYS_TYPE_BOOLEAN2 = 2,
    ID_PHYS_TYPE_BOOLEAN4 = 3,
    ID_PHYS_TYPE_CHAR1 = 10,
    ID_PHYS_TYPE_CHAR2 = 11,
    ID_PHYS_TYPE_INTEGER1 = 20,
    ID_PHYS_TYPE_INTEGER2 = 21,
    ID_PHYS_TYPE_INTEGER4 = 22,
    ID_PHYS_TYPE_UNS_INTEGER1 = 30,
    ID_PHYS_TYPE_UNS_INTEGER2 = 31,
    ID_PHYS_TYPE_UNS_INTEGER4 = 32,
    ID_PHYS_TYPE_REAL4 = 40,
    ID_PHYS_TYPE_REAL8 = 41,
    ID_PHYS_TYPE_COMPLEX8 = 42,
    ID_PHYS_TYPE_COMPLEX16 = 43,
    ID_PHYS_TYPE_TIMESTAMPPQDIF = 50,
    ID_PHYS_TYPE_GUID = 60
};

// Bytes of one value of a physical type; 0 for an unknown type.
int PhysicalTypeSize(uint8_t physicalType);

#pragma pack(push, 1)
struct TPqdifElementHeader {
    GUID Tag;
    uint8_t ElementType;
    uint8_t PhysicalType;
    uint8_t Embedded;
    uint8_t Reserved;
    int32_t Link; // or the first half of the embedded value
    int32_t Size; // or the second half of the embedded value
};
#pragma pack(pop)
static_assert(sizeof(TPqdifElementHeader) == 28, "an element header is 28 bytes");

#pragma pack(push, 1)
struct PqdifTimestamp_t {
    uint32_t Day;   // days since 1899-12-30, that day being 0
    double Seconds; // since midnight
};
#pragma pack(pop)
static_assert(sizeof(PqdifTimestamp_t) == 12, "a PQDIF timestamp is 12 bytes");

class pqdifAPI_exception : public std::exception {
public:
    explicit pqdifAPI_exception(const std::string& message) : m_Message(message) {}
    // A failure of the file itself, with the system's error as a Win32 code.
    pqdifAPI_exception(const std::string& message, unsigned long osError)
        : m_Message(message), m_OsError(osError)
    {}
    const char* what() const noexcept override { return m_Message.c_str(); }
    unsigned long OsError() const { return m_OsError; }

private:
    std::string m_Message;
    unsigned long m_OsError = 0;
};

} // namespace Mirel::PQDIFAPI
