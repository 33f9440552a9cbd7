// The four exchange messages with the suite, written and read through the
// XML binding: exact texts, the reader's root-name test, failures with their
// trace lines and stream status.
#include "src/cpp/suite/WoxMessages.h"

#include "TraceCapture.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace Mirel::Wox;
using xml_test::TraceCapture;

namespace {

// The expected texts embed this string as it stands, so braces, hyphens and upper-case digits must
// be just what the binding's GUID writer gives.
const char* const kGuidText = "{6B29FC40-CA47-101B-B31D-00C04FD430C8}";

TEST(WoxMessagesWrite, ActionResponseIsOneEmptyElementWithItsTwoAttributes)
{
    Action::TResponse response;
    response.m_MessageGuid = xml_test::Guid(kGuidText);
    // A negative code, so that the expected text also covers the sign.
    response.m_iResponseCode = -5;
    const std::string text = WriteWoxMessage(response, kActionResponseRoot);
    EXPECT_EQ(std::string("<SorrelLinkActionResponse MessageGUID=\"") + kGuidText +
                  "\" ResponseCode=\"-5\"/>",
              text);
    // An empty string is the only passing result: a missing xmllint or a failed temporary file
    // also gives some text, so this check cannot pass without the tool having run.
    EXPECT_EQ("", xml_test::Xmllint(text));
}

TEST(WoxMessagesWrite, RecordsWithoutFieldsAreEmptyElements)
{
    Shutdown::TRequest shutdown;
    Started::TRequest started;
    // A record without fields still needs its root element, since the name alone tells the reader
    // which message it is.
    EXPECT_EQ("<Shutdown/>", WriteWoxMessage(shutdown, kShutdownRoot));
    EXPECT_EQ("<SorrelLinkStarted/>", WriteWoxMessage(started, kStartedRoot));
    EXPECT_EQ("", xml_test::Xmllint("<Shutdown/>"));
}

TEST(WoxMessagesWrite, ActionRequestEscapesWhatXmlRequires)
{
    Action::TRequest request;
    request.m_MessageGuid = xml_test::Guid(kGuidText);
    // The value holds an ampersand, double quotes and both angle brackets, which must be escaped,
    // beside backslashes and blanks, which must come through unchanged.
    request.m_sWorkingDir = "C:\\Sorrel Data\\A&B \"quoted\" <x>";
    const std::string text = WriteWoxMessage(request, kActionRequestRoot);
    EXPECT_EQ(std::string("<SorrelLinkActionRequest MessageGUID=\"") + kGuidText +
                  "\" WorkingDir=\"C:\\Sorrel Data\\A&amp;B &quot;quoted&quot; &lt;x&gt;\"/>",
              text);
    EXPECT_EQ("", xml_test::Xmllint(text));

    // Reading the text into a second object shows that the escapes are undone again: the member
    // compares equal to the unescaped original, not to the text of the attribute.
    Action::TRequest back;
    ASSERT_TRUE(com::xml::ReadXmlString(back, kActionRequestRoot, text));
    EXPECT_EQ(request.m_sWorkingDir, back.m_sWorkingDir);
    EXPECT_EQ(kGuidText, xml_test::GuidText(back.m_MessageGuid));
}

TEST(WoxMessagesWrite, WritingTracesEachStepAtTheBindingsLevel)
{
    // The capture has to exist before the write, whose lines it collects.
    TraceCapture trace("l");
    Action::TResponse response;
    WriteWoxMessage(response, kActionResponseRoot);
    const auto lines = trace.Lines();
    // An ASSERT, because the lines are indexed below and a shorter list would be read past its
    // end.
    ASSERT_EQ(3u, lines.size()) << trace.Text();
    EXPECT_EQ("TXmlElementRoot<>::DoWrite [SorrelLinkActionResponse]", lines[0].message);
    EXPECT_EQ("TXmlElementEmpty::WriteNode [SorrelLinkActionResponse]", lines[1].message);
    // The response was left at its defaults, yet both attributes are counted: a default value does
    // not drop an attribute.
    EXPECT_EQ("WriteAttributes of node [SorrelLinkActionResponse] (2 attributes)", lines[2].message);
    for (const auto& l : lines) {
        EXPECT_EQ('l', l.level);
        EXPECT_TRUE(l.located);
    }
}

// One incoming text, read by ReadXmlString and, unchecked, by a dump stream.
struct ReadCase {
    const char* name;
    std::string text;
    bool recognised;                // ReadXmlString's result
    std::vector<std::string> trace; // its E lines
    bool readable;                  // TXmlDump::Read of the text
    int status;                     // the stream's status after that
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ReadCase; without it a case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The escapes here are the ones the parameterised test expects to see undone in m_sWorkingDir.
// kDeclared is built from this string during static initialisation, so this definition must come
// before it.
const std::string kValid = std::string("<SorrelLinkActionRequest MessageGUID=\"") + kGuidText +
                           "\" WorkingDir=\"D:\\Recorder Data\\A &amp; B &quot;1&quot;\"/>";
const std::string kMissingGuid = "<SorrelLinkActionRequest WorkingDir=\"D:\\x\"/>";
// The GUID breaks off after its first group, so the attribute is there but its value cannot be
// read, unlike kMissingGuid, where the attribute itself is absent.
const std::string kShortGuid = "<SorrelLinkActionRequest MessageGUID=\"{6B29FC40}\" WorkingDir=\"x\"/>";
// The wanted name is a prefix of this one. The table expects trace lines here but none for another
// message, so such a text gets past the first look at its beginning and is refused only by the
// comparison of the whole name.
const std::string kLongerRoot =
    std::string("<SorrelLinkActionRequestX MessageGUID=\"") + kGuidText + "\" WorkingDir=\"x\"/>";
const std::string kDeclared = "<?xml version=\"1.0\"?>" + kValid;
// An ampersand followed by a blank starts no entity reference, which makes the text malformed and
// not merely a wrong message.
const std::string kBareAmpersand =
    std::string("<SorrelLinkActionRequest MessageGUID=\"") + kGuidText + "\" WorkingDir=\"A & B\"/>";

// The reader's closing trace line repeats the whole text, with a blank inside each quotation mark;
// the comparison is exact, so both blanks matter.
std::string Quoted(const std::string& text)
{
    return "error reading xml string : \" " + text + " \"";
}

class ReadActionRequest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadActionRequest, RecognisesOnlyItsOwnMessage)
{
    const ReadCase& c = GetParam();
    Action::TRequest request;
    {
        TraceCapture trace("E");
        EXPECT_EQ(c.recognised, com::xml::ReadXmlString(request, kActionRequestRoot, c.text));
        EXPECT_EQ(c.trace, trace.Messages()) << trace.Text();
        // The members are compared only after a successful read; the test expects nothing of their
        // content after a refusal.
        if (c.recognised) {
            EXPECT_EQ(kGuidText, xml_test::GuidText(request.m_MessageGuid));
            EXPECT_EQ("D:\\Recorder Data\\A & B \"1\"", request.m_sWorkingDir);
        }
    }
    com::xml::TXmlDump dump(c.text);
    com::xml::TXmlElementRoot<Action::TRequest, void> root(kActionRequestRoot, &request, nullptr, 0);
    EXPECT_EQ(c.readable, dump.Read(root));
    EXPECT_EQ(c.status, dump.GetStatus());
    // Error text and status must agree in both directions: a malformed text leaves messages, while
    // one that was read, or was rejected only by the binding, leaves none.
    EXPECT_EQ(c.status == com::xml::TXmlStream::StatusNotWellFormed, !dump.GetErrors().empty())
        << dump.GetErrors();
}

// The two readers may disagree on a row. With a leading line feed the root's name starts at index
// 2 instead of 1, so ReadXmlString refuses the text silently, while the stream skips the blank and
// reads it with status 0. The trace lines run from the inside out: for the short GUID first the
// value, then the attribute of its element, then the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadActionRequest,
    ::testing::Values(ReadCase{"valid", kValid, true, {}, true, 0},
                      // Not at byte index 1: not this message, and nothing is traced.
                      ReadCase{"leading_line_feed", "\n" + kValid, false, {}, true, 0},
                      ReadCase{"xml_declaration", kDeclared, false, {}, false, 4},
                      ReadCase{"other_message", "<Shutdown/>", false, {}, false, 1},
                      ReadCase{"longer_root_name",
                               kLongerRoot,
                               false,
                               {"ERROR: node [SorrelLinkActionRequest] is required", Quoted(kLongerRoot)},
                               false,
                               1},
                      ReadCase{"missing_guid",
                               kMissingGuid,
                               false,
                               {"ERROR: while parsing attribute of [SorrelLinkActionRequest] : MessageGUID",
                                Quoted(kMissingGuid)},
                               false,
                               1},
                      ReadCase{"short_guid",
                               kShortGuid,
                               false,
                               {"Error while parsing attribute [MessageGUID] xml-content = [{6B29FC40}]",
                                "ERROR: while parsing attribute of [SorrelLinkActionRequest] : MessageGUID",
                                Quoted(kShortGuid)},
                               false,
                               1}));

