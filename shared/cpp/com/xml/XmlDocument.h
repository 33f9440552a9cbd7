// XML documents and streams: the root element that ties a binding to a
// document, the stream that runs one parse or one write under the process's
// XML lock, the stream over an in-memory text, and the reader of incoming
// message texts.
//
// Writing a message:
//   com::xml::TXmlDump dump;
//   com::xml::TXmlElementRoot<TMyRecord, void> root("MyRecord", &record, nullptr, 0);
//   std::string text = dump.Write(root) ? dump.GetText() : std::string();
// Reading one:
//   if (com::xml::ReadXmlString(record, "MyRecord", text)) ...
#pragma once

#include "com/xml/XmlBinding.h"

#include <string>

namespace com {
namespace xml {

// One libxml2 output buffer (NUL-terminated UTF-8 text).
class TXmlBuffer {
public:
    TXmlBuffer();
    ~TXmlBuffer();
    xmlBufferPtr Get() const { return buffer; }
    std::string Text() const;

private:
    TXmlBuffer(const TXmlBuffer&) = delete;
    TXmlBuffer& operator=(const TXmlBuffer&) = delete;
    xmlBufferPtr buffer;
};

// The document-level interface of a root binding.
class TXmlElementDoc {
public:
    virtual ~TXmlElementDoc() {}
    virtual bool DoParse(xmlDocPtr document) = 0;
    virtual bool DoWrite(xmlDocPtr document) = 0;
};

namespace detail {
void TraceRootParse(const std::string& name);
void TraceRootWrite(const std::string& name);
void TraceReadXmlStringError(const std::string& text, const std::string& parserErrors);
xmlNodePtr NewRootNode(xmlDocPtr document, const std::string& name);
xmlNodePtr FirstChild(xmlDocPtr document);
} // namespace detail

// The root element of a document, bound to an object of type T.
template <class T, class C>
class TXmlElementRoot : public TXmlElement<T, C>, public TXmlElementDoc {
public:
    typedef typename TXmlElement<T, C>::content_t content_t;

    TXmlElementRoot(const std::string& name, T* object, content_t content, int encoding)
        : TXmlElement<T, C>(name, object, content, encoding)
    {}

    using TXmlElementEmpty::DoParse;
    using TXmlElementEmpty::DoWrite;

    // The root element must be the document's first node other than comments
    // and blank text.
    bool DoParse(xmlDocPtr document) override
    {
        detail::TraceRootParse(this->name);
        xmlNodePtr cursor = detail::FirstChild(document);
        return TXmlElementEmpty::DoParse(cursor);
    }

    // Writes the root element as the document's only child; it is always
    // written, optional or not.
    bool DoWrite(xmlDocPtr document) override
    {
        detail::TraceRootWrite(this->name);
        return this->WriteNode(detail::NewRootNode(document, this->name));
    }
};

// One parse or one write of a document, under the process's XML lock.
class TXmlStream {
public:
    enum {
        StatusOk = 0,           // the last operation succeeded
        StatusRejected = 1,     // the binding rejected the loaded document
        StatusSaveFailed = 2,   // the document was built but not saved
        StatusNotWellFormed = 4 // the text was not well-formed XML
    };

    explicit TXmlStream(int encoding);
    virtual ~TXmlStream();

    // Loads the document and parses it into the root's object.
    bool Read(TXmlElementDoc& root);
    // Builds the document from the root's object and saves it.
    bool Write(TXmlElementDoc& root);
    // Starts over with an empty document (same encoding name) and no errors.
    void Reset();
    // Takes ownership of a document, freeing the previous one.
    void SetDocument(xmlDocPtr doc);

    int GetStatus() const { return status; }
    // The libxml2 messages received during the last Read or Write.
    const std::string& GetErrors() const { return errors; }
    xmlDocPtr GetDocument() const { return document; }

    // Receives libxml2's messages while this stream runs an operation.
    void AppendError(const char* message);

protected:
    virtual bool Load(xmlDocPtr& doc) = 0;
    virtual bool Save(xmlDocPtr doc) = 0;

    int status;
    xmlDocPtr document;
    std::string errors;

private:
    TXmlStream(const TXmlStream&) = delete;
    TXmlStream& operator=(const TXmlStream&) = delete;
};

// A stream over an XML text in UTF-8 held in memory.
class TXmlDump : public TXmlStream {
public:
    // For writing: starts with an empty text.
    TXmlDump();
    // For reading the given text.
    explicit TXmlDump(const std::string& text);

    std::string& GetText() { return text; }
    const std::string& GetText() const { return text; }

protected:
    bool Load(xmlDocPtr& doc) override;
    bool Save(xmlDocPtr doc) override;

private:
    std::string text;
};

namespace detail {
// A stream that reads a text it does not own (the text must outlive it).
class TXmlTextReader : public TXmlStream {
public:
    explicit TXmlTextReader(const std::string& text);

protected:
    bool Load(xmlDocPtr& doc) override;
    bool Save(xmlDocPtr doc) override;

private:
    const std::string& text;
};
} // namespace detail

// Reads an incoming message text into object when its root element is
// rootName.  False at once, without a trace, when the text does not carry
// rootName right after its first character (the opening bracket); false
// with a trace when the text is such a message but cannot be read.
template <class T>
bool ReadXmlString(T& object, const std::string& rootName, const std::string& text)
{
    if (rootName.empty() || text.find(rootName) != 1)
        return false;
    detail::TXmlTextReader reader(text);
    TXmlElementRoot<T, void> root(rootName, &object, nullptr, 0);
    if (reader.Read(root))
        return true;
    detail::TraceReadXmlStringError(text, reader.GetErrors());
    return false;
}

// The encoding that stands for an ANSI code page (the program default chosen
// at the XML start-up): ISO-8859 encodings for the Windows code pages 1250 to
// 1257, -1 (no converter: texts must be UTF-8) for every other code page.
int EncodingOfCodePage(unsigned int codePage);

} // namespace xml
} // namespace com
