// The TC57 link of the Lark and Wren recorders: frame bytes, the three checks
// (the frame check, the CCITT check of the Kite identification and of ZMODEM,
// and the CRC-32 of the TCP file transfer and ZMODEM), the answer codes of one
// exchange, and the instruction table with its text ids.
//
// Frames on the line:
//   acknowledgement  E5
//   short frame      10 address code crcLo crcHi 16
//   long frame       68 L L 68 address control data(1..256; 256 travels as L=0) crcLo crcHi 16
// The frame check starts at 0 and covers the first byte up to the code or the
// last data byte; its table differs from the usual reflected 0xA001 table in
// entry 248, and the recorder checks with exactly this table.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the frames.
constexpr uint8_t TC57_ACK_BYTE = 0xE5;
constexpr uint8_t TC57_SHORT_START = 0x10;
constexpr uint8_t TC57_LONG_START = 0x68;
constexpr uint8_t TC57_END = 0x16;
constexpr uint8_t TC57_KITE_ID_START = 0x66;
// The Kite identification frame: start, L (12), version, kind, 10 data bytes, check.
constexpr int TC57_KITE_ID_SIZE = 16;
// Control byte of a recorder's data frame that announces more frames.
constexpr uint8_t TC57_MORE_FRAMES = 0x80;
// Short answer code that means "end of data".
constexpr uint8_t TC57_END_OF_DATA = 0xD3;

// Kinds of SendFrame.
constexpr int TC57_FRAME_SHORT = 0;
constexpr int TC57_FRAME_LONG = 1;

// Most data bytes of a long frame, and the buffer a frame needs around them.
constexpr int TC57_MAX_DATA = 256;
constexpr int TC57_FRAME_OVERHEAD = 9;
constexpr int TC57_SHORT_FRAME_SIZE = 6;

// Answer codes of one exchange (SendAndWaitAnswer).
constexpr int TC57_ANSWER_ACK = 3;
constexpr int TC57_ANSWER_DATA = 104;
constexpr int TC57_ANSWER_EOF = 11;
constexpr int TC57_ANSWER_REFUSED = 200; // + (code xor 0xF0)

// Results of ReadDataFrame besides the result codes.
constexpr int TC57_FRAME_MORE = 0;
constexpr int TC57_FRAME_LAST = 11;

// Port outcomes (-1 read error, -2 time-out, -3 aborted, -5 disconnected)
// become result codes by adding this.
constexpr int TC57_RESULT_OFFSET = 1010;

// Result codes of the link (shown with string 16000 + code).
constexpr int TC57_RC_BAD_CRC = 1004;
constexpr int TC57_RC_DISCONNECTED = 1005;
constexpr int TC57_RC_ABORTED = 1007;
constexpr int TC57_RC_TIMEOUT = 1008;
constexpr int TC57_RC_UNDEFINED = 1009;
constexpr int TC57_RC_UNEXPECTED = 1013;
constexpr int TC57_RC_SESSION = 1020;
constexpr int TC57_RC_BAD_HEADER = 1030;
constexpr int TC57_RC_BAD_LENGTH = 1031;
constexpr int TC57_RC_BAD_RECORD_HEADER = 1032;
constexpr int TC57_RC_BAD_FRAME_COUNTER = 1033;
constexpr int TC57_RC_BAD_FRAME_LENGTH = 1034;
constexpr int TC57_RC_BAD_FRAME_HEADER = 1035;
constexpr int TC57_RC_REFUSED_BASE = 1210; // + (code xor 0xF0)

// The result code of a recorder's refusal code.
constexpr int Tc57RefusalResult(uint8_t code)
{
    return (code ^ 0xF0) + TC57_RC_REFUSED_BASE;
}

// Whether a result code is a recorder's refusal (short frames 0xD0 to 0xFF).
constexpr bool IsRecorderRefusal(int result)
{
    return result >= TC57_RC_REFUSED_BASE && result < TC57_RC_REFUSED_BASE + 0x30;
}

// Text ids of the instruction table (string resources of the same id).
enum : int {
    IDS_TC57_FIRST = 45000,
    IDS_SEND_DISCONNECT = 45000,
    IDS_SEND_RESET_ACQUIS = 45001,
    IDS_ACK_AUTOCALL = 45002,
    IDS_POLL_EVEN = 45003, // 0xA9
    IDS_POLL_ODD = 45004,  // 0xB9
    IDS_ASK_AQUIS = 45007,
    IDS_ASK_PARAMS = 45008,
    IDS_ASK_PARAMS_REV = 45009,
    IDS_ASK_DIRECTORY = 45010,
    IDS_INIT_ORIGIN = 45012,
    IDS_INIT_REMOTE = 45013,
    IDS_ASK_SOFT_VERSION = 45014,
    IDS_ASK_DATE_TIME = 45021,
    IDS_RELEASE_FAULTS = 45025,
    IDS_OPEN_SESSION = 45045,
    IDS_SET_SAMPLES_LIMITS = 45046,
    IDS_SET_DATE_LIMITS = 45047,
    IDS_SET_GROUPS = 45048,
    IDS_BLOCK_EVEN = 45051, // 0x00
    IDS_BLOCK_ODD = 45052,  // 0x10
    IDS_SET_RUN_MODE = 45053,
    IDS_INIT_HDU_CHECK = 45060,
    IDS_TC57_LAST = 45060
};
constexpr int TC57_INSTRUCTION_COUNT = IDS_TC57_LAST - IDS_TC57_FIRST + 1; // 61

// Forms of the rows: S short frame, P long frame with n parameter bytes,
// D long frame with the caller's data, R remote command, C block control
// code, '-' not sent.
struct TInstructionRow {
    int32_t Code; // the low byte is sent
    char Form;
    uint8_t Params; // parameter bytes of a P row, data bytes of a D/R row (0: free)
    bool HasText;   // the row has a text in the string resources
};

// The row of a text id (IDS_TC57_FIRST .. IDS_TC57_LAST); nullptr outside.
const TInstructionRow* Tc57Row(int id);

// Checks; each takes the byte and the running value and returns the new one.
uint16_t Crc16Update(uint8_t byte, uint16_t crc);
uint16_t CrcCcittUpdate(uint8_t byte, uint16_t crc);
uint32_t Crc32Update(uint8_t byte, uint32_t crc);
// The same over size bytes, as that many updates one after the other.
uint16_t CrcCcittUpdate(const uint8_t* bytes, size_t size, uint16_t crc);
uint32_t Crc32Update(const uint8_t* bytes, size_t size, uint32_t crc);
// The frame check's table entry (tests show entry 248).
uint16_t Crc16TableEntry(int index);

// Residue of the CRC-32 after its own four check bytes.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;

// Fills a frame in place (start bytes, length echo, address, check, end
// byte) and returns its length in bytes:
//   long  (TC57_FRAME_LONG): the caller has set buffer[1] = L (0 for 256),
//         buffer[5] = control and buffer[6..] = data; the buffer holds L + 9
//   short (any other kind): the caller has set buffer[2] = code; 6 bytes
int Tc57FillFrame(int kind, uint8_t* buffer, uint8_t address);

// The data length of a long frame's L byte.
constexpr int Tc57DataLength(uint8_t l)
{
    return l == 0 ? TC57_MAX_DATA : l;
}

// The value of a hexadecimal digit character without validation: upper-cased,
// minus '0', less 7 more above 9.
int HexDigitValue(char c);
