/*
 * Reads a checksummed binary record from an INI key. The hex text is decoded into a local buffer
 * and checked there, and the outcome is left in the last error, on success too.
 */
#include "src/cpp/base/ProfileStruct.h"

#include "platform/vcl/IniFile.h"
#include "platform/win32/Errors.h"

#include <cstdint>
#include <vector>

namespace {

// Takes lower-case digits as well; -1 marks any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

constexpr DWORD kErrorBadLength = 24;

} // namespace

bool GetPrivateProfileStructA(const std::string& section, const std::string& key, void* data, size_t size,
                              const std::string& fileName)
{
    TIniFile ini(fileName);
    if (!ini.ValueExists(section, key)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::string text = ini.ReadString(section, key, "");
    // The extra byte is the checksum: a record of 3 bytes needs exactly 8 characters.
    if (text.size() != 2 * (size + 1)) {
        SetLastError(kErrorBadLength);
        return false;
    }
    std::vector<uint8_t> bytes(size + 1);
    for (size_t i = 0; i <= size; ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    // Wraps at 256: bytes F0 and 20 add up to 110 hex, so the stored checksum must be 10.
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    if (sum != bytes[size]) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Reached only after every check, so a failed call leaves the caller's buffer untouched.
    std::copy(bytes.begin(), bytes.begin() + size, static_cast<uint8_t*>(data));
    SetLastError(ERROR_SUCCESS);
    return true;
}
