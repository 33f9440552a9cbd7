// XML data binding: elements and attributes bound to the members of a C++
// object, parsed from and written to libxml2 node trees.
//
// A bound type T declares its binding once, by specialising
// TXmlElement<T, C>::DeclareBinding (C is the type of the member that holds
// the element's text content, void for none):
//
//   template <>
//   void com::xml::TXmlElement<TMyRecord, void>::DeclareBinding()
//   {
//       AddAttribute(NewGuidAttribute("MessageGUID", &object->m_Guid, encoding));
//       AddAttribute(NewStringAttribute("WorkingDir", &object->m_Dir, encoding));
//   }
//
// The specialisation must be declared (in the type's header) wherever the
// binding is constructed.  Documents, streams and the root element that ties a
// binding to a text are in XmlDocument.h.
//
// Character texts of bound members are in the binding's encoding (a libxml2
// xmlCharEncoding value; 0 = the program default set by the XML start-up) and
// are converted to and from UTF-8 at the binding's edge.  Parse and write
// operations report failure by returning false after trace lines of level E;
// only programming errors throw (assertions).
#pragma once

#include "com/util/Guid.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// The libxml2 tree types, declared as libxml2 declares them, so that users of
// a binding need not see libxml2's headers.
struct _xmlNode;
struct _xmlDoc;
struct _xmlBuffer;
typedef unsigned char xmlChar;
typedef struct _xmlNode* xmlNodePtr;
typedef struct _xmlDoc* xmlDocPtr;
typedef struct _xmlBuffer* xmlBufferPtr;

namespace com {
namespace xml {

// The program default encoding: 0 until the XML start-up sets it.
int GetDefaultEncoding();
// Stores a new program default encoding, returns the previous one.
int SetDefaultEncoding(int encoding);

// Converts a NUL-terminated text from UTF-8 to the encoding (FromUtf8) or
// from the encoding to UTF-8 (ToUtf8).  Without a libxml2 converter for the
// encoding (0, UTF-8, -1, unknown) the text is copied when it is valid UTF-8.
// FromUtf8 fails when a character has no single-byte form in the encoding.
// On a failed ToUtf8, output holds what was converted before the failure.
bool FromUtf8(const char* text, int encoding, std::string& output);
bool ToUtf8(const char* text, int encoding, std::string& output);
// FromUtf8 of a text onto itself (a text that needs no conversion is not
// copied); on failure the text is unchanged.
bool FromUtf8InPlace(std::string& text, int encoding);

class TXmlBase {
public:
    explicit TXmlBase(int encoding) : encoding(encoding) {}
    virtual ~TXmlBase() {}
    // The own encoding, or the program default when it is 0.
    int GetEncoding() const;

protected:
    int encoding;
};

// Marks an element or attribute that may be absent.
class TXmlOptionalBase {
public:
    virtual ~TXmlOptionalBase() {}
    // What parsing answers when the item is missing.
    virtual bool OnAbsent() { return true; }
};

// One attribute value fetched from a node (entities resolved), freed with the
// owner.  Value() is null when the node has no such attribute.
class TXmlProperty {
public:
    TXmlProperty(xmlNodePtr node, const std::string& name);
    ~TXmlProperty();
    const xmlChar* Value() const { return value; }

private:
    TXmlProperty(const TXmlProperty&) = delete;
    TXmlProperty& operator=(const TXmlProperty&) = delete;
    const xmlChar* value;
    xmlChar* owned; // a copy made for a value of several nodes, or null
};

// Sets attribute `name` of an element node to a UTF-8 text (replacing it).
void SetXmlProperty(xmlNodePtr node, const std::string& name, const std::string& value);

// The text of a node: the concatenated text children, or, as soon as one
// child is not a text node, the serialised markup of all children.
std::string GetXmlContent(xmlNodePtr node);
// Adds text to a node: well-formed markup is embedded as child nodes, other
// text (converted to UTF-8 from the encoding) as escaped text.
bool SetXmlContent(xmlNodePtr node, const std::string& text, int encoding);

// Skips comments and blank text nodes; returns the first other node or null.
xmlNodePtr SkipIgnorableNodes(xmlNodePtr node);

// ---------------------------------------------------------------------------
// Value forms of bound members: int as decimal, std::string unchanged, GUID
// as the braced 38-character text.

namespace detail {
inline void ReadValue(std::istream& is, int& v)
{
    is >> v;
}
inline void ReadValue(std::istream& is, std::string& v)
{
    // The whole text, white space included; an empty text is an empty string.
    std::ostringstream all;
    if (is.peek() != std::char_traits<char>::eof())
        all << is.rdbuf();
    v = all.str();
}
void ReadValue(std::istream& is, _GUID& v);
inline void WriteValue(std::ostream& os, int v)
{
    os << v;
}
inline void WriteValue(std::ostream& os, const std::string& v)
{
    os << v;
}
void WriteValue(std::ostream& os, const _GUID& v);

// The same forms read from a whole text, without a stream; each reads what
// the stream form reads (an int: leading white space and a sign, then
// digits, the rest ignored; a GUID: the first 38 characters) and fails where
// it fails.  A string is taken whole (moved from the text); a text that
// fails to read is left as it was.
bool ReadText(std::string& text, int& v);
bool ReadText(std::string& text, std::string& v);
bool ReadText(std::string& text, _GUID& v);

void TraceAttributeReadError(const std::string& name, const std::string& text);
void TraceAttributeStreamError(const std::string& name);
void TraceEncodingError(const std::string& convertedPart);
void TraceVoidContent();
void AssertNotNull(const void* parameter, const char* expression, const char* file, int line);
} // namespace detail

// ---------------------------------------------------------------------------
// Attributes

class TXmlAttributeBase : public TXmlBase {
public:
    TXmlAttributeBase(const std::string& name, int encoding) : TXmlBase(encoding), name(name) {}
    virtual bool DoParse(xmlNodePtr node) = 0;
    virtual bool DoWrite(xmlNodePtr node) = 0;
    const std::string& GetName() const { return name; }

protected:
    std::string name;
};

template <class V>
class TXmlAttribute : public TXmlAttributeBase {
public:
    // optional == 1 makes the attribute optional; any other value required.
    TXmlAttribute(const std::string& name, V* field, int optional, int encoding)
        : TXmlAttributeBase(name, encoding), optional(optional == 1 ? new TXmlOptionalBase : nullptr),
          present(nullptr), field(field)
    {}
    ~TXmlAttribute() override { delete optional; }

