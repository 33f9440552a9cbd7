// Named variable lists (data sets) with their runtimes, change detection
// into each data set's report buffer, and the scan that turns buffered
// entries into reports for the report control blocks an association owns
// and into log entries for the log control blocks.
#include "src/mms/MmsDataSets.h"

#include "src/mms/MmsClient.h"
#include "src/mms/MmsDirectory.h"
#include "src/mms/MmsPdu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Replacement clock for both time functions below; null selects the platform clock.
TClockStamp (*g_Clock)() = nullptr;

TClockStamp Now()
{
    if (g_Clock)
        return g_Clock();
    TClockStamp s{};
    ClockNow(&s);
    return s;
}

// Differs from Now just in the platform function used. With a clock installed through
// SetReportClock both return the same time base.
TClockStamp NowCorrected()
{
    if (g_Clock)
        return g_Clock();
    TClockStamp s{};
    ClockNowCorrected(&s);
    return s;
}

const MmsResponderTable* Table(MmsConnection* mc)
{
    return mc ? mc->responder : nullptr;
}

// Succeeds when the responder table has an allocator and it delivers a non-null block; on any
// other path without a table or allocator *out is null.
bool Alloc(MmsConnection* mc, uint32_t size, void** out)
{
    const MmsResponderTable* t = Table(mc);
    *out = nullptr;
    return t && t->directoryAlloc && t->directoryAlloc(nullptr, size, out) && *out;
}

// Accepts null, so callers can release slots that were never filled.
void Free(MmsConnection* mc, void* p)
{
    const MmsResponderTable* t = Table(mc);
    if (p && t && t->directoryFree)
        t->directoryFree(nullptr, p);
}

// Bit 0 is the most significant bit of the first octet. Bit 9, for example, is options[9 / 8] =
// options[1] masked with 0x80 >> 1 = 0x40.
bool OptionBit(const uint8_t* options, int n)
{
    return (options[n / 8] & (0x80 >> (n % 8))) != 0;
}

// The offset of the value within a change entry's payload.
constexpr uint32_t kChangeHead = 4 + 1 + 4 + 8 + sizeof(void*);

// Running state of BuildMember while it fills a runtime's block: the next free octet for previous
// values with its limit, and the trigger entries with their count and capacity.
struct Cursor {
    uint8_t* trig;
    uint8_t* prev;
    uint8_t* prevEnd;
    TriggerEntry* entries;
    uint32_t count;
    uint32_t capacity;
};

// Reserves the worst-case padding, since the final address is not known while counting: a
// four-octet value counts as 7, a one-octet value as 1.
uint32_t AlignedSize(const LeafDescriptor& d)
{
    return d.valueSize + (d.valueSize >= 2 ? 3 : 0);
}

// Counts trigger entries and previous-value octets of one member; false when
// a leaf has no descriptor.
bool CountMember(MmsConnection* mc, const NamedVariable* v, uint32_t* entries, uint32_t* octets, int depth)
{
    MmsDomain* e0 = FirstDomain(mc);
    // The depth limit ends the walk when variables refer to each other in a circle.
    if (!v || depth > 16)
        return false;
    if (v->countKind & MMS_KIND_MASK && !v->read)
        return true;
    if (v->read) {
        if (v->typeIndex < 0 || uint32_t(v->typeIndex) >= e0->descriptorCount)
            return false;
        const LeafDescriptor& d = e0->descriptors[v->typeIndex];
        // A leaf without a detector is valid but needs no trigger entry, so it adds nothing to the
        // totals.
        if (d.detector) {
            ++*entries;
            *octets += AlignedSize(d);
        }
        return true;
    }
    // A variable without a read handler is a structure whose data is an array of references; each
    // one is counted in turn.
    const MmsVarRef* refs = static_cast<const MmsVarRef*>(v->readData);
    for (uint32_t i = 0; refs && i < (v->countKind & MMS_COUNT_MASK); ++i)
        if (!CountMember(mc, VariableAt(mc, refs[i]), entries, octets, depth + 1))
            return false;
    return true;
}

// Walks a member exactly as CountMember did and fills one trigger entry per leaf with a detector.
// Both functions must skip the same variables, or the block allocated from the counts would not
// fit.
bool BuildMember(MmsConnection* mc, int domain, const NamedVariable* v, uint32_t member, Cursor* cur,
                 int depth)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (!v || depth > 16)
        return false;
    if (v->countKind & MMS_KIND_MASK && !v->read)
        return true;
    if (!v->read) {
        const MmsVarRef* refs = static_cast<const MmsVarRef*>(v->readData);
        for (uint32_t i = 0; refs && i < (v->countKind & MMS_COUNT_MASK); ++i)
            if (!BuildMember(mc, refs[i].domain, VariableAt(mc, refs[i]), member, cur, depth + 1))
                return false;
        return true;
    }
    if (v->typeIndex < 0 || uint32_t(v->typeIndex) >= e0->descriptorCount)
        return false;
    const LeafDescriptor& d = e0->descriptors[v->typeIndex];
    if (!d.detector)
        return true;
    if (cur->count >= cur->capacity)
        return false;
    uint8_t* slot = cur->prev;
    uintptr_t a = reinterpret_cast<uintptr_t>(slot);
    // Rounds the address up: a four-octet value due at 0x1001 goes to 0x1004. Values larger than
    // four octets are also aligned to 4, which is what the three spare octets of AlignedSize allow
    // for.
    if (d.alignment != 3 && d.valueSize >= 2) {
        uintptr_t align = d.valueSize == 2 ? 2 : 4;
        a = (a + align - 1) & ~(align - 1);
    }
    slot = reinterpret_cast<uint8_t*>(a);
    if (slot + d.valueSize > cur->prevEnd)
        return false;
    cur->prev = slot + d.valueSize;
    TriggerEntry& t = cur->entries[cur->count++];
    t.detector = d.detector;
    t.data = static_cast<uint8_t*>(v->readData);
    t.countKind = v->countKind;
    t.previous = slot;
    // The current value becomes the first reference value, so a detector comparing the two starts
    // from equality instead of from unset memory.
    std::memcpy(slot, t.data, d.valueSize);
    // Each leaf keeps the number of the list member it belongs to, so a change in any part of a
    // structure is reported for the whole member.
    t.member = member;
    t.deadband = t.s = nullptr;
    char path[MMS_NAME_LEN + 8];
    int n = ConfigurationPath(v->name, path);
    // The configuration variables are looked for in the domain of the leaf itself, which may
    // differ from the domain of the list.
    if (n > 0 && domain >= 0 && domain < mc->directoryCount) {
        MmsDomain& dom = mc->directory[domain];
        t.deadband = FindDeadband(path, n, dom.variables, dom.variableCount);
        t.s = FindCfSVariable(path, n, dom.variables, dom.variableCount);
    }
    return true;
}

