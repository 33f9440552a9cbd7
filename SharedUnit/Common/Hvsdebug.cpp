#include "SharedUnit/Common/Hvsdebug.h"
#include "SharedUnit/Common/Registry.h"

#include "platform/win32/DebugOutput.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace HarlVontar {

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

// Unit start-up: the level slot first, then the lock slot, once per process.
struct TraceUnitStartup {
    TraceUnitStartup()
    {
        LevelSlot();
        LockSlot();
    }
} g_traceUnitStartup;

} // namespace

logger_t& TraceStream()
{
    return *logger_t::Instance();
}

template <>
bool odAdaptor<char>::Write(const char* begin, const char* end)
{
    // One debug string per line, each with its line feed; the rest after the
    // last line feed as one more string.  Empty pieces are not sent.
    const char* p = begin;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* stop = nl ? nl + 1 : end;
        std::string piece(p, stop);
        if (!piece.empty())
            OutputDebugStringA(piece.c_str());
        p = stop;
    }
    return true;
}

void logfltr::Apply(std::ostream& os)
{
    auto* fan = dynamic_cast<logger_t*>(&os);
    if (!fan)
        return;
    for (std::ostream* s : fan->rdbuf()->Streams()) {
        if (!s)
            continue;
        m_streams.push_back(s);
        s->iword(LevelSlot()) = static_cast<unsigned char>(m_cLevel);
    }
}

void logfltr::Restore()
{
    for (std::ios_base* s : m_streams)
        s->iword(LevelSlot()) = 0;
    m_streams.clear();
}

std::ostream& operator<<(std::ostream& os, logfltr& filter)
{
    filter.Apply(os);
    return os;
}

void slock::Take(std::ostream& os)
{
    auto* cs = static_cast<CriticalSection*>(os.pword(LockSlot()));
    if (cs && !m_lock)
        m_lock.reset(new Lock<CriticalSection>(cs));
}

std::ostream& operator<<(std::ostream& os, slock& guard)
{
    guard.Take(os);
    return os;
}

datetime::datetime(const char* pattern) : m_tm(), m_sPattern(pattern ? pattern : "")
{
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &m_tm);
}

std::ostream& operator<<(std::ostream& os, const datetime& moment)
{
    char buffer[256];
    const char* pattern = moment.Pattern().empty() ? "%Y-%m-%d %H:%M:%S" : moment.Pattern().c_str();
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &moment.Moment());
    // A pattern whose result does not fit writes nothing.
    return os.write(buffer, static_cast<std::streamsize>(n));
}

std::ostream& timestamp(std::ostream& os)
{
    return os << datetime();
}

SrcFileInfo::SrcFileInfo(const char* path, int line) : m_iLine(line)
{
    std::string p = path ? path : "";
    size_t cut = p.rfind('\\');
    m_sFileName = cut == std::string::npos ? p : p.substr(cut + 1);
}

std::ostream& operator<<(std::ostream& os, const SrcFileInfo& where)
{
    return os << where.FileName() << " [" << where.Line() << "]";
}

std::string ReadTraceFilter()
{
    const std::string defaultLetters = "!EWXI";
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, "Software\\Harl\\Sorrel\\LOG", KEY_READ, false);
    if (!key.IsOpen())
        return defaultLetters;
    // The value is named after the executable: path removed, extension kept,
    // upper case.  Without a module name the key's unnamed value is read.
    char path[260] = {};
    std::string valueName;
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0) {
        std::string full(path, std::min<DWORD>(n, sizeof path));
        size_t cut = full.find_last_of("\\/");
        valueName = cut == std::string::npos ? full : full.substr(cut + 1);
        for (char& c : valueName)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    RegistryValue value = key.GetValue(valueName);
    if (!value.Exists() || !value.IsString())
        return defaultLetters;
    return value.GetString();
}

} // namespace HarlVontar
