// The MMS journal services answered from the journals of the directory.
#include "src/mms/MmsClient.h"
#include "src/mms/MmsDirectory.h"
#include "src/mms/MmsJournal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Days decide first, milliseconds only within the same day; the result is -1, 0 or 1.
int Compare(const TMmsBTime& a, const TMmsBTime& b)
{
    if (a.days != b.days)
        return a.days < b.days ? -1 : 1;
    if (a.ms != b.ms)
        return a.ms < b.ms ? -1 : 1;
    return 0;
}

// Decodes from a copy, so the element can be read again. On failure t does not keep its old value.
bool TimeOf(const BerCoder& element, TMmsBTime* t)
{
    BerCoder g = element;
    *t = TMmsBTime{0, 0};
    return BerGetTimeOfDay(&g, t, 0) && !g.error;
}

// Accepts identifiers of four octets or none and reports the length, because callers differ: a
// start or limit entry must have four, while an empty one is allowed in the position to continue
// after.
bool EntryOf(const BerCoder& element, RingPos* pos, int* length)
{
    uint8_t id[8] = {0};
    BerCoder c = MmsContents(element);
    *length = c.limit - c.position;
    if (*length != 4 && *length != 0)
        return false;
    BerCoder g = element;
    if (!BerGetOctets(&g, id, 4, 0))
        return false;
    *pos = EntryIdPos(id);
    return true;
}

// What Decode found in a readJournal request. The flags tell which of the values were given; a
// negative count asks for entries backwards from the start.
struct TRange {
    bool startTime = false, startEntry = false, stopTime = false, stopCount = false, after = false;
    TMmsBTime start{}, stop{}, afterTime{};
    RingPos startPos{}, afterPos{};
    int afterLength = 0;
    int32_t count = 32767;
};

// Forward from the oldest: the first entry whose time is not before t.
bool FirstNotBefore(const JournalRing* r, const TMmsBTime& t, RingPos* out)
{
    RingPos p{};
    if (!RingFirst(r, &p))
        return false;
    // Stored times need not rise from entry to entry, so this is a linear walk and not a search by
    // halves. It also ends at the write position, where EntryValid fails.
    while (EntryValid(r, p)) {
        TMmsBTime e{};
        EntryTime(r, p, &e);
        if (Compare(e, t) >= 0) {
            *out = p;
            return true;
        }
        if (!RingNext(r, &p))
            break;
    }
    return false;
}

// Backward from the newest: the first entry whose time is not after t.
bool LastNotAfter(const JournalRing* r, const TMmsBTime& t, RingPos* out)
{
    RingPos p{};
    if (!RingLast(r, &p))
        return false;
    for (;;) {
        TMmsBTime e{};
        // EntryTime checks the entry as well, so a damaged newest entry ends the search here.
        if (!EntryTime(r, p, &e))
            return false;
        if (Compare(e, t) <= 0) {
            *out = p;
            return true;
        }
        if (!EntryPrevChecked(r, &p))
            return false;
    }
}

// The request's list of variables filters the variable tags.
bool TagWanted(const BerCoder* variables, const char* tag)
{
    // No list lets every tag pass, whereas a list that is present but empty lets none pass.
    if (!variables)
        return true;
    BerCoder walk = *variables;
    BerCoder e{};
    while (MmsNextElement(&walk, &e)) {
        char want[MMS_NAME_LEN + 2];
        BerCoder g = e;
        if (BerGetString(&g, want, MMS_NAME_LEN + 1, 0) && MatchName(tag, int(std::strlen(tag)), want) == 0)
            return true;
    }
    return false;
}

// ---- stored reports

// Bit k (the most significant first) of a bit string element.
bool ReportBit(const BerCoder& element, int k)
{
    const BerCoder in = MmsContents(element);
    // The first content octet of a BER bit string holds the number of unused bits, hence the 1.
    // Bit 9 is therefore in the third content octet, shifted down by 6. A bit beyond the string
    // reads as 0.
    const uint32_t at = uint32_t(in.position) + 1 + uint32_t(k / 8);
    return at < in.limit && (in.buffer[at] >> (7 - k % 8)) & 1;
}

