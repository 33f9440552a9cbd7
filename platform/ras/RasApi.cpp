// The dial-up networking library of the stand-in: the phone book of a file,
// dials that go through the states the entry scripts, on a thread of the
// library as the service's notifications do.
#include "platform/ras/Ras.h"

#include "platform/io/PeerWait.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// C linkage and default visibility keep the plain names findable when the library is loaded at run
// time.
#define RAS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorInvalidParameter = 87;

// One section of the phone book. ReadPhonebook stores the key names in lower case, so a lookup
// must pass a lower-case key or it gets the fallback.
struct Entry {
    std::string name;
    std::map<std::string, std::string> keys; // lower-case names

    std::string Get(const char* key, const char* fallback = "") const
    {
        // The fallback stands in for a missing key only. A key present with no value gives an
        // empty string, so "DialStates=" means no states at all.
        auto it = keys.find(key);
        return it == keys.end() ? fallback : it->second;
    }
    DWORD Number(const char* key, DWORD fallback = 0) const
    {
        // Here an empty value does count as missing and gives the fallback.
        const std::string v = Get(key);
        if (v.empty())
            return fallback;
        // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Text that is no number gives 0,
        // not the fallback.
        return static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 0));
    }
};

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    // The cast is needed because isspace is undefined for negative char values. A blank string
    // ends with a equal to b and gives an empty result.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file of a folder, its name matched without regard to case as the
// system's own file names are.
std::string FileInFolder(const std::string& folder, const std::string& name)
{
    // The exact spelling is tried first, which saves reading the folder. Only the last name is
    // matched without regard to case; the folder must be spelled as it is on disk.
    const std::string exact = folder + "/" + name;
    if (::access(exact.c_str(), F_OK) == 0)
        return exact;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (Lower(e->d_name) == Lower(name)) {
                // Built before the folder is closed, because the entry's name belongs to the open
                // folder stream.
                std::string found = folder + "/" + e->d_name;
                ::closedir(d);
                return found;
            }
        }
        ::closedir(d);
    }
    // Without a match the caller gets a path that doesn't exist and must test for that itself.
    return exact;
}

// The default phone book is the one of the common application-data folder
// (shell folder 35), as the program's link thread sees it, else the user's
// (26), else "rasphone.pbk" beside the program.
std::string PhonebookPath(LPCSTR phonebook)
{
    // A path given by the caller is taken as it is, whether or not the file exists.
    if (phonebook && *phonebook)
        return phonebook;
    for (const char* id : {"CORVANE_SHELL_FOLDER_35", "CORVANE_SHELL_FOLDER_26"}) {
        const char* v = std::getenv(id);
        if (!v || !*v)
            continue;
        const std::string book =
            FileInFolder(std::string(v) + "/Microsoft/Network/Connections/Pbk", "rasphone.pbk");
        // The common folder counts only when its phone book exists, while the user's folder is the
        // answer even without one. The folder of the program is therefore reached only when
        // setting 26 is unset or empty.
        if (::access(book.c_str(), F_OK) == 0 || std::string(id) == "CORVANE_SHELL_FOLDER_26")
            return book;
    }
    char exe[4096];
    // readlink adds no terminator, so one byte of the buffer is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        exe[n] = '\0';
        dir = exe;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return dir + "/rasphone.pbk";
}

