/*
 * Writes a PQDIF file of histograms, one measurement point after another, from data supplied by
 * three callbacks. GeneratePQDIFData has the feature callback fill the item and point arrays, and
 * ProcessPQDIFData then drives the writer: data source with its definitions, monitor settings,
 * observations. The current histogram is shared state: ReadSingleHistogram fills the members, the
 * two Make methods point the PQDIF records at them, and ReleaseSingleHistogram empties them again.
 * The characteristic has to be read before the data, because its bin count sizes the arrays and
 * its type decides the number of series. A missing callback or a refused writer call ends in a
 * pqdifAPI_exception, and the file is abandoned.
 */
#include "src/pqdif/Pqdifhistgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Trace.h"
#include "src/pqdif/Pqdifgenutil.h"

#include <limits>
#include <set>

namespace Mirel::PQDIFAPI {

using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;

namespace {

// Bound of the outermost open bins: the largest finite double, so the bound series hold ordinary
// numbers and not an IEEE infinity.
constexpr double Infinite = std::numeric_limits<double>::max();

} // namespace

TPqdifHistGen::TPqdifHistGen(const HarlVontar::vtq_Device_t* device, const vtq_Config_t* configs,
                             const std::string& fileName, int mpCount,
                             const HarlVontar::vtq_MeasurementPoint_t* points, int itemCount,
                             GetHistCharactCallback_t charact, ReadSingleHistCallback_t histogram,
                             ReadHistFeatureCallback_t features)
    : TPqdifGen(device, configs, fileName, mpCount, points, itemCount), m_GetCharact(charact),
      m_ReadHistogram(histogram), m_ReadFeatures(features)
{}

TPqdifHistGen::~TPqdifHistGen() = default;

// The count must agree between the channel definition and the observations, so both ask here.
// Three series are lower bound, upper bound and count; the fifth and fourth places of the IEC type
// hold maximum and minimum. An unknown type throws, which stops the generation before a channel of
// that type is added.
int TPqdifHistGen::SeriesCountOf(int32_t type)
{
    switch (type) {
    case HarlVontar::vtq_HST_TYPE_CONSTANT:
    case HarlVontar::vtq_HST_TYPE_OPEN:
    case HarlVontar::vtq_HST_TYPE_VARIABLE: return 3;
    case HarlVontar::vtq_HST_TYPE_IEC6100036: return 5;
    case HarlVontar::vtq_HST_TYPE_UNK:
        throw pqdifAPI_exception(" unsupported histogram type : vtq_HST_TYPE_UNK ");
    default: throw pqdifAPI_exception("unknown APICharact.Type");
    }
}

// The mode argument is ignored. The result is the number of observations written, which stays
// without any new ones when there are no points, since then the features are not even read.
int TPqdifHistGen::GeneratePQDIFData(int /*mode: always 0*/, bool compress)
{
    return TraceGeneratorException([&]() {
        CORVANE_TRACE('D') << "GeneratePQDIFData...Start()";
        m_Compress = compress;
        if (m_MpCount > 0)
            ReadFeature();
        CORVANE_TRACE('D') << "GeneratePQDIFData...Start() 1";
        ProcessPQDIFData();
        CORVANE_TRACE('D') << "GeneratePQDIFData...Start() 2";
        return m_Observations;
    });
}

// AllocItems has to come first because the callback writes straight into the item and point
// arrays, m_ItemCount entries each. The counting per point comes last, once those point indices
// are filled in.
void TPqdifHistGen::ReadFeature()
{
    CORVANE_TRACE('D') << "ReadFeature...Start()";
    AllocItems();
    CORVANE_TRACE('D') << "ReadFeature...Start() 1";
    if (m_ReadFeatures == nullptr)
        throw pqdifAPI_exception("ReadFeatureCallbackPtr is null");
    m_ReadFeatures(m_Items.data(), m_ItemMp.data(), m_ItemCount);
    CORVANE_TRACE('D') << "ReadFeature...Start() 2";
    CountItemsPerMp();
    CORVANE_TRACE('D') << "ReadFeature...Start() 3";
    CORVANE_TRACE('D') << "ReadFeature...End()";
}

void TPqdifHistGen::ProcessPQDIFData()
{
    CORVANE_TRACE('D') << "ProcessPQDIFData...Start()";
    // Compression is chosen for the whole file when the writer is created, so m_Compress must be
    // set before this call. Style and algorithm are switched together: either both are given or
    // both are 0.
    m_Writer.reset(new TPqdifWriter(m_FileName, m_Compress ? ID_COMP_STYLE_RECORDLEVEL : 0,
                                    m_Compress ? ID_COMP_ALG_ZLIB : 0));
    try {
        if (m_MpCount == 0) {
            PqdifDataSource_t ds{};
            WriteDataSourceOnly(ds, *m_Writer);
        } else {
            // The grouping has to precede the loop, which addresses items by their position within
            // a point through ItemsOfMp, FindItemNdxMP and DistinctPosition.
            GroupItemsByMp();
            for (int mp = 0; mp < m_MpCount; ++mp) {
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 1:: " << mp;
                PqdifDataSource_t ds{};
                FillDataSource(ds, mp);
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 2";
                if (!m_Writer->CreateDataSource(ds))
                    throw pqdifAPI_exception("cannot create datasource");
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start()3";
                // The definitions belong to the data source just created, so they are added
                // between CreateDataSource and WriteDataSource. The channel count comes from
                // FillDataSource and so has to be read after it.
                AddHistChannelDefinitions(mp, static_cast<int>(ds.ChannelCount));
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 4";
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 5";
                if (!m_Writer->WriteDataSource(IsLastEmptyMp(mp)))
                    throw pqdifAPI_exception("cannot write datasource");
                // A point without items still gets its data source, but neither monitor settings
                // nor observations.
                if (ItemsOfMp(mp) == 0)
                    continue;
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 6";
                PqdifMonitorSettings_t ms{};
                FillMonitorSettings(ms, mp);
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 7";
                if (!m_Writer->CreateMonitorSettings(ms))
                    throw pqdifAPI_exception("cannot write MonitorSettings");
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 8";
                PrepareAndWritePQDIFMonitorSetting(mp);
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 9";
                // The argument is false because the point has at least one item here, so an
                // observation still follows.
                if (!m_Writer->WriteMonitorSettings(false))
                    throw pqdifAPI_exception("cannot write MonitorSettings");
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 10";
                PrepareAndWriteHistPQDIFObservation(mp);
                CORVANE_TRACE('D') << "ProcessPQDIFData...Start() 11";
            }
        }
        m_Writer->Close();
    } catch (...) {
        m_Writer.reset(); // the partial file goes, an older one stays
        ReleaseSingleHistogram();
        throw;
    }
    m_Writer.reset();
}

// Works in two passes: first all channels of the point, then the series of each. The first pass
// stores each series count in m_ChannelSeries, so the second needs no further call of the
// characteristic callback.
void TPqdifHistGen::AddHistChannelDefinitions(int mp, int channels)
{
    m_ChannelSeries.assign(static_cast<size_t>(channels > 0 ? channels : 0), 0);
    for (int i = 0; i < channels; ++i) {
        int item = DistinctItem(i, mp);
        const vtq_Feature_t& f = m_Items[static_cast<size_t>(item)];
        // The characteristic of the channel's first histogram.
        int first = -1;
        // DistinctItem gives an index into m_Items, while ReadHistogramCharacteristic expects a
        // position within the point. The loop looks for the first position that leads to the item;
        // position 0 is used if none does.
        for (int n = 0, count = ItemsOfMp(mp); n < count && first < 0; ++n) {
            if (FindItemNdxMP(n, mp) == item)
                first = n;
        }
        ReadHistogramCharacteristic(first < 0 ? 0 : first, mp);
        PqdifChannelDefn_t cd{};
        InitChannelDefn(cd);
        cd.QuantityType = ID_QT_HISTOGRAM;
        cd.PhaseId = MapPhaseId(f.PhaseCode);
        cd.QuantityMeasured = MapQuantityMeasured(f.ItemCode);
        m_ChannelSeries[static_cast<size_t>(i)] = SeriesCountOf(m_Charact.Type);
        cd.SeriesCount = static_cast<uint32_t>(m_ChannelSeries[static_cast<size_t>(i)]);
        int32_t number = -1;
        // The number handed back by the writer must equal the loop index, because series
        // definitions, channel settings and channel instances all refer to the channel by that
        // index.
        if (!m_Writer->AddChannelDefinition(cd, number) || number != i)
            throw pqdifAPI_exception("cannot add channel definition");
    }
    for (int i = 0; i < channels; ++i) {
        int item = DistinctItem(i, mp);
        const vtq_Feature_t& f = m_Items[static_cast<size_t>(item)];
        // The order here is the series index that MakePqdifSingleSeriesInstance switches on, so
        // both have to change together. Types with three series use only the first three entries;
        // the two maker types serve the minimum and maximum.
        const GUID valueTypes[5] = {ID_SERIES_VALUE_TYPE_BINLOW, ID_SERIES_VALUE_TYPE_BINHIGH,
                                    MapValueType(f.ValueTypeCode), ID_SERIES_VALUE_TYPE_MAKER_3,
                                    ID_SERIES_VALUE_TYPE_MAKER_4};
        for (int j = 0; j < m_ChannelSeries[static_cast<size_t>(i)]; ++j) {
            PqdifSeriesDefn_t sd{};
            InitSeriesDefn(sd);
            sd.ValueType = valueTypes[j];
            sd.UnitsId = MapUnits(f.UnitsCode);
            sd.Characteristic = MapCharacteristic(f.ItemCode);
            sd.StorageMethod = ID_SERIES_METHOD_VALUES;
            sd.NoProbInterval = 0;
            // Converts days to seconds: an Interval of 0.125 gives 10800.
            sd.ProbInterval = f.Interval * 86400.0;
            sd.NoGreekPrefix = 0;
            sd.GreekPrefix = MapGreekPrefix(f.ScalePrefixCode);
            // Without valid nominal values the field keeps what InitSeriesDefn set.
            if (m_Configs[mp].NominalValuesValid == 1) {
                sd.NoNominalQuantity = 0;
                sd.NominalQuantity = NominalOf(item, mp);
            }
            int32_t number = -1;
            if (!m_Writer->AddSeriesDefinition(sd, i, number) || number != j)
                throw pqdifAPI_exception("cannot add serie definition");
        }
    }
}

// Several histograms of a point can share a channel, but the settings are wanted once per channel.
// The set keeps the channels already handled: positions on channels 0, 1, 0 produce settings for 0
// and 1, and the third is skipped.
void TPqdifHistGen::PrepareAndWritePQDIFMonitorSetting(int mp)
{
    const float* ratios = MpRatios(mp);
    std::set<int> done;
    for (int n = 0, count = ItemsOfMp(mp); n < count; ++n) {
        int channel = DistinctPosition(n, mp);
        int item = FindItemNdxMP(n, mp);
        CORVANE_TRACE('D') << "PrepareAndWritePQDIFMonitorSetting ....Start() 0 Idx ::" << n
                           << " MPNdx::" << mp << "FindItemNdxMP::" << item;
        if (channel < 0 || !done.insert(channel).second)
            continue;
        for (const PqdifChannelSetting_t& s : TransformerSettings(
                 static_cast<uint32_t>(channel), m_Items[static_cast<size_t>(item)], ratios)) {
            if (!m_Writer->AddChannelSetting(s))
                throw pqdifAPI_exception("cannot Add channel setting");
        }
    }
}

// Writes one observation with a single channel instance for each histogram of the point.
// Histograms of the same item become separate observations that refer to the same channel
// definition.
void TPqdifHistGen::PrepareAndWriteHistPQDIFObservation(int mp)
{
    const vtq_Config_t& config = m_Configs[mp];
    int n = ItemsOfMp(mp);
    bool lastPoint = NoLaterMpHasItems(mp);
    for (int j = 0; j < n; ++j) {
        try {
            int channel = DistinctPosition(j, mp);
            int item = FindItemNdxMP(j, mp);
            PqdifObservation_t obs{};
            InitObservation(obs);
            // Has to run before the times, the channel instance and the series are built, as all
            // of them read m_Histogram or m_Charact.
            ReadSingleHistogram(j, mp);
            // The channel number in the name counts from 0 and the point number from 1, so the
            // first histogram of the first point is "Histogram#0 MP#1".
            CopyText(obs.Name, "Histogram#" + std::to_string(channel) + " MP#" + std::to_string(mp + 1));
            obs.TimeCreate = ToPqdifTimestamp(config.InstallationDate);
            // EndDate is in days and Duration in seconds. An end of 45000.5 with a duration of
            // 43200 gives a start of 45000.0.
            double start = m_Histogram.EndDate - m_Histogram.Duration / 86400.0;
            obs.TimeStart = ToPqdifTimestamp(start);
            obs.NoTimeTriggered = 0;
            obs.TimeTriggered = ToPqdifTimestamp(start);
            obs.TriggerMethod = ID_TRIGGER_METH_NONE;
            if (!m_Writer->CreateObservation(obs))
                throw pqdifAPI_exception("Cannot create observation");

            PqdifChannelInst_t inst{};
            InitChannelInst(inst);
            MakePqdifSingleChanInstance(inst, channel, item, mp);
            int32_t number = -1;
            // The observation holds just this one channel instance, so its number must be 0, the
            // index the series are attached to below.
            if (!m_Writer->AddChannelInstance(inst, number) || number != 0)
                throw pqdifAPI_exception("Cannot add channel instance ");

            int series = SeriesCountOf(m_Charact.Type);
            for (int s = 0; s < series; ++s) {
                PqdifSeriesInst_t si{};
                InitSeriesInst(si);
                MakePqdifSingleSeriesInstance(si, s, item, mp);
                if (!m_Writer->AddSeriesInstance(si, 0))
                    throw pqdifAPI_exception("Cannot add serie instance ");
            }
            if (!m_Writer->WriteObservation(j == n - 1 && lastPoint))
                throw pqdifAPI_exception("Cannot write observation ");
        } catch (...) {
            // The current histogram is dropped on failure too, then the exception goes on to
            // ProcessPQDIFData, which discards the writer.
            ReleaseSingleHistogram();
            throw;
        }
        ++m_Observations;
        // Comes after WriteObservation because the series instances point into the vectors that
        // are cleared here.
        ReleaseSingleHistogram();
    }
}

// Uses the histogram and characteristic read last, so ReadSingleHistogram must have run for the
// same item. Duration is passed on in seconds without conversion.
void TPqdifHistGen::MakePqdifSingleChanInstance(PqdifChannelInst_t& inst, int channel, int item, int mp) const
{
    inst.ChannelDefnIdx = static_cast<uint32_t>(channel);
    inst.NoTriggerModuleName = 0;
    CopyText(inst.TriggerModuleName,
             m_Charact.Type == HarlVontar::vtq_HST_TYPE_IEC6100036 ? "IEC61000-3-6" : "OTHERS");
    inst.NoDuration = 0;
    inst.Duration = m_Histogram.Duration;
    inst.NoMagnitude = 0;
    inst.Magnitude = m_Histogram.Magnitude;
    inst.NoTriggerModuleInfo = 0;
    inst.TriggerModuleInfo = m_Histogram.Complete;
    FillChannelFrequency(inst, m_Items[static_cast<size_t>(item)], m_Configs[mp]);
}

// Values is set to the address of the generator's own data, not to a copy, so the instance is
// usable only until the histogram is read anew or released. The physical type has to match the
// element type behind the pointer: doubles for the bounds, 32-bit integers for the counts.
void TPqdifHistGen::MakePqdifSingleSeriesInstance(PqdifSeriesInst_t& inst, int series, int item, int mp) const
{
    int bins = static_cast<int>(m_Lower.size());
    inst.NoBaseQuantity = 0;
    inst.BaseQuantity = NominalOf(item, mp);
    switch (series) {
    case 0:
        inst.PhysicalType = ID_PHYS_TYPE_REAL8;
        inst.ValueCount = bins;
        inst.Values = m_Lower.data();
        break;
    case 1:
        inst.PhysicalType = ID_PHYS_TYPE_REAL8;
        inst.ValueCount = bins;
        inst.Values = m_Upper.data();
        break;
    case 2:
        inst.PhysicalType = ID_PHYS_TYPE_INTEGER4;
        inst.ValueCount = bins;
        inst.Values = m_Counts.data();
        break;
    // Indexes 3 and 4 are reached only for the IEC type, the one with five series. Each is a
    // single number taken from the histogram record and not one value per bin.
    case 3:
        inst.PhysicalType = ID_PHYS_TYPE_REAL4;
        inst.ValueCount = 1;
        inst.Values = &m_Histogram.Minimum;
        break;
    case 4:
        inst.PhysicalType = ID_PHYS_TYPE_REAL4;
        inst.ValueCount = 1;
        inst.Values = &m_Histogram.Maximum;
        break;
    default: throw pqdifAPI_exception(" unsupported InstanceNdx  : " + std::to_string(series));
    }
}

void TPqdifHistGen::ResetHistogram()
{
    m_Histogram = HarlVontar::vtq_Histogram_t{};
    m_Charact = HarlVontar::vtq_HistCharact_t{};
}

// Loads the histogram at position n of the point in a fixed order: characteristic, arrays sized by
// its bin count, data, and finally the bounds. The arrays start at zero, so bins the callback
// leaves alone read as 0.
void TPqdifHistGen::ReadSingleHistogram(int n, int mp)
{
    ResetHistogram();
    ReadHistogramCharacteristic(n, mp);
    try {
        // Checked before the cast, since a negative count would turn into a huge size_t.
        if (m_Charact.BinCount < 0)
            throw pqdifAPI_exception("negative bin count " + std::to_string(m_Charact.BinCount));
        size_t bins = static_cast<size_t>(m_Charact.BinCount);
        m_Upper.assign(bins, 0.0);
        m_Lower.assign(bins, 0.0);
        m_VariableLow.assign(bins, 0.0);
        m_VariableHigh.assign(bins, 0.0);
        m_Counts.assign(bins, 0);
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << "Exception caught in ReadSingleHistogram " << e.what();
        throw;
    } catch (...) {
        CORVANE_TRACE('X') << "Exception caught in ReadSingleHistogram : No additionnal information";
        throw;
    }
    // The pointers are taken only after the assigns, which may move the storage. The callback then
    // writes through them into arrays of BinCount elements.
    m_Histogram.Counts = m_Counts.data();
    m_Histogram.BinLow = m_VariableLow.data();
    m_Histogram.BinHigh = m_VariableHigh.data();
    ReadHistogramData(n, mp);
    BuildHistogramInfo(m_Charact.BinCount);
}

// Translates the position into an item index for the callback. It is used both for defining
// channels and for reading histograms, and each call replaces m_Charact, so SeriesCountOf must be
// asked before the next one.
void TPqdifHistGen::ReadHistogramCharacteristic(int n, int mp)
{
    int item = FindItemNdxMP(n, mp);
    if (m_GetCharact == nullptr)
        throw pqdifAPI_exception("GetHistCharactCallBackPtr and GetHistCharactCallBack2Ptr are null");
    m_Charact = HarlVontar::vtq_HistCharact_t{};
    m_GetCharact(m_Charact, item);
}

void TPqdifHistGen::ReadHistogramData(int n, int mp)
{
    int item = FindItemNdxMP(n, mp);
    if (m_ReadHistogram == nullptr)
        throw pqdifAPI_exception("ReadSingleHistCallbackPtr and ReadSingleHistCallback2Ptr are null");
    m_ReadHistogram(m_Histogram, item);
    // The arrays stay the generator's, whatever the callback did.
    m_Histogram.Counts = m_Counts.data();
    m_Histogram.BinLow = m_VariableLow.data();
    m_Histogram.BinHigh = m_VariableHigh.data();
}

// Derives the lower and upper bounds from the type in m_Charact. A negative bin count is treated
// as 0. For a variable type the bounds supplied by the callback are copied, so BuildHistogramInfo
// has to follow ReadHistogramData.
void TPqdifHistGen::BuildHistogramInfo(int bins)
{
    CORVANE_TRACE('D') << "BuildHistogramInfo ....Start() 1 :: Bin Size: " << m_Charact.BinWidth
                       << "  Nb: " << bins;
    CORVANE_TRACE('D') << "BuildHistogramInfo ....Start() 2 :: LowestLimit: " << m_Charact.LowestLimit;
    size_t n = bins > 0 ? static_cast<size_t>(bins) : 0;
    // ReadSingleHistogram has already sized both vectors; they grow here only if the method is
    // called with a larger count than they hold.
    if (n > m_Lower.size() || n > m_Upper.size()) {
        m_Lower.resize(n, 0.0);
        m_Upper.resize(n, 0.0);
    }
    switch (m_Charact.Type) {
    case HarlVontar::vtq_HST_TYPE_VARIABLE:
        CORVANE_TRACE('D') << "BuildHistogramInfo ....Start() 3 non cst bin size ";
        for (size_t i = 0; i < n; ++i) {
            m_Lower[i] = i < m_VariableLow.size() ? m_VariableLow[i] : 0.0;
            m_Upper[i] = i < m_VariableHigh.size() ? m_VariableHigh[i] : 0.0;
        }
        break;
    case HarlVontar::vtq_HST_TYPE_OPEN:
    case HarlVontar::vtq_HST_TYPE_IEC6100036:
        CORVANE_TRACE('D') << "BuildHistogramInfo ....Start() 4 cst bin size ";
        if (n == 0)
            break;
        // The first and last bins are open, and those between have the fixed width. With 4 bins,
        // LowestLimit 10 and BinWidth 5, the upper bounds are 10, 15, 20 and Infinite, and each
        // lower bound repeats the upper bound before it. A single bin runs from -Infinite to
        // LowestLimit.
        m_Lower[0] = -Infinite;
        m_Upper[0] = m_Charact.LowestLimit;
        for (size_t i = 1; i + 1 < n; ++i) {
            m_Lower[i] = m_Upper[i - 1];
            m_Upper[i] = m_Lower[i] + m_Charact.BinWidth;
        }
        if (n > 1) {
            m_Upper[n - 1] = Infinite;
            m_Lower[n - 1] = m_Upper[n - 2];
        }
        break;
    case HarlVontar::vtq_HST_TYPE_CONSTANT:
        for (size_t i = 0; i < n; ++i) {
            // All bins are closed here, and each is computed from its index, so rounding errors do
            // not add up. LowestLimit 10 and BinWidth 5 give 10 to 15, 15 to 20 and so on.
            m_Lower[i] = static_cast<double>(i) * m_Charact.BinWidth + m_Charact.LowestLimit;
            m_Upper[i] = m_Lower[i] + m_Charact.BinWidth;
        }
        break;
    default: throw pqdifAPI_exception("unknown APICharact.Type");
    }
}

// clear() leaves the capacity of the vectors in place for the next histogram. The reset at the end
// also drops the record's pointers into them.
void TPqdifHistGen::ReleaseSingleHistogram()
{
    CORVANE_TRACE('D') << "ReleaseSingleHistogram...Start() 1";
    m_Upper.clear();
    CORVANE_TRACE('D') << "ReleaseSingleHistogram...Start() 2";
    m_Lower.clear();
    CORVANE_TRACE('D') << "ReleaseSingleHistogram...Start() 3";
    m_VariableLow.clear();
    CORVANE_TRACE('D') << "ReleaseSingleHistogram...Start() 4";
    m_VariableHigh.clear();
    CORVANE_TRACE('D') << "ReleaseSingleHistogram...Start() 5";
    m_Counts.clear();
    CORVANE_TRACE('D') << "ReleaseSingleHistogram...Start() 6";
    ResetHistogram();
}

} // namespace Mirel::PQDIFAPI
