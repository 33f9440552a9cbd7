// How a request kind hands its executor to the request dispatcher.  The
// kinds set theirs at the program's start (the Register...Executors
// functions); the request-file execution (RequestExec.h) looks them up in
// its table of kinds and runs them on the link thread.
#pragma once

#include <functional>

class TLinkThread;
class TRequestFile;

typedef std::function<void(TLinkThread& link, TRequestFile& requestFile, int kind)> TRequestExecutor;

// Sets (or, with an empty executor, clears) the executor of a kind of the
// table; false for a kind that is not in it.  Set before link threads run.
bool SetRequestExecutor(int kind, TRequestExecutor executor);
