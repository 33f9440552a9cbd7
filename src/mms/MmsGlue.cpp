/*
 * Turns transport events, disconnects, file errors and transfer progress into trace text and calls
 * on one shared link view. SetTraceThread sets that view, and while it is null the text is
 * dropped. Building domain names, mapping file errors and converting dates give their results with
 * or without a view.
 */
#include "src/mms/MmsGlue.h"

#include "src/mms/Pools.h"
#include "src/mms/Transport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

IMmsLinkView* g_pMsgView = nullptr;

namespace {

const char* const kOrigins[] = {"remote", "local", "user"};
const char* const kLowReasons[] = {"not specified", "tsap congestion", "no_session", "address"};
const char* const kHighReasons[] = {"normal",          "congestion", "negotiation", "duplicate refs",
                                    "mismatched refs", "protocol",   "unused1",     "ref overflow",
                                    "conn refused",    "unused2",    "param length"};

// Assembles the word octet by octet, so the pointer needs no alignment and the host's byte order
// does not matter.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A copy of a TSDU with the ACSE authentication value (calling-
// authentication-value [12] holding a [0] charstring) blanked, so that a
// hex dump never shows a password.
void MaskAuthentication(uint8_t* p, int n)
{
    // Both lengths must be single octets and must agree (inner + 2 == outer), and the value must
    // end inside the buffer. For example AC 05 80 03 61 62 63 keeps its first four octets and gets
    // 2A in the last three, so the dump keeps its length and structure.
    for (int i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0xAC || p[i + 2] != 0x80)
            continue;
        int outer = p[i + 1], inner = p[i + 3];
        if (outer >= 0x80 || inner >= 0x80 || inner + 2 != outer || i + 4 + inner > n)
            continue;
        for (int k = 0; k < inner; ++k)
            p[i + 4 + k] = '*';
    }
}

} // namespace

// Only the pointer is kept and nothing here frees it: the view must stay alive until another one,
// or null, is set.
void SetTraceThread(IMmsLinkView* linkThread)
{
    g_pMsgView = linkThread;
}

void StackTrace(const char* text, uint16_t category)
{
    if (g_pMsgView)
        g_pMsgView->DisplayMessage(text, category);
}

void StackTraceHex(const uint8_t* data, int length)
{
    if (length <= 0 || !data)
        return;
    // Each octet prints as three characters, so a full row takes 48 plus the terminating zero.
    char line[16 * 3 + 1];
    for (int i = 0; i < length; i += 16) {
        int n = 0;
        for (int j = i; j < length && j < i + 16; ++j)
            n += std::snprintf(line + n, sizeof(line) - size_t(n), "%02X ", data[j]);
        StackTrace(line, MMS_TRACE_COMMANDS);
    }
}

void TraceTransportEvent(const uint8_t* data, int length, TpConnection* c, TpProvider*, int kind)
{
    if (!g_pMsgView || !(g_pMsgView->DisplayMask() & MMS_TRACE_COMMANDS))
        return;
    char addr[64] = "";
    if (c && FormatDottedAddress(c->remoteAddress, addr, sizeof(addr)) < 0)
        addr[0] = 0;
    // Capping the address at 40 characters keeps the longest message well inside the 128 octets of
    // line.
    if (std::strlen(addr) > 40)
        std::strcpy(addr, "??");
    char line[128] = "";
    switch (kind) {
    case TP_EVENT_CONNECT: std::snprintf(line, sizeof(line), "  Connect from %s", addr); break;
    case TP_EVENT_SENT:
        if (length > 0)
            std::snprintf(line, sizeof(line), "  (%ld) bytes sent", long(length));
        break;
    case TP_EVENT_RECEIVED: std::snprintf(line, sizeof(line), "  (%ld) bytes received", long(length)); break;
    case TP_EVENT_DISCONNECT: std::snprintf(line, sizeof(line), "  Disconnect from %s", addr); break;
    case TP_EVENT_ABORT: std::snprintf(line, sizeof(line), "  Abort from %s", addr); break;
    default: std::snprintf(line, sizeof(line), "  Unknown indication from %s", addr); break;
    }
    // A sent event with no octets leaves the line empty and is not traced.
    if (!line[0])
        return;
    StackTrace(line, MMS_TRACE_COMMANDS);
    if ((kind == TP_EVENT_SENT || kind == TP_EVENT_RECEIVED) && g_pMsgView->HexCommands() && data &&
        length > 0) {
        // The masking overwrites octets, so it works on a copy; the caller's data stays as it was
        // sent or received.
        std::vector<uint8_t> copy(data, data + length);
        MaskAuthentication(copy.data(), length);
        StackTraceHex(copy.data(), length);
    }
}

