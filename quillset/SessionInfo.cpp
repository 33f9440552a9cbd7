/*
 * Answers questions about a session from its session information file: its general data, and how
 * the configuration file versions recorded there compare with the files on disk. TSessionInfoFile
 * loads the fixed-size body into memory and picks versions and fields out of it by offset.
 * TSessionInfo is the shared object in front of it; it holds the two folders and creates the
 * reader when first needed. Open has to come before the session data or a version comparison is
 * asked for, while file names can be had without it. Close drops the reader, so the next session
 * is read afresh.
 */
#include "quillset/SessionInfo.h"

#include <cstring>
#include <new>

#include "quillset/Exceptions.h"
#include "platform/win32/Path.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

const char kSessionFileName[] = "SessionInfo.bin";

int CountBits(uint8_t mask)
{
    int n = 0;
    // Each round clears the lowest bit set: 0x2C becomes 0x28, 0x20 and 0, which counts 3.
    for (; mask != 0; mask &= static_cast<uint8_t>(mask - 1))
        ++n;
    return n;
}

// Makes an unset version word count as 0, so that GetFileVersion reports no version for it.
uint16_t FfffAsZero(uint16_t v)
{
    return v == 0xFFFF ? 0 : v;
}

} // namespace

// Built at the first call and kept until the program ends, so all callers share one open state.
TSessionInfo& TheSessionInfo()
{
    static TSessionInfo instance;
    return instance;
}

// ---------------------------------------------------------------- TSessionInfoFile

TSessionInfoFile::TSessionInfoFile(const std::string& path)
    : TConfigFile(path, FILETYPE_SESSIONINFO, 1), m_Body{}, m_iSubOrvCount(0)
{}

uint16_t TSessionInfoFile::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

// Returns 1 if the file can't be opened or its header doesn't match, but throws if the body is too
// short. The loaded mark is cleared first and set last, so a failure on the way leaves the reader
// unloaded.
int TSessionInfoFile::Load(uint16_t unit)
{
    m_byLoaded = 0;
    if (Open(true) != 0)
        return 1;
    try {
        if (CheckHeader(FILETYPE_SESSIONINFO, unit, 1, 1) != 0) {
            Close();
            return 1;
        }
        uint8_t body[BODY_SIZE];
        // Read into a local buffer, so a short read doesn't leave m_Body half replaced.
        if (Read(body, BODY_SIZE, true) < BODY_SIZE)
            ThrowFileException(62910, 14, -1, m_sFileName);
        std::memcpy(m_Body, body, BODY_SIZE);
        m_iSubOrvCount = CountBits(m_Body[68]);
        m_byLoaded = 1;
    } catch (...) {
        Close();
        throw;
    }
    Close();
    return 0;
}

// Takes the version of a file type from its place in the body. The result is false if the first
// two parts are both 0, which stands for no recorded version.
bool TSessionInfoFile::GetFileVersion(uint32_t typeId, uint16_t unit, TFileVersion& v)
{
    // The result of Load is not looked at: if it returns 1, the body still holds the zeros of the
    // constructor, so a known type gives false below.
    if (!IsLoaded())
        Load(unit);
    if (typeId >= 100000 && typeId <= 100035) {
        const uint32_t pair = typeId - 100000;
        if (pair > 39)
            ThrowLogException(LOGEXC_INTERNAL, 62911, 1);
        // These versions have two parts and take 4 bytes each: type 100003 is pair 3, with its
        // parts at 84 and 86.
        v.part[0] = GetU16(m_Body + 72 + 4 * pair);
        v.part[1] = GetU16(m_Body + 74 + 4 * pair);
        v.part[2] = 0;
        v.part[3] = 0;
    } else if (typeId == FILETYPE_SENSORCODE || typeId == FILETYPE_PQCODE) {
        // The two code versions are interleaved, with their halves 8 bytes apart: one has its
        // parts at 12, 14, 20 and 22, the other at 16, 18, 24 and 26.
        const int at = typeId == FILETYPE_SENSORCODE ? 12 : 16;
        v.part[0] = GetU16(m_Body + at);
        v.part[1] = GetU16(m_Body + at + 2);
        v.part[2] = GetU16(m_Body + at + 8);
        v.part[3] = GetU16(m_Body + at + 10);
    } else if (typeId == FILETYPE_PMUCODE) {
        for (int i = 0; i < 4; ++i)
            v.part[i] = FfffAsZero(GetU16(m_Body + 28 + 2 * i));
    } else {
        ThrowLogException(LOGEXC_INTERNAL, 62912, 1);
    }
    return v.part[0] != 0 || v.part[1] != 0;
}

