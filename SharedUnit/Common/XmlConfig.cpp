#include "SharedUnit/Common/XmlConfig.h"

#include "platform/win32/CodePage.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace HarlVontar {

namespace {

const char* const HV_SOURCE = "XmlConfig";

std::atomic<int> g_defaultEncoding{0};

// One-time set-up of libxml2 for the library: the version check, the parser
// start and the default encoding from the ANSI code page.  It holds no lock:
// the library's reads and writes run side by side.  libxml2 is not cleaned up
// at the end: on this platform the process shares one libxml2 with the
// program, which may still use it while the library goes away.
class InitLibxml {
public:
    InitLibxml() { xmlInitParser(); }
};

class AutomaticXmlInitialisation {
public:
    AutomaticXmlInitialisation()
    {
        LIBXML_TEST_VERSION;
        g_defaultEncoding.store(EncodingOfCodePage(GetACP()));
    }

private:
    InitLibxml m_init;
};

void EnsureXmlInitialised()
{
    static AutomaticXmlInitialisation setup;
    (void)setup;
}

const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

// The converter of a libxml2 encoding, or null (then texts stay UTF-8).
class Converter {
public:
    explicit Converter(int encoding) : m_handler(nullptr)
    {
        if (encoding == XML_CHAR_ENCODING_NONE || encoding == XML_CHAR_ENCODING_UTF8 ||
            encoding == XML_CHAR_ENCODING_ERROR)
            return;
        m_handler = xmlGetCharEncodingHandler(static_cast<xmlCharEncoding>(encoding));
    }
    ~Converter()
    {
        if (m_handler)
            xmlCharEncCloseFunc(m_handler);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    const char* Name() const { return m_handler ? m_handler->name : nullptr; }

private:
    xmlCharEncodingHandlerPtr m_handler;
};

// Strict conversion between two character sets: an unmappable or invalid
// character fails; output holds what was converted before it.
bool Iconv(const char* to, const char* from, const std::string& in, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.reserve(in.size() + in.size() / 2);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    bool ok = true;
    while (left > 0) {
        char buffer[1024];
        char* dst = buffer;
        size_t room = sizeof buffer - 1;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char buffer[64];
        char* dst = buffer;
        size_t room = sizeof buffer;
        if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1))
            ok = false;
        out.append(buffer, static_cast<size_t>(dst - buffer));
    }
    iconv_close(cd);
    return ok;
}

// The length of the character of text that XML carries at p, as the parser
// reads it: well-formed UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF) of a character of XML's Char production (no C0 control but tab,
// newline and carriage return; neither U+FFFE nor U+FFFF); 0 for anything
// else.
size_t XmlCharacterLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned c = *p;
    if (c < 0x80)
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? 0 : 1;
    size_t length;
    unsigned value;
    unsigned lowest;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
        lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
        lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - p) < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3Fu);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE ||
        value == 0xFFFF)
        return 0;
    return length;
}

// Text that XML carries (XmlCharacterLength, character by character).
// Plain printable ASCII, the usual case, needs no decoding: it goes eight
// bytes at a time, and after every other character it does again.
bool IsXmlText(const std::string& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while ((p = platform::win32::PrintableAsciiEnd(p, end)) < end) {
        const size_t length = XmlCharacterLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

void CollectError(void* context, const char* message, ...)
{
    auto* stream = static_cast<TXmlStream*>(context);
    if (!stream || !message)
        return;
    char text[1024];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    stream->AppendError(text);
}

// Routes libxml2's messages of this thread to a stream for one operation.
class ErrorRouting {
public:
    explicit ErrorRouting(TXmlStream* stream) { xmlSetGenericErrorFunc(stream, CollectError); }
    ~ErrorRouting() { xmlSetGenericErrorFunc(nullptr, nullptr); }
    ErrorRouting(const ErrorRouting&) = delete;
    ErrorRouting& operator=(const ErrorRouting&) = delete;
};

} // namespace

int GetDefaultEncoding()
{
    return g_defaultEncoding.load();
}

int SetDefaultEncoding(int encoding)
{
    return g_defaultEncoding.exchange(encoding);
}

int EncodingOfCodePage(unsigned codePage)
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

// Converts text from UTF-8 where it stands; text is left as it was on failure.
bool FromUtf8InPlace(std::string& text, int encoding)
{
    if (text.find('\0') != std::string::npos || !IsXmlText(text))
        return false;
    Converter converter(encoding);
    if (!converter.Name())
        return true;
    std::string output;
    if (!Iconv(converter.Name(), "UTF-8", text, output))
        return false;
    text.swap(output);
    return true;
}

bool FromUtf8(const std::string& text, int encoding, std::string& output)
{
    output.clear();
    // A NUL cannot be carried by XML text; such a value is not taken.
    if (text.find('\0') != std::string::npos || !IsXmlText(text))
        return false;
    Converter converter(encoding);
    if (!converter.Name()) {
        output = text;
        return true;
    }
    return Iconv(converter.Name(), "UTF-8", text, output);
}

bool ToUtf8(const std::string& text, int encoding, std::string& output)
{
    output.clear();
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        ToUtf8(text.substr(0, nul), encoding, output);
        return false;
    }
    Converter converter(encoding);
    if (!converter.Name()) {
        if (!IsXmlText(text))
            return false;
        output = text;
        return true;
    }
    return Iconv("UTF-8", converter.Name(), text, output) && IsXmlText(output);
}

xmlNodePtr SkipIgnorableNodes(xmlNodePtr node)
{
    while (node) {
        if (node->type == XML_COMMENT_NODE) {
            node = node->next;
            continue;
        }
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && xmlIsBlankNode(node)) {
            node = node->next;
            continue;
        }
        break;
    }
    return node;
}

