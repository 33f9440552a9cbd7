/*
 * Provides windows, message queues, timers and the loop that serves them, built on eventfds, poll
 * and Unix datagram sockets. Posted messages join their window's queue; messages sent from another
 * thread wait in a shared queue while the sender blocks; datagrams from other processes are
 * checked and then posted. PumpOnce waits for one of these sources and ProcessMessages makes a
 * pass over them. Shared state sits in one State object, whose mutex is released before a handler
 * or callback runs, so those may call back in. The first thread to create a window or pump becomes
 * the loop's thread.
 */
#include "platform/window/Window.h"

#include "platform/win32/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace window {

namespace {

typedef std::chrono::steady_clock Clock;

// seq is numbered across all windows, which lets RunPosted merge the separate queues back into
// posting order.
struct Posted {
    uint64_t seq;
    MSG msg;
    // The copied block of a WM_COPYDATA that came from another process.
    std::shared_ptr<std::vector<uint8_t>> data;
};

// Held by shared pointer, so the record outlives its removal from the map while the loop is still
// working with it. sock stays -1 for a window that other processes cannot message.
struct WindowRec {
    HWND hwnd = 0;
    IWindowHandler* handler = nullptr;
    bool alive = true;
    int sock = -1;
    std::string path;
    std::deque<Posted> posted;
};

// Lives on the sender's stack, and the queue holds a bare pointer to it. The sender must not
// return before done is set; result and done are guarded by State::m.
struct SentMsg {
    HWND hwnd{};
    UINT message{};
    WPARAM wParam{};
    LPARAM lParam{};
    LRESULT result = 0;
    bool done = false;
};

struct Timer {
    uint32_t intervalMs{};
    Clock::time_point due;
    // Shared so that a callback can stop or replace its own timer while it is running.
    std::shared_ptr<std::function<void()>> callback;
};

struct State {
    std::mutex m;
    std::condition_variable sentDone;
    std::map<HWND, std::shared_ptr<WindowRec>> windows;
    std::deque<SentMsg*> sent;
    std::map<TimerId, Timer> timers;
    TimerId nextTimer = 1;
    uint64_t nextSeq = 1;
    uint32_t nextWindow = 1;
    int wakeFd = -1;
    int sentFd = -1;
    bool haveLoopThread = false;
    std::thread::id loopThread;
    bool quit = false;
    int exitCode = 0;
    std::function<void(int)> onSignal;

    State()
    {
        // Non-blocking, because the drain loops read until a read fails; a blocking descriptor
        // would hang them.
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sentFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
};

State& S()
{
    // Never destroyed: threads may still post while the process exits.
    static State* s = new State;
    return *s;
}

// The pipe of the termination signals: written by the handler, read by the
// loop.  Made once, before a handler is installed.
int g_SignalPipe[2] = {-1, -1};
// The signal caught last; written in the handler, hence lock-free.
std::atomic<int> g_CaughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler writes it");

// Runs in signal context, so it does no more than an atomic store and a write, and takes no lock.
// errno is put back because the interrupted code may be about to read it.
void OnTerminationSignal(int sig)
{
    g_CaughtSignal.store(sig, std::memory_order_release);
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    ssize_t r = ::write(g_SignalPipe[1], &number, 1);
    (void)r;
    errno = saved;
}

// Calls the handler of the termination signals for each signal received.
void RunSignals()
{
    if (g_SignalPipe[0] < 0)
        return;
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(g_SignalPipe[0], numbers, sizeof numbers)) > 0) {
        std::function<void(int)> handler;
        {
            // The handler is copied under the lock and called without it, so it may itself post
            // messages or quit. With no handler set, the numbers read are dropped.
            std::lock_guard<std::mutex> g(S().m);
            handler = S().onSignal;
        }
        for (ssize_t i = 0; i < n && handler; ++i)
            handler(numbers[i]);
    }
}

// Set while a wake-up is on its way to the loop: posts that follow it need
// no write of their own until the loop has drained it.
std::atomic<bool> g_WakePending{false};

