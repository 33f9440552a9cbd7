// ISO 8073 class 0 over TCP as RFC 1006 frames it, on non-blocking sockets.
#include "src/mms/MmsGlue.h"
#include "src/mms/Transport.h"

#include "platform/io/PeerWait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One receive or send buffer as the pool hands it out. The pool header sits in front of the
// octets, and PoolFill steps through the array by sizeof(DataEntry), so the header has to stay the
// first member.
struct DataEntry {
    PoolEntryHeader header;
    uint8_t data[TP_BUFFER_SIZE];
};
struct NodeEntry {
    PoolEntryHeader header;
    TsduNode node;
};

// The fixed memory of the transport, filled when the provider opens.
DataEntry g_DataEntries[TP_POOL_BUFFERS];
// Nodes and data buffers come from separate pools, so either one can run out first. Code that
// needs a TsduNode with a buffer has to check both.
NodeEntry g_NodeEntries[TP_POOL_NODES];

// The kind tells a pool which direction is asking, and availability is queried per kind too. A
// check and the allocation that relies on it must therefore pass the same kind.
constexpr int kSendKind = 2;
constexpr int kReceiveKind = 1;

// Three-way outcome of an I/O step: finished, worth another try, or failed.
enum class TIo { Ok, Later, Fail };

bool IsLater(int e)
{
    // These errors mean that the socket still lives and the call can be repeated on a later poll.
    // Any other errno ends the connection in Receive and Send.
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == ENOBUFS || e == EINTR;
}

// Data path receive: >0 octets, 0 try later, -1 closed or failed.
int Receive(int sock, uint8_t* p, uint32_t n)
{
    // n must be above zero. A zero-length recv returns 0, which the test below would take for a
    // close by the peer. The receive machine keeps to this because each phase asks only for octets
    // that are still missing.
    ssize_t r = ::recv(sock, p, n, 0);
    if (r > 0)
        return int(r);
    if (r == 0)
        return -1;
    return IsLater(errno) ? 0 : -1;
}

// Data path send: >=0 octets sent, -1 failed.
int Send(int sock, const uint8_t* p, uint32_t n)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // would end the process by default. The result may be less than n, and Flush keeps the rest
    // for later.
    ssize_t r = ::send(sock, p, n, MSG_NOSIGNAL);
    if (r >= 0)
        return int(r);
    return IsLater(errno) ? 0 : -1;
}

// Connection path: the whole frame in one send or a failure.
bool SendWhole(int sock, const uint8_t* p, uint32_t n)
{
    // Nothing stores an unsent tail here, so a short send counts as a failure, and so does a full
    // socket buffer. Continuing after half a frame would leave the peer reading the next frame at
    // the wrong octet.
    ssize_t r = ::send(sock, p, n, MSG_NOSIGNAL);
    return r == ssize_t(n);
}

// Probes without waiting (a hang-up or an error counts as ready).
bool Readable(int sock)
{
    return com::io::WaitForPeer(sock, POLLIN, -1, com::io::Deadline(0)) == com::io::PeerReady;
}

// While a connect is in progress, writable means that the attempt has finished, well or badly.
// Flush then reads SO_ERROR to learn which.
bool Writable(int sock)
{
    return com::io::WaitForPeer(sock, POLLOUT, -1, com::io::Deadline(0)) == com::io::PeerReady;
}

// Adds O_NONBLOCK to the flags already set. The receive machine reads until the socket reports
// that it is empty, so a blocking socket would stall the whole poll there.
void SetNonBlocking(int sock)
{
    int fl = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, fl | O_NONBLOCK);
}

void SetOption(int sock, int level, int name)
{
    int one = 1;
    ::setsockopt(sock, level, name, &one, sizeof(one));
}

uint32_t NextLocalRef(TpProvider* p)
{
    // References run from 1 to 65535 and then start again at 1. Zero is skipped because a CR
    // carries it as the destination reference while the peer's own is still unknown. With the
    // counter at 0xFFFF this call returns 65535 and stores 1.
    uint32_t r = p->localRefCounter & 0xFFFF;
    if (r == 0)
        r = 1;
    p->localRefCounter = r + 1 > 0xFFFF ? 1 : r + 1;
    return r;
}

// Gives the power of two that a size parameter carries, rounded down. For 1024 the loop stops at
// code 10, since 1 << 11 is 2048 and no longer fits.
int SizeCode(uint32_t size)
{
    int code = 0;
    while ((1u << (code + 1)) <= size)
        ++code;
    return code;
}

int32_t Capacity(int32_t configured, TpProvider* p)
{
    // A zero or negative setting selects the provider's default length.
    return configured > 0 ? configured : p->defaultQueue;
}

// Prepares a record for a new connection. It overwrites the socket number without closing it, so
// callers store their socket only after this call, as Accept and TpConnect do.
void ResetConnection(TpConnection* c, TpProvider* p)
{
    // The queues keep their mutexes; everything else starts from zero.
    c->state = TP_FREE;
    std::memset(c->localTsap, 0, sizeof(c->localTsap));
    std::memset(c->remoteTsap, 0, sizeof(c->remoteTsap));
    std::memset(c->remoteAddress, 0, sizeof(c->remoteAddress));
    c->tpduSize = 0;
    c->localRef = c->remoteRef = 0;
    SeqRing rx{0, 0, p->ringModulus, Capacity(p->config ? p->config->rxQueueCapacity : 0, p), 0};
    SeqRing tx{0, 0, p->ringModulus, Capacity(p->config ? p->config->txQueueCapacity : 0, p), 0};
    QueueInit(&c->rxQueue, &p->nodePool, &rx, p->discipline);
    QueueInit(&c->txQueue, &p->nodePool, &tx, p->discipline);
    c->completeTsdus = 0;
    // Phase 1 with nothing collected means that the next octet read is the first of a TPKT header.
    c->phase = 1;
    c->expected = 4;
    c->tpktLeft = 0;
    c->li = 0;
    c->eot = 0;
    c->collected = 0;
    c->current = nullptr;
    c->tsduOctets = 0;
    c->discard = 0;
    c->disconnectPending = 0;
    ClockNow(&c->stamp);
    // Descriptor 0 is a valid one, so -1 marks a record without a socket and keeps Release from
    // closing a foreign descriptor.
    c->sock = -1;
    c->provider = p;
    c->config = p->config;
    c->fileParams = nullptr;
    c->mmsConnection = nullptr;
    c->next = nullptr;
}

