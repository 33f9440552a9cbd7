#include "OrvCommon/CleanName.h"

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
        if (maxLength != 0 && s.size() > maxLength)
            s.resize(maxLength);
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
        s.resize(limit);
        TrimBlanks(s);
    }
    return s;
}

bool IsUsableName(const std::string& cleaned)
{
    return !cleaned.empty() && cleaned != "." && cleaned != "..";
}

} // namespace OrvCommon
