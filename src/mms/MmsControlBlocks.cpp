// Attributes of report, log and setting-group control blocks: the leaf
// handlers a peer reaches, with the reservation of a report control block
// by one association, and the accessors of the application.
#include "src/mms/MmsClient.h"
#include "src/mms/MmsDataSets.h"

#include <cstring>

namespace {

ControlBlock* Block(void* data)
{
    return static_cast<ControlBlock*>(data);
}

void* WriterOf(BerCoder* response)
{
    MmsConnection* mc = ContextOfCoder(response);
    return mc->association ? static_cast<void*>(mc->association) : static_cast<void*>(mc);
}

// Reservation and, when asked, the disabled state; false with bit 4 set.
bool MayWrite(BerCoder* response, ControlBlock* b, bool disabled, void** writer)
{
    *writer = CheckOwnership(response, b->owner);
    // CheckOwnership has already put the error into the response, so the caller just returns.
    if (!*writer)
        return false;
    // Ownership is tested before the enabled state, so a peer that does not hold the block is
    // refused whether or not it is enabled.
    if (disabled && b->enable) {
        response->error |= MMS_E_TEMPORARILY_UNAVAILABLE;
        return false;
    }
    return true;
}

// Decodes through WriteBoolean into a local, so *out keeps its old value unless both coders are
// free of errors. An error already set in either coder also counts as failure.
bool GetBool(void* context, BerCoder* d, BerCoder* r, uint8_t* out)
{
    uint8_t v = 0;
    WriteBoolean(context, d, 1, &v, r);
    if (d->error || r->error)
        return false;
    *out = v;
    return true;
}

// Works like GetBool for a four-octet unsigned value: *out is assigned after both coders have
// proved free of errors.
bool GetUnsigned(void* context, BerCoder* d, BerCoder* r, uint32_t* out)
{
    uint32_t v = 0;
    WriteUnsigned32(context, d, 4, &v, r);
    if (d->error || r->error)
        return false;
    *out = v;
    return true;
}

// The codec takes the address of the data to encode, so the value is passed by copy and its local
// address handed on. Narrower fields widen to 32 bits on the way in.
uint16_t PutUnsigned(uint32_t v, BerCoder* c)
{
    return ReadUnsigned32(nullptr, 4, &v, c);
}

// Reduces the flag to 0 or 1 before encoding.
uint16_t PutBool(bool v, BerCoder* c)
{
    uint8_t b = v ? 1 : 0;
    return ReadBoolean(nullptr, 1, &b, c);
}

// Who may write an attribute: anyone; the association that holds the block;
// that association while the block is disabled; anyone while it is disabled.
enum TWriteGuard { kAnyone, kHolder, kHolderDisabled, kDisabled };

// Maps a guard to its checks and puts the reason for a refusal into r. For kAnyone and kDisabled
// *writer stays null, so such callers must not store it as owner.
bool Allowed(BerCoder* r, ControlBlock* b, TWriteGuard guard, void** writer)
{
    *writer = nullptr;
    switch (guard) {
    // A block without an owner passes this guard too, because CheckOwnership refuses just a
    // different, non-null owner.
    case kHolder: return MayWrite(r, b, false, writer);
    case kHolderDisabled: return MayWrite(r, b, true, writer);
    case kDisabled:
        // The owner is not looked at here: a disabled block accepts the write from any peer.
        if (b->enable) {
            r->error |= MMS_E_TEMPORARILY_UNAVAILABLE;
            return false;
        }
        return true;
    default: return true;
    }
}

// Shared body of the unsigned attributes; the pointer to member selects the field. The guard runs
// first, so a refused write leaves the value undecoded in d and the field unchanged.
void WriteUnsignedField(void* context, BerCoder* d, void* data, BerCoder* r, uint32_t ControlBlock::*field,
                        TWriteGuard guard)
{
    ControlBlock* b = Block(data);
    void* w;
    uint32_t v;
    if (Allowed(r, b, guard, &w) && GetUnsigned(context, d, r, &v))
        b->*field = v;
}

// Takes the address of the flag instead of a pointer to member, because one caller passes
// options[0], an array element that a pointer to member cannot name.
void WriteFlagField(void* context, BerCoder* d, void* data, BerCoder* r, uint8_t* field, TWriteGuard guard)
{
    ControlBlock* b = Block(data);
    void* w;
    uint8_t v;
    if (Allowed(r, b, guard, &w) && GetBool(context, d, r, &v))
        *field = v;
}

void WriteReportIdField(void* context, BerCoder* d, void* data, BerCoder* r, TWriteGuard guard)
{
    ControlBlock* b = Block(data);
    void* w;
    if (!Allowed(r, b, guard, &w))
        return;
    // The text is decoded into a local first, so a malformed value cannot leave a half-written id.
    // The whole array is copied afterwards, which requires reportId to hold at least MMS_NAME_LEN
    // + 1 octets.
    char text[MMS_NAME_LEN + 1];
    WriteVisibleString(context, d, -MMS_NAME_LEN, text, r);
    if (!d->error && !r->error)
        std::memcpy(b->reportId, text, sizeof(text));
}

// The block stays held while it is enabled, reserved or interrogated.
void ReleaseWhenFree(ControlBlock* b)
{
    // With enable and reservation both set, clearing enable keeps the owner; clearing the
    // reservation afterwards drops it. Callers must store the new flag before calling, since the
    // decision reads the stored flags.
    if (!b->enable && !b->reservation && !b->generalInterrogation)
        b->owner = nullptr;
}

// Enable, reservation and interrogation hold the block for the writer.
void WriteHoldingFlag(void* context, BerCoder* d, void* data, BerCoder* r, uint8_t ControlBlock::*field)
{
    ControlBlock* b = Block(data);
    void* w;
    uint8_t v;
    // MayWrite is called without the disabled condition, so the holder can reserve or interrogate
    // a block that is already enabled.
    if (!MayWrite(r, b, false, &w) || !GetBool(context, d, r, &v))
        return;
    // Stored before the owner is settled, because ReleaseWhenFree judges by the three stored
    // flags.
    b->*field = v;
    if (v)
        b->owner = w;
    else
        ReleaseWhenFree(b);
}

// A newly enabled block reports from sequence number 0 for its writer.
void StartReporting(ControlBlock* b, void* writer)
{
    // Both the current and the prepared subsequence number go back to 0, so a segmented report
    // broken off earlier does not lend its number to the first new one.
    b->report.nextSubSequence = 0;
    b->sequence = 0;
    b->subSequence = 0;
    b->owner = writer;
}

// Binds the block to its data set's buffer on first use and returns null while there is no
// runtime. A buffer already bound is kept, and the cursor is not touched, so callers that need a
// fresh position set it themselves.
Journal* BufferOf(ControlBlock* b)
{
    if (!b->report.buffer && b->report.runtime)
        b->report.buffer = &b->report.runtime->buffer;
    return b->report.buffer;
}

// The data set named by a control block: resolved in the directory.
void ResolveDataset(void* context, BerCoder* d, int32_t size, ControlBlock* b, BerCoder* r)
{
    TObjectName n{};
    WriteObjectReference(context, d, size, &n, r);
    if (d->error || r->error)
        return;
    // An empty reference detaches the block. Buffer and cursor go with the runtime, since a
    // position has meaning just within the ring it came from.
    if (!n.domain[0] && !n.item[0]) {
        b->report.runtime = nullptr;
        b->report.buffer = nullptr;
        b->report.position = b->report.next = RingPos{0, 0};
        b->dataSet = n;
        return;
    }
    MmsConnection* mc = ContextOfCoder(r);
    int dom = 0, pos = 0;
    // The name must exist in the directory; otherwise the block keeps its previous data set and
    // binding.
    if (!FindNamedList(mc, &n, &dom, &pos)) {
        r->error |= MMS_E_ATTRIBUTE_INCONSISTENT;
        return;
    }
    MmsDomain& domain = mc->directory[dom];
    // FindNamedList gives a position in sorted order, whereas runtimes are stored by slot. If
    // listIndex starts with 4, 0, then position 0 means slot 4; without an index the two are
    // equal.
    uint32_t slot = domain.listIndex ? domain.listIndex[pos] : uint32_t(pos);
    DatasetRuntime* rt = domain.runtimes ? &domain.runtimes[slot] : nullptr;
    // Writing the name of the data set already bound leaves the cursor alone, so entries waiting
    // to be reported are not lost.
    if (rt != b->report.runtime) {
        b->report.runtime = rt;
        b->report.buffer = rt ? &rt->buffer : nullptr;
        // A new binding starts at the write end, so changes buffered before it are not reported.
        if (rt)
            b->report.position = b->report.next = rt->buffer.ring.write;
    }
    b->dataSet = n;
}

// The cursor stands at the next entry to report, so the id returned is that of the entry before
// it. Without a buffer or an earlier entry the answer is four octets of 0xFF.
uint16_t EntryIdRead(ControlBlock* b, int32_t size, BerCoder* c)
{
    uint8_t id[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Journal* j = BufferOf(b);
    RingPos p = b->report.position;
    if (j && EntryPrevChecked(&j->ring, &p))
        EntryIdOf(p, id);
    return ReadOctetString(nullptr, size ? size : 4, id, c);
}

// Reads the eight time octets that lie at offset at from the start of an entry, in the form
// AppendChangeEntry stored them. A missing journal, a missing entry or a failed ring access yields
// a time of zero.
uint16_t EntryTimeRead(Journal* j, RingPos p, bool found, uint32_t at, BerCoder* c)
{
    uint32_t w[2] = {0, 0};
    if (j && found) {
        uint8_t raw[8];
        RingPos q = p;
        if (RingAdvance(&j->ring, &q, at) && RingRead(&j->ring, 0, q, raw, 8))
            std::memcpy(w, raw, 8);
    }
    TMmsBTime t{w[0], w[1]};
    return ReadBinaryTime(nullptr, 6, &t, c);
}

// Encodes the id of the last or the first entry of a journal. An empty or absent journal gives an
// octet string of length 0, which cannot be confused with a real four-octet id.
uint16_t JournalEntryId(Journal* j, bool newest, BerCoder* c)
{
    RingPos p{};
    if (!j || !(newest ? RingLast(&j->ring, &p) : RingFirst(&j->ring, &p)))
        return BerPutTagLength(0x89, 0, c);
    uint8_t id[4];
    EntryIdOf(p, id);
    return ReadOctetString(nullptr, 4, id, c);
}

// The counterpart of JournalEntryId for times; an empty or absent journal reads as day 0,
// millisecond 0.
uint16_t JournalEntryTime(Journal* j, bool newest, BerCoder* c)
{
    RingPos p{};
    TMmsBTime t{0, 0};
    if (j && (newest ? RingLast(&j->ring, &p) : RingFirst(&j->ring, &p)))
        EntryTime(&j->ring, p, &t);
    return ReadBinaryTime(nullptr, 6, &t, c);
}

void* FindByComponent(MmsConnection* mc, const char* reference, const char* component)
{
    TObjectName n{};
    if (!ObjectNameFromText(reference, &n))
        return nullptr;
    const NamedVariable* v = FindNamedVariable(mc, &n, nullptr, nullptr);
    if (!v)
        return nullptr;
    // A variable with its own read handler is a leaf whose data is already the wanted object.
    // Otherwise the named component is looked up, whose handler data is the control block, as the
    // handlers above expect.
    if (v->read)
        return v->readData;
    const NamedVariable* c = FindComponentVariable(mc, v, component);
    return c && c->read ? c->readData : nullptr;
}

} // namespace

// Compares the block's owner with the peer behind the response. A null owner lets anyone through
// but does not claim the block; callers that want to hold it must store the returned pointer
// themselves.
void* CheckOwnership(BerCoder* response, void* owner)
{
    void* writer = WriterOf(response);
    if (owner && owner != writer) {
        response->error |= MMS_E_TEMPORARILY_UNAVAILABLE;
        return nullptr;
    }
    return writer;
}

// Drops what the block has not yet reported without erasing it from the shared buffer: with the
// cursor at the write end BuildReportBody finds nothing until a new entry is appended.
void MoveCursorToEnd(ControlBlock* b)
{
    Journal* j = BufferOf(b);
    if (!j)
        return;
    b->report.position = b->report.next = j->ring.write;
}

// ---------------------------------------------------------------- report control blocks

uint16_t ReadCbOptions(void*, int32_t size, void* data, BerCoder* c)
{
    // A size of 0 selects the ten option bits, which occupy two octets.
    return ReadBitString(nullptr, size ? size : 10, Block(data)->options, c);
}

void WriteCbOptions(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    if (!MayWrite(r, b, true, &w))
        return;
    // Starts from zero so that bits the decoder may leave unset compare equal in the test below.
    uint8_t v[2] = {0, 0};
    WriteBitString(context, d, size ? size : 10, v, r);
    if (d->error || r->error)
        return;
    // Just a real change of the options discards waiting entries; writing the same bits again
    // keeps the cursor.
    if (std::memcmp(v, b->options, 2) != 0) {
        std::memcpy(b->options, v, 2);
        MoveCursorToEnd(b);
    }
}

uint16_t ReadCbBufferTime(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->bufferTime, c);
}

