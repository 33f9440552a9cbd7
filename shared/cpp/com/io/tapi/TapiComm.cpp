/*
 * Drives a modem line through TAPI: it initialises the service, opens a line, dials or answers,
 * hands out the serial handle and hangs up. TAPI requests are asynchronous, so the code issues
 * one, then waits on m_hTapiEvent and lets GetLineMessage pass each message to an On... handler,
 * which updates m_CallState, the pending reply, m_ErrorCode and the handles the waits look at.
 * Initialize comes first, then OpenLine, then MakeCall or AnswerLine, then GetCommHandle, and
 * HangUp before the next OpenLine. Failures travel inside as TapiException and leave the public
 * operations as a false or empty result with m_ErrorCode set. A wait that times out or fails sets
 * m_bFatal, after which HangUp shuts TAPI down altogether.
 */
#include "com/io/tapi/TapiComm.h"

#include "platform/io/PeerWait.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"

#include "platform/serial/Serial.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "platform/win32/Process.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace com::io::tapi {

namespace {

// The major version is in the high word and the minor in the low word: this is 1.4 and the
// requested 0x00020002 is 2.2, the way the version messages print them.
constexpr DWORD kLowestApiVersion = 0x00010004u;
constexpr DWORD kRequestedApiVersion = 0x00020002u;
// Five minutes. AnswerLine and HangUp give this much to the reply and again to the state change
// that follows it.
constexpr DWORD kLongWaitMs = 300000;
constexpr const char* kDeviceClass = "comm/datamodem";
constexpr size_t kMaxDeviceName = 32;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer; vsnprintf cuts longer results to 511 characters and still
// terminates them.
std::string Format(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Buffers of the variable-size records carry their allocated size in front.
struct BufferHeader {
    size_t size;
    size_t pad;
};

size_t BufferSize(void* buffer)
{
    return buffer ? (static_cast<BufferHeader*>(buffer) - 1)->size : 0;
}

// Copies a variable part out of a TAPI record after checking that it lies inside. The first three
// DWORDs are the record's size fields, so an offset below 12 cannot be data. Comparing size with
// total - offset, once offset <= total is known, avoids an overflowing sum: with total 268 and
// offset 260, size 8 is accepted and size 9 gives an empty string.
std::string VarPart(const void* record, DWORD offset, DWORD size, DWORD total)
{
    if (size == 0 || offset < sizeof(DWORD) * 3 || offset > total || size > total - offset)
        return std::string();
    const char* p = static_cast<const char*>(record) + offset;
    return std::string(p, strnlen(p, size));
}

} // namespace

// Steps back to the header, where the allocation really begins. Null is accepted, which lets
// clean-up paths call it unconditionally.
void FreeTapiBuffer(void* buffer)
{
    if (buffer)
        std::free(static_cast<BufferHeader*>(buffer) - 1);
}

// The callbacks do nothing by default, so a receiver overrides just those it needs.
void TapiInterface::Trace(uint16_t, const std::string&) {}
void TapiInterface::Error(TapiErrorEntry) {}
void TapiInterface::Disconnected() {}
void TapiInterface::CallOffered() {}

TTapiComm::TTapiComm()
    : m_NumDevs(0), m_bInitialized(false), m_bShuttingDown(false), m_bFatal(false), m_bWaitingForCall(false),
      m_ErrorCode(0), m_ReplyResult(0), m_PendingRequest(0), m_CallState(0),
      m_ApiVersion(kRequestedApiVersion), m_LineApiVersion(0), m_hAbortEvent(nullptr), m_hTapiEvent(nullptr),
      m_hLine(0), m_hCall(0), m_hTapi(0), m_pCallbacks(nullptr),
      m_pLock(std::make_unique<com::sys::CriticalSection>())
{}

// Shutdown may still wait for messages and report through m_pCallbacks, so the callback object has
// to outlive this one.
TTapiComm::~TTapiComm()
{
    Shutdown();
}

void TTapiComm::Display(uint16_t displayClass, const std::string& text)
{
    if (m_pCallbacks)
        m_pCallbacks->Trace(displayClass, text);
}

// Builds one log entry for the callback and drops it when there is none. An empty text adds no
// element to Texts. The number is narrowed to 16 bits, which the 54000 range used here fits.
void TTapiComm::ReportError(const std::string& text, int32_t level, int number, int32_t error,
                            int32_t messageId)
{
    if (!m_pCallbacks)
        return;
    TapiErrorEntry entry;
    if (!text.empty())
        entry.Texts.push_back(text);
    entry.Level = level;
    entry.Number = static_cast<uint16_t>(number);
    entry.Error = error;
    entry.MessageId = messageId;
    m_pCallbacks->Error(entry);
}

// Returns a zeroed buffer of at least the given size with its usable size in the first DWORD,
// where TAPI records expect dwTotalSize. A buffer that is large enough is reused at its full size;
// a smaller one is freed and replaced, so old contents are lost either way. The caller must go on
// with the returned pointer, since the one passed in may be gone, also when allocation fails and
// null comes back.
void* TTapiComm::CheckAndReAllocBuffer(void* buffer, DWORD size)
{
    if (buffer != nullptr) {
        const size_t allocated = BufferSize(buffer);
        if (allocated == 0) {
            Display(TAPI_DISPLAY_INTERNAL, "LocalSize returned 0 in CheckAndReAllocBuffer");
            return nullptr;
        }
        if (allocated < size) {
            FreeTapiBuffer(buffer);
            buffer = nullptr;
        } else {
            size = static_cast<DWORD>(allocated);
        }
    }
    if (buffer == nullptr) {
        void* raw = std::calloc(1, sizeof(BufferHeader) + size);
        if (raw == nullptr) {
            Display(TAPI_DISPLAY_INTERNAL, "LocalAlloc failed in CheckAndReAllocBuffer.");
            return nullptr;
        }
        static_cast<BufferHeader*>(raw)->size = size;
        buffer = static_cast<BufferHeader*>(raw) + 1;
    }
    std::memset(buffer, 0, size);
    *static_cast<DWORD*>(buffer) = size;
    return buffer;
}

// Translates a TAPI error into the program's code, stores it in m_ErrorCode and throws. Two codes
// do not throw: an invalid call handle is only displayed, and LINEERR_REINIT sets m_bFatal and
// returns. Callers therefore need their own way out after this call, such as the return false
// statements in OpenLine.
void TTapiComm::HandleError(LONG tapiError, int number)
{
    int32_t code;
    switch (tapiError) {
    case LINEERR_ALLOCATED:
    case LINEERR_CALLUNAVAIL: code = TAPI_ERR_LINE_UNAVAILABLE; break;
    case LINEERR_BADDEVICEID:
    case LINEERR_INVALLINEHANDLE:
    case LINEERR_RESOURCEUNAVAIL: code = TAPI_ERR_MODEM_UNAVAILABLE; break;
    case LINEERR_INVALADDRESS: code = TAPI_ERR_BAD_NUMBER; break;
    case LINEERR_INVALCALLHANDLE: Display(TAPI_DISPLAY_INTERNAL, "Invalid call handle"); return;
    case LINEERR_NOMEM: code = TAPI_ERR_MEMORY; break;
    case LINEERR_OPERATIONFAILED:
    case LINEERR_OPERATIONUNAVAIL: code = TAPI_ERR_NO_MODEM_LINK; break;
    case LINEERR_UNINITIALIZED: code = TAPI_ERR_FATAL; break;
    case LINEERR_REINIT:
        Display(TAPI_DISPLAY_INTERNAL, "TAPI reinitialization in progress");
        m_bFatal = true;
        return;
    // Codes without a mapping, among them LINEERR_INVALREQUESTMODE and LINEERR_INVALPOINTER raised
    // in this file, are logged in hexadecimal because the exception keeps only TAPI_ERR_UNKNOWN.
    default:
        ReportError(Format("%lx", static_cast<unsigned long>(static_cast<DWORD>(tapiError))), 18, number, 1,
                    10516);
        code = TAPI_ERR_UNKNOWN;
        break;
    }
    m_ErrorCode = code;
    throw TapiException(4, number, code);
}

// Returns true at once when already initialised, keeping the earlier callbacks. Otherwise it
// starts TAPI, remembers its event and looks through the devices. A TapiException ends in false
// with m_ErrorCode set.
bool TTapiComm::Initialize(const std::string& appName, TapiInterface* callbacks)
{
    if (m_bInitialized && m_hTapi != 0)
        return true;
    m_ApiVersion = kRequestedApiVersion;
    COM_ASSERT(m_hTapi == 0);
    COM_ASSERT(callbacks != nullptr);
    m_pCallbacks = callbacks;
    try {
        LINEINITIALIZEEXPARAMS params{};
        // Only a reinitialisation in progress leads to another round: HandleError then sets
        // m_bFatal and returns, while the mapped errors throw out of the loop. The flag is cleared
        // before each attempt so that it speaks for that attempt alone. Three failed rounds sleep
        // 15 seconds in all.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            std::memset(&params, 0, sizeof params);
            // TAPI rejects the parameters unless the size is filled in, and the memset has just
            // cleared it.
            params.dwTotalSize = sizeof params;
            // With this option TAPI signals an event instead of calling back or posting window
            // messages; the waits below depend on it.
            params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
            m_bFatal = false;
            DWORD version = kRequestedApiVersion;
            const LONG r =
                lineInitializeEx(&m_hTapi, nullptr, nullptr, appName.c_str(), &m_NumDevs, &version, &params);
            if (r != 0)
                HandleError(r, 54000);
            else
                m_ApiVersion = version;
            if (!m_bFatal)
                break;
            Sleep(5000);
        }
        // Still set after the last attempt means TAPI never finished restarting, which is raised
        // as TAPI_ERR_NO_MODEM_LINK.
        if (m_bFatal)
            HandleError(LINEERR_OPERATIONUNAVAIL, 54001);
        m_bFatal = false;
        // TAPI created this event and owns it, so it is never closed here; Shutdown just clears
        // the field.
        m_hTapiEvent = params.hEvent;
        ReportError(Format("Tapi version: %u.%u", m_ApiVersion >> 16, m_ApiVersion & 0xFFFF), 16, 54002, 0,
                    10516);
        // This pass does not select a device. It traces the permanent id of each data modem;
        // devices whose version or capabilities cannot be read are passed over.
        for (DWORD device = 0; device < m_NumDevs; ++device) {
            DWORD version = 0;
            LINEEXTENSIONID extension{};
            if (lineNegotiateAPIVersion(m_hTapi, device, kLowestApiVersion, m_ApiVersion, &version,
                                        &extension) != 0)
                continue;
            LONG error = 0;
            LINEDEVCAPS* caps = GetDevCaps(device, version, &error);
            if (caps == nullptr)
                continue;
            const DWORD flags = caps->dwDevCapFlags;
            const DWORD media = caps->dwMediaModes;
            // The needed values are copied out first, because caps is released before they are
            // checked and HandleError may throw.
            const std::string name =
                VarPart(caps, caps->dwLineNameOffset, caps->dwLineNameSize, caps->dwTotalSize);
            const DWORD id = caps->dwPermanentLineID;
            FreeTapiBuffer(caps);
            if (!(flags & LINEDEVCAPFLAGS_CLOSEDROP))
                HandleError(LINEERR_INVALREQUESTMODE, 54011);
            if (!(media & LINEMEDIAMODE_DATAMODEM))
                continue;
            CORVANE_TRACE('d') << "Modem [" << name << "] has permanent Id :" << id;
        }
        m_bInitialized = true;
        return true;
    } catch (const TapiException& e) {
        m_ErrorCode = e.Code;
        return false;
    }
}

