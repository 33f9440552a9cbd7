/*
 * Applies a circuit's channel descriptions to the samples of a temporary file and gives scaled
 * values with their time axis. Building a circuit turns the configuration entries with recorded
 * data into channels or into further series of earlier channels. The samples are read later, when
 * a channel is asked for its series or its sources. GetChannelSeries copies scaled values into
 * vectors, while GetChannelSources keeps the 16-bit samples and computes doubles block by block;
 * both use the same formulas for time, value and first cycle. Channels borrow the temporary file,
 * which must outlive them.
 */
#include "src/pqdif/orvcircuit.h"

#include "com/util/Trace.h"
#include "platform/win32/RuntimeAssert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace HarlVontar {

TOrvChannel::TOrvChannel(IOrvTemporaryFile* tempFile, uint16_t channelNumber, const std::string& channelName,
                         const std::string& observationName, uint32_t phaseId, uint32_t quantityMeasuredId,
                         uint32_t quantityUnitsId, const GUID& quantityCharacteristicId,
                         const GUID& valueTypeId, float scale, float offset, double nominal,
                         int32_t scaleRule, uint32_t flags, uint32_t nominalFrequency,
                         int32_t triggerMethodId, uint8_t relativeTime)
    : m_ObservationName(observationName), m_ChannelName(channelName),
      m_PhaseID(static_cast<int32_t>(phaseId)),
      m_QuantityMeasuredID(static_cast<int32_t>(quantityMeasuredId)), m_TriggerMethodID(triggerMethodId),
      m_TempFile(tempFile), m_RelativeTime(relativeTime)
{
    ORV_RUNTIME_ASSERT(m_TempFile != nullptr);
    TChannelTimeInfo time = m_TempFile->GetChannelTime(channelNumber);
    double rate = time.SampleInterval > 0.0 ? 1.0 / time.SampleInterval : 0.0;
    // Converting a double beyond the 32-bit range is undefined, hence the clamp. An interval of
    // 0.0001 s gives 10000, and an interval of zero gives 0.
    uint32_t rateValue = rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
    float factor = 1.0f;
    // The root of two applies under rule 1 when bit 0 of the flags is clear, and under rule 0
    // above 5000 samples per second; exactly 5000 gets no factor. Rule 2 keeps the configured
    // scale.
    if ((scaleRule == 1 && (flags & 1u) == 0) || (scaleRule == 0 && rateValue > 5000))
        factor = std::sqrt(2.0f);
    TDataInfo info;
    info.TimeCreate = m_TempFile->GetChannelStartDate(channelNumber);
    info.TimeStart = m_TempFile->GetChannelStartDate(channelNumber);
    info.QuantityUnitsID = quantityUnitsId;
    info.QuantityCharacteristicID = quantityCharacteristicId;
    info.ValueTypeID = valueTypeId;
    info.ChannelNumber = channelNumber;
    // Scale and offset take the same factor, so that v x Scale + Offset grows by it as a whole.
    // Nominal is passed on without it.
    info.Scale = scale * factor;
    info.Offset = offset * factor;
    info.Nominal = nominal;
    double perCycle = nominalFrequency > 0 && time.SampleInterval > 0.0
                          ? 1.0 / (static_cast<double>(nominalFrequency) * time.SampleInterval)
                          : 0.0;
    // Narrowing to float rounds a quotient just below a whole number up to it before the cast cuts
    // the fraction: 99.99999999 becomes 100, not 99. At 50 Hz and 0.0002 s the cycle has 1 / (50 x
    // 0.0002) = 100 samples.
    float perCycle32 = static_cast<float>(perCycle);
    info.SamplesPerCycle = perCycle32 >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(perCycle32);
    info.ComputeFirstCycle = (flags & 2u) == 0 ? 1 : 0;
    m_DataInfos.push_back(info);
}

