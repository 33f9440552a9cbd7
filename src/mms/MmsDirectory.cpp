// Object names, the object directory's look-ups and the handlers of
// logical-node variables, which walk a type tree filtered by functional
// constraint.
#include "src/mms/MmsDirectory.h"

#include "src/mms/MmsClient.h"
#include "src/mms/MmsDataSets.h"

#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>

// Resolves object names to directory entries and serves reads, writes, descriptions and name lists
// of logical-node variables. Directory entry 0 stands for names without a domain and also holds
// the shared component, descriptor and type tables; named domains start at entry 1. A logical-node
// handler recovers its connection from the output coder, finds the variable's type, takes the
// component path from the requested name, and then either calls one leaf's handler or walks a
// subtree. Offsets add up along the path to the address in the variable's data block.
// MmsInstallDirectory must have run first, and the look-ups that stop early rely on sorted names.
MmsDomain* FirstDomain(MmsConnection* mc)
{
    return mc && mc->directory && mc->directoryCount > 0 ? &mc->directory[0] : nullptr;
}

namespace {

bool Forbidden(char ch)
{
    // strchr also finds the terminating zero of the set, so without the second test the end of a
    // text would count as a forbidden character.
    return std::strchr(" #%&=+\"|?'", ch) != nullptr && ch != 0;
}

// Zero is a wildcard on both sides: a request for 0 takes all components, and a component marked 0
// passes whatever is requested. This lets an unmarked structure be entered while its children are
// still filtered one by one.
bool FcMatches(uint8_t nodeFc, int32_t requested)
{
    return requested == 0 || nodeFc == 0 || nodeFc == uint8_t(requested);
}

// With bit 0 of flags set the offset is ignored and all components share the block's address.
// Otherwise offsets are relative to the parent: a child at 4 inside a structure at 16 ends up at
// block + 20.
uint8_t* AddressOf(uint8_t* block, uint8_t flags, int32_t offset)
{
    return (flags & 1) ? block : block + offset;
}

const LnComponent* Components(MmsConnection* mc)
{
    MmsDomain* d = FirstDomain(mc);
    return d ? d->lnComponents : nullptr;
}

const LeafDescriptor* LeafOf(MmsConnection* mc, const LnComponent* n)
{
    MmsDomain* d = FirstDomain(mc);
    if (!d || !d->lnDescriptors || n->child > 0)
        return nullptr;
    // The sign of child selects the table: a positive value indexes lnComponents, while zero or a
    // negative value is a negated descriptor index, so -3 means lnDescriptors[3]. Component 0
    // therefore can't be the first child of a structure.
    return &d->lnDescriptors[-n->child];
}

bool IsLeaf(const LnComponent* n)
{
    return n->childCount == 0 && n->child <= 0;
}

// Binds a leaf component and checks the handler of the given slot (0 read,
// 1 write, 2 describe); false with bit 7 or bit 5 set on the coder.
bool BindLeaf(MmsConnection* mc, const LnComponent* n, uint8_t* address, NamedVariable* rec, int slot,
              BerCoder* c)
{
    const LeafDescriptor* d = LeafOf(mc, n);
    std::memset(rec, 0, sizeof(*rec));
    // No parent is passed, so a descriptor that binds a slot to MMS_BIND_PARENT fails here and is
    // reported as an invalid address.
    if (!d || !BindLeafHandlers(nullptr, rec, d, address)) {
        c->error |= MMS_E_INVALID_ADDRESS;
        return false;
    }
    bool present = slot == 0   ? rec->read != nullptr
                   : slot == 1 ? rec->write != nullptr
                               : rec->describe != nullptr;
    if (!present) {
        c->error |= MMS_E_ACCESS_DENIED;
        return false;
    }
    return true;
}

namespace {

// Walks the components of a logical-node structure that match the
// functional constraint, last first (the output is written backwards):
// their values, or with describe their type descriptions.
uint16_t WalkLnStructure(MmsConnection* mc, const LnComponent* siblings, int count, uint8_t flags, int32_t fc,
                         void* context, uint8_t* block, bool describe, BerCoder* c)
{
    const LnComponent* all = Components(mc);
    uint32_t total = 0;
    for (int i = count; i-- > 0;) {
        const LnComponent* n = &siblings[i];
        if (!FcMatches(n->fc, fc))
            continue;
        uint8_t* address = AddressOf(block, flags, n->offset);
        uint16_t got;
        if (IsLeaf(n)) {
            NamedVariable rec{};
            // The record lives in this frame because a MMS_BIND_SELF slot points back into it; it
            // must not be moved or copied between binding and the handler call.
            if (!BindLeaf(mc, n, address, &rec, describe ? 2 : 0, c))
                return 0;
            got = describe ? rec.describe(nullptr, n->leafArg, rec.describeData, c)
                           : rec.read(context, n->leafArg, rec.readData, c);
        } else {
            got =
                WalkLnStructure(mc, all + n->child, n->childCount, flags, fc, context, address, describe, c);
        }
        // Zero octets count as failure and abandon the structure, as a header around a partial
        // body would give the peer a wrong component count.
        if (!got)
            return 0;
        total += describe ? DescribeComponent(n->name, got, c) : got;
    }
    // The header comes after the contents since the coder fills its buffer from the end and the
    // length is known only now.
    return describe ? DescribeStructureHeader(nullptr, uint16_t(total), nullptr, c)
                    : BerPutTagLength(0xA2, total, c);
}

} // namespace

uint16_t ReadLnStructure(MmsConnection* mc, const LnComponent* siblings, int count, uint8_t flags, int32_t fc,
                         void* context, uint8_t* block, BerCoder* c)
{
    return WalkLnStructure(mc, siblings, count, flags, fc, context, block, false, c);
}

uint16_t DescribeLnStructure(MmsConnection* mc, const LnComponent* siblings, int count, uint8_t flags,
                             int32_t fc, uint8_t* block, BerCoder* c)
{
    return WalkLnStructure(mc, siblings, count, flags, fc, nullptr, block, true, c);
}

// The structure's components from the decoder, which stands at the first
// component; the decoder's limit is the end of the structure's contents.
void WriteLnStructure(MmsConnection* mc, const LnComponent* siblings, int count, uint8_t flags, int32_t fc,
                      char* name, int nameLength, void* context, BerCoder* in, uint8_t* block,
                      BerCoder* response)
{
    const LnComponent* all = Components(mc);
    if (count <= 0) {
        response->error |= MMS_E_NON_EXISTENT;
        return;
    }
    for (int i = 0; i < count; ++i) {
        const LnComponent* n = &siblings[i];
        if (!FcMatches(n->fc, fc))
            continue;
        // Fewer elements than matching components is a type error. Surplus elements are caught by
        // the callers, which compare the final position with the end of the structure.
        if (in->position >= in->limit) {
            response->error |= MMS_E_TYPE_INCONSISTENT;
            return;
        }
        int len = int(std::strlen(n->name));
        // The callers' name buffers hold 130 characters, so 128 plus the terminating zero fits. A
        // name of 60 characters with a component of 4 grows to 60 + 1 + 4 = 65.
        if (nameLength + 1 + len > 128) {
            response->error |= MMS_E_INVALID_ADDRESS;
            return;
        }
        name[nameLength] = '$';
        std::memcpy(name + nameLength + 1, n->name, size_t(len) + 1);
        uint8_t* address = AddressOf(block, flags, n->offset);
        if (IsLeaf(n)) {
            NamedVariable rec{};
            if (!BindLeaf(mc, n, address, &rec, 1, response))
                return;
            // The name can be set only after BindLeaf, which clears the record. nameOffset points
            // behind the '$' just added, at the leaf's own component name.
            rec.name = name;
            rec.nameOffset = uint32_t(nameLength + 1);
            // Each leaf is handed to its handler as soon as it is reached, so leaves ahead of a
            // later error have already been processed; nothing here takes them back.
            rec.write(context, in, n->leafArg, rec.writeData, response);
        } else {
            BerCoder head = *in;
            if (!BerGetTagLength(in) || in->tag != 0xA2 || in->length == 0xFFFF ||
                uint32_t(in->position) + in->length > in->limit) {
                if (!in->error)
                    in->error = MMS_E_TYPE_INCONSISTENT;
                return;
            }
            BerCoder inner = *in;
            // The nested walk gets a coder whose limit is narrowed to this structure's contents,
            // so a short structure can't take elements that belong to the next component.
            inner.limit = uint16_t(in->position + in->length);
            WriteLnStructure(mc, all + n->child, n->childCount, flags, fc, name, nameLength + 1 + len,
                             context, &inner, address, response);
            if (inner.error && !in->error)
                in->error = inner.error;
            if (!inner.error && !response->error && inner.position != inner.limit)
                response->error |= MMS_E_TYPE_INCONSISTENT;
            // Continue behind the structure using its declared length, not the place where the
            // nested walk happened to stop.
            in->position = inner.limit;
            (void)head;
        }
        // Cut the shared name back to the parent's length, so that the next sibling is appended to
        // the parent and not to this component.
        name[nameLength] = 0;
        if (in->error || response->error)
            return;
    }
}

uint16_t ListLnNames(MmsConnection* mc, const LnComponent* siblings, int* more, int count, int32_t fc,
                     char* name, int nameLength, const char* after, BerCoder* c)
{
    const LnComponent* all = Components(mc);
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) {
        // sortPosition turns the rank i into a sibling index, which gives the names in ascending
        // order. Continuation depends on this: the peer sends back the last name it received, and
        // the rest must all compare greater.
        const LnComponent* n = &siblings[siblings[i].sortPosition];
        if (!FcMatches(n->fc, fc))
            continue;
        int len = int(std::strlen(n->name));
        // A name that would be too long is left out together with its subtree, whose names would
        // be longer still.
        if (nameLength + 1 + len > MMS_NAME_LEN)
            continue;
        name[nameLength] = '$';
        std::memcpy(name + nameLength + 1, n->name, size_t(len) + 1);
        int full = nameLength + 1 + len;
        // Names up to and including after are skipped, but their children are still visited. With
        // after "LLN0$ST$Mod", the entry "LLN0$ST" is not repeated, while "LLN0$ST$Mod$q" compares
        // greater and is listed.
        if (!after || std::strcmp(name, after) > 0) {
            uint16_t w =
                BerAppendShortElement(0x1A, reinterpret_cast<const uint8_t*>(name), uint8_t(full), c);
            // No room left: the flag is raised and passed up through all levels of the recursion,
            // so that no shorter name is added after the gap.
            if (!w) {
                *more = 1;
                name[nameLength] = 0;
                return uint16_t(total);
            }
            total += w;
        }
        if (!IsLeaf(n)) {
            total += ListLnNames(mc, all + n->child, more, n->childCount, fc, name, full, after, c);
            if (*more) {
                name[nameLength] = 0;
                return uint16_t(total);
            }
        }
        name[nameLength] = 0;
    }
    return uint16_t(total);
}

