// Files handed over whole: the one way the program replaces a file that the
// suite or a user reads.
//
// Usage:
//   platform::win32::FileReplacement r("data/Orvdir.txt");
//   if (r.Error()) ...                       // no temporary could be made
//   r.Write(bytes, size);                     // or write r.Temporary() by name
//   DWORD e = r.Commit();                     // 0: the file is in place
// or in one call: ReplaceFile(target, bytes, size) / ReplaceFile(target, writer).
//
// The temporary is made in the target's folder (close-on-exec, mode 0644).
// Commit flushes it to the disk (fsync), closes it (a failed close is a
// failed write), renames it over the target and flushes the folder, so that
// after a crash the target is either the previous file or the new one, whole.
// On any failure the temporary is removed, the previous file stays and the
// Win32 error (through the errno table of Errors.h) is returned and set as
// the last error.  A FileReplacement that is destroyed without a successful
// Commit removes its temporary.
//
// A writer that opens the temporary by its name (CFile, a library) closes its
// own descriptor and checks that close itself; the replacement keeps a
// descriptor of its own, whose fsync flushes whatever was written.
//
// CommitPair hands over the two files of a COMTRADE pair so that the folder
// holds at every instant the old pair whole, the new pair whole, or no
// configuration file at all: the old configuration file is moved aside
// first, the data file then the configuration file are renamed into place,
// and the old configuration file is put back when the data file could not
// be.
//
// The temporaries' names are the program's own and no other: IsOwnTemporaryName
// tells them, so that a run may remove what a killed run left.
//
// For tests of crash safety, the environment variable
// CORVANE_TEST_KILL_AT_STEP=N makes the process kill itself (SIGKILL) just
// before the N-th fsync, rename or unlink of this helper (counted from 1 in
// the process); CORVANE_TEST_FAIL_CLOSE=<file name> makes the close of the
// temporary of every target of that name fail with an I/O error.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <functional>
#include <string>

namespace platform::win32 {

// The name patterns of the temporaries the program makes in a data or
// working folder ('*' any characters): ".comtrade.*" (a COMTRADE file, or an
// old configuration file moved aside), "<name>.pqd.*" (a PQDIF file, any
// letter case), ".download.*" (any other file handed over, a download),
// "~Orvdir.txt.*" (the directory export), "~corvane.rsp.*" (the response
// file), "~orvdir.*" (a folder that stages a Kite directory).
extern const char* const kOwnTemporaryPatterns[];
extern const size_t kOwnTemporaryPatternCount;

// True when a file name (no folder) has the form of one of the temporaries
// above: one of the prefixes, then six characters as mkstemp makes them.
bool IsOwnTemporaryName(const std::string& name);

// The stem of the folder that stages a Kite directory, for mkdtemp
// ("~orvdir.XXXXXX").
constexpr const char* kKiteDirectoryStage = "~orvdir.";

class FileReplacement {
public:
    // The kind of temporary: by the target's name (Pqdif for "*.pqd",
    // the export and response files their own, else Download), or the
    // COMTRADE kind for a pair.
    enum class Kind { ByName, Comtrade };

    // Makes the temporary at once; Error() tells when that failed.
    explicit FileReplacement(const std::string& target, Kind kind = Kind::ByName);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // 0, or the Win32 error of making the temporary.
    DWORD Error() const { return m_Error; }
    // The errno behind Error() (0 when the temporary was made).
    int OsError() const { return m_OsError; }
    // The target as the system spells it (ResolvePath) and the temporary.
    const std::string& Target() const { return m_Target; }
    const std::string& Temporary() const { return m_Temporary; }
    // The replacement's own descriptor of the temporary (-1 without one).
    int Fd() const { return m_Fd; }

    // Appends all bytes at the descriptor's position; 0 or the Win32 error.
    DWORD Write(const void* data, size_t size);
    // fsync, checked close, rename over the target, fsync of the folder.
    DWORD Commit();
    // Removes the temporary (nothing is handed over).
    void Discard();

private:
    friend DWORD CommitPair(FileReplacement& data, FileReplacement& config);
    // fsync and checked close of the temporary; 0 or the Win32 error.
    DWORD Finish();
    DWORD Fail(int err);

    std::string m_Target;
    std::string m_Temporary;
    int m_Fd = -1;
    DWORD m_Error = 0;
    int m_OsError = 0;
    bool m_Committed = false;
};

// Replaces the target by the bytes; 0 or the Win32 error.
DWORD ReplaceFile(const std::string& target, const void* data, size_t size);
// Replaces the target by what the writer puts into the replacement (by its
// descriptor or its temporary's name); the writer returns 0 or a Win32
// error, which is returned as it is (nothing is handed over then).
DWORD ReplaceFile(const std::string& target, const std::function<DWORD(FileReplacement&)>& writer);

// Hands over both files of a COMTRADE pair (see above); 0 or the Win32
// error.  Both temporaries are removed on failure.
DWORD CommitPair(FileReplacement& data, FileReplacement& config);

} // namespace platform::win32
