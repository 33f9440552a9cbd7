#include "platform/tapi/Tapi.h"

#include "platform/tapi/CallRelay.h"

#include "platform/io/PeerWait.h"
#include "platform/serial/Serial.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kOurVersion = TAPI_CURRENT_VERSION;

struct DeviceEntry {
    std::string path;
    std::string name;
    bool closeDrop = true;
};

int MsSetting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != v && *end == '\0' && n > 0 && n < 3600000 ? static_cast<int>(n) : fallback;
}

// CORVANE_TAPI_LINES: "path[=name][|noclosedrop];..."
std::vector<DeviceEntry> ReadDevices()
{
    std::vector<DeviceEntry> devices;
    const char* v = std::getenv("CORVANE_TAPI_LINES");
    if (!v)
        return devices;
    std::string list(v);
    std::replace(list.begin(), list.end(), ':', ';');
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ';')) {
        if (item.empty())
            continue;
        DeviceEntry d;
        const auto bar = item.find('|');
        if (bar != std::string::npos) {
            d.closeDrop = item.substr(bar + 1).find("noclosedrop") == std::string::npos;
            item = item.substr(0, bar);
        }
        const auto eq = item.find('=');
        d.path = item.substr(0, eq);
        d.name = eq == std::string::npos ? "Modem on " + d.path : item.substr(eq + 1);
        devices.push_back(d);
    }
    return devices;
}

struct App;
struct Line;

struct Call {
    HCALL id = 0;
    HLINE line = 0;
    DWORD state = LINECALLSTATE_IDLE;
    DWORD mode = 0;
    DWORD rate = 0;
    DWORD negotiated = 0;
    DWORD origin = 0;
    std::string address;
};

struct App {
    HLINEAPP id = 0;
    HANDLE event = nullptr;
    std::deque<LINEMESSAGE> queue;
};

void SignalFd(int fd)
{
    const uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
    }
}

