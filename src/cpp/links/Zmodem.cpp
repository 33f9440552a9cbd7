// The ZMODEM receiver of the connection manager: one file from a Wren
// recorder (or any ZMODEM sender) over the serial or modem line, into the
// caller's open file.  The recorder may extend each data subpacket with an
// uncompressed position (3 bytes, units of 256) and a packet number (1 byte),
// announced by bits 2 and 1 of the ZFILE header's first byte.  The sender's
// file name is never looked at: the caller chose the file.
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/shell/DebugDialog.h"

#include "OrvCommon/OrvcomFile.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int ZPAD = '*';
constexpr int ZDLE = 0x18;
constexpr int XON = 0x11;
constexpr int XOFF = 0x13;
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;
constexpr int kInitAttempts = 5;
constexpr int kRetries = 3;
// Bytes a header wait allows for at the slowest speed: the header and the
// garbage of the sender's data still on its way.
constexpr uint32_t kHeaderBudgetBytes = 1424;
// The most bytes of a too long subpacket counted for its failure's text (a
// sender's largest is 8 KB).
constexpr int kLongestSubpacketCounted = 65536;

// How long a transfer may go without progress (its start, or headers and
// subpackets without data): one header wait, or less where the test setting
// CORVANE_TEST_NO_PROGRESS_MS says so.
int64_t NoProgressMs(const TAbstractPort* port)
{
    return ShortenedByTestSetting("CORVANE_TEST_NO_PROGRESS_MS",
                                  port ? port->ExchangeBudgetMs(kHeaderBudgetBytes) : 0);
}

const char* const kFrameNames[] = {"No Response to Error Correction Request",
                                   "No Carrier Detect",
                                   "TIMEOUT",
                                   "ERROR",
                                   "ZRQINIT",
                                   "ZRINIT",
                                   "ZSINIT",
                                   "ZACK",
                                   "ZFILE",
                                   "ZSKIP",
                                   "ZNAK",
                                   "ZABORT",
                                   "ZFIN",
                                   "ZRPOS",
                                   "ZDATA",
                                   "ZEOF",
                                   "ZFERR",
                                   "ZCRC",
                                   "ZCHALLENGE",
                                   "ZCOMPL",
                                   "ZCAN",
                                   "ZFREECNT",
                                   "ZCOMMAND",
                                   "ZSTDERR",
                                   "xxxxx"};

constexpr bool IsXonXoff(int c)
{
    c &= 0x7F;
    return c == XON || c == XOFF;
}

bool IsFrameEnd(int c)
{
    return c >= GOTCRCE && c <= GOTCRCW;
}

bool IsCrc32Kind(int kind)
{
    return kind == 'C' || kind == 'c' || kind == 'D' || kind == 'd';
}

// The length of a file information subpacket ("name", NUL, the length in
// decimal, then optional fields after a blank), -1 when it gives none.  A
// length of 0 is what a sender gives that does not know it (a file read
// from a pipe): no length either.
int64_t FileInfoLength(const uint8_t* info, int count)
{
    int i = 0;
    while (i < count && info[i] != 0)
        ++i;
    ++i;
    int64_t length = -1;
    for (; i < count && info[i] >= '0' && info[i] <= '9'; ++i) {
        length = (length < 0 ? 0 : length * 10) + (info[i] - '0');
        if (length > 0xFFFFFFFFll)
            return -1;
    }
    if (i < count && info[i] != 0 && info[i] != ' ')
        return -1;
    return length > 0 ? length : -1;
}

// The bytes that stop the decoding in place: ZDLE, XON and XOFF (with or
// without the parity bit), and while the sender escapes every control
// character every byte that ZmodemReadEscaped passes over.
struct TStopBytes {
    bool stop[2][256];
};

constexpr TStopBytes MakeStopBytes()
{
    TStopBytes t{};
    for (int c = 0; c < 256; ++c) {
        const bool special = c == ZDLE || IsXonXoff(c);
        t.stop[0][c] = special && !(c & 0x60);
        t.stop[1][c] = !(c & 0x60);
    }
    return t;
}

constexpr TStopBytes kStopBytes = MakeStopBytes();

// How many of the n bytes from p come before the first byte that stops the
// decoding in place (kStopBytes), sixteen bytes at a time.
size_t PlainRun(const uint8_t* p, size_t n, bool escapeControls)
{
    size_t k = 0;
#ifdef __SSE2__
    const __m128i zdle = _mm_set1_epi8(ZDLE);
    const __m128i xon = _mm_set1_epi8(XON);
    const __m128i xoff = _mm_set1_epi8(XOFF);
    const __m128i low7 = _mm_set1_epi8(0x7F);
    const __m128i bits56 = _mm_set1_epi8(0x60);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        __m128i stop;
        if (escapeControls) {
            stop = _mm_cmpeq_epi8(_mm_and_si128(b, bits56), zero);
        } else {
            const __m128i c = _mm_and_si128(b, low7);
            stop = _mm_or_si128(_mm_cmpeq_epi8(b, zdle),
                                _mm_or_si128(_mm_cmpeq_epi8(c, xon), _mm_cmpeq_epi8(c, xoff)));
        }
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    const bool* stop = kStopBytes.stop[escapeControls ? 1 : 0];
    while (k < n && !stop[p[k]])
        ++k;
    return k;
}

