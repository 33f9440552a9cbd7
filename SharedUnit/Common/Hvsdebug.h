// Trace unit of the library: the process-wide fan-out stream, the level
// filter stream, the debugger-output stream, the per-statement guards and the
// decorations of a trace line.
//
// A statement is one expression on TraceStream(); its guards live exactly as
// long as the line.  Plain form:   2005-03-15 14:05:09 [E] message
// Located form:                    2005-03-15 14:05:09 [l] XmlConfig [1101] message
#pragma once

#include "SharedUnit/Common/Hvsassert.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace HarlVontar {

// A re-entrant lock.
class CriticalSection {
public:
    CriticalSection() = default;
    ~CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

template <class T>
class Lock {
public:
    explicit Lock(T* cs) : m_pCs(cs)
    {
        if (m_pCs)
            m_pCs->Enter();
    }
    ~Lock()
    {
        if (m_pCs)
            m_pCs->Leave();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    T* m_pCs;
};

// Base of a process-wide singleton type T.  The derived constructor publishes
// the complete object as its last step and the derived destructor withdraws
// it as its first, so the instance is only visible while fully built.
template <class T>
class Singleton {
public:
    // The published instance; without one, an instance in static storage is
    // made once.  After that one has gone, asking again is a programming error.
    static T* Instance()
    {
        T* p = s_instance.load(std::memory_order_acquire);
        if (p)
            return p;
        {
            Lock<CriticalSection> guard(&CreationLock());
            if (!s_instance.load(std::memory_order_acquire) && !s_created) {
                s_created = true;
                CreateStatic();
            }
        }
        p = s_instance.load(std::memory_order_acquire);
        HV_FATAL_ASSERT(p, "instance");
        return p;
    }

protected:
    Singleton() { HV_FATAL_ASSERT(s_instance.load() == nullptr, "instance == 0"); }
    ~Singleton() = default;
    static void Publish(T* instance) { s_instance.exchange(instance); }
    static void Withdraw() { s_instance.exchange(nullptr); }

private:
    static void CreateStatic()
    {
        static T instance;
        (void)instance;
    }
    // Never destroyed: statements may run while static objects go away.
    static CriticalSection& CreationLock()
    {
        static CriticalSection* cs = new CriticalSection;
        return *cs;
    }

    static std::atomic<T*> s_instance;
    static bool s_created;
};

template <class T>
std::atomic<T*> Singleton<T>::s_instance{nullptr};
template <class T>
bool Singleton<T>::s_created = false;

// The two private words of every stream: the level of the statement being
// written, and the lock that serialises statements on the stream.
int LevelSlot();
int LockSlot();

// ---------------------------------------------------------------------------
// Fan-out stream

template <class Ch>
class TraceStreamsbuf : public std::basic_streambuf<Ch> {
public:
    using int_type = typename std::basic_streambuf<Ch>::int_type;
    using traits = typename std::basic_streambuf<Ch>::traits_type;

    explicit TraceStreamsbuf(CriticalSection* cs) : m_pCs(cs) {}
    ~TraceStreamsbuf() override { RemoveAll(); }

    void Add(std::basic_ostream<Ch>* stream)
    {
        Lock<CriticalSection> guard(m_pCs);
        m_streams.push_back(stream);
        UpdateMask();
    }
    void Remove(std::basic_ostream<Ch>* stream)
    {
        Lock<CriticalSection> guard(m_pCs);
        sync();
        for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
            if (*it == stream) {
                m_streams.erase(it);
                break;
            }
        }
        UpdateMask();
    }
    void RemoveAll()
    {
        Lock<CriticalSection> guard(m_pCs);
        while (!m_streams.empty())
            Remove(m_streams.front());
    }
    const std::vector<std::basic_ostream<Ch>*>& Streams() const { return m_streams; }
    // Whether a line of this level may reach a stream: one relaxed load, no
    // lock (the union of the attached filters, renewed on attach and detach).
    bool MayAccept(char level) const noexcept
    {
        const unsigned char l = static_cast<unsigned char>(level);
        return (m_mask[l >> 6].load(std::memory_order_relaxed) >> (l & 63)) & 1u;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits::eq_int_type(c, traits::eof()))
            return traits::not_eof(c);
        int_type result = c;
        for (auto* s : m_streams)
            if (s && s->rdbuf())
                if (traits::eq_int_type(s->rdbuf()->sputc(traits::to_char_type(c)), traits::eof()))
                    result = traits::eof();
        return result;
    }
    std::streamsize xsputn(const Ch* p, std::streamsize n) override
    {
        std::streamsize result = n;
        for (auto* s : m_streams)
            if (s && s->rdbuf()) {
                std::streamsize r = s->rdbuf()->sputn(p, n);
                if (r != n)
                    result = r;
            }
        return result;
    }
    int sync() override
    {
        int result = 0;
        for (auto* s : m_streams)
            if (s && s->rdbuf()) {
                int r = s->rdbuf()->pubsync();
                if (r != 0)
                    result = r;
            }
        return result;
    }

private:
    // With the lock held.
    void UpdateMask();

