// Encoders of the PDUs the MMS stack sends: the association request (MMS
// initiate inside ACSE AARQ inside presentation CP inside a session
// CONNECT), data-transfer wrapping, release and abort, the confirmed-request
// PDUs of every client service, and the error, reject and abort PDUs that
// report coder and parser errors.  Everything is written backwards into a
// coder; each encoder returns the octets it wrote, 0 on failure.
#pragma once

#include "src/mms/MmsTypes.h"

// Object identifiers of the presentation contexts (the first number holds
// the first two arcs, 40 * first + second): ACSE, MMS and the BER transfer
// syntax.
inline constexpr uint32_t kOidAcse[] = {82, 1, 0, 1};
inline constexpr uint32_t kOidMms[] = {40, 9506, 2, 1};
inline constexpr uint32_t kOidBer[] = {81, 1};

// ---- association, release, abort ----
uint16_t EncodeInitiateRequest(MmsConnection* mc, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                               BerCoder* c);
uint16_t EncodeAssociateRequest(MmsConnection* mc, BerCoder* c, uint16_t initiateLength,
                                const MmsAssociationParams* ap);
uint16_t WrapForTransfer(MmsConnection* mc, uint16_t pduLength, BerCoder* c);
uint16_t EncodeReleaseRequest(MmsConnection* mc, BerCoder* c);
uint16_t EncodeAbort(MmsConnection* mc, BerCoder* c, int source, int diagnostic, bool wrap);

// ---- presentation and session wrappers ----
// context 0: MMS, 1: ACSE; returns 0 when the context is unknown.
uint16_t WrapUserData(MmsConnection* mc, int context, int second, uint16_t length, BerCoder* c);
uint16_t BuildDataTransfer(MmsConnection* mc, uint16_t length, BerCoder* c);
// The wrapper of an information report (context: the connection): a data
// transfer when the connection runs a session, else the PDU as it is.
uint16_t WrapForPeer(void* context, uint16_t length, BerCoder* c);
uint16_t BuildPresentationAbort(MmsConnection* mc, uint16_t length, BerCoder* c);
uint16_t BuildProviderAbort(MmsConnection* mc, BerCoder* c);
uint16_t BuildSessionAbort(MmsConnection* mc, uint16_t length, BerCoder* c);

// ---- confirmed requests ----
uint16_t EncodeConfirmedRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, uint16_t serviceLength);
uint16_t EncodeConcludeRequest(MmsConnection* mc, BerCoder* c);
uint16_t EncodeObjectName(const TObjectName* name, BerCoder* c);
uint16_t EncodeVariableSpecification(const TObjectName* name, BerCoder* c);
uint16_t EncodeVariableListElement(const TMmsRequestItem* item, const TAltAccessNode* tree, BerCoder* c);
uint16_t EncodeAlternateAccess(const TAltAccessNode* node, BerCoder* c);

uint16_t EncodeStatusRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int extended);
uint16_t EncodeIdentifyRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId);
uint16_t EncodeGetCapabilityListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                        const char* continueAfter);
uint16_t EncodeGetNameListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int objectClass,
                                  int scopeKind, const char* domain, const char* continueAfter);
uint16_t EncodeReadRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int withResult,
                           TMmsRequestItem* first);
uint16_t EncodeReadListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int withResult,
                               const TObjectName* list);
uint16_t EncodeGetVariableAccessAttributesRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                                  const TObjectName* name);
uint16_t EncodeGetNamedVariableListAttributesRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                                     const TObjectName* name);
uint16_t EncodeGetDomainAttributesRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                          const char* domain);
// initiateDownloadSequence [26]: 80 domain, A1 { 1A capability ... }, 82
// sharable; nothing in the program sends it.
uint16_t EncodeInitiateDownloadSequenceRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                               const char* domain, const char* const* capabilities, int count,
                                               bool sharable);
uint16_t EncodeWriteRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, TMmsRequestItem* first);
// Write of a named variable list: A5 { A1 { list name }, A0 { the Data of
// first and the items after it, in list order } }.
uint16_t EncodeWriteNamedRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, const TObjectName* list,
                                 TMmsRequestItem* first);
uint16_t EncodeDefineNamedVariableListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                              const TObjectName* list, TMmsRequestItem* first);
uint16_t EncodeDeleteNamedVariableListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int scope,
                                              const char* domain, TMmsRequestItem* first);
uint16_t EncodeFileOpenRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, const char* fileName,
                               uint32_t position);
uint16_t EncodeFileReadRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int32_t frsm);
uint16_t EncodeFileCloseRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int32_t frsm);
uint16_t EncodeFileDeleteRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, const char* fileName);
uint16_t EncodeFileDirectoryRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                    const char* fileSpecifier, const char* continueAfter);
uint16_t EncodeInitializeJournalRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                        const TObjectName* journal, const TMmsBTime* limitTime,
                                        const uint8_t* entry, uint16_t entryLength);
uint16_t EncodeReadJournalRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                  const TObjectName* journal, const TMmsRequestItem* start,
                                  const TMmsRequestItem* stop, const TMmsRequestItem* after,
                                  const char* const* variables, int variableCount);
uint16_t EncodeWriteJournalRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                   const TObjectName* journal, uint16_t entriesLength);
uint16_t EncodeReportJournalStatusRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                          const TObjectName* journal);

// ---- error, reject and abort PDUs ----
enum class TErrorTable { Coder, Parser };
// Mask of the error bits each table answers.
uint32_t ErrorTableMask(TErrorTable table);
// DataAccessError code of an access-failure bit set, or -1.
int DataAccessErrorOf(uint32_t error);
uint16_t EncodeAccessFailure(const BerCoder* withError, const BerCoder* saved, BerCoder* c);
// Resets the coder and writes the PDU of the first matching row; true when one matched.
// *isAbort tells that an ACSE ABRT was written.
bool EncodeErrorPdu(MmsConnection* mc, uint32_t errorCode, TErrorTable table, BerCoder* c, bool* isAbort);
// The error answer of a coder's error code (first table) or of the parser's
// own error code (second table); false when no row of the table matches.
bool EncodeCoderError(MmsConnection* mc, const BerCoder* coder, BerCoder* target, bool* isAbort = nullptr);
bool EncodeParserError(MmsConnection* mc, uint32_t parserError, BerCoder* target);
const char* ParserMessage(const char* text);