// Encodes member i's value into scratch and appends a change entry.
bool QueueMember(MmsConnection* mc, DatasetRuntime* rt, uint32_t i, const ControlBlock* owner, uint8_t reason,
                 const TClockStamp& now, uint8_t* scratch, uint16_t size)
{
    BerCoder state{};
    BerInitEncoder(&state, scratch, size);
    uint16_t n = EncodeMemberValue(mc, rt->members[i], &state);
    // A member that cannot be encoded leaves no entry in the buffer.
    if (!n || state.error)
        return false;
    // AppendChangeEntry takes the same mutex again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(rt->buffer.mutex);
    AppendChangeEntry(owner, &rt->buffer, i, reason, &now, BerEncodedData(&state), n);
    return true;
}

// Change detection over the given trigger entries, then one change entry per changed member.
int Detect(MmsConnection* mc, DatasetRuntime* rt, uint32_t from, uint32_t to, const TClockStamp& now,
           uint8_t* scratch, uint16_t size, bool clear)
{
    int sum = 0;
    for (uint32_t k = from; k < to; ++k) {
        TriggerEntry& t = rt->triggers[k];
        uint8_t reason = 0;
        // The detector returns how many changes it found and sets the trigger bits that explain
        // them.
        int n = t.detector(t.data, t.countKind, t.previous, t.deadband, t.s, &reason);
        if (n > 0 && t.member < rt->memberCount) {
            sum += n;
            // Stops at 255 instead of wrapping: 200 + 56 would otherwise become 0 and the member
            // would look unchanged below.
            rt->changes[t.member] = uint8_t(std::min(255, rt->changes[t.member] + n));
            rt->reasons[t.member] |= reason;
        }
    }
    // Several changed leaves of one member lead to a single entry carrying their combined reasons,
    // since queuing happens after all triggers have been evaluated.
    for (uint32_t i = rt->memberCount; i-- > 0;) {
        if (!rt->changes[i])
            continue;
        QueueMember(mc, rt, i, nullptr, rt->reasons[i], now, scratch, size);
        // Without clear the flags stay set and the caller has to reset them, or the next pass
        // queues the same members again.
        if (clear) {
            rt->changes[i] = 0;
            rt->reasons[i] = 0;
        }
    }
    return sum;
}

// Calls f with domain, slot and runtime for each named list that has an allocated runtime; free
// slots and lists without a block are passed over.
template <typename F>
void ForEachRuntime(MmsConnection* mc, F f)
{
    if (!mc || !mc->directory)
        return;
    for (int d = 0; d < mc->directoryCount; ++d) {
        MmsDomain& dom = mc->directory[d];
        if (!dom.runtimes || !dom.lists)
            continue;
        for (uint32_t s = 0; s < dom.listCapacity; ++s)
            if (dom.lists[s].name && dom.runtimes[s].block)
                f(d, s, &dom.runtimes[s]);
    }
}

void ReleaseSlot(MmsConnection* mc, MmsDomain& dom, uint32_t slot)
{
    NamedVariable& l = dom.lists[slot];
    // For a list made by DefineNamedList this frees the name as well, because references and name
    // share one allocation.
    Free(mc, l.readData);
    if (dom.runtimes) {
        DatasetRuntime& rt = dom.runtimes[slot];
        Free(mc, rt.block);
        rt.block = nullptr;
        rt.memberCount = 0;
        rt.triggerCount = 0;
        rt.members = nullptr;
        // The ring lay inside the freed block, so it is reset to no storage.
        ResetRing(&rt.buffer.ring, nullptr, 0);
    }
    // A null name is what marks the slot as free for DefineNamedList.
    std::memset(&l, 0, sizeof(l));
}

// Must produce the same pointer that the control block handlers store as owner, as
// SendPendingReports compares the two.
void* WriterOf(MmsConnection* mc)
{
    return mc->association ? static_cast<void*>(mc->association) : static_cast<void*>(mc);
}

} // namespace

void SetReportClock(TClockStamp (*clock)())
{
    g_Clock = clock;
}

// ---------------------------------------------------------------- lists

uint16_t EncodeServiceError(uint16_t classTag, int32_t code, int withSpecific, uint32_t specific,
                            uint32_t invokeId, BerCoder* c)
{
    uint32_t mode = c->mode;
    // Starting the encoder again discards a partly built response, so the error stands alone. The
    // coder's mode is saved around the call, because it has to survive the restart.
    BerInitEncoder(c, c->buffer, c->limit);
    c->mode = mode;
    uint16_t n = 0;
    // The encoder works backwards, so what is put first ends up last: the specific part follows
    // the error class, and the invoke id precedes both.
    if (withSpecific)
        n = BerPutTagLength(0xA3, BerPutTaggedUnsigned(0x86, specific, c), c);
    n = uint16_t(n + BerPutTagLength(0xA0, BerPutTaggedInteger(classTag, code, c), c));
    n = BerPutTagLength(0xA2, n, c);
    n = uint16_t(n + BerPutTaggedUnsigned(0x80, invokeId, c));
    return BerPutTagLength(0xA2, n, c);
}

