// The file-backed registry: its .reg text, case-insensitive names, the
// registry calls' results, and sharing the files with other processes.
#include "platform/registry/Registry.h"
#include "platform/win32/Process.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

using corvane::test::ReadFile;
using corvane::test::ScopedEnv;
using corvane::test::TempDir;
using corvane::test::WriteFile;

namespace {

// Fixture that gives a test a registry folder of its own through CORVANE_REGISTRY_DIR, so the
// tests neither read nor change a real one. The tests check both sides of the registry: what the
// calls return and what the .reg file of a root contains. m_env is declared after m_dir and is
// therefore destroyed first, while the folder object still exists.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { m_env.Set("CORVANE_REGISTRY_DIR", m_dir.Path()); }

    std::string MachineFile() const { return m_dir.File("HKEY_LOCAL_MACHINE.reg"); }

    // The value as (type, bytes); type 0xFFFFFFFF when the call failed.
    std::pair<DWORD, std::string> Query(HKEY root, const char* sub, const char* name)
    {
        // The two ways to fail stay apart in the second member: "no key" when the key can't be
        // opened, "error N" when the key is there but the value can't be read. The tests compare
        // these texts, so "error 2" (ERROR_FILE_NOT_FOUND) means an existing key without that
        // value.
        HKEY key;
        if (RegOpenKeyExA(root, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return {0xFFFFFFFFu, "no key"};
        }
        DWORD type = 0, size = 0;
        // With a null buffer the call reports the size, which then sizes the string for the second
        // call. An empty value has size 0 and skips that call, yet still returns its type.
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        std::string data(size, '\0');
        if (rc == ERROR_SUCCESS && size > 0) {
            rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        }
        // Closed before rc is looked at, so that a failed query releases the handle too.
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) {
            return {0xFFFFFFFFu, "error " + std::to_string(rc)};
        }
        return {type, data};
    }

    // Runs regtool and returns its exit code, or -1 when it could not be run to a normal exit. The
    // arguments pass through the shell, so callers must quote or double their backslashes. Its
    // output is discarded here.
    int Regtool(const std::string& args)
    {
        const std::string cmd = std::string(CORVANE_BINARY_DIR) + "/bin/regtool " + args + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir m_dir;
    ScopedEnv m_env;
};

// The stored bytes of a string value include its terminator, so expected data needs one as well:
// Sz("!EWXI") is 6 bytes long. It is built with a count because a plain "\0" literal would convert
// to an empty string.
std::string Sz(const std::string& s)
{
    return s + std::string(1, '\0');
}

} // namespace

