// The transfers of the TC57 link: polled block transfer, configuration
// blocks, the record request, one data block, the clock, and the TCP file
// transfer with its CRC-32.
#include "src/cpp/tc57/Tc57Link.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/OrvcomFile.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int kBlockRetries = 2;
constexpr int kTcpHeaderSize = 256;
constexpr int kTcpErrorSize = 16;
constexpr int kTcpMaxRecord = 16384;
// Position (u32) and length (u16) after a data record's type byte.
constexpr int kTcpRecordHead = 6;

enum : int { TCP_HEADER_RECORD = 1, TCP_ERROR_RECORD = 2, TCP_DATA_RECORD = 8, TCP_LAST_RECORD = 9 };

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

int TTc57Link::ReceiveBlocks(HANDLE file)
{
    TAbstractPort* port = m_Host.Port();
    if (!port)
        return TC57_RC_DISCONNECTED;
    m_Host.SetTransferFault(std::string());
    m_Host.BeginTransfer();
    if (port->IsFastLine())
        m_Host.SetPortTimeouts(8000, 2000);
    uint8_t data[TC57_MAX_DATA];
    unsigned counter = 1;
    int budget = kBlockRetries;
    int result = 0;
    uint32_t received = 0;
    for (;;) {
        const int answer = SendInstruction((counter & 1) ? IDS_POLL_ODD : IDS_POLL_EVEN);
        if (answer == TC57_ANSWER_DATA) {
            int count = 0;
            uint8_t address = 0;
            int r = ReadDataFrame(data, TC57_MAX_DATA, count, address);
            if ((r == TC57_FRAME_MORE || r == TC57_FRAME_LAST) && address == m_Params.CommAddress) {
                // A block beyond what the recorder announced is not taken.
                int w =
                    m_Host.CheckTransferLimit(received, static_cast<uint32_t>(count), m_Host.FileLimit(-1));
                if (w == 0)
                    w = m_Host.WriteData(file, data, count);
                if (w != 0) {
                    result = w;
                    break;
                }
                received += static_cast<uint32_t>(count);
                m_Host.UpdateProgress(static_cast<uint32_t>(count), false);
                m_Host.Display(DISPLAY_DATA_BLOCKS,
                               Printf("\r  Count = %ld", static_cast<long>(m_Host.GetCurrentFileBytes())));
                m_Host.Display(DISPLAY_COMMANDS, " ");
                if (r == TC57_FRAME_LAST)
                    break;
                budget = kBlockRetries;
                ++counter;
                continue;
            }
            if (r == TC57_FRAME_MORE || r == TC57_FRAME_LAST)
                r = TC57_RC_BAD_HEADER; // a good frame from another address
            m_Host.Display(DISPLAY_INTERNAL_DEBUG, Printf("  Error = %d", r));
            if (budget-- > 0 && r != TC57_RC_ABORTED && r != TC57_RC_DISCONNECTED) {
                m_Host.CountError();
                port->PauseAfterError();
                continue; // the same poll: the recorder repeats the block
            }
            result = r;
            break;
        }
        if (answer == TC57_ANSWER_EOF)
            break;
        if (answer == PORT_DISCONNECTED || answer == PORT_ABORTED || answer == PORT_TIMEOUT) {
            result = answer + TC57_RESULT_OFFSET;
            break;
        }
        const int code = answer == TC57_ANSWER_ACK ? TC57_RC_UNDEFINED : answer + TC57_RESULT_OFFSET;
        if (budget-- > 0) {
            m_Host.CountError();
            m_Host.WaitUnlessAborted(2000);
            continue;
        }
        result = code;
        break;
    }
    // The recorder's end of the file must come at its known size.
    if (result == 0)
        result = m_Host.CheckTransferEnd(received, -1);
    if (m_Params.OrvType == ORV_TYPE_LARK && result != TC57_RC_DISCONNECTED) {
        m_Host.WaitUnlessAborted(100);
        SendInstruction(IDS_SEND_RESET_ACQUIS);
    }
    m_Host.UpdateProgress(0, true);
    m_Host.EndTransferCause(result);
    return result;
}

