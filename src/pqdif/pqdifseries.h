// One series of a TPQDIF channel: its definition, and its values once seeded.
#pragma once

#include "src/pqdif/pqdifwriter.h"

#include <memory>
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
    // The same with count REAL8 values that source makes when the file is
    // written.
    void AddSeriesSource(std::shared_ptr<const CPQDIF_VectorSource> source, int32_t count,
                         double baseQuantity);

private:
    void Seed(CPQDIF_E_Vector* element, double baseQuantity);

    TPQDIF* m_File;
    TChannel* m_Channel;
    CPQDIF_E_Vector* m_Values = nullptr; // held by the observation record
};

} // namespace HarlVontar
