// The MMS client's name lists and attributes: status, identify, the
// capability and name lists, the attributes of a variable and of a domain,
// with their confirmations, and the responder's answers to the first three.
#include "src/mms/MmsClientInternal.h"

#include <cstring>

int MmsStatus(TMmsAssociation* a, int extended, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    // No request is passed in, so SendConfirmed takes a record only after encoding has succeeded.
    // The extended flag is also kept as the request's argument.
    return mmsc::SendConfirmed(a, nullptr, MMS_RQ_STATUS, h, user, timeoutMs, extended, nullptr,
                               [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) {
                                   return EncodeStatusRequest(mc, c, id, extended);
                               });
}

int MmsIdentify(TMmsAssociation* a, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return mmsc::SendConfirmed(a, nullptr, MMS_RQ_IDENTIFY, h, user, timeoutMs, 0, nullptr,
                               [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) {
                                   return EncodeIdentifyRequest(mc, c, id);
                               });
}

int MmsGetCapabilityList(TMmsAssociation* a, const char* continueAfter, MmsRequestHandler h, void* user,
                         int32_t timeoutMs)
{
    TObjectName n{};
    // A null continueAfter becomes an empty name, so the encoder is given a string in either case.
    mmsc::CopyName(n.item, sizeof(n.item), continueAfter);
    return mmsc::SendItemRequest(a, MMS_RQ_GET_CAPABILITIES, 0, true, n, h, user, timeoutMs,
                                 mmsc::NothingToAdd,
                                 [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                                     return EncodeGetCapabilityListRequest(mc, c, id, rq->head->name.item);
                                 });
}

int MmsGetNameList(TMmsAssociation* a, int objectClass, int scopeKind, const char* domain,
                   const char* continueAfter, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    // The caller's strings are measured before they are copied, since CopyName cuts them and would
    // hide the excess. The outcome is handed on as fits, so an association that cannot take a
    // request is reported ahead of a long name.
    const bool fits = !(domain && std::strlen(domain) > MMS_DOMAIN_LEN) &&
                      !(continueAfter && std::strlen(continueAfter) > MMS_NAME_LEN);
    TObjectName n{};
    n.scope = scopeKind;
    mmsc::CopyName(n.domain, sizeof(n.domain), domain);
    mmsc::CopyName(n.item, sizeof(n.item), continueAfter);
    return mmsc::SendItemRequest(
        a, MMS_RQ_GET_NAME_LIST, objectClass, fits, n, h, user, timeoutMs, mmsc::NothingToAdd,
        [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
            // The names are encoded from the request's own copy, the one that the answer's handler
            // finds in the first item.
            const TObjectName& m = rq->head->name;
            return EncodeGetNameListRequest(mc, c, id, objectClass, scopeKind, m.domain, m.item);
        });
}

int MmsGetVariableAttributes(TMmsAssociation* a, const TObjectName* name, MmsRequestHandler h, void* user,
                             int32_t timeoutMs)
{
    return mmsc::SendNameRequest(a, MMS_RQ_GET_VAR_ATTRIBUTES, name, h, user, timeoutMs,
                                 EncodeGetVariableAccessAttributesRequest);
}

int MmsGetDomainAttributes(TMmsAssociation* a, const char* domain, MmsRequestHandler h, void* user,
                           int32_t timeoutMs)
{
    TObjectName n{};
    n.scope = 1;
    // The domain is checked against its limit before the copy, because afterwards a cut name would
    // look valid.
    if (!domain || std::strlen(domain) > MMS_DOMAIN_LEN)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    mmsc::CopyName(n.domain, sizeof(n.domain), domain);
    // n is local to this call, which is enough: SendNameRequest copies it into the request's first
    // item before encoding.
    return mmsc::SendNameRequest(a, MMS_RQ_GET_DOMAIN_ATTRIBUTES, &n, h, user, timeoutMs,
                                 [](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                                     return EncodeGetDomainAttributesRequest(mc, c, id, m->domain);
                                 });
}

// ---------------------------------------------------------------- confirmations

void ConfirmStatus(MmsConnection* mc, const BerCoder* logical, const BerCoder* physical)
{
    mmsc::TPending p(mc, MMS_RQ_STATUS);
    // Both states must be readable. Otherwise the request is left outstanding and the handler
    // hears nothing of this answer.
    if (!p.request || !mmsc::IntOf(logical, &p.result.logical) || !mmsc::IntOf(physical, &p.result.physical))
        return;
    p.Complete();
}

void ConfirmIdentify(MmsConnection* mc, const BerCoder* vendor, const BerCoder* model,
                     const BerCoder* revision)
{
    mmsc::TPending p(mc, MMS_RQ_IDENTIFY);
    // All three texts are required, and an answer that lacks one does not complete the request.
    if (!p.request || !vendor || !model || !revision)
        return;
    p.result.vendor = *vendor;
    p.result.model = *model;
    p.result.revision = *revision;
    p.Complete();
}

