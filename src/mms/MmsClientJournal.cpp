// The MMS client's journal services: initialize, report status, write and
// read a journal, and the entry and stop items of their requests.
#include "src/mms/MmsClientInternal.h"

#include <cstring>
#include <string>

namespace {

// A journal item of the tag added to r: null with *error set when the
// arguments are bad (valid false), the request has an item of the tag
// already or no item record is free.
TMmsRequestItem* AddJournalItem(TMmsRequest* r, int tag, bool valid, const TMmsBTime* time, int* error)
{
    // The record kept in *error is MMS_E_PARAMETER until proven otherwise, so the checks below
    // only have to clear valid to make the call fail with that code.
    TMmsAssociation* a = r->association;
    *error = MMS_E_PARAMETER;
    // With bad arguments the scan starts at null and is skipped. One item per tag at most is the
    // rule that lets JournalItem stop at its first match.
    for (TMmsRequestItem* i = valid ? r->head : nullptr; i; i = i->next)
        if (i->tag == tag)
            valid = false;
    // No record is taken for a refused call, so the failure path has nothing to give back.
    TMmsRequestItem* i = valid ? MmsAllocItem(a) : nullptr;
    if (valid && !i)
        *error = MMS_E_NO_ITEM_RECORD;
    if (!i) {
        a->lastError = *error;
        return nullptr;
    }
    *error = 0;
    i->tag = tag;
    // The flag keeps apart an item with no time and one whose time happens to be zero.
    i->hasTime = time != nullptr;
    if (time)
        i->time = *time;
    MmsAddItem(a->connection, i, r);
    return i;
}

// Null means that the caller gave no such part, and the encode callbacks below turn that into an
// absent field.
TMmsRequestItem* JournalItem(TMmsRequest* r, int tag)
{
    for (TMmsRequestItem* i = r->head; i; i = i->next)
        if (i->tag == tag)
            return i;
    return nullptr;
}

} // namespace

// Tag 1 is the limit of an initialize or the start of a read, tag 3 the point to read after. Tag 2
// is refused, since it belongs to MmsJournalAddStopSpec.
int MmsJournalAddEntrySpec(TMmsRequest* r, int tag, const TMmsBTime* time, const uint8_t* entry,
                           uint16_t length)
{
    int e = mmsc::CheckBuilding(r);
    if (e)
        return e;
    // Either a time or an entry is enough, and a length needs an entry. A null entry with length 4
    // is refused, while an entry with length 0 passes. The bound on length is what keeps the
    // memcpy below inside the item's entry array.
    const bool valid = (tag == 1 || tag == 3) && (time || entry) &&
                       length <= sizeof(TMmsRequestItem::entry) && (!length || entry);
    TMmsRequestItem* i = AddJournalItem(r, tag, valid, time, &e);
    if (!i)
        return e;
    if (entry)
        std::memcpy(i->entry, entry, length);
    i->entryLength = entry ? length : 0;
    return 0;
}

// Exactly one stop condition is accepted, and a count of 0 means none was given. A null time with
// count 5 passes, but a time with count 5 or a null time with count 0 gives MMS_E_PARAMETER.
int MmsJournalAddStopSpec(TMmsRequest* r, const TMmsBTime* time, uint32_t count)
{
    int e = mmsc::CheckBuilding(r);
    if (e)
        return e;
    TMmsRequestItem* i = AddJournalItem(r, 2, (time != nullptr) != (count != 0), time, &e);
    if (!i)
        return e;
    i->number = count;
    return 0;
}

int MmsInitializeJournal(TMmsAssociation* a, const TObjectName* journal, const TMmsBTime* limitTime,
                         const uint8_t* limitEntry, uint16_t entryLength, MmsRequestHandler h, void* user,
                         int32_t timeoutMs)
{
    // This comes first because the argument checks that follow store their error in the
    // association.
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    // A limiting entry goes with its limiting time: without one the request
    // would delete every entry of the journal.
    if (!journal || !mmsc::NameFits(journal) || (limitEntry && !limitTime) ||
        entryLength > sizeof(TMmsRequestItem::entry) || (entryLength && !limitEntry))
        return a->lastError = MMS_E_PARAMETER;
    // The name was checked above, so fits is passed as true. Bad arguments are therefore reported
    // before the state of the association is looked at.
    return mmsc::SendItemRequest(
        a, MMS_RQ_INIT_JOURNAL, 0, true, *journal, h, user, timeoutMs,
        [&](TMmsRequest* r) {
            // Without a limiting time no item is added, and the encoder then gets a null time, a
            // null entry and length 0.
            return limitTime ? MmsJournalAddEntrySpec(r, 1, limitTime, limitEntry, entryLength) : 0;
        },
        [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
            const TMmsRequestItem* lim = JournalItem(rq, 1);
            return EncodeInitializeJournalRequest(mc, c, id, &rq->head->name, lim ? &lim->time : nullptr,
                                                  lim && lim->entryLength ? lim->entry : nullptr,
                                                  lim ? lim->entryLength : 0);
        });
}

