// Profile file reader: reading rules, listings, and immediate whole-file writes.
#include "platform/vcl/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the profile reader on real files and judges it by what it answers and by the exact bytes it
// leaves on disk. SetUp gives a test its own folder under /tmp; the test typically puts a file
// there with Write, opens a TIniFile on the returned path and asks it for values or listings.
// Tests of writing then fetch the raw bytes with Read, past the reader's own memory. TearDown
// deletes the folder with whatever the test left in it.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/inifile_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
    }
    void TearDown() override
    {
        // Full owner rights come back first, because rm cannot remove entries from a folder its
        // owner may not write.
        chmod(m_Dir.c_str(), 0700);
        std::string cmd = "rm -rf '" + m_Dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = m_Dir + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the caller opens it. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Returns the bytes unchanged, line ends and byte-order mark included. A file that cannot be
    // opened gives an empty string.
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Holds no trailing slash; whoever builds a path from it adds one.
    std::string m_Dir;
};

TEST_F(IniFileTest, ValuesAreTrimmedAndLoseOnePairOfQuotes)
{
    TIniFile ini(Write("a.ini", "[S]\n"
                                "plain =  some text \t\n"
                                "dq=\"quoted, with comma\"\n"
                                "sq= 'single' \n"
                                "after=\"a\" b\n"
                                "mixed=\"a'\n"
                                "one=\"\n"
                                "empty=\"\"\n"
                                "inner=\"\"x\"\"\n"
                                "eq=a=b\n"));
    // Quotes go only as a pair of the same kind at both ends: "a" b ends in a letter, "a' mixes
    // two kinds, and a lone quote cannot be both ends, so these three stay whole. Of two nested
    // pairs the outer one goes, which turns ""x"" into "x". The first equals sign splits the line,
    // so a=b is a value.
    struct Case {
        const char *key, *value;
    } cases[] = {{"plain", "some text"}, {"dq", "quoted, with comma"},
                 {"sq", "single"},       {"after", "\"a\" b"},
                 {"mixed", "\"a'"},      {"one", "\""},
                 {"empty", ""},          {"inner", "\"x\""},
                 {"eq", "a=b"}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString("S", c.key, "def"), c.value) << c.key;
    // A missing key and a missing section both give the caller's default.
    EXPECT_EQ(ini.ReadString("S", "missing", "def"), "def");
    EXPECT_EQ(ini.ReadString("Nowhere", "plain", "def"), "def");
}

TEST_F(IniFileTest, NamesMatchWithoutRegardToCase)
{
    TIniFile ini(Write("a.ini", "[Sensor100]\nLabel=x\n"));
    EXPECT_EQ(ini.ReadString("SENSOR100", "label", ""), "x");
    // Blanks around the names asked for do not count either.
    EXPECT_EQ(ini.ReadString(" sensor100 ", " LABEL ", ""), "x");
    EXPECT_TRUE(ini.SectionExists("sensor100"));
    EXPECT_TRUE(ini.ValueExists("sensor100", "LaBeL"));
    EXPECT_FALSE(ini.ValueExists("sensor100", "Class"));
}

TEST_F(IniFileTest, LongValuesAreCutTo2047Characters)
{
    std::string longValue(5000, 'v');
    TIniFile ini(Write("a.ini", "[S]\nk=" + longValue + "\n"));
    EXPECT_EQ(ini.ReadString("S", "k", "").size(), 2047u);
    std::vector<std::string> lines;
    ini.ReadSectionValues("S", lines);
    ASSERT_EQ(lines.size(), 1u);
    // The limit covers the value alone: with "k=" in front the listed line is 2049 characters
    // long.
    EXPECT_EQ(lines[0], "k=" + std::string(2047, 'v'));
}

TEST_F(IniFileTest, CommentsAndStrayLinesCarryNothing)
{
    // Dropped here are a key before the first section, two comment lines, a line without an equals
    // sign and one with an empty key. The early key does not create a nameless section either.
    TIniFile ini(Write("a.ini", "before=1\n; comment\n[S]\n;k=2\nno equals sign\n=nokey\nk=3\n"));
    std::vector<std::string> lines;
    ini.ReadSectionValues("S", lines);
    EXPECT_EQ(lines, std::vector<std::string>({"k=3"}));
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, std::vector<std::string>({"S"}));
}

