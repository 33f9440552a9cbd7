// The always-on fatal assertion.
#include "com/sys/FatalAssert.h"

#include <cstdio>
#include <cstdlib>

namespace com::sys {

// Writes the failed expression with its place to standard error, flushes because abort need not,
// and ends the process.
void FatalAssertionFailed(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace com::sys
