// The description store: the one process-wide object behind the exports of
// the sensor-description library, its workers and its error record.
#ifndef GAUGEBOOK_SENSORSDESCR_H
#define GAUGEBOOK_SENSORSDESCR_H

#include <cstdint>
#include <functional>
#include <string>

#include "gaugebook/Gaugebook.h"
#include "gaugebook/SensExceptions.h"

class TIniFile;
class TSensorClass;
class TFileCheck;
class TRelease;

// Error log types.
enum : uint8_t { SENS_LOG_WARNING = 33, SENS_LOG_ERROR = 34, SENS_LOG_CALL = 50 };

// Causes recorded by the library.
enum : int32_t {
    SENS_CAUSE_OBJECT = 1,     // an object is missing, or a file is already open
    SENS_CAUSE_FILE_ID = 6,    // FileID missing from an internal file, or not internal
    SENS_CAUSE_OPEN_READ = 15, // a file is missing or cannot be opened for reading
    SENS_CAUSE_CREATE = 20,    // a file cannot be created
    SENS_CAUSE_DATA = 23,      // a key is missing, empty or does not decode
    SENS_CAUSE_NOT_OPEN = 54,  // no description file is open
    SENS_CAUSE_ARGUMENT = 101, // an argument is out of range
};

// The buffer rule of the text getters: NULL buffer gives the full length;
// otherwise at most len - 1 characters and a NUL are stored (len >= 1) and
// the number copied is returned; len < 1 gives -1.
int CopyTextToBuffer(const std::string& text, char* buf, int len);
// A language becomes part of a file name: one or more letters, digits, '_'
// and '-'; an empty text is no language.
bool IsSafeLanguage(const std::string& language);

// "Sensor" followed by the type's decimal digits.
std::string SensorSectionName(uint16_t type);

class TSensorsDescr {
public:
    TSensorsDescr();
    ~TSensorsDescr();
    TSensorsDescr(const TSensorsDescr&) = delete;
    TSensorsDescr& operator=(const TSensorsDescr&) = delete;

    // Workers of the exports.
    int OpenDescrFile(const char* folder, const char* language);
    int CloseDescrFile();
    int GetFileVersion(int16_t* major, int16_t* minor, int32_t* date);
    int GetFileName(char* buf, int len);
    int GetLanguage(char* buf, int len);
    int GetTranslationLanguages(char* buf, int size);
    int IsDebugInternalVersion();
    int GetGlobalDspLoad(OrvKiteSensGlobalDspLoad_t* rec);
    int GetSensorLabel(uint16_t type, char* buf, int len);
    int GetSensorDefaultName(uint16_t type, char* buf, int len);
    int GetSensorInfo(int16_t type, OrvKiteSensInfo_t* rec);
    int GetDspLoad(uint16_t type, OrvKiteSensDspLoad_t* rec);
    int GetChannelDescr(uint16_t type, uint16_t channel, OrvKiteSensChannelDescr_t* rec);
    int GetMultChannelDescr(uint16_t type, int filter, OrvKiteSensChannelDescr_t* recs, int max);
    int GetMultParamDescr(uint16_t type, OrvKiteSensParamDescr_t* recs, int max);
    int GetSensorMode(uint16_t type);
    int GetLastError(OrvKiteLastError_t* rec) const;

    // Error setters, also used by the class table, the file check, the
    // release maker and the equation evaluator.
    void SetError(uint8_t logType, uint16_t locCode, int32_t cause, int32_t osError);
    void SetErrorFromFileException(const CMyFileException& e);
    void SetErrorFromLogException(const CLogException& e);
    // Takes over a record that another store made.
    void SetErrorRecord(const OrvKiteLastError_t& rec);

    // Opens the description at path, known to the store as folder + fileName
    // in language (the release maker opens its working copies this way).
    // Results as OpenDescrFile.
    int OpenDescrPath(const std::string& folder, const std::string& fileName, const std::string& language,
                      const std::string& path);
    // Reads the open file again after it was replaced on disk.
    void ReloadDescrFile();

    bool IsOpen() const { return m_Open && m_pIni; }
    TIniFile* GetIni() const { return m_pIni; }
    const std::string& GetFolder() const { return m_Folder; }
    const std::string& GetFile() const { return m_File; }
    const std::string& GetLang() const { return m_Language; }
    TSensorClass* GetClassTable() const { return m_pClasses; }
    TFileCheck* GetFileCheck() const { return m_pCheck; }
    TRelease* GetRelease() const { return m_pRelease; }

private:
    void Reset();
    // FileName of the error record: at most 279 characters and a NUL.
    void StoreFileName(const std::string& name);
    // Opens the file that locate names (it may set the store's names itself,
    // else they become folder, fileName and language); catches every failure.
    int OpenGuarded(const std::function<std::string(bool& warning)>& locate, const std::string& folder,
                    const std::string& fileName, const std::string& language);
    int TextOfLabel(uint16_t type, int item, char* buf, int len, uint16_t notOpenCode);

    uint8_t m_Open = 0;
    TIniFile* m_pIni = nullptr;
    std::string m_Folder;
    std::string m_File;
    std::string m_Language;
    uint8_t m_Internal = 0;
    uint8_t m_InternalValid = 0;
    uint8_t m_ErrorPending = 0;
    OrvKiteLastError_t m_Error{};
    TSensorClass* m_pClasses = nullptr;
    TFileCheck* m_pCheck = nullptr;
    TRelease* m_pRelease = nullptr;
};

// The store of the process.
extern TSensorsDescr g_SensorsDescr;

// Worker of _OrvKiteSensIsMatchingChannel.
int SensIsMatchingChannel(const OrvKiteSensChannelDescr_t* rec, const OrvKiteSensChannelProps_t* props,
                          OrvKiteSensChannelCallback_t callback, uintptr_t userValue);

#endif
