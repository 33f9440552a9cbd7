/*
 * OrvKite.h - the exported C interface of libQuillset.so.
 *
 * How to use: include this header, link against Quillset, and call the
 * _OrvKite... functions.  No object, allocation or exception crosses the
 * interface: pass your own buffers, read the integer results, and after a
 * failure ask _OrvKiteGetLastError(NULL) for the record size (292) and then
 * _OrvKiteGetLastError(&rec) for the record of the latest failure.
 * The library keeps one file of each family open at a time and must not be
 * entered from two threads at once.
 *
 * Records crossing the interface are packed, little-endian, with their sizes
 * checked below.  Records whose readers live in other headers of this folder
 * are declared here by name only; their headers define them.
 */
#ifndef QUILLSET_ORVKITE_H
#define QUILLSET_ORVKITE_H

#include <stdint.h>

#if defined(QUILLSET_BUILDING)
#define QUILLSET_API __attribute__((visibility("default")))
#else
#define QUILLSET_API
#endif

/* Recorder-type and series codes used throughout the system. */
#ifndef ORV_TYPE_LARK
#define ORV_TYPE_LARK 1
#endif
#ifndef ORV_TYPE_WREN
#define ORV_TYPE_WREN 2
#endif
#ifndef ORV_TYPE_KITE
#define ORV_TYPE_KITE 3
#endif
#ifndef ORV_SERIES_KITE
#define ORV_SERIES_KITE 3
#endif

/* Version word of the library: major in bits 31..24, minor in 23..16. */
#define ORVKITE_DLL_VERSION 0x01090000u

/* LogType values of the error record. */
#define ORVKITE_LOG_WARNING 33
#define ORVKITE_LOG_ERROR 34
#define ORVKITE_LOG_CALL 50

#pragma pack(push, 1)

/* The library's single error record (292 bytes). */
typedef struct OrvKiteLastError_t {
    uint16_t LogType;   /* 33 warning, 34 file or data error, 50 call or internal error */
    int32_t Cause;      /* what went wrong */
    uint16_t LocCode;   /* which check of which module found it */
    int32_t OsError;    /* error number of the failed run-time call, -1 for none */
    char FileName[280]; /* file concerned, NUL-terminated, empty for none */
} OrvKiteLastError_t;

/* Session information (76 bytes), from "SessionInfo.bin". */
typedef struct OrvKiteSessionInfo_t {
    uint16_t usValue[4];
    uint32_t ulValueA;
    uint32_t ulValueB;
    uint32_t ulConfigVersion;
    uint16_t usCodeVersion[12];
    char szText[25];
    uint8_t ucSubOrvCount;
    uint8_t ucFlag[5];
    uint8_t ucReserved;
} OrvKiteSessionInfo_t;

/* System information (48 bytes), from "cfgsystem.bin". */
typedef struct OrvKiteSystemInfo_t {
    uint16_t usUnit;
    uint16_t usSeries;
    uint16_t usWord8;
    uint16_t usFiller6; /* 0xFFFF */
    char szName[25];
    uint8_t ucFiller33; /* 0xFF */
    uint8_t ucValueG;
    uint8_t ucFiller35; /* 0xFF */
    uint16_t usValueE;
    uint16_t usValueF;
    uint8_t ucFiller40[8]; /* all 0xFF */
} OrvKiteSystemInfo_t;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(OrvKiteLastError_t) == 292, "OrvKiteLastError_t is 292 bytes");
static_assert(sizeof(OrvKiteSessionInfo_t) == 76, "OrvKiteSessionInfo_t is 76 bytes");
static_assert(sizeof(OrvKiteSystemInfo_t) == 48, "OrvKiteSystemInfo_t is 48 bytes");
#endif

/* Records defined by the headers of their readers. */
typedef struct OrvKiteChannelInfo_t OrvKiteChannelInfo_t;
typedef struct OrvKiteCircuitInfo_t OrvKiteCircuitInfo_t;
typedef struct OrvKitePqInfo_t OrvKitePqInfo_t;
typedef struct OrvKitePqCalcQtyInfo_t OrvKitePqCalcQtyInfo_t;
typedef struct OrvKiteDirInfo_t OrvKiteDirInfo_t;
typedef struct OrvKiteDirEntry_t OrvKiteDirEntry_t;
typedef struct OrvKiteRecordChannel_t OrvKiteRecordChannel_t;

