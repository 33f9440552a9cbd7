/*
 * Presents the values already read from "tmpPq.p" as numbered records, histograms and daily IEC
 * reports, and copies them into the vtq structures of the caller. Each adapter builds its index
 * once, in its constructor, from the value maps of the readers, so reading and
 * KeepSelectedChannels must come first. The recording and histogram adapters keep iterators and
 * pointers into those maps, so the readers must outlive them and keep their lists unchanged. The
 * IEC adapter computes its statistics at construction and stores them by day, measuring point and
 * channel. The caller asks for counts first, sizes its arrays, then reads by index.
 */
#include "pq2pqdif/src/cpp/PqPeriodPqdif.h"

#include "com/math/Math.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Seconds in a day: value times are in seconds, while start, end and histogram dates are in days,
// so this factor stands wherever the two meet.
constexpr double Day = 86400.0;

// The statistic pairs are stored (maximum, minimum).
bool IsNoValue(double v)
{
    // The marker counts with either sign, and NaN needs its own test because it compares unequal
    // to everything.
    return std::isnan(v) || v == static_cast<double>(PQ_NO_VALUE) || v == -static_cast<double>(PQ_NO_VALUE);
}

// Day number of a date counted from start. Rounding to the nearest day absorbs floating-point
// error: a difference of 2.9999999 gives 3, where truncation would give 2.
int DayKey(double date, double start)
{
    return static_cast<int>(std::llround(date - start));
}

} // namespace

const TValueInfo& StatMinimum(const std::pair<TValueInfo, TValueInfo>& pair)
{
    return pair.second;
}

const TValueInfo& StatMaximum(const std::pair<TValueInfo, TValueInfo>& pair)
{
    return pair.first;
}

// ---------------------------------------------------------------- recordings

TRecordingPqdif::TRecordingPqdif(TRecordingData* data, const TMpInfo* mpInfo) : m_Data(data), m_MpInfo(mpInfo)
{
    // Without data the index stays empty: the count is 0 and ListOf throws before ReadRecord
    // touches m_Data.
    if (m_Data == nullptr)
        return;
    // The position in m_Records is the record index used by the other methods, so it follows the
    // map's order. Erasing an entry from values would leave its iterator dangling.
    for (auto it = m_Data->values.cbegin(); it != m_Data->values.cend(); ++it)
        m_Records.push_back(it);
}

int TRecordingPqdif::GetRecordCount() const
{
    return static_cast<int>(m_Records.size());
}

// Bounds check shared by GetRecordSize and ReadRecord; a bad index throws instead of reading past
// m_Records.
const TRecordingValueList_t& TRecordingPqdif::ListOf(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_Records.size())
        throw std::out_of_range("no recording " + std::to_string(index));
    return m_Records[static_cast<size_t>(index)]->second;
}

int TRecordingPqdif::GetRecordSize(int index) const
{
    return static_cast<int>(ListOf(index).size());
}

// Fills the arrays the caller provides and skips null ones. Each array given must hold
// GetRecordSize(index) elements, since no length is passed in.
void TRecordingPqdif::ReadRecord(HarlVontar::vtq_Record_t& record, int index) const
{
    const TRecordingValueList_t& list = ListOf(index);
    record.Start = m_Data->GetStartTime();
    // Times are handed out as seconds from record.Start, so the start in days is converted first:
    // a value taken ten minutes after it gets 600.
    const double start = record.Start * Day;
    for (size_t k = 0; k < list.size(); ++k) {
        const TValueInfo& v = list[k];
        if (record.Times != nullptr)
            record.Times[k] = v.time - start;
        if (record.Values != nullptr)
            record.Values[k] = static_cast<float>(v.value);
        // Only flag 2 makes a value invalid. Another nonzero flag is traced, but the value still
        // goes out as valid.
        int32_t validity = 1;
        if (v.flag == 2) {
            validity = 0;
        } else if (v.flag != 0) {
            CORVANE_TRACE('E') << "Unknown value in Validation field : " << static_cast<char>(v.flag);
        }
        if (record.Validity != nullptr)
            record.Validity[k] = validity;
    }
}