// The requested name of a logical-node variable and the component path in it.
const char* LnPath(const NamedVariable* v, void* requestName, int capacity, char* text)
{
    text[0] = 0;
    BerCoder* d = static_cast<BerCoder*>(requestName);
    if (!d || d->error)
        return nullptr;
    // Parse a copy, since the request's coder is also handed on to the leaf handlers and has to
    // stay at the name.
    BerCoder copy = *d;
    if (!BerGetString(&copy, text, uint32_t(capacity), 0) || copy.error)
        return nullptr;
    if (std::strlen(text) <= v->nameOffset)
        return nullptr;
    // The search starts at nameOffset so that a '$' inside the variable's own name is passed over.
    // With nameOffset 5, "LLN0$ST$Mod$q" gives "Mod$q", and "LLN0$ST" gives null, which the
    // callers take as a request for the whole variable. The result points into text.
    const char* p = std::strchr(text + v->nameOffset, '$');
    return p ? p + 1 : nullptr;
}

const LnType* TypeOf(MmsConnection* mc, const NamedVariable* v)
{
    MmsDomain* d = FirstDomain(mc);
    if (!d || !d->lnTypes || !v || v->typeIndex < 0)
        return nullptr;
    return &d->lnTypes[v->typeIndex];
}

} // namespace