// Reads the device capabilities into a buffer that grows until everything fits. The caller frees
// the result with FreeTapiBuffer. On failure null is returned and *error is set; on success *error
// is left alone. It needs m_hTapi but no open line.
LINEDEVCAPS* TTapiComm::GetDevCaps(DWORD lineId, DWORD apiVersion, LONG* error)
{
    DWORD size = 268;
    void* buffer = nullptr;
    // The bound keeps a driver that keeps asking for more from looping forever. Growing by 80 from
    // 268, the 64th round tries 5308 bytes.
    for (int round = 0; round < 64; ++round) {
        buffer = CheckAndReAllocBuffer(buffer, size);
        if (buffer == nullptr) {
            *error = LINEERR_NOMEM;
            return nullptr;
        }
        LINEDEVCAPS* caps = static_cast<LINEDEVCAPS*>(buffer);
        const LONG r = lineGetDevCaps(m_hTapi, lineId, apiVersion, 0, caps);
        if (r == LINEERR_STRUCTURETOOSMALL) {
            size += 80;
            continue;
        }
        if (r != 0) {
            FreeTapiBuffer(buffer);
            *error = r;
            return nullptr;
        }
        // The call can succeed with a truncated record; dwNeededSize then tells the full size for
        // the next round.
        if (caps->dwNeededSize > caps->dwTotalSize) {
            size = caps->dwNeededSize;
            continue;
        }
        return caps;
    }
    FreeTapiBuffer(buffer);
    *error = LINEERR_NOMEM;
    return nullptr;
}

