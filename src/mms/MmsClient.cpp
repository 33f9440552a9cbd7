// The MMS client's association and context: the context and its pools, the
// association records and their state machine pass, the waits, the
// association services with their confirmations and indications, the common
// path of every confirmed request and the responder's association checks.
// The service families have sources of their own (MmsClientNames.cpp,
// MmsClientVariables.cpp, MmsClientLists.cpp, MmsClientFiles.cpp,
// MmsClientJournal.cpp, MmsClientReports.cpp).
#include "src/mms/MmsClientInternal.h"

#include "src/mms/MmsGlue.h"

#include <poll.h>

#include <cstdio>
#include <cstring>

// Restarts the clock that Elapsed measures against timeoutMs. A state change that starts a timed
// wait has to be followed by this, or the new state inherits the age of the one before.
void mmsc::Stamp(TMmsAssociation* a)
{
    ClockNow(&a->stateTimer);
}

void mmsc::Signal(TMmsClientContext* ctx)
{
    if (ctx)
        ctx->workEvent.Signal();
}

// Cuts a name that is too long to capacity - 1 characters. strncpy writes no terminator when the
// source fills the buffer, so the last byte is set by hand; capacity must be at least 1.
void mmsc::CopyName(char* out, size_t capacity, const char* in)
{
    if (!in)
        in = "";
    std::strncpy(out, in, capacity - 1);
    out[capacity - 1] = 0;
}

// Refuses a null name and one whose parts exceed the limits, so callers such as AddNamedItem can
// copy the whole record afterwards without a check of their own.
bool mmsc::NameFits(const TObjectName* n)
{
    return n && std::strlen(n->item) <= MMS_NAME_LEN && std::strlen(n->domain) <= MMS_DOMAIN_LEN;
}

// The request stays on the association's list and the mutex is released on return, so the pointer
// holds only until something takes, expires or fails that request. MmsTakeRequest is the call that
// hands over ownership.
TMmsRequest* mmsc::FindRequest(TMmsAssociation* a, uint32_t invokeId)
{
    mmsc::TLock g(a->listMutex);
    for (TMmsRequest* r = a->head; r; r = r->next)
        if (r->invokeId == invokeId)
            return r;
    return nullptr;
}