namespace {

// Escapes text as the library's writer does for a document without a
// declared encoding; false for a byte it would write as a character
// reference (non-ASCII, control characters other than tab and newline).
// Bytes that text (bit 0) or attribute values (bit 1) carry as they are:
// printable ASCII without the markup characters, and tab and newline in text.
// Bit 2 marks the bytes that begin a plain name (ASCII letters and '_'),
// bit 3 those that go on one (and digits, '-' and '.').
struct SafeBytes {
    uint8_t bits[256];
    SafeBytes() : bits()
    {
        for (int c = 0x20; c < 0x80; ++c)
            bits[c] = 3;
        bits['<'] = bits['>'] = bits['&'] = 0;
        bits['"'] = 1;
        bits['\n'] = bits['\t'] = 1;
        for (int c = 0; c < 26; ++c)
            bits['a' + c] = bits['A' + c] = 3 | 4 | 8;
        bits['_'] = 3 | 4 | 8;
        for (int c = '0'; c <= '9'; ++c)
            bits[c] = 3 | 8;
        bits['-'] = bits['.'] = 3 | 8;
    }
};
const SafeBytes kSafeBytes;

char* PutBytes(char* p, const void* bytes, size_t n)
{
    std::memcpy(p, bytes, n);
    return p + n;
}

// The escaped form of a byte that is not carried as it is, or null for one
// that the library's writer gives as a character reference.  With
// referencesAsWritten (an attribute value as the parser hands it over) '&'
// starts a reference, which comes as written: null for it as well, the tree
// builder would decode it first.
const char* EscapeOf(xmlChar byte, bool referencesAsWritten)
{
    switch (byte) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return referencesAsWritten ? nullptr : "&amp;";
    case '"': return "&quot;";
    case '\n': return "&#10;";
    case '\t': return "&#9;";
    case '\r': return "&#13;";
    default: return nullptr;
    }
}

// The first byte from p on that is not carried as it is in text (mask 1) or
// in attribute values (mask 2).
const xmlChar* SafeRunEnd(const xmlChar* p, const xmlChar* end, uint8_t mask)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time while none is a control character, non-ASCII
    // or a markup character; a tab or newline that text carries is passed
    // over and the scan goes on.
    if (end - p >= 16) {
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i lt = _mm_set1_epi8('<');
        const __m128i gt = _mm_set1_epi8('>');
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i quot = mask == 2 ? _mm_set1_epi8('"') : _mm_set1_epi8('<');
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i markup =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, quot)));
            // Signed: below the space are the control characters and, as
            // negative numbers, the bytes from 0x80 on.
            const int flagged = _mm_movemask_epi8(_mm_or_si128(markup, _mm_cmplt_epi8(v, space)));
            if (flagged == 0) {
                p += 16;
                continue;
            }
            const xmlChar* const at = p + __builtin_ctz(static_cast<unsigned>(flagged));
            if (!(kSafeBytes.bits[*at] & mask))
                return at;
            p = at + 1;
        }
    }
#endif
    while (p < end && (kSafeBytes.bits[*p] & mask))
        ++p;
    return p;
}

constexpr size_t kNoEscapedForm = static_cast<size_t>(-1);

// The length of `length` bytes escaped, or kNoEscapedForm (see EscapeOf).
size_t EscapedLength(const xmlChar* text, size_t length, bool attribute, bool referencesAsWritten)
{
    const uint8_t mask = attribute ? 2 : 1;
    const xmlChar* const end = text + length;
    size_t total = 0;
    for (;;) {
        const xmlChar* const run = SafeRunEnd(text, end, mask);
        total += static_cast<size_t>(run - text);
        if (run == end)
            return total;
        const char* escape = EscapeOf(*run, referencesAsWritten);
        if (!escape)
            return kNoEscapedForm;
        total += std::strlen(escape);
        text = run + 1;
    }
}

// The longest escaped form of a byte ("&quot;").
constexpr size_t kMaxEscape = 6;

// Writes `length` bytes escaped at p, which has room for their
// EscapedLength (or kMaxEscape bytes for each); the end of what was written,
// or null for a byte without an escaped form.
char* PutEscaped(char* p, const xmlChar* text, size_t length, bool attribute, bool referencesAsWritten)
{
    const uint8_t mask = attribute ? 2 : 1;
    const xmlChar* const end = text + length;
    for (;;) {
        const xmlChar* const run = SafeRunEnd(text, end, mask);
        p = PutBytes(p, text, static_cast<size_t>(run - text));
        if (run == end)
            return p;
        const char* escape = EscapeOf(*run, referencesAsWritten);
        if (!escape)
            return nullptr;
        p = PutBytes(p, escape, std::strlen(escape));
        text = run + 1;
    }
}

// The same appended to out, over `length` bytes that hold no NUL; false for
// a byte without an escaped form (out is left as it was).
bool AppendEscapedRun(std::string& out, const xmlChar* text, size_t length, bool attribute)
{
    const size_t escaped = EscapedLength(text, length, attribute, false);
    if (escaped == kNoEscapedForm)
        return false;
    const size_t used = out.size();
    out.resize(used + escaped);
    PutEscaped(&out[used], text, length, attribute, false);
    return true;
}

bool AppendEscaped(std::string& out, const xmlChar* text, bool attribute)
{
    if (!text)
        return true;
    return AppendEscapedRun(out, text, static_cast<size_t>(xmlStrlen(text)), attribute);
}

// True for a comment that AppendPlainNode writes as it is.
bool IsPlainComment(const xmlChar* text)
{
    if (!text)
        return false;
    for (const xmlChar* p = text; *p; ++p)
        if (*p >= 0x80 || (*p < 0x20 && *p != '\n' && *p != '\t'))
            return false;
    return true;
}

