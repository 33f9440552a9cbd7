#include "src/cpp/records/Comtrade.h"

#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/CFile.h"
#include "OrvCommon/CleanName.h"
#include "OrvCommon/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int16_t kNoValue = -32768;
// The data file's "no value" of a binary analog sample (the 1999 revision's
// missing-data value) and of an ASCII one.
constexpr uint16_t kBinaryNoValue = 0x8000;

// Rows read from the record at a time (at most), and the bytes of lines
// gathered before they are written.
constexpr size_t kReadBlock = 256 * 1024;
constexpr size_t kWriteBlock = 65536;

// The longest texts of the configuration file's fields: station, recorder
// and channel names 64 characters, units 32.
constexpr size_t kCfgNameLength = 64;
constexpr size_t kCfgUnitLength = 32;

// A text of the recorder as one field of a configuration line: no control
// character may split the line, no ',' the field.
std::string CfgField(const char* text, size_t length)
{
    return OrvCommon::CleanName(text, OrvCommon::NameUse::FieldText, length);
}

const struct {
    int unit;
    int multiplier;
    const char* text;
} kUnits[] = {
    {29, 0, "V"},   {29, 3, "kV"}, {5, 0, "A"},    {5, 3, "kA"},    {33, 0, "Hz"},
    {33, 3, "kHz"}, {38, 0, "W"},  {38, 3, "kW"},  {38, 6, "MW"},   {62, 0, "W"},
    {62, 3, "kW"},  {62, 6, "MW"}, {63, 0, "VAr"}, {63, 3, "kVAr"}, {63, 6, "MVAr"},
};

int32_t I32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
float F32(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
float F32(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Writes the text through the file (the whole text or an exception).
void Put(CFile& f, const std::string& text)
{
    if (!text.empty())
        f.Write(text.data(), static_cast<int>(text.size()));
}

// Formats numbers with "." whatever the process locale says.
std::string Fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    for (char* p = buf; *p; ++p)
        if (*p == ',')
            *p = '.';
    return buf;
}

} // namespace

const char* LookUpUnit(int unit, int multiplier)
{
    for (const auto& u : kUnits)
        if (u.unit == unit && u.multiplier == multiplier)
            return u.text;
    return "";
}

void TInfoChannel::SetName(const char* name, size_t size)
{
    size_t n = 0;
    while (n < size && n < sizeof m_szName - 1 && name[n])
        ++n;
    std::memcpy(m_szName, name, n);
    m_szName[n] = 0;
}

TInfoAnaChannel::TInfoAnaChannel(const OrvKiteRecordChannel_t& d)
{
    m_wWordIndex = d.usNumber;
    SetName(d.szName, 32);
    m_fA = F32(d.ulValue[0]);
    m_fB = F32(d.ulValue[1]);
    m_Width = 2;
    m_Kind = d.ucFlagCodeA;
    m_Phase = d.ucAttr1 > 4 ? 0 : d.ucAttr1;
    std::snprintf(m_szUnit, sizeof m_szUnit, "%s", LookUpUnit(d.ucAttr2, d.cExponent));
    if (d.ucDeviceType == 25 && m_Kind == 1 && (d.ucFlagCodeB == 1 || d.ucFlagCodeB == 2) &&
        F32(d.ulValue[4]) == 0.0f && F32(d.ulValue[6]) == 0.0f) {
        m_fPrimary = F32(d.ulValue[3]);
        m_fSecondary = F32(d.ulValue[5]);
        if (d.cExponent >= 1 && d.cExponent <= 12) {
            const float scale = std::pow(10.0f, static_cast<float>(d.cExponent));
            m_fPrimary /= scale;
            m_fSecondary /= scale;
        }
        m_bHasRatio = 1;
    }
}

TInfoAnaChannel::TInfoAnaChannel(const uint8_t* item)
{
    const bool kind6 = item[0] == 6;
    m_wWordIndex = static_cast<uint16_t>(I32(item + 60) & 0xFFFF);
    SetName(reinterpret_cast<const char*>(item + 8), 16);
    m_byFlags = kind6 ? item[5] : item[4];
    m_Phase = kind6 ? 0 : item[5];
    if (m_Phase > 4)
        m_Phase = 0;
    size_t n = 0;
    while (n < 6 && item[24 + n])
        ++n;
    std::memcpy(m_szUnit, item + 24, n);
    m_szUnit[n] = 0;
    m_fA = F32(item + 32) * 0.0625f;
    m_fB = F32(item + 36);
    m_byCcbm = kind6 ? 0 : item[52];
    m_Width = I32(item + 68);
    m_Kind = I32(item + 72);
    SetSampleRate(0);
}