    bool DoParse(xmlNodePtr node) override
    {
        TXmlProperty property(node, name);
        const bool found = property.Value() != nullptr;
        if (present != nullptr)
            *present = found;
        if (found)
            return ParseValue(property.Value());
        return optional != nullptr ? optional->OnAbsent() : false;
    }

    bool DoWrite(xmlNodePtr node) override
    {
        if (optional != nullptr && present != nullptr && !*present)
            return true;
        return WriteAttribute(node);
    }

    virtual bool ParseAttribute(xmlNodePtr node)
    {
        TXmlProperty property(node, name);
        if (property.Value() == nullptr)
            return false;
        return ParseValue(property.Value());
    }

    // Reads the attribute's value (UTF-8, as the node holds it) into the field.
    bool ParseValue(const xmlChar* value)
    {
        std::string text;
        if (!FromUtf8(reinterpret_cast<const char*>(value), GetEncoding(), text))
            return false;
        if (!detail::ReadText(text, *field)) {
            detail::TraceAttributeReadError(name, text);
            return false;
        }
        return true;
    }

    virtual bool WriteAttribute(xmlNodePtr node)
    {
        std::ostringstream os;
        detail::WriteValue(os, *field);
        if (!os) {
            detail::TraceAttributeStreamError(name);
            return false;
        }
        std::string utf8;
        if (!ToUtf8(os.str().c_str(), GetEncoding(), utf8)) {
            detail::TraceEncodingError(utf8);
            return false;
        }
        SetXmlProperty(node, name, utf8);
        return true;
    }

protected:
    TXmlOptionalBase* optional;
    bool* present;
    V* field;

private:
    TXmlAttribute(const TXmlAttribute&) = delete;
    TXmlAttribute& operator=(const TXmlAttribute&) = delete;
};

// Required attribute bindings over a member (the third argument is the
// encoding).
TXmlAttribute<int>* NewIntAttribute(const std::string& name, int* field, int encoding);
TXmlAttribute<std::string>* NewStringAttribute(const std::string& name, std::string* field, int encoding);
TXmlAttribute<_GUID>* NewGuidAttribute(const std::string& name, _GUID* field, int encoding);

// ---------------------------------------------------------------------------
// Elements

class TXmlElementBase : public TXmlBase {
public:
    TXmlElementBase(const std::string& name, int encoding) : TXmlBase(encoding), name(name) {}
    // Matches the element at the cursor (after comments and blank text) and
    // parses it; on success the cursor moves past it.
    virtual bool DoParse(xmlNodePtr& cursor) = 0;
    // Writes the element as the last child of parent.
    virtual bool DoWrite(xmlNodePtr parent) = 0;
    const std::string& GetName() const { return name; }

protected:
    std::string name;
};

class TXmlElementEmpty : public TXmlElementBase {
public:
    // Takes ownership of `optional` (null: the element is required).
    // `present`, when set, receives on parsing whether the element was found
    // and decides on writing whether an optional element is written.
    TXmlElementEmpty(const std::string& name, bool* present, TXmlOptionalBase* optional, int encoding);
    ~TXmlElementEmpty() override;

