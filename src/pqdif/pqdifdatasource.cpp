/*
 * Creates the data-source record and serves as the starting point for the settings and channels
 * that belong to it. It remembers an owner value instead of a record position, because records
 * inserted later can shift positions. Each access therefore looks the position up again.
 */
#include "src/pqdif/pqdifdatasource.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "src/pqdif/pqdifchannel.h"
#include "src/pqdif/pqdifmonitorsettings.h"

namespace HarlVontar {

TDataSource::TDataSource(const TDsDefn& dsDefn, long position, TPQDIF* file)
    : m_File(file), m_Owner(file->NewOwner())
{
    long at = file->GetController()->CreateDataSource(position, ID_DS_TYPE_MEASURE, dsDefn.Vendor,
                                                      dsDefn.Equipment, {"", "", dsDefn.Name, "", "", ""});
    file->InsertRecordOwner(m_Owner, at);
}

MonitorSettingsPtr_t TDataSource::CreateMonitorSettings(const TMonitorSettingsDefn& msDefn)
{
    // For a data source at 1 the settings go to 2, and owners already at 2 or beyond move up by
    // one.
    return MonitorSettingsPtr_t(new TMonitorSettings(msDefn, GetRecordIndex() + 1, m_File));
}

ChannelPtr_t TDataSource::CreateChannel(const TChannelDefn& chDefn, TMonitorSettings* monitorSettings,
                                        CPQDIF_R_Observation* observation)
{
    return ChannelPtr_t(new TChannel(chDefn, this, m_File, monitorSettings, observation));
}

long TDataSource::GetRecordIndex() const
{
    return m_File->GetRecordIndex(m_Owner);
}

CPQDIF_R_General* TDataSource::GetRecord() const
{
    // Fetched anew on each call, since a stored index would go stale after an insertion before
    // this record.
    return m_File->GetController()->GetRecord(GetRecordIndex());
}

} // namespace HarlVontar