int MmsReportJournalStatus(TMmsAssociation* a, const TObjectName* journal, MmsRequestHandler h, void* user,
                           int32_t timeoutMs)
{
    // A null name is answered here without checking the association's state. A name that does not
    // fit is refused later, by SendItemRequest, after that check.
    if (!journal)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    return mmsc::SendNameRequest(a, MMS_RQ_JOURNAL_STATUS, journal, h, user, timeoutMs,
                                 EncodeReportJournalStatusRequest);
}

int MmsWriteJournal(TMmsAssociation* a, const TObjectName* journal, const char* annotation,
                    MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    if (!journal)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    // A null annotation is written as an empty string, so the field is present in either case.
    std::string text = annotation ? annotation : "";
    return mmsc::SendNameRequest(a, MMS_RQ_WRITE_JOURNAL, journal, h, user, timeoutMs,
                                 [&](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                                     // entry: SEQUENCE { entryContent { occurrenceTime, annotation } }
                                     TMmsUtcTime u{};
                                     // The occurrence time is read while the request is encoded,
                                     // under the context mutex, and the caller has no say in it.
                                     UtcTimeNow(&u);
                                     TMmsBTime b{};
                                     UtcTimeToBTime(&u, &b);
                                     // The coder is filled from the back: contents go in before
                                     // their tag and length, and the last field before the first.
                                     // The annotation is put first so that it follows the time in
                                     // the result. With "abc" it takes 5 octets, the 6-octet time
                                     // takes 8 more, and the SEQUENCE around these 13 makes n 15.
                                     uint16_t n = BerPutTagLength(0x83, BerPutString(text.c_str(), c), c);
                                     n = uint16_t(n + BerPutTagLength(0x80, BerPutTimeOfDay(&b, 6, c), c));
                                     n = BerPutTagLength(0x30, n, c);
                                     // The entry is already in the coder, so the encoder needs
                                     // only its length to wrap the rest of the request around it.
                                     return EncodeWriteJournalRequest(mc, c, id, m, n);
                                 });
}

int MmsReadJournal(TMmsAssociation* a, const TObjectName* journal, const TMmsBTime* startTime,
                   const uint8_t* startEntry, uint16_t startLength, const TMmsBTime* endTime,
                   uint32_t entries, const TMmsBTime* afterTime, const uint8_t* afterEntry,
                   uint16_t afterLength, const char* const* variables, int variableCount, MmsRequestHandler h,
                   void* user, int32_t timeoutMs)
{
    if (!a)
        return MMS_E_NO_ASSOCIATION;
    // A start is a time or an entry and an end is a time or a count, but not both; leaving out
    // both is allowed. An entry to read after needs its time.
    if (!journal || !mmsc::NameFits(journal) || (startTime && startEntry) || (endTime && entries) ||
        startLength > 32 || afterLength > 32 || (afterEntry && !afterTime) || variableCount < 0 ||
        (variableCount > 0 && !variables))
        return a->lastError = MMS_E_PARAMETER;
    for (int k = 0; k < variableCount; ++k)
        if (!variables[k] || std::strlen(variables[k]) > MMS_NAME_LEN)
            return a->lastError = MMS_E_PARAMETER;
    // The first error ends the chain, and SendItemRequest then gives the half-built request back.
    // A start length without a start entry is refused by the entry spec, whereas an after length
    // without its entry is taken as 0.
    auto specs = [&](TMmsRequest* r) {
        int e = 0;
        if (startTime || startEntry)
            e = MmsJournalAddEntrySpec(r, 1, startTime, startEntry, startLength);
        if (!e && (endTime || entries))
            e = MmsJournalAddStopSpec(r, endTime, entries);
        if (!e && afterTime)
            e = MmsJournalAddEntrySpec(r, 3, afterTime, afterEntry, afterEntry ? afterLength : 0);
        return e;
    };
    return mmsc::SendItemRequest(a, MMS_RQ_READ_JOURNAL, 0, true, *journal, h, user, timeoutMs, specs,
                                 [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest* rq) {
                                     // The variable names are not kept in the request. The
                                     // caller's array is read during this call, which is why its
                                     // strings were checked above.
                                     return EncodeReadJournalRequest(
                                         mc, c, id, &rq->head->name, JournalItem(rq, 1), JournalItem(rq, 2),
                                         JournalItem(rq, 3), variables, variableCount);
                                 });
}
