// XML data binding: element and attribute parsing and writing, text
// conversion between the binding's encoding and UTF-8, node helpers.
#include "com/xml/XmlBinding.h"

#include "com/util/Utf8.h"
#include "com/xml/XmlTrace.h"
#include "com/xml/XmlDocument.h"
#include "platform/win32/CodePage.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlstring.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace com {
namespace xml {

namespace {

std::atomic<int> g_DefaultEncoding{0};

// A libxml2 converter, released with its owner (converters backed by iconv
// or ICU are allocated per request).
class TConverter {
public:
    explicit TConverter(int encoding)
        : handler(xmlGetCharEncodingHandler(static_cast<xmlCharEncoding>(encoding)))
    {}
    ~TConverter()
    {
        if (handler != nullptr)
            xmlCharEncCloseFunc(handler);
    }
    xmlCharEncodingHandlerPtr Get() const { return handler; }

private:
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    xmlCharEncodingHandlerPtr handler;
};

struct BufferDeleter {
    void operator()(xmlBufferPtr b) const { xmlBufferFree(b); }
};
typedef std::unique_ptr<xmlBuffer, BufferDeleter> BufferPtr;

// Whether XML can carry the text as it stands: well-formed UTF-8 (no
// overlong form, no surrogate, nothing past U+10FFFF) of characters of XML's
// Char production only (no C0 control but tab, newline and carriage return;
// neither U+FFFE nor U+FFFF).  The parser refuses anything else, so a text
// that fails here is never written.  Plain printable ASCII, the usual case,
// goes eight bytes at a time; only the other bytes are looked at one by one.
bool IsXmlText(const char* text, size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + n;
    while ((p = platform::win32::PrintableAsciiEnd(p, end)) < end) {
        uint32_t c = 0;
        bool incomplete = false;
        const size_t length = com::util::Utf8Character(p, static_cast<size_t>(end - p), c, incomplete);
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            return false;
        p += length;
    }
    return true;
}

bool IsXmlText(const std::string& text)
{
    return IsXmlText(text.data(), text.size());
}

bool CopyIfUtf8(const char* text, std::string& output)
{
    if (!IsXmlText(text, std::strlen(text)))
        return false;
    output = text;
    return true;
}

// The single-byte ISO 8859 encodings and ASCII write the characters below
// 0x80 as UTF-8 does: such a text needs no converter.
bool AsciiCompatible(int encoding)
{
    return (encoding >= XML_CHAR_ENCODING_8859_1 && encoding <= XML_CHAR_ENCODING_8859_9) ||
           encoding == XML_CHAR_ENCODING_ASCII;
}

// Whether every byte of the range is below 0x80 (eight at a time).
bool IsAscii(const char* p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            return false;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    }
    return true;
}

// Whether every byte of the range is below 0x80 and none is NUL.
bool IsAsciiWithoutNul(const char* p, size_t n)
{
    const uint64_t kLow = 0x0101010101010101ULL;
    const uint64_t kHigh = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        // A high bit set, or a zero byte (the classic has-zero test).
        if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0)
            return false;
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == 0 || c >= 0x80)
            return false;
    }
    return true;
}

// The length of a NUL-terminated text when every byte is below 0x80, else npos.
size_t AsciiLength(const char* text)
{
    const size_t n = std::strlen(text);
    return IsAscii(text, n) ? n : std::string::npos;
}

// Whether an ASCII text reads the same in UTF-8 and in the encoding: the
// ASCII-compatible encodings, and those without a converter (whose texts are
// UTF-8 already).
bool AsciiUnchanged(int encoding)
{
    if (AsciiCompatible(encoding))
        return true;
    TConverter converter(encoding);
    return converter.Get() == nullptr;
}

bool CopyIfAscii(const char* text, int encoding, std::string& output)
{
    if (!AsciiUnchanged(encoding))
        return false;
    const size_t length = AsciiLength(text);
    if (length == std::string::npos)
        return false;
    output.assign(text, length);
    return true;
}

// The room the first attribute or child element of an element makes.
constexpr size_t kFirstBindings = 8;

bool IsBlankText(xmlNodePtr node)
{
    return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && xmlIsBlankNode(node) != 0;
}

} // namespace

int GetDefaultEncoding()
{
    return g_DefaultEncoding.load();
}

int SetDefaultEncoding(int encoding)
{
    return g_DefaultEncoding.exchange(encoding);
}

int TXmlBase::GetEncoding() const
{
    return encoding != 0 ? encoding : GetDefaultEncoding();
}

