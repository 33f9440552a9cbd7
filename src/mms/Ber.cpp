/*
 * Encodes and decodes ASN.1 BER elements in one buffer through a BerCoder, whose fields change
 * meaning with the direction. When decoding, tag and length hold the last header read and position
 * its contents; when encoding, the low two bits of tag choose a write cursor and length marks the
 * end of a part growing from the front. Encoding normally runs from the back of the buffer, so
 * contents are written before their header, and the octet count returned by one call feeds the
 * enclosing BerPutTagLength. Once error is set, octet writes and header reads do nothing, so calls
 * can be chained and the error tested at the end.
 */
#include "src/mms/Ber.h"

#include "src/mms/MmsTime.h"

#include <algorithm>
#include <cstring>

namespace {

inline bool Refuse(BerCoder* c, uint32_t bit)
{
    c->error = bit;
    return false;
}

// One octet from the read position, bounded by the limit.
inline bool ReadOctet(BerCoder* c, uint8_t* out)
{
    if (c->position >= c->limit)
        return Refuse(c, BER_ERR_NO_ROOM);
    *out = c->buffer[c->position++];
    return true;
}

// Reads the header and checks the expected tag.
bool ReadHeader(BerCoder* c, uint16_t tag)
{
    if (c->error)
        return false;
    if (!BerGetTagLength(c))
        return false;
    // An expected tag of 0 accepts whatever tag was read.
    if (tag != 0 && c->tag != tag)
        return Refuse(c, BER_ERR_BAD_TAG);
    if (c->length == 0xFFFF)
        return Refuse(c, BER_ERR_BAD_TAG); // primitive values never have an indefinite length
    return true;
}

// Big-endian content to 32 bits. Signed values take one to four octets; unsigned ones may take a
// fifth only when it is a leading zero, the octet BerPutUnsignedContent adds to keep the top bit
// from reading as a sign.
bool IntegerFromContent(const uint8_t* p, uint16_t n, bool sign, uint32_t* out)
{
    if (n == 0)
        return false;
    if (sign) {
        if (n > 4)
            return false;
    } else if (n > 5 || (n == 5 && p[0] != 0)) {
        return false;
    }
    // Starting from all ones extends the sign of short content: FF 7F becomes FFFFFF7F, which is
    // -129.
    uint32_t v = (sign && (p[0] & 0x80)) ? 0xFFFFFFFFu : 0;
    for (uint16_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    *out = v;
    return true;
}

} // namespace

void BerInitEncoder(BerCoder* c, uint8_t* buffer, uint16_t size)
{
    std::memset(c, 0, sizeof(*c));
    c->buffer = buffer;
    c->limit = size;
    // The position names the next free octet, not the last one written, hence the + 1 in
    // BerEncodedData.
    c->position = size ? size - 1 : 0;
}

void BerInitDecoder(BerCoder* c, const uint8_t* buffer, uint16_t size)
{
    std::memset(c, 0, sizeof(*c));
    c->buffer = const_cast<uint8_t*>(buffer);
    c->limit = size;
}

const uint8_t* BerEncodedData(const BerCoder* c)
{
    return c->buffer + c->position + 1;
}

// Counts the octets after the position up to the length mark, or up to the limit while the mark is
// 0. With limit 100 and position 89 that is 10.
uint16_t BerEncodedLength(const BerCoder* c)
{
    uint16_t end = c->length ? c->length : c->limit;
    return end > c->position ? end - c->position - 1 : 0;
}

// ---------------------------------------------------------------- encoding

uint16_t BerPutOctet(uint8_t octet, BerCoder* c)
{
    if (c->error)
        return 0;
    switch (c->tag & 3) {
    case BER_CURSOR_BACK:
        // Position 0 means full, since the decrement below would wrap; buffer[0] is therefore
        // never written by this cursor.
        if (c->position == 0)
            break;
        c->buffer[c->position--] = octet;
        return 1;
    case BER_CURSOR_FWD_POS:
        if (c->position >= c->limit || (c->length && c->position >= c->length))
            break;
        c->buffer[c->position++] = octet;
        return 1;
    case BER_CURSOR_BACK_END:
        if (c->length == 0 || c->length <= c->position)
            break;
        c->buffer[c->length--] = octet;
        return 1;
    // The remaining cursor value, BER_CURSOR_FWD_END, appends at the length mark. It checks only
    // the limit, so meeting the backward part has to be detected by the caller, as
    // BerAppendObjectName does.
    default:
        if (c->length >= c->limit)
            break;
        c->buffer[c->length++] = octet;
        return 1;
    }
    c->error = BER_ERR_NO_ROOM;
    return 0;
}

// Puts a header in front of contents already written, length first and tag last, because the
// octets go in from right to left. Returns contents plus header, ready to be the contentLength of
// the enclosing element, or 0 on error.
uint16_t BerPutTagLength(uint16_t tag, uint32_t contentLength, BerCoder* c)
{
    if (c->error)
        return 0;
    if (contentLength > 0xFFFF) {
        c->error = BER_ERR_NO_ROOM;
        return 0;
    }
    uint32_t n = 0;
    if (c->mode == BER_MODE_SESSION) {
        // Session headers have a one-octet length up to 254; from 255 on the reader sees FF, then
        // the high and low octets.
        if (contentLength < 255) {
            n += BerPutOctet(uint8_t(contentLength), c);
        } else {
            n += BerPutOctet(uint8_t(contentLength), c);
            n += BerPutOctet(uint8_t(contentLength >> 8), c);
            n += BerPutOctet(0xFF, c);
        }
        uint8_t code;
        // The session code folds the two tag ranges into one octet: 0x61 goes out as 1 and 0xA3 as
        // 195. BerGetTagLength reverses this.
        if (tag >= 0x60 && tag <= 0x7F)
            code = uint8_t(tag & 0x1F);
        else if (tag >= 0xA0 && tag <= 0xBF)
            code = uint8_t(192 + (tag & 0x1F));
        else
            code = uint8_t(tag);
        n += BerPutOctet(code, c);
        if (c->error)
            return 0;
        return uint16_t(contentLength + n);
    }
    // Read forwards, 100 becomes 64, 200 becomes 81 C8 and 300 becomes 82 01 2C.
    n += BerPutOctet(uint8_t(contentLength), c);
    if (contentLength >= 256)
        n += BerPutOctet(uint8_t(contentLength >> 8), c);
    if (contentLength >= 128)
        n += BerPutOctet(contentLength >= 256 ? 0x82 : 0x81, c);
    n += BerPutOctet(uint8_t(tag), c);
    if (tag >= 256)
        n += BerPutOctet(uint8_t(tag >> 8), c);
    if (c->error)
        return 0;
    return uint16_t(contentLength + n);
}

uint16_t BerPutIntegerContent(int32_t value, BerCoder* c)
{
    uint32_t v = uint32_t(value);
    uint16_t n = 0;
    // Write octets from the lowest; stop when the rest is only sign extension.
    for (;;) {
        uint8_t o = uint8_t(v);
        n += BerPutOctet(o, c);
        int32_t rest = int32_t(v) >> 8;
        v = uint32_t(rest);
        // The sign bit of the last octet written must agree with the rest, or the value would read
        // back with the wrong sign: 128 needs 00 80 and -129 needs FF 7F, while 127 and -128 fit
        // in one octet.
        if ((rest == 0 && !(o & 0x80)) || (rest == -1 && (o & 0x80)))
            break;
        if (n >= 4)
            break;
    }
    return c->error ? 0 : n;
}

uint16_t BerPutUnsignedContent(uint32_t value, BerCoder* c)
{
    uint16_t n = 0;
    uint8_t o;
    do {
        o = uint8_t(value);
        n += BerPutOctet(o, c);
        value >>= 8;
    } while (value);
    // A set top bit would read as negative, so 200 is written as 00 C8 and values from 0x80000000
    // take five octets.
    if (o & 0x80)
        n += BerPutOctet(0, c);
    return c->error ? 0 : n;
}

uint16_t BerPutTaggedInteger(uint16_t tag, int32_t value, BerCoder* c)
{
    // The inner call is an argument, so the content is in the buffer before BerPutTagLength starts
    // on the header.
    return BerPutTagLength(tag, BerPutIntegerContent(value, c), c);
}

uint16_t BerPutTaggedUnsigned(uint16_t tag, uint32_t value, BerCoder* c)
{
    return BerPutTagLength(tag, BerPutUnsignedContent(value, c), c);
}

uint16_t BerPutOctets(const uint8_t* data, uint32_t count, BerCoder* c)
{
    if (count > 0xFFFF) {
        c->error = BER_ERR_NO_ROOM;
        return 0;
    }
    // The backward cursors take the last octet first, and so does the cursor
    // at the end mark, whose part is reversed when the PDU is finished; the
    // forward cursor at the position writes in order.
    bool backward = (c->tag & 3) != BER_CURSOR_FWD_POS;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        n += BerPutOctet(data[backward ? count - 1 - i : i], c);
    return c->error ? 0 : uint16_t(n);
}

uint16_t BerPutString(const char* text, BerCoder* c)
{
    // A null text counts as zero octets and sets no error, so an enclosing header call produces an
    // empty element.
    if (!text)
        return 0;
    return BerPutOctets(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), c);
}

