// The exchanges of the TC57 link: the instruction texts, frames, one
// instruction with its retries, data frames, the instruction sends, the
// identification of an inbound call and the answer to an automatic call.
#include "src/cpp/tc57/Tc57Link.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/StringTable.h"

#include <cstring>

namespace {

// Runs the program's side of the TC57 line. The instruction methods look up a row, lay out a frame
// and hand it to SendAndWaitAnswer, which sends it, repeats it where needed and turns the reply
// into an answer code. After TC57_ANSWER_DATA the start byte 0x68 is already consumed, so
// ReadDataFrame must follow and begins with the length. Handshake identifies an inbound caller; on
// its Wren path it stores the caller's address in m_Params.CommAddress, which later frames carry.
// Some methods return raw negative port outcomes, others result codes shifted by
// TC57_RESULT_OFFSET.
constexpr int kAttempts = 3;
// Room for all instruction texts together, their terminating zeros included.
constexpr int kInstructionBufferSize = 1000;

} // namespace

bool TTc57Link::HexFlag() const
{
    return g_HexCommands;
}

// Packs the texts one behind the other into a single buffer and keeps pointers into it in m_Texts,
// so buffer and table must always be renewed together.
void TTc57Link::LoadInstructionTexts()
{
    m_pTCDebugMsg.reset(new char[kInstructionBufferSize]);
    // The old pointers lead into the buffer just released; clearing them also leaves null for ids
    // without a text.
    std::memset(m_Texts, 0, sizeof m_Texts);
    size_t used = 0;
    for (int id = IDS_TC57_FIRST; id <= IDS_TC57_LAST; ++id) {
        // The row pointer needs no check because the loop stays within the table's ids; 45033 and
        // 45034 are skipped here.
        if (!Tc57Row(id)->HasText)
            continue;
        std::string text;
        if (!OrvCommon::LoadResourceString(id, text)) {
            TLogEvent ev(9);
            ev.SetText(0, std::to_string(id));
            ev.LogError(50, TC57_TEXT_MISSING, 1, OrvCommon::IDS_MSG_STATUS, 0);
            // A missing resource is logged and its entry stays null, which GetInstructionText
            // turns into an empty string.
            continue;
        }
        const size_t left = kInstructionBufferSize - used;
        if (left == 0)
            break;
        // One byte is kept for the terminator, so the last text is cut rather than overrun the
        // buffer. With used = 990 and a text of 15 characters, left is 10, n is 9, the zero lands
        // at 999 and used becomes 1000; the next pass then stops.
        const size_t n = std::min(text.size(), left - 1);
        std::memcpy(m_pTCDebugMsg.get() + used, text.data(), n);
        m_pTCDebugMsg[used + n] = '\0';
        m_Texts[id - IDS_TC57_FIRST] = m_pTCDebugMsg.get() + used;
        used += n + 1;
    }
    m_Host.Display(DISPLAY_INTERNAL_DEBUG,
                   Printf("Instruction message buffer filled with %u char", static_cast<unsigned>(used)));
}

// Clears the table along with the buffer, so that GetInstructionText gives empty strings
// afterwards instead of pointers into freed memory.
void TTc57Link::ForgetInstructionTexts()
{
    m_pTCDebugMsg.reset();
    std::memset(m_Texts, 0, sizeof m_Texts);
}

// Gives an empty string, not null, for an id outside the table or without a loaded text. The
// pointer is good only until the texts are loaded again or forgotten.
const char* TTc57Link::GetInstructionText(int id) const
{
    if (!Tc57Row(id))
        return "";
    const char* t = m_Texts[id - IDS_TC57_FIRST];
    return t ? t : "";
}

// Collects received bytes in the caller's line and shows it once it exceeds 59 characters; the
// caller displays what remains. A continuation line starts with 7 blanks and goes out after 18
// bytes, at 7 + 18 * 3 = 61 characters.
void TTc57Link::TraceHexByte(uint8_t byte, std::string& line)
{
    if (!HexFlag())
        return;
    line += Printf("%02X ", byte);
    if (line.size() > 59) {
        m_Host.Display(DISPLAY_COMMANDS, line);
        line = "       ";
    }
}

