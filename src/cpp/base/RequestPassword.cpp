/*
 * Decrypts the password text of a request and compares the details packed with it against the
 * request. The text is Base64 over AES with a 32-byte key, applied to overlapping windows.
 * CheckRequestPassword goes through ExtractPassword, which decrypts, splits the result and leaves
 * the first token in the caller's string; the other tokens are then compared. The AES tables are
 * computed on first use.
 */
#include "src/cpp/base/RequestPassword.h"

#include "com/util/Base64.h"

#include <cstdlib>
#include <cstring>

namespace {

// The passphrase the suite uses unless the installation sets its own.
constexpr const char* kDefaultPassphrase = "Wyhlsm.vko";

// ------------------------------------------------------------------ tables

uint8_t XTime(uint8_t a)
{
    // Doubles in GF(2^8): a bit shifted out at the top is folded back with 1B, so 57 hex gives AE
    // and 80 gives 1B.
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Adds (by XOR) the doublings of a that the bits of b select: 57 hex times 3 is 57 ^ AE = F9.
uint8_t Multiply(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

struct SBoxes {
    uint8_t forward[256]{};
    uint8_t inverse[256]{};

    SBoxes()
    {
        // The S-box: multiplicative inverse in GF(2^8), then the affine map.
        for (int x = 0; x < 256; ++x) {
            // Zero has no inverse and stays 0, which makes its S-box entry 63 hex.
            uint8_t inv = 0;
            if (x != 0) {
                for (int y = 1; y < 256; ++y) {
                    if (Multiply(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                        inv = static_cast<uint8_t>(y);
                        break;
                    }
                }
            }
            uint8_t s = inv;
            uint8_t r = inv;
            // XORs the inverse with its four left rotations. For x = 1 that is 01 ^ 02 ^ 04 ^ 08 ^
            // 10 = 1F, and with 63 the entry becomes 7C.
            for (int i = 0; i < 4; ++i) {
                r = static_cast<uint8_t>((r << 1) | (r >> 7));
                s ^= r;
            }
            s ^= 0x63;
            forward[x] = s;
            // The forward map is one to one, so this fills the whole inverse table.
            inverse[s] = static_cast<uint8_t>(x);
        }
    }
};

const SBoxes& Boxes()
{
    // Built once, at the first call; the language makes this initialization safe between threads,
    // and the tables are constant afterwards.
    static const SBoxes boxes;
    return boxes;
}

// ------------------------------------------------------ inverse round steps

void AddRoundKey(uint8_t* state, const uint8_t* roundKey)
{
    for (size_t i = 0; i < kAesBlockSize; ++i)
        state[i] ^= roundKey[i];
}

void InvSubBytes(uint8_t* state)
{
    const SBoxes& b = Boxes();
    for (size_t i = 0; i < kAesBlockSize; ++i)
        state[i] = b.inverse[state[i]];
}

// The state is column-major: byte r + 4c is row r of column c.
void InvShiftRows(uint8_t* state)
{
    uint8_t t[kAesBlockSize];
    for (int r = 0; r < 4; ++r) {
        // Row r moves right by r columns and wraps: in row 1 the byte of column 3 (index 13) lands
        // in column 0 (index 1).
        for (int c = 0; c < 4; ++c)
            t[r + 4 * ((c + r) % 4)] = state[r + 4 * c];
    }
    std::memcpy(state, t, sizeof t);
    WipeBytes(t, sizeof t);
}

void InvMixColumns(uint8_t* state)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = state + 4 * c;
        // All four bytes are copied first, since each result needs the old values of the whole
        // column.
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9);
        col[1] = Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13);
        col[2] = Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11);
        col[3] = Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14);
    }
}

// The wide result keeps a number beyond 32 bits from matching a request value by truncation.
long long ReadDecimal(const std::string& text)
{
    // Leading white space and a sign, then digits up to the first other
    // character, as the C library reads a number.
    return std::strtoll(text.c_str(), nullptr, 10);
}

} // namespace

std::string GetRequestPassphrase()
{
    // Only an unset variable selects the default; one set to an empty value yields an empty
    // passphrase.
    const char* value = std::getenv(kRequestPassphraseVariable);
    return value ? std::string(value) : std::string(kDefaultPassphrase);
}

void WipeBytes(void* data, size_t size)
{
    // Volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

void WipeString(std::string& text)
{
    // The characters must be overwritten before clear, which only resets the length.
    if (!text.empty())
        WipeBytes(&text[0], text.size());
    text.clear();
}

void WipeTokens(std::vector<std::string>& tokens)
{
    for (std::string& t : tokens)
        WipeString(t);
    tokens.clear();
}

void AesMakeKey(const std::string& passphrase, uint8_t (&key)[kAesKeySize])
{
    std::memset(key, 0, sizeof key);
    if (passphrase.empty())
        return;
    // Repeats the passphrase to fill the key: "abc" becomes "abcabc..." over 32 bytes. Characters
    // after the 32nd have no effect.
    for (size_t i = 0; i < kAesKeySize; ++i)
        key[i] = static_cast<uint8_t>(passphrase[i % passphrase.size()]);
}

void AesKeySchedule(const uint8_t (&key)[kAesKeySize], TAesSchedule& schedule)
{
    const SBoxes& b = Boxes();
    constexpr size_t nk = kAesKeySize / 4;         // 8 words of key
    constexpr size_t words = (kAesRounds + 1) * 4; // 60 words
    uint8_t* w = schedule.RoundKeys;
    std::memcpy(w, key, kAesKeySize);
    uint8_t rcon = 1;
    // Each new word is the word eight places back XORed with the previous word, which is
    // transformed first at every fourth index.
    for (size_t i = nk; i < words; ++i) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // t[0] is overwritten by the next line, yet the rotation needs its old value for t[3].
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(b.forward[t[1]] ^ rcon);
            t[1] = b.forward[t[2]];
            t[2] = b.forward[t[3]];
            t[3] = b.forward[first];
            rcon = XTime(rcon);
        } else if (i % nk == 4) {
            for (uint8_t& x : t)
                x = b.forward[x];
        }
        for (size_t j = 0; j < 4; ++j)
            w[4 * i + j] = static_cast<uint8_t>(w[4 * (i - nk) + j] ^ t[j]);
        WipeBytes(t, sizeof t);
    }
}

