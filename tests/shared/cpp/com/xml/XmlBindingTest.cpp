// Element and attribute bindings: child elements in order, optional items,
// text content, ignorable nodes, names, value forms, text conversion.
#include "com/xml/XmlDocument.h"

#include "TraceCapture.h"
#include "XmlTestSupport.h"
#include "tests/SharedUnit/Common/XmlTextCases.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// Checks the XML binding classes in both directions, then the text conversions and value readers
// beneath them. Two small structs get their bindings from DeclareBinding specializations;
// ReadXmlString fills them from literal XML, WriteBook turns them back into text, and TraceCapture
// collects the error lines of a failing call for comparison. The conversion tests call FromUtf8,
// ToUtf8 and FromUtf8InPlace directly, and the reader tests take their expected result from the
// stream form instead of a listed value. The default encoding is state shared by the whole
// process, so the test that changes it has to put it back.
struct TNote {
    std::string m_sText;
    int m_iLevel = 0;
};

struct TBook {
    std::string m_sTitle;
    // The start value shows whether Count was read: an absent attribute leaves -1 here. An
    // untouched book is also written with Count="-1".
    int m_iCount = -1;
    bool m_bHasFlag = false;
    TNote m_Note;
};

} // namespace

namespace com {
namespace xml {

// A specialization has to be declared before the first use that would instantiate the general
// member, so both stand ahead of WriteBook and the tests.
template <>
void TXmlElement<TNote, std::string>::DeclareBinding()
{
    AddAttribute(NewIntAttribute("Level", &object->m_iLevel, encoding));
}

// The order of the Add calls is the order of the output, and for elements also the order in which
// children are matched on reading. Swapping Flag and Note would change both.
template <>
void TXmlElement<TBook, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Title", &object->m_sTitle, encoding));
    // Count may be absent without failing the read, but if present it must convert: Count="" is an
    // error.
    AddAttribute(new TXmlAttribute<int>("Count", &object->m_iCount, 1, encoding));
    // The bool stands for the presence of the element. Reading sets it to false when Flag is
    // missing, and writing emits the tag only when it is true.
    AddElement(new TXmlElementEmpty("Flag", &object->m_bHasFlag, new TXmlOptionalBase, encoding));
    // Note is required. Its text goes to m_sText, while its Level attribute comes from the TNote
    // binding above.
    AddElement(new TXmlElement<TNote, std::string>("Note", &object->m_Note, &TNote::m_sText, encoding));
}

} // namespace xml
} // namespace com

