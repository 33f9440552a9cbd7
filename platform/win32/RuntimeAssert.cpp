// The run-time library's assertion with a replaceable handler.
#include "platform/win32/RuntimeAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::win32 {
namespace {

void DefaultHandler(const char* expression, const char* file, unsigned line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

std::atomic<RuntimeAssertHandler>& Handler()
{
    static std::atomic<RuntimeAssertHandler> handler{&DefaultHandler};
    return handler;
}

} // namespace

RuntimeAssertHandler SetRuntimeAssertHandler(RuntimeAssertHandler handler)
{
    return Handler().exchange(handler != nullptr ? handler : &DefaultHandler);
}

void RuntimeAssertFailed(const char* expression, const char* file, unsigned line)
{
    Handler().load()(expression, file, line);
    // A handler that returns would let the program run on past a broken
    // contract.
    std::abort();
}

} // namespace platform::win32