TEST_F(RegistryTest, ReadsRegFileText)
{
    // One text covers the syntax the reader has to take: CRLF line ends, a comment, escaped quotes
    // and backslashes, the default value "@", a hex list continued over two lines, and removal of
    // a value ("Gone"=-) and of a key ([-...]). The malformed dword, the garbage line and the
    // section of another root must be passed over without losing the rest.
    WriteFile(MachineFile(), "Windows Registry Editor Version 5.00\r\n"
                             "\r\n"
                             "; a comment\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\r\n"
                             "\"CORVANE\"=\"!EWXI\"\r\n"
                             "\"Quoted\"=\"say \\\"hi\\\" C:\\\\dir\"\r\n"
                             "@=\"default text\"\r\n"
                             "\"Count\"=dword:0000002a\r\n"
                             "\"Blob\"=hex:01,02,\\\r\n"
                             "  03,04\r\n"
                             "\"Expand\"=hex(2):25,50,25,00\r\n"
                             "\"Gone\"=\"x\"\r\n"
                             "\"Gone\"=-\r\n"
                             "\"Broken\"=dword:zz\r\n"
                             "garbage line\r\n"
                             "[HKEY_CURRENT_USER\\Elsewhere]\r\n"
                             "\"Foreign\"=\"not in this root\"\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
                             "\"x\"=\"y\"\r\n"
                             "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n");
    const char* log = "Software\\Harl\\Sorrel\\LOG";
    // An empty name asks for the default value. dword:0000002a is expected as the bytes 2a 00 00
    // 00, lowest first, and that string is given its length because it contains zeros. The hex(2)
    // bytes 25,50,25,00 are "%P%" with its terminator.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"CORVANE", REG_SZ, Sz("!EWXI")},         {"Quoted", REG_SZ, Sz("say \"hi\" C:\\dir")},
        {"", REG_SZ, Sz("default text")},         {"Count", REG_DWORD, std::string("\x2a\0\0\0", 4)},
        {"Blob", REG_BINARY, "\x01\x02\x03\x04"}, {"Expand", REG_EXPAND_SZ, Sz("%P%")},
    };
    for (const Case& c : cases) {
        auto v = Query(HKEY_LOCAL_MACHINE, log, c.name);
        EXPECT_EQ(v.first, c.type) << c.name;
        EXPECT_EQ(v.second, c.data) << c.name;
    }
    // The key itself opens, so a removed value and an unreadable one both look like a value that
    // was never there.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, log, "Gone").second, "error 2");
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, log, "Broken").second, "error 2");
    // The section stood in this root's file but named another root, so it must not turn up under
    // this one.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Elsewhere", "Foreign").second, "no key");
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Old", "x").second, "no key");
    // Parents of a key exist without a section of their own.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Harl", "none").second, "error 2");
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirSpelling)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // sizeof counts the literal's terminator, so 4 bytes are stored.
    const BYTE v1[] = "one";
    const BYTE v2[] = "two";
    ASSERT_EQ(RegSetValueExA(key, "MixedCase", 0, REG_SZ, v1, sizeof v1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "MIXEDCASE", 0, REG_SZ, v2, sizeof v2), ERROR_SUCCESS); // the same value
    RegCloseKey(key);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\harl\\SoRrEl", "mixedcase").second, Sz("two"));
    // The whole file is compared: the second write replaced the data but kept the first spelling
    // of the name, and the parents Software and Harl get no sections of their own.
    EXPECT_EQ(ReadFile(MachineFile()),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel]\n\"MixedCase\"=\"two\"\n");
}

