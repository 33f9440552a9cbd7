// The byte-order converters against the bytes of both series' files and
// against Python's struct module.
#include "pq2pqdif/src/cpp/Convert.h"
#include "pq2pqdif/src/cpp/PqTime.h"
#include "tests/shared/cpp/OrvCommon/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks how Convert, ConvertKite and ConvertWren turn raw file words into numbers, first with
// fixed values and then with 400 random patterns packed by Python. The base leaves a 32-bit word
// as it is, Kite swaps its 16-bit halves and Wren reverses its four bytes; shorts are swapped by
// Wren and kept by Kite. A float's bytes are reordered like a long's, so comparing bits covers
// NaNs too. Scaling is called through base pointers and also differs by class.
TEST(ConvertTest, LongOrdersOfTheThreeConverters)
{
    const Convert base;
    const ConvertKite kite;
    const ConvertWren wren;
    EXPECT_EQ(0x12345678u, base.ToLong(0x12345678u));
    EXPECT_EQ(0x56781234u, kite.ToLong(0x12345678u));
    EXPECT_EQ(0x78563412u, wren.ToLong(0x12345678u));
}

TEST(ConvertTest, ShortOrders)
{
    const ConvertKite kite;
    const ConvertWren wren;
    // Swapping 0x0080 gives 0x8000, which is -32768 as a signed short, so the sign must come from
    // the swapped value.
    EXPECT_EQ(-32768, wren.ToShort(0x0080));
    EXPECT_EQ(0x3412, wren.ToUShort(0x1234));
    for (int v : {0, 1, 0x0080, 0x1234, 0x7FFF, 0xFFFF}) {
        EXPECT_EQ(static_cast<int16_t>(v), kite.ToShort(static_cast<int16_t>(v)));
        EXPECT_EQ(static_cast<uint16_t>(v), kite.ToUShort(static_cast<uint16_t>(v)));
    }
}

