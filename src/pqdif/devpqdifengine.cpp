/*
 * Turns the circuits of a device into PQDIF files, one after the other. Process reads the
 * device-wide data once and hands each circuit to ProcessCircuit, which settles the folder and
 * file name, fills a TPQDIF through ProcessChannel, writes it and then enters the folder in the
 * INI file. The Make functions translate the device's structures into the definitions the file
 * objects take. Two members tie the steps together: m_DayOffset shifts the days of timestamps, and
 * m_UsedFolders keeps circuits of one conversion in separate folders. Process sets both before the
 * first circuit, so ProcessCircuit called directly works with whatever they hold.
 */
#include "src/pqdif/devpqdifengine.h"

#include "OrvCommon/CleanName.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/vcl/IniFile.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"
#include "src/pqdif/filepolicy.h"
#include "src/pqdif/pqdifchannel.h"
#include "src/pqdif/pqdifdatasource.h"
#include "src/pqdif/pqdifmonitorsettings.h"
#include "src/pqdif/pqdifseries.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace HarlVontar {

namespace {

constexpr double kTimeInstalled = 36526.0; // 2000-01-01
constexpr double kTimeRemoved = 44195.0;   // 2020-12-30

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Exists(const std::string& path)
{
    // With an error code the test does not throw; a path that cannot be examined counts as absent.
    std::error_code ec;
    return std::filesystem::exists(platform::win32::ResolvePath(path), ec);
}

bool EndsWithDelimiter(const std::string& s)
{
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// A free name in folder for fileName: the name itself, or the naming
// policy's next free number for the download time, or "<stem>_<n>.<ext>"
// for a name the policy did not make.
std::string FreeFileName(const std::string& folder, const std::string& fileName, double downloadTime)
{
    if (!Exists(folder + fileName))
        return fileName;
    // Only the last dot splits the name: "a.b.pqd" gives the stem "a.b" and the extension "pqd". A
    // name without a dot gets no dot added later.
    size_t dot = fileName.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    // Rebuilding the name with number 0 shows whether the policy made it. For 14:24:00 on
    // 2007-03-15, "20070315T1424000.pqd" matches and continues as "20070315T1424001.pqd", while
    // "fault.pqd" does not match and continues as "fault_1.pqd".
    const bool byPolicy = TDownloadTimePQdifPolicy(extension, downloadTime, 0).GetFileName() == fileName;
    for (int32_t n = 1; n < 1000000; ++n) {
        std::string name =
            byPolicy ? TDownloadTimePQdifPolicy(extension, downloadTime, n).GetFileName()
                     : stem + "_" + std::to_string(n) + (dot == std::string::npos ? "" : "." + extension);
        if (!Exists(folder + name)) {
            CORVANE_TRACE('W') << "PQDIF engine: " << folder << fileName << " exists, writing " << name;
            return name;
        }
    }
    // Reached only when the name itself and the numbers 1 to 999999 are all taken.
    throw TPQDIF::write_error("Writing [" + folder + fileName + "] failed");
}

} // namespace

// Splits a date-time counted in days into a whole day, shifted by the day offset, and the seconds
// since midnight. With offset 0, 39156.6 (2007-03-15 14:24) gives day 39156 and about 0.6 * 86400
// = 51840 seconds.
PqdifTimestamp_t TDevPQDIFEngine::ToTimestamp(double dateTime) const
{
    double whole = std::trunc(dateTime);
    PqdifTimestamp_t ts{};
    ts.Day = static_cast<uint32_t>(static_cast<int64_t>(whole) + m_DayOffset);
    ts.Seconds = (dateTime - whole) * 60 * 60 * 24;
    return ts;
}

std::string TDevPQDIFEngine::SafeName(const std::string& name)
{
    // The recorder's and the circuits' names come in the request file's
    // code page; the folder's name is UTF-8.
    const std::string s = OrvCommon::EntryName(name, OrvCommon::NameUse::FolderName);
    // An empty name is the engine's own case (no folder level); "." and ".."
    // name no folder.
    if (!s.empty() && !OrvCommon::IsUsableName(s))
        throw InvalidName("Invalid name [" + s + "] for a folder");
    return s;
}

std::string TDevPQDIFEngine::BaseFolder(const std::string& exportPath)
{
    // When the program folder is unknown too, the base stays empty and the paths built on it are
    // relative. Adding a delimiter here would make it "/", the root.
    std::string base = exportPath.empty() ? ProgramFolder() : exportPath;
    if (!base.empty() && !EndsWithDelimiter(base))
        base += '/';
    return base;
}

std::string TDevPQDIFEngine::PofFilePath(const std::string& exportPath)
{
    return BaseFolder(exportPath) + "PQDIFPOF.INI";
}

std::string TDevPQDIFEngine::BuildSubFolder(const std::string& folder, const std::string& name)
{
    // For a folder that already ends in a delimiter, an empty name adds no level: "out/" stays
    // "out/", while "A" gives "out/A/".
    std::string r = folder + name;
    if (!EndsWithDelimiter(r))
        r += '/';
    return r;
}

std::string TDevPQDIFEngine::BuildFilePath(const std::string& exportPath, const std::string& equipmentName,
                                           const std::string& circuitFolder, const TCircuitInfo& info) const
{
    std::string folder = BuildSubFolder(BuildSubFolder(BaseFolder(exportPath), equipmentName), circuitFolder);
    folder = platform::win32::ResolvePath(folder);
    // The file name is appended directly to this string, so the delimiter must be there whatever
    // form the resolved path has.
    if (!EndsWithDelimiter(folder))
        folder += '/';
    // A failure shows when the file is written.
    platform::win32::MakeFolders(folder);
    return folder + FreeFileName(folder, info.FileName, info.TriggerTime);
}

void TDevPQDIFEngine::UpdatePofFile(const std::string& pofFile, const std::string& key,
                                    const std::string& value)
{
    if (key.empty()) {
        CORVANE_TRACE('W') << "PQDIF engine: circuit without a name, " << value << " not mapped";
        return;
    }
    // The PQDIF file is already complete at this point. An INI failure is therefore traced and not
    // passed on, so the remaining circuits are still converted.
    try {
        TIniFile ini(platform::win32::ResolvePath(pofFile));
        ini.WriteString("DIRECTORYMAP", key, value);
    } catch (const EIniFileException& e) {
        CORVANE_TRACE('E') << "PQDIF engine: " << e.Message;
    }
}

TDsDefn TDevPQDIFEngine::MakeDsDefn(const TDevIdentifiers& identifiers, const TCircuitInfo& info) const
{
    return TDsDefn{identifiers.VendorID, identifiers.EquipmentID, info.Name};
}

TMonitorSettingsDefn TDevPQDIFEngine::MakeMonitorSettingsDefn(const TEquipmentInfo& equipment,
                                                              const TCircuitInfo& info) const
{
    TMonitorSettingsDefn d{};
    d.Effective = ToTimestamp(equipment.TriggerTime);
    d.Installed = ToTimestamp(kTimeInstalled);
    // Never removed before the data it describes.
    double record = std::max(equipment.TriggerTime, info.TriggerTime);
    // floor + 1 is the midnight after the later of the two trigger times. A record at 45000.25
    // gives 45001, which replaces the fixed date 44195; one at 39156.6 gives 39157, and the fixed
    // date stays.
    d.Removed = ToTimestamp(std::max(kTimeRemoved, std::floor(record) + 1.0));
    d.NominalFrequency = static_cast<double>(equipment.NominalFrequency);
    return d;
}

TChannelDefn TDevPQDIFEngine::MakeChannelDefn(const TChannelInfo& channelInfo, const TDataInfo& dataInfo,
                                              const GUID& quantityType) const
{
    TChannelDefn d{};
    d.ObservationName = channelInfo.ObservationName;
    d.ChannelName = channelInfo.ChannelName;
    d.PhaseId = static_cast<uint32_t>(channelInfo.PhaseID);
    d.QuantityMeasuredId = static_cast<uint32_t>(channelInfo.QuantityMeasuredID);
    d.QuantityType = quantityType;
    d.TimeCreate = ToTimestamp(dataInfo.TimeCreate);
    d.TimeStart = ToTimestamp(dataInfo.TimeStart);
    d.TriggerMethodId = static_cast<uint32_t>(channelInfo.TriggerMethodID);
    return d;
}

TSeriesDefn TDevPQDIFEngine::MakeTimeSeriesDefn()
{
    return TSeriesDefn{ID_QU_SECONDS, ID_SERIES_VALUE_TYPE_TIME, ID_QC_NONE, ID_SERIES_METHOD_VALUES, 0.0};
}

TSeriesDefn TDevPQDIFEngine::MakeSeriesDefn(const TDataInfo& dataInfo)
{
    return TSeriesDefn{dataInfo.QuantityUnitsID, dataInfo.ValueTypeID, dataInfo.QuantityCharacteristicID,
                       ID_SERIES_METHOD_VALUES, dataInfo.Nominal};
}

void TDevPQDIFEngine::Process(IDev2PQDIF* dev, const std::string& exportPath, int32_t dayOffset,
                              bool oneObservationPerChannel)
{
    COM_ASSERT(dev != nullptr);
    m_DayOffset = dayOffset;
    // Folder names count as used within one conversion only; names left from an earlier call would
    // give this one needless suffixes.
    m_UsedFolders.clear();
    TDevIdentifiers identifiers = dev->GetIdentifiers();
    TEquipmentInfo equipment = dev->GetEquipmentInfo();
    GUID quantityType = dev->GetQuantityType();
    IDevCircuitPtr_t circuit = dev->GetFirstCircuit();
    uint32_t position = 0;
    while (circuit) {
        ++position;
        TCircuitInfo info = circuit->GetCircuitInfo();
        CORVANE_TRACE('D') << "PQDIF engine: process circuit " << info.Name;
        // An exception from a circuit ends the whole conversion; the circuits before it have
        // already been written and mapped.
        ProcessCircuit(identifiers, equipment, quantityType, circuit.get(), exportPath,
                       oneObservationPerChannel, position);
        // The next circuit is fetched while the current one still exists; the move then destroys
        // the current one.
        IDevCircuitPtr_t next = dev->GetNextCircuit();
        circuit = std::move(next);
    }
}

void TDevPQDIFEngine::ProcessCircuit(const TDevIdentifiers& identifiers, const TEquipmentInfo& equipment,
                                     const GUID& quantityType, IDevCircuit* circuit,
                                     const std::string& exportPath, bool oneObservationPerChannel,
                                     uint32_t circuitPosition)
{
    COM_ASSERT(circuit != nullptr);
    TCircuitInfo info = circuit->GetCircuitInfo();
    PqdifTimestamp_t creation = ToTimestamp(info.TriggerTime);

    // Both names are checked before a folder is made, so a refused name leaves nothing on disk for
    // this circuit.
    const std::string equipmentFolder = SafeName(equipment.Name);
    const std::string circuitName = SafeName(info.Name);
    std::string circuitFolder = circuitName;
    // Names that differ only in case count as equal, since they would share a folder on a file
    // system that ignores case. After "Feeder A", a "feeder a" at position 2 becomes "feeder a_2";
    // if that is taken as well, it becomes "feeder a_2_2", then "feeder a_2_3".
    if (m_UsedFolders.count(Lower(circuitFolder)) != 0) {
        circuitFolder = circuitName + "_" + std::to_string(circuitPosition);
        for (uint32_t k = 2; m_UsedFolders.count(Lower(circuitFolder)) != 0; ++k)
            circuitFolder = circuitName + "_" + std::to_string(circuitPosition) + "_" + std::to_string(k);
    }
    m_UsedFolders.insert(Lower(circuitFolder));

    const std::string path = BuildFilePath(exportPath, equipmentFolder, circuitFolder, info);
    // Declared outside the block, this list would outlive the file, the data source and the
    // monitor settings. It is therefore cleared by hand on both ways out, while those objects
    // still exist.
    std::vector<ChannelPointer_t> channels;
    {
        TPQDIF file(path, creation);
        DataSourcePtr_t dataSource = file.CreateDataSource(MakeDsDefn(identifiers, info));
        MonitorSettingsPtr_t monitorSettings =
            dataSource->CreateMonitorSettings(MakeMonitorSettingsDefn(equipment, info));
        CORVANE_TRACE('d') << "Get first channel";
        CPQDIF_R_Observation* observation = nullptr;
        try {
            for (IDevChannel* ch = circuit->GetFirstChannel(); ch != nullptr;
                 ch = circuit->GetNextChannel()) {
                // The first channel is passed a null observation. Its own observation then goes to
                // all later channels, unless each channel is to have one; in that case the pointer
                // stays null throughout.
                bool first = channels.empty();
                channels.push_back(
                    ProcessChannel(ch, quantityType, dataSource.get(), monitorSettings.get(), observation));
                if (first && !oneObservationPerChannel)
                    observation = channels.back()->Channel->GetObservation();
            }
            // Channels may deliver their values only during this call, so their series are held
            // until it returns.
            file.Write(static_cast<uint32_t>(info.CompressionAlgorithmID),
                       static_cast<uint32_t>(info.CompressionStyleID));
        } catch (...) {
            channels.clear();
            throw;
        }
        channels.clear();
    }
    // The suffixed folder name serves as key and as last part of the value, so circuits of equal
    // name get separate entries. The entry follows the write, so a failed file is never mapped.
    const std::string value = equipmentFolder + "\\" + circuitFolder;
    CORVANE_TRACE('d') << "UpdatePofFile";
    UpdatePofFile(PofFilePath(exportPath), circuitFolder, value);
}

ChannelPointer_t TDevPQDIFEngine::ProcessChannel(IDevChannel* channel, const GUID& quantityType,
                                                 TDataSource* dataSource, TMonitorSettings* monitorSettings,
                                                 CPQDIF_R_Observation* observation)
{
    COM_ASSERT(channel != nullptr);
    COM_ASSERT(dataSource != nullptr);
    ChannelPointer_t pointers = std::make_shared<TDevChannelPointers>();
    TChannelInfo channelInfo = channel->GetChannelInfo();
    // The channel's creation and start times come from the first data description; those of later
    // entries are not used.
    TDataInfo first = channel->GetDataInfo(0);
    pointers->Channel = dataSource->CreateChannel(MakeChannelDefn(channelInfo, first, quantityType),
                                                  monitorSettings, observation);
    if (monitorSettings != nullptr) {
        TChannelSettingsDefn settings{0.0, 0.0, 0.0, 1.0, 0.0};
        monitorSettings->CreateChannelSettings(pointers->Channel.get(), settings);
    }
    // A channel that makes its values while the file is written is never
    // held as doubles.
    TChannelSources sources;
    const bool made = channel->GetChannelSources(sources);
    TChannelSeries series;
    if (!made)
        series = channel->GetChannelSeries();
    const double baseQuantity = made ? sources.BaseQuantity : series.BaseQuantity;
    // -1 is an exact marker and not a measured value, so comparing doubles for equality is sound
    // here.
    bool computed = baseQuantity != -1.0;
    double nominal = 0.0;
    if (!computed) {
        CORVANE_TRACE('d') << "BaseQty/NomQty Not computed";
    } else {
        nominal = made ? sources.Nominal : series.Nominal;
        CORVANE_TRACE('d') << "(Nom =" << nominal << ") "
                           << "(BaseQty=" << baseQuantity << ")";
    }
    // The time series is created before the value series, with a base of 1.0 because times are not
    // scaled by the channel's base quantity.
    pointers->TimeSeries = pointers->Channel->CreateSeries(MakeTimeSeriesDefn());
    if (made)
        pointers->TimeSeries->AddSeriesSource(sources.Times, sources.Count, 1.0);
    else
        pointers->TimeSeries->AddSeriesData(series.Times, 1.0);
    const uint32_t count = channel->GetDataInfoCount();
    double base = computed ? baseQuantity : 1.0;
    // An empty vector with a lasting address lets the choice below bind to a reference, without
    // copying the samples.
    static const std::vector<double> none;
    for (uint32_t i = 0; i < count; ++i) {
        TDataInfo info = channel->GetDataInfo(i);
        // Without a computed nominal each series keeps the one its description gives.
        if (computed)
            info.Nominal = nominal;
        TSeriesDefn defn = MakeSeriesDefn(info);
        CORVANE_TRACE('d') << "seriesdefn.Nominal =" << defn.NominalQuantity;
        SeriesPtr_t s = pointers->Channel->CreateSeries(defn);
        // The descriptions decide how many series are created. With three descriptions and two
        // sources, the third series is still defined but receives the empty vector; missing
        // entries in series.Values are treated the same way.
        if (made && i < sources.Values.size())
            s->AddSeriesSource(sources.Values[i], sources.Count, base);
        else
            s->AddSeriesData(!made && i < series.Values.size() ? series.Values[i] : none, base);
    }
    return pointers;
}

} // namespace HarlVontar
