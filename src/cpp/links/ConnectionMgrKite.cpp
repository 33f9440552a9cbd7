// The Kite MMS link of the connection manager: the optional dial-up, the
// MMS association with its identify, the single IEC 61850 requests and the
// file transfers beside MMS.
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/links/MmsLinkView.h"
#include "src/cpp/links/OrvRasMgr.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/TransactionLog.h"
#include "src/cpp/ports/OrvSocket.h"
#include "src/cpp/params/ParamFetch.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"

#include "src/mms/container/MmsContainer.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/StringTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Waits of the client settling and of one request: beyond the stack's own
// time-outs (association 60 s, requests 6 s), so they only end a stuck pass.
constexpr int kSettleWaitMs = 75000;
constexpr int kRequestWaitMs = 30000;
// Codes of a link that carries no further request: "Communication link
// disconnected", "Communication timeout", "Communication aborted".
constexpr int kLinkLost = 1005;
constexpr int kLinkSilent = 1008;
constexpr int kLinkStopped = 1007;
// "Orv not linked": the recorder refused what the opening needs.
constexpr int kNotLinked = 1285;
// A file transfer's failure without a cause of its own, and what it
// becomes: "Instruction refused by Orv", "Unexpected Orv answer".
constexpr int kTransferFailed = 1;
constexpr int kRecorderRefused = 1214;
constexpr int kUnexpectedAnswer = 1013;
// The session's waits in seconds, for the texts.
constexpr int kAssociationSeconds = kMmsAssociationTimeoutMs / 1000;
constexpr int kReadSeconds = kMmsReadTimeoutMs / 1000;
constexpr int kWriteSeconds = kMmsWriteTimeoutMs / 1000;

std::string Setting(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

void CopyKiteField(char* field, size_t size, const std::string& value)
{
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size() < size - 1 ? value.size() : size - 1);
}

} // namespace

bool TConnectionMgr::OpenMmsLink(bool answering)
{
    try {
        OpenKiteLink(answering);
        return m_bConnected;
    } catch (const std::bad_alloc&) {
        EOrv32Exception e(CONN_MEMORY, 100, "Not enough memory");
        LogAndStore(e, kFunctionConnect);
    } catch (const EOrv32LogException& e) {
        // The session information fetched with the link says why it failed.
        EOrv32LogException named(e);
        if (!m_sMmsCause.empty() && named.Message.find(m_sMmsCause) == std::string::npos)
            named.Message += ": " + m_sMmsCause;
        LogAndStore(named, kFunctionConnect);
    } catch (const EAException& e) {
        LogAndStore(e, kFunctionConnect);
    } catch (const std::exception& x) {
        EOrv32Exception e(CONN_KITE_EXCEPTION, 1029, x.what());
        LogAndStore(e, kFunctionConnect);
    }
    return false;
}

int TConnectionMgr::DeadMmsLink()
{
    m_sMmsCause = m_iMmsLost == kLinkSilent         ? "the recorder fell silent earlier"
                  : m_iMmsLost == kLinkLost         ? "the link was lost earlier"
                  : m_iMmsLost == kUnexpectedAnswer ? "the recorder answered out of turn earlier"
                                                    : std::string();
    return m_iMmsLost;
}

int TConnectionMgr::LoseMmsLink(int code, const std::string& cause)
{
    if (m_iMmsLost == 0)
        m_iMmsLost = code;
    m_sMmsCause = cause;
    return code;
}

std::string TConnectionMgr::AssociationCause()
{
    const TMmsAssociation* a = m_pMMSService ? m_pMMSService->GetRemoteServer() : nullptr;
    if (!a)
        return std::string();
    // A confirm that was refused ended the link, not the recorder's close.
    const std::string confirm = m_pMMSService->ConfirmFault();
    if (!confirm.empty())
        return confirm;
    // The service-user diagnostics 11 to 14 of the association answer are
    // those of the authentication.
    if (a->refusedResult > 0 && a->refusedDiagnostic >= 11 && a->refusedDiagnostic <= 14)
        return "password refused by the recorder";
    if (a->refusedResult == 2)
        return "the recorder is busy";
    if (a->refusedResult > 0)
        return "association refused (result " + std::to_string(a->refusedResult) + ", diagnostic " +
               std::to_string(a->refusedDiagnostic) + ")";
    if (a->refusedResult < 0)
        return "association refused";
    if (a->lastError == MMS_E_TIMEOUT)
        return "no answer to the association in " + std::to_string(kAssociationSeconds) + " s";
    if (const int error = m_pMMSService->GetConnectError())
        return std::strerror(error);
    if (a->lastError == MMS_E_TRANSPORT_CLOSED)
        return "link closed in the association";
    return std::string();
}

