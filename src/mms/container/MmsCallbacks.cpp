// The handlers of the container's requests and the IEC 61850 reads and
// writes: values go into the caller's result buffers, every answer becomes
// a trace line and the status word, unexpected values an event.
#include "src/mms/container/DataText.h"
#include "src/mms/container/MmsContainer.h"

#include "OrvCommon/EventLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Number under which LogValueEvent files the events of this unit; the code and the level say which
// case it was.
constexpr int kMessageMmsValue = 10518;
constexpr int kLineSize = 256;

// Without a message view the mask is 0, so the tests on it fail and the detailed lines are not
// even formatted.
uint16_t DisplayMask()
{
    return g_pMsgView ? g_pMsgView->DisplayMask() : 0;
}

void LogValueEvent(const char* line, int code, uint8_t level, int location)
{
    TLogEvent ev(kFunctionCommTransaction);
    ev.SetText(0, line);
    ev.LogError(level, location, code, kMessageMmsValue, 0);
}

// Accepts a text only when strtof consumes it to the end: "1.5" gives 1.5, while "1.5a" stops at
// the a and is refused. *out is written on failure too, so the caller passes a local and copies it
// after success.
bool ParseFloat(const std::string& s, float* out)
{
    char* end = nullptr;
    *out = std::strtof(s.c_str(), &end);
    return !s.empty() && end != s.c_str() && *end == 0;
}

