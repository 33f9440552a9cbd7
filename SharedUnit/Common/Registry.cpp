/*
 * Opens registry keys and reads single values through the Win32 registry calls. A key object holds
 * one handle, and GetValue passes it to a value object, which copies type and data while it is
 * constructed. A failed open gives a null handle, and reading through that yields a value that
 * does not exist, so callers test IsOpen or Exists.
 */
#include "SharedUnit/Common/Registry.h"

#include <cstring>

namespace HarlVontar {

RegistryKey::RegistryKey(HKEY root) : m_hKey(root), m_dwAccess(KEY_ALL_ACCESS), m_bOwned(false) {}

RegistryKey::RegistryKey(const RegistryKey& parent, const char* subKey, DWORD access, bool create)
    : m_hKey(nullptr), m_dwAccess(access), m_bOwned(true)
{
    // The handle starts out null because Open returns early on a null parent without touching it.
    Open(parent.m_hKey, subKey, access, create);
}

RegistryKey::~RegistryKey()
{
    Close();
}

bool RegistryKey::Open(HKEY parent, const char* subKey, DWORD access, bool create)
{
    if (!parent)
        return false;
    HKEY result = nullptr;
    LONG rc;
    if (create) {
        char className[] = "";
        rc = RegCreateKeyExA(parent, subKey, 0, className, REG_OPTION_NON_VOLATILE, access, nullptr, &result,
                             nullptr);
    } else {
        rc = RegOpenKeyExA(parent, subKey, 0, access, &result);
    }
    m_hKey = rc == ERROR_SUCCESS ? result : nullptr;
    m_sSubKey = subKey ? subKey : "";
    m_dwAccess = access;
    return m_hKey != nullptr;
}

void RegistryKey::Close()
{
    // A root keeps its handle; an owned one is cleared, so the destructor's Close after an
    // explicit one does nothing.
    if (m_bOwned && m_hKey) {
        HKEY key = m_hKey;
        m_hKey = nullptr;
        RegCloseKey(key);
    }
}

RegistryValue RegistryKey::GetValue(const std::string& name) const
{
    return RegistryValue(m_hKey, name.c_str());
}

RegistryValue::RegistryValue(HKEY key, const char* name)
    : m_hKey(key), m_sName(name ? name : ""), m_dwType(0), m_bFound(false)
{
    Read();
}

void RegistryValue::Read()
{
    if (!m_hKey)
        return;
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(m_hKey, m_sName.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
        return;
    m_data.assign(size, 0);
    DWORD got = size;
    rc = RegQueryValueExA(m_hKey, m_sName.c_str(), nullptr, &type, m_data.empty() ? nullptr : m_data.data(),
                          &got);
    m_bFound = rc == ERROR_SUCCESS;
    if (m_bFound) {
        m_dwType = type;
        // The value may have shrunk since its size was asked for: 10 bytes announced and 6 read
        // leave 6.
        m_data.resize(got < size ? got : size);
    } else {
        m_data.clear();
    }
}

std::string RegistryValue::GetString() const
{
    if (!IsString() || m_data.empty())
        return std::string();
    // The text ab with its terminator has size 3 and gives ab here; without it, size 2 gives a and
    // the next step adds b.
    std::string text(reinterpret_cast<const char*>(m_data.data()), m_data.size() - 1);
    // A value stored without its terminator keeps its last character.
    if (m_data.back() != 0)
        text.push_back(static_cast<char>(m_data.back()));
    return text;
}

DWORD RegistryValue::GetDWORD() const
{
    if (!IsDWORD())
        return 0;
    DWORD value;
    std::memcpy(&value, m_data.data(), sizeof value);
    return value;
}

} // namespace HarlVontar