void Wake()
{
    // The first post since the last drain writes; later ones find the flag set and rely on that
    // wake-up, so a burst of posts costs one write.
    if (g_WakePending.exchange(true))
        return;
    uint64_t one = 1;
    ssize_t r = ::write(S().wakeFd, &one, sizeof one);
    (void)r;
}

// Called before the loop looks at its queues: a post after the flag is
// cleared wakes the loop again.
void DrainWake()
{
    uint64_t v;
    while (::read(S().wakeFd, &v, sizeof v) > 0) {
    }
    // Cleared after the reads. Cleared before them, a new post's wake-up could be swallowed while
    // its flag stayed set, and later posts would then not wake the loop.
    g_WakePending.store(false);
}

// The same for messages sent from other threads.  The loop serves the sent
// queue between every two posted messages from the queue alone; the
// descriptor is read where the loop has woken (ServeSent with the drain).
std::atomic<bool> g_SentPending{false};

// Called with State::m held, so it must not take that lock.
void WakeSent()
{
    if (g_SentPending.exchange(true))
        return;
    uint64_t one = 1;
    ssize_t r = ::write(S().sentFd, &one, sizeof one);
    (void)r;
}

// Reads the descriptor whatever the flag says: a sender that set the flag
// may write its wake-up after an earlier drain cleared it, and a wake-up
// left unread would make every wait of the loop return at once.
void DrainSent()
{
    uint64_t v;
    while (::read(S().sentFd, &v, sizeof v) > 0) {
    }
    g_SentPending.store(false);
}