// The entries of the phone book; false when the file exists but cannot be read.
bool ReadPhonebook(LPCSTR phonebook, std::vector<Entry>* entries)
{
    const std::string path = PhonebookPath(phonebook);
    std::ifstream in(path);
    if (!in) {
        // A missing file is success with no entries; a file that exists but didn't open is a
        // failure.
        return ::access(path.c_str(), F_OK) != 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Sections of the same name stay separate entries, and FindEntry takes the first of
            // them.
            entries->push_back(Entry{Trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const auto eq = line.find('=');
        // A line without "=", or one ahead of the first section, is skipped.
        if (eq == std::string::npos || entries->empty())
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // A comment after a value needs a blank before the semicolon: "1 ; phone line" gives "1",
        // while "a;b" is kept whole.
        const auto comment = value.find(" ;");
        if (comment != std::string::npos)
            value = Trim(value.substr(0, comment));
        // A key repeated within a section keeps its last value.
        entries->back().keys[Lower(Trim(line.substr(0, eq)))] = value;
    }
    return true;
}

// Returns 0 and fills out for the first entry whose name matches without regard to case. On an
// error out is left untouched, with 621 for an unreadable phone book and 623 for an unknown entry.
DWORD FindEntry(LPCSTR phonebook, const std::string& name, Entry* out)
{
    std::vector<Entry> entries;
    if (!ReadPhonebook(phonebook, &entries))
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    for (const Entry& e : entries) {
        if (Lower(e.name) == Lower(name)) {
            *out = e;
            return 0;
        }
    }
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

void Copy(char* to, size_t size, const std::string& from)
{
    // Text too long for the field is cut to size - 1 characters and is still terminated.
    std::snprintf(to, size, "%s", from.c_str());
}

RASIPADDR Address(const std::string& text)
{
    RASIPADDR a{0, 0, 0, 0};
    in_addr in{};
    if (!text.empty() && ::inet_pton(AF_INET, text.c_str(), &in) == 1) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&in.s_addr);
        a = RASIPADDR{p[0], p[1], p[2], p[3]};
    }
    return a;
}

// ---------------------------------------------------------------- dials

struct Connection {
    Entry entry;
    std::string number;
    // The dial thread writes state and error while callers of the status function read them, hence
    // the atomics.
    std::atomic<RASCONNSTATE> state{0};
    std::atomic<DWORD> error{0};
    // stop is tested between steps, while stopFd wakes a wait in progress; Stop sets both.
    std::atomic<bool> stop{false};
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // signalled with stop
    std::atomic<bool> closed{false};
    std::chrono::steady_clock::time_point closedAt;
    // Joined in RasHangUpA, unless the hang-up comes from the dial thread itself.
    std::thread thread;
    // Stays -1 until CONNECT. From then on the open line belongs to the connection, and RasHangUpA
    // takes it out and closes it.
    std::atomic<int> modem{-1};  // the modem line of a dial on a device
    std::atomic<DWORD> speed{0}; // the modem's CONNECT speed

    ~Connection()
    {
        if (stopFd >= 0)
            ::close(stopFd);
    }
    void Stop()
    {
        // The flag is set before the descriptor is signalled, so a thread woken by it already sees
        // stop. Nothing here reads the counter back, so the descriptor stays signalled for later
        // waits too.
        stop = true;
        const uint64_t one = 1;
        if (stopFd >= 0 && ::write(stopFd, &one, sizeof one) < 0) {
        }
    }
};

// lock guards both the table and next. Handles are numbers counted up from 0x5000 in steps of 4,
// not pointers, so a stale one is simply not found.
struct Connections {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Connection>> open;
    uintptr_t next = 0x5000;
};

Connections& C()
{
    // Never destroyed, so calls made while the program exits still find the table.
    static Connections* c = new Connections;
    return *c;
}

// The returned pointer shares ownership, so a connection stays alive for its user even when
// another thread takes it out of the table.
std::shared_ptr<Connection> Find(HRASCONN h)
{
    std::lock_guard<std::mutex> g(C().lock);
    auto it = C().open.find(reinterpret_cast<uintptr_t>(h));
    return it == C().open.end() ? nullptr : it->second;
}

// The RAS error of a modem's final answer to a dial, 0 for CONNECT (the
// speed is then stored), -1 while no final answer came.
long ModemResult(const std::string& line, DWORD* speed)
{
    // Matches by prefix: "CONNECT 33600" stores 33600, and a bare "CONNECT" stores 0, in which
    // case the statistics use the entry's "Speed" key.
    if (line.rfind("CONNECT", 0) == 0) {
        *speed = static_cast<DWORD>(std::strtoul(line.c_str() + 7, nullptr, 10));
        return 0;
    }
    static const std::pair<const char*, long> results[] = {{"BUSY", 676},         {"NO CARRIER", 679},
                                                           {"NO ANSWER", 678},    {"NO DIALTONE", 680},
                                                           {"NO DIAL TONE", 680}, {"ERROR", 666}};
    for (const auto& r : results)
        if (line.rfind(r.first, 0) == 0)
            return r.second;
    // Other lines, such as an echoed "ATDT5551234", are not final, and the dial goes on reading.
    return -1;
}

// Writes the text to the modem within the deadline (ended early when the
// abort descriptor is signalled): true when all of it went out.
bool WriteModemText(int fd, const std::string& text, int abortFd, const com::io::Deadline& deadline)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A real error ends the write at once. A full output queue or an interrupted call waits
        // until the line takes more, and a timeout or an abort in that wait gives false.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
            com::io::WaitForPeer(fd, POLLOUT, abortFd, deadline) != com::io::PeerReady)
            return false;
    }
    return true;
}

