// The responder's answers of the object services: the request is split into
// items resolved in the object directory, then the variable-access engine,
// the name lists, the attribute answers, the list services and the journal
// services build the answer body into the output coder.
#include "src/mms/MmsClient.h"
#include "src/mms/MmsDirectory.h"
#include "src/mms/MmsJournal.h"
#include "src/mms/MmsPdu.h"

#include <cstring>

namespace {

// Offset in the output buffer from which name-list entries are appended upwards. BeginForward
// starts there and BuildNameListResponse measures the entries from it, so both depend on this one
// value.
constexpr uint16_t kForwardStart = 30;

// The coder fills its buffer from the end towards the start, so the value octet is put first and
// its tag and length afterwards. The result is the length of the whole element, which callers add
// up for the enclosing one.
uint16_t Bool(uint16_t tag, bool v, BerCoder* c)
{
    return BerPutTagLength(tag, BerPutOctet(v ? 0xFF : 0x00, c), c);
}

// capacity leaves out the terminator, so callers pass a buffer one byte larger. An over-long
// string is refused instead of cut, since a shortened name could match a different object.
bool Text(const BerCoder& element, char* out, uint32_t capacity)
{
    BerCoder g = element;
    BerCoder c = MmsContents(element);
    if (uint32_t(c.limit - c.position) > capacity)
        return false;
    return BerGetString(&g, out, capacity, 0) == 1 && !g.error;
}

// Takes the next slot of the request's fixed item array and clears what was left in it. When the
// array is full it sets MMS_OUT_TOO_MANY and returns null.
MmsServerItem* NewItem(MmsConnection* mc)
{
    MmsServerRequest* rq = mc->serverRequest;
    if (rq->itemCount >= MMS_MAX_ITEMS) {
        mc->out.error |= MMS_OUT_TOO_MANY;
        return nullptr;
    }
    MmsServerItem* it = &rq->items[rq->itemCount++];
    std::memset(it, 0, sizeof(*it));
    it->alt.error = 1; // no alternate access
    return it;
}

// Resolves one variable name into an item.
void ResolveVariable(MmsConnection* mc, const BerCoder& name, MmsServerItem* it)
{
    // A name that can't be decoded or found marks just this item and leaves the request's own
    // error alone, so the other variables of the request can still be answered. ref and resolved
    // are set together.
    TObjectName n{};
    int d = 0, k = 0;
    if (!DecodeObjectName(name, &n, &it->name)) {
        it->state.error = MMS_E_NON_EXISTENT;
        return;
    }
    if (!FindNamedVariable(mc, &n, &d, &k)) {
        it->state.error = MMS_E_NON_EXISTENT;
        return;
    }
    it->ref = MmsVarRef{uint16_t(d), uint16_t(k)};
    it->resolved = 1;
}

// listOfVariable: SEQUENCE { [0] ObjectName, [5] AlternateAccess OPTIONAL }...
bool CollectVariables(MmsConnection* mc, BerCoder list)
{
    BerCoder v{};
    while (MmsNextElement(&list, &v)) {
        if (MmsTagOf(v) != 0x30)
            return false;
        BerCoder in = MmsContents(v);
        BerCoder vdesc{}, extra{};
        if (!MmsNextElement(&in, &vdesc) || MmsTagOf(vdesc) != 0xA0)
            return false;
        MmsServerItem* it = NewItem(mc);
        // Running out of items returns true because NewItem has already set the error bit, which
        // the callers test afterwards. False is kept for a malformed list and would add
        // MMS_OUT_BAD_PDU.
        if (!it)
            return true;
        BerCoder inner = MmsContents(vdesc);
        BerCoder name{};
        if (!MmsNextElement(&inner, &name))
            return false;
        ResolveVariable(mc, name, it);
        if (MmsNextElement(&in, &extra)) {
            if (MmsTagOf(extra) != 0xA5)
                return false;
            it->alt = MmsContents(extra);
        }
    }
    // The loop also ends on a broken element, so the coder's error tells a proper end from a
    // damaged one.
    return list.error == 0;
}

// A variableListName: the list's members become the items.
bool CollectList(MmsConnection* mc, const BerCoder& name)
{
    TObjectName n{};
    int d = 0, pos = 0;
    if (!DecodeObjectName(name, &n, nullptr))
        return false;
    const NamedVariable* l = FindNamedList(mc, &n, &d, &pos);
    // An unknown list is a well-formed request with a negative answer: the error bit is set and
    // true returned. Callers turn false into MMS_OUT_BAD_PDU.
    if (!l) {
        mc->out.error |= MMS_OUT_NOT_FOUND;
        return true;
    }
    MmsServerRequest* rq = mc->serverRequest;
    rq->namedList = 1;
    rq->list = MmsVarRef{uint16_t(d), uint16_t(pos)};
    // A list entry keeps its members as an MmsVarRef array in readData, and the bits of countKind
    // under MMS_COUNT_MASK say how many there are.
    const MmsVarRef* refs = static_cast<const MmsVarRef*>(l->readData);
    for (uint32_t i = 0; i < (l->countKind & MMS_COUNT_MASK); ++i) {
        MmsServerItem* it = NewItem(mc);
        if (!it)
            return true;
        it->ref = refs[i];
        // A member without a variable still takes up an item, marked with an error, so the items
        // keep the order and count of the list.
        it->resolved = VariableAt(mc, refs[i]) != nullptr;
        if (!it->resolved)
            it->state.error = MMS_E_NON_EXISTENT;
    }
    return true;
}

// The variableAccessSpecification: listOfVariable [0] or variableListName [1].
bool CollectSpecification(MmsConnection* mc, const BerCoder& vdesc)
{
    uint16_t tag = MmsTagOf(vdesc);
    BerCoder in = MmsContents(vdesc);
    if (tag == 0xA0)
        return CollectVariables(mc, in);
    if (tag == 0xA1) {
        BerCoder name{};
        return MmsNextElement(&in, &name) && CollectList(mc, name);
    }
    return false;
}

// Has to run before a service collects items, because NewItem appends at itemCount. listDomain
// isn't cleared here; DeleteList sets it itself.
void ResetRequest(MmsConnection* mc)
{
    MmsServerRequest* rq = mc->serverRequest;
    rq->itemCount = 0;
    rq->namedList = 0;
    rq->currentDomain = 0;
    rq->currentEntry = nullptr;
    rq->hasSavedAlt = 0;
}

int Read(MmsConnection* mc, BerCoder body)
{
    BerCoder e{}, vdesc{};
    bool withSpec = false, have = false;
    while (MmsNextElement(&body, &e)) {
        uint16_t t = MmsTagOf(e);
        if (t == 0x80) {
            int32_t v = 0;
            BerCoder g = e;
            BerGetInteger(&g, &v, 0);
            withSpec = v != 0;
        } else if (t == 0xA1) {
            BerCoder in = MmsContents(e);
            if (!MmsNextElement(&in, &vdesc) || !CollectSpecification(mc, vdesc)) {
                mc->out.error |= MMS_OUT_BAD_PDU;
                return -1;
            }
            have = true;
        }
    }
    if (!have || body.error) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    // An unknown list or a full item array gets this far, since the collectors return true for
    // both and leave the reason in out.error.
    if (mc->out.error)
        return -1;
    uint16_t n = EncodeReadResults(mc, withSpec, &vdesc);
    if (!n || mc->out.error)
        return -1;
    return BerPutTagLength(0xA4, n, &mc->out);
}

int Write(MmsConnection* mc, BerCoder body)
{
    BerCoder vdesc{}, data{};
    if (!MmsNextElement(&body, &vdesc) || !MmsNextElement(&body, &data) || MmsTagOf(data) != 0xA0 ||
        !CollectSpecification(mc, vdesc)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    if (mc->out.error)
        return -1;
    MmsServerRequest* rq = mc->serverRequest;
    BerCoder list = MmsContents(data);
    BerCoder d{};
    int k = 0;
    while (MmsNextElement(&list, &d)) {
        // Surplus values are counted but not stored. With 2 items and 3 values k ends at 3, the
        // comparison below fails, and DecodeWriteItems isn't called for a request whose values
        // don't pair up with its items.
        if (k < rq->itemCount) {
            rq->items[k].data = d;
            rq->items[k].data.limit = d.limit;
            rq->items[k].hasData = 1;
        }
        ++k;
    }
    if (list.error) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    if (k != rq->itemCount) {
        mc->out.error |= MMS_E_SERVICE_OTHER;
        return -1;
    }
    uint16_t n = DecodeWriteItems(mc);
    if (!n || mc->out.error)
        return -1;
    return BerPutTagLength(0xA5, n, &mc->out);
}

int NameList(MmsConnection* mc, BerCoder body)
{
    BerCoder e{}, domain{}, after{};
    bool hasDomain = false, hasAfter = false;
    // -1 marks an element that hasn't arrived; the check after the loop refuses the request while
    // class or scope is still negative.
    int32_t objectClass = -1, scope = -1;
    while (MmsNextElement(&body, &e)) {
        uint16_t t = MmsTagOf(e);
        BerCoder in = MmsContents(e);
        BerCoder x{};
        if (t == 0xA0 && MmsNextElement(&in, &x)) {
            BerCoder g = x;
            BerGetInteger(&g, &objectClass, 0);
        } else if (t == 0xA1 && MmsNextElement(&in, &x)) {
            // The scope is the tag number of the chosen alternative: 0x80 gives 0, 0x81 gives 1
            // and 0x82 gives 2. The domain name that comes with 1 stays encoded until
            // BuildNameListResponse reads it.
            scope = MmsTagOf(x) & 0x1F;
            if (scope == 1) {
                domain = x;
                hasDomain = true;
            }
        } else if (t == 0x82) {
            after = e;
            hasAfter = true;
        }
    }
    if (body.error || objectClass < 0 || scope < 0 || (scope == 1 && !hasDomain)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    int n = BuildNameListResponse(mc, objectClass, scope, hasDomain ? &domain : nullptr,
                                  hasAfter ? &after : nullptr);
    if (n < 0 || mc->out.error)
        return -1;
    return BerPutTagLength(0xA1, uint16_t(n), &mc->out);
}

// Accepts a variable given by name, tag 0xA0, and no other form. The name becomes the single item
// that BuildVariableAttributesResponse requires, and a failed lookup is reported there.
int VariableAttributes(MmsConnection* mc, BerCoder body)
{
    BerCoder e{};
    if (!MmsNextElement(&body, &e) || MmsTagOf(e) != 0xA0) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    BerCoder in = MmsContents(e);
    BerCoder name{};
    if (!MmsNextElement(&in, &name)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    MmsServerItem* it = NewItem(mc);
    if (!it)
        return -1;
    ResolveVariable(mc, name, it);
    int n = BuildVariableAttributesResponse(mc);
    if (n <= 0 || mc->out.error)
        return -1;
    return BerPutTagLength(0xA6, uint16_t(n), &mc->out);
}

// CollectList is used here to fill rq->list and rq->namedList. The answer is built from the list
// entry itself and not from the items, yet a list with more than MMS_MAX_ITEMS members still fails
// in NewItem.
int ListAttributes(MmsConnection* mc, BerCoder body)
{
    BerCoder name{};
    if (!MmsNextElement(&body, &name) || !CollectList(mc, name)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    if (mc->out.error)
        return -1;
    int n = BuildListAttributesResponse(mc);
    if (n <= 0 || mc->out.error)
        return -1;
    return BerPutTagLength(0xAC, uint16_t(n), &mc->out);
}

// The members are collected into the request's items before the defineList handler runs. The
// handler gets no member argument, so mc->serverRequest is where they can be found.
int DefineList(MmsConnection* mc, BerCoder body)
{
    BerCoder name{}, list{};
    if (!MmsNextElement(&body, &name) || !MmsNextElement(&body, &list) || MmsTagOf(list) != 0xA0 ||
        !CollectVariables(mc, MmsContents(list))) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    TObjectName n{};
    BerCoder item{};
    if (!DecodeObjectName(name, &n, &item)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    if (mc->out.error)
        return -1;
    const MmsResponderTable* t = mc->responder;
    if (!t || !t->defineList) {
        mc->out.error |= MMS_OUT_SERVICE;
        return -1;
    }
    // A name without a domain index is handed on as 0x7FFF instead of a negative number.
    int d = DomainIndexOf(mc, &n);
    if (t->defineList(mc, d < 0 ? 0x7FFF : d, &item, &mc->out) != 0)
        return -2;
    return BerPutTagLength(0x8B, 0, &mc->out);
}

int DeleteList(MmsConnection* mc, BerCoder body)
{
    BerCoder e{};
    int32_t scope = 0;
    MmsServerRequest* rq = mc->serverRequest;
    // -1 stands for a request without a domain element.
    rq->listDomain = -1;
    while (MmsNextElement(&body, &e)) {
        uint16_t t = MmsTagOf(e);
        if (t == 0x80) {
            BerCoder g = e;
            BerGetInteger(&g, &scope, 0);
        } else if (t == 0xA1) {
            BerCoder in = MmsContents(e);
            BerCoder name{};
            while (MmsNextElement(&in, &name)) {
                MmsServerItem* it = NewItem(mc);
                if (!it)
                    return -1;
                TObjectName n{};
                int d = 0, pos = 0;
                // A name that can't be resolved stays among the items with an error instead of
                // ending the request, so the lists that were found can still be handled.
                if (DecodeObjectName(name, &n, &it->name) && FindNamedList(mc, &n, &d, &pos)) {
                    it->ref = MmsVarRef{uint16_t(d), uint16_t(pos)};
                    it->resolved = 1;
                } else {
                    it->state.error = MMS_E_NON_EXISTENT;
                }
            }
        } else if (t == 0x82) {
            char domain[MMS_DOMAIN_LEN + 1];
            int k = 0;
            if (Text(e, domain, MMS_DOMAIN_LEN) &&
                FindDomain(mc->directory, mc->directoryCount, domain, int(std::strlen(domain)), &k) == 0)
                rq->listDomain = k;
            else
                rq->listDomain = 0;
        }
    }
    if (body.error) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    const MmsResponderTable* t = mc->responder;
    if (!t || !t->deleteList) {
        mc->out.error |= MMS_OUT_SERVICE;
        return -1;
    }
    uint32_t matched = 0, deleted = 0;
    if (t->deleteList(mc, scope, &matched, &deleted) != 0)
        return mc->out.error ? -1 : -2;
    // The last field is written first: putting deleted before matched leaves matched, tag 0x80, in
    // front in the finished message.
    uint16_t n = BerPutTaggedUnsigned(0x81, deleted, &mc->out);
    n = uint16_t(n + BerPutTaggedUnsigned(0x80, matched, &mc->out));
    return BerPutTagLength(0xAD, n, &mc->out);
}

// The conditions are tested in one chain, so the handler is called only for a domain found in the
// directory. A missing handler or a failed call is answered as not found too.
int DomainAttributes(MmsConnection* mc, const BerCoder& service)
{
    char domain[MMS_DOMAIN_LEN + 1];
    if (!Text(service, domain, MMS_DOMAIN_LEN)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    int k;
    const MmsResponderTable* t = mc->responder;
    int32_t attributes[4] = {0, 0, 0, 0}, error = 0;
    if (FindDomain(mc->directory, mc->directoryCount, domain, int(std::strlen(domain)), &k) != 0 || !t ||
        !t->domainAttributes || !t->domainAttributes(mc, domain, attributes, &error)) {
        mc->out.error |= MMS_OUT_NOT_FOUND;
        return -1;
    }
    return BerPutTagLength(0xBF25, uint16_t(BuildDomainAttributesResponse(attributes, &mc->out)), &mc->out);
}

// Forward appending behind the headers' room, then moved to the backward cursor.
struct TForward {
    // The backward cursor as it stood before BeginForward lowered it; it must be put back before
    // headers are written.
    uint16_t position;
};

// Switches the coder to forward appending, with length as the write offset and position as the
// upper limit. The limit keeps 64 bytes of the negotiated size away from the names: 1024 gives 30
// + 960 = 990. A cursor already below the limit stays where it is.
TForward BeginForward(MmsConnection* mc)
{
    BerCoder* c = &mc->out;
    TForward f{c->position};
    uint32_t pdu = NegotiatedPduSize(mc);
    uint32_t bound = kForwardStart + (pdu > 64 ? pdu - 64 : 0);
    c->length = kForwardStart;
    if (bound < c->position)
        c->position = uint16_t(bound);
    return f;
}

} // namespace

// Maps the name forms to scope 0 (tag 0x80), 1 (0xA1, a domain string followed by an item string)
// and 2 (0x82). Returns 0 on failure, when name may be partly filled. The optional itemToken
// receives the item name still encoded, after its text has passed the length check.
int DecodeObjectName(const BerCoder& element, TObjectName* name, BerCoder* itemToken)
{
    ClearObjectName(name);
    uint16_t tag = MmsTagOf(element);
    if (tag == 0x80 || tag == 0x82) {
        name->scope = tag == 0x80 ? 0 : 2;
        if (!Text(element, name->item, MMS_NAME_LEN))
            return 0;
        if (itemToken)
            *itemToken = element;
        return 1;
    }
    if (tag != 0xA1)
        return 0;
    BerCoder in = MmsContents(element);
    BerCoder d{}, i{};
    if (!MmsNextElement(&in, &d) || !MmsNextElement(&in, &i) || MmsTagOf(d) != 0x1A || MmsTagOf(i) != 0x1A)
        return 0;
    name->scope = 1;
    if (!Text(d, name->domain, MMS_DOMAIN_LEN) || !Text(i, name->item, MMS_NAME_LEN))
        return 0;
    if (itemToken)
        *itemToken = i;
    return 1;
}

// start and end enclose the service element with its tag. The caller's coder is copied and stays
// unchanged. An unknown tag, a missing directory or a missing request block gives -1 without
// setting an error bit.
int ServeDirectoryRequest(MmsConnection* mc, const BerCoder* service, uint16_t start, uint16_t end)
{
    if (!mc->directory || !mc->serverRequest)
        return -1;
    BerCoder at = *service;
    at.position = start;
    at.limit = end;
    uint16_t tag = MmsTagOf(at);
    BerCoder body = MmsContents(at);
    ResetRequest(mc);
    switch (tag) {
    case 0xA4: return Read(mc, body);
    case 0xA5: return Write(mc, body);
    case 0xA1: return NameList(mc, body);
    case 0xA6: return VariableAttributes(mc, body);
    case 0xAC: return ListAttributes(mc, body);
    case 0xAB: return DefineList(mc, body);
    case 0xAD: return DeleteList(mc, body);
    // This tag is primitive, so its contents are the name's characters themselves and the whole
    // element is passed on instead of body.
    case 0x9F25: return DomainAttributes(mc, at);
    case 0xBF41:
    case 0xBF42:
    case 0xBF43:
    case 0xBF44: return ServeJournalRequest(mc, tag, &body);
    default: return -1;
    }
}

// Names are first appended upwards until no more fit, then moved up against the backward cursor
// and given their header. A client fetches the rest by asking again with the last name it
// received, which arrives as continueAfter.
int BuildNameListResponse(MmsConnection* mc, int objectClass, int scope, const BerCoder* domain,
                          const BerCoder* continueAfter)
{
    BerCoder* c = &mc->out;
    // Stays 0 unless the scope is a domain, so names outside a domain come from the first
    // directory entry.
    int d = 0;
    if (scope == 1) {
        char name[MMS_DOMAIN_LEN + 1];
        if (!domain || !Text(*domain, name, MMS_DOMAIN_LEN) ||
            FindDomain(mc->directory, mc->directoryCount, name, int(std::strlen(name)), &d) != 0) {
            c->error |= MMS_OUT_NOT_FOUND;
            return -1;
        }
    }
    char after[MMS_NAME_LEN + 1] = "";
    if (continueAfter && !Text(*continueAfter, after, MMS_NAME_LEN)) {
        c->error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    bool hasAfter = continueAfter && after[0];
    TForward f = BeginForward(mc);
    bool full = false;
    MmsDomain& dom = mc->directory[d];
    auto put = [&](const char* text) {
        size_t n = strnlen(text, MMS_NAME_LEN);
        if (!BerAppendShortElement(0x1A, reinterpret_cast<const uint8_t*>(text), uint8_t(n), c))
            full = true;
        return !full;
    };
    if (scope == 2) {
        // no association-specific objects
    } else if (objectClass == 0 || objectClass == 2) {
        const NamedVariable* entries = objectClass == 0 ? dom.variables : dom.lists;
        // Lists are walked in the order of listIndex where there is one, while the entries
        // themselves stay in their slots.
        const uint32_t* map = objectClass == 0 ? nullptr : dom.listIndex;
        int count = objectClass == 0 ? dom.variableCount : dom.listCapacity;
        int first = 0;
        bool continueInside = false;
        if (hasAfter) {
            int k = 0;
            // Result 2 leaves nothing to list, 0 is an exact match at k, and otherwise listing
            // starts at k. After a match at 4 it resumes at 5, unless entry 4 has a nameList
            // callback; then it is entered again to continue among its own names.
            int r = FindEntryByToken(entries, map, count, continueAfter, &k);
            if (r == 2) {
                first = count;
            } else if (r == 0) {
                const NamedVariable& m = entries[map ? map[k] : uint32_t(k)];
                continueInside = m.nameList != nullptr;
                first = continueInside ? k : k + 1;
            } else {
                first = k;
            }
        }
        for (int i = first; i < count && !full; ++i) {
            const NamedVariable& v = entries[map ? map[i] : uint32_t(i)];
            if (!v.name)
                continue;
            if (v.nameList) {
                int more = 0;
                v.nameList(&more,
                           continueInside && i == first ? const_cast<BerCoder*>(continueAfter) : nullptr,
                           int32_t(v.countKind), &v, c);
                if (more)
                    full = true;
            } else {
                put(v.name);
            }
        }
    } else if (objectClass == 8) {
        for (uint32_t i = 0; i < mc->directory[0].journalCount; ++i) {
            const char* n = mc->directory[0].journals[i].name;
            if (n)
                BerAppendShortElement(0x1A, reinterpret_cast<const uint8_t*>(n), uint8_t(strnlen(n, 64)), c);
        }
    } else if (objectClass == 9) {
        // Entry 0 isn't reported as a domain. Resuming compares names, so the entries from 1 on
        // must be in strcmp order; otherwise the request after a cut answer would skip or repeat
        // domains.
        for (int i = 1; i < mc->directoryCount && !full; ++i) {
            const char* n = mc->directory[i].name;
            if (n && (!hasAfter || std::strcmp(n, after) > 0))
                put(n);
        }
    }
    // The byte count has to be taken before length is cleared for the return to backward writing.
    uint16_t names = uint16_t(c->length - kForwardStart);
    c->position = f.position;
    c->length = 0;
    uint16_t n = 0;
    // moreFollows defaults to true in MMS, so it is written just for a complete list; leaving it
    // out tells the client to ask again.
    if (!full)
        n = Bool(0x81, false, c);
    // position is the next free byte going down, so the names must end exactly on it. With
    // position 999 and 200 bytes they land on 800 to 999 and the cursor becomes 799. The two
    // ranges may overlap, hence memmove.
    std::memmove(c->buffer + c->position + 1 - names, c->buffer + kForwardStart, names);
    c->position = uint16_t(c->position - names);
    n = uint16_t(n + BerPutTagLength(0xA0, names, c));
    return c->error ? -1 : n;
}

int BuildVariableAttributesResponse(MmsConnection* mc)
{
    MmsServerRequest* rq = mc->serverRequest;
    BerCoder* c = &mc->out;
    if (rq->itemCount != 1)
        return 0;
    MmsServerItem& it = rq->items[0];
    if (it.state.error || !it.resolved) {
        c->error |= MMS_OUT_NOT_FOUND;
        return -1;
    }
    const NamedVariable* v = VariableAt(mc, it.ref);
    rq->currentDomain = it.ref.domain;
    rq->currentEntry = v;
    uint16_t t = 0;
    // A describe callback comes first. The general encoder is used for entries without a read
    // callback; an entry with read but no describe leaves t at 0 and takes the failure path.
    if (v->describe)
        t = v->describe(&it.name, int32_t(v->countKind), v->describeData, c);
    else if (!v->read)
        t = EncodeTypeDescription(mc, &it.name, v->countKind, v->readData, c);
    if (!t) {
        // A data-access error belongs to reading a value, so it is replaced by MMS_OUT_NOT_FOUND
        // here, as is a failure that set no error. Other errors are kept.
        if (DataAccessErrorOf(c->error) >= 0 || !c->error)
            c->error = MMS_OUT_NOT_FOUND;
        return -1;
    }
    uint16_t n = BerPutTagLength(0xA2, t, c);
    n = uint16_t(n + Bool(0x80, false, c));
    return c->error ? -1 : n;
}

int BuildListAttributesResponse(MmsConnection* mc)
{
    MmsServerRequest* rq = mc->serverRequest;
    BerCoder* c = &mc->out;
    if (!rq->namedList) {
        c->error |= MMS_OUT_NOT_FOUND;
        return -1;
    }
    MmsDomain& d = mc->directory[rq->list.domain];
    // rq->list.index counts in index order; listIndex, where present, turns it into the slot
    // holding the entry.
    uint32_t slot = d.listIndex ? d.listIndex[rq->list.index] : rq->list.index;
    const NamedVariable& l = d.lists[slot];
    BerCoder saved = *c;
    uint16_t members = EncodeListMembers(mc, int(l.countKind & MMS_COUNT_MASK),
                                         static_cast<const MmsVarRef*>(l.readData), c);
    if (!members) {
        // Restoring the coder drops half-written members but would also lose the error, so that is
        // saved first and put back.
        uint32_t e = c->error ? c->error : MMS_E_RESOURCE;
        *c = saved;
        c->error = e;
        return -1;
    }
    uint16_t n = BerPutTagLength(0xA1, members, c);
    // Lists from firstDynamicList on are reported as deletable: with a value of 10, slot 9 gives
    // false and slot 10 true. The test needs the slot, not the index position.
    n = uint16_t(n + Bool(0x80, slot >= d.firstDynamicList, c));
    return c->error ? -1 : n;
}

// Fields are put from last to first, so the finished answer runs from 0xA0 to 0x85. The array
// doesn't follow the tags: a[3] goes to 0x82 and a[1] to 0x83.
int BuildDomainAttributesResponse(const int32_t* a, BerCoder* c)
{
    // attributes: state, sharable, upload in progress, deletable
    uint16_t n = Bool(0x85, a[2] != 0, c);
    n = uint16_t(n + BerPutTagLength(0xA4, 0, c));
    n = uint16_t(n + Bool(0x83, a[1] != 0, c));
    n = uint16_t(n + Bool(0x82, a[3] != 0, c));
    n = uint16_t(n + BerPutTaggedInteger(0x81, a[0], c));
    n = uint16_t(n + BerPutTagLength(0xA0, 0, c));
    return n;
}
