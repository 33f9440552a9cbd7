/*
 * Moves the link's display settings between the globals g_DebugMask and g_HexCommands and a set of
 * check boxes. ShowModal loads the boxes from the globals, takes the modal answer and stores the
 * boxes only on mrOk, so any other answer leaves both globals unchanged. The table kBits ties box
 * to bit for both directions.
 */
#include "src/cpp/shell/DebugDialog.h"

uint16_t g_DebugMask = 9;
bool g_HexCommands = false;

namespace {

struct Bit {
    TCheckBox TDlgDebug::*box;
    uint16_t bit;
};

const Bit kBits[] = {{&TDlgDebug::CheckBoxConnection, 1}, {&TDlgDebug::CheckBoxOrvCmd, 2},
                     {&TDlgDebug::CheckBoxData, 4},       {&TDlgDebug::CheckBoxTransaction, 8},
                     {&TDlgDebug::CheckBoxTime, 16},      {&TDlgDebug::CheckBoxHvsDbg, 128}};

} // namespace

TDlgDebug::TDlgDebug()
{
    CheckBoxConnection.Caption = "Line connection";
    CheckBoxOrvCmd.Caption = "Commands to Orv";
    CheckBoxData.Caption = "Data blocks received";
    CheckBoxTransaction.Caption = "Transaction summary";
    CheckBoxTime.Caption = "Transaction time";
    CheckBoxHvsDbg.Caption = "Hvs debugging";
    CheckBoxHvsDbg.Visible = false;
    CheckBoxHexCmds.Caption = "Commands in hexadecimal";
    CheckBoxConnection.SetChecked(true);
    CheckBoxTransaction.SetChecked(true);
    OKBtn.Caption = "OK";
    CancelBtn.Caption = "Cancel";
}

void TDlgDebug::FormActivate()
{
    for (const Bit& b : kBits)
        (this->*b.box).SetChecked((g_DebugMask & b.bit) != 0);
    CheckBoxHexCmds.SetChecked(g_HexCommands);
    CheckBoxHvsDbg.Visible = true;
}

void TDlgDebug::OKBtnClick()
{
    // Starts from zero, so a bit without a row in kBits is cleared on OK. With only the connection
    // and time boxes checked the mask becomes 1 | 16 = 17.
    uint16_t mask = 0;
    for (const Bit& b : kBits)
        if ((this->*b.box).Checked())
            mask = static_cast<uint16_t>(mask | b.bit);
    g_DebugMask = mask;
    g_HexCommands = CheckBoxHexCmds.Checked();
}

TModalResult TDlgDebug::ShowModal()
{
    FormActivate();
    TModalResult r = ModalAnswer(mrOk);
    if (r == mrOk)
        OKBtnClick();
    return r;
}
