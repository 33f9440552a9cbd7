// The MMS client: context and association records, the outstanding
// requests, the state machine pass, the service calls and the dispatch of
// received TSDUs.  Nothing here waits: answers arrive inside later passes
// of the link thread, and the handlers run there.
#pragma once

#include "src/mms/MmsTypes.h"

#include "platform/io/PeerWait.h"

// ---- records and pools ----
void MmsContextInit(TMmsClientContext* ctx, TpProvider* provider, MmsConnection* machine);
// Fills the request, association and item pools (all records free).
void MmsContextInitPools(TMmsClientContext* ctx);
// Gives back every association of the list in state 12 (to be discarded);
// returns how many.
int MmsContextPurge(TMmsClientContext* ctx);
TMmsAssociation* MmsAllocAssociation(TMmsClientContext* ctx);
int MmsInitAssociation(TMmsClientContext* ctx, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                       const MmsAddresses* addr, TMmsAssociation* a);
void MmsFreeAssociation(TMmsClientContext* ctx, TMmsAssociation* a);
void MmsContextAddAssociation(TMmsClientContext* ctx, TMmsAssociation* a);
bool MmsContextRemoveAssociation(TMmsClientContext* ctx, TMmsAssociation* a);
void MmsReleaseConnection(TMmsAssociation* a);
TMmsRequest* MmsAllocRequest(TMmsAssociation* a);
void MmsFreeRequest(TMmsAssociation* a, TMmsRequest* r);
TMmsRequestItem* MmsAllocItem(TMmsAssociation* a);
void MmsFreeItem(TMmsAssociation* a, TMmsRequestItem* item);
void MmsAddItem(MmsConnection* mc, TMmsRequestItem* item, TMmsRequest* r);
int MmsQueueRequest(TMmsRequest* r, TMmsAssociation* a);
TMmsRequest* MmsTakeRequest(TMmsAssociation* a, uint32_t invokeId);
void MmsFailAll(MmsConnection* mc, TMmsAssociation* a, int error);
void MmsExpireRequests(MmsConnection* mc, TMmsAssociation* a);
int MmsContextPass(TMmsClientContext* ctx);
bool MmsOnTransportUp(TMmsClientContext* ctx, TpConnection* tc);
bool MmsOnTransportLost(TMmsClientContext* ctx, TpConnection* tc);
bool MmsOnTransportClosed(TMmsClientContext* ctx, TpConnection* tc);
TAltAccessNode* MmsAllocAltNode(TMmsAssociation* a);
void MmsFreeAltNode(TMmsAssociation* a, TAltAccessNode* n);
int MmsLinkAltNode(TAltAccessNode* node, TMmsRequestItem* item, int mode, TAltAccessNode* parent);
int MmsCancelAssociation(TMmsAssociation* a);
// Waits for the context's work event, or an association's response event, up
// to timeoutMs (one deadline) or until abortFd (an event's descriptor, -1 for
// none) is readable; true when signalled.  *aborted tells an abort apart from
// a time-out.  Both events are auto-reset: a wait takes the signal.
bool MmsWaitWork(TMmsClientContext* ctx, int32_t timeoutMs, int abortFd = -1, bool* aborted = nullptr);
bool MmsWaitResponse(TMmsAssociation* a, int32_t timeoutMs, int abortFd = -1, bool* aborted = nullptr);
// Milliseconds until the nearest time-out of the context's associations
// (state time-outs, request deadlines, conclude) falls due, or until the next
// pass has work (0); -1 when nothing is timed.
int32_t MmsContextNextTimerMs(TMmsClientContext* ctx);
// The wait between passes: blocks on the transport's descriptor (readable,
// or writable while output waits) until it is ready, the abort descriptor
// (-1 for none) is readable, the nearest time-out of the transport, of the
// context or of the caller (callerTimerMs, -1 for none) falls due (PeerReady:
// the next pass has work), or the deadline passes (PeerTimedOut).
com::io::PeerWaitResult MmsWaitForEvents(TpProvider* p, TMmsClientContext* ctx,
                                         const com::io::Deadline& deadline, int abortFd,
                                         int32_t callerTimerMs = -1);