// Decodes data bytes from what the port holds into `to`, at most room of
// them, as ZmodemReadEscaped would: plain bytes, ZDLE with the escaped byte
// right behind it, and the bytes that the line drops (XON, XOFF, and control
// characters while every one is escaped).  It stops at anything else (a
// frame end, a cancel, an escape whose second byte is not held yet), which
// ZmodemReadEscaped then reads.  The count of bytes put into `to`.
int TakeHeldData(TAbstractPort& port, bool escapeControls, uint8_t* to, int room)
{
    const uint8_t* held = nullptr;
    const int n = port.Held(&held);
    int i = 0;
    int count = 0;
    while (count < room && i < n) {
        const int run = std::min(n - i, room - count);
        const int k = static_cast<int>(PlainRun(held + i, static_cast<size_t>(run), escapeControls));
        std::memcpy(to + count, held + i, static_cast<size_t>(k));
        i += k;
        count += k;
        if (count >= room || i >= n)
            break;
        const uint8_t c = held[i];
        if (c != ZDLE) {
            // XON or XOFF, or a control character that is not escaped.
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break;
        const uint8_t e = held[i + 1];
        if ((e & 0x60) == 0x40)
            to[count++] = static_cast<uint8_t>(e ^ 0x40);
        else if (e == 'l')
            to[count++] = 0x7F;
        else if (e == 'm')
            to[count++] = 0xFF;
        else
            break;
        i += 2;
    }
    port.TakeHeld(i);
    return count;
}

// The file is written in blocks of this many bytes and more, each gathered
// from whole subpackets.
constexpr int kFileBlockBytes = 32 * 1024;

} // namespace

int TConnectionMgr::ZmodemReadByte(int)
{
    if (!m_pComPort)
        return Z_DISCONNECTED;
    // One read takes what the line has, up to the port's cache; the bytes
    // are then decoded from there.  A read never waits for more than is
    // there, so a subpacket that the sender acknowledges is not held up.
    return m_pComPort->ReadByte(SERIAL_IN_CACHE_SIZE);
}

int TConnectionMgr::ZmodemReadEscaped(int hint)
{
    for (;;) {
        int c = ZmodemReadByte(hint);
        if (c < 0 || (c & 0x60))
            return c;
        if (IsXonXoff(c))
            continue;
        if (c != ZDLE) {
            if (m_bZEscapeControls)
                continue;
            return c;
        }
        // After the escape: up to three more escapes, the fifth is a cancel.
        c = ZmodemReadByte(hint);
        for (int i = 0; i < 3 && c == ZDLE; ++i)
            c = ZmodemReadByte(hint);
        for (;;) {
            if (c < 0)
                return c;
            if (c == ZDLE)
                return GOTCAN;
            if (c >= 'h' && c <= 'k')
                return 0x100 | c;
            if (c == 'l')
                return 0x7F;
            if (c == 'm')
                return 0xFF;
            if (IsXonXoff(c) || (m_bZEscapeControls && !(c & 0x60))) {
                c = ZmodemReadByte(hint);
                continue;
            }
            if ((c & 0x60) == 0x40)
                return c ^ 0x40;
            return Z_ERROR;
        }
    }
}

int TConnectionMgr::ZmodemReadNoXon()
{
    for (;;) {
        SetPortTimeouts(20000, 6000);
        int c = ZmodemReadByte(1);
        if (c < 0)
            return c;
        c &= 0x7F;
        if (c == CR || c == LF || c == ZDLE)
            return c;
        if (c == XON || c == XOFF)
            continue;
        if (c < 0x20 && m_bZEscapeControls)
            continue;
        return c;
    }
}

int TConnectionMgr::ZmodemReadHex()
{
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const int c = ZmodemReadNoXon();
        if (c < 0)
            return c;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return Z_ERROR;
        value = value * 16 + digit;
    }
    return value;
}

