// Records of the MMS client: the client context with its pools, the
// associations (remote servers), the outstanding requests and their items,
// and the MMS connection record that holds the negotiated parameters, the
// presentation state and the coding state of the parsers and encoders.
#pragma once

#include "src/mms/Ber.h"
#include "src/mms/MmsEvent.h"
#include "src/mms/MmsTime.h"
#include "src/mms/Transport.h"

#include <cstdint>
#include <mutex>

// Client error codes (the association's last error).
constexpr int MMS_OK = 0;
constexpr int MMS_E_NO_ASSOCIATION = 1;
constexpr int MMS_E_CLOSING = 2;
constexpr int MMS_E_NO_TRANSPORT = 3;
constexpr int MMS_E_FLOW = 4;
constexpr int MMS_E_TOO_MANY = 5;
constexpr int MMS_E_NO_ITEMS = 6;
constexpr int MMS_E_NO_ITEM_RECORD = 7;
constexpr int MMS_E_ENCODE = 8;
constexpr int MMS_E_NO_REQUEST = 9;
constexpr int MMS_E_NO_REQUEST_RECORD = 10;
constexpr int MMS_E_TRANSPORT_CLOSED = 11;
constexpr int MMS_E_TIMEOUT = 12;
constexpr int MMS_E_STATE = 13;
constexpr int MMS_E_NO_CONTEXT = 14;
constexpr int MMS_E_PARAMETER = 15;
constexpr int MMS_E_SERVICE_ERROR = 16;
constexpr int MMS_E_REJECTED = 17;

// Request kinds.
constexpr int MMS_RQ_STATUS = 2;
constexpr int MMS_RQ_IDENTIFY = 3;
constexpr int MMS_RQ_GET_CAPABILITIES = 4;
constexpr int MMS_RQ_GET_NAME_LIST = 5;
constexpr int MMS_RQ_READ = 6;
constexpr int MMS_RQ_READ_LIST = 7;
constexpr int MMS_RQ_GET_VAR_ATTRIBUTES = 8;
constexpr int MMS_RQ_GET_LIST_ATTRIBUTES = 9;
constexpr int MMS_RQ_GET_DOMAIN_ATTRIBUTES = 10;
constexpr int MMS_RQ_WRITE = 11;
constexpr int MMS_RQ_DEFINE_LIST = 12;
constexpr int MMS_RQ_DELETE_LIST = 13;
constexpr int MMS_RQ_FILE_OPEN = 14;
constexpr int MMS_RQ_FILE_READ = 15;
constexpr int MMS_RQ_FILE_CLOSE = 16;
constexpr int MMS_RQ_FILE_DELETE = 17;
constexpr int MMS_RQ_FILE_DIRECTORY = 18;
constexpr int MMS_RQ_DOWNLOAD = 19;
constexpr int MMS_RQ_INIT_JOURNAL = 20;
constexpr int MMS_RQ_JOURNAL_STATUS = 21;
constexpr int MMS_RQ_READ_JOURNAL = 22;
constexpr int MMS_RQ_WRITE_JOURNAL = 24;

// Output error flags of the parsers (coder error bits of Part "error PDUs").
constexpr uint32_t MMS_OUT_SERVICE = 0x10000;      // service not supported
constexpr uint32_t MMS_OUT_LIST_LENGTH = 0x8000;   // write list length mismatch
constexpr uint32_t MMS_OUT_TOO_MANY = 0x2000;      // more than 400 items
constexpr uint32_t MMS_OUT_NOT_FOUND = 0x40000;    // object not found
constexpr uint32_t MMS_OUT_BAD_PDU = 0x80000;      // bad structure
constexpr uint32_t MMS_OUT_MECHANISM = 0x40000000; // authentication mechanism not recognised
constexpr uint32_t MMS_OUT_AUTH = 0x20000000;      // authentication failure
constexpr uint32_t MMS_OUT_SILENT = 0x80000000;    // no answer at all

constexpr int MMS_MAX_ITEMS = 400;
constexpr int MMS_NAME_LEN = 64;
constexpr int MMS_DOMAIN_LEN = 32;
constexpr int MMS_LOGINS = 3;
constexpr int MMS_LOGIN_LEN = 33;
constexpr int MMS_MAX_PRES_CONTEXTS = 5;
constexpr int MMS_PDU_BUFFER = 8192;
constexpr uint32_t MMS_MAX_LOCAL_DETAIL = 32717;

struct TObjectName {
    int32_t scope; // 0 VMD, 1 domain, 2 association
    char domain[MMS_DOMAIN_LEN + 1];
    char item[MMS_NAME_LEN + 1];
};

