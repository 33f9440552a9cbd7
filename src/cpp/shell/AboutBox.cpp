#include "src/cpp/shell/AboutBox.h"

#include "com/sys/ModuleVersionInfo.h"
#include "platform/win32/Process.h"

void TfrLibVersionList::Fill(const com::sys::TVersionChecker& checker, const TTranslation& translation)
{
    static const char* const titles[ColCount] = {"Module",       "Version",     "Build Status", "Caller",
                                                 "Ver Required", "Description", "Path"};
    const auto& entries = checker.GetEntries();
    // One extra row holds the titles, and full-width rows keep r[0] to r[6] in range; assign also
    // drops an earlier fill.
    grVersionList.assign(entries.size() + 1, std::vector<std::string>(ColCount));
    // An empty translation function leaves the titles as written.
    for (int c = 0; c < ColCount; ++c)
        grVersionList[0][c] = translation ? translation(titles[c]) : titles[c];
    size_t row = 1;
    for (const auto& e : entries) {
        auto& r = grVersionList[row++];
        r[0] = e.second.internalName;
        r[1] = e.second.fileVersion;
        r[2] = e.second.buildStatus;
        r[3] = e.first.caller;
        r[4] = e.first.required;
        r[5] = e.second.fileDescription;
        r[6] = e.second.name;
    }
}

TAboutBox::TAboutBox()
{
    ProductName.Caption = "Orv Communication process";
    Version.Caption = "Version:";
    Comments.Caption = "Release date:";
    Label1.Caption = "   Librairies :";
    OKButton.Caption = "OK";
}

void TAboutBox::FormActivate()
{
    com::sys::TModuleVersionInfo info(platform::win32::GetProgramPath());
    Copyright.Caption = info.GetStringValue("LegalCopyright");
    ProductVersion.Caption = info.GetStringValue("ProductVersion");
    ReleaseDate.Caption = info.GetStringValue("Hvs_ReleaseDate");
}

TModalResult TAboutBox::ShowModal()
{
    FormActivate();
    return ModalAnswer(mrOk);
}
