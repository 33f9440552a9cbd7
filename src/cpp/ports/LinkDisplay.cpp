/*
 * Hands a link's display line to its link thread when one is given, and otherwise to the trace.
 */
#include "src/cpp/ports/LinkDisplay.h"

#include "com/util/Trace.h"

void DisplayLinkMessage(ILinkDisplay* linkThread, uint16_t displayClass, const std::string& text)
{
    if (linkThread != nullptr) {
        linkThread->DisplayMessage(displayClass, text);
        return;
    }
    if (displayClass < 3) {
        CORVANE_TRACE('I') << text;
    } else {
        CORVANE_TRACE('d') << text;
    }
}
