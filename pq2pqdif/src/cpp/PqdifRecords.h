// The records through which the PQ export hands its data to the PQDIF
// generators: the nominal data of a measurement point, the feature item of a
// measured quantity, one PQ event, one recording, one histogram and the
// period of a report.
#pragma once

#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/win32/Guid.h"

#include <cstdint>
#include <string>

namespace HarlVontar {

// Per measurement point; dates are days since 1899-12-30.
struct vtq_Config_t {
    double EffectiveDate = 0.0;
    double InstallationDate = 0.0;
    double NominalFrequency = 0.0;  // Hz
    double IHarmBandWidth = 0.0;    // Hz
    double IHarmOffset = 0.0;       // Hz
    uint8_t NominalValuesValid = 0; // 1: the nominal values below hold
    double NominalVoltage[4] = {};  // phases 1, 2, 3, neutral
    double NominalCurrent[4] = {};
};

// One measured quantity to export.
struct vtq_Feature_t {
    uint32_t ItemCode = 0;
    int32_t PhaseCode = 0; // 1 to 7; -1 the total of the phases
    uint32_t UnitsCode = 0;
    uint32_t ScalePrefixCode = 0;
    double Interval = 0.0; // days
    uint32_t ValueTypeCode = 0;
    double ItemFrequency = 0.0; // Hz, items measured at a frequency of their own
    double ItemBandWidth = 0.0; // Hz
};

// Trigger types of an event.
enum : int32_t { vtq_TRIGGER_NONE = 0, vtq_TRIGGER_LOW = 1, vtq_TRIGGER_HIGH = 2, vtq_TRIGGER_RATE = 4 };

constexpr int vtq_EVENT_TEXT_SIZE = 15;
constexpr int vtq_MODULE_NAME_SIZE = 128;

// One PQ event as the event decoding delivers it.  A new record holds what
// the event generator starts every event with; the event lists fill in what
// their event classes know and leave the rest.
struct vtq_Event_t {
    double StartDate = 0.0; // days since 1899-12-30
    uint8_t HasDuration = 0;
    double Duration = 0.0;
    uint8_t HasMagnitude = 0;
    double Magnitude = 0.0;
    double TriggerThreshold = 0.0;
    int32_t TriggerType = 0; // vtq_TRIGGER_..., or the high bits 26 to 31
    std::string Text;
    uint8_t HasExtraValues = 0;
    float ExtraValues[3] = {};
    uint8_t HasTexts = 0;
    char Texts[3][vtq_EVENT_TEXT_SIZE] = {};
    int32_t ValueA = 1; // class code, the second real of the event's values
    int32_t ValueB = 1; // edge code: 1 single point, 2 start, 3 end; the first real
    GUID DisturbanceCategory = ID_DISTURBANCE_MAKER_DEFAULT;
    char TriggerModuleName[vtq_MODULE_NAME_SIZE] = {};
};

// One feature item with the trigger and dead-band settings of its channel,
// as the channel's full-feature operation fills it.
struct vtq_FullFeature_t {
    vtq_Feature_t Feature;
    int32_t TriggerType = 0;
    double TriggerValue = 0.0;
    double DeadBand = -1.0; // below 0: no dead band
    // -2: a trigger on this channel; other negative values: triggered by
    // another; 0 or more: untriggered (periodic) values.
    int32_t TriggerCode = 0;
};

// One recording (the value series of one channel).  The arrays belong to
// the generator, which sizes them by the recording's value count.
struct vtq_Record_t {
    double Start = 0.0;      // days since 1899-12-30
    double* Times = nullptr; // seconds after Start
    float* Values = nullptr;
    int32_t* Status = nullptr;
    int32_t* Validity = nullptr; // 1 valid, 0 invalid
};

// Histogram types.
enum : int32_t {
    vtq_HST_TYPE_UNK = 0,
    vtq_HST_TYPE_CONSTANT = 1,   // constant bins
    vtq_HST_TYPE_OPEN = 2,       // constant bins, first and last open
    vtq_HST_TYPE_IEC6100036 = 3, // as 2, with the day's minimum and maximum
    vtq_HST_TYPE_VARIABLE = 4    // bins of their own bounds
};

// The bins of one histogram.
struct vtq_HistCharact_t {
    int32_t BinCount = 0;
    double BinWidth = 0.0;
    double LowestLimit = 0.0;
    int32_t Type = vtq_HST_TYPE_UNK;
};

// One histogram; the arrays belong to the generator, one entry per bin.
struct vtq_Histogram_t {
    double EndDate = 0.0;  // days since 1899-12-30
    double Duration = 0.0; // seconds
    double Magnitude = 0.0;
    uint8_t Complete = 0;
    float Minimum = 0.0f;
    float Maximum = 0.0f;
    int32_t* Counts = nullptr;
    double* BinLow = nullptr;  // variable bins only
    double* BinHigh = nullptr; // variable bins only
};

// The period of one IEC 61000-3-6 report (one day).
struct vtq_ReportInfo_t {
    uint8_t Complete = 0;
    double Start = 0.0; // days since 1899-12-30
    double End = 0.0;
};

} // namespace HarlVontar
