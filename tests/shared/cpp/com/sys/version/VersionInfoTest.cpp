// Module version information from the version resources of module files,
// and version numbers with their compatibility test.
#include "com/sys/ModuleVersionInfo.h"
#include "platform/win32/Errors.h"
#include "platform/win32/VersionResource.h"

#include "VersionTestSupport.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

// The test program carries a version resource of its own.
CORVANE_MODULE_VERSION("9.8.7.6", "Version test program", "com_sys_version_test", "test");

using com::sys::IsVersionCompatible;
using com::sys::TModuleVersionInfo;
using com::sys::TVersionNumber;
using version_test::Fixture;

namespace {

// One text and the four parts it should give. A value of -1 marks a part that stays open because
// the text does not give it.
struct NumberCase {
    const char* text;
    int32_t major, minor, release, build;
};

// GoogleTest finds this overload through the type's namespace and shows the text in failure
// messages. Without it, the case would be printed as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class VersionNumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(VersionNumberText, ReadsItsParts)
{
    const NumberCase& c = GetParam();
    const TVersionNumber v(c.text);
    EXPECT_EQ(c.major, v.m_iMajor);
    EXPECT_EQ(c.minor, v.m_iMinor);
    EXPECT_EQ(c.release, v.m_iRelease);
    EXPECT_EQ(c.build, v.m_iBuild);
}

// Reading stops at the first part that is not a number and keeps the parts before it: "1.x" gives
// 1 and then -1 three times, while "1.2x" still gives 1 and 2. A fifth part is ignored.
// 99999999999 does not fit in an int32_t, so that text leaves even its second part open.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionNumberText,
    ::testing::Values(NumberCase{"1.3", 1, 3, -1, -1}, NumberCase{"2.0.15.7", 2, 0, 15, 7},
                      NumberCase{"", -1, -1, -1, -1}, NumberCase{"x.1", -1, -1, -1, -1},
                      NumberCase{"1.2x", 1, 2, -1, -1}, NumberCase{"1.x", 1, -1, -1, -1},
                      NumberCase{" 4.1 ", 4, 1, -1, -1}, NumberCase{"1.2.3.4.5", 1, 2, 3, 4},
                      NumberCase{"99999999999.1", -1, -1, -1, -1}, NumberCase{"7", 7, -1, -1, -1}));

TEST(VersionNumberStream, FailedStreamLeavesEveryPartOpen)
{
    std::istringstream is("1.2");
    is.setstate(std::ios::failbit);
    TVersionNumber v("3.4.5.6");
    is >> v;
    EXPECT_EQ(-1, v.m_iMajor);
    EXPECT_EQ(-1, v.m_iBuild);
}

// A module's version, the version asked of it, and whether the two should match.
struct CompatCase {
    const char* actual;
    const char* required;
    bool compatible;
};

void PrintTo(const CompatCase& c, std::ostream* os)
{
    *os << c.actual << " against " << c.required;
}

class VersionCompatibility : public ::testing::TestWithParam<CompatCase> {};

TEST_P(VersionCompatibility, ComparesFromMajorOn)
{
    const CompatCase& c = GetParam();
    // The order of the arguments matters: the module's own version comes first, the required one
    // second.
    EXPECT_EQ(c.compatible, IsVersionCompatible(TVersionNumber(c.actual), TVersionNumber(c.required)))
        << c.actual << " against " << c.required;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionCompatibility,
    ::testing::Values(CompatCase{"1.3.0.12", "1.3", true}, CompatCase{"1.3.0.12", "1.4", false},
                      CompatCase{"1.3.0.12", "", true}, CompatCase{"1.3.0.12", "1.3.0.11", false},
                      CompatCase{"1.3.0.12", "1.3.0.12", true}, CompatCase{"2.0.2.11", "2", true},
                      CompatCase{"2.0.2.11", "2.0", true}, CompatCase{"2.0.2.11", "2.1", false},
                      // A part the module does not state matches any
                      // required part.
                      CompatCase{"1", "1.7", true}, CompatCase{"", "1.3", true}, CompatCase{"", "", true},
                      CompatCase{"1", "1", true}));

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped, so a caller can judge only by the text. A pipe that cannot be opened gives the empty
// string.
std::string RunCommand(const std::string& command)
{
    std::string out;
    // With pclose as the deleter, the pipe is closed and the child waited for on every way out.
    // The deleter is not called for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 512> buf;
    size_t n;
    // A count of 0 means the end of the output or a read error. Appending by count keeps NUL bytes
    // that the command may print.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        out.append(buf.data(), n);
    return out;
}