namespace {

using xml_test::TraceCapture;

// Returns the written XML, or "(failed)" when the write fails. No written book can equal that
// marker, since its text starts with the Book tag, so callers need to compare only one string.
std::string WriteBook(TBook& book, int encoding = 0)
{
    com::xml::TXmlDump dump;
    com::xml::TXmlElementRoot<TBook, void> root("Book", &book, nullptr, encoding);
    return dump.Write(root) ? dump.GetText() : std::string("(failed)");
}

TEST(XmlBindingParse, ReadsChildrenContentAndAttributes)
{
    TBook book;
    // The input mixes in what the reader has to pass over: an unbound attribute, a comment, white
    // space between children, and an unbound element after the last bound one.
    ASSERT_TRUE(com::xml::ReadXmlString(
        book, "Book",
        "<Book Title=\" Spaced  title \" Count=\"7\" Other=\"x\"><!-- first -->\n  <Flag/>\r\n\t"
        "<Note Level=\"3\">hello</Note><Trailing/></Book>"));
    EXPECT_EQ(" Spaced  title ", book.m_sTitle);
    EXPECT_EQ(7, book.m_iCount);
    EXPECT_TRUE(book.m_bHasFlag);
    EXPECT_EQ(3, book.m_Note.m_iLevel);
    EXPECT_EQ("hello", book.m_Note.m_sText);
}

TEST(XmlBindingParse, OptionalItemsMayBeAbsentOrPassedOver)
{
    TBook book;
    // Set beforehand so that the check below proves the read clears the flag, not merely that it
    // was never set.
    book.m_bHasFlag = true;
    ASSERT_TRUE(com::xml::ReadXmlString(book, "Book", "<Book Title=\"\"><Note Level=\"1\"/></Book>"));
    EXPECT_FALSE(book.m_bHasFlag);
    EXPECT_EQ("", book.m_sTitle);
    EXPECT_EQ(-1, book.m_iCount);
    EXPECT_EQ("", book.m_Note.m_sText);
    // Children must come in binding order: a Flag after the Note is not seen.
    book.m_bHasFlag = true;
    // Flag is looked for first and the next element is Note, so it counts as absent. Note then
    // matches, and the late Flag is left over like any unbound trailing element.
    ASSERT_TRUE(com::xml::ReadXmlString(book, "Book", "<Book Title=\"t\"><Note Level=\"1\"/><Flag/></Book>"));
    EXPECT_FALSE(book.m_bHasFlag);
}

TEST(XmlBindingParse, ContentWithMarkupIsReadAsItsText)
{
    TBook book;
    ASSERT_TRUE(com::xml::ReadXmlString(
        book, "Book", "<Book Title=\"t\"><Note Level=\"1\">a <b>bold</b> &amp; c</Note></Book>"));
    // With an element inside, the content comes back as markup, so the entity stays as &amp;. The
    // text-only content below is decoded instead: &lt; becomes <.
    EXPECT_EQ("a <b>bold</b> &amp; c", book.m_Note.m_sText);
    ASSERT_TRUE(
        com::xml::ReadXmlString(book, "Book", "<Book Title=\"t\"><Note Level=\"1\">x &lt; y</Note></Book>"));
    EXPECT_EQ("x < y", book.m_Note.m_sText);
}

struct FailCase {
    const char* name;
    const char* text;
    // Holds the messages from the innermost level outward, without the closing line that quotes
    // the input; the test adds that one itself.
    std::vector<std::string> trace;
};

// Found by gtest through the argument's namespace, so a case is shown by its name and not as raw
// bytes.
void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

class XmlBindingFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(XmlBindingFailure, StopsWithTheLinesOfEachLevel)
{
    const FailCase& c = GetParam();
    TBook book;
    TraceCapture trace("E");
    EXPECT_FALSE(com::xml::ReadXmlString(book, "Book", c.text));
    std::vector<std::string> expected = c.trace;
    // ReadXmlString ends a failed read with one line holding the whole input, so it can be built
    // from the case's text.
    expected.push_back(std::string("error reading xml string : \" ") + c.text + " \"");
    EXPECT_EQ(expected, trace.Messages()) << trace.Text();
}

// The number of lines shows how far up the failure travelled. A bad Level gives four: the
// conversion, the attribute of Note, the child of Book, then Book itself. Text such as "junk"
// ahead of a child blocks the match, unlike white space or a comment, and names are compared with
// their case.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlBindingFailure,
    ::testing::Values(
        FailCase{"missing_child",
                 "<Book Title=\"t\"><Flag/></Book>",
                 {"ERROR: node [Note] is required", "ERROR: while parsing children of [Book] : Note",
                  "ERROR: while parsing node [Book]"}},
        FailCase{"text_before_child",
                 "<Book Title=\"t\">junk<Note Level=\"1\"/></Book>",
                 {"ERROR: node [Note] is required", "ERROR: while parsing children of [Book] : Note",
                  "ERROR: while parsing node [Book]"}},
        FailCase{"child_name_case",
                 "<Book Title=\"t\"><note Level=\"1\"/></Book>",
                 {"ERROR: node [Note] is required", "ERROR: while parsing children of [Book] : Note",
                  "ERROR: while parsing node [Book]"}},
        // Attributes are read after the children: only the attribute line.
        FailCase{"missing_attribute",
                 "<Book><Note Level=\"1\"/></Book>",
                 {"ERROR: while parsing attribute of [Book] : Title"}},
        FailCase{"bad_child_attribute",
                 "<Book Title=\"t\"><Note Level=\"high\"/></Book>",
                 {"Error while parsing attribute [Level] xml-content = [high]",
                  "ERROR: while parsing attribute of [Note] : Level",
                  "ERROR: while parsing children of [Book] : Note", "ERROR: while parsing node [Book]"}},
        FailCase{"bad_optional_attribute",
                 "<Book Title=\"t\" Count=\"\"><Note Level=\"1\"/></Book>",
                 {"Error while parsing attribute [Count] xml-content = []",
                  "ERROR: while parsing attribute of [Book] : Count"}}));