int ReportBitCount(const BerCoder& element)
{
    const BerCoder in = MmsContents(element);
    // Counts whole octets, so padding bits are included: three content octets give 16.
    return in.limit > in.position ? (in.limit - in.position - 1) * 8 : 0;
}

// The data set of a stored report entry ("/" name, domain "/" item or "@"
// name) as an object name.
bool DataSetName(const char* text, TObjectName* name)
{
    *name = TObjectName{};
    const char* slash = std::strchr(text, '/');
    // The prefix chooses the scope: "@ds" gives scope 2, "/ds" scope 0 and "dom/ds" scope 1 with
    // domain "dom". Text without either mark is refused, as is an empty item name.
    if (text[0] == '@') {
        name->scope = 2;
        text += 1;
    } else if (slash == text) {
        name->scope = 0;
        text += 1;
    } else if (slash) {
        const size_t d = size_t(slash - text);
        if (d > MMS_DOMAIN_LEN)
            return false;
        name->scope = 1;
        std::memcpy(name->domain, text, d);
        text = slash + 1;
    } else {
        return false;
    }
    if (std::strlen(text) > MMS_NAME_LEN)
        return false;
    std::strcpy(name->item, text);
    return name->item[0] != 0;
}

// The name of member i of the data set, "" when it has none.
std::string DataSetMemberName(MmsConnection* mc, const TObjectName* set, int i)
{
    int domain = 0, position = 0;
    const NamedVariable* list = mc ? FindNamedList(mc, set, &domain, &position) : nullptr;
    // The index comes from the inclusion bits of a stored report, and the data set may have fewer
    // members than that, so it is checked against the list's count.
    if (!list || i < 0 || uint32_t(i) >= (list->countKind & MMS_COUNT_MASK) || !list->readData)
        return std::string();
    const NamedVariable* v = VariableAt(mc, static_cast<const MmsVarRef*>(list->readData)[i]);
    if (!v || !v->name)
        return std::string();
    // The name is cut at the first "!" or "*".
    return std::string(v->name, std::strcspn(v->name, "!*"));
}