int TTc57Link::SendConfigFile(CFile& file)
{
    const int fileSize = file.GetSize();
    const uint32_t size = fileSize > 0 ? static_cast<uint32_t>(fileSize) : 0;
    if (size == 0)
        throw EOrv32FileException(file.GetFileName(), TC57_EMPTY_CONFIG, 14, 0);
    // The file's number and size first: the record that begins the file
    // names this file, not the one moved before it.
    m_Host.SetTransferFile(-1, size, 0);
    m_Host.BeginTransfer();
    m_Host.Display(DISPLAY_DATA_BLOCKS, std::string("Send ") + file.GetFileName());
    m_Host.Display(DISPLAY_DATA_BLOCKS, " ");
    uint32_t sent = 0;
    unsigned block = 0;
    int answer = TC57_ANSWER_ACK;
    int result = 0;
    uint8_t frame[TC57_MAX_DATA + TC57_FRAME_OVERHEAD];
    while (sent < size) {
        const int n = file.Read(frame + 6, TC57_MAX_DATA, true);
        if (n <= 0) {
            result = TC57_RC_UNDEFINED;
            break;
        }
        const bool more = sent + static_cast<uint32_t>(n) < size;
        const int id = (block & 1) ? IDS_BLOCK_ODD : IDS_BLOCK_EVEN;
        frame[1] = static_cast<uint8_t>(n & 0xFF);
        frame[5] = static_cast<uint8_t>(Tc57Row(id)->Code | (more ? TC57_MORE_FRAMES : 0));
        if (g_DebugMask & DISPLAY_DATA_BLOCKS) {
            m_Host.Display(DISPLAY_DATA_BLOCKS, Printf("\r  Count = %ld", static_cast<long>(sent + n)));
            m_Host.Display(DISPLAY_COMMANDS, " ");
        }
        answer = SendAndWaitAnswer(TC57_FRAME_LONG, frame, GetInstructionText(id));
        if (answer != TC57_ANSWER_ACK)
            break;
        m_Host.UpdateProgress(static_cast<uint32_t>(n), false);
        sent += static_cast<uint32_t>(n);
        ++block;
    }
    m_Host.Display(DISPLAY_DATA_BLOCKS, " ");
    // The file's last record gives its end.
    m_Host.UpdateProgress(0, true);
    SendInstruction(IDS_SEND_RESET_ACQUIS);
    if (result != 0)
        return result;
    return (sent == size && answer == TC57_ANSWER_ACK) ? 0 : answer + TC57_RESULT_OFFSET;
}

int TTc57Link::RequestRecord(const TRecordRequest& request)
{
    if (!m_Host.SetPortTimeoutsAnew(20000, 8000))
        return m_Host.Port() && !m_Host.Port()->IsOpen() ? TC57_RC_DISCONNECTED
                                                         : -1; // a link closed on a fault
    const bool lark = m_Params.OrvType == ORV_TYPE_LARK;
    const uint8_t origin = static_cast<uint8_t>(lark ? request.Origin - 1 : request.Origin);
    const uint8_t sub = static_cast<uint8_t>(lark ? request.SubOrvNum + 1 : request.SubOrvNum);
    int answer = SendInstructionParams(IDS_INIT_ORIGIN, origin, sub);
    // A refused origin fails the request on both series.
    if (answer != TC57_ANSWER_ACK)
        return answer + TC57_RESULT_OFFSET;
    if (lark)
        return 0;
    uint8_t buffer[8 + TC57_FRAME_OVERHEAD];
    if (request.FirstSample != 0 || request.LastSample != 0) {
        PutU32(buffer, request.FirstSample);
        PutU32(buffer + 4, request.LastSample);
        answer = SendInstructionData(IDS_SET_SAMPLES_LIMITS, 8, buffer);
        if (answer != TC57_ANSWER_ACK)
            return answer + TC57_RESULT_OFFSET;
    }
    if (request.Groups == 1) {
        PutU32(buffer, request.GroupsSelected);
        PutU32(buffer + 4, 0);
        answer = SendInstructionData(IDS_SET_GROUPS, 8, buffer);
        if (answer != TC57_ANSWER_ACK)
            return answer + TC57_RESULT_OFFSET;
    }
    return 0;
}

int TTc57Link::AskDataBlock(int id, uint8_t* buffer, uint8_t parameter, int& count, int maximum)
{
    count = 0;
    int answer = SendInstructionParams(id, parameter);
    if (answer != TC57_ANSWER_ACK)
        return answer + TC57_RESULT_OFFSET;
    answer = SendInstruction(IDS_POLL_ODD);
    if (answer != TC57_ANSWER_DATA)
        return answer + TC57_RESULT_OFFSET;
    uint8_t address = 0;
    const int r = ReadDataFrame(buffer, maximum, count, address);
    if (r == TC57_FRAME_LAST)
        return address == m_Params.CommAddress ? 0 : TC57_RC_BAD_HEADER;
    return r; // 0 for a frame that announces more, else the reader's code
}

