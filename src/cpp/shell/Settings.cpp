/*
 * Checks environment settings against a table that pairs each name with an optional check
 * function. A check returns an empty string for a good value, otherwise the tail of a sentence.
 * SettingRefusal walks the table in order and passes every variable that is set to
 * SettingValueRefusal, which puts the name, and the value unless it is secret, in front of that
 * tail. The first refusal ends the walk.
 */
#include "src/cpp/shell/Settings.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

namespace {

// What is wrong with a value of a kind, after the setting's name and value
// ("... is not a TCP port (1 to 65535)"), or empty.
using Check = std::function<std::string(const std::string&)>;

struct Setting {
    const char* name;
    Check check; // none: any text that is not empty
};

bool Integer(const std::string& v, long long& n)
{
    // Digits alone pass, so signs, blanks and hex are refused, and the limit of 12 digits keeps
    // strtoll far from overflow. On failure n is left as it was.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 12)
        return false;
    n = std::strtoll(v.c_str(), nullptr, 10);
    return true;
}

Check Range(const char* what, long long low, long long high)
{
    // The lambda keeps a copy of the pointer in what, not of its text, so callers must pass a
    // string that outlives the check, as the literals in the table do.
    return [=](const std::string& v) {
        long long n = 0;
        if (Integer(v, n) && n >= low && n <= high)
            return std::string();
        return std::string(" is not ") + what + " (" + std::to_string(low) + " to " + std::to_string(high) +
               ")";
    };
}

bool Ipv4(const std::string& v)
{
    in_addr a{};
    // inet_pton takes just the full four-part decimal form, so short forms such as "10.1" and host
    // names are refused.
    return ::inet_pton(AF_INET, v.c_str(), &a) == 1;
}

Check Address()
{
    return [](const std::string& v) {
        return Ipv4(v) ? std::string() : std::string(" is not an IPv4 address (a.b.c.d)");
    };
}

std::vector<std::string> Items(std::string list, const char* separators)
{
    // Every separator becomes a newline so that getline can split the list; a newline already in
    // the value therefore separates too. Empty items are dropped: "a;;b;" gives a and b.
    for (char& c : list)
        if (std::strchr(separators, c))
            c = '\n';
    std::vector<std::string> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// "COMn" with n from 1.
bool ComName(const std::string& v)
{
    // Four characters are the least that leave a digit after "COM", whose case does not matter.
    if (v.size() < 4 || strncasecmp(v.c_str(), "COM", 3) != 0)
        return false;
    long long n = 0;
    return Integer(v.substr(3), n) && n >= 1 && n <= 256;
}

std::string ComMapRefusal(const std::string& v)
{
    for (const std::string& item : Items(v, ";,")) {
        // The first "=" splits the item, so the device part may contain more of them but must not
        // be empty.
        const size_t eq = item.find('=');
        if (eq == std::string::npos || !ComName(item.substr(0, eq)) || eq + 1 == item.size())
            return ": \"" + item + "\" is not COMn=DEVICE (\"COM1=/dev/ttyUSB0;COM2=/dev/pts/3\")";
    }
    return std::string();
}

std::string TapiLinesRefusal(const std::string& v)
{
    for (const std::string& item : Items(v, ";:")) {
        // The device runs up to the first "=" or "|", or to the end of the item, so a bare
        // "/dev/ttyUSB1" passes and "=Office" does not.
        const size_t end = item.find_first_of("=|");
        if (end == 0)
            return ": \"" + item + "\" names no device (\"/dev/ttyUSB1=Office modem;...\")";
    }
    return std::string();
}

std::string LoginRefusal(const std::string& v)
{
    // The first colon ends the user name, which must not be empty; the password may be empty or
    // hold further colons.
    const size_t colon = v.find(':');
    return colon == std::string::npos || colon == 0 ? std::string(" is not USER:PASSWORD") : std::string();
}

std::string LoginsRefusal(const std::string& v)
{
    // Unlike the other list checks, this one does not quote the entry, because it could contain a
    // password. Reading item[0] needs an item that is not empty, which Items ensures.
    for (const std::string& item : Items(v, ";"))
        if (item.find(':') == std::string::npos || item[0] == ':')
            return ": an entry is not USER:PASSWORD (\"user:password;...\")";
    return std::string();
}

std::string AllowRefusal(const std::string& v)
{
    for (const std::string& item : Items(v, ",; \t"))
        if (item != "*" && !Ipv4(item))
            return ": \"" + item + "\" is not an IPv4 address or \"*\"";
    return std::string();
}

std::string ModalAnswerRefusal(const std::string& v)
{
    for (const char* answer : {"Yes", "No", "OK", "Cancel"})
        if (strcasecmp(v.c_str(), answer) == 0)
            return std::string();
    return " is not Yes, No, OK or Cancel";
}

std::string VersionRefusal(const std::string& v)
{
    // A major version, a "." and a minor one may follow ("6", "5.1").
    const size_t dot = v.find('.');
    long long major = 0, minor = 0;
    // Without a dot, substr takes the whole value. "6." is refused because its minor part is
    // empty, and "5.1.2" because "1.2" is not all digits.
    if (Integer(v.substr(0, dot), major) && major >= 1 &&
        (dot == std::string::npos || Integer(v.substr(dot + 1), minor)))
        return std::string();
    return " is not a version (6, 5.1)";
}

// In the order of the README's table.
const std::vector<Setting>& Settings()
{
    constexpr long long kDay = 86400000;
    // Built once, on the first call. The order matters, since SettingRefusal reports the first bad
    // entry.
    static const std::vector<Setting> settings = {
        {"CORVANE_REGISTRY_DIR", nullptr},
        {"CORVANE_DEBUG_OUTPUT", nullptr},
        {"CORVANE_RUNTIME_DIR", nullptr},
        {"CORVANE_CODEPAGE", Range("a code page number", 1, 65535)},
        {"CORVANE_REQUEST_PASSPHRASE", nullptr},
        {"CORVANE_MODAL_ANSWER", ModalAnswerRefusal},
        {"CORVANE_HOPPER_BROADCAST", Address()},
        {"CORVANE_SERVICES_DIR", nullptr},
        {"CORVANE_COMPUTER_NAME", nullptr},
        {"CORVANE_TECHNICIAN_LOGIN", nullptr},
        {"CORVANE_SHELL_FOLDER_35", nullptr},
        {"CORVANE_SHELL_FOLDER_26", nullptr},
        // 0: no TCP/IP link (an order over another line).
        {"CORVANE_ORV_TCP_PORT", Range("a TCP port", 0, 65535)},
        {"CORVANE_ANSWER_TCP_PORT", Range("a TCP port", 0, 65535)},
        {"CORVANE_ANSWER_ADDRESS", Address()},
        {"CORVANE_ANSWER_ALLOW", AllowRefusal},
        {"CORVANE_ANSWER_SILENCE_MS", Range("a time in ms", 1, kDay)},
        {"CORVANE_LINK_SLOWEST_BAUD", Range("a line speed in bit/s", 50, 100000000)},
        {"CORVANE_COM_MAP", ComMapRefusal},
        {"CORVANE_TAPI_LINES", TapiLinesRefusal},
        {"CORVANE_TAPI_DIAL_WAIT_MS", Range("a time in ms", 1, 3599999)},
        {"CORVANE_TAPI_ANSWER_WAIT_MS", Range("a time in ms", 1, 3599999)},
        {"CORVANE_LIBRARY_PATH", nullptr},
        {"CORVANE_MMS_PORT", Range("a TCP port", 1, 65535)},
        {"CORVANE_MMS_FILE_ANSWER_MS", Range("a time in ms", 1, 600000)},
        {"CORVANE_MMS_RESPONDER_LOGINS", LoginsRefusal},
        {"CORVANE_KITE_SERVICE_LOGIN", LoginRefusal},
        {"CORVANE_KITE_RAS_ADDRESS", Address()},
        {"CORVANE_KITE_RAS_SERIAL_ADDRESS", Address()},
        {"CORVANE_DIALUP_LOGIN", LoginRefusal},
        {"CORVANE_RAS_DIAL_WAIT_MS", Range("a time in ms", 1, 600000)},
        {"CORVANE_PQ_PROGRAM_DIR", nullptr},
        {"CORVANE_TAPI_MODEM_WAIT_MS", Range("a time in ms", 1, 3599999)},
        {"CORVANE_SCREEN_DPI", Range("pixels per inch", 1, 10000)},
        {"CORVANE_PLATFORM_VERSION", VersionRefusal},
        {"CORVANE_FOLDER_WAIT_MS", Range("a time in ms", 0, 3600000)},
        {"CORVANE_HOPPER_READ_LIMIT", Range("a time in ms", 1, kDay)},
    };
    return settings;
}

// A value as a refusal shows it: control characters as "\xNN".
std::string Shown(const std::string& v)
{
    std::string out;
    for (const char c : v) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise compare below
        // 0x20 and be escaped, breaking up UTF-8 text. A newline becomes "\x0a", which keeps the
        // refusal on one line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string SettingValueRefusal(const std::string& name, const std::string& value)
{
    for (const Setting& s : Settings()) {
        if (name != s.name)
            continue;
        // Tested before the check, so settings without a check refuse an empty value as well.
        if (value.empty())
            return name + " is empty: give it a value or unset it for its default";
        const std::string wrong = s.check ? s.check(value) : std::string();
        // A login or passphrase is never shown.
        const bool secret =
            name.find("LOGIN") != std::string::npos || name.find("PASSPHRASE") != std::string::npos;
        // The check's text brings its own leading space or colon, so the parts join directly: a
        // bad login reads "CORVANE_DIALUP_LOGIN is not USER:PASSWORD".
        return wrong.empty() ? wrong : name + (secret ? std::string() : "=" + Shown(value)) + wrong;
    }
    return std::string();
}

std::string SettingRefusal()
{
    // getenv gives null for a variable that is not set, which is skipped; one set to nothing gives
    // "" and is refused.
    for (const Setting& s : Settings())
        if (const char* v = std::getenv(s.name))
            if (const std::string r = SettingValueRefusal(s.name, v); !r.empty())
                return r;
    return std::string();
}
