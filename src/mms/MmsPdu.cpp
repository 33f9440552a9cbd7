/*
 * Builds BER-encoded MMS requests, association PDUs, aborts and error replies, and can add the
 * presentation and session layers around them. The coder is filled from the end towards the start,
 * so a function writes its last field first and returns the number of octets it produced, which
 * the enclosing call uses as its content length. A confirmed request runs from its service body
 * through EncodeConfirmedRequest, WrapForTransfer and BuildDataTransfer to WrapUserData, and a
 * zero length stands for failure on the way. EncodeInitiateRequest has to come first on a
 * connection, because it stores the stack mode and context ids that later wrapping reads.
 * EncodeAssociateRequest then sets sessionInUse, without which the session aborts return 0.
 */
#include "src/mms/MmsPdu.h"

#include <cstring>

namespace {

// The first number combines the first two arcs as 40 * 1 + 0, so this is 1.0.9506.2.3. In BER 9506
// becomes CA 22 (74 * 128 + 34), which gives the contents 28 CA 22 02 03.
const uint32_t kOidAppContext[] = {40, 9506, 2, 3};

// Puts tag and length in front of contents already written and returns the whole element's size,
// so calls nest from the inside out. Tags above 0xFF take two octets: in 0xBF48 the BF announces a
// high tag number and 0x48 gives it, 72.
inline uint16_t Tl(uint16_t tag, uint32_t length, BerCoder* c)
{
    return BerPutTagLength(tag, length, c);
}

uint16_t Oid(uint16_t tag, const uint32_t* arcs, int n, BerCoder* c)
{
    return Tl(tag, BerPutObjectId(arcs, n, c), c);
}

// A null text is encoded as an empty string, not reported as a failure; callers for which null is
// an error have to test it beforehand.
uint16_t Text(uint16_t tag, const char* text, BerCoder* c)
{
    return Tl(tag, BerPutString(text ? text : "", c), c);
}

// A selector record: length octet and octets.
uint16_t Record(uint16_t tag, const uint8_t* rec, BerCoder* c)
{
    return Tl(tag, BerPutOctets(rec + 1, rec[0], c), c);
}

// Switches the coder's mode for one scope. The destructor puts the old mode back on early returns
// as well, so BER written afterwards does not inherit the session mode.
struct ModeGuard {
    ModeGuard(BerCoder* c, uint32_t mode) : m_c(c), m_old(c->mode) { c->mode = mode; }
    ~ModeGuard() { m_c->mode = m_old; }
    BerCoder* m_c;
    uint32_t m_old;
};

// Turns a length into 0 once the coder has recorded an error. In Finish(Tl(...), c) the argument
// is evaluated before the body reads c->error, so a failure of that last write is caught too.
uint16_t Finish(uint16_t n, const BerCoder* c)
{
    return c->error ? 0 : n;
}

// The items of a list, from the last to the first (the PDU is written backwards).
TMmsRequestItem* LinkBack(TMmsRequestItem* first)
{
    // Rebuilds the prev links from next and returns the tail: for A, B, C it returns C with
    // C->prev = B and A->prev null. It modifies the caller's items, overwriting whatever prev
    // held, and gives null for an empty list. Running it twice on one list is harmless.
    TMmsRequestItem* last = nullptr;
    for (TMmsRequestItem* i = first; i; i = i->next) {
        i->prev = last;
        last = i;
    }
    return last;
}

uint16_t ListOfVariables(TMmsRequestItem* first, BerCoder* c)
{
    uint16_t n = 0;
    for (TMmsRequestItem* i = LinkBack(first); i; i = i->prev) {
        // One element that fails makes the whole list fail; octets already written stay in the
        // coder, so the caller must drop the PDU, not continue with it.
        uint16_t e = EncodeVariableListElement(i, i->alt, c);
        if (!e)
            return 0;
        n = uint16_t(n + e);
    }
    return n;
}

// Writes the selector of one alternate access node. With nested set, the selector sits beside a
// deeper access and uses tags 0 to 3; a leaf uses tags 1 to 4, one higher for the same kind. An
// unknown kind yields 0.
uint16_t Selection(const TAltAccessNode* n, bool nested, BerCoder* c)
{
    switch (n->kind) {
    case 0: return Tl(nested ? 0x83 : 0x84, 0, c);
    case 1: return Text(nested ? 0x80 : 0x81, n->name, c);
    case 2: return BerPutTaggedUnsigned(nested ? 0x81 : 0x82, n->index, c);
    case 3: {
        // Count goes first so that the low index precedes it in the output. A leaf range with
        // index 2 and count 5 becomes A3 06 80 01 02 81 01 05.
        uint16_t r = BerPutTaggedUnsigned(0x81, n->count, c);
        r = uint16_t(r + BerPutTaggedUnsigned(0x80, n->index, c));
        return Tl(nested ? 0xA2 : 0xA3, r, c);
    }
    default: return 0;
    }
}

} // namespace

MmsInitiateParams MmsDefaultInitiateParams(uint32_t maxPduSize)
{
    // Value initialisation zeroes the members that are not assigned below, such as the rest of the
    // parameterCbb array if it is longer than two octets.
    MmsInitiateParams p{};
    p.maxPduSize = maxPduSize;
    p.maxOutstandingCalling = 4;
    p.maxOutstandingCalled = 4;
    p.nestingLevel = 6;
    p.version = 1;
    p.parameterCbb[0] = 0xF1;
    p.parameterCbb[1] = 0x00;
    const uint8_t services[11] = {0xEE, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0xE6, 0x18};
    std::memcpy(p.servicesSupported, services, 11);
    return p;
}

