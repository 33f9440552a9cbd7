/*
 * Implements headless controls, forms, dialogs and shell services as plain state, so that a click
 * or a resize is a method call that updates members and runs a handler. A form obtains a window
 * handle from platform/window at construction, and messages for it arrive through WindowProc and
 * end in the virtual Dispatch. Timers and the application's run loop are thin layers over the same
 * message loop. Dialog answers, screen resolution and platform version are read from environment
 * variables at each call, while questions and clipboard text sit in file-level variables. Tray
 * icons and icon names share one lock.
 */
#include "platform/window/Forms.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Recursive because Shell_NotifyIcon calls IconName while holding it, and IconName locks it again;
// a plain mutex would deadlock there.
std::recursive_mutex g_ShellLock;

std::map<HWND, platform::window::TrayIconState>& Trays()
{
    static std::map<HWND, platform::window::TrayIconState> t;
    return t;
}

// Created on first call, so an icon can be registered from another file's static initialiser
// whatever the initialisation order.
std::vector<std::string>& Icons()
{
    static std::vector<std::string> icons;
    return icons;
}

std::string g_LastQuestion;
int g_QuestionCount = 0;
std::string g_Clipboard;

// An unset variable and an empty one look the same to callers.
std::string Setting(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool SameText(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

void TCheckBox::SetChecked(bool value)
{
    // Returning on an unchanged value also stops the recursion when OnClick sets the same mark
    // again. The new value is stored before the handler runs, so the handler reads it.
    if (value == m_Checked)
        return;
    m_Checked = value;
    if (OnClick)
        OnClick();
}

void TPopupMenu::Popup(int x, int y)
{
    ++PopupCount;
    PopupX = x;
    PopupY = y;
}

// The running timer's callback holds this object's address, so it must be stopped before the
// object goes.
TTimer::~TTimer()
{
    if (m_Id)
        platform::window::StopTimer(m_Id);
}

void TTimer::SetInterval(uint32_t ms)
{
    m_Interval = ms;
    Restart();
}

void TTimer::SetEnabled(bool on)
{
    m_Enabled = on;
    Restart();
}

// Stops the old timer before starting another, so that at most one runs per object. Clearing m_Id
// keeps a disabled timer, or one with interval 0, from stopping an outdated id later.
void TTimer::Restart()
{
    if (m_Id)
        platform::window::StopTimer(m_Id);
    m_Id = 0;
    if (m_Enabled && m_Interval > 0)
        m_Id = platform::window::StartTimer(m_Interval, [this] {
            // OnTimer is looked at on expiry, so a handler assigned after the timer started still
            // runs.
            if (OnTimer)
                OnTimer();
        });
}

void TMemoLines::Insert(int index, const std::string& text)
{
    // Clamps instead of failing: with 3 lines, index 9 appends and index -2 inserts at the front.
    index = std::max(0, std::min(index, Count()));
    m_Lines.insert(m_Lines.begin() + index, text);
}

void TMemoLines::Delete(int index)
{
    if (index >= 0 && index < Count())
        m_Lines.erase(m_Lines.begin() + index);
}

void TMemoLines::Delete(int first, int count)
{
    if (first < 0 || first >= Count() || count <= 0)
        return;
    m_Lines.erase(m_Lines.begin() + first, m_Lines.begin() + std::min(Count(), first + count));
}

std::string TMemoLines::Text() const
{
    std::string t;
    // The last line gets a line break too, and an empty memo gives an empty string.
    for (const auto& l : m_Lines)
        t += l + "\r\n";
    return t;
}

TCustomMemo::TCustomMemo()
{
    Width = 400;
    Height = 200;
}

int TCustomMemo::FirstVisibleLine() const
{
    // Without readable metrics the font height stands in; it may be negative, hence the absolute
    // value. With Height 200 and ascent 11, 18 lines fit, so for 30 lines the first visible one is
    // 12.
    int lineHeight = TextMetricsReadable ? TextMetricsAscent : std::abs(FontHeight);
    if (lineHeight <= 0 || Height <= 0)
        return 0;
    int fit = std::max(1, Height / lineHeight);
    return std::max(0, Lines.Count() - fit);
}

void TCustomMemo::SetRedraw(bool on)
{
    if (!on)
        ++RedrawOffCount;
    Redraw = on;
}

void TCustomMemo::SetHeight(int h)
{
    Height = h;
    Resize();
}

void TCustomMemo::CopyToClipboard()
{
    SetClipboardText(SelText);
}

TForm::TForm(const std::vector<UINT>& accepted)
{
    // The handle is 0 when the window could not be created, which the destructor checks for.
    m_Handle = platform::window::CreateWindowHandle(this, accepted);
}

TForm::~TForm()
{
    if (m_Handle)
        platform::window::DestroyWindowHandle(m_Handle);
}

// Nested forms are shown first. FormShow runs just on the change from hidden to visible, and
// Visible() is already true inside it.
void TForm::Show()
{
    for (TForm* f : NestedForms)
        f->Show();
    bool was = m_Visible;
    m_Visible = true;
    if (!was)
        FormShow();
}

void TForm::Hide()
{
    for (TForm* f : NestedForms)
        f->Hide();
    m_Visible = false;
}

bool TForm::Close()
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose)
        return false;
    // FormClose runs while the form still counts as visible. The window handle stays until the
    // destructor, so a closed form can be shown again.
    FormClose();
    m_Visible = false;
    return true;
}

