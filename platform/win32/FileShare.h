// Files with the system's share modes.
//
// Usage: HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
// CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr); ReadFile, WriteFile,
// SetFilePointer, GetFileSize, SetEndOfFile work on it; CloseHandle closes it.
//
// Share modes are kept between processes with flock on the open file: an open
// for reading that lets others read takes a shared lock, any other open that
// does not let others both read and write takes an exclusive lock; a lock that
// cannot be had at once fails the open with ERROR_SHARING_VIOLATION (32), as
// the system does while another process holds the file.  A file is emptied
// (CREATE_ALWAYS, TRUNCATE_EXISTING) only after its lock was obtained.
// Names accept "\" and "/"; opening an existing file falls back to a
// case-insensitive match of the file name in its folder.
//
// FileObject is the kernel object of a handle over a plain descriptor; other
// stand-ins whose handles are descriptors (pipes) may derive from it so that
// ReadFile and WriteFile serve them too.
#pragma once

#include "platform/win32/Handles.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// Reads up to count bytes (fewer only at the end of the file).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPVOID overlapped);
// Writes all bytes; *written tells how many reached the file when it fails.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPVOID overlapped);
// Moves the file pointer; with high null the distance is a signed 32-bit value
// and positions from 4 GiB on fail.  Returns the new position (low part) or
// INVALID_SET_FILE_POINTER with the last error set.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method);
// The file size (low part; the high part into *high when given).
DWORD GetFileSize(HANDLE file, LPDWORD high);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);

namespace platform::win32 {

class FileObject : public KernelObject {
public:
    // Takes ownership of the descriptor.
    explicit FileObject(int fd);
    ~FileObject() override;
    int Fd() const { return m_fd; }
    // Closes the descriptor; false with the last error when close fails.
    bool CloseNow() override;

private:
    int m_fd;
};

} // namespace platform::win32
