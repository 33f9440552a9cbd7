// The debug dialog and the program-wide display mask of the link.
#pragma once

#include "platform/window/Forms.h"

#include <cstdint>

// Which classes of link messages are displayed and traced: 1 line
// connection, 2 commands to the recorder, 4 data blocks received, 8
// transaction summary, 16 transaction time, 128 internal debugging.
extern uint16_t g_DebugMask;
// Commands to the recorder are traced in hexadecimal.
extern bool g_HexCommands;

// "Debug Information": one check box per bit of g_DebugMask.
class TDlgDebug {
public:
    TDlgDebug();
    std::string Caption = "Debug Information";
    TCheckBox CheckBoxConnection, CheckBoxOrvCmd, CheckBoxData, CheckBoxTransaction, CheckBoxTime,
        CheckBoxHvsDbg, CheckBoxHexCmds;
    TButton OKBtn, CancelBtn;

    void FormActivate();
    void OKBtnClick();
    // Activates the dialog and closes it with the answer of the modal
    // setting (OK unless it says "Cancel"); OK stores the boxes.
    TModalResult ShowModal();
};
