// Parameter descriptions: key recognition, base keys, modifier keys and the
// bytes of the parameter record.
#include "gaugebook/ParamDescr.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Checks how one line of a parameter description, a key such as IntParam2 with its values, becomes
// bytes of the parameter record. Apply recognises the group of the key, moves on with TakeValue
// and calls the writer of that group, which answers 0 for an accepted line and 1 for a refused
// one. The lines of a test share the record of the fixture: a base key fills the identity and the
// defaults, and modifier lines overwrite parts of it until SetUp clears it.
static_assert(offsetof(OrvKiteSensParamDescr_t, byFormat) == 47, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, aChoices) == 50, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, iConstant) == 1010, "parameter record");
// Offset 1018 is not a multiple of four, so this integer is misaligned. The tests read such fields
// through a unary plus, which passes a copy instead of a reference to the member.
static_assert(offsetof(OrvKiteSensParamDescr_t, iDefault) == 1018, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, fDefault) == 1030, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, fScaleGain) == 1042, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, sScaleExponent) == 1050, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, Unit) == 1052, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, wDisplaySet) == 1078, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, szGain) == 1082, "parameter record");
static_assert(offsetof(OrvKiteSensParamDescr_t, szExponent) == 1242, "parameter record");

// A parameter record as the export hands it out: zeroed, then the base key's
// record, then whatever modifiers follow.
class ParamRecord : public ::testing::Test {
protected:
    // Tests also call this by hand to start a case on a zeroed record.
    void SetUp() override { std::memset(&m_Rec, 0, sizeof m_Rec); }

    // Applies one listing line; answers the writer's result (0 written).
    int Apply(const char* line)
    {
        TStrParamDescr p(line);
        if (p.IsBaseKey()) {
            p.TakeValue();
            return p.GetParamDescr(&m_Rec);
        }
        if (p.IsFormatKey()) {
            p.TakeValue();
            return p.FillFormat(&m_Rec);
        }
        if (p.IsAssocKey()) {
            p.TakeValue();
            return p.FillAssoc(&m_Rec);
        }
        if (p.IsRangeKey()) {
            p.TakeValue();
            return p.FillRange(&m_Rec);
        }
        if (p.IsScaleKey()) {
            p.TakeValue();
            return p.FillScale(&m_Rec);
        }
        if (p.IsDisplayKey()) {
            p.TakeValue();
            return p.FillDisplay(&m_Rec);
        }
        // -1 stands apart from 0 and 1, so an unrecognised key cannot pass for a written or a
        // refused line.
        return -1;
    }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(&m_Rec); }

    OrvKiteSensParamDescr_t m_Rec;
};

TEST(TStrParamDescrTest, KeyRecognition)
{
    // Groups 1 to 6 are base, format, association, range, scale and display; types 1 to 3 are
    // boolean, integer and float. Slot 12 is taken, 0 and 13 are refused. The key must match in
    // case, and a float has no format key. An unknown key reads as group 0, type 0 and slot -1.
    struct Case {
        const char* line;
        int group, type, slot;
    } cases[] = {
        {"BoolParam3=Threshold", 1, 1, 3},      {"IntParam12=Generic", 1, 2, 12},
        {"FloatParam1=Tmax", 1, 3, 1},          {"FormatBoolParam2=CheckBox", 2, 1, 2},
        {"FormatIntParam4=Signed", 2, 2, 4},    {"AssocBoolParam5=x", 3, 1, 5},
        {"RangeFloatParam6=", 4, 3, 6},         {"ScaleIntParam7=", 5, 2, 7},
        {"ScaleFloatParam8=", 5, 3, 8},         {"DisplayFloatParam9=", 6, 3, 9},
        {"IntParam13=Generic", 0, 0, -1},       {"intparam3=Generic", 0, 0, -1},
        {"IntParam0=Generic", 0, 0, -1},        {"IntParam=Generic", 0, 0, -1},
        {"FormatFloatParam1=Signed", 0, 0, -1}, {"Label=\"x\"", 0, 0, -1},
    };
    for (const Case& c : cases) {
        TStrParamDescr p(c.line);
        // The || chain stops at the first match, so the group, type and slot read below belong to
        // the check that succeeded.
        const bool any = p.IsBaseKey() || p.IsFormatKey() || p.IsAssocKey() || p.IsRangeKey() ||
                         p.IsScaleKey() || p.IsDisplayKey();
        EXPECT_EQ(any, c.group != 0) << c.line;
        EXPECT_EQ(p.KeyGroup(), c.group) << c.line;
        EXPECT_EQ(p.ValueType(), c.type) << c.line;
        EXPECT_EQ(p.Slot(), c.slot) << c.line;
    }
}