uint16_t BerPutBitString(const uint8_t* bits, uint32_t bitCount, BerCoder* c)
{
    if (bitCount == 0 || c->error)
        return 0;
    // Ten bits take two octets with 6 unused bits; the last octet is masked with 0xC0 so that
    // stray bits of the caller's array are not sent. The unused count is written last because it
    // comes first in reading order.
    uint32_t octets = (bitCount + 7) / 8;
    uint8_t unused = uint8_t((8 - bitCount % 8) % 8);
    uint16_t n = 0;
    for (uint32_t i = octets; i-- > 0;) {
        uint8_t o = bits[i];
        if (i == octets - 1)
            o &= uint8_t(0xFF << unused);
        n += BerPutOctet(o, c);
    }
    n += BerPutOctet(unused, c);
    return c->error ? 0 : n;
}

uint16_t BerPutFloat(float value, BerCoder* c)
{
    uint32_t v;
    std::memcpy(&v, &value, 4);
    uint16_t n = 0;
    for (int i = 0; i < 4; ++i)
        n += BerPutOctet(uint8_t(v >> (8 * i)), c);
    // The leading octet gives the exponent width, 8 bits for single precision: 1.0 reads 08 3F 80
    // 00 00.
    n += BerPutOctet(0x08, c);
    return c->error ? 0 : n;
}

