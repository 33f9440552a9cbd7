// The one cleaning rule for names and field texts from a recorder or a
// request: hostile names in each of the three uses.
#include "OrvCommon/CleanName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using OrvCommon::CleanName;
using OrvCommon::IsUsableName;
using OrvCommon::NameUse;

TEST(CleanName, HostileNamesInEachUse)
{
    const std::string x300(300, 'x');
    // A blank just before the cut is dropped with it.
    const std::string blankAtCut = std::string(254, 'y') + " " + std::string(45, 'z');
    struct Case {
        std::string text;
        std::string file;
        std::string folder;
        std::string field; // cut to 64
    };
    const Case cases[] = {
        {"..", "..", "..", ".."},
        {".", ".", ".", "."},
        {"../x", ".._x", ".._x", "../x"},
        {"a/b", "a_b", "a_b", "a/b"},
        {"C:\\x", "C__x", "C__x", "C:\\x"},
        {std::string("A\0junk", 6), "A", "A", "A"},
        {std::string("\0A", 2), "", "", ""},
        {"VL1\r\nN", "VL1__N", "VL1__N", "VL1  N"},
        {"VL1,N", "VL1,N", "VL1,N", "VL1.N"},
        {"tab\x01\x7F", "tab__", "tab__", "tab  "},
        {"", "", "", ""},
        {"   ", "", "", "   "},
        {"  Bay 4 \t", "Bay 4", "Bay 4", "  Bay 4  "},
        {"\r\nI1\r\n", "I1", "I1", "  I1  "},
        {"F=1", "F=1", "F_1", "F=1"},
        {"[s]", "[s]", "_s_", "[s]"},
        {x300, std::string(255, 'x'), std::string(255, 'x'), std::string(64, 'x')},
        {blankAtCut, std::string(254, 'y'), std::string(254, 'y'), std::string(64, 'y')},
        // Ordinary names pass unchanged.
        {"Record 12.a-b_c", "Record 12.a-b_c", "Record 12.a-b_c", "Record 12.a-b_c"},
        {"Feeder \xC4\xE9", "Feeder \xC4\xE9", "Feeder \xC4\xE9", "Feeder \xC4\xE9"},
        {"  230 V", "230 V", "230 V", "  230 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.text.substr(0, 40) + "] size " + std::to_string(c.text.size()));
        EXPECT_EQ(CleanName(c.text, NameUse::FileName), c.file);
        EXPECT_EQ(CleanName(c.text, NameUse::FolderName), c.folder);
        EXPECT_EQ(CleanName(c.text, NameUse::FieldText, 64), c.field);
    }
    // A field without a length keeps all of it; a shorter limit of a name
    // cuts there.
    EXPECT_EQ(CleanName(x300, NameUse::FieldText), x300);
    EXPECT_EQ(CleanName(x300, NameUse::FileName, 247), std::string(247, 'x'));
    EXPECT_EQ(CleanName(x300, NameUse::FolderName, 1000), std::string(255, 'x'));
}

TEST(CleanName, OnlyRealNamesAreUsable)
{
    for (const char* name : {"", ".", ".."})
        EXPECT_FALSE(IsUsableName(name)) << name;
    for (const char* name : {"...", "a", ".hidden", "x.."})
        EXPECT_TRUE(IsUsableName(name)) << name;
    EXPECT_FALSE(IsUsableName(CleanName(" .. ", NameUse::FileName)));
    EXPECT_FALSE(IsUsableName(CleanName(std::string("\0x", 2), NameUse::FolderName)));
}

} // namespace