// Shows a complete outgoing frame, wrapped like TraceHexByte; a maskFrom of 0 hides nothing.
void TTc57Link::ShowHexFrame(const char* prefix, const uint8_t* bytes, int count, int maskFrom)
{
    // Data bytes of a frame that carries a login are shown as "** ".
    std::string line = prefix;
    for (int i = 0; i < count; ++i) {
        // The last three bytes, check and end, stay readable. A login of 10 data bytes makes a
        // frame of 19, of which indexes 6 to 15 are masked.
        const bool secret = maskFrom > 0 && i >= maskFrom && i < count - 3;
        line += secret ? "** " : Printf("%02X ", bytes[i]);
        if (line.size() > 59) {
            m_Host.Display(DISPLAY_COMMANDS, line);
            line = "       ";
        }
    }
    // When the wrap fell on the last byte only the indentation is left, and no blank line is
    // shown.
    if (line.find_first_not_of(' ') != std::string::npos)
        m_Host.Display(DISPLAY_COMMANDS, line);
}

// Completes the frame in place and writes it. Filling leaves the code, length and data set by the
// caller unchanged, so the same buffer can be sent again on a retry.
void TTc57Link::SendFrame(int kind, uint8_t* buffer)
{
    const int n = Tc57FillFrame(kind, buffer, m_Params.CommAddress);
    if (HexFlag())
        ShowHexFrame("  SEND ", buffer, n, m_bSecretFrame ? 6 : 0);
    // A failed write is only reported; the caller learns the outcome from the read that follows.
    if (!m_Host.Port()->Write(buffer, static_cast<uint32_t>(n)))
        m_Host.Display(DISPLAY_PROTOCOL_DEBUG, "SendFrame: write failed");
}

