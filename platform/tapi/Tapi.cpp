#include "platform/tapi/Tapi.h"

#include "platform/serial/Serial.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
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

using Clock = std::chrono::steady_clock;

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

// The modem of one open line and the thread that talks to it.
struct Line {
    HLINE id = 0;
    HLINEAPP app = 0;
    DWORD device = 0;
    DWORD privileges = 0;
    DWORD_PTR instance = 0;
    DeviceEntry entry;
    int fd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
    std::atomic<bool> dropRequested{false};
    HCALL call = 0;
    bool dataMode = false;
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
    auto it = G().calls.find(call);
    if (it == G().calls.end())
        return;
    it->second.state = state;
    it->second.mode = mode;
    PostLocked(line.app, call, LINE_CALLSTATE, line.instance, state, mode, 0);
}

void Reply(Line& line, LONG request, LONG result)
{
    std::lock_guard<std::mutex> g(G().lock);
    PostLocked(line.app, line.id, LINE_REPLY, line.instance, static_cast<DWORD_PTR>(request),
               static_cast<DWORD_PTR>(static_cast<DWORD>(result)), 0);
}

// ------------------------------------------------------------ modem dialog

void WriteModem(Line& line, const std::string& text)
{
    size_t sent = 0;
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (sent < text.size() && Clock::now() < end) {
        const ssize_t r = ::write(line.fd, text.data() + sent, text.size() - sent);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{line.fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
}

// The next answer line of the modem within the time (echoes of commands
// skipped), or "" on time-out, stop or a drop request (when `droppable`).
std::string ReadModemLine(Line& line, int ms, bool droppable)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (;;) {
            const auto pos = line.input.find_first_of("\r\n");
            if (pos == std::string::npos)
                break;
            std::string l = line.input.substr(0, pos);
            line.input.erase(0, pos + 1);
            while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back())))
                l.pop_back();
            if (l.empty() || l.rfind("AT", 0) == 0 || l.rfind("at", 0) == 0)
                continue;
            return l;
        }
        const auto now = Clock::now();
        if (now >= end || (droppable && line.dropRequested))
            return std::string();
        {
            std::lock_guard<std::mutex> g(G().lock);
            if (line.stop)
                return std::string();
        }
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
        pollfd p[2] = {{line.fd, POLLIN, 0}, {line.wakeFd, POLLIN, 0}};
        ::poll(p, 2, std::min(left, 100));
        if (p[1].revents & POLLIN) {
            uint64_t v;
            while (::read(line.wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
            }
        }
        if (p[0].revents & POLLIN) {
            char buf[256];
            const ssize_t r = ::read(line.fd, buf, sizeof buf);
            if (r > 0)
                line.input.append(buf, static_cast<size_t>(r));
        }
    }
}

bool Command(Line& line, const std::string& command, int ms)
{
    line.input.clear();
    WriteModem(line, command + "\r");
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0)
            return false;
        const std::string answer = ReadModemLine(line, left, false);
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
    {
        std::lock_guard<std::mutex> g(G().lock);
        auto it = G().calls.find(call);
        if (it != G().calls.end()) {
            it->second.rate = rate;
            it->second.negotiated = negotiated;
        }
        line.dataMode = true;
    }
    SetCallState(line, call, LINECALLSTATE_CONNECTED, 0);
}

