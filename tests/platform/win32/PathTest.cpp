// File names as the program spells them, resolved on this platform.
#include "platform/win32/Path.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using corvane::test::TempDir;
using platform::win32::FolderPath;
using platform::win32::JoinPath;
using platform::win32::ResolvePath;

TEST(Path, ResolvesSeparatorsAndLetterCaseOfWhatExists)
{
    TempDir dir;
    ::mkdir(dir.File("Data").c_str(), 0700);
    std::ofstream(dir.File("Data/Corvane.req")) << "x";
    const std::string root = dir.Path();
    // Names that exist take their spelling from the disk, even when only the leading folder does:
    // DATA becomes Data while new.rsp stays as given. A path with nothing to match comes back
    // unchanged, and so does a "." component.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {root + "/Data/Corvane.req", root + "/Data/Corvane.req"},
        {root + "\\data\\CORVANE.REQ", root + "/Data/Corvane.req"},
        {root + "/DATA/new.rsp", root + "/Data/new.rsp"}, // a file to be made keeps its name
        {root + "/missing/x.dat", root + "/missing/x.dat"},
        {root + "/Data/./corvane.req", root + "/Data/./Corvane.req"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePath(c.in), c.out) << c.in;
}

TEST(Path, JoinPutsOneSeparatorBetween)
{
    // Separators at the end of the folder and the start of the name collapse into one, so
    // "/tmp/work//" and "\sub\a.cfg" give "/tmp/work/sub/a.cfg". An empty folder adds no
    // separator, since that would turn a relative name into one under the root.
    struct Case {
        const char* folder;
        const char* name;
        const char* out;
    } cases[] = {
        {"C:\\work\\", "corvane.rsp", "C:/work/corvane.rsp"},
        {"/tmp/work", "corvane.rsp", "/tmp/work/corvane.rsp"},
        {"/tmp/work//", "\\sub\\a.cfg", "/tmp/work/sub/a.cfg"},
        {"/", "etc", "/etc"},
        {"", "corvane.req", "corvane.req"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.out) << c.folder << " + " << c.name;
}

TEST(Path, FolderGetsExactlyOneTrailingSeparator)
{
    // Any run of trailing separators becomes one slash, as "fx//\" shows. The empty folder stays
    // empty, because a slash would make it the root.
    struct Case {
        const char* folder;
        const char* out;
    } cases[] = {
        {"fx", "fx/"},           {"fx/", "fx/"}, {"fx\\", "fx/"}, {"fx//\\", "fx/"},
        {"C:\\a\\b", "C:/a/b/"}, {"/", "/"},     {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderPath(c.folder), c.out) << c.folder;
    // A null folder is accepted and gives the same result as an empty one.
    EXPECT_EQ(FolderPath(static_cast<const char*>(nullptr)), "");
}
