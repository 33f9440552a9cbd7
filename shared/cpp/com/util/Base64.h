// Byte buffers and base64 (RFC 4648 alphabet, no line breaks, no padding
// needed).
//
// Usage:
//   HarlVontar::buffer_t bytes;
//   if (!HarlVontar::DecodeBase64(bytes, text)) -> text held a character
//       outside the alphabet (bytes is then empty)
//   os << bytes;                       // "0a ff 00 " (hex, one blank after each byte)
//   HarlVontar::Base64EncodedLength(n) // (8n + 5) / 6 characters for n bytes
//   HarlVontar::Base64DecodedLength(m) // 6m / 8 bytes for m characters
// A decoded buffer has Base64DecodedLength(text length) bytes: the decoded
// bytes first, then zeros.  Decoding stops at the first "="; only "=" may
// follow it.  Neither direction ever reads past its input or writes past
// its output.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace HarlVontar {

// A growable sequence of bytes.
class buffer_t : public std::vector<unsigned char> {
public:
    using std::vector<unsigned char>::vector;
    buffer_t() = default;
    buffer_t(const std::vector<unsigned char>& bytes) : std::vector<unsigned char>(bytes) {}
    buffer_t(std::vector<unsigned char>&& bytes) : std::vector<unsigned char>(std::move(bytes)) {}
};

// Hexadecimal bytes, each followed by a blank; the stream's flags are kept
// (its fill stays '0').
std::ostream& operator<<(std::ostream& os, const buffer_t& buffer);

inline size_t Base64EncodedLength(size_t bytes)
{
    return (8 * bytes + 5) / 6;
}
inline size_t Base64DecodedLength(size_t chars)
{
    return 6 * chars / 8;
}

// Decodes 1..4 characters into (6 x howMany) / 8 bytes, advancing both
// cursors; false when a character is outside the alphabet (its bits count
// as 0).  More than 4 fails the check "howMany <= 4".
bool Base64DecodeGroup(const char*& in, int howMany, unsigned char*& out);
// Encodes 1..3 bytes into howMany + 1 characters, advancing both cursors.
// More than 3 fails the check "howMany < 4".
void Base64EncodeGroup(const unsigned char*& in, int howMany, char*& out);

// Decodes [in, inEnd) into [out, outEnd); output bytes not reached are 0.
// False when the text holds a character outside the alphabet, or anything
// other than "=" after the first "=".
bool Base64Decode(const char* in, const char* inEnd, unsigned char* out, unsigned char* outEnd);
// Encodes [in, inEnd) into [out, outEnd); room left over is filled with "=".
// Returns the number of alphabet characters written.
size_t Base64Encode(const unsigned char* in, const unsigned char* inEnd, char* out, char* outEnd);

// out = the bytes of text (Base64DecodedLength(text.size()) of them).
bool DecodeBase64(buffer_t& out, const std::string& text);
// The text of bytes, Base64EncodedLength(bytes.size()) characters.
std::string EncodeBase64(const buffer_t& bytes);

} // namespace HarlVontar