TEST_F(ParamRecord, BooleanBaseKey)
{
    ASSERT_EQ(Apply("BoolParam3=Threshold, \"Trigger level\", runtime, optionalchannel2"), 0);
    // Type boolean, slot 3, the id of Threshold, runtime set, no trigger, optional channel 2.
    const uint8_t expected[] = {1, 3, 10, 1, 0, 2};
    EXPECT_EQ(std::memcmp(Bytes(), expected, sizeof expected), 0);
    EXPECT_STREQ(m_Rec.szLabel, "Trigger level");
    EXPECT_EQ(Bytes()[47], 5);
    // The base key already sets a neutral scaling, gain 1 with offset and exponent 0, so a record
    // does not need a scale line for it.
    EXPECT_EQ(+m_Rec.fScaleGain, 1.0f);
    EXPECT_EQ(std::string(m_Rec.szGain), "1");
    EXPECT_EQ(std::string(m_Rec.szOffset), "0");
    EXPECT_EQ(std::string(m_Rec.szExponent), "0");
    EXPECT_EQ(+m_Rec.iMin, 0);
    EXPECT_EQ(+m_Rec.fMax, 0.0f);
}

TEST_F(ParamRecord, BaseKeyValues)
{
    // Parameter names match in any case, unlike the key. Threshold_10 must give 22 and not the 13
    // of Threshold_1, with which it begins. Empty items count as absent. The fourth item is a
    // trigger name or optionalchannel with a number; 0, a missing number or an unknown word
    // refuses the line. Without a format line the format is 5 for boolean, 2 for integer and 4 for
    // float.
    struct Case {
        const char* line;
        int result;
        uint8_t id, runtime, trigger, optional, format;
        const char* label;
    } cases[] = {
        {"IntParam1=Threshold_10", 0, 22, 0, 0, 0, 2, ""},
        {"IntParam1=Threshold_1", 0, 13, 0, 0, 0, 2, ""},
        {"IntParam1=threshold", 0, 10, 0, 0, 0, 2, ""},
        {"IntParam2=NumClasses,\"Classes\",,PostTrgTim", 0, 73, 0, 8, 0, 2, "Classes"},
        {"FloatParam2=HarmonicRank,\"h\",runtime,,", 0, 62, 1, 0, 0, 4, "h"},
        {"FloatParam2=ClassMinValue,\"lo\",,ExMaxTim", 0, 71, 0, 10, 0, 4, "lo"},
        {"BoolParam1=FlashStorage,,", 0, 70, 0, 0, 0, 5, ""},
        {"BoolParam1=Generic,\"g\",,optionalchannel255", 0, 0, 0, 0, 255, 5, "g"},
        {"IntParam2=Tmax,\"t\",,Sometimes", 1, 0, 0, 0, 0, 0, ""},
        {"BoolParam1=Generic,unquoted", 1, 0, 0, 0, 0, 0, ""},
        {"BoolParam1=Generic,\"g\",,optionalchannel0", 1, 0, 0, 0, 0, 0, ""},
        {"BoolParam1=Generic,\"g\",,optionalchannel", 1, 0, 0, 0, 0, 0, ""},
        {"IntParam1=Unknown", 1, 0, 0, 0, 0, 0, ""},
        {"IntParam1=", 1, 0, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Each row needs a zeroed record: a written one has a type of at least 1, so a type of 0
        // shows that the line was refused before anything was stored there.
        SetUp();
        EXPECT_EQ(Apply(c.line), c.result) << c.line;
        if (c.result != 0) {
            EXPECT_EQ(m_Rec.byValueType, 0) << c.line << ": nothing written";
            continue;
        }
        EXPECT_EQ(m_Rec.byParamId, c.id) << c.line;
        EXPECT_EQ(m_Rec.byRunTime, c.runtime) << c.line;
        EXPECT_EQ(m_Rec.byTrigger, c.trigger) << c.line;
        EXPECT_EQ(m_Rec.byOptionalChannel, c.optional) << c.line;
        EXPECT_EQ(m_Rec.byFormat, c.format) << c.line;
        EXPECT_STREQ(m_Rec.szLabel, c.label) << c.line;
    }
}

TEST_F(ParamRecord, BooleanFormats)
{
    ASSERT_EQ(Apply("BoolParam1=Generic,\"g\""), 0);
    ASSERT_EQ(Apply("FormatBoolParam1=CheckBox, 1, invert"), 0);
    EXPECT_EQ(m_Rec.byFormat, 6);
    EXPECT_EQ(+m_Rec.iDefault, 1);
    EXPECT_EQ(m_Rec.byDefaultGiven, 1);

    ASSERT_EQ(Apply("FormatBoolParam1=RadioButtons, 0, \"On\"=1, \"Off\"=0, \"Other\"=2"), 0);
    EXPECT_EQ(m_Rec.byFormat, 7);
    EXPECT_STREQ(m_Rec.aChoices[0].szLabel, "On");
    EXPECT_EQ(+m_Rec.aChoices[1].iValue, 0);
    EXPECT_EQ(+m_Rec.aChoices[2].iValue, 0) << "a third choice is not read";

    ASSERT_EQ(Apply("FormatBoolParam1=Constant, 1"), 0);
    EXPECT_EQ(m_Rec.byFormat, 1);
    EXPECT_EQ(+m_Rec.iConstant, 1);

    // Both choices are needed and their values must be 0 or 1. The 2 in the first line is refused
    // because it belongs to the second choice; in third position above it was not read.
    const char* bad[] = {
        "FormatBoolParam1=RadioButtons,,\"a\"=0,\"b\"=2",
        "FormatBoolParam1=RadioButtons,,\"a\"=0",
        "FormatBoolParam1=CheckBox,2",
        "FormatBoolParam1=Constant,x",
        "FormatBoolParam1=Slider",
    };
    for (const char* line : bad)
        EXPECT_EQ(Apply(line), 1) << line;
}

TEST_F(ParamRecord, IntegerFormats)
{
    // Absent limits become the widest range of the format, and the given bytes stay 0 to tell them
    // from limits written out.
    ASSERT_EQ(Apply("FormatIntParam2=Signed"), 0);
    EXPECT_EQ(m_Rec.byFormat, 2);
    EXPECT_EQ(+m_Rec.iDefault, 0);
    EXPECT_EQ(+m_Rec.iMin, INT_MIN);
    EXPECT_EQ(+m_Rec.iMax, INT_MAX);
    EXPECT_EQ(m_Rec.byDefaultGiven + m_Rec.byMinGiven + m_Rec.byMaxGiven, 0);

    SetUp();
    // Empty items keep their places, so 100 is the maximum while default and minimum are absent.
    ASSERT_EQ(Apply("FormatIntParam2=Unsigned,,,100"), 0);
    EXPECT_EQ(m_Rec.byFormat, 3);
    EXPECT_EQ(+m_Rec.iMin, 0);
    EXPECT_EQ(+m_Rec.iMax, 100);
    EXPECT_EQ(m_Rec.byDefaultGiven, 0);
    EXPECT_EQ(m_Rec.byMinGiven, 0);
    EXPECT_EQ(m_Rec.byMaxGiven, 1);

    SetUp();
    ASSERT_EQ(Apply("FormatIntParam2=UnsignedFloat,5"), 0);
    EXPECT_EQ(m_Rec.byFormat, 9);
    // The signed field holds the bit pattern of the largest unsigned value, hence the cast.
    EXPECT_EQ(uint32_t(m_Rec.iMax), 4294967295u);

    SetUp();
    ASSERT_EQ(Apply("FormatIntParam2=SignedFloat,-5,-10,10"), 0);
    EXPECT_EQ(m_Rec.byFormat, 4);
    EXPECT_EQ(+m_Rec.iDefault, -5);
    EXPECT_EQ(+m_Rec.iMin, -10);
    EXPECT_EQ(+m_Rec.iMax, 10);

    SetUp();
    ASSERT_EQ(Apply("FormatIntParam2=Enum, 2, \"Low\"=1, \"Mid\"=2, \"High\"=3"), 0);
    EXPECT_EQ(m_Rec.byFormat, 8);
    EXPECT_EQ(+m_Rec.iDefault, 2);
    EXPECT_STREQ(m_Rec.aChoices[2].szLabel, "High");
    EXPECT_EQ(+m_Rec.aChoices[2].iValue, 3);

    ASSERT_EQ(Apply("FormatIntParam2=Constant, -7"), 0);
    EXPECT_EQ(+m_Rec.iConstant, -7);

    // Values out of range are refused, not clipped: 99999999999 is beyond 2147483647, and an
    // unsigned default cannot be -1.
    const char* bad[] = {
        "FormatIntParam2=Enum,,",     // no choices
        "FormatIntParam2=Signed,1,x", // malformed minimum
        "FormatIntParam2=Signed,99999999999",
        "FormatIntParam2=Unsigned,-1",
        "FormatIntParam2=Enum,x,\"a\"=1",
        "FormatIntParam2=Decimal",
    };
    for (const char* line : bad)
        EXPECT_EQ(Apply(line), 1) << line;
}

TEST_F(ParamRecord, AssociationRangeScaleDisplay)
{
    // Kind 2 is a float parameter and kind 1 an integer one. The name matches in any case, and its
    // number goes into the slot.
    ASSERT_EQ(Apply("AssocBoolParam1=enablefloatparam2"), 0);
    EXPECT_EQ(m_Rec.byAssocKind, 2);
    EXPECT_EQ(m_Rec.byAssocSlot, 2);
    ASSERT_EQ(Apply("AssocBoolParam1=EnableIntParam12"), 0);
    EXPECT_EQ(m_Rec.byAssocKind, 1);
    EXPECT_EQ(Apply("AssocBoolParam1=enablefloatparam"), 1);
    EXPECT_EQ(Apply("AssocBoolParam1=enablefloatparam256"), 1);
    EXPECT_EQ(Apply("AssocBoolParam1="), 1);

    // An absent minimum is the lowest float: zero and negative values are in range.
    SetUp();
    ASSERT_EQ(Apply("RangeFloatParam3="), 0);
    EXPECT_EQ(+m_Rec.fDefault, 0.0f);
    // FLT_MIN would be wrong here: it is the smallest positive normal number and would shut out
    // zero.
    EXPECT_EQ(+m_Rec.fMin, -FLT_MAX);
    EXPECT_EQ(+m_Rec.fMax, FLT_MAX);
    EXPECT_EQ(m_Rec.byDefaultGiven + m_Rec.byMinGiven + m_Rec.byMaxGiven, 0);
    SetUp();
    // maxADC and minADC stand for 32766 and -32766. The default takes either, but maxADC is
    // refused as a minimum and minADC as a maximum.
    ASSERT_EQ(Apply("RangeFloatParam3=maxADC, minADC, maxADC"), 0);
    EXPECT_EQ(+m_Rec.fDefault, 32766.0f);
    EXPECT_EQ(+m_Rec.fMin, -32766.0f);
    EXPECT_EQ(+m_Rec.fMax, 32766.0f);
    EXPECT_EQ(m_Rec.byDefaultGiven + m_Rec.byMinGiven + m_Rec.byMaxGiven, 3);
    ASSERT_EQ(Apply("RangeFloatParam3=MINADC, -1.5, 2e3"), 0);
    EXPECT_EQ(+m_Rec.fDefault, -32766.0f);
    EXPECT_EQ(+m_Rec.fMin, -1.5f);
    EXPECT_EQ(+m_Rec.fMax, 2000.0f);
    EXPECT_EQ(Apply("RangeFloatParam3=0, maxADC"), 1);
    EXPECT_EQ(Apply("RangeFloatParam3=0, 1, minADC"), 1);
    EXPECT_EQ(Apply("RangeFloatParam3=maxADC2"), 1);

    SetUp();
    ASSERT_EQ(Apply("ScaleIntParam4="), 0);
    EXPECT_EQ(+m_Rec.fScaleGain, 1.0f);
    EXPECT_EQ(+m_Rec.fScaleOffset, 0.0f);
    EXPECT_EQ(m_Rec.Unit.szText[0], 0);
    EXPECT_EQ(+m_Rec.sScaleExponent, 0);
    // 65539 is 65536 + 3, so the exponent field keeps 3 and the line is still accepted.
    ASSERT_EQ(Apply("ScaleIntParam4=0.1, -5, \"mA\", 65539"), 0);
    EXPECT_FLOAT_EQ(+m_Rec.fScaleGain, 0.1f);
    EXPECT_EQ(+m_Rec.fScaleOffset, -5.0f);
    EXPECT_STREQ(m_Rec.Unit.szText, "mA");
    EXPECT_EQ(+m_Rec.sScaleExponent, 3) << "low 16 bits of the exponent";
    EXPECT_EQ(Apply("ScaleIntParam4=1,0,mA"), 1);

    SetUp();
    // A float is scaled by equations, stored compiled as a letter and the channel number.
    // UnitsChannel1 stands without quotes and names a channel, kept in byChannel, where the
    // integer line above quotes the unit itself.
    ASSERT_EQ(Apply("ScaleFloatParam5=gainchannel1, offsetchannel1, UnitsChannel1, exponentchannel1"), 0);
    EXPECT_EQ(std::string(m_Rec.szGain), "G\x01");
    EXPECT_EQ(std::string(m_Rec.szOffset), "O\x01");
    EXPECT_EQ(std::string(m_Rec.szExponent), "E\x01");
    EXPECT_EQ(m_Rec.Unit.byChannel, 1);
    ASSERT_EQ(Apply("ScaleFloatParam5="), 0);
    EXPECT_EQ(std::string(m_Rec.szGain), "1");
    EXPECT_EQ(std::string(m_Rec.szOffset), "0");
    EXPECT_EQ(std::string(m_Rec.szExponent), "0");
    EXPECT_EQ(Apply("ScaleFloatParam5=gainchannel"), 1);

    ASSERT_EQ(Apply("DisplayFloatParam6=RMSVal | %Nominal"), 0);
    // 34 is 32 + 2, a bit for each of the two names; the field below keeps just one of them.
    EXPECT_EQ(+m_Rec.wDisplaySet, 34);
    EXPECT_EQ(+m_Rec.wDisplayFirst, 2);
    // An unknown name is no error: it replaces the earlier set with 0.
    ASSERT_EQ(Apply("DisplayFloatParam6=Loudness"), 0);
    EXPECT_EQ(+m_Rec.wDisplaySet, 0);
}

TEST_F(ParamRecord, ModifiersWriteOnlyTheirColumn)
{
    ASSERT_EQ(Apply("FloatParam2=Hysteresis,\"Hyst\",runtime,AnaHyst"), 0);
    OrvKiteSensParamDescr_t base = m_Rec;
    ASSERT_EQ(Apply("DisplayFloatParam2=StdVal"), 0);
    ASSERT_EQ(Apply("RangeFloatParam2=1,0,5"), 0);
    // Everything outside display set / first, the given bytes and the float
    // range is as the base key wrote it.
    OrvKiteSensParamDescr_t now = m_Rec;
    // The columns the two modifier lines may change are set back to the base values, so memcmp
    // finds a difference if they touched another byte.
    now.wDisplaySet = base.wDisplaySet;
    now.wDisplayFirst = base.wDisplayFirst;
    now.byDefaultGiven = base.byDefaultGiven;
    now.byMinGiven = base.byMinGiven;
    now.byMaxGiven = base.byMaxGiven;
    now.fDefault = base.fDefault;
    now.fMin = base.fMin;
    now.fMax = base.fMax;
    EXPECT_EQ(std::memcmp(&now, &base, sizeof now), 0);
    // Read from the record itself, to show that the modifiers did write.
    EXPECT_EQ(+m_Rec.fMax, 5.0f);
    EXPECT_EQ(+m_Rec.wDisplaySet, 1);
}

} // namespace
