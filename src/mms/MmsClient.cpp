#include "src/mms/MmsClient.h"

#include "src/mms/MmsGlue.h"
#include "src/mms/MmsPdu.h"

#include <poll.h>

#include <cstdio>
#include <cstring>

namespace {

typedef std::lock_guard<std::recursive_mutex> TLock;

void Stamp(TMmsAssociation* a)
{
    ClockNow(&a->stateTimer);
}

void Signal(TMmsClientContext* ctx)
{
    if (ctx)
        ctx->workEvent.Signal();
}

void CopyName(char* out, size_t capacity, const char* in)
{
    if (!in)
        in = "";
    std::strncpy(out, in, capacity - 1);
    out[capacity - 1] = 0;
}

bool NameFits(const TObjectName* n)
{
    return n && std::strlen(n->item) <= MMS_NAME_LEN && std::strlen(n->domain) <= MMS_DOMAIN_LEN;
}

void FreeAltTree(TMmsAssociation* a, TAltAccessNode* n)
{
    while (n) {
        TAltAccessNode* next = n->sibling;
        FreeAltTree(a, n->child);
        MmsFreeAltNode(a, n);
        n = next;
    }
}

} // namespace

// ---------------------------------------------------------------- connection record

void ResetAssociationParameters(MmsConnection* mc)
{
    mc->state = 0;
    mc->pending[0] = mc->pending[1] = 0;
    mc->localDetail = MMS_MAX_LOCAL_DETAIL;
    mc->maxCalling = 6;
    mc->maxCalled = 6;
    mc->nesting = 6;
    mc->version = 1;
    mc->loginIndex = -1;
    mc->client = nullptr;
    mc->localMaxPdu = 0;
    mc->authenticated = 0;
}

void InitAssociationParameters(MmsConnection* mc, TMmsAssociation* assoc)
{
    TMmsClientContext* client = mc->client;
    uint32_t localMax = mc->localMaxPdu;
    ResetAssociationParameters(mc);
    mc->client = client;
    mc->localMaxPdu = localMax;
    mc->association = assoc;
}

void MmsConnectionReset(MmsConnection* mc)
{
    std::memset(mc, 0, sizeof(*mc));
    ResetAssociationParameters(mc);
    mc->mmsSlot = mc->acseSlot = -1;
    mc->stackMode = 1;
}

uint32_t NegotiatedPduSize(const MmsConnection* mc)
{
    return mc && mc->localDetail ? mc->localDetail : MMS_MAX_LOCAL_DETAIL;
}

// ---------------------------------------------------------------- pools

namespace {

void PoolFillRecords(TMmsRecordPool* p)
{
    for (int32_t i = 0; i < p->capacity; ++i)
        p->used[i] = false;
    p->freeCount = p->capacity;
}

void* PoolTakeRecord(TMmsRecordPool* p)
{
    for (int32_t i = 0; i < p->capacity; ++i) {
        if (p->used[i])
            continue;
        p->used[i] = true;
        --p->freeCount;
        return p->records + size_t(i) * p->recordSize;
    }
    return nullptr;
}

int32_t PoolCountRecords(const TMmsRecordPool* p)
{
    return p->freeCount;
}

void PoolGiveBackRecord(TMmsRecordPool* p, void* record)
{
    const uint8_t* r = static_cast<const uint8_t*>(record);
    if (!r || r < p->records)
        return;
    size_t offset = size_t(r - p->records);
    size_t index = offset / p->recordSize;
    if (offset % p->recordSize || index >= size_t(p->capacity) || !p->used[index])
        return;
    p->used[index] = false;
    ++p->freeCount;
}

const TMmsPoolOps kRecordPoolOps = {PoolFillRecords, PoolTakeRecord, PoolCountRecords, PoolGiveBackRecord};

void SetUpPool(TMmsRecordPool* p, void* records, uint32_t recordSize, int32_t capacity, bool* used)
{
    p->records = static_cast<uint8_t*>(records);
    p->recordSize = recordSize;
    p->capacity = capacity;
    p->used = used;
    p->ops = &kRecordPoolOps;
    p->ops->fill(p);
}

} // namespace

void MmsContextInitPools(TMmsClientContext* ctx)
{
    TLock g(ctx->mutex);
    SetUpPool(&ctx->requestPool, ctx->requests, sizeof(TMmsRequest), MMS_POOL_REQUESTS, ctx->requestUsed);
    SetUpPool(&ctx->associationRecords, ctx->associationPool, sizeof(TMmsAssociation), MMS_POOL_ASSOCIATIONS,
              ctx->associationUsed);
    SetUpPool(&ctx->itemRecords, ctx->itemPool, sizeof(TMmsItemSlot), MMS_POOL_ITEMS, ctx->itemUsed);
}

void MmsContextInit(TMmsClientContext* ctx, TpProvider* provider, MmsConnection* machine)
{
    TLock g(ctx->mutex);
    ctx->associations = nullptr;
    ctx->machine = machine;
    ctx->nextInvokeId = 1;
    ctx->provider = provider;
    MmsContextInitPools(ctx);
    ctx->workEvent.Open();
    if (machine)
        machine->client = ctx;
}

int MmsContextPurge(TMmsClientContext* ctx)
{
    TLock g(ctx->mutex);
    int purged = 0;
    for (TMmsAssociation* a = ctx->associations; a;) {
        TMmsAssociation* next = a->next;
        if (a->state == 12) {
            MmsFreeAssociation(ctx, a);
            ++purged;
        }
        a = next;
    }
    return purged;
}

TMmsAssociation* MmsAllocAssociation(TMmsClientContext* ctx)
{
    TLock g(ctx->mutex);
    TMmsRecordPool* pool = &ctx->associationRecords;
    TMmsAssociation* a = pool->ops ? static_cast<TMmsAssociation*>(pool->ops->take(pool)) : nullptr;
    if (!a)
        return nullptr;
    a->name[0] = 0;
    a->state = 0;
    a->enabled = 0;
    a->connection = nullptr;
    a->transport = nullptr;
    a->provider = ctx->provider;
    a->head = a->tail = nullptr;
    a->outstanding = 0;
    a->timeoutMs = 10000;
    a->context = ctx;
    a->initiateHandler = a->concludeHandler = nullptr;
    a->abortHandler = nullptr;
    a->next = nullptr;
    a->lastError = 0;
    a->responseEvent.Open();
    return a;
}

int MmsInitAssociation(TMmsClientContext* ctx, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                       const MmsAddresses* addr, TMmsAssociation* a)
{
    a->state = 0;
    a->enabled = 0;
    if (ip)
        a->initiate = *ip;
    if (ap)
        a->acse = *ap;
    if (addr)
        a->addresses = *addr;
    a->connection = nullptr;
    a->transport = nullptr;
    a->initiateHandler = a->concludeHandler = nullptr;
    a->abortHandler = nullptr;
    a->head = a->tail = nullptr;
    a->outstanding = 0;
    a->context = ctx;
    a->provider = ctx->provider;
    Stamp(a);
    return 0;
}

void MmsFreeAssociation(TMmsClientContext* ctx, TMmsAssociation* a)
{
    TLock g(ctx->mutex);
    MmsContextRemoveAssociation(ctx, a);
    a->responseEvent.Close();
    ctx->associationRecords.ops->giveBack(&ctx->associationRecords, a);
}

void MmsContextAddAssociation(TMmsClientContext* ctx, TMmsAssociation* a)
{
    TLock g(ctx->mutex);
    for (TMmsAssociation* p = ctx->associations; p; p = p->next)
        if (p == a)
            return;
    a->state = 0;
    a->context = ctx;
    a->next = ctx->associations;
    ctx->associations = a;
}

bool MmsContextRemoveAssociation(TMmsClientContext* ctx, TMmsAssociation* a)
{
    TLock g(ctx->mutex);
    for (TMmsAssociation** pp = &ctx->associations; *pp; pp = &(*pp)->next) {
        if (*pp == a) {
            *pp = a->next;
            a->next = nullptr;
            return true;
        }
    }
    return false;
}

void MmsReleaseConnection(TMmsAssociation* a)
{
    TpConnection* tc = a->transport;
    a->transport = nullptr;
    if (!tc)
        return;
    if (tc->mmsConnection && static_cast<MmsConnection*>(tc->mmsConnection)->association == a)
        static_cast<MmsConnection*>(tc->mmsConnection)->transport = nullptr;
    if (tc->state != TP_FREE && tc->state != TP_CLOSING && a->provider)
        TpDisconnectFrom(tc, a->provider);
}

TMmsRequest* MmsAllocRequest(TMmsAssociation* a)
{
    TMmsClientContext* ctx = a ? a->context : nullptr;
    if (!ctx || !ctx->requestPool.ops)
        return nullptr;
    TLock g(ctx->mutex);
    TMmsRequest* r = static_cast<TMmsRequest*>(ctx->requestPool.ops->take(&ctx->requestPool));
    if (!r)
        return nullptr;
    std::memset(r, 0, sizeof(*r));
    r->association = a;
    return r;
}

void MmsFreeRequest(TMmsAssociation* a, TMmsRequest* r)
{
    if (!a || !r || !a->context)
        return;
    TMmsClientContext* ctx = a->context;
    TLock g(ctx->mutex);
    for (TMmsRequestItem* i = r->head; i;) {
        TMmsRequestItem* next = i->next;
        MmsFreeItem(a, i);
        i = next;
    }
    r->head = r->tail = nullptr;
    ctx->requestPool.ops->giveBack(&ctx->requestPool, r);
}

namespace {

void* AllocSlot(TMmsAssociation* a)
{
    TMmsClientContext* ctx = a ? a->context : nullptr;
    if (!ctx || !ctx->itemRecords.ops)
        return nullptr;
    TLock g(ctx->mutex);
    void* p = ctx->itemRecords.ops->take(&ctx->itemRecords);
    if (p)
        std::memset(p, 0, sizeof(TMmsItemSlot));
    return p;
}

void FreeSlot(TMmsAssociation* a, void* p)
{
    if (!a || !a->context || !p)
        return;
    TMmsClientContext* ctx = a->context;
    TLock g(ctx->mutex);
    ctx->itemRecords.ops->giveBack(&ctx->itemRecords, p);
}

} // namespace

TMmsRequestItem* MmsAllocItem(TMmsAssociation* a)
{
    return static_cast<TMmsRequestItem*>(AllocSlot(a));
}