namespace {

// Loops over siblings and recurses only into children, so the stack grows with the nesting depth
// and not with the length of a list.
void FreeAltTree(TMmsAssociation* a, TAltAccessNode* n)
{
    while (n) {
        // Read before the node goes back: once the slot is free, another caller may take it and
        // AllocSlot would clear the link.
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
    mc->acceptRepeated = 0;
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
    // Both values belong to the set-up of the record, not to one association, and the reset below
    // would wipe them.
    TMmsClientContext* client = mc->client;
    uint32_t localMax = mc->localMaxPdu;
    ResetAssociationParameters(mc);
    mc->client = client;
    mc->localMaxPdu = localMax;
    mc->association = assoc;
}

// For a record with no earlier life: the memset also drops the association, the transport, the
// logins and authMode, which ResetAssociationParameters leaves in place.
void MmsConnectionReset(MmsConnection* mc)
{
    std::memset(mc, 0, sizeof(*mc));
    ResetAssociationParameters(mc);
    // Set after the memset, since -1 and not 0 marks a slot as not assigned.
    mc->mmsSlot = mc->acseSlot = -1;
    mc->stackMode = 1;
}

// A missing record or a size of 0 counts as not negotiated and gives the upper limit, so callers
// never get 0.
uint32_t NegotiatedPduSize(const MmsConnection* mc)
{
    return mc && mc->localDetail ? mc->localDetail : MMS_MAX_LOCAL_DETAIL;
}

// ---------------------------------------------------------------- pools

namespace {

// Marks every record free without touching its contents. Run on a pool in use, it would hand out
// records that still have an owner.
void PoolFillRecords(TMmsRecordPool* p)
{
    for (int32_t i = 0; i < p->capacity; ++i)
        p->used[i] = false;
    p->freeCount = p->capacity;
}

// First fit: the lowest free index wins, and null means the pool is exhausted. The record keeps
// whatever its last user left in it, so the callers initialise it. The pool has no lock of its
// own; callers hold the context's mutex.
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

// Ignores any pointer that is not the start of a taken record of this pool, so giving a record
// back twice does not raise freeCount twice. With a recordSize of 100, offset 300 is record 3,
// while offset 250 leaves a remainder of 50 and is dropped.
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

// The caller supplies the storage and the used array, and both need at least capacity entries. The
// pool keeps the pointers and allocates nothing. A null ops therefore marks a pool that has not
// been set up, which the allocators test for.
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
    mmsc::TLock g(ctx->mutex);
    SetUpPool(&ctx->requestPool, ctx->requests, sizeof(TMmsRequest), MMS_POOL_REQUESTS, ctx->requestUsed);
    SetUpPool(&ctx->associationRecords, ctx->associationPool, sizeof(TMmsAssociation), MMS_POOL_ASSOCIATIONS,
              ctx->associationUsed);
    // One pool serves both request items and alternate access nodes; a slot is large enough for
    // either.
    SetUpPool(&ctx->itemRecords, ctx->itemPool, sizeof(TMmsItemSlot), MMS_POOL_ITEMS, ctx->itemUsed);
}

// Call it once before any association is allocated: it empties the list and marks all pool records
// free. The mutex is taken again inside MmsContextInitPools, so it must allow the same thread to
// lock it twice.
void MmsContextInit(TMmsClientContext* ctx, TpProvider* provider, MmsConnection* machine)
{
    mmsc::TLock g(ctx->mutex);
    ctx->associations = nullptr;
    ctx->machine = machine;
    ctx->nextInvokeId = 1;
    ctx->provider = provider;
    MmsContextInitPools(ctx);
    ctx->workEvent.Open();
    if (machine)
        machine->client = ctx;
}

// Gives back the associations in state 12 and returns how many there were. Pointers to them are
// stale afterwards, and MmsWaitResponse then answers false for such a record as long as it has not
// been taken again.
int MmsContextPurge(TMmsClientContext* ctx)
{
    mmsc::TLock g(ctx->mutex);
    int purged = 0;
    for (TMmsAssociation* a = ctx->associations; a;) {
        // Saved first because MmsFreeAssociation unlinks the record and sets its next to null,
        // which would end the walk early.
        TMmsAssociation* next = a->next;
        if (a->state == 12) {
            MmsFreeAssociation(ctx, a);
            ++purged;
        }
        a = next;
    }
    return purged;
}

// The record is not cleared as a whole, so each field that must not carry over from an earlier
// user is set here. It is not on the context's list yet; MmsInitiate adds it.
TMmsAssociation* MmsAllocAssociation(TMmsClientContext* ctx)
{
    mmsc::TLock g(ctx->mutex);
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

// Prepares a record for another use without giving it back. A null parameter block leaves the
// values already stored, and timeoutMs is kept as well. Links are overwritten, not released, so
// the association must have no transport and no queued requests at this point.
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
    a->refusedResult = 0;
    // -1 stands for no diagnostic received; IndicateInitiateRefused overwrites it.
    a->refusedDiagnostic = -1;
    mmsc::Stamp(a);
    return 0;
}

void MmsFreeAssociation(TMmsClientContext* ctx, TMmsAssociation* a)
{
    mmsc::TLock g(ctx->mutex);
    // Unlinked before the record returns to the pool, or the list would lead into a record that
    // the next MmsAllocAssociation hands to somebody else.
    MmsContextRemoveAssociation(ctx, a);
    a->responseEvent.Close();
    ctx->associationRecords.ops->giveBack(&ctx->associationRecords, a);
}

// Adding a record that is already listed changes nothing, not even its state. A new one goes to
// the front with state 0, which is why MmsInitiate sets state 1 only after this call.
void MmsContextAddAssociation(TMmsClientContext* ctx, TMmsAssociation* a)
{
    mmsc::TLock g(ctx->mutex);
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
    mmsc::TLock g(ctx->mutex);
    // Walks the links instead of the records, so removing the first entry needs no special case.
    for (TMmsAssociation** pp = &ctx->associations; *pp; pp = &(*pp)->next) {
        if (*pp == a) {
            *pp = a->next;
            a->next = nullptr;
            return true;
        }
    }
    return false;
}

// Cuts the association loose from its transport. Calling it again does nothing, since a->transport
// is null by then.
void MmsReleaseConnection(TMmsAssociation* a)
{
    TpConnection* tc = a->transport;
    // Cleared before the disconnect, so BoundAssociation no longer matches this association to the
    // transport while the connection goes down.
    a->transport = nullptr;
    if (!tc)
        return;
    // The connection record may have been bound to another association since; its transport link
    // is then left alone.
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
    mmsc::TLock g(ctx->mutex);
    TMmsRequest* r = static_cast<TMmsRequest*>(ctx->requestPool.ops->take(&ctx->requestPool));
    if (!r)
        return nullptr;
    // Services rely on zeroed fields: a handler that is never set stays null, and FailRequest
    // skips it.
    std::memset(r, 0, sizeof(*r));
    r->association = a;
    return r;
}

// Frees the request with its items and their access trees. The request must already be off the
// association's list, because nothing here unlinks it; MmsTakeRequest, MmsFailAll and
// MmsExpireRequests do that first.
void MmsFreeRequest(TMmsAssociation* a, TMmsRequest* r)
{
    if (!a || !r || !a->context)
        return;
    TMmsClientContext* ctx = a->context;
    mmsc::TLock g(ctx->mutex);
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
    mmsc::TLock g(ctx->mutex);
    void* p = ctx->itemRecords.ops->take(&ctx->itemRecords);
    // Clears the whole slot and not just the type asked for, since its last use may have been the
    // other type.
    if (p)
        std::memset(p, 0, sizeof(TMmsItemSlot));
    return p;
}

void FreeSlot(TMmsAssociation* a, void* p)
{
    if (!a || !a->context || !p)
        return;
    TMmsClientContext* ctx = a->context;
    mmsc::TLock g(ctx->mutex);
    ctx->itemRecords.ops->giveBack(&ctx->itemRecords, p);
}

} // namespace

TMmsRequestItem* MmsAllocItem(TMmsAssociation* a)
{
    return static_cast<TMmsRequestItem*>(AllocSlot(a));
}

// The access tree hangs on the item alone, so it has to go first; once the slot is back in the
// pool, its nodes could no longer be found.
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

// Appends, because the order of the items is the order in which FailRequest reports them.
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

// Hands the request to the association, which owns it until it is taken, expired or failed.
// outstanding must change together with the list, as MmsCheckReady compares it with the peer's
// limit.
int MmsQueueRequest(TMmsRequest* r, TMmsAssociation* a)
{
    mmsc::TLock g(a->listMutex);
    r->next = nullptr;
    if (a->tail)
        a->tail->next = r;
    else
        a->head = r;
    a->tail = r;
    ++a->outstanding;
    return 0;
}

// Unlinks the request and passes it to the caller, who must end it with MmsFreeRequest. Null means
// that no request waits under this id, for example because it expired before the answer came.
TMmsRequest* MmsTakeRequest(TMmsAssociation* a, uint32_t invokeId)
{
    if (!a)
        return nullptr;
    mmsc::TLock g(a->listMutex);
    TMmsRequest* prev = nullptr;
    for (TMmsRequest* r = a->head; r; prev = r, r = r->next) {
        if (r->invokeId != invokeId)
            continue;
        if (prev)
            prev->next = r->next;
        else
            a->head = r->next;
        // Taking the last entry moves the tail back to its predecessor, or to null when the list
        // is now empty. Otherwise the next MmsQueueRequest would append to a record that has left
        // the list.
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

// Ends everything the association has open with one error. In state 4 with three requests queued,
// each of the three is failed and freed, then the transport is released, the state becomes 0 and
// concludeHandler is called if one is set. In states 1, 2 and 13 initiateHandler is called
// instead; from 7 to 12 neither is.
void MmsFailAll(MmsConnection* mc, TMmsAssociation* a, int error)
{
    TMmsRequest* list;
    {
        // The list is detached in one step and the mutex released before any handler runs, so a
        // handler can queue or look up requests without changing the list being walked.
        mmsc::TLock g(a->listMutex);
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
            mmsc::TLock g(ctx->mutex);
            if (mc)
                mc->association = a;
            FailRequest(a, r, error);
        }
        MmsFreeRequest(a, r);
    }
    MmsReleaseConnection(a);
    // Set again after the loop, because a request handler may have made calls that changed it.
    a->lastError = error;
    int s = a->state;
    if (s == 1 || s == 2 || s == 13) {
        // State 0 comes before the handler, so the handler finds the association idle and may
        // start a new initiate from there.
        a->state = 0;
        CallInitiate(a, error);
    } else if (s >= 3 && s <= 6) {
        a->state = 0;
        CallConclude(a, error);
    } else if (s >= 7 && s <= 12) {
        a->state = 0;
    }
}

// Works in two steps: overdue requests are moved to a private list under listMutex, then failed
// and freed without it. The association stays up; an answer that arrives late finds no request
// under its id.
void MmsExpireRequests(MmsConnection* mc, TMmsAssociation* a)
{
    TClockStamp now{};
    ClockNow(&now);
    TMmsRequest* expired = nullptr;
    // Points at the link to fill next, so the expired requests keep the order in which they were
    // queued.
    TMmsRequest** tail = &expired;
    {
        mmsc::TLock g(a->listMutex);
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
                // prev moves on only past requests that stay; after a removal it must still name
                // the last one kept.
                prev = r;
            }
            r = next;
        }
    }
    while (expired) {
        TMmsRequest* r = expired;
        expired = r->next;
        {
            mmsc::TLock g(a->context->mutex);
            (void)mc;
            FailRequest(a, r, MMS_E_TIMEOUT);
        }
        MmsFreeRequest(a, r);
    }
}

