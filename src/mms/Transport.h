// ISO transport class 0 over TCP (TPKT framing) and its binding to the MMS
// layer: the provider record with its operation table, the provider mutex
// that serialises every entry into the transport, and the upcalls.
//
// The transport has no thread: the link thread calls TpPollAll, which runs
// one accept/read/write/clean-up pass with zero time-outs on non-blocking
// sockets.  Received TSDUs wait in pooled 1033-octet buffers; data that does
// not fit stays in the socket.
#pragma once

#include "src/mms/MmsTime.h"
#include "src/mms/Pools.h"

#include <cstdint>
#include <mutex>

// A 32-bit field sent most significant octet first.
inline uint32_t ReadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr int TP_MAX_TSAP = 50;
constexpr int TP_MAX_CALLED_TSAP = 20;
constexpr int TP_POOL_BUFFERS = 160;
constexpr int TP_POOL_NODES = 160;
constexpr int32_t TP_RING_MODULUS = 32767;
constexpr int32_t TP_DEFAULT_QUEUE = 40;

// Connection states.
constexpr int32_t TP_ACCEPTED = 1; // TCP accepted, waiting for the CR
constexpr int32_t TP_OPEN = 2;
constexpr int32_t TP_FREE = 3;
constexpr int32_t TP_CLOSING = 4;    // released by the next write poll or clean-up
constexpr int32_t TP_CONNECTING = 5; // TCP connect in progress
constexpr int32_t TP_CR_SENT = 6;    // waiting for the CC

// File commands carried by the 0xA0 TPDU.
constexpr uint8_t Rfc1006SendFile = 0;
constexpr uint8_t Rfc1006GetFile = 1;
constexpr uint8_t Rfc1006AbortFile = 2;

// The file request of one transfer on the association's connection.
struct TRfcFileParams {
    uint8_t ucState;
    uint8_t ucCommand;
    uint8_t ucStatus;
    uint32_t ulFileTypeId;
    void* pFileService;
    intptr_t hFile;
    uint32_t ulResult;
    uint32_t ulFileLength;
    uint32_t ulRecordNumber;
    uint16_t usListKind;
    uint16_t usVersion;
    uint16_t usVersionArg;
    uint32_t ulTimeFrom;
    uint32_t ulTimeTo;
};

struct TpConfig {
    uint8_t localTsap[1 + TP_MAX_TSAP]; // length octet + octets
    uint8_t localAddress[5];            // address record; length 0 = any
    int32_t addressKind;                // 2 = TCP/IP
    int32_t rxQueueCapacity;
    int32_t txQueueCapacity;
    int32_t listening; // 1: accept incoming transport connections
    // Settings of this build (defaults from TpDefaultConfig):
    uint16_t listenPortFirst; // 102
    uint16_t listenPortLast;  // 152
    uint16_t remotePort;      // 102
    int32_t crTimeoutMs;      // accepted connection without CR is dropped
    int32_t connectTimeoutMs; // socket not writable in states 1, 5, 6
    uint32_t maxTsdu;         // longest TSDU accepted from a peer
    int abortFd;              // -1, or an event that ends the file-command waits
};

// The configuration the program ships with: TSAP 00 00, no listening,
// loopback as the address to listen on when an answer mode turns it on.
TpConfig TpDefaultConfig();

struct TpProvider;

// Why a connect confirm was refused (TpProvider::confirmFault).
enum { TP_CONFIRM_NONE = 0, TP_CONFIRM_DUPLICATE = 1, TP_CONFIRM_STALE = 2, TP_CONFIRM_ACCEPT_REPEATED = 3 };

struct TpConnection {
    int32_t state{};
    uint8_t localTsap[1 + TP_MAX_TSAP]{};
    uint8_t remoteTsap[1 + TP_MAX_TSAP]{};
    uint8_t remoteAddress[5]{};
    uint32_t tpduSize{};
    uint32_t localRef{};
    uint32_t remoteRef{};
    SeqQueue rxQueue;
    SeqQueue txQueue;
    int32_t completeTsdus{};
    // receive machine
    int32_t phase{};
    uint32_t expected{};
    uint32_t tpktLeft{};
    uint32_t li{};
    uint8_t eot{};
    uint8_t tpkt[4]{};
    uint8_t header[1 + TP_MAX_TSAP]{};
    uint32_t collected{};
    TsduNode* current{};
    uint32_t tsduOctets{}; // octets of the TSDU being assembled
    uint32_t discard{};    // user data after a TPDU that carries none
    uint8_t disconnectPending{};
    TClockStamp stamp{};
    int sock{};
    TpProvider* provider{};
    const TpConfig* config{};
    TRfcFileParams* fileParams{}; // file request of the bound MMS connection record
    void* mmsConnection{};        // the bound MMS connection record
    TpConnection* next{};
};

typedef int (*TpIndication)(TpConnection*, TpProvider*);
typedef int (*TpDisconnectHandler)(TpConnection*, TpProvider*, int origin, int reason);