void MmsFreeItem(TMmsAssociation* a, TMmsRequestItem* item)
{
    if (!item)
        return;
    FreeAltTree(a, item->alt);
    item->alt = nullptr;
    FreeSlot(a, item);
}

TAltAccessNode* MmsAllocAltNode(TMmsAssociation* a)
{
    return static_cast<TAltAccessNode*>(AllocSlot(a));
}

void MmsFreeAltNode(TMmsAssociation* a, TAltAccessNode* n)
{
    FreeSlot(a, n);
}

void MmsAddItem(MmsConnection*, TMmsRequestItem* item, TMmsRequest* r)
{
    item->next = nullptr;
    item->prev = r->tail;
    if (r->tail)
        r->tail->next = item;
    else
        r->head = item;
    r->tail = item;
}

int MmsQueueRequest(TMmsRequest* r, TMmsAssociation* a)
{
    TLock g(a->listMutex);
    r->next = nullptr;
    if (a->tail)
        a->tail->next = r;
    else
        a->head = r;
    a->tail = r;
    ++a->outstanding;
    return 0;
}

TMmsRequest* MmsTakeRequest(TMmsAssociation* a, uint32_t invokeId)
{
    if (!a)
        return nullptr;
    TLock g(a->listMutex);
    TMmsRequest* prev = nullptr;
    for (TMmsRequest* r = a->head; r; prev = r, r = r->next) {
        if (r->invokeId != invokeId)
            continue;
        if (prev)
            prev->next = r->next;
        else
            a->head = r->next;
        if (a->tail == r)
            a->tail = prev;
        r->next = nullptr;
        if (a->outstanding > 0)
            --a->outstanding;
        return r;
    }
    return nullptr;
}

namespace {

TMmsRequest* FindRequest(TMmsAssociation* a, uint32_t invokeId)
{
    TLock g(a->listMutex);
    for (TMmsRequest* r = a->head; r; r = r->next)
        if (r->invokeId == invokeId)
            return r;
    return nullptr;
}

void CallInitiate(TMmsAssociation* a, int error)
{
    if (a->initiateHandler)
        a->initiateHandler(a, a->initiateUser, error);
}

void CallConclude(TMmsAssociation* a, int error)
{
    if (a->concludeHandler)
        a->concludeHandler(a, a->concludeUser, error);
}

} // namespace

void MmsFailAll(MmsConnection* mc, TMmsAssociation* a, int error)
{
    TMmsRequest* list;
    {
        TLock g(a->listMutex);
        list = a->head;
        a->head = a->tail = nullptr;
        a->outstanding = 0;
    }
    TMmsClientContext* ctx = a->context;
    while (list) {
        TMmsRequest* r = list;
        list = r->next;
        r->next = nullptr;
        {
            TLock g(ctx->mutex);
            if (mc)
                mc->association = a;
            FailRequest(a, r, error);
        }
        MmsFreeRequest(a, r);
    }
    MmsReleaseConnection(a);
    a->lastError = error;
    int s = a->state;
    if (s == 1 || s == 2 || s == 13) {
        a->state = 0;
        CallInitiate(a, error);
    } else if (s >= 3 && s <= 6) {
        a->state = 0;
        CallConclude(a, error);
    } else if (s >= 7 && s <= 12) {
        a->state = 0;
    }
}

void MmsExpireRequests(MmsConnection* mc, TMmsAssociation* a)
{
    TClockStamp now;
    ClockNow(&now);
    TMmsRequest* expired = nullptr;
    TMmsRequest** tail = &expired;
    {
        TLock g(a->listMutex);
        TMmsRequest* prev = nullptr;
        for (TMmsRequest* r = a->head; r;) {
            TMmsRequest* next = r->next;
            if (ClockCompare(&r->deadline, &now) < 0 || ClockElapsed(&r->deadline, &now, 0)) {
                if (prev)
                    prev->next = next;
                else
                    a->head = next;
                if (a->tail == r)
                    a->tail = prev;
                if (a->outstanding > 0)
                    --a->outstanding;
                r->next = nullptr;
                *tail = r;
                tail = &r->next;
            } else {
                prev = r;
            }
            r = next;
        }
    }
    while (expired) {
        TMmsRequest* r = expired;
        expired = r->next;
        {
            TLock g(a->context->mutex);
            (void)mc;
            FailRequest(a, r, MMS_E_TIMEOUT);
        }
        MmsFreeRequest(a, r);
    }
}

namespace {

typedef uint16_t (*TPassEncoder)(TMmsAssociation*, BerCoder*);

uint16_t PassInitiate(TMmsAssociation* a, BerCoder* c)
{
    return EncodeInitiateRequest(a->connection, &a->initiate, &a->acse, c);
}

uint16_t PassConclude(TMmsAssociation* a, BerCoder* c)
{
    return EncodeConcludeRequest(a->connection, c);
}

uint16_t PassRelease(TMmsAssociation* a, BerCoder* c)
{
    return EncodeReleaseRequest(a->connection, c);
}

// Encodes and writes one PDU of the pass; false on an encoding failure.
bool SendFromPass(TMmsAssociation* a, TPassEncoder enc, int newState)
{
    TMmsClientContext* ctx = a->context;
    TLock g(ctx->mutex);
    ctx->machine = a->connection;
    BerCoder c;
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    if (!enc(a, &c))
        return false;
    int old = a->state;
    a->state = newState;
    Stamp(a);
    uint16_t n = BerEncodedLength(&c);
    if (TpWriteTsdu(BerEncodedData(&c), n, a->transport, a->provider) != n)
        a->state = old;
    Signal(ctx);
    return true;
}

bool Elapsed(TMmsAssociation* a, const TClockStamp& now)
{
    return ClockElapsed(&a->stateTimer, &now, a->timeoutMs);
}

} // namespace

int MmsContextPass(TMmsClientContext* ctx)
{
    TClockStamp now;
    ClockNow(&now);
    MmsContextPurge(ctx);
    for (TMmsAssociation* a = ctx->associations; a; a = a->next) {
        if (!a->enabled || !a->provider)
            continue;
        MmsConnection* mc = a->connection;
        switch (a->state) {
        case 1:
            if (!a->transport) {
                Stamp(a);
                MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
            } else if (Elapsed(a, now)) {
                MmsFailAll(mc, a, MMS_E_TIMEOUT);
                Stamp(a);
            }
            break;
        case 2:
            if (!a->transport) {
                MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
                Stamp(a);
            } else if (TpCanWriteTsdu(200, a->transport, a->provider)) {
                if (!SendFromPass(a, PassInitiate, 13)) {
                    MmsFailAll(mc, a, MMS_E_ENCODE);
                    Stamp(a);
                }
            }
            break;
        case 13:
        case 8:
        case 10:
            if (Elapsed(a, now)) {
                MmsFailAll(mc, a, MMS_E_TIMEOUT);
                Stamp(a);
            }
            break;
        case 3:
            a->state = 4;
            Stamp(a);
            break;
        case 4: MmsExpireRequests(mc, a); break;
        case 5:
            if (!a->transport) {
                MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
            } else if (TpCanWriteTsdu(100, a->transport, a->provider)) {
                a->concludeDeadline = now;
                SendFromPass(a, PassConclude, 6);
            }
            break;
        case 6:
            if (ClockCompare(&a->concludeDeadline, &now) < 0) {
                MmsFailAll(mc, a, MMS_E_TIMEOUT);
                Stamp(a);
            }
            break;
        case 7:
            if (!a->transport) {
                MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
                Stamp(a);
            } else if (TpCanWriteTsdu(100, a->transport, a->provider)) {
                SendFromPass(a, PassRelease, 8);
            }
            break;
        case 9:
            a->state = 10;
            if (a->transport && TpDisconnectFrom(a->transport, a->provider))
                Stamp(a);
            else if (a->state == 10)
                a->state = 9;
            Signal(ctx);
            break;
        case 11: MmsReleaseConnection(a); break;
        default: break;
        }
    }
    return 1;
}

namespace {

void EarlierTimer(int32_t* next, int32_t ms)
{
    if (ms >= 0 && (*next < 0 || ms < *next))
        *next = ms;
}

} // namespace

int32_t MmsContextNextTimerMs(TMmsClientContext* ctx)
{
    int32_t next = -1;
    if (!ctx)
        return next;
    for (TMmsAssociation* a = ctx->associations; a; a = a->next) {
        if (!a->enabled || !a->provider)
            continue;
        switch (a->state) {
        case 1:
            EarlierTimer(&next, a->transport ? ClockMsUntilElapsed(&a->stateTimer, a->timeoutMs) : 0);
            break;
        case 2:
        case 5:
        case 7:
            // Sent by the pass as soon as the transport takes it; a full
            // queue waits for the socket to drain.
            if (!a->transport || TpCanWriteTsdu(200, a->transport, a->provider))
                EarlierTimer(&next, 0);
            break;
        case 8:
        case 10:
        case 13: EarlierTimer(&next, ClockMsUntilElapsed(&a->stateTimer, a->timeoutMs)); break;
        case 3:
        case 9:
        case 11:
        case 12: EarlierTimer(&next, 0); break;
        case 4: {
            TLock g(a->listMutex);
            for (TMmsRequest* r = a->head; r; r = r->next)
                EarlierTimer(&next, ClockMsUntilElapsed(&r->deadline, 0));
            break;
        }
        case 6: EarlierTimer(&next, ClockMsUntilElapsed(&a->concludeDeadline, 0)); break;
        default: break;
        }
    }
    return next;
}

com::io::PeerWaitResult MmsWaitForEvents(TpProvider* p, TMmsClientContext* ctx,
                                         const com::io::Deadline& deadline, int abortFd,
                                         int32_t callerTimerMs)
{
    int32_t wake = callerTimerMs;
    EarlierTimer(&wake, p ? TpNextTimerMs(p) : -1);
    EarlierTimer(&wake, MmsContextNextTimerMs(ctx));
    const int remaining = deadline.RemainingMs();
    // A time-out of the stack that falls due first ends the wait as work to
    // do; only the caller's deadline ends it as a time-out.
    const bool timerFirst = wake >= 0 && (remaining < 0 || wake < remaining);
    const com::io::Deadline wakeUp(timerFirst ? wake : 0);
    const com::io::Deadline& until = timerFirst ? wakeUp : deadline;
    short events = POLLIN;
    const int fd = p ? TpWaitDescriptor(p, &events) : -1;
    const com::io::PeerWaitResult r = fd >= 0 ? com::io::WaitForPeer(fd, events, abortFd, until)
                                              : com::io::PauseUnlessAborted(abortFd, until);
    return r == com::io::PeerTimedOut && timerFirst ? com::io::PeerReady : r;
}

