/*
 * Verifies that a sensor-description file still matches the FileID it carries. CheckDescrFile
 * takes the open ini from the store, has ComputeDescrFileSum pass the section lines through
 * AddLineToSum, and compares the hex text of the sum with the stored text. The sum and the list of
 * lines are both carried from one section to the next, so the order of the sections affects the
 * result. Failures are recorded in the store as well as in the return code.
 */
#include "gaugebook/FileCheck.h"

#include <new>
#include <vector>

#include "gaugebook/SensorsDescr.h"
#include "platform/vcl/IniFile.h"

const char kInternalMarker[] = "Harl R&D Internal";

bool IsInternalDescrFile(const TIniFile& ini)
{
    return ini.ReadString("Debug", "Version", "") == kInternalMarker;
}

void AddLineToSum(uint16_t* sum, uint8_t* line, int n, uint8_t key)
{
    // The state restarts for each line, so the mask bytes depend on key and position only.
    uint32_t state = uint32_t(key) * kDescrSumMultiplier1;
    for (int i = 0; i < n; ++i) {
        // The term must be taken before the byte is masked below. With key 0xA7, a first byte 0x41
        // adds 0x41 ^ 0xA7 = 0xE6.
        uint16_t term = uint16_t(uint16_t(line[i] + i) ^ key);
        *sum = uint16_t(*sum + term);
        state = state * kDescrSumMultiplier2 + kDescrSumAddend;
        line[i] = uint8_t(line[i] ^ (state >> 24));
    }
}

uint16_t ComputeDescrFileSum(const TIniFile& ini)
{
    uint16_t sum = 0;
    std::vector<std::string> sections;
    try {
        ini.ReadSections(sections);
    } catch (const std::bad_alloc&) {
        ThrowLogException(0, 64114, SENS_CAUSE_DATA);
    }
    // The working list is never cleared: each section's listing merges into
    // what the earlier sections left there (altered by their passes).
    std::vector<std::string> work;
    for (const std::string& name : sections) {
        if (name == "Debug" || name == "Translation" || name == "Check")
            continue;
        try {
            ini.ReadSectionValues(name, work);
        } catch (const std::bad_alloc&) {
            ThrowLogException(0, 64115, SENS_CAUSE_DATA);
        }
        for (std::string& line : work)
            AddLineToSum(&sum, reinterpret_cast<uint8_t*>(&line[0]), int(line.size()), kDescrSumKey);
    }
    return sum;
}

// out must hold 2 * count + 1 characters.
void BytesToHex(char* out, const uint8_t* data, int count, bool highFirst)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        uint8_t b = data[highFirst ? count - 1 - i : i];
        *out++ = digits[b >> 4];
        *out++ = digits[b & 15];
    }
    *out = '\0';
}

std::string FormatDescrFileSum(uint16_t sum)
{
    // Splitting by shifts keeps the text independent of the machine's byte order: 0x0A3F gives
    // "0a3f".
    const uint8_t bytes[2] = {uint8_t(sum & 0xff), uint8_t(sum >> 8)};
    char text[5];
    BytesToHex(text, bytes, 2, true);
    return text;
}

uint8_t TFileCheck::CheckDescrFile()
{
    TIniFile* ini = m_pStore->GetIni();
    if (!ini) {
        m_pStore->SetError(SENS_LOG_CALL, 64113, SENS_CAUSE_NOT_OPEN, -1);
        return 1;
    }
    try {
        std::string fileId = ini->ReadString("Check", "FileID", "");
        // A FileID takes precedence over the internal marker, so 255 is possible only without one.
        if (!fileId.empty()) {
            if (FormatDescrFileSum(ComputeDescrFileSum(*ini)) == fileId)
                return 0;
            m_pStore->SetError(SENS_LOG_ERROR, 64112, SENS_CAUSE_DATA, -1);
            return 1;
        }
        if (IsInternalDescrFile(*ini)) {
            m_pStore->SetError(SENS_LOG_WARNING, 64110, SENS_CAUSE_FILE_ID, -1);
            return 255;
        }
        m_pStore->SetError(SENS_LOG_ERROR, 64111, SENS_CAUSE_DATA, -1);
        return 1;
    } catch (const CLogException& e) {
        m_pStore->SetErrorFromLogException(e);
    } catch (...) {
        m_pStore->SetError(SENS_LOG_CALL, 64114, SENS_CAUSE_DATA, -1);
    }
    return 1;
}