MmsAssociationParams MmsDefaultAssociationParams(const char* login)
{
    MmsAssociationParams a{};
    a.authentication = 1;
    // The mechanism is a counted record: three octets follow, and 0x52 = 2 * 40 + 2, so they are
    // the contents of object identifier 2.2.3.1. EncodeAssociateRequest relies on this count in
    // the first octet.
    a.mechanism[0] = 3;
    a.mechanism[1] = 0x52;
    a.mechanism[2] = 0x03;
    a.mechanism[3] = 0x01;
    if (login) {
        // Copying one octet less than the array holds leaves the zero from the initialisation in
        // the last place, so a login that is too long is cut but stays terminated.
        std::strncpy(a.authValue, login, sizeof(a.authValue) - 1);
    }
    a.callingAeQualifier = 12;
    a.calledAeQualifier = 12;
    // As in the other identifiers, 41 is the pair 1.1 combined (40 * 1 + 1), so three numbers
    // stand for 1.1.999.1.
    a.callingApTitle = MmsApTitle{3, {41, 999, 1}};
    a.calledApTitle = MmsApTitle{3, {41, 999, 1}};
    // Selectors use the layout that Record expects: length 2, then the octets 00 01. Changing a
    // selector's size means changing its first octet too.
    const uint8_t sel[3] = {2, 0, 1};
    std::memcpy(a.calledPSelector, sel, 3);
    std::memcpy(a.callingPSelector, sel, 3);
    std::memcpy(a.calledSSelector, sel, 3);
    std::memcpy(a.callingSSelector, sel, 3);
    a.stackMode = 1;
    return a;
}

// ---------------------------------------------------------------- association

uint16_t EncodeInitiateRequest(MmsConnection* mc, const MmsInitiateParams* ip, const MmsAssociationParams* ap,
                               BerCoder* c)
{
    // An error left over from earlier use of the coder stops the call before any connection state
    // is changed.
    if (c->error)
        return 0;
    mc->stackMode = ap->stackMode;
    mc->contextCount = 2;
    // The ids 3 for MMS and 1 for ACSE are written again as constants by EncodeAssociateRequest,
    // in the context list, the EXTERNAL and the ACSE data value. They must stay equal, since
    // WrapUserData later labels its data with the ids stored here.
    mc->contexts[0] = MmsPresContext{3, 0, 0, 0, 0};
    mc->contexts[1] = MmsPresContext{1, 1, 0, 0, 0};
    mc->mmsSlot = 0;
    mc->acseSlot = 1;
    mc->hasDefaultContext = 0;
    // mmsInitRequestDetail
    uint16_t d = Tl(0x82, BerPutBitString(ip->servicesSupported, 85, c), c);
    // These sizes count bits: 85 bits fill 11 octets with 3 unused, and 11 bits fill 2 octets with
    // 5 unused. Both counts have to match the array sizes in MmsInitiateParams.
    d = uint16_t(d + Tl(0x81, BerPutBitString(ip->parameterCbb, 11, c), c));
    d = uint16_t(d + BerPutTaggedInteger(0x80, 1, c));
    uint16_t n = Tl(0xA4, d, c);
    n = uint16_t(n + BerPutTaggedInteger(0x83, int32_t(ip->nestingLevel), c));
    n = uint16_t(n + BerPutTaggedInteger(0x82, int32_t(ip->maxOutstandingCalled), c));
    n = uint16_t(n + BerPutTaggedInteger(0x81, int32_t(ip->maxOutstandingCalling), c));
    // The proposed PDU size is capped at MMS_MAX_LOCAL_DETAIL before the cast to a signed integer,
    // so a larger configured value is lowered, not rejected.
    uint32_t detail = ip->maxPduSize < MMS_MAX_LOCAL_DETAIL ? ip->maxPduSize : MMS_MAX_LOCAL_DETAIL;
    n = uint16_t(n + BerPutTaggedInteger(0x80, int32_t(detail), c));
    n = Tl(0xA8, n, c);
    if (!n)
        return 0;
    return EncodeAssociateRequest(mc, c, n, ap);
}