// The type and header bytes of a binary header and its check (2 or 4 bytes),
// all escaped; *check gets the check run over every byte.
int TConnectionMgr::ReadBinaryHeader(bool crc32, uint32_t* check)
{
    uint32_t crc = crc32 ? 0xFFFFFFFF : 0;
    int type = 0;
    for (int i = 0; i < 1 + m_ZHeaderLength + (crc32 ? 4 : 2); ++i) {
        const int c = ZmodemReadEscaped(1);
        if (c == GOTCAN)
            return GOTCAN;
        if (c < 0)
            return c;
        if (c > 0xFF)
            return Z_ERROR;
        crc = crc32 ? Crc32Update(static_cast<uint8_t>(c), crc)
                    : CrcCcittUpdate(static_cast<uint8_t>(c), static_cast<uint16_t>(crc));
        if (i == 0)
            type = c;
        else if (i <= m_ZHeaderLength)
            m_ZHeader[i - 1] = static_cast<uint8_t>(c);
    }
    *check = crc;
    return type;
}

int TConnectionMgr::zrbhdr()
{
    Display(DISPLAY_PROTOCOL_DEBUG, "ML: zrbhdr()\n");
    uint32_t crc = 0;
    const int type = ReadBinaryHeader(false, &crc);
    if (type < 0 || type == GOTCAN)
        return type;
    return crc == 0 ? type : Z_BAD_CHECK;
}

int TConnectionMgr::zrbhd32()
{
    Display(DISPLAY_PROTOCOL_DEBUG, "ML: zrbhd32()");
    uint32_t crc = 0;
    const int type = ReadBinaryHeader(true, &crc);
    if (type < 0 || type == GOTCAN)
        return type;
    if (g_DebugMask)
        Display(DISPLAY_INTERNAL_DEBUG,
                Printf("ML: zrbhd32() c=%X  crc=%lX", type, static_cast<unsigned long>(crc)));
    return crc == CRC32_RESIDUE ? type : Z_BAD_CHECK;
}

int TConnectionMgr::zrhhdr()
{
    Display(DISPLAY_PROTOCOL_DEBUG, "ML: zrhhdr()");
    uint16_t crc = 0;
    int type = 0;
    for (int i = 0; i < 1 + m_ZHeaderLength + 2; ++i) {
        const int c = ZmodemReadHex();
        if (c < 0)
            return c;
        crc = CrcCcittUpdate(static_cast<uint8_t>(c), crc);
        if (i == 0)
            type = c;
        else if (i <= m_ZHeaderLength)
            m_ZHeader[i - 1] = static_cast<uint8_t>(c);
    }
    if (crc != 0)
        return Z_BAD_CHECK;
    int c = ZmodemReadByte(1);
    if (c < 0)
        return c;
    if ((c & 0x7F) == CR) {
        c = ZmodemReadByte(1);
        if (c < 0)
            return c;
    }
    return type;
}