// The members of a stored report entry (the report PDU as it was sent: an
// optional session header, presentation user data, the information report)
// as variable SEQUENCEs written backwards into c, in member order; 0 octets
// when none passes the filter or the PDU is no report.
uint16_t StoredReportMembers(MmsConnection* mc, const char* dataSet, const uint8_t* pdu, uint32_t n,
                             const BerCoder* variables, BerCoder* c)
{
    if (n >= 4 && pdu[0] == 1 && pdu[1] == 0 && pdu[2] == 1 && pdu[3] == 0) {
        pdu += 4;
        n -= 4;
    }
    // The decoder takes a 16-bit length, so a longer PDU cannot be handed to it.
    if (n == 0 || n > 0xFFFF)
        return 0;
    BerCoder in{};
    BerInitDecoder(&in, pdu, uint16_t(n));
    BerCoder e{}, mms{};
    if (!MmsNextElement(&in, &e))
        return 0;
    // Tag 0x60 holds the MMS PDU directly. Tag 0x61 is fully encoded presentation data, where the
    // PDU sits in field 0xA0 of a PDV list, behind the context identifier.
    if (MmsTagOf(e) == 0x60) {
        mms = MmsContents(e);
    } else if (MmsTagOf(e) == 0x61) {
        BerCoder list = MmsContents(e), pdv{}, f{};
        if (!MmsNextElement(&list, &pdv) || MmsTagOf(pdv) != 0x30)
            return 0;
        BerCoder fields = MmsContents(pdv);
        bool found = false;
        while (!found && MmsNextElement(&fields, &f))
            if (MmsTagOf(f) == 0xA0) {
                mms = MmsContents(f);
                found = true;
            }
        if (!found)
            return 0;
    } else {
        return 0;
    }
    BerCoder unconfirmed{}, report{}, part{};
    // 0xA3 is the unconfirmed PDU of MMS and 0xA0 inside it the information report.
    if (!MmsNextElement(&mms, &unconfirmed) || MmsTagOf(unconfirmed) != 0xA3)
        return 0;
    BerCoder u = MmsContents(unconfirmed);
    if (!MmsNextElement(&u, &report) || MmsTagOf(report) != 0xA0)
        return 0;
    BerCoder body = MmsContents(report), results{};
    bool haveResults = false;
    // The last 0xA0 wins: a variable specification given as a list has the same tag and stands
    // before the access results.
    while (MmsNextElement(&body, &part))
        if (MmsTagOf(part) == 0xA0) {
            results = MmsContents(part);
            haveResults = true;
        }
    if (!haveResults)
        return 0;
    std::vector<BerCoder> items;
    BerCoder item{};
    while (items.size() < 2000 && MmsNextElement(&results, &item))
        items.push_back(item);
    // A report starts with its identifier and the option fields; at least the inclusion bit string
    // has to follow.
    if (results.error || items.size() < 3 || MmsTagOf(items[1]) != 0x84)
        return 0;
    // The header items the option fields announce, then the inclusion bits.
    const BerCoder& options = items[1];
    size_t next = 2;
    // Each of these option bits announces one header item, and bit 9 (segmentation) two. With bits
    // 1, 2 and 4 set, next becomes 5 and items[5] has to be the inclusion bit string.
    for (int k : {1, 2, 4, 6, 7, 8})
        next += ReportBit(options, k) ? 1 : 0;
    next += ReportBit(options, 9) ? 2 : 0;
    if (next >= items.size() || MmsTagOf(items[next]) != 0x84)
        return 0;
    const BerCoder& inclusion = items[next++];
    const bool references = ReportBit(options, 5);
    // Behind the inclusion bits come all references (option bit 5), then all values, then all
    // reasons (option bit 3). With both options 12 remaining items mean 4 members: references at
    // next, values from next + 4. A remainder shows that the layout does not match, and the report
    // is given up.
    const size_t parts = 1 + (references ? 1 : 0) + (ReportBit(options, 3) ? 1 : 0);
    const size_t rest = items.size() - next;
    if (rest % parts)
        return 0;
    const size_t members = rest / parts;
    const size_t firstValue = next + (references ? members : 0);
    TObjectName set{};
    // The directory is asked for names only when the report carries no references of its own.
    const bool named = !references && DataSetName(dataSet, &set);
    struct TMember {
        std::string tag;
        const BerCoder* value;
    };
    std::vector<TMember> out;
    int bit = -1;
    const int bits = ReportBitCount(inclusion);
    for (size_t i = 0; i < members; ++i) {
        // Moves to the next set inclusion bit, whose number is the member's index in the data set.
        // For inclusion bits 0101 the first value belongs to member 1 and the second to member 3.
        do
            ++bit;
        while (bit < bits && !ReportBit(inclusion, bit));
        if (bit >= bits)
            break;
        std::string tag;
        if (references) {
            const BerCoder& r = items[next + i];
            if (MmsTagOf(r) != 0x8A)
                return 0;
            const BerCoder text = MmsContents(r);
            tag.assign(reinterpret_cast<const char*>(text.buffer + text.position),
                       text.limit - text.position);
            // Drops the domain in front of the slash: "LD/LLN0" becomes "LLN0". A reference that
            // ends with its slash is kept whole.
            const size_t slash = tag.find('/');
            if (slash != std::string::npos && slash + 1 < tag.size())
                tag = tag.substr(slash + 1);
        } else if (named) {
            tag = DataSetMemberName(mc, &set, bit);
        }
        // A member without a usable name cannot be sent as a tagged variable, so it is left out
        // like one the filter rejects.
        if (tag.empty() || tag.size() > MMS_NAME_LEN || !TagWanted(variables, tag.c_str()))
            continue;
        out.push_back(TMember{tag, &items[firstValue + i]});
    }
    uint32_t total = 0;
    // The encoder writes from the end to the front, so the last member goes first, and within each
    // member the value goes before its tag name.
    for (size_t i = out.size(); i-- > 0;) {
        const BerCoder& v = *out[i].value;
        uint16_t m =
            BerPutTagLength(0xA1, BerPutOctets(v.buffer + v.position, uint32_t(v.limit - v.position), c), c);
        m = uint16_t(m + BerPutTagLength(0x80, BerPutString(out[i].tag.c_str(), c), c));
        total += BerPutTagLength(0x30, m, c);
    }
    return c->error ? 0 : uint16_t(total);
}