// Wraps the initiate PDU that was just written, whose size is initiateLength, in an AARQ. With
// stack mode 1 it goes on to add presentation CP and session CONNECT; otherwise the AARQ itself is
// the result. Nothing may be written to the coder between the initiate PDU and this call, or the
// lengths would cover the wrong octets.
uint16_t EncodeAssociateRequest(MmsConnection* mc, BerCoder* c, uint16_t initiateLength,
                                const MmsAssociationParams* ap)
{
    // user-information: EXTERNAL { direct-reference BER, indirect-reference 3, single-ASN1-type }
    uint16_t ext = Tl(0xA0, initiateLength, c);
    ext = uint16_t(ext + BerPutTaggedInteger(0x02, 3, c));
    ext = uint16_t(ext + Oid(0x06, kOidBer, 2, c));
    uint16_t n = Tl(0xBE, Tl(0x28, ext, c), c);
    // The three authentication fields go in together. In the output the order is requirements
    // (0x8A), mechanism (0x8B), value (0xAC), which is why they are written in reverse; the
    // requirements field is a bit string holding a single set bit.
    if (ap->authentication) {
        n = uint16_t(n + Tl(0xAC, Text(0x80, ap->authValue, c), c));
        n = uint16_t(n + Tl(0x8B, BerPutOctets(ap->mechanism + 1, ap->mechanism[0], c), c));
        const uint8_t req = 0x80;
        n = uint16_t(n + Tl(0x8A, BerPutBitString(&req, 1, c), c));
    }
    n = uint16_t(n + Tl(0xA7, BerPutTaggedInteger(0x02, ap->callingAeQualifier, c), c));
    n = uint16_t(n + Tl(0xA6, Oid(0x06, ap->callingApTitle.arcs, ap->callingApTitle.count, c), c));
    n = uint16_t(n + Tl(0xA3, BerPutTaggedInteger(0x02, ap->calledAeQualifier, c), c));
    n = uint16_t(n + Tl(0xA2, Oid(0x06, ap->calledApTitle.arcs, ap->calledApTitle.count, c), c));
    n = uint16_t(n + Tl(0xA1, Oid(0x06, kOidAppContext, 4, c), c));
    n = Tl(0x60, n, c);
    if (!n || mc->stackMode != 1)
        return Finish(n, c);
    // Presentation CP-type.
    uint16_t pdv = Tl(0xA0, n, c);
    pdv = uint16_t(pdv + BerPutTaggedInteger(0x02, 1, c));
    uint16_t p = Tl(0x61, Tl(0x30, pdv, c), c);
    // Each context entry ends up as id, abstract syntax, then a list of transfer syntaxes holding
    // just BER. MMS is written first, so ACSE with id 1 comes before MMS with id 3 in the finished
    // list.
    uint16_t mms = Tl(0x30, Oid(0x06, kOidBer, 2, c), c);
    mms = uint16_t(mms + Oid(0x06, kOidMms, 4, c));
    mms = uint16_t(mms + BerPutTaggedInteger(0x02, 3, c));
    uint16_t list = Tl(0x30, mms, c);
    uint16_t acse = Tl(0x30, Oid(0x06, kOidBer, 2, c), c);
    acse = uint16_t(acse + Oid(0x06, kOidAcse, 4, c));
    acse = uint16_t(acse + BerPutTaggedInteger(0x02, 1, c));
    list = uint16_t(list + Tl(0x30, acse, c));
    p = uint16_t(p + Tl(0xA4, list, c));
    p = uint16_t(p + Record(0x82, ap->calledPSelector, c));
    p = uint16_t(p + Record(0x81, ap->callingPSelector, c));
    uint16_t cp = Tl(0xA2, p, c);
    // The mode selector, value 1 for normal mode, is written last because it leads the CP set.
    cp = uint16_t(cp + Tl(0xA0, BerPutTaggedInteger(0x80, 1, c), c));
    cp = Tl(0x31, cp, c);
    if (!cp)
        return 0;
    // Session CONNECT.
    ModeGuard g(c, BER_MODE_SESSION);
    uint16_t s = Tl(0xA1, cp, c);
    s = uint16_t(s + Record(0x34, ap->calledSSelector, c));
    s = uint16_t(s + Record(0x33, ap->callingSSelector, c));
    // Low octet first, since writing runs backwards: the parameter reads 14 02 00 02, and 0x0002
    // requests the duplex functional unit.
    BerPutOctet(0x02, c);
    BerPutOctet(0x00, c);
    s = uint16_t(s + Tl(0x14, 2, c));
    uint16_t item = 0;
    // Protocol options and version number share one connect item. Each takes 3 octets, so the item
    // reads 05 06 13 01 00 16 01 02, with 2 as the session version.
    BerPutOctet(0x02, c);
    item = uint16_t(item + Tl(0x16, 1, c));
    BerPutOctet(0x00, c);
    item = uint16_t(item + Tl(0x13, 1, c));
    s = uint16_t(s + Tl(0x05, item, c));
    s = Tl(0x0D, s, c);
    // From here on WrapForPeer adds the lower layers and the abort builders produce output.
    mc->sessionInUse = 1;
    return Finish(s, c);
}

// Labels a PDU with its presentation context: context 0 selects the MMS slot, another value the
// ACSE slot. With short lengths and id 3, a 10-octet PDU grows to 12 under 0xA0, 15 with the id,
// 17 under 0x30 and 19 under 0x61.
uint16_t WrapUserData(MmsConnection* mc, int context, int second, uint16_t length, BerCoder* c)
{
    if (second != 0 || c->error)
        return 0;
    int slot = context == 0 ? mc->mmsSlot : mc->acseSlot;
    // With no context list but a matching default context using transfer index 0, the data goes
    // out without a context id. This test must precede the slot check, which would reject an empty
    // list.
    if (mc->contextCount == 0 && mc->hasDefaultContext && mc->defaultContext.abstractIndex == context &&
        mc->defaultContext.transferIndex == 0)
        return Tl(0x60, length, c);
    if (slot < 0 || slot >= mc->contextCount)
        return 0;
    uint16_t n = Tl(0xA0, length, c);
    n = uint16_t(n + BerPutTaggedInteger(0x02, mc->contexts[slot].id, c));
    return Finish(Tl(0x61, Tl(0x30, n, c), c), c);
}

// Puts an MMS PDU on the MMS context and prefixes the two empty session headers. They add 4
// octets, and the one written last, GIVE TOKENS, comes first in the output.
uint16_t BuildDataTransfer(MmsConnection* mc, uint16_t length, BerCoder* c)
{
    uint16_t n = WrapUserData(mc, 0, 0, length, c);
    if (!n)
        return 0;
    ModeGuard g(c, BER_MODE_SESSION);
    n = uint16_t(n + Tl(0x01, 0, c)); // DATA TRANSFER
    n = uint16_t(n + Tl(0x01, 0, c)); // GIVE TOKENS
    return Finish(n, c);
}