// Asks for the "comm/datamodem" id of the open line or of the current call, depending on select.
// Both users read the result as a HANDLE followed by the device name. The caller frees the result,
// and null comes with *error set, as in GetDevCaps.
VARSTRING* TTapiComm::GetDeviceId(DWORD select, LONG* error)
{
    DWORD size = 1048;
    void* buffer = nullptr;
    for (int round = 0; round < 16; ++round) {
        buffer = CheckAndReAllocBuffer(buffer, size);
        if (buffer == nullptr) {
            *error = LINEERR_NOMEM;
            return nullptr;
        }
        VARSTRING* vs = static_cast<VARSTRING*>(buffer);
        const LONG r = lineGetID(m_hLine, 0, m_hCall, select, vs, kDeviceClass);
        if (r != 0) {
            FreeTapiBuffer(buffer);
            *error = r;
            return nullptr;
        }
        if (vs->dwNeededSize > vs->dwTotalSize) {
            size = vs->dwNeededSize;
            continue;
        }
        return vs;
    }
    FreeTapiBuffer(buffer);
    *error = LINEERR_NOMEM;
    return nullptr;
}

// Needs a current call. Growth, ownership and error reporting follow GetDeviceId; dialling uses
// the result for the displayed address and GetCommHandle for the rate.
LINECALLINFO* TTapiComm::GetCallInfo(LONG* error)
{
    COM_ASSERT(m_hCall != 0);
    DWORD size = 324;
    void* buffer = nullptr;
    for (int round = 0; round < 16; ++round) {
        buffer = CheckAndReAllocBuffer(buffer, size);
        if (buffer == nullptr) {
            *error = LINEERR_NOMEM;
            return nullptr;
        }
        LINECALLINFO* info = static_cast<LINECALLINFO*>(buffer);
        const LONG r = lineGetCallInfo(m_hCall, info);
        if (r != 0) {
            FreeTapiBuffer(buffer);
            *error = r;
            return nullptr;
        }
        if (info->dwNeededSize > info->dwTotalSize) {
            size = info->dwNeededSize;
            continue;
        }
        return info;
    }
    FreeTapiBuffer(buffer);
    *error = LINEERR_NOMEM;
    return nullptr;
}

// HangUp uses this to learn whether the call is already idle. The buffer handling is that of
// GetDeviceId.
LINECALLSTATUS* TTapiComm::GetCallStatus(LONG* error)
{
    DWORD size = 1080;
    void* buffer = nullptr;
    for (int round = 0; round < 16; ++round) {
        buffer = CheckAndReAllocBuffer(buffer, size);
        if (buffer == nullptr) {
            *error = LINEERR_NOMEM;
            return nullptr;
        }
        LINECALLSTATUS* status = static_cast<LINECALLSTATUS*>(buffer);
        const LONG r = lineGetCallStatus(m_hCall, status);
        if (r != 0) {
            FreeTapiBuffer(buffer);
            *error = r;
            return nullptr;
        }
        if (status->dwNeededSize > status->dwTotalSize) {
            size = status->dwNeededSize;
            continue;
        }
        return status;
    }
    FreeTapiBuffer(buffer);
    *error = LINEERR_NOMEM;
    return nullptr;
}

// Builds one block with the number stored right behind the fixed structure: for "123" the address
// part is 4 bytes, terminator included, at offset sizeof(LINECALLPARAMS). The block has no
// BufferHeader, so it is released with std::free and never with FreeTapiBuffer. Null means out of
// memory.
LINECALLPARAMS* TTapiComm::BuildCallParams(const char* number)
{
    const std::string text = number ? number : "";
    const size_t size = sizeof(LINECALLPARAMS) + text.size() + 1;
    LINECALLPARAMS* params = static_cast<LINECALLPARAMS*>(std::calloc(1, size));
    if (params == nullptr)
        return nullptr;
    params->dwTotalSize = static_cast<DWORD>(size);
    params->dwBearerMode = LINEBEARERMODE_VOICE;
    params->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    params->dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
    params->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    params->dwAddressID = 0;
    // TAPI offsets count from the start of the record. This text can come back through
    // GetCallInfo, where the dialling state displays it.
    params->dwDisplayableAddressOffset = sizeof(LINECALLPARAMS);
    params->dwDisplayableAddressSize = static_cast<DWORD>(text.size() + 1);
    std::memcpy(reinterpret_cast<char*>(params) + sizeof(LINECALLPARAMS), text.c_str(), text.size() + 1);
    return params;
}

// Passes the data inside the VARSTRING to the device, not the VARSTRING itself. An offset or size
// that points outside the record is refused before the pointer is formed.
LONG TTapiComm::SetDevConfig(DWORD lineId, const VARSTRING* configuration)
{
    if (configuration->dwStringOffset > configuration->dwTotalSize ||
        configuration->dwStringSize > configuration->dwTotalSize - configuration->dwStringOffset)
        return LINEERR_INVALPARAM;
    return lineSetDevConfig(lineId,
                            reinterpret_cast<const uint8_t*>(configuration) + configuration->dwStringOffset,
                            configuration->dwStringSize, kDeviceClass);
}

