// The ZMODEM receiver: one file from a Wren recorder (or any ZMODEM sender)
// over the serial or modem line, into the caller's open file.  The recorder
// may extend each data subpacket with an uncompressed position (3 bytes,
// units of 256) and a packet number (1 byte), announced by bits 2 and 1 of
// the ZFILE header's first byte.  The sender's file name is never looked
// at: the caller chose the file.
#include "src/cpp/zmodem/ZmodemReceiver.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/tc57/Tc57Frames.h"
#include "src/cpp/records/RecordErrors.h"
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
// character every byte that ReadEscaped passes over.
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
// them, as ReadEscaped would: plain bytes, ZDLE with the escaped byte
// right behind it, and the bytes that the line drops (XON, XOFF, and control
// characters while every one is escaped).  It stops at anything else (a
// frame end, a cancel, an escape whose second byte is not held yet), which
// ReadEscaped then reads.  The count of bytes put into `to`.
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

int TZmodemReceiver::ReadByte(int)
{
    if (!m_pPort)
        return Z_DISCONNECTED;
    // One read takes what the line has, up to the port's cache; the bytes
    // are then decoded from there.  A read never waits for more than is
    // there, so a subpacket that the sender acknowledges is not held up.
    return m_pPort->ReadByte(SERIAL_IN_CACHE_SIZE);
}

int TZmodemReceiver::ReadEscaped(int hint)
{
    for (;;) {
        int c = ReadByte(hint);
        if (c < 0 || (c & 0x60))
            return c;
        if (IsXonXoff(c))
            continue;
        if (c != ZDLE) {
            if (m_bEscapeControls)
                continue;
            return c;
        }
        // After the escape: up to three more escapes, the fifth is a cancel.
        c = ReadByte(hint);
        for (int i = 0; i < 3 && c == ZDLE; ++i)
            c = ReadByte(hint);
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
            if (IsXonXoff(c) || (m_bEscapeControls && !(c & 0x60))) {
                c = ReadByte(hint);
                continue;
            }
            if ((c & 0x60) == 0x40)
                return c ^ 0x40;
            return Z_ERROR;
        }
    }
}

int TZmodemReceiver::ReadNoXon()
{
    for (;;) {
        m_Host.SetPortTimeouts(20000, 6000);
        int c = ReadByte(1);
        if (c < 0)
            return c;
        c &= 0x7F;
        if (c == CR || c == LF || c == ZDLE)
            return c;
        if (c == XON || c == XOFF)
            continue;
        if (c < 0x20 && m_bEscapeControls)
            continue;
        return c;
    }
}