namespace {

// Gives the three encoders one signature, so SendFromPass can handle the buffer, the state and the
// write for all of them.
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
    // The encode buffer is shared by all associations of the context, so the mutex is held from
    // encoding until the transport has taken the bytes.
    mmsc::TLock g(ctx->mutex);
    ctx->machine = a->connection;
    BerCoder c{};
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    if (!enc(a, &c))
        return false;
    // The new state is set before the write and taken back if the transport does not accept the
    // whole PDU. That case still returns true: the association is in its old state, and a later
    // pass encodes and sends again.
    int old = a->state;
    a->state = newState;
    mmsc::Stamp(a);
    uint16_t n = BerEncodedLength(&c);
    if (TpWriteTsdu(BerEncodedData(&c), n, a->transport, a->provider) != n)
        a->state = old;
    mmsc::Signal(ctx);
    return true;
}

// Fails every request of the association, then restarts its state timer.
void FailStamped(MmsConnection* mc, TMmsAssociation* a, int error)
{
    MmsFailAll(mc, a, error);
    mmsc::Stamp(a);
}

bool Elapsed(TMmsAssociation* a, const TClockStamp& now)
{
    return ClockElapsed(&a->stateTimer, &now, a->timeoutMs);
}

} // namespace

// Moves each enabled association on by at most one step. The usual path is 1 (waiting for the
// transport), 2 (initiate to send), 13 (initiate sent), 3 and 4 (usable), 6 (conclude sent), 7
// (release to send), 8 (release sent), 9 (disconnect to start), 10 (disconnecting). The steps 1 to
// 2, 13 to 3, 6 to 7 and 8 to 9 come from the transport events and confirmations, not from the
// pass.
int MmsContextPass(TMmsClientContext* ctx)
{
    TClockStamp now{};
    ClockNow(&now);
    // Records in state 12 go before the walk starts, so the loop below does not have to free the
    // entry it stands on.
    MmsContextPurge(ctx);
    for (TMmsAssociation* a = ctx->associations; a; a = a->next) {
        if (!a->enabled || !a->provider)
            continue;
        MmsConnection* mc = a->connection;
        switch (a->state) {
        case 1:
            if (!a->transport) {
                mmsc::Stamp(a);
                MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
            } else if (Elapsed(a, now)) {
                FailStamped(mc, a, MMS_E_TIMEOUT);
            }
            break;
        case 2:
            if (!a->transport) {
                FailStamped(mc, a, MMS_E_TRANSPORT_CLOSED);
            } else if (TpCanWriteTsdu(200, a->transport, a->provider)) {
                if (!SendFromPass(a, PassInitiate, 13)) {
                    FailStamped(mc, a, MMS_E_ENCODE);
                }
            }
            break;
        // These three states only wait for the other side; the pass has nothing to send and merely
        // watches timeoutMs, counted from the last Stamp.
        case 13:
        case 8:
        case 10:
            if (Elapsed(a, now)) {
                FailStamped(mc, a, MMS_E_TIMEOUT);
            }
            break;
        // State 3 lasts from the confirmed initiate to the next pass. Requests are accepted in it
        // already, but their deadlines are checked only from state 4 on.
        case 3:
            a->state = 4;
            mmsc::Stamp(a);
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
            // The conclude has a deadline of its own, set from the timeout given to MmsConclude,
            // so timeoutMs does not count here.
            if (ClockCompare(&a->concludeDeadline, &now) < 0) {
                FailStamped(mc, a, MMS_E_TIMEOUT);
            }
            break;
        case 7:
            if (!a->transport) {
                FailStamped(mc, a, MMS_E_TRANSPORT_CLOSED);
            } else if (TpCanWriteTsdu(100, a->transport, a->provider)) {
                SendFromPass(a, PassRelease, 8);
            }
            break;
        case 9:
            // State 10 is set before the disconnect so that events during the call see it. It goes
            // back to 9, for another try, only if it is still 10; a state set in the meantime is
            // kept.
            a->state = 10;
            if (a->transport && TpDisconnectFrom(a->transport, a->provider))
                mmsc::Stamp(a);
            else if (a->state == 10)
                a->state = 9;
            mmsc::Signal(ctx);
            break;
        case 11: MmsReleaseConnection(a); break;
        default: break;
        }
    }
    return 1;
}

