/*
 * Finds the measurement point that belongs to a circuit number and builds the point list from a PQ
 * configuration. The two sides meet in the text of the name: BuildFromConfiguration writes a word,
 * a blank and the number, and CircuitNumberOf parses it back. Looking up circuit 0 relies on the
 * unnamed point being last.
 */
#include "pq2pqdif/src/cpp/MPInfo.h"

#include "com/util/Assert.h"
#include "pq2pqdif/src/cpp/PqConfig.h"

#include <algorithm>

#include <sstream>

namespace HarlVontar {

const char* const MpRatioKeys[MP_RATIO_COUNT] = {
    "L1VoltageRatio_Dev", "L1VoltageRatio_Net", "L2VoltageRatio_Dev", "L2VoltageRatio_Net",
    "L3VoltageRatio_Dev", "L3VoltageRatio_Net", "LNVoltageRatio_Dev", "LNVoltageRatio_Net",
    "L1CurrentRatio_Dev", "L1CurrentRatio_Net", "L2CurrentRatio_Dev", "L2CurrentRatio_Net",
    "L3CurrentRatio_Dev", "L3CurrentRatio_Net", "LNCurrentRatio_Dev", "LNCurrentRatio_Net"};

} // namespace HarlVontar

int TMpInfo::CircuitNumberOf(const std::string& name)
{
    std::istringstream in(name);
    std::string word;
    int number = 0;
    // A number too large for int fails the extraction too and ends as 0.
    if (!(in >> word >> number))
        return 0; // no number: matches no circuit of 1 or more
    return number;
}

int TMpInfo::GetCircuitNumber(int index) const
{
    COM_ASSERT(index >= 0 && static_cast<size_t>(index) < Points.size());
    const std::string& Name = Points[static_cast<size_t>(index)].Name;
    if (Name.empty())
        com::lang::AssertionFailed("Name!=NULL && Name!=\"\"", "MPInfo", 17);
    return CircuitNumberOf(Name);
}

int TMpInfo::GetMPIndex(int circuitNumber) const
{
    if (circuitNumber <= 0) {
        if (circuitNumber != 0)
            com::lang::AssertionFailed("CircuitNum==0", "MPInfo", 45);
        // An empty list gives -1 here, the same value as no match.
        return static_cast<int>(Points.size()) - 1;
    }
    for (size_t i = 0; i < Points.size(); ++i) {
        if (CircuitNumberOf(Points[i].Name) == circuitNumber)
            return static_cast<int>(i);
    }
    return -1;
}

void TMpInfo::BuildFromConfiguration(const std::map<int, TCircuit>& circuits)
{
    Points.clear();
    HarlVontar::vtq_MeasurementPoint_t point;
    std::fill(std::begin(point.Ratios), std::end(point.Ratios), 1.0f);
    for (const auto& circuit : circuits) {
        if (!circuit.second.hasPhysicalChannels)
            continue;
        point.Name = "Circuit " + std::to_string(circuit.first);
        Points.push_back(point);
    }
    // With physical channels on circuits 1 and 3 only, the list is "Circuit 1", "Circuit 3" and
    // "", so circuit 3 has index 1 and circuit 0 has index 2.
    point.Name.clear();
    Points.push_back(point);
}