TEST_F(RegistryTest, WritesEveryTypeSoThatItReadsBack)
{
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The odd sizes matter here: a string without terminator, an empty string and a one-byte
    // REG_DWORD must come back with exactly the bytes that were set, neither padded nor
    // terminated. The 100-byte binary value gives a long hex list to read back.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"text", REG_SZ, Sz("plain \"quoted\" back\\slash")},
        {"lines", REG_SZ, Sz("two\nlines")},
        {"unterminated", REG_SZ, "abc"},
        {"empty", REG_SZ, ""},
        {"dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
        {"short dword", REG_DWORD, "\x01"},
        {"binary", REG_BINARY, std::string(100, '\xAB')},
        {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"qword", REG_QWORD, std::string(8, '\x7F')},
        {"", REG_SZ, Sz("default")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
    const std::string text = ReadFile(m_dir.File("HKEY_CURRENT_USER.reg"));
    EXPECT_NE(text.find("\"text\"=\"plain \\\"quoted\\\" back\\\\slash\"\n"), std::string::npos) << text;
    // The bytes 01 02 03 04 are one little-endian number, 0x04030201, and the file shows the
    // number.
    EXPECT_NE(text.find("\"dword\"=dword:04030201\n"), std::string::npos) << text;
    // A quoted string takes up one line of the file, so text with a line break is written as
    // hex(1), the bytes of a REG_SZ, here with 0a for the break and 00 for the terminator.
    EXPECT_NE(text.find("\"lines\"=hex(1):74,77,6f,0a,6c,69,6e,65,73,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos) << text;
    // A fresh reader (the cache dropped by changing the file's folder and back).
    m_env.Set("CORVANE_REGISTRY_DIR", m_dir.File("other"));
    // Finding no key here shows that the folder really changed, so the queries after the switch
    // back have to get their values from the file.
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "A\\B", "text").second, "no key");
    m_env.Set("CORVANE_REGISTRY_DIR", m_dir.Path());
    for (const Case& c : cases) {
        auto v = Query(HKEY_CURRENT_USER, "A\\B", c.name);
        EXPECT_EQ(v.first, c.type) << c.name;
        EXPECT_EQ(v.second, c.data) << c.name;
    }
}

TEST_F(RegistryTest, QueryResultsAsTheSystemGivesThem)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE text[] = "!EWXI";
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Five characters and the terminator.
    EXPECT_EQ(size, 6u);
    // Three bytes are too few for the six stored. The 9s are markers that would show a partial
    // copy, and the call must still report the full size needed.
    BYTE small[3] = {9, 9, 9};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(small[0], 9); // nothing copied
    // A buffer without a size can't be filled within bounds, so the call is refused.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A closed handle has to be recognised as such, both by a second close and by a query.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
    // Starts as a non-null value, so the check below proves that the failed open set it to null.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "No\\Such", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // a root is never closed
}

TEST_F(RegistryTest, RightsOfTheHandleAreChecked)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The rights belong to the handle, not to the key: the same key was just created with full
    // access, but this handle may only read.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    const BYTE b = 1;
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, &b, 1), ERROR_ACCESS_DENIED);
    // The value doesn't exist, yet the answer is access denied and not file not found, so the
    // rights are checked before the value is looked up.
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, &b, 1), ERROR_SUCCESS);
    DWORD size = 0;
    // The right to set values doesn't include the right to read them, even just the size.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeys)
{
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "P\\C\\G", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "P\\C"), ERROR_ACCESS_DENIED); // has a sub-key
    // Also shows that the refused deletion above left the sub-key in place, and that deletion
    // ignores case.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "p\\c\\g"), ERROR_SUCCESS);
    // The handle of a deleted key reports it.
    const BYTE b = 1;
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, &b, 1), ERROR_KEY_DELETED);
    RegCloseKey(key);
    // The parent that only existed through the deleted key stays.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P\\C", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "P\\C\\G"), ERROR_FILE_NOT_FOUND);
    // An empty name would mean the root itself, which can't be deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    // Zero is neither of the two dispositions, so the check below can't pass unless the call
    // stores one.
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "P", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ChangesOfOtherProcessesAreSeenAndNoneIsLost)
{
    ASSERT_EQ(Regtool("set 'HKLM\\Software\\Harl\\Sorrel\\LOG' CORVANE DX"), 0);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\LOG", "corvane").second, Sz("DX"));
    // The query above has already read the file, so this second change from outside shows that
    // data read earlier isn't served again once the file has changed.
    ASSERT_EQ(Regtool("set 'HKLM\\Software\\Harl\\Sorrel\\LOG' CORVANE E"), 0);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\LOG", "corvane").second, Sz("E"));

    // Several processes and this one write at once: every value arrives.
    std::string script;
    // Builds four background loops of six regtool calls, writing p0v0 to p3v5. A failed call ends
    // its loop, which would leave values missing. The closing "wait" keeps the shell alive until
    // all loops are done.
    for (int p = 0; p < 4; ++p) {
        script += "(for i in 0 1 2 3 4 5; do " + std::string(CORVANE_BINARY_DIR) +
                  "/bin/regtool set 'HKLM\\Shared' p" + std::to_string(p) +
                  "v$i $i REG_DWORD || exit 1; done) & ";
    }
    script += "wait";
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // popen returns while the shell is still running, so the writes below overlap with those of
    // the children. pclose then waits for the shell, and the counting starts after the last write.
    FILE* children = ::popen(script.c_str(), "r");
    ASSERT_NE(children, nullptr);
    for (int i = 0; i < 6; ++i) {
        const BYTE b = static_cast<BYTE>(i);
        EXPECT_EQ(RegSetValueExA(key, ("self" + std::to_string(i)).c_str(), 0, REG_BINARY, &b, 1),
                  ERROR_SUCCESS);
    }
    ::pclose(children);
    RegCloseKey(key);
    // 24 values from the children and 6 from this process must be there. A writer that saved an
    // outdated copy of the file would drop some of them.
    for (int p = 0; p < 4; ++p) {
        for (int i = 0; i < 6; ++i) {
            const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
            EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Shared", name.c_str()).first, REG_DWORD) << name;
        }
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Shared", ("self" + std::to_string(i)).c_str()).first,
                  REG_BINARY);
    }
}