void DrainFd(int fd)
{
    uint64_t v;
    while (::read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
}

bool IsSignalled(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// The modem's answers kept at most while no line end comes: a modem that
// babbles cannot grow the line's memory.
constexpr size_t kMaxModemInput = 1024;
// How often a connected line looks at the modem's carrier detect.
constexpr int kCarrierCheckMs = 200;

// The data channel of a connected call.  The call's COM handles are made
// over the far side of a pseudo-terminal pair; the line's thread relays the
// modem's data to it and back, and so sees what the modem says: after its
// "NO CARRIER" (or a dropped carrier detect) the pair is closed, and every
// read and write of the handles ends at once as a lost link.
struct CallChannel {
    int near = -1;     // the line's side (master)
    int far = -1;      // the handles' side, duplicated into each handle
    std::string toApp; // modem data not yet taken by the handles' side
    std::string toModem;
    std::string tail; // the last bytes from the modem, for a text split over two reads
    ~CallChannel()
    {
        for (int fd : {near, far})
            if (fd >= 0)
                ::close(fd);
    }
};

// Relay buffers stop reading their source at this size.
constexpr size_t kRelayBuffer = 16384;

std::unique_ptr<CallChannel> OpenCallChannel()
{
    auto c = std::make_unique<CallChannel>();
    if (::openpty(&c->near, &c->far, nullptr, nullptr, nullptr) != 0)
        return nullptr;
    termios t{};
    if (::tcgetattr(c->far, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(c->far, TCSANOW, &t);
    }
    for (int fd : {c->near, c->far}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return c;
}

// Writes what the side takes now: false when the side is gone.
bool RelayWrite(int fd, std::string& from)
{
    while (!from.empty()) {
        const ssize_t r = ::write(fd, from.data(), from.size());
        if (r > 0) {
            from.erase(0, static_cast<size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// The modem's carrier detect: 1 on, 0 off, -1 where the device has none
// (a pseudo-terminal).
int CarrierDetect(int fd)
{
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0)
        return -1;
    return (bits & TIOCM_CAR) ? 1 : 0;
}

// The modem of one open line and the thread that talks to it.
struct Line {
    HLINE id = 0;
    HLINEAPP app = 0;
    DWORD device = 0;
    DWORD privileges = 0;
    DWORD_PTR instance = 0;
    DeviceEntry entry;
    int fd = -1;
    int wakeFd = -1; // a task was queued, or the line closes
    int stopFd = -1; // the line closes: every wait ends
    int dropFd = -1; // a drop was asked: the dial or answer under way ends
    std::thread thread;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
    HCALL call = 0;
    bool dataMode = false;
    std::unique_ptr<CallChannel> channel; // of the connected call
    bool carrierWatched = false;          // the device showed carrier detect at the connect
    com::io::Deadline carrierCheck{0};    // the next look at the carrier detect
    bool deviceGone = false;
    std::string input; // bytes of the modem not yet split into lines
};

struct State {
    std::mutex lock;
    std::map<HLINEAPP, std::shared_ptr<App>> apps;
    std::map<HLINE, std::shared_ptr<Line>> lines;
    std::map<HCALL, Call> calls;
    std::vector<DeviceEntry> devices;
    DWORD next = 0x100;
    LONG nextRequest = 1;
    int reinitCount = 0;
};

State& G()
{
    static State* s = new State;
    return *s;
}

DWORD NextId()
{
    return G().next++;
}

// The line and call of their handles (lock held), or none.
std::shared_ptr<Line> FindLine(HLINE id)
{
    auto it = G().lines.find(id);
    return it == G().lines.end() ? nullptr : it->second;
}

Call* FindCall(HCALL id)
{
    auto it = G().calls.find(id);
    return it == G().calls.end() ? nullptr : &it->second;
}

// Posts a message to the line's application (lock held).
void PostLocked(HLINEAPP appId, DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                DWORD_PTR p3)
{
    auto it = G().apps.find(appId);
    if (it == G().apps.end())
        return;
    LINEMESSAGE m{};
    m.hDevice = device;
    m.dwMessageID = message;
    m.dwCallbackInstance = instance;
    m.dwParam1 = p1;
    m.dwParam2 = p2;
    m.dwParam3 = p3;
    it->second->queue.push_back(m);
    SetEvent(it->second->event);
}

void SetCallState(Line& line, HCALL call, DWORD state, DWORD mode)
{
    std::lock_guard<std::mutex> g(G().lock);
    Call* c = FindCall(call);
    if (!c)
        return;
    c->state = state;
    c->mode = mode;
    PostLocked(line.app, call, LINE_CALLSTATE, line.instance, state, mode, 0);
}

void Reply(Line& line, LONG request, LONG result)
{
    std::lock_guard<std::mutex> g(G().lock);
    PostLocked(line.app, line.id, LINE_REPLY, line.instance, static_cast<DWORD_PTR>(request),
               static_cast<DWORD_PTR>(static_cast<DWORD>(result)), 0);
}

// ------------------------------------------------------------ modem dialog
//
// Every exchange with the modem (a command, a dial, an answer, a hang-up
// step) computes its deadline once and waits through the one wait on a
// peer; the line's close ends any of them at once.

// Writes to the modem within the deadline: false when not all went out.
bool WriteModem(Line& line, const std::string& text, const com::io::Deadline& deadline)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t r = ::write(line.fd, text.data() + sent, text.size() - sent);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (com::io::WaitForPeer(line.fd, POLLOUT, line.stopFd, deadline) != com::io::PeerReady)
            return false;
    }
    return true;
}

// Takes what the modem has sent into the line's input, once the wait saw
// the device readable: false when the device went away (a raw terminal
// answers 0 when nothing is there, so a readable one that gives nothing has
// hung up).  Reading stops at a line end, so that an answer is taken before
// what follows it (the data of a call right behind its CONNECT stay in the
// device); only a modem that babbles without line ends loses its oldest
// bytes.
bool ReadModemInput(Line& line)
{
    char buf[256];
    size_t got = 0;
    for (;;) {
        const ssize_t r = ::read(line.fd, buf, sizeof buf);
        if (r > 0) {
            got += static_cast<size_t>(r);
            line.input.append(buf, static_cast<size_t>(r));
            const bool lineEnd = std::memchr(buf, '\r', static_cast<size_t>(r)) != nullptr ||
                                 std::memchr(buf, '\n', static_cast<size_t>(r)) != nullptr;
            if (lineEnd)
                return true;
            if (line.input.size() > kMaxModemInput)
                line.input.erase(0, line.input.size() - kMaxModemInput);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return got > 0;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// The next answer line in the line's input (echoes of commands skipped).
bool TakeModemLine(Line& line, std::string* answer)
{
    for (;;) {
        const auto pos = line.input.find_first_of("\r\n");
        if (pos == std::string::npos)
            return false;
        std::string l = line.input.substr(0, pos);
        line.input.erase(0, pos + 1);
        while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back())))
            l.pop_back();
        if (l.empty() || l.rfind("AT", 0) == 0 || l.rfind("at", 0) == 0)
            continue;
        *answer = l;
        return true;
    }
}

// The next answer line of the modem before the deadline, or "" when the
// deadline passed, the abort descriptor was signalled or the device went.
std::string ReadModemLine(Line& line, const com::io::Deadline& deadline, int abortFd)
{
    for (;;) {
        std::string answer;
        if (TakeModemLine(line, &answer))
            return answer;
        if (com::io::WaitForPeer(line.fd, POLLIN, abortFd, deadline) != com::io::PeerReady ||
            !ReadModemInput(line))
            return std::string();
    }
}

bool Command(Line& line, const std::string& command, int ms)
{
    const com::io::Deadline deadline(ms);
    line.input.clear();
    if (!WriteModem(line, command + "\r", deadline))
        return false;
    for (;;) {
        const std::string answer = ReadModemLine(line, deadline, line.stopFd);
        if (answer == "OK")
            return true;
        if (answer.empty() || answer == "ERROR")
            return false;
    }
}

// "CONNECT 9600/ARQ/V42BIS": the rate (300 without one) and the options.
void ParseConnect(const std::string& answer, DWORD* rate, DWORD* negotiated)
{
    *rate = 300;
    *negotiated = 0;
    std::string rest = answer.substr(7);
    while (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0])))
        *rate = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10));
    std::string upper;
    for (char c : rest)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("ARQ") != std::string::npos || upper.find("LAPM") != std::string::npos ||
        upper.find("V42") != std::string::npos || upper.find("MNP") != std::string::npos)
        *negotiated |= MDM_ERROR_CONTROL;
    if (upper.find("V42BIS") != std::string::npos || upper.find("MNP5") != std::string::npos ||
        upper.find("COMP") != std::string::npos || upper.find("V44") != std::string::npos)
        *negotiated |= MDM_COMPRESSION;
}

