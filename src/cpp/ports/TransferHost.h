// ITransferHost: what a protocol's receiver (the TC57 link's transfers, the
// ZMODEM receiver) needs of the connection that runs it: the port, its
// time-outs and the wait that an abort cuts short, the link's display line,
// the transfer progress record, the file being received with its bounds,
// and the faults it keeps for the request.  The connection manager
// implements it; the receivers keep only their protocol's own state.
#pragma once

#include "src/cpp/ports/Ports.h"

#include "platform/win32/Types.h"

#include <cstdint>
#include <string>

class ITransferHost {
public:
    // The link's port; nullptr when none is open.
    virtual TAbstractPort* Port() = 0;
    // The port's time-outs (total and interval, ms); only a change reaches
    // the port.
    virtual void SetPortTimeouts(int total, int interval) = 0;
    // Waits the time unless the link is aborted or aborts meanwhile.
    virtual void WaitUnlessAborted(unsigned milliseconds) = 0;
    // A line of the link's display.
    virtual void Display(uint16_t displayClass, const std::string& text) = 0;

    // The progress record: a file begins, bytes of it came (force: post
    // now), an error was retried; the bytes of the current file so far.
    virtual void BeginTransfer() = 0;
    virtual void UpdateProgress(uint32_t bytes, bool force) = 0;
    virtual void CountError() = 0;
    virtual uint32_t GetCurrentFileBytes() const = 0;

    // The file being received: 0 when the bytes were written, else the
    // result code of the failure.
    virtual int WriteData(HANDLE file, const uint8_t* data, int count) = 0;
    // The bound of the file being received, with the length the protocol
    // announced for it (-1: none); -1 for no bound.
    virtual int64_t FileLimit(int64_t announced) const = 0;
    // 0 when `count` more bytes after `done` keep a file within `limit` (-1:
    // no bound), else ERR_BAD_LENGTH, shown with the sizes; the sender is
    // then still sending.
    virtual int CheckTransferLimit(uint32_t done, uint32_t count, int64_t limit) = 0;
    // 0 when a file that ended after `received` bytes has its known sizes
    // (the request's, the one the protocol announced, -1: none), else
    // ERR_BAD_LENGTH, shown with the sizes.
    virtual int CheckTransferEnd(uint32_t received, int64_t announced) = 0;
    // The failed transfer left the recorder sending: it is told to stop.
    virtual void MarkPeerStillSending() = 0;
    // Why the transfer refused what came, when its result does not say it.
    virtual void SetTransferFault(const std::string& fault) = 0;

protected:
    ~ITransferHost() = default;
};
