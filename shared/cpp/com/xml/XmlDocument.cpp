// XML documents and streams over libxml2: the one-time parser set-up with
// the program default encoding, the process-wide XML lock, error collection,
// the in-memory text stream.
#include "com/xml/XmlDocument.h"

#include "com/xml/XmlTrace.h"
#include "com/sys/CriticalSection.h"
#include "com/sys/Singleton.h"
#include "platform/win32/CodePage.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace com {
namespace xml {

int EncodingOfCodePage(unsigned int codePage)
{
    switch (codePage) {
    case 1252: return XML_CHAR_ENCODING_8859_1;
    case 1250: return XML_CHAR_ENCODING_8859_2;
    case 1251: return XML_CHAR_ENCODING_8859_5;
    case 1253: return XML_CHAR_ENCODING_8859_7;
    case 1254: return XML_CHAR_ENCODING_8859_9;
    case 1255: return XML_CHAR_ENCODING_8859_8;
    case 1256: return XML_CHAR_ENCODING_8859_6;
    case 1257: return XML_CHAR_ENCODING_8859_4;
    default: return XML_CHAR_ENCODING_ERROR;
    }
}

namespace {

// Starts libxml2's parser.  It is never cleaned up from here: libxml2 is one
// library per process, shared with every other module that parses XML (the
// message-queue client library among them), and xmlCleanupParser would pull
// its global state from under them.  The state is released with the process.
class InitLibxml {
public:
    InitLibxml()
    {
        // Reports through libxml2's own error output when the library found
        // at run time does not fit the headers the program was built with.
        xmlCheckVersion(LIBXML_VERSION);
        xmlInitParser();
    }
};

// The libxml2 set-up of the process: the XML lock, the parser start and the
// program default encoding from the system's ANSI code page.
class AutomaticXmlInitialisation {
public:
    AutomaticXmlInitialisation() : lock(), libxml() { SetDefaultEncoding(EncodingOfCodePage(GetACP())); }

