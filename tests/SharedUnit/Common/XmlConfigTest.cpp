// The library's XML binding: value forms, enumerations, sequences, encodings,
// and streams in two threads.
#include "SharedUnit/Common/XmlConfig.h"

#include "tests/SharedUnit/Common/XmlTextCases.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace HarlVontar;

namespace {

struct TItem {
    std::string Name;
};

// Each scalar field is bound to an attribute of the same name by DeclareBinding below, one for
// each kind of value; Items holds the child elements.
struct TRecord {
    std::string Text;
    int32_t Number = 0;
    unsigned short Small = 0;
    int Code = 0;
    std::vector<TItem> Items;
};

// Holds no entry for 6, which the enumeration test uses as a value without a name.
const RemappingTable_t Codes = {{0, "Success"}, {3, "QueueIsFull"}, {5, "IncompatibleVersion"}};

// A record whose element content is one text, as a message's body.
struct TBodyRecord {
    int Code = 0;
    std::string Body;
};

} // namespace

namespace HarlVontar {
// The specialization has to stand in the library's own namespace and before the first use of the
// template with TItem, hence the break between the two unnamed namespaces, which are one and the
// same in this translation unit.
template <>
void TXmlElement<TItem, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Name", &m_pObject->Name, m_iEncoding));
}
template <>
void TXmlElement<TRecord, void>::DeclareBinding()
{
    AddElement(NewSequenceElement("Item", &m_pObject->Items, m_iEncoding));
    // Attributes are written in the order they are added here, Text, Number, Small, Code, and the
    // expected texts of the tests rely on it.
    AddAttribute(NewStringAttribute("Text", &m_pObject->Text, m_iEncoding));
    AddAttribute(NewLongAttribute("Number", &m_pObject->Number, m_iEncoding));
    AddAttribute(NewUShortAttribute("Small", &m_pObject->Small, m_iEncoding));
    AddAttribute(NewEnumAttribute("Code", &m_pObject->Code, &Codes, m_iEncoding));
}
template <>
void TXmlElement<TBodyRecord, std::string>::DeclareBinding()
{
    // Only the attribute is declared here. The body is named by the member pointer
    // &TBodyRecord::Body that the tests give to the root.
    AddAttribute(NewEnumAttribute("Code", &m_pObject->Code, &Codes, m_iEncoding));
}
} // namespace HarlVontar

namespace {

class XmlTraceCapture {
public:
    XmlTraceCapture() { TraceStream().AddStream(&m_s); }
    ~XmlTraceCapture() { TraceStream().rdbuf()->Remove(&m_s); }
    bool Contains(const std::string& t) const { return m_s.str().find(t) != std::string::npos; }

private:
    std::ostringstream m_s;
};

class XmlConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process's first stream sets the default encoding from the code page, as the last
        // test shows. Creating one here keeps a later stream from replacing the encoding set on
        // the next line, with which only valid UTF-8 is accepted.
        TXmlDump first(0);
        m_previous = SetDefaultEncoding(XML_CHAR_ENCODING_ERROR);
    }
    void TearDown() override { SetDefaultEncoding(m_previous); }

    static bool Read(const std::string& text, TRecord& r)
    {
        // Encoding 0 stands for the default one: after
        // SetDefaultEncoding(XML_CHAR_ENCODING_8859_1) the same call returns Latin-1 bytes. The
        // null pointer says that R has no text content to fill.
        TXmlElementRoot<TRecord, void> root("R", &r, nullptr, 0);
        TXmlDump dump(0, text);
        return dump.Read(&root);
    }
    static std::string Attrs(const std::string& text, const std::string& number,
                             const std::string& small = "1", const std::string& code = "Success")
    {
        return "<R Text=\"" + text + "\" Number=\"" + number + "\" Small=\"" + small + "\" Code=\"" + code +
               "\"/>";
    }
    int m_previous = 0;
};

