/*
 * OrvKiteConfigRecords.h - the records that the channel, circuit and PQ
 * queries of libQuillset.so fill (see OrvKite.h for the exports).
 *
 * How to use: include after (or instead of) quillset/OrvKite.h.  Ask a
 * record's size first by passing no buffer where the export allows it; an
 * OrvKiteChannelInfo_t is a union of four layouts: read ucDeviceType (25
 * physical analog, 26 physical digital, 27 calculated analog, 28 calculated
 * digital) and then the member of that layout.  Only the layout's own size
 * is written (90, 46, 192 or 102 bytes).  An OrvKiteCircuitInfo_t is
 * 48 + 4 x usMemberCount bytes.  All records are packed, little-endian.
 */
#ifndef QUILLSET_ORVKITECONFIGRECORDS_H
#define QUILLSET_ORVKITECONFIGRECORDS_H

#include <stdint.h>

#include "quillset/OrvKite.h"

#define ORVKITE_CFG_TYPE_CIRCUIT_3PHASE 1
#define ORVKITE_CFG_TYPE_CIRCUIT_OTHER 2
#define ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_CHANNELS 12
#define ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_FLOAT 6
#define ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_INT 6
#define ORVKITE_CFG_CHANNEL_CALC_NUM_PARAM_CHANNELS 12

#define ORVKITE_SIZE_CHANNEL_ANALOG 90
#define ORVKITE_SIZE_CHANNEL_DIGITAL 46
#define ORVKITE_SIZE_CHANNEL_CALC_ANALOG 192
#define ORVKITE_SIZE_CHANNEL_CALC_DIGITAL 102
#define ORVKITE_SIZE_CIRCUIT_INFO_HEAD 48

#pragma pack(push, 1)

/* A float parameter of a channel or PQ quantity (22 bytes). */
typedef struct OrvKiteCfgParamFloat_t {
    float fValue;
    uint32_t ulValue[4];
    uint8_t ucByte[2];
} OrvKiteCfgParamFloat_t;

/* An integer parameter of a channel or PQ quantity (14 bytes). */
typedef struct OrvKiteCfgParamInteger_t {
    int32_t lValue;
    uint32_t ulValue[2];
    uint8_t ucByte[2];
} OrvKiteCfgParamInteger_t;

/* Physical analog channel (device type 25), bytes 38..89. */
typedef struct OrvKiteChannelAnalog_t {
    uint16_t usTerminalCode;
    uint8_t ucFlagCodeA;
    uint8_t ucFlagCodeB;
    uint8_t ucByte42;
    uint8_t ucByte43;
    int8_t cExponent;
    uint8_t ucFiller45[3]; /* 0xFF */
    uint32_t ulValue[7];   /* words 52..72 are 32-bit floats */
    uint8_t ucHwValid;     /* 1 when the hardware part below was found */
    uint8_t ucHwByte;
    uint32_t ulHwValue1;
    uint32_t ulHwValue2;
    uint8_t ucFiller86[4]; /* 0xFF */
} OrvKiteChannelAnalog_t;

/* Physical digital channel (device type 26), bytes 38..45. */
typedef struct OrvKiteChannelDigital_t {
    uint16_t usTerminalCode;
    uint8_t ucByte40;
    uint8_t ucByte41;
    uint8_t ucFiller42[4]; /* 0xFF */
} OrvKiteChannelDigital_t;

/* Calculated analog channel (device type 27), bytes 38..191. */
typedef struct OrvKiteChannelCalcAnalog_t {
    uint8_t ucFlagCodeA;
    uint8_t ucFlagCodeB;
    uint8_t ucByte[3];
    uint8_t ucFiller43; /* 0xFF */
    uint32_t ulValue[3];
    uint16_t usValue56;
    uint32_t ulValue58;
    uint16_t usChannel[ORVKITE_CFG_CHANNEL_CALC_NUM_PARAM_CHANNELS];
    OrvKiteCfgParamFloat_t FloatParam[2];
    OrvKiteCfgParamInteger_t IntParam[4];
    uint16_t usValue186;
    uint8_t ucFiller188[4]; /* 0xFF */
} OrvKiteChannelCalcAnalog_t;