// One journal entry written backwards into c; 0 when it does not fit or is damaged.
uint16_t EncodeEntry(MmsConnection* mc, const JournalRing* r, RingPos p, const BerCoder* variables,
                     BerCoder* c)
{
    uint32_t w[4];
    static uint8_t text[JOURNAL_ANNOTATION_MAX + MMS_NAME_LEN + 40];
    static uint8_t data[8192];
    EntryPart parts[3] = {{reinterpret_cast<uint8_t*>(w), 16, 0, 0},
                          {text, sizeof(text) - 1, 1, 0},
                          {data, sizeof(data), 0, 0}};
    int n = 3;
    // The first pass reads only the header and the text, because an annotation has no third part
    // and asking for it would fail. The other kinds are then read again with their data.
    if (!EntryParts(r, p, parts, 2))
        return 0;
    if (w[0] != JOURNAL_ANNOTATION && !EntryParts(r, p, parts, n))
        return 0;
    // EntryParts leaves no NUL when it had to cut the text.
    text[sizeof(text) - 1] = 0;
    TMmsBTime t{w[2], w[3]};
    uint16_t form;
    if (w[0] == JOURNAL_ANNOTATION) {
        form = BerPutTagLength(0x83, BerPutString(reinterpret_cast<char*>(text), c), c);
    } else {
        uint16_t vars = 0;
        // A variable the filter rejects leaves vars at 0. The entry still goes out with its
        // identifier and time, but with an empty variable list.
        if (w[0] == JOURNAL_VARIABLE && TagWanted(variables, reinterpret_cast<char*>(text))) {
            uint16_t v = BerPutTagLength(0xA1, BerPutOctets(data, parts[2].got, c), c);
            v = uint16_t(v + BerPutTagLength(0x80, BerPutString(reinterpret_cast<char*>(text), c), c));
            vars = BerPutTagLength(0x30, v, c);
        } else if (w[0] == JOURNAL_REPORT) {
            vars = StoredReportMembers(mc, reinterpret_cast<char*>(text), data, parts[2].got, variables, c);
        }
        form = BerPutTagLength(0xA2, BerPutTagLength(0xA1, vars, c), c);
    }
    // Written back to front: the time lands before the form, then come the empty originating
    // application (0xA1) and the entry identifier (0x80), which ends up first in the entry.
    uint16_t content = uint16_t(form + BerPutTagLength(0x80, BerPutTimeOfDay(&t, 6, c), c));
    uint16_t e = BerPutTagLength(0xA2, content, c);
    e = uint16_t(e + BerPutTagLength(0xA1, BerPutTagLength(0x30, 0, c), c));
    uint8_t id[4];
    EntryIdOf(p, id);
    e = uint16_t(e + BerPutTagLength(0x80, BerPutOctets(id, 4, c), c));
    e = BerPutTagLength(0x30, e, c);
    return c->error ? 0 : e;
}

// The room an answer may take in the output: the negotiated PDU size less
// the headers put in front of the body.
uint32_t AnswerRoom(MmsConnection* mc)
{
    // The output fills towards its front, so its position tells how much is still free. A PDU size
    // of 8000 allows 7960 and a position of 5060 allows 5000; the smaller one, 5000, is the
    // result.
    uint32_t pdu = NegotiatedPduSize(mc);
    uint32_t room = pdu > 40 ? pdu - 40 : 0;
    uint32_t have = mc->out.position > 60 ? mc->out.position - 60u : 0;
    return room < have ? room : have;
}

