/*
 * Gives Win32-style serial port calls on top of POSIX terminals. A port is a handle to a
 * SerialObject, which owns the device descriptor and a worker thread, and the public calls look
 * the object up before they work on it. ReadComm and WriteComm go through StartIo to
 * SerialObject::Start, which moves what it can at once and leaves the rest to the worker, which
 * polls the device, moves bytes and ends operations on their timeouts. Results travel back through
 * the caller's OVERLAPPED and its event. One mutex in each object guards the operations, the
 * timeouts and the stored DCB, and line settings are translated between DCB and termios.
 */
#include "platform/serial/Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::serial {

namespace {

using Clock = std::chrono::steady_clock;

struct SpeedEntry {
    uint32_t rate;
    speed_t speed;
};

// The one table for both directions of translation and for LineRates(). A rate missing here, such
// as 14400, is refused by SetCommState with ERROR_INVALID_PARAMETER.
const SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Returns 0 for a speed outside the table, B0 included. GetCommState uses that 0 as the sign to
// fall back to the modem's rate.
uint32_t RateOfSpeed(speed_t speed)
{
    for (const SpeedEntry& e : kSpeeds)
        if (e.speed == speed)
            return e.rate;
    return 0;
}

void SetModemLine(int fd, int bit, bool on)
{
    // A pseudo-terminal has no modem-control lines: the call has no effect there.
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

// One overlapped operation of a handle.
struct Operation {
    // While true, buffer and ov belong to a running operation and must stay valid. Once Complete
    // clears it, the worker touches neither again.
    bool active = false;
    OVERLAPPED* ov = nullptr;
    uint8_t* buffer = nullptr;
    DWORD count = 0;
    // Bytes moved so far, never above count. It becomes InternalHigh when the operation ends, also
    // after a timeout or an abort.
    DWORD done = 0;
    // False means no total limit, and totalEnd is then not looked at.
    bool hasTotal = false;
    Clock::time_point totalEnd;
    DWORD interval = 0; // 0: none
    // Start of the current gap between bytes; it has a meaning only once done is above 0.
    Clock::time_point lastByte;
};

} // namespace

// Takes ownership of the descriptor and closes it at the end. The descriptor must be non-blocking,
// because Transfer reads and writes while holding m_Lock, and a blocking call there would stall
// Start, Cancel and the destructor.
class SerialObject : public platform::win32::KernelObject {
public:
    SerialObject(int fd, std::string device, bool modem, DWORD negotiated, DWORD rate)
        : m_Fd(fd), m_Device(std::move(device)), m_bModem(modem), m_Negotiated(negotiated), m_ModemRate(rate),
          m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // Defaults reported until the first SetCommState. GetCommState overwrites the fields
        // termios can express, so mainly the XON/XOFF characters and limits and the DTR/RTS modes
        // come from here.
        std::memset(&m_Dcb, 0, sizeof m_Dcb);
        m_Dcb.DCBlength = sizeof m_Dcb;
        m_Dcb.fBinary = 1;
        m_Dcb.ByteSize = 8;
        m_Dcb.XonChar = 0x11;
        m_Dcb.XoffChar = 0x13;
        m_Dcb.XonLim = 2048;
        m_Dcb.XoffLim = 512;
        m_Dcb.fDtrControl = DTR_CONTROL_ENABLE;
        m_Dcb.fRtsControl = RTS_CONTROL_ENABLE;
        // Started last, since Run uses the lock, the wake descriptor and both operations from its
        // first pass.
        m_Thread = std::thread([this] { Run(); });
    }

    ~SerialObject() override
    {
        {
            // Pending operations are ended first, so that a caller waiting on an event wakes up.
            // The block closes before the join because Run needs the same lock to see m_bStop;
            // joining under it would deadlock.
            std::lock_guard<std::mutex> g(m_Lock);
            m_bStop = true;
            Complete(m_Read, ERROR_OPERATION_ABORTED);
            Complete(m_Write, ERROR_OPERATION_ABORTED);
        }
        // The worker may sit in poll without a time limit. If it has checked m_bStop but not yet
        // reached poll, the eventfd stays readable and poll returns at once.
        Wake();
        m_Thread.join();
        ::close(m_WakeFd);
        // A modem line's descriptor shares its lock with the line that holds the modem.
        if (!m_bModem)
            ::flock(m_Fd, LOCK_UN);
        ::close(m_Fd);
    }

