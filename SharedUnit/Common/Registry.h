// Registry wrapper of the library: an owning key handle and one value read
// completely when it is made.  Nothing here raises; failures leave a closed
// key or a value that does not exist.
#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HarlVontar {

class RegistryValue;

class RegistryKey {
public:
    // A predefined root; never closed.
    explicit RegistryKey(HKEY root);
    // Opens (or with create, creates) subKey below parent.
    RegistryKey(const RegistryKey& parent, const char* subKey, DWORD access, bool create);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool Open(HKEY parent, const char* subKey, DWORD access, bool create);
    bool IsOpen() const { return m_hKey != nullptr; }
    void Close();
    RegistryValue GetValue(const std::string& name) const;
    HKEY Handle() const { return m_hKey; }

private:
    HKEY m_hKey;
    DWORD m_dwAccess;
    std::string m_sSubKey;
    bool m_bOwned;
};

class RegistryValue {
public:
    RegistryValue(HKEY key, const char* name);
    bool Exists() const { return m_bFound; }
    DWORD Type() const { return m_dwType; }
    bool IsString() const { return m_dwType == REG_SZ; }
    bool IsDWORD() const { return m_dwType == REG_DWORD && m_data.size() == 4; }
    // The text without its terminator (empty for a value that is no string).
    std::string GetString() const;
    // The four data bytes of a REG_DWORD value in the machine's byte order
    // (0 for a value of another type or size).
    DWORD GetDWORD() const;

private:
    void Read();

    HKEY m_hKey;
    std::string m_sName;
    std::vector<uint8_t> m_data;
    DWORD m_dwType;
    bool m_bFound;
};

} // namespace HarlVontar