/* Sizes of the records, also answered by the size queries given no record. */
#define ORVKITE_SIZE_LAST_ERROR 292
#define ORVKITE_SIZE_SESSION_INFO 76
#define ORVKITE_SIZE_SYSTEM_INFO 48
#define ORVKITE_SIZE_PQ_INFO 20
#define ORVKITE_SIZE_PQ_CALC_QTY_INFO 310
#define ORVKITE_SIZE_DIR_INFO 96
#define ORVKITE_SIZE_DIR_ENTRY 64
#define ORVKITE_SIZE_RECORD_CHANNEL 98
#define ORVKITE_SIZE_LOGGING_INFO 24
#define ORVKITE_SIZE_LOGGING_ENTRY 64
#define ORVKITE_SIZE_GEN_STATUS 102
#define ORVKITE_SIZE_SUBORV_STATUS 78
#define ORVKITE_SIZE_ACQ_UNIT_STATUS 92
#define ORVKITE_SIZE_CONFIG_STATUS 56
#define ORVKITE_SIZE_CONFIG_MODULE_STATUS 32
#define ORVKITE_SIZE_ERROR_STATUS_INFO 16
#define ORVKITE_SIZE_ERROR_STATUS_ENTRY 16
#define ORVKITE_SIZE_LAYOUT_PAGE 282
#define ORVKITE_SIZE_LAYOUT_CHANNEL 88

#ifdef __cplusplus
extern "C" {
#endif

/* 1 */ QUILLSET_API int _OrvKiteGetDllVersion(void);
/* session information family */
/* 2 */ QUILLSET_API int _OrvKiteOpenSessionInfo(const char* sessionFolder, const char* configFolder);
/* 3 */ QUILLSET_API int _OrvKiteCloseSessionInfo(void);
/* 4 */ QUILLSET_API int _OrvKiteGetSessionInfo(OrvKiteSessionInfo_t* info);
/* 5 */ QUILLSET_API int _OrvKiteGetUpdateConfigInfo(uint8_t fileKind, int16_t* state, uint32_t* fileTypeId,
                                                     uint32_t* recordedVersion);
/* 6 */ QUILLSET_API int _OrvKiteGetFileName(uint8_t fileKind, char* name, uint32_t* fileTypeId);
/* configuration set family */
/* 7 */ QUILLSET_API int _OrvKiteOpenOrvConfig(const char* configFolder, uint16_t unit);
/* 8 */ QUILLSET_API int _OrvKiteCloseOrvConfig(void);
/* 9 */ QUILLSET_API int _OrvKiteGetCreateConfigStatus(uint8_t* status);
/* 10 */ QUILLSET_API int _OrvKiteIsConfigFileUsed(uint8_t fileKind, uint8_t* used);
/* 11 */ QUILLSET_API int _OrvKiteGetSOrvName(int32_t index, char* buffer, int32_t size);
/* 12 */ QUILLSET_API int _OrvKiteGetSOrvType(int32_t index, int16_t* type, int16_t* subType);
/* 13 */ QUILLSET_API int _OrvKiteGetSOrvAcqSpeed(int32_t index, int32_t* speed);
/* 14 */ QUILLSET_API int _OrvKiteConfigEnumCircuit(uint32_t* cursor, uint16_t filter,
                                                    OrvKiteCircuitInfo_t* info, int32_t size);
/* 15 */ QUILLSET_API int _OrvKiteConfigGetChannelName(uint32_t id, uint32_t expectedVersion, char* buffer,
                                                       int32_t size);
/* 16 */ QUILLSET_API int _OrvKiteConfigGetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info);
/* 17 */ QUILLSET_API int _OrvKiteConfigGetPhysicalChannelInfo(uint16_t terminalCode,
                                                               OrvKiteChannelInfo_t* info);
