/*
 * Turns the comma-separated value texts of a sensor section into small codes, keyword sets, counts
 * and compiled equations. Each Decode sets the cursor back to 0, reads its fields in a fixed
 * order, stops reading values at the first error and ends with SetDecoded even then. The accessors
 * call DecodeIfNeeded first and test the error flag before they hand out a result, so callers need
 * not call Decode themselves. Keyword tables supply the codes, mostly through the position of a
 * word, so their order is part of the result.
 */
#include "gaugebook/ChannelDecode.h"

#include <cstring>

namespace {

const char* const kKinds[] = {"AnalogIn", "AnalogOut", "DigitalIn", "DigitalOut", "PqReference"};
// This table and the next two run parallel to kKinds, so a new kind needs an entry at the same
// index in all four. PqReference, at index 4, gets code 10 and counts as an analog input.
const uint8_t kKindCodes[] = {1, 2, 3, 4, 10};
const uint8_t kKindOutput[] = {0, 1, 0, 1, 0};
const uint8_t kKindDigital[] = {0, 0, 1, 1, 0};
const char* const kCircuits[] = {"stu", "circuit", "signaloncircuit"};
const char* const kModes[] = {"manu", "automanu", "auto"};
const char* const kBuses[] = {"busfast", "busrms", "bus2k", "busvirtual"};
const char* const kOptional[] = {"optional"};
// The index is the code handed out, and AnswerChannelCondition tests the same numbers: voltage 1,
// current 2, and in kAcDc ac 1, dc 2. The keyword that takes a channel number has to stay last,
// because ReadCodeAndChannel recognises it by position.
const char* const kSignalTypes[] = {"undefined", "voltage", "current", "other", "typechannel"};
const char* const kAcDc[] = {"undefined", "ac", "dc", "acdcchannel"};
const char* const kPhases[] = {"undefined", "phaseR", "phaseS", "phaseT", "phaseN", "phasechannel"};
const char* const kSelections[] = {"none", "optional", "mandatory"};
const char* const kCircuitSet[] = {"phaseR", "phaseS", "phaseT", "phaseN", "typevoltage", "typecurrent"};

// Takes the length from the array type, so passing a plain pointer fails to compile instead of
// giving a wrong count.
template <size_t N>
constexpr int32_t Count(const char* const (&)[N])
{
    return int32_t(N);
}

// Reads a keyword of the table, the last of which takes a channel number of 0
// to 255.  No keyword leaves code and channel alone; false when the number is bad.
template <size_t N>
bool ReadCodeAndChannel(TStrDecode& d, const char* const (&table)[N], uint8_t* code, uint8_t* channel)
{
    int32_t number = -1;
    const int32_t index = d.FindKeywordNumber(table, int32_t(N), &number);
    if (index < 0)
        return true;
    *code = uint8_t(index);
    if (index != int32_t(N) - 1)
        return true;
    // *code is already written when a bad number is refused, so callers must set the error flag to
    // keep the half-read pair from being used.
    if (number < 0 || number > 255)
        return false;
    *channel = uint8_t(number);
    return true;
}

} // namespace

void SetDefaultEquation(char* equation, char defaultValue)
{
    // Only an empty string is replaced. The buffer needs room for two characters, the digit and
    // its terminator.
    if (equation[0] == 0) {
        equation[0] = defaultValue;
        equation[1] = 0;
    }
}

// ---------------------------------------------------------------- channel description

void TStrChannelDescr::Clear()
{
    std::memset(m_szCondition, 0, sizeof m_szCondition);
    std::memset(m_szExclusion, 0, sizeof m_szExclusion);
    std::memset(m_szCondition2, 0, sizeof m_szCondition2);
}

TStrChannelDescr::TStrChannelDescr()
{
    Clear();
}
TStrChannelDescr::TStrChannelDescr(const char* text) : TStrEquation(text)
{
    Clear();
}
TStrChannelDescr::TStrChannelDescr(const std::string& text) : TStrEquation(text)
{
    Clear();
}
// The only constructor that sets the channel number. With the others it stays -1, and
// GetChannelDescr refuses to fill a record until IsChannelKey has found a number.
TStrChannelDescr::TStrChannelDescr(uint16_t channel, const std::string& text)
    : TStrEquation(text), m_iChannel(channel)
{
    Clear();
}