// Works on a copy of the request. Elements with other tags, such as the journal name, are passed
// over. It fails on a start entry that is not a four-octet identifier or on a damaged outer list;
// a time that cannot be decoded merely counts as not given.
bool Decode(BerCoder* request, TRange* g, BerCoder* variables, bool* hasVariables)
{
    BerCoder walk = *request;
    BerCoder e{};
    *hasVariables = false;
    while (MmsNextElement(&walk, &e)) {
        uint16_t tag = MmsTagOf(e);
        BerCoder in = MmsContents(e);
        BerCoder x{};
        if (tag == 0xA1 && MmsNextElement(&in, &x)) {
            if (MmsTagOf(x) == 0x80)
                g->startTime = TimeOf(x, &g->start);
            else if (MmsTagOf(x) == 0x81) {
                int len;
                g->startEntry = EntryOf(x, &g->startPos, &len) && len == 4;
                if (!g->startEntry)
                    return false;
            }
        } else if (tag == 0xA2 && MmsNextElement(&in, &x)) {
            if (MmsTagOf(x) == 0x80)
                g->stopTime = TimeOf(x, &g->stop);
            else if (MmsTagOf(x) == 0x81) {
                BerCoder v = x;
                g->stopCount = BerGetInteger(&v, &g->count, 0) == 1;
            }
        } else if (tag == 0xA4) {
            *variables = in;
            *hasVariables = true;
        } else if (tag == 0xA5) {
            bool time = false, entry = false;
            while (MmsNextElement(&in, &x)) {
                if (MmsTagOf(x) == 0x80)
                    time = TimeOf(x, &g->afterTime);
                else if (MmsTagOf(x) == 0x81)
                    entry = EntryOf(x, &g->afterPos, &g->afterLength);
            }
            // Continuing after an entry needs both its time and its identifier; with one of them
            // alone the request is served from the start of the range.
            g->after = time && entry;
        }
    }
    return walk.error == 0;
}

} // namespace

