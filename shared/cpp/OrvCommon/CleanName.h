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

// A file or folder name as a folder entry of this system spells it, in
// UTF-8 whatever the code page of the text: the name cleaned as CleanName
// does for that use; a name that is not UTF-8 is read in the system's code
// page (the suite's 1252 where that page is UTF-8 or US-ASCII) and written
// in UTF-8, a byte that is no character of the page becoming '_', whatever
// its last byte (a Latin-1 "Jos\xE9" is "José", no UTF-8 cut short).  The
// result is cut between two characters to the length.
std::string EntryName(const std::string& text, NameUse use, size_t maxLength = 0);

} // namespace OrvCommon
