/*
 * Writes a file of events: per measurement point a data source with its channels, then monitor
 * settings, then one observation per event. The items of all events are read and counted first.
 * They are then grouped per point, and a position in that grouping serves as the channel number in
 * everything written later, so grouping must be finished before any point is written. Event
 * records are fetched one at a time into m_Event, once for the settings and again for the
 * observations. Without measurement points the file gets a single data source with no channels.
 */
#include "src/pqdif/Pqdifeventgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Trace.h"
#include "src/pqdif/Pqdifgenutil.h"

#include <cstring>
#include <set>
#include <tuple>

namespace Mirel::PQDIFAPI {

using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Event_t;
using HarlVontar::vtq_Feature_t;

// The false makes the book ignore intervals, so two events whose items differ only in Interval
// share a channel. A negative event count becomes 0 here as in the book, so the count passed to
// the feature callback equals the size of the arrays it fills.
TPqdifEventGen::TPqdifEventGen(const HarlVontar::vtq_Device_t* device, const vtq_Config_t* configs,
                               const std::string& fileName, int mpCount,
                               const HarlVontar::vtq_MeasurementPoint_t* points, int eventCount,
                               ReadEventCallback_t readEvent, ReadFullFeatureCallback_t readFeatures)
    : m_Book(device, configs, fileName, mpCount, points, eventCount, false, "Event Ndx not found"),
      m_EventCount(eventCount > 0 ? eventCount : 0), m_ReadEvent(readEvent), m_ReadFeatures(readFeatures)
{}

int TPqdifEventGen::GeneratePQDIFData(bool compress)
{
    return TraceGeneratorException([&]() {
        // With no points neither callback is called, so both may be null in that case.
        if (m_Book.m_MpCount > 0)
            ReadFeatures();
        WriteFile(compress);
        return m_Book.m_Observations;
    });
}

void TPqdifEventGen::ReadFeatures()
{
    m_Book.AllocItems(); // the table and the event-point array are owned by the book
    if (m_ReadFeatures == nullptr)
        throw pqdifAPI_exception("ReadFullFeatureCallbackPtr is null");
    // Element i of both arrays describes event i, the same index that ReadEvent later hands to the
    // event callback.
    m_ReadFeatures(m_Book.m_Items.data(), m_Book.m_ItemMp.data(), m_EventCount);
    // Counting reads the point indexes that the callback has just stored, and GroupItemsByMp later
    // loops by these counts.
    CountItemsPerMp();
}

void TPqdifEventGen::WriteFile(bool compress)
{
    m_Writer.reset(new TPqdifWriter(m_Book.m_FileName, compress ? ID_COMP_STYLE_RECORDLEVEL : 0,
                                    compress ? ID_COMP_ALG_ZLIB : 0));
    try {
        if (m_Book.m_MpCount == 0) {
            PqdifDataSource_t ds{};
            FillDataSource(ds, -1);
            if (!m_Writer->CreateDataSource(ds))
                throw pqdifAPI_exception("cannot create Datasource");
            if (!m_Writer->WriteDataSource(true))
                throw pqdifAPI_exception("cannot write Datasource");
        } else {
            // Grouping fixes the channel count and order that FillDataSource, DistinctItem and
            // DistinctPosition use for each point below.
            GroupItemsByMp();
            for (int mp = 0; mp < m_Book.m_MpCount; ++mp)
                WritePoint(mp);
        }
        m_Writer->Close();
    } catch (...) {
        // The writer is destroyed without a completed Close, so a failed generation does not
        // replace an older file. The bare throw passes the same exception on to
        // TraceGeneratorException.
        m_Writer.reset();
        throw;
    }
    m_Writer.reset();
}

// With a single point this is the number of all events, whatever point indexes the callback
// stored.
int TPqdifEventGen::EventsOfMp(int mp) const
{
    if (m_Book.m_MpCount < 1)
        throw pqdifAPI_exception("NbMP < 1");
    return m_Book.ItemsOfMp(mp);
}

// Definitions come first because settings and instances refer to channels by number: all channels,
// then four series for each, then the data source record, and after it the settings and
// observations.
void TPqdifEventGen::WritePoint(int mp)
{
    const vtq_Config_t& config = m_Book.m_Configs[mp];
    PqdifDataSource_t ds{};
    FillDataSource(ds, mp);
    if (!m_Writer->CreateDataSource(ds))
        throw pqdifAPI_exception("cannot create datasource");
    int channels = static_cast<int>(ds.ChannelCount);
    for (int c = 0; c < channels; ++c) {
        // The first event of each distinct kind stands for all events that share the channel.
        const vtq_Feature_t& item = m_Book.m_Items[static_cast<size_t>(DistinctItem(c, mp))];
        PqdifChannelDefn_t cd{};
        InitChannelDefn(cd);
        cd.QuantityType = ID_QT_MAKER_EVENT;
        cd.PhaseId = MapPhaseId(item.PhaseCode);
        cd.QuantityMeasured = MapQuantityMeasured(item.ItemCode);
        cd.SeriesCount = 4;
        int32_t number = -1;
        if (!m_Writer->AddChannelDefinition(cd, number))
            throw pqdifAPI_exception("cannot add channel definition");
        // The writer's number must equal c, because settings and observations later use
        // DistinctPosition as the channel index without asking the writer again.
        if (number != c)
            throw pqdifAPI_exception("error with add channel definition");
    }
    for (int c = 0; c < channels; ++c) {
        const vtq_Feature_t& item = m_Book.m_Items[static_cast<size_t>(DistinctItem(c, mp))];
        // Only the first series takes its value type from the item; the other three have fixed
        // types, while units, characteristic and prefix are the item's in all four.
        const GUID valueTypes[4] = {MapValueType(item.ValueTypeCode), ID_SERIES_VALUE_TYPE_MAKER_5,
                                    ID_SERIES_VALUE_TYPE_MAKER_6, ID_SERIES_VALUE_TYPE_MAKER_7};
        for (int s = 0; s < 4; ++s) {
            PqdifSeriesDefn_t sd{};
            InitSeriesDefn(sd);
            sd.ValueType = valueTypes[s];
            sd.UnitsId = MapUnits(item.UnitsCode);
            sd.Characteristic = MapCharacteristic(item.ItemCode);
            sd.StorageMethod = ID_SERIES_METHOD_VALUES;
            sd.NoProbInterval = 0;
            // Interval is in days and becomes seconds: ten minutes are 0.0069444 days, times 86400
            // gives 600. As events are grouped without comparing intervals, this is the interval
            // of the channel's first event.
            sd.ProbInterval = item.Interval * 86400.0;
            sd.NoGreekPrefix = 0;
            sd.GreekPrefix = MapGreekPrefix(item.ScalePrefixCode);
            if (config.NominalValuesValid == 1) {
                sd.NoNominalQuantity = 0;
                sd.NominalQuantity = EventNominalValue(item, config);
            }
            int32_t number = -1;
            if (!m_Writer->AddSeriesDefinition(sd, c, number))
                throw pqdifAPI_exception("cannot add serie definition");
            if (number != s)
                throw pqdifAPI_exception("error with serie definition");
        }
    }
    if (!m_Writer->WriteDataSource(IsLastEmptyMp(mp)))
        throw pqdifAPI_exception("cannot write datasource");
    // A point without events has no channels either, so its data source record is all it gets.
    if (EventsOfMp(mp) == 0)
        return;
    PqdifMonitorSettings_t ms{};
    FillMonitorSettings(ms, mp);
    if (!m_Writer->CreateMonitorSettings(ms))
        throw pqdifAPI_exception("cannot create moniorSetting");
    // This pass goes through all events of the point before the first observation, as the settings
    // record precedes them.
    PrepareEventChannelSettings(mp);
    if (!m_Writer->WriteMonitorSettings(false))
        throw pqdifAPI_exception("cannot write moniorSetting");
    WriteEventObservations(mp);
}

// Loads event n of point mp into m_Event, replacing the previous one. The record is reset first so
// that fields the callback leaves alone hold these defaults and not the values of the event
// before.
void TPqdifEventGen::ReadEvent(int n, int mp)
{
    m_Event = vtq_Event_t{};
    m_Event.ValueA = 1;
    m_Event.ValueB = 1;
    m_Event.DisturbanceCategory = ID_DISTURBANCE_MAKER_DEFAULT;
    if (m_Book.m_MpCount < 1)
        throw pqdifAPI_exception("NbMP < 1");
    // With one point n already is the callback index, and the caller keeps it in range. With
    // several points n counts only the events of mp: for stored points 0, 1, 0, event 1 of point 0
    // has index 2.
    int index = m_Book.m_MpCount == 1 ? n : FindItemNdxMP(n, mp);
    if (m_ReadEvent == nullptr)
        throw pqdifAPI_exception("ReadEventCallbackPtr is null");
    m_ReadEvent(m_Event, index);
}

// Adds transformer settings once per channel and a trigger setting once per channel, type and
// threshold. Three events on channel 0 with the same trigger type and thresholds 5, 5 and 7 give
// the transformer settings once and two trigger settings.
void TPqdifEventGen::PrepareEventChannelSettings(int mp)
{
    const float* ratios = m_Book.MpRatios(mp);
    int n = EventsOfMp(mp);
    std::set<int> transformersWritten;
    std::set<std::tuple<int, int32_t, double>> triggersWritten;
    for (int e = 0; e < n; ++e) {
        ReadEvent(e, mp);
        int channel = DistinctPosition(e, mp);
        if (channel < 0)
            throw pqdifAPI_exception("GetActiveChannel failed");
        const vtq_Feature_t& item = m_Book.m_Items[static_cast<size_t>(FindItemNdxMP(e, mp))];
        std::vector<PqdifChannelSetting_t> settings;
        if (transformersWritten.insert(channel).second)
            settings = TransformerSettings(static_cast<uint32_t>(channel), item, ratios);
        // The test for 0 stands first, so an event without a trigger type adds nothing to the set.
        // Thresholds are compared exactly, so the slightest difference yields a further setting.
        if (m_Event.TriggerType != 0 &&
            triggersWritten.insert(std::make_tuple(channel, m_Event.TriggerType, m_Event.TriggerThreshold))
                .second) {
            settings.push_back(
                TriggerSetting(static_cast<uint32_t>(channel), m_Event.TriggerType, m_Event.TriggerThreshold));
        }
        for (const PqdifChannelSetting_t& s : settings) {
            if (!m_Writer->AddChannelSetting(s))
                throw pqdifAPI_exception("cannot add channel settings");
        }
    }
}

std::string TPqdifEventGen::EventTexts(const vtq_Event_t& event)
{
    if (!event.HasTexts)
        return std::string();
    std::string out;
    for (const auto& text : event.Texts) {
        // The length is bounded by the array, so a text that fills it without a terminating zero
        // is not read past its end.
        size_t n = strnlen(text, sizeof text);
        out.append(text, n < 14 ? n : 14);
        out.push_back('\n');
    }
    // Three texts of 14 characters with their line feeds make 45, the size of m_Texts; the resize
    // pads a shorter result and cuts a longer one.
    out.resize(45, '\0');
    return out;
}

double TPqdifEventGen::EventNominalValue(const vtq_Feature_t& item, const vtq_Config_t& config)
{
    // The flag is tested before NominalValue is asked, so it also wins for the frequency item,
    // whose code counts as voltage.
    if (MapQuantityMeasured(item.ItemCode) == ID_QM_VOLTAGE && item.ItemFrequency == -9999.0)
        return config.NominalCurrent[NominalPhaseIndex(item.PhaseCode)];
    return NominalValue(item, config);
}

void TPqdifEventGen::WriteEventObservations(int mp)
{
    const vtq_Config_t& config = m_Book.m_Configs[mp];
    int n = EventsOfMp(mp);
    bool lastPoint = NoLaterMpHasItems(mp);
    for (int e = 0; e < n; ++e) {
        // The settings pass left its last event in m_Event, so each record has to be fetched
        // again.
        ReadEvent(e, mp);
        int channel = DistinctPosition(e, mp);
        if (channel == -1)
            throw pqdifAPI_exception("GetActiveChannel failed");
        const vtq_Feature_t& item = m_Book.m_Items[static_cast<size_t>(FindItemNdxMP(e, mp))];

        PqdifObservation_t obs{};
        InitObservation(obs);
        // Points count from 1 in the name, so point 0 becomes "EventMP#1".
        CopyText(obs.Name, "EventMP#" + std::to_string(mp + 1));
        obs.TimeCreate = ToPqdifTimestamp(config.InstallationDate);
        obs.TimeStart = ToPqdifTimestamp(m_Event.StartDate);
        obs.TriggerMethod = ID_TRIGGER_METH_NONE;
        obs.NoDisturbanceCategory = 0;
        obs.DisturbanceCategory = m_Event.DisturbanceCategory;
        if (!m_Writer->CreateObservation(obs))
            throw pqdifAPI_exception("cannot create observation");

        PqdifChannelInst_t inst{};
        InitChannelInst(inst);
        inst.ChannelDefnIdx = static_cast<uint32_t>(channel);
        inst.NoTriggerModuleName = 0;
        CopyText(inst.TriggerModuleName,
                 std::string(m_Event.TriggerModuleName,
                             strnlen(m_Event.TriggerModuleName, sizeof m_Event.TriggerModuleName)));
        if (m_Event.HasDuration) {
            inst.NoDuration = 0;
            inst.Duration = m_Event.Duration;
        }
        if (m_Event.HasMagnitude) {
            inst.NoMagnitude = 0;
            inst.Magnitude = m_Event.Magnitude;
        }
        TPqdifGen::FillChannelFrequency(inst, item, config);
        int32_t number = -1;
        if (!m_Writer->AddChannelInstance(inst, number))
            throw pqdifAPI_exception("add channel instance failed");
        // Each observation holds one channel instance, and the series below are added to instance
        // 0.
        if (number != 0)
            throw pqdifAPI_exception("error with add channel instance");

        // ValueB goes before ValueA; the extra values, if there are any, follow and raise the
        // count from 2 to 5.
        m_SeriesValues[0] = static_cast<float>(m_Event.ValueB);
        m_SeriesValues[1] = static_cast<float>(m_Event.ValueA);
        int values = 2;
        if (m_Event.HasExtraValues) {
            for (int k = 0; k < 3; ++k)
                m_SeriesValues[2 + k] = m_Event.ExtraValues[k];
            values = 5;
        }
        std::string texts = EventTexts(m_Event);
        // std::string::copy writes no terminator, so the buffer is cleared first to remove what a
        // longer text of the previous event left behind.
        std::memset(m_Texts, 0, sizeof m_Texts);
        texts.copy(m_Texts, sizeof m_Texts);
        for (int s = 0; s < 4; ++s) {
            PqdifSeriesInst_t si{};
            InitSeriesInst(si);
            switch (s) {
            // The series with the item's own value type is written with no values; the numbers go
            // into the next one.
            case 0:
                si.PhysicalType = ID_PHYS_TYPE_REAL4;
                si.ValueCount = 0;
                si.Values = m_SeriesValues;
                break;
            case 1:
                si.PhysicalType = ID_PHYS_TYPE_REAL4;
                si.ValueCount = values;
                si.Values = m_SeriesValues;
                break;
            case 2:
                si.PhysicalType = ID_PHYS_TYPE_CHAR1;
                // The pointer refers into m_Event, so no other event may be read until the
                // observation is written.
                si.ValueCount = static_cast<int32_t>(m_Event.Text.size());
                si.Values = m_Event.Text.data();
                break;
            case 3:
                si.PhysicalType = ID_PHYS_TYPE_CHAR1;
                // The count is 45 when the event has texts and 0 when it has none.
                si.ValueCount = static_cast<int32_t>(texts.size());
                si.Values = m_Texts;
                break;
            default: throw pqdifAPI_exception("Unknown InstanceNdx :" + std::to_string(s));
            }
            if (!m_Writer->AddSeriesInstance(si, 0))
                throw pqdifAPI_exception("Add one serie instance failed");
        }
        if (!m_Writer->WriteObservation(e == n - 1 && lastPoint))
            throw pqdifAPI_exception("write observation failed");
        // Counted only after a successful write, as this total is what GeneratePQDIFData returns.
        ++m_Book.m_Observations;
    }
}

} // namespace Mirel::PQDIFAPI