TEST_F(XmlConfigTest, NumberForms)
{
    // A number may have a leading blank and trailing letters, but needs at least one digit:
    // "42abc" gives 42, "+" fails. The range is checked per type: 2147483648 is one above the
    // int32_t maximum and 65536 one above that of unsigned short, and both fail instead of
    // wrapping.
    const struct {
        std::string number, small;
        bool ok;
        int32_t value;
        unsigned short smallValue;
    } cases[] = {
        {" 42", "1", true, 42, 1},        {"42abc", "7x", true, 42, 7}, {"-5", "65535", true, -5, 65535},
        {"", "1", false, 0, 0},           {"abc", "1", false, 0, 0},    {"+", "1", false, 0, 0},
        {"2147483648", "1", false, 0, 0}, {"1", "65536", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number + "/" + c.small);
        TRecord r;
        EXPECT_EQ(c.ok, Read(Attrs("t", c.number, c.small), r));
        if (c.ok) {
            EXPECT_EQ(c.value, r.Number);
            EXPECT_EQ(c.smallValue, r.Small);
        }
    }
}

TEST_F(XmlConfigTest, TextKeepsEveryCharacter)
{
    TRecord r;
    ASSERT_TRUE(Read(Attrs("  a  b  ", "1"), r));
    EXPECT_EQ("  a  b  ", r.Text);
    ASSERT_TRUE(Read(Attrs("", "1"), r));
    EXPECT_EQ("", r.Text);

    SetDefaultEncoding(XML_CHAR_ENCODING_8859_1);
    // The two UTF-8 bytes C3 BF are the character U+00FF, which Latin-1 holds in the single byte
    // FF.
    ASSERT_TRUE(Read(Attrs("\xc3\xbf end", "1"), r));
    EXPECT_EQ("\xff end", r.Text);
}

TEST_F(XmlConfigTest, EnumerationNamesMatchExactly)
{
    TRecord r;
    ASSERT_TRUE(Read(Attrs("t", "1", "1", "QueueIsFull"), r));
    EXPECT_EQ(3, r.Code);
    // No trimming, no case folding, and the number itself is not accepted, although 0 is a key of
    // Codes.
    for (const char* bad : {"Success ", "SUCCESS", "0", "QueueDoesNotExist"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Read(Attrs("t", "1", "1", bad), r));
    }
    TRecord w;
    w.Code = 3;
    TXmlElementRoot<TRecord, void> root("R", &w, nullptr, 0);
    TXmlDump dump(0);
    ASSERT_TRUE(dump.Write(&root));
    EXPECT_EQ("<R Text=\"\" Number=\"0\" Small=\"0\" Code=\"QueueIsFull\"/>", dump.GetText());
    // The root holds a pointer to w and reads the field at each write, so the same root now sees
    // 6, which has no name in Codes.
    w.Code = 6;
    XmlTraceCapture trace;
    EXPECT_FALSE(dump.Write(&root));
    EXPECT_TRUE(trace.Contains("ERROR: while writing attribute of [R] : Code"));

    int field = 0;
    const RemappingTable_t empty;
    try {
        TXmlAttributeEnum<std::string, int> a("Code", &field, &empty, 0, 0);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("A remapping table is empty", e.what());
    }
}

TEST_F(XmlConfigTest, MissingAttributeIsReportedByTheElementOnly)
{
    XmlTraceCapture trace;
    TRecord r;
    EXPECT_FALSE(Read("<R Text=\"t\" Small=\"1\" Code=\"Success\"/>", r));
    EXPECT_TRUE(trace.Contains("[E] XmlConfig ["));
    EXPECT_TRUE(trace.Contains("ERROR: while parsing attribute of [R] : Number"));
    EXPECT_FALSE(trace.Contains("Error while parsing attribute ["));
}

TEST_F(XmlConfigTest, SequenceOfChildElements)
{
    TRecord r;
    // Blanks, line ends and the comment between items are passed over, and so is the text x inside
    // the second item.
    ASSERT_TRUE(Read("<R Text=\"t\" Number=\"1\" Small=\"1\" Code=\"Success\">\n<Item Name=\"a\"/>\n"
                     "<!-- c -->\n\n<Item Name=\"b\">x</Item><Item Name=\"c\"/></R>",
                     r));
    ASSERT_EQ(3u, r.Items.size());
    EXPECT_EQ("a", r.Items[0].Name);
    EXPECT_EQ("c", r.Items[2].Name);

    TRecord keep;
    // The second item in the text has no Name, so the read fails; the item already read must not
    // reach keep, whose list is replaced only when the whole sequence is good.
    keep.Items.push_back(TItem{"kept"});
    EXPECT_FALSE(Read("<R Text=\"t\" Number=\"1\" Small=\"1\" Code=\"Success\"><Item Name=\"a\"/>"
                      "<Item/></R>",
                      keep));
    ASSERT_EQ(1u, keep.Items.size());
    EXPECT_EQ("kept", keep.Items[0].Name);

    TRecord none;
    ASSERT_TRUE(Read("<R Text=\"t\" Number=\"1\" Small=\"1\" Code=\"Success\"/>", none));
    EXPECT_TRUE(none.Items.empty());
    TXmlElementRoot<TRecord, void> root("R", &none, nullptr, 0);
    TXmlDump dump(0);
    ASSERT_TRUE(dump.Write(&root));
    EXPECT_EQ("<R Text=\"t\" Number=\"1\" Small=\"1\" Code=\"Success\"/>", dump.GetText());
}

