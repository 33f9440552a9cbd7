// Gaugebook: the exported C interface of the sensor-description library.
//
// One process-wide description store answers every export.  Records that
// cross the interface are packed, little-endian, each field right after the
// previous one; their sizes are checked below.  Text getters follow one
// buffer rule: with a NULL buffer they return the text's full length;
// otherwise they copy at most len - 1 characters followed by a NUL (also when
// nothing is copied and len is at least 1) and return the number copied; a
// len below 1 gives -1.
#ifndef GAUGEBOOK_GAUGEBOOK_H
#define GAUGEBOOK_GAUGEBOOK_H

#include <stddef.h>
#include <stdint.h>

// Unit, choice, channel and parameter records and the evaluator's callback.
#include "gaugebook/DecoderRecords.h"

#ifdef __cplusplus
#define GAUGEBOOK_EXTERN_C extern "C"
#else
#define GAUGEBOOK_EXTERN_C
#endif

// Marks a function exported by libGaugebook.so; everything else stays hidden.
#define GAUGEBOOK_API GAUGEBOOK_EXTERN_C __attribute__((visibility("default")))

// Version word of the library: major 1 (bits 24-31), minor 2 (bits 16-23),
// build 4 (bits 0-15).
#define ORVKITE_SENS_VERSION_MAJOR 1u
#define ORVKITE_SENS_VERSION_MINOR 2u
#define ORVKITE_SENS_VERSION_BUILD 4u
#define ORVKITE_SENS_DLL_VERSION                                                                             \
    ((ORVKITE_SENS_VERSION_MAJOR << 24) | (ORVKITE_SENS_VERSION_MINOR << 16) | ORVKITE_SENS_VERSION_BUILD)

#pragma pack(push, 1)

// The error record shared by the device-file and the sensor-description
// libraries (the guard lets a caller include both export headers).
#ifndef ORVKITE_LAST_ERROR_T_DEFINED
#define ORVKITE_LAST_ERROR_T_DEFINED
typedef struct OrvKiteLastError_t {
    uint16_t LogType;   // 33 warning, 34 error in a file, 50 call or internal error
    int32_t Cause;      // what went wrong
    uint16_t LocCode;   // which check of which module found it
    int32_t OsError;    // error number of the failed system call, -1 when none
    char FileName[280]; // file concerned, NUL-terminated, empty when none
} OrvKiteLastError_t;
#endif

// Sensor information (_OrvKiteSensGetSensorInfo).
typedef struct OrvKiteSensInfo_t {
    uint8_t Digital;        // 1 when Channel1 describes a digital channel
    uint8_t Valid;          // always 1
    int16_t SensorType;     // the type asked for
    uint16_t SignalType;    // type code low byte, type channel high byte
    uint16_t AcDc;          // ac/dc code low byte, its channel high byte
    uint16_t Phase;         // phase code low byte, phase channel high byte
    uint32_t NumQuantities; // first count low 16 bits, second high 16 bits
    uint32_t Circuit;       // selection byte 0, phase and type set bits 16-31
    OrvKiteSensUnit_t Unit; // unit of the scaling
    char Gain[80];          // compiled equations of the scaling
    char Offset[80];
    char Nominal[80];
    char Exponent[80];
} OrvKiteSensInfo_t;

// One DSP load block of a sensor.
typedef struct OrvKiteSensDspLoadBlock_t {
    float Load;     // the fifth number (the sixth for DspLoad12k)
    float Ninth;    // the ninth number
    float Loads[8]; // the first eight numbers
} OrvKiteSensDspLoadBlock_t;

// DSP loads of a sensor (_OrvKiteSensGetDspLoad).
typedef struct OrvKiteSensDspLoad_t {
    OrvKiteSensDspLoadBlock_t Load10k;
    OrvKiteSensDspLoadBlock_t Load12k;
    OrvKiteSensDspLoadBlock_t Load10ka;
    OrvKiteSensDspLoadBlock_t Load12ka;
} OrvKiteSensDspLoad_t;

// Global input and output DSP loads (_OrvKiteSensGetGlobalDspLoad).
typedef struct OrvKiteSensGlobalDspLoad_t {
    float In10k;
    float Out10k;
    float In12k;
    float Out12k;
} OrvKiteSensGlobalDspLoad_t;

