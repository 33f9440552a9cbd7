/*
 * Runs one client association to a recorder, together with the file transfers that share its
 * transport connection. OpenTransport comes first, then Connect, and Request accepts work once the
 * association is in state 4. Nothing moves by itself: the caller repeats ProcessEvents, with
 * WaitForEvents in between. Incoming TSDUs reach HandleData, where fileParams.ucState decides
 * whether they are MMS or file data. MMS outcomes arrive through callbacks that set the global
 * status word, file outcomes stay in fileParams.ulResult, and Close ends the session.
 */
#include "src/mms/container/MmsContainer.h"

#include "src/mms/MmsPdu.h"
#include "src/mms/container/RfcFileService.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// One status word and one invoke id for the whole program: containers working at the same time
// would overwrite each other's.
TMmsStatus g_MmsStatus = {0, 0};

void SetMmsStatus(uint32_t status)
{
    g_MmsStatus.status = status;
}

uint32_t GetMmsStatus()
{
    return g_MmsStatus.status;
}

// One row per object, in the order of the IEC_ indices that pick a row, so both must change
// together. The three names of a row are for increasing protocol versions; GetObjectName chooses
// among them.
const TIECObjectRow g_IECObjects[IEC_OBJECT_ROWS] = {
    {{"lphd$DC$PhyName$serNum", "LPHD1$DC$PhyNam$serNum", "LPHD1$DC$PhyNam$serNum"}},
    {{"lphd$DC$PhyName$hwRev", "LPHD1$DC$PhyNam$hwRev", "LPHD1$DC$PhyNam$hwRev"}},
    {{"lphd$DC$PhyName$swRev", "LPHD1$DC$PhyNam$swRev", "LPHD1$DC$PhyNam$swRev"}},
    {{"LLN0$ST$Health$stVal", "LLN0$ST$Health$stVal", "LLN0$ST$Health$stVal"}},
    {{"LLN0$ST$Mod$stVal", "LLN0$ST$Mod$stVal", "LLN0$ST$Mod$stVal"}},
    {{"idrc$CO$Mod$ctlVal", "IDRC1$CO$Mod$ctlVal", "IDRC1$CO$Mod$Oper$ctlVal"}},
    {{"idrc$ST$DatTim$t", "IDRC1$ST$DatTim$t", "IDRC1$ST$RtcTm$t"}},
    {{"idrc$CO$DatTim$operTim", "IDRC1$CO$DatTim$operTim", "IDRC1$CO$RtcTm$operTm"}},
    {{"idrc$CO$WrmRs$ctlVal", "IDRC1$CO$WrmRs$ctlVal", "IDRC1$CO$WrmRs$Oper$ctlVal"}},
    {{"idrc$CO$CfgClr$ctlVal", "IDRC1$CO$CfgClr$ctlVal", "IDRC1$CO$CfgClr$Oper$ctlVal"}},
    {{"idrc$CO$CfgBk$ctlVal", "IDRC1$CO$CfgBk$ctlVal", "IDRC1$CO$CfgBk$Oper$ctlVal"}},
    {{"iarc$CO$ChkHdu$ctlVal", "IARC1$CO$ChkHdu$ctlVal", "IARC1$CO$ChkHdu$Oper$ctlVal"}},
    {{"rdre$CO$RcdTrg$ctlVal", "RDRE1$CO$RcdTrg$ctlVal", "RDRE1$CO$RemTrg$Oper$ctlVal"}},
};