TEST_F(XmlConfigTest, EncodingConversions)
{
    std::string out;
    EXPECT_TRUE(ToUtf8("caf\xe9", XML_CHAR_ENCODING_8859_1, out));
    EXPECT_EQ("caf\xc3\xa9", out);
    EXPECT_TRUE(FromUtf8("caf\xc3\xa9", XML_CHAR_ENCODING_8859_1, out));
    EXPECT_EQ("caf\xe9", out);
    // Not representable in Latin-1.
    EXPECT_FALSE(FromUtf8("\xe2\x82\xac", XML_CHAR_ENCODING_8859_1, out));
    // Without a converter only valid UTF-8 passes.
    EXPECT_FALSE(ToUtf8("caf\xe9", XML_CHAR_ENCODING_ERROR, out));
    EXPECT_TRUE(ToUtf8("caf\xc3\xa9", XML_CHAR_ENCODING_NONE, out));
    // Checked wherever the byte stands in a long text.
    for (size_t at : {0u, 7u, 8u, 31u, 32u, 45u}) {
        // The positions lie on both sides of 8 and of 32 bytes, where a check that goes by blocks
        // would hand over to the next one.
        const std::string lead(at, 'a');
        EXPECT_FALSE(ToUtf8(lead + "\xe9" + std::string(40, 'z'), XML_CHAR_ENCODING_ERROR, out)) << at;
        EXPECT_TRUE(ToUtf8(lead + "\xc3\xa9" + std::string(40, 'z'), XML_CHAR_ENCODING_ERROR, out)) << at;
    }
    // The length is given because the text holds a null byte. Conversion fails there, but out
    // already has what came before it, so a caller must go by the result and not by out.
    EXPECT_FALSE(ToUtf8(std::string("a\0b", 3), XML_CHAR_ENCODING_8859_1, out));
    EXPECT_EQ("a", out);

    // The numbers are libxml2's encodings, for example 1252 gives 10, XML_CHAR_ENCODING_8859_1; -1
    // is the answer for a page that gets none.
    const struct {
        unsigned cp;
        int encoding;
    } pages[] = {{1252, 10}, {1250, 11}, {1251, 14}, {1253, 16}, {1254, 18},
                 {1255, 17}, {1256, 15}, {1257, 13}, {932, -1},  {65001, -1}};
    for (const auto& p : pages)
        EXPECT_EQ(p.encoding, EncodingOfCodePage(p.cp)) << p.cp;
}

// The rule holds wherever the character stands, with plain text after it.
TEST_F(XmlConfigTest, EveryTextIsJudgedAsTheParserJudgesItWhereverItStands)
{
    for (const std::string& lead : xml_text_cases::Leads())
        for (const std::string& text : xml_text_cases::Texts()) {
            // The eleven letters after the text keep the character under test from being the last
            // one; the leads move its start.
            const std::string value = lead + text + std::string(11, 'y');
            std::string out;
            EXPECT_EQ(xml_text_cases::XmlCarries(value), ToUtf8(value, XML_CHAR_ENCODING_ERROR, out))
                << testing::PrintToString(value);
        }
}

