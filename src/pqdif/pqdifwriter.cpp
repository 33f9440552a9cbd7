/*
 * Keeps the PQDIF controller together with a list of owner values that runs parallel to its
 * records: slot i names the owner of record i. Handles insert their owner whenever they create a
 * record and later search the list for their current position. Write stores the compression choice
 * and then writes the file.
 */
#include "src/pqdif/pqdifwriter.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Trace.h"
#include "src/pqdif/pqdifdatasource.h"

namespace HarlVontar {

TPQDIF::TPQDIF(const std::string& fileName, const PqdifTimestamp_t& creation)
    : m_Controller(m_Factory.NewFlatFile()), m_FileName(fileName)
{
    m_Controller->CreateContainer(0, fileName, creation, 1, 5, 1, 5);
    // The container takes slot 0 with owner 0; NewOwner starts at 1, so no handle gets the same
    // value early on.
    m_Owners.push_back(0);
}

TPQDIF::~TPQDIF()
{
    m_Controller.reset();
    CORVANE_TRACE('d') << "PQDIF object released";
}

bool TPQDIF::Write(uint32_t compressionAlgorithm, uint32_t compressionStyle)
{
    m_Controller->SetFileName(m_FileName);
    CPQDIF_R_General* container = m_Controller->GetRecord(0);
    container->SetScalarUINT4(tagCompressionAlgorithmID, compressionAlgorithm);
    container->SetScalarUINT4(tagCompressionStyleID, compressionStyle);
    m_Controller->SetCompression(compressionAlgorithm, compressionStyle);
    if (!m_Controller->WriteFile())
        throw write_error("Writing [" + m_FileName + "] failed", m_Controller->WriteError());
    return true;
}

DataSourcePtr_t TPQDIF::CreateDataSource(const TDsDefn& dsDefn)
{
    // Appends behind the existing records: with only the container present, the first data source
    // goes to 1.
    return DataSourcePtr_t(new TDataSource(dsDefn, static_cast<long>(m_Owners.size()), this));
}

long TPQDIF::GetRecordIndex(uint32_t owner) const
{
    for (size_t i = 0; i < m_Owners.size(); ++i) {
        if (m_Owners[i] == owner)
            return static_cast<long>(i);
    }
    throw record_not_found("Record not found");
}

void TPQDIF::InsertRecordOwner(uint32_t owner, long position)
{
    // With three owners, -1 or 5 becomes 3, which appends; a position of 3 is valid already.
    if (position < 0 || static_cast<size_t>(position) > m_Owners.size())
        position = static_cast<long>(m_Owners.size());
    m_Owners.insert(m_Owners.begin() + position, owner);
}

unsigned long FileErrorOf(const std::exception& e)
{
    // The two exception types carry the system error separately, so each is tried in turn.
    if (const auto* write = dynamic_cast<const TPQDIF::write_error*>(&e))
        return write->OsError();
    if (const auto* file = dynamic_cast<const Mirel::PQDIFAPI::pqdifAPI_exception*>(&e))
        return file->OsError();
    return 0;
}

} // namespace HarlVontar