namespace {

TMmsAssociation* BoundAssociation(TpConnection* tc)
{
    MmsConnection* mc = tc ? static_cast<MmsConnection*>(tc->mmsConnection) : nullptr;
    return mc ? mc->association : nullptr;
}

} // namespace

bool MmsOnTransportUp(TMmsClientContext* ctx, TpConnection* tc)
{
    TLock g(ctx->mutex);
    TMmsAssociation* a = BoundAssociation(tc);
    if (!a || a->transport != tc)
        return false;
    a->state = 2;
    Stamp(a);
    Signal(ctx);
    a->responseEvent.Signal();
    return true;
}

bool MmsOnTransportLost(TMmsClientContext* ctx, TpConnection* tc)
{
    TLock g(ctx->mutex);
    TMmsAssociation* a = BoundAssociation(tc);
    if (!a || a->transport != tc)
        return false;
    a->transport = nullptr; // the transport record is going: nothing to disconnect
    MmsFailAll(a->connection, a, MMS_E_TRANSPORT_CLOSED);
    Stamp(a);
    if (a->connection)
        ResetAssociationParameters(a->connection), a->connection->client = ctx;
    a->responseEvent.Signal();
    a->state = 0;
    return true;
}

bool MmsOnTransportClosed(TMmsClientContext* ctx, TpConnection* tc)
{
    TLock g(ctx->mutex);
    TMmsAssociation* a = BoundAssociation(tc);
    if (!a || a->transport != tc)
        return false;
    MmsReleaseConnection(a);
    MmsFailAll(a->connection, a, MMS_E_TRANSPORT_CLOSED);
    Stamp(a);
    if (a->connection)
        ResetAssociationParameters(a->connection), a->connection->client = ctx;
    a->responseEvent.Signal();
    return true;
}

int MmsLinkAltNode(TAltAccessNode* node, TMmsRequestItem* item, int mode, TAltAccessNode* parent)
{
    if (!node || !item)
        return MMS_E_PARAMETER;
    if (!parent) {
        if (!item->alt) {
            item->alt = node;
            return 0;
        }
        parent = item->alt;
    }
    if (mode == 1) {
        node->sibling = parent->child;
        parent->child = node;
    } else if (mode == 0) {
        node->sibling = parent->sibling;
        parent->sibling = node;
    } else {
        return MMS_E_PARAMETER;
    }
    return 0;
}

int MmsCancelAssociation(TMmsAssociation* a)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!a->context)
        return MMS_E_PARAMETER;
    TLock g(a->context->mutex);
    if (a->connection)
        ResetAssociationParameters(a->connection);
    a->state = 0;
    a->lastError = MMS_E_STATE;
    Stamp(a);
    MmsReleaseConnection(a);
    return 0;
}

namespace {

bool WaitOn(TMmsEvent& e, int32_t timeoutMs, int abortFd, bool* aborted)
{
    int r = e.Wait(timeoutMs, abortFd);
    if (aborted)
        *aborted = r == -1;
    return r == 1;
}

} // namespace

// True while the association is a taken record of its context's pool.
static bool AssociationTaken(const TMmsAssociation* a)
{
    const TMmsClientContext* ctx = a ? a->context : nullptr;
    if (!ctx)
        return false;
    uintptr_t first = reinterpret_cast<uintptr_t>(ctx->associationPool);
    uintptr_t at = reinterpret_cast<uintptr_t>(a);
    if (at < first)
        return false;
    size_t index = (at - first) / sizeof(TMmsAssociation);
    return index < MMS_POOL_ASSOCIATIONS && ctx->associationUsed[index];
}

bool MmsWaitWork(TMmsClientContext* ctx, int32_t timeoutMs, int abortFd, bool* aborted)
{
    if (aborted)
        *aborted = false;
    return ctx && WaitOn(ctx->workEvent, timeoutMs, abortFd, aborted);
}

bool MmsWaitResponse(TMmsAssociation* a, int32_t timeoutMs, int abortFd, bool* aborted)
{
    if (aborted)
        *aborted = false;
    return AssociationTaken(a) && WaitOn(a->responseEvent, timeoutMs, abortFd, aborted);
}

bool MmsSignalResponse(MmsConnection* mc)
{
    TMmsAssociation* a = mc ? mc->association : nullptr;
    if (!AssociationTaken(a))
        return false;
    a->responseEvent.Signal();
    return true;
}

// ---------------------------------------------------------------- service calls

int MmsCheckReady(TMmsAssociation* a)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!a->transport) {
        MmsFailAll(a->connection, a, MMS_E_TRANSPORT_CLOSED);
        Stamp(a);
        return MMS_E_NO_TRANSPORT;
    }
    if ((a->state == 3 || a->state == 4) && a->connection) {
        uint32_t limit = a->connection->maxCalled ? a->connection->maxCalled : 1;
        if (a->state == 4 && uint32_t(a->outstanding) >= limit)
            return MMS_E_TOO_MANY;
        if (!TpCanWriteTsdu(200, a->transport, a->provider))
            return MMS_E_FLOW;
        return 0;
    }
    return MMS_E_STATE;
}

int MmsSendRequest(BerCoder* c, TMmsRequest* r, TMmsAssociation* a)
{
    const uint8_t* data = BerEncodedData(c);
    uint16_t n = BerEncodedLength(c);
    TLock g(a->listMutex);
    if (a->transport && TpWriteTsdu(data, n, a->transport, a->provider) == n) {
        if (r)
            MmsQueueRequest(r, a);
        Signal(a->context);
        a->lastError = 0;
        return 0;
    }
    if (r)
        MmsFreeRequest(a, r);
    a->lastError = MMS_E_FLOW;
    return MMS_E_FLOW;
}

namespace {

// The common path of a confirmed request.  r may be given (the list
// services) or is taken here.  encode writes the request with the invoke id.
template <typename F>
int SendConfirmed(TMmsAssociation* a, TMmsRequest* r, int kind, MmsRequestHandler h, void* user,
                  int32_t timeoutMs, int32_t argument, uint32_t* invokeOut, F encode)
{
    TMmsClientContext* ctx = a ? a->context : nullptr;
    MmsConnection* mc = a ? a->connection : nullptr;
    auto fail = [&](int e) {
        if (r)
            MmsFreeRequest(a, r);
        if (a)
            a->lastError = e;
        return e;
    };
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!ctx || !mc)
        return fail(MMS_E_NO_CONTEXT);
    int e = MmsCheckReady(a);
    if (e)
        return fail(e);
    TLock g(ctx->mutex);
    ctx->machine = mc;
    BerCoder c;
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    uint32_t invoke = ctx->nextInvokeId;
    if (!encode(mc, &c, invoke, r))
        return fail(MMS_E_ENCODE);
    if (!r) {
        r = MmsAllocRequest(a);
        if (!r) {
            a->lastError = MMS_E_NO_REQUEST_RECORD;
            return MMS_E_NO_REQUEST_RECORD;
        }
    }
    r->association = a;
    r->kind = kind;
    r->handler = h;
    r->userData = user;
    r->argument = argument;
    r->invokeId = invoke;
    ++ctx->nextInvokeId;
    if (invokeOut)
        *invokeOut = invoke;
    TClockStamp now;
    ClockNow(&now);
    r->deadline = ClockAddMs(now, timeoutMs);
    return MmsSendRequest(&c, r, a);
}

// A request that carries one item (names for the answer's handler).
TMmsRequest* RequestWithItem(TMmsAssociation* a, int* error)
{
    TMmsRequest* r = MmsAllocRequest(a);
    if (!r) {
        *error = MMS_E_NO_REQUEST_RECORD;
        return nullptr;
    }
    TMmsRequestItem* i = MmsAllocItem(a);
    if (!i) {
        MmsFreeRequest(a, r);
        *error = MMS_E_NO_ITEM_RECORD;
        return nullptr;
    }
    MmsAddItem(a->connection, i, r);
    return r;
}

int Precheck(TMmsAssociation* a)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!a->context || !a->connection)
        return a->lastError = MMS_E_NO_CONTEXT;
    int e = MmsCheckReady(a);
    if (e)
        a->lastError = e;
    return e;
}

} // namespace

int MmsInitiate(TMmsAssociation* a, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                const MmsAddresses* addr, MmsAssociationHandler handler, void* user, int32_t timeoutMs)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    TMmsClientContext* ctx = a->context;
    if (!ctx || !ctx->machine)
        return a->lastError = MMS_E_NO_CONTEXT;
    if (a->transport) {
        if (a->state == 11)
            a->state = 0;
        else if (a->state != 0 && a->state != 12)
            return a->lastError = MMS_E_STATE;
    } else {
        a->state = 0;
        Stamp(a);
    }
    a->initiate = *ip;
    a->acse = *ap;
    a->addresses = *addr;
    a->initiateHandler = handler;
    a->initiateUser = user;
    TClockStamp now;
    ClockNow(&now);
    a->initiateDeadline = ClockAddMs(now, timeoutMs);
    Stamp(a);
    TLock g(ctx->mutex);
    TpConnection* tc = TpConnectTo(addr->remoteAddress, addr->remoteTsap, a->provider);
    if (!tc)
        return a->lastError = MMS_E_NO_TRANSPORT;
    if (tc->state == TP_CLOSING)
        return a->lastError = MMS_E_CLOSING;
    MmsConnection* mc = ctx->machine;
    InitAssociationParameters(mc, a);
    mc->localDetail = ip->maxPduSize;
    mc->transport = tc;
    a->connection = mc;
    a->transport = tc;
    tc->mmsConnection = mc;
    tc->fileParams = &mc->fileParams;
    MmsContextAddAssociation(ctx, a);
    a->enabled = 1;
    a->state = 1;
    Signal(ctx);
    a->lastError = 0;
    return 0;
}

