/*
 * Gives two libraries, each in its own namespace, a version record and a check that callers can
 * reach through a callbacks object. g_Callbacks is built from the addresses of CheckVersion and
 * GetVersionInfo, which tie the check and the record together. CheckVersion returns silently when
 * the library's version fits the required one and throws compatibility_error when it does not.
 */
#include "src/cpp/shell/LibVersionInfo.h"

#include "com/sys/ModuleVersionInfo.h"

namespace {

bool Compatible(const std::string& actual, const std::string& required)
{
    // Both texts become version numbers first, so they are not compared as plain strings.
    return com::sys::IsVersionCompatible(com::sys::TVersionNumber(actual),
                                         com::sys::TVersionNumber(required));
}

} // namespace

namespace Versioning {

namespace {
const char* const kName = "OrvPq2Pqdif.lib";
const char* const kVersion = "2.0.2.11";
const com::sys::TLibVersionInfo g_Info(__FILE__, kVersion, "Compilation date:Dec 18 2012", "", kName);
com::sys::TVersionCallbacks g_Callbacks(&CheckVersion, &GetVersionInfo);
} // namespace

const com::sys::TVersionInfo& GetVersionInfo()
{
    return g_Info;
}

void CheckVersion(const std::string& required)
{
    // Registered before the library's own check, so the 1.3 requirement on Quillset.dll reaches
    // the checker even when this call then throws.
    com::sys::TVersionCallbacks quillset("Quillset.dll");
    com::sys::TVersionChecker::Instance().Register(kName, quillset, "1.3");
    if (Compatible(kVersion, required))
        return;
    throw com::sys::TVersionChecker::compatibility_error(std::string(kVersion) + " is not compatible with " +
                                                         required);
}

com::sys::TVersionCallbacks& Callbacks()
{
    return g_Callbacks;
}

} // namespace Versioning

namespace Woxexchangeversionning {

namespace {
const char* const kName = "WoxExchange.Lib";
const char* const kVersion = "1.0.0.0";
const com::sys::TLibVersionInfo g_Info(__FILE__, kVersion, "Compilation date:Mar 14 2007", "", kName);
com::sys::TVersionCallbacks g_Callbacks(&CheckVersion, &GetVersionInfo);
} // namespace

const com::sys::TVersionInfo& GetVersionInfo()
{
    return g_Info;
}

void CheckVersion(const std::string& required)
{
    if (Compatible(kVersion, required))
        return;
    throw com::sys::TVersionChecker::compatibility_error(
        com::sys::TVersionChecker::IncompatibleText(kName, kVersion, required));
}

com::sys::TVersionCallbacks& Callbacks()
{
    return g_Callbacks;
}

} // namespace Woxexchangeversionning