// Dials the number on the entry's modem device ("Device=" key): the states
// up to the device's connection, then the rest once the modem reported
// CONNECT.  A modem that cannot be opened is error 608; one that gives no
// result within the dial's wait ("DialWaitMs", 120 s) is 678, as when the
// far end does not answer.  The whole dial has that one deadline, and a
// hang-up ends it at once.
void RunModemDial(std::shared_ptr<Connection> c, RASDIALFUNC notify, const std::string& device)
{
    // The state is stored before the notification, so a callback that asks for the status sees the
    // state it was told. An error once stored is not cleared by later states, and after a hang-up
    // no more notifications go out.
    auto report = [&](RASCONNSTATE state, DWORD error) {
        c->state = state;
        if (error)
            c->error = error;
        if (notify && !c->stop)
            notify(WM_RASDIALEVENT, state, error);
    };
    const com::io::Deadline deadline(c->entry.Number("dialwaitms", 120000));
    report(0, 0);
    // O_NONBLOCK keeps the open from waiting for a carrier and leaves the waiting to WaitForPeer;
    // O_NOCTTY keeps the line from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report(0, 608);
        return;
    }
    termios t{};
    // Raw mode stops the terminal layer from echoing or translating characters. A device without
    // terminal settings is used as it is.
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    report(1, 0);
    const bool sent = WriteModemText(fd, "ATDT" + c->number + "\r", c->stopFd, deadline);
    // Tested before sent, because an aborted write also returns false and a hang-up must not be
    // reported as error 608.
    if (c->stop) {
        ::close(fd);
        return;
    }
    if (!sent) {
        ::close(fd);
        report(2, 608);
        return;
    }
    report(2, 0);
    std::string line;
    long result = -1;
    DWORD speed = 0;
    bool timedOut = false;
    while (result < 0) {
        const com::io::PeerWaitResult w = com::io::WaitForPeer(fd, POLLIN, c->stopFd, deadline);
        // Remembered because a timeout, a hang-up and a lost device all leave the loop with result
        // still at -1.
        if (w == com::io::PeerTimedOut)
            timedOut = true;
        if (w != com::io::PeerReady)
            break;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break; // the device went away
        // Stops at the first final answer; whatever follows it in this buffer is dropped.
        for (ssize_t i = 0; i < n && result < 0; ++i) {
            const char ch = buf[i];
            // Either character ends a line, so the empty line between CR and LF is passed over.
            if (ch == '\r' || ch == '\n') {
                if (!line.empty())
                    result = ModemResult(line, &speed);
                line.clear();
            } else if (line.size() < 200) {
                line += ch;
            }
        }
    }
    // A hang-up ends the dial without a report, so it is sorted out before the failures.
    if (c->stop) {
        ::close(fd);
        return;
    }
    if (result != 0) {
        if (timedOut) {
            // Any character stops the modem's attempt.
            if (::write(fd, "\r", 1) < 0) {
            }
        }
        ::close(fd);
        // A modem's answer gives its own code, such as 676 for BUSY. Silence up to the deadline
        // gives 678, and a device that went away gives 679.
        report(2, result > 0 ? static_cast<DWORD>(result) : timedOut ? 678 : 679);
        return;
    }
    // Stored before the remaining states are reported, so that a hang-up made from within a
    // notification finds the line and closes it.
    c->modem = fd;
    c->speed = speed;
    // 0x2000 is RASCS_Connected and comes last; the statistics are refused until it is stored.
    for (RASCONNSTATE s : {3u, 4u, 5u, 14u, 0x2000u})
        report(s, 0);
}

