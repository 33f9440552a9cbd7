// The process-wide diagnostic trace.
//
// Writing a line (the usual way):
//   CORVANE_TRACE('D') << "message written: " << id;       // "2012-03-15 14:05:09 [1234] [D] message ..."
//   CORVANE_TRACE_AT('l') << "TXmlElementRoot<>::DoParse [" << name << "]";
//                                                            // "2012-03-15 14:05:09 [l] (file@line) ..."
//   CORVANE_TRACE_UNLEVELLED() << "Assertion failed: ...";  // no prefix, passes every non-empty filter
//   CORVANE_TRACE_ENTER_EXIT("TfoMain::FormCreate");         // "---> name" now, "<--- name" at scope end
// Each macro is one statement: it first tests the level letter against the
// union of what the attached filters accept (one relaxed load, no lock: a
// rejected line costs no lock and no formatting), then takes the trace lock,
// tests the letter against each filter BEFORE the message is evaluated, writes the prefix, the message, a
// line feed, flushes, and releases the lock.  Do not write the line feed yourself.
//
// Level letters: E error, W data warning, X exception caught, x exception
// without detail, I information, D progress, d detail (entry/exit), L link,
// T PQ data manager, l XML binding.  Letters are case-sensitive.
//
// Set-up (program entry):
//   com::util::logging::DebuggerTraceSetup trace(
//       com::util::logging::ReadTraceFilter(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\LOG", "!EWXI"));
// attaches a filter stream over the debugger-output stream (Todstream, which
// hands each line to OutputDebugStringA) to the fan-out stream TraceStream().
// Make it before the first statement: a statement without a set-up creates a
// fan-out stream of its own (with nothing attached), and a set-up made after
// that is a second instance (fatal assertion "instance == 0").
// Further filter streams (over a log file, say) may be attached with
// TraceStream().AddStream(&f) and must be detached with
// TraceStream().Remove(&f) before they are destroyed; both take the trace lock.
#pragma once

#include "com/sys/CriticalSection.h"
#include "com/sys/FatalAssert.h"
#include "com/sys/Singleton.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <boost/container/small_vector.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace com::util::logging {

// The two per-stream words: the level letter of the statement being written
// (low byte of an iword) and the stream's statement lock (a pword holding a
// com::sys::CriticalSection*).  Allocated once per process.
int LevelSlot();
int LockSlot();

// Implemented by the buffers of filter streams: whether a level letter
// (0 = unlevelled text) would pass.
class ofilterstreambuf_base {
public:
    virtual ~ofilterstreambuf_base() = default;
    virtual bool Accepts(char level) const = 0;
};

// A buffer that collects what is written until its sync, which derived
// buffers implement to hand the collected text on.
template <class charT, class traits = std::char_traits<charT>>
class pending_streambuf : public std::basic_streambuf<charT, traits> {
public:
    typedef typename traits::int_type int_type;

protected:
    int_type overflow(int_type c) override
    {
        if (!traits::eq_int_type(c, traits::eof())) {
            m_pending.push_back(traits::to_char_type(c));
        }
        return traits::not_eof(c);
    }
    std::streamsize xsputn(const charT* s, std::streamsize n) override
    {
        m_pending.append(s, static_cast<size_t>(n));
        return n;
    }

    std::basic_string<charT, traits> m_pending;
};

// The fan-out buffer: every statement goes to each attached stream.  A
// failing stream does not fail the fan-out, so it cannot silence the others.
template <class charT, class traits = std::char_traits<charT>>
class TraceStreamsbuf : public pending_streambuf<charT, traits> {
public:
    typedef std::basic_ostream<charT, traits> stream_type;
    typedef typename traits::int_type int_type;

    explicit TraceStreamsbuf(com::sys::CriticalSection* lock) : m_lock(lock) {}
    ~TraceStreamsbuf() override { RemoveAll(); }