uint16_t BerPutTimeOfDay(const TMmsBTime* time, int octetCount, BerCoder* c)
{
    uint16_t n = 0;
    // Days follow the milliseconds in reading order, so they are written first here. A count other
    // than 4 gives the six-octet form.
    if (octetCount != 4) {
        n += BerPutOctet(uint8_t(time->days), c);
        n += BerPutOctet(uint8_t(time->days >> 8), c);
    }
    for (int i = 0; i < 4; ++i)
        n += BerPutOctet(uint8_t(time->ms >> (8 * i)), c);
    return c->error ? 0 : n;
}

uint16_t BerPutUtcTime(const TMmsUtcTime* time, int octetCount, BerCoder* c)
{
    if (octetCount != 8)
        return 0;
    uint16_t n = 0;
    n += BerPutOctet(time->quality, c);
    // Only the upper 24 bits of the fraction are sent; the loop starts at 1 to drop the lowest
    // octet. BerGetUtcTime shifts them back to the top.
    for (int i = 1; i < 4; ++i)
        n += BerPutOctet(uint8_t(time->fraction >> (8 * i)), c);
    for (int i = 0; i < 4; ++i)
        n += BerPutOctet(uint8_t(time->seconds >> (8 * i)), c);
    return c->error ? 0 : n;
}

uint16_t BerPutObjectId(const uint32_t* arcs, int arcCount, BerCoder* c)
{
    if (c->error)
        return 0;
    // Each array element becomes one base-128 group as it stands, without folding the first two
    // into 40 * a + b; BerGetObjectId returns groups in the same form. For example 9506 is written
    // 22, then CA, and reads CA 22.
    if (arcCount < 2) {
        c->error = BER_ERR_BAD_OID;
        return 0;
    }
    uint16_t n = 0;
    for (int i = arcCount; i-- > 0;) {
        uint32_t v = arcs[i];
        n += BerPutOctet(uint8_t(v & 0x7F), c);
        v >>= 7;
        while (v) {
            n += BerPutOctet(uint8_t(0x80 | (v & 0x7F)), c);
            v >>= 7;
        }
    }
    return c->error ? 0 : n;
}

// ---------------------------------------------------------------- decoding