// Sends one frame up to three times and returns a TC57_ANSWER code or a negative port outcome.
// Disconnection, abort and read errors end it at once; time-outs, faulty short answers and unknown
// first bytes lead to another try.
int TTc57Link::SendAndWaitAnswer(int kind, uint8_t* buffer, const char* text)
{
    TAbstractPort* port = m_Host.Port();
    if (!port)
        return PORT_DISCONNECTED;
    const bool hex = HexFlag();
    // Codes below this limit make a short answer faulty. For ORV_TYPE_LARK that includes 0xD3, so
    // TC57_ANSWER_EOF comes only from the other types.
    const int lowestCode = m_Params.OrvType == ORV_TYPE_LARK ? 0xF0 : 0xD0;
    // On a link whose last exchange went unanswered through all its tries,
    // one try tells: the recorder is not answering any more.
    const bool silentLink = port->IsSilent();
    // Whether every try so far brought nothing at all.
    bool nothingBack = true;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Bytes left over from an earlier try must not be taken for the answer to this one.
        port->Purge(false);
        std::string line = text ? text : "";
        if (hex) {
            if (!line.empty())
                m_Host.Display(DISPLAY_COMMANDS, line);
            // In hex mode the instruction text has its own line, since the frame's bytes are shown
            // between it and the answer; otherwise text and outcome share one line.
            line = "  ANSWER ";
        }
        SendFrame(kind, buffer);
        // The answer's deadline: a short frame at the slowest speed after
        // one time-out; a data frame's rest has its own (ReadDataFrame).
        TPortExchange answer(port, port->ExchangeBudgetMs(TC57_SHORT_FRAME_SIZE));
        const int first = port->ReadByte(1);
        if (first == TC57_ACK_BYTE) {
            m_Host.Display(DISPLAY_COMMANDS, line + "ACK");
            return TC57_ANSWER_ACK;
        }
        if (first == TC57_LONG_START) {
            m_Host.Display(DISPLAY_COMMANDS, line + "DATA");
            return TC57_ANSWER_DATA;
        }
        if (first == PORT_DISCONNECTED || first == PORT_ABORTED) {
            m_Host.Display(DISPLAY_COMMANDS, line);
            m_Host.NoteLinkFailure(first);
            return first;
        }
        if (first == PORT_READ_ERROR) {
            m_Host.Display(DISPLAY_COMMANDS, line + " READ ERROR");
            // The caller gets a time-out in both cases; only the host is told whether the port has
            // really gone.
            m_Host.NoteLinkFailure(port->GetState() == PORT_DISCONNECTED ? PORT_DISCONNECTED : PORT_TIMEOUT);
            return PORT_TIMEOUT;
        }
        // Even a wrong byte proves that something is answering, which keeps the link from being
        // marked silent below.
        if (first != PORT_TIMEOUT)
            nothingBack = false;
        if (first == PORT_TIMEOUT) {
            line += " TIMEOUT";
        } else if (first == TC57_SHORT_START) {
            // address, code, check low, check high, end
            uint16_t crc = Crc16Update(TC57_SHORT_START, 0);
            uint8_t code = 0;
            bool faulty = false;
            for (int i = 0; i < 5 && !faulty; ++i) {
                // The argument counts down the bytes still to come, from 5 to 1.
                const int b = port->ReadByte(5 - i);
                if (b == PORT_ABORTED) {
                    m_Host.Display(DISPLAY_COMMANDS, line);
                    return PORT_ABORTED;
                }
                if (b == PORT_DISCONNECTED || b == PORT_READ_ERROR) {
                    m_Host.Display(DISPLAY_COMMANDS, line + " DISCONNECTED");
                    m_Host.NoteLinkFailure(PORT_DISCONNECTED);
                    return PORT_TIMEOUT;
                }
                // What is left here is a time-out in the middle of the answer, which is worth
                // another try, unlike the lost connection above.
                if (b < 0) {
                    line += " TIMEOUT";
                    faulty = true;
                    break;
                }
                TraceHexByte(static_cast<uint8_t>(b), line);
                switch (i) {
                case 0:
                    if (b != m_Params.CommAddress) {
                        line += "Bad ORV address";
                        faulty = true;
                    }
                    crc = Crc16Update(static_cast<uint8_t>(b), crc);
                    break;
                case 1:
                    code = static_cast<uint8_t>(b);
                    if (code < lowestCode) {
                        line += "Bad error code";
                        faulty = true;
                    }
                    crc = Crc16Update(code, crc);
                    break;
                // The check is complete after address and code and arrives low byte first; check
                // and end bytes are not added to it.
                case 2:
                    if (b != (crc & 0xFF)) {
                        line += "Bad CRC";
                        faulty = true;
                    }
                    break;
                case 3:
                    if (b != (crc >> 8)) {
                        line += "Bad CRC";
                        faulty = true;
                    }
                    break;
                case 4:
                    if (b != TC57_END) {
                        line += "Bad end of frame";
                        faulty = true;
                    }
                    break;
                }
            }
            if (!faulty) {
                if (code == TC57_END_OF_DATA) {
                    m_Host.Display(DISPLAY_COMMANDS, line + "EOF");
                    return TC57_ANSWER_EOF;
                }
                m_Host.Display(DISPLAY_COMMANDS, line + Printf("NAK (%X)", code));
                // Code 0xF2 gives 200 + 2 = 202, and 0xD1 gives 200 + 0x21 = 233. Adding
                // TC57_RESULT_OFFSET to 233 gives 1243, the same value as Tc57RefusalResult(0xD1).
                return TC57_ANSWER_REFUSED + (code ^ 0xF0);
            }
        } else {
            line += hex ? Printf("%X...retry", first) : std::string("BAD ANSWER...retry");
            m_Host.Display(DISPLAY_COMMANDS, line);
            port->PauseAfterError();
            // Skips the error count below; after the third such byte the loop ends and the
            // exchange returns PORT_TIMEOUT.
            continue;
        }
        // A time-out or a faulty short answer.
        if (first == PORT_TIMEOUT && silentLink && port->IsSilent()) {
            // Both the state before the first try and the present one must be silent for the
            // remaining tries to be dropped.
            m_Host.Display(DISPLAY_COMMANDS, line + " (the link stays silent)");
            break;
        }
        if (attempt < kAttempts) {
            line += "...retry";
            // Counts only failures that are followed by another try, not the last one.
            m_Host.CountError();
        }
        m_Host.Display(DISPLAY_COMMANDS, line);
    }
    // Only an exchange whose every try went unanswered makes the link
    // silent: a lost frame on a slow link is answered by the next try.
    if (nothingBack)
        port->MarkSilent();
    m_Host.NoteLinkFailure(PORT_TIMEOUT);
    return PORT_TIMEOUT;
}

