// The variable-access engine of the responder: reads, writes and describes
// the named variables of the object directory for Read, Write,
// GetVariableAccessAttributes and GetNamedVariableListAttributes, applies
// alternate access and assembles the results.
#include "src/mms/MmsDirectory.h"

#include "src/mms/MmsClient.h"
#include "src/mms/MmsPdu.h"

#include <cstring>

namespace {

// Bits 2 to 12, 17 and 31: errors that are reported as the result of one variable while the other
// items go on. BER_ERR_BAD_TAG (bit 9) is among them; BER_ERR_NO_ROOM, BER_ERR_NESTING,
// BER_ERR_SERVICE and BER_ERR_BAD_OID are not and end the whole response.
constexpr uint32_t kAccessMask = 0x1FFCu | (1u << 17) | (1u << 31);
// Sizes the two coder arrays that ApplyAlternateAccess keeps on the stack; an eleventh selection
// is refused with MMS_E_SERVICE_OTHER.
constexpr int kMaxSelections = 10;

// One bit outside the mask is enough, whatever else is set: 0x200 gives false, 0x201 gives true
// because bit 0 remains.
bool PduLevel(uint32_t error)
{
    return (error & ~kAccessMask) != 0;
}

// An entry without a read function is a node: its readData then describes its parts, as an
// MmsVarRef list or an MmsArrayDesc. With a read function it is a leaf, and readData goes to that
// function.
bool IsStructured(const NamedVariable* v)
{
    return v->read == nullptr;
}

// Decides whether an entry can be indexed. A structured entry with no kind bit is a plain
// structure, reached through component names.
bool IsArray(const NamedVariable* v)
{
    return IsStructured(v) && (v->countKind & MMS_KIND_MASK) != 0;
}

// Elements of an array or components of a structure. Leaf functions do not get this value but the
// whole countKind.
uint32_t CountOf(const NamedVariable* v)
{
    return v->countKind & MMS_COUNT_MASK;
}

// The stored pointer is an absolute address when the base is null, as for the variables of a
// request, and an offset into the element when an array has supplied a base: base 0x1000 and
// stored 8 give 0x1008.
uint8_t* Offset(void* p, uint8_t* base)
{
    return static_cast<uint8_t*>(p) + reinterpret_cast<uintptr_t>(base);
}

// One element of a sub-coder: the element's bounds inside [position, limit).
bool NextElement(BerCoder* c, BerCoder* element)
{
    // False means either the end or an error, so a caller that must tell them apart looks at
    // c->error after its loop.
    if (c->error || c->position >= c->limit)
        return false;
    BerCoder e = *c;
    // Indefinite lengths are refused because the element's end must be known here. The sum is
    // taken in 32 bits: position 10 and length 0xFFFE would wrap to 8 in 16 bits and pass the
    // check.
    if (!BerGetTagLength(&e) || e.length == 0xFFFF || uint32_t(e.position) + e.length > c->limit) {
        c->error = e.error ? e.error : MMS_E_INVALID_PDU;
        return false;
    }
    *element = *c;                                    // at the tag octet
    element->limit = uint16_t(e.position + e.length); // the element's end
    // The coder goes straight to the next sibling; the contents are walked through the element
    // copy, which still stands at its own tag.
    c->position = element->limit;
    return true;
}

// The contents of an element (tag and length read): a coder over them.
BerCoder Contents(const BerCoder& element)
{
    // Meant for elements NextElement has accepted, as the result of reading the header again is
    // not checked. An indefinite length yields empty contents.
    BerCoder e = element;
    BerGetTagLength(&e);
    e.limit = uint16_t(e.position + (e.length == 0xFFFF ? 0 : e.length));
    return e;
}

uint16_t TagOf(const BerCoder& element)
{
    // Works on a copy, so the element stays at its tag and can still be given to the BerGet
    // functions, which read the tag themselves.
    BerCoder e = element;
    BerGetTagLength(&e);
    return e.tag;
}

// The index is not checked; callers keep it below CountOf(v). A missing component list gives
// nullptr.
const NamedVariable* Component(MmsConnection* mc, const NamedVariable* v, uint32_t i)
{
    const MmsVarRef* refs = static_cast<const MmsVarRef*>(v->readData);
    return refs ? VariableAt(mc, refs[i]) : nullptr;
}

// Called after a successful name lookup, so that currentEntry names the component rather than the
// variable EnterItem put there.
void SetCurrent(MmsConnection* mc, const NamedVariable* v)
{
    if (mc->serverRequest)
        mc->serverRequest->currentEntry = v;
}

// The element entry and the data base of element i of an array kind.
const NamedVariable* ElementOf(MmsConnection* mc, const NamedVariable* v, uint32_t i, uint8_t* base,
                               uint8_t** elementBase)
{
    // All elements share one directory entry and only the data base moves: with elementSize 8,
    // element 3 lies at base + 24, unless the descriptor has an address function to work it out.
    // The index must already be in range.
    const MmsArrayDesc* a = static_cast<const MmsArrayDesc*>(v->readData);
    if (!a)
        return nullptr;
    *elementBase = a->address ? a->address(i, base, int32_t(a->elementSize)) : base + i * a->elementSize;
    return VariableAt(mc, a->element);
}

// Declared ahead because reading an element of a parallel array reads an element of each component
// array in turn.
uint16_t ReadElement(MmsConnection* mc, const NamedVariable* v, uint32_t i, uint8_t* base, void* hctx,
                     BerCoder* alt, BerCoder* c);

// A parallel array is a set of arrays side by side. Its element i is a structure made of element i
// of each component, so three arrays of 20 read as 20 structures of three values.
uint16_t ReadParallelElement(MmsConnection* mc, const NamedVariable* v, uint32_t i, uint8_t* base, void* hctx,
                             BerCoder* c)
{
    uint32_t total = 0;
    for (uint32_t k = CountOf(v); k-- > 0;) {
        const NamedVariable* comp = Component(mc, v, k);
        if (!comp || !(comp->countKind & MMS_KIND_INDEXED_PART)) {
            c->error |= MMS_E_INVALID_ADDRESS;
            return 0;
        }
        uint16_t n = ReadElement(mc, comp, i, base, hctx, nullptr, c);
        // Zero octets can only mean failure, since even an empty element takes a tag and a length.
        if (!n)
            return 0;
        total += n;
    }
    return BerPutTagLength(0xA2, total, c);
}

// For a parallel array CountOf is the number of component arrays, so the element count is taken
// from the first of them; with no components it is 0. Other kinds hold their element count
// directly.
uint32_t ElementCount(MmsConnection* mc, const NamedVariable* v)
{
    if ((v->countKind & MMS_KIND_PARALLEL) && !(v->countKind & MMS_KIND_ARRAY)) {
        const NamedVariable* first = CountOf(v) ? Component(mc, v, 0) : nullptr;
        return first ? CountOf(first) : 0;
    }
    return CountOf(v);
}

uint16_t ReadElement(MmsConnection* mc, const NamedVariable* v, uint32_t i, uint8_t* base, void* hctx,
                     BerCoder* alt, BerCoder* c)
{
    // An entry with both kind bits is treated as an ordinary array. WriteElement and ElementCount
    // make the same test, and the three must agree or an index would be checked against the wrong
    // count.
    if ((v->countKind & MMS_KIND_PARALLEL) && !(v->countKind & MMS_KIND_ARRAY))
        return ReadParallelElement(mc, v, i, base, hctx, c);
    uint8_t* eb;
    const NamedVariable* e = ElementOf(mc, v, i, base, &eb);
    if (!e) {
        c->error |= MMS_E_INVALID_ADDRESS;
        return 0;
    }
    return ReadOneVariable(mc, e, eb, hctx, alt, c);
}

// Takes one element's value from the data coder and leaves the coder behind it, so that WriteRange
// can call again for the next element. Failures of the value itself go to data->error, refusals to
// c->error.
void WriteElement(MmsConnection* mc, const NamedVariable* v, uint32_t i, uint8_t* base, void* hctx,
                  BerCoder* alt, BerCoder* data, BerCoder* c)
{
    if ((v->countKind & MMS_KIND_PARALLEL) && !(v->countKind & MMS_KIND_ARRAY)) {
        BerCoder head = *data;
        if (!BerGetTagLength(&head) || head.tag != 0xA2 || head.length == 0xFFFF) {
            c->error |= MMS_E_TYPE_INCONSISTENT;
            return;
        }
        BerCoder inner = head;
        inner.limit = uint16_t(head.position + head.length);
        for (uint32_t k = 0; k < CountOf(v); ++k) {
            const NamedVariable* comp = Component(mc, v, k);
            if (!comp || !(comp->countKind & MMS_KIND_INDEXED_PART)) {
                c->error |= MMS_E_INVALID_ADDRESS;
                return;
            }
            if (inner.position >= inner.limit) {
                c->error |= MMS_E_TYPE_INCONSISTENT;
                return;
            }
            // All components read from the same inner coder, each one starting where the previous
            // one stopped; this is why they are written in ascending order.
            WriteElement(mc, comp, i, base, hctx, nullptr, &inner, c);
            if (inner.error || c->error)
                break;
        }
        if (inner.error)
            data->error = inner.error;
        // Continue behind the whole structure, wherever the component writes stopped.
        data->position = inner.limit;
        return;
    }
    uint8_t* eb;
    const NamedVariable* e = ElementOf(mc, v, i, base, &eb);
    if (!e) {
        c->error |= MMS_E_INVALID_ADDRESS;
        return;
    }
    WriteOneVariable(mc, e, eb, hctx, alt, data, c);
}

// Elements low .. low + count - 1 from the last down; returns the octets.
uint16_t ReadRange(MmsConnection* mc, const NamedVariable* v, uint32_t low, uint32_t count, uint8_t* base,
                   void* hctx, BerCoder* alt, BerCoder* c)
{
    uint32_t total = 0;
    // Runs downwards because encoding is backward: low 2 and count 3 visit elements 4, 3 and 2.
    // The result is also 0 for an empty range, so callers compare it with the element count.
    for (uint32_t i = low + count; i-- > low;) {
        BerCoder a{};
        uint16_t n = ReadElement(mc, v, i, base, hctx, OptionalCopy(alt, &a), c);
        if (!n)
            return 0;
        total += n;
    }
    return uint16_t(total);
}

void WriteRange(MmsConnection* mc, const NamedVariable* v, uint32_t low, uint32_t count, uint8_t* base,
                void* hctx, BerCoder* alt, BerCoder* data, BerCoder* c)
{
    // Upwards, unlike ReadRange, because the values are decoded forwards in element order.
    // Elements already written when a later one fails are not restored here.
    for (uint32_t i = low; i < low + count; ++i) {
        if (data->position >= data->limit) {
            c->error |= MMS_E_TYPE_INCONSISTENT;
            return;
        }
        BerCoder a{};
        BerCoder* ap = nullptr;
        if (alt) {
            // Each element gets a fresh copy. ApplyAlternateAccess may leave an error in the
            // access it is given, and an access with an error counts as absent for the next
            // element.
            a = *alt;
            ap = &a;
        }
        WriteElement(mc, v, i, base, hctx, ap, data, c);
        if (data->error || c->error)
            return;
    }
}

// A selection's index range: [0] low, [1] count.
bool RangeOf(const BerCoder& sel, const NamedVariable* v, MmsConnection* mc, uint32_t* low, uint32_t* count,
             BerCoder* c)
{
    BerCoder in = Contents(sel);
    BerCoder e{};
    *low = 0;
    *count = 0;
    while (NextElement(&in, &e)) {
        uint32_t x = 0;
        BerCoder g = e;
        // Expected tag 0 accepts either context tag; which of the two numbers it is gets decided
        // from the tag below.
        BerGetUnsigned(&g, &x, 0);
        if (g.error) {
            c->error |= MMS_E_INVALID_PDU;
            return false;
        }
        uint16_t t = TagOf(e);
        if (t == 0x80)
            *low = x;
        else if (t == 0x81)
            *count = x;
    }
    uint32_t n = ElementCount(mc, v);
    // Low and count both zero, or both left out, select the whole array, even an empty one.
    if (*low == 0 && *count == 0) {
        *count = n;
        return true;
    }
    // With 10 elements, low 8 and count 2 pass, while low 9 and count 2 reach 11 and are refused.
    // The 64-bit sum keeps a low near the 32-bit maximum from wrapping to a small number.
    if (*count == 0 || uint64_t(*low) + *count > n) {
        c->error |= MMS_E_INVALID_ADDRESS;
        return false;
    }
    return true;
}

// Applies one selection to the entry. Mode 0 reads and returns the octets encoded; mode 1 writes
// from data and returns 0 even on success, so a caller that writes has to look at c->error and
// data->error instead.
uint16_t ApplySelection(MmsConnection* mc, int mode, uint8_t* base, void* hctx, const BerCoder& sel,
                        BerCoder* data, BerCoder* c, const NamedVariable* entry)
{
    uint16_t tag = TagOf(sel);
    BerCoder inner = Contents(sel);
    switch (tag) {
    case 0x85: { // a wrapper of one more selection
        BerCoder one{};
        // The wrapper must hold exactly one selection; a second element behind it is refused.
        if (!NextElement(&inner, &one) || inner.position != inner.limit) {
            c->error |= MMS_E_INVALID_PDU;
            return 0;
        }
        return ApplySelection(mc, mode, base, hctx, one, data, c, entry);
    }
    case 0x81: { // component
        char name[34];
        // 33 characters and the terminator fill the buffer. Longer names are refused rather than
        // cut, because a cut name could match a different component.
        if (inner.limit - inner.position > 33) {
            c->error |= MMS_E_INVALID_PDU;
            return 0;
        }
        BerCoder g = sel;
        BerGetString(&g, name, 33, 0);
        if (!IsStructured(entry)) {
            // A leaf has no components to search, but one with '*' in its name accepts a component
            // name: the selection is kept in savedAlt and the leaf's own function is called
            // without alternate access, which ReadOneVariable and WriteOneVariable would refuse
            // for such a name.
            if (!entry->name || !std::strchr(entry->name, '*')) {
                c->error |= MMS_E_NON_EXISTENT;
                return 0;
            }
            if (mc->serverRequest) {
                mc->serverRequest->savedAlt = sel;
                mc->serverRequest->hasSavedAlt = 1;
            }
            if (mode == 0)
                return ReadOneVariable(mc, entry, base, hctx, nullptr, c);
            WriteOneVariable(mc, entry, base, hctx, nullptr, data, c);
            return 0;
        }
        const NamedVariable* comp = FindComponent(mc, entry, name, mode, c);
        if (!comp)
            return 0;
        if (mode == 0)
            return ReadOneVariable(mc, comp, base, hctx, nullptr, c);
        WriteOneVariable(mc, comp, base, hctx, nullptr, data, c);
        return 0;
    }
    case 0x82: { // index
        uint32_t index = 0;
        BerCoder g = sel;
        BerGetUnsigned(&g, &index, 0);
        // Indexes count from 0, so an index equal to the element count is already outside. This is
        // the range check ElementOf relies on.
        if (g.error || !IsArray(entry) || index >= ElementCount(mc, entry)) {
            c->error |= MMS_E_INVALID_ADDRESS;
            return 0;
        }
        if (mode == 0)
            return ReadElement(mc, entry, index, base, hctx, nullptr, c);
        WriteElement(mc, entry, index, base, hctx, nullptr, data, c);
        return 0;
    }
    case 0xA3: { // index range, elements without a wrapper
        uint32_t low, count;
        if (!IsArray(entry)) {
            c->error |= MMS_E_INVALID_ADDRESS;
            return 0;
        }
        if (!RangeOf(sel, entry, mc, &low, &count, c))
            return 0;
        if (mode == 0)
            return ReadRange(mc, entry, low, count, base, hctx, nullptr, c);
        WriteRange(mc, entry, low, count, base, hctx, nullptr, data, c);
        return 0;
    }
    case 0x84: { // all elements, in a structure wrapper
        if (!IsArray(entry)) {
            c->error |= MMS_E_INVALID_ADDRESS;
            return 0;
        }
        uint32_t n = ElementCount(mc, entry);
        if (mode == 0) {
            uint16_t t = ReadRange(mc, entry, 0, n, base, hctx, nullptr, c);
            // An empty array still yields an empty structure; zero octets from a non-empty one
            // mean that an element failed.
            return t || n == 0 ? BerPutTagLength(0xA2, t, c) : 0;
        }
        // A write expects the same 0xA2 wrapper around the elements that a read produces for this
        // selection.
        BerCoder head = *data;
        if (!BerGetTagLength(&head) || head.tag != 0xA2 || head.length == 0xFFFF) {
            c->error |= MMS_E_TYPE_INCONSISTENT;
            return 0;
        }
        BerCoder elements = head;
        elements.limit = uint16_t(head.position + head.length);
        WriteRange(mc, entry, 0, n, base, hctx, nullptr, &elements, c);
        if (elements.error)
            data->error = elements.error;
        data->position = elements.limit;
        return 0;
    }
    case 0xA0: { // select, then the nested alternate access
        BerCoder first{}, nested{};
        // The first element chooses the part, the second must be a sequence (0x30) of selections
        // that are then applied inside that part.
        if (!NextElement(&inner, &first) || !NextElement(&inner, &nested) || TagOf(nested) != 0x30) {
            c->error |= MMS_E_INVALID_PDU;
            return 0;
        }
        BerCoder access = Contents(nested);
        uint16_t ft = TagOf(first);
        if (ft == 0x80) {
            char name[34];
            BerCoder g = first;
            if (Contents(first).limit - Contents(first).position > 33) {
                c->error |= MMS_E_INVALID_PDU;
                return 0;
            }
            BerGetString(&g, name, 33, 0);
            const NamedVariable* comp = FindComponent(mc, entry, name, mode, c);
            if (!comp)
                return 0;
            // The nested selections need something to select from, so a leaf is refused here.
            if (!IsStructured(comp)) {
                c->error |= MMS_E_NON_EXISTENT;
                return 0;
            }
            return ApplyAlternateAccess(mc, mode, base, hctx, &access, data, c, comp);
        }
        if (ft == 0x81) {
            uint32_t index = 0;
            BerCoder g = first;
            BerGetUnsigned(&g, &index, 0);
            if (g.error || !IsArray(entry) || index >= ElementCount(mc, entry)) {
                c->error |= MMS_E_INVALID_ADDRESS;
                return 0;
            }
            if (mode == 0)
                return ReadElement(mc, entry, index, base, hctx, &access, c);
            WriteElement(mc, entry, index, base, hctx, &access, data, c);
            return 0;
        }
        if (ft == 0xA2 || ft == 0x83) {
            if (!IsArray(entry)) {
                c->error |= MMS_E_INVALID_ADDRESS;
                return 0;
            }
            // Preset to the whole array, which is what 0x83 means; only 0xA2 carries a range that
            // replaces it.
            uint32_t low = 0, count = ElementCount(mc, entry);
            if (ft == 0xA2 && !RangeOf(first, entry, mc, &low, &count, c))
                return 0;
            if (mode == 0)
                return ReadRange(mc, entry, low, count, base, hctx, &access, c);
            WriteRange(mc, entry, low, count, base, hctx, &access, data, c);
            return 0;
        }
        c->error |= MMS_E_INVALID_PDU;
        return 0;
    }
    default: c->error |= MMS_E_INVALID_PDU; return 0;
    }
}

uint16_t DescribeOne(MmsConnection* mc, const NamedVariable* v, void* hctx, BerCoder* c)
{
    // An entry's own describe function comes first, also for a structured entry. A leaf without
    // one cannot be described, and the error set for it lies outside kAccessMask.
    if (v->describe)
        return v->describe(hctx, int32_t(v->countKind), v->describeData, c);
    if (IsStructured(v))
        return EncodeTypeDescription(mc, hctx, v->countKind, v->readData, c);
    c->error |= BER_ERR_NO_ROOM;
    return 0;
}

// The part of a component's name that names it: from its name offset up to
// '!', '*' or the end; -1 when 64 characters or more.
int OwnName(const NamedVariable* v, char* out)
{
    // The offset skips the part of the name that belongs to the parents: "LLN0$ST$Mod" with offset
    // 8 gives "Mod". If the name is shorter than the offset, the whole name is used.
    const char* p = v->name + (std::strlen(v->name) >= v->nameOffset ? v->nameOffset : 0);
    size_t n = std::strcspn(p, "!*");
    // The caller's buffer needs 64 octets: up to 63 characters and the terminator.
    if (n >= 64)
        return -1;
    std::memcpy(out, p, n);
    out[n] = 0;
    return int(n);
}

} // namespace

