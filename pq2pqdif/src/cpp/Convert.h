// Byte-order and scaling converters of the PQ files.
//
// Every multi-byte field of a PQ configuration, PQ data or PQ event record is
// loaded as it lies in the file into a host integer of its width and then
// handed to the converter of the recorder's series:
//   Convert      values unchanged, 16-bit fixed-point scales
//   ConvertKite  32-bit values as two little-endian words, high word first;
//                no scaling
//   ConvertWren  every 16-bit and 32-bit field big-endian; fixed-point
//                fractions of 15, 14 and 11 bits
// Usage:
//   std::unique_ptr<Convert> c(new ConvertWren);
//   int16_t raw; memcpy(&raw, p, 2);  float v = c->ScaleValue(c->ToShort(raw));
//   float f = ConvertFloat(*c, p);    // a 32-bit float field
// The converters hold no state; one instance may serve any number of users.
#pragma once

#include <cstdint>

class Convert {
public:
    virtual ~Convert() = default;

    virtual int16_t ToShort(int16_t value) const;
    virtual uint16_t ToUShort(uint16_t value) const;
    virtual uint32_t ToLong(uint32_t value) const;
    virtual long double ScaleValue(float value) const;       // x / 32768
    virtual long double ScalePowerFactor(float value) const; // x / 16384
    virtual long double ScaleFlicker(float value) const;     // x / 2048
    virtual long double ScaleFrequency(float value) const;   // x / 2048
};

class ConvertKite : public Convert {
public:
    uint32_t ToLong(uint32_t value) const override;
    long double ScaleValue(float value) const override;
    long double ScalePowerFactor(float value) const override;
    long double ScaleFlicker(float value) const override;
    long double ScaleFrequency(float value) const override;
};

class ConvertWren : public Convert {
public:
    int16_t ToShort(int16_t value) const override;
    uint16_t ToUShort(uint16_t value) const override;
    uint32_t ToLong(uint32_t value) const override;
    long double ScaleValue(float value) const override;
    long double ScalePowerFactor(float value) const override;
    long double ScaleFlicker(float value) const override;
    long double ScaleFrequency(float value) const override;
};

// The 32-bit float field at `bytes` (four bytes as they lie in the file),
// through the converter's ToLong.
float ConvertFloat(const Convert& converter, const void* bytes);

// Loads a 16-bit or 32-bit field as it lies in memory (no alignment needed).
int16_t LoadShort(const void* bytes);
uint16_t LoadUShort(const void* bytes);
uint32_t LoadLong(const void* bytes);
