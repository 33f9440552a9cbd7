// Registry access: owning wrappers over registry keys and values.
//
// Usage:
//   com::sys::RegistryKey root(HKEY_LOCAL_MACHINE);
//   com::sys::RegistryKey key(root, "Software\\Harl\\Sorrel\\LOG", KEY_READ, false);
//   com::sys::RegistryValue value = key.GetValue("CORVANE");
//   if (value.Exists() && value.IsString()) use(value.GetString());
// Nothing here throws: a key that cannot be opened is closed (IsOpen false),
// a value that cannot be read is not found (Exists false).  A value of
// another type than asked for reads as absent through the typed getters.
#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace com::sys {

class RegistryValue;

class RegistryKey {
public:
    // Wraps a predefined root (all access, never closed).
    explicit RegistryKey(HKEY root);
    // Opens (or with create, creates) a sub-key of parent.
    RegistryKey(const RegistryKey& parent, const std::string& subKey, uint32_t access, bool create);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens a sub-key of parent (closing what this object held); true on
    // success.  A null parent changes nothing and gives false.
    bool Open(HKEY parent, const char* subKey, uint32_t access, bool create);
    bool IsOpen() const { return m_handle != nullptr; }
    void Close();
    RegistryValue GetValue(const std::string& name) const;

    HKEY GetHandle() const { return m_handle; }
    uint32_t GetAccess() const { return m_access; }
    const std::string& GetSubKey() const { return m_subKey; }

private:
    HKEY m_handle;
    uint32_t m_access;
    std::string m_subKey;
    bool m_owned;
};

class RegistryValue {
public:
    RegistryValue(HKEY key, const char* name);

    // Reads the value's type and bytes again.
    void Read();
    bool Exists() const { return m_found; }
    uint32_t GetType() const { return m_type; }
    const std::vector<uint8_t>& GetData() const { return m_data; }
    const std::string& GetName() const { return m_name; }

    // True for a found string value (REG_SZ).
    bool IsString() const;
    // The text of a string value without its terminator (cut at the first
    // NUL); an empty text for a value that is not a found string.
    std::string GetString() const;
    // A found REG_DWORD value of exactly 4 bytes, else defaultValue.
    uint32_t GetDword(uint32_t defaultValue) const;

private:
    HKEY m_key;
    std::string m_name;
    std::vector<uint8_t> m_data;
    uint32_t m_type;
    bool m_found;
};

} // namespace com::sys
