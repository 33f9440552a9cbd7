// regtool: get, set and delete values and keys of the file-backed registry.
//
//   regtool get    ROOT\Key\Path NAME
//   regtool set    ROOT\Key\Path NAME DATA [TYPE]
//   regtool delete ROOT\Key\Path [NAME]
//
// ROOT is HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU), ... NAME ""
// is the key's default value.  TYPE is REG_SZ (default), REG_EXPAND_SZ,
// REG_DWORD (DATA decimal or 0x hexadecimal) or REG_BINARY (DATA hex pairs,
// "0a ff" or "0aff").  get prints strings as they are, DWORDs in decimal,
// other types as hex pairs; delete without NAME deletes the key (which must
// have no sub-keys).  The files are found as the program finds them:
// CORVANE_REGISTRY_DIR, else beside the tool; a registry folder that does
// not exist is refused (a mistyped variable would otherwise get a new folder
// that the program never reads).
// A failure is one line on standard error naming the key (and the value)
// and the cause ("regtool: HKCU\Software\Harl value \"X\": no such value").
// Exit status: 0 done, 1 key or value not found, 2 bad arguments or failure.
#include "platform/registry/Registry.h"

#include <cerrno>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage(const char* why)
{
    std::fprintf(
        stderr,
        "regtool: %s; usage: regtool get|set|delete ROOT\\Key [NAME [DATA [TYPE]]] (regtool --help)\n", why);
    return 2;
}

int Help()
{
    std::printf("usage: regtool get ROOT\\Key NAME\n"
                "       regtool set ROOT\\Key NAME DATA [REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY]\n"
                "       regtool delete ROOT\\Key [NAME]\n\n"
                "Gets, sets and deletes values and keys of the program's registry files.\n"
                "ROOT is HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU), ...; NAME \"\" is\n"
                "the key's default value.  DATA of REG_DWORD is decimal or 0x hexadecimal, of\n"
                "REG_BINARY hex pairs (\"0a ff\" or \"0aff\").  get prints strings as they are,\n"
                "DWORDs in decimal, other types as hex pairs; delete without NAME deletes the\n"
                "key (which must have no sub-keys).  The files are found as the program finds\n"
                "them: CORVANE_REGISTRY_DIR, else beside the tool; a registry folder that does\n"
                "not exist is refused.\n"
                "Exit status: 0 done, 1 key or value not found, 2 bad arguments or failure.\n");
    return 0;
}

// The key as the command line names it (ROOT\Key), for the failures.
std::string g_Key;

// One line naming the key (and the value) with the cause; 1 for a key or
// value that is not there, 2 for any other failure.
int Fail(const std::string& name, LONG rc, bool value)
{
    std::string cause;
    if (rc == ERROR_FILE_NOT_FOUND) {
        cause = value ? "no such value" : "no such key";
    } else {
        const char* text = platform::win32::Win32ErrorText(static_cast<DWORD>(rc));
        cause = text ? text : "failed (error " + std::to_string(rc) + ")";
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == '.'))
            cause.pop_back();
    }
    const std::string where = value ? g_Key + " value \"" + name + "\"" : g_Key;
    std::fprintf(stderr, "regtool: %s: %s\n", where.c_str(), cause.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? 1 : 2;
}

bool SplitPath(const std::string& path, HKEY& root, std::string& sub)
{
    const size_t cut = path.find('\\');
    root = platform::registry::RootFromName(path.substr(0, cut));
    sub = cut == std::string::npos ? std::string() : path.substr(cut + 1);
    return root != nullptr;
}

bool ParseHex(const std::string& text, std::vector<BYTE>& out)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<BYTE>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

int Get(HKEY root, const std::string& sub, const std::string& name)
{
    HKEY key;
    LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        return Fail(sub, rc, false);
    }
    std::vector<BYTE> data;
    DWORD type = 0;
    // Size first, then the bytes; a value that grew in between is asked again.
    for (;;) {
        DWORD size = 0;
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (rc == ERROR_SUCCESS && size > 0) {
            data.resize(size);
            rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
            data.resize(size);
        }
        if (rc != ERROR_MORE_DATA) {
            break;
        }
    }
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return Fail(name, rc, true);
    }
    RegCloseKey(key);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string text(data.begin(), data.end());
        const size_t nul = text.find('\0');
        std::printf("%s\n", text.substr(0, nul).c_str());
    } else if (type == REG_DWORD && data.size() == 4) {
        std::printf("%u\n", static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 |
                                                  static_cast<uint32_t>(data[3]) << 24));
    } else {
        for (size_t i = 0; i < data.size(); ++i) {
            std::printf("%s%02x", i ? " " : "", data[i]);
        }
        std::printf("\n");
    }
    return 0;
}

