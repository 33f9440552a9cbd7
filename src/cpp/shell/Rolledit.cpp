/*
 * Appends lines to a read-only memo and keeps the cached line count, line height and scroll bar
 * state in step with it. Each append trims, stores the text, then calls Resize if the text has
 * begun to scroll with no bar shown; Resize works out the bar afresh.
 */
#include "src/cpp/shell/Rolledit.h"

#include <cstdlib>

int TRollEdit::MaxLines = 1000;
int TRollEdit::LinesToDelete = 50;

TRollEdit::TRollEdit(TForm*)
{
    ReadOnly = true;
    WordWrap = false;
}

void TRollEdit::AddTextLine(const char* text)
{
    AddTextLine(std::string(text ? text : ""));
}

void TRollEdit::AddTextLine(const std::string& text)
{
    // With 1000 and 50, a full log drops to 950 lines before the new one goes in.
    if (MaxLines > 0 && LinesToDelete > 0 && Lines.Count() >= MaxLines) {
        // The first line stays: positions LinesToDelete down to 1 go.
        Lines.Delete(1, LinesToDelete);
    }
    m_LineCount = Lines.Count();
    bool redrawOff = !IsLastLineVisible();
    if (redrawOff)
        SetRedraw(false);
    if (!text.empty() && text[0] == '\r') {
        std::string rest = text.substr(1);
        if (Lines.Count() > 0) {
            Lines.BeginUpdate();
            Lines.Set(Lines.Count() - 1, rest);
            Lines.EndUpdate();
        } else {
            Lines.Insert(0, rest);
            ++m_LineCount;
        }
    } else {
        Lines.Insert(m_LineCount, text);
        ++m_LineCount;
    }
    if (redrawOff)
        SetRedraw(true);
    if (!m_bScrollBarShown && GetFirstVisibleLine() > 0)
        Resize();
}

bool TRollEdit::IsLastLineVisible() const
{
    return (m_LineCount - GetFirstVisibleLine() - 1) * m_LineHeight < Height;
}

int TRollEdit::GetFirstVisibleLine() const
{
    return FirstVisibleLine();
}

int TRollEdit::GetFontHeight() const
{
    if (TextMetricsReadable)
        return TextMetricsAscent;
    return std::abs(FontHeight);
}

void TRollEdit::Resize()
{
    TCustomMemo::Resize();
    m_LineHeight = GetFontHeight();
    // One spare line is counted: at height 130 and line height 13, nine lines already bring the
    // bar.
    m_bScrollBarShown = (m_LineCount + 1) * m_LineHeight >= Height;
    ScrollBars = m_bScrollBarShown ? ssVertical : ssNone;
}