// Checks address 0 of the line and returns 0 or a LINEERR code. It needs m_LineApiVersion and an
// open m_hLine, so OpenLine calls it only after lineOpen. Answering additionally requires the
// answer feature.
LONG TTapiComm::CheckAddress(DWORD lineId, bool answerMode)
{
    void* caps = CheckAndReAllocBuffer(nullptr, 228);
    if (caps == nullptr)
        return LINEERR_NOMEM;
    LONG r = lineGetAddressCaps(m_hTapi, lineId, 0, m_LineApiVersion, 0, static_cast<LINEADDRESSCAPS*>(caps));
    // Read before the buffer is freed. If the query failed, the value is not used, as r is tested
    // next.
    const DWORD features = static_cast<LINEADDRESSCAPS*>(caps)->dwCallFeatures;
    FreeTapiBuffer(caps);
    if (r != 0)
        return r;
    if (answerMode && !(features & LINECALLFEATURE_ANSWER))
        return LINEERR_RESOURCEUNAVAIL;
    COM_ASSERT(m_hLine != 0);
    void* status = CheckAndReAllocBuffer(nullptr, 64);
    if (status == nullptr)
        return LINEERR_NOMEM;
    r = lineGetAddressStatus(m_hLine, 0, static_cast<LINEADDRESSSTATUS*>(status));
    const DWORD addressFeatures = static_cast<LINEADDRESSSTATUS*>(status)->dwAddressFeatures;
    FreeTapiBuffer(status);
    if (r != 0)
        return r;
    if (!(addressFeatures & LINEADDRFEATURE_MAKECALL))
        return LINEERR_RESOURCEUNAVAIL;
    return 0;
}

