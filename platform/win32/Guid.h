// GUIDs and the system's conversions between GUIDs and their text.
//
// Usage: GUID g; CLSIDFromString("{00000000-0000-0000-0000-000000000000}", &g)
// returns S_OK or CO_E_CLASSSTRING (text not in the 38-character braces form,
// either case of hexadecimal digits accepted).  StringFromCLSID gives the
// braces form with upper-case digits in a buffer freed with CoTaskMemFree.
// The stream operators and StringToGUID are in com/util/Guid.h.
// OLECHAR is char here: texts are 8-bit.
#pragma once

#include "platform/win32/Types.h"

struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(_GUID) == 16, "a GUID is 16 bytes");

typedef _GUID GUID;
typedef GUID CLSID;
typedef GUID IID;
typedef const GUID& REFGUID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;
typedef char OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

extern const GUID GUID_NULL;

bool operator==(const GUID& a, const GUID& b);
bool operator!=(const GUID& a, const GUID& b);
bool operator<(const GUID& a, const GUID& b);
BOOL IsEqualGUID(REFGUID a, REFGUID b);

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID result);
HRESULT StringFromCLSID(REFCLSID id, LPOLESTR* text);
// Writes the 38-character text and its terminator into buffer; returns the
// characters written with the terminator, 0 when size is below 39.
int StringFromGUID2(REFGUID id, LPOLESTR buffer, int size);
void CoTaskMemFree(LPVOID mem);
