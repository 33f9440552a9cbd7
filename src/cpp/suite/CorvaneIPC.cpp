/*
 * Turns the suite's orders into calls on the main window and the command line parameters, and the
 * program's events into numbered codes for the suite. Init comes first: it stores the IPC method,
 * on which every later send depends, and starts a transport for the queue or the pipes. XML texts
 * are reduced to a code and a payload and then take the same path as binary orders. Plain codes
 * leave through Send, which filters them by method; longer records are laid out low byte first and
 * go to the pipes as ready bodies.
 */
#include "src/cpp/suite/CorvaneIPC.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"
#include "src/cpp/suite/IPC_APipe.h"
#include "src/cpp/suite/IPC_Hopper.h"
#include "src/cpp/suite/WoxMessages.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Trace.h"
#include "platform/vcl/Exception.h"

#include <cstring>
#include <stdexcept>

namespace {

// A static inside the function is built on first use, so a factory can be set at any time, even
// during static initialisation.
TTransportFactory& TransportFactory()
{
    static TTransportFactory f;
    return f;
}

constexpr int kErrorBadCommand = 200;
constexpr int kEventShortPayload = 50400;
constexpr int kEventUnknownCode = 50401;
constexpr int kEventXmlStdException = 50302;
constexpr int kEventXmlOtherException = 50303;
constexpr int kEventDirectoryTooLong = 50304;

void LogStatus(int number, const std::string& text)
{
    TLogEvent ev(kFunctionPipe);
    ev.SetText(0, text);
    ev.LogSystemError(50, number, 1, OrvCommon::IDS_MSG_STATUS, 0);
}

void PutLE(uint8_t* p, uint32_t v, int n)
{
    // Low byte first: the value 50 in two bytes is 0x32, 0x00. n must not exceed 4, as a shift by
    // 32 or more is undefined for this type.
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The transports of this build.
std::unique_ptr<TCorvaneIPCThread> MakeTransport(int method, const TCommandLine& params)
{
    if (method == IPC_USES_PIPES)
        return std::make_unique<TIPC_APipe>(TPipeParams{static_cast<uint32_t>(params.GetParentProcessId()),
                                                        params.GetAnswerPipe(), params.GetRequestPipe(),
                                                        MAX_RX_PIPE_MSG_LENGTH});
    if (method == IPC_USES_MSMQ)
        return std::make_unique<TIPC_Hopper>(params.GetHopperServer(), params.GetHopperPort(),
                                             params.GetResponseQueueName(), params.GetQueueCapacity(),
                                             params.GetQueueName(), params.GetHopperTimeout());
    return nullptr;
}

} // namespace

void SetTransportFactory(TTransportFactory factory)
{
    // Init reads the factory when it runs, so it has to be set before that. An empty function
    // brings back the built-in transports.
    TransportFactory() = std::move(factory);
}

std::unique_ptr<ICorvaneIPC> CreateCorvaneIPC()
{
    return std::make_unique<TCorvaneIPC>();
}

TCorvaneIPC::TCorvaneIPC()
{
    CORVANE_TRACE_ENTER_EXIT("TCorvaneIPC::TCorvaneIPC()");
}

TCorvaneIPC::~TCorvaneIPC()
{
    CORVANE_TRACE_ENTER_EXIT("TCorvaneIPC::~TCorvaneIPC()");
    m_pTransport.reset();
}

bool TCorvaneIPC::Init(TfoMain* mainWindow, const TCommandLine& params)
{
    CORVANE_TRACE_ENTER_EXIT("TCorvaneIPC::Init()");
    // These fields are filled before the transport starts, because an order may come in as soon as
    // its reader runs.
    m_pMainWindow = mainWindow;
    m_CallbackMessage = static_cast<UINT>(params.GetCallbackMessage());
    m_hCallbackWindow = static_cast<HWND>(params.GetCallbackWindow());
    m_IPCMethod = params.GetIPCMethod();
    switch (m_IPCMethod) {
    case NO_IPC:
    case IPC_USES_WINMSG: return true;
    case IPC_USES_MSMQ:
    case IPC_USES_PIPES: {
        std::unique_ptr<TCorvaneIPCThread> t;
        // A factory that is set replaces MakeTransport entirely: if it returns null, Init throws
        // and does not fall back.
        if (TransportFactory())
            t = TransportFactory()(m_IPCMethod, params);
        else
            t = MakeTransport(m_IPCMethod, params);
        if (!t)
            throw std::runtime_error("IPC method " + std::to_string(m_IPCMethod) +
                                     " has no transport in this build");
        // Stored before Start, so an order that arrives at once can already be answered through
        // it. When Start returns false the transport stays held until this object goes.
        m_pTransport = std::move(t);
        return m_pTransport->Start(mainWindow ? mainWindow->Handle() : 0, WM_CORVANE_IPC_DATA);
    }
    default: throw std::logic_error("TCorvaneIPC::Init: unknown IPC method " + std::to_string(m_IPCMethod));
    }
}

void TCorvaneIPC::LogBadCode(int number)
{
    TLogEvent ev(kFunctionPipe);
    ev.LogSystemError(50, number, kErrorBadCommand, 0, 0);
}

void TCorvaneIPC::StartWithDirectory(const std::string& dir)
{
    // 255 characters pass, 256 are refused.
    if (dir.size() > MaxWorkingDirectory) {
        // Refused with an answer: a directory cut short would name another
        // folder.
        CORVANE_TRACE('D') << "Working Directory size(" << dir.size()
                           << ") is too long : max size = " << MaxWorkingDirectory;
        LogStatus(kEventDirectoryTooLong, "Working Directory is too long !");
        // The true selects code 22, the one that carries a result value; false would send code 48
        // with 0.
        SendActionResponse(kRefusedOrderResult, true);
        return;
    }
    // An empty directory keeps the one set earlier, and the transaction still starts.
    if (!dir.empty())
        g_CorvaneParams.SetWorkingDirectory(dir);
    if (m_pMainWindow)
        m_pMainWindow->StartTransaction(true, 0);
}

void TCorvaneIPC::ProcessMessage(uint16_t code, const uint8_t* payload, ILinkThread* link, int length)
{
    CORVANE_TRACE_ENTER_EXIT("TCorvaneIPC::ProcessMessage()");
    if (m_IPCMethod == NO_IPC) {
        // Nobody can send orders without IPC; such a call is a programming
        // error, and it changes nothing.
        CORVANE_TRACE('E') << "Assertion failed: m_IPCMethod != NO_IPC";
        return;
    }
    // From here on a length above 0 means there is a payload, so the cases below need to test just
    // the length.
    if (length < 0 || (length > 0 && !payload))
        length = 0;
    switch (code) {
    case 1:
        // Posted, not sent, so this returns without waiting for the program to close.
        if (m_pMainWindow)
            PostMessage(m_pMainWindow->Handle(), WM_CORVANE_CLOSE_PROGRAM, 0, 0);
        break;
    case 21: {
        // The text ends at its first NUL or at the payload's end.
        const char* p = reinterpret_cast<const char*>(payload);
        std::string dir(p ? p : "", p ? strnlen(p, static_cast<size_t>(length)) : 0);
        StartWithDirectory(dir);
        break;
    }
    case 46:
        if (m_pMainWindow)
            m_pMainWindow->AbortConnection();
        break;
    case 47:
        // The answer reaches the link before the connection is closed. Without a payload byte or a
        // link, the connection is closed all the same.
        if (length > 0 && link)
            link->SetAutoCallAnswer(payload[0]);
        if (m_pMainWindow)
            m_pMainWindow->CloseConnection();
        break;
    case 49: {
        if (length < 1) {
            LogBadCode(kEventShortPayload);
            break;
        }
        // One byte of flags comes first, the password fills the rest.
        const size_t maxPayload = 1 + TCommandLine::MaxPasswordLength;
        if (static_cast<size_t>(length) > maxPayload) {
            // Refused whole: neither the password nor the flags change.
            LogBadCode(kEventShortPayload);
            break;
        }
        uint8_t flags = payload[0];
        // One byte longer than the longest password and zeroed, so a NUL always ends the text. A
        // payload of the flags byte alone sets an empty password.
        char buffer[TCommandLine::MaxPasswordLength + 1] = {};
        std::memcpy(buffer, payload + 1, static_cast<size_t>(length - 1));
        g_CorvaneParams.SetPassword(std::string(buffer, strnlen(buffer, sizeof buffer)));
        std::memset(buffer, 0, sizeof buffer);
        // Either of the two lowest bits turns technician mode on; with neither set the mode is
        // left as it is, not turned off.
        if (flags & 3)
            g_CorvaneParams.SetTechnicianMode();
        break;
    }
    case 66:
        if (length < 2) {
            LogBadCode(kEventShortPayload);
            break;
        }
        // Low byte first: the bytes 0x34, 0x12 give 0x1234.
        if (m_pMainWindow)
            m_pMainWindow->StartTransaction(false, static_cast<uint16_t>(payload[0] | payload[1] << 8));
        break;
    default: LogBadCode(kEventUnknownCode); break;
    }
}

void ParseSuiteMessage(const std::string& text, uint16_t& code, std::string& payload, _GUID* guid)
{
    // Both outputs are reset first, so callers may pass them uninitialised. The GUID is written
    // just for an action request.
    code = 0;
    payload.clear();
    try {
        Mirel::Wox::Action::TRequest request;
        Mirel::Wox::Shutdown::TRequest shutdown;
        // The root element decides: the text is tried as an action request first, then as a
        // shutdown.
        if (com::xml::ReadXmlString(request, Mirel::Wox::kActionRequestRoot, text)) {
            code = 21;
            payload = request.m_sWorkingDir;
            if (guid)
                *guid = request.m_MessageGuid;
            CORVANE_TRACE('D') << "Receive sorrel_SORRELLINK_ACTION_REQUEST";
        } else if (com::xml::ReadXmlString(shutdown, Mirel::Wox::kShutdownRoot, text)) {
            code = 1;
            CORVANE_TRACE('D') << "Receive sorrel_SHUTDOWN";
        } else {
            CORVANE_TRACE('D') << "Receive Unknown message : " << text;
        }
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << "TCorvaneIPC::ProcessPloverMessage() : " << e.what();
        LogStatus(kEventXmlStdException, e.what());
        // The code may already be 21 when the exception comes, so it is put back and no
        // transaction starts from a half-read request.
        code = 0;
    } catch (const Sysutils::Exception& e) {
        CORVANE_TRACE('X') << "TCorvaneIPC::ProcessPloverMessage : " << e.Message;
        LogStatus(kEventXmlOtherException, e.Message);
        code = 0;
    }
}

void TCorvaneIPC::ProcessPloverMessage(const std::string& text, ILinkThread* link)
{
    uint16_t code;
    std::string payload;
    ParseSuiteMessage(text, code, payload);
    CORVANE_TRACE('D') << "Message Content: " << payload;
    // Checked on the whole payload here, since ProcessMessage would measure the text just up to
    // its first NUL.
    if (code == 21 && payload.size() > MaxWorkingDirectory) {
        StartWithDirectory(payload); // refused with its answer
        return;
    }
    std::string bytes = payload;
    int length = 0;
    if (code == 21) {
        // The NUL is counted in the length: "/tmp" gives 5 and an empty directory 1. Other codes
        // go on with length 0, and code 0 ends in the default case, which logs it as unknown.
        bytes.push_back('\0');
        length = static_cast<int>(bytes.size());
    }
    ProcessMessage(code, reinterpret_cast<const uint8_t*>(bytes.data()), link, length);
}

void TCorvaneIPC::Send(uint16_t code, uint32_t value)
{
    switch (m_IPCMethod) {
    case IPC_USES_WINMSG:
        // The code travels in wParam and the value in lParam.
        PostMessage(m_hCallbackWindow, m_CallbackMessage, code, static_cast<LPARAM>(value));
        break;
    case IPC_USES_MSMQ:
        // Other codes are dropped without a trace: the queue does not carry 38, which the pipes
        // do.
        if (m_pTransport && (code == 20 || code == 22 || code == 48))
            m_pTransport->SendMessage(code, value);
        break;
    case IPC_USES_PIPES:
        if (m_pTransport && (code == 20 || code == 38 || code == 22 || code == 48))
            m_pTransport->SendMessage(code, value);
        break;
    default: break;
    }
}

void TCorvaneIPC::SendAlive(uint32_t value, bool started)
{
    if (started) {
        uint32_t v = 0;
        // Window messages alone report the main window's handle; the other methods send 0. The
        // value argument counts just for code 38.
        if (m_IPCMethod == IPC_USES_WINMSG && m_pMainWindow)
            v = m_pMainWindow->Handle();
        Send(20, v);
    } else {
        Send(38, value);
    }
}

void TCorvaneIPC::SendActionResponse(uint32_t value, bool result)
{
    CORVANE_TRACE_ENTER_EXIT("TCorvaneIPC::SendActionResponse()");
    Send(result ? 22 : 48, result ? value : 0);
}

void TCorvaneIPC::Flush()
{
    if (m_pTransport)
        m_pTransport->Flush();
}

void TCorvaneIPC::StopReading()
{
    if (m_pTransport)
        m_pTransport->StopReading();
}

void TCorvaneIPC::SendProgress(const MSG& msg)
{
    if (m_IPCMethod == IPC_USES_WINMSG) {
        // A window message has room for one value, so the record number goes and the progress word
        // is left out.
        Send(50, static_cast<uint32_t>(msg.lParam));
    } else if (m_IPCMethod == IPC_USES_PIPES && m_pTransport) {
        // Bytes 0-1 hold the code, 2-3 the low 16 bits of the progress word, 4-7 the record
        // number.
        uint8_t body[8];
        PutLE(body, 50, 2);
        PutLE(body + 2, static_cast<uint32_t>(msg.wParam), 2);
        PutLE(body + 4, static_cast<uint32_t>(msg.lParam), 4);
        m_pTransport->Send(body, sizeof body);
    }
}

void TCorvaneIPC::SignalInboundCall(const MSG& msg, uint8_t orvType)
{
    CORVANE_TRACE_ENTER_EXIT("TCorvaneIPC::SignalInboundCall()");
    uint32_t orv = static_cast<uint16_t>(msg.wParam);
    // Cut to 16 bits so that a negative call value cannot spill into the recorder number: -1
    // becomes 65535. Recorder 5 with call value 2 is sent as 327682 in a window message.
    uint32_t call = static_cast<uint32_t>(msg.lParam) & 0xFFFF;
    if (m_IPCMethod == IPC_USES_WINMSG) {
        Send(67, (orv << 16) | call);
    } else if (m_IPCMethod == IPC_USES_PIPES && m_pTransport) {
        // Code, call value, recorder number in four bytes, then the type; the last byte stays 0.
        // The recorder type reaches the suite by the pipes alone.
        uint8_t body[10] = {};
        PutLE(body, 67, 2);
        PutLE(body + 2, call, 2);
        PutLE(body + 4, orv, 4);
        body[8] = orvType;
        m_pTransport->Send(body, sizeof body);
    }
}

void TCorvaneIPC::ForwardRecord(const MSG& msg)
{
    if (m_IPCMethod != IPC_USES_PIPES || !m_pTransport || !msg.lParam)
        return;
    // lParam is a pointer to the caller's bytes, so they are copied into a local body before
    // anything is written.
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(msg.lParam);
    if (msg.message == WM_CORVANE_TRANSFER_STATISTICS) {
        uint8_t body[kTransferStatisticsSize];
        std::memcpy(body, rec, sizeof body);
        // The code overwrites the first two bytes of the copy, so the body stays 32 bytes long and
        // those two bytes of the record are not passed on.
        PutLE(body, 51, 2);
        m_pTransport->Send(body, sizeof body);
    } else if (msg.message == WM_CORVANE_REMOTE_STATUS) {
        // Here the code goes in front of the block, which is kept whole: 2 + 106 = 108 bytes.
        uint8_t body[2 + kRemoteStatusSize];
        PutLE(body, 52, 2);
        std::memcpy(body + 2, rec, kRemoteStatusSize);
        m_pTransport->Send(body, sizeof body);
    }
}
