// Exports of the logging family.
#include "quillset/OrvKite.h"
#include "quillset/OrvLogging.h"

using namespace quillset;

extern "C" {

int _OrvKiteOpenOrvLogging(const char* folder, uint16_t unit, int32_t* entryCount)
{
    return TheOrvLogging().Open(folder, unit, entryCount);
}

int _OrvKiteCloseOrvLogging(void)
{
    return TheOrvLogging().Close();
}

int _OrvKiteGetOrvLoggingTime(int32_t* fileTime)
{
    return TheOrvLogging().GetTime(fileTime);
}

// The untyped pointer means the compiler cannot check the structure. The caller must supply the
// one that GetInfo fills.
int _OrvKiteGetOrvLoggingInfo(void* info)
{
    return TheOrvLogging().GetInfo(info);
}

// wanted goes on unchecked, so entries must have room for what it asks.
int _OrvKiteGetOrvLoggingEntry(void* entries, int32_t wanted)
{
    return TheOrvLogging().GetEntry(entries, wanted);
}

} // extern "C"