bool FromUtf8(const char* text, int encoding, std::string& output)
{
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    // Printable ASCII, the usual case, is XML text and reads the same in
    // every encoding that takes ASCII as it is: one look at the bytes.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (platform::win32::PrintableAsciiEnd(bytes, bytes + length) == bytes + length &&
        AsciiUnchanged(encoding)) {
        output.assign(text, length);
        return true;
    }
    if (!IsXmlText(text, length))
        return false;
    if (CopyIfAscii(text, encoding, output))
        return true;
    TConverter converter(encoding);
    if (converter.Get() == nullptr)
        return CopyIfUtf8(text, output);
    const int characters = xmlUTF8Strlen(reinterpret_cast<const xmlChar*>(text));
    if (characters < 0)
        return false;
    output.clear();
    if (characters == 0)
        return true;
    BufferPtr in(xmlBufferCreate());
    BufferPtr out(xmlBufferCreate());
    if (!in || !out || xmlBufferCat(in.get(), reinterpret_cast<const xmlChar*>(text)) != 0)
        return false;
    const int ret = xmlCharEncOutFunc(converter.Get(), out.get(), in.get());
    // libxml2 writes a character reference for a character the encoding
    // cannot represent; the output then has more bytes than the text has
    // characters, which is what tells such a text apart.
    if (ret < 0 || xmlBufferLength(in.get()) != 0 || xmlBufferLength(out.get()) != characters)
        return false;
    output.assign(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                  static_cast<size_t>(xmlBufferLength(out.get())));
    return true;
}

bool FromUtf8InPlace(std::string& text, int encoding)
{
    if (IsAsciiWithoutNul(text.data(), text.size()) && AsciiUnchanged(encoding))
        return true; // (a NUL inside the text ends it, as in FromUtf8: converted below)
    std::string converted;
    if (!FromUtf8(text.c_str(), encoding, converted))
        return false;
    text.swap(converted);
    return true;
}

bool ToUtf8(const char* text, int encoding, std::string& output)
{
    if (text == nullptr)
        return false;
    if (CopyIfAscii(text, encoding, output))
        return IsXmlText(output);
    TConverter converter(encoding);
    output.clear();
    if (converter.Get() == nullptr)
        return CopyIfUtf8(text, output);
    const size_t length = std::char_traits<char>::length(text);
    output.reserve(length + length / 2);
    if (length == 0)
        return true;
    BufferPtr in(xmlBufferCreate());
    BufferPtr out(xmlBufferCreate());
    if (!in || !out ||
        xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(text), static_cast<int>(length)) != 0)
        return false;
    const int ret = xmlCharEncInFunc(converter.Get(), out.get(), in.get());
    output.assign(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                  static_cast<size_t>(xmlBufferLength(out.get())));
    // The converter stops at a byte the encoding does not define and leaves
    // the rest of the input unconsumed.
    return ret >= 0 && xmlBufferLength(in.get()) == 0 && IsXmlText(output);
}

TXmlProperty::TXmlProperty(xmlNodePtr node, const std::string& name) : value(nullptr), owned(nullptr)
{
    if (node == nullptr)
        return;
    const xmlChar* key = reinterpret_cast<const xmlChar*>(name.c_str());
    const xmlAttrPtr attribute = xmlHasProp(node, key);
    if (attribute == nullptr)
        return;
    // A value of one text node, as the parser makes it, is read where it
    // stands; any other (entity references, a default of the DTD, an empty
    // value) is put together by the library.
    const xmlNodePtr text = attribute->children;
    if (attribute->type == XML_ATTRIBUTE_NODE && text != nullptr && text->next == nullptr &&
        text->type == XML_TEXT_NODE && text->content != nullptr) {
        value = text->content;
        return;
    }
    owned = xmlGetProp(node, key);
    value = owned;
}

TXmlProperty::~TXmlProperty()
{
    if (owned != nullptr)
        xmlFree(owned);
}

void SetXmlProperty(xmlNodePtr node, const std::string& name, const std::string& value)
{
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()),
               reinterpret_cast<const xmlChar*>(value.c_str()));
}

xmlNodePtr SkipIgnorableNodes(xmlNodePtr node)
{
    while (node != nullptr && (node->type == XML_COMMENT_NODE || IsBlankText(node)))
        node = node->next;
    return node;
}

