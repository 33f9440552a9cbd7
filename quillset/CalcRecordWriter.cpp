// The calculated record file writer: a record file that repeats the open
// record's information (block 110, with its channel count raised), its data
// header (1000) and configuration image (1001), and adds block 1002 with
// one 76-byte record per calculated channel.  It holds no samples.
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "quillset/ChannelCodes.h"
#include "quillset/OrvKite.h"
#include "platform/win32/Path.h"
#include "quillset/Record.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

const uint8_t kCalcFileHeader[8] = {0x01, 0x00, 0x04, 0x00, 0x2A, 0xFF, 0x03, 0x00};
// File offset of the u16 channel count in block 110: file header, tag,
// u16 length, then the information.
const int64_t kChannelCountOffset = 8 + 2 + 2 + 84;

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(platform::win32::ResolvePath(a).c_str(), &sa) != 0 ||
        ::stat(platform::win32::ResolvePath(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void CopyText(uint8_t* dest, const char* src, size_t field)
{
    // Up to the NUL, at most field - 1 characters; the rest zero.
    std::memset(dest, 0, field);
    for (size_t i = 0; i + 1 < field && src[i] != '\0'; ++i)
        dest[i] = static_cast<uint8_t>(src[i]);
}

} // namespace

int TRecord::CreateCalc(const char* path, int32_t count, uint8_t infoValue)
{
    if (m_bCalcOpen) {
        RecordError(ORVKITE_LOG_CALL, 62711, 15);
        return 1;
    }
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62714, 54);
        return 1;
    }
    if (path == nullptr || *path == '\0') {
        RecordError(ORVKITE_LOG_CALL, 62712, 101);
        return 1;
    }
    return RunWorker(62712, 1, [&] {
        if (!m_pReader->HasInfo())
            ThrowLogException(LOGEXC_INTERNAL, 62812, 1);
        const uint32_t recorded = GetU16(m_pReader->Info() + 84);
        // The count goes into the u16 channel count of block 110 and into
        // the u16 count word of block 1002: it is checked before any file
        // is made.
        if (count < 0 || recorded + static_cast<uint32_t>(count) > 0xFFFF)
            ThrowLogException(LOGEXC_INTERNAL, 62822, 1);
        // Creating the file truncates it: never over the record it copies.
        if (SameFile(path, m_sRecordPath)) {
            RecordError(ORVKITE_LOG_ERROR, 62811, 20, path);
            return 1;
        }
        m_pWriter.reset();
        m_sCalcPath = path;
        m_pWriter.reset(new (std::nothrow) TRecordFile(m_sCalcPath));
        if (!m_pWriter) {
            RecordError(ORVKITE_LOG_CALL, 62713, 1);
            return 1;
        }
        m_lCalcCount = count;
        m_lCalcAppended = 0;
        m_lCalcBlockPos = -1;
        m_lCalcBlockLen = 0;
        m_bInfoWritten = false;
        m_bConfigWritten = false;
        m_pWriter->Create();
        m_bCalcOpen = true;

        std::memcpy(m_CalcInfo, m_pReader->Info(), sizeof m_CalcInfo);
        m_CalcInfo[28] = 0;
        PutU16(m_CalcInfo + 84, static_cast<uint16_t>(recorded + static_cast<uint32_t>(count)));
        m_CalcInfo[115] = infoValue;
        m_CalcInfo[117] = 0;
        m_pWriter->Write(kCalcFileHeader, sizeof kCalcFileHeader);
        m_pWriter->WriteBlockHeader(110, TRecordFile::INFO_SIZE);
        m_pWriter->Write(m_CalcInfo, sizeof m_CalcInfo);
        return 0;
    });
}

void TRecord::FinishCalc()
{
    // Fewer channels than announced: make block 110 and block 1002 say
    // what the file holds.
    if (!m_pWriter || !m_pWriter->IsOpen() || m_lCalcAppended >= m_lCalcCount)
        return;
    const uint16_t recorded = static_cast<uint16_t>(GetU16(m_CalcInfo + 84) - m_lCalcCount);
    PutU16(m_CalcInfo + 84, static_cast<uint16_t>(recorded + m_lCalcAppended));
    m_pWriter->Seek(kChannelCountOffset);
    m_pWriter->Write(m_CalcInfo + 84, 2);
    if (m_lCalcBlockPos >= 0) {
        uint8_t b[8];
        PutU32(b, static_cast<uint32_t>(m_lCalcAppended) * CALC_CHANNEL_SIZE + 4);
        PutU16(b + 4, static_cast<uint16_t>(m_lCalcAppended));
        PutU16(b + 6, 0xFFFF);
        m_pWriter->Seek(m_lCalcBlockPos - 4);
        m_pWriter->Write(b, 8);
    }
    m_lCalcCount = m_lCalcAppended;
}