// Properties of one channel of a recorder (_OrvKiteSensIsMatchingChannel).
typedef struct OrvKiteSensChannelProps_t {
    uint8_t Digital;    // 0 analog, non-zero digital
    uint8_t OnSensor;   // non-zero when connected to a sensor
    int16_t SensorType; // type of that sensor
    uint8_t Type;       // 1 voltage, 2 current
    uint8_t Reserved1;
    uint8_t AcDc; // 1 alternating, 2 direct
    uint8_t Reserved2;
    uint8_t Phase; // 1 R, 2 S, 3 T, 4 N
    uint8_t Reserved3;
} OrvKiteSensChannelProps_t;

// Result of _OrvKiteSensMakeReleaseFile.
typedef struct OrvKiteSensReleaseInfo_t {
    uint32_t SourceSensors;  // sensors in the source
    uint32_t ReleaseSensors; // sensors in the release copy
    uint32_t Untranslated;   // words not translated
    uint32_t Errors;         // error count
    char ReleaseFile[40];    // file name (no folder) of the release file
    char ReportFile[40];     // file name (no folder) of the report file
} OrvKiteSensReleaseInfo_t;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(OrvKiteLastError_t) == 292, "error record");
static_assert(offsetof(OrvKiteLastError_t, Cause) == 2, "error record");
static_assert(offsetof(OrvKiteLastError_t, LocCode) == 6, "error record");
static_assert(offsetof(OrvKiteLastError_t, OsError) == 8, "error record");
static_assert(offsetof(OrvKiteLastError_t, FileName) == 12, "error record");
static_assert(sizeof(OrvKiteSensInfo_t) == 364, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, SignalType) == 4, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, AcDc) == 6, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Phase) == 8, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, NumQuantities) == 10, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Circuit) == 14, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Offset) == 124, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Nominal) == 204, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Unit) == 18, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Gain) == 44, "sensor info");
static_assert(offsetof(OrvKiteSensInfo_t, Exponent) == 284, "sensor info");
static_assert(sizeof(OrvKiteSensDspLoadBlock_t) == 40, "dsp load block");
static_assert(sizeof(OrvKiteSensDspLoad_t) == 160, "dsp load");
static_assert(sizeof(OrvKiteSensGlobalDspLoad_t) == 16, "global dsp load");
static_assert(sizeof(OrvKiteSensChannelProps_t) == 10, "channel props");
static_assert(offsetof(OrvKiteSensChannelProps_t, SensorType) == 2, "channel props");
static_assert(offsetof(OrvKiteSensChannelProps_t, Type) == 4, "channel props");
static_assert(offsetof(OrvKiteSensChannelProps_t, AcDc) == 6, "channel props");
static_assert(offsetof(OrvKiteSensChannelProps_t, Phase) == 8, "channel props");
static_assert(offsetof(OrvKiteSensDspLoad_t, Load12k) == 40, "dsp load");
static_assert(offsetof(OrvKiteSensDspLoad_t, Load10ka) == 80, "dsp load");
static_assert(offsetof(OrvKiteSensDspLoad_t, Load12ka) == 120, "dsp load");
static_assert(offsetof(OrvKiteSensDspLoadBlock_t, Loads) == 8, "dsp load block");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szName) == 8, "channel description");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szCondition) == 50, "channel description");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szExclusion) == 130, "channel description");
static_assert(offsetof(OrvKiteSensChannelDescr_t, szCondition2) == 210, "channel description");
static_assert(offsetof(OrvKiteSensParamDescr_t, byFormat) == 47, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, aChoices) == 50, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, iConstant) == 1010, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, iDefault) == 1018, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, fDefault) == 1030, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, sScaleExponent) == 1050, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, Unit) == 1052, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, wDisplaySet) == 1078, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, szGain) == 1082, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, szOffset) == 1162, "parameter description");
static_assert(offsetof(OrvKiteSensParamDescr_t, szExponent) == 1242, "parameter description");
static_assert(sizeof(OrvKiteSensReleaseInfo_t) == 96, "release info");
static_assert(offsetof(OrvKiteSensReleaseInfo_t, ReleaseFile) == 16, "release info");
static_assert(offsetof(OrvKiteSensReleaseInfo_t, ReportFile) == 56, "release info");
#endif