// ---------------------------------------------------------------- object names

int ObjectNameFromText(const char* text, TObjectName* name)
{
    // Starting from a cleared name makes a null or empty text succeed with scope 0 and no item.
    ClearObjectName(name);
    if (!text || !*text)
        return 1;
    enum { Start, Domain, Item } state = Start;
    int d = 0, i = 0;
    for (int k = 0;; ++k) {
        char ch = text[k];
        // At most 97 characters pass: for such a text the terminating zero is met at k = 97.
        if (k > 97)
            return 0;
        if (ch && Forbidden(ch))
            return 0;
        switch (state) {
        case Start:
            if (ch == '/') {
                name->scope = 0;
                state = Item;
            } else if (ch == '@') {
                name->scope = 2;
                state = Item;
            } else {
                // Any other first character opens a domain name and is already its first letter.
                // So "LD1/LLN0" has scope 1, "/X" scope 0 and "@X" scope 2.
                name->scope = 1;
                name->domain[d++] = ch;
                state = Domain;
            }
            break;
        case Domain:
            if (ch == '/') {
                // The separator is mandatory after a domain; a text that ends or meets '@' before
                // it is refused below.
                state = Item;
            } else if (ch == '@' || ch == 0) {
                ClearObjectName(name);
                return 0;
            } else {
                if (d >= MMS_DOMAIN_LEN) {
                    ClearObjectName(name);
                    return 0;
                }
                name->domain[d++] = ch;
            }
            break;
        case Item:
            if (ch == 0) {
                name->domain[d] = 0;
                name->item[i] = 0;
                return 1;
            }
            // The item may hold neither separator, so a second '/' or '@' refuses the whole text.
            if (ch == '/' || ch == '@' || i >= MMS_NAME_LEN) {
                ClearObjectName(name);
                return 0;
            }
            name->item[i++] = ch;
            break;
        }
    }
}

int ObjectNameToText(const TObjectName* name, char* text)
{
    // The name fields may be filled to their full length without a terminating zero, so they are
    // copied and terminated before printing. The caller's text needs 98 characters, which is 97
    // and the zero.
    char domain[MMS_DOMAIN_LEN + 1], item[MMS_NAME_LEN + 1];
    std::memcpy(domain, name->domain, MMS_DOMAIN_LEN);
    domain[MMS_DOMAIN_LEN] = 0;
    std::memcpy(item, name->item, MMS_NAME_LEN);
    item[MMS_NAME_LEN] = 0;
    switch (name->scope) {
    case 0:
        if (*item)
            std::snprintf(text, 98, "/%s", item);
        else
            text[0] = 0;
        return 1;
    case 1:
        if (*item)
            std::snprintf(text, 98, "%s/%s", domain, item);
        else
            std::snprintf(text, 98, "%s", domain);
        return 1;
    case 2: std::snprintf(text, 98, "@%s", item); return 1;
    default: return 0;
    }
}

void ClearObjectName(TObjectName* name)
{
    std::memset(name, 0, sizeof(*name));
}

uint16_t ReadObjectReference(void*, int32_t, void* data, BerCoder* c)
{
    char text[98] = "";
    if (!ObjectNameToText(static_cast<const TObjectName*>(data), text))
        text[0] = 0;
    // The argument is evaluated first, which places the string's contents before the tag and
    // length; the coder is filled backwards. A scope without a text form is sent as an empty
    // string.
    return BerPutTagLength(0x8A, BerPutString(text, c), c);
}