// Writes the lowest byte first whatever the machine's byte order: 0x1234 with n = 2 becomes 34 12.
// n may be at most 8.
void PutLE(uint8_t* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    // Widened before the shift; a byte promoted to int could not be shifted by 32 or more.
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused as well, since the copy below includes the NUL.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Sends one message as one datagram: five numbers and the lParam at fixed offsets, then the data.
// ReceiveDatagrams reads the same offsets, so both must change together.
bool SendDatagram(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const void* data, size_t length)
{
    if (length > kDatagramMaxData) {
        errno = EMSGSIZE;
        return false;
    }
    sockaddr_un addr;
    if (!FillAddress(WindowSocketPath(hwnd), addr))
        return false;
    std::vector<uint8_t> buf(kDatagramHeader + length);
    PutLE(&buf[0], kDatagramMagic, 4);
    PutLE(&buf[4], hwnd, 4);
    PutLE(&buf[8], message, 4);
    PutLE(&buf[12], length, 4);
    PutLE(&buf[16], static_cast<uint64_t>(wParam), 8);
    PutLE(&buf[24], static_cast<uint64_t>(lParam), 8);
    if (length)
        std::memcpy(&buf[kDatagramHeader], data, length);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_DONTWAIT makes a full receiver queue an error instead of blocking the caller.
    ssize_t n =
        ::sendto(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // close may change errno, and callers should see the error of sendto.
    int err = errno;
    ::close(fd);
    errno = err;
    return n == static_cast<ssize_t>(buf.size());
}

// The caller must hold State::m. The shared pointer returned remains usable after unlocking.
std::shared_ptr<WindowRec> FindLocked(HWND hwnd)
{
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end() || !it->second->alive)
        return nullptr;
    return it->second;
}

// The process id, asked once (and again in a forked child).
std::atomic<int32_t> g_OwnPid{0};

int32_t OwnPid()
{
    int32_t pid = g_OwnPid.load(std::memory_order_relaxed);
    // 0 means not asked yet. Two threads may both get here at first, which is harmless as they
    // store the same number. The fork hook resets it, otherwise a child would take its parent's
    // windows for its own.
    if (pid == 0) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, [] { g_OwnPid.store(0); });
        (void)registered;
        pid = static_cast<int32_t>(::getpid());
        g_OwnPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool IsLocal(HWND hwnd)
{
    return WindowProcessId(hwnd) == OwnPid();
}

bool Enqueue(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
             std::shared_ptr<std::vector<uint8_t>> data = nullptr)
{
    {
        std::lock_guard<std::mutex> g(S().m);
        auto w = FindLocked(hwnd);
        if (!w)
            return false;
        // The number is taken under the same lock as the push, so each queue ascends and RunPosted
        // need compare just the front entries.
        w->posted.push_back(Posted{S().nextSeq++, MSG{hwnd, message, wParam, lParam}, data});
    }
    Wake();
    return true;
}

// Runs every message sent from other threads that is waiting; with `drain`
// the wake-ups of the senders are read first.
bool ServeSent(bool drain = true)
{
    if (drain)
        DrainSent();
    bool any = false;
    for (;;) {
        SentMsg* sm;
        std::shared_ptr<WindowRec> w;
        {
            std::lock_guard<std::mutex> g(S().m);
            if (S().sent.empty())
                break;
            sm = S().sent.front();
            S().sent.pop_front();
            w = FindLocked(sm->hwnd);
        }
        any = true;
        // Called without the lock, so the handler may post, send or destroy windows. A window that
        // is gone answers 0.
        LRESULT r = w ? w->handler->WindowProc(sm->message, sm->wParam, sm->lParam) : 0;
        {
            // Once done is set and the lock released, the sender may return and its SentMsg
            // vanish, so sm must not be touched after this block.
            std::lock_guard<std::mutex> g(S().m);
            sm->result = r;
            sm->done = true;
        }
        // Several senders may wait on the one condition variable; each checks its own done flag.
        S().sentDone.notify_all();
    }
    return any;
}

// Receives the datagrams waiting on one window's socket.  Only peers of the
// same user are heard, and only the messages the window accepts from other
// processes: a datagram cannot carry a pointer into this process.
void ReceiveDatagrams(const std::shared_ptr<WindowRec>& w, const std::vector<UINT>& accepted)
{
    // Only the loop's thread receives.
    static std::vector<uint8_t> buf(kDatagramHeader + kDatagramMaxData + 1);
    // Reads until recvmsg reports an error, normally that nothing is waiting. A rejected datagram
    // is consumed and the loop moves on to the next.
    for (;;) {
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(w->sock, &mh, MSG_DONTWAIT);
        if (n < 0)
            return;
        bool sameUser = false;
        // The kernel attaches the sender's credentials because CreateWindowHandle set SO_PASSCRED.
        // A datagram without them leaves sameUser false and is dropped.
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cr;
                // Copied out because the control data need not be aligned for a ucred.
                std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
                sameUser = cr.uid == ::getuid();
            }
        }
        if (!sameUser || (mh.msg_flags & MSG_TRUNC) || n < static_cast<ssize_t>(kDatagramHeader))
            continue;
        const uint8_t* p = buf.data();
        uint32_t length = static_cast<uint32_t>(GetLE(p + 12, 4));
        // The target must be this very window, and the stated length must equal the bytes that
        // followed the header.
        if (GetLE(p, 4) != kDatagramMagic || GetLE(p + 4, 4) != w->hwnd ||
            length != static_cast<size_t>(n) - kDatagramHeader)
            continue;
        UINT message = static_cast<UINT>(GetLE(p + 8, 4));
        WPARAM wParam = static_cast<WPARAM>(GetLE(p + 16, 8));
        LPARAM lParam = static_cast<LPARAM>(GetLE(p + 24, 8));
        bool ok = false;
        for (UINT a : accepted)
            ok = ok || a == message;
        if (!ok)
            continue;
        if (message == WM_COPYDATA) {
            // The receive buffer is reused for the next datagram, so the queued message needs its
            // own copy. Other messages carry no data, and one that does is dropped.
            auto data =
                std::make_shared<std::vector<uint8_t>>(p + kDatagramHeader, p + kDatagramHeader + length);
            Enqueue(w->hwnd, message, wParam, lParam, data);
        } else if (length == 0) {
            Enqueue(w->hwnd, message, wParam, lParam);
        }
    }
}