TEST(VersionResourceSection, IsListedByReadelf)
{
    // The quotes keep a path with blanks in one piece. Error output is merged in, so a missing
    // readelf or section shows up in the failure message.
    const std::string out = RunCommand("readelf -p .corvane.version '" + Fixture("full_13") + "' 2>&1");
    EXPECT_NE(std::string::npos, out.find("FileVersion=1.3.0.12")) << out;
    EXPECT_NE(std::string::npos, out.find("Translation=040904B0")) << out;
    EXPECT_NE(std::string::npos, out.find("InternalName=VersionFixture")) << out;
}

TEST(ModuleVersionInfo, ReadsTheStringsOfAModule)
{
    const TModuleVersionInfo info(Fixture("full_13"));
    ASSERT_NE(nullptr, info.GetData());
    EXPECT_EQ(Fixture("full_13"), info.GetName());
    EXPECT_EQ("1.3.0.12", info.GetFileVersion());
    EXPECT_EQ("Version test module", info.GetFileDescription());
    EXPECT_EQ("VersionFixture", info.GetInternalName());
    EXPECT_EQ("released", info.GetBuildStatus());
    EXPECT_EQ("", info.GetStringValue("ProductVersion"));
    // Keys compare as on the system: without regard to case.
    EXPECT_EQ("1.3.0.12", info.GetStringValue("fileversion"));
}

TEST(ModuleVersionInfo, ReadsAResourceGivenByTheBuildDescription)
{
    const TModuleVersionInfo info(Fixture("cmake"));
    EXPECT_EQ("3.1.4.1", info.GetFileVersion());
    // Unescaped, the expected text is Quoted "C:\path" text. Quotes and a backslash must come
    // through the build description unchanged.
    EXPECT_EQ("Quoted \"C:\\path\" text", info.GetFileDescription());
    EXPECT_EQ("corvane_version_fixture_cmake", info.GetInternalName());
    EXPECT_EQ("beta", info.GetBuildStatus());
}

TEST(ModuleVersionInfo, UsesTheTableOfTheFirstTranslation)
{
    const TModuleVersionInfo info(Fixture("german"));
    ASSERT_NE(nullptr, info.GetData());
    // The blanks around the number are kept, since GetFileVersion returns the stored text.
    // Dropping them is left to TVersionNumber, which reads the same text as 4 and 1.
    EXPECT_EQ(" 4.1 ", info.GetFileVersion());
    EXPECT_EQ("Deutsch", info.GetInternalName());

    LPVOID value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.GetData(), "\\VarFileInfo\\Translation", &value, &len));
    // Eight bytes are two translations of two 16-bit words each. The first pair, 0x0407 and
    // 0x04E4, forms the table name 040704E4 used in the query below.
    ASSERT_EQ(8u, len);
    const WORD* words = static_cast<const WORD*>(value);
    EXPECT_EQ(0x0407, words[0]);
    EXPECT_EQ(0x04E4, words[1]);
    EXPECT_EQ(0x0409, words[2]);
    EXPECT_TRUE(VerQueryValueA(info.GetData(), "\\StringFileInfo\\040704e4\\InternalName", &value, &len));
    EXPECT_STREQ("Deutsch", static_cast<const char*>(value));
    // The length counts the terminating NUL: seven letters and one more.
    EXPECT_EQ(8u, len);
    // A query that names another table fails; it does not fall back to the German one.
    EXPECT_FALSE(VerQueryValueA(info.GetData(), "\\StringFileInfo\\040904B0\\InternalName", &value, &len));
}

TEST(ModuleVersionInfo, WithoutTranslationEveryStringIsEmpty)
{
    const TModuleVersionInfo info(Fixture("no_translation"));
    // The block itself is found, so empty strings alone do not tell a caller that a module has no
    // resource. GetData does.
    EXPECT_NE(nullptr, info.GetData());
    EXPECT_EQ("", info.GetFileVersion());
    EXPECT_EQ("", info.GetFileDescription());
}

TEST(ModuleVersionInfo, WithoutFileVersionTheVersionIsEmpty)
{
    const TModuleVersionInfo info(Fixture("no_file_version"));
    EXPECT_NE(nullptr, info.GetData());
    EXPECT_EQ("", info.GetFileVersion());
    EXPECT_EQ("no file version", info.GetFileDescription());
}

// Gives the tests below their own TempFolder. The suite name also becomes part of the folder's
// name.
class ModuleVersionFiles : public version_test::TempFolder {};