// The exit codes expected of regtool are 0 for success, 1 when the key or value isn't found and 2
// for arguments it can't accept. In the unquoted arguments four backslashes in the source become
// two in the command and one after the shell.
TEST_F(RegistryTest, RegtoolGetSetDelete)
{
    ASSERT_EQ(Regtool("set 'HKEY_CURRENT_USER\\T' n 0x10 REG_DWORD"), 0);
    ASSERT_EQ(Regtool("set HKCU\\\\T b '0a ff' REG_BINARY"), 0);
    // 0x10 is taken as hexadecimal, 16, and stored as the four bytes 10 00 00 00.
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "T", "n").second, std::string("\x10\0\0\0", 4));
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "T", "b").second, "\x0a\xff");
    EXPECT_EQ(Regtool("get HKCU\\\\T n"), 0);
    EXPECT_EQ(Regtool("get HKCU\\\\T nothing"), 1);
    EXPECT_EQ(Regtool("get HKCU\\\\Nothing n"), 1);
    // Out-of-range numbers are refused, not wrapped: -1 is below the range of a DWORD, and
    // 4294967296 is 2^32, one above its maximum.
    EXPECT_EQ(Regtool("set HKCU\\\\T n -1 REG_DWORD"), 2);
    EXPECT_EQ(Regtool("set HKCU\\\\T n 4294967296 REG_DWORD"), 2);
    EXPECT_EQ(Regtool("set HKCU\\\\T b 0g REG_BINARY"), 2);
    EXPECT_EQ(Regtool("set HKCU\\\\T n 1 REG_FANCY"), 2);
    EXPECT_EQ(Regtool("set NOROOT\\\\T n 1"), 2);
    EXPECT_EQ(Regtool("frobnicate HKCU\\\\T"), 2);
    EXPECT_EQ(Regtool("delete HKCU\\\\T n"), 0);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "T", "n").second, "error 2");
    // Without a value name the key itself goes, along with the value b it still holds.
    EXPECT_EQ(Regtool("delete HKCU\\\\T"), 0);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "T", "b").second, "no key");

    // What get prints.
    ASSERT_EQ(Regtool("set HKCU\\\\T s 'a b'"), 0);
    const std::string out = m_dir.File("out.txt");
    // Run directly, since Regtool() sends the output to /dev/null.
    const std::string cmd = std::string(CORVANE_BINARY_DIR) + "/bin/regtool get HKCU\\\\T s > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(out), "a b\n");
}

// Does not use the fixture, because the variable has to be unset for the first check.
TEST(RegistryFolder, BesideTheProgramWhenNotSet)
{
    ScopedEnv env;
    env.Unset("CORVANE_REGISTRY_DIR");
    EXPECT_EQ(platform::registry::RegistryFilePath(HKEY_LOCAL_MACHINE),
              platform::win32::GetProgramDirectory() + "/HKEY_LOCAL_MACHINE.reg");
    // The slash at the end must not be doubled in the path.
    env.Set("CORVANE_REGISTRY_DIR", "/some/where/");
    EXPECT_EQ(platform::registry::RegistryFilePath(HKEY_USERS), "/some/where/HKEY_USERS.reg");
    // Root names are accepted in short form and in any case; an unknown one gives null.
    EXPECT_EQ(platform::registry::RootFromName("hklm"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(platform::registry::RootFromName("HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT);
    EXPECT_EQ(platform::registry::RootFromName("HKEY_NOWHERE"), nullptr);
}