TEST(XmlBindingWrite, WritesChildrenInOrderAndAttributesInBindingOrder)
{
    TBook book;
    book.m_sTitle = "T & \"U\"";
    // Zero is a value like any other: it is written as Count="0", not left out.
    book.m_iCount = 0;
    book.m_Note.m_iLevel = -2;
    book.m_Note.m_sText = "plain";
    EXPECT_EQ("<Book Title=\"T &amp; &quot;U&quot;\" Count=\"0\"><Note Level=\"-2\">plain</Note></Book>",
              WriteBook(book));
    book.m_bHasFlag = true;
    EXPECT_EQ(
        "<Book Title=\"T &amp; &quot;U&quot;\" Count=\"0\"><Flag/><Note Level=\"-2\">plain</Note></Book>",
        WriteBook(book));
}

struct ContentCase {
    const char* content;
    // What is expected between the Note tags, not the whole document.
    const char* written;
};

class XmlContentWrite : public ::testing::TestWithParam<ContentCase> {};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.content;
}

// Content that can stand as markup is embedded unchanged, and other content is escaped. So "a
// &amp; b" keeps its entity instead of becoming "a &amp;amp; b", while "x < y & z" has both
// special characters replaced.
TEST_P(XmlContentWrite, EmbedsMarkupAndEscapesText)
{
    TBook book;
    book.m_Note.m_sText = GetParam().content;
    const std::string text = WriteBook(book);
    EXPECT_EQ(std::string("<Book Title=\"\" Count=\"-1\"><Note Level=\"0\">") + GetParam().written +
                  "</Note></Book>",
              text);
    EXPECT_EQ("", xml_test::Xmllint(text));
}

INSTANTIATE_TEST_SUITE_P(Contents, XmlContentWrite,
                         ::testing::Values(ContentCase{"a &amp; b", "a &amp; b"},
                                           ContentCase{"x < y & z", "x &lt; y &amp; z"},
                                           ContentCase{"<i/>", "<i/>"},
                                           ContentCase{"one <b>two</b>", "one <b>two</b>"}));

TEST(XmlContentWrite, AnEmptyElementTagBecomesAChildElement)
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr node = xmlNewDocNode(doc, nullptr, BAD_CAST "Note", nullptr);
    // From here the document owns the node, so xmlFreeDoc at the end releases it with the children
    // added below.
    xmlDocSetRootElement(doc, node);
    EXPECT_TRUE(com::xml::SetXmlContent(node, "<i/>", 0));
    ASSERT_NE(nullptr, node->children);
    EXPECT_EQ(XML_ELEMENT_NODE, node->children->type);
    EXPECT_STREQ("i", reinterpret_cast<const char*>(node->children->name));
    // SetXmlContent appends: the i element from the first call is still there, and the text
    // follows it. As the node now has an element child, GetXmlContent returns the markup form,
    // with the entity kept.
    EXPECT_TRUE(com::xml::SetXmlContent(node, "a &amp; b", 0));
    EXPECT_EQ("<i/>a &amp; b", com::xml::GetXmlContent(node));
    // Writing an attribute that is there replaces its value.
    com::xml::SetXmlProperty(node, "Level", "1");
    com::xml::SetXmlProperty(node, "Level", "2 & 3");
    // The temporary property lives until the comparison is finished, so its value can be used
    // inside this expression but must not be kept beyond it.
    EXPECT_STREQ("2 & 3", reinterpret_cast<const char*>(com::xml::TXmlProperty(node, "Level").Value()));
    EXPECT_EQ(nullptr, com::xml::TXmlProperty(node, "Missing").Value());
    xmlFreeDoc(doc);
}

