/*
 * Adds one channel to the file: its definition goes into the data-source record and an instance of
 * it into an observation, the caller's or one made here. The constructor does both, so the series
 * made later find their indexes ready. Those series keep a pointer to the channel and need it
 * alive while they are seeded.
 */
#include "src/pqdif/pqdifchannel.h"

#include "com/util/Assert.h"
#include "src/pqdif/pqdifdatasource.h"
#include "src/pqdif/pqdifmonitorsettings.h"
#include "src/pqdif/pqdifseries.h"

namespace HarlVontar {

TChannel::TChannel(const TChannelDefn& chDefn, TDataSource* dataSource, TPQDIF* file,
                   TMonitorSettings* monitorSettings, CPQDIF_R_Observation* observation)
    : m_File(file), m_Observation(observation), m_DataSource(dataSource)
{
    COM_ASSERT(dataSource != nullptr);
    if (m_Observation == nullptr) {
        // With the container at 0, the data source at 1 and settings at 2, the observation is
        // asked for at 3; without settings, at 2.
        long position =
            (monitorSettings != nullptr ? monitorSettings->GetRecordIndex() : dataSource->GetRecordIndex()) +
            1;
        CPQDIF_PC_FlatFile* controller = file->GetController();
        long at = controller->CreateObservation(position, chDefn.ObservationName, chDefn.TimeCreate,
                                                chDefn.TimeStart, chDefn.TriggerMethodId);
        // The owner value is not kept: it only fills a slot, so that the owner list stays in step
        // with the controller's records.
        uint32_t owner = file->NewOwner();
        file->InsertRecordOwner(owner, at);
        m_Observation = file->GetFactory().NewObservation(
            controller->GetRecord(at), dataSource->GetRecord(),
            monitorSettings != nullptr ? monitorSettings->GetRecord() : nullptr);
        m_OwnsObservation = true;
    }
    m_ChannelDefnIndex = dataSource->GetRecord()->AddChannelDefn(
        chDefn.ChannelName, chDefn.PhaseId, chDefn.QuantityMeasuredId, chDefn.QuantityType);
    m_ChannelInstanceIndex = m_Observation->AddChannelInstance(static_cast<uint32_t>(m_ChannelDefnIndex));
}

TChannel::~TChannel()
{
    if (m_OwnsObservation)
        delete m_Observation;
}

SeriesPtr_t TChannel::CreateSeries(const TSeriesDefn& seriesDefn)
{
    return SeriesPtr_t(new TSeries(seriesDefn, this, m_File));
}

} // namespace HarlVontar