TOrvChannel::TOrvChannel(IOrvTemporaryFile* tempFile, const TLocalChannelInfo& e, uint32_t nominalFrequency,
                         int32_t triggerMethodId, uint8_t relativeTime)
    : TOrvChannel(tempFile, e.ChannelNumber, e.ChannelName, e.ObservationName, e.PhaseID,
                  e.QuantityMeasuredID, e.QuantityUnitsID, e.QuantityCharacteristicID, e.ValueTypeID, e.Scale,
                  e.Offset, e.Nominal, e.ScaleRule, e.Flags, nominalFrequency, triggerMethodId, relativeTime)
{}

TChannelInfo TOrvChannel::GetChannelInfo()
{
    TChannelInfo info;
    info.ObservationName = m_ObservationName;
    info.ChannelName = m_ChannelName;
    info.PhaseID = m_PhaseID;
    info.QuantityMeasuredID = m_QuantityMeasuredID;
    info.TriggerMethodID = m_TriggerMethodID;
    return info;
}

TDataInfo TOrvChannel::GetDataInfo(uint32_t index)
{
    // An index past the end gives the first series' description, which exists because the
    // constructor adds it.
    return index < m_DataInfos.size() ? m_DataInfos[index] : m_DataInfos.front();
}

bool TOrvChannel::InsertInfo(const TOrvChannel& other)
{
    const TDataInfo& mine = m_DataInfos.front();
    const TDataInfo& theirs = other.m_DataInfos.front();
    // Time axes are not compared here: a joined series is later placed on the axis of the first
    // one.
    if (std::memcmp(&mine.QuantityCharacteristicID, &theirs.QuantityCharacteristicID, sizeof(GUID)) != 0) {
        CORVANE_TRACE('E') << "Characteristic not compatible with existing channel";
        return false;
    }
    m_DataInfos.push_back(theirs);
    return true;
}

TChannelSeries TOrvChannel::GetChannelSeries()
{
    TChannelSeries series;
    std::vector<ValueSerie_t> raw;
    raw.reserve(m_DataInfos.size());
    for (const TDataInfo& info : m_DataInfos)
        raw.push_back(m_TempFile->GetChannelValues(info.ChannelNumber));
    const TDataInfo& first = m_DataInfos.front();
    TChannelTimeInfo time = m_TempFile->GetChannelTime(first.ChannelNumber);
    // Sample times in seconds; without the relative flag counted from 1899-12-30.
    const double origin = m_RelativeTime != 0 ? 0.0 : time.StartDate * 86400.0;
    // The first series sets the length and the time axis of the whole channel; longer ones are cut
    // to it, and a difference in size is traced without failing.
    const size_t n = raw.front().size();
    series.Values.resize(raw.size());
    for (size_t i = 1; i < raw.size(); ++i)
        if (raw[i].size() != n)
            CORVANE_TRACE('E') << "Inconsistent size for serie " << i;
    series.Times.reserve(n);
    for (auto& v : series.Values)
        v.reserve(n);
    const ValueSerie_t& r0 = raw.front();
    for (size_t k = 0; k < n; ++k) {
        // A sample missing in the first series is left out of the times and of every series, which
        // keeps the vectors equally long. k still counts it, so the time gap remains: at 0.001 s
        // with sample 1 missing, relative times without an offset run 0, 0.002.
        if (IsMissingValue(r0[k]))
            continue;
        // With a pre-trigger time of 0.1 s, relative sample 10 at 0.0002 s lies at 0.002 - 0.1 =
        // -0.098 s.
        series.Times.push_back(static_cast<double>(k) * time.SampleInterval + origin - time.TimeOffset);
        for (size_t i = 0; i < raw.size(); ++i) {
            const double scale = m_DataInfos[i].Scale;
            const double offset = m_DataInfos[i].Offset;
            // A shorter series is padded to the time axis.
            double v = k < raw[i].size() ? raw[i][k] : MissingValue;
            // The missing mark passes unscaled, as scaling would turn it into an ordinary value.
            series.Values[i].push_back(IsMissingValue(v) ? MissingValue : v * scale + offset);
        }
    }
    FirstCycle(series.Values.front(), series.Nominal, series.BaseQuantity);
    return series;
}

