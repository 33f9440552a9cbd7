#include "src/cpp/suite/IPC_APipe.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/base/RequestPassword.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Trace.h"
#include "platform/window/Window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

void LogOsError(int number, int osError)
{
    TLogEvent ev(kFunctionPipe);
    ev.LogSystemError(50, number, 1, OrvCommon::IDS_MSG_OS_ERROR, 0,
                      platform::win32::Win32ErrorFromErrno(osError));
}

void LogCode(uint8_t level, int number, int code)
{
    TLogEvent ev(kFunctionPipe);
    ev.LogSystemError(level, number, code, 0, 0);
}

void Signal(int fd)
{
    uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
}

// Takes over one pipe end of another process: a new open of the same pipe
// through /proc, else a duplicate through a process descriptor.  Only pipes
// are taken.  Returns -1 with errno set.
int TakeOverPipe(uint32_t pid, int32_t fd, int access)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    int h = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK);
    if (h < 0) {
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (pidfd < 0)
            return -1;
        h = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        int err = errno;
        ::close(pidfd);
        errno = err;
        if (h < 0)
            return -1;
    }
    struct stat st;
    if (::fstat(h, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(h);
        errno = EBADF;
        return -1;
    }
    return h;
}

} // namespace

// ---------------------------------------------------------------- reader

TIPC_PipeReadThread::~TIPC_PipeReadThread()
{
    Stop(-1);
    if (m_StopFd >= 0)
        ::close(m_StopFd);
    if (m_DoneFd >= 0)
        ::close(m_DoneFd);
}

void TIPC_PipeReadThread::SetParameters(uint16_t maxLength, const int* pipeHandle, HWND window, UINT message)
{
    m_MaxLength = maxLength;
    m_pPipeHandle = pipeHandle;
    m_WndHandle = window;
    m_Message = message;
}

void TIPC_PipeReadThread::Start()
{
    m_StopFd = ::eventfd(0, EFD_CLOEXEC);
    m_DoneFd = ::eventfd(0, EFD_CLOEXEC);
    m_Thread = std::thread([this] {
        Execute();
        Signal(m_DoneFd);
    });
}

bool TIPC_PipeReadThread::Stop(int timeoutMs, bool handOver)
{
    if (!m_Thread.joinable())
        return true;
    m_bHandOver = handOver;
    m_bStop = true;
    Signal(m_StopFd);
    bool ended = platform::window::MessageLoop::IsLoopThread()
                     ? platform::window::MessageLoop::WaitServingSent(m_DoneFd, timeoutMs)
                     : true;
    if (ended || timeoutMs < 0) {
        m_Thread.join();
        return true;
    }
    return false;
}