namespace {

// The recorder's file of the type, as the texts name it.
std::string KiteFileText(uint32_t typeId)
{
    return typeId == 250000   ? "the session information"
           : typeId == 250200 ? "the record directory"
           : typeId == 250201 ? "the record"
           : typeId == 100019 ? "the consolidated file"
                              : "file " + std::to_string(typeId);
}

} // namespace

std::string TConnectionMgr::FileCause(int result, uint32_t typeId)
{
    if (!m_pMMSService)
        return std::string();
    const std::string file = KiteFileText(typeId);
    if (m_pMMSService->FileRefusal() >= 0)
        return file + " refused, recorder error " + std::to_string(m_pMMSService->FileRefusal());
    if (m_pMMSService->FileAnswerRepeated())
        return "two answers to " + file + ": " + m_pMMSService->FileAnswerOther();
    if (!m_pMMSService->FileAnswerOther().empty())
        return "the answer to " + file + " is " + m_pMMSService->FileAnswerOther();
    if (m_pMMSService->FileAnswerMalformed())
        return "malformed answer to " + file;
    if (result == kLinkSilent) {
        if (m_pMMSService->FileAnnounced() == 0)
            return "no answer to " + file + " in " +
                   std::to_string(TMMSdContainer::FileAnswerWaitMs() / 1000) + " s";
        const uint32_t received = m_pMMSService->FileReceived();
        const std::string of =
            std::to_string(received) + " of " + std::to_string(m_pMMSService->FileAnnounced()) + " bytes";
        // Octets that still came, too slowly for the file's deadline, are
        // no stop: the text says how slowly.
        const int32_t ms = m_pMMSService->FileWholeMs();
        if (m_pMMSService->FileTooSlow() && ms > 0) {
            const long rate = static_cast<long>((int64_t(received) * 1000 + ms / 2) / ms);
            const std::string speed = rate < 1    ? std::string("under 1 byte a second")
                                      : rate == 1 ? std::string("1 byte a second")
                                                  : std::to_string(rate) + " bytes a second";
            return file + " slow, " + speed + ": " + of + " in " + std::to_string((ms + 500) / 1000) + " s";
        }
        return file + " stopped at " + of;
    }
    if (result == kLinkLost)
        return "link lost in " + file;
    return std::string();
}