// Gives back the buffer first, because the node holds the reference to it and is unusable once it
// is in its pool. A null node is accepted, which lets Release pass c->current unchecked.
void FreeNode(TsduNode* n, TpProvider* p)
{
    if (!n)
        return;
    BufferDetach(&n->buf, &p->bufferPool);
    PoolFree(&p->nodePool, n);
}

void Unlink(TpConnection* c, TpProvider* p)
{
    // Walks the links rather than the records, so removing the head needs no special case. A
    // connection that is not in the list leaves it unchanged.
    for (TpConnection** pp = &p->connections; *pp; pp = &(*pp)->next) {
        if (*pp == c) {
            *pp = c->next;
            c->next = nullptr;
            return;
        }
    }
}

// Returns a connection record to the free state and the pool.
void Release(TpConnection* c, TpProvider* p)
{
    c->state = TP_FREE;
    while (TsduNode* n = QueueTake(&c->txQueue, nullptr))
        FreeNode(n, p);
    while (TsduNode* n = QueueTake(&c->rxQueue, nullptr))
        FreeNode(n, p);
    // The node being filled in phase 5 is in neither queue, so it has to be freed separately or
    // its buffer would be lost to the pool.
    FreeNode(c->current, p);
    c->current = nullptr;
    c->completeTsdus = 0;
    // The record must leave the list before it enters the pool. Otherwise the list would still
    // lead to a record that the next Accept or TpConnect may reuse.
    Unlink(c, p);
    if (c->sock >= 0)
        ::close(c->sock);
    c->sock = -1;
    PoolFree(&p->connectionPool, c);
}

// Ends a connection without freeing it; the record stays linked until Release. The state changes
// before the indication, so a handler already sees TP_CLOSING, and a second Abort raises no second
// indication.
void Abort(TpConnection* c, TpProvider* p)
{
    int32_t s = c->state;
    c->state = TP_CLOSING;
    if (s == TP_ACCEPTED || s == TP_OPEN || s == TP_CONNECTING)
        TpAbortIndication(c, p);
}

// Raises the disconnect indication and leaves the record to the clean-up.
void Disconnected(TpConnection* c, TpProvider* p, bool indicate)
{
    c->state = TP_CLOSING;
    if (indicate)
        TpDisconnectIndication(c, p, 0, 0);
}

// Builds and sends the connection request once TCP stands. On any failure it leaves the connection
// in TP_CLOSING and returns false; on success the state is TP_CR_SENT and the stamp restarts.
bool SendCr(TpConnection* c, TpProvider* p)
{
    uint8_t called = c->remoteTsap[0];
    uint8_t calling = p->localTsap[0];
    // The lengths are checked before the frame is built, because the array below is sized for
    // exactly these two limits.
    if (called > TP_MAX_CALLED_TSAP || calling > TP_MAX_TSAP) {
        c->state = TP_CLOSING;
        return false;
    }
    uint8_t f[4 + 1 + 9 + 2 + TP_MAX_CALLED_TSAP + 2 + TP_MAX_TSAP];
    // The 9 covers the code, two references of two octets each, the class octet and the three
    // octets of the size parameter. With two TSAPs of 2 octets, li is 9 + 4 + 4 = 17 and the whole
    // frame is 22 octets.
    uint32_t li = 9u + (2u + called) + (2u + calling);
    uint32_t total = 4 + 1 + li;
    uint32_t n = 0;
    f[n++] = 3;
    f[n++] = 0;
    f[n++] = uint8_t(total >> 8);
    f[n++] = uint8_t(total);
    f[n++] = uint8_t(li);
    f[n++] = 0xE0;
    // The destination reference is zero, as the peer has not yet chosen one.
    f[n++] = 0;
    f[n++] = 0;
    f[n++] = uint8_t(c->localRef >> 8);
    f[n++] = uint8_t(c->localRef);
    // Class 0 with no options.
    f[n++] = 0;
    f[n++] = 0xC0;
    f[n++] = 1;
    // Proposes TPDUs of 2 to the power 10, that is 1024 octets. The CC branch of HandleTpdu caps
    // the answer at the same figure, so the two have to change together.
    f[n++] = 10;
    f[n++] = 0xC2;
    f[n++] = called;
    std::memcpy(f + n, c->remoteTsap + 1, called);
    n += called;
    f[n++] = 0xC1;
    f[n++] = calling;
    std::memcpy(f + n, p->localTsap + 1, calling);
    n += calling;
    if (!SendWhole(c->sock, f, n)) {
        c->state = TP_CLOSING;
        return false;
    }
    ClockNow(&c->stamp);
    c->state = TP_CR_SENT;
    return true;
}

// Parameters of a CR or CC in header[from .. li]; false on a refused value.
bool ParseConnectParameters(TpConnection* c, uint32_t from, bool isCr, uint32_t* size)
{
    const uint8_t* h = c->header; // h[0] = code octet, h[li - 1] last header octet
    uint32_t end = c->li;
    *size = 0;
    // Each parameter is a code octet, a length octet and the value. The fixed part of a CR or CC
    // takes six octets, so callers start at 6.
    uint32_t i = from;
    while (i + 2 <= end) {
        uint8_t code = h[i];
        uint8_t len = h[i + 1];
        // A value that would run past the header ends the walk without refusing the TPDU.
        // Parameters read before it stay in force.
        if (i + 2 + len > end)
            break;
        const uint8_t* v = h + i + 2;
        switch (code) {
        case 0xC0:
            if (len != 1 || v[0] < 7 || v[0] > 13)
                return false; // sizes of 128 to 8192 octets only
            *size = 1u << v[0];
            break;
        case 0xC1:
            if (len > TP_MAX_TSAP)
                return false;
            // TSAP arrays hold their length in element 0 and the octets from element 1 on. The
            // length test above keeps the copy within the array.
            c->remoteTsap[0] = len;
            std::memcpy(c->remoteTsap + 1, v, len);
            break;
        case 0xC2:
            if (len > TP_MAX_TSAP)
                return false;
            c->localTsap[0] = len;
            std::memcpy(c->localTsap + 1, v, len);
            break;
        default: break; // 0xF0 preferred maximum size and others: not used
        }
        i += 2u + len;
    }
    (void)isCr;
    return true;
}

