// XML data binding of the library over libxml2.
//
// A record type T declares once, in TXmlElement<T,C>::DeclareBinding, which
// attributes and child elements carry its members; the binding then parses a
// libxml2 tree into the record or writes the record into a tree.  Failures are
// reported as a false result plus trace lines of level E; the bindings throw
// on no input.  Documents and the in-memory text stream are at the end.
#pragma once

#include "SharedUnit/Common/Hvsdebug.h"

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace HarlVontar {

// --------------------------------------------------------------------------
// Encodings: libxml2 encoding numbers (0 = the library default, 1 UTF-8,
// 10..18 ISO-8859-1..9, -1 error).  Without a converter texts must be UTF-8.

int GetDefaultEncoding();
int SetDefaultEncoding(int encoding);
// The default encoding that stands for an ANSI code page.
int EncodingOfCodePage(unsigned codePage);

bool FromUtf8(const std::string& text, int encoding, std::string& output);
// On failure output holds the part converted before the failure.
bool ToUtf8(const std::string& text, int encoding, std::string& output);

// Text of a node's content: the concatenated text when every child is text,
// otherwise the node dump of all children.
std::string GetXmlContent(xmlNodePtr node);
// Appends the text as markup when it parses as a balanced fragment, else as
// converted, escaped text.  An empty text adds nothing.
bool SetXmlContent(xmlNodePtr node, const std::string& text, int encoding);
void SetXmlProperty(xmlNodePtr node, const std::string& name, const std::string& value);
// Moves along siblings past comments and blank text.
xmlNodePtr SkipIgnorableNodes(xmlNodePtr node);

class TXmlBase {
public:
    explicit TXmlBase(int encoding) : m_iEncoding(encoding) {}
    int GetEncoding() const { return m_iEncoding != 0 ? m_iEncoding : GetDefaultEncoding(); }

protected:
    int m_iEncoding;
};

// Marker of an element or attribute that may be absent.
class TXmlOptionalBase final {
public:
    bool OnAbsent() { return true; }
};

class TXmlElementBase : public TXmlBase {
public:
    TXmlElementBase(const char* name, int encoding) : TXmlBase(encoding), m_sName(name ? name : "") {}
    virtual ~TXmlElementBase() = default;
    virtual bool DoParse(xmlNodePtr& cursor) = 0;
    virtual bool DoWrite(xmlNodePtr parent) = 0;
    const std::string& GetName() const { return m_sName; }

protected:
    std::string m_sName;
};

class TXmlAttributeBase : public TXmlBase {
public:
    TXmlAttributeBase(const char* name, int encoding) : TXmlBase(encoding), m_sName(name ? name : "") {}
    virtual ~TXmlAttributeBase() = default;
    virtual bool DoParse(xmlNodePtr element) = 0;
    virtual bool DoWrite(xmlNodePtr element) = 0;
    const std::string& GetName() const { return m_sName; }

protected:
    std::string m_sName;
};

class TXmlElementEmpty : public TXmlElementBase {
public:
    TXmlElementEmpty(const char* name, bool* present, TXmlOptionalBase* optional, int encoding);
    ~TXmlElementEmpty() override;
    TXmlElementEmpty(const TXmlElementEmpty&) = delete;
    TXmlElementEmpty& operator=(const TXmlElementEmpty&) = delete;

    bool DoParse(xmlNodePtr& cursor) override;
    bool DoWrite(xmlNodePtr parent) override;
    virtual bool ParseContent(xmlNodePtr) { return true; }
    virtual bool WriteContent(xmlNodePtr) { return true; }

    bool ParseNode(xmlNodePtr node);
    bool WriteNode(xmlNodePtr node);
    bool ParseAttributes(xmlNodePtr node);
    bool WriteAttributes(xmlNodePtr node);
    bool ParseChildElements(xmlNodePtr node);
    bool WriteChildElements(xmlNodePtr node);
    // Both take ownership.
    void AddAttribute(TXmlAttributeBase* attribute);
    void AddElement(TXmlElementBase* element);
    bool HasChildElements() const { return !m_children.empty(); }

private:
    TXmlOptionalBase* m_pOptional;
    bool* m_pPresent;
    std::vector<TXmlElementBase*> m_children;
    std::vector<TXmlAttributeBase*> m_attributes;
};

// The pointer to the content member of T; no member for C = void.
template <class T, class C>
struct TXmlContentMember {
    using type = C T::*;
};
template <class T>
struct TXmlContentMember<T, void> {
    using type = std::nullptr_t;
};

// Element binding of one record of type T whose content is a member of type C.
template <class T, class C>
class TXmlElement : public TXmlElementEmpty {
public:
    using content_type = typename TXmlContentMember<T, C>::type;

    TXmlElement(const char* name, T* object, content_type content, int encoding)
        : TXmlElementEmpty(name, nullptr, nullptr, encoding), m_pObject(object), m_pContent(content)
    {
        DeclareBinding();
    }
    bool ParseContent(xmlNodePtr node) override;
    bool WriteContent(xmlNodePtr node) override;

    // Defined by every bound record type for itself.
    void DeclareBinding();

protected:
    T* m_pObject;
    content_type m_pContent;
};

namespace detail {
bool ParseStringContent(xmlNodePtr node, int encoding, std::string& member);
bool WriteStringContent(xmlNodePtr node, int encoding, const std::string& member);
} // namespace detail

template <class T, class C>
bool TXmlElement<T, C>::ParseContent(xmlNodePtr node)
{
    if constexpr (std::is_void_v<C>) {
        (void)node;
        return true;
    } else {
        if (!m_pContent)
            return true;
        return detail::ParseStringContent(node, GetEncoding(), m_pObject->*m_pContent);
    }
}

template <class T, class C>
bool TXmlElement<T, C>::WriteContent(xmlNodePtr node)
{
    if constexpr (std::is_void_v<C>) {
        (void)node;
        return true;
    } else {
        if (!m_pContent)
            return true;
        return detail::WriteStringContent(node, GetEncoding(), m_pObject->*m_pContent);
    }
}

// --------------------------------------------------------------------------
// Attribute bindings

// Owner of an attribute value fetched with xmlGetProp (null when absent).
class TXmlProperty {
public:
    TXmlProperty(xmlNodePtr node, const std::string& name);
    ~TXmlProperty();
    TXmlProperty(const TXmlProperty&) = delete;
    TXmlProperty& operator=(const TXmlProperty&) = delete;
    const char* Value() const { return reinterpret_cast<const char*>(m_pValue); }

private:
    xmlChar* m_pValue;
};

namespace detail {
void TraceAttribute(const char* what, const std::string& name, const std::string& value, int line);
void TraceAttributeError(const char* what, const std::string& text, int line);
} // namespace detail

// One attribute over a field of type T: std::string (the whole text), int32_t
// (decimal) or unsigned short (decimal).
template <class T>
class TXmlAttribute : public TXmlAttributeBase {
public:
    TXmlAttribute(const char* name, T* field, int optional, int encoding)
        : TXmlAttributeBase(name, encoding), m_pOptional(optional == 1 ? new TXmlOptionalBase : nullptr),
          m_pPresent(nullptr), m_pField(field)
    {}
    ~TXmlAttribute() override { delete m_pOptional; }
    TXmlAttribute(const TXmlAttribute&) = delete;
    TXmlAttribute& operator=(const TXmlAttribute&) = delete;

    bool DoParse(xmlNodePtr element) override
    {
        detail::TraceAttribute("TXmlAttribute<>::DoParse [", m_sName, "]", __LINE__);
        TXmlProperty value(element, m_sName);
        if (m_pPresent)
            *m_pPresent = value.Value() != nullptr;
        if (value.Value())
            return ParseAttribute(element);
        return m_pOptional ? m_pOptional->OnAbsent() : false;
    }
    bool DoWrite(xmlNodePtr element) override
    {
        detail::TraceAttribute("TXmlAttribute<>::DoWrite [", m_sName, "]", __LINE__);
        if (m_pOptional && m_pPresent && !*m_pPresent)
            return true;
        return WriteAttribute(element);
    }
    virtual bool ParseAttribute(xmlNodePtr element)
    {
        detail::TraceAttribute("TXmlAttribute<>::ParseAttribute [", m_sName, "] ... ", __LINE__);
        TXmlProperty value(element, m_sName);
        std::string text;
        if (!value.Value() || !FromUtf8(value.Value(), GetEncoding(), text))
            return false;
        if constexpr (std::is_same_v<T, std::string>) {
            *m_pField = text;
        } else {
            std::istringstream is(text);
            T v{};
            is >> v;
            if (is.fail() || is.bad())
                return false;
            *m_pField = v;
        }
        if (MayTrace('l')) {
            std::ostringstream shown;
            shown << *m_pField;
            detail::TraceAttribute("... TXmlAttribute<>::ParseAttribute [", m_sName, "] = " + shown.str(),
                                   __LINE__);
        }
        return true;
    }
    virtual bool WriteAttribute(xmlNodePtr element)
    {
        // Texts and numbers as a stream writes them, without one.
        std::string text;
        bool streamed = true;
        if constexpr (std::is_same_v<T, std::string>) {
            text = *m_pField;
        } else if constexpr (std::is_integral_v<T>) {
            text = std::to_string(*m_pField);
        } else {
            std::ostringstream os;
            os << *m_pField;
            streamed = !os.fail();
            text = os.str();
        }
        if (MayTrace('l'))
            detail::TraceAttribute("TXmlAttribute<>::WriteAttribute [", m_sName, "] = " + text, __LINE__);
        if (!streamed) {
            detail::TraceAttributeError("ERROR: while streaming value of attribute [", m_sName, __LINE__);
            return false;
        }
        std::string utf8;
        if (!ToUtf8(text, GetEncoding(), utf8)) {
            detail::TraceAttributeError("ERROR: while encoding [", utf8, __LINE__);
            return false;
        }
        SetXmlProperty(element, m_sName, utf8);
        return true;
    }

protected:
    TXmlOptionalBase* m_pOptional;
    bool* m_pPresent;
    T* m_pField;
};

// (value, name) pairs; lookups scan from the first pair, the first match wins.
using RemappingTable_t = std::vector<std::pair<int, std::string>>;

template <class S, class I>
class TXmlAttributeEnum;

// An attribute that carries a name of the table and stores its value.
template <>
class TXmlAttributeEnum<std::string, int> : public TXmlAttribute<std::string> {
public:
    TXmlAttributeEnum(const char* name, int* field, const RemappingTable_t* table, int optional,
                      int encoding);
    bool ParseAttribute(xmlNodePtr element) override;
    bool WriteAttribute(xmlNodePtr element) override;

private:
    const RemappingTable_t* m_pTable;
    std::string m_sText;
    int* m_pEnumField;
};

TXmlAttribute<std::string>* NewStringAttribute(const char* name, std::string* field, int encoding);
TXmlAttribute<int32_t>* NewLongAttribute(const char* name, int32_t* field, int encoding);
TXmlAttribute<unsigned short>* NewUShortAttribute(const char* name, unsigned short* field, int encoding);
TXmlAttributeEnum<std::string, int>* NewEnumAttribute(const char* name, int* field,
                                                      const RemappingTable_t* table, int encoding);

// --------------------------------------------------------------------------
// Sequence of child elements of one name, one per record of a container.

namespace detail {
void TraceSequence(char level, const char* what, const std::string& name, const std::string& rest, int line);
std::string NodeContentForTrace(xmlNodePtr node);
} // namespace detail

template <class C, class V = void>
class TXmlElementSequence : public TXmlElementBase {
public:
    using item_type = typename C::value_type;
    using item_element = TXmlElement<item_type, void>;

    TXmlElementSequence(const char* name, C* container, std::nullptr_t itemContent, int encoding)
        : TXmlElementBase(name, encoding), m_pContainer(container), m_pItemContent(itemContent)
    {}

    bool DoParse(xmlNodePtr& cursor) override
    {
        detail::TraceSequence('l', "TXmlElementSequence<>::DoParse [", m_sName, "]", __LINE__);
        C local;
        if (cursor)
            cursor = SkipIgnorableNodes(cursor);
        while (cursor && cursor->name &&
               xmlStrcmp(cursor->name, reinterpret_cast<const xmlChar*>(m_sName.c_str())) == 0) {
            item_type record{};
            xmlNodePtr node = cursor;
            item_element item(m_sName.c_str(), &record, m_pItemContent, m_iEncoding);
            if (!item.DoParse(cursor)) {
                detail::TraceSequence('E', "ERROR: while parsing node [", m_sName,
                                      "]; content = [" + detail::NodeContentForTrace(node) + "]", __LINE__);
                return false;
            }
            local.push_back(record);
            if (cursor)
                cursor = SkipIgnorableNodes(cursor);
        }
        if (m_uMinCount <= local.size() && local.size() < m_uMaxCount) {
            *m_pContainer = std::move(local);
            return true;
        }
        return false;
    }

    bool DoWrite(xmlNodePtr parent) override
    {
        detail::TraceSequence('l', "TXmlElementSequence<>::DoWrite [", m_sName,
                              "] (" + std::to_string(m_pContainer->size()) + " elements)", __LINE__);
        for (auto& record : *m_pContainer) {
            item_element item(m_sName.c_str(), &record, m_pItemContent, m_iEncoding);
            if (!item.DoWrite(parent)) {
                detail::TraceSequence('E', "ERROR: while writing node [", m_sName,
                                      "]; content = [" + detail::NodeContentForTrace(parent) + "]", __LINE__);
                return false;
            }
        }
        return true;
    }

private:
    C* m_pContainer;
    std::nullptr_t m_pItemContent;
    uint32_t m_uMinCount = 0;
    uint32_t m_uMaxCount = 4294967295u;
};

template <class C>
TXmlElementSequence<C, void>* NewSequenceElement(const char* name, C* container, int encoding)
{
    return new TXmlElementSequence<C, void>(name, container, nullptr, encoding);
}

// --------------------------------------------------------------------------
// Documents

// Document-level interface of a root binding.
class TXmlElementDoc {
public:
    virtual bool DoParse(xmlDocPtr document) = 0;
    virtual bool DoWrite(xmlDocPtr document) = 0;
    // True when the root element's content is read as one text (a record
    // with a text content member and no child elements).
    virtual bool TakesContentAsText() const { return false; }

protected:
    ~TXmlElementDoc() = default;
};

namespace detail {
void TraceRoot(const char* what, const std::string& name, int line);
}

template <class T, class C>
class TXmlElementRoot : public TXmlElement<T, C>, public TXmlElementDoc {
public:
    TXmlElementRoot(const char* name, T* object, typename TXmlElement<T, C>::content_type content,
                    int encoding)
        : TXmlElement<T, C>(name, object, content, encoding)
    {}
    using TXmlElementEmpty::DoParse;
    using TXmlElementEmpty::DoWrite;

    bool TakesContentAsText() const override
    {
        if constexpr (std::is_same_v<C, std::string>)
            return this->m_pContent != nullptr && !this->HasChildElements();
        else
            return false;
    }
    bool DoParse(xmlDocPtr document) override
    {
        detail::TraceRoot("TXmlElementRoot<>::DoParse [", this->m_sName, __LINE__);
        xmlNodePtr cursor = document ? document->children : nullptr;
        return TXmlElementEmpty::DoParse(cursor);
    }
    bool DoWrite(xmlDocPtr document) override
    {
        detail::TraceRoot("TXmlElementRoot<>::DoWrite [", this->m_sName, __LINE__);
        xmlNodePtr root = xmlNewDocNode(document, nullptr,
                                        reinterpret_cast<const xmlChar*>(this->m_sName.c_str()), nullptr);
        if (!root)
            return false;
        xmlNodePtr old = xmlDocSetRootElement(document, root);
        if (old)
            xmlFreeNode(old);
        return this->WriteNode(root);
    }
};

// Owner of one libxml2 output buffer.
class TXmlBuffer {
public:
    TXmlBuffer();
    ~TXmlBuffer();
    TXmlBuffer(const TXmlBuffer&) = delete;
    TXmlBuffer& operator=(const TXmlBuffer&) = delete;
    xmlBufferPtr Get() const { return m_pBuffer; }
    std::string Text() const;

private:
    xmlBufferPtr m_pBuffer;
};

class TXmlStream {
public:
    enum { StatusOk = 0, StatusRejected = 1, StatusNotSaved = 2, StatusNotWellFormed = 4 };

    explicit TXmlStream(int encoding);
    TXmlStream(const TXmlStream&) = delete;
    TXmlStream& operator=(const TXmlStream&) = delete;

    bool Read(TXmlElementDoc* root);
    bool Write(TXmlElementDoc* root);
    int Status() const { return m_iStatus; }
    const std::string& Errors() const { return m_sErrors; }
    xmlDocPtr Document() const { return m_pDocument; }

    virtual bool Load(xmlDocPtr& document) = 0;
    virtual bool Save(xmlDocPtr document) = 0;

    // Used by the error handler that collects libxml2's messages.
    void AppendError(const char* text) { m_sErrors += text; }

protected:
    ~TXmlStream();
    void Reset();
    void SetDocument(xmlDocPtr document);

    int m_iStatus;
    xmlDocPtr m_pDocument;
    std::string m_sErrors;
    // Set during Read's Load: the root takes its content as text only.
    bool m_bContentAsText = false;
};

// Stream over an in-memory UTF-8 text: one message.
class TXmlDump : public TXmlStream {
public:
    explicit TXmlDump(int encoding);
    TXmlDump(int encoding, const std::string& text);
    TXmlDump(int encoding, std::string&& text);
    ~TXmlDump();
    bool Load(xmlDocPtr& document) override;
    bool Save(xmlDocPtr document) override;
    const std::string& GetText() const { return m_sText; }
    // Hands the text over; the stream holds none afterwards.
    std::string TakeText() { return std::move(m_sText); }

private:
    // Makes the first parsed top-level node the document's root; the rest
    // are dropped.
    bool AdoptLoaded(xmlDocPtr document, xmlNodePtr list);

    std::string m_sText;
};

} // namespace HarlVontar
