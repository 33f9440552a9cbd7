// Module version checks: the process-wide record of which caller requires
// which module in which version, and the callbacks that learn a module's
// version.
//
//   // once, at unit initialisation, before other threads run:
//   static com::sys::TVersionCallbacks quillset("Quillset.dll");
//   com::sys::TVersionChecker::Instance().Register("OrvPq2Pqdif.lib", quillset, "1.3");
//
// Constructing module callbacks for a module that is missing or has no
// version resource throws std::invalid_argument ("Module not found :<name>");
// Register throws TVersionChecker::compatibility_error when the module's
// version does not satisfy the required one, and records nothing then.
#pragma once

#include "com/sys/ModuleVersionInfo.h"
#include "com/sys/VersionInfo.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace com {
namespace sys {

// How the version of one module is learned and checked.
class TVersionCallbacksImpl {
public:
    virtual ~TVersionCallbacksImpl() {}
    virtual const TVersionInfo& GetVersionInfo() = 0;
    // Throws when the module does not satisfy the required version.
    virtual void CheckVersion(const std::string& required) = 0;
};

// Holds exactly one implementation of the callbacks.
class TVersionCallbacks {
public:
    typedef void (*CheckFunction)(const std::string& required);
    typedef const TVersionInfo& (*InfoFunction)();

    // A module file (program or shared library), read from its version
    // resource.  Throws std::invalid_argument when it is missing.
    explicit TVersionCallbacks(const std::string& moduleFileName);
    // A library linked into the program, described by two functions.
    TVersionCallbacks(CheckFunction check, InfoFunction info);

    TVersionCallbacksImpl& GetImpl() { return *m_Impl; }
    // Replaces the held implementation (the previous one is deleted).
    void SetImpl(TVersionCallbacksImpl* impl);

private:
    TVersionCallbacks(const TVersionCallbacks&) = delete;
    TVersionCallbacks& operator=(const TVersionCallbacks&) = delete;
    std::unique_ptr<TVersionCallbacksImpl> m_Impl;
};

// The callbacks of a module file: its version resource.
class TDllExeVersionCallbacksImp : public TVersionCallbacksImpl {
public:
    explicit TDllExeVersionCallbacksImp(const std::string& fileName);
    const TVersionInfo& GetVersionInfo() override;
    void CheckVersion(const std::string& required) override;

private:
    TModuleVersionInfo m_Info;
};

// The callbacks of a linked library: its two functions.
class TLibVersionCallbacksImpl : public TVersionCallbacksImpl {
public:
    TLibVersionCallbacksImpl(TVersionCallbacks::CheckFunction check, TVersionCallbacks::InfoFunction info);
    const TVersionInfo& GetVersionInfo() override;
    void CheckVersion(const std::string& required) override;

private:
    TVersionCallbacks::CheckFunction m_Check;
    TVersionCallbacks::InfoFunction m_Info;
};

class TVersionChecker {
public:
    struct CallerInfo {
        std::string caller;
        std::string required;
        bool operator<(const CallerInfo& o) const
        {
            return caller != o.caller ? caller < o.caller : required < o.required;
        }
        bool operator==(const CallerInfo& o) const { return caller == o.caller && required == o.required; }
    };

    struct ModuleInfo {
        std::string name;
        std::string fileVersion;
        std::string fileDescription;
        std::string buildStatus;
        std::string internalName;
        bool operator==(const ModuleInfo& o) const
        {
            return name == o.name && fileVersion == o.fileVersion && fileDescription == o.fileDescription &&
                   buildStatus == o.buildStatus && internalName == o.internalName;
        }
    };

    typedef std::multimap<CallerInfo, ModuleInfo> Entries;

    class compatibility_error : public std::logic_error {
    public:
        explicit compatibility_error(const std::string& what) : std::logic_error(what) {}
    };

    // The process-wide checker, made on the first call.
    static TVersionChecker& Instance();

    // Checks the module through its callbacks against the required version
    // (exceptions pass to the caller, nothing is recorded then) and records
    // the caller's requirement with what was found, once.
    void Register(const std::string& caller, TVersionCallbacks& callbacks, const std::string& required);

    // The recorded requirements, ordered by caller and required version.
    const Entries& GetEntries() const { return m_Entries; }

    // "<name> (<version>) is not compatible. (<required> required)", the
    // last two without leading and trailing blanks.
    static std::string IncompatibleText(const std::string& name, const std::string& version,
                                        const std::string& required);

protected:
    TVersionChecker() = default;

private:
    TVersionChecker(const TVersionChecker&) = delete;
    TVersionChecker& operator=(const TVersionChecker&) = delete;
    Entries m_Entries;
};

} // namespace sys
} // namespace com