LRESULT TForm::Dispatch(UINT, WPARAM, LPARAM)
{
    return 0;
}

LRESULT TForm::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return Dispatch(message, wParam, lParam);
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType, unsigned buttons)
{
    g_LastQuestion = text;
    ++g_QuestionCount;
    std::string a = Setting("CORVANE_MODAL_ANSWER");
    struct {
        unsigned button;
        const char* name;
        TModalResult result;
    } const table[] = {
        {mbYes, "Yes", mrYes}, {mbNo, "No", mrNo}, {mbOK, "OK", mrOk}, {mbCancel, "Cancel", mrCancel}};
    for (const auto& t : table)
        if ((buttons & t.button) && SameText(a, t.name))
            return t.result;
    // Fallback in table order, not bit order of the request: mbNo | mbCancel with the answer "Yes"
    // gives mrNo. With no known button the result is mrNone.
    for (const auto& t : table)
        if (buttons & t.button)
            return t.result;
    return mrNone;
}

std::string LastQuestion()
{
    return g_LastQuestion;
}

int QuestionCount()
{
    return g_QuestionCount;
}

// A value other than these two, an unset one included, gives the caller's default.
TModalResult ModalAnswer(TModalResult defaultResult)
{
    std::string a = Setting("CORVANE_MODAL_ANSWER");
    if (SameText(a, "OK"))
        return mrOk;
    if (SameText(a, "Cancel"))
        return mrCancel;
    return defaultResult;
}

void TApplication::Run()
{
    if (MainForm && ShowMainForm)
        MainForm->Show();
    // The flag is tested before pumping, so a Terminate call made while the main form is being
    // shown ends the run without waiting for a message.
    while (!m_Terminated && platform::window::MessageLoop::PumpOnce(-1)) {
    }
}

// The flag alone would not wake a loop that is waiting; posting the quit does.
void TApplication::Terminate()
{
    m_Terminated = true;
    platform::window::PostQuitMessage(0);
}

void TApplication::ProcessMessages()
{
    platform::window::MessageLoop::ProcessMessages();
}