// Takes the connection as an untyped pointer and decides by sessionInUse, where WrapForTransfer
// decides by stackMode. Without a connection or a session the length passes through unchanged, so
// the PDU stays bare.
uint16_t WrapForPeer(void* context, uint16_t length, BerCoder* c)
{
    MmsConnection* mc = static_cast<MmsConnection*>(context);
    if (!mc || !mc->sessionInUse)
        return length;
    return BuildDataTransfer(mc, length, c);
}

uint16_t BuildSessionAbort(MmsConnection* mc, uint16_t length, BerCoder* c)
{
    if (!mc->sessionInUse || c->error)
        return 0;
    ModeGuard g(c, BER_MODE_SESSION);
    // A length of 0 is legal here and leaves the user data out; elsewhere in the chain 0 is a
    // failure, so callers must sort that out before calling.
    uint16_t n = length ? Tl(0xA1, length, c) : 0;
    BerPutOctet(13, c);
    n = uint16_t(n + Tl(0x11, 1, c));
    return Finish(Tl(0x19, n, c), c);
}

uint16_t BuildPresentationAbort(MmsConnection* mc, uint16_t length, BerCoder* c)
{
    if (!mc->sessionInUse || c->error)
        return 0;
    uint16_t n = 0;
    // The abort APDU travels on the ACSE context (1), not the MMS one. Without an APDU the
    // presentation abort is written with empty contents.
    if (length) {
        n = WrapUserData(mc, 1, 0, length, c);
        if (!n)
            return 0;
    }
    n = Tl(0xA0, n, c);
    return BuildSessionAbort(mc, n, c);
}

uint16_t BuildProviderAbort(MmsConnection* mc, BerCoder* c)
{
    if (!mc->sessionInUse)
        return 0;
    // Starts the buffer afresh, discarding what was encoded, because this abort carries no user
    // data and replaces the PDU in progress. The coder's error is not tested beforehand, unlike in
    // the other abort builders.
    BerInitEncoder(c, c->buffer, c->limit);
    uint16_t n = Tl(0x30, BerPutTaggedInteger(0x80, 0, c), c);
    return BuildSessionAbort(mc, n, c);
}

// Final step for requests. A bare stack returns the length as it came; stack mode 1 adds
// presentation and session.
uint16_t WrapForTransfer(MmsConnection* mc, uint16_t pduLength, BerCoder* c)
{
    if (!pduLength || c->error)
        return 0;
    if (mc->stackMode != 1)
        return pduLength;
    return BuildDataTransfer(mc, pduLength, c);
}

uint16_t EncodeReleaseRequest(MmsConnection* mc, BerCoder* c)
{
    if (c->error)
        return 0;
    uint16_t n = Tl(0x62, BerPutTaggedInteger(0x80, 0, c), c);
    if (!n || mc->stackMode != 1)
        return Finish(n, c);
    // Release belongs to ACSE, so it takes context 1 and a session FINISH (0x09) in place of the
    // data transfer headers.
    n = WrapUserData(mc, 1, 0, n, c);
    if (!n)
        return 0;
    ModeGuard g(c, BER_MODE_SESSION);
    return Finish(Tl(0x09, Tl(0xA1, n, c), c), c);
}

// Builds an ABRT APDU. A diagnostic of 0 means that the field is left out, so that value can't be
// sent. With wrap set and stack mode 1 the result also depends on sessionInUse, as
// BuildPresentationAbort returns 0 without it; with wrap false the plain APDU is returned.
uint16_t EncodeAbort(MmsConnection* mc, BerCoder* c, int source, int diagnostic, bool wrap)
{
    if (c->error)
        return 0;
    uint16_t n = diagnostic ? BerPutTaggedInteger(0x81, diagnostic, c) : 0;
    n = uint16_t(n + BerPutTaggedInteger(0x80, source, c));
    n = Tl(0x64, n, c);
    if (!n)
        return 0;
    if (wrap && mc->stackMode == 1)
        return BuildPresentationAbort(mc, n, c);
    return n;
}

// ---------------------------------------------------------------- requests

uint16_t EncodeConfirmedRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, uint16_t serviceLength)
{
    if (!serviceLength || c->error)
        return 0;
    uint16_t n = uint16_t(serviceLength + BerPutTaggedUnsigned(0x02, invokeId, c));
    n = Tl(0xA0, n, c);
    return WrapForTransfer(mc, n, c);
}

uint16_t EncodeConcludeRequest(MmsConnection* mc, BerCoder* c)
{
    return WrapForTransfer(mc, Tl(0x8B, 0, c), c);
}

// Chooses the name form by scope: 0 for the VMD, 1 for a domain, 2 for the association; another
// scope gives 0. The domain is ignored unless scope is 1.
uint16_t EncodeObjectName(const TObjectName* name, BerCoder* c)
{
    switch (name->scope) {
    case 0: return Text(0x80, name->item, c);
    case 1: {
        // Item before domain, so the domain leads in the output: domain "LD0" with item "A"
        // becomes A1 08 1A 03 4C 44 30 1A 01 41.
        uint16_t n = Text(0x1A, name->item, c);
        n = uint16_t(n + Text(0x1A, name->domain, c));
        return Finish(Tl(0xA1, n, c), c);
    }
    case 2: return Text(0x82, name->item, c);
    default: return 0;
    }
}

uint16_t EncodeVariableSpecification(const TObjectName* name, BerCoder* c)
{
    uint16_t n = EncodeObjectName(name, c);
    return n ? Tl(0xA0, n, c) : 0;
}