int BerGetTagLength(BerCoder* c)
{
    // On success the position is at the first content octet and a definite length is known to fit
    // in the input. An indefinite length is reported as 0xFFFF and has no such check.
    if (c->error)
        return 0;
    uint8_t o;
    if (!ReadOctet(c, &o))
        return 0;
    uint32_t length;
    if (c->mode == BER_MODE_SESSION) {
        uint16_t tag = o;
        if (o < 32)
            tag = uint16_t(o | 0x60);
        else if (o >= 192)
            tag = uint16_t((o - 192) | 0xA0);
        c->tag = tag;
        if (!ReadOctet(c, &o))
            return 0;
        length = o;
        if (o == 0xFF) {
            uint8_t hi, lo;
            if (!ReadOctet(c, &hi) || !ReadOctet(c, &lo))
                return 0;
            length = uint32_t(hi) << 8 | lo;
        }
    } else {
        uint32_t tag = o;
        // Five set low bits announce that the tag number follows in further octets. Leading 0x80
        // octets carry only zero bits and are skipped; BF 48 gives the tag 0xBF48.
        if ((o & 0x1F) == 0x1F) {
            do {
                if (!ReadOctet(c, &o))
                    return 0;
            } while (o == 0x80);
            int subsequent = 1;
            tag = (tag << 8) | o;
            while (o & 0x80) {
                if (!ReadOctet(c, &o))
                    return 0;
                tag = (tag << 8) | o;
                ++subsequent;
            }
            // Tag numbers above 127 do not fit the 16-bit tag: refused instead
            // of being mistaken for another tag.
            if (subsequent > 1)
                return Refuse(c, BER_ERR_BAD_TAG), 0;
        }
        c->tag = uint16_t(tag);
        if (!ReadOctet(c, &o))
            return 0;
        if (o < 0x80) {
            length = o;
        } else if (o == 0x80) {
            c->length = 0xFFFF;
            return 1;
        } else {
            int count = o & 0x7F;
            length = 0;
            for (int i = 0; i < count; ++i) {
                if (!ReadOctet(c, &o))
                    return 0;
                // Stops before the shift could overflow 32 bits, as up to 127 length octets may be
                // announced.
                if (length > 0xFFFF)
                    break;
                length = (length << 8) | o;
            }
            // 0xFFFF is refused as well, because that value marks an indefinite length.
            if (length > 0xFFFE)
                return Refuse(c, BER_ERR_NESTING), 0;
        }
    }
    // The contents must lie inside the input.
    if (uint32_t(c->position) + length > c->limit)
        return Refuse(c, BER_ERR_NESTING), 0;
    c->length = uint16_t(length);
    return 1;
}

// Reads without moving the position, so it also works on a saved coder such as the at copy of a
// BerToken. Failure sets no error; BerGetInteger does that itself.
int BerIntegerContent(const BerCoder* at, int32_t* out)
{
    uint32_t v;
    if (at->length == 0xFFFF || !IntegerFromContent(at->buffer + at->position, at->length, true, &v))
        return 0;
    *out = int32_t(v);
    return 1;
}

int BerUnsignedContent(const BerCoder* at, uint32_t* out)
{
    if (at->length == 0xFFFF)
        return 0;
    return IntegerFromContent(at->buffer + at->position, at->length, false, out) ? 1 : 0;
}

int BerGetInteger(BerCoder* c, int32_t* out, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    if (!BerIntegerContent(c, out))
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    c->position += c->length;
    return 1;
}

int BerGetUnsigned(BerCoder* c, uint32_t* out, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    if (!BerUnsignedContent(c, out))
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    c->position += c->length;
    return 1;
}

int BerGetBitString(BerCoder* c, uint8_t* out, uint32_t bitCapacity, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    if (c->length < 1)
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    const uint8_t* p = c->buffer + c->position;
    uint8_t unused = p[0];
    if (unused > 7)
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    uint32_t content = c->length - 1u;
    // Exactly this many octets of out are written: missing ones become zero and surplus input is
    // dropped, so out must hold the capacity rounded up to whole octets.
    uint32_t want = (bitCapacity + 7) / 8;
    for (uint32_t i = 0; i < want; ++i) {
        uint8_t o = i < content ? p[1 + i] : 0;
        if (i + 1 == content)
            o &= uint8_t(0xFF << unused);
        out[i] = o;
    }
    c->position += c->length;
    return 1;
}

int BerGetOctets(BerCoder* c, uint8_t* out, uint32_t capacity, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    // The copied count is not returned, but c->length still holds the full content length after
    // the call.
    uint32_t n = c->length < capacity ? c->length : capacity;
    std::memcpy(out, c->buffer + c->position, n);
    // Past the whole element, also when it was cut to the capacity.
    c->position += c->length;
    return 1;
}

