// The protected request password: the AES-256 block decryptor against the
// FIPS-197 vector, the sliding mode and base64 form against the suite-side
// writer tools/request_password.py, the tokenizer and the token checks.
#include "OrderFilesSupport.h"

#include "src/cpp/base/RequestPassword.h"

#include <cstring>

namespace {

using namespace orderfiles;

// Takes two digits at a time, so "24fc" gives 0x24 and 0xfc. A lone last digit is dropped, since
// the loop needs a full pair, and a pair that does not start with a number makes std::stoi throw,
// which fails the test.
std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(AesTest, Fips197Aes256VectorDecrypts)
{
    uint8_t key[kAesKeySize];
    for (size_t i = 0; i < kAesKeySize; ++i)
        key[i] = static_cast<uint8_t>(i);
    // AES-256 runs 14 rounds and so needs 15 round keys of 16 bytes; the last one checked below
    // fills bytes 224 to 239 of RoundKeys.
    TAesSchedule schedule;
    AesKeySchedule(key, schedule);
    // The last round key of the expansion in FIPS-197 appendix A.3.
    EXPECT_EQ(std::vector<uint8_t>(schedule.RoundKeys + 14 * 16, schedule.RoundKeys + 15 * 16),
              Hex("24fc79ccbf0979e9371ac23c6d68de36"));
    std::vector<uint8_t> block = Hex("8ea2b7ca516745bfeafc49904b496089");
    // The block is decrypted in place: the same 16 bytes are input and result.
    AesDecryptBlock(schedule, block.data());
    EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
}

TEST(AesTest, KeyRepeatsThePassphrase)
{
    uint8_t key[kAesKeySize];
    // Ten characters fit three times into 32 bytes, and the first two, "Wy", fill the rest.
    AesMakeKey("Wyhlsm.vko", key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), "Wyhlsm.vkoWyhlsm.vkoWyhlsm.vkoWy");
    AesMakeKey("", key);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 32), std::vector<uint8_t>(32, 0));
    // 44 characters are cut off at 32, so "tail" never reaches the key.
    AesMakeKey(std::string(40, 'z') + "tail", key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), std::string(32, 'z'));
}

TEST(SplitTokensTest, Table)
{
    // A leading separator yields an empty first token, but later runs of separators count as one
    // and trailing ones add nothing. Token 0 therefore exists in each row, even for empty text.
    const struct {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {""}},
        {"pw", {"pw"}},
        {"pw;dev;12", {"pw", "dev", "12"}},
        {"pw;;dev", {"pw", "dev"}},
        {";pw;dev", {"", "pw", "dev"}},
        {"pw;dev;;", {"pw", "dev"}},
        {";;;", {""}},
        {"a;b;c;d;e;f", {"a", "b", "c", "d", "e", "f"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        SplitTokens(c.text, tokens, ";");
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

TEST(DecryptTextTest, SlidingWindowsOfTheWriterAreUndone)
{
    // 16 bytes are one block; 15 are never encrypted; longer texts overlap.
    for (const std::string& plain : {std::string("0123456789abcdef"), std::string("0123456789abcde"),
                                     std::string("secret;Wren 7;1234;2;3;0"), std::string("x"),
                                     std::string(200, 'q') + ";" + std::string(55, 'r')}) {
        // Base64 ends in "==" for the texts of 16, 1 and 256 bytes, while 15 and 24 divide by
        // three and need no filler.
        for (const char* padding : {"", "--no-padding"}) {
            std::string text = Protect(plain, padding);
            if (plain.size() == 15) {
                EXPECT_NE(text.find("MDEyMzQ1Njc4OWFiY2Rl"), std::string::npos) << "left in clear";
            }
            DecryptText(text, "Wyhlsm.vko");
            EXPECT_EQ(text, plain) << padding;
        }
    }
}

TEST(DecryptTextTest, BadBase64AndWrongPassphraseGiveNoPlaintext)
{
    std::string text = "not*base64!";
    DecryptText(text, "Wyhlsm.vko");
    EXPECT_EQ(text, "");

    // AES itself does not detect a wrong key; it just yields other bytes. Hence the test only
    // demands that the result differs from the plaintext.
    std::string wrong = Protect("secret;Wren 7;1234;2;3;0", "--passphrase Other.pass");
    DecryptText(wrong, "Wyhlsm.vko");
    EXPECT_NE(wrong, "secret;Wren 7;1234;2;3;0");
}

TEST(CheckRequestPasswordTest, TokenTable)
{
    // Exactly five tokens must follow the password. The two numeric ones are compared by value, so
    // "002" passes for 2, whereas device name and serial must match character for character.
    const struct {
        std::string plaintext;
        bool ok;
        std::string password; // token 0 in every case
    } cases[] = {
        {"secret;Wren 7;1234;2;3;x", true, "secret"},
        {"secret;;Wren 7;1234;2;3;x", true, "secret"},   // adjacent separators
        {"secret;Wren 7;1234;002;3;x", true, "secret"},  // leading zeros
        {"secret;Wren 7;1234;2abc;3;x", true, "secret"}, // number in front of letters
        {"secret;Wren 7;1234; +2;3;x", true, "secret"},  // blank and sign
        {"secret;Wren 7;1234;2;3", false, "secret"},     // 4 tokens after the password
        {"secret;Wren 7;1234;2;3;x;y", false, "secret"}, // 6 tokens
        {"secret;wren 7;1234;2;3;x", false, "secret"},   // case of the device name
        {"secret;Wren 7;01234;2;3;x", false, "secret"},  // serial compared as text
        {"secret;Wren 7;1234;3;3;x", false, "secret"},   // request count
        {"secret;Wren 7;1234;2;1;x", false, "secret"},   // request-type xor
        {"secret", false, "secret"},
    };
    for (const auto& c : cases) {
        std::string password = Protect(c.plaintext);
        // The password argument goes in encrypted and comes back as token 0 even when the check
        // fails, so only the return value tells whether the request is accepted.
        EXPECT_EQ(CheckRequestPassword(password, "Wren 7", "1234", 2, 3, 0x11, "Wyhlsm.vko"), c.ok)
            << c.plaintext;
        EXPECT_EQ(password, c.password) << c.plaintext;
    }
}

TEST(CheckRequestPasswordTest, EmptyDecodingFails)
{
    // Nothing but filler decodes to no bytes. The expected values are empty or zero as well, which
    // shows that such input is refused even then.
    std::string password = "====";
    EXPECT_FALSE(CheckRequestPassword(password, "", "", 0, 0, 0, "Wyhlsm.vko"));
    EXPECT_EQ(password, "");
}

TEST(PassphraseTest, SettingOverridesTheDefault)
{
    ScopedEnv env;
    // Removed first, because a value inherited from the calling environment would hide the
    // default. The second lookup below must see the new value, so the result may not be cached.
    env.Unset(kRequestPassphraseVariable);
    EXPECT_EQ(GetRequestPassphrase(), "Wyhlsm.vko");
    env.Set(kRequestPassphraseVariable, "Site.secret");
    EXPECT_EQ(GetRequestPassphrase(), "Site.secret");
}

TEST(WipeTest, StringsAreZeroedAndEmptied)
{
    std::string s = "password";
    // Taken before the wipe so that the old bytes can be inspected; empty() alone would also hold
    // for a string that was merely cleared.
    const char* data = s.data();
    WipeString(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0\0\0\0", 8), 0);
}

} // namespace