// Encodes one entry of a variable list. The alternate access follows the name in the output and is
// therefore written first; a null tree omits it, while a tree that fails to encode fails the
// entry. The tree is a separate argument, so item->alt is not read here.
uint16_t EncodeVariableListElement(const TMmsRequestItem* item, const TAltAccessNode* tree, BerCoder* c)
{
    uint16_t n = 0;
    if (tree) {
        uint16_t a = EncodeAlternateAccess(tree, c);
        if (!a)
            return 0;
        n = Tl(0xA5, a, c);
    }
    uint16_t v = EncodeVariableSpecification(&item->name, c);
    if (!v)
        return 0;
    return Finish(Tl(0x30, uint16_t(n + v), c), c);
}

uint16_t EncodeAlternateAccess(const TAltAccessNode* node, BerCoder* c)
{
    // The nodes of a level in order: write them from the last.
    const TAltAccessNode* level[32];
    int count = 0;
    for (const TAltAccessNode* n = node; n && count < 32; n = n->sibling)
        level[count++] = n;
    uint16_t total = 0;
    for (int i = count; i-- > 0;) {
        const TAltAccessNode* n = level[i];
        uint16_t e;
        // A node with children becomes 0xA0 around its own selector followed by the sequence of
        // its children, encoded by recursion. A childless node is its selector alone, with the
        // leaf tags. Component "a" with a leaf child of index 3 gives A0 08 80 01 61 30 03 82 01
        // 03.
        if (n->child) {
            uint16_t inner = EncodeAlternateAccess(n->child, c);
            if (!inner)
                return 0;
            inner = Tl(0x30, inner, c);
            uint16_t s = Selection(n, true, c);
            if (!s)
                return 0;
            e = Tl(0xA0, uint16_t(inner + s), c);
        } else {
            e = Selection(n, false, c);
        }
        if (!e)
            return 0;
        total = uint16_t(total + e);
    }
    return Finish(total, c);
}

uint16_t EncodeStatusRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int extended)
{
    // The boolean's value octet is written before its header, and the 1 passed to Tl has to match
    // that one octet.
    BerPutOctet(extended ? 1 : 0, c);
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0x80, 1, c));
}

uint16_t EncodeIdentifyRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId)
{
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0x82, 0, c));
}

uint16_t EncodeGetCapabilityListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                        const char* continueAfter)
{
    // An empty name counts as no continuation and leaves the field out, so a first query can pass
    // null or "".
    uint16_t n = (continueAfter && *continueAfter) ? Text(0x1A, continueAfter, c) : 0;
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF47, n, c));
}

uint16_t EncodeGetNameListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int objectClass,
                                  int scopeKind, const char* domain, const char* continueAfter)
{
    uint16_t n = (continueAfter && *continueAfter) ? Text(0x82, continueAfter, c) : 0;
    uint16_t scope;
    bool scoped = objectClass == 0 || objectClass == 2 || objectClass == 4 || objectClass == 5 ||
                  objectClass == 6 || objectClass == 7 || objectClass == 10;
    if (!scoped || scopeKind == 0)
        scope = Tl(0x80, 0, c);
    else if (scopeKind == 1)
        scope = Text(0x81, domain, c);
    else if (scopeKind == 2)
        scope = Tl(0x82, 0, c);
    else
        scope = 0;
    n = uint16_t(n + Tl(0xA1, scope, c));
    // The class is written after scope and continuation so that it is the first field of the
    // request.
    n = uint16_t(n + Tl(0xA0, BerPutTaggedInteger(0x80, objectClass, c), c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xA1, n, c));
}

uint16_t EncodeReadRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int withResult,
                           TMmsRequestItem* first)
{
    if (!first)
        return 0;
    uint16_t list = ListOfVariables(first, c);
    if (!list)
        return 0;
    uint16_t n = Tl(0xA1, Tl(0xA0, list, c), c);
    // The result flag is optional and is sent just when requested. It leads the body, hence it is
    // written after the variable specification.
    if (withResult) {
        BerPutOctet(1, c);
        n = uint16_t(n + Tl(0x80, 1, c));
    }
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xA4, n, c));
}

uint16_t EncodeReadListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int withResult,
                               const TObjectName* list)
{
    uint16_t name = EncodeObjectName(list, c);
    if (!name)
        return 0;
    // A named list is tagged 0xA1 inside the variable specification, where EncodeReadRequest puts
    // 0xA0 for an explicit list. The outer 0xA1 is the same in both.
    uint16_t n = Tl(0xA1, Tl(0xA1, name, c), c);
    if (withResult) {
        BerPutOctet(1, c);
        n = uint16_t(n + Tl(0x80, 1, c));
    }
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xA4, n, c));
}

uint16_t EncodeGetVariableAccessAttributesRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                                  const TObjectName* name)
{
    uint16_t n = EncodeObjectName(name, c);
    return n ? EncodeConfirmedRequest(mc, c, invokeId, Tl(0xA6, Tl(0xA0, n, c), c)) : 0;
}

uint16_t EncodeGetNamedVariableListAttributesRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                                     const TObjectName* name)
{
    uint16_t n = EncodeObjectName(name, c);
    return n ? EncodeConfirmedRequest(mc, c, invokeId, Tl(0xAC, n, c)) : 0;
}

uint16_t EncodeGetDomainAttributesRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                          const char* domain)
{
    if (!domain)
        return 0;
    // The domain name is the entire service body, so its string is tagged directly with the
    // primitive two-octet tag 0x9F25, number 37.
    return EncodeConfirmedRequest(mc, c, invokeId, Text(0x9F25, domain, c));
}