void TOrvChannel::FirstCycle(const std::vector<double>& values, double& nominal, double& baseQuantity) const
{
    const TDataInfo& first = m_DataInfos.front();
    // Expects values already scaled. When the first cycle is not asked for, its length is 0 or no
    // value is usable, the result is nominal 0 and base -1. A series shorter than a cycle is
    // measured over what it has.
    if (first.ComputeFirstCycle != 0 && first.SamplesPerCycle > 0) {
        double peak = 0.0, sum = 0.0;
        size_t used = 0;
        for (size_t k = 0; k < first.SamplesPerCycle && k < values.size(); ++k) {
            if (values[k] == MissingValue)
                continue;
            peak = std::max(peak, std::fabs(values[k]));
            sum += values[k] * values[k];
            ++used;
        }
        nominal = used > 0 ? peak : 0.0;
        // For the values 3 and -4 the peak is 4 and the RMS is sqrt(25 / 2), about 3.54.
        baseQuantity = used > 0 ? std::sqrt(sum / static_cast<double>(used)) : -1.0;
    } else {
        baseQuantity = -1.0;
        nominal = 0.0;
    }
}

namespace {

// The sample times of a channel: sample k at k x interval + origin - offset.
class TTimeSource : public CPQDIF_VectorSource {
public:
    TTimeSource(double interval, double origin, double offset)
        : m_Interval(interval), m_Origin(origin), m_Offset(offset)
    {}
    void Fill(int32_t first, int32_t count, uint8_t* out) const override
    {
        // Same expression as in GetChannelSeries, so both ways give the same times. The doubles go
        // out through memcpy because a byte buffer need not be aligned for them.
        for (int32_t j = 0; j < count; ++j, out += sizeof(double)) {
            const double t =
                static_cast<double>(static_cast<size_t>(first + j)) * m_Interval + m_Origin - m_Offset;
            std::memcpy(out, &t, sizeof t);
        }
    }

private:
    double m_Interval;
    double m_Origin;
    double m_Offset;
};

// The values of a series: each 16-bit sample x scale + offset.
class TSampleSource : public CPQDIF_VectorSource {
public:
    TSampleSource(std::vector<int16_t> samples, double scale, double offset)
        : m_Samples(std::move(samples)), m_Scale(scale), m_Offset(offset)
    {}
    void Fill(int32_t first, int32_t count, uint8_t* out) const override
    {
        // The range is not checked here: first + count must not exceed the number of samples held.
        const int16_t* s = m_Samples.data() + first;
        for (int32_t j = 0; j < count; ++j, out += sizeof(double)) {
            const double v = s[j];
            const double value = v * m_Scale + m_Offset;
            std::memcpy(out, &value, sizeof value);
        }
    }

private:
    std::vector<int16_t> m_Samples;
    double m_Scale;
    double m_Offset;
};

} // namespace

bool TOrvChannel::GetChannelSources(TChannelSources& sources)
{
    std::vector<std::vector<int16_t>> raw(m_DataInfos.size());
    // One series without 16-bit samples makes the whole channel give up. sources stays untouched
    // on a false return, and GetChannelSeries remains as the other way to get the values.
    for (size_t i = 0; i < m_DataInfos.size(); ++i)
        if (!m_TempFile->GetChannelSamples(m_DataInfos[i].ChannelNumber, raw[i]))
            return false;
    const size_t n = raw.front().size();
    for (const std::vector<int16_t>& r : raw)
        if (r.size() != n)
            return false; // the shorter ones are padded as GetChannelSeries does
    if (n > static_cast<size_t>(INT32_MAX))
        return false;
    const TDataInfo& first = m_DataInfos.front();
    TChannelTimeInfo time = m_TempFile->GetChannelTime(first.ChannelNumber);
    // As GetChannelSeries: seconds, without the relative flag from 1899-12-30.
    const double origin = m_RelativeTime != 0 ? 0.0 : time.StartDate * 86400.0;
    sources = TChannelSources();
    sources.Count = static_cast<int32_t>(n);
    sources.Times = std::make_shared<TTimeSource>(time.SampleInterval, origin, time.TimeOffset);
    for (size_t i = 0; i < raw.size(); ++i)
        sources.Values.push_back(std::make_shared<TSampleSource>(std::move(raw[i]),
                                                                 static_cast<double>(m_DataInfos[i].Scale),
                                                                 static_cast<double>(m_DataInfos[i].Offset)));
    // The first cycle's values, made as the file will hold them.
    const int32_t cycle = static_cast<int32_t>(std::min<size_t>(n, first.SamplesPerCycle));
    std::vector<double> head(static_cast<size_t>(cycle));
    sources.Values.front()->Fill(0, cycle, reinterpret_cast<uint8_t*>(head.data()));
    FirstCycle(head, sources.Nominal, sources.BaseQuantity);
    return true;
}

