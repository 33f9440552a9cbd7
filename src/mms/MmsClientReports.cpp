// The MMS client's reports: information reports handed to the context's
// hooks, those of a report control block decoded member by member.
#include "src/mms/MmsClientInternal.h"

#include <cstring>

namespace {

// Bit 0 is the top bit of the first octet, so bit 8 is 0x80 of options[1]. Numbers from 16 up read
// as not set.
bool OptionBit(const TMmsReport& r, int n)
{
    return n < 16 && (r.options[n / 8] & (0x80 >> (n % 8)));
}

void ItemText(const BerCoder& item, char* out, size_t capacity)
{
    // One place is kept for the terminator: an item of 70 octets read into a 65-character buffer
    // yields its first 64.
    size_t n = item.length < capacity - 1 ? item.length : capacity - 1;
    std::memcpy(out, item.buffer + item.position, n);
    out[n] = 0;
}

bool BitsOf(const BerCoder& item, uint8_t* out, size_t capacity, int* bits)
{
    if (item.tag != 0x84 || item.length < 1)
        return false;
    // The first content octet of a BER bit string counts its unused bits and is skipped here. A
    // length of 3 thus gives 2 octets and *bits 16, padding included. Octets beyond capacity are
    // dropped, and those not sent stay 0 from the memset.
    size_t octets = size_t(item.length - 1) < capacity ? size_t(item.length - 1) : capacity;
    std::memset(out, 0, capacity);
    std::memcpy(out, item.buffer + item.position + 1, octets);
    if (bits)
        *bits = int(octets * 8);
    return true;
}

// The next set inclusion bit from *bit on; -1 when they run out.
int NextMember(const TMmsReport& r, int* bit)
{
    while (*bit < r.inclusionBits) {
        // The position moves on before the test, so the next call resumes behind the bit returned.
        // An inclusion octet of 0xA0 gives 0, then 2, then -1.
        int b = (*bit)++;
        if (r.inclusion[b / 8] & (0x80 >> (b % 8)))
            return b;
    }
    return -1;
}

void DecodeReport(MmsConnection* mc, TMmsClientContext* ctx, bool full)
{
    const BerCoder* it = mc->items;
    int count = mc->itemCount;
    if (count <= 2)
        return;
    TMmsReport r{};
    std::memset(&r, 0, sizeof(r));
    r.association = mc->association;
    if (it[0].tag != 0x8A)
        return;
    ItemText(it[0], r.reportId, sizeof(r.reportId));
    if (!BitsOf(it[1], r.options, sizeof(r.options), nullptr))
        return;
    // i walks the items in their fixed order, and each option bit says whether its field is there.
    // A field that is missing or of the wrong tag ends the decoding before a hook has been called.
    int i = 2;
    auto need = [&](uint16_t tag) { return i < count && it[i].tag == tag; };
    if (OptionBit(r, 1)) {
        if (!need(0x86) || !BerUnsignedContent(&it[i], &r.sequence))
            return;
        ++i;
    }
    if (OptionBit(r, 2)) {
        if (!need(0x8C) || (it[i].length != 6 && it[i].length != 4))
            return;
        const uint8_t* p = it[i].buffer + it[i].position;
        r.time.ms = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        // The 4-octet form carries only the milliseconds, so the days are set to 0. The octets 00
        // 00 03 E8 give 1000 ms.
        r.time.days = it[i].length == 6 ? uint32_t(p[4] << 8 | p[5]) : 0;
        ++i;
    }
    if (OptionBit(r, 4)) {
        if (!need(0x8A))
            return;
        ItemText(it[i], r.dataSet, sizeof(r.dataSet));
        ++i;
    }
    // These fields are checked and stepped over but not stored. They must be counted all the same,
    // or the inclusion bits would be looked for at the wrong item; bit 9 stands for two items.
    if (full) {
        if (OptionBit(r, 6)) {
            if (!need(0x83))
                return;
            ++i;
        }
        if (OptionBit(r, 7)) {
            if (!need(0x89) || it[i].length != 8)
                return;
            ++i;
        }
        if (OptionBit(r, 8)) {
            if (!need(0x86))
                return;
            ++i;
        }
        if (OptionBit(r, 9)) {
            if (!need(0x86))
                return;
            ++i;
            if (!need(0x83))
                return;
            ++i;
        }
    }
    if (i >= count || !BitsOf(it[i], r.inclusion, sizeof(r.inclusion), &r.inclusionBits))
        return;
    ++i;
    int rest = count - i;
    int bit = 0;
    if (!full) {
        // Items come in pairs here: the first goes to the hook and the second is passed over. A
        // last item without a partner is ignored.
        for (int k = i; k + 1 < count; k += 2) {
            int member = NextMember(r, &bit);
            if (member < 0)
                break;
            if (ctx->onReportInclusion)
                ctx->onReportInclusion(&r, member, &it[k], ctx->hookUser);
        }
        return;
    }
    bool refs = OptionBit(r, 5), reasons = OptionBit(r, 3);
    // The references, the values and the reasons each form a block of n items. With both options
    // set, i at 5 and 6 items left, n is 2: references at 5 and 6, values at 7 and 8, reasons at 9
    // and 10. A remainder means the blocks do not line up, and the report is dropped.
    int parts = 1 + (refs ? 1 : 0) + (reasons ? 1 : 0);
    if (rest % parts)
        return;
    int n = rest / parts;
    int valuesAt = i + (refs ? n : 0);
    int reasonsAt = valuesAt + n;
    // Every entry is checked before the first one is delivered, so a malformed report does not
    // reach the hooks in part.
    for (int k = 0; k < n; ++k) {
        if (reasons && (it[reasonsAt + k].tag != 0x84 || it[reasonsAt + k].length != 2))
            return;
        if (refs && it[i + k].tag != 0x8A)
            return;
    }
    for (int k = 0; k < n; ++k) {
        // A bit is used up for each entry even when references name the members, so entries beyond
        // the set bits are dropped in both forms.
        int member = NextMember(r, &bit);
        if (member < 0)
            break;
        const BerCoder* reason = reasons ? &it[reasonsAt + k] : nullptr;
        if (refs) {
            char ref[65];
            ItemText(it[i + k], ref, sizeof(ref));
            if (ctx->onReportEntryEx)
                ctx->onReportEntryEx(&r, ref, &it[valuesAt + k], reason, ctx->hookUser);
        } else if (ctx->onReportEntry) {
            ctx->onReportEntry(&r, member, &it[valuesAt + k], reason, ctx->hookUser);
        }
    }
}

} // namespace

void DispatchInformationReport(MmsConnection* mc)
{
    TMmsAssociation* a = mc->association;
    // Without an association the connection's own client context supplies the hooks.
    TMmsClientContext* ctx = a ? a->context : mc->client;
    if (!ctx || mc->specCount == 0)
        return;
    char name[100];
    ObjectNameText(&mc->specs[0], name, 65);
    if (mc->namedList && std::strcmp(name, "RPT") == 0)
        return DecodeReport(mc, ctx, true);
    if (mc->namedList && std::strcmp(name, "RPT61850") == 0)
        return DecodeReport(mc, ctx, false);
    const auto deliver = mc->namedList ? ctx->onReportAccessResult : ctx->onReportListEntry;
    if (!deliver)
        return;
    for (int i = 0; i < mc->itemCount; ++i) {
        // A named list keeps its list name for every item. Otherwise each item takes the name of
        // its own specification, and items beyond specCount go out under the last name read.
        if (!mc->namedList && i > 0 && i < mc->specCount)
            ObjectNameText(&mc->specs[i], name, sizeof(name));
        deliver(a, name, i, &mc->items[i], ctx->hookUser);
    }
}