// Returns 0 when the list exists afterwards with the requested members, and -1 with an error
// already encoded into c. All checks precede the allocation, so a refused request changes nothing
// in the directory.
int DefineNamedList(MmsConnection* mc, int domainIndex, BerCoder* listName, BerCoder* c)
{
    MmsServerRequest* rq = mc->serverRequest;
    auto fail = [&](uint16_t cls, int32_t code) {
        EncodeServiceError(cls, code, 0, 0, mc->invokeId, c);
        return -1;
    };
    if (!rq || domainIndex < 0 || domainIndex >= mc->directoryCount)
        return fail(0x82, 2);
    MmsDomain& dom = mc->directory[domainIndex];
    char name[MMS_NAME_LEN + 2];
    // Reads the name from a copy, since FindEntryByToken below needs listName undecoded.
    BerCoder t = *listName;
    // Reading up to one character beyond the limit makes an overlong name recognisable instead of
    // silently cut.
    if (!BerGetString(&t, name, MMS_NAME_LEN + 1, 0) || t.error || std::strlen(name) > MMS_NAME_LEN)
        return fail(0x82, 2);
    int k = 0;
    if (dom.lists && FindEntryByToken(dom.lists, dom.listIndex, dom.listCapacity, listName, &k) == 0) {
        const NamedVariable& l = dom.lists[dom.listIndex ? dom.listIndex[k] : uint32_t(k)];
        const MmsVarRef* refs = static_cast<const MmsVarRef*>(l.readData);
        // Defining an existing list again succeeds if count, members and order agree; any
        // difference is an error and the old list stays.
        bool same = int(l.countKind & MMS_COUNT_MASK) == rq->itemCount;
        for (int i = 0; same && i < rq->itemCount; ++i) {
            if (!rq->items[i].resolved)
                return fail(0x82, 2);
            same = refs[i].domain == rq->items[i].ref.domain && refs[i].index == rq->items[i].ref.index;
        }
        return same ? 0 : fail(0x82, 5);
    }
    for (int i = 0; i < rq->itemCount; ++i)
        if (!rq->items[i].resolved)
            return fail(0x82, 2);
    if (rq->itemCount == 0)
        return fail(0x82, 2);
    // Slots below firstDynamicList are not given out here; DeleteNamedLists spares the same range.
    uint32_t slot = dom.firstDynamicList;
    while (dom.lists && slot < dom.listCapacity && dom.lists[slot].name)
        ++slot;
    void* block = nullptr;
    // One allocation holds the references followed by the name. Three items and a five-letter name
    // need 5 + 1 + 4 * 3 = 18 octets, which relies on a reference taking four octets.
    size_t nameLength = std::strlen(name);
    if (!dom.lists || slot >= dom.listCapacity ||
        !Alloc(mc, uint32_t(nameLength + 1 + 4 * size_t(rq->itemCount)), &block))
        return fail(0x83, 1);
    MmsVarRef* refs = static_cast<MmsVarRef*>(block);
    for (int i = 0; i < rq->itemCount; ++i)
        refs[i] = rq->items[i].ref;
    // The references come first so that they sit at the aligned start of the block; the characters
    // after them need no alignment.
    char* stored = reinterpret_cast<char*>(refs + rq->itemCount);
    std::memcpy(stored, name, nameLength + 1);
    NamedVariable& l = dom.lists[slot];
    std::memset(&l, 0, sizeof(l));
    l.name = stored;
    l.countKind = uint32_t(rq->itemCount);
    l.readData = l.writeData = l.nameData = l.describeData = refs;
    if (dom.runtimes)
        BuildDatasetRuntime(mc, domainIndex, slot, &dom.runtimes[slot]);
    // Sorting has to wait until the slot has its name, because the sort key is read from the slot.
    if (dom.listIndex)
        SortListIndex(dom.listIndex, dom.lists, dom.listCapacity);
    return 0;
}

// Tells whether an enabled report or log control block names the list. Lists are compared by
// domain and sorted position, the form FindNamedList returns, so the caller must pass a position
// and not a slot.
int ListInUse(MmsConnection* mc, int domainIndex, int listPosition)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (!e0)
        return 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (ControlBlock* b = kind ? e0->logBlocks : e0->reportBlocks; b; b = b->next) {
            if (!b->enable || !b->dataSet.item[0])
                continue;
            int d = 0, p = 0;
            if (FindNamedList(mc, &b->dataSet, &d, &p) && d == domainIndex && p == listPosition)
                return 1;
        }
    }
    return 0;
}

int DeleteNamedLists(MmsConnection* mc, int scope, uint32_t* matched, uint32_t* deleted)
{
    MmsServerRequest* rq = mc->serverRequest;
    BerCoder* c = &mc->out;
    *matched = *deleted = 0;
    if (!rq)
        return -1;
    bool inUse = false, unresolved = false;
    // Handles one list for all scopes. A fixed list and one in use count as matched but not as
    // deleted: with one fixed, one in use and one free list, matched becomes 3 and deleted 1.
    auto release = [&](MmsDomain& dom, int d, int position) {
        uint32_t slot = dom.listIndex ? dom.listIndex[position] : uint32_t(position);
        if (!dom.lists[slot].name)
            return;
        ++*matched;
        if (slot < dom.firstDynamicList)
            return;
        // A list in use is noted and the loop goes on, so the remaining lists are still deleted
        // before the error is sent.
        if (ListInUse(mc, d, position)) {
            inUse = true;
            return;
        }
        ReleaseSlot(mc, dom, slot);
        ++*deleted;
    };
    if (scope == 0) {
        for (int i = 0; i < rq->itemCount; ++i) {
            MmsServerItem& it = rq->items[i];
            if (!it.resolved) {
                unresolved = true;
                continue;
            }
            release(mc->directory[it.ref.domain], it.ref.domain, it.ref.index);
        }
        // Lists that could be resolved have been deleted by now; the error carries their number.
        if (unresolved) {
            EncodeServiceError(0x82, 1, 1, *deleted, mc->invokeId, c);
            return -1;
        }
    } else if (scope == 1) {
        return 0;
    } else if (scope == 2 || scope == 3) {
        // Scope 3 works on the first domain. Scope 2 needs the domain of the request, and there
        // index 0 or below means that none was given.
        int d = scope == 3 ? 0 : rq->listDomain;
        if (d <= 0 && scope == 2) {
            EncodeServiceError(0x82, 1, 1, 0, mc->invokeId, c);
            return -1;
        }
        MmsDomain& dom = mc->directory[d];
        for (uint32_t p = 0; dom.lists && p < dom.listCapacity; ++p)
            release(dom, d, int(p));
    } else {
        c->error |= MMS_E_SERVICE_OTHER;
        return -1;
    }
    if (inUse) {
        EncodeServiceError(0x84, 2, 1, *deleted, mc->invokeId, c);
        return -1;
    }
    return 0;
}

