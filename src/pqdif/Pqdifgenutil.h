// The mapping of the recorder's own codes in a feature item (quantity item,
// phase, units, scale prefix, value type) to PQDIF identifiers, nominal
// values of an item at a measurement point, and item classifiers.
//
// Usage:
//   chan.PhaseId = MapPhaseId(item.PhaseCode);           // -1 -> ID_PHASE_TOTAL
//   series.UnitsId = MapUnits(item.UnitsCode);           // 3 -> 1000 (maker unit)
//   double nominal = NominalValue(item, config);         // V, A or V x A
#pragma once

#include "pq2pqdif/src/cpp/PqdifRecords.h"

#include <cstdint>

namespace Mirel::PQDIFAPI {

uint32_t MapPhaseId(int32_t phaseCode);
// Index of the nominal value: 0 to 3, 4 for the total, -1 for no phase.
int MapPhaseIndex(int32_t phaseCode);
uint32_t MapQuantityMeasured(uint32_t itemCode);
GUID MapCharacteristic(uint32_t itemCode);
uint32_t MapUnits(uint32_t unitsCode);
uint32_t MapGreekPrefix(uint32_t scalePrefixCode);
GUID MapValueType(uint32_t valueTypeCode);

bool IsFrequencyItem(uint32_t itemCode);
bool IsHarmonicItem(uint32_t itemCode);
bool IsInterharmonicItem(uint32_t itemCode);
bool IsFixedFrequencyItem(uint32_t itemCode);
bool IsHarmonicPowerItem(uint32_t itemCode);
bool IsHarmonicPowerGroup3Item(uint32_t itemCode);
// Harmonic rank or interharmonic group of an item code; 0 for others.
uint32_t RankOf(uint32_t itemCode);

// Phase index 0 to 3 of an item for its nominal values and transformer
// ratios (the total and unknown phases take 0).
int NominalPhaseIndex(int32_t phaseCode);
// The nominal value of an item at a point: the nominal frequency for the
// frequency item, else nominal voltage, current, or voltage x current.
double NominalValue(const HarlVontar::vtq_Feature_t& item, const HarlVontar::vtq_Config_t& config);

} // namespace Mirel::PQDIFAPI
