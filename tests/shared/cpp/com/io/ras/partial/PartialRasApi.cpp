// A dial-up library that has only its listing entry point.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t RasEnumEntriesA(const char*, const char*, void*,
                                                                           uint32_t*, uint32_t* count)
{
    *count = 0;
    return 0;
}