// Gives other source files access to the helper, which is local to this one; the same goes for the
// next two functions.
bool MmsNextElement(BerCoder* c, BerCoder* element)
{
    return NextElement(c, element);
}

BerCoder MmsContents(const BerCoder& element)
{
    return Contents(element);
}

uint16_t MmsTagOf(const BerCoder& element)
{
    return TagOf(element);
}

// Reads a variable by descending to its leaves: a leaf's read function encodes its value, and each
// array (0xA1) or structure (0xA2) is closed with its tag and length once its parts are in the
// buffer. Returns the octets written, 0 on failure with the reason normally in c->error.
uint16_t ReadOneVariable(MmsConnection* mc, const NamedVariable* v, uint8_t* base, void* hctx, BerCoder* alt,
                         BerCoder* c)
{
    if (!v) {
        c->error |= MMS_E_NON_EXISTENT;
        return 0;
    }
    // An error set in the alternate access marks it as not given.
    if (alt && !alt->error) {
        if (IsStructured(v))
            return ApplyAlternateAccess(mc, 0, base, hctx, alt, nullptr, c, v);
        if (v->name && std::strchr(v->name, '*')) {
            c->error |= MMS_E_TYPE_INCONSISTENT;
            return 0;
        }
        // The read function has no parameter for an alternate access, so a leaf's is left in the
        // request, where hasSavedAlt shows that it is present.
        if (mc->serverRequest) {
            mc->serverRequest->savedAlt = *alt;
            mc->serverRequest->hasSavedAlt = 1;
        }
    }
    if (!IsStructured(v))
        return v->read(hctx, int32_t(v->countKind), Offset(v->readData, base), c);
    if (IsArray(v)) {
        uint16_t n = ReadRange(mc, v, 0, ElementCount(mc, v), base, hctx, nullptr, c);
        // Zero octets are a failure only if there are elements; an empty array is encoded as A1
        // 00.
        if (!n && ElementCount(mc, v))
            return 0;
        return BerPutTagLength(0xA1, n, c);
    }
    uint32_t total = 0;
    // Last component first, so that they stand in directory order in the finished PDU. A component
    // that cannot be resolved is passed on as nullptr and refused by the check at the top.
    for (uint32_t i = CountOf(v); i-- > 0;) {
        const NamedVariable* comp = Component(mc, v, i);
        uint16_t n = ReadOneVariable(mc, comp, base, hctx, nullptr, c);
        if (!n)
            return 0;
        total += n;
    }
    return BerPutTagLength(0xA2, total, c);
}

