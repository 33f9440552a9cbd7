// Request texts as they go on the wire, and how answers of every shape read.
#include "LibSrc/Hopper/HopperDocuments.h"
#include "LibSrc/Hopper/HopperServer.h"

#include "MqServer.h"

#include "SharedUnit/Common/Hvsassert.h"

#include <gtest/gtest.h>

#include <functional>

#include <libxml/parser.h>
#include <libxml/tree.h>

using namespace HarlVontar;
using namespace HarlVontar::Hopper;
using hoppertest::TraceCapture;

namespace {

// Turns records into request texts and answer texts into records, without a connection. Request
// and Answer both bind a record to a document root named after the command: Request writes that
// root out, while Answer parses a text into the caller's record through it and reports a rejected
// text as false. The fixture holds the process-wide default encoding at a known value during a
// test and puts the former one back afterwards. Most tests run tables of texts through these two
// helpers, and some also check the trace.
template <class T>
std::string Request(const char* command, T record)
{
    auto root = MakeCommandRoot(command, record);
    return WriteDocument(root, command);
}

// Reads the answer; false when it raised invalid_answer for the command.
template <class T>
bool Answer(const char* command, const std::string& text, T& record)
{
    // The root refers to the caller's record, so ParseAnswer fills the record without being given
    // it.
    auto root = MakeCommandRoot(command, record);
    try {
        ParseAnswer(root, text, command);
        return true;
    } catch (const TServer::invalid_answer& e) {
        // The exception must carry the command it was raised for, both in its text and as a
        // separate value. Exceptions of other types are not caught here and fail the test.
        EXPECT_EQ(std::string("Bad answer for command [") + command + "]", e.what());
        EXPECT_EQ(command, e.GetCommandName());
        return false;
    }
}

class DocumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first stream of the process sets the default encoding once.
        TXmlDump first(0);
        // The switch must follow the first stream. A stream made later as the first one would set
        // the default itself and replace the value chosen here.
        m_previous = SetDefaultEncoding(XML_CHAR_ENCODING_ERROR);
    }
    // This also undoes a switch made inside a test, as the Latin-1 test does, because m_previous
    // dates from before SetUp changed the value.
    void TearDown() override { SetDefaultEncoding(m_previous); }
    int m_previous = 0;
};

// The attributes appear in a fixed order because the expected texts are compared as whole strings.
// The element name comes from the command argument, which is why a Message::TRequest can be
// written as GetMessage.
TEST_F(DocumentsTest, RequestTextsAreSingleElementsInDeclarationOrder)
{
    Register::TRequest reg;
    reg.Version = ProtocolVersion;
    EXPECT_EQ("<Register Version=\"1.5\"/>", Request("Register", reg));

    CreateQueue::TRequest create;
    create.Name = "q1";
    create.Capacity = 100;
    EXPECT_EQ("<CreateQueue Name=\"q1\" Capacity=\"100\"/>", Request("CreateQueue", create));
    // A negative capacity is written as it stands; no range check happens on this side.
    create.Capacity = -5;
    EXPECT_EQ("<CreateQueue Name=\"q1\" Capacity=\"-5\"/>", Request("CreateQueue", create));

    const std::string list = Request("GetQueueList", GetQueueList::TRequest());
    EXPECT_EQ("<GetQueueList/>", list);
    // The length is 1 + 12 + 2 for the bracket, the name and the closing pair, so no XML
    // declaration, line end or NUL is added.
    EXPECT_EQ(15u, list.size());

    Message::TRequest get;
    // Leading and trailing spaces belong to the queue name and must survive the writing.
    get.Queue = " spaced name ";
    get.Timeout = -1;
    EXPECT_EQ("<GetMessage Queue=\" spaced name \" Timeout=\"-1\"/>", Request("GetMessage", get));

    DeleteQueue::TRequest del;
    del.Name = "a\"b<c&d";
    EXPECT_EQ("<DeleteQueue Name=\"a&quot;b&lt;c&amp;d\"/>", Request("DeleteQueue", del));

    EXPECT_EQ("<GetServerInfo/>", Request("GetServerInfo", GetServerInfo::TRequest()));
}

