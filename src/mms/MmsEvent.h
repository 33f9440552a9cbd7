// The auto-reset events of the MMS client (the context's work event and each
// association's response event) over eventfd, so that one poll() waits on an
// event together with the caller's abort event.
#pragma once

#include <cstdint>

class TMmsEvent {
public:
    TMmsEvent() = default;
    ~TMmsEvent();
    TMmsEvent(const TMmsEvent&) = delete;
    TMmsEvent& operator=(const TMmsEvent&) = delete;

    // Creates the descriptor (closing an earlier one); false when none is left.
    bool Open();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Signals the event; a closed event ignores the signal.
    void Signal();
    // Waits until the event is signalled (and takes the signal: auto-reset),
    // the abort descriptor (-1 for none) becomes readable, or timeoutMs pass;
    // the deadline is fixed once, before the wait.  1 signalled, 0 time-out,
    // -1 aborted, -2 no event or the wait failed.  A pending abort wins.
    int Wait(int32_t timeoutMs, int abortFd);
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};