// What the binding takes as UTF-8 is what the parser reads back: overlong
// forms, surrogates and values past U+10FFFF are refused on writing as the
// reader refuses them.
TEST_F(XmlConfigTest, OneUtf8RuleForWritingAndReading)
{
    const char* const sequences[] = {
        "\xC3\xA9",
        "\xC1\x83",
        "\xC0\x80",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xEE\x80\x80",
        "\xEF\xBF\xBD",
        "\xEF\xBF\xBE",
        "\xEF\xBF\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFF",
        "\x80",
        "\xC3",
        "\xE2\x82",
        "\xC3\xA9\xA9",
        "\xE2\x82\xAC",
    };
    for (const char* sequence : sequences) {
        // Once at the start and once after 40 plain bytes. The z after the sequence matters for
        // cut ones: the missing byte is met by a letter, not by the end of the text.
        for (size_t lead : {0u, 40u}) {
            const std::string value = std::string(lead, 'a') + sequence + "z";
            SCOPED_TRACE(testing::PrintToString(value.substr(lead)) + " after " + std::to_string(lead));
            const std::string text = "<R>" + value + "</R>";
            // The parser's own verdict is the expected value, so the table needs no marks for good
            // and bad. Without an encoding declaration the parser takes the text as UTF-8.
            // xmlFreeDoc accepts the null of a failed parse.
            xmlDocPtr tree = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
            const bool readable = tree != nullptr;
            xmlFreeDoc(tree);
            std::string out;
            EXPECT_EQ(readable, ToUtf8(value, XML_CHAR_ENCODING_ERROR, out));
            // A value written is read back; one that cannot be is not written.
            TRecord w;
            w.Text = value;
            TXmlElementRoot<TRecord, void> root("R", &w, nullptr, 0);
            TXmlDump dump(0);
            EXPECT_EQ(readable, dump.Write(&root));
            if (readable) {
                TRecord r;
                EXPECT_TRUE(Read(dump.GetText(), r)) << dump.GetText();
                EXPECT_EQ(value, r.Text);
            }
            TBodyRecord b;
            b.Body = value;
            TXmlElementRoot<TBodyRecord, std::string> body("M", &b, &TBodyRecord::Body, 0);
            TXmlDump bodyDump(0);
            EXPECT_EQ(readable, bodyDump.Write(&body));
        }
    }
}

// One rule for texts that XML cannot carry, writing and reading, as in the
// program's own binding: a text with a character outside XML's characters
// (a C0 control other than tab, newline and carriage return; U+FFFE,
// U+FFFF) or bytes that are no UTF-8 (overlong forms, surrogates) is not
// written, as an attribute or as a body, and the write fails; every other
// text is read back as it was written. The parser is the judge.
TEST_F(XmlConfigTest, TextsXmlCannotCarryFailTheWriteAndTheRestReadBackEqual)
{
    for (const std::string& value : xml_text_cases::Texts()) {
        SCOPED_TRACE(testing::PrintToString(value));
        const bool carried = xml_text_cases::XmlCarries(value);

        TRecord w;
        w.Text = value;
        TXmlElementRoot<TRecord, void> root("R", &w, nullptr, 0);
        TXmlDump dump(0);
        EXPECT_EQ(carried, dump.Write(&root)) << dump.GetText();
        if (carried) {
            TRecord r;
            EXPECT_TRUE(Read(dump.GetText(), r)) << dump.GetText();
            EXPECT_EQ(value, r.Text) << dump.GetText();
        }

        TBodyRecord b;
        b.Body = value;
        TXmlElementRoot<TBodyRecord, std::string> body("M", &b, &TBodyRecord::Body, 0);
        TXmlDump bodyDump(0);
        EXPECT_EQ(carried, bodyDump.Write(&body)) << bodyDump.GetText();
        if (carried) {
            // A fresh record, so that a body that was not read cannot pass by still holding the
            // written value.
            TBodyRecord back;
            TXmlElementRoot<TBodyRecord, std::string> in("M", &back, &TBodyRecord::Body, 0);
            TXmlDump readDump(0, bodyDump.GetText());
            EXPECT_TRUE(readDump.Read(&in)) << bodyDump.GetText();
            EXPECT_EQ(value, back.Body) << bodyDump.GetText();
        }
    }
}