// Mirror of ReadOneVariable, driven by the received data. The data's shape must match the entry
// level by level; problems in decoding go to data->error, refusals to c->error, and
// EncodeWriteResult looks at both.
void WriteOneVariable(MmsConnection* mc, const NamedVariable* v, uint8_t* base, void* hctx, BerCoder* alt,
                      BerCoder* data, BerCoder* c)
{
    if (!data) {
        c->error |= MMS_E_INVALID_ADDRESS;
        return;
    }
    if (!v) {
        c->error |= MMS_E_NON_EXISTENT;
        return;
    }
    if (alt && !alt->error) {
        if (IsStructured(v)) {
            ApplyAlternateAccess(mc, 1, base, hctx, alt, data, c, v);
            return;
        }
        if (v->name && std::strchr(v->name, '*')) {
            c->error |= MMS_E_TYPE_INCONSISTENT;
            return;
        }
        if (mc->serverRequest) {
            mc->serverRequest->savedAlt = *alt;
            mc->serverRequest->hasSavedAlt = 1;
        }
    }
    if (!IsStructured(v)) {
        // A leaf without a write function is read-only.
        if (!v->write) {
            c->error |= MMS_E_ACCESS_DENIED;
            return;
        }
        v->write(hctx, data, int32_t(v->countKind), Offset(v->writeData, base), c);
        return;
    }
    BerCoder head = *data;
    // The data must carry the tag a read of the same entry would produce, with a definite length
    // that ends inside the enclosing data.
    uint16_t want = IsArray(v) ? 0xA1 : 0xA2;
    if (!BerGetTagLength(&head) || head.tag != want || head.length == 0xFFFF ||
        uint32_t(head.position) + head.length > data->limit) {
        c->error |= MMS_E_TYPE_INCONSISTENT;
        return;
    }
    BerCoder inner = head;
    inner.limit = uint16_t(head.position + head.length);
    if (IsArray(v)) {
        WriteRange(mc, v, 0, ElementCount(mc, v), base, hctx, nullptr, &inner, c);
    } else {
        for (uint32_t i = 0; i < CountOf(v); ++i) {
            if (inner.position >= inner.limit) {
                c->error |= MMS_E_TYPE_INCONSISTENT;
                break;
            }
            WriteOneVariable(mc, Component(mc, v, i), base, hctx, nullptr, &inner, c);
            if (inner.error || c->error)
                break;
        }
    }
    // A decoding error is handed up first. Otherwise the values must have been used up exactly:
    // three values for a structure of two components are type-inconsistent.
    if (inner.error)
        data->error = inner.error;
    else if (!c->error && inner.position != inner.limit)
        c->error |= MMS_E_TYPE_INCONSISTENT;
    data->position = inner.limit;
}

