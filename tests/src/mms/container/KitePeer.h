// The simulated Kite recorder of tools/ for the container tests: started
// with its options, its port read from "READY <port>", its JSON log read
// back.
#pragma once

#include "src/mms/MmsGlue.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kitetest {

// Runs the simulator as a child process for the lifetime of the object. The constructor blocks
// until the port is known, so a test can connect right away; the destructor ends the process and
// collects it.
class TKitePeer {
public:
    explicit TKitePeer(const std::string& options, const std::string& folder)
    {
        m_log = folder + "/sim_kite.log";
        // With exec the shell is replaced by the simulator, so m_pid is the simulator itself and
        // the SIGTERM of the destructor reaches it.
        std::string cmd = "exec " + std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                          "/tools/sim_kite.py --log " + m_log + " " + options;
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_pid = ::fork();
        // The child sends its standard output into the pipe. The parent closes its own write end,
        // otherwise fgets would never see the end of a child that died before its READY line.
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        m_pipe = ::fdopen(out[0], "r");
        char line[64] = "";
        if (m_pipe && std::fgets(line, sizeof(line), m_pipe))
            std::sscanf(line, "READY %d", &m_port);
    }
    ~TKitePeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe)
            ::fclose(m_pipe);
    }
    TKitePeer(const TKitePeer&) = delete;
    TKitePeer& operator=(const TKitePeer&) = delete;
    int Port() const { return m_port; }
    // Waits (a few seconds at most) until the log holds the text.
    bool LogHas(const std::string& text, int ms = 5000) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (Log().find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A log that does not exist yet reads as empty, so LogHas simply goes on waiting.
    std::string Log() const
    {
        std::ifstream f(m_log);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    // Stays open as long as the process runs; closing it earlier would make later writes to the
    // simulator's standard output fail.
    FILE* m_pipe = nullptr;
    pid_t m_pid = -1;
    // Stays 0 if the simulator ended without a READY line.
    int m_port = 0;
    std::string m_log;
};

// A link view that keeps the trace lines and the progress calls.
class TLinesView : public IMmsLinkView {
public:
    // Stored as category, colon and text, for example "2:x/y =", so a test can search for both
    // together.
    void DisplayMessage(const char* text, uint16_t category) override
    {
        lines.push_back(std::to_string(category) + ":" + text);
    }
    uint16_t DisplayMask() const override { return mask; }
    bool HexCommands() const override { return false; }
    void SetTransferFile(uint32_t number, uint32_t size, int) override
    {
        fileNumber = number;
        fileSize = size;
    }
    void BeginTransfer() override { ++begun; }
    bool IsSlowLink() override { return slow; }
    void UpdateProgress(uint32_t octets, bool last) override
    {
        // The calls report increments, not totals. The last flag is kept once seen, whatever calls
        // follow.
        progress += octets;
        lastSeen = lastSeen || last;
    }
    bool Has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
    uint16_t mask = 0xFFFF;
    bool slow = false;
    uint32_t fileNumber = 0, fileSize = 0;
    int begun = 0;
    uint64_t progress = 0;
    bool lastSeen = false;
};

} // namespace kitetest
