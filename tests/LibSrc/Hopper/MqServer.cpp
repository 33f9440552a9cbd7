/*
 * Runs the queue server script as a child process for tests and reads back what it logged. The
 * constructor makes a private folder, spawns the script with its standard output on a pipe, and
 * returns only after READY has arrived and the ports have been parsed from the same text. Tests
 * then follow the traffic through the log file in that folder: Log parses it afresh on each call,
 * and Messages and WaitForLog filter its result. Stop kills and reaps the child but keeps the
 * folder, so the log stays readable until the destructor removes it.
 */
#include "MqServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hoppertest {

namespace {

std::string JsonEscape(const std::string& s)
{
    std::string out = "\"";
    // Unsigned matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and be
    // escaped as a control character.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Reads the JSON string that starts at s[pos] (the opening quote).
std::string JsonString(const std::string& s, size_t& pos)
{
    std::string out;
    ++pos;
    while (pos < s.size() && s[pos] != '"') {
        char c = s[pos++];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = s[pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            unsigned cp = std::stoul(s.substr(pos, 4), nullptr, 16);
            pos += 4;
            if (cp >= 0xD800 && cp < 0xDC00 && s.compare(pos, 2, "\\u") == 0) {
                unsigned lo = std::stoul(s.substr(pos + 2, 4), nullptr, 16);
                pos += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            // Encode the code point as UTF-8; 0xE9, for example, takes the two-byte branch and
            // gives C3 A9.
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            break;
        }
        default: out += e; break;
        }
    }
    ++pos;
    return out;
}

// Looks the key up by text search, so the log must have exactly one space after the colon. A
// quoted value is decoded; another value comes back raw, up to the next comma or brace. An absent
// key gives an empty string, which only found tells apart from an empty value.
std::string Field(const std::string& line, const std::string& key, bool* found)
{
    size_t k = line.find("\"" + key + "\": ");
    *found = k != std::string::npos;
    if (!*found)
        return std::string();
    // The 4 covers the key's two quotes, the colon and the space.
    size_t pos = k + key.size() + 4;
    if (line[pos] == '"')
        return JsonString(line, pos);
    size_t end = line.find_first_of(",}", pos);
    return line.substr(pos, end - pos);
}

} // namespace

std::string MakeTempDir(const std::string& tag)
{
    static std::atomic<int> counter{0};
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/hopper-" + tag + "-" +
                      std::to_string(getpid()) + "-" + std::to_string(counter++);
    // An earlier process with the same pid may have left this folder behind, and mkdir fails on an
    // existing one.
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0 || mkdir(dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + dir);
    return dir;
}

std::string WriteScript(const std::string& dir,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& script)
{
    std::string path = dir + "/script.json";
    std::ofstream f(path, std::ios::binary);
    f << "{";
    bool firstCommand = true;
    for (const auto& entry : script) {
        f << (firstCommand ? "" : ", ") << JsonEscape(entry.first) << ": [";
        firstCommand = false;
        for (size_t i = 0; i < entry.second.size(); ++i)
            f << (i ? ", " : "") << JsonEscape(entry.second[i]);
        f << "]";
    }
    f << "}";
    return path;
}

MqServer::MqServer(std::vector<std::string> extraArgs, bool discovery)
{
    m_dir = MakeTempDir("mq");
    m_log = m_dir + "/log.jsonl";
    std::vector<std::string> args = {CORVANE_PYTHON, std::string(CORVANE_SOURCE_DIR) + "/tools/mq_server.py",
                                     "--port",       "0",
                                     "--udp-port",   discovery ? "0" : "-1",
                                     "--log",        m_log};
    // Extra arguments follow the defaults, so a test can repeat an option such as --port to
    // replace the 0 above.
    for (auto& a : extraArgs)
        args.push_back(a);
    // argv borrows the buffers of args, so args must stay unchanged until the spawn is done.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read could not report end of file if the child died
    // early.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the message-queue server");
    }
    // Stored before the wait because a throwing constructor runs no destructor; the failure path
    // below needs it for Stop.
    m_pid = pid;
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find("READY\n") == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        // Each poll gets only what is left of the 20 seconds, so output arriving in pieces cannot
        // prolong the startup.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    size_t t = text.find("TCP ");
    size_t u = text.find("UDP ");
    if (text.find("READY\n") == std::string::npos || t == std::string::npos) {
        Stop();
        throw std::runtime_error("message-queue server did not start: " + text);
    }
    m_port = static_cast<unsigned short>(std::stoi(text.substr(t + 4)));
    if (u != std::string::npos)
        m_udpPort = static_cast<unsigned short>(std::stoi(text.substr(u + 4)));
}

MqServer::~MqServer()
{
    Stop();
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void MqServer::Stop()
{
    // Makes a second call harmless, and keeps -1 away from kill, where it would address every
    // process the user may signal.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    int status;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::vector<LoggedMessage> MqServer::Log() const
{
    std::vector<LoggedMessage> entries;
    std::ifstream f(m_log, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        LoggedMessage m;
        bool found;
        std::string conn = Field(line, "conn", &found);
        if (found)
            m.conn = std::stoi(conn);
        m.msg = Field(line, "msg", &found);
        m.event = Field(line, "event", &found);
        entries.push_back(m);
    }
    return entries;
}

std::vector<std::string> MqServer::Messages(int conn) const
{
    std::vector<std::string> result;
    for (const auto& m : Log())
        if (m.conn == conn && m.event.empty())
            result.push_back(m.msg);
    return result;
}

// An event must equal needle, while a message need only start with it. Entries of all connections
// are counted from the beginning of the log, so count is a total, not a number of new entries. The
// log is read at least once, even with a timeout of 0.
bool MqServer::WaitForLog(const std::string& needle, int count, int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int n = 0;
        for (const auto& m : Log())
            if (m.event == needle || (!m.msg.empty() && m.msg.rfind(needle, 0) == 0))
                ++n;
        if (n >= count)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TraceCapture::TraceCapture()
{
    HarlVontar::TraceStream().AddStream(&m_stream);
}

TraceCapture::~TraceCapture()
{
    // The trace stream holds the address of m_stream, so it must be detached here, before the
    // member is destroyed.
    HarlVontar::TraceStream().rdbuf()->Remove(&m_stream);
}

} // namespace hoppertest