void WriteCbBufferTime(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteUnsignedField(context, d, data, r, &ControlBlock::bufferTime, kHolderDisabled);
}

uint16_t ReadCbExtra1(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->extra1, c);
}

// Accepted from the holder even while the block is enabled, unlike extra2.
void WriteCbExtra1(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteUnsignedField(context, d, data, r, &ControlBlock::extra1, kHolder);
}

uint16_t ReadCbReportId(void*, int32_t, void* data, BerCoder* c)
{
    return ReadVisibleString(nullptr, -MMS_NAME_LEN, Block(data)->reportId, c);
}

void WriteCbReportId(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteReportIdField(context, d, data, r, kHolderDisabled);
}

uint16_t ReadCbSequence(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->sequence, c);
}

void WriteCbSequence(void*, BerCoder*, int32_t, void*, BerCoder* r)
{
    // Sequence numbers are kept by StartReporting and SendPendingReports, so a peer's write is
    // refused outright.
    r->error |= MMS_E_ACCESS_DENIED;
}

uint16_t ReadCbSubSequence(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->subSequence, c);
}

void WriteCbSubSequence(void*, BerCoder*, int32_t, void*, BerCoder* r)
{
    r->error |= MMS_E_ACCESS_DENIED;
}

uint16_t ReadCbEnable(void*, int32_t, void* data, BerCoder* c)
{
    return PutBool(Block(data)->enable != 0, c);
}