// Stores a received file command in the connection's file parameters. Without such a block the
// command is dropped, yet HandleTpdu still counts the TPDU as handled.
void ParseFileCommand(TpConnection* c)
{
    TRfcFileParams* f = c->fileParams;
    if (!f)
        return;
    const uint8_t* h = c->header; // h[0] 0xA0, h[1] 0, h[2] command, h[3..6] type id
    f->ucCommand = h[2];
    f->ulFileTypeId = ReadBe32(h + 3);
    // The optional values are cleared first, so that a parameter missing from this command does
    // not show the value of an earlier one.
    f->ucStatus = 0;
    f->ulRecordNumber = 0;
    f->usListKind = 0;
    f->usVersion = 0;
    f->usVersionArg = 0;
    f->ulTimeFrom = 0;
    f->ulTimeTo = 0;
    // The parameters follow the seven fixed octets. Each step moves by the length found in the
    // data, even when the code is unknown or the length is not the expected one: a 2-octet value
    // under code 7 moves i by 4.
    uint32_t i = 7;
    while (i + 2 <= c->li) {
        uint8_t code = h[i];
        uint8_t len = h[i + 1];
        if (i + 2 + len > c->li)
            break;
        const uint8_t* v = h + i + 2;
        switch (code) {
        case 2:
            if (len == 4)
                f->ulFileLength = ReadBe32(v);
            break;
        case 3:
            if (len >= 1)
                f->ucStatus = v[0];
            break;
        case 4:
            if (len >= 4)
                f->ulRecordNumber = ReadBe32(v);
            break;
        // Codes 5 and 6 fill the same pair of times, so if a command carries both, the later one
        // wins.
        case 5:
        case 6:
            if (len == 8) {
                f->ulTimeFrom = ReadBe32(v);
                f->ulTimeTo = ReadBe32(v + 4);
            }
            break;
        case 7:
            if (len >= 2)
                f->usListKind = uint16_t(v[0] << 8 | v[1]);
            break;
        case 9:
            if (len == 4) {
                f->usVersion = uint16_t(v[0] << 8 | v[1]);
                f->usVersionArg = uint16_t(v[2] << 8 | v[3]);
            }
            break;
        default: break;
        }
        i += 2u + len;
    }
}

// The TPDU in header[0 .. li); 0 success, -1 abort, 1 connection gone.
int HandleTpdu(TpConnection* c, TpProvider* p)
{
    const uint8_t* h = c->header;
    uint8_t code = h[0];
    switch (code & 0xF0) {
    case 0xE0: { // CR
        // A CR is taken only once, on a freshly accepted connection. The high four bits of the
        // sixth octet name the class, and only class 0 is accepted.
        if (c->state != TP_ACCEPTED || c->li < 6 || (h[5] & 0xF0) != 0)
            return -1;
        // The caller's source reference becomes the destination reference of the confirm and of a
        // later DC.
        c->remoteRef = uint32_t(h[3]) << 8 | h[4];
        c->localRef = NextLocalRef(p);
        uint32_t proposed;
        if (!ParseConnectParameters(c, 6, true, &proposed))
            return -1;
        // A proposal below the buffer size is taken as it is. A missing or larger one is answered
        // with 1024.
        c->tpduSize = (proposed > 0 && proposed < TP_BUFFER_SIZE) ? proposed : 1024;
        uint8_t cc[4 + 1 + 9] = {3,
                                 0,
                                 0,
                                 14,
                                 9,
                                 0xD0,
                                 uint8_t(c->remoteRef >> 8),
                                 uint8_t(c->remoteRef),
                                 uint8_t(c->localRef >> 8),
                                 uint8_t(c->localRef),
                                 0,
                                 0xC0,
                                 1,
                                 uint8_t(SizeCode(c->tpduSize))};
        if (!SendWhole(c->sock, cc, sizeof(cc)))
            return -1;
        ClockNow(&c->stamp);
        // The state is open before the user hears of the connection, so the handler can already
        // write on it. If the user declines, TpDisconnect first lets queued data leave.
        c->state = TP_OPEN;
        if (!TpConnectIndication(c, p))
            TpDisconnect(c, p);
        return 0;
    }
    case 0xD0: { // CC
        if (c->state == TP_OPEN) {
            // The connection stands: this confirm is a second one.
            p->confirmFault = TP_CONFIRM_DUPLICATE;
            return -1;
        }
        if (c->state != TP_CR_SENT || c->li < 6)
            return -1;
        // The confirm of this connection names its CR's reference.
        const uint32_t dst = uint32_t(h[1]) << 8 | h[2];
        if (dst != (c->localRef & 0xFFFF)) {
            p->confirmFault = TP_CONFIRM_STALE;
            p->confirmRef = dst;
            p->confirmOwnRef = c->localRef & 0xFFFF;
            return -1;
        }
        uint32_t size;
        if (!ParseConnectParameters(c, 6, false, &size))
            return -1;
        // Never more than proposed (1024); the class 0 default when absent.
        c->tpduSize = size == 0 ? 128 : (size > 1024 ? 1024 : size);
        c->remoteRef = uint32_t(h[3]) << 8 | h[4];
        ClockNow(&c->stamp);
        c->state = TP_OPEN;
        TpConnectIndication(c, p);
        return 0;
    }
    case 0xF0:
    case 0x10: // DT, ED
        if (c->state != TP_OPEN || c->li < 2)
            return -1;
        // The top bit marks the last TPDU of a TSDU. User data is not touched here; the receive
        // machine reads it in phases 4 and 5.
        c->eot = (h[1] & 0x80) ? 1 : 0;
        return 0;
    case 0x80: { // DR: answered by a DC; the peer then closes TCP
        uint8_t dc[10] = {3,
                          0,
                          0,
                          10,
                          5,
                          0xC0,
                          uint8_t(c->remoteRef >> 8),
                          uint8_t(c->remoteRef),
                          uint8_t(c->localRef >> 8),
                          uint8_t(c->localRef)};
        if (Send(c->sock, dc, sizeof(dc)) != int(sizeof(dc)))
            return -1;
        return 0;
    }
    case 0xC0: // DC: also the end of a connecting user's wait
        Disconnected(c, p, true);
        return 1;
    case 0xA0:
        // Seven octets are the fixed part: code, one zero octet, command and a 4-octet type id.
        // ParseFileCommand reads them without further checks.
        if (c->state != TP_OPEN || c->li < 7)
            return -1;
        ParseFileCommand(c);
        return 0;
    default: return -1;
    }
}

