// Data sets, buffered reporting and logging of the responder side, and the
// control blocks (report, log, setting group) whose attributes a peer reads
// and writes as leaves of named variables.
#pragma once

#include "src/mms/MmsDirectory.h"
#include "src/mms/MmsJournal.h"

#include <cstdint>

// Holds the data layout and entry points that tie data set members, change triggers and journals
// to the control blocks a peer operates. A DatasetRuntime gathers a data set's members, its
// trigger entries, its change flags and a report buffer. A ControlBlock carries the configurable
// attributes and embeds a ReportState, which points to a runtime and keeps a cursor in a journal.
// The notify and scan calls take detected changes, the report calls take the control blocks with
// their scratch and PDU space, and the attribute handlers are declared in read and write pairs.
constexpr uint32_t DATASET_BUFFER_SIZE = 20000;

// Trigger options (mask 0x80 >> n).
constexpr uint8_t TRG_DATA_CHANGE = 0x40;
constexpr uint8_t TRG_QUALITY_CHANGE = 0x20;
constexpr uint8_t TRG_DATA_UPDATE = 0x10;
constexpr uint8_t TRG_INTEGRITY = 0x08;
// The five bits are distinct, so they combine in one octet: data change, integrity and general
// interrogation together give 0x40 | 0x08 | 0x04 = 0x4C.
constexpr uint8_t TRG_GI = 0x04;

// Entries are ordered by the address in data, not by data set position, so member is needed to
// lead back from an entry to its place in the data set. Changing data in place breaks the order
// until the entries are sorted again.
struct TriggerEntry {
    MmsChangeDetector detector;
    uint8_t* data; // the sort key
    uint32_t countKind;
    uint8_t* previous;
    void* deadband;
    void* s;
    uint32_t member;
};

struct DatasetRuntime {
    uint32_t memberCount;
    // Members are domain and index pairs, not pointers. VariableAt resolves such a pair and
    // returns null when it is out of range, so reordering a domain's variables would silently make
    // existing pairs name other variables.
    MmsVarRef* members;
    TriggerEntry* triggers;
    // Counted apart from memberCount: a loop over triggers must use this bound, and a loop over
    // members the other one.
    uint32_t triggerCount;
    uint8_t* inclusion;
    uint8_t* reasons;
    uint8_t* changes;
    Journal buffer; // report buffer, no name
    void* block;    // the runtime's memory
};

// Report state of a control block.
struct ReportState {
    MmsConnection* context;
    TClockStamp lastReport;
    TClockStamp cleared;
    TClockStamp lastIntegrity;
    TClockStamp scanTime;
    DatasetRuntime* runtime;
    // A pointer, while DatasetRuntime holds its journal by value. When it refers to that embedded
    // journal it is valid no longer than the runtime itself.
    Journal* buffer; // the cursor's report buffer
    RingPos position;
    // The follow-up values stand beside the current ones, so a report can be built without losing
    // the place of the last one. CommitReport receives nothing but this state, so whatever it
    // needs must already be stored here.
    RingPos next;
    uint32_t segmentStart;
    uint32_t nextSegmentStart;
    uint16_t nextSubSequence;
};

// One structure serves both report and log control blocks. The name arrays have room for
// MMS_NAME_LEN characters and the terminating zero.
struct ControlBlock {
    char name[MMS_NAME_LEN + 1];
    uint8_t options[2];
    uint32_t bufferTime;
    uint32_t extra1;
    char reportId[MMS_NAME_LEN + 1];
    uint8_t sequence;
    uint16_t subSequence;
    uint8_t enable;
    uint8_t generalInterrogation;
    Journal* journal; // log control blocks
    uint8_t reservation;
    uint32_t confRevision;
    // Kept in parsed form (scope, domain, item). ReadObjectReference and WriteObjectReference
    // convert such a name to and from its text of at most 97 characters.
    TObjectName dataSet;
    uint8_t triggerOptions;
    uint32_t extra2;
    uint32_t integrityPeriod;
    ReportState report;
    // Untyped because ReleaseAssociationControlBlocks compares it with both an MmsConnection and a
    // TMmsAssociation address. Null means that nobody holds the block.
    void* owner; // the association that reserved the block
    // Links the chain that starts at reportBlocks of directory entry 0, which is walked when an
    // association ends.
    ControlBlock* next;
};