// The owner is taken through StartReporting and given back through ReleaseWhenFree, so disabling a
// block that is still reserved leaves it held.
void WriteCbEnable(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    uint8_t v;
    if (!MayWrite(r, b, false, &w) || !GetBool(context, d, r, &v))
        return;
    if (v) {
        // Restarts segmentation at member 0. The cursor stays where it is, in contrast to
        // WriteCbEnableBuffered, which moves it to the end.
        b->report.segmentStart = b->report.nextSegmentStart = 0;
        StartReporting(b, w);
    }
    b->enable = v;
    ReleaseWhenFree(b);
}

uint16_t ReadCbEnableBuffered(void* context, int32_t size, void* data, BerCoder* c)
{
    return ReadCbEnable(context, size, data, c);
}

void WriteCbEnableBuffered(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    uint8_t v;
    if (!MayWrite(r, b, false, &w) || !GetBool(context, d, r, &v))
        return;
    if (v) {
        if (!BufferOf(b))
            return; // no data set to report: nothing stored
        // Reporting starts with entries appended from now on. A peer that wants older ones has to
        // set the entry id before enabling, but this move then overrides it.
        MoveCursorToEnd(b);
        StartReporting(b, w);
    }
    b->enable = v;
    ReleaseWhenFree(b);
}