void ConfirmNameList(MmsConnection* mc, const BerCoder* list, const BerCoder* moreFollows)
{
    mmsc::ConfirmList(mc, MMS_RQ_GET_NAME_LIST, list, moreFollows);
}

void ConfirmCapabilityList(MmsConnection* mc, const BerCoder* list, const BerCoder* moreFollows)
{
    mmsc::ConfirmList(mc, MMS_RQ_GET_CAPABILITIES, list, moreFollows);
}

void ConfirmVariableAttributes(MmsConnection* mc, const BerCoder* deletable, const BerCoder* type)
{
    mmsc::TPending p(mc, MMS_RQ_GET_VAR_ATTRIBUTES);
    if (!p.request || !type || !mmsc::FlagOf(deletable, &p.result.deletable))
        return;
    p.result.typeDescription = *type;
    p.Complete();
}

void ConfirmDomainAttributes(MmsConnection* mc, const BerCoder* state, const BerCoder* deletable,
                             const BerCoder* sharable, const BerCoder* uploading,
                             const BerCoder* capabilities, const BerCoder* sharableField)
{
    mmsc::TPending p(mc, MMS_RQ_GET_DOMAIN_ATTRIBUTES);
    TMmsResult& r = p.result;
    // These four fields are mandatory, and the first that fails leaves the request outstanding.
    if (!p.request || !mmsc::IntOf(state, &r.domainState) || !mmsc::FlagOf(deletable, &r.deletable) ||
        !mmsc::FlagOf(sharable, &r.sharable) || !mmsc::IntOf(uploading, &r.uploading))
        return;
    // The capabilities and the sharable field may be absent without stopping the confirmation;
    // hasList tells the handler whether there is a list to read.
    if (capabilities) {
        r.list = *capabilities;
        r.hasList = true;
    }
    if (sharableField)
        r.sharableField = *sharableField;
    p.Complete();
}

// ---------------------------------------------------------------- responder

int BuildStatusResponse(MmsConnection* mc, int extended)
{
    // Without a responder table or a status hook both states are answered as 0.
    int32_t logical = 0, physical = 0;
    if (mc->responder && mc->responder->status) {
        mc->responder->status(mc->responder->user, extended, &logical, &physical);
        // A value from the hook outside 0 to 3 is sent as 3, so both -1 and 7 become 3. This also
        // keeps each integer to one content octet.
        if (logical < 0 || logical > 3)
            logical = 3;
        if (physical < 0 || physical > 3)
            physical = 3;
    }
    // The coder fills from the back, so the physical state is put first in order to follow the
    // logical one. Logical 0 and physical 2 give 80 01 00 81 01 02, and the return value is 6.
    uint16_t n = BerPutTaggedInteger(0x81, physical, &mc->out);
    return n + BerPutTaggedInteger(0x80, logical, &mc->out);
}

int BuildIdentifyResponse(MmsConnection* mc)
{
    BerCoder* o = &mc->out;
    // The fields are put in reverse, tag 0x82 first, so that they read 0x80, 0x81, 0x82 in the
    // answer. Texts of 4, 14 and 4 characters each gain a tag and a length octet: 6 + 16 + 6 makes
    // 28.
    uint16_t n = BerPutTagLength(0x82, BerPutString("7.99", o), o);
    n = uint16_t(n + BerPutTagLength(0x81, BerPutString("Orv Model V1.6", o), o));
    return n + BerPutTagLength(0x80, BerPutString("Harl", o), o);
}

int BuildCapabilityListResponse(MmsConnection* mc, const char* continueAfter)
{
    BerCoder* o = &mc->out;
    // More-follows is put before the list so that it comes after it in the answer. It is 0 because
    // everything from the starting point on is sent at once.
    uint16_t n = BerPutTaggedInteger(0x81, 0, o);
    uint16_t list = 0;
    const MmsResponderTable* t = mc->responder;
    if (t && t->capabilities) {
        int start = 0;
        if (continueAfter && *continueAfter) {
            int len = TextLength(continueAfter);
            // The skip ends at the first capability for which MatchName is negative, and all from
            // there on are listed. One start index is enough only if the table is in the order
            // MatchName compares by. When the skip reaches the end, the list is sent empty.
            while (start < t->capabilityCount && MatchName(continueAfter, len, t->capabilities[start]) >= 0)
                ++start;
        }
        for (int i = start; i < t->capabilityCount; ++i)
            list = uint16_t(list + BerPutTagLength(0x1A, BerPutString(t->capabilities[i], o), o));
    }
    // The list's tag is written even when list is 0, so a responder without capabilities still
    // answers with an empty list.
    return n + BerPutTagLength(0xA0, list, o);
}