// Fills the logins of the responder side. A set, non-empty variable replaces the built-in list
// completely; the two are never mixed.
void LoadResponderLogins(char (*logins)[MMS_LOGIN_LEN + 1])
{
    static const char* const defaults[MMS_LOGINS] = {"VmoBuff:jnh", "DZKQVXBK:GSDQWR9", "0:"};
    std::vector<std::string> entries;
    if (const char* v = std::getenv("CORVANE_MMS_RESPONDER_LOGINS"); v && *v) {
        std::string s = v;
        size_t start = 0;
        // Splits at semicolons and stops after MMS_LOGINS entries, ignoring the rest. "a;b" gives
        // two entries, and a closing semicolon adds an empty one.
        while (entries.size() < size_t(MMS_LOGINS)) {
            size_t semi = s.find(';', start);
            entries.push_back(s.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
            if (semi == std::string::npos)
                break;
            start = semi + 1;
        }
    } else {
        entries.assign(defaults, defaults + MMS_LOGINS);
    }
    for (int i = 0; i < MMS_LOGINS; ++i) {
        // The slot is cleared first, so an entry missing from the list leaves an empty login and
        // the unused tail holds zeros.
        std::memset(logins[i], 0, MMS_LOGIN_LEN + 1);
        if (size_t(i) < entries.size())
            std::snprintf(logins[i], MMS_LOGIN_LEN + 1, "%.32s", entries[size_t(i)].c_str());
    }
}

namespace {

// Size of the receive buffer and, through maxTsdu in OpenTransport, the longest TSDU the transport
// accepts; the two must stay equal.
constexpr int kRxCapacity = 32767;
constexpr int kAnswerCapacity = 32768;
constexpr int32_t kInitiateTimeoutMs = 60000;
constexpr int32_t kAnswerWaitMs = 30000;

// How long a fetch waits for the recorder's file answer: a setting for tests.
int32_t AnswerWaitMs()
{
    // Only 1 to 600000 ms is taken from the environment. A text that is no number reads as 0 and
    // falls back to the 30000 ms of kAnswerWaitMs.
    if (const char* v = std::getenv("CORVANE_MMS_FILE_ANSWER_MS"); v && *v) {
        long ms = std::strtol(v, nullptr, 10);
        if (ms > 0 && ms <= 600000)
            return int32_t(ms);
    }
    return kAnswerWaitMs;
}
constexpr int32_t kDrainMs = 20000;

// The file a get's answer announces: its type, record number and name.
std::string AnswerText(const uint8_t* data, int length)
{
    // The numbers in the file answer are little-endian, unlike those of MMS. The caller must have
    // checked the length: below 24, the length - 24 used for the name would turn into a huge
    // unsigned count.
    const uint32_t type =
        uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    const uint32_t number =
        uint32_t(data[16]) | uint32_t(data[17]) << 8 | uint32_t(data[18]) << 16 | uint32_t(data[19]) << 24;
    // A name without a terminator inside the answer is treated as empty instead of being read up
    // to the end of the data.
    const void* end = std::memchr(data + 24, 0, size_t(length - 24));
    const std::string name(reinterpret_cast<const char*>(data + 24),
                           end ? static_cast<const uint8_t*>(end) - (data + 24) : 0);
    // Type 3, number 12 and name A.DAT give: file 3 record 12 "A.DAT". A record number of 0 and an
    // empty name are left out, and a long name is cut to 64 characters.
    return "file " + std::to_string(type) +
           (number != 0 ? " record " + std::to_string(number) : std::string()) +
           (name.empty() ? std::string() : " \"" + name.substr(0, 64) + "\"");
}

TMMSdContainer* Owner(TpProvider* p)
{
    return p ? static_cast<TMMSdContainer*>(p->userContext) : nullptr;
}

} // namespace

// Handlers of Part "client callbacks" (MmsCallbacks.cpp).
void OnInitiateConfirm(TMmsAssociation* a, void* user, int error);
void OnConcludeConfirm(TMmsAssociation* a, void* user, int error);
void OnAcseAbort(TMmsAssociation* a, int source, int diagnostic, void* user);
void OnReportEntry(const TMmsReport* r, int member, const BerCoder* value, const BerCoder* reason,
                   void* user);
void OnReportEntryEx(const TMmsReport* r, const char* reference, const BerCoder* value,
                     const BerCoder* reason, void* user);
void OnReportInclusion(const TMmsReport* r, int member, const BerCoder* value, void* user);
void OnReportAccessResult(TMmsAssociation* a, const char* name, int index, const BerCoder* result,
                          void* user);
void OnReportListEntry(TMmsAssociation* a, const char* name, int index, const BerCoder* result, void* user);
void GetResponderModel(MmsDomain** table, int32_t* count);

TMMSdContainer::TMMSdContainer(IMmsLinkView* linkThread)
    : m_pContext(new TMmsClientContext()), m_pMachine(new MmsConnection()), m_pRx(new uint8_t[kRxCapacity]),
      m_pAnswer(new uint8_t[kAnswerCapacity])
{
    SetTraceThread(linkThread);
    m_Config = TpDefaultConfig();

    MmsConnectionReset(m_pMachine.get());
    std::memset(&m_Initiate, 0, sizeof(m_Initiate));
    std::memset(&m_Acse, 0, sizeof(m_Acse));
    std::memset(&m_Addresses, 0, sizeof(m_Addresses));
    // The result pointers stay null until SetResultBuffer supplies them, and StoreValue refuses a
    // null one. The class in each row fixes the type written there: int32_t for the serial number,
    // float for the two revisions.
    m_Identify[0] = {1, nullptr, TIECobjects::CLASS_NUMSTR, &g_IECObjects[IEC_SERIAL_NUMBER]};
    m_Identify[1] = {1, nullptr, TIECobjects::CLASS_FLOAT, &g_IECObjects[IEC_HW_REVISION]};
    m_Identify[2] = {1, nullptr, TIECobjects::CLASS_FLOAT, &g_IECObjects[IEC_SW_REVISION]};
    m_Status[0] = {1, nullptr, TIECobjects::CLASS_INT, &g_IECObjects[IEC_MODE_STATUS]};
    m_Status[1] = {1, nullptr, TIECobjects::CLASS_INT, &g_IECObjects[IEC_HEALTH]};
    m_Clock[0] = {1, nullptr, TIECobjects::CLASS_DATETIME, &g_IECObjects[IEC_DATE_TIME]};
    MmsContextInit(m_pContext.get(), &m_Provider, m_pMachine.get());
    m_pContext->onReportEntry = OnReportEntry;
    m_pContext->onReportEntryEx = OnReportEntryEx;
    m_pContext->onReportInclusion = OnReportInclusion;
    m_pContext->onReportAccessResult = OnReportAccessResult;
    m_pContext->onReportListEntry = OnReportListEntry;
    m_Abort.Open();
}

void TMMSdContainer::ClearAbort()
{
    // Takes a pending signal without waiting.
    m_Abort.Wait(0, -1);
}

// Close runs first, while the provider and the trace view are still usable. Then the logins are
// wiped from the parameters and from every association in the pool, not just the current one.
TMMSdContainer::~TMMSdContainer()
{
    Close();
    std::memset(&m_Acse, 0, sizeof(m_Acse));
    for (auto& a : m_pContext->associationPool)
        std::memset(a.acse.authValue, 0, sizeof(a.acse.authValue));
    if (g_pMsgView)
        SetTraceThread(nullptr);
}

// Can be called again while open: that only renews the clock set-up and the IED name, because the
// name is set before the early return.
bool TMMSdContainer::OpenTransport(const char* iedName, int)
{
    ClockInit();
    SetIEDName(iedName);
    if (m_bTransportOpen)
        return true;
    m_Config = TpDefaultConfig();
    // A port outside 1..65535, or a text that is no number, leaves the default port in place.
    if (const char* v = std::getenv("CORVANE_MMS_PORT"); v && *v) {
        long port = std::strtol(v, nullptr, 10);
        if (port > 0 && port < 65536)
            m_Config.remotePort = uint16_t(port);
    }
    // A TSDU longer than the receive buffer ends the connection in the
    // transport instead of being lost here.
    m_Config.maxTsdu = kRxCapacity;
    // Starts from the transport's own table of operations and replaces the four indications, so
    // that transport events arrive in the static handlers below; these find the container again
    // through userContext.
    m_Provider.ops = TpTransportOps();
    m_Provider.ops.dataIndication = OnTransportData;
    m_Provider.ops.connectIndication = OnTransportConnect;
    m_Provider.ops.disconnectIndication = OnTransportDisconnect;
    m_Provider.ops.abortIndication = OnTransportClosed;
    m_Provider.owner = this;
    m_Provider.userContext = this;
    m_Provider.next = nullptr;
    m_Provider.connections = nullptr;
    TpBind(&m_Provider, &m_Config);
    // The settings follow the reset because they must hold on the fresh connection record.
    // OnTransportConnect repeats the same sequence when the recorder opens the connection.
    MmsConnectionReset(m_pMachine.get());
    m_pMachine->authMode = 1;
    LoadResponderLogins(m_pMachine->logins);
    GetResponderModel(&m_pMachine->directory, &m_pMachine->directoryCount);

    TpAddConnectionRecord(&m_Entry, &m_Provider);
    // Only 1 counts as open. Otherwise m_bTransportOpen stays false and ProcessEvents answers -1.
    if (TpOpenProvider(&m_Provider) != 1) {
        StackTrace("RFC1006 link failed to open", MMS_TRACE_SUMMARY);
        return false;
    }
    m_bTransportOpen = true;
    return true;
}

// Cuts the name to 16 characters, the length that TriggerRecord also allows in a domain name; null
// becomes an empty name.
void TMMSdContainer::SetIEDName(const char* iedName)
{
    std::snprintf(m_szIEDName, sizeof(m_szIEDName), "%.16s", iedName ? iedName : "");
}

void TMMSdContainer::InitClientContext()
{
    MmsContextInit(m_pContext.get(), &m_Provider, m_pMachine.get());
    m_pMachine->client = m_pContext.get();
}

// Starts the association and returns without waiting for the answer: true means that the initiate
// request went out. The caller then runs ProcessEvents until the association has reached state 4
// or failed.
bool TMMSdContainer::Connect(uint16_t orvNumber, const char* remoteAddress, const char* user,
                             const char* password, uint16_t maxPduSize)
{
    SetMmsStatus(MMS_STATUS_RUNNING);
    // Naming used until SetProtocolVersion is called with the recorder's software version, which
    // can only be read over the association that starts here.
    m_fProtocolVersion = 1.2f;
    m_Initiate = MmsDefaultInitiateParams(maxPduSize);
    InitClientContext();
    std::memset(&m_Addresses, 0, sizeof(m_Addresses));
    in_addr in{};
    // inet_pton takes a numeric IPv4 address only; a host name is refused, not resolved.
    if (!remoteAddress || ::inet_pton(AF_INET, remoteAddress, &in) != 1) {
        StackTrace("Bad recorder address", MMS_TRACE_DEBUG);
        return false;
    }
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&in.s_addr);
    // The address field starts with its length, 4, followed by the four octets in network order as
    // inet_pton left them.
    m_Addresses.remoteAddress[0] = 4;
    std::memcpy(m_Addresses.remoteAddress + 1, ip, 4);
    std::memcpy(m_Addresses.localTsap, m_Config.localTsap, sizeof(m_Addresses.localTsap));
    const uint8_t tsap[3] = {2, 0, 1};
    std::memcpy(m_Addresses.remoteTsap, tsap, 3);
    const size_t userLength = user ? std::strlen(user) : 0;
    const size_t passwordLength = password ? std::strlen(password) : 0;
    // User and password may have 79 characters together, which makes 80 with the colon between
    // them.
    if (userLength + passwordLength >= 80) {
        // Such a login cannot be sent whole: the association would run
        // under the previous one.
        StackTrace("MMS login too long", MMS_TRACE_DEBUG);
        return false;
    }
    std::string login = std::string(user ? user : "") + ":" + (password ? password : "");
    m_Acse = MmsDefaultAssociationParams(login.c_str());
    std::fill(login.begin(), login.end(), '\0');
    m_pServer = CreateRemoteServer();
    if (m_pServer)
        std::snprintf(m_pServer->name, sizeof(m_pServer->name), "Orv #%u", unsigned(orvNumber));
    // The association has received the login by now, so this copy is wiped. The one inside the
    // association is cleared by OnInitiateConfirm, or by CreateRemoteServer when the request could
    // not be sent.
    std::memset(m_Acse.authValue, 0, sizeof(m_Acse.authValue));
    return m_pServer != nullptr;
}

