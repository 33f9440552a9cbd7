/*
 * Binds the directory and DFR record request kinds to their run functions; call it before link
 * threads start, because the executor table is set up beforehand.
 */
#include "src/cpp/RecordExecutors.h"

#include "src/cpp/DfrDirectory.h"
#include "src/cpp/DfrRecord.h"
#include "src/cpp/RequestExec.h"
#include "src/cpp/RequestFile.h"

void RegisterRecordExecutors()
{
    SetRequestExecutor(REQ_GET_DIRECTORY, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunDirectoryRequest(link, requestFile);
    });
    SetRequestExecutor(REQ_GET_DFR_RECORD, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunRecordRequest(link, requestFile);
    });
}
