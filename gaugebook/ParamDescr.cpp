/*
 * Turns single text lines about a parameter into parts of a binary parameter record. One of the
 * key tests must match first: through Recognise it stores the group, value type and slot, from
 * which Decode picks the decoder for the rest of the line. Decoded values stay in the object until
 * GetParamDescr or a Fill method copies them out, which any decoding error prevents. As an object
 * holds one line, a record is built from several: GetParamDescr writes all parts, and the Fill
 * methods then replace their own part, so it has to come first.
 */
#include "gaugebook/ParamDescr.h"

#include "gaugebook/ChannelDecode.h"

#include <cstring>
#include <limits>

namespace {

struct TParamKey {
    const char* m_pszName;
    uint8_t m_byGroup;
    uint8_t m_byValueType;
};

// Each entry gives the key text, its group and its value type. The groups are compared with the
// KEY_ constants and the types with the VALUE_ constants, so these numbers must stay in step with
// them.
const TParamKey kKeys[] = {
    {"BoolParam", 1, 1},         {"IntParam", 1, 2},       {"FloatParam", 1, 3},
    {"FormatBoolParam", 2, 1},   {"FormatIntParam", 2, 2}, {"AssocBoolParam", 3, 1},
    {"RangeFloatParam", 4, 3},   {"ScaleIntParam", 5, 2},  {"ScaleFloatParam", 5, 3},
    {"DisplayFloatParam", 6, 3},
};

const char* const kParamNames[] = {
    "Generic",       "Threshold",
    "LowThreshold",  "HighThreshold",
    "Threshold_1",   "Threshold_2",
    "Threshold_3",   "Threshold_4",
    "Threshold_5",   "Threshold_6",
    "Threshold_7",   "Threshold_8",
    "Threshold_9",   "Threshold_10",
    "Hysteresis",    "NominalValue",
    "Tmax",          "Tpost",
    "Tinhib",        "Trec",
    "ChannelType",   "Phase",
    "TimeWindow",    "TimeInterval",
    "HarmonicRank",  "SignalingFrequency",
    "FlashStorage",  "ClassMinValue",
    "ClassMaxValue", "NumClasses",
};
// Runs parallel to kParamNames: "Hysteresis" at index 14 has id 30. The assertion below catches a
// differing length but not a wrong order, so insert a name and its id at the same position.
const uint8_t kParamIds[] = {0,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 30,
                             31, 40, 41, 42, 43, 50, 51, 60, 61, 62, 63, 70, 71, 72, 73};
static_assert(sizeof kParamNames / sizeof kParamNames[0] == sizeof kParamIds, "parameter ids");

const char* const kTriggers[] = {"ChTrgMode", "ExTrgMode", "PosTrgLev",  "NegTrgLev", "AnaHyst",
                                 "ExWinTim",  "ExNumCycl", "PostTrgTim", "ExclTim",   "ExMaxTim"};
const char* const kRunTime[] = {"runtime"};
const char* const kOptionalChannel[] = {"optionalchannel"};
const char* const kBoolFormats[] = {"CheckBox", "RadioButtons", "Constant"};
const char* const kInvert[] = {"invert"};
const char* const kIntFormats[] = {"Signed", "Unsigned", "SignedFloat", "UnsignedFloat", "Enum", "Constant"};
const char* const kAssoc[] = {"enableintparam", "enablefloatparam"};
const char* const kAdc[] = {"minADC", "maxADC"};
const char* const kDisplay[] = {"StdVal", "RMSVal", "PeakVal", "Dummy", "%FullScale", "%Nominal"};

// Takes the length from the array type, so a keyword list can grow without a separate count. It
// does not accept a pointer into a list, which is why DecodeRange passes a literal 1 with kAdc +
// 1.
template <size_t N>
constexpr int32_t KeywordCount(const char* const (&)[N])
{
    return int32_t(N);
}

constexpr float kAdcLimit = 32766.0f;

void SetEquation(char* field, char value)
{
    // Clearing the whole field matters because WriteScale copies all of it, not just the text up
    // to the NUL.
    std::memset(field, 0, ORVKITE_EQUATION_SIZE);
    field[0] = value;
}

} // namespace

