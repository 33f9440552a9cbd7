// One 8 MiB file received by ZMODEM from lrzsz's sz over a pseudo-terminal
// (socat, raw, sz on its other end), once by corvane_zrecv and once by
// lrzsz's rz in the same run, on terminals made alike.  Reported:
//   ratio_vs_rz      rz's wall time / ours (goal: at least 0.5)
//   cpu_vs_rz        our processor time / rz's (goal: at most 3)
//   ours_ms, rz_ms   wall time of each receiver, start to exit
//   ours_cpu_ms, rz_cpu_ms   user + system time of each receiver process
// Both received files are compared with the sent one; a difference (or a
// receiver that fails) ends the benchmark with an error.
// Needs socat and lrzsz (scripts/packages.txt).
#include "bench/Main.h"
#include "bench/Median.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFileBytes = 8u << 20;

std::string Folder()
{
    static std::string folder = [] {
        char name[] = "/tmp/corvane-zmodem-bench-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("no temporary folder");
        return std::string(name);
    }();
    return folder;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& SentData()
{
    static std::string data = [] {
        std::mt19937 gen(54);
        std::string d(kFileBytes, '\0');
        for (char& c : d)
            c = static_cast<char>(gen() & 0xFF);
        std::ofstream(Folder() + "/sent.bin", std::ios::binary)
            .write(d.data(), static_cast<std::streamsize>(d.size()));
        return d;
    }();
    return data;
}

pid_t Spawn(const std::string& command)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool WaitPath(const std::string& path, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct stat st;
    while (::stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// One transfer: a fresh pseudo-terminal made by socat, whose other end is
// sz (socat runs it on a socket pair once the receiver has opened the
// terminal: sz's flush of its own terminal at its end would drop its last
// bytes, and both receivers would then wait out their time-outs).  The
// receiver is exec'd, so that its processor time is its own; "@" in its
// command stands for the device.
Run Receive(std::string receiverCommand, const std::string& out)
{
    const std::string dir = Folder();
    const std::string a = dir + "/pty-a";
    ::unlink(a.c_str());
    ::unlink(out.c_str());
    const pid_t socat = Spawn("exec socat pty,raw,echo=0,wait-slave,link=" + a + " 'EXEC:sz -q " + dir +
                              "/sent.bin' 2>'" + dir + "/socat.err'");
    if (!WaitPath(a, 10))
        throw std::runtime_error("socat made no pseudo-terminal");
    for (size_t at = receiverCommand.find('@'); at != std::string::npos; at = receiverCommand.find('@'))
        receiverCommand.replace(at, 1, a);
    const auto start = std::chrono::steady_clock::now();
    const pid_t receiver = Spawn(receiverCommand + " 2>'" + dir + "/receiver.err'");
    int status = 0;
    rusage usage{};
    if (::wait4(receiver, &status, 0, &usage) != receiver)
        throw std::runtime_error("receiver lost");
    Run run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("receiver failed: " + receiverCommand + "\n" +
                                 ReadFile(dir + "/receiver.err"));
    if (ReadFile(out) != SentData())
        throw std::runtime_error("received file differs from the sent one: " + out);
    return run;
}

// The two ratios of the run, for the goal lines.
double g_ratioVsRz = 0, g_cpuVsRz = 0;

void BM_ZmodemReceive8MiB(benchmark::State& state)
{
    SentData();
    const std::string dir = Folder();
    std::vector<double> ours, rz, oursCpu, rzCpu;
    try {
        for (auto _ : state) {
            const Run o = Receive("exec '" CORVANE_ZRECV "' --device '@' --out '" + dir + "/ours.bin' >'" +
                                      dir + "/ours.txt'",
                                  dir + "/ours.bin");
            // rz writes the sender's file name in its working folder.
            const std::string rzDir = dir + "/rz";
            ::mkdir(rzDir.c_str(), 0700);
            const Run r = Receive("cd '" + rzDir + "' && rm -f sent.bin && exec rz -q -y <'@' >'@'",
                                  rzDir + "/sent.bin");
            state.SetIterationTime(o.wallSeconds);
            ours.push_back(o.wallSeconds);
            rz.push_back(r.wallSeconds);
            oursCpu.push_back(o.cpuSeconds);
            rzCpu.push_back(r.cpuSeconds);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double o = Median(ours), r = Median(rz), oc = Median(oursCpu), rc = Median(rzCpu);
    state.counters["ours_ms"] = 1000 * o;
    state.counters["rz_ms"] = 1000 * r;
    state.counters["ours_cpu_ms"] = 1000 * oc;
    state.counters["rz_cpu_ms"] = 1000 * rc;
    state.counters["ratio_vs_rz"] = r / o;
    state.counters["cpu_vs_rz"] = rc > 0 ? oc / rc : 0;
    g_ratioVsRz = r / o;
    g_cpuVsRz = rc > 0 ? oc / rc : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_ZmodemReceive8MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    if (g_ratioVsRz > 0) {
        std::printf("8 MiB received, rz's wall time / ours: ratio_vs_rz = %.2f (goal >= 0.5)\n", g_ratioVsRz);
        std::printf("8 MiB received, our processor time / rz's: cpu_vs_rz = %.2f (goal <= 3)\n", g_cpuVsRz);
    }
    return 0;
}