TEST_F(IniFileTest, RepeatedKeyReadsFirstAndListsOnceInPlaceWithLaterSpelling)
{
    TIniFile ini(Write("a.ini", "[S]\nA=1\nB=2\na=3\nEmpty=\n"));
    EXPECT_EQ(ini.ReadString("S", "A", ""), "1");
    std::vector<std::string> lines;
    ini.ReadSectionValues("S", lines);
    // The line keeps the first value and the first place but takes the later spelling, so A=1 and
    // a=3 give a=1. Empty is left out because it has no value.
    EXPECT_EQ(lines, std::vector<std::string>({"a=1", "B=2"}));
    std::vector<std::string> keys;
    ini.ReadSection("S", keys);
    // The list of keys differs from the list of values: it keeps the first spelling and includes a
    // key with an empty value.
    EXPECT_EQ(keys, std::vector<std::string>({"A", "B", "Empty"}));
}

TEST_F(IniFileTest, ListingMergesIntoLinesAlreadyThere)
{
    TIniFile ini(Write("a.ini", "[S]\nx=new\ny=\nz=3\n"));
    // The listing does not clear the caller's lines. x replaces X=old in its place, the empty y
    // removes Y=gone, keep is not touched, and z is new and goes to the end.
    std::vector<std::string> lines = {"X=old", "keep=1", "Y=gone"};
    ini.ReadSectionValues("S", lines);
    EXPECT_EQ(lines, std::vector<std::string>({"x=new", "keep=1", "z=3"}));
}

TEST_F(IniFileTest, RepeatedSectionsCountAsTheFirst)
{
    TIniFile ini(Write("a.ini", "[A]\nk=1\n[B]\nk=2\n[a]\nk=9\nm=4\n"));
    std::vector<std::string> sections, lines;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, std::vector<std::string>({"A", "B"}));
    ini.ReadSectionValues("A", lines);
    // The keys of [a] join those of [A]: its k=9 loses to the earlier k=1, while m=4 has no rival
    // and is added.
    EXPECT_EQ(lines, std::vector<std::string>({"k=1", "m=4"}));
}

TEST_F(IniFileTest, ListingsHaveNoSizeLimit)
{
    std::string text;
    // The fixed part of the name is 25 characters, so the 3000 names come to more than 75000
    // characters in one listing.
    for (int i = 0; i < 3000; ++i)
        text += "[Section_with_a_long_name_" + std::to_string(i) + "]\nk=v\n";
    text += "[Big]\n";
    for (int i = 0; i < 3000; ++i)
        text += "Key_with_a_long_name_" + std::to_string(i) + "=v\n";
    TIniFile ini(Write("a.ini", text));
    std::vector<std::string> sections, lines;
    ini.ReadSections(sections);
    ASSERT_EQ(sections.size(), 3001u);
    EXPECT_EQ(sections[2999], "Section_with_a_long_name_2999");
    ini.ReadSectionValues("Big", lines);
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.back(), "Key_with_a_long_name_2999=v");
}

TEST_F(IniFileTest, FileBeyondTheSizeLimitIsRefusedAndLeftAsItIs)
{
    struct Case {
        size_t size;
        bool refused;
    };
    // The limit itself is still accepted and one byte more is refused.
    for (const Case& c : {Case{TIniFile::MaxFileSize, false}, Case{TIniFile::MaxFileSize + 1, true},
                          Case{2 * 1024 * 1024, true}}) {
        SCOPED_TRACE(c.size);
        std::string text = "[S]\nk=v\n";
        // The semicolons form one long comment line, which brings the file to the exact size
        // without changing what it says.
        text += std::string(c.size - text.size(), ';');
        const std::string path = Write("big.ini", text);
        if (!c.refused) {
            TIniFile ini(path);
            EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
            continue;
        }
        try {
            TIniFile ini(path);
            // Reached only if the constructor did not throw.
            FAIL() << "read";
        } catch (const EIniFileException& e) {
            EXPECT_NE(e.Message.find("big.ini is too large"), std::string::npos) << e.Message;
        }
        EXPECT_EQ(Read(path), text);
    }
}

