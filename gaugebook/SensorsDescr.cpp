/*
 * Keeps one description file open along with its folder, name and language, the last error and the
 * helper objects that work on it. Both ways of opening pass through OpenGuarded, which lets a
 * callback find the path, creates the reader and turns exceptions into an error record and a
 * result code. Reset returns the store to its closed state but leaves the error record alone, so
 * the reason for a failed opening can still be fetched. The text getters refuse to work while
 * nothing is open and share one buffer rule.
 */
#include "gaugebook/SensorsDescr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <new>

#include "gaugebook/FileCheck.h"
#include "gaugebook/Release.h"
#include "gaugebook/SensorClass.h"
#include "platform/vcl/IniFile.h"
#include "platform/win32/Path.h"

TSensorsDescr g_SensorsDescr;

namespace {

bool PathExists(const std::string& path)
{
    struct stat st;
    // A directory of that name does not count as a file.
    return ::stat(platform::win32::ResolvePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string DescrFileName(const std::string& language)
{
    return "OrvKiteSensor_" + language + ".inf";
}

} // namespace

bool IsSafeLanguage(const std::string& language)
{
    if (language.empty())
        return false;
    // Dots and path separators do not pass, so a file name built from the language stays within
    // the given folder.
    for (char c : language)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

int CopyTextToBuffer(const std::string& text, char* buf, int len)
{
    if (!buf)
        return int(text.size());
    if (len < 1)
        return -1;
    // A shortened text returns its shortened length: "Sensor7" into 5 bytes stores "Sens" and
    // gives 4. The full length comes only from a call with a null buffer.
    size_t n = text.size() < size_t(len - 1) ? text.size() : size_t(len - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return int(n);
}

std::string SensorSectionName(uint16_t type)
{
    return "Sensor" + std::to_string(type);
}

TSensorsDescr::TSensorsDescr()
{
    // Runs before the helpers exist; their null initial values make Reset skip the class table.
    Reset();
    // A failed allocation leaves a null pointer instead of throwing, so users of a helper have to
    // test it, as IsDebugInternalVersion does.
    m_pClasses = new (std::nothrow) TSensorClass(this);
    m_pCheck = new (std::nothrow) TFileCheck(this);
    m_pRelease = new (std::nothrow) TRelease(this);
}

TSensorsDescr::~TSensorsDescr()
{
    // Must come before the deletes, because Reset still calls into the class table.
    Reset();
    delete m_pClasses;
    delete m_pCheck;
    delete m_pRelease;
}

void TSensorsDescr::Reset()
{
    delete m_pIni;
    m_pIni = nullptr;
    m_Open = 0;
    m_Internal = 0;
    m_InternalValid = 0;
    m_Folder.clear();
    m_File.clear();
    m_Language.clear();
    // The class table belongs to the file it was read from.
    if (m_pClasses)
        m_pClasses->Clear();
}

void TSensorsDescr::StoreFileName(const std::string& name)
{
    // Clearing the whole field supplies the NUL and removes the tail of a longer earlier name.
    std::memset(m_Error.FileName, 0, sizeof m_Error.FileName);
    std::memcpy(m_Error.FileName, name.data(),
                name.size() < sizeof m_Error.FileName - 1 ? name.size() : sizeof m_Error.FileName - 1);
}

void TSensorsDescr::SetError(uint8_t logType, uint16_t locCode, int32_t cause, int32_t osError)
{
    m_Error.LogType = logType;
    m_Error.LocCode = locCode;
    m_Error.Cause = cause;
    m_Error.OsError = osError;
    // The name comes from the open reader, so an error recorded after Reset carries an empty one.
    StoreFileName(m_pIni ? m_pIni->FileName() : std::string());
    m_ErrorPending = 1;
}

void TSensorsDescr::SetErrorFromFileException(const CMyFileException& e)
{
    m_Error.LogType = SENS_LOG_ERROR;
    m_Error.LocCode = e.GetLocCode();
    m_Error.Cause = e.GetCause();
    m_Error.OsError = e.GetOsError();
    StoreFileName(e.GetFileName());
    m_ErrorPending = 1;
}

void TSensorsDescr::SetErrorFromLogException(const CLogException& e)
{
    m_Error.LogType = (e.GetClass() == 1 || e.GetClass() == 2) ? SENS_LOG_ERROR : SENS_LOG_CALL;
    m_Error.LocCode = e.GetLocCode();
    m_Error.Cause = int32_t(e.GetCause());
    m_Error.OsError = e.GetOsError();
    StoreFileName(e.GetFileName());
    m_ErrorPending = 1;
}

void TSensorsDescr::SetErrorRecord(const OrvKiteLastError_t& rec)
{
    m_Error = rec;
    // The record was filled elsewhere, so the terminator is forced here.
    m_Error.FileName[sizeof m_Error.FileName - 1] = '\0';
    m_ErrorPending = 1;
}

int TSensorsDescr::GetLastError(OrvKiteLastError_t* rec) const
{
    if (!rec)
        return int(sizeof(OrvKiteLastError_t));
    // Reading does not clear the pending mark; repeated calls return the same record until another
    // error replaces it.
    if (!m_ErrorPending)
        return 0;
    std::memcpy(rec, &m_Error, sizeof m_Error);
    return int(sizeof(OrvKiteLastError_t));
}

int TSensorsDescr::OpenGuarded(const std::function<std::string(bool& warning)>& locate,
                               const std::string& folder, const std::string& fileName,
                               const std::string& language)
{
    // A second opening is refused and the file already open stays as it was.
    if (m_Open) {
        SetError(SENS_LOG_CALL, 64400, SENS_CAUSE_OBJECT, -1);
        return 1;
    }
    try {
        // Has to precede locate, which may set the folder, file and language that Reset would
        // wipe.
        Reset();
        bool warning = false;
        std::string path = locate(warning);
        if (m_Folder.empty() && m_File.empty()) {
            m_Folder = folder;
            m_File = fileName;
            m_Language = language;
        }
        m_pIni = new (std::nothrow) TIniFile(path);
        if (!m_pIni)
            ThrowLogException(0, 64402, SENS_CAUSE_OBJECT);
        // Set only once a reader exists; any exception before this point ends in a Reset.
        m_Open = 1;
        // -1 still means the file is open, but not in the language asked for.
        return warning ? -1 : 0;
    } catch (const CMyFileException& e) {
        // Reset removes names that locate may have set; the error record gets its file name from
        // the exception, not from the store.
        Reset();
        SetErrorFromFileException(e);
    } catch (const CLogException& e) {
        Reset();
        SetErrorFromLogException(e);
    } catch (...) {
        Reset();
        SetError(SENS_LOG_CALL, 64403, SENS_CAUSE_OBJECT, -1);
    }
    return 1;
}

int TSensorsDescr::OpenDescrFile(const char* folder, const char* language)
{
    return OpenGuarded(
        [&](bool& warning) {
            // Ends in the last handler of OpenGuarded, as error 64403 and result 1.
            if (!folder)
                throw std::invalid_argument("no folder");
            std::string dir(folder);
            // A folder that ends in either separator keeps it; no second one.
            if (!dir.empty() && dir.back() != '\\' && dir.back() != '/')
                dir += '\\';
            std::string lang = language ? language : "";
            std::string path;
            if (!lang.empty()) {
                // A language that cannot be part of a file name is treated as one
                // whose file is missing.
                if (IsSafeLanguage(lang) && PathExists(dir + DescrFileName(lang)))
                    path = dir + DescrFileName(lang);
                else
                    warning = true;
            }
            // Asking for "fra" without such a file opens OrvKiteSensor_enu.inf and gives -1. An
            // empty language takes the same file but gives 0, since no request went unmet.
            if (path.empty()) {
                lang = "enu";
                path = dir + DescrFileName(lang);
                if (!PathExists(path))
                    ThrowFileException(64401, SENS_CAUSE_OPEN_READ, 2, path);
            }
            // Stored after the fallback, so the getters report the file and language really
            // chosen.
            m_Folder = dir;
            m_File = DescrFileName(lang);
            m_Language = lang;
            return path;
        },
        {}, {}, {});
}

int TSensorsDescr::OpenDescrPath(const std::string& folder, const std::string& fileName,
                                 const std::string& language, const std::string& path)
{
    return OpenGuarded(
        [&](bool&) {
            if (!PathExists(path))
                ThrowFileException(64401, SENS_CAUSE_OPEN_READ, 2, path);
            return path;
        },
        folder, fileName, language);
}

void TSensorsDescr::ReloadDescrFile()
{
    if (!m_pIni)
        return;
    // Built before the old reader is deleted: the name is taken from the old one, and if the
    // constructor throws, the store keeps a usable reader.
    TIniFile* fresh = new TIniFile(m_pIni->FileName());
    delete m_pIni;
    m_pIni = fresh;
    // The replaced file may differ in this property, so it is worked out again on the next
    // request.
    m_InternalValid = 0;
}

int TSensorsDescr::CloseDescrFile()
{
    // Remembered first, because Reset clears the flag.
    bool wasOpen = m_Open != 0;
    Reset();
    return wasOpen ? 0 : -1;
}

int TSensorsDescr::GetFileName(char* buf, int len)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64410, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    return CopyTextToBuffer(m_Folder + m_File, buf, len);
}

int TSensorsDescr::GetLanguage(char* buf, int len)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64411, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    return CopyTextToBuffer(m_Language, buf, len);
}

int TSensorsDescr::IsDebugInternalVersion()
{
    try {
        if (!IsOpen())
            ThrowLogException(0, 64416, SENS_CAUSE_NOT_OPEN);
        if (!m_pCheck)
            ThrowLogException(0, 64415, SENS_CAUSE_OBJECT);
        // The answer is worked out once per opened file. If the check throws, the valid mark stays
        // 0 and a later call repeats it.
        if (!m_InternalValid) {
            m_Internal = IsInternalDescrFile(*m_pIni) ? 1 : 0;
            m_InternalValid = 1;
        }
        return m_Internal;
    } catch (const CLogException& e) {
        SetErrorFromLogException(e);
    } catch (...) {
        SetError(SENS_LOG_ERROR, 64414, SENS_CAUSE_DATA, -1);
    }
    return -1;
}
