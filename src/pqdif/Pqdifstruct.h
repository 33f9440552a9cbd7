// The input records of the own PQDIF writer, one per collection, their
// initialisers, the PQDIF timestamp and the exception of the writer and of
// the PQDIF generators.
//
// Usage:
//   PqdifDataSource_t ds;
//   InitDataSource(ds);                      // all optional items absent
//   ds.DataSourceType = ID_DS_TYPE_MEASURE;
//   CopyText(ds.Name, "Recorder 7");
//   ds.NoVendor = 0; ds.Vendor = HarlVontar::VendorGuid;   // optional item present
//   ds.Effective = ToPqdifTimestamp(dateTime);
// Each optional item has a one-byte flag in front of it: nonzero means absent.
// Texts are NUL-terminated; longer texts are cut to fit their field.
#pragma once

#include "platform/pqdif/format/PqdifFormat.h"
#include "platform/win32/Guid.h"

#include <cstdint>
#include <exception>
#include <string>

namespace Mirel::PQDIFAPI {

constexpr int PQDIF_TEXT_SIZE = 64;
constexpr int PQDIF_NOTES_SIZE = 512;


struct PqdifDataSource_t {
    GUID DataSourceType;
    uint8_t NoVendor;
    GUID Vendor;
    uint8_t NoEquipment;
    GUID Equipment;
    uint8_t NoReserved; // a slot that is never written
    GUID Reserved;
    uint8_t NoSerialNumber;
    char SerialNumber[PQDIF_TEXT_SIZE];
    uint8_t NoVersion;
    char Version[PQDIF_TEXT_SIZE];
    char Name[PQDIF_TEXT_SIZE];
    uint8_t NoOwner;
    char Owner[PQDIF_TEXT_SIZE];
    uint8_t NoLocation;
    char Location[PQDIF_TEXT_SIZE];
    uint8_t NoTimeZone;
    char TimeZone[PQDIF_TEXT_SIZE];
    uint8_t NoCoordinates;
    uint32_t Coordinates[2];
    PqdifTimestamp_t Effective;
    uint32_t ChannelCount; // not written; kept for the caller
};

struct PqdifChannelDefn_t {
    uint8_t NoChannelName;
    char ChannelName[PQDIF_TEXT_SIZE];
    uint32_t PhaseId;
    uint8_t NoOtherIdentifier;
    char OtherIdentifier[PQDIF_TEXT_SIZE];
    uint8_t NoGroupName;
    char GroupName[PQDIF_TEXT_SIZE];
    GUID QuantityType;
    uint32_t QuantityMeasured;
    uint8_t NoPhysicalChannel;
    uint32_t PhysicalChannel;
    uint8_t NoQuantityName;
    char QuantityName[PQDIF_TEXT_SIZE];
    uint8_t NoPrimarySeriesIdx;
    uint32_t PrimarySeriesIdx;
    uint32_t SeriesCount; // not written; series definitions the caller will add
};

struct PqdifSeriesDefn_t {
    GUID ValueType;
    uint32_t UnitsId;
    GUID Characteristic;
    uint8_t NoSignificantDigits;
    uint32_t SignificantDigits;
    uint8_t NoResolution;
    double Resolution;
    uint32_t StorageMethod;
    uint8_t NoValueTypeName;
    char ValueTypeName[PQDIF_TEXT_SIZE];
    uint8_t NoGreekPrefix;
    uint32_t GreekPrefix;
    uint8_t NoPreferredUnits;
    uint32_t PreferredUnits;
    uint8_t NoDefaultDisplay;
    uint32_t DefaultDisplay;
    uint8_t NoProbInterval;
    double ProbInterval;
    uint8_t NoProbPercentile;
    double ProbPercentile;
    uint8_t NoNominalQuantity;
    double NominalQuantity;
};

struct PqdifMonitorSettings_t {
    PqdifTimestamp_t Effective;
    PqdifTimestamp_t Installed;
    uint8_t NoRemoved;
    PqdifTimestamp_t Removed;
    int32_t UseCalibration; // BOOL4
    int32_t UseTransducer;  // BOOL4
    uint8_t NoNominalFrequency;
    double NominalFrequency;
    uint8_t NoPhysicalConnection;
    uint32_t PhysicalConnection;
};

struct PqdifChannelSetting_t {
    uint32_t ChannelDefnIdx;
    uint8_t NoTriggerType;
    uint32_t TriggerType;
    uint8_t NoFullScale;
    double FullScale;
    uint8_t NoNoiseFloor;
    double NoiseFloor;
    uint8_t NoTriggerHighHigh;
    double TriggerHighHigh;
    uint8_t NoTriggerHigh;
    double TriggerHigh;
    uint8_t NoTriggerLow;
    double TriggerLow;
    uint8_t NoTriggerLowLow;
    double TriggerLowLow;
    uint8_t NoTriggerDeadBand;
    double TriggerDeadBand;
    uint8_t NoTriggerRate;
    double TriggerRate;
    uint8_t NoReserved1; // a slot that is never written
    double Reserved1;
    uint8_t NoTransformerType;
    uint32_t TransformerType;
    uint8_t NoSystemSideRatio;
    double SystemSideRatio;
    uint8_t NoMonitorSideRatio;
    double MonitorSideRatio;
    uint8_t NoReserved2; // a slot that is never written
    double Reserved2;
    uint8_t NoCalTimeSkew;
    double CalTimeSkew;
    uint8_t NoCalOffset;
    double CalOffset;
    uint8_t NoCalRatio;
    double CalRatio;
    uint8_t NoCalMustUseARCal;
    int32_t CalMustUseARCal; // BOOL4
};

struct PqdifObservation_t {
    char Name[PQDIF_TEXT_SIZE];
    PqdifTimestamp_t TimeCreate;
    PqdifTimestamp_t TimeStart;
    uint32_t TriggerMethod;
    uint8_t NoTimeTriggered;
    PqdifTimestamp_t TimeTriggered;
    uint8_t NoTriggerChannel;
    uint32_t TriggerChannel;
    uint8_t NoObservationSerial;
    uint32_t ObservationSerial;
    uint8_t NoAggregationSerial;
    uint32_t AggregationSerial;
    uint8_t NoDisturbanceCategory;
    GUID DisturbanceCategory;
};

struct PqdifChannelInst_t {
    uint32_t ChannelDefnIdx;
    uint8_t NoMagnitude;
    double Magnitude;
    uint8_t NoFrequency;
    double Frequency; // frequency characteristic
    uint8_t NoTriggerModuleInfo;
    uint32_t TriggerModuleInfo;
    uint8_t NoTriggerModuleName;
    char TriggerModuleName[PQDIF_TEXT_SIZE];
    uint8_t NoCrossTriggerDeviceName;
    char CrossTriggerDeviceName[PQDIF_TEXT_SIZE];
    uint8_t NoCrossTriggerChannel;
    uint32_t CrossTriggerChannel;
    uint8_t NoChannelTriggerType;
    uint32_t ChannelTriggerType;
    uint8_t NoChannelFrequency;
    double ChannelFrequency;
    uint8_t NoDuration;
    double Duration;
    uint32_t SeriesCount; // not written; kept for the caller
};

struct PqdifSeriesInst_t {
    uint8_t NoBaseQuantity;
    double BaseQuantity;
    uint8_t NoScale;
    double Scale;
    uint8_t NoOffset;
    double Offset;
    uint8_t Share; // nonzero: the series shares another series' values
    uint32_t SharedChannelIdx;
    uint32_t SharedSeriesIdx;
    int32_t ValueCount;
    const void* Values; // the caller's values, copied when the instance is added
    int32_t PhysicalType;
};

struct PqdifContactInfo_t {
    uint8_t NoText[10];
    char Text[10][PQDIF_TEXT_SIZE];
};

struct PqdifContainer_t {
    uint32_t Version[2];
    char FileName[PQDIF_TEXT_SIZE];
    PqdifTimestamp_t Creation;
    uint8_t NoLastSaved;
    PqdifTimestamp_t LastSaved;
    uint8_t NoTimesSaved;
    uint32_t TimesSaved;
    uint8_t NoLanguage;
    char Language[PQDIF_TEXT_SIZE];
    uint8_t NoTitle;
    char Title[PQDIF_TEXT_SIZE];
    uint8_t NoSubject;
    char Subject[PQDIF_TEXT_SIZE];
    uint8_t NoAuthor;
    char Author[PQDIF_TEXT_SIZE];
    uint8_t NoKeywords;
    char Keywords[PQDIF_TEXT_SIZE];
    uint8_t NoComments;
    char Comments[PQDIF_TEXT_SIZE];
    uint8_t NoLastSavedBy;
    char LastSavedBy[PQDIF_TEXT_SIZE];
    uint8_t NoApplication;
    char Application[PQDIF_TEXT_SIZE];
    uint8_t NoSecurity;
    char Security[PQDIF_TEXT_SIZE];
    uint8_t NoOwner;
    char Owner[PQDIF_TEXT_SIZE];
    uint8_t NoCopyright;
    char Copyright[PQDIF_TEXT_SIZE];
    uint8_t NoTrademarks;
    char Trademarks[PQDIF_TEXT_SIZE];
    uint8_t NoNotes;
    char Notes[PQDIF_NOTES_SIZE];
    uint8_t NoCompressionStyle;
    uint32_t CompressionStyle;
    uint8_t NoCompressionAlgorithm;
    uint32_t CompressionAlgorithm;
    uint8_t NoCompressionChecksum;
    uint32_t CompressionChecksum;
    PqdifContactInfo_t Contact; // never written
};

void InitDataSource(PqdifDataSource_t& r);
void InitChannelDefn(PqdifChannelDefn_t& r);
void InitSeriesDefn(PqdifSeriesDefn_t& r);
void InitMonitorSettings(PqdifMonitorSettings_t& r);
void InitChannelSetting(PqdifChannelSetting_t& r);
void InitObservation(PqdifObservation_t& r);
void InitChannelInst(PqdifChannelInst_t& r);
void InitSeriesInst(PqdifSeriesInst_t& r);
void InitContactInfo(PqdifContactInfo_t& r);
void InitContainer(PqdifContainer_t& r);

// Copies text into a text field, cut to size - 1 characters, NUL-terminated.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

// A date-time (days since 1899-12-30, the fraction the time of day) as a
// PQDIF timestamp: whole days since 1899-12-30, and the seconds of the day
// truncated to whole microseconds.  Dates before 1899-12-30 (and values that
// are not a number) give day 0, second 0.
PqdifTimestamp_t ToPqdifTimestamp(double dateTime);


} // namespace Mirel::PQDIFAPI
