// One series of a TPQDIF channel: its definition, and its values once seeded.
#pragma once

#include "src/pqdif/pqdifwriter.h"

#include <vector>

namespace HarlVontar {

class TSeries {
public:
    class data_already_available : public std::runtime_error {
    public:
        explicit data_already_available(const std::string& text) : std::runtime_error(text) {}
    };

    // channel must not be nullptr.
    TSeries(const TSeriesDefn& seriesDefn, TChannel* channel, TPQDIF* file);
    // Seeds the series once: a REAL8 values element and the base quantity;
    // data_already_available on a second call.
    void AddSeriesData(const std::vector<double>& values, double baseQuantity);

private:
    TPQDIF* m_File;
    TChannel* m_Channel;
    CPQDIF_E_Vector* m_Values = nullptr; // held by the observation record
};

} // namespace HarlVontar