void TSessionInfoFile::FillSessionInfo(OrvKiteSessionInfo_t& info) const
{
    std::memset(&info, 0, sizeof info);
    for (int i = 0; i < 4; ++i)
        info.usValue[i] = GetU16(m_Body + 36 + 2 * i);
    info.ulValueA = GetU32(m_Body);
    info.ulValueB = GetU32(m_Body + 4);
    info.ulConfigVersion = GetU32(m_Body + 8);
    for (int i = 0; i < 12; ++i)
        info.usCodeVersion[i] = GetU16(m_Body + 12 + 2 * i);
    // The text ends at byte 67 at the latest, just before the mask at 68, and may fill its 24
    // bytes without a NUL.
    const char* text = reinterpret_cast<const char*>(m_Body + 44);
    std::memcpy(info.szText, text, strnlen(text, 24));
    info.ucSubOrvCount = static_cast<uint8_t>(m_iSubOrvCount);
    // Three flags come from byte 69 and two from byte 70, one per bit: 0x05 in byte 69 gives 1, 0,
    // 1.
    info.ucFlag[0] = m_Body[69] & 0x01;
    info.ucFlag[1] = (m_Body[69] >> 1) & 0x01;
    info.ucFlag[2] = (m_Body[69] >> 2) & 0x01;
    info.ucFlag[3] = m_Body[70] & 0x01;
    info.ucFlag[4] = (m_Body[70] >> 1) & 0x01;
}

// ---------------------------------------------------------------- TSessionInfo

namespace {

// Reads a configuration file's header only, for its version.
class TVersionProbe : public TConfigFile {
public:
    TVersionProbe(const std::string& path, uint32_t typeId) : TConfigFile(path, typeId, 1) {}
    uint16_t GetCurrentVersion(uint16_t* minor) override
    {
        if (minor)
            *minor = 0;
        return 1;
    }
};

} // namespace

TSessionInfo::TSessionInfo() : m_bOpen(false), m_usUnit(0) {}

// Leaves m_bOpen and the unit alone; Open and Close set the open mark themselves.
void TSessionInfo::Reset()
{
    m_pReader.reset();
    m_sSessionFolder.clear();
    m_sConfigFolder.clear();
}

// Needs m_sSessionFolder, as the reader gets its path when it is created. Returns null if memory
// runs out, which the callers must test for.
TSessionInfoFile* TSessionInfo::CreateReader()
{
    if (!m_pReader) {
        try {
            m_pReader.reset(new TSessionInfoFile(m_sSessionFolder + kSessionFileName));
        } catch (const std::bad_alloc&) {
            m_pReader.reset();
        }
    }
    return m_pReader.get();
}

// A second open is refused and leaves the first one as it is. The session file is not read here,
// so a missing one shows up in later calls. m_bOpen is set last, so an exception before it leaves
// the session closed.
int TSessionInfo::Open(const char* sessionFolder, const char* configFolder)
{
    if (m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 62900, 15);
        return 1;
    }
    return RunWorker(62900, 1, [&] {
        Reset();
        m_usUnit = 0;
        m_sSessionFolder = platform::win32::FolderPath(sessionFolder);
        m_sConfigFolder = platform::win32::FolderPath(configFolder);
        m_bOpen = true;
        return 0;
    });
}

int TSessionInfo::Close()
{
    if (!m_bOpen)
        return -1;
    m_bOpen = false;
    Reset();
    return 0;
}

int TSessionInfo::GetSessionInfo(OrvKiteSessionInfo_t* info)
{
    // Tells the caller the size to provide, even with no session open.
    if (info == nullptr)
        return ORVKITE_SIZE_SESSION_INFO;
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 62903, 54);
        return 0;
    }
    return RunWorker(62901, 0, [&] {
        TSessionInfoFile* reader = CreateReader();
        if (reader == nullptr) {
            RecordError(ORVKITE_LOG_CALL, 62902, 1);
            return 0;
        }
        // After a failed load the reader stays unloaded, so the next call tries the file again.
        if (!reader->IsLoaded() && reader->Load(m_usUnit) != 0)
            return 0;
        OrvKiteSessionInfo_t out;
        reader->FillSessionInfo(out);
        std::memcpy(info, &out, sizeof out);
        return static_cast<int>(ORVKITE_SIZE_SESSION_INFO);
    });
}

