/*
 * Runs one MMS client association over one transport provider and renders received data elements
 * as text. Open installs the transport callbacks and initialises the client context;
 * NewAssociation then takes an association from that context, and Pump or PumpUntil moves it
 * forward. The static callbacks find their runner through the provider's userContext: OnData
 * passes an incoming unit to the MMS dispatch and writes back the answer it leaves, the others
 * report transport changes to the context. MmsDataText stands apart from this and walks a BER
 * element recursively.
 */
#include "src/mms/tool/MmsRunner.h"

#include "src/mms/MmsPdu.h"

#include <cstdio>
#include <cstring>
#include <string>

TMmsRunner::TMmsRunner()
    : m_machine(new MmsConnection()), m_ctx(new TMmsClientContext()), m_rx(40000),
      m_out(MMS_PDU_BUFFER + 1024)
{
    ClockInit();
    m_config = TpDefaultConfig();
    MmsConnectionReset(m_machine.get());
}

TMmsRunner::~TMmsRunner()
{
    // This runs before the members are destroyed, so the provider closes while the context and
    // machine used by the callbacks still exist.
    Close();
}

bool TMmsRunner::Open(uint16_t remotePort)
{
    m_config.remotePort = remotePort;
    // The whole table is assigned first and four entries are then replaced; the other order would
    // overwrite the runner's callbacks.
    m_provider.ops = TpTransportOps();
    m_provider.ops.dataIndication = OnData;
    m_provider.ops.connectIndication = OnConnect;
    m_provider.ops.disconnectIndication = OnDisconnect;
    m_provider.ops.abortIndication = OnAbort;
    // The callbacks cast this pointer back, so the runner must stay at its address while the
    // provider is open.
    m_provider.userContext = this;
    TpBind(&m_provider, &m_config);
    TpAddConnectionRecord(&m_entry, &m_provider);
    MmsContextInit(m_ctx.get(), &m_provider, m_machine.get());
    m_open = TpOpenProvider(&m_provider) == 1;
    return m_open;
}

// A failed allocation is stored and returned as null, so the caller must test the result. A
// further call replaces the association that Association() returns.
TMmsAssociation* TMmsRunner::NewAssociation()
{
    m_assoc = MmsAllocAssociation(m_ctx.get());
    if (m_assoc) {
        MmsInitAssociation(m_ctx.get(), nullptr, nullptr, nullptr, m_assoc);
        std::snprintf(m_assoc->name, sizeof(m_assoc->name), "Orv #%u", 1u);
        m_assoc->timeoutMs = 10000;
        m_assoc->enabled = 1;
    }
    return m_assoc;
}

void TMmsRunner::Close()
{
    // m_open makes a repeated call harmless, as when the destructor follows an explicit Close.
    if (m_open)
        TpCloseProvider(&m_provider);
    m_open = false;
}

void TMmsRunner::Pump()
{
    TpPollAll(&m_provider);
    MmsContextPass(m_ctx.get());
}

bool TMmsRunner::PumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const com::io::Deadline deadline(milliseconds);
    // One pass is made before done() is first asked, even with a time of 0.
    Pump();
    while (!done()) {
        // Any result but PeerReady ends the wait. done() is asked once more, so a condition met by
        // then still counts as success.
        if (MmsWaitForEvents(&m_provider, m_ctx.get(), deadline, m_abortFd) != com::io::PeerReady)
            return done();
        Pump();
    }
    return true;
}

