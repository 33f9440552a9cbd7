// TRollEdit: the read-only log view of the main window.  It appends lines,
// rolls the oldest away (keeping the first) when it grows too long, lets a
// line that starts with a carriage return overwrite the last one, and shows
// its vertical scroll bar only when the text does not fit.
#pragma once

#include "platform/window/Forms.h"

#include <string>

class TRollEdit : public TCustomMemo {
public:
    explicit TRollEdit(TForm* owner = nullptr);

    void AddTextLine(const char* text);
    void AddTextLine(const std::string& text);
    bool IsLastLineVisible() const;
    int GetFirstVisibleLine() const;
    int GetFontHeight() const;
    void Resize() override;

    bool ScrollBarShown() const { return m_bScrollBarShown; }
    int LineHeight() const { return m_LineHeight; }
    int LineCount() const { return m_LineCount; }

    static int MaxLines;
    static int LinesToDelete;

private:
    bool m_bScrollBarShown = false;
    int m_LineHeight = 0;
    int m_LineCount = 0;
};
