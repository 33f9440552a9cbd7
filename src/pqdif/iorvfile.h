// The bases of the device files read by the record conversion: a file owned
// with its name, the temporary files that hold the samples or PQ values of
// one download, and the parameter or configuration files that describe the
// recorder's circuits and channels.
//
// Usage:
//   class TMyFile : public HarlVontar::IOrvTemporaryFile {
//       TMyFile(const std::string& name) : IOrvTemporaryFile(name, true) { ...read m_File... }
//   };
// A file that cannot be opened throws IOrvFile::InvalidFile "Cannot open file <name>";
// a reader that finds less than it expects throws IOrvFile::FileReadFailed.
#pragma once

#include "src/pqdif/orvrecords.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace HarlVontar {

// Time axis of a channel of a temporary file.
struct TChannelTimeInfo {
    double StartDate = 0.0;      // date-time of the first sample, days since 1899-12-30
    double SampleInterval = 0.0; // seconds between two samples
    double TimeOffset = 0.0;     // seconds subtracted from every sample time (pre-trigger time)
};

using ValueSerie_t = std::vector<double>;

class IOrvFile {
public:
    class InvalidFile : public std::runtime_error {
    public:
        explicit InvalidFile(const std::string& text) : std::runtime_error(text) {}
    };
    class FileReadFailed : public std::runtime_error {
    public:
        explicit FileReadFailed(const std::string& text) : std::runtime_error(text) {}
    };

    IOrvFile(const std::string& fileName, bool open);
    virtual ~IOrvFile();
    IOrvFile(const IOrvFile&) = delete;
    IOrvFile& operator=(const IOrvFile&) = delete;

    const std::string& GetFileName() const { return m_FileName; }

protected:
    // Reads exactly size bytes at offset; FileReadFailed with text otherwise.
    void ReadAt(uint64_t offset, void* buffer, size_t size, const std::string& text);
    // The size of the open file in bytes; FileReadFailed with text when it cannot be told.
    uint64_t FileSize(const std::string& text);

    FILE* m_File = nullptr;
    std::string m_FileName;
};

class IOrvTemporaryFile : public IOrvFile {
public:
    IOrvTemporaryFile(const std::string& fileName, bool open);

    virtual uint16_t GetRecorderType() = 0;
    virtual std::string GetRecorderName() = 0;
    virtual uint32_t GetNbrOfChannels() = 0;
    virtual ValueSerie_t GetChannelValues(uint32_t channel) = 0;
    // The channel's raw 16-bit samples, when the file holds them as such
    // (GetChannelValues gives them as doubles); false otherwise.
    virtual bool GetChannelSamples(uint32_t channel, std::vector<int16_t>& samples);
    virtual TChannelTimeInfo GetChannelTime(uint32_t channel);
    virtual double GetChannelStartDate(uint32_t channel);
    virtual double ReadTriggerTime();
    virtual bool HasChannel(uint16_t channel);
    virtual int32_t GetTriggerMethodID();

protected:
    TChannelTimeInfo m_ChannelTime;
    int32_t m_TriggerMethodID = 0;
};

class IOrvConfigurationFile : public IOrvFile {
public:
    IOrvConfigurationFile(const std::string& fileName, bool open);

    // Circuits counted as the configuration holds them; more than 255 are not cut.
    virtual uint32_t GetNbrOfCircuits() = 0;
    virtual std::string GetCircuitName(uint32_t index) = 0;
    virtual ChannelInfoList_t GetCircuitChannelInfo(uint32_t index) = 0;
};

// Date-time of a nine-byte device time stamp: year - 1900, month, day, hour,
// minute, second, hundredths, hundreds of microseconds, microseconds.
// Sysutils::EConvertError for fields outside the calendar or the clock.
double DecodeDeviceTime(const uint8_t bytes[9]);

inline uint16_t SwapBytes16(uint16_t v)
{
    return static_cast<uint16_t>(((v >> 8) & 0xFF) | ((v & 0xFF) << 8));
}

} // namespace HarlVontar
