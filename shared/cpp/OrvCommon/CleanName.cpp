#include "OrvCommon/CleanName.h"

#include "com/util/Utf8.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <mutex>

namespace OrvCommon {

namespace {

bool IsBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsControlChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

void TrimBlanks(std::string& s)
{
    while (!s.empty() && IsBlankChar(s.back()))
        s.pop_back();
    size_t first = 0;
    while (first < s.size() && IsBlankChar(s[first]))
        ++first;
    s.erase(0, first);
}

bool InRange(unsigned char b, unsigned lo, unsigned hi)
{
    return b >= lo && b <= hi;
}

// The bytes of the character that starts at s[at] under a multi-byte code
// page: the double-byte pages (932, 936, 949, 950), whose second byte may be
// any of 0x40 to 0xFE (a '\', '[' or ']' among them), EUC-JP (20932:
// 0x8E and 0xA1-0xFE lead two bytes, 0x8F three) and GB18030 (54936: a lead
// byte and a digit begin a character of four bytes). 1 for every other page
// and byte, and for a lead byte not followed by the bytes its page allows
// after it: those are then characters of their own.
size_t CharacterLength(UINT codePage, const std::string& s, size_t at)
{
    auto byte = [&s, at](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0; };
    const unsigned char b = byte(0);
    const unsigned char next = byte(1);
    const bool commonTrail = InRange(next, 0x40, 0x7E) || InRange(next, 0x80, 0xFE);
    switch (codePage) {
    case 932:
        return (InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xFC)) &&
                       (InRange(next, 0x40, 0x7E) || InRange(next, 0x80, 0xFC))
                   ? 2
                   : 1;
    case 936: return InRange(b, 0x81, 0xFE) && commonTrail ? 2 : 1;
    case 949: return InRange(b, 0x81, 0xFE) && next >= 0x41 && commonTrail ? 2 : 1;
    case 950:
        return InRange(b, 0x81, 0xFE) && (InRange(next, 0x40, 0x7E) || InRange(next, 0xA1, 0xFE)) ? 2 : 1;
    case 20932:
        if (b == 0x8F)
            return InRange(next, 0xA1, 0xFE) && InRange(byte(2), 0xA1, 0xFE) ? 3 : 1;
        return (b == 0x8E || InRange(b, 0xA1, 0xFE)) && InRange(next, 0xA1, 0xFE) ? 2 : 1;
    case 54936:
        if (!InRange(b, 0x81, 0xFE))
            return 1;
        if (InRange(next, 0x30, 0x39))
            return InRange(byte(2), 0x81, 0xFE) && InRange(byte(3), 0x30, 0x39) ? 4 : 1;
        return commonTrail ? 2 : 1;
    default: return 1;
    }
}

bool IsMultiByte(UINT codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 20932 ||
           codePage == 54936;
}

// The longest start of s of at most limit bytes that ends between two
// characters of the code page.
size_t CharacterCut(const std::string& s, size_t limit, UINT codePage)
{
    if (s.size() <= limit)
        return s.size();
    if (codePage == CP_UTF8) {
        // Back from the first byte cut off over the continuation bytes of its
        // character: when their lead byte needs them, the cut goes before it.
        size_t lead = limit;
        while (lead > 0 && limit - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
            --lead;
        const unsigned char b = static_cast<unsigned char>(s[lead]);
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return lead < limit && lead + length > limit ? lead : limit;
    }
    if (IsMultiByte(codePage)) {
        // Second bytes may look like first ones: the characters are counted
        // from the start.
        size_t at = 0;
        while (at < limit) {
            const size_t length = CharacterLength(codePage, s, at);
            if (at + length > limit)
                break;
            at += length;
        }
        return at;
    }
    return limit;
}

// Puts replace(c) in the place of each single-byte character c of s; the
// bytes of a multi-byte character of the code page stay as they are (the
// second byte of "\x95\x5C" under 932 is no backslash).  UTF-8 needs no
// counting: the bytes of its characters of more than one are all 0x80 or
// more.
template <typename Replace>
void ReplaceSingleBytes(std::string& s, UINT codePage, Replace replace)
{
    const bool multiByte = IsMultiByte(codePage);
    for (size_t at = 0; at < s.size();) {
        const size_t length = multiByte ? CharacterLength(codePage, s, at) : 1;
        if (length == 1)
            s[at] = replace(s[at]);
        at += length;
    }
}

// The cleaning rule of CleanName on the text up to its first NUL, whose
// characters are those of the code page.
std::string CleanIn(const std::string& text, NameUse use, size_t maxLength, UINT codePage)
{
    std::string s = text.substr(0, text.find('\0'));
    if (use == NameUse::FieldText) {
        ReplaceSingleBytes(s, codePage, [](char c) { return IsControlChar(c) ? ' ' : c == ',' ? '.' : c; });
        if (maxLength != 0)
            s.resize(CharacterCut(s, maxLength, codePage));
        return s;
    }
    const bool folder = use == NameUse::FolderName;
    TrimBlanks(s);
    ReplaceSingleBytes(s, codePage, [folder](char c) {
        const bool bad = IsControlChar(c) || c == '/' || c == '\\' || c == ':' ||
                         (folder && (c == '=' || c == '[' || c == ']'));
        return bad ? '_' : c;
    });
    const size_t limit = maxLength != 0 && maxLength < kLongestEntryName ? maxLength : kLongestEntryName;
    if (s.size() > limit) {
        s.resize(CharacterCut(s, limit, codePage));
        TrimBlanks(s);
    }
    return s;
}

} // namespace

std::string CleanName(const std::string& text, NameUse use, size_t maxLength)
{
    return CleanIn(text, use, maxLength, GetACP());
}

bool IsUsableName(const std::string& cleaned)
{
    return !cleaned.empty() && cleaned != "." && cleaned != "..";
}

namespace {

// The length of the UTF-8 character that begins at s[at], or 0 when none
// begins there; incomplete counts the character cut off by the end.
size_t Utf8Character(const std::string& s, size_t at, bool& incomplete)
{
    uint32_t code = 0;
    return com::util::Utf8Character(reinterpret_cast<const unsigned char*>(s.data()) + at, s.size() - at,
                                    code, incomplete);
}

// The bytes of the valid UTF-8 start of s; incomplete when only a character
// cut off by the end follows.
size_t Utf8Prefix(const std::string& s, bool& incomplete)
{
    size_t at = 0;
    incomplete = false;
    while (at < s.size()) {
        const size_t length = Utf8Character(s, at, incomplete);
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

// The converter from the code page to UTF-8, opened once per code page and
// kept: the C library's iconv_open keeps a little memory of every call that
// its iconv_close does not give back.  Its holder keeps the lock for the
// conversion (a converter carries its state).
iconv_t CodePageConverter(UINT codePage, std::unique_lock<std::mutex>& hold)
{
    static std::mutex lock;
    // Never destroyed: a name may still be converted while the process ends.
    static auto* converters = new std::map<UINT, iconv_t>;
    hold = std::unique_lock<std::mutex>(lock);
    auto it = converters->find(codePage);
    if (it == converters->end()) {
        const std::string name = codePage == 950 ? std::string("BIG5") : "CP" + std::to_string(codePage);
        it = converters->emplace(codePage, ::iconv_open("UTF-8", name.c_str())).first;
    }
    return it->second;
}

// The text read in the code page, in UTF-8.
std::string FromCodePage(const std::string& text, UINT codePage)
{
    std::unique_lock<std::mutex> hold;
    iconv_t cd = CodePageConverter(codePage, hold);
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char c : text)
            out += static_cast<unsigned char>(c) < 0x80 ? c : '_';
        return out;
    }
    std::string in = text;
    char* from = &in[0];
    size_t left = in.size();
    char buffer[256];
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const size_t r = ::iconv(cd, &from, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // Bytes that are no character of the page (or the start of one
            // cut off) are one '_' together, as many as a character of the
            // page takes there: the second byte of a pair that the page does
            // not hold ("\x85\x5C" under 932) is no '\\' of its own.
            const size_t at = static_cast<size_t>(from - &in[0]);
            const size_t length = std::min(CharacterLength(codePage, in, at), left);
            out += '_';
            from += length;
            left -= length;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return out;
}

} // namespace

bool IsUtf8(const std::string& text)
{
    bool incomplete = false;
    return Utf8Prefix(text, incomplete) == text.size();
}

size_t Utf8Cut(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    bool incomplete = false;
    const size_t valid = Utf8Prefix(text.substr(0, limit), incomplete);
    return incomplete ? valid : limit;
}

std::string EntryName(const std::string& text, NameUse use, size_t maxLength)
{
    // Whether the name is UTF-8 is told by the whole text, before any cut;
    // a name that is not is read in the code page first.  Then the name is
    // cleaned and cut by characters of UTF-8, whose bytes of a character of
    // more than one are never a '/', '\\' or ':'.
    std::string s = text.substr(0, text.find('\0'));
    if (!IsUtf8(s)) {
        UINT codePage = GetACP();
        if (codePage == CP_UTF8 || codePage == 20127)
            codePage = 1252;
        s = FromCodePage(s, codePage);
    }
    return CleanIn(s, use, maxLength, CP_UTF8);
}

} // namespace OrvCommon
