#include "OrvCommon/CleanName.h"

#include "platform/win32/CodePage.h"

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

// Lead bytes of the double-byte code pages: each is followed by one more
// byte of the same character (which may itself look like a lead byte).
bool IsLeadByte(UINT codePage, unsigned char b)
{
    switch (codePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
    }
}

// The longest start of s of at most limit bytes that ends between two
// characters of the system's code page.
size_t CharacterCut(const std::string& s, size_t limit)
{
    if (s.size() <= limit)
        return s.size();
    const UINT codePage = GetACP();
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
    if (IsLeadByte(codePage, 0x81)) {
        // Second bytes may look like first ones: the characters are counted
        // from the start.
        size_t at = 0;
        while (at < limit) {
            const size_t length = IsLeadByte(codePage, static_cast<unsigned char>(s[at])) ? 2 : 1;
            if (at + length > limit)
                break;
            at += length;
        }
        return at;
    }
    return limit;
}

} // namespace

std::string CleanName(const std::string& text, NameUse use, size_t maxLength)
{
    std::string s = text.substr(0, text.find('\0'));
    if (use == NameUse::FieldText) {
        for (char& c : s) {
            if (IsControlChar(c))
                c = ' ';
            else if (c == ',')
                c = '.';
        }
        if (maxLength != 0)
            s.resize(CharacterCut(s, maxLength));
        return s;
    }
    const bool folder = use == NameUse::FolderName;
    TrimBlanks(s);
    for (char& c : s) {
        if (IsControlChar(c) || c == '/' || c == '\\' || c == ':' ||
            (folder && (c == '=' || c == '[' || c == ']')))
            c = '_';
    }
    const size_t limit = maxLength != 0 && maxLength < kLongestEntryName ? maxLength : kLongestEntryName;
    if (s.size() > limit) {
        s.resize(CharacterCut(s, limit));
        TrimBlanks(s);
    }
    return s;
}

bool IsUsableName(const std::string& cleaned)
{
    return !cleaned.empty() && cleaned != "." && cleaned != "..";
}

} // namespace OrvCommon
