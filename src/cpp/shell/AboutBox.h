// The about box with the program's version texts and the list of the
// library versions registered with the version checker.
#pragma once

#include "platform/window/Forms.h"

#include "com/sys/VersionChecker.h"

#include <functional>
#include <string>
#include <vector>

// The frame with the grid of registered library versions.
class TfrLibVersionList {
public:
    static constexpr int ColCount = 7;
    // grVersionList: row 0 the titles, then one row per registration.
    std::vector<std::vector<std::string>> grVersionList;
    int DefaultColWidth = 100;
    int DefaultRowHeight = 16;

    typedef std::function<std::string(const std::string&)> TTranslation;
    void Fill(const com::sys::TVersionChecker& checker, const TTranslation& translation);
    int RowCount() const { return static_cast<int>(grVersionList.size()); }
};

class TAboutBox {
public:
    TAboutBox();
    std::string Caption = "About Corvane";
    TPanel ProductName, Version, ProductVersion, Copyright, Comments, ReleaseDate, Label1;
    TButton OKButton;
    TfrLibVersionList TfrLibVersionList1;

    // Reads the program file's version texts.
    void FormActivate();
    TModalResult ShowModal();
};