TEST(XmlBindingWrite, AnUnconvertibleTextStopsTheWrite)
{
    TBook book;
    book.m_sTitle = "bad \xE9 byte";
    TraceCapture trace("E");
    com::xml::TXmlDump dump;
    // Encoding -1: no converter, so texts must already be UTF-8.
    com::xml::TXmlElementRoot<TBook, void> root("Book", &book, nullptr, -1);
    EXPECT_FALSE(dump.Write(root));
    // A failed binding is reported by the result of Write, not by the stream's status, so a caller
    // that looks at the status alone would miss it.
    EXPECT_EQ(com::xml::TXmlStream::StatusOk, dump.GetStatus());
    EXPECT_EQ("", dump.GetText());
    EXPECT_EQ((std::vector<std::string>{"ERROR: while encoding []",
                                        "ERROR: while writing attribute of [Book] : Title"}),
              trace.Messages());
}

// One rule for texts that XML cannot carry, writing and reading: a text
// with a character outside XML's characters (a C0 control other than tab,
// newline and carriage return; U+FFFE, U+FFFF) or with bytes that are no
// UTF-8 (overlong forms, surrogates, beyond U+10FFFF) is not written, as an
// attribute or as content, and the write fails; every other text is read
// back as it was written. The parser of a document holding the text is the
// judge of what XML can carry.
TEST(XmlBindingWrite, TextsXmlCannotCarryFailTheWriteAndTheRestReadBackEqual)
{
    // Written and read as UTF-8 (no converter), whatever the locale (set
    // once the library has taken its default from it).
    com::xml::TXmlDump first;
    // ReadXmlString is called below without an encoding and so follows the default; setting it to
    // -1 makes reading match WriteBook(book, -1). The call returns the former value for the
    // restore at the end.
    const int saved = com::xml::SetDefaultEncoding(-1);
    const std::string markup = "a & < > \"z";
    for (const std::string& value : xml_text_cases::Texts()) {
        SCOPED_TRACE(testing::PrintToString(value));
        const bool carried = xml_text_cases::XmlCarries(value);
        TBook book;
        book.m_sTitle = value;
        // Markup as content is taken as markup: a plain text beside it.
        book.m_Note.m_sText = value == markup ? std::string("plain") : value;
        const std::string text = WriteBook(book, -1);
        EXPECT_EQ(carried, text != "(failed)") << text;
        TBook content;
        // A second book with the text only as content: in the first one a bad title alone would
        // fail the write and hide how content is judged.
        content.m_Note.m_sText = value;
        const std::string contentText = WriteBook(content, -1);
        if (value != markup) {
            EXPECT_EQ(carried, contentText != "(failed)") << contentText;
        }
        if (text == "(failed)")
            continue;
        TBook back;
        // Reading back is tried only for texts that were written. A failure is recorded without
        // leaving the loop, so the remaining texts still run.
        if (!com::xml::ReadXmlString(back, "Book", text)) {
            ADD_FAILURE() << "written, but not read: " << text;
            continue;
        }
        EXPECT_EQ(value, back.m_sTitle) << text;
        EXPECT_EQ(book.m_Note.m_sText, back.m_Note.m_sText) << text;
    }
    // Reached on each path because the loop leaves an iteration only by continue. A fatal
    // assertion or a return inside it would skip this and leave -1 for the tests that follow.
    com::xml::SetDefaultEncoding(saved);
}

// The rule holds wherever the character stands, with plain text after it.
TEST(XmlBindingText, EveryTextIsJudgedAsTheParserJudgesItWhereverItStands)
{
    for (const std::string& lead : xml_text_cases::Leads())
        for (const std::string& text : xml_text_cases::Texts()) {
            const std::string value = lead + text + std::string(11, 'y');
            std::string out;
            // With -1 nothing is converted, so the result is the bare verdict on whether XML can
            // carry the text.
            EXPECT_EQ(xml_text_cases::XmlCarries(value), com::xml::FromUtf8(value.c_str(), -1, out))
                << testing::PrintToString(value);
        }
}

TEST(XmlBindingOwnership, ANullBindingFailsTheProgramsAssertion)
{
    TNote note;
    com::xml::TXmlElement<TNote, std::string> element("Note", &note, &TNote::m_sText, 0);
    EXPECT_ANY_THROW(element.AddAttribute(nullptr));
    EXPECT_ANY_THROW(element.AddElement(nullptr));
}