void WriteObjectReference(void*, BerCoder* decoder, int32_t, void* data, BerCoder* response)
{
    char text[98];
    // The length is checked on a copy, so that decoder still stands at the tag when BerGetString
    // reads the element.
    BerCoder peek = *decoder;
    if (BerGetTagLength(&peek) && peek.length > 97) {
        response->error |= MMS_E_TYPE_INCONSISTENT;
        BerGetString(decoder, text, 97, 0x8A);
        return;
    }
    BerGetString(decoder, text, 97, 0x8A);
    if (decoder->error || response->error)
        return;
    // Parsed into a local name first, so that a refused text leaves the stored reference
    // unchanged.
    TObjectName n{};
    if (!ObjectNameFromText(text, &n)) {
        response->error |= MMS_E_TYPE_INCONSISTENT;
        return;
    }
    *static_cast<TObjectName*>(data) = n;
}

uint16_t DescribeObjectReference(void*, int32_t, void*, BerCoder* c)
{
    // In an MMS type description a negative string size means variable length, here up to 97
    // characters.
    return BerPutTagLength(0x8A, BerPutIntegerContent(-97, c), c);
}

// ---------------------------------------------------------------- installation

void MmsInstallDirectory(MmsConnection* mc, MmsDomain* domains, int32_t count, MmsServerRequest* scratch)
{
    // The table is kept by pointer, not copied, so the caller must keep it alive as long as the
    // connection uses it. Without a table the count is forced to 0, which the look-ups treat as an
    // empty directory.
    mc->directory = domains;
    mc->directoryCount = domains ? count : 0;
    mc->serverRequest = scratch;
    if (scratch)
        std::memset(scratch, 0, sizeof(*scratch));
}

// Steps back from the coder's address to the connection around it. This holds only when c is the
// out member of an MmsConnection; a coder on the stack would yield a meaningless pointer.
MmsConnection* ContextOfCoder(BerCoder* c)
{
    return reinterpret_cast<MmsConnection*>(reinterpret_cast<char*>(c) - offsetof(MmsConnection, out));
}

// ---------------------------------------------------------------- look-ups

int FindEntry(const NamedVariable* entries, const uint32_t* map, int count, const char* name, int length,
              int* index)
{
    if (count <= 0)
        return 2;
    if (!name) {
        *index = 0;
        return 1;
    }
    auto at = [&](int k) -> const NamedVariable& { return entries[map ? map[k] : uint32_t(k)]; };
    int lo = 0, hi = count - 1, greater = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int m = mid;
        // An unnamed slot can't be compared, so the nearest named one is taken instead, first
        // upwards to hi and then downwards to lo. If neither exists, the range holds no names and
        // the search ends.
        while (m <= hi && !at(m).name)
            ++m;
        if (m > hi) {
            m = mid - 1;
            while (m >= lo && !at(m).name)
                --m;
            if (m < lo)
                break;
        }
        int d = MatchName(name, length, at(m).name);
        if (d == 0) {
            *index = m;
            return 0;
        }
        if (d < 0) {
            // Remember the smallest greater entry so far. For names A, unnamed, C, D and the
            // search for B, the middle 1 moves to C, which sets greater to 2; A then moves lo to
            // 1, and the remaining unnamed slot ends the search with result 1 and index 2.
            greater = m;
            hi = m - 1;
        } else {
            lo = m + 1;
        }
    }
    if (greater < 0)
        return 2;
    *index = greater;
    return 1;
}

namespace {

// The name of a token (a coder at an element's tag): its content octets;
// false for a token in error or whose contents leave its window.
bool TokenName(const BerCoder* token, const char** name, int* length)
{
    if (!token || token->error)
        return false;
    BerCoder e = *token;
    // The declared length must stay inside the token's window, and the sum is formed in 32 bits so
    // that it can't wrap. The name returned points into the buffer without a terminating zero, so
    // the length must travel with it.
    if (!BerGetTagLength(&e) || e.error || e.length == 0xFFFF ||
        uint32_t(e.position) + e.length > token->limit)
        return false;
    *name = reinterpret_cast<const char*>(e.buffer + e.position);
    *length = e.length;
    return true;
}

} // namespace

int FindEntryByToken(const NamedVariable* entries, const uint32_t* map, int count, const BerCoder* nameToken,
                     int* index)
{
    const char* name;
    int length;
    // An unusable token is treated like no name at all: the result 1 with index 0 lets a listing
    // begin at the first entry.
    if (!TokenName(nameToken, &name, &length)) {
        *index = 0;
        return 1;
    }
    return FindEntry(entries, map, count, name, length, index);
}

int FindEntryInTable(const NamedVariable* entries, int count, const BerCoder* nameToken, int* index)
{
    return FindEntryByToken(entries, nullptr, count, nameToken, index);
}

// A linear search for tables that are not sorted by name. It can't report a next greater entry, so
// a miss gives 2 whatever the names around it are.
int FindNamedEntry(const NamedVariable* entries, int count, const BerCoder* nameToken, int* index)
{
    const char* name;
    int length;
    if (!TokenName(nameToken, &name, &length)) {
        *index = 0;
        return 1;
    }
    if (count <= 0)
        return 2;
    for (int i = 0; i < count; ++i) {
        if (entries[i].name && MatchName(name, length, entries[i].name) == 0) {
            *index = i;
            return 0;
        }
    }
    return 2;
}