    bool DoParse(xmlNodePtr& cursor) override;
    bool DoWrite(xmlNodePtr parent) override;
    virtual bool ParseContent(xmlNodePtr node);
    virtual bool WriteContent(xmlNodePtr node);

    bool ParseNode(xmlNodePtr node);
    bool WriteNode(xmlNodePtr node);
    bool ParseAttributes(xmlNodePtr node);
    bool WriteAttributes(xmlNodePtr node);
    bool ParseChildElements(xmlNodePtr node);
    bool WriteChildElements(xmlNodePtr node);

    // Appends a binding; the element owns it from here on.
    void AddAttribute(TXmlAttributeBase* parameter);
    void AddElement(TXmlElementBase* parameter);

protected:
    TXmlOptionalBase* optional;
    bool* present;
    std::vector<TXmlElementBase*> children;
    std::vector<TXmlAttributeBase*> attributes;

private:
    TXmlElementEmpty(const TXmlElementEmpty&) = delete;
    TXmlElementEmpty& operator=(const TXmlElementEmpty&) = delete;
};

// The pointer to the member of T that holds the element's text; an element
// without content (C = void) has none, and its content argument is null.
template <class T, class C>
struct TXmlContentMember {
    typedef C T::*type;
};
template <class T>
struct TXmlContentMember<T, void> {
    typedef std::nullptr_t type;
};

namespace detail {
// Reading and writing content of type C; content of type void has no form.
template <class T, class C>
struct ContentIo {
    static bool Parse(T* object, typename TXmlContentMember<T, C>::type content, std::string& text)
    {
        return ReadText(text, object->*content);
    }
    static bool Write(T* object, typename TXmlContentMember<T, C>::type content, std::string& text)
    {
        std::ostringstream os;
        WriteValue(os, object->*content);
        text = os.str();
        return static_cast<bool>(os);
    }
};
template <class T>
struct ContentIo<T, void> {
    static bool Parse(T*, std::nullptr_t, std::string&)
    {
        TraceVoidContent();
        return false;
    }
    static bool Write(T*, std::nullptr_t, std::string&) { return false; }
};
} // namespace detail

template <class T, class C>
class TXmlElement : public TXmlElementEmpty {
public:
    typedef typename TXmlContentMember<T, C>::type content_t;

    // Every such element is required; the bound type's DeclareBinding adds
    // its attributes and child elements.
    TXmlElement(const std::string& name, T* object, content_t content, int encoding)
        : TXmlElementEmpty(name, nullptr, nullptr, encoding), object(object), content(content)
    {
        DeclareBinding();
    }

    bool ParseContent(xmlNodePtr node) override
    {
        if (content == nullptr)
            return true;
        std::string text = GetXmlContent(node);
        if (!FromUtf8InPlace(text, GetEncoding()))
            return false;
        return detail::ContentIo<T, C>::Parse(object, content, text);
    }

    bool WriteContent(xmlNodePtr node) override
    {
        if (content == nullptr)
            return true;
        std::string text;
        if (!detail::ContentIo<T, C>::Write(object, content, text))
            return false;
        return SetXmlContent(node, text, GetEncoding());
    }

protected:
    // Defined by each bound type (see the head of this file).
    void DeclareBinding();

    T* object;
    content_t content;
};

} // namespace xml
} // namespace com
