// What the MMS client's service families share: the record helpers, the one
// path of a confirmed request (check the association, build the request
// record, encode with the next invoke id, queue and send), and the lookup of
// the request an answer completes.  Not for callers outside the client.
#pragma once

#include "src/mms/MmsClient.h"
#include "src/mms/MmsPdu.h"

#include <cstring>
#include <mutex>

namespace mmsc {

typedef std::lock_guard<std::recursive_mutex> TLock;

// Restarts the association's state timer.
void Stamp(TMmsAssociation* a);
// Wakes the context's work event (no context: nothing).
void Signal(TMmsClientContext* ctx);
// Copies in (null: empty) into out, cut to capacity - 1 characters.
void CopyName(char* out, size_t capacity, const char* in);
bool NameFits(const TObjectName* n);
TMmsRequest* FindRequest(TMmsAssociation* a, uint32_t invokeId);

// 0 when the association can take a request now, else the error (also left
// in lastError).
int Precheck(TMmsAssociation* a);
// A request that carries one item (names for the answer's handler).
TMmsRequest* RequestWithItem(TMmsAssociation* a, int* error);
// 0 while a request is being built: it exists and has its association.
int CheckBuilding(const TMmsRequest* r);
// Adds a named item (the name must fit) with its handler; *out (may be
// null) gets the item.
int AddNamedItem(TMmsRequest* r, const TObjectName* name, MmsItemHandler h, void* user,
                 TMmsRequestItem** out);
// A request of the kind whose first item is the given name (a list, a
// domain); null when the name does not fit or records run out.
TMmsRequest* CreateNamed(TMmsAssociation* a, int kind, int32_t argument, const TObjectName* first);

// The common path of a confirmed request.  r may be given (built by a
// service) or is taken here.  encode(mc, coder, invokeId, r) writes the
// request; it gets r as given (null when taken here).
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
    BerCoder c{};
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
    TClockStamp now{};
    ClockNow(&now);
    r->deadline = ClockAddMs(now, timeoutMs);
    return MmsSendRequest(&c, r, a);
}

// A confirmed request of one item named name: the association is checked,
// then fits (false: 15), then the request is built, fill(r) adds what else it
// carries (an error gives the request back) and it is sent.
template <typename Fill, typename F>
int SendItemRequest(TMmsAssociation* a, int kind, int32_t argument, bool fits, const TObjectName& name,
                    MmsRequestHandler h, void* user, int32_t timeoutMs, Fill fill, F encode)
{
    int e = Precheck(a);
    if (e)
        return e;
    if (!fits)
        return a->lastError = MMS_E_PARAMETER;
    TMmsRequest* r = RequestWithItem(a, &e);
    if (!r)
        return a->lastError = e;
    r->head->name = name;
    if ((e = fill(r)) != 0) {
        MmsFreeRequest(a, r);
        return a->lastError = e;
    }
    return SendConfirmed(a, r, kind, h, user, timeoutMs, argument, nullptr, encode);
}

inline int NothingToAdd(TMmsRequest*)
{
    return 0;
}

// The same for a name that must fit, with encode(mc, coder, invokeId, name).
template <typename F>
int SendNameRequest(TMmsAssociation* a, int kind, const TObjectName* name, MmsRequestHandler h, void* user,
                    int32_t timeoutMs, F encode)
{
    const bool fits = NameFits(name);
    return SendItemRequest(a, kind, 0, fits, fits ? *name : TObjectName{}, h, user, timeoutMs, NothingToAdd,
                           [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                               return encode(mc, c, id, &rq->head->name);
                           });
}

// The send of a request built by its create and add calls: it needs
// minItems items (1 or 2: a list's name and a member).
template <typename F>
int SendBuilt(TMmsRequest* r, int kind, int minItems, int32_t argument, uint32_t* invokeOut,
              MmsRequestHandler h, void* user, int32_t timeoutMs, F encode)
{
    int e = CheckBuilding(r);
    if (e)
        return e;
    TMmsAssociation* a = r->association;
    if (!r->head || (minItems > 1 && !r->head->next))
        return a->lastError = MMS_E_NO_ITEMS;
    return SendConfirmed(a, r, kind, h, user, timeoutMs, argument, invokeOut, encode);
}

// ---- confirmations

// Which names of its request a service hands to its handler: 1 the domain,
// 2 the item name, 0 none (the service needs no request data).
int ResultNames(int kind);
void InitResult(TMmsResult* res, TMmsRequest* r);
// The item that takes the first result: a write of a named list keeps the
// list name in its first item.
TMmsRequestItem* FirstResultItem(TMmsRequest* r);
bool IntOf(const BerCoder* snapshot, int32_t* out);
bool UnsignedOf(const BerCoder* snapshot, uint32_t* out);
bool FlagOf(const BerCoder* snapshot, int32_t* out);
// An absent more-follows takes its default: TRUE, except in a file
// directory answer, where it defaults to FALSE.
bool MoreFollowsOf(const BerCoder* snapshot, int* out, int absent = 1);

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
        CallHandler(a, MMS_ACTION_END);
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
        CallHandler(a, MMS_ACTION_BEGIN);
        int k = 0;
        for (TMmsRequestItem* i = FirstResultItem(request); i && k < m_mc->itemCount; i = i->next, ++k)
            if (i->handler)
                i->handler(a, i, 1, &m_mc->items[k], i->userData, 0);
        Complete();
    }
    TMmsRequest* request = nullptr;
    TMmsResult result{};

private:
    void CallHandler(TMmsAssociation* a, int action)
    {
        result.action = action;
        if (request->handler)
            request->handler(a, request, &result, request->userData, 0);
    }

    MmsConnection* m_mc;
    std::unique_lock<std::recursive_mutex> m_lock;
};

// The services whose answer is a NULL.
void ConfirmWithoutResults(MmsConnection* mc, int kind);
// The services whose answer is a list and a more-follows flag.
void ConfirmList(MmsConnection* mc, int kind, const BerCoder* list, const BerCoder* moreFollows);

} // namespace mmsc