std::string GetXmlContent(xmlNodePtr node)
{
    if (node == nullptr || node->children == nullptr)
        return std::string();
    if (node->children->next == nullptr && node->children->type == XML_TEXT_NODE)
        return node->children->content != nullptr ? reinterpret_cast<const char*>(node->children->content)
                                                  : "";
    std::string text;
    bool onlyText = true;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_TEXT_NODE) {
            onlyText = false;
            break;
        }
        if (child->content != nullptr)
            text += reinterpret_cast<const char*>(child->content);
    }
    if (onlyText)
        return text;
    TXmlBuffer buffer;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
        xmlNodeDump(buffer.Get(), node->doc, child, 0, 0);
    return buffer.Text();
}

bool SetXmlContent(xmlNodePtr node, const std::string& text, int encoding)
{
    xmlNodePtr list = nullptr;
    // Markup is taken as it is written; a carriage return, which the parser
    // would read as a newline, makes the text plain text (written "&#13;").
    if (text.find('\r') == std::string::npos &&
        xmlParseBalancedChunkMemory(node->doc, nullptr, nullptr, 0,
                                    reinterpret_cast<const xmlChar*>(text.c_str()), &list) == 0) {
        if (list == nullptr)
            return false;
        return xmlAddChildList(node, list) != nullptr;
    }
    if (list != nullptr)
        xmlFreeNodeList(list);
    std::string utf8;
    if (!ToUtf8(text.c_str(), encoding, utf8))
        return false;
    xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(utf8.c_str()));
    return true;
}

