/*
 * Builds a release of the description file a store has open, either in place or as a translated
 * copy beside it. MakeReleaseFile drives the work: it picks the target, writes the source's bytes
 * or its translated lines to a temporary, opens that temporary as a second store, edits its
 * sections there and commits it over the target at the end. The dictionary must be loaded before
 * lines are translated, and untranslated words can be counted only afterwards, since translating
 * is what records them. Failures travel as exceptions and end in the store's error record, from
 * which the report takes its error line.
 */
#include "gaugebook/Release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <strings.h>

#include "gaugebook/FileCheck.h"
#include "gaugebook/SensorClass.h"
#include "gaugebook/SensorsDescr.h"
#include "platform/vcl/IniFile.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"

namespace {

bool SameTextNoCase(const std::string& a, const std::string& b)
{
    // strncasecmp compares at most a.size() characters, so without the size test "de" would match
    // "deu".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Copies text into a fixed field of the release record: at most max
// characters, NUL-terminated when shorter.
void CopyField(char* field, size_t size, const std::string& text, size_t max)
{
    std::memset(field, 0, size);
    // Text beyond max characters is cut. With max equal to size, a long text fills the field and
    // leaves no NUL; size - 1, as OpenReport passes, keeps a zero byte at the end. max must not
    // exceed size.
    std::memcpy(field, text.data(), text.size() < max ? text.size() : max);
}

// A descriptor for the writer of the replacement's temporary (a copy of the
// replacement's own, which stays open for its hand-over), the temporary
// given the mode of `like` (0644 when like does not exist); -1 with errno.
int WriterBeside(platform::win32::FileReplacement& replacement, const std::string& like)
{
    // st_mode also holds the file type, so the mask keeps only the permission, set-id and sticky
    // bits. If stat fails, the temporary keeps the mode it already has.
    struct stat st;
    if (::stat(platform::win32::ResolvePath(like).c_str(), &st) == 0 &&
        ::fchmod(replacement.Fd(), st.st_mode & 07777) != 0)
        return -1;
    // The stdio stream that later wraps this duplicate closes it, while the replacement's own
    // descriptor stays open for Commit.
    return ::fcntl(replacement.Fd(), F_DUPFD_CLOEXEC, 0);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    std::string na = platform::win32::ResolvePath(a), nb = platform::win32::ResolvePath(b);
    // stat follows symbolic links, so two spellings or links of one file compare equal by device
    // and inode. When either file is missing, only the resolved names are left to compare.
    if (::stat(na.c_str(), &sa) == 0 && ::stat(nb.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return na == nb;
}

// Whole lines of any length read by getline.
struct LineBuffer {
    char* data = nullptr;
    size_t size = 0;
    // getline allocates and regrows data with malloc, hence free; a buffer that was never filled
    // is null, which free accepts.
    ~LineBuffer() { std::free(data); }
};

// The open file itself is released: its bytes go to the working copy fd.
void CopyWholeFile(const std::string& source, int fd, const std::string& targetPath)
{
    // The stream takes over fd, so any later throw closes it; only when fdopen itself fails must
    // fd be closed by hand. Wrapping it before the source is opened means a missing source leaks
    // no descriptor.
    std::unique_ptr<FILE, int (*)(FILE*)> out(fdopen(fd, "wb"), std::fclose);
    if (!out) {
        ::close(fd);
        ThrowFileException(64205, SENS_CAUSE_CREATE, errno, targetPath);
    }
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(platform::win32::ResolvePath(source).c_str(), "rb"),
                                             std::fclose);
    if (!in)
        ThrowFileException(64204, SENS_CAUSE_OPEN_READ, errno, source);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0)
        if (std::fwrite(buf, 1, n, out.get()) != n)
            ThrowFileException(64205, SENS_CAUSE_CREATE, errno, targetPath);
    // fread gives 0 both at the end and on a read error; without this test a half-read source
    // would pass as complete.
    if (std::ferror(in.get()))
        ThrowFileException(64204, SENS_CAUSE_OPEN_READ, errno, source);
    // fflush moves the stdio buffer to the kernel, then fsync moves it to the disk, so the order
    // matters. Both are checked here because the closing done by unique_ptr drops its result.
    if (std::fflush(out.get()) != 0 || ::fsync(fileno(out.get())) != 0)
        ThrowFileException(64205, SENS_CAUSE_CREATE, errno, targetPath);
}

} // namespace

bool TStrDictionary::GetWord(std::string* word) const
{
    // In "Level"="Pegel" the quotes stand at 0 and 6 and the '=' at 7, which gives Level. In
    // Languages="A","B" the first quote lies behind the '=', so the answer is false. Without any
    // '=' eq is npos, the largest value, and sets no limit.
    size_t eq = find('=');
    size_t open = find('"');
    if (open == npos || open > eq)
        return false;
    size_t close = find('"', open + 1);
    if (close == npos || close > eq)
        return false;
    *word = substr(open + 1, close - open - 1);
    return true;
}

bool TStrTranslate::NextWord(size_t from, size_t* open, size_t* close) const
{
    // Only the opening quote is held against the comment, so a "//" inside a quoted text does not
    // end the search. from must lie outside a quoted word, or its closing quote would be taken for
    // an opening one.
    size_t comment = find("//", from);
    size_t o = find('"', from);
    if (o == npos || (comment != npos && o > comment))
        return false;
    size_t c = find('"', o + 1);
    if (c == npos)
        return false;
    *open = o;
    *close = c;
    return true;
}

void TStrSensorAttribute::Decode()
{
    static const char* const kWords[] = {"test", "obsolete"};
    // Flags and cursor are reset so that a repeated decode starts afresh. The loop gathers the
    // keywords in whatever order they are found, and the first answer other than 0 or 1 ends it.
    m_Test = m_Obsolete = 0;
    m_iCursor = 0;
    for (;;) {
        int32_t k = FindKeyword(kWords, 2, true, false);
        if (k == 0)
            m_Test = 1;
        else if (k == 1)
            m_Obsolete = 1;
        else
            break;
    }
    SetDecoded();
}

void TTranslate::SetLanguage(TSensorsDescr& store, const char* language)
{
    // Reset first, so that each early return and an unlisted language leave IsTranslating() false.
    m_Index = -1;
    m_Language = language ? language : "";
    if (m_Language.empty())
        return;
    // A buffer that holds every listed language.
    std::string value = m_pIni->ReadString("Translation", "Languages", "");
    std::vector<char> buf(value.size() + 2, '\0');
    int n = store.GetTranslationLanguages(buf.data(), int(buf.size()));
    const char* p = buf.data();
    // The names lie one behind the other, each closed by a NUL, so p steps over a name and its
    // NUL. With two listed languages the second sets m_Index to 1; the first sets 0, which counts
    // as not translating.
    for (int i = 0; i < n && p < buf.data() + buf.size() && *p; ++i) {
        if (SameTextNoCase(p, m_Language)) {
            m_Index = i;
            return;
        }
        p += std::strlen(p) + 1;
    }
}

void TTranslate::AddEntry(const std::string& line)
{
    TStrDictionary entry(line);
    std::string word;
    if (!entry.GetWord(&word))
        return;
    // The map holds positions counted from 1: the first entry stores 1 and is found again at
    // m_Translations[0]. This keeps 0 free to mark a word without an entry. A word listed twice
    // refers to its later translation.
    m_Translations.push_back(entry.GetTranslation(m_Index));
    m_Dictionary[word] = int32_t(m_Translations.size());
}

void TTranslate::LoadDictionary()
{
    if (m_Index < 1)
        return;
    std::vector<std::string> lines;
    m_pIni->ReadSectionValues("Translation", lines);
    // Only lines that start with a quote are dictionary entries; a keyed line such as Languages is
    // passed over.
    for (const std::string& line : lines)
        if (!line.empty() && line[0] == '"')
            AddEntry(line);
}

std::string TTranslate::TranslateWord(const std::string& word)
{
    auto it = m_Dictionary.find(word);
    if (it == m_Dictionary.end()) {
        // An unknown word is remembered with 0, so it is counted and reported once however often
        // it occurs. Adding one makes the cached count stale, hence the -1.
        m_Dictionary.emplace(word, 0);
        m_Untranslated = -1;
        return {};
    }
    // An empty result tells TranslateLine to leave the word as it stands.
    return it->second >= 1 ? m_Translations[size_t(it->second - 1)] : std::string();
}

std::string TTranslate::TranslateLine(const std::string& line)
{
    TStrTranslate text(line);
    size_t from = 0, open, close;
    while (text.NextWord(from, &open, &close)) {
        std::string word = text.substr(open + 1, close - open - 1);
        if (!word.empty()) {
            std::string translation = TranslateWord(word);
            if (!translation.empty()) {
                // The closing quote moves with the new length. In A="Level" the quotes are at 2
                // and 8; after replacing by Pegelstand, close becomes 2 + 1 + 10 = 13. The search
                // goes on at 14, so a translation is not itself looked up again.
                text.replace(open + 1, word.size(), translation);
                close = open + 1 + translation.size();
            }
        }
        from = close + 1;
    }
    return text;
}

int32_t TTranslate::CountUntranslated()
{
    // Counted again only after TranslateWord has met a new word; -1 marks the count as stale.
    if (m_Untranslated < 0) {
        m_Untranslated = 0;
        for (const auto& entry : m_Dictionary)
            if (entry.second == 0)
                ++m_Untranslated;
    }
    return m_Untranslated;
}

void TTranslate::PrintTranslationSummary(FILE* report)
{
    if (!IsTranslating()) {
        std::fprintf(report, "No translation done\n\n");
        return;
    }
    int32_t missing = CountUntranslated();
    if (missing == 0) {
        std::fprintf(report, "All words translated\n\n");
        return;
    }
    std::fprintf(report, "%d words not translated:\n", missing);
    // The map is ordered by key, so the words print sorted.
    for (const auto& entry : m_Dictionary)
        if (entry.second == 0)
            std::fprintf(report, "  \"%s\"\n", entry.first.c_str());
    std::fprintf(report, "\n");
}

FILE* TRelease::OpenReport(const std::string& language, OrvKiteSensReleaseInfo_t* info)
{
    std::string name = "ConvertSensorInfo_" + language + ".txt";
    if (info)
        CopyField(info->ReportFile, sizeof info->ReportFile, name, sizeof info->ReportFile - 1);
    // Null when the file cannot be created; MakeReleaseFile then carries on without a report.
    return std::fopen(platform::win32::ResolvePath(m_pStore->GetFolder() + name).c_str(), "w");
}

void TRelease::PrintReportHeader(FILE* report, const std::string& copyName)
{
    // An empty copyName stands for a release that replaces its own source.
    if (copyName.empty())
        std::fprintf(report, "Conversion of file \"%s\"\n", m_pStore->GetFile().c_str());
    else
        std::fprintf(report, "Conversion of file \"%s\" to file \"%s\"\n", m_pStore->GetFile().c_str(),
                     copyName.c_str());
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    std::fprintf(report, "File converted %4d/%02d/%02d %d:%02d:%02d\n", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::fprintf(report, "Gaugebook DLL version: %u.%u.%u\n\n", ORVKITE_SENS_VERSION_MAJOR,
                 ORVKITE_SENS_VERSION_MINOR, ORVKITE_SENS_VERSION_BUILD);
}

void TRelease::PrintReportSummary(FILE* report, bool ok)
{
    if (ok) {
        std::fprintf(report, "\nNo error detected\n");
    } else {
        // The error is read back from the store, so it must be recorded before this call;
        // MakeReleaseFile calls it after its catch blocks.
        OrvKiteLastError_t err{};
        m_pStore->GetLastError(&err);
        std::fprintf(report, "\nError detected (location %u, cause %d%s%s): no release file written\n",
                     unsigned(err.LocCode), int(err.Cause), err.FileName[0] ? ", file " : "", err.FileName);
    }
    std::fprintf(report, "%d sensors in source file\n", m_SourceSensors);
    std::fprintf(report, "%d sensors in destination file\n", m_ReleaseSensors);
}

void TRelease::WriteTranslatedCopy(TTranslate& translate, const std::string& source, int fd,
                                   const std::string& copyPath)
{
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(platform::win32::ResolvePath(source).c_str(), "r"),
                                             std::fclose);
    if (!in)
        ThrowFileException(64204, SENS_CAUSE_OPEN_READ, -1, source);
    std::unique_ptr<FILE, int (*)(FILE*)> out(fdopen(fd, "w"), std::fclose);
    if (!out) {
        ::close(fd);
        ThrowFileException(64205, SENS_CAUSE_CREATE, -1, copyPath);
    }
    // Lines pass through three phases: copied unchanged up to the Translation section, dropped
    // inside it, and translated from the next line that starts with '[' to the end. That header
    // line switches the phase and is then translated in the same pass.
    bool inTranslation = false, translating = false;
    LineBuffer buf;
    ssize_t n;
    while ((n = ::getline(&buf.data, &buf.size, in.get())) >= 0) {
        // n counts the line's newline, so line ends, and a last line without one, are written as
        // they were read.
        std::string line(buf.data, size_t(n));
        if (inTranslation && !line.empty() && line[0] == '[') {
            inTranslation = false;
            translating = true;
        }
        if (translating) {
            line = translate.TranslateLine(line);
        } else if (inTranslation) {
            continue;
        } else if (line.size() >= 12 && line[0] == '[' &&
                   strncasecmp(line.c_str() + 1, "Translation", 11) == 0) {
            inTranslation = true;
            continue;
        }
        if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size())
            ThrowFileException(64205, SENS_CAUSE_CREATE, errno, copyPath);
    }
    if (std::ferror(in.get()))
        ThrowFileException(64204, SENS_CAUSE_OPEN_READ, errno, source);
    if (std::fflush(out.get()) != 0 || ::fsync(fileno(out.get())) != 0)
        ThrowFileException(64205, SENS_CAUSE_CREATE, errno, copyPath);
}

