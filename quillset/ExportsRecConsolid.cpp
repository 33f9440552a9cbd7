// Exports of the consolidated-record family ("RecConsolid1.bin" ..).
#include "quillset/OrvKite.h"
#include "quillset/RecConsolid.h"

using namespace quillset;

extern "C" {

// Takes the path of a single file, not the folder and unit that the directory, status and logging
// opens take.
int _OrvKiteOpenRecConsolidFile(const char* path)
{
    return TheRecConsolid().Open(path);
}
int _OrvKiteCloseRecConsolidFile(void)
{
    return TheRecConsolid().Close();
}

// id is signed and is not checked before it reaches the worker.
int _OrvKiteGetRecConsolidChannelName(int32_t id, char* buffer, int32_t size)
{
    return TheRecConsolid().GetChannelName(id, buffer, size);
}

int _OrvKiteGetRecConsolidChannel(int32_t id, OrvKiteRecordChannel_t* channel)
{
    return TheRecConsolid().GetChannel(id, channel);
}

} // extern "C"