DWORD DisconnectMode(const std::string& answer)
{
    if (answer == "BUSY")
        return LINEDISCONNECTMODE_BUSY;
    if (answer == "NO ANSWER")
        return LINEDISCONNECTMODE_NOANSWER;
    if (answer == "NO DIALTONE" || answer == "NO DIAL TONE")
        return LINEDISCONNECTMODE_NODIALTONE;
    if (answer == "NO CARRIER")
        return LINEDISCONNECTMODE_NORMAL;
    return LINEDISCONNECTMODE_UNAVAIL;
}

bool IsFinalAnswer(const std::string& a)
{
    return a.rfind("CONNECT", 0) == 0 || a == "BUSY" || a == "NO ANSWER" || a == "NO DIALTONE" ||
           a == "NO DIAL TONE" || a == "NO CARRIER" || a == "ERROR";
}

void Connected(Line& line, HCALL call, const std::string& answer)
{
    DWORD rate = 0, negotiated = 0;
    ParseConnect(answer, &rate, &negotiated);
    const bool carrier = CarrierDetect(line.fd) == 1;
    auto channel = OpenCallChannel();
    if (!channel) {
        SetCallState(line, call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
        return;
    }
    // What the modem sent right behind its CONNECT (and the line end that
    // closes it) is the call's first data.
    if (!line.input.empty() && line.input[0] == '\n')
        line.input.erase(0, 1);
    channel->toApp = line.input;
    line.input.clear();
    {
        std::lock_guard<std::mutex> g(G().lock);
        if (Call* c = FindCall(call)) {
            c->rate = rate;
            c->negotiated = negotiated;
        }
        line.dataMode = true;
        line.channel = std::move(channel);
        line.carrierWatched = carrier;
        line.carrierCheck = com::io::Deadline(kCarrierCheckMs);
    }
    SetCallState(line, call, LINECALLSTATE_CONNECTED, 0);
}

// Leaves data mode: the call's channel closes, so its COM handles end
// (lock not held).
bool EndDataMode(Line& line)
{
    std::unique_ptr<CallChannel> channel;
    bool dataMode;
    {
        std::lock_guard<std::mutex> g(G().lock);
        dataMode = line.dataMode;
        line.dataMode = false;
        channel = std::move(line.channel);
    }
    if (channel)
        RelayWrite(channel->near, channel->toApp); // what came before the end
    return dataMode;
}

// The carrier of the connected call went (the modem said so in the data, or
// its carrier detect dropped): the modem is back in command mode, and the
// application is told that the call is disconnected.
void CarrierLost(Line& line)
{
    EndDataMode(line);
    line.input.clear();
    HCALL call;
    {
        std::lock_guard<std::mutex> g(G().lock);
        call = line.call;
    }
    SetCallState(line, call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
}

// Waits for the modem's result of a dial or an answer until the deadline.
void AwaitResult(Line& line, HCALL call, const com::io::Deadline& deadline)
{
    for (;;) {
        const std::string answer = ReadModemLine(line, deadline, line.dropFd);
        if (answer.empty()) {
            if (IsSignalled(line.dropFd))
                return; // a drop (or the line's close) ends the attempt
            // No result in time: the application learns it at the deadline
            // it set, and the modem's attempt is stopped after that (any
            // character stops it); one that connected meanwhile is hung up.
            SetCallState(line, call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORESPONSE);
            const com::io::Deadline stopping(2000);
            WriteModem(line, "\r", stopping);
            if (ReadModemLine(line, stopping, line.stopFd).rfind("CONNECT", 0) == 0)
                platform::serial::PulseDtrLow(line.fd, 500);
            line.input.clear();
            return;
        }
        if (!IsFinalAnswer(answer))
            continue;
        if (answer.rfind("CONNECT", 0) == 0)
            Connected(line, call, answer);
        else
            SetCallState(line, call, LINECALLSTATE_DISCONNECTED, DisconnectMode(answer));
        return;
    }
}

// Sends the command that starts a dial or an answer, then waits for its
// result: one deadline for both.
void StartAndAwait(Line& line, HCALL call, const std::string& command, const char* waitSetting,
                   int defaultWaitMs)
{
    const com::io::Deadline deadline(MsSetting(waitSetting, defaultWaitMs));
    line.input.clear();
    WriteModem(line, command + "\r", deadline);
    AwaitResult(line, call, deadline);
}

void Dial(Line& line, HCALL call, LONG request, const std::string& number)
{
    Reply(line, request, 0);
    SetCallState(line, call, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
    SetCallState(line, call, LINECALLSTATE_DIALING, 0);
    SetCallState(line, call, LINECALLSTATE_PROCEEDING, 0);
    StartAndAwait(line, call, "ATDT" + number, "CORVANE_TAPI_DIAL_WAIT_MS", 120000);
}

void Answer(Line& line, HCALL call, LONG request)
{
    Reply(line, request, 0);
    SetCallState(line, call, LINECALLSTATE_ACCEPTED, 0);
    StartAndAwait(line, call, "ATA", "CORVANE_TAPI_ANSWER_WAIT_MS", 60000);
}

void Drop(Line& line, HCALL call, LONG request)
{
    DrainFd(line.dropFd);
    if (EndDataMode(line)) {
        // Hang-up by DTR; a modem that stays on line is escaped and hung up.
        platform::serial::PulseDtrLow(line.fd, 500);
        if (!Command(line, "AT", 1500)) {
            // The escape wants a second of silence before and after it.
            com::io::PauseUnlessAborted(line.stopFd, com::io::Deadline(1100));
            line.input.clear();
            WriteModem(line, "+++", com::io::Deadline(1000));
            const com::io::Deadline escaped(2100);
            com::io::PauseUnlessAborted(line.stopFd, com::io::Deadline(1100));
            ReadModemLine(line, escaped, line.stopFd);
            Command(line, "ATH", 3000);
        }
    } else {
        // An attempt still running is stopped; a modem on hook stays there.
        const com::io::Deadline stopping(500);
        WriteModem(line, "\r", stopping);
        ReadModemLine(line, stopping, line.stopFd);
        Command(line, "ATH", 2000);
    }
    Reply(line, request, 0);
    std::lock_guard<std::mutex> g(G().lock);
    Call* c = FindCall(call);
    if (c && c->state != LINECALLSTATE_IDLE) {
        c->state = LINECALLSTATE_IDLE;
        PostLocked(line.app, call, LINE_CALLSTATE, line.instance, LINECALLSTATE_IDLE, 0, 0);
    }
}

// A ring in command mode offers a call to an owner of the line.
void Ringing(Line& line)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (!(line.privileges & LINECALLPRIVILEGE_OWNER))
        return;
    if (line.call != 0) {
        PostLocked(line.app, line.id, LINE_LINEDEVSTATE, line.instance, LINEDEVSTATE_RINGING, 0, 0);
        return;
    }
    Call c;
    c.id = NextId();
    c.line = line.id;
    c.state = LINECALLSTATE_OFFERING;
    c.origin = 2;
    G().calls[c.id] = c;
    line.call = c.id;
    PostLocked(line.app, c.id, LINE_CALLSTATE, line.instance, LINECALLSTATE_OFFERING, 0, 0);
}

// Unsolicited answers in command mode, until a task comes.
void WatchIdle(Line& line)
{
    std::string answer;
    if (TakeModemLine(line, &answer)) {
        if (answer == "RING")
            Ringing(line);
        return;
    }
    // Nothing to wait for but the tasks once the device went away.
    const int fd = line.deviceGone ? -1 : line.fd;
    const auto r = com::io::WaitForPeer(fd, POLLIN, line.wakeFd, com::io::Deadline(-1));
    if (r == com::io::PeerAborted) {
        DrainFd(line.wakeFd);
        return;
    }
    if (r == com::io::PeerReady && ReadModemInput(line))
        return;
    line.deviceGone = true;
    std::lock_guard<std::mutex> g(G().lock);
    PostLocked(line.app, line.id, LINE_LINEDEVSTATE, line.instance, LINEDEVSTATE_OUTOFSERVICE, 0, 0);
}

// On line the line relays the call's data between the modem and the call's
// channel, and watches the carrier: the modem's result text in the data,
// and the carrier detect where the device has one.  The pump waits on both
// sides and the line's wake descriptor at once; where the device has a
// carrier detect, the wait ends at the next look at it (every
// kCarrierCheckMs, however much data passes in between), else only when
// something comes.
void WatchCall(Line& line)
{
    CallChannel* c;
    bool carrierWatched;
    {
        std::lock_guard<std::mutex> g(G().lock);
        c = line.channel.get();
        carrierWatched = line.carrierWatched;
    }
    if (!c) {
        CarrierLost(line);
        return;
    }
    pollfd p[3] = {
        {line.fd,
         static_cast<short>((c->toApp.size() < kRelayBuffer ? POLLIN : 0) |
                            (c->toModem.empty() ? 0 : POLLOUT)),
         0},
        {c->near,
         static_cast<short>((c->toModem.size() < kRelayBuffer ? POLLIN : 0) |
                            (c->toApp.empty() ? 0 : POLLOUT)),
         0},
        {line.wakeFd, POLLIN, 0},
    };
    if (::poll(p, 3, carrierWatched ? line.carrierCheck.RemainingMs() : -1) < 0 && errno != EINTR)
        return;
    if (p[2].revents & POLLIN) {
        DrainFd(line.wakeFd);
        return; // a task comes first
    }
    bool lost = false;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const size_t before = c->toApp.size();
        lost = !platform::tapi::RelayRead(line.fd, c->toApp, kRelayBuffer) ||
               platform::tapi::SaysLostCarrier(c->tail, c->toApp, before, carrierWatched);
    }
    if (p[1].revents & POLLIN)
        platform::tapi::RelayRead(c->near, c->toModem, kRelayBuffer);
    if (!c->toModem.empty())
        lost = !RelayWrite(line.fd, c->toModem) || lost;
    if (!c->toApp.empty())
        RelayWrite(c->near, c->toApp);
    if (lost) {
        CarrierLost(line);
        return;
    }
    if (carrierWatched && line.carrierCheck.Passed()) {
        if (CarrierDetect(line.fd) == 0) {
            CarrierLost(line);
            return;
        }
        line.carrierCheck = com::io::Deadline(kCarrierCheckMs);
    }
}

void RunLine(std::shared_ptr<Line> line)
{
    for (;;) {
        std::function<void()> task;
        bool dataMode;
        {
            std::lock_guard<std::mutex> g(G().lock);
            if (line->stop)
                return;
            if (!line->tasks.empty()) {
                task = std::move(line->tasks.front());
                line->tasks.pop_front();
            }
            dataMode = line->dataMode;
        }
        if (task)
            task();
        else if (dataMode)
            WatchCall(*line);
        else
            WatchIdle(*line);
    }
}

void Queue(Line& line, std::function<void()> task)
{
    line.tasks.push_back(std::move(task));
    SignalFd(line.wakeFd);
}

void CloseLineFds(Line& line)
{
    for (int* fd : {&line.fd, &line.wakeFd, &line.stopFd, &line.dropFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Stops the line's thread and closes its modem (lock not held).
void CloseLine(std::shared_ptr<Line> line)
{
    {
        std::lock_guard<std::mutex> g(G().lock);
        line->stop = true;
    }
    SignalFd(line->stopFd);
    SignalFd(line->dropFd);
    SignalFd(line->wakeFd);
    if (line->thread.joinable())
        line->thread.join();
    HCALL call;
    {
        std::lock_guard<std::mutex> g(G().lock);
        call = line->call;
        line->call = 0;
    }
    // The line drops its call when it closes.
    if (EndDataMode(*line) && call != 0)
        platform::serial::PulseDtrLow(line->fd, 500);
    std::lock_guard<std::mutex> g(G().lock);
    for (auto it = G().calls.begin(); it != G().calls.end();) {
        if (it->second.line == line->id)
            it = G().calls.erase(it);
        else
            ++it;
    }
    CloseLineFds(*line);
}

// Checks an application handle and a device id (lock held): 0 or the error.
LONG CheckDevice(HLINEAPP lineApp, DWORD deviceId)
{
    if (!G().apps.count(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceId >= G().devices.size())
        return LINEERR_BADDEVICEID;
    return 0;
}

// Starts the answer of a query in the caller's record: checks the record and
// its size, and clears it but for its total size.  0 or the error.
template <class Record>
LONG ClearRecord(Record* record)
{
    if (!record)
        return LINEERR_INVALPOINTER;
    if (record->dwTotalSize < sizeof(Record))
        return LINEERR_STRUCTURETOOSMALL;
    const DWORD total = record->dwTotalSize;
    std::memset(record, 0, sizeof *record);
    record->dwTotalSize = total;
    record->dwNeededSize = record->dwUsedSize = static_cast<DWORD>(sizeof(Record));
    return 0;
}

// Puts a text behind the fixed part of a record when it fits there, with its
// offset and size; the needed size counts it in any case.
template <class Record>
void AppendText(Record* record, const std::string& text, DWORD* offset, DWORD* size)
{
    if (text.empty())
        return;
    const DWORD needed = static_cast<DWORD>(sizeof(Record) + text.size() + 1);
    record->dwNeededSize = needed;
    if (needed > record->dwTotalSize)
        return;
    std::memcpy(reinterpret_cast<char*>(record) + sizeof(Record), text.c_str(), text.size() + 1);
    *offset = static_cast<DWORD>(sizeof(Record));
    *size = static_cast<DWORD>(text.size() + 1);
    record->dwUsedSize = needed;
}

} // namespace

namespace platform::tapi {

void SimulateReinitialisation(int count)
{
    std::lock_guard<std::mutex> g(G().lock);
    G().reinitCount = count;
}

} // namespace platform::tapi

LONG lineInitializeEx(HLINEAPP* lineApp, HINSTANCE, void*, LPCSTR, LPDWORD numDevs, LPDWORD apiVersion,
                      LINEINITIALIZEEXPARAMS* params)
{
    if (!lineApp || !numDevs || !apiVersion || !params ||
        params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS))
        return LINEERR_INVALPOINTER;
    std::lock_guard<std::mutex> g(G().lock);
    if (G().reinitCount > 0) {
        --G().reinitCount;
        return LINEERR_REINIT;
    }
    if (params->dwOptions != LINEINITIALIZEEXOPTION_USEEVENT)
        return LINEERR_INVALPARAM;
    G().devices = ReadDevices();
    auto app = std::make_shared<App>();
    app->id = NextId();
    app->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (app->event == nullptr)
        return LINEERR_NOMEM;
    G().apps[app->id] = app;
    *lineApp = app->id;
    *numDevs = static_cast<DWORD>(G().devices.size());
    *apiVersion = std::min(*apiVersion, kOurVersion);
    params->hEvent = app->event;
    params->dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
    return 0;
}

LONG lineShutdown(HLINEAPP lineApp)
{
    std::vector<std::shared_ptr<Line>> lines;
    std::shared_ptr<App> app;
    {
        std::lock_guard<std::mutex> g(G().lock);
        auto it = G().apps.find(lineApp);
        if (it == G().apps.end())
            return LINEERR_INVALAPPHANDLE;
        app = it->second;
        for (auto l = G().lines.begin(); l != G().lines.end();) {
            if (l->second->app == lineApp) {
                lines.push_back(l->second);
                l = G().lines.erase(l);
            } else {
                ++l;
            }
        }
    }
    for (auto& l : lines)
        CloseLine(l);
    std::lock_guard<std::mutex> g(G().lock);
    G().apps.erase(lineApp);
    CloseHandle(app->event);
    return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceId, DWORD lowVersion, DWORD highVersion,
                             LPDWORD apiVersion, LINEEXTENSIONID* extensionId)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (const LONG r = CheckDevice(lineApp, deviceId))
        return r;
    if (!apiVersion)
        return LINEERR_INVALPOINTER;
    if (lowVersion > kOurVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = std::min(highVersion, kOurVersion);
    if (extensionId)
        std::memset(extensionId, 0, sizeof *extensionId);
    return 0;
}

LONG lineGetDevCaps(HLINEAPP lineApp, DWORD deviceId, DWORD, DWORD, LINEDEVCAPS* caps)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (const LONG r = CheckDevice(lineApp, deviceId))
        return r;
    if (const LONG r = ClearRecord(caps))
        return r;
    const DeviceEntry& d = G().devices[deviceId];
    caps->dwPermanentLineID = 0x1000 + deviceId;
    caps->dwStringFormat = STRINGFORMAT_ASCII;
    caps->dwAddressModes = LINEADDRESSMODE_ADDRESSID;
    caps->dwNumAddresses = 1;
    caps->dwBearerModes = LINEBEARERMODE_VOICE;
    caps->dwMaxRate = 115200;
    caps->dwMediaModes = LINEMEDIAMODE_DATAMODEM;
    caps->dwDevCapFlags = d.closeDrop ? LINEDEVCAPFLAGS_CLOSEDROP : 0;
    caps->dwLineStates =
        LINEDEVSTATE_RINGING | LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE;
    AppendText(caps, d.name, &caps->dwLineNameOffset, &caps->dwLineNameSize);
    return 0;
}

LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD deviceId, DWORD addressId, DWORD, DWORD,
                        LINEADDRESSCAPS* caps)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (const LONG r = CheckDevice(lineApp, deviceId))
        return r;
    if (!caps)
        return LINEERR_INVALPOINTER;
    if (addressId != 0)
        return LINEERR_INVALADDRESS;
    if (const LONG r = ClearRecord(caps))
        return r;
    caps->dwLineDeviceID = deviceId;
    caps->dwCallFeatures = LINECALLFEATURE_ANSWER;
    return 0;
}