int FindDomain(const MmsDomain* domains, int count, const char* name, int length, int* index)
{
    if (count <= 0)
        return 2;
    if (!name) {
        *index = 1;
        return 1;
    }
    // Entry 0 is skipped because it stands for names without a domain. Domain names must ascend,
    // since the first greater one ends the search and is returned as the place to continue.
    for (int i = 1; i < count; ++i) {
        int d = MatchName(name, length, domains[i].name);
        if (d == 0) {
            *index = i;
            return 0;
        }
        if (d < 0) {
            *index = i;
            return 1;
        }
    }
    return 2;
}

// Scope 0 maps to entry 0, while scope 2, the '@' names, has no directory entry and gives -1 like
// an unknown domain.
int DomainIndexOf(MmsConnection* mc, const TObjectName* name)
{
    if (name->scope == 0)
        return 0;
    if (name->scope != 1 || !mc || !mc->directory)
        return -1;
    int len = int(strnlen(name->domain, MMS_DOMAIN_LEN));
    for (int i = 1; i < mc->directoryCount; ++i)
        if (mc->directory[i].name && MatchName(name->domain, len, mc->directory[i].name) == 0)
            return i;
    return -1;
}

const NamedVariable* FindNamedVariable(MmsConnection* mc, const TObjectName* name, int* domain, int* index)
{
    if (!mc || !mc->directory)
        return nullptr;
    int d = DomainIndexOf(mc, name);
    if (d < 0 || d >= mc->directoryCount)
        return nullptr;
    MmsDomain& dom = mc->directory[d];
    int k;
    int len = int(strnlen(name->item, MMS_NAME_LEN));
    // An empty item is refused before the search, and the output arguments are written only after
    // a match.
    if (!len || FindEntry(dom.variables, nullptr, dom.variableCount, name->item, len, &k) != 0)
        return nullptr;
    if (domain)
        *domain = d;
    if (index)
        *index = k;
    return &dom.variables[k];
}

const NamedVariable* FindNamedList(MmsConnection* mc, const TObjectName* name, int* domain, int* position)
{
    if (!mc || !mc->directory)
        return nullptr;
    int d = DomainIndexOf(mc, name);
    if (d < 0 || d >= mc->directoryCount)
        return nullptr;
    MmsDomain& dom = mc->directory[d];
    int k;
    int len = int(strnlen(name->item, MMS_NAME_LEN));
    // The search covers the whole capacity, as unnamed slots are tolerated by FindEntry. The
    // position handed out is the rank in listIndex when there is one, so it must go through that
    // index again to reach the slot.
    if (!len || !dom.lists || FindEntry(dom.lists, dom.listIndex, dom.listCapacity, name->item, len, &k) != 0)
        return nullptr;
    if (domain)
        *domain = d;
    if (position)
        *position = k;
    return &dom.lists[dom.listIndex ? dom.listIndex[k] : uint32_t(k)];
}

int FindVariableIndex(const char* item, const NamedVariable* variables, int count)
{
    if (!item || !*item)
        return -1;
    int k;
    return FindEntry(variables, nullptr, count, item, int(std::strlen(item)), &k) == 0 ? k : -1;
}

// Compares one by one and therefore needs no sorted order. The result is the position in order,
// not the slot number.
int FindNameInList(const char* text, const NamedVariable* entries, const uint32_t* order, int count)
{
    int len = int(std::strlen(text));
    for (int i = 0; i < count; ++i) {
        const NamedVariable& e = entries[order ? order[i] : uint32_t(i)];
        if (e.name && MatchName(text, len, e.name) == 0)
            return i;
    }
    return -1;
}

const NamedVariable* VariableAt(MmsConnection* mc, MmsVarRef ref)
{
    if (!mc || !mc->directory || ref.domain >= mc->directoryCount)
        return nullptr;
    MmsDomain& d = mc->directory[ref.domain];
    return ref.index < d.variableCount ? &d.variables[ref.index] : nullptr;
}

const NamedVariable* FindComponentVariable(MmsConnection* mc, const NamedVariable* structured,
                                           const char* component)
{
    // Only a variable without a read handler and with zero kind bits carries a member list:
    // readData is then an array of MmsVarRef and the low part of countKind its length.
    if (!mc || !mc->directory || !structured || structured->read || (structured->countKind & MMS_KIND_MASK))
        return nullptr;
    const MmsVarRef* refs = static_cast<const MmsVarRef*>(structured->readData);
    for (uint32_t i = 0; refs && i < (structured->countKind & MMS_COUNT_MASK); ++i) {
        const NamedVariable* v = VariableAt(mc, refs[i]);
        // The comparison starts at nameOffset, so just the last part of the member's name has to
        // equal component.
        if (v && v->name && std::strlen(v->name) >= v->nameOffset &&
            std::strcmp(v->name + v->nameOffset, component) == 0)
            return v;
    }
    return nullptr;
}

int MakeVariableReadOnly(MmsConnection* mc, const char* domain, const char* item)
{
    if (!mc || !mc->directory)
        return 0;
    int d = 0;
    if (domain && *domain) {
        d = -1;
        for (int i = 1; i < mc->directoryCount; ++i)
            if (MatchName(domain, int(std::strlen(domain)), mc->directory[i].name) == 0) {
                d = i;
                break;
            }
        if (d < 0)
            return 0;
    }
    MmsDomain& dom = mc->directory[d];
    int k = FindVariableIndex(item, dom.variables, dom.variableCount);
    if (k < 0)
        return 0;
    // Only the handler is exchanged; reading and describing the variable stay as they were.
    dom.variables[k].write = RefuseWrite;
    return 1;
}

