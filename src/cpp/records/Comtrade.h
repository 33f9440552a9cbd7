// TConsolidInfo: one downloaded record written as a COMTRADE file pair of
// the 1999 revision: the configuration file (".cfg") and the data file
// (".dat", ASCII or binary), from the channel descriptions, the recorder's
// identity and the record header.
//
// Usage:
//   TConsolidInfo c(50);
//   c.SetIdentity(id); c.SetWordCount(words);        // Lark / Wren
//   c.AddChannel(item) ...  or  c.AddKiteChannel(desc) ...
//   c.SetRecordHeader(header);
//   c.WriteCfg(name + ".cfg", ascii);
//   bool whole = c.WriteDat(recordFile, name + ".dat", ascii);
//   if (!whole) c.WriteCfg(name + ".cfg", ascii);  // announces what was written
#pragma once

#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/records/RecordHeader.h"

#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFile;

// Failure numbers of the COMTRADE writer.
enum : int {
    COMTRADE_ANALOG_WORD = 56200,
    COMTRADE_ANALOG6_WORD = 56201,
    COMTRADE_DIGITAL_WORD = 56202,
    COMTRADE_DIGITAL5_WORD = 56203,
    COMTRADE_KITE_WORD = 56204,
    COMTRADE_NO_SAMPLES = 56210,
    COMTRADE_NO_ROW = 56211,
    COMTRADE_SHORT_RECORD = 56212,
    COMTRADE_NO_RATE = 56213,
    COMTRADE_NO_TEMPORARY = 56214,
    COMTRADE_MOVE = 56215
};

// The text of an (IEC 61850 SI unit, power of ten) pair, empty when unknown.
const char* LookUpUnit(int unit, int multiplier);

class TInfoChannel {
public:
    virtual ~TInfoChannel() = default;
    virtual bool IsDigital() const = 0;
    const char* GetName() const { return m_szName; }
    uint16_t GetWordIndex() const { return m_wWordIndex; }

protected:
    void SetName(const char* name, size_t size);
    char m_szName[33] = {};
    uint16_t m_wWordIndex = 0;
};

class TInfoAnaChannel : public TInfoChannel {
public:
    explicit TInfoAnaChannel(const OrvKiteRecordChannel_t& desc);
    // A parameter-file item of kind 1 or 6.
    explicit TInfoAnaChannel(const uint8_t* item);
    bool IsDigital() const override { return false; }
    void SetSampleRate(uint32_t rateMilliHz);

    float GetA() const { return m_fA; }
    float GetB() const { return m_fB; }
    uint8_t GetCcbm() const { return m_byCcbm; }
    uint8_t GetFlags() const { return m_byFlags; }
    bool HasRatio() const { return m_bHasRatio != 0; }
    float GetPrimary() const { return m_fPrimary; }
    float GetSecondary() const { return m_fSecondary; }
    const char* GetUnit() const { return m_szUnit; }
    int GetKind() const { return m_Kind; }
    int GetPhase() const { return m_Phase; }
    int GetWidth() const { return m_Width; }
    bool IsRms() const { return m_bRms != 0; }

private:
    float m_fA = 1;
    float m_fB = 0;
    uint8_t m_byCcbm = 0;
    uint8_t m_byFlags = 0;
    int32_t m_bHasRatio = 0;
    float m_fPrimary = 1;
    float m_fSecondary = 1;
    char m_szUnit[7] = {};
    int32_t m_Kind = 0;
    int32_t m_Phase = 0;
    int32_t m_Width = 2;
    uint8_t m_bRms = 0;
};

class TInfoDigiChannel : public TInfoChannel {
public:
    explicit TInfoDigiChannel(const OrvKiteRecordChannel_t& desc);
    // A parameter-file item of kind 2 or 5.
    TInfoDigiChannel(const uint8_t* item, bool noValue128);
    bool IsDigital() const override { return true; }
    void SetBit(unsigned bit);
    uint16_t GetMask() const { return m_wMask; }
    bool IsNoValue128() const { return m_bNoValue128 != 0; }

private:
    uint16_t m_wMask = 0;
    uint8_t m_bNoValue128 = 0;
};