void TInfoAnaChannel::SetSampleRate(uint32_t rate)
{
    if (m_Kind == 1 && !(m_byFlags & 1))
        m_bRms = 1;
    else if (m_Kind == 0)
        m_bRms = rate > 500000 ? 1 : 0;
    else
        m_bRms = 0;
    m_bHasRatio = 0;
}

TInfoDigiChannel::TInfoDigiChannel(const OrvKiteRecordChannel_t& d)
{
    m_wWordIndex = d.usNumber;
    SetName(d.szName, 32);
    SetBit(d.ucBit);
}

TInfoDigiChannel::TInfoDigiChannel(const uint8_t* item, bool noValue128)
{
    const bool kind5 = item[0] == 5;
    m_wWordIndex = static_cast<uint16_t>(I32(item + (kind5 ? 28 : 26)) & 0xFFFF);
    SetName(reinterpret_cast<const char*>(item + (kind5 ? 8 : 6)), 16);
    m_bNoValue128 = noValue128 ? 1 : 0;
    SetBit(item[2] & 31u);
}

void TInfoDigiChannel::SetBit(unsigned b)
{
    if (b < 8)
        b += 8;
    else if (b < 16)
        b -= 8;
    m_wMask = b < 16 ? static_cast<uint16_t>(1u << b) : 0;
}

// ------------------------------------------------------------ the record

TConsolidInfo::TConsolidInfo(uint8_t nominalFrequency) : m_byNominalFrequency(nominalFrequency) {}

void TConsolidInfo::SetIdentity(const OrvIdentityRecord& identity)
{
    m_OrvRef = identity;
}

bool TConsolidInfo::AddChannel(const uint8_t* item)
{
    static const int kNumbers[7] = {0, COMTRADE_ANALOG_WORD,   COMTRADE_DIGITAL_WORD, 0,
                                    0, COMTRADE_DIGITAL5_WORD, COMTRADE_ANALOG6_WORD};
    const uint8_t kind = item[0];
    if (kind != 1 && kind != 2 && kind != 5 && kind != 6)
        return false;
    const int32_t word = I32(item + (kind == 1 || kind == 6 ? 60 : kind == 2 ? 26 : 28));
    if (word < 0 || static_cast<uint32_t>(word) >= m_WordCount)
        throw EOrv32LogException(2, kNumbers[kind], ERR_TRACKING);
    if (kind == 1 || kind == 6) {
        auto c = std::make_unique<TInfoAnaChannel>(item);
        m_Analogs.push_back(c.get());
        m_pChannels.push_back(std::move(c));
        ++m_AnalogCount;
    } else {
        const bool noValue = kind == 2 && !(m_OrvRef.OrvType == ORV_TYPE_WREN && (item[2] & 31u) == 0);
        auto c = std::make_unique<TInfoDigiChannel>(item, noValue);
        m_Digitals.push_back(c.get());
        m_pChannels.push_back(std::move(c));
        ++m_DigitalCount;
    }
    return true;
}

int TConsolidInfo::AddKiteChannel(const OrvKiteRecordChannel_t& d)
{
    const uint8_t t = d.ucDeviceType;
    if (t == 31)
        return 0;
    if (t != 25 && t != 27 && t != 26 && t != 28 && t != 30)
        return 1;
    // A channel whose word lies outside the record's rows cannot be read.
    const uint32_t words = m_RecordHeader.WordsPerRow ? m_RecordHeader.WordsPerRow : m_WordCount;
    if (words != 0 && d.usNumber >= words)
        return 1;
    if (t == 25 || t == 27) {
        auto c = std::make_unique<TInfoAnaChannel>(d);
        m_Analogs.push_back(c.get());
        m_pChannels.push_back(std::move(c));
        ++m_AnalogCount;
    } else {
        auto c = std::make_unique<TInfoDigiChannel>(d);
        m_Digitals.push_back(c.get());
        m_pChannels.push_back(std::move(c));
        ++m_DigitalCount;
    }
    return 0;
}

