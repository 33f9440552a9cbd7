// TCorvaneIPC: the one object through which the program and the suite
// exchange orders and answers.  It executes the suite's inbound codes on the
// main window and the command line, and delivers each outbound event by the
// IPC method of the command line: window messages (posted to the suite's
// window), the message queue or the anonymous pipes (through a transport).
#pragma once

#include "src/cpp/shell/MainWindowServices.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Abstract base of the transports (message queue, anonymous pipes).
class TCorvaneIPCThread {
public:
    virtual ~TCorvaneIPCThread() = default;
    // Starts the reader; inbound orders go to the window as a sent
    // WM_APP+1 (message number `message`).
    virtual bool Start(HWND window, UINT message) = 0;
    // Sends one code with its value.
    virtual bool SendMessage(uint16_t code, uint32_t value) = 0;
    // Sends a ready body (the pipes' codes 50, 51, 52 and 67).
    virtual bool Send(const uint8_t* body, size_t length)
    {
        (void)body;
        (void)length;
        return false;
    }
    // Waits (a little while at most) until the frames sent have been written.
    virtual void Flush() {}
    // Stops the reader; an order it has read is handed over first.
    virtual void StopReading() {}
};

// Makes the transport of an IPC method (IPC_USES_MSMQ, IPC_USES_PIPES) from
// the command line; null when this build has none for the method.
// Maps one XML text of the suite to an order: "SorrelLinkActionRequest"
// gives code 21 with the working directory as payload (and its GUID when
// asked), "Shutdown" code 1; anything else, or a text that does not read,
// code 0.  Parse failures are traced and logged (50302, 50303).
struct _GUID;
void ParseSuiteMessage(const std::string& text, uint16_t& code, std::string& payload, _GUID* guid = nullptr);

typedef std::function<std::unique_ptr<TCorvaneIPCThread>(int method, const TCommandLine& params)>
    TTransportFactory;
void SetTransportFactory(TTransportFactory factory);

class TCorvaneIPC : public ICorvaneIPC {
public:
    TCorvaneIPC();
    ~TCorvaneIPC() override;

    bool Init(TfoMain* mainWindow, const TCommandLine& params) override;
    void ProcessMessage(uint16_t code, const uint8_t* payload, ILinkThread* link, int length) override;
    void ProcessPloverMessage(const std::string& text, ILinkThread* link) override;
    void SendAlive(uint32_t value, bool started) override;
    void SendActionResponse(uint32_t value, bool result) override;
    void Flush() override;
    void StopReading() override;
    void SendProgress(const MSG& msg) override;
    void SignalInboundCall(const MSG& msg, uint8_t orvType) override;
    void ForwardRecord(const MSG& msg) override;

    // The longest working directory an order may carry.
    static constexpr size_t MaxWorkingDirectory = 255;
    // Result code of a start order that was refused (working directory too
    // long).
    static constexpr uint32_t kRefusedOrderResult = 1;

    int GetIPCMethod() const { return m_IPCMethod; }

private:
    void StartWithDirectory(const std::string& dir);
    void Send(uint16_t code, uint32_t value);
    void LogBadCode(int number);

    UINT m_CallbackMessage = 0;
    TfoMain* m_pMainWindow = nullptr;
    int m_IPCMethod = 0; // NO_IPC
    HWND m_hCallbackWindow = 0;
    std::unique_ptr<TCorvaneIPCThread> m_pTransport;
};

// The program's own dispatcher, for the main window (the entry passes it).
std::unique_ptr<ICorvaneIPC> CreateCorvaneIPC();