int BerGetString(BerCoder* c, char* out, uint32_t capacity, uint16_t tag)
{
    // Leaves an empty string if the header is refused. The terminator comes after up to capacity
    // characters, so out needs capacity + 1 bytes.
    out[0] = 0;
    if (!ReadHeader(c, tag))
        return 0;
    uint32_t n = c->length < capacity ? c->length : capacity;
    std::memcpy(out, c->buffer + c->position, n);
    out[n] = 0;
    c->position += c->length;
    return 1;
}

int BerGetFloat(BerCoder* c, float* out, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    uint16_t n = c->length;
    if (n < 2 || n > 12)
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    const uint8_t* p = c->buffer + c->position;
    uint32_t width = p[0];
    uint32_t result;
    // Single precision is taken over bit for bit; other widths are converted below.
    if (width == 8 && n == 5) {
        result = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
    } else {
        if (width >= 32 || width == 0)
            return Refuse(c, BER_ERR_BAD_TAG), 0;
        uint32_t totalBits = 8u * (n - 1u);
        // The content must hold at least the sign bit and the whole exponent.
        if (totalBits < width + 1)
            return Refuse(c, BER_ERR_BAD_TAG), 0;
        uint32_t fracBits = totalBits - 1 - width;
        auto bit = [&](uint32_t i) { return (p[1 + i / 8] >> (7 - i % 8)) & 1u; };
        uint32_t sign = bit(0);
        uint32_t exp = 0;
        for (uint32_t i = 0; i < width; ++i)
            exp = (exp << 1) | bit(1 + i);
        uint32_t allOnes = (width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1);
        // At most 23 fraction bits are kept and the rest cut off without rounding; a shorter
        // fraction is moved up to the top of the field. A double has 52, of which 29 are lost.
        uint32_t keep = fracBits < 23 ? fracBits : 23;
        uint32_t frac = 0;
        for (uint32_t i = 0; i < keep; ++i)
            frac = (frac << 1) | bit(1 + width + i);
        frac <<= (23 - keep);
        uint32_t e;
        if (exp == allOnes) {
            e = 0xFF;
        } else if (exp == 0) {
            e = 0;
        } else {
            // The exponent is moved from the source's bias to 127: for 1.0 as a double, width 11
            // gives bias 1023, exponent 1023 and so e = 127.
            int32_t bias = int32_t((1u << (width - 1)) - 1);
            int32_t unbiased = int32_t(exp) - bias;
            if (unbiased <= -127) {
                e = 0;
                frac = 0;
            } else if (unbiased >= 127) {
                e = 0xFF;
                frac = 0;
            } else {
                e = uint32_t(unbiased + 127);
            }
        }
        result = sign << 31 | e << 23 | frac;
    }
    std::memcpy(out, &result, 4);
    c->position += n;
    return 1;
}

int BerGetTimeOfDay(BerCoder* c, TMmsBTime* out, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    if (c->length != 4 && c->length != 6)
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    const uint8_t* p = c->buffer + c->position;
    out->ms = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    // The four-octet form carries no days, which are then reported as 0.
    out->days = c->length == 6 ? (uint32_t(p[4]) << 8 | p[5]) : 0;
    c->position += c->length;
    return 1;
}

int BerGetUtcTime(BerCoder* c, TMmsUtcTime* out, uint16_t tag)
{
    if (!ReadHeader(c, tag))
        return 0;
    if (c->length != 8)
        return Refuse(c, BER_ERR_BAD_TAG), 0;
    const uint8_t* p = c->buffer + c->position;
    out->seconds = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    out->fraction = (uint32_t(p[4]) << 16 | uint32_t(p[5]) << 8 | p[6]) << 8;
    out->quality = p[7];
    c->position += 8;
    return 1;
}

int BerGetObjectId(BerCoder* c, int capacity, uint32_t* arcs, int* outCount, uint16_t tag)
{
    *outCount = 0;
    if (!ReadHeader(c, tag))
        return 0;
    const uint8_t* p = c->buffer + c->position;
    int count = 0;
    uint32_t v = 0;
    bool inGroup = false;
    for (uint16_t i = 0; i < c->length; ++i) {
        // Checked before the shift: above 0x1FFFFFF another seven bits would not fit in 32.
        if (v > (0xFFFFFFFFu >> 7))
            return Refuse(c, BER_ERR_BAD_OID), 0;
        v = (v << 7) | (p[i] & 0x7F);
        inGroup = (p[i] & 0x80) != 0;
        if (!inGroup) {
            if (count >= capacity)
                return Refuse(c, BER_ERR_BAD_OID), 0;
            arcs[count++] = v;
            v = 0;
        }
    }
    // Content that ends in the middle of a group, or has none, is refused. The count stays 0 on
    // refusal, though arcs may already be partly filled.
    if (inGroup || count == 0)
        return Refuse(c, BER_ERR_BAD_OID), 0;
    *outCount = count;
    c->position += c->length;
    return 1;
}

