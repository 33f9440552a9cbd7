// The log view, the tray form, the debug dialog, the about box with its
// library list, the build status and the library version records.
#include "src/cpp/shell/AboutBox.h"
#include "src/cpp/shell/BuildStatus.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/Hvstray.h"
#include "src/cpp/shell/LibVersionInfo.h"
#include "src/cpp/shell/Rolledit.h"

#include "platform/vcl/Exception.h"
#include "platform/win32/Process.h"
#include "platform/win32/VersionResource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// This test program's own version resource, read by the build-status and
// about-box tests.
CORVANE_VERSION_RESOURCE(CORVANE_VERSION_ENTRY("Translation", "040904E4")
                             CORVANE_VERSION_ENTRY("FileVersion", "1.2.3.4")
                                 CORVANE_VERSION_ENTRY("ProductVersion", "7.1")
                                     CORVANE_VERSION_ENTRY("LegalCopyright", "(c) test")
                                         CORVANE_VERSION_ENTRY("Hvs_BuildStatus", "  beta 2 "));

namespace {

// A memo 100 pixels high with lines of 10 pixels: 10 lines fit.
struct Roll : TRollEdit {
    Roll()
    {
        // The line height comes from a settable metric and not from a real font, so the limits in
        // the scroll bar test stay at the same line counts wherever the tests run.
        TextMetricsAscent = 10;
        SetHeight(100);
    }
};

} // namespace

// Trimming happens in a block, not line by line. With l0 to l999 in the control, the next line
// removes l1 to l50, which leaves 950, and the new line makes 951. That is why index 1 holds l51
// and index 950 holds the new text.
TEST(RollEdit, RollsAwayFiftyLinesKeepingTheFirst)
{
    Roll r;
    EXPECT_TRUE(r.ReadOnly);
    EXPECT_FALSE(r.WordWrap);
    for (int i = 0; i < 1000; ++i)
        r.AddTextLine("l" + std::to_string(i));
    EXPECT_EQ(r.Lines.Count(), 1000);
    r.AddTextLine("new");
    ASSERT_EQ(r.Lines.Count(), 951);
    EXPECT_EQ(r.Lines[0], "l0");
    EXPECT_EQ(r.Lines[1], "l51");
    EXPECT_EQ(r.Lines[950], "new");
}

// A leading carriage return means "overwrite the last line", which suits progress figures such as
// 10% turning into 20%. With nothing to overwrite, the text is simply added.
TEST(RollEdit, CarriageReturnReplacesTheLastLine)
{
    Roll r;
    r.AddTextLine("\rfirst"); // into an empty control: the first line
    ASSERT_EQ(r.Lines.Count(), 1);
    EXPECT_EQ(r.Lines[0], "first");
    r.AddTextLine("10%");
    r.AddTextLine("\r20%");
    ASSERT_EQ(r.Lines.Count(), 2);
    EXPECT_EQ(r.Lines[1], "20%");
    // Three calls so far have opened one begin/end update pair in total. A depth of 0 shows that
    // the pair was closed again; left open, it would keep the control from repainting.
    EXPECT_EQ(r.Lines.UpdatePairs, 1);
    EXPECT_EQ(r.Lines.UpdateDepth(), 0);
    r.AddTextLine(""); // an empty line is a line
    // A carriage return further inside the text has no special meaning: it is stored as it stands
    // and the line count still goes up.
    r.AddTextLine(std::string("x\ry"));
    ASSERT_EQ(r.Lines.Count(), 4);
    EXPECT_EQ(r.Lines[2], "");
    EXPECT_EQ(r.Lines[3], "x\ry");
    // A null pointer is accepted and still adds a line, so the count goes from 4 to 5.
    r.AddTextLine(static_cast<const char*>(nullptr));
    EXPECT_EQ(r.Lines.Count(), 5);
}

TEST(RollEdit, ScrollBarOnlyWhenTheTextNoLongerFits)
{
    Roll r;
    for (int i = 0; i < 9; ++i)
        r.AddTextLine("a");
    EXPECT_FALSE(r.ScrollBarShown());
    EXPECT_EQ(r.ScrollBars, ssNone);
    r.AddTextLine("b"); // 10 lines fill the view
    r.AddTextLine("c"); // the view scrolls
    EXPECT_TRUE(r.ScrollBarShown());
    EXPECT_EQ(r.ScrollBars, ssVertical);
    // At 1000 pixels 100 lines would fit, so the 11 lines fit again. The bar has to go when the
    // height changes, without waiting for another line to be added.
    r.SetHeight(1000);
    EXPECT_FALSE(r.ScrollBarShown());
    // Font height when the metrics cannot be read.
    r.TextMetricsReadable = false;
    // A negative font height is valid in Windows, where the sign selects character height over
    // cell height. The fallback has to return the magnitude, here 13 for -13.
    r.FontHeight = -13;
    EXPECT_EQ(r.GetFontHeight(), 13);
}

