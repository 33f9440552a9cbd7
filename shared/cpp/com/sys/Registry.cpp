// Registry access over the platform's registry calls.
#include "com/sys/Registry.h"

namespace com::sys {

// Opens registry keys and reads their values into memory. A RegistryKey holds a handle and a flag
// that tells whether it must close it; a wrapped root is not closed. GetValue hands the handle to
// a RegistryValue, which reads type and bytes at once and keeps them for the typed getters. The
// value does not own the handle, so the key must still be open when Read is called again.
RegistryKey::RegistryKey(HKEY root) : m_handle(root), m_access(KEY_ALL_ACCESS), m_owned(false) {}

RegistryKey::RegistryKey(const RegistryKey& parent, const std::string& subKey, uint32_t access, bool create)
    : m_handle(nullptr), m_access(0), m_owned(true)
{
    Open(parent.m_handle, subKey.c_str(), access, create);
}

RegistryKey::~RegistryKey()
{
    Close();
}

bool RegistryKey::Open(HKEY parent, const char* subKey, uint32_t access, bool create)
{
    if (parent == nullptr) {
        return false;
    }
    Close();
    // The handle stored below comes from the system and must be closed, even if this object
    // wrapped a root before.
    m_owned = true;
    HKEY result = nullptr;
    LONG rc;
    if (create) {
        DWORD disposition = 0;
        char noClass[] = "";
        rc = RegCreateKeyExA(parent, subKey, 0, noClass, REG_OPTION_NON_VOLATILE, access, nullptr, &result,
                             &disposition);
    } else {
        rc = RegOpenKeyExA(parent, subKey, 0, access, &result);
    }
    // A failed call leaves the handle null, while sub-key and access still record what was asked
    // for.
    m_handle = rc == ERROR_SUCCESS ? result : nullptr;
    m_subKey = subKey ? subKey : "";
    m_access = access;
    return m_handle != nullptr;
}

void RegistryKey::Close()
{
    if (m_owned && m_handle != nullptr) {
        // The member is cleared before the handle is closed, so a later Close, such as the
        // destructor's, does nothing.
        HKEY h = m_handle;
        m_handle = nullptr;
        RegCloseKey(h);
    }
}

RegistryValue RegistryKey::GetValue(const std::string& name) const
{
    return RegistryValue(m_handle, name.c_str());
}

RegistryValue::RegistryValue(HKEY key, const char* name)
    : m_key(key), m_name(name ? name : ""), m_type(0), m_found(false)
{
    Read();
}

void RegistryValue::Read()
{
    m_found = false;
    m_data.clear();
    m_type = 0;
    if (m_key == nullptr) {
        return;
    }
    // The value may change between asking for its size and reading it; a
    // value that grew is asked for again, one that went is not found.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        // Without a data buffer the call reports only type and size.
        LONG rc = RegQueryValueExA(m_key, m_name.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
            return;
        }
        m_data.assign(size, 0);
        DWORD got = size;
        rc = RegQueryValueExA(m_key, m_name.c_str(), nullptr, &type, m_data.empty() ? nullptr : m_data.data(),
                              m_data.empty() ? nullptr : &got);
        if (rc == ERROR_MORE_DATA) {
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            m_data.clear();
            return;
        }
        // A value that shrank between the two calls is cut to the bytes delivered. An empty value
        // is found, with no data.
        m_data.resize(got < size ? got : size);
        m_type = type;
        m_found = true;
        return;
    }
    // After four tries that each met a larger value it counts as not found.
    m_data.clear();
}

bool RegistryValue::IsString() const
{
    return m_found && m_type == REG_SZ;
}

std::string RegistryValue::GetString() const
{
    if (!IsString() || m_data.empty()) {
        return std::string();
    }
    size_t len = 0;
    // Stored text may lack its terminator, so the end of the data also ends the loop.
    while (len < m_data.size() && m_data[len] != 0) {
        ++len;
    }
    return std::string(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(len));
}

uint32_t RegistryValue::GetDword(uint32_t defaultValue) const
{
    if (!m_found || m_type != REG_DWORD || m_data.size() != 4) {
        return defaultValue;
    }
    // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513.
    return static_cast<uint32_t>(m_data[0]) | static_cast<uint32_t>(m_data[1]) << 8 |
           static_cast<uint32_t>(m_data[2]) << 16 | static_cast<uint32_t>(m_data[3]) << 24;
}

} // namespace com::sys
