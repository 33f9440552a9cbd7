// The configuration files of a conversion: for waveform records the Wren
// parameter file and the Kite configuration set read through the Quillset
// exports; for PQ value logs the PQ configuration of either series, whose
// channels become circuits, channel entries and channel identifiers.  All
// parse everything in their constructor and answer IOrvConfigurationFile.
//
// Usage:
//   HarlVontar::TOrvWrenParamFileWaveform param(path);
//   for (uint32_t i = 0; i < param.GetNbrOfCircuits(); ++i)
//       use(param.GetCircuitName(i), param.GetCircuitChannelInfo(i));
//   HarlVontar::TOrvWrenParamFilePQ pq(folder);       // "param_s", "pqcfgNN.bin"
//   TOrvTemporaryPQFile<isChannelWren> f(tmp, from, to, pq.GetPqConfig(), &pq.GetChannelIdentifiers());
#pragma once

#include "src/pqdif/iorvfile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TPqChannel;
class TPqConfig;
class TPqConfigWren;
class TPqConfigKite;

namespace HarlVontar {

// Units, quantity, characteristic and prefix factor of a unit text.
struct TUnitInfo {
    uint32_t QuantityUnitsID = 0;
    uint32_t QuantityMeasuredID = 0;
    GUID QuantityCharacteristicID{};
    float PrefixFactor = 1.0f;
};

class TOrvWrenParamFileWaveform : public IOrvConfigurationFile {
public:
    class UnsupportedFileVersion : public std::runtime_error {
    public:
        UnsupportedFileVersion(const std::string& fileName, char version)
            : std::runtime_error("Unsupported file version (" + fileName +
                                 ")Version : " + std::string(1, version))
        {}
    };

    explicit TOrvWrenParamFileWaveform(const std::string& paramFileName);

    uint32_t GetNbrOfCircuits() override { return m_CircuitCount; }
    std::string GetCircuitName(uint32_t index) override;
    ChannelInfoList_t GetCircuitChannelInfo(uint32_t index) override;
    char GetVersion() const { return static_cast<char>(m_Version); }

    // 1000 for a kilo prefix in front of a unit, else 1.
    static float GetUnitFactor(const std::string& text);
    static TUnitInfo ParseUnitText(const std::string& text);
    // Total length of an input structure of the kind, 0 for an unknown kind.
    static uint32_t GetStructLength(uint8_t kind);

private:
    void ReadFileHeader();
    bool SeekTag(uint16_t wanted, uint16_t endTag);
    void ReadHeader();
    void ReadBody();
    void Read(void* buffer, size_t size, const std::string& text);
    void Skip(uint64_t size);
    void AddChannel(const uint8_t* s, bool sensor);

    uint8_t m_CircuitCount = 0;
    uint8_t m_TitleCount = 0;
    uint8_t m_EventGroupCount = 0;
    uint8_t m_Version = 0;
    uint16_t m_ChannelNumber = 0;
    bool m_Filler = false;
    uint64_t m_Position = 0;
    std::vector<std::string> CircuitNames;
    std::vector<ChannelInfoList_t> ChannelInfoPerCircuit;
};

class TOrvKiteParamFileWaveform : public IOrvConfigurationFile {
public:
    struct TId {
        uint32_t Id;
        int32_t Position;
    };

    // folder: the configuration set of recorder `unit` (a set of another
    // unit is refused, naming its file and both units).
    TOrvKiteParamFileWaveform(const std::string& configFolder, uint16_t unit);
    ~TOrvKiteParamFileWaveform() override;

    uint32_t GetNbrOfCircuits() override { return static_cast<uint32_t>(ChannelInfoPerCircuit.size()); }
    std::string GetCircuitName(uint32_t index) override;
    ChannelInfoList_t GetCircuitChannelInfo(uint32_t index) override;

    static uint32_t UnitsOfCode(uint8_t unitCode);
    // The library's last error as a trace text.
    static std::string GetLastErrorText();

private:
    void EnumerateCircuits();
    std::vector<TId> GetIds(uint16_t count, const uint32_t* members, int kind, const char* name);
    ChannelInfoList_t GetInfoList(const std::vector<TId>& ids, int kind, const char* name);

    std::vector<std::string> CircuitNames;
    std::vector<ChannelInfoList_t> ChannelInfoPerCircuit;
    uint16_t m_Unit;
};

// The key under which the values of a PQ channel are found in the periodic
// data.
struct TChannelIdentifier {
    uint16_t Circuit = 0;
    uint16_t InputNumber = 0;
    uint8_t Phase = 0;
    uint32_t ChannelType = 0;
    uint32_t QuantityType = 0;
    uint32_t HarmonicRank = 0;
};

using ChannelIdentifiers_t = std::map<int32_t, TChannelIdentifier>;

// The PQ channels of one recorder's PQ configuration as circuits with their
// channel entries, and one identifier per usable channel by channel number.
class TOrvParamFilePQ : public IOrvConfigurationFile {
public:
    explicit TOrvParamFilePQ(const std::string& folder);
    ~TOrvParamFilePQ() override;