void TApplication::ShowException(const std::string& message)
{
    LastExceptionMessage = message;
    ++ExceptionCount;
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

void TApplication::Reset()
{
    m_Terminated = false;
    MainForm = nullptr;
    ShowMainForm = true;
    Title.clear();
    LastExceptionMessage.clear();
    ExceptionCount = 0;
    // The quit state lives in the message loop, not here; left set, it would end the next Run
    // after a single pass.
    platform::window::MessageLoop::ResetQuit();
}

TApplication& Application()
{
    static TApplication app;
    return app;
}

std::string ClipboardText()
{
    return g_Clipboard;
}

void SetClipboardText(const std::string& text)
{
    g_Clipboard = text;
}

int ScreenPixelsPerInch()
{
    std::string v = Setting("CORVANE_SCREEN_DPI");
    // Text that is not a number converts to 0 and so falls back to 96.
    int dpi = std::atoi(v.c_str());
    return dpi > 0 ? dpi : 96;
}

// Counts bytes: 10 of them at 120 pixels per inch give 10 * 6 * 120 / 96 = 75.
int TextWidth(const std::string& text)
{
    // 6 pixels per character at 96 pixels per inch.
    return static_cast<int>(text.size()) * 6 * ScreenPixelsPerInch() / 96;
}

// Drops folders from the left until the text fits. At 96 pixels per inch and maxWidth 80,
// "C:\aa\bb\f.txt" (84) first becomes "C:\...\bb\f.txt" (90), still too wide, then "C:\...\f.txt"
// (72), which is returned.
std::string MinimizeName(const std::string& path, int maxWidth)
{
    if (TextWidth(path) <= maxWidth)
        return path;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    std::string file = cur;
    char sep = path.find('\\') != std::string::npos ? '\\' : '/';
    // parts[0] is the drive (or empty for a rooted path); the folders follow.
    std::string drive = parts.empty() ? std::string() : parts[0];
    std::vector<std::string> dirs(parts.size() > 1 ? parts.begin() + 1 : parts.end(), parts.end());
    while (!dirs.empty()) {
        dirs.erase(dirs.begin());
        std::string t = drive + sep + "..." + sep;
        for (const auto& d : dirs)
            t += d + sep;
        t += file;
        if (TextWidth(t) <= maxWidth)
            return t;
    }
    // Last resorts: the drive goes too, then the dots. The bare file name is returned even when it
    // is wider than maxWidth.
    std::string t = std::string("...") + sep + file;
    if (TextWidth(t) <= maxWidth || file.empty())
        return t;
    return file;
}

int PlatformMajorVersion()
{
    std::string v = Setting("CORVANE_PLATFORM_VERSION");
    if (v.empty())
        return 6;
    // Conversion stops at the dot, so "5.1" gives 5.
    return std::atoi(v.c_str());
}

// Keeps one icon per window; uID plays no part in the lookup. A failed modify or delete may leave
// a blank entry in the map, which still reads as not present.
bool Shell_NotifyIcon(uint32_t message, const NOTIFYICONDATA* data)
{
    if (!data || data->cbSize != sizeof(NOTIFYICONDATA) || !platform::window::IsWindow(data->hWnd))
        return false;
    std::lock_guard<std::recursive_mutex> g(g_ShellLock);
    auto& t = Trays()[data->hWnd];
    switch (message) {
    case NIM_ADD:
        if (t.present)
            return false;
        t = platform::window::TrayIconState();
        t.present = true;
        t.hwnd = data->hWnd;
        [[fallthrough]];
    case NIM_MODIFY:
        if (!t.present)
            return false;
        if (message == NIM_MODIFY)
            ++t.modifications;
        if (data->uFlags & NIF_MESSAGE)
            t.callbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON)
            t.icon = platform::window::IconName(data->hIcon);
        // The tip may fill the whole array without a NUL, so its length is bounded.
        if (data->uFlags & NIF_TIP)
            t.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
        return true;
    case NIM_DELETE:
        if (!t.present)
            return false;
        // The reference t dangles after this erase and must not be used again.
        Trays().erase(data->hWnd);
        return true;
    default: return false;
    }
}

namespace platform {
namespace window {

TrayIconState TrayIcon(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> g(g_ShellLock);
    auto it = Trays().find(hwnd);
    return it == Trays().end() ? TrayIconState() : it->second;
}

void RegisterIconResource(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(g_ShellLock);
    // Names are appended once and not removed, which keeps handles already given out valid.
    if (std::find(Icons().begin(), Icons().end(), name) == Icons().end())
        Icons().push_back(name);
}

HICON LoadIconResource(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(g_ShellLock);
    auto it = std::find(Icons().begin(), Icons().end(), name);
    if (it == Icons().end()) {
        errno = ENOENT;
        return 0;
    }
    // The handle is the position plus one, so the first name gets 1 and 0 stays free for "none".
    return static_cast<HICON>(it - Icons().begin() + 1);
}

std::string IconName(HICON icon)
{
    std::lock_guard<std::recursive_mutex> g(g_ShellLock);
    if (icon == 0 || icon > Icons().size())
        return std::string();
    return Icons()[icon - 1];
}

} // namespace window
} // namespace platform