// Body of the dial thread. A "Device" key sends the dial to a real modem, and the scripted states,
// delay and error are then not used. The shared pointer held by value keeps the connection alive
// while the thread runs.
void RunDial(std::shared_ptr<Connection> c, RASDIALFUNC notify)
{
    const std::string device = c->entry.Get("device");
    if (!device.empty())
        return RunModemDial(c, notify, device);
    std::vector<RASCONNSTATE> states;
    std::string list = c->entry.Get("dialstates", "0,1,2,3,4,5,14,8192");
    // Commas become blanks so that the stream can split the list: "0,1,8192" gives three states.
    // An empty list reports nothing.
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream in(list);
    std::string item;
    while (in >> item)
        states.push_back(static_cast<RASCONNSTATE>(std::strtoul(item.c_str(), nullptr, 0)));
    const DWORD delay = c->entry.Number("statedelayms", 50);
    const DWORD error = c->entry.Number("dialerror", 0);
    for (size_t i = 0; i < states.size(); ++i) {
        // The pause comes before each state, so the default eight states at 50 ms reach 8192 after
        // about 400 ms. A hang-up cuts the pause short and drops the remaining states.
        if (com::io::PauseUnlessAborted(c->stopFd, com::io::Deadline(delay)) == com::io::PeerAborted)
            return;
        // The scripted error goes with the last state only: states "0,1,2" with DialError=676
        // report 0, 1 and then 2 with 676.
        const bool last = i + 1 == states.size();
        c->state = states[i];
        if (last && error != 0)
            c->error = error;
        if (notify)
            notify(WM_RASDIALEVENT, states[i], last ? error : 0);
    }
}

// RasGetErrorStringA answers a code not listed here with kErrorInvalidParameter, so a new error
// code needs its text added.
const std::map<DWORD, const char*>& Texts()
{
    static const std::map<DWORD, const char*> texts = {
        {602, "The port is already open."},
        {603, "The buffer given is too small."},
        {608, "The device does not exist."},
        {615, "The port was not found."},
        {621, "The phone book file cannot be opened."},
        {623, "The phone book entry cannot be found."},
        {632, "The record size is not valid."},
        {650, "The remote access server does not respond."},
        {665, "The port is not set up for remote access."},
        {666, "The modem does not work."},
        {676, "The line is busy."},
        {678, "The remote computer does not answer."},
        {679, "No carrier was detected."},
        {680, "There is no dial tone."},
        {718, "The remote PPP peer gave no valid answer in time."},
        {721, "The remote PPP peer does not respond."},
        {797, "The modem was not found."},
    };
    return texts;
}

} // namespace