uint16_t ReadCbGeneralInterrogation(void*, int32_t, void* data, BerCoder* c)
{
    return PutBool(Block(data)->generalInterrogation != 0, c);
}

void WriteCbGeneralInterrogation(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteHoldingFlag(context, d, data, r, &ControlBlock::generalInterrogation);
}

uint16_t ReadCbReservation(void*, int32_t, void* data, BerCoder* c)
{
    return PutBool(Block(data)->reservation != 0, c);
}

void WriteCbReservation(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteHoldingFlag(context, d, data, r, &ControlBlock::reservation);
}

uint16_t ReadCbConfRevision(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->confRevision, c);
}

void WriteCbConfRevision(void*, BerCoder*, int32_t, void*, BerCoder* r)
{
    r->error |= MMS_E_ACCESS_DENIED;
}

uint16_t ReadCbDataSet(void*, int32_t, void* data, BerCoder* c)
{
    return ReadObjectReference(nullptr, 0, &Block(data)->dataSet, c);
}

void WriteCbDataSet(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    void* w;
    if (Allowed(r, Block(data), kHolderDisabled, &w))
        ResolveDataset(context, d, size, Block(data), r);
}

uint16_t ReadCbTriggerOptions(void*, int32_t size, void* data, BerCoder* c)
{
    // A size of 0 selects the six trigger bits, which fit into the single octet passed here.
    return ReadBitString(nullptr, size ? size : 6, &Block(data)->triggerOptions, c);
}

