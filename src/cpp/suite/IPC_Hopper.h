// TIPC_Hopper: the message-queue transport.  The program creates its own
// queue on the Hopper service and reads the suite's orders from it with a
// reader thread; its answers go to the suite's queue.  Every message is one
// XML text: "SorrelLinkActionRequest" and "Shutdown" come in,
// "SorrelLinkStarted" and "SorrelLinkActionResponse" go out.
#pragma once

#include "src/cpp/suite/CorvaneIPC.h"

#include "LibSrc/Hopper/HopperServer.h"
#include "platform/win32/Guid.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The GUIDs of the action requests still waiting for their answer, in
// arrival order: each answer takes the oldest.  Shared by the transport and
// its reader, which may outlive it.
class TIPC_HopperRequestGuids {
public:
    void Push(const _GUID& guid);
    // False, with the GUID of the last request, when none is waiting.
    bool Pop(_GUID& guid);
    static constexpr size_t kMaxPending = 100;

private:
    std::mutex m_Lock;
    std::deque<_GUID> m_Guids;
    _GUID m_Last{};
};

class TIPC_HopperReadThread {
public:
    // The reader holds its own handle of the queue and the GUID list, so that
    // a reader left behind by the teardown uses nothing of the transport.
    TIPC_HopperReadThread(const HarlVontar::Hopper::TQueue& queue, UINT message, HWND window,
                          std::shared_ptr<TIPC_HopperRequestGuids> guids);
    ~TIPC_HopperReadThread();
    void Start();
    // Tells the loop to stop at its next pass.
    void Terminate() { m_bStop = true; }
    // Waits for the end, serving the orders it may be handing over; true
    // when it ended within the time.
    bool WaitFor(int timeoutMs);
    // Lets a reader that did not end run on by itself (its object must then
    // stay alive: the owner leaves it behind).
    void Abandon();
    void Execute();

    // Each wait on the own queue lasts at most this long, so that a stop is
    // seen even when the self-sent "Shutdown" could not be put.
    static constexpr int32_t kWaitSliceMs = 1000;

private:
    // Released when the reader ends: the queue goes (on the server too)
    // with its last handle.
    HarlVontar::Hopper::TQueue m_Queue;
    UINT m_Message;
    HWND m_WndHandle;
    std::shared_ptr<TIPC_HopperRequestGuids> m_pGuids;
    std::atomic<bool> m_bStop{false};
    int m_DoneFd = -1;
    std::thread m_Thread;
};

class TIPC_Hopper : public TCorvaneIPCThread {
public:
    // Connects, takes the suite's queue and creates the own queue; the
    // library's exceptions leave the constructor.
    TIPC_Hopper(const std::string& serverName, uint16_t port, const std::string& suiteQueue, int32_t capacity,
                const std::string& ownQueue, int32_t timeout);
    ~TIPC_Hopper() override;

    bool Start(HWND window, UINT message) override;
    bool SendMessage(uint16_t code, uint32_t value) override;
    void SendShutdownToReader();

    // The GUIDs of the action requests still waiting for their answer, in
    // arrival order: each answer takes the oldest.
    void PushRequestGuid(const _GUID& guid) { m_pGuids->Push(guid); }
    static constexpr size_t kMaxPendingGuids = TIPC_HopperRequestGuids::kMaxPending;
    // The longest the teardown waits on the queue server (the "Shutdown" put,
    // the reader's end, the deletion of the own queue) before it closes the
    // connections.
    static constexpr int kTeardownBoundMs = 3000;

private:
    std::unique_ptr<HarlVontar::Hopper::TServer> m_pServer;
    HarlVontar::Hopper::TQueue m_SuiteQueue;
    HarlVontar::Hopper::TQueue m_OwnQueue;
    std::shared_ptr<TIPC_HopperRequestGuids> m_pGuids = std::make_shared<TIPC_HopperRequestGuids>();
    std::unique_ptr<TIPC_HopperReadThread> m_pReader;
};
