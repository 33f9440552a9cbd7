/*
 * Registers a lambda for each of two record request kinds; each passes the link and the request
 * file to its run function and drops the integer argument.
 */
#include "src/cpp/dispatch/RecordExecutors.h"

#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/DfrRecord.h"

void RegisterRecordExecutors()
{
    SetRequestExecutor(REQ_GET_DIRECTORY, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunDirectoryRequest(link, requestFile);
    });
    SetRequestExecutor(REQ_GET_DFR_RECORD, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunRecordRequest(link, requestFile);
    });
}
