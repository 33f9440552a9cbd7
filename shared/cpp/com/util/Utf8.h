// UTF-8 as the program checks it wherever a text must be well formed: no
// overlong form, no surrogate, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::util {

// The character that begins at p (left bytes from there): its length in
// bytes and, in code, its value; 0 when none begins there.  incomplete tells
// a character that would be well formed but is cut off by the end.
size_t Utf8Character(const unsigned char* p, size_t left, uint32_t& code, bool& incomplete);

} // namespace com::util
