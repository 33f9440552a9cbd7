// The event file "Event.pqd" of a PQ request: per measurement point a data
// source with one channel per distinct event quantity, its monitor settings
// (transformer ratios, trigger settings), and one observation per event.
//
// Usage:
//   TPqdifEventGen gen(&device, configs, folder + "Event.pqd", mpCount, points, eventCount,
//                      ReadEvent, ReadFeatures);
//   int written = gen.GeneratePQDIFData(true);   // pqdifAPI_exception on failure
// The file replaces an older one only when the whole generation succeeded.
#pragma once

#include "src/pqdif/Pqdifgen.h"

#include <memory>
#include <string>

namespace Mirel::PQDIFAPI {

// Fills the event record of an event index.
typedef void (*ReadEventCallback_t)(HarlVontar::vtq_Event_t& event, int index);
// Fills one feature item and the measurement-point index per event.
typedef void (*ReadFullFeatureCallback_t)(HarlVontar::vtq_Feature_t* features, int32_t* points, int count);

class TPqdifEventGen {
public:
    TPqdifEventGen(const HarlVontar::vtq_Device_t* device, const HarlVontar::vtq_Config_t* configs,
                   const std::string& fileName, int mpCount, const HarlVontar::vtq_MeasurementPoint_t* points,
                   int eventCount, ReadEventCallback_t readEvent, ReadFullFeatureCallback_t readFeatures);
    virtual ~TPqdifEventGen() = default;

    int GeneratePQDIFData(bool compress);

    void FillDataSource(PqdifDataSource_t& ds, int mp) const { m_Book.FillDataSource(ds, mp); }
    void CountItemsPerMp() { m_Book.CountItemsPerMp(); }
    void GroupItemsByMp() { m_Book.GroupItemsByMp(); }
    int DistinctPosition(int n, int mp) const { return m_Book.DistinctPosition(n, mp); }
    int DistinctItem(int position, int mp) const { return m_Book.DistinctItem(position, mp); }
    int FindItemNdxMP(int n, int mp) const { return m_Book.FindItemNdxMP(n, mp); }
    void FillMonitorSettings(PqdifMonitorSettings_t& ms, int mp) const { m_Book.FillMonitorSettings(ms, mp); }
    bool NoLaterMpHasItems(int mp) const { return m_Book.NoLaterMpHasItems(mp); }
    bool IsLastEmptyMp(int mp) const { return m_Book.IsLastEmptyMp(mp); }

    void ReadEvent(int n, int mp);
    void PrepareEventChannelSettings(int mp);
    void WriteEventObservations(int mp);

    // The nominal value of an event item at a point (a voltage item flagged
    // with item frequency -9999 takes the nominal current).
    static double EventNominalValue(const HarlVontar::vtq_Feature_t& item,
                                    const HarlVontar::vtq_Config_t& config);
    // The characters of the fourth series: each text cut to 14 characters
    // and followed by a line feed, zero-filled to 45; empty without texts.
    static std::string EventTexts(const HarlVontar::vtq_Event_t& event);

private:
    void ReadFeatures();
    void WriteFile(bool compress);
    void WritePoint(int mp);
    int EventsOfMp(int mp) const;

    TPqdifGen m_Book; // points, items (one per event) and their grouping
    int m_EventCount;
    HarlVontar::vtq_Event_t m_Event;
    float m_SeriesValues[5] = {};
    char m_Texts[45] = {};
    ReadEventCallback_t m_ReadEvent;
    ReadFullFeatureCallback_t m_ReadFeatures;
    std::unique_ptr<TPqdifWriter> m_Writer;
};

} // namespace Mirel::PQDIFAPI