// Writes node the way xmlNodeDump (no formatting) does, for the plain nodes
// that messages are made of: elements without namespaces, attributes of
// plain text, text and comments, all ASCII, and text that is written as it
// is.  False for anything else, which then goes through the library's writer.
bool AppendPlainNode(std::string& out, xmlNodePtr node)
{
    switch (node->type) {
    case XML_TEXT_NODE:
        if (node->name == xmlStringTextNoenc) {
            if (node->content)
                out += reinterpret_cast<const char*>(node->content);
            return true;
        }
        return AppendEscaped(out, node->content, false);
    case XML_COMMENT_NODE:
        if (!IsPlainComment(node->content))
            return false;
        out += "<!--";
        out += reinterpret_cast<const char*>(node->content);
        out += "-->";
        return true;
    case XML_ELEMENT_NODE: {
        if (node->ns || node->nsDef || !node->name)
            return false;
        out += '<';
        out += reinterpret_cast<const char*>(node->name);
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            if (a->ns || !a->name)
                return false;
            out += ' ';
            out += reinterpret_cast<const char*>(a->name);
            out += "=\"";
            for (xmlNodePtr t = a->children; t; t = t->next) {
                if (t->type != XML_TEXT_NODE || !AppendEscaped(out, t->content, true))
                    return false;
            }
            out += '"';
        }
        if (!node->children) {
            out += "/>";
            return true;
        }
        out += '>';
        for (xmlNodePtr c = node->children; c; c = c->next)
            if (!AppendPlainNode(out, c))
                return false;
        out += "</";
        out += reinterpret_cast<const char*>(node->name);
        out += '>';
        return true;
    }
    default: return false;
    }
}

// ---- Content that is written as it reads

// The end of the plain name at p, or null when p holds none.  Names of such
// content are of ASCII letters, digits, '_', '-' and '.', beginning with a
// letter or '_'; no ':', so no namespace prefix.
const xmlChar* PlainNameEnd(const xmlChar* p, const xmlChar* end)
{
    constexpr ptrdiff_t kLongestName = 1000;
    if (p == end || !(kSafeBytes.bits[*p] & 4))
        return nullptr;
    const xmlChar* const start = p;
    while (++p != end && (kSafeBytes.bits[*p] & 8)) {
    }
    return p - start <= kLongestName ? p : nullptr;
}

// True for balanced content that is well-formed and stands exactly as the
// capture below would write it: elements and attributes of plain names (no
// "xmlns"), each attribute after one space as name="value", an element
// without content as "<a/>", texts and values of bytes carried as they are
// (SafeRunEnd), no comment, no reference, no more than a few levels deep.
// Such content reads back as these very bytes, so the parser need not see
// it.  False says nothing: the parser decides.
bool IsWrittenAsItReads(const xmlChar* p, const xmlChar* end)
{
    constexpr size_t kLongestContent = 1 << 20;
    constexpr size_t kDeepest = 64;
    constexpr size_t kMostAttributes = 32;
    struct Name {
        const xmlChar* at;
        size_t length;
    };
    if (p == end || static_cast<size_t>(end - p) > kLongestContent)
        return false;
    Name open[kDeepest];
    size_t depth = 0;
    while (p != end) {
        if (*p != '<') {
            const xmlChar* const run = SafeRunEnd(p, end, 1);
            if (run == p)
                return false;
            p = run;
            continue;
        }
        if (++p != end && *p == '/') {
            if (depth == 0)
                return false;
            const Name& name = open[--depth];
            ++p;
            if (static_cast<size_t>(end - p) <= name.length || std::memcmp(p, name.at, name.length) != 0 ||
                p[name.length] != '>')
                return false;
            p += name.length + 1;
            continue;
        }
        const xmlChar* const name = p;
        if (!(p = PlainNameEnd(p, end)))
            return false;
        const size_t nameLength = static_cast<size_t>(p - name);
        Name attributes[kMostAttributes];
        size_t count = 0;
        while (p != end && *p == ' ') {
            const xmlChar* const attribute = p + 1;
            if (!(p = PlainNameEnd(attribute, end)) || end - p < 2 || p[0] != '=' || p[1] != '"')
                return false;
            const size_t length = static_cast<size_t>(p - attribute);
            if ((length == 5 && std::memcmp(attribute, "xmlns", 5) == 0) || count == kMostAttributes)
                return false;
            for (size_t i = 0; i < count; ++i)
                if (attributes[i].length == length && std::memcmp(attributes[i].at, attribute, length) == 0)
                    return false;
            attributes[count++] = {attribute, length};
            p = SafeRunEnd(p + 2, end, 2);
            if (p == end || *p != '"')
                return false;
            ++p;
        }
        if (end - p < 2)
            return false;
        if (p[0] == '/') {
            if (p[1] != '>')
                return false;
            p += 2;
            continue;
        }
        // An element with an end tag has content: "<a></a>" is written "<a/>".
        if (p[0] != '>' || depth == kDeepest || (p[1] == '<' && end - p > 2 && p[2] == '/'))
            return false;
        ++p;
        open[depth++] = {name, nameLength};
    }
    return depth == 0;
}

} // namespace

// ---- Balanced content without a tree
//
// A message body is checked, and the content of a message read, by the
// library's parser with handlers of its own instead of the tree builder's:
// a body of a few hundred small elements would otherwise become a few
// thousand nodes, each allocated and freed again, only to be written back
// as the text it came from.

// What one parse on this thread is collecting (the parser's callbacks carry
// the parser context, which the library's entity look-up needs as well).
//
// The content is written into a buffer that is made large enough for a whole
// piece (a tag, an attribute, a run of text) before the piece goes in, so
// that its bytes are copied without a check of their own.  Until the root
// holds markup the buffer keeps its text as parsed: a root of text alone
// reads as that text, as the tree's text nodes would give it.
struct ContentCapture {
    ContentCapture() = default;
    ContentCapture(const ContentCapture&) = delete;
    ContentCapture& operator=(const ContentCapture&) = delete;
    ~ContentCapture() { std::free(buffer); }