// Any failure, exceptions included, becomes false; GetUpdateConfigInfo reports that as a state of
// its own, not as an error.
bool TSessionInfo::ReadConfigFileVersion(uint32_t typeId, TFileVersion& version)
{
    std::string name;
    if (FileTypeIdToFileName(typeId, name) != 0)
        return false;
    // Six consecutive types lie in the session folder, the others in the configuration folder.
    const bool inSessionFolder = typeId >= FILETYPE_RECCONSOLID1 && typeId <= FILETYPE_RECCONSOLID1 + 5;
    const std::string& folder = inSessionFolder ? m_sSessionFolder : m_sConfigFolder;
    if (folder.empty())
        return false; // the open named no folder for this file
    try {
        TVersionProbe probe(folder + name, typeId);
        probe.SetExceptions(0);
        const int opened = probe.Open(true);
        probe.SetExceptions(1);
        if (opened != 0)
            return false;
        const uint16_t unit = IsCodeFileType(typeId) ? 0 : m_usUnit;
        if (probe.CheckHeader(typeId, unit, 0xFFFF, 0) != 0)
            return false;
        uint16_t v[4];
        probe.GetHeaderVersion(v);
        for (int i = 0; i < 4; ++i)
            version.part[i] = v[i];
        return true;
    } catch (...) {
        return false;
    }
}

// The state is 1 if the session has no recorded version for the file, 2 if it has one but the
// file's own can't be read, and otherwise the result of the comparison. All three return 0; 1
// means the question could not be answered.
int TSessionInfo::GetUpdateConfigInfo(uint8_t kind, int16_t* state, uint32_t* typeId,
                                      uint32_t* recordedVersion)
{
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 62909, 54);
        return 1;
    }
    return RunWorker(62907, 1, [&] {
        TSessionInfoFile* reader = CreateReader();
        if (reader == nullptr) {
            RecordError(ORVKITE_LOG_CALL, 62908, 1);
            return 1;
        }
        const uint32_t id = FileKindToFileTypeId(kind);
        if (typeId != nullptr)
            *typeId = id;
        if (id == FILETYPE_NONE) {
            RecordError(ORVKITE_LOG_CALL, 62906, 101);
            return 1;
        }
        int16_t value = 1;
        TFileVersion recorded{};
        if (reader->GetFileVersion(id, m_usUnit, recorded)) {
            // First part in the low half, second in the high half: 2 and 5 give 0x00050002.
            // Without a recorded version the caller's value is not touched.
            if (recordedVersion != nullptr)
                *recordedVersion =
                    static_cast<uint32_t>(recorded.part[0]) | (static_cast<uint32_t>(recorded.part[1]) << 16);
            TFileVersion onDisk{};
            // Mind the order of the arguments: parts 0 and 1 go in as a pair for each side, disk
            // first, while parts 2 and 3 alternate between disk and recorded.
            if (!ReadConfigFileVersion(id, onDisk))
                value = 2;
            else
                value = static_cast<int16_t>(
                    CompareFileVersions(onDisk.part[0], onDisk.part[1], recorded.part[0], recorded.part[1],
                                        onDisk.part[2], recorded.part[2], onDisk.part[3], recorded.part[3]));
        }
        if (state != nullptr)
            *state = value;
        return 0;
    });
}

// Returns the length of the name without its NUL, or 0 on failure. The type id is handed out even
// if the kind is unknown.
int TSessionInfo::GetFileName(uint8_t kind, char* name, uint32_t* typeId)
{
    const uint32_t id = FileKindToFileTypeId(kind);
    if (typeId != nullptr)
        *typeId = id;
    if (id == FILETYPE_NONE) {
        RecordError(ORVKITE_LOG_CALL, 62904, 1);
        return 0;
    }
    return RunWorker(62904, 0, [&] {
        std::string fileName;
        if (id == FILETYPE_SESSIONLIST)
            fileName = kSessionFileName;
        else if (FileTypeIdToFileName(id, fileName) != 0) {
            RecordError(ORVKITE_LOG_CALL, 62905, 101);
            return 0;
        }
        // The buffer must hold the length plus 1, e.g. 16 bytes for SessionInfo.bin; a call with a
        // null name returns the length first.
        if (name != nullptr)
            std::memcpy(name, fileName.c_str(), fileName.size() + 1);
        return static_cast<int>(fileName.size());
    });
}

} // namespace quillset