namespace detail {

void ReadValue(std::istream& is, _GUID& v)
{
    is >> v;
}

void WriteValue(std::ostream& os, const _GUID& v)
{
    os << v;
}

bool ReadText(std::string& text, int& v)
{
    // As `is >> v` in the classic locale: white space, an optional sign,
    // decimal digits; no digit gives 0, a value out of range the nearest
    // limit, and both fail; an empty text fails and leaves the value.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    if (p == end)
        return false; // nothing but white space: the value is left alone
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    unsigned long long magnitude = 0;
    const std::from_chars_result r = std::from_chars(p, end, magnitude, 10);
    if (r.ec == std::errc::invalid_argument || r.ptr == p) {
        v = 0;
        return false;
    }
    const unsigned long long limit = negative ? 2147483648ULL : 2147483647ULL;
    if (r.ec == std::errc::result_out_of_range || magnitude > limit) {
        v = negative ? INT_MIN : INT_MAX;
        return false;
    }
    v = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

bool ReadText(std::string& text, std::string& v)
{
    v = std::move(text);
    text.clear();
    return true;
}

bool ReadText(std::string& text, _GUID& v)
{
    // The stream form reads the first 38 characters and needs all of them.
    if (text.size() < 38)
        return false;
    _GUID g{};
    if (FAILED(CLSIDFromString(text.substr(0, 38).c_str(), &g)))
        return false;
    v = g;
    return true;
}

void TraceAttributeReadError(const std::string& name, const std::string& text)
{
    XML_TRACE('E', "Error while parsing attribute [" << name << "] xml-content = [" << text << "]");
}

void TraceAttributeStreamError(const std::string& name)
{
    XML_TRACE('E', "ERROR: while streaming value of attribute [" << name << "]");
}

void TraceEncodingError(const std::string& convertedPart)
{
    XML_TRACE('E', "ERROR: while encoding [" << convertedPart << "]");
}

void TraceVoidContent()
{
    XML_TRACE('E', "ERROR: Trying to parse a void");
}

} // namespace detail

TXmlAttribute<int>* NewIntAttribute(const std::string& name, int* field, int encoding)
{
    return new TXmlAttribute<int>(name, field, 0, encoding);
}

TXmlAttribute<std::string>* NewStringAttribute(const std::string& name, std::string* field, int encoding)
{
    return new TXmlAttribute<std::string>(name, field, 0, encoding);
}

TXmlAttribute<_GUID>* NewGuidAttribute(const std::string& name, _GUID* field, int encoding)
{
    return new TXmlAttribute<_GUID>(name, field, 0, encoding);
}

// ---------------------------------------------------------------------------

TXmlElementEmpty::TXmlElementEmpty(const std::string& name, bool* present, TXmlOptionalBase* optional,
                                   int encoding)
    : TXmlElementBase(name, encoding), optional(optional), present(present)
{}

TXmlElementEmpty::~TXmlElementEmpty()
{
    for (TXmlElementBase* child : children)
        delete child;
    for (TXmlAttributeBase* attribute : attributes)
        delete attribute;
    delete optional;
}

bool TXmlElementEmpty::DoParse(xmlNodePtr& cursor)
{
    XML_TRACE('l', "TXmlElementEmpty::DoParse [" << name << "]");
    cursor = SkipIgnorableNodes(cursor);
    const bool found =
        cursor != nullptr && xmlStrcmp(cursor->name, reinterpret_cast<const xmlChar*>(name.c_str())) == 0;
    if (present != nullptr)
        *present = found;
    if (!found) {
        if (optional != nullptr)
            return optional->OnAbsent();
        XML_TRACE('E', "ERROR: node [" << name << "] is required");
        return false;
    }
    if (!ParseNode(cursor))
        return false;
    cursor = cursor->next;
    return true;
}

bool TXmlElementEmpty::ParseNode(xmlNodePtr node)
{
    XML_TRACE('l', "TXmlElementEmpty::ParseNode [" << name << "]");
    XML_FATAL_ASSERT(node);
    const bool ok = children.empty() ? ParseContent(node) : ParseChildElements(node);
    if (!ok) {
        XML_TRACE('E', "ERROR: while parsing node [" << name << "]");
        return false;
    }
    return ParseAttributes(node);
}

bool TXmlElementEmpty::ParseContent(xmlNodePtr)
{
    return true;
}

bool TXmlElementEmpty::WriteContent(xmlNodePtr)
{
    return true;
}

bool TXmlElementEmpty::ParseChildElements(xmlNodePtr node)
{
    XML_TRACE('l', "ParseChildElements of node [" << name << "]");
    if (node == nullptr)
        return false;
    xmlNodePtr cursor = SkipIgnorableNodes(node->children);
    for (TXmlElementBase* child : children) {
        if (!child->DoParse(cursor)) {
            XML_TRACE('E', "ERROR: while parsing children of [" << name << "] : " << child->GetName());
            return false;
        }
        cursor = SkipIgnorableNodes(cursor);
    }
    return true;
}

bool TXmlElementEmpty::ParseAttributes(xmlNodePtr node)
{
    XML_TRACE('l', "ParseAttributes of node [" << name << "]");
    for (TXmlAttributeBase* attribute : attributes) {
        if (!attribute->DoParse(node)) {
            XML_TRACE('E', "ERROR: while parsing attribute of [" << name << "] : " << attribute->GetName());
            return false;
        }
    }
    return true;
}

bool TXmlElementEmpty::DoWrite(xmlNodePtr parent)
{
    XML_TRACE('l', "TXmlElementEmpty::DoWrite [" << name << "]");
    if (optional != nullptr && present != nullptr && !*present)
        return true;
    xmlNodePtr result = xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
    XML_ASSERT_TEXT(result != nullptr, "result != NULL");
    return WriteNode(result);
}

bool TXmlElementEmpty::WriteNode(xmlNodePtr node)
{
    XML_TRACE('l', "TXmlElementEmpty::WriteNode [" << name << "]");
    XML_FATAL_ASSERT(node);
    const bool ok = children.empty() ? WriteContent(node) : WriteChildElements(node);
    if (!ok) {
        XML_TRACE('E', "ERROR: while writing node [" << name << "]");
        return false;
    }
    return WriteAttributes(node);
}

bool TXmlElementEmpty::WriteChildElements(xmlNodePtr node)
{
    XML_TRACE('l', "WriteChildElements of node [" << name << "]");
    for (TXmlElementBase* child : children) {
        if (!child->DoWrite(node)) {
            XML_TRACE('E', "ERROR: while writing children of [" << name << "] : " << child->GetName());
            return false;
        }
    }
    return true;
}

bool TXmlElementEmpty::WriteAttributes(xmlNodePtr node)
{
    XML_TRACE('l', "WriteAttributes of node [" << name << "] (" << attributes.size() << " attributes)");
    for (TXmlAttributeBase* attribute : attributes) {
        if (!attribute->DoWrite(node)) {
            XML_TRACE('E', "ERROR: while writing attribute of [" << name << "] : " << attribute->GetName());
            return false;
        }
    }
    return true;
}

void TXmlElementEmpty::AddAttribute(TXmlAttributeBase* parameter)
{
    XML_ASSERT_TEXT(parameter != nullptr, "parameter != NULL");
    std::unique_ptr<TXmlAttributeBase> owned(parameter);
    // Room for a few at once: bindings are made anew for every message, and
    // most elements have several attributes.
    if (attributes.empty())
        attributes.reserve(kFirstBindings);
    attributes.push_back(owned.get());
    owned.release();
}

void TXmlElementEmpty::AddElement(TXmlElementBase* parameter)
{
    XML_ASSERT_TEXT(parameter != nullptr, "parameter != NULL");
    std::unique_ptr<TXmlElementBase> owned(parameter);
    if (children.empty())
        children.reserve(kFirstBindings);
    children.push_back(owned.get());
    owned.release();
}

} // namespace xml
} // namespace com