// Guarded by State::m like the window map; both get and lose their entries together.
std::map<HWND, std::vector<UINT>>& Accepted()
{
    static std::map<HWND, std::vector<UINT>>* a = new std::map<HWND, std::vector<UINT>>;
    return *a;
}

void ReceiveAll()
{
    // Takes a snapshot under the lock, since ReceiveDatagrams calls Enqueue, which locks the same
    // non-recursive mutex.
    std::vector<std::pair<std::shared_ptr<WindowRec>, std::vector<UINT>>> socks;
    {
        std::lock_guard<std::mutex> g(S().m);
        for (auto& kv : S().windows)
            if (kv.second->alive && kv.second->sock >= 0)
                socks.emplace_back(kv.second, Accepted()[kv.first]);
    }
    for (auto& s : socks)
        ReceiveDatagrams(s.first, s.second);
}

// Runs the timers that are due.
void RunTimers()
{
    // Ids are collected first and looked up again one by one, because a callback may stop, restart
    // or add timers and so change the map.
    std::vector<TimerId> due;
    auto now = Clock::now();
    {
        std::lock_guard<std::mutex> g(S().m);
        for (auto& kv : S().timers)
            if (kv.second.due <= now)
                due.push_back(kv.first);
    }
    for (TimerId id : due) {
        std::shared_ptr<std::function<void()>> cb;
        {
            std::lock_guard<std::mutex> g(S().m);
            auto it = S().timers.find(id);
            // Skips a timer that an earlier callback stopped, or that already ran in a nested
            // loop.
            if (it == S().timers.end() || it->second.due > now)
                continue;
            // Counted from the present, not from the missed time: with interval 100, a timer due
            // at 1000 but run at 1350 is next due at 1450, without catching up. It is set before
            // the callback, so a nested loop does not find the timer still due.
            it->second.due = Clock::now() + std::chrono::milliseconds(it->second.intervalMs);
            cb = it->second.callback;
        }
        (*cb)();
    }
}

// Dispatches the posted messages that were queued before this call, in the
// order they were posted, across all windows.
bool RunPosted()
{
    uint64_t limit;
    {
        std::lock_guard<std::mutex> g(S().m);
        // Messages posted by handlers during this call get numbers from limit on and wait for the
        // next pass, so a handler that keeps posting to itself cannot hold the loop here.
        limit = S().nextSeq;
    }
    bool any = false;
    for (;;) {
        // Serving sent messages at every step means a blocked sender waits for one handler, not
        // for the whole backlog.
        ServeSent(false);
        std::shared_ptr<WindowRec> w;
        MSG msg{};
        std::shared_ptr<std::vector<uint8_t>> data;
        {
            std::lock_guard<std::mutex> g(S().m);
            // Picks the smallest front number: with queues {3, 7} and {5} and limit 8, the order
            // is 3, 5, 7.
            uint64_t best = limit;
            for (auto& kv : S().windows) {
                auto& q = kv.second->posted;
                if (kv.second->alive && !q.empty() && q.front().seq < best) {
                    best = q.front().seq;
                    w = kv.second;
                }
            }
            if (!w)
                break;
            msg = w->posted.front().msg;
            data = w->posted.front().data;
            // Removed before dispatch, so a handler that pumps messages itself does not meet this
            // one again.
            w->posted.pop_front();
        }
        any = true;
        if (data) {
            // Rebuilds the structure for this process: the sender's dwData travelled as lParam.
            // The structure and its bytes last just for the handler call, so a handler must copy
            // what it keeps.
            COPYDATASTRUCT cds{static_cast<uintptr_t>(msg.lParam), static_cast<uint32_t>(data->size()),
                               data->empty() ? nullptr : data->data()};
            w->handler->WindowProc(msg.message, msg.wParam, reinterpret_cast<LPARAM>(&cds));
        } else {
            w->handler->WindowProc(msg.message, msg.wParam, msg.lParam);
        }
    }
    return any;
}