// Reads the rest of a long frame whose 0x68 the caller has consumed, one position per pass. With L
// = 4, indexes 6 to 9 are data, 10 and 11 the check and 12 the end byte. On failure count stays 0,
// although buffer and address may already have been written.
int TTc57Link::ReadDataFrame(uint8_t* buffer, int maximum, int& count, uint8_t& address)
{
    TAbstractPort* port = m_Host.Port();
    count = 0;
    if (!port)
        return PORT_DISCONNECTED + TC57_RESULT_OFFSET;
    uint16_t crc = Crc16Update(TC57_LONG_START, 0);
    uint16_t dataCrc = 0;
    std::string line = "  ";
    int length = 0;
    int result = TC57_FRAME_MORE;
    int stored = 0;
    auto fail = [&](const char* reason, int code) {
        m_Host.Display(DISPLAY_COMMANDS, line + reason);
        return code;
    };
    TPortExchange frame(port, port->ExchangeBudgetMs(TC57_MAX_DATA + TC57_FRAME_OVERHEAD));
    // Bytes after the first one: L, L, 68, address, control, data, check, end.
    for (int index = 1;; ++index) {
        // Bytes still to come, this one included: with L = 4 at index 2 that is 4 + 9 - 2 = 11.
        // Until L is known, 4 is assumed.
        const int remaining = length ? length + 9 - index : 4;
        const int b = port->ReadByte(remaining > 0 ? remaining : 1);
        if (b < 0)
            m_Host.NoteLinkFailure(b);
        if (b == PORT_TIMEOUT)
            return fail(" TIMEOUT", TC57_RC_TIMEOUT);
        if (b < 0)
            return fail("", b + TC57_RESULT_OFFSET);
        const uint8_t v = static_cast<uint8_t>(b);
        TraceHexByte(v, line);
        if (index == 1) {
            length = Tc57DataLength(v);
            crc = Crc16Update(v, crc);
        } else if (index == 2) {
            // A length of 256 travels as 0, so only the low byte can be compared.
            if (v != (length & 0xFF))
                return fail("Bad length", TC57_RC_BAD_HEADER);
            crc = Crc16Update(v, crc);
        } else if (index == 3) {
            if (v != TC57_LONG_START)
                return fail("Bad header", TC57_RC_BAD_HEADER);
            crc = Crc16Update(v, crc);
        } else if (index == 4) {
            address = v;
            crc = Crc16Update(v, crc);
        } else if (index == 5) {
            // Only 0x00 and 0x80 pass as control byte; the top bit decides between TC57_FRAME_MORE
            // and TC57_FRAME_LAST.
            if (v & ~TC57_MORE_FRAMES)
                return fail("Bad header", TC57_RC_BAD_HEADER);
            result = (v & TC57_MORE_FRAMES) ? TC57_FRAME_MORE : TC57_FRAME_LAST;
            crc = Crc16Update(v, crc);
            dataCrc = crc;
        } else if (index < 6 + length) {
            // Protects the caller's buffer; the rest of the frame stays unread on the line.
            if (stored >= maximum)
                return fail("Too many bytes", TC57_RC_BAD_LENGTH);
            buffer[stored++] = v;
            crc = Crc16Update(v, crc);
            dataCrc = crc;
        } else if (index == 6 + length) {
            if (v != (dataCrc & 0xFF))
                return fail("Bad CRC", TC57_RC_BAD_CRC);
        } else if (index == 7 + length) {
            if (v != (dataCrc >> 8))
                return fail("Bad CRC", TC57_RC_BAD_CRC);
        } else {
            if (v != TC57_END)
                return fail("Bad header", TC57_RC_BAD_HEADER);
            m_Host.Display(DISPLAY_COMMANDS, line + "OK");
            count = length;
            return result;
        }
    }
}

// Sends an instruction that has no data as a short frame and returns the raw answer of
// SendAndWaitAnswer.
int TTc57Link::SendInstruction(int id)
{
    const TInstructionRow* row = Tc57Row(id);
    if (!row || !m_Host.Port())
        return PORT_DISCONNECTED;
    m_Host.BeginUnit(id, 0, 0);
    uint8_t frame[TC57_SHORT_FRAME_SIZE] = {};
    frame[2] = static_cast<uint8_t>(row->Code);
    // The polls go without a text line.
    const char* text = id >= IDS_POLL_EVEN ? nullptr : GetInstructionText(id);
    return SendAndWaitAnswer(TC57_FRAME_SHORT, frame, text);
}