// Meant to be called twice: first with no array to learn the size and count, then with an array of
// that size whose first record has dwSize set.
RAS_EXPORT DWORD RasEnumEntriesA(LPCSTR, LPCSTR phonebook, RASENTRYNAMEA* entries, LPDWORD bytes,
                                 LPDWORD count)
{
    if (!bytes || !count)
        return kErrorInvalidParameter;
    // Only the first record's dwSize is checked; the others are filled in below.
    if (entries && entries->dwSize != sizeof(RASENTRYNAMEA))
        return ERROR_INVALID_SIZE;
    std::vector<Entry> list;
    if (!ReadPhonebook(phonebook, &list))
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    // Three entries need 3 * 532 = 1596 bytes.
    const DWORD needed = static_cast<DWORD>(list.size() * sizeof(RASENTRYNAMEA));
    *count = static_cast<DWORD>(list.size());
    // Without an array the answer is 603 even for an empty phone book, with 0 bytes needed and a
    // count of 0.
    if (!entries || *bytes < needed) {
        *bytes = needed;
        return ERROR_BUFFER_TOO_SMALL;
    }
    const std::string path = PhonebookPath(phonebook);
    for (size_t i = 0; i < list.size(); ++i) {
        RASENTRYNAMEA& e = entries[i];
        // Clears the dwSize set by the caller too, so it is written again.
        std::memset(&e, 0, sizeof e);
        e.dwSize = sizeof e;
        Copy(e.szEntryName, sizeof e.szEntryName, list[i].name);
        Copy(e.szPhonebookPath, sizeof e.szPhonebookPath, path);
    }
    *bytes = needed;
    return 0;
}

RAS_EXPORT DWORD RasGetEntryPropertiesA(LPCSTR phonebook, LPCSTR name, RASENTRYA* record, LPDWORD bytes,
                                        LPBYTE, LPDWORD deviceInfoSize)
{
    if (!bytes || !name)
        return kErrorInvalidParameter;
    Entry e;
    // The entry is looked up before the sizes are checked, so even a query for the size needs the
    // name of an existing entry.
    const DWORD found = FindEntry(phonebook, name, &e);
    if (found != 0)
        return found;
    // The length is tested before dwSize is read, as a shorter buffer need not hold a whole
    // record.
    if (!record || *bytes < sizeof(RASENTRYA)) {
        *bytes = sizeof(RASENTRYA);
        return ERROR_BUFFER_TOO_SMALL;
    }
    if (record->dwSize != sizeof(RASENTRYA))
        return ERROR_INVALID_SIZE;
    // Fields that have no key below, such as the X.25 ones, stay zero.
    std::memset(record, 0, sizeof *record);
    record->dwSize = sizeof *record;
    record->dwfOptions = e.Number("options");
    record->dwCountryID = e.Number("countryid");
    record->dwCountryCode = e.Number("countrycode");
    Copy(record->szAreaCode, sizeof record->szAreaCode, e.Get("areacode"));
    Copy(record->szLocalPhoneNumber, sizeof record->szLocalPhoneNumber, e.Get("phonenumber"));
    record->ipaddr = Address(e.Get("ipaddress"));
    record->ipaddrDns = Address(e.Get("dnsaddress"));
    record->ipaddrDnsAlt = Address(e.Get("altdnsaddress"));
    record->ipaddrWins = Address(e.Get("winsaddress"));
    record->ipaddrWinsAlt = Address(e.Get("altwinsaddress"));
    record->dwFrameSize = e.Number("framesize");
    record->dwfNetProtocols = e.Number("netprotocols", 4);
    record->dwFramingProtocol = e.Number("framingprotocol", 1);
    Copy(record->szScript, sizeof record->szScript, e.Get("script"));
    Copy(record->szDeviceType, sizeof record->szDeviceType, e.Get("devicetype", "modem"));
    Copy(record->szDeviceName, sizeof record->szDeviceName, e.Get("devicename"));
    record->dwChannels = e.Number("channels");
    record->dwSubEntries = e.Number("subentries");
    record->dwDialMode = e.Number("dialmode");
    record->dwIdleDisconnectSeconds = e.Number("idledisconnectseconds");
    record->dwType = e.Number("entrytype", 1);
    record->dwEncryptionType = e.Number("encryptiontype");
    record->dwVpnStrategy = e.Number("vpnstrategy");
    *bytes = sizeof(RASENTRYA);
    // No device information is supplied, and a length of 0 tells the caller so.
    if (deviceInfoSize)
        *deviceInfoSize = 0;
    return 0;
}

