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

} // namespace platform::win32
