// The program default encoding with the ANSI code page 1252 (the target's
// CORVANE_CODEPAGE): Latin-1 texts of bound members travel as UTF-8.
#include "com/xml/XmlDocument.h"
#include "platform/win32/CodePage.h"
#include "src/cpp/suite/WoxMessages.h"

#include "TraceCapture.h"
#include "XmlTestSupport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Mirel::Wox;

namespace {

// Checks how the ANSI code page decides the encoding of bound texts. The first tests run with page
// 1252, where a request's Latin-1 bytes are written as UTF-8 and converted back on reading. The
// later ones check the parts behind this: the table from code page to encoding, the choice of the
// page from environment variables, and the mapping of character set names. The environment is
// shared by the tests, so the fixture that changes it saves and restores it.
TEST(CodePage1252, TheDefaultEncodingIsLatin1)
{
    com::xml::TXmlDump dump; // the first stream runs the set-up
    EXPECT_EQ(1252u, GetACP());
    EXPECT_EQ(10, com::xml::GetDefaultEncoding());
}

TEST(CodePage1252, ALatin1ByteIsWrittenAsUtf8AndReadBack)
{
    Action::TRequest request;
    request.m_sWorkingDir = "C:\\Caf\xE9";
    const std::string text = WriteWoxMessage(request, kActionRequestRoot);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ("", xml_test::Xmllint(text));

    // What an independent parser sees in the attribute: U+00E9 in UTF-8.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "message.xml", nullptr, 0);
    ASSERT_NE(nullptr, doc);
    xmlChar* value = xmlGetProp(xmlDocGetRootElement(doc), BAD_CAST "WorkingDir");
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("C:\\Caf\xC3\xA9", reinterpret_cast<const char*>(value));
    // xmlGetProp returns a copy that belongs to the caller, so it is freed apart from the
    // document.
    xmlFree(value);
    xmlFreeDoc(doc);

    // A fresh request, so the directory compared below can only come from the XML.
    Action::TRequest back;
    ASSERT_TRUE(com::xml::ReadXmlString(back, kActionRequestRoot, text));
    EXPECT_EQ("C:\\Caf\xE9", back.m_sWorkingDir);

    // A message from the suite in UTF-8 reads the same way.
    ASSERT_TRUE(com::xml::ReadXmlString(
        back, kActionRequestRoot,
        "<SorrelLinkActionRequest MessageGUID=\"{00000000-0000-0000-0000-000000000000}\" "
        "WorkingDir=\"Caf\xC3\xA9\"/>"));
    EXPECT_EQ("Caf\xE9", back.m_sWorkingDir);
}

// E2 82 AC is the euro sign, U+20AC. Page 1252 has a byte for it, but the conversion goes to
// Latin-1, which has none, so the read fails instead of dropping or replacing the character.
TEST(CodePage1252, ACharacterOutsideLatin1IsNotRead)
{
    Action::TRequest back;
    xml_test::TraceCapture trace("E");
    const std::string text =
        "<SorrelLinkActionRequest MessageGUID=\"{00000000-0000-0000-0000-000000000000}\" "
        "WorkingDir=\"\xE2\x82\xAC\"/>";
    EXPECT_FALSE(com::xml::ReadXmlString(back, kActionRequestRoot, text));
    EXPECT_EQ(
        (std::vector<std::string>{"ERROR: while parsing attribute of [SorrelLinkActionRequest] : WorkingDir",
                                  "error reading xml string : \" " + text + " \""}),
        trace.Messages());
}

struct CodePageCase {
    unsigned int codePage;
    int encoding;
};

class CodePageTable : public ::testing::TestWithParam<CodePageCase> {};

void PrintTo(const CodePageCase& c, std::ostream* os)
{
    *os << c.codePage;
}

TEST_P(CodePageTable, GivesTheEncodingOfTheCodePage)
{
    EXPECT_EQ(GetParam().encoding, com::xml::EncodingOfCodePage(GetParam().codePage));
}

// The encoding numbers do not follow the order of the pages: 1253 gives 16 but 1256 gives 15.
// Pages that give -1 have no converter, so their texts must already be UTF-8.
INSTANTIATE_TEST_SUITE_P(
    CodePages, CodePageTable,
    ::testing::Values(CodePageCase{1252, 10}, CodePageCase{1250, 11}, CodePageCase{1251, 14},
                      CodePageCase{1253, 16}, CodePageCase{1254, 18}, CodePageCase{1255, 17},
                      CodePageCase{1256, 15}, CodePageCase{1257, 13}, CodePageCase{874, -1},
                      CodePageCase{932, -1}, CodePageCase{936, -1}, CodePageCase{949, -1},
                      CodePageCase{950, -1}, CodePageCase{65001, -1}, CodePageCase{20127, -1}));

// The ANSI code page follows the setting, else the locale.
class AnsiCodePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing all four gives each test a known start; a leftover LC_ALL would otherwise
        // outrank the LANG set in the test.
        for (const char* var : {"CORVANE_CODEPAGE", "LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* v = std::getenv(var);
            // The value is copied before unsetenv, which may invalidate the pointer. The \x01 text
            // marks a variable that was not set, as distinct from one set to an empty value.
            m_Saved.emplace_back(var, v != nullptr ? std::string(v) : std::string("\x01"));
            ::unsetenv(var);
        }
    }
    // Runs even after a failed assertion, so later tests get their CORVANE_CODEPAGE back.
    void TearDown() override
    {
        for (const auto& s : m_Saved) {
            if (s.second == "\x01")
                ::unsetenv(s.first.c_str());
            else
                ::setenv(s.first.c_str(), s.second.c_str(), 1);
        }
    }
    std::vector<std::pair<std::string, std::string>> m_Saved;
};