// A connection that ends while its CR waits for the confirm ends the
// connecting user's wait too, at whichever octet of the confirm it ends
// (a close, a refused frame or TPDU); an open one is aborted.
void Lost(TpConnection* c, TpProvider* p)
{
    if (c->state == TP_CR_SENT)
        return Disconnected(c, p, true);
    Abort(c, p);
}

// The receive machine; returns when the socket has nothing more or the
// connection ended.
void Receive(TpConnection* c, TpProvider* p)
{
    const uint32_t maxTsdu = c->config && c->config->maxTsdu ? c->config->maxTsdu : 33792;
    for (;;) {
        // The state is tested on every round because handlers called below can close the
        // connection. Data still in the socket is then left unread.
        if (c->state != TP_ACCEPTED && c->state != TP_OPEN && c->state != TP_CR_SENT)
            return;
        // Phase 1 collects the 4-octet TPKT header, 2 reads the length indicator, 3 the TPDU
        // header, 4 obtains a node, 5 fills it and 6 skips octets. All progress is kept in the
        // connection, so a return at any octet resumes there on the next poll.
        if (c->phase == 1) {
            int r = Receive(c->sock, c->tpkt + c->collected, 4 - c->collected);
            if (r == 0)
                return;
            if (r < 0)
                return Lost(c, p);
            c->collected += uint32_t(r);
            if (c->collected < 4)
                continue;
            c->collected = 0;
            // The length counts its own four octets, so 5 is the least that leaves room for a
            // length indicator. For a frame of 1028 octets, tpktLeft starts at 1024, drops to 1023
            // after the indicator and to 1021 after a 2-octet DT header.
            uint32_t length = uint32_t(c->tpkt[2]) << 8 | c->tpkt[3];
            if (c->tpkt[0] != 3 || length < 5)
                return Lost(c, p);
            c->eot = 0;
            c->tpktLeft = length - 4;
            c->phase = 2;
        } else if (c->phase == 2) {
            uint8_t li;
            int r = Receive(c->sock, &li, 1);
            if (r == 0)
                return;
            if (r < 0)
                return Lost(c, p);
            c->tpktLeft -= 1;
            // This bounds the copy into c->header and keeps the header inside its frame. Zero is
            // refused as well, since phase 3 would then ask the socket for no octets.
            if (li > TP_MAX_TSAP || li == 0 || li > c->tpktLeft)
                return Lost(c, p);
            c->li = li;
            c->collected = 0;
            c->phase = 3;
        } else if (c->phase == 3) {
            int r = Receive(c->sock, c->header + c->collected, c->li - c->collected);
            if (r == 0)
                return;
            if (r < 0)
                return Lost(c, p);
            c->collected += uint32_t(r);
            if (c->collected < c->li)
                continue;
            c->collected = 0;
            c->tpktLeft -= c->li;
            // Phase 1 is set before the TPDU is handled, so a frame without user data needs
            // nothing more. Frames with data move on to phase 4 or 6 below.
            c->phase = 1;
            int h = HandleTpdu(c, p);
            if (h < 0)
                return Lost(c, p);
            if (h > 0)
                return;
            uint8_t code = c->header[0] & 0xF0;
            if (c->tpktLeft == 0)
                continue;
            if (code == 0xF0 || code == 0x10) {
                // The limit covers the whole TSDU across its TPDUs and is tested before any of the
                // new octets are read. With 33000 octets held and a limit of 33792, a TPDU of 1021
                // more is refused.
                if (c->tsduOctets + c->tpktLeft > maxTsdu) {
                    StackTrace("Transport: TSDU longer than the receive limit, connection aborted",
                               MMS_TRACE_SUMMARY);
                    return Lost(c, p);
                }
                c->expected = c->tpktLeft;
                c->phase = 4;
            } else {
                c->discard = c->tpktLeft; // user data after a TPDU that carries none
                c->phase = 6;
            }
        } else if (c->phase == 4) {
            if (QueueRoom(&c->rxQueue) < 1 || PoolAvailable(&p->bufferPool, kReceiveKind) < 1 ||
                PoolAvailable(&p->nodePool, kReceiveKind) < 1) {
                // Back-pressure: leave the data in the socket.  A queue that
                // fills up without a complete TSDU in it could never drain.
                if (c->completeTsdus == 0 && QueueRoom(&c->rxQueue) < 1 && c->rxQueue.nodeCount > 0) {
                    StackTrace("Transport: receive queue full inside one TSDU, connection aborted",
                               MMS_TRACE_SUMMARY);
                    return Lost(c, p);
                }
                return;
            }
            TsduNode* n = static_cast<TsduNode*>(PoolAllocate(&p->nodePool, kReceiveKind));
            std::memset(n, 0, sizeof(*n));
            // The availability test does not reserve a buffer. If none can be attached, the node
            // goes back and the phase stays at 4, so the next poll tries again.
            if (!BufferAttach(&n->buf, &p->bufferPool, kReceiveKind)) {
                PoolFree(&p->nodePool, n);
                return;
            }
            c->current = n;
            c->phase = 5;
        } else if (c->phase == 5) {
            TsduNode* n = c->current;
            // Room is never zero here, because a full node is queued at once. One TPDU may fill
            // several nodes, and a node never holds octets of two TPDUs.
            uint32_t room = n->buf.size - n->buf.count;
            uint32_t want = c->expected < room ? c->expected : room;
            int r = Receive(c->sock, n->buf.start + n->buf.count, want);
            if (r == 0)
                return;
            if (r < 0)
                return Lost(c, p);
            n->buf.count += uint32_t(r);
            c->expected -= uint32_t(r);
            c->tsduOctets += uint32_t(r);
            if (c->expected > 0 && n->buf.count < n->buf.size)
                continue;
            // The queue takes over the node now. Were c->current still set, Release would free the
            // node a second time.
            c->current = nullptr;
            bool done = c->expected == 0;
            // Only the node with the last octets of the last TPDU is marked. TpRead stops at this
            // mark.
            if (done && c->eot)
                n->eot = 1;
            if (QueuePut(&c->rxQueue, n) < 0) {
                FreeNode(n, p);
                return Lost(c, p);
            }
            // Phase and counters are brought up to date before the data indication, so a handler
            // that calls TpRead finds the complete TSDU counted.
            c->phase = done ? 1 : 4;
            if (n->eot) {
                c->tsduOctets = 0;
                ++c->completeTsdus;
                TpDataIndication(c, p);
            }
        } else { // phase 6: discard
            uint8_t skip[256];
            int r = Receive(c->sock, skip, c->discard < sizeof(skip) ? c->discard : sizeof(skip));
            if (r == 0)
                return;
            if (r < 0)
                return Lost(c, p);
            c->discard -= uint32_t(r);
            if (c->discard == 0)
                c->phase = 1;
        }
    }
}

