// The registry stand-in: one .reg text file per root, re-read when it
// changes, rewritten whole on every change.
#include "platform/registry/Registry.h"

#include "platform/win32/HandOver.h"
#include "platform/win32/Process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

// Implements the ANSI registry calls to open, create, close, query, set and delete over a cached
// map of keys for each root. A call enters through OnKey, which takes the process mutex and
// resolves the handle. When it needs key data it goes on to WithHive, which takes a file lock,
// refreshes the cached hive and runs the call's lambda, saving the hive if the lambda reports a
// change. Parse and Format turn the text into a hive and back. A handle carries just a root, a
// path and rights, so the key is looked up again on each call and may have been deleted since the
// handle was opened.
struct HKEY__ {
    HKEY root;
    std::string path; // from the root, components joined by '\'
    // Kept as the caller asked for it; the value calls test it before they touch the hive.
    REGSAM access;
};

namespace platform::registry {

namespace {

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key {
    std::string path; // spelling of the creator
    // Kept in the order of arrival, which is also the order written to the file. Names are unique
    // without regard to case, which SetValueIn ensures by scanning.
    std::vector<Value> values;
};

// Fingerprint used to tell whether the file is still the one that was parsed. A missing file gives
// the default stamp, so two missing stamps are equal and an empty cached hive stays valid until a
// file appears. Device and inode catch a file swapped for another of the same size.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    bool operator==(const Stamp& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

struct Hive {
    // Compared on every refresh, because the directory is taken from the environment each time and
    // can change between calls.
    std::string file; // the file the cached keys came from
    Stamp stamp;
    bool loaded = false;
    // The sort order matters: all paths below "a" start with "a\" and so lie next to each other,
    // which the lower_bound searches rely on. The key "a" itself can be apart from them, as "a b"
    // sorts between "a" and "a\b".
    std::map<std::string, Key> keys; // by lower-case path
};

struct State {
    // Guards both maps below; OnKey holds it for the whole call, file access included.
    std::mutex mutex;
    std::map<uintptr_t, Hive> hives;
    // The handles now open. Membership is checked before a handle is dereferenced, so an unknown
    // pointer is refused without being read.
    std::set<HKEY__*> handles;
};

State& TheState()
{
    static State* state = new State; // never destroyed: keys may be closed at exit
    return *state;
}

struct RootEntry {
    HKEY root;
    const char* name;
    const char* shortName;
};

const RootEntry kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},     {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},   {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
};

std::string Lower(const std::string& s)
{
    std::string r = s;
    for (char& c : r) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char above 127 may have.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return r;
}

bool IsRoot(HKEY key)
{
    for (const RootEntry& r : kRoots) {
        if (r.root == key) {
            return true;
        }
    }
    return false;
}

// Joins a key path and a sub-key, dropping empty components.
std::string JoinPath(const std::string& base, const char* sub)
{
    // With base "Software" and sub "\Foo\\Bar\" the result is "Software\Foo\Bar". A null or empty
    // sub gives the base unchanged, and an empty base adds no leading backslash.
    std::string out = base;
    std::string part;
    auto flush = [&]() {
        if (!part.empty()) {
            if (!out.empty()) {
                out += '\\';
            }
            out += part;
            part.clear();
        }
    };
    for (const char* p = sub ? sub : ""; *p; ++p) {
        if (*p == '\\') {
            flush();
        } else {
            part += *p;
        }
    }
    // The last component has no backslash after it to trigger the flush in the loop.
    flush();
    return out;
}

// A key also exists when just a deeper one is stored: with "a\b\c" as the sole entry, "a" and
// "a\b" exist too. The empty path is the root and always exists. Callers must therefore still
// expect find() to miss after this returns true.
bool KeyExists(const Hive& hive, const std::string& lowerPath)
{
    if (lowerPath.empty() || hive.keys.count(lowerPath)) {
        return true;
    }
    // lower_bound gives the first path not below the prefix; if that one does not start with the
    // prefix, no path does. The backslash keeps "ab" from counting as a child of "a".
    auto it = hive.keys.lower_bound(lowerPath + "\\");
    return it != hive.keys.end() && it->first.compare(0, lowerPath.size() + 1, lowerPath + "\\") == 0;
}

// Expects a non-empty lower-case path; RegDeleteKeyA turns the empty one away before calling.
bool HasSubKeys(const Hive& hive, const std::string& lowerPath)
{
    std::string prefix = lowerPath + "\\";
    auto it = hive.keys.lower_bound(prefix);
    return it != hive.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// ---- reading the .reg text ----

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out)
{
    if (pos >= s.size() || s[pos] != '"') {
        return false;
    }
    ++pos;
    out.clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') {
            return true;
        }
        if (c == '\\' && pos < s.size()) {
            char e = s[pos++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            default: out += e; break;
            }
        } else {
            out += c;
        }
    }
    // The closing quote was not found, so the text is refused, though out may already hold part of
    // it.
    return false;
}

