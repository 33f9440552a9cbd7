#include "src/cpp/CommandLine.h"

#include "platform/vcl/Exception.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"
#include "src/cpp/ProfileStruct.h"
#include "src/cpp/RequestPassword.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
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
    struct stat st;
    if (::stat(platform::win32::ResolvePath(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Sysutils::Exception("Working directory " + folder + " does not exist");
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
    size_t p;
    auto value = [&] { return GetOptionValue(cl, p); };

    if ((p = FindOption(cl, "/lg")) && !Switch(value(), "/lg invalid parameter"))
        m_iLogMode = 3;
    if ((p = FindOption(cl, "/x")))
        m_bNoConnection = !Switch(value(), "/x invalid parameter");
    if ((p = FindOption(cl, "/Vista")))
        m_bVista = Switch(value(), "/Vista invalid parameter");
    if ((p = FindOption(cl, "/Event")))
        m_bEvent = Switch(value(), "/Event invalid parameter");
    if ((p = FindOption(cl, "/Title")))
        m_sTitle = value();
    if ((p = FindOption(cl, "/v")))
        m_bVisible = Switch(value(), "/v invalid parameter");
    if ((p = FindOption(cl, "/e")))
        m_bManualExit = Switch(value(), "/e invalid parameter") && m_bVisible;
    if ((p = FindOption(cl, "/top")))
        m_bStayOnTop = Switch(value(), "/top invalid parameter") && m_bVisible;
    if ((p = FindOption(cl, "/lm")))
        m_iLogMode = Choice(value(), "/lm invalid parameter");
    if ((p = FindOption(cl, "/ls"))) {
        std::string v = value();
        if (v.empty())
            throw Sysutils::Exception("/ls invalid parameter");
        m_sLogName = v;
    }
    if ((p = FindOption(cl, "/d")))
        SetWorkingDirectory(value());
    if ((p = FindOption(cl, "/i"))) {
        static const int methods[] = {IPC_USES_WINMSG, IPC_USES_MSMQ, NO_IPC, IPC_USES_PIPES};
        int32_t v = StrToInt(value());
        if (v < 1 || v > 4)
            throw Sysutils::Exception("/i invalid parameter");
        m_iIPCMethod = methods[v - 1];
    }
    if ((p = FindOption(cl, "/wh")))
        m_hCallbackWindow = StrToIntOr(value(), "/wh Invalid window handle");
    if ((p = FindOption(cl, "/wm")))
        m_iCallbackMessage = StrToIntOr(value(), "/wm Invalid window message ID");
    if ((p = FindOption(cl, "/pi"))) {
        m_iParentProcessId = std::atoi(value().c_str());
        if (m_iParentProcessId == 0)
            throw Sysutils::Exception("/pi Invalid process ID");
    }
    if ((p = FindOption(cl, "/pr")))
        m_hRequestPipe = StrToIntOr(value(), "/pr Invalid pipe handle");
    if ((p = FindOption(cl, "/pa")))
        m_hAnswerPipe = StrToIntOr(value(), "/pa Invalid pipe handle");
    if ((p = FindOption(cl, "/pf"))) {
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
    if ((p = FindOption(cl, "/c")))
        m_iAutoCloseTimeout = StrToIntOr(value(), "/c Invalid autoclose timeout");
    if ((p = FindOption(cl, "/pw"))) {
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
    if ((p = FindOption(cl, "/rm")))
        m_iRequestMode = Choice(value(), "/rm invalid parameter");
    if (m_iRequestMode == 0)
        m_iAutoCloseTimeout = 1;
    if ((p = FindOption(cl, "/qn")))
        m_sQueueName = value();
    if ((p = FindOption(cl, "/qcap")))
        m_iQueueCapacity = StrToIntOr(value(), "/qcap Invalid queue Capacity");
    if ((p = FindOption(cl, "/HopperServer")))
        m_sHopperServer = value();
    if ((p = FindOption(cl, "/Hopperport"))) {
        // A port outside 16 bits is refused rather than wrapped to another.
        int32_t v = StrToIntOr(value(), "/Hopperport Invalid server Port ");
        if (v < 0 || v > 65535)
            throw Sysutils::Exception("/Hopperport Invalid server Port ");
        m_wHopperPort = static_cast<uint16_t>(v);
    }
    if ((p = FindOption(cl, "/HopperTimeout")))
        m_iHopperTimeout = StrToIntOr(value(), "/HopperTimeout Invalid server timeout ");
    if ((p = FindOption(cl, "/Rspqn")))
        m_sResponseQueueName = value();

    if (m_iIPCMethod == IPC_USES_WINMSG && m_hCallbackWindow == 0)
        throw Sysutils::Exception("Callback Window Handle requested when WINDOWS MESSAGE IPC specified");
    if (m_iIPCMethod == NO_IPC)
        m_hCallbackWindow = 0;
    if (m_iRequestMode != 2 && m_sWorkingDirectory.empty())
        throw Sysutils::Exception("Working directory not defined, first request file not found.");
    if (m_iIPCMethod == NO_IPC && m_iRequestMode != 0)
        throw Sysutils::Exception("IPC method set to NO IPC and request mode requires IPC handshaking");
}
