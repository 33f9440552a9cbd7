#include "src/cpp/CommandLine.h"

#include "platform/vcl/Exception.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"
#include "src/cpp/ProfileStruct.h"
#include "src/cpp/RequestPassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

TCommandLine g_CorvaneParams;

namespace {

// The class library's string-to-integer conversion: optional blanks, an
// optional sign, then decimal digits or a hex number after "$" or "0x"; the
// whole text must be read and the value must fit 32 bits.
bool TryStrToInt(const std::string& text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int d;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c))
            d = c - '0';
        else if (base == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (base == 10) {
        if (v > (negative ? 2147483648ull : 2147483647ull))
            return false;
        value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    } else {
        // Hex numbers take all 32 bits, as the class library does.
        uint32_t u = static_cast<uint32_t>(v);
        value = static_cast<int32_t>(negative ? 0u - u : u);
    }
    return true;
}

int32_t StrToInt(const std::string& text)
{
    int32_t v;
    if (!TryStrToInt(text, v))
        throw Sysutils::EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

int32_t StrToIntOr(const std::string& text, const char* message)
{
    int32_t v;
    if (!TryStrToInt(text, v))
        throw Sysutils::Exception(message);
    return v;
}

// Finds an option; returns the 1-based position behind its name, or 0.
size_t FindOption(const std::string& commandLine, const char* name)
{
    size_t p = commandLine.find(name);
    if (p == std::string::npos)
        return 0;
    return p + std::char_traits<char>::length(name) + 1;
}

// Every option name, in the order they are examined, each behind a blank.
constexpr const char* kOptionNames =
    " /lg /x /Vista /Event /Title /v /e /top /lm /ls /d /i /wh /wm /pi /pr /pa /pf"
    " /c /pw /rm /qn /qcap /HopperServer /Hopperport /HopperTimeout /Rspqn";

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// The end of the option text that begins at begin: the next "/" or the
// end of the command line, trailing blanks left out.
size_t OptionEnd(const std::string& commandLine, size_t begin)
{
    size_t end = commandLine.find('/', begin + 1);
    if (end == std::string::npos)
        end = commandLine.size();
    while (end > begin && IsBlank(commandLine[end - 1]))
        --end;
    return end;
}

// An option's text with a password ("/pw…", in any case) masked.
std::string Masked(std::string text)
{
    if (text.size() > 3 && text[0] == '/' && (text[1] == 'p' || text[1] == 'P') &&
        (text[2] == 'w' || text[2] == 'W'))
        text.replace(3, std::string::npos, text.size() - 3, '*');
    return text;
}

// The option at begin as written, a password masked.
std::string AsWritten(const std::string& commandLine, size_t begin)
{
    return Masked(commandLine.substr(begin, OptionEnd(commandLine, begin) - begin));
}

// The start of the first argument that is no option: text before the first
// "/", or an argument that begins with "/" but with no option's name.  An
// option's value may hold blanks, so a "/" only begins an option at the
// start of the line or behind a blank; one inside a word ends the value
// before it and is told by the folder check.  npos when there is none.
size_t UnknownOption(const std::string& commandLine)
{
    size_t first = 0;
    while (first < commandLine.size() && IsBlank(commandLine[first]))
        ++first;
    if (first < commandLine.size() && commandLine[first] != '/')
        return first;
    for (size_t p = commandLine.find('/'); p != std::string::npos; p = commandLine.find('/', p + 1)) {
        if (p > 0 && !IsBlank(commandLine[p - 1]))
            continue;
        bool known = false;
        for (const char* name = kOptionNames; *name != '\0' && !known;) {
            ++name;
            const size_t length = std::strcspn(name, " ");
            known = commandLine.compare(p, length, name, length) == 0;
            name += length;
        }
        if (!known)
            return p;
    }
    return std::string::npos;
}

// A folder or file ("/d", "/ls", "/pf") written with "/" (the Linux way):
// its value ends at the first "/", and the rest would be read as other
// options.  The message shows the suite's form, with "\\"; written gets the
// option as written.  Empty when every one is written so.
std::string SlashInPath(const std::string& commandLine, std::string& written)
{
    for (size_t p = commandLine.find('/'); p != std::string::npos; p = commandLine.find('/', p + 1)) {
        if (p > 0 && !IsBlank(commandLine[p - 1]))
            continue;
        for (const char* name : {"/d", "/ls", "/pf"}) {
            const size_t length = std::char_traits<char>::length(name);
            if (commandLine.compare(p, length, name) != 0)
                continue;
            const size_t begin = p + length;
            const size_t cut = commandLine.find('/', begin);
            if (cut == std::string::npos || (cut > begin && IsBlank(commandLine[cut - 1])))
                break;
            // The path as the person wrote it: up to the next option behind a
            // blank.
            size_t end = commandLine.find(" /", cut);
            if (end == std::string::npos)
                end = commandLine.size();
            while (end > begin && IsBlank(commandLine[end - 1]))
                --end;
            written = commandLine.substr(p, end - p);
            std::string suite = written;
            for (size_t i = length; i < suite.size(); ++i)
                if (suite[i] == '/')
                    suite[i] = '\\';
            const char* what = length == 2 ? "the working directory" : "the file name";
            return std::string(what) +
                   " is written with \"/\", where an option's value ends; the suite's form " +
                   "writes it with \"\\\": '" + suite + "'";
        }
    }
    return std::string();
}

bool Switch(const std::string& value, const char* message)
{
    if (value == "+")
        return true;
    if (value == "-")
        return false;
    throw Sysutils::Exception(message);
}

// "1", "2" or "3" as 0, 1 or 2.
int Choice(const std::string& value, const char* message)
{
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '3')
        return value[0] - '1';
    throw Sysutils::Exception(message);
}

} // namespace

