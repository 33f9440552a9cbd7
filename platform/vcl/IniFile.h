// TIniFile: the profile (INI) file reader and writer of the class library.
//
// Semantics, the same for every user of this class:
// - The file is read once, when the object is made, and kept in memory; a
//   missing or unreadable file reads as empty.  A file larger than
//   MaxFileSize (1 MB) is refused with EIniFileException, unread.  A path may use '\' or '/';
//   a name that does not exist as spelt is looked up without regard to
//   letter case in its folder.
// - A line "[name]" opens a section; lines "key=value" follow.  Lines that
//   begin with ';', lines without '=' and lines before the first section are
//   kept in the file but read as nothing.  Section and key names are trimmed
//   of blanks and tabs and compared without regard to ASCII letter case.
// - A value is the text after the first '=', trimmed of blanks and tabs; when
//   it begins and ends with the same quote character (" or ') that one pair is
//   removed.  At most 2047 characters of a value are returned.
// - A key or section that occurs more than once reads as its first
//   occurrence; the lines of repeated sections count as lines of the first.
// - ReadSections lists the section names in file order, ReadSection a
//   section's key names in file order (each name once), both without any
//   size limit.  ReadSectionValues adds to the given list, in file order,
//   "key=value" for every key of the section with the value ReadString gives:
//   a line of the list whose name (text before its first '=') equals the key
//   without regard to case is replaced in place (taking the new spelling), or
//   removed when the value is empty; other keys are appended unless their
//   value is empty.  Clear the list first for a plain listing.
// - WriteString, EraseSection and DeleteKey change the file at once: the
//   whole file is written to a temporary file in its folder and renamed over
//   it, so a failed write leaves the old file whole.  A failure throws
//   EIniFileException.  Comments, blank lines and the order of the other
//   lines are kept; the file keeps its line ends (CR LF or LF).
#ifndef PLATFORM_VCL_INIFILE_H
#define PLATFORM_VCL_INIFILE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/vcl/Exception.h"

// A profile file that cannot be written (Message names the file and why).
class EIniFileException : public Sysutils::Exception {
public:
    explicit EIniFileException(const std::string& message) : Sysutils::Exception(message) {}
};

class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // The name the object was made with.
    const std::string& FileName() const { return m_FileName; }

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    // Decimal, or hexadecimal after "0x"/"$"; anything else gives def.
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    double ReadFloat(const std::string& section, const std::string& ident, double def) const;

    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    void ReadSection(const std::string& section, std::vector<std::string>& keys) const;
    void ReadSections(std::vector<std::string>& sections) const;
    void ReadSectionValues(const std::string& section, std::vector<std::string>& lines) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;

    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);
    // Writes the file as it stands in memory (writes are immediate already).
    void UpdateFile();

    static constexpr size_t MaxValueLength = 2047;
    static constexpr size_t MaxFileSize = 1024 * 1024;

private:
    struct Entry {
        std::string key;
        std::string value; // trimmed, quotes removed, cut to MaxValueLength
        size_t line;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        size_t lastLine; // last line of the first block of the section
    };

    void Load();
    void Index();
    // Writes lines as the file's new content; on success they become m_Lines.
    void Save(std::vector<std::string>& lines);
    const Section* Find(const std::string& section) const;
    static const Entry* FindEntry(const Section& sec, const std::string& ident);

    std::string m_FileName;
    std::string m_Path;
    std::vector<std::string> m_Lines;
    bool m_Crlf = false;
    std::vector<Section> m_Sections;
    std::vector<long> m_LineOwner;                          // section index of each line, -1 before the first
    std::unordered_map<std::string, size_t> m_SectionIndex; // lower-case name -> index
};

#endif