void TConsolidInfo::SetRecordHeader(const OrvRecordHeader& header)
{
    m_RecordHeader = header;
    const uint32_t samples = header.Samples;
    // The conversion writes the samples first .. last of the record (a part
    // of it when the request asked for one).  A Wren's or a Kite's file holds
    // the rows of those samples.  A Lark is sent no window: its file holds
    // the whole record, whose first row is no sample (its samples 0 ..
    // samples - 2 lie in rows 1 .. samples - 1), and the samples asked are
    // cut from it.
    const bool lark = IsLark();
    uint32_t first = header.FirstSample;
    uint32_t last = header.LastSample;
    // A Lark's entry of one row holds no sample, as one of none.
    const uint32_t held = lark && samples > 0 ? samples - 1 : samples;
    if (held == 0) {
        first = last = 0;
    } else {
        const uint32_t end = held - 1;
        if (last == 0 || last > end)
            last = end;
        if (first > last)
            first = last;
    }
    m_RecordHeader.FirstSample = first;
    m_LeadRows = lark ? first + 1 : 0;
    // The last sample number of the conversion.
    const uint32_t count = held == 0 ? 0 : last - first + 1;
    m_RecordHeader.LastSample = count == 0 ? 0 : count - 1;
    if (m_OrvRef.OrvType == ORV_TYPE_KITE)
        return;
    for (auto& c : m_pChannels)
        if (!c->IsDigital())
            static_cast<TInfoAnaChannel*>(c.get())->SetSampleRate(header.SamplingRate);
}

std::string TConsolidInfo::FormatTimeStamp(const uint8_t* t, double s)
{
    double whole;
    const double fraction = std::modf(s, &whole);
    int64_t seconds = static_cast<int64_t>(whole);
    int64_t us = static_cast<int64_t>(fraction * 1000000.0) + t[6] * 10000 + t[7] * 100 + t[8];
    while (us >= 1000000) {
        us -= 1000000;
        ++seconds;
    }
    while (us < 0) {
        us += 1000000;
        --seconds;
    }
    std::tm tm{};
    tm.tm_year = t[0];
    tm.tm_mon = t[1] - 1;
    tm.tm_mday = t[2];
    tm.tm_hour = t[3];
    tm.tm_min = t[4];
    tm.tm_sec = t[5];
    // Calendar arithmetic without time zones: the text is the recorder's
    // own clock reading shifted by the offset.
    const time_t base = timegm(&tm) + static_cast<time_t>(seconds);
    std::tm out{};
    gmtime_r(&base, &out);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d,%02d:%02d:%02d.%06u\r\n", out.tm_mday, out.tm_mon + 1,
                  out.tm_year + 1900, out.tm_hour, out.tm_min, out.tm_sec, static_cast<unsigned>(us));
    return buf;
}

