// Access to the configuration set of a Kite recorder through the exports of
// Quillset (device files) and Gaugebook (sensor descriptions).
//
// Usage (the PQ configuration owns the one instance of the process):
//   com::sys::ScopedSingleton<HarlVontar::DllKiteConfig> kite;
//   kite.Open(deviceNumber, configFolder, sensorFolder);   // throws eDllKite_invalid_argument
//   for (const HarlVontar::DllOrvCircuit& c : kite.GetCircuits()) ...
//   for (const HarlVontar::DllCalcultatedQuantitie& q : kite.GetCalculatedQuantities()) ...
//   kite.Close();
// Open reads the system and PQ records, the three-phase circuits, their
// calculated quantities (sorted, completed by the parameters of their sensor
// types from the description file) and their channels.  Every library
// failure becomes eDllKite_invalid_argument carrying the library's last
// error; broken contracts go through the program's assertion (throws).
// One thread, one configuration at a time (the libraries keep one open set
// and one open description file per process).
#pragma once

#include "pq2pqdif/src/cpp/KiteQuantityIds.h"
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "quillset/OrvKite.h"
#include "quillset/OrvKiteConfigRecords.h"
// Both export headers declare the shared error record; Quillset's is the one.
#define ORVKITE_LAST_ERROR_T_DEFINED
#include "gaugebook/Gaugebook.h"

#include <cstdint>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

static_assert(sizeof(OrvKiteLastError_t) == 292, "last error record of 292 bytes");
static_assert(sizeof(OrvKiteSystemInfo_t) == 48, "system record of 48 bytes");
static_assert(sizeof(OrvKitePqInfo_t) == 20, "PQ record of 20 bytes");
static_assert(sizeof(OrvKiteCircuitInfo_t) == 48 + 4, "circuit record of 48 + 4 n bytes");
static_assert(offsetof(OrvKiteCircuitInfo_t, usMemberCount) == 46, "member count at 46");
static_assert(offsetof(OrvKiteCircuitInfo_t, ulMember) == 48, "members from 48");
static_assert(sizeof(OrvKiteChannelInfo_t) == 192, "channel record buffer of 192 bytes");
static_assert(ORVKITE_SIZE_CHANNEL_ANALOG == 90, "analog channel record of 90 bytes");
static_assert(sizeof(OrvKitePqCalcQtyInfo_t) == 310, "calculated quantity record of 310 bytes");
static_assert(offsetof(OrvKitePqCalcQtyInfo_t, usValue56) == 56, "sensor type at 56");
static_assert(offsetof(OrvKitePqCalcQtyInfo_t, FloatParam) == 88, "float parameters at 88");
static_assert(offsetof(OrvKitePqCalcQtyInfo_t, IntParam) == 220, "integer parameters at 220");
static_assert(sizeof(OrvKiteSensParamDescr_t) == 1322, "parameter description of 1322 bytes");

namespace HarlVontar {

class eDllKite_invalid_argument : public std::invalid_argument {
public:
    explicit eDllKite_invalid_argument(const std::string& message) : std::invalid_argument(message) {}
};

struct DeviceType_t {
    int32_t kind = 0;   // 0 for an id in no range
    int32_t index = -1; // within the kind's id range
    uint32_t id = 0;
};

class DllOrvCircuit {
public:
    uint32_t m_dwId = 0;
    std::string m_strName;
    int16_t m_wNumber = 0;
    uint32_t m_dwValue = 0;
    std::list<uint32_t> m_ChannelIds;  // device kind 25
    std::list<uint32_t> m_QuantityIds; // device kind 33
    std::list<uint32_t> m_SensorIds;   // device kind 32
};

class DllChannelInfo {
public:
    std::string m_strName;
    uint32_t m_dwId = 0;
    uint16_t m_wLocation = 0;
    uint32_t m_dwFlagKind = 0;
    uint32_t m_dwSignalKind = 0;
    uint32_t m_dwPhase = 0;
    uint8_t m_byUnit = 0;
    int8_t m_chExponent = 0;
    float m_fScale = 0.0f;
    float m_fOffset = 0.0f;
    float m_fFullScale = 0.0f;
    uint8_t m_byHwValid = 0;
    int32_t m_nHwValue = 0;
    float m_fFactor = 1.0f;
    std::list<uint32_t> m_Sensors;
};

typedef std::list<DllChannelInfo> ChannelsInfo_t;

class DllKiteConfig;
class SensorDescription;

class DllCalcultatedQuantitie {
public:
    DllCalcultatedQuantitie();

    // The PQ quantity type of a sensor type code (4000..4042), 0 for none.
    static TPqChannel::PqQuantityType GetQuantityType(uint16_t sensorType);