uint16_t EncodeInitiateDownloadSequenceRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                               const char* domain, const char* const* capabilities, int count,
                                               bool sharable)
{
    // The domain must not be empty. A count of 0 is accepted, even with a null array, and produces
    // an empty capability list.
    if (!domain || !*domain || count < 0 || (count > 0 && !capabilities))
        return 0;
    BerPutOctet(sharable ? 0x01 : 0x00, c);
    uint16_t n = Tl(0x82, 1, c);
    uint16_t caps = 0;
    for (int i = count; i-- > 0;) {
        // Tested here because Text would turn a null entry into an empty capability.
        if (!capabilities[i])
            return 0;
        caps = uint16_t(caps + Text(0x1A, capabilities[i], c));
    }
    n = uint16_t(n + Tl(0xA1, caps, c));
    n = uint16_t(n + Text(0x80, domain, c));
    return c->error ? 0 : EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBA, n, c));
}

// The data of a write, each item's value by its encoder (built backwards,
// last item first), inside its [0] list; 0 when an item does not fit.
static uint16_t EncodeWriteData(BerCoder* c, TMmsRequestItem* first)
{
    uint16_t data = 0;
    for (TMmsRequestItem* i = LinkBack(first); i; i = i->prev) {
        uint16_t d = i->encoder ? i->encoder(c, i->encoderArg) : 0;
        if (!d) {
            // Marks the coder as failed when an item has no encoder or its encoder returned 0
            // without giving a reason. An error the encoder set itself is kept, since
            // EncodeCoderError picks its reply by that bit.
            if (!c->error)
                c->error = BER_ERR_NO_ROOM;
            return 0;
        }
        data = uint16_t(data + d);
    }
    return Tl(0xA0, data, c);
}

uint16_t EncodeWriteRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, TMmsRequestItem* first)
{
    if (!first)
        return 0;
    // Values follow the variables in a write request, so they are encoded first. Both passes walk
    // the same list backwards, which keeps value k matched with variable k.
    uint16_t n = EncodeWriteData(c, first);
    if (!n)
        return 0;
    uint16_t list = ListOfVariables(first, c);
    if (!list)
        return 0;
    n = uint16_t(n + Tl(0xA0, list, c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xA5, n, c));
}

uint16_t EncodeWriteNamedRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, const TObjectName* list,
                                 TMmsRequestItem* first)
{
    if (!list || !first)
        return 0;
    // The items supply just their values here; their own names are not encoded, so their order
    // must match the members of the named list.
    uint16_t n = EncodeWriteData(c, first);
    if (!n)
        return 0;
    uint16_t name = EncodeObjectName(list, c);
    if (!name)
        return 0;
    n = uint16_t(n + Tl(0xA1, name, c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xA5, n, c));
}

uint16_t EncodeDefineNamedVariableListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                              const TObjectName* list, TMmsRequestItem* first)
{
    if (!list || !first)
        return 0;
    uint16_t members = ListOfVariables(first, c);
    if (!members)
        return 0;
    // The members go in before the list's name, which has to lead the body.
    uint16_t n = Tl(0xA0, members, c);
    uint16_t name = EncodeObjectName(list, c);
    if (!name)
        return 0;
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xAB, uint16_t(n + name), c));
}

uint16_t EncodeDeleteNamedVariableListRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int scope,
                                              const char* domain, TMmsRequestItem* first)
{
    uint16_t n = 0;
    // Scope 0 deletes the lists named by the items and scope 2 those of one domain, which must
    // then be given. Scopes 1 and 3 need no more than the scope value, and other values are
    // refused.
    if (scope == 0) {
        uint16_t names = 0;
        for (TMmsRequestItem* i = LinkBack(first); i; i = i->prev) {
            uint16_t e = EncodeObjectName(&i->name, c);
            if (!e)
                return 0;
            names = uint16_t(names + e);
        }
        n = Tl(0xA1, names, c);
    } else if (scope == 2) {
        if (!domain || !*domain)
            return 0;
        n = Text(0x82, domain, c);
    } else if (scope != 1 && scope != 3) {
        return 0;
    }
    n = uint16_t(n + BerPutTaggedInteger(0x80, scope, c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xAD, n, c));
}

uint16_t EncodeFileOpenRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, const char* fileName,
                               uint32_t position)
{
    if (!fileName)
        return 0;
    // Position is the second field, so it comes first here. The file name is a string of its own
    // type (0x19) inside 0xA0, unlike domain names, which are tagged directly.
    uint16_t n = BerPutTaggedUnsigned(0x81, position, c);
    n = uint16_t(n + Tl(0xA0, Text(0x19, fileName, c), c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF48, n, c));
}

uint16_t EncodeFileReadRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int32_t frsm)
{
    // The file handle is the whole service body, so the service tag sits directly on the integer;
    // EncodeFileCloseRequest does the same with the next tag.
    return EncodeConfirmedRequest(mc, c, invokeId, BerPutTaggedInteger(0x9F49, frsm, c));
}

uint16_t EncodeFileCloseRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, int32_t frsm)
{
    return EncodeConfirmedRequest(mc, c, invokeId, BerPutTaggedInteger(0x9F4A, frsm, c));
}

uint16_t EncodeFileDeleteRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId, const char* fileName)
{
    if (!fileName)
        return 0;
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF4C, Text(0x19, fileName, c), c));
}

