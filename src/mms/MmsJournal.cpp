// The ring of a journal and the MMS journal services.
#include "src/mms/MmsJournal.h"

#include "src/mms/MmsClient.h"
#include "src/mms/MmsDirectory.h"

#include <cstring>

namespace {

// Octets stored between read and write. Equal offsets mean an empty ring when the wrap counts
// match and a full one when they differ, so the wrap count alone tells the two apart.
uint32_t Used(const JournalRing* r)
{
    if (r->read.wrap == r->write.wrap)
        return r->write.offset - r->read.offset;
    return r->size - r->read.offset + r->write.offset;
}

// Distance of a position from the read position; false outside the stored range.
bool DistOf(const JournalRing* r, RingPos p, uint32_t* d)
{
    if (!r->size)
        return false;
    if (p.wrap == r->read.wrap && p.offset >= r->read.offset)
        *d = p.offset - r->read.offset;
    else if (p.wrap == uint8_t(r->read.wrap + 1) && p.offset <= r->read.offset)
        *d = r->size - r->read.offset + p.offset;
    else
        return false;
    // The write position itself is accepted (its distance equals Used), so a walk can stand just
    // behind the newest entry; code that needs an entry there has to check further.
    return *d <= Used(r);
}

// Position d octets after the oldest. One subtraction is enough as long as d does not exceed the
// ring size: with size 100, read offset 90 and wrap 3, d = 20 gives offset 10 and wrap 4.
RingPos PosAt(const JournalRing* r, uint32_t d)
{
    uint32_t o = r->read.offset + d;
    RingPos p{o, r->read.wrap};
    if (o >= r->size) {
        p.offset = o - r->size;
        p.wrap = uint8_t(p.wrap + 1);
    }
    return p;
}

void CopyOut(const JournalRing* r, uint32_t offset, uint8_t* dest, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        dest[i] = r->buffer[offset];
        if (++offset == r->size)
            offset = 0;
    }
}

bool ReadAt(const JournalRing* r, uint32_t d, void* dest, uint32_t n)
{
    // The sum is 64-bit so that a huge distance computed from a damaged length cannot wrap around
    // and pass the check.
    if (uint64_t(d) + n > Used(r))
        return false;
    CopyOut(r, PosAt(r, d).offset, static_cast<uint8_t*>(dest), n);
    return true;
}

bool LengthAt(const JournalRing* r, uint32_t d, uint32_t* L)
{
    return ReadAt(r, d, L, 4);
}

// Payload layout: kind, reference, milliseconds and days (16 octets in host order), text, NUL,
// data. EntryTime and EntryParts rely on it. A missing time is stored as 0/0, and without data the
// fourth part is left out.
int Append(Journal* j, uint32_t kind, uint32_t reference, const char* text, size_t textLength,
           const TMmsBTime* time, const uint8_t* data, uint32_t length)
{
    uint32_t w[4] = {kind, reference, time ? time->ms : 0, time ? time->days : 0};
    static const uint8_t nul = 0;
    RingPart parts[4] = {{w, 16}, {text, uint32_t(textLength)}, {&nul, 1}, {data, length}};
    std::lock_guard<std::recursive_mutex> lock(j->mutex);
    return RingAppend(&j->ring, parts, data && length ? 4 : 3);
}

} // namespace

// ---------------------------------------------------------------- ring

void ResetRing(JournalRing* r, uint8_t* buffer, uint32_t size)
{
    r->buffer = buffer;
    r->size = buffer ? size : 0;
    r->read = RingPos{0, 0};
    r->write = RingPos{0, 0};
}

int RingAppend(JournalRing* r, const RingPart* parts, int count)
{
    uint64_t L = 0;
    for (int i = 0; i < count; ++i)
        L += parts[i].length;
    // An entry takes L + 8 octets and must stay smaller than the ring: with size 100 the largest
    // payload is 91.
    if (L == 0 || L + 8 >= r->size)
        return 0;
    uint32_t freeSpace = r->size - Used(r);
    // Old entries go before anything is written, since the new octets may land on them. A drop
    // that frees nothing means damaged lengths and ends the append; entries dropped until then
    // stay dropped.
    while (freeSpace < L + 8) {
        uint32_t k = RingDropOldest(r);
        if (!k)
            return 0;
        freeSpace += k;
    }
    uint32_t o = r->write.offset;
    uint8_t wrap = r->write.wrap;
    auto put = [&](const void* p, uint32_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (uint32_t i = 0; i < n; ++i) {
            r->buffer[o] = b[i];
            if (++o == r->size) {
                o = 0;
                wrap = uint8_t(wrap + 1);
            }
        }
    };
    uint32_t len = uint32_t(L);
    put(&len, 4);
    for (int i = 0; i < count; ++i)
        put(parts[i].data, parts[i].length);
    put(&len, 4);
    r->write = RingPos{o, wrap};
    return 1;
}