void TConsolidInfo::WriteCfg(const std::string& fileName, bool ascii)
{
    if (m_RecordHeader.LastSample == 0) {
        // One sample, or none: the text names the window.
        EOrv32LogException e(1, COMTRADE_NO_SAMPLES, ERR_END_OF_FILE);
        const uint32_t samples = m_RecordHeader.Samples;
        if ((IsLark() && samples > 0 ? samples - 1 : samples) == 0) {
            e.Message += ": record " + std::to_string(m_RecordHeader.RecordNumber) + " holds no sample";
        } else {
            const std::string n = std::to_string(m_RecordHeader.FirstSample);
            e.Message += ": the window FirstSample=" + n + " LastSample=" + n + " holds one sample";
        }
        throw e;
    }
    const uint32_t rate = m_RecordHeader.SamplingRate;
    if (rate == 0)
        throw EOrv32LogException(1, COMTRADE_NO_RATE, ERR_STRUCTURE);
    CFile f;
    f.Open(fileName.c_str(), false, true);
    char name[25] = {};
    std::memcpy(name, m_OrvRef.DeviceName, 24);
    // The station name in UTF-8 whatever the request file's code page, as
    // the folders named after it spell it.
    std::string text = OrvCommon::EntryName(name, OrvCommon::NameUse::FieldText, kCfgNameLength) + "," +
                       std::to_string(m_OrvRef.OrvNumber) + ",1999\r\n";
    text += std::to_string(m_AnalogCount + m_DigitalCount) + "," + std::to_string(m_AnalogCount) + "A," +
            std::to_string(m_DigitalCount) + "D\r\n";
    const double root2 = std::sqrt(2.0);
    unsigned n = 0;
    for (const TInfoAnaChannel* c : m_Analogs) {
        if (n >= m_AnalogCount)
            break;
        text += std::to_string(++n) + "," + CfgField(c->GetName(), kCfgNameLength) + ",";
        static const char kPhases[] = " ABCN";
        if (c->GetPhase() >= 1 && c->GetPhase() <= 4)
            text += std::string(1, kPhases[c->GetPhase()]);
        text += ",";
        if (c->GetCcbm() != 0)
            text += std::to_string(c->GetCcbm());
        const double scale = c->IsRms() ? root2 : 1.0;
        text += "," + CfgField(c->GetUnit(), kCfgUnitLength) + "," + Fixed(c->GetA() * scale, 10) + "," +
                Fixed(c->GetB() * scale, 10) + ",0,-32767,+32767,";
        if (c->HasRatio())
            text += Fixed(c->GetPrimary(), 6) + "," + Fixed(c->GetSecondary(), 6);
        else
            text += "1,1";
        text += ",P\r\n";
    }
    n = 0;
    for (const TInfoDigiChannel* c : m_Digitals) {
        if (n >= m_DigitalCount)
            break;
        text += std::to_string(++n) + "," + CfgField(c->GetName(), kCfgNameLength) + ",,,0\r\n";
    }
    text += std::to_string(m_byNominalFrequency) + "\r\n1\r\n";
    text += Fixed(rate * 0.001, 3) + "," + std::to_string(m_RecordHeader.LastSample + 1) + "\r\n";
    // The first row is sample `first` of the record; the trigger lies
    // pre-trigger samples into the record.
    const double first =
        (static_cast<double>(m_RecordHeader.FirstSample) - m_RecordHeader.PreTrigger) * 1000.0 / rate;
    text += FormatTimeStamp(m_RecordHeader.Time, first);
    text += FormatTimeStamp(m_RecordHeader.Time, 0);
    text += ascii ? "ASCII\r\n" : "BINARY\r\n";
    text += "1\r\n";
    Put(f, text);
    f.CloseWritten();
}

// A Lark value: high byte in the first plane, low byte in the second; a
// 12-bit sample (high nibble and low byte) is shifted up by 4.
int TConsolidInfo::DecodeLarkWord(const uint8_t* row, const TAnalogSlot& s)
{
    const unsigned v = (static_cast<unsigned>(row[s.hi]) << 8 | row[s.lo]) << s.shift;
    return static_cast<int16_t>(static_cast<uint16_t>(v & s.mask));
}

// A Wren or Kite value: a big-endian word, the low four bits cleared for
// 12-bit samples.
int TConsolidInfo::DecodeWrenWord(const uint8_t* row, const TAnalogSlot& s)
{
    const unsigned v = static_cast<unsigned>(row[s.hi]) << 8 | row[s.lo];
    return static_cast<int16_t>(static_cast<uint16_t>(v & s.mask));
}

template <bool kLark>
bool TConsolidInfo::DigitalValue(const uint8_t* row, const TDigitalSlot& s)
{
    if (kLark)
        return (row[s.at] & s.mask) != 0;
    const uint16_t v = static_cast<uint16_t>(row[s.at] | row[s.at + 1] << 8);
    if (s.noValue128 && v == 128)
        return false;
    return (v & s.mask) == 0;
}

