// A file of the program handed over whole (see platform/win32/HandOver.h),
// with the program's file errors.
//
// Usage:
//   THandOverFile h(name);                     // 50101 when no temporary
//   OpenFileRetry(f, h.Temporary().c_str(), false, ev, header);  f.Write(...);
//   h.Commit(f);                               // 50102 when any step fails
//
// Commit closes the writer's file (a failed close is a failed write), then
// hands the file over; a failure raises EOrv32FileException naming the final
// file, with the Win32 error, and leaves the previous file as it was.  Named()
// gives a file error of the temporary the final file's name.
#pragma once

#include "OrvCommon/CFile.h"
#include "OrvCommon/Exceptions.h"
#include "platform/win32/HandOver.h"

#include <string>

class THandOverFile {
public:
    // noTemporary, noTemporaryCode: the number and code of the error raised
    // when no temporary can be made (by default a file open error).
    explicit THandOverFile(
        const std::string& name,
        platform::win32::FileReplacement::Kind kind = platform::win32::FileReplacement::Kind::ByName,
        int noTemporary = ORV_FILE_OPEN, int noTemporaryCode = 15);
    THandOverFile(const THandOverFile&) = delete;
    THandOverFile& operator=(const THandOverFile&) = delete;

    const std::string& Name() const { return m_Name; }
    const std::string& Temporary() const { return m_Replacement.Temporary(); }
    int Fd() const { return m_Replacement.Fd(); }
    platform::win32::FileReplacement& Replacement() { return m_Replacement; }

    // Closes the writer's file, then hands the file over.
    void Commit(CFile& written);
    void Commit();
    // Removes the temporary: nothing is handed over.
    void Discard() { m_Replacement.Discard(); }

    EOrv32FileException Named(const EOrv32FileException& e) const;
    [[noreturn]] void Fail(int number, DWORD osError) const;

private:
    std::string m_Name;
    std::string m_TemporaryShown;
    platform::win32::FileReplacement m_Replacement;
};
