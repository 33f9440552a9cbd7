/*
 * Puts the PQDIF record structures into a defined empty state and converts day-based times into
 * PQDIF timestamps. Each initialiser zeroes the whole structure and then sets flags to 1 that mark
 * optional fields as absent. Callers run it first, then store a value and set its flag to 0;
 * running it later would wipe what was stored.
 */
#include "src/pqdif/Pqdifstruct.h"

#include <cmath>
#include <cstring>

namespace Mirel::PQDIFAPI {

void InitDataSource(PqdifDataSource_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoVendor = r.NoEquipment = r.NoReserved = r.NoSerialNumber = r.NoVersion = 1;
    r.NoOwner = r.NoLocation = r.NoTimeZone = r.NoCoordinates = 1;
}

void InitChannelDefn(PqdifChannelDefn_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoChannelName = r.NoOtherIdentifier = r.NoGroupName = r.NoPhysicalChannel = 1;
    r.NoQuantityName = r.NoPrimarySeriesIdx = 1;
}

void InitSeriesDefn(PqdifSeriesDefn_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoSignificantDigits = r.NoResolution = r.NoValueTypeName = r.NoGreekPrefix = 1;
    r.NoPreferredUnits = r.NoDefaultDisplay = r.NoProbInterval = r.NoProbPercentile = 1;
    r.NoNominalQuantity = 1;
}

void InitMonitorSettings(PqdifMonitorSettings_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoRemoved = r.NoNominalFrequency = r.NoPhysicalConnection = 1;
}

void InitChannelSetting(PqdifChannelSetting_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoTriggerType = r.NoFullScale = r.NoNoiseFloor = r.NoTriggerHighHigh = 1;
    r.NoTriggerHigh = r.NoTriggerLow = r.NoTriggerLowLow = r.NoTriggerDeadBand = 1;
    r.NoTriggerRate = r.NoReserved1 = r.NoTransformerType = r.NoSystemSideRatio = 1;
    r.NoMonitorSideRatio = r.NoReserved2 = r.NoCalTimeSkew = r.NoCalOffset = 1;
    r.NoCalRatio = r.NoCalMustUseARCal = 1;
}

void InitObservation(PqdifObservation_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoTimeTriggered = r.NoTriggerChannel = r.NoObservationSerial = 1;
    r.NoAggregationSerial = r.NoDisturbanceCategory = 1;
}

void InitChannelInst(PqdifChannelInst_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoMagnitude = r.NoFrequency = r.NoTriggerModuleInfo = r.NoTriggerModuleName = 1;
    r.NoCrossTriggerDeviceName = r.NoCrossTriggerChannel = r.NoChannelTriggerType = 1;
    r.NoChannelFrequency = r.NoDuration = 1;
}

void InitSeriesInst(PqdifSeriesInst_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoBaseQuantity = r.NoScale = r.NoOffset = 1;
    r.Share = 0;
}

void InitContactInfo(PqdifContactInfo_t& r)
{
    std::memset(&r, 0, sizeof r);
    // memset writes bytes, so this relies on flags that are one byte wide.
    std::memset(r.NoText, 1, sizeof r.NoText);
}

void InitContainer(PqdifContainer_t& r)
{
    std::memset(&r, 0, sizeof r);
    r.NoLastSaved = r.NoTimesSaved = r.NoLanguage = r.NoTitle = r.NoSubject = 1;
    r.NoAuthor = r.NoKeywords = r.NoComments = r.NoLastSavedBy = r.NoApplication = 1;
    r.NoSecurity = r.NoOwner = r.NoCopyright = r.NoTrademarks = r.NoNotes = 1;
    r.NoCompressionStyle = r.NoCompressionAlgorithm = r.NoCompressionChecksum = 1;
    // Has to follow the memset above, which would clear the contact flags again.
    InitContactInfo(r.Contact);
}

// The whole part is the day number and the fraction becomes seconds of that day: 2.75 gives day 2
// and 64800 s.
PqdifTimestamp_t ToPqdifTimestamp(double dateTime)
{
    PqdifTimestamp_t ts = {0, 0.0};
    // The negated comparison also catches NaN. From 2^32 on, the day no longer fits 32 bits; such
    // input gives day 0 and 0 seconds.
    if (!(dateTime >= 0.0) || dateTime >= 4294967296.0)
        return ts;
    double whole = std::trunc(dateTime);
    ts.Day = static_cast<uint32_t>(whole);
    double seconds = (dateTime - whole) * 86400.0;
    // Cuts off instead of rounding: 1.2345678 s becomes 1.234567 s.
    ts.Seconds = std::floor(seconds * 1000000.0) / 1000000.0; // whole microseconds
    return ts;
}

} // namespace Mirel::PQDIFAPI