TEST_F(AnsiCodePage, FollowsTheSettingThenTheLocale)
{
    ::setenv("CORVANE_CODEPAGE", "932", 1);
    // GetACP follows the environment at each call: the answers below change within one process.
    EXPECT_EQ(932u, GetACP());
    ::setenv("CORVANE_CODEPAGE", "12x", 1); // not a number: the locale decides
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(65001u, GetACP());
    ::unsetenv("CORVANE_CODEPAGE");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(20127u, GetACP());
    // A locale that is not installed still names its character set.
    ::setenv("LC_ALL", "xx_YY.ISO-8859-2@euro", 1);
    // The character set is the part between the dot and the @ sign, here ISO-8859-2, which maps to
    // 1250.
    EXPECT_EQ(1250u, GetACP());
    ::unsetenv("LC_ALL");
    ::setenv("LANG", "xx_YY.CP1257", 1);
    // LANG counts only because LC_ALL has just been removed and SetUp cleared LC_CTYPE.
    EXPECT_EQ(1257u, GetACP());
}

// Case and the choice of hyphen, underscore or no separator make no difference, and several
// character sets may share a page: ISO-8859-1 and ISO-8859-15 both give 1252.
TEST(CodePageOfCharset, KnowsTheUsualSpellings)
{
    using platform::win32::CodePageOfCharset;
    EXPECT_EQ(65001u, CodePageOfCharset("UTF-8"));
    EXPECT_EQ(65001u, CodePageOfCharset("utf8"));
    EXPECT_EQ(1252u, CodePageOfCharset("ISO-8859-1"));
    EXPECT_EQ(1252u, CodePageOfCharset("iso_8859_15"));
    EXPECT_EQ(1251u, CodePageOfCharset("ISO-8859-5"));
    // EUC-JP and GB18030 have byte rules of their own, not those of 932
    // and 936.
    EXPECT_EQ(20932u, CodePageOfCharset("EUC-JP"));
    EXPECT_EQ(54936u, CodePageOfCharset("GB18030"));
    EXPECT_EQ(932u, CodePageOfCharset("Shift_JIS"));
    EXPECT_EQ(936u, CodePageOfCharset("GBK"));
    // This is the name glibc reports for plain ASCII in the C locale. An empty or null name gives
    // the same page.
    EXPECT_EQ(20127u, CodePageOfCharset("ANSI_X3.4-1968"));
    EXPECT_EQ(20127u, CodePageOfCharset(""));
    EXPECT_EQ(20127u, CodePageOfCharset(nullptr));
}

} // namespace