bool ParseInt(const std::string& s, int32_t* out)
{
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // The range test stands in for the narrowing to 32 bits: where long has 64 bits, 2147483648
    // parses well but is refused here instead of turning negative.
    if (s.empty() || end == s.c_str() || *end != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int32_t(v);
    return true;
}

// Stores a value that fits its object request; false otherwise.
bool StoreValue(const BerCoder* v, const TIECObjectRequest* r)
{
    // The identify and status requests start with a null result, which SetResultBuffer fills;
    // until then their values are only printed.
    if (!r->result)
        return false;
    // The coder stands behind tag and length, so position is the first content octet and length
    // counts the content alone.
    const uint8_t* p = v->buffer + v->position;
    const uint16_t n = v->length;
    switch (v->tag) {
    case 0x83:
        // The class asked for must match the tag received, because it also tells the type behind
        // the untyped result pointer. A boolean takes a whole int32_t there, and any non-zero
        // octet becomes 1.
        if (r->varClass != TIECobjects::CLASS_BOOL || n != 1)
            return false;
        *static_cast<int32_t*>(r->result) = p[0] ? 1 : 0;
        return true;
    case 0x85: {
        int32_t value;
        if (r->varClass != TIECobjects::CLASS_INT || !BerIntegerContent(v, &value))
            return false;
        *static_cast<int32_t*>(r->result) = value;
        return true;
    }
    case 0x8A: {
        if (n > 100)
            return false;
        std::string s(reinterpret_cast<const char*>(p), n);
        // A visible string carries either a number with a fraction or a whole one, and the
        // requested class picks the parser: "2.10" for CLASS_FLOAT stores 2.1, "0123" for
        // CLASS_NUMSTR stores 123 because the base is fixed at ten.
        if (r->varClass == TIECobjects::CLASS_FLOAT) {
            float f;
            if (!ParseFloat(s, &f))
                return false;
            *static_cast<float*>(r->result) = f;
            return true;
        }
        if (r->varClass == TIECobjects::CLASS_NUMSTR) {
            int32_t i;
            if (!ParseInt(s, &i))
                return false;
            *static_cast<int32_t*>(r->result) = i;
            return true;
        }
        return false;
    }
    case 0x8C: {
        if (r->varClass != TIECobjects::CLASS_DATETIME || (n != 6 && n != 4))
            return false;
        // The first four octets are the time of day, the last two the day count, high octet first:
        // 36 B0 is 0x36B0, day 14000. The form of four octets has no date and gets day 0.
        TMmsBTime b{ReadBe32(p), n == 6 ? uint32_t(p[4] << 8 | p[5]) : 0};
        TCalendarTime t{};
        // Converts into a local first, so a time that cannot be converted leaves the caller's
        // buffer as it was.
        if (!BTimeToCalendar(&b, &t))
            return false;
        *static_cast<TCalendarTime*>(r->result) = t;
        return true;
    }
    case 0x91: {
        if (r->varClass != TIECobjects::CLASS_DATETIME || n != 8)
            return false;
        // The fraction of a second has three octets and is moved to the top of a 32-bit word: 80
        // 00 00 becomes 0x80000000, one half. The eighth octet, the time quality, is passed on
        // unchanged.
        TMmsUtcTime u{ReadBe32(p), (uint32_t(p[4]) << 16 | uint32_t(p[5]) << 8 | p[6]) << 8, p[7]};
        TCalendarTime t{};
        if (!UtcTimeToCalendar(&u, &t))
            return false;
        *static_cast<TCalendarTime*>(r->result) = t;
        return true;
    }
    default: return false;
    }
}

// Copes with a null association and with one that has no connection yet; the number is then traced
// as 0.
void TraceResponseHeader(TMmsAssociation* a)
{
    MmsConnection* mc = a ? a->connection : nullptr;
    char line[160];
    std::snprintf(line, sizeof(line), "  response #%lu:", static_cast<unsigned long>(mc ? mc->invokeId : 0));
    StackTrace(line, MMS_TRACE_DEBUG);
    if (DisplayMask() & 256) {
        std::snprintf(line, sizeof(line), "Server name: %.120s", a && a->name[0] ? a->name : "(Unknown)");
        StackTrace(line, 256);
    }
}

// Runs for each item of a read that ReadObjects has sent. user is the TIECObjectRequest of that
// item, whose result buffer StoreValue fills; with a null user the value goes to the event log
// instead.
void OnReadItem(TMmsAssociation*, TMmsRequestItem* item, int call, const BerCoder* value, void* user,
                int error)
{
    if (call != 1)
        return;
    char line[kLineSize];
    std::snprintf(line, sizeof(line), "%s/%s =", item->name.domain, item->name.item);
    // A missing value without an error code is reported as MMS_E_NO_REQUEST. ClientErrorText
    // traces the line and sets the status word itself, hence the return without a further trace.
    if (error || !value) {
        ClientErrorText(error ? error : MMS_E_NO_REQUEST, line, sizeof(line));
        return;
    }
    char printed[kLineSize] = "";
    int accessError = 0;
    // accessError comes back as the code plus 1, so that 0 can mean "no failure" although 0 is
    // itself a valid DataAccessError; the 1 is taken off again below.
    PrintData(value, printed, sizeof(printed), &accessError, false);
    if (DisplayMask() & MMS_TRACE_DEBUG) {
        // Twice the line size, because the object's name stands in front of a printed value that
        // may fill a whole line by itself.
        char debug[kLineSize * 2];
        std::snprintf(debug, sizeof(debug), "%s/%s =%s", item->name.domain, item->name.item, printed);
        StackTrace(debug, MMS_TRACE_DEBUG);
    }
    const TIECObjectRequest* r = static_cast<const TIECObjectRequest*>(user);
    if (r) {
        // accessError is tested first: the content of a failure item is an error code and must not
        // reach the result buffer as a value.
        if (!accessError && StoreValue(value, r)) {
            AppendText(line, " ", sizeof(line));
            AppendText(line, printed, sizeof(line));
        } else {
            line[0] = 0;
            AppendText(line, "MMS value=", sizeof(line));
            AppendText(line, printed, sizeof(line));
        }
    } else {
        // The event text is cut to 118 characters and closed by hand, since memcpy copies no
        // terminator.
        const size_t n = std::min<size_t>(std::strlen(printed), 118);
        std::memcpy(line, printed, n);
        line[n] = 0;
        LogValueEvent(line, 1, 18, 53600);
    }
    if (accessError) {
        AppendText(line, "  ", sizeof(line));
        AppendText(line, DataAccessErrorText(accessError - 1), sizeof(line));
        // Must follow DataAccessErrorText, which sets the status word to 1288 as a side effect; in
        // the other order a failed read would end with 1288 instead of MMS_STATUS_FAILED.
        SetMmsStatus(MMS_STATUS_FAILED);
        LogValueEvent(line, int(MMS_STATUS_FAILED), 17, 53601);
    } else {
        SetMmsStatus(0);
    }
    StackTrace(line, MMS_TRACE_COMMANDS);
}

// The request-level calls of Read and Write: the begin call traces the
// response header, the end call a failure of the whole request.
void OnItemsConfirm(TMmsAssociation* a, int action, int error)
{
    if (action == MMS_ACTION_BEGIN) {
        TraceResponseHeader(a);
        return;
    }
    // An end call without error leaves the status word as the item handlers set it, so the outcome
    // of the last item handled stands.
    if (error) {
        char line[kLineSize] = "";
        ClientErrorText(error, line, sizeof(line));
    }
}

void OnReadConfirm(TMmsAssociation* a, TMmsRequest*, const TMmsResult* result, void*, int error)
{
    // A missing result counts as the end call, so that its error is still reported.
    OnItemsConfirm(a, result ? result->action : MMS_ACTION_END, error);
}

void OnWriteItem(TMmsAssociation*, TMmsRequestItem* item, int call, const BerCoder* value, void*, int error)
{
    if (call != 1)
        return;
    char line[kLineSize];
    std::snprintf(line, sizeof(line), "%s/%s -> ", item->name.domain, item->name.item);
    if (error || !value) {
        ClientErrorText(error ? error : MMS_E_NO_REQUEST, line, sizeof(line));
        return;
    }
    // Three outcomes share one number: 0 is success, a positive r is the access error plus 1 (4
    // stands for code 3), and a negative r means no readable answer, which is passed on as code
    // -1.
    int r = GetAccessResult(value);
    if (r == 0) {
        AppendText(line, "SUCCESS", sizeof(line));
        SetMmsStatus(0);
    } else {
        // The failure branch sets no status of its own: DataAccessErrorText has already put 1288
        // there.
        AppendText(line, DataAccessErrorText(r > 0 ? r - 1 : -1), sizeof(line));
    }
    StackTrace(line, MMS_TRACE_COMMANDS);
}

void OnWriteConfirm(TMmsAssociation* a, TMmsRequest*, const TMmsResult* result, void*, int error)
{
    int action = result ? result->action : MMS_ACTION_END;
    // An action that is neither begin nor end is only traced; its error code is not looked at and
    // the status word stays.
    if (action != MMS_ACTION_BEGIN && action != MMS_ACTION_END) {
        char line[kLineSize];
        std::snprintf(line, sizeof(line), "Unknown write service action: %d ", action);
        StackTrace(line, MMS_TRACE_COMMANDS);
        return;
    }
    OnItemsConfirm(a, action, error);
}

// Encoder callback for the write items: arg is the value in the text form of DataText.h, and the
// result is the count of octets written or 0 on a format error.
uint16_t EncodeWriteValue(BerCoder* c, void* arg)
{
    const char* text = static_cast<const char*>(arg);
    if (!text)
        return ScanDataText(c, nullptr);
    // ScanDataText cuts the text in place, and callers pass string literals such as "T", which
    // must not be written to; hence the copy. With the terminator, 1023 characters is the longest
    // text.
    char copy[1024];
    if (std::strlen(text) >= sizeof(copy)) {
        StackTrace("Bad Data Format (Bad String Length)!", MMS_TRACE_DEBUG);
        return 0;
    }
    std::strcpy(copy, text);
    return ScanDataText(c, copy);
}

void OnGetNameListConfirm(TMmsAssociation* a, TMmsRequest*, const TMmsResult* result, void* user, int error)
{
    TraceResponseHeader(a);
    char line[kLineSize];
    std::snprintf(line, sizeof(line), "getNameList response %ld",
                  long(a && a->connection ? a->connection->invokeId : 0));
    StackTrace(line, MMS_TRACE_DEBUG);
    char* buffer = static_cast<char*>(user);
    // Cleared before the error check, so a failed request leaves an empty list and not the names
    // of an earlier one. The buffer must hold at least 100 octets.
    if (buffer)
        std::memset(buffer, 0, 100);
    if (error || !result) {
        line[0] = 0;
        ClientErrorText(error ? error : MMS_E_NO_REQUEST, line, sizeof(line));
        return;
    }
    // Walks a copy of the coder whose limit is the end of the list, so that reading cannot run on
    // into what follows the names in the PDU.
    BerCoder c = result->list;
    c.limit = uint16_t(result->list.position + result->list.length);
    size_t used = 0;
    int count = 0;
    char name[130];
    while (c.position < c.limit && BerGetString(&c, name, sizeof(name) - 1, 0x1A)) {
        size_t n = std::strlen(name);
        // Names are packed one behind the other, each with its terminator: "AB" and "CDE" take 3
        // and 4 octets, so used ends at 7. A name that no longer fits in the 100 octets is left
        // out of the buffer but still traced and counted.
        if (buffer && used + n + 1 <= 100) {
            std::memcpy(buffer + used, name, n + 1);
            used += n + 1;
        }
        StackTrace(name, MMS_TRACE_COMMANDS);
        ++count;
    }
    std::snprintf(line, sizeof(line), " retrieved %d names%s", count,
                  result->moreFollows ? " (more follow)" : "");
    StackTrace(line, MMS_TRACE_DEBUG);
    SetMmsStatus(0);
}

} // namespace