// Signals the response event of the association bound to a connection
// record; false when none is bound.
bool MmsSignalResponse(MmsConnection* mc);

// ---- association services ----
int MmsInitiate(TMmsAssociation* a, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                const MmsAddresses* addr, MmsAssociationHandler handler, void* user, int32_t timeoutMs);
int MmsConclude(TMmsAssociation* a, MmsAssociationHandler handler, void* user, int32_t timeoutMs);
int MmsAbort(TMmsAssociation* a, int source, int diagnostic, bool wrap);
int MmsCheckReady(TMmsAssociation* a);
int MmsSendRequest(BerCoder* c, TMmsRequest* r, TMmsAssociation* a);
// Parses one received TSDU; the answer, if any, is left in mc->out.
int MmsDispatchIncoming(MmsConnection* mc, const uint8_t* data, uint16_t length, uint8_t* outBuffer,
                        uint16_t outSize);

// ---- confirmed services ----
int MmsStatus(TMmsAssociation* a, int extended, MmsRequestHandler h, void* user, int32_t timeoutMs);
int MmsIdentify(TMmsAssociation* a, MmsRequestHandler h, void* user, int32_t timeoutMs);
int MmsGetCapabilityList(TMmsAssociation* a, const char* continueAfter, MmsRequestHandler h, void* user,
                         int32_t timeoutMs);
int MmsGetNameList(TMmsAssociation* a, int objectClass, int scopeKind, const char* domain,
                   const char* continueAfter, MmsRequestHandler h, void* user, int32_t timeoutMs);
TMmsRequest* MmsReadCreate(TMmsAssociation* a, int withResult);
int MmsReadAddItem(TMmsRequest* r, const TObjectName* name, MmsItemHandler h, void* user);
int MmsReadSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user, int32_t timeoutMs);
int MmsReadList(TMmsAssociation* a, int withResult, const TObjectName* list, MmsRequestHandler h, void* user,
                int32_t timeoutMs);
int MmsGetVariableAttributes(TMmsAssociation* a, const TObjectName* name, MmsRequestHandler h, void* user,
                             int32_t timeoutMs);
int MmsGetListAttributes(TMmsAssociation* a, const TObjectName* name, MmsRequestHandler h, void* user,
                         int32_t timeoutMs);
int MmsGetDomainAttributes(TMmsAssociation* a, const char* domain, MmsRequestHandler h, void* user,
                           int32_t timeoutMs);
TMmsRequest* MmsWriteCreate(TMmsAssociation* a);
int MmsWriteAddItem(TMmsRequest* r, const TObjectName* name, MmsDataEncoder enc, void* encArg,
                    MmsItemHandler h, void* user);
int MmsWriteSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user, int32_t timeoutMs);
// Write of a named variable list: the request's first item is the list name,
// each further item a member's variable name (no domain) with its data
// encoder; the per-item handlers get the write results in member order.
// Create gives null for a name that does not fit or without records.
TMmsRequest* MmsWriteNamedCreate(TMmsAssociation* a, const TObjectName* list);
int MmsWriteNamedAddData(TMmsRequest* r, const char* variable, MmsDataEncoder enc, void* encArg,
                         MmsItemHandler h, void* user);
int MmsWriteNamedSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs);
TMmsRequest* MmsDefineListCreate(TMmsAssociation* a, const TObjectName* list);
int MmsDefineListAddItem(TMmsRequest* r, const TObjectName* member);
int MmsDefineListSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs);
TMmsRequest* MmsDeleteListCreate(TMmsAssociation* a, int scope, const char* domain);
int MmsDeleteListAddItem(TMmsRequest* r, const TObjectName* list);
int MmsDeleteListSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs);
int MmsFileOpen(TMmsAssociation* a, const char* fileName, uint32_t position, MmsRequestHandler h, void* user,
                int32_t timeoutMs);