RAS_EXPORT DWORD RasGetErrorStringA(UINT error, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return kErrorInvalidParameter;
    auto it = Texts().find(error);
    if (it == Texts().end())
        return kErrorInvalidParameter;
    // The text is never cut: "The line is busy." has 17 characters and needs 18 bytes with its
    // terminator, and a smaller buffer gets 603.
    if (std::strlen(it->second) + 1 > size)
        return ERROR_BUFFER_TOO_SMALL;
    std::snprintf(buffer, size, "%s", it->second);
    return 0;
}

RAS_EXPORT DWORD RasDialA(LPVOID, LPCSTR phonebook, RASDIALPARAMSA* params, DWORD notifierType,
                          LPVOID notifier, HRASCONN* connection)
{
    // A wrong dwSize gives 632 even when connection is null; a null params or connection otherwise
    // gives 87.
    if (!params || !connection || params->dwSize != sizeof(RASDIALPARAMSA))
        return params && params->dwSize != sizeof(RASDIALPARAMSA) ? ERROR_INVALID_SIZE
                                                                  : kErrorInvalidParameter;
    // Only type 0, a plain callback, is supported. Without a notifier the type doesn't matter, and
    // the caller follows the dial through RasGetConnectStatusA.
    if (notifier && notifierType != 0)
        return kErrorInvalidParameter;
    auto c = std::make_shared<Connection>();
    const DWORD found = FindEntry(phonebook, params->szEntryName, &c->entry);
    if (found != 0)
        return found;
    // A refused dial ends before a handle is made, so *connection keeps its old value.
    if (const DWORD refuse = c->entry.Number("refuse"); refuse != 0)
        return refuse;
    // A number passed by the caller takes precedence over the one in the phone book.
    c->number = params->szPhoneNumber[0] ? params->szPhoneNumber : c->entry.Get("phonenumber");
    uintptr_t id;
    {
        std::lock_guard<std::mutex> g(C().lock);
        id = C().next;
        C().next += 4;
        C().open[id] = c;
    }
    *connection = reinterpret_cast<HRASCONN>(id);
    // Started only after the handle is in the table and in *connection, so the first notification
    // can already look it up.
    c->thread = std::thread(RunDial, c, reinterpret_cast<RASDIALFUNC>(notifier));
    return 0;
}

namespace {

// Whether the modem answers the command with OK within the time.
bool ModemCommand(int fd, const std::string& command, int ms)
{
    // One deadline covers both sending the command and waiting for its answer. The -1 in the waits
    // means there is no abort descriptor.
    const com::io::Deadline deadline(ms);
    if (!WriteModemText(fd, command + "\r", -1, deadline))
        return false;
    std::string line;
    while (com::io::WaitForPeer(fd, POLLIN, -1, deadline) == com::io::PeerReady) {
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\r' && buf[i] != '\n') {
                if (line.size() < 200)
                    line += buf[i];
                continue;
            }
            // The whole line must match here, so an echo of the command is passed over like any
            // other text.
            if (line == "OK")
                return true;
            if (line == "ERROR")
                return false;
            line.clear();
        }
    }
    return false;
}

