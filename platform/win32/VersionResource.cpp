// Version resources: the ".corvane.version" section of a module file, read
// with a bounds-checked ELF section lookup, and the system's version block
// built from it.
#include "platform/win32/VersionResource.h"

#include "platform/win32/Errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fstream>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::win32 {
namespace {

// A version resource is a few hundred bytes; anything beyond this is not one.
const uint64_t kMaxSectionSize = 1u << 20;
// Stands at the start of each block built here; HeaderOf compares all eight bytes before any
// offset in the block is used.
const char kBlockMagic[8] = {'C', 'V', 'V', 'E', 'R', 'S', '1', '\0'};

// The version block handed to the caller: this header, the resource text
// (the section's bytes plus a NUL), then the translation table.
struct BlockHeader {
    // The header takes 28 bytes. Its offsets count from the start of the block and it holds no
    // pointers, so a block may be copied elsewhere and still be queried.
    char magic[8];
    uint32_t size;
    uint32_t textOffset;
    uint32_t textSize;
    uint32_t translationOffset;
    uint32_t translationCount;
};

// Copied into the block as raw memory and handed out that way, so the field order and the size of
// 4 bytes are part of what callers see.
struct Translation {
    WORD language;
    WORD codePage;
};

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, hence the cast to unsigned char for bytes above
    // 127.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes, while a folder of the same
    // name does not.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseName(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramPath()
{
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // Leaves the last error alone; on an empty result FindModuleFile skips the steps that need the
    // program's path.
    if (n <= 0)
        return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

// The names a module name may stand for on this platform, lower case.
std::vector<std::string> CandidateNames(const std::string& name)
{
    // "Foo.dll" gives foo.dll, libfoo.so and foo.so; "App.EXE" gives app.exe and app. The order
    // counts, as FindInFolder tries the names from first to last.
    std::vector<std::string> names{Lower(name)};
    const std::string lower = Lower(name);
    auto endsWith = [&](const char* suffix) {
        size_t n = std::strlen(suffix);
        // Strictly longer, so that a name that is just ".dll" is not left with an empty stem.
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    if (endsWith(".dll")) {
        const std::string stem = lower.substr(0, lower.size() - 4);
        names.push_back("lib" + stem + ".so");
        names.push_back(stem + ".so");
    } else if (endsWith(".exe")) {
        names.push_back(lower.substr(0, lower.size() - 4));
    }
    return names;
}

bool NameMatches(const std::string& path, const std::vector<std::string>& names)
{
    // Only the file's side is lowered here; the names must come from CandidateNames, which gives
    // them in lower case.
    const std::string base = Lower(BaseName(path));
    return std::find(names.begin(), names.end(), base) != names.end();
}

// The first entry of a folder whose name matches one of the candidates.
std::string FindInFolder(const std::string& folder, const std::vector<std::string>& names)
{
    // The lower-case spellings are tried directly first, which keeps the candidates' order. The
    // scan below takes the first match in the folder's listing instead.
    for (const std::string& n : names) {
        if (IsRegularFile(folder + "/" + n))
            return folder + "/" + n;
    }
    // The system's file names are case-insensitive: fall back to a scan.
    std::string found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string candidate = folder + "/" + e->d_name;
            // The name is compared first, so that only matching entries cost a stat.
            if (NameMatches(candidate, names) && IsRegularFile(candidate)) {
                found = candidate;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

// Carries the names in and the path out through the void pointer of dl_iterate_phdr. The names are
// borrowed from FindModuleFile and outlive the walk, which ends before that call returns.
struct LoadedSearch {
    const std::vector<std::string>* names;
    std::string found;
};

int VisitLoadedModule(struct dl_phdr_info* info, size_t, void* data)
{
    LoadedSearch* search = static_cast<LoadedSearch*>(data);
    // Entries with an empty name, as the main program has, are passed over; FindModuleFile looks
    // at the program separately. The file test drops modules that exist in memory only.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' &&
        NameMatches(info->dlpi_name, *search->names) && IsRegularFile(info->dlpi_name)) {
        search->found = info->dlpi_name;
        // A non-zero return ends the walk, so the first match is kept.
        return 1;
    }
    return 0;
}

// Reads `size` bytes at `offset`, false when the file is shorter.
bool ReadAt(std::ifstream& in, uint64_t fileSize, uint64_t offset, void* out, uint64_t size)
{
    // Written as a subtraction because offset + size could overflow. In a 100-byte file, 20 bytes
    // at offset 90 fail, since 20 > 100 - 90.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(in.gcount()) == size;
}

enum class SectionResult { Found, NoFile, NotElf, NoSection };

// The few header fields the search needs, widened to fit both ELF classes, so that the code after
// readSection does not depend on the class.
struct Section {
    uint64_t offset;
    uint64_t size;
    uint32_t name;
    uint32_t type;
};

// Reads the ELF header, finds the table of section names, then compares each section's name with
// the wanted one and copies the first match into data. Offsets and sizes taken from the file reach
// it through ReadAt, which checks them against the file's length.
template <class Ehdr, class Shdr>
SectionResult FindSection(std::ifstream& in, uint64_t fileSize, const char* wanted, std::string& data)
{
    Ehdr eh{};
    if (!ReadAt(in, fileSize, 0, &eh, sizeof eh))
        return SectionResult::NotElf;
    // A larger entry size is accepted, because readSection steps by e_shentsize and reads only the
    // part it knows. Ruling out smaller ones also keeps the division below from dividing by zero.
    if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Shdr))
        return SectionResult::NoSection;
    auto readSection = [&](uint64_t index, Section& s) {
        Shdr sh{};
        if (!ReadAt(in, fileSize, eh.e_shoff + index * eh.e_shentsize, &sh, sizeof sh))
            return false;
        s.offset = sh.sh_offset;
        s.size = sh.sh_size;
        s.name = sh.sh_name;
        s.type = sh.sh_type;
        return true;
    };
    uint64_t count = eh.e_shnum;
    uint64_t strIndex = eh.e_shstrndx;
    if (count == 0 || strIndex == SHN_XINDEX) {
        // Extended numbering: the real values are in section 0.
        Shdr first{};
        if (!ReadAt(in, fileSize, eh.e_shoff, &first, sizeof first))
            return SectionResult::NotElf;
        if (count == 0)
            count = first.sh_size;
        if (strIndex == SHN_XINDEX)
            strIndex = first.sh_link;
    }
    // Bounds the loop by what the file could hold: 6400 bytes with 64-byte entries allow at most
    // 100 sections.
    if (count > fileSize / eh.e_shentsize || strIndex >= count)
        return SectionResult::NotElf;
    Section names{};
    if (!readSection(strIndex, names) || names.type == SHT_NOBITS)
        return SectionResult::NotElf;
    const size_t wantedLen = std::strlen(wanted);
    std::vector<char> nameBuf(wantedLen + 1);
    // Section 0 is the reserved null entry, so the search starts at 1.
    for (uint64_t i = 1; i < count; ++i) {
        Section s{};
        if (!readSection(i, s))
            return SectionResult::NotElf;
        // The name and its NUL must lie inside the name table. Subtracting after the first test
        // cannot wrap below zero.
        if (s.name >= names.size || names.size - s.name < wantedLen + 1)
            continue;
        if (!ReadAt(in, fileSize, names.offset + s.name, nameBuf.data(), wantedLen + 1))
            continue;
        // The NUL is compared too, so a longer name that merely starts with the wanted one does
        // not match.
        if (std::memcmp(nameBuf.data(), wanted, wantedLen + 1) != 0)
            continue;
        // A match of this kind ends the search, even if a later section has the same name. The
        // size is tested before the string is allocated.
        if (s.type == SHT_NOBITS || s.size > kMaxSectionSize)
            return SectionResult::NoSection;
        data.assign(static_cast<size_t>(s.size), '\0');
        // An empty section counts as found and gives an empty text.
        if (s.size != 0 && !ReadAt(in, fileSize, s.offset, &data[0], s.size))
            return SectionResult::NotElf;
        return SectionResult::Found;
    }
    return SectionResult::NoSection;
}

// The raw resource text of a module file; sets the last error on failure.
bool ReadResource(LPCSTR fileName, std::string& text)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Gets from a module name to its text: find the file, check the ELF identification, then
    // search with the structures of its class. Success leaves the last error as it was.
    const std::string path = FindModuleFile(fileName);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char ident[EI_NIDENT];
    // The headers are used as read, with no byte swapping, so only little-endian files go on.
    if (!ReadAt(in, fileSize, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    // Stays NotElf for a class that is neither 32-bit nor 64-bit, which ends as ERROR_BAD_FORMAT.
    SectionResult r = SectionResult::NotElf;
    if (ident[EI_CLASS] == ELFCLASS64)
        r = FindSection<Elf64_Ehdr, Elf64_Shdr>(in, fileSize, CORVANE_VERSION_SECTION, text);
    else if (ident[EI_CLASS] == ELFCLASS32)
        r = FindSection<Elf32_Ehdr, Elf32_Shdr>(in, fileSize, CORVANE_VERSION_SECTION, text);
    switch (r) {
    case SectionResult::Found: return true;
    case SectionResult::NoSection: SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND); return false;
    default: SetLastError(ERROR_BAD_FORMAT); return false;
    }
}

// Splits eight hex digits into two halves: "040904B0" gives language 0x0409 and code page 0x04B0.
// On failure t is left unchanged.
bool ParseHex8(const std::string& text, Translation& t)
{
    if (text.size() != 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    t.language = static_cast<WORD>(v >> 16);
    t.codePage = static_cast<WORD>(v & 0xFFFF);
    return true;
}

// Calls f(key, value, offset of value) for every "key=value" entry of the text.
template <class F>
void ForEachEntry(const char* text, size_t size, F f)
{
    size_t pos = 0;
    while (pos < size) {
        // strnlen stops at the end of the text, so the last entry needs no NUL. In "A=1\0B=22" the
        // entries start at 0 and 4, and the value "22" is reported at offset 4 + 1 + 1 = 6.
        const size_t len = strnlen(text + pos, size - pos);
        const std::string entry(text + pos, len);
        const std::string::size_type eq = entry.find('=');
        // Entries without '=' or with nothing before it are skipped. The first '=' splits, so a
        // value may contain more of them.
        if (eq != std::string::npos && eq > 0)
            f(entry.substr(0, eq), entry.substr(eq + 1), pos + eq + 1);
        pos += len + 1;
    }
}

std::vector<Translation> Translations(const std::string& text)
{
    std::vector<Translation> out;
    ForEachEntry(text.data(), text.size(), [&](const std::string& key, const std::string& value, size_t) {
        if (Lower(key) != "translation")
            return;
        std::string::size_type pos = 0;
        while (pos < value.size()) {
            std::string::size_type end = value.find_first_of(" \t,", pos);
            if (end == std::string::npos)
                end = value.size();
            Translation t{};
            // Pieces that are not eight hex digits are skipped, among them the empty one between a
            // comma and a space: "040904B0, 040704B0" gives two translations.
            if (ParseHex8(value.substr(pos, end - pos), t))
                out.push_back(t);
            pos = end + 1;
        }
    });
    return out;
}

// Used for both the size query and the fill, so the two agree for the same text. A 40-byte text
// ends at 28 + 40 + 1 = 69, is rounded up to 72 so that the table starts on a multiple of 4, and
// with one translation gives 76.
uint32_t BlockSize(const std::string& text, size_t translations)
{
    const uint64_t textEnd = sizeof(BlockHeader) + text.size() + 1;
    const uint64_t aligned = (textEnd + 3) & ~uint64_t(3);
    return static_cast<uint32_t>(aligned + translations * sizeof(Translation));
}

const BlockHeader* HeaderOf(LPCVOID block)
{
    const BlockHeader* h = static_cast<const BlockHeader*>(block);
    if (h == nullptr || std::memcmp(h->magic, kBlockMagic, sizeof kBlockMagic) != 0)
        return nullptr;
    return h;
}

} // namespace

std::string FindModuleFile(const std::string& name)
{
    if (name.empty())
        return std::string();
    // A name with a folder is looked for in that folder only; the loaded modules, the program and
    // the current folder are not tried.
    if (name.find_first_of("/\\") != std::string::npos) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (IsRegularFile(path))
            return path;
        const std::string::size_type slash = path.find_last_of('/');
        return FindInFolder(slash == 0 ? "/" : path.substr(0, slash), CandidateNames(path.substr(slash + 1)));
    }
    const std::vector<std::string> names = CandidateNames(name);
    // For a bare name the order is: loaded modules, the program itself, the program's folder, then
    // the current folder. A module already in the process thus wins over a file of the same name
    // on disk.
    LoadedSearch search{&names, std::string()};
    dl_iterate_phdr(VisitLoadedModule, &search);
    if (!search.found.empty())
        return search.found;
    const std::string program = ProgramPath();
    if (!program.empty()) {
        if (NameMatches(program, names))
            return program;
        std::string found = FindInFolder(program.substr(0, program.find_last_of('/')), names);
        if (!found.empty())
            return found;
    }
    return FindInFolder(".", names);
}

} // namespace platform::win32