TEST_F(IniFileTest, NumbersBooleansAndFloats)
{
    // A number followed by other text is no number at all: 12x and 2.5q give the default, not 12
    // and 2.5.
    TIniFile ini(Write("a.ini", "[N]\ni=-42\nh=0x1F\nd=$10\nbad=12x\nb0=0\nb1=1\nf=2.5\nfbad=2.5q\n"));
    EXPECT_EQ(ini.ReadInteger("N", "i", 7), -42);
    EXPECT_EQ(ini.ReadInteger("N", "h", 7), 31);
    EXPECT_EQ(ini.ReadInteger("N", "d", 7), 16);
    EXPECT_EQ(ini.ReadInteger("N", "bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("N", "none", 7), 7);
    EXPECT_FALSE(ini.ReadBool("N", "b0", true));
    EXPECT_TRUE(ini.ReadBool("N", "b1", false));
    EXPECT_TRUE(ini.ReadBool("N", "none", true));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "f", 0), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "fbad", 1.0), 1.0);
}

// A number is an optional sign, an optional "0x" or "$" and digits of its
// base; blanks may stand around the whole value only.
TEST_F(IniFileTest, AnIntegerIsDigitsOfItsBase)
{
    struct Case {
        const char* text;
        int32_t value; // 7: the default, the text is no number
    };
    // Only spaces and tabs count as blanks, so \r, \v and \f spoil the number. Decimal 2147483648
    // is one past the largest int32_t and gives the default, whereas hexadecimal may fill all 32
    // bits, so 0xFFFFFFFF reads as -1. No valid text here means 7, so a 7 can only be the default.
    const Case cases[] = {
        {"12", 12},        {" 12 ", 12},
        {"\t12\t", 12},    {"+12", 12},
        {"-12", -12},      {"0x1F", 31},
        {"$1F", 31},       {"0X1f", 31},
        {"-0x10", -16},    {"  $1F  ", 31},
        {"0x0x12", 7},     {"$0x12", 7},
        {"0x 12", 7},      {"$ 12", 7},
        {"+ 12", 7},       {"- 12", 7},
        {"\r12", 7},       {"\v12", 7},
        {"\f12", 7},       {"+-12", 7},
        {"0x", 7},         {"$", 7},
        {"12 3", 7},       {"0x1G", 7},
        {"1F", 7},         {"2147483647", 2147483647},
        {"2147483648", 7}, {"0xFFFFFFFF", -1},
    };
    for (const Case& c : cases) {
        TIniFile ini(Write("n.ini", std::string("[N]\nk=") + c.text + "\n"));
        EXPECT_EQ(ini.ReadInteger("N", "k", 7), c.value) << "k=" << c.text;
    }
}

TEST_F(IniFileTest, WritesGoToTheFileAtOnceKeepingEverythingElse)
{
    // The text after the semicolon belongs to the value of k, since a comment needs a line of its
    // own; replacing the value therefore removes it.
    std::string path = Write("a.ini", "; head\n[A]\nk=1 ; not a comment\n\n[B]\nx=1\n");
    TIniFile ini(path);
    ini.WriteString("a", "K", "2");     // replaced in place
    ini.WriteString("A", "new", "3");   // added to its section
    ini.WriteString("C", "y", "\"q\""); // new section at the end
    // The key takes the spelling of the write, K for k. The new key goes after the last key of its
    // section, before the blank line, and a new section is set off by a blank line.
    EXPECT_EQ(Read(path), "; head\n[A]\nK=2\nnew=3\n\n[B]\nx=1\n\n[C]\ny=\"q\"\n");
    // The quotes are stored as passed and taken off on reading.
    EXPECT_EQ(ini.ReadString("C", "y", ""), "q");
    // A second reader starts from the disk, so it proves the write reached the file.
    TIniFile again(path);
    EXPECT_EQ(again.ReadString("A", "new", ""), "3");
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey)
{
    std::string path = Write("a.ini", "[A]\nk=1\n[Debug]\nv=1\n; its comment\n[B]\nk=2\nk=3\n[debug]\nw=2\n");
    TIniFile ini(path);
    ini.EraseSection("DEBUG");
    ini.DeleteKey("B", "K");
    // Both spellings of the section went, along with the comment inside it, and both k lines of
    // [B] went while its header stayed.
    EXPECT_EQ(Read(path), "[A]\nk=1\n[B]\n");
    EXPECT_FALSE(ini.SectionExists("Debug"));
    ini.EraseSection("Missing"); // nothing to do
    EXPECT_EQ(Read(path), "[A]\nk=1\n[B]\n");
}