int TConnectionMgr::zgethdr()
{
    if (g_DebugMask & DISPLAY_PROTOCOL_DEBUG)
        Display(DISPLAY_PROTOCOL_DEBUG, "ML: zgethdr()");
    const uint32_t baud = m_pComPort ? m_pComPort->GetBaudRate() : 0;
    long garbage = 1400 + static_cast<long>(baud);
    // The header's deadline: one time-out, then a header behind some
    // garbage at the slowest speed of the line; stale bytes may come first,
    // so the read interval does not bound the silence after them.
    SetPortTimeouts(20000, 6000);
    TPortExchange exchange(m_pComPort.get(),
                           m_pComPort ? m_pComPort->ExchangeBudgetMs(kHeaderBudgetBytes) : 0, false);
    int cancels = 5;
    int result = 0;
    enum { READ, GOT_CAN, GOT_PAD, GARBAGE, INDICATOR, DONE } step = READ;
    int c = 0;
    while (step != DONE) {
        switch (step) {
        case READ:
            SetPortTimeouts(20000, 6000);
            c = ZmodemReadByte(1);
            if (c == ZPAD || c == (ZPAD | 0x80))
                step = GOT_PAD;
            else if (c == ZDLE)
                step = GOT_CAN;
            else if (c >= 0 && IsXonXoff(c) && (c & 0x7F) == XON)
                step = READ;
            else if (c == Z_DISCONNECTED || c == Z_ABORTED || c == Z_TIMEOUT)
                result = c, step = DONE;
            else if (c == Z_ERROR)
                result = Z_DISCONNECTED, step = DONE;
            else
                step = GARBAGE;
            break;
        case GOT_CAN:
            if (--cancels <= 0) {
                result = ZCAN;
                step = DONE;
                break;
            }
            c = ZmodemReadByte(1);
            if (c == Z_ERROR || c == Z_DISCONNECTED || c == Z_ABORTED) {
                result = c;
                step = DONE;
            } else if (c == Z_TIMEOUT) {
                step = READ;
            } else if (c == ZDLE) {
                if (--cancels <= 0)
                    result = ZCAN, step = DONE;
                else
                    step = READ;
            } else if (c == 'k') {
                c = ZmodemReadByte(1);
                if (c == Z_DISCONNECTED)
                    result = Z_ERROR, step = DONE;
                else if (c == Z_ABORTED)
                    result = Z_ABORTED, step = DONE;
                else if (c == Z_TIMEOUT || c == Z_ERROR)
                    result = Z_ERROR, step = DONE;
                else
                    step = GARBAGE;
            } else {
                step = GARBAGE;
            }
            break;
        case GOT_PAD: do { c = ZmodemReadNoXon();
            } while (c == ZPAD);
            if (c == ZDLE)
                step = INDICATOR;
            else if (c == Z_DISCONNECTED || c == Z_TIMEOUT)
                result = c, step = DONE;
            else
                step = GARBAGE;
            break;
        case GARBAGE:
            if (--garbage <= 0) {
                result = Z_ERROR;
                step = DONE;
            } else {
                cancels = 5;
                step = READ;
            }
            break;
        case INDICATOR: {
            c = ZmodemReadNoXon();
            m_ZHeaderLength = 4;
            int kind = c;
            if (c == 'a' || c == 'c' || c == 'd' || c == 'b') {
                const int n = c == 'b' ? ZmodemReadHex() : ZmodemReadEscaped(1);
                if (n < 0) {
                    result = n;
                    step = DONE;
                    break;
                }
                if (n < 1 || n > 16) {
                    step = GARBAGE;
                    break;
                }
                m_ZHeaderLength = n;
                kind = c - 'a' + 'A';
            }
            if (kind == 'A' || kind == 'B' || kind == 'C' || kind == 'D') {
                m_ZHeaderKind = c;
                std::memset(m_ZHeader, 0, sizeof m_ZHeader);
                if (kind == 'A') {
                    result = zrbhdr();
                } else if (kind == 'B') {
                    result = zrhhdr();
                } else {
                    if (kind == 'D')
                        Display(DISPLAY_PROTOCOL_DEBUG, "ML: *** Receive RLE ***");
                    result = zrbhd32();
                }
                if (result == GOTCAN)
                    result = ZCAN;
                step = DONE;
            } else if (c == ZDLE) {
                step = GOT_CAN;
            } else if (c == Z_DISCONNECTED || c == Z_TIMEOUT) {
                result = c;
                step = DONE;
            } else {
                step = GARBAGE;
            }
            break;
        }
        case DONE: break;
        }
    }
    for (int i = m_ZHeaderLength; i < 16; ++i)
        m_ZHeader[i] = 0;
    m_ZPosition =
        m_ZHeader[0] | m_ZHeader[1] << 8 | m_ZHeader[2] << 16 | static_cast<uint32_t>(m_ZHeader[3]) << 24;
    m_ZFrameType = result;
    if (g_DebugMask & DISPLAY_PROTOCOL_DEBUG) {
        if (result >= -4 && result <= 20)
            Display(DISPLAY_PROTOCOL_DEBUG,
                    Printf("ML: END zgethdr() --> %d %d %s %lx", m_ZHeaderKind, m_ZHeaderLength,
                           kFrameNames[result + 4], static_cast<unsigned long>(m_ZPosition)));
        else
            Display(DISPLAY_PROTOCOL_DEBUG, Printf("ML: END zgethdr() --> %d %d %lx", m_ZHeaderKind, result,
                                                   static_cast<unsigned long>(m_ZPosition)));
    }
    return result;
}