// Reads pairs of hex digits split by commas or blanks, so "0a,ff" gives two bytes. An empty list
// is valid and gives a value with no data. On false, out may be partly filled and must be dropped.
bool ReadHexBytes(const std::string& s, size_t pos, std::vector<uint8_t>& out)
{
    out.clear();
    while (pos < s.size()) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ',')) {
            ++pos;
        }
        if (pos >= s.size()) {
            break;
        }
        int hi = HexDigit(s[pos]);
        // A single digit at the end of the text gets -1 here and is refused.
        int lo = pos + 1 < s.size() ? HexDigit(s[pos + 1]) : -1;
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        pos += 2;
        // Requires a separator after each pair, so "0aff" fails instead of being read as two
        // bytes.
        if (pos < s.size() && s[pos] != ',' && s[pos] != ' ' && s[pos] != '\t') {
            return false;
        }
    }
    return true;
}

// Parses the value part after '='; false for a text that is not a value.
bool ParseValueData(const std::string& s, size_t pos, Value& v, bool& erase)
{
    erase = false;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) {
        ++pos;
    }
    std::string rest = s.substr(pos);
    // A lone "-" asks for the value to be removed; v is left without data and the caller acts on
    // erase.
    if (rest == "-") {
        erase = true;
        return true;
    }
    if (!rest.empty() && rest[0] == '"') {
        std::string text;
        size_t p = 0;
        if (!ReadQuoted(rest, p, text)) {
            return false;
        }
        v.type = REG_SZ;
        v.data.assign(text.begin(), text.end());
        // The terminating zero is part of the stored data, so "ab" in the file becomes three bytes
        // and is reported as three by a query.
        v.data.push_back(0);
        return true;
    }
    // Lower-cased just to match the prefixes; the digits are taken from rest, as HexDigit accepts
    // both cases.
    std::string low = Lower(rest);
    if (low.compare(0, 6, "dword:") == 0) {
        std::string digits = rest.substr(6);
        while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) {
            digits.pop_back();
        }
        // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        uint32_t n = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) {
                return false;
            }
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        // Stored low byte first: "dword:00000102" becomes 02 01 00 00. Format puts the bytes
        // together in the same order.
        v.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 24)};
        return true;
    }
    if (low.compare(0, 4, "hex:") == 0) {
        v.type = REG_BINARY;
        return ReadHexBytes(rest, 4, v.data);
    }
    if (low.compare(0, 4, "hex(") == 0) {
        size_t close = rest.find("):", 4);
        // The type digits start at index 4, so a close at 4 means none were given and one above 12
        // means more than eight. In "hex(2):" the close is at 5.
        if (close == std::string::npos || close == 4 || close > 12) {
            return false;
        }
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            int d = HexDigit(rest[i]);
            if (d < 0) {
                return false;
            }
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        return ReadHexBytes(rest, close + 2, v.data);
    }
    return false;
}

// Replaces type and data in place, so an existing value keeps its position and the spelling of its
// first name; a new one goes to the end.
void SetValueIn(Key& key, Value v)
{
    std::string low = Lower(v.name);
    for (Value& old : key.values) {
        if (Lower(old.name) == low) {
            old.type = v.type;
            old.data = std::move(v.data);
            return;
        }
    }
    key.values.push_back(std::move(v));
}

bool EraseValueIn(Key& key, const std::string& name)
{
    std::string low = Lower(name);
    for (auto it = key.values.begin(); it != key.values.end(); ++it) {
        if (Lower(it->name) == low) {
            key.values.erase(it);
            return true;
        }
    }
    return false;
}

// Expects a lower-case path. The key and its children are erased separately because other paths
// may sort between them.
void EraseTree(Hive& hive, const std::string& lowerPath)
{
    hive.keys.erase(lowerPath);
    std::string prefix = lowerPath + "\\";
    auto it = hive.keys.lower_bound(prefix);
    while (it != hive.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        // erase returns the next entry, so the loop goes on with a valid iterator.
        it = hive.keys.erase(it);
    }
}

