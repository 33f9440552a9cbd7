// Decoder of one parameter line of a sensor section ("IntParam2=Threshold,...",
// "FormatIntParam2=Signed,0,-10,10", ...).
//
// How to use: build it on the whole listing line (key, "=", value), ask the
// recognisers in the order base, format, association, range, scale, display;
// on the first that answers true call TakeValue(), then
//   - for a base key: GetParamDescr(&rec) writes a new record (0 written);
//   - for a modifier key: check Slot() against rec.bySlot of the record last
//     started, then the matching Fill...(&rec) completes it (0 written).
// Both answer 1 and write nothing when the value does not decode.  The caller
// zero-fills the records first: the spare byte and the unit bytes behind its
// first text byte are never written by a base key.
//
//   TStrParamDescr p("IntParam2=Threshold,\"Level\",runtime,PosTrgLev");
//   if (p.IsBaseKey()) { p.TakeValue(); p.GetParamDescr(&recs[n++]); }
#ifndef GAUGEBOOK_PARAMDESCR_H
#define GAUGEBOOK_PARAMDESCR_H

#include "gaugebook/DecoderRecords.h"
#include "gaugebook/Equation.h"

#include <cstdint>

class TStrParamDescr : public TStrEquation {
public:
    enum EKeyGroup : uint8_t {
        KEY_NONE = 0,
        KEY_BASE,
        KEY_FORMAT,
        KEY_ASSOC,
        KEY_RANGE,
        KEY_SCALE,
        KEY_DISPLAY
    };
    enum EValueType : uint8_t { VALUE_NONE = 0, VALUE_BOOL, VALUE_INT, VALUE_FLOAT };

    TStrParamDescr();
    explicit TStrParamDescr(const char* line);
    explicit TStrParamDescr(const std::string& line);

    bool IsBaseKey();
    bool IsFormatKey();
    bool IsAssocKey();
    bool IsRangeKey();
    bool IsScaleKey();
    bool IsDisplayKey();

    void Decode() override;

    // 0 written, 1 not written.
    bool GetParamDescr(OrvKiteSensParamDescr_t* record);
    bool FillFormat(OrvKiteSensParamDescr_t* record);
    bool FillAssoc(OrvKiteSensParamDescr_t* record);
    bool FillRange(OrvKiteSensParamDescr_t* record);
    bool FillScale(OrvKiteSensParamDescr_t* record);
    bool FillDisplay(OrvKiteSensParamDescr_t* record);

    uint8_t KeyGroup() const { return m_byKeyGroup; }
    uint8_t ValueType() const { return m_byValueType; }
    int32_t Slot() const { return m_iSlot; }

private:
    void Init();
    bool Recognise(uint8_t group);
    bool Writable(uint8_t group);
    void WriteFormat(OrvKiteSensParamDescr_t* r) const;
    void WriteGiven(OrvKiteSensParamDescr_t* r) const;
    void WriteAssoc(OrvKiteSensParamDescr_t* r) const;
    void WriteRange(OrvKiteSensParamDescr_t* r) const;
    void WriteScale(OrvKiteSensParamDescr_t* r, bool wholeUnit) const;
    void WriteDisplay(OrvKiteSensParamDescr_t* r) const;
    void DecodeBase();
    void DecodeBoolFormat();
    void DecodeIntFormat();
    void DecodeAssoc();
    void DecodeRange();
    void DecodeIntScale();
    void DecodeFloatScale();
    void DecodeDisplay();
    // Default of a boolean format: absent leaves 0, read sets "default given".
    void ReadBoolDefault();

    uint8_t m_byKeyGroup = 0;
    int32_t m_iSlot = -1;
    uint8_t m_byValueType = 0;
    uint8_t m_byParamId = 0;
    uint8_t m_byRunTime = 0;
    uint8_t m_byTrigger = 0;
    TString m_Label;
    uint8_t m_byOptionalChannel = 0;
    uint8_t m_byFormat = 0;
    uint8_t m_byAssocKind = 0;
    uint8_t m_byAssocSlot = 0;
    OrvKiteSensEnumItem_t m_aChoices[32]{};
    int32_t m_iConstant = 0;
    uint8_t m_byDefaultGiven = 0;
    uint8_t m_byMinGiven = 0;
    uint8_t m_byMaxGiven = 0;
    uint8_t m_bySpare = 0;
    int32_t m_iDefault = 0;
    int32_t m_iMin = 0;
    int32_t m_iMax = 0;
    float m_fDefault = 0;
    float m_fMin = 0;
    float m_fMax = 0;
    float m_fScaleGain = 1.0f;
    float m_fScaleOffset = 0;
    OrvKiteSensUnit_t m_Unit{};
    uint16_t m_wDisplaySet = 0;
    uint16_t m_wDisplayFirst = 0;
    int16_t m_sScaleExponent = 0;
    char m_szGain[ORVKITE_EQUATION_SIZE]{};
    char m_szOffset[ORVKITE_EQUATION_SIZE]{};
    char m_szExponent[ORVKITE_EQUATION_SIZE]{};
};

#endif // GAUGEBOOK_PARAMDESCR_H