void OnInitiateConfirm(TMmsAssociation* a, void*, int error)
{
    if (!a) {
        StackTrace("No server for initiate response", MMS_TRACE_DEBUG);
        return;
    }
    if (!a->connection)
        return;
    // The login is not needed once the association stands or failed.
    std::memset(a->acse.authValue, 0, sizeof(a->acse.authValue));
    TraceResponseHeader(a);
    if (error) {
        // Only a status word of 0 or 1 gives way to the error of the association; any other value
        // was set by an earlier step and is kept as the more exact cause.
        uint32_t s = GetMmsStatus();
        if (s == 0 || s == 1) {
            char line[80] = "MMSInitiate failed: ";
            ClientErrorText(error, line, sizeof(line));
        }
        return;
    }
    const MmsConnection* mc = a->connection;
    char line[160];
    std::snprintf(line, sizeof(line), "  max services outstanding: calling=%d called=%d", int(mc->maxCalling),
                  int(mc->maxCalled));
    StackTrace(line, MMS_TRACE_DEBUG);
    std::snprintf(line, sizeof(line), "  max nesting level: %d  version number: %d", int(mc->nesting),
                  int(mc->version));
    StackTrace(line, MMS_TRACE_DEBUG);
    // n is the running write position: 12 characters of heading and 11 times two hex digits make
    // 34, well inside the line.
    int n = std::snprintf(line, sizeof(line), "  services: ");
    for (int i = 0; i < 11; ++i)
        n += std::snprintf(line + n, sizeof(line) - size_t(n), "%02x", mc->services[i]);
    StackTrace(line, MMS_TRACE_DEBUG);
}