void TConnectionMgr::OpenKiteLink(bool answering)
{
    TConnectionParams& p = m_ConnectionParams;
    if (answering && p.AccessType == ACCESS_TCP) {
        if (auto* answer = dynamic_cast<TAnswerSocket*>(m_pComPort.get())) {
            CopyKiteField(p.IPAddress, sizeof p.IPAddress, answer->GetRemoteAddress());
            p.AccessType = ACCESS_TCP;
        }
    }
    if (p.AccessType != ACCESS_TCP && p.AccessType != ACCESS_RAS)
        throw EOrv32LogException(4, CONN_KITE_ACCESS, 1026);
    std::string address;
    m_iMmsLost = 0;
    m_sMmsCause.clear();
    m_wMmsPduSize = 4096;
    uint32_t slowestRate = kMmsDefaultSlowestRate;
    if (p.AccessType == ACCESS_RAS) {
        TOrvRasMgr* ras;
        {
            com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
            m_pRasPort.reset();
            m_pRasPort = std::make_unique<TOrvRasMgr>(m_pLinkThread);
            ras = m_pRasPort.get();
        }
        ras->OpenEntry(p.RasEntryName);
        ras->Dial(p.IPAddress);
        address = p.ComPort == 1 ? Setting(kKiteRasSerialAddressVariable, "192.168.201.1")
                                 : Setting(kKiteRasAddressVariable, "192.168.200.1");
        char line[64];
        std::snprintf(line, sizeof line, " Use Orv serial port #%u", unsigned(p.ComPort));
        Display(DISPLAY_LINE_CONNECTION, line);
        const uint32_t speed = ras->GetConnectSpeed();
        m_wMmsPduSize = speed < 5000 ? 512 : speed < 20000 ? 1024 : 4096;
        // Half the line's octets per second (ten bits an octet).
        slowestRate = speed / 20 > 30 ? speed / 20 : 30;
        m_Info.Kind = "RAS";
        m_Info.Detail = p.RasEntryName;
    } else {
        address = p.IPAddress;
        m_Info.Kind = "TCP/IP";
        m_Info.Detail = p.IPAddress;
    }
    SetProgressStep(8000);
    std::string user = p.UserName;
    std::string password = p.Password;
    if (g_CorvaneParams.GetTechnicianMode()) {
        std::string login = Setting(kKiteServiceLoginVariable, "HVSTECH:QZM4R8");
        const size_t colon = login.find(':');
        user = login.substr(0, colon);
        password = colon == std::string::npos ? std::string() : login.substr(colon + 1);
        std::fill(login.begin(), login.end(), '\0');
        CopyKiteField(p.UserName, sizeof p.UserName, user);
    }
    m_pMmsView = std::make_unique<TMmsLinkView>(this);
    {
        // AbortConnection signals the session from another thread.
        auto service = std::make_unique<TMMSdContainer>(m_pMmsView.get());
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        m_pMMSService = std::move(service);
        if (m_bAbort)
            m_pMMSService->Abort();
    }
    m_pMMSService->SetSlowestRate(slowestRate);
    if (!m_pMMSService->OpenTransport(p.IEDname, 0)) {
        std::fill(password.begin(), password.end(), '\0');
        throw EOrv32LogException(4, CONN_KITE_TRANSPORT, 1280);
    }
    const bool connected =
        m_pMMSService->Connect(p.OrvNumber, address.c_str(), user.c_str(), password.c_str(), m_wMmsPduSize);
    std::fill(password.begin(), password.end(), '\0');
    // A link that does not stand says where it was called: the address and
    // the MMS port.
    auto notLinked = [&](int number) {
        EOrv32LogException e(4, number, int(GetMmsStatus()));
        const std::string where = "MMS on " + address + ":" + std::to_string(m_pMMSService->RemotePort());
        const std::string cause = AssociationCause();
        e.Message += cause.empty() ? ": " + where : ": " + cause + " (" + where + ")";
        return e;
    };
    if (!connected)
        throw notLinked(CONN_KITE_CONNECT);
    WaitMms(0);
    const int state = m_pMMSService->GetServerState();
    // Only an association that stands is a connection.
    if (state != 4) {
        char line[64];
        std::snprintf(line, sizeof line, "Client state is %u", unsigned(state));
        Display(DISPLAY_INTERNAL_DEBUG, line);
        throw notLinked(CONN_KITE_STATE);
    }
    m_bConnected = true;
    const bool discovery =
        g_CorvaneParams.GetTechnicianMode() && g_CorvaneParams.GetPassword() == kIedDiscoveryPassword;
    if (discovery) {
        char ied[100] = "";
        GetLogicalDeviceNames(ied);
        m_pMMSService->SetIEDName(ied);
    }
    const int plate = GetPlate();
    if (plate != 0) {
        std::string domains;
        if (!discovery && m_iMmsLost == 0)
            domains = GetLogicalDeviceNames(nullptr);
        // The recorder's objects are in the domain of its IED name.
        const std::string wanted = std::string(p.IEDname) + "ORV";
        const bool noDomain =
            !domains.empty() && (", " + domains + ", ").find(", " + wanted + ", ") == std::string::npos;
        m_bConnected = false;
        // A link lost at the identification keeps the code of the
        // association's state.
        EOrv32LogException e(4, CONN_KITE_IDENTIFY, plate == kLinkLost ? int(MMS_RESULT_BAD_STATE) : plate);
        if (plate == 30)
            e.Message += " (the recorder is " + std::to_string(m_Identity.OrvNumber) + ", the order names " +
                         std::to_string(m_ConnectionParams.OrvNumber) + ")";
        else if (plate == kLinkLost && !m_pMMSService->ConfirmFault().empty())
            // The association's answer came again where the
            // identification's belonged.
            e.Message += ": " + m_pMMSService->ConfirmFault();
        else if (plate == kLinkLost)
            e.Message += ": the link was lost at the identification";
        else if (plate == kLinkSilent)
            e.Message += ": no answer to the identification in " + std::to_string(kReadSeconds) + " s";
        else if (noDomain)
            e.Message += ": no domain " + wanted + " on the recorder; it has " + domains;
        m_sMmsCause.clear();
        throw e;
    }
    if (m_pOwner) {
        TGetParams& cache = EnsureParamCache(m_pOrvParams, *this, *m_pOwner);
        try {
            cache.GetSystemInfo(&m_dwSessionRights, discovery);
        } catch (const EOrv32LogException& e) {
            // A cut file keeps its own code and text.
            if (e.GetNumber() != PARAM_KITE_SESSION_GET || e.GetLogCode() == ERR_BAD_LENGTH)
                throw;
            // The session information that did not come fails the opening
            // under the codes of the opening's other steps.
            throw EOrv32LogException(4, PARAM_KITE_SESSION_GET, SessionFailureCode(e.GetLogCode()));
        }
    }
}