TEST_F(ModuleVersionFiles, MissingUnreadableAndForeignFilesHaveNoBlock)
{
    WriteFile("text.so", "not an ELF file at all");
    // The ELF header of a real module, cut off before its section table.
    std::ifstream in(Fixture("full_13"), std::ios::binary);
    // 200 bytes are enough for the whole 64-byte header of a 64-bit ELF file, so the header can be
    // read but what it points to is missing.
    std::string head(200, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    WriteFile("cut.so", head);
    // A header whose section table lies far beyond the end of the file.
    std::string bogus = head;
    // Bytes 0x28 to 0x2F hold the section table's offset in a 64-bit ELF header. Filling them with
    // 0x7f gives a huge offset that is still positive as a signed 64-bit number.
    for (int i = 0x28; i < 0x30; ++i)
        bogus[i] = '\x7f';
    WriteFile("bogus.so", bogus);
    WriteFile("empty.so", "");

    struct Case {
        std::string path;
        DWORD error;
    };
    // Each kind of failure has its own code: no such file, not a usable module, or a sound module
    // without a version resource. A folder counts as a file that was not found.
    const Case cases[] = {
        {Path("missing.so"), ERROR_FILE_NOT_FOUND}, {Path("text.so"), ERROR_BAD_FORMAT},
        {Path("cut.so"), ERROR_BAD_FORMAT},         {Path("bogus.so"), ERROR_BAD_FORMAT},
        {Path("empty.so"), ERROR_BAD_FORMAT},       {Fixture("no_resource"), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {m_Dir.string(), ERROR_FILE_NOT_FOUND}};
    for (const Case& c : cases) {
        // Starts at a value other than 0, so the check below proves that the handle is written on
        // failure too.
        DWORD handle = 7;
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(c.path.c_str(), &handle)) << c.path;
        // The error is read before the TModuleVersionInfo below is made, as further calls may
        // replace it.
        EXPECT_EQ(c.error, GetLastError()) << c.path;
        EXPECT_EQ(0u, handle);
        const TModuleVersionInfo info(c.path);
        EXPECT_EQ(nullptr, info.GetData()) << c.path;
        EXPECT_EQ("", info.GetFileVersion());
        EXPECT_EQ("", info.GetInternalName());
        EXPECT_EQ("", info.GetBuildStatus());
        // The name is kept even when no block could be read.
        EXPECT_EQ(c.path, info.GetName());
    }
}

TEST_F(ModuleVersionFiles, ABlockThatDoesNotFitIsRefused)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(Fixture("full_13").c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    // Only the stated length is one byte short; the buffer has its full size. The same call with
    // the true size succeeds below.
    EXPECT_FALSE(GetFileVersionInfoA(Fixture("full_13").c_str(), handle, size - 1, block.data()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_TRUE(GetFileVersionInfoA(Fixture("full_13").c_str(), handle, size, block.data()));
}

TEST_F(ModuleVersionFiles, NamesFindTheirFilesAsModulesAreFound)
{
    // Backslashes and another case of the file name find the file.
    const std::string copy = CopyFixture("full_13", "libMixedCase.so");
    std::string windowsStyle = m_Dir.string() + "\\LIBMIXEDCASE.SO";
    EXPECT_EQ("1.3.0.12", TModuleVersionInfo(windowsStyle).GetFileVersion());
    EXPECT_EQ("1.3.0.12", TModuleVersionInfo(m_Dir.string() + "/MixedCase.dll").GetFileVersion());

    // A bare library name finds the library loaded into the process.
    const std::string loaded = CopyFixture("full_20", "libLoadedOnly.so");
    // The copy already exists in the test's folder, but a bare name is not searched for there.
    // This check must come before dlopen, which is what makes the name known.
    EXPECT_EQ(nullptr, TModuleVersionInfo("LoadedOnly.dll").GetData());
    void* handle = ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << ::dlerror();
    // The name without "lib" and with .dll leads to the full path that was given to dlopen.
    EXPECT_EQ(loaded, platform::win32::FindModuleFile("LoadedOnly.dll"));
    EXPECT_EQ("2.0.0.1", TModuleVersionInfo("LoadedOnly.dll").GetFileVersion());
    ::dlclose(handle);

    // A bare library name also finds a library beside the program.
    EXPECT_EQ("1.3.0.12", TModuleVersionInfo("corvane_version_fixture_full_13.dll").GetFileVersion());
}

TEST(ModuleVersionInfo, TheProgramCarriesItsOwnResource)
{
    const TModuleVersionInfo byPath("/proc/self/exe");
    EXPECT_EQ("9.8.7.6", byPath.GetFileVersion());
    EXPECT_EQ("test", byPath.GetBuildStatus());
    // The program is also found by its bare name with .exe added. The description is the one given
    // to CORVANE_MODULE_VERSION above.
    const TModuleVersionInfo byName("com_sys_version_test.exe");
    EXPECT_EQ("Version test program", byName.GetFileDescription());
}

} // namespace