// Gives an undecoded scale its neutral equations, gain 1 with offset 0 and exponent 0.
// GetParamDescr writes these for a line that has no scale of its own.
void TStrParamDescr::Init()
{
    std::memset(m_aChoices, 0, sizeof m_aChoices);
    std::memset(&m_Unit, 0, sizeof m_Unit);
    SetEquation(m_szGain, '1');
    SetEquation(m_szOffset, '0');
    SetEquation(m_szExponent, '0');
}

TStrParamDescr::TStrParamDescr()
{
    Init();
}
TStrParamDescr::TStrParamDescr(const char* line) : TStrEquation(line)
{
    Init();
}
TStrParamDescr::TStrParamDescr(const std::string& line) : TStrEquation(line)
{
    Init();
}

// ---------------------------------------------------------------- key recognition

bool TStrParamDescr::Recognise(uint8_t group)
{
    // Matches the key text at the very start of the line, then allows blanks before the slot
    // number, so "IntParam3" and "IntParam 3" both give slot 3. Members are set only on a full
    // match; a failed call leaves the result of an earlier one in place.
    for (const TParamKey& key : kKeys) {
        if (key.m_byGroup != group)
            continue;
        const size_t len = std::strlen(key.m_pszName);
        if (compare(0, len, key.m_pszName) != 0 || size() < len)
            continue;
        size_t pos = len;
        while (pos < size() && ((*this)[pos] == ' ' || (*this)[pos] == '\t'))
            ++pos;
        // A missing or unreadable number, or one outside 1 to 12, means the line is not taken as
        // this key.
        int32_t slot = 0;
        if (ParseSigned(&slot, int32_t(pos)) != 0 || slot < 1 || slot > 12)
            continue;
        m_byKeyGroup = key.m_byGroup;
        m_byValueType = key.m_byValueType;
        m_iSlot = slot;
        return true;
    }
    return false;
}

bool TStrParamDescr::IsBaseKey()
{
    return Recognise(KEY_BASE);
}
bool TStrParamDescr::IsFormatKey()
{
    return Recognise(KEY_FORMAT);
}
bool TStrParamDescr::IsAssocKey()
{
    return Recognise(KEY_ASSOC);
}
bool TStrParamDescr::IsRangeKey()
{
    return Recognise(KEY_RANGE);
}
bool TStrParamDescr::IsScaleKey()
{
    return Recognise(KEY_SCALE);
}
bool TStrParamDescr::IsDisplayKey()
{
    return Recognise(KEY_DISPLAY);
}

// ---------------------------------------------------------------- decoding

void TStrParamDescr::Decode()
{
    m_iCursor = 0;
    // Packs both codes into one switch value: "FormatIntParam" has group 2 and type 2, giving 34.
    // Combinations without a decoder, such as a format line for a float, end in the default branch
    // as an error.
    const int pair = m_byKeyGroup * 16 + m_byValueType;
    switch (pair) {
    case KEY_BASE * 16 + VALUE_BOOL:
    case KEY_BASE * 16 + VALUE_INT:
    case KEY_BASE * 16 + VALUE_FLOAT: DecodeBase(); break;
    case KEY_FORMAT * 16 + VALUE_BOOL: DecodeBoolFormat(); break;
    case KEY_FORMAT * 16 + VALUE_INT: DecodeIntFormat(); break;
    case KEY_ASSOC * 16 + VALUE_BOOL: DecodeAssoc(); break;
    case KEY_RANGE * 16 + VALUE_FLOAT: DecodeRange(); break;
    case KEY_SCALE * 16 + VALUE_INT: DecodeIntScale(); break;
    case KEY_SCALE * 16 + VALUE_FLOAT: DecodeFloatScale(); break;
    case KEY_DISPLAY * 16 + VALUE_FLOAT: DecodeDisplay(); break;
    default: SetError(); break;
    }
    // Set after a failure too, so a user of the values has to test the error flag as well, as
    // Writable does.
    SetDecoded();
}

