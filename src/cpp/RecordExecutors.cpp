#include "src/cpp/RecordExecutors.h"

#include "src/cpp/DfrDirectory.h"
#include "src/cpp/RequestExec.h"
#include "src/cpp/RequestFile.h"

void RegisterRecordExecutors()
{
    SetRequestExecutor(REQ_GET_DIRECTORY, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunDirectoryRequest(link, requestFile);
    });
}