// Returns the number of bytes GetFileVersionInfoA needs, or 0 with the last error set by
// ReadResource.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle)
{
    if (handle != nullptr)
        *handle = 0;
    std::string text;
    if (!platform::win32::ReadResource(fileName, text))
        return 0;
    return platform::win32::BlockSize(text, platform::win32::Translations(text).size());
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD len, LPVOID data)
{
    using namespace platform::win32;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The file is found and read again rather than kept from the size call, so the needed size is
    // worked out afresh and compared with len before anything is written.
    std::string text;
    if (!ReadResource(fileName, text))
        return FALSE;
    const std::vector<Translation> translations = Translations(text);
    const uint32_t size = BlockSize(text, translations.size());
    if (len < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    char* out = static_cast<char*>(data);
    // Also supplies the NUL after the text and the padding before the table, which the copies
    // below do not write.
    std::memset(out, 0, size);
    BlockHeader h{};
    std::memcpy(h.magic, kBlockMagic, sizeof kBlockMagic);
    h.size = size;
    h.textOffset = sizeof(BlockHeader);
    h.textSize = static_cast<uint32_t>(text.size() + 1);
    // Counted back from the end, which lands on the rounded-up offset: 76 - 4 = 72 in a block with
    // a 40-byte text and one translation.
    h.translationOffset = size - static_cast<uint32_t>(translations.size() * sizeof(Translation));
    h.translationCount = static_cast<uint32_t>(translations.size());
    std::memcpy(out, &h, sizeof h);
    std::memcpy(out + h.textOffset, text.data(), text.size());
    if (!translations.empty())
        std::memcpy(out + h.translationOffset, translations.data(),
                    translations.size() * sizeof(Translation));
    return TRUE;
}

// Answers from the block alone, without going back to the file. The pointers it gives out lie
// inside the block, so they last only as long as the caller keeps it.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* len)
{
    using namespace platform::win32;
    const BlockHeader* h = HeaderOf(block);
    if (h == nullptr || subBlock == nullptr || buffer == nullptr || len == nullptr)
        return FALSE;
    const char* base = static_cast<const char*>(block);
    const std::string path = Lower(subBlock);
    if (path == "\\varfileinfo\\translation") {
        if (h->translationCount == 0)
            return FALSE;
        *buffer = const_cast<char*>(base + h->translationOffset);
        *len = h->translationCount * static_cast<UINT>(sizeof(Translation));
        return TRUE;
    }
    const std::string prefix = "\\stringfileinfo\\";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return FALSE;
    // The prefix has 16 characters, so in "\StringFileInfo\040904B0\CompanyName" the digits are at
    // 16 to 23, the separator at 24 and the key starts at 25.
    const std::string::size_type keyStart = prefix.size() + 9;
    if (path.size() <= keyStart || path[keyStart - 1] != '\\')
        return FALSE;
    Translation wantedTable{};
    if (!ParseHex8(path.substr(prefix.size(), 8), wantedTable))
        return FALSE;
    // The strings belong to the first translation's table.
    const std::string text(base + h->textOffset, h->textSize - 1);
    const std::vector<Translation> translations = Translations(text);
    // A text that names no translation answers as 0409/04B0. When several are listed, only the
    // first is accepted here, though the translation query returns them all.
    const Translation table = translations.empty() ? Translation{0x0409, 0x04B0} : translations.front();
    if (table.language != wantedTable.language || table.codePage != wantedTable.codePage)
        return FALSE;
    const std::string key = path.substr(keyStart);
    bool found = false;
    ForEachEntry(text.data(), text.size(), [&](const std::string& k, const std::string& value, size_t at) {
        // The first entry with the key wins, and the translation list cannot be read as a string.
        // The length given to the caller counts the closing NUL, which is the entry's own or the
        // one after the text.
        if (found || Lower(k) != key || Lower(k) == "translation")
            return;
        found = true;
        *buffer = const_cast<char*>(base + h->textOffset + at);
        *len = static_cast<UINT>(value.size() + 1);
    });
    return found ? TRUE : FALSE;
}
