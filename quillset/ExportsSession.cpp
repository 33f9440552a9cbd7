// Exports of the session-information family.
#include "quillset/OrvKite.h"
#include "quillset/SessionInfo.h"

using namespace quillset;

extern "C" {

// Both folders go to the same Open call, so one return value answers for the two of them.
int _OrvKiteOpenSessionInfo(const char* sessionFolder, const char* configFolder)
{
    return TheSessionInfo().Open(sessionFolder, configFolder);
}

int _OrvKiteCloseSessionInfo(void)
{
    return TheSessionInfo().Close();
}

int _OrvKiteGetSessionInfo(OrvKiteSessionInfo_t* info)
{
    return TheSessionInfo().GetSessionInfo(info);
}

// The three answers come back through separate pointers, and none of them is tested here for null.
int _OrvKiteGetUpdateConfigInfo(uint8_t fileKind, int16_t* state, uint32_t* fileTypeId,
                                uint32_t* recordedVersion)
{
    return TheSessionInfo().GetUpdateConfigInfo(fileKind, state, fileTypeId, recordedVersion);
}

// name comes without a size, so the caller must supply room for the longest name that GetFileName
// can store.
int _OrvKiteGetFileName(uint8_t fileKind, char* name, uint32_t* fileTypeId)
{
    return TheSessionInfo().GetFileName(fileKind, name, fileTypeId);
}

} // extern "C"
