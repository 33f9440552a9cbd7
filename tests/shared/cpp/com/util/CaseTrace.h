// The debugger-output trace of one test case.  A program's set-up
// (DebuggerTraceSetup) must come before its first trace statement, so a case
// of a program that has traced already cannot make one; this attaches a
// filter over the debugger-output stream to the fan-out stream in use
// instead, and detaches it when the case ends.
#pragma once

#include "com/util/Trace.h"

namespace corvane::test {

class CaseTrace {
public:
    explicit CaseTrace(const char* letters)
        : m_filter(com::sys::ScopedSingleton<com::util::logging::Todstream<char>>::Instance(), letters)
    {
        com::util::logging::TraceStream().AddStream(&m_filter);
    }
    ~CaseTrace() { com::util::logging::TraceStream().Remove(&m_filter); }
    CaseTrace(const CaseTrace&) = delete;
    CaseTrace& operator=(const CaseTrace&) = delete;

private:
    com::util::logging::ofilterstream m_filter;
};

} // namespace corvane::test