// Fills at most count entries, in record index order, and returns how many were filled. Without
// measuring point information the point is -1.
int TRecordingPqdif::ReadFullFeatures(HarlVontar::vtq_FullFeature_t* items, int32_t* points, int count) const
{
    int n = std::min(count, GetRecordCount());
    for (int i = 0; i < n; ++i) {
        const TPqChannel* channel = m_Records[static_cast<size_t>(i)]->first;
        channel->GetFullFeature(items[i]);
        points[i] = m_MpInfo != nullptr ? m_MpInfo->GetMPIndex(channel->GetCircuit()) : -1;
    }
    return n;
}

// Takes only the last value of each list, which relies on the lists being in time order. The
// result is in days, or 0.0 when no list holds a value.
double TRecordingPqdif::GetLastAcquiredDate() const
{
    double last = 0.0;
    for (const auto& it : m_Records) {
        if (!it->second.empty())
            last = std::max(last, it->second.back().time / Day);
    }
    return last;
}

// ---------------------------------------------------------------- histograms

THistogramPqdif::THistogramPqdif(TStatisticData* statistics, TCPFData* histograms, const TMpInfo* mpInfo)
    : m_Statistics(statistics), m_Histograms(histograms), m_MpInfo(mpInfo)
{
    if (m_Statistics == nullptr || m_Histograms == nullptr)
        return;
    // Flattens channels and days into one index: two channels of three accepted days each give
    // histograms 0 to 5, the days of one channel side by side.
    for (const auto& entry : m_Histograms->values) {
        const TPqChannel* channel = entry.first;
        auto stat = m_Statistics->values.find(channel);
        if (stat == m_Statistics->values.end()) {
            CORVANE_TRACE('E') << " couldn't find stat data for the histogram -> Skip CQ: " << *channel;
            continue;
        }
        // Histograms and statistic pairs are matched by position, so with unequal counts a day
        // could get the extremes of another day; the whole channel is left out instead.
        if (stat->second.size() != entry.second.size()) {
            CORVANE_TRACE('E')
                << " the number of histogram doesn't match with the number of Min/Max values -> Skip CQ: "
                << *channel;
            continue;
        }
        for (size_t k = 0; k < entry.second.size(); ++k) {
            const THisto& h = entry.second[k];
            // Below three bins there is no regular bin to give the width.
            if (h.classes.size() < 3) {
                CORVANE_TRACE('E') << " histogram axis of " << h.classes.size()
                                   << " bins refused -> Skip day " << h.date << " of CQ: " << *channel;
                continue;
            }
            // m_List and m_Stats grow together, so one index finds both the histogram and its
            // extremes.
            m_List.emplace_back(channel, &h);
            m_Stats.push_back(&stat->second[k]);
        }
    }
}

int THistogramPqdif::GetHistogramCount() const
{
    return static_cast<int>(m_List.size());
}

void THistogramPqdif::ReadHistogramAxis(HarlVontar::vtq_HistCharact_t& charact, int index) const
{
    if (index < 0 || index >= GetHistogramCount())
        throw std::out_of_range("no histogram " + std::to_string(index));
    const std::vector<THistoClass>& bins = m_List[static_cast<size_t>(index)].second->classes;
    size_t n = bins.size();
    charact.BinCount = static_cast<int32_t>(n);
    // The first and last bins are left out of the regular axis, which runs from the upper edge of
    // the first to the lower edge of the last. With 5 bins and edges 0 and 3, the width is 3 / 3 =
    // 1. The constructor admits no histogram below three bins, so the divisor is at least 1.
    charact.BinWidth = (static_cast<double>(bins[n - 1].lower) - bins[0].upper) / static_cast<double>(n - 2);
    charact.LowestLimit = bins[0].upper;
    charact.Type = HarlVontar::vtq_HST_TYPE_IEC6100036;
}