// Opens the line for dialling or, with answerMode, for waiting on a call. An abort event is
// required for dialling and optional for answering, since AnswerLine brings its own. No line may
// be open on entry. If a check after lineOpen fails, m_hLine stays set although false is returned,
// so HangUp has to run before the next attempt.
bool TTapiComm::OpenLine(DWORD lineId, HANDLE abortEvent, const VARSTRING* configuration, bool answerMode)
{
    m_ErrorCode = 0;
    m_PendingRequest = 0;
    // TAPI offers incoming calls to an application that opened the line as owner; for outgoing
    // calls no privilege is needed.
    const DWORD privileges = answerMode ? LINECALLPRIVILEGE_OWNER : LINECALLPRIVILEGE_NONE;
    if (!answerMode)
        COM_ASSERT(abortEvent != nullptr);
    COM_ASSERT(m_hLine == 0);
    Display(TAPI_DISPLAY_CONNECTION,
            Format("Tapi version: %u.%u", m_ApiVersion >> 16, m_ApiVersion & 0xFFFF));
    if (abortEvent != nullptr)
        m_hAbortEvent = abortEvent;
    try {
        // A line that never completed its initialisation cannot be opened.
        if (m_hTapi == 0 || m_bFatal || !m_bInitialized)
            HandleError(LINEERR_UNINITIALIZED, 54005);
        LONG r;
        if (configuration != nullptr) {
            r = SetDevConfig(lineId, configuration);
            if (r != 0) {
                HandleError(r, 54040);
                return false;
            }
        }
        DWORD version = 0;
        LINEEXTENSIONID extension{};
        r = lineNegotiateAPIVersion(m_hTapi, lineId, kLowestApiVersion, m_ApiVersion, &version, &extension);
        if (r != 0) {
            HandleError(r, 54006);
            return false;
        }
        // CheckAddress passes this negotiated version on, so it has to be stored before that call.
        m_LineApiVersion = version;
        Display(TAPI_DISPLAY_CONNECTION, Format("Line Tapi version: %u.%u", version >> 16, version & 0xFFFF));
        r = lineOpen(m_hTapi, lineId, &m_hLine, version, 0, reinterpret_cast<DWORD_PTR>(this), privileges,
                     LINEMEDIAMODE_DATAMODEM, nullptr);
        Display(TAPI_DISPLAY_CONNECTION,
                Format("Line Open result :%lx", static_cast<unsigned long>(static_cast<DWORD>(r))));
        if (answerMode && r == 0) {
            LONG error = 0;
            VARSTRING* vs = GetDeviceId(LINECALLSELECT_LINE, &error);
            if (vs == nullptr) {
                if (error == LINEERR_NOMEM) {
                    m_ErrorCode = TAPI_ERR_MEMORY;
                    throw TapiException(0, 54007, TAPI_ERR_MEMORY);
                }
                HandleError(error, 54008);
                return false;
            }
            // The id must hold at least a HANDLE and lie inside the record. That first test also
            // keeps dwStringSize - sizeof(HANDLE) from wrapping: with 8-byte handles and a string
            // size of 13, at most 5 name characters are read.
            if (vs->dwStringSize >= sizeof(HANDLE) && vs->dwStringOffset <= vs->dwTotalSize &&
                vs->dwStringSize <= vs->dwTotalSize - vs->dwStringOffset) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(vs) + vs->dwStringOffset;
                HANDLE h;
                std::memcpy(&h, p, sizeof h);
                const char* name = reinterpret_cast<const char*>(p + sizeof(HANDLE));
                m_DeviceName.assign(
                    name, strnlen(name, std::min<size_t>(kMaxDeviceName, vs->dwStringSize - sizeof(HANDLE))));
                // Only the name is wanted here. lineGetID hands the application an open handle,
                // which would leak if it were not closed.
                if (h != nullptr && h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
            FreeTapiBuffer(vs);
        }
        // A failed open clears the handle, so HangUp will not try to close a line that does not
        // exist.
        if (r != 0) {
            m_hLine = 0;
            HandleError(r, 54010);
            return false;
        }
        LONG check = CheckAddress(lineId, answerMode);
        if (check == 0) {
            LONG error = 0;
            LINEDEVCAPS* caps = GetDevCaps(lineId, version, &error);
            if (caps == nullptr) {
                check = error;
            } else {
                const DWORD flags = caps->dwDevCapFlags;
                const DWORD states = caps->dwLineStates;
                FreeTapiBuffer(caps);
                if (!(flags & LINEDEVCAPFLAGS_CLOSEDROP))
                    HandleError(LINEERR_INVALREQUESTMODE, 54011);
                // Requests notice of the line states the device supports; they arrive as
                // LINE_LINEDEVSTATE and go to OnLineDevState.
                lineSetStatusMessages(m_hLine, states, 0);
            }
        }
        if (check != 0) {
            HandleError(check, 54012);
            return false;
        }
        if (answerMode) {
            Display(TAPI_DISPLAY_CONNECTION, "Waiting call on " + m_DeviceName);
            // Set last, after the checks have passed. From now on OnCallState accepts messages of
            // a call whose handle is not known yet.
            m_bWaitingForCall = true;
        }
        return m_hLine != 0;
    } catch (const TapiException& e) {
        m_ErrorCode = e.Code;
        return false;
    }
}

// Waits for the LINE_REPLY of an asynchronous request. The caller must hold m_pLock from before
// the TAPI call; it is released here once the id is recorded, so that OnLineReply on another
// thread cannot see the reply before the id. Returns the reply's result, 2 on timeout or -7 when
// the wait itself fails. An id of zero or below is returned directly, as TAPI gives negative
// values for requests that failed at once. The abort event is not watched.
LONG TTapiComm::WaitForReply(LONG requestId, DWORD timeoutMs)
{
    if (requestId > 0) {
        // A pessimistic start value, replaced when the reply arrives.
        m_ReplyResult = LINEERR_OPERATIONFAILED;
        m_PendingRequest = requestId;
    }
    m_pLock->Leave();
    if (requestId <= 0)
        return requestId;
    // Messages that come before the reply (call states, line states) are
    // handled on the way; the wait ends with the reply or at the deadline.
    const com::io::Deadline deadline(timeoutMs);
    for (;;) {
        {
            com::sys::Lock<com::sys::CriticalSection> lock(m_pLock.get());
            // OnLineReply clears the pending id when it stores the result, so a changed id means
            // the answer is there. Testing before the wait catches a reply handled in the previous
            // round.
            if (m_PendingRequest != requestId)
                return m_ReplyResult;
        }
        const int left = deadline.RemainingMs();
        // A negative remainder is treated as no time limit.
        const DWORD wait = WaitForSingleObject(m_hTapiEvent, left < 0 ? INFINITE : static_cast<DWORD>(left));
        if (wait == WAIT_OBJECT_0) {
            GetLineMessage();
            continue;
        }
        // Forgets the request, so a reply that comes later is reported as unexpected and does not
        // touch the result.
        m_PendingRequest = 0;
        if (wait == WAIT_TIMEOUT) {
            Display(TAPI_DISPLAY_INTERNAL, "WaitForReply timed out!");
            // TAPI did not answer in time and the request's state is unknown; the flag makes
            // HangUp shut everything down instead of issuing further requests.
            m_bFatal = true;
            return 2;
        }
        Display(TAPI_DISPLAY_INTERNAL, Format("WaitForReply failed - Error = %u", GetLastError()));
        m_bFatal = true;
        return -7;
    }
}

// Handles line messages until m_CallState equals wantedState. With wantedState 0 it returns after
// a single message of whatever kind, so such callers must examine m_CallState and loop. Returns 0,
// -3 when aborted, 2 on timeout or -7 when the wait fails; the last two set m_bFatal.
LONG TTapiComm::WaitForCallState(DWORD wantedState, DWORD timeoutMs)
{
    const com::io::Deadline deadline(timeoutMs);
    for (;;) {
        // The message event comes first because WaitForMultipleObjects reports the lowest
        // signalled index: pending messages are handled before an abort is noticed. A null abort
        // event is left out through the count.
        HANDLE handles[2] = {m_hTapiEvent, m_hAbortEvent};
        const DWORD count = m_hAbortEvent != nullptr ? 2 : 1;
        const int left = deadline.RemainingMs();
        const DWORD wait =
            WaitForMultipleObjects(count, handles, FALSE, left < 0 ? INFINITE : static_cast<DWORD>(left));
        if (wait == WAIT_OBJECT_0 + 1) {
            m_ErrorCode = TAPI_ERR_ABORTED;
            return -3;
        }
        if (wait == WAIT_TIMEOUT) {
            Display(TAPI_DISPLAY_INTERNAL, "WaitForCallState timed out!");
            m_bFatal = true;
            return 2;
        }
        if (wait != WAIT_OBJECT_0) {
            Display(TAPI_DISPLAY_INTERNAL, Format("WaitForCallState failed - Error = %u", GetLastError()));
            m_bFatal = true;
            return -7;
        }
        GetLineMessage();
        if (wantedState == 0 || m_CallState == wantedState)
            return 0;
    }
}

// Dials on the open line and returns true once the call is connected. The timeout applies to the
// reply and then anew to the connection, so 60 seconds can take up to 120. When the far end
// disconnects or the wait is aborted, false is returned with the m_ErrorCode that OnCallState or
// WaitForCallState has set.
bool TTapiComm::MakeCall(const char* phoneNumber, DWORD timeoutSeconds)
{
    bool result = false;
    LINECALLPARAMS* params = nullptr;
    // OnCallState fills this in when the call is disconnected; text from an earlier call must not
    // remain.
    m_ModemAnswer.clear();
    try {
        char number[65];
        // Keeps at most 64 characters and turns a null number into an empty one, which is then
        // refused as TAPI_ERR_BAD_NUMBER.
        std::snprintf(number, sizeof number, "%s", phoneNumber ? phoneNumber : "");
        if (m_hTapi == 0 || m_bFatal)
            HandleError(LINEERR_UNINITIALIZED, 54014);
        if (number[0] == '\0')
            HandleError(LINEERR_INVALADDRESS, 54015);
        if (m_hLine == 0)
            HandleError(LINEERR_INVALPOINTER, 54016);
        params = BuildCallParams(number);
        if (params == nullptr) {
            m_ErrorCode = TAPI_ERR_MEMORY;
            throw TapiException(0, 54017, TAPI_ERR_MEMORY);
        }
        const DWORD timeoutMs = timeoutSeconds * 1000;
        // Taken before the request and released inside WaitForReply, as that method demands.
        m_pLock->Enter();
        const LONG id = lineMakeCall(m_hLine, &m_hCall, number, 0, params);
        const LONG reply = WaitForReply(id, timeoutMs);
        if (reply == -7) {
            m_ErrorCode = TAPI_ERR_FATAL;
            throw TapiException(4, 54061, TAPI_ERR_FATAL);
        }
        if (reply == 2) {
            m_ErrorCode = TAPI_ERR_NO_ANSWER;
            throw TapiException(4, 54021, TAPI_ERR_NO_ANSWER);
        }
        if (reply != 0)
            HandleError(reply, 54022);
        if (reply == 0) {
            // One deadline for the whole wait for the call to connect.
            const com::io::Deadline deadline(timeoutMs);
            for (;;) {
                // Clamped at 0 because a negative remainder cast to DWORD would become a wait of
                // many days.
                const LONG w = WaitForCallState(0, static_cast<DWORD>(std::max(deadline.RemainingMs(), 0)));
                if (w == -7) {
                    m_ErrorCode = TAPI_ERR_FATAL;
                    throw TapiException(4, 54060, TAPI_ERR_FATAL);
                }
                if (w == 2) {
                    m_ErrorCode = TAPI_ERR_NO_ANSWER;
                    throw TapiException(4, 54020, TAPI_ERR_NO_ANSWER);
                }
                if (w == -3)
                    break;
                if (w == 0) {
                    if (m_CallState == LINECALLSTATE_CONNECTED) {
                        result = true;
                        break;
                    }
                    // The attempt is over; OnCallState has already stored the reason for a
                    // disconnection.
                    if (m_CallState == LINECALLSTATE_IDLE || m_CallState == LINECALLSTATE_DISCONNECTED)
                        break;
                }
            }
        }
    } catch (const TapiException& e) {
        m_ErrorCode = e.Code;
    }
    // Runs on success and failure alike, as exceptions are caught above; freeing null is harmless.
    std::free(params);
    return result;
}

// Accepts the call that OnCallState stored in m_hCall when it was offered, and returns true when
// it is connected. The abort event given here replaces the one from OpenLine and takes effect
// after the reply, during the wait for the connection.
bool TTapiComm::AnswerLine(HANDLE abortEvent)
{
    COM_ASSERT(m_hCall != 0);
    COM_ASSERT(abortEvent != nullptr);
    m_bWaitingForCall = false;
    m_hAbortEvent = abortEvent;
    bool result = false;
    m_pLock->Enter();
    const LONG id = lineAnswer(m_hCall, nullptr, 0);
    const LONG reply = WaitForReply(id, kLongWaitMs);
    if (reply == 0) {
        const com::io::Deadline deadline(kLongWaitMs);
        for (;;) {
            const LONG w = WaitForCallState(0, static_cast<DWORD>(std::max(deadline.RemainingMs(), 0)));
            if (w == 0) {
                // The call is still on its way to being connected, so the wait goes on under the
                // same deadline.
                if (m_CallState == LINECALLSTATE_OFFERING || m_CallState == LINECALLSTATE_ACCEPTED)
                    continue;
                if (m_CallState == LINECALLSTATE_CONNECTED) {
                    result = true;
                    break;
                }
                if (m_CallState == LINECALLSTATE_IDLE || m_CallState == LINECALLSTATE_DISCONNECTED)
                    break;
                Display(TAPI_DISPLAY_INTERNAL, Format("Unknown AnswerLine state %x", m_CallState));
                continue;
            }
            if (w == -3)
                break;
            if (w == -7 || w == 2) {
                m_ErrorCode = TAPI_ERR_FATAL;
                ReportError("", 18, 54032, TAPI_ERR_FATAL, 10516);
                break;
            }
        }
    } else if ((reply == -7 || reply == 2) && !m_bShuttingDown) {
        Shutdown();
        // Set after Shutdown, because the HangUp inside it can store a code of its own.
        m_ErrorCode = TAPI_ERR_FATAL;
        ReportError("", 18, 54033, TAPI_ERR_FATAL, 10516);
    } else if (reply != -3) {
        m_ErrorCode = TAPI_ERR_UNKNOWN;
        ReportError(Format("%lx", static_cast<unsigned long>(static_cast<DWORD>(reply))), 18, 54034,
                    TAPI_ERR_UNKNOWN, 10516);
    }
    return result;
}

// Returns the serial handle of the current call and stores its rate. The result is null without a
// line or call, and INVALID_HANDLE_VALUE when no handle was obtained. The handle is not closed
// here, so closing it falls to the caller. An error after the handle was read sets m_ErrorCode but
// still returns the handle, and rate keeps the caller's value if the call information could not be
// read.
HANDLE TTapiComm::GetCommHandle(DWORD& rate)
{
    if (m_hLine == 0 || m_hCall == 0)
        return nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;
    void* config = nullptr;
    try {
        LONG error = 0;
        VARSTRING* vs = GetDeviceId(LINECALLSELECT_CALL, &error);
        if (vs == nullptr) {
            if (error == LINEERR_NOMEM) {
                m_ErrorCode = TAPI_ERR_MEMORY;
                throw TapiException(0, 54032, TAPI_ERR_MEMORY);
            }
            HandleError(error, 54033);
            return INVALID_HANDLE_VALUE;
        }
        std::string name;
        if (vs->dwStringSize >= sizeof(HANDLE) && vs->dwStringOffset <= vs->dwTotalSize &&
            vs->dwStringSize <= vs->dwTotalSize - vs->dwStringOffset) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(vs) + vs->dwStringOffset;
            std::memcpy(&handle, p, sizeof handle);
            const char* text = reinterpret_cast<const char*>(p + sizeof(HANDLE));
            name.assign(text,
                        strnlen(text, std::min<size_t>(kMaxDeviceName, vs->dwStringSize - sizeof(HANDLE))));
        }
        FreeTapiBuffer(vs);
        if (handle == nullptr)
            handle = INVALID_HANDLE_VALUE;
        LINECALLINFO* info = GetCallInfo(&error);
        if (info == nullptr) {
            HandleError(error, 54034);
        } else {
            rate = info->dwRate;
            FreeTapiBuffer(info);
        }
        Display(TAPI_DISPLAY_CONNECTION,
                Format("%s connected at %lu bauds", name.c_str(), static_cast<unsigned long>(rate)));
        DWORD size = 100;
        // The size that CheckAndReAllocBuffer writes into the first DWORD lands in COMMCONFIG's
        // dwSize.
        config = CheckAndReAllocBuffer(nullptr, size);
        if (config == nullptr) {
            m_ErrorCode = TAPI_ERR_MEMORY;
            throw TapiException(0, 54035, TAPI_ERR_MEMORY);
        }
        BOOL read = GetCommConfig(handle, static_cast<COMMCONFIG*>(config), &size);
        // GetCommConfig has put the required size into size, so one retry is made with that much
        // room.
        if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            config = CheckAndReAllocBuffer(config, size);
            if (config == nullptr) {
                m_ErrorCode = TAPI_ERR_MEMORY;
                throw TapiException(0, 54035, TAPI_ERR_MEMORY);
            }
            read = GetCommConfig(handle, static_cast<COMMCONFIG*>(config), &size);
        }
        const COMMCONFIG* cc = static_cast<const COMMCONFIG*>(config);
        // The modem settings are used only if they lie completely inside the buffer. They serve
        // the display alone, so an unreadable configuration is not an error.
        if (read && cc->dwProviderSize >= sizeof(MODEMSETTINGS) && cc->dwProviderOffset <= size &&
            cc->dwProviderSize <= size - cc->dwProviderOffset) {
            MODEMSETTINGS modem{};
            std::memcpy(&modem, static_cast<const uint8_t*>(config) + cc->dwProviderOffset, sizeof modem);
            std::string text = (modem.dwNegotiatedModemOptions & MDM_ERROR_CONTROL) ? "Error-control on. "
                                                                                    : "Error-control off. ";
            text += (modem.dwNegotiatedModemOptions & MDM_COMPRESSION) ? "Data compression on."
                                                                       : "Data compression off.";
            Display(TAPI_DISPLAY_CONNECTION, text);
        }
    } catch (const TapiException& e) {
        m_ErrorCode = e.Code;
    }
    FreeTapiBuffer(config);
    return handle;
}

