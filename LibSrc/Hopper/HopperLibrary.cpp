#include "LibSrc/Hopper/HopperLibrary.h"

#include "SharedUnit/Common/Hvsdebug.h"

#include <cstdlib>
#include <mutex>

namespace HarlVontar {
namespace Hopper {

namespace {

std::mutex g_chainLock;
// Plain pointers: the chain goes at the detach, never with the static objects.
basic_ofilterstream<char>* g_filter = nullptr;
logger_t* g_fanout = nullptr;
bool g_detachRegistered = false;

void DetachAtExit()
{
    ProcessDetach();
}

} // namespace

void ProcessAttach()
{
    std::lock_guard<std::mutex> guard(g_chainLock);
    if (g_fanout)
        return;
    g_filter = new basic_ofilterstream<char>(Todstream<char>::Instance(), ReadTraceFilter().c_str());
    g_fanout = new logger_t;
    g_fanout->AddStream(g_filter);
    // Registered after the debugger-output stream was made, so the chain goes
    // before that stream when the process ends.
    if (!g_detachRegistered) {
        g_detachRegistered = true;
        std::atexit(DetachAtExit);
    }
}

void ProcessDetach()
{
    std::lock_guard<std::mutex> guard(g_chainLock);
    delete g_fanout;
    g_fanout = nullptr;
    delete g_filter;
    g_filter = nullptr;
}

} // namespace Hopper
} // namespace HarlVontar
