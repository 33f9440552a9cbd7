// The C run-time library's assertion, kept in every build (also under
// NDEBUG): for callers' contracts that only a programming error can break
// and after which the program must not go on.
//
// Usage: ORV_RUNTIME_ASSERT(pDestBuf);
// On failure the installed handler is called with the expression text, the
// source file and the line.  The default handler writes "Assertion failed:
// <expression>, file <file>, line <n>" to standard error and aborts the
// process.  A test may install its own handler (for example one that throws)
// with SetRuntimeAssertHandler; should a handler return, the process aborts.
#pragma once

namespace platform::win32 {

using RuntimeAssertHandler = void (*)(const char* expression, const char* file, unsigned line);

// Installs a handler (null: the default) and returns the previous one.
RuntimeAssertHandler SetRuntimeAssertHandler(RuntimeAssertHandler handler);

[[noreturn]] void RuntimeAssertFailed(const char* expression, const char* file, unsigned line);

} // namespace platform::win32

#define ORV_RUNTIME_ASSERT(expr)                                                                             \
    ((expr) ? static_cast<void>(0) : ::platform::win32::RuntimeAssertFailed(#expr, __FILE__, __LINE__))
