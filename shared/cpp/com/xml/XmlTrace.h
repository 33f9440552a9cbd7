// Trace statements and checks of the XML binding (internal to com/xml).
#pragma once

#include "com/sys/FatalAssert.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"

// A located trace line of level L (the binding's own lines).
#define XML_TRACE(L, message) CORVANE_TRACE_AT(L) << message
// A plain trace line of level L (with the process id).
#define XML_TRACE_PLAIN(L, message) CORVANE_TRACE(L) << message
// The platform's fatal assertion, for preconditions only a programming error
// breaks.
#define XML_FATAL_ASSERT(expr) COM_FATAL_ASSERT(expr)
// The program's own check with the expression text it reports.
#define XML_ASSERT_TEXT(condition, text)                                                                     \
    ((condition) ? static_cast<void>(0) : ::com::lang::AssertionFailed((text), __FILE__, __LINE__))
