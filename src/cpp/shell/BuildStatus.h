// TdmBuildStatus: appends the program's build status to the main form's
// caption at start-up.
#pragma once

#include <string>

class TForm;

class TdmBuildStatus {
public:
    // Runs AppendBuildStatus on the main form; the exceptions of
    // ReadVersionString leave the constructor.
    explicit TdmBuildStatus(TForm* mainForm);

    void AppendBuildStatus(TForm* mainForm);
    static std::string GetBuildStatus(const std::string& modulePath, const std::string& translation);
    // The entry "\StringFileInfo\<translation>\<key>" of the module's version
    // resource; throws Exception "No version info" without a resource and
    // "<key> is not present in version info" without the entry.
    static std::string ReadVersionString(const std::string& modulePath, const std::string& key,
                                         const std::string& translation);
};

extern TdmBuildStatus* dmBuildStatus;