int MmsConclude(TMmsAssociation* a, MmsAssociationHandler handler, void* user, int32_t timeoutMs)
{
    int e = Precheck(a);
    if (e)
        return e;
    TMmsClientContext* ctx = a->context;
    TLock g(ctx->mutex);
    BerCoder c;
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    if (!EncodeConcludeRequest(a->connection, &c))
        return a->lastError = MMS_E_ENCODE;
    a->concludeHandler = handler;
    a->concludeUser = user;
    TClockStamp now;
    ClockNow(&now);
    a->concludeDeadline = ClockAddMs(now, timeoutMs);
    int old = a->state;
    a->state = 6;
    Stamp(a);
    int r = MmsSendRequest(&c, nullptr, a);
    if (r)
        a->state = old;
    return r;
}

int MmsAbort(TMmsAssociation* a, int source, int diagnostic, bool wrap)
{
    int e = Precheck(a);
    if (e)
        return e;
    TMmsClientContext* ctx = a->context;
    TLock g(ctx->mutex);
    BerCoder c;
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    if (!EncodeAbort(a->connection, &c, source, diagnostic, wrap))
        return a->lastError = MMS_E_ENCODE;
    return MmsSendRequest(&c, nullptr, a);
}

int MmsStatus(TMmsAssociation* a, int extended, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return SendConfirmed(a, nullptr, MMS_RQ_STATUS, h, user, timeoutMs, extended, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) {
                             return EncodeStatusRequest(mc, c, id, extended);
                         });
}

int MmsIdentify(TMmsAssociation* a, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return SendConfirmed(a, nullptr, MMS_RQ_IDENTIFY, h, user, timeoutMs, 0, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) {
                             return EncodeIdentifyRequest(mc, c, id);
                         });
}

int MmsGetCapabilityList(TMmsAssociation* a, const char* continueAfter, MmsRequestHandler h, void* user,
                         int32_t timeoutMs)
{
    int e = Precheck(a);
    if (e)
        return e;
    TMmsRequest* r = RequestWithItem(a, &e);
    if (!r)
        return a->lastError = e;
    CopyName(r->head->name.item, sizeof(r->head->name.item), continueAfter);
    return SendConfirmed(a, r, MMS_RQ_GET_CAPABILITIES, h, user, timeoutMs, 0, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeGetCapabilityListRequest(mc, c, id, rq->head->name.item);
                         });
}

int MmsGetNameList(TMmsAssociation* a, int objectClass, int scopeKind, const char* domain,
                   const char* continueAfter, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    int e = Precheck(a);
    if (e)
        return e;
    if ((domain && std::strlen(domain) > MMS_DOMAIN_LEN) ||
        (continueAfter && std::strlen(continueAfter) > MMS_NAME_LEN))
        return a->lastError = MMS_E_PARAMETER;
    TMmsRequest* r = RequestWithItem(a, &e);
    if (!r)
        return a->lastError = e;
    TObjectName& n = r->head->name;
    n.scope = scopeKind;
    CopyName(n.domain, sizeof(n.domain), domain);
    CopyName(n.item, sizeof(n.item), continueAfter);
    return SendConfirmed(a, r, MMS_RQ_GET_NAME_LIST, h, user, timeoutMs, objectClass, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             const TObjectName& m = rq->head->name;
                             return EncodeGetNameListRequest(mc, c, id, objectClass, scopeKind, m.domain,
                                                             m.item);
                         });
}

TMmsRequest* MmsReadCreate(TMmsAssociation* a, int withResult)
{
    TMmsRequest* r = MmsAllocRequest(a);
    if (r) {
        r->kind = MMS_RQ_READ;
        r->argument = withResult;
    }
    return r;
}

namespace {

int AddNamedItem(TMmsRequest* r, const TObjectName* name, MmsItemHandler h, void* user, TMmsRequestItem** out)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    if (!r->association)
        return MMS_E_NO_ASSOCIATION;
    if (!NameFits(name))
        return r->association->lastError = MMS_E_PARAMETER;
    TMmsRequestItem* i = MmsAllocItem(r->association);
    if (!i)
        return r->association->lastError = MMS_E_NO_ITEM_RECORD;
    i->name = *name;
    i->handler = h;
    i->userData = user;
    MmsAddItem(r->association->connection, i, r);
    if (out)
        *out = i;
    return 0;
}

} // namespace

int MmsReadAddItem(TMmsRequest* r, const TObjectName* name, MmsItemHandler h, void* user)
{
    return AddNamedItem(r, name, h, user, nullptr);
}

int MmsReadSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!r->head)
        return a->lastError = MMS_E_NO_ITEMS;
    int withResult = r->argument;
    return SendConfirmed(a, r, MMS_RQ_READ, h, user, timeoutMs, withResult, invokeIdOut,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeReadRequest(mc, c, id, withResult, rq->head);
                         });
}

int MmsReadList(TMmsAssociation* a, int withResult, const TObjectName* list, MmsRequestHandler h, void* user,
                int32_t timeoutMs)
{
    int e = Precheck(a);
    if (e)
        return e;
    if (!NameFits(list))
        return a->lastError = MMS_E_PARAMETER;
    TMmsRequest* r = RequestWithItem(a, &e);
    if (!r)
        return a->lastError = e;
    r->head->name = *list;
    return SendConfirmed(a, r, MMS_RQ_READ_LIST, h, user, timeoutMs, withResult, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeReadListRequest(mc, c, id, withResult, &rq->head->name);
                         });
}

namespace {

template <typename F>
int OneNameRequest(TMmsAssociation* a, int kind, const TObjectName* name, MmsRequestHandler h, void* user,
                   int32_t timeoutMs, F enc)
{
    int e = Precheck(a);
    if (e)
        return e;
    if (!NameFits(name))
        return a->lastError = MMS_E_PARAMETER;
    TMmsRequest* r = RequestWithItem(a, &e);
    if (!r)
        return a->lastError = e;
    r->head->name = *name;
    return SendConfirmed(a, r, kind, h, user, timeoutMs, 0, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return enc(mc, c, id, &rq->head->name);
                         });
}

} // namespace

int MmsGetVariableAttributes(TMmsAssociation* a, const TObjectName* name, MmsRequestHandler h, void* user,
                             int32_t timeoutMs)
{
    return OneNameRequest(a, MMS_RQ_GET_VAR_ATTRIBUTES, name, h, user, timeoutMs,
                          EncodeGetVariableAccessAttributesRequest);
}

int MmsGetListAttributes(TMmsAssociation* a, const TObjectName* name, MmsRequestHandler h, void* user,
                         int32_t timeoutMs)
{
    return OneNameRequest(a, MMS_RQ_GET_LIST_ATTRIBUTES, name, h, user, timeoutMs,
                          EncodeGetNamedVariableListAttributesRequest);
}

int MmsGetDomainAttributes(TMmsAssociation* a, const char* domain, MmsRequestHandler h, void* user,
                           int32_t timeoutMs)
{
    TObjectName n{};
    n.scope = 1;
    if (!domain || std::strlen(domain) > MMS_DOMAIN_LEN)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    CopyName(n.domain, sizeof(n.domain), domain);
    return OneNameRequest(a, MMS_RQ_GET_DOMAIN_ATTRIBUTES, &n, h, user, timeoutMs,
                          [](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                              return EncodeGetDomainAttributesRequest(mc, c, id, m->domain);
                          });
}

TMmsRequest* MmsWriteCreate(TMmsAssociation* a)
{
    TMmsRequest* r = MmsAllocRequest(a);
    if (r)
        r->kind = MMS_RQ_WRITE;
    return r;
}

int MmsWriteAddItem(TMmsRequest* r, const TObjectName* name, MmsDataEncoder enc, void* encArg,
                    MmsItemHandler h, void* user)
{
    TMmsRequestItem* i = nullptr;
    int e = AddNamedItem(r, name, h, user, &i);
    if (e)
        return e;
    i->encoder = enc;
    i->encoderArg = encArg;
    return 0;
}

int MmsWriteSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!r->head)
        return a->lastError = MMS_E_NO_ITEMS;
    return SendConfirmed(a, r, MMS_RQ_WRITE, h, user, timeoutMs, 0, invokeIdOut,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeWriteRequest(mc, c, id, rq->head);
                         });
}

TMmsRequest* MmsWriteNamedCreate(TMmsAssociation* a, const TObjectName* list)
{
    if (!NameFits(list))
        return nullptr;
    TMmsRequest* r = MmsAllocRequest(a);
    if (!r)
        return nullptr;
    if (AddNamedItem(r, list, nullptr, nullptr, nullptr) != 0) {
        MmsFreeRequest(a, r);
        return nullptr;
    }
    r->kind = MMS_RQ_WRITE;
    r->argument = 1; // the first item names the list, the data follow
    return r;
}

int MmsWriteNamedAddData(TMmsRequest* r, const char* variable, MmsDataEncoder enc, void* encArg,
                         MmsItemHandler h, void* user)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    if (!r->association)
        return MMS_E_NO_ASSOCIATION;
    if (!r->head || r->argument != 1 || !enc)
        return r->association->lastError = MMS_E_PARAMETER;
    TObjectName n{};
    n.scope = 0;
    if (!variable || std::strlen(variable) > MMS_NAME_LEN)
        return r->association->lastError = MMS_E_PARAMETER;
    std::strcpy(n.item, variable);
    TMmsRequestItem* i = nullptr;
    int e = AddNamedItem(r, &n, h, user, &i);
    if (e)
        return e;
    i->encoder = enc;
    i->encoderArg = encArg;
    return 0;
}

int MmsWriteNamedSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (r->argument != 1 || !r->head || !r->head->next)
        return a->lastError = MMS_E_NO_ITEMS;
    return SendConfirmed(a, r, MMS_RQ_WRITE, h, user, timeoutMs, 1, invokeIdOut,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeWriteNamedRequest(mc, c, id, &rq->head->name, rq->head->next);
                         });
}

TMmsRequest* MmsDefineListCreate(TMmsAssociation* a, const TObjectName* list)
{
    if (!NameFits(list))
        return nullptr;
    TMmsRequest* r = MmsAllocRequest(a);
    if (!r)
        return nullptr;
    r->kind = MMS_RQ_DEFINE_LIST;
    if (AddNamedItem(r, list, nullptr, nullptr, nullptr)) {
        MmsFreeRequest(a, r);
        return nullptr;
    }
    return r;
}

int MmsDefineListAddItem(TMmsRequest* r, const TObjectName* member)
{
    return AddNamedItem(r, member, nullptr, nullptr, nullptr);
}

int MmsDefineListSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!r->head || !r->head->next)
        return a->lastError = MMS_E_NO_ITEMS;
    return SendConfirmed(a, r, MMS_RQ_DEFINE_LIST, h, user, timeoutMs, 0, invokeIdOut,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeDefineNamedVariableListRequest(mc, c, id, &rq->head->name,
                                                                         rq->head->next);
                         });
}

TMmsRequest* MmsDeleteListCreate(TMmsAssociation* a, int scope, const char* domain)
{
    TMmsRequest* r = MmsAllocRequest(a);
    if (!r)
        return nullptr;
    r->kind = MMS_RQ_DELETE_LIST;
    r->argument = scope;
    TObjectName d{};
    d.scope = 1;
    if (domain && std::strlen(domain) > MMS_DOMAIN_LEN) {
        MmsFreeRequest(a, r);
        return nullptr;
    }
    CopyName(d.domain, sizeof(d.domain), domain);
    if (AddNamedItem(r, &d, nullptr, nullptr, nullptr)) {
        MmsFreeRequest(a, r);
        return nullptr;
    }
    return r;
}

int MmsDeleteListAddItem(TMmsRequest* r, const TObjectName* list)
{
    return AddNamedItem(r, list, nullptr, nullptr, nullptr);
}

int MmsDeleteListSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!r->head)
        return a->lastError = MMS_E_NO_ITEMS;
    int scope = r->argument;
    return SendConfirmed(a, r, MMS_RQ_DELETE_LIST, h, user, timeoutMs, scope, invokeIdOut,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeDeleteNamedVariableListRequest(
                                 mc, c, id, scope, rq->head->name.domain, rq->head->next);
                         });
}

int MmsFileOpen(TMmsAssociation* a, const char* fileName, uint32_t position, MmsRequestHandler h, void* user,
                int32_t timeoutMs)
{
    if (!fileName || std::strlen(fileName) > MMS_NAME_LEN)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    TObjectName n{};
    CopyName(n.item, sizeof(n.item), fileName);
    return OneNameRequest(a, MMS_RQ_FILE_OPEN, &n, h, user, timeoutMs,
                          [position](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                              return EncodeFileOpenRequest(mc, c, id, m->item, position);
                          });
}

int MmsFileRead(TMmsAssociation* a, int32_t frsm, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return SendConfirmed(a, nullptr, MMS_RQ_FILE_READ, h, user, timeoutMs, frsm, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) {
                             return EncodeFileReadRequest(mc, c, id, frsm);
                         });
}

int MmsFileClose(TMmsAssociation* a, int32_t frsm, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return SendConfirmed(a, nullptr, MMS_RQ_FILE_CLOSE, h, user, timeoutMs, frsm, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) {
                             return EncodeFileCloseRequest(mc, c, id, frsm);
                         });
}

int MmsFileDelete(TMmsAssociation* a, const char* fileName, MmsRequestHandler h, void* user,
                  int32_t timeoutMs)
{
    if (!fileName || std::strlen(fileName) > MMS_NAME_LEN)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    TObjectName n{};
    CopyName(n.item, sizeof(n.item), fileName);
    return OneNameRequest(a, MMS_RQ_FILE_DELETE, &n, h, user, timeoutMs,
                          [](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                              return EncodeFileDeleteRequest(mc, c, id, m->item);
                          });
}

int MmsFileDirectory(TMmsAssociation* a, const char* fileSpecifier, const char* continueAfter,
                     MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    if ((fileSpecifier && std::strlen(fileSpecifier) > MMS_DOMAIN_LEN) ||
        (continueAfter && std::strlen(continueAfter) > MMS_NAME_LEN))
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    TObjectName n{};
    CopyName(n.domain, sizeof(n.domain), fileSpecifier);
    CopyName(n.item, sizeof(n.item), continueAfter);
    return OneNameRequest(a, MMS_RQ_FILE_DIRECTORY, &n, h, user, timeoutMs,
                          [](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                              return EncodeFileDirectoryRequest(mc, c, id, m->domain, m->item);
                          });
}

int MmsJournalAddEntrySpec(TMmsRequest* r, int tag, const TMmsBTime* time, const uint8_t* entry,
                           uint16_t length)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if ((tag != 1 && tag != 3) || (!time && !entry) || length > sizeof(TMmsRequestItem::entry) ||
        (length && !entry))
        return a->lastError = MMS_E_PARAMETER;
    for (TMmsRequestItem* i = r->head; i; i = i->next)
        if (i->tag == tag)
            return a->lastError = MMS_E_PARAMETER;
    TMmsRequestItem* i = MmsAllocItem(a);
    if (!i)
        return a->lastError = MMS_E_NO_ITEM_RECORD;
    i->tag = tag;
    i->hasTime = time != nullptr;
    if (time)
        i->time = *time;
    if (entry)
        std::memcpy(i->entry, entry, length);
    i->entryLength = entry ? length : 0;
    MmsAddItem(a->connection, i, r);
    return 0;
}

int MmsJournalAddStopSpec(TMmsRequest* r, const TMmsBTime* time, uint32_t count)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    TMmsAssociation* a = r->association;
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if ((time != nullptr) == (count != 0))
        return a->lastError = MMS_E_PARAMETER;
    for (TMmsRequestItem* i = r->head; i; i = i->next)
        if (i->tag == 2)
            return a->lastError = MMS_E_PARAMETER;
    TMmsRequestItem* i = MmsAllocItem(a);
    if (!i)
        return a->lastError = MMS_E_NO_ITEM_RECORD;
    i->tag = 2;
    i->hasTime = time != nullptr;
    if (time)
        i->time = *time;
    i->number = count;
    MmsAddItem(a->connection, i, r);
    return 0;
}

namespace {

TMmsRequestItem* JournalItem(TMmsRequest* r, int tag)
{
    for (TMmsRequestItem* i = r->head; i; i = i->next)
        if (i->tag == tag)
            return i;
    return nullptr;
}

// A request whose first item names the journal; the caller adds the rest.
TMmsRequest* JournalRequest(TMmsAssociation* a, const TObjectName* journal, int* error)
{
    TMmsRequest* r = RequestWithItem(a, error);
    if (r) {
        r->head->name = *journal;
        r->head->tag = 0;
    }
    return r;
}

} // namespace

int MmsInitializeJournal(TMmsAssociation* a, const TObjectName* journal, const TMmsBTime* limitTime,
                         const uint8_t* limitEntry, uint16_t entryLength, MmsRequestHandler h, void* user,
                         int32_t timeoutMs)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    // A limiting entry goes with its limiting time: without one the request
    // would delete every entry of the journal.
    if (!journal || !NameFits(journal) || (limitEntry && !limitTime) ||
        entryLength > sizeof(TMmsRequestItem::entry) || (entryLength && !limitEntry))
        return a->lastError = MMS_E_PARAMETER;
    int e = Precheck(a);
    if (e)
        return e;
    TMmsRequest* r = JournalRequest(a, journal, &e);
    if (!r)
        return a->lastError = e;
    if (limitTime && (e = MmsJournalAddEntrySpec(r, 1, limitTime, limitEntry, entryLength)) != 0) {
        MmsFreeRequest(a, r);
        return a->lastError = e;
    }
    return SendConfirmed(a, r, MMS_RQ_INIT_JOURNAL, h, user, timeoutMs, 0, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             const TMmsRequestItem* lim = JournalItem(rq, 1);
                             return EncodeInitializeJournalRequest(
                                 mc, c, id, &rq->head->name, lim ? &lim->time : nullptr,
                                 lim && lim->entryLength ? lim->entry : nullptr, lim ? lim->entryLength : 0);
                         });
}

int MmsReportJournalStatus(TMmsAssociation* a, const TObjectName* journal, MmsRequestHandler h, void* user,
                           int32_t timeoutMs)
{
    if (!journal)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    return OneNameRequest(a, MMS_RQ_JOURNAL_STATUS, journal, h, user, timeoutMs,
                          EncodeReportJournalStatusRequest);
}

int MmsWriteJournal(TMmsAssociation* a, const TObjectName* journal, const char* annotation,
                    MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    if (!journal)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    std::string text = annotation ? annotation : "";
    return OneNameRequest(a, MMS_RQ_WRITE_JOURNAL, journal, h, user, timeoutMs,
                          [&](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                              // entry: SEQUENCE { entryContent { occurrenceTime, annotation } }
                              TMmsUtcTime u;
                              UtcTimeNow(&u);
                              TMmsBTime b;
                              UtcTimeToBTime(&u, &b);
                              uint16_t n = BerPutTagLength(0x83, BerPutString(text.c_str(), c), c);
                              n = uint16_t(n + BerPutTagLength(0x80, BerPutTimeOfDay(&b, 6, c), c));
                              n = BerPutTagLength(0x30, n, c);
                              return EncodeWriteJournalRequest(mc, c, id, m, n);
                          });
}

int MmsReadJournal(TMmsAssociation* a, const TObjectName* journal, const TMmsBTime* startTime,
                   const uint8_t* startEntry, uint16_t startLength, const TMmsBTime* endTime,
                   uint32_t entries, const TMmsBTime* afterTime, const uint8_t* afterEntry,
                   uint16_t afterLength, const char* const* variables, int variableCount, MmsRequestHandler h,
                   void* user, int32_t timeoutMs)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!journal || !NameFits(journal) || (startTime && startEntry) || (endTime && entries) ||
        startLength > 32 || afterLength > 32 || (afterEntry && !afterTime) || variableCount < 0 ||
        (variableCount > 0 && !variables))
        return a->lastError = MMS_E_PARAMETER;
    for (int k = 0; k < variableCount; ++k)
        if (!variables[k] || std::strlen(variables[k]) > MMS_NAME_LEN)
            return a->lastError = MMS_E_PARAMETER;
    int e = Precheck(a);
    if (e)
        return e;
    TMmsRequest* r = JournalRequest(a, journal, &e);
    if (!r)
        return a->lastError = e;
    if (startTime || startEntry)
        e = MmsJournalAddEntrySpec(r, 1, startTime, startEntry, startLength);
    if (!e && (endTime || entries))
        e = MmsJournalAddStopSpec(r, endTime, entries);
    if (!e && afterTime)
        e = MmsJournalAddEntrySpec(r, 3, afterTime, afterEntry, afterEntry ? afterLength : 0);
    if (e) {
        MmsFreeRequest(a, r);
        return a->lastError = e;
    }
    return SendConfirmed(a, r, MMS_RQ_READ_JOURNAL, h, user, timeoutMs, 0, nullptr,
                         [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                             return EncodeReadJournalRequest(mc, c, id, &rq->head->name, JournalItem(rq, 1),
                                                             JournalItem(rq, 2), JournalItem(rq, 3),
                                                             variables, variableCount);
                         });
}