    void AddStream(stream_type* os)
    {
        if (os == nullptr) {
            com::sys::FatalAssertionFailed("os", __FILE__, __LINE__);
        }
        com::sys::Lock<com::sys::CriticalSection> lock(m_lock);
        m_streams.push_back(os);
        UpdateMask();
    }
    // Flushes every attached stream, then detaches the first occurrence of os.
    void Remove(stream_type* os)
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_lock);
        sync();
        auto it = std::find(m_streams.begin(), m_streams.end(), os);
        if (it != m_streams.end()) {
            m_streams.erase(it);
        }
        UpdateMask();
    }
    void RemoveAll()
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_lock);
        while (!m_streams.empty()) {
            Remove(m_streams.front());
        }
    }
    // Whether any attached stream would let a line of this level through
    // (a stream that is not a filter lets everything through).
    bool Accepts(char level) const
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_lock);
        for (stream_type* os : m_streams) {
            if (os == nullptr || os->rdbuf() == nullptr) {
                continue;
            }
            const ofilterstreambuf_base* f = dynamic_cast<const ofilterstreambuf_base*>(os->rdbuf());
            if (f == nullptr || f->Accepts(level)) {
                return true;
            }
        }
        return false;
    }
    // Whether a line of this level may pass: one relaxed load, no lock.  The
    // mask is the union of what the attached streams accept, renewed when a
    // stream is attached or detached; false means no stream would take it.
    bool MayAccept(char level) const noexcept
    {
        const unsigned char l = static_cast<unsigned char>(level);
        return (m_mask[l >> 6].load(std::memory_order_relaxed) >> (l & 63)) & 1u;
    }
    // Renews the mask (also after a stream's filter changed; takes the lock).
    void RefreshMask()
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_lock);
        UpdateMask();
    }
    // The attached streams, in attach order (call with the lock held).
    const std::vector<stream_type*>& Streams() const { return m_streams; }

protected:
    // The text of the statement being written is kept until the flush that
    // ends it and then handed to each attached stream in one piece, so that
    // every stream (also one attached twice) receives whole lines.  A stream
    // that fails does not fail the fan-out.
    int sync() override
    {
        std::basic_string<charT, traits>& pending = this->m_pending;
        const std::streamsize n = static_cast<std::streamsize>(pending.size());
        for (stream_type* os : m_streams) {
            if (os != nullptr && os->rdbuf() != nullptr) {
                if (n > 0) {
                    os->rdbuf()->sputn(pending.data(), n);
                }
                os->rdbuf()->pubsync();
            }
        }
        pending.clear();
        return 0;
    }

private:
    // Call with the lock held.
    void UpdateMask()
    {
        uint64_t mask[4] = {0, 0, 0, 0};
        for (stream_type* os : m_streams) {
            if (os == nullptr || os->rdbuf() == nullptr) {
                continue;
            }
            const ofilterstreambuf_base* f = dynamic_cast<const ofilterstreambuf_base*>(os->rdbuf());
            for (int l = 0; l < 256; ++l) {
                if (f == nullptr || f->Accepts(static_cast<char>(l))) {
                    mask[l >> 6] |= uint64_t(1) << (l & 63);
                }
            }
        }
        for (int i = 0; i < 4; ++i) {
            m_mask[i].store(mask[i], std::memory_order_relaxed);
        }
    }

    com::sys::CriticalSection* m_lock;
    std::vector<stream_type*> m_streams;
    std::atomic<uint64_t> m_mask[4] = {};
};

// The fan-out stream.  Its statement lock is published in its lock slot.
template <class charT, class traits = std::char_traits<charT>>
class basic_TraceStreams : public std::basic_ostream<charT, traits> {
public:
    typedef TraceStreamsbuf<charT, traits> buffer_type;