// Saved must be a copy taken right after the element's header was read, so that its position and
// length describe the contents. An indefinite element has no known end and gives false.
bool BerAtElementEnd(const BerCoder* saved, const BerCoder* c)
{
    if (saved->length == 0xFFFF)
        return false;
    return uint32_t(c->position) == uint32_t(saved->position) + saved->length;
}

// ---------------------------------------------------------------- tokens

void BerTokenReset(BerTokenState* s, const BerCoder* c)
{
    std::memset(s, 0, sizeof(*s));
    s->ends[0] = c->limit;
}

// Walks the elements depth first, one token a call: bases[index] + number for an element, bases[0]
// + 10 for the end of a level, -1 for an element not selected in serviceBits, and 0 when the walk
// is over or has failed, which c->error tells apart.
int BerNextToken(const int* bases, BerTokenState* s, BerCoder* c, BerToken* info, const uint8_t* serviceBits)
{
    if (s->depth < 0 || c->error)
        return 0;
    uint16_t top = s->ends[s->depth];
    if (top != 0xFFFF && top <= c->position) {
        // Landing beyond the end means the contents overran their element. Landing exactly on it
        // closes the level; closing the outermost one makes depth -1, which ends the walk.
        if (top < c->position) {
            c->error = BER_ERR_NESTING;
            return 0;
        }
        --s->depth;
        return bases[0] + 10;
    }
    uint16_t start = c->position;
    if (!BerGetTagLength(c))
        return 0;
    // The copy keeps the tag, length and start of the contents, so the caller can still read the
    // value after the position has moved on.
    info->at = *c;
    info->start = start;
    // Inside an indefinite element, a zero tag with zero length is the end-of-contents mark.
    if (top == 0xFFFF && c->tag == 0 && c->length == 0) {
        --s->depth;
        return bases[0] + 10;
    }
    int index, number;
    // The index is the class and the constructed bit, 0 to 7, from either tag size: 0xA0 gives 5
    // and number 0, 0xBF48 gives 5 and number 72. Odd indexes are constructed.
    if (c->tag >= 256) {
        index = c->tag >> 13;
        number = c->tag & 0x7F;
    } else {
        index = c->tag >> 5;
        number = c->tag & 0x1F;
    }
    // An element must end inside the one that encloses it.
    if (c->length != 0xFFFF && top != 0xFFFF && uint32_t(c->position) + c->length > top) {
        c->error = BER_ERR_NESTING;
        return 0;
    }
    if (!(index & 1)) {
        if (c->length == 0xFFFF) {
            c->error = BER_ERR_BAD_TAG;
            return 0;
        }
        // Primitive contents are stepped over at once, so the next call starts at the following
        // element.
        info->constructed = false;
        c->position += c->length;
    } else if (!s->noPush) {
        info->constructed = true;
        if (s->depth >= BER_MAX_DEPTH) {
            c->error = BER_ERR_NESTING;
            return 0;
        }
        ++s->depth;
        s->ends[s->depth] = c->length == 0xFFFF ? 0xFFFF : uint16_t(c->position + c->length);
    } else {
        // One constructed element is entered without a level of its own: its contents are walked
        // at the current level and get no separate end token. The flag is cleared after this
        // single use.
        info->constructed = true;
        s->noPush = 0;
        if (c->length == 0xFFFF)
            s->ends[s->depth] = 0xFFFF;
    }
    // Bits count from the top of each octet: number 10 is mask 0x20 of octet 1. The walk has
    // already entered or passed the element here, so a constructed one that is unwanted still has
    // to be left with BerSkipConstructed.
    if (serviceBits && !(serviceBits[number / 8] & (0x80 >> (number % 8))))
        return -1;
    return bases[index] + number;
}