// Sends what the send queue holds; false when the connection failed.
void Flush(TpConnection* c, TpProvider* p)
{
    // A connecting socket has become writable, so TCP has either connected or failed. SO_ERROR
    // tells which, and the CR goes out only on success.
    if (c->state == TP_CONNECTING) {
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(c->sock, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            p->connectError = err;
            Abort(c, p);
            return;
        }
        SetOption(c->sock, IPPROTO_TCP, TCP_NODELAY);
        if (!SendCr(c, p))
            Abort(c, p);
        return;
    }
    if (c->state != TP_OPEN)
        return;
    for (;;) {
        TsduNode* n = QueuePeek(&c->txQueue);
        if (!n)
            break;
        if (n->buf.count > 0) {
            // Offset and count move together, so a partly sent node stays at the head and
            // continues at its first unsent octet. A result of 0 means that the socket is full and
            // also ends this round.
            int r = Send(c->sock, n->buf.start + n->buf.offset, n->buf.count);
            if (r < 0) {
                Abort(c, p);
                return;
            }
            n->buf.offset += uint32_t(r);
            n->buf.count -= uint32_t(r);
            if (n->buf.count > 0) {
                n->partlySent = 1;
                return;
            }
        }
        QueueTake(&c->txQueue, nullptr);
        FreeNode(n, p);
    }
    // The queue is empty now, so a disconnect that TpDisconnect held back for queued data can be
    // carried out.
    if (c->disconnectPending)
        Disconnected(c, p, true);
}

void Accept(TpProvider* p)
{
    if (p->listenSocket < 0)
        return;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    int s = ::accept(p->listenSocket, reinterpret_cast<sockaddr*>(&a), &len);
    if (s < 0)
        return;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set here
    // again.
    SetNonBlocking(s);
    SetOption(s, IPPROTO_TCP, TCP_NODELAY);
    SetOption(s, SOL_SOCKET, SO_KEEPALIVE);
    TpConnection* c = static_cast<TpConnection*>(PoolAllocate(&p->connectionPool, kReceiveKind));
    if (!c) {
        ::close(s);
        // With no free record the caller is closed at once rather than left waiting in the listen
        // backlog.
        return;
    }
    ResetConnection(c, p);
    c->sock = s;
    c->remoteAddress[0] = 4;
    std::memcpy(c->remoteAddress + 1, &a.sin_addr.s_addr, 4);
    c->next = p->connections;
    p->connections = c;
    ClockNow(&c->stamp);
    c->state = TP_ACCEPTED;
}

// Tells whether a whole TSDU can be queued now, and how many nodes and buffers it may take. It
// refuses when the connection is not open, and it reserves nothing.
bool NeedsBuffers(int length, TpConnection* c, TpProvider* p, int* outNeeded)
{
    if (!c || c->state != TP_OPEN || length <= 0 || c->tpduSize <= 3)
        return false;
    // Each TPDU spends three octets on its own header. At a size of 1024 that leaves 1021 for the
    // user, so 2500 octets need (2500 + 1020) / 1021 = 3 TPDUs.
    uint32_t perTpdu = c->tpduSize - 3;
    uint32_t tpdus = (uint32_t(length) + perTpdu - 1) / perTpdu;
    uint32_t buffersPer = c->tpduSize + 9 <= TP_BUFFER_SIZE ? 1 : (c->tpduSize + 1041) / TP_BUFFER_SIZE;
    int needed = int(tpdus * buffersPer);
    *outNeeded = needed;
    return QueueRoom(&c->txQueue) >= needed && PoolAvailable(&p->bufferPool, kSendKind) >= needed &&
           PoolAvailable(&p->nodePool, kSendKind) >= needed;
}

} // namespace

TpConfig TpDefaultConfig()
{
    // Everything starts at zero, including the address octets not set below. Element 0 of an
    // address or TSAP is its kind or length, not part of the value.
    TpConfig c{};
    c.localTsap[0] = 2;
    c.localTsap[1] = 0;
    c.localTsap[2] = 0;
    c.localAddress[0] = 4;
    c.localAddress[1] = 127;
    c.localAddress[4] = 1;
    c.addressKind = 2;
    c.rxQueueCapacity = 40;
    c.txQueueCapacity = 40;
    c.listening = 0;
    c.listenPortFirst = 102;
    c.listenPortLast = 152;
    c.remotePort = 102;
    c.crTimeoutMs = 15000;
    c.connectTimeoutMs = 15000;
    c.maxTsdu = 33792;
    c.abortFd = -1;
    return c;
}