void THistogramPqdif::ReadHistogram(HarlVontar::vtq_Histogram_t& histogram, int index) const
{
    if (index < 0 || index >= GetHistogramCount())
        throw std::out_of_range("no histogram " + std::to_string(index));
    const auto& entry = m_List[static_cast<size_t>(index)];
    // The channel must still be in the map before its histogram pointer is followed; otherwise the
    // caller's structure is left as it was.
    if (m_Histograms->values.find(entry.first) == m_Histograms->values.end()) {
        CORVANE_TRACE('E') << "could not find Assosiciate CPF... Date migth be false... ";
        return;
    }
    const THisto& h = *entry.second;
    const auto& stat = *m_Stats[static_cast<size_t>(index)];
    // Duration is in seconds, whereas EndDate below is in days: the midnight that ends the
    // histogram's day.
    histogram.Duration = Day;
    histogram.Magnitude = Day;
    histogram.Minimum = static_cast<float>(StatMinimum(stat).value);
    histogram.Maximum = static_cast<float>(StatMaximum(stat).value);
    histogram.EndDate = h.date + 1.0;
    uint64_t total = 0;
    for (size_t k = 0; k < h.classes.size(); ++k) {
        total += h.classes[k].count;
        if (histogram.Counts != nullptr)
            histogram.Counts[k] = static_cast<int32_t>(h.classes[k].count);
    }
    // Complete means exactly PQ_DAY_SAMPLES samples; a larger total fails just as a smaller one
    // does.
    histogram.Complete = total == PQ_DAY_SAMPLES ? 1 : 0;
}

int THistogramPqdif::ReadFullFeatures(HarlVontar::vtq_Feature_t* items, int32_t* points, int count) const
{
    int n = std::min(count, GetHistogramCount());
    for (int i = 0; i < n; ++i) {
        const TPqChannel* channel = m_List[static_cast<size_t>(i)].first;
        items[i] = channel->GetFeature();
        points[i] = m_MpInfo != nullptr ? m_MpInfo->GetMPIndex(channel->GetCircuit()) : -1;
    }
    return n;
}

// Starts from the histogram reader's own start time and moves to the end of the latest day listed.
// A channel no longer in the map ends the search with the date found so far.
double THistogramPqdif::GetLastAcquiredDate() const
{
    double last = m_Histograms != nullptr ? m_Histograms->GetStartTime() : 0.0;
    for (const auto& entry : m_List) {
        if (m_Histograms->values.find(entry.first) == m_Histograms->values.end()) {
            CORVANE_TRACE('E') << "could not find Assosiciate CPF... Date migth be false... ";
            return last;
        }
        last = std::max(last, entry.second->date + 1.0);
    }
    return last;
}

// ---------------------------------------------------------------- IEC report

namespace {

// Working copy of a histogram class, so that DayVariables can replace edges without changing the
// reader's histogram. The value is the class's lower edge.
struct TWorkClass {
    float value;
    uint32_t count;
};

// The ten-minute maximum of [date, date + 1): the earliest of equal maxima.
bool TenMinuteMaximum(const TRecordingValueList_t& list, double date, TValueInfo& out)
{
    // Both ends are found by binary search, so the list must be sorted by time. For date 2 the
    // range is 172800 up to but excluding 259200: a value exactly at midnight belongs to the day
    // that begins there.
    const double lo = date * Day, hi = lo + Day;
    auto first = std::lower_bound(list.begin(), list.end(), lo,
                                  [](const TValueInfo& v, double t) { return v.time < t; });
    auto last =
        std::lower_bound(first, list.end(), hi, [](const TValueInfo& v, double t) { return v.time < t; });
    bool found = false;
    for (auto it = first; it != last; ++it) {
        // A NaN taken as the first candidate would stay, since no later value compares greater
        // than it.
        if (std::isnan(it->value))
            continue;
        if (!found || it->value > out.value) {
            out = *it;
            found = true;
        }
    }
    return found;
}

// Statistic keys in output slot order: 0 is the minimum, 50 to 99 are percentiles, 100 is the
// maximum and 101 the ten-minute maximum. DayVariables takes its percentile keys from slots 1 to
// 5, so the order must match its levels.
const int Keys[IEC_STAT_COUNT] = {0, 50, 75, 90, 95, 99, 100, 101};

int SlotOf(int key)
{
    for (int t = 0; t < IEC_STAT_COUNT; ++t) {
        if (Keys[t] == key)
            return t;
    }
    return -1;
}

} // namespace

