// Channel, signal type, phase, circuit, scaling and PQ-quantity decoders.
#include "gaugebook/ChannelDecode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The three equation fields start 80 bytes apart (50, 130, 210). The exclusion lies between the
// two conditions here, while in the description text it follows both of them and the bus set.
static_assert(offsetof(OrvKiteSensChannelDescr_t, szName) == 8, "channel record");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szCondition) == 50, "channel record");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szExclusion) == 130, "channel record");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szCondition2) == 210, "channel record");

// Reads an equation field up to its first zero, or in full if it has none, so a field without a
// terminator is not read past its end. Compiled bytes such as \xff are kept as they are.
std::string Eq(const char* field)
{
    return std::string(field, strnlen(field, ORVKITE_EQUATION_SIZE));
}

// Fills the record with 0xAA before decoding, so a byte the decoder leaves alone stays visible and
// an expected 0 proves that it was written.
OrvKiteSensChannelDescr_t Filled(const char* value, uint16_t channel = 1)
{
    OrvKiteSensChannelDescr_t rec;
    std::memset(&rec, 0xAA, sizeof rec);
    TStrChannelDescr d(channel, value);
    EXPECT_EQ(d.GetChannelDescr(&rec), 0) << value;
    return rec;
}

TEST(TStrChannelDescrTest, KindOnlyGivesDefaults)
{
    OrvKiteSensChannelDescr_t rec = Filled("AnalogIn", 4);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rec);
    // Reads the flags byte by byte to pin their order in memory: 17 is stored low byte first.
    EXPECT_EQ(bytes[0], 17);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(rec.byChannel, 4);
    EXPECT_EQ(rec.byKind, 1);
    EXPECT_EQ(rec.byCircuit, 0);
    EXPECT_EQ(rec.byMode, 0);
    EXPECT_EQ(rec.byBusSet, 0);
    EXPECT_EQ(rec.byOptional, 0);
    EXPECT_EQ(std::string(rec.szName, 40), std::string(40, '\0'));
    EXPECT_EQ(rec.byNameEnd, 0);
    EXPECT_EQ(rec.byUnused, 0xAA) << "byte 49 keeps what the buffer held";
    // Left out, both conditions default to true and the exclusion to false, so a bare kind carries
    // no restriction.
    EXPECT_EQ(Eq(rec.szCondition), "1");
    EXPECT_EQ(Eq(rec.szCondition2), "1");
    EXPECT_EQ(Eq(rec.szExclusion), "0");
    // These two bytes lie behind the terminators of "1" and "0", the second at the very end of its
    // field. With the 0xAA fill, a 0 here shows that the decoder clears beyond the text.
    EXPECT_EQ(rec.szCondition[2], 0);
    EXPECT_EQ(rec.szExclusion[79], 0);
}

