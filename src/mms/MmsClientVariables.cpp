// The MMS client's variable access: read and write of variables and of
// named lists, the items of such requests and their alternate access, with
// the confirmations.
#include "src/mms/MmsClientInternal.h"

#include <cstring>

namespace {

// A named item that carries the data a write sends.
int AddWriteItem(TMmsRequest* r, const TObjectName* name, MmsDataEncoder enc, void* encArg, MmsItemHandler h,
                 void* user)
{
    // The item comes back through this pointer so that the encoder can be added to it; it stays
    // null when the name is refused.
    TMmsRequestItem* i = nullptr;
    int e = mmsc::AddNamedItem(r, name, h, user, &i);
    if (e)
        return e;
    i->encoder = enc;
    i->encoderArg = encArg;
    return 0;
}

// Takes a node from the association. The error variable is written only on failure, so after a
// success it still holds whatever the caller had in it.
TAltAccessNode* NewAltNode(TMmsAssociation* a, int* error)
{
    TAltAccessNode* n = MmsAllocAltNode(a);
    if (!n && error)
        *error = MMS_E_NO_ITEM_RECORD;
    return n;
}

} // namespace

// Starts a read that is built in steps: create, add items, send. The withResult choice is parked
// in the request's argument, because the encoder needs it only when MmsReadSend runs. Returns null
// when no request could be allocated.
TMmsRequest* MmsReadCreate(TMmsAssociation* a, int withResult)
{
    TMmsRequest* r = MmsAllocRequest(a);
    if (r) {
        r->kind = MMS_RQ_READ;
        r->argument = withResult;
    }
    return r;
}

int MmsReadAddItem(TMmsRequest* r, const TObjectName* name, MmsItemHandler h, void* user)
{
    return mmsc::AddNamedItem(r, name, h, user, nullptr);
}

int MmsReadSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    // Copied before sending so that the encoder lambda has its own value. A null request gives 0
    // here and is passed on to SendBuilt.
    const int withResult = r ? r->argument : 0;
    return mmsc::SendBuilt(r, MMS_RQ_READ, 1, withResult, invokeIdOut, h, user, timeoutMs,
                           [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                               return EncodeReadRequest(mc, c, id, withResult, rq->head);
                           });
}

int MmsReadList(TMmsAssociation* a, int withResult, const TObjectName* list, MmsRequestHandler h, void* user,
                int32_t timeoutMs)
{
    // The flag guards the dereference below: a name that does not fit is replaced by an empty one,
    // and the flag travels along so that the request can be refused. The list name rides as the
    // request's first item, where the encoder picks it up again.
    const bool fits = mmsc::NameFits(list);
    return mmsc::SendItemRequest(a, MMS_RQ_READ_LIST, withResult, fits, fits ? *list : TObjectName{}, h, user,
                                 timeoutMs, mmsc::NothingToAdd,
                                 [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                                     return EncodeReadListRequest(mc, c, id, withResult, &rq->head->name);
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
    return AddWriteItem(r, name, enc, encArg, h, user);
}

int MmsWriteSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return mmsc::SendBuilt(r, MMS_RQ_WRITE, 1, 0, invokeIdOut, h, user, timeoutMs,
                           [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                               return EncodeWriteRequest(mc, c, id, rq->head);
                           });
}

TMmsRequest* MmsWriteNamedCreate(TMmsAssociation* a, const TObjectName* list)
{
    // The first item names the list, the data follow.
    return mmsc::CreateNamed(a, MMS_RQ_WRITE, 1, list);
}

// Adds the data for one member of the list. It works only on a request from MmsWriteNamedCreate,
// recognised by an existing head item, which holds the list name, and by argument being 1.
int MmsWriteNamedAddData(TMmsRequest* r, const char* variable, MmsDataEncoder enc, void* encArg,
                         MmsItemHandler h, void* user)
{
    int e = mmsc::CheckBuilding(r);
    if (e)
        return e;
    if (!r->head || r->argument != 1 || !enc || !variable || std::strlen(variable) > MMS_NAME_LEN)
        return r->association->lastError = MMS_E_PARAMETER;
    // Zeroed first, so the domain is an empty string and only the item part carries the variable's
    // name.
    TObjectName n{};
    n.scope = 0;
    std::strcpy(n.item, variable);
    return AddWriteItem(r, &n, enc, encArg, h, user);
}

int MmsWriteNamedSend(TMmsRequest* r, uint32_t* invokeIdOut, MmsRequestHandler h, void* user,
                      int32_t timeoutMs)
{
    // A request made by MmsWriteCreate does not get the 1 in argument and is turned away here,
    // since its head would be taken for a list name. A null request falls through to SendBuilt.
    if (r && r->association && r->argument != 1)
        return r->association->lastError = MMS_E_NO_ITEMS;
    return mmsc::SendBuilt(r, MMS_RQ_WRITE, 2, 1, invokeIdOut, h, user, timeoutMs,
                           [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                               // The list name and the data part ways here: head gives the name,
                               // and the data items start at head->next.
                               return EncodeWriteNamedRequest(mc, c, id, &rq->head->name, rq->head->next);
                           });
}

// Unlinks the first item whose item and domain names both match; the scope is not compared. The
// result is 0 even when nothing matched, so a caller tells the two apart by whether removed is
// null. The item is only detached here, not released.
int MmsRemoveItem(TMmsRequest* r, const TObjectName* name, TMmsRequestItem** removed)
{
    if (removed)
        *removed = nullptr;
    int e = mmsc::CheckBuilding(r);
    if (e)
        return e;
    TMmsRequestItem* prev = nullptr;
    // The step expression also runs after a continue, so prev is the item just before i
    // throughout.
    for (TMmsRequestItem* i = r->head; i; prev = i, i = i->next) {
        if (std::strcmp(i->name.item, name->item) != 0 || std::strcmp(i->name.domain, name->domain) != 0)
            continue;
        if (prev)
            prev->next = i->next;
        else
            r->head = i->next;
        // Removing the last item moves the tail back to its predecessor. With a single item prev
        // is null, so head and tail both become null and the list is empty again.
        if (r->tail == i)
            r->tail = prev;
        // Cut off from its old successor, the detached item cannot lead anyone back into the
        // request's list.
        i->next = nullptr;
        if (removed)
            *removed = i;
        break;
    }
    return 0;
}

// Builds the alternate access tree of an item. Without a parent, the first node becomes the root
// and mode is not looked at; later nodes are then placed relative to that root.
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
        // Pushes the node in front of the existing children: linking A and then B under the same
        // parent gives the order B, A.
        node->sibling = parent->child;
        parent->child = node;
    } else if (mode == 0) {
        // Inserts directly behind the parent and keeps the rest of the chain: with parent, A in
        // place, adding B gives parent, B, A.
        node->sibling = parent->sibling;
        parent->sibling = node;
    } else {
        return MMS_E_PARAMETER;
    }
    return 0;
}