int TConnectionMgr::ZmodemReadData(uint8_t* buffer, int size, int hint)
{
    const bool crc32 = IsCrc32Kind(m_ZHeaderKind);
    uint32_t crc = crc32 ? 0xFFFFFFFF : 0;
    auto update = [&](int c) {
        if (crc32)
            crc = Crc32Update(static_cast<uint8_t>(c), crc);
        else
            crc = CrcCcittUpdate(static_cast<uint8_t>(c), static_cast<uint16_t>(crc));
    };
    // A special value met in the data or its trailer.
    auto special = [&](int c) -> int {
        if (c == GOTCAN) {
            if (crc32)
                Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():Sender Canceled");
            return ZCAN;
        }
        if (c == Z_DISCONNECTED || c == Z_ABORTED)
            return c;
        if (c == Z_TIMEOUT) {
            if (crc32)
                Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():TIMEOUT");
            return c;
        }
        if (crc32)
            Display(DISPLAY_PROTOCOL_DEBUG, "ML:Garbled data subpacket");
        return c < 0 ? c : Z_ERROR;
    };
    int count = 0;
    m_ZCount = 0;
    // The subpacket's deadline: every byte escaped, its end and trailer.
    TPortExchange exchange(m_pComPort.get(),
                           m_pComPort ? m_pComPort->ExchangeBudgetMs(static_cast<uint32_t>(2 * size + 16))
                                      : 0);
    for (;;) {
        // What the port holds is decoded where it is, as far as it goes
        // without a frame end or a byte that needs the byte-wise reading.
        if (m_pComPort && count < size) {
            const int taken = TakeHeldData(*m_pComPort, m_bZEscapeControls, buffer + count, size - count);
            if (crc32)
                crc = Crc32Update(buffer + count, static_cast<size_t>(taken), crc);
            else
                crc = CrcCcittUpdate(buffer + count, static_cast<size_t>(taken), static_cast<uint16_t>(crc));
            count += taken;
        }
        const int c = ZmodemReadEscaped(hint);
        if (c >= 0 && c <= 0xFF) {
            if (count >= size) {
                if (crc32)
                    Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():Data subpacket too long");
                // A sender of larger subpackets is refused: the failure says why,
                // with the size it sent (counted to the subpacket's end).
                int seen = count;
                for (int more = c; more >= 0 && more <= 0xFF && seen < kLongestSubpacketCounted;
                     more = ZmodemReadEscaped(hint))
                    ++seen;
                m_TransferFault =
                    Printf("a data subpacket of %s%d bytes, at most %d: send with %d KB subpackets "
                           "(sz without -8)",
                           seen >= kLongestSubpacketCounted ? "more than " : "", seen, size, size / 1024);
                Display(DISPLAY_COMMANDS, "  " + m_TransferFault);
                return Z_ERROR;
            }
            buffer[count++] = static_cast<uint8_t>(c);
            update(c);
            continue;
        }
        if (!IsFrameEnd(c))
            return special(c);
        const int end = c;
        update(end & 0xFF);
        uint8_t extension[4] = {};
        const int extCount = (m_bZUncompressedPosition ? 3 : 0) + (m_bZPacketNumbers ? 1 : 0);
        const int trailer = extCount + (crc32 ? 4 : 2);
        for (int i = 0; i < trailer; ++i) {
            const int t = ZmodemReadEscaped(1);
            if (t < 0 || t > 0xFF)
                return special(t);
            if (i < extCount)
                extension[i] = static_cast<uint8_t>(t);
            update(t);
        }
        if (m_bZPacketNumbers && extension[extCount - 1] != (m_dwZPacketCounter & 0xFF))
            return Z_BAD_PACKET;
        if (crc32 ? crc != CRC32_RESIDUE : (crc & 0xFFFF) != 0) {
            if (crc32)
                Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():Bad CRC");
            return Z_BAD_CHECK;
        }
        if (m_bZUncompressedPosition)
            m_dwZUncompressedPosition =
                (static_cast<uint32_t>(extension[0]) * 65536 + extension[1] * 256 + extension[2]) * 256;
        if (m_bZPacketNumbers)
            ++m_dwZPacketCounter;
        m_ZCount = count;
        return end;
    }
}

void TConnectionMgr::zshhdr(int type, const uint8_t* header)
{
    static const char hex[] = "0123456789abcdef";
    uint8_t frame[32];
    int n = 0;
    frame[n++] = ZPAD;
    frame[n++] = ZPAD;
    frame[n++] = ZDLE;
    frame[n++] = 'B';
    uint16_t crc = 0;
    auto putHex = [&](uint8_t v) {
        frame[n++] = static_cast<uint8_t>(hex[v >> 4]);
        frame[n++] = static_cast<uint8_t>(hex[v & 15]);
    };
    putHex(static_cast<uint8_t>(type));
    crc = CrcCcittUpdate(static_cast<uint8_t>(type), crc);
    for (int i = 0; i < 4; ++i) {
        putHex(header[i]);
        crc = CrcCcittUpdate(header[i], crc);
    }
    crc = CrcCcittUpdate(0, CrcCcittUpdate(0, crc));
    putHex(static_cast<uint8_t>(crc >> 8));
    putHex(static_cast<uint8_t>(crc & 0xFF));
    frame[n++] = CR;
    frame[n++] = LF;
    if (type != ZFIN && type != ZACK)
        frame[n++] = XON;
    if (g_DebugMask & DISPLAY_PROTOCOL_DEBUG) {
        const uint32_t pos =
            header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        Display(DISPLAY_PROTOCOL_DEBUG, Printf("ML: zshhdr() Type:%c Len:%4d '%s' %lx\n", 'B', 4,
                                               type >= 0 && type <= 20 ? kFrameNames[type + 4] : "?",
                                               static_cast<unsigned long>(pos)));
    }
    if (m_pComPort)
        m_pComPort->Write(frame, static_cast<uint32_t>(n));
}

void TConnectionMgr::ZmodemSendPosition(int type, uint32_t position)
{
    uint8_t header[4];
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(position >> (8 * i));
    zshhdr(type, header);
}

void TConnectionMgr::ZmodemSendAttention()
{
    if (!m_pComPort)
        return;
    for (const char* p = m_ZAttention; *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        if (b == 0xDD)
            continue;
        if (b == 0xDE) {
            WaitUnlessAborted(1000);
            continue;
        }
        m_pComPort->Write(&b, 1);
    }
    m_pComPort->Purge(false);
}