LONG lineOpen(HLINEAPP lineApp, DWORD deviceId, HLINE* lineOut, DWORD apiVersion, DWORD, DWORD_PTR instance,
              DWORD privileges, DWORD mediaModes, const LINECALLPARAMS*)
{
    DeviceEntry entry;
    {
        std::lock_guard<std::mutex> g(G().lock);
        if (!G().apps.count(lineApp))
            return LINEERR_INVALAPPHANDLE;
        if (deviceId >= G().devices.size())
            return LINEERR_BADDEVICEID;
        if (!lineOut)
            return LINEERR_INVALPOINTER;
        if (apiVersion < 0x00010004u || apiVersion > kOurVersion)
            return LINEERR_INCOMPATIBLEAPIVERSION;
        if (!(mediaModes & LINEMEDIAMODE_DATAMODEM))
            return LINEERR_INVALPARAM;
        for (auto& l : G().lines)
            if (l.second->device == deviceId)
                return LINEERR_ALLOCATED;
        entry = G().devices[deviceId];
    }
    const int fd = platform::serial::OpenRawDevice(entry.path, 115200);
    if (fd < 0)
        return GetLastError() == ERROR_ACCESS_DENIED ? LINEERR_ALLOCATED : LINEERR_RESOURCEUNAVAIL;
    auto line = std::make_shared<Line>();
    line->app = lineApp;
    line->device = deviceId;
    line->privileges = privileges;
    line->instance = instance;
    line->entry = entry;
    line->fd = fd;
    line->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    line->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    line->dropFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The modem must answer before the line counts as open.
    bool ok = Command(*line, "ATE0V1", MsSetting("CORVANE_TAPI_MODEM_WAIT_MS", 3000));
    if (ok && (privileges & LINECALLPRIVILEGE_OWNER))
        ok = Command(*line, "ATS0=0", 3000);
    if (!ok) {
        CloseLineFds(*line);
        return LINEERR_OPERATIONFAILED;
    }
    std::lock_guard<std::mutex> g(G().lock);
    line->id = NextId();
    G().lines[line->id] = line;
    *lineOut = line->id;
    line->thread = std::thread(RunLine, line);
    PostLocked(lineApp, line->id, LINE_LINEDEVSTATE, instance, LINEDEVSTATE_OPEN, 0, 0);
    return 0;
}