TEST(ReadActionRequestNotWellFormed, TracesLibxmlsReasons)
{
    Action::TRequest request;
    TraceCapture trace("E");
    EXPECT_FALSE(com::xml::ReadXmlString(request, kActionRequestRoot, kBareAmpersand));
    const auto messages = trace.Messages();
    // Both messages are indexed below, hence the ASSERT.
    ASSERT_EQ(2u, messages.size()) << trace.Text();
    EXPECT_EQ(Quoted(kBareAmpersand), messages[0]);
    // A result of 0 means that the message begins with this prefix. Of libxml2's own wording only
    // the parser function's name is expected, so the rest of the message may differ.
    EXPECT_EQ(0u, messages[1].find("libxml2: ")) << messages[1];
    EXPECT_NE(std::string::npos, messages[1].find("xmlParseEntityRef")) << messages[1];
}

TEST(ReadActionResponse, ReadsTheCodeAndRejectsText)
{
    const std::string head = std::string("<SorrelLinkActionResponse MessageGUID=\"") + kGuidText + "\"";
    Action::TResponse response;
    // Numbers are read as a formatted stream reads them: a leading blank is skipped, and "12abc"
    // stops at the first letter and gives 12. The object is reused, but as -17 and 12 differ, a
    // value left from the first read could not pass for the second.
    EXPECT_TRUE(com::xml::ReadXmlString(response, kActionResponseRoot, head + " ResponseCode=\" -17\"/>"));
    EXPECT_EQ(-17, response.m_iResponseCode);
    EXPECT_TRUE(com::xml::ReadXmlString(response, kActionResponseRoot, head + " ResponseCode=\"12abc\"/>"));
    EXPECT_EQ(12, response.m_iResponseCode);

    // No digit at all, nothing at all, and a number beyond 2147483647, the largest 32-bit int:
    // each must fail instead of giving 0 or a clipped value.
    for (const char* bad : {"abc", "", "99999999999"}) {
        // A new capture for each value, since the count of three holds for one refusal.
        TraceCapture trace("E");
        const std::string text = head + " ResponseCode=\"" + bad + "\"/>";
        EXPECT_FALSE(com::xml::ReadXmlString(response, kActionResponseRoot, text)) << bad;
        const auto messages = trace.Messages();
        ASSERT_EQ(3u, messages.size()) << trace.Text();
        EXPECT_EQ(std::string("Error while parsing attribute [ResponseCode] xml-content = [") + bad + "]",
                  messages[0]);
        EXPECT_EQ("ERROR: while parsing attribute of [SorrelLinkActionResponse] : ResponseCode", messages[1]);
    }
}

