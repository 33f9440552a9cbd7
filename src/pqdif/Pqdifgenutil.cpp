/*
 * Translates the numeric codes of a feature item into PQDIF identifiers and derives its harmonic
 * rank and nominal value. The functions keep no state and look codes up in constant tables or
 * fixed ranges. A code that is not covered gives a neutral result, such as none or 0, and no
 * exception. MapQuantityMeasured decides which nominal value applies, and the phase index picks
 * the entry in the configuration's arrays.
 */
#include "src/pqdif/Pqdifgenutil.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Trace.h"

namespace Mirel::PQDIFAPI {

namespace {

bool In(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

// Both ends belong to the range. The identifier is held by address, which MapCharacteristic also
// uses to recognise one particular entry.
struct TRange {
    uint32_t First;
    uint32_t Last;
    const GUID* Id;
};

// Item code ranges to characteristics.
const TRange Characteristics[] = {
    {2, 2, &ID_QC_RMS},           {122, 124, &ID_QC_RMS},       {126, 126, &ID_QC_RMS},
    {3, 3, &ID_QC_SPECTRA},       {5, 54, &ID_QC_SPECTRA},      {56, 105, &ID_QC_SPECTRA}, // 55: none
    {127, 127, &ID_QC_SPECTRA},   {129, 228, &ID_QC_SPECTRA},   {106, 107, &ID_QC_TOTAL_THD},
    {229, 229, &ID_QC_TOTAL_THD}, {108, 108, &ID_QC_MAKER_1},   {230, 230, &ID_QC_MAKER_1},
    {109, 109, &ID_QC_MAKER_2},   {231, 231, &ID_QC_MAKER_2},   {110, 110, &ID_QC_MAKER_3},
    {232, 232, &ID_QC_MAKER_3},   {111, 111, &ID_QC_FREQUENCY}, {112, 115, &ID_QC_MAKER_4},
    {125, 125, &ID_QC_MAKER_4},   {116, 116, &ID_QC_FLKR_PST},  {117, 117, &ID_QC_FLKR_PLT},
    {118, 118, &ID_QC_SPOS},      {234, 234, &ID_QC_SPOS},      {119, 119, &ID_QC_SNEG},
    {235, 235, &ID_QC_SNEG},      {120, 120, &ID_QC_SZERO},     {236, 236, &ID_QC_SZERO},
    {121, 121, &ID_QC_MAKER_5},   {237, 237, &ID_QC_MAKER_5},   {238, 238, &ID_QC_P},
    {239, 239, &ID_QC_Q},         {240, 240, &ID_QC_S},         {241, 241, &ID_QC_MAKER_6},
    {242, 291, &ID_QC_MAKER_7},   {292, 341, &ID_QC_MAKER_8},   {342, 391, &ID_QC_MAKER_9},
    {392, 392, &ID_QC_PF},        {393, 393, &ID_QC_DF},        {394, 394, &ID_QC_MAKER_10},
    {395, 395, &ID_QC_P_INTG},    {396, 396, &ID_QC_Q_INTG},    {398, 399, &ID_QC_INSTANTANEOUS},
    {400, 401, &ID_QC_S0S1},
};

// Units codes 0 to 26.
const uint32_t Units[] = {
    ID_QU_NONE,     ID_QU_NONE,    ID_QU_VOLTS,   1000,          ID_QU_AMPS,   1001,
    ID_QU_PERCENT,  ID_QU_HERTZ,   ID_QU_WATTS,   ID_QU_VARS,    ID_QU_VA,     ID_QU_WATTHOURS,
    ID_QU_VARHOURS, ID_QU_VAHOURS, 1002,          ID_QU_CELCIUS, ID_QU_METERS, 1004,
    1005,           1007,          ID_QU_NEWTONS, ID_QU_DEGREES, ID_QU_DB,     ID_QU_OHMS,
    ID_QU_SECONDS,  ID_QU_JOULES,  ID_QU_PASCALS,
};

// Scale-prefix codes 0 to 8.
const uint32_t Prefixes[] = {ID_GREEK_PICO, ID_GREEK_NANO, ID_GREEK_MICRO, ID_GREEK_MILLI, ID_GREEK_KILO,
                             ID_GREEK_MEGA, ID_GREEK_GIGA, ID_GREEK_TERA,  ID_GREEK_NONE};

// Phase codes 1 to 7.
const uint32_t Phases[] = {ID_PHASE_AN, ID_PHASE_BN, ID_PHASE_CN, ID_PHASE_NG,
                           ID_PHASE_AB, ID_PHASE_BC, ID_PHASE_CA};
// The phase-to-phase codes 5, 6 and 7 share the indexes of phases 1, 2 and 3; index 3 is left to
// code 4.
const int PhaseIndexes[] = {0, 1, 2, 3, 0, 1, 2};

// Value-type codes 1 to 6.
const GUID* const ValueTypes[] = {&ID_SERIES_VALUE_TYPE_AVG,     &ID_SERIES_VALUE_TYPE_MAKER_1,
                                  &ID_SERIES_VALUE_TYPE_MAKER_2, &ID_SERIES_VALUE_TYPE_INST,
                                  &ID_SERIES_VALUE_TYPE_MIN,     &ID_SERIES_VALUE_TYPE_MAX};

// First code of a rank range and the code of rank 0 (rank = code - base).
const struct {
    // Ranks start at 1 where Base is one below First and at 0 where both are equal: code 5 has
    // rank 5 - 4 = 1, code 56 has rank 0.
    uint32_t First, Last, Base;
} Ranks[] = {{5, 54, 4},      {56, 105, 56},   {129, 178, 128}, {179, 228, 179},
             {242, 291, 241}, {292, 341, 291}, {342, 391, 341}};

} // namespace

uint32_t MapPhaseId(int32_t phaseCode)
{
    if (phaseCode == -1)
        return ID_PHASE_TOTAL;
    if (phaseCode >= 1 && phaseCode <= 7)
        return Phases[phaseCode - 1];
    return ID_PHASE_NONE;
}

// The total has an index of its own, 4, and an unknown phase has -1. Neither fits an array of four
// phases, so code that indexes one goes through NominalPhaseIndex.
int MapPhaseIndex(int32_t phaseCode)
{
    if (phaseCode == -1)
        return 4;
    if (phaseCode >= 1 && phaseCode <= 7)
        return PhaseIndexes[phaseCode - 1];
    return -1;
}

// Folds the total and unknown phases onto index 0, so they take the values of the first phase:
// code -1 becomes 4 and then 0.
int NominalPhaseIndex(int32_t phaseCode)
{
    int index = MapPhaseIndex(phaseCode);
    return index < 0 || index > 3 ? 0 : index;
}

// The ranges are wider than the table of characteristics: code 55 is a voltage here but has no
// characteristic. Codes 1 and 397 fall between the cases and measure nothing.
uint32_t MapQuantityMeasured(uint32_t itemCode)
{
    if (In(itemCode, 2, 124) || itemCode == 398 || itemCode == 400)
        return ID_QM_VOLTAGE;
    if (In(itemCode, 125, 237) || itemCode == 399 || itemCode == 401)
        return ID_QM_CURRENT;
    if (In(itemCode, 238, 394))
        return ID_QM_POWER;
    if (itemCode == 395 || itemCode == 396)
        return ID_QM_ENERGY;
    return ID_QM_NONE;
}

// The ranges do not overlap, so their order in the table does not affect the result. Gaps such as
// 55, 128 and 233 end in ID_QC_NONE.
GUID MapCharacteristic(uint32_t itemCode)
{
    for (const TRange& r : Characteristics) {
        if (In(itemCode, r.First, r.Last)) {
            // Codes 119 and 235 leave a trace line but are mapped like the others.
            if (r.Id == &ID_QC_SNEG)
                CORVANE_TRACE('E') << "PadifAPI:: ID_QC_SNEG Reached";
            return *r.Id;
        }
    }
    return ID_QC_NONE;
}

uint32_t MapUnits(uint32_t unitsCode)
{
    // The limit comes from the table's own size, so a code added at its end is accepted without a
    // change here; now 27 is the first code without units.
    return unitsCode < sizeof Units / sizeof Units[0] ? Units[unitsCode] : ID_QU_NONE;
}

uint32_t MapGreekPrefix(uint32_t scalePrefixCode)
{
    // Code 8 states that there is no prefix, while 9 and above give ID_GREEK_DONTCARE.
    return scalePrefixCode < sizeof Prefixes / sizeof Prefixes[0] ? Prefixes[scalePrefixCode]
                                                                  : ID_GREEK_DONTCARE;
}

GUID MapValueType(uint32_t valueTypeCode)
{
    // Codes start at 1, hence the shift by one; 0 and anything above 6 give the plain value type.
    if (valueTypeCode >= 1 && valueTypeCode <= 6)
        return *ValueTypes[valueTypeCode - 1];
    return ID_SERIES_VALUE_TYPE_VAL;
}

bool IsFrequencyItem(uint32_t itemCode)
{
    return itemCode == 111;
}

bool IsHarmonicItem(uint32_t itemCode)
{
    // Codes 3 and 127 count as harmonics although no rank range contains them, so RankOf gives 0
    // for them.
    return In(itemCode, 5, 54) || In(itemCode, 129, 178) || itemCode == 3 || itemCode == 127;
}

bool IsInterharmonicItem(uint32_t itemCode)
{
    return In(itemCode, 56, 105) || In(itemCode, 179, 228);
}

bool IsFixedFrequencyItem(uint32_t itemCode)
{
    return In(itemCode, 112, 115) || itemCode == 125;
}

bool IsHarmonicPowerItem(uint32_t itemCode)
{
    return In(itemCode, 242, 341);
}

bool IsHarmonicPowerGroup3Item(uint32_t itemCode)
{
    return In(itemCode, 342, 391);
}

// Code 130 lies in the range 129 to 178 with base 128 and has rank 2. A result of 0 is ambiguous:
// it means a code without a rank, or the first code of an interharmonic range, 56 or 179.
uint32_t RankOf(uint32_t itemCode)
{
    for (const auto& r : Ranks) {
        if (In(itemCode, r.First, r.Last))
            return itemCode - r.Base;
    }
    return 0;
}

double NominalValue(const HarlVontar::vtq_Feature_t& item, const HarlVontar::vtq_Config_t& config)
{
    int k = NominalPhaseIndex(item.PhaseCode);
    switch (MapQuantityMeasured(item.ItemCode)) {
    case ID_QM_VOLTAGE:
        // The frequency item, code 111, lies inside the voltage range, so it has to be singled out
        // or it would get the nominal voltage.
        return IsFrequencyItem(item.ItemCode) ? config.NominalFrequency : config.NominalVoltage[k];
    case ID_QM_CURRENT: return config.NominalCurrent[k];
    case ID_QM_POWER:
    // Power and energy both take the product for the phase: 230 V and 5 A give 1150.
    case ID_QM_ENERGY: return config.NominalVoltage[k] * config.NominalCurrent[k];
    default: return 0.0;
    }
}

} // namespace Mirel::PQDIFAPI