void TStrParamDescr::DecodeBase()
{
    // These are the codes that the format decoders assign to CheckBox, Signed and SignedFloat, so
    // a parameter without a format line still gets a usable format.
    m_byFormat = m_byValueType == VALUE_BOOL ? 5 : m_byValueType == VALUE_INT ? 2 : 4;
    const int32_t name = FindKeyword(kParamNames, KeywordCount(kParamNames), true, false);
    if (name < 0) {
        SetError();
        return;
    }
    m_byParamId = kParamIds[name];
    if (GetQuoted(&m_Label, true) == -1) {
        SetError();
        return;
    }
    if (FindKeyword(kRunTime, 1, true, false) == 0)
        m_byRunTime = 1;
    // Boolean parameters may name an optional channel here and return before the trigger field,
    // which is read for integers and floats only. The number must fit the byte that stores it, and
    // 0 is refused.
    if (m_byValueType == VALUE_BOOL) {
        int32_t number = -1;
        if (FindKeywordNumber(kOptionalChannel, 1, &number) == 0) {
            if (number < 1 || number > 255)
                SetError();
            else
                m_byOptionalChannel = uint8_t(number);
        }
        return;
    }
    if (Remaining() <= 0)
        return;
    // A comma at the cursor means the trigger field was left empty. That is accepted and leaves
    // m_byTrigger unchanged, whereas an unknown word is an error.
    if ((*this)[size_t(m_iCursor)] == ',') {
        Skip(0);
        return;
    }
    // Stored as index plus one: "ChTrgMode" becomes 1 and "PosTrgLev" 3, so 0 never stands for a
    // trigger found here.
    const int32_t trigger = FindKeyword(kTriggers, KeywordCount(kTriggers), true, false);
    if (trigger < 0)
        SetError();
    else
        m_byTrigger = uint8_t(trigger + 1);
}

// GetBool has three outcomes: 0 for a value, 1 for an error, and otherwise no value. The last
// leaves the default and its flag untouched, so callers only need to check m_bError.
void TStrParamDescr::ReadBoolDefault()
{
    uint32_t v = 0;
    const uint8_t r = GetBool(&v);
    if (r == 1) {
        SetError();
    } else if (r == 0) {
        m_iDefault = int32_t(v);
        m_byDefaultGiven = 1;
    }
}

void TStrParamDescr::DecodeBoolFormat()
{
    const int32_t kind = FindKeyword(kBoolFormats, KeywordCount(kBoolFormats), true, false);
    if (kind == 0) { // CheckBox
        m_byFormat = 5;
        ReadBoolDefault();
        if (!m_bError && FindKeyword(kInvert, 1, true, false) == 0)
            m_byFormat = 6;
    } else if (kind == 1) { // RadioButtons: exactly the choices 0 and 1
        m_byFormat = 7;
        ReadBoolDefault();
        if (!m_bError) {
            // Both choices must be present, but either may come first: values 1, 0 are as good as
            // 0, 1, while 0, 0 or 1, 2 are errors.
            const int32_t n = GetEnumItems(m_aChoices, 2);
            const int32_t a = m_aChoices[0].iValue, b = m_aChoices[1].iValue;
            if (n != 2 || !((a == 0 && b == 1) || (a == 1 && b == 0)))
                SetError();
        }
    } else if (kind == 2) { // Constant
        m_byFormat = 1;
        m_iConstant = 0;
        // Preset because every result except 1 is stored, including that of an absent constant.
        uint32_t v = 0;
        if (GetBool(&v) == 1)
            SetError();
        else
            m_iConstant = int32_t(v);
    } else {
        SetError();
    }
}

