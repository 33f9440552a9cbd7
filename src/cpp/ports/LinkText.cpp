/*
 * Formats printf arguments into a string by measuring the text first and printing it second.
 */
#include "src/cpp/ports/LinkText.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the printing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}