struct TAltAccessNode {
    int32_t kind; // 0 all elements / whole, 1 component, 2 index, 3 index range
    char name[33];
    uint32_t index;
    uint32_t count;
    TAltAccessNode* child;
    TAltAccessNode* sibling;
};

struct TMmsAssociation;
struct TMmsRequest;
struct TMmsRequestItem;
struct MmsConnection;

// Results of a confirmation.  Snapshots are coders standing at an element's
// content (tag and length read), pointing into the received TSDU; they are
// valid only during the handler call.
struct TMmsResult {
    int kind;
    // Read and Write call their request's handler twice: action 0 before the
    // per-item handlers, 1 after them; every other service calls it once,
    // with action 1.
    int action;
    // The names of the request where the service has some (none: null): the
    // domain and item name of a name list, a capability list's
    // continue-after, the object of the attribute services, a file's name.
    const char* domain;
    const char* item;
    int32_t logical, physical;        // status
    BerCoder vendor, model, revision; // identify
    BerCoder list;                    // name list, capabilities, directory entries
    bool hasList;
    int moreFollows; // absent: TRUE (file directory: FALSE)
    int32_t deletable;
    BerCoder typeDescription; // variable attributes
    uint32_t frsm, fileSize;  // file open
    char lastModified[100];
    BerCoder fileData; // file read
    const uint8_t* data;
    uint32_t dataLength;
    uint32_t matched, deleted;                // delete list
    int32_t domainState, sharable, uploading; // domain attributes
    BerCoder sharableField;
    // The decoded item list of the answer (access results, write results,
    // names, directory entries).
    const BerCoder* items;
    int32_t itemCount;
};

constexpr int MMS_ACTION_BEGIN = 0;
constexpr int MMS_ACTION_END = 1;

// Handler of a request; error 0 on success.
typedef void (*MmsRequestHandler)(TMmsAssociation*, TMmsRequest*, const TMmsResult*, void* user, int error);
// Per-item handler of Read and Write, called with call 1 for its item (value =
// the AccessResult or write result element, tag and length read; null when
// the request failed).
typedef void (*MmsItemHandler)(TMmsAssociation*, TMmsRequestItem*, int call, const BerCoder* value,
                               void* user, int error);
// Writes one Data element backwards; returns its length, 0 on failure.
typedef uint16_t (*MmsDataEncoder)(BerCoder* c, void* arg);
typedef void (*MmsAssociationHandler)(TMmsAssociation*, void* user, int error);
typedef void (*MmsAbortHandler)(TMmsAssociation*, int source, int diagnostic, void* user);

struct TMmsRequestItem {
    TObjectName name;
    void* userData;
    MmsItemHandler handler;
    MmsDataEncoder encoder;
    void* encoderArg;
    TAltAccessNode* alt;
    TMmsRequestItem* prev;
    TMmsRequestItem* next;
    // Journal items: tag and counted entry.
    int32_t tag;
    TMmsBTime time;
    uint8_t entry[32];
    uint16_t entryLength;
    uint32_t number;
    int32_t hasTime; // the time field is given
};

struct TMmsRequest {
    TMmsAssociation* association;
    uint32_t invokeId;
    int32_t kind;
    MmsRequestHandler handler;
    void* userData;
    int32_t argument;
    TMmsRequestItem* head;
    TMmsRequestItem* tail;
    TClockStamp deadline;
    TMmsRequest* next;
};

struct MmsInitiateParams {
    uint32_t maxPduSize;
    uint32_t maxOutstandingCalling;
    uint32_t maxOutstandingCalled;
    uint32_t nestingLevel;
    uint32_t version;
    uint8_t parameterCbb[2];
    uint8_t servicesSupported[11];
};

struct MmsApTitle {
    int32_t count;
    uint32_t arcs[9];
};

struct MmsAssociationParams {
    int32_t authentication;
    uint8_t mechanism[1 + 20]; // length octet + OID content octets
    char authValue[129];       // "user:password"
    int32_t callingAeQualifier;
    int32_t calledAeQualifier;
    MmsApTitle callingApTitle;
    MmsApTitle calledApTitle;
    uint8_t calledPSelector[1 + 50];
    uint8_t callingPSelector[1 + 50];
    uint8_t calledSSelector[1 + 50];
    uint8_t callingSSelector[1 + 50];
    int32_t stackMode; // 1 session and presentation
};

struct MmsAddresses {
    uint8_t localTsap[1 + TP_MAX_TSAP];
    uint8_t remoteTsap[1 + TP_MAX_TSAP];
    uint8_t remoteAddress[5];
};