// Applies a list of selections to one entry. They are collected first because they can only be
// decoded forwards, while their results have to be encoded from the last to the first.
uint16_t ApplyAlternateAccess(MmsConnection* mc, int mode, uint8_t* base, void* hctx, BerCoder* access,
                              BerCoder* data, BerCoder* c, const NamedVariable* entry)
{
    BerCoder sels[kMaxSelections];
    int n = 0;
    BerCoder walk = *access;
    BerCoder e{};
    while (NextElement(&walk, &e)) {
        if (n >= kMaxSelections) {
            c->error |= MMS_E_SERVICE_OTHER;
            return 0;
        }
        sels[n++] = e;
    }
    // Separates a malformed list from one that simply ended; an empty list is refused as well.
    if (walk.error) {
        c->error |= MMS_E_INVALID_PDU;
        return 0;
    }
    if (n == 0) {
        c->error |= MMS_E_SERVICE_OTHER;
        return 0;
    }
    // For a write of several selections the Data is a structure of their values.
    BerCoder parts[kMaxSelections];
    if (mode == 1) {
        // A single selection takes its value directly from data, without a structure around it,
        // just as a read of one selection returns a bare value.
        if (n > 1) {
            BerCoder head = *data;
            if (!BerGetTagLength(&head) || head.tag != 0xA2 || head.length == 0xFFFF) {
                c->error |= MMS_E_TYPE_INCONSISTENT;
                return 0;
            }
            BerCoder list = head;
            list.limit = uint16_t(head.position + head.length);
            for (int i = 0; i < n; ++i) {
                BerCoder one{};
                if (!NextElement(&list, &one)) {
                    c->error |= MMS_E_TYPE_INCONSISTENT;
                    return 0;
                }
                parts[i] = one;
            }
            data->position = list.limit;
        } else {
            parts[0] = *data;
        }
    }
    uint32_t total = 0;
    // Pairing by index keeps each selection with its own value although the loop runs backwards.
    for (int i = n; i-- > 0;) {
        if (mode == 0) {
            uint16_t w = ApplySelection(mc, 0, base, hctx, sels[i], nullptr, c, entry);
            if (!w || c->error)
                return 0;
            total += w;
        } else {
            ApplySelection(mc, 1, base, hctx, sels[i], &parts[i], c, entry);
            if (parts[i].error) {
                access->error = parts[i].error;
                if (n == 1)
                    data->error = parts[i].error;
                return 0;
            }
            if (c->error)
                return 0;
        }
    }
    // The single value was decoded through a copy, so the caller's coder is moved up here; without
    // this the next element of a range would read the same value again.
    if (mode == 1 && n == 1)
        data->position = parts[0].position;
    if (mode == 0 && n > 1)
        return BerPutTagLength(0xA2, total, c);
    return uint16_t(total);
}