TEST_F(IniFileTest, KeepsCrLfLineEnds)
{
    std::string path = Write("a.ini", "[A]\r\nk=1\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
    ini.WriteString("A", "m", "2");
    // The added line ends in CR LF like the lines already there.
    EXPECT_EQ(Read(path), "[A]\r\nk=1\r\nm=2\r\n");
}

TEST_F(IniFileTest, RefusesTextThatWouldBreakTheFile)
{
    std::string path = Write("a.ini", "[A]\nk=1\n");
    TIniFile ini(path);
    // Written as they are, these would read back as something else: the line break would open a
    // section Evil, the key a=b would split into a and b=1, and the bracket would end the section
    // name early.
    EXPECT_THROW(ini.WriteString("A", "k", "1\n[Evil]\nx=1"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A", "a=b", "1"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A]", "k", "1"), EIniFileException);
    EXPECT_EQ(Read(path), "[A]\nk=1\n");
}

TEST_F(IniFileTest, FailedWriteKeepsMemoryAndLeavesNoTemporaryFile)
{
    // The final rename cannot replace a folder that holds a file.
    std::string path = m_Dir + "/taken";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    Write("taken/inside", "x");
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString("A", "k", "2"), EIniFileException);
    // The refused value must not show up in memory, or the object would answer with something the
    // file does not hold.
    EXPECT_FALSE(ini.SectionExists("A"));
    // ls -A counts hidden names as well; only the folder "taken" may remain.
    std::string cmd = "test $(ls -A '" + m_Dir + "' | wc -l) -eq 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "a temporary file was left behind";
}

TEST_F(IniFileTest, BackslashesAndLetterCaseOfTheFileName)
{
    Write("Mixed.INI", "[A]\nk=1\n");
    TIniFile ini(m_Dir + "\\mixed.ini");
    // The name is reported as it was given, not as it was found on disk.
    EXPECT_EQ(ini.FileName(), m_Dir + "\\mixed.ini");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
    ini.WriteString("A", "k", "2");
    // The write went to the existing file, not to a second one spelled mixed.ini.
    EXPECT_EQ(Read(m_Dir + "/Mixed.INI"), "[A]\nk=2\n");
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedByAWrite)
{
    std::string path = m_Dir + "/new.ini";
    TIniFile ini(path);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    EXPECT_TRUE(sections.empty());
    ini.WriteString("A", "k", "v");
    // In an empty file the first section gets no blank line before it.
    EXPECT_EQ(Read(path), "[A]\nk=v\n");
}

} // namespace

// A UTF-8 byte-order mark before the first line (Windows Notepad saves one)
// is no part of the first section's name or key; elsewhere it is text.
TEST_F(IniFileTest, ByteOrderMarkBeforeTheFirstLineIsSkipped)
{
    const struct {
        const char* name;
        std::string text;
        std::string section; // the first section's name
        std::string value;   // of its key k
    } cases[] = {
        {"mark before a section", "\xEF\xBB\xBF[Signature]\r\nk=Request\r\n", "Signature", "Request"},
        {"mark before a blank line", "\xEF\xBB\xBF\n[Signature]\nk=Request\n", "Signature", "Request"},
        {"no mark", "[Signature]\nk=Request\n", "Signature", "Request"},
        {"mark in a value", "[Signature]\nk=\xEF\xBB\xBFRequest\n", "Signature", "\xEF\xBB\xBFRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIniFile ini(Write("bom.ini", c.text));
        std::vector<std::string> sections;
        ini.ReadSections(sections);
        // A mark taken as text would stand before the bracket, and the first line would no longer
        // be a section header.
        EXPECT_EQ(sections, std::vector<std::string>({c.section}));
        EXPECT_EQ(ini.ReadString("Signature", "k", "none"), c.value);
    }
    // A file with a mark keeps it when a value is written.
    const std::string path = Write("kept.ini", "\xEF\xBB\xBF[S]\nk=1\n");
    {
        TIniFile ini(path);
        ini.WriteString("S", "k", "2");
    }
    EXPECT_EQ(Read(path), "\xEF\xBB\xBF[S]\nk=2\n");
}
