// The responder over loopback for the tests: a listening transport
// provider on a free port, one MMS connection record with the test
// directory per accepted connection, the dispatch of received TSDUs and the
// report scan of each association.  The calling peer is tools/mms_caller.py.
#pragma once

#include "MmsTestDirectory.h"

#include "src/mms/MmsDataSets.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace mmstest {

// Requests and reports take different ways out. OnConnect ties a new MmsConnection to the
// transport connection, OnData dispatches a received TSDU and writes the answer at once, and Pump
// sends pending reports after polling. The report scan runs nowhere but in Pump, so a test must
// keep pumping, directly or through PumpUntil or Call. Session records stay in m_sessions after a
// disconnect, so an index keeps naming the same association.
class ServerPump {
public:
    explicit ServerPump(TestDirectory* dir) : m_dir(dir), m_rx(40000), m_out(MMS_PDU_BUFFER + 1024)
    {
        ClockInit();
        m_table.localCbb[0] = 0xF1;
        std::memcpy(m_table.localServices, kServerServices, 11);
        m_table.defineList = DefineNamedList;
        m_table.deleteList = DeleteNamedLists;
        m_table.directoryAlloc = DefaultDirectoryAlloc;
        m_table.directoryFree = DefaultDirectoryFree;
        m_config = TpDefaultConfig();
        m_config.listening = 1;
        // The process id picks one of 400 blocks of 20 ports, so test processes running side by
        // side rarely share a block. Process 12345 gives 12345 % 400 = 345 and the range 27900 to
        // 27919; the highest block ends at 28999.
        m_config.listenPortFirst = uint16_t(21000 + (getpid() % 400) * 20);
        m_config.listenPortLast = uint16_t(m_config.listenPortFirst + 19);
        // The whole table is assigned first and four entries are then replaced; the other way
        // round the assignment would wipe the callbacks.
        m_provider.ops = TpTransportOps();
        m_provider.ops.dataIndication = OnData;
        m_provider.ops.connectIndication = OnConnect;
        m_provider.ops.disconnectIndication = OnDisconnect;
        m_provider.ops.abortIndication = OnAbort;
        // The callbacks are static, so Self gets the pump back from this pointer.
        m_provider.userContext = this;
        TpBind(&m_provider, &m_config);
        for (auto& e : m_entries)
            TpAddConnectionRecord(&e, &m_provider);
        m_open = TpOpenProvider(&m_provider) == 1;
    }
    ~ServerPump()
    {
        if (m_open)
            TpCloseProvider(&m_provider);
    }
    bool Open() const { return m_open; }
    uint16_t Port() const { return m_provider.listenPort; }
    // OnConnect copies this into the connection and Pump passes it as the report size limit, so
    // set it before the caller connects. It must not exceed the size of m_pdu.
    uint16_t PduSize = MMS_PDU_BUFFER;