bool isSameChannel::operator()(TOrvChannel& other) const
{
    // GetChannelInfo is not const but just copies fields, so the cast changes nothing. The
    // characteristic is left to InsertInfo.
    TChannelInfo a = const_cast<TOrvChannel&>(m_Channel).GetChannelInfo();
    TChannelInfo b = other.GetChannelInfo();
    return a.QuantityMeasuredID == b.QuantityMeasuredID && a.PhaseID == b.PhaseID;
}

TOrvCircuit::TOrvCircuit(IOrvConfigurationFile* config, IOrvTemporaryFile* tempFile, uint32_t index,
                         const std::string& name, const std::string& fileName, double triggerTime,
                         uint32_t nominalFrequency, int32_t triggerMethod, uint8_t relativeTime)
    : m_FileName(fileName), m_Name(name), m_Config(config), m_Index(index), m_TriggerTime(triggerTime)
{
    ORV_RUNTIME_ASSERT(config != nullptr);
    ORV_RUNTIME_ASSERT(tempFile != nullptr);
    ChannelInfoList_t list = m_Config->GetCircuitChannelInfo(index);
    CORVANE_TRACE('d') << list.size() << " channels in OrvCircuit #" << index;
    for (const TLocalChannelInfo& entry : list) {
        // An entry whose channel the temporary file lacks is left out, so the circuit may hold
        // fewer channels than the configuration lists.
        if (!tempFile->HasChannel(entry.ChannelNumber))
            continue;
        TOrvChannel channel(tempFile, entry, nominalFrequency, triggerMethod, relativeTime);
        if (entry.AddToExistingChannel == 0) {
            m_Channels.push_back(channel);
            CORVANE_TRACE('d') << m_Channels.size() << " channels in vecOrvChannel";
            continue;
        }
        // The first earlier channel of the same phase and quantity whose
        // characteristic matches takes the entry as a further series.
        isSameChannel same(channel);
        bool added = false;
        // Just the channels already added are searched, so an entry that joins has to follow its
        // target in the list. A refusal by InsertInfo moves the search on to the next match; an
        // entry without a taker is dropped with a warning.
        for (TOrvChannel& existing : m_Channels) {
            if (!same(existing))
                continue;
            CORVANE_TRACE('d') << "Insert info in TOrvChannel";
            if (existing.InsertInfo(channel)) {
                added = true;
                break;
            }
        }
        if (!added)
            CORVANE_TRACE('W') << "Channel " << entry.ChannelNumber << " (" << entry.ChannelName
                               << ") joins no channel of circuit #" << index;
    }
}

TCircuitInfo TOrvCircuit::GetCircuitInfo()
{
    TCircuitInfo info;
    info.Name = m_Name;
    info.FileName = m_FileName;
    info.TriggerTime = m_TriggerTime;
    info.CompressionAlgorithmID = 1;
    info.CompressionStyleID = 2;
    return info;
}

IDevChannel* TOrvCircuit::GetFirstChannel()
{
    m_Cursor = 0;
    // The pointers lead into m_Channels, which is filled in the constructor and not changed
    // afterwards, so they hold as long as the circuit does.
    return m_Channels.empty() ? nullptr : &m_Channels[0];
}

IDevChannel* TOrvCircuit::GetNextChannel()
{
    // Stopping at the top value keeps the cursor from wrapping to 0 and starting the walk again.
    if (m_Cursor < 0xFFFFFFFFu)
        ++m_Cursor;
    return m_Cursor < m_Channels.size() ? &m_Channels[m_Cursor] : nullptr;
}

} // namespace HarlVontar
