// The MMS client's confirmed services over one association to
// tools/sim_mms_server.py: N reads of one variable and N name lists (one
// page), each against a raw exchange of the same request and answer octets
// over the same socket in the same run.  The raw side sends the request's
// octets as the client sent them and reads until as many octets came back as
// the client received for it, so the difference is the client's own cost:
// encoding, the transport, the parse, and the wait between passes.
//
// The octets are taken from the client's own send(2) and recv(2) calls
// (interposed here, recording only while a capture is on).
//
// Prints per service the client's and the raw exchange's time per operation
// (median of the repetitions), the spread of the ratios and ratio_vs_raw =
// raw time / client time (goal >= 0.5).
#include "src/mms/MmsClient.h"
#include "src/mms/MmsPdu.h"
#include "src/mms/tool/MmsRunner.h"

#include "bench/Median.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool g_capture = false;
std::vector<uint8_t> g_sent;
std::vector<uint8_t> g_received;

} // namespace

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags)
{
    typedef ssize_t (*Real)(int, const void*, size_t, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "send"));
    const ssize_t r = real(fd, buf, n, flags);
    if (g_capture && r > 0)
        g_sent.insert(g_sent.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + r);
    return r;
}

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags)
{
    typedef ssize_t (*Real)(int, void*, size_t, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recv"));
    const ssize_t r = real(fd, buf, n, flags);
    if (g_capture && r > 0)
        g_received.insert(g_received.end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + r);
    return r;
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

int g_done = 0;

void OnAssociation(TMmsAssociation*, void*, int error)
{
    g_done = error == 0 ? 1 : -1;
}

void OnRequest(TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int error)
{
    g_done = error == 0 ? 1 : -1;
}

struct TServer {
    FILE* pipe = nullptr;
    uint16_t port = 0;
    explicit TServer(const std::string& options)
    {
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/sim_mms_server.py --log /dev/null " + options;
        pipe = ::popen(cmd.c_str(), "r");
        char line[64] = "";
        if (pipe && std::fgets(line, sizeof(line), pipe) && std::strncmp(line, "READY ", 6) == 0)
            port = uint16_t(std::atoi(line + 6));
    }
    ~TServer()
    {
        if (pipe)
            ::pclose(pipe);
    }
};

// One confirmed request through the client, waited for through the pump.
typedef int (*TSend)(TMmsAssociation* a);

int SendRead(TMmsAssociation* a)
{
    TMmsRequest* r = MmsReadCreate(a, 0);
    TObjectName n{};
    n.scope = 1;
    std::strcpy(n.domain, "X1ORV");
    std::strcpy(n.item, "Flt");
    if (!r || MmsReadAddItem(r, &n, nullptr, nullptr) != 0)
        return -1;
    return MmsReadSend(r, nullptr, OnRequest, nullptr, 5000);
}

int SendNames(TMmsAssociation* a)
{
    return MmsGetNameList(a, 0, 1, "X1ORV", "", OnRequest, nullptr, 5000);
}

bool Once(TMmsRunner& runner, TSend sendRequest)
{
    g_done = 0;
    if (sendRequest(runner.Association()) != 0)
        return false;
    return runner.PumpUntil([] { return g_done != 0; }, 5000) && g_done == 1;
}

// Sends the octets and reads until `answer` octets came back.
bool RawOnce(int fd, const std::vector<uint8_t>& request, size_t answer, uint8_t* buffer, size_t capacity)
{
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return false;
    size_t got = 0;
    while (got < answer) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t n = recv(fd, buffer, std::min(capacity, answer - got), 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

struct TResult {
    double client = 0, raw = 0;
};

bool Measure(TMmsRunner& runner, int fd, TSend sendRequest, int n, TResult* out)
{
    // The octets of one exchange, as the client sent and received them.
    g_sent.clear();
    g_received.clear();
    g_capture = true;
    const bool captured = Once(runner, sendRequest);
    g_capture = false;
    if (!captured || g_sent.empty() || g_received.empty())
        return false;
    const std::vector<uint8_t> request = g_sent;
    const size_t answer = g_received.size();

    const Clock::time_point c0 = Clock::now();
    for (int i = 0; i < n; ++i)
        if (!Once(runner, sendRequest))
            return false;
    const Clock::time_point c1 = Clock::now();
    std::vector<uint8_t> buffer(65536);
    for (int i = 0; i < n; ++i)
        if (!RawOnce(fd, request, answer, buffer.data(), buffer.size()))
            return false;
    const Clock::time_point c2 = Clock::now();
    out->client = Seconds(c0, c1) / n;
    out->raw = Seconds(c1, c2) / n;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int n = 2000;
    int repetitions = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--n=", 4) == 0)
            n = std::max(1, std::atoi(argv[i] + 4));
        else if (std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + 24));
    }
    TServer server("--page 40");
    if (!server.port) {
        std::fprintf(stderr, "mms_bench: the simulated server did not start\n");
        return 1;
    }
    TMmsRunner runner;
    if (!runner.Open(server.port) || !runner.NewAssociation()) {
        std::fprintf(stderr, "mms_bench: no transport\n");
        return 1;
    }
    MmsAddresses addr{};
    ParseDottedAddress("127.0.0.1", addr.remoteAddress);
    const uint8_t tsap[3] = {2, 0, 1};
    std::memcpy(addr.remoteTsap, tsap, 3);
    MmsInitiateParams ip = MmsDefaultInitiateParams(4096);
    MmsAssociationParams ap = MmsDefaultAssociationParams("");
    TMmsAssociation* a = runner.Association();
    g_done = 0;
    if (MmsInitiate(a, &ip, &ap, &addr, OnAssociation, nullptr, 10000) != 0 ||
        !runner.PumpUntil([&] { return g_done != 0 && a->state == 4; }, 15000) || g_done != 1) {
        std::fprintf(stderr, "mms_bench: no association\n");
        return 1;
    }
    const int fd = a->transport ? a->transport->sock : -1;

    struct Service {
        const char* name;
        TSend send;
        std::vector<double> client, raw, ratio;
    } services[] = {{"read", SendRead, {}, {}, {}}, {"name_list", SendNames, {}, {}, {}}};
    for (int rep = 0; rep < repetitions; ++rep) {
        for (Service& s : services) {
            TResult r;
            if (!Measure(runner, fd, s.send, n, &r)) {
                std::fprintf(stderr, "mms_bench: %s failed\n", s.name);
                return 1;
            }
            s.client.push_back(r.client);
            s.raw.push_back(r.raw);
            s.ratio.push_back(r.raw / r.client);
        }
    }
    std::printf("MMS over one association to tools/sim_mms_server.py on loopback, %d operations per run, "
                "%d runs\n",
                n, repetitions);
    bool ok = true;
    for (const Service& s : services) {
        const double ratio = Median(s.ratio);
        std::printf("%-10s client %.1f us/op  raw %.1f us/op  ratio_vs_raw %.2f  (runs %.2f..%.2f, goal >= "
                    "0.5)\n",
                    s.name, Median(s.client) * 1e6, Median(s.raw) * 1e6, ratio,
                    *std::min_element(s.ratio.begin(), s.ratio.end()),
                    *std::max_element(s.ratio.begin(), s.ratio.end()));
        ok = ok && ratio >= 0.5;
    }
    g_done = 0;
    MmsConclude(a, OnAssociation, nullptr, 5000);
    runner.PumpUntil([&] { return g_done != 0; }, 5000);
    return ok ? 0 : 2;
}