int Set(HKEY root, const std::string& sub, const std::string& name, const std::string& text,
        const std::string& typeName)
{
    std::vector<BYTE> data;
    DWORD type;
    if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
        type = typeName == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
        data.assign(text.begin(), text.end());
        data.push_back(0);
    } else if (typeName == "REG_DWORD") {
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull || text[0] == '-') {
            return Usage(("not a 32-bit number: " + text).c_str());
        }
        type = REG_DWORD;
        data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                static_cast<BYTE>(v >> 24)};
    } else if (typeName == "REG_BINARY") {
        type = REG_BINARY;
        if (!ParseHex(text, data)) {
            return Usage(("not hexadecimal bytes: " + text).c_str());
        }
    } else {
        return Usage(("unknown type " + typeName).c_str());
    }
    HKEY key;
    LONG rc = RegCreateKeyExA(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        return Fail(sub, rc, false);
    }
    rc = RegSetValueExA(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : Fail(name, rc, true);
}

int Delete(HKEY root, const std::string& sub, const std::string* name)
{
    if (name == nullptr) {
        LONG rc = RegDeleteKeyA(root, sub.c_str());
        return rc == ERROR_SUCCESS ? 0 : Fail(sub, rc, false);
    }
    HKEY key;
    LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) {
        return Fail(sub, rc, false);
    }
    rc = RegDeleteValueA(key, name->c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : Fail(*name, rc, true);
}

// What the command takes, for a command given the wrong number of
// arguments; null for a command that does not exist.
const char* Takes(const std::string& verb)
{
    if (verb == "get")
        return "get takes ROOT\\Key and NAME (\"\" for the key's default value)";
    if (verb == "set")
        return "set takes ROOT\\Key, NAME, DATA and optionally TYPE";
    if (verb == "delete")
        return "delete takes ROOT\\Key and optionally NAME";
    return nullptr;
}

// The folder of the registry files when it is not there: the reason.
std::string MissingFolder(HKEY root)
{
    const std::string file = platform::registry::RegistryFilePath(root);
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::string();
    const char* set = std::getenv(platform::registry::kRegistryDirVariable);
    return "no registry folder " + folder + " (" +
           (set != nullptr && *set != '\0' ? std::string("from ") + platform::registry::kRegistryDirVariable
                                           : std::string("beside the tool")) +
           "); nothing read or written";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Help();
    if (argc < 2) {
        return Usage("no command");
    }
    const std::string verb = argv[1];
    if (Takes(verb) == nullptr) {
        return Usage(("unknown command " + verb).c_str());
    }
    if (argc < 3) {
        return Usage(Takes(verb));
    }
    HKEY root;
    std::string sub;
    if (!SplitPath(argv[2], root, sub)) {
        return Usage((std::string("unknown root in ") + argv[2]).c_str());
    }
    const bool counted = (verb == "get" && argc == 4) || (verb == "set" && (argc == 5 || argc == 6)) ||
                         (verb == "delete" && (argc == 3 || argc == 4));
    if (!counted) {
        return Usage(Takes(verb));
    }
    g_Key = argv[2];
    const std::string missing = MissingFolder(root);
    if (!missing.empty()) {
        std::fprintf(stderr, "regtool: %s\n", missing.c_str());
        return 2;
    }
    if (verb == "get" && argc == 4) {
        return Get(root, sub, argv[3]);
    }
    if (verb == "set" && (argc == 5 || argc == 6)) {
        return Set(root, sub, argv[3], argv[4], argc == 6 ? argv[5] : "REG_SZ");
    }
    if (verb == "delete" && (argc == 3 || argc == 4)) {
        const std::string name = argc == 4 ? argv[3] : "";
        return Delete(root, sub, argc == 4 ? &name : nullptr);
    }
    return Usage(Takes(verb));
}