TEST(TStrChannelDescrTest, FullValues)
{
    // The parts are, in order: kind, name, circuit, mode, first condition, second condition, bus
    // set, exclusion and the optional mark.
    OrvKiteSensChannelDescr_t rec =
        Filled("AnalogIn, \"U L1\", signaloncircuit, automanu, typevoltage & phaser, typeac, "
               "busfast | bus2k, typechannel2, optional",
               2);
    // EXPECT_EQ takes its arguments by reference; the plus passes a promoted copy, so no reference
    // to the record's field is formed.
    EXPECT_EQ(+rec.wFlags, 17);
    EXPECT_EQ(rec.byChannel, 2);
    EXPECT_STREQ(rec.szName, "U L1");
    EXPECT_EQ(rec.byCircuit, 2);
    EXPECT_EQ(rec.byMode, 1);
    // Blanks are dropped, and each keyword becomes a letter and one index byte. A fixed keyword
    // such as typevoltage has a high byte (\xff), while typechannel2 below carries its channel
    // number, \x02.
    EXPECT_EQ(Eq(rec.szCondition), "T\xff&P\xff");
    EXPECT_EQ(Eq(rec.szCondition2), "T\xfd");
    // busfast gives 1 and bus2k gives 4, joined as bits to 5.
    EXPECT_EQ(rec.byBusSet, 5);
    EXPECT_EQ(Eq(rec.szExclusion), "T\x02");
    EXPECT_EQ(rec.byOptional, 1);

    // The flags join a direction bit (1 in, 2 out) with a signal bit (16 analog, 32 digital), so
    // DigitalOut is 32 + 2 = 34. PqReference shares 17 with AnalogIn, and byKind tells them apart.
    // An unknown bus name adds no bit and is no error, unlike an unknown circuit or mode.
    struct Case {
        const char* value;
        uint16_t flags;
        uint8_t kind, circuit, mode, bus;
    } cases[] = {
        {"PqReference", 17, 10, 0, 0, 0},
        {"DigitalOut", 34, 4, 0, 0, 0},
        {"DigitalIn", 33, 3, 0, 0, 0},
        {"AnalogOut", 18, 2, 0, 0, 0},
        {"analogin,,circuit,auto", 17, 1, 1, 2, 0},
        {"AnalogIn,\"\",stu,manu", 17, 1, 0, 0, 0},
        {"AnalogIn,,,,,,busfast|bogus", 17, 1, 0, 0, 1},
        {"AnalogIn,,,,,,busrms|busvirtual", 17, 1, 0, 0, 10},
    };
    for (const Case& c : cases) {
        OrvKiteSensChannelDescr_t r = Filled(c.value);
        EXPECT_EQ(+r.wFlags, c.flags) << c.value;
        EXPECT_EQ(r.byKind, c.kind) << c.value;
        EXPECT_EQ(r.byCircuit, c.circuit) << c.value;
        EXPECT_EQ(r.byMode, c.mode) << c.value;
        EXPECT_EQ(r.byBusSet, c.bus) << c.value;
    }
    // The name has 46 characters; the first 40 fill szName completely and byNameEnd stays 0 behind
    // them.
    OrvKiteSensChannelDescr_t longName =
        Filled("AnalogIn,\"0123456789012345678901234567890123456789ABCDEF\"");
    EXPECT_EQ(std::string(longName.szName, 40), "0123456789012345678901234567890123456789");
    EXPECT_EQ(longName.byNameEnd, 0);
}

TEST(TStrChannelDescrTest, RefusedValues)
{
    // Each entry breaks one part of the description, and one bad part is enough to refuse all of
    // it.
    const char* bad[] = {
        "",                            // no kind
        "Analog",                      // unknown kind
        "AnalogIn, name",              // unquoted name
        "AnalogIn, \"n\", wire",       // unknown circuit code
        "AnalogIn, \"n\", stu, often", // unknown mode
        "AnalogIn,,,,voltage",         // not an equation keyword
        "AnalogIn,,,,,typesensor0",    // index out of range
    };
    for (const char* value : bad) {
        OrvKiteSensChannelDescr_t rec;
        // Equal bytes make the untouched flags read 0x1111 in either byte order.
        std::memset(&rec, 0x11, sizeof rec);
        TStrChannelDescr d(1, value);
        EXPECT_EQ(d.GetChannelDescr(&rec), 1) << value;
        EXPECT_TRUE(d.IsError()) << value;
        EXPECT_EQ(+rec.wFlags, 0x1111) << value << ": record untouched";
    }
    // A description without channel number is not written either.
    TStrChannelDescr noNumber("AnalogIn");
    OrvKiteSensChannelDescr_t rec;
    EXPECT_EQ(noNumber.GetChannelDescr(&rec), 1);
}

