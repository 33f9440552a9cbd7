// XML streams: status values, document reset, error collection per stream,
// and the XML lock under several threads.
#include "com/xml/XmlDocument.h"
#include "src/cpp/suite/WoxMessages.h"

#include "XmlTestSupport.h"

#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Mirel::Wox;

namespace {

// A stream over a fixed document builder, to see what Read and Write do
// around Load and Save.
class TProbeStream : public com::xml::TXmlStream {
public:
    // The tests below expect 10 to name ISO-8859-1 in the document and 0 to leave it without an
    // encoding name.
    explicit TProbeStream(int encoding) : TXmlStream(encoding) {}
    // What Save returns; a test sets it to false to take Write through its failure path.
    bool saveResult = true;
    // A copy of the name, because the document that owns the original is replaced by the next
    // operation.
    std::string encodingSeen;
    int loads = 0;

protected:
    // Takes the place of a parser: it hangs one empty Shutdown element into the document it is
    // given and succeeds. A binding for another root then meets a sound document with the wrong
    // name.
    bool Load(xmlDocPtr& doc) override
    {
        ++loads;
        // The encoding pointer is null when the document names none, and a std::string must not be
        // built from null.
        encodingSeen = doc->encoding != nullptr ? reinterpret_cast<const char*>(doc->encoding) : "";
        // The document owns the node from here on and frees it with itself, so nothing is released
        // here.
        xmlDocSetRootElement(doc, xmlNewDocNode(doc, nullptr, BAD_CAST "Shutdown", nullptr));
        return true;
    }
    bool Save(xmlDocPtr doc) override
    {
        encodingSeen = doc->encoding != nullptr ? reinterpret_cast<const char*>(doc->encoding) : "";
        return saveResult;
    }
};

TEST(XmlStream, EveryOperationStartsOnAFreshDocumentWithTheSameEncodingName)
{
    TProbeStream stream(10);
    Shutdown::TRequest shutdown;
    com::xml::TXmlElementRoot<Shutdown::TRequest, void> root(kShutdownRoot, &shutdown, nullptr, 0);
    // Kept only to compare addresses: Read puts another document in its place, so this pointer
    // must not be followed afterwards.
    xmlDocPtr first = stream.GetDocument();
    EXPECT_TRUE(stream.Read(root));
    EXPECT_EQ("ISO-8859-1", stream.encodingSeen);
    EXPECT_NE(first, stream.GetDocument());
    EXPECT_EQ(com::xml::TXmlStream::StatusOk, stream.GetStatus());

    // The binding can still fill the document; only the saving fails, and Write must pass that on
    // as its result and its status.
    stream.saveResult = false;
    EXPECT_FALSE(stream.Write(root));
    EXPECT_EQ(com::xml::TXmlStream::StatusSaveFailed, stream.GetStatus());
    EXPECT_EQ("ISO-8859-1", stream.encodingSeen);
    // The failed save leaves the written root in the document. The check also makes sure that
    // Reset below has something to clear.
    ASSERT_NE(nullptr, xmlDocGetRootElement(stream.GetDocument()));

    stream.Reset();
    EXPECT_EQ(com::xml::TXmlStream::StatusOk, stream.GetStatus());
    EXPECT_EQ(nullptr, xmlDocGetRootElement(stream.GetDocument()));
}

TEST(XmlStream, ABindingThatRejectsTheDocumentGivesStatusOne)
{
    TProbeStream stream(0);
    Started::TRequest started;
    // Load builds a Shutdown element while this root asks for kStartedRoot, so loading succeeds
    // and the refusal comes from the binding alone.
    com::xml::TXmlElementRoot<Started::TRequest, void> root(kStartedRoot, &started, nullptr, 0);
    EXPECT_FALSE(stream.Read(root));
    EXPECT_EQ(com::xml::TXmlStream::StatusRejected, stream.GetStatus());
    EXPECT_EQ("", stream.encodingSeen);
}

TEST(XmlDump, AnEmptyTextIsNotAMessage)
{
    Shutdown::TRequest shutdown;
    com::xml::TXmlElementRoot<Shutdown::TRequest, void> root(kShutdownRoot, &shutdown, nullptr, 0);
    // Blanks are skipped, so the second text comes down to the first: no element is left to parse,
    // which counts as malformed and not as rejected.
    for (const char* text : {"", " \r\n\t"}) {
        com::xml::TXmlDump dump(text);
        EXPECT_FALSE(dump.Read(root));
        EXPECT_EQ(com::xml::TXmlStream::StatusNotWellFormed, dump.GetStatus());
    }
    // A comment alone is well-formed, but it is not the root element.
    com::xml::TXmlDump comment("<!-- nothing -->");
    EXPECT_FALSE(comment.Read(root));
    EXPECT_EQ(com::xml::TXmlStream::StatusRejected, comment.GetStatus());
}

TEST(XmlDump, ErrorsOfTheLastOperationOnly)
{
    Shutdown::TRequest shutdown;
    com::xml::TXmlElementRoot<Shutdown::TRequest, void> root(kShutdownRoot, &shutdown, nullptr, 0);
    // The tag is never closed, so the first read leaves libxml2 messages behind for the second
    // read to clear.
    com::xml::TXmlDump dump("<Shutdown");
    EXPECT_FALSE(dump.Read(root));
    EXPECT_EQ(com::xml::TXmlStream::StatusNotWellFormed, dump.GetStatus());
    EXPECT_FALSE(dump.GetErrors().empty());
    // GetText gives access to the stream's own text, so the same stream, with its old errors and
    // status, reads the corrected message.
    dump.GetText() = "<Shutdown/>";
    EXPECT_TRUE(dump.Read(root));
    EXPECT_EQ("", dump.GetErrors());
    EXPECT_EQ(com::xml::TXmlStream::StatusOk, dump.GetStatus());
}

TEST(XmlDump, LongLibxmlMessagesAreCut)
{
    // libxml2 names the mismatched tag in its message: 3000 characters.
    const std::string name(3000, 'N');
    // The end tag does not match, so the message would have to repeat the long name in full.
    com::xml::TXmlDump dump("<" + name + "></Other>");
    Shutdown::TRequest shutdown;
    com::xml::TXmlElementRoot<Shutdown::TRequest, void> root(kShutdownRoot, &shutdown, nullptr, 0);
    EXPECT_FALSE(dump.Read(root));
    const std::string& errors = dump.GetErrors();
    EXPECT_NE(std::string::npos, errors.find("Opening and ending tag mismatch: NNN")) << errors;
    // The beginning of the message was found above; the absence of all 3000 characters in a row
    // shows that its end was dropped.
    EXPECT_EQ(std::string::npos, errors.find(name)) << "a message was not cut";
}

// Four threads read and write messages at the same time, some of them
// malformed; each gets its own results and its own libxml2 messages.
TEST(XmlStreamThreads, EachStreamKeepsItsOwnResultsAndErrors)
{
    const int kThreads = 4;
    const int kRounds = 60;
    // All threads count here, hence the atomic. The reports need no lock: each thread appends only
    // to its own element, and the vector keeps its size while they run.
    std::atomic<int> failures{0};
    std::vector<std::string> reports(kThreads);
    auto worker = [&](int t) {
        std::string& report = reports[t];
        for (int i = 0; i < kRounds; ++i) {
            // For thread 2 in round 17 this gives "T2R17Z". The closing Z keeps round 1 from being
            // found in it, as "T2R1Z" does not occur there.
            const std::string marker = "T" + std::to_string(t) + "R" + std::to_string(i) + "Z";
            Action::TRequest request;
            // Different for every message, since the rounds stay below 1000: thread 2 in round 17
            // gets 2017. A result mixed up between threads would fail the comparison below.
            request.m_MessageGuid.Data1 = static_cast<uint32_t>(t * 1000 + i);
            request.m_sWorkingDir = "/data/" + marker + " & \"x\"";
            const std::string text = WriteWoxMessage(request, kActionRequestRoot);
            Action::TRequest back;
            if (!com::xml::ReadXmlString(back, kActionRequestRoot, text) ||
                back.m_sWorkingDir != request.m_sWorkingDir || back.m_MessageGuid != request.m_MessageGuid) {
                report += "round trip " + marker + " failed: " + text + "\n";
                ++failures;
            }
            // Of a thread's 60 rounds, 20 read a malformed text and 20 a rejected one; the
            // remaining 20, where i % 3 is 2, make the round trip only.
            if (i % 3 == 0) {
                // Not well-formed: a bare ampersand right after the marker.
                com::xml::TXmlDump dump("<SorrelLinkActionRequest WorkingDir=\"" + marker + "&\"/>");
                com::xml::TXmlElementRoot<Action::TRequest, void> root(kActionRequestRoot, &back, nullptr, 0);
                const bool read = dump.Read(root);
                const std::string& errors = dump.GetErrors();
                bool foreign = false;
                // Looks for the marker of any other thread, whatever its round, as a message that
                // reached the wrong stream may come from an earlier one.
                for (int o = 0; o < kThreads; ++o) {
                    if (o != t && errors.find("T" + std::to_string(o) + "R") != std::string::npos)
                        foreign = true;
                }
                // The thread's own marker must appear as well: libxml2 quotes the input near the
                // fault, so an empty or lost message fails here just as a foreign one does.
                if (read || dump.GetStatus() != com::xml::TXmlStream::StatusNotWellFormed ||
                    errors.find(marker) == std::string::npos || foreign) {
                    report += "malformed " + marker + ": " + errors + "\n";
                    ++failures;
                }
            } else if (i % 3 == 1) {
                // Well-formed but rejected: no libxml2 message at all.
                com::xml::TXmlDump dump("<SorrelLinkActionRequest WorkingDir=\"" + marker + "\"/>");
                com::xml::TXmlElementRoot<Action::TRequest, void> root(kActionRequestRoot, &back, nullptr, 0);
                // The text lacks MessageGUID, so the binding refuses it while the parser has
                // nothing to report; error text here would have come from another thread's parse.
                if (dump.Read(root) || dump.GetStatus() != com::xml::TXmlStream::StatusRejected ||
                    !dump.GetErrors().empty()) {
                    report += "rejected " + marker + ": " + dump.GetErrors() + "\n";
                    ++failures;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    // The workers use the locals of this test by reference, and the reports may be read only once
    // no thread writes them. A std::thread destroyed before its join would end the program.
    for (std::thread& th : threads)
        th.join();
    // The reports come before the counter, so that a failure shows its marker and text and not
    // just a number.
    for (const std::string& r : reports)
        EXPECT_EQ("", r);
    EXPECT_EQ(0, failures.load());
}

} // namespace
