// The system's ANSI code page.
//
// Usage: GetACP() answers the code page that the system's text functions use
// for 8-bit text.  The setting CORVANE_CODEPAGE (a decimal code page number,
// for example 1252 or 932) chooses it; without the setting it follows the
// character set of the process environment's locale (LC_ALL, LC_CTYPE,
// LANG): a UTF-8 locale gives CP_UTF8 (65001), a Latin-1 locale 1252, the
// plain C locale US-ASCII (20127).
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define CP_ACP 0u
#define CP_UTF8 65001u

// The ANSI code page of the process (see above).  Read on every call, so a
// test may change the setting between calls.
UINT GetACP();

namespace platform::win32 {

// The Windows code page that stands for a locale character set name as
// nl_langinfo(CODESET) gives it ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968",
// "EUC-JP", ...).  Spelling variants (case, '-' and '_') are accepted.
// Unknown names give 20127 (US-ASCII).
UINT CodePageOfCharset(const char* charset);

// The first byte from p on (end when none) that is not printable ASCII: one
// below the space or from 0x80 on.  Plain text goes sixteen bytes at a time
// (one signed comparison takes both kinds: a byte from 0x80 on is negative),
// or eight by the classic has-less-than test, which may name a plain byte
// after such a byte of its word but never misses one.
inline const unsigned char* PrintableAsciiEnd(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_cmplt_epi8(bytes, space));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (((word | (word - 0x2020202020202020ull)) & kHigh) != 0)
            break;
    }
    while (p < end && *p >= 0x20 && *p < 0x80)
        ++p;
    return p;
}

} // namespace platform::win32