void TIPC_PipeReadThread::Execute()
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> buffer(m_MaxLength > 2 ? m_MaxLength : 2);
    int errors = 0;
    bool header = true;
    size_t wanted = 2;
    size_t got = 0;
    size_t skip = 0; // bytes of an over-long body still to drop
    // What an over-long body tells while it is dropped: its code and the
    // characters of its text up to the first NUL.
    size_t overAt = 0;
    uint16_t overCode = 0;
    size_t overChars = 0;
    bool overNul = false;
    uint8_t drop[256];
    // Once stopped with hand-over, the frames the suite had written by then
    // are still read, up to the first moment the pipe holds nothing more at
    // a frame's border; the rest of a frame begun waits kFrameRestMs at most.
    bool draining = false;
    Clock::time_point restEnd;
    while (errors < 2) {
        if (m_bStop && !draining) {
            if (!m_bHandOver)
                break;
            draining = true;
            restEnd = Clock::now() + std::chrono::milliseconds(kFrameRestMs);
        }
        int timeout = -1;
        if (draining) {
            const bool border = header && got == 0 && skip == 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(restEnd - Clock::now());
            timeout = border ? 0 : static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{*m_pPipeHandle, POLLIN, 0}, {m_StopFd, POLLIN, 0}};
        int r = ::poll(fds, draining ? 1 : 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            LogOsError(50206, errno);
            ++errors;
            continue;
        }
        if (r == 0)
            break; // stopped, and nothing more was written
        if (!draining && (fds[1].revents & POLLIN))
            continue; // the stop: seen at the top of the loop
        ssize_t n;
        if (skip > 0)
            n = ::read(*m_pPipeHandle, drop, std::min(skip, sizeof drop));
        else
            n = ::read(*m_pPipeHandle, buffer.data() + got, wanted - got);
        if (n == 0)
            break; // the suite closed its end
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno == EPIPE)
                break;
            if (errors == 0)
                LogOsError(50206, errno);
            ++errors;
            continue;
        }
        errors = 0;
        if (skip > 0) {
            // The rest of an over-long frame is read to its end and dropped,
            // so the stream keeps its framing.
            for (ssize_t i = 0; i < n; ++i, ++overAt) {
                if (overAt < 2)
                    overCode = static_cast<uint16_t>(overCode | drop[i] << (8 * overAt));
                else if (!overNul && drop[i] == 0)
                    overNul = true;
                else if (!overNul)
                    ++overChars;
            }
            skip -= static_cast<size_t>(n);
            if (skip > 0)
                continue;
            if (overCode == 21 && m_WndHandle && (!m_bStop || m_bHandOver)) {
                // An order to start a transaction gets its answer: the
                // window refuses it, naming the limit.
                ::SendMessage(m_WndHandle, WM_CORVANE_ORDER_TOO_LONG, static_cast<WPARAM>(overChars),
                              static_cast<LPARAM>(m_MaxLength > 3 ? m_MaxLength - 3 : 0));
            } else {
                LogCode(18, 50207, 204);
            }
            continue;
        }
        got += static_cast<size_t>(n);
        if (got < wanted)
            continue;
        if (header) {
            size_t length = buffer[0] | buffer[1] << 8;
            got = 0;
            if (length == 0) {
                LogCode(18, 50207, 204);
                continue;
            }
            if (length > m_MaxLength) {
                skip = length;
                overAt = 0;
                overCode = 0;
                overChars = 0;
                overNul = false;
                continue;
            }
            wanted = length;
            header = false;
        } else {
            // Also after a stop with hand-over: the window answers an order
            // then as aborted.
            if (m_WndHandle && (!m_bStop || m_bHandOver))
                ::SendMessage(m_WndHandle, m_Message, static_cast<WPARAM>(wanted),
                              reinterpret_cast<LPARAM>(buffer.data()));
            // The order has been carried out: what it held (a password in
            // a request, say) does not stay in memory.
            WipeBytes(buffer.data(), wanted);
            header = true;
            wanted = 2;
            got = 0;
        }
    }
    WipeBytes(buffer.data(), buffer.size());
    WipeBytes(drop, sizeof drop);
}

// ---------------------------------------------------------------- writer

TIPC_PipeWriteThread::~TIPC_PipeWriteThread()
{
    Stop();
    if (m_ActionEvent >= 0)
        ::close(m_ActionEvent);
}

void TIPC_PipeWriteThread::SetPipe(const int* pipe)
{
    m_lpPipe = pipe;
    m_ActionEvent = ::eventfd(0, EFD_CLOEXEC);
}

void TIPC_PipeWriteThread::Start()
{
    m_Thread = std::thread([this] { Execute(); });
}

bool TIPC_PipeWriteThread::Write(const uint8_t* body, uint16_t length)
{
    if (m_ActionEvent < 0 || m_bEnded)
        return false;
    if (length > MAX_RX_PIPE_MSG_LENGTH) {
        CORVANE_TRACE('E') << "Assertion failed: usLength <= MAX_RX_PIPE_MSG_LENGTH";
        return false;
    }
    for (int i = 0; m_bBusy.load(std::memory_order_acquire); ++i) {
        if (i >= kBusyRetries || m_bEnded)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyWaitMs));
    }
    m_Buffer[0] = static_cast<uint8_t>(length);
    m_Buffer[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(m_Buffer + 2, body, length);
    m_wBufferLength = static_cast<uint16_t>(length + 2);
    m_bBusy.store(true, std::memory_order_release);
    Signal(m_ActionEvent);
    return true;
}