// Waits for the modem's result of a dial or an answer.
void AwaitResult(Line& line, HCALL call, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        const std::string answer = left > 0 ? ReadModemLine(line, left, true) : std::string();
        if (answer.empty()) {
            if (line.dropRequested)
                return; // the drop ends the attempt
            // No result in time: any character stops the modem's attempt.
            WriteModem(line, "\r");
            ReadModemLine(line, 2000, false);
            SetCallState(line, call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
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

void Dial(Line& line, HCALL call, LONG request, const std::string& number)
{
    Reply(line, request, 0);
    SetCallState(line, call, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
    line.input.clear();
    WriteModem(line, "ATDT" + number + "\r");
    SetCallState(line, call, LINECALLSTATE_DIALING, 0);
    SetCallState(line, call, LINECALLSTATE_PROCEEDING, 0);
    AwaitResult(line, call, MsSetting("CORVANE_TAPI_DIAL_WAIT_MS", 120000));
}

void Answer(Line& line, HCALL call, LONG request)
{
    Reply(line, request, 0);
    SetCallState(line, call, LINECALLSTATE_ACCEPTED, 0);
    line.input.clear();
    WriteModem(line, "ATA\r");
    AwaitResult(line, call, MsSetting("CORVANE_TAPI_ANSWER_WAIT_MS", 60000));
}

void Drop(Line& line, HCALL call, LONG request)
{
    bool dataMode;
    {
        std::lock_guard<std::mutex> g(G().lock);
        dataMode = line.dataMode;
    }
    if (dataMode) {
        // Hang-up by DTR; a modem that stays on line is escaped and hung up.
        platform::serial::PulseDtrLow(line.fd, 500);
        if (!Command(line, "AT", 1500)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            line.input.clear();
            WriteModem(line, "+++");
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            ReadModemLine(line, 1000, false);
            Command(line, "ATH", 3000);
        }
    } else {
        // An attempt still running is stopped; a modem on hook stays there.
        WriteModem(line, "\r");
        ReadModemLine(line, 500, false);
        Command(line, "ATH", 2000);
    }
    {
        std::lock_guard<std::mutex> g(G().lock);
        line.dataMode = false;
    }
    line.dropRequested = false;
    Reply(line, request, 0);
    std::lock_guard<std::mutex> g(G().lock);
    auto it = G().calls.find(call);
    if (it != G().calls.end() && it->second.state != LINECALLSTATE_IDLE) {
        it->second.state = LINECALLSTATE_IDLE;
        PostLocked(line.app, call, LINE_CALLSTATE, line.instance, LINECALLSTATE_IDLE, 0, 0);
    }
}

// Unsolicited answers in command mode: a ring offers a call to an owner.
void WatchIdle(Line& line)
{
    const std::string answer = ReadModemLine(line, 200, false);
    if (answer != "RING")
        return;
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
        if (task) {
            task();
            continue;
        }
        if (dataMode) {
            // The data channel belongs to the COM handle of the call.
            pollfd p{line->wakeFd, POLLIN, 0};
            ::poll(&p, 1, 200);
            uint64_t v;
            while (::read(line->wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
            }
            continue;
        }
        WatchIdle(*line);
    }
}

void Wake(Line& line)
{
    const uint64_t one = 1;
    if (::write(line.wakeFd, &one, sizeof one) < 0) {
    }
}

void Queue(Line& line, std::function<void()> task)
{
    line.tasks.push_back(std::move(task));
    Wake(line);
}

// Stops the line's thread and closes its modem (lock not held).
void CloseLine(std::shared_ptr<Line> line)
{
    {
        std::lock_guard<std::mutex> g(G().lock);
        line->stop = true;
    }
    Wake(*line);
    if (line->thread.joinable())
        line->thread.join();
    HCALL call;
    {
        std::lock_guard<std::mutex> g(G().lock);
        call = line->call;
        line->call = 0;
    }
    // The line drops its call when it closes.
    bool dataMode = line->dataMode;
    if (call != 0 && dataMode)
        platform::serial::PulseDtrLow(line->fd, 500);
    std::lock_guard<std::mutex> g(G().lock);
    for (auto it = G().calls.begin(); it != G().calls.end();) {
        if (it->second.line == line->id)
            it = G().calls.erase(it);
        else
            ++it;
    }
    if (line->fd >= 0)
        ::close(line->fd);
    line->fd = -1;
    if (line->wakeFd >= 0)
        ::close(line->wakeFd);
    line->wakeFd = -1;
}

std::shared_ptr<Line> FindLine(HLINE id)
{
    auto it = G().lines.find(id);
    return it == G().lines.end() ? nullptr : it->second;
}

bool FitsFixed(DWORD total, size_t fixed)
{
    return total >= fixed;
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
    if (!G().apps.count(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceId >= G().devices.size())
        return LINEERR_BADDEVICEID;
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
    if (!G().apps.count(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceId >= G().devices.size())
        return LINEERR_BADDEVICEID;
    if (!caps)
        return LINEERR_INVALPOINTER;
    if (!FitsFixed(caps->dwTotalSize, sizeof(LINEDEVCAPS)))
        return LINEERR_STRUCTURETOOSMALL;
    const DeviceEntry& d = G().devices[deviceId];
    const DWORD total = caps->dwTotalSize;
    std::memset(caps, 0, sizeof *caps);
    caps->dwTotalSize = total;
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
    const DWORD needed = static_cast<DWORD>(sizeof(LINEDEVCAPS) + d.name.size() + 1);
    caps->dwNeededSize = needed;
    caps->dwUsedSize = sizeof(LINEDEVCAPS);
    if (needed <= total) {
        std::memcpy(reinterpret_cast<char*>(caps) + sizeof(LINEDEVCAPS), d.name.c_str(), d.name.size() + 1);
        caps->dwLineNameOffset = sizeof(LINEDEVCAPS);
        caps->dwLineNameSize = static_cast<DWORD>(d.name.size() + 1);
        caps->dwUsedSize = needed;
    }
    return 0;
}

LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD deviceId, DWORD addressId, DWORD, DWORD,
                        LINEADDRESSCAPS* caps)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (!G().apps.count(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceId >= G().devices.size())
        return LINEERR_BADDEVICEID;
    if (!caps)
        return LINEERR_INVALPOINTER;
    if (addressId != 0)
        return LINEERR_INVALADDRESS;
    if (!FitsFixed(caps->dwTotalSize, sizeof(LINEADDRESSCAPS)))
        return LINEERR_STRUCTURETOOSMALL;
    const DWORD total = caps->dwTotalSize;
    std::memset(caps, 0, sizeof *caps);
    caps->dwTotalSize = total;
    caps->dwNeededSize = caps->dwUsedSize = sizeof(LINEADDRESSCAPS);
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
    // The modem must answer before the line counts as open.
    bool ok = Command(*line, "ATE0V1", MsSetting("CORVANE_TAPI_MODEM_WAIT_MS", 3000));
    if (ok && (privileges & LINECALLPRIVILEGE_OWNER))
        ok = Command(*line, "ATS0=0", 3000);
    if (!ok) {
        ::close(line->fd);
        ::close(line->wakeFd);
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
    if (!FitsFixed(status->dwTotalSize, sizeof(LINEADDRESSSTATUS)))
        return LINEERR_STRUCTURETOOSMALL;
    const DWORD total = status->dwTotalSize;
    std::memset(status, 0, sizeof *status);
    status->dwTotalSize = total;
    status->dwNeededSize = status->dwUsedSize = sizeof(LINEADDRESSSTATUS);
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

LONG lineAnswer(HCALL callId, LPCSTR, DWORD)
{
    std::lock_guard<std::mutex> g(G().lock);
    auto it = G().calls.find(callId);
    if (it == G().calls.end())
        return LINEERR_INVALCALLHANDLE;
    if (it->second.state != LINECALLSTATE_OFFERING)
        return LINEERR_INVALCALLSTATE;
    auto line = FindLine(it->second.line);
    if (!line)
        return LINEERR_INVALCALLHANDLE;
    const LONG request = G().nextRequest++;
    Line* l = line.get();
    Queue(*line, [l, callId, request] { Answer(*l, callId, request); });
    return request;
}

LONG lineDrop(HCALL callId, LPCSTR, DWORD)
{
    std::lock_guard<std::mutex> g(G().lock);
    auto it = G().calls.find(callId);
    if (it == G().calls.end())
        return LINEERR_INVALCALLHANDLE;
    auto line = FindLine(it->second.line);
    if (!line)
        return LINEERR_INVALCALLHANDLE;
    const LONG request = G().nextRequest++;
    line->dropRequested = true;
    Line* l = line.get();
    Queue(*line, [l, callId, request] { Drop(*l, callId, request); });
    return request;
}

LONG lineDeallocateCall(HCALL callId)
{
    std::lock_guard<std::mutex> g(G().lock);
    auto it = G().calls.find(callId);
    if (it == G().calls.end())
        return LINEERR_INVALCALLHANDLE;
    if (auto line = FindLine(it->second.line); line && line->call == callId)
        line->call = 0;
    G().calls.erase(it);
    return 0;
}

LONG lineGetID(HLINE lineId, DWORD, HCALL callId, DWORD select, VARSTRING* deviceId, LPCSTR deviceClass)
{
    std::lock_guard<std::mutex> g(G().lock);
    if (!deviceId || !deviceClass)
        return LINEERR_INVALPOINTER;
    if (std::strcmp(deviceClass, "comm/datamodem") != 0)
        return LINEERR_NODEVICE;
    if (!FitsFixed(deviceId->dwTotalSize, sizeof(VARSTRING)))
        return LINEERR_STRUCTURETOOSMALL;
    std::shared_ptr<Line> line;
    const Call* call = nullptr;
    if (select == LINECALLSELECT_CALL) {
        auto it = G().calls.find(callId);
        if (it == G().calls.end())
            return LINEERR_INVALCALLHANDLE;
        call = &it->second;
        line = FindLine(call->line);
    } else {
        line = FindLine(lineId);
    }
    if (!line)
        return LINEERR_INVALLINEHANDLE;
    const std::string& name = line->entry.name;
    const DWORD stringSize = static_cast<DWORD>(sizeof(HANDLE) + name.size() + 1);
    const DWORD total = deviceId->dwTotalSize;
    std::memset(deviceId, 0, sizeof *deviceId);
    deviceId->dwTotalSize = total;
    deviceId->dwNeededSize = static_cast<DWORD>(sizeof(VARSTRING)) + stringSize;
    deviceId->dwUsedSize = sizeof(VARSTRING);
    if (deviceId->dwNeededSize > total)
        return 0;
    HANDLE handle = nullptr;
    if (call != nullptr) {
        if (call->state != LINECALLSTATE_CONNECTED)
            return LINEERR_INVALCALLSTATE;
        const int fd = ::dup(line->fd);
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
    auto it = G().calls.find(callId);
    if (it == G().calls.end())
        return LINEERR_INVALCALLHANDLE;
    if (!info)
        return LINEERR_INVALPOINTER;
    if (!FitsFixed(info->dwTotalSize, sizeof(LINECALLINFO)))
        return LINEERR_STRUCTURETOOSMALL;
    const Call& c = it->second;
    const DWORD total = info->dwTotalSize;
    std::memset(info, 0, sizeof *info);
    info->dwTotalSize = total;
    info->hLine = c.line;
    if (auto line = FindLine(c.line))
        info->dwLineDeviceID = line->device;
    info->dwBearerMode = LINEBEARERMODE_VOICE;
    info->dwRate = c.rate;
    info->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    info->dwOrigin = c.origin;
    const DWORD needed =
        static_cast<DWORD>(sizeof(LINECALLINFO) + (c.address.empty() ? 0 : c.address.size() + 1));
    info->dwNeededSize = needed;
    info->dwUsedSize = sizeof(LINECALLINFO);
    if (!c.address.empty() && needed <= total) {
        std::memcpy(reinterpret_cast<char*>(info) + sizeof(LINECALLINFO), c.address.c_str(),
                    c.address.size() + 1);
        info->dwDisplayableAddressOffset = sizeof(LINECALLINFO);
        info->dwDisplayableAddressSize = static_cast<DWORD>(c.address.size() + 1);
        info->dwUsedSize = needed;
    }
    return 0;
}

LONG lineGetCallStatus(HCALL callId, LINECALLSTATUS* status)
{
    std::lock_guard<std::mutex> g(G().lock);
    auto it = G().calls.find(callId);
    if (it == G().calls.end())
        return LINEERR_INVALCALLHANDLE;
    if (!status)
        return LINEERR_INVALPOINTER;
    if (!FitsFixed(status->dwTotalSize, sizeof(LINECALLSTATUS)))
        return LINEERR_STRUCTURETOOSMALL;
    const DWORD total = status->dwTotalSize;
    std::memset(status, 0, sizeof *status);
    status->dwTotalSize = total;
    status->dwNeededSize = status->dwUsedSize = sizeof(LINECALLSTATUS);
    status->dwCallState = it->second.state;
    status->dwCallStateMode = it->second.mode;
    status->dwCallPrivilege = LINECALLPRIVILEGE_OWNER;
    return 0;
}

LONG lineGetMessage(HLINEAPP lineApp, LINEMESSAGE* message, DWORD timeout)
{
    if (!message)
        return LINEERR_INVALPOINTER;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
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
        const auto now = Clock::now();
        if (timeout != INFINITE && now >= end)
            return LINEERR_OPERATIONFAILED;
        const DWORD wait =
            timeout == INFINITE
                ? INFINITE
                : static_cast<DWORD>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1);
        WaitForSingleObject(event, wait);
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