uint16_t EncodeFileDirectoryRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                    const char* fileSpecifier, const char* continueAfter)
{
    // Both fields are optional. With neither, the body is still BF4D with length 0, three octets,
    // so EncodeConfirmedRequest does not mistake it for a failure.
    uint16_t n = 0;
    if (continueAfter && *continueAfter)
        n = Tl(0xA1, Text(0x19, continueAfter, c), c);
    if (fileSpecifier && *fileSpecifier)
        n = uint16_t(n + Tl(0xA0, Text(0x19, fileSpecifier, c), c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF4D, n, c));
}

uint16_t EncodeInitializeJournalRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                        const TObjectName* journal, const TMmsBTime* limitTime,
                                        const uint8_t* entry, uint16_t entryLength)
{
    if (!journal)
        return 0;
    uint16_t n = 0;
    // The entry refines the time limit and is used just together with it; an entry without
    // limitTime is not sent. Times are written in the 6-octet form.
    if (limitTime) {
        uint16_t l = entry ? Tl(0x81, BerPutOctets(entry, entryLength, c), c) : 0;
        l = uint16_t(l + Tl(0x80, BerPutTimeOfDay(limitTime, 6, c), c));
        n = Tl(0xA1, l, c);
    }
    uint16_t name = EncodeObjectName(journal, c);
    if (!name)
        return 0;
    n = uint16_t(n + Tl(0xA0, name, c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF43, n, c));
}

uint16_t EncodeReadJournalRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                  const TObjectName* journal, const TMmsRequestItem* start,
                                  const TMmsRequestItem* stop, const TMmsRequestItem* after,
                                  const char* const* variables, int variableCount)
{
    if (!journal)
        return 0;
    uint16_t n = 0;
    // Optional parts are written from the highest tag to the lowest: 0xA5, 0xA4, 0xA2, 0xA1, then
    // the journal name under 0xA0. Moving a block would change the field order in the output.
    if (after) {
        uint16_t a = Tl(0x81, BerPutOctets(after->entry, after->entryLength, c), c);
        a = uint16_t(a + Tl(0x80, BerPutTimeOfDay(&after->time, 6, c), c));
        n = Tl(0xA5, a, c);
    }
    if (variables && variableCount > 0) {
        uint16_t v = 0;
        for (int i = variableCount; i-- > 0;)
            v = uint16_t(v + Text(0x1A, variables[i], c));
        n = uint16_t(n + Tl(0xA4, v, c));
    }
    if (stop) {
        // A nonzero number limits the count of entries and takes precedence over the stop time,
        // which is used when number is 0.
        uint16_t s = stop->number ? BerPutTaggedUnsigned(0x81, stop->number, c)
                                  : Tl(0x80, BerPutTimeOfDay(&stop->time, 6, c), c);
        n = uint16_t(n + Tl(0xA2, s, c));
    }
    if (start) {
        // The start is a time if hasTime is set, otherwise an entry id, so exactly one form is
        // sent.
        uint16_t s = !start->hasTime ? Tl(0x81, BerPutOctets(start->entry, start->entryLength, c), c)
                                     : Tl(0x80, BerPutTimeOfDay(&start->time, 6, c), c);
        n = uint16_t(n + Tl(0xA1, s, c));
    }
    uint16_t name = EncodeObjectName(journal, c);
    if (!name)
        return 0;
    n = uint16_t(n + Tl(0xA0, name, c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF41, n, c));
}

uint16_t EncodeWriteJournalRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                   const TObjectName* journal, uint16_t entriesLength)
{
    if (!journal)
        return 0;
    // The encoded entries must already be the last thing written to the coder, entriesLength
    // octets long; this adds their list tag and the fields in front.
    uint16_t n = Tl(0xA1, entriesLength, c);
    uint16_t name = EncodeObjectName(journal, c);
    if (!name)
        return 0;
    n = uint16_t(n + Tl(0xA0, name, c));
    return EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF42, n, c));
}

uint16_t EncodeReportJournalStatusRequest(MmsConnection* mc, BerCoder* c, uint32_t invokeId,
                                          const TObjectName* journal)
{
    if (!journal)
        return 0;
    uint16_t name = EncodeObjectName(journal, c);
    return name ? EncodeConfirmedRequest(mc, c, invokeId, Tl(0xBF44, name, c)) : 0;
}

// ---------------------------------------------------------------- errors

namespace {

// The reply forms: a confirmed error or a reject carrying the invoke id, a reject without it, and
// an ACSE abort.
enum RowKind { ConfirmedError, RejectWithInvoke, RejectWithoutInvoke, AcseAbort };

struct ErrorRow {
    int bit;
    RowKind kind;
    uint16_t tag; // error-class tag or reject reason tag
    int code;
};

// Order is priority, as EncodeErrorPdu stops at the first row whose bit is set. With bits 18 and
// 19 both set the row for 19 wins, because it stands earlier.
const ErrorRow kCoderRows[] = {
    {0, ConfirmedError, 0x83, 1},
    {1, ConfirmedError, 0x83, 0},
    {13, ConfirmedError, 0x83, 0},
    {14, ConfirmedError, 0x83, 0},
    {15, ConfirmedError, 0x84, 0},
    {16, RejectWithInvoke, 0x81, 1},
    {19, RejectWithoutInvoke, 0x85, 1},
    {18, ConfirmedError, 0x87, 2},
    {20, ConfirmedError, 0x8B, 0},
    {21, ConfirmedError, 0x8B, 2},
    {22, ConfirmedError, 0x8B, 3},
    {23, ConfirmedError, 0x8B, 4},
    {24, ConfirmedError, 0x8B, 6},
    {25, ConfirmedError, 0x8B, 7},
    {26, ConfirmedError, 0x8B, 8},
    {27, ConfirmedError, 0x8B, 9},
    {28, ConfirmedError, 0x8B, 5},
    {29, AcseAbort, 0, 5},
    {30, AcseAbort, 0, 3},
};

const ErrorRow kParserRows[] = {
    {0, ConfirmedError, 0x84, 0}, {1, ConfirmedError, 0x84, 2},   {2, ConfirmedError, 0x83, 0},
    {3, ConfirmedError, 0x84, 1}, {4, RejectWithInvoke, 0x81, 3}, {6, ConfirmedError, 0x82, 1},
};

// Pairs of error bit and data access error code. None of these bits occurs in kCoderRows, so such
// an error fails a single item and does not select an error PDU.
const int kAccessBits[][2] = {{2, 0}, {3, 1}, {4, 2},  {5, 3},  {6, 4},   {7, 5},
                              {8, 6}, {9, 7}, {10, 8}, {11, 9}, {12, 10}, {17, 11}};

} // namespace