int MmsFileRead(TMmsAssociation* a, int32_t frsm, MmsRequestHandler h, void* user, int32_t timeoutMs);
int MmsFileClose(TMmsAssociation* a, int32_t frsm, MmsRequestHandler h, void* user, int32_t timeoutMs);
int MmsFileDelete(TMmsAssociation* a, const char* fileName, MmsRequestHandler h, void* user,
                  int32_t timeoutMs);
int MmsFileDirectory(TMmsAssociation* a, const char* fileSpecifier, const char* continueAfter,
                     MmsRequestHandler h, void* user, int32_t timeoutMs);
int MmsInitializeJournal(TMmsAssociation* a, const TObjectName* journal, const TMmsBTime* limitTime,
                         const uint8_t* limitEntry, uint16_t entryLength, MmsRequestHandler h, void* user,
                         int32_t timeoutMs);
int MmsReportJournalStatus(TMmsAssociation* a, const TObjectName* journal, MmsRequestHandler h, void* user,
                           int32_t timeoutMs);
int MmsWriteJournal(TMmsAssociation* a, const TObjectName* journal, const char* annotation,
                    MmsRequestHandler h, void* user, int32_t timeoutMs);
// Start: a time or an entry; stop: a time or a number of entries; both of a
// pair given, or no journal name, is refused with 15.
int MmsReadJournal(TMmsAssociation* a, const TObjectName* journal, const TMmsBTime* startTime,
                   const uint8_t* startEntry, uint16_t startLength, const TMmsBTime* endTime,
                   uint32_t entries, const TMmsBTime* afterTime, const uint8_t* afterEntry,
                   uint16_t afterLength, const char* const* variables, int variableCount, MmsRequestHandler h,
                   void* user, int32_t timeoutMs);
// Journal items of a request: tag 1 the starting entry of a ReadJournal or
// the limit of an InitializeJournal, tag 3 the entry to start after (a time
// and/or a counted entry id of at most 32 octets); the stop item holds an
// ending time or a number of entries, exactly one.  A second item of a tag
// or bad arguments give 15, no item record 7.
int MmsJournalAddEntrySpec(TMmsRequest* r, int tag, const TMmsBTime* time, const uint8_t* entry,
                           uint16_t length);
int MmsJournalAddStopSpec(TMmsRequest* r, const TMmsBTime* time, uint32_t count);
int MmsRemoveItem(TMmsRequest* r, const TObjectName* name, TMmsRequestItem** removed);
TAltAccessNode* MmsAltAccessByName(TMmsAssociation* a, const char* component, int* error);
TAltAccessNode* MmsAltAccessByIndex(TMmsAssociation* a, uint32_t index, int* error);
TAltAccessNode* MmsAltAccessByRange(TMmsAssociation* a, uint32_t index, uint32_t count, int* error);
int MmsNotImplemented();

// ---- confirmations (called by the parser) ----
void FailRequest(TMmsAssociation* a, TMmsRequest* r, int error);
void ConfirmInitiate(MmsConnection* mc, uint32_t localDetail, uint32_t maxCalling, uint32_t maxCalled,
                     uint32_t nesting, uint32_t version, const uint8_t* cbb, const uint8_t* services);
void ConfirmConclude(MmsConnection* mc);
void ConfirmRelease(MmsConnection* mc);
void IndicateAbort(MmsConnection* mc, int source, int diagnostic);
void IndicateServiceError(MmsConnection* mc, int errorClass, int code);
void IndicateReject(MmsConnection* mc, bool hasInvokeId, int kind, int code);
void IndicateInitiateRefused(MmsConnection* mc, int32_t result = -1, int32_t diagnostic = -1);
// Service confirmations: each completes the outstanding request of the
// current invoke id (mc->invokeId) with the results decoded from the answer's
// snapshots (elements with tag and length read; null when absent) and the
// association's item list, then gives it back.  An answer that matches no
// request is dropped; one of another service, or one whose snapshots do not
// decode, leaves the request open.  An absent more-follows counts as TRUE,
// except in a file directory answer (FALSE, its default).
void ConfirmStatus(MmsConnection* mc, const BerCoder* logical, const BerCoder* physical);
void ConfirmIdentify(MmsConnection* mc, const BerCoder* vendor, const BerCoder* model,
                     const BerCoder* revision);
