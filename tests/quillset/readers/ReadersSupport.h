// ReadersSupport.h - what the reader tests share: a configuration set in a
// temporary folder written by the fixture writer, byte access to the
// records the exports fill, and closing every family between tests.
#ifndef TESTS_QUILLSET_READERS_READERSSUPPORT_H
#define TESTS_QUILLSET_READERS_READERSSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillset/OrvKite.h"
#include "quillset/OrvKiteConfigRecords.h"
#include "tests/quillset/ApiSupport.h"
#include "tests/quillset/KiteFixtures.h"

namespace readertest {

using kitetest::ExpectError;
using kitetest::LastError;
using kitetest::TFixtureBatch;
using kitetest::TTempDir;
using kitetest::WriteFixture;

inline void CloseEverything()
{
    _OrvKiteCloseOrvConfig();
    _OrvKiteCloseOrvLogging();
    _OrvKiteCloseOrvStatus();
}

// A system file that uses the sensor, circuit and PQ files.
const char* const kSystemUsingAll = R"({"record": {"use54": 4, "use55": 5, "mask": 1}})";

inline uint16_t U16(const void* p, size_t off)
{
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t U32(const void* p, size_t off)
{
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline float F32(const void* p, size_t off)
{
    const uint32_t bits = U32(p, off);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline void PutU32(std::vector<uint8_t>& v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Test base: a temporary folder and all families closed around each test.
class TReaderTest : public ::testing::Test {
protected:
    void SetUp() override { CloseEverything(); }
    void TearDown() override { CloseEverything(); }

    std::string Folder() const { return dir.Root(); }
    void OpenSet(uint16_t unit = 0) { ASSERT_EQ(_OrvKiteOpenOrvConfig(Folder().c_str(), unit), 0); }

    TTempDir dir;
};

} // namespace readertest

#endif