// The text order is kind, name, circuit, mode, condition, second condition, buses, exclusion,
// optional. It differs from the member order in the record, so the steps here must not be
// rearranged to match it.
void TStrChannelDescr::Decode()
{
    m_iCursor = 0;
    // Kind.
    const int32_t kind = FindKeyword(kKinds, Count(kKinds), true, false);
    if (kind < 0) {
        SetError();
    } else {
        m_byKind = kKindCodes[kind];
        m_byOutput = kKindOutput[kind];
        m_byDigital = kKindDigital[kind];
    }
    // Name: absent leaves it empty, an unquoted one is an error.
    if (!m_bError && GetQuoted(&m_Name, true) == -1)
        SetError();
    // Circuit and mode codes.
    auto code = [this](const char* const* table, int32_t count, uint8_t* out) {
        if (m_bError)
            return;
        // An empty field or the end of the text is no error and gives code 0, the first keyword of
        // the table: "stu" for the circuit, "manu" for the mode. A word that is not in the table
        // is an error.
        if (Remaining() <= 0 || (*this)[size_t(m_iCursor)] == ',') {
            *out = 0;
            Skip(0);
            return;
        }
        const int32_t i = FindKeyword(table, count, true, false);
        if (i < 0)
            SetError();
        else
            *out = uint8_t(i);
    };
    code(kCircuits, Count(kCircuits), &m_byCircuit);
    code(kModes, Count(kModes), &m_byMode);
    if (!m_bError) {
        GetEquation(m_szCondition);
        SetDefaultEquation(m_szCondition, '1');
    }
    if (!m_bError) {
        GetEquation(m_szCondition2);
        SetDefaultEquation(m_szCondition2, '1');
    }
    if (!m_bError) {
        int32_t first = 0;
        m_byBusSet = uint8_t(FindKeywordSet(kBuses, Count(kBuses), &first));
    }
    if (!m_bError) {
        GetEquation(m_szExclusion);
        // The default is '0' here but '1' for the two conditions, so a missing exclusion excludes
        // nothing and a missing condition holds.
        SetDefaultEquation(m_szExclusion, '0');
    }
    // A missing keyword is not an error here; the flag just stays 0.
    if (!m_bError && FindKeyword(kOptional, 1, true, false) == 0)
        m_byOptional = 1;
    SetDecoded();
}

bool TStrChannelDescr::IsChannelKey()
{
    if (compare(0, 7, "Channel") != 0 || size() < 7)
        return false;
    int32_t pos = 7;
    while (size_t(pos) < size() && ((*this)[size_t(pos)] == ' ' || (*this)[size_t(pos)] == '\t'))
        ++pos;
    int32_t number = 0;
    // The number is stored only after the range check, so "Channel 13" returns false and leaves
    // m_iChannel as it was.
    if (ParseSigned(&number, pos) != 0 || number < 1 || number > 12)
        return false;
    m_iChannel = number;
    return true;
}

bool TStrChannelDescr::MatchesFlags(uint16_t flags)
{
    // No filter accepts the line before anything is decoded, even one whose text would turn out to
    // be in error.
    if (flags == 0)
        return true;
    DecodeIfNeeded();
    if (!m_bDecoded || m_bError)
        return false;
    const bool digital = m_byDigital != 0, output = m_byOutput != 0;
    // With a direction bit in the filter, the direction must match and a type bit narrows the
    // choice further. For example, 17 (input and analog) accepts an analog input but refuses a
    // digital input and an analog output.
    if (flags & (ORVKITE_SENS_CHANNEL_INPUT | ORVKITE_SENS_CHANNEL_OUTPUT)) {
        bool match = ((flags & ORVKITE_SENS_CHANNEL_INPUT) && !output) ||
                     ((flags & ORVKITE_SENS_CHANNEL_OUTPUT) && output);
        if ((flags & ORVKITE_SENS_CHANNEL_ANALOG) && digital)
            match = false;
        if ((flags & ORVKITE_SENS_CHANNEL_DIGITAL) && !digital)
            match = false;
        return match;
    }
    // Without a direction bit the type alone decides, so 16 accepts analog inputs and analog
    // outputs alike.
    return ((flags & ORVKITE_SENS_CHANNEL_ANALOG) && !digital) ||
           ((flags & ORVKITE_SENS_CHANNEL_DIGITAL) && digital);
}

