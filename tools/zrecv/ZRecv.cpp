// corvane_zrecv --device PATH --out FILE [--baud N] [--verbose]
//
// Receives one file by ZMODEM on a serial line, as the record download of a
// Wren recorder does: the serial port of the link, then the connection
// manager's receiver (and its cancel string when the transfer fails).  The
// sender's file name is not used; the file goes to FILE.
// Prints "received N bytes, R retries" and exits 0 when the transfer's result is 0;
// otherwise prints "failed: result R (text)" and exits 1, and FILE is
// removed.  A bad command line exits 2.  --verbose shows the link's lines on
// standard error.
#include "src/cpp/ConnectionMgr.h"
#include "src/cpp/DebugDialog.h"
#include "src/cpp/MainWindowServices.h"
#include "src/cpp/SerialLink.h"
#include "src/cpp/TransactionLog.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/OrvcomFile.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/Path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The COM number the device is mapped to for the serial port.
constexpr int kComPort = 1;

class TToolLink : public ILinkThreadServices {
public:
    TToolLink(const std::string& folder, bool verbose) : m_Folder(folder), m_bVerbose(verbose) {}
    void DisplayMessage(uint16_t displayClass, const std::string& text) override
    {
        if (m_bVerbose)
            std::cerr << displayClass << " " << text << "\n";
    }
    std::string GetDataDirectory() override { return m_Folder; }
    TDiskSpace& GetDiskSpace() override { return m_Space; }
    TTransactionLog& GetTransactionLog() override { return m_Log; }
    void PostTransferProgress(const TransferProgress_t&) override {}

private:
    std::string m_Folder;
    bool m_bVerbose;
    TDiskSpace m_Space;
    TTransactionLog m_Log;
};

int Usage()
{
    std::cerr << "usage: corvane_zrecv --device PATH --out FILE [--baud N] [--verbose]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string device, out;
    unsigned long baud = 115200;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--baud" && i + 1 < argc) {
            char* end = nullptr;
            baud = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || baud == 0 || baud > 4000000)
                return Usage();
        } else if (a == "--verbose")
            verbose = true;
        else
            return Usage();
    }
    if (device.empty() || out.empty())
        return Usage();

    std::string folder = ".";
    const size_t slash = out.find_last_of('/');
    if (slash != std::string::npos)
        folder = slash == 0 ? "/" : out.substr(0, slash);
    TToolLink link(folder, verbose);
    if (verbose) {
        g_DebugMask = 0xFF;
    }
    try {
        link.GetDiskSpace().CheckFreeSpace(folder.c_str());
    } catch (const EAException& e) {
        std::cerr << "failed: " << e.Message << "\n";
        return 1;
    }

    ::setenv("CORVANE_COM_MAP", ("COM" + std::to_string(kComPort) + "=" + device).c_str(), 1);
    auto port = std::make_unique<TSerialLink>(ACCESS_SERIAL, &link);
    const int opened = port->Open(kComPort, "", static_cast<uint32_t>(baud));
    if (opened != 0) {
        std::cerr << "failed: result " << opened << " (" << OrvCommon::GetErrorText(opened) << ")\n";
        return 1;
    }
    TConnectionMgr mgr;
    mgr.m_ConnectionParams.AccessType = ACCESS_SERIAL;
    mgr.m_ConnectionParams.OrvType = ORV_TYPE_WREN;
    mgr.m_ConnectionParams.ComPort = kComPort;
    mgr.m_ConnectionParams.BaudRate = static_cast<uint32_t>(baud);
    mgr.AttachPort(std::move(port), &link);
    mgr.ResetProgress(1, 0);

    HANDLE file = CreateFileA(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::cerr << "failed: cannot create " << out << "\n";
        return 1;
    }
    uint32_t bytes = 0;
    const int result = mgr.ReceiveFile(file, bytes, true);
    CloseHandle(file);
    mgr.CloseConnection();
    if (result != 0) {
        ::unlink(out.c_str());
        std::cout << "failed: result " << result << " (" << OrvCommon::GetErrorText(result) << ") after "
                  << bytes << " bytes\n";
        return 1;
    }
    const TransferProgress_t progress = mgr.GetProgress();
    std::cout << "received " << bytes << " bytes, " << progress.wErrors << " retries\n";
    return 0;
}
