/*
 * Records and callback types that the value decoders of Gaugebook fill and that
 * cross the library's C exports.
 *
 * How to use: include this header (it is plain C as well as C++) wherever one of
 * these records or callback types is needed - the export header, the description
 * store, callers of the library.  All records are packed, little-endian, and
 * their sizes are checked at compile time; callers zero a record before handing
 * it to a decoder unless the decoder says it writes every byte.
 *
 *   OrvKiteSensUnit_t          26 bytes, unit of a quantity
 *   OrvKiteSensEnumItem_t      30 bytes, one choice of an enumerated parameter
 *   OrvKiteSensChannelDescr_t 290 bytes, one channel description
 *   OrvKiteSensParamDescr_t  1322 bytes, one parameter description
 *   OrvKiteEquationRequest_t    4 bytes, what the evaluator asks its callback
 *   OrvKiteEquationCallback_t  the evaluator's variable callback
 */
#ifndef GAUGEBOOK_DECODERRECORDS_H
#define GAUGEBOOK_DECODERRECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Unit of a quantity: either a text of at most 24 characters, or "the unit of
 * channel n of the same sensor" (byChannel 1 to 255, text empty). */
typedef struct OrvKiteSensUnit_t {
    char szText[24];      /* zero-filled behind the text */
    uint8_t byTerminator; /* always 0 */
    uint8_t byChannel;    /* 0: szText is the unit; n: unit of channel n */
} OrvKiteSensUnit_t;

/* One choice of an enumerated parameter. */
typedef struct OrvKiteSensEnumItem_t {
    int32_t iValue;
    char szLabel[24];     /* zero-filled behind the label */
    uint8_t byTerminator; /* always 0 */
    uint8_t byReserved;   /* always 0 */
} OrvKiteSensEnumItem_t;

/* Compiled equations are 80-byte, zero-terminated fields. */
#define ORVKITE_EQUATION_SIZE 80

/* One channel description of a sensor. */
typedef struct OrvKiteSensChannelDescr_t {
    uint16_t wFlags;    /* 1 input / 2 output, plus 16 analog / 32 digital */
    uint8_t byChannel;  /* 1 to 12 */
    uint8_t byKind;     /* 1 AnalogIn, 2 AnalogOut, 3 DigitalIn, 4 DigitalOut, 10 PqReference */
    uint8_t byCircuit;  /* 0 stu, 1 circuit, 2 signaloncircuit */
    uint8_t byMode;     /* 0 manu, 1 automanu, 2 auto */
    uint8_t byBusSet;   /* 1 busfast, 2 busrms, 4 bus2k, 8 busvirtual */
    uint8_t byOptional; /* 1 when marked "optional" */
    char szName[40];    /* zero-filled */
    uint8_t byNameEnd;  /* 0 */
    uint8_t byUnused;   /* never written */
    char szCondition[ORVKITE_EQUATION_SIZE];
    char szExclusion[ORVKITE_EQUATION_SIZE];
    char szCondition2[ORVKITE_EQUATION_SIZE];
} OrvKiteSensChannelDescr_t;

/* Channel description flag bits (also the filter bits of the channel list). */
#define ORVKITE_SENS_CHANNEL_INPUT 1
#define ORVKITE_SENS_CHANNEL_OUTPUT 2
#define ORVKITE_SENS_CHANNEL_ANALOG 16
#define ORVKITE_SENS_CHANNEL_DIGITAL 32

/* Ids of the parameters the PQ configuration looks for. */
#define ORVKITE_SENS_PARAM_ID_HARMONIC_RANK 62
#define ORVKITE_SENS_PARAM_ID_CLASS_MIN_VALUE 71
#define ORVKITE_SENS_PARAM_ID_CLASS_MAX_VALUE 72
#define ORVKITE_SENS_PARAM_ID_NUMBER_CLASSES 73

/* One parameter description of a sensor type. */
typedef struct OrvKiteSensParamDescr_t {
    uint8_t byValueType; /* 1 boolean, 2 integer, 3 float */
    uint8_t bySlot;      /* 1 to 12 */
    uint8_t byParamId;
    uint8_t byRunTime;         /* 1 when marked "runtime" */
    uint8_t byTrigger;         /* trigger code, 0 none */
    uint8_t byOptionalChannel; /* 0 none, 1 to 255 */
    char szLabel[40];          /* zero-filled */
    uint8_t byLabelEnd;        /* 0 */
    uint8_t byFormat;          /* display format 1 to 9 */
    uint8_t byAssocKind;       /* 0 none, 1 integer parameter, 2 float parameter */
    uint8_t byAssocSlot;       /* 1 to 255 */
    OrvKiteSensEnumItem_t aChoices[32];
    int32_t iConstant;
    uint8_t byDefaultGiven;
    uint8_t byMinGiven;
    uint8_t byMaxGiven;
    uint8_t bySpare; /* never written */
    int32_t iDefault;
    int32_t iMin;
    int32_t iMax;
    float fDefault;
    float fMin;
    float fMax;
    float fScaleGain;
    float fScaleOffset;
    int16_t sScaleExponent;
    OrvKiteSensUnit_t Unit;
    uint16_t wDisplaySet;
    uint16_t wDisplayFirst;
    char szGain[ORVKITE_EQUATION_SIZE];
    char szOffset[ORVKITE_EQUATION_SIZE];
    char szExponent[ORVKITE_EQUATION_SIZE];
} OrvKiteSensParamDescr_t;

/* The request the equation evaluator hands its variable callback, by value:
 * the variable id (float ids 1-7 and 19, boolean ids 8-18), a zero byte and the
 * variable's index (channel or parameter number, sensor type, or -1 to -4 for
 * the fixed keywords). */
typedef struct OrvKiteEquationRequest_t {
    uint8_t byId;
    uint8_t byZero;
    int16_t sIndex;
} OrvKiteEquationRequest_t;

/* Variable callback: writes a float (float ids) or a uint8_t 0/1 (boolean ids)
 * to *result and returns 0, or returns non-zero when it cannot supply the value.
 * userData is the caller's own pointer-sized value, passed through untouched. */
typedef int32_t (*OrvKiteEquationCallback_t)(OrvKiteEquationRequest_t request, void* result, void* userData);

#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(OrvKiteSensUnit_t) == 26, "unit record");
static_assert(sizeof(OrvKiteSensEnumItem_t) == 30, "enumeration item");
static_assert(sizeof(OrvKiteSensChannelDescr_t) == 290, "channel description");
static_assert(sizeof(OrvKiteSensParamDescr_t) == 1322, "parameter description");
static_assert(sizeof(OrvKiteEquationRequest_t) == 4, "equation request");
#endif

#endif /* GAUGEBOOK_DECODERRECORDS_H */