TEST(TStrChannelDescrTest, ChannelKeysAndFilters)
{
    // Channel numbers run from 1 to 12. The key is case-sensitive, unlike the kind names, may have
    // a blank before its number and needs no "=". A line that is no key reports channel -1.
    struct KeyCase {
        const char* line;
        bool key;
        int32_t channel;
    } keys[] = {
        {"Channel12=AnalogIn", true, 12}, {"Channel1", true, 1},
        {"Channel 3=x", true, 3},         {"Channel13=AnalogIn", false, -1},
        {"Channel0", false, -1},          {"channel3", false, -1},
        {"Channel", false, -1},           {"Chan", false, -1},
        {"Channelx", false, -1},
    };
    for (const KeyCase& c : keys) {
        TStrChannelDescr d(c.line);
        EXPECT_EQ(d.IsChannelKey(), c.key) << c.line;
        EXPECT_EQ(d.Channel(), c.channel) << c.line;
    }

    TStrChannelDescr line("Channel4=DigitalIn, \"Trip\"");
    ASSERT_TRUE(line.IsChannelKey());
    // Moves from the key to the text after "=", so the decoder finds the kind first. The key must
    // be read before this step; its number 4 still reaches the record.
    line.TakeValue();
    OrvKiteSensChannelDescr_t rec;
    ASSERT_EQ(line.GetChannelDescr(&rec), 0);
    EXPECT_EQ(rec.byChannel, 4);
    EXPECT_EQ(+rec.wFlags, 33);

    const char* kinds[] = {"AnalogIn", "AnalogOut", "DigitalIn", "DigitalOut", "Bogus"};
    // A filter of 0 passes everything, even an unknown kind. Bits of one group alone pass a kind
    // that shares one of them, so 3 passes both directions. With bits from both groups the kind's
    // flags must be equal: 17 passes AnalogIn alone, and 51 passes nothing because no kind has all
    // four bits.
    struct FilterCase {
        uint16_t flags;
        bool pass[5];
    } filters[] = {
        {0, {true, true, true, true, true}},     {17, {true, false, false, false, false}},
        {1, {true, false, true, false, false}},  {2, {false, true, false, true, false}},
        {3, {true, true, true, true, false}},    {34, {false, false, false, true, false}},
        {48, {true, true, true, true, false}},   {51, {false, false, false, false, false}},
        {16, {true, true, false, false, false}}, {32, {false, false, true, true, false}},
    };
    for (const FilterCase& f : filters)
        for (int k = 0; k < 5; ++k) {
            TStrChannelDescr d(1, kinds[k]);
            EXPECT_EQ(d.MatchesFlags(f.flags), f.pass[k]) << kinds[k] << " flags " << f.flags;
        }
}

TEST(TStrSignalTypeAndPhaseTest, Codes)
{
    // A reference to another channel packs a code in the low byte and the channel in the high
    // byte: typechannel3 is 4 + 3 * 256 = 772. Channel 300 does not fit a byte and is an error,
    // and an error in either part makes both codes 0. An unknown word such as "watts" gives 0
    // without an error, and the part after it still counts.
    struct Case {
        const char* value;
        uint16_t type, acdc;
        bool error;
    } cases[] = {
        {"voltage, ac", 1, 1, false},
        {"current,dc", 2, 2, false},
        {"other", 3, 0, false},
        {"typechannel3, acdcchannel4", 4 + 3 * 256, 3 + 4 * 256, false},
        {"typechannel", 0, 0, true},
        {"typechannel300, ac", 0, 0, true},
        {"watts, ac", 0, 1, false},
        {"voltage, acdcchannel", 0, 0, true},
        {"", 0, 0, false},
    };
    for (const Case& c : cases) {
        TStrSignalType st(c.value);
        EXPECT_EQ(st.GetType(), c.type) << c.value;
        EXPECT_EQ(st.GetAcDc(), c.acdc) << c.value;
        EXPECT_EQ(st.IsError(), c.error) << c.value;
    }
    // Uses the same packing, with code 5 for a channel reference: phasechannel2 is 5 + 2 * 256 =
    // 517. Case does not matter, and an unknown phase is 0 without an error.
    struct PhaseCase {
        const char* value;
        uint16_t phase;
        bool error;
    } phases[] = {
        {"phaseR", 1, false},      {"PHASES", 2, false},         {"phaseT", 3, false},
        {"phaseN", 4, false},      {"undefined", 0, false},      {"phasechannel2", 5 + 2 * 256, false},
        {"phasechannel", 0, true}, {"phasechannel256", 0, true}, {"phaseX", 0, false},
    };
    for (const PhaseCase& c : phases) {
        TStrPhase ph(c.value);
        EXPECT_EQ(ph.GetPhase(), c.phase) << c.value;
        EXPECT_EQ(ph.IsError(), c.error) << c.value;
    }
}

TEST(TStrCircuitSelectTest, SelectionAndSet)
{
    // The low half holds the choice (0 none, 1 optional or empty, 2 mandatory), the high half the
    // set of conditions as bits. phaseR | phaseN is 1 + 8 = 9, shifted up by 16. An unknown choice
    // is an error but still yields the default 1.
    struct Case {
        const char* value;
        uint32_t select;
        bool error;
    } cases[] = {
        {"", 1, false},
        {"mandatory, phaseR | phaseN", 2 | (9u << 16), false},
        {"none", 0, false},
        {"optional, typevoltage|typecurrent", 1 | (48u << 16), false},
        {", phaseS", 1 | (2u << 16), false},
        {"always", 1, true},
    };
    for (const Case& c : cases) {
        TStrCircuitSelect cs(c.value);
        EXPECT_EQ(cs.GetSelect(), c.select) << c.value;
        EXPECT_EQ(cs.IsError(), c.error) << c.value;
    }
}

