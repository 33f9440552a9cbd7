// The class library's exception and its conversion error.
//
// Usage: throw Sysutils::EConvertError("Invalid argument to date encode");
// catch (const Sysutils::Exception& e) { use(e.Message); }
// Like the class library's, Exception does not derive from std::exception.
#pragma once

#include <string>

namespace Sysutils {

class Exception {
public:
    explicit Exception(const std::string& message) : Message(message) {}
    virtual ~Exception() = default;

    std::string Message;
};

// Raised by the date and time encoders for fields out of range.
class EConvertError : public Exception {
public:
    explicit EConvertError(const std::string& message) : Exception(message) {}
};

} // namespace Sysutils
