// The journal store of the responder side: a named, mutex-guarded circular
// store of time-stamped entries in a fixed buffer, and the MMS journal
// services readJournal, writeJournal, initializeJournal and
// reportJournalStatus over it.
//
// An entry in the ring is a 32-bit payload length L, L payload octets and L
// again; it may wrap around the end of the buffer anywhere.  A position is
// a 24-bit offset and an 8-bit wrap count that rises each time the write
// position passes the end of the buffer.
#pragma once

#include "src/mms/MmsTypes.h"

#include <cstdint>
#include <mutex>

struct RingPos {
    uint32_t offset;
    uint8_t wrap;
};

struct JournalRing {
    uint8_t* buffer;
    uint32_t size;
    RingPos read;  // oldest entry
    RingPos write; // where the next entry goes
};

struct Journal {
    const char* name; // none for the report buffer of a data set
    JournalRing ring;
    uint32_t cleared;
    std::recursive_mutex mutex;
};

// Entry kinds of a journal.
constexpr uint32_t JOURNAL_ANNOTATION = 0;
constexpr uint32_t JOURNAL_VARIABLE = 1;
constexpr uint32_t JOURNAL_REPORT = 2;
constexpr int JOURNAL_ANNOTATION_MAX = 119;

struct RingPart {
    const void* data;
    uint32_t length;
};

// A part located by EntryParts: text parts end at their NUL, fixed parts take
// at most max octets; dest may be null to only measure.
struct EntryPart {
    uint8_t* dest;
    uint32_t max;
    int text;
    uint32_t got;
};

void ResetRing(JournalRing* r, uint8_t* buffer, uint32_t size);
int RingAppend(JournalRing* r, const RingPart* parts, int count);
uint32_t RingDropOldest(JournalRing* r);
int RingRead(const JournalRing* r, int mode, RingPos pos, uint8_t* dest, uint32_t length);
int RingAdvance(const JournalRing* r, RingPos* pos, uint32_t distance);
int RingBack(const JournalRing* r, RingPos* pos, uint32_t distance);
int RingFirst(const JournalRing* r, RingPos* pos);
int RingLast(const JournalRing* r, RingPos* pos);
int RingNext(const JournalRing* r, RingPos* pos);
int RingPrev(const JournalRing* r, RingPos* pos);
int EntryValid(const JournalRing* r, RingPos pos);
int EntryValidBackward(const JournalRing* r, RingPos pos);
int EntryTime(const JournalRing* r, RingPos pos, TMmsBTime* time);
int EntryParts(const JournalRing* r, RingPos pos, EntryPart* parts, int count);
int EntryNextChecked(const JournalRing* r, RingPos* pos);
int EntryPrevChecked(const JournalRing* r, RingPos* pos);
uint32_t CountEntries(const JournalRing* r);
// Order of two positions of the ring (wrap counts compare modulo 256).
int RingCompare(const JournalRing* r, RingPos a, RingPos b);
// Entry identifier: the offset, least significant octet first, then the wrap count.
void EntryIdOf(RingPos pos, uint8_t* id);
RingPos EntryIdPos(const uint8_t* id);

void CreateJournal(Journal* j, uint8_t* buffer, uint32_t size);
void ResetJournal(Journal* j, uint8_t* buffer, uint32_t size);
int AppendAnnotation(Journal* j, uint32_t reference, const char* text, const TMmsBTime* time);
int AppendVariable(Journal* j, uint32_t reference, const char* tag, const TMmsBTime* time,
                   const uint8_t* value, uint32_t length);
int AppendReport(Journal* j, uint32_t reference, const TObjectName* dataSet, const TMmsBTime* time,
                 const uint8_t* pdu, uint32_t length);
Journal* FindJournal(MmsConnection* mc, const BerCoder* nameToken);

// The services; each takes the request's contents and returns the answer
// body with its service tag, or -1 with an error flag set on the output.
int ReadJournal(MmsConnection* mc, Journal* j, BerCoder* request);
int WriteJournal(MmsConnection* mc, Journal* j, BerCoder* request);
int InitializeJournal(MmsConnection* mc, Journal* j, BerCoder* request);
int ReportJournalStatus(MmsConnection* mc, Journal* j);
// A journal service: finds the journal named in the request and runs it.
int ServeJournalRequest(MmsConnection* mc, uint16_t tag, BerCoder* request);