namespace {

// Keeps the smaller of two waits, where a negative value means no timer. From -1, a wait of 500
// gives 500, then 200 gives 200, and a further -1 leaves 200.
void EarlierTimer(int32_t* next, int32_t ms)
{
    if (ms >= 0 && (*next < 0 || ms < *next))
        *next = ms;
}

} // namespace

// Tells how long the caller may sleep before MmsContextPass has something to do: 0 for at once, -1
// for no timer at all. Its cases mirror those of the pass, so a state added there needs its wait
// here too, or the work is left until some other event wakes the caller.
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
            // Each request has its own deadline and the list is not sorted by it, so the whole
            // list is searched for the earliest.
            mmsc::TLock g(a->listMutex);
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

// Sleeps until the socket is ready, the abort descriptor fires, a timer of either layer falls due
// or the caller's deadline passes. With timers at 300 and 120 ms and 5000 ms left, it waits 120 ms
// and reports PeerReady; with 50 ms left, it waits 50 ms and reports PeerTimedOut.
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
    // Without a descriptor there is nothing to poll, yet the wait must still end on the abort
    // descriptor or the time limit.
    const com::io::PeerWaitResult r = fd >= 0 ? com::io::WaitForPeer(fd, events, abortFd, until)
                                              : com::io::PauseUnlessAborted(abortFd, until);
    return r == com::io::PeerTimedOut && timerFirst ? com::io::PeerReady : r;
}

namespace {

// The association bound to a transport record, while it still uses it.
TMmsAssociation* BoundAssociation(TpConnection* tc)
{
    MmsConnection* mc = tc ? static_cast<MmsConnection*>(tc->mmsConnection) : nullptr;
    TMmsAssociation* a = mc ? mc->association : nullptr;
    return a && a->transport == tc ? a : nullptr;
}

// The association's transport is gone: its requests fail, the connection
// record starts again for the context.
void TransportGone(TMmsClientContext* ctx, TMmsAssociation* a)
{
    // Must come before the reset: the handlers called from here still see the connection's values,
    // and FailRequest stores the invoke id in it.
    FailStamped(a->connection, a, MMS_E_TRANSPORT_CLOSED);
    if (a->connection)
        ResetAssociationParameters(a->connection), a->connection->client = ctx;
    // Wakes a thread in MmsWaitResponse, which would otherwise sleep on until its own time-out.
    a->responseEvent.Signal();
}

// Runs event(a) under the context's mutex for the association bound to the
// transport record; false when none is.
template <typename F>
bool OnBoundAssociation(TMmsClientContext* ctx, TpConnection* tc, F event)
{
    mmsc::TLock g(ctx->mutex);
    TMmsAssociation* a = BoundAssociation(tc);
    if (!a)
        return false;
    event(a);
    return true;
}

} // namespace

// Only moves the association to state 2. The initiate itself is sent by the next MmsContextPass,
// which the work event asks for.
bool MmsOnTransportUp(TMmsClientContext* ctx, TpConnection* tc)
{
    return OnBoundAssociation(ctx, tc, [ctx](TMmsAssociation* a) {
        a->state = 2;
        mmsc::Stamp(a);
        mmsc::Signal(ctx);
        a->responseEvent.Signal();
    });
}

