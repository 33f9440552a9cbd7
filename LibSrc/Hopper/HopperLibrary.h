// Load and unload of the library: the trace chain exists from the process
// attach to the process detach.
#pragma once

namespace HarlVontar {
namespace Hopper {

// Builds the trace chain: a filter stream over the debugger output with the
// letters of ReadTraceFilter, and the fan-out stream that feeds it.
void ProcessAttach();
// Tears it down (the fan-out stream first); a second call does nothing.
void ProcessDetach();

} // namespace Hopper
} // namespace HarlVontar