// A body in a single-byte encoding is taken into UTF-8 before it is looked
// at as markup, also when its bytes happen to form UTF-8: it comes back as
// it was written, text or markup.
TEST_F(XmlConfigTest, BodyInAnEncodingComesBackAsWritten)
{
    // In Latin-1 the bytes C3 A9 are two characters, not one accented letter. Taken for UTF-8 as
    // they stand, they would be read back as the single byte E9; converted first, they become four
    // bytes of UTF-8 and return as C3 A9.
    const struct {
        int encoding;
        std::string body;
    } cases[] = {
        {XML_CHAR_ENCODING_8859_1, "caf\xC3\xA9"},
        {XML_CHAR_ENCODING_8859_1, "caf\xE9"},
        {XML_CHAR_ENCODING_8859_1, "<a v=\"\xC3\xA9\">\xC3\xA9</a>"},
        {XML_CHAR_ENCODING_8859_1, "<a v=\"\xE9\">\xE9</a>"},
        {XML_CHAR_ENCODING_8859_1, "\xC3\xA9 &amp; <b/>"},
        {XML_CHAR_ENCODING_8859_2, "\xC5\xBE\xC4\x8D"},
        {XML_CHAR_ENCODING_8859_2, "<x>\xC5\xBE\xC4\x8D</x>"},
        {XML_CHAR_ENCODING_8859_5, "\xD0\x9F"},
        {XML_CHAR_ENCODING_8859_4, "\xC3\xA9"},
        {XML_CHAR_ENCODING_ERROR, "caf\xC3\xA9"},
        {XML_CHAR_ENCODING_ERROR, "<a>\xC3\xA9</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body) + " in " + std::to_string(c.encoding));
        TBodyRecord w;
        w.Code = 3;
        w.Body = c.body;
        TXmlElementRoot<TBodyRecord, std::string> out("M", &w, &TBodyRecord::Body, c.encoding);
        TXmlDump written(c.encoding);
        ASSERT_TRUE(written.Write(&out));
        TBodyRecord r;
        TXmlElementRoot<TBodyRecord, std::string> in("M", &r, &TBodyRecord::Body, c.encoding);
        TXmlDump dump(c.encoding, written.GetText());
        ASSERT_TRUE(dump.Read(&in)) << written.GetText();
        EXPECT_EQ(c.body, r.Body) << written.GetText();
    }
}

TEST_F(XmlConfigTest, UnencodableValueIsNotWritten)
{
    TRecord w;
    // A lone E9 is a Latin-1 letter but no UTF-8, and the fixture's default encoding has no
    // converter for it.
    w.Text = "caf\xe9";
    TXmlElementRoot<TRecord, void> root("R", &w, nullptr, 0);
    TXmlDump dump(0);
    XmlTraceCapture trace;
    EXPECT_FALSE(dump.Write(&root));
    EXPECT_TRUE(trace.Contains("ERROR: while encoding []"));
}

TEST_F(XmlConfigTest, StreamsInTwoThreadsKeepTheirOwnErrors)
{
    auto run = [](const std::string& tag, bool* ok) {
        *ok = true;
        // Each round does a read that must fail, as the tag is left unclosed, and then a good
        // write, so errors left over from one stream would show in the next. The message must name
        // the thread's own tag and not the other's.
        for (int i = 0; i < 200 && *ok; ++i) {
            TRecord r;
            TXmlElementRoot<TRecord, void> root("R", &r, nullptr, 0);
            TXmlDump dump(0, "<" + tag + ">");
            if (dump.Read(&root) || dump.Status() != TXmlStream::StatusNotWellFormed ||
                dump.Errors().find(tag) == std::string::npos ||
                dump.Errors().find(tag == "alpha" ? "beta" : "alpha") != std::string::npos)
                *ok = false;
            TRecord w;
            w.Text = tag;
            TXmlElementRoot<TRecord, void> out("R", &w, nullptr, 0);
            TXmlDump written(0);
            if (!written.Write(&out) || written.GetText().find(tag) == std::string::npos)
                *ok = false;
        }
    };
    // Each flag is written by one thread only and is read after the joins, so no lock is needed.
    bool a = false, b = false;
    std::thread t1(run, "alpha", &a);
    std::thread t2(run, "beta", &b);
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

// A root whose content is one text reads it as GetXmlContent writes the
// parsed tree of the same element, whatever the content holds.
TEST_F(XmlConfigTest, BodyContentReadsAsTheTreeWritesIt)
{
    const char* const bodies[] = {
        "<Batch Source=\"R 7\"><Item Id=\"1\" V=\"2.5\">event 1</Item><Item Id=\"2\"/></Batch>",
        "<a></a><b x='1'>t</b>",
        "text &lt; more &amp; &#62;<b/>tail",
        "<a>\n\t </a>\n<b/>",
        "<!-- a comment --><a/>",
        "<a b=\"x\ty\nz\"/>",
        "<a b=\"&#10;\" c=\"&amp;&lt;\"/>",
        "<a b=\"q&quot;\"/>",
        "<a><![CDATA[x<y]]></a>",
        "<?pi data?><a/>",
        "<p:a xmlns:p=\"urn:x\"/>",
        "<a xmlns=\"urn:y\"><b/></a>",
        "<a>\xc3\xa9t\xc3\xa9</a>",
        "<a>\r\n</a>",
        "<!--\xc3\xa9--><a/>",
        "only text, no markup",
        "text alone &lt;a&gt; &amp; &#62; \"q\" 'a'\n\tend",
        "\xc3\xa9t\xc3\xa9, text alone",
        "  \n ",
        "lead &lt;in&gt; \"q\" > <b/> tail > &amp;",
        "\xc3\xa9 before <b/>",
        "lead<!-- c -->tail",
        "",
    };
    std::vector<std::string> all(std::begin(bodies), std::end(bodies));
    // Long values and texts whose escaped forms are several times their
    // length, and a batch of many elements.
    all.push_back("<a b='" + std::string(5000, '"') + "'>" + std::string(9000, '>') + "</a>");
    all.push_back(std::string(9000, 'x') + "<b/>" + std::string(300, '>'));
    // Twenty attributes, n0 to n19, each holding as many > as its number says: n3 has three
    // characters, which take twelve as &gt;. The list serves twice, at the top of the body and
    // inside b.
    std::string many = "<a";
    for (int i = 0; i < 20; ++i)
        many += " n" + std::to_string(i) + "=\"" + std::string(static_cast<size_t>(i), '>') + "\"";
    all.push_back(many + "/><b c='1'>" + many + "/></b>");
    std::string lines = "<a>";
    for (int i = 0; i < 50; ++i)
        lines += "a line of its text, \"quoted\"\n\t";
    all.push_back(lines + "</a>");
    // A byte that has no escaped form, or that needs one, after a long run.
    for (const char* tail : {"\xc3\xa9", "&#13;", "&#127;", "&#9;", "&gt;", "\"", "&amp;"}) {
        // 26 plain characters come before each tail. The attribute form on the next line uses
        // single quotes so that the bare double quote among the tails is legal in it.
        all.push_back("<a>0123456789abcdef0123456789" + std::string(tail) + "x</a>");
        all.push_back("<a b='0123456789abcdef0123456789" + std::string(tail) + "x'/>");
    }
    std::string batch = "<Batch Source=\"Recorder 7\">";
    for (int i = 0; i < 500; ++i)
        batch +=
            "<Item Id=\"" + std::to_string(i) + "\" Unit=\"V\">event " + std::to_string(i * 7) + "</Item>";
    all.push_back(batch + "</Batch>");
    for (const std::string& body : all) {
        SCOPED_TRACE(body.substr(0, 80));
        const std::string text = std::string("<M Code=\"QueueIsFull\">") + body + "</M>";
        xmlDocPtr tree = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        ASSERT_NE(nullptr, tree);
        // The expected text comes by way of a full tree, the actual one by the binding's Read
        // below, so no result is written down by hand. GetXmlContent's text is kept in a string,
        // so the tree can go before the comparison.
        const std::string expected = GetXmlContent(xmlDocGetRootElement(tree));
        xmlFreeDoc(tree);

        TBodyRecord r;
        TXmlElementRoot<TBodyRecord, std::string> root("M", &r, &TBodyRecord::Body, 0);
        TXmlDump dump(0, text);
        ASSERT_TRUE(dump.Read(&root));
        EXPECT_EQ(expected, r.Body);
        EXPECT_EQ(3, r.Code);
    }
}

// Bodies near the plain form that messages have, each changed in a few
// bytes: read inside a message, each reads as the tree writes it or fails as
// the parser fails it; written, each well-formed one goes out as it stands.
TEST_F(XmlConfigTest, BodiesNearThePlainFormReadAndWriteAsTheParserHasThem)
{
    // Some seeds are broken before any change: the fourth repeats the attribute b. Both outcomes
    // are therefore compared from the start.
    std::vector<std::string> seeds = {
        "<Batch Source=\"R 7\" Count=\"0\"><Item Id=\"1\" Unit=\"V\">event 1</Item><Item Id=\"2\"/></Batch>",
        "<a b=\"1\" c=\"\">t\n\tu<d.e-f_g/>\"q'</a>x",
        "<a><b><c/></b>text</a><a/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a xmlns=\"urn:x\"/>",
        "<a></a>",
        "<x:a/>",
        "<a>]]&gt;</a>",
    };
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    deep += "x";
    for (int i = 0; i < 300; ++i)
        deep += "</d>";
    seeds.push_back(deep);
    // 40 attributes over 35 names: i = 35 gives n0 again, so this start tag has duplicates, n0 to
    // n4, and is not well-formed.
    std::string wide = "<a";
    for (int i = 0; i < 40; ++i)
        wide += " n" + std::to_string(i % 35) + "=\"v\"";
    seeds.push_back(wide + "/>");
    const std::string alphabet = "<>/=\"' &a:_-.1x\n\t\r!?]";
    std::vector<std::string> bodies = seeds;
    // A fixed start value gives the same bodies on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and the shift drops the low bits, which repeat
    // after short periods in such a generator.
    unsigned state = 12345;
    const auto next = [&state](size_t n) {
        state = state * 1103515245u + 12345u;
        return static_cast<size_t>((state >> 8) % n);
    };
    for (const std::string& seed : seeds) {
        for (int variant = 0; variant < 400; ++variant) {
            std::string body = seed;
            // One to three changes. An erase can empty the text, and next(0) would divide by zero,
            // hence the second condition.
            for (size_t changes = 1 + next(3); changes > 0 && !body.empty(); --changes) {
                const size_t at = next(body.size());
                switch (next(3)) {
                case 0: body[at] = alphabet[next(alphabet.size())]; break;
                case 1: body.insert(at, 1, alphabet[next(alphabet.size())]); break;
                default: body.erase(at, 1); break;
                }
            }
            bodies.push_back(body);
        }
    }
    // A message reads where the tree parser reads it, its body as the tree
    // writes it.
    const auto readsAsTheTree = [](const std::string& text) {
        xmlDocPtr tree = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        // Copied out of the tree before it is freed; with no tree the text stays empty and is not
        // compared.
        const std::string expected = tree ? GetXmlContent(xmlDocGetRootElement(tree)) : std::string();
        if (tree)
            xmlFreeDoc(tree);
        TBodyRecord r;
        TXmlElementRoot<TBodyRecord, std::string> root("M", &r, &TBodyRecord::Body, 0);
        TXmlDump dump(0, text);
        EXPECT_EQ(tree != nullptr, dump.Read(&root));
        if (tree) {
            EXPECT_EQ(expected, r.Body);
        }
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 120));
        readsAsTheTree("<M Code=\"QueueIsFull\">" + body + "</M>");
        // Parsed into a document of its own: the parser keeps the namespace
        // it makes up for an undeclared prefix with the document, which goes
        // with it.
        xmlDocPtr chunkDoc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr list = nullptr;
        // 0 means that the body is well-formed as content. The list it gives back is not linked
        // into chunkDoc, so it is freed on its own, and before the document that its nodes refer
        // to.
        const int rc =
            xmlParseBalancedChunkMemory(chunkDoc, nullptr, nullptr, 0, BAD_CAST body.c_str(), &list);
        if (list)
            xmlFreeNodeList(list);
        xmlFreeDoc(chunkDoc);
        TBodyRecord w;
        w.Body = body;
        TXmlElementRoot<TBodyRecord, std::string> out("M", &w, &TBodyRecord::Body, 0);
        TXmlDump written(0);
        ASSERT_TRUE(written.Write(&out));
        // w.Code stays 0, which Codes names Success, hence this start tag around an unchanged
        // body.
        const bool asItStands = written.GetText() == "<M Code=\"Success\">" + body + "</M>";
        // Nothing is asked here of a body with a carriage return, which a parser would change to a
        // newline, or of one of blanks alone.
        if (rc == 0 && body.find('\r') == std::string::npos &&
            body.find_first_not_of(" \n\t") != std::string::npos) {
            EXPECT_TRUE(asItStands) << written.GetText();
        }
        // Broken markup cannot go out as markup, so it must be changed by escaping: "<a" becomes
        // "&lt;a". Without < or & no such change is sure, so nothing is asked.
        if (rc != 0 && body.find_first_of("<&") != std::string::npos) {
            EXPECT_FALSE(asItStands) << written.GetText();
        }
    }
    // The message's own start tag in other forms.
    for (const char* start :
         {"<M Code=\"QueueIsFull\" >", "<M\nCode='QueueIsFull'>", "<M Other=\"a>b\" Code=\"QueueIsFull\">",
          "<M Other='\"/>' Code=\"QueueIsFull\">", "<M Code=\"QueueIsFull\" Code=\"QueueIsFull\">",
          "<M Code=\"QueueIsFull\"/>"}) {
        // In two of the forms a > stands inside a quoted value, so the tag does not end at the
        // first one. The doubled Code and the self-closed M make the message broken, and Read must
        // fail with the parser.
        SCOPED_TRACE(start);
        readsAsTheTree(start + seeds[0] + "</M>");
    }
}

