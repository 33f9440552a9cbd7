#include "src/cpp/tc57/Tc57Frames.h"

#include <zlib.h>

#include <array>
#include <cctype>

namespace {

// The reflected 0xA001 table, with the recorder's own value in entry 248.
constexpr std::array<uint16_t, 256> MakeCrc16Table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    t[248] = 0x8281;
    return t;
}

// The CCITT 0x1021 table, most significant bit first.
constexpr std::array<uint16_t, 256> MakeCcittTable()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
        t[i] = c;
    }
    return t;
}

// The reflected 0xEDB88320 table.
constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr std::array<uint16_t, 256> kCcittTable = MakeCcittTable();
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

static_assert(kCrc16Table[1] == 0xC0C1 && kCrc16Table[248] == 0x8281, "frame check table");
static_assert(kCcittTable[1] == 0x1021, "CCITT table");
static_assert(kCrc32Table[1] == 0x77073096u, "CRC-32 table");

// One row per text id 45000 .. 45060.
constexpr TInstructionRow kRows[TC57_INSTRUCTION_COUNT] = {
    {0x01, 'S', 0, true},  // 45000 "Send Disconnect:"
    {0x09, 'S', 0, true},  // 45001 "Send Reset Acquis:"
    {0x0A, 'S', 0, true},  // 45002 "Acknowledge auto-call:"
    {0xA9, 'S', 0, true},  // 45003 poll (even blocks)
    {0xB9, 'S', 0, true},  // 45004 poll (odd blocks)
    {0x00, '-', 0, true},  // 45005
    {0x00, '-', 0, true},  // 45006
    {0x89, 'P', 3, true},  // 45007 "Ask Aquis.:"
    {0xC9, 'P', 1, true},  // 45008 "Ask Params:"
    {0xC9, 'P', 4, true},  // 45009 "Ask Params:" with a revision
    {0x29, 'P', 1, true},  // 45010 "Ask Directory:"
    {0xC8, '-', 0, true},  // 45011 "Send Params:"
    {0x58, 'P', 2, true},  // 45012 "Init Origin:"
    {0x68, 'P', 1, true},  // 45013 "Init Remote:"
    {0x41, 'P', 1, true},  // 45014 "Ask Soft version:"
    {0x25, 'P', 1, true},  // 45015 "Ask Modem strings:"
    {0x24, 'P', 1, true},  // 45016 "Send Modem strings:"
    {0x27, 'P', 1, true},  // 45017 "Ask Auto-call table:"
    {0x26, 'P', 1, true},  // 45018 "Send Auto-call table:"
    {0x2B, 'P', 1, true},  // 45019 "Ask Operators table:"
    {0x2A, 'P', 1, true},  // 45020 "Send Operators table:"
    {0x21, 'P', 1, true},  // 45021 "Ask Date and Time:"
    {0x20, 'P', 1, true},  // 45022 "Send Date and Time:"
    {0x23, 'P', 1, true},  // 45023 "Ask Config files:"
    {0x22, 'P', 1, true},  // 45024 "Send Config files:"
    {0x2C, 'P', 2, true},  // 45025 "Release faults:"
    {0x2F, 'P', 1, true},  // 45026 "Ask Status:"
    {0x61, 'P', 1, true},  // 45027 "Ask Calibration data:"
    {0x60, 'P', 1, true},  // 45028 "Send Calibration data:"
    {0xE0, 'P', 1, true},  // 45029 "Send Sensor description:"
    {0xE1, 'P', 1, true},  // 45030 "Ask Sensor description:"
    {0xE2, 'P', 1, true},  // 45031 "Send Sensor code:"
    {0xE3, 'P', 1, true},  // 45032 "Send Sensor map:"
    {0x00, '-', 0, false}, // 45033 (no instruction)
    {0x00, '-', 0, false}, // 45034 (no instruction)
    {0xE6, 'P', 1, true},  // 45035 "Ask File versions:"
    {0xEC, 'P', 1, true},  // 45036 "Ask Sensor Code:"
    {0xED, 'P', 1, true},  // 45037 "Ask Sensor Map:"
    {0xEE, 'P', 1, true},  // 45038 "Ask Event Log:" (or 4 data bytes)
    {0xC4, 'P', 1, true},  // 45039 "Send Time table:"
    {0xC5, 'P', 1, true},  // 45040 "Get Time table:"
    {0x63, 'P', 1, true},  // 45041 "Send PQ params:"
    {0x43, 'P', 1, true},  // 45042 "Get PQ params:"
    {0x62, 'P', 1, true},  // 45043 "Send PQ code:"
    {0x42, 'P', 1, true},  // 45044 "Get PQ code:"
    {0x05, 'D', 0, true},  // 45045 "Open session:"
    {0xE8, 'D', 8, true},  // 45046 "Set samples limits:"
    {0xE9, 'D', 6, true},  // 45047 "Set date limits:"
    {0xEA, 'D', 8, true},  // 45048 "Set groups:"
    {0x00, 'D', 6, true},  // 45049 "Set Time:"
    {0x44, 'D', 4, true},  // 45050 "Get PQ periodic data:"
    {0x00, 'C', 0, true},  // 45051 block control, even blocks
    {0x10, 'C', 0, true},  // 45052 block control, odd blocks
    {0x00, 'R', 0, true},  // 45053 "Set Run mode:"
    {0x01, 'R', 0, true},  // 45054 "Set Idle mode:"
    {0x02, 'R', 3, true},  // 45055 "Remote start:"
    {0x07, 'R', 7, true},  // 45056 "Send speed & prefault:"
    {0x0E, 'R', 0, true},  // 45057 "Clear all files:"
    {0x10, 'R', 3, true},  // 45058 "Erase some faults:"
    {0x11, 'R', 0, true},  // 45059 "Erase records between dates:"
    {0x13, 'R', 1, true},  // 45060 "Init HDU check:"
};

} // namespace