class TConsolidInfo {
public:
    explicit TConsolidInfo(uint8_t nominalFrequency);

    void SetIdentity(const OrvIdentityRecord& identity);
    void SetWordCount(uint16_t words) { m_WordCount = words; }
    void SetRecordHeader(const OrvRecordHeader& header);
    bool AddChannel(const uint8_t* item);
    // 0 accepted, 1 refused.
    int AddKiteChannel(const OrvKiteRecordChannel_t& desc);

    void WriteCfg(const std::string& fileName, bool ascii);
    bool WriteDat(CFile& record, const std::string& fileName, bool ascii);

    static std::string FormatTimeStamp(const uint8_t* time, double offsetSeconds);

    uint32_t GetAnalogCount() const { return m_AnalogCount; }
    uint32_t GetDigitalCount() const { return m_DigitalCount; }
    uint32_t GetLastSample() const { return m_RecordHeader.LastSample; }
    const std::vector<std::unique_ptr<TInfoChannel>>& GetChannels() const { return m_pChannels; }

private:
    // Where a channel's value lies in a sample row, prepared once for all
    // rows of the data file.
    struct TAnalogSlot {
        uint32_t hi;   // byte offset of the high byte
        uint32_t lo;   // byte offset of the low byte
        uint16_t mask; // bits of the value kept
        uint8_t shift; // Lark 12-bit samples: the value is shifted up by 4
    };
    struct TDigitalSlot {
        uint32_t at;   // byte offset of the word (Lark: of its byte)
        uint16_t mask; // the bit tested
        bool noValue128;
    };
    // A run of analog channels whose words follow each other in the row.
    struct TAnalogRun {
        uint32_t first; // index of the first slot
        uint32_t count;
    };
    // The digital channels of one word of a binary row (up to 16 of them).
    struct TDigitalGroup {
        uint32_t first; // index of the first slot
        uint32_t count;
        // All 16 test the bits of one word in order (bit 0 first): the
        // word packs at once; noValueBits are those that read 128 as 0.
        bool wholeWord;
        uint16_t noValueBits;
    };

    bool IsLark() const { return m_OrvRef.OrvType == ORV_TYPE_LARK; }
    void PrepareSlots();
    static int DecodeLarkWord(const uint8_t* row, const TAnalogSlot& s);
    static int DecodeWrenWord(const uint8_t* row, const TAnalogSlot& s);
    template <bool kLark>
    static bool DigitalValue(const uint8_t* row, const TDigitalSlot& s);
    template <bool kLark>
    char* FormatAsciiRow(const uint8_t* row, char* out) const;
    template <bool kLark>
    uint8_t* FillBinaryRow(const uint8_t* row, uint8_t* out) const;

    uint32_t m_WordCount = 0;
    uint32_t m_AnalogCount = 0;
    uint32_t m_DigitalCount = 0;
    std::vector<std::unique_ptr<TInfoChannel>> m_pChannels;
    uint8_t m_byNominalFrequency;
    OrvIdentityRecord m_OrvRef{};
    OrvRecordHeader m_RecordHeader{};
    // Rows of the record file in front of the first sample converted.
    uint32_t m_LeadRows = 0;
    // The channels split by class, in list order.
    std::vector<const TInfoAnaChannel*> m_Analogs;
    std::vector<const TInfoDigiChannel*> m_Digitals;
    // Prepared by WriteDat.
    std::vector<TAnalogSlot> m_AnalogSlots;
    std::vector<TAnalogRun> m_AnalogRuns;
    std::vector<TDigitalSlot> m_DigitalSlots;
    std::vector<TDigitalGroup> m_DigitalGroups;
};
