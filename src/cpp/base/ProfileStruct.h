// The platform's private-profile structure reader: a binary record kept in a
// profile (INI) file as two upper-case hex digits per byte followed by a
// checksum byte (the sum of the bytes, modulo 256) in the same form.
#pragma once

#include <cstddef>
#include <string>

// Reads `size` bytes from the key into `data`.  Returns false and sets the
// last error when the file, section or key is missing (2), the text has the
// wrong length (24), a character is no hex digit or the checksum differs (13).
bool GetPrivateProfileStructA(const std::string& section, const std::string& key, void* data, size_t size,
                              const std::string& fileName);