void OnConcludeConfirm(TMmsAssociation* a, void*, int error)
{
    if (!a) {
        StackTrace("No server for conclude response", MMS_TRACE_DEBUG);
        return;
    }
    TraceResponseHeader(a);
    if (!error) {
        StackTrace("Conclude response", MMS_TRACE_SUMMARY);
        return;
    }
    char line[120];
    std::snprintf(line, sizeof(line), "Conclude response Error=%u:", unsigned(error));
    ClientErrorText(error, line, sizeof(line));
}

void OnAcseAbort(TMmsAssociation* a, int source, int diagnostic, void* user)
{
    static const char* const texts[] = {"no-reason-given (1)",
                                        "protocol-error (2)",
                                        "authentication-mechanism-name-not-recognized (3)",
                                        "authentication-mechanism-name-required (4)",
                                        "authentication-failure (5)",
                                        "authentication-required (6)"};
    // The lowest bit of user switches this handler on; CreateRemoteServer passes 1. Without it the
    // status word is not set either.
    if (!(reinterpret_cast<intptr_t>(user) & 1))
        return;
    TraceResponseHeader(a);
    // Unknown diagnostics become 1, "no-reason-given", which also keeps the index into texts
    // within 0..5.
    if (diagnostic < 1 || diagnostic > 6)
        diagnostic = 1;
    // Diagnostics 3 to 6 concern the login and are told apart in the status word; 1 and 2 leave it
    // alone.
    if (diagnostic >= 3)
        SetMmsStatus(MMS_STATUS_AUTH_ABORT);
    char line[160];
    std::snprintf(line, sizeof(line), "acse abort %s %s", source == 0 ? "user" : "provider",
                  texts[diagnostic - 1]);
    StackTrace(line, MMS_TRACE_COMMANDS);
}

// Information reports: the program enables no report of the recorder, so
// each hook takes the values and does nothing with them; OnReportIdle has
// no caller.
void OnReportEntry(const TMmsReport*, int, const BerCoder*, const BerCoder*, void*) {}
void OnReportEntryEx(const TMmsReport*, const char*, const BerCoder*, const BerCoder*, void*) {}
void OnReportInclusion(const TMmsReport*, int, const BerCoder*, void*) {}
void OnReportAccessResult(TMmsAssociation*, const char*, int, const BerCoder*, void*) {}
void OnReportListEntry(TMmsAssociation*, const char*, int, const BerCoder*, void*) {}
void OnReportIdle() {}

// The object model that the responder side serves: the program has none.
void GetResponderModel(MmsDomain** table, int32_t* count)
{
    *table = nullptr;
    *count = 0;
}