    std::map<TPqChannel::PqQuantityType, uint8_t> m_Ranks;
    uint32_t m_dwId = 0;
    uint32_t m_dwKind = 0;
    std::string m_strName;
    uint32_t m_dwFlagKind = 0;
    int32_t m_dwSignalKind = 0;
    int32_t m_dwPhase = 0;
    uint8_t m_byUnit = 0;
    uint8_t m_byAux = 0;
    uint32_t m_dwValueA = 0;
    uint32_t m_dwValueB = 0;
    float m_fFullScale = 0.0f;
    uint16_t m_wSensorType = 0;
    uint16_t m_wValueC = 0;
    uint32_t m_dwCardId = 0;
    std::vector<uint16_t> m_ChannelNumbers;
    std::vector<OrvKiteCfgParamFloat_t> m_FloatParams;
    std::vector<OrvKiteCfgParamInteger_t> m_IntParams;
    uint16_t m_wKind = 0;
    uint16_t m_wPosition = 0;
    float m_fClassMax = 0.0f;
    float m_fClassMin = 0.0f;
    int32_t m_nClasses = 0;
    uint8_t m_byHarmonicRank = 0;
    std::list<uint32_t> m_Sensors;

    // The order rank of the quantity's type (0 for a type without one).
    uint8_t Rank() const;
};

// The sort of the quantity list: card, type rank, value C, signal kind,
// phase, harmonic rank.
bool operator<(const DllCalcultatedQuantitie& a, const DllCalcultatedQuantitie& b);

// Parameter descriptions by sensor type, for one load.
typedef std::map<uint32_t, std::vector<OrvKiteSensParamDescr_t>> ParamDescrCache;

class DllKiteConfig {
public:
    DllKiteConfig();
    ~DllKiteConfig();
    DllKiteConfig(const DllKiteConfig&) = delete;
    DllKiteConfig& operator=(const DllKiteConfig&) = delete;

    void Open(uint16_t deviceNumber, const std::string& configFolder, const std::string& sensorFolder);
    // Closes the library's set when this object opened it; otherwise (never
    // opened, or closed already) only writes the level-W line.
    void Close();

    const std::list<DllOrvCircuit>& GetCircuits() const { return m_Circuits; }
    const std::list<DllCalcultatedQuantitie>& GetCalculatedQuantities() const { return m_Quantities; }
    ChannelsInfo_t GetChannels() const { return m_Channels; }
    ChannelsInfo_t GetChannelsOfCircuit(const DllOrvCircuit& circuit) const;
    DllOrvCircuit GetCircuitOfQuantity(const DllCalcultatedQuantitie& quantity) const;
    const DllOrvCircuit& GetCircuitOfChannel(uint32_t channelId) const;
    std::list<uint32_t> GetSensorsOnChannel(uint32_t id) const;
    int32_t GetCardNumberForPqStarter(uint32_t starterId) const;
    uint16_t GetCalcTypeForPqStarter(uint32_t starterId) const;
    const DllChannelInfo* FindChannelBySensor(uint16_t sensorId) const;
    const DllCalcultatedQuantitie* FindQuantityBySensor(uint16_t sensorId) const;
    // Fills the harmonic rank, the number of classes and the class limits of
    // the quantity from its sensor type's descriptions; false when the type
    // has none, or a described value is refused.
    bool GetQuantityParameters(DllCalcultatedQuantitie& quantity, SensorDescription& description);

    std::list<DllOrvCircuit> m_Circuits;
    std::list<DllCalcultatedQuantitie> m_Quantities;
    ChannelsInfo_t m_Channels;
    std::list<uint32_t> m_CircuitSensors;
    OrvKiteSystemInfo_t m_SystemInfo{};
    OrvKitePqInfo_t m_PqInfo{};
    bool m_bOpened = false;
    std::string m_strSensorFolder;
    uint16_t m_wDeviceNumber = 0;
    // The parameter descriptions met during the current load.
    ParamDescrCache m_ParamDescrCache;

private:
    enum class ParamResult { Ok, NoDescriptions, Refused };

    void Load();
    void ReadSystemInfo();
    void ReadPqInfo();
    void ReadCircuits();
    void ReadCalculatedQuantities();
    void ReadChannels();
    void ReadCircuitSensors();
    void CloseIfOpened();
    ParamResult ReadQuantityParameters(DllCalcultatedQuantitie& quantity, SensorDescription& description);
};

// Keeps the sensor-description file of Gaugebook open while it lives.
class SensorDescription {
public:
    SensorDescription(const std::string& folder, const std::string& language);
    ~SensorDescription();
    SensorDescription(const SensorDescription&) = delete;
    SensorDescription& operator=(const SensorDescription&) = delete;

    // True with the descriptions of the type (the vector untouched when there
    // are none); false when they cannot be read.
    bool GetSensorParameters(int32_t sensorType, std::vector<OrvKiteSensParamDescr_t>& out);
};

// A sub-device of the recorder (device ids 1006..1011).
class SubOrv {
public:
    explicit SubOrv(int32_t deviceId);
    std::string m_strName;
    int32_t m_nIndex = -1;
};

std::string GetTerminalBlockName(const DllChannelInfo& channel);
DeviceType_t GetDeviceType(uint32_t id);
// The PQ unit of a Kite unit code (low 8 bits); 0 (no unit) for an unknown
// code, after the "Invalid Unit found in file:" line.
PqUnit ToPqUnit(uint32_t kiteUnit);
uint8_t ToPqPhase(const uint32_t& phase);
void AppendLastError(std::string& message);
void AppendSensLastError(std::string& message);

} // namespace HarlVontar