// ---------------------------------------------------------------------------
// Text conversion

struct ConvertCase {
    const char* text;
    int encoding;
    bool ok;
    // For FromUtf8 this counts only when ok is true. For ToUtf8 it is compared on failure too, and
    // then holds the part converted before the bad byte.
    const char* output;
};

void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << "encoding " << c.encoding;
}

class FromUtf8Case : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(FromUtf8Case, ConvertsOrFails)
{
    const ConvertCase& c = GetParam();
    // Filled beforehand so that a success has to replace the old content; appending to it would
    // show.
    std::string out = "previous";
    EXPECT_EQ(c.ok, com::xml::FromUtf8(c.text, c.encoding, out));
    if (c.ok) {
        EXPECT_EQ(c.output, out);
    }
}

// C3 A9 is U+00E9, which is the byte E9 in both encoding 10 and 11. In these literals the z also
// ends the hex escape; a following letter from a to f would be read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Texts, FromUtf8Case,
    ::testing::Values(ConvertCase{"a\xC3\xA9z", 10, true, "a\xE9z"},
                      ConvertCase{"\xE2\x82\xAC", 10, false, ""}, // no euro in Latin-1
                      ConvertCase{"\xC3\xA9", 11, true, "\xE9"},
                      ConvertCase{"\xC3\xA8", 11, false, ""},    // no e grave in Latin-2
                      ConvertCase{"&#232;", 11, true, "&#232;"}, // a literal text stays
                      ConvertCase{"\xFF", 10, false, ""},        // not UTF-8
                      ConvertCase{"", 10, true, ""},
                      ConvertCase{"\xC3\xA9", 0, true, "\xC3\xA9"}, // no converter: copied
                      ConvertCase{"\xC3\xA9", -1, true, "\xC3\xA9"},
                      ConvertCase{"\xC3\xA9", 1, true, "\xC3\xA9"}, ConvertCase{"\xE9", -1, false, ""}));

class ToUtf8Case : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ToUtf8Case, ConvertsOrFails)
{
    const ConvertCase& c = GetParam();
    std::string out = "previous";
    EXPECT_EQ(c.ok, com::xml::ToUtf8(c.text, c.encoding, out));
    // Checked on failure as well: "a\xA5" in encoding 12 stops at the second byte and leaves "a",
    // so "previous" is gone either way.
    EXPECT_EQ(c.output, out);
}

INSTANTIATE_TEST_SUITE_P(Texts, ToUtf8Case,
                         ::testing::Values(ConvertCase{"a\xE9z", 10, true, "a\xC3\xA9z"},
                                           ConvertCase{"\xA1", 11, true, "\xC4\x84"},
                                           ConvertCase{"a\xA5", 12, false, "a"}, // undefined in Latin-3
                                           ConvertCase{"\xE9", -1, false, ""},
                                           ConvertCase{"\xC3\xA9", 1, true, "\xC3\xA9"},
                                           ConvertCase{"", 10, true, ""}));

TEST(ToUtf8Long, ConvertsTextsOfAnyLength)
{
    const std::string latin(5000, '\xE9');
    std::string out;
    ASSERT_TRUE(com::xml::ToUtf8(latin.c_str(), 10, out));
    // Each E9 becomes the two bytes C3 A9, so 5000 bytes grow to 10000, and the way back halves
    // them.
    ASSERT_EQ(10000u, out.size());
    std::string back;
    ASSERT_TRUE(com::xml::FromUtf8(out.c_str(), 10, back));
    EXPECT_EQ(latin, back);
}

TEST(XmlBase, ZeroStandsForTheProgramDefault)
{
    // Start-up happens with the first stream.
    com::xml::TXmlDump dump;
    // Compared with GetDefaultEncoding and not with a number, because the default depends on the
    // environment the test runs in.
    EXPECT_EQ(com::xml::GetDefaultEncoding(), com::xml::TXmlBase(0).GetEncoding());
    EXPECT_EQ(11, com::xml::TXmlBase(11).GetEncoding());
}

} // namespace

