/*
 * Decodes one UTF-8 character: the lead byte fixes the length and the second byte's range, and
 * each later byte adds six bits.
 */
#include "com/util/Utf8.h"

namespace com::util {

size_t Utf8Character(const unsigned char* p, size_t left, uint32_t& code, bool& incomplete)
{
    incomplete = false;
    if (left == 0)
        return 0;
    const unsigned char b = p[0];
    if (b < 0x80) {
        code = b;
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0Fu;
        low = b == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = b == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07u;
        low = b == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or F5 and above.
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        // The bytes so far were in range: E2 82 alone is incomplete, E2 41 plainly malformed.
        if (i >= left) {
            incomplete = true;
            return 0;
        }
        const unsigned char c = p[i];
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
        // E2 82 AC gives 0x2, 0x82, then 0x20AC; a later failure leaves code partial.
        code = code << 6 | (c & 0x3Fu);
    }
    return length;
}

} // namespace com::util
