// The connection's side of a transfer, which the TC57 link and the ZMODEM
// receiver run on it: the display line, the file written (a recorder file
// or a handle, within the disk quota), its bounds, the port's time-outs and
// the wait an abort ends, and the sender stopped after a transfer that
// failed while it still sent.
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/shell/DebugDialog.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/OrvcomFile.h"

#include "platform/io/PeerWait.h"

namespace {

// Silence that tells a stopped sender has stopped.
constexpr int kQuietMs = 300;

} // namespace

void TConnectionMgr::Display(uint16_t displayClass, const std::string& text)
{
    DisplayLinkMessage(m_pLinkThread, displayClass, text);
}

void TConnectionMgr::CountError()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    if (m_Progress.wErrors < 0xFFFF)
        ++m_Progress.wErrors;
}

int TConnectionMgr::WriteData(HANDLE file, const uint8_t* data, int count)
{
    if (count <= 0)
        return 0;
    if (m_pSinkFile) {
        // A recorder file charges the quota itself; its failures are codes here.
        try {
            return m_pSinkFile->Write(data, count) ? 0 : 16;
        } catch (const EAException& e) {
            return e.GetErrorCode() ? e.GetErrorCode() : 16;
        }
    }
    if (!m_pLinkThread)
        return 16;
    return WriteFileWithQuota(m_pLinkThread->GetDiskSpace(), file, data, count);
}

int TConnectionMgr::ReceiveBlocks(CFile& file)
{
    m_pSinkFile = &file;
    const int result = m_Tc57.ReceiveBlocks(INVALID_HANDLE_VALUE);
    m_pSinkFile = nullptr;
    return result;
}

void TConnectionMgr::SetPortTimeouts(int total, int interval)
{
    // The receivers set the same values before every byte: only changes go
    // to the port.
    if (!m_pComPort || (total == m_nTimeoutTotal && interval == m_nTimeoutInterval))
        return;
    if (m_pComPort->SetTimeouts(total, interval)) {
        m_nTimeoutTotal = total;
        m_nTimeoutInterval = interval;
    } else {
        m_nTimeoutTotal = -1;
    }
}

void TConnectionMgr::SetPortTimeout(uint32_t milliseconds)
{
    SetPortTimeoutsAnew(static_cast<int>(milliseconds), 0);
}

bool TConnectionMgr::SetPortTimeoutsAnew(int total, int interval)
{
    m_nTimeoutTotal = -1;
    SetPortTimeouts(total, interval);
    return m_nTimeoutTotal == total;
}

void TConnectionMgr::WaitUnlessAborted(unsigned milliseconds)
{
    if (IsAborted() || (m_pComPort && m_pComPort->GetState() == PORT_ABORTED))
        return;
    com::io::PauseUnlessAborted(m_pComPort ? m_pComPort->AbortDescriptor() : -1,
                                com::io::Deadline(milliseconds));
}

int64_t TConnectionMgr::FileLimit(int64_t announced) const
{
    int64_t limit = m_dwFileLimit != 0 ? static_cast<int64_t>(m_dwFileLimit) : -1;
    // A known size bounds the file as well: nothing past it is written.
    for (const int64_t size : {m_dwFileSize != 0 ? static_cast<int64_t>(m_dwFileSize) : -1, announced})
        if (size >= 0 && (limit < 0 || size < limit))
            limit = size;
    return limit;
}

int TConnectionMgr::CheckTransferEnd(uint32_t received, int64_t announced)
{
    for (const int64_t size : {m_dwFileSize != 0 ? static_cast<int64_t>(m_dwFileSize) : -1, announced}) {
        if (size < 0 || size == static_cast<int64_t>(received))
            continue;
        Display(DISPLAY_COMMANDS,
                Printf("  File shorter than announced: it ended after %lu of %lu bytes",
                       static_cast<unsigned long>(received), static_cast<unsigned long>(size)));
        return ERR_BAD_LENGTH;
    }
    return 0;
}

int TConnectionMgr::CheckTransferLimit(uint32_t done, uint32_t count, int64_t limit)
{
    if (limit < 0 || static_cast<int64_t>(done) + count <= limit)
        return 0;
    Display(DISPLAY_COMMANDS, Printf("  File longer than announced: %lu more bytes after %lu of %lu",
                                     static_cast<unsigned long>(count), static_cast<unsigned long>(done),
                                     static_cast<unsigned long>(limit)));
    m_bPeerStillSending = true;
    return ERR_BAD_LENGTH;
}

void TConnectionMgr::CleanupTcpTransfer()
{
    if (!m_pComPort)
        return;
    if (m_pComPort->GetState() == PORT_ABORTED)
        m_Tc57.WriteResetAcquisition();
    // A recorder still sending is told to stop before its bytes are dropped.
    if (m_bPeerStillSending)
        StopSender(m_pComPort->GetState() != PORT_ABORTED);
    m_pComPort->Purge(false);
}

void TConnectionMgr::StopSender(bool resetAcquisition)
{
    m_bPeerStillSending = false;
    TAbstractPort* port = m_pComPort.get();
    if (!port || port->GetState() != PORT_OK)
        return;
    if (resetAcquisition)
        m_Tc57.WriteResetAcquisition();
    // What the recorder sent before it stopped is dropped until the line has
    // been quiet a moment, within one time-out of the port (or the test
    // setting CORVANE_TEST_DRAIN_LIMIT_MS), so that the next exchange starts
    // on a clean line.
    const int total = m_nTimeoutTotal;
    const int interval = m_nTimeoutInterval;
    unsigned long dropped = 0;
    bool stillSending = false;
    {
        TPortExchange drain(
            port, ShortenedByTestSetting("CORVANE_TEST_DRAIN_LIMIT_MS", port->ExchangeBudgetMs(0)), false);
        SetPortTimeouts(kQuietMs, 0);
        // A read's bytes at a time: a recorder that stopped may have left
        // megabytes in the socket, which a byte at a time on a loaded
        // machine would take longer to drop than the limit.
        int b;
        while ((b = port->ReadByte(SERIAL_IN_CACHE_SIZE)) >= 0) {
            const uint8_t* held = nullptr;
            const int32_t more = port->Held(&held);
            port->TakeHeld(more);
            dropped += 1 + static_cast<unsigned long>(more);
        }
        stillSending = b == PORT_TIMEOUT && drain.Passed();
    }
    SetPortTimeouts(total >= 0 ? total : 10000, total >= 0 ? interval : 0);
    Display(DISPLAY_INTERNAL_DEBUG, Printf("  %lu bytes dropped after the transfer", dropped));
    if (stillSending) {
        // The recorder did not stop within the drain's limit: nothing more
        // can be said on this link, and the rest of the order fails at once.
        Display(DISPLAY_COMMANDS, "  The recorder does not stop sending: the link is closed");
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        port->Close();
    }
}
