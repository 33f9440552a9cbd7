// TZmodemReceiver: the ZMODEM receiver of a Wren link, one file from the
// recorder (or any ZMODEM sender) over the serial or modem line into the
// caller's open file, with the state of its session (the last header, the
// sender's escaping and attention string, the subpackets gathered for one
// write, the recorder's extensions of a subpacket).
//
// It runs on the connection through IZmodemHost (the port, its time-outs,
// the display line, the progress record, the file and its bounds, the disk
// quota); the connection holds one receiver and reads what the progress
// record shows of it (the uncompressed position, the file header's length).
//
// Usage (the connection manager):
//   int result = receiver.Receive(file);   // 0, or a result code
//   if (result != 0) receiver.Cancel();
#pragma once

#include "src/cpp/ports/TransferHost.h"

#include "platform/win32/Types.h"

#include <cstdint>
#include <memory>

// Frame types and results of the ZMODEM receiver.
enum : int {
    ZRQINIT = 0,
    ZRINIT,
    ZSINIT,
    ZACK,
    ZFILE,
    ZSKIP,
    ZNAK,
    ZABORT,
    ZFIN,
    ZRPOS,
    ZDATA,
    ZEOF,
    ZFERR,
    ZCRC,
    ZCHALLENGE,
    ZCOMPL,
    ZCAN,
    ZFREECNT,
    ZCOMMAND,
    ZSTDERR
};
enum : int {
    Z_ERROR = -1,
    Z_TIMEOUT = -2,
    Z_ABORTED = -3,
    Z_DISCONNECTED = -5,
    Z_BAD_CHECK = -6,
    Z_BAD_PACKET = -7
};
// Frame ends of a data subpacket ('h' .. 'k' after the escape).
enum : int { GOTCRCE = 0x168, GOTCRCG = 0x169, GOTCRCQ = 0x16A, GOTCRCW = 0x16B, GOTCAN = 0x118 };
constexpr int ZMODEM_RESULT_FAILED = 1080;
constexpr int ZMODEM_BUFFER_SIZE = 1024;

// What the receiver needs of the connection beyond a transfer's services:
// the free space it offers a sender that asks (ZFREECNT).
class IZmodemHost : public ITransferHost {
public:
    virtual int32_t DiskQuota() = 0;

protected:
    ~IZmodemHost() = default;
};

class TZmodemReceiver {
public:
    explicit TZmodemReceiver(IZmodemHost& host) : m_Host(host) {}
    TZmodemReceiver(const TZmodemReceiver&) = delete;
    TZmodemReceiver& operator=(const TZmodemReceiver&) = delete;

    // One file of a session that ends with the sender's ZFIN: 0, or
    // ZMODEM_RESULT_FAILED, ERR_BAD_LENGTH or a port outcome's result code.
    int Receive(HANDLE file);
    // The cancel string after a failed transfer.
    void Cancel();

    // The sender gives each subpacket's uncompressed position (announced in
    // its file header): the progress shows that position.
    bool CountsUncompressed() const { return m_bUncompressedPosition; }
    uint32_t UncompressedPosition() const { return m_dwUncompressedPosition; }
    // A new file of the progress record starts at position 0.
    void RestartUncompressedPosition() { m_dwUncompressedPosition = 0; }
    // The next file's header tells anew whether positions come.
    void ForgetUncompressed() { m_bUncompressedPosition = false; }
    // The length of the file header (ZFILE) of the file being received, -1
    // when the header gives none or no file is being received.
    int64_t FileLength() const { return m_FileLength; }
    void ForgetFileLength() { m_FileLength = -1; }

private:
    // starting: the session's first exchange, before any file.
    int Init(bool starting);
    int RxZFile(HANDLE file);
    // RxZFile's exchange; the data goes to m_FileBlock, written out by
    // WriteFileBlock.
    int RxZFileSubpackets(HANDLE file);
    int WriteFileBlock(HANDLE file);
    int zgethdr();
    int ReadData(uint8_t* buffer, int size, int hint);
    // The final ZFIN exchange; false when the sender's "OO" did not come.
    bool ackbibi();
    int ReadByte(int hint);
    int ReadEscaped(int hint);
    int ReadNoXon();
    int ReadHex();
    int ReadBinaryHeader(bool crc32, uint32_t* check);
    int zrbhdr();
    int zrbhd32();
    int zrhhdr();
    void zshhdr(int type, const uint8_t* header);
    void SendPosition(int type, uint32_t position);
    void SendAttention();

    IZmodemHost& m_Host;
    // The connection's port, taken when a transfer or its cancel begins.
    TAbstractPort* m_pPort = nullptr;
    // The escape flag and the check kind persist between files.
    uint8_t m_Header[16] = {};
    int m_HeaderKind = 0; // frame indicator of the last header
    int m_HeaderLength = 4;
    int m_FrameType = 0;
    uint32_t m_Position = 0;
    bool m_bEscapeControls = false;
    char m_Attention[33] = {};
    uint8_t m_Buffer[ZMODEM_BUFFER_SIZE] = {};
    // The file's subpackets gathered for one write of many of them.
    std::unique_ptr<uint8_t[]> m_FileBlock;
    int m_FileBlockUsed = 0;
    int m_Count = 0;
    bool m_bUncompressedPosition = false;
    bool m_bPacketNumbers = false;
    uint32_t m_dwPacketCounter = 0;
    uint32_t m_dwUncompressedPosition = 0;
    int64_t m_FileLength = -1;
};