bool MmsOnTransportLost(TMmsClientContext* ctx, TpConnection* tc)
{
    return OnBoundAssociation(ctx, tc, [ctx](TMmsAssociation* a) {
        a->transport = nullptr; // the transport record is going: nothing to disconnect
        TransportGone(ctx, a);
        a->state = 0;
    });
}

// Here the transport record still exists, so it is released properly first. The release inside
// MmsFailAll then finds no transport and does nothing.
bool MmsOnTransportClosed(TMmsClientContext* ctx, TpConnection* tc)
{
    return OnBoundAssociation(ctx, tc, [ctx](TMmsAssociation* a) {
        MmsReleaseConnection(a);
        TransportGone(ctx, a);
    });
}

// Drops the association at once and calls no handler; the caller knows already. The return value
// is 0 although lastError is set to MMS_E_STATE for anyone who looks at it later.
int MmsCancelAssociation(TMmsAssociation* a)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    if (!a->context)
        return MMS_E_PARAMETER;
    mmsc::TLock g(a->context->mutex);
    if (a->connection)
        ResetAssociationParameters(a->connection);
    a->state = 0;
    a->lastError = MMS_E_STATE;
    mmsc::Stamp(a);
    MmsReleaseConnection(a);
    return 0;
}

namespace {

// Separates the three ends of a wait: 1 is a signal and gives true, -1 is an abort and sets the
// flag, anything else is a time-out and gives false with the flag clear.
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
    // Compared as integers, because ordering pointers that may lie in different arrays is not
    // defined in C++. The index then selects the used flag of the record.
    uintptr_t first = reinterpret_cast<uintptr_t>(ctx->associationPool);
    uintptr_t at = reinterpret_cast<uintptr_t>(a);
    if (at < first)
        return false;
    size_t index = (at - first) / sizeof(TMmsAssociation);
    return index < MMS_POOL_ASSOCIATIONS && ctx->associationUsed[index];
}

bool MmsWaitWork(TMmsClientContext* ctx, int32_t timeoutMs, int abortFd, bool* aborted)
{
    // Cleared first, so the flag is valid even when the null check ends the call before any wait.
    if (aborted)
        *aborted = false;
    return ctx && WaitOn(ctx->workEvent, timeoutMs, abortFd, aborted);
}

// Returns false at once for a record that has gone back to the pool, instead of waiting on its
// closed event. True says only that something happened; the state and lastError tell what.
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
        mmsc::Stamp(a);
        return MMS_E_NO_TRANSPORT;
    }
    if ((a->state == 3 || a->state == 4) && a->connection) {
        // A limit of 0 from the peer is read as 1, or no request could ever be sent. With a limit
        // of 6, a sixth request passes while five are outstanding and the next one gets
        // MMS_E_TOO_MANY.
        uint32_t limit = a->connection->maxCalled ? a->connection->maxCalled : 1;
        if (a->state == 4 && uint32_t(a->outstanding) >= limit)
            return MMS_E_TOO_MANY;
        if (!TpCanWriteTsdu(200, a->transport, a->provider))
            return MMS_E_FLOW;
        return 0;
    }
    return MMS_E_STATE;
}

// Takes over the request in either case: it is queued on success and freed on failure, so the
// caller must not touch it after an error. The request is null for PDUs that have no entry in the
// list, such as conclude and abort.
int MmsSendRequest(BerCoder* c, TMmsRequest* r, TMmsAssociation* a)
{
    const uint8_t* data = BerEncodedData(c);
    uint16_t n = BerEncodedLength(c);
    // Held across the write and the queueing. An answer handled by another thread has to wait for
    // this mutex in MmsTakeRequest and so cannot look for the request before it is on the list.
    mmsc::TLock g(a->listMutex);
    // Only a write of the full length counts. Anything less is reported as a flow error, which the
    // caller may answer by trying again later.
    if (a->transport && TpWriteTsdu(data, n, a->transport, a->provider) == n) {
        if (r)
            MmsQueueRequest(r, a);
        mmsc::Signal(a->context);
        a->lastError = 0;
        return 0;
    }
    if (r)
        MmsFreeRequest(a, r);
    a->lastError = MMS_E_FLOW;
    return MMS_E_FLOW;
}

// Gives a request that already holds one empty item, or nothing: when the item pool is exhausted,
// the request goes back as well. The error is written only on failure.
TMmsRequest* mmsc::RequestWithItem(TMmsAssociation* a, int* error)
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

// Common entry check of the services. Every error is also left in lastError, except for a null
// association, which has no place to keep it.
int mmsc::Precheck(TMmsAssociation* a)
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

int mmsc::CheckBuilding(const TMmsRequest* r)
{
    if (!r)
        return MMS_E_NO_REQUEST;
    if (!r->association)
        return MMS_E_NO_ASSOCIATION;
    return 0;
}