uint32_t RingDropOldest(JournalRing* r)
{
    uint32_t L, T;
    // L must be known to fit the used range before 4 + L serves as the distance of the trailing
    // copy, so the order of these tests matters.
    if (Used(r) < 8 || !LengthAt(r, 0, &L) || uint64_t(L) + 8 > Used(r) || !LengthAt(r, 4 + L, &T) || T != L)
        return 0;
    r->read = PosAt(r, L + 8);
    return L + 8;
}

int RingRead(const JournalRing* r, int mode, RingPos pos, uint8_t* dest, uint32_t length)
{
    uint32_t d;
    if (!DistOf(r, pos, &d))
        return 0;
    // Mode 1 reads text up to and including its NUL, which counts in the result: "AB" gives 3.
    // Without a NUL in reach the result is 0, though dest has already been written to.
    if (mode == 1) {
        uint32_t n = 0;
        while (n < length && d + n < Used(r)) {
            ReadAt(r, d + n, dest + n, 1);
            if (dest[n++] == 0)
                return int(n);
        }
        return 0;
    }
    return ReadAt(r, d, dest, length) ? int(length) : 0;
}

int RingAdvance(const JournalRing* r, RingPos* pos, uint32_t distance)
{
    uint32_t d;
    if (!DistOf(r, *pos, &d) || uint64_t(d) + distance > Used(r))
        return 0;
    *pos = PosAt(r, d + distance);
    return 1;
}

int RingBack(const JournalRing* r, RingPos* pos, uint32_t distance)
{
    uint32_t d;
    if (!DistOf(r, *pos, &d) || distance > d)
        return 0;
    *pos = PosAt(r, d - distance);
    return 1;
}

int RingFirst(const JournalRing* r, RingPos* pos)
{
    if (!Used(r))
        return 0;
    *pos = r->read;
    return 1;
}

int RingLast(const JournalRing* r, RingPos* pos)
{
    if (!Used(r))
        return 0;
    // The newest entry is found from its end, through the trailing length just before the write
    // position.
    RingPos p = r->write;
    if (!RingPrev(r, &p))
        return 0;
    *pos = p;
    return 1;
}

// Trusts the leading length alone. From the newest entry it succeeds and lands on the write
// position, so callers follow it with EntryValid.
int RingNext(const JournalRing* r, RingPos* pos)
{
    uint32_t d, L;
    if (!DistOf(r, *pos, &d) || !LengthAt(r, d, &L))
        return 0;
    return RingAdvance(r, pos, L + 8);
}

int RingPrev(const JournalRing* r, RingPos* pos)
{
    uint32_t d, L;
    // The four octets before a position are the trailing length of the entry before it. With L =
    // 20 an entry takes 28 octets: from distance 28 the length is read at 24 and the result is
    // distance 0.
    if (!DistOf(r, *pos, &d) || d < 8 || !LengthAt(r, d - 4, &L) || uint64_t(L) + 8 > d)
        return 0;
    *pos = PosAt(r, d - 8 - L);
    return 1;
}

int EntryValid(const JournalRing* r, RingPos pos)
{
    uint32_t d, L, T;
    if (!DistOf(r, pos, &d) || d >= Used(r) || !LengthAt(r, d, &L))
        return 0;
    if (uint64_t(d) + 8 + L > Used(r) || !LengthAt(r, d + 4 + L, &T))
        return 0;
    return T == L ? 1 : 0;
}

// Checks the entry that ends at pos, not one that starts there. At the oldest position nothing
// precedes, which counts as valid.
int EntryValidBackward(const JournalRing* r, RingPos pos)
{
    uint32_t d, L, T;
    if (!DistOf(r, pos, &d))
        return 0;
    if (d == 0)
        return 1;
    if (d < 8 || !LengthAt(r, d - 4, &T) || uint64_t(T) + 8 > d || !LengthAt(r, d - 8 - T, &L))
        return 0;
    return T == L ? 1 : 0;
}

int EntryTime(const JournalRing* r, RingPos pos, TMmsBTime* time)
{
    uint32_t d, w[2];
    // Distance 12 skips the leading length, the kind and the reference, four octets each.
    if (!EntryValid(r, pos) || !DistOf(r, pos, &d) || !ReadAt(r, d + 12, w, 8))
        return 0;
    time->ms = w[0];
    time->days = w[1];
    return 1;
}

// Each part starts where the one before ended. A text part is consumed to its NUL even beyond max,
// so the next part still starts right, but a cut text has no NUL in dest. A part of zero octets
// fails the call.
int EntryParts(const JournalRing* r, RingPos pos, EntryPart* parts, int count)
{
    uint32_t d, L;
    if (!EntryValid(r, pos) || !DistOf(r, pos, &d) || !LengthAt(r, d, &L))
        return 0;
    uint32_t at = d + 4, end = d + 4 + L;
    for (int i = 0; i < count; ++i) {
        EntryPart& p = parts[i];
        uint32_t left = end - at;
        uint32_t n;
        if (p.text) {
            n = 0;
            uint8_t ch = 1;
            while (n < left) {
                ReadAt(r, at + n, &ch, 1);
                if (p.dest && n < p.max)
                    p.dest[n] = ch;
                ++n;
                if (ch == 0)
                    break;
            }
            if (ch != 0)
                return 0;
        } else {
            n = p.max < left ? p.max : left;
            if (p.dest)
                ReadAt(r, at, p.dest, n);
        }
        if (n == 0)
            return 0;
        p.got = n;
        at += n;
    }
    return 1;
}