// A written message is the text that the library's writer makes of the same
// document, whatever its values and body hold.
TEST_F(XmlConfigTest, WrittenTextIsTheLibraryWritersText)
{
    const auto writerText = [](const TXmlDump& dump) {
        xmlBufferPtr buffer = xmlBufferCreate();
        // Serializes the root of the document that the dump still holds after the write, with no
        // indentation; the text is copied before the buffer is freed.
        xmlNodeDump(buffer, dump.Document(), dump.Document()->children, 0, 0);
        std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                         static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        return text;
    };
    for (const char* value :
         {"", "plain", "<&>\"'", "tab\there\nline\rreturn", "\xc3\xa9t\xc3\xa9", "a]]>b"}) {
        SCOPED_TRACE(value);
        TRecord w;
        w.Text = value;
        w.Number = -17;
        w.Items = {TItem{value}, TItem{"b"}};
        TXmlElementRoot<TRecord, void> root("R", &w, nullptr, 0);
        TXmlDump dump(0);
        ASSERT_TRUE(dump.Write(&root));
        EXPECT_EQ(writerText(dump), dump.GetText());
    }
    for (const char* body : {"<Batch><Item Id=\"1\">e &amp; f</Item></Batch>", "a < b & c > d", "x<y",
                             "\xc3\xa9 text", "<a>\xc3\xa9</a>", "tab\t\r\n", "<!-- c --><a/>"}) {
        SCOPED_TRACE(body);
        TBodyRecord w;
        w.Body = body;
        TXmlElementRoot<TBodyRecord, std::string> root("M", &w, &TBodyRecord::Body, 0);
        TXmlDump dump(0);
        ASSERT_TRUE(dump.Write(&root));
        EXPECT_EQ(writerText(dump), dump.GetText());
    }
}