TpOps TpTransportOps()
{
    TpOps o{};
    o.init = TpInit;
    // The function that returns a record to the pool also adds it the first time, as both mean
    // reset and insert.
    o.addConnectionRecord = TpReleaseConnectionRecord;
    o.open = TpOpen;
    o.close = TpClose;
    o.poll = TpPoll;
    o.read = TpRead;
    o.write = TpWrite;
    o.canWrite = TpCanWrite;
    o.connect = TpConnect;
    o.disconnect = TpDisconnect;
    return o;
}

// Has to run before connection records are added: it sets up their pool and the configuration from
// which ResetConnection takes the queue lengths. The configuration is kept by pointer, so it must
// outlive the provider's use.
int TpInit(TpProvider* p, TpConfig* config)
{
    config->addressKind = 2;
    PoolInit(&p->connectionPool, nullptr);
    p->config = config;
    return 1;
}

int TpReleaseConnectionRecord(void* poolEntry, TpProvider* p)
{
    TpConnectionEntry* e = static_cast<TpConnectionEntry*>(poolEntry);
    ResetConnection(&e->connection, p);
    PoolAdd(&e->header, &p->connectionPool);
    return 1;
}

int TpOpen(TpProvider* p)
{
    // A second open is refused, because refilling the pools would hand out entries that
    // connections still hold.
    if (p->open)
        return 0;
    p->localRefCounter = 1;
    PoolInit(&p->bufferPool, nullptr);
    PoolInit(&p->nodePool, nullptr);
    PoolFill(&p->bufferPool, g_DataEntries, TP_POOL_BUFFERS, sizeof(DataEntry));
    PoolFill(&p->nodePool, g_NodeEntries, TP_POOL_NODES, sizeof(NodeEntry));
    const TpConfig* cfg = p->config;
    if (!cfg || !cfg->listening) {
        p->open = 1;
        return 1;
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (p->localAddress[0] == 4)
        std::memcpy(&a.sin_addr.s_addr, p->localAddress + 1, 4);
    else
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    uint16_t port = cfg->listenPortFirst;
    // Tries the ports in ascending order until one can be bound. With the default range that is
    // 102 to 152, and after a failure on 152 the open fails. A bad descriptor stops the search
    // early, as no other port could help.
    for (;; ++port) {
        a.sin_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
            break;
        if (errno == EBADF || errno == ENOTSOCK) {
            ::close(s);
            return 0;
        }
        if (port >= cfg->listenPortLast) {
            ::close(s);
            std::printf("Failed: Port Number Limit Exceeded\n");
            std::fflush(stdout);
            return 0;
        }
    }
    if (::listen(s, 5) != 0) {
        ::close(s);
        return 0;
    }
    SetNonBlocking(s);
    // The provider learns of the socket and the port only after listen has succeeded, so a failed
    // open leaves no closed descriptor behind in it.
    p->listenSocket = s;
    p->listenPort = port;
    p->listenAddress[0] = 4;
    std::memcpy(p->listenAddress + 1, &a.sin_addr.s_addr, 4);
    p->open = 1;
    return 1;
}

int TpClose(TpProvider* p)
{
    while (TpConnection* c = p->connections) {
        Abort(c, p);
        // The abort handler may already have removed the connection, so it is released only if it
        // still heads the list. Either way the head changes and the loop moves on.
        if (p->connections == c)
            Release(c, p);
    }
    if (p->listenSocket >= 0)
        ::close(p->listenSocket);
    p->listenSocket = -1;
    p->open = 0;
    return 1;
}

int TpPoll(TpProvider* p)
{
    if (!p->open)
        return 1;
    // One round accepts at most one caller, receives on all live connections, then sends, checks
    // timers and releases. Receiving comes first, so answers queued by handlers can leave in the
    // same round.
    Accept(p);
    for (TpConnection* c = p->connections; c; c = c->next) {
        if ((c->state == TP_ACCEPTED || c->state == TP_OPEN || c->state == TP_CR_SENT) && Readable(c->sock))
            Receive(c, p);
    }
    TClockStamp now{};
    ClockNow(&now);
    for (TpConnection* c = p->connections; c;) {
        // The successor is read first, because Release puts the record back into the pool and
        // clears its link.
        TpConnection* next = c->next;
        if (c->state == TP_CLOSING) {
            Release(c, p);
        } else {
            bool waiting = c->state == TP_ACCEPTED || c->state == TP_CONNECTING || c->state == TP_CR_SENT;
            int32_t limit = c->config ? c->config->connectTimeoutMs : 15000;
            int32_t crLimit = c->config ? c->config->crTimeoutMs : 15000;
            // This test stands before the writable one. An accepted socket is usually writable and
            // would go to Flush, which does nothing in this state, so the missing CR would never
            // time out.
            if (c->state == TP_ACCEPTED && ClockElapsed(&c->stamp, &now, crLimit)) {
                // A caller that connected but never sent its CR.
                StackTrace("Transport: no connection request from the caller, connection dropped",
                           MMS_TRACE_SUMMARY);
                Abort(c, p);
                Release(c, p);
            } else if (Writable(c->sock)) {
                Flush(c, p);
            } else if (waiting && ClockElapsed(&c->stamp, &now, limit)) {
                Abort(c, p);
                Release(c, p);
            }
        }
        c = next;
    }
    // Receive and Flush only mark an ended connection. This second pass releases those that Flush
    // closed in the loop above.
    for (TpConnection* c = p->connections; c;) {
        TpConnection* next = c->next;
        if (c->state == TP_CLOSING)
            Release(c, p);
        c = next;
    }
    return 1;
}

// Starts an outgoing connection and usually returns before TCP stands; Flush sends the CR on a
// later poll. A null result means that the attempt failed at once.
TpConnection* TpConnect(const uint8_t* remoteAddress, const uint8_t* remoteTsap, TpProvider* p)
{
    if (!p->open || !remoteAddress || remoteAddress[0] != 4)
        return nullptr;
    if (remoteTsap && remoteTsap[0] > TP_MAX_CALLED_TSAP)
        return nullptr; // refused before anything is sent
    TpConnection* c = static_cast<TpConnection*>(PoolAllocate(&p->connectionPool, kSendKind));
    if (!c)
        return nullptr;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        PoolFree(&p->connectionPool, c);
        return nullptr;
    }
    SetNonBlocking(s);
    SetOption(s, SOL_SOCKET, SO_KEEPALIVE);
    // The reset comes before the socket is stored, since it sets c->sock to -1.
    ResetConnection(c, p);
    c->sock = s;
    std::memcpy(c->remoteAddress, remoteAddress, 5);
    if (remoteTsap)
        std::memcpy(c->remoteTsap, remoteTsap, size_t(remoteTsap[0]) + 1);
    c->remoteRef = 0;
    c->localRef = NextLocalRef(p);
    c->next = p->connections;
    p->connections = c;
    ClockNow(&c->stamp);
    c->state = TP_CONNECTING;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr.s_addr, remoteAddress + 1, 4);
    a.sin_port = htons(p->config ? p->config->remotePort : 102);
    // Both results are cleared so that what they hold afterwards belongs to this attempt.
    p->connectError = 0;
    p->confirmFault = TP_CONFIRM_NONE;
    // TCP can connect at once, and then the CR is sent here. If that fails, the record is already
    // linked and in TP_CLOSING, so it is left for the next TpPoll to release rather than freed
    // here.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        SetOption(s, IPPROTO_TCP, TCP_NODELAY);
        if (!SendCr(c, p))
            return nullptr;
        return c;
    }
    if (errno == EINPROGRESS || errno == EWOULDBLOCK)
        return c;
    p->connectError = errno;
    c->state = TP_CLOSING;
    return nullptr;
}