TEST(TStrScalingTest, EquationsAndUnit)
{
    char gain[ORVKITE_EQUATION_SIZE], offset[ORVKITE_EQUATION_SIZE];
    char nominal[ORVKITE_EQUATION_SIZE], exponent[ORVKITE_EQUATION_SIZE];
    OrvKiteSensUnit_t unit;
    // The fill makes the later comparison with 26 zero bytes prove that an empty unit clears the
    // whole record.
    std::memset(&unit, 0x77, sizeof unit);
    TStrScaling empty("");
    empty.GetGain(gain);
    empty.GetOffset(offset);
    empty.GetNominal(nominal);
    empty.GetExponent(exponent);
    empty.GetUnitRecord(&unit);
    EXPECT_FALSE(empty.IsError());
    EXPECT_EQ(Eq(gain), "1");
    EXPECT_EQ(Eq(offset), "0");
    EXPECT_EQ(Eq(nominal), "1");
    EXPECT_EQ(Eq(exponent), "0");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&unit), sizeof unit), std::string(26, '\0'));

    // The parts are gain, offset, nominal value, unit and exponent. A quoted unit is taken as text
    // and leaves byChannel 0.
    TStrScaling full("gainchannel1*1000, offsetchannel1, nominalchannel1, \"kV\", 3");
    full.GetGain(gain);
    full.GetOffset(offset);
    full.GetNominal(nominal);
    full.GetExponent(exponent);
    full.GetUnitRecord(&unit);
    EXPECT_EQ(Eq(gain), "G\x01*1000");
    EXPECT_EQ(Eq(offset), "O\x01");
    EXPECT_EQ(Eq(nominal), "N\x01");
    EXPECT_EQ(Eq(exponent), "3");
    EXPECT_STREQ(unit.szText, "kV");
    EXPECT_EQ(unit.byChannel, 0);

    // A unit taken from another channel is stored as that channel's number with an empty text, so
    // the two forms exclude each other.
    TStrScaling channelUnit(",,,UnitsChannel3");
    channelUnit.GetUnitRecord(&unit);
    EXPECT_EQ(unit.byChannel, 3);
    EXPECT_EQ(unit.szText[0], 0);

    // The last entry has a valid unit and a bad exponent: an error in one part also withholds the
    // others.
    const char* bad[] = {",,,UnitsChannel0", ",,,V", "x", ",,,\"V\",e"};
    for (const char* value : bad) {
        TStrScaling sc(value);
        // In error the two outputs differ: GetGain leaves its buffer as it was, while
        // GetUnitRecord clears the text and the channel. Fresh fills in each round keep an earlier
        // result from hiding this.
        std::memset(gain, 0x33, sizeof gain);
        std::memset(&unit, 0x33, sizeof unit);
        sc.GetGain(gain);
        sc.GetUnitRecord(&unit);
        EXPECT_TRUE(sc.IsError()) << value;
        EXPECT_EQ(uint8_t(gain[0]), 0x33) << value << ": nothing copied while in error";
        EXPECT_EQ(unit.szText[0], 0) << value;
        EXPECT_EQ(unit.byChannel, 0) << value;
    }
}

TEST(TStrNumPqQuantityTest, Counts)
{
    // The first count is in the low 16 bits, the second in the high 16, so "3, 99" gives 3 + 99 *
    // 65536 = 6488067. Each must be 1 to 99 and is 1 when left out. An error resets both: "5, x"
    // gives 1 and 1, not 5 and 1.
    struct Case {
        const char* value;
        uint32_t counts;
        bool error;
    } cases[] = {
        {"", 1 | (1u << 16), false},    {"4", 4 | (1u << 16), false}, {"3, 99", 3 | (99u << 16), false},
        {", 7", 1 | (7u << 16), false}, {"0", 1 | (1u << 16), true},  {"100", 1 | (1u << 16), true},
        {"5, x", 1 | (1u << 16), true}, {"-2", 1 | (1u << 16), true},
    };
    for (const Case& c : cases) {
        TStrNumPqQuantity nq(c.value);
        EXPECT_EQ(nq.GetCounts(), c.counts) << c.value;
        EXPECT_EQ(nq.IsError(), c.error) << c.value;
    }
}

} // namespace
