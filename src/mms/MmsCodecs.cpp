// Read, write, describe and element-address handlers of the MMS basic
// types.  A write handler receives the decoder at the Data element's tag.
#include "src/mms/MmsDirectory.h"

#include <cstring>

namespace {

// Sizes carry a meaning in their sign: the magnitude is the capacity, and a positive size also
// asks for exactly that length in the string writers. A negative one accepts other lengths.
int32_t Abs(int32_t v)
{
    return v < 0 ? -v : v;
}

// Sizes other than 1, 2 and 4 fall back to four bytes, so 0 and 8 both give 4. The load and store
// helpers share this choice and therefore agree on how many bytes they touch.
int WidthOf(int32_t size)
{
    return size == 1 || size == 2 || size == 4 ? size : 4;
}

// The narrow types extend the sign, so a byte 0xFF loads as -1. Wider values go through memcpy
// because data need not be aligned.
int32_t LoadSigned(const void* data, int32_t size)
{
    switch (WidthOf(size)) {
    case 1: return *static_cast<const int8_t*>(data);
    case 2: {
        int16_t v;
        std::memcpy(&v, data, 2);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    }
}

// The counterpart without a sign: the byte 0xFF loads as 255 here.
uint32_t LoadUnsigned(const void* data, int32_t size)
{
    switch (WidthOf(size)) {
    case 1: return *static_cast<const uint8_t*>(data);
    case 2: {
        uint16_t v;
        std::memcpy(&v, data, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    }
}

// Keeps only the low bytes of v: 0x1234 stored with size 1 leaves 0x34. Writers that must not
// truncate check the range before calling. Signed values pass through the uint32_t cast with their
// bit pattern unchanged.
void Store(void* data, int32_t size, uint32_t v)
{
    switch (WidthOf(size)) {
    case 1: *static_cast<uint8_t*>(data) = uint8_t(v); break;
    case 2: {
        uint16_t s = uint16_t(v);
        std::memcpy(data, &s, 2);
        break;
    }
    default: std::memcpy(data, &v, 4); break;
    }
}

// The encoder fills its buffer from the back, so the content has to be written before its tag and
// length. Callers do this by nesting: the inner call writes the content and returns its length,
// which becomes the argument here.
uint16_t Tagged(uint16_t tag, uint16_t content, BerCoder* c)
{
    return BerPutTagLength(tag, content, c);
}

// The content length of the element at the decoder, or -1.
int32_t PeekLength(const BerCoder* d)
{
    // Works on a copy, so the caller's decoder stays at the tag and can still read the element. A
    // length of 0xFFFF is reported as -1, the same as a failed read.
    BerCoder p = *d;
    if (!BerGetTagLength(&p) || p.length == 0xFFFF)
        return -1;
    return p.length;
}

uint16_t DescribeSized(uint16_t tag, int32_t value, BerCoder* c)
{
    return Tagged(tag, BerPutIntegerContent(value, c), c);
}

void WriteText(BerCoder* d, int32_t size, void* data, BerCoder* r, uint16_t tag)
{
    int32_t n = Abs(size);
    int32_t got = PeekLength(d);
    // The mismatch is only noted in the response; the text is still taken from the decoder below.
    // With a negative size no length is a mismatch.
    if (size > 0 && got >= 0 && got != n)
        r->error |= MMS_E_TYPE_INCONSISTENT;
    // The variable holds n characters and a terminator only when the text
    // is shorter (the reads measure it with strnlen): a text of n or more
    // characters fills it without one.
    char* text = static_cast<char*>(data);
    // With a capacity of 10, a text of 4 takes the string path, while one of 10 or more, or of
    // unknown length, takes the octet path with 10 as its limit.
    if (got >= 0 && got < n)
        BerGetString(d, text, uint32_t(got), tag);
    else
        BerGetOctets(d, reinterpret_cast<uint8_t*>(text), uint32_t(n), tag);
}

} // namespace

// ---- boolean
uint16_t ReadBoolean(void*, int32_t size, void* data, BerCoder* c)
{
    // Whatever is not zero in memory goes out as 1.
    uint16_t n = BerPutOctet(LoadUnsigned(data, size) != 0 ? 1 : 0, c);
    return Tagged(0x83, n, c);
}

void WriteBoolean(void*, BerCoder* d, int32_t size, void* data, BerCoder*)
{
    int32_t v;
    if (!BerGetInteger(d, &v, 0x83))
        return;
    // A one-byte variable is reduced to 0 or 1, so a received 255 is stored as 1; wider variables
    // keep the decoded number.
    if (size == 1)
        Store(data, 1, v != 0 ? 1 : 0);
    else
        Store(data, size, uint32_t(v));
}

uint16_t DescribeBoolean(void*, int32_t, void*, BerCoder* c)
{
    return Tagged(0x83, 0, c);
}

// The Element functions give the address of array element i. Their stride is the distance in
// memory, which for several types differs from the encoded length.
uint8_t* ElementBoolean(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * uint32_t(Abs(size));
}

// ---- bit string
uint16_t ReadBitString(void*, int32_t size, void* data, BerCoder* c)
{
    int32_t n = Abs(size);
    // An empty bit string still needs one content octet, the count of unused bits, which is 0
    // here.
    if (n == 0)
        return Tagged(0x84, BerPutOctet(0, c), c);
    return Tagged(0x84, BerPutBitString(static_cast<const uint8_t*>(data), uint32_t(n), c), c);
}

void WriteBitString(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    int32_t n = Abs(size);
    if (size > 0) {
        BerCoder p = *d;
        // Looks ahead on a copy. The length must be at least 1 and the position inside the buffer
        // before the first content octet may be read.
        if (BerGetTagLength(&p) && p.length != 0xFFFF && p.length >= 1 && p.position < p.limit) {
            // That first octet counts the unused bits at the end: a length of 3 with 3 unused bits
            // is 8 * 2 - 3 = 13 bits.
            int32_t bits = 8 * (int32_t(p.length) - 1) - p.buffer[p.position];
            if (bits != n)
                r->error |= MMS_E_TYPE_INCONSISTENT;
        }
    }
    BerGetBitString(d, static_cast<uint8_t*>(data), uint32_t(n), 0x84);
}

uint16_t DescribeBitString(void*, int32_t size, void*, BerCoder* c)
{
    return DescribeSized(0x84, size, c);
}

uint8_t* ElementBitString(uint32_t i, uint8_t* base, int32_t size)
{
    // Size counts bits, so the stride is rounded up to whole bytes: 13 bits take (13 + 7) / 8 = 2
    // bytes.
    return base + i * uint32_t((Abs(size) + 7) / 8);
}

// ---- integer
uint16_t ReadInteger(void*, int32_t size, void* data, BerCoder* c)
{
    return Tagged(0x85, BerPutIntegerContent(LoadSigned(data, size), c), c);
}

void WriteInteger(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    int32_t v;
    if (!BerGetInteger(d, &v, 0x85))
        return;
    int w = WidthOf(size);
    // For a one-byte variable 127 passes and 128 is refused. Four bytes need no test, since the
    // decoded value is an int32_t already.
    if ((w == 1 && (v < -128 || v > 127)) || (w == 2 && (v < -32768 || v > 32767))) {
        r->error |= MMS_E_VALUE_INVALID; // a value the leaf cannot hold is refused, not truncated
        return;
    }
    Store(data, size, uint32_t(v));
}

uint16_t DescribeInteger(void*, int32_t size, void*, BerCoder* c)
{
    // The description gives bits where size counts bytes: 2 becomes 16. Size 0 is described as 32,
    // in line with the four bytes that WidthOf picks for it.
    return DescribeSized(0x85, size == 0 ? 32 : size * 8, c);
}

uint8_t* ElementInteger(uint32_t i, uint8_t* base, int32_t size)
{
    // Only one-byte elements are packed. Others start every 4 bytes, even at size 2, so element 3
    // is then found at base + 12.
    return base + i * (size == 1 ? 1u : 4u);
}

// The 32-bit variants access four bytes whatever size says; size matters only for their
// description.
uint16_t ReadInteger32(void*, int32_t, void* data, BerCoder* c)
{
    return Tagged(0x85, BerPutIntegerContent(LoadSigned(data, 4), c), c);
}

void WriteInteger32(void*, BerCoder* d, int32_t, void* data, BerCoder*)
{
    int32_t v;
    if (BerGetInteger(d, &v, 0x85))
        Store(data, 4, uint32_t(v));
}

uint16_t DescribeInteger32(void*, int32_t size, void*, BerCoder* c)
{
    // Negative sizes are described as 32 bits too, unlike in DescribeInteger, which replaces only
    // 0.
    return DescribeSized(0x85, size <= 0 ? 32 : size * 8, c);
}

uint8_t* ElementInteger32(uint32_t i, uint8_t* base, int32_t)
{
    return base + i * 4u;
}

// ---- unsigned
uint16_t ReadUnsigned(void*, int32_t size, void* data, BerCoder* c)
{
    // Loading without sign extension matters here: a byte 0xFF must go out as 255.
    return Tagged(0x86, BerPutUnsignedContent(LoadUnsigned(data, size), c), c);
}

void WriteUnsigned(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    uint32_t v;
    if (!BerGetUnsigned(d, &v, 0x86))
        return;
    int w = WidthOf(size);
    // The same refusal as for signed integers: 256 does not fit one byte, so the variable keeps
    // its old value and the error goes to the response.
    if ((w == 1 && v > 0xFF) || (w == 2 && v > 0xFFFF)) {
        r->error |= MMS_E_VALUE_INVALID;
        return;
    }
    Store(data, size, v);
}

uint16_t DescribeUnsigned(void*, int32_t size, void*, BerCoder* c)
{
    return DescribeSized(0x86, size == 0 ? 32 : size * 8, c);
}

uint8_t* ElementUnsigned(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * (size == 1 ? 1u : 4u);
}

uint16_t ReadUnsigned32(void*, int32_t, void* data, BerCoder* c)
{
    return Tagged(0x86, BerPutUnsignedContent(LoadUnsigned(data, 4), c), c);
}

void WriteUnsigned32(void*, BerCoder* d, int32_t, void* data, BerCoder*)
{
    uint32_t v;
    if (BerGetUnsigned(d, &v, 0x86))
        Store(data, 4, v);
}

uint16_t DescribeUnsigned32(void*, int32_t size, void*, BerCoder* c)
{
    return DescribeSized(0x86, size == 0 ? 32 : size * 8, c);
}

uint8_t* ElementUnsigned32(uint32_t i, uint8_t* base, int32_t)
{
    return base + i * 4u;
}

// ---- floating point
uint16_t ReadFloat(void*, int32_t, void* data, BerCoder* c)
{
    float f;
    std::memcpy(&f, data, 4);
    return Tagged(0x87, BerPutFloat(f, c), c);
}

void WriteFloat(void*, BerCoder* d, int32_t, void* data, BerCoder*)
{
    float f;
    if (BerGetFloat(d, &f, 0x87))
        std::memcpy(data, &f, 4);
}

// Two integers inside a constructed element. As the buffer fills from the back, the peer reads 32,
// the width of the format, before 8, the width of the exponent.
uint16_t DescribeFloat(void*, int32_t, void*, BerCoder* c)
{
    uint16_t n = BerPutTaggedInteger(0x02, 8, c);
    n = uint16_t(n + BerPutTaggedInteger(0x02, 32, c));
    return Tagged(0xA7, n, c);
}

uint8_t* ElementFloat(uint32_t i, uint8_t* base, int32_t)
{
    return base + i * 4u;
}

// ---- octet string
uint16_t ReadOctetString(void*, int32_t size, void* data, BerCoder* c)
{
    // No length is stored beside the data, so the full magnitude of size is sent each time.
    return Tagged(0x89, BerPutOctets(static_cast<const uint8_t*>(data), uint32_t(Abs(size)), c), c);
}

void WriteOctetString(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    int32_t n = Abs(size);
    int32_t got = PeekLength(d);
    // As with texts, a differing length is flagged only for a positive size, and the octets are
    // read all the same, at most n of them being asked for.
    if (size > 0 && got >= 0 && got != n)
        r->error |= MMS_E_TYPE_INCONSISTENT;
    BerGetOctets(d, static_cast<uint8_t*>(data), uint32_t(n), 0x89);
}

uint16_t DescribeOctetString(void*, int32_t size, void*, BerCoder* c)
{
    // The signed size goes into the description, so the peer also learns whether the length is
    // fixed or only a maximum.
    return DescribeSized(0x89, size, c);
}

uint8_t* ElementOctetString(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * uint32_t(Abs(size));
}

// ---- visible string
uint16_t ReadVisibleString(void*, int32_t size, void* data, BerCoder* c)
{
    const char* t = static_cast<const char*>(data);
    // Bounded by the size, because a text that fills the variable has no terminator.
    size_t n = strnlen(t, size_t(Abs(size)));
    return Tagged(0x8A, BerPutOctets(reinterpret_cast<const uint8_t*>(t), uint32_t(n), c), c);
}

void WriteVisibleString(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteText(d, size, data, r, 0x8A);
}

uint16_t DescribeVisibleString(void*, int32_t size, void*, BerCoder* c)
{
    return DescribeSized(0x8A, size, c);
}

uint8_t* ElementVisibleString(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * uint32_t(Abs(size));
}

// ---- generalized time (carried as an INTEGER under tag [5])
uint16_t ReadGeneralizedTime(void*, int32_t, void* data, BerCoder* c)
{
    return Tagged(0x85, BerPutIntegerContent(LoadSigned(data, 4), c), c);
}

void WriteGeneralizedTime(void*, BerCoder* d, int32_t, void* data, BerCoder*)
{
    int32_t v;
    if (BerGetInteger(d, &v, 0x85))
        Store(data, 4, uint32_t(v));
}

uint16_t DescribeGeneralizedTime(void*, int32_t, void*, BerCoder* c)
{
    // The description has its own tag 0x8B with no content, while the values themselves travel
    // under 0x85.
    return Tagged(0x8B, 0, c);
}

uint8_t* ElementGeneralizedTime(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * uint32_t(Abs(size));
}

// ---- binary time
uint16_t ReadBinaryTime(void*, int32_t size, void* data, BerCoder* c)
{
    // The whole structure is copied whatever size says; size only selects the encoded form, 4
    // octets for the time of day alone or 6 with the date.
    TMmsBTime t{};
    std::memcpy(&t, data, sizeof(t));
    return Tagged(0x8C, BerPutTimeOfDay(&t, size == 4 ? 4 : 6, c), c);
}

void WriteBinaryTime(void*, BerCoder* d, int32_t, void* data, BerCoder*)
{
    TMmsBTime t{};
    // Decoded into a local first, so a failed read leaves the variable as it was.
    if (BerGetTimeOfDay(d, &t, 0x8C))
        std::memcpy(data, &t, sizeof(t));
}

uint16_t DescribeBinaryTime(void*, int32_t, void*, BerCoder* c)
{
    return Tagged(0x8C, BerPutOctet(1, c), c);
}

uint8_t* ElementBinaryTime(uint32_t i, uint8_t* base, int32_t)
{
    return base + i * 8u;
}

// ---- UTC time: three 32-bit words in memory
uint16_t ReadUtcTime(void*, int32_t size, void* data, BerCoder* c)
{
    // Any size but 8 yields an element without content, and the variable is not touched.
    if (size != 8)
        return Tagged(0x91, 0, c);
    uint32_t w[3];
    std::memcpy(w, data, sizeof(w));
    // Only the low byte of the third word is the quality; on the wire the time shrinks from 12
    // bytes to 8.
    TMmsUtcTime u{w[0], w[1], uint8_t(w[2])};
    return Tagged(0x91, BerPutUtcTime(&u, 8, c), c);
}

void WriteUtcTime(void*, BerCoder* d, int32_t, void* data, BerCoder*)
{
    TMmsUtcTime u{};
    if (!BerGetUtcTime(d, &u, 0x91))
        return;
    // The quality byte is widened to a full word, which sets the upper 24 bits of the third word
    // to zero.
    uint32_t w[3] = {u.seconds, u.fraction, u.quality};
    std::memcpy(data, w, sizeof(w));
}

uint16_t DescribeUtcTime(void*, int32_t, void*, BerCoder* c)
{
    return Tagged(0x91, 0, c);
}

uint8_t* ElementUtcTime(uint32_t i, uint8_t* base, int32_t)
{
    return base + i * 12u;
}

// ---- BCD
uint16_t ReadBcd(void*, int32_t size, void* data, BerCoder* c)
{
    // Sizes 0, 2 and 4 are held in a four-byte word, any other size in a single byte. WriteBcd
    // repeats this test, and the two must stay alike or values would be read back with another
    // width.
    bool word = size == 0 || size == 2 || size == 4;
    int32_t v = word ? LoadSigned(data, 4) : LoadSigned(data, 1);
    return Tagged(0x8D, BerPutIntegerContent(v, c), c);
}

void WriteBcd(void*, BerCoder* d, int32_t size, void* data, BerCoder*)
{
    int32_t v;
    if (!BerGetInteger(d, &v, 0x8D))
        return;
    bool word = size == 0 || size == 2 || size == 4;
    Store(data, word ? 4 : 1, uint32_t(v));
}

uint16_t DescribeBcd(void*, int32_t size, void*, BerCoder* c)
{
    return DescribeSized(0x8D, size * 2, c);
}

uint8_t* ElementBcd(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * (size == 1 ? 1u : 4u);
}

// ---- object identifier
uint16_t ReadObjectId(void*, int32_t size, void* data, BerCoder* c)
{
    const uint32_t* stored = static_cast<const uint32_t*>(data);
    int32_t n = Abs(size);
    // The first entry holds the first two arcs combined.
    uint32_t arcs[64];
    // The n stored entries unfold into n + 1 arcs, so 63 is the largest n that fits the array of
    // 64. Otherwise nothing is encoded and the length is 0.
    if (n < 1 || n > 63)
        return 0;
    // Undoes 40 * first + second. A stored 43 splits into 1 and 3. The cap at 2 is needed because
    // under the first arc 2 the second may exceed 39: 120 gives 2 and 40, not 3 and 0.
    arcs[0] = stored[0] / 40 > 2 ? 2 : stored[0] / 40;
    arcs[1] = stored[0] - 40 * arcs[0];
    for (int32_t i = 1; i < n; ++i)
        arcs[i + 1] = stored[i];
    return Tagged(0x8F, BerPutObjectId(arcs, n + 1, c), c);
}

void WriteObjectId(void*, BerCoder* d, int32_t size, void* data, BerCoder*)
{
    uint32_t arcs[65];
    int32_t n = Abs(size);
    int count = 0;
    // One more arc than stored entries is accepted, as the first two share an entry. Fewer than
    // two arcs are dropped, because the line below reads both.
    if (n < 1 || n > 64 || !BerGetObjectId(d, n + 1, arcs, &count, 0x8F) || count < 2)
        return;
    uint32_t* out = static_cast<uint32_t*>(data);
    out[0] = 40 * arcs[0] + arcs[1];
    // From here the index is shifted by one: the third arc goes into the second entry, the reverse
    // of the loop in ReadObjectId.
    for (int i = 2; i < count; ++i)
        out[i - 1] = arcs[i];
}

uint16_t DescribeObjectId(void*, int32_t, void*, BerCoder* c)
{
    return Tagged(0x8F, 0, c);
}

uint8_t* ElementObjectId(uint32_t i, uint8_t* base, int32_t size)
{
    return base + i * uint32_t(Abs(size));
}

// ---- MMS string
uint16_t ReadMmsString(void*, int32_t size, void* data, BerCoder* c)
{
    const char* t = static_cast<const char*>(data);
    size_t n = strnlen(t, size_t(Abs(size)));
    return Tagged(0x90, BerPutOctets(reinterpret_cast<const uint8_t*>(t), uint32_t(n), c), c);
}

void WriteMmsString(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteText(d, size, data, r, 0x90);
}

uint16_t DescribeMmsString(void*, int32_t size, void*, BerCoder* c)
{
    return DescribeSized(0x90, size, c);
}

uint8_t* ElementMmsString(uint32_t i, uint8_t* base, int32_t size)
{
    // Each element reserves twice the size: with size 10, element 3 starts at base + 60.
    return base + i * 2u * uint32_t(Abs(size));
}

// ---- refusing handlers and structure descriptions
uint16_t RefuseRead(void*, int32_t, void*, BerCoder* c)
{
    // Refusal is reported through the error bits of the encoder; the returned 0 tells the
    // enclosing element that no content was added.
    c->error |= MMS_E_ACCESS_DENIED;
    return 0;
}

uint16_t RefuseDescribe(void*, int32_t, void*, BerCoder* c)
{
    c->error |= MMS_E_ACCESS_DENIED;
    return 0;
}

// A write is refused in the response coder r. The decoder is left where it was, at the refused
// element.
void RefuseWrite(void*, BerCoder*, int32_t, void*, BerCoder* r)
{
    r->error |= MMS_E_ACCESS_DENIED;
}

void RefuseWriteOther(void*, BerCoder*, int32_t, void*, BerCoder* r)
{
    r->error |= MMS_E_ACCESS_DENIED;
}

// Wraps a type description that is already in the buffer, with typeLength as its encoded length.
// The name is put afterwards and so ends up in front of the type; a null or empty name leaves that
// field out.
uint16_t DescribeComponent(const char* name, uint16_t typeLength, BerCoder* c)
{
    uint16_t n = Tagged(0xA1, typeLength, c);
    if (name && *name)
        n = uint16_t(n + Tagged(0x80, BerPutString(name, c), c));
    return Tagged(0x30, n, c);
}

// Closes a structure once all its components are encoded: componentsLength is their total, the
// inner element holds the list and the outer one marks the structure.
uint16_t DescribeStructureHeader(void*, uint16_t componentsLength, void*, BerCoder* c)
{
    return Tagged(0xA2, Tagged(0xA1, componentsLength, c), c);
}

// Takes size as the plain distance in bytes, without the sign convention of the typed handlers.
uint8_t* GenericElementAddress(uint32_t index, uint8_t* base, int32_t size)
{
    return base + index * uint32_t(size);
}
