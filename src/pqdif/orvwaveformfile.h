// The waveform temporary files of a record conversion: a downloaded Wren
// record and a downloaded Kite record, each a record description and rows
// of big-endian 16-bit samples.
//
// Usage:
//   HarlVontar::TOrvWrenTemporaryWaveformFile rec(path);   // reads and checks the descriptive part
//   ValueSerie_t v = rec.GetChannelValues(1);            // raw samples of channel 1
// A record whose rate is 0, whose sample width is below 2 or whose sample
// block is shorter than rows x channels x width is refused
// (IOrvFile::FileReadFailed).  The sample block is read once, in blocks,
// and kept for the following channels when it is not too large.
#pragma once

#include "src/pqdif/iorvfile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace HarlVontar {

// What the two series share: the record description and the sample rows.
class TOrvWaveformFile : public IOrvTemporaryFile {
public:
    uint16_t GetRecorderType() override { return m_RecorderType; }
    std::string GetRecorderName() override { return m_RecorderName; }
    uint32_t GetNbrOfChannels() override { return m_NbrOfChannels; }
    uint32_t GetNbrOfMeasurements() const { return m_NbrOfMeasurements; }
    uint8_t GetSampleWidth() const { return m_SampleWidth; }
    uint64_t GetDataOffset() const { return m_DataOffset; }

    // Sample blocks up to this many bytes are kept after the first read.
    static constexpr uint64_t MaxCachedBytes = 512ull * 1024 * 1024;

protected:
    explicit TOrvWaveformFile(const std::string& fileName);
    // The 174-byte record description: rate, pre-trigger samples, rows,
    // channels, width, flags and time stamp at 44, 48, 52, 56, 58, 59, 60.
    void ParseRecordDescription(const uint8_t* desc);
    // Checks that the sample rows fit in the file from dataOffset.
    void SetDataOffset(uint64_t dataOffset);
    // The samples at the position of every row.
    ValueSerie_t ReadColumn(uint32_t position);
    // The same as 16-bit samples from the kept sample block; false when the
    // block is not kept (too large, or a single channel).
    bool ReadColumnSamples(uint32_t position, std::vector<int16_t>& samples);
    static std::string Name24(const uint8_t* bytes);

    uint16_t m_RecorderType = 0;
    uint8_t m_HeaderBytes[2] = {0, 0};
    std::string m_RecorderName;
    uint32_t m_NbrOfMeasurements = 0;
    uint32_t m_NbrOfChannels = 0;
    uint8_t m_SampleWidth = 0;
    uint64_t m_DataOffset = 0;

private:
    void ReadRows(uint32_t position, ValueSerie_t* column);
    // Reads the sample block into the cache once, when it is kept; whether
    // it is.
    bool Cache(uint32_t position);
    // The cached samples at the position of every row, appended to out.
    template <class Value>
    void CopyCached(uint32_t position, std::vector<Value>& out) const;
    // The kept samples, one run of every row's samples per channel, in
    // channel order.  Behind them the rows being read.
    // Anonymous memory asked for in large pages and mapped in one go, so
    // that filling it does not fault page after page.
    struct SampleCache {
        int16_t* data = nullptr;
        uint8_t* staging = nullptr;
        size_t bytes = 0;
        SampleCache() = default;
        SampleCache(const SampleCache&) = delete;
        SampleCache& operator=(const SampleCache&) = delete;
        ~SampleCache() { Release(); }
        void Allocate(size_t samples, size_t stagingBytes);
        void Release();
        int16_t* get() const { return data; }
    };
    SampleCache m_Cache;
    bool m_Cached = false;
};

class TOrvWrenTemporaryWaveformFile : public TOrvWaveformFile {
public:
    explicit TOrvWrenTemporaryWaveformFile(const std::string& dataFileName);
    // FileReadFailed for a channel the rows do not hold.
    ValueSerie_t GetChannelValues(uint32_t channel) override;
    bool GetChannelSamples(uint32_t channel, std::vector<int16_t>& samples) override;
    bool HasChannel(uint16_t channel) override { return channel < m_NbrOfChannels; }
    uint8_t GetParamInfoCount() const { return m_ParamInfoCount; }

private:
    void ReadHeader();
    void ReadParamInfo();
    void ReadRecordDescription();

    uint8_t m_ParamInfo = 0;
    uint8_t m_ParamInfoCount = 0;
};

class TOrvKiteTemporaryWaveformFile : public TOrvWaveformFile {
public:
    explicit TOrvKiteTemporaryWaveformFile(const std::string& dataFileName);
    // Empty for a channel the channel table does not hold.
    ValueSerie_t GetChannelValues(uint32_t channel) override;
    bool GetChannelSamples(uint32_t channel, std::vector<int16_t>& samples) override;
    bool HasChannel(uint16_t channel) override { return m_ChannelMap.count(channel) != 0; }
    const std::map<uint16_t, uint16_t>& GetChannelMap() const { return m_ChannelMap; }

private:
    void ReadHeader();
    void ReadRecordDescription();
    void SkipConsolidationData();
    void ReadChannelLayout();
    uint16_t ReadWord(const std::string& text);

    std::map<uint16_t, uint16_t> m_ChannelMap; // channel number -> position in a row
    uint64_t m_Position = 0;                   // of the walk through the tagged area
};

} // namespace HarlVontar