int BuildDatasetRuntime(MmsConnection* mc, int domainIndex, uint32_t slot, DatasetRuntime* rt)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (!e0 || domainIndex < 0 || domainIndex >= mc->directoryCount)
        return 0;
    NamedVariable& l = mc->directory[domainIndex].lists[slot];
    // All arrays of the runtime except the member references point into this block, so they are
    // cleared together with it.
    Free(mc, rt->block);
    rt->block = nullptr;
    rt->members = nullptr;
    rt->triggers = nullptr;
    rt->triggerCount = 0;
    rt->inclusion = rt->reasons = rt->changes = nullptr;
    ResetRing(&rt->buffer.ring, nullptr, 0);
    rt->memberCount = 0;
    // A list entry with kind bits set has no member array to watch, so it succeeds without a
    // runtime block.
    if (l.countKind & MMS_KIND_MASK)
        return 1;
    uint32_t members = l.countKind & MMS_COUNT_MASK;
    const MmsVarRef* refs = static_cast<const MmsVarRef*>(l.readData);
    // First pass: totals for the single allocation below. A member that cannot be resolved ends
    // the build before anything is allocated.
    uint32_t entries = 0, octets = 0;
    for (uint32_t i = 0; i < members; ++i)
        if (!CountMember(mc, VariableAt(mc, refs[i]), &entries, &octets, 0))
            return 0;
    uint32_t inclusion = (members + 7) / 8;
    // Ten members, for instance, need 2 octets of inclusion bits and 2 * 10 octets for reasons and
    // changes, on top of the trigger entries, the ring and the previous values. The last 8 octets
    // are spare.
    uint32_t size =
        uint32_t(entries * sizeof(TriggerEntry) + inclusion + 2 * members + DATASET_BUFFER_SIZE + octets + 8);
    void* block;
    if (!Alloc(mc, size, &block))
        return 0;
    uint8_t* p = static_cast<uint8_t*>(block);
    rt->block = block;
    // The trigger entries open the block because they have the strictest alignment; the octet
    // arrays behind them need none.
    rt->triggers = reinterpret_cast<TriggerEntry*>(p);
    p += entries * sizeof(TriggerEntry);
    rt->inclusion = p;
    p += inclusion;
    rt->reasons = p;
    p += members;
    rt->changes = p;
    p += members;
    uint8_t* ring = p;
    p += DATASET_BUFFER_SIZE;
    CreateJournal(&rt->buffer, ring, DATASET_BUFFER_SIZE);
    rt->buffer.name = nullptr;
    // Refers to the list's own references instead of copying them, so those must live as long as
    // the runtime. ReleaseSlot ends both together.
    rt->members = const_cast<MmsVarRef*>(refs);
    rt->memberCount = members;
    // Previous values take the rest of the block behind the ring, and BuildMember checks both this
    // limit and the number of entries.
    Cursor cur{nullptr, p, static_cast<uint8_t*>(block) + size, rt->triggers, 0, entries};
    for (uint32_t i = 0; i < members; ++i)
        if (!BuildMember(mc, refs[i].domain, VariableAt(mc, refs[i]), i, &cur, 0))
            return 0;
    rt->triggerCount = cur.count;
    // Order by data address lets NotifyDataChange find the entries of a variable by binary search.
    SortRecordsByKey(rt->triggers, sizeof(TriggerEntry), offsetof(TriggerEntry, data), int(rt->triggerCount));
    return int(members);
}

// Turns the name of a leaf into the path of its data object under CF. From "MMXU1$MX$TotW$mag$f"
// come "MMXU1$", then "CF$", then "TotW", so the result is "MMXU1$CF$TotW" and the length 13.
int ConfigurationPath(const char* name, char* out)
{
    out[0] = 0;
    const char* first = name ? std::strchr(name, '$') : nullptr;
    if (!first)
        return 0;
    size_t head = size_t(first - name + 1);
    const char* fc = first + 1;
    const char* afterFc = std::strchr(fc, '$');
    // A name with fewer than two separators has no object part; the result is then 0 with an empty
    // text.
    if (!afterFc || head + 3 > MMS_NAME_LEN)
        return 0;
    std::memcpy(out, name, head);
    std::memcpy(out + head, "CF$", 3);
    size_t n = head + 3;
    for (const char* p = afterFc + 1; *p && *p != '$' && n < MMS_NAME_LEN; ++p)
        out[n++] = *p;
    out[n] = 0;
    return int(n);
}

// Returns the index of the last '$' before length, which is the length of the parent path: 13
// characters of "MMXU1$CF$TotW" give 8, and 8 gives 5. A '.' or '/' met first, or no separator,
// gives -1.
int PreviousComponent(const char* path, int length)
{
    for (int i = length; i-- > 0;) {
        char ch = path[i];
        if (ch == '.' || ch == '/')
            return -1;
        if (ch == '$')
            return i > 0 ? i : -1;
    }
    return -1;
}

namespace {

void* LookUp(const char* path, int length, const char* suffix, const NamedVariable* vars, int count)
{
    char text[MMS_NAME_LEN + 8];
    std::snprintf(text, sizeof(text), "%.*s%s", length, path, suffix);
    int k = FindVariableIndex(text, vars, count);
    // An index of 0 is treated like a failed search, so a match must lie above the first entry.
    return k > 0 ? vars[k].readData : nullptr;
}

} // namespace

// Looks for the deadband beside the object and then up to two levels higher: "MMXU1$CF$TotW$db",
// "MMXU1$CF$db", "MMXU1$db". The nearest one found wins.
void* FindDeadband(const char* path, int length, const NamedVariable* variables, int count)
{
    for (int tries = 0; tries < 3 && length > 0; ++tries) {
        // A path of 30 or more characters is not looked up, but it still uses one of the three
        // tries before it is shortened.
        if (length < 30) {
            void* p = LookUp(path, length, "$db", variables, count);
            if (p)
                return p;
        }
        length = PreviousComponent(path, length);
    }
    return nullptr;
}

// Looks at the given level alone, without climbing to parents as FindDeadband does.
void* FindCfSVariable(const char* path, int length, const NamedVariable* variables, int count)
{
    return length > 0 && length <= 30 ? LookUp(path, length, "$s", variables, count) : nullptr;
}

void SortListIndex(uint32_t* index, const NamedVariable* slots, int count)
{
    static const char kFree[65] = "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F"
                                  "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F"
                                  "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F"
                                  "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F";
    // A free slot gets a key above that of ordinary names, so free slots gather at the end of the
    // index.
    auto key = [&](uint32_t s) { return slots[s].name ? slots[s].name : kFree; };
    // Shell sort: for 20 entries the gaps are 7, 3, 2 and 1. The formula turns 1 into 1 again, so
    // the loop needs the explicit exit below.
    for (int gap = count / 3 + 1;; gap = gap / 3 + 1) {
        for (int i = gap; i < count; ++i) {
            uint32_t v = index[i];
            int j = i;
            while (j >= gap && std::strcmp(key(index[j - gap]), key(v)) > 0) {
                index[j] = index[j - gap];
                j -= gap;
            }
            index[j] = v;
        }
        if (gap == 1)
            break;
    }
}

namespace {

intptr_t KeyAt(const void* records, uint32_t size, uint32_t offset, int i)
{
    intptr_t k;
    // Copied octet by octet because the key's offset within a record need not be aligned.
    std::memcpy(&k, static_cast<const uint8_t*>(records) + size_t(i) * size + offset, sizeof(k));
    return k;
}

} // namespace

// Sorts whole records by a pointer-sized signed key. It returns 0 and leaves them untouched when a
// record exceeds the 128-octet exchange buffer or the key would reach past its end.
int SortRecordsByKey(void* records, uint32_t recordSize, uint32_t keyOffset, int count)
{
    if (recordSize > 128 || recordSize < keyOffset + sizeof(intptr_t))
        return 0;
    uint8_t tmp[128];
    uint8_t* r = static_cast<uint8_t*>(records);
    for (int gap = count / 3 + 1;; gap = gap / 3 + 1) {
        for (int i = gap; i < count; ++i) {
            std::memcpy(tmp, r + size_t(i) * recordSize, recordSize);
            intptr_t k;
            std::memcpy(&k, tmp + keyOffset, sizeof(k));
            int j = i;
            while (j >= gap && KeyAt(records, recordSize, keyOffset, j - gap) > k) {
                std::memcpy(r + size_t(j) * recordSize, r + size_t(j - gap) * recordSize, recordSize);
                j -= gap;
            }
            std::memcpy(r + size_t(j) * recordSize, tmp, recordSize);
        }
        if (gap == 1)
            break;
    }
    return 1;
}