// Finds a direct component by the last part of its name; the int parameter is not used. On success
// the component also becomes the request's current entry.
const NamedVariable* FindComponent(MmsConnection* mc, const NamedVariable* entry, const char* name, int,
                                   BerCoder* c)
{
    if (!IsStructured(entry)) {
        c->error |= MMS_E_ACCESS_DENIED;
        return nullptr;
    }
    int len = int(std::strlen(name));
    for (uint32_t i = 0; i < CountOf(entry); ++i) {
        const NamedVariable* comp = Component(mc, entry, i);
        if (!comp || !comp->name)
            continue;
        const char* part;
        // Names with '*' are compared by what follows their last '$' and ignore nameOffset. One
        // without any '$' ends the search with an error instead of being passed over.
        if (std::strchr(comp->name, '*')) {
            const char* last = std::strrchr(comp->name, '$');
            if (!last) {
                c->error |= MMS_E_INVALID_ADDRESS;
                return nullptr;
            }
            part = last + 1;
        } else {
            part = comp->name + (std::strlen(comp->name) >= comp->nameOffset ? comp->nameOffset : 0);
        }
        if (MatchName(name, len, part) == 0) {
            SetCurrent(mc, comp);
            return comp;
        }
    }
    c->error |= MMS_E_NON_EXISTENT;
    return nullptr;
}

