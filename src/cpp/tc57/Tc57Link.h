// TTc57Link: the TC57 link layer of a Lark or Wren recorder: frames, one
// instruction with its tries, data frames, the identification of an inbound
// call, and the transfers over it (polled blocks, configuration blocks, the
// record request, one data block, the clock, the TCP file transfer), with
// the state of its session (the instruction texts, whether the frame being
// sent carries a login).  The frame coding is Tc57Frames.h.
//
// It runs on the connection through ITc57Host (the port, its time-outs, the
// display line, the progress record, the file and its bounds, the failure's
// cause) and reads and sets the connection's parameters (the recorder's
// address and series).
//
// Usage (the connection manager):
//   link.LoadInstructionTexts();
//   int answer = link.SendInstructionParams(IDS_ASK_AQUIS, lo, hi, mode);
//   int rc = link.ReceiveBlocks(file);
//
// Exchanges return answer codes (3 acknowledgement, 104 data frame, 11 end
// of data, 200 + refusal, negative port outcomes); transfers return 0 or a
// result code.
#pragma once

#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/ports/TransferHost.h"
#include "src/cpp/tc57/Tc57Frames.h"

#include "platform/win32/Types.h"

#include <cstdint>
#include <memory>
#include <string>

class CFile;

// Error numbers of the TC57 layer.
constexpr int TC57_TEXT_MISSING = 54100;
constexpr int TC57_EMPTY_CONFIG = 54102;
constexpr int TC57_AUTOCALL_SERIES = 54103;

// What the TC57 link needs of the connection beyond a transfer's services.
class ITc57Host : public ITransferHost {
public:
    // An instruction that asks for a unit of the recorder's work was sent
    // (p1 | p2 << 8: the record it asks for): a failure of the link names
    // that unit.
    virtual void BeginUnit(int id, uint8_t p1, uint8_t p2) = 0;
    // An exchange failed with the port's outcome or a result code.
    virtual void NoteLinkFailure(int result) = 0;
    // A transfer ended with the result.
    virtual void EndTransferCause(int result) = 0;
    // The file that the next transfer moves: its number (-1 none), size and
    // compression.
    virtual void SetTransferFile(int32_t fileNumber, uint32_t expectedSize, uint8_t compression) = 0;
    // Bytes of a TCP record read but not yet in the file: those that a
    // failure names, and those shown while the record still comes.
    virtual void NoteBytesInFlight(uint32_t bytes) = 0;
    virtual void ShowBytesInFlight(uint32_t pending) = 0;
    // The port's time-outs set whatever was set before; false when the port
    // did not take them.
    virtual bool SetPortTimeoutsAnew(int total, int interval) = 0;

protected:
    ~ITc57Host() = default;
};

class TTc57Link {
public:
    TTc57Link(ITc57Host& host, TConnectionParams& params) : m_Host(host), m_Params(params) {}
    TTc57Link(const TTc57Link&) = delete;
    TTc57Link& operator=(const TTc57Link&) = delete;

    // --- instruction texts ---------------------------------------------------
    void LoadInstructionTexts();
    void ForgetInstructionTexts();
    // The loaded text of a row ("" when the row has none or none is loaded).
    const char* GetInstructionText(int id) const;

    // --- frames and exchanges ------------------------------------------------
    int ReadDataFrame(uint8_t* buffer, int maximum, int& count, uint8_t& address);
    int SendInstruction(int id);
    int SendInstructionParams(int id, uint8_t p1, uint8_t p2 = 0, uint8_t p3 = 0);
    int SendInstructionParams(int id, const uint8_t* params, int count);
    // The data moves 6 bytes up in the buffer, which holds length + 9 bytes.
    int SendInstructionData(int id, int length, uint8_t* buffer);
    int SendInstructionData(int id, uint16_t length, const uint8_t* data);
    // The login (user and password, or the technician's): its data bytes
    // are not shown.
    int SendLogin(int length, uint8_t* buffer);
    int SendRemoteCommand(int id, uint8_t count, const uint8_t* buffer);
    // The identification of an inbound call: 0, or a result code.
    int Handshake(uint16_t& orvNumber, int& orvType, uint16_t& detail);
    // The answer to a Kite recorder's automatic call (accept or refuse).
    void AnswerAutoCall(bool accept);
    // The reset of the acquisition as a bare frame, no answer awaited: to a
    // recorder that is still sending.
    void WriteResetAcquisition();

    // --- transfers -----------------------------------------------------------
    int ReceiveBlocks(HANDLE file);
    int SendConfigFile(CFile& file);
    int RequestRecord(const TRecordRequest& request);
    int AskDataBlock(int id, uint8_t* buffer, uint8_t parameter, int& count, int maximum);
    int AskDataBlock(int id, uint8_t* buffer, uint8_t parameter, uint16_t& count, uint16_t maximum);
    int AskDateTime(uint8_t* buffer);
    int GetTCPfile(HANDLE file);

private:
    void SendFrame(int kind, uint8_t* buffer);
    int SendAndWaitAnswer(int kind, uint8_t* buffer, const char* text);
    bool HexFlag() const;
    void TraceHexByte(uint8_t byte, std::string& line);
    void ShowHexFrame(const char* prefix, const uint8_t* bytes, int count, int maskFrom);
    int HandshakeKite(uint16_t& orvNumber, uint16_t& detail);
    int HandshakeWren(uint16_t& orvNumber, uint16_t& detail);
    // The TCP transfer's result; a time-out after records without data
    // is shown and marks the recorder as still sending.
    int StoppedTransfer(int result, int emptyRecords, uint32_t received);

    ITc57Host& m_Host;
    TConnectionParams& m_Params;
    std::unique_ptr<char[]> m_pTCDebugMsg;
    const char* m_Texts[TC57_INSTRUCTION_COUNT] = {};
    bool m_bSecretFrame = false; // the frame being sent carries a login
};