uint32_t DomainUserData(MmsConnection* mc, const char* domain)
{
    if (!mc || !mc->directory)
        return 0;
    if (!domain || !*domain)
        return mc->directory[0].userData;
    for (int i = 1; i < mc->directoryCount; ++i)
        if (MatchName(domain, int(std::strlen(domain)), mc->directory[i].name) == 0)
            return mc->directory[i].userData;
    return 0;
}

uint32_t CurrentDomainUserData(BerCoder* c)
{
    // The coder must be the connection's own output coder, see ContextOfCoder. Outside a request
    // for a valid domain the result is 0.
    MmsConnection* mc = ContextOfCoder(c);
    if (!mc->directory || !mc->serverRequest)
        return 0;
    int d = mc->serverRequest->currentDomain;
    return d >= 0 && d < mc->directoryCount ? mc->directory[d].userData : 0;
}

int CurrentLnName(BerCoder* c, const NamedVariable* v, const char** domain, char* text, int* length)
{
    MmsConnection* mc = ContextOfCoder(c);
    if (!mc->directory || !mc->serverRequest || !v || !v->name)
        return 0;
    int d = mc->serverRequest->currentDomain;
    *domain = d >= 0 && d < mc->directoryCount ? mc->directory[d].name : "";
    // One less than nameOffset drops the separator too: for "LLN0$ST" with nameOffset 5, four
    // characters are copied and text becomes "LLN0". The caller's text must have room for these
    // and the zero.
    int n = v->nameOffset > 0 ? int(v->nameOffset) - 1 : 0;
    std::memcpy(text, v->name, size_t(n));
    text[n] = 0;
    *length = n;
    return 1;
}

// Encodes into the caller's coder by exchanging it with the connection's out for the duration of
// the call. Passing state directly would fail, because the logical-node handlers find their
// connection from the address of out. Position and error bits are copied back to state before out
// is restored.
uint16_t ReadVariableInto(MmsConnection* mc, const NamedVariable* v, const BerCoder* alt, BerCoder* state)
{
    BerCoder saved = mc->out;
    mc->out = *state;
    BerCoder a{};
    uint16_t n = ReadOneVariable(mc, v, nullptr, nullptr, OptionalCopy(alt, &a), &mc->out);
    *state = mc->out;
    mc->out = saved;
    return n;
}

// The response coder is passed through as it is, so for logical-node variables it must be the
// connection's out: WriteLnVariable derives the connection from its address.
void WriteVariableFrom(MmsConnection* mc, const NamedVariable* v, void* handlerContext, uint8_t* data,
                       BerCoder* decoder, BerCoder* response)
{
    WriteOneVariable(mc, v, data, handlerContext, nullptr, decoder, response);
}

int DefaultDirectoryAlloc(void*, uint32_t size, void** out)
{
    *out = std::calloc(1, size ? size : 1);
    return *out ? 1 : 0;
}

void DefaultDirectoryFree(void*, void* pointer)
{
    std::free(pointer);
}

// ---------------------------------------------------------------- logical-node variables

int BindLeafHandlers(void* parent, NamedVariable* record, const LeafDescriptor* d, void* data)
{
    record->countKind = uint32_t(d->size);
    record->read = d->read;
    record->write = d->write;
    record->describe = d->describe;
    record->nameList = d->nameList;
    void* given[4] = {d->readData, d->writeData, d->describeData, d->nameData};
    void** slots[4] = {&record->readData, &record->writeData, &record->describeData, &record->nameData};
    for (int i = 0; i < 4; ++i) {
        // Four bits per slot, lowest first: readData uses bits 0 to 3, writeData 4 to 7,
        // describeData 8 to 11 and nameData 12 to 15. An unknown code fails the binding, and the
        // record is then only partly filled.
        uint32_t how = (d->binding >> (4 * i)) & 0xF;
        switch (how) {
        case MMS_BIND_DATA: *slots[i] = data; break;
        case MMS_BIND_NONE: *slots[i] = nullptr; break;
        // The slot points at the record itself, so its handler sees the name and size; a copied
        // record would still refer to the original.
        case MMS_BIND_SELF: *slots[i] = record; break;
        case MMS_BIND_PARENT:
            if (!parent)
                return 0;
            *slots[i] = parent;
            break;
        default: return 0;
        }
    }
    (void)given;
    return 1;
}

// Follows a '$' separated path level by level and adds each level's offset to *offset, which the
// caller must set to 0. For "Mod$q" with Mod at 16 and q at 4 the sum is 20. After a null result
// the sum may be partial and must not be used.
const LnComponent* FindLnComponent(MmsConnection* mc, const LnComponent* siblings, int count, uint8_t fc,
                                   const char* path, const NamedVariable* v, int32_t* offset)
{
    const LnComponent* all = Components(mc);
    for (int i = 0; i < count; ++i) {
        const LnComponent* n = &siblings[siblings[i].sortPosition];
        if (!FcMatches(n->fc, fc))
            continue;
        size_t len = std::strlen(n->name);
        int d = std::strncmp(path, n->name, len);
        // Siblings are visited in ascending order, so once the path sorts before a name no later
        // one can match.
        if (d < 0)
            return nullptr;
        if (d > 0)
            continue;
        // Only the length of the name was compared, so the character behind it decides: the end is
        // a match, '$' descends, and anything else, as in "Modx" against "Mod", goes on to the
        // next sibling.
        char next = path[len];
        if (next == 0) {
            *offset += n->offset;
            return n;
        }
        if (next == '$') {
            // A path that goes on below a leaf names nothing.
            if (IsLeaf(n))
                return nullptr;
            *offset += n->offset;
            return FindLnComponent(mc, all + n->child, n->childCount, fc, path + len + 1, v, offset);
        }
    }
    return nullptr;
}

