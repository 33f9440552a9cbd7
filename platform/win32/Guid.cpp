// GUID text conversions.
#include "platform/win32/Guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Compares GUIDs and converts them to and from braced text. Parsing checks the length and
// punctuation first, then reads each field at its fixed offset through ReadHex and Hex. Formatting
// is done in StringFromGUID2, which StringFromCLSID calls on a heap buffer that it hands to the
// caller.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

bool operator==(const GUID& a, const GUID& b)
{
    // A bytewise comparison works because the fields fill all 16 bytes, with no padding.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}

bool operator<(const GUID& a, const GUID& b)
{
    // The integer fields are compared as numbers: on a little-endian machine memcmp would order
    // them by their lowest byte first.
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b ? TRUE : FALSE;
}

namespace {

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at text[pos].
bool ReadHex(const char* text, int pos, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = Hex(text[pos + i]);
        if (d < 0) {
            return false;
        }
        // For "1A" the value goes from 1 to 1 * 16 + 10 = 26; eight digits just fill the 32 bits.
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

} // namespace

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID result)
{
    if (text == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    // Exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    if (std::strlen(text) != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
        text[24] != '-' || text[37] != '}') {
        return CO_E_CLASSSTRING;
    }
    // Filled locally, so a bad digit in a later field leaves the caller's GUID untouched.
    GUID g;
    uint32_t v;
    if (!ReadHex(text, 1, 8, v))
        return CO_E_CLASSSTRING;
    g.Data1 = v;
    if (!ReadHex(text, 10, 4, v))
        return CO_E_CLASSSTRING;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, v))
        return CO_E_CLASSSTRING;
    g.Data3 = static_cast<uint16_t>(v);
    // Offsets of the byte pairs; the step from 22 to 25 skips the dash at 24.
    static const int kPos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kPos[i], 2, v))
            return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *result = g;
    return S_OK;
}

int StringFromGUID2(REFGUID id, LPOLESTR buffer, int size)
{
    if (buffer == nullptr || size < 39) {
        return 0;
    }
    std::snprintf(buffer, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                  id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return 39;
}

HRESULT StringFromCLSID(REFCLSID id, LPOLESTR* text)
{
    if (text == nullptr) {
        return E_INVALIDARG;
    }
    // Must come from malloc, as CoTaskMemFree releases it with free.
    char* buf = static_cast<char*>(std::malloc(39));
    if (buf == nullptr) {
        *text = nullptr;
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(id, buf, 39);
    *text = buf;
    return S_OK;
}

void CoTaskMemFree(LPVOID mem)
{
    std::free(mem);
}