// ---------------------------------------------------------------------------
// Values read from texts: the same result as the stream form, case by case.

class ReadIntText : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadIntText, ReadsWhatTheStreamFormReads)
{
    std::string text = GetParam();
    // Both variables start at -7, so the two forms must also agree on what a failed read leaves
    // behind.
    int fromStream = -7;
    std::istringstream is(text);
    com::xml::detail::ReadValue(is, fromStream);
    // The end-of-file bit is left out on purpose: reading "12" may reach the end of the text and
    // still succeed.
    const bool streamOk = !(is.bad() || is.fail());
    int fromText = -7;
    EXPECT_EQ(streamOk, com::xml::detail::ReadText(text, fromText)) << GetParam();
    EXPECT_EQ(fromStream, fromText) << GetParam();
    EXPECT_EQ(GetParam(), text) << "the text was changed";
}

// Covers both limits of a 32-bit int and the value just past each, a number too long for 64 bits,
// and numbers with text after them.
INSTANTIATE_TEST_SUITE_P(Texts, ReadIntText,
                         ::testing::Values("12", " \t\r\n-17", "+5", "12abc", "0x10", "abc", "", " ", "-",
                                           "+-1", "2147483647", "2147483648", "-2147483648", "-2147483649",
                                           "99999999999999999999999", "007", "1 2"));

TEST(ReadGuidText, ReadsTheFirst38CharactersOrFails)
{
    const std::string good = "{6B29FC40-CA47-101B-B31D-00C04FD430C8}";
    // The good text is exactly 38 characters with its braces, so a tail must be ignored; 37
    // characters lack the closing brace, and Z is no hex digit.
    for (const std::string& t : {good, good + "tail", good.substr(0, 37),
                                 std::string("{6B29FC40-CA47-101B-B31D-00C04FD430CZ}"), std::string()}) {
        std::string text = t;
        _GUID fromStream{};
        std::istringstream is(text);
        if (!text.empty()) {
            com::xml::detail::ReadValue(is, fromStream);
        } else {
            // The empty text is not given to the stream form; its expected outcome, a failure with
            // the GUID still zero, is set by hand.
            is.setstate(std::ios::failbit);
        }
        const bool streamOk = !(is.bad() || is.fail());
        _GUID fromText{};
        EXPECT_EQ(streamOk, com::xml::detail::ReadText(text, fromText)) << t;
        EXPECT_EQ(xml_test::GuidText(fromStream), xml_test::GuidText(fromText)) << t;
    }
}

// In place, a text converts as FromUtf8 converts it; texts long enough for
// the word-wide ASCII test, with the odd byte at each place of a word.
TEST(FromUtf8InPlace, ConvertsAsFromUtf8)
{
    std::vector<std::pair<std::string, int>> cases;
    for (const int encoding : {10, 11, 0, -1, 1}) {
        for (const char* t : {"a\xC3\xA9z", "\xE2\x82\xAC", "\xC3\xA9", "\xFF", "", "plain ascii", "\xE9"}) {
            cases.emplace_back(t, encoding);
        }
        // With eight-byte words, 19 characters make two full words and a tail of three, so the
        // special byte visits each place in a word and in the tail.
        for (size_t at = 0; at < 19; ++at) {
            std::string ascii(19, 'q');
            std::string accented = ascii;
            accented.replace(at, 1, "\xC3\xA9");
            cases.emplace_back(accented, encoding);
            std::string withNul = ascii;
            withNul[at] = '\0';
            cases.emplace_back(withNul, encoding);
        }
    }
    for (const auto& c : cases) {
        std::string expected;
        // Passing c_str() ends the text at its first NUL, and the in-place form must do the same:
        // with the NUL at index 5, both give "qqqqq".
        const bool ok = com::xml::FromUtf8(c.first.c_str(), c.second, expected);
        std::string text = c.first;
        EXPECT_EQ(ok, com::xml::FromUtf8InPlace(text, c.second)) << c.second;
        // On failure the in-place form must leave its text as it was, so the original is expected
        // and not the output of FromUtf8.
        EXPECT_EQ(ok ? expected : c.first, text) << c.second;
    }
}