// Channel callback of _OrvKiteSensIsMatchingChannel: fills the properties of
// channel `channel` of the recorder and returns 0, or non-zero when it cannot.
// userValue is the caller's own value, pointer-sized so that it can carry a
// pointer, handed back untouched.
typedef int (*OrvKiteSensChannelCallback_t)(int channel, OrvKiteSensChannelProps_t* out, uintptr_t userValue);

GAUGEBOOK_API uint32_t _OrvKiteSensGetDllVersion(void);
GAUGEBOOK_API int _OrvKiteSensOpenDescrFile(const char* folder, const char* language);
GAUGEBOOK_API int _OrvKiteSensCloseDescrFile(void);
GAUGEBOOK_API int _OrvKiteSensGetFileVersion(int16_t* major, int16_t* minor, int32_t* date);
GAUGEBOOK_API int _OrvKiteSensGetFileName(char* buf, int len);
GAUGEBOOK_API int _OrvKiteSensGetLanguage(char* buf, int len);
GAUGEBOOK_API int _OrvKiteSensGetTranslationLanguages(char* buf, int size);
GAUGEBOOK_API int _OrvKiteSensIsDebugInternalVersion(void);
GAUGEBOOK_API int _OrvKiteSensGetGlobalDspLoad(OrvKiteSensGlobalDspLoad_t* rec);
GAUGEBOOK_API int _OrvKiteSensGetClassBase(uint8_t sensorClass);
GAUGEBOOK_API int _OrvKiteSensGetClassName(uint8_t sensorClass, char* buf, int len);
GAUGEBOOK_API int _OrvKiteSensGetSensorClass(uint16_t type);
GAUGEBOOK_API int _OrvKiteSensGetSensorSubClassName(uint16_t type, char* buf, int len);
GAUGEBOOK_API int _OrvKiteSensGetSensorType(uint8_t sensorClass, const char* subClassName);
GAUGEBOOK_API int _OrvKiteSensEnumSensors(uint8_t sensorClass, int16_t* types, int max);
GAUGEBOOK_API int _OrvKiteSensGetSensorLabel(uint16_t type, char* buf, int len);
GAUGEBOOK_API int _OrvKiteSensGetSensorDefaultName(uint16_t type, char* buf, int len);
GAUGEBOOK_API int _OrvKiteSensGetSensorInfo(int16_t type, OrvKiteSensInfo_t* rec);
GAUGEBOOK_API int _OrvKiteSensGetDspLoad(uint16_t type, OrvKiteSensDspLoad_t* rec);
GAUGEBOOK_API int _OrvKiteSensGetChannelDescr(uint16_t type, uint16_t channel,
                                              OrvKiteSensChannelDescr_t* rec);
GAUGEBOOK_API int _OrvKiteSensGetMultChannelDescr(uint16_t type, int filter, OrvKiteSensChannelDescr_t* recs,
                                                  int max);
GAUGEBOOK_API int _OrvKiteSensIsMatchingChannel(const OrvKiteSensChannelDescr_t* rec,
                                                const OrvKiteSensChannelProps_t* props,
                                                OrvKiteSensChannelCallback_t callback, uintptr_t userValue);
GAUGEBOOK_API int _OrvKiteSensGetMultParamDescr(uint16_t type, OrvKiteSensParamDescr_t* recs, int max);
GAUGEBOOK_API int _OrvKiteComputeEquation(const char* equation, float* result,
                                          OrvKiteEquationCallback_t callback, void* userData);
GAUGEBOOK_API int _OrvKiteSensMakeReleaseFile(const char* language, int dropTest, int report,
                                              OrvKiteSensReleaseInfo_t* info);
GAUGEBOOK_API int _OrvKiteSensCheckFile(void);
GAUGEBOOK_API int _OrvKiteSensGetLastError(OrvKiteLastError_t* rec);
GAUGEBOOK_API int _OrvKiteSensGetSensorMode(uint16_t type);

#endif