int TZmodemReceiver::ReadHex()
{
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const int c = ReadNoXon();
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
int TZmodemReceiver::ReadBinaryHeader(bool crc32, uint32_t* check)
{
    uint32_t crc = crc32 ? 0xFFFFFFFF : 0;
    int type = 0;
    for (int i = 0; i < 1 + m_HeaderLength + (crc32 ? 4 : 2); ++i) {
        const int c = ReadEscaped(1);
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
        else if (i <= m_HeaderLength)
            m_Header[i - 1] = static_cast<uint8_t>(c);
    }
    *check = crc;
    return type;
}

int TZmodemReceiver::zrbhdr()
{
    m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML: zrbhdr()\n");
    uint32_t crc = 0;
    const int type = ReadBinaryHeader(false, &crc);
    if (type < 0 || type == GOTCAN)
        return type;
    return crc == 0 ? type : Z_BAD_CHECK;
}

int TZmodemReceiver::zrbhd32()
{
    m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML: zrbhd32()");
    uint32_t crc = 0;
    const int type = ReadBinaryHeader(true, &crc);
    if (type < 0 || type == GOTCAN)
        return type;
    if (g_DebugMask)
        m_Host.Display(DISPLAY_INTERNAL_DEBUG,
                       Printf("ML: zrbhd32() c=%X  crc=%lX", type, static_cast<unsigned long>(crc)));
    return crc == CRC32_RESIDUE ? type : Z_BAD_CHECK;
}

int TZmodemReceiver::zrhhdr()
{
    m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML: zrhhdr()");
    uint16_t crc = 0;
    int type = 0;
    for (int i = 0; i < 1 + m_HeaderLength + 2; ++i) {
        const int c = ReadHex();
        if (c < 0)
            return c;
        crc = CrcCcittUpdate(static_cast<uint8_t>(c), crc);
        if (i == 0)
            type = c;
        else if (i <= m_HeaderLength)
            m_Header[i - 1] = static_cast<uint8_t>(c);
    }
    if (crc != 0)
        return Z_BAD_CHECK;
    int c = ReadByte(1);
    if (c < 0)
        return c;
    if ((c & 0x7F) == CR) {
        c = ReadByte(1);
        if (c < 0)
            return c;
    }
    return type;
}

int TZmodemReceiver::zgethdr()
{
    if (g_DebugMask & DISPLAY_PROTOCOL_DEBUG)
        m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML: zgethdr()");
    const uint32_t baud = m_pPort ? m_pPort->GetBaudRate() : 0;
    long garbage = 1400 + static_cast<long>(baud);
    // The header's deadline: one time-out, then a header behind some
    // garbage at the slowest speed of the line; stale bytes may come first,
    // so the read interval does not bound the silence after them.
    m_Host.SetPortTimeouts(20000, 6000);
    TPortExchange exchange(m_pPort, m_pPort ? m_pPort->ExchangeBudgetMs(kHeaderBudgetBytes) : 0, false);
    int cancels = 5;
    int result = 0;
    enum { READ, GOT_CAN, GOT_PAD, GARBAGE, INDICATOR, DONE } step = READ;
    int c = 0;
    while (step != DONE) {
        switch (step) {
        case READ:
            m_Host.SetPortTimeouts(20000, 6000);
            c = ReadByte(1);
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
            c = ReadByte(1);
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
                c = ReadByte(1);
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
        case GOT_PAD: do { c = ReadNoXon();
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
            c = ReadNoXon();
            m_HeaderLength = 4;
            int kind = c;
            if (c == 'a' || c == 'c' || c == 'd' || c == 'b') {
                const int n = c == 'b' ? ReadHex() : ReadEscaped(1);
                if (n < 0) {
                    result = n;
                    step = DONE;
                    break;
                }
                if (n < 1 || n > 16) {
                    step = GARBAGE;
                    break;
                }
                m_HeaderLength = n;
                kind = c - 'a' + 'A';
            }
            if (kind == 'A' || kind == 'B' || kind == 'C' || kind == 'D') {
                m_HeaderKind = c;
                std::memset(m_Header, 0, sizeof m_Header);
                if (kind == 'A') {
                    result = zrbhdr();
                } else if (kind == 'B') {
                    result = zrhhdr();
                } else {
                    if (kind == 'D')
                        m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML: *** Receive RLE ***");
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
    for (int i = m_HeaderLength; i < 16; ++i)
        m_Header[i] = 0;
    m_Position =
        m_Header[0] | m_Header[1] << 8 | m_Header[2] << 16 | static_cast<uint32_t>(m_Header[3]) << 24;
    m_FrameType = result;
    if (g_DebugMask & DISPLAY_PROTOCOL_DEBUG) {
        if (result >= -4 && result <= 20)
            m_Host.Display(DISPLAY_PROTOCOL_DEBUG,
                           Printf("ML: END zgethdr() --> %d %d %s %lx", m_HeaderKind, m_HeaderLength,
                                  kFrameNames[result + 4], static_cast<unsigned long>(m_Position)));
        else
            m_Host.Display(DISPLAY_PROTOCOL_DEBUG, Printf("ML: END zgethdr() --> %d %d %lx", m_HeaderKind,
                                                          result, static_cast<unsigned long>(m_Position)));
    }
    return result;
}

int TZmodemReceiver::ReadData(uint8_t* buffer, int size, int hint)
{
    const bool crc32 = IsCrc32Kind(m_HeaderKind);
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
                m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():Sender Canceled");
            return ZCAN;
        }
        if (c == Z_DISCONNECTED || c == Z_ABORTED)
            return c;
        if (c == Z_TIMEOUT) {
            if (crc32)
                m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():TIMEOUT");
            return c;
        }
        if (crc32)
            m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML:Garbled data subpacket");
        return c < 0 ? c : Z_ERROR;
    };
    int count = 0;
    m_Count = 0;
    // The subpacket's deadline: every byte escaped, its end and trailer.
    TPortExchange exchange(m_pPort,
                           m_pPort ? m_pPort->ExchangeBudgetMs(static_cast<uint32_t>(2 * size + 16)) : 0);
    for (;;) {
        // What the port holds is decoded where it is, as far as it goes
        // without a frame end or a byte that needs the byte-wise reading.
        if (m_pPort && count < size) {
            const int taken = TakeHeldData(*m_pPort, m_bEscapeControls, buffer + count, size - count);
            if (crc32)
                crc = Crc32Update(buffer + count, static_cast<size_t>(taken), crc);
            else
                crc = CrcCcittUpdate(buffer + count, static_cast<size_t>(taken), static_cast<uint16_t>(crc));
            count += taken;
        }
        const int c = ReadEscaped(hint);
        if (c >= 0 && c <= 0xFF) {
            if (count >= size) {
                if (crc32)
                    m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():Data subpacket too long");
                // A sender of larger subpackets is refused: the failure says why,
                // with the size it sent (counted to the subpacket's end).
                int seen = count;
                for (int more = c; more >= 0 && more <= 0xFF && seen < kLongestSubpacketCounted;
                     more = ReadEscaped(hint))
                    ++seen;
                const std::string fault =
                    Printf("a data subpacket of %s%d bytes, at most %d: send with %d KB subpackets "
                           "(sz without -8)",
                           seen >= kLongestSubpacketCounted ? "more than " : "", seen, size, size / 1024);
                m_Host.SetTransferFault(fault);
                m_Host.Display(DISPLAY_COMMANDS, "  " + fault);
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
        const int extCount = (m_bUncompressedPosition ? 3 : 0) + (m_bPacketNumbers ? 1 : 0);
        const int trailer = extCount + (crc32 ? 4 : 2);
        for (int i = 0; i < trailer; ++i) {
            const int t = ReadEscaped(1);
            if (t < 0 || t > 0xFF)
                return special(t);
            if (i < extCount)
                extension[i] = static_cast<uint8_t>(t);
            update(t);
        }
        if (m_bPacketNumbers && extension[extCount - 1] != (m_dwPacketCounter & 0xFF))
            return Z_BAD_PACKET;
        if (crc32 ? crc != CRC32_RESIDUE : (crc & 0xFFFF) != 0) {
            if (crc32)
                m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "ML:zrdat32():Bad CRC");
            return Z_BAD_CHECK;
        }
        if (m_bUncompressedPosition)
            m_dwUncompressedPosition =
                (static_cast<uint32_t>(extension[0]) * 65536 + extension[1] * 256 + extension[2]) * 256;
        if (m_bPacketNumbers)
            ++m_dwPacketCounter;
        m_Count = count;
        return end;
    }
}

void TZmodemReceiver::zshhdr(int type, const uint8_t* header)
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
        m_Host.Display(DISPLAY_PROTOCOL_DEBUG, Printf("ML: zshhdr() Type:%c Len:%4d '%s' %lx\n", 'B', 4,
                                                      type >= 0 && type <= 20 ? kFrameNames[type + 4] : "?",
                                                      static_cast<unsigned long>(pos)));
    }
    if (m_pPort)
        m_pPort->Write(frame, static_cast<uint32_t>(n));
}

void TZmodemReceiver::SendPosition(int type, uint32_t position)
{
    uint8_t header[4];
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(position >> (8 * i));
    zshhdr(type, header);
}

void TZmodemReceiver::SendAttention()
{
    if (!m_pPort)
        return;
    for (const char* p = m_Attention; *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        if (b == 0xDD)
            continue;
        if (b == 0xDE) {
            m_Host.WaitUnlessAborted(1000);
            continue;
        }
        m_pPort->Write(&b, 1);
    }
    m_pPort->Purge(false);
}

void TZmodemReceiver::Cancel()
{
    m_pPort = m_Host.Port();
    if (!m_pPort)
        return;
    uint8_t cancel[20];
    std::memset(cancel, 0x18, 10);
    std::memset(cancel + 10, 0x08, 10);
    m_pPort->Write(cancel, sizeof cancel);
    m_pPort->PauseAfterError();
    m_pPort->Purge(false);
}

bool TZmodemReceiver::ackbibi()
{
    m_Host.Display(DISPLAY_INTERNAL_DEBUG, "ackbibi:");
    const uint8_t zero[4] = {};
    m_Host.SetPortTimeouts(1000, 0);
    for (int i = 0; i < 3; ++i) {
        m_pPort->Purge(false);
        zshhdr(ZFIN, zero);
        // Stray bytes that keep coming cannot hold the attempt past its time.
        TPortExchange answer(m_pPort, m_pPort->ExchangeBudgetMs(2));
        // Bytes still on their way before the answer (an XON, the end of
        // the sender's header) are passed over until the time-out.
        bool heard = false;
        for (int c = ReadByte(1); c != Z_TIMEOUT; c = ReadByte(1)) {
            if (c == Z_ABORTED || c == Z_DISCONNECTED || c == Z_ERROR)
                return false;
            if (c == 'O') {
                ReadByte(1);
                m_Host.Display(DISPLAY_INTERNAL_DEBUG, "ackbibi complete");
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
    m_Host.Display(DISPLAY_INTERNAL_DEBUG, "ackbibi: no answer to ZFIN");
    return false;
}

int TZmodemReceiver::Init(bool starting)
{
    bool heard = false; // a header of the sender, whatever it was
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        uint8_t rinit[4] = {0, 0, 0x06, static_cast<uint8_t>(0x23 | 0x08 | (m_bEscapeControls ? 0x40 : 0))};
        zshhdr(ZRINIT, rinit);
        m_Host.Display(DISPLAY_DATA_BLOCKS, "ZRINIT sent");
        // Headers that let the start go on without a file (ZSINIT, ZCOMPL,
        // ZFREECNT) may together last one header wait, as headers and
        // subpackets without data may in the file.
        m_Host.SetPortTimeouts(20000, 6000);
        const com::io::Deadline start(NoProgressMs(m_pPort));
        int held = 0;
        bool again = false;
        while (!again) {
            const int type = zgethdr();
            heard = heard || type >= 0;
            const bool holding = type == ZSINIT || type == ZCOMPL || type == ZFREECNT;
            held += holding ? 1 : 0;
            if (holding && start.Passed()) {
                m_Host.Display(DISPLAY_DATA_BLOCKS,
                               Printf("  No file from the sender after %d headers of the start", held));
                m_Host.MarkPeerStillSending();
                return Z_TIMEOUT;
            }
            switch (type) {
            case ZRQINIT:
                m_Host.Display(DISPLAY_DATA_BLOCKS, "ZRQINIT received");
                again = true;
                break;
            case ZSINIT: {
                m_Host.Display(DISPLAY_DATA_BLOCKS, "ZSINIT received");
                m_bEscapeControls = (m_Header[3] & 0x40) != 0;
                uint8_t attention[32];
                const int r = ReadData(attention, sizeof attention, 1);
                if (r == GOTCRCW) {
                    std::memset(m_Attention, 0, sizeof m_Attention);
                    for (int i = 0; i < m_Count && attention[i]; ++i)
                        m_Attention[i] = static_cast<char>(attention[i]);
                    SendPosition(ZACK, 1);
                } else {
                    if (r == Z_DISCONNECTED || r == Z_ABORTED)
                        return r;
                    SendPosition(ZNAK, 0);
                }
                break;
            }
            case ZFILE: {
                m_bPacketNumbers = (m_Header[0] & 0x02) != 0;
                m_bUncompressedPosition = (m_Header[0] & 0x04) != 0;
                m_dwPacketCounter = 0;
                // Of the file information only the length is used: the file
                // may not bring more.  The name is not looked at.
                const int r = ReadData(m_Buffer, ZMODEM_BUFFER_SIZE, 1);
                if (r == GOTCRCW) {
                    m_FileLength = FileInfoLength(m_Buffer, m_Count);
                    return ZFILE;
                }
                if (r == Z_DISCONNECTED || r == Z_ABORTED)
                    return r;
                SendPosition(ZNAK, 0);
                break;
            }
            case ZFIN:
                m_Host.Display(DISPLAY_DATA_BLOCKS, "ZFIN   received");
                // The sender's ZFIN ends the session; its "OO" after our
                // ZFIN is a courtesy that a sender may lose while it ends.
                ackbibi();
                return ZCOMPL;
            case ZCOMPL: break;
            case ZCAN: m_Host.Display(DISPLAY_DATA_BLOCKS, "ZCAN   received"); return Z_ERROR;
            case ZFREECNT: {
                const int32_t quota = m_Host.DiskQuota();
                SendPosition(ZACK, static_cast<uint32_t>(quota));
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
        const std::string fault =
            "ZMODEM never began (" + std::to_string(kInitAttempts) + " ZRINIT unanswered)";
        m_Host.SetTransferFault(fault);
        m_Host.Display(DISPLAY_COMMANDS, "  " + fault);
    }
    return Z_ERROR;
}

int TZmodemReceiver::RxZFile(HANDLE file)
{
    if (!m_FileBlock)
        m_FileBlock.reset(new uint8_t[kFileBlockBytes + ZMODEM_BUFFER_SIZE]);
    m_FileBlockUsed = 0;
    const int r = RxZFileSubpackets(file);
    // What was received is in the file whatever the end: a failed write
    // comes first, as it would have with the write of every subpacket.
    const int w = WriteFileBlock(file);
    return w != 0 ? w : r;
}

int TZmodemReceiver::WriteFileBlock(HANDLE file)
{
    const int w = m_Host.WriteData(file, m_FileBlock.get(), m_FileBlockUsed);
    m_FileBlockUsed = 0;
    return w;
}

int TZmodemReceiver::RxZFileSubpackets(HANDLE file)
{
    int retries = kRetries;
    m_Host.BeginTransfer();
    // The file must move: headers and subpackets that bring no byte (empty
    // subpackets, repeated file headers, end-of-file headers at another
    // position) may together last one header wait, which only a subpacket
    // with data renews.  Silence is left to the retries.
    m_Host.SetPortTimeouts(20000, 6000);
    const int64_t progressMs = NoProgressMs(m_pPort);
    com::io::Deadline progress(progressMs);
    bool silence = false;
    const int64_t limit = m_Host.FileLimit(m_FileLength);
    enum { POSITION, HEADER, DATA } step = POSITION;
    for (;;) {
        if (!silence && progress.Passed()) {
            m_Host.Display(DISPLAY_DATA_BLOCKS,
                           Printf("  No data from the sender after %lu bytes",
                                  static_cast<unsigned long>(m_Host.GetCurrentFileBytes())));
            m_Host.MarkPeerStillSending();
            return Z_TIMEOUT;
        }
        if (step == POSITION) {
            SendPosition(ZRPOS, m_Host.GetCurrentFileBytes());
            step = HEADER;
        }
        if (step == HEADER) {
            const int type = zgethdr();
            silence = type == Z_TIMEOUT;
            step = POSITION;
            switch (type) {
            case ZFILE: {
                m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZFILE header received");
                const int r = ReadData(m_Buffer, ZMODEM_BUFFER_SIZE, 1);
                if (r == Z_ABORTED || r == Z_DISCONNECTED)
                    return r;
                break;
            }
            case ZSKIP: m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZSKIP header"); return ZSKIP;
            case ZNAK:
                m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZNAK received while waiting header");
                if (--retries < 0)
                    return Z_ERROR;
                break;
            case ZDATA:
                m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZDATA header");
                m_dwPacketCounter = 0;
                if (m_Position != m_Host.GetCurrentFileBytes()) {
                    m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: BAD ZDATA header");
                    if (--retries < 0)
                        return Z_ERROR;
                    SendAttention();
                    break;
                }
                if (m_pPort->IsFastLine())
                    m_Host.SetPortTimeouts(8000, 2000);
                step = DATA;
                break;
            case ZEOF:
                m_Host.Display(DISPLAY_DATA_BLOCKS,
                               Printf("ZEOF   received - Count = %ld", static_cast<long>(m_Position)));
                if (m_Position == m_Host.GetCurrentFileBytes()) {
                    // The end of a file must come at its known length.
                    const int end = m_Host.CheckTransferEnd(m_Host.GetCurrentFileBytes(), m_FileLength);
                    return end != 0 ? end : ZEOF;
                }
                step = HEADER;
                break;
            case ZCAN:
                m_Host.Display(DISPLAY_DATA_BLOCKS, "ZCAN   received");
                m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZCAN received while waiting header");
                return Z_ERROR;
            case Z_BAD_CHECK:
            case Z_ERROR:
                m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ERROR while waiting header");
                m_pPort->Purge(false);
                if (--retries < 0)
                    return Z_ERROR;
                m_Host.CountError();
                SendAttention();
                break;
            case Z_DISCONNECTED:
            case Z_ABORTED: return type;
            case Z_TIMEOUT:
                m_Host.Display(DISPLAY_DATA_BLOCKS, "  TIMEOUT while waiting header");
                if (--retries < 0)
                    return Z_TIMEOUT;
                break;
            default:
                if (g_DebugMask)
                    m_Host.Display(DISPLAY_INTERNAL_DEBUG, Printf("RxZFile: wrong header %d", type));
                if (--retries < 0)
                    return Z_ERROR;
                break;
            }
            continue;
        }
        // DATA: one subpacket, behind those gathered for the file.
        uint8_t* data = m_FileBlock.get() + m_FileBlockUsed;
        const int r = ReadData(data, ZMODEM_BUFFER_SIZE, 1);
        silence = r == Z_TIMEOUT;
        // A sender streams its file without waiting for us: a subpacket
        // that does not come within its whole wait finds a silent link, and
        // the position asked again is a new exchange on it.
        if (silence)
            m_pPort->MarkSilent();
        if (IsFrameEnd(r)) {
            static const char* const kNames[] = {"E", "G", "Q", "W"};
            const char* name = kNames[r - GOTCRCE];
            // Data beyond the announced length ends the transfer unwritten.
            int w = m_Host.CheckTransferLimit(m_Host.GetCurrentFileBytes(), static_cast<uint32_t>(m_Count),
                                              limit);
            if (w != 0)
                return w;
            m_FileBlockUsed += m_Count;
            if (m_FileBlockUsed >= kFileBlockBytes)
                w = WriteFileBlock(file);
            if (w != 0)
                return w;
            if (m_Count > 0)
                progress = com::io::Deadline(progressMs);
            m_Host.UpdateProgress(static_cast<uint32_t>(m_Count), false);
            retries = kRetries;
            // Put together without a format: a line for every subpacket.
            m_Host.Display(DISPLAY_DATA_BLOCKS,
                           std::string("\rZDATA") + name + " received - Count = " +
                               std::to_string(static_cast<long>(m_Host.GetCurrentFileBytes())));
            if (g_DebugMask) {
                std::string length = std::to_string(m_Count);
                if (length.size() < 4)
                    length.insert(0, 4 - length.size(), '0');
                m_Host.Display(DISPLAY_INTERNAL_DEBUG,
                               std::string("RxZFile: GOTCRC") + name + " data packet - " + length + " len");
            }
            if (r == GOTCRCW) {
                SendPosition(ZACK, m_Host.GetCurrentFileBytes());
                const uint8_t xon = XON;
                m_pPort->Write(&xon, 1);
                step = HEADER;
            } else if (r == GOTCRCQ) {
                SendPosition(ZACK, m_Host.GetCurrentFileBytes());
            } else if (r == GOTCRCE) {
                step = HEADER;
            }
            continue;
        }
        switch (r) {
        case ZCAN:
            m_Host.Display(DISPLAY_DATA_BLOCKS, "ZCAN   received");
            m_Host.Display(DISPLAY_INTERNAL_DEBUG, "RxZFile: ZCAN waiting data packet");
            return Z_ERROR;
        case Z_BAD_PACKET:
        case Z_BAD_CHECK:
        case Z_ERROR:
            m_Host.Display(DISPLAY_DATA_BLOCKS, r == Z_BAD_PACKET ? " Bad packet nr" : " CRC error");
            m_pPort->Purge(false);
            if (--retries < 0)
                return Z_BAD_CHECK;
            SendAttention();
            m_Host.CountError();
            break;
        case Z_TIMEOUT:
            m_Host.Display(DISPLAY_DATA_BLOCKS, "  TIMEOUT waiting data packet");
            if (--retries < 0)
                return Z_TIMEOUT;
            m_Host.CountError();
            break;
        case Z_DISCONNECTED:
        case Z_ABORTED: return r;
        default: break;
        }
        step = POSITION;
    }
}

int TZmodemReceiver::Receive(HANDLE file)
{
    m_pPort = m_Host.Port();
    m_FileLength = -1;
    if (Init(true) != ZFILE)
        return ZMODEM_RESULT_FAILED;
    const int r = RxZFile(file);
    if (r == ZEOF) {
        // The session must end with the sender's ZFIN; anything else (a
        // second file, silence, a cut line) is cancelled and reported.
        const int end = Init(false);
        m_Host.UpdateProgress(0, true);
        if (end == ZCOMPL)
            return 0;
        // The caller cancels the session after a failure.
        m_Host.Display(DISPLAY_DATA_BLOCKS, "ZMODEM session did not end with ZFIN");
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
