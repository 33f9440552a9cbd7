// The ANSI code page: the CORVANE_CODEPAGE setting, else the locale's
// character set.
#include "platform/win32/CodePage.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <map>
#include <mutex>
#include <string>

namespace platform::win32 {
namespace {

const UINT kUsAscii = 20127;

// Upper case without '-' and '_', so that "utf8", "UTF-8" and "Utf_8" meet.
std::string NormaliseCharset(const char* name)
{
    std::string out;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '-' || *p == '_')
            continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return out;
}

// The character set that the environment's locale names, without changing
// the locale of the process.  Empty when the environment names none.
std::string LocaleCharset()
{
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        std::string charset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
        return charset;
    }
    // The locale is not installed: take the character set from its name
    // ("de_DE.ISO-8859-1@euro"), with the variables' usual precedence.
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* var : names) {
        const char* value = std::getenv(var);
        if (value == nullptr || *value == '\0')
            continue;
        std::string text = value;
        std::string::size_type dot = text.find('.');
        if (dot == std::string::npos)
            return std::string();
        std::string::size_type at = text.find('@', dot);
        return text.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    }
    return std::string();
}

// LocaleCharset, asked once for each setting of the variables it reads:
// names are converted one by one, and the C library's newlocale keeps a
// little memory of every call under LOCPATH that it never gives back.
std::string EnvironmentCharset()
{
    std::string key;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"}) {
        const char* value = std::getenv(var);
        key += value != nullptr ? value : "";
        key += '\n';
    }
    static std::mutex lock;
    // Never destroyed: a code page may still be asked for while the process ends.
    static auto* known = new std::map<std::string, std::string>;
    std::lock_guard<std::mutex> hold(lock);
    auto it = known->find(key);
    if (it == known->end())
        it = known->emplace(key, LocaleCharset()).first;
    return it->second;
}

} // namespace

UINT CodePageOfCharset(const char* charset)
{
    struct Entry {
        const char* name;
        UINT codePage;
    };
    static const Entry table[] = {
        {"UTF8", 65001},       {"ISO88591", 1252},    {"ISO885915", 1252}, {"LATIN1", 1252},
        {"CP1252", 1252},      {"WINDOWS1252", 1252}, {"ISO88592", 1250},  {"CP1250", 1250},
        {"WINDOWS1250", 1250}, {"ISO88595", 1251},    {"CP1251", 1251},    {"WINDOWS1251", 1251},
        {"ISO88597", 1253},    {"CP1253", 1253},      {"ISO88599", 1254},  {"CP1254", 1254},
        {"ISO88598", 1255},    {"CP1255", 1255},      {"ISO88596", 1256},  {"CP1256", 1256},
        {"ISO88594", 1257},    {"ISO885913", 1257},   {"CP1257", 1257},    {"TIS620", 874},
        {"CP874", 874},        {"EUCJP", 20932},      {"SJIS", 932},       {"SHIFTJIS", 932},
        {"CP932", 932},        {"GB2312", 936},       {"GBK", 936},        {"GB18030", 54936},
        {"CP936", 936},        {"EUCKR", 949},        {"CP949", 949},      {"BIG5", 950},
        {"BIG5HKSCS", 950},    {"CP950", 950},
    };
    if (charset == nullptr)
        return kUsAscii;
    const std::string name = NormaliseCharset(charset);
    for (const Entry& e : table) {
        if (name == e.name)
            return e.codePage;
    }
    return kUsAscii;
}

} // namespace platform::win32

UINT GetACP()
{
    const char* setting = std::getenv("CORVANE_CODEPAGE");
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        errno = 0;
        unsigned long value = std::strtoul(setting, &end, 10);
        // A value that is not a plain code page number is ignored: the locale
        // decides as if the setting were absent.
        if (errno == 0 && end != setting && *end == '\0' && value > 0 && value <= 65535)
            return static_cast<UINT>(value);
    }
    const std::string charset = platform::win32::EnvironmentCharset();
    return platform::win32::CodePageOfCharset(charset.c_str());
}