    int Fd() const { return m_Fd; }
    bool IsModem() const { return m_bModem; }
    DWORD Negotiated() const { return m_Negotiated; }
    DWORD ModemRate() const { return m_ModemRate; }
    const std::string& Device() const { return m_Device; }
    std::mutex& Lock() { return m_Lock; }
    COMMTIMEOUTS& Timeouts() { return m_Timeouts; }
    DCB& StoredDcb() { return m_Dcb; }
    // Sizes noted by SetupComm and handed back by GetCommProperties; 0 until then. No buffer here
    // is sized by them.
    DWORD m_InQueue = 0;
    DWORD m_OutQueue = 0;

    // Starts a read or write; true when it completed at once.
    bool Start(bool isRead, uint8_t* buffer, DWORD count, OVERLAPPED* ov, DWORD* status)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        Operation& op = isRead ? m_Read : m_Write;
        // There is one slot for each direction, so a second read is refused while the first is
        // pending, but a read and a write can run side by side.
        if (op.active) {
            *status = ERROR_INVALID_PARAMETER;
            return true;
        }
        op = Operation{};
        op.active = true;
        op.ov = ov;
        op.buffer = buffer;
        op.count = count;
        // The event is reset before any byte moves. A signal left from an earlier use would
        // otherwise wake the waiter before this operation has ended.
        ov->Internal = STATUS_PENDING;
        ov->InternalHigh = 0;
        if (ov->hEvent)
            ResetEvent(ov->hEvent);
        const auto now = Clock::now();
        if (isRead) {
            const COMMTIMEOUTS& t = m_Timeouts;
            // Milliseconds for the whole request: with a multiplier of 10, a constant of 100 and a
            // count of 20 the limit is 10 * 20 + 100 = 300. The 64-bit cast keeps the product from
            // wrapping.
            const uint64_t total =
                uint64_t(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
            // This combination asks for a read that does not wait: it succeeds even with 0 bytes.
            // If Transfer already ended the operation because the device failed, the status is
            // taken from Internal instead.
            if (t.ReadIntervalTimeout == MAXDWORD && total == 0) {
                // Return at once with what is there.
                Transfer(op, true);
                *status = op.active ? CompleteStatus(op, NO_ERROR) : static_cast<DWORD>(op.ov->Internal);
                return true;
            }
            // Both timeouts at 0 mean the read waits until count bytes arrive, the device goes or
            // it is cancelled.
            op.hasTotal = total != 0;
            op.totalEnd = now + std::chrono::milliseconds(total);
            // MAXDWORD together with a total limit counts as no gap limit, so such a read ends
            // when it is full or the total runs out.
            op.interval = t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout;
        } else {
            const COMMTIMEOUTS& t = m_Timeouts;
            const uint64_t total =
                uint64_t(t.WriteTotalTimeoutMultiplier) * count + t.WriteTotalTimeoutConstant;
            op.hasTotal = total != 0;
            op.totalEnd = now + std::chrono::milliseconds(total);
        }
        // A first attempt on the caller's thread, which often spares the trip through the worker.
        // A count of 0 skips the loop, finds done equal to count and completes at once with
        // NO_ERROR.
        Transfer(op, isRead);
        if (op.active && op.done == op.count) {
            *status = CompleteStatus(op, NO_ERROR);
            return true;
        }
        // Transfer ended the operation itself after a device error; the status it stored is passed
        // on.
        if (!op.active) {
            *status = static_cast<DWORD>(ov->Internal);
            return true;
        }
        // The worker's current poll was set up without this operation, so it must go round again
        // to add the events and deadlines.
        Wake();
        return false;
    }