void TConsolidInfo::PrepareSlots()
{
    const bool lark = IsLark();
    const uint32_t words = m_RecordHeader.WordsPerRow;
    m_AnalogSlots.clear();
    m_AnalogRuns.clear();
    for (const TInfoAnaChannel* c : m_Analogs) {
        const uint32_t w = c->GetWordIndex();
        const bool narrow = c->GetWidth() != 1 && c->GetWidth() != 2;
        TAnalogSlot s{};
        if (lark)
            s = {w, w + words, 0xFFFF, static_cast<uint8_t>(narrow ? 4 : 0)};
        else
            s = {2 * w, 2 * w + 1, static_cast<uint16_t>(narrow ? 0xFFF0 : 0xFFFF), 0};
        const size_t k = m_AnalogSlots.size();
        const TAnalogSlot* prev = k ? &m_AnalogSlots[k - 1] : nullptr;
        const uint32_t next = lark ? 1 : 2;
        if (prev && s.hi == prev->hi + next && s.lo == prev->lo + next && s.mask == prev->mask &&
            s.shift == prev->shift)
            ++m_AnalogRuns.back().count;
        else
            m_AnalogRuns.push_back({static_cast<uint32_t>(k), 1});
        m_AnalogSlots.push_back(s);
    }
    m_DigitalSlots.clear();
    m_DigitalGroups.clear();
    for (const TInfoDigiChannel* c : m_Digitals) {
        const uint32_t w = c->GetWordIndex();
        m_DigitalSlots.push_back({lark ? w : 2 * w, c->GetMask(), c->IsNoValue128()});
    }
    for (uint32_t first = 0; first < m_DigitalSlots.size(); first += 16) {
        const uint32_t count = std::min<uint32_t>(16, static_cast<uint32_t>(m_DigitalSlots.size()) - first);
        TDigitalGroup g{first, count, !lark && count == 16, 0};
        for (uint32_t j = 0; j < count && g.wholeWord; ++j) {
            const TDigitalSlot& d = m_DigitalSlots[first + j];
            // Bit j of the packed word is the channel that tests bit j of
            // the byte-swapped word.
            if (d.at != m_DigitalSlots[first].at || d.mask != (1u << (j ^ 8)))
                g.wholeWord = false;
            if (d.noValue128)
                g.noValueBits = static_cast<uint16_t>(g.noValueBits | 1u << j);
        }
        m_DigitalGroups.push_back(g);
    }
}