    xmlSAXHandler tree{};   // the tree builder's handlers
    bool check = false;     // only checking: nothing is kept
    bool produced = false;  // some content was seen
    int depth = 0;          // of the element being read, the root 1
    bool rootDone = false;  // the first top-level element has ended
    bool plain = true;      // the content is written as AppendPlainNode would
    bool hasMarkup = false; // the root holds an element or a comment
    bool openTag = false;   // the last start tag written still lacks its '>'
    char* buffer = nullptr; // the root's content, written out, and room
    size_t capacity = 0;    // of buffer
    size_t used = 0;        // of buffer
    size_t expected = 1024; // the buffer's first size: about the content's
};

thread_local ContentCapture* t_capture = nullptr;

bool InRoot(const ContentCapture& c)
{
    return c.check || c.depth > 0;
}

// Room for n more bytes after the content written so far; null when there
// is no memory for it (the content then goes through the tree).
char* CaptureRoom(ContentCapture& c, size_t n)
{
    if (c.capacity - c.used < n) {
        const size_t size = std::max(c.capacity * 2, std::max(c.used + n, c.expected));
        char* grown = static_cast<char*>(std::realloc(c.buffer, size));
        if (!grown) {
            c.plain = false;
            return nullptr;
        }
        c.buffer = grown;
        c.capacity = size;
    }
    return c.buffer + c.used;
}

void CaptureAdvance(ContentCapture& c, const char* end)
{
    c.used = static_cast<size_t>(end - c.buffer);
}

// Appends bytes as they are; false as CaptureRoom.
bool CaptureBytes(ContentCapture& c, const void* bytes, size_t n)
{
    char* p = CaptureRoom(c, n);
    if (!p)
        return false;
    CaptureAdvance(c, PutBytes(p, bytes, n));
    return true;
}

// Appends text escaped; false (and the content not plain) for a byte
// without an escaped form or no memory.  A short text gets room for its
// longest escaped form, a long one for its exact length, so that no text
// asks for several times its size.
bool CaptureEscaped(ContentCapture& c, const xmlChar* text, size_t length, bool attribute)
{
    constexpr size_t kShortText = 256;
    size_t room = length * kMaxEscape;
    if (length > kShortText) {
        // Most long texts need no escape at all: they go in as they are.
        if (SafeRunEnd(text, text + length, attribute ? 2 : 1) == text + length)
            return CaptureBytes(c, text, length);
        room = EscapedLength(text, length, attribute, attribute);
        if (room == kNoEscapedForm) {
            c.plain = false;
            return false;
        }
    }
    char* p = CaptureRoom(c, room);
    char* end = p ? PutEscaped(p, text, length, attribute, attribute) : nullptr;
    if (!end) {
        c.plain = false;
        return false;
    }
    CaptureAdvance(c, end);
    return true;
}

// The root's first element or comment: the text before it, kept as parsed,
// is written escaped from here on.
void CaptureMarkupBegins(ContentCapture& c)
{
    c.hasMarkup = true;
    if (c.used == 0)
        return;
    const std::string text(c.buffer, c.used);
    c.used = 0;
    CaptureEscaped(c, BAD_CAST text.data(), text.size(), false);
}

bool CloseOpenTag(ContentCapture& c)
{
    if (!c.openTag)
        return true;
    c.openTag = false;
    return CaptureBytes(c, ">", 1);
}

void CaptureStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                  const xmlChar** attributes)
{
    ContentCapture& c = *t_capture;
    c.produced = true;
    if (!InRoot(c)) {
        c.tree.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                              nbDefaulted, attributes);
        if (!c.rootDone)
            c.depth = 1;
        return;
    }
    if (c.check)
        return;
    ++c.depth;
    if (c.depth == 2 && !c.hasMarkup)
        CaptureMarkupBegins(c);
    if (!c.plain)
        return;
    if (prefix || uri || nbNamespaces != 0 || nbDefaulted != 0) {
        c.plain = false;
        return;
    }
    if (!CloseOpenTag(c))
        return;
    // The whole tag at once when its values are short, as they usually are;
    // else an attribute at a time.
    constexpr size_t kShortTag = 4096;
    // The name lengths of the first attributes, measured once.
    constexpr int kCountedNames = 16;
    size_t nameLengths[kCountedNames];
    const auto attributeNameLength = [&](int i) {
        return i < kCountedNames ? nameLengths[i]
                                 : std::strlen(reinterpret_cast<const char*>(attributes[5 * i]));
    };
    const size_t nameLength = std::strlen(reinterpret_cast<const char*>(localname));
    size_t room = 1 + nameLength;
    for (int i = 0; i < nbAttributes && room <= kShortTag; ++i) {
        const xmlChar* const* a = attributes + 5 * i;
        const size_t length = std::strlen(reinterpret_cast<const char*>(a[0]));
        if (i < kCountedNames)
            nameLengths[i] = length;
        room += 4 + length + kMaxEscape * static_cast<size_t>(a[4] - a[3]);
    }
    const bool whole = room <= kShortTag;
    char* p = CaptureRoom(c, whole ? room : 1 + nameLength);
    if (!p)
        return;
    *p++ = '<';
    p = PutBytes(p, localname, nameLength);
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar* const* a = attributes + 5 * i;
        if (a[1]) {
            c.plain = false;
            return;
        }
        const size_t attributeLength =
            whole ? attributeNameLength(i) : std::strlen(reinterpret_cast<const char*>(a[0]));
        if (!whole) {
            CaptureAdvance(c, p);
            if (!(p = CaptureRoom(c, attributeLength + 3)))
                return;
        }
        *p++ = ' ';
        p = PutBytes(p, a[0], attributeLength);
        *p++ = '=';
        *p++ = '"';
        const size_t length = static_cast<size_t>(a[4] - a[3]);
        if (whole) {
            p = PutEscaped(p, a[3], length, true, true);
        } else {
            CaptureAdvance(c, p);
            p = CaptureEscaped(c, a[3], length, true) ? CaptureRoom(c, 1) : nullptr;
        }
        if (!p) {
            c.plain = false;
            return;
        }
        *p++ = '"';
    }
    CaptureAdvance(c, p);
    c.openTag = true;
}

void CaptureEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
{
    ContentCapture& c = *t_capture;
    if (!InRoot(c)) {
        c.tree.endElementNs(ctx, localname, prefix, uri);
        return;
    }
    if (c.check)
        return;
    if (c.depth == 1) {
        // The root's end: its content becomes one text node, which
        // GetXmlContent hands back as it is: the written markup, or the
        // text of a root without markup.
        if (c.plain && c.used > 0)
            c.tree.characters(ctx, BAD_CAST c.buffer, static_cast<int>(c.used));
        c.tree.endElementNs(ctx, localname, prefix, uri);
        c.depth = 0;
        c.rootDone = true;
        return;
    }
    --c.depth;
    if (!c.plain)
        return;
    if (c.openTag) {
        c.openTag = false;
        CaptureBytes(c, "/>", 2);
        return;
    }
    const size_t nameLength = std::strlen(reinterpret_cast<const char*>(localname));
    char* p = CaptureRoom(c, nameLength + 3);
    if (!p)
        return;
    p = PutBytes(p, "</", 2);
    p = PutBytes(p, localname, nameLength);
    *p++ = '>';
    CaptureAdvance(c, p);
}

void CaptureText(void* ctx, const xmlChar* text, int length)
{
    ContentCapture& c = *t_capture;
    c.produced = true;
    if (!InRoot(c)) {
        c.tree.characters(ctx, text, length);
        return;
    }
    if (c.check || !c.plain)
        return;
    if (!c.hasMarkup) {
        CaptureBytes(c, text, static_cast<size_t>(length));
        return;
    }
    if (CloseOpenTag(c))
        CaptureEscaped(c, text, static_cast<size_t>(length), false);
}

void CaptureBlanks(void* ctx, const xmlChar* text, int length)
{
    // As the tree builder's: kept as text unless blanks are dropped.
    if (static_cast<xmlParserCtxtPtr>(ctx)->keepBlanks)
        CaptureText(ctx, text, length);
}

void CaptureComment(void* ctx, const xmlChar* text)
{
    ContentCapture& c = *t_capture;
    c.produced = true;
    if (!InRoot(c)) {
        c.tree.comment(ctx, text);
        return;
    }
    if (c.check || !c.plain)
        return;
    if (c.depth == 1 && !c.hasMarkup)
        CaptureMarkupBegins(c);
    if (!c.plain)
        return;
    if (!IsPlainComment(text)) {
        c.plain = false;
        return;
    }
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    if (CloseOpenTag(c) && CaptureBytes(c, "<!--", 4) && CaptureBytes(c, text, length))
        CaptureBytes(c, "-->", 3);
}

// Processing instructions, CDATA sections and entity references are not
// what AppendPlainNode writes: the content goes through the tree instead.
void CaptureOther(ContentCapture& c)
{
    c.produced = true;
    if (InRoot(c) && !c.check)
        c.plain = false;
}

void CapturePi(void* ctx, const xmlChar* target, const xmlChar* data)
{
    ContentCapture& c = *t_capture;
    if (!InRoot(c))
        c.tree.processingInstruction(ctx, target, data);
    CaptureOther(c);
}

void CaptureCdata(void* ctx, const xmlChar* text, int length)
{
    ContentCapture& c = *t_capture;
    if (!InRoot(c))
        c.tree.cdataBlock(ctx, text, length);
    CaptureOther(c);
}

void CaptureReference(void* ctx, const xmlChar* name)
{
    ContentCapture& c = *t_capture;
    if (!InRoot(c))
        c.tree.reference(ctx, name);
    CaptureOther(c);
}

// Parses text as a balanced chunk of doc with the capture's handlers; the
// parser's result code (0: well-formed).
int ParseCaptured(ContentCapture& capture, xmlDocPtr doc, const xmlChar* text, xmlNodePtr* list)
{
    xmlSAXVersion(&capture.tree, 2);
    xmlSAXHandler handler = capture.tree;
    handler.startElementNs = CaptureStart;
    handler.endElementNs = CaptureEnd;
    handler.characters = CaptureText;
    handler.ignorableWhitespace = CaptureBlanks;
    handler.comment = CaptureComment;
    handler.processingInstruction = CapturePi;
    handler.cdataBlock = CaptureCdata;
    handler.reference = CaptureReference;
    ContentCapture* const outer = t_capture;
    t_capture = &capture;
    const int rc = xmlParseBalancedChunkMemory(doc, &handler, nullptr, 0, text, list);
    t_capture = outer;
    return rc;
}

// The parser's result for text as a balanced chunk in doc (0: well-formed);
// produced tells whether it held any content.
int CheckBalancedContent(xmlDocPtr doc, const std::string& text, bool& produced)
{
    if (IsWrittenAsItReads(X(text), X(text) + text.size())) {
        produced = true;
        return 0;
    }
    ContentCapture capture;
    capture.check = true;
    const int rc = ParseCaptured(capture, doc, X(text), nullptr);
    produced = capture.produced;
    return rc;
}