    uint32_t GetNbrOfCircuits() override;
    std::string GetCircuitName(uint32_t index) override;
    ChannelInfoList_t GetCircuitChannelInfo(uint32_t index) override;
    const ChannelIdentifiers_t& GetChannelIdentifiers() const { return ChannelIdentifiers; }

    virtual TPqConfig* GetPqConfig() = 0;
    virtual int32_t GetQuantityUnitsID(const TPqChannel& channel) = 0;
    virtual int32_t GetHarmonicUnitsID(const TPqChannel& channel) = 0;
    virtual std::string GetChannelDescription(const TPqChannel& channel, int32_t quantityMeasured,
                                              int32_t phase, const GUID& characteristic) = 0;
    virtual TChannelIdentifier GetChannelIdentifier(const TPqChannel& channel) = 0;

    // The code tables; the arguments are the low byte of the channel's codes.
    static GUID ToQuantityCharacteristicID(uint8_t quantityType);
    static int32_t ToPhaseID(uint8_t phaseCode, const GUID& characteristic);
    static GUID ToValueTypeID(uint8_t quantityType, bool& isMinMax);
    static int32_t ToQuantityMeasuredID(uint8_t channelType);
    static int32_t ToQuantityUnitsID(uint8_t unitCode);
    // "[V A] ", "[I TOT] ", "[NA NA] ".
    static std::string GetChannelPrefix(int32_t quantityMeasured, int32_t phase);
    // "RMS", "HRMS", ...; empty for a characteristic without a name.
    static std::string GetQuantityName(const GUID& characteristic);
    static std::string GetChannelDescription(int32_t quantityMeasured, int32_t phase,
                                             const GUID& characteristic);
    static std::string GetChannelDescription(int32_t quantityMeasured, int32_t phase,
                                             const GUID& characteristic, int32_t rank);

protected:
    // std::runtime_error "Circuit id <n> is not available" for an unknown number.
    uint32_t GetCircuitIndex(uint16_t circuit) const;
    // Unnamed circuits: "Circuit " and the circuit number, or with
    // nameByPosition its position among the circuits.
    void BuildCircuits(const TPqConfig& configuration, bool nameByPosition);
    // minMaxJoins: minimum and maximum value types join the average series
    // of their channel; traceEntries: a trace line per entry made.
    void BuildChannelInfo(const TPqConfig& configuration, bool minMaxJoins, bool traceEntries);

    std::vector<std::string> CircuitNames;
    std::vector<ChannelInfoList_t> ChannelInfoPerCircuit;
    std::map<uint16_t, uint32_t> CircuitIndexById;
    ChannelIdentifiers_t ChannelIdentifiers;
};

// The PQ configuration of a Wren: the PQ card files of the parameter folder.
class TOrvWrenParamFilePQ : public TOrvParamFilePQ {
public:
    explicit TOrvWrenParamFilePQ(const std::string& folder);
    ~TOrvWrenParamFilePQ() override;

    TPqConfig* GetPqConfig() override;
    int32_t GetQuantityUnitsID(const TPqChannel& channel) override;
    int32_t GetHarmonicUnitsID(const TPqChannel& channel) override;
    std::string GetChannelDescription(const TPqChannel& channel, int32_t quantityMeasured, int32_t phase,
                                      const GUID& characteristic) override;
    TChannelIdentifier GetChannelIdentifier(const TPqChannel& channel) override;

private:
    std::unique_ptr<TPqConfigWren> m_Config;
};

// The PQ configuration of a Kite: its configuration set (folder + "Config")
// with the extra channels that the header words of the periodic file
// "TmpPq.p" of the same folder ask for.
class TOrvKiteParamFilePQ : public TOrvParamFilePQ {
public:
    TOrvKiteParamFilePQ(uint16_t deviceNumber, const std::string& folder, const std::string& sensorFolder);
    ~TOrvKiteParamFilePQ() override;

    TPqConfig* GetPqConfig() override;
    int32_t GetQuantityUnitsID(const TPqChannel& channel) override;
    int32_t GetHarmonicUnitsID(const TPqChannel& channel) override;
    std::string GetChannelDescription(const TPqChannel& channel, int32_t quantityMeasured, int32_t phase,
                                      const GUID& characteristic) override;
    TChannelIdentifier GetChannelIdentifier(const TPqChannel& channel) override;

    // The periodic file of a parameter folder.
    static std::string PeriodicFilePath(const std::string& folder);

private:
    std::unique_ptr<TPqConfigKite> m_Config;
};

} // namespace HarlVontar