void TConnectionMgr::ZmodemCancel()
{
    if (!m_pComPort)
        return;
    uint8_t cancel[20];
    std::memset(cancel, 0x18, 10);
    std::memset(cancel + 10, 0x08, 10);
    m_pComPort->Write(cancel, sizeof cancel);
    m_pComPort->PauseAfterError();
    m_pComPort->Purge(false);
}

bool TConnectionMgr::ackbibi()
{
    Display(DISPLAY_INTERNAL_DEBUG, "ackbibi:");
    const uint8_t zero[4] = {};
    SetPortTimeouts(1000, 0);
    for (int i = 0; i < 3; ++i) {
        m_pComPort->Purge(false);
        zshhdr(ZFIN, zero);
        // Stray bytes that keep coming cannot hold the attempt past its time.
        TPortExchange answer(m_pComPort.get(), m_pComPort->ExchangeBudgetMs(2));
        // Bytes still on their way before the answer (an XON, the end of
        // the sender's header) are passed over until the time-out.
        bool heard = false;
        for (int c = ZmodemReadByte(1); c != Z_TIMEOUT; c = ZmodemReadByte(1)) {
            if (c == Z_ABORTED || c == Z_DISCONNECTED || c == Z_ERROR)
                return false;
            if (c == 'O') {
                ZmodemReadByte(1);
                Display(DISPLAY_INTERNAL_DEBUG, "ackbibi complete");
                return true;
            }
            heard = true;
        }
        // Our ZFIN is sent again only to a sender that still says something
        // (its own ZFIN again, when ours was lost).  One that stays silent
        // has ended: its "OO" was lost, or it sends none.
        if (!heard)
            break;
    }
    Display(DISPLAY_INTERNAL_DEBUG, "ackbibi: no answer to ZFIN");
    return false;
}

int TConnectionMgr::ZmodemInit(bool starting)
{
    bool heard = false; // a header of the sender, whatever it was
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        uint8_t rinit[4] = {0, 0, 0x06, static_cast<uint8_t>(0x23 | 0x08 | (m_bZEscapeControls ? 0x40 : 0))};
        zshhdr(ZRINIT, rinit);
        Display(DISPLAY_DATA_BLOCKS, "ZRINIT sent");
        // Headers that let the start go on without a file (ZSINIT, ZCOMPL,
        // ZFREECNT) may together last one header wait, as headers and
        // subpackets without data may in the file.
        SetPortTimeouts(20000, 6000);
        const com::io::Deadline start(NoProgressMs(m_pComPort.get()));
        int held = 0;
        bool again = false;
        while (!again) {
            const int type = zgethdr();
            heard = heard || type >= 0;
            const bool holding = type == ZSINIT || type == ZCOMPL || type == ZFREECNT;
            held += holding ? 1 : 0;
            if (holding && start.Passed()) {
                Display(DISPLAY_DATA_BLOCKS,
                        Printf("  No file from the sender after %d headers of the start", held));
                m_bPeerStillSending = true;
                return Z_TIMEOUT;
            }
            switch (type) {
            case ZRQINIT:
                Display(DISPLAY_DATA_BLOCKS, "ZRQINIT received");
                again = true;
                break;
            case ZSINIT: {
                Display(DISPLAY_DATA_BLOCKS, "ZSINIT received");
                m_bZEscapeControls = (m_ZHeader[3] & 0x40) != 0;
                uint8_t attention[32];
                const int r = ZmodemReadData(attention, sizeof attention, 1);
                if (r == GOTCRCW) {
                    std::memset(m_ZAttention, 0, sizeof m_ZAttention);
                    for (int i = 0; i < m_ZCount && attention[i]; ++i)
                        m_ZAttention[i] = static_cast<char>(attention[i]);
                    ZmodemSendPosition(ZACK, 1);
                } else {
                    if (r == Z_DISCONNECTED || r == Z_ABORTED)
                        return r;
                    ZmodemSendPosition(ZNAK, 0);
                }
                break;
            }
            case ZFILE: {
                m_bZPacketNumbers = (m_ZHeader[0] & 0x02) != 0;
                m_bZUncompressedPosition = (m_ZHeader[0] & 0x04) != 0;
                m_dwZPacketCounter = 0;
                // Of the file information only the length is used: the file
                // may not bring more.  The name is not looked at.
                const int r = ZmodemReadData(m_ZBuffer, ZMODEM_BUFFER_SIZE, 1);
                if (r == GOTCRCW) {
                    m_ZFileLength = FileInfoLength(m_ZBuffer, m_ZCount);
                    return ZFILE;
                }
                if (r == Z_DISCONNECTED || r == Z_ABORTED)
                    return r;
                ZmodemSendPosition(ZNAK, 0);
                break;
            }
            case ZFIN:
                Display(DISPLAY_DATA_BLOCKS, "ZFIN   received");
                // The sender's ZFIN ends the session; its "OO" after our
                // ZFIN is a courtesy that a sender may lose while it ends.
                ackbibi();
                return ZCOMPL;
            case ZCOMPL: break;
            case ZCAN: Display(DISPLAY_DATA_BLOCKS, "ZCAN   received"); return Z_ERROR;
            case ZFREECNT: {
                const int32_t quota = m_pLinkThread ? m_pLinkThread->GetDiskSpace().GetQuota() : 0;
                ZmodemSendPosition(ZACK, static_cast<uint32_t>(quota));
                break;
            }
            case Z_DISCONNECTED:
            case Z_ABORTED:
            case Z_ERROR: return type;
            default: again = true; break;
            }
        }
    }
    if (!heard && starting) {
        // The recorder took the request, but no ZMODEM sender ever spoke.
        m_TransferFault = "ZMODEM never began (" + std::to_string(kInitAttempts) + " ZRINIT unanswered)";
        Display(DISPLAY_COMMANDS, "  " + m_TransferFault);
    }
    return Z_ERROR;
}