// Takes an association from the pool and sends the initiate request. Each failure after the
// allocation frees the association again, so a null return leaves nothing behind.
TMmsAssociation* TMMSdContainer::CreateRemoteServer()
{
    TMmsAssociation* a = MmsAllocAssociation(m_pContext.get());
    if (!a) {
        StackTrace("Unable to create server", MMS_TRACE_DEBUG);
        return nullptr;
    }
    if (MmsInitAssociation(m_pContext.get(), &m_Initiate, &m_Acse, &m_Addresses, a) != 0) {
        StackTrace("Remote failed to initialize!", MMS_TRACE_DEBUG);
        MmsFreeAssociation(m_pContext.get(), a);
        return nullptr;
    }
    // Handler, provider and timeout are set before MmsInitiate, because events of the new
    // connection may need them from then on.
    a->abortHandler = OnAcseAbort;
    a->abortUser = reinterpret_cast<void*>(intptr_t(1)); // trace flag
    a->provider = &m_Provider;
    a->enabled = 1;
    a->timeoutMs = kMmsAssociationTimeoutMs;
    std::snprintf(a->name, sizeof(a->name), "Orv");
    int e = MmsInitiate(a, &m_Initiate, &m_Acse, &m_Addresses, OnInitiateConfirm, this, kInitiateTimeoutMs);
    if (e) {
        char line[64];
        std::snprintf(line, sizeof(line), "Initiate request failed: %d", e);
        StackTrace(line, MMS_TRACE_DEBUG);
        // Freeing returns the association to the pool of the context, so the login is wiped before
        // that.
        std::memset(a->acse.authValue, 0, sizeof(a->acse.authValue));
        MmsFreeAssociation(m_pContext.get(), a);
        return nullptr;
    }
    // Set only after the request was accepted; on the failure paths above the status word is not
    // moved to MMS_STATUS_ASSOCIATING.
    SetMmsStatus(MMS_STATUS_ASSOCIATING);
    return a;
}

