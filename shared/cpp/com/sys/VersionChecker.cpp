// Module version checks.
#include "com/sys/VersionChecker.h"

#include "com/sys/Singleton.h"

namespace com {
namespace sys {

namespace {

// Checks modules against the versions their callers require and records the outcome.
// TVersionCallbacks owns one implementation, which reads a module file's resource or calls two
// functions of a linked library. Register runs that implementation's check first, then copies the
// module's texts into a multimap keyed by caller and required version. An incompatible module file
// ends in a compatibility_error whose text is built here.
std::string TrimBlanks(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const std::string::size_type last = text.find_last_not_of(" \t");
    // For "\t1.3 " first is 1 and last is 3, so three characters remain: "1.3".
    return text.substr(first, last - first + 1);
}

} // namespace

TVersionCallbacks::TVersionCallbacks(const std::string& moduleFileName)
    : m_Impl(new TDllExeVersionCallbacksImp(moduleFileName))
{}

TVersionCallbacks::TVersionCallbacks(CheckFunction check, InfoFunction info)
    : m_Impl(new TLibVersionCallbacksImpl(check, info))
{}

void TVersionCallbacks::SetImpl(TVersionCallbacksImpl* impl)
{
    // Takes ownership, so impl must come from new and must not be deleted by the caller.
    m_Impl.reset(impl);
}

TDllExeVersionCallbacksImp::TDllExeVersionCallbacksImp(const std::string& fileName) : m_Info(fileName)
{
    // The information object does not report a failed load itself; null data is the sign.
    if (m_Info.GetData() == nullptr)
        throw std::invalid_argument("Module not found :" + fileName);
}

const TVersionInfo& TDllExeVersionCallbacksImp::GetVersionInfo()
{
    return m_Info;
}

void TDllExeVersionCallbacksImp::CheckVersion(const std::string& required)
{
    const std::string version = m_Info.GetFileVersion();
    if (IsVersionCompatible(TVersionNumber(version), TVersionNumber(required)))
        return;
    throw TVersionChecker::compatibility_error(
        TVersionChecker::IncompatibleText(m_Info.GetName(), version, required));
}

TLibVersionCallbacksImpl::TLibVersionCallbacksImpl(TVersionCallbacks::CheckFunction check,
                                                   TVersionCallbacks::InfoFunction info)
    : m_Check(check), m_Info(info)
{
    // Tested once here, because the methods below call both pointers without a test.
    if (m_Check == nullptr || m_Info == nullptr)
        throw std::invalid_argument("version callbacks without check or information function");
}

const TVersionInfo& TLibVersionCallbacksImpl::GetVersionInfo()
{
    return m_Info();
}

void TLibVersionCallbacksImpl::CheckVersion(const std::string& required)
{
    m_Check(required);
}

TVersionChecker& TVersionChecker::Instance()
{
    return *ScopedSingleton<TVersionChecker>::Instance();
}

std::string TVersionChecker::IncompatibleText(const std::string& name, const std::string& version,
                                              const std::string& required)
{
    return name + " (" + TrimBlanks(version) + ") is not compatible. (" + TrimBlanks(required) + " required)";
}

void TVersionChecker::Register(const std::string& caller, TVersionCallbacks& callbacks,
                               const std::string& required)
{
    TVersionCallbacksImpl& impl = callbacks.GetImpl();
    // The check comes before any change to m_Entries, so an exception leaves the record as it was.
    impl.CheckVersion(required);
    const TVersionInfo& info = impl.GetVersionInfo();
    const ModuleInfo module{info.GetName(), info.GetFileVersion(), info.GetFileDescription(),
                            info.GetBuildStatus(), info.GetInternalName()};
    const CallerInfo key{caller, required};
    // One caller and requirement may stand for several modules, so only an entry equal in all
    // module texts counts as a duplicate.
    auto range = m_Entries.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == module)
            return;
    }
    // The hint places the new entry behind those with the same key, which keeps them in order of
    // registration.
    m_Entries.insert(range.second, Entries::value_type(key, module));
}

} // namespace sys
} // namespace com
