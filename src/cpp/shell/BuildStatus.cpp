/*
 * Reads a named text from a module's version resource and adds the program's build status to the
 * main form's caption. The constructor does this at once, through GetBuildStatus and
 * ReadVersionString, so a failed read throws out of it.
 */
#include "src/cpp/shell/BuildStatus.h"

#include "platform/vcl/Exception.h"
#include "platform/win32/Process.h"
#include "platform/win32/VersionResource.h"
#include "platform/window/Forms.h"

#include <vector>

TdmBuildStatus* dmBuildStatus = nullptr;

namespace {

// Strips spaces only, not tabs: " beta " gives b=1, e=4 and so "beta".
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

} // namespace

TdmBuildStatus::TdmBuildStatus(TForm* mainForm)
{
    AppendBuildStatus(mainForm);
}

void TdmBuildStatus::AppendBuildStatus(TForm* mainForm)
{
    // The status is read even when mainForm is null, so the read can still throw. A blank status
    // leaves the caption alone; "beta" appends " (beta)".
    std::string status = Trim(GetBuildStatus(platform::win32::GetProgramPath(), "040904E4"));
    if (!status.empty() && mainForm)
        mainForm->Caption += " (" + status + ")";
}

std::string TdmBuildStatus::GetBuildStatus(const std::string& modulePath, const std::string& translation)
{
    return ReadVersionString(modulePath, "Hvs_BuildStatus", translation);
}

std::string TdmBuildStatus::ReadVersionString(const std::string& modulePath, const std::string& key,
                                              const std::string& translation)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(modulePath.c_str(), &handle);
    std::vector<char> block(size);
    // The size test comes first, so an empty block is never passed on.
    if (size == 0 || !GetFileVersionInfoA(modulePath.c_str(), handle, size, block.data()))
        throw Sysutils::Exception("No version info");
    std::string entry = "\\StringFileInfo\\" + translation + "\\" + key;
    void* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(block.data(), entry.c_str(), &value, &len) || !value)
        throw Sysutils::Exception(key + " is not present in version info");
    // value points into block, so the text is copied before block is freed.
    return std::string(static_cast<const char*>(value));
}
