// Sub-recorder parameter file reader.
#include "ParasorvLib.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/OemText.h"
#include "platform/win32/RuntimeAssert.h"
#include "quillset/OrvKite.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// SearchBlock compares these 16-bit tags with those in the file. Each model has one tag that opens
// its parameter block and one that ends the block list.
const WORD kWrenTag = 0x0046;    // 'F'
const WORD kWrenEndTag = 0x006F; // 'o'
const WORD kLarkTag = 0x0047;    // 'G'
const WORD kLarkEndTag = 0x0073; // 's'
const int kWrenHeaderSize = 46;
const int kLarkHeaderSize = 64;
const int kTitleSize = 128;
const int kLarkTextSize = 16;

// Assembles the word from single bytes, low byte first, so neither alignment nor host byte order
// matters: 0x34 0x12 gives 0x1234.
WORD GetWord(const BYTE* p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Keeps just the low 16 bits, low byte first: 0x12345 is stored as 45 23.
void PutWord(BYTE* p, unsigned value)
{
    p[0] = static_cast<BYTE>(value & 0xFF);
    p[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

// Goes through an unsigned copy so that the shifts also work for negative values; -1 becomes four
// FF bytes. Writing byte by byte permits odd offsets such as out + 26.
void PutLong(BYTE* p, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>((v >> (8 * i)) & 0xFF);
}

void PutFloat(BYTE* p, float value)
{
    std::memcpy(p, &value, 4);
}

// Converts in place and by count, so zero bytes inside a fixed-width field do not stop it and no
// terminator is needed.
void Oem(BYTE* p, int count)
{
    OemToCharBuffA(reinterpret_cast<const char*>(p), reinterpret_cast<char*>(p), static_cast<DWORD>(count));
}

// The form must hold exactly one conversion for an unsigned value. Results beyond 95 characters
// are cut.
std::string Hex(const char* form, unsigned value)
{
    char text[96];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

// The three values of a polarity byte (from version 'D'): 2 when bit 4 is
// set else 0; 2 when bit 1 is set else 1; bits 2 and 3: 0 -> 1, 4 -> 2,
// 12 -> 3, 8 -> 0.
void PutPolarityValues(BYTE* p, BYTE polarity)
{
    // Writes 12 bytes at p. Polarity 0x16, for example, has bits 4, 1 and 2 set and gives 2, 2, 2.
    PutLong(p, (polarity & 0x10) ? 2 : 0);
    PutLong(p + 4, (polarity & 0x02) ? 2 : 1);
    int mode = 0;
    switch (polarity & 0x0C) {
    case 0x00: mode = 1; break;
    case 0x04: mode = 2; break;
    case 0x0C: mode = 3; break;
    default: mode = 0; break;
    }
    PutLong(p + 8, mode);
}

// Size of an input structure (code byte included) of a Wren file version;
// 0 for a code outside the table.
int InputSize(BYTE code, char version)
{
    // Only version 'B' has the shorter structures. The largest size, 56, must stay within the
    // 64-byte buffer of ReadInput.
    const bool old = version == 'B';
    switch (code) {
    case 0: return 4;
    case 1:
    case 6: return old ? 48 : 56;
    case 2: return 22;
    case 4: return old ? 34 : 36;
    case 5: return 24;
    case 8: return 50;
    case 127: return 1;
    default: return 0;
    }
}

// A fixed-width Lark text: trailing bytes up to the blank become zero, such
// bytes inside the text become blanks.  Bytes from 0x80 up are characters.
void CleanLarkText(char* text, int size)
{
    int end = size;
    // Without the unsigned cast, characters from 0x80 up would be negative where char is signed
    // and would be cut off as blanks. A text that fills its field ends up without a terminating
    // zero.
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) {
        text[end - 1] = '\0';
        --end;
    }
    for (int i = 0; i < end; ++i) {
        if (static_cast<unsigned char>(text[i]) <= 32)
            text[i] = ' ';
    }
}

} // namespace

TParamFileSubOrv::TParamFileSubOrv(CFile* file, int modelKind) : m_nModelKind(modelKind), m_pFile(file) {}

TParamFileSubOrv::~TParamFileSubOrv() = default;

// Selects between the two formats throughout the class; a model kind other than ORV_TYPE_LARK
// takes the Wren path.
bool TParamFileSubOrv::IsLark() const
{
    return m_nModelKind == ORV_TYPE_LARK;
}

// Does not return, and callers rely on that: they go on without checking. With an empty text only
// the trace and the exception report the failure, and the stored last-error fields keep their
// values.
void TParamFileSubOrv::Fail(int kind, int number, int code, const std::string& text)
{
    if (!text.empty()) {
        m_nLastErrorCode = code;
        m_wLastErrorNumber = static_cast<WORD>(number);
        m_LastErrorText = text;
        CORVANE_TRACE('E') << "TParamFileSubOrv: " << text << " (" << number << ")";
    } else {
        CORVANE_TRACE('E') << "TParamFileSubOrv: parameter file refused (" << number << ")";
    }
    throw EOrv32LogException(kind, number, code);
}

void TParamFileSubOrv::ReadItem(void* buffer, int count, int number, const std::string& text)
{
    // A negative block end means that no block was searched, so no limit applies. The test comes
    // before the read: at position 100 with 20 bytes wanted and the block ending at 119, the item
    // is refused and the file position stays at 100.
    if (m_nBlockEnd >= 0) {
        const long long at = m_pFile->GetPosition();
        if (at + count > m_nBlockEnd) {
            Fail(2, number, 23,
                 "Item beyond the end of the parameter block" + (text.empty() ? std::string() : ": " + text));
        }
    }
    if (m_pFile->Read(buffer, count, false) != count)
        Fail(1, number, 14, text);
}

// Walks the list of blocks (tag, length, data) from offset 8 to the parameter block of the model.
// On return the file stands at the header and m_nBlockEnd limits the later ReadItem calls.
void TParamFileSubOrv::SearchBlock()
{
    // Drops the limit of an earlier search first, so that a failure below does not leave an old
    // one in force.
    m_nBlockEnd = -1;
    m_pFile->Seek(0, 0);
    BYTE prefix[8];
    if (m_pFile->Read(prefix, 8, false) != 8)
        Fail(1, 60130, 14, "");
    m_nKindCode = prefix[4];
    if (IsLark()) {
        if (m_nKindCode != 23 && m_nKindCode != 45 && m_nKindCode != 46)
            Fail(2, 60131, 25, "");
    } else if (m_nKindCode != 22 && m_nKindCode != 40 && m_nKindCode != 41) {
        Fail(2, 60132, 25, "");
    }
    const WORD wanted = IsLark() ? kLarkTag : kWrenTag;
    const WORD endTag = IsLark() ? kLarkEndTag : kWrenEndTag;
    for (;;) {
        BYTE tag[2];
        // A file that ends here and an end tag mean the same: there is no parameter block for this
        // model.
        if (m_pFile->Read(tag, 2, false) != 2 || GetWord(tag) == endTag)
            Fail(2, 60135, 24, "");
        BYTE length[2];
        if (m_pFile->Read(length, 2, false) != 2)
            Fail(1, 60250, 14, "");
        if (GetWord(tag) == wanted) {
            // The length counts from behind the length field. With the tag at offset 8 and a
            // length of 200, the data start at 12 and the block ends at 212.
            m_nBlockEnd = static_cast<long long>(m_pFile->GetPosition()) + GetWord(length);
            break;
        }
        // Skips the data of a block that is not wanted, relative to the current position. Even a
        // length of 0 makes progress, because tag and length have already been read.
        m_pFile->Seek(GetWord(length), 1);
    }
    // These two kinds have one more byte in front of the header. It lies inside the block, so it
    // counts against the block end, and it must be consumed for the header to be read from the
    // right offset.
    if (m_nKindCode == 22 || m_nKindCode == 23) {
        BYTE extra;
        if (m_nBlockEnd >= 0 && m_pFile->GetPosition() + 1 > m_nBlockEnd)
            Fail(2, 60136, 23, "");
        if (m_pFile->Read(&extra, 1, false) != 1)
            Fail(1, 60136, 14, "");
    }
}

// Reads the header on the first successful call and afterwards answers from m_Info without
// touching the file. With direct the header is taken from the current file position, otherwise
// SearchBlock finds it. If reading throws, m_bHeadOk stays false and the next call tries again.
const BYTE* TParamFileSubOrv::GetHeader(bool direct, int* pPosition)
{
    if (!m_bHeadOk) {
        ORV_RUNTIME_ASSERT(m_pFile != nullptr);
        if (!direct)
            SearchBlock();
        ReadHeader(nullptr);
        // Moves the sequence past the header, so the next ReadConfiguration call delivers the
        // first item behind it and not the header again.
        m_nState = 1;
        m_nIndex = 0;
    }
    if (pPosition != nullptr)
        *pPosition = m_nHeaderPosition;
    return m_Info;
}

void TParamFileSubOrv::ReadHeader(BYTE* pRaw)
{
    ORV_RUNTIME_ASSERT(m_pFile != nullptr);
    m_nHeaderPosition = m_pFile->GetPosition();
    std::memset(m_Info, 0, sizeof m_Info);
    if (IsLark())
        ReadLarkHeader(pRaw);
    else
        ReadWrenHeader(pRaw);
    // Set last, since the readers above throw on a bad header and a half-filled m_Info must not
    // pass for a valid one.
    m_bHeadOk = true;
}

// Rearranges the 46 file bytes into m_Info and keeps the counts that steer NextWren. Any letter
// passes the first version check, but only 'B' to 'E' get through the branches at the end. The
// structure behind the header depends on both version and file code and has to be consumed here,
// because the page titles follow it.
void TParamFileSubOrv::ReadWrenHeader(BYTE* pRaw)
{
    BYTE h[kWrenHeaderSize];
    ReadItem(h, kWrenHeaderSize, 60100, "Read error (header of parameters file)");
    if (pRaw != nullptr)
        std::memcpy(pRaw, h, kWrenHeaderSize);
    const BYTE fileCode = h[0];
    if (fileCode != 'Q' && fileCode != 'S')
        Fail(2, 60101, 25, Hex("Bad file code in header: %02XH", fileCode));
    const unsigned char v = h[1];
    if (!((v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z')))
        Fail(2, 60102, 26, Hex("Bad file version in header: %02XH", v));
    m_cVersion = static_cast<char>(v);

    BYTE* info = m_Info;
    info[0] = v;
    std::memcpy(info + 2, h + 2, 2);
    std::memcpy(info + 4, h + 4, 4);
    std::memcpy(info + 8, h + 8, 2);
    info[10] = h[15];
    info[11] = h[16];
    std::memcpy(info + 12, h + 20, 2);
    // Earlier versions get 0xFFFF here in place of the word at offset 22.
    if (v >= 'E')
        std::memcpy(info + 14, h + 22, 2);
    else
        PutWord(info + 14, 0xFFFF);
    std::memcpy(info + 16, h + 24, 4);
    m_nAnalogGroups = h[19];
    m_nPages = h[28];
    m_nEventGroups = h[29];
    info[kInfoPages] = h[28];
    info[kInfoTitles] = h[28];
    info[kInfoEventGroups] = h[29];
    PutWord(info + kInfoFullScale, 2048);
    std::memcpy(info + kInfoName, h + 30, 16);
    Oem(info + kInfoName, 16);

    if (v == 'B') {
        // Version 'B' has no analog groups: the count taken from the header is dropped and state 3
        // of NextWren delivers none. This is why the group count enters m_Info only at the end of
        // the method.
        m_nAnalogGroups = 0;
        if (fileCode == 'Q') {
            BYTE s[22];
            ReadItem(s, 22, 60110, "Read error (information structure of parameters file)");
            std::memcpy(info + kInfoChannels, s + 4, 2);
            std::memcpy(info + 44, s + 2, 2);
        }
    } else if (v >= 'C' && v <= 'E') {
        if (fileCode == 'Q') {
            BYTE s[36];
            ReadItem(s, 36, 60111, "Read error (information structure of parameters file)");
            std::memcpy(info + kInfoChannels, s + 12, 2);
            std::memcpy(info + 44, s + 10, 2);
            std::memcpy(info + 46, s + 30, 2);
        } else {
            BYTE s[8];
            // These bytes are not used; reading them moves the file on to the page titles. The
            // channel count in m_Info stays 0 for this file code.
            ReadItem(s, 8, 60111, "Read error (additional bytes in header of parameters file)");
        }
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "Param file version %c not supported", static_cast<char>(v));
        Fail(2, 60112, 26, text);
    }
    info[kInfoAnalogGroups] = static_cast<BYTE>(m_nAnalogGroups);
}

void TParamFileSubOrv::ReadLarkHeader(BYTE* pRaw)
{
    BYTE h[kLarkHeaderSize];
    ReadItem(h, kLarkHeaderSize, 60120, "Read error (header of parameters file)");
    if (pRaw != nullptr)
        std::memcpy(pRaw, h, kLarkHeaderSize);
    // Bit 7 is not part of the file code, so 0x85 is accepted as code 5.
    const BYTE fileCode = h[0] & 0x7F;
    if (fileCode <= 4)
        Fail(2, 60121, 25, Hex("Bad file code in header: %02XH", fileCode));
    if (h[1] < 'L')
        Fail(2, 60122, 26, Hex("Bad file version in header: %02XH", h[1]));
    m_cVersion = static_cast<char>(h[1]);
    m_nPages = h[20];
    // The two counts plus 2 give at least two strings, so string 0, which NextLark skips, exists
    // in every file. Counts of 3 and 0 give 5 strings.
    m_nTitleStrings = h[22] + h[23] + 2;
    m_nLarkAnalogs = h[24];
    m_nLarkEvtEntries = h[25];
    m_byLarkEvtGroups = h[26];
    // This count is the divisor when BuildLarkTables rescales to 2048 steps, so it must not become
    // 0.
    unsigned fullScale = 2048;
    if (h[49] == 253)
        fullScale = 640;
    else if (h[49] == 254)
        fullScale = 1950;

    BYTE* info = m_Info;
    info[0] = h[1];
    PutWord(info + kInfoChannels, static_cast<unsigned>(m_nLarkAnalogs));
    info[kInfoAnalogGroups] = 0;
    info[kInfoEventGroups] = h[25];
    info[kInfoPages] = h[20];
    // The sum can reach 512 and the info field is one byte, so it is capped there; m_nTitleStrings
    // keeps the full number for reading.
    info[kInfoTitles] = static_cast<BYTE>(m_nTitleStrings > 255 ? 255 : m_nTitleStrings);
    PutWord(info + kInfoFullScale, fullScale);
}

void TParamFileSubOrv::ReadLarkText(char* text, int size)
{
    ReadItem(text, size, 60220, "Read error (string in parameters file orvLark)");
    CleanLarkText(text, size);
}

// Turns the column-wise arrays of the file into one entry per analog channel and per event group.
// The analog entries imitate the older Wren input structure, so that MakeOldAnalog can convert
// both. Must run once, directly behind the last title string; afterwards the file stands at the
// event texts that state 7 reads.
void TParamFileSubOrv::BuildLarkTables()
{
    if (!m_aAnalogs.empty() || m_bTablesBuilt)
        ::platform::win32::RuntimeAssertFailed("m_aAnalogs == NULL", "ParasorvLib", 564);
    if (!m_aEvtGroups.empty())
        ::platform::win32::RuntimeAssertFailed("m_aEvtGroups == NULL", "ParasorvLib", 565);
    const int a = m_nLarkAnalogs;
    const int n = m_nLarkAnalogs + m_nLarkEvtEntries;
    static const char* const names[8] = {
        "pages",
        "positions (high bytes)",
        "positions (low bytes)",
        "fsCapo",
        "full scale (high bytes)",
        "full scale (low bytes)",
        "scale (high bytes)",
        "scale (low bytes)",
    };
    std::vector<BYTE> arrays[8];
    for (int i = 0; i < 8; ++i) {
        // The first four arrays cover analog channels and event groups together, the analogs
        // first; the other four exist for analog channels only.
        const int count = i < 4 ? n : a;
        // The extra element keeps data() a usable pointer when the count is 0.
        arrays[i].resize(static_cast<size_t>(count) + 1);
        ReadItem(arrays[i].data(), count, 60010 + i,
                 std::string("Read error (array of ") + names[i] + " in parameters file orvLark)");
    }
    const unsigned fsCount = GetWord(m_Info + kInfoFullScale);
    // Built locally, so that a failure leaves no partial table behind.
    std::vector<AnalogEntry> analogs(static_cast<size_t>(a));
    std::vector<EventGroupEntry> groups(static_cast<size_t>(m_nLarkEvtEntries));
    for (int i = 0; i < n; ++i) {
        // Positions have 12 bits; the upper half of the high byte is masked off. Bytes 0x11 and
        // 0x40 give 1 * 256 + 64 = 320, which at a full-scale count of 640 is stored as 320 * 2048
        // / 640 = 1024.
        const unsigned position = (arrays[1][i] & 0x0F) * 256u + arrays[2][i];
        if (i < a) {
            AnalogEntry& s = analogs[static_cast<size_t>(i)];
            s.fill(0);
            s[0] = 1;
            s[3] = arrays[0][i];
            const BYTE capo = arrays[3][i] & 0x30;
            // Translates the two bits into the polarity codes that MakeOldAnalog expects: 1
            // positive only, 2 negative only, 0 both directions.
            s[4] = capo == 0x20 ? 1 : capo == 0x10 ? 2 : 0;
            const unsigned fullScale = arrays[4][i] * 256u + arrays[5][i];
            const unsigned scale = arrays[6][i] * 256u + arrays[7][i];
            PutWord(&s[6], position * 2048u / fsCount);
            PutWord(&s[8], fullScale * 2048u / fsCount);
            // Stores scale as a fraction of full scale in 1/65535 steps: 500 of 1000 gives 32767.
            // The largest product, 65535 * 65535, still fits 32 unsigned bits. A full scale of 0
            // stores 0, which MakeOldAnalog reports as kFlagNoScale.
            PutWord(&s[10], fullScale != 0 ? scale * 65535u / fullScale : 0u);
        } else {
            EventGroupEntry& g = groups[static_cast<size_t>(i - a)];
            g.fill(0);
            g[0] = arrays[0][i];
            PutWord(&g[2], position * 2048u / fsCount);
        }
    }
    // The texts lie in three runs: names of the analog channels, names of the event groups, then
    // units of the analog channels. The loops must keep this order.
    for (AnalogEntry& s : analogs)
        ReadLarkText(reinterpret_cast<char*>(&s[16]), kLarkTextSize);
    for (EventGroupEntry& g : groups)
        ReadLarkText(reinterpret_cast<char*>(&g[4]), kLarkTextSize);
    for (AnalogEntry& s : analogs)
        ReadLarkText(reinterpret_cast<char*>(&s[32]), kLarkTextSize);
    m_aAnalogs = std::move(analogs);
    m_aEvtGroups = std::move(groups);
    // Needed besides the tables themselves, since a file without analog channels and event groups
    // leaves both empty after a successful run.
    m_bTablesBuilt = true;
}

// Packs the item kind into the low word, the structure code into bits 16 to 23 and the current
// flags into bits 24 to 31. Kind 3, code 6 and flags 1 would give 0x01060003.
DWORD TParamFileSubOrv::Result(int kind, BYTE code) const
{
    return static_cast<DWORD>(kind) | (static_cast<DWORD>(code) << 16) |
           (static_cast<DWORD>(m_byFlags) << 24);
}

// Delivers one item per call and says by the result what pDestBuf holds. The buffer must have room
// for kItemSize bytes; it is cleared first, so fields an item does not fill read as 0. From state
// 0 the header is read at the current file position without a block search; calling GetHeader
// first does the search.
DWORD TParamFileSubOrv::ReadConfiguration(BYTE* pDestBuf, BYTE* pRaw)
{
    ORV_RUNTIME_ASSERT(pDestBuf);
    m_nLastErrorCode = 0;
    std::memset(pDestBuf, 0, kItemSize);
    return IsLark() ? NextLark(pDestBuf, pRaw) : NextWren(pDestBuf, pRaw);
}

// State machine over the file order: 0 header, 1 page titles, 2 event groups, 3 analog groups,
// then 4 block start and 5 its inputs in turn, 9 end. A return delivers an item; a break goes
// round the loop into the next state within the same call.
DWORD TParamFileSubOrv::NextWren(BYTE* out, BYTE* raw)
{
    for (;;) {
        switch (m_nState) {
        case 0:
            ReadHeader(raw);
            std::memcpy(out, m_Info, kInfoSize);
            m_nState = 1;
            m_nIndex = 0;
            return Result(kHeader, 0);
        case 1:
            ORV_RUNTIME_ASSERT(m_bHeadOk);
            if (m_nIndex < m_nPages) {
                // The byte behind the 128 title characters is consumed too and then replaced by
                // zero, because OemToCharA needs a terminated string.
                ReadItem(out, kTitleSize + 1, 60150, "Read error (page title in parameters file)");
                if (raw != nullptr)
                    std::memcpy(raw, out, kTitleSize);
                out[kTitleSize] = 0;
                OemToCharA(reinterpret_cast<const char*>(out), reinterpret_cast<char*>(out));
                ++m_nIndex;
                return Result(kPageTitle, 0);
            }
            m_nState = 2;
            m_nIndex = 0;
            break;
        case 2:
            if (m_nIndex < m_nEventGroups) {
                ReadItem(out, 20, 60160, "Read error (event group in parameters file)");
                // The raw copy is taken before masking and character conversion, so it shows the
                // bytes as they are in the file.
                if (raw != nullptr)
                    std::memcpy(raw, out, 20);
                out[0] &= 0x1F;
                Oem(out + 4, 16);
                ++m_nIndex;
                return Result(kEventGroup, 0);
            }
            m_nState = 3;
            m_nIndex = 0;
            break;
        case 3:
            if (m_nIndex < m_nAnalogGroups) {
                ReadItem(out, 22, 60170, "Read error (analog group in parameters file)");
                if (raw != nullptr)
                    std::memcpy(raw, out, 22);
                Oem(out + 6, 16);
                ++m_nIndex;
                return Result(kAnalogGroup, 0);
            }
            // Both counters are raised before use, so the first input gets number 0. They run on
            // across blocks.
            m_nChannelCounter = -1;
            m_nInputCounter = -1;
            m_nState = 4;
            m_nIndex = 0;
            break;
        case 4: {
            BYTE code;
            ReadItem(&code, 1, 60180, "Read error (ramctrl code byte in parameters file)");
            // Code 255 stands in place of a further block and ends the list.
            if (code == 255) {
                m_nState = 9;
                break;
            }
            m_byRamCtrl = code;
            m_byFlags =
                static_cast<BYTE>((code != 254 ? kFlagRecorded : 0) | (code == 253 ? kFlagSpecial : 0));
            ReadItem(&m_byMulDex, 1, 60181, "Read error (muldex code byte in parameters file)");
            out[0] = m_byRamCtrl;
            out[1] = m_byMulDex;
            out[2] = m_byFlags;
            if (raw != nullptr) {
                raw[0] = m_byRamCtrl;
                raw[1] = m_byMulDex;
            }
            m_nState = 5;
            m_nIndex = 0;
            return Result(kBlockStart, 0);
        }
        case 5: {
            const DWORD r = ReadInput(out, raw);
            if (r != 0xFFFFFFFFu)
                return r;
            // The block is finished but there is nothing to deliver, so the loop continues with
            // the next block start.
            m_nState = 4;
            break;
        }
        // The state stays at 9, so further calls keep returning kEnd.
        case 9: return Result(kEnd, 0);
        default: m_nState = 9; ORV_RUNTIME_ASSERT(FALSE);
        }
    }
}

// One input structure; 0xFFFFFFFF at the end of the block (code 127).
DWORD TParamFileSubOrv::ReadInput(BYTE* out, BYTE* raw)
{
    // Zeroed so that bytes behind a short structure are defined. The returned codes stay below
    // 128, so a Result value cannot be mistaken for the end mark 0xFFFFFFFF.
    BYTE s[64] = {};
    ReadItem(s, 1, 60200, "Read error (input structure code byte in parameters file)");
    const BYTE asRead = s[0];
    // Bit 7 is stripped for the choice of structure and in the output, while the raw copy and the
    // error text keep the byte as read.
    const BYTE code = asRead & 0x7F;
    const int size = InputSize(code, m_cVersion);
    if (size == 0)
        Fail(2, 60201, 23, Hex("Bad input structure code in parameters file: %02XH", asRead));
    if (code == 127)
        return 0xFFFFFFFFu;
    ReadItem(s + 1, size - 1, 60202, "Read error (input structure in parameters file)");
    if (raw != nullptr)
        std::memcpy(raw, s, static_cast<size_t>(size));
    s[0] = code;
    const BYTE muldex = m_nModelKind == ORV_TYPE_WREN ? m_byMulDex : 255;
    switch (code) {
    case 0: {
        const WORD word = GetWord(s + 2);
        // Recorded inputs must carry consecutive channel numbers: the third one in the file must
        // hold 2. Inputs that are not recorded must hold 0xFFFF and do not advance the channel
        // counter. The structures that follow take over the counters set here.
        if (m_byFlags & kFlagRecorded) {
            ++m_nChannelCounter;
            if (word != static_cast<WORD>(m_nChannelCounter))
                Fail(2, 60000, 1, "");
        } else if (word != 0xFFFF) {
            Fail(2, 60001, 1, "");
        }
        ++m_nInputCounter;
        std::memcpy(out, s, 4);
        PutLong(out + 4, m_nInputCounter);
        break;
    }
    case 1:
    case 6:
        // From 'D' on the structure already has the output layout; earlier ones must have gain,
        // offset and limits computed.
        if (m_cVersion >= 'D')
            MakeNewAnalog(s, code, out);
        else
            MakeOldAnalog(s, size, code, out);
        break;
    case 2:
        std::memcpy(out, s, 22);
        Oem(out + 6, 16);
        out[22] = m_byFlags;
        out[23] = m_byRamCtrl;
        out[24] = muldex;
        PutLong(out + 26, m_nChannelCounter);
        PutLong(out + 30, m_nInputCounter);
        break;
    case 4:
        if (m_cVersion == 'B') {
            std::memcpy(out, s, 34);
            // Version 'B' lacks the last word of this structure; 0xFFFF fills its place so the
            // output has one layout.
            PutWord(out + 34, 0xFFFF);
        } else {
            std::memcpy(out, s, 36);
        }
        PutLong(out + 36, m_nInputCounter);
        break;
    case 5:
        std::memcpy(out, s, 24);
        Oem(out + 8, 16);
        out[24] = m_byFlags;
        out[25] = m_byRamCtrl;
        out[26] = muldex;
        PutLong(out + 28, m_nChannelCounter);
        PutLong(out + 32, m_nInputCounter);
        break;
    case 8:
        // Both flags together occur only in a block with control code 253, so this structure is
        // refused elsewhere.
        if (!(m_byFlags & kFlagSpecial))
            Fail(2, 60005, 1, "");
        if (!(m_byFlags & kFlagRecorded))
            Fail(2, 60006, 1, "");
        std::memcpy(out, s, 50);
        Oem(out + 6, 16);
        Oem(out + 22, 6);
        out[50] = m_byFlags;
        PutLong(out + 52, m_nChannelCounter);
        PutLong(out + 56, m_nInputCounter);
        PutPolarityValues(out + 60, s[3]);
        break;
    default: break;
    }
    return Result(kInput, code);
}

// Copies the 56 bytes and appends flags, codes and counters at the same offsets as MakeOldAnalog.
// The polarity byte sits at offset 4 for code 1 and at 5 for code 6.
void TParamFileSubOrv::MakeNewAnalog(const BYTE* s, BYTE code, BYTE* out)
{
    std::memcpy(out, s, 56);
    Oem(out + 8, 16);
    Oem(out + 24, 6);
    out[56] = m_byFlags;
    out[57] = m_byRamCtrl;
    out[58] = m_nModelKind == ORV_TYPE_WREN ? m_byMulDex : 255;
    PutLong(out + 60, m_nChannelCounter);
    PutLong(out + 64, m_nInputCounter);
    PutPolarityValues(out + 68, code == 1 ? s[4] : s[5]);
}

// Converts the older analog structure, from a Wren file or built by BuildLarkTables, into the
// newer layout. The input range comes from the number in front of the unit text, and gain and
// offset are derived from it. The output buffer must be zeroed beforehand, since short units are
// not padded here.
void TParamFileSubOrv::MakeOldAnalog(const BYTE* s, int size, BYTE code, BYTE* out)
{
    const unsigned w8 = GetWord(s + 8);
    const unsigned w10 = GetWord(s + 10);
    const int w12 = static_cast<int16_t>(GetWord(s + 12));
    const BYTE polarity = code == 1 ? s[4] : s[5];

    std::memcpy(out, s, 4);
    out[4] = code == 1 ? 0 : s[4];
    out[5] = 0;
    std::memcpy(out + 6, s + 6, 2);
    std::memcpy(out + 8, s + 16, 16);

    // The number at the front of the unit field (16 characters).
    const char* unitText = reinterpret_cast<const char*>(s + 32);
    char number[41];
    int digits = 0;
    int i = 0;
    // Blanks are skipped even between digits, so "1 000 A" gives the number 1000 and leaves i at
    // the unit "A".
    for (; i < kLarkTextSize; ++i) {
        const char c = unitText[i];
        if (c == ' ')
            continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (digits < 40)
                number[digits++] = c;
            continue;
        }
        break;
    }
    number[digits] = '\0';
    double x = digits > 0 ? std::strtod(number, nullptr) : 0.0;
    char* unit = reinterpret_cast<char*>(out + 24);
    // Without a usable number the range becomes 100 % and the unit text of the file is not taken
    // over.
    if (x == 0.0) {
        x = 100.0;
        unit[0] = '%';
    } else {
        for (int k = 0; k < 6 && i + k < kLarkTextSize && unitText[i + k] != '\0'; ++k)
            unit[k] = unitText[i + k];
    }

    // Applies the 1/65535 fraction to the full scale, rounding down: 1000 and 32767 give 499. The
    // unsigned product cannot overflow 32 bits.
    PutWord(out + 30, w8 * w10 / 65535u);

    float minimum = 0.0f;
    float maximum = 0.0f;
    const float ax = static_cast<float>(std::fabs(x));
    // A range of 200 becomes -200..200 for code 0, 0..200 for 1 and -200..0 for 2. Other codes
    // follow the sign of the number.
    switch (polarity) {
    case 0:
        minimum = -ax;
        maximum = ax;
        break;
    case 1: maximum = ax; break;
    case 2: minimum = -ax; break;
    default:
        if (x >= 0)
            maximum = static_cast<float>(x);
        else
            minimum = static_cast<float>(x);
        break;
    }
    float gain = 0.0f;
    float offset = 0.0f;
    // Avoids a division by zero: gain and offset stay 0 and the flag marks the channel. It must be
    // settled before out[56] is written and before the caller builds its Result from m_byFlags.
    if (w10 == 0) {
        m_byFlags |= kFlagNoScale;
    } else {
        m_byFlags &= static_cast<BYTE>(~kFlagNoScale);
        // With x = 200 and w10 = 65535 the gain is 200 / 2047, about 0.0977; half of w10 doubles
        // it. For w12 = 10 the offset is about -0.977, so that a value of 10 comes out as 0.
        gain = static_cast<float>(x * 65535.0 / (static_cast<double>(w10) * 2047.0));
        offset = static_cast<float>(-w12) * gain;
    }
    PutFloat(out + 32, gain);
    PutFloat(out + 36, offset);
    PutFloat(out + 40, minimum);
    PutFloat(out + 44, maximum);
    // The 48-byte structure of version 'B' ends before these four bytes, so they stay 0 in its
    // output.
    if (size >= 56)
        std::memcpy(out + 48, s + 48, 4);
    if (code == 1) {
        out[52] = 0;
        out[53] = out[54] = out[55] = 255;
    } else {
        out[52] = out[53] = out[54] = out[55] = 255;
    }
    Oem(out + 8, 16);
    Oem(out + 24, 6);
    out[56] = m_byFlags;
    out[57] = m_byRamCtrl;
    out[58] = m_nModelKind == ORV_TYPE_WREN ? m_byMulDex : 255;
    PutLong(out + 60, m_nChannelCounter);
    PutLong(out + 64, m_nInputCounter);
}

// Same scheme as NextWren with another order: 0 header, 1 page titles, 6 analog channels, 2 event
// groups, 7 single events, 9 end. States 6 and 2 deliver from the tables in memory; state 7 reads
// its texts from the file again.
DWORD TParamFileSubOrv::NextLark(BYTE* out, BYTE* raw)
{
    static const char* const kStringError = "Read error (string in parameters file orvLark)";
    for (;;) {
        switch (m_nState) {
        case 0:
            ReadHeader(raw);
            std::memcpy(out, m_Info, kInfoSize);
            m_nState = 1;
            m_nIndex = 0;
            return Result(kHeader, 0);
        case 1: {
            ORV_RUNTIME_ASSERT(m_bHeadOk);
            char title[kTitleSize];
            // The flag keeps string 0 from being skipped again, as this state is entered anew for
            // each page.
            if (!m_bTitleZeroRead) {
                // String 0 is not a page title.
                ReadItem(title, kTitleSize, 60220, kStringError);
                m_bTitleZeroRead = true;
            }
            if (m_nIndex < m_nPages) {
                // Page n has string n + 1; pages without a string get an empty title.
                if (m_nIndex + 1 < m_nTitleStrings) {
                    ReadItem(title, kTitleSize, 60220, kStringError);
                    if (raw != nullptr)
                        std::memcpy(raw, title, kTitleSize);
                    CleanLarkText(title, kTitleSize);
                    std::memcpy(out, title, kTitleSize);
                }
                ++m_nIndex;
                return Result(kPageTitle, 0);
            }
            // Consumes strings beyond the pages, because the arrays follow directly. With 3 pages
            // and 5 strings, 1 to 3 are titles and string 4 is skipped here.
            for (int k = m_nPages + 1; k < m_nTitleStrings; ++k)
                ReadItem(title, kTitleSize, 60220, kStringError);
            m_nState = 6;
            m_nIndex = 0;
            m_nChannelCounter = -1;
            BuildLarkTables();
            break;
        }
        case 6:
            // State 6 is set before the tables are built, so this catches a call that follows a
            // failed build.
            ORV_RUNTIME_ASSERT(m_bTablesBuilt);
            if (m_nIndex < m_nLarkAnalogs) {
                const AnalogEntry& s = m_aAnalogs[static_cast<size_t>(m_nIndex)];
                ++m_nChannelCounter;
                m_byFlags = kFlagRecorded;
                m_byRamCtrl = 255;
                m_byMulDex = 255;
                // The flags and codes above must be set first, as they are copied into the output.
                // The raw copy below is the rebuilt table entry, not bytes of the file.
                MakeOldAnalog(s.data(), static_cast<int>(s.size()), 1, out);
                if (raw != nullptr)
                    std::memcpy(raw, s.data(), s.size());
                ++m_nIndex;
                return Result(kLarkAnalog, 0);
            }
            // Clears a kFlagNoScale left by the last analog channel, which would otherwise show up
            // in the results of the event groups.
            m_byFlags = kFlagRecorded;
            m_nState = 2;
            m_nIndex = 0;
            break;
        case 2:
            ORV_RUNTIME_ASSERT(m_bTablesBuilt);
            // The group count and the table size come from different header bytes; a larger count
            // would index beyond m_aEvtGroups.
            if (m_byLarkEvtGroups > m_nLarkEvtEntries)
                Fail(2, 60020, 23, "Bad number of event groups in parameters file orvLark");
            if (m_nIndex < m_byLarkEvtGroups) {
                const EventGroupEntry& g = m_aEvtGroups[static_cast<size_t>(m_nIndex)];
                std::memcpy(out, g.data(), g.size());
                if (raw != nullptr)
                    std::memcpy(raw, g.data(), g.size());
                ++m_nIndex;
                return Result(kEventGroup, 0);
            }
            m_nState = 7;
            m_nIndex = 0;
            break;
        case 7:
            // Each group has eight events, and the record is laid out like the Wren structure of
            // code 2. Index 43 is group 5, bit 3: out[2] = 14, out[3] = 6, out[4] = 3, and the
            // number at offset 26 is 1 * 8 + 3 = 11. That number repeats for the four groups
            // sharing the same group / 4; out[2] tells them apart.
            if (m_nIndex < 8 * m_byLarkEvtGroups) {
                const int group = m_nIndex / 8;
                const int bit = m_nIndex % 8;
                out[0] = 2;
                out[2] = static_cast<BYTE>(15 - (group % 4));
                out[3] = static_cast<BYTE>(group + 1);
                out[4] = static_cast<BYTE>(bit);
                ReadLarkText(reinterpret_cast<char*>(out + 6), kLarkTextSize);
                out[22] = kFlagRecorded;
                out[23] = 255;
                out[24] = 255;
                PutLong(out + 26, (group / 4) * 8 + bit);
                PutLong(out + 30, m_nInputCounter);
                if (raw != nullptr)
                    std::memcpy(raw, out, kDigitalRecordSize);
                m_byFlags = kFlagRecorded;
                ++m_nIndex;
                return Result(kLarkEvent, 0);
            }
            m_nState = 9;
            break;
        case 9: return Result(kEnd, 0);
        // The state is set before the assertion, so if that returns, the loop ends with kEnd.
        default: m_nState = 9; ORV_RUNTIME_ASSERT(FALSE);
        }
    }
}
