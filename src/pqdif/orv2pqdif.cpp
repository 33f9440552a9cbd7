/*
 * Turns one request of a request file into circuits for the PQDIF conversion. The equipment GUID
 * and the request's quantity type decide which pair of readers is built, one for the recorded data
 * and one for the recorder's configuration, and construction fails with an exception when no pair
 * fits. Circuits are then made on demand from that pair, with a shared counter as the cursor, so
 * GetFirstCircuit has to come before GetNextCircuit. The circuits borrow both files through plain
 * pointers and must not be used after the adapter is gone.
 */
#include "src/pqdif/orv2pqdif.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Guid.h"
#include "com/util/Trace.h"
#include "src/pqdif/OrvPQFile.h"
#include "src/pqdif/filepolicy.h"
#include "src/pqdif/orvcircuit.h"
#include "src/pqdif/orvparamfile.h"
#include "src/pqdif/orvwaveformfile.h"

#include <sstream>

namespace HarlVontar {

NoDataAvailable::NoDataAvailable(const std::string& message, const std::string& fileName)
    : Sysutils::Exception(message + " (" + fileName + ")")
{
    CORVANE_TRACE('E') << "Exception: no data available";
}

TOrv2PQDIF::TOrv2PQDIF(const std::string& requestFileName, const std::string& dataFileName,
                       const std::string& parameterPath, const std::string& programDirectory,
                       int32_t requestIndex, uint8_t relativeTime)
    : m_RequestFile(requestFileName), m_RelativeTime(relativeTime), m_RequestIndex(requestIndex)
{
    const GUID equipment = m_RequestFile.GetEquipmentGUID();
    if (equipment == WrenEquipmentGuid) {
        BuildWrenFiles(dataFileName, parameterPath);
    } else if (equipment == KiteEquipmentGuid) {
        BuildKiteFiles(dataFileName, parameterPath, programDirectory);
    } else {
        std::ostringstream os;
        os << "Unknown equipment " << equipment << " in " << requestFileName;
        throw UnknownEquipment(os.str());
    }
}

TOrv2PQDIF::~TOrv2PQDIF()
{
    m_ConfigFile.reset();
    m_TempFile.reset();
}

// An index of -1 becomes request 0 instead of wrapping to 4294967295, and 3 stays 3. The upper end
// is not checked here.
uint32_t TOrv2PQDIF::RequestNumber() const
{
    // A negative index is no request of the file.
    return m_RequestIndex < 0 ? 0u : static_cast<uint32_t>(m_RequestIndex);
}

void TOrv2PQDIF::BuildWrenFiles(const std::string& dataFileName, const std::string& parameterPath)
{
    const GUID type = m_RequestFile.GetQuantityType(RequestNumber());
    if (type == ID_QT_WAVEFORM) {
        m_TempFile.reset(new TOrvWrenTemporaryWaveformFile(dataFileName));
        m_ConfigFile.reset(new TOrvWrenParamFileWaveform(parameterPath));
        return;
    }
    if (type == ID_QT_VALUELOG) {
        // The typed pointer is kept because BuildPQFile needs the PQ interface, while the member
        // holds the base type. Ownership passes to the member before BuildPQFile runs, so the
        // object is freed if that throws.
        TOrvWrenParamFilePQ* param = new TOrvWrenParamFilePQ(parameterPath);
        m_ConfigFile.reset(param);
        CORVANE_TRACE('d') << parameterPath << " opened";
        BuildPQFile<isChannelWren>(*param, dataFileName);
        return;
    }
    throw TOrvRequestFile::UnsupportedRequestType(m_RequestFile.GetRequestType(RequestNumber()));
}

void TOrv2PQDIF::BuildKiteFiles(const std::string& dataFileName, const std::string& parameterPath,
                                const std::string& programDirectory)
{
    const GUID type = m_RequestFile.GetQuantityType(RequestNumber());
    const uint32_t serial = m_RequestFile.GetDeviceSN();
    // The Kite readers take a 16-bit unit number: 65535 passes, while 65536 would be cut to 0, so
    // it throws before either file is built.
    if (serial > 0xFFFF)
        throw std::out_of_range("DeviceSN " + std::to_string(serial) + " out of range in " +
                                m_RequestFile.GetFileName());
    if (type == ID_QT_WAVEFORM) {
        m_TempFile.reset(new TOrvKiteTemporaryWaveformFile(dataFileName));
        m_ConfigFile.reset(new TOrvKiteParamFileWaveform(parameterPath, static_cast<uint16_t>(serial)));
        return;
    }
    if (type == ID_QT_VALUELOG) {
        TOrvKiteParamFilePQ* param =
            new TOrvKiteParamFilePQ(static_cast<uint16_t>(serial), parameterPath, programDirectory);
        m_ConfigFile.reset(param);
        BuildPQFile<isChannelKite>(*param, dataFileName);
        return;
    }
    throw TOrvRequestFile::UnsupportedRequestType(m_RequestFile.GetRequestType(RequestNumber()));
}

template <class Predicate>
void TOrv2PQDIF::BuildPQFile(TOrvParamFilePQ& param, const std::string& dataFileName)
{
    TPqConfig* config = param.GetPqConfig();
    const uint32_t n = RequestNumber();
    const double to = m_RequestFile.GetToDate(n);
    const double from = m_RequestFile.GetFromDate(n);
    // The data file is given param's configuration and the address of its identifiers, so the
    // parameter file has to exist first. It moves into m_TempFile after LoadData has succeeded; on
    // failure the local pointer frees it.
    std::unique_ptr<TOrvTemporaryPQFile<Predicate>> file(
        new TOrvTemporaryPQFile<Predicate>(dataFileName, from, to, config, &param.GetChannelIdentifiers()));
    if (!file->LoadData(config))
        throw NoDataAvailable(
            "No data found for the given configuration, please check the start and end date", dataFileName);
    m_TempFile = std::move(file);
}

TDevIdentifiers TOrv2PQDIF::GetIdentifiers()
{
    return TDevIdentifiers{VendorGuid, m_RequestFile.GetEquipmentGUID()};
}

TEquipmentInfo TOrv2PQDIF::GetEquipmentInfo()
{
    TEquipmentInfo info;
    info.NominalFrequency = static_cast<float>(m_RequestFile.GetNominalFrequency());
    info.TriggerTime = m_TempFile->ReadTriggerTime();
    info.Name = m_TempFile->GetRecorderName();
    return info;
}

GUID TOrv2PQDIF::GetQuantityType()
{
    return m_RequestFile.GetQuantityType(RequestNumber());
}

IDevCircuitPtr_t TOrv2PQDIF::GetFirstCircuit()
{
    m_CircuitCounter = 0;
    return CreateCircuit(m_CircuitCounter);
}

IDevCircuitPtr_t TOrv2PQDIF::GetNextCircuit()
{
    // The counter stops at INT32_MAX, as signed overflow is undefined. With two circuits the walk
    // uses 0 and 1, and index 2 gives null.
    if (m_CircuitCounter < INT32_MAX)
        ++m_CircuitCounter;
    return CreateCircuit(m_CircuitCounter);
}

std::string TOrv2PQDIF::GetExportPath() const
{
    return m_RequestFile.GetExportPath();
}

IDevCircuitPtr_t TOrv2PQDIF::CreateCircuit(int32_t n)
{
    // The sign is tested first, since the cast would turn a negative n into a large index.
    if (n < 0 || static_cast<uint32_t>(n) >= m_ConfigFile->GetNbrOfCircuits())
        return nullptr;
    const double trigger = m_TempFile->ReadTriggerTime();
    // The circuit index takes no part in the file name.
    const std::string fileName = TDownloadTimePQdifPolicy("pqd", trigger, 0).GetFileName();
    const uint32_t index = static_cast<uint32_t>(n);
    return IDevCircuitPtr_t(new TOrvCircuit(
        m_ConfigFile.get(), m_TempFile.get(), index, m_ConfigFile->GetCircuitName(index), fileName, trigger,
        m_RequestFile.GetNominalFrequency(), m_TempFile->GetTriggerMethodID(), m_RelativeTime));
}

} // namespace HarlVontar