// Returns how long poll may wait, where a negative value means no limit. Waiting work or a quit
// gives 0; otherwise the nearest timer shortens the wait, so -1 with timers due in 40 and 15 ms
// gives 15.
int NextTimeout(int timeoutMs)
{
    std::lock_guard<std::mutex> g(S().m);
    if (!S().sent.empty() || S().quit)
        return 0;
    for (auto& kv : S().windows)
        if (!kv.second->posted.empty())
            return 0;
    long t = timeoutMs;
    auto now = Clock::now();
    for (auto& kv : S().timers) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kv.second.due - now).count();
        if (ms < 0)
            ms = 0;
        if (t < 0 || ms < t)
            t = ms;
    }
    return static_cast<int>(t);
}

// The caller must hold State::m. The first thread noted stays the loop's thread; later calls from
// other threads change nothing.
void NoteLoopThread()
{
    if (!S().haveLoopThread) {
        S().haveLoopThread = true;
        S().loopThread = std::this_thread::get_id();
    }
}

} // namespace

// A handle is the process id shifted left by 8 bits plus a number from 1 to 255: process 0x1234
// with number 5 has 0x123405, and the shift back gives 0x1234.
int32_t WindowProcessId(HWND hwnd)
{
    return static_cast<int32_t>(hwnd >> 8);
}

std::string RuntimeFolder()
{
    return platform::win32::RuntimeFolder();
}

std::string WindowSocketPath(HWND hwnd)
{
    std::string dir = RuntimeFolder();
    if (dir.empty())
        return std::string();
    // The handle is written in decimal, so any process can work out the path from the handle
    // alone; 0x123405 gives "/w1192965".
    return dir + "/w" + std::to_string(hwnd);
}

HWND CreateWindowHandle(IWindowHandler* handler, const std::vector<UINT>& accepted)
{
    const bool reachable = !accepted.empty();
    auto w = std::make_shared<WindowRec>();
    w->handler = handler;
    uint32_t pid = static_cast<uint32_t>(::getpid());
    {
        std::lock_guard<std::mutex> g(S().m);
        NoteLoopThread();
        for (int tries = 0; tries < 256; ++tries) {
            uint32_t seq = S().nextWindow;
            // Runs from 1 to 255 and back to 1, leaving out 0. The 256 tries cover the whole
            // range, so failing means that 255 windows exist.
            S().nextWindow = S().nextWindow % 255 + 1;
            HWND h = (pid << 8) | seq;
            if (!S().windows.count(h)) {
                w->hwnd = h;
                break;
            }
        }
        if (!w->hwnd) {
            errno = EMFILE;
            return 0;
        }
        // Registered before the socket is made, which reserves the handle while the lock is
        // released; a failure below takes the entry out again.
        S().windows[w->hwnd] = w;
        Accepted()[w->hwnd] = accepted;
    }
    if (reachable) {
        w->path = WindowSocketPath(w->hwnd);
        sockaddr_un addr;
        int fd = -1;
        bool ok = !w->path.empty() && FillAddress(w->path, addr);
        if (ok) {
            fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            int on = 1;
            // A file of this name is left over from a dead process that had
            // our process id: the handle is ours now.
            ::unlink(w->path.c_str());
            // Credentials are switched on before bind, so no datagram can arrive without them. The
            // mode then limits the socket file to its owner.
            ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
                 ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::chmod(w->path.c_str(), 0600) == 0;
        }
        if (!ok) {
            // Kept because the clean-up calls may overwrite the errno that the caller is to see.
            int err = errno;
            if (fd >= 0)
                ::close(fd);
            if (!w->path.empty())
                ::unlink(w->path.c_str());
            std::lock_guard<std::mutex> g(S().m);
            S().windows.erase(w->hwnd);
            Accepted().erase(w->hwnd);
            errno = err;
            return 0;
        }
        w->sock = fd;
        // A loop already waiting built its descriptor list without this socket; waking it makes
        // the next wait include it.
        Wake();
    }
    return w->hwnd;
}