uint16_t ReadLnVariable(void* requestName, int32_t fc, void* variable, BerCoder* c)
{
    MmsConnection* mc = ContextOfCoder(c);
    const NamedVariable* v = static_cast<const NamedVariable*>(variable);
    const LnType* t = TypeOf(mc, v);
    if (!t || !Components(mc)) {
        c->error |= MMS_E_NON_EXISTENT;
        return 0;
    }
    const LnComponent* first = Components(mc) + t->first;
    uint8_t* block = static_cast<uint8_t*>(v->dataBlock);
    char text[129];
    const char* path = LnPath(v, requestName, 128, text);
    // Without a component path the whole variable is read, filtered by fc.
    if (!path)
        return ReadLnStructure(mc, first, t->count, t->flags, fc, requestName, block, c);
    int32_t offset = 0;
    const LnComponent* n = FindLnComponent(mc, first, t->count, uint8_t(fc), path, v, &offset);
    if (!n) {
        c->error |= MMS_E_NON_EXISTENT;
        return 0;
    }
    // The offsets were already summed along the path, so they are applied once to the block. With
    // bit 0 of flags set the sum is ignored, as at each level of a structure walk.
    uint8_t* address = AddressOf(block, t->flags, offset);
    if (IsLeaf(n)) {
        NamedVariable rec{};
        if (!BindLeaf(mc, n, address, &rec, 0, c))
            return 0;
        return rec.read(requestName, n->leafArg, rec.readData, c);
    }
    return ReadLnStructure(mc, Components(mc) + n->child, n->childCount, t->flags, fc, requestName, address,
                           c);
}

uint16_t DescribeLnVariable(void* requestName, int32_t fc, void* variable, BerCoder* c)
{
    MmsConnection* mc = ContextOfCoder(c);
    const NamedVariable* v = static_cast<const NamedVariable*>(variable);
    const LnType* t = TypeOf(mc, v);
    if (!t || !Components(mc)) {
        c->error |= MMS_E_NON_EXISTENT;
        return 0;
    }
    const LnComponent* first = Components(mc) + t->first;
    uint8_t* block = static_cast<uint8_t*>(v->dataBlock);
    char text[129];
    const char* path = LnPath(v, requestName, 128, text);
    // The same selection as in ReadLnVariable, so a type description has the same components in
    // the same order as the value.
    if (!path)
        return DescribeLnStructure(mc, first, t->count, t->flags, fc, block, c);
    int32_t offset = 0;
    const LnComponent* n = FindLnComponent(mc, first, t->count, uint8_t(fc), path, v, &offset);
    if (!n) {
        c->error |= MMS_E_NON_EXISTENT;
        return 0;
    }
    uint8_t* address = AddressOf(block, t->flags, offset);
    if (IsLeaf(n)) {
        NamedVariable rec{};
        if (!BindLeaf(mc, n, address, &rec, 2, c))
            return 0;
        return rec.describe(nullptr, n->leafArg, rec.describeData, c);
    }
    return DescribeLnStructure(mc, Components(mc) + n->child, n->childCount, t->flags, fc, address, c);
}