// Reads text of one root element whose content IsWrittenAsItReads into
// *list without parsing the content: the root's start tag alone goes
// through the parser, and the content becomes the root's one text node, as
// the capture would give it.  False (nothing made) for any other text.
bool ParseRootOfWrittenContent(xmlDocPtr doc, const xmlChar* text, const xmlChar* end, xmlNodePtr* list)
{
    if (text == end || *text != '<')
        return false;
    const xmlChar* const name = text + 1;
    const xmlChar* const nameEnd = PlainNameEnd(name, end);
    if (!nameEnd || nameEnd == end || !std::strchr(" \t\r\n>", *nameEnd))
        return false;
    // The start tag ends at the first '>' outside a quoted value.
    const xmlChar* p = nameEnd;
    for (xmlChar quote = 0; p != end && (quote || *p != '>'); ++p) {
        if (*p == quote)
            quote = 0;
        else if (!quote && (*p == '"' || *p == '\''))
            quote = *p;
        else if (!quote && *p == '<')
            return false;
    }
    if (p == end || p[-1] == '/')
        return false;
    const xmlChar* const content = p + 1;
    const size_t nameLength = static_cast<size_t>(nameEnd - name);
    if (static_cast<size_t>(end - content) <= nameLength + 3)
        return false;
    const xmlChar* const close = end - (nameLength + 3);
    if (close[0] != '<' || close[1] != '/' || std::memcmp(close + 2, name, nameLength) != 0 ||
        end[-1] != '>' || !IsWrittenAsItReads(content, close))
        return false;
    std::string tag(reinterpret_cast<const char*>(text), static_cast<size_t>(p - text));
    tag += "/>";
    xmlNodePtr root = nullptr;
    if (xmlParseBalancedChunkMemory(doc, nullptr, nullptr, 0, X(tag), &root) != 0 || !root || root->next ||
        root->type != XML_ELEMENT_NODE) {
        if (root)
            xmlFreeNodeList(root);
        return false;
    }
    xmlNodePtr node = xmlNewDocTextLen(doc, content, static_cast<int>(close - content));
    if (!node || !xmlAddChild(root, node)) {
        if (node)
            xmlFreeNode(node);
        xmlFreeNodeList(root);
        return false;
    }
    *list = root;
    return true;
}

std::string GetXmlContent(xmlNodePtr node)
{
    if (!node || !node->children)
        return std::string();
    bool allText = true;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type != XML_TEXT_NODE)
            allText = false;
    std::string result;
    if (allText) {
        for (xmlNodePtr c = node->children; c; c = c->next)
            if (c->content)
                result += reinterpret_cast<const char*>(c->content);
        return result;
    }
    bool plain = true;
    for (xmlNodePtr c = node->children; c && plain; c = c->next)
        plain = AppendPlainNode(result, c);
    if (plain)
        return result;
    TXmlBuffer buffer;
    for (xmlNodePtr c = node->children; c; c = c->next)
        xmlNodeDump(buffer.Get(), node->doc, c, 0, 0);
    return buffer.Text();
}

bool SetXmlContent(xmlNodePtr node, const std::string& text, int encoding)
{
    if (text.empty())
        return true;
    // The text is in the binding's encoding: it is taken into UTF-8 first,
    // and its UTF-8 form is what may parse as markup (bytes of the encoding
    // that merely look like UTF-8 are other characters).
    std::string utf8;
    if (!ToUtf8(text, encoding, utf8))
        return false;
    bool produced = false;
    // A carriage return, which the parser would read as a newline, makes the
    // text plain text (written "&#13;").
    if (utf8.find('\r') == std::string::npos && CheckBalancedContent(node->doc, utf8, produced) == 0) {
        if (!produced)
            return false;
        // Well-formed content goes out as the caller wrote it: a text node
        // that the writer copies without escaping, instead of serialising
        // the parsed nodes again.
        xmlNodePtr raw = xmlNewDocTextLen(node->doc, X(utf8), static_cast<int>(utf8.size()));
        if (!raw)
            return false;
        raw->name = xmlStringTextNoenc;
        return xmlAddChild(node, raw) != nullptr;
    }
    xmlNodeAddContent(node, X(utf8));
    return true;
}

void SetXmlProperty(xmlNodePtr node, const std::string& name, const std::string& value)
{
    xmlSetProp(node, X(name), X(value));
}

// --------------------------------------------------------------------------

TXmlElementEmpty::TXmlElementEmpty(const char* name, bool* present, TXmlOptionalBase* optional, int encoding)
    : TXmlElementBase(name, encoding), m_pOptional(optional), m_pPresent(present)
{}

TXmlElementEmpty::~TXmlElementEmpty()
{
    for (TXmlElementBase* child : m_children)
        delete child;
    for (TXmlAttributeBase* attribute : m_attributes)
        delete attribute;
    delete m_pOptional;
}

void TXmlElementEmpty::AddAttribute(TXmlAttributeBase* attribute)
{
    if (attribute)
        m_attributes.push_back(attribute);
}

void TXmlElementEmpty::AddElement(TXmlElementBase* element)
{
    if (element)
        m_children.push_back(element);
}

bool TXmlElementEmpty::DoParse(xmlNodePtr& cursor)
{
    HV_TRACE_LOC('l', "TXmlElementEmpty::DoParse [" << m_sName << "]");
    cursor = SkipIgnorableNodes(cursor);
    bool found = cursor && cursor->name && xmlStrcmp(cursor->name, X(m_sName)) == 0;
    if (m_pPresent)
        *m_pPresent = found;
    if (!found) {
        if (m_pOptional)
            return m_pOptional->OnAbsent();
        HV_TRACE_LOC('E', "ERROR: node [" << m_sName << "] is required");
        return false;
    }
    if (!ParseNode(cursor))
        return false;
    cursor = cursor->next;
    return true;
}

bool TXmlElementEmpty::ParseNode(xmlNodePtr node)
{
    HV_TRACE_LOC('l', "TXmlElementEmpty::ParseNode [" << m_sName << "]");
    if (!node)
        return false;
    bool ok = m_children.empty() ? ParseContent(node) : ParseChildElements(node);
    if (!ok) {
        HV_TRACE_LOC('E', "ERROR: while parsing node [" << m_sName << "]");
        return false;
    }
    return ParseAttributes(node);
}

bool TXmlElementEmpty::ParseChildElements(xmlNodePtr node)
{
    HV_TRACE_LOC('l', "ParseChildElements of node [" << m_sName << "]");
    if (!node)
        return false;
    xmlNodePtr cursor = SkipIgnorableNodes(node->children);
    for (TXmlElementBase* child : m_children) {
        if (!child->DoParse(cursor)) {
            HV_TRACE_LOC('E', "ERROR: while parsing children of [" << m_sName << "] : " << child->GetName());
            return false;
        }
        cursor = SkipIgnorableNodes(cursor);
    }
    return true;
}

