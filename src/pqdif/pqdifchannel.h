// One channel of a TPQDIF file: its definition in the data-source record and
// its instance in an observation record.
#pragma once

#include "src/pqdif/pqdifwriter.h"

namespace HarlVontar {

class TChannel {
public:
    TChannel(const TChannelDefn& chDefn, TDataSource* dataSource, TPQDIF* file,
             TMonitorSettings* monitorSettings, CPQDIF_R_Observation* observation);
    virtual ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    SeriesPtr_t CreateSeries(const TSeriesDefn& seriesDefn);
    long GetChannelDefnIndex() const { return m_ChannelDefnIndex; }
    long GetChannelInstanceIndex() const { return m_ChannelInstanceIndex; }
    TDataSource* GetDataSource() const { return m_DataSource; }
    CPQDIF_R_Observation* GetObservation() const { return m_Observation; }
    TPQDIF* GetFile() const { return m_File; }

private:
    TPQDIF* m_File;
    CPQDIF_R_Observation* m_Observation;
    TDataSource* m_DataSource;
    long m_ChannelDefnIndex = -1;
    long m_ChannelInstanceIndex = -1;
    bool m_OwnsObservation = false;
};

} // namespace HarlVontar
