// The program's thin object over an operating-system file handle.
//
// Usage: CFile f; f.Open(name, readOnly, raiseIfEmpty); f.Read / f.Write /
// f.Seek ...; the destructor closes it.  While the raise-on-error flag is on
// (the default) every failure raises an EOrv32FileException (or, for an empty
// name, an EOrv32LogException) with the numbers 50100-50108; with it off the
// operations report failure through their result only (false, -1 or the
// short count).  The operations are virtual so that subclasses (TOrvcomFile)
// can intercept them; CopyFrom goes through the virtual Read and Write.
//
// Opening read-only lets others read at the same time and needs an existing
// file; opening for writing creates the file anew and shares it with no one.
// Names longer than 260 characters are refused (50101, error 206).  Sizes and
// positions are 32-bit signed: a file of 2 GiB or more is refused by GetSize
// (50107) and a position beyond that by GetPosition (50106), both with
// ERROR_FILE_TOO_LARGE.
#pragma once

#include "platform/win32/Types.h"

// Failure numbers of the file wrapper.
constexpr int ORV_FILE_EMPTY_NAME = 50100;
constexpr int ORV_FILE_OPEN = 50101;
constexpr int ORV_FILE_WRITE = 50102;
constexpr int ORV_FILE_SHORT_READ = 50103;
constexpr int ORV_FILE_READ = 50104;
constexpr int ORV_FILE_SEEK = 50105;
constexpr int ORV_FILE_POSITION = 50106;
constexpr int ORV_FILE_SIZE = 50107;
constexpr int ORV_FILE_SET_SIZE = 50108;

class CFile {
public:
    CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual ~CFile();                                                      // slot 0
    virtual const char* GetFileName() const;                               // slot 1
    virtual bool IsOpen() const;                                           // slot 2
    virtual bool SetExceptions(bool raise);                                // slot 3
    virtual bool Open(const char* name, bool readOnly, bool raiseIfEmpty); // slot 4
    // False when the system reports an error on closing (data that did not
    // reach the file); never raises, so that cleanup paths and the
    // destructor may call it.  Nothing open: true.
    virtual bool Close();                                             // slot 5
    virtual bool Write(const void* buffer, int count);                // slot 6
    virtual int Read(void* buffer, int count, bool shortReadAllowed); // slot 7
    // Origin 1: from the current position, 2: from the end, anything else:
    // from the beginning.
    virtual bool Seek(int distance, int origin); // slot 8
    virtual int GetPosition();                   // slot 9
    virtual int GetSize();                       // slot 10
    virtual bool SetSize(int size);              // slot 11

    // Copies from the source's position to this file's position in chunks of
    // 8192 bytes; count 0 copies to the end of the source.  Returns the bytes
    // copied.
    unsigned CopyFrom(CFile& source, unsigned count);

    // Closes a file that was written: a failed close is a failed write
    // (50102 while the raise-on-error flag is on, else false).
    bool CloseWritten();

    static constexpr int kNameSize = 261;
    static constexpr unsigned kCopyChunk = 8192;

protected:
    HANDLE m_hFile;
    char m_szFileName[kNameSize];
    bool m_bExceptions;

private:
    [[noreturn]] void Raise(int number, int code, DWORD osError) const;
};