void WriteCbTriggerOptions(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    if (!MayWrite(r, b, true, &w))
        return;
    uint8_t v = 0;
    WriteBitString(context, d, size ? size : 6, &v, r);
    if (d->error || r->error)
        return;
    // As with the options, waiting entries are dropped just when the trigger set really changes,
    // since they were collected under the old one.
    if (v != b->triggerOptions) {
        b->triggerOptions = v;
        MoveCursorToEnd(b);
    }
}

uint16_t ReadCbExtra2(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->extra2, c);
}

void WriteCbExtra2(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteUnsignedField(context, d, data, r, &ControlBlock::extra2, kHolderDisabled);
}

uint16_t ReadCbIntegrityPeriod(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->integrityPeriod, c);
}

void WriteCbIntegrityPeriod(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    uint32_t v;
    if (!MayWrite(r, b, true, &w) || !GetUnsigned(context, d, r, &v))
        return;
    // An unchanged period keeps the waiting entries; a new one starts again at the write end.
    if (v != b->integrityPeriod) {
        b->integrityPeriod = v;
        MoveCursorToEnd(b);
    }
}

// Purging is an action without stored state, so the attribute reads as false.
uint16_t ReadCbPurgeBuffer(void*, int32_t, void*, BerCoder* c)
{
    return PutBool(false, c);
}

void WriteCbPurgeBuffer(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    uint8_t v;
    // A value of false is decoded and has no effect. The block may be enabled, since moving the
    // cursor is all that happens.
    if (MayWrite(r, b, false, &w) && GetBool(context, d, r, &v) && v)
        MoveCursorToEnd(b);
}

uint16_t ReadCbEntryId(void*, int32_t size, void* data, BerCoder* c)
{
    return EntryIdRead(Block(data), size, c);
}

void WriteCbEntryId(void*, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    ControlBlock* b = Block(data);
    void* w;
    if (!MayWrite(r, b, true, &w))
        return;
    // Works on a copy, because the length of the id is needed below and BerGetOctets consumes the
    // value from d.
    BerCoder peek = *d;
    if (!BerGetTagLength(&peek) || peek.tag != 0x89) {
        d->error = MMS_E_TYPE_INCONSISTENT;
        return;
    }
    uint8_t id[4] = {0};
    uint16_t length = peek.length;
    BerGetOctets(d, id, 4, 0x89);
    if (d->error || size == 0)
        return;
    Journal* j = BufferOf(b);
    // An empty id asks for everything still buffered: the cursor goes to the oldest entry, or to
    // the write end when the ring holds none.
    if (length == 0) {
        RingPos first{};
        if (j && RingFirst(&j->ring, &first))
            b->report.position = b->report.next = first;
        else if (j)
            b->report.position = b->report.next = j->ring.write;
        return;
    }
    RingPos p = EntryIdPos(id);
    // The id must have exactly four octets and still name an entry in the ring; one that has been
    // overwritten is refused.
    if (length != 4 || !j || !EntryValid(&j->ring, p)) {
        r->error |= MMS_E_VALUE_INVALID;
        return;
    }
    // The peer names the last entry it has, so reporting resumes with the one after. With entries
    // A, B and C, writing the id of B puts the cursor on C, and ReadCbEntryId then returns B
    // again.
    RingPos next = p;
    if (!RingNext(&j->ring, &next)) {
        r->error |= MMS_E_VALUE_INVALID;
        return;
    }
    b->report.position = b->report.next = next;
}

