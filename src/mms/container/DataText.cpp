/*
 * Converts between a textual notation of MMS data values and their BER encoding, and supplies the
 * texts for client and data access errors. Encoding enters at ScanDataText, which hands the text
 * to ScanList; that cuts it into values in place and passes each one to EncodeValue, with
 * structures leading back into ScanList. Content is put before its tag and length, and later
 * values before earlier ones, so the coder is filled from back to front. Encoders return the
 * number of octets put, with 0 meaning failure. Printing goes the other way from PrintData through
 * PrintElement and PrintList, and adds its output through AppendText, which enforces the buffer
 * limit.
 */
#include "src/mms/container/DataText.h"

#include "src/mms/MmsGlue.h"
#include "src/mms/MmsTime.h"
#include "src/mms/MmsTypes.h"
#include "src/mms/container/MmsContainer.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using MMSdClient::HexDigitValue;
using MMSdClient::HexTextToBytes;

namespace {

constexpr int kMaxBits = 800;
constexpr int kMaxHexDigits = 200;
// Counts brace nesting only, not list length: the top level scans at depth 0, the contents of
// sixteen nested braces at 16, and contents one level deeper are refused.
constexpr int kMaxScanDepth = 16;

// Returns 0 so that an encoder can pass the failure on in the same statement that traces it.
uint16_t Fail(const char* text)
{
    StackTrace(text, MMS_TRACE_DEBUG);
    return 0;
}

// Encodes one value (its text already cut at its end); 0 on a format error.
uint16_t EncodeValue(BerCoder* c, char* v, int depth);

// The end of the value that starts at v (the closing character for the
// bracketed forms, the comma or line feed for the others); null when a
// closing character is missing.
char* ValueEnd(char* v)
{
    switch (*v) {
    case 'T':
    case 'F':
    case '!':
    case '+':
    // Without a separator strcspn stops at the terminating zero, so these forms never give null;
    // the caller tells the two cases apart by looking at the character found.
    case 'f': return v + std::strcspn(v, ",\n");
    case '"': return std::strchr(v + 1, '"');
    case '\'': return std::strchr(v + 1, '\'');
    case '#': return std::strchr(v + 1, '#');
    case '[': return std::strchr(v + 1, ']');
    case '(': return std::strchr(v + 1, ')');
    // Counts nesting so that an inner closing brace does not end the outer value: in {1,{2},3} the
    // level goes 1, 2, 1, 0 and the last brace is returned.
    case '{': {
        int level = 0;
        for (char* p = v; *p; ++p) {
            if (*p == '{')
                ++level;
            else if (*p == '}' && --level == 0)
                return p;
        }
        return nullptr;
    }
    // Signed integers land here and end only at a comma. A line feed after one stays in the value,
    // and EncodeInteger then refuses it as a non-digit.
    default: return v + std::strcspn(v, ",");
    }
}

bool IsBracketed(char first)
{
    return first == '"' || first == '\'' || first == '#' || first == '[' || first == '(' || first == '{';
}

// Encodes the list at text and returns its total length. For T,5 the text is cut at the comma, 5
// is encoded first as 85 01 05, then T as 83 01 01, and 6 is returned. Siblings recurse at the
// same depth; only structures raise it.
uint16_t ScanList(BerCoder* c, char* text, int depth)
{
    if (depth > kMaxScanDepth)
        return Fail("Bad Data Format (Truncated Structure)!");
    if (*text == 0)
        return Fail("Bad Data Format (NULL char)!");
    if (*text == ',')
        return Fail("Bad Data Format (NULL char)!");
    if (*text == 'A')
        return Fail("ARRAY UNIMPLEMENTED");
    char* end = ValueEnd(text);
    if (!end)
        return Fail(*text == '{' ? "No end of structure found!" : "Bad Data Format (Illegal char)!");
    char* rest = nullptr;
    if (IsBracketed(*text)) {
        // The closing character stays with the value; a comma or the end follows.
        char* after = end + 1;
        // The closing character stays in the value because the encoders search for it again to
        // find the length of their content.
        if (*after != 0 && *after != ',')
            return Fail(*text == '{' ? "Bad Data Format (No end of Structure)!"
                                     : "Bad Data Format (Illegal char)!");
        if (*after == ',')
            rest = after + 1;
        *after = 0;
    } else if (*end != 0) {
        rest = end + 1;
        *end = 0;
    }
    uint16_t restLength = 0;
    // One trailing comma is accepted, since an empty rest is not scanned. Two commas in a row are
    // not: the rest then begins with a comma and is refused above.
    if (rest && *rest) {
        // The rest has to go into the coder before this value, or the elements would come out in
        // reverse order. Its cut has already been made, so the recursion cannot run into this
        // value's text.
        restLength = ScanList(c, rest, depth);
        if (!restLength)
            return 0;
    }
    uint16_t n = EncodeValue(c, text, depth);
    if (!n)
        return 0;
    return uint16_t(n + restLength);
}

// Closes an element whose content has just been put. The coder's error flag is checked on both
// sides of the put, which lets callers pass a content length straight in without testing each put
// themselves. A content length of 0 is valid here.
uint16_t Tagged(BerCoder* c, uint16_t tag, uint16_t contentLength)
{
    if (c->error)
        return 0;
    uint16_t n = BerPutTagLength(tag, contentLength, c);
    return c->error ? 0 : n;
}

uint16_t EncodeBits(BerCoder* c, char* v)
{
    char* close = std::strchr(v, ']');
    int count = int(close - v - 1);
    if (count > kMaxBits)
        return Fail("Bad Data Format (BitString bit)!");
    uint8_t bits[kMaxBits / 8 + 1] = {};
    for (int i = 0; i < count; ++i) {
        char b = v[1 + i];
        if (b != '0' && b != '1')
            return Fail("Bad Data Format (BitString bit)!");
        // The first character becomes the highest bit of the first octet: [101] sets 0x80 and 0x20
        // and gives 0xA0.
        if (b == '1')
            bits[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    // An empty bit string still needs its leading octet, the number of unused bits, which is 0.
    uint16_t n = count ? BerPutBitString(bits, uint32_t(count), c) : BerPutOctet(0, c);
    return Tagged(c, 0x84, n);
}

// Refuses empty text, blanks and signs, all of which strtoll and strtoull would otherwise accept
// or skip.
bool Digits(const char* p)
{
    if (!*p)
        return false;
    for (; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Takes one leading minus or blank, then digits only. This is also the fallback for any unknown
// first character, which fails the digit check.
uint16_t EncodeInteger(BerCoder* c, char* v)
{
    const char* p = v;
    bool negative = false;
    if (*p == '-' || *p == ' ') {
        negative = *p == '-';
        ++p;
    }
    if (!Digits(p))
        return Fail("Bad Data Format (Illegal char)!");
    errno = 0;
    long long value = std::strtoll(p, nullptr, 10);
    // The parsed magnitude is at most LLONG_MAX, so negating it cannot overflow, and -2147483648
    // passes the 32-bit range check below.
    if (negative)
        value = -value;
    if (errno || value < INT32_MIN || value > INT32_MAX)
        return Fail("Bad Data Format (Illegal char)!");
    return Tagged(c, 0x85, BerPutIntegerContent(int32_t(value), c));
}

// Serves both the + and the ! form, which differ only in the tag. Values up to 4294967295 fit;
// larger ones are refused, including those where strtoull reports a range error.
uint16_t EncodeUnsigned(BerCoder* c, const char* digits, uint16_t tag)
{
    if (!Digits(digits))
        return Fail("Bad Data Format (Illegal char)!");
    errno = 0;
    unsigned long long value = std::strtoull(digits, nullptr, 10);
    if (errno || value > UINT32_MAX)
        return Fail("Bad Data Format (Illegal char)!");
    return Tagged(c, tag, BerPutUnsignedContent(uint32_t(value), c));
}

uint16_t EncodeFloat(BerCoder* c, const char* text)
{
    char* end = nullptr;
    errno = 0;
    float f = std::strtof(text, &end);
    // The whole text must be consumed, and a range error such as 1e40 is refused. strtof also
    // takes inf and nan, so finf and fnan are encoded.
    if (!*text || end == text || *end || errno)
        return Fail("Bad Data Format (Illegal char)!");
    return Tagged(c, 0x87, BerPutFloat(f, c));
}

uint16_t EncodeOctets(BerCoder* c, char* v)
{
    char* close = std::strchr(v + 1, '\'');
    int digits = int(close - v - 1);
    if (digits > kMaxHexDigits)
        return Fail("Bad Data Format (Illegal char)!");
    for (int i = 0; i < digits; ++i)
        if (HexDigitValue(v[1 + i]) < 0)
            return Fail("Bad Data Format (Illegal char)!");
    uint8_t octets[kMaxHexDigits / 2];
    // An odd last digit is checked above but not encoded: 'abc' gives the single octet ab. The
    // result is a digit count, hence the division by 2.
    int count = HexTextToBytes(v + 1, digits & ~1, octets) / 2;
    uint16_t n = count ? BerPutOctets(octets, uint32_t(count), c) : 0;
    if (count && !n)
        return 0;
    return Tagged(c, 0x89, n);
}

uint16_t EncodeQuoted(BerCoder* c, char* v, char close, uint16_t tag)
{
    char* end = std::strchr(v + 1, close);
    uint32_t count = uint32_t(end - v - 1);
    // There is no escape character: the value ends at the first closing character, and everything
    // before it is copied unchanged. An empty string gives a tag with length 0.
    uint16_t n = count ? BerPutOctets(reinterpret_cast<const uint8_t*>(v + 1), count, c) : 0;
    if (count && !n)
        return 0;
    return Tagged(c, tag, n);
}

uint16_t EncodeTime(BerCoder* c, char* v)
{
    // Cutting off the bracket leaves the inner text terminated for the parsers and for the
    // comparison with today. A leading lower-case u selects UTC time, while today matches in any
    // case.
    char* close = std::strchr(v, ')');
    *close = 0;
    const char* inner = v + 1;
    if (*inner == 'u') {
        TMmsUtcTime u{};
        if (!TextToUtcTime(inner + 1, &u))
            return Fail("Bad Data Format (utc-date-time)!");
        return Tagged(c, 0x91, BerPutUtcTime(&u, 8, c));
    }
    TMmsBTime b{};
    if (strcasecmp(inner, "today") == 0) {
        TClockStamp now{};
        ClockNow(&now);
        b.ms = uint32_t(now.ms);
        b.days = uint32_t(now.day);
    } else {
        TCalendarTime t{};
        if (!TextToCalendar(inner, &t) || !CalendarToBTime(&t, &b))
            return Fail("Bad Data Format (date-time)!");
    }
    return Tagged(c, 0x8C, BerPutTimeOfDay(&b, 6, c));
}

// For {T,-1} the inner list gives 83 01 01 85 01 FF, so n is 6, and the header A2 06 makes the
// returned length 8.
uint16_t EncodeStructure(BerCoder* c, char* v, int depth)
{
    char* close = ValueEnd(v);
    *close = 0;
    char* inner = v + 1;
    uint16_t n = 0;
    // An empty structure must bypass ScanList, which treats empty text as an error; it is encoded
    // as A2 00.
    if (*inner) {
        n = ScanList(c, inner, depth + 1);
        if (!n)
            return Fail("Bad Data Format (Truncated Structure)!");
    }
    return Tagged(c, 0xA2, n);
}

uint16_t EncodeValue(BerCoder* c, char* v, int depth)
{
    if (!*v)
        return Fail("Bad Data Format (NULL char)!");
    switch (*v) {
    case 'T':
    case 'F':
        if (v[1] != 0)
            return Fail("Bad Data Format (Illegal char)!");
        // The result can be ignored because a failed put shows up in the coder's error flag, which
        // Tagged tests.
        BerPutOctet(*v == 'T' ? 0x01 : 0x00, c);
        return Tagged(c, 0x83, 1);
    case '[': return EncodeBits(c, v);
    case '+': return EncodeUnsigned(c, v + 1, 0x86);
    case '!': return EncodeUnsigned(c, v + 1, 0x8D);
    case 'f': return EncodeFloat(c, v + 1);
    case '\'': return EncodeOctets(c, v);
    case '"': return EncodeQuoted(c, v, '"', 0x8A);
    case '#': return EncodeQuoted(c, v, '#', 0x8B);
    case '(': return EncodeTime(c, v);
    case '{': return EncodeStructure(c, v, depth);
    default: return EncodeInteger(c, v);
    }
}

void Append(char* out, int limit, const char* text)
{
    AppendText(out, text, limit);
}

void PrintElement(const BerCoder* at, char* out, int limit, int* accessError, bool bare, int depth);

void PrintList(const BerCoder* at, char* out, int limit, int* accessError, bool bare, int depth, char open,
               char close)
{
    char o[2] = {open, 0}, cl[2] = {close, 0};
    Append(out, limit, o);
    // Works on a copy narrowed to this element, so the caller's position stays put and a child
    // cannot reach past its parent.
    BerCoder c = *at;
    c.limit = uint16_t(at->position + at->length);
    bool first = true;
    while (c.position < c.limit) {
        // A child with a bad header or one that overruns its parent ends the list early; the
        // closing character is still printed. The sum is formed as int, so it cannot wrap at 16
        // bits before the comparison.
        if (!BerGetTagLength(&c) || c.length == 0xFFFF || c.position + c.length > c.limit)
            break;
        if (!first)
            Append(out, limit, ",");
        first = false;
        PrintElement(&c, out, limit, accessError, bare, depth + 1);
        // The header read has moved the position to the child's content, and PrintElement does not
        // change it, so this step leads to the next sibling.
        c.position = uint16_t(c.position + c.length);
    }
    Append(out, limit, cl);
}

// Expects the tag and length to have been read already, with the position on the first content
// octet. The bare flag drops the delimiters of bit strings, character strings and dates; numbers,
// octet strings and structures keep theirs.
void PrintElement(const BerCoder* at, char* out, int limit, int* accessError, bool bare, int depth)
{
    const uint8_t* p = at->buffer + at->position;
    const uint16_t n = at->length;
    char buf[128];
    if (depth > BER_MAX_DEPTH)
        return;
    switch (at->tag) {
    case 0x80: {
        int32_t code = -1;
        BerIntegerContent(at, &code);
        // An access error prints nothing and is reported as code plus 1, because error code 0
        // exists and 0 has to mean no error. With several errors in a structure the last one
        // remains.
        if (accessError)
            *accessError = code + 1;
        return;
    }
    case 0xA1: PrintList(at, out, limit, accessError, bare, depth, '<', '>'); return;
    case 0xA2: PrintList(at, out, limit, accessError, bare, depth, '{', '}'); return;
    case 0x83: Append(out, limit, n >= 1 && p[0] ? "T" : "F"); return;
    case 0x84: {
        if (!bare)
            Append(out, limit, "[");
        if (n >= 1) {
            // The first octet holds the number of unused bits: 05 A0 has n = 2, so 8 - 5 = 3 bits
            // are printed, 101. With no data octets the count is zero or negative and the loop
            // does not run.
            int bits = (n - 1) * 8 - (p[0] & 7);
            for (int i = 0; i < bits; ++i)
                Append(out, limit, (p[1 + i / 8] & (0x80 >> (i % 8))) ? "1" : "0");
        }
        if (!bare)
            Append(out, limit, "]");
        return;
    }
    case 0x85: {
        int32_t v = 0;
        if (!BerIntegerContent(at, &v))
            return Append(out, limit, "unknown tag: 5\n");
        std::snprintf(buf, sizeof(buf), "%ld", long(v));
        return Append(out, limit, buf);
    }
    case 0x86: {
        uint32_t v = 0;
        if (!BerUnsignedContent(at, &v))
            return Append(out, limit, "unknown tag: 6\n");
        std::snprintf(buf, sizeof(buf), "+%lu", static_cast<unsigned long>(v));
        return Append(out, limit, buf);
    }
    case 0x87: {
        // Only single precision is handled: an exponent width of 8, then four octets, highest
        // first. 08 3F 80 00 00 prints f1.000000e+00.
        if (n != 5 || p[0] != 8)
            return Append(out, limit, "REALerr");
        uint32_t bits = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
        float f;
        std::memcpy(&f, &bits, 4);
        std::snprintf(buf, sizeof(buf), "f%le", double(f));
        return Append(out, limit, buf);
    }
    case 0xA7: return Append(out, limit, "REALerr");
    case 0x89: {
        Append(out, limit, "'");
        for (uint16_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof(buf), "%02x", p[i]);
            Append(out, limit, buf);
        }
        return Append(out, limit, "'");
    }
    case 0x8A:
    case 0x90: {
        // The octets in the buffer carry no terminator, so they are copied first. A zero octet
        // inside the string ends the printed text.
        std::string s(reinterpret_cast<const char*>(p), n);
        if (!bare)
            Append(out, limit, "\"");
        Append(out, limit, s.c_str());
        if (!bare)
            Append(out, limit, "\"");
        return;
    }
    case 0x8B: {
        if (n == 0 || n > 60)
            return Append(out, limit, "GTerr");
        std::string s = "#" + std::string(reinterpret_cast<const char*>(p), n) + "#";
        return Append(out, limit, s.c_str());
    }
    case 0x8C: {
        if (n != 6 && n != 4)
            return Append(out, limit, "BTerr");
        // The four-octet form carries only milliseconds, so its day count is taken as 0.
        TMmsBTime b{uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3],
                    n == 6 ? uint32_t(p[4] << 8 | p[5]) : 0};
        TCalendarTime t{};
        if (!BTimeToCalendar(&b, &t))
            return Append(out, limit, "(date/time error)");
        std::snprintf(buf, sizeof(buf),
                      bare ? "%2.2d/%2.2d/%4.4d_%2.2d:%2.2d:%2.2d.%3.3d"
                           : "(%2.2d/%2.2d/%4.4d_%2.2d:%2.2d:%2.2d.%3.3d)",
                      t.month, t.day, t.year, t.hour, t.minute, t.second, t.millisecond);
        return Append(out, limit, buf);
    }
    case 0x8D: {
        uint32_t v = 0;
        if (!BerUnsignedContent(at, &v))
            return Append(out, limit, "BCDerr");
        std::snprintf(buf, sizeof(buf), "!%lu", static_cast<unsigned long>(v));
        return Append(out, limit, buf);
    }
    case 0x8F: return Append(out, limit, "OBIDerr");
    case 0x91: {
        if (n != 8)
            return Append(out, limit, "UTCBTerr");
        // The three fraction octets are moved to the top of a 32-bit value: 80 00 00 becomes
        // 0x80000000, half of the full range.
        TMmsUtcTime u{uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3],
                      (uint32_t(p[4]) << 16 | uint32_t(p[5]) << 8 | p[6]) << 8, p[7]};
        char t[80] = "";
        UtcTimeToText(&u, t, sizeof(t));
        return Append(out, limit, t);
    }
    default:
        std::snprintf(buf, sizeof(buf), "unknown tag: %d\n", at->tag & 0x1F);
        return Append(out, limit, buf);
    }
}

} // namespace

// The text is cut up during the scan, so it must be writable and cannot be scanned again. One
// leading comma is skipped. On a 0 return the coder may already hold later values of the list, so
// its content has to be discarded.
uint16_t ScanDataText(BerCoder* c, char* text)
{
    if (!text)
        return Fail("Bad Data Format (NULL String)!");
    if (!*text)
        return Fail("Bad Data Format (Bad String Length)!");
    if (*text == ',')
        ++text;
    if (!*text)
        return Fail("Bad Data Format (Bad String Length)!");
    return ScanList(c, text, 0);
}

// Appends to out, which must already be a terminated string, and limit is the size of the whole
// buffer. The access error is cleared before the arguments are checked, so it is set even when
// nothing is printed.
void PrintData(const BerCoder* at, char* out, int limit, int* accessError, bool bare)
{
    if (accessError)
        *accessError = 0;
    if (!at || !out || limit <= 0)
        return;
    PrintElement(at, out, limit, accessError, bare, 0);
}

// Returns 0 for data or a successful write (0x81), the access error code plus 1 for a failure, -1
// for another tag or an unreadable code and -3 for null. Code 10, object-non-existent, comes back
// as 11, so 1 has to be taken off before DataAccessErrorText.
int GetAccessResult(const BerCoder* at)
{
    if (!at)
        return -3;
    if (at->tag == 0x80) {
        int32_t code = -1;
        if (!BerIntegerContent(at, &code) || code < 0)
            return -1;
        return code + 1;
    }
    if (at->tag == 0x81 || (at->tag >= 0x83 && at->tag <= 0x91) || at->tag == 0xA1 || at->tag == 0xA2)
        return 0;
    return -1;
}

const char* ClientErrorName(int error)
{
    static const char* const texts[] = {"SUCCESS",
                                        "Server not defined",
                                        "Server not connected",
                                        "Server connection terminated",
                                        "Flow controlled",
                                        "Max MMS services exceeded",
                                        "Empty read request",
                                        "Insufficent client resources",
                                        "Encoding failure",
                                        "Bad transaction record",
                                        "Not enough transaction records",
                                        "Transport connection closed",
                                        "Transaction timed out",
                                        "Connection state invalid for service",
                                        "Application error",
                                        "Bad service parameters",
                                        "Confirmed Service Error",
                                        "Service rejected"};
    // The error number is the index, so the order of the table is fixed, and the bound 17 must
    // follow if an entry is added.
    return error >= 0 && error <= 17 ? texts[error] : "Unknown client error";
}

// Besides appending to line it sets the MMS status for a nonzero error; error 0 leaves the status
// as it was. The trace shows the whole line, including what the caller had put there.
void ClientErrorText(int error, char* line, int limit)
{
    if (error != 0)
        AppendText(line, " Error: ", limit);
    AppendText(line, ClientErrorName(error), limit);
    if (error == MMS_E_TRANSPORT_CLOSED)
        SetMmsStatus(MMS_STATUS_CLOSED);
    else if (error == MMS_E_TIMEOUT)
        SetMmsStatus(MMS_STATUS_TIMEOUT);
    else if (error != 0)
        SetMmsStatus(MMS_STATUS_FAILED);
    StackTrace(line, MMS_TRACE_COMMANDS);
}

const char* DataAccessErrorText(int code)
{
    static const char* const texts[] = {
        "object-invalidated",        "hardware-fault",      "temporarily-unavailable",
        "object-access-denied",      "object-undefined",    "invalid-address",
        "type-unsupported",          "type-inconsistent",   "object-attribute-inconsistent",
        "object-access-unsupported", "object-non-existent", "object-value-invalid"};
    // The status becomes failed on every call, even for an unknown code, so this is not a plain
    // table lookup.
    SetMmsStatus(MMS_STATUS_FAILED);
    return code >= 0 && code <= 11 ? texts[code] : "(unknown error code)";
}

// limit is the size of the whole buffer with its terminator. Text that does not fit is cut and
// marked with 0xAF: with limit 8, abc plus defgh leaves room for 3, giving abcdef, the mark and
// the zero.
void AppendText(char* line, const char* text, int limit)
{
    if (!line || !text || limit <= 0)
        return;
    size_t have = std::strlen(line);
    size_t add = std::strlen(text);
    if (have + add + 1 <= size_t(limit)) {
        std::memcpy(line + have, text, add + 1);
        return;
    }
    // No room for both mark and terminator leaves the line unchanged, so a line that was already
    // cut does not gain a second mark.
    if (have + 2 > size_t(limit))
        return;
    size_t room = size_t(limit) - have - 2;
    std::memcpy(line + have, text, room);
    line[have + room] = char(0xAF);
    line[have + room + 1] = 0;
}

namespace MMSdClient {

int HexDigitValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// The digits must have been checked beforehand, since -1 from HexDigitValue is not caught here.
// The return value counts digits, not octets: 1f2e writes two octets and returns 4.
int HexTextToBytes(const char* digits, int count, uint8_t* out)
{
    int i = 0;
    for (; i + 1 < count; i += 2)
        out[i / 2] = uint8_t(HexDigitValue(digits[i]) << 4 | HexDigitValue(digits[i + 1]));
    return (count + 1) & ~1;
}

} // namespace MMSdClient
