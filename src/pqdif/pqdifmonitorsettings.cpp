/*
 * Creates the monitor-settings record, fills in its times and nominal frequency, and adds settings
 * for single channels to it. The record is found through an owner value, so it stays reachable
 * when other records are inserted. A channel has to exist before its settings, which refer to it
 * by its definition index.
 */
#include "src/pqdif/pqdifmonitorsettings.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Assert.h"
#include "src/pqdif/pqdifchannel.h"

namespace HarlVontar {

TMonitorSettings::TMonitorSettings(const TMonitorSettingsDefn& msDefn, long position, TPQDIF* file)
    : m_File(file), m_Owner(file->NewOwner())
{
    long at = file->GetController()->CreateMonitorSettings(position);
    // Must come before GetRecord, which searches the owner list for m_Owner and would otherwise
    // end in record_not_found.
    file->InsertRecordOwner(m_Owner, at);
    CPQDIF_R_General* record = GetRecord();
    record->SetMonitorInfo(msDefn.Effective, msDefn.Installed, msDefn.Removed, false, false);
    record->SetScalarREAL8(tagNominalFrequency, msDefn.NominalFrequency);
}

ChannelMonitorSettingsPtr_t TMonitorSettings::CreateChannelSettings(TChannel* channel,
                                                                    const TChannelSettingsDefn& settingsDefn)
{
    COM_ASSERT(channel != nullptr);
    // Passes the index of the definition in the data source, not that of the instance in the
    // observation; the two can differ.
    return ChannelMonitorSettingsPtr_t(new TChannelMonitorSettings(
        this, static_cast<uint32_t>(channel->GetChannelDefnIndex()), settingsDefn));
}

long TMonitorSettings::GetRecordIndex() const
{
    return m_File->GetRecordIndex(m_Owner);
}

CPQDIF_R_General* TMonitorSettings::GetRecord() const
{
    return m_File->GetController()->GetRecord(GetRecordIndex());
}

TChannelMonitorSettings::TChannelMonitorSettings(TMonitorSettings* monitorSettings, uint32_t channelDefnIndex,
                                                 const TChannelSettingsDefn& settingsDefn)
    : m_MonitorSettings(monitorSettings), m_Index(-1)
{
    COM_ASSERT(monitorSettings != nullptr);
    CPQDIF_R_General* record = m_MonitorSettings->GetRecord();
    // The returned index addresses the new entry in the five calls below, so the entry has to be
    // added first.
    m_Index = record->AddChannelSetting(channelDefnIndex);
    record->SetChannelSettingREAL8(m_Index, tagTriggerLow, settingsDefn.TriggerLow);
    record->SetChannelSettingREAL8(m_Index, tagTriggerHigh, settingsDefn.TriggerHigh);
    record->SetChannelSettingREAL8(m_Index, tagTriggerRate, settingsDefn.TriggerRate);
    record->SetChannelSettingREAL8(m_Index, tagFullScale, settingsDefn.FullScale);
    record->SetChannelSettingREAL8(m_Index, tagNoiseFloor, settingsDefn.NoiseFloor);
}

} // namespace HarlVontar