// Chooses one result per item in this order: an error from decoding the item, an error in its
// data, an error from the access, and otherwise success, encoded as 81 00.
uint16_t EncodeWriteResult(const BerCoder* saved, const BerCoder* itemState, const BerCoder* dataCoder,
                           BerCoder* c)
{
    if (itemState && DataAccessErrorOf(itemState->error) >= 0)
        return EncodeAccessFailure(itemState, saved, c);
    if (dataCoder && dataCoder->error) {
        if (DataAccessErrorOf(dataCoder->error) >= 0)
            return EncodeAccessFailure(dataCoder, saved, c);
        // Data that ends early or does not parse is not stored: type-inconsistent.
        BerCoder bad = *dataCoder;
        bad.error = MMS_E_TYPE_INCONSISTENT;
        return EncodeAccessFailure(&bad, saved, c);
    }
    if (DataAccessErrorOf(c->error) >= 0) {
        // The failure is passed as a copy, because c is at the same time the coder that the result
        // is written to.
        BerCoder copy = *c;
        return EncodeAccessFailure(&copy, saved, c);
    }
    return BerPutTagLength(0x81, 0, c);
}

namespace {

// Makes an item of the request the current one; returns its variable.
const NamedVariable* EnterItem(MmsConnection* mc, MmsServerRequest* rq, const MmsServerItem& it)
{
    // Cleared for each item, so that a selection saved for one variable is not taken for the next
    // one's.
    rq->hasSavedAlt = 0;
    const NamedVariable* v = VariableAt(mc, it.ref);
    rq->currentDomain = it.ref.domain;
    rq->currentEntry = v;
    return v;
}

} // namespace