int TMmsRunner::OnData(TpConnection* c, TpProvider* p)
{
    TMmsRunner* self = static_cast<TMmsRunner*>(p->userContext);
    int n = TpReadTsdu(self->m_rx.data(), int(self->m_rx.size()), c, p);
    if (n <= 0)
        return 1;
    MmsConnection* mc = static_cast<MmsConnection*>(c->mmsConnection);
    if (!mc)
        return 1;
    self->Trace("PDU received, " + std::to_string(n) + " bytes");
    MmsDispatchIncoming(mc, self->m_rx.data(), uint16_t(n > 0xFFFF ? 0xFFFF : n), self->m_out.data(),
                        uint16_t(self->m_out.size()));
    uint16_t len = BerEncodedLength(&mc->out);
    // The answer goes out only if there is one and the MMS connection still belongs to this
    // transport connection after the dispatch.
    if (len && mc->transport == c) {
        self->Trace("PDU sent, " + std::to_string(len) + " bytes");
        TpWriteTsdu(BerEncodedData(&mc->out), len, c, p);
    }
    return 1;
}

int TMmsRunner::OnConnect(TpConnection* c, TpProvider* p)
{
    TMmsRunner* self = static_cast<TMmsRunner*>(p->userContext);
    self->Trace("transport connected");
    MmsOnTransportUp(self->m_ctx.get(), c);
    return 1;
}

int TMmsRunner::OnDisconnect(TpConnection* c, TpProvider* p, int origin, int reason)
{
    TMmsRunner* self = static_cast<TMmsRunner*>(p->userContext);
    self->Trace("transport disconnected (origin " + std::to_string(origin) + ", reason " +
                std::to_string(reason) + ")");
    MmsOnTransportClosed(self->m_ctx.get(), c);
    return 1;
}

int TMmsRunner::OnAbort(TpConnection* c, TpProvider* p)
{
    TMmsRunner* self = static_cast<TMmsRunner*>(p->userContext);
    self->Trace("transport lost");
    MmsOnTransportLost(self->m_ctx.get(), c);
    return 1;
}

const char* MmsDataAccessErrorText(int code)
{
    // The code is the index, so the order must stay: 0 gives "object-invalidated", 10
    // "object-non-existent".
    static const char* const texts[] = {
        "object-invalidated",        "hardware-fault",      "temporarily-unavailable",
        "object-access-denied",      "object-undefined",    "invalid-address",
        "type-unsupported",          "type-inconsistent",   "object-attribute-inconsistent",
        "object-access-unsupported", "object-non-existent", "object-value-invalid"};
    return code >= 0 && code <= 11 ? texts[code] : "unknown";
}

const char* MmsClientErrorText(int error)
{
    // Indexed by the error number, 0 to 17: 12 gives "transaction timed out".
    static const char* const texts[] = {"no error",
                                        "no association",
                                        "association not connected",
                                        "no transport connection",
                                        "flow controlled",
                                        "too many outstanding requests",
                                        "no items",
                                        "no item record",
                                        "encoding failure",
                                        "no request",
                                        "no request record",
                                        "transport connection closed",
                                        "transaction timed out",
                                        "association in the wrong state",
                                        "no client context",
                                        "bad service parameters",
                                        "service error",
                                        "rejected"};
    return error >= 0 && error <= 17 ? texts[error] : "unknown error";
}

