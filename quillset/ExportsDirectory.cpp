// Exports of the directory family ("Orvdir" and "Orvdir_c").
#include "quillset/OrvDir.h"
#include "quillset/OrvKite.h"

using namespace quillset;

extern "C" {

// compact goes on as the raw byte and is not reduced to 0 or 1. entryCount is passed by address so
// that Open can report through it.
int _OrvKiteOpenOrvDir(const char* folder, uint16_t unit, uint8_t compact, int32_t* entryCount)
{
    return TheOrvDir().Open(folder, unit, compact, entryCount);
}

int _OrvKiteCloseOrvDir(void)
{
    return TheOrvDir().Close();
}
int _OrvKiteGetOrvDirTime(int32_t* fileTime)
{
    return TheOrvDir().GetTime(fileTime);
}
int _OrvKiteGetOrvDirInfo(OrvKiteDirInfo_t* info)
{
    return TheOrvDir().GetInfo(info);
}
// Takes no index, so the caller cannot choose an entry through a separate argument.
int _OrvKiteGetOrvDirEntry(OrvKiteDirEntry_t* entry)
{
    return TheOrvDir().GetEntry(entry);
}

} // extern "C"