    // Ends the chosen operations with ERROR_OPERATION_ABORTED and keeps the count of bytes already
    // moved. A direction with nothing pending is left alone by Complete.
    void Cancel(bool read, bool write)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (read)
            Complete(m_Read, ERROR_OPERATION_ABORTED);
        if (write)
            Complete(m_Write, ERROR_OPERATION_ABORTED);
    }

private:
    // Moves what the line allows now; a gone device ends the operation.
    void Transfer(Operation& op, bool isRead)
    {
        // Must be called with m_Lock held. It loops until the request is full or the device has no
        // more to give or take; a full request stays active, and the caller or CheckTimes
        // completes it.
        while (op.active && op.done < op.count) {
            const ssize_t r = isRead ? ::read(m_Fd, op.buffer + op.done, op.count - op.done)
                                     : ::write(m_Fd, op.buffer + op.done, op.count - op.done);
            if (r > 0) {
                op.done += static_cast<DWORD>(r);
                op.lastByte = Clock::now();
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // A raw terminal answers 0 when nothing is there.
            if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // The device went away (the other side of a pseudo-terminal
            // closed, a hang-up) or failed: the operation ends as aborted.
            Complete(op,
                     errno == EIO ? ERROR_OPERATION_ABORTED : platform::win32::Win32ErrorFromErrno(errno));
            return;
        }
    }

    DWORD CompleteStatus(Operation& op, DWORD status)
    {
        Complete(op, status);
        return status;
    }

    // The single place where an operation ends; m_Lock must be held. An inactive operation is
    // skipped, which lets Cancel, the destructor and the hang-up path call it without checking
    // first.
    void Complete(Operation& op, DWORD status)
    {
        if (!op.active)
            return;
        op.active = false;
        // The count and the status are written before the event is set, because StartIo reads them
        // without the lock once it wakes. The OVERLAPPED may be on the waiter's stack and vanish
        // after the signal, so it is not touched afterwards.
        op.ov->InternalHigh = op.done;
        op.ov->Internal = status;
        if (op.ov->hEvent)
            SetEvent(op.ov->hEvent);
    }

    void Wake()
    {
        const uint64_t one = 1;
        // The result is not needed: a write that would block means the counter is already above
        // zero, and the worker wakes anyway.
        if (::write(m_WakeFd, &one, sizeof one) < 0) {
        }
    }

    // Ends operations whose time is up; the time to wait for the next check.
    int CheckTimes()
    {
        const auto now = Clock::now();
        // -1 makes poll wait without limit, which is right when no active operation has a
        // deadline.
        int wait = -1;
        auto consider = [&](Clock::time_point end) {
            // The cast cuts off fractions, so 1 is added to land past the deadline: 2.4 ms left
            // gives 2 + 1 = 3. Without it poll would return early and spin with a timeout of 0
            // through the last millisecond.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            const int m = ms < 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 0x7FFFFFFF));
            // Keeps the nearest deadline of both operations: with 301 from a total and 21 from a
            // gap, poll gets 21.
            if (wait < 0 || m < wait)
                wait = m;
        };
        for (Operation* op : {&m_Read, &m_Write}) {
            if (!op->active)
                continue;
            // Completes requests that Run's last Transfer filled; Transfer itself leaves them
            // active.
            if (op->done == op->count) {
                Complete(*op, NO_ERROR);
                continue;
            }
            // A timeout is a success with fewer bytes, not an error. A read of 20 that got 5 ends
            // with NO_ERROR and InternalHigh 5.
            if (op->hasTotal && now >= op->totalEnd) {
                Complete(*op, NO_ERROR);
                continue;
            }
            // The gap limit applies to reads and starts with the first byte, so a silent line does
            // not end a read through it.
            if (op == &m_Read && op->interval != 0 && op->done > 0) {
                const auto end = op->lastByte + std::chrono::milliseconds(op->interval);
                if (now >= end) {
                    Complete(*op, NO_ERROR);
                    continue;
                }
                consider(end);
            }
            if (op->hasTotal)
                consider(op->totalEnd);
        }
        return wait;
    }

    // The worker's loop: under the lock it ends what is due and picks the events, then polls
    // without the lock, then takes the lock again to move bytes. Start and Cancel can run during
    // the poll, so the operations are checked again afterwards.
    void Run()
    {
        for (;;) {
            pollfd p[2];
            int timeout;
            {
                std::lock_guard<std::mutex> g(m_Lock);
                if (m_bStop)
                    return;
                timeout = CheckTimes();
                p[0] = pollfd{m_WakeFd, POLLIN, 0};
                short events = 0;
                if (m_Read.active)
                    events |= POLLIN;
                if (m_Write.active)
                    events |= POLLOUT;
                // poll skips a negative descriptor. With the real one, a hang-up would be reported
                // even with no events asked for, and an idle port on a dead line would keep the
                // loop busy.
                p[1] = pollfd{events ? m_Fd : -1, events, 0};
            }
            const int r = ::poll(p, 2, timeout);
            // Pauses so that a poll that keeps failing does not take a whole processor. revents
            // were set to 0 above, so nothing below acts on the failure.
            if (r < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (p[0].revents & POLLIN) {
                uint64_t v;
                // Empties the eventfd, which is non-blocking, so the loop stops when the counter
                // is 0. Left unread, it would make each later poll return at once.
                while (::read(m_WakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
                }
            }
            std::lock_guard<std::mutex> g(m_Lock);
            if (p[1].fd >= 0 && p[1].revents) {
                if (m_Read.active && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
                    Transfer(m_Read, true);
                if (m_Write.active && (p[1].revents & (POLLOUT | POLLHUP | POLLERR)))
                    Transfer(m_Write, false);
                // After a hang-up, what was left has been taken: the line is gone.
                if (p[1].revents & (POLLHUP | POLLERR)) {
                    Complete(m_Read, ERROR_OPERATION_ABORTED);
                    Complete(m_Write, ERROR_OPERATION_ABORTED);
                }
            }
        }
    }

    int m_Fd;
    std::string m_Device;
    bool m_bModem;
    DWORD m_Negotiated;
    DWORD m_ModemRate;
    int m_WakeFd;
    // Guards m_bStop, both operations, the OVERLAPPED fields of a running operation, m_Timeouts
    // and m_Dcb. GetOverlappedResult and the DCB and timeout calls take it through Lock().
    std::mutex m_Lock;
    bool m_bStop = false;
    Operation m_Read;
    Operation m_Write;
    COMMTIMEOUTS m_Timeouts{};
    DCB m_Dcb{};
    std::thread m_Thread;
};

namespace {

// Null, with ERROR_INVALID_HANDLE set, for an unknown handle and for a handle of another kind of
// object. The shared pointer keeps the port alive for the length of the call, even if the handle
// is closed meanwhile.
std::shared_ptr<SerialObject> Lookup(HANDLE h)
{
    auto object = std::dynamic_pointer_cast<SerialObject>(platform::win32::LookupHandle(h));
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

bool ParseComNumber(const std::string& name, int* number)
{
    std::string s = name;
    if (s.rfind("\\\\.\\", 0) == 0)
        s = s.substr(4);
    if (s.size() < 4)
        return false;
    if (std::toupper(static_cast<unsigned char>(s[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(s[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(s[2])) != 'M')
        return false;
    int n = 0;
    for (size_t i = 3; i < s.size(); ++i) {
        // The check on n comes before the multiplication, so n stays at 99999 or below and cannot
        // overflow however many digits follow.
        if (!std::isdigit(static_cast<unsigned char>(s[i])) || n > 9999)
            return false;
        n = n * 10 + (s[i] - '0');
    }
    *number = n;
    return n >= 1;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace

// A name that is not a COM name comes back unchanged, so a device path can be passed directly.
// Otherwise the first matching entry of the map wins, and without one the number is shifted by
// one: COM3 becomes /dev/ttyS2.
std::string ComDevicePath(const std::string& name)
{
    int number = 0;
    if (!ParseComNumber(name, &number))
        return name;
    if (const char* map = std::getenv("CORVANE_COM_MAP"); map && *map) {
        std::string list(map);
        // Entries may be separated by commas or semicolons, as in
        // "COM1=/dev/pts/4,COM2=/dev/pts/5". An entry without "=" or with a bad COM name is passed
        // over.
        std::replace(list.begin(), list.end(), ',', ';');
        std::istringstream in(list);
        std::string item;
        while (std::getline(in, item, ';')) {
            const auto eq = item.find('=');
            int n = 0;
            if (eq != std::string::npos && ParseComNumber(item.substr(0, eq), &n) && n == number)
                return item.substr(eq + 1);
        }
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

// 0 stands for a rate that is not in the table: OpenRawDevice then leaves the speed as it is, and
// SetCommState refuses the call.
unsigned SpeedOfRate(uint32_t rate)
{
    for (const SpeedEntry& e : kSpeeds)
        if (e.rate == rate)
            return static_cast<unsigned>(e.speed);
    return 0;
}

std::vector<uint32_t> LineRates()
{
    std::vector<uint32_t> rates;
    for (const SpeedEntry& e : kSpeeds)
        rates.push_back(e.rate);
    return rates;
}

// Returns a descriptor the caller owns, or -1 with the last error set. A path that is not a
// terminal is still opened and locked, only without the raw settings.
int OpenRawDevice(const std::string& path, uint32_t baudRate)
{
    // O_NONBLOCK keeps the open from waiting for a carrier and lets Transfer get EAGAIN instead of
    // blocking. O_NOCTTY stops the line from becoming the program's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        platform::win32::SetLastErrorFromErrno();
        return -1;
    }
    // Gives the port a single owner among programs that use the same lock. LOCK_NB turns a port in
    // use into ERROR_ACCESS_DENIED at once instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        // CLOCAL ignores the carrier line, so a missing carrier does not count as a hang-up; CREAD
        // turns the receiver on.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        // With both at 0 a read returns at once, with 0 bytes when nothing is there. Transfer
        // relies on this; the waiting is done by poll and CheckTimes.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        const unsigned speed = SpeedOfRate(baudRate);
        if (speed != 0)
            ::cfsetspeed(&t, static_cast<speed_t>(speed));
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// The descriptor is only lent: the port still owns it and closes it. -1 for a handle that is not a
// serial port.
int CommDescriptor(HANDLE comm)
{
    auto port = std::dynamic_pointer_cast<SerialObject>(platform::win32::LookupHandle(comm));
    return port ? port->Fd() : -1;
}

// Wraps an open modem line and takes over its descriptor. The options and the rate are kept for
// GetCommConfig, and the rate also stands in for the speed in GetCommState when termios gives
// none.
HANDLE AttachCommHandle(int fd, const std::string& deviceName, DWORD negotiatedModemOptions, DWORD rate)
{
    return platform::win32::RegisterHandle(
        new SerialObject(fd, deviceName, true, negotiatedModemOptions, rate));
}

// Blocks the calling thread for the given time and leaves DTR raised, whatever its state was
// before. The saved settings go back before DTR rises, so the line has its speed again by then.
void PulseDtrLow(int fd, unsigned milliseconds)
{
    termios saved{};
    const bool tty = ::tcgetattr(fd, &saved) == 0;
    SetModemLine(fd, TIOCM_DTR, false);
    if (tty) {
        // Speed 0 is the hang-up request of the line discipline.
        termios t = saved;
        ::cfsetospeed(&t, B0);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (tty)
        ::tcsetattr(fd, TCSANOW, &saved);
    SetModemLine(fd, TIOCM_DTR, true);
}

} // namespace platform::serial

using platform::serial::Fail;
using platform::serial::Lookup;
using platform::serial::SerialObject;

HANDLE CreateCommHandle(LPCSTR name, DWORD access, DWORD shareMode, DWORD)
{
    if (name == nullptr || (access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    (void)shareMode; // serial devices are never shared
    const std::string path = platform::serial::ComDevicePath(name);
    // A rate of 0 leaves the device's speed as it was until SetCommState. The device is opened for
    // both reading and writing, even when access asks for one of them.
    const int fd = platform::serial::OpenRawDevice(path, 0);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return platform::win32::RegisterHandle(new SerialObject(fd, path, false, 0, 0));
}

namespace {

// Common path of reads and writes. Without an OVERLAPPED it waits for the end; with one it returns
// FALSE and ERROR_IO_PENDING if the operation is still running, and buffer and OVERLAPPED must
// then stay valid until it ends.
BOOL StartIo(HANDLE comm, bool isRead, void* buffer, DWORD count, LPDWORD transferred,
             LPOVERLAPPED overlapped)
{
    auto port = Lookup(comm);
    if (!port)
        return FALSE;
    if (buffer == nullptr && count != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    OVERLAPPED local{};
    HANDLE ownEvent = nullptr;
    OVERLAPPED* ov = overlapped;
    if (ov == nullptr) {
        // A blocking call runs as an overlapped one with its own event and a local OVERLAPPED. The
        // function must not return before the operation has ended, since the worker writes into
        // that local.
        ownEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        local.hEvent = ownEvent;
        ov = &local;
    }
    DWORD status = NO_ERROR;
    const bool done = port->Start(isRead, static_cast<uint8_t*>(buffer), count, ov, &status);
    if (!done && overlapped != nullptr) {
        if (transferred)
            *transferred = 0;
        return Fail(ERROR_IO_PENDING);
    }
    if (!done) {
        WaitForSingleObject(ownEvent, INFINITE);
        status = static_cast<DWORD>(local.Internal);
    }
    if (ownEvent)
        CloseHandle(ownEvent);
    // Set on errors too, so a caller can see how many bytes moved before an abort.
    if (transferred)
        *transferred = static_cast<DWORD>(ov->InternalHigh);
    if (status != NO_ERROR)
        return Fail(status);
    return TRUE;
}

} // namespace

BOOL ReadComm(HANDLE comm, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    return StartIo(comm, true, buffer, count, read, overlapped);
}

BOOL WriteComm(HANDLE comm, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    return StartIo(comm, false, const_cast<void*>(buffer), count, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE comm, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    auto port = Lookup(comm);
    if (!port || overlapped == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(port->Lock());
            if (overlapped->Internal != STATUS_PENDING) {
                if (transferred)
                    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
                const DWORD status = static_cast<DWORD>(overlapped->Internal);
                return status == NO_ERROR ? TRUE : Fail(status);
            }
        }
        // Without an event there is nothing to wait on, so a pending operation gives
        // ERROR_IO_INCOMPLETE even when wait is set.
        if (!wait || overlapped->hEvent == nullptr)
            return Fail(ERROR_IO_INCOMPLETE);
        // The event is only a hint to look again: the loop decides by Internal, read under the
        // lock.
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
}

BOOL CancelIo(HANDLE comm)
{
    auto port = Lookup(comm);
    if (!port)
        return FALSE;
    port->Cancel(true, true);
    return TRUE;
}

BOOL PurgeComm(HANDLE comm, DWORD flags)
{
    auto port = Lookup(comm);
    if (!port)
        return FALSE;
    // Aborting comes before clearing, so that a read being dropped does not still take bytes while
    // the queues are emptied.
    port->Cancel((flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0);
    if (flags & (PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        const int which = (flags & PURGE_RXCLEAR) && (flags & PURGE_TXCLEAR) ? TCIOFLUSH
                          : (flags & PURGE_RXCLEAR)                          ? TCIFLUSH
                                                                             : TCOFLUSH;
        // ENOTTY is let through, as a device that is not a terminal has no queues to flush.
        if (::tcflush(port->Fd(), which) != 0 && errno != ENOTTY)
            return Fail(platform::win32::Win32ErrorFromErrno(errno));
        if (flags & PURGE_RXCLEAR) {
            // What the line discipline had not passed on yet goes as well.
            uint8_t scratch[512];
            while (::read(port->Fd(), scratch, sizeof scratch) > 0) {
            }
        }
    }
    return TRUE;
}

BOOL ClearCommError(HANDLE comm, LPDWORD errors, COMSTAT* status)
{
    auto port = Lookup(comm);
    if (!port)
        return FALSE;
    // Line errors are not tracked, so the flags are reported as 0. The queue counts below stay 0
    // when the device does not answer the ioctl.
    if (errors)
        *errors = 0;
    if (status) {
        std::memset(status, 0, sizeof *status);
        int n = 0;
        if (::ioctl(port->Fd(), FIONREAD, &n) == 0 && n > 0)
            status->cbInQue = static_cast<DWORD>(n);
        n = 0;
        if (::ioctl(port->Fd(), TIOCOUTQ, &n) == 0 && n > 0)
            status->cbOutQue = static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL GetCommProperties(HANDLE comm, COMMPROP* properties)
{
    auto port = Lookup(comm);
    if (!port || properties == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    termios t{};
    if (::tcgetattr(port->Fd(), &t) != 0)
        return Fail(ERROR_INVALID_FUNCTION);
    std::memset(properties, 0, sizeof *properties);
    properties->wPacketLength = sizeof(COMMPROP);
    properties->wPacketVersion = 2;
    properties->dwServiceMask = 1;
    properties->dwMaxBaud = 0x10000000u;
    properties->dwProvSubType = port->IsModem() ? PST_MODEM : PST_RS232;
    properties->dwProvCapabilities = 0x00FF;
    properties->dwSettableParams = 0x007F;
    properties->dwSettableBaud = 0x1007FFFFu;
    properties->wSettableData = 0x000F;
    properties->wSettableStopParity = 0x1F07;
    properties->dwCurrentTxQueue = port->m_OutQueue;
    properties->dwCurrentRxQueue = port->m_InQueue;
    return TRUE;
}

BOOL GetCommState(HANDLE comm, DCB* dcb)
{
    auto port = Lookup(comm);
    if (!port || dcb == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    termios t{};
    if (::tcgetattr(port->Fd(), &t) != 0)
        return Fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> g(port->Lock());
    // Starts from the stored DCB and replaces what termios knows, so that a change made directly
    // on the descriptor shows up as well.
    DCB d = port->StoredDcb();
    d.BaudRate = platform::serial::RateOfSpeed(::cfgetospeed(&t));
    if (port->IsModem() && port->ModemRate() != 0 && d.BaudRate == 0)
        d.BaudRate = port->ModemRate();
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    // PARODD counts only together with PARENB; alone it still means no parity.
    d.Parity = !(t.c_cflag & PARENB) ? NOPARITY : (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    *dcb = d;
    return TRUE;
}

BOOL SetCommState(HANDLE comm, DCB* dcb)
{
    auto port = Lookup(comm);
    if (!port || dcb == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    termios t{};
    if (::tcgetattr(port->Fd(), &t) != 0)
        return Fail(ERROR_INVALID_FUNCTION);
    const unsigned speed = platform::serial::SpeedOfRate(dcb->BaudRate);
    // Checked before anything is changed, so a refused DCB leaves the line as it was. Mark and
    // space parity and 1.5 stop bits are refused too. The size check also keeps the index into
    // sizes within 0 to 3.
    if (speed == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > EVENPARITY ||
        (dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS))
        return Fail(ERROR_INVALID_PARAMETER);
    ::cfsetspeed(&t, static_cast<speed_t>(speed));
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // A ByteSize of 7 gives index 2, which is CS7.
    t.c_cflag |= sizes[dcb->ByteSize - 5];
    if (dcb->Parity == ODDPARITY)
        t.c_cflag |= PARENB | PARODD;
    else if (dcb->Parity == EVENPARITY)
        t.c_cflag |= PARENB;
    if (dcb->StopBits == TWOSTOPBITS)
        t.c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (dcb->fOutX)
        t.c_iflag |= IXON;
    if (dcb->fInX)
        t.c_iflag |= IXOFF;
    if (::tcsetattr(port->Fd(), TCSANOW, &t) != 0)
        return Fail(platform::win32::Win32ErrorFromErrno(errno));
    // Any mode other than "disable" raises the line, handshake modes included.
    platform::serial::SetModemLine(port->Fd(), TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    platform::serial::SetModemLine(port->Fd(), TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE);
    std::lock_guard<std::mutex> g(port->Lock());
    // Stored only after the device took the settings, so a failed call does not change what
    // GetCommState reports.
    port->StoredDcb() = *dcb;
    return TRUE;
}

BOOL SetupComm(HANDLE comm, DWORD inQueue, DWORD outQueue)
{
    auto port = Lookup(comm);
    if (!port)
        return FALSE;
    // Both sizes must lie between 1 and 0x100000 (1048576).
    if (inQueue == 0 || outQueue == 0 || inQueue > 0x100000 || outQueue > 0x100000)
        return Fail(ERROR_INVALID_PARAMETER);
    port->m_InQueue = inQueue;
    port->m_OutQueue = outQueue;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE comm, COMMTIMEOUTS* timeouts)
{
    auto port = Lookup(comm);
    if (!port || timeouts == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    std::lock_guard<std::mutex> g(port->Lock());
    *timeouts = port->Timeouts();
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE comm, COMMTIMEOUTS* timeouts)
{
    auto port = Lookup(comm);
    if (!port || timeouts == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    std::lock_guard<std::mutex> g(port->Lock());
    // Start reads the timeouts when an operation begins, so new values apply to later operations,
    // not to a pending one.
    port->Timeouts() = *timeouts;
    return TRUE;
}

// SetModemLine reports no failure, so the four known codes return TRUE even on a pseudo-terminal,
// where they have no effect.
BOOL EscapeCommFunction(HANDLE comm, DWORD function)
{
    auto port = Lookup(comm);
    if (!port)
        return FALSE;
    switch (function) {
    case SETDTR: platform::serial::SetModemLine(port->Fd(), TIOCM_DTR, true); return TRUE;
    case CLRDTR: platform::serial::SetModemLine(port->Fd(), TIOCM_DTR, false); return TRUE;
    case SETRTS: platform::serial::SetModemLine(port->Fd(), TIOCM_RTS, true); return TRUE;
    case CLRRTS: platform::serial::SetModemLine(port->Fd(), TIOCM_RTS, false); return TRUE;
    default: return Fail(ERROR_INVALID_PARAMETER);
    }
}

// Meant to be called twice: first with a null config or a small size to learn the size needed,
// then with a buffer that large. A modem port needs room for MODEMSETTINGS behind the fixed part,
// other ports do not.
BOOL GetCommConfig(HANDLE comm, COMMCONFIG* config, LPDWORD size)
{
    auto port = Lookup(comm);
    if (!port || size == nullptr)
        return port ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
    const DWORD fixed = static_cast<DWORD>(offsetof(COMMCONFIG, wcProviderData));
    const DWORD provider = port->IsModem() ? static_cast<DWORD>(sizeof(MODEMSETTINGS)) : 0;
    const DWORD needed = fixed + provider;
    if (config == nullptr || *size < needed) {
        *size = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memset(config, 0, needed);
    config->dwSize = needed;
    config->wVersion = 1;
    // GetCommState takes the port's lock itself, so the lock must not be held here.
    if (!GetCommState(comm, &config->dcb))
        return FALSE;
    config->dwProviderSubType = port->IsModem() ? PST_MODEM : PST_RS232;
    if (provider != 0) {
        config->dwProviderOffset = fixed;
        config->dwProviderSize = provider;
        MODEMSETTINGS m{};
        m.dwActualSize = provider;
        m.dwRequiredSize = provider;
        m.dwPreferredModemOptions = MDM_COMPRESSION | MDM_ERROR_CONTROL;
        m.dwNegotiatedModemOptions = port->Negotiated();
        m.dwNegotiatedDCERate = port->ModemRate();
        // Built in a local and copied, because the offset inside the caller's buffer need not be
        // aligned for MODEMSETTINGS.
        std::memcpy(reinterpret_cast<uint8_t*>(config) + fixed, &m, sizeof m);
    }
    *size = needed;
    return TRUE;
}