// Setting up a tray icon looks it up by resource name, so both names are registered before each
// test. A name that is not registered here stands for a missing resource.
class TrayForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::window::RegisterIconResource("TRAYICONOFF");
        platform::window::RegisterIconResource("TRAYICONON");
    }
};

TEST_F(TrayForm, TipIsCutTo63Characters)
{
    HarlVontar::TTaskbarIconForm f;
    std::string tip(80, 'x');
    // Index 62 is the 63rd character, the last one that may survive. Marking it with E makes a cut
    // that is one character too short show up, which 80 equal letters would also reveal only by
    // length.
    tip[62] = 'E';
    f.TaskbarIconSetup("TRAYICONOFF", tip, nullptr, nullptr);
    ASSERT_TRUE(f.IconAdded());
    EXPECT_EQ(f.NotifyData().cbSize, 488u);
    // In the Win32 shell API 7 is NIF_MESSAGE, NIF_ICON and NIF_TIP together (1 + 2 + 4): the
    // callback message, the icon and the tip are all declared valid.
    EXPECT_EQ(f.NotifyData().uFlags, 7u);
    EXPECT_EQ(f.NotifyData().uID, 0u);
    EXPECT_EQ(platform::window::TrayIcon(f.Handle()).tip, tip.substr(0, 63));
    // A later change of the tip obeys the same limit as the first setup: 70 characters become 63.
    f.SetTip(std::string(70, 'y'));
    EXPECT_EQ(platform::window::TrayIcon(f.Handle()).tip, std::string(63, 'y'));
    f.SetIcon("TRAYICONON");
    EXPECT_EQ(platform::window::TrayIcon(f.Handle()).icon, "TRAYICONON");
}

// A failed icon lookup must leave the form usable but without a tray entry, and a later tip change
// must not create one.
TEST_F(TrayForm, MissingIconLeavesNoIcon)
{
    HarlVontar::TTaskbarIconForm f;
    f.TaskbarIconSetup("NOSUCHICON", "tip", nullptr, nullptr);
    EXPECT_FALSE(f.IconAdded());
    EXPECT_FALSE(platform::window::TrayIcon(f.Handle()).present);
    f.SetTip("changed"); // nothing happens
    EXPECT_FALSE(platform::window::TrayIcon(f.Handle()).present);
}

TEST_F(TrayForm, MouseMessagesAndRemoval)
{
    HWND h;
    {
        HarlVontar::TTaskbarIconForm f;
        // The handle is copied out because the form is gone by the last check, which asks the tray
        // about it after the destructor has run.
        h = f.Handle();
        int clicks = 0;
        TPopupMenu menu;
        // Without handler and menu the mouse does nothing.
        f.TaskbarIconSetup("TRAYICONOFF", "t", nullptr, nullptr);
        // The tray callback arrives as one window message, WM_APP + 12, whose lParam holds the
        // actual mouse message. The form has to tell double click and right click apart by that
        // value.
        SendMessage(h, WM_APP + 12, 0, WM_LBUTTONDBLCLK);
        SendMessage(h, WM_APP + 12, 0, WM_RBUTTONDOWN);
        EXPECT_EQ(f.ForegroundCount, 0);
        HarlVontar::TTaskbarIconForm g;
        g.TaskbarIconSetup(
            "TRAYICONOFF", "t", [&] { ++clicks; }, &menu);
        SendMessage(g.Handle(), WM_APP + 12, 0, WM_LBUTTONDBLCLK);
        SendMessage(g.Handle(), WM_APP + 12, 0, WM_RBUTTONDOWN);
        SendMessage(g.Handle(), WM_APP + 12, 0, 0x0201); // left button down: ignored
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(menu.PopupCount, 1);
        EXPECT_EQ(g.ForegroundCount, 1);
        // Hide and show reach nested forms.
        HarlVontar::TTaskbarIconForm nested;
        g.NestedForms.push_back(&nested);
        g.ShowForm();
        EXPECT_TRUE(nested.Visible());
        g.HideForm();
        EXPECT_FALSE(nested.Visible());
        EXPECT_FALSE(g.Visible());
        // Hiding one form leaves the other form's tray icon alone. This also proves that the icon
        // was still there just before the block ends, so its absence afterwards comes from the
        // destructor.
        EXPECT_TRUE(platform::window::TrayIcon(h).present);
    }
    EXPECT_FALSE(platform::window::TrayIcon(h).present);
}

