// Headless forms and controls.  They keep what a user would see (captions,
// texts, visibility, check marks, icon and tip) in plain members that tests
// read; the application object runs the message loop of platform/window.
// Modal questions take their answer from a setting (CORVANE_MODAL_ANSWER).
#pragma once

#include "platform/window/Window.h"

#include <cstdint>
#include <functional>
#include <deque>
#include <string>
#include <vector>

typedef std::function<void()> TNotifyEvent;

// Anchor sides of a control.
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
typedef unsigned TAnchors;

class TControl {
public:
    virtual ~TControl() = default;
    std::string Caption;
    std::string Hint;
    bool Visible = true;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    TAnchors Anchors = akLeft | akTop;
};

class TPanel : public TControl {};

class TButton : public TControl {
public:
    TNotifyEvent OnClick;
    void Click()
    {
        if (OnClick)
            OnClick();
    }
};

class TCheckBox : public TControl {
public:
    TNotifyEvent OnClick;
    bool Checked() const { return m_Checked; }
    // Changing the mark runs the click handler, as a user's click does.
    void SetChecked(bool value);
    // A user's click: toggles the mark.
    void Click() { SetChecked(!m_Checked); }

private:
    bool m_Checked = false;
};

class TMenuItem : public TControl {
public:
    TNotifyEvent OnClick;
    bool Default = false;
    void Click()
    {
        if (OnClick)
            OnClick();
    }
};

class TPopupMenu {
public:
    std::vector<TMenuItem*> Items;
    // Where and how often the menu was opened.
    int PopupCount = 0;
    int PopupX = 0;
    int PopupY = 0;
    void Popup(int x, int y);
};

// A window's menu bar: each title with the items it opens.
class TMainMenu {
public:
    struct TEntry {
        TMenuItem* Title;
        std::vector<TMenuItem*> Items;
    };
    std::vector<TEntry> Items;
};

struct TStatusPanel {
    std::string Text;
    int Width = 0;
};

class TStatusBar : public TControl {
public:
    std::vector<TStatusPanel> Panels;
    TNotifyEvent OnResize;
};

// A timer component: OnTimer runs on the loop's thread every Interval ms
// while Enabled.  Changing either restarts the count.
class TTimer {
public:
    TTimer() = default;
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    TNotifyEvent OnTimer;
    uint32_t Interval() const { return m_Interval; }
    bool Enabled() const { return m_Enabled; }
    void SetInterval(uint32_t ms);
    void SetEnabled(bool on);

private:
    void Restart();
    uint32_t m_Interval = 1000;
    bool m_Enabled = false;
    platform::window::TimerId m_Id = 0;
};

enum TScrollStyle { ssNone, ssVertical };

// The line list of a memo.
class TMemoLines {
public:
    int Count() const { return static_cast<int>(m_Lines.size()); }
    const std::string& operator[](int i) const { return m_Lines.at(i); }
    void Insert(int index, const std::string& text);
    void Delete(int index);
    // The lines from `first` on, at most `count` of them.
    void Delete(int first, int count);
    void Set(int index, const std::string& text) { m_Lines.at(index) = text; }
    void Add(const std::string& text) { Insert(Count(), text); }
    void BeginUpdate()
    {
        ++m_UpdateDepth;
        ++UpdatePairs;
    }
    void EndUpdate() { --m_UpdateDepth; }
    int UpdateDepth() const { return m_UpdateDepth; }
    // Number of begin-update calls so far.
    int UpdatePairs = 0;
    std::string Text() const;

private:
    // Lines roll away near the front: a deque moves only the few before them.
    std::deque<std::string> m_Lines;
    int m_UpdateDepth = 0;
};

// A multi-line text control.  The view follows the end of the text: the
// first visible line is the one that lets the last line show at the bottom.
class TCustomMemo : public TControl {
public:
    TCustomMemo();
    virtual ~TCustomMemo() = default;
    TMemoLines Lines;
    bool ReadOnly = false;
    bool WordWrap = true;
    TScrollStyle ScrollBars = ssNone;
    // Font height (negative as the class library gives it) and whether the
    // device context can give the text metrics (their ascent).
    int FontHeight = -11;
    bool TextMetricsReadable = true;
    int TextMetricsAscent = 11;
    // WM_SETREDRAW state and how often it was switched off.
    bool Redraw = true;
    int RedrawOffCount = 0;
    // Selected text (Copy to clipboard).
    std::string SelText;
    int FirstVisibleLine() const;
    void SetRedraw(bool on);
    void SetHeight(int h);
    virtual void Resize() {}
    void CopyToClipboard();
};

