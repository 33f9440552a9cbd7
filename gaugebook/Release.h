// Release file maker: turns an internal description file into a release
// file (optionally translated, test sensors dropped, Debug and Translation
// sections removed, sealed with FileID), with an optional report.
#ifndef GAUGEBOOK_RELEASE_H
#define GAUGEBOOK_RELEASE_H

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "gaugebook/Gaugebook.h"
#include "gaugebook/StrDecode.h"

class TIniFile;
class TSensorsDescr;

// The quoted texts of Translation/Languages.
class TStrLanguageList : public TStrMultiString {
public:
    using TStrMultiString::TStrMultiString;
    int32_t GetLanguages(std::list<TString>* out) { return GetList(out); }
};

// One dictionary line of section Translation: "word"=translations.
class TStrDictionary : public TStrMultiString {
public:
    using TStrMultiString::TStrMultiString;
    // The text between the line's first two double quotes, both before the
    // first '='; false when the line has no such word.
    bool GetWord(std::string* word) const;
    // The translation for language index (1 = the second listed language):
    // quoted text index - 1 of the part after the line's first '='.
    TString GetTranslation(int32_t index)
    {
        TStrMultiString value(ValuePart());
        return value.GetQuotedItem(index - 1);
    }
};

// One line of a file being translated: finds its quoted words in turn.
class TStrTranslate : public TString {
public:
    using TString::TString;
    // From position from: the next double quote before a "//" comment and the
    // next double quote after it; false when there is no such pair.
    bool NextWord(size_t from, size_t* open, size_t* close) const;
};

// The Attributes value of a sensor: the flags test and obsolete.
class TStrSensorAttribute : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    bool IsTest()
    {
        DecodeIfNeeded();
        return m_Test != 0;
    }
    bool IsObsolete()
    {
        DecodeIfNeeded();
        return m_Obsolete != 0;
    }

private:
    uint8_t m_Test = 0;
    uint8_t m_Obsolete = 0;
};

class TTranslate {
public:
    explicit TTranslate(TIniFile* ini) : m_pIni(ini) {}
    // Finds the language among the store's languages; nothing is translated
    // for NULL, an unlisted language or the first listed one.
    void SetLanguage(TSensorsDescr& store, const char* language);
    bool IsTranslating() const { return m_Index >= 1; }
    const std::string& GetLanguage() const { return m_Language; }
    void LoadDictionary();
    void AddEntry(const std::string& line);
    std::string TranslateLine(const std::string& line);
    std::string TranslateWord(const std::string& word);
    int32_t CountUntranslated();
    void PrintTranslationSummary(FILE* report);

private:
    TIniFile* m_pIni;
    std::string m_Language;
    int32_t m_Index = -1;
    int32_t m_Untranslated = -1;
    std::map<std::string, int32_t> m_Dictionary;
    std::vector<std::string> m_Translations;
};

class TRelease {
public:
    explicit TRelease(TSensorsDescr* store) : m_pStore(store) {}
    // 0 done; 255 the open file is not internal; 1 failed.
    uint8_t MakeReleaseFile(const char* language, bool dropTest, bool report, OrvKiteSensReleaseInfo_t* info);

private:
    FILE* OpenReport(const std::string& language, OrvKiteSensReleaseInfo_t* info);
    void PrintReportHeader(FILE* report, const std::string& copyName);
    void WriteTranslatedCopy(TTranslate& translate, const std::string& source, int fd,
                             const std::string& copyPath);
    int ApplyReleaseSteps(TSensorsDescr& file, bool dropTest);
    int ProcessSensors(TSensorsDescr& file, bool dropTest);
    int EraseDebugSection(TSensorsDescr& file);
    int EraseTranslationSection(TSensorsDescr& file);
    int WriteFileID(TSensorsDescr& file);
    void PrintReportSummary(FILE* report, bool ok);

    TSensorsDescr* m_pStore;
    int32_t m_Errors = 0;
    int32_t m_SourceSensors = 0;
    int32_t m_ReleaseSensors = 0;
};

#endif