int TConnectionMgr::SessionFailureCode(int result)
{
    // A link lost, silent or stopped keeps its own code; a refusal by the
    // recorder leaves it not linked; an answer that is no session
    // information (another file's, one twice, malformed, cut) leaves the
    // link in an invalid state.
    if (result == kLinkLost || result == kLinkStopped || result == kLinkSilent)
        return result;
    return FileRefused() ? kNotLinked : int(MMS_RESULT_BAD_STATE);
}

bool TConnectionMgr::ServeHeldOrder()
{
    if (m_ConnectionParams.OrvType != ORV_TYPE_KITE || !m_pMMSService || !m_pOwner)
        return true;
    if (m_iMmsLost || m_pMMSService->GetServerState() != 4)
        return false;
    // The session information of the opening went into the first order's
    // data folder; this order reads its own, fetched now as for a first
    // order (its configuration version goes into this order's header).
    const bool discovery =
        g_CorvaneParams.GetTechnicianMode() && g_CorvaneParams.GetPassword() == kIedDiscoveryPassword;
    try {
        EnsureParamCache(m_pOrvParams, *this, *m_pOwner).GetSystemInfo(&m_dwSessionRights, discovery);
    } catch (const EAException& e) {
        Display(DISPLAY_LINE_CONNECTION, "  ...no session information for this order: " + e.Message);
        return false;
    }
    return m_iMmsLost == 0;
}

bool TConnectionMgr::FileRefused()
{
    return m_pMMSService && m_pMMSService->FileRefusal() >= 0;
}