LONG lineClose(HLINE lineId)
{
    std::shared_ptr<Line> line;
    {
        std::lock_guard<std::mutex> g(G().lock);
        line = FindLine(lineId);
        if (!line)
            return LINEERR_INVALLINEHANDLE;
        G().lines.erase(lineId);
    }
    CloseLine(line);
    return 0;
}

LONG lineGetAddressStatus(HLINE lineId, DWORD addressId, LINEADDRESSSTATUS* status)
{
    std::lock_guard<std::mutex> g(G().lock);
    auto line = FindLine(lineId);
    if (!line)
        return LINEERR_INVALLINEHANDLE;
    if (!status)
        return LINEERR_INVALPOINTER;
    if (addressId != 0)
        return LINEERR_INVALADDRESS;
    if (const LONG r = ClearRecord(status))
        return r;
    status->dwNumInUse = 1;
    status->dwNumActiveCalls = line->call != 0 ? 1 : 0;
    status->dwAddressFeatures = line->call == 0 ? LINEADDRFEATURE_MAKECALL : 0;
    return 0;
}

LONG lineSetStatusMessages(HLINE lineId, DWORD, DWORD)
{
    std::lock_guard<std::mutex> g(G().lock);
    return FindLine(lineId) ? 0 : LINEERR_INVALLINEHANDLE;
}

