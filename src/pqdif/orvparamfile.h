// The configuration files of a waveform conversion: the Wren parameter
// file, and the Kite configuration set read through the Quillset exports.
// Both parse everything in their constructor and answer IOrvConfigurationFile.
//
// Usage:
//   HarlVontar::TOrvWrenParamFileWaveform param(path);
//   for (uint32_t i = 0; i < param.GetNbrOfCircuits(); ++i)
//       use(param.GetCircuitName(i), param.GetCircuitChannelInfo(i));
#pragma once

#include "src/pqdif/iorvfile.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

    // folder: the configuration set of the recorder.
    explicit TOrvKiteParamFileWaveform(const std::string& configFolder);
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
};

} // namespace HarlVontar