const TInstructionRow* Tc57Row(int id)
{
    if (id < IDS_TC57_FIRST || id > IDS_TC57_LAST)
        return nullptr;
    return &kRows[id - IDS_TC57_FIRST];
}

uint16_t Crc16Update(uint8_t byte, uint16_t crc)
{
    return static_cast<uint16_t>(kCrc16Table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

uint16_t CrcCcittUpdate(uint8_t byte, uint16_t crc)
{
    return static_cast<uint16_t>(kCcittTable[(crc >> 8) & 0xFF] ^ (crc << 8) ^ byte);
}

uint32_t Crc32Update(uint8_t byte, uint32_t crc)
{
    return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint16_t CrcCcittUpdate(const uint8_t* bytes, size_t size, uint16_t crc)
{
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>(kCcittTable[(crc >> 8) & 0xFF] ^ (crc << 8) ^ bytes[i]);
    return crc;
}

uint32_t Crc32Update(const uint8_t* bytes, size_t size, uint32_t crc)
{
    // zlib's CRC-32 is the same code, eight bytes at a time; it takes and
    // gives the register inverted.
    return ~static_cast<uint32_t>(::crc32_z(~crc & 0xFFFFFFFFu, bytes, size));
}

uint16_t Crc16TableEntry(int index)
{
    return kCrc16Table[static_cast<size_t>(index) & 0xFF];
}

int Tc57FillFrame(int kind, uint8_t* buffer, uint8_t address)
{
    uint16_t crc = 0;
    if (kind == TC57_FRAME_LONG) {
        const int length = Tc57DataLength(buffer[1]);
        buffer[0] = TC57_LONG_START;
        buffer[2] = buffer[1];
        buffer[3] = TC57_LONG_START;
        buffer[4] = address;
        const int last = 5 + length; // index of the last data byte
        for (int i = 0; i <= last; ++i)
            crc = Crc16Update(buffer[i], crc);
        buffer[last + 1] = static_cast<uint8_t>(crc & 0xFF);
        buffer[last + 2] = static_cast<uint8_t>(crc >> 8);
        buffer[last + 3] = TC57_END;
        return length + TC57_FRAME_OVERHEAD;
    }
    buffer[0] = TC57_SHORT_START;
    buffer[1] = address;
    for (int i = 0; i < 3; ++i)
        crc = Crc16Update(buffer[i], crc);
    buffer[3] = static_cast<uint8_t>(crc & 0xFF);
    buffer[4] = static_cast<uint8_t>(crc >> 8);
    buffer[5] = TC57_END;
    return TC57_SHORT_FRAME_SIZE;
}

int HexDigitValue(char c)
{
    int v = std::toupper(static_cast<unsigned char>(c)) - '0';
    if (v > 9)
        v -= 7;
    return v;
}