int TConnectionMgr::RxZFile(HANDLE file)
{
    if (!m_ZFileBlock)
        m_ZFileBlock.reset(new uint8_t[kFileBlockBytes + ZMODEM_BUFFER_SIZE]);
    m_ZFileBlockUsed = 0;
    const int r = RxZFileSubpackets(file);
    // What was received is in the file whatever the end: a failed write
    // comes first, as it would have with the write of every subpacket.
    const int w = WriteZFileBlock(file);
    return w != 0 ? w : r;
}

int TConnectionMgr::WriteZFileBlock(HANDLE file)
{
    const int w = WriteData(file, m_ZFileBlock.get(), m_ZFileBlockUsed);
    m_ZFileBlockUsed = 0;
    return w;
}

int TConnectionMgr::RxZFileSubpackets(HANDLE file)
{
    int retries = kRetries;
    BeginTransfer();
    // The file must move: headers and subpackets that bring no byte (empty
    // subpackets, repeated file headers, end-of-file headers at another
    // position) may together last one header wait, which only a subpacket
    // with data renews.  Silence is left to the retries.
    SetPortTimeouts(20000, 6000);
    const int64_t progressMs = NoProgressMs(m_pComPort.get());
    com::io::Deadline progress(progressMs);
    bool silence = false;
    const int64_t limit = FileLimit();
    enum { POSITION, HEADER, DATA } step = POSITION;
    for (;;) {
        if (!silence && progress.Passed()) {
            Display(DISPLAY_DATA_BLOCKS, Printf("  No data from the sender after %lu bytes",
                                                static_cast<unsigned long>(m_dwFileBytes)));
            m_bPeerStillSending = true;
            return Z_TIMEOUT;
        }
        if (step == POSITION) {
            ZmodemSendPosition(ZRPOS, m_dwFileBytes);
            step = HEADER;
        }
        if (step == HEADER) {
            const int type = zgethdr();
            silence = type == Z_TIMEOUT;
            step = POSITION;
            switch (type) {
            case ZFILE: {
                Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZFILE header received");
                const int r = ZmodemReadData(m_ZBuffer, ZMODEM_BUFFER_SIZE, 1);
                if (r == Z_ABORTED || r == Z_DISCONNECTED)
                    return r;
                break;
            }
            case ZSKIP: Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZSKIP header"); return ZSKIP;
            case ZNAK:
                Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZNAK received while waiting header");
                if (--retries < 0)
                    return Z_ERROR;
                break;
            case ZDATA:
                Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZDATA header");
                m_dwZPacketCounter = 0;
                if (m_ZPosition != m_dwFileBytes) {
                    Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: BAD ZDATA header");
                    if (--retries < 0)
                        return Z_ERROR;
                    ZmodemSendAttention();
                    break;
                }
                if (m_pComPort->IsFastLine())
                    SetPortTimeouts(8000, 2000);
                step = DATA;
                break;
            case ZEOF:
                Display(DISPLAY_DATA_BLOCKS,
                        Printf("ZEOF   received - Count = %ld", static_cast<long>(m_ZPosition)));
                if (m_ZPosition == m_dwFileBytes) {
                    // The end of a file must come at its known length.
                    const int end = CheckTransferEnd(m_dwFileBytes);
                    return end != 0 ? end : ZEOF;
                }
                step = HEADER;
                break;
            case ZCAN:
                Display(DISPLAY_DATA_BLOCKS, "ZCAN   received");
                Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZCAN received while waiting header");
                return Z_ERROR;
            case Z_BAD_CHECK:
            case Z_ERROR:
                Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ERROR while waiting header");
                m_pComPort->Purge(false);
                if (--retries < 0)
                    return Z_ERROR;
                CountError();
                ZmodemSendAttention();
                break;
            case Z_DISCONNECTED:
            case Z_ABORTED: return type;
            case Z_TIMEOUT:
                Display(DISPLAY_DATA_BLOCKS, "  TIMEOUT while waiting header");
                if (--retries < 0)
                    return Z_TIMEOUT;
                break;
            default:
                if (g_DebugMask)
                    Display(DISPLAY_INTERNAL_DEBUG, Printf("RxZFile: wrong header %d", type));
                if (--retries < 0)
                    return Z_ERROR;
                break;
            }
            continue;
        }
        // DATA: one subpacket, behind those gathered for the file.
        uint8_t* data = m_ZFileBlock.get() + m_ZFileBlockUsed;
        const int r = ZmodemReadData(data, ZMODEM_BUFFER_SIZE, 1);
        silence = r == Z_TIMEOUT;
        // A sender streams its file without waiting for us: a subpacket
        // that does not come within its whole wait finds a silent link, and
        // the position asked again is a new exchange on it.
        if (silence)
            m_pComPort->MarkSilent();
        if (IsFrameEnd(r)) {
            static const char* const kNames[] = {"E", "G", "Q", "W"};
            const char* name = kNames[r - GOTCRCE];
            // Data beyond the announced length ends the transfer unwritten.
            int w = CheckTransferLimit(m_dwFileBytes, static_cast<uint32_t>(m_ZCount), limit);
            if (w != 0)
                return w;
            m_ZFileBlockUsed += m_ZCount;
            if (m_ZFileBlockUsed >= kFileBlockBytes)
                w = WriteZFileBlock(file);
            if (w != 0)
                return w;
            if (m_ZCount > 0)
                progress = com::io::Deadline(progressMs);
            UpdateProgress(static_cast<uint32_t>(m_ZCount), false);
            retries = kRetries;
            // Put together without a format: a line for every subpacket.
            Display(DISPLAY_DATA_BLOCKS, std::string("\rZDATA") + name + " received - Count = " +
                                             std::to_string(static_cast<long>(m_dwFileBytes)));
            if (g_DebugMask) {
                std::string length = std::to_string(m_ZCount);
                if (length.size() < 4)
                    length.insert(0, 4 - length.size(), '0');
                Display(DISPLAY_INTERNAL_DEBUG,
                        std::string("RxZFile: GOTCRC") + name + " data packet - " + length + " len");
            }
            if (r == GOTCRCW) {
                ZmodemSendPosition(ZACK, m_dwFileBytes);
                const uint8_t xon = XON;
                m_pComPort->Write(&xon, 1);
                step = HEADER;
            } else if (r == GOTCRCQ) {
                ZmodemSendPosition(ZACK, m_dwFileBytes);
            } else if (r == GOTCRCE) {
                step = HEADER;
            }
            continue;
        }
        switch (r) {
        case ZCAN:
            Display(DISPLAY_DATA_BLOCKS, "ZCAN   received");
            Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZCAN waiting data packet");
            return Z_ERROR;
        case Z_BAD_PACKET:
        case Z_BAD_CHECK:
        case Z_ERROR:
            Display(DISPLAY_DATA_BLOCKS, r == Z_BAD_PACKET ? " Bad packet nr" : " CRC error");
            m_pComPort->Purge(false);
            if (--retries < 0)
                return Z_BAD_CHECK;
            ZmodemSendAttention();
            CountError();
            break;
        case Z_TIMEOUT:
            Display(DISPLAY_DATA_BLOCKS, "  TIMEOUT waiting data packet");
            if (--retries < 0)
                return Z_TIMEOUT;
            CountError();
            break;
        case Z_DISCONNECTED:
        case Z_ABORTED: return r;
        default: break;
        }
        step = POSITION;
    }
}

int TConnectionMgr::ZmodemReceive(HANDLE file)
{
    m_nTimeoutTotal = -1;
    m_ZFileLength = -1;
    if (ZmodemInit(true) != ZFILE)
        return ZMODEM_RESULT_FAILED;
    const int r = RxZFile(file);
    if (r == ZEOF) {
        // The session must end with the sender's ZFIN; anything else (a
        // second file, silence, a cut line) is cancelled and reported.
        const int end = ZmodemInit(false);
        UpdateProgress(0, true);
        if (end == ZCOMPL)
            return 0;
        // The caller cancels the session after a failure.
        Display(DISPLAY_DATA_BLOCKS, "ZMODEM session did not end with ZFIN");
        if (end == Z_DISCONNECTED || end == Z_ABORTED || end == Z_TIMEOUT)
            return end + TC57_RESULT_OFFSET;
        return ZMODEM_RESULT_FAILED;
    }
    if (r == Z_DISCONNECTED || r == Z_ABORTED || r == Z_TIMEOUT)
        return r + TC57_RESULT_OFFSET;
    if (r == ERR_BAD_LENGTH)
        return r;
    return ZMODEM_RESULT_FAILED;
}