bool TXmlElementEmpty::ParseAttributes(xmlNodePtr node)
{
    HV_TRACE_LOC('l', "ParseAttributes of node [" << m_sName << "]");
    for (TXmlAttributeBase* attribute : m_attributes) {
        if (!attribute->DoParse(node)) {
            HV_TRACE_LOC('E',
                         "ERROR: while parsing attribute of [" << m_sName << "] : " << attribute->GetName());
            return false;
        }
    }
    return true;
}

bool TXmlElementEmpty::DoWrite(xmlNodePtr parent)
{
    HV_TRACE_LOC('l', "TXmlElementEmpty::DoWrite [" << m_sName << "]");
    if (m_pOptional && m_pPresent && !*m_pPresent)
        return true;
    xmlNodePtr node = xmlNewChild(parent, nullptr, X(m_sName), nullptr);
    if (!node)
        return false;
    return WriteNode(node);
}

bool TXmlElementEmpty::WriteNode(xmlNodePtr node)
{
    HV_TRACE_LOC('l', "TXmlElementEmpty::WriteNode [" << m_sName << "]");
    if (!node)
        return false;
    bool ok = m_children.empty() ? WriteContent(node) : WriteChildElements(node);
    if (!ok) {
        HV_TRACE_LOC('E', "ERROR: while writing node [" << m_sName << "]");
        return false;
    }
    return WriteAttributes(node);
}

bool TXmlElementEmpty::WriteChildElements(xmlNodePtr node)
{
    HV_TRACE_LOC('l', "WriteChildElements of node [" << m_sName << "]");
    for (TXmlElementBase* child : m_children) {
        if (!child->DoWrite(node)) {
            HV_TRACE_LOC('E', "ERROR: while writing children of [" << m_sName << "] : " << child->GetName());
            return false;
        }
    }
    return true;
}

bool TXmlElementEmpty::WriteAttributes(xmlNodePtr node)
{
    HV_TRACE_LOC('l',
                 "WriteAttributes of node [" << m_sName << "] (" << m_attributes.size() << " attributes)");
    for (TXmlAttributeBase* attribute : m_attributes) {
        if (!attribute->DoWrite(node)) {
            HV_TRACE_LOC('E',
                         "ERROR: while writing attribute of [" << m_sName << "] : " << attribute->GetName());
            return false;
        }
    }
    return true;
}

namespace detail {

bool ParseStringContent(xmlNodePtr node, int encoding, std::string& member)
{
    std::string text = GetXmlContent(node);
    if (!FromUtf8InPlace(text, encoding))
        return false;
    member.swap(text);
    return true;
}

bool WriteStringContent(xmlNodePtr node, int encoding, const std::string& member)
{
    return SetXmlContent(node, member, encoding);
}

void TraceAttribute(const char* what, const std::string& name, const std::string& value, int line)
{
    HV_TRACE_AT('l', HV_SOURCE, line, what << name << value);
}

void TraceAttributeError(const char* what, const std::string& text, int line)
{
    HV_TRACE_AT('E', HV_SOURCE, line, what << text << "]");
}

void TraceSequence(char level, const char* what, const std::string& name, const std::string& rest, int line)
{
    HV_TRACE_AT(level, HV_SOURCE, line, what << name << rest);
}

std::string NodeContentForTrace(xmlNodePtr node)
{
    return GetXmlContent(node);
}

void TraceRoot(const char* what, const std::string& name, int line)
{
    HV_TRACE_AT('l', HV_SOURCE, line, what << name << "]");
}

} // namespace detail

// --------------------------------------------------------------------------

TXmlProperty::TXmlProperty(xmlNodePtr node, const std::string& name)
    : m_pValue(node ? xmlGetProp(node, X(name)) : nullptr)
{}

TXmlProperty::~TXmlProperty()
{
    if (m_pValue)
        xmlFree(m_pValue);
}

TXmlAttributeEnum<std::string, int>::TXmlAttributeEnum(const char* name, int* field,
                                                       const RemappingTable_t* table, int optional,
                                                       int encoding)
    : TXmlAttribute<std::string>(name, &m_sText, optional, encoding), m_pTable(table), m_pEnumField(field)
{
    if (!m_pTable || m_pTable->empty())
        throw std::logic_error("A remapping table is empty");
    m_sText = m_pTable->front().second;
    for (const auto& entry : *m_pTable) {
        if (entry.first == *m_pEnumField) {
            m_sText = entry.second;
            break;
        }
    }
}

bool TXmlAttributeEnum<std::string, int>::ParseAttribute(xmlNodePtr element)
{
    if (!TXmlAttribute<std::string>::ParseAttribute(element))
        return false;
    for (const auto& entry : *m_pTable) {
        if (entry.second == m_sText) {
            *m_pEnumField = entry.first;
            return true;
        }
    }
    return false;
}

bool TXmlAttributeEnum<std::string, int>::WriteAttribute(xmlNodePtr element)
{
    for (const auto& entry : *m_pTable) {
        if (entry.first == *m_pEnumField) {
            m_sText = entry.second;
            return TXmlAttribute<std::string>::WriteAttribute(element);
        }
    }
    return false;
}

TXmlAttribute<std::string>* NewStringAttribute(const char* name, std::string* field, int encoding)
{
    return new TXmlAttribute<std::string>(name, field, 0, encoding);
}

TXmlAttribute<int32_t>* NewLongAttribute(const char* name, int32_t* field, int encoding)
{
    return new TXmlAttribute<int32_t>(name, field, 0, encoding);
}

TXmlAttribute<unsigned short>* NewUShortAttribute(const char* name, unsigned short* field, int encoding)
{
    return new TXmlAttribute<unsigned short>(name, field, 0, encoding);
}

TXmlAttributeEnum<std::string, int>* NewEnumAttribute(const char* name, int* field,
                                                      const RemappingTable_t* table, int encoding)
{
    return new TXmlAttributeEnum<std::string, int>(name, field, table, 0, encoding);
}