void TStrParamDescr::DecodeIntFormat()
{
    const int32_t kind = FindKeyword(kIntFormats, KeywordCount(kIntFormats), true, false);
    switch (kind) {
    case 0:   // Signed
    case 2: { // SignedFloat
        m_byFormat = kind == 0 ? 2 : 4;
        int32_t* values[3] = {&m_iDefault, &m_iMin, &m_iMax};
        uint8_t* given[3] = {&m_byDefaultGiven, &m_byMinGiven, &m_byMaxGiven};
        const int32_t absent[3] = {0, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()};
        // The fields come in the order default, minimum, maximum. An absent one (255) gets its
        // fallback value but no given flag, so a reader can tell a written 0 from a missing one.
        // The first error ends the loop.
        for (int i = 0; i < 3 && !m_bError; ++i) {
            int32_t v = 0;
            const uint8_t r = GetSigned(&v);
            if (r == 0) {
                *values[i] = v;
                *given[i] = 1;
            } else if (r == 255) {
                *values[i] = absent[i];
            } else {
                SetError();
            }
        }
        break;
    }
    case 1:   // Unsigned
    case 3: { // UnsignedFloat
        m_byFormat = kind == 1 ? 3 : 9;
        int32_t* values[3] = {&m_iDefault, &m_iMin, &m_iMax};
        uint8_t* given[3] = {&m_byDefaultGiven, &m_byMinGiven, &m_byMaxGiven};
        // The record has only signed fields, so unsigned values are kept as bit patterns: an
        // absent maximum of 0xFFFFFFFF reads as -1 there. Whoever uses them must convert back to
        // uint32_t when the format is 3 or 9.
        const uint32_t absent[3] = {0, 0, std::numeric_limits<uint32_t>::max()};
        for (int i = 0; i < 3 && !m_bError; ++i) {
            uint32_t v = 0;
            const uint8_t r = GetUnsigned(&v);
            if (r == 0) {
                *values[i] = int32_t(v);
                *given[i] = 1;
            } else if (r == 255) {
                *values[i] = int32_t(absent[i]);
            } else {
                SetError();
            }
        }
        break;
    }
    case 4: { // Enum
        m_byFormat = 8;
        int32_t v = 0;
        const uint8_t r = GetSigned(&v);
        if (r == 1) {
            SetError();
            break;
        }
        if (r == 0) {
            m_iDefault = v;
            m_byDefaultGiven = 1;
        }
        // At least one choice is required; 32 is the capacity passed for m_aChoices.
        if (GetEnumItems(m_aChoices, 32) < 1)
            SetError();
        break;
    }
    case 5: { // Constant
        m_byFormat = 1;
        m_iConstant = 0;
        int32_t v = 0;
        if (GetSigned(&v) == 1)
            SetError();
        else
            m_iConstant = v;
        break;
    }
    default: SetError(); break;
    }
}

void TStrParamDescr::DecodeAssoc()
{
    int32_t number = -1;
    const int32_t kind = FindKeywordNumber(kAssoc, KeywordCount(kAssoc), &number);
    if (kind < 0 || number < 1 || number > 255) {
        SetError();
        return;
    }
    // Kind 1 stands for "enableintparam" and 2 for "enablefloatparam"; the slot is the number that
    // came with the keyword.
    m_byAssocKind = uint8_t(kind + 1);
    m_byAssocSlot = uint8_t(number);
}

void TStrParamDescr::DecodeRange()
{
    // Default: "minADC", "maxADC" or a number.
    const int32_t adc = FindKeyword(kAdc, KeywordCount(kAdc), false, false);
    // Unlike the lookups in the other decoders, the ones here pass false and move the cursor
    // themselves with Skip. Without that step the minimum would be read from the keyword just
    // matched.
    if (adc >= 0) {
        m_fDefault = adc == 0 ? -kAdcLimit : kAdcLimit;
        m_byDefaultGiven = 1;
        Skip(m_iLastKeywordLength);
    } else {
        float v = 0;
        const uint8_t r = GetFloat(&v);
        if (r == 1) {
            SetError();
            return;
        }
        m_fDefault = r == 0 ? v : 0.0f;
        m_byDefaultGiven = r == 0;
    }
    // Minimum: "minADC" or a number; an absent minimum leaves the range open
    // downwards (the lowest float), so zero and negative values are in range.
    if (FindKeyword(kAdc, 1, false, false) == 0) {
        m_fMin = -kAdcLimit;
        m_byMinGiven = 1;
        Skip(m_iLastKeywordLength);
    } else {
        float v = 0;
        const uint8_t r = GetFloat(&v);
        if (r == 1) {
            SetError();
            return;
        }
        // The negated maximum is needed because numeric_limits<float>::min() is the smallest
        // positive normal number, not the lowest value.
        m_fMin = r == 0 ? v : -std::numeric_limits<float>::max();
        m_byMinGiven = r == 0;
    }
    // Maximum: "maxADC" or a number.
    if (FindKeyword(kAdc + 1, 1, false, false) == 0) {
        // The list passed above starts at "maxADC" and has one entry, so index 0 means that word
        // here and "minADC" is not matched as a maximum.
        m_fMax = kAdcLimit;
        m_byMaxGiven = 1;
        Skip(m_iLastKeywordLength);
    } else {
        float v = 0;
        const uint8_t r = GetFloat(&v);
        if (r == 1) {
            SetError();
            return;
        }
        m_fMax = r == 0 ? v : std::numeric_limits<float>::max();
        m_byMaxGiven = r == 0;
    }
}

