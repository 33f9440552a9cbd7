// Version information of a module file (program or shared library) and
// version numbers a.b.c.d with their compatibility test.
//
//   com::sys::TModuleVersionInfo info("Quillset.dll");
//   if (info.GetData() == nullptr) ... // module not found or no resource
//   TVersionNumber actual(info.GetFileVersion()), wanted("1.3");
//   if (IsVersionCompatible(actual, wanted)) ...
#pragma once

#include "com/sys/VersionInfo.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace com {
namespace sys {

class TModuleVersionInfo : public TVersionInfo {
public:
    // Reads the module's version resource; never throws.  A module that is
    // not found or has no resource leaves GetData() null.
    explicit TModuleVersionInfo(const std::string& path);
    ~TModuleVersionInfo() override;

    std::string GetName() const override;
    std::string GetFileVersion() const override;
    std::string GetFileDescription() const override;
    std::string GetInternalName() const override;
    std::string GetBuildStatus() const override;
    const void* GetData() const override;

    // A value of the string table of the resource's first translation, empty
    // when the module has no resource, no translation table or no such value.
    std::string GetStringValue(const std::string& key) const;

private:
    TModuleVersionInfo(const TModuleVersionInfo&) = delete;
    TModuleVersionInfo& operator=(const TModuleVersionInfo&) = delete;

    std::string m_Path;
    std::unique_ptr<unsigned char[]> m_Block;
};

// Four parts major, minor, release, build; -1 stands for a part not given.
struct TVersionNumber {
    TVersionNumber();
    explicit TVersionNumber(const std::string& text);

    int32_t m_iMajor;
    int32_t m_iMinor;
    int32_t m_iRelease;
    int32_t m_iBuild;
};

// Reads "a", "a.b", "a.b.c" or "a.b.c.d"; parts that are missing or cannot be
// read stay -1.  Reading stops at the first character after a number that is
// not ".".
std::istream& operator>>(std::istream& is, TVersionNumber& v);

// Whether the actual version satisfies the required one.  The parts are
// compared from major on: a part the requirement leaves open (-1) accepts
// everything from there on; a part the actual version lacks cannot satisfy
// a part that is required; two given parts must be equal.
bool IsVersionCompatible(const TVersionNumber& actual, const TVersionNumber& required);

} // namespace sys
} // namespace com
