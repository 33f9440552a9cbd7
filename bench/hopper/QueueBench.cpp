// The cost of a put+get round trip through the queue client against the
// same exchange as a raw NUL-framed ping-pong on a plain socket, with text
// bodies of 150 B and 16 KB and a structured body of 16 KB (a <Batch> of 200
// small <Item> elements, as the suite's larger messages are).  One small
// queue server, written from the protocol, serves both on loopback, so that
// the server is not what is measured.
//
// Goals: the client's throughput >= 0.5x the raw ping-pong's with a text
// body, >= 0.29x with the structured one; ratio_vs_raw of ClientRoundTrip,
// and a goal line per body after the run.  The goal line also gives the
// bound that the XML parser alone sets: a round trip parses the body twice
// (the put's check of its markup and the get's read of the answer), so it
// takes at least the raw exchange with two bare parses of the body by
// libxml2 between its round trips.  That bound is timed as a raw block of
// its own after every raw block: the parses between the messages count
// with what they do to the exchange (a peer that waited longer wakes up
// later), which parses timed apart would leave out.
#include "LibSrc/Hopper/HopperServer.h"
#include "bench/Main.h"
#include "bench/Median.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The value of attribute name in the start tag of text ("" when absent).
std::string Attribute(const std::string& text, const char* name)
{
    const std::string key = std::string(" ") + name + "=\"";
    const size_t tagEnd = text.find('>');
    const size_t at = text.find(key);
    if (at == std::string::npos || at > tagEnd) {
        return std::string();
    }
    const size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

// The queue service: Register, CreateQueue, DeleteQueue, PutMessage and
// GetMessage (a get on an empty queue answers Timeout at once); every
// message one element followed by one NUL.
class QueueServer {
public:
    QueueServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("queue server: no listening socket");
        }
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~QueueServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : m_workers) {
            t.detach(); // each ends on its shut-down socket
        }
    }
    unsigned short Port() const { return m_port; }

private:
    void AcceptLoop()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(fd);
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd)
    {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            // Only the bytes just received can hold a new terminator.
            const size_t scanned = buffer.size();
            buffer.append(chunk, static_cast<size_t>(n));
            if (std::memchr(chunk, '\0', static_cast<size_t>(n)) == nullptr) {
                continue;
            }
            size_t start = 0;
            for (size_t nul = buffer.find('\0', scanned); nul != std::string::npos;
                 start = nul + 1, nul = buffer.find('\0', start)) {
                std::string reply = Answer(buffer.substr(start, nul - start));
                reply.push_back('\0');
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(reply.size())) {
                    ::close(fd);
                    return;
                }
            }
            buffer.erase(0, start);
        }
        ::close(fd);
    }

    std::string Answer(const std::string& text)
    {
        const size_t nameEnd = text.find_first_of(" />", 1);
        const std::string command = text.substr(1, nameEnd - 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (command == "Register") {
            return "<Register ServerVersion=\"1.5\" Return=\"Success\"/>";
        }
        if (command == "CreateQueue") {
            const bool fresh = m_queues.emplace(Attribute(text, "Name"), std::deque<std::string>()).second;
            return std::string("<CreateQueue Return=\"") + (fresh ? "Success" : "QueueAlreadyExist") + "\"/>";
        }
        if (command == "DeleteQueue") {
            const bool gone = m_queues.erase(Attribute(text, "Name")) != 0;
            return std::string("<DeleteQueue Return=\"") + (gone ? "Success" : "QueueDoesNotExist") + "\"/>";
        }
        if (command == "PutMessage" || command == "GetMessage") {
            auto q = m_queues.find(Attribute(text, "Queue"));
            if (q == m_queues.end()) {
                return "<" + command + " Return=\"QueueDoesNotExist\"/>";
            }
            if (command == "PutMessage") {
                // The body is the element's content as it was written.
                const size_t open = text.find('>');
                const size_t close = text.rfind("</");
                q->second.push_back(text[open - 1] == '/' || close == std::string::npos
                                        ? std::string()
                                        : text.substr(open + 1, close - open - 1));
                return "<PutMessage Return=\"Success\"/>";
            }
            if (q->second.empty()) {
                return "<GetMessage Return=\"Timeout\"/>";
            }
            std::string body = std::move(q->second.front());
            q->second.pop_front();
            return body.empty() ? "<GetMessage Return=\"Success\"/>"
                                : "<GetMessage Return=\"Success\">" + body + "</GetMessage>";
        }
        return "<InvalidCommand Command=\"" + command + "\" Reason=\"unknown command\"/>";
    }

    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_workers;
    std::map<std::string, std::deque<std::string>> m_queues;
};

