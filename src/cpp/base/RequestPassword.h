// The protected recorder password of a request file.
//
// The suite writes [ConnectionParam] Password as base64 text of an AES-256
// ciphertext.  The plaintext is "password;device name;serial;count;xor;x":
// the password, then five check tokens that bind it to the device and to the
// requests of the same file.  The suite protects it by encrypting the 16-byte
// window at every position p = 0 .. size-16 in turn (overlapping windows);
// AesSlidingDecrypt undoes that from the last position down to 0.  The key is
// the passphrase repeated to 32 bytes.
//
// Usage:
//   std::string pw = valueOfPasswordKey;
//   if (CheckRequestPassword(pw, name, serialText, nbRequest, typeXor, dateXor,
//                            GetRequestPassphrase())) use(pw);
//   WipeString(pw);
// No function here traces, logs or throws; every buffer that held a
// plaintext, a key or the passphrase is wiped before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Name of the setting that holds the passphrase shared with the suite.
constexpr const char* kRequestPassphraseVariable = "CORVANE_REQUEST_PASSPHRASE";

// The passphrase: the setting when it is set, else the built-in default.
std::string GetRequestPassphrase();

// Overwrites the bytes with zeros in a way the compiler keeps.
void WipeBytes(void* data, size_t size);
// Wipes the string's bytes and empties it.
void WipeString(std::string& text);
void WipeTokens(std::vector<std::string>& tokens);

// AES-256 (FIPS 197).
constexpr size_t kAesBlockSize = 16;
constexpr size_t kAesKeySize = 32;
constexpr int kAesRounds = 14;

struct TAesSchedule {
    // Round keys 0 .. 14, 16 bytes each, in the cipher's order.
    uint8_t RoundKeys[(kAesRounds + 1) * kAesBlockSize];
    ~TAesSchedule() { WipeBytes(RoundKeys, sizeof RoundKeys); }
};

// 32 bytes: the passphrase's bytes again and again; all zero for an empty
// passphrase.  A passphrase longer than 32 bytes gives its first 32.
void AesMakeKey(const std::string& passphrase, uint8_t (&key)[kAesKeySize]);
// The key expansion of AES-256.
void AesKeySchedule(const uint8_t (&key)[kAesKeySize], TAesSchedule& schedule);
// The inverse cipher, in place.
void AesDecryptBlock(const TAesSchedule& schedule, uint8_t* block);
// Decrypts the 16-byte window at every position from size-16 down to 0;
// fewer than 16 bytes are left as they are.
void AesSlidingDecrypt(const TAesSchedule& schedule, uint8_t* data, size_t size);
// Key, schedule and sliding decryption of the bytes, in place.
void AesDecryptBytes(std::vector<uint8_t>& bytes, const std::string& passphrase);

// Base64 text -> plaintext, in place (NUL bytes of the plaintext kept).  A
// text with characters outside the alphabet becomes empty.
void DecryptText(std::string& text, const std::string& passphrase);

// Cuts the text at the separator characters: a leading separator gives an
// empty first token, runs of separators give no empty token, trailing ones no
// token; a text without separators (the empty text too) gives one token.
void SplitTokens(const std::string& text, std::vector<std::string>& tokens, const std::string& separators);

// Decrypts and splits the text; token 0 becomes the text (empty when there is
// none) and the other tokens are left in the list.
void ExtractPassword(std::string& text, std::vector<std::string>& tokens, const std::string& passphrase,
                     const std::string& separators);

// Replaces password (the protected text) by the plain password and returns
// whether exactly five check tokens follow it and the first four match: the
// device name and the serial number text byte for byte, the request count
// and the exclusive-or of the request types as decimal numbers.  The fifth
// token must be present; its content is not compared (fromDateXor is handed
// in for it and not used).
bool CheckRequestPassword(std::string& password, const std::string& deviceName,
                          const std::string& deviceSerial, int32_t requestCount, int32_t requestTypeXor,
                          int32_t fromDateXor, const std::string& passphrase);