// Steps only onto an intact entry; on failure pos keeps its old value, so a caller can go on using
// it.
int EntryNextChecked(const JournalRing* r, RingPos* pos)
{
    RingPos p = *pos;
    if (!RingNext(r, &p) || !EntryValid(r, p))
        return 0;
    *pos = p;
    return 1;
}

int EntryPrevChecked(const JournalRing* r, RingPos* pos)
{
    RingPos p = *pos;
    if (!RingPrev(r, &p) || !EntryValid(r, p))
        return 0;
    *pos = p;
    return 1;
}

uint32_t CountEntries(const JournalRing* r)
{
    RingPos p{};
    if (!RingFirst(r, &p))
        return 0;
    uint32_t n = 0;
    while (EntryValid(r, p)) {
        ++n;
        if (!RingNext(r, &p))
            break;
    }
    return n;
}

int RingCompare(const JournalRing*, RingPos a, RingPos b)
{
    // The signed 8-bit difference keeps the order across the counter's overflow: wrap 255 against
    // wrap 0 gives -1, so 255 is the older one.
    int8_t w = int8_t(uint8_t(a.wrap - b.wrap));
    if (w != 0)
        return w < 0 ? -1 : 1;
    return a.offset < b.offset ? -1 : a.offset > b.offset ? 1 : 0;
}

// Offset 0x012345 with wrap 7 becomes 45 23 01 07. The top octet of the offset is not kept, so
// offsets have to stay below 16777216.
void EntryIdOf(RingPos pos, uint8_t* id)
{
    id[0] = uint8_t(pos.offset);
    id[1] = uint8_t(pos.offset >> 8);
    id[2] = uint8_t(pos.offset >> 16);
    id[3] = pos.wrap;
}

RingPos EntryIdPos(const uint8_t* id)
{
    return RingPos{uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16, id[3]};
}

// ---------------------------------------------------------------- journals

void CreateJournal(Journal* j, uint8_t* buffer, uint32_t size)
{
    // Takes no lock, unlike ResetJournal, so no other thread may be using the journal yet.
    ResetRing(&j->ring, buffer, size);
    j->cleared = 0;
}

void ResetJournal(Journal* j, uint8_t* buffer, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(j->mutex);
    ResetRing(&j->ring, buffer, size);
    j->cleared = 0;
}

int AppendAnnotation(Journal* j, uint32_t reference, const char* text, const TMmsBTime* time)
{
    size_t n = text ? strnlen(text, JOURNAL_ANNOTATION_MAX) : 0;
    return Append(j, JOURNAL_ANNOTATION, reference, text ? text : "", n, time, nullptr, 0);
}

int AppendVariable(Journal* j, uint32_t reference, const char* tag, const TMmsBTime* time,
                   const uint8_t* value, uint32_t length)
{
    // EntryParts cannot return an empty part, so an entry without a value would be unreadable
    // later.
    if (!value || !length)
        return 0;
    return Append(j, JOURNAL_VARIABLE, reference, tag ? tag : "", tag ? strnlen(tag, MMS_NAME_LEN) : 0, time,
                  value, length);
}

int AppendReport(Journal* j, uint32_t reference, const TObjectName* dataSet, const TMmsBTime* time,
                 const uint8_t* pdu, uint32_t length)
{
    char text[98] = "";
    if (dataSet)
        ObjectNameToText(dataSet, text);
    if (!pdu || !length)
        return 0;
    return Append(j, JOURNAL_REPORT, reference, text, std::strlen(text), time, pdu, length);
}

// Looks only in the first domain of the directory. The result points into that directory and is
// not the caller's to free; the token is decoded from a copy and stays unchanged.
Journal* FindJournal(MmsConnection* mc, const BerCoder* nameToken)
{
    if (!mc || !mc->directory || mc->directoryCount <= 0 || !nameToken)
        return nullptr;
    char name[MMS_NAME_LEN + 2];
    BerCoder t = *nameToken;
    if (!BerGetString(&t, name, MMS_NAME_LEN + 1, 0) || t.error)
        return nullptr;
    MmsDomain& d = mc->directory[0];
    int len = int(std::strlen(name));
    for (uint32_t i = 0; i < d.journalCount; ++i)
        if (d.journals[i].name && MatchName(name, len, d.journals[i].name) == 0)
            return &d.journals[i];
    return nullptr;
}
