// Version information of module files, read through the system's version
// functions, and version numbers.
#include "com/sys/ModuleVersionInfo.h"

#include "platform/win32/VersionResource.h"

#include <cstdio>
#include <istream>
#include <new>
#include <sstream>

namespace com {
namespace sys {

// Loads a module's version resource into one memory block, answers text queries from it, and
// parses and compares version numbers. The constructor fills the block or leaves it null, and that
// null is the only sign of failure. The getters for version, description, internal name and build
// status go through GetStringValue, which looks in the table of the first translation. A version
// text then becomes a TVersionNumber through the stream operator, ready for IsVersionCompatible.
TModuleVersionInfo::TModuleVersionInfo(const std::string& path) : m_Path(path)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(m_Path.c_str(), &handle);
    if (size == 0)
        return;
    m_Block.reset(new (std::nothrow) unsigned char[size]);
    // A failed read drops the block, so half-filled data is not queried later and GetData() gives
    // null.
    if (m_Block && !GetFileVersionInfoA(m_Path.c_str(), handle, size, m_Block.get()))
        m_Block.reset();
}

TModuleVersionInfo::~TModuleVersionInfo() = default;

std::string TModuleVersionInfo::GetName() const
{
    return m_Path;
}
std::string TModuleVersionInfo::GetFileVersion() const
{
    return GetStringValue("FileVersion");
}
std::string TModuleVersionInfo::GetFileDescription() const
{
    return GetStringValue("FileDescription");
}
std::string TModuleVersionInfo::GetInternalName() const
{
    return GetStringValue("InternalName");
}
std::string TModuleVersionInfo::GetBuildStatus() const
{
    return GetStringValue("Hvs_BuildStatus");
}
const void* TModuleVersionInfo::GetData() const
{
    return m_Block.get();
}

std::string TModuleVersionInfo::GetStringValue(const std::string& key) const
{
    if (!m_Block)
        return std::string();
    LPVOID value = nullptr;
    UINT len = 0;
    // The first translation is a language and a code page, two WORDs, so a shorter answer cannot
    // be used.
    if (!VerQueryValueA(m_Block.get(), "\\VarFileInfo\\Translation", &value, &len) || len < 2 * sizeof(WORD))
        return std::string();
    const WORD* translation = static_cast<const WORD*>(value);
    const WORD language = translation[0];
    const WORD codePage = translation[1];
    // Eight hex digits and the terminator.
    char table[9];
    // Language 0x0409 with code page 0x04B0 gives "040904B0", the name of the string table to look
    // in.
    std::snprintf(table, sizeof table, "%02X%02X%02X%02X", language >> 8, language & 0xFF, codePage >> 8,
                  codePage & 0xFF);
    const std::string query = std::string("\\StringFileInfo\\") + table + "\\" + key;
    if (!VerQueryValueA(m_Block.get(), query.c_str(), &value, &len) || len == 0)
        return std::string();
    // The value points into m_Block; the returned string is a copy and may outlive this object.
    return std::string(static_cast<const char*>(value));
}

TVersionNumber::TVersionNumber() : m_iMajor(-1), m_iMinor(-1), m_iRelease(-1), m_iBuild(-1) {}

TVersionNumber::TVersionNumber(const std::string& text) : TVersionNumber()
{
    std::istringstream is(text);
    is >> *this;
}

std::istream& operator>>(std::istream& is, TVersionNumber& v)
{
    // Resetting first keeps parts of an earlier value from surviving a shorter text.
    v = TVersionNumber();
    if (!is.good())
        return is;
    // A failed read leaves the part at -1 (the stream library would store 0).
    int32_t part = 0;
    if (!(is >> part)) {
        is.clear();
        return is;
    }
    v.m_iMajor = part;
    int32_t* rest[] = {&v.m_iMinor, &v.m_iRelease, &v.m_iBuild};
    for (int32_t* p : rest) {
        // For "1.3" reading the 3 reaches the end of the text, so the loop stops here with release
        // and build still -1.
        if (is.fail() || is.eof())
            break;
        char c = 0;
        if (!is.get(c) || c != '.')
            break;
        if (!(is >> part))
            break;
        *p = part;
    }
    return is;
}

bool IsVersionCompatible(const TVersionNumber& actual, const TVersionNumber& required)
{
    const int32_t a[] = {actual.m_iMajor, actual.m_iMinor, actual.m_iRelease, actual.m_iBuild};
    const int32_t r[] = {required.m_iMajor, required.m_iMinor, required.m_iRelease, required.m_iBuild};
    for (int i = 0; i < 4; ++i) {
        // An unstated part on either side matches anything: a module
        // without a version text, or with a shorter one, satisfies any
        // requirement.
        if (r[i] == -1 || a[i] == -1)
            return true;
        if (a[i] != r[i])
            return false;
    }
    return true;
}

} // namespace sys
} // namespace com
