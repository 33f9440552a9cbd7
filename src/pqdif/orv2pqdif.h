// The device side of one conversion to PQDIF for the recorders of the Orv
// family: the request file names the model and the request, the adapter
// builds the temporary file and the configuration file that go with them
// and hands the conversion engine one circuit at a time.
//
// Usage (the record download executor):
//   HarlVontar::TOrv2PQDIF dev(requestFile, recordFile, paramFile, "", request, 1);
//   HarlVontar::TDevPQDIFEngine().Process(&dev, dev.GetExportPath(), 0, false);
// Kite records: parameterPath is the recorder's configuration folder; PQ
// value logs: dataFileName is "TmpPq.p" and parameterPath its folder.
#pragma once

#include "platform/vcl/Exception.h"
#include "src/pqdif/devpqdifengine.h"
#include "src/pqdif/iorvfile.h"
#include "src/pqdif/orvrequestfile.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace HarlVontar {

class TOrvParamFilePQ;

// No value of the requested period for any channel of the configuration.
class NoDataAvailable : public Sysutils::Exception {
public:
    NoDataAvailable(const std::string& message, const std::string& fileName);
    NoDataAvailable(const NoDataAvailable& other) = default;
};

class TOrv2PQDIF : public IDev2PQDIF {
public:
    // The request file names an equipment of neither series.
    class UnknownEquipment : public std::runtime_error {
    public:
        explicit UnknownEquipment(const std::string& text) : std::runtime_error(text) {}
    };

    TOrv2PQDIF(const std::string& requestFileName, const std::string& dataFileName,
               const std::string& parameterPath, const std::string& programDirectory, int32_t requestIndex,
               uint8_t relativeTime);
    ~TOrv2PQDIF() override;

    TDevIdentifiers GetIdentifiers() override;
    TEquipmentInfo GetEquipmentInfo() override;
    GUID GetQuantityType() override;
    IDevCircuitPtr_t GetFirstCircuit() override;
    IDevCircuitPtr_t GetNextCircuit() override;
    std::string GetExportPath() const;

    IOrvTemporaryFile* GetTemporaryFile() const { return m_TempFile.get(); }
    IOrvConfigurationFile* GetConfigurationFile() const { return m_ConfigFile.get(); }

private:
    IDevCircuitPtr_t CreateCircuit(int32_t n);
    void BuildWrenFiles(const std::string& dataFileName, const std::string& parameterPath);
    void BuildKiteFiles(const std::string& dataFileName, const std::string& parameterPath,
                        const std::string& programDirectory);
    // The PQ temporary file over the parameter file just stored; NoDataAvailable
    // when no channel has two values in the requested period.
    template <class Predicate>
    void BuildPQFile(TOrvParamFilePQ& param, const std::string& dataFileName);
    uint32_t RequestNumber() const;

    TOrvRequestFile m_RequestFile;
    std::unique_ptr<IOrvTemporaryFile> m_TempFile;
    std::unique_ptr<IOrvConfigurationFile> m_ConfigFile;
    uint8_t m_RelativeTime;
    int32_t m_CircuitCounter = 0;
    int32_t m_RequestIndex;
};

} // namespace HarlVontar