namespace {

// ",%6d" of a 16-bit value: always 7 characters.
inline char* PutSample(char* p, int v)
{
    char* const end = p + 7;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    char* q = end;
    do {
        *--q = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--q = '-';
    while (q > p + 1)
        *--q = ' ';
    *p = ',';
    return end;
}

// "%10u".
inline char* PutCount(char* p, uint32_t u)
{
    char buf[10];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    for (int k = n; k < 10; ++k)
        *p++ = ' ';
    while (n)
        *p++ = buf[--n];
    return p;
}

inline uint8_t* AppendU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

// The analog words of one run of adjacent channels into the data file's
// little-endian words, a block of words at a time through local arrays:
// the compiler then knows that the row and the line do not overlap, and
// does the whole block at once.
constexpr size_t kWordBlock = 8;

// Big-endian words in (the high byte first, right before the low one): each
// word's two bytes swapped and masked.
template <size_t kWords>
inline void SwapWords(const uint8_t* in, uint8_t* out, uint16_t mask)
{
    uint16_t v[kWords];
    std::memcpy(v, in, sizeof v);
    for (size_t k = 0; k < kWords; ++k)
        v[k] = static_cast<uint16_t>(__builtin_bswap16(v[k]) & mask);
    std::memcpy(out, v, sizeof v);
}

void SwapWords(const uint8_t* in, uint8_t* out, size_t n, uint16_t mask)
{
    size_t k = 0;
    for (; k + kWordBlock <= n; k += kWordBlock)
        SwapWords<kWordBlock>(in + 2 * k, out + 2 * k, mask);
    for (; k < n; ++k)
        SwapWords<1>(in + 2 * k, out + 2 * k, mask);
}

// Words of two planes, the low bytes in one and the high bytes in the
// other, shifted left by kShift bits.
template <unsigned kShift, size_t kWords>
inline void JoinPlanes(const uint8_t* hi, const uint8_t* lo, uint8_t* out)
{
    uint8_t h[kWords], l[kWords], w[2 * kWords];
    std::memcpy(h, hi, sizeof h);
    std::memcpy(l, lo, sizeof l);
    for (size_t k = 0; k < kWords; ++k) {
        const unsigned v = (static_cast<unsigned>(h[k]) << 8 | l[k]) << kShift;
        w[2 * k] = static_cast<uint8_t>(v);
        w[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    }
    std::memcpy(out, w, sizeof w);
}

template <unsigned kShift>
void JoinPlanes(const uint8_t* hi, const uint8_t* lo, uint8_t* out, size_t n)
{
    size_t k = 0;
    for (; k + kWordBlock <= n; k += kWordBlock)
        JoinPlanes<kShift, kWordBlock>(hi + k, lo + k, out + 2 * k);
    for (; k < n; ++k)
        JoinPlanes<kShift, 1>(hi + k, lo + k, out + 2 * k);
}

// The time of row n, n x step rounded half away from zero (as llround
// rounds it), without a call into the maths library for every row: the
// truncation of a non-negative value is its floor, and the part left after
// it is exact.
inline uint32_t RowTime(uint32_t n, double step)
{
    const double x = n * step;
    const uint64_t whole = static_cast<uint64_t>(x);
    return static_cast<uint32_t>(whole + (x - static_cast<double>(whole) >= 0.5 ? 1 : 0));
}

} // namespace

template <bool kLark>
char* TConsolidInfo::FormatAsciiRow(const uint8_t* row, char* out) const
{
    for (const TAnalogSlot& s : m_AnalogSlots) {
        const int v = kLark ? DecodeLarkWord(row, s) : DecodeWrenWord(row, s);
        if (!kLark && v == kNoValue) {
            std::memcpy(out, ",99999", 6);
            out += 6;
        } else {
            out = PutSample(out, v);
        }
    }
    for (const TDigitalSlot& s : m_DigitalSlots) {
        out[0] = ',';
        out[1] = DigitalValue<kLark>(row, s) ? '1' : '0';
        out += 2;
    }
    return out;
}

template <bool kLark>
uint8_t* TConsolidInfo::FillBinaryRow(const uint8_t* row, uint8_t* out) const
{
    // Analog values as little-endian words; the no-value word of a Wren or
    // Kite (0x8000) is the data file's missing value as it is.
    static_assert(static_cast<uint16_t>(kNoValue) == kBinaryNoValue, "no value passes unchanged");
    for (const TAnalogRun& r : m_AnalogRuns) {
        const TAnalogSlot& s = m_AnalogSlots[r.first];
        const uint8_t* hi = row + s.hi;
        const uint8_t* lo = row + s.lo;
        const size_t n = r.count;
        if (!kLark) {
            const uint8_t maskBytes[2] = {static_cast<uint8_t>(s.mask), static_cast<uint8_t>(s.mask >> 8)};
            uint16_t mask;
            std::memcpy(&mask, maskBytes, 2);
            SwapWords(hi, out, n, mask);
        } else if (s.shift == 0) {
            JoinPlanes<0>(hi, lo, out, n);
        } else {
            JoinPlanes<4>(hi, lo, out, n);
        }
        out += 2 * n;
    }
    // Digital channels 16 to a word, the first of each group in bit 0.
    for (const TDigitalGroup& g : m_DigitalGroups) {
        uint16_t word = 0;
        if (g.wholeWord) {
            const uint8_t* at = row + m_DigitalSlots[g.first].at;
            const uint16_t v = static_cast<uint16_t>(at[0] | at[1] << 8);
            word = static_cast<uint16_t>(~(v >> 8 | v << 8));
            if (v == 128)
                word = static_cast<uint16_t>(word & ~g.noValueBits);
        } else {
            for (uint32_t j = 0; j < g.count; ++j)
                if (DigitalValue<kLark>(row, m_DigitalSlots[g.first + j]))
                    word = static_cast<uint16_t>(word | 1u << j);
        }
        out = AppendU16(out, word);
    }
    return out;
}

bool TConsolidInfo::WriteDat(CFile& record, const std::string& fileName, bool ascii)
{
    const uint32_t rowSize = static_cast<uint32_t>(m_RecordHeader.WordsPerRow) * m_RecordHeader.BytesPerWord;
    if (rowSize == 0)
        throw EOrv32LogException(1, COMTRADE_NO_ROW, ERR_STRUCTURE);
    if (m_RecordHeader.SamplingRate == 0)
        throw EOrv32LogException(1, COMTRADE_NO_RATE, ERR_STRUCTURE);
    // Every channel's bytes must lie inside the row.
    const unsigned words = m_RecordHeader.WordsPerRow;
    for (const auto& c : m_pChannels)
        if (c->GetWordIndex() >= words || (!IsLark() && 2u * c->GetWordIndex() + 2u > rowSize))
            throw EOrv32LogException(1, COMTRADE_KITE_WORD, ERR_STRUCTURE);
    PrepareSlots();
    const bool lark = IsLark();
    const size_t lineWords = m_AnalogCount + m_DigitalCount / 16 + 4 + (m_DigitalCount % 16 != 0 ? 1 : 0);
    const size_t lineBytes =
        ascii ? 2 * 10 + 1 + 7 * size_t{m_AnalogCount} + 2 * size_t{m_DigitalCount} + 2 : 2 * lineWords;
    const double step = 1000000000.0 / m_RecordHeader.SamplingRate;
    // Rows are read a block at a time, never beyond the last row wanted.
    const size_t blockRows = std::max<size_t>(1, kReadBlock / rowSize);
    std::vector<uint8_t> block(blockRows * rowSize);
    // A Lark row of one-byte words has its second plane beyond the row: it
    // is decoded from a row buffer of twice the row's size whose second half
    // stays zero.
    const bool spill = lark && 2u * words > rowSize;
    std::vector<uint8_t> spillRow(spill ? 2 * static_cast<size_t>(rowSize) : 0);
    // Lines are gathered and written past kWriteBlock bytes.
    std::vector<char> text(kWriteBlock + lineBytes + 1);
    size_t used = 0;
    CFile out;
    out.Open(fileName.c_str(), false, true);
    // The rows in front of the first sample (a Lark's) are not converted.
    for (uint64_t skipped = 0; skipped < m_LeadRows;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(blockRows, m_LeadRows - skipped));
        const int got = record.Read(block.data(), static_cast<int>(want * rowSize), true);
        if (got <= 0)
            break;
        skipped += static_cast<size_t>(got) / rowSize;
        if (static_cast<size_t>(got) < want * rowSize)
            break;
    }
    bool whole = true;
    const uint32_t last = m_RecordHeader.LastSample;
    uint64_t i = 0;
    while (i <= last) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(blockRows, uint64_t{last} - i + 1));
        const int got = record.Read(block.data(), static_cast<int>(want * rowSize), true);
        const size_t full = got > 0 ? static_cast<size_t>(got) / rowSize : 0;
        for (size_t r = 0; r < full; ++r, ++i) {
            const uint8_t* row = block.data() + r * rowSize;
            if (spill) {
                std::memcpy(spillRow.data(), row, rowSize);
                row = spillRow.data();
            }
            const uint32_t n = static_cast<uint32_t>(i);
            // Both forms round the time of a row the same way.
            const uint32_t time = RowTime(n, step);
            char* line = text.data() + used;
            char* end;
            if (ascii) {
                char* p = PutCount(line, n + 1);
                *p++ = ',';
                p = PutCount(p, time);
                p = lark ? FormatAsciiRow<true>(row, p) : FormatAsciiRow<false>(row, p);
                *p++ = '\r';
                *p++ = '\n';
                end = p;
            } else {
                uint8_t* p = reinterpret_cast<uint8_t*>(line);
                p = AppendU16(p, static_cast<uint16_t>((n + 1) & 0xFFFF));
                p = AppendU16(p, static_cast<uint16_t>((n + 1) >> 16));
                p = AppendU16(p, static_cast<uint16_t>(time & 0xFFFF));
                p = AppendU16(p, static_cast<uint16_t>(time >> 16));
                p = lark ? FillBinaryRow<true>(row, p) : FillBinaryRow<false>(row, p);
                end = reinterpret_cast<char*>(p);
                if (static_cast<size_t>(end - line) != 2 * lineWords)
                    throw EOrv32LogException(1, COMTRADE_NO_ROW, ERR_STRUCTURE);
            }
            used = static_cast<size_t>(end - text.data());
            if (used > kWriteBlock) {
                out.Write(text.data(), static_cast<int>(used));
                used = 0;
            }
        }
        if (full < want) {
            if (i < 2) {
                out.Close();
                throw EOrv32FileException(fileName.c_str(), COMTRADE_SHORT_RECORD, ERR_END_OF_FILE, 0);
            }
            m_RecordHeader.LastSample = static_cast<uint32_t>(i - 1);
            whole = false;
            break;
        }
    }
    if (ascii)
        text[used++] = '\x1A';
    if (used)
        out.Write(text.data(), static_cast<int>(used));
    out.CloseWritten();
    return whole;
}