// Sends one read for the whole list. True means sent, not answered: each entry serves as the user
// pointer of its item, so list and its result buffers must outlive the call until OnReadItem has
// run.
bool TMMSdContainer::ReadObjects(TIECObjectRequest* list, int count)
{
    TMmsRequest* r = MmsReadCreate(m_pServer, 1);
    if (!r)
        return false;
    for (int i = 0; i < count; ++i) {
        TObjectName n{};
        std::string domain;
        MakeDomainName(domain, m_szIEDName, list[i].subDevice);
        n.scope = list[i].subDevice > 0 ? 1 : 0;
        std::snprintf(n.domain, sizeof(n.domain), "%s", domain.c_str());
        std::snprintf(n.item, sizeof(n.item), "%s", GetObjectName(list[i].row).c_str());
        // An item that cannot be added gives up the whole request, so that no partial read is
        // sent.
        if (MmsReadAddItem(r, &n, OnReadItem, &list[i]) != 0) {
            MmsFreeRequest(m_pServer, r);
            return false;
        }
    }
    int e = MmsReadSend(r, &g_MmsStatus.invokeId, OnReadConfirm, this, kMmsReadTimeoutMs);
    // MMS_E_NO_ITEMS is the one send error after which the request is freed here; SendWriteRequest
    // keeps the same rule.
    if (e == MMS_E_NO_ITEMS)
        MmsFreeRequest(m_pServer, r);
    return e == 0;
}

bool TMMSdContainer::WriteObject(const TIECObjectRow* row, const char* valueText, int subDevice)
{
    TMmsRequest* r = MmsWriteCreate(m_pServer);
    if (!r)
        return false;
    TObjectName n{};
    std::string domain;
    MakeDomainName(domain, m_szIEDName, subDevice);
    n.scope = 1;
    std::snprintf(n.domain, sizeof(n.domain), "%s", domain.c_str());
    std::snprintf(n.item, sizeof(n.item), "%s", GetObjectName(row).c_str());
    // The const_cast is harmless to the text because EncodeWriteValue works on a copy. Request
    // passes a local buffer, so the encoding must be done by the time this function returns.
    if (MmsWriteAddItem(r, &n, EncodeWriteValue, const_cast<char*>(valueText), OnWriteItem, nullptr) != 0) {
        MmsFreeRequest(m_pServer, r);
        return false;
    }
    return SendWriteRequest(r);
}

bool TMMSdContainer::TriggerRecord(const uint32_t* values)
{
    TMmsRequest* r = MmsWriteCreate(m_pServer);
    if (!r)
        return false;
    // One buffer per item, since each item is given a pointer to its text and a shared buffer
    // would be overwritten by the next value. Values {0, 5, 0} give a single item with the text
    // "5" for the domain ending in SORV2.
    char texts[3][16];
    for (int i = 0; i < 3; ++i) {
        if (values[i] == 0)
            continue;
        TObjectName n{};
        n.scope = 1;
        std::snprintf(n.domain, sizeof(n.domain), "%.16sSORV%d", m_szIEDName, i + 1);
        std::snprintf(n.item, sizeof(n.item), "%s", GetObjectName(&g_IECObjects[IEC_RECORD_TRIGGER]).c_str());
        std::snprintf(texts[i], sizeof(texts[i]), "%u", values[i]);
        if (MmsWriteAddItem(r, &n, EncodeWriteValue, texts[i], OnWriteItem, nullptr) != 0) {
            MmsFreeRequest(m_pServer, r);
            return false;
        }
    }
    return SendWriteRequest(r);
}

bool SendWriteRequest(TMmsRequest* request)
{
    // Read before the send, so that the error branch can free the request without first reading
    // the association out of it.
    TMmsAssociation* a = request ? request->association : nullptr;
    int e = MmsWriteSend(request, &g_MmsStatus.invokeId, OnWriteConfirm, nullptr, kMmsWriteTimeoutMs);
    if (e) {
        char line[80];
        std::snprintf(line, sizeof(line), "Error %i while preparing writing request", e);
        StackTrace(line, MMS_TRACE_DEBUG);
        if (e == MMS_E_NO_ITEMS && a)
            MmsFreeRequest(a, request);
        return false;
    }
    return true;
}

// The buffer is filled later by OnGetNameListConfirm, which clears and uses 100 octets, so it must
// be that large and stay valid until the answer or the timeout.
bool RequestLDNames(TMmsAssociation* server, char* buffer)
{
    if (!server || !buffer)
        return false;
    return MmsGetNameList(server, 9, 0, "", nullptr, OnGetNameListConfirm, buffer, kMmsReadTimeoutMs) == 0;
}
