// Integrity check of a sensor-description file: the keyed 16-bit sum over
// its content that a release file carries as FileID in section Check.
#ifndef GAUGEBOOK_FILECHECK_H
#define GAUGEBOOK_FILECHECK_H

#include <cstdint>
#include <string>

class TIniFile;
class TSensorsDescr;

// Constants of the sum; the check and the release maker use the same ones.
constexpr uint8_t kDescrSumKey = 0xA7;
constexpr uint32_t kDescrSumMultiplier1 = 0x01000193u;
constexpr uint32_t kDescrSumMultiplier2 = 1664525u;
constexpr uint32_t kDescrSumAddend = 1013904223u;

// The marker of an internal (not yet released) description file.
extern const char kInternalMarker[];

// True when Version of section Debug is exactly the internal marker.
bool IsInternalDescrFile(const TIniFile& ini);
// The sum over every section but Debug, Translation and Check.
uint16_t ComputeDescrFileSum(const TIniFile& ini);
// Adds one line of n bytes to the sum and alters the line in place.
void AddLineToSum(uint16_t* sum, uint8_t* line, int n, uint8_t key);
// Two lower-case hex digits per byte (last byte first when highFirst), then a NUL.
void BytesToHex(char* out, const uint8_t* data, int count, bool highFirst);
// The sum as FileID text: four lower-case hex digits, most significant first.
std::string FormatDescrFileSum(uint16_t sum);

class TFileCheck {
public:
    explicit TFileCheck(TSensorsDescr* store) : m_pStore(store) {}
    // 0 FileID correct; 255 internal file without FileID; 1 error.
    uint8_t CheckDescrFile();

private:
    TSensorsDescr* m_pStore;
};

#endif