uint16_t ReadCbTimeOfEntry(void*, int32_t, void* data, BerCoder* c)
{
    ControlBlock* b = Block(data);
    Journal* j = BufferOf(b);
    RingPos p = b->report.position;
    bool found = j && EntryPrevChecked(&j->ring, &p);
    // The time follows the entry's length word (4), kind (4), reason (1) and member number (4),
    // hence offset 13. It must change together with the layout in AppendChangeEntry.
    return EntryTimeRead(j, p, found, 13, c);
}

// Accepts the value and discards it: d is moved past the contents so that decoding can go on with
// whatever follows. The handlers for oldest and newest entry and time rely on it too.
void WriteCbTimeOfEntry(void*, BerCoder* d, int32_t, void*, BerCoder*)
{
    BerCoder peek = *d;
    if (BerGetTagLength(&peek) && peek.length != 0xFFFF)
        d->position = uint16_t(peek.position + peek.length);
}

// ---------------------------------------------------------------- log control blocks

uint16_t ReadCbLogEnable(void*, int32_t, void* data, BerCoder* c)
{
    return PutBool(Block(data)->enable != 0, c);
}

void WriteCbLogEnable(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteFlagField(context, d, data, r, &Block(data)->enable, kAnyone);
}

uint16_t ReadCbLogEnableReserving(void* context, int32_t size, void* data, BerCoder* c)
{
    return ReadCbLogEnable(context, size, data, c);
}

void WriteCbLogEnableReserving(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteFlagField(context, d, data, r, &Block(data)->enable, kHolder);
}

uint16_t ReadCbLogIntegrityPeriod(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->integrityPeriod, c);
}

void WriteCbLogIntegrityPeriod(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteUnsignedField(context, d, data, r, &ControlBlock::integrityPeriod, kAnyone);
}

uint16_t ReadCbLogReportId(void* context, int32_t size, void* data, BerCoder* c)
{
    return ReadCbReportId(context, size, data, c);
}

void WriteCbLogReportId(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    // Log blocks are guarded by their enabled state, not by an owner.
    WriteReportIdField(context, d, data, r, kDisabled);
}

uint16_t ReadCbLogDataSet(void* context, int32_t size, void* data, BerCoder* c)
{
    return ReadCbDataSet(context, size, data, c);
}

void WriteCbLogDataSet(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    void* w;
    if (Allowed(r, Block(data), kDisabled, &w))
        ResolveDataset(context, d, size, Block(data), r);
}

uint16_t ReadCbLogConfRevision(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Block(data)->confRevision, c);
}

void WriteCbLogConfRevision(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    // Unlike in a report block, the revision of a log block can be written by a peer, provided the
    // block is disabled.
    WriteUnsignedField(context, d, data, r, &ControlBlock::confRevision, kDisabled);
}

uint16_t ReadCbOptionFlag(void*, int32_t, void* data, BerCoder* c)
{
    // The flag shares its storage with the first octet of the report options, so any set bit there
    // reads as true.
    return PutBool(Block(data)->options[0] != 0, c);
}

void WriteCbOptionFlag(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    WriteFlagField(context, d, data, r, &Block(data)->options[0], kHolder);
}

uint16_t ReadCbLogReference(void*, int32_t, void* data, BerCoder* c)
{
    const Journal* j = Block(data)->journal;
    const char* name = j && j->name ? j->name : "";
    // The text is put before its tag and length, because the encoder fills its buffer from the end
    // towards the start. A missing journal or name reads as an empty string.
    return BerPutTagLength(0x8A, BerPutString(name, c), c);
}

void WriteCbLogReference(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    // Keeps the undecoded token for FindJournal, since decoding the text below moves d on. The
    // text itself serves to check the type and to consume the value.
    BerCoder token = *d;
    char text[MMS_NAME_LEN + 1];
    WriteVisibleString(context, d, -MMS_NAME_LEN, text, r);
    if (d->error || r->error)
        return;
    Journal* j = FindJournal(ContextOfCoder(r), &token);
    if (!j) {
        r->error |= MMS_E_VALUE_INVALID;
        return;
    }
    Block(data)->journal = j;
}

uint16_t ReadCbNewestEntry(void*, int32_t, void* data, BerCoder* c)
{
    return JournalEntryId(Block(data)->journal, true, c);
}

void WriteCbNewestEntry(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteCbTimeOfEntry(context, d, size, data, r);
}

uint16_t ReadCbOldestEntry(void*, int32_t, void* data, BerCoder* c)
{
    return JournalEntryId(Block(data)->journal, false, c);
}

