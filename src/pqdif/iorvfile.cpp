/*
 * Gives the recorder's file classes their shared reading by absolute offset, default answers for a
 * temporary file, and the decoding of the device's nine-byte clock. The base class owns the handle
 * from constructor to destructor, and failures surface as exceptions carrying the caller's text.
 */
#include "src/pqdif/iorvfile.h"

#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Path.h"

#include <sys/stat.h>

namespace HarlVontar {

IOrvFile::IOrvFile(const std::string& fileName, bool open) : m_FileName(fileName)
{
    if (!open)
        return;
    m_File = std::fopen(platform::win32::ResolvePath(fileName).c_str(), "rb");
    if (m_File == nullptr)
        throw InvalidFile("Cannot open file " + fileName);
    // On POSIX systems fopen can open a directory for reading, so the type is checked here and not
    // left to the first read.
    struct stat st {};
    if (::fstat(::fileno(m_File), &st) != 0 || S_ISDIR(st.st_mode)) {
        // The destructor does not run when the constructor throws, so the handle must be closed
        // here.
        std::fclose(m_File);
        m_File = nullptr;
        throw InvalidFile("Cannot open file " + fileName);
    }
    CORVANE_TRACE('d') << fileName << " opened";
}

IOrvFile::~IOrvFile()
{
    if (m_File != nullptr) {
        std::fclose(m_File);
        CORVANE_TRACE('d') << m_FileName << " closed";
    }
}

void IOrvFile::ReadAt(uint64_t offset, void* buffer, size_t size, const std::string& text)
{
    // Each read seeks first, so calls may come in any order. A short read counts as a failure.
    if (m_File == nullptr || ::fseeko(m_File, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(buffer, 1, size, m_File) != size)
        throw FileReadFailed(text);
}

uint64_t IOrvFile::FileSize(const std::string& text)
{
    struct stat st {};
    if (m_File == nullptr || ::fstat(::fileno(m_File), &st) != 0 || st.st_size < 0)
        throw FileReadFailed(text);
    return static_cast<uint64_t>(st.st_size);
}

IOrvTemporaryFile::IOrvTemporaryFile(const std::string& fileName, bool open) : IOrvFile(fileName, open) {}

TChannelTimeInfo IOrvTemporaryFile::GetChannelTime(uint32_t)
{
    // One time record answers for every channel number.
    return m_ChannelTime;
}

double IOrvTemporaryFile::GetChannelStartDate(uint32_t)
{
    return m_ChannelTime.StartDate;
}

double IOrvTemporaryFile::ReadTriggerTime()
{
    // The decoded parts serve only the trace; the caller gets the date-time with its full
    // fraction.
    double t = GetChannelStartDate(0);
    unsigned short y, mo, d, h, mi, s, ms;
    Sysutils::DecodeDate(t, y, mo, d);
    Sysutils::DecodeTime(t, h, mi, s, ms);
    char text[64];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", d, mo, y, h, mi, s);
    CORVANE_TRACE('d') << "TriggerTime: " << text;
    return GetChannelStartDate(0);
}

bool IOrvTemporaryFile::GetChannelSamples(uint32_t, std::vector<int16_t>&)
{
    return false;
}

bool IOrvTemporaryFile::HasChannel(uint16_t)
{
    return true;
}

int32_t IOrvTemporaryFile::GetTriggerMethodID()
{
    return m_TriggerMethodID;
}

IOrvConfigurationFile::IOrvConfigurationFile(const std::string& fileName, bool open)
    : IOrvFile(fileName, open)
{}

double DecodeDeviceTime(const uint8_t b[9])
{
    System::TDateTime date = Sysutils::EncodeDate(static_cast<unsigned short>(1900 + b[0]), b[1], b[2]);
    // Hundredths, hundreds of microseconds and microseconds of the second:
    // the clock's whole resolution, which the date-time's fraction carries.
    // Each pair of digits holds 0 to 99; the first is refused by the time's
    // encoding past 99, the other two here, as they would carry into it.
    if (b[7] > 99 || b[8] > 99)
        throw Sysutils::EConvertError("Invalid argument to time encode");
    // Bytes 12, 34, 56 give 123456 microseconds: 123 whole milliseconds go to EncodeTime, and the
    // remaining 456 are added below as a fraction of a day. A first byte of 100 would give 1000
    // milliseconds, which EncodeTime refuses.
    const unsigned micro = 10000u * b[6] + 100u * b[7] + b[8];
    System::TDateTime time =
        Sysutils::EncodeTime(b[3], b[4], b[5], static_cast<unsigned short>(micro / 1000));
    return static_cast<double>(date) + static_cast<double>(time) + (micro % 1000) / 86400.0e6;
}

} // namespace HarlVontar
