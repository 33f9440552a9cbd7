// The one cleaning rule for names and field texts from a recorder or a
// request: hostile names in each of the three uses.
#include "OrvCommon/CleanName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using OrvCommon::CleanName;
using OrvCommon::EntryName;
using OrvCommon::IsUsableName;
using OrvCommon::IsUtf8;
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

// A name or field is cut at the start of a character of the system's code
// page, never between the bytes of one.
TEST(CleanName, CutKeepsWholeCharacters)
{
    const char* saved = std::getenv("CORVANE_CODEPAGE");
    const std::string before = saved ? saved : "";
    const std::string x253(253, 'x'), x254(254, 'x');
    std::string kanji; // "\x88\x9F": its second byte is also a first byte
    for (int i = 0; i < 127; ++i)
        kanji += "\x88\x9F";
    struct Case {
        const char* codePage;
        std::string text;
        size_t limit; // 0: the name's own, 255
        std::string file;
        std::string field; // cut to the limit, or to 64 without one
    };
    const Case cases[] = {
        {"65001", x254 + "\xC3\xA9", 0, x254, std::string(64, 'x')},
        {"65001", x253 + "\xC3\xA9", 0, x253 + "\xC3\xA9", std::string(64, 'x')},
        {"65001", x253 + "\xE2\x82\xAC", 0, x253, std::string(64, 'x')},
        {"65001", x253 + "a\xF0\x9F\x98\x80", 0, x253 + "a", std::string(64, 'x')},
        {"65001", std::string(63, 'a') + "\xC3\xA9z", 64, std::string(63, 'a'), std::string(63, 'a')},
        {"65001", std::string(63, 'a') + "\xC3\xA9z", 65, std::string(63, 'a') + "\xC3\xA9",
         std::string(63, 'a') + "\xC3\xA9"},
        {"65001", "ab\xE2\x82\xAC", 4, "ab", "ab"},
        {"65001", "ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},
        // Bytes that are no UTF-8 are cut where the count falls.
        {"65001", "ab\xA9\xA9\xA9", 4, "ab\xA9\xA9", "ab\xA9\xA9"},
        {"932", x254 + "\x82\xA0", 0, x254, std::string(64, 'x')},
        {"932", "x" + kanji + "\x88\x9F", 0, "x" + kanji, "x" + kanji.substr(0, 62)},
        {"932", "xx" + kanji, 0, "xx" + kanji.substr(0, 252), "xx" + kanji.substr(0, 62)},
        {"932",
         "\x88\x9F\x88\x9F"
         "a",
         3, "\x88\x9F", "\x88\x9F"},
        {"932", "a\xB1\xB2\xB3", 3, "a\xB1\xB2", "a\xB1\xB2"}, // single-byte katakana
        {"936", "a\xC4\xE3\xBA\xC3", 4, "a\xC4\xE3", "a\xC4\xE3"},
        // A single-byte code page cuts at the count.
        {"1252", x254 + "\xC3\xA9", 0, x254 + "\xC3", std::string(64, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " [" + c.text.substr(0, 12) + "] size " +
                     std::to_string(c.text.size()) + " limit " + std::to_string(c.limit));
        ::setenv("CORVANE_CODEPAGE", c.codePage, 1);
        EXPECT_EQ(CleanName(c.text, NameUse::FileName, c.limit), c.file);
        EXPECT_EQ(CleanName(c.text, NameUse::FolderName, c.limit), c.file);
        EXPECT_EQ(CleanName(c.text, NameUse::FieldText, c.limit ? c.limit : 64), c.field);
    }
    if (saved)
        ::setenv("CORVANE_CODEPAGE", before.c_str(), 1);
    else
        ::unsetenv("CORVANE_CODEPAGE");
}

// The second byte of a double-byte character is part of that character,
// never a '\\', '[' or ']' of its own: "\x95\x5C" under 932 stays whole. A
// lead byte without a second byte of its page leaves what follows a
// character of its own, which is cleaned.
TEST(CleanName, SecondBytesBelongToTheirCharacter)
{
    const char* saved = std::getenv("CORVANE_CODEPAGE");
    const std::string before = saved ? saved : "";
    struct Case {
        const char* codePage;
        std::string text, file, folder, field;
    };
    const Case cases[] = {
        // Shift-JIS "\x95\x5C", "\x83\x5B" (a long-vowel mark), "\x83\x5D".
        {"932", "\x95\x5C", "\x95\x5C", "\x95\x5C", "\x95\x5C"},
        {"932", "a\x95\x5C\\b", "a\x95\x5C_b", "a\x95\x5C_b", "a\x95\x5C\\b"},
        {"932", "\x83\x5B\x83\x5D[x]", "\x83\x5B\x83\x5D[x]", "\x83\x5B\x83\x5D_x_", "\x83\x5B\x83\x5D[x]"},
        // Single-byte katakana are no lead bytes: the backslash after one is cleaned.
        {"932", "\xB1\\", "\xB1_", "\xB1_", "\xB1\\"},
        // A lead byte before a byte no second byte may be.
        {"932", "\x95/x", "\x95_x", "\x95_x", "\x95/x"},
        {"932", "\x95\x01,", "\x95_,", "\x95_,", "\x95 ."},
        {"936", "\xD5\x5C[", "\xD5\x5C[", "\xD5\x5C_", "\xD5\x5C["},
        {"950", "\xA5\x5C]", "\xA5\x5C]", "\xA5\x5C_", "\xA5\x5C]"},
        {"950", "\xA5\x80\\", "\xA5\x80_", "\xA5\x80_", "\xA5\x80\\"},
        {"949", "\xB0\x5C", "\xB0\x5C", "\xB0\x5C", "\xB0\x5C"},
        // GB18030: two bytes as 936, four where a digit follows the lead byte.
        {"54936", "\x81\x5C\\", "\x81\x5C_", "\x81\x5C_", "\x81\x5C\\"},
        {"54936", "\x81\x30\x81\x30:", "\x81\x30\x81\x30_", "\x81\x30\x81\x30_", "\x81\x30\x81\x30:"},
        // EUC-JP: second bytes are 0xA1 to 0xFE, so a backslash is one.
        {"20932", "\xC9\xBD\\[", "\xC9\xBD_[", "\xC9\xBD__", "\xC9\xBD\\["},
        {"20932", "\xC9\x5C", "\xC9_", "\xC9_", "\xC9\x5C"},
        // Single-byte pages and UTF-8 know no second bytes.
        {"1252", "\x95\x5C", "\x95_", "\x95_", "\x95\x5C"},
        {"65001", "\xE8\xA1\xA8\\", "\xE8\xA1\xA8_", "\xE8\xA1\xA8_", "\xE8\xA1\xA8\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + ::testing::PrintToString(c.text));
        ::setenv("CORVANE_CODEPAGE", c.codePage, 1);
        EXPECT_EQ(CleanName(c.text, NameUse::FileName), c.file);
        EXPECT_EQ(CleanName(c.text, NameUse::FolderName), c.folder);
        EXPECT_EQ(CleanName(c.text, NameUse::FieldText), c.field);
    }
    // A cut under EUC-JP and GB18030 keeps their characters whole.
    ::setenv("CORVANE_CODEPAGE", "20932", 1);
    EXPECT_EQ(CleanName("a\x8F\xA1\xA1", NameUse::FileName, 3), "a");
    EXPECT_EQ(CleanName("a\x8E\xB1\xC9\xBD", NameUse::FileName, 4), "a\x8E\xB1");
    ::setenv("CORVANE_CODEPAGE", "54936", 1);
    EXPECT_EQ(CleanName("a\x81\x30\x81\x30", NameUse::FileName, 4), "a");
    EXPECT_EQ(CleanName("a\x81\x5C\x81\x30\x81\x30", NameUse::FileName, 6), "a\x81\x5C");
    if (saved)
        ::setenv("CORVANE_CODEPAGE", before.c_str(), 1);
    else
        ::unsetenv("CORVANE_CODEPAGE");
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

// The name of a folder entry is UTF-8 whatever the code page of its text: a
// UTF-8 text stays (a character the length cuts goes), another one is read
// in the system's code page, the suite's 1252 where that page is UTF-8.
TEST(CleanName, EntryNamesAreUtf8)
{
    const char* saved = std::getenv("CORVANE_CODEPAGE");
    const std::string before = saved ? saved : "";
    const std::string u = "\xC3\xBC"; // "ü" in UTF-8
    std::string latin300(300, '\xFC'), utf127;
    for (int i = 0; i < 127; ++i)
        utf127 += u;
    struct Case {
        const char* codePage;
        std::string text;
        NameUse use;
        std::string name;
    };
    const Case cases[] = {
        {"65001", "Umspannwerk S" + u + "d", NameUse::FolderName, "Umspannwerk S" + u + "d"},
        {"1252", "Umspannwerk S" + u + "d", NameUse::FolderName, "Umspannwerk S" + u + "d"},
        {"1252",
         "Umspannwerk S\xFC"
         "d",
         NameUse::FolderName, "Umspannwerk S" + u + "d"},
        {"65001",
         "Umspannwerk S\xFC"
         "d",
         NameUse::FolderName, "Umspannwerk S" + u + "d"},
        {"20127",
         "S\xFC"
         "d",
         NameUse::FileName, "S" + u + "d"},
        // Euro sign, a byte of no character of 1252; the Cyrillic page.
        {"1252", "5 \x80 \x81", NameUse::FileName, "5 \xE2\x82\xAC _"},
        {"1251", "\xC8\xE2\xE0\xED", NameUse::FileName, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"932", "\x88\x9F", NameUse::FolderName, "\xE4\xBA\x9C"},
        // A name that is not whole UTF-8 is read in the code page, whatever
        // its last byte: no letter is taken for a character cut short.
        {"1252", "Jos\xE9", NameUse::FileName, "Jos\xC3\xA9"},
        {"65001", "\xD1", NameUse::FileName, "\xC3\x91"},
        {"65001", "Umspannwerk S\xC3", NameUse::FolderName, "Umspannwerk S\xC3\x83"},
        {"1252", "Bay 4 \xE2\x82", NameUse::FileName, "Bay 4 \xC3\xA2\xE2\x80\x9A"},
        {"1252", "Feeder Stra\xDF", NameUse::FolderName, "Feeder Stra\xC3\x9F"},
        // The cleaning rule holds; the cut falls between two characters.
        {"1252", "a/b=\xFC", NameUse::FolderName, "a_b_" + u},
        {"1252", latin300, NameUse::FileName, utf127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " [" + c.text.substr(0, 20) + "]");
        ::setenv("CORVANE_CODEPAGE", c.codePage, 1);
        const std::string name = EntryName(c.text, c.use);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(IsUtf8(name));
    }
    ::setenv("CORVANE_CODEPAGE", "1252", 1);
    EXPECT_EQ(EntryName(std::string(10, '\xFC'), NameUse::FileName, 5), u + u);
    // A UTF-8 name that the length cuts inside a character loses that one.
    EXPECT_EQ(EntryName(u + u + u + u, NameUse::FileName, 5), u + u);
    for (const std::string& text :
         {std::string("\xC0\xAF"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"),
          std::string("\xC3"), std::string("\xBC")})
        EXPECT_FALSE(IsUtf8(text)) << text.size();
    EXPECT_TRUE(IsUtf8("plain " + u + "\xE2\x82\xAC\xF0\x9F\x98\x80"));
    if (saved)
        ::setenv("CORVANE_CODEPAGE", before.c_str(), 1);
    else
        ::unsetenv("CORVANE_CODEPAGE");
}

// An entry name holds no '/', '\\' or ':' under any code page: a UTF-8 name
// is cleaned by its own characters (the "\xC3\x81" before a backslash does
// not take it along under 932), what the page cannot read whole is one
// '_', and a name is UTF-8 or not by the whole of it, whatever the cut.
TEST(CleanName, EntryNamesHoldNoSeparatorUnderAnyCodePage)
{
    const char* saved = std::getenv("CORVANE_CODEPAGE");
    const std::string before = saved ? saved : "";
    const std::string a = "\xC3\x81";                     // "Á" in UTF-8
    const std::string pairs = "\x95\x5C\x83\x5B\x83\x5D"; // three characters of 932
    std::string latinLong = "\xC3\xA9" + std::string(300, 'x') + "\xE9";
    struct Case {
        const char* codePage;
        std::string text;
        size_t limit;
        std::string file, folder;
    };
    const Case cases[] = {
        // UTF-8 names: the same under every page.
        {"932", a + "\\x", 0, a + "_x", a + "_x"},
        {"936", a + "\\..", 0, a + "_..", a + "_.."},
        {"949", a + "[1]:" + a + "/", 0, a + "[1]_" + a + "_", a + "_1__" + a + "_"},
        {"950", a + "\\x", 0, a + "_x", a + "_x"},
        {"1252", a + "\\x", 0, a + "_x", a + "_x"},
        {"65001", a + "\\x", 0, a + "_x", a + "_x"},
        {"932", a + a + a, 5, a + a, a + a},
        // Pairs of the page are read as its characters; their second bytes
        // are no '\\', '[' or ']'.
        {"932", pairs + "\\", 0, "\xE8\xA1\xA8\xE3\x82\xBC\xE3\x82\xBE_",
         "\xE8\xA1\xA8\xE3\x82\xBC\xE3\x82\xBE_"},
        {"932", pairs, 7, "\xE8\xA1\xA8\xE3\x82\xBC", "\xE8\xA1\xA8\xE3\x82\xBC"},
        {"936", "\x85\x5C[", 0, "\xE5\x8C\xBC[", "\xE5\x8C\xBC_"},
        {"936", "\xD5\x5C]", 0, "\xE8\xAA\xA0]", "\xE8\xAA\xA0_"},
        {"950", "\xA5\x5C:", 0, "\xE5\x8A\x9F_", "\xE5\x8A\x9F_"},
        // A pair the page does not hold is one '_', its second byte with it.
        {"932", "\x85\x5Cx", 0, "_x", "_x"},
        {"949", "\x95\x5Cx", 0, "_x", "_x"},
        {"949", "\xB0\x5C\\", 0, "__", "__"},
        {"950", "\x81\x5C", 0, "_", "_"},
        // A single-byte page reads each byte alone.
        {"1252", "\x95\x5C", 0, "\xE2\x80\xA2_", "\xE2\x80\xA2_"},
        {"65001", "\x95\x5C[", 0, "\xE2\x80\xA2_[", "\xE2\x80\xA2__"},
        // A Latin-1 name whose start looks like UTF-8 is read as Latin-1,
        // cut or not.
        {"1252", latinLong, 0, "\xC3\x83\xC2\xA9" + std::string(251, 'x'),
         "\xC3\x83\xC2\xA9" + std::string(251, 'x')},
        {"1252", latinLong, 6, "\xC3\x83\xC2\xA9xx", "\xC3\x83\xC2\xA9xx"},
        {"1252", "\xC3\xA9x\xE9", 5, "\xC3\x83\xC2\xA9x", "\xC3\x83\xC2\xA9x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + ::testing::PrintToString(c.text.substr(0, 20)) +
                     " limit " + std::to_string(c.limit));
        ::setenv("CORVANE_CODEPAGE", c.codePage, 1);
        EXPECT_EQ(EntryName(c.text, NameUse::FileName, c.limit), c.file);
        EXPECT_EQ(EntryName(c.text, NameUse::FolderName, c.limit), c.folder);
    }

    // Every name under every page and cut: UTF-8, within the length, no
    // separator (nor, for a folder, a character of the export map's syntax).
    const std::string names[] = {
        a + "\\x",
        a + "\\..",
        "\\[x]:/",
        pairs + "\\" + pairs,
        "\x85\x5C\x95\x5C\x81\x5C",
        "\xA5\x5C\xA5\x5B\xA5\x5D",
        "\xD5\x5C\xB0\x5C\x95\x5C\x5C",
        std::string(20, '\x95') + "\\",
        "\\" + a + "\x95\x5C" + a,
        "Stra\xDF"
        "e\\"
        "\x95\x5C[",
        a + a + "\x5C\x5B\x5D" + a,
    };
    for (const char* codePage : {"932", "936", "949", "950", "1252", "65001"}) {
        ::setenv("CORVANE_CODEPAGE", codePage, 1);
        for (const std::string& text : names)
            for (size_t limit : {0, 1, 2, 3, 4, 5, 7, 10})
                for (NameUse use : {NameUse::FileName, NameUse::FolderName}) {
                    SCOPED_TRACE(std::string(codePage) + " " + ::testing::PrintToString(text) + " limit " +
                                 std::to_string(limit));
                    const std::string name = EntryName(text, use, limit);
                    EXPECT_TRUE(IsUtf8(name)) << ::testing::PrintToString(name);
                    EXPECT_LE(name.size(), limit ? limit : 255u);
                    const char* forbidden = use == NameUse::FolderName ? "/\\:[]=" : "/\\:";
                    EXPECT_EQ(name.find_first_of(forbidden), std::string::npos)
                        << ::testing::PrintToString(name);
                }
    }
    if (saved)
        ::setenv("CORVANE_CODEPAGE", before.c_str(), 1);
    else
        ::unsetenv("CORVANE_CODEPAGE");
}

} // namespace
