// GUIDs on streams and from strings.
//
// Usage:
//   is >> guid;   // reads exactly 38 characters "{8-4-4-4-12}", either case;
//                 // fewer: the stream fails (guid unchanged); malformed: the
//                 // stream's state becomes exactly badbit
//   os << guid;   // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case
//   GUID g = com::util::StringToGUID(text);   // GUID_error when malformed
// Both operators require a good stream (fatal assertion otherwise).
#pragma once

#include "platform/win32/Guid.h"

#include <iosfwd>
#include <stdexcept>
#include <string>

std::istream& operator>>(std::istream& is, GUID& guid);
std::ostream& operator<<(std::ostream& os, const GUID& guid);

namespace com::util {

class GUID_error : public std::runtime_error {
public:
    explicit GUID_error(const std::string& message) : std::runtime_error(message) {}
};

GUID StringToGUID(const std::string& text);

} // namespace com::util