int TTc57Link::AskDataBlock(int id, uint8_t* buffer, uint8_t parameter, uint16_t& count, uint16_t maximum)
{
    int n = 0;
    const int r = AskDataBlock(id, buffer, parameter, n, maximum);
    count = static_cast<uint16_t>(n);
    return r;
}

int TTc57Link::AskDateTime(uint8_t* buffer)
{
    int answer = SendInstructionParams(IDS_ASK_DATE_TIME, 0);
    if (answer != TC57_ANSWER_ACK)
        return answer + TC57_RESULT_OFFSET;
    answer = SendInstruction(IDS_POLL_ODD);
    if (answer == TC57_ANSWER_ACK)
        return TC57_RC_BAD_HEADER;
    if (answer != TC57_ANSWER_DATA)
        return answer + TC57_RESULT_OFFSET;
    int count = 0;
    uint8_t address = 0;
    const int r = ReadDataFrame(buffer, 6, count, address);
    if (r == TC57_FRAME_LAST || r == TC57_FRAME_MORE)
        return count == 6 ? 0 : TC57_RC_BAD_LENGTH; // the caller reads all six bytes
    return r;
}

int TTc57Link::GetTCPfile(HANDLE file)
{
    TAbstractPort* port = m_Host.Port();
    if (!port)
        return TC57_RC_DISCONNECTED;
    m_Host.BeginTransfer();
    m_Host.Display(DISPLAY_DATA_BLOCKS, " ");
    // Reads n bytes as one exchange, whose deadline is the port's time-out
    // plus the bytes at the slowest speed of the link: a record that keeps
    // coming far below that speed fails as a time-out (1008).  0 or the
    // failure's result code.  With inFlight, a record that takes long shows
    // its bytes as they come.
    auto readBytes = [&](uint8_t* out, int n, uint32_t* crc, bool inFlight = false) -> int {
        TPortExchange exchange(port, port->ExchangeBudgetMs(static_cast<uint32_t>(n)));
        for (int i = 0; i < n; ++i) {
            const int b = port->ReadByte(n - i);
            if (b < 0) {
                // A record's bytes read so far count in what the failure names.
                if (inFlight)
                    m_Host.NoteBytesInFlight(static_cast<uint32_t>(i));
                return b + TC57_RESULT_OFFSET;
            }
            out[i] = static_cast<uint8_t>(b);
            if (crc)
                *crc = Crc32Update(out[i], *crc);
            if (inFlight && (i & 63) == 63)
                m_Host.ShowBytesInFlight(static_cast<uint32_t>(i + 1));
        }
        return 0;
    };
    const auto asked = std::chrono::steady_clock::now();
    int type = port->ReadByte(1);
    // A transfer that does not start within the time-out is a time-out,
    // which says what was awaited and how long.
    if (type == PORT_TIMEOUT) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                .count();
        const std::string fault =
            "the recorder did not start its TCP transfer in " + std::to_string((waited + 500) / 1000) + " s";
        m_Host.SetTransferFault(fault);
        m_Host.Display(DISPLAY_COMMANDS, "  " + fault);
    }
    if (type == PORT_DISCONNECTED || type == PORT_ABORTED || type == PORT_TIMEOUT)
        return type + TC57_RESULT_OFFSET;
    if (type != TCP_HEADER_RECORD) {
        m_Host.Display(DISPLAY_COMMANDS, "Bad header");
        return TC57_RC_UNDEFINED;
    }
    uint8_t header[kTcpHeaderSize];
    int r = readBytes(header, kTcpHeaderSize, nullptr);
    if (r == PORT_DISCONNECTED + TC57_RESULT_OFFSET || r == PORT_ABORTED + TC57_RESULT_OFFSET ||
        r == PORT_TIMEOUT + TC57_RESULT_OFFSET)
        return r;
    if (r != 0 || header[0] != 0)
        return TC57_RC_BAD_RECORD_HEADER;
    const bool withCrc = (header[1] & 2) != 0;
    uint32_t crc = 0xFFFFFFFF;
    uint32_t received = 0;
    std::vector<uint8_t> data(kTcpMaxRecord);
    // The transfer must move: the type byte and head of the next record are
    // one exchange that only a record bringing bytes renews, so that records
    // of length 0 cannot hold the transfer longer than a silent recorder.
    const int64_t progressMs = port->ExchangeBudgetMs(1 + kTcpRecordHead);
    com::io::Deadline progress(progressMs);
    int emptyRecords = 0;
    for (;;) {
        uint8_t head[kTcpRecordHead];
        {
            TPortExchange next(port, progress.RemainingMs());
            type = port->ReadByte(1);
            if (type == TCP_DATA_RECORD || type == TCP_LAST_RECORD) {
                r = readBytes(head, kTcpRecordHead, nullptr);
                if (r != 0)
                    return StoppedTransfer(r, emptyRecords, received);
            }
        }
        if (type == TCP_DATA_RECORD || type == TCP_LAST_RECORD) {
            const uint32_t position =
                head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
            const int length = head[4] | head[5] << 8;
            if (position != received)
                return TC57_RC_BAD_FRAME_COUNTER;
            if (length > kTcpMaxRecord)
                return TC57_RC_BAD_FRAME_LENGTH;
            // Bytes beyond what the recorder announced are not taken: the
            // file keeps the records before them.
            r = m_Host.CheckTransferLimit(received, static_cast<uint32_t>(length), m_Host.FileLimit(-1));
            if (r != 0)
                return r;
            // A record cut short fails the transfer: its bytes are not kept.
            // The check bytes of a last record belong to its exchange.
            const int checkBytes = type == TCP_LAST_RECORD && withCrc ? 4 : 0;
            TPortExchange record(port, port->ExchangeBudgetMs(static_cast<uint32_t>(length + checkBytes)));
            r = readBytes(data.data(), length, withCrc ? &crc : nullptr, true);
            if (r != 0)
                return r;
            if (checkBytes) {
                uint8_t check[4];
                r = readBytes(check, 4, &crc);
                if (r != 0)
                    return r;
                if (crc != CRC32_RESIDUE) {
                    m_Host.Display(DISPLAY_INTERNAL_DEBUG, "Bad CRC");
                    return TC57_RC_BAD_CRC;
                }
            }
            if (g_DebugMask & DISPLAY_INTERNAL_DEBUG)
                m_Host.Display(DISPLAY_INTERNAL_DEBUG,
                               Printf("\r  GetTCPfile: pos = %04d", static_cast<int>(position)));
            const int w = m_Host.WriteData(file, data.data(), length);
            if (w != 0)
                return w;
            received += static_cast<uint32_t>(length);
            if (length > 0) {
                progress = com::io::Deadline(progressMs);
                emptyRecords = 0;
            } else {
                ++emptyRecords;
            }
            m_Host.UpdateProgress(static_cast<uint32_t>(length), false);
            if (g_DebugMask & DISPLAY_DATA_BLOCKS)
                m_Host.Display(DISPLAY_DATA_BLOCKS,
                               Printf("\r  Count = %ld", static_cast<long>(m_Host.GetCurrentFileBytes())));
            if (type == TCP_LAST_RECORD) {
                m_Host.UpdateProgress(0, true);
                // A last record that comes early ends a file that is not whole.
                return m_Host.CheckTransferEnd(received, -1);
            }
            continue;
        }
        if (type == TCP_ERROR_RECORD) {
            uint8_t error[kTcpErrorSize];
            r = readBytes(error, kTcpErrorSize, nullptr);
            if (r != 0)
                return r;
            return Tc57RefusalResult(error[0]);
        }
        if (type == PORT_DISCONNECTED || type == PORT_ABORTED || type == PORT_READ_ERROR)
            return type + TC57_RESULT_OFFSET;
        // A record that does not come within its deadline is a time-out;
        // after records without data the recorder is still sending.
        if (type == PORT_TIMEOUT) {
            m_Host.Display(DISPLAY_COMMANDS, Printf("  No record within the time-out after %lu bytes",
                                                    static_cast<unsigned long>(received)));
            return StoppedTransfer(type + TC57_RESULT_OFFSET, emptyRecords, received);
        }
        m_Host.Display(DISPLAY_COMMANDS, "  Bad frame header");
        return TC57_RC_BAD_FRAME_HEADER;
    }
}

int TTc57Link::StoppedTransfer(int result, int emptyRecords, uint32_t received)
{
    if (result != PORT_TIMEOUT + TC57_RESULT_OFFSET || emptyRecords == 0)
        return result;
    // The recorder kept sending records without data: it is still sending.
    m_Host.MarkPeerStillSending();
    m_Host.Display(DISPLAY_COMMANDS, Printf("  No data in the last %d records after %lu bytes", emptyRecords,
                                            static_cast<unsigned long>(received)));
    return result;
}
