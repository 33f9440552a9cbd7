// The memory that a record's download and conversion take in the program
// itself: the sample order of scripts/main-job.sh (the record directory,
// record 1 as a binary COMTRADE pair, record 1 as PQDIF, the PQ periodic
// data) against the simulated Wren recorder, its record 1 of 1x, 16x and 64x
// the sample's 2000 samples and of 1000000 samples (a download of 14 MB).
// Printed per size: the program's peak resident set size above the peak of
// the same order with a record of 2 samples (what does not grow with the
// record), over the size of the record's COMTRADE data file.
// Goal: at most 3 (a record is held at most about three times over, plus a
// constant the baseline order has too); at 1x the constant still shows, so
// that size is printed without a goal.
//
// The program is started by the job as the suite starts it; this benchmark
// stands in for it (as "Corvane" of the job's program folder) and starts the
// real one as its child, so that the child's peak is read when it ends.
// The simulated recorder keeps the records it made in the build folder
// (sim_records.py --record-cache): the large one is made once.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "record memory benchmark: %s\n", text.c_str());
    std::exit(1);
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        Fail("failed: " + command);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

long FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// ------------------------------------------------------------ the stand-in

pid_t g_child = -1;

void Forward(int signal)
{
    if (g_child > 0)
        ::kill(g_child, signal);
}

// The peak resident set size (VmHWM) of a running process in KB, or 0.
long PeakOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// "--measure FILE PROGRAM ARGS...": runs the program, passes on the signals
// meant for it, and keeps its peak resident set size in KB in FILE: the
// peak seen so far while it runs (in case this stand-in is ended without
// warning), the peak of its whole run when it has ended.  Ends as it ended.
int Measure(int argc, char** argv)
{
    if (argc < 4)
        Fail("usage: --measure FILE PROGRAM [ARGS...]");
    const std::string file = argv[2];
    const pid_t parent = ::getpid();
    g_child = ::fork();
    if (g_child < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
    if (g_child == 0) {
        // The program goes with this stand-in.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            std::_Exit(127);
        ::execv(argv[3], argv + 3);
        std::_Exit(127);
    }
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::signal(s, Forward);
    int status = 0;
    rusage usage{};
    long seen = 0;
    for (;;) {
        const pid_t done = ::wait4(g_child, &status, WNOHANG, &usage);
        if (done == g_child)
            break;
        if (done < 0 && errno != EINTR)
            Fail(std::string("wait4: ") + std::strerror(errno));
        const long peak = PeakOf(g_child);
        if (peak > seen) {
            seen = peak;
            std::ofstream(file) << seen << "\n";
        }
        ::usleep(20000);
    }
    std::ofstream(file) << std::max(seen, static_cast<long>(usage.ru_maxrss)) << "\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ------------------------------------------------------------ the orders

struct Size {
    const char* name;
    long samples;
    bool goal;
};

class Orders {
public:
    explicit Orders(const std::string& self)
    {
        const char* tmp = std::getenv("TMPDIR");
        m_Base =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/record-memory-bench-" + std::to_string(::getpid());
        Run("rm -rf " + Quote(m_Base) + " && mkdir -p " + Quote(m_Base + "/bin"));
        Run("ln -s " + Quote(CORVANE_REQDUMP) + " " + Quote(m_Base + "/bin/corvane_reqdump"));
        const std::string program = m_Base + "/bin/Corvane";
        std::ofstream(program) << "#!/bin/sh\nexec " << Quote(self) << " --measure "
                               << Quote(m_Base + "/peak") << " " << Quote(CORVANE_PROGRAM) << " \"$@\"\n";
        ::chmod(program.c_str(), 0755);
    }
    ~Orders() { std::system(("rm -rf " + Quote(m_Base)).c_str()); }

    // The order with record 1 of `samples` samples: Corvane's peak in KB and
    // the size of the COMTRADE data file.
    void Order(long samples, long& peakKB, long& datBytes, long& downloadBytes)
    {
        const std::string name = std::to_string(samples);
        const std::string records = m_Base + "/records" + name + ".json";
        std::ofstream(records) << "{\"records\": [{\"number\": 1, \"samples\": " << samples
                               << ", \"pre\": " << (samples / 5 > 0 ? samples / 5 : 1)
                               << "}, {\"number\": 2, \"time\": [112, 3, 4, 7, 0, 1], \"micro\": 250000, "
                                  "\"weight\": 5}]}\n";
        const std::string sim = "--records " + records + " --record-cache " + CORVANE_BENCH_CACHE;
        // The record made before the order, so that making it takes no
        // part of the order's time.
        Run(std::string(CORVANE_PYTHON) + " " CORVANE_SOURCE_DIR "/tools/sim_recorder.py " + sim +
            " --write-record 1 /dev/null");
        const std::string work = m_Base + "/work" + name;
        const std::string peak = m_Base + "/peak";
        std::remove(peak.c_str());
        const std::string command =
            "CORVANE_RUNTIME_DIR=" + Quote(m_Base + "/run") + " CORVANE_REGISTRY_DIR=" + Quote(m_Base) +
            " CORVANE_BIN_DIR=" + Quote(m_Base + "/bin") + " CORVANE_SIM_ARGS=" + Quote(sim) + " bash " +
            Quote(CORVANE_SOURCE_DIR "/scripts/main-job.sh") + " " + Quote(work) + " > " +
            Quote(work + ".log") + " 2>&1";
        const int status = std::system(command.c_str());
        const std::string log = ReadFile(work + ".log");
        // The job's own status also counts the suite stand-in's; what is
        // measured is the order, whose requests must all have succeeded.
        (void)status;
        if (log.find("the order and every request succeeded") == std::string::npos)
            Fail("the order of a record of " + name + " samples failed:\n" + log);
        peakKB = std::atol(ReadFile(peak).c_str());
        datBytes = FileSize(work + "/data/record1.dat");
        downloadBytes = FileSize(work + "/data/tp_1.0a");
        if (peakKB <= 0 || datBytes <= 0)
            Fail("no peak or no data file of the order of " + name + " samples:\n" + log);
        Run("rm -rf " + Quote(work));
    }

private:
    std::string m_Base;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--measure") == 0)
        return Measure(argc, argv);
    if (argc > 1)
        Fail(std::string("unknown argument ") + argv[1]);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        Fail("cannot name this program");
    self[n] = 0;
    Orders orders(self);
    long basePeak = 0, baseDat = 0, baseDownload = 0;
    orders.Order(2, basePeak, baseDat, baseDownload);
    std::printf(
        "record memory: Corvane's peak resident set size in the sample order with record 1 of 2 samples "
        "(the baseline): %ld KB\n",
        basePeak);
    const Size sizes[] = {
        {"1x", 2000, false}, {"16x", 32000, true}, {"64x", 128000, true}, {"14 MB", 1000000, true}};
    for (const Size& s : sizes) {
        long peak = 0, dat = 0, download = 0;
        orders.Order(s.samples, peak, dat, download);
        const long above = peak > basePeak ? peak - basePeak : 0;
        const double ratio = double(above) * 1024.0 / double(dat);
        std::printf(
            "record %s (%ld samples, .dat %ld B, download %ld B): peak %ld KB, %ld KB above the baseline, "
            "ratio %.2f%s\n",
            s.name, s.samples, dat, download, peak, above, ratio, s.goal ? " (goal <= 3)" : "");
        std::fflush(stdout);
    }
    return 0;
}
