// One PQDIF file over the PQDIF class library, built record by record
// through handles and written once.
//
// Usage:
//   HarlVontar::TPQDIF file(path, ToPqdifTimestamp(now));
//   DataSourcePtr_t ds = file.CreateDataSource({vendor, equipment, "Recorder 7"});
//   MonitorSettingsPtr_t ms = ds->CreateMonitorSettings(msDefn);
//   ChannelPtr_t ch = ds->CreateChannel(chDefn, ms.get(), nullptr);   // makes its observation
//   ChannelMonitorSettingsPtr_t cs = ms->CreateChannelSettings(ch.get(), settingsDefn);
//   SeriesPtr_t s = ch->CreateSeries(seriesDefn);
//   s->AddSeriesData(values, 1.0);
//   file.Write(ID_COMP_ALG_ZLIB, ID_COMP_STYLE_RECORDLEVEL);          // write_error on failure
// Handles add content to the records; destroying a handle removes nothing.
// All handles must go before the TPQDIF.
#pragma once

#include "platform/pqdif/Pqdif.h"
#include "src/pqdif/Pqdifstruct.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace HarlVontar {

using Mirel::PQDIFAPI::PqdifTimestamp_t;

struct TDsDefn {
    GUID Vendor;
    GUID Equipment;
    std::string Name;
};

struct TMonitorSettingsDefn {
    PqdifTimestamp_t Effective;
    PqdifTimestamp_t Installed;
    PqdifTimestamp_t Removed;
    double NominalFrequency;
};

struct TChannelDefn {
    std::string ObservationName;
    std::string ChannelName;
    uint32_t PhaseId;
    uint32_t QuantityMeasuredId;
    GUID QuantityType;
    PqdifTimestamp_t TimeCreate;
    PqdifTimestamp_t TimeStart;
    uint32_t TriggerMethodId;
};

struct TSeriesDefn {
    uint32_t QuantityUnitsId;
    GUID ValueType;
    GUID QuantityCharacteristic;
    uint32_t StorageMethodId;
    double NominalQuantity;
};

struct TChannelSettingsDefn {
    double TriggerLow;
    double TriggerHigh;
    double TriggerRate;
    double FullScale;
    double NoiseFloor;
};

class TDataSource;
class TMonitorSettings;
class TChannelMonitorSettings;
class TChannel;
class TSeries;
using DataSourcePtr_t = std::unique_ptr<TDataSource>;
using MonitorSettingsPtr_t = std::unique_ptr<TMonitorSettings>;
using ChannelMonitorSettingsPtr_t = std::unique_ptr<TChannelMonitorSettings>;
using ChannelPtr_t = std::unique_ptr<TChannel>;
using SeriesPtr_t = std::unique_ptr<TSeries>;

class TPQDIF {
public:
    class write_error : public std::runtime_error {
    public:
        // osError: the system's error (a Win32 code) when the file itself
        // was refused (a full disk, a folder gone), else 0.
        explicit write_error(const std::string& text, unsigned long osError = 0)
            : std::runtime_error(text), m_OsError(osError)
        {}
        unsigned long OsError() const { return m_OsError; }

    private:
        unsigned long m_OsError;
    };
    class record_not_found : public std::runtime_error {
    public:
        explicit record_not_found(const std::string& text) : std::runtime_error(text) {}
    };

    TPQDIF(const std::string& fileName, const PqdifTimestamp_t& creation);
    virtual ~TPQDIF();
    TPQDIF(const TPQDIF&) = delete;
    TPQDIF& operator=(const TPQDIF&) = delete;

    bool Write(uint32_t compressionAlgorithm, uint32_t compressionStyle);
    DataSourcePtr_t CreateDataSource(const TDsDefn& dsDefn);
    // Position of the owner's record; record_not_found when it owns none.
    long GetRecordIndex(uint32_t owner) const;
    void InsertRecordOwner(uint32_t owner, long position);
    // A new owner value for a handle (0 belongs to the container).
    uint32_t NewOwner() { return ++m_LastOwner; }

    CPQDIF_PC_FlatFile* GetController() const { return m_Controller.get(); }
    const CPQDIF_Factory& GetFactory() const { return m_Factory; }
    const std::string& GetFileName() const { return m_FileName; }

private:
    CPQDIF_Factory m_Factory;
    std::unique_ptr<CPQDIF_PC_FlatFile> m_Controller;
    std::vector<uint32_t> m_Owners;
    std::string m_FileName;
    uint32_t m_LastOwner = 0;
};

// The system's error (a Win32 code) of a PQDIF file that the disk or its
// folder refused, as the writer's exceptions carry it; 0 for any other
// exception.
unsigned long FileErrorOf(const std::exception& e);

} // namespace HarlVontar