TAltAccessNode* MmsAltAccessByName(TMmsAssociation* a, const char* component, int* error)
{
    // Tested before a node is taken, so a refused name uses up no record. A name of exactly 32
    // characters still passes.
    if (component && std::strlen(component) > 32) {
        if (error)
            *error = MMS_E_PARAMETER;
        return nullptr;
    }
    TAltAccessNode* n = NewAltNode(a, error);
    if (n) {
        // The kind tells which fields count: 0 is a node without a name, 1 uses name, 2 uses
        // index, and 3 uses index and count.
        n->kind = component ? 1 : 0;
        mmsc::CopyName(n->name, sizeof(n->name), component);
    }
    return n;
}

TAltAccessNode* MmsAltAccessByIndex(TMmsAssociation* a, uint32_t index, int* error)
{
    TAltAccessNode* n = NewAltNode(a, error);
    if (n) {
        n->kind = 2;
        n->index = index;
    }
    return n;
}

// Stores index and count as given, with no check of either against the variable.
TAltAccessNode* MmsAltAccessByRange(TMmsAssociation* a, uint32_t index, uint32_t count, int* error)
{
    TAltAccessNode* n = NewAltNode(a, error);
    if (n) {
        n->kind = 3;
        n->index = index;
        n->count = count;
    }
    return n;
}

// ---------------------------------------------------------------- confirmations

void ConfirmRead(MmsConnection* mc, int mode)
{
    // Finds the request this confirmation belongs to; without one the confirmation is dropped.
    mmsc::TPending p(mc, MMS_RQ_READ);
    if (!p.request)
        return;
    // Mode 0 fits only a read of items and mode 1 only a read of a named list, while mode 2 fits
    // both. A mode that contradicts the request's kind completes nothing here.
    if (p.request->kind == MMS_RQ_READ && (mode == 0 || mode == 2))
        p.CompleteItems();
    else if (p.request->kind == MMS_RQ_READ_LIST && (mode == 1 || mode == 2))
        p.Complete();
}

// Plain writes and writes to a named list share the kind MMS_RQ_WRITE, so both are completed item
// by item here.
void ConfirmWrite(MmsConnection* mc)
{
    mmsc::TPending p(mc, MMS_RQ_WRITE);
    if (p.request)
        p.CompleteItems();
}