void WriteLnVariable(void* requestName, BerCoder* decoder, int32_t fc, void* variable, BerCoder* response)
{
    // The connection comes from response and not from decoder, as only the output coder is
    // embedded in it.
    MmsConnection* mc = ContextOfCoder(response);
    const NamedVariable* v = static_cast<const NamedVariable*>(variable);
    const LnType* t = TypeOf(mc, v);
    if (!t || !Components(mc)) {
        response->error |= MMS_E_NON_EXISTENT;
        return;
    }
    const LnComponent* first = Components(mc) + t->first;
    uint8_t* block = static_cast<uint8_t*>(v->dataBlock);
    char text[66];
    char name[130];
    const char* path = LnPath(v, requestName, 65, text);
    if (!path) {
        // Without a path the working name is built from the variable's own name, cut at '!' and to
        // 64 characters; WriteLnStructure appends the component names to it.
        size_t n = std::strcspn(v->name, "!");
        if (n > 64)
            n = 64;
        std::memcpy(name, v->name, n);
        name[n] = 0;
        BerCoder head = *decoder;
        if (!BerGetTagLength(decoder) || decoder->tag != 0xA2 || decoder->length == 0xFFFF ||
            uint32_t(decoder->position) + decoder->length > decoder->limit) {
            if (!decoder->error)
                decoder->error = MMS_E_TYPE_INCONSISTENT;
            return;
        }
        BerCoder inner = *decoder;
        inner.limit = uint16_t(decoder->position + decoder->length);
        WriteLnStructure(mc, first, t->count, t->flags, fc, name, int(n), requestName, &inner, block,
                         response);
        if (inner.error && !decoder->error)
            decoder->error = inner.error;
        // Take the position actually reached, not the declared end, so that the check below can
        // notice surplus elements.
        decoder->position = inner.position;
        if (!decoder->error && !response->error) {
            // Reading the header again from the saved coder gives the element's start and length,
            // against which the position reached is compared.
            BerCoder end = head;
            BerGetTagLength(&end);
            if (!BerAtElementEnd(&end, decoder))
                response->error |= MMS_E_TYPE_INCONSISTENT;
        }
        return;
    }
    int32_t offset = 0;
    const LnComponent* n = FindLnComponent(mc, first, t->count, uint8_t(fc), path, v, &offset);
    if (!n) {
        response->error |= MMS_E_NON_EXISTENT;
        return;
    }
    uint8_t* address = AddressOf(block, t->flags, offset);
    std::snprintf(name, sizeof(name), "%s", text);
    if (IsLeaf(n)) {
        NamedVariable rec{};
        if (!BindLeaf(mc, n, address, &rec, 1, response))
            return;
        rec.name = name;
        const char* last = std::strrchr(name, '$');
        // For "LLN0$ST$Mod$q" the last '$' is at 11, so nameOffset becomes 12 and points at "q",
        // the same convention as in WriteLnStructure.
        rec.nameOffset = last ? uint32_t(last - name + 1) : 0;
        rec.write(requestName, decoder, n->leafArg, rec.writeData, response);
        return;
    }
    if (!BerGetTagLength(decoder) || decoder->tag != 0xA2 || decoder->length == 0xFFFF ||
        uint32_t(decoder->position) + decoder->length > decoder->limit) {
        if (!decoder->error)
            decoder->error = MMS_E_TYPE_INCONSISTENT;
        return;
    }
    BerCoder inner = *decoder;
    inner.limit = uint16_t(decoder->position + decoder->length);
    WriteLnStructure(mc, Components(mc) + n->child, n->childCount, t->flags, fc, name, int(std::strlen(name)),
                     requestName, &inner, address, response);
    if (inner.error && !decoder->error)
        decoder->error = inner.error;
    // Elements left over inside the structure mean that the peer sent more components than the
    // type has for this constraint.
    if (!decoder->error && !response->error && inner.position != inner.limit)
        response->error |= MMS_E_TYPE_INCONSISTENT;
    decoder->position = inner.limit;
}

uint16_t ListLnVariableNames(int* moreFollows, BerCoder* continueAfter, int32_t fc, const NamedVariable* v,
                             BerCoder* c)
{
    *moreFollows = 0;
    MmsConnection* mc = ContextOfCoder(c);
    const LnType* t = TypeOf(mc, v);
    char after[129] = "";
    bool hasAfter = false;
    if (continueAfter && !continueAfter->error) {
        BerCoder copy = *continueAfter;
        // An unreadable or empty continuation name counts as none, and the listing starts from the
        // beginning.
        hasAfter = BerGetString(&copy, after, 128, 0) && !copy.error && after[0];
    }
    char name[130];
    size_t n = std::strcspn(v->name, "!");
    if (n > MMS_NAME_LEN)
        n = MMS_NAME_LEN;
    std::memcpy(name, v->name, n);
    name[n] = 0;
    uint32_t total = 0;
    // The variable's own name precedes its components. If it already sorts after the continuation
    // name, so do the longer names built from it, and the filter can be dropped for the whole
    // subtree.
    if (!hasAfter || std::strcmp(name, after) > 0) {
        hasAfter = false;
        uint16_t w = BerAppendShortElement(0x1A, reinterpret_cast<const uint8_t*>(name), uint8_t(n), c);
        if (!w) {
            *moreFollows = 1;
            return 0;
        }
        total += w;
    }
    // A variable without a type still contributes its own name.
    if (!t || !Components(mc))
        return uint16_t(total);
    total += ListLnNames(mc, Components(mc) + t->first, moreFollows, t->count, fc, name, int(n),
                         hasAfter ? after : nullptr, c);
    return uint16_t(total);
}

// ---------------------------------------------------------------- association end

void ReleaseAssociationControlBlocks(MmsConnection* mc, TMmsAssociation* association)
{
    // Done before the directory checks, so the link is cut even when no directory is installed.
    if (association)
        association->transport = nullptr;
    if (!mc || !mc->directory || mc->directoryCount <= 0)
        return;
    for (ControlBlock* b = mc->directory[0].reportBlocks; b; b = b->next) {
        // The owner may have been recorded as the connection or as the association, so both are
        // compared. Blocks held by others and free blocks stay untouched.
        if (b->owner && (b->owner == mc || (association && b->owner == association))) {
            // Disabling, dropping the reservation and clearing the owner belong together: a block
            // without an owner but still enabled would keep a state that no peer holds. The
            // configured attributes, such as data set and periods, are kept.
            b->enable = 0;
            b->reservation = 0;
            b->generalInterrogation = 0;
            b->owner = nullptr;
        }
    }
}

void ReleaseCurrentTransport(MmsConnection* mc)
{
    // The transport is disconnected through the provider it belongs to; without a transport or
    // provider nothing is done.
    if (mc && mc->transport && mc->transport->provider)
        TpDisconnectFrom(mc->transport, mc->transport->provider);
}