/* 18 */ QUILLSET_API int _OrvKiteConfigGetPqCalculatedQuantityInfo(uint32_t id,
                                                                    OrvKitePqCalcQtyInfo_t* info);
/* directory family */
/* 19 */ QUILLSET_API int _OrvKiteOpenOrvDir(const char* folder, uint16_t unit, uint8_t compact,
                                             int32_t* entryCount);
/* 20 */ QUILLSET_API int _OrvKiteCloseOrvDir(void);
/* 21 */ QUILLSET_API int _OrvKiteGetOrvDirTime(int32_t* fileTime);
/* 22 */ QUILLSET_API int _OrvKiteGetOrvDirInfo(OrvKiteDirInfo_t* info);
/* 23 */ QUILLSET_API int _OrvKiteGetOrvDirEntry(OrvKiteDirEntry_t* entry);
/* record family */
/* 24 */ QUILLSET_API int _OrvKiteOpenRecordFile(const char* path);
/* 25 */ QUILLSET_API int _OrvKiteCloseRecordFile(void);
/* 26 */ QUILLSET_API int _OrvKiteGetRecordNumChannels(int32_t* count, uint8_t withCalculated);
/* 27 */ QUILLSET_API int _OrvKiteGetRecordChannel(int32_t index, OrvKiteRecordChannel_t* channel);
/* 28 */ QUILLSET_API int _OrvKiteGetRecordSOrvName(char* buffer, int32_t size);
/* 29 */ QUILLSET_API int _OrvKiteCreateCalcRecordFile(const char* path, int32_t calcChannels,
                                                       uint8_t infoValue);
/* 30 */ QUILLSET_API int _OrvKiteCloseCalcRecordFile(void);
/* 31 */ QUILLSET_API int _OrvKiteAppendCalcRecordInfo(void);
/* 32 */ QUILLSET_API int _OrvKiteAppendCalcRecordConfig(void);
/* 33 */ QUILLSET_API int _OrvKiteAppendCalcRecordChannel(int32_t index, OrvKiteRecordChannel_t* channel);
/* consolidated record family */
/* 34 */ QUILLSET_API int _OrvKiteOpenRecConsolidFile(const char* path);
/* 35 */ QUILLSET_API int _OrvKiteCloseRecConsolidFile(void);
/* 36 */ QUILLSET_API int _OrvKiteGetRecConsolidChannelName(int32_t id, char* buffer, int32_t size);
/* 37 */ QUILLSET_API int _OrvKiteGetRecConsolidChannel(int32_t id, OrvKiteRecordChannel_t* channel);
/* logging family */
/* 38 */ QUILLSET_API int _OrvKiteOpenOrvLogging(const char* folder, uint16_t unit, int32_t* entryCount);
/* 39 */ QUILLSET_API int _OrvKiteCloseOrvLogging(void);
/* 40 */ QUILLSET_API int _OrvKiteGetOrvLoggingTime(int32_t* fileTime);
/* 41 */ QUILLSET_API int _OrvKiteGetOrvLoggingInfo(void* info);
/* 42 */ QUILLSET_API int _OrvKiteGetOrvLoggingEntry(void* entries, int32_t wanted);
/* status family */
/* 43 */ QUILLSET_API int _OrvKiteOpenOrvStatus(const char* folder, uint16_t unit);
/* 44 */ QUILLSET_API int _OrvKiteCloseOrvStatus(void);
/* 45 */ QUILLSET_API int _OrvKiteGetOrvStatusTime(int32_t* fileTime);
/* 46 */ QUILLSET_API int _OrvKiteGetOrvGenStatus(void* status);
/* 47 */ QUILLSET_API int _OrvKiteGetSubOrvStatus(void* status, uint32_t subOrvId);
/* 48 */ QUILLSET_API int _OrvKiteGetAcqUnitStatus(void* status, uint32_t acqUnitId, int32_t* position,
                                                   int32_t* boardIndex, int32_t* boardCount);
