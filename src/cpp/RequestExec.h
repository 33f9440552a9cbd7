// The request kinds of a request file and the executors that carry them out.
//
// Each kind has the trace line written before it runs and the event-log
// function its failures are reported under.  An executor runs on the link
// thread with the request's section current in the request file and its
// result already opened in the transaction log; it records its own failures
// through TLinkThread::LogException or raises them.  A kind of the table
// whose executor is not set ends its request with code 1044 and the list
// goes on.
#pragma once

#include <functional>

class TLinkThread;
class TRequestFile;

struct TRequestKind {
    int Kind;
    const char* TraceLine;
    // The event-log function id, or -1 to keep the one the loop had.
    int FunctionId;
};

// The table entry of a kind, or null when the kind is not in the table.
const TRequestKind* FindRequestKind(int kind);

typedef std::function<void(TLinkThread& link, TRequestFile& requestFile, int kind)> TRequestExecutor;

// Sets (or, with an empty executor, clears) the executor of a kind of the
// table; false for a kind that is not in it.  Set before link threads run.
bool SetRequestExecutor(int kind, TRequestExecutor executor);
const TRequestExecutor* GetRequestExecutor(int kind);
