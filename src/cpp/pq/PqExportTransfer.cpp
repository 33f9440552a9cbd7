// The program's PQ export: the data manager's export interface over the PQ
// transfer to PQDIF.  Kept apart from the data manager because the
// transfer's header and the request file's header both name the option bits.
#include "src/cpp/pq/PQDataMgr.h"
#include "src/cpp/pq/Pq_to_Pqdif.h"

#include <memory>

namespace {

class TPqdifExport : public IPqExport {
public:
    explicit TPqdifExport(const TPqExportRequest& r)
        : m_Transfer(r.LinkThread, r.DataPath, r.Device, r.NominalFrequency, r.TimeBiasSeconds, r.FromDate,
                     r.ToDate, r.MpInfo, r.OrvType)
    {}
    bool GetOrvParameters(int orvType) override { return m_Transfer.GetOrvParameters(orvType); }
    double ProcessEventFile() override { return m_Transfer.ProcessEventFile(); }
    double ProcessPeriodicFile(int options) override { return m_Transfer.ProcessPeriodicFile(options); }
    bool IsPqParsingErrorSet() override { return m_Transfer.IsPqParsingErrorSet(); }
    void SetPqParsingError(bool set) override { m_Transfer.SetPqParsingError(set); }

private:
    TPQDifTransfert m_Transfer;
};

} // namespace

std::unique_ptr<IPqExport> MakePqdifExport(const TPqExportRequest& request)
{
    return std::make_unique<TPqdifExport>(request);
}
