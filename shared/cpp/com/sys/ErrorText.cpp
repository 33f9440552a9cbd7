// System error texts through the platform's message formatter.
#include "com/sys/ErrorText.h"

#include "platform/win32/Errors.h"

#include <sstream>

namespace com::sys {

// Asks the system for the message of an error code and falls back to a text of its own with the
// number in it.
std::string GetErrorText(int code)
{
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The system allocated this buffer, so its text is copied before LocalFree releases it.
    if (n != 0 && text != nullptr) {
        std::string result(text, n);
        LocalFree(text);
        return result;
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    std::ostringstream out;
    out << "error code =" << code << " (unable to lookup)";
    return out.str();
}

} // namespace com::sys