int FindRecordByKey(intptr_t key, const void* records, uint32_t recordSize, uint32_t keyOffset, int count,
                    int* index)
{
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        intptr_t k = KeyAt(records, recordSize, keyOffset, mid);
        if (k == key) {
            // Steps back to the first of several equal keys: among 10, 20, 20, 20, 30 the search
            // for 20 hits index 2 and returns 1. Callers can then walk forward over all of them.
            while (mid > 0 && KeyAt(records, recordSize, keyOffset, mid - 1) == key)
                --mid;
            *index = mid;
            return 1;
        }
        if (k < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// Restores the order by data address that NotifyDataChange relies on, and is needed whenever the
// addresses in the trigger entries have been altered.
int ResortTriggerEntries(MmsConnection* mc)
{
    ForEachRuntime(mc, [](int, uint32_t, DatasetRuntime* rt) {
        SortRecordsByKey(rt->triggers, sizeof(TriggerEntry), offsetof(TriggerEntry, data),
                         int(rt->triggerCount));
    });
    return mc && mc->directory ? mc->directoryCount : 0;
}

// Tells how many ReportMemberState records a caller has to provide, since BuildReportBody gives
// nothing for a list larger than the array it gets.
uint32_t LargestListSize(MmsConnection* mc)
{
    uint32_t n = 0;
    ForEachRuntime(mc, [&](int, uint32_t, DatasetRuntime* rt) { n = std::max(n, rt->memberCount); });
    return n;
}

// ---------------------------------------------------------------- directory mutex

void CreateDirectoryMutex(MmsConnection* mc)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (e0)
        e0->reportsPending = 0;
}

// Each call needs a matching UnlockDirectory, and the mutex pointer must not change in between.
void LockDirectory(MmsConnection* mc)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (e0 && e0->mutex)
        e0->mutex->lock();
}

void UnlockDirectory(MmsConnection* mc)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (e0 && e0->mutex)
        e0->mutex->unlock();
}

// ---------------------------------------------------------------- change notification

uint16_t EncodeMemberValue(MmsConnection* mc, MmsVarRef member, BerCoder* state)
{
    const NamedVariable* v = VariableAt(mc, member);
    // An unresolved reference sets the error and returns 0, which QueueMember takes as the sign to
    // append nothing.
    if (!v) {
        state->error |= MMS_E_NON_EXISTENT;
        return 0;
    }
    return ReadVariableInto(mc, v, nullptr, state);
}

// Writes kind at payload offset 0, reason at 4, member at 5, time at 9, owner at 17 and then the
// value. BuildReportBody and kChangeHead depend on this layout. A null owner addresses the entry
// to all blocks on the data set, another value to that block alone.
int AppendChangeEntry(const ControlBlock* owner, Journal* buffer, uint32_t member, uint8_t reason,
                      const TClockStamp* time, const uint8_t* value, uint32_t length)
{
    uint32_t kind = 1;
    // The address of owner is passed, so the pointer itself is stored as a mark for comparison,
    // not the block's contents.
    RingPart parts[6] = {{&kind, 4},     {&reason, 1}, {&member, 4}, {time, 8}, {&owner, sizeof(owner)},
                         {value, length}};
    std::lock_guard<std::recursive_mutex> lock(buffer->mutex);
    return RingAppend(&buffer->ring, parts, 6);
}

int NotifyDataChange(MmsConnection* mc, void* data, uint8_t* scratch, uint16_t size)
{
    TClockStamp now = Now();
    int sum = 0;
    ForEachRuntime(mc, [&](int, uint32_t, DatasetRuntime* rt) {
        int k;
        if (!FindRecordByKey(reinterpret_cast<intptr_t>(data), rt->triggers, sizeof(TriggerEntry),
                             offsetof(TriggerEntry, data), int(rt->triggerCount), &k))
            return;
        uint32_t end = uint32_t(k);
        // One variable may be watched by several members of a list, and their entries lie side by
        // side in sorted order.
        while (end < rt->triggerCount && rt->triggers[end].data == data)
            ++end;
        sum += Detect(mc, rt, uint32_t(k), end, now, scratch, size, true);
    });
    // The mark tells that buffered entries are waiting; SendPendingReports clears it when it has
    // finished.
    if (sum && FirstDomain(mc))
        FirstDomain(mc)->reportsPending = 1;
    return sum;
}

// Queues the members that contain the address without asking a detector, with the reason the
// caller gives. The result grows by increment per trigger entry, so an increment of 0 queues
// entries but leaves the pending mark alone.
int NotifyAddressChange(void* data, uint8_t reason, int increment, uint8_t* scratch, uint16_t size,
                        MmsConnection* mc)
{
    TClockStamp now = Now();
    int sum = 0;
    ForEachRuntime(mc, [&](int, uint32_t, DatasetRuntime* rt) {
        for (uint32_t k = 0; k < rt->triggerCount; ++k) {
            if (rt->triggers[k].data != data)
                continue;
            QueueMember(mc, rt, rt->triggers[k].member, nullptr, reason, now, scratch, size);
            sum += increment;
        }
    });
    if (sum && FirstDomain(mc))
        FirstDomain(mc)->reportsPending = 1;
    return sum;
}

// Matches members that are the variable itself; a member structure that merely contains it is not
// found here.
int NotifyVariableChange(int domainIndex, int variableIndex, uint8_t reason, int increment, uint8_t* scratch,
                         uint16_t size, MmsConnection* mc)
{
    TClockStamp now = Now();
    int sum = 0;
    ForEachRuntime(mc, [&](int, uint32_t, DatasetRuntime* rt) {
        for (uint32_t i = 0; i < rt->memberCount; ++i) {
            if (rt->members[i].domain != domainIndex || rt->members[i].index != variableIndex)
                continue;
            QueueMember(mc, rt, i, nullptr, reason, now, scratch, size);
            sum += increment;
        }
    });
    if (sum && FirstDomain(mc))
        FirstDomain(mc)->reportsPending = 1;
    return sum;
}

// Runs the detectors of the whole data set but leaves the change flags set, so the caller has to
// follow with ClearDatasetFlags.
int ScanDataset(DatasetRuntime* rt, MmsConnection* mc, Journal*, uint8_t* scratch, uint16_t size)
{
    return Detect(mc, rt, 0, rt->triggerCount, Now(), scratch, size, false);
}