void DestroyWindowHandle(HWND hwnd)
{
    std::shared_ptr<WindowRec> w;
    {
        std::lock_guard<std::mutex> g(S().m);
        auto it = S().windows.find(hwnd);
        if (it == S().windows.end())
            return;
        w = it->second;
        // The loop may still hold this record, for instance when a handler destroys its own
        // window; the flag tells it that the window is gone.
        w->alive = false;
        w->posted.clear();
        S().windows.erase(it);
        Accepted().erase(hwnd);
        // Senders waiting for this window get 0.
        for (auto i = S().sent.begin(); i != S().sent.end();) {
            if ((*i)->hwnd == hwnd) {
                (*i)->done = true;
                // Taken off the queue under the lock, since the sender's SentMsg goes away once it
                // sees done. Its result keeps the initial 0.
                i = S().sent.erase(i);
            } else {
                ++i;
            }
        }
    }
    S().sentDone.notify_all();
    if (w->sock >= 0) {
        ::close(w->sock);
        ::unlink(w->path.c_str());
    }
}

bool IsWindow(HWND hwnd)
{
    // Another process's window is judged by its socket file, so one that accepts no outside
    // messages is not found. Handle 0 belongs to no process of ours and is answered here.
    if (!IsLocal(hwnd))
        return hwnd != 0 && ::access(WindowSocketPath(hwnd).c_str(), F_OK) == 0;
    std::lock_guard<std::mutex> g(S().m);
    return FindLocked(hwnd) != nullptr;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == 0)
        return false;
    // TRUE for a foreign window means that the datagram was handed over; the receiver may still
    // drop it if it does not accept the message.
    if (!IsLocal(hwnd))
        return SendDatagram(hwnd, message, wParam, lParam, nullptr, 0);
    return Enqueue(hwnd, message, wParam, lParam);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == 0)
        return 0;
    if (!IsLocal(hwnd)) {
        if (message == WM_COPYDATA) {
            // A pointer means nothing in another process, so dwData travels in place of lParam and
            // the bytes follow as data.
            const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (!cds)
                return 0;
            return SendDatagram(hwnd, message, wParam, static_cast<LPARAM>(cds->dwData), cds->lpData,
                                cds->cbData)
                       ? 1
                       : 0;
        }
        // Unlike a local send, this does not wait for the handler: 1 reports delivery to the
        // socket, not the handler's result.
        return SendDatagram(hwnd, message, wParam, lParam, nullptr, 0) ? 1 : 0;
    }
    std::shared_ptr<WindowRec> w;
    bool direct;
    {
        std::lock_guard<std::mutex> g(S().m);
        w = FindLocked(hwnd);
        // On the loop's own thread the handler is called directly, because queueing would wait for
        // a loop that is itself waiting here. The same holds before there is a loop thread to
        // serve the queue.
        direct = !S().haveLoopThread || S().loopThread == std::this_thread::get_id();
    }
    if (!w)
        return 0;
    if (direct)
        return w->handler->WindowProc(message, wParam, lParam);
    SentMsg sm{hwnd, message, wParam, lParam};
    std::unique_lock<std::mutex> g(S().m);
    // If the window was destroyed after the lookup, ServeSent finds no record and answers 0, so
    // the wait still ends.
    S().sent.push_back(&sm);
    WakeSent();
    S().sentDone.wait(g, [&] { return sm.done; });
    return sm.result;
}

void PostQuitMessage(int exitCode)
{
    {
        std::lock_guard<std::mutex> g(S().m);
        // The first exit code stands until ResetQuit; later calls do not replace it.
        if (!S().quit)
            S().exitCode = exitCode;
        S().quit = true;
    }
    Wake();
}

