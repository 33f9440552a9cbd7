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
// be.  Both the old configuration file moved aside and the new one are
// named after their target and the data file they belong to, so that the
// sweep after a kill puts back the one that matches the data file in place.
//
// The temporaries' names are the program's own and no other: IsOwnTemporaryName
// tells them, so that a run may remove what a killed run left (see the
// sweep in FolderLock.h).
//
// For tests of crash safety, the environment variable
// CORVANE_TEST_KILL_AT_STEP=N makes the process kill itself (SIGKILL) just
// before the N-th fsync, rename or unlink of this helper (counted from 1 in
// the process), CORVANE_TEST_KILL_AT_STEP=aside once the old configuration
// file of a pair is moved aside; CORVANE_TEST_KILL_UNDER=<folder> counts
// only the steps on files and folders below that folder (the flush of a
// folder made by MakeFolders counts as a step on that folder); CORVANE_TEST_FAIL_CLOSE=<file name> makes the
// close of the temporary of every target of that name fail with an I/O error
// (CORVANE_TEST_FAIL_CLOSE=<file name>:N only the N-th in the process).
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::win32 {

// Every temporary of the program, file or folder, bears kTemporaryStem, and
// nothing else of the program does:
//   stem + "cmt.XXXXXX"  a file of a COMTRADE pair
//   stem + "pqd.XXXXXX"  a PQDIF file
//   stem + "any.XXXXXX"  any other file handed over (a download, an export,
//                        the response file)
//   stem + "pair.<data file>.<configuration file>.XXXXXX"
//                        a COMTRADE configuration file waiting for its
//                        place: the old one moved aside, or the new one
//                        before its data file is in place.  <data file> is
//                        the identity of the data file it belongs to (a
//                        hash of its inode, size, modification time and
//                        name, 16 hexadecimal digits at most: not the
//                        inode's change time, which the rename of the new
//                        data file into its place moves on ext4 and tmpfs,
//                        so that the sweep after a kill would no longer
//                        know the data file and could not roll the pair
//                        forward); the sweep puts it
//                        in its place when that is missing and the data
//                        file beside it is still the one it belongs to.  A
//                        configuration file's name is at most 218
//                        characters long for it.
//   stem + "XXXXXX"      a folder that stages one of kStagedFileNames for a
//                        library, or the files of a set (MakeStagingFolder,
//                        CommitStagedSet), beside its mark (kStagingMarkName),
//                        which names the folder it was made in, so that a
//                        user's folder of that form is never taken for one.
// XXXXXX is what mkstemp makes.  The names are short enough for a folder at
// the request's longest (235 characters): a file's path stays within 260
// characters, as does a staged file's.  The test scripts read the stem
// from this line:
constexpr const char* kTemporaryStem = "~cv-tmp.";

// The length of the temporary's name of a file handed over by name or as
// one of a pair: the stem, its kind ("any.", "pqd." or "cmt.") and XXXXXX.
constexpr size_t kTemporaryNameLength = 8 + 4 + 6;

// The longest name of a configuration file that CommitPair takes: its pair
// temporary holds the name whole, beside the stem, the identity and XXXXXX.
constexpr size_t kLongestPairConfigName = 218;

// The files a staging folder may hold (the directory library's file names).
constexpr const char* kStagedFileNames[] = {"Orvdir", "Orvdir_c"};

// True when a file name (no folder) bears the stem of the program's
// temporaries.
bool IsOwnTemporaryName(const std::string& name);

// The template for mkdtemp of a staging folder in `folder`.
std::string StagingFolderTemplate(const std::string& folder);

// True when a folder's name (no folder) is one of a staging folder.
bool IsStagingFolderName(const std::string& name);

// The mark inside a staging folder that the program made: a file of this
// account whose text is the folder's device and inode.  A run killed between
// the making of the folder and of its mark, or between the removal of the
// mark and of the folder, leaves the folder empty and unmarked: it stays, as
// it cannot be told from a user's.
constexpr const char* kStagingMarkName = "~cv-tmp.stage";

// Makes a staging folder in `folder` with its mark; 0 or errno, and the
// folder's path in `made`.
int MakeStagingFolder(const std::string& folder, std::string& made);
// True when the folder open as `folderFd` bears the mark of a staging
// folder the program made (a copy or a user's folder of that name does not).
bool IsOwnStagingFolder(int folderFd);
// Removes a staging folder the program made, `name` in the folder open as
// `parentFd`: a staged set whose record is in place is finished first (the
// folder stays when it cannot be); then the staged files (kStagedFileNames,
// the names noted in kSetNamesName, the program's temporaries), the mark,
// then the folder (which stays when anything else is in it).  A folder without the mark stays as it is.  True
// when the folder went.
bool RemoveStagingFolder(int parentFd, const std::string& name);

// A set of files handed over as one (a recorder's configuration set, kept
// in more than one folder).  Its files are staged under their own names in
// a staging folder (MakeStagingFolder).  CommitStagedSet flushes them and
// gives every other target folder a staging folder of its own holding a
// copy of the set (its kSetOfName names the set's staging folder), so that
// the move takes no room: a full disk, or any other failure, stops the set
// before anything is recorded.  Then it writes the set's record into the
// set's staging folder (kSetRecordName, handed over whole: per target folder
// its staging folder and the files that go, then the names, ended by a line
// with the count of lines and a check of them that a cut record lacks) and
// moves the set in by renames only: each old file aside into the folder's
// staging folder, the new one into its place, the files that go aside.  Once
// every folder holds the new set the record becomes kSetDoneName and the old
// files go.  A move that fails is put back in every folder (the record goes
// first): the request fails with each folder holding the old set, and no
// later sweep moves that set in.  After a kill the sweep (RemoveStagingFolder)
// finishes a set whose record is whole and puts back one without it or with a
// cut one, so that each target folder holds the old files or the new ones,
// never a mix.  The caller removes the staging folder after the commit
// (RemoveStagingFolder), whatever its result.  Names are plain file names.  0
// or the Win32 error; a name that is a symbolic link in a target folder is
// refused (ERROR_INVALID_NAME), as the move would replace the link.  A record of the earlier form (ended by a
// bare "end") found by the sweep is finished as it was written: its files copied into each folder.
constexpr const char* kSetRecordName = "~cv-tmp.setrecord";
// The names of a set's files in its staging folder, each noted
// (NoteStagedName) before its file is put there, so that the sweep removes
// the files of a set that never came whole and nothing else; the list goes
// before the mark, which goes once nothing else is left in the folder.
constexpr const char* kSetNamesName = "~cv-tmp.setnames";
// Beside a set in each target folder: the names of the files that sets
// handed over there placed, one a line, moved in with the set.
constexpr const char* kSetPlacedName = "~corvane.set";
DWORD NoteStagedName(const std::string& staging, const std::string& name);
// `removed`: files of the set that the new one lacks, removed from each
// target folder with the move.  `retired`: files of the set's kinds that the
// new one lacks, removed with the move from each target folder where an
// earlier set placed them (kSetPlacedName); a file no set placed stays.
DWORD CommitStagedSet(const std::string& staging, const std::vector<std::string>& folders,
                      const std::vector<std::string>& names, const std::vector<std::string>& removed = {},
                      const std::vector<std::string>& retired = {});
// Finishes the set whose record is in the staging folder open as
// `stagingFd`; 0 or the Win32 error (the record stays then).
DWORD FinishStagedSet(int stagingFd);

// The configuration file a "pair." temporary is waiting to replace, and
// whether the file `dataName`, of that status, is the data file it belongs
// to.  False when the name is not one of a pair's temporary.
// `folderFd` is the folder both are in.
bool PairTemporaryTarget(const std::string& name, std::string& target);
bool PairTemporaryBelongsTo(const std::string& name, int folderFd, const std::string& dataName);

// Creates the folder and every missing folder above it (mode 0777 less the
// umask); each folder made is flushed into its parent (fsync), so that a
// file handed over in it stays after a crash.  0 or errno (ENOTDIR when a
// component is something else than a folder).
int MakeFolders(const std::string& folder);

// A symbolic link at a target's name is followed only to a file in the
// same folder, which is then the file replaced (the link stays); a link to
// anything else is refused with ERROR_INVALID_NAME (ELOOP).

class FileReplacement {
public:
    // The kind of temporary: by the target's name ("pqd." for "*.pqd",
    // else "any."), or the COMTRADE kind for a pair.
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

// Removes a file handed over earlier, so that it cannot pass for a newer
// one, and flushes its folder; 0 (also when it was not there) or the Win32
// error.  Only the flush is a step of the crash-test seam.
DWORD RemoveHandedOver(const std::string& target);

// Hands over both files of a COMTRADE pair (see above); 0 or the Win32
// error.  Both temporaries are removed on failure.
DWORD CommitPair(FileReplacement& data, FileReplacement& config);

} // namespace platform::win32