/* 49 */ QUILLSET_API int _OrvKiteGetNextDeviceStatusStruct(void* buffer, int32_t size);
/* 50 */ QUILLSET_API int _OrvKiteGetConfigStatus(void* status);
/* 51 */ QUILLSET_API int _OrvKiteGetConfigModuleStatus(void* status, int32_t module);
/* 52 */ QUILLSET_API int _OrvKiteGetErrorStatusInfo(void* info);
/* 53 */ QUILLSET_API int _OrvKiteGetErrorStatusEntry(void* entries, int32_t count);
/* device identifiers (no open object needed) */
/* 54 */ QUILLSET_API int _OrvKiteGetDeviceType(uint32_t id, int32_t* index);
/* 55 */ QUILLSET_API int _OrvKiteIsSubOrv(uint32_t id, int32_t* index);
/* 56 */ QUILLSET_API int _OrvKiteIsHardwareBoard(uint32_t id, int32_t* index);
/* 57 */ QUILLSET_API int _OrvKiteIsChannel(uint32_t id, int32_t* index);
/* 58 */ QUILLSET_API int _OrvKiteIsPhysicalChannel(uint32_t id, int32_t* index);
/* 59 */ QUILLSET_API int _OrvKiteIsAnalogChannel(uint32_t id, int32_t* index);
/* 60 */ QUILLSET_API int _OrvKiteIsSensor(uint32_t id, int32_t* index);
/* 61 */ QUILLSET_API int _OrvKiteIsPqCalculatedQuantity(uint32_t id, int32_t* index);
/* 62 */ QUILLSET_API int _OrvKiteIsCircuit(uint32_t id, int32_t* index);
/* 63 */ QUILLSET_API int _OrvKiteConfigGetTerminalBlockName(uint16_t terminalCode, char* buffer,
                                                             int32_t size);
/* 64 */ QUILLSET_API int _OrvKiteGetLastError(OrvKiteLastError_t* record);
/* 65 */ QUILLSET_API int _OrvKiteGetSystemInfo(OrvKiteSystemInfo_t* info);
/* 66 */ QUILLSET_API int _OrvKiteGetPqInfo(OrvKitePqInfo_t* info);
/* 67 */ QUILLSET_API int _OrvKiteConfigGetSensorsOnChannel(uint32_t id, uint32_t* ids, int32_t size);
/* record layout, triggers and circuits */
/* 68 */ QUILLSET_API int _OrvKiteRecordGetLayout(void* header);
/* 69 */ QUILLSET_API int _OrvKiteRecordEnumLayoutPage(uint32_t* cursor, uint8_t mask, void* page);
/* 70 */ QUILLSET_API int _OrvKiteRecordEnumLayoutChannel(uint32_t* cursor, uint8_t kind, void* channel);
/* 71 */ QUILLSET_API int _OrvKiteRecordGetTriggeredChannelID(void);
/* 72 */ QUILLSET_API int _OrvKiteRecordGetTriggerID(void);
/* 73 */ QUILLSET_API int _OrvKiteRecordGetCircuitNamesForChannel(uint16_t channelId, char* buffer,
                                                                  int32_t size);
/* 74 */ QUILLSET_API int _OrvKiteRecordGetCircuitIDs(int16_t* ids, int32_t maximum);
/* 75 */ QUILLSET_API int _OrvKiteRecordGetTriggerType(void);
/* 76 */ QUILLSET_API int _OrvKiteRecordGetSynchroState(void);
/* 77 */ QUILLSET_API int _OrvKiteRecordGetTriggeredChannelName(char* buffer, int32_t size);
/* 78 */ QUILLSET_API int _OrvKiteRecordGetTriggerName(uint16_t triggerId, char* buffer, int32_t size);
/* 79 */ QUILLSET_API int _OrvKiteRecordGetTriggerWeight(void);
/* PQ starters */
/* 80 */ QUILLSET_API int _OrvKiteGetCardNumberForPqStarter(uint32_t sensorId, int32_t* cardNumber);
/* 81 */ QUILLSET_API int _OrvKiteGetCalcTypeForPqStarter(uint32_t sensorId, int16_t* calcType);

#ifdef __cplusplus
}
#endif

#endif /* QUILLSET_ORVKITE_H */
