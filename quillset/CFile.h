// CFile.h - Quillset's file access layer.
//
// How to use: every device file is read or written through a COrvKiteFile (or
// a class derived from it, such as TConfigFile in ConfigFile.h).  Construct it
// with the file's full path, the raise-on-error flag (set it: every failure
// then throws CMyFileException or CLogException with the codes of the file
// layer) and the unbuffered flag (0: the run-time library's buffered stream,
// which is what the library uses; 1: the system file handle).  Open or Create,
// then Read/Write/Seek; Close, or let the destructor close.  With the flag
// cleared (SetExceptions(0)) operations report failure only by their result:
// 1 for the 0/1 operations, -1 for Read, GetPosition, GetSize and GetTime.
#ifndef QUILLSET_CFILE_H
#define QUILLSET_CFILE_H

#include <cstdint>
#include <cstdio>
#include <string>

struct stat;

namespace quillset {

// A file on a system file handle (open/read/write/lseek/fstat).
class CFile {
public:
    CFile(const std::string& fileName, uint8_t raiseOnError);
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual bool IsOpen() const;
    virtual uint8_t SetExceptions(uint8_t raiseOnError);
    virtual int Create();
    virtual int Open(bool readOnly);
    virtual int Close();
    virtual int Write(const void* buffer, int64_t count);
    virtual int64_t Read(void* buffer, int64_t count, bool shortReadAllowed);
    virtual int SeekRelative(int64_t offset);
    virtual int Seek(int64_t position);
    virtual int SeekToEnd();
    virtual int64_t GetPosition();
    virtual int64_t GetSize();
    virtual int64_t GetTime();
    virtual int WriteZeros(int64_t position, int64_t count);
    virtual int Delete();

    // Copies count bytes (0: up to the source's end) from the source's
    // current position to this file's; returns the bytes copied.  The source
    // must raise on error so that a failed read throws.
    int64_t CopyFrom(CFile& source, int64_t count);

    const std::string& GetFileName() const { return m_sFileName; }
    bool RaisesOnError() const { return m_byRaise != 0; }

protected:
    std::string m_sFileName;
    uint8_t m_byRaise;
    int m_hFile;
};

// A file on a buffered stream of the run-time library ("rb", "r+b", "w+b").
class CBufferedFile : public CFile {
public:
    CBufferedFile(const std::string& fileName, uint8_t raiseOnError);
    ~CBufferedFile() override;

    bool IsOpen() const override;
    int Create() override;
    int Open(bool readOnly) override;
    int Close() override;
    int Write(const void* buffer, int64_t count) override;
    int64_t Read(void* buffer, int64_t count, bool shortReadAllowed) override;
    int SeekRelative(int64_t offset) override;
    int Seek(int64_t position) override;
    int SeekToEnd() override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int64_t GetTime() override;

protected:
    std::FILE* m_hBufferedFile;
};

// The base of every device file: buffered or unbuffered by choice, with the
// block search, block markers and the common header's fields.
class COrvKiteFile : public CBufferedFile {
public:
    enum { HEADER_SIZE = 32, HEADER_TAIL_SIZE = 24 };

    COrvKiteFile(const std::string& fileName, uint8_t raiseOnError, uint8_t unbuffered);
    ~COrvKiteFile() override;

    bool IsOpen() const override;
    int Create() override;
    int Open(bool readOnly) override;
    int Close() override;
    int Write(const void* buffer, int64_t count) override;
    int64_t Read(void* buffer, int64_t count, bool shortReadAllowed) override;
    int SeekRelative(int64_t offset) override;
    int Seek(int64_t position) override;
    int SeekToEnd() override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int64_t GetTime() override;

    // Searches forward from the current position for the block wantedId:
    // its data length (positioned at its data), -2 when endId was met
    // (positioned right after it), -1 when not found.  limit < 0: no limit.
    virtual int64_t FindBlock(uint16_t wantedId, uint16_t endId, int64_t limit);
    // Writes the 4-byte marker {id, 0xFFFF}.
    virtual int WriteBlockMarker(uint16_t id);
    // Throws CMyFileException (locCode, cause, -1, file name) when raising; returns 1.
    virtual int Raise(uint16_t locCode, int32_t cause);

    // Reads the whole file, open for reading, into memory and closes its
    // stream: from then on Open(true), Read, Seek, GetPosition, GetSize and
    // GetTime answer from that image without touching the disk, until
    // DropImage, Create or Open for writing.  A failed read of the file
    // throws (raising) or returns 1 and leaves the file as it was.
    int TakeImage();
    // Open(true) and TakeImage in one step, for a file that is only read
    // from memory: the same results and failures as the two calls.
    int LoadImage();
    void DropImage();
    bool HasImage() const { return m_bImage; }
    // The image's bytes from position on (null past its end), and how many.
    const uint8_t* ImageAt(int64_t position, int64_t* available) const;

    // The common header's tail (file offsets 8..31), valid after a header check.
    bool IsHeaderRead() const { return m_byHeaderRead != 0; }
    uint16_t HeaderWord(int fileOffset) const;
    uint32_t HeaderDword(int fileOffset) const;
    uint32_t HeaderTypeId() const { return HeaderDword(8); }
    uint16_t HeaderUnit() const { return HeaderWord(12); }
    uint16_t HeaderSeries() const { return HeaderWord(14); }

protected:
    void KeepHeaderTail(const uint8_t* header);
    // Reads the whole file of descriptor fd (its status st) into the image's
    // buffer; the caller then marks the image taken.
    int ReadImage(int fd, const struct stat& st);

    uint8_t m_byUnbuffered;
    uint8_t m_byHeaderRead;
    bool m_bImage = false;
    bool m_bImageOpen = false;
    int64_t m_lImagePos = 0;
    int64_t m_lImageTime = 0;
    // The image: its bytes, how many the file gave, the buffer's room.
    uint8_t* m_pImage = nullptr;
    size_t m_nImageSize = 0;
    size_t m_nImageRoom = 0;
    uint8_t m_HeaderTail[HEADER_TAIL_SIZE];
};

// Closes the descriptors that loads of whole files keep for the next load of
// the same file (COrvKiteFile::LoadImage).
void CloseKeptFiles();

// Zeroes or copies n bytes through the C library's routines.  For records of
// a few hundred bytes the compiler's own expansion of a memset or memcpy of
// constant length (string instructions) takes several times as long.
void ClearBytes(void* dest, size_t n);
void CopyBytes(void* dest, const void* src, size_t n);

// Little-endian accessors for byte buffers read from files.
inline uint16_t GetU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace quillset

#endif