int TConnectionMgr::GetPlate()
{
    m_pMMSService->SetResultBuffer(0, &m_Identity.OrvNumber);
    m_pMMSService->SetResultBuffer(1, &m_Identity.HardwareVersion);
    m_pMMSService->SetResultBuffer(2, &m_Identity.SoftwareVersion);
    int result = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Display(DISPLAY_COMMANDS, "Get Plate:");
        result = MmsRequest(MMSREQ_IDENTIFY, nullptr);
        float version = 0;
        if (result == 1286 && m_iMmsLost == 0) {
            Display(DISPLAY_COMMANDS, "MMS request failed");
            continue;
        }
        if (result == 0) {
            char line[96];
            std::snprintf(line, sizeof line, "  Orv #%u connected  HW=%.1f  SW=%.1f",
                          unsigned(m_Identity.OrvNumber), double(m_Identity.HardwareVersion),
                          double(m_Identity.SoftwareVersion));
            m_pMMSService->SetProtocolVersion(&version, m_Identity.SoftwareVersion + 0.005f);
            if (m_Identity.OrvNumber != m_ConnectionParams.OrvNumber) {
                if (g_CorvaneParams.GetTechnicianMode()) {
                    TLogEvent ev(kFunctionConnect);
                    ev.LogError(17, CONN_KITE_NUMBER, 30, OrvCommon::IDS_MSG_TEXT, 0);
                } else {
                    result = 30;
                }
            }
            Display(DISPLAY_COMMANDS, line);
            break;
        }
        if (result == 1288) {
            m_pMMSService->SetProtocolVersion(&version, 1.0f);
            Display(DISPLAY_COMMANDS, "   retry previous version ...");
            result = 1290;
            continue;
        }
        char line[32];
        std::snprintf(line, sizeof line, "  error %u", unsigned(result));
        Display(DISPLAY_COMMANDS, line);
        break;
    }
    return result;
}

std::string TConnectionMgr::GetLogicalDeviceNames(char* out)
{
    Display(DISPLAY_COMMANDS, "Get Logical device names:");
    char names[128] = "";
    const int r = MmsRequest(MMSREQ_GET_LD_NAMES, names);
    if (out)
        out[0] = 0;
    if (r != 0)
        return std::string();
    names[sizeof names - 1] = 0;
    // The answer holds the names one after the other, each ended by a NUL.
    std::string list;
    for (size_t at = 0; at < sizeof names && names[at];) {
        const size_t n = strnlen(names + at, sizeof names - at);
        list += (list.empty() ? "" : ", ") + std::string(names + at, n);
        at += n + 1;
    }
    if (!out)
        return list;
    if (const char* orv = std::strstr(names, "ORV")) {
        const size_t n = size_t(orv - names) < 16 ? size_t(orv - names) : 16;
        std::memcpy(out, names, n);
        out[n] = 0;
    }
    return list;
}

void TConnectionMgr::SetMmsResultBuffer(int slot, void* buffer)
{
    if (m_pMMSService)
        m_pMMSService->SetResultBuffer(slot, buffer);
}

void TConnectionMgr::WaitMms(int mode)
{
    if (!m_pMMSService)
        throw EOrv32LogException(4, CONN_KITE_LOST, 1287);
    // One deadline for the whole wait.  A file send has none here: the
    // transfer fails by its own deadline (the whole file at the slowest
    // speed of the link) or by its inactivity time-out.
    const com::io::Deadline deadline(mode == 0 ? kSettleWaitMs : mode == 2 ? kRequestWaitMs : -1);
    const int abortFd = m_pMMSService->AbortFd();
    while (!IsAborted()) {
        const int r = m_pMMSService->ProcessEvents();
        if (r < 0)
            return;
        if (r == 1) {
            if (mode == 0)
                return;
            if (m_pMMSService->GetServerState() != 4)
                throw EOrv32LogException(4, CONN_KITE_LOST, 1287);
            if (mode == 1 && m_pMMSService->PollFileTransfer() < 1) {
                m_pMMSService->WaitTransferEnd();
                return;
            }
            if (mode == 2 && !m_pMMSService->HasPendingRequests())
                return;
        }
        const com::io::PeerWaitResult w = m_pMMSService->WaitForEvents(deadline, abortFd);
        if (w == com::io::PeerTimedOut || w == com::io::PeerFailed)
            return;
    }
}

