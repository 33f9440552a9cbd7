/*
 * Measures device files against the lengths given in their own headers, and stages a file under
 * the name a library expects. CutSizes loads the whole file and, by form, compares its byte count
 * with what the structure announces. TStagedFile holds a private folder from its constructor to
 * its destructor, with a hard link to the source in it or, failing that, a copy. The two parts
 * share no state.
 */
#include "src/cpp/params/KiteFiles.h"

#include "src/cpp/base/LittleEndian.h"

#include "OrvCommon/Exceptions.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kitefiles {

namespace {

constexpr uint64_t kHeader = 32;
constexpr uint64_t kBlockHeader = 8;
constexpr uint64_t kSessionBody = 272;
constexpr uint32_t kLongDirectoryType = 300000;
constexpr uint32_t kCompactDirectoryType = 300001;
constexpr uint64_t kLongEntry = 60;
constexpr uint64_t kCompactEntry = 40;

std::string Sizes(uint64_t have, uint64_t whole, bool exact)
{
    return std::to_string(have) + (exact ? " of " : " of at least ") + std::to_string(whole) + " bytes";
}

} // namespace

std::string CutSizes(const std::string& path, Form form)
{
    std::ifstream in(platform::win32::ResolvePath(path), std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t n = b.size();
    // This test comes first because the field reads below need all 32 header bytes. A session file
    // has a fixed length, so 30 bytes give "30 of 304 bytes"; the other forms give "30 of at least
    // 32 bytes".
    if (n < kHeader)
        return Sizes(n, form == Form::Session ? kHeader + kSessionBody : kHeader, form == Form::Session);
    switch (form) {
    case Form::Session:
        return n < kHeader + kSessionBody ? Sizes(n, kHeader + kSessionBody, true) : std::string();
    case Form::Directory: {
        // Only a directory's header says how long a directory is: a file of
        // another kind is left to the directory's reader, which refuses it,
        // so that no length of another file is shown as the directory's.
        const uint32_t type = le::U32(&b[8]);
        if (type != kLongDirectoryType && type != kCompactDirectoryType)
            return std::string();
        // The information block, then the entries' block header.
        if (n < kHeader + kBlockHeader)
            return Sizes(n, kHeader + kBlockHeader, false);
        const uint64_t info = le::U32(&b[kHeader + 4]);
        // With an information block of 4 bytes the entries start at 32 + 8 + 4 + 8 = 52, and 3
        // long entries make the whole 52 + 3 * 60 = 232 bytes.
        const uint64_t entriesAt = kHeader + kBlockHeader + info + kBlockHeader;
        if (n < kHeader + kBlockHeader + 4)
            return Sizes(n, entriesAt, false);
        const uint64_t count = le::U32(&b[kHeader + kBlockHeader]);
        const uint64_t entry = le::U32(&b[8]) == kCompactDirectoryType ? kCompactEntry : kLongEntry;
        const uint64_t whole = entriesAt + count * entry;
        return n < whole ? Sizes(n, whole, true) : std::string();
    }
    case Form::Blocks: {
        // Blocks up to the end of the file or a block of identifier 0.
        uint64_t at = kHeader;
        while (at < n) {
            if (n - at < kBlockHeader)
                return Sizes(n, at + kBlockHeader, false);
            if (le::U16(&b[at]) == 0)
                break;
            // A block at 32 whose header gives 20 bytes ends at 32 + 8 + 20 = 60. The sum is held
            // in 64 bits, so a huge length cannot wrap to a position inside the file.
            const uint64_t end = at + kBlockHeader + le::U32(&b[at + 4]);
            if (end > n)
                return Sizes(n, end, false);
            at = end;
        }
        return std::string();
    }
    }
    return std::string();
}

TStagedFile::TStagedFile(const std::string& dataFolder, const std::string& source, const char* libraryName,
                         int number)
{
    constexpr int kCodeCannotCreate = 20;
    const std::string folder = platform::win32::ResolvePath(dataFolder);
    if (const int err = platform::win32::MakeStagingFolder(folder, m_Folder))
        throw EOrv32FileException(platform::win32::StagingFolderTemplate(folder).c_str(), number,
                                  kCodeCannotCreate, err);
    const std::string staged = m_Folder + "/" + libraryName;
    if (::link(source.c_str(), staged.c_str()) != 0) {
        std::error_code ec;
        if (!std::filesystem::copy_file(source, staged, ec)) {
            const int error = ec.value();
            // The destructor does not run when the constructor throws, so the folder is removed
            // here.
            platform::win32::RemoveStagingFolder(AT_FDCWD, m_Folder);
            throw EOrv32FileException(source.c_str(), number, kCodeCannotCreate, error);
        }
    }
}

TStagedFile::~TStagedFile()
{
    platform::win32::RemoveStagingFolder(AT_FDCWD, m_Folder);
}

} // namespace kitefiles