    com::sys::CriticalSection lock;

private:
    InitLibxml libxml;
};

typedef com::sys::ScopedSingleton<AutomaticXmlInitialisation> XmlSetup;

void CollectError(void* context, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf never writes past the buffer; a longer message is cut.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    static_cast<TXmlStream*>(context)->AppendError(message);
}

// One XML operation: the XML lock and the routing of libxml2's messages to
// the stream, both undone when the operation ends, also by an exception.
class TXmlOperation {
public:
    explicit TXmlOperation(TXmlStream* stream) : guard(&XmlSetup::Instance()->lock)
    {
        xmlSetGenericErrorFunc(stream, CollectError);
    }
    ~TXmlOperation() { xmlSetGenericErrorFunc(nullptr, nullptr); }

private:
    TXmlOperation(const TXmlOperation&) = delete;
    TXmlOperation& operator=(const TXmlOperation&) = delete;
    com::sys::Lock<com::sys::CriticalSection> guard;
};

// libxml2's messages as one trace line: their lines joined with " / ", the
// lines that only point at a column ("   ^") left out.
std::string OneLine(const std::string& messages)
{
    std::string out;
    std::string::size_type pos = 0;
    while (pos < messages.size()) {
        std::string::size_type end = messages.find('\n', pos);
        if (end == std::string::npos)
            end = messages.size();
        std::string line = messages.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t^") != std::string::npos)
            out += (out.empty() ? "" : " / ") + line;
        pos = end + 1;
    }
    return out;
}

xmlDocPtr NewDocument()
{
    return xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
}

} // namespace

// ---------------------------------------------------------------------------

TXmlBuffer::TXmlBuffer() : buffer(xmlBufferCreate())
{
    XML_ASSERT_TEXT(buffer != nullptr, "buffer != NULL");
}

TXmlBuffer::~TXmlBuffer()
{
    xmlBufferFree(buffer);
}

std::string TXmlBuffer::Text() const
{
    const xmlChar* content = xmlBufferContent(buffer);
    return content != nullptr ? std::string(reinterpret_cast<const char*>(content),
                                            static_cast<size_t>(xmlBufferLength(buffer)))
                              : std::string();
}

namespace detail {

void TraceRootParse(const std::string& name)
{
    XML_TRACE('l', "TXmlElementRoot<>::DoParse [" << name << "]");
}

void TraceRootWrite(const std::string& name)
{
    XML_TRACE('l', "TXmlElementRoot<>::DoWrite [" << name << "]");
}

void TraceReadXmlStringError(const std::string& text, const std::string& parserErrors)
{
    XML_TRACE_PLAIN('E', "error reading xml string : \" " << text << " \"");
    // The parser's own reasons, when it gave any, follow on a line of their
    // own.
    if (!parserErrors.empty())
        XML_TRACE_PLAIN('E', "libxml2: " << OneLine(parserErrors));
}

xmlNodePtr FirstChild(xmlDocPtr document)
{
    return document->children;
}

xmlNodePtr NewRootNode(xmlDocPtr document, const std::string& name)
{
    xmlNodePtr result =
        xmlNewDocNode(document, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
    XML_ASSERT_TEXT(result != nullptr, "result != NULL");
    xmlNodePtr old = xmlDocSetRootElement(document, result);
    if (old != nullptr)
        xmlFreeNode(old);
    return result;
}

} // namespace detail

// ---------------------------------------------------------------------------

TXmlStream::TXmlStream(int encoding) : status(StatusOk), document(nullptr)
{
    XmlSetup::Instance();
    document = NewDocument();
    XML_ASSERT_TEXT(document != nullptr, "Document");
    const char* name = xmlGetCharEncodingName(static_cast<xmlCharEncoding>(encoding));
    if (name != nullptr)
        document->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(name));
}

TXmlStream::~TXmlStream()
{
    xmlFreeDoc(document);
}

void TXmlStream::SetDocument(xmlDocPtr doc)
{
    if (doc == document)
        return;
    xmlFreeDoc(document);
    document = doc;
}

void TXmlStream::Reset()
{
    errors.clear();
    status = StatusOk;
    xmlDocPtr doc = NewDocument();
    XML_ASSERT_TEXT(doc != nullptr, "doc != NULL");
    if (document != nullptr && document->encoding != nullptr)
        doc->encoding = xmlStrdup(document->encoding);
    SetDocument(doc);
}

void TXmlStream::AppendError(const char* message)
{
    errors += message;
}

bool TXmlStream::Read(TXmlElementDoc& root)
{
    TXmlOperation operation(this);
    Reset();
    if (!Load(document))
        return false;
    const bool ok = root.DoParse(document);
    status = ok ? StatusOk : StatusRejected;
    return ok;
}

bool TXmlStream::Write(TXmlElementDoc& root)
{
    TXmlOperation operation(this);
    Reset();
    if (!root.DoWrite(document))
        return false;
    const bool ok = Save(document);
    status = ok ? StatusOk : StatusSaveFailed;
    return ok;
}

// ---------------------------------------------------------------------------

TXmlDump::TXmlDump() : TXmlStream(0) {}

TXmlDump::TXmlDump(const std::string& text) : TXmlStream(0), text(text) {}

namespace {

// Parses a text as a balanced chunk (what precedes the first node, white
// space, is skipped) and makes its first node the document's root.
bool LoadText(const std::string& text, xmlDocPtr& doc, int& status)
{
    const std::string::size_type start = text.find_first_not_of(" \r\n\t");
    const char* chunk = start == std::string::npos ? "" : text.c_str() + start;
    xmlNodePtr list = nullptr;
    // With a dictionary of its own the document keeps each name once, where
    // without one the parse copies every element and attribute name.
    if (doc->dict == nullptr)
        doc->dict = xmlDictCreate();
    const int ret =
        xmlParseBalancedChunkMemory(doc, nullptr, nullptr, 0, reinterpret_cast<const xmlChar*>(chunk), &list);
    if (ret != 0) {
        if (list != nullptr)
            xmlFreeNodeList(list);
        status = TXmlStream::StatusNotWellFormed;
        return false;
    }
    if (list != nullptr) {
        // Only the first node is kept.
        xmlNodePtr rest = list->next;
        list->next = nullptr;
        if (rest != nullptr) {
            rest->prev = nullptr;
            xmlFreeNodeList(rest);
        }
        xmlNodePtr old = xmlDocSetRootElement(doc, list);
        if (old != nullptr)
            xmlFreeNode(old);
    }
    return true;
}

} // namespace

bool TXmlDump::Load(xmlDocPtr& doc)
{
    return LoadText(text, doc, status);
}

namespace detail {

TXmlTextReader::TXmlTextReader(const std::string& text) : TXmlStream(0), text(text) {}

bool TXmlTextReader::Load(xmlDocPtr& doc)
{
    return LoadText(text, doc, status);
}

bool TXmlTextReader::Save(xmlDocPtr)
{
    return false; // reads only
}

} // namespace detail

bool TXmlDump::Save(xmlDocPtr doc)
{
    TXmlBuffer buffer;
    if (doc->children != nullptr)
        xmlNodeDump(buffer.Get(), doc, doc->children, 0, 0);
    text = buffer.Text();
    return true;
}

} // namespace xml
} // namespace com