// Sends a long frame with one to four data bytes; the id, not the row's Params, decides how many
// of the parameters travel.
int TTc57Link::SendInstructionParams(int id, uint8_t p1, uint8_t p2, uint8_t p3)
{
    const TInstructionRow* row = Tc57Row(id);
    if (!row || !m_Host.Port())
        return PORT_DISCONNECTED;
    m_Host.BeginUnit(id, p1, p2);
    // Four data bytes is the most a case below writes; a longer one needs a larger frame.
    uint8_t frame[4 + TC57_FRAME_OVERHEAD] = {};
    uint8_t* data = frame + 6;
    int n = 0;
    switch (id) {
    case IDS_ASK_AQUIS:
        data[n++] = p1;
        data[n++] = p2;
        data[n++] = p3;
        break;
    case IDS_ASK_PARAMS_REV:
        data[n++] = p1;
        // The revision form has a fixed zero in second place, so p1, p2, p3 travel as p1, 0, p2,
        // p3.
        data[n++] = 0;
        data[n++] = p2;
        data[n++] = p3;
        break;
    case IDS_INIT_ORIGIN:
    case IDS_RELEASE_FAULTS:
        data[n++] = p1;
        data[n++] = p2;
        break;
    default: data[n++] = p1; break;
    }
    frame[1] = static_cast<uint8_t>(n);
    frame[5] = static_cast<uint8_t>(row->Code);
    return SendAndWaitAnswer(TC57_FRAME_LONG, frame, GetInstructionText(id));
}

// Takes at most three bytes from params; missing ones, or a null pointer, count as zeros.
int TTc57Link::SendInstructionParams(int id, const uint8_t* params, int count)
{
    uint8_t p[3] = {};
    for (int i = 0; i < count && i < 3 && params; ++i)
        p[i] = params[i];
    return SendInstructionParams(id, p[0], p[1], p[2]);
}

// Works on a local copy, because the overload it calls shifts and completes the frame in the
// buffer it is given.
int TTc57Link::SendInstructionData(int id, uint16_t length, const uint8_t* data)
{
    uint8_t frame[TC57_MAX_DATA + TC57_FRAME_OVERHEAD] = {};
    // The length 257 lies outside the range accepted by the other overload, so its message and
    // error code serve this case too. A length of 0 passes here and is refused there.
    if (length > TC57_MAX_DATA || (length && !data))
        return SendInstructionData(id, static_cast<int>(TC57_MAX_DATA + 1), frame);
    std::memcpy(frame, data, length);
    return SendInstructionData(id, static_cast<int>(length), frame);
}

// Expects the data at buffer[0] and turns the buffer into the frame, so it needs length + 9 bytes
// and no longer holds the plain data afterwards.
int TTc57Link::SendInstructionData(int id, int length, uint8_t* buffer)
{
    const TInstructionRow* row = Tc57Row(id);
    if (!row || !m_Host.Port())
        return PORT_DISCONNECTED;
    // Zero must be refused: as an L byte it would announce 256 data bytes.
    if (length < 1 || length > TC57_MAX_DATA) {
        m_Host.Display(DISPLAY_INTERNAL_DEBUG, Printf("SendInstructionData: bad length %d", length));
        return PORT_READ_ERROR;
    }
    m_Host.BeginUnit(id, 0, 0);
    // Makes room for the six header bytes. Source and target overlap once length exceeds 6, hence
    // memmove.
    std::memmove(buffer + 6, buffer, static_cast<size_t>(length));
    buffer[1] = static_cast<uint8_t>(length & 0xFF);
    buffer[5] = static_cast<uint8_t>(row->Code);
    return SendAndWaitAnswer(TC57_FRAME_LONG, buffer, GetInstructionText(id));
}

// Opens the session with the flag raised that makes SendFrame mask the data bytes in the hex
// display; it is lowered again whatever the answer.
int TTc57Link::SendLogin(int length, uint8_t* buffer)
{
    m_bSecretFrame = true;
    const int answer = SendInstructionData(IDS_OPEN_SESSION, length, buffer);
    m_bSecretFrame = false;
    return answer;
}

