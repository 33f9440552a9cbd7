// The checks of the PQ units: an assertion names the unit it is in.
//   PQ_ASSERT(Idx<6, "PqConfig");                  // text "Idx<6"
//   PQ_ASSERT_TEXT(n < size, "offset < size", "PqPeriod");
#pragma once

#include "com/util/Assert.h"

#define PQ_ASSERT(expr, source)                                                                              \
    ((expr) ? static_cast<void>(0) : ::com::lang::AssertionFailed(#expr, (source), __LINE__))
#define PQ_ASSERT_TEXT(expr, text, source)                                                                   \
    ((expr) ? static_cast<void>(0) : ::com::lang::AssertionFailed((text), (source), __LINE__))
