/*
 * RecordTypes.h - the records that the directory, record, consolidated
 * record and layout exports of libQuillset.so fill (declared by name in
 * OrvKite.h).  Plain C, packed, little-endian; sizes checked below.
 */
#ifndef QUILLSET_RECORDTYPES_H
#define QUILLSET_RECORDTYPES_H

#include <stdint.h>

#pragma pack(push, 1)

/* A recorder time: seconds as the recorder counts them and microseconds. */
typedef struct OrvKiteTime_t {
    uint32_t ulSeconds;
    int32_t lMicroseconds;
} OrvKiteTime_t;

/* Directory information (96 bytes), from block 10000 of "Orvdir"/"Orvdir_c". */
typedef struct OrvKiteDirInfo_t {
    uint32_t ulEntries;
    uint8_t ucBytesPerWord;
    uint8_t ucInfo5;
    uint16_t usInfo6[5];
    uint32_t ulInfo16;
    OrvKiteTime_t Time20;
    uint32_t ulInfo28;
    OrvKiteTime_t Time32;
    uint32_t ulInfo40;
    OrvKiteTime_t Time44;
    uint8_t ucFlags; /* bit 3: the recorder holds more entries than the file lists */
    uint8_t ucInfo53;
    uint16_t usInfo54;
    uint8_t aucInfo56[40];
} OrvKiteDirInfo_t;

/* One directory entry (64 bytes). */
typedef struct OrvKiteDirEntry_t {
    uint32_t ulRecordNumber;
    uint32_t ulSamplingRate; /* millihertz */
    uint32_t ulPreTriggerSamples;
    uint32_t ulSamples;
    uint16_t usWordsPerRow;
    uint8_t ucBytesPerWord;
    uint8_t ucFlags;
    OrvKiteTime_t Time;
    uint8_t ucSubUnit;    /* 0..5, 255 for none */
    uint8_t ucReserved29; /* not written */
    uint16_t usWord30[4];
    uint16_t usTriggerWeight;
    uint16_t usWord40;
    uint32_t ulChannelId2;
    uint32_t ulWord46;
    uint16_t usWord50;
    uint32_t ulTriggeredChannelId;
    uint32_t ulWord56;
    uint16_t usWord60;
    uint8_t ucFlags2;
    uint8_t ucReserved63; /* not written */
} OrvKiteDirEntry_t;

/* The description of one channel of a record (98 bytes). */
typedef struct OrvKiteRecordChannel_t {
    uint32_t ulId;
    uint16_t usNumber;
    uint8_t ucBit;
    uint8_t ucDeviceType; /* 25..33 by description kind, 29 calculated channel of the record */
    char szName[33];
    uint8_t ucListFlags;
    uint16_t usKey;
    uint8_t ucFlagCodeA;
    uint8_t ucFlagCodeB;
    uint8_t ucAttr1;
    uint8_t ucAttr2;
    int8_t cExponent;
    uint8_t ucCalcMark;
    uint32_t ulValue[9]; /* copied bit for bit; some are 32-bit floats */
    char szText[7];
    uint8_t ucCalcByte;
    uint16_t usCalcType;
    uint16_t usAux;
} OrvKiteRecordChannel_t;

/* The display layout header of a record (44 bytes, copied unchanged). */
typedef struct OrvKiteRecordLayout_t {
    uint8_t aucData[44];
} OrvKiteRecordLayout_t;

/* One page of the display layout (282 bytes). */
typedef struct OrvKiteLayoutPage_t {
    uint32_t ulId;
    uint32_t ulWord4;
    uint8_t ucFlags;
    uint8_t ucByte11;
    uint8_t aucBytes12[16];
    char szName[256];
} OrvKiteLayoutPage_t;

/* One channel of the display layout (88 bytes); the part after the common
 * head depends on cKind ('*', '+' or ','). */
typedef struct OrvKiteLayoutChannel_t {
    char cKind;
    uint8_t ucFiller1;  /* 0xFF */
    uint16_t usFiller2; /* 0xFFFF */
    uint32_t ulId;
    uint32_t ulWord4;
    uint32_t ulWord8;
    uint16_t usWord12;
    uint16_t usWord14;
    union {
        struct {
            uint32_t ulWord16;
            uint16_t usWord20;
            uint16_t usUnused;
            uint32_t ulWord24;
            uint32_t ulWord28;
            uint8_t ucByte32;
            uint8_t ucByte33;
            uint16_t usWord34;
        } Star;
        struct {
            uint32_t ulWord16;
            uint16_t usWord20;
        } Plus;
        struct {
            char szName[33];
            uint8_t ucFiller53; /* 0xFF */
            uint16_t usWord18;
            uint8_t aucBytes20[32];
        } Comma;
        uint8_t aucRaw[68];
    } u;
} OrvKiteLayoutChannel_t;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(OrvKiteTime_t) == 8, "OrvKiteTime_t is 8 bytes");
static_assert(sizeof(OrvKiteDirInfo_t) == 96, "OrvKiteDirInfo_t is 96 bytes");
static_assert(sizeof(OrvKiteDirEntry_t) == 64, "OrvKiteDirEntry_t is 64 bytes");
static_assert(sizeof(OrvKiteRecordChannel_t) == 98, "OrvKiteRecordChannel_t is 98 bytes");
static_assert(sizeof(OrvKiteRecordLayout_t) == 44, "OrvKiteRecordLayout_t is 44 bytes");
static_assert(sizeof(OrvKiteLayoutPage_t) == 282, "OrvKiteLayoutPage_t is 282 bytes");
static_assert(sizeof(OrvKiteLayoutChannel_t) == 88, "OrvKiteLayoutChannel_t is 88 bytes");
#endif

#endif /* QUILLSET_RECORDTYPES_H */