QueueServer& Server()
{
    static QueueServer* server = new QueueServer; // lives until the process ends
    return *server;
}

// A message body of about size bytes: an element with text content.
std::string TextBody(size_t size)
{
    std::string text = "<Note Level=\"3\">";
    for (size_t i = 0; text.size() + 7 < size; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text + "</Note>";
}

// A batch of small elements of about size bytes (200 of them at 16 KB),
// each with attributes and a short text.
std::string StructuredBody(size_t size)
{
    static const char* const kUnits[] = {"V", "A", "Hz", "W", "var", "%"};
    std::string text = "<Batch Source=\"Recorder 7\" Count=\"0\">";
    for (int i = 0; text.size() + 90 < size; ++i) {
        char item[160];
        std::snprintf(item, sizeof item,
                      "<Item Id=\"%d\" Channel=\"U L%d\" Value=\"%d.%02d\" Unit=\"%s\">event %04d</Item>",
                      i + 1, i % 3 + 1, 200 + (i * 37) % 60, (i * 13) % 100, kUnits[i % 6],
                      (i * 7919) % 10000);
        text += item;
    }
    return text + "</Batch>";
}

// Argument 1: 0 a text body, 1 a structured body.
std::string Body(const benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    return state.range(1) != 0 ? StructuredBody(size) : TextBody(size);
}

std::string BodyName(const benchmark::State& state)
{
    return std::string(state.range(1) != 0 ? "structured" : "text") + " body " +
           std::to_string(state.range(0)) + " B";
}

// Per body, of the runs of ClientRoundTrip: the ratios of every block
// in wall time and in the processor time of the whole process (client and
// server threads).
struct Ratios {
    std::vector<double> wall, processor, bound, ofBound;
};

// One parse of text as a balanced chunk by libxml2 with handlers that keep
// nothing: what any reader of the body has to spend at least.
void BareParse(const std::string& text)
{
    static xmlSAXHandler handler = [] {
        xmlSAXHandler h{};
        h.initialized = XML_SAX2_MAGIC;
        h.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                              int, int, const xmlChar**) {};
        h.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
        h.characters = [](void*, const xmlChar*, int) {};
        return h;
    }();
    if (xmlParseBalancedChunkMemory(nullptr, &handler, nullptr, 0, BAD_CAST text.c_str(), nullptr) != 0)
        throw std::runtime_error("the body does not parse");
}
std::map<std::string, Ratios> g_ratios;

double ProcessSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sends text and its NUL, reads up to the answer's NUL.
void Exchange(int fd, const std::string& text, std::string& answer)
{
    if (::send(fd, text.c_str(), text.size() + 1, MSG_NOSIGNAL) != static_cast<ssize_t>(text.size() + 1)) {
        throw std::runtime_error("send failed");
    }
    answer.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            throw std::runtime_error("connection lost");
        }
        const void* nul = std::memchr(chunk, '\0', static_cast<size_t>(n));
        if (nul != nullptr) {
            answer.append(chunk, static_cast<const char*>(nul) - chunk);
            return;
        }
        answer.append(chunk, static_cast<size_t>(n));
    }
}

// The raw peer: a plain socket (TCP_NODELAY, as the client library's) that
// puts and gets the same body on its own queue.
class RawPeer {
public:
    RawPeer(const std::string& name, const std::string& body) : m_name(name)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(Server().Port());
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            throw std::runtime_error("no connection");
        }
        Exchange(m_fd, "<Register Version=\"1.5\"/>", m_answer);
        Exchange(m_fd, "<CreateQueue Name=\"" + name + "\" Capacity=\"0\"/>", m_answer);
        m_put = "<PutMessage Queue=\"" + name + "\">" + body + "</PutMessage>";
        m_get = "<GetMessage Queue=\"" + name + "\" Timeout=\"1000\"/>";
    }
    ~RawPeer()
    {
        try {
            Exchange(m_fd, "<DeleteQueue Name=\"" + m_name + "\"/>", m_answer);
        } catch (const std::exception&) {
        }
        ::close(m_fd);
    }
    // One put and get; with parsed, two bare parses of it after them, as
    // a client reads the answer and checks the next body.
    void RoundTrip(const std::string* parsed = nullptr)
    {
        Exchange(m_fd, m_put, m_answer);
        Exchange(m_fd, m_get, m_answer);
        benchmark::DoNotOptimize(m_answer.data());
        if (parsed) {
            BareParse(*parsed);
            BareParse(*parsed);
        }
    }