int ScanAllDatasets(MmsConnection* mc, uint8_t* scratch, uint16_t size)
{
    int sum = 0;
    ForEachRuntime(mc, [&](int, uint32_t, DatasetRuntime* rt) {
        sum += ScanDataset(rt, mc, &rt->buffer, scratch, size);
        ClearDatasetFlags(rt);
    });
    if (sum && FirstDomain(mc))
        FirstDomain(mc)->reportsPending = 1;
    return sum;
}

// Flags each member as changed for one reason and fills the inclusion octets with the given
// pattern. The result is the number of those octets, 2 for ten members.
uint32_t MarkAllMembers(DatasetRuntime* rt, uint8_t reason, uint8_t inclusion)
{
    uint32_t octets = (rt->memberCount + 7) / 8;
    for (uint32_t i = 0; i < rt->memberCount; ++i) {
        rt->changes[i] = 1;
        rt->reasons[i] = reason;
    }
    std::memset(rt->inclusion, inclusion, octets);
    return octets;
}

void ClearDatasetFlags(DatasetRuntime* rt)
{
    std::memset(rt->changes, 0, rt->memberCount);
    std::memset(rt->reasons, 0, rt->memberCount);
    std::memset(rt->inclusion, 0, (rt->memberCount + 7) / 8);
}

// ---------------------------------------------------------------- reports and logs

int QueueAllMembers(ControlBlock* b, MmsConnection* mc, Journal*, uint8_t* scratch, uint16_t size,
                    uint8_t reason)
{
    DatasetRuntime* rt = b->report.runtime;
    if (!rt)
        return 0;
    // On the way through SendPendingReportsLocked this thread already holds the lock, so the
    // directory mutex has to allow nested locking.
    LockDirectory(mc);
    int n = 0;
    TClockStamp now = Now();
    for (uint32_t i = rt->memberCount; i-- > 0;)
        if (QueueMember(mc, rt, i, b, reason, now, scratch, size))
            ++n;
    UnlockDirectory(mc);
    return n;
}

int CheckIntegrityAndGi(ControlBlock* b, MmsConnection* mc, uint8_t* scratch, uint16_t size)
{
    if (!b->report.runtime)
        return 0;
    uint8_t reason = 0;
    bool integrity = false;
    // A due integrity scan takes precedence over an interrogation, so one call queues the members
    // for a single reason.
    if (b->integrityPeriod && (b->triggerOptions & TRG_INTEGRITY) &&
        ClockElapsed(&b->report.lastIntegrity, &b->report.scanTime, int32_t(b->integrityPeriod))) {
        reason = TRG_INTEGRITY;
        integrity = true;
    } else if (b->generalInterrogation) {
        // Without the interrogation bit among the triggers the reason becomes 0 and nothing is
        // queued.
        reason = b->triggerOptions & TRG_GI;
    }
    if (!reason || !(reason & b->triggerOptions))
        return 0;
    int n = QueueAllMembers(b, mc, &b->report.runtime->buffer, scratch, size, reason);
    // Taking over the scan time stops the later rounds of the same scan from queuing the integrity
    // entries again.
    if (integrity)
        b->report.lastIntegrity = b->report.scanTime;
    else
        b->generalInterrogation = 0;
    return n;
}