int TConnectionMgr::MmsRequest(int kind, void* data)
{
    // No request runs on an association that was lost or fell silent.
    if (m_iMmsLost)
        return DeadMmsLink();
    m_sMmsCause.clear();
    if (!m_pMMSService || !m_pMMSService->GetRemoteServer())
        return 1287;
    if (IsAborted())
        return kLinkStopped;
    const bool write = kind != MMSREQ_IDENTIFY && kind != MMSREQ_READ_STATUS && kind != MMSREQ_READ_CLOCK &&
                       kind != MMSREQ_GET_LD_NAMES;
    const std::string what = kind == MMSREQ_IDENTIFY ? "the identification" : write ? "a write" : "a read";
    if (m_pMMSService->GetServerState() != 4)
        return LoseMmsLink(kLinkLost, "link lost before " + what);
    if (!m_pMMSService->Request(kind, data))
        return 1286;
    try {
        WaitMms(2);
    } catch (const EOrv32LogException& e) {
        if (e.GetLogCode() != 1287)
            return e.GetLogCode();
        return LoseMmsLink(kLinkLost, "link lost in " + what);
    }
    if (IsAborted())
        return kLinkStopped;
    const int status = int(GetMmsStatus());
    // A request answered before the link went (a warm reset) succeeded; the
    // next one finds the link lost.
    if (status == 0 && m_pMMSService->GetServerState() != 4)
        LoseMmsLink(kLinkLost, std::string());
    if (status == 0)
        return 0;
    if (status == int(MMS_STATUS_CLOSED) || m_pMMSService->GetServerState() != 4)
        return LoseMmsLink(kLinkLost, "link lost in " + what);
    // The session's time-out of the request, or the wait's own deadline.
    if (status == int(MMS_STATUS_TIMEOUT) || m_pMMSService->HasPendingRequests())
        return LoseMmsLink(kLinkSilent, "no answer to " + what + " in " +
                                            std::to_string(write ? kWriteSeconds : kReadSeconds) + " s");
    return status;
}

int TConnectionMgr::MmsGetFile(MmsFileRequest& request, uint32_t flags)
{
    if (m_iMmsLost)
        return DeadMmsLink();
    m_sMmsCause.clear();
    if (IsAborted())
        return kLinkStopped;
    TRfcFileParams p{};
    p.ulFileTypeId = request.FileTypeId;
    p.hFile = intptr_t(request.FileHandle);
    p.ulFileLength = request.Word20;
    p.ulRecordNumber = request.FileNumber;
    p.usListKind = uint16_t(request.DirSelection & 0xFFFF);
    p.usVersion = uint16_t(request.DirSelection >> 16);
    p.usVersionArg = uint16_t(request.Word32 & 0xFFFF);
    p.ulTimeFrom = request.StartValue;
    p.ulTimeTo = request.ToTime;
    if (!m_pMMSService || !m_pMMSService->GetRemoteServer()) {
        Display(DISPLAY_INTERNAL_DEBUG, "Bad server state");
        return 1287;
    }
    if (m_pMMSService->GetServerState() != 4)
        return LoseMmsLink(kLinkLost, "link lost before " + KiteFileText(request.FileTypeId));
    if (m_pMMSService->StartFileGet(&p, uint8_t(flags)) < 0) {
        Display(DISPLAY_INTERNAL_DEBUG, "Bad server state");
        return 1287;
    }
    // The fetch is bounded by the session: the file answer's wait, then the
    // deadline of the whole file computed from its length once the answer
    // gave it, and the inactivity time-out.  A stop ends it at once: the
    // recorder is told to abort, the caller's file is written no more, and
    // the association, which may still carry octets of the file, takes no
    // further request.
    const com::io::Deadline bySession(-1);
    const int abortFd = m_pMMSService->AbortFd();
    while (m_pMMSService->PollFileTransfer() > 0 && m_pMMSService->ProcessEvents() >= 0 &&
           m_pMMSService->GetServerState() == 4) {
        // The pass may have taken the last octets: no wait after the end.
        if (m_pMMSService->PollFileTransfer() <= 0)
            break;
        if (IsAborted())
            break;
        if (m_pMMSService->WaitForEvents(bySession, abortFd) == com::io::PeerFailed)
            break;
    }
    if (IsAborted()) {
        if (m_pMMSService->PollFileTransfer() > 0) {
            uint32_t rate;
            {
                com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
                rate = m_dwThroughput;
            }
            m_pMMSService->AbortFileTransfer(rate);
            m_pMMSService->EndFileTransfer(kLinkStopped);
            LoseMmsLink(kLinkStopped, std::string());
        }
        return kLinkStopped;
    }
    int result = int(m_pMMSService->GetFileResult());
    char line[48];
    std::snprintf(line, sizeof line, "Get file result is %u", unsigned(result));
    Display(DISPLAY_INTERNAL_DEBUG, line);
    if (result == 0)
        return 0;
    const bool refused = m_pMMSService->FileRefusal() >= 0;
    if (!refused && (result == int(MMS_STATUS_CLOSED) || result == int(MMS_RESULT_BAD_STATE) ||
                     m_pMMSService->GetServerState() != 4)) {
        result = kLinkLost;
        LoseMmsLink(kLinkLost, std::string());
    } else if (!refused && !m_pMMSService->FileAnswerOther().empty()) {
        // The octets that follow are another file's: nothing more runs on
        // the association.
        LoseMmsLink(kLinkSilent, std::string());
    } else if (!refused && result == kLinkSilent) {
        // A file that stopped or never came: the recorder may still send
        // it, so nothing more runs on the association.
        LoseMmsLink(kLinkSilent, std::string());
    }
    // The session's result 1 says only that the transfer failed: a refusal
    // whose error the session does not map is the recorder's refusal, any
    // other an answer that is none.
    if (result == kTransferFailed)
        result = refused ? kRecorderRefused : kUnexpectedAnswer;
    m_sMmsCause = FileCause(result, request.FileTypeId);
    return result;
}

