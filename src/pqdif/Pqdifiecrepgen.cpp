/*
 * Writes a PQDIF file of periodic reports, in which each statistic of a variable becomes a pair of
 * series: a probability level and the value for it. GeneratePQDIFData reads the variables through
 * a callback, and Generate then handles the points in turn: general information, data source with
 * definitions, monitor settings, and one observation per report. The counts m_MpItems and
 * m_StatsPerItem are set anew for each point and m_Period for each report, and the writing methods
 * rely on them, so the order of calls matters. Within a point, a variable's position is also its
 * channel number.
 */
#include "src/pqdif/Pqdifiecrepgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Trace.h"
#include "src/pqdif/Pqdifgenutil.h"

#include <set>

namespace Mirel::PQDIFAPI {

using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;

namespace {

// A level above 100 selects the other interval text; exactly 100 still gets the first. So 95
// yields 3000 and 101 yields 600000. The callers limit such a level to 100 before they write it as
// a percentage.
const char* ValueTypeNameOf(float level)
{
    return level > 100.0f ? "tagProbInterval=600000;tagValueTypeID=QUADRATIC_AVG"
                          : "tagProbInterval=3000;tagValueTypeID=QUADRATIC_AVG";
}

} // namespace

TPqdifIECRepGen::TPqdifIECRepGen(const HarlVontar::vtq_Device_t* device, const vtq_Config_t* configs,
                                 const std::string& fileName, int mpCount,
                                 const HarlVontar::vtq_MeasurementPoint_t* points, const int* reportsPerMp,
                                 int itemCount, ReadVarFeatMPCallback_t varFeat,
                                 ReadReportGenInfoMPCallback_t genInfo, ReadReportInfoMPCallback_t info,
                                 ReadReportInfo2MPCallback_t info2, ReadReportDataMPCallback_t data)
    : TPqdifGen(device, configs, fileName, mpCount, points, itemCount), m_ReportsPerMp(reportsPerMp),
      m_ReadVarFeat(varFeat), m_ReadGenInfo(genInfo), m_ReadInfo(info), m_ReadInfo2(info2), m_ReadData(data)
{
    InitObservation(m_Observation);
}

TPqdifIECRepGen::~TPqdifIECRepGen() = default;

// With no points the variables are not read, and Generate writes a file holding only a data
// source. Otherwise the arrays are allocated before the callback fills them, and the counts per
// point are taken afterwards.
void TPqdifIECRepGen::GeneratePQDIFData()
{
    return TraceGeneratorException([&]() {
        if (m_MpCount > 0) {
            AllocItems();
            if (m_ReadVarFeat == nullptr)
                throw pqdifAPI_exception("ReadVarFeatMPCallbackPtr and ReadVarFeatCallbackPtr are null");
            m_ReadVarFeat(m_Items.data(), m_ItemMp.data(), m_ItemCount);
            CountItemsPerMp();
        }
        Generate();
    }, "");
}

// Gives 0 for a missing array, a point outside the range or a negative count, so callers can loop
// over the result without further checks.
int TPqdifIECRepGen::ReportsOf(int mp) const
{
    if (m_ReportsPerMp == nullptr || mp < 0 || mp >= m_MpCount)
        return 0;
    return m_ReportsPerMp[mp] > 0 ? m_ReportsPerMp[mp] : 0;
}

// Replaces m_Period, from which the series definitions, the observation and its channel instances
// take their times. It has to be called for the right report before any of them is built.
void TPqdifIECRepGen::ReadInfo(int report, int mp)
{
    if (m_ReadInfo == nullptr)
        throw pqdifAPI_exception("ReadReportInfoCallbackPtr and ReadReportInfoMPCallbackPtr are null");
    m_Period = HarlVontar::vtq_ReportInfo_t{};
    m_ReadInfo(m_Period, report, mp);
}

void TPqdifIECRepGen::Generate()
{
    m_Writer.reset(new TPqdifWriter(m_FileName, 0, 0));
    try {
        if (m_MpCount == 0) {
            PqdifDataSource_t ds{};
            WriteDataSourceOnly(ds, *m_Writer);
        } else {
            GroupItemsByMp();
            // Every variable needs a channel of its own, since AddChannelInstance uses the
            // position as channel index. If two of 6 variables coincide at one point, only 5 are
            // distinct and the generation stops.
            if (DistinctItemCount() != m_ItemCount)
                throw pqdifAPI_exception("report variables of no measurement point, or twice at one: " +
                                         std::to_string(DistinctItemCount()) + " of " +
                                         std::to_string(m_ItemCount));
            for (int mp = 0; mp < m_MpCount; ++mp) {
                if (m_ReadGenInfo == nullptr)
                    throw pqdifAPI_exception(
                        "ReadReportGenInfoCallbackPtr and ReadReportGenInfoMPCallbackPtr are null");
                // The callback returns two numbers: the variables of the point, which must match
                // the items grouped there, and the statistics per variable. A negative second
                // number counts as 0 and leaves the channels without series.
                int32_t info[2] = {0, 0};
                m_ReadGenInfo(info, mp);
                if (info[0] != ItemsOfMp(mp))
                    throw pqdifAPI_exception("NbIECVar mismatch");
                m_MpItems = info[0];
                m_StatsPerItem = info[1] > 0 ? info[1] : 0;

                PqdifDataSource_t ds{};
                FillDataSource(ds, mp);
                if (!m_Writer->CreateDataSource(ds))
                    throw pqdifAPI_exception("cannot create datasource");
                WriteChannelDefinitions(mp);
                const int reports = ReportsOf(mp);
                // The flag is true only for the final point when it has no reports, because then
                // no record comes after this data source.
                if (!m_Writer->WriteDataSource(mp == m_MpCount - 1 && reports == 0))
                    throw pqdifAPI_exception("cannot write datasource");
                if (reports == 0)
                    continue;
                PqdifMonitorSettings_t ms{};
                FillMonitorSettings(ms, mp);
                if (!m_Writer->CreateMonitorSettings(ms))
                    throw pqdifAPI_exception("cannot write monitor settings");
                WriteChannelSettings(mp);
                // At least one report exists here, so observations follow and the flag is false.
                if (!m_Writer->WriteMonitorSettings(false))
                    throw pqdifAPI_exception("cannot write monitor settings");
                WriteObservations(mp);
            }
        }
        m_Writer->Close();
    } catch (...) {
        m_Writer.reset(); // the partial file goes, an older one stays
        throw;
    }
    m_Writer.reset();
}

void TPqdifIECRepGen::WriteChannelDefinitions(int mp)
{
    const int n = DistinctCountOfMp(mp);
    // Two series per statistic: with 3 statistics a channel has 6 series, and series 4 and 5 are
    // the level and the value of statistic 2. AddChannelInstance has to add its series in the same
    // order.
    const uint32_t series = static_cast<uint32_t>(2 * m_StatsPerItem);
    for (int i = 0; i < n; ++i) {
        const vtq_Feature_t& item = m_Items[static_cast<size_t>(DistinctItem(i, mp))];
        PqdifChannelDefn_t cd{};
        InitChannelDefn(cd);
        cd.NoChannelName = 0;
        CopyText(cd.ChannelName, "Var#" + std::to_string(i + 1) + " (MP" + std::to_string(mp + 1) + ")");
        cd.PhaseId = MapPhaseId(item.PhaseCode);
        cd.QuantityType = ID_QT_CPF;
        cd.QuantityMeasured = MapQuantityMeasured(item.ItemCode);
        cd.SeriesCount = series;
        int32_t number = -1;
        // Channel and series numbers must come back equal to the loop indexes, as later records
        // refer to them by index.
        if (!m_Writer->AddChannelDefinition(cd, number) || number != i)
            throw pqdifAPI_exception("add channel definition failled");
    }
    std::vector<float> levels(static_cast<size_t>(m_StatsPerItem));
    for (int i = 0; i < n; ++i) {
        const vtq_Feature_t& item = m_Items[static_cast<size_t>(DistinctItem(i, mp))];
        // The definitions take their interval from the period of report 0, whereas each
        // observation later uses the period of its own report.
        ReadInfo(0, mp);
        if (m_ReadInfo2 == nullptr)
            throw pqdifAPI_exception("ReadReportInfo2CallbackPtr and ReadReportInfo2MPCallbackPtr are null");
        // The buffer is shared by all channels, so it is cleared to keep levels of the previous
        // variable from remaining where the callback writes none.
        std::fill(levels.begin(), levels.end(), 0.0f);
        m_ReadInfo2(levels.data(), i, mp);
        for (int s = 0; s < 2 * m_StatsPerItem; ++s) {
            const float level = levels[static_cast<size_t>(s / 2)];
            PqdifSeriesDefn_t sd{};
            InitSeriesDefn(sd);
            sd.ValueType = s % 2 == 0 ? ID_SERIES_VALUE_TYPE_PROB : ID_SERIES_VALUE_TYPE_VAL;
            sd.UnitsId = MapUnits(item.UnitsCode);
            sd.Characteristic = MapCharacteristic(item.ItemCode);
            sd.StorageMethod = ID_SERIES_METHOD_VALUES;
            sd.NoValueTypeName = 0;
            CopyText(sd.ValueTypeName, ValueTypeNameOf(level));
            sd.NoGreekPrefix = 0;
            sd.GreekPrefix = MapGreekPrefix(item.ScalePrefixCode);
            sd.NoProbInterval = 0;
            // The period is in days and the field in seconds: 7 days give 604800.
            sd.ProbInterval = (m_Period.End - m_Period.Start) * 24.0 * 3600.0;
            sd.NoProbPercentile = 0;
            // Levels above 100 are written as 100, in line with the limit AddChannelInstance puts
            // on the level series. ValueTypeNameOf receives the unlimited level, as it needs the
            // difference.
            sd.ProbPercentile = level > 100.0f ? 100.0 : level;
            int32_t number = -1;
            if (!m_Writer->AddSeriesDefinition(sd, i, number) || number != s)
                throw pqdifAPI_exception("add channel definition failled");
        }
    }
}

void TPqdifIECRepGen::WriteChannelSettings(int mp)
{
    // The point's own ratios, a single unnamed point's too (the device
    // record's are never filled).
    const float* ratios = nullptr;
    try {
        ratios = MpRatios(mp);
    } catch (const pqdifAPI_exception&) {
        // Replaces the message of a failed ratio lookup with one that names the monitor settings.
        throw pqdifAPI_exception("Monitor setting error");
    }
    // Remembers the channels already given settings, so that a channel gets its transformer
    // settings once.
    std::set<int> done;
    for (int i = 0, n = ItemsOfMp(mp); i < n; ++i) {
        int channel = DistinctPosition(i, mp);
        int item = FindItemNdxMP(i, mp);
        if (channel < 0 || !done.insert(channel).second)
            continue;
        for (const PqdifChannelSetting_t& s : TransformerSettings(
                 static_cast<uint32_t>(channel), m_Items[static_cast<size_t>(item)], ratios)) {
            if (!m_Writer->AddChannelSetting(s))
                throw pqdifAPI_exception("add channel instance failled");
        }
    }
}

// Writes one observation per report, with all variables of the point as channel instances in it.
// m_Observation is a member that is reused, so it is initialised again for each report to drop the
// fields of the one before.
void TPqdifIECRepGen::WriteObservations(int mp)
{
    const vtq_Config_t& config = m_Configs[mp];
    const int reports = ReportsOf(mp);
    const bool lastPoint = NoLaterMpHasItems(mp);
    for (int r = 0; r < reports; ++r) {
        ReadInfo(r, mp);
        InitObservation(m_Observation);
        CopyText(m_Observation.Name,
                 "IEC6136 Rep#" + std::to_string(r + 1) + " (MP" + std::to_string(mp + 1) + ")");
        m_Observation.TimeCreate = ToPqdifTimestamp(config.EffectiveDate);
        m_Observation.TimeStart = ToPqdifTimestamp(m_Period.Start);
        m_Observation.TriggerMethod = ID_TRIGGER_METH_NONE;
        m_Observation.NoDisturbanceCategory = 0;
        m_Observation.DisturbanceCategory = ID_DISTURBANCE_MAKER_IEC_REPORT;
        if (!m_Writer->CreateObservation(m_Observation))
            throw pqdifAPI_exception("create observation failled");
        for (int k = 0; k < m_MpItems; ++k)
            AddChannelInstance(k, r, mp);
        if (!m_Writer->WriteObservation(r == reports - 1 && lastPoint))
            throw pqdifAPI_exception("write observation failled");
        ++m_Observations;
    }
}

// Adds variable k with its series to the open observation. The same k is the position within the
// point, the channel definition index, the expected instance number and the index given to the
// callbacks, which holds only because Generate refused repeated variables.
void TPqdifIECRepGen::AddChannelInstance(int k, int report, int mp)
{
    const vtq_Config_t& config = m_Configs[mp];
    const int item = FindItemNdxMP(k, mp);
    PqdifChannelInst_t inst{};
    InitChannelInst(inst);
    inst.ChannelDefnIdx = static_cast<uint32_t>(k);
    inst.NoMagnitude = 0;
    inst.Magnitude = 86400.0;
    inst.NoDuration = 0;
    inst.Duration = (m_Period.End - m_Period.Start) * 24.0 * 3600.0;
    inst.NoTriggerModuleInfo = 0;
    // Reduces any nonzero completeness value to 1.
    inst.TriggerModuleInfo = m_Period.Complete != 0 ? 1 : 0;
    inst.NoTriggerModuleName = 0;
    CopyText(inst.TriggerModuleName, "IEC61000-3-6");
    FillChannelFrequency(inst, m_Items[static_cast<size_t>(item)], config);
    int32_t number = -1;
    if (!m_Writer->AddChannelInstance(inst, number) || number != k)
        throw pqdifAPI_exception("add channel instance failled");

    std::vector<float> levels(static_cast<size_t>(m_StatsPerItem), 0.0f);
    std::vector<float> values(static_cast<size_t>(m_StatsPerItem), 0.0f);
    if (m_ReadInfo2 == nullptr)
        throw pqdifAPI_exception("ReadReportInfo2CallbackPtr and ReadReportInfo2MPCallbackPtr are null");
    if (m_ReadData == nullptr)
        throw pqdifAPI_exception("ReadReportDataCallbackPtr and ReadReportDataMPCallbackPtr are null");
    m_ReadInfo2(levels.data(), k, mp);
    m_ReadData(values.data(), k, report, mp);
    for (int s = 0; s < 2 * m_StatsPerItem; ++s) {
        const size_t t = static_cast<size_t>(s / 2);
        PqdifSeriesInst_t si{};
        InitSeriesInst(si);
        // The base quantity is given only if the configuration marks its nominal values as valid;
        // otherwise the setting from InitSeriesInst stays.
        if (config.NominalValuesValid == 1) {
            si.NoBaseQuantity = 0;
            si.BaseQuantity = NominalOf(item, mp);
        }
        // Even series carry the level and odd ones the value, matching the value types in
        // WriteChannelDefinitions. A level of 101 is written as 100, while the value itself is
        // never limited.
        if (s % 2 == 0) {
            if (levels[t] > 100.0f)
                levels[t] = 100.0f;
            si.Values = &levels[t];
        } else {
            si.Values = &values[t];
        }
        si.PhysicalType = ID_PHYS_TYPE_REAL4;
        si.ValueCount = 1;
        if (!m_Writer->AddSeriesInstance(si, k))
            throw pqdifAPI_exception("add channel instance failled");
    }
}

} // namespace Mirel::PQDIFAPI