// Drops the call, waits until it is idle, releases it and closes the line; the order matters
// because TAPI does not let an owner deallocate a call that is not idle. It does nothing without
// an open line. Errors are stored in m_ErrorCode, and the fields are reset even then.
void TTapiComm::HangUp()
{
    if (m_hLine == 0)
        return;
    // After a failed wait no further request is made. When Shutdown itself called this method, the
    // nested call returns at its guard and lineShutdown does the releasing.
    if (m_bFatal) {
        Display(TAPI_DISPLAY_INTERNAL, "Fatal TAPI error: shutdown TAPI");
        Shutdown();
        return;
    }
    // The hang-up is the clean-up after an abort: it is not abortable itself.
    m_hAbortEvent = nullptr;
    try {
        if (m_hCall != 0) {
            LONG error = 0;
            LINECALLSTATUS* status = GetCallStatus(&error);
            if (status == nullptr)
                HandleError(error, 54045);
            // A null status gets here only when HandleError returned without throwing, for
            // instance on an invalid call handle; there is nothing to drop then.
            const bool idle = status == nullptr || status->dwCallState == LINECALLSTATE_IDLE;
            FreeTapiBuffer(status);
            if (!idle) {
                m_pLock->Enter();
                const LONG id = lineDrop(m_hCall, nullptr, 0);
                const LONG reply = WaitForReply(id, kLongWaitMs);
                if ((reply == -7 || reply == 2) && !m_bShuttingDown) {
                    Shutdown();
                    m_ErrorCode = TAPI_ERR_FATAL;
                    throw TapiException(4, 54025, TAPI_ERR_FATAL);
                }
                if (reply != 0)
                    HandleError(reply, 54026);
                // The idle message may already have been handled while waiting for the reply.
                // Waiting for it again would last until the timeout.
                if (m_CallState != LINECALLSTATE_IDLE) {
                    const LONG w = WaitForCallState(LINECALLSTATE_IDLE, kLongWaitMs);
                    if ((w == -7 || w == 2) && !m_bShuttingDown) {
                        Shutdown();
                        m_ErrorCode = TAPI_ERR_FATAL;
                        throw TapiException(4, 54027, TAPI_ERR_FATAL);
                    }
                    if (w != 0)
                        HandleError(w, 54028);
                }
            }
            // Tested again because a LINE_CLOSE handled during the waits clears both handles; the
            // same holds for the line below.
            if (m_hCall != 0) {
                const LONG r = lineDeallocateCall(m_hCall);
                if (r != 0)
                    HandleError(r, 54029);
            }
        }
        if (m_hLine != 0) {
            const LONG r = lineClose(m_hLine);
            if (r != 0)
                HandleError(r, 54030);
        }
    } catch (const TapiException& e) {
        m_ErrorCode = e.Code;
    }
    m_bWaitingForCall = false;
    m_hCall = 0;
    m_hLine = 0;
    m_hAbortEvent = nullptr;
}