// Checks everything before it links the item, so after an error the request is unchanged and still
// belongs to the caller. The name is copied into the item.
int mmsc::AddNamedItem(TMmsRequest* r, const TObjectName* name, MmsItemHandler h, void* user,
                       TMmsRequestItem** out)
{
    int e = mmsc::CheckBuilding(r);
    if (e)
        return e;
    if (!mmsc::NameFits(name))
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

// Null can mean a bad name, an empty request pool or an empty item pool. A request already taken
// is given back before the return, so the caller has nothing to clean up.
TMmsRequest* mmsc::CreateNamed(TMmsAssociation* a, int kind, int32_t argument, const TObjectName* first)
{
    if (!mmsc::NameFits(first))
        return nullptr;
    TMmsRequest* r = MmsAllocRequest(a);
    if (!r)
        return nullptr;
    r->kind = kind;
    r->argument = argument;
    if (mmsc::AddNamedItem(r, first, nullptr, nullptr, nullptr)) {
        MmsFreeRequest(a, r);
        return nullptr;
    }
    return r;
}

// Starts the association and returns; 0 means only that the connection is on its way. The outcome
// comes through the handler or MmsWaitResponse. The pointers ip, ap and addr are read without a
// check and must not be null.
int MmsInitiate(TMmsAssociation* a, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                const MmsAddresses* addr, MmsAssociationHandler handler, void* user, int32_t timeoutMs)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    TMmsClientContext* ctx = a->context;
    if (!ctx || !ctx->machine)
        return a->lastError = MMS_E_NO_CONTEXT;
    // While a transport is still attached, only the states 0, 11 and 12 allow a new start. Without
    // one, any old state is dropped, as nothing is left that it could refer to.
    if (a->transport) {
        if (a->state == 11)
            a->state = 0;
        else if (a->state != 0 && a->state != 12)
            return a->lastError = MMS_E_STATE;
    } else {
        a->state = 0;
        mmsc::Stamp(a);
    }
    a->initiate = *ip;
    a->acse = *ap;
    a->addresses = *addr;
    a->initiateHandler = handler;
    a->initiateUser = user;
    TClockStamp now{};
    ClockNow(&now);
    a->initiateDeadline = ClockAddMs(now, timeoutMs);
    mmsc::Stamp(a);
    mmsc::TLock g(ctx->mutex);
    TpConnection* tc = TpConnectTo(addr->remoteAddress, addr->remoteTsap, a->provider);
    if (!tc)
        return a->lastError = MMS_E_NO_TRANSPORT;
    if (tc->state == TP_CLOSING)
        return a->lastError = MMS_E_CLOSING;
    MmsConnection* mc = ctx->machine;
    // Resets the record and binds it to this association, so the PDU size and the transport have
    // to be set after it.
    InitAssociationParameters(mc, a);
    mc->localDetail = ip->maxPduSize;
    mc->transport = tc;
    // These links form the chain that BoundAssociation follows from the transport to the
    // association and back. If one is missing, MmsOnTransportUp finds nobody and the association
    // stays in state 1 until its time-out.
    a->connection = mc;
    a->transport = tc;
    tc->mmsConnection = mc;
    tc->fileParams = &mc->fileParams;
    MmsContextAddAssociation(ctx, a);
    a->enabled = 1;
    a->state = 1;
    mmsc::Signal(ctx);
    a->lastError = 0;
    return 0;
}

// Sends the conclude directly instead of leaving it to the pass. It needs state 3 or 4, since
// Precheck refuses all others; the handler hears of the confirmation from ConfirmConclude and of a
// time-out from MmsFailAll.
int MmsConclude(TMmsAssociation* a, MmsAssociationHandler handler, void* user, int32_t timeoutMs)
{
    int e = mmsc::Precheck(a);
    if (e)
        return e;
    TMmsClientContext* ctx = a->context;
    mmsc::TLock g(ctx->mutex);
    BerCoder c{};
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    if (!EncodeConcludeRequest(a->connection, &c))
        return a->lastError = MMS_E_ENCODE;
    a->concludeHandler = handler;
    a->concludeUser = user;
    TClockStamp now{};
    ClockNow(&now);
    a->concludeDeadline = ClockAddMs(now, timeoutMs);
    int old = a->state;
    // Set before the PDU leaves, because ConfirmConclude accepts an answer only in state 6. A
    // failed write restores the old state, and the association can still be used.
    a->state = 6;
    mmsc::Stamp(a);
    int r = MmsSendRequest(&c, nullptr, a);
    if (r)
        a->state = old;
    return r;
}

// Sends the abort PDU and no more: the state, the queued requests and the transport stay as they
// are. Precheck applies, so it works only in states 3 and 4.
int MmsAbort(TMmsAssociation* a, int source, int diagnostic, bool wrap)
{
    int e = mmsc::Precheck(a);
    if (e)
        return e;
    TMmsClientContext* ctx = a->context;
    mmsc::TLock g(ctx->mutex);
    BerCoder c{};
    BerInitEncoder(&c, ctx->encode, sizeof(ctx->encode));
    if (!EncodeAbort(a->connection, &c, source, diagnostic, wrap))
        return a->lastError = MMS_E_ENCODE;
    return MmsSendRequest(&c, nullptr, a);
}

int MmsNotImplemented()
{
    return MMS_E_NO_CONTEXT;
}

// ---------------------------------------------------------------- confirmations

TMmsRequestItem* mmsc::FirstResultItem(TMmsRequest* r)
{
    return r->kind == MMS_RQ_WRITE && r->argument == 1 && r->head ? r->head->next : r->head;
}

// Bit mask for InitResult: 1 passes on the domain of the first item, 2 its item name, 3 both and 0
// neither.
int mmsc::ResultNames(int kind)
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

