// corvane_zrecv --device PATH --out FILE [--baud N] [--wait S] [--verbose]
//
// Receives one file by ZMODEM on a serial line, as the record download of a
// Wren recorder does: the serial port of the link, then the connection
// manager's receiver (and its cancel string when the transfer fails).  The
// sender's file name is not used; the file goes to FILE, written under
// FILE.part and renamed when whole.
// Standard error: the device opened, one line that it waits for the sender
// (at most S seconds, default 30, for the sender's first file header), then
// the bytes received so far about once a second.  Standard output:
// "received N bytes, R retries" and exit 0 when the transfer's result is 0;
// otherwise, on standard error, "corvane_zrecv: failed: result R (text) after
// N bytes", after what the receiver refused where it refused something, exit
// 1, and no FILE (nor FILE.part), also when stopped by SIGINT or SIGTERM.
// A bad command line is refused with one line (what was wrong, the usage) and
// exit 2; --help prints the usage and exits 0.  --verbose shows the link's
// lines on standard error.
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/orders/TransactionLog.h"
#include "src/cpp/ports/SerialLink.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/OrvcomFile.h"
#include "platform/serial/Serial.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/Path.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The COM number the device is mapped to for the serial port.
constexpr int kComPort = 1;
constexpr unsigned long kDefaultWaitSeconds = 30;

const char kUsage[] = "usage: corvane_zrecv --device PATH --out FILE [--baud N] [--wait S] [--verbose]\n"
                      "Receives one file by ZMODEM on the serial device PATH (a serial port or a\n"
                      "pseudo-terminal) into FILE, as a Wren recorder's record download does.\n"
                      "Data subpackets of at most 1024 bytes are taken: send with 1 KB subpackets\n"
                      "(sz without -8).\n"
                      "  --device PATH  the serial device\n"
                      "  --out FILE     where the file goes (written as FILE.part until whole)\n"
                      "  --baud N       line speed in bit/s (default 115200)\n"
                      "  --wait S       seconds to wait for the sender's first file header (default 30)\n"
                      "  --verbose      the link's lines on standard error\n"
                      "  --help         this text\n"
                      "Exit code: 0 the file arrived whole, 1 the transfer failed (no FILE is left),\n"
                      "2 a bad command line.\n";

// The part file, removed by the signal handler (async-signal-safe unlink).
char g_PartPath[4096];
volatile sig_atomic_t g_bPartExists = 0;

extern "C" void OnStopSignal(int sig)
{
    if (g_bPartExists)
        ::unlink(g_PartPath);
    const char text[] = "corvane_zrecv: stopped, no file written\n";
    if (::write(2, text, sizeof text - 1) < 0) {
    }
    ::_exit(128 + sig);
}

class TToolLink : public ILinkThreadServices {
public:
    TToolLink(const std::string& folder, const std::string& device, bool verbose)
        : m_Folder(folder), m_Device(device), m_bVerbose(verbose)
    {}
    void DisplayMessage(uint16_t displayClass, const std::string& text) override
    {
        if (!m_bVerbose)
            return;
        // The port names the COM number the device is mapped to.
        std::string line = text;
        const std::string com = "COM" + std::to_string(kComPort) + ",";
        if (line.rfind("Open " + com, 0) == 0)
            line = "Open " + m_Device + "," + line.substr(5 + com.size());
        std::cerr << displayClass << " " << line << "\n";
    }
    std::string GetDataDirectory() override { return m_Folder; }
    TDiskSpace& GetDiskSpace() override { return m_Space; }
    TTransactionLog& GetTransactionLog() override { return m_Log; }
    void PostTransferProgress(const TransferProgress_t& record) override
    {
        {
            std::lock_guard<std::mutex> g(m_Lock);
            if (record.byState & 1)
                m_bStarted = true;
        }
        m_Started.notify_all();
        const auto now = std::chrono::steady_clock::now();
        if (record.dwFileBytes != 0 && record.dwFileBytes != m_LastBytes &&
            now - m_LastShown >= std::chrono::seconds(1)) {
            m_LastShown = now;
            m_LastBytes = record.dwFileBytes;
            std::cerr << "corvane_zrecv: " << record.dwFileBytes << " bytes so far\n";
        }
    }
    // Waits until the transfer has begun, at most the time given: false when
    // it did not begin, or when Stop ended the wait.
    bool WaitStarted(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> g(m_Lock);
        m_Started.wait_for(g, limit, [this] { return m_bStarted || m_bStopped; });
        return m_bStarted;
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_bStopped = true;
        }
        m_Started.notify_all();
    }

private:
    std::string m_Folder;
    std::string m_Device;
    bool m_bVerbose;
    TDiskSpace m_Space;
    TTransactionLog m_Log;
    std::mutex m_Lock;
    std::condition_variable m_Started;
    bool m_bStarted = false;
    bool m_bStopped = false;
    std::chrono::steady_clock::time_point m_LastShown{};
    uint32_t m_LastBytes = 0;
};

// A failure: one line on standard error, after the tool's name.
std::ostream& Failed()
{
    return std::cerr << "corvane_zrecv: failed: ";
}

int Usage(const std::string& what)
{
    // One line: what was wrong, the usage line and where the rest is.
    std::cerr << "corvane_zrecv: " << what << "; " << std::string(kUsage, std::strchr(kUsage, '\n'))
              << " (corvane_zrecv --help)\n";
    return 2;
}

bool ParseNumber(const char* text, unsigned long low, unsigned long high, unsigned long* value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high || text[0] == '-')
        return false;
    *value = v;
    return true;
}