int MmsRemoveItem(TMmsRequest* r, const TObjectName* name, TMmsRequestItem** removed)
{
    if (removed)
        *removed = nullptr;
    if (!r)
        return MMS_E_NO_REQUEST;
    if (!r->association)
        return MMS_E_NO_ASSOCIATION;
    TMmsRequestItem* prev = nullptr;
    for (TMmsRequestItem* i = r->head; i; prev = i, i = i->next) {
        if (std::strcmp(i->name.item, name->item) != 0 || std::strcmp(i->name.domain, name->domain) != 0)
            continue;
        if (prev)
            prev->next = i->next;
        else
            r->head = i->next;
        if (r->tail == i)
            r->tail = prev;
        i->next = nullptr;
        if (removed)
            *removed = i;
        break;
    }
    return 0;
}

namespace {

TAltAccessNode* NewNode(TMmsAssociation* a, int* error)
{
    TAltAccessNode* n = MmsAllocAltNode(a);
    if (!n && error)
        *error = MMS_E_NO_ITEM_RECORD;
    return n;
}

} // namespace

TAltAccessNode* MmsAltAccessByName(TMmsAssociation* a, const char* component, int* error)
{
    if (component && std::strlen(component) > 32) {
        if (error)
            *error = MMS_E_PARAMETER;
        return nullptr;
    }
    TAltAccessNode* n = NewNode(a, error);
    if (n) {
        n->kind = component ? 1 : 0;
        CopyName(n->name, sizeof(n->name), component);
    }
    return n;
}

TAltAccessNode* MmsAltAccessByIndex(TMmsAssociation* a, uint32_t index, int* error)
{
    TAltAccessNode* n = NewNode(a, error);
    if (n) {
        n->kind = 2;
        n->index = index;
    }
    return n;
}

TAltAccessNode* MmsAltAccessByRange(TMmsAssociation* a, uint32_t index, uint32_t count, int* error)
{
    TAltAccessNode* n = NewNode(a, error);
    if (n) {
        n->kind = 3;
        n->index = index;
        n->count = count;
    }
    return n;
}

int MmsNotImplemented()
{
    return MMS_E_NO_CONTEXT;
}

// ---------------------------------------------------------------- confirmations

namespace {

// The item that takes the first result: a write of a named list keeps the
// list name in its first item.
TMmsRequestItem* FirstResultItem(TMmsRequest* r)
{
    return r->kind == MMS_RQ_WRITE && r->argument == 1 && r->head ? r->head->next : r->head;
}

// Which names of its request a service hands to its handler: 1 the domain,
// 2 the item name, 0 none (the service needs no request data).
int ResultNames(int kind)
{
    switch (kind) {
    case MMS_RQ_GET_CAPABILITIES:
    case MMS_RQ_FILE_OPEN:
    case MMS_RQ_FILE_DELETE: return 2;
    case MMS_RQ_GET_DOMAIN_ATTRIBUTES:
    case MMS_RQ_DELETE_LIST: return 1;
    case MMS_RQ_GET_NAME_LIST:
    case MMS_RQ_READ_LIST:
    case MMS_RQ_GET_VAR_ATTRIBUTES:
    case MMS_RQ_GET_LIST_ATTRIBUTES:
    case MMS_RQ_DEFINE_LIST:
    case MMS_RQ_FILE_DIRECTORY: return 3;
    default: return 0;
    }
}

void InitResult(TMmsResult* res, TMmsRequest* r)
{
    std::memset(res, 0, sizeof(*res));
    res->kind = r->kind;
    res->action = MMS_ACTION_END;
    res->moreFollows = 1;
    int names = ResultNames(r->kind);
    if (!r->head)
        return;
    if ((names & 1) && r->head->name.domain[0])
        res->domain = r->head->name.domain;
    if ((names & 2) && r->head->name.item[0])
        res->item = r->head->name.item;
}

bool IntOf(const BerCoder* snapshot, int32_t* out)
{
    return snapshot && BerIntegerContent(snapshot, out) == 1;
}

bool UnsignedOf(const BerCoder* snapshot, uint32_t* out)
{
    return snapshot && BerUnsignedContent(snapshot, out) == 1;
}

bool FlagOf(const BerCoder* snapshot, int32_t* out)
{
    int32_t v = 0;
    if (!IntOf(snapshot, &v))
        return false;
    *out = v != 0;
    return true;
}

// An absent more-follows takes its default: TRUE, except in a file
// directory answer, where it defaults to FALSE.
bool MoreFollowsOf(const BerCoder* snapshot, int* out, int absent = 1)
{
    *out = absent;
    if (!snapshot)
        return true;
    int32_t v = 0;
    if (!IntOf(snapshot, &v))
        return false;
    *out = v != 0;
    return true;
}

// The outstanding request that an answer of the current invoke id completes,
// found under the context mutex.  No request: the answer is dropped.  A
// request of another kind, or one without the request data its service
// needs, stays open.
class TPending {
public:
    TPending(MmsConnection* mc, int kind) : m_mc(mc)
    {
        TMmsAssociation* a = mc->association;
        if (!a || !a->context)
            return;
        m_lock = std::unique_lock<std::recursive_mutex>(a->context->mutex);
        TMmsRequest* r = FindRequest(a, mc->invokeId);
        if (!r)
            return;
        if (kind == MMS_RQ_READ && r->kind == MMS_RQ_READ_LIST)
            kind = MMS_RQ_READ_LIST;
        if (r->kind != kind || (ResultNames(kind) && !r->head))
            return;
        request = r;
        InitResult(&result, r);
        result.items = mc->items;
        result.itemCount = mc->itemCount;
    }
    TMmsAssociation* Association() const { return m_mc->association; }
    // Calls the request's handler (action END) and gives the request back.
    void Complete()
    {
        TMmsAssociation* a = Association();
        MmsTakeRequest(a, request->invokeId);
        result.action = MMS_ACTION_END;
        if (request->handler)
            request->handler(a, request, &result, request->userData, 0);
        MmsFreeRequest(a, request);
        request = nullptr;
        a->responseEvent.Signal();
    }
    // Read and Write: the begin call, one call per item with the next
    // result of the answer (as many as there are results), the end call.
    void CompleteItems()
    {
        TMmsAssociation* a = Association();
        MmsTakeRequest(a, request->invokeId);
        result.action = MMS_ACTION_BEGIN;
        if (request->handler)
            request->handler(a, request, &result, request->userData, 0);
        int k = 0;
        for (TMmsRequestItem* i = FirstResultItem(request); i && k < m_mc->itemCount; i = i->next, ++k)
            if (i->handler)
                i->handler(a, i, 1, &m_mc->items[k], i->userData, 0);
        Complete();
    }
    TMmsRequest* request = nullptr;
    TMmsResult result;

private:
    MmsConnection* m_mc;
    std::unique_lock<std::recursive_mutex> m_lock;
};

} // namespace

void FailRequest(TMmsAssociation* a, TMmsRequest* r, int error)
{
    if (!a || !r)
        return;
    a->lastError = error;
    bool perItem = r->kind == MMS_RQ_READ || r->kind == MMS_RQ_WRITE;
    if (!r->handler && !perItem)
        return;
    if (a->connection)
        a->connection->invokeId = r->invokeId;
    if (r->kind == MMS_RQ_DOWNLOAD) {
        StackTrace("Download services not implemented\n", MMS_TRACE_DEBUG);
        return;
    }
    if (r->kind < MMS_RQ_STATUS || r->kind > MMS_RQ_WRITE_JOURNAL)
        return;
    TMmsResult res;
    InitResult(&res, r);
    if (perItem) {
        res.action = MMS_ACTION_BEGIN;
        if (r->handler)
            r->handler(a, r, &res, r->userData, error);
        for (TMmsRequestItem* i = FirstResultItem(r); i; i = i->next)
            if (i->handler)
                i->handler(a, i, 1, nullptr, i->userData, error);
        res.action = MMS_ACTION_END;
    }
    if (r->handler)
        r->handler(a, r, &res, r->userData, error);
}

void ConfirmStatus(MmsConnection* mc, const BerCoder* logical, const BerCoder* physical)
{
    TPending p(mc, MMS_RQ_STATUS);
    if (!p.request || !IntOf(logical, &p.result.logical) || !IntOf(physical, &p.result.physical))
        return;
    p.Complete();
}

void ConfirmIdentify(MmsConnection* mc, const BerCoder* vendor, const BerCoder* model,
                     const BerCoder* revision)
{
    TPending p(mc, MMS_RQ_IDENTIFY);
    if (!p.request || !vendor || !model || !revision)
        return;
    p.result.vendor = *vendor;
    p.result.model = *model;
    p.result.revision = *revision;
    p.Complete();
}

namespace {

// The services whose answer is a NULL.
void ConfirmWithoutResults(MmsConnection* mc, int kind)
{
    TPending p(mc, kind);
    if (p.request)
        p.Complete();
}

void ConfirmList(MmsConnection* mc, int kind, const BerCoder* list, const BerCoder* moreFollows)
{
    TPending p(mc, kind);
    int absent = kind == MMS_RQ_FILE_DIRECTORY ? 0 : 1;
    if (!p.request || !list || !MoreFollowsOf(moreFollows, &p.result.moreFollows, absent))
        return;
    p.result.list = *list;
    p.result.hasList = true;
    p.Complete();
}

} // namespace

void ConfirmNameList(MmsConnection* mc, const BerCoder* list, const BerCoder* moreFollows)
{
    ConfirmList(mc, MMS_RQ_GET_NAME_LIST, list, moreFollows);
}

void ConfirmCapabilityList(MmsConnection* mc, const BerCoder* list, const BerCoder* moreFollows)
{
    ConfirmList(mc, MMS_RQ_GET_CAPABILITIES, list, moreFollows);
}

void ConfirmFileDirectory(MmsConnection* mc, const BerCoder* entries, const BerCoder* moreFollows)
{
    ConfirmList(mc, MMS_RQ_FILE_DIRECTORY, entries, moreFollows);
}

