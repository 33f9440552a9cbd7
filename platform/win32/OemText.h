// Conversion of 8-bit text from the OEM code page to the ANSI code page.
//
// Usage: OemToCharBuffA(src, dst, n) converts n bytes (src and dst may be the
// same buffer: the conversion is done in place and adds no terminator);
// OemToCharA(src, dst) converts a zero-terminated text including its
// terminator.
//
// The recorders write their texts in code page 850 and the program shows them
// in code page 1252, so one fixed table serves: bytes below 0x80 stay as they
// are; every byte from 0x80 up becomes the code page 1252 byte of the same
// character.  Characters that code page 1252 lacks (box drawing, shades and
// blocks, the dotless i, the double low line, the black square) become their
// nearest ASCII look-alike: '|' for vertical lines, '-' for horizontal lines,
// '+' for corners and joints, 'i', '_', and '#' for shades, blocks and the
// square.
#pragma once

#include "platform/win32/Types.h"

BOOL OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD length);
BOOL OemToCharA(LPCSTR source, LPSTR destination);

namespace platform::win32 {

// The code page 1252 byte that an OEM byte becomes.
unsigned char OemToAnsiByte(unsigned char oem);

} // namespace platform::win32
