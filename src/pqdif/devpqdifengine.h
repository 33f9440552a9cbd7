// The conversion engine: the recorded data of one device, seen through the
// interfaces below, becomes one PQDIF file per circuit under the export
// folder (<export>/<equipment>/<circuit>/<file name>), and every circuit's
// folder is recorded in section DIRECTORYMAP of "PQDIFPOF.INI" in the export
// folder.
//
// Usage:
//   HarlVontar::TOrv2PQDIF dev(...);                       // an IDev2PQDIF
//   HarlVontar::TDevPQDIFEngine engine;
//   engine.Process(&dev, dev.GetExportPath(), 0, false);  // throws on failure
//
// Names from device files are made safe for folders by the folder-name rule
// of OrvCommon/CleanName.h (cut at the first NUL, trimmed, '/', '\', ':',
// '=', '[', ']' and control characters become '_', at most 255 bytes);
// "." and ".." are refused (TDevPQDIFEngine::InvalidName).  A circuit whose
// folder name was used before in the same conversion gains its position
// ("Feeder A_2"); a file that exists already is kept and the new one takes
// the next free number of its name.
#pragma once

#include "platform/win32/Guid.h"
#include "src/pqdif/pqdifwriter.h"

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace HarlVontar {

struct TDevIdentifiers {
    GUID VendorID{};
    GUID EquipmentID{};
};

struct TEquipmentInfo {
    float NominalFrequency = 50.0f;
    double TriggerTime = 0.0;
    std::string Name;
};

struct TCircuitInfo {
    std::string Name;
    std::string FileName;
    double TriggerTime = 0.0;
    int32_t CompressionAlgorithmID = 1;
    int32_t CompressionStyleID = 2;
};

struct TChannelInfo {
    std::string ObservationName;
    std::string ChannelName;
    int32_t PhaseID = 0;
    int32_t QuantityMeasuredID = 0;
    int32_t TriggerMethodID = 0;
};

struct TDataInfo {
    double TimeCreate = 0.0;
    double TimeStart = 0.0;
    uint32_t QuantityUnitsID = 0;
    GUID QuantityCharacteristicID{};
    GUID ValueTypeID{};
    uint32_t ChannelNumber = 0;
    float Scale = 1.0f;
    float Offset = 0.0f;
    double Nominal = 0.0;
    uint32_t SamplesPerCycle = 0;
    uint8_t ComputeFirstCycle = 0;
};

struct TChannelSeries {
    std::vector<double> Times;
    std::vector<std::vector<double>> Values;
    double Nominal = 0.0;
    double BaseQuantity = -1.0; // -1: base and nominal quantity not computed
};

// The series of a channel as sources of their REAL8 values, made when the
// file is written instead of being held: the time series and one source per
// data series, Count values each.
struct TChannelSources {
    std::shared_ptr<const CPQDIF_VectorSource> Times;
    std::vector<std::shared_ptr<const CPQDIF_VectorSource>> Values;
    int32_t Count = 0;
    double Nominal = 0.0;
    double BaseQuantity = -1.0; // -1: base and nominal quantity not computed
};

class IDevChannel {
public:
    virtual ~IDevChannel() = default;
    virtual TChannelInfo GetChannelInfo() = 0;
    // An index beyond the list gives the first entry.
    virtual TDataInfo GetDataInfo(uint32_t index) = 0;
    virtual TChannelSeries GetChannelSeries() = 0;
    // The same series as sources, when the channel can make them so (the
    // file then never holds them as doubles); false: GetChannelSeries gives
    // them.
    virtual bool GetChannelSources(TChannelSources&) { return false; }
    // The number of data series (at least 1).
    virtual uint32_t GetDataInfoCount() = 0;
};

class IDevCircuit {
public:
    virtual ~IDevCircuit() = default;
    virtual TCircuitInfo GetCircuitInfo() = 0;
    virtual IDevChannel* GetFirstChannel() = 0;
    virtual IDevChannel* GetNextChannel() = 0;
};

using IDevCircuitPtr_t = std::unique_ptr<IDevCircuit>;

class IDev2PQDIF {
public:
    virtual ~IDev2PQDIF() = default;
    virtual TDevIdentifiers GetIdentifiers() = 0;
    virtual TEquipmentInfo GetEquipmentInfo() = 0;
    virtual GUID GetQuantityType() = 0;
    virtual IDevCircuitPtr_t GetFirstCircuit() = 0;
    virtual IDevCircuitPtr_t GetNextCircuit() = 0;
};

// What the engine keeps of one channel until its circuit's file is written.
struct TDevChannelPointers {
    ChannelPtr_t Channel;
    SeriesPtr_t TimeSeries;
    SeriesPtr_t Spare;
};
using ChannelPointer_t = std::shared_ptr<TDevChannelPointers>;

class TDevPQDIFEngine {
public:
    // A device name that cannot be a folder name ("." or "..").
    class InvalidName : public std::runtime_error {
    public:
        explicit InvalidName(const std::string& text) : std::runtime_error(text) {}
    };

    TDevPQDIFEngine() = default;

    void Process(IDev2PQDIF* dev, const std::string& exportPath, int32_t dayOffset,
                 bool oneObservationPerChannel);
    // circuitPosition counts the circuits of the conversion from 1.
    void ProcessCircuit(const TDevIdentifiers& identifiers, const TEquipmentInfo& equipment,
                        const GUID& quantityType, IDevCircuit* circuit, const std::string& exportPath,
                        bool oneObservationPerChannel, uint32_t circuitPosition = 1);
    ChannelPointer_t ProcessChannel(IDevChannel* channel, const GUID& quantityType, TDataSource* dataSource,
                                    TMonitorSettings* monitorSettings, CPQDIF_R_Observation* observation);

    PqdifTimestamp_t ToTimestamp(double dateTime) const;
    // The name as a folder name (OrvCommon::EntryName: cleaned, in UTF-8); InvalidName for "."
    // and "..".
    static std::string SafeName(const std::string& name);
    // Base folder (export path or program folder) with a trailing delimiter.
    static std::string BaseFolder(const std::string& exportPath);
    static std::string PofFilePath(const std::string& exportPath);

private:
    static std::string BuildSubFolder(const std::string& folder, const std::string& name);
    std::string BuildFilePath(const std::string& exportPath, const std::string& equipmentName,
                              const std::string& circuitFolder, const TCircuitInfo& info) const;
    static void UpdatePofFile(const std::string& pofFile, const std::string& key, const std::string& value);
    TDsDefn MakeDsDefn(const TDevIdentifiers& identifiers, const TCircuitInfo& info) const;
    TMonitorSettingsDefn MakeMonitorSettingsDefn(const TEquipmentInfo& equipment,
                                                 const TCircuitInfo& info) const;
    TChannelDefn MakeChannelDefn(const TChannelInfo& channelInfo, const TDataInfo& dataInfo,
                                 const GUID& quantityType) const;
    static TSeriesDefn MakeTimeSeriesDefn();
    static TSeriesDefn MakeSeriesDefn(const TDataInfo& dataInfo);

    int32_t m_DayOffset = 0;
    std::set<std::string> m_UsedFolders; // lower-case circuit folders of this conversion
};

} // namespace HarlVontar