// One pass: polls the transport, reads TSDUs left over, sends one step of a file and lets the MMS
// context do its timed work. Returns -1 when the transport is closed or failing, 0 when the
// association is in a state other than 0, 3 or 4, else 1.
int TMMSdContainer::ProcessEvents()
{
    if (!m_bTransportOpen)
        return -1;
    if (TpPollAll(&m_Provider) <= 0)
        return -1;
    // TSDUs left in the provider while the transport could not take an
    // answer are read now.
    for (int guard = 0; guard < 64; ++guard) {
        TpConnection* pending = nullptr;
        {
            // The lock covers only the search. The write check is the one HandleData makes again:
            // a connection that fails it would be found in each round without being read.
            std::lock_guard<std::recursive_mutex> g(m_Provider.mutex);
            for (TpConnection* c = m_Provider.connections; c && !pending; c = c->next)
                if (c->state == TP_OPEN && c->completeTsdus > 0 &&
                    TpCanWriteTsdu(GetChunkLimit(c), c, &m_Provider))
                    pending = c;
        }
        if (!pending)
            break;
        HandleData(pending);
    }
    if (m_pServer && m_pServer->transport && m_pServer->connection)
        SendFileStep(m_pServer->connection);
    MmsContextPass(m_pContext.get());
    // A file transfer lives only while the association is in state 4; when that ends, its service
    // is deleted here and a waiting caller finds an error result.
    if (!m_pServer || m_pServer->state != 4)
        DropFileService(m_pMachine.get());
    if (!m_pServer)
        return 1;
    const int s = m_pServer->state;
    return s == 0 || s == 3 || s == 4 ? 1 : 0;
}

void TMMSdContainer::WaitForEvents(int ms)
{
    WaitForEvents(com::io::Deadline(ms < 0 ? 0 : ms), -1);
}

// Waits until the deadline, an abort, traffic or the next own work, whichever is first. It handles
// nothing itself; ProcessEvents has to follow.
com::io::PeerWaitResult TMMSdContainer::WaitForEvents(const com::io::Deadline& deadline, int abortFd)
{
    // With no sockets to watch, this is a plain pause that the abort descriptor can still cut
    // short.
    if (!m_bTransportOpen)
        return com::io::PauseUnlessAborted(abortFd, deadline);
    // Work of the next pass that needs no wait: TSDUs already taken from the
    // socket and left in the provider, a send whose next chunk fits.
    int32_t work = -1;
    {
        std::lock_guard<std::recursive_mutex> g(m_Provider.mutex);
        for (TpConnection* c = m_Provider.connections; c && work < 0; c = c->next)
            if (c->completeTsdus > 0)
                work = 0;
    }
    const TRfcFileParams& f = m_pMachine->fileParams;
    auto* service = static_cast<CRfcFileService*>(f.pFileService);
    int32_t transfer = -1;
    // Wakes in time for the timeout that PollFileTransfer checks: the rest of the answer wait in
    // state 1, the service's own remaining time while file data moves.
    if (f.ucState == 1)
        transfer = ClockMsUntilElapsed(&m_TransferStamp, AnswerWaitMs());
    else if ((f.ucState == 2 || f.ucState == 3) && service)
        transfer = service->RemainingMs();
    if (f.ucState == 3 && m_pServer && m_pServer->transport &&
        TpCanWriteTsdu(GetChunkLimit(m_pServer->transport), m_pServer->transport, &m_Provider))
        transfer = 0;
    // Takes the smaller of the two waits, where -1 means none: work -1 and transfer 250 give 250,
    // work 0 and transfer 250 give 0, and two times -1 leaves the wait to the other limits.
    if (work < 0 || (transfer >= 0 && transfer < work))
        work = transfer;
    return MmsWaitForEvents(&m_Provider, m_pContext.get(), deadline, abortFd, work);
}

void TMMSdContainer::SetProtocolVersion(float* version, float softwareVersion)
{
    float v = 1.0f;
    if (softwareVersion >= 2.3f)
        v = 1.7f;
    else if (softwareVersion >= 2.0f)
        v = 1.5f;
    else if (softwareVersion >= 1.6f)
        v = 1.2f;
    if (version)
        *version = v;
    m_fProtocolVersion = v;
}

std::string TMMSdContainer::GetObjectName(const TIECObjectRow* row) const
{
    if (!row)
        return std::string();
    const float v = m_fProtocolVersion;
    // The small margin keeps a version that went through float rounding from falling just below
    // its own threshold.
    if (v >= 1.7f - 1e-4f)
        return row->variant[2];
    if (v >= 1.2f - 1e-4f) {
        std::string name = row->variant[1];
        // Version 1.5 has no column of its own: it takes the names of 1.2 and puts Oper into the
        // control objects, so IDRC1$CO$Mod$ctlVal becomes IDRC1$CO$Mod$Oper$ctlVal. Names without
        // ctlVal stay as they are.
        if (v >= 1.5f - 1e-4f && name.find("$CO$") != std::string::npos) {
            size_t at = name.find("ctlVal");
            if (at != std::string::npos)
                name.replace(at, 6, "Oper$ctlVal");
        }
        return name;
    }
    return row->variant[0];
}

// Slots 0 to 2 belong to the identify request, 3 and 4 to the status request, so slot 4 is
// m_Status[1], the health. The buffer is written when an answer arrives and must stay valid that
// long.
void TMMSdContainer::SetResultBuffer(int slot, void* buffer)
{
    assert(slot >= 0 && slot <= 4);
    // Repeats the assert's test because asserts vanish in builds with NDEBUG, and a bad slot would
    // write outside the arrays.
    if (slot < 0 || slot > 4)
        return;
    m_Results[slot] = buffer;
    if (slot <= 2)
        m_Identify[slot].result = buffer;
    else
        m_Status[slot - 3].result = buffer;
}