    CriticalSection* m_pCs;
    std::vector<std::basic_ostream<Ch>*> m_streams;
    std::atomic<uint64_t> m_mask[4] = {};
};

template <class Ch>
class basic_TraceStreams : public std::basic_ostream<Ch>, public Singleton<basic_TraceStreams<Ch>> {
public:
    basic_TraceStreams() : std::basic_ostream<Ch>(nullptr), m_buf(&m_cs)
    {
        this->rdbuf(&m_buf);
        this->pword(LockSlot()) = &m_cs;
        Singleton<basic_TraceStreams<Ch>>::Publish(this);
    }
    ~basic_TraceStreams() override
    {
        Singleton<basic_TraceStreams<Ch>>::Withdraw();
        m_buf.RemoveAll();
        this->pword(LockSlot()) = nullptr;
    }
    void AddStream(std::basic_ostream<Ch>* stream)
    {
        HV_FATAL_ASSERT(stream, "stream");
        m_buf.Add(stream);
    }
    TraceStreamsbuf<Ch>* rdbuf() { return &m_buf; }
    using std::basic_ostream<Ch>::rdbuf;

private:
    CriticalSection m_cs;
    TraceStreamsbuf<Ch> m_buf;
};

using logger_t = basic_TraceStreams<char>;

// The fan-out stream that every statement writes to.
logger_t& TraceStream();
// Whether any attached stream would take a line of this level: the
// statement macros decide on it before they lock or format anything.
inline bool MayTrace(char level)
{
    return TraceStream().rdbuf()->MayAccept(level);
}

// ---------------------------------------------------------------------------
// Level filter stream

class ofilterstreambuf_base {
public:
    virtual ~ofilterstreambuf_base() = default;
    // Whether a line of this level (0: unlevelled) would pass.
    virtual bool Accepts(char level) const = 0;
};

template <class Ch>
void TraceStreamsbuf<Ch>::UpdateMask()
{
    uint64_t mask[4] = {0, 0, 0, 0};
    for (auto* s : m_streams) {
        if (s == nullptr || s->rdbuf() == nullptr)
            continue;
        const auto* f = dynamic_cast<const ofilterstreambuf_base*>(s->rdbuf());
        for (int l = 0; l < 256; ++l)
            if (f == nullptr || f->Accepts(static_cast<char>(l)))
                mask[l >> 6] |= uint64_t(1) << (l & 63);
    }
    for (int i = 0; i < 4; ++i)
        m_mask[i].store(mask[i], std::memory_order_relaxed);
}

template <class Ch>
class basic_ofilterstreambuf : public std::basic_streambuf<Ch>, public ofilterstreambuf_base {
public:
    using int_type = typename std::basic_streambuf<Ch>::int_type;
    using traits = typename std::basic_streambuf<Ch>::traits_type;

    basic_ofilterstreambuf(std::basic_ios<Ch>* owner, std::basic_ostream<Ch>* output, const char* letters)
        : m_sLetters(letters ? letters : ""), m_pOwner(owner), m_pOutput(output)
    {
        HV_FATAL_ASSERT(m_pOwner, "Owner");
        HV_FATAL_ASSERT(m_pOutput, "Output");
    }
    ~basic_ofilterstreambuf() override { sync(); }
    const std::string& Letters() const { return m_sLetters; }

    bool Accepts(char level) const override
    {
        return !m_sLetters.empty() && (level == 0 || m_sLetters.find(level) != std::string::npos);
    }

protected:
    bool Accepted() const { return Accepts(static_cast<char>(m_pOwner->iword(LevelSlot()) & 0xFF)); }
    int_type overflow(int_type c) override
    {
        if (traits::eq_int_type(c, traits::eof()))
            return traits::not_eof(c);
        if (Accepted() && m_pOutput->rdbuf())
            return m_pOutput->rdbuf()->sputc(traits::to_char_type(c));
        return traits::to_int_type(traits::to_char_type(c));
    }
    std::streamsize xsputn(const Ch* p, std::streamsize n) override
    {
        if (Accepted() && m_pOutput->rdbuf())
            return m_pOutput->rdbuf()->sputn(p, n);
        return n;
    }
    int sync() override { return m_pOutput->rdbuf() ? m_pOutput->rdbuf()->pubsync() : 0; }

private:
    std::string m_sLetters;
    std::basic_ios<Ch>* m_pOwner;
    std::basic_ostream<Ch>* m_pOutput;
};

template <class Ch>
class basic_ofilterstream : public std::basic_ostream<Ch> {
public:
    basic_ofilterstream(std::basic_ostream<Ch>* output, const char* letters)
        : std::basic_ostream<Ch>(nullptr), m_buf(this, output, letters)
    {
        this->rdbuf(&m_buf);
    }
    ~basic_ofilterstream() override { this->rdbuf(nullptr); }

private:
    basic_ofilterstreambuf<Ch> m_buf;
};

// ---------------------------------------------------------------------------
// Debugger output

// Hands each finished line of a range to the debug-string channel.
template <class Ch>
class odAdaptor {
public:
    bool Write(const Ch* begin, const Ch* end);
};