void WriteCbOldestEntry(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteCbTimeOfEntry(context, d, size, data, r);
}

uint16_t ReadCbNewestTime(void*, int32_t, void* data, BerCoder* c)
{
    return JournalEntryTime(Block(data)->journal, true, c);
}

void WriteCbNewestTime(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteCbTimeOfEntry(context, d, size, data, r);
}

uint16_t ReadCbOldestTime(void*, int32_t, void* data, BerCoder* c)
{
    return JournalEntryTime(Block(data)->journal, false, c);
}

void WriteCbOldestTime(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteCbTimeOfEntry(context, d, size, data, r);
}

// ---------------------------------------------------------------- setting groups

namespace {

SettingGroupControl* Group(void* data)
{
    return static_cast<SettingGroupControl*>(data);
}

// Records the current time as the activation time: the clock's day and milliseconds are converted
// to UTC and kept as the three words that ReadCbSgActivation encodes.
void Activated(SettingGroupControl* g)
{
    TClockStamp now{};
    ClockNowCorrected(&now);
    TMmsBTime b{uint32_t(now.ms), uint32_t(now.day)};
    TMmsUtcTime u{};
    BTimeToUtcTime(&b, &u);
    g->lastActivation[0] = u.seconds;
    g->lastActivation[1] = u.fraction;
    g->lastActivation[2] = u.quality;
}

} // namespace

uint16_t ReadCbSgGroups(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Group(data)->groups, c);
}

void WriteCbSgGroups(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    uint32_t v;
    // The number of groups is fixed for peers, but writing back the value just read succeeds.
    if (GetUnsigned(context, d, r, &v) && v != Group(data)->groups)
        r->error |= MMS_E_ACCESS_DENIED;
}

uint16_t ReadCbSgActive(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Group(data)->active, c);
}

void WriteCbSgActive(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    uint32_t v;
    if (!GetUnsigned(context, d, r, &v))
        return;
    // The field holds one octet, so 256 is refused instead of becoming 0. The group being edited
    // cannot be made active.
    if (v > 0xFF || v == Group(data)->edited) {
        r->error |= MMS_E_VALUE_INVALID;
        return;
    }
    Activated(Group(data));
    Group(data)->active = uint8_t(v);
}

uint16_t ReadCbSgEdited(void*, int32_t, void* data, BerCoder* c)
{
    return PutUnsigned(Group(data)->edited, c);
}

void WriteCbSgEdited(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    uint32_t v;
    if (!GetUnsigned(context, d, r, &v))
        return;
    // The mirror of the rule for the active group: a peer cannot select for editing the group that
    // is in force.
    if (v > 0xFF || v == Group(data)->active) {
        r->error |= MMS_E_VALUE_INVALID;
        return;
    }
    Group(data)->edited = uint8_t(v);
}

uint16_t ReadCbSgConfirm(void*, int32_t, void* data, BerCoder* c)
{
    return PutBool(Group(data)->confirmed != 0, c);
}

void WriteCbSgConfirm(void* context, BerCoder* d, int32_t, void* data, BerCoder* r)
{
    uint8_t v;
    if (GetBool(context, d, r, &v))
        Group(data)->confirmed = v;
}

uint16_t ReadCbSgActivation(void*, int32_t size, void* data, BerCoder* c)
{
    return ReadUtcTime(nullptr, size ? size : 8, Group(data)->lastActivation, c);
}

void WriteCbSgActivation(void* context, BerCoder* d, int32_t size, void* data, BerCoder* r)
{
    WriteUtcTime(context, d, size, Group(data)->lastActivation, r);
}

// ---------------------------------------------------------------- application accessors

void* FindReportControl(MmsConnection* mc, const char* reference)
{
    return FindByComponent(mc, reference, "RptEna");
}

void* FindUnbufferedReportControl(MmsConnection* mc, const char* reference)
{
    return FindByComponent(mc, reference, "RptEna");
}

void* FindSettingGroupControl(MmsConnection* mc, const char* reference)
{
    return FindByComponent(mc, reference, "ActSG");
}