// Sends one request and returns; the outcome is read later from the status word. What data points
// to depends on kind: an input value, a text or the buffer for the answer.
bool TMMSdContainer::Request(int kind, void* data)
{
    if (!m_pServer || m_pServer->state != 4)
        return false;
    char text[64];
    switch (kind) {
    case MMSREQ_IDENTIFY: SetMmsStatus(MMS_STATUS_RUNNING); return ReadObjects(m_Identify, 3);
    case MMSREQ_RECORD_TRIGGER:
        if (!data)
            return false;
        // Set after the argument check and before the send: a refused call leaves the old status,
        // and an answer always finds the running mark already there to replace.
        SetMmsStatus(MMS_STATUS_RUNNING);
        return TriggerRecord(static_cast<const uint32_t*>(data));
    case MMSREQ_SET_MODE:
        if (!data)
            return false;
        std::snprintf(text, sizeof(text), "%u", *static_cast<const uint32_t*>(data));
        SetMmsStatus(MMS_STATUS_RUNNING);
        return WriteObject(&g_IECObjects[IEC_MODE_CONTROL], text, 1);
    case MMSREQ_READ_STATUS: SetMmsStatus(MMS_STATUS_RUNNING); return ReadObjects(m_Status, 2);
    case MMSREQ_CLEAR_CONFIG:
    case MMSREQ_CHECK_HDU: {
        const char* bits = static_cast<const char*>(data);
        // Takes up to 8 bit characters and wraps them in the bit string form of DataText.h: 0101
        // is sent as [0101].
        if (!bits || std::strlen(bits) > 8)
            return false;
        std::snprintf(text, sizeof(text), "[%s]", bits);
        SetMmsStatus(MMS_STATUS_RUNNING);
        return WriteObject(&g_IECObjects[kind == MMSREQ_CLEAR_CONFIG ? IEC_CONFIG_CLEAR : IEC_CHECK_HDU],
                           text, 1);
    }
    case MMSREQ_BACKUP_CONFIG:
        SetMmsStatus(MMS_STATUS_RUNNING);
        // The form of the text decides the type on the wire: "1" goes out as an integer, while the
        // warm reset's "T" goes out as a boolean.
        return WriteObject(&g_IECObjects[IEC_CONFIG_BACKUP], "1", 1);
    case MMSREQ_WARM_RESET:
        SetMmsStatus(MMS_STATUS_RUNNING);
        return WriteObject(&g_IECObjects[IEC_WARM_RESET], "T", 1);
    case MMSREQ_READ_CLOCK:
        if (!data)
            return false;
        // data becomes the destination of the answer, a TCalendarTime, and has to stay valid until
        // the read is over.
        m_Clock[0].result = data;
        SetMmsStatus(MMS_STATUS_RUNNING);
        return ReadObjects(m_Clock, 1);
    case MMSREQ_SET_CLOCK: {
        const char* value = static_cast<const char*>(data);
        if (!value || std::strlen(value) >= 200)
            return false;
        SetMmsStatus(MMS_STATUS_RUNNING);
        return WriteObject(&g_IECObjects[IEC_SET_DATE_TIME], value, 1);
    }
    case MMSREQ_GET_LD_NAMES:
        assert(data && "pVariable");
        if (!data)
            return false;
        SetMmsStatus(MMS_STATUS_RUNNING);
        return RequestLDNames(m_pServer, static_cast<char*>(data));
    default: return false;
    }
}

int TMMSdContainer::GetServerState()
{
    assert(m_pServer && "m_pServer");
    return m_pServer ? m_pServer->state : 0;
}

bool TMMSdContainer::HasPendingRequests()
{
    assert(m_pServer && "m_pServer");
    if (!m_pServer)
        return false;
    // The request list is shared with the code that adds and removes requests, hence its lock even
    // for this short look.
    std::lock_guard<std::recursive_mutex> g(m_pServer->listMutex);
    return m_pServer->head != nullptr;
}

// Gives both the size of a file chunk and the room demanded before data is read: the negotiated
// PDU size plus 50, or 250 without an MMS connection. The transport's limit and the file buffer
// cap it, so a PDU size of 1000 gives 1050 at most.
int TMMSdContainer::GetChunkLimit(TpConnection* c)
{
    MmsConnection* mc = c ? static_cast<MmsConnection*>(c->mmsConnection) : nullptr;
    uint32_t n = mc ? NegotiatedPduSize(mc) + 50 : 250;
    uint32_t limit = c && c->config && c->config->maxTsdu ? c->config->maxTsdu : uint32_t(kRxCapacity);
    if (limit > uint32_t(RFC_FILE_BUFFER))
        limit = RFC_FILE_BUFFER;
    return int(n < limit ? n : limit);
}

// The association if a short command can be sent now, else null. Null covers both a missing
// connection and a full send queue, so the file functions refuse in either case.
TMmsAssociation* TMMSdContainer::GetWritableServer()
{
    TMmsAssociation* a = m_pServer;
    if (!a || !a->enabled || !a->transport || !a->connection)
        return nullptr;
    if (!TpCanWriteTsdu(200, a->transport, a->provider))
        return nullptr;
    return a;
}

// ---------------------------------------------------------------- transport events

int TMMSdContainer::OnTransportData(TpConnection* c, TpProvider* p)
{
    if (TMMSdContainer* self = Owner(p))
        self->HandleData(c);
    return 1;
}

// Ends a transfer with a result. State 0 hands the connection back to MMS: the next TSDU goes to
// the decoder again.
void TMMSdContainer::EndTransfer(MmsConnection* mc, uint32_t result)
{
    TRfcFileParams& f = mc->fileParams;
    f.ulResult = result;
    DeleteFileService(&f.pFileService);
    f.ucState = 0;
}

