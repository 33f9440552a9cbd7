// printf-style texts of the link's display lines.
#pragma once

#include <string>

// The text of a printf format and its arguments (any length).
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