    void Pump()
    {
        TpPollAll(&m_provider);
        for (auto& s : m_sessions) {
            // Lost clears both fields but keeps the record, so this test skips associations that
            // have ended or are not yet established.
            if (s->mc.state == 1 && s->mc.transport) {
                ReportMemberState members[64];
                SendPendingReports(s->mc.transport, &m_provider, &s->mc, members, 64, m_pdu, PduSize);
            }
        }
    }
    // Pumps until done() holds or the time runs out.
    bool PumpUntil(const std::function<bool()>& done, int ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the clock, so one that already holds succeeds even with
        // ms = 0, and the effect of the last Pump is still seen.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Runs the caller with the actions while pumping; returns its log lines.
    std::vector<std::string> Call(const std::string& log, const std::string& actions,
                                  const std::function<void()>& during = nullptr, int ms = 30000)
    {
        // Each action quoted for the shell (names hold "$").
        std::string quoted;
        size_t p = 0;
        // Splits at spaces and drops empty pieces: "a:connect  b:close" becomes 'a:connect'
        // 'b:close'. An action may therefore hold neither a space nor a single quote.
        while (p < actions.size()) {
            size_t e = actions.find(' ', p);
            if (e == std::string::npos)
                e = actions.size();
            if (e > p)
                quoted += " '" + actions.substr(p, e - p) + "'";
            p = e + 1;
        }
        std::string cmd = Python() + " " + Tool("mms_caller.py") + " --port " + std::to_string(Port()) +
                          " --log " + log + quoted + " 2>&1";
        bool finished = false;
        // The thread does nothing but wait for the caller process. Pump and the during hook run in
        // turn on the test's own thread, so the hook may touch the directory and the sessions
        // between two pumps.
        std::thread t([&] {
            Run(cmd);
            finished = true;
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            Pump();
            if (during)
                during();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (!finished) // the caller ends on its own time-outs
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t.join();
        std::vector<std::string> lines;
        std::ifstream f(log);
        for (std::string line; std::getline(f, line);)
            lines.push_back(line);
        return lines;
    }
    MmsConnection* Session(size_t i) { return i < m_sessions.size() ? &m_sessions[i]->mc : nullptr; }
    size_t Sessions() const { return m_sessions.size(); }
    MmsResponderTable m_table{};

private:
    struct Session_ {
        MmsConnection mc;
        MmsServerRequest scratch;
    };
    static ServerPump* Self(TpProvider* p) { return static_cast<ServerPump*>(p->userContext); }
    static int OnConnect(TpConnection* c, TpProvider* p)
    {
        ServerPump* self = Self(p);
        // Held by pointer because the transport connection and the installed directory keep
        // addresses inside the record, which must survive growth of the vector.
        self->m_sessions.emplace_back(new Session_);
        Session_& s = *self->m_sessions.back();
        MmsConnectionReset(&s.mc);
        s.mc.responder = &self->m_table;
        s.mc.authMode = 0;
        s.mc.localMaxPdu = self->PduSize;
        MmsInstallDirectory(&s.mc, self->m_dir->domains, 2, &s.scratch);
        // The link is made in both directions: Pump needs the transport to send reports, OnData
        // and Lost need the MMS record.
        s.mc.transport = c;
        c->mmsConnection = &s.mc;
        return 1;
    }
    static int OnData(TpConnection* c, TpProvider* p)
    {
        ServerPump* self = Self(p);
        int n = TpReadTsdu(self->m_rx.data(), int(self->m_rx.size()), c, p);
        MmsConnection* mc = static_cast<MmsConnection*>(c->mmsConnection);
        if (n <= 0 || !mc)
            return 1;
        MmsDispatchIncoming(mc, self->m_rx.data(), uint16_t(n > 0xFFFF ? 0xFFFF : n), self->m_out.data(),
                            uint16_t(self->m_out.size()));
        // A length of zero means the dispatch produced no answer, so nothing is written.
        uint16_t len = BerEncodedLength(&mc->out);
        if (len)
            TpWriteTsdu(BerEncodedData(&mc->out), len, c, p);
        return 1;
    }
    static int Lost(TpConnection* c)
    {
        MmsConnection* mc = static_cast<MmsConnection*>(c->mmsConnection);
        if (mc) {
            // The control blocks are released while the record still has its transport and state.
            // Clearing the link in the transport connection afterwards makes a second loss
            // callback for it do nothing.
            ReleaseAssociationControlBlocks(mc, nullptr);
            mc->transport = nullptr;
            mc->state = 0;
        }
        c->mmsConnection = nullptr;
        return 1;
    }
    static int OnDisconnect(TpConnection* c, TpProvider*, int, int) { return Lost(c); }
    static int OnAbort(TpConnection* c, TpProvider*) { return Lost(c); }

    TestDirectory* m_dir;
    TpConfig m_config;
    TpProvider m_provider;
    TpConnectionEntry m_entries[4];
    std::vector<std::unique_ptr<Session_>> m_sessions;
    std::vector<uint8_t> m_rx, m_out;
    uint8_t m_pdu[MMS_PDU_BUFFER + 1024];
    bool m_open = false;
};

} // namespace mmstest