LONG lineSetDevConfig(DWORD deviceId, LPCVOID config, DWORD, LPCSTR deviceClass)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (deviceId >= G().devices.size())
        return LINEERR_BADDEVICEID;
    if (!config || !deviceClass || std::strcmp(deviceClass, "comm/datamodem") != 0)
        return LINEERR_INVALPARAM;
    return 0;
}

LONG lineMakeCall(HLINE lineId, HCALL* callOut, LPCSTR destAddress, DWORD, const LINECALLPARAMS* params)
{
    std::lock_guard<std::mutex> g(G().lock);
    auto line = FindLine(lineId);
    if (!line)
        return LINEERR_INVALLINEHANDLE;
    if (!callOut)
        return LINEERR_INVALPOINTER;
    if (params && params->dwMediaMode != LINEMEDIAMODE_DATAMODEM)
        return LINEERR_INVALPARAM;
    std::string number = destAddress ? destAddress : "";
    if (number.empty() || number.size() > 64)
        return LINEERR_INVALADDRESS;
    for (char c : number)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || std::strchr("*#,WwPpTt!@ -()+", c)))
            return LINEERR_INVALADDRESS;
    if (line->call != 0)
        return LINEERR_CALLUNAVAIL;
    Call c;
    c.id = NextId();
    c.line = lineId;
    c.state = LINECALLSTATE_IDLE;
    c.address = number;
    c.origin = 1;
    G().calls[c.id] = c;
    line->call = c.id;
    *callOut = c.id;
    const LONG request = G().nextRequest++;
    Line* l = line.get();
    const HCALL id = c.id;
    Queue(*line, [l, id, request, number] { Dial(*l, id, request, number); });
    return request;
}

