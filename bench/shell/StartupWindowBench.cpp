// The start-up window of the program: the time from its exec to the moment
// its termination handlers are in place (the kernel's SigCgt mask of the
// process shows SIGTERM caught), within which a stop still ends it by the
// signal's default action.  Measured for the program and, in the same run
// and interleaved, for a program of the C library alone that installs the
// same handlers the same way (its peer: what the loader costs at the least).
//
// Each start: posix_spawn, then the status file of the child read in a loop
// until the mask shows the handler; the child is then killed.  Figures: the
// median, the 90th percentile and the largest window over the starts.
//
// Goal: the program's median window <= 10 x its peer's (14 shared objects
// mapped and relocated against 1).
#include "bench/Median.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Whether the process's status file shows SIGTERM caught; false also when it
// cannot be read (not yet, or no more).
bool CatchesTerm(const std::string& statusPath)
{
    FILE* f = std::fopen(statusPath.c_str(), "r");
    if (!f)
        return false;
    char line[256];
    bool caught = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "SigCgt:", 7) == 0) {
            const unsigned long long mask = std::strtoull(line + 7, nullptr, 16);
            caught = (mask >> (SIGTERM - 1)) & 1u;
            break;
        }
    }
    std::fclose(f);
    return caught;
}

// The program's arguments: one order of the working folder, a clock read
// from a recorder that takes the connection and never answers, so that the
// program is still running when its handlers are looked for.
std::vector<std::string> g_Arguments;

// One start of the program: the seconds from the spawn until its handler
// is in place, or a negative number when it ended first.
double Window(const char* program)
{
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : g_Arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    // What the program says (its warnings of the order) is not the bench's.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, program, &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::perror(program);
        std::exit(1);
    }
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    double seconds = -1;
    const Clock::time_point deadline = start + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (CatchesTerm(status)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            pid = 0;
            break;
        }
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return seconds;
}

struct Figures {
    double median, p90, largest;
};

Figures Of(const std::vector<double>& v)
{
    return {Median(v), Quantile(v, 0.9), *std::max_element(v.begin(), v.end())};
}

} // namespace

int main(int argc, char** argv)
{
    int starts = 200;
    if (argc > 1)
        starts = std::atoi(argv[1]);
    if (starts < 10) {
        std::fprintf(stderr, "usage: shell_startup_window_bench [STARTS, at least 10]\n");
        return 2;
    }
    // The program reads its settings from its environment: a registry and a
    // runtime folder of the run's own keep it off the user's.
    char registry[] = "/tmp/corvane-startup-XXXXXX";
    if (!::mkdtemp(registry)) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("CORVANE_REGISTRY_DIR", registry, 1);
    ::setenv("CORVANE_RUNTIME_DIR", (std::string(registry) + "/run").c_str(), 1);
    if (::chdir(registry) != 0) {
        std::perror(registry);
        return 1;
    }
    // The silent recorder: a listener whose connections the kernel takes
    // and nobody reads.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1024) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listener");
        return 1;
    }
    ::setenv("CORVANE_ORV_TCP_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    {
        FILE* f = std::fopen("corvane.req", "w");
        if (!f) {
            std::perror("corvane.req");
            return 1;
        }
        std::fputs("[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\nDeviceType=2\n"
                   "[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n[General]\nNbRequest=1\n"
                   "[Request1]\nRequestType=7\n",
                   f);
        std::fclose(f);
    }
    std::string folder = "/d";
    for (const char* c = registry; *c; ++c)
        folder += *c == '/' ? '\\' : *c;
    g_Arguments = {folder + "\\", "/i3", "/v-"};
    std::vector<double> program, peer;
    for (int i = 0; i < starts; ++i) {
        const double p = Window(CORVANE_PROGRAM), q = Window(STARTUP_PEER);
        if (p < 0 || q < 0) {
            std::fprintf(stderr, "%s ended before its handler was seen\n", p < 0 ? CORVANE_PROGRAM : STARTUP_PEER);
            return 1;
        }
        program.push_back(p);
        peer.push_back(q);
    }
    std::string cleanup = std::string("rm -rf '") + registry + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", registry);
    const Figures a = Of(program), b = Of(peer);
    std::printf("start-up window of Corvane over %d starts: median %.2f ms, 90th percentile %.2f ms, "
                "largest %.2f ms\n",
                starts, a.median * 1e3, a.p90 * 1e3, a.largest * 1e3);
    std::printf("start-up window of a program of the C library alone: median %.2f ms, 90th percentile %.2f ms, "
                "largest %.2f ms\n",
                b.median * 1e3, b.p90 * 1e3, b.largest * 1e3);
    std::printf("window ratio_vs_libc_only %.2f (goal <= 10)\n", a.median / b.median);
    return 0;
}
