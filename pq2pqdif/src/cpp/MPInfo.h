// The records that the request-file reader builds for the PQ export: the
// device identity of the recorder and the measurement points of a request.
//
// Usage:
//   TMpInfo mp = requestFile.ReadMpInfo();
//   int i = mp.GetMPIndex(3);   // the point named "Circuit 3", or -1
//   mp.Points.size(), &mp.Points[0]   // what the PQ builders are handed
// The last point always has an empty name and stands for the recorder itself
// (circuit 0).
#pragma once

#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/win32/Guid.h"

#include <map>
#include <string>
#include <vector>

struct TCircuit;

namespace HarlVontar {

// Number of transformer ratios of one measurement point or device.
constexpr int MP_RATIO_COUNT = 16;

// Ratio indexes: device side and net side per input.
enum {
    MP_L1_VOLTAGE_DEV = 0,
    MP_L1_VOLTAGE_NET,
    MP_L2_VOLTAGE_DEV,
    MP_L2_VOLTAGE_NET,
    MP_L3_VOLTAGE_DEV,
    MP_L3_VOLTAGE_NET,
    MP_LN_VOLTAGE_DEV,
    MP_LN_VOLTAGE_NET,
    MP_L1_CURRENT_DEV,
    MP_L1_CURRENT_NET,
    MP_L2_CURRENT_DEV,
    MP_L2_CURRENT_NET,
    MP_L3_CURRENT_DEV,
    MP_L3_CURRENT_NET,
    MP_LN_CURRENT_DEV,
    MP_LN_CURRENT_NET
};

// The request-file keys of the ratios, in ratio-index order.
extern const char* const MpRatioKeys[MP_RATIO_COUNT];

struct vtq_MeasurementPoint_t {
    std::string Name; // "Circuit 3"; empty for the recorder itself
    float Ratios[MP_RATIO_COUNT] = {};
};

struct vtq_Device_t {
    GUID EquipmentGuid = GUID_NULL;
    GUID VendorGuid = GUID_NULL;
    std::string Firmware;
    std::string DeviceName;
    std::string SerialNumber;
    float Ratios[MP_RATIO_COUNT] = {}; // left zero by the request-file reader
};

} // namespace HarlVontar

class TMpInfo {
public:
    TMpInfo() = default;

    // The circuit number that a name carries: the integer after its first
    // blank-delimited word ("Circuit 12b" gives 12); 0 when there is none.
    static int CircuitNumberOf(const std::string& name);
    // The circuit number of the point at an index (a named point).
    int GetCircuitNumber(int index) const;
    // Circuit 0: the last point (count - 1); otherwise the first point whose
    // name carries the number; -1 when none does.
    int GetMPIndex(int circuitNumber) const;
    // Replaces the points by "Circuit <n>" for every circuit of the PQ
    // configuration that has physical channels, in circuit order, then the
    // trailing point; all ratios 1.0.
    void BuildFromConfiguration(const std::map<int, TCircuit>& circuits);

    // True when the request declared no measurement points (no NbOfMP): the
    // points are then built from the recorder's PQ configuration.
    bool FromConfiguration = false;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> Points;
};