void ConfirmRead(MmsConnection* mc, int mode)
{
    TPending p(mc, MMS_RQ_READ);
    if (!p.request)
        return;
    if (p.request->kind == MMS_RQ_READ && (mode == 0 || mode == 2))
        p.CompleteItems();
    else if (p.request->kind == MMS_RQ_READ_LIST && (mode == 1 || mode == 2))
        p.Complete();
}

void ConfirmWrite(MmsConnection* mc)
{
    TPending p(mc, MMS_RQ_WRITE);
    if (p.request)
        p.CompleteItems();
}

void ConfirmVariableAttributes(MmsConnection* mc, const BerCoder* deletable, const BerCoder* type)
{
    TPending p(mc, MMS_RQ_GET_VAR_ATTRIBUTES);
    if (!p.request || !type || !FlagOf(deletable, &p.result.deletable))
        return;
    p.result.typeDescription = *type;
    p.Complete();
}

void ConfirmListAttributes(MmsConnection* mc, const BerCoder* deletable, const BerCoder* variables)
{
    TPending p(mc, MMS_RQ_GET_LIST_ATTRIBUTES);
    if (!p.request || !variables || !FlagOf(deletable, &p.result.deletable))
        return;
    p.result.list = *variables;
    p.result.hasList = true;
    p.Complete();
}

void ConfirmDomainAttributes(MmsConnection* mc, const BerCoder* state, const BerCoder* deletable,
                             const BerCoder* sharable, const BerCoder* uploading,
                             const BerCoder* capabilities, const BerCoder* sharableField)
{
    TPending p(mc, MMS_RQ_GET_DOMAIN_ATTRIBUTES);
    TMmsResult& r = p.result;
    if (!p.request || !IntOf(state, &r.domainState) || !FlagOf(deletable, &r.deletable) ||
        !FlagOf(sharable, &r.sharable) || !IntOf(uploading, &r.uploading))
        return;
    if (capabilities) {
        r.list = *capabilities;
        r.hasList = true;
    }
    if (sharableField)
        r.sharableField = *sharableField;
    p.Complete();
}

void ConfirmDefineList(MmsConnection* mc)
{
    ConfirmWithoutResults(mc, MMS_RQ_DEFINE_LIST);
}

void ConfirmDeleteList(MmsConnection* mc, const BerCoder* matched, const BerCoder* deleted)
{
    TPending p(mc, MMS_RQ_DELETE_LIST);
    if (!p.request || !UnsignedOf(matched, &p.result.matched) || !UnsignedOf(deleted, &p.result.deleted))
        return;
    p.Complete();
}

void ConfirmFileOpen(MmsConnection* mc, const BerCoder* frsm)
{
    TPending p(mc, MMS_RQ_FILE_OPEN);
    TMmsResult& r = p.result;
    // The file attributes are the one item of the answer: [0] size, and the
    // last-modified time when the server keeps one (an empty text without).
    if (!p.request || !UnsignedOf(frsm, &r.frsm) || mc->itemCount != 1)
        return;
    const BerCoder& attributes = mc->items[0];
    BerCoder c = attributes;
    c.limit = uint16_t(attributes.position + attributes.length);
    bool haveSize = false;
    while (c.position < c.limit && !c.error) {
        if (!BerGetTagLength(&c) || c.length == 0xFFFF || uint32_t(c.position) + c.length > c.limit)
            return;
        BerCoder at = c;
        if (c.tag == 0x80) {
            if (BerUnsignedContent(&at, &r.fileSize) != 1)
                return;
            haveSize = true;
        } else if (c.tag == 0x81) {
            size_t n = at.length < sizeof(r.lastModified) - 1 ? at.length : sizeof(r.lastModified) - 1;
            std::memcpy(r.lastModified, at.buffer + at.position, n);
            r.lastModified[n] = 0;
        }
        c.position = uint16_t(c.position + c.length);
    }
    if (!haveSize || c.error || c.position != c.limit)
        return;
    p.Complete();
}

void ConfirmFileRead(MmsConnection* mc, const BerCoder* data, const BerCoder* moreFollows)
{
    TPending p(mc, MMS_RQ_FILE_READ);
    TMmsResult& r = p.result;
    if (!p.request || !data || !MoreFollowsOf(moreFollows, &r.moreFollows))
        return;
    r.fileData = *data;
    r.data = data->buffer + data->position;
    r.dataLength = data->length;
    p.Complete();
}

void ConfirmFileClose(MmsConnection* mc)
{
    ConfirmWithoutResults(mc, MMS_RQ_FILE_CLOSE);
}

void ConfirmFileDelete(MmsConnection* mc)
{
    ConfirmWithoutResults(mc, MMS_RQ_FILE_DELETE);
}

void ConfirmInitiate(MmsConnection* mc, uint32_t localDetail, uint32_t maxCalling, uint32_t maxCalled,
                     uint32_t nesting, uint32_t version, const uint8_t* cbb, const uint8_t* services)
{
    mc->localDetail = localDetail;
    mc->maxCalling = maxCalling;
    mc->maxCalled = maxCalled;
    mc->nesting = nesting;
    mc->version = version;
    mc->state = 1;
    mc->pending[1] = 0;
    std::memcpy(mc->cbb, cbb, 2);
    std::memcpy(mc->services, services, 11);
    TMmsAssociation* a = mc->association;
    if (!a)
        return;
    if (a->state == 13) {
        a->state = 3;
        a->responseEvent.Signal();
        CallInitiate(a, 0);
    }
}

void ConfirmConclude(MmsConnection* mc)
{
    TMmsAssociation* a = mc->association;
    mc->state = 0;
    if (!a)
        return;
    if (a->state == 6) {
        a->state = 7;
        Stamp(a);
        a->responseEvent.Signal();
        CallConclude(a, 0);
    }
}

void ConfirmRelease(MmsConnection* mc)
{
    TMmsAssociation* a = mc->association;
    if (a && a->state == 8) {
        a->state = 9;
        a->responseEvent.Signal();
    }
}

void IndicateAbort(MmsConnection* mc, int source, int diagnostic)
{
    TMmsAssociation* a = mc->association;
    if (!a)
        return;
    if (a->abortHandler)
        a->abortHandler(a, source, diagnostic, a->abortUser);
    MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
}

void IndicateInitiateRefused(MmsConnection* mc)
{
    // The peer refused the association: the initiate fails now instead of
    // waiting for its time-out.
    TMmsAssociation* a = mc->association;
    if (a && (a->state == 1 || a->state == 2 || a->state == 13))
        MmsFailAll(mc, a, MMS_E_REJECTED);
}

void IndicateServiceError(MmsConnection* mc, int errorClass, int code)
{
    TMmsAssociation* a = mc->association;
    if (!a || !a->context)
        return;
    TMmsRequest* r = MmsTakeRequest(a, mc->invokeId);
    if (a->context->onServiceError)
        a->context->onServiceError(a, mc->invokeId, r, errorClass, code, a->context->hookUser);
    if (r) {
        FailRequest(a, r, MMS_E_SERVICE_ERROR);
        MmsFreeRequest(a, r);
        a->responseEvent.Signal();
    }
}

void IndicateReject(MmsConnection* mc, bool hasInvokeId, int kind, int code)
{
    TMmsAssociation* a = mc->association;
    if (!a || !a->context)
        return;
    if (a->context->onReject)
        a->context->onReject(a, kind, code, hasInvokeId, mc->invokeId, a->context->hookUser);
    if (!hasInvokeId)
        return;
    TMmsRequest* r = MmsTakeRequest(a, mc->invokeId);
    if (r) {
        FailRequest(a, r, MMS_E_REJECTED);
        MmsFreeRequest(a, r);
        a->responseEvent.Signal();
    }
}

namespace {

bool OptionBit(const TMmsReport& r, int n)
{
    return n < 16 && (r.options[n / 8] & (0x80 >> (n % 8)));
}

void ItemText(const BerCoder& item, char* out, size_t capacity)
{
    size_t n = item.length < capacity - 1 ? item.length : capacity - 1;
    std::memcpy(out, item.buffer + item.position, n);
    out[n] = 0;
}

bool BitsOf(const BerCoder& item, uint8_t* out, size_t capacity, int* bits)
{
    if (item.tag != 0x84 || item.length < 1)
        return false;
    size_t octets = size_t(item.length - 1) < capacity ? size_t(item.length - 1) : capacity;
    std::memset(out, 0, capacity);
    std::memcpy(out, item.buffer + item.position + 1, octets);
    if (bits)
        *bits = int(octets * 8);
    return true;
}

// The next set inclusion bit from *bit on; -1 when they run out.
int NextMember(const TMmsReport& r, int* bit)
{
    while (*bit < r.inclusionBits) {
        int b = (*bit)++;
        if (r.inclusion[b / 8] & (0x80 >> (b % 8)))
            return b;
    }
    return -1;
}

void DecodeReport(MmsConnection* mc, TMmsClientContext* ctx, bool full)
{
    const BerCoder* it = mc->items;
    int count = mc->itemCount;
    if (count <= 2)
        return;
    TMmsReport r;
    std::memset(&r, 0, sizeof(r));
    r.association = mc->association;
    if (it[0].tag != 0x8A)
        return;
    ItemText(it[0], r.reportId, sizeof(r.reportId));
    if (!BitsOf(it[1], r.options, sizeof(r.options), nullptr))
        return;
    int i = 2;
    auto need = [&](uint16_t tag) { return i < count && it[i].tag == tag; };
    if (OptionBit(r, 1)) {
        if (!need(0x86) || !BerUnsignedContent(&it[i], &r.sequence))
            return;
        ++i;
    }
    if (OptionBit(r, 2)) {
        if (!need(0x8C) || (it[i].length != 6 && it[i].length != 4))
            return;
        const uint8_t* p = it[i].buffer + it[i].position;
        r.time.ms = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        r.time.days = it[i].length == 6 ? uint32_t(p[4] << 8 | p[5]) : 0;
        ++i;
    }
    if (OptionBit(r, 4)) {
        if (!need(0x8A))
            return;
        ItemText(it[i], r.dataSet, sizeof(r.dataSet));
        ++i;
    }
    if (full) {
        if (OptionBit(r, 6)) {
            if (!need(0x83))
                return;
            ++i;
        }
        if (OptionBit(r, 7)) {
            if (!need(0x89) || it[i].length != 8)
                return;
            ++i;
        }
        if (OptionBit(r, 8)) {
            if (!need(0x86))
                return;
            ++i;
        }
        if (OptionBit(r, 9)) {
            if (!need(0x86))
                return;
            ++i;
            if (!need(0x83))
                return;
            ++i;
        }
    }
    if (i >= count || !BitsOf(it[i], r.inclusion, sizeof(r.inclusion), &r.inclusionBits))
        return;
    ++i;
    int rest = count - i;
    int bit = 0;
    if (!full) {
        for (int k = i; k + 1 < count; k += 2) {
            int member = NextMember(r, &bit);
            if (member < 0)
                break;
            if (ctx->onReportInclusion)
                ctx->onReportInclusion(&r, member, &it[k], ctx->hookUser);
        }
        return;
    }
    bool refs = OptionBit(r, 5), reasons = OptionBit(r, 3);
    int parts = 1 + (refs ? 1 : 0) + (reasons ? 1 : 0);
    if (rest % parts)
        return;
    int n = rest / parts;
    int valuesAt = i + (refs ? n : 0);
    int reasonsAt = valuesAt + n;
    for (int k = 0; k < n; ++k) {
        if (reasons && (it[reasonsAt + k].tag != 0x84 || it[reasonsAt + k].length != 2))
            return;
        if (refs && it[i + k].tag != 0x8A)
            return;
    }
    for (int k = 0; k < n; ++k) {
        int member = NextMember(r, &bit);
        if (member < 0)
            break;
        const BerCoder* reason = reasons ? &it[reasonsAt + k] : nullptr;
        if (refs) {
            char ref[65];
            ItemText(it[i + k], ref, sizeof(ref));
            if (ctx->onReportEntryEx)
                ctx->onReportEntryEx(&r, ref, &it[valuesAt + k], reason, ctx->hookUser);
        } else if (ctx->onReportEntry) {
            ctx->onReportEntry(&r, member, &it[valuesAt + k], reason, ctx->hookUser);
        }
    }
}

} // namespace