// Collects buffered entries from the block's cursor, cuts them to the room available and encodes
// the part of the report that follows the header. It prepares next, nextSegmentStart and
// nextSubSequence, which take effect after the report has been handed over. The caller must hold
// the buffer's mutex.
int BuildReportBody(ControlBlock* b, uint8_t trg, const uint8_t* options, uint8_t* inclusion, int32_t room,
                    ReportMemberState* members, int count, BerCoder* c)
{
    ReportState& st = b->report;
    DatasetRuntime* rt = st.runtime;
    if (!rt || count < int(rt->memberCount) || rt->memberCount == 0)
        return 0;
    // A block bound this late starts at the write end and so has nothing to report in this call.
    if (!st.buffer) {
        st.buffer = &rt->buffer;
        st.position = st.next = rt->buffer.ring.write;
    }
    JournalRing* ring = &st.buffer->ring;
    // The wrap count belongs to the comparison, because equal offsets alone would not tell an
    // empty stretch from one that spans the whole ring.
    if ((st.position.offset == ring->write.offset && st.position.wrap == ring->write.wrap) ||
        (!b->owner && !b->journal))
        return 0;
    uint32_t m = rt->memberCount;
    uint32_t inclusionOctets = (m + 7) / 8;
    // Ten members need two inclusion octets plus three for tag, length and the count of unused
    // bits, so 5 are set aside.
    room -= int32_t(inclusionOctets + 3);
    if (OptionBit(options, 9))
        room -= 6;
    if (OptionBit(options, 8))
        room -= 3;
    if (OptionBit(options, 7))
        room -= 6;
    if (OptionBit(options, 6))
        room -= 3;
    if (room <= 0)
        return 0;
    std::memset(inclusion, 0, inclusionOctets);
    bool overflow = false;
    // The entry at the cursor has been overwritten, so reporting resumes at the oldest one left.
    // The overflow mark tells the peer of the gap if option bit 6 is set.
    if (!EntryValidBackward(ring, st.position)) {
        RingPos first{};
        st.position = RingFirst(ring, &first) ? first : ring->write;
        overflow = true;
    }
    for (uint32_t i = 0; i < m; ++i)
        members[i].collected = 0;
    // The first position supplies the entry id, p runs through the ring, and lastTaken stays just
    // behind the last entry that went into the report.
    RingPos begin = st.position, p = st.position, lastTaken = st.position;
    int collected = 0;
    int cls = -1; // 0 changes, 1 this block's integrity or interrogation
    while (!(p.offset == ring->write.offset && p.wrap == ring->write.wrap) && EntryValid(ring, p)) {
        uint32_t kind = 0, member = 0;
        uint8_t reason = 0;
        TClockStamp time{};
        const ControlBlock* owner = nullptr;
        EntryPart parts[5] = {{reinterpret_cast<uint8_t*>(&kind), 4, 0, 0},
                              {&reason, 1, 0, 0},
                              {reinterpret_cast<uint8_t*>(&member), 4, 0, 0},
                              {reinterpret_cast<uint8_t*>(&time), 8, 0, 0},
                              {reinterpret_cast<uint8_t*>(&owner), sizeof(owner), 0, 0}};
        uint32_t L = 0;
        RingRead(ring, 0, p, reinterpret_cast<uint8_t*>(&L), 4);
        // Entries meant for another block or with a reason outside the trigger mask are passed
        // over without ending the report.
        bool counts = EntryParts(ring, p, parts, 5) && kind == 1 && (owner == nullptr || owner == b) &&
                      (reason & trg) && member < m;
        if (counts) {
            int entryClass = owner ? 1 : 0;
            // Change entries and entries queued for this block alone do not share a report; the
            // other sort waits for the next one.
            if (cls >= 0 && entryClass != cls)
                break;
            if (member < st.segmentStart) {
                // reported by an earlier segment of this report
                if (cls < 0 || entryClass == cls) {
                    lastTaken = p;
                    RingNext(ring, &lastTaken);
                }
            } else {
                // A second value for a member ends the collection, so no change is lost: entries
                // for members 3, 5, 3 give one report with 3 and 5 and another with the second 3.
                if (members[member].collected)
                    break;
                // Holds the report back until its first entry is bufferTime old, so that further
                // changes can join it. Later segments are not delayed.
                if (collected == 0 && st.segmentStart == 0 && b->bufferTime &&
                    !ClockElapsed(&time, &st.scanTime, int32_t(b->bufferTime)))
                    return 0;
                cls = entryClass;
                ReportMemberState& ms = members[member];
                ms.collected = 1;
                ms.position = p;
                ms.reason = reason;
                // The payload length less the fixed head is the value's length; 4 octets are added
                // as allowance. With 8-octet pointers the head is 25, so a payload of 32 counts as
                // 7 + 4 = 11.
                ms.size = (L - kChangeHead) + 4;
                if (OptionBit(options, 3))
                    ms.size += 3;
                if (OptionBit(options, 5)) {
                    MmsConnection* mc = st.context;
                    const NamedVariable* v = VariableAt(mc, rt->members[member]);
                    ms.size += 3 + (v && v->name ? uint32_t(std::strlen(v->name)) : 0);
                    if (rt->members[member].domain && mc)
                        ms.size += uint32_t(std::strlen(mc->directory[rt->members[member].domain].name));
                }
                ++collected;
                lastTaken = p;
                RingNext(ring, &lastTaken);
            }
        }
        if (!RingNext(ring, &p))
            break;
    }
    if (collected == 0) {
        // Nothing here concerns this block, so the cursor moves past the entries already looked at
        // and they are not read again.
        st.position = st.next = p;
        return 0;
    }
    // Segmentation: the members that fit, in index order.
    uint32_t cut = m;
    int32_t left = room;
    bool any = false;
    for (uint32_t i = 0; i < m; ++i) {
        if (!members[i].collected)
            continue;
        // With room for 50 and members 2, 4 and 7 of 20 octets each, 2 and 4 fit and leave 10. The
        // cut falls at 7, where the next segment begins.
        if (left < int32_t(members[i].size)) {
            cut = i;
            break;
        }
        left -= int32_t(members[i].size);
        any = true;
    }
    if (!any)
        return 0;
    bool more = cut < m;
    // Backwards: reasons, values, data references.
    MmsConnection* mc = st.context;
    // Since the encoder fills from the end, the last group of the report is written first, and
    // each group runs from the highest member down so that it reads in ascending order.
    if (OptionBit(options, 3)) {
        for (uint32_t i = cut; i-- > 0;)
            if (members[i].collected) {
                uint8_t r = members[i].reason;
                BerPutTagLength(0x84, BerPutBitString(&r, 6, c), c);
            }
    }
    int taken = 0;
    for (uint32_t i = cut; i-- > 0;) {
        if (!members[i].collected)
            continue;
        uint32_t L = 0;
        RingRead(ring, 0, members[i].position, reinterpret_cast<uint8_t*>(&L), 4);
        uint32_t n = L - kChangeHead;
        RingPos v = members[i].position;
        // Static and therefore shared by all calls, so reports have to be built one at a time.
        static uint8_t value[DATASET_BUFFER_SIZE];
        if (n > sizeof(value) || !RingAdvance(ring, &v, 4 + kChangeHead) || !RingRead(ring, 0, v, value, n))
            return 0;
        BerPutOctets(value, n, c);
        // Member 10 sets bit 0x80 >> 2 = 0x20 in octet 1.
        inclusion[i / 8] |= uint8_t(0x80 >> (i % 8));
        ++taken;
    }
    if (OptionBit(options, 5)) {
        for (uint32_t i = cut; i-- > 0;) {
            if (!members[i].collected)
                continue;
            const NamedVariable* v = VariableAt(mc, rt->members[i]);
            char ref[MMS_DOMAIN_LEN + MMS_NAME_LEN + 2];
            const char* dom = rt->members[i].domain && mc ? mc->directory[rt->members[i].domain].name : "";
            std::snprintf(ref, sizeof(ref), "%s/%s", dom, v && v->name ? v->name : "");
            BerPutTagLength(0x8A, BerPutString(ref, c), c);
        }
    }
    // Put after the values, as the loop over them has just completed its bits; in the finished
    // report it stands before them.
    BerPutTagLength(0x84, BerPutBitString(inclusion, m, c), c);
    if (OptionBit(options, 9)) {
        BerPutTagLength(0x83, BerPutOctet(more ? 0xFF : 0x00, c), c);
        BerPutTaggedUnsigned(0x86, b->subSequence, c);
    }
    // A value of 0 tells SendPendingReports that the report is complete.
    st.nextSubSequence = more ? uint16_t(b->subSequence + 1) : 0;
    if (OptionBit(options, 8))
        BerPutTaggedUnsigned(0x86, b->confRevision, c);
    if (OptionBit(options, 7)) {
        uint8_t id[4];
        EntryIdOf(begin, id);
        BerPutTagLength(0x89, BerPutOctets(id, 4, c), c);
    }
    if (OptionBit(options, 6))
        BerPutTagLength(0x83, BerPutOctet(overflow ? 0xFF : 0x00, c), c);
    if (more) {
        // The next segment reads the same entries again from the same cursor; nextSegmentStart
        // makes it leave out the members already sent.
        st.next = st.position;
        st.nextSegmentStart = cut;
    } else {
        st.next = lastTaken;
        st.nextSegmentStart = 0;
    }
    return c->error ? 0 : taken;
}