int TpDisconnect(TpConnection* c, TpProvider* p)
{
    if (!c)
        return 0;
    if (c->state != TP_ACCEPTED && c->state != TP_OPEN && c->state != TP_CR_SENT) {
        c->disconnectPending = 0;
        return 0;
    }
    // Queued octets go out before the connection is released.
    TsduNode* first = QueuePeek(&c->txQueue);
    // The connection stays open with the request noted, and Flush ends it when the last node has
    // gone. TpDisconnect returns 1 in this case although nothing is closed yet.
    if (first && c->state == TP_OPEN) {
        c->disconnectPending = 1;
        return 1;
    }
    if (!c->disconnectPending)
        Disconnected(c, p, c->state != TP_CR_SENT);
    c->disconnectPending = 1;
    return 1;
}

// Takes one complete TSDU from the queue and returns its length. It does nothing until
// completeTsdus shows that one is there, so it never returns part of a TSDU.
int TpRead(uint8_t* buffer, int capacity, TpConnection* c, TpProvider* p)
{
    if (!c || c->state != TP_OPEN || c->completeTsdus <= 0)
        return 0;
    int total = 0;
    bool fits = true;
    for (;;) {
        TsduNode* n = QueueTake(&c->rxQueue, nullptr);
        if (!n)
            break;
        bool last = n->eot != 0;
        // Once a node does not fit, the rest of the TSDU is still taken and freed but not copied.
        // The next read then starts at a TSDU boundary, and this one returns 0.
        if (fits && total + int(n->buf.count) <= capacity) {
            std::memcpy(buffer + total, n->buf.start, n->buf.count);
            total += int(n->buf.count);
        } else {
            fits = false;
        }
        FreeNode(n, p);
        if (last)
            break;
    }
    --c->completeTsdus;
    return fits ? total : 0;
}

int TpWrite(const uint8_t* data, int length, TpConnection* c, TpProvider* p)
{
    int needed;
    // All or nothing: the whole TSDU must find room before the first node is queued. The
    // allocations below rely on this check, and a half-queued TSDU could not be taken back.
    if (!NeedsBuffers(length, c, p, &needed))
        return 0;
    uint32_t perTpdu = c->tpduSize - 3;
    uint32_t done = 0;
    while (done < uint32_t(length)) {
        uint32_t user = uint32_t(length) - done < perTpdu ? uint32_t(length) - done : perTpdu;
        bool last = done + user == uint32_t(length);
        // The frame adds seven octets: four of TPKT header, the length indicator and two of DT
        // header. At a TPDU size of 1024, 2500 octets leave as frames of 1028, 1028 and 465.
        uint32_t tpkt = user + 7;
        uint32_t put = 0;
        bool firstBuffer = true;
        while (firstBuffer || put < user) {
            TsduNode* n = static_cast<TsduNode*>(PoolAllocate(&p->nodePool, kSendKind));
            std::memset(n, 0, sizeof(*n));
            BufferAttach(&n->buf, &p->bufferPool, kSendKind);
            uint8_t* b = n->buf.start;
            uint32_t k = 0;
            // Only the first buffer of a TPDU carries the header. Any further buffers hold plain
            // user octets and follow it on the stream.
            if (firstBuffer) {
                b[k++] = 3;
                b[k++] = 0;
                b[k++] = uint8_t(tpkt >> 8);
                b[k++] = uint8_t(tpkt);
                b[k++] = 2;
                b[k++] = 0xF0;
                // The top bit tells the peer that the TSDU ends with this TPDU.
                b[k++] = last ? 0x80 : 0x00;
                firstBuffer = false;
            }
            uint32_t chunk = user - put < TP_BUFFER_SIZE - k ? user - put : TP_BUFFER_SIZE - k;
            std::memcpy(b + k, data + done + put, chunk);
            put += chunk;
            n->buf.count = k + chunk;
            n->eot = (last && put == user) ? 1 : 0;
            QueuePut(&c->txQueue, n);
        }
        done += user;
    }
    return length;
}

int TpCanWrite(int length, TpConnection* c, TpProvider* p)
{
    int needed;
    return NeedsBuffers(length, c, p, &needed) ? 1 : 0;
}

