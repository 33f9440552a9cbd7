// Parsers of received TSDUs: session SPDUs with the presentation PPDUs they
// carry, ACSE APDUs and MMS PDUs.  Every element is bounded by the input and
// by its enclosing element; item counts and nesting have limits.  Answers
// (responder side) are written backwards into the connection's output coder.
#include "src/mms/MmsClient.h"
#include "src/mms/MmsDirectory.h"
#include "src/mms/MmsPdu.h"

#include <cstring>
#include <vector>

namespace {

// An element found by Next. Both start and end are offsets in the same buffer, and at is a copy of
// the decoder taken when the element was read. The contents can therefore be decoded later, after
// the live decoder has moved on, as long as the buffer itself stays in place.
struct El {
    uint16_t tag;
    uint16_t start; // first tag octet
    uint16_t end;   // one past the contents
    BerCoder at;    // contents: position at the first content octet, length set
};

// Reads the next element's tag and length inside [position, end); the coder
// stays at the contents.  False at the end or on error (the error is set).
bool Next(BerCoder* c, uint16_t end, El* e)
{
    // Reaching end is the normal way out of a loop and sets no error. A loop over Next stops the
    // same way at the end and on a fault, so callers test the decoder's error after it. Because
    // the coder is left at the contents, another call descends into the element, while setting
    // position to its end moves on to the sibling.
    if (c->error || c->position >= end)
        return false;
    e->start = c->position;
    if (!BerGetTagLength(c))
        return false;
    if (c->length == 0xFFFF) {
        // Indefinite lengths were rewritten before the parse (DefiniteForm).
        c->error = BER_ERR_BAD_OID;
        return false;
    }
    // The sum is formed in 32 bits because 16 would wrap: position 65000 with length 1000 gives
    // 66000, which would become 464 and pass as inside the enclosure.
    if (uint32_t(c->position) + c->length > end) {
        c->error = BER_ERR_NESTING;
        return false;
    }
    e->tag = c->tag;
    e->end = uint16_t(c->position + c->length);
    e->at = *c;
    return true;
}

// ---- indefinite lengths
//
// The parsers walk elements by their end positions, so BER that uses
// indefinite lengths (a constructed element closed by its end-of-contents
// mark, 00 00) is first rewritten into the same elements with definite
// lengths; the parse then sees exactly what a definite-length peer sends.
// The bounds are those of definite lengths: no more than BER_MAX_DEPTH
// nested constructed elements, every element inside its enclosure and the
// input, a primitive element never indefinite.

// Definite-length copies of this thread's current TSDU: they live until the
// next dispatch, as long as the decoder snapshots the parse keeps of them.
thread_local std::vector<std::vector<uint8_t>> t_DefiniteCopies;

// State shared by the whole recursive walk: the octets, one read position that every level
// advances, and a flag that stays set once it has been raised.
struct TDefiniteWalk {
    const uint8_t* p;
    uint32_t pos;
    bool indefinite; // an indefinite length was met
};

// Picks the shortest of the three length forms: 5 gives 05, 200 gives 81 C8 and 300 gives 82 01
// 2C. A value above 65535 would lose its high bits here, so DefiniteForm refuses a copy whose
// total size is beyond 16 bits.
void PutDefiniteLength(std::vector<uint8_t>* out, size_t n)
{
    if (n < 0x80) {
        out->push_back(uint8_t(n));
    } else if (n < 0x100) {
        out->push_back(0x81);
        out->push_back(uint8_t(n));
    } else {
        out->push_back(0x82);
        out->push_back(uint8_t(n >> 8));
        out->push_back(uint8_t(n));
    }
}

// Walks the elements up to end (or up to the end-of-contents mark when
// untilMark); copies them with definite lengths into out when out is given.
bool DefiniteElements(TDefiniteWalk& w, uint32_t end, bool untilMark, int depth, std::vector<uint8_t>* out)
{
    // Each round reads one element at w.pos. The list is complete when the mark is found or when
    // the position is exactly at end. Outside an indefinite element 00 00 has no special meaning
    // and is read as an element with tag 0 and no contents.
    for (;;) {
        if (untilMark) {
            if (w.pos + 2 <= end && w.p[w.pos] == 0 && w.p[w.pos + 1] == 0) {
                w.pos += 2;
                return true;
            }
        } else if (w.pos == end) {
            return true;
        }
        if (w.pos >= end)
            return false; // input ends inside an element or before its mark
        const uint32_t tagStart = w.pos;
        const uint8_t first = w.p[w.pos++];
        // Low five bits all set mean that the tag number follows in further octets, each but the
        // last with its top bit set. At most two are taken, so BF 48 passes and a tag of four
        // octets fails.
        if ((first & 0x1F) == 0x1F) {
            int more = 0;
            do {
                if (w.pos >= end || ++more > 2)
                    return false;
            } while (w.p[w.pos++] & 0x80);
        }
        const uint32_t tagEnd = w.pos;
        if (w.pos >= end)
            return false;
        const uint8_t l0 = w.p[w.pos++];
        const bool indefinite = l0 == 0x80;
        uint32_t length = 0;
        if (l0 & 0x80) {
            // For 0x80 this count is 0, so the loop below reads nothing and length stays 0. For 82
            // 01 2C it is 2 and the length becomes 1 * 256 + 44 = 300. More than two length octets
            // are refused.
            const int k = l0 & 0x7F;
            if (k > 2 || w.pos + uint32_t(k) > end)
                return false;
            for (int i = 0; i < k; ++i)
                length = length << 8 | w.p[w.pos++];
        } else {
            length = l0;
        }
        const bool constructed = (first & 0x20) != 0;
        if (indefinite && !constructed)
            return false;
        if (!indefinite && w.pos + length > end)
            return false;
        // A primitive element keeps its tag octets and contents, but its length is written anew,
        // so 81 05 in the input becomes plain 05.
        if (!constructed) {
            if (out) {
                out->insert(out->end(), w.p + tagStart, w.p + tagEnd);
                PutDefiniteLength(out, length);
                out->insert(out->end(), w.p + w.pos, w.p + w.pos + length);
            }
            w.pos += length;
            continue;
        }
        // Checked before descending, so the limit also bounds the recursion of this function on
        // the stack.
        if (depth >= BER_MAX_DEPTH)
            return false;
        // Raised before the contents are walked, so that a fault deeper inside still counts as a
        // fault of indefinite-length input when DefiniteForm picks its result.
        w.indefinite = w.indefinite || indefinite;
        // The length goes in front of the contents but is known only once they have been
        // rewritten, since nested marks vanish and lengths change. Each level therefore gathers
        // its contents in a buffer of its own first.
        std::vector<uint8_t> inner;
        // A definite element is walked to its own end and must fill it exactly. An indefinite one
        // has no end yet, so it gets the enclosing end as its bound and stops at its mark.
        if (!DefiniteElements(w, indefinite ? end : w.pos + length, indefinite, depth + 1,
                              out ? &inner : nullptr))
            return false;
        if (out) {
            out->insert(out->end(), w.p + tagStart, w.p + tagEnd);
            PutDefiniteLength(out, inner.size());
            out->insert(out->end(), inner.begin(), inner.end());
        }
    }
}

// The BER octets [begin, end) of p: 0 when they use no indefinite length
// (nothing copied), 1 when *copy holds them with definite lengths, -1 when
// they are malformed or past the bounds.
int DefiniteForm(const uint8_t* p, uint32_t begin, uint32_t end, const uint8_t** copy, uint16_t* copyLength)
{
    // The first pass copies nothing, so input with definite lengths throughout costs one walk and
    // no allocation.
    TDefiniteWalk scan{p, begin, false};
    if (!DefiniteElements(scan, end, false, 0, nullptr))
        return scan.indefinite ? -1 : 0; // a definite-length fault is the parser's to report
    if (!scan.indefinite)
        return 0;
    // Each copy gets its own vector because several can be made in one dispatch, one for each user
    // data parameter. When the outer list grows, the inner vectors are moved and their octets stay
    // where they are, so pointers into earlier copies remain valid.
    t_DefiniteCopies.emplace_back();
    std::vector<uint8_t>& out = t_DefiniteCopies.back();
    // The input size is enough: an indefinite element spends three octets on 80 and its mark, and
    // a definite length takes at most three.
    out.reserve(end - begin);
    TDefiniteWalk w{p, begin, false};
    // The second pass starts again from begin with a fresh position, this time writing into out.
    if (!DefiniteElements(w, end, false, 0, &out) || out.size() > 0xFFFF)
        return -1;
    *copy = out.data();
    *copyLength = uint16_t(out.size());
    return 1;
}

// Points the decoder at the definite form of its octets [position, end)
// when they use indefinite lengths (position 0, *end the copy's length).
// False, with the decoder's error set, when they are malformed or too deep.
bool UseDefiniteForm(BerCoder* in, uint16_t* end)
{
    const uint8_t* copy = nullptr;
    uint16_t n = 0;
    const int form = DefiniteForm(in->buffer, in->position, *end, &copy, &n);
    // A result of 0 leaves the decoder and *end as they were, so callers can go on with position
    // and end in the same way whether or not a copy was made.
    if (form < 0) {
        in->error = BER_ERR_NESTING;
        return false;
    }
    if (form > 0) {
        // Starting the decoder on the copy sets it up afresh, so the mode chosen by the caller is
        // carried across by hand.
        const uint32_t mode = in->mode;
        BerInitDecoder(in, copy, n);
        in->mode = mode;
        *end = n;
    }
    return true;
}

// Moves to the next sibling wherever the walk inside the element stopped. This lets callers read
// just the part they need and ignore the remaining contents.
void Skip(BerCoder* c, const El& e)
{
    c->position = e.end;
}

bool Int(const El& e, int32_t* out)
{
    return BerIntegerContent(&e.at, out) == 1;
}

bool Uns(const El& e, uint32_t* out)
{
    return BerUnsignedContent(&e.at, out) == 1;
}

// Text longer than capacity - 1 is cut and the result is zero-terminated. The capacity must be at
// least 1, as capacity - 1 would wrap at 0.
void CopyText(const El& e, char* out, size_t capacity)
{
    size_t n = e.at.length < capacity - 1 ? e.at.length : capacity - 1;
    std::memcpy(out, e.at.buffer + e.at.position, n);
    out[n] = 0;
}

// Returns the number of arcs, or -1 when the identifier cannot be read. BerGetObjectId reads the
// tag itself, so the copy is set back from the contents to the first tag octet. The caller's
// decoder does not move.
int Oid(const El& e, uint32_t* arcs, int capacity)
{
    BerCoder c = e.at;
    c.position = e.start;
    int n = 0;
    if (!BerGetObjectId(&c, capacity, arcs, &n, 0))
        return -1;
    return n;
}

// The counts are compared first, so memcmp looks at n arcs that both arrays hold, and a shorter
// identifier that is a prefix of the other does not match.
bool SameOid(const uint32_t* a, int n, const uint32_t* b, int m)
{
    return n == m && std::memcmp(a, b, sizeof(uint32_t) * size_t(n)) == 0;
}

// Token bases of the MMS and ACSE grammar by class and form.
const int kMmsBases[9] = {2, 21, 39, 39, 43, 120, 198, 198, 10000};

// Checks a Data or AccessResult element for nesting deeper than the limit.
bool NestingWithinLimit(const El& e, BerCoder* in)
{
    // The element is read token by token to its end on a copy, with limit narrowed to the element,
    // so in keeps its position. The loop ends both at the end and on a fault, and c.error tells
    // the two apart.
    const int* bases = kMmsBases;
    BerCoder c = e.at;
    c.position = e.start;
    c.limit = e.end;
    BerTokenState s{};
    BerTokenReset(&s, &c);
    BerToken t{};
    for (;;) {
        int k = BerNextToken(bases, &s, &c, &t, nullptr);
        if (k <= 0)
            break;
    }
    // Any fault met in this walk is reported to the real decoder as a nesting error, since the
    // copy's own error would be lost on return.
    if (c.error) {
        in->error = BER_ERR_NESTING;
        return false;
    }
    return true;
}

inline BerCoder* Out(MmsConnection* mc)
{
    return &mc->out;
}

uint16_t OutLength(MmsConnection* mc)
{
    return BerEncodedLength(&mc->out);
}

// Stores a snapshot and not the contents, so the entry is usable only while the received octets
// and their definite-length copies are alive. When the table is full the error goes into the
// output coder and in->error stays clear, which makes this a refusal and not a syntax error.
bool AddItem(MmsConnection* mc, const El& e)
{
    if (mc->itemCount >= MMS_MAX_ITEMS) {
        mc->out.error |= MMS_OUT_TOO_MANY;
        return false;
    }
    mc->items[mc->itemCount++] = e.at;
    return true;
}

// The counterpart of AddItem for variable names; it has its own counter, so names and results of
// one PDU do not use up each other's room.
bool AddSpec(MmsConnection* mc, const El& e)
{
    if (mc->specCount >= MMS_MAX_ITEMS) {
        mc->out.error |= MMS_OUT_TOO_MANY;
        return false;
    }
    mc->specs[mc->specCount++] = e.at;
    return true;
}

// ---------------------------------------------------------------- MMS PDUs

// Collects the AccessResults (or write results, or names) of a list.
bool CollectList(MmsConnection* mc, BerCoder* in, const El& list)
{
    El e{};
    // Each element is checked for depth before its snapshot is stored, so what later code finds in
    // items has passed the nesting limit. An empty list is accepted and adds nothing.
    while (Next(in, list.end, &e)) {
        if (!NestingWithinLimit(e, in))
            return false;
        if (!AddItem(mc, e))
            return false;
        Skip(in, e);
    }
    return in->error == 0;
}

// variableAccessSpecification of a Read answer or an information report.
bool CollectSpecification(MmsConnection* mc, BerCoder* in, const El& accessPart)
{
    El e{};
    // An empty access part is accepted without adding a name; the result is false here only if the
    // decoder has an error.
    if (!Next(in, accessPart.end, &e))
        return in->error == 0;
    if (e.tag == 0xA0) { // listOfVariable
        mc->specMode = 0;
        El v{};
        while (Next(in, e.end, &v)) {
            El name{};
            // Three levels are opened in turn: the SEQUENCE of one variable, its [0] name, and the
            // object name inside. What is stored is the innermost element, whose tag tells the
            // kind of name that ObjectNameText distinguishes.
            if (v.tag != 0x30 || !Next(in, v.end, &name) || name.tag != 0xA0)
                return false;
            El obj{};
            if (!Next(in, name.end, &obj))
                return false;
            if (!AddSpec(mc, obj))
                return false;
            // Jumps over whatever follows the name within this variable's SEQUENCE.
            Skip(in, v);
        }
    } else if (e.tag == 0xA1) { // variableListName
        // specMode tells how the variables were named: 0 for a list of variables, 1 for a named
        // list. The value 2, set before parsing, remains when no specification was present.
        mc->specMode = 1;
        mc->namedList = 1;
        El obj{};
        if (!Next(in, e.end, &obj) || !AddSpec(mc, obj))
            return false;
    } else {
        return false;
    }
    Skip(in, accessPart);
    return in->error == 0;
}

// The directory entries of a file directory answer sit in a SEQUENCE OF
// inside [0]: steps into it and returns its end.  Entries given straight
// inside [0] are taken as they are (the end of [0]).
uint16_t DirectoryEntries(BerCoder* in, const El& list)
{
    // Looks ahead on a copy, so in stays at the start of [0] unless the wrapper is recognised. A
    // fault found on the copy is dropped here and is met again by the caller's own walk.
    BerCoder c = *in;
    El w{};
    if (!Next(&c, list.end, &w) || w.tag != 0x30 || w.end != list.end)
        return list.end;
    // An entry and the wrapper around the list are both tagged 0x30. If the contents begin with
    // another 0x30 the outer one is the wrapper; otherwise it is itself a single entry. An empty
    // wrapper is stepped into and yields no entries.
    if (w.at.length && w.at.buffer[w.at.position] != 0x30)
        return list.end; // one entry of its own
    in->position = c.position;
    return w.end;
}

// The snapshot of an element (content position, tag and length read).
inline const BerCoder* At(const El& e)
{
    return &e.at;
}

// The initiator's side of a confirmed response: the service response is
// checked for its structure, its results are collected, and its
// confirmation completes the request; nothing is sent back.
bool ConfirmedResponse(MmsConnection* mc, BerCoder* in, uint16_t end)
{
    El s{};
    if (!Next(in, end, &s))
        return false;
    El e{};
    // Snapshots of the fields (null when absent).
    const BerCoder* f[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The loops below reuse one El for every element. Copying it into this array keeps the
    // pointers in f valid until the confirmation is called.
    El fields[6];
    auto keep = [&](int k, const El& el) {
        fields[k] = el;
        f[k] = At(fields[k]);
    };
    // The flag is kept only when its contents decode as an integer, and a malformed one rejects
    // the response. If it is absent, f[1] stays null.
    auto moreFollows = [&](const El& el) {
        int32_t v = 1;
        if (!Int(el, &v))
            return false;
        keep(1, el);
        return true;
    };
    switch (s.tag) {
    case 0xA0: // status
        while (Next(in, s.end, &e)) {
            // The low tag bit picks the slot: 0x80 goes to slot 0 and 0x81 to slot 1.
            if (e.tag == 0x80 || e.tag == 0x81)
                keep(e.tag & 1, e);
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmStatus(mc, f[0], f[1]);
        break;
    case 0xA1:   // getNameList
    case 0xBF47: // getCapabilityList
    case 0xBF4D: // fileDirectory
        while (Next(in, s.end, &e)) {
            if (e.tag == 0xA0) {
                keep(0, e);
                El id{};
                uint16_t listEnd = e.end;
                if (s.tag == 0xBF4D)
                    listEnd = DirectoryEntries(in, e);
                while (Next(in, listEnd, &id)) {
                    // Name and capability lists may hold only VisibleString entries; the entries
                    // of a file directory are stored whatever their tag.
                    if (s.tag != 0xBF4D && id.tag != 0x1A)
                        return false;
                    if (!AddItem(mc, id))
                        return false;
                    Skip(in, id);
                }
                if (in->error)
                    return false;
            } else if (e.tag == 0x81 && !moreFollows(e)) {
                return false;
            }
            Skip(in, e);
        }
        // The list element itself must be present, but it may be empty: f[0] is set when [0] is
        // met, before its entries are counted.
        if (!f[0] || in->error)
            return false;
        if (s.tag == 0xA1)
            ConfirmNameList(mc, f[0], f[1]);
        else if (s.tag == 0xBF47)
            ConfirmCapabilityList(mc, f[0], f[1]);
        else
            ConfirmFileDirectory(mc, f[0], f[1]);
        break;
    case 0xA2: // identify
        while (Next(in, s.end, &e)) {
            if (e.tag >= 0x80 && e.tag <= 0x82)
                keep(e.tag - 0x80, e);
            Skip(in, e);
        }
        if (!f[0] || !f[1] || !f[2] || in->error)
            return false;
        ConfirmIdentify(mc, f[0], f[1], f[2]);
        break;
    case 0xA4: { // read
        mc->specMode = 2;
        bool results = false;
        while (Next(in, s.end, &e)) {
            if (e.tag == 0xA0) {
                if (!CollectSpecification(mc, in, e))
                    return false;
                // CollectSpecification has already moved to the end of this element, so the Skip
                // below is not needed.
                continue;
            }
            if (e.tag == 0xA1) {
                if (!CollectList(mc, in, e))
                    return false;
                results = true;
            }
            Skip(in, e);
        }
        // A read answer without its list of results is malformed, whereas the specification is
        // optional.
        if (!results || in->error)
            return false;
        ConfirmRead(mc, mc->specMode);
        break;
    }
    case 0xA5: // write
        while (Next(in, s.end, &e)) {
            // Each item is either a failure [0] or a success [1], and items keeps their order. Any
            // other tag refuses the whole answer.
            if (e.tag != 0x80 && e.tag != 0x81)
                return false;
            if (!AddItem(mc, e))
                return false;
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmWrite(mc);
        break;
    case 0xA6: // getVariableAccessAttributes
        while (Next(in, s.end, &e)) {
            if (e.tag == 0x80)
                keep(0, e);
            else if (e.tag == 0xA2)
                keep(1, e);
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmVariableAttributes(mc, f[0], f[1]);
        break;
    case 0x8B: // defineNamedVariableList
        ConfirmDefineList(mc);
        break;
    case 0xAC: // getNamedVariableListAttributes
        while (Next(in, s.end, &e)) {
            if (e.tag == 0x80)
                keep(0, e);
            else if (e.tag == 0xA1)
                keep(1, e);
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmListAttributes(mc, f[0], f[1]);
        break;
    case 0xAD: // deleteNamedVariableList
        while (Next(in, s.end, &e)) {
            // A counter is kept only if it decodes as an unsigned number, so an unreadable one is
            // treated below like a missing one.
            uint32_t v;
            if ((e.tag == 0x80 || e.tag == 0x81) && Uns(e, &v))
                keep(e.tag & 1, e);
            Skip(in, e);
        }
        if (in->error)
            return false;
        if (!f[0] || !f[1]) {
            // Returns here, ahead of the reset at the end of this function, because that reset
            // would wipe the error just set.
            mc->out.error |= MMS_OUT_BAD_PDU;
            return true;
        }
        ConfirmDeleteList(mc, f[0], f[1]);
        break;
    case 0xBF25: // getDomainAttributes
        while (Next(in, s.end, &e)) {
            // Slots by tag: 0xA0 to 0, 0x81 to 0x83 to 1 to 3, and 0x85 to 4. Other tags are
            // passed over.
            if (e.tag == 0xA0)
                keep(0, e);
            else if (e.tag >= 0x81 && e.tag <= 0x83)
                keep(e.tag - 0x80, e);
            else if (e.tag == 0x85)
                keep(4, e);
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmDomainAttributes(mc, f[1], f[2], f[3], f[4], f[0], f[3]);
        break;
    case 0xBF48: // fileOpen
        while (Next(in, s.end, &e)) {
            if (e.tag == 0x80)
                keep(0, e);
            else if (e.tag == 0xA1 && !AddItem(mc, e))
                return false;
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmFileOpen(mc, f[0]);
        break;
    case 0xBF49: // fileRead
        while (Next(in, s.end, &e)) {
            if (e.tag == 0x80)
                keep(0, e);
            else if (e.tag == 0x81)
                keep(1, e);
            Skip(in, e);
        }
        if (in->error)
            return false;
        ConfirmFileRead(mc, f[0], f[1]);
        break;
    case 0x9F4A: ConfirmFileClose(mc); break;
    case 0x9F4C: ConfirmFileDelete(mc); break;
    default:
        // Download and journal responses are not answered by this client.
        mc->out.error |= MMS_OUT_SERVICE;
        return true;
    }
    // A response is not answered, so error bits and octets left in the output by the confirmation
    // are dropped. The encoder is started again over the same buffer and size.
    mc->out.error = 0;
    BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
    return true;
}

// Reads the fields shared by the initiate request and response. All outputs are zeroed first, so
// an absent field reads as 0 and an absent bit string as no bits set. The caller provides 2 octets
// for the 11 parameter bits and 11 octets for the 85 service bits.
bool InitiateFields(BerCoder* in, const El& pdu, uint32_t* detail, uint32_t* calling, uint32_t* called,
                    uint32_t* nesting, uint32_t* version, uint8_t* cbb, uint8_t* services)
{
    El e{};
    *detail = *calling = *called = *nesting = *version = 0;
    std::memset(cbb, 0, 2);
    std::memset(services, 0, 11);
    while (Next(in, pdu.end, &e)) {
        switch (e.tag) {
        case 0x80: Uns(e, detail); break;
        case 0x81: Uns(e, calling); break;
        case 0x82: Uns(e, called); break;
        case 0x83: Uns(e, nesting); break;
        case 0xA4: {
            El d{};
            while (Next(in, e.end, &d)) {
                // BerGetBitString reads tag and length itself, so it gets a copy set back to the
                // start of the element. The error then lands in that copy, and it has to be tested
                // separately from in->error.
                BerCoder b = d.at;
                b.position = d.start;
                if (d.tag == 0x80)
                    Uns(d, version);
                else if (d.tag == 0x81)
                    BerGetBitString(&b, cbb, 11, 0x81);
                else if (d.tag == 0x82)
                    BerGetBitString(&b, services, 85, 0x82);
                if (b.error)
                    return false;
                Skip(in, d);
            }
            break;
        }
        default: break;
        }
        Skip(in, e);
    }
    return in->error == 0;
}

// The responder's answer to a confirmed request; the service body is written
// first, then the header.
void ConfirmedRequest(MmsConnection* mc, BerCoder* in, const El& pdu)
{
    El id{}, s{};
    uint32_t invoke;
    // The invoke identifier has to come first and be readable, since without it an answer could
    // not be matched to the request.
    if (!Next(in, pdu.end, &id) || id.tag != 0x02 || !Uns(id, &invoke)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return;
    }
    Skip(in, id);
    mc->invokeId = invoke;
    mc->confirmedRequest = 1;
    // The service element, read with the services filter armed: associated,
    // and the service negotiated.
    BerTokenState tokens{};
    BerTokenReset(&tokens, in);
    // Keeps the token reader inside this PDU, even if the input has further octets.
    tokens.ends[0] = pdu.end;
    BerToken service{};
    // Armed for exactly one token: BerNextServiceToken clears the flag before it reads, so tokens
    // read later are not filtered.
    mc->serviceCheck = 1;
    int token = BerNextServiceToken(mc, kMmsBases, &tokens, in, &service);
    // The service was refused and the filter has already put the error into the output coder.
    if (token == 1)
        return;
    if (token <= 0 || token == kMmsBases[0] + 10 || service.at.length == 0xFFFF) {
        // The PDUs of this stack use definite lengths.
        if (in->length == 0xFFFF && (token > 0 || in->error == BER_ERR_BAD_TAG))
            in->error = BER_ERR_BAD_OID;
        mc->out.error |= MMS_OUT_BAD_PDU;
        return;
    }
    // Turns the token into an El, so that the code below can walk the service with Next like any
    // other element.
    s.tag = service.at.tag;
    s.start = service.start;
    s.end = uint16_t(service.at.position + service.at.length);
    s.at = service.at;
    in->position = service.at.position;
    BerCoder* o = Out(mc);
    // body counts the octets written so far at the current level. As the output grows backwards,
    // contents come before their tag and length, and each BerPut call returns a count that is
    // added or passed on as the next length.
    uint16_t body = 0;
    // The object services of an installed directory.
    int served = mc->directory ? ServeDirectoryRequest(mc, &s.at, s.start, s.end) : -1;
    if (served >= 0 && !in->error && !o->error) {
        body = uint16_t(served + BerPutTaggedUnsigned(0x02, invoke, o));
        BerPutTagLength(0xA1, body, o);
    }
    // Only -1 leaves the request to the built-in answers below. With 0 or more the directory has
    // written that many octets and the answer was completed above; any other negative value ends
    // the request here too.
    if (served != -1 || o->error)
        return;
    switch (s.tag) {
    case 0xA0:
    case 0x80: { // status
        int32_t extended = 0;
        if (s.tag == 0x80)
            Int(s, &extended);
        body = uint16_t(BuildStatusResponse(mc, extended));
        body = BerPutTagLength(0xA0, body, o);
        break;
    }
    case 0x82: // identify
        body = BerPutTagLength(0xA2, uint16_t(BuildIdentifyResponse(mc)), o);
        break;
    case 0xBF47: {
        // The name to continue after is optional; without it the empty text is passed on.
        char after[MMS_NAME_LEN + 1] = "";
        El e{};
        if (Next(in, s.end, &e) && e.tag == 0x1A)
            CopyText(e, after, sizeof(after));
        body = BerPutTagLength(0xBF47, uint16_t(BuildCapabilityListResponse(mc, after)), o);
        break;
    }
    case 0xA1: { // getNameList: this program keeps no object directory
        // Written back to front: first the more-follows flag as 81 01 00, then the empty list as
        // A0 00. The service body reads A1 05 A0 00 81 01 00.
        uint16_t n = BerPutTaggedInteger(0x81, 0, o);
        n = uint16_t(n + BerPutTagLength(0xA0, 0, o));
        body = BerPutTagLength(0xA1, n, o);
        break;
    }
    case 0xA4: { // read: no variables are served, every item is non-existent
        El e{};
        int items = 0;
        while (Next(in, s.end, &e)) {
            if (e.tag == 0xA1) {
                El list{};
                if (Next(in, e.end, &list) && list.tag == 0xA0) {
                    El v{};
                    while (Next(in, list.end, &v)) {
                        // Counted before the test, so exactly MMS_MAX_ITEMS variables are still
                        // answered and one more is refused.
                        if (++items > MMS_MAX_ITEMS) {
                            mc->out.error |= MMS_OUT_TOO_MANY;
                            return;
                        }
                        Skip(in, v);
                    }
                } else {
                    // A specification that is not a list of variables, such as a named list, is
                    // answered with one single result.
                    items = 1;
                }
            }
            Skip(in, e);
        }
        if (in->error)
            return;
        uint16_t n = 0;
        // Each failure takes three octets, 80 01 0A. For two variables n is 6 and the service body
        // becomes A4 08 A1 06 80 01 0A 80 01 0A.
        for (int i = 0; i < items; ++i)
            n = uint16_t(n + BerPutTaggedInteger(0x80, 10, o));
        body = BerPutTagLength(0xA4, BerPutTagLength(0xA1, n, o), o);
        break;
    }
    default: mc->out.error |= MMS_OUT_SERVICE; return;
    }
    if (in->error || o->error)
        return;
    // The invoke identifier is written after the service body and so stands before it in the
    // answer, followed by the outer 0xA1 header that covers both.
    body = uint16_t(body + BerPutTaggedUnsigned(0x02, invoke, o));
    BerPutTagLength(0xA1, body, o);
}

// The tag number of the second field gives the kind of PDU that was rejected and its contents the
// reason: 85 01 02 gives kind 5 and code 2. hasInvoke tells a reject without an identifier from
// one whose identifier is 0.
void RejectPdu(MmsConnection* mc, BerCoder* in, const El& pdu)
{
    El e{};
    bool hasInvoke = false;
    int kind = 0;
    int32_t code = 0;
    while (Next(in, pdu.end, &e)) {
        if (e.tag == 0x80) {
            uint32_t v;
            if (Uns(e, &v)) {
                mc->invokeId = v;
                hasInvoke = true;
            }
        } else if (e.tag >= 0x81 && e.tag <= 0x8B) {
            kind = e.tag & 0x1F;
            Int(e, &code);
        }
        Skip(in, e);
    }
    if (!in->error)
        IndicateReject(mc, hasInvoke, kind, code);
}

void ErrorPdu(MmsConnection* mc, BerCoder* in, const El& pdu)
{
    El e{};
    int cls = 0;
    int32_t code = 0;
    while (Next(in, pdu.end, &e)) {
        if (e.tag == 0x80) {
            uint32_t v;
            if (Uns(e, &v))
                mc->invokeId = v;
        } else if (e.tag == 0xA2) {
            El ec{};
            // Opens [2], then [0], then the one element inside, whose tag number is the error
            // class and whose value is the code: 87 01 02 gives class 7 and code 2. If a level is
            // missing, class and code stay 0 and the error is still indicated.
            if (Next(in, e.end, &ec) && ec.tag == 0xA0) {
                El k{};
                if (Next(in, ec.end, &k)) {
                    cls = k.tag & 0x1F;
                    Int(k, &code);
                }
            }
        }
        Skip(in, e);
    }
    if (!in->error)
        IndicateServiceError(mc, cls, code);
}

} // namespace

// Reads one token and, when the filter is armed, lets a service through only on a standing
// association that negotiated it. A refused service comes back as token 1 with MMS_OUT_SERVICE
// set, while the end of input and faults are returned unfiltered.
int BerNextServiceToken(MmsConnection* mc, const int* bases, BerTokenState* s, BerCoder* in, BerToken* info)
{
    bool check = mc->serviceCheck != 0;
    mc->serviceCheck = 0;
    int token = BerNextToken(bases, s, in, info, nullptr);
    if (!check || token <= 0 || token == bases[0] + 10)
        return token;
    uint16_t tag = info->at.tag;
    // Tags of two octets carry the number in the low seven bits of the second, those of one octet
    // in the low five bits: 0xBF48 gives 72 and 0xA4 gives 4.
    int number = tag >= 256 ? (tag & 0x7F) : (tag & 0x1F);
    // The range test stands before TestBit, so the bit string of 85 services is not read past its
    // last bit.
    if (mc->state != 1 || number >= 85 || !TestBit(mc->services, number)) {
        mc->out.error |= MMS_OUT_SERVICE;
        return 1;
    }
    return token;
}

// One MMS PDU or ACSE APDU starting at the coder's position; 0 accepted, 1
// syntax error.
int MmsApduParser(MmsConnection* mc, BerCoder* in, uint16_t end);

namespace {

int InformationReport(MmsConnection* mc, BerCoder* in, const El& pdu)
{
    El u{};
    if (!Next(in, pdu.end, &u))
        return 1;
    if (u.tag != 0xA0)
        return 0; // unsolicited status: parsed and dropped
    El accessPart{};
    if (!Next(in, u.end, &accessPart))
        return 1;
    // The variable description is the CHOICE itself: let the collector read it.
    in->position = accessPart.start;
    // The decoder was set back to the tag of the access part, so the collector's first Next reads
    // the CHOICE again. The El built here merely lends its end as the bound.
    if (!CollectSpecification(mc, in, El{0x30, accessPart.start, accessPart.end, accessPart.at}))
        return 1;
    El results{};
    // The results have to follow the specification directly. The report is dispatched only after
    // both have been collected without a fault.
    if (!Next(in, u.end, &results) || results.tag != 0xA0 || !CollectList(mc, in, results))
        return 1;
    DispatchInformationReport(mc);
    return 0;
}

} // namespace

// Handles one APDU by its tag and calls itself for the MMS PDU inside an ACSE one. The two kinds
// of failure are kept apart: broken BER returns 1, whereas a PDU that is well formed but refused
// returns 0 and leaves its reason in mc->out.error.
int MmsApduParser(MmsConnection* mc, BerCoder* in, uint16_t end)
{
    El pdu{};
    if (!Next(in, end, &pdu))
        return 1;
    switch (pdu.tag) {
    case 0xA0: ConfirmedRequest(mc, in, pdu); break;
    case 0xA1: {
        El id{};
        uint32_t invoke;
        if (!Next(in, pdu.end, &id) || id.tag != 0x02 || !Uns(id, &invoke))
            return 1;
        Skip(in, id);
        mc->invokeId = invoke;
        if (!ConfirmedResponse(mc, in, pdu.end))
            return in->error ? 1 : (mc->out.error |= MMS_OUT_BAD_PDU, 0);
        break;
    }
    case 0xA2: ErrorPdu(mc, in, pdu); break;
    case 0xA3:
        if (InformationReport(mc, in, pdu))
            return 1;
        break;
    case 0xA4: RejectPdu(mc, in, pdu); break;
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0x85:
    case 0x86: break; // cancel: nothing answered
    case 0xA8: {      // initiate request: responder
        uint32_t d, cg, cd, n, v;
        uint8_t cbb[2], svc[11];
        if (!InitiateFields(in, pdu, &d, &cg, &cd, &n, &v, cbb, svc))
            return 1;
        // The sign carries the verdict: a result of 40 is the length of a response body and is
        // wrapped in 0xA9, while -5 stands for an error body of 5 octets, wrapped in 0xAA.
        int r = BuildInitiateResponse(mc, d, cg, cd, n, v, cbb, svc);
        if (r >= 0)
            BerPutTagLength(0xA9, uint16_t(r), Out(mc));
        else
            BerPutTagLength(0xAA, uint16_t(-r), Out(mc));
        break;
    }
    case 0xA9: { // initiate response: client
        uint32_t d, cg, cd, n, v;
        uint8_t cbb[2], svc[11];
        if (!InitiateFields(in, pdu, &d, &cg, &cd, &n, &v, cbb, svc))
            return 1;
        ConfirmInitiate(mc, d, cg, cd, n, v, cbb, svc);
        break;
    }
    case 0xAA: // initiate error: the association is refused
        IndicateInitiateRefused(mc);
        break;
    case 0x8B: { // conclude request: responder
        // Zero accepts the conclusion with an empty 0x8C unless silence was asked for, a positive
        // result is the length of an error body already written, and a negative one adds nothing.
        int r = HandleConcludeRequest(mc);
        if (r == 0 && !(mc->out.error & MMS_OUT_SILENT))
            BerPutTagLength(0x8C, 0, Out(mc));
        else if (r > 0)
            BerPutTagLength(0xAD, uint16_t(r), Out(mc));
        break;
    }
    case 0x8C: ConfirmConclude(mc); break;
    case 0xAD: break; // conclude error: parsed and dropped
    case 0x60: {      // AARQ: responder
        El e{};
        uint32_t mech[20];
        int mechCount = 0;
        bool mechPresent = false, valuePresent = false;
        char value[129] = "";
        El appContext{};
        bool hasContext = false;
        El user{};
        bool hasUser = false;
        // The fields are first collected and judged afterwards, because the password check has to
        // come before the user information is handed to the MMS layer.
        while (Next(in, pdu.end, &e)) {
            if (e.tag == 0xA1) {
                appContext = e;
                hasContext = true;
            } else if (e.tag == 0x8B) {
                BerCoder b = e.at;
                b.position = e.start;
                b.tag = 0;
                // the mechanism-name is an OBJECT IDENTIFIER under an implicit tag
                b.buffer = e.at.buffer;
                int cnt = 0;
                uint8_t hdr = b.buffer[e.start];
                (void)hdr;
                if (!BerGetObjectId(&b, 20, mech, &cnt, 0x8B)) {
                    // An unreadable mechanism name counts as present with no arcs, so the password
                    // check can tell it from an absent one.
                    mechCount = -1;
                } else {
                    mechCount = cnt;
                }
                mechPresent = true;
            } else if (e.tag == 0xAC) {
                El v{};
                if (Next(in, e.end, &v) && v.tag == 0x80) {
                    // The buffer holds 128 characters and the terminator. A longer value is
                    // refused outright, as CopyText would cut it and a shortened password would be
                    // compared.
                    if (v.at.length > 128) {
                        mc->out.error |= MMS_OUT_AUTH;
                        return 0;
                    }
                    CopyText(v, value, sizeof(value));
                    valuePresent = true;
                }
            } else if (e.tag == 0xBE) {
                user = e;
                hasUser = true;
            }
            Skip(in, e);
        }
        if (in->error)
            return 1;
        int refusal = 0;
        if (!CheckAssociationPassword(mc, mech, mechCount < 0 ? 0 : mechCount, value, mechPresent,
                                      valuePresent, &refusal)) {
            mc->out.error |= refusal == 3 ? MMS_OUT_MECHANISM : MMS_OUT_AUTH;
            return 0;
        }
        std::memset(value, 0, sizeof(value));
        if (!hasUser)
            return 1;
        // user-information: EXTERNAL { [OID], [INTEGER], [descriptor], [0] PDU | [1] octets }
        in->position = user.at.position;
        El ext{};
        if (!Next(in, user.end, &ext) || ext.tag != 0x28)
            return 1;
        // The EXTERNAL is walked to its end before the PDU in it is parsed, since its identifier
        // and context number are repeated in the answer.
        El f{}, oid{}, ind{}, enc{};
        bool hasOid = false, hasInd = false, hasEnc = false;
        while (Next(in, ext.end, &f)) {
            if (f.tag == 0x06)
                oid = f, hasOid = true;
            else if (f.tag == 0x02)
                ind = f, hasInd = true;
            else if (f.tag == 0xA0 || f.tag == 0x81)
                enc = f, hasEnc = true;
            Skip(in, f);
        }
        if (in->error || !hasEnc)
            return 1;
        in->position = enc.at.position;
        if (MmsApduParser(mc, in, enc.end))
            return 1;
        // The inner PDU was refused, so no acceptance is built around it; the error stays set for
        // the caller to encode.
        if (mc->out.error)
            return 0;
        BerCoder* o = Out(mc);
        // The MMS answer is already in the output, and its length is the first content length. The
        // wrapping goes from the inside out, with the same encoding tag the request used.
        uint16_t n = BerPutTagLength(enc.tag == 0x81 ? 0x81 : 0xA0, OutLength(mc), o);
        if (hasInd)
            n = uint16_t(n + BerPutTagLength(
                                 0x02, BerPutOctets(ind.at.buffer + ind.at.position, ind.at.length, o), o));
        if (hasOid)
            n = uint16_t(n + BerPutTagLength(
                                 0x06, BerPutOctets(oid.at.buffer + oid.at.position, oid.at.length, o), o));
        n = BerPutTagLength(0xBE, BerPutTagLength(0x28, n, o), o);
        // These two calls put the diagnostic, then the result, in front of the user information:
        // A2 03 02 01 00 A3 05 A1 03 02 01 00. Zero in both means accepted.
        uint16_t d = BerPutTagLength(0xA1, BerPutTaggedInteger(0x02, 0, o), o);
        n = uint16_t(n + BerPutTagLength(0xA3, d, o));
        n = uint16_t(n + BerPutTagLength(0xA2, BerPutTaggedInteger(0x02, 0, o), o));
        if (hasContext)
            n = uint16_t(n + BerPutTagLength(0xA1,
                                             BerPutOctets(appContext.at.buffer + appContext.at.position,
                                                          appContext.at.length, o),
                                             o));
        BerPutTagLength(0x61, n, o);
        break;
    }
    case 0x61: { // AARE: client
        El e{};
        int32_t result = 0;
        // Minus one stands for no diagnostic of the service user and is passed on as such with a
        // refusal.
        int32_t diagnostic = -1;
        El user{};
        bool hasUser = false;
        while (Next(in, pdu.end, &e)) {
            if (e.tag == 0xA2) {
                El r{};
                if (Next(in, e.end, &r))
                    Int(r, &result);
            } else if (e.tag == 0xA3) {
                // result-source-diagnostic: [1] of the service user.
                El source{}, d{};
                if (Next(in, e.end, &source) && source.tag == 0xA1 && Next(in, source.end, &d))
                    Int(d, &diagnostic);
            } else if (e.tag == 0xBE) {
                user = e;
                hasUser = true;
            }
            Skip(in, e);
        }
        if (in->error)
            return 1;
        if (result != 0) {
            IndicateInitiateRefused(mc, result, diagnostic);
            break;
        }
        if (!hasUser)
            return 1;
        in->position = user.at.position;
        El ext{}, f{};
        if (!Next(in, user.end, &ext))
            return 1;
        // Some answers carry the PDU straight in the user information, without an EXTERNAL. The
        // element just read is then the PDU itself, so the decoder goes back to its tag and it is
        // parsed from there.
        if (ext.tag != 0x28) {
            in->position = ext.start;
            return MmsApduParser(mc, in, user.end);
        }
        while (Next(in, ext.end, &f)) {
            if (f.tag == 0xA0 || f.tag == 0x81) {
                if (MmsApduParser(mc, in, f.end))
                    return 1;
            }
            Skip(in, f);
        }
        if (in->error)
            return 1;
        break;
    }
    case 0x62: // RLRQ: responder answers an empty RLRE
        BerPutTagLength(0x63, 0, Out(mc));
        break;
    case 0x63: ConfirmRelease(mc); break;
    case 0x64: { // ABRT
        El e{};
        int32_t source = 0, diag = 0;
        while (Next(in, pdu.end, &e)) {
            if (e.tag == 0x80)
                Int(e, &source);
            else if (e.tag == 0x81)
                Int(e, &diag);
            Skip(in, e);
        }
        // An abort is reported and not answered; the reset after it drops anything written to the
        // output.
        IndicateAbort(mc, source, diag);
        BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
        break;
    }
    default: return 1;
    }
    // Handlers may stop anywhere inside the PDU, so the position is set to its end for whoever
    // called.
    in->position = pdu.end;
    return in->error ? 1 : 0;
}

// ---------------------------------------------------------------- presentation and session

namespace {

// One presentation data value run through the MMS layer; the answer, if any,
// stays in the output coder.  Returns 1 when accepted.
int PassUserData(MmsConnection* mc, BerCoder* in, uint16_t start, uint16_t end, bool* isAbort)
{
    *isAbort = false;
    // The decoder is restored after the parse, which also drops an error raised inside this value.
    // That fault has been turned into an output error by then, and the walk around the value can
    // go on behind it.
    BerCoder saved = *in;
    in->position = start;
    int r = MmsApduParser(mc, in, end);
    if (r != 0)
        mc->out.error |= MMS_OUT_BAD_PDU;
    if (in->error)
        mc->out.error |= MMS_OUT_BAD_PDU;
    *in = saved;
    in->position = end;
    if (mc->out.error) {
        uint32_t err = mc->out.error;
        // Silent errors count as accepted with an empty output, so that nothing is sent for them.
        if (err & MMS_OUT_SILENT) {
            BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
            return 1;
        }
        EncodeCoderError(mc, &mc->out, &mc->out, isAbort);
        // The error now stands in the output as octets. Clearing the bits keeps
        // MmsDispatchIncoming from encoding it a second time.
        mc->out.error = 0;
        return 0;
    }
    return 1;
}

// Presentation user data: [APPLICATION 1] fully encoded or [APPLICATION 0]
// simply encoded.  The answer is wrapped the same way.  Returns 1 accepted.
int UserData(MmsConnection* mc, BerCoder* in, const El& ud, bool* isAbort)
{
    *isAbort = false;
    if (ud.tag == 0x60) {
        int ok = PassUserData(mc, in, ud.at.position, ud.end, isAbort);
        // An abort is left unwrapped, because the caller puts a presentation abort around it
        // instead.
        if (OutLength(mc) && !*isAbort)
            BerPutTagLength(0x60, OutLength(mc), &mc->out);
        return ok;
    }
    if (ud.tag != 0x61)
        return 0;
    in->position = ud.at.position;
    El pdv{};
    int accepted = 1;
    while (Next(in, ud.end, &pdv)) {
        if (pdv.tag != 0x30)
            return 0;
        El f{};
        // The context identifier has to come before the value. Without it ctx stays -1 when the
        // value is judged.
        int32_t ctx = -1;
        while (Next(in, pdv.end, &f)) {
            if (f.tag == 0x02) {
                Int(f, &ctx);
            } else if (f.tag == 0xA0) {
                // Only a value of an accepted context reaches the MMS layer.
                bool known = mc->contextCount == 0;
                // With no contexts in the table any value is let through. Otherwise the identifier
                // must belong to an entry with result 0.
                for (int i = 0; i < mc->contextCount; ++i)
                    if (mc->contexts[i].id == ctx && mc->contexts[i].result == 0)
                        known = true;
                if (!known)
                    return 0;
                uint16_t before = OutLength(mc);
                accepted = PassUserData(mc, in, f.at.position, f.end, isAbort);
                if (*isAbort)
                    return 0;
                // Just the octets added by this value are wrapped. An answer of 20 octets in
                // context 3 grows to 22 with A0 14, to 25 with 02 01 03, to 27 with 30 19 and to
                // 29 with 61 1B. An error answer is wrapped as well, although accepted is then 0.
                uint16_t produced = uint16_t(OutLength(mc) - before);
                if (produced) {
                    uint16_t n = BerPutTagLength(0xA0, produced, &mc->out);
                    n = uint16_t(n + BerPutTaggedInteger(0x02, ctx, &mc->out));
                    n = BerPutTagLength(0x30, n, &mc->out);
                    BerPutTagLength(0x61, n, &mc->out);
                }
            } else if (f.tag == 0x81 || f.tag == 0x82) {
                return 0; // octet-aligned and arbitrary values are not accepted
            }
            in->position = f.end;
        }
        in->position = pdv.end;
    }
    return in->error ? 0 : accepted;
}

// Returns a small index instead of the identifier: 0 for MMS and 1 for ACSE among the abstract
// syntaxes, 0 for BER as transfer syntax, and -1 for one that is not known.
int FindSyntax(const uint32_t* arcs, int n, bool abstract)
{
    if (abstract) {
        if (SameOid(arcs, n, kOidMms, 4))
            return 0;
        if (SameOid(arcs, n, kOidAcse, 4))
            return 1;
        return -1;
    }
    return SameOid(arcs, n, kOidBer, 2) ? 0 : -1;
}

// One context definition: SEQUENCE { INTEGER id, OID abstract, SEQUENCE OF OID }.
bool AddPresentationContext(MmsConnection* mc, BerCoder* in, const El& def)
{
    El f{};
    int32_t id = -1;
    int abstract = -1, transfer = -1;
    bool sawAbstract = false;
    while (Next(in, def.end, &f)) {
        uint32_t arcs[16];
        if (f.tag == 0x02) {
            Int(f, &id);
        } else if (f.tag == 0x06) {
            int n = Oid(f, arcs, 16);
            abstract = n > 0 ? FindSyntax(arcs, n, true) : -1;
            sawAbstract = true;
        } else if (f.tag == 0x30) {
            El t{};
            while (Next(in, f.end, &t)) {
                int n = t.tag == 0x06 ? Oid(t, arcs, 16) : -1;
                // The first recognised transfer syntax wins; unknown ones before it are passed
                // over, so a list is usable if BER stands anywhere in it.
                if (transfer < 0 && n > 0)
                    transfer = FindSyntax(arcs, n, false);
                in->position = t.end;
            }
        }
        in->position = f.end;
    }
    // A definition without an abstract syntax is not recorded, so it gets no entry in the result
    // list either.
    if (in->error || !sawAbstract)
        return false;
    if (mc->contextCount >= MMS_MAX_PRES_CONTEXTS)
        return false; // a sixth one is judged unacceptable
    MmsPresContext& c = mc->contexts[mc->contextCount];
    // Entered as accepted first and then lowered to result 2, with reason 1 for the abstract
    // syntax or reason 2 for the transfer syntax.
    c = MmsPresContext{id, abstract, transfer, 0, 0};
    if (abstract < 0)
        c.result = 2, c.reason = 1;
    else if (transfer < 0)
        c.result = 2, c.reason = 2;
    if (c.result == 0 && abstract == 0)
        mc->mmsSlot = mc->contextCount;
    if (c.result == 0 && abstract == 1)
        mc->acseSlot = mc->contextCount;
    // Rejected definitions take a place too, because ResultList answers the entries in the order
    // in which they were offered.
    ++mc->contextCount;
    return c.result == 0;
}

uint16_t ResultList(MmsConnection* mc, BerCoder* o)
{
    uint16_t n = 0;
    // Runs from the last context to the first, so that the backwards output lists them in the
    // order of the request. A context rejected for its abstract syntax gives 30 06 80 01 02 82 01
    // 01.
    for (int i = mc->contextCount; i-- > 0;) {
        const MmsPresContext& c = mc->contexts[i];
        uint16_t e;
        if (c.result == 0) {
            e = BerPutTagLength(0x81, BerPutObjectId(kOidBer, 2, o), o);
        } else {
            e = BerPutTaggedInteger(0x82, c.reason, o);
        }
        e = uint16_t(e + BerPutTaggedInteger(0x80, c.result, o));
        n = uint16_t(n + BerPutTagLength(0x30, e, o));
    }
    return BerPutTagLength(0xA5, n, o);
}

// What the connect parameters amount to. It starts as acceptable and the parse can only withdraw
// that; contextsDefined decides whether the answer carries a result list, and mode is sent back in
// the answer.
struct TCpResult {
    bool acceptable = true;
    bool contextsDefined = false;
    int32_t mode = 1;
    bool abort = false;
};

// CP-type or CPA-PPDU: SET { [0] mode, [2] normal-mode parameters }.
bool PresentationConnect(MmsConnection* mc, BerCoder* in, const El& set, TCpResult* r)
{
    El e{};
    while (Next(in, set.end, &e)) {
        if (e.tag == 0xA0) {
            El m{};
            if (Next(in, e.end, &m) && m.tag == 0x80)
                Int(m, &r->mode);
        } else if (e.tag == 0xA2) {
            El p{};
            bool anyContext = false, definitions = false;
            while (Next(in, e.end, &p)) {
                if (p.tag == 0x82) {
                    // Selectors are stored with their length in front, cut to 20 octets: 00 01
                    // becomes 02 00 01. ConnectAnswer reads them in the same form.
                    uint16_t n = p.at.length < 20 ? p.at.length : 20;
                    mc->calledPSelector[0] = uint8_t(n);
                    std::memcpy(mc->calledPSelector + 1, p.at.buffer + p.at.position, n);
                } else if (p.tag == 0xA4) {
                    definitions = true;
                    r->contextsDefined = true;
                    El d{};
                    while (Next(in, p.end, &d)) {
                        // One acceptable definition is enough to keep the connection; the others
                        // are answered as rejected one by one.
                        if (d.tag == 0x30 && AddPresentationContext(mc, in, d))
                            anyContext = true;
                        in->position = d.end;
                    }
                } else if (p.tag == 0xA6) {
                    El f{};
                    int abstract = -1, transfer = -1;
                    while (Next(in, p.end, &f)) {
                        uint32_t arcs[16];
                        El o{};
                        if (Next(in, f.end, &o) && o.tag == 0x06) {
                            int n = Oid(o, arcs, 16);
                            if (f.tag == 0x80 || f.tag == 0xA0)
                                abstract = n > 0 ? FindSyntax(arcs, n, true) : -1;
                            else
                                transfer = n > 0 ? FindSyntax(arcs, n, false) : -1;
                        }
                        in->position = f.end;
                    }
                    mc->defaultContext = MmsPresContext{0, abstract, transfer, 0, 0};
                    mc->hasDefaultContext = 1;
                    // A default context has no result list to reject it in, so an unknown syntax
                    // here refuses the whole connection.
                    if (abstract < 0 || transfer < 0) {
                        r->acceptable = false;
                        mc->providerReason = 5;
                    }
                } else if (p.tag == 0x61 || p.tag == 0x60) {
                    bool isAbort = false;
                    // The contexts must already be in the table here, because UserData compares
                    // the value's identifier with them. The parameters are handled in the order in
                    // which they arrive.
                    if (!UserData(mc, in, p, &isAbort))
                        r->acceptable = false;
                    if (isAbort)
                        r->abort = true;
                }
                in->position = p.end;
            }
            if (definitions && !anyContext) {
                r->acceptable = false;
                mc->providerReason = 6;
            }
        }
        in->position = e.end;
    }
    return in->error == 0;
}

// Clears what an earlier CONNECT negotiated. Slots are -1 while no context is accepted, as 0 is a
// valid index.
void ResetPresentation(MmsConnection* mc)
{
    for (auto& c : mc->contexts)
        c = MmsPresContext{0, -1, -1, 0, 0};
    mc->contextCount = 0;
    mc->mmsSlot = mc->acseSlot = -1;
    mc->hasDefaultContext = 0;
    mc->providerReason = 0;
}

// Answer to a CONNECT: ACCEPT with CPA, or REFUSE with CPR.
void ConnectAnswer(MmsConnection* mc, const TCpResult& r)
{
    BerCoder* o = &mc->out;
    // Octets already in the output are the answer to the user data of the CONNECT and become the
    // innermost part of the acceptance.
    uint16_t mms = OutLength(mc);
    if (r.acceptable) {
        uint16_t p = mms;
        if (r.contextsDefined)
            p = uint16_t(p + ResultList(mc, o));
        // Selector 00 01 with its length in front, used for either layer when the caller sent
        // none.
        const uint8_t sel[3] = {2, 0, 1};
        const uint8_t* psel = mc->calledPSelector[0] ? mc->calledPSelector : sel;
        p = uint16_t(p + BerPutTagLength(0x83, BerPutOctets(psel + 1, psel[0], o), o));
        uint16_t n = BerPutTagLength(0xA2, p, o);
        n = uint16_t(n + BerPutTagLength(0xA0, BerPutTaggedInteger(0x80, r.mode, o), o));
        n = BerPutTagLength(0x31, n, o);
        // The presentation part is finished at this point; the parameters and the SPDU header
        // around it use session coding. The mode is set back at the end so that later writes are
        // BER again.
        o->mode = BER_MODE_SESSION;
        uint16_t s = BerPutTagLength(0xA1, n, o);
        const uint8_t* ssel = mc->calledSSelector[0] ? mc->calledSSelector : sel;
        s = uint16_t(s + BerPutTagLength(0x34, BerPutOctets(ssel + 1, ssel[0], o), o));
        // Octets of a value are written last first as well, so 2 and then 0 read 00 02 on the
        // wire.
        BerPutOctet(2, o);
        BerPutOctet(0, o);
        s = uint16_t(s + BerPutTagLength(0x14, 2, o));
        // Builds the nested item 05 06 13 01 00 16 01 02: the options octet 0 and the version
        // octet 2, each in its own parameter.
        BerPutOctet(2, o);
        uint16_t item = BerPutTagLength(0x16, 1, o);
        BerPutOctet(0, o);
        item = uint16_t(item + BerPutTagLength(0x13, 1, o));
        s = uint16_t(s + BerPutTagLength(0x05, item, o));
        BerPutTagLength(0x0E, s, o);
        o->mode = BER_MODE_BER;
    } else {
        // A refusal starts from an empty output, dropping an answer the MMS layer may have written
        // already.
        BerInitEncoder(o, o->buffer, o->limit);
        uint16_t n = BerPutTaggedInteger(0x8A, mc->providerReason, o);
        if (r.contextsDefined)
            n = uint16_t(n + ResultList(mc, o));
        n = BerPutTagLength(0x30, n, o);
        // The reason octet 2 stands in front of the presentation PDU in the same parameter, hence
        // the n + 1 below. With provider reason 5 and no result list the SPDU is 0C 08 32 06 02 30
        // 03 8A 01 05.
        BerPutOctet(2, o);
        o->mode = BER_MODE_SESSION;
        uint16_t s = BerPutTagLength(0x32, uint16_t(n + 1), o);
        BerPutTagLength(0x0C, s, o);
        o->mode = BER_MODE_BER;
    }
}

// Walks the parameters of an SPDU; calls back for user data (code 193).
template <typename F>
bool SessionParameters(MmsConnection* mc, BerCoder* in, uint16_t end, F onUserData)
{
    El e{};
    while (Next(in, end, &e)) {
        uint16_t code = e.tag;
        if (code == 0xA1) {
            // The user data is BER; with indefinite lengths it is parsed
            // from its definite form, the SPDU's walk goes on in the TSDU.
            const BerCoder outer = *in;
            in->mode = BER_MODE_BER;
            in->position = e.at.position;
            uint16_t end = e.end;
            if (!UseDefiniteForm(in, &end)) {
                // Restoring the outer decoder would lose the fault, so its error is saved and put
                // back.
                const uint32_t error = in->error;
                *in = outer;
                in->error = error;
                return false;
            }
            // Offsets may now refer to the copy and not to the TSDU, so the element handed on is
            // rebuilt from the decoder's present position and end.
            El data = e;
            data.at = *in;
            data.at.length = uint16_t(end - in->position);
            data.start = in->position;
            data.end = end;
            bool ok = onUserData(data);
            const uint32_t error = in->error;
            *in = outer;
            // Faults inside the user data are merged into the restored decoder, so they still fail
            // the parse even if the callback returned true.
            in->error |= error;
            if (!ok)
                return false;
        } else if (code == 0x34 || code == 52) {
            // Kept with its length in front and cut to 16 octets, ready to be sent back by
            // ConnectAnswer.
            uint16_t n = e.at.length < 16 ? e.at.length : 16;
            mc->calledSSelector[0] = uint8_t(n);
            std::memcpy(mc->calledSSelector + 1, e.at.buffer + e.at.position, n);
        }
        in->position = e.end;
    }
    return in->error == 0;
}

} // namespace

// One session SPDU with what it carries; 0 accepted, 1 syntax error.
int SessionPduParser(MmsConnection* mc, BerCoder* in)
{
    in->mode = BER_MODE_SESSION;
    El spdu{};
    if (!Next(in, in->limit, &spdu))
        return 1;
    bool isAbort = false;
    switch (spdu.tag) {
    case 0x61:   // GIVE TOKENS (1), then DATA TRANSFER (1) and the user information
    case 0x62: { // PLEASE TOKENS (2)
        // The contents of the first SPDU are skipped; a DATA TRANSFER must follow in the same
        // TSDU.
        in->position = spdu.end;
        El dt{};
        if (!Next(in, in->limit, &dt) || dt.tag != 0x61)
            return 1;
        in->position = dt.end;
        in->mode = BER_MODE_BER;
        // The user information is not counted in the length of the DATA TRANSFER. It follows its
        // header and runs to the end of the input.
        uint16_t end = in->limit;
        if (!UseDefiniteForm(in, &end))
            return 1;
        El ud{};
        if (!Next(in, end, &ud))
            return 1;
        int ok = UserData(mc, in, ud, &isAbort);
        if (isAbort || !ok) {
            // Refused data has already been answered in the output, so this path only adds the
            // outer layers and returns 0. Returning 1 would make the dispatcher discard that
            // answer and build another.
            uint16_t n = OutLength(mc);
            if (isAbort)
                BuildPresentationAbort(mc, n, &mc->out);
            else {
                // The error answer, already wrapped as data of the MMS
                // context, goes back in a DATA TRANSFER.
                if (n) {
                    mc->out.mode = BER_MODE_SESSION;
                    BerPutTagLength(0x61, 0, &mc->out);
                    BerPutTagLength(0x61, 0, &mc->out);
                    mc->out.mode = BER_MODE_BER;
                }
            }
            return 0;
        }
        if (OutLength(mc)) {
            // Writes the two empty headers, GIVE TOKENS and DATA TRANSFER, which share the code 1.
            // Their length is 0 because the data follows them without being counted.
            mc->out.mode = BER_MODE_SESSION;
            BerPutTagLength(0x61, 0, &mc->out);
            BerPutTagLength(0x61, 0, &mc->out);
            mc->out.mode = BER_MODE_BER;
        }
        return 0;
    }
    case 0x6D: { // CONNECT: responder
        mc->sessionInUse = 1;
        mc->stackMode = 1;
        // Done before the parameters are read, since AddPresentationContext appends to the table.
        ResetPresentation(mc);
        TCpResult r;
        bool ok = SessionParameters(mc, in, spdu.end, [&](const El& ud) {
            in->position = ud.at.position;
            El set{};
            if (!Next(in, ud.end, &set) || set.tag != 0x31)
                return false;
            return PresentationConnect(mc, in, set, &r);
        });
        if (!ok)
            return 1;
        // Tested before the ordinary answer, as an abort replaces both acceptance and refusal.
        if (r.abort) {
            BuildPresentationAbort(mc, OutLength(mc), &mc->out);
            return 0;
        }
        ConnectAnswer(mc, r);
        return 0;
    }
    case 0x6E: { // ACCEPT: client
        if (mc->state == 1) {
            // The association stands: this answer is a second one.
            mc->acceptRepeated = 1;
            return 0;
        }
        // Unlike a CONNECT, an ACCEPT leaves the context table as it stands, because UserData
        // checks the values carried in the answer against it.
        mc->sessionInUse = 1;
        TCpResult r;
        bool ok = SessionParameters(mc, in, spdu.end, [&](const El& ud) {
            in->position = ud.at.position;
            El set{};
            if (!Next(in, ud.end, &set) || set.tag != 0x31)
                return false;
            return PresentationConnect(mc, in, set, &r);
        });
        // The client sends nothing in return for an ACCEPT, so output left by the nested parsers
        // is dropped.
        BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
        return ok ? 0 : 1;
    }
    case 0x6C: { // REFUSE
        El e{};
        while (Next(in, spdu.end, &e)) {
            if (e.tag == 50) {
                if (e.at.length == 0 || e.at.buffer[e.at.position] != 2)
                    break; // other reasons end the parse, accepted
            }
            in->position = e.end;
        }
        IndicateInitiateRefused(mc);
        return 0;
    }
    case 0x69:   // FINISH: release request
    case 0x6A: { // DISCONNECT: release response
        bool finish = spdu.tag == 0x69;
        bool accepted = true;
        bool ok = SessionParameters(mc, in, spdu.end, [&](const El& ud) {
            in->position = ud.at.position;
            El p{};
            if (!Next(in, ud.end, &p))
                return false;
            // A refusal is noted in accepted while the callback still returns true. It is then
            // answered with a presentation abort and not treated as a syntax error.
            if (!UserData(mc, in, p, &isAbort))
                accepted = false;
            return true;
        });
        if (!ok)
            return 1;
        if (!accepted || isAbort) {
            BuildPresentationAbort(mc, OutLength(mc), &mc->out);
            return 0;
        }
        // The release answer goes into the user data of a DISCONNECT, code 0x0A. Without an answer
        // from the layers above nothing is sent.
        if (finish && OutLength(mc)) {
            mc->out.mode = BER_MODE_SESSION;
            uint16_t n = BerPutTagLength(0xA1, OutLength(mc), &mc->out);
            BerPutTagLength(0x0A, n, &mc->out);
            mc->out.mode = BER_MODE_BER;
        } else if (!finish) {
            BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
        }
        return 0;
    }
    case 0x79: { // ABORT
        SessionParameters(mc, in, spdu.end, [&](const El& ud) {
            in->position = ud.at.position;
            El p{};
            // Looks for user data inside either kind of abort wrapper. Contents of any other form
            // are ignored, and the ABORT is still carried out.
            if (Next(in, ud.end, &p) && (p.tag == 0xA0 || p.tag == 0x31)) {
                El x{};
                while (Next(in, p.end, &x)) {
                    if (x.tag == 0x61 || x.tag == 0x60)
                        UserData(mc, in, x, &isAbort);
                    in->position = x.end;
                }
            }
            return true;
        });
        if (in->error)
            return 1;
        // Covers an ABORT whose user data has not already ended the association; without an
        // association, or with its state at 0, nothing is indicated.
        if (mc->association && mc->association->state != 0)
            IndicateAbort(mc, 1, 0);
        BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
        mc->out.mode = BER_MODE_SESSION;
        // Replies with an empty ABORT ACCEPT, whatever the nested parse had written.
        BerPutTagLength(0x1A, 0, &mc->out);
        mc->out.mode = BER_MODE_BER;
        return 0;
    }
    case 0x7A: // ABORT ACCEPT
        return 0;
    case 0x67: // PREPARE
    case 0x6F: // CONNECT DATA OVERFLOW
    case 0x70: // OVERFLOW ACCEPT
        BerInitEncoder(&mc->out, mc->out.buffer, mc->out.limit);
        BuildSessionAbort(mc, 0, &mc->out);
        return 0;
    default: return 1;
    }
}

// Writes an object name as text and returns its length without the terminator: the plain name,
// @name for one of the association, or domain/item. With 1A "LD0" and 1A "X" inside 0xA1 the text
// is LD0/X and the result 5. An unknown tag or a malformed pair gives an empty text and 0.
int ObjectNameText(const BerCoder* at, char* text, int size)
{
    if (size <= 0)
        return 0;
    text[0] = 0;
    const uint8_t* p = at->buffer + at->position;
    auto put = [&](const uint8_t* s, int n, int offset) {
        // Cuts each piece to the room left before the terminator. With size 4, LD0 fills the
        // buffer, and the slash and the item then add nothing.
        int k = n < size - 1 - offset ? n : size - 1 - offset;
        if (k < 0)
            k = 0;
        std::memcpy(text + offset, s, size_t(k));
        text[offset + k] = 0;
        return offset + k;
    };
    switch (at->tag) {
    case 0x80: return put(p, at->length, 0);
    case 0x82: {
        int o = put(reinterpret_cast<const uint8_t*>("@"), 1, 0);
        return put(p, at->length, o);
    }
    case 0xA1: {
        BerCoder c = *at;
        c.limit = uint16_t(at->position + at->length);
        El d{}, i{};
        if (!Next(&c, c.limit, &d) || d.tag != 0x1A)
            return 0;
        c.position = d.end;
        if (!Next(&c, c.limit, &i) || i.tag != 0x1A)
            return 0;
        // Writing starts after both parts have been checked, so a malformed name leaves no half of
        // itself in text.
        int o = put(d.at.buffer + d.at.position, d.at.length, 0);
        o = put(reinterpret_cast<const uint8_t*>("/"), 1, o);
        return put(i.at.buffer + i.at.position, i.at.length, o);
    }
    default: return 0;
    }
}

// Entry point for one received TSDU. The first octet picks the layers to expect, the parsers leave
// their answer in mc->out, and errors still standing at the end are encoded here. The result is 1
// on every path, so whether there is something to send shows in the length of mc->out.
int MmsDispatchIncoming(MmsConnection* mc, const uint8_t* data, uint16_t length, uint8_t* outBuffer,
                        uint16_t outSize)
{
    uint32_t pduSize = NegotiatedPduSize(mc) + 512; // room for the upper-layer headers
    // The smaller of the negotiated size plus headers and the caller's buffer: with 8000
    // negotiated the bound is 8512, or outSize if that is less.
    uint16_t size = pduSize < outSize ? uint16_t(pduSize) : outSize;
    BerInitEncoder(&mc->out, outBuffer, size);
    // Results of the previous dispatch end here. The counters go back to 0, and clearing the
    // copies below invalidates snapshots that pointed into them.
    mc->itemCount = 0;
    mc->specCount = 0;
    mc->namedList = 0;
    mc->specMode = 2;
    mc->confirmedRequest = 0;
    mc->parserError = 0;
    t_DefiniteCopies.clear();
    BerCoder in{};
    BerInitDecoder(&in, data, length);
    if (length == 0)
        in.error = BER_ERR_BAD_OID;
    if (!in.error) {
        uint8_t first = data[0];
        // Session SPDUs start with a small code, such as 13 for CONNECT, while the ACSE and MMS
        // PDUs parsed here start at 0x60 or above. One octet is therefore enough to tell them
        // apart.
        if (first <= 61) {
            mc->sessionInUse = 1;
            if (SessionPduParser(mc, &in) != 0) {
                in.mode = BER_MODE_BER;
                // A half-built answer is thrown away, so that the error below is encoded into an
                // empty output.
                BerInitEncoder(&mc->out, outBuffer, size);
                mc->out.error = MMS_OUT_BAD_PDU;
            }
        } else if ((first == 0xE0 || first == 0xE8 || first == 0xF0) && mc->allowBarePrefix) {
            mc->sessionInUse = 0;
            mc->stackMode = 0;
            if (length < 2 || data[1] != 1) {
                BerInitEncoder(&mc->out, outBuffer, size);
                // Written backwards, so the answer reads E0 01.
                BerPutOctet(0x01, &mc->out);
                BerPutOctet(0xE0, &mc->out);
                return 1;
            }
            // Parsing starts behind the two prefix octets.
            in.position = 2;
            uint16_t end = length;
            if (!UseDefiniteForm(&in, &end) || MmsApduParser(mc, &in, end) != 0)
                mc->out.error |= MMS_OUT_BAD_PDU;
            if (in.error)
                mc->out.error |= MMS_OUT_BAD_PDU;
            bool isAbort = false;
            // Remembered before the error bits are cleared, because the prefix of the answer
            // depends on it.
            bool failed = mc->out.error != 0;
            if (failed && !(mc->out.error & MMS_OUT_SILENT))
                EncodeCoderError(mc, &mc->out, &mc->out, &isAbort);
            mc->out.error = 0;
            // Only a request that came with 0xE8 has a prefix put on its answer, and an empty
            // output gets none: F0 01 stands for success and E0 01 for failure.
            if (first == 0xE8 && BerEncodedLength(&mc->out)) {
                BerPutOctet(0x01, &mc->out);
                BerPutOctet(failed ? 0xE0 : 0xF0, &mc->out);
            }
            return 1;
        } else {
            mc->sessionInUse = 0;
            uint16_t end = length;
            if (!UseDefiniteForm(&in, &end) || MmsApduParser(mc, &in, end) != 0)
                mc->out.error |= MMS_OUT_BAD_PDU;
        }
    }
    // Collects decoder faults that no parser turned into an output error, such as the one set for
    // empty input.
    if (in.error)
        mc->out.error |= MMS_OUT_BAD_PDU;
    if (mc->out.error) {
        uint32_t err = mc->out.error;
        bool isAbort = false;
        if (err & MMS_OUT_SILENT) {
            BerInitEncoder(&mc->out, outBuffer, size);
        } else if (EncodeCoderError(mc, &mc->out, &mc->out, &isAbort)) {
            mc->out.error = 0;
            uint16_t n = BerEncodedLength(&mc->out);
            // Without the session layer the encoded error is sent as it is. Otherwise it is
            // wrapped as a presentation abort, as data once contexts have been negotiated, or
            // replaced by a session abort when there is no context to carry it.
            if (mc->sessionInUse) {
                if (isAbort)
                    BuildPresentationAbort(mc, n, &mc->out);
                else if (mc->contextCount > 0)
                    BuildDataTransfer(mc, n, &mc->out);
                else
                    BuildSessionAbort(mc, 0, &mc->out);
            }
        }
        mc->out.error = 0;
    }
    return 1;
}