// Takes two exchanges: IDS_INIT_REMOTE must be acknowledged before the command itself goes out.
// Returns 0 on acknowledgement, otherwise the answer plus TC57_RESULT_OFFSET, for example 202 +
// 1010 = 1212 for refusal code 0xF2.
int TTc57Link::SendRemoteCommand(int id, uint8_t count, const uint8_t* buffer)
{
    const TInstructionRow* row = Tc57Row(id);
    if (!row || !m_Host.Port())
        return PORT_DISCONNECTED + TC57_RESULT_OFFSET;
    if (count > TC57_MAX_DATA - 1 || (count > 0 && !buffer))
        return PORT_READ_ERROR + TC57_RESULT_OFFSET;
    int answer = SendInstructionParams(IDS_INIT_REMOTE, 0);
    if (answer != TC57_ANSWER_ACK)
        return answer + TC57_RESULT_OFFSET;
    m_Host.BeginUnit(id, 0, 0);
    uint8_t frame[TC57_MAX_DATA + TC57_FRAME_OVERHEAD] = {};
    // The row's code travels as the first data byte here, not as the control byte, so the caller's
    // bytes start at frame[7].
    frame[6] = static_cast<uint8_t>(row->Code);
    if (count > 0)
        std::memcpy(frame + 7, buffer, static_cast<size_t>(count));
    // The code byte counts as data. With count = 255 the sum 256 becomes 0, which is how that
    // length travels.
    frame[1] = static_cast<uint8_t>(count + 1);
    frame[5] = 0x10;
    answer = SendAndWaitAnswer(TC57_FRAME_LONG, frame, GetInstructionText(id));
    return answer == TC57_ANSWER_ACK ? 0 : answer + TC57_RESULT_OFFSET;
}

// Tells the series of an inbound caller by its first byte and lets the matching method read the
// rest. Returns 0 or a result code; orvType is set only on success, while number and detail are
// zeroed at the start.
int TTc57Link::Handshake(uint16_t& orvNumber, int& orvType, uint16_t& detail)
{
    TAbstractPort* port = m_Host.Port();
    orvNumber = 0;
    detail = 0;
    if (!port)
        return TC57_RC_DISCONNECTED;
    std::string line;
    int series = 0;
    for (int attempt = 1; attempt <= kAttempts && !series; ++attempt) {
        const int b = port->ReadByte(1);
        if (b == TC57_KITE_ID_START) {
            line += "  ORVKITE:";
            series = ORV_TYPE_KITE;
        } else if (b == TC57_LONG_START) {
            line += "  ORVWREN:";
            series = ORV_TYPE_WREN;
        } else if (b == PORT_DISCONNECTED) {
            m_Host.Display(DISPLAY_COMMANDS, line + "  DISCONNECTED");
            return TC57_RC_DISCONNECTED;
        } else if (b == PORT_TIMEOUT) {
            m_Host.Display(DISPLAY_COMMANDS, line + " TIMEOUT");
            return TC57_RC_TIMEOUT;
        } else if (b < 0) {
            return b + TC57_RESULT_OFFSET;
        } else {
            line += HexFlag() ? Printf("RCV:%02X", b) : std::string("BAD DATA");
            if (attempt == kAttempts) {
                m_Host.Display(DISPLAY_COMMANDS, line);
                return TC57_RC_BAD_HEADER;
            }
            m_Host.Display(DISPLAY_COMMANDS, line + "...retry");
            line.clear();
            // Lets the rest of the unknown data arrive before it is purged, so that the next try
            // does not start in the middle of it; an abort ends the pause early.
            com::io::PauseUnlessAborted(port->AbortDescriptor(), com::io::Deadline(500));
            port->Purge(false);
        }
    }
    // The series is known here, since the last failed try returns inside the loop.
    m_Host.Display(DISPLAY_COMMANDS, line);
    const int result =
        series == ORV_TYPE_KITE ? HandshakeKite(orvNumber, detail) : HandshakeWren(orvNumber, detail);
    if (result != 0)
        return result;
    orvType = series;
    return 0;
}

