// Exports of the record family: the record file, its layout and triggers,
// and the calculated record file.  The record object is not part of this
// build yet: opens fail with Cause 1, other calls find it not open.
#include "quillset/OrvKite.h"
#include "quillset/Pending.h"

using namespace quillset;

namespace {
const uint16_t kRecordLoc = 62700;
const uint16_t kCalcLoc = 62800;
const uint16_t kValueLoc = 0;  // the value accessors of an open record
}

extern "C" {

int _OrvKiteOpenRecordFile(const char*) { return PendingOpen(kRecordLoc); }
int _OrvKiteCloseRecordFile(void) { return -1; }
int _OrvKiteGetRecordNumChannels(int32_t*, uint8_t) { return PendingNotOpen(kRecordLoc, 1); }

int _OrvKiteGetRecordChannel(int32_t, OrvKiteRecordChannel_t* channel)
{
    return channel == nullptr ? ORVKITE_SIZE_RECORD_CHANNEL : PendingNotOpen(kRecordLoc, 0);
}

int _OrvKiteGetRecordSOrvName(char*, int32_t) { return PendingNotOpen(kRecordLoc, 1); }
int _OrvKiteCreateCalcRecordFile(const char*, int32_t, uint8_t) { return PendingNotOpen(kCalcLoc, 1); }
int _OrvKiteCloseCalcRecordFile(void) { return -1; }
int _OrvKiteAppendCalcRecordInfo(void) { return PendingNotOpen(kCalcLoc, 1); }
int _OrvKiteAppendCalcRecordConfig(void) { return PendingNotOpen(kCalcLoc, 1); }
int _OrvKiteAppendCalcRecordChannel(int32_t, OrvKiteRecordChannel_t*) { return PendingNotOpen(kCalcLoc, -1); }

int _OrvKiteRecordGetLayout(void*) { return PendingNotOpen(kRecordLoc, 1); }
int _OrvKiteRecordEnumLayoutPage(uint32_t*, uint8_t, void*) { return PendingNotOpen(kRecordLoc, -1); }
int _OrvKiteRecordEnumLayoutChannel(uint32_t*, uint8_t, void*) { return PendingNotOpen(kRecordLoc, -1); }
int _OrvKiteRecordGetTriggeredChannelID(void) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetTriggerID(void) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetCircuitNamesForChannel(uint16_t, char*, int32_t) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetCircuitIDs(int16_t*, int32_t) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetTriggerType(void) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetSynchroState(void) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetTriggeredChannelName(char*, int32_t) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetTriggerName(uint16_t, char*, int32_t) { return PendingNotOpen(kValueLoc, 0); }
int _OrvKiteRecordGetTriggerWeight(void) { return PendingNotOpen(kValueLoc, 0); }

}  // extern "C"
