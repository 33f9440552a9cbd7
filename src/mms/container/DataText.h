// The compact text form of MMS Data values and the texts of client errors
// and data access errors.
//
//   T / F            boolean          [0101]        bit string
//   -12 / 34         integer          +34           unsigned
//   f1.5             floating point   'A1B2'        octet string
//   "text"           visible string   #text#        generalized time
//   (MM/DD/YYYY_hh:mm:ss.mmm) or (today)            binary time with date
//   (u...)           UTC time         !34           BCD
//   {v,v,...}        structure; a list is comma-separated
//
// Scanning writes backwards into an encoder (the rest of a list before the
// value in front of it) and returns the octets written, 0 on a format error,
// which is traced.  Printing appends to a bounded line.
#pragma once

#include "src/mms/Ber.h"

#include <cstdint>

// The text is cut at its delimiters while it is scanned.
uint16_t ScanDataText(BerCoder* c, char* text);
// at: a coder that has read the tag and length of a Data element.
// *accessError: the DataAccessError + 1 of a failure item, else 0.
void PrintData(const BerCoder* at, char* out, int limit, int* accessError, bool bare);
// 0 success item, DataAccessError + 1 for a failure item, -1 undecodable, -3 no cursor.
int GetAccessResult(const BerCoder* at);
// Appends " Error: " (non-zero codes) and the text, sets the status word and
// traces the line (category 2).
void ClientErrorText(int error, char* line, int limit);
const char* ClientErrorName(int error);
// The text of a DataAccessError; sets the status word 1288.
const char* DataAccessErrorText(int code);
// Appends when the whole text fits with its terminator; otherwise as much as
// fits followed by the octet 0xAF, the mark of a cut.
void AppendText(char* line, const char* text, int limit);
namespace MMSdClient {
// 0..15, or -1 for a character that is no hexadecimal digit.
int HexDigitValue(char ch);
// Packs two digits per octet (an odd last digit is dropped); returns the
// count of digits rounded up to even.
int HexTextToBytes(const char* digits, int count, uint8_t* out);
} // namespace MMSdClient