uint32_t ErrorTableMask(TErrorTable table)
{
    // Collects the bits a table can answer. The parser rows use bits 0 to 4 and 6, which gives
    // 0x5F.
    uint32_t m = 0;
    if (table == TErrorTable::Coder) {
        for (const auto& r : kCoderRows)
            m |= 1u << r.bit;
    } else {
        for (const auto& r : kParserRows)
            m |= 1u << r.bit;
    }
    return m;
}

int DataAccessErrorOf(uint32_t error)
{
    // The first match in the table wins, so bits 4 and 5 together (0x30) give code 2. As 0 is a
    // valid code, "no such error" is -1.
    for (const auto& a : kAccessBits)
        if (error & (1u << a[0]))
            return a[1];
    return -1;
}

uint16_t EncodeAccessFailure(const BerCoder* withError, const BerCoder* saved, BerCoder* c)
{
    // The code is read before the coder is restored, so withError may be the same object as c.
    // Restoring saved drops the partly written item, and the failure code takes its place.
    int code = DataAccessErrorOf(withError->error);
    if (code < 0)
        return 0;
    *c = *saved;
    return BerPutTaggedInteger(0x80, code, c);
}

// Replaces the buffer's contents with the reply for the highest-ranking error in the table. It
// returns false if no row matches, leaving the coder untouched, or if the reply itself fails to
// encode. The length is not returned, and no presentation or session layer is added here.
bool EncodeErrorPdu(MmsConnection* mc, uint32_t errorCode, TErrorTable table, BerCoder* c, bool* isAbort)
{
    const ErrorRow* rows = table == TErrorTable::Coder ? kCoderRows : kParserRows;
    size_t count = table == TErrorTable::Coder ? sizeof(kCoderRows) / sizeof(kCoderRows[0])
                                               : sizeof(kParserRows) / sizeof(kParserRows[0]);
    if (isAbort)
        *isAbort = false;
    for (size_t i = 0; i < count; ++i) {
        const ErrorRow& r = rows[i];
        if (!(errorCode & (1u << r.bit)))
            continue;
        // The mode is carried across the re-initialisation, so the reply is written in the mode
        // the coder had before.
        uint32_t mode = c->mode;
        BerInitEncoder(c, c->buffer, c->limit);
        c->mode = mode;
        switch (r.kind) {
        case ConfirmedError: {
            // Nested as error class, service error, then invoke id in front. Bit 0 of the coder
            // table with invoke id 5 gives A2 0A 80 01 05 A2 05 A0 03 83 01 01.
            uint16_t e = Tl(0xA0, BerPutTaggedInteger(r.tag, r.code, c), c);
            e = Tl(0xA2, e, c);
            e = uint16_t(e + BerPutTaggedUnsigned(0x80, mc->invokeId, c));
            Tl(0xA2, e, c);
            break;
        }
        case RejectWithInvoke:
        case RejectWithoutInvoke: {
            uint16_t e = BerPutTaggedInteger(r.tag, r.code, c);
            if (r.kind == RejectWithInvoke)
                e = uint16_t(e + BerPutTaggedUnsigned(0x80, mc->invokeId, c));
            Tl(0xA4, e, c);
            break;
        }
        case AcseAbort: {
            // The row's code becomes the abort's diagnostic, with source 1, the service provider.
            // The flag tells the caller that the reply ends the association.
            uint16_t e = BerPutTaggedInteger(0x81, r.code, c);
            e = uint16_t(e + BerPutTaggedInteger(0x80, 1, c));
            Tl(0x64, e, c);
            if (isAbort)
                *isAbort = true;
            break;
        }
        }
        return c->error == 0;
    }
    return false;
}

const char* ParserMessage(const char* text)
{
    return text;
}

bool EncodeCoderError(MmsConnection* mc, const BerCoder* coder, BerCoder* target, bool* isAbort)
{
    uint32_t error = coder->error; // the target may be the coder itself
    if (isAbort)
        *isAbort = false;
    // An error made up solely of data access bits fails this mask test, so the result is false and
    // the target keeps its contents.
    return (error & ErrorTableMask(TErrorTable::Coder)) &&
           EncodeErrorPdu(mc, error, TErrorTable::Coder, target, isAbort);
}

bool EncodeParserError(MmsConnection* mc, uint32_t parserError, BerCoder* target)
{
    // No abort flag is needed, as the parser table has no AcseAbort row.
    return (parserError & ErrorTableMask(TErrorTable::Parser)) &&
           EncodeErrorPdu(mc, parserError, TErrorTable::Parser, target, nullptr);
}
