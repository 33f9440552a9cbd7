/*
 * Reads a profile file into memory as lines, answers lookups from an index built over them, and
 * writes the whole file back on each change. The lines are the master copy: sections and entries
 * only refer to them by line number, so comments, blank lines and unknown text survive a rewrite.
 * A change edits a copy of the lines and passes it to Save, which replaces the file first and only
 * then adopts the copy and rebuilds the index. Pointers to sections or entries therefore hold only
 * until the next Save. Section and key names match without regard to ASCII case.
 */
#include "platform/vcl/IniFile.h"

#include "platform/win32/Errors.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Folds only A to Z, whatever the locale, so bytes of UTF-8 text pass unchanged. SameText must
// fold the same letters, or sections and keys would match by different rules.
std::string Lower(const std::string& s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string TrimBlanks(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Each entry is one line of the file, so a line break in a name or value would turn into extra
// lines that the index reads as keys or sections of their own.
void CheckText(const std::string& text, const char* what, const std::string& file)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        throw EIniFileException(std::string("Line break in ") + what + " written to " + file);
}

} // namespace

TIniFile::TIniFile(const std::string& fileName) : m_FileName(fileName)
{
    // The resolved path is used to open and replace the file; error messages show the name as the
    // caller gave it.
    m_Path = platform::win32::ResolvePath(fileName);
    Load();
}

// A file that cannot be opened leaves the object without lines, so reads give their defaults and a
// write starts from an empty text.
void TIniFile::Load()
{
    m_Lines.clear();
    m_Crlf = false;
    if (FILE* f = std::fopen(m_Path.c_str(), "rb")) {
        // A profile file is small; a larger one is refused before it is read, and
        // a file that grows while it is read is refused at the limit.
        struct stat st;
        if (::fstat(fileno(f), &st) == 0 && st.st_size > static_cast<off_t>(MaxFileSize)) {
            std::fclose(f);
            throw EIniFileException("Profile file " + m_FileName + " is too large (" +
                                    std::to_string(st.st_size) + " bytes, at most " +
                                    std::to_string(MaxFileSize) + ")");
        }
        std::string data;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            data.append(buf, n);
            // Checked after each block, so at most one buffer beyond the limit is ever held.
            if (data.size() > MaxFileSize) {
                std::fclose(f);
                throw EIniFileException("Profile file " + m_FileName + " is too large (more than " +
                                        std::to_string(MaxFileSize) + " bytes)");
            }
        }
        std::fclose(f);
        size_t start = 0;
        bool first = true;
        while (start < data.size()) {
            size_t nl = data.find('\n', start);
            size_t end = nl == std::string::npos ? data.size() : nl;
            std::string line = data.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                // The first line that has a newline decides the line ending Save uses for the
                // whole file. With "a\r\nb" it is the carriage return after a; the unterminated b
                // has no say.
                if (first && nl != std::string::npos)
                    m_Crlf = true;
            }
            if (nl != std::string::npos)
                first = false;
            m_Lines.push_back(std::move(line));
            // For a last line without a newline, end is the size of the data, so this steps past
            // it and ends the loop. Data that ends in a newline yields no extra empty line.
            start = end + 1;
        }
    }
    Index();
}