struct SettingGroupControl {
    uint8_t groups;
    uint8_t active;
    uint8_t edited;
    uint8_t confirmed;
    uint32_t lastActivation[3]; // UTC time: seconds, fraction, quality
};

// Report member state (scratch of a scan).
struct ReportMemberState {
    RingPos position;
    uint8_t collected;
    uint8_t reason;
    uint32_t size;
};

// ---- lists ----
int DefineNamedList(MmsConnection* mc, int domainIndex, BerCoder* listName, BerCoder* c);
// Two counts are returned because a list can match the request and still not be deleted, and the
// MMS response carries both numbers.
int DeleteNamedLists(MmsConnection* mc, int scope, uint32_t* matched, uint32_t* deleted);
int ListInUse(MmsConnection* mc, int domainIndex, int listPosition);
uint16_t EncodeServiceError(uint16_t classTag, int32_t code, int withSpecific, uint32_t specific,
                            uint32_t invokeId, BerCoder* c);
int BuildDatasetRuntime(MmsConnection* mc, int domainIndex, uint32_t slot, DatasetRuntime* runtime);
int ConfigurationPath(const char* name, char* out);
int PreviousComponent(const char* path, int length);
void* FindDeadband(const char* path, int length, const NamedVariable* variables, int count);
void* FindCfSVariable(const char* path, int length, const NamedVariable* variables, int count);
void SortListIndex(uint32_t* index, const NamedVariable* slots, int count);
// Works on raw records, so the caller describes the layout. For trigger entries that means
// sizeof(TriggerEntry) as recordSize and offsetof(TriggerEntry, data) as keyOffset;
// FindRecordByKey must be given the same pair.
int SortRecordsByKey(void* records, uint32_t recordSize, uint32_t keyOffset, int count);
int FindRecordByKey(intptr_t key, const void* records, uint32_t recordSize, uint32_t keyOffset, int count,
                    int* index);
int ResortTriggerEntries(MmsConnection* mc);
uint32_t LargestListSize(MmsConnection* mc);

// ---- directory mutex ----
void CreateDirectoryMutex(MmsConnection* mc);
void LockDirectory(MmsConnection* mc);
void UnlockDirectory(MmsConnection* mc);

// ---- change notification ----
int NotifyDataChange(MmsConnection* mc, void* data, uint8_t* scratch, uint16_t size);
int NotifyAddressChange(void* data, uint8_t reason, int increment, uint8_t* scratch, uint16_t size,
                        MmsConnection* mc);
int NotifyVariableChange(int domainIndex, int variableIndex, uint8_t reason, int increment, uint8_t* scratch,
                         uint16_t size, MmsConnection* mc);
int ScanDataset(DatasetRuntime* runtime, MmsConnection* mc, Journal* buffer, uint8_t* scratch, uint16_t size);
int ScanAllDatasets(MmsConnection* mc, uint8_t* scratch, uint16_t size);
uint32_t MarkAllMembers(DatasetRuntime* runtime, uint8_t reason, uint8_t inclusion);
void ClearDatasetFlags(DatasetRuntime* runtime);
uint16_t EncodeMemberValue(MmsConnection* mc, MmsVarRef member, BerCoder* state);
int AppendChangeEntry(const ControlBlock* owner, Journal* buffer, uint32_t member, uint8_t reason,
                      const TClockStamp* time, const uint8_t* value, uint32_t length);

// ---- reports and logs ----
int SendPendingReports(TpConnection* tc, TpProvider* provider, MmsConnection* mc, ReportMemberState* members,
                       int count, uint8_t* pdu, uint16_t size);
int SendPendingReportsLocked(TpConnection* tc, TpProvider* provider, MmsConnection* mc,
                             ReportMemberState* members, int count, uint8_t* pdu, uint16_t size);
int ScanAndSendReports(TpConnection* tc, TpProvider* provider, MmsConnection* mc, ReportMemberState* members,
                       int count, uint8_t* pdu, uint16_t size);
int CheckIntegrityAndGi(ControlBlock* b, MmsConnection* mc, uint8_t* scratch, uint16_t size);
int QueueAllMembers(ControlBlock* b, MmsConnection* mc, Journal* buffer, uint8_t* scratch, uint16_t size,
                    uint8_t reason);
