// Reader of a Wren PQ parameter file ("pqcfg%02u.bin"): header, physical
// channels, calculated quantities, output signals and sensors.
//
// Usage:
//   TParamFilePQ pq(&file, nullptr);
//   const PQ_HEADER& h = pq.GetHeader(nullptr);
//   PQ_PHYS_CHANNEL ch; while (pq.GetNextPhysicalChannel(&ch, nullptr)) ...
//   PQ_CALC_QUANTITY q; while (pq.GetNextCalcQuantity(&q, nullptr)) ...
//   int value; if (pq.GetSensor(id, &value, nullptr) >= 0) pq.GetCalcQuantity(value, &q, nullptr);
// The file is read lazily: each call reads only as far as it needs (levels
// 0 header, 1 physical channels and the count of calculated quantities,
// 2 count of output signals, 3 count of sensors, 4 sensor table).  The
// counts are 16-bit big-endian and the records they announce must lie in the
// file.  Failures throw EOrv32LogException (60610-60660, type texts
// 60710-60712); short reads with the file's exceptions on raise the file's
// own exception (50103) first.
#pragma once

#include "OrvCommon/CFile.h"
#include "platform/win32/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One physical input as the reader hands it out (the first four bytes of its
// record and its physical index: the record number, 255 when the record has
// no input).
struct PQ_PHYS_CHANNEL {
    BYTE byInputCode; // 0..63: group = code / 8, input = code % 8
    BYTE byInputKind; // 0 none, 1 and 3 voltage, 2 current
    BYTE byPhase;     // phase (the 1-based index of the input within its kind)
    BYTE byCircuit;   // 0 = not assigned
    BYTE byPhysIndex;
};
static_assert(sizeof(PQ_PHYS_CHANNEL) == 5, "physical-channel entry of 5 bytes");

struct PQ_HEADER {
    char cVersion;
    WORD wConfigVersion;
    BYTE byYear; // years since 1900
    BYTE byMonth;
    BYTE byDay;
    BYTE byHour;
    BYTE byMinute;
    BYTE bySecond;
    WORD wWord10;
    BYTE byParamSet;    // PQ card number
    BYTE byBoard;       // 0..2
    WORD wSamplingRate; // sizes the harmonic channels
    WORD wWord16;
    char cNetFrequency; // '2' 50 Hz, '<' 60 Hz
    BYTE byByte86;
    DWORD dwMinMax; // 0: the card also records minimum and maximum RMS values
};

struct PQ_CALC_QUANTITY {
    WORD wId; // in file byte order
    BYTE byQuantityCode;
    char szName[16];
    BYTE byUnit;
    BYTE byValueFormat;
    BYTE byOption;
    float fReference;
    float fGain;
    float fOffset;
    DWORD dwWord38;
    float fLimitLow;
    float fLimitHigh;
    BYTE byVariant;
    PQ_PHYS_CHANNEL aInputs[3];
};

// Texts of sensor types: a block of comma-separated lines with an index of
// 16-bit line offsets per type number (0 = no entry).
class TTypeTextTable {
public:
    // Not loaded: every lookup gives no entry.
    TTypeTextTable() = default;

    // Takes the index and the text block as they are.
    void Set(std::vector<uint16_t> index, std::string text);
    // Builds the index from lines "<type>,<text>[,...]" separated by CR LF,
    // LF or CR.  Lines that do not begin with a type number are kept in the
    // text but not indexed; a later line of the same type replaces an earlier
    // one.  Text beyond 65535 bytes is not indexed.
    void LoadLines(const std::string& lines);

    bool IsLoaded() const { return m_bLoaded; }

    // The text of a type: true with the text when the entry gives one, false
    // when the table has none for it (not loaded, or an entry whose fields
    // do not end within 200 characters).  Throws EOrv32LogException (kind 2,
    // code 23): 60710 type out of the index, 60711 offset 0, 60712 the
    // entry's leading number is another type.
    bool Lookup(int type, std::string& text) const;

private:
    bool m_bLoaded = false;
    std::vector<uint16_t> m_Index;
    std::string m_Text;
};

class TParamFilePQ {
public:
    static constexpr int kHeaderSize = 88;
    static constexpr int kPhysRecordSize = 10;
    static constexpr int kCalcRecordSize = 54;
    static constexpr int kSignalRecordSize = 8;
    static constexpr int kSensorRecordSize = 36;
    static constexpr int kMaxPhysChannels = 18;

    TParamFilePQ(CFile* file, const TTypeTextTable* texts);
    ~TParamFilePQ();
    TParamFilePQ(const TParamFilePQ&) = delete;
    TParamFilePQ& operator=(const TParamFilePQ&) = delete;

    // With a buffer (88 bytes) the header is read again into it.
    const PQ_HEADER& GetHeader(BYTE* pRawHeader);
    // 1 with the next entry (and its 10-byte record), 0 after the last.
    int GetNextPhysicalChannel(PQ_PHYS_CHANNEL* pEntry, BYTE* pRaw);
    // 1 with the next calculated quantity (and its 54-byte record), 0 after
    // the last.
    int GetNextCalcQuantity(PQ_CALC_QUANTITY* pDestBuf, BYTE* pRaw);
    // 1 with calculated quantity n; 0 without reading when n is outside
    // 0..count-1.
    int GetCalcQuantity(int n, PQ_CALC_QUANTITY* pDestBuf, BYTE* pRaw);
    // The type (0..255) of the first sensor with the id, its value through
    // pValue and, with pText, the type's text; -1 when no sensor has the id
    // (value and text untouched).
    int GetSensor(WORD id, int* pValue, std::string* pText);

    int GetPhysChannelCount();
    int GetCalcQuantityCount();
    int GetOutputSignalCount();
    int GetSensorCount();

    // The text of a sensor type: the table's text, "type %3d" when the table
    // has no entry, empty without a table.
    std::string GetTypeText(int type) const;

private:
    struct Sensor {
        WORD wId;
        BYTE byType;
        int32_t nValue;
        int32_t nPosition;
    };

    void EnsureLevel(int level);
    void LoadHeader();
    void LoadPhysChannels();
    void LoadOutputCount();
    void LoadSensorCount();
    void LoadSensors();
    // Reads a 16-bit big-endian count at the file's position and checks that
    // the records it announces lie in the file.
    int ReadCount(int recordSize, int* pBehind);
    void ReadHeaderBytes(BYTE* raw);
    // Reads physical-channel record n into raw and its table entry.
    const PQ_PHYS_CHANNEL& ReadPhysRecord(int n, BYTE* raw);
    void ReadCalc(int n, PQ_CALC_QUANTITY* pDestBuf, BYTE* pRaw);
    PQ_PHYS_CHANNEL InputEntry(BYTE number) const;

    CFile* m_pFile;
    bool m_bHeadOk = false;
    PQ_HEADER m_Header{};
    int m_nNextPhyChannel = 0;
    int m_nNextCalcQuantity = 0;
    int m_nPhyChannels = -1;
    int m_nPhyAnnounced = 0;
    int m_nPhyPosition = 0;
    int m_nCalcQuantities = -1;
    int m_nCalcPosition = 0;
    int m_nOutputSignals = -1;
    int m_nOutputPosition = 0;
    int m_nSensors = -1;
    int m_nSensorPosition = 0;
    bool m_bSensorsLoaded = false;
    PQ_PHYS_CHANNEL m_PhysTable[kMaxPhysChannels]{};
    std::unique_ptr<Sensor[]> m_pSensors;
    const TTypeTextTable* m_pTexts;
};