// A text that does not parse is refused with the parser's messages once.
TEST_F(XmlConfigTest, BrokenBodyIsReportedOnce)
{
    for (const char* text : {"<M Code=\"Success\"><a></M>", "<M Code=\"Success\"><a>&nope;</a></M>"}) {
        SCOPED_TRACE(text);
        TBodyRecord r;
        TXmlElementRoot<TBodyRecord, std::string> root("M", &r, &TBodyRecord::Body, 0);
        TXmlDump dump(0, text);
        EXPECT_FALSE(dump.Read(&root));
        EXPECT_EQ(TXmlStream::StatusNotWellFormed, dump.Status());

        // The same text read into a record without a body gives the parser's messages for one
        // parse. Equal texts show that the body's way does not add them a second time.
        TRecord other;
        TXmlElementRoot<TRecord, void> plain("M", &other, nullptr, 0);
        TXmlDump reference(0, text);
        EXPECT_FALSE(reference.Read(&plain));
        EXPECT_FALSE(dump.Errors().empty());
        EXPECT_EQ(reference.Errors(), dump.Errors());
    }
}

TEST(XmlSetUpDeathTest, FirstStreamTakesTheDefaultEncodingFromTheCodePage)
{
    // This style runs the test in a freshly started process, where no stream exists yet. A plain
    // fork would inherit a first stream made by an earlier test, and the code page would not be
    // read again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The encoding travels back as the exit status, and setenv stays inside the child. 1250 gives
    // XML_CHAR_ENCODING_8859_2, in line with the 11 in the page table above.
    EXPECT_EXIT(
        {
            setenv("CORVANE_CODEPAGE", "1250", 1);
            TXmlDump first(0);
            std::exit(GetDefaultEncoding());
        },
        ::testing::ExitedWithCode(XML_CHAR_ENCODING_8859_2), "");
}

} // namespace
