// One rule for texts that come from a recorder or a request and end up in
// a file name, a folder name or a field of a text file.
//
//   file name    the text up to its first NUL, blanks (space, tab, CR, LF)
//                at both ends dropped, control characters, '/', '\' and ':'
//                replaced by '_', cut to the length given (else 255 bytes,
//                the longest name of a folder entry)
//   folder name  as a file name, and '=', '[' and ']' replaced by '_' too
//                (folder names are keys and sections of the export maps)
//   field text   the text up to its first NUL, control characters replaced
//                by a blank and ',' by '.', cut to the length given (no
//                limit when none is given); blanks are kept
//
// A cut falls between two characters of the system's code page (UTF-8, the
// double-byte 932, 936, 949 and 950, EUC-JP 20932, GB18030 54936), never
// inside one: the text is then a little shorter than the length.  Under
// these pages only single-byte characters are replaced: the second byte of
// a double-byte character (0x5C, 0x5B, 0x5D among them) stays.
//
// Ordinary names (letters, digits, blanks inside, '.', '-', '_') come out as
// they went in.  A cleaned file or folder name that is empty, "." or ".."
// names nothing: IsUsableName tells.
#pragma once

#include <cstddef>
#include <string>

namespace OrvCommon {

enum class NameUse { FileName, FolderName, FieldText };

// The longest name of one folder entry, in bytes.
constexpr size_t kLongestEntryName = 255;

std::string CleanName(const std::string& text, NameUse use, size_t maxLength = 0);

// False for "", "." and "..".
bool IsUsableName(const std::string& cleaned);

// True when the text is UTF-8 (ASCII included).
bool IsUtf8(const std::string& text);

// The longest start of text of at most limit bytes that does not end
// inside a character of UTF-8: limit, or less when the text up to there is
// UTF-8 but for a character that the limit cuts.
size_t Utf8Cut(const std::string& text, size_t limit);

// A file or folder name as a folder entry of this system spells it, in
// UTF-8 whatever the code page of the text.  Whether the text is UTF-8 is
// told by the whole of it (up to its first NUL), before any cut: a UTF-8
// text is taken as it is, another one is read in the system's code page
// (the suite's 1252 where that page is UTF-8 or US-ASCII) and written in
// UTF-8, the bytes of what is no character of the page becoming one '_' (a
// lead byte with the second byte its page allows after it, "\x85\x5C" under
// 932, together).  The UTF-8 name is then cleaned as CleanName does for
// that use, by characters of UTF-8, so that no '/', '\' or ':' is left
// under any code page, and cut between two of them to the length.
std::string EntryName(const std::string& text, NameUse use, size_t maxLength = 0);

} // namespace OrvCommon
