// The process-wide state of the event-log front end (inside this library).
#pragma once

#include "platform/win32/Types.h"

#include <cstdio>

namespace OrvCommon::detail {

struct EventLogState {
    int mode = 2; // before any front end is built
    bool constructed = false;
    std::FILE* textFile = nullptr; // mode 0
    char logFileName[256] = {};    // mode 1
    HANDLE mutex = nullptr;        // mode 1
    HANDLE event = nullptr;        // mode 1
};

EventLogState& LogState();

} // namespace OrvCommon::detail
