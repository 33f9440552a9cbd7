// TIPC_APipe: the anonymous-pipe transport.  The suite names its process and
// two pipe ends of that process; the transport takes both over (through
// /proc/<pid>/fd/<n>, else pidfd_getfd), reads length-prefixed orders with a
// reader thread and hands each to the main window with a sent WM_APP+1, and
// writes length-prefixed codes with a writer thread.
//
// Frame, both directions: u16 body length (little-endian), then the body (at
// most 200 bytes), which starts with the u16 code.
#pragma once

#include "src/cpp/suite/CorvaneIPC.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

constexpr uint16_t MAX_RX_PIPE_MSG_LENGTH = 200;

struct TPipeParams {
    uint32_t processId; // the suite's process
    int32_t writeEnd;   // the end the program writes to, in the suite's process
    int32_t readEnd;    // the end the program reads from, in the suite's process
    uint16_t maxLength; // maximum body length
};

class TIPC_PipeReadThread {
public:
    TIPC_PipeReadThread() = default;
    ~TIPC_PipeReadThread();
    void SetParameters(uint16_t maxLength, const int* pipeHandle, HWND window, UINT message);
    void Start();
    // Asks the thread to stop and waits for it, serving the messages it may
    // be sending meanwhile; bounded by `timeoutMs`.  With handOver the
    // orders the suite had written by then are still read and handed to the
    // window (each gets its answer); else the thread ends at once.  True
    // when it ended.
    bool Stop(int timeoutMs, bool handOver = false);

    // How long a stopped reader waits for the rest of a frame the suite
    // was writing.
    static constexpr int kFrameRestMs = 500;
    void Execute();

private:
    uint16_t m_MaxLength = MAX_RX_PIPE_MSG_LENGTH;
    const int* m_pPipeHandle = nullptr;
    HWND m_WndHandle = 0;
    UINT m_Message = 0;
    int m_StopFd = -1;
    int m_DoneFd = -1;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bHandOver{false};
    std::thread m_Thread;
};

class TIPC_PipeWriteThread {
public:
    TIPC_PipeWriteThread() = default;
    ~TIPC_PipeWriteThread();
    // Takes the write handle and creates the event.
    void SetPipe(const int* pipe);
    void Start();
    bool Write(const uint8_t* body, uint16_t length);
    // Waits until the frame in the mailbox is written, at most milliseconds
    // (a suite that does not read cannot hold the end longer).
    void Drain(int milliseconds);
    void Stop();
    void Execute();

    static constexpr int kBusyRetries = 29;
    static constexpr int kBusyWaitMs = 200;

private:
    int m_ActionEvent = -1;
    const int* m_lpPipe = nullptr;
    // The single-frame mailbox: set by the producer before it signals,
    // cleared by the writer once the frame is written.
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{false};
    uint16_t m_wBufferLength = 0;
    uint8_t m_Buffer[2 + MAX_RX_PIPE_MSG_LENGTH] = {};
    std::thread m_Thread;
};

class TIPC_APipe : public TCorvaneIPCThread {
public:
    explicit TIPC_APipe(const TPipeParams& params);
    ~TIPC_APipe() override;

    bool Start(HWND window, UINT message) override;
    bool SendMessage(uint16_t code, uint32_t value) override;
    bool Send(const uint8_t* body, size_t length) override;
    void Flush() override;
    void StopReading() override;

    // How long the destructor waits for the reader.
    static constexpr int kReaderStopTimeoutMs = 2000;
    // How long the destructor lets the last frame (48 at the program's end)
    // go out before the writer stops.
    static constexpr int kWriterDrainMs = 2000;

private:
    bool Report(bool ok);

    bool m_bErrorReported = false;
    uint32_t m_ProcessId;
    uint16_t m_MaxLength;
    int32_t m_WriteEnd;
    int32_t m_ReadEnd;
    int m_hWrite = -1;
    int m_hRead = -1;
    std::unique_ptr<TIPC_PipeReadThread> m_pReader;
    std::unique_ptr<TIPC_PipeWriteThread> m_pWriter;
};