int TRelease::ProcessSensors(TSensorsDescr& file, bool dropTest)
{
    m_SourceSensors = m_ReleaseSensors = 0;
    TIniFile* ini = file.GetIni();
    if (!ini)
        return 1;
    TSensorClass* classes = file.GetClassTable();
    if (!classes)
        ThrowLogException(0, 64208, SENS_CAUSE_OBJECT);
    // Every sensor of the file, however many there are.
    int n = classes->EnumSensors(0, nullptr, 0);
    if (n < 0)
        ThrowLogException(0, 64206, SENS_CAUSE_DATA);
    // The call without a buffer gives the number of sensors and the next one fills the array. The
    // spare element keeps data() non-null for a file without sensors.
    std::vector<int16_t> types(size_t(n) + 1);
    n = classes->EnumSensors(0, types.data(), n);
    if (n < 0)
        ThrowLogException(0, 64206, SENS_CAUSE_DATA);
    // Taken before anything is dropped: five sensors of which two are test ones are reported as 5
    // in the source and 3 in the release.
    m_SourceSensors = n;
    for (int i = 0; i < n; ++i) {
        std::string section = SensorSectionName(uint16_t(types[size_t(i)]));
        if (dropTest) {
            TStrSensorAttribute attributes(ini->ReadString(section, "Attributes", ""));
            if (attributes.IsTest()) {
                // The types were collected beforehand, so erasing a section does not disturb this
                // loop.
                ini->EraseSection(section);
                continue;
            }
        }
        ++m_ReleaseSensors;
    }
    return 0;
}