// Unit 1 gives the suffix ORV, units 2 to 4 give SORV1 to SORV3: "A" with unit 3 becomes "ASORV2".
// Any other unit leaves the result empty.
void MakeDomainName(std::string& out, const char* iedName, int unit)
{
    out.clear();
    if (unit == 1)
        out = std::string(iedName ? iedName : "") + "ORV";
    else if (unit >= 2 && unit <= 4)
        out = std::string(iedName ? iedName : "") + "SORV" + char('0' + unit - 1);
}

// The result is written for every number, with 1 for those not listed, so resultOut must not be
// null.
void MapFileError(uint32_t errorNumber, uint32_t* resultOut)
{
    char line[64];
    std::snprintf(line, sizeof(line), "Server reports file error #%u", errorNumber);
    StackTrace(line, MMS_TRACE_SUMMARY);
    switch (errorNumber) {
    case 1:
    case 5: *resultOut = 1222; break;
    case 2: *resultOut = 1213; break;
    case 3: *resultOut = 1008; break;
    case 4: *resultOut = 1226; break;
    case 6: *resultOut = 20; break;
    case 7: *resultOut = 1212; break;
    default: *resultOut = 1; break;
    }
}

int FileTransferStarted(const uint8_t* fileHeader, uint32_t headerLength, uint32_t* timeoutOut)
{
    // Without the link thread of the session container there is nothing to
    // report to; the caller goes on without progress.
    if (!g_pMsgView || !fileHeader)
        return 0;
    // The last word read starts at offset 16, hence the minimum of 20 octets. A shorter header or
    // another type skips only this call; the transfer still begins.
    if (headerLength >= 20) {
        uint32_t type = Le32(fileHeader);
        if (type == 250201 || type == 250202)
            g_pMsgView->SetTransferFile(Le32(fileHeader + 16), Le32(fileHeader + 8), 0);
    }
    g_pMsgView->BeginTransfer();
    bool slow = g_pMsgView->IsSlowLink();
    // The caller's time-out is replaced only on a slow link and otherwise keeps its value.
    if (slow && timeoutOut)
        *timeoutOut = 60;
    return slow ? 1 : 0;
}

void FileTransferProgress(uint32_t octets, bool last)
{
    if (g_pMsgView)
        g_pMsgView->UpdateProgress(octets, last);
}

// Reasons 0 to 3 index the low table and 128 to 138 the high one, so 133 reads entry 5,
// "protocol". Other values print as "?".
void TraceTransportDisconnect(void*, int origin, int reason)
{
    const char* o = origin >= 0 && origin <= 2 ? kOrigins[origin] : "?";
    const char* r = "?";
    if (reason >= 0 && reason <= 3)
        r = kLowReasons[reason];
    else if (reason >= 128 && reason <= 138)
        r = kHighReasons[reason - 128];
    std::string line = std::string("Transport disconnect from ") + o + ": reason " + r;
    StackTrace(line.c_str(), MMS_TRACE_SUMMARY);
}

// Returns whole seconds since 1970, or -1 when the result would be negative or exceed 31 bits.
// With isUtc set, 25570.5 gives 1.5 days, 129600.
int DateTimeToUnixTime(double dateTime, bool isUtc)
{
    const double k1970 = 25569.0; // 1970-01-01 as days since 1899-12-30
    if (dateTime < k1970)
        return -1;
    double seconds = (dateTime - k1970) * 24.0 * 3600.0;
    if (seconds > 2147483647.0)
        return -1;
    int64_t s = int64_t(seconds + 1e-6); // a value exact to the second stays that second
    if (!isUtc) {
        // Local time to UTC: subtract the zone's offset (bias = -offset).
        time_t t = time_t(s);
        tm g;
        gmtime_r(&t, &g);
        // Lets mktime decide whether daylight saving applies to that date. One hour east of UTC, a
        // local reading of 3600 maps to 0, so the correction is -3600 and the result 0.
        g.tm_isdst = -1;
        time_t asLocal = mktime(&g); // the same wall-clock reading taken as local time
        s += int64_t(asLocal) - int64_t(t);
        // The zone correction can move a value near either end out of range, so the limits are
        // tested again.
        if (s < 0 || s > 2147483647)
            return -1;
    }
    return int(s);
}