bool TStrChannelDescr::GetChannelDescr(OrvKiteSensChannelDescr_t* record)
{
    DecodeIfNeeded();
    // Here true means that the record was not filled, the reverse of MatchesFlags; nothing has
    // been written to it at this point.
    if (m_iChannel < 0 || !m_bDecoded || m_bError || !record)
        return true;
    // One direction bit and one type bit never overlap, so adding them equals combining them: a
    // digital output gives 2 + 32 = 34.
    record->wFlags = uint16_t((m_byOutput ? ORVKITE_SENS_CHANNEL_OUTPUT : ORVKITE_SENS_CHANNEL_INPUT) +
                              (m_byDigital ? ORVKITE_SENS_CHANNEL_DIGITAL : ORVKITE_SENS_CHANNEL_ANALOG));
    record->byChannel = uint8_t(m_iChannel);
    record->byKind = m_byKind;
    record->byCircuit = m_byCircuit;
    record->byMode = m_byMode;
    record->byBusSet = m_byBusSet;
    record->byOptional = m_byOptional;
    std::memset(record->szName, 0, sizeof record->szName);
    // A name of 40 or more characters is cut to 40 and fills szName without a terminator; the zero
    // in byNameEnd directly behind it then ends the string.
    std::memcpy(record->szName, m_Name.data(), m_Name.size() < 40 ? m_Name.size() : 40);
    record->byNameEnd = 0;
    std::memcpy(record->szCondition, m_szCondition, ORVKITE_EQUATION_SIZE);
    std::memcpy(record->szExclusion, m_szExclusion, ORVKITE_EQUATION_SIZE);
    std::memcpy(record->szCondition2, m_szCondition2, ORVKITE_EQUATION_SIZE);
    return false;
}

// ---------------------------------------------------------------- signal type and phase

void TStrSignalType::Decode()
{
    m_iCursor = 0;
    if (!ReadCodeAndChannel(*this, kSignalTypes, &m_byType, &m_byTypeChannel))
        SetError();
    if (!m_bError && !ReadCodeAndChannel(*this, kAcDc, &m_byAcDc, &m_byAcDcChannel))
        SetError();
    SetDecoded();
}

uint16_t TStrSignalType::GetType()
{
    DecodeIfNeeded();
    // The code is in the low byte and the channel in the high byte: "typechannel" with number 3
    // gives 4 | (3 << 8) = 772. An error gives 0, the same answer as "undefined".
    return m_bError ? 0 : uint16_t(m_byType | (m_byTypeChannel << 8));
}

uint16_t TStrSignalType::GetAcDc()
{
    DecodeIfNeeded();
    return m_bError ? 0 : uint16_t(m_byAcDc | (m_byAcDcChannel << 8));
}

void TStrPhase::Decode()
{
    m_iCursor = 0;
    if (!ReadCodeAndChannel(*this, kPhases, &m_byPhase, &m_byPhaseChannel))
        SetError();
    SetDecoded();
}

uint16_t TStrPhase::GetPhase()
{
    DecodeIfNeeded();
    return m_bError ? 0 : uint16_t(m_byPhase | (m_byPhaseChannel << 8));
}

// ---------------------------------------------------------------- circuit selection

void TStrCircuitSelect::Decode()
{
    m_iCursor = 0;
    SkipBlanks();
    // An empty field selects 1, "optional", whereas the word "none" has to be written out to get
    // 0.
    if (Remaining() <= 0 || (*this)[size_t(m_iCursor)] == ',') {
        m_bySelect = 1;
        Skip(0);
    } else {
        const int32_t i = FindKeyword(kSelections, Count(kSelections), true, false);
        if (i < 0)
            SetError();
        else
            m_bySelect = uint8_t(i);
    }
    if (!m_bError) {
        int32_t first = 0;
        m_wSet = uint16_t(FindKeywordSet(kCircuitSet, Count(kCircuitSet), &first));
    }
    SetDecoded();
}