// Looks at the head node only. Flush removes nodes as soon as their count reaches zero, so octets
// at the head mean that data is still waiting.
int TpSendQueueEmpty(TpConnection* c)
{
    TsduNode* n = QueuePeek(&c->txQueue);
    return (!n || n->buf.count == 0) ? 1 : 0;
}

namespace {

// How long a file command waits for the data queued before it to leave.
constexpr int kFileCommandDrainMs = 5000;

void Put32(uint8_t* b, uint32_t& n, uint32_t v)
{
    b[n++] = uint8_t(v >> 24);
    b[n++] = uint8_t(v >> 16);
    b[n++] = uint8_t(v >> 8);
    b[n++] = uint8_t(v);
}

} // namespace

// Sends a file command past the send queue, straight to the socket. It returns 0 when sent, -1
// when refused or failed, and -2 when a wait ended without the socket becoming ready.
int TpSendFileCommand(TpConnection* c, TpProvider* p, uint8_t command, uint8_t parameterMask)
{
    if (!c || c->state != TP_OPEN || !c->fileParams)
        return -1;
    TRfcFileParams* f = c->fileParams;
    if ((parameterMask & 0x08) && f->ulFileLength == 0)
        return -1;
    // One deadline covers the drain and the final wait, so the two together take at most about
    // five seconds of waiting.
    const com::io::Deadline drained(kFileCommandDrainMs);
    const int abortFd = c->config ? c->config->abortFd : -1;
    // The queue must be empty first. A node sent in part would otherwise have this command land in
    // the middle of its frame.
    while (!TpSendQueueEmpty(c)) {
        {
            // The lock is held for the flush only and not during the wait, so other threads can
            // use the provider meanwhile.
            std::lock_guard<std::recursive_mutex> g(p->mutex);
            Flush(c, p);
        }
        // Flush may have aborted the connection or carried out a pending disconnect.
        if (c->state != TP_OPEN)
            return -1;
        if (TpSendQueueEmpty(c))
            break;
        const com::io::PeerWaitResult w = com::io::WaitForPeer(c->sock, POLLOUT, abortFd, drained);
        if (w != com::io::PeerReady)
            return -2;
    }
    uint8_t b[64];
    // The first five octets are left for the TPKT header and the length indicator, which are
    // filled in once the length is known.
    uint32_t n = 5;
    b[n++] = 0xA0;
    b[n++] = 0x00;
    b[n++] = command;
    Put32(b, n, f->ulFileTypeId);
    // Each mask bit adds parameters in the code, length and value form that ParseFileCommand
    // reads. With all five bits set, n reaches 54, which fits the 64 octets of b; a new parameter
    // has to respect that.
    if (parameterMask & 0x01) {
        b[n++] = 9;
        b[n++] = 4;
        b[n++] = uint8_t(f->usVersion >> 8);
        b[n++] = uint8_t(f->usVersion);
        b[n++] = uint8_t(f->usVersionArg >> 8);
        b[n++] = uint8_t(f->usVersionArg);
    }
    if (parameterMask & 0x02) {
        b[n++] = 7;
        b[n++] = 2;
        b[n++] = uint8_t(f->usListKind >> 8);
        b[n++] = uint8_t(f->usListKind);
    }
    if (parameterMask & 0x04) {
        b[n++] = 4;
        b[n++] = 4;
        Put32(b, n, f->ulRecordNumber);
        b[n++] = 5;
        b[n++] = 8;
        Put32(b, n, f->ulTimeFrom);
        Put32(b, n, f->ulTimeTo);
    }
    if (parameterMask & 0x08) {
        b[n++] = 2;
        b[n++] = 4;
        Put32(b, n, f->ulFileLength);
    }
    if (parameterMask & 0x10) {
        b[n++] = 6;
        b[n++] = 8;
        Put32(b, n, f->ulTimeFrom);
        Put32(b, n, f->ulTimeTo);
    }
    uint32_t li = n - 5;
    uint32_t total = li + 5;
    b[0] = 3;
    b[1] = 0;
    b[2] = uint8_t(total >> 8);
    b[3] = uint8_t(total);
    b[4] = uint8_t(li);
    if (com::io::WaitForPeer(c->sock, POLLOUT, abortFd, drained) != com::io::PeerReady)
        return -2;
    if (!SendWhole(c->sock, b, n))
        return -1;
    ClockNow(&c->stamp);
    return 0;
}

// Tells the caller how long it may sleep before TpPoll has timed work, or -1 when no timer runs. A
// closing connection gives 0, so that it is released without delay.
int32_t TpNextTimerMs(TpProvider* p)
{
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    int32_t next = -1;
    for (TpConnection* c = p->connections; c; c = c->next) {
        int32_t ms = -1;
        if (c->state == TP_CLOSING)
            ms = 0;
        else if (c->state == TP_ACCEPTED)
            ms = ClockMsUntilElapsed(&c->stamp, c->config ? c->config->crTimeoutMs : 15000);
        else if (c->state == TP_CONNECTING || c->state == TP_CR_SENT)
            ms = ClockMsUntilElapsed(&c->stamp, c->config ? c->config->connectTimeoutMs : 15000);
        // The smallest value wins: with 9000 and 4000 ms left on two connections the result is
        // 4000. Connections without a timer stay at -1 and are passed over.
        if (ms >= 0 && (next < 0 || ms < next))
            next = ms;
    }
    return next;
}

// Picks one descriptor to wait on: the first connection in the list with a socket, otherwise the
// listener. With neither it returns -1 and leaves events untouched.
int TpWaitDescriptor(TpProvider* p, short* events)
{
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    for (TpConnection* c = p->connections; c; c = c->next) {
        if (c->sock < 0 || c->state == TP_FREE)
            continue;
        *events = POLLIN;
        // POLLOUT is asked for only when a connect is under way or data is queued. An idle socket
        // is nearly always writable and would wake the caller again and again.
        if (c->state == TP_CONNECTING || !TpSendQueueEmpty(c))
            *events |= POLLOUT;
        return c->sock;
    }
    if (p->listenSocket >= 0) {
        *events = POLLIN;
        return p->listenSocket;
    }
    return -1;
}
