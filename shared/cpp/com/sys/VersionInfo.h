// The version record of a module or of a library linked into the program.
//
// Implemented for module files by TModuleVersionInfo (ModuleVersionInfo.h)
// and for linked libraries by TLibVersionInfo; read by the version checker
// (VersionChecker.h) and the About box.
#pragma once

#include <string>

namespace com {
namespace sys {

class TVersionInfo {
public:
    virtual ~TVersionInfo() {}
    virtual std::string GetName() const = 0;
    virtual std::string GetFileVersion() const = 0;
    virtual std::string GetFileDescription() const = 0;
    virtual std::string GetInternalName() const = 0;
    virtual std::string GetBuildStatus() const = 0;
    // The record's data; null when the record is not valid (for a module: not
    // found, or no version resource).
    virtual const void* GetData() const = 0;
};

} // namespace sys
} // namespace com
