// What the links need of the link thread: its display line.
//
// TLinkThread implements it with TLinkThread::DisplayMessage (a trace line,
// and the main window's display queue for the classes of the debug mask).
// The ports, the modem line's callbacks and the connection manager hold the
// link thread through this interface; without one (null) their lines reach
// the trace only.
#pragma once

#include <cstdint>
#include <string>

// Display classes of the link's lines.
enum : uint16_t {
    DISPLAY_LINE_CONNECTION = 1,
    DISPLAY_COMMANDS = 2,
    DISPLAY_DATA_BLOCKS = 4,
    DISPLAY_TRANSACTION_SUMMARY = 8,
    DISPLAY_TRANSACTION_TIME = 16,
    DISPLAY_INTERNAL_DEBUG = 128,
    DISPLAY_PROTOCOL_DEBUG = 256
};

class ILinkDisplay {
public:
    virtual void DisplayMessage(uint16_t displayClass, const std::string& text) = 0;

protected:
    ~ILinkDisplay() = default;
};

// The link thread's line, or a trace line (level I below class 3, d above)
// when there is no link thread.
void DisplayLinkMessage(ILinkDisplay* linkThread, uint16_t displayClass, const std::string& text);