// Builds a complete report in pdu and returns its length, with *start at its first octet, or 0
// when there is nothing to send. The block's cursor is not advanced past the reported entries
// until CommitReport is called.
uint16_t BuildReport(MmsConnection* mc, const char* blockName, ControlBlock* b, ReportMemberState* members,
                     int count, uint8_t* pdu, uint16_t size, uint8_t** start)
{
    uint32_t maxSize = size;
    // A block with a journal writes to the log, so neither the connection's state nor its
    // negotiated size limits it.
    if (!b->journal) {
        if (!mc || mc->state != 1 || (!b->enable && !b->generalInterrogation))
            return 0;
        maxSize = std::min<uint32_t>(NegotiatedPduSize(mc), MMS_MAX_LOCAL_DETAIL);
        maxSize = std::min<uint32_t>(maxSize, size);
    }
    const char* rptId = b->reportId[0] ? b->reportId : blockName;
    char dataSet[98] = "";
    ObjectNameToText(&b->dataSet, dataSet);
    // What the body may use is the limit less the report id and a fixed reserve: 1000 octets and a
    // ten-letter id leave 1000 - 10 - 40 = 950, before the optional header fields are deducted.
    int32_t room = int32_t(maxSize) - int32_t(std::strlen(rptId)) - 40;
    if (OptionBit(b->options, 4))
        room -= int32_t(std::strlen(dataSet) + 1);
    if (OptionBit(b->options, 2))
        room -= 8;
    if (OptionBit(b->options, 1))
        room -= 3;
    BerCoder c{};
    BerInitEncoder(&c, pdu, size);
    uint8_t inclusion[512];
    // 512 octets of inclusion bits cover 4096 members; larger lists are not reported.
    if (b->report.runtime && (b->report.runtime->memberCount + 7) / 8 > sizeof(inclusion))
        return 0;
    Journal* buffer = b->report.buffer    ? b->report.buffer
                      : b->report.runtime ? &b->report.runtime->buffer
                                          : nullptr;
    if (!buffer)
        return 0;
    int n;
    {
        // Held from collecting to copying, because the body remembers ring positions that an
        // append could overwrite in between.
        std::lock_guard<std::recursive_mutex> lock(buffer->mutex);
        n = BuildReportBody(b, b->triggerOptions, b->options, inclusion, room, members, count, &c);
    }
    if (n <= 0 || c.error)
        return 0;
    // The header is put in reverse as well, so the finished report begins with the report id, then
    // the options, sequence number, time and data set, followed by the body.
    if (OptionBit(b->options, 4))
        ReadObjectReference(nullptr, 0, &b->dataSet, &c);
    if (OptionBit(b->options, 2)) {
        TMmsBTime t{uint32_t(b->report.scanTime.ms), uint32_t(b->report.scanTime.day)};
        BerPutTagLength(0x8C, BerPutTimeOfDay(&t, 6, &c), &c);
    }
    if (OptionBit(b->options, 1))
        BerPutTaggedUnsigned(0x86, b->sequence, &c);
    BerPutTagLength(0x84, BerPutBitString(b->options, 10, &c), &c);
    BerPutTagLength(0x8A, BerPutString(rptId, &c), &c);
    BerAppendVariableListName("RPT", nullptr, &c);
    // A log entry is stored as it is, while a report is wrapped for transport to the peer.
    uint16_t total = BerFinishInformationReport(mc, 0, &c, b->journal ? nullptr : WrapForPeer);
    if (!total || c.error)
        return 0;
    *start = const_cast<uint8_t*>(BerEncodedData(&c));
    b->report.lastReport = b->report.scanTime;
    return BerEncodedLength(&c);
}

// Makes the prepared position and segment current. It belongs after a successful send or log
// append; without it the next attempt builds from the same entries. The result tells whether an
// entry is waiting at the new cursor.
int CommitReport(ReportState* st)
{
    st->position = st->next;
    st->segmentStart = st->nextSegmentStart;
    return st->buffer ? EntryValid(&st->buffer->ring, st->position) : 0;
}

int SendPendingReports(TpConnection* tc, TpProvider* provider, MmsConnection* mc, ReportMemberState* members,
                       int count, uint8_t* pdu, uint16_t size)
{
    MmsDomain* e0 = FirstDomain(mc);
    if (!e0)
        return 0;
    TClockStamp scan = NowCorrected();
    void* me = WriterOf(mc);
    int committed = 0;
    static uint8_t scratch[4096];
    for (ControlBlock* b = e0->reportBlocks; b; b = b->next) {
        // Each association serves just the blocks it holds; blocks of other peers are left to
        // their own connections.
        if (b->owner != me || !b->enable)
            continue;
        // The limit on rounds keeps one block with a steady flow of entries from holding up the
        // others.
        for (int round = 0; round < 256; ++round) {
            // Must be set before building, since BuildReportBody takes member names and references
            // through this context.
            b->report.context = mc;
            b->report.scanTime = scan;
            CheckIntegrityAndGi(b, mc, scratch, sizeof(scratch));
            uint8_t* start = nullptr;
            uint16_t n = BuildReport(mc, b->name, b, members, count, pdu, size, &start);
            // A failed send leaves the loop before the commit, so the entries are still there for
            // the next call.
            if (!n || !tc || TpWriteTsdu(start, n, tc, provider) <= 0) {
                if (!b->enable && !b->reservation && !b->generalInterrogation)
                    b->owner = nullptr;
                break;
            }
            b->generalInterrogation = 0;
            b->subSequence = b->report.nextSubSequence;
            // The sequence number steps after the last segment: a report in three segments goes
            // out as 7/0, 7/1, 7/2, and the next as 8/0. The cast makes 255 go on to 0.
            if (b->subSequence == 0)
                b->sequence = uint8_t(b->sequence + 1);
            committed |= CommitReport(&b->report);
        }
    }
    // Log blocks need no owner, so whichever connection runs this function serves them all.
    for (ControlBlock* b = e0->logBlocks; b; b = b->next) {
        if (!b->enable || !b->dataSet.item[0] || !b->journal)
            continue;
        for (int round = 0; round < 256; ++round) {
            b->report.context = mc;
            b->report.scanTime = scan;
            uint8_t* start = nullptr;
            uint16_t n = BuildReport(mc, b->name, b, members, count, pdu, size, &start);
            if (!n)
                break;
            TMmsBTime t{uint32_t(scan.ms), uint32_t(scan.day)};
            // The encoded report goes to the journal together with the name of its data set and
            // the scan time.
            AppendReport(b->journal, 99, &b->dataSet, &t, start, n);
            committed |= CommitReport(&b->report);
        }
    }
    e0->reportsPending = 0;
    return committed;
}

// The entry for callers that do not hold the directory lock yet; it keeps lists and blocks from
// being changed by other users of that lock during the run.
int SendPendingReportsLocked(TpConnection* tc, TpProvider* provider, MmsConnection* mc,
                             ReportMemberState* members, int count, uint8_t* pdu, uint16_t size)
{
    LockDirectory(mc);
    int r = SendPendingReports(tc, provider, mc, members, count, pdu, size);
    UnlockDirectory(mc);
    return r;
}

int ScanAndSendReports(TpConnection* tc, TpProvider* provider, MmsConnection* mc, ReportMemberState* members,
                       int count, uint8_t* pdu, uint16_t size)
{
    static uint8_t scratch[4096];
    // Scanning first puts fresh changes into the buffers, so they can go out in the same call.
    ScanAllDatasets(mc, scratch, sizeof(scratch));
    return SendPendingReportsLocked(tc, provider, mc, members, count, pdu, size);
}