// Values the program ships with (4 outstanding each way, nesting 6, CBB F1 00,
// the services of the client; password authentication, AP titles 1.1.999.1,
// AE qualifiers 12, selectors 00 01).
MmsInitiateParams MmsDefaultInitiateParams(uint32_t maxPduSize);
MmsAssociationParams MmsDefaultAssociationParams(const char* login);

struct MmsPresContext {
    int32_t id;
    int32_t abstractIndex; // 0 MMS, 1 ACSE, -1 unknown
    int32_t transferIndex; // 0 BER, -1 unknown
    int32_t result;
    int32_t reason;
};

// Handlers of the responder side (all optional).
struct MmsResponderTable {
    int (*initiateCheck)(uint32_t* pduSize, uint32_t* nesting, MmsConnection*, void* user);
    int (*concludeCheck)(MmsConnection*, void* user);
    void (*status)(void* user, int extended, int32_t* logical, int32_t* physical);
    uint8_t localCbb[2];
    uint8_t localServices[11];
    const char* const* capabilities;
    int capabilityCount;
    void* user;
    // Object services of a directory (none in the program).
    int (*domainAttributes)(MmsConnection*, const char* domain, int32_t* attributes, int32_t* error);
    int (*defineList)(MmsConnection*, int domainIndex, BerCoder* listName, BerCoder* c);
    int (*deleteList)(MmsConnection*, int scope, uint32_t* matched, uint32_t* deleted);
    int (*directoryAlloc)(void* pool, uint32_t size, void** out);
    void (*directoryFree)(void* pool, void* pointer);
};

// One IEC 61850 report taken from an information report.
struct TMmsReport {
    TMmsAssociation* association;
    char reportId[65];
    uint8_t options[2];    // option fields, bit 0 the most significant of the first octet
    uint8_t inclusion[24]; // up to 192 members
    int32_t inclusionBits;
    uint32_t sequence;
    TMmsBTime time;
    char dataSet[65];
};

struct TMmsClientContext;

// The MMS connection record of one transport connection ("machine context").
struct MmsConnection {
    // Association parameters (negotiated).
    int32_t state; // 0 idle, 1 associated
    uint32_t pending[2];
    uint32_t localDetail;
    uint32_t maxCalling;
    uint32_t maxCalled;
    uint32_t nesting;
    uint32_t version;
    uint8_t cbb[2];
    uint8_t services[11];
    int32_t loginIndex;
    TMmsClientContext* client;
    uint32_t localMaxPdu;
    // Transfer of files beside MMS.
    TRfcFileParams fileParams;
    // Upper layers.
    int32_t stackMode;
    int32_t sessionInUse;
    int32_t acceptRepeated; // an ACCEPT came for an association that stood
    MmsPresContext contexts[MMS_MAX_PRES_CONTEXTS];
    int32_t contextCount;
    int32_t mmsSlot;
    int32_t acseSlot;
    MmsPresContext defaultContext;
    int32_t hasDefaultContext;
    int32_t providerReason;
    uint8_t calledSSelector[1 + 16];
    uint8_t calledPSelector[1 + 20];
    // Responder settings: logins "user:password", mode 1 requires the password.
    char logins[MMS_LOGINS][MMS_LOGIN_LEN + 1];
    int32_t authMode;
    int32_t authenticated;
    int32_t allowBarePrefix; // off unless a setting turns it on
    const MmsResponderTable* responder;
    // Coding state of one PDU.
    uint32_t invokeId;
    int32_t confirmedRequest; // the PDU being answered is a confirmed request
    int32_t serviceCheck;     // the next token is a service: filter it (one token only)
    int32_t parseDepth;
    uint32_t parserError;
    BerCoder items[MMS_MAX_ITEMS];
    int32_t itemCount;
    BerCoder specs[MMS_MAX_ITEMS];
    int32_t specCount;
    int32_t namedList;
    int32_t specMode; // 0 list of variables, 1 named list, 2 none echoed
    BerCoder out;     // answer, written backwards
    TMmsAssociation* association;
    TpConnection* transport;
    // Object directory of the responder side and the scratch of its
    // services; the program installs none.
    struct MmsDomain* directory;
    int32_t directoryCount;
    struct MmsServerRequest* serverRequest;
};

void MmsConnectionReset(MmsConnection* mc);
void ResetAssociationParameters(MmsConnection* mc);
void InitAssociationParameters(MmsConnection* mc, TMmsAssociation* assoc);

constexpr int MMS_POOL_REQUESTS = 40;
constexpr int MMS_POOL_ASSOCIATIONS = 20;
constexpr int MMS_POOL_ITEMS = 100;

