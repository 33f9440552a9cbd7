// Byte buffers and base64.
#include "com/util/Base64.h"

#include "com/util/Assert.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace HarlVontar {

namespace {

// Converts between bytes and base64 text and prints byte buffers as hex. DecodeBase64 and
// EncodeBase64 size the result, then hand pointer ranges to Base64Decode and Base64Encode. Those
// run whole groups straight into the output and send the last, short group through a scratch
// block. The group functions do the bit work and advance the caller's cursors, so the loops need
// no stepping of their own. Both directions share kAlphabet, which the decode table inverts once,
// on first use.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0xFF for every character outside the alphabet (all of 128..255 as well).
struct DecodeTable {
    uint8_t value[256]{};
    DecodeTable()
    {
        std::fill(value, value + 256, 0xFF);
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
        }
    }
};

const DecodeTable& Table()
{
    static const DecodeTable table;
    return table;
}

} // namespace

std::ostream& operator<<(std::ostream& os, const buffer_t& buffer)
{
    const std::ios_base::fmtflags flags = os.flags();
    os.setf(std::ios::hex, std::ios::basefield);
    os.setf(std::ios::right, std::ios::adjustfield);
    os.unsetf(std::ios::showbase);
    os.fill('0');
    for (unsigned char b : buffer) {
        // The stream drops its width after each number, so it is set again for every byte.
        os.width(2);
        // The cast makes the stream print a number; an unsigned char would come out as a
        // character.
        os << static_cast<unsigned>(b) << ' ';
    }
    os.flags(flags);
    return os;
}

bool Base64DecodeGroup(const char*& in, int howMany, unsigned char*& out)
{
    COM_ASSERT(howMany <= 4);
    const DecodeTable& t = Table();
    uint32_t bits = 0;
    bool ok = true;
    for (int i = 0; i < howMany; ++i) {
        uint8_t v = t.value[static_cast<unsigned char>(*in++)];
        if (v == 0xFF) {
            ok = false;
            v = 0;
        }
        bits = bits << 6 | v;
    }
    int count = howMany * 6;
    // Bits left over below a whole byte are dropped: 2 characters hold 12 bits and give 1 byte,
    // and a single character gives none.
    while (count >= 8) {
        count -= 8;
        *out++ = static_cast<unsigned char>(bits >> count);
    }
    return ok;
}

void Base64EncodeGroup(const unsigned char*& in, int howMany, char*& out)
{
    COM_ASSERT(howMany < 4);
    uint32_t bits = 0;
    for (int i = 0; i < howMany; ++i) {
        bits = bits << 8 | *in++;
    }
    // Pad to a whole number of 6-bit characters.
    int count = howMany * 8;
    const int chars = (count + 5) / 6;
    // Zero bits fill up the last character: 1 byte has 8 bits and needs 2 characters, so it shifts
    // by 12 - 8 = 4.
    bits <<= chars * 6 - count;
    count = chars * 6;
    while (count > 0) {
        count -= 6;
        *out++ = kAlphabet[(bits >> count) & 0x3F];
    }
}

bool Base64Decode(const char* in, const char* inEnd, unsigned char* out, unsigned char* outEnd)
{
    bool ok = true;
    // The text ends at its first "="; only padding may follow it.
    const char* end = std::find(in, inEnd, '=');
    for (const char* p = end; p < inEnd; ++p) {
        if (*p != '=') {
            ok = false;
        }
    }
    unsigned char* o = out;
    while (end - in >= 4 && outEnd - o >= 3) {
        // The call stands left of && so that it still runs, and moves both cursors, after an
        // earlier group has failed.
        ok = Base64DecodeGroup(in, 4, o) && ok;
    }
    const ptrdiff_t left = std::min<ptrdiff_t>(end - in, 4);
    if (left > 0 && o < outEnd) {
        // The last group goes through a scratch block, so that it never
        // writes past the room that is left.
        unsigned char scratch[3];
        unsigned char* s = scratch;
        ok = Base64DecodeGroup(in, static_cast<int>(left), s) && ok;
        // Copies no more than the group produced and no more than fits, whichever is less.
        const ptrdiff_t n = std::min<ptrdiff_t>(s - scratch, outEnd - o);
        o = std::copy(scratch, scratch + n, o);
    }
    // Characters that found no room are still checked.
    for (const char* p = in; p < end; ++p) {
        if (Table().value[static_cast<unsigned char>(*p)] == 0xFF) {
            ok = false;
        }
    }
    // Clears the tail: "QQ==" gets a 3-byte buffer, of which 1 byte is decoded and 2 are zero.
    std::fill(o, outEnd, 0);
    return ok;
}

size_t Base64Encode(const unsigned char* in, const unsigned char* inEnd, char* out, char* outEnd)
{
    char* o = out;
    while (inEnd - in >= 3 && outEnd - o >= 4) {
        Base64EncodeGroup(in, 3, o);
    }
    const ptrdiff_t left = std::min<ptrdiff_t>(inEnd - in, 3);
    if (left > 0 && o < outEnd) {
        char scratch[4];
        char* s = scratch;
        Base64EncodeGroup(in, static_cast<int>(left), s);
        const ptrdiff_t n = std::min<ptrdiff_t>(s - scratch, outEnd - o);
        o = std::copy(scratch, scratch + n, o);
    }
    const size_t written = static_cast<size_t>(o - out);
    std::fill(o, outEnd, '=');
    return written;
}

bool DecodeBase64(buffer_t& out, const std::string& text)
{
    out.assign(Base64DecodedLength(text.size()), 0);
    const bool ok = Base64Decode(text.data(), text.data() + text.size(), out.data(), out.data() + out.size());
    // A failed decode has already written bytes, with 0 bits for the bad characters, so they are
    // discarded.
    if (!ok) {
        out.clear();
    }
    return ok;
}

std::string EncodeBase64(const buffer_t& bytes)
{
    std::string text(Base64EncodedLength(bytes.size()), '=');
    Base64Encode(bytes.data(), bytes.data() + bytes.size(), &text[0], &text[0] + text.size());
    return text;
}

} // namespace HarlVontar
