// Entry point of libHopperDll.so for load and unload.
#include "LibSrc/Hopper/HopperLibrary.h"

namespace {

__attribute__((constructor)) void HopperDllAttach()
{
    HarlVontar::Hopper::ProcessAttach();
}

__attribute__((destructor)) void HopperDllDetach()
{
    HarlVontar::Hopper::ProcessDetach();
}

} // namespace