int CbSetReportId(ControlBlock* b, const char* text)
{
    // The application may not alter a block a peer holds. A text of exactly MMS_NAME_LEN
    // characters still fits, as reportId has room for the terminator.
    if (!b || b->owner || !text || std::strlen(text) > MMS_NAME_LEN)
        return 0;
    std::strcpy(b->reportId, text);
    return 1;
}

int CbDataSetText(const ControlBlock* b, char* text)
{
    return b ? ObjectNameToText(&b->dataSet, text) : 0;
}

int CbSetDataSet(MmsConnection* mc, ControlBlock* b, const char* text)
{
    // Beyond the owner test, a block with a journal has to be disabled first, which matches the
    // guard peers meet in WriteCbLogDataSet.
    if (!b || b->owner || (b->journal && b->enable))
        return 0;
    TObjectName n{};
    if (!ObjectNameFromText(text, &n))
        return 0;
    if (!n.domain[0] && !n.item[0]) {
        b->report.runtime = nullptr;
        b->report.buffer = nullptr;
        b->dataSet = n;
        return 1;
    }
    int dom = 0, pos = 0;
    if (!FindNamedList(mc, &n, &dom, &pos))
        return 0;
    MmsDomain& d = mc->directory[dom];
    uint32_t slot = d.listIndex ? d.listIndex[pos] : uint32_t(pos);
    DatasetRuntime* rt = d.runtimes ? &d.runtimes[slot] : nullptr;
    // Follows ResolveDataset: a new runtime puts the cursor at its write end, while naming the
    // same data set again keeps the position.
    if (rt != b->report.runtime) {
        b->report.runtime = rt;
        b->report.buffer = rt ? &rt->buffer : nullptr;
        if (rt)
            b->report.position = b->report.next = rt->buffer.ring.write;
    }
    b->dataSet = n;
    return 1;
}

// Sets the two option octets without moving the cursor, so waiting entries are reported with the
// new options, unlike after a write by a peer.
int CbSetOptions(ControlBlock* b, const uint8_t* options)
{
    if (!b || b->owner)
        return 0;
    std::memcpy(b->options, options, 2);
    return 1;
}

int CbSetBufferTime(ControlBlock* b, uint32_t ms)
{
    if (!b || b->owner)
        return 0;
    b->bufferTime = ms;
    return 1;
}

int CbSetTriggerOptions(ControlBlock* b, uint8_t options)
{
    if (!b || b->owner)
        return 0;
    b->triggerOptions = options;
    return 1;
}

int CbSetIntegrityPeriod(ControlBlock* b, uint32_t ms)
{
    if (!b || b->owner)
        return 0;
    b->integrityPeriod = ms;
    return 1;
}

int CbSetConfRevision(ControlBlock* b, uint32_t revision)
{
    if (!b || b->owner)
        return 0;
    b->confRevision = revision;
    return 1;
}

int CbSetLogReference(MmsConnection* mc, ControlBlock* b, const char* journal)
{
    if (!b || b->owner)
        return 0;
    // A null or empty name detaches the block from its journal. The buffer is cleared as well, so
    // that BufferOf binds it anew to the data set's runtime.
    if (!journal || !*journal) {
        b->journal = nullptr;
        b->report.buffer = nullptr;
        return 1;
    }
    if (!mc || !mc->directory)
        return 0;
    MmsDomain& d = mc->directory[0];
    for (uint32_t i = 0; i < d.journalCount; ++i) {
        // Searches the journals of the first domain in order; the first name for which MatchName
        // returns 0 wins.
        if (d.journals[i].name && MatchName(journal, int(std::strlen(journal)), d.journals[i].name) == 0) {
            b->journal = &d.journals[i];
            b->report.position = b->report.next = d.journals[i].ring.write;
            return 1;
        }
    }
    return 0;
}

int SgSetActive(SettingGroupControl* g, uint8_t group)
{
    // Keeps the active group distinct from the edited one, as for a peer, and stamps the
    // activation time before switching.
    if (!g || group == g->edited)
        return 0;
    Activated(g);
    g->active = group;
    return 1;
}

int SgSetEdited(SettingGroupControl* g, uint8_t group)
{
    if (!g)
        return 0;
    g->edited = group;
    return 1;
}

int SgSetGroups(SettingGroupControl* g, uint8_t groups)
{
    if (!g)
        return 0;
    g->groups = groups;
    return 1;
}