struct TpOps {
    int (*init)(TpProvider*, TpConfig*);
    int (*addConnectionRecord)(void* entry, TpProvider*);
    int (*open)(TpProvider*);
    int (*close)(TpProvider*);
    int (*poll)(TpProvider*);
    int (*read)(uint8_t*, int, TpConnection*, TpProvider*);
    int (*write)(const uint8_t*, int, TpConnection*, TpProvider*);
    int (*canWrite)(int, TpConnection*, TpProvider*);
    TpIndication dataIndication;
    TpIndication connectIndication;
    TpDisconnectHandler disconnectIndication;
    TpIndication abortIndication;
    TpConnection* (*connect)(const uint8_t* remoteAddress, const uint8_t* remoteTsap, TpProvider*);
    int (*disconnect)(TpConnection*, TpProvider*);
};

// A pool entry of the connection-record pool (the session container supplies one).
struct TpConnectionEntry {
    PoolEntryHeader header{};
    TpConnection connection;
};

struct TpProvider {
    TpProvider* next = nullptr;
    void* owner = nullptr;
    TpConfig* config = nullptr;
    int32_t ringModulus = TP_RING_MODULUS;
    int32_t defaultQueue = TP_DEFAULT_QUEUE;
    int32_t discipline = 0;
    TpOps ops{};
    TpConnection* connections = nullptr;
    uint8_t localTsap[1 + TP_MAX_TSAP] = {0};
    uint8_t localAddress[5] = {0};
    BufferPool connectionPool;
    BufferPool nodePool;
    BufferPool bufferPool;
    int open = 0;
    uint32_t localRefCounter = 1;
    int listenSocket = -1;
    uint8_t listenAddress[5] = {0};
    uint16_t listenPort = 0;
    std::recursive_mutex mutex;
    void* userContext = nullptr; // for the session container's handlers
    // The operating system's error of the last outgoing connection that
    // could not be made (ECONNREFUSED, ETIMEDOUT, ...), 0 when the last one
    // was made; what a caller names when its association never started.
    int connectError = 0;
    // A connect confirm that was refused although the link stood (cleared
    // by each outgoing connection): a second CC on the open connection, or
    // a CC whose DST-REF is not the SRC-REF of this connection's CR (an
    // answer to another connection, as a relay that repeats an old one
    // sends), or the association's answer once more on the open one (the
    // session container notes it).  With the stale one, its reference and
    // the CR's.
    int confirmFault = TP_CONFIRM_NONE;
    uint32_t confirmRef = 0;
    uint32_t confirmOwnRef = 0;
};

// The template of the transport operations; the four indications are the
// session container's and are filled in by the caller before TpBind.
TpOps TpTransportOps();

// ---- binding: serialised entries (session container, link thread) ----
int TpBind(TpProvider* p, TpConfig* config);
int TpAddConnectionRecord(void* entry, TpProvider* p);
int TpOpenProvider(TpProvider* p);
int TpCloseProvider(TpProvider* p);
int TpPollAll(TpProvider* first);
int TpReadTsdu(uint8_t* buffer, int capacity, TpConnection* c, TpProvider* p);
int TpWriteTsdu(const uint8_t* data, int length, TpConnection* c, TpProvider* p);
int TpCanWriteTsdu(int length, TpConnection* c, TpProvider* p);
TpConnection* TpConnectTo(const uint8_t* remoteAddress, const uint8_t* remoteTsap, TpProvider* p);
int TpDisconnectFrom(TpConnection* c, TpProvider* p);

// ---- upcalls (transport, provider mutex held) ----
int TpDataIndication(TpConnection* c, TpProvider* p);
int TpConnectIndication(TpConnection* c, TpProvider* p);
int TpDisconnectIndication(TpConnection* c, TpProvider* p, int origin, int reason);
int TpAbortIndication(TpConnection* c, TpProvider* p);

// ---- transport operations ----
int TpInit(TpProvider* p, TpConfig* config);
int TpReleaseConnectionRecord(void* poolEntry, TpProvider* p);
int TpOpen(TpProvider* p);
int TpClose(TpProvider* p);
int TpPoll(TpProvider* p);
TpConnection* TpConnect(const uint8_t* remoteAddress, const uint8_t* remoteTsap, TpProvider* p);
int TpDisconnect(TpConnection* c, TpProvider* p);
int TpRead(uint8_t* buffer, int capacity, TpConnection* c, TpProvider* p);
int TpWrite(const uint8_t* data, int length, TpConnection* c, TpProvider* p);
int TpCanWrite(int length, TpConnection* c, TpProvider* p);
// 0 sent; -1 not open, file size missing or send failure; -2 blocked.
int TpSendFileCommand(TpConnection* c, TpProvider* p, uint8_t command, uint8_t parameterMask);
int TpSendQueueEmpty(TpConnection* c);
// Milliseconds until the nearest time-out of the provider's connections
// (connect, connection request) falls due; 0 for work now, -1 for none.
int32_t TpNextTimerMs(TpProvider* p);
// The descriptor to wait on, with the events it waits for (POLLIN, and
// POLLOUT while a connect or queued output waits on the socket): the first
// connection's socket, else the listening socket; -1 for none.
int TpWaitDescriptor(TpProvider* p, short* events);