    basic_TraceStreams() : std::basic_ostream<charT, traits>(nullptr), m_buf(&m_lock)
    {
        this->init(&m_buf);
        this->iword(LevelSlot()) = 0;
        this->pword(LockSlot()) = &m_lock;
    }
    ~basic_TraceStreams() override
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_lock);
        m_buf.RemoveAll();
        this->pword(LockSlot()) = nullptr;
    }

    void AddStream(std::basic_ostream<charT, traits>* os) { m_buf.AddStream(os); }
    void Remove(std::basic_ostream<charT, traits>* os) { m_buf.Remove(os); }
    void RemoveAll() { m_buf.RemoveAll(); }
    buffer_type* rdbuf() const { return const_cast<buffer_type*>(&m_buf); }
    com::sys::CriticalSection& GetLock() { return m_lock; }

private:
    com::sys::CriticalSection m_lock;
    buffer_type m_buf;
};

typedef basic_TraceStreams<char> logger_t;

// The filter buffer: passes text to Output only while the Owner's level
// slot holds 0 or one of the accepted letters; an empty set passes nothing.
template <class charT, class traits = std::char_traits<charT>>
class basic_ofilterstreambuf : public std::basic_streambuf<charT, traits>, public ofilterstreambuf_base {
public:
    typedef typename traits::int_type int_type;

    basic_ofilterstreambuf(std::basic_ios<charT, traits>* owner, std::basic_ostream<charT, traits>* output,
                           const char* letters)
        : m_letters(letters ? letters : ""), m_owner(owner), m_output(output)
    {
        if (m_owner == nullptr) {
            com::sys::FatalAssertionFailed("Owner", __FILE__, __LINE__);
        }
        if (m_output == nullptr) {
            com::sys::FatalAssertionFailed("Output", __FILE__, __LINE__);
        }
    }
    ~basic_ofilterstreambuf() override { sync(); }

    bool Accepts(char level) const override
    {
        return !m_letters.empty() && (level == 0 || m_letters.find(level) != std::string::npos);
    }
    const std::string& GetLetters() const { return m_letters; }

protected:
    bool Accepted() const { return Accepts(static_cast<char>(m_owner->iword(LevelSlot()) & 0xFF)); }

    int_type overflow(int_type c) override
    {
        if (Accepted() && m_output->rdbuf() != nullptr) {
            return m_output->rdbuf()->sputc(traits::to_char_type(c));
        }
        return traits::to_int_type(traits::to_char_type(c));
    }
    std::streamsize xsputn(const charT* s, std::streamsize n) override
    {
        if (Accepted() && m_output->rdbuf() != nullptr) {
            return m_output->rdbuf()->sputn(s, n);
        }
        return n;
    }
    int sync() override { return m_output->rdbuf() != nullptr ? m_output->rdbuf()->pubsync() : 0; }

private:
    std::string m_letters;
    std::basic_ios<charT, traits>* m_owner;
    std::basic_ostream<charT, traits>* m_output;
};

template <class charT, class traits = std::char_traits<charT>>
class basic_ofilterstream : public std::basic_ostream<charT, traits> {
public:
    basic_ofilterstream(std::basic_ostream<charT, traits>* output, const char* letters)
        : std::basic_ostream<charT, traits>(nullptr), m_buf(this, output, letters)
    {
        this->init(&m_buf);
        this->iword(LevelSlot()) = 0;
    }
    basic_ofilterstreambuf<charT, traits>* rdbuf() const
    {
        return const_cast<basic_ofilterstreambuf<charT, traits>*>(&m_buf);
    }

private:
    basic_ofilterstreambuf<charT, traits> m_buf;
};

typedef basic_ofilterstream<char> ofilterstream;

// The level guard of one statement: sets the level letter in the level slot
// of every stream attached to the fan-out stream it is inserted into, and
// restores them when it goes.
class logfltr {
public:
    explicit logfltr(char level) : m_level(level) {}
    ~logfltr()
    {
        if (!m_streams.empty()) {
            Restore();
        }
    }
    logfltr(const logfltr&) = delete;
    logfltr& operator=(const logfltr&) = delete;