uint32_t TStrCircuitSelect::GetSelect()
{
    DecodeIfNeeded();
    // The error answer equals that of an empty text: "optional" with no circuits in the set.
    if (m_bError)
        return 1;
    // With selection 2 and a set of 5 the result is 2 + 5 * 65536 = 327682.
    return uint32_t(m_bySelect) | (uint32_t(m_byReserved) << 8) | (uint32_t(m_wSet) << 16);
}

// ---------------------------------------------------------------- scaling

void TStrScaling::Clear()
{
    std::memset(m_szGain, 0, sizeof m_szGain);
    std::memset(m_szOffset, 0, sizeof m_szOffset);
    std::memset(m_szNominal, 0, sizeof m_szNominal);
    std::memset(m_szExponent, 0, sizeof m_szExponent);
    std::memset(&m_Unit, 0, sizeof m_Unit);
}

TStrScaling::TStrScaling()
{
    Clear();
}
TStrScaling::TStrScaling(const char* text) : TStrEquation(text)
{
    Clear();
}
TStrScaling::TStrScaling(const std::string& text) : TStrEquation(text)
{
    Clear();
}

// Reads gain, offset, nominal, unit and exponent in that order. Missing equations get '1' for gain
// and nominal and '0' for offset and exponent.
void TStrScaling::Decode()
{
    m_iCursor = 0;
    if (!m_bError) {
        GetEquation(m_szGain);
        SetDefaultEquation(m_szGain, '1');
    }
    if (!m_bError) {
        GetEquation(m_szOffset);
        SetDefaultEquation(m_szOffset, '0');
    }
    if (!m_bError) {
        GetEquation(m_szNominal);
        SetDefaultEquation(m_szNominal, '1');
    }
    if (!m_bError) {
        OrvKiteSensUnit_t unit;
        std::memset(&unit, 0, sizeof unit);
        // The unit is read into a local record and kept only on result 0. Result 1 is an error,
        // and other results leave m_Unit zeroed.
        const int32_t r = GetUnit(&unit);
        if (r == 1)
            SetError();
        else if (r == 0)
            m_Unit = unit;
    }
    if (!m_bError) {
        GetEquation(m_szExponent);
        SetDefaultEquation(m_szExponent, '0');
    }
    SetDecoded();
}

void TStrScaling::CopyEquation(char* own, char* out)
{
    DecodeIfNeeded();
    if (m_bError) {
        own[0] = 0;
        return;
    }
    // Copies the whole field and not just the text, so out must hold ORVKITE_EQUATION_SIZE bytes.
    std::memcpy(out, own, ORVKITE_EQUATION_SIZE);
}

void TStrScaling::GetGain(char* out)
{
    CopyEquation(m_szGain, out);
}
void TStrScaling::GetOffset(char* out)
{
    CopyEquation(m_szOffset, out);
}
void TStrScaling::GetNominal(char* out)
{
    CopyEquation(m_szNominal, out);
}
void TStrScaling::GetExponent(char* out)
{
    CopyEquation(m_szExponent, out);
}

void TStrScaling::GetUnitRecord(OrvKiteSensUnit_t* out)
{
    DecodeIfNeeded();
    if (m_bError)
        std::memset(out, 0, sizeof *out);
    else
        *out = m_Unit;
}

// ---------------------------------------------------------------- PQ quantities

void TStrNumPqQuantity::Decode()
{
    m_iCursor = 0;
    uint16_t* counts[2] = {&m_wFirst, &m_wSecond};
    for (uint16_t* count : counts) {
        if (m_bError)
            break;
        SkipBlanks();
        uint32_t v = 0;
        const uint8_t r = GetUnsigned(&v);
        // Result 255 is no error and gives a count of 1. Other non-zero results, and numbers
        // outside 1 to 99, set the error flag and end the loop on its next pass.
        if (r == 255)
            *count = 1;
        else if (r != 0 || v < 1 || v > 99)
            SetError();
        else
            *count = uint16_t(v);
    }
    SetDecoded();
}

uint32_t TStrNumPqQuantity::GetCounts()
{
    DecodeIfNeeded();
    // Both counts fall back to 1, even if the first had been read correctly.
    if (m_bError)
        return 1u | (1u << 16);
    return uint32_t(m_wFirst) | (uint32_t(m_wSecond) << 16);
}