TEST(ConvertTest, FloatOneFromTheBytesOfEachSeries)
{
    // 1.0f is 0x3F800000. Kite stores the high half 0x3F80 first with its low byte in front,
    // giving 80 3F 00 00; Wren stores the highest byte first.
    const uint8_t kiteBytes[4] = {0x80, 0x3F, 0x00, 0x00};
    const uint8_t wrenBytes[4] = {0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(1.0f, ConvertFloat(ConvertKite(), kiteBytes));
    EXPECT_EQ(1.0f, ConvertFloat(ConvertWren(), wrenBytes));
}

TEST(ConvertTest, ScalesThroughTheBase)
{
    struct Case {
        float in;
        long double (Convert::*op)(float) const;
        long double wren;
    };
    // The divisors are 32768, 16384, 2048 and 2048, all powers of two, so the quotients are exact
    // and can be compared for equality.
    const Case cases[] = {
        {-32768.0f, &Convert::ScaleValue, -1.0L},   {16384.0f, &Convert::ScalePowerFactor, 1.0L},
        {2048.0f, &Convert::ScaleFlicker, 1.0L},    {2048.0f, &Convert::ScaleFrequency, 1.0L},
        {1.0f, &Convert::ScaleValue, 1.0L / 32768},
    };
    std::unique_ptr<Convert> wren(new ConvertWren);
    std::unique_ptr<Convert> kite(new ConvertKite);
    std::unique_ptr<Convert> base(new Convert);
    for (const Case& c : cases) {
        EXPECT_EQ(c.wren, ((*wren).*c.op)(c.in));
        EXPECT_EQ(c.wren, ((*base).*c.op)(c.in));
        // A call through a member pointer still dispatches virtually, so the same table reaches
        // Kite's scaling, which returns its input unchanged.
        EXPECT_EQ(c.in, ((*kite).*c.op)(c.in));
    }
    EXPECT_EQ(2048.0L, kite->ScaleValue(2048.0f));
    EXPECT_EQ(2048.0L, kite->ScalePowerFactor(2048.0f));
    EXPECT_EQ(2048.0L, kite->ScaleFlicker(2048.0f));
    EXPECT_EQ(2048.0L, kite->ScaleFrequency(2048.0f));
}

// Deleting through the base runs the derived destructor (a sanitizer build
// reports a mismatch otherwise).
TEST(ConvertTest, DeletedThroughTheBase)
{
    EXPECT_TRUE(std::has_virtual_destructor<Convert>::value);
    std::unique_ptr<Convert> c(new ConvertWren);
    c.reset(new ConvertKite);
    c.reset();
}

std::string RunPython(const std::string& script)
{
    // The shell gets the script in single quotes, so the script itself must not contain one; the
    // Python below uses double quotes throughout.
    return orvtest::RunCommand(std::string(CORVANE_PYTHON) + " -c '" + script + "'");
}

// Python packs random values in each series' order; the converters must
// read back the same numbers from the same bytes.
TEST(ConvertTest, RandomPatternsAgreeWithPythonStruct)
{
    // The fixed seed repeats the same patterns on every run. For v = 0x3F800000 a line starts with
    // 3f800000 803f0000 1065353216 and ends with 1.0.
    const std::string script =
        "import random, struct\n"
        "r = random.Random(1234)\n"
        "for _ in range(400):\n"
        "    v = r.getrandbits(32); s = r.getrandbits(16)\n"
        "    f = struct.unpack(\"<f\", struct.pack(\"<I\", v))[0]\n"
        "    wren = struct.pack(\">I\", v)\n"
        "    kite = struct.pack(\"<H\", v >> 16) + struct.pack(\"<H\", v & 0xFFFF)\n"
        "    ws = struct.pack(\">H\", s)\n"
        "    print(wren.hex(), kite.hex(), v, ws.hex(), struct.unpack(\">h\", ws)[0], s, repr(f))\n";
    std::istringstream in(RunPython(script));
    std::string wrenHex, kiteHex, ws, floatText;
    uint32_t value;
    int signedShort, unsignedShort;
    int count = 0;
    const ConvertWren wren;
    const ConvertKite kite;
    auto bytes = [](const std::string& hex) {
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return b;
    };
    while (in >> wrenHex >> kiteHex >> value >> ws >> signedShort >> unsignedShort >> floatText) {
        ++count;
        const std::vector<uint8_t> w = bytes(wrenHex), k = bytes(kiteHex), s = bytes(ws);
        EXPECT_EQ(value, wren.ToLong(LoadLong(w.data()))) << wrenHex;
        EXPECT_EQ(value, kite.ToLong(LoadLong(k.data()))) << kiteHex;
        EXPECT_EQ(signedShort, wren.ToShort(LoadShort(s.data()))) << ws;
        EXPECT_EQ(unsignedShort, wren.ToUShort(LoadUShort(s.data()))) << ws;
        // The float read from either file holds the very bits Python packed,
        // NaN payloads included.
        EXPECT_EQ(value, FloatBits(ConvertFloat(wren, w.data()))) << wrenHex;
        EXPECT_EQ(value, FloatBits(ConvertFloat(kite, k.data()))) << kiteHex;
        // Python's text of the value names the same number.
        const float f = ConvertFloat(wren, w.data());
        // NaN equals nothing, itself included, so for it only the bits are compared, above.
        if (!std::isnan(f)) {
            EXPECT_EQ(static_cast<float>(std::strtod(floatText.c_str(), nullptr)), f) << floatText;
        }
    }
    // Without this count a script that failed or printed nothing would pass, because the loop
    // would simply not run.
    EXPECT_EQ(400, count);
}

TEST(ConvertTest, NanBitsSurviveFloatBits)
{
    for (uint32_t bits : {0x7FC00001u, 0xFFBFFFFFu, 0x7F800001u}) {
        float f;
        std::memcpy(&f, &bits, 4);
        EXPECT_EQ(bits, FloatBits(f));
        // Reversing bytes is its own inverse, so ToLong also lays a value out in file order:
        // 0x7FC00001 becomes 0x0100C07F, and ConvertFloat turns it back.
        const uint32_t wrenLaid = ConvertWren().ToLong(bits);
        EXPECT_EQ(bits, FloatBits(ConvertFloat(ConvertWren(), &wrenLaid)));
    }
}

} // namespace