// Builds the statistics of one channel and day, keyed as in Keys. The ten-minute maximum comes
// from the recordings, the extremes from the statistic pair and the percentiles from the
// histogram. valid turns false when an extreme or a percentile has no value; a missing ten-minute
// maximum leaves it alone.
TIEC6100036Var_t TIEC6100036Pqdif::DayVariables(const TRecordingValueList_t& tenMinute,
                                                const THisto& histogram,
                                                const std::pair<TValueInfo, TValueInfo>& minMax, double date,
                                                double startDate, double scale, bool& valid)
{
    if (!(date >= startDate))
        com::lang::AssertionFailed("date>=startDate", __FILE__, __LINE__);
    valid = true;
    TIEC6100036Var_t vars;
    TValueInfo max10;
    if (!TenMinuteMaximum(tenMinute, date, max10))
        max10 = TValueInfo{};
    vars[101] = max10;

    const TValueInfo& minimum = StatMinimum(minMax);
    const TValueInfo& maximum = StatMaximum(minMax);
    std::vector<TWorkClass> work;
    work.reserve(histogram.classes.size());
    for (const THistoClass& c : histogram.classes)
        work.push_back(TWorkClass{c.lower, c.count});
    // The measured extremes replace the edges around the populated classes. With lower edges 0, 1,
    // 2, 3, counts 0, 4, 6, 0, minimum 1.2 and maximum 2.7, the edges become 0, 1.2, 2, 2.7.
    for (TWorkClass& w : work) {
        if (w.count != 0) {
            w.value = static_cast<float>(minimum.value);
            break;
        }
    }
    // Each class stores only its lower edge, so the upper edge of the last populated class is the
    // value of the class after it. If the last class itself is populated, there is no such place
    // and the maximum is not entered. Testing before decrementing lets the unsigned index reach 0
    // without wrapping.
    for (size_t i = work.size(); i-- > 0;) {
        if (work[i].count != 0) {
            if (i + 1 < work.size())
                work[i + 1].value = static_cast<float>(maximum.value);
            break;
        }
    }
    // With no classes only key 101 is returned and valid stays true; the constructor then judges
    // the day by its sample total, which is 0.
    if (work.empty()) {
        CORVANE_TRACE('W') << "Histogram is empty --> CP is skipped";
    } else {
        const double levels[5] = {0.5, 0.75, 0.9, 0.95, 0.99};
        // A missing extreme has already been written into work as an edge, so percentiles computed
        // from it cannot be used.
        const bool boundsMissing = IsNoValue(minimum.value) || IsNoValue(maximum.value);
        for (int p = 0; p < 5; ++p) {
            double v = com::math::Percentile(
                work, levels[p], [](const TWorkClass& w) { return w.value; },
                [](const TWorkClass& w) { return w.count; }, PQ_NO_VALUE);
            // A percentile without bounds is no value, never a number.
            if (boundsMissing || IsNoValue(v)) {
                v = PQ_NO_VALUE;
                valid = false;
            }
            vars[Keys[1 + p]] = TValueInfo{v, 0, 0.0};
        }
        vars[0] = minimum;
        vars[100] = maximum;
        if (boundsMissing)
            valid = false;
    }
    // Scaling comes last, so the percentiles are computed in the histogram's own unit. Markers are
    // passed over because a scaled marker would no longer be recognised as no value.
    for (auto& entry : vars) {
        if (!IsNoValue(entry.second.value))
            entry.second.value *= scale;
    }
    return vars;
}

