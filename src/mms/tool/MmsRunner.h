// A small pump around the MMS client for the field tool and the tests: one
// provider with one connection record, one MMS connection record, the client
// context and its association, and the transport callbacks that feed the
// dispatch.  Every wait has one deadline fixed before its loop.
#pragma once

#include "src/mms/MmsClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMmsRunner {
public:
    TMmsRunner();
    ~TMmsRunner();
    // Opens the transport (no listening).
    bool Open(uint16_t remotePort);
    void Close();
    // One pass of the transport and of the association state machine.
    void Pump();
    // Pumps until done() holds or the time runs out, waiting on the
    // transport's socket between passes; false on time-out or abort.
    bool PumpUntil(const std::function<bool()>& done, int milliseconds);
    // An event's descriptor that ends every wait of PumpUntil (-1 none).
    void SetAbortFd(int fd) { m_abortFd = fd; }
    // Receives a line for each event of the transport (connected, a PDU
    // received or sent with its size, closed); none by default.
    void SetTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }

    TMmsClientContext& Context() { return *m_ctx; }
    MmsConnection& Machine() { return *m_machine; }
    TpProvider& Provider() { return m_provider; }
    TpConfig& Config() { return m_config; }
    TMmsAssociation* Association() { return m_assoc; }
    TMmsAssociation* NewAssociation();

private:
    static int OnData(TpConnection* c, TpProvider* p);
    static int OnConnect(TpConnection* c, TpProvider* p);
    static int OnDisconnect(TpConnection* c, TpProvider* p, int origin, int reason);
    static int OnAbort(TpConnection* c, TpProvider* p);

    TpConfig m_config{};
    TpProvider m_provider;
    TpConnectionEntry m_entry;
    std::unique_ptr<MmsConnection> m_machine;
    std::unique_ptr<TMmsClientContext> m_ctx;
    TMmsAssociation* m_assoc = nullptr;
    std::vector<uint8_t> m_rx;
    std::vector<uint8_t> m_out;
    bool m_open = false;
    int m_abortFd = -1;
    std::function<void(const std::string&)> m_trace;
    void Trace(const std::string& line) const
    {
        if (m_trace)
            m_trace(line);
    }
};

// Data of an AccessResult or Data element as plain text: strings as text,
// numbers in decimal, bit strings (qualities) as their bits in brackets,
// times as dates, structures and arrays in braces, each element as it
// would be alone.  Returns false for a
// failure result (the text names the DataAccessError) or bad data.
bool MmsDataText(const BerCoder* element, std::string* text);
const char* MmsDataAccessErrorText(int code);
const char* MmsClientErrorText(int error);