// A body that parses as XML content goes in unchanged, and one that doesn't is escaped as a whole.
// In "<a><b></a>" the tags don't match, so even its brackets around valid names become &lt; and
// &gt;. An empty body leaves the element self-closed.
TEST_F(DocumentsTest, PutMessageBodyIsMarkupWhenItParsesAndEscapedTextOtherwise)
{
    const struct {
        std::string body;
        std::string text;
    } cases[] = {
        {"Shutdown", "<PutMessage Queue=\"q\">Shutdown</PutMessage>"},
        {"<Order Id=\"7\"/>", "<PutMessage Queue=\"q\"><Order Id=\"7\"/></PutMessage>"},
        {"<Shutdown/>", "<PutMessage Queue=\"q\"><Shutdown/></PutMessage>"},
        {"a < b", "<PutMessage Queue=\"q\">a &lt; b</PutMessage>"},
        {"x & y", "<PutMessage Queue=\"q\">x &amp; y</PutMessage>"},
        {"<a><b></a>", "<PutMessage Queue=\"q\">&lt;a&gt;&lt;b&gt;&lt;/a&gt;</PutMessage>"},
        // Well-formed markup goes out as it was written.
        {"<a x='1'>t &amp; <b/></a>", "<PutMessage Queue=\"q\"><a x='1'>t &amp; <b/></a></PutMessage>"},
        {"]]>", "<PutMessage Queue=\"q\">]]&gt;</PutMessage>"},
        {"", "<PutMessage Queue=\"q\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        PutMessage::TRequest put;
        put.Queue = "q";
        put.Body = c.body;
        EXPECT_EQ(c.text, Request("PutMessage", put));
    }
}

TEST_F(DocumentsTest, UnwritableUserDataRaisesAnExceptionAndSendsNothing)
{
    PutMessage::TRequest put;
    put.Queue = "q";
    // The length 12 counts 6 letters, the NUL and 5 letters. Without it the string would end at
    // "before" and the request would be valid.
    put.Body = std::string("before\0after", 12);
    EXPECT_THROW(Request("PutMessage", put), HarlVontar::assert_exception);

    // The body is made valid again, so that only the queue name can cause the second failure.
    put.Body = "ok";
    put.Queue = "\xff\xfe"; // not UTF-8, and no converter for it
    TraceCapture trace;
    try {
        Request("PutMessage", put);
        // ADD_FAILURE doesn't leave the test, so the trace checks below still run when no
        // exception comes.
        ADD_FAILURE() << "no assertion";
    } catch (const HarlVontar::assert_exception& e) {
        EXPECT_EQ("buffer.Write(root)", e.Expression());
        EXPECT_EQ("HopperServer", e.File());
        // The assertion reports a fixed file name and line number. They are part of the expected
        // behaviour, as is the trace text below that repeats them, and have nothing to do with
        // positions in this test.
        EXPECT_EQ(158, e.Line());
    }
    EXPECT_TRUE(trace.Contains("ERROR: while encoding ["));
    EXPECT_TRUE(trace.Contains("Request of command [PutMessage] cannot be written"));
    EXPECT_TRUE(trace.Contains("Assertion failed: buffer.Write(root), file:HopperServer , line 158 ."));
}

TEST_F(DocumentsTest, Latin1TextsAreConvertedBothWays)
{
    // From here on, strings in records are Latin-1, where the single byte E9 is the letter that
    // UTF-8 writes as C3 A9.
    SetDefaultEncoding(XML_CHAR_ENCODING_8859_1);
    PutMessage::TRequest put;
    put.Queue = "caf\xe9";
    put.Body = "\xe9t\xe9 < hiver";
    // Both forms are UTF-8 XML: the character reference in the attribute, the
    // UTF-8 bytes in the content.
    EXPECT_EQ("<PutMessage Queue=\"caf&#xE9;\">\xc3\xa9t\xc3\xa9 &lt; hiver</PutMessage>",
              Request("PutMessage", put));

    Message::TAnswer answer;
    ASSERT_TRUE(
        Answer("GetMessage", "<GetMessage Return=\"Success\">\xc3\xa9t\xc3\xa9</GetMessage>", answer));
    // The two UTF-8 bytes must come back as one Latin-1 byte, so the record has 3 characters and
    // not 5.
    EXPECT_EQ("\xe9t\xe9", answer.Body);
}

// Only white space may stand in front of the root: a declaration, a comment or text there makes
// the answer invalid. A well-formed second element after the root is ignored, but an unclosed one
// is an error. Return must match a known name exactly, so another case, a trailing space or a
// number is rejected.
TEST_F(DocumentsTest, CreateQueueAnswers)
{
    const struct {
        std::string text;
        bool valid;
        int code;
    } cases[] = {
        {"<CreateQueue Return=\"Success\"/>", true, Success},
        {"<CreateQueue Return=\"QueueAlreadyExist\"/>", true, QueueAlreadyExist},
        {"<CreateQueue Return=\"IncompatibleVersion\"/>", true, IncompatibleVersion},
        {"\r\n\t  \n<CreateQueue Return=\"Success\"/>", true, Success},
        {"<CreateQueue Return=\"Success\" Extra=\"1\"/>", true, Success},
        {"<CreateQueue Return=\"Success\"/><Second/>", true, Success},
        {"<CreateQueue Return=\"Timeout\">ignored <b/></CreateQueue>", true, Timeout},
        {"<DeleteQueue Return=\"Success\"/>", false, 0},
        {"<createqueue Return=\"Success\"/>", false, 0},
        {"<CreateQueue Return=\"success\"/>", false, 0},
        {"<CreateQueue Return=\"Success \"/>", false, 0},
        {"<CreateQueue Return=\"7\"/>", false, 0},
        {"<CreateQueue Return=\"0\"/>", false, 0},
        {"<CreateQueue/>", false, 0},
        {"<?xml version=\"1.0\"?><CreateQueue Return=\"Success\"/>", false, 0},
        {"<!-- first --><CreateQueue Return=\"Success\"/>", false, 0},
        {"text<CreateQueue Return=\"Success\"/>", false, 0},
        {"<CreateQueue Return=\"Success\"/><Unbalanced>", false, 0},
        {"<CreateQueue Return=\"Success\">", false, 0},
        {"", false, 0},
        {"   ", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TraceCapture trace;
        CreateQueue::TAnswer answer;
        EXPECT_EQ(c.valid, Answer("CreateQueue", c.text, answer));
        if (c.valid) {
            // Invalid rows carry 0 only as a filler, so the code is compared just for valid ones.
            EXPECT_EQ(c.code, answer.Return);
        }
        // A rejected answer is traced with its full text, and an accepted one must not leave that
        // trace.
        EXPECT_EQ(!c.valid, trace.Contains("[E] Invalid answer\n" + c.text + "\n"));
    }
}

TEST_F(DocumentsTest, WrongRootNamesTheRequiredNode)
{
    TraceCapture trace;
    CreateQueue::TAnswer answer;
    EXPECT_FALSE(Answer("CreateQueue", "<DeleteQueue Return=\"Success\"/>", answer));
    // The trace names the node that was expected, not the one that was found.
    EXPECT_TRUE(trace.Contains("ERROR: node [CreateQueue] is required"));
}

// Attributes are found by name, so their order is free. An empty ServerVersion counts as present,
// while a missing one makes the answer invalid.
TEST_F(DocumentsTest, RegisterAndServerInfoAnswers)
{
    const struct {
        std::string text;
        bool valid;
        std::string version;
    } registers[] = {
        {"<Register ServerVersion=\"2.0\" Return=\"Success\"/>", true, "2.0"},
        {"<Register ServerVersion=\"\" Return=\"Success\"/>", true, ""},
        {"<Register Return=\"Success\" ServerVersion=\"1.5\"/>", true, "1.5"},
        {"<Register Return=\"Success\"/>", false, ""},
        {"<Register ServerVersion=\"1.5\"/>", false, ""},
    };
    for (const auto& c : registers) {
        SCOPED_TRACE(c.text);
        Register::TAnswer answer;
        EXPECT_EQ(c.valid, Answer("Register", c.text, answer));
        if (c.valid) {
            EXPECT_EQ(c.version, answer.ServerVersion);
        }
    }

    // A leading space before the port number is skipped, so " 80" reads as 80. 70000 is above
    // 65535, the largest value an unsigned short port can hold, and is rejected instead of being
    // cut.
    const struct {
        std::string text;
        bool valid;
        unsigned short port;
    } infos[] = {
        {"<GetServerInfo Name=\"srv\" Port=\"3232\"/>", true, 3232},
        {"<GetServerInfo Name=\"srv\" Port=\" 80\"/>", true, 80},
        {"<GetServerInfo Name=\"srv\"/>", false, 0},
        {"<GetServerInfo Name=\"srv\" Port=\"x\"/>", false, 0},
        {"<GetServerInfo Name=\"srv\" Port=\"70000\"/>", false, 0},
        {"<GetServerInfo Port=\"1\"/>", false, 0},
    };
    for (const auto& c : infos) {
        SCOPED_TRACE(c.text);
        GetServerInfo::TAnswer answer;
        EXPECT_EQ(c.valid, Answer("GetServerInfo", c.text, answer));
        if (c.valid) {
            EXPECT_EQ("srv", answer.Name);
            EXPECT_EQ(c.port, answer.Port);
        }
    }
}

// Content that is only text is decoded, so "&#65;&amp;" becomes "A&". Content with elements or
// comments is kept as markup. The body is read whatever the return code is, but without Return the
// answer is invalid.
TEST_F(DocumentsTest, MessageBodiesReadBack)
{
    const struct {
        std::string text;
        bool valid;
        int code;
        std::string body;
    } cases[] = {
        {"<GetMessage Return=\"Success\"/>", true, Success, ""},
        {"<GetMessage Return=\"Success\">a &lt; b &#65;&amp;</GetMessage>", true, Success, "a < b A&"},
        {"<GetMessage Return=\"Success\"><Order Id=\"1\"/><B>t</B></GetMessage>", true, Success,
         "<Order Id=\"1\"/><B>t</B>"},
        {"<GetMessage Return=\"Success\">x<!--c-->y</GetMessage>", true, Success, "x<!--c-->y"},
        {"<GetMessage Return=\"QueueAlreadyExist\">body</GetMessage>", true, QueueAlreadyExist, "body"},
        {"<GetMessage Return=\"Timeout\"/>", true, Timeout, ""},
        {"<GetMessage>body</GetMessage>", false, 0, ""},
        {"<PeekMessage Return=\"Success\"/>", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Message::TAnswer answer;
        EXPECT_EQ(c.valid, Answer("GetMessage", c.text, answer));
        if (c.valid) {
            EXPECT_EQ(c.code, answer.Return);
            EXPECT_EQ(c.body, answer.Body);
        }
    }
}

// A body read back is the library writer's text of the content, whether it
// takes the short way for plain markup or the writer itself.
TEST_F(DocumentsTest, MessageBodiesReadBackAsTheWriterWritesThem)
{
    // Many of these bodies change when parsed and written again: single quotes become double,
    // &#65; becomes A, a tab or line end in an attribute becomes a space, and CR LF in text
    // becomes LF. Comparing with the source text would therefore be wrong.
    const char* const bodies[] = {
        "<Order Id=\"1\"/><B>t</B>",    "<a x='1' y=\"&quot;&lt;&gt;&amp;\">t &gt; u &amp; &#65;</a>",
        "<a x=\"tab\tnew\nline\"></a>", "<a>x<!-- note -->y<b><c/></b>z</a>text",
        "<a>\xc3\xa9t\xc3\xa9</a>",     "<a x=\"\xc3\xa9\">e</a>",
        "<a>line\r\nnext</a>",          "<a><![CDATA[<raw>]]></a>",
        "<a><?pi data?></a>",           "<p:a xmlns:p=\"urn:x\">t</p:a>",
        "<a xmlns=\"urn:y\"><b/></a>",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const std::string text = std::string("<GetMessage Return=\"Success\">") + body + "</GetMessage>";
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        ASSERT_NE(nullptr, doc);
        xmlBufferPtr buffer = xmlBufferCreate();
        // Only the children of the root are dumped, one after the other and without formatting, so
        // the wrapping GetMessage element is not part of the expected text.
        for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c; c = c->next)
            xmlNodeDump(buffer, doc, c, 0, 0);
        const std::string expected(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                   static_cast<size_t>(xmlBufferLength(buffer)));
        // The string above is a copy, so the buffer and the document can go now. Freeing them
        // before the next ASSERT matters because a failed ASSERT leaves the function at once.
        xmlBufferFree(buffer);
        xmlFreeDoc(doc);

        Message::TAnswer answer;
        ASSERT_TRUE(Answer("GetMessage", text, answer));
        EXPECT_EQ(expected, answer.Body);
    }
}

TEST_F(DocumentsTest, QueueListAnswers)
{
    GetQueueList::TAnswer answer;
    ASSERT_TRUE(Answer("GetQueueList", "<GetQueueList/>", answer));
    EXPECT_TRUE(answer.Queue.empty());

    // White space and comments between entries are skipped, but the first other element ends the
    // list. The queue named "after" follows <Other/> and is not read, which leaves 3 entries.
    ASSERT_TRUE(Answer("GetQueueList",
                       "<GetQueueList>\n<Queue Name=\"a\" MessageCount=\"1\" Capacity=\"2\"/>\n"
                       "<!-- between -->\n\n<Queue Name=\"b\" MessageCount=\"0\" Capacity=\"12abc\"/>"
                       "<Queue Name=\" c \" MessageCount=\"3\" Capacity=\"-1\">ignored</Queue>"
                       "<Other/><Queue Name=\"after\" MessageCount=\"9\" Capacity=\"9\"/>"
                       "</GetQueueList>",
                       answer));
    ASSERT_EQ(3u, answer.Queue.size());
    EXPECT_EQ("a", answer.Queue[0].Name);
    EXPECT_EQ(1, answer.Queue[0].MessageCount);
    EXPECT_EQ(2, answer.Queue[0].Capacity);
    // Digits are read up to the first other character, so "12abc" gives 12. Text without a leading
    // number, such as "abc" further down, is an error.
    EXPECT_EQ(12, answer.Queue[1].Capacity);
    EXPECT_EQ(" c ", answer.Queue[2].Name);
    EXPECT_EQ(-1, answer.Queue[2].Capacity);

    GetQueueList::TAnswer other;
    ASSERT_TRUE(Answer("GetQueueList",
                       "<GetQueueList><Other/><Queue Name=\"a\" MessageCount=\"1\" Capacity=\"2\"/>"
                       "</GetQueueList>",
                       other));
    // An unknown element in front of the first entry ends the list before it begins. The answer is
    // still valid, only empty.
    EXPECT_TRUE(other.Queue.empty());

    // These lists fail through a missing attribute, a text without digits, an empty text and a
    // lone sign. In the last one the first entry is good, and the second still makes the whole
    // list fail.
    for (const std::string bad : {
             "<GetQueueList><Queue Name=\"a\" Capacity=\"2\"/></GetQueueList>",
             "<GetQueueList><Queue Name=\"a\" MessageCount=\"1\" Capacity=\"abc\"/></GetQueueList>",
             "<GetQueueList><Queue Name=\"a\" MessageCount=\"1\" Capacity=\"\"/></GetQueueList>",
             "<GetQueueList><Queue Name=\"a\" MessageCount=\"1\" Capacity=\"1\"/>"
             "<Queue Name=\"b\" MessageCount=\"+\" Capacity=\"1\"/></GetQueueList>",
         }) {
        SCOPED_TRACE(bad);
        GetQueueList::TAnswer failed;
        // An entry is put in beforehand to show that a failed read neither clears the list nor
        // adds the entries read before the error.
        failed.Queue.push_back(GetQueueList::TQueueInfo{"kept", 1, 1});
        TraceCapture trace;
        EXPECT_FALSE(Answer("GetQueueList", bad, failed));
        // A failed list leaves the bound container as it was.
        ASSERT_EQ(1u, failed.Queue.size());
        EXPECT_EQ("kept", failed.Queue[0].Name);
        EXPECT_TRUE(trace.Contains("ERROR: while parsing node [Queue]; content = ["));
    }
}

// The binding that reads a list also writes it, so an answer record can be passed to Request. Each
// entry becomes a child element, with no white space between them.
TEST_F(DocumentsTest, QueueListWritesOneChildPerEntry)
{
    GetQueueList::TAnswer answer;
    answer.Queue.push_back(GetQueueList::TQueueInfo{"a", 1, 2});
    answer.Queue.push_back(GetQueueList::TQueueInfo{"b", 0, -1});
    EXPECT_EQ("<GetQueueList><Queue Name=\"a\" MessageCount=\"1\" Capacity=\"2\"/>"
              "<Queue Name=\"b\" MessageCount=\"0\" Capacity=\"-1\"/></GetQueueList>",
              Request("GetQueueList", answer));
}

} // namespace