template <>
bool odAdaptor<char>::Write(const char* begin, const char* end);

template <class Adaptor>
class basic_Tstreambuf : public std::basic_stringbuf<char> {
public:
    basic_Tstreambuf()
        : std::basic_stringbuf<char>(std::ios_base::in | std::ios_base::out), m_adaptor(new Adaptor)
    {}

protected:
    int sync() override
    {
        if (!pbase())
            return 0;
        int result = 0;
        if (pptr() > pbase() && !m_adaptor->Write(pbase(), pptr()))
            result = -1;
        str(std::string());
        return result;
    }

private:
    std::unique_ptr<Adaptor> m_adaptor;
};

template <class Adaptor>
class basic_Tstream : public std::basic_ostream<char> {
public:
    basic_Tstream() : std::basic_ostream<char>(nullptr) { rdbuf(&m_buf); }
    ~basic_Tstream() override { rdbuf(nullptr); }

private:
    basic_Tstreambuf<Adaptor> m_buf;
};

template <class Ch>
class Todstream : public basic_Tstream<odAdaptor<Ch>>, public Singleton<Todstream<Ch>> {
public:
    Todstream() { Singleton<Todstream<Ch>>::Publish(this); }
    ~Todstream() override { Singleton<Todstream<Ch>>::Withdraw(); }
};

// ---------------------------------------------------------------------------
// Guards and decorations of one statement

class logfltr {
public:
    explicit logfltr(char level) : m_cLevel(level) {}
    ~logfltr() { Restore(); }
    logfltr(const logfltr&) = delete;
    logfltr& operator=(const logfltr&) = delete;
    void Restore();
    void Apply(std::ostream& os);

private:
    char m_cLevel;
    std::vector<std::ios_base*> m_streams;
};
std::ostream& operator<<(std::ostream& os, logfltr& filter);

class slock {
public:
    slock() = default;
    ~slock() = default;
    slock(const slock&) = delete;
    slock& operator=(const slock&) = delete;
    void Take(std::ostream& os);

private:
    std::unique_ptr<Lock<CriticalSection>> m_lock;
};
std::ostream& operator<<(std::ostream& os, slock& guard);

class datetime {
public:
    explicit datetime(const char* pattern = nullptr);
    const std::tm& Moment() const { return m_tm; }
    const std::string& Pattern() const { return m_sPattern; }

private:
    std::tm m_tm;
    std::string m_sPattern;
};
std::ostream& operator<<(std::ostream& os, const datetime& moment);

// The time-stamp manipulator of every statement.
std::ostream& timestamp(std::ostream& os);

class SrcFileInfo {
public:
    SrcFileInfo(const char* path, int line);
    const std::string& FileName() const { return m_sFileName; }
    int Line() const { return m_iLine; }

private:
    std::string m_sFileName;
    int m_iLine;
};
std::ostream& operator<<(std::ostream& os, const SrcFileInfo& where);

// The accepted level letters for this process: HKEY_LOCAL_MACHINE,
// "Software\Harl\Sorrel\LOG", value named after the upper-cased executable
// file name, default "!EWXI".
std::string ReadTraceFilter();

} // namespace HarlVontar

// A levelled statement in the plain form.
#define HV_TRACE(level, message)                                                                             \
    do {                                                                                                     \
        if (!::HarlVontar::MayTrace(level))                                                                  \
            break;                                                                                           \
        ::HarlVontar::slock hv_lock_;                                                                        \
        ::HarlVontar::logfltr hv_level_(level);                                                              \
        ::HarlVontar::TraceStream() << hv_lock_ << hv_level_ << ::HarlVontar::timestamp << " ["              \
                                    << static_cast<char>(level) << "] " << message << '\n'                   \
                                    << std::flush;                                                           \
    } while (0)

// A levelled statement in the located form, at the given source name and line.
#define HV_TRACE_AT(level, source, line, message)                                                            \
    do {                                                                                                     \
        if (!::HarlVontar::MayTrace(level))                                                                  \
            break;                                                                                           \
        ::HarlVontar::slock hv_lock_;                                                                        \
        ::HarlVontar::logfltr hv_level_(level);                                                              \
        ::HarlVontar::TraceStream() << hv_lock_ << hv_level_ << ::HarlVontar::timestamp << " ["              \
                                    << static_cast<char>(level) << "] "                                      \
                                    << ::HarlVontar::SrcFileInfo(source, line) << ' ' << message << '\n'     \
                                    << std::flush;                                                           \
    } while (0)

// Located at the current line of the unit (whose HV_SOURCE names it).
#define HV_TRACE_LOC(level, message) HV_TRACE_AT(level, HV_SOURCE, __LINE__, message)

// An unlevelled statement: no time stamp, no level; passes every non-empty filter.
#define HV_TRACE_RAW(message)                                                                                \
    do {                                                                                                     \
        if (!::HarlVontar::MayTrace(0))                                                                      \
            break;                                                                                           \
        ::HarlVontar::slock hv_lock_;                                                                        \
        ::HarlVontar::TraceStream() << hv_lock_ << message << '\n' << std::flush;                            \
    } while (0)
