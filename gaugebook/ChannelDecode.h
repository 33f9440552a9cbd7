// Decoders of a sensor section's channel, signal, phase, circuit, scaling and
// PQ-quantity values.
//
// How to use: build the decoder on the key's value text and call its accessors;
// each decodes on first use and answers fixed defaults while its error flag is
// set (IsError() tells the caller to record a description-file error).
//
//   TStrChannelDescr ch(3, valueOfChannel3);    // channel number 3
//   OrvKiteSensChannelDescr_t rec;              // byUnused is never written
//   if (ch.GetChannelDescr(&rec) != 0) ...      // 1: not filled
//
//   TStrChannelDescr line(listingLine);         // "Channel4=AnalogIn,..."
//   if (line.IsChannelKey()) { line.TakeValue(); line.MatchesFlags(filter); }
//
//   TStrSignalType st(value);  st.GetType(); st.GetAcDc();   // code | channel << 8
//   TStrPhase ph(value);       ph.GetPhase();
//   TStrCircuitSelect cs(value); cs.GetSelect();             // selection | set << 16
//   TStrScaling sc(value);     sc.GetGain(buf80); sc.GetUnitRecord(&unit);
//   TStrNumPqQuantity nq(value); nq.GetCounts();             // first | second << 16
#ifndef GAUGEBOOK_CHANNELDECODE_H
#define GAUGEBOOK_CHANNELDECODE_H

#include "gaugebook/DecoderRecords.h"
#include "gaugebook/Equation.h"

#include <cstdint>

class TStrChannelDescr : public TStrEquation {
public:
    TStrChannelDescr();
    explicit TStrChannelDescr(const char* text);
    explicit TStrChannelDescr(const std::string& text);
    TStrChannelDescr(uint16_t channel, const std::string& text);

    void Decode() override;
    // The text begins with "Channel" and a number of 1 to 12 (which becomes the
    // channel number).
    bool IsChannelKey();
    // Filter of the channel list: bits 1 input, 2 output, 16 analog, 32 digital.
    bool MatchesFlags(uint16_t flags);
    // 0 filled, 1 not filled (no channel number, not decoded or in error).
    bool GetChannelDescr(OrvKiteSensChannelDescr_t* record);

    int32_t Channel() const { return m_iChannel; }

private:
    void Clear();

    int32_t m_iChannel = -1;
    uint8_t m_byKind = 0;
    uint8_t m_byOutput = 0;
    uint8_t m_byDigital = 0;
    uint8_t m_byCircuit = 0;
    uint8_t m_byMode = 0;
    char m_szCondition[ORVKITE_EQUATION_SIZE]{};
    char m_szExclusion[ORVKITE_EQUATION_SIZE]{};
    char m_szCondition2[ORVKITE_EQUATION_SIZE]{};
    uint8_t m_byBusSet = 0;
    uint8_t m_byOptional = 0;
    TString m_Name;
};

class TStrSignalType : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    uint16_t GetType();
    uint16_t GetAcDc();

private:
    uint8_t m_byType = 0;
    uint8_t m_byTypeChannel = 0;
    uint8_t m_byAcDc = 0;
    uint8_t m_byAcDcChannel = 0;
};

class TStrPhase : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    uint16_t GetPhase();

private:
    uint8_t m_byPhase = 0;
    uint8_t m_byPhaseChannel = 0;
};

class TStrCircuitSelect : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    uint32_t GetSelect();

private:
    uint8_t m_bySelect = 1;
    uint8_t m_byReserved = 0;
    uint16_t m_wSet = 0;
};

class TStrScaling : public TStrEquation {
public:
    TStrScaling();
    explicit TStrScaling(const char* text);
    explicit TStrScaling(const std::string& text);
    void Decode() override;
    void GetGain(char* out);
    void GetOffset(char* out);
    void GetNominal(char* out);
    void GetExponent(char* out);
    void GetUnitRecord(OrvKiteSensUnit_t* out);

private:
    void Clear();
    void CopyEquation(char* own, char* out);

    char m_szGain[ORVKITE_EQUATION_SIZE]{};
    char m_szOffset[ORVKITE_EQUATION_SIZE]{};
    char m_szNominal[ORVKITE_EQUATION_SIZE]{};
    char m_szExponent[ORVKITE_EQUATION_SIZE]{};
    OrvKiteSensUnit_t m_Unit{};
};

class TStrNumPqQuantity : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    uint32_t GetCounts();

private:
    uint16_t m_wFirst = 1;
    uint16_t m_wSecond = 1;
};

// Puts a default into an empty compiled equation ("1" or "0").
void SetDefaultEquation(char* equation, char defaultValue);

#endif // GAUGEBOOK_CHANNELDECODE_H
