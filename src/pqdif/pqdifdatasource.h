// The data-source record of a TPQDIF file and the channels defined in it.
#pragma once

#include "src/pqdif/pqdifwriter.h"

namespace HarlVontar {

class TDataSource {
public:
    // Creates the data-source record at position and owns it.
    TDataSource(const TDsDefn& dsDefn, long position, TPQDIF* file);

    // A monitor-settings record directly after the data-source record.
    MonitorSettingsPtr_t CreateMonitorSettings(const TMonitorSettingsDefn& msDefn);
    // monitorSettings and observation may be nullptr (the channel then makes
    // its own observation record).
    ChannelPtr_t CreateChannel(const TChannelDefn& chDefn, TMonitorSettings* monitorSettings,
                               CPQDIF_R_Observation* observation);
    long GetRecordIndex() const;
    CPQDIF_R_General* GetRecord() const;
    TPQDIF* GetFile() const { return m_File; }

private:
    TPQDIF* m_File;
    uint32_t m_Owner;
};

} // namespace HarlVontar