// --------------------------------------------------------------------------

TXmlBuffer::TXmlBuffer() : m_pBuffer(xmlBufferCreate()) {}

TXmlBuffer::~TXmlBuffer()
{
    if (m_pBuffer)
        xmlBufferFree(m_pBuffer);
}

std::string TXmlBuffer::Text() const
{
    if (!m_pBuffer)
        return std::string();
    const xmlChar* content = xmlBufferContent(m_pBuffer);
    return content ? std::string(reinterpret_cast<const char*>(content),
                                 static_cast<size_t>(xmlBufferLength(m_pBuffer)))
                   : std::string();
}

TXmlStream::TXmlStream(int encoding) : m_iStatus(StatusOk), m_pDocument(nullptr)
{
    EnsureXmlInitialised();
    m_pDocument = xmlNewDoc(BAD_CAST "1.0");
    const char* name =
        encoding != 0 ? xmlGetCharEncodingName(static_cast<xmlCharEncoding>(encoding)) : nullptr;
    if (m_pDocument && name)
        m_pDocument->encoding = xmlStrdup(BAD_CAST name);
}

TXmlStream::~TXmlStream()
{
    if (m_pDocument)
        xmlFreeDoc(m_pDocument);
}

void TXmlStream::SetDocument(xmlDocPtr document)
{
    if (m_pDocument && m_pDocument != document)
        xmlFreeDoc(m_pDocument);
    m_pDocument = document;
}

void TXmlStream::Reset()
{
    m_sErrors.clear();
    m_iStatus = StatusOk;
    // The document of a stream that has not read or written yet is as new.
    if (m_pDocument && !m_pDocument->children && !m_pDocument->oldNs && !m_pDocument->intSubset &&
        !m_pDocument->extSubset)
        return;
    xmlDocPtr document = xmlNewDoc(BAD_CAST "1.0");
    if (document && m_pDocument && m_pDocument->encoding)
        document->encoding = xmlStrdup(m_pDocument->encoding);
    SetDocument(document);
}

bool TXmlStream::Read(TXmlElementDoc* root)
{
    ErrorRouting routing(this);
    Reset();
    if (!m_pDocument || !root)
        return false;
    m_bContentAsText = root->TakesContentAsText();
    const bool loaded = Load(m_pDocument);
    m_bContentAsText = false;
    if (!loaded)
        return false;
    bool ok = root->DoParse(m_pDocument);
    m_iStatus = ok ? StatusOk : StatusRejected;
    return ok;
}

bool TXmlStream::Write(TXmlElementDoc* root)
{
    ErrorRouting routing(this);
    Reset();
    if (!m_pDocument || !root)
        return false;
    if (!root->DoWrite(m_pDocument))
        return false;
    bool ok = Save(m_pDocument);
    m_iStatus = ok ? StatusOk : StatusNotSaved;
    return ok;
}

TXmlDump::TXmlDump(int encoding) : TXmlStream(encoding) {}

TXmlDump::TXmlDump(int encoding, const std::string& text) : TXmlStream(encoding), m_sText(text) {}

TXmlDump::TXmlDump(int encoding, std::string&& text) : TXmlStream(encoding), m_sText(std::move(text)) {}

TXmlDump::~TXmlDump() = default;

bool TXmlDump::Load(xmlDocPtr& document)
{
    const size_t start = m_sText.find_first_not_of(" \r\n\t");
    const char* rest = start == std::string::npos ? "" : m_sText.c_str() + start;
    xmlNodePtr list = nullptr;
    const bool hasNul = m_sText.find('\0') != std::string::npos;
    if (m_bContentAsText && !hasNul) {
        // The root's content is wanted as text only: it is written out while
        // it is parsed, as GetXmlContent would write its nodes, and the root
        // gets that text instead of the nodes.  Content that does not write
        // that way is parsed again into a tree.  Content that stands as it
        // would be written is taken as it stands.
        const size_t errors = m_sErrors.size();
        if (ParseRootOfWrittenContent(document, BAD_CAST rest, BAD_CAST m_sText.c_str() + m_sText.size(),
                                      &list))
            return AdoptLoaded(document, list);
        m_sErrors.resize(errors);
        ContentCapture capture;
        if (start != std::string::npos)
            capture.expected = std::max(capture.expected, m_sText.size() - start);
        const int rc = ParseCaptured(capture, document, BAD_CAST rest, &list);
        if (rc == 0 && capture.plain && capture.rootDone)
            return AdoptLoaded(document, list);
        if (list)
            xmlFreeNodeList(list);
        list = nullptr;
        m_sErrors.resize(errors);
    }
    int rc = hasNul ? -1 : xmlParseBalancedChunkMemory(document, nullptr, nullptr, 0, BAD_CAST rest, &list);
    if (rc != 0) {
        if (list)
            xmlFreeNodeList(list);
        m_iStatus = StatusNotWellFormed;
        return false;
    }
    return AdoptLoaded(document, list);
}

bool TXmlDump::AdoptLoaded(xmlDocPtr document, xmlNodePtr list)
{
    if (list) {
        xmlNodePtr others = list->next;
        list->next = nullptr;
        if (others) {
            others->prev = nullptr;
            xmlFreeNodeList(others);
        }
        xmlNodePtr old = xmlDocSetRootElement(document, list);
        if (old && old != list)
            xmlFreeNode(old);
    }
    return true;
}

bool TXmlDump::Save(xmlDocPtr document)
{
    if (!document || !document->children)
        return false;
    // A plain message is written here as the library's writer would write
    // it, without the writer's buffer and the copy out of it.
    std::string text;
    if (AppendPlainNode(text, document->children)) {
        m_sText.swap(text);
        return true;
    }
    TXmlBuffer buffer;
    if (!buffer.Get())
        return false;
    if (xmlNodeDump(buffer.Get(), document, document->children, 0, 0) < 0)
        return false;
    m_sText = buffer.Text();
    return true;
}

} // namespace HarlVontar
