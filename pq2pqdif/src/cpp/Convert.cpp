/*
 * Turns the raw integers of PQ records into host numbers through virtual methods, so one reading
 * path serves recorders with different byte orders and scales. A field is loaded bit for bit, then
 * reordered by the converter's integer method, and only then scaled, because the scale methods
 * take the numeric value. ConvertKite leaves 16-bit fields to the base class, and ConvertWren
 * hands its scaling back to it.
 */
#include "pq2pqdif/src/cpp/Convert.h"

#include <cstring>

namespace {

// The fixed-point scales as exact single-precision constants.
constexpr float kScale15 = 1.0f / 32768.0f;
constexpr float kScale14 = 1.0f / 16384.0f;
constexpr float kScale11 = 1.0f / 2048.0f;

uint16_t Swap16(uint16_t v)
{
    // The operand is promoted to int, so the left shift leaves bits above the low 16 that the cast
    // must drop: 0x1234 gives 0x123412, then 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

} // namespace

int16_t Convert::ToShort(int16_t value) const
{
    return value;
}

uint16_t Convert::ToUShort(uint16_t value) const
{
    return value;
}

uint32_t Convert::ToLong(uint32_t value) const
{
    return value;
}

long double Convert::ScaleValue(float value) const
{
    // A raw 16384 gives 0.5 and -32768 gives -1.0.
    return static_cast<long double>(value) * kScale15;
}

long double Convert::ScalePowerFactor(float value) const
{
    return static_cast<long double>(value) * kScale14;
}

long double Convert::ScaleFlicker(float value) const
{
    return static_cast<long double>(value) * kScale11;
}

long double Convert::ScaleFrequency(float value) const
{
    return static_cast<long double>(value) * kScale11;
}

uint32_t ConvertKite::ToLong(uint32_t value) const
{
    // Only the halves change places, not the bytes within them: 0x00004148 becomes 0x41480000, the
    // bits of 12.5f.
    return (value >> 16) | (value << 16);
}

long double ConvertKite::ScaleValue(float value) const
{
    return value;
}

long double ConvertKite::ScalePowerFactor(float value) const
{
    return value;
}

long double ConvertKite::ScaleFlicker(float value) const
{
    return value;
}

long double ConvertKite::ScaleFrequency(float value) const
{
    return value;
}

int16_t ConvertWren::ToShort(int16_t value) const
{
    return static_cast<int16_t>(Swap16(static_cast<uint16_t>(value)));
}

uint16_t ConvertWren::ToUShort(uint16_t value) const
{
    return Swap16(value);
}

uint32_t ConvertWren::ToLong(uint32_t value) const
{
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

long double ConvertWren::ScaleValue(float value) const
{
    return Convert::ScaleValue(value);
}

long double ConvertWren::ScalePowerFactor(float value) const
{
    return Convert::ScalePowerFactor(value);
}

long double ConvertWren::ScaleFlicker(float value) const
{
    return Convert::ScaleFlicker(value);
}

long double ConvertWren::ScaleFrequency(float value) const
{
    return Convert::ScaleFrequency(value);
}

float ConvertFloat(const Convert& converter, const void* bytes)
{
    const uint32_t bits = converter.ToLong(LoadLong(bytes));
    float f;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int16_t LoadShort(const void* bytes)
{
    int16_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

uint16_t LoadUShort(const void* bytes)
{
    uint16_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

uint32_t LoadLong(const void* bytes)
{
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}
