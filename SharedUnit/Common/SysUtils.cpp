/*
 * Gives error texts and environment settings as strings of their own.
 */
#include "SharedUnit/Common/SysUtils.h"

#include <cstdlib>
#include <cstring>

namespace HarlVontar {

std::string SysErrorMessage(int error)
{
    char buffer[256] = {};
    // This strerror_r returns a pointer that need not be buffer, so only text is read.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

std::string GetSetting(const char* name, const std::string& defaultValue)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : defaultValue;
}

} // namespace HarlVontar