TIEC6100036Pqdif::TIEC6100036Pqdif(TRecordingData* recordings, TStatisticData* statistics,
                                   TCPFData* histograms, const TMpInfo* mpInfo)
    : m_Recordings(recordings), m_Statistics(statistics), m_Histograms(histograms), m_MpInfo(mpInfo),
      m_Start(histograms != nullptr ? histograms->GetStartTime() : 0.0)
{
    if (m_Recordings == nullptr || m_Statistics == nullptr || m_Histograms == nullptr)
        return;
    // A channel is reported only when all three readers have it and its histograms and statistic
    // pairs are equal in number, as they are paired by position.
    for (const auto& entry : m_Histograms->values) {
        const TPqChannel* channel = entry.first;
        auto stat = m_Statistics->values.find(channel);
        if (stat == m_Statistics->values.end()) {
            CORVANE_TRACE('E') << " couldn't find stat data for the histogram -> Skip CQ: " << *channel;
            continue;
        }
        auto rec = m_Recordings->values.find(channel);
        if (rec == m_Recordings->values.end()) {
            CORVANE_TRACE('E') << " couldn't find record data for the IEC61000-3-6/7 -> Skip CQ: "
                               << *channel;
            continue;
        }
        if (entry.second.size() != stat->second.size()) {
            CORVANE_TRACE('E')
                << " the number of histogram doesn't match with the number of Min/Max values -> Skip CQ: "
                << *channel;
            continue;
        }
        const int mp = m_MpInfo != nullptr ? m_MpInfo->GetMPIndex(channel->GetCircuit()) : -1;
        double scale = 1.0;
        bool noNominal = false;
        // These current quantities are reported in percent of the channel's reference: with a
        // reference of 200 the scale is 0.5, and a value of 10 becomes 5.
        if ((channel->GetQuantityType() == TPqChannel::IDQ_HARM ||
             channel->GetQuantityType() == TPqChannel::IDQ_IHARM) &&
            channel->GetChannelType() == CURRENT) {
            const float nominal = channel->GetReference();
            if (nominal == 0.0f || std::isnan(nominal))
                noNominal = true;
            else
                scale = static_cast<double>(100.0f / nominal);
        }
        for (size_t i = 0; i < entry.second.size(); ++i) {
            const THisto& h = entry.second[i];
            // Each day is its own date: a missing day shifts nothing.
            const int day = DayKey(h.date, m_Start);
            bool valid = true;
            TIEC6100036Var_t vars =
                DayVariables(rec->second, h, stat->second[i], h.date, m_Start, scale, valid);
            // Without a usable reference no percentage exists, so the values are blanked. The
            // channel still enters the report, which keeps the number of variables equal from day
            // to day for GetNbIECVar.
            if (noNominal) {
                for (auto& v : vars)
                    v.second.value = PQ_NO_VALUE;
                valid = false;
            }
            uint64_t total = 0;
            for (const THistoClass& c : h.classes)
                total += c.count;
            // Completeness is kept per day and measuring point, so one incomplete channel marks
            // the whole point for that day.
            if (!valid || total != PQ_DAY_SAMPLES)
                m_Incomplete.insert(std::make_pair(day, mp));
            m_Report[day][mp][channel] = std::move(vars);
        }
    }
}

// Counts the channels of a day over its measuring points. Every day must give the same number: 12,
// 12 and 10 yield 0, as does an empty report.
int TIEC6100036Pqdif::GetNbIECVar() const
{
    int previous = 0;
    bool first = true;
    for (const auto& day : m_Report) {
        int total = 0;
        for (const auto& mp : day.second)
            total += static_cast<int>(mp.second.size());
        if (!first && total != previous) {
            CORVANE_TRACE('E')
                << "unable to generate IEC report because the number of variable is not the same for "
                   "all retreived days";
            return 0;
        }
        previous = total;
        first = false;
    }
    return previous;
}

