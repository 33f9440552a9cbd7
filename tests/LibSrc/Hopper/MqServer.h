// Test helpers: the message-queue server of tools/ as a child process, its
// request log, and a capture of the library's trace lines.
#pragma once

#include "SharedUnit/Common/Hvsdebug.h"

#include <sstream>
#include <string>
#include <vector>

namespace hoppertest {

struct LoggedMessage {
    int conn = 0;
    std::string msg;   // a received message, or empty
    std::string event; // "accept" / "close", or empty
};

// tools/mq_server.py on loopback with a free TCP port (and a free UDP port
// when discovery is asked for).  Stopped and reaped by the destructor.
class MqServer {
public:
    explicit MqServer(std::vector<std::string> extraArgs = {}, bool discovery = false);
    ~MqServer();
    MqServer(const MqServer&) = delete;
    MqServer& operator=(const MqServer&) = delete;

    unsigned short Port() const { return m_port; }
    unsigned short UdpPort() const { return m_udpPort; }
    // Every line of the server's log so far.
    std::vector<LoggedMessage> Log() const;
    // The messages received on one connection, in order.
    std::vector<std::string> Messages(int conn) const;
    // Waits (bounded) until the log holds a line satisfying count >= n of
    // entries with the given event or message prefix.
    bool WaitForLog(const std::string& needle, int count, int timeoutMs = 10000) const;
    void Stop();

private:
    int m_pid = -1;
    unsigned short m_port = 0;
    unsigned short m_udpPort = 0;
    std::string m_dir;
    std::string m_log;
};

// A fresh folder below the test's temporary folder.
std::string MakeTempDir(const std::string& tag);
// Writes a JSON file of scripted answers: {command: [answers...]}.
std::string WriteScript(const std::string& dir,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& script);

// Collects every trace line written while it lives (all levels).
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    std::string Text() const { return m_stream.str(); }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::ostringstream m_stream;
};

} // namespace hoppertest