// Fills in what a result has in common for all services. The names are pointers into the request's
// first item, so a handler that needs them longer than the call must copy them; an empty name
// stays null.
void mmsc::InitResult(TMmsResult* res, TMmsRequest* r)
{
    std::memset(res, 0, sizeof(*res));
    res->kind = r->kind;
    res->action = MMS_ACTION_END;
    res->moreFollows = 1;
    int names = mmsc::ResultNames(r->kind);
    if (!r->head)
        return;
    if ((names & 1) && r->head->name.domain[0])
        res->domain = r->head->name.domain;
    if ((names & 2) && r->head->name.item[0])
        res->item = r->head->name.item;
}

bool mmsc::IntOf(const BerCoder* snapshot, int32_t* out)
{
    return snapshot && BerIntegerContent(snapshot, out) == 1;
}

bool mmsc::UnsignedOf(const BerCoder* snapshot, uint32_t* out)
{
    return snapshot && BerUnsignedContent(snapshot, out) == 1;
}

// Any value other than 0 becomes 1. On failure the output is not written.
bool mmsc::FlagOf(const BerCoder* snapshot, int32_t* out)
{
    int32_t v = 0;
    if (!mmsc::IntOf(snapshot, &v))
        return false;
    *out = v != 0;
    return true;
}

// An element that is absent is valid and takes the default given by the caller; one that is
// present but cannot be decoded gives false.
bool mmsc::MoreFollowsOf(const BerCoder* snapshot, int* out, int absent)
{
    *out = absent;
    if (!snapshot)
        return true;
    int32_t v = 0;
    if (!mmsc::IntOf(snapshot, &v))
        return false;
    *out = v != 0;
    return true;
}

// The services whose answer is a NULL.
void mmsc::ConfirmWithoutResults(MmsConnection* mc, int kind)
{
    mmsc::TPending p(mc, kind);
    if (p.request)
        p.Complete();
}

void mmsc::ConfirmList(MmsConnection* mc, int kind, const BerCoder* list, const BerCoder* moreFollows)
{
    mmsc::TPending p(mc, kind);
    // The default for an absent moreFollows depends on the service: 0 for a file directory, 1 for
    // the other lists. A wrong default would make the caller ask for more than there is, or stop
    // early.
    int absent = kind == MMS_RQ_FILE_DIRECTORY ? 0 : 1;
    if (!p.request || !list || !mmsc::MoreFollowsOf(moreFollows, &p.result.moreFollows, absent))
        return;
    p.result.list = *list;
    p.result.hasList = true;
    p.Complete();
}

// Reports one failed request to its handlers. It neither unlinks nor frees the request; that is
// left to the caller, who must do it after this call because the result points into the request.
void FailRequest(TMmsAssociation* a, TMmsRequest* r, int error)
{
    if (!a || !r)
        return;
    a->lastError = error;
    bool perItem = r->kind == MMS_RQ_READ || r->kind == MMS_RQ_WRITE;
    // Reads and writes go on even without a handler for the request, since their items may have
    // handlers of their own.
    if (!r->handler && !perItem)
        return;
    // Lets a handler find in the connection record the id of the request that failed, as it would
    // after a real answer.
    if (a->connection)
        a->connection->invokeId = r->invokeId;
    if (r->kind == MMS_RQ_DOWNLOAD) {
        StackTrace("Download services not implemented\n", MMS_TRACE_DEBUG);
        return;
    }
    if (r->kind < MMS_RQ_STATUS || r->kind > MMS_RQ_WRITE_JOURNAL)
        return;
    TMmsResult res{};
    mmsc::InitResult(&res, r);
    if (perItem) {
        // Reads and writes are reported as a frame: the request handler with BEGIN, then each item
        // with a null value and the error, then the request handler with END. Other kinds get the
        // single END call.
        res.action = MMS_ACTION_BEGIN;
        if (r->handler)
            r->handler(a, r, &res, r->userData, error);
        for (TMmsRequestItem* i = mmsc::FirstResultItem(r); i; i = i->next)
            if (i->handler)
                i->handler(a, i, 1, nullptr, i->userData, error);
        res.action = MMS_ACTION_END;
    }
    if (r->handler)
        r->handler(a, r, &res, r->userData, error);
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
    // Two bytes hold the 11 bits of the first string and eleven bytes the 85 bits of the second,
    // so the caller must pass arrays of at least these sizes.
    std::memcpy(mc->cbb, cbb, 2);
    std::memcpy(mc->services, services, 11);
    TMmsAssociation* a = mc->association;
    if (!a)
        return;
    // Only an initiate that is still waiting is confirmed. After a time-out the state is 0 and a
    // late answer must not bring the association back to life.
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
    // Moves on to state 7, from which the next pass sends the release. The handler is told of
    // success here already, before the release and the disconnect have taken place.
    if (a->state == 6) {
        a->state = 7;
        mmsc::Stamp(a);
        a->responseEvent.Signal();
        CallConclude(a, 0);
    }
}

// State 9 makes the next pass start the disconnect. In any other state the confirmation is
// ignored.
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
    // Called before MmsFailAll, so the handler still sees the old state and the queued requests.
    // These then fail with the same error as after a lost transport.
    if (a->abortHandler)
        a->abortHandler(a, source, diagnostic, a->abortUser);
    MmsFailAll(mc, a, MMS_E_TRANSPORT_CLOSED);
}

