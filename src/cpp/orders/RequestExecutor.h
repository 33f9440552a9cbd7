// The request kinds of a request file and the executors that carry them out.
//
// Each kind (RequestKinds.h) has the trace line written before it runs and
// the event-log function its failures are reported under.  The kinds set
// their executors
// at the program's start (the Register...Executors functions, beside each
// kind's work); the request-file execution of the link thread looks them up
// here and runs them on the link thread, with the request's section current
// in the request file and its result already opened in the transaction log.
// An executor records its own failures through TLinkThread::LogException or
// raises them: what it raises is its request's result and the next request
// runs.  A kind that is not in the table ends its request with 52012 (code
// 200), a kind of the table whose executor is not set with 52013 (code
// 1044); the list goes on.  A failure recorded with the abort flag stops the
// order (the response header then names the request), as does anything an
// executor raises that is not one of the system's own exceptions (52018,
// code 1044).
#pragma once

#include "src/cpp/orders/RequestKinds.h"

#include <functional>

class TLinkThread;
class TRequestFile;

typedef std::function<void(TLinkThread& link, TRequestFile& requestFile, int kind)> TRequestExecutor;

// Sets (or, with an empty executor, clears) the executor of a kind of the
// table; false for a kind that is not in it.  Set before link threads run.
bool SetRequestExecutor(int kind, TRequestExecutor executor);

// The executor of a kind, null while none is set.
const TRequestExecutor* GetRequestExecutor(int kind);