void Parse(const std::string& text, const std::string& rootName, Hive& hive)
{
    // Works in two passes: the first joins continued hex lines into whole ones, the second
    // interprets them. Nothing is reported to the caller; lines that make no sense are skipped.
    // The "REGEDIT4" header falls out this way too, as no key is open when it is met.
    hive.keys.clear();
    std::vector<std::string> lines;
    {
        std::string line;
        std::istringstream in(text);
        std::string pending;
        while (std::getline(in, line)) {
            // getline splits at '\n', so a file with CRLF line ends leaves a '\r' to remove.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!pending.empty()) {
                size_t first = line.find_first_not_of(" \t");
                // The indent of a continuation line is dropped, so the bytes join up directly with
                // the text before it.
                line = pending + (first == std::string::npos ? std::string() : line.substr(first));
                pending.clear();
            }
            size_t last = line.find_last_not_of(" \t");
            // Just hex values may run over several lines. The test is made on the joined text,
            // which still contains "=hex" from its first line, so a third or fourth line continues
            // as well.
            if (last != std::string::npos && line[last] == '\\' && !line.empty() && line[0] != '[' &&
                line.find("=hex") != std::string::npos) {
                pending = line.substr(0, last);
                continue;
            }
            lines.push_back(line);
        }
        // The text ended on a continuation backslash; what was gathered is still parsed.
        if (!pending.empty()) {
            lines.push_back(pending);
        }
    }
    const std::string lowRoot = Lower(rootName);
    Key* current = nullptr;
    for (const std::string& raw : lines) {
        size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        std::string line = raw.substr(first);
        if (line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // Reset before anything else, so values below a malformed, foreign or removed key are
            // dropped instead of landing in the key before it. It also ensures the pointer is not
            // used after EraseTree has freed its key.
            current = nullptr;
            // Searches from the end because a key name may itself contain ']'.
            size_t close = line.rfind(']');
            if (close == std::string::npos) {
                continue;
            }
            std::string path = line.substr(1, close - 1);
            bool remove = !path.empty() && path[0] == '-';
            if (remove) {
                path.erase(0, 1);
            }
            size_t slash = path.find('\\');
            std::string head = slash == std::string::npos ? path : path.substr(0, slash);
            // rootName is the long name, so a header that uses the short form is not accepted
            // here.
            if (Lower(head) != lowRoot) {
                continue; // a key of another root does not belong in this file
            }
            std::string sub = JoinPath("", slash == std::string::npos ? "" : path.c_str() + slash + 1);
            std::string low = Lower(sub);
            if (remove) {
                EraseTree(hive, low);
                continue;
            }
            // A section that occurs twice is merged into one key, and the first spelling is kept.
            Key& key = hive.keys[low];
            if (key.path.empty()) {
                key.path = sub;
            }
            // Stays valid while more keys are added, since a std::map does not move its elements.
            current = &key;
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        Value v;
        size_t pos = 0;
        if (line[0] == '@') {
            // '@' stands for the default value, whose name stays empty.
            pos = 1;
        } else if (!ReadQuoted(line, pos, v.name)) {
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        if (pos >= line.size() || line[pos] != '=') {
            continue;
        }
        bool erase = false;
        if (!ParseValueData(line, pos + 1, v, erase)) {
            continue; // an unreadable line is skipped, the rest still counts
        }
        if (erase) {
            EraseValueIn(*current, v.name);
        } else {
            SetValueIn(*current, std::move(v));
        }
    }
}

// ---- writing the .reg text ----

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// True when the quoted form gives back the same bytes: one zero at the end, no other zero and no
// line break. A REG_SZ without a terminator is written as hex(1) instead, as reading it back from
// quotes would add a zero.
bool WritableAsString(const Value& v)
{
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < v.data.size(); ++i) {
        uint8_t c = v.data[i];
        if (c == 0 || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

std::string Format(const Hive& hive, const std::string& rootName)
{
    std::ostringstream out;
    out << "REGEDIT4\n";
    static const char* hex = "0123456789abcdef";
    // Goes in map order, so the keys come out sorted by lower-case path. Keys without values are
    // written as well, otherwise a newly created empty key would be lost.
    for (const auto& entry : hive.keys) {
        const Key& key = entry.second;
        out << "\n[" << rootName << (key.path.empty() ? "" : "\\") << key.path << "]\n";
        for (const Value& v : key.values) {
            std::string head = v.name.empty() ? std::string("@") : Quote(v.name);
            head += '=';
            if (WritableAsString(v)) {
                // The final zero is left out here and added again by ParseValueData.
                out << head << Quote(std::string(v.data.begin(), v.data.end() - 1)) << "\n";
                continue;
            }
            // A REG_DWORD of another length cannot be written as eight digits and goes out as
            // hex(4) with its real bytes.
            if (v.type == REG_DWORD && v.data.size() == 4) {
                uint32_t n = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                             static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08x", n);
                out << head << "dword:" << buf << "\n";
                continue;
            }
            std::string line = head;
            if (v.type == REG_BINARY) {
                line += "hex:";
            } else {
                char buf[24];
                std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                line += buf;
            }
            for (size_t i = 0; i < v.data.size(); ++i) {
                // Checked before a byte is added, so a backslash is written only when more bytes
                // follow. The comma is already on the line, so the joined text reads "0a,0b"
                // again.
                if (line.size() > 74) {
                    out << line << "\\\n";
                    line = "  ";
                }
                line += hex[v.data[i] >> 4];
                line += hex[v.data[i] & 15];
                if (i + 1 < v.data.size()) {
                    line += ',';
                }
            }
            out << line << "\n";
        }
    }
    return out.str();
}

// ---- the files ----

Stamp StampOf(const std::string& file)
{
    Stamp s;
    struct stat st;
    // Any failure of stat, not just a missing file, leaves the default stamp.
    if (::stat(file.c_str(), &st) == 0) {
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

std::string Directory()
{
    const char* dir = std::getenv(kRegistryDirVariable);
    if (dir != nullptr && *dir != '\0') {
        std::string d = dir;
        // Stops at one character so that "/" itself is kept.
        while (d.size() > 1 && d.back() == '/') {
            d.pop_back();
        }
        return d;
    }
    return platform::win32::GetProgramDirectory();
}

void MakeDirectories(const std::string& dir)
{
    platform::win32::MakeFolders(dir);
}

// Holds the cross-process lock of one root's file for one call.
class FileLock {
public:
    FileLock(const std::string& file, bool exclusive)
    {
        // Only a writer creates the folder. For a read in a folder that does not exist the open
        // below fails and m_fd stays -1.
        if (exclusive) {
            std::string dir = file.substr(0, file.find_last_of('/'));
            MakeDirectories(dir);
        }
        // The lock is on a file of its own, so it works before the data file exists and does not
        // depend on which file Save leaves under that name.
        m_fd = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd >= 0) {
            // flock can be interrupted by a signal; only then is it tried again.
            while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd); // releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

// Brings the cached hive up to date with its file; false when the file
// exists but cannot be read.
bool Refresh(Hive& hive, const std::string& file, const std::string& rootName)
{
    // Taken before the file is read. If the file changes during the read, the next stamp differs
    // from this one and the file is read again.
    Stamp now = StampOf(file);
    if (hive.loaded && hive.file == file && hive.stamp == now) {
        return true;
    }
    hive.keys.clear();
    hive.file = file;
    // Stays false if the read fails, so the next call tries again instead of using an empty hive.
    hive.loaded = false;
    // A missing file is no error; it gives a loaded hive without keys.
    if (now.exists) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        Parse(text.str(), rootName, hive);
    }
    hive.stamp = now;
    hive.loaded = true;
    return true;
}

LONG Save(Hive& hive, const std::string& file, const std::string& rootName)
{
    std::string text = Format(hive, rootName);
    if (platform::win32::ReplaceFile(file, text.data(), text.size()) != 0)
        return ERROR_CANTWRITE;
    // Takes over the stamp of the file just written, so that the next call does not parse it
    // again. The exclusive lock is still held here.
    hive.stamp = StampOf(file);
    return ERROR_SUCCESS;
}

// Where a key handle points: its root, its path from the root, its rights.
struct KeyRef {
    HKEY root = nullptr;
    std::string path;
    REGSAM access = 0;
};

bool Resolve(State& st, HKEY key, KeyRef& ref)
{
    // The predefined roots are not in the handle set and come with all rights and an empty path.
    if (IsRoot(key)) {
        ref.root = key;
        ref.access = KEY_ALL_ACCESS;
        return true;
    }
    if (key == nullptr || st.handles.count(key) == 0) {
        return false;
    }
    ref.root = key->root;
    ref.path = key->path;
    ref.access = key->access;
    return true;
}

// Runs f(hive, changed) on the up-to-date hive of a root under the locks;
// saves the hive when f reports a change.
template <class F>
LONG WithHive(HKEY root, bool write, F f)
{
    // The caller must already hold State::mutex; through OnKey it does.
    State& st = TheState();
    std::string rootName = RootName(root);
    std::string file = RegistryFilePath(root);
    // Must come before Refresh and last until the return: a writer then reads, changes and saves
    // with no other holder of the lock in between.
    FileLock lock(file, write);
    Hive& hive = st.hives[reinterpret_cast<uintptr_t>(root)];
    if (!Refresh(hive, file, rootName)) {
        return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
    bool changed = false;
    LONG rc = f(hive, changed);
    // A change made by an f that returns an error would stay in the cache without being saved, so
    // f must finish its checks before it modifies the hive.
    if (rc == ERROR_SUCCESS && changed) {
        LONG saved = Save(hive, file, rootName);
        if (saved != ERROR_SUCCESS) {
            hive.loaded = false; // the cache no longer matches the file
            return saved;
        }
    }
    return rc;
}

// Call with State::mutex held. The handle belongs to the caller of the API until RegCloseKey
// deletes it.
HKEY NewHandle(State& st, HKEY root, const std::string& path, REGSAM access)
{
    HKEY__* h = new HKEY__{root, path, access};
    st.handles.insert(h);
    return h;
}

// Runs f(state, key reference) under the process lock for a valid key.
template <class F>
LONG OnKey(HKEY key, F f)
{
    State& st = TheState();
    // The mutex is not recursive, so f must not call any of the Reg functions that come through
    // here.
    std::lock_guard<std::mutex> guard(st.mutex);
    KeyRef ref;
    if (!Resolve(st, key, ref)) {
        return ERROR_INVALID_HANDLE;
    }
    return f(st, ref);
}

} // namespace

std::string RootName(HKEY root)
{
    for (const RootEntry& r : kRoots) {
        if (r.root == root) {
            return r.name;
        }
    }
    // An empty name means the handle is not one of the predefined roots.
    return std::string();
}

// Accepts the long and the short name in any case; null when neither matches.
HKEY RootFromName(const std::string& name)
{
    std::string low = Lower(name);
    for (const RootEntry& r : kRoots) {
        if (low == Lower(r.name) || low == Lower(r.shortName)) {
            return r.root;
        }
    }
    return nullptr;
}

std::string RegistryFilePath(HKEY root)
{
    return Directory() + "/" + RootName(root) + ".reg";
}

} // namespace platform::registry

using namespace platform::registry;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result)
{
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    return OnKey(key, [&](State& st, const KeyRef& ref) -> LONG {
        // A null or empty subKey gives a second, independent handle to the same key.
        std::string path = JoinPath(ref.path, subKey);
        return WithHive(ref.root, false, [&](Hive& hive, bool&) -> LONG {
            if (!KeyExists(hive, Lower(path))) {
                return ERROR_FILE_NOT_FOUND;
            }
            auto it = hive.keys.find(Lower(path));
            // Prefers the stored spelling. A key that exists only through a deeper one has no
            // entry, so the caller's spelling is used.
            const bool spelled = it != hive.keys.end() && !it->second.path.empty();
            *result = NewHandle(st, ref.root, spelled ? it->second.path : path, access);
            return ERROR_SUCCESS;
        });
    });
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*className*/, DWORD /*options*/,
                     REGSAM access, LPSECURITY_ATTRIBUTES /*security*/, PHKEY result, LPDWORD disposition)
{
    if (result == nullptr || subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    return OnKey(key, [&](State& st, const KeyRef& ref) -> LONG {
        std::string path = JoinPath(ref.path, subKey);
        return WithHive(ref.root, true, [&](Hive& hive, bool& changed) -> LONG {
            std::string low = Lower(path);
            // Asked before the map is touched, since adding the entry below would make the key
            // exist.
            bool existed = KeyExists(hive, low);
            std::string spelling = path;
            auto it = hive.keys.find(low);
            if (it != hive.keys.end()) {
                spelling = it->second.path;
            } else if (!low.empty()) {
                hive.keys[low].path = path;
                // A key implied by a deeper one gets an entry in the cache but causes no rewrite,
                // as the file already implies it.
                changed = !existed;
            }
            if (disposition != nullptr) {
                *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
            }
            *result = NewHandle(st, ref.root, spelling, access);
            return ERROR_SUCCESS;
        });
    });
}

LONG RegCloseKey(HKEY key)
{
    if (IsRoot(key)) {
        return ERROR_SUCCESS;
    }
    return OnKey(key, [&](State& st, const KeyRef&) -> LONG {
        // Taken out of the set before the memory is freed, so Resolve does not dereference the
        // pointer afterwards.
        st.handles.erase(key);
        delete key;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                      LPDWORD size)
{
    // Without a size there is no way to know how much fits into data.
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // A null name means the default value, the same as an empty one.
    std::string name = valueName ? valueName : "";
    return OnKey(key, [&](State&, const KeyRef& ref) -> LONG {
        if ((ref.access & KEY_QUERY_VALUE) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        return WithHive(ref.root, false, [&](Hive& hive, bool&) -> LONG {
            std::string low = Lower(ref.path);
            if (!KeyExists(hive, low)) {
                return ERROR_KEY_DELETED;
            }
            auto it = hive.keys.find(low);
            // The key exists only through a deeper one and so has no values.
            if (it == hive.keys.end()) {
                return ERROR_FILE_NOT_FOUND;
            }
            std::string lowName = Lower(name);
            for (const Value& v : it->second.values) {
                if (Lower(v.name) != lowName) {
                    continue;
                }
                if (type != nullptr) {
                    *type = v.type;
                }
                const DWORD needed = static_cast<DWORD>(v.data.size());
                // A query without a buffer just reports type and size, so that the caller can
                // allocate and ask again.
                if (data == nullptr) {
                    if (size != nullptr) {
                        *size = needed;
                    }
                    return ERROR_SUCCESS;
                }
                if (*size < needed) {
                    *size = needed;
                    // Nothing is copied, but type and the needed size have been set by now.
                    return ERROR_MORE_DATA;
                }
                if (needed > 0) {
                    std::memcpy(data, v.data.data(), needed);
                }
                *size = needed;
                return ERROR_SUCCESS;
            }
            return ERROR_FILE_NOT_FOUND;
        });
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size)
{
    if (data == nullptr && size != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Value v;
    v.name = valueName ? valueName : "";
    v.type = type;
    if (size > 0) {
        v.data.assign(data, data + size);
    }
    return OnKey(key, [&](State&, const KeyRef& ref) -> LONG {
        if ((ref.access & KEY_SET_VALUE) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        return WithHive(ref.root, true, [&](Hive& hive, bool& changed) -> LONG {
            std::string low = Lower(ref.path);
            if (!KeyExists(hive, low)) {
                return ERROR_KEY_DELETED;
            }
            // Adds the entry if the key was only implied or is a root without values; path is then
            // empty and takes the handle's spelling.
            Key& k = hive.keys[low];
            if (k.path.empty()) {
                k.path = ref.path;
            }
            // v can be moved away because both lambdas run at most once per call.
            SetValueIn(k, std::move(v));
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    std::string name = valueName ? valueName : "";
    return OnKey(key, [&](State&, const KeyRef& ref) -> LONG {
        if ((ref.access & KEY_SET_VALUE) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        return WithHive(ref.root, true, [&](Hive& hive, bool& changed) -> LONG {
            // Uses find and not [], so a failed delete adds no entry.
            auto it = hive.keys.find(Lower(ref.path));
            if (it == hive.keys.end() || !EraseValueIn(it->second, name)) {
                return ERROR_FILE_NOT_FOUND;
            }
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    if (subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return OnKey(key, [&](State&, const KeyRef& ref) -> LONG {
        std::string path = JoinPath(ref.path, subKey);
        // Happens when a root is given with a subKey that is empty or just backslashes.
        if (path.empty()) {
            return ERROR_ACCESS_DENIED; // a root is never deleted
        }
        return WithHive(ref.root, true, [&](Hive& hive, bool& changed) -> LONG {
            std::string low = Lower(path);
            if (!KeyExists(hive, low)) {
                return ERROR_FILE_NOT_FOUND;
            }
            // Only a key without children can go; the caller has to delete from the deepest key
            // upwards.
            if (HasSubKeys(hive, low)) {
                return ERROR_ACCESS_DENIED;
            }
            auto it = hive.keys.find(low);
            std::string spelling = it != hive.keys.end() && !it->second.path.empty() ? it->second.path : path;
            hive.keys.erase(low);
            // The parent stays, also when it only existed through this sub-key.
            size_t cut = spelling.rfind('\\');
            if (cut != std::string::npos) {
                std::string parent = spelling.substr(0, cut);
                // If "a\b" was the sole entry, "a" existed just through it and would vanish as
                // well; this gives "a" an entry of its own. A parent that has one already is left
                // as it is.
                Key& p = hive.keys[Lower(parent)];
                if (p.path.empty()) {
                    p.path = parent;
                }
            }
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}