// Puts the modem of a connection on hook: DTR dropped for half a second
// (speed 0, the line discipline's hang-up request), then, when the modem
// does not answer a command (it stayed on line), the escape with its second
// of silence before and after, and ATH.
void HangUpModem(int fd)
{
    // Blocks the caller: the sleeps add up to 2700 ms and the deadlines to 5500 ms, so about 8.2 s
    // when the modem answers nothing.
    termios saved{};
    const bool tty = ::tcgetattr(fd, &saved) == 0;
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIC, &dtr);
    if (tty) {
        termios t = saved;
        ::cfsetospeed(&t, B0);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The saved settings must come back, or the line would stay at speed 0 and the commands below
    // could not get through.
    if (tty)
        ::tcsetattr(fd, TCSANOW, &saved);
    ::ioctl(fd, TIOCMBIS, &dtr);
    ::tcflush(fd, TCIFLUSH);
    if (ModemCommand(fd, "AT", 1500))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The escape is sent without a carriage return, and the 1100 ms on either side leave a margin
    // over the second of silence.
    WriteModemText(fd, "+++", -1, com::io::Deadline(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ::tcflush(fd, TCIFLUSH);
    // The answer is ignored, since the caller closes the line in any case.
    ModemCommand(fd, "ATH", 3000);
}

} // namespace

RAS_EXPORT DWORD RasHangUpA(HRASCONN connection)
{
    auto c = Find(connection);
    if (!c)
        return kErrorInvalidHandle;
    // Must come before the join, which would otherwise wait for the dial to run to its end.
    c->Stop();
    // A hang-up made from a notification runs on the dial thread, and a thread cannot join itself.
    if (c->thread.joinable() && c->thread.get_id() != std::this_thread::get_id())
        c->thread.join();
    // The modem is hung up before its line is closed: a line whose close
    // does not drop DTR (a pseudo-terminal) would leave it on line.
    if (const int fd = c->modem.exchange(-1); fd >= 0) {
        // The exchange left -1 behind, so a repeated hang-up cannot close the same descriptor
        // twice.
        HangUpModem(fd);
        ::close(fd);
    }
    // The connection goes a moment after the hang-up, as the service's does.
    if (!c->closed.exchange(true))
        c->closedAt = std::chrono::steady_clock::now();
    // The handle stays in the table, so the caller can still ask for the status and see
    // RASCS_Disconnected.
    return 0;
}

RAS_EXPORT DWORD RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status)
{
    auto c = Find(connection);
    if (!c)
        return kErrorInvalidHandle;
    // Asked 200 ms after the hang-up, the status is RASCS_Disconnected; asked after 400 ms, the
    // connection leaves the table and the handle is invalid. Removal happens only in this call, so
    // an ended connection that is not asked about again stays in the table.
    if (c->closed && std::chrono::steady_clock::now() - c->closedAt > std::chrono::milliseconds(300)) {
        std::lock_guard<std::mutex> g(C().lock);
        C().open.erase(reinterpret_cast<uintptr_t>(connection));
        return kErrorInvalidHandle;
    }
    if (!status)
        return kErrorInvalidParameter;
    // A wrong dwSize gives 603 here, whereas RasDialA gives 632.
    if (status->dwSize != sizeof(RASCONNSTATUSA))
        return ERROR_BUFFER_TOO_SMALL;
    std::memset(status, 0, sizeof *status);
    status->dwSize = sizeof *status;
    // A hang-up overrides the last state of the dial, while dwError still shows the error the dial
    // ended with.
    status->rasconnstate = c->closed ? RASCS_Disconnected : c->state.load();
    status->dwError = c->error;
    Copy(status->szDeviceType, sizeof status->szDeviceType, c->entry.Get("devicetype", "modem"));
    Copy(status->szDeviceName, sizeof status->szDeviceName, c->entry.Get("devicename"));
    Copy(status->szPhoneNumber, sizeof status->szPhoneNumber, c->number);
    return 0;
}

RAS_EXPORT DWORD RasGetConnectionStatistics(HRASCONN connection, RAS_STATS* statistics)
{
    auto c = Find(connection);
    if (!c || c->closed)
        return kErrorInvalidHandle;
    if (!statistics || statistics->dwSize != sizeof(RAS_STATS))
        return kErrorInvalidParameter;
    // A dial still under way, or one whose last state is not 0x2000, is answered like an unknown
    // handle.
    if (c->state != RASCS_Connected)
        return kErrorInvalidHandle;
    std::memset(statistics, 0, sizeof *statistics);
    statistics->dwSize = sizeof *statistics;
    // The error counts are fixed numbers from the entry; the byte and frame counters and the
    // duration stay 0.
    statistics->dwCrcErr = c->entry.Number("crcerrors");
    statistics->dwTimeoutErr = c->entry.Number("timeouterrors");
    statistics->dwFramingErr = c->entry.Number("framingerrors");
    // The speed the modem gave with CONNECT comes first, then the "Speed" key, then 33600.
    statistics->dwBps = c->speed ? c->speed.load() : c->entry.Number("speed", 33600);
    return 0;
}
