// Helpers of the link tests: a link thread stand-in that keeps the display
// lines and progress posts, the simulated recorder and a pseudo-terminal pair
// started as child processes, and small file helpers.
#pragma once

#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/orders/TransactionLog.h"

#include "OrvCommon/OrvcomFile.h"
#include "platform/win32/FileShare.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace links_test {

class TTestLinkThread : public ILinkThreadServices {
public:
    explicit TTestLinkThread(const std::string& dataDir) : m_Dir(dataDir)
    {
        m_Space.CheckFreeSpace(dataDir.c_str());
        m_Log.BeginTransaction();
    }
    void DisplayMessage(uint16_t displayClass, const std::string& text) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Lines.push_back(std::to_string(displayClass) + " " + text);
    }
    std::string GetDataDirectory() override { return m_Dir; }
    TDiskSpace& GetDiskSpace() override { return m_Space; }
    TTransactionLog& GetTransactionLog() override { return m_Log; }
    void PostTransferProgress(const TransferProgress_t& record) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Posts.push_back(record);
    }
    std::string Lines()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::string all;
        for (const std::string& l : m_Lines)
            all += l + "\n";
        return all;
    }
    std::vector<TransferProgress_t> Posts()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Posts;
    }

private:
    std::string m_Dir;
    TDiskSpace m_Space;
    TTransactionLog m_Log;
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
    std::vector<TransferProgress_t> m_Posts;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string WriteRandomFile(const std::string& path, size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(gen() & 0xFF);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

inline bool WaitForPath(const std::string& path, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct stat st;
    while (::stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A free TCP port on loopback (taken and released at once).
inline int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// A child process, ended (by its own id) when the object goes.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& argv)
    {
        // The arguments are made before the fork: the child of a process
        // with other threads may call nothing that allocates (another
        // thread may have held the allocator's lock at the fork).
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            // A test that dies leaves no peer behind holding its output.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    void Stop()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
            m_Pid = -1;
        }
    }
    // Waits for the end of the process (deadline in seconds); its exit code,
    // or -1 when it is still running (then it is stopped).
    int Wait(int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (m_Pid > 0) {
            int status = 0;
            pid_t r = ::waitpid(m_Pid, &status, WNOHANG);
            if (r == m_Pid) {
                m_Pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
        return -1;
    }
    pid_t Pid() const { return m_Pid; }

private:
    pid_t m_Pid = -1;
};

inline std::string SourcePath(const std::string& relative)
{
    return std::string(CORVANE_SOURCE_DIR) + "/" + relative;
}

// The simulated recorder (tools/sim_recorder.py); with no --device or
// --call-in it listens on a free loopback port.
class TSimRecorder {
public:
    TSimRecorder(const std::string& dir, std::vector<std::string> args, const std::string& name = "sim",
                 const std::string& tool = "tools/sim_recorder.py")
        : m_LogPath(dir + "/" + name + ".log")
    {
        bool listens = true;
        for (const std::string& a : args)
            if (a == "--device" || a == "--call-in")
                listens = false;
        std::vector<std::string> argv = {CORVANE_PYTHON, SourcePath(tool), "--log", m_LogPath};
        const std::string ready = dir + "/" + name + ".port";
        if (listens) {
            argv.insert(argv.end(), {"--port", "0", "--ready", ready});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        m_pChild = std::make_unique<TChild>(argv);
        if (listens) {
            EXPECT_TRUE(WaitForPath(ready, 20)) << "the simulated recorder did not start";
            m_Port = std::atoi(ReadAll(ready).c_str());
        }
    }
    int Port() const { return m_Port; }
    std::string Log() const { return ReadAll(m_LogPath); }
    int Count(const std::string& what) const
    {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }
    TChild& Child() { return *m_pChild; }

private:
    std::string m_LogPath;
    int m_Port = 0;
    std::unique_ptr<TChild> m_pChild;
};

// Two linked pseudo-terminals made by socat, reachable as dir/<a> and dir/<b>.
class TPtyPair {
public:
    TPtyPair(const std::string& dir, const std::string& a = "pty-a", const std::string& b = "pty-b")
        : A(dir + "/" + a), B(dir + "/" + b)
    {
        m_pChild = std::make_unique<TChild>(
            std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + A, "pty,raw,echo=0,link=" + B});
        EXPECT_TRUE(WaitForPath(A, 10) && WaitForPath(B, 10)) << "socat made no pseudo-terminals";
    }
    std::string A;
    std::string B;

private:
    std::unique_ptr<TChild> m_pChild;
};

// Sets an environment variable for the life of the object.
class TSetting {
public:
    TSetting(const char* name, const std::string& value) : m_Name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_Old = old;
            m_Had = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~TSetting()
    {
        if (m_Had)
            ::setenv(m_Name.c_str(), m_Old.c_str(), 1);
        else
            ::unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name;
    std::string m_Old;
    bool m_Had = false;
};

// An open output file as the transfers take it.
class TOutFile {
public:
    explicit TOutFile(const std::string& path) : Path(path)
    {
        Handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(Handle, INVALID_HANDLE_VALUE);
    }
    ~TOutFile() { Close(); }
    void Close()
    {
        if (Handle != INVALID_HANDLE_VALUE)
            CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    std::string Content()
    {
        Close();
        return ReadAll(Path);
    }
    std::string Path;
    HANDLE Handle;
};

} // namespace links_test