std::string TCommandLine::GetOptionValue(const std::string& commandLine, size_t startPos)
{
    if (startPos == 0 || startPos > commandLine.size())
        return std::string();
    size_t begin = startPos - 1;
    size_t end = commandLine.find('/', begin);
    std::string value = commandLine.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 32)
        value.pop_back();
    return value;
}

TCommandLine::~TCommandLine()
{
    WipeString(m_sPassword);
}

void TCommandLine::WipePasswordArguments(int argc, char** argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    size_t p = FindOption(joined, "/pw");
    if (p != 0) {
        // The value's extent as GetOptionValue takes it.
        size_t begin = p - 1;
        size_t end = joined.find('/', begin);
        if (end == std::string::npos)
            end = joined.size();
        // Each position of the joined text back to its argument.
        size_t pos = 0;
        for (int i = 1; i < argc && pos < end; ++i) {
            const size_t length = std::char_traits<char>::length(argv[i]);
            for (size_t k = 0; k < length; ++k)
                if (pos + k >= begin && pos + k < end)
                    argv[i][k] = '*';
            pos += length + 1;
        }
    }
    WipeString(joined);
}

void CheckStartFolder(const TCommandLine& params)
{
    if (params.GetIPCMethod() != NO_IPC || params.GetWorkingDirectory().empty())
        return;
    const std::string folder = params.GetWorkingDirectory();
    const std::string path = platform::win32::ResolvePath(folder);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Sysutils::Exception("Working directory " + folder + " does not exist");
    // The order's lock and its response file are made there.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        const char* cause = error == EROFS    ? "is read-only"
                            : error == EACCES ? "refuses access"
                                              : "takes no file";
        throw Sysutils::Exception("Working directory " + folder + " " + cause + " (OS error " +
                                  std::to_string(error) + "): no response file can be written there");
    }
}

void TCommandLine::SetWorkingDirectory(const std::string& path)
{
    m_sWorkingDirectory = path;
    // An empty path stays empty: a lone "\" would name the root instead.
    if (!m_sWorkingDirectory.empty() && m_sWorkingDirectory.back() != '\\')
        m_sWorkingDirectory += '\\';
}

void TCommandLine::SetPassword(const std::string& password)
{
    WipeString(m_sPassword);
    m_sPassword = password;
    m_bTechnicianMode = false;
    m_bPasswordFromRequestFile = false;
}

void TCommandLine::SetTechnicianMode()
{
    m_bTechnicianMode = true;
    m_bPasswordFromRequestFile = false;
}

