/*
 * Defines a series in the data-source record at construction and later attaches its values to the
 * channel's observation. Values come either as a finished vector or as a source, and both ways end
 * in Seed, which adds the instance and its base quantity. A series takes values once, and m_Values
 * marks that this has happened.
 */
#include "src/pqdif/pqdifseries.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Assert.h"
#include "src/pqdif/pqdifchannel.h"
#include "src/pqdif/pqdifdatasource.h"
#include "src/pqdif/Tpqdiflist.h"

namespace HarlVontar {

TSeries::TSeries(const TSeriesDefn& seriesDefn, TChannel* channel, TPQDIF* file)
    : m_File(file), m_Channel(channel)
{
    COM_ASSERT(channel != nullptr);
    CPQDIF_R_General* ds = channel->GetDataSource()->GetRecord();
    // The index counts within this channel's definition, so the nominal quantity needs both the
    // channel index and this one.
    long index = ds->AddSeriesDefn(channel->GetChannelDefnIndex(), seriesDefn.QuantityUnitsId,
                                   seriesDefn.QuantityCharacteristic, seriesDefn.ValueType,
                                   seriesDefn.StorageMethodId);
    ds->SetSeriesNominalQuantity(channel->GetChannelDefnIndex(), index, seriesDefn.NominalQuantity);
}

void TSeries::AddSeriesData(const std::vector<double>& values, double baseQuantity)
{
    // Checked before the element is allocated, so a refused second call leaves nothing behind.
    if (m_Values != nullptr)
        throw data_already_available(std::string("Adding data failed: ") +
                                     "Series are already seeded with data");
    auto* element = new CPQDIF_E_Vector(tagSeriesValues, Mirel::PQDIFAPI::ID_PHYS_TYPE_REAL8);
    // The count is set before the values are stored: three values give a count of 3 and indexes 0
    // to 2. It is a signed 32-bit number, so larger vectors do not fit.
    element->SetCount(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        element->SetValueREAL8(static_cast<int32_t>(i), values[i]);
    Seed(element, baseQuantity);
}

void TSeries::AddSeriesSource(std::shared_ptr<const CPQDIF_VectorSource> source, int32_t count,
                              double baseQuantity)
{
    if (m_Values != nullptr)
        throw data_already_available(std::string("Adding data failed: ") +
                                     "Series are already seeded with data");
    auto* element = new CPQDIF_E_Vector(tagSeriesValues, Mirel::PQDIFAPI::ID_PHYS_TYPE_REAL8);
    element->SetSource(std::move(source), count);
    Seed(element, baseQuantity);
}

void TSeries::Seed(CPQDIF_E_Vector* element, double baseQuantity)
{
    CPQDIF_R_Observation* obs = m_Channel->GetObservation();
    long index = obs->AddSeriesInstance(m_Channel->GetChannelInstanceIndex(), element);
    // m_Values stays null here, so the series still counts as unseeded and a later call is not
    // refused.
    if (index < 0)
        return; // unknown channel instance: the element is gone with it
    m_Values = element;
    obs->SetSeriesBaseQuantity(m_Channel->GetChannelInstanceIndex(), index, baseQuantity);
}

} // namespace HarlVontar