namespace {

// Queues an asynchronous request on the line of a call (lock held): the
// request id, or the error.
LONG QueueCallRequest(HCALL callId, DWORD wantedState, void (*run)(Line&, HCALL, LONG))
{
    const Call* call = FindCall(callId);
    if (!call)
        return LINEERR_INVALCALLHANDLE;
    if (wantedState != 0 && call->state != wantedState)
        return LINEERR_INVALCALLSTATE;
    auto line = FindLine(call->line);
    if (!line)
        return LINEERR_INVALCALLHANDLE;
    const LONG request = G().nextRequest++;
    if (run == Drop)
        SignalFd(line->dropFd);
    Line* l = line.get();
    Queue(*line, [l, callId, request, run] { run(*l, callId, request); });
    return request;
}

} // namespace

LONG lineAnswer(HCALL callId, LPCSTR, DWORD)
{
    std::lock_guard<std::mutex> g(G().lock);
    return QueueCallRequest(callId, LINECALLSTATE_OFFERING, Answer);
}

LONG lineDrop(HCALL callId, LPCSTR, DWORD)
{
    std::lock_guard<std::mutex> g(G().lock);
    return QueueCallRequest(callId, 0, Drop);
}

LONG lineDeallocateCall(HCALL callId)
{
    std::lock_guard<std::mutex> g(G().lock);
    const Call* call = FindCall(callId);
    if (!call)
        return LINEERR_INVALCALLHANDLE;
    if (auto line = FindLine(call->line); line && line->call == callId)
        line->call = 0;
    G().calls.erase(callId);
    return 0;
}