int TConnectionMgr::MmsSendFile(const std::string& path, uint32_t expectedBytes)
{
    if (m_iMmsLost)
        return DeadMmsLink();
    m_sMmsCause.clear();
    if (!m_pMMSService || !m_pMMSService->GetRemoteServer() || m_pMMSService->GetServerState() != 4) {
        Display(DISPLAY_INTERNAL_DEBUG, "Bad server state");
        return 1287;
    }
    // The file's own size before the first progress record, not the one
    // of the file before it.
    SetTransferFile(-1, expectedBytes, 0);
    BeginTransfer();
    const int r = m_pMMSService->StartFileSend(path.c_str(), IsSlowLink());
    if (r != 0) {
        Display(DISPLAY_INTERNAL_DEBUG, r == 1008 ? "Socket blocked" : "Initiate file failed");
        return r;
    }
    try {
        WaitMms(1);
    } catch (const EOrv32LogException& e) {
        if (e.GetLogCode() == 1287)
            return LoseMmsLink(kLinkLost, "link lost in the file sent");
        return e.GetLogCode();
    }
    if (IsAborted())
        return kLinkStopped;
    const int result = int(m_pMMSService->GetFileResult());
    if (m_pMMSService->GetServerState() != 4)
        LoseMmsLink(kLinkLost, std::string());
    if (result == 0)
        return 0;
    if (result == int(MMS_STATUS_CLOSED) || m_pMMSService->GetServerState() != 4)
        return LoseMmsLink(kLinkLost, "link lost in the file sent");
    if (result == kLinkSilent)
        return LoseMmsLink(kLinkSilent, "the recorder stopped taking the file sent");
    // The session's result 1: the recorder sent while it took the file,
    // which it may still be taking, so nothing more runs on the association.
    if (result == kTransferFailed)
        return LoseMmsLink(kUnexpectedAnswer, "the recorder answered while it took the file sent");
    return result;
}

void TConnectionMgr::CloseKiteLink()
{
    // An association that was lost, fell silent or still carries a file is
    // not concluded: the link is closed.
    if (m_bConnected && m_pMMSService && m_pMMSService->GetRemoteServer()) {
        if (m_pMMSService->GetServerState() != 0 && m_iMmsLost == 0) {
            m_pMMSService->Conclude();
            try {
                WaitMms(0);
            } catch (const EAException&) {
            }
        }
        Display(DISPLAY_TRANSACTION_SUMMARY, " ");
    }
    m_bConnected = false;
    m_iMmsLost = 0;
    if (m_pMMSService)
        m_pMMSService->Close();
    std::unique_ptr<TMMSdContainer> gone;
    {
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        gone = std::move(m_pMMSService);
    }
    gone.reset();
    m_pMmsView.reset();
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    if (m_pRasPort) {
        m_pRasPort->HangUp();
        m_pRasPort.reset();
    }
}
