// OrvRecordHeader: the 174-byte description of one recording that heads
// every record temporary file (written by the record download, read by the
// COMTRADE writer and the Kite post-processing).  Little-endian, packed.
#pragma once

#include "src/cpp/records/DFRObject.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct OrvRecordHeader {
    uint8_t Reserved0[16];
    uint32_t RecordNumber;       // 16
    uint8_t SubOrv;              // 20
    uint8_t Marker21;            // 21: 0xFF
    uint16_t KiteRevision;       // 22: Kite entry u16 at 30
    uint16_t KiteWord32;         // 24: Kite entry u16 at 32
    char Title[16];              // 26: "New Record"
    uint8_t Reserved42[2];       // 42
    uint32_t SamplingRate;       // 44: mHz
    uint32_t PreTrigger;         // 48
    uint32_t Samples;            // 52
    uint16_t WordsPerRow;        // 56
    uint8_t BytesPerWord;        // 58
    uint8_t Flags;               // 59
    uint8_t Time[DFR_TIME_SIZE]; // 60
    uint8_t Marker69;            // 69: 0x81 for Lark and Wren
    uint16_t TriggerWeight;      // 70
    uint16_t KiteWord40;         // 72
    int32_t GroupSelection;      // 74: -1 all groups
    uint32_t FirstSample;        // 78
    uint32_t LastSample;         // 82
    uint16_t Groups3;            // 86: 3 for Groups 3
    uint8_t Selection;           // 88: 2 part, 3 whole; +4 for Groups 0 and Kite
    uint8_t Reserved89;          // 89
    uint16_t KiteWord60;         // 90
    char TriggeredChannel[32];   // 92
    uint16_t KiteWord50;         // 124
    char SecondChannel[32];      // 126
    uint8_t Reserved158[16];     // 158
};
#pragma pack(pop)
static_assert(sizeof(OrvRecordHeader) == 174, "the record header is 174 bytes");
static_assert(offsetof(OrvRecordHeader, SamplingRate) == 44, "record header layout");
static_assert(offsetof(OrvRecordHeader, Time) == 60, "record header layout");
static_assert(offsetof(OrvRecordHeader, GroupSelection) == 74, "record header layout");
static_assert(offsetof(OrvRecordHeader, Selection) == 88, "record header layout");
static_assert(offsetof(OrvRecordHeader, SecondChannel) == 126, "record header layout");