void AesDecryptBlock(const TAesSchedule& schedule, uint8_t* block)
{
    AddRoundKey(block, schedule.RoundKeys + kAesRounds * kAesBlockSize);
    // Round keys are used from last to first. The key is added before InvMixColumns, so the
    // encryption schedule serves unchanged; the final step after the loop has no column mixing.
    for (int round = kAesRounds - 1; round >= 1; --round) {
        InvShiftRows(block);
        InvSubBytes(block);
        AddRoundKey(block, schedule.RoundKeys + static_cast<size_t>(round) * kAesBlockSize);
        InvMixColumns(block);
    }
    InvShiftRows(block);
    InvSubBytes(block);
    AddRoundKey(block, schedule.RoundKeys);
}

void AesSlidingDecrypt(const TAesSchedule& schedule, uint8_t* data, size_t size)
{
    if (size < kAesBlockSize)
        return;
    // Windows start at every byte, from the last to the first: 18 bytes are decrypted at offsets
    // 2, 1 and 0. Neighbours share 15 bytes, so each step works on the output of the one before
    // and the order cannot change. Testing before the decrement lets the unsigned offset reach 0
    // and stop.
    for (size_t p = size - kAesBlockSize + 1; p-- > 0;)
        AesDecryptBlock(schedule, data + p);
}

void AesDecryptBytes(std::vector<uint8_t>& bytes, const std::string& passphrase)
{
    uint8_t key[kAesKeySize];
    AesMakeKey(passphrase, key);
    TAesSchedule schedule{};
    AesKeySchedule(key, schedule);
    WipeBytes(key, sizeof key);
    if (!bytes.empty())
        AesSlidingDecrypt(schedule, bytes.data(), bytes.size());
}

void DecryptText(std::string& text, const std::string& passphrase)
{
    // Padding characters stand for no byte: without this a padded text would
    // decode to more bytes than were encrypted and shift every window.
    size_t length = text.size();
    // Must be found before the text is wiped below.
    const size_t firstPad = text.find('=');
    HarlVontar::buffer_t decoded;
    const bool ok = HarlVontar::DecodeBase64(decoded, text);
    // Wiped before the result is looked at, so undecodable input leaves the caller with an empty
    // string.
    WipeString(text);
    if (firstPad != std::string::npos)
        length = firstPad;
    std::vector<uint8_t> bytes(decoded.begin(), decoded.end());
    if (!decoded.empty())
        WipeBytes(decoded.data(), decoded.size());
    if (!ok) {
        WipeBytes(bytes.data(), bytes.size());
        return;
    }
    // For "QUI=" the three characters before the padding carry two bytes; anything decoded beyond
    // them is cut off.
    const size_t wanted = HarlVontar::Base64DecodedLength(length);
    if (bytes.size() > wanted) {
        WipeBytes(bytes.data() + wanted, bytes.size() - wanted);
        bytes.resize(wanted);
    }
    if (bytes.empty())
        return;
    AesDecryptBytes(bytes, passphrase);
    text.reserve(bytes.size());
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    WipeBytes(bytes.data(), bytes.size());
}

void SplitTokens(const std::string& text, std::vector<std::string>& tokens, const std::string& separators)
{
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) {
            // An empty text still gives one empty token.
            if (start == 0 || start < text.size())
                tokens.push_back(text.substr(start));
            return;
        }
        tokens.push_back(text.substr(start, end - start));
        // A run of separators counts as one, so "a;;b" gives a and b, and a trailing separator
        // adds nothing. A leading one does give an empty first token.
        start = text.find_first_not_of(separators, end);
        if (start == std::string::npos)
            return;
    }
}

void ExtractPassword(std::string& text, std::vector<std::string>& tokens, const std::string& passphrase,
                     const std::string& separators)
{
    std::string plain;
    plain.reserve(text.size());
    // Works on a copy, because the caller's string is to end up with the first token alone.
    plain = text;
    DecryptText(plain, passphrase);
    WipeTokens(tokens);
    SplitTokens(plain, tokens, separators);
    WipeString(plain);
    WipeString(text);
    if (!tokens.empty()) {
        text.reserve(tokens.front().size());
        text = tokens.front();
        WipeString(tokens.front());
        // The remaining tokens move down by one, so index 0 is now the second field of the text.
        tokens.erase(tokens.begin());
    }
}

bool CheckRequestPassword(std::string& password, const std::string& deviceName,
                          const std::string& deviceSerial, int32_t requestCount, int32_t requestTypeXor,
                          int32_t fromDateXor, const std::string& passphrase)
{
    (void)fromDateXor; // the fifth token is carried but not compared
    std::vector<std::string> tokens;
    ExtractPassword(password, tokens, passphrase, ";");
    // The count is tested first, which keeps the indexing in range. Five tokens here mean six in
    // the decrypted text, the password having been taken out. The password string holds that first
    // token even when the comparison fails.
    const bool ok = tokens.size() == 5 && tokens[0] == deviceName && tokens[1] == deviceSerial &&
                    ReadDecimal(tokens[2]) == requestCount && ReadDecimal(tokens[3]) == requestTypeXor;
    WipeTokens(tokens);
    return ok;
}