LONG lineGetID(HLINE lineId, DWORD, HCALL callId, DWORD select, VARSTRING* deviceId, LPCSTR deviceClass)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (!deviceId || !deviceClass)
        return LINEERR_INVALPOINTER;
    if (std::strcmp(deviceClass, "comm/datamodem") != 0)
        return LINEERR_NODEVICE;
    if (const LONG r = ClearRecord(deviceId))
        return r;
    std::shared_ptr<Line> line;
    const Call* call = nullptr;
    if (select == LINECALLSELECT_CALL) {
        call = FindCall(callId);
        if (!call)
            return LINEERR_INVALCALLHANDLE;
        line = FindLine(call->line);
    } else {
        line = FindLine(lineId);
    }
    if (!line)
        return LINEERR_INVALLINEHANDLE;
    const std::string& name = line->entry.name;
    const DWORD stringSize = static_cast<DWORD>(sizeof(HANDLE) + name.size() + 1);
    deviceId->dwNeededSize = static_cast<DWORD>(sizeof(VARSTRING)) + stringSize;
    if (deviceId->dwNeededSize > deviceId->dwTotalSize)
        return 0;
    HANDLE handle = nullptr;
    if (call != nullptr) {
        if (call->state != LINECALLSTATE_CONNECTED)
            return LINEERR_INVALCALLSTATE;
        const int fd = line->channel ? ::fcntl(line->channel->far, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0)
            return LINEERR_RESOURCEUNAVAIL;
        handle = platform::serial::AttachCommHandle(fd, line->entry.path, call->negotiated, call->rate);
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(deviceId) + sizeof(VARSTRING);
    std::memcpy(p, &handle, sizeof handle);
    std::memcpy(p + sizeof handle, name.c_str(), name.size() + 1);
    deviceId->dwStringFormat = STRINGFORMAT_BINARY;
    deviceId->dwStringOffset = sizeof(VARSTRING);
    deviceId->dwStringSize = stringSize;
    deviceId->dwUsedSize = deviceId->dwNeededSize;
    return 0;
}

LONG lineGetCallInfo(HCALL callId, LINECALLINFO* info)
{
    std::lock_guard<std::mutex> g(G().lock);
    const Call* c = FindCall(callId);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    if (const LONG r = ClearRecord(info))
        return r;
    info->hLine = c->line;
    if (auto line = FindLine(c->line))
        info->dwLineDeviceID = line->device;
    info->dwBearerMode = LINEBEARERMODE_VOICE;
    info->dwRate = c->rate;
    info->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    info->dwOrigin = c->origin;
    AppendText(info, c->address, &info->dwDisplayableAddressOffset, &info->dwDisplayableAddressSize);
    return 0;
}

LONG lineGetCallStatus(HCALL callId, LINECALLSTATUS* status)
{
    std::lock_guard<std::mutex> g(G().lock);
    const Call* c = FindCall(callId);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    if (const LONG r = ClearRecord(status))
        return r;
    status->dwCallState = c->state;
    status->dwCallStateMode = c->mode;
    status->dwCallPrivilege = LINECALLPRIVILEGE_OWNER;
    return 0;
}

LONG lineGetMessage(HLINEAPP lineApp, LINEMESSAGE* message, DWORD timeout)
{
    if (!message)
        return LINEERR_INVALPOINTER;
    const com::io::Deadline deadline(timeout == INFINITE ? -1 : static_cast<int64_t>(timeout));
    for (;;) {
        HANDLE event;
        {
            std::lock_guard<std::mutex> g(G().lock);
            auto it = G().apps.find(lineApp);
            if (it == G().apps.end())
                return LINEERR_INVALAPPHANDLE;
            App& app = *it->second;
            if (!app.queue.empty()) {
                *message = app.queue.front();
                app.queue.pop_front();
                if (app.queue.empty())
                    ResetEvent(app.event);
                return 0;
            }
            ResetEvent(app.event);
            event = app.event;
        }
        if (deadline.Passed())
            return LINEERR_OPERATIONFAILED;
        const int left = deadline.RemainingMs();
        WaitForSingleObject(event, left < 0 ? INFINITE : static_cast<DWORD>(left));
    }
}

namespace platform::tapi {

void PostTestMessage(HLINEAPP lineApp, const LINEMESSAGE& message)
{
    std::lock_guard<std::mutex> g(G().lock);
    PostLocked(lineApp, message.hDevice, message.dwMessageID, message.dwCallbackInstance, message.dwParam1,
               message.dwParam2, message.dwParam3);
}

} // namespace platform::tapi