void TStrParamDescr::DecodeIntScale()
{
    float v = 0;
    uint8_t r = GetFloat(&v);
    if (r == 1) {
        SetError();
        return;
    }
    // Absent fields fall back to gain 1 and offset 0, which leave the number unscaled.
    m_fScaleGain = r == 0 ? v : 1.0f;
    r = GetFloat(&v);
    if (r == 1) {
        SetError();
        return;
    }
    m_fScaleOffset = r == 0 ? v : 0.0f;
    if (GetUnit(&m_Unit) == 1) {
        SetError();
        return;
    }
    int32_t exponent = 0;
    r = GetSigned(&exponent);
    if (r == 1) {
        SetError();
        return;
    }
    // Keeps the low 16 bits, going through unsigned types to preserve the sign of small values: -3
    // becomes 0xFFFD and is stored as -3 again.
    m_sScaleExponent = int16_t(uint16_t(uint32_t(exponent) & 0xFFFF));
}

void TStrParamDescr::DecodeFloatScale()
{
    // Unlike the integer scale, gain, offset and exponent are kept as equations here.
    // SetDefaultEquation follows each read with the same neutral values as Init, and each later
    // step is skipped once an error is set, because the cursor position no longer means anything.
    GetEquation(m_szGain);
    SetDefaultEquation(m_szGain, '1');
    if (!m_bError) {
        GetEquation(m_szOffset);
        SetDefaultEquation(m_szOffset, '0');
    }
    if (!m_bError && GetUnit(&m_Unit) == 1)
        SetError();
    if (!m_bError) {
        GetEquation(m_szExponent);
        SetDefaultEquation(m_szExponent, '0');
    }
}

void TStrParamDescr::DecodeDisplay()
{
    int32_t first = 0;
    // No error is raised here for an empty result; set and first entry are simply narrowed to the
    // 16-bit fields of the record.
    m_wDisplaySet = uint16_t(FindKeywordSet(kDisplay, KeywordCount(kDisplay), &first));
    m_wDisplayFirst = uint16_t(first);
}

// ---------------------------------------------------------------- record writers

bool TStrParamDescr::Writable(uint8_t group)
{
    // Decoding happens on first use, so callers need not call Decode themselves. The slot test
    // rejects an object whose key was never recognised, and KEY_NONE accepts a line of any group.
    DecodeIfNeeded();
    return m_iSlot >= 0 && m_bDecoded && !m_bError && (group == KEY_NONE || group == m_byKeyGroup);
}

void TStrParamDescr::WriteFormat(OrvKiteSensParamDescr_t* r) const
{
    r->byFormat = m_byFormat;
    // Copies by the size of the member, so m_aChoices and the record's aChoices must keep the same
    // layout.
    std::memcpy(r->aChoices, m_aChoices, sizeof m_aChoices);
    r->iConstant = m_iConstant;
    WriteGiven(r);
    r->iDefault = m_iDefault;
    r->iMin = m_iMin;
    r->iMax = m_iMax;
}

// Format and range lines share these three flags in the record. When both are filled in, the later
// one decides them, although the values themselves go to separate integer and float fields.
void TStrParamDescr::WriteGiven(OrvKiteSensParamDescr_t* r) const
{
    r->byDefaultGiven = m_byDefaultGiven;
    r->byMinGiven = m_byMinGiven;
    r->byMaxGiven = m_byMaxGiven;
}