void TIPC_PipeWriteThread::Drain(int milliseconds)
{
    if (!m_Thread.joinable())
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_bBusy.load(std::memory_order_acquire) && !m_bEnded && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TIPC_PipeWriteThread::Stop()
{
    if (!m_Thread.joinable())
        return;
    m_bStop = true;
    Signal(m_ActionEvent);
    m_Thread.join();
}

void TIPC_PipeWriteThread::Execute()
{
    // The slot starts empty (as constructed): clearing it here could drop a
    // frame queued before the thread ran.
    while (!m_bStop) {
        pollfd ev{m_ActionEvent, POLLIN, 0};
        if (::poll(&ev, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            LogOsError(50210, errno);
            break;
        }
        uint64_t v;
        ssize_t r = ::read(m_ActionEvent, &v, sizeof v);
        (void)r;
        if (m_bStop)
            break;
        if (!m_bBusy.load(std::memory_order_acquire))
            continue;
        // The frame goes out whole; a suite that does not read cannot hold
        // the writer past a stop.
        size_t done = 0;
        bool failed = false;
        while (done < m_wBufferLength && !m_bStop) {
            pollfd fds[2] = {{*m_lpPipe, POLLOUT, 0}, {m_ActionEvent, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                failed = true;
                break;
            }
            if (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            ssize_t n = ::write(*m_lpPipe, m_Buffer + done, m_wBufferLength - done);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                LogOsError(50212, errno);
                failed = true;
                break;
            }
            if (n == 0) {
                LogOsError(50211, EIO);
                failed = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (failed)
            break;
        m_bBusy.store(false, std::memory_order_release);
    }
    m_bEnded = true;
}

// ---------------------------------------------------------------- transport

TIPC_APipe::TIPC_APipe(const TPipeParams& params)
    : m_ProcessId(params.processId), m_MaxLength(params.maxLength), m_WriteEnd(params.writeEnd),
      m_ReadEnd(params.readEnd)
{}

void TIPC_APipe::Flush()
{
    if (m_pWriter)
        m_pWriter->Drain(kWriterDrainMs);
}

void TIPC_APipe::StopReading()
{
    if (m_pReader && !m_pReader->Stop(kReaderStopTimeoutMs, true))
        CORVANE_TRACE('E') << "TIPC_APipe: the pipe reader did not end";
}

TIPC_APipe::~TIPC_APipe()
{
    // The frames sent last (22 and 48 when a signal ends the program) reach
    // the suite before the writer stops.
    if (m_pWriter) {
        m_pWriter->Drain(kWriterDrainMs);
        m_pWriter->Stop();
    }
    if (m_hWrite >= 0) {
        ::close(m_hWrite);
        m_hWrite = -1;
    }
    if (m_pReader && !m_pReader->Stop(kReaderStopTimeoutMs))
        CORVANE_TRACE('E') << "TIPC_APipe: the pipe reader did not end";
    m_pReader.reset();
    m_pWriter.reset();
    if (m_hRead >= 0)
        ::close(m_hRead);
}

bool TIPC_APipe::Start(HWND window, UINT message)
{
    // A suite that closes its end must not end the program by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    if (::access(("/proc/" + std::to_string(m_ProcessId)).c_str(), F_OK) != 0 &&
        ::kill(static_cast<pid_t>(m_ProcessId), 0) != 0) {
        LogOsError(50202, errno);
        return false;
    }
    m_hWrite = TakeOverPipe(m_ProcessId, m_WriteEnd, O_WRONLY);
    if (m_hWrite < 0) {
        LogOsError(50203, errno);
        return false;
    }
    m_hRead = TakeOverPipe(m_ProcessId, m_ReadEnd, O_RDONLY);
    if (m_hRead < 0) {
        LogOsError(50203, errno);
        ::close(m_hWrite);
        m_hWrite = -1;
        return false;
    }
    m_pReader = std::make_unique<TIPC_PipeReadThread>();
    m_pReader->SetParameters(m_MaxLength, &m_hRead, window, message);
    m_pReader->Start();
    m_pWriter = std::make_unique<TIPC_PipeWriteThread>();
    m_pWriter->SetPipe(&m_hWrite);
    m_pWriter->Start();
    return true;
}

bool TIPC_APipe::Report(bool ok)
{
    if (ok) {
        m_bErrorReported = false;
        return true;
    }
    if (!m_bErrorReported) {
        LogCode(50, 50204, 111);
        m_bErrorReported = true;
    }
    return false;
}

bool TIPC_APipe::SendMessage(uint16_t code, uint32_t value)
{
    uint8_t body[6] = {static_cast<uint8_t>(code),        static_cast<uint8_t>(code >> 8),
                       static_cast<uint8_t>(value),       static_cast<uint8_t>(value >> 8),
                       static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Send(body, sizeof body);
}

bool TIPC_APipe::Send(const uint8_t* body, size_t length)
{
    if (!m_pWriter)
        return false;
    if (length > m_MaxLength)
        return Report(false);
    return Report(m_pWriter->Write(body, static_cast<uint16_t>(length)));
}