    void Apply(std::ostream& os);
    void Restore();
    char GetLevel() const { return m_level; }

private:
    char m_level;
    // A statement usually reaches a few streams: kept without allocation.
    boost::container::small_vector<std::ios_base*, 4> m_streams;
    boost::container::small_vector<long, 4> m_previous;
};
std::ostream& operator<<(std::ostream& os, logfltr& guard);
std::ostream& operator<<(std::ostream& os, logfltr&& guard);

// The lock guard of one statement: takes the stream's statement lock (its
// lock slot) when inserted; releases it when it goes.
class slock {
public:
    slock() = default;
    slock(const slock&) = delete;
    slock& operator=(const slock&) = delete;

    void Apply(std::ostream& os);

private:
    std::optional<com::sys::Lock<com::sys::CriticalSection>> m_lock;
};
std::ostream& operator<<(std::ostream& os, slock& guard);
std::ostream& operator<<(std::ostream& os, slock&& guard);

// Hands a range of text to the debug-string channel, one string per line.
template <class charT>
class odAdaptor {
public:
    bool Write(const charT* begin, const charT* end) const;
};

// A string buffer that hands what was written to its adaptor on sync.
template <class Adaptor>
class basic_Tstreambuf : public pending_streambuf<char> {
public:
    explicit basic_Tstreambuf(Adaptor* adaptor) : m_adaptor(adaptor) {}
    ~basic_Tstreambuf() override = default;

protected:
    int sync() override
    {
        if (m_pending.empty()) {
            return 0;
        }
        const bool ok = m_adaptor->Write(m_pending.data(), m_pending.data() + m_pending.size());
        m_pending.clear();
        return ok ? 0 : -1;
    }

private:
    std::unique_ptr<Adaptor> m_adaptor;
};

template <class Adaptor>
class basic_Tstream : public std::basic_ostream<char> {
public:
    basic_Tstream() : std::basic_ostream<char>(nullptr), m_buf(new Adaptor) { this->init(&m_buf); }
    ~basic_Tstream() override { m_buf.pubsync(); }

private:
    basic_Tstreambuf<Adaptor> m_buf;
};

// The debugger-output stream: each finished line becomes one
// OutputDebugStringA call on flush.
template <class charT>
class Todstream : public basic_Tstream<odAdaptor<charT>> {
public:
    Todstream() = default;
};

// The fan-out stream: the published ScopedSingleton<logger_t>, created on
// first use.  During program exit, after it is gone, a stream that discards
// everything.
logger_t& TraceStream();

// Whether any stream attached to the fan-out stream would take a line of this
// level (0 = unlevelled): the statement macros decide on it before anything
// else, so a rejected statement costs one relaxed load and no lock.
inline bool MayTrace(char level) noexcept
{
    logger_t* logger = com::sys::ScopedSingleton<logger_t>::TryInstance();
    return logger != nullptr && logger->rdbuf()->MayAccept(level);
}

// The current local time, written with DateTimeFormat and the pattern (the
// default "%0%%1%-%2%-%3% %4%:%5%:%6%" when empty).
class datetime {
public:
    explicit datetime(const char* pattern = nullptr);
    double GetMoment() const { return m_moment; }
    const std::string& GetPattern() const { return m_pattern; }

private:
    double m_moment;
    std::string m_pattern;
};
std::ostream& operator<<(std::ostream& os, const datetime& d);
// Manipulator: writes datetime() (the trace lines' time stamp).
std::ostream& timestamp(std::ostream& os);

// "file@line", the file cut after its last backslash.
class SrcFileInfo {
public:
    SrcFileInfo(const char* path, int line);
    const std::string& GetFileName() const { return m_file; }
    int GetLine() const { return m_line; }

private:
    std::string m_file;
    int m_line;
};
std::ostream& operator<<(std::ostream& os, const SrcFileInfo& info);

