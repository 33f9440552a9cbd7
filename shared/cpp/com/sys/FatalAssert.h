// The platform's fatal assertion: for preconditions that only a programming
// error can break (singleton misuse, a filter stream without output, a stream
// in a bad state).  Unlike <cassert> it stays on in every build.
//
// Usage: COM_FATAL_ASSERT(instance == 0);
// On failure it prints "Assertion failed: <expression>, file <file>, line <n>"
// to standard error and aborts the process.
#pragma once

namespace com::sys {

[[noreturn]] void FatalAssertionFailed(const char* expression, const char* file, int line);

} // namespace com::sys

#define COM_FATAL_ASSERT(expr)                                                                               \
    ((expr) ? static_cast<void>(0) : ::com::sys::FatalAssertionFailed(#expr, __FILE__, __LINE__))