int ReadJournal(MmsConnection* mc, Journal* j, BerCoder* request)
{
    BerCoder* c = &mc->out;
    // Held to the end, because an append in between could drop the entries that start, stop and p
    // refer to.
    std::lock_guard<std::recursive_mutex> lock(j->mutex);
    const JournalRing* r = &j->ring;
    TRange g;
    BerCoder variables{};
    bool hasVariables = false;
    if (!Decode(request, &g, &variables, &hasVariables)) {
        c->error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    RingPos start{}, stop{};
    // Set when the range selects nothing. Like an empty journal, this leads to an answer with an
    // empty list, whereas a position that is no valid entry is answered with an error.
    bool failed = false;
    bool empty = CountEntries(r) == 0;
    if (!empty) {
        // Start entry.
        if (g.startEntry) {
            start = g.startPos;
        } else if (g.startTime) {
            // The direction decides on which side of the start time the first entry is taken. With
            // entries at 10, 20 and 30, a start of 25 and a stop of 12, the walk runs backward and
            // starts at 20; forward it would start at 30.
            bool backward = (g.stopTime && Compare(g.stop, g.start) < 0) || (g.stopCount && g.count < 0);
            failed = backward ? !LastNotAfter(r, g.start, &start) : !FirstNotBefore(r, g.start, &start);
        } else {
            RingFirst(r, &start);
        }
        // Stop entry.
        if (!failed && EntryValid(r, start)) {
            if (g.stopCount) {
                if (g.count == 0) {
                    failed = true;
                } else {
                    stop = start;
                    // The start entry counts as the first one, so a count of 3 takes two steps.
                    // Forward the walk ends early at the newest entry; a backward count that
                    // reaches past the oldest selects nothing.
                    int32_t steps = (g.count > 0 ? g.count : -g.count) - 1;
                    for (int32_t k = 0; k < steps && !failed; ++k) {
                        if (g.count > 0) {
                            if (!EntryNextChecked(r, &stop))
                                break; // stops at the newest
                        } else if (!EntryPrevChecked(r, &stop)) {
                            failed = true;
                        }
                    }
                }
            } else if (g.stopTime) {
                TMmsBTime st{};
                EntryTime(r, start, &st);
                // Compared with the time of the entry found, not with the requested start, since
                // the two may differ.
                if (Compare(g.stop, st) >= 0) {
                    failed = !LastNotAfter(r, g.stop, &stop);
                } else {
                    // The range lies between two entries. With entries at 10 and 20, a start of 12
                    // and a stop of 18, the start entry is 20; without this test the search from
                    // 18 would also find 20 and send an entry outside the range.
                    if (g.startTime && Compare(g.start, g.stop) <= 0)
                        failed = true;
                    else
                        failed = !FirstNotBefore(r, g.stop, &stop);
                }
            } else {
                RingLast(r, &stop);
            }
        }
        // Catches a start identifier whose entry has since been dropped from the ring, and damaged
        // entries.
        if (!failed && (!EntryValid(r, start) || !EntryValid(r, stop))) {
            c->error |= MMS_OUT_NOT_FOUND;
            return -1;
        }
    }
    // The entries go forward into the output behind room for the headers.
    uint16_t savedPosition = c->position;
    uint32_t room = AnswerRoom(mc);
    uint32_t written = 0;
    bool more = false;
    static uint8_t scratch[9000];
    uint16_t gap = 64;
    if (!empty && !failed) {
        int dir = RingCompare(r, start, stop) <= 0 ? 1 : -1;
        RingPos p = start;
        bool skipping = false;
        if (g.after && dir > 0) {
            TMmsBTime at{};
            // The entry to continue after must still exist, carry the given time and not lie
            // before the start; otherwise nothing is skipped and the answer begins at the start of
            // the range. An empty identifier continues by time alone.
            if (g.afterLength == 4 && EntryValid(r, g.afterPos) && EntryTime(r, g.afterPos, &at) &&
                Compare(at, g.afterTime) == 0 && RingCompare(r, g.afterPos, start) >= 0)
                skipping = true;
            else if (g.afterLength == 0)
                skipping = true;
        }
        // Counts entries sent, not entries skipped. The stop position was fixed earlier, so with a
        // count of 5 and two entries skipped at most three are sent.
        int32_t limit = g.stopCount ? (g.count > 0 ? g.count : -g.count) : 0x7FFFFFFF;
        int32_t taken = 0;
        for (;;) {
            bool last = RingCompare(r, p, stop) == 0;
            if (skipping) {
                TMmsBTime at{};
                EntryTime(r, p, &at);
                if (g.afterLength == 4) {
                    // The named entry ends the skipping but is itself still passed over, as the
                    // client already has it.
                    if (RingCompare(r, p, g.afterPos) == 0)
                        skipping = false;
                    goto next;
                }
                if (Compare(at, g.afterTime) <= 0)
                    goto next;
                skipping = false;
            }
            {
                BerCoder e{};
                BerInitEncoder(&e, scratch, sizeof(scratch));
                uint16_t n = EncodeEntry(mc, r, p, hasVariables ? &variables : nullptr, &e);
                // An entry is sent whole or not at all. The first one that cannot be added ends
                // the list and sets the flag that more follows, and the client can continue after
                // the last entry it received.
                if (!n || written + n > room) {
                    more = true;
                    break;
                }
                std::memcpy(c->buffer + gap + written, BerEncodedData(&e), n);
                written += n;
                if (++taken >= limit)
                    break;
            }
        next:
            if (last)
                break;
            if (dir > 0 ? !EntryNextChecked(r, &p) : !EntryPrevChecked(r, &p))
                break;
        }
    }
    // Move the entries to the backward cursor.
    std::memmove(c->buffer + savedPosition + 1 - written, c->buffer + gap, written);
    // The last octet of the entries now lies at the old cursor, and the cursor stands just before
    // the first one. With a position of 5000 and 300 octets written they fill 4701 to 5000 and the
    // cursor becomes 4700. The headers can then be put in front as usual.
    c->position = uint16_t(savedPosition - written);
    uint16_t body = 0;
    // Written before the list header, so it follows the list in the answer. It is left out when
    // nothing more follows, as false is its default.
    if (more)
        body = BerPutTagLength(0x81, BerPutOctet(0xFF, c), c);
    body = uint16_t(body + BerPutTagLength(0xA0, written, c));
    return c->error ? -1 : BerPutTagLength(0xBF41, body, c);
}

int WriteJournal(MmsConnection* mc, Journal* j, BerCoder* request)
{
    BerCoder* c = &mc->out;
    BerCoder walk = *request;
    BerCoder e{}, list{};
    bool have = false;
    while (MmsNextElement(&walk, &e))
        if (MmsTagOf(e) == 0xA1) {
            list = MmsContents(e);
            have = true;
        }
    // The list of entries is mandatory, so its absence counts as a malformed request.
    if (!have || walk.error) {
        c->error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    BerCoder entry{};
    // Entries are stored while the list is being decoded. If a later one is malformed, the request
    // fails but the entries before it stay in the journal. The lock is taken for each append, so
    // entries of other writers may come in between.
    while (MmsNextElement(&list, &entry)) {
        if (MmsTagOf(entry) != 0x30) {
            c->error |= MMS_OUT_BAD_PDU;
            return -1;
        }
        BerCoder in = MmsContents(entry);
        BerCoder f{};
        // Applies to the fields that follow it in the entry; without a time element the entry is
        // stored with 0/0.
        TMmsBTime t{0, 0};
        bool stored = false;
        while (MmsNextElement(&in, &f)) {
            uint16_t tag = MmsTagOf(f);
            if (tag == 0x80) {
                TimeOf(f, &t);
            } else if (tag == 0xA1) {
                // additional detail: skipped
            } else if (tag == 0x83) {
                char text[JOURNAL_ANNOTATION_MAX + 1];
                BerCoder g = f;
                BerGetString(&g, text, JOURNAL_ANNOTATION_MAX, 0);
                AppendAnnotation(j, 0, text, &t);
                stored = true;
            } else if (tag == 0xA2) {
                BerCoder d = MmsContents(f);
                BerCoder x{};
                while (MmsNextElement(&d, &x)) {
                    if (MmsTagOf(x) == 0xA0)
                        continue; // event: skipped
                    if (MmsTagOf(x) != 0xA1) {
                        c->error |= MMS_OUT_BAD_PDU;
                        return -1;
                    }
                    BerCoder vars = MmsContents(x);
                    BerCoder v{};
                    // Each variable becomes a journal entry of its own, and those from one written
                    // entry share its time. An entry with three variables therefore adds three to
                    // the count that ReportJournalStatus gives.
                    while (MmsNextElement(&vars, &v)) {
                        BerCoder vin = MmsContents(v);
                        BerCoder tagEl{}, valEl{};
                        if (MmsTagOf(v) != 0x30 || !MmsNextElement(&vin, &tagEl) || MmsTagOf(tagEl) != 0x80 ||
                            !MmsNextElement(&vin, &valEl) || MmsTagOf(valEl) != 0xA1) {
                            c->error |= MMS_OUT_BAD_PDU;
                            return -1;
                        }
                        char tagText[MMS_NAME_LEN + 1];
                        BerCoder g = tagEl;
                        BerGetString(&g, tagText, MMS_NAME_LEN, 0);
                        BerCoder value = MmsContents(valEl);
                        // The value is stored as the complete encoded element inside 0xA1, tag and
                        // length included, so EncodeEntry can put it back without knowing its
                        // type.
                        AppendVariable(j, 0, tagText, &t, value.buffer + value.position,
                                       uint32_t(value.limit - value.position));
                    }
                }
                stored = true;
            } else {
                c->error |= MMS_OUT_BAD_PDU;
                return -1;
            }
        }
        // An entry needs an annotation or a data form; one with only a time is refused.
        if (!stored || in.error) {
            c->error |= MMS_OUT_BAD_PDU;
            return -1;
        }
    }
    if (list.error) {
        c->error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    return BerPutTagLength(0x9F42, 0, c);
}

int InitializeJournal(MmsConnection* mc, Journal* j, BerCoder* request)
{
    BerCoder* c = &mc->out;
    // Held over counting and deleting, so the number reported matches what was removed.
    std::lock_guard<std::recursive_mutex> lock(j->mutex);
    BerCoder walk = *request;
    BerCoder e{};
    bool hasTime = false, hasEntry = false;
    TMmsBTime limit{0, 0};
    RingPos entry{};
    while (MmsNextElement(&walk, &e)) {
        if (MmsTagOf(e) != 0xA1)
            continue;
        BerCoder in = MmsContents(e);
        BerCoder x{};
        while (MmsNextElement(&in, &x)) {
            if (MmsTagOf(x) == 0x80)
                hasTime = TimeOf(x, &limit);
            else if (MmsTagOf(x) == 0x81) {
                int len;
                hasEntry = EntryOf(x, &entry, &len) && len == 4;
            }
        }
    }
    uint32_t deleted = 0;
    if (!hasTime) {
        // Counted first, as the reset leaves nothing to count.
        deleted = CountEntries(&j->ring);
        ResetRing(&j->ring, j->ring.buffer, j->ring.size);
        j->cleared = 0;
    } else {
        RingPos p{};
        // Deletes from the oldest entry on, up to and including the limiting time. With times 10,
        // 20, 20, 30 and a limit of 20 three entries go; if the identifier of the first 20 is
        // given too, only two go. The walk ends at the first later time, even if older times
        // follow it.
        while (RingFirst(&j->ring, &p) && EntryValid(&j->ring, p)) {
            TMmsBTime t{};
            EntryTime(&j->ring, p, &t);
            if (Compare(t, limit) > 0)
                break;
            bool isLimit = hasEntry && RingCompare(&j->ring, p, entry) == 0 && Compare(t, limit) == 0;
            // A drop that fails leaves the read position where it is, so going on would loop
            // forever.
            if (!RingDropOldest(&j->ring))
                break;
            ++deleted;
            if (isLimit)
                break;
        }
    }
    return BerPutTagLength(0x9F43, BerPutUnsignedContent(deleted, c), c);
}

int ReportJournalStatus(MmsConnection* mc, Journal* j)
{
    BerCoder* c = &mc->out;
    std::lock_guard<std::recursive_mutex> lock(j->mutex);
    // Says that the journal cannot be deleted through MMS. It is written first and so follows the
    // entry count in the answer.
    uint16_t n = BerPutTagLength(0x81, BerPutOctet(0, c), c);
    n = uint16_t(n + BerPutTaggedUnsigned(0x80, CountEntries(&j->ring), c));
    return BerPutTagLength(0xBF44, n, c);
}

int ServeJournalRequest(MmsConnection* mc, uint16_t tag, BerCoder* request)
{
    BerCoder name{};
    bool found = false;
    BerCoder walk = *request;
    BerCoder e{};
    // The status request consists of the object name itself, while the other three services wrap
    // it in element 0xA0.
    if (tag == 0xBF44) {
        found = MmsNextElement(&walk, &name);
    } else if (MmsNextElement(&walk, &e) && MmsTagOf(e) == 0xA0) {
        BerCoder in = MmsContents(e);
        found = MmsNextElement(&in, &name);
    }
    TObjectName n{};
    BerCoder item{};
    if (!found || !DecodeObjectName(name, &n, &item)) {
        mc->out.error |= MMS_OUT_BAD_PDU;
        return -1;
    }
    // Only the item part of the name is used for the search. The walk above ran on a copy, so the
    // service decodes the request from its beginning.
    Journal* j = FindJournal(mc, &item);
    if (!j) {
        // An unknown journal is answered object-non-existent, not left unanswered.
        mc->out.error |= MMS_OUT_NOT_FOUND;
        return -1;
    }
    switch (tag) {
    case 0xBF41: return ReadJournal(mc, j, request);
    case 0xBF42: return WriteJournal(mc, j, request);
    case 0xBF43: return InitializeJournal(mc, j, request);
    case 0xBF44: return ReportJournalStatus(mc, j);
    // Sets no error flag, so callers should pass only the four tags above.
    default: return -1;
    }
}