TEST(DebugDialog, MaskFollowsTheBoxes)
{
    ::unsetenv("CORVANE_MODAL_ANSWER");
    // 9 is 1 + 8, the two bits behind the connection and transaction boxes. With both boxes
    // cleared, OK writes back a mask of 0.
    g_DebugMask = 9;
    g_HexCommands = false;
    {
        TDlgDebug d;
        d.FormActivate();
        EXPECT_TRUE(d.CheckBoxConnection.Checked());
        EXPECT_TRUE(d.CheckBoxTransaction.Checked());
        EXPECT_FALSE(d.CheckBoxOrvCmd.Checked());
        EXPECT_TRUE(d.CheckBoxHvsDbg.Visible);
        for (TCheckBox* b : {&d.CheckBoxConnection, &d.CheckBoxTransaction})
            b->SetChecked(false);
        d.OKBtnClick();
        EXPECT_EQ(g_DebugMask, 0);
    }
    {
        g_DebugMask = 0xFFFF; // bits the dialog does not know are cleared
        TDlgDebug d;
        d.FormActivate();
        d.CheckBoxHexCmds.SetChecked(true);
        EXPECT_EQ(d.ShowModal(), mrOk);
        // OK rebuilds the mask from the boxes instead of patching the old value. From 0xFFFF this
        // leaves 159; bits 32, 64 and those from 256 upward have no box and disappear.
        EXPECT_EQ(g_DebugMask, 1 + 2 + 4 + 8 + 16 + 128);
        EXPECT_FALSE(g_HexCommands); // ShowModal activates again: from the globals
    }
    {
        ::setenv("CORVANE_MODAL_ANSWER", "Cancel", 1);
        // Cancel must leave the global mask as it was, although activating the dialog has already
        // loaded its boxes.
        g_DebugMask = 4;
        TDlgDebug d;
        EXPECT_EQ(d.ShowModal(), mrCancel);
        EXPECT_EQ(g_DebugMask, 4);
        ::unsetenv("CORVANE_MODAL_ANSWER");
    }
    // The mask is a global shared with the other tests in this program, so it is put back to 9.
    g_DebugMask = 9;
}

TEST(AboutBox, VersionTextsAndLibraryList)
{
    TAboutBox box;
    box.FormActivate();
    EXPECT_EQ(box.Copyright.Caption, "(c) test");
    EXPECT_EQ(box.ProductVersion.Caption, "7.1");
    // The version resource above has no release date entry. The about box turns that into an empty
    // caption, whereas a direct read of the missing entry throws.
    EXPECT_EQ(box.ReleaseDate.Caption, "");
    EXPECT_EQ(box.ProductName.Caption, "Orv Communication process");

    TfrLibVersionList list;
    list.Fill(com::sys::TVersionChecker::Instance(), nullptr);
    // Row 0 holds the column titles, so the grid has at least one row even when no library has
    // registered.
    ASSERT_GE(list.RowCount(), 1);
    EXPECT_EQ(list.grVersionList[0], (std::vector<std::string>{"Module", "Version", "Build Status", "Caller",
                                                               "Ver Required", "Description", "Path"}));
    // The second argument translates the column titles, and null leaves them as they are. Filling
    // the same list again still puts the titles in row 0.
    list.Fill(com::sys::TVersionChecker::Instance(), [](const std::string& s) { return "<" + s + ">"; });
    EXPECT_EQ(list.grVersionList[0][3], "<Caller>");
}

