// Exports of the library as a whole: its version and the error record.
#include "quillset/OrvConfig.h"
#include "quillset/OrvKite.h"

using namespace quillset;

extern "C" {

int _OrvKiteGetDllVersion(void)
{
    return static_cast<int>(ORVKITE_DLL_VERSION);
}

int _OrvKiteGetLastError(OrvKiteLastError_t* record)
{
    return TheOrvConfig().GetLastError(record);
}

} // extern "C"
