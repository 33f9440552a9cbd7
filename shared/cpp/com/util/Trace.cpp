// The trace streams: slots, guards, debugger output, decorations, set-up.
#include "com/util/Trace.h"

#include "com/sys/Registry.h"
#include "com/util/DateTime.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Process.h"

#include <cctype>
#include <ctime>
#include <exception>

namespace com::util::logging {

int LevelSlot()
{
    static const int slot = std::ios_base::xalloc();
    return slot;
}

int LockSlot()
{
    static const int slot = std::ios_base::xalloc();
    return slot;
}

namespace {

// The unit's start-up: both slots exist before any statement, level first.
struct SlotAllocation {
    SlotAllocation()
    {
        LevelSlot();
        LockSlot();
    }
} g_slotAllocation;

} // namespace

void logfltr::Apply(std::ostream& os)
{
    logger_t* ts = dynamic_cast<logger_t*>(&os);
    if (ts == nullptr) {
        return;
    }
    for (std::ostream* s : ts->rdbuf()->Streams()) {
        if (s == nullptr) {
            continue;
        }
        long& word = s->iword(LevelSlot());
        m_streams.push_back(s);
        m_previous.push_back(word);
        word = static_cast<unsigned char>(m_level);
    }
}

void logfltr::Restore()
{
    // In reverse, so that a stream attached twice gets its first value back.
    for (size_t i = m_streams.size(); i-- > 0;) {
        m_streams[i]->iword(LevelSlot()) = m_previous[i];
    }
    m_streams.clear();
    m_previous.clear();
}

std::ostream& operator<<(std::ostream& os, logfltr& guard)
{
    guard.Apply(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, logfltr&& guard)
{
    guard.Apply(os);
    return os;
}

void slock::Apply(std::ostream& os)
{
    if (m_lock) {
        return;
    }
    auto* section = static_cast<com::sys::CriticalSection*>(os.pword(LockSlot()));
    if (section != nullptr) {
        m_lock.emplace(section);
    }
}

std::ostream& operator<<(std::ostream& os, slock& guard)
{
    guard.Apply(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, slock&& guard)
{
    guard.Apply(os);
    return os;
}

template <>
bool odAdaptor<char>::Write(const char* begin, const char* end) const
{
    // One string per line, each with its line feed; the rest after the last
    // line feed as one more string.
    const char* p = begin;
    while (p < end) {
        const char* nl = std::find(p, end, '\n');
        const char* stop = nl == end ? end : nl + 1;
        std::string piece(p, stop);
        OutputDebugStringA(piece.c_str());
        p = stop;
    }
    return true;
}

logger_t& TraceStream()
{
    logger_t* instance = com::sys::ScopedSingleton<logger_t>::TryInstance();
    if (instance != nullptr) {
        return *instance;
    }
    // Program exit: the fan-out stream is gone for good; what is written now
    // goes nowhere.  Never destroyed.
    static logger_t* discard = new logger_t;
    return *discard;
}

datetime::datetime(const char* pattern) : m_moment(Sysutils::Now().Val), m_pattern(pattern ? pattern : "") {}

std::ostream& operator<<(std::ostream& os, const datetime& d)
{
    static const std::string kDefault = "%0%%1%-%2%-%3% %4%:%5%:%6%";
    return os << DateTimeFormat(d.GetPattern().empty() ? kDefault : d.GetPattern()).Format(d.GetMoment());
}

std::ostream& timestamp(std::ostream& os)
{
    // The text changes once a second: each thread keeps the text of the
    // second it last wrote and formats anew only when the second changes.
    struct Cache {
        time_t second = -1;
        std::string text;
    };
    thread_local Cache cache;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        static const std::string kDefault = "%0%%1%-%2%-%3% %4%:%5%:%6%";
        cache.text = DateTimeFormat(kDefault).Format(Sysutils::Now().Val);
        cache.second = now.tv_sec;
    }
    return os.write(cache.text.data(), static_cast<std::streamsize>(cache.text.size()));
}

SrcFileInfo::SrcFileInfo(const char* path, int line) : m_line(line)
{
    std::string p = path ? path : "";
    const size_t cut = p.find_last_of('\\');
    m_file = cut == std::string::npos ? p : p.substr(cut + 1);
}

std::ostream& operator<<(std::ostream& os, const SrcFileInfo& info)
{
    return os << info.GetFileName() << '@' << info.GetLine();
}

namespace {

bool LevelPasses(std::ostream& os, char level)
{
    logger_t* ts = dynamic_cast<logger_t*>(&os);
    return ts == nullptr || ts->rdbuf()->Accepts(level);
}

} // namespace

TraceStatement::TraceStatement(char level, const char* file, int line)
    : m_filter(level), m_os(&TraceStream()), m_active(false)
{
    std::ostream& os = *m_os;
    os << m_lock;
    if (!LevelPasses(os, level)) {
        return;
    }
    os.clear(); // an earlier failure must not silence this line
    m_active = true;
    os << m_filter << timestamp;
    if (file == nullptr) {
        os << ' ' << '[' << GetCurrentProcessId() << ']' << ' ' << '[' << level << ']' << ' ';
    } else {
        os << ' ' << '[' << level << ']' << ' ' << '(' << SrcFileInfo(file, line) << ')' << ' ';
    }
}

TraceStatement::TraceStatement(Unlevelled) : m_filter(0), m_os(&TraceStream()), m_active(false)
{
    std::ostream& os = *m_os;
    os << m_lock;
    if (!LevelPasses(os, 0)) {
        return;
    }
    os.clear();
    m_active = true;
}

TraceStatement::~TraceStatement()
{
    if (m_active) {
        // The message's evaluation threw: end the line so that the next
        // statement starts on its own.
        try {
            End();
        } catch (...) {
        }
    }
}

void TraceStatement::End()
{
    m_active = false;
    *m_os << '\n';
    m_os->flush();
}

TraceEnterExit::TraceEnterExit(std::string name, char level) : m_name(std::move(name)), m_level(level)
{
    CORVANE_TRACE(m_level) << "---> " << m_name;
}

TraceEnterExit::~TraceEnterExit()
{
    try {
        CORVANE_TRACE(m_level) << "<--- " << m_name;
    } catch (...) {
    }
}

std::string ReadTraceFilter(HKEY root, const std::string& key, const std::string& defaultLetters)
{
    com::sys::RegistryKey rootKey(root);
    com::sys::RegistryKey sub(rootKey, key, KEY_READ, false);
    if (!sub.IsOpen()) {
        return defaultLetters;
    }
    std::string name = platform::win32::GetProgramFileName();
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    com::sys::RegistryValue value = sub.GetValue(name);
    if (!value.IsString()) {
        return defaultLetters; // missing, or not a string value
    }
    return value.GetString();
}

DebuggerTraceSetup::DebuggerTraceSetup(const std::string& letters)
    : m_filter(new ofilterstream(com::sys::ScopedSingleton<Todstream<char>>::Instance(), letters.c_str())),
      m_logger(new com::sys::ScopedSingleton<logger_t>())
{
    m_logger->AddStream(m_filter.get());
}

DebuggerTraceSetup::~DebuggerTraceSetup()
{
    m_logger.reset();
    m_filter.reset();
}

} // namespace com::util::logging