void TStrParamDescr::WriteAssoc(OrvKiteSensParamDescr_t* r) const
{
    r->byAssocKind = m_byAssocKind;
    r->byAssocSlot = m_byAssocSlot;
}

void TStrParamDescr::WriteRange(OrvKiteSensParamDescr_t* r) const
{
    WriteGiven(r);
    r->fDefault = m_fDefault;
    r->fMin = m_fMin;
    r->fMax = m_fMax;
}

void TStrParamDescr::WriteScale(OrvKiteSensParamDescr_t* r, bool wholeUnit) const
{
    r->fScaleGain = m_fScaleGain;
    r->fScaleOffset = m_fScaleOffset;
    r->sScaleExponent = m_sScaleExponent;
    // A scale line owns the complete unit. The first write from GetParamDescr sets just two of its
    // fields, so the record has to be zeroed beforehand for the others to be defined.
    if (wholeUnit) {
        r->Unit = m_Unit;
    } else {
        r->Unit.szText[0] = m_Unit.szText[0];
        r->Unit.byChannel = m_Unit.byChannel;
    }
    std::memcpy(r->szGain, m_szGain, ORVKITE_EQUATION_SIZE);
    std::memcpy(r->szOffset, m_szOffset, ORVKITE_EQUATION_SIZE);
    std::memcpy(r->szExponent, m_szExponent, ORVKITE_EQUATION_SIZE);
}

void TStrParamDescr::WriteDisplay(OrvKiteSensParamDescr_t* r) const
{
    r->wDisplaySet = m_wDisplaySet;
    r->wDisplayFirst = m_wDisplayFirst;
}

// Returns true on failure, namely for a null record or a line that is not writable, and false once
// the record is written; the Fill methods do the same. On failure the record is left untouched.
bool TStrParamDescr::GetParamDescr(OrvKiteSensParamDescr_t* r)
{
    if (!r || !Writable(KEY_NONE))
        return true;
    r->byValueType = m_byValueType;
    r->bySlot = uint8_t(m_iSlot);
    r->byParamId = m_byParamId;
    r->byRunTime = m_byRunTime;
    r->byTrigger = m_byTrigger;
    r->byOptionalChannel = m_byOptionalChannel;
    std::memset(r->szLabel, 0, sizeof r->szLabel);
    // Labels longer than 40 characters are cut. A full one has no NUL inside szLabel, so
    // byLabelEnd behind it supplies the terminator.
    std::memcpy(r->szLabel, m_Label.data(), m_Label.size() < 40 ? m_Label.size() : 40);
    r->byLabelEnd = 0;
    WriteFormat(r);
    WriteAssoc(r);
    WriteRange(r);
    // The unit bytes behind the first text byte keep the caller's zero fill.
    WriteScale(r, false);
    WriteDisplay(r);
    return false;
}

// Changes only the format part, so slot, label and the other parts written earlier survive. A line
// of another group is refused, which keeps its unset members from overwriting the record.
bool TStrParamDescr::FillFormat(OrvKiteSensParamDescr_t* r)
{
    if (!r || !Writable(KEY_FORMAT))
        return true;
    WriteFormat(r);
    return false;
}

bool TStrParamDescr::FillAssoc(OrvKiteSensParamDescr_t* r)
{
    if (!r || !Writable(KEY_ASSOC))
        return true;
    WriteAssoc(r);
    return false;
}

bool TStrParamDescr::FillRange(OrvKiteSensParamDescr_t* r)
{
    if (!r || !Writable(KEY_RANGE))
        return true;
    WriteRange(r);
    return false;
}

// Must follow GetParamDescr for the same record, since that call would put the neutral scale back
// over this one.
bool TStrParamDescr::FillScale(OrvKiteSensParamDescr_t* r)
{
    if (!r || !Writable(KEY_SCALE))
        return true;
    WriteScale(r, true);
    return false;
}

bool TStrParamDescr::FillDisplay(OrvKiteSensParamDescr_t* r)
{
    if (!r || !Writable(KEY_DISPLAY))
        return true;
    WriteDisplay(r);
    return false;
}