// Reads one TSDU and treats it by ucState: 0 is MMS, 1 waits for the answer to a get, 2 receives
// file data, 3 sends a file.
void TMMSdContainer::HandleData(TpConnection* c)
{
    const int n = GetChunkLimit(c);
    // Handling a TSDU may produce an answer, so none is read until that answer could be sent;
    // ProcessEvents comes back for it.
    if (!TpCanWriteTsdu(n, c, &m_Provider))
        return; // the data waits in the provider
    if (c->completeTsdus <= 0)
        return;
    const int length = TpReadTsdu(m_pRx.get(), kRxCapacity, c, &m_Provider);
    MmsConnection* mc = static_cast<MmsConnection*>(c->mmsConnection);
    if (!mc)
        return;
    TRfcFileParams& f = mc->fileParams;
    const uint8_t* data = m_pRx.get();
    switch (f.ucState) {
    case 0: {
        if (length <= 0)
            return;
        m_pContext->machine = mc;
        // Room for an answer is the negotiated size plus 100. A sum below 512 or above the buffer
        // falls back to the full 32768, so 300 + 100 gives 32768 and 1000 + 100 gives 1100.
        uint32_t answerSize = NegotiatedPduSize(mc) + 100;
        if (answerSize > uint32_t(kAnswerCapacity) || answerSize < 512)
            answerSize = kAnswerCapacity;
        MmsDispatchIncoming(mc, data, uint16_t(length), m_pAnswer.get(), uint16_t(answerSize - 1));
        if (mc->acceptRepeated) {
            // A second answer to the association: nothing that follows on
            // this connection can be told to answer this link's requests.
            m_Provider.confirmFault = TP_CONFIRM_ACCEPT_REPEATED;
            StackTrace("Association answered twice by the server, connection closed", MMS_TRACE_SUMMARY);
            TpDisconnectFrom(c, &m_Provider);
            return;
        }
        // Decoding may have cut the link between machine and connection, so the answer is sent
        // only if the machine still belongs to this connection.
        const uint16_t out = BerEncodedLength(&mc->out);
        if (out && mc->transport == c)
            TpWriteTsdu(BerEncodedData(&mc->out), out, c, &m_Provider);
        return;
    }
    case 1: {
        if (length >= 1 && data[0] == 0) {
            // The answer names its file: another than the one asked (a
            // repeated or misplaced answer) is not taken.
            if (length >= int(RFC_FILE_ANSWER_MIN)) {
                const uint32_t type = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                                      uint32_t(data[7]) << 24;
                const uint32_t number = uint32_t(data[16]) | uint32_t(data[17]) << 8 |
                                        uint32_t(data[18]) << 16 | uint32_t(data[19]) << 24;
                // The type must match exactly. The record number is compared only if both sides
                // give one: asked for 12, an answer with 13 is refused and one with 0 is accepted.
                if (type != f.ulFileTypeId ||
                    (f.ulRecordNumber != 0 && number != 0 && number != f.ulRecordNumber)) {
                    m_sAnswerOther = AnswerText(data, length);
                    StackTrace("File answer of another file from the server", MMS_TRACE_SUMMARY);
                    EndTransfer(mc, 1);
                    return;
                }
            }
            auto* service = new CRfcFileService;
            service->SetWholeFileRule(uint32_t(AnswerWaitMs()), m_ulSlowestRate);
            // From success on, fileParams owns the service and EndTransfer or DeleteFileService
            // removes it; after a failure it is still local and is deleted here.
            if (service->StartReceive(&f, data, length)) {
                f.pFileService = service;
                f.ulResult = 0;
                m_ulAnnounced = service->GetFileLength();
                // Keeps the raw answer, so that state 2 can recognise a repetition of it before
                // the first file data.
                m_sAnswer.assign(reinterpret_cast<const char*>(data), size_t(length));
                return;
            }
            delete service;
            StackTrace("Bad file answer from the server", MMS_TRACE_SUMMARY);
            m_bAnswerMalformed = true;
            EndTransfer(mc, 1);
            return;
        }
        uint32_t result = 1;
        // A refusal is 0xFF followed by an error number. That number is kept for the caller, while
        // anything else counts as a malformed answer with the general result 1.
        if (length >= 2 && data[0] == 0xFF) {
            // MapFileError traces the error number with the recorder's words.
            MapFileError(data[1], &result);
            m_iFileRefusal = data[1];
        } else {
            m_bAnswerMalformed = true;
        }
        EndTransfer(mc, result);
        return;
    }
    case 2: {
        auto* service = static_cast<CRfcFileService*>(f.pFileService);
        if (!service) {
            EndTransfer(mc, 1);
            return;
        }
        // The answer once more where the file begins (a relay that repeats
        // itself): a file never begins with its own answer, so none of it is
        // taken.
        if (service->GetReceived() == 0 && length >= int(RFC_FILE_ANSWER_MIN) &&
            size_t(length) == m_sAnswer.size() &&
            std::memcmp(data, m_sAnswer.data(), m_sAnswer.size()) == 0) {
            m_sAnswerOther = AnswerText(data, length);
            m_bAnswerRepeated = true;
            StackTrace("File answer repeated by the server", MMS_TRACE_SUMMARY);
            EndTransfer(mc, 1);
            return;
        }
        const bool complete = length > 0 && service->WriteData(data, length);
        // Copied before the service may be deleted, so that the progress can still be read after
        // the end.
        m_ulReceived = service->GetReceived();
        if (complete) {
            // All data having arrived does not mean it reached the disk. Without a write error,
            // ulResult keeps the 0 it got when the answer was accepted.
            if (service->WriteFailed())
                EndTransfer(mc, RFC_RESULT_WRITE_ERROR);
            else
                DeleteFileService(&f.pFileService);
        }
        return;
    }
    // The recorder is expected to stay silent while a file is sent to it, so any TSDU in this
    // state ends the transfer as failed.
    case 3:
        StackTrace("Server reports undefined error while sending file", MMS_TRACE_SUMMARY);
        EndTransfer(mc, 1);
        return;
    default: return;
    }
}

// Puts the fault noted on the provider into words, with both references for a stale confirm; empty
// when there is none.
std::string TMMSdContainer::ConfirmFault() const
{
    if (m_Provider.confirmFault == TP_CONFIRM_DUPLICATE)
        return "the connect confirm came twice";
    if (m_Provider.confirmFault == TP_CONFIRM_ACCEPT_REPEATED)
        return "the association's answer came twice";
    if (m_Provider.confirmFault == TP_CONFIRM_STALE)
        return "a stale connect confirm: it answers reference " + std::to_string(m_Provider.confirmRef) +
               ", this link's request is " + std::to_string(m_Provider.confirmOwnRef);
    return std::string();
}

int TMMSdContainer::OnTransportConnect(TpConnection* c, TpProvider* p)
{
    TMMSdContainer* self = Owner(p);
    if (!self)
        return 1;
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    if (!MmsOnTransportUp(self->m_pContext.get(), c)) {
        // The recorder opened the connection: it is served as a responder.
        MmsConnection* mc = self->m_pMachine.get();
        // A connection without a machine gets the container's only one, freshly reset. The links
        // are set both ways, because HandleData goes from connection to machine and compares the
        // way back before it answers.
        if (!c->mmsConnection) {
            MmsConnectionReset(mc);
            mc->authMode = 1;
            LoadResponderLogins(mc->logins);
            GetResponderModel(&mc->directory, &mc->directoryCount);
            mc->client = self->m_pContext.get();
            mc->transport = c;
            c->mmsConnection = mc;
            c->fileParams = &mc->fileParams;
        }
    }
    return 1;
}