class TForm : public platform::window::IWindowHandler {
public:
    // A form that other processes may message lists those messages.
    explicit TForm(const std::vector<UINT>& acceptedFromOtherProcesses = {});
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return m_Handle; }
    std::string Caption;
    int Width = 640;
    int Height = 480;
    int MinWidth = 0;
    bool TopMost = false;
    // Forms nested among this form's controls.
    std::vector<TForm*> NestedForms;

    bool Visible() const { return m_Visible; }
    void Show();
    void Hide();
    // Asks CloseQuery; when it allows, runs FormClose.  Returns whether the
    // form closed.
    bool Close();
    // How often the form came to the foreground.
    int ForegroundCount = 0;

protected:
    virtual void FormCloseQuery(bool& canClose) { canClose = true; }
    virtual void FormClose() {}
    virtual void FormShow() {}
    // Messages of the window; the default does nothing and returns 0.
    virtual LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND m_Handle = 0;
    bool m_Visible = false;
};

// Results of modal questions.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
enum TMsgDlgType { mtConfirmation, mtInformation, mtWarning, mtError };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

// Asks a question.  The answer comes from CORVANE_MODAL_ANSWER ("Yes", "No",
// "OK", "Cancel"); when it is unset or names no offered button, the first
// offered button (the default one) answers.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, unsigned buttons);
// The last question asked and how many were asked (for tests).
std::string LastQuestion();
int QuestionCount();
// The modal result that a modal form's ShowModal takes: the same setting, "OK"
// or "Cancel", else OK.
TModalResult ModalAnswer(TModalResult defaultResult);

class TApplication {
public:
    std::string Title;
    TForm* MainForm = nullptr;
    bool ShowMainForm = true;
    bool Terminated() const { return m_Terminated; }
    void Initialize() {}
    // Shows the main form when asked, then runs the loop until Terminate.
    void Run();
    void Terminate();
    void ProcessMessages();
    // The exception box: the message goes to standard error and stays for
    // the caller to read.
    void ShowException(const std::string& message);
    std::string LastExceptionMessage;
    int ExceptionCount = 0;
    // Forgets a finished run (tests run several applications in turn).
    void Reset();

private:
    bool m_Terminated = false;
};

TApplication& Application();

// The clipboard's text.
std::string ClipboardText();
void SetClipboardText(const std::string& text);

// Screen: horizontal pixels per inch, CORVANE_SCREEN_DPI or 96.
int ScreenPixelsPerInch();
// Width in pixels of a text in the default font (a fixed width per
// character at the screen's resolution).
int TextWidth(const std::string& text);
// The class library's path shortening: folders after the drive or first
// folder give way to "..." until the path fits the width.
std::string MinimizeName(const std::string& path, int maxWidth);

// The platform's major version: CORVANE_PLATFORM_VERSION ("5.1", "6.0",
// ...), 6 when unset.
int PlatformMajorVersion();

// Tray icons of the shell.
constexpr uint32_t NIM_ADD = 0;
constexpr uint32_t NIM_MODIFY = 1;
constexpr uint32_t NIM_DELETE = 2;
constexpr uint32_t NIF_MESSAGE = 1;
constexpr uint32_t NIF_ICON = 2;
constexpr uint32_t NIF_TIP = 4;

typedef uint32_t HICON;

#pragma pack(push, 4)
struct NOTIFYICONDATA {
    uint32_t cbSize;
    HWND hWnd;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uCallbackMessage;
    HICON hIcon;
    char szTip[128];
    uint32_t dwState;
    uint32_t dwStateMask;
    char szInfo[256];
    uint32_t uTimeout;
    char szInfoTitle[64];
    uint32_t dwInfoFlags;
};
#pragma pack(pop)
static_assert(sizeof(NOTIFYICONDATA) == 488, "the shell's notification record is 488 bytes");

bool Shell_NotifyIcon(uint32_t message, const NOTIFYICONDATA* data);

namespace platform {
namespace window {

// What the shell shows for one tray icon.
struct TrayIconState {
    bool present = false;
    HWND hwnd = 0;
    uint32_t callbackMessage = 0;
    std::string icon;
    std::string tip;
    int modifications = 0;
};
TrayIconState TrayIcon(HWND hwnd);

// The program's icon resources, by name.
void RegisterIconResource(const std::string& name);
// 0 when the program has no icon of that name (errno ENOENT).
HICON LoadIconResource(const std::string& name);
std::string IconName(HICON icon);

} // namespace window
} // namespace platform
