// Window messages of the program: handles, per-window message queues drained
// by the main thread's loop, PostMessage/SendMessage across threads, timers,
// and windows that other processes reach over Unix datagram sockets.
//
// A window is a handler object registered under a 32-bit handle.  The handle
// carries the owning process: (process id << 8) | sequence, so a handle given
// to another process names both the process and the socket
// "<runtime folder>/w<handle>" through which that process is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef uint32_t HWND;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The platform's copy-data record of WM_COPYDATA.
struct COPYDATASTRUCT {
    uintptr_t dwData;
    uint32_t cbData;
    void* lpData;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

namespace platform {
namespace window {

// Receiver of the messages of one window.
class IWindowHandler {
public:
    virtual ~IWindowHandler() = default;
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Registers a window owned by the calling thread (the thread that runs the
// message loop).  A window that accepts messages from other processes gets
// its socket; it hears only the listed message numbers from outside, since a
// datagram can never carry a pointer into this process (WM_COPYDATA arrives
// with its data copied).  Returns 0 when no handle or socket could be made
// (errno tells why).
HWND CreateWindowHandle(IWindowHandler* handler, const std::vector<UINT>& acceptedFromOtherProcesses = {});
// Unregisters the window; its pending posted messages are dropped and threads
// waiting in SendMessage to it return 0.
void DestroyWindowHandle(HWND hwnd);
bool IsWindow(HWND hwnd);
// The process that owns a handle, by the handle's construction.
int32_t WindowProcessId(HWND hwnd);

// The folder of the window sockets: the program's runtime folder
// (platform/win32/RuntimeFolder.h), made when missing and refused when it is
// not this user's own ("" with errno set).
std::string RuntimeFolder();
// The socket path of a handle.
std::string WindowSocketPath(HWND hwnd);

// Queues the message on the window's queue (any thread).  A handle of another
// process is reached through its socket.  Returns false when the window does
// not exist or the datagram could not be sent.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's handler and returns its result.  From the loop's thread
// the handler runs at once; from another thread the call waits until the
// loop's thread has run it.  A handle of another process gets the message as
// a datagram (WM_COPYDATA with its data copied); the result is then 1 when it
// was sent, 0 otherwise.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Makes the loop end: Run returns once it sees the quit.
void PostQuitMessage(int exitCode);

// SIGTERM and SIGINT become a call of `onSignal` (with the signal's number)
// on the loop's thread, from the loop's next round: the signal handler only
// writes the number into a pipe that the loop waits on.  An empty function
// gives both signals their default action again.
void CatchTerminationSignals(std::function<void(int)> onSignal);
// The termination signal caught last, 0 before any: set by the handler
// itself, so that any thread sees a stop from the moment it came, before the
// loop has run `onSignal`.
int TerminationSignalCaught();

// The message loop of the thread that owns the windows.
class MessageLoop {
public:
    // Runs until PostQuitMessage; returns its exit code.
    static int Run();
    // Handles everything pending (sent messages, posted messages, due timers,
    // datagrams) without waiting; returns false once a quit was posted.
    static bool ProcessMessages();
    // Waits up to timeoutMs (negative: no limit) for something to do, then
    // handles all that is pending.  Returns false once a quit was posted.
    static bool PumpOnce(int timeoutMs);
    // Waits until `fd` is readable or timeoutMs passes, serving messages sent
    // from other threads (and nothing else) meanwhile, so that a thread
    // blocked in SendMessage to this loop can finish.  Returns true when the
    // fd became readable.
    static bool WaitServingSent(int fd, int timeoutMs);
    static bool QuitPosted();
    // Forgets a posted quit (a new loop run in the same process, as in tests).
    static void ResetQuit();
    // The thread that runs the loop: the first that created a window.
    static bool IsLoopThread();
};

// Timers run on the loop's thread.  The callback is called once per expiry;
// a timer that expired several times before the loop came round fires once.
typedef uint32_t TimerId;
TimerId StartTimer(uint32_t intervalMs, std::function<void()> callback);
void StopTimer(TimerId id);

// Datagram layout between processes (little-endian), as the test peers in
// tools/ speak it:
//   u32 magic 'CWM1' (0x314D5743), u32 target handle, u32 message,
//   u32 data length N, u64 wParam, i64 lParam, then N data bytes.
// For WM_COPYDATA lParam carries dwData and the data bytes are the copy-data
// block; the receiver builds the COPYDATASTRUCT.  Other messages carry no data.
constexpr uint32_t kDatagramMagic = 0x314D5743;
constexpr size_t kDatagramHeader = 32;
constexpr size_t kDatagramMaxData = 60000;

} // namespace window
} // namespace platform

using platform::window::PostMessage;
using platform::window::PostQuitMessage;
using platform::window::SendMessage;
