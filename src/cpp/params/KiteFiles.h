// The device files a Kite hands over (directory, session information,
// consolidated record file) are kept only whole: their own structure says how
// long they are, so that a file that arrived cut is told from a whole one
// before it replaces the file of the same name.
#pragma once

#include <string>

namespace kitefiles {

enum class Form {
    // "Orvdir"/"Orvdir_c": header, the information block (its entry count),
    // the entries' block of 60 (long) or 40 (compact) bytes per entry.
    Directory,
    // "SessionInfo.bin": header and a body of 272 bytes.
    Session,
    // A file of blocks (a consolidated record file): header, then blocks
    // that each hold the length their header gives.
    Blocks,
};

// Empty when the file holds every byte its structure announces; otherwise
// its sizes, "100 of 204 bytes" (or "30 of at least 144 bytes" where the
// part that gives the whole length did not arrive).  A file that cannot be
// read gives "0 of at least 32 bytes".  A directory whose header is no
// directory's is not measured (empty): its reader refuses it.
std::string CutSizes(const std::string& path, Form form);

// The directory library reads a directory by its own file name in a folder.
// A file of another name or folder is shown to it in a private folder of
// `dataFolder`, as a link to the file (a copy where links are refused); the
// folder goes with the object.  A failure is a file error of `number`.
class TStagedFile {
public:
    TStagedFile(const std::string& dataFolder, const std::string& source, const char* libraryName,
                int number);
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;
    const std::string& Folder() const { return m_Folder; }

private:
    std::string m_Folder;
};

} // namespace kitefiles