namespace {

bool Text(const BerCoder& at, std::string* out, int depth);

bool Elements(const BerCoder& at, std::string* out, int depth)
{
    BerCoder c = at;
    // The walk is confined to this element's content: position 10 with length 6 gives limit 16.
    c.limit = uint16_t(at.position + at.length);
    *out += "{";
    bool first = true;
    while (c.position < c.limit) {
        // A length of 0xFFFF would wrap the 16-bit advance below and move the position back by
        // one.
        if (!BerGetTagLength(&c) || c.length == 0xFFFF)
            return false;
        if (!first)
            *out += ", ";
        first = false;
        // The child is decoded from a copy, so c stays at the child's content and its length leads
        // to the next tag: 12 with length 3 gives 15.
        BerCoder e = c;
        if (!Text(e, out, depth + 1))
            return false;
        c.position = uint16_t(c.position + c.length);
    }
    *out += "}";
    return true;
}

// Expects the position at the content, behind tag and length. Text is appended as it goes, so a
// failure can leave a part behind, which MmsDataText replaces.
bool Text(const BerCoder& at, std::string* out, int depth)
{
    // Bounds the recursion through nested structures in received data.
    if (depth > BER_MAX_DEPTH)
        return false;
    const uint8_t* p = at.buffer + at.position;
    uint16_t n = at.length;
    char buf[64];
    switch (at.tag) {
    case 0xA1:
    case 0xA2: return Elements(at, out, depth);
    case 0x83: *out += (n && p[0]) ? "true" : "false"; return n == 1;
    case 0x85: {
        int32_t v;
        if (!BerIntegerContent(&at, &v))
            return false;
        *out += std::to_string(v);
        return true;
    }
    case 0x86: {
        uint32_t v;
        if (!BerUnsignedContent(&at, &v))
            return false;
        *out += std::to_string(v);
        return true;
    }
    case 0x87: {
        BerCoder c = at;
        c.position = uint16_t(at.position - 2); // back to the tag: short form for floats
        // With one length octet the tag lies two back: content at 12, tag at 10. A longer form
        // such as 0x87 0x81 has 0x81 there and is refused.
        if (at.position < 2 || c.buffer[c.position] != 0x87)
            return false;
        float f;
        if (!BerGetFloat(&c, &f, 0x87))
            return false;
        std::snprintf(buf, sizeof(buf), "%g", double(f));
        *out += buf;
        return true;
    }
    case 0x8A:
    case 0x90: out->append(reinterpret_cast<const char*>(p), n); return true;
    case 0x84: {
        // A bit string (a quality): its bits from the first, in brackets,
        // as the quality of a time is shown; the unused bits of its last
        // octet left out.
        if (n == 0 || p[0] > 7 || (n == 1 && p[0] != 0))
            return false;
        // The first octet counts the unused bits: n = 3 with 3 unused gives 2 * 8 - 3 = 13 bits; a
        // lone 0 gives "[]".
        const unsigned bits = unsigned(n - 1) * 8 - p[0];
        *out += "[";
        // Bit 0 is the highest of p[1]; bit 9 is p[2] shifted right by 6.
        for (unsigned b = 0; b < bits; ++b)
            *out += ((p[1 + b / 8] >> (7 - b % 8)) & 1) ? '1' : '0';
        *out += "]";
        return true;
    }
    case 0x89:
        for (uint16_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof(buf), "%02X", p[i]);
            *out += buf;
        }
        return true;
    case 0x8C: {
        if (n != 6 && n != 4)
            return false;
        // Both numbers are big-endian; the four-octet form has no second one and takes 0.
        TMmsBTime b{uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3],
                    n == 6 ? uint32_t(p[4] << 8 | p[5]) : 0};
        TCalendarTime t{};
        if (!BTimeToCalendar(&b, &t) || !CalendarTimeToText(&t, buf, sizeof(buf)))
            return false;
        *out += buf;
        return true;
    }
    case 0x91: {
        if (n != 8)
            return false;
        // The three fraction octets are moved to the top of 32 bits: 80 00 00 becomes 0x80000000,
        // half a second.
        TMmsUtcTime u{uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3],
                      (uint32_t(p[4]) << 16 | uint32_t(p[5]) << 8 | p[6]) << 8, p[7]};
        UtcTimeToText(&u, buf, sizeof(buf));
        *out += buf;
        return true;
    }
    default: return false;
    }
}

} // namespace

bool MmsDataText(const BerCoder* element, std::string* text)
{
    text->clear();
    if (element->tag == 0x80) {
        // -1 lies outside the error table, so a code left unset reads "unknown (-1)".
        int32_t code = -1;
        BerIntegerContent(element, &code);
        *text =
            std::string("access error ") + MmsDataAccessErrorText(code) + " (" + std::to_string(code) + ")";
        return false;
    }
    if (!Text(*element, text, 0)) {
        *text = "undecodable data";
        return false;
    }
    return true;
}