int TRecord::CloseCalc()
{
    const bool wasOpen = m_bCalcOpen;
    if (m_pWriter) {
        RunWorker(62712, 0, [&] {
            FinishCalc();
            return 0;
        });
        m_pWriter->Close();
    }
    m_pWriter.reset();
    m_bCalcOpen = false;
    return wasOpen ? 0 : -1;
}

int TRecord::AppendCalcBlock(uint16_t tag, uint16_t noFileLoc, uint16_t noRecordLoc, uint16_t missingLoc,
                             uint16_t shortLoc, uint16_t otherLoc)
{
    if (!m_bCalcOpen) {
        RecordError(ORVKITE_LOG_CALL, noFileLoc, 54);
        return 1;
    }
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, noRecordLoc, 54);
        return 1;
    }
    return RunWorker(otherLoc, 1, [&] {
        bool& written = tag == 1000 ? m_bInfoWritten : m_bConfigWritten;
        // A block copied after the channels would land inside block 1002,
        // a second copy would repeat the block: both are refused.
        if (written || m_lCalcBlockPos >= 0)
            ThrowLogException(LOGEXC_INTERNAL, 62813, 1);
        const int64_t pos = tag == 1000 ? m_pReader->Block1000Pos() : m_pReader->Block1001Pos();
        const int64_t len = tag == 1000 ? m_pReader->Block1000Length() : m_pReader->Block1001Length();
        if (pos < 0 || len <= 0)
            ThrowLogException(LOGEXC_INTERNAL, missingLoc, 1);
        m_pWriter->SeekToEnd();
        m_pWriter->WriteBlockHeader(tag, static_cast<uint32_t>(len));
        m_pReader->SelectBlock(pos, len, 0);
        written = true;
        if (m_pWriter->CopyFrom(*m_pReader, len) != len)
            ThrowFileException(shortLoc, 16, -1, m_sCalcPath);
        return 0;
    });
}

int TRecord::AppendCalcInfo()
{
    return AppendCalcBlock(1000, 62717, 62716, 62814, 62815, 62715);
}
int TRecord::AppendCalcConfig()
{
    return AppendCalcBlock(1001, 62720, 62719, 62817, 62818, 62718);
}

int TRecord::AppendCalcChannel(int32_t index, const OrvKiteRecordChannel_t* channel)
{
    if (!m_bCalcOpen) {
        RecordError(ORVKITE_LOG_CALL, 62722, 54);
        return -1;
    }
    if (channel == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 62721, 101);
        return -1;
    }
    return RunWorker(62721, -1, [&] {
        if (index < 0 || index >= m_lCalcCount)
            ThrowLogException(LOGEXC_INTERNAL, 62819, 101);
        if (channel->ucDeviceType != 29)
            ThrowLogException(LOGEXC_INTERNAL, 62820, 1);
        if (index == 0 && m_lCalcBlockPos >= 0)
            ThrowLogException(LOGEXC_INTERNAL, 62821, 1);
        if (m_lCalcCount < 0)
            ThrowLogException(LOGEXC_INTERNAL, 62822, 1);
        // Channels are appended in index order, so that block 1002 holds
        // its records in the order of their numbers without gaps.
        if (index != m_lCalcAppended)
            ThrowLogException(LOGEXC_INTERNAL, 62816, 101);
        m_pWriter->SeekToEnd();
        if (index == 0) {
            const uint32_t length = static_cast<uint32_t>(m_lCalcCount) * CALC_CHANNEL_SIZE + 4;
            m_pWriter->WriteBlockHeader(1002, length);
            m_lCalcBlockPos = m_pWriter->GetPosition();
            m_lCalcBlockLen = length;
            m_pWriter->WriteBlockMarker(static_cast<uint16_t>(m_lCalcCount));
        }
        uint8_t rec[CALC_CHANNEL_SIZE] = {};
        const uint16_t total = GetU16(m_CalcInfo + 84);
        PutU16(rec, static_cast<uint16_t>(total - m_lCalcCount + index));
        rec[2] = 0;
        rec[3] = 10;
        CopyText(rec + 4, channel->szName, sizeof channel->szName);
        rec[37] = 0xFF;
        rec[38] = BuildChannelFlag(channel->ucFlagCodeA, channel->ucFlagCodeB);
        rec[39] = channel->ucAttr1;
        std::memset(rec + 40, 0xFF, 4);
        PutU32(rec + 44, channel->ulValue[0]);
        PutU32(rec + 48, channel->ulValue[1]);
        PutU32(rec + 52, channel->ulValue[7]);
        PutU32(rec + 56, channel->ulValue[8]);
        CopyText(rec + 60, channel->szText, sizeof channel->szText);
        rec[67] = channel->ucCalcByte;
        std::memset(rec + 68, 0xFF, 8);
        m_pWriter->Write(rec, sizeof rec);
        ++m_lCalcAppended;
        return static_cast<int>(total);
    });
}

} // namespace quillset
