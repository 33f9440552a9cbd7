/*
 * Writes a file under a temporary name, hands it over on Commit, and reports failures under the
 * final name. The writer fills the temporary between the constructor and Commit; Fail builds the
 * exception for a failed step, and Named renames an error raised on the temporary itself.
 */
#include "OrvCommon/HandOverFile.h"

#include "platform/win32/Errors.h"

namespace {

constexpr int kCodeWrite = 16;

} // namespace

THandOverFile::THandOverFile(const std::string& name, platform::win32::FileReplacement::Kind kind,
                             int noTemporary, int noTemporaryCode)
    : m_Name(name), m_Replacement(name, kind)
{
    if (m_Replacement.Error()) {
        EOrv32FileException e(m_Name.c_str(), noTemporary, noTemporaryCode, static_cast<int>(m_Replacement.Error()));
        // A folder that cannot take the file says why (read-only, full, ...).
        const std::string& target = m_Replacement.Target();
        e.Message = OrvCommon::FolderErrorText(e.Message, target.substr(0, target.find_last_of('/') + 1),
                                               m_Replacement.OsError());
        throw e;
    }
    // Exceptions carry shortened names, so Named can recognise the temporary only by its shortened
    // form.
    m_TemporaryShown = OrvCommon::ShortenText(m_Replacement.Temporary());
}

void THandOverFile::Fail(int number, DWORD osError) const
{
    EOrv32FileException e(m_Name.c_str(), number, kCodeWrite, static_cast<int>(osError));
    e.Message = OrvCommon::FileErrorText(e.Message, m_Replacement.Target(), osError);
    // Lets a code 16 EOrv32LogException made later on this thread name the same cause.
    OrvCommon::NoteFileFailure(m_Replacement.Target(), osError);
    throw e;
}

void THandOverFile::Commit(CFile& written)
{
    if (written.IsOpen() && !written.Close()) {
        // Taken before Discard, whose own system calls could replace it.
        const DWORD error = GetLastError();
        m_Replacement.Discard();
        Fail(ORV_FILE_WRITE, error);
    }
    Commit();
}

void THandOverFile::Commit()
{
    if (const DWORD error = m_Replacement.Commit())
        Fail(ORV_FILE_WRITE, error);
}

EOrv32FileException THandOverFile::Named(const EOrv32FileException& e) const
{
    if (m_TemporaryShown.empty() || m_TemporaryShown != e.GetFileName())
        return e;
    EOrv32FileException named(m_Name.c_str(), e.GetNumber(), e.GetErrorCode(), e.GetOsError());
    named.Message = e.Message; // with the cause it names (a folder, never the temporary)
    return named;
}
