// The channel descriptions that the parameter and configuration readers give
// to the circuits of a record conversion, and the no-value marker of the
// conversion.
#pragma once

#include "platform/win32/Guid.h"

#include <cstdint>
#include <limits>
#include <list>
#include <string>

namespace HarlVontar {

// A sample equal to MissingValue carries no value.
inline constexpr double MissingValue = std::numeric_limits<double>::max();

// True for MissingValue and for a value that is not a number.
inline bool IsMissingValue(double v)
{
    return v == MissingValue || v != v;
}

// One entry of a circuit's channel-information list.
struct TLocalChannelInfo {
    std::string ChannelName;
    std::string ObservationName;
    uint32_t PhaseID = 0;
    uint32_t QuantityMeasuredID = 0;
    uint32_t QuantityUnitsID = 0;
    GUID QuantityCharacteristicID{};
    GUID ValueTypeID{};
    uint16_t ChannelNumber = 0;
    float Scale = 1.0f;
    float Offset = 0.0f;
    double Nominal = 0.0;
    // 1: the square root of two applies unless Flags bit 0 is set; 0: it
    // applies above 5000 samples per second; other values: never.
    int32_t ScaleRule = 2;
    uint32_t Flags = 0; // bit 0: no factor under rule 1; bit 1: no first-cycle values
    uint32_t ExtraKey = 0;
    uint8_t AddToExistingChannel = 0;
};

using ChannelInfoList_t = std::list<TLocalChannelInfo>;

} // namespace HarlVontar