uint16_t BuildReport(MmsConnection* mc, const char* blockName, ControlBlock* b, ReportMemberState* members,
                     int count, uint8_t* pdu, uint16_t size, uint8_t** start);
int BuildReportBody(ControlBlock* b, uint8_t triggerOptions, const uint8_t* options, uint8_t* inclusion,
                    int32_t room, ReportMemberState* members, int count, BerCoder* c);
int CommitReport(ReportState* state);
// The test clock of the scans: when set, every stamp of this module comes from it.
void SetReportClock(TClockStamp (*clock)());

// ---- control block attributes ----
void* CheckOwnership(BerCoder* response, void* owner);
void MoveCursorToEnd(ControlBlock* b);
void* FindReportControl(MmsConnection* mc, const char* reference);
void* FindUnbufferedReportControl(MmsConnection* mc, const char* reference);
void* FindSettingGroupControl(MmsConnection* mc, const char* reference);
// The attribute handlers (data = the ControlBlock, size = the leaf's size).
#define MMS_CB_HANDLER(N)                                                                                    \
    uint16_t ReadCb##N(void* context, int32_t size, void* data, BerCoder* c);                                \
    void WriteCb##N(void* context, BerCoder* decoder, int32_t size, void* data, BerCoder* response);
// Each use declares two functions, here ReadCbOptions and WriteCbOptions, with the signatures that
// the leaf records call through read and write. The data argument is the whole ControlBlock, which
// fits types whose flags have bit 0 set: AddressOf then ignores the component offset and passes
// the block's start to the leaf.
MMS_CB_HANDLER(Options)
MMS_CB_HANDLER(BufferTime)
MMS_CB_HANDLER(Extra1)
MMS_CB_HANDLER(ReportId)
MMS_CB_HANDLER(Sequence)
MMS_CB_HANDLER(SubSequence)
MMS_CB_HANDLER(Enable)
MMS_CB_HANDLER(EnableBuffered)
MMS_CB_HANDLER(GeneralInterrogation)
MMS_CB_HANDLER(Reservation)
MMS_CB_HANDLER(ConfRevision)
MMS_CB_HANDLER(DataSet)
MMS_CB_HANDLER(TriggerOptions)
MMS_CB_HANDLER(Extra2)
MMS_CB_HANDLER(IntegrityPeriod)
MMS_CB_HANDLER(PurgeBuffer)
MMS_CB_HANDLER(EntryId)
MMS_CB_HANDLER(TimeOfEntry)
MMS_CB_HANDLER(LogEnable)
MMS_CB_HANDLER(LogEnableReserving)
MMS_CB_HANDLER(LogIntegrityPeriod)
MMS_CB_HANDLER(LogReportId)
MMS_CB_HANDLER(LogDataSet)
MMS_CB_HANDLER(LogConfRevision)
MMS_CB_HANDLER(OptionFlag)
MMS_CB_HANDLER(LogReference)
MMS_CB_HANDLER(NewestEntry)
MMS_CB_HANDLER(OldestEntry)
MMS_CB_HANDLER(NewestTime)
MMS_CB_HANDLER(OldestTime)
MMS_CB_HANDLER(SgGroups)
MMS_CB_HANDLER(SgActive)
MMS_CB_HANDLER(SgEdited)
MMS_CB_HANDLER(SgConfirm)
MMS_CB_HANDLER(SgActivation)
#undef MMS_CB_HANDLER
// Application accessors: 1 on success, 0 when the block is missing or owned.
int CbSetReportId(ControlBlock* b, const char* text);
int CbSetDataSet(MmsConnection* mc, ControlBlock* b, const char* text);
int CbDataSetText(const ControlBlock* b, char* text);
int CbSetOptions(ControlBlock* b, const uint8_t* options);
int CbSetBufferTime(ControlBlock* b, uint32_t ms);
int CbSetTriggerOptions(ControlBlock* b, uint8_t options);
int CbSetIntegrityPeriod(ControlBlock* b, uint32_t ms);
int CbSetConfRevision(ControlBlock* b, uint32_t revision);
int CbSetLogReference(MmsConnection* mc, ControlBlock* b, const char* journal);
int SgSetActive(SettingGroupControl* g, uint8_t group);
int SgSetEdited(SettingGroupControl* g, uint8_t group);
int SgSetGroups(SettingGroupControl* g, uint8_t groups);