// What was wrong with a device that the port did not open, in words.
std::string OpenFailure(const std::string& device, int result, DWORD lastError)
{
    switch (result) {
    case PORT_ERR_IN_USE: return device + " is in use by another program";
    case PORT_ERR_CONFIG: return device + " refused the line settings";
    default: break;
    }
    if (lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND)
        return "no such device " + device;
    if (lastError == ERROR_ACCESS_DENIED)
        return "no permission to open " + device;
    return "cannot open " + device;
}

} // namespace

int main(int argc, char** argv)
{
    std::string device, out;
    unsigned long baud = 115200;
    unsigned long waitSeconds = kDefaultWaitSeconds;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--device" && hasValue) {
            device = argv[++i];
        } else if (a == "--out" && hasValue) {
            out = argv[++i];
        } else if (a == "--baud" && hasValue) {
            const char* v = argv[++i];
            if (!ParseNumber(v, 1, 100000000, &baud) ||
                platform::serial::SpeedOfRate(static_cast<uint32_t>(baud)) == 0)
                return Usage(std::string("speed ") + v +
                             " is not supported (50 to 921600 bit/s, a standard rate)");
        } else if (a == "--wait" && hasValue) {
            const char* v = argv[++i];
            if (!ParseNumber(v, 1, 86400, &waitSeconds))
                return Usage(std::string("wait ") + v + " is not a number of seconds from 1 to 86400");
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--device" || a == "--out" || a == "--baud" || a == "--wait") {
            return Usage(a + " needs a value");
        } else {
            return Usage("unknown argument " + a);
        }
    }
    if (device.empty() || out.empty())
        return Usage(device.empty() ? "no --device given" : "no --out file given");

    std::string folder = ".";
    const size_t slash = out.find_last_of('/');
    if (slash != std::string::npos)
        folder = slash == 0 ? "/" : out.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Failed() << "no such folder " << folder << " for " << out << "\n";
        return 1;
    }
    if (::stat(device.c_str(), &st) != 0) {
        Failed() << "no such device " << device << "\n";
        return 1;
    }
    TToolLink link(folder, device, verbose);
    if (verbose)
        g_DebugMask = 0xFF;
    try {
        link.GetDiskSpace().CheckFreeSpace(folder.c_str());
    } catch (const EAException& e) {
        Failed() << e.Message << "\n";
        return 1;
    }

    ::setenv("CORVANE_COM_MAP", ("COM" + std::to_string(kComPort) + "=" + device).c_str(), 1);
    auto port = std::make_unique<TSerialLink>(ACCESS_SERIAL, &link);
    const int opened = port->Open(kComPort, "", static_cast<uint32_t>(baud));
    if (opened != 0) {
        const DWORD error = GetLastError();
        Failed() << OpenFailure(device, opened, error) << " (result " << opened << ", "
                 << OrvCommon::GetErrorText(opened) << ")\n";
        return 1;
    }
    std::cerr << "corvane_zrecv: opened " << device << " at " << baud << " bit/s\n";
    TConnectionMgr mgr;
    mgr.m_ConnectionParams.AccessType = ACCESS_SERIAL;
    mgr.m_ConnectionParams.OrvType = ORV_TYPE_WREN;
    mgr.m_ConnectionParams.ComPort = kComPort;
    mgr.m_ConnectionParams.BaudRate = static_cast<uint32_t>(baud);
    mgr.AttachPort(std::move(port), &link);
    mgr.ResetProgress(1, 0);

    const std::string part = out + ".part";
    if (part.size() >= sizeof g_PartPath) {
        Failed() << "the file name " << out << " is too long\n";
        return 1;
    }
    std::memcpy(g_PartPath, part.c_str(), part.size() + 1);
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    HANDLE file = CreateFileA(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Failed() << "cannot create " << part << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    g_bPartExists = 1;
    std::cerr << "corvane_zrecv: waiting for the sender on " << device << " (at most " << waitSeconds
              << " s)\n";

    uint32_t bytes = 0;
    int result = 0;
    // Nobody beginning a file within the wait ends the receiver (1007).
    std::thread guard([&] {
        if (!link.WaitStarted(std::chrono::seconds(waitSeconds)))
            mgr.AbortConnection();
    });
    try {
        result = mgr.ReceiveFile(file, bytes, true);
    } catch (const std::exception& e) {
        std::cerr << "corvane_zrecv: " << e.what() << "\n";
        result = ZMODEM_RESULT_FAILED;
    }
    link.Stop();
    guard.join();
    const bool aborted = mgr.IsAborted();
    const BOOL closed = CloseHandle(file);
    mgr.CloseConnection();
    if (result == 0 && !closed)
        result = ZMODEM_RESULT_FAILED;
    if (result == 0 && ::rename(part.c_str(), out.c_str()) != 0) {
        Failed() << "cannot rename " << part << " to " << out << ": " << std::strerror(errno) << "\n";
        ::unlink(part.c_str());
        return 1;
    }
    g_bPartExists = 0;
    if (result != 0) {
        ::unlink(part.c_str());
        // What the receiver refused comes first, the transfer's result after it.
        std::ostringstream line;
        if (!aborted && !mgr.TransferFault().empty())
            line << mgr.TransferFault() << "; ";
        line << "result " << result << " (" << OrvCommon::GetErrorText(result) << ") after " << bytes
             << " bytes";
        if (aborted)
            line << ": no sender began a file within " << waitSeconds << " s";
        Failed() << line.str() << "\n";
        return 1;
    }
    const TransferProgress_t progress = mgr.GetProgress();
    std::cout << "received " << bytes << " bytes, " << progress.wErrors << " retries\n";
    return 0;
}
