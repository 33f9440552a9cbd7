#include "src/cpp/shell/CommandLine.h"

#include "platform/vcl/Exception.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"
#include "platform/win32/Types.h"
#include "src/cpp/base/ProfileStruct.h"
#include "src/cpp/base/RequestPassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// The option whose name begins at p, or nullptr when none does.  No name
// begins another, so at most one matches.
const TCommandLine::Option* OptionAt(const std::string& commandLine, size_t p)
{
    for (const TCommandLine::Option& option : TCommandLine::Options())
        if (commandLine.compare(p, std::char_traits<char>::length(option.name), option.name) == 0)
            return &option;
    return nullptr;
}

// The length of the option's name that begins at p, or 0 when none does.
size_t OptionNameAt(const std::string& commandLine, size_t p)
{
    const TCommandLine::Option* option = OptionAt(commandLine, p);
    return option ? std::char_traits<char>::length(option->name) : 0;
}

// The next "/" at or behind from that follows a blank: where the text a
// person wrote as one option ends, its value holding blanks or not.
size_t NextOptionBehindBlank(const std::string& commandLine, size_t from)
{
    for (size_t p = commandLine.find('/', from); p != std::string::npos; p = commandLine.find('/', p + 1))
        if (p > 0 && IsBlank(commandLine[p - 1]))
            return p;
    return commandLine.size();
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

// The text of the command line from begin to end with every password
// masked: behind each "/pw" (in any case, wherever it stands) up to the next
// option behind a blank, so that a password written with a "/" in it is
// not shown either.
std::string Masked(const std::string& commandLine, size_t begin, size_t end)
{
    std::string text = commandLine.substr(begin, end - begin);
    for (size_t p = 0; p + 3 <= commandLine.size(); ++p) {
        if (commandLine[p] != '/' || std::tolower(static_cast<unsigned char>(commandLine[p + 1])) != 'p' ||
            std::tolower(static_cast<unsigned char>(commandLine[p + 2])) != 'w')
            continue;
        size_t last = NextOptionBehindBlank(commandLine, p + 1);
        while (last > p + 3 && IsBlank(commandLine[last - 1]))
            --last;
        for (size_t i = std::max(p + 3, begin); i < std::min(last, end); ++i)
            text[i - begin] = '*';
    }
    return text;
}

// The option at begin as written, a password masked.
std::string AsWritten(const std::string& commandLine, size_t begin)
{
    return Masked(commandLine, begin, OptionEnd(commandLine, begin));
}

// The start of the first argument that is no option: text before the first
// "/", or a "/" that no option's name follows, behind a blank or inside a
// word alike (a value cannot hold a "/", so such a "/" was meant as part of
// a value or as an option misspelt).  npos when there is none.
size_t UnknownOption(const std::string& commandLine)
{
    size_t first = 0;
    while (first < commandLine.size() && IsBlank(commandLine[first]))
        ++first;
    if (first < commandLine.size() && commandLine[first] != '/')
        return first;
    for (size_t p = commandLine.find('/'); p != std::string::npos; p = commandLine.find('/', p + 1))
        if (OptionNameAt(commandLine, p) == 0)
            return p;
    return std::string::npos;
}

// Where each option of the line stands, in the line's order; every "/" of a
// line that passed UnknownOption begins one.
struct Occurrence {
    size_t at;
    const TCommandLine::Option* option;
};

std::vector<Occurrence> Occurrences(const std::string& commandLine)
{
    std::vector<Occurrence> found;
    for (size_t p = commandLine.find('/'); p != std::string::npos; p = commandLine.find('/', p + 1))
        if (const TCommandLine::Option* option = OptionAt(commandLine, p))
            found.push_back({p, option});
    return found;
}

bool IsPassword(const TCommandLine::Option& option)
{
    return std::strcmp(option.name, "/pw") == 0;
}

// The password whose text, as written up to the next blank, holds the
// option that begins at at ("/pwKq7/dZx9"): by the value rule the password
// ends at the "/", but a person may have meant it as the password's.  npos
// when there is none.
size_t PasswordGluedBefore(const std::string& commandLine, const std::vector<Occurrence>& found, size_t at)
{
    for (const Occurrence& o : found)
        if (o.at < at && IsPassword(*o.option) && NextOptionBehindBlank(commandLine, o.at + 1) > at)
            return o.at;
    return std::string::npos;
}

// The message of an option right behind the password that is refused: the
// password is named, as the likely cause, and nothing of it is shown.
std::string BehindThePassword(const std::string& name, const std::string& what)
{
    return "/pw holds no \"/\": the " + name + " written right behind the password " + what;
}

// A line that gives an option twice (a value that holds another option's
// name, "/d\jobs\parent/data"): the message, and in refused the text as
// written with the password masked; empty when no option is given twice.
// Every value ends at the next "/" ("/lsj7/pwq.log" is a log file and a
// password).
std::string OptionGivenTwice(const std::string& commandLine, const std::vector<Occurrence>& found,
                             std::string& refused)
{
    for (size_t k = 0; k < found.size(); ++k) {
        const Occurrence& here = found[k];
        for (size_t j = 0; j < k; ++j) {
            if (found[j].option != here.option)
                continue;
            const std::string first = AsWritten(commandLine, found[j].at);
            refused = AsWritten(commandLine, here.at);
            if (!IsPassword(*here.option)) {
                const size_t password = PasswordGluedBefore(commandLine, found, here.at);
                if (password != std::string::npos) {
                    refused = Masked(commandLine, password, OptionEnd(commandLine, here.at));
                    return BehindThePassword(here.option->name,
                                             "is given twice: '" + first + "' and that one");
                }
                if (PasswordGluedBefore(commandLine, found, found[j].at) != std::string::npos)
                    return BehindThePassword(here.option->name,
                                             "is given twice: that one and '" + refused + "'");
            }
            return std::string(here.option->name) + " is given twice: '" + first + "' and '" + refused + "'";
        }
    }
    return std::string();
}

// A folder or file ("/d", "/ls", "/pf") written with "/" (the Linux way):
// its value ends at the first "/", and the rest would be read as other
// options.  A "/" right behind the value begins the next option when an
// option's name follows it ("/d\\w\\/i3/v-"); one that no name follows, or
// one right behind the option's name (a path from the root), is part of a
// path.  The message shows the suite's form, with "\\"; written gets the
// option as written, a password masked.  Empty when every one is written so.
std::string SlashInPath(const std::string& commandLine, std::string& written)
{
    for (size_t p = commandLine.find('/'); p != std::string::npos; p = commandLine.find('/', p + 1)) {
        for (const char* name : {"/d", "/ls", "/pf"}) {
            const size_t length = std::char_traits<char>::length(name);
            if (commandLine.compare(p, length, name) != 0)
                continue;
            const size_t begin = p + length;
            // What the person wrote as this option: up to the next option
            // behind a blank.
            size_t end = NextOptionBehindBlank(commandLine, begin);
            while (end > begin && IsBlank(commandLine[end - 1]))
                --end;
            size_t lastOfPath = std::string::npos;
            for (size_t q = commandLine.find('/', begin); q < end; q = commandLine.find('/', q + 1))
                if (q == begin || OptionNameAt(commandLine, q) == 0)
                    lastOfPath = q;
            if (lastOfPath == std::string::npos)
                break;
            // A path that ends with "/" ends there, before the options
            // written right behind it; any other goes on to the blank.
            if (lastOfPath + 1 < end && commandLine[lastOfPath + 1] == '/')
                end = lastOfPath + 1;
            written = Masked(commandLine, p, end);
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

std::string WorkingFolderRefusal(const std::string& folder, const std::string& shown)
{
    std::string path = platform::win32::ResolvePath(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The longest name the order gives a file there is the temporary of its
    // response, behind a separator.
    const size_t longest = MAX_PATH - 1 - platform::win32::kTemporaryNameLength;
    if (path.size() > longest)
        return "Working directory " + shown + ": a path of " + std::to_string(path.size()) +
               " characters, at most " + std::to_string(longest) + " (the response file's path, at most " +
               std::to_string(MAX_PATH) + ", follows it)";
    struct stat st;
    if (::stat((path + "/corvane.rsp").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "Working directory " + shown +
               ": corvane.rsp is a folder: no response file can be written there";
    return std::string();
}

void CheckStartFolder(const TCommandLine& params)
{
    if (params.GetIPCMethod() != NO_IPC || params.GetWorkingDirectory().empty())
        return;
    // Named as the user wrote it.
    const std::string folder = params.GetWorkingDirectoryAsGiven();
    const std::string path = platform::win32::ResolvePath(params.GetWorkingDirectory());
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
    if (const std::string refusal = WorkingFolderRefusal(params.GetWorkingDirectory(), folder);
        !refusal.empty())
        throw Sysutils::Exception(refusal);
}

void TCommandLine::SetWorkingDirectory(const std::string& path)
{
    m_sWorkingDirectory = path;
    m_sWorkingDirectoryGiven = path;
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
        // A word that is no option ends at a blank, a "/" misspelt also
        // where the next option begins.
        size_t end = unknown + 1;
        while (end < cl.size() && !IsBlank(cl[end]) && !(cl[unknown] == '/' && cl[end] == '/'))
            ++end;
        // "/PW..." is a password in the wrong case: not shown either.
        m_sRefusedOption = Masked(cl, unknown, end);
        throw Sysutils::Exception(cl[unknown] == '/' ? "unknown option (Corvane --help lists them)"
                                                     : "not an option: options begin with \"/\"");
    }
    const std::vector<Occurrence> found = Occurrences(cl);
    const std::string ambiguous = OptionGivenTwice(cl, found, written);
    if (!ambiguous.empty()) {
        m_sRefusedOption = written;
        throw Sysutils::Exception(ambiguous);
    }
    size_t at = 0; // where the option being examined begins
    std::string value;
    try {
        for (const Option& option : Options()) {
            const auto here = std::find_if(found.begin(), found.end(),
                                           [&](const Occurrence& o) { return o.option == &option; });
            if (here == found.end()) {
                if (option.absent)
                    option.absent(*this);
                continue;
            }
            at = here->at;
            value = GetOptionValue(cl, at + std::char_traits<char>::length(option.name) + 1);
            option.take(*this, value);
            // Any value may be the password.
            WipeString(value);
        }
    } catch (Sysutils::Exception& e) {
        // A value that is part of a password written with a "/" in it is
        // masked where the message quotes it.
        const size_t begin = at + OptionNameAt(cl, at);
        const std::string masked = Masked(cl, begin, begin + value.size());
        if (!value.empty() && masked != value)
            for (size_t q = e.Message.find(value); q != std::string::npos; q = e.Message.find(value, q))
                e.Message.replace(q, value.size(), masked);
        WipeString(value);
        // The option as written goes with the message (the entry shows both).
        m_sRefusedOption = AsWritten(cl, at);
        const size_t password = PasswordGluedBefore(cl, found, at);
        if (password != std::string::npos) {
            m_sRefusedOption = Masked(cl, password, OptionEnd(cl, at));
            const std::string name = cl.substr(at, OptionNameAt(cl, at));
            std::string what = e.Message;
            if (what.compare(0, name.size() + 1, name + " ") == 0)
                what.erase(0, name.size() + 1);
            e.Message = BehindThePassword(name, "is refused: " + what);
        }
        throw;
    }
    // The first order's program closes once its link has ended.
    if (m_iRequestMode == 0)
        m_iAutoCloseTimeout = 1;

    if (m_iIPCMethod == IPC_USES_WINMSG && m_hCallbackWindow == 0)
        throw Sysutils::Exception("Callback Window Handle requested when WINDOWS MESSAGE IPC specified");
    if (m_iIPCMethod == NO_IPC)
        m_hCallbackWindow = 0;
    if (m_iRequestMode != 2 && m_sWorkingDirectory.empty())
        throw Sysutils::Exception("Working directory not defined, first request file not found.");
    if (m_iIPCMethod == NO_IPC && m_iRequestMode != 0)
        throw Sysutils::Exception("IPC method set to NO IPC and request mode requires IPC handshaking");
}

const std::vector<TCommandLine::Option>& TCommandLine::Options()
{
    using P = TCommandLine;
    using V = const std::string&;
    static const std::vector<Option> options = {
        {"/lg", "/lg-", "no event log (/lm sets one anyway)",
         [](P& p, V v) {
             if (!Switch(v, "/lg invalid parameter"))
                 p.m_iLogMode = 3;
         },
         nullptr},
        {"/x", "/x-", "works on the files already present, without a connection",
         [](P& p, V v) { p.m_bNoConnection = !Switch(v, "/x invalid parameter"); }, nullptr},
        {"/Vista", "/Vista+", "notes in the trace that there is no tray icon",
         [](P& p, V v) { p.m_bVista = Switch(v, "/Vista invalid parameter"); }, nullptr},
        {"/Event", "/Event+", "recorder clocks taken as universal time, first order at start",
         [](P& p, V v) { p.m_bEvent = Switch(v, "/Event invalid parameter"); }, nullptr},
        {"/Title", "/TitleTEXT", "added to the main window's title", [](P& p, V v) { p.m_sTitle = v; },
         nullptr, true},
        {"/v", "/v+ /v-", "main window shown or not (the tray only)",
         [](P& p, V v) { p.m_bVisible = Switch(v, "/v invalid parameter"); }, nullptr},
        {"/e", "/e+", "closing the shown window only hides it",
         [](P& p, V v) { p.m_bManualExit = Switch(v, "/e invalid parameter") && p.m_bVisible; }, nullptr},
        {"/top", "/top+", "the shown window stays on top",
         [](P& p, V v) { p.m_bStayOnTop = Switch(v, "/top invalid parameter") && p.m_bVisible; }, nullptr},
        {"/lm", "/lm1 .. /lm3", "event log: text file, shared binary file, debug viewer",
         [](P& p, V v) { p.m_iLogMode = Choice(v, "/lm invalid parameter"); }, nullptr},
        {"/ls", "/lsFILE", "the event log's file (default Corvane.log)",
         [](P& p, V v) {
             if (v.empty())
                 throw Sysutils::Exception("/ls invalid parameter");
             p.m_sLogName = v;
         },
         nullptr, true},
        {"/d", "/dFOLDER",
         "working directory (holds corvane.req); needed unless /rm3;\n"
         "written with \"\\\" (/d\\home\\job\\): a value ends at the next \"/\"",
         [](P& p, V v) { p.SetWorkingDirectory(v); }, nullptr, true},
        {"/i", "/i1 .. /i4",
         "IPC with the suite: 1 window messages, 2 message queue, 3 none,\n"
         "4 anonymous pipes",
         [](P& p, V v) {
             static const int methods[] = {IPC_USES_WINMSG, IPC_USES_MSMQ, NO_IPC, IPC_USES_PIPES};
             const int32_t n = StrToInt(v);
             if (n < 1 || n > 4)
                 throw Sysutils::Exception("/i invalid parameter");
             p.m_iIPCMethod = methods[n - 1];
         },
         nullptr},
        {"/wh", "/whHANDLE", "the suite's window (/i1)",
         [](P& p, V v) { p.m_hCallbackWindow = StrToIntOr(v, "/wh Invalid window handle"); }, nullptr},
        {"/wm", "/wmNUMBER", "the suite's window message (/i1; default 1024)",
         [](P& p, V v) { p.m_iCallbackMessage = StrToIntOr(v, "/wm Invalid window message ID"); }, nullptr},
        {"/pi", "/piPID", "the suite's process, owner of the pipes (/i4)",
         [](P& p, V v) {
             p.m_iParentProcessId = std::atoi(v.c_str());
             if (p.m_iParentProcessId == 0)
                 throw Sysutils::Exception("/pi Invalid process ID");
         },
         nullptr},
        {"/pr", "/prHANDLE", "the pipe of the suite's orders (/i4)",
         [](P& p, V v) { p.m_hRequestPipe = StrToIntOr(v, "/pr Invalid pipe handle"); }, nullptr},
        {"/pa", "/paHANDLE", "the pipe of the answers (/i4)",
         [](P& p, V v) { p.m_hAnswerPipe = StrToIntOr(v, "/pa Invalid pipe handle"); }, nullptr},
        {"/pf", "/pfFILE", "the file of the process and pipes (/i4; over /pi /pr /pa)",
         [](P& p, V file) {
             PipeHandles_t handles{};
             if (!GetPrivateProfileStructA("Pipe", "Handles", &handles, sizeof handles, file)) {
                 char buf[64];
                 std::snprintf(buf, sizeof buf, " (OS error %u)", static_cast<unsigned>(GetLastError()));
                 throw Sysutils::Exception("/pf Cannot get pipe handles from " + file + buf);
             }
             p.m_iParentProcessId = static_cast<int32_t>(handles.parentProcessId);
             p.m_hAnswerPipe = static_cast<int32_t>(handles.answerPipe);
             p.m_hRequestPipe = static_cast<int32_t>(handles.requestPipe);
         },
         nullptr, true},
        {"/c", "/cMS", "closes this many ms after the link ended (with /rm1: 1)",
         [](P& p, V v) { p.m_iAutoCloseTimeout = StrToIntOr(v, "/c Invalid autoclose timeout"); }, nullptr},
        {"/pw", "/pwPASSWORD",
         "recorder password (at most 8 characters; else the request\n"
         "file's protected password)",
         [](P& p, V v) {
             if (v.size() > MaxPasswordLength)
                 throw Sysutils::Exception("/pw Password too long");
             WipeString(p.m_sPassword);
             p.m_sPassword = v;
         },
         [](P& p) { p.m_bPasswordFromRequestFile = true; }, true},
        {"/rm", "/rm1 .. /rm3",
         "request mode: one order at the start (default), the start's\n"
         "order and then the suite's, only the suite's orders",
         [](P& p, V v) { p.m_iRequestMode = Choice(v, "/rm invalid parameter"); }, nullptr},
        {"/qn", "/qnNAME", "the own message queue (/i2)", [](P& p, V v) { p.m_sQueueName = v; }, nullptr,
         true},
        {"/qcap", "/qcapN", "its capacity",
         [](P& p, V v) { p.m_iQueueCapacity = StrToIntOr(v, "/qcap Invalid queue Capacity"); }, nullptr},
        {"/HopperServer", "/HopperServerHOST", "the message-queue server",
         [](P& p, V v) { p.m_sHopperServer = v; }, nullptr, true},
        {"/Hopperport", "/HopperportPORT", "its TCP port",
         [](P& p, V v) {
             // A port outside 16 bits is refused rather than wrapped to another.
             const int32_t port = StrToIntOr(v, "/Hopperport Invalid server Port ");
             if (port < 0 || port > 65535)
                 throw Sysutils::Exception("/Hopperport Invalid server Port ");
             p.m_wHopperPort = static_cast<uint16_t>(port);
         },
         nullptr},
        {"/HopperTimeout", "/HopperTimeoutMS", "its time-out",
         [](P& p, V v) { p.m_iHopperTimeout = StrToIntOr(v, "/HopperTimeout Invalid server timeout "); },
         nullptr},
        {"/Rspqn", "/RspqnNAME", "the suite's queue of the answers",
         [](P& p, V v) { p.m_sResponseQueueName = v; }, nullptr, true},
    };
    return options;
}

std::string TCommandLine::OptionsHelp()
{
    constexpr size_t column = 20;
    std::string text;
    for (const Option& option : Options()) {
        std::string line = "  " + std::string(option.usage);
        line.resize(std::max(column, line.size() + 1), ' ');
        for (const char* h = option.help; *h != '\0'; ++h) {
            line += *h;
            if (*h == '\n')
                line.append(column, ' ');
        }
        text += line + "\n";
    }
    return text;
}