void BerSkipConstructed(BerTokenState* s, BerCoder* c, const BerToken* info)
{
    if (!info->constructed || s->depth <= 0)
        return;
    // The top level must still be the one this token opened, so call this before asking for
    // another token. Popping it here also means that no end token follows for it.
    uint16_t end = s->ends[s->depth];
    if (end == 0xFFFF)
        return; // an indefinite element is walked to its end-of-contents mark
    c->position = end;
    --s->depth;
}

// ---------------------------------------------------------------- two-ended encoding

uint16_t BerAppendShortElement(uint8_t tag, const uint8_t* data, uint8_t length, BerCoder* c)
{
    // Refusal returns 0 without setting an error and leaves the coder as it was. The length limit
    // keeps the header at two octets.
    if (c->error || length >= 128)
        return 0;
    uint32_t start = c->length;
    uint32_t end = start + 2u + length; // octets start .. end-1
    if (end >= c->limit || end > c->position)
        return 0;
    c->buffer[start] = tag;
    c->buffer[start + 1] = length;
    if (length)
        std::memcpy(c->buffer + start + 2, data, length);
    c->length = uint16_t(end);
    return uint16_t(2 + length);
}

uint16_t BerAppendObjectName(const char* name, const char* domain, int extra, BerCoder* c)
{
    if (c->error || !name)
        return 0;
    // The tag field serves as cursor selector, so the caller's cursor is saved and put back, also
    // on failure.
    uint16_t saved = c->tag;
    c->tag = uint16_t((c->tag & ~3u) | BER_CURSOR_FWD_END);
    uint16_t n;
    if (domain && *domain) {
        // This part is reversed later, so what is written first is read last: the name goes in
        // before the domain, and the headers after both. A null or empty domain gives the plain
        // 0x80 form.
        uint16_t inner = BerPutTagLength(0x1A, BerPutString(name, c), c);
        inner += BerPutTagLength(0x1A, BerPutString(domain, c), c);
        n = BerPutTagLength(0xA1, inner, c);
    } else {
        n = BerPutTagLength(0x80, BerPutString(name, c), c);
    }
    if (extra == 0)
        n = BerPutTagLength(0x30, BerPutTagLength(0xA0, n, c), c);
    else
        n = BerPutTagLength(0xA1, n, c);
    c->tag = saved;
    // The two parts share the buffer; once the front has passed the backward position, octets may
    // have been overwritten, so the whole encoding is given up.
    if (c->error || c->length > c->position) {
        c->error = BER_ERR_NO_ROOM;
        return 0;
    }
    return n;
}

uint16_t BerAppendVariableName(const char* name, const char* domain, BerCoder* c)
{
    return BerAppendObjectName(name, domain, 0, c);
}

uint16_t BerAppendVariableListName(const char* name, const char* domain, BerCoder* c)
{
    return BerAppendObjectName(name, domain, 1, c);
}

// Joins the names at the front of the buffer with the values at its back, then adds the enclosing
// headers. The coder must have its backward cursor selected. With limit 100, position 79, 10 front
// octets and wrapList 1, the total grows 22, 34, 36, 38 and the position ends at 61.
uint16_t BerFinishInformationReport(void* context, int wrapList, BerCoder* c, BerWrapFn wrap)
{
    if (c->error)
        return 0;
    uint16_t back = uint16_t(c->limit - c->position - 1);
    uint16_t total = BerPutTagLength(0xA0, back, c);
    uint16_t fwd = c->length;
    if (c->error || uint32_t(fwd) > c->position)
        return c->error = BER_ERR_NO_ROOM, 0;
    // The forward part lies reversed in buffer[0..fwd); it goes in front of
    // the backward part in reading order.
    std::reverse(c->buffer, c->buffer + fwd);
    // Source and target can overlap when little space is left, which memmove allows.
    std::memmove(c->buffer + c->position + 1 - fwd, c->buffer, fwd);
    c->position = uint16_t(c->position - fwd);
    uint16_t accessPart = fwd;
    // With the front part moved, the mark must go back to 0, or BerEncodedLength would take it for
    // the end of the data.
    c->length = 0;
    if (wrapList == 1)
        accessPart = BerPutTagLength(0xA0, accessPart, c);
    total = uint16_t(total + accessPart);
    total = BerPutTagLength(0xA0, total, c);
    total = BerPutTagLength(0xA3, total, c);
    if (c->error)
        return 0;
    // The callback can put further headers in front through the same coder; its return value
    // becomes the result.
    if (wrap)
        total = wrap(context, total, c);
    return total;
}