void IndicateInitiateRefused(MmsConnection* mc, int32_t result, int32_t diagnostic)
{
    // The peer refused the association: the initiate fails now instead of
    // waiting for its time-out.
    TMmsAssociation* a = mc->association;
    // Stored before MmsFailAll, whose call of initiateHandler is the first chance for the user to
    // read the reason.
    if (a) {
        a->refusedResult = result;
        a->refusedDiagnostic = diagnostic;
    }
    if (a && (a->state == 1 || a->state == 2 || a->state == 13))
        MmsFailAll(mc, a, MMS_E_REJECTED);
}

void IndicateServiceError(MmsConnection* mc, int errorClass, int code)
{
    TMmsAssociation* a = mc->association;
    if (!a || !a->context)
        return;
    // Taken off the list before the hook runs. The hook is called even when no request has this
    // id, so it must accept a null request, and it must not free the one it gets, which is still
    // used below.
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
    // The hook gets the invoke id in any case, but it means something only when hasInvokeId is
    // true; otherwise it is left over from an earlier PDU.
    if (a->context->onReject)
        a->context->onReject(a, kind, code, hasInvokeId, mc->invokeId, a->context->hookUser);
    // Without an id the reject cannot be tied to a request, so none is failed; the one concerned
    // ends through its deadline.
    if (!hasInvokeId)
        return;
    TMmsRequest* r = MmsTakeRequest(a, mc->invokeId);
    if (r) {
        FailRequest(a, r, MMS_E_REJECTED);
        MmsFreeRequest(a, r);
        a->responseEvent.Signal();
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

// Writes exactly count bits; with 11, the last five bits of the second byte keep their old values.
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

// Compares like strcmp, so 0 means a match, and a null pattern matches nothing. A '*' accepts the
// rest of the name, and '!' accepts a '$' with all that follows or the end of the name: "AB!"
// matches both "AB" and "AB$C", but not "ABC".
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
    // Texts of different lengths differ from the start: lengths 3 and 4 give 7, and since the loop
    // only adds bits, diff cannot return to 0. The shorter text is padded with zeros so that the
    // loop always runs over the longer length.
    unsigned diff = unsigned(la ^ lb);
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

} // namespace

// Returns 1 when the association may go on and records that in authenticated, which
// BuildInitiateResponse checks later. Modes 0 and 2 ask for nothing, mode 1 needs a matching
// login, and any other mode is refused with refusal left at 0.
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
    // The refusal is set before each check, so an early return already carries the right reason: 3
    // for the mechanism, 5 for a missing or wrong value.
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
        // An unused entry is empty and must not match an empty value, hence the test of used. If
        // two entries are equal, the later one gives the index.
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

// The sign of the return value tells the caller what is in the buffer: positive is the length of
// an acceptance, negative the length of a refusal, and -1 also stands for an encoding error.
int BuildInitiateResponse(MmsConnection* mc, uint32_t localDetail, uint32_t maxCalling, uint32_t maxCalled,
                          uint32_t nesting, uint32_t version, const uint8_t* cbb, const uint8_t*)
{
    BerCoder* o = &mc->out;
    // The answer is the smallest of the peer's proposal, the stack's limit and localMaxPdu. The
    // last must be set beforehand, as a 0 would bring the size down to 0; that is why resets
    // between associations keep it.
    uint32_t detail = localDetail < MMS_MAX_LOCAL_DETAIL ? localDetail : MMS_MAX_LOCAL_DETAIL;
    if (detail > mc->localMaxPdu)
        detail = mc->localMaxPdu;
    uint32_t nest = nesting < 6 ? nesting : 6;
    const MmsResponderTable* t = mc->responder;
    // An association that asks for a password is refused when the initiate
    // did not come through an authenticated AARQ.
    bool refuse = !t || (mc->authMode == 1 && !mc->authenticated);
    // The check gets the size and the nesting by pointer and may change them. It runs after the
    // limits are applied, so its values are used as they are.
    if (!refuse && t->initiateCheck && !t->initiateCheck(&detail, &nest, mc, t->user))
        refuse = true;
    if (refuse) {
        uint16_t n = BerPutTaggedInteger(0x88, 0, o);
        return -int(BerPutTagLength(0xA0, n, o));
    }
    mc->localDetail = detail;
    // Values offered by the peer are lowered but never raised: 10 becomes 6, and 4 stays 4.
    mc->maxCalling = maxCalling < 6 ? maxCalling : 6;
    mc->maxCalled = maxCalled < 6 ? maxCalled : 6;
    mc->nesting = nest;
    mc->version = version > 0 ? 1 : version;
    AndBits(cbb, t->localCbb, mc->cbb, 11);
    std::memcpy(mc->services, t->localServices, 11);
    // The encoder fills its buffer from the end, so the fields are put in reverse order and each
    // tag and length follows the content it encloses. The running sums d and n supply those
    // lengths; a field added here must be counted in the right one.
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

// Returns 0 when the association may end, the positive length of an error PDU when it may not, and
// -1 without an answer when no association is open.
int HandleConcludeRequest(MmsConnection* mc)
{
    BerCoder* o = &mc->out;
    if (mc->state != 1) {
        o->error |= MMS_OUT_SILENT;
        return -1;
    }
    int code = -1;
    // Requests still in work block the conclude with code 1 before the responder is asked; a
    // refusal by the responder itself gives code 0.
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
    // The record is ready for another initiate at once. The reset also clears authenticated, so
    // the next association has to present its password again.
    ResetAssociationParameters(mc);
    mc->client = client;
    mc->localMaxPdu = localMax;
    return 0;
}