int TRelease::EraseDebugSection(TSensorsDescr& file)
{
    if (!file.GetIni())
        return 1;
    file.GetIni()->EraseSection("Debug");
    return 0;
}

int TRelease::EraseTranslationSection(TSensorsDescr& file)
{
    if (!file.GetIni())
        return 1;
    file.GetIni()->EraseSection("Translation");
    return 0;
}

int TRelease::WriteFileID(TSensorsDescr& file)
{
    TIniFile* ini = file.GetIni();
    if (!ini)
        return 1;
    ini->WriteString("Check", "FileID", FormatDescrFileSum(ComputeDescrFileSum(*ini)));
    return 0;
}

int TRelease::ApplyReleaseSteps(TSensorsDescr& file, bool dropTest)
{
    // The FileID must come last, because its sum is computed from the sections as the earlier
    // steps left them. Each step runs even if one before it answered 1.
    int failed = ProcessSensors(file, dropTest);
    failed |= EraseDebugSection(file);
    failed |= EraseTranslationSection(file);
    failed |= WriteFileID(file);
    return failed ? 1 : 0;
}

uint8_t TRelease::MakeReleaseFile(const char* language, bool dropTest, bool report,
                                  OrvKiteSensReleaseInfo_t* info)
{
    m_Errors = 0;
    m_SourceSensors = m_ReleaseSensors = 0;
    if (info)
        std::memset(info, 0, sizeof *info);
    TSensorsDescr& store = *m_pStore;
    if (!store.IsOpen()) {
        store.SetError(SENS_LOG_CALL, 64203, SENS_CAUSE_NOT_OPEN, -1);
        return 1;
    }
    // An empty language counts as none given.
    if (language && !*language)
        language = nullptr;
    // The language becomes part of file names.
    if (language && !IsSafeLanguage(language)) {
        store.SetError(SENS_LOG_CALL, 64207, SENS_CAUSE_ARGUMENT, -1);
        return 1;
    }
    int internal = store.IsDebugInternalVersion();
    if (internal < 0)
        return 1; // the test's failure is recorded
    // Left before a report or temporary is created, so a file that is not internal stays
    // untouched.
    if (internal == 0) {
        store.SetError(SENS_LOG_WARNING, 64201, SENS_CAUSE_FILE_ID, -1);
        return 255;
    }

    FILE* rep = nullptr;
    bool headerWritten = false, ok = false;
    std::unique_ptr<TSensorsDescr> copy;
    TTranslate translate(store.GetIni());
    try {
        if (report)
            rep = OpenReport(language ? language : store.GetLang(), info);
        translate.SetLanguage(store, language);
        const std::string source = store.GetIni()->FileName();
        std::string targetName = store.GetFile(), targetPath = source;
        if (translate.IsTranslating()) {
            translate.LoadDictionary();
            targetName = "OrvKiteSensor_" + translate.GetLanguage() + ".inf";
            // Reached only for the second or a later listed language. With an unlisted or the
            // first one, the target remains the source itself.
            targetPath = store.GetFolder() + targetName;
            // A translated copy never replaces its own source.
            if (SameFile(targetPath, source))
                ThrowFileException(64205, SENS_CAUSE_CREATE, -1, targetPath);
        }
        // The release is built in a temporary of the program's beside the
        // target and handed over only when every step succeeded.
        platform::win32::FileReplacement replacement(targetPath);
        if (replacement.Error())
            ThrowFileException(64205, SENS_CAUSE_CREATE, replacement.OsError(), targetPath);
        const std::string& tempPath = replacement.Temporary();
        const int fd = WriterBeside(replacement, source);
        if (fd < 0)
            ThrowFileException(64205, SENS_CAUSE_CREATE, errno, targetPath);
        if (translate.IsTranslating())
            WriteTranslatedCopy(translate, source, fd, targetPath);
        else
            CopyWholeFile(source, fd, targetPath);
        if (info) {
            CopyField(info->ReleaseFile, sizeof info->ReleaseFile, targetName, sizeof info->ReleaseFile);
            // Valid only now that the copy has been written, since words are recorded while lines
            // are translated.
            if (translate.IsTranslating())
                info->Untranslated = uint32_t(translate.CountUntranslated());
        }
        copy.reset(new (std::nothrow) TSensorsDescr);
        if (!copy)
            ThrowFileException(64200, SENS_CAUSE_OPEN_READ, -1, "");
        // The copy is read from the temporary but goes by the target's name. If it has no ini
        // file, the release steps below answer 1.
        copy->OpenDescrPath(store.GetFolder(), targetName,
                            translate.IsTranslating() ? translate.GetLanguage() : store.GetLang(), tempPath);
        if (rep) {
            PrintReportHeader(rep, translate.IsTranslating() ? targetName : std::string());
            translate.PrintTranslationSummary(rep);
            headerWritten = true;
        }
        if (ApplyReleaseSteps(*copy, dropTest) != 0) {
            // The copy could not be opened: hand on what its store recorded.
            OrvKiteLastError_t err{};
            if (copy->GetLastError(&err) > 0)
                store.SetErrorRecord(err);
            else
                store.SetError(SENS_LOG_ERROR, 64202, SENS_CAUSE_DATA, -1);
        } else {
            // The copy is closed before its file takes the target's place.
            copy->CloseDescrFile();
            if (replacement.Commit() != 0)
                ThrowFileException(64205, SENS_CAUSE_CREATE, -1, targetPath);
            // In place, the store's own file has just been replaced, so the store must read it
            // again.
            if (!translate.IsTranslating())
                store.ReloadDescrFile();
            ok = true;
        }
    } catch (const CMyFileException& e) {
        store.SetErrorFromFileException(e);
    } catch (const CLogException& e) {
        store.SetErrorFromLogException(e);
    } catch (...) {
        store.SetError(SENS_LOG_ERROR, 64202, SENS_CAUSE_DATA, -1);
    }
    copy.reset();
    if (!ok)
        m_Errors = 1;
    if (rep) {
        // A failure before the copy was opened skipped the header, so it is written here to keep
        // the report complete.
        if (!headerWritten) {
            PrintReportHeader(rep, translate.IsTranslating()
                                       ? "OrvKiteSensor_" + translate.GetLanguage() + ".inf"
                                       : std::string());
            translate.PrintTranslationSummary(rep);
        }
        PrintReportSummary(rep, ok);
        std::fclose(rep);
    }
    // Filled on failure too; counts not reached stay at the 0 set on entry.
    if (info) {
        info->SourceSensors = uint32_t(m_SourceSensors);
        info->ReleaseSensors = uint32_t(m_ReleaseSensors);
        info->Errors = uint32_t(m_Errors);
    }
    return ok ? 0 : 1;
}