int TMMSdContainer::OnTransportDisconnect(TpConnection* c, TpProvider* p, int reasonClass, int reason)
{
    TMMSdContainer* self = Owner(p);
    if (!self)
        return 1;
    // Fetched before MmsOnTransportLost, so that the reset below does not depend on the link
    // surviving that call.
    MmsConnection* mc = static_cast<MmsConnection*>(c->mmsConnection);
    // The reason is traced here only when the client context did not take the loss as its own.
    if (!MmsOnTransportLost(self->m_pContext.get(), c))
        TraceTransportDisconnect(mc, reasonClass, reason);
    if (mc)
        self->ResetConnection(mc);
    return 1;
}

int TMMSdContainer::OnTransportClosed(TpConnection* c, TpProvider* p)
{
    TMMSdContainer* self = Owner(p);
    if (!self)
        return 1;
    MmsConnection* mc = static_cast<MmsConnection*>(c->mmsConnection);
    MmsOnTransportClosed(self->m_pContext.get(), c);
    if (mc)
        self->ResetConnection(mc);
    return 1;
}

void TMMSdContainer::ResetConnection(MmsConnection* mc)
{
    TRfcFileParams& f = mc->fileParams;
    // A transfer cut by the loss of the connection has failed, whatever it
    // had reached.
    if (f.ucState != 0)
        EndTransfer(mc, MMS_STATUS_CLOSED);
    // Also removes a service left while the state is already 0, which EndTransfer above would not
    // have been called for.
    DeleteFileService(&f.pFileService);
    mc->authenticated = 0;
}

// ---------------------------------------------------------------- file transfers

void TMMSdContainer::DropFileService(MmsConnection* mc)
{
    TRfcFileParams& f = mc->fileParams;
    if (f.pFileService || f.ucState != 0) {
        // Results 0 and 1 are only the values set while a transfer runs and would read as success
        // or as no particular cause. They become MMS_RESULT_BAD_STATE; a more exact error stays.
        if (f.ucState != 0 && (f.ulResult == 0 || f.ulResult == 1))
            f.ulResult = MMS_RESULT_BAD_STATE;
        DeleteFileService(&f.pFileService);
        f.ucState = 0;
    }
}

// Asks the recorder for a file. Returns 0 once the command is sent and a negative number if it is
// not; the answer then comes through HandleData, and PollFileTransfer watches the time.
int TMMSdContainer::StartFileGet(const TRfcFileParams* request, uint8_t parameterMask)
{
    TMmsAssociation* a = GetWritableServer();
    if (!a || !request)
        return -1;
    TRfcFileParams& f = a->connection->fileParams;
    if (f.ucState != 0 || f.pFileService)
        return -1;
    // Takes over the whole request, then resets the fields that describe a running transfer, so
    // that nothing the caller left in them is used.
    f = *request;
    f.pFileService = nullptr;
    f.ucState = 0;
    f.ucCommand = Rfc1006GetFile;
    f.ulResult = 1;
    // Clears the findings of the previous transfer; -1 stands for "not refused", since 0 could be
    // an error number.
    m_iFileRefusal = -1;
    m_bAnswerMalformed = false;
    m_sAnswerOther.clear();
    m_sAnswer.clear();
    m_bAnswerRepeated = false;
    m_ulAnnounced = 0;
    m_ulReceived = 0;
    m_bFileTooSlow = false;
    m_lFileWholeMs = -1;
    int r = TpSendFileCommand(a->transport, a->provider, Rfc1006GetFile, parameterMask);
    if (r != 0)
        return r < 0 ? r : -1;
    // Set only after the command went out: from here on the next TSDU is taken as the file answer
    // and no longer as MMS.
    f.ucState = 1;
    ClockNow(&m_TransferStamp);
    return 0;
}

// Offers a local file to the recorder. Returns 0 or the same code that is left in ulResult, except
// when the association or a running transfer forbids the start and ulResult is not touched.
int TMMSdContainer::StartFileSend(const char* path, bool slowLink)
{
    TMmsAssociation* a = GetWritableServer();
    if (!a)
        return int(MMS_RESULT_BAD_STATE);
    TRfcFileParams& f = a->connection->fileParams;
    if (f.pFileService || f.ucState != 0)
        return int(MMS_RESULT_BAD_STATE);
    f.ulResult = 1;
    f.ucCommand = Rfc1006SendFile;
    auto* service = new CRfcFileService;
    service->SetWholeFileRule(uint32_t(AnswerWaitMs()), m_ulSlowestRate);
    // The file is opened before the command is sent, so an unreadable file is noticed without
    // involving the recorder.
    if (service->StartSend(&f, path, slowLink) != 0) {
        delete service;
        f.ulResult = RFC_RESULT_READ_ERROR;
        return int(RFC_RESULT_READ_ERROR);
    }
    f.pFileService = service;
    int r = TpSendFileCommand(a->transport, a->provider, Rfc1006SendFile, 8);
    if (r != 0) {
        DeleteFileService(&f.pFileService);
        f.ucState = 0;
        // Maps the send failure to a result code: -2 gives 1008, the code also used for timeouts,
        // and any other failure gives 1009.
        f.ulResult = uint32_t((r == -2 ? -2 : -1) + 1010);
        return int(f.ulResult);
    }
    f.ucState = 3;
    f.ulResult = 0;
    return 0;
}

// Sends at most one chunk per pass of ProcessEvents, so that receiving and timeouts keep their
// turn during a long file.
void TMMSdContainer::SendFileStep(MmsConnection* mc)
{
    TRfcFileParams& f = mc->fileParams;
    if (f.ucState != 3 || !f.pFileService || !mc->transport)
        return;
    auto* service = static_cast<CRfcFileService*>(f.pFileService);
    TpConnection* tc = mc->transport;
    const int n = GetChunkLimit(tc);
    if (TpCanWriteTsdu(n, tc, &m_Provider)) {
        if (service->ReadChunk(n)) {
            // A chunk accepted only in part would leave a gap in the file, so the transfer ends
            // with 1009.
            if (TpWriteTsdu(service->GetBuffer(), service->GetCount(), tc, &m_Provider) !=
                service->GetCount())
                EndTransfer(mc, 1009);
            return;
        }
        if (service->ReadFailed()) {
            // The recorder was told the length: the transfer is called off.
            EndTransfer(mc, RFC_RESULT_READ_ERROR);
            TpSendFileCommand(tc, &m_Provider, Rfc1006AbortFile, 0);
            return;
        }
        // No chunk and no read error means the end of the file; ulResult is still the 0 from
        // StartFileSend. The last chunks may yet wait in the send queue, which WaitTransferEnd
        // drains.
        DeleteFileService(&f.pFileService);
        f.ucState = 0;
        return;
    }
    if (service->CheckTimeout()) {
        // Both findings are read before EndTransfer, which deletes the service they come from.
        m_bFileTooSlow = service->TooSlow();
        m_lFileWholeMs = service->WholeMs();
        EndTransfer(mc, 1008);
    }
}