// Hangs up, ends the TAPI session and clears its handles. m_bShuttingDown breaks the circle, since
// HangUp calls Shutdown on a fatal error and Shutdown calls HangUp.
void TTapiComm::Shutdown()
{
    if (m_hTapi == 0 || m_bShuttingDown)
        return;
    m_bShuttingDown = true;
    HangUp();
    lineShutdown(m_hTapi);
    m_bInitialized = false;
    m_hTapi = 0;
    m_hLine = 0;
    m_hCall = 0;
    m_hTapiEvent = nullptr;
}

// Fetches one message without waiting, so it belongs after the event was signalled, and passes it
// to its handler. A nonzero result is TAPI's error and means no message was handled.
LONG TTapiComm::GetLineMessage()
{
    LINEMESSAGE message{};
    const LONG r = lineGetMessage(m_hTapi, &message, 0);
    if (r != 0)
        return r;
    Display(TAPI_DISPLAY_DETAIL, Format("GetLineMessage : Message N\xB0= %u", message.dwMessageID));
    switch (message.dwMessageID) {
    case LINE_CALLSTATE:
        OnCallState(message.hDevice, static_cast<DWORD>(message.dwParam1),
                    static_cast<DWORD>(message.dwParam2), static_cast<DWORD>(message.dwParam3),
                    message.dwMessageID);
        break;
    case LINE_CLOSE: OnLineClose(); break;
    case LINE_LINEDEVSTATE: OnLineDevState(static_cast<DWORD>(message.dwParam1)); break;
    case LINE_REPLY:
        OnLineReply(static_cast<LONG>(message.dwParam1), static_cast<LONG>(message.dwParam2));
        break;
    default:
        Display(TAPI_DISPLAY_INTERNAL, "Unknown TAPI message " + std::to_string(message.dwMessageID));
        break;
    }
    return 0;
}

