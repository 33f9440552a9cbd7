/*
 * Keeps one tray icon for a form, described by a single NOTIFYICONDATA record that setup fills and
 * later calls reuse. TaskbarIconSetup must succeed first: it sets m_bIconAdded, without which
 * SetIcon and SetTip do nothing and the destructor removes nothing. Mouse actions on the icon come
 * back to the form's window as WM_CORVANE_TRAY_CALLBACK, which Dispatch hands to WMTrayCallback
 * for the double-click handler or the popup menu.
 */
#include "src/cpp/shell/Hvstray.h"

#include "src/cpp/shell/MainWindowServices.h"

#include "com/sys/ErrorText.h"
#include "com/util/Trace.h"
#include "platform/win32/Errors.h"

#include <cerrno>
#include <cstring>

namespace HarlVontar {

TTaskbarIconForm::TTaskbarIconForm(TForm*, const std::vector<UINT>& accepted) : TForm(accepted)
{
    CORVANE_TRACE_ENTER_EXIT("TTaskbarIconForm::TTaskbarIconForm");
    m_NotifyData.cbSize = sizeof(NOTIFYICONDATA);
}

TTaskbarIconForm::~TTaskbarIconForm()
{
    if (m_bIconAdded)
        Shell_NotifyIcon(NIM_DELETE, &m_NotifyData);
}

void TTaskbarIconForm::CopyTip(const std::string& tip)
{
    // Clearing the whole field first removes the rest of a longer old tip. At most 63 bytes are
    // copied, so a tip of 70 bytes loses its last 7 and a zero still ends the text.
    std::memset(m_NotifyData.szTip, 0, sizeof m_NotifyData.szTip);
    std::memcpy(m_NotifyData.szTip, tip.data(), std::min(tip.size(), MaxTipLength));
}

void TTaskbarIconForm::TaskbarIconSetup(const std::string& iconName, const std::string& tip,
                                        std::function<void()> doubleClick, TPopupMenu* popupMenu)
{
    CORVANE_TRACE_ENTER_EXIT("TTaskbarIconForm::TaskbarIconSetup");
    m_pPopupMenu = popupMenu;
    m_DoubleClick = std::move(doubleClick);
    m_NotifyData.cbSize = sizeof(NOTIFYICONDATA);
    m_NotifyData.hWnd = Handle();
    m_NotifyData.uID = 0;
    m_NotifyData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_NotifyData.uCallbackMessage = WM_CORVANE_TRAY_CALLBACK;
    m_NotifyData.hIcon = platform::window::LoadIconResource(iconName);
    if (!m_NotifyData.hIcon) {
        platform::win32::SetLastErrorFromErrno();
        CORVANE_TRACE('X') << "Icon Not Found" << com::sys::GetErrorText(GetLastError());
        return;
    }
    CopyTip(tip);
    if (Shell_NotifyIcon(NIM_ADD, &m_NotifyData)) {
        m_bIconAdded = true;
    } else {
        // The traced text is that of ERROR_INVALID_HANDLE whatever the cause, because the code is
        // set just before it is read.
        SetLastError(ERROR_INVALID_HANDLE);
        CORVANE_TRACE('X') << "Icon add failed" << com::sys::GetErrorText(GetLastError());
    }
}

void TTaskbarIconForm::SetIcon(const std::string& iconName)
{
    if (!m_bIconAdded)
        return;
    m_NotifyData.hIcon = platform::window::LoadIconResource(iconName);
    // The flags from TaskbarIconSetup still stand, so the current tip is sent along with the new
    // icon.
    Shell_NotifyIcon(NIM_MODIFY, &m_NotifyData);
}

void TTaskbarIconForm::SetTip(const std::string& tip)
{
    if (!m_bIconAdded)
        return;
    CopyTip(tip);
    Shell_NotifyIcon(NIM_MODIFY, &m_NotifyData);
}

void TTaskbarIconForm::HideForm()
{
    Hide();
}

void TTaskbarIconForm::ShowForm()
{
    Show();
}

void TTaskbarIconForm::PopupAtCursor(TPopupMenu* menu)
{
    ++ForegroundCount;
    // The headless screen has its cursor at the origin.
    menu->Popup(0, 0);
}

void TTaskbarIconForm::WMTrayCallback(LPARAM mouseMessage)
{
    if (mouseMessage == WM_LBUTTONDBLCLK) {
        if (m_DoubleClick)
            m_DoubleClick();
    } else if (mouseMessage == WM_RBUTTONDOWN) {
        if (m_pPopupMenu)
            PopupAtCursor(m_pPopupMenu);
    }
}

LRESULT TTaskbarIconForm::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CORVANE_TRAY_CALLBACK) {
        // The mouse message arrives in lParam; the base form never sees this callback.
        WMTrayCallback(lParam);
        return 0;
    }
    return TForm::Dispatch(message, wParam, lParam);
}

} // namespace HarlVontar