// Returns 1 while a transfer runs, 0 when none does, -1 without a connection and -2 on a timeout.
// A 0 does not mean success; GetFileResult tells that.
int TMMSdContainer::PollFileTransfer()
{
    TMmsAssociation* a = m_pServer;
    if (!a || !a->transport || !a->connection)
        return -1;
    TRfcFileParams& f = a->connection->fileParams;
    bool timedOut = false;
    if (f.ucState == 1) {
        TClockStamp now{};
        ClockNow(&now);
        // In state 1 there is no service yet to keep the time, so the stamp of StartFileGet is
        // measured against the answer wait.
        if (ClockElapsed(&m_TransferStamp, &now, AnswerWaitMs())) {
            StackTrace("File transfer timeout", MMS_TRACE_SUMMARY);
            timedOut = true;
        }
    } else if ((f.ucState == 2 || f.ucState == 3) && f.pFileService &&
               static_cast<CRfcFileService*>(f.pFileService)->CheckTimeout()) {
        const auto* service = static_cast<CRfcFileService*>(f.pFileService);
        m_bFileTooSlow = service->TooSlow();
        m_lFileWholeMs = service->WholeMs();
        timedOut = true;
    }
    if (timedOut) {
        EndTransfer(a->connection, 1008);
        return -2;
    }
    return f.ucState != 0 ? 1 : 0;
}

// Drives the event loop until the send queue is empty, for at most 20000 ms. It reuses
// m_TransferStamp, so it must not run while a get still waits for its answer.
void TMMSdContainer::WaitTransferEnd()
{
    ClockNow(&m_TransferStamp);
    for (;;) {
        // Looked up anew in each round, because ProcessEvents may have lost the transport
        // meanwhile.
        TMmsAssociation* a = m_pServer;
        if (!a || !a->transport || TpSendQueueEmpty(a->transport))
            return;
        TClockStamp now{};
        ClockNow(&now);
        if (ClockElapsed(&m_TransferStamp, &now, kDrainMs)) {
            if (a->connection)
                a->connection->fileParams.ulResult = 1008;
            return;
        }
        if (ProcessEvents() < 0)
            return;
        WaitForEvents(com::io::Deadline(ClockMsUntilElapsed(&m_TransferStamp, kDrainMs)), m_Abort.Fd());
    }
}

void TMMSdContainer::AbortFileTransfer(uint32_t rate)
{
    TMmsAssociation* a = GetWritableServer();
    if (!a)
        return;
    // Above 5000 the wait is 3000 ms plus an integer quotient: a rate of 10000 gives 3 + 3000 =
    // 3003 ms. Slower rates get a flat 10000 ms, which also keeps a rate of 0 out of the division.
    uint32_t timeout = rate > 5000 ? 32717 / rate + 3000 : 10000;
    char line[64];
    std::snprintf(line, sizeof(line), "Abort timeout = %ums", timeout);
    StackTrace(line, MMS_TRACE_DEBUG);
    m_ulAbortTimeout = timeout;
    TpSendFileCommand(a->transport, a->provider, Rfc1006AbortFile, 0);
    // The transfer is not ended here; its service only gets the shorter limit, and the state
    // changes when the transfer finishes, times out or EndFileTransfer is called.
    if (auto* service = static_cast<CRfcFileService*>(a->connection->fileParams.pFileService))
        service->SetTimeout(timeout);
}

void TMMSdContainer::EndFileTransfer(uint32_t result)
{
    TMmsAssociation* a = m_pServer;
    // Falls back to the container's own machine, so a transfer can be ended even after the
    // association has lost its connection.
    MmsConnection* mc = a && a->connection ? a->connection : m_pMachine.get();
    // With no transfer running nothing is written, so the result of one that has already finished
    // is kept.
    if (mc->fileParams.ucState != 0 || mc->fileParams.pFileService)
        EndTransfer(mc, result);
}

int32_t TMMSdContainer::FileAnswerWaitMs()
{
    return AnswerWaitMs();
}

uint32_t TMMSdContainer::GetFileResult()
{
    // Without a connection the transfer's record cannot be reached through the association, and
    // the answer is a bad state, not an old result.
    if (!m_pServer || !m_pServer->connection)
        return MMS_RESULT_BAD_STATE;
    return m_pServer->connection->fileParams.ulResult;
}

// ---------------------------------------------------------------- end of the session

void TMMSdContainer::Conclude()
{
    assert(m_pServer && "m_pServer");
    if (!m_pServer)
        return;
    // Only sends the request. The answer comes to OnConcludeConfirm while the caller keeps running
    // ProcessEvents; a request that cannot be sent is just traced.
    int e = MmsConclude(m_pServer, OnConcludeConfirm, reinterpret_cast<void*>(intptr_t(m_pServer->state)),
                        m_pServer->timeoutMs);
    if (e) {
        char line[64];
        std::snprintf(line, sizeof(line), "Conclude request failed: %d", e);
        StackTrace(line, MMS_TRACE_DEBUG);
    }
}

void TMMSdContainer::Close()
{
    if (m_pServer) {
        // Wiped while the association can still be reached, since the pointer is dropped next.
        std::memset(m_pServer->acse.authValue, 0, sizeof(m_pServer->acse.authValue));
        m_pServer->name[0] = 0;
    }
    m_pServer = nullptr;
    if (m_bTransportOpen)
        TpCloseProvider(&m_Provider);
    m_bTransportOpen = false;
    // Comes after the provider is closed, because its closing indications can still end a transfer
    // through this record. Clearing the state here leaves ulResult as it was.
    DeleteFileService(&m_pMachine->fileParams.pFileService);
    m_pMachine->fileParams.ucState = 0;
    ClockDone();
}