// Every point gets the same number, the days in m_Report, whether or not it has data on each of
// them.
std::vector<int> TIEC6100036Pqdif::GetReportsPerMP(int nbMP) const
{
    return std::vector<int>(static_cast<size_t>(nbMP > 0 ? nbMP : 0), static_cast<int>(m_Report.size()));
}

double TIEC6100036Pqdif::GetLastAcquiredDate() const
{
    double last = m_Start;
    if (m_Histograms == nullptr)
        return last;
    for (const auto& entry : m_Histograms->values) {
        for (const THisto& h : entry.second)
            last = std::max(last, h.date + 1.0);
    }
    return last;
}

// Turns a report number into a day by position, not by day key: with days 0, 1 and 3 present,
// report 2 is day 3. Returns null outside the range.
const TMpOrvIECVar_t* TIEC6100036Pqdif::DayOf(int report) const
{
    if (report < 0 || static_cast<size_t>(report) >= m_Report.size())
        return nullptr;
    auto it = m_Report.begin();
    std::advance(it, report);
    return &it->second;
}

// Lists the variables of the first reported day, grouped by measuring point, and stops at n.
// Within a point the order is that of the channel map, the same order in which ReadReportDataMP
// counts k.
int TIEC6100036Pqdif::ReadVarFeatMP(HarlVontar::vtq_Feature_t* features, int32_t* mpIndexes, int n) const
{
    const TMpOrvIECVar_t* day = DayOf(0);
    int i = 0;
    if (day == nullptr)
        return 0;
    for (const auto& mp : *day) {
        for (const auto& channel : mp.second) {
            if (i >= n)
                return i;
            features[i] = channel.first->GetFeature();
            mpIndexes[i] = mp.first;
            ++i;
        }
    }
    return i;
}

void TIEC6100036Pqdif::ReadReportGenInfoMP(int32_t out[2], int mp) const
{
    out[0] = 0;
    out[1] = 0;
    const TMpOrvIECVar_t* day = DayOf(0);
    if (day == nullptr)
        return;
    auto it = day->find(mp);
    if (it == day->end())
        return;
    out[0] = static_cast<int32_t>(it->second.size());
    out[1] = IEC_STAT_COUNT;
}

void TIEC6100036Pqdif::ReadReportInfoMP(HarlVontar::vtq_ReportInfo_t& out, int report, int mp) const
{
    const TMpOrvIECVar_t* day = DayOf(report);
    // If the report does not exist, its number serves as the day offset and Complete is 0.
    // Otherwise the day key is used, so the dates stay right across missing days.
    int key = report;
    if (day != nullptr) {
        auto it = m_Report.begin();
        std::advance(it, report);
        key = it->first;
    }
    out.Start = m_Start + key;
    out.End = out.Start + 1.0;
    out.Complete =
        day != nullptr && day->count(mp) != 0 && m_Incomplete.count(std::make_pair(key, mp)) == 0 ? 1 : 0;
}

void TIEC6100036Pqdif::ReadReportInfo2MP(float levels[IEC_STAT_COUNT])
{
    for (int t = 0; t < IEC_STAT_COUNT; ++t)
        levels[t] = static_cast<float>(Keys[t]);
}

// Writes only the slots whose statistic exists and leaves the others as the caller set them: a day
// with an empty histogram fills slot 7 alone. An unknown report, point or k writes nothing.
void TIEC6100036Pqdif::ReadReportDataMP(float values[IEC_STAT_COUNT], int k, int report, int mp) const
{
    const TMpOrvIECVar_t* day = DayOf(report);
    if (day == nullptr)
        return;
    auto it = day->find(mp);
    if (it == day->end() || k < 0 || static_cast<size_t>(k) >= it->second.size())
        return;
    auto channel = it->second.begin();
    std::advance(channel, k);
    for (const auto& var : channel->second) {
        int slot = SlotOf(var.first);
        if (slot >= 0)
            values[slot] = static_cast<float>(var.second.value);
    }
}