/* Calculated digital channel (device type 28), bytes 38..101. */
typedef struct OrvKiteChannelCalcDigital_t {
    uint16_t usValue38;
    uint32_t ulValue40;
    uint16_t usChannel[ORVKITE_CFG_CHANNEL_CALC_NUM_PARAM_CHANNELS];
    OrvKiteCfgParamInteger_t IntParam[2];
    uint16_t usValue96;
    uint8_t ucFiller98[4]; /* 0xFF */
} OrvKiteChannelCalcDigital_t;

struct OrvKiteChannelInfo_t {
    uint32_t ulId;
    uint8_t ucDeviceType;
    char szName[33];
    union {
        OrvKiteChannelAnalog_t Analog;
        OrvKiteChannelDigital_t Digital;
        OrvKiteChannelCalcAnalog_t CalcAnalog;
        OrvKiteChannelCalcDigital_t CalcDigital;
    } u;
};

/* A circuit: the 48-byte head and usMemberCount member identifiers. */
struct OrvKiteCircuitInfo_t {
    uint32_t ulId;
    uint8_t ucCircuitType; /* ORVKITE_CFG_TYPE_CIRCUIT_3PHASE or _OTHER */
    char szName[33];
    uint16_t usValue38;
    uint32_t ulValue40;
    int16_t sValue44; /* -1 */
    uint16_t usMemberCount;
    uint32_t ulMember[1]; /* usMemberCount entries; the record is 48 + 4 x count bytes */
};

/* The PQ function of the recorder (20 bytes). */
struct OrvKitePqInfo_t {
    uint8_t ucPresent; /* 1 when the set has a PQ file */
    uint8_t ucValue1;
    uint8_t ucValue2;
    uint8_t ucValue3;
    int32_t lValue4;
    int32_t lValue8;
    uint8_t ucFiller12[8]; /* 0xFF */
};

/* A PQ calculated quantity (310 bytes). */
struct OrvKitePqCalcQtyInfo_t {
    uint32_t ulId;
    uint8_t ucDeviceType; /* 33 */
    char szName[33];
    uint8_t ucFlagCodeA;
    uint8_t ucFlagCodeB;
    uint8_t ucByte[3];
    uint8_t ucFiller43; /* 0xFF */
    uint32_t ulValue[3];
    uint16_t usValue56;
    uint16_t usValue58;
    uint32_t ulValue60;
    uint16_t usChannel[ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_CHANNELS];
    OrvKiteCfgParamFloat_t FloatParam[ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_FLOAT];
    OrvKiteCfgParamInteger_t IntParam[ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_INT];
    uint16_t usValue304;
    uint8_t ucFiller306[4]; /* 0xFF */
};

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(OrvKiteCfgParamFloat_t) == 22, "OrvKiteCfgParamFloat_t is 22 bytes");
static_assert(sizeof(OrvKiteCfgParamInteger_t) == 14, "OrvKiteCfgParamInteger_t is 14 bytes");
static_assert(38 + sizeof(OrvKiteChannelAnalog_t) == ORVKITE_SIZE_CHANNEL_ANALOG,
              "analog layout is 90 bytes");
static_assert(38 + sizeof(OrvKiteChannelDigital_t) == ORVKITE_SIZE_CHANNEL_DIGITAL,
              "digital layout is 46 bytes");
static_assert(38 + sizeof(OrvKiteChannelCalcAnalog_t) == ORVKITE_SIZE_CHANNEL_CALC_ANALOG,
              "calculated analog layout is 192 bytes");
static_assert(38 + sizeof(OrvKiteChannelCalcDigital_t) == ORVKITE_SIZE_CHANNEL_CALC_DIGITAL,
              "calculated digital layout is 102 bytes");
static_assert(sizeof(OrvKiteChannelInfo_t) == 192, "OrvKiteChannelInfo_t is 192 bytes");
static_assert(sizeof(OrvKiteCircuitInfo_t) == ORVKITE_SIZE_CIRCUIT_INFO_HEAD + 4, "circuit head is 48 bytes");
static_assert(sizeof(OrvKitePqInfo_t) == ORVKITE_SIZE_PQ_INFO, "OrvKitePqInfo_t is 20 bytes");
static_assert(sizeof(OrvKitePqCalcQtyInfo_t) == ORVKITE_SIZE_PQ_CALC_QTY_INFO,
              "OrvKitePqCalcQtyInfo_t is 310 bytes");
#endif

#endif /* QUILLSET_ORVKITECONFIGRECORDS_H */
