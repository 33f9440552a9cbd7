// Version records of the libraries linked into the program, published as a
// check function and an information function through TVersionCallbacks.
#pragma once

#include "com/sys/VersionChecker.h"
#include "com/sys/VersionInfo.h"

#include <string>

namespace com {
namespace sys {

// A version record made of five texts.
class TLibVersionInfo : public TVersionInfo {
public:
    TLibVersionInfo(const std::string& path, const std::string& version, const std::string& description,
                    const std::string& buildStatus, const std::string& name)
        : m_Path(path), m_Version(version), m_Description(description), m_BuildStatus(buildStatus),
          m_Name(name)
    {}
    std::string GetName() const override { return m_Path; }
    std::string GetFileVersion() const override { return m_Version; }
    std::string GetFileDescription() const override { return m_Description; }
    std::string GetInternalName() const override { return m_Name; }
    std::string GetBuildStatus() const override { return m_BuildStatus; }
    const void* GetData() const override { return this; }

private:
    std::string m_Path;
    std::string m_Version;
    std::string m_Description;
    std::string m_BuildStatus;
    std::string m_Name;
};

} // namespace sys
} // namespace com

// The PQ library ("OrvPq2Pqdif.lib" 2.0.2.11).  Its check registers the
// library's own requirement on "Quillset.dll" 1.3, then compares.
namespace Versioning {
const com::sys::TVersionInfo& GetVersionInfo();
void CheckVersion(const std::string& required);
com::sys::TVersionCallbacks& Callbacks();
} // namespace Versioning

// The command-exchange library ("WoxExchange.Lib" 1.0.0.0).
namespace Woxexchangeversionning {
const com::sys::TVersionInfo& GetVersionInfo();
void CheckVersion(const std::string& required);
com::sys::TVersionCallbacks& Callbacks();
} // namespace Woxexchangeversionning