private:
    int m_fd = -1;
    std::string m_name, m_put, m_get, m_answer;
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The client library's round trip; after every block of kBlock of them the
// raw peer runs as many round trips on the same server, so that both meet the
// same machine load while each runs warm.  The time reported is the client's
// alone; ratio_vs_raw is the client's throughput over the raw peer's (goal
// >= 0.5).
void ClientRoundTrip(benchmark::State& state)
{
    constexpr int kBlock = 32;
    const std::string body = Body(state);
    const std::string tag = std::to_string(state.range(0)) + "_" + std::to_string(state.range(1));
    auto server = HarlVontar::Hopper::MakeServer("127.0.0.1", Server().Port(), 5000);
    HarlVontar::Hopper::TQueue queue = server->CreateQueue("BenchClient" + tag, 0);
    RawPeer raw("BenchPeer" + tag, body);
    double client = 0;
    double rawSeconds = 0;
    int inBlock = 0;
    double blockWall = 0;
    double blockStart = ProcessSeconds();
    Ratios ratios;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        queue.PutMessage(body);
        const std::string got = queue.GetMessage(1000);
        const double took = Seconds(std::chrono::steady_clock::now() - t0);
        if (got != body) {
            state.SkipWithError("the message came back changed");
            break;
        }
        client += took;
        blockWall += took;
        state.SetIterationTime(took);
        if (++inBlock == kBlock) {
            const double clientProcessor = ProcessSeconds() - blockStart;
            const double p0 = ProcessSeconds();
            const auto r0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kBlock; ++i) {
                raw.RoundTrip();
            }
            const double rawWall = Seconds(std::chrono::steady_clock::now() - r0);
            const double rawProcessor = ProcessSeconds() - p0;
            const auto b0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kBlock; ++i)
                raw.RoundTrip(&body);
            const double boundWall = Seconds(std::chrono::steady_clock::now() - b0);
            ratios.bound.push_back(rawWall / boundWall);
            ratios.ofBound.push_back(boundWall / blockWall);
            rawSeconds += rawWall;
            ratios.wall.push_back(rawWall / blockWall);
            if (clientProcessor > 0)
                ratios.processor.push_back(rawProcessor / clientProcessor);
            inBlock = 0;
            blockWall = 0;
            blockStart = ProcessSeconds();
        }
    }
    // The client's time of the blocks that the raw peer matched.
    const int64_t matched = (static_cast<int64_t>(state.iterations()) / kBlock) * kBlock;
    if (matched > 0 && rawSeconds > 0) {
        const double clientMatched =
            client * static_cast<double>(matched) / static_cast<double>(state.iterations());
        state.counters["ratio_vs_raw"] = rawSeconds / clientMatched;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    // Every repetition adds its blocks: each has connections and server
    // threads of its own, which the scheduler places anew.
    if (ratios.wall.empty())
        return;
    Ratios& all = g_ratios[BodyName(state)];
    for (auto [from, to] : {std::pair{&ratios.wall, &all.wall}, std::pair{&ratios.processor, &all.processor},
                            std::pair{&ratios.bound, &all.bound}, std::pair{&ratios.ofBound, &all.ofBound}})
        to->insert(to->end(), from->begin(), from->end());
}

void RawPingPong(benchmark::State& state)
{
    const std::string body = Body(state);
    RawPeer raw("BenchRaw" + std::to_string(state.range(0)) + "_" + std::to_string(state.range(1)), body);
    for (auto _ : state) {
        raw.RoundTrip();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Five repetitions, each with connections and server threads of its own:
// a single run's figure depends on where the scheduler put its threads
// (single runs with the structured body gave from 0.24 to 0.43 of the raw
// exchange on six processors); the blocks of all five together much less.
BENCHMARK(ClientRoundTrip)
    ->Args({150, 0})
    ->Args({16 << 10, 0})
    ->Args({16 << 10, 1})
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(RawPingPong)->Args({150, 0})->Args({16 << 10, 0})->Args({16 << 10, 1})->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    // Each figure: the median over the blocks of 32 round trips of all
    // repetitions, each block of the client against the raw blocks right
    // after it.
    for (const auto& [name, r] : g_ratios) {
        std::printf(
            "queue client round trip / raw exchange, %s: ratio_vs_raw = %.3f (goal >= %s; median of %zu "
            "blocks, quartiles %.3f .. %.3f); in processor time %.3f; bound of the raw exchange with two "
            "bare parses between round trips %.3f (quartiles %.3f .. %.3f), the client at %.2f of it\n",
            name.c_str(), Median(r.wall), name.find("structured") == 0 ? "0.29" : "0.5", r.wall.size(),
            Quantile(r.wall, 0.25), Quantile(r.wall, 0.75), Median(r.processor), Median(r.bound),
            Quantile(r.bound, 0.25), Quantile(r.bound, 0.75), Median(r.ofBound));
    }
    return 0;
}
