// The modem simulator of tools/ as the far end of a modem line: started on a
// pseudo-terminal pair, its device named as TAPI line 0.
#pragma once

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. The simulator is spawned with it and so inherits
// the test's environment.
extern char** environ;

namespace porttest {

// Construction blocks until the simulator has written its device name to the link file, and only
// then sets CORVANE_TAPI_LINES, so an instance must exist before the code under test looks up its
// lines.
class ModemSim {
public:
    explicit ModemSim(std::vector<std::string> args)
    {
        m_LinkFile = m_Dir.File("modem.link");
        m_Log = m_Dir.File("modem.log");
        std::vector<std::string> argv = {
            CORVANE_PYTHON, std::string(CORVANE_SOURCE_DIR) + "/tools/modem_sim.py",
            "--link-file",  m_LinkFile,
            "--log",        m_Log};
        argv.insert(argv.end(), args.begin(), args.end());
        // posix_spawn takes mutable char pointers ended by a null. They point into the strings of
        // argv, which must not change from here until the spawn.
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output is discarded; errors of the simulator still reach the test's
        // output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(0, ::posix_spawn(&m_Pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ));
        posix_spawn_file_actions_destroy(&actions);
        // Up to 200 tries 25 ms apart, about 5 s. A file that is absent or still empty leaves
        // m_Device empty and is tried again.
        for (int i = 0; i < 200 && m_Device.empty(); ++i) {
            std::ifstream in(m_LinkFile);
            std::getline(in, m_Device);
            if (m_Device.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_FALSE(m_Device.empty()) << "modem simulator did not start";
        m_Env.Set("CORVANE_TAPI_LINES", m_Device + "=Simulated modem");
    }
    ~ModemSim()
    {
        // The guard matters because kill with -1 would signal every process the user may signal.
        // Waiting reaps the child before m_Dir is destroyed.
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
    }
    const std::string& Device() const { return m_Device; }
    std::string Log() const { return corvane::test::ReadFile(m_Log); }
    // Waits until the log holds the text.
    bool LogHas(const std::string& text, int ms = 5000) const
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

private:
    corvane::test::TempDir m_Dir;
    corvane::test::ScopedEnv m_Env;
    std::string m_LinkFile;
    std::string m_Log;
    std::string m_Device;
    pid_t m_Pid = -1;
};

} // namespace porttest