void TCommandLine::ParseCommandLine(const std::string& cl)
{
    m_sLogName = "Corvane.log";
    m_sRefusedOption.clear();
    // A folder or file written the Linux way, then any argument that is no
    // option: refused before an option is taken, so that no order runs on
    // a command line that was not meant so.
    std::string written;
    const std::string slash = SlashInPath(cl, written);
    if (!slash.empty()) {
        m_sRefusedOption = written;
        throw Sysutils::Exception(slash);
    }
    const size_t unknown = UnknownOption(cl);
    if (unknown != std::string::npos) {
        size_t end = unknown;
        while (end < cl.size() && !IsBlank(cl[end]))
            ++end;
        // "/PW..." is a password in the wrong case: not shown either.
        m_sRefusedOption = Masked(cl.substr(unknown, end - unknown));
        throw Sysutils::Exception(cl[unknown] == '/' ? "unknown option (Corvane --help lists them)"
                                                     : "not an option: options begin with \"/\"");
    }
    size_t p;
    size_t at = 0; // where the option being examined begins
    auto value = [&] { return GetOptionValue(cl, p); };
    auto option = [&](const char* name) {
        p = FindOption(cl, name);
        if (p != 0)
            at = p - 1 - std::char_traits<char>::length(name);
        return p;
    };
    try {
        if ((p = option("/lg")) && !Switch(value(), "/lg invalid parameter"))
            m_iLogMode = 3;
        if ((p = option("/x")))
            m_bNoConnection = !Switch(value(), "/x invalid parameter");
        if ((p = option("/Vista")))
            m_bVista = Switch(value(), "/Vista invalid parameter");
        if ((p = option("/Event")))
            m_bEvent = Switch(value(), "/Event invalid parameter");
        if ((p = option("/Title")))
            m_sTitle = value();
        if ((p = option("/v")))
            m_bVisible = Switch(value(), "/v invalid parameter");
        if ((p = option("/e")))
            m_bManualExit = Switch(value(), "/e invalid parameter") && m_bVisible;
        if ((p = option("/top")))
            m_bStayOnTop = Switch(value(), "/top invalid parameter") && m_bVisible;
        if ((p = option("/lm")))
            m_iLogMode = Choice(value(), "/lm invalid parameter");
        if ((p = option("/ls"))) {
            std::string v = value();
            if (v.empty())
                throw Sysutils::Exception("/ls invalid parameter");
            m_sLogName = v;
        }
        if ((p = option("/d")))
            SetWorkingDirectory(value());
        if ((p = option("/i"))) {
            static const int methods[] = {IPC_USES_WINMSG, IPC_USES_MSMQ, NO_IPC, IPC_USES_PIPES};
            int32_t v = StrToInt(value());
            if (v < 1 || v > 4)
                throw Sysutils::Exception("/i invalid parameter");
            m_iIPCMethod = methods[v - 1];
        }
        if ((p = option("/wh")))
            m_hCallbackWindow = StrToIntOr(value(), "/wh Invalid window handle");
        if ((p = option("/wm")))
            m_iCallbackMessage = StrToIntOr(value(), "/wm Invalid window message ID");
        if ((p = option("/pi"))) {
            m_iParentProcessId = std::atoi(value().c_str());
            if (m_iParentProcessId == 0)
                throw Sysutils::Exception("/pi Invalid process ID");
        }
        if ((p = option("/pr")))
            m_hRequestPipe = StrToIntOr(value(), "/pr Invalid pipe handle");
        if ((p = option("/pa")))
            m_hAnswerPipe = StrToIntOr(value(), "/pa Invalid pipe handle");
        if ((p = option("/pf"))) {
            std::string file = value();
            PipeHandles_t handles{};
            if (!GetPrivateProfileStructA("Pipe", "Handles", &handles, sizeof handles, file)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " (OS error %u)", static_cast<unsigned>(GetLastError()));
                throw Sysutils::Exception("/pf Cannot get pipe handles from " + file + buf);
            }
            m_iParentProcessId = static_cast<int32_t>(handles.parentProcessId);
            m_hAnswerPipe = static_cast<int32_t>(handles.answerPipe);
            m_hRequestPipe = static_cast<int32_t>(handles.requestPipe);
        }
        if ((p = option("/c")))
            m_iAutoCloseTimeout = StrToIntOr(value(), "/c Invalid autoclose timeout");
        if ((p = option("/pw"))) {
            std::string v = value();
            if (v.size() > MaxPasswordLength) {
                WipeString(v);
                throw Sysutils::Exception("/pw Password too long");
            }
            WipeString(m_sPassword);
            m_sPassword = v;
            WipeString(v);
        } else {
            m_bPasswordFromRequestFile = true;
        }
        if ((p = option("/rm")))
            m_iRequestMode = Choice(value(), "/rm invalid parameter");
        if (m_iRequestMode == 0)
            m_iAutoCloseTimeout = 1;
        if ((p = option("/qn")))
            m_sQueueName = value();
        if ((p = option("/qcap")))
            m_iQueueCapacity = StrToIntOr(value(), "/qcap Invalid queue Capacity");
        if ((p = option("/HopperServer")))
            m_sHopperServer = value();
        if ((p = option("/Hopperport"))) {
            // A port outside 16 bits is refused rather than wrapped to another.
            int32_t v = StrToIntOr(value(), "/Hopperport Invalid server Port ");
            if (v < 0 || v > 65535)
                throw Sysutils::Exception("/Hopperport Invalid server Port ");
            m_wHopperPort = static_cast<uint16_t>(v);
        }
        if ((p = option("/HopperTimeout")))
            m_iHopperTimeout = StrToIntOr(value(), "/HopperTimeout Invalid server timeout ");
        if ((p = option("/Rspqn")))
            m_sResponseQueueName = value();
    } catch (const Sysutils::Exception&) {
        // The option as written goes with the message (the entry shows both).
        m_sRefusedOption = AsWritten(cl, at);
        throw;
    }

    if (m_iIPCMethod == IPC_USES_WINMSG && m_hCallbackWindow == 0)
        throw Sysutils::Exception("Callback Window Handle requested when WINDOWS MESSAGE IPC specified");
    if (m_iIPCMethod == NO_IPC)
        m_hCallbackWindow = 0;
    if (m_iRequestMode != 2 && m_sWorkingDirectory.empty())
        throw Sysutils::Exception("Working directory not defined, first request file not found.");
    if (m_iIPCMethod == NO_IPC && m_iRequestMode != 0)
        throw Sysutils::Exception("IPC method set to NO IPC and request mode requires IPC handshaking");
}