// Must run after every change of m_Lines, because the owners and the line numbers in entries refer
// to positions there.
void TIniFile::Index()
{
    m_Sections.clear();
    m_SectionIndex.clear();
    m_LineOwner.assign(m_Lines.size(), -1);
    long current = -1;
    for (size_t i = 0; i < m_Lines.size(); ++i) {
        // A UTF-8 byte-order mark before the first line (as Windows editors
        // save a file) is no part of it; the line keeps it when written.
        const bool mark = i == 0 && m_Lines[i].compare(0, 3, "\xEF\xBB\xBF") == 0;
        const std::string unmarked = mark ? m_Lines[i].substr(3) : std::string();
        const std::string& raw = mark ? unmarked : m_Lines[i];
        size_t b = raw.find_first_not_of(" \t");
        if (b != std::string::npos && raw[b] == '[') {
            // A header without a closing bracket takes the rest of the line as its name; text
            // after the bracket is ignored.
            size_t close = raw.find(']', b + 1);
            std::string name =
                TrimBlanks(raw.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
            std::string low = Lower(name);
            auto it = m_SectionIndex.find(low);
            // A repeated header joins the section that first had the name, so its keys are
            // appended there. Sections are referred to by number, since a pointer would not
            // survive the growth of m_Sections.
            if (it == m_SectionIndex.end()) {
                m_Sections.push_back(Section{name, {}, i});
                it = m_SectionIndex.emplace(low, m_Sections.size() - 1).first;
            }
            current = long(it->second);
            m_LineOwner[i] = current;
            continue;
        }
        // Set before the skips below, so that comments and blank lines also belong to their
        // section and go with it in EraseSection. Lines ahead of the first header keep -1.
        m_LineOwner[i] = current;
        if (current < 0 || b == std::string::npos || raw[b] == ';')
            continue;
        size_t eq = raw.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = TrimBlanks(raw.substr(0, eq));
        if (key.empty())
            continue;
        std::string value = TrimBlanks(raw.substr(eq + 1));
        // Removes one pair of matching quotes, which lets a value keep outer blanks: " a " in
        // quotes stays blank, a, blank. The size test stops a lone quote from counting as both
        // ends.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // Shortens only the indexed value; the line in m_Lines stays whole and is written back in
        // full.
        if (value.size() > MaxValueLength)
            value.resize(MaxValueLength);
        Section& sec = m_Sections[size_t(current)];
        sec.entries.push_back(Entry{key, value, i});
    }
    // The last line of the first block of each section: where new keys go.
    for (size_t i = 0; i < m_Lines.size(); ++i) {
        long s = m_LineOwner[i];
        if (s < 0)
            continue;
        Section& sec = m_Sections[size_t(s)];
        if (i == sec.lastLine + 1 && !TrimBlanks(m_Lines[i]).empty())
            sec.lastLine = i;
    }
}

const TIniFile::Section* TIniFile::Find(const std::string& section) const
{
    auto it = m_SectionIndex.find(Lower(TrimBlanks(section)));
    return it == m_SectionIndex.end() ? nullptr : &m_Sections[it->second];
}

// The first of several equal keys wins; reads and WriteString both rely on this.
const TIniFile::Entry* TIniFile::FindEntry(const Section& sec, const std::string& ident)
{
    std::string key = TrimBlanks(ident);
    for (const Entry& e : sec.entries)
        if (SameText(e.key, key))
            return &e;
    return nullptr;
}

// The default stands in only for a missing key or section; a key with nothing after its equals
// sign gives an empty string.
std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const
{
    const Section* sec = Find(section);
    const Entry* e = sec ? FindEntry(*sec, ident) : nullptr;
    return e ? e->value : def;
}

// Accepts decimal, or hexadecimal after $ or 0x, with an optional sign in front: "$FF" is 255 and
// "-0x10" is -16. Text that does not fit this, an empty value or a number out of range gives def.
int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const
{
    std::string v = TrimBlanks(ReadString(section, ident, ""));
    if (v.empty())
        return def;
    const char* s = v.c_str();
    int base = 10;
    bool neg = false;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    if (s[0] == '$') {
        base = 16;
        ++s;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // A number is digits of its base, nothing else: no second prefix, sign
    // or blank after the first.
    const auto digit = [base](char c) {
        return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
    };
    // strtoull would itself accept blanks, a sign or a 0x prefix, so the characters are checked
    // before it runs. This also turns down a bare "$".
    if (!*s || !std::all_of(s, s + std::strlen(s), digit))
        return def;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(s, &end, base);
    // Hexadecimal may use all 32 bits, so "$FFFFFFFF" becomes -1. Decimal may reach 0x80000000
    // only with a minus sign, which the next test enforces.
    if (*end || errno || n > (base == 16 ? 0xffffffffull : 0x80000000ull))
        return def;
    if (base == 10 && !neg && n > 0x7fffffffull)
        return def;
    uint32_t u = uint32_t(n);
    // Negates in unsigned arithmetic, because -2147483648 has no positive int32_t counterpart.
    return neg ? int32_t(0u - u) : int32_t(u);
}

// Only numbers count: a word such as "true" is no integer and gives def.
bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& ident, double def) const
{
    std::string v = TrimBlanks(ReadString(section, ident, ""));
    if (v.empty())
        return def;
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // Text left over after the number gives def, as does text with no number at all, where end
    // stays at the start.
    return *end ? def : d;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    std::string secName = TrimBlanks(section), key = TrimBlanks(ident);
    CheckText(secName, "section name", m_FileName);
    CheckText(key, "key name", m_FileName);
    CheckText(value, "value", m_FileName);
    // Refuses names that would not read back as written: Index ends a section name at the first ]
    // and a key at the first =, and takes a line starting with [ or ; for a header or comment.
    if (secName.empty() || secName.find(']') != std::string::npos || key.empty() ||
        key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';')
        throw EIniFileException("Invalid section or key name written to " + m_FileName);
    std::string line = key + "=" + value;
    std::vector<std::string> lines(m_Lines);
    const Section* sec = Find(secName);
    if (!sec) {
        // Sets a new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + secName + "]");
        lines.push_back(line);
    } else if (const Entry* e = FindEntry(*sec, key)) {
        // Replaces the whole line, so the old spacing and quotes around the value go too.
        lines[e->line] = line;
    } else {
        lines.insert(lines.begin() + long(sec->lastLine) + 1, line);
    }
    Save(lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value)
{
    WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::ReadSection(const std::string& section, std::vector<std::string>& keys) const
{
    keys.clear();
    const Section* sec = Find(section);
    if (!sec)
        return;
    // Lists a repeated key once, at its first occurrence, by checking that the lookup leads back
    // to this same entry.
    for (const Entry& e : sec->entries)
        if (FindEntry(*sec, e.key) == &e)
            keys.push_back(e.key);
}

void TIniFile::ReadSections(std::vector<std::string>& sections) const
{
    sections.clear();
    for (const Section& s : m_Sections)
        sections.push_back(s.name);
}

// Merges into the caller's list instead of clearing it. With "Port=1" in the list, a section
// holding port=2 turns that item into "port=2", while an empty port= removes it.
void TIniFile::ReadSectionValues(const std::string& section, std::vector<std::string>& lines) const
{
    const Section* sec = Find(section);
    if (!sec)
        return;
    for (const Entry& e : sec->entries) {
        // A repeated key takes the value of its first occurrence, as in ReadString. The lookup
        // cannot fail, since e itself is in the section.
        const std::string& value = FindEntry(*sec, e.key)->value;
        size_t found = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            size_t eq = lines[i].find('=');
            if (SameText(eq == std::string::npos ? lines[i] : lines[i].substr(0, eq), e.key)) {
                found = i;
                break;
            }
        }
        if (value.empty()) {
            if (found < lines.size())
                lines.erase(lines.begin() + long(found));
        } else if (found < lines.size()) {
            lines[found] = e.key + "=" + value;
        } else {
            lines.push_back(e.key + "=" + value);
        }
    }
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return Find(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const
{
    const Section* sec = Find(section);
    return sec && FindEntry(*sec, ident);
}

void TIniFile::EraseSection(const std::string& section)
{
    auto it = m_SectionIndex.find(Lower(TrimBlanks(section)));
    if (it == m_SectionIndex.end())
        return;
    long s = long(it->second);
    std::vector<std::string> kept;
    kept.reserve(m_Lines.size());
    // Goes by owner, so every block under a repeated header is removed, with its headers and
    // comments.
    for (size_t i = 0; i < m_Lines.size(); ++i)
        if (m_LineOwner[i] != s)
            kept.push_back(m_Lines[i]);
    Save(kept);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    const Section* sec = Find(section);
    if (!sec)
        return;
    std::string key = TrimBlanks(ident);
    std::vector<size_t> drop;
    // Collects all occurrences; dropping just the first would let a later duplicate take its
    // place.
    for (const Entry& e : sec->entries)
        if (SameText(e.key, key))
            drop.push_back(e.line);
    if (drop.empty())
        return;
    std::vector<std::string> lines(m_Lines);
    // Entries are in line order, so erasing from the back keeps the remaining numbers valid: with
    // 3 and 5, removing 3 first would shift 5 to 4.
    for (auto i = drop.rbegin(); i != drop.rend(); ++i)
        lines.erase(lines.begin() + long(*i));
    Save(lines);
}

void TIniFile::UpdateFile()
{
    std::vector<std::string> lines(m_Lines);
    Save(lines);
}

// Throws on failure with m_Lines and the index untouched, so the object keeps its state from
// before the change. On success the caller's vector is left holding the old lines.
void TIniFile::Save(std::vector<std::string>& lines)
{
    std::string data;
    const char* eol = m_Crlf ? "\r\n" : "\n";
    for (const std::string& l : lines) {
        data += l;
        data += eol;
    }
    // Handed over whole; the file keeps its mode.
    platform::win32::FileReplacement replacement(m_Path);
    struct stat st;
    DWORD error = replacement.Error();
    // Each step runs only while error is 0, so the first failure is the one reported and Commit
    // follows only a complete write. If stat finds no file yet, there is no mode to copy.
    if (error == 0 && ::stat(m_Path.c_str(), &st) == 0 && ::fchmod(replacement.Fd(), st.st_mode & 07777) != 0)
        error = platform::win32::SetLastErrorFromErrno();
    if (error == 0)
        error = replacement.Write(data.data(), data.size());
    if (error == 0)
        error = replacement.Commit();
    if (error != 0) {
        std::string text = platform::win32::Win32ErrorText(error);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        throw EIniFileException("Unable to write to " + m_FileName + ": " + text);
    }
    // Comes after Commit, so that memory never holds a change that failed to reach the file.
    m_Lines.swap(lines);
    Index();
}