void CatchTerminationSignals(std::function<void(int)> onSignal)
{
    {
        std::lock_guard<std::mutex> g(S().m);
        // Non-blocking, so that a full pipe cannot stall the signal handler. If no pipe can be
        // made, the default signal action is set below.
        if (g_SignalPipe[0] < 0 && ::pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_SignalPipe[0] = g_SignalPipe[1] = -1;
        S().onSignal = onSignal;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // An empty function gives the signals their default action back.
    sa.sa_handler = onSignal && g_SignalPipe[1] >= 0 ? OnTerminationSignal : SIG_DFL;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Makes a waiting loop build its descriptor list again, now with the signal pipe.
    Wake();
}

int TerminationSignalCaught()
{
    return g_CaughtSignal.load(std::memory_order_acquire);
}

bool MessageLoop::QuitPosted()
{
    std::lock_guard<std::mutex> g(S().m);
    return S().quit;
}

void MessageLoop::ResetQuit()
{
    std::lock_guard<std::mutex> g(S().m);
    S().quit = false;
    S().exitCode = 0;
}

bool MessageLoop::IsLoopThread()
{
    std::lock_guard<std::mutex> g(S().m);
    return S().haveLoopThread && S().loopThread == std::this_thread::get_id();
}

// Makes one pass without waiting. Datagrams are received before RunPosted so that they are
// dispatched in the same pass, and senders that arrived meanwhile are served at the end. A quit
// does not cut the pass short; it shows in the result.
bool MessageLoop::ProcessMessages()
{
    {
        std::lock_guard<std::mutex> g(S().m);
        NoteLoopThread();
    }
    DrainWake();
    ServeSent();
    ReceiveAll();
    RunTimers();
    RunPosted();
    RunSignals();
    ServeSent();
    return !QuitPosted();
}

bool MessageLoop::PumpOnce(int timeoutMs)
{
    {
        std::lock_guard<std::mutex> g(S().m);
        NoteLoopThread();
    }
    int t = NextTimeout(timeoutMs);
    // Rebuilt for each wait, since windows and the signal pipe come and go. Which descriptor woke
    // the loop does not matter: ProcessMessages looks at every source, and its reads do not block.
    std::vector<pollfd> fds;
    fds.push_back(pollfd{S().wakeFd, POLLIN, 0});
    fds.push_back(pollfd{S().sentFd, POLLIN, 0});
    {
        std::lock_guard<std::mutex> g(S().m);
        for (auto& kv : S().windows)
            if (kv.second->alive && kv.second->sock >= 0)
                fds.push_back(pollfd{kv.second->sock, POLLIN, 0});
    }
    if (g_SignalPipe[0] >= 0)
        fds.push_back(pollfd{g_SignalPipe[0], POLLIN, 0});
    if (t != 0)
        ::poll(fds.data(), fds.size(), t);
    return ProcessMessages();
}

// Lets the loop's thread wait for fd without deadlocking against a thread that is blocked in
// SendMessage. Posted messages and timers rest meanwhile. A negative timeout waits without end.
bool MessageLoop::WaitServingSent(int fd, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        ServeSent();
        int left = -1;
        if (timeoutMs >= 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            left = ms < 0 ? 0 : static_cast<int>(ms);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {S().sentFd, POLLIN, 0}};
        int r = ::poll(fds, 2, left);
        // Hang-up and error count as ready too, leaving the caller to find out by reading.
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            return true;
        // Gives up after a poll with no time left. A wait that ran out with left above 0 goes
        // round again, which serves senders and checks fd once more; an interrupted poll is
        // retried the same way.
        if (r == 0 && left == 0)
            return false;
    }
}

int MessageLoop::Run()
{
    while (PumpOnce(-1)) {
    }
    std::lock_guard<std::mutex> g(S().m);
    return S().exitCode;
}

TimerId StartTimer(uint32_t intervalMs, std::function<void()> callback)
{
    std::lock_guard<std::mutex> g(S().m);
    // Ids start at 1, so holders such as TTimer can use 0 for "no timer".
    TimerId id = S().nextTimer++;
    S().timers[id] = Timer{intervalMs, Clock::now() + std::chrono::milliseconds(intervalMs),
                           std::make_shared<std::function<void()>>(std::move(callback))};
    // A waiting loop worked out its timeout before this timer existed and could otherwise sleep
    // past it.
    Wake();
    return id;
}

void StopTimer(TimerId id)
{
    std::lock_guard<std::mutex> g(S().m);
    // An unknown id is ignored. A callback that RunTimers has already picked up still runs to its
    // end.
    S().timers.erase(id);
}

} // namespace window
} // namespace platform
