// HarlVontar::TTaskbarIconForm: a form that owns one icon in the shell's
// tray: adds it with a tip, changes icon and tip, answers the icon's mouse
// messages (double-click handler, popup menu), hides and shows itself and
// removes the icon when destroyed.
#pragma once

#include "platform/window/Forms.h"

#include <functional>
#include <string>

namespace HarlVontar {

class TTaskbarIconForm : public TForm {
public:
    explicit TTaskbarIconForm(TForm* owner = nullptr,
                              const std::vector<UINT>& acceptedFromOtherProcesses = {});
    ~TTaskbarIconForm() override;

    void TaskbarIconSetup(const std::string& iconName, const std::string& tip,
                          std::function<void()> doubleClick, TPopupMenu* popupMenu);
    void SetIcon(const std::string& iconName);
    void SetTip(const std::string& tip);
    void HideForm();
    void ShowForm();
    void PopupAtCursor(TPopupMenu* menu);

    bool IconAdded() const { return m_bIconAdded; }
    const NOTIFYICONDATA& NotifyData() const { return m_NotifyData; }

    static constexpr size_t MaxTipLength = 63;

protected:
    void WMTrayCallback(LPARAM mouseMessage);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void CopyTip(const std::string& tip);

    TPopupMenu* m_pPopupMenu = nullptr;
    std::function<void()> m_DoubleClick;
    bool m_bIconAdded = false;
    NOTIFYICONDATA m_NotifyData{};
};

} // namespace HarlVontar