TEST(BuildStatus, AppendsTheTrimmedStatusToTheCaption)
{
    TForm main;
    main.Caption = "Corvane";
    // Constructing the object is what changes the caption. The resource holds "  beta 2 ", so the
    // blanks are trimmed before the text goes into parentheses.
    TdmBuildStatus dm(&main);
    EXPECT_EQ(main.Caption, "Corvane (beta 2)");
    std::string self = platform::win32::GetProgramPath();
    EXPECT_EQ(TdmBuildStatus::ReadVersionString(self, "FileVersion", "040904E4"), "1.2.3.4");
    // ADD_FAILURE records a failure without throwing, so a read that wrongly succeeds is reported
    // here and does not end up in the handler.
    try {
        TdmBuildStatus::ReadVersionString(self, "Hvs_ReleaseDate", "040904E4");
        ADD_FAILURE() << "no exception";
    } catch (const Sysutils::Exception& e) {
        EXPECT_EQ(e.Message, "Hvs_ReleaseDate is not present in version info");
    }
    try {
        TdmBuildStatus::ReadVersionString("/nonexistent/module", "Hvs_BuildStatus", "040904E4");
        ADD_FAILURE() << "no exception";
    } catch (const Sysutils::Exception& e) {
        EXPECT_EQ(e.Message, "No version info");
    }
}

TEST(LibraryVersions, CommandExchangeRecordAndCheck)
{
    const auto& info = Woxexchangeversionning::GetVersionInfo();
    EXPECT_EQ(info.GetInternalName(), "WoxExchange.Lib");
    EXPECT_EQ(info.GetFileVersion(), "1.0.0.0");
    EXPECT_EQ(info.GetFileDescription(), "Compilation date:Mar 14 2007");
    EXPECT_EQ(info.GetBuildStatus(), "");
    EXPECT_NE(info.GetData(), nullptr);
    EXPECT_NE(info.GetName().find("LibVersionInfo"), std::string::npos);
    for (const char* ok : {"1", "1.0", "1.0.0.0"})
        EXPECT_NO_THROW(Woxexchangeversionning::CheckVersion(ok)) << ok;
    try {
        Woxexchangeversionning::CheckVersion("1.1");
        ADD_FAILURE() << "no exception";
    } catch (const com::sys::TVersionChecker::compatibility_error& e) {
        EXPECT_STREQ(e.what(), "WoxExchange.Lib (1.0.0.0) is not compatible. (1.1 required)");
    }
    // Registered through its callbacks, it shows in the library list once.
    auto& checker = com::sys::TVersionChecker::Instance();
    // Registering the same caller, library and requirement twice must leave one entry. Without
    // that, each further check would add another row to the library list.
    checker.Register("TestCaller", Woxexchangeversionning::Callbacks(), "1.0");
    checker.Register("TestCaller", Woxexchangeversionning::Callbacks(), "1.0");
    TfrLibVersionList list;
    list.Fill(checker, nullptr);
    int rows = 0;
    for (const auto& r : list.grVersionList)
        if (r[3] == "TestCaller") {
            ++rows;
            EXPECT_EQ(r[0], "WoxExchange.Lib");
            EXPECT_EQ(r[1], "1.0.0.0");
            EXPECT_EQ(r[4], "1.0");
            EXPECT_EQ(r[5], "Compilation date:Mar 14 2007");
        }
    EXPECT_EQ(rows, 1);
}

TEST(LibraryVersions, PqLibraryRecord)
{
    const auto& info = Versioning::GetVersionInfo();
    EXPECT_EQ(info.GetInternalName(), "OrvPq2Pqdif.lib");
    EXPECT_EQ(info.GetFileVersion(), "2.0.2.11");
    EXPECT_EQ(info.GetFileDescription(), "Compilation date:Dec 18 2012");
}

TEST(LibraryVersions, PqLibraryCheckRegistersItsQuillsetRequirementOnce)
{
    for (const char* ok : {"2.0.2.11", "2.0", "2"})
        EXPECT_NO_THROW(Versioning::CheckVersion(ok)) << ok;
    for (const char* bad : {"2.0.3", "2.1", "1.3"}) {
        try {
            Versioning::CheckVersion(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const com::sys::TVersionChecker::compatibility_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("2.0.2.11 is not compatible with ") + bad);
        }
    }
    // Six checks ran before this point, three accepted and three refused, yet the requirement they
    // register may appear once. Each entry pairs a key (caller, required version) with the data of
    // the library found.
    int found = 0;
    for (const auto& e : com::sys::TVersionChecker::Instance().GetEntries())
        if (e.first.caller == "OrvPq2Pqdif.lib") {
            ++found;
            EXPECT_EQ(e.first.required, "1.3");
            // rfind with start position 0 can match at the beginning alone, so this tests that the
            // version starts with 1.3.
            EXPECT_EQ(e.second.fileVersion.rfind("1.3", 0), 0u);
        }
    EXPECT_EQ(found, 1);
}