struct TMmsAssociation {
    char name[32];
    int32_t state;
    int32_t enabled;
    MmsInitiateParams initiate;
    MmsAssociationParams acse;
    MmsAddresses addresses;
    TClockStamp stateTimer;
    MmsConnection* connection;
    TpProvider* provider;
    TpConnection* transport;
    TMmsRequest* head;
    TMmsRequest* tail;
    int32_t outstanding;
    int32_t timeoutMs;
    TMmsClientContext* context;
    MmsAssociationHandler initiateHandler;
    void* initiateUser;
    TClockStamp initiateDeadline;
    MmsAssociationHandler concludeHandler;
    void* concludeUser;
    TClockStamp concludeDeadline;
    MmsAbortHandler abortHandler;
    void* abortUser;
    TMmsAssociation* next;
    int32_t lastError;
    // The peer's refusal of the association: the AARE's result (1
    // rejected-permanent, 2 rejected-transient; -1 the session or MMS
    // initiate refused, 0 not refused) and its service-user diagnostic (-1
    // none).
    int32_t refusedResult;
    int32_t refusedDiagnostic;
    std::recursive_mutex listMutex;
    TMmsEvent responseEvent; // auto-reset: a response arrived or the transport came up
};

// Either a request item or an alternate-access node: both come from one pool.
union TMmsItemSlot {
    TMmsRequestItem item;
    TAltAccessNode node;
};

// A pool of fixed records over a static array: its state and its table of
// operations (fill once, take a record or null, count the free records, give
// one back).  Taking does not clear a record; giving back a record that is
// not taken, or not of the pool, changes nothing.
struct TMmsRecordPool;
struct TMmsPoolOps {
    void (*fill)(TMmsRecordPool*);
    void* (*take)(TMmsRecordPool*);
    int32_t (*count)(const TMmsRecordPool*);
    void (*giveBack)(TMmsRecordPool*, void*);
};
struct TMmsRecordPool {
    uint8_t* records;
    uint32_t recordSize;
    int32_t capacity;
    bool* used;
    int32_t freeCount;
    const TMmsPoolOps* ops;
};

struct TMmsClientContext {
    TMmsAssociation* associations = nullptr;
    uint8_t pdu[MMS_PDU_BUFFER]{};
    uint8_t encode[MMS_PDU_BUFFER]{};
    MmsConnection* machine = nullptr;
    uint32_t nextInvokeId = 0;
    TpProvider* provider = nullptr;
    // The three pools and the records they hand out.
    TMmsRecordPool requestPool{};
    TMmsRecordPool associationRecords{};
    TMmsRecordPool itemRecords{};
    TMmsRequest requests[MMS_POOL_REQUESTS]{};
    bool requestUsed[MMS_POOL_REQUESTS]{};
    TMmsAssociation associationPool[MMS_POOL_ASSOCIATIONS]{};
    bool associationUsed[MMS_POOL_ASSOCIATIONS]{};
    TMmsItemSlot itemPool[MMS_POOL_ITEMS]{};
    bool itemUsed[MMS_POOL_ITEMS]{};
    std::recursive_mutex mutex;
    TMmsEvent workEvent; // auto-reset: something was sent or an association changed state
    // Hooks of service errors and rejects.
    void (*onServiceError)(TMmsAssociation*, uint32_t invokeId, TMmsRequest*, int errorClass, int code,
                           void* user) = nullptr;
    void (*onReject)(TMmsAssociation*, int kind, int code, bool hasInvokeId, uint32_t invokeId,
                     void* user) = nullptr;
    // Plain reports: each access result of a named list (under the list's
    // name), each variable of a list of variables (under its own name).
    void (*onReportAccessResult)(TMmsAssociation*, const char* name, int index, const BerCoder* result,
                                 void* user) = nullptr;
    void (*onReportListEntry)(TMmsAssociation*, const char* name, int index, const BerCoder* result,
                              void* user) = nullptr;
    // Members of IEC 61850 reports: by member number, by data reference, and
    // the short form's inclusion; reason is null when the report has none.
    void (*onReportEntry)(const TMmsReport*, int member, const BerCoder* value, const BerCoder* reason,
                          void* user) = nullptr;
    void (*onReportEntryEx)(const TMmsReport*, const char* reference, const BerCoder* value,
                            const BerCoder* reason, void* user) = nullptr;
    void (*onReportInclusion)(const TMmsReport*, int member, const BerCoder* value, void* user) = nullptr;
    void* hookUser = nullptr;
};
