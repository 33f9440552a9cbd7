/*
 * Turns recorded series into a PQDIF file, with one data source per measurement point. Callbacks
 * first deliver the features of the recordings. These are then grouped per point into lists of
 * distinct channels, and the position in such a list is the channel number that definitions,
 * settings and observations share. Grouping therefore needs the feature tables, and writing a
 * point needs its list. Samples are fetched last, one recording at a time, into buffers that are
 * reused. An exception on the way drops the writer and travels on to the caller.
 */
#include "src/pqdif/Pqdifrecgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Trace.h"
#include "src/pqdif/Pqdifgenutil.h"

#include <cmath>
#include <set>

namespace Mirel::PQDIFAPI {

using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;
using HarlVontar::vtq_FullFeature_t;

namespace {

// Intervals compared in seconds, to a microsecond.
bool IntervalIs(double days, double seconds)
{
    // The interval is held in days, so 0.02 s is a fraction near 2.3e-7 and rarely survives the
    // conversion exactly; a plain equality test would miss it.
    return std::fabs(days * 86400.0 - seconds) < 1e-6;
}

// Selects the quantity type of the channel definition. Codes 2 and 126 count as waveform only at a
// 20 ms interval; the other listed codes count at any interval.
bool IsWaveformChannel(const vtq_Feature_t& f)
{
    uint32_t c = f.ItemCode;
    if (c == 122 || c == 123 || c == 124 || c == 398 || c == 399)
        return true;
    return (c == 2 || c == 126) && IntervalIs(f.Interval, 0.02);
}

// Not the same set as IsWaveformChannel: 398 and 399 are absent, and codes 2 and 126 need 0.2 s
// instead of 0.02 s. Code 2 at 0.02 s is thus a waveform channel without a disturbance category.
bool IsRecordingDisturbance(const vtq_Feature_t& f)
{
    uint32_t c = f.ItemCode;
    if (c == 122 || c == 123 || c == 124)
        return true;
    return (c == 2 || c == 126) && IntervalIs(f.Interval, 0.2);
}

const char* TriggerModuleOf(uint32_t itemCode)
{
    if (itemCode >= 122 && itemCode <= 124)
        return "EN50160";
    if (itemCode == 398 || itemCode == 399)
        return "WAVEFORM";
    return "OTHERS";
}

// Maps a status read from the callback to the value stored in the file. Input 0 and 1 both become
// 1, and 2 to 4 pass unchanged. Result 0 is left for unknown codes, so 7 and -1 both give 0.
int32_t StatusOf(int32_t status)
{
    switch (status) {
    case 0:
    case 1: return 1;
    case 2:
    case 3:
    case 4: return status;
    default: return 0;
    }
}

} // namespace

// Each flag is one byte of the integer and any non-zero byte switches it on: 0x010001 means
// validity and names, without status. Negative counts are kept as 0, so the size casts and loops
// below can rely on them. m_RecordsPerMp is sized from m_PointCount, which works because the class
// declares m_PointCount earlier.
TPqdifRecGen::TPqdifRecGen(const HarlVontar::vtq_Device_t* device, const vtq_Config_t* configs,
                           const std::string& fileName, int mpCount,
                           const HarlVontar::vtq_MeasurementPoint_t* points, int flags, int recordCount,
                           int detectorCount, RecordSizeCallback_t recordSize,
                           ReadRecordCallback_t readRecord, ReadFullFeaturesCallback_t recordFeatures,
                           ReadFullFeaturesCallback_t detectorFeatures,
                           ReadChannelNamesCallback_t channelNames)
    : TPqdifGen(device, configs, fileName, mpCount, points, recordCount), m_ValidityFlag((flags & 0xFF) != 0),
      m_StatusFlag(((flags >> 8) & 0xFF) != 0), m_NamesFlag(((flags >> 16) & 0xFF) != 0),
      m_RecordCount(recordCount > 0 ? recordCount : 0),
      m_DetectorCount(detectorCount > 0 ? detectorCount : 0), m_PointCount(mpCount > 0 ? mpCount : 0),
      m_RecordsPerMp(static_cast<size_t>(m_PointCount), 0), m_RecordSize(recordSize),
      m_ReadRecord(readRecord), m_RecordFeatures(recordFeatures), m_DetectorFeatures(detectorFeatures),
      m_ChannelNamesCallback(channelNames)
{
    // Every recording counts for the point it names, also with one point.
    m_SinglePoint = false;
}

TPqdifRecGen::~TPqdifRecGen() = default;

int TPqdifRecGen::GeneratePQDIFData(bool compress)
{
    return TraceGeneratorException([&]() {
        m_Compress = compress;
        // Without points no feature is needed, and WriteFile then takes its branch for a lone data
        // source.
        if (m_PointCount > 0)
            ReadFeatures();
        WriteFile();
        return m_Observations;
    });
}

// Fills the tables that grouping and writing work on. A missing feature callback is an error only
// when its count is above zero.
void TPqdifRecGen::ReadFeatures()
{
    // The tables get their full size before the callbacks run, as these receive only a raw pointer
    // and a count. A point index that a callback leaves untouched stays 0 and so names the first
    // point.
    m_RecordTable.assign(static_cast<size_t>(m_RecordCount), vtq_FullFeature_t{});
    m_DetectorTable.assign(static_cast<size_t>(m_DetectorCount), vtq_FullFeature_t{});
    m_RecordMp.assign(static_cast<size_t>(m_RecordCount), 0);
    m_DetectorMp.assign(static_cast<size_t>(m_DetectorCount), 0);
    if (m_NamesFlag) {
        m_ChannelNames.assign(static_cast<size_t>(m_RecordCount), std::string());
        if (m_RecordCount > 0 && m_ChannelNamesCallback != nullptr) {
            m_ChannelNamesCallback(m_ChannelNames, m_RecordCount);
            // The callback receives the vector itself and may change its length; this restores one
            // name per recording.
            m_ChannelNames.resize(static_cast<size_t>(m_RecordCount));
        }
    }
    if (m_RecordCount > 0) {
        if (m_RecordFeatures == nullptr)
            throw pqdifAPI_exception("NbRecord > 0");
        m_RecordFeatures(m_RecordTable.data(), m_RecordMp.data(), m_RecordCount);
    }
    if (m_DetectorCount > 0) {
        if (m_DetectorFeatures == nullptr)
            throw pqdifAPI_exception("NbDetector > 0");
        m_DetectorFeatures(m_DetectorTable.data(), m_DetectorMp.data(), m_DetectorCount);
    }
    // The base's items mirror the recordings, for its lookups and nominals.
    AllocItems();
    // Recording r becomes item r, so that a recording number can be passed on as an item number,
    // as WriteObservations does with NominalOf.
    for (size_t r = 0; r < m_RecordTable.size(); ++r) {
        m_Items[r] = m_RecordTable[r].Feature;
        m_ItemMp[r] = m_RecordMp[r];
    }
    // Counted from zero again, so a second run does not add to the first. Indices that name no
    // point are left out: with three points, {0, 2, 0, 5} gives the counts 2, 0 and 1.
    std::fill(m_RecordsPerMp.begin(), m_RecordsPerMp.end(), 0);
    for (int32_t mp : m_RecordMp) {
        if (mp >= 0 && mp < m_PointCount)
            ++m_RecordsPerMp[static_cast<size_t>(mp)];
    }
    CountItemsPerMp();
}

bool TPqdifRecGen::SameChannel(const vtq_FullFeature_t& a, const vtq_FullFeature_t& b) const
{
    if (!SameItem(a.Feature, b.Feature))
        return false;
    // Whether the trigger matters is decided by the code and type of a alone, so the order of the
    // arguments counts. Two recordings of one item with code -2, the same non-zero type and values
    // 10.0 and 12.0 become two channels.
    if (a.TriggerCode == -2 && a.TriggerType != 0)
        return a.TriggerType == b.TriggerType && std::fabs(a.TriggerValue - b.TriggerValue) < 1e-10;
    return true;
}

// The first recording of each kind stands for its channel, and the list holds recording numbers in
// table order. If recordings 0 to 3 belong to one point and 2 equals 0, the list is {0, 1, 3}:
// recording 2 is on channel 0 and recording 3 on channel 2.
void TPqdifRecGen::GroupRecordings()
{
    for (int mp = 0; mp < m_PointCount; ++mp) {
        std::vector<int>& list = m_Distinct[static_cast<size_t>(mp)];
        list.clear();
        for (int r = 0; r < m_RecordCount; ++r) {
            if (m_RecordMp[static_cast<size_t>(r)] != mp)
                continue;
            bool known = false;
            for (int other : list)
                known = known || SameChannel(m_RecordTable[static_cast<size_t>(other)],
                                             m_RecordTable[static_cast<size_t>(r)]);
            if (!known)
                list.push_back(r);
        }
    }
}

// Searches the list built by GroupRecordings, so that must have run. It does not check that r
// belongs to mp; callers here get r from NthRecording for the same point.
int TPqdifRecGen::ChannelOf(int r, int mp) const
{
    if (mp < 0 || mp >= m_PointCount || r < 0 || r >= m_RecordCount)
        return -1;
    const std::vector<int>& list = m_Distinct[static_cast<size_t>(mp)];
    for (size_t p = 0; p < list.size(); ++p) {
        if (SameChannel(m_RecordTable[static_cast<size_t>(r)], m_RecordTable[static_cast<size_t>(list[p])]))
            return static_cast<int>(p);
    }
    return -1;
}

// An index outside the points gives 0, but having no points at all is an exception.
int TPqdifRecGen::RecordingsOfMp(int mp) const
{
    if (m_PointCount < 1)
        throw pqdifAPI_exception("NbMP<1");
    return mp >= 0 && mp < m_PointCount ? m_RecordsPerMp[static_cast<size_t>(mp)] : 0;
}

int TPqdifRecGen::NthRecording(int k, int mp) const
{
    int seen = 0;
    for (int r = 0; r < m_RecordCount; ++r) {
        // The counter moves only when the point matches, because the right side of the && is
        // skipped otherwise. With point indices {0, 1, 0}, k = 1 and mp = 0 this returns 2. A k
        // that is negative or too large ends in the exception.
        if (m_RecordMp[static_cast<size_t>(r)] == mp && seen++ == k)
            return r;
    }
    throw pqdifAPI_exception("Nth feature for th MPNdxth MP not found");
}

// With recording counts {2, 0, 1} this is true for points 0 and 1 and false for point 2.
bool TPqdifRecGen::LaterPointHasRecordings(int mp) const
{
    for (int later = mp + 1; later < m_PointCount; ++later) {
        if (RecordingsOfMp(later) > 0)
            return true;
    }
    return false;
}

void TPqdifRecGen::WriteFile()
{
    // Style and algorithm are switched together; both are 0 for an uncompressed file.
    m_Writer.reset(new TPqdifWriter(m_FileName, m_Compress ? ID_COMP_STYLE_RECORDLEVEL : 0,
                                    m_Compress ? ID_COMP_ALG_ZLIB : 0));
    try {
        if (m_PointCount == 0) {
            PqdifDataSource_t ds{};
            WriteDataSourceOnly(ds, *m_Writer);
        } else {
            // Must come before the first WritePoint, which takes its channels from the lists made
            // here.
            GroupRecordings();
            for (int mp = 0; mp < m_PointCount; ++mp)
                WritePoint(mp);
        }
        // Closing is inside the try block, so a failure at this late step also discards the new
        // file.
        m_Writer->Close();
    } catch (...) {
        m_Writer.reset(); // the partial file goes, an older one stays
        throw;
    }
    m_Writer.reset();
}

// Writes one point in a fixed order: the data source with its channel and series definitions, then
// the monitor settings, then the observations. The later records refer to channels by the numbers
// given out here.
void TPqdifRecGen::WritePoint(int mp)
{
    PqdifDataSource_t ds{};
    FillDataSource(ds, mp);
    if (!m_Writer->CreateDataSource(ds))
        throw pqdifAPI_exception("create datasource failed");
    const std::vector<int>& list = m_Distinct[static_cast<size_t>(mp)];
    int channels = static_cast<int>(list.size());
    // Time and value are always there; validity and status add one each. The count has to agree
    // with the valueTypes list below and with the series loop in WriteObservations.
    uint32_t seriesCount = 2 + (m_ValidityFlag ? 1 : 0) + (m_StatusFlag ? 1 : 0);
    for (int c = 0; c < channels; ++c) {
        int r = list[static_cast<size_t>(c)];
        const vtq_Feature_t& f = m_RecordTable[static_cast<size_t>(r)].Feature;
        PqdifChannelDefn_t cd{};
        InitChannelDefn(cd);
        cd.QuantityType = IsWaveformChannel(f) ? ID_QT_WAVEFORM : ID_QT_VALUELOG;
        cd.SeriesCount = seriesCount;
        cd.PhaseId = MapPhaseId(f.PhaseCode);
        cd.QuantityMeasured = MapQuantityMeasured(f.ItemCode);
        // The name comes from the recording that stands for the channel, so names of later
        // recordings on it are not used. It is cut to 64 bytes.
        if (m_NamesFlag && static_cast<size_t>(r) < m_ChannelNames.size()) {
            cd.NoChannelName = 0;
            CopyText(cd.ChannelName, m_ChannelNames[static_cast<size_t>(r)].substr(0, 64));
        }
        int32_t number = -1;
        // The number given by the writer must equal the list position, because ChannelOf returns
        // that position as the channel index for settings and observations.
        if (!m_Writer->AddChannelDefinition(cd, number) || number != c)
            throw pqdifAPI_exception("Add channel definition failed");
    }
    for (int c = 0; c < channels; ++c) {
        const vtq_Feature_t& f = m_RecordTable[static_cast<size_t>(list[static_cast<size_t>(c)])].Feature;
        // This order fixes the series numbers: time is 0, value is 1, then validity and status as
        // far as switched on. WriteObservations must supply the data in the same order.
        std::vector<GUID> valueTypes = {ID_SERIES_VALUE_TYPE_TIME, MapValueType(f.ValueTypeCode)};
        if (m_ValidityFlag)
            valueTypes.push_back(ID_SERIES_VALUE_TYPE_MAKER_8);
        if (m_StatusFlag)
            valueTypes.push_back(ID_SERIES_VALUE_TYPE_STATUS);
        for (size_t s = 0; s < valueTypes.size(); ++s) {
            PqdifSeriesDefn_t sd{};
            InitSeriesDefn(sd);
            sd.ValueType = valueTypes[s];
            sd.UnitsId = s == 0 ? ID_QU_SECONDS : MapUnits(f.UnitsCode);
            sd.Characteristic = MapCharacteristic(f.ItemCode);
            sd.StorageMethod = ID_SERIES_METHOD_VALUES;
            sd.NoProbInterval = 0;
            // Days to seconds: a ten-minute interval, 1/144 of a day, becomes 600.
            sd.ProbInterval = f.Interval * 86400.0;
            sd.NoGreekPrefix = 0;
            sd.GreekPrefix = MapGreekPrefix(f.ScalePrefixCode);
            int32_t number = -1;
            if (!m_Writer->AddSeriesDefinition(sd, c, number) || number != static_cast<int32_t>(s))
                throw pqdifAPI_exception("Add series definition failed");
        }
    }
    // A point without recordings ends with its data source and gets neither monitor settings nor
    // observations.
    bool hasRecordings = RecordingsOfMp(mp) > 0;
    if (!m_Writer->WriteDataSource(mp == m_PointCount - 1 && !hasRecordings))
        throw pqdifAPI_exception("write datasource failed");
    if (!hasRecordings)
        return;
    PqdifMonitorSettings_t ms{};
    FillMonitorSettings(ms, mp);
    if (!m_Writer->CreateMonitorSettings(ms))
        throw pqdifAPI_exception("write MonitorSettings failed");
    AddChannelSettings(mp);
    if (!m_Writer->WriteMonitorSettings(false))
        throw pqdifAPI_exception("write MonitorSettings failed");
    WriteObservations(mp);
}

// Walks the recordings of the point in table order and lets the first one on each channel supply
// the settings. A channel can get transformer, trigger and dead-band settings, each as an entry of
// its own.
void TPqdifRecGen::AddChannelSettings(int mp)
{
    const float* ratios = MpRatios(mp);
    int n = RecordingsOfMp(mp);
    std::set<int> done;
    for (int k = 0; k < n; ++k) {
        int r = NthRecording(k, mp);
        const vtq_FullFeature_t& item = m_RecordTable[static_cast<size_t>(r)];
        int channel = ChannelOf(r, mp);
        // The insert fails for a channel already seen: for channels 0, 1, 0 the third recording is
        // skipped.
        if (channel < 0 || !done.insert(channel).second)
            continue;
        std::vector<PqdifChannelSetting_t> settings;
        if (MapQuantityMeasured(item.Feature.ItemCode) != ID_QM_NONE) {
            // Only a transformer's own settings: a value that no ratio
            // scales gets none here.
            for (const PqdifChannelSetting_t& t :
                 TransformerSettings(static_cast<uint32_t>(channel), item.Feature, ratios))
                if (t.NoTransformerType == 0)
                    settings.push_back(t);
        }
        if (item.TriggerCode == -2) {
            settings.push_back(TriggerSetting(static_cast<uint32_t>(channel), item.TriggerType, item.TriggerValue));
        }
        // A negative dead band means none is set, while 0.0 counts as a value and is written.
        if (item.DeadBand >= 0.0) {
            PqdifChannelSetting_t s{};
            InitChannelSetting(s);
            s.ChannelDefnIdx = static_cast<uint32_t>(channel);
            s.NoTriggerType = 0;
            s.TriggerType = 0x01000000u;
            s.NoTriggerDeadBand = 0;
            s.TriggerDeadBand = item.DeadBand;
            settings.push_back(s);
        }
        for (const PqdifChannelSetting_t& s : settings) {
            if (!m_Writer->AddChannelSetting(s))
                throw pqdifAPI_exception("AddOneChannelSetting failed");
        }
    }
}

// Writes one observation per recording. Here k counts within the point, while r is the position in
// the whole table that the callbacks expect.
void TPqdifRecGen::WriteObservations(int mp)
{
    const vtq_Config_t& config = m_Configs[mp];
    int count = RecordingsOfMp(mp);
    bool lastPoint = !LaterPointHasRecordings(mp);
    for (int k = 0; k < count; ++k) {
        int r = NthRecording(k, mp);
        const vtq_FullFeature_t& item = m_RecordTable[static_cast<size_t>(r)];
        if (m_RecordSize == nullptr || m_ReadRecord == nullptr)
            throw pqdifAPI_exception("ReadRecordCallbackPtr is null");
        int n = m_RecordSize(r);
        // Checked before the casts below, where a negative count would turn into a huge size.
        if (n < 0)
            throw pqdifAPI_exception("recording " + std::to_string(r) + " has a negative value count");

        // The arrays of this recording; all four exist whatever the flags, so
        // that a reader filling validity or status never writes past them.
        m_ValueCount = n;
        // The assign calls also overwrite what the previous recording left. Entries the reader
        // does not fill are then valid (1) with status 0, which StatusOf turns into 1.
        m_Times.assign(static_cast<size_t>(n), 0.0);
        m_Values.assign(static_cast<size_t>(n), 0.0f);
        m_Validity.assign(static_cast<size_t>(n), 1);
        m_Status.assign(static_cast<size_t>(n), 0);
        m_Record = HarlVontar::vtq_Record_t{};
        // The pointers are taken after the arrays have their final size, since assign may move the
        // storage.
        m_Record.Times = m_Times.data();
        m_Record.Values = m_Values.data();
        m_Record.Validity = m_Validity.data();
        m_Record.Status = m_Status.data();
        m_ReadRecord(m_Record, r);

        PqdifObservation_t obs{};
        InitObservation(obs);
        // The name uses the count within the point: the third recording of point 1 is "Recording
        // #2 MP1".
        CopyText(obs.Name, "Recording #" + std::to_string(k) + " MP" + std::to_string(mp));
        obs.TimeCreate = ToPqdifTimestamp(config.InstallationDate);
        obs.TimeStart = ToPqdifTimestamp(m_Record.Start);
        // Code -2 is tested first because the last branch takes the remaining negative codes: 5
        // gives no trigger method, -1 gives trigger channel 1.
        if (item.TriggerCode == -2) {
            obs.TriggerMethod = ID_TRIGGER_METH_CHANNEL;
            obs.NoTriggerChannel = 0;
            obs.TriggerChannel = 0;
        } else if (item.TriggerCode >= 0) {
            obs.TriggerMethod = ID_TRIGGER_METH_NONE;
        } else {
            obs.TriggerMethod = ID_TRIGGER_METH_CHANNEL;
            obs.NoTriggerChannel = 0;
            obs.TriggerChannel = 1;
        }
        if (IsRecordingDisturbance(item.Feature)) {
            obs.NoDisturbanceCategory = 0;
            obs.DisturbanceCategory = ID_DISTURBANCE_MAKER_RECORDING;
        }
        if (!m_Writer->CreateObservation(obs))
            throw pqdifAPI_exception("CreateObservation failed");

        if (n > 0) {
            // One channel instance carries the series; no empty second one.
            PqdifChannelInst_t inst{};
            InitChannelInst(inst);
            inst.ChannelDefnIdx = static_cast<uint32_t>(ChannelOf(r, mp));
            inst.NoTriggerModuleName = 0;
            CopyText(inst.TriggerModuleName, TriggerModuleOf(item.Feature.ItemCode));
            FillChannelFrequency(inst, item.Feature, config);
            int32_t number = -1;
            // The series below are added to instance 0, so the writer must have given out exactly
            // that number.
            if (!m_Writer->AddChannelInstance(inst, number) || number != 0)
                throw pqdifAPI_exception("AddOneChannelSetting failed");

            // The buffers are normalised in place before the series point at them; any non-zero
            // validity becomes 1.
            if (m_ValidityFlag) {
                for (int32_t& v : m_Validity)
                    v = v != 0 ? 1 : 0;
            }
            if (m_StatusFlag) {
                for (int32_t& v : m_Status)
                    v = StatusOf(v);
            }
            int series = 2 + (m_ValidityFlag ? 1 : 0) + (m_StatusFlag ? 1 : 0);
            for (int s = 0; s < series; ++s) {
                PqdifSeriesInst_t si{};
                InitSeriesInst(si);
                switch (s) {
                // The physical type has to match the element type of the buffer: times are double,
                // values are float.
                case 0:
                    si.PhysicalType = ID_PHYS_TYPE_REAL8;
                    si.Values = m_Times.data();
                    break;
                case 1:
                    si.PhysicalType = ID_PHYS_TYPE_REAL4;
                    si.Values = m_Values.data();
                    break;
                // Slot 2 holds validity when that flag is on and status otherwise. Slot 3 is
                // therefore reached only with both flags on, and then holds status.
                case 2:
                    if (m_ValidityFlag)
                        si.Values = m_Validity.data();
                    else if (m_StatusFlag)
                        si.Values = m_Status.data();
                    else
                        throw pqdifAPI_exception("StatusFlag and ValidityFlag are false");
                    // Unsigned storage fits, as validity is now 0 or 1 and status 0 to 4.
                    si.PhysicalType = ID_PHYS_TYPE_UNS_INTEGER4;
                    break;
                case 3:
                    if (!m_StatusFlag)
                        throw pqdifAPI_exception("StatusFlag is false");
                    si.PhysicalType = ID_PHYS_TYPE_UNS_INTEGER4;
                    si.Values = m_Status.data();
                    break;
                default: throw pqdifAPI_exception("unknown InstanceNdx :" + std::to_string(s));
                }
                si.ValueCount = n;
                if (config.NominalValuesValid == 1) {
                    si.NoBaseQuantity = 0;
                    si.BaseQuantity = NominalOf(r, mp);
                }
                if (!m_Writer->AddSeriesInstance(si, 0))
                    throw pqdifAPI_exception("AddOneSerieInstance failed");
            }
        }
        if (!m_Writer->WriteObservation(k == count - 1 && lastPoint))
            throw pqdifAPI_exception("WriteObservation failed");
        // An empty recording still gets its observation, but without a channel instance, and it is
        // not part of the count returned to the caller.
        if (n > 0)
            ++m_Observations;
    }
    m_Times.clear();
    m_Values.clear();
    m_Validity.clear();
    m_Status.clear();
    // Reset together with the buffers, so the record keeps no pointers into cleared arrays.
    m_Record = HarlVontar::vtq_Record_t{};
}

} // namespace Mirel::PQDIFAPI