TEST(ReadShutdown, NamesAreCaseSensitiveAndLeadingBlanksAreNotTheMessage)
{
    Shutdown::TRequest shutdown;
    Started::TRequest started;
    EXPECT_TRUE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "<Shutdown/>"));
    // An attribute the record does not know is ignored, and a start and end tag count the same as
    // the empty-element form.
    EXPECT_TRUE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "<Shutdown extra=\"1\"></Shutdown>"));
    EXPECT_TRUE(com::xml::ReadXmlString(started, kStartedRoot, "<SorrelLinkStarted/>"));
    // Two top-level elements: the first is the message.
    EXPECT_TRUE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "<Shutdown/><Other/>"));
    // The capture begins after the successful reads, so the empty text expected below speaks for
    // the four refusals: wrong case, leading line breaks, no text, and an empty root name.
    TraceCapture trace("E");
    EXPECT_FALSE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "<shutdown/>"));
    EXPECT_FALSE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "\r\n\r\n<Shutdown/>"));
    EXPECT_FALSE(com::xml::ReadXmlString(shutdown, kShutdownRoot, ""));
    EXPECT_FALSE(com::xml::ReadXmlString(shutdown, "", "<Shutdown/>"));
    EXPECT_EQ("", trace.Text());

    // The stream itself skips leading blanks.
    com::xml::TXmlDump dump("\r\n\t <Shutdown/>");
    com::xml::TXmlElementRoot<Shutdown::TRequest, void> root(kShutdownRoot, &shutdown, nullptr, 0);
    EXPECT_TRUE(dump.Read(root));
}

} // namespace

TEST(ReadShutdown, DocumentTypesAndEntitiesAreRefused)
{
    Shutdown::TRequest shutdown;
    TraceCapture trace("E");
    // An entity that no document type declares.
    EXPECT_FALSE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "<Shutdown>&x;</Shutdown>"));
    // The same undeclared entity inside an attribute value, which the parser handles apart from
    // element content.
    EXPECT_FALSE(com::xml::ReadXmlString(shutdown, kShutdownRoot, "<Shutdown a=\"&x;\"/>"));
    // A document type with an external entity is not read at all.
    for (const char* text :
         {"<!DOCTYPE Shutdown [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><Shutdown>&x;</Shutdown>",
          "<!DOCTYPE Shutdown SYSTEM \"http://127.0.0.1:9/x.dtd\"><Shutdown/>"}) {
        // These texts go straight to the stream: they do not have the root's name at index 1, so
        // ReadXmlString could refuse them without parsing, which would show nothing about document
        // types.
        com::xml::TXmlDump dump(text);
        com::xml::TXmlElementRoot<Shutdown::TRequest, void> root(kShutdownRoot, &shutdown, nullptr, 0);
        EXPECT_FALSE(dump.Read(root)) << text;
        // The status tells the parser's refusal from one by the binding; the root element is the
        // wanted one in both texts, so its name is no reason to refuse them.
        EXPECT_EQ(com::xml::TXmlStream::StatusNotWellFormed, dump.GetStatus()) << text;
    }
}