// One trace statement (what the CORVANE_TRACE macros expand to).
class TraceStatement {
public:
    // Plain form (file null): "<time> [<pid>] [<L>] "; located form:
    // "<time> [<L>] (<file>@<line>) ".
    explicit TraceStatement(char level, const char* file = nullptr, int line = 0);
    struct Unlevelled {};
    explicit TraceStatement(Unlevelled);
    ~TraceStatement();
    TraceStatement(const TraceStatement&) = delete;
    TraceStatement& operator=(const TraceStatement&) = delete;

    bool Active() const { return m_active; }
    std::ostream& Stream() { return *m_os; }
    // Ends the line: line feed and flush.
    void End();

private:
    slock m_lock; // declared first: released last
    logfltr m_filter;
    std::ostream* m_os;
    bool m_active;
};

// Writes "---> name" when made and "<--- name" when it goes (also when an
// exception leaves the scope), as plain statements of the given level.
class TraceEnterExit {
public:
    TraceEnterExit(std::string name, char level);
    ~TraceEnterExit();
    TraceEnterExit(const TraceEnterExit&) = delete;
    TraceEnterExit& operator=(const TraceEnterExit&) = delete;

private:
    std::string m_name;
    char m_level;
};

// The accepted level letters of this program: the string value named after
// the program's file name in upper case under root\key; defaultLetters when
// the key or the value is missing or the value is not a string.
std::string ReadTraceFilter(HKEY root, const std::string& key, const std::string& defaultLetters);

// The trace chain of a program: a filter stream with the given letters over
// the debugger-output stream, attached to a fan-out stream owned here.
// Destroying it detaches and destroys the fan-out stream, then the filter.
class DebuggerTraceSetup {
public:
    explicit DebuggerTraceSetup(const std::string& letters);
    ~DebuggerTraceSetup();
    DebuggerTraceSetup(const DebuggerTraceSetup&) = delete;
    DebuggerTraceSetup& operator=(const DebuggerTraceSetup&) = delete;

private:
    std::unique_ptr<ofilterstream> m_filter;
    std::unique_ptr<com::sys::ScopedSingleton<logger_t>> m_logger;
};

} // namespace com::util::logging

#define CORVANE_TRACE_CAT2_(a, b) a##b
#define CORVANE_TRACE_CAT_(a, b) CORVANE_TRACE_CAT2_(a, b)

// A plain trace statement of level L; stream the message after it.
#define CORVANE_TRACE(L)                                                                                     \
    for (bool cv_trace_may_ = ::com::util::logging::MayTrace((L)); cv_trace_may_; cv_trace_may_ = false)     \
        for (::com::util::logging::TraceStatement cv_trace_statement_((L)); cv_trace_statement_.Active();    \
             cv_trace_statement_.End())                                                                      \
    cv_trace_statement_.Stream()

// A located trace statement (source file and line instead of the pid).
#define CORVANE_TRACE_AT(L)                                                                                  \
    for (bool cv_trace_may_ = ::com::util::logging::MayTrace((L)); cv_trace_may_; cv_trace_may_ = false)     \
        for (::com::util::logging::TraceStatement cv_trace_statement_((L), __FILE__, __LINE__);              \
             cv_trace_statement_.Active(); cv_trace_statement_.End())                                        \
    cv_trace_statement_.Stream()

// An unlevelled statement: no prefix, passes every filter that is not empty.
#define CORVANE_TRACE_UNLEVELLED()                                                                           \
    for (bool cv_trace_may_ = ::com::util::logging::MayTrace(0); cv_trace_may_; cv_trace_may_ = false)       \
        for (::com::util::logging::TraceStatement cv_trace_statement_(                                       \
                 ::com::util::logging::TraceStatement::Unlevelled{});                                        \
             cv_trace_statement_.Active(); cv_trace_statement_.End())                                        \
    cv_trace_statement_.Stream()

// Entry and exit lines at level 'd' for the enclosing scope.
#define CORVANE_TRACE_ENTER_EXIT(name)                                                                       \
    ::com::util::logging::TraceEnterExit CORVANE_TRACE_CAT_(cv_trace_enter_exit_, __LINE__)((name), 'd')