// Reads the identification after its start byte, checked with the CCITT code instead of the frame
// check. With L = 12, indexes 4 to 13 are the ten data bytes and 14 and 15 the check, low byte
// first.
int TTc57Link::HandshakeKite(uint16_t& orvNumber, uint16_t& detail)
{
    TAbstractPort* port = m_Host.Port();
    std::string line = "  ";
    uint16_t crc = CrcCcittUpdate(TC57_KITE_ID_START, 0);
    uint8_t data[10] = {};
    int stored = 0;
    int length = 0;
    auto fail = [&](const char* reason, int code) {
        m_Host.Display(DISPLAY_COMMANDS, line + reason);
        return code;
    };
    TPortExchange frame(port, port->ExchangeBudgetMs(TC57_KITE_ID_SIZE));
    // L, version, kind, data (L - 2 bytes), check low, check high
    for (int index = 1;; ++index) {
        // After the start byte: L, version, kind, L - 2 data bytes, 2 check bytes.
        const int remaining = (length ? length : 12) + 4 - index;
        const int b = port->ReadByte(remaining > 0 ? remaining : 1);
        if (b == PORT_TIMEOUT)
            return fail(" TIMEOUT", TC57_RC_TIMEOUT);
        if (b < 0)
            return fail("", b + TC57_RESULT_OFFSET);
        const uint8_t v = static_cast<uint8_t>(b);
        TraceHexByte(v, line);
        if (index == 1) {
            if (v != 12)
                return fail("Bad length", TC57_RC_BAD_LENGTH);
            length = v;
            crc = CrcCcittUpdate(v, crc);
        } else if (index == 2) {
            if (v != 1)
                return fail("Bad version", TC57_RC_BAD_HEADER);
            crc = CrcCcittUpdate(v, crc);
        } else if (index == 3) {
            if (v < 1 || v > 3)
                return fail("Bad header", TC57_RC_BAD_HEADER);
            crc = CrcCcittUpdate(v, crc);
        } else if (index < length + 2) {
            if (stored >= 10)
                return fail("Too many bytes", TC57_RC_BAD_LENGTH);
            data[stored++] = v;
            crc = CrcCcittUpdate(v, crc);
        } else if (index == length + 2) {
            if (v != (crc & 0xFF))
                return fail("Bad CRC", TC57_RC_BAD_CRC);
        } else {
            if (v != (crc >> 8))
                return fail("Bad CRC", TC57_RC_BAD_CRC);
            break;
        }
    }
    m_Host.Display(DISPLAY_COMMANDS, line + "OK");
    if (stored != 10)
        return TC57_RC_BAD_LENGTH;
    // Both values are sent low byte first: 0x34, 0x12 gives 0x1234.
    orvNumber = static_cast<uint16_t>(data[0] | data[1] << 8);
    detail = static_cast<uint16_t>(data[4] | data[5] << 8);
    return 0;
}

// Reads the identification as an ordinary data frame and acknowledges it before its data length is
// judged.
int TTc57Link::HandshakeWren(uint16_t& orvNumber, uint16_t& detail)
{
    uint8_t data[6] = {};
    int count = 0;
    uint8_t address = 0;
    const int r = ReadDataFrame(data, 6, count, address);
    if (r == TC57_FRAME_MORE)
        return 0; // an identification announcing more frames: number and detail stay unset
    if (r != TC57_FRAME_LAST)
        return r;
    // Must precede the acknowledgement, which is sent to this address and whose short answer is
    // compared with it.
    m_Params.CommAddress = address;
    const int answer = SendInstruction(IDS_ACK_AUTOCALL);
    if (answer != TC57_ANSWER_ACK)
        return answer == TC57_ANSWER_DATA ? TC57_RC_BAD_HEADER : answer + TC57_RESULT_OFFSET;
    if (count != 2 && count != 4)
        return TC57_RC_BAD_LENGTH;
    orvNumber = static_cast<uint16_t>(data[0] | data[1] << 8);
    // Four bytes bring the detail along; with two it is set to 500. Other lengths were refused
    // above.
    detail = count == 4 ? static_cast<uint16_t>(data[2] | data[3] << 8) : 500;
    return 0;
}

// Answers a Kite call with one bare byte, 0x10 to accept or 0xE5 to refuse, and reads nothing
// back. Throws when there is no port or the recorder is of another type.
void TTc57Link::AnswerAutoCall(bool accept)
{
    if (!m_Host.Port())
        throw EOrv32LogException(4, TC57_AUTOCALL_SERIES, 1287);
    if (m_Params.OrvType != ORV_TYPE_KITE)
        throw EOrv32LogException(4, TC57_AUTOCALL_SERIES, 206);
    const uint8_t byte = accept ? TC57_SHORT_START : TC57_ACK_BYTE;
    m_Host.Port()->Write(&byte, 1);
}

// Writes the reset frame without waiting for an answer, retrying or tracing it. The caller must
// make sure that a port exists.
void TTc57Link::WriteResetAcquisition()
{
    uint8_t frame[TC57_SHORT_FRAME_SIZE] = {};
    frame[2] = static_cast<uint8_t>(Tc57Row(IDS_SEND_RESET_ACQUIS)->Code);
    Tc57FillFrame(TC57_FRAME_SHORT, frame, m_Params.CommAddress);
    m_Host.Port()->Write(frame, sizeof frame);
}
