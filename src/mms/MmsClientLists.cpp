// The MMS client's named variable lists: define, delete and the attributes
// of a list, with their confirmations.
#include "src/mms/MmsClientInternal.h"

#include <cstring>

// The list's own name becomes the first item; MmsDefineListSend relies on that position to tell it
// from the members.
TMmsRequest* MmsDefineListCreate(TMmsAssociation* a, const TObjectName* list)
{
    return mmsc::CreateNamed(a, MMS_RQ_DEFINE_LIST, 0, list);
}

int MmsDefineListAddItem(TMmsRequest* r, const TObjectName* member)
{
    return mmsc::AddNamedItem(r, member, nullptr, nullptr, nullptr);
}

int MmsDefineListSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs)
{
    // Two items are needed, the list name and one member. Without a member the call returns
    // MMS_E_NO_ITEMS and the request stays with the caller, who can still add to it. If the
    // association is not ready or encoding fails, the request is given back and r must not be used
    // again.
    return mmsc::SendBuilt(r, MMS_RQ_DEFINE_LIST, 2, 0, invokeIdOut, h, user, timeoutMs,
                           [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                               return EncodeDefineNamedVariableListRequest(mc, c, id, &rq->head->name,
                                                                           rq->head->next);
                           });
}

TMmsRequest* MmsDeleteListCreate(TMmsAssociation* a, int scope, const char* domain)
{
    // The first item holds the domain of the lists, the rest their names.
    if (domain && std::strlen(domain) > MMS_DOMAIN_LEN)
        return nullptr;
    // The length is tested before this copy because CopyName would cut a long domain and the
    // request would then name a different one. A null domain is stored as an empty string.
    TObjectName d{};
    d.scope = 1;
    mmsc::CopyName(d.domain, sizeof(d.domain), domain);
    // The scope travels as the request's argument, where MmsDeleteListSend reads it back; d.scope
    // stays 1 whatever scope was asked for.
    return mmsc::CreateNamed(a, MMS_RQ_DELETE_LIST, scope, &d);
}

int MmsDeleteListAddItem(TMmsRequest* r, const TObjectName* list)
{
    return mmsc::AddNamedItem(r, list, nullptr, nullptr, nullptr);
}

int MmsDeleteListSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs)
{
    // r may be null here, and SendBuilt reports that case through CheckBuilding.
    const int scope = r ? r->argument : 0;
    // The domain item alone is enough to send, and the encoder then gets null for the list names.
    return mmsc::SendBuilt(r, MMS_RQ_DELETE_LIST, 1, scope, invokeIdOut, h, user, timeoutMs,
                           [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                               return EncodeDeleteNamedVariableListRequest(
                                   mc, c, id, scope, rq->head->name.domain, rq->head->next);
                           });
}

int MmsGetListAttributes(TMmsAssociation* a, const TObjectName* name, MmsRequestHandler h, void* user,
                         int32_t timeoutMs)
{
    return mmsc::SendNameRequest(a, MMS_RQ_GET_LIST_ATTRIBUTES, name, h, user, timeoutMs,
                                 EncodeGetNamedVariableListAttributesRequest);
}

// ---------------------------------------------------------------- confirmations

void ConfirmDefineList(MmsConnection* mc)
{
    mmsc::ConfirmWithoutResults(mc, MMS_RQ_DEFINE_LIST);
}

void ConfirmDeleteList(MmsConnection* mc, const BerCoder* matched, const BerCoder* deleted)
{
    mmsc::TPending p(mc, MMS_RQ_DELETE_LIST);
    // The request is tested first, as the result is set up only when one was found. If a count
    // cannot be read, the request stays outstanding and its handler is not called.
    if (!p.request || !mmsc::UnsignedOf(matched, &p.result.matched) ||
        !mmsc::UnsignedOf(deleted, &p.result.deleted))
        return;
    p.Complete();
}

void ConfirmListAttributes(MmsConnection* mc, const BerCoder* deletable, const BerCoder* variables)
{
    mmsc::TPending p(mc, MMS_RQ_GET_LIST_ATTRIBUTES);
    if (!p.request || !variables || !mmsc::FlagOf(deletable, &p.result.deletable))
        return;
    // The result must be complete before Complete, which calls the handler with it.
    p.result.list = *variables;
    p.result.hasList = true;
    p.Complete();
}
