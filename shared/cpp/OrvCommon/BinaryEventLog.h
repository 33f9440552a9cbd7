// The shared binary event-log file of event-log mode 1.
//
// The event-log owner (another program of the suite) creates the file, the
// named mutex "RukMutexEvtLog" and the named event "RukEventEvtLog" (each
// followed by an optional suffix); this program only opens them.  Each event
// becomes one entry in a ring inside the file, written under the mutex; the
// event is set after each entry so that the owner picks it up.
//
// File: 12 owner bytes, the 30-byte ring header at offset 12, 2 owner bytes,
// the ring from offset 44.  Header (little-endian): u16 entry count, u16 next
// index, u16 capacity, u32 oldest position, u32 next position, u8 state
// (0 or 0xFF when sound, else the step code of a failed write), 15 owner
// bytes.  Entry: a 36-byte header (u16 length, time of day, flags with bit 0
// on the last entry of a lap, level, function, error code, number, recorder,
// message id, text count, fixed filler), the texts (each at most 30
// characters and a 0 byte) and the length again.
#pragma once

#include "OrvCommon/EventLog.h"

#include <cstdint>

constexpr const char* LOG_MUTEX_NAME = "RukMutexEvtLog";
constexpr const char* LOG_EVENT_NAME = "RukEventEvtLog";
constexpr DWORD LOG_LOCK_TIMEOUT_MS = 10000;

constexpr uint32_t LOG_HEADER_OFFSET = 12;
constexpr uint32_t LOG_HEADER_SIZE = 30;
constexpr uint32_t LOG_STATE_OFFSET = 26;
constexpr uint32_t LOG_RING_START = 44;
constexpr uint32_t LOG_ENTRY_HEADER_SIZE = 36;
constexpr uint8_t LOG_FLAG_LAST_OF_LAP = 0x01;

#pragma pack(push, 1)
struct TLogFileHeader {
    uint16_t usCount;
    uint16_t usNextIndex;
    uint16_t usCapacity;
    uint32_t ulOldestPos;
    uint32_t ulNextPos;
    uint8_t byState;
    uint8_t byOwner[15];
};

struct TLogEntryHeader {
    uint16_t usLength;
    uint8_t byYear;
    uint8_t byMonth;
    uint8_t byDay;
    uint8_t byHour;
    uint8_t byMinute;
    uint8_t bySecond;
    uint8_t byFlags;
    uint8_t byLevel;
    uint16_t usFunction;
    uint16_t usErrorCode;
    uint16_t usNumber;
    uint16_t usOrvNumber;
    uint8_t byOrvType;
    uint8_t bySubOrvMask;
    uint16_t usMessageId;
    uint8_t byTextCount;
    uint8_t byFF;
    uint16_t usZero;
    uint8_t byFiller[10];
};
#pragma pack(pop)

static_assert(sizeof(TLogFileHeader) == LOG_HEADER_SIZE, "ring header is 30 bytes");
static_assert(sizeof(TLogEntryHeader) == LOG_ENTRY_HEADER_SIZE, "entry header is 36 bytes");

// Writes one entry (mode 1 of TEventLogging::Log).  Returns without writing
// when the mutex cannot be taken (traced at level E); raises EEventLog when
// the file cannot be used.
void WriteBinaryLogEntry(uint8_t level, int functionId, int errorCode, int number, uint16_t orvNumber,
                         uint8_t orvType, uint8_t subOrvMask, int messageId, int16_t textCount,
                         const char (*texts)[LOG_TEXT_SIZE]);