void ConfirmNameList(MmsConnection* mc, const BerCoder* list, const BerCoder* moreFollows);
void ConfirmCapabilityList(MmsConnection* mc, const BerCoder* list, const BerCoder* moreFollows);
// mode 0: the answer echoed a list of variables, 1 a named list, 2 nothing; a
// Read of variables takes 0 or 2, a Read of a named list 1 or 2.
void ConfirmRead(MmsConnection* mc, int mode);
void ConfirmWrite(MmsConnection* mc);
void ConfirmVariableAttributes(MmsConnection* mc, const BerCoder* deletable, const BerCoder* type);
void ConfirmListAttributes(MmsConnection* mc, const BerCoder* deletable, const BerCoder* variables);
void ConfirmDomainAttributes(MmsConnection* mc, const BerCoder* state, const BerCoder* deletable,
                             const BerCoder* sharable, const BerCoder* uploading,
                             const BerCoder* capabilities, const BerCoder* sharableField);
void ConfirmDefineList(MmsConnection* mc);
void ConfirmDeleteList(MmsConnection* mc, const BerCoder* matched, const BerCoder* deleted);
// The file attributes are the one item of the item list.
void ConfirmFileOpen(MmsConnection* mc, const BerCoder* frsm);
void ConfirmFileRead(MmsConnection* mc, const BerCoder* data, const BerCoder* moreFollows);
void ConfirmFileClose(MmsConnection* mc);
void ConfirmFileDelete(MmsConnection* mc);
void ConfirmFileDirectory(MmsConnection* mc, const BerCoder* entries, const BerCoder* moreFollows);
int ObjectNameText(const BerCoder* nameElement, char* text, int size);
// Delivers an information report to the context's report hook, one call per
// access result.
void DispatchInformationReport(MmsConnection* mc);
// The token reader with the services filter: when mc->serviceCheck is set,
// the token read is a service tag, taken only while the association is
// initiated (state 1) and the service is in its negotiated services-supported
// bits; otherwise output error 0x10000 and token 1.  The flag holds for one
// call.
int BerNextServiceToken(MmsConnection* mc, const int* bases, BerTokenState* s, BerCoder* in, BerToken* info);
// The parsers (used by the dispatch).
int MmsApduParser(MmsConnection* mc, BerCoder* in, uint16_t end);
int SessionPduParser(MmsConnection* mc, BerCoder* in);

// ---- responder ----
int BuildInitiateResponse(MmsConnection* mc, uint32_t localDetail, uint32_t maxCalling, uint32_t maxCalled,
                          uint32_t nesting, uint32_t version, const uint8_t* cbb, const uint8_t* services);
int HandleConcludeRequest(MmsConnection* mc);
int BuildStatusResponse(MmsConnection* mc, int extended);
int BuildIdentifyResponse(MmsConnection* mc);
int BuildCapabilityListResponse(MmsConnection* mc, const char* continueAfter);
int CheckAssociationPassword(MmsConnection* mc, const uint32_t* mechanism, int count, const char* value,
                             bool mechanismPresent, bool valuePresent, int* refusal);
uint32_t NegotiatedPduSize(const MmsConnection* mc);
bool TestBit(const uint8_t* bits, int n);
void SetBit(bool value, uint8_t* bits, int n);
void AndBits(const uint8_t* a, const uint8_t* b, uint8_t* out, int count);
int TextLength(const char* text);
int CompareText(const char* a, const char* b);
int MatchName(const char* name, int length, const char* pattern);