// Encodes one result per item, last item first: either the value or an access failure. Errors
// inside kAccessMask cost only the item concerned; others give up the response and return 0.
uint16_t EncodeReadResults(MmsConnection* mc, int withSpecification, const BerCoder* requestSpecification)
{
    BerCoder* c = &mc->out;
    MmsServerRequest* rq = mc->serverRequest;
    if (!rq || PduLevel(c->error) || rq->itemCount == 0)
        return 0;
    uint32_t total = 0;
    for (int i = rq->itemCount; i-- > 0;) {
        MmsServerItem& it = rq->items[i];
        BerCoder saved = *c;
        // The item already failed while the request was decoded, so its variable is not read.
        if (DataAccessErrorOf(it.state.error) >= 0) {
            total += EncodeAccessFailure(&it.state, &saved, c);
            continue;
        }
        const NamedVariable* v = EnterItem(mc, rq, it);
        BerCoder alt = it.alt;
        uint16_t n = ReadOneVariable(mc, v, nullptr, &it.name, alt.error ? nullptr : &alt, c);
        if (PduLevel(c->error))
            return 0;
        if (!n || c->error) {
            BerCoder failed = *c;
            // A read that wrote nothing and left no error that maps to an access failure still
            // needs a result, or the list would no longer match the request item by item.
            if (DataAccessErrorOf(failed.error) < 0)
                failed.error = MMS_E_OBJECT_INVALIDATED;
            n = EncodeAccessFailure(&failed, &saved, c);
        }
        total += n;
    }
    uint16_t n = BerPutTagLength(0xA1, total, c);
    // The specification stands before the results in the PDU and is therefore written after them.
    // Its octets are copied unchanged from the request, from position to limit.
    if (withSpecification && requestSpecification) {
        const BerCoder& s = *requestSpecification;
        uint16_t copied = BerPutOctets(s.buffer + s.position, uint32_t(s.limit - s.position), c);
        n = uint16_t(n + BerPutTagLength(0xA0, copied, c));
    }
    return c->error ? 0 : n;
}