void DispatchInformationReport(MmsConnection* mc)
{
    TMmsAssociation* a = mc->association;
    TMmsClientContext* ctx = a ? a->context : mc->client;
    if (!ctx || mc->specCount == 0)
        return;
    char name[100];
    ObjectNameText(&mc->specs[0], name, 65);
    if (mc->namedList && std::strcmp(name, "RPT") == 0)
        return DecodeReport(mc, ctx, true);
    if (mc->namedList && std::strcmp(name, "RPT61850") == 0)
        return DecodeReport(mc, ctx, false);
    if (!ctx->onReport)
        return;
    for (int i = 0; i < mc->itemCount; ++i) {
        if (!mc->namedList && i > 0 && i < mc->specCount)
            ObjectNameText(&mc->specs[i], name, sizeof(name));
        ctx->onReport(a, name, i, &mc->items[i], ctx->hookUser);
    }
}

// ---------------------------------------------------------------- responder

bool TestBit(const uint8_t* bits, int n)
{
    return (bits[n / 8] & (0x80 >> (n % 8))) != 0;
}

void SetBit(bool value, uint8_t* bits, int n)
{
    if (value)
        bits[n / 8] = uint8_t(bits[n / 8] | (0x80 >> (n % 8)));
    else
        bits[n / 8] = uint8_t(bits[n / 8] & ~(0x80 >> (n % 8)));
}

void AndBits(const uint8_t* a, const uint8_t* b, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        SetBit(TestBit(a, i) && TestBit(b, i), out, i);
}

int CompareText(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "");
}

int TextLength(const char* text)
{
    return text ? int(std::strlen(text)) : 0;
}

int MatchName(const char* name, int length, const char* pattern)
{
    if (!pattern)
        return 1;
    int i = 0;
    for (; i < length; ++i) {
        char p = pattern[i];
        if (p == '*')
            return 0;
        if (p == '!' && name[i] == '$')
            return 0;
        if (name[i] != p)
            return int(static_cast<unsigned char>(name[i])) - int(static_cast<unsigned char>(p));
    }
    return (pattern[i] == 0 || pattern[i] == '!') ? 0 : -1;
}

namespace {

// Equal texts in time that depends on the lengths only.
bool SecretEquals(const char* a, const char* b)
{
    size_t la = std::strlen(a), lb = std::strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned diff = unsigned(la ^ lb);
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

} // namespace

int CheckAssociationPassword(MmsConnection* mc, const uint32_t* mechanism, int count, const char* value,
                             bool mechanismPresent, bool valuePresent, int* refusal)
{
    *refusal = 0;
    if (mc->authMode == 0 || mc->authMode == 2) {
        mc->authenticated = 1;
        return 1;
    }
    if (mc->authMode != 1)
        return 0;
    *refusal = 3;
    if (!mechanismPresent || count != 3 || mechanism[0] != 82 || mechanism[1] != 3 || mechanism[2] != 1)
        return 0;
    *refusal = 5;
    if (!valuePresent || !value)
        return 0;
    int found = -1;
    for (int i = 0; i < MMS_LOGINS; ++i) {
        // Every entry is compared, so the time does not tell which one matched.
        bool used = mc->logins[i][0] != 0;
        bool equal = SecretEquals(value, mc->logins[i]);
        if (used && equal)
            found = i;
    }
    if (found < 0)
        return 0;
    mc->loginIndex = found;
    mc->authenticated = 1;
    *refusal = 0;
    return 1;
}

int BuildInitiateResponse(MmsConnection* mc, uint32_t localDetail, uint32_t maxCalling, uint32_t maxCalled,
                          uint32_t nesting, uint32_t version, const uint8_t* cbb, const uint8_t*)
{
    BerCoder* o = &mc->out;
    uint32_t detail = localDetail < MMS_MAX_LOCAL_DETAIL ? localDetail : MMS_MAX_LOCAL_DETAIL;
    if (detail > mc->localMaxPdu)
        detail = mc->localMaxPdu;
    uint32_t nest = nesting < 6 ? nesting : 6;
    const MmsResponderTable* t = mc->responder;
    // An association that asks for a password is refused when the initiate
    // did not come through an authenticated AARQ.
    bool refuse = !t || (mc->authMode == 1 && !mc->authenticated);
    if (!refuse && t->initiateCheck && !t->initiateCheck(&detail, &nest, mc, t->user))
        refuse = true;
    if (refuse) {
        uint16_t n = BerPutTaggedInteger(0x88, 0, o);
        return -int(BerPutTagLength(0xA0, n, o));
    }
    mc->localDetail = detail;
    mc->maxCalling = maxCalling < 6 ? maxCalling : 6;
    mc->maxCalled = maxCalled < 6 ? maxCalled : 6;
    mc->nesting = nest;
    mc->version = version > 0 ? 1 : version;
    AndBits(cbb, t->localCbb, mc->cbb, 11);
    std::memcpy(mc->services, t->localServices, 11);
    uint16_t d = BerPutTagLength(0x82, BerPutBitString(mc->services, 85, o), o);
    d = uint16_t(d + BerPutTagLength(0x81, BerPutBitString(mc->cbb, 11, o), o));
    d = uint16_t(d + BerPutTaggedInteger(0x80, int32_t(mc->version), o));
    uint16_t n = BerPutTagLength(0xA4, d, o);
    n = uint16_t(n + BerPutTaggedInteger(0x83, int32_t(mc->nesting), o));
    n = uint16_t(n + BerPutTaggedInteger(0x82, int32_t(mc->maxCalled), o));
    n = uint16_t(n + BerPutTaggedInteger(0x81, int32_t(mc->maxCalling), o));
    n = uint16_t(n + BerPutTaggedUnsigned(0x80, mc->localDetail, o));
    mc->state = 1;
    mc->pending[0] = mc->pending[1] = 0;
    return o->error ? -1 : n;
}

int HandleConcludeRequest(MmsConnection* mc)
{
    BerCoder* o = &mc->out;
    if (mc->state != 1) {
        o->error |= MMS_OUT_SILENT;
        return -1;
    }
    int code = -1;
    if (mc->pending[0] || mc->pending[1])
        code = 1;
    else if (mc->responder && mc->responder->concludeCheck &&
             !mc->responder->concludeCheck(mc, mc->responder->user))
        code = 0;
    if (code >= 0) {
        uint16_t n = BerPutTaggedInteger(0x89, code, o);
        return BerPutTagLength(0xA0, n, o);
    }
    TMmsClientContext* client = mc->client;
    uint32_t localMax = mc->localMaxPdu;
    ResetAssociationParameters(mc);
    mc->client = client;
    mc->localMaxPdu = localMax;
    return 0;
}

int BuildStatusResponse(MmsConnection* mc, int extended)
{
    int32_t logical = 0, physical = 0;
    if (mc->responder && mc->responder->status) {
        mc->responder->status(mc->responder->user, extended, &logical, &physical);
        if (logical < 0 || logical > 3)
            logical = 3;
        if (physical < 0 || physical > 3)
            physical = 3;
    }
    uint16_t n = BerPutTaggedInteger(0x81, physical, &mc->out);
    return n + BerPutTaggedInteger(0x80, logical, &mc->out);
}

int BuildIdentifyResponse(MmsConnection* mc)
{
    BerCoder* o = &mc->out;
    uint16_t n = BerPutTagLength(0x82, BerPutString("7.99", o), o);
    n = uint16_t(n + BerPutTagLength(0x81, BerPutString("Orv Model V1.6", o), o));
    return n + BerPutTagLength(0x80, BerPutString("Harl", o), o);
}

int BuildCapabilityListResponse(MmsConnection* mc, const char* continueAfter)
{
    BerCoder* o = &mc->out;
    uint16_t n = BerPutTaggedInteger(0x81, 0, o);
    uint16_t list = 0;
    const MmsResponderTable* t = mc->responder;
    if (t && t->capabilities) {
        int start = 0;
        if (continueAfter && *continueAfter) {
            int len = TextLength(continueAfter);
            while (start < t->capabilityCount && MatchName(continueAfter, len, t->capabilities[start]) >= 0)
                ++start;
        }
        for (int i = start; i < t->capabilityCount; ++i)
            list = uint16_t(list + BerPutTagLength(0x1A, BerPutString(t->capabilities[i], o), o));
    }
    return n + BerPutTagLength(0xA0, list, o);
}
