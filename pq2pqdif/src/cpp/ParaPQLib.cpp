// Wren PQ parameter file reader.
#include "ParaPQLib.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/RuntimeAssert.h"

#include <cstdio>
#include <cstring>

namespace {

// Traces the error first and then throws it, so a caller never continues after a failed check. The
// number identifies the failed check in both the trace and the exception.
[[noreturn]] void Fail(int kind, int number, int code, const char* what)
{
    CORVANE_TRACE('E') << "TParamFilePQ: " << what << " (" << number << ")";
    throw EOrv32LogException(kind, number, code);
}

// Counted from the first digit of the entry and covers number, comma and text together. The
// character that ends the text must lie within it, so after "12," the text may have at most 196
// characters.
const int kMaxEntryChars = 200;

// A zero byte counts as a line end because Lookup reads '\0' past the end of the text block.
bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

// The leading type number of an entry: 1 to 8 digits followed by a comma or
// by CR LF; -1 otherwise.
int LeadingNumber(const std::string& text, size_t at)
{
    int value = 0;
    size_t i = at;
    // Up to nine digits are taken so that a number that is too long shows up as nine and is
    // rejected below; nine digits still fit an int.
    while (i < text.size() && i - at < 9 && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    const size_t digits = i - at;
    if (digits < 1 || digits > 8)
        return -1;
    if (i < text.size() && text[i] == ',')
        return value;
    // A number ended by a bare LF, or by the end of the text, is not accepted: "12\r\n" gives 12,
    // "12\n" gives -1.
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n')
        return value;
    return -1;
}

} // namespace

// ---- type texts ------------------------------------------------------------

void TTypeTextTable::Set(std::vector<uint16_t> index, std::string text)
{
    m_Index = std::move(index);
    m_Text = std::move(text);
    m_bLoaded = true;
}

// Builds an index from type number to the offset of its line, which Lookup then reads directly.
// For "5,Foo\r\n" the stored text is "\n5,Foo\r\n" and the index gets six elements, with 1 at
// position 5 and 0 (no entry) elsewhere. When a type occurs twice the later line wins, and lines
// without a leading number are skipped.
void TTypeTextTable::LoadLines(const std::string& lines)
{
    // Offset 0 means "no entry", so the text block begins with a line end.
    std::string text = "\n" + lines;
    std::vector<uint16_t> index;
    size_t at = 1;
    // Offsets are kept in 16 bits, so a line that starts beyond 65535 cannot be indexed and the
    // scan stops there.
    while (at < text.size() && at <= 0xFFFF) {
        const int type = LeadingNumber(text, at);
        if (type >= 0 && type <= 0xFFFF) {
            if (index.size() <= static_cast<size_t>(type))
                index.resize(static_cast<size_t>(type) + 1, 0);
            index[static_cast<size_t>(type)] = static_cast<uint16_t>(at);
        }
        const size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            break;
        at = end + 1;
        // CR LF counts as one line end; stepping over the LF puts the next offset on the first
        // character of the next line.
        if (text[end] == '\r' && at < text.size() && text[at] == '\n')
            ++at;
    }
    Set(std::move(index), std::move(text));
}

// Delivers the second field of the entry. It returns false when no table is loaded or the entry
// exceeds kMaxEntryChars, and text then stays unchanged; a type that the index does not cover, or
// whose entry does not match, throws instead.
bool TTypeTextTable::Lookup(int type, std::string& text) const
{
    if (!m_bLoaded)
        return false;
    if (type < 0 || static_cast<size_t>(type) >= m_Index.size()) {
        CORVANE_TRACE('E') << "Type text: type " << type << " outside the table (60710)";
        throw EOrv32LogException(2, 60710, 23);
    }
    const size_t at = m_Index[static_cast<size_t>(type)];
    if (at == 0 || at >= m_Text.size()) {
        CORVANE_TRACE('E') << "Type text: no entry for type " << type << " (60711)";
        throw EOrv32LogException(2, 60711, 23);
    }
    // Set takes index and text separately, so the number in the text is compared with the type
    // asked for before the entry is used.
    if (LeadingNumber(m_Text, at) != type) {
        CORVANE_TRACE('E') << "Type text: entry of type " << type << " holds another type (60712)";
        throw EOrv32LogException(2, 60712, 23);
    }
    // The end of the text block ends a field like a line end.
    auto charAt = [this](size_t k) { return k < m_Text.size() ? m_Text[k] : '\0'; };
    const size_t limit = at + kMaxEntryChars;
    size_t i = at;
    while (i < limit && charAt(i) != ',' && !IsLineEnd(charAt(i)))
        ++i;
    if (i >= limit)
        return false;
    if (charAt(i) != ',') {
        // The first field ends the line: the text is empty.
        text.clear();
        return true;
    }
    size_t j = i + 1;
    while (j < limit && charAt(j) != ',' && !IsLineEnd(charAt(j)))
        ++j;
    if (j >= limit)
        return false;
    text = m_Text.substr(i + 1, j - i - 1);
    return true;
}

// ---- the reader ------------------------------------------------------------

TParamFilePQ::TParamFilePQ(CFile* file, const TTypeTextTable* texts) : m_pFile(file), m_pTexts(texts) {}

TParamFilePQ::~TParamFilePQ() = default;

// Seeks to the start itself, so it works wherever earlier reads left the file position. The buffer
// must hold kHeaderSize bytes.
void TParamFilePQ::ReadHeaderBytes(BYTE* raw)
{
    ORV_RUNTIME_ASSERT(m_pFile != nullptr);
    m_pFile->Seek(0, 0);
    if (m_pFile->Read(raw, kHeaderSize, false) != kHeaderSize)
        Fail(1, 60610, 14, "header shorter than 88 bytes");
}

// Checks the version before any field is stored and sets m_bHeadOk last, so after a failure the
// header still counts as not loaded and the next call reads it again.
void TParamFilePQ::LoadHeader()
{
    BYTE raw[kHeaderSize];
    ReadHeaderBytes(raw);
    const unsigned char v = raw[1];
    // Two separate errors: a byte that is no letter gives 60612, while a letter other than 'A',
    // such as 'B' or 'a', gives 60613.
    if (!((v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z')))
        Fail(2, 60612, 1, "version byte is not a letter");
    if (v != 'A')
        Fail(2, 60613, 1, "version is not 'A'");
    PQ_HEADER h{};
    h.cVersion = static_cast<char>(raw[1]);
    std::memcpy(&h.wConfigVersion, raw + 2, 2);
    h.byYear = raw[4];
    h.byMonth = raw[5];
    h.byDay = raw[6];
    h.byHour = raw[7];
    h.byMinute = raw[8];
    h.bySecond = raw[9];
    std::memcpy(&h.wWord10, raw + 10, 2);
    h.byParamSet = raw[12];
    h.byBoard = raw[13];
    std::memcpy(&h.wSamplingRate, raw + 14, 2);
    std::memcpy(&h.wWord16, raw + 16, 2);
    h.cNetFrequency = static_cast<char>(raw[18]);
    h.byByte86 = raw[86];
    std::memcpy(&h.dwMinMax, raw + 62, 4);
    m_Header = h;
    m_nPhyAnnounced = raw[87];
    // Both numbers are needed later: the kept one bounds m_PhysTable, the announced one locates
    // the data behind the channel records. With 20 announced, 18 are kept but 20 records are
    // skipped.
    m_nPhyChannels = m_nPhyAnnounced > kMaxPhysChannels ? kMaxPhysChannels : m_nPhyAnnounced;
    if (m_nPhyAnnounced > kMaxPhysChannels) {
        CORVANE_TRACE('W') << "TParamFilePQ: " << m_nPhyAnnounced << " physical channels announced, "
                           << kMaxPhysChannels << " kept";
    }
    m_nPhyPosition = kHeaderSize;
    m_bHeadOk = true;
}

// Reads the count at the current file position, high byte first: the bytes 01 02 give 258. It also
// makes sure that all announced records fit in the file, so later loops and allocations can rely
// on the count. *pBehind, the position of the first record, is written only on success.
int TParamFilePQ::ReadCount(int recordSize, int* pBehind)
{
    BYTE b[2];
    if (m_pFile->Read(b, 2, false) != 2)
        Fail(1, 60660, 14, "count short");
    const int count = (b[0] << 8) | b[1];
    const int behind = m_pFile->GetPosition();
    // Computed in 64 bits so that a large count cannot overflow the sum. Records that end exactly
    // at the end of the file are accepted.
    const long long end = static_cast<long long>(behind) + static_cast<long long>(count) * recordSize;
    if (end > m_pFile->GetSize()) {
        CORVANE_TRACE('E') << "TParamFilePQ: " << count << " records of " << recordSize << " bytes at "
                           << behind << " do not fit in the file";
        Fail(1, 60660, 14, "count announces records beyond the end of the file");
    }
    *pBehind = behind;
    return count;
}

// Stores the record in m_PhysTable as well as in raw, so n must be below kMaxPhysChannels. The
// returned reference points into that table.
const PQ_PHYS_CHANNEL& TParamFilePQ::ReadPhysRecord(int n, BYTE* raw)
{
    m_pFile->Seek(m_nPhyPosition + n * kPhysRecordSize, 0);
    if (m_pFile->Read(raw, kPhysRecordSize, false) != kPhysRecordSize)
        Fail(1, 60620, 14, "physical-channel record short");
    PQ_PHYS_CHANNEL& e = m_PhysTable[n];
    e.byInputCode = raw[0];
    e.byInputKind = raw[1];
    e.byPhase = raw[2];
    e.byCircuit = raw[3];
    // 255 marks an entry whose kind byte is 0; otherwise the index is the record's own position,
    // for example 3 for the fourth record.
    e.byPhysIndex = raw[1] != 0 ? static_cast<BYTE>(n) : 255;
    return e;
}

// Fills the whole channel table before the count of calculated quantities is set, because ReadCalc
// resolves its inputs through that table.
void TParamFilePQ::LoadPhysChannels()
{
    ORV_RUNTIME_ASSERT(m_bHeadOk);
    ORV_RUNTIME_ASSERT(m_nPhyChannels >= 0);
    BYTE raw[kPhysRecordSize];
    for (int n = 0; n < m_nPhyChannels; ++n)
        ReadPhysRecord(n, raw);
    // The count follows every announced record, also those beyond the 18 kept.
    m_pFile->Seek(m_nPhyPosition + m_nPhyAnnounced * kPhysRecordSize, 0);
    m_nCalcQuantities = ReadCount(kCalcRecordSize, &m_nCalcPosition);
}

// The sections follow one another without a directory, so the place of this count results from the
// position and count of the section before it.
void TParamFilePQ::LoadOutputCount()
{
    ORV_RUNTIME_ASSERT(m_nCalcQuantities >= 0);
    m_pFile->Seek(m_nCalcPosition + m_nCalcQuantities * kCalcRecordSize, 0);
    m_nOutputSignals = ReadCount(kSignalRecordSize, &m_nOutputPosition);
}

void TParamFilePQ::LoadSensorCount()
{
    ORV_RUNTIME_ASSERT(m_nOutputSignals >= 0);
    m_pFile->Seek(m_nOutputPosition + m_nOutputSignals * kSignalRecordSize, 0);
    m_nSensors = ReadCount(kSensorRecordSize, &m_nSensorPosition);
}

void TParamFilePQ::LoadSensors()
{
    ORV_RUNTIME_ASSERT(m_nSensors >= 0);
    m_pSensors.reset();
    // Filled locally and handed to m_pSensors only when every record was read; a short record
    // throws, frees the array and leaves the sensors marked as not loaded.
    std::unique_ptr<Sensor[]> sensors(new Sensor[static_cast<size_t>(m_nSensors) + 1]);
    for (int n = 0; n < m_nSensors; ++n) {
        const int at = m_nSensorPosition + n * kSensorRecordSize;
        BYTE raw[kSensorRecordSize];
        m_pFile->Seek(at, 0);
        if (m_pFile->Read(raw, kSensorRecordSize, false) != kSensorRecordSize)
            Fail(1, 60650, 14, "sensor record short");
        Sensor& s = sensors[n];
        s.nPosition = at;
        s.byType = raw[1];
        std::memcpy(&s.wId, raw + 4, 2);
        WORD value;
        std::memcpy(&value, raw + 6, 2);
        s.nValue = value;
    }
    m_pSensors = std::move(sensors);
    m_bSensorsLoaded = true;
}

// Loads what a query needs on first use: 0 header, 1 channels and calculated-quantity count, 2
// output-signal count, 3 sensor count, 4 sensor records. The steps must run in this order since
// each one takes its file position from the one before. A negative count means not yet loaded, so
// a valid count of 0 is not read again.
void TParamFilePQ::EnsureLevel(int level)
{
    if (!m_bHeadOk)
        LoadHeader();
    if (level >= 1 && m_nCalcQuantities < 0)
        LoadPhysChannels();
    if (level >= 2 && m_nOutputSignals < 0)
        LoadOutputCount();
    if (level >= 3 && m_nSensors < 0)
        LoadSensorCount();
    if (level >= 4 && !m_bSensorsLoaded)
        LoadSensors();
}

const PQ_HEADER& TParamFilePQ::GetHeader(BYTE* pRawHeader)
{
    // The raw bytes are read before the header is checked, so the caller has them even when the
    // version check throws.
    if (pRawHeader != nullptr)
        ReadHeaderBytes(pRawHeader);
    EnsureLevel(0);
    return m_Header;
}

// Returns 1 and the next channel, or 0 after the last kept one. Either pointer may be null. The
// cursor moves only after a successful read, so a failed record is tried again by the next call.
int TParamFilePQ::GetNextPhysicalChannel(PQ_PHYS_CHANNEL* pEntry, BYTE* pRaw)
{
    EnsureLevel(0);
    if (m_nNextPhyChannel >= m_nPhyChannels)
        return 0;
    BYTE raw[kPhysRecordSize];
    const PQ_PHYS_CHANNEL& e = ReadPhysRecord(m_nNextPhyChannel, raw);
    if (pRaw != nullptr)
        std::memcpy(pRaw, raw, kPhysRecordSize);
    if (pEntry != nullptr)
        *pEntry = e;
    ++m_nNextPhyChannel;
    return 1;
}

// An input number outside the kept channels gives a zeroed entry with index 255 instead of an
// error: with 4 channels, 3 is found and 4 is not.
PQ_PHYS_CHANNEL TParamFilePQ::InputEntry(BYTE number) const
{
    if (number < m_nPhyChannels)
        return m_PhysTable[number];
    PQ_PHYS_CHANNEL none{};
    none.byPhysIndex = 255;
    return none;
}

// Needs level 1 and an n within the count; both callers see to that. The destination is written
// only at the end, so a short record leaves it unchanged.
void TParamFilePQ::ReadCalc(int n, PQ_CALC_QUANTITY* pDestBuf, BYTE* pRaw)
{
    BYTE raw[kCalcRecordSize];
    m_pFile->Seek(m_nCalcPosition + n * kCalcRecordSize, 0);
    if (m_pFile->Read(raw, kCalcRecordSize, false) != kCalcRecordSize)
        Fail(1, 60630, 14, "calculated-quantity record short");
    if (pRaw != nullptr)
        std::memcpy(pRaw, raw, kCalcRecordSize);
    PQ_CALC_QUANTITY q{};
    std::memcpy(&q.wId, raw + 0, 2);
    q.byQuantityCode = raw[2];
    std::memcpy(q.szName, raw + 6, 16);
    q.byUnit = raw[22];
    q.byValueFormat = raw[23];
    q.byOption = raw[25];
    std::memcpy(&q.fReference, raw + 26, 4);
    std::memcpy(&q.fGain, raw + 30, 4);
    std::memcpy(&q.fOffset, raw + 34, 4);
    std::memcpy(&q.dwWord38, raw + 38, 4);
    std::memcpy(&q.fLimitLow, raw + 42, 4);
    std::memcpy(&q.fLimitHigh, raw + 46, 4);
    q.byVariant = raw[50];
    // The three stored bytes are channel numbers; each is replaced by a copy of its channel entry.
    for (int i = 0; i < 3; ++i)
        q.aInputs[i] = InputEntry(raw[3 + i]);
    *pDestBuf = q;
}

int TParamFilePQ::GetNextCalcQuantity(PQ_CALC_QUANTITY* pDestBuf, BYTE* pRaw)
{
    ORV_RUNTIME_ASSERT(pDestBuf);
    EnsureLevel(1);
    if (m_nNextCalcQuantity >= m_nCalcQuantities)
        return 0;
    ReadCalc(m_nNextCalcQuantity, pDestBuf, pRaw);
    ++m_nNextCalcQuantity;
    return 1;
}

// Random access that leaves the cursor of GetNextCalcQuantity alone. An n out of range returns 0
// without touching the buffers.
int TParamFilePQ::GetCalcQuantity(int n, PQ_CALC_QUANTITY* pDestBuf, BYTE* pRaw)
{
    ORV_RUNTIME_ASSERT(pDestBuf);
    EnsureLevel(1);
    if (n < 0 || n >= m_nCalcQuantities)
        return 0;
    ReadCalc(n, pDestBuf, pRaw);
    return 1;
}

// Returns the type of the first sensor with this id, or -1 with both outputs untouched. The id is
// compared as stored in the file, without swapping bytes. Asking for the text can throw when the
// type has no entry in the table; a null pText avoids that lookup.
int TParamFilePQ::GetSensor(WORD id, int* pValue, std::string* pText)
{
    EnsureLevel(4);
    if (m_nSensors != 0 && m_pSensors == nullptr)
        ::platform::win32::RuntimeAssertFailed("m_pSensors != NULL", "ParaPQLib", 235);
    for (int n = 0; n < m_nSensors; ++n) {
        const Sensor& s = m_pSensors[n];
        if (s.wId != id)
            continue;
        if (pValue != nullptr)
            *pValue = s.nValue;
        if (pText != nullptr)
            *pText = GetTypeText(s.byType);
        return s.byType;
    }
    return -1;
}

// Without a table the text is empty. When the table is not loaded or the entry is too long, the
// number stands in, padded to three places: type 7 gives "type   7".
std::string TParamFilePQ::GetTypeText(int type) const
{
    if (m_pTexts == nullptr)
        return std::string();
    std::string text;
    if (m_pTexts->Lookup(type, text))
        return text;
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "type %3d", type);
    return fallback;
}

// Gives the kept channels, not the announced ones, which matches what GetNextPhysicalChannel
// delivers.
int TParamFilePQ::GetPhysChannelCount()
{
    EnsureLevel(0);
    return m_nPhyChannels;
}

int TParamFilePQ::GetCalcQuantityCount()
{
    EnsureLevel(1);
    return m_nCalcQuantities;
}

int TParamFilePQ::GetOutputSignalCount()
{
    EnsureLevel(2);
    return m_nOutputSignals;
}

// Stops at level 3, so the count is available without reading the sensor records.
int TParamFilePQ::GetSensorCount()
{
    EnsureLevel(3);
    return m_nSensors;
}
