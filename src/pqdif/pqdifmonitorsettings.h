// The monitor-settings record of a TPQDIF file and its channel settings.
#pragma once

#include "src/pqdif/pqdifwriter.h"

namespace HarlVontar {

class TMonitorSettings {
public:
    TMonitorSettings(const TMonitorSettingsDefn& msDefn, long position, TPQDIF* file);
    // channel must not be nullptr.
    ChannelMonitorSettingsPtr_t CreateChannelSettings(TChannel* channel,
                                                      const TChannelSettingsDefn& settingsDefn);
    long GetRecordIndex() const;
    CPQDIF_R_General* GetRecord() const;

private:
    TPQDIF* m_File;
    uint32_t m_Owner;
};

class TChannelMonitorSettings {
public:
    // monitorSettings must not be nullptr.
    TChannelMonitorSettings(TMonitorSettings* monitorSettings, uint32_t channelDefnIndex,
                            const TChannelSettingsDefn& settingsDefn);
    long GetSettingIndex() const { return m_Index; }

private:
    TMonitorSettings* m_MonitorSettings;
    long m_Index;
};

} // namespace HarlVontar