// Records the new call state, which the waiting methods test after each message, and does the work
// tied to it. For a disconnection, detail holds the reason. It runs inside the waits, on the
// thread that fetched the message.
void TTapiComm::OnCallState(DWORD call, DWORD state, DWORD detail, DWORD third, DWORD messageId)
{
    Display(TAPI_DISPLAY_DETAIL,
            Format("LineState %u Par1=%u Par2=%u Par3=%u", messageId, state, detail, third));
    // While an incoming call is awaited its handle is unknown, so any call is let through;
    // otherwise only the current one counts.
    if (!m_bWaitingForCall && call != m_hCall) {
        // A message of a call this line does not hold (an earlier call): told, then left alone.
        Display(TAPI_DISPLAY_INTERNAL, "LINE_CALLSTATE: Unknown device ID");
        return;
    }
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_pLock.get());
        m_ReplyResult = 0;
    }
    m_CallState = state;
    switch (state) {
    case LINECALLSTATE_IDLE:
    case LINECALLSTATE_CONNECTED:
    case LINECALLSTATE_PROCEEDING: break;
    case LINECALLSTATE_OFFERING:
        if (m_bWaitingForCall) {
            // Stored before the callback, so that the receiver finds a current call, which
            // AnswerLine requires.
            m_hCall = call;
            if (m_pCallbacks)
                m_pCallbacks->CallOffered();
            m_bWaitingForCall = false;
        }
        break;
    case LINECALLSTATE_ACCEPTED: Display(TAPI_DISPLAY_CONNECTION, "--- Line connection ---"); break;
    case LINECALLSTATE_DIALTONE:
        if (detail != LINEDIALTONEMODE_UNAVAIL)
            Display(TAPI_DISPLAY_DETAIL, Format("Dial Tone %lu", static_cast<unsigned long>(detail)));
        break;
    case LINECALLSTATE_DIALING: {
        std::string address;
        try {
            LONG error = 0;
            LINECALLINFO* info = GetCallInfo(&error);
            if (info == nullptr) {
                HandleError(error, 54047);
            } else {
                address = VarPart(info, info->dwDisplayableAddressOffset, info->dwDisplayableAddressSize,
                                  info->dwTotalSize);
                FreeTapiBuffer(info);
            }
        } catch (const TapiException& e) {
            ReportError("", 18, e.Number, e.Code, 10516);
        }
        Display(TAPI_DISPLAY_CONNECTION, "Dialing " + (address.empty() ? std::string("???") : address));
        break;
    }
    case LINECALLSTATE_DISCONNECTED:
        // Each reason sets the m_ErrorCode with which MakeCall ends. m_ModemAnswer gets a
        // modem-style text where one is given; for a silent modem and for reasons not listed it is
        // left as it was.
        switch (detail) {
        case LINEDISCONNECTMODE_BUSY:
            m_ModemAnswer = "BUSY";
            Display(TAPI_DISPLAY_CONNECTION, "Device Busy");
            m_ErrorCode = TAPI_ERR_BUSY;
            break;
        case LINEDISCONNECTMODE_NOANSWER:
            m_ModemAnswer = "NO ANSWER";
            Display(TAPI_DISPLAY_CONNECTION, "No answer from Device");
            m_ErrorCode = TAPI_ERR_NO_ANSWER;
            break;
        case LINEDISCONNECTMODE_NODIALTONE:
            m_ModemAnswer = "NO DIALTONE";
            Display(TAPI_DISPLAY_CONNECTION, "No dial tone");
            m_ErrorCode = TAPI_ERR_NO_DIALTONE;
            break;
        case LINEDISCONNECTMODE_NORMAL:
            m_ModemAnswer = "NO CARRIER";
            Display(TAPI_DISPLAY_CONNECTION, "Line disconnected");
            m_ErrorCode = TAPI_ERR_UNAVAILABLE;
            break;
        case LINEDISCONNECTMODE_UNAVAIL:
            // A dial the modem refused outright.
            Display(TAPI_DISPLAY_CONNECTION, "Line disconnected (code=256)");
            m_ModemAnswer = "ERROR";
            m_ErrorCode = TAPI_ERR_UNAVAILABLE;
            break;
        case LINEDISCONNECTMODE_NORESPONSE:
            Display(TAPI_DISPLAY_CONNECTION, "No result from the modem");
            m_ErrorCode = TAPI_ERR_MODEM_SILENT;
            break;
        default:
            Display(TAPI_DISPLAY_CONNECTION,
                    Format("Line disconnected (code=%lu)", static_cast<unsigned long>(detail)));
            m_ErrorCode = TAPI_ERR_UNAVAILABLE;
            break;
        }
        // Called after the code and the answer are stored, so the receiver can rely on both.
        if (m_pCallbacks)
            m_pCallbacks->Disconnected();
        break;
    default:
        Display(TAPI_DISPLAY_INTERNAL, Format("Unknown line state %lu", static_cast<unsigned long>(state)));
        break;
    }
}

// TAPI has closed the line by itself, so the handles are cleared without lineClose and a later
// HangUp returns at once. Signalling the abort event ends a running WaitForCallState with -3.
void TTapiComm::OnLineClose()
{
    m_hLine = 0;
    m_hCall = 0;
    Display(TAPI_DISPLAY_INTERNAL, "Line was shut down!");
    if (m_hAbortEvent != nullptr)
        SetEvent(m_hAbortEvent);
}

// Completes the request WaitForReply is waiting for. Result and pending id change under the same
// lock, so the waiter never sees the id cleared without its result.
void TTapiComm::OnLineReply(LONG requestId, LONG result)
{
    std::string text;
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_pLock.get());
        // Zero stands for no pending request and must not match a message with id 0.
        const bool pending = requestId != 0 && requestId == m_PendingRequest;
        if (!pending) {
            // A reply nobody waits for (a late one): told, and its result left alone.
            ReportError("", 17, 54055, TAPI_ERR_UNKNOWN, 0);
            return;
        }
        m_ReplyResult = result;
        m_PendingRequest = 0;
        if (result == 0)
            return;
        if (result == LINEERR_CALLUNAVAIL)
            text = "Line unavailable";
        else if (result == LINEERR_OPERATIONFAILED)
            text = "Modem not on line";
        else
            text = Format("Line reply error %lx", static_cast<unsigned long>(static_cast<DWORD>(result)));
    }
    // Displayed after the lock is released, so the callback does not run while it is held.
    Display(TAPI_DISPLAY_CONNECTION, text);
}

void TTapiComm::OnLineDevState(DWORD state)
{
    switch (state) {
    case LINEDEVSTATE_OUTOFSERVICE:
        Display(TAPI_DISPLAY_CONNECTION, "Line out of service");
        // A line out of service will not connect, so the current wait is ended the same way as by
        // OnLineClose.
        if (m_hAbortEvent != nullptr)
            SetEvent(m_hAbortEvent);
        break;
    case LINEDEVSTATE_RINGING: break;
    case LINEDEVSTATE_OPEN: Display(TAPI_DISPLAY_DETAIL, "Line opened"); break;
    case LINEDEVSTATE_CLOSE: Display(TAPI_DISPLAY_DETAIL, "Line closed"); break;
    default:
        Display(TAPI_DISPLAY_INTERNAL, Format("Unknown line status %lu", static_cast<unsigned long>(state)));
        break;
    }
}

} // namespace com::io::tapi
