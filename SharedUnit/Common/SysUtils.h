// Operating-system helpers of the library.
#pragma once

#include <string>

namespace HarlVontar {

// The system's message text for an error number.
std::string SysErrorMessage(int error);
// A setting from the environment, or the default when unset or empty.
std::string GetSetting(const char* name, const std::string& defaultValue);

} // namespace HarlVontar