uint16_t DecodeWriteItems(MmsConnection* mc)
{
    BerCoder* c = &mc->out;
    MmsServerRequest* rq = mc->serverRequest;
    if (!rq || PduLevel(c->error) || rq->itemCount == 0)
        return 0;
    uint32_t total = 0;
    // The variables themselves are written in this order too, the last item of the request first,
    // because each result is encoded right after its write.
    for (int i = rq->itemCount; i-- > 0;) {
        MmsServerItem& it = rq->items[i];
        BerCoder saved = *c;
        if (DataAccessErrorOf(it.state.error) >= 0) {
            total += EncodeAccessFailure(&it.state, &saved, c);
            continue;
        }
        const NamedVariable* v = EnterItem(mc, rq, it);
        BerCoder alt = it.alt;
        BerCoder data = it.data;
        WriteOneVariable(mc, v, nullptr, &it.name, alt.error ? nullptr : &alt, it.hasData ? &data : nullptr,
                         c);
        if (PduLevel(c->error))
            return 0;
        total += EncodeWriteResult(&saved, &it.state, &data, c);
        // An access failure has been turned into a result by now; an error still set would make
        // every further encoding call refuse.
        if (c->error)
            return 0;
    }
    // The results are returned without an enclosing tag.
    return uint16_t(total);
}

uint16_t EncodeListMembers(MmsConnection* mc, int count, const MmsVarRef* members, BerCoder* c)
{
    if (count <= 0 || !members) {
        c->error |= MMS_E_RESOURCE;
        return 0;
    }
    uint32_t total = 0;
    for (int i = count; i-- > 0;) {
        const NamedVariable* v = VariableAt(mc, members[i]);
        if (!v || !v->name) {
            c->error |= BER_ERR_NO_ROOM;
            return 0;
        }
        // Only the part before '!' or '*' is sent as the name. It must be 1 to 63 characters long.
        size_t n = std::strcspn(v->name, "!*");
        if (n >= 64) {
            c->error |= MMS_E_SERVICE_OTHER;
            return 0;
        }
        if (n == 0) {
            c->error |= BER_ERR_NO_ROOM;
            return 0;
        }
        char name[65];
        std::memcpy(name, v->name, n);
        name[n] = 0;
        uint16_t e;
        // Domain 0 stands for a name without a domain. Otherwise the item name is written first
        // and the domain name second, which puts the domain in front in the finished PDU.
        if (members[i].domain == 0) {
            e = BerPutTagLength(0x80, BerPutString(name, c), c);
        } else {
            e = BerPutTagLength(0x1A, BerPutString(name, c), c);
            e = uint16_t(e +
                         BerPutTagLength(0x1A, BerPutString(mc->directory[members[i].domain].name, c), c));
            e = BerPutTagLength(0xA1, e, c);
        }
        // BerPutTagLength returns the size of the whole element, so the layers add up: the name
        // "ab" without domain takes 4 octets, 6 with the 0xA0 and 8 with the 0x30.
        e = BerPutTagLength(0x30, BerPutTagLength(0xA0, e, c), c);
        if (!e)
            return 0;
        total += e;
    }
    return uint16_t(total);
}

uint16_t EncodeTypeDescription(MmsConnection* mc, void* hctx, uint32_t countKind, void* components,
                               BerCoder* c)
{
    if (countKind & MMS_KIND_ARRAY) {
        const MmsArrayDesc* a = static_cast<const MmsArrayDesc*>(components);
        const NamedVariable* e = a ? VariableAt(mc, a->element) : nullptr;
        if (!e) {
            c->error |= BER_ERR_NO_ROOM;
            return 0;
        }
        uint16_t t = DescribeOne(mc, e, hctx, c);
        if (!t) {
            c->error |= BER_ERR_NO_ROOM;
            return 0;
        }
        // A component of a parallel array is described by its element type alone, without the
        // array layer and its count.
        if (countKind & MMS_KIND_INDEXED_PART)
            return t;
        uint16_t n = BerPutTagLength(0xA2, t, c);
        // The count goes in front of the element type, so it is written after it. A count of 4
        // adds three octets, 81 01 04.
        n = uint16_t(n + BerPutTaggedUnsigned(0x81, countKind & MMS_COUNT_MASK, c));
        return BerPutTagLength(0xA1, n, c);
    }
    const MmsVarRef* refs = static_cast<const MmsVarRef*>(components);
    uint32_t total = 0;
    for (uint32_t i = countKind & MMS_COUNT_MASK; i-- > 0;) {
        const NamedVariable* comp = refs ? VariableAt(mc, refs[i]) : nullptr;
        if (!comp || !comp->name) {
            c->error |= BER_ERR_NO_ROOM;
            return 0;
        }
        uint16_t t = DescribeOne(mc, comp, hctx, c);
        // An undescribed part spoils the whole description, so the failure is raised to an error
        // outside kAccessMask.
        if (!t) {
            c->error |= BER_ERR_NO_ROOM;
            return 0;
        }
        // The description of a component with '*' in its name is added as it stands, with no
        // component name put around it.
        if (std::strchr(comp->name, '*')) {
            total += t;
            continue;
        }
        char name[65];
        int len = OwnName(comp, name);
        if (len < 0) {
            c->error |= MMS_E_SERVICE_OTHER;
            return 0;
        }
        // An empty own name is passed as nullptr, which makes the component unnamed.
        uint16_t e = DescribeComponent(len ? name : nullptr, t, c);
        if (!e)
            return 0;
        total += e;
    }
    return DescribeStructureHeader(nullptr, uint16_t(total), nullptr, c);
}
