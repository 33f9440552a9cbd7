// The conversion of a downloaded record: into a COMTRADE file pair (ASCII
// or binary) through TConsolidInfo, with the channels of the sub-recorder's
// parameter file (Lark, Wren) or of the recorder's consolidated record file
// (Kite); or into PQDIF through the record conversion of the PQDIF
// library.
#include "src/cpp/records/DfrRecord.h"

#include "src/cpp/base/LittleEndian.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/params/ParamFetch.h"
#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/records/RecordFile.h"
#include "src/pqdif/devpqdifengine.h"
#include "src/pqdif/orv2pqdif.h"
#include "src/pqdif/orvparamfile.h"
#include "src/pqdif/pqdifwriter.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/OrvcomFile.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Trace.h"
#include "platform/pqdif/format/PqdifStandardIds.h"
#include "platform/vcl/Exception.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"
#include "pq2pqdif/src/cpp/ParasorvLib.h"
#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kFunctionExport = 27;
using recordfile::kChannelList;
using recordfile::kSampleBlock;
using recordfile::kTagEnd;
using recordfile::kTagIdentity;
constexpr size_t kShownName = 50;
constexpr size_t kShownPath = 40;

// The file of the configuration that names the circuits: "cfgcircuits.bin"
// of a Kite set, the parameter file.
std::string CircuitFile(const TPqdifHandOff& h)
{
    const std::string path = platform::win32::ResolvePath(h.ParameterPath);
    return h.Kite ? platform::win32::JoinPath(platform::win32::FolderPath(path), "cfgcircuits.bin") : path;
}

// The file of a Kite set that describes its channels.
std::string ChannelFile(const TPqdifHandOff& h)
{
    return platform::win32::JoinPath(
        platform::win32::FolderPath(platform::win32::ResolvePath(h.ParameterPath)), "cfgchannels.bin");
}

// A channel's name and quantity as a text: "IA" (current, A).
std::string Described(const std::string& name, uint32_t quantity, uint32_t units)
{
    std::string unit;
    switch (units) {
    case ID_QU_PERUNIT: unit = "p.u."; break;
    case ID_QU_AMPS: unit = "A"; break;
    case ID_QU_VOLTS: unit = "V"; break;
    case ID_QU_HERTZ: unit = "Hz"; break;
    case ID_QU_WATTS: unit = "W"; break;
    case ID_QU_VA: unit = "VA"; break;
    case ID_QU_VARS: unit = "var"; break;
    case ID_QU_WATTHOURS: unit = "Wh"; break;
    case ID_QU_VARHOURS: unit = "varh"; break;
    default: unit = "no unit"; break;
    }
    const char* what = quantity == ID_QM_VOLTAGE ? "voltage, " : quantity == ID_QM_CURRENT ? "current, " : "";
    return "\"" + name + "\" (" + what + unit + ")";
}

// The quantity a record channel of this unit code measures, as the set's
// channels name it.
uint32_t QuantityOfUnit(uint8_t unitCode)
{
    const uint32_t units = HarlVontar::TOrvKiteParamFileWaveform::UnitsOfCode(unitCode);
    return units == ID_QU_VOLTS ? ID_QM_VOLTAGE : units == ID_QU_AMPS ? ID_QM_CURRENT : ID_QM_NONE;
}

// The conversion writes the record through the set's descriptions of its
// channels: every analog channel of the record must be held by a circuit of
// the set under the same name, quantity and unit, else the files would give
// its samples to another channel or leave them out.  Throws, naming the
// first channel that is not the set's and counting the others.
void CheckSetDescribesRecord(const TPqdifHandOff& h, HarlVontar::TOrv2PQDIF& adapter)
{
    struct THeld {
        std::string Name;
        uint32_t Quantity;
        uint32_t Units;
    };
    std::map<uint32_t, THeld> held;
    for (HarlVontar::IDevCircuitPtr_t c = adapter.GetFirstCircuit(); c; c = adapter.GetNextCircuit())
        for (HarlVontar::IDevChannel* ch = c->GetFirstChannel(); ch; ch = c->GetNextChannel()) {
            const HarlVontar::TChannelInfo info = ch->GetChannelInfo();
            for (uint32_t i = 0; i < ch->GetDataInfoCount(); ++i) {
                const HarlVontar::TDataInfo d = ch->GetDataInfo(i);
                held.emplace(d.ChannelNumber,
                             THeld{info.ChannelName, static_cast<uint32_t>(info.QuantityMeasuredID),
                                   d.QuantityUnitsID});
            }
        }
    std::string first;
    size_t others = 0;
    for (const TRecordChannel& r : h.Channels) {
        const uint32_t quantity = QuantityOfUnit(r.UnitCode);
        const uint32_t units = HarlVontar::TOrvKiteParamFileWaveform::UnitsOfCode(r.UnitCode);
        const std::string record = Described(r.Name, quantity, units);
        const auto found = held.find(r.Id);
        std::string fault;
        if (found == held.end()) {
            fault =
                "channel " + std::to_string(r.Id) + " " + record + " is in no circuit of " + CircuitFile(h);
        } else if (found->second.Name != r.Name || found->second.Quantity != quantity ||
                   found->second.Units != units) {
            const THeld& s = found->second;
            fault = "channel " + std::to_string(r.Id) + " is " + record + " in the record, " +
                    Described(s.Name, s.Quantity, s.Units) + " in " + ChannelFile(h);
        }
        if (fault.empty())
            continue;
        if (first.empty())
            first = fault;
        else
            ++others;
    }
    if (first.empty())
        return;
    if (others)
        first += " (and " + std::to_string(others) + " other channel" + (others > 1 ? "s" : "") +
                 " of the record)";
    throw std::runtime_error("record " + std::to_string(h.RecordNumber) + ": " + first +
                             ": no PQDIF written");
}

// A Kite record converts through the recorder's configuration set, which a
// configuration get leaves in the data folder's "Config/".
void CheckSetPresent(const TPqdifHandOff& h)
{
    const std::string folder = platform::win32::FolderPath(platform::win32::ResolvePath(h.ParameterPath));
    struct stat st {};
    if (::stat(platform::win32::JoinPath(folder, "cfgsystem.bin").c_str(), &st) == 0 || errno != ENOENT)
        return;
    throw std::runtime_error("the recorder's configuration set is missing: " + folder +
                             " holds no cfgsystem.bin; a configuration get (RequestType=5) fetches it");
}

void ConvertWithEngine(const TPqdifHandOff& h)
{
    if (h.Kite)
        CheckSetPresent(h);
    HarlVontar::TDevPQDIFEngine engine;
    HarlVontar::TOrv2PQDIF adapter(h.RequestFile, h.RecordFile, h.ParameterPath, h.FolderText,
                                   h.RequestNumber, h.Flag);
    if (h.Kite)
        CheckSetDescribesRecord(h, adapter);
    // A set none of whose circuits holds a channel of the record would give
    // files without its data: nothing is written then.
    bool channels = false;
    for (HarlVontar::IDevCircuitPtr_t c = adapter.GetFirstCircuit(); c && !channels;
         c = adapter.GetNextCircuit())
        channels = c->GetFirstChannel() != nullptr;
    if (!channels)
        throw std::runtime_error("no circuit of " + CircuitFile(h) + " holds a channel of record " +
                                 std::to_string(h.RecordNumber) + ": no PQDIF written");
    engine.Process(&adapter, adapter.GetExportPath(), 0, false);
}

PqdifConverter& Converter()
{
    static PqdifConverter converter = ConvertWithEngine;
    return converter;
}

// The files of a COMTRADE pair, written under temporary names of the pair's
// folder and handed over together when both are whole.
struct TComtradeTemporaries {
    explicit TComtradeTemporaries(const std::string& pairName)
        : Cfg(pairName + ".cfg", platform::win32::FileReplacement::Kind::Comtrade, COMTRADE_NO_TEMPORARY),
          Dat(pairName + ".dat", platform::win32::FileReplacement::Kind::Comtrade, COMTRADE_NO_TEMPORARY)
    {}

    // A file error of a temporary file names the final file it stands for.
    EOrv32FileException Named(const EOrv32FileException& e) const { return Dat.Named(Cfg.Named(e)); }

    void MoveInPlace(const std::string& pairName)
    {
        if (const DWORD error = platform::win32::CommitPair(Dat.Replacement(), Cfg.Replacement())) {
            EOrv32FileException e((pairName + ".cfg").c_str(), COMTRADE_MOVE, kCodeWrite,
                                  static_cast<int>(error));
            e.Message = OrvCommon::FileErrorText(e.Message, pairName + ".cfg", error);
            throw e;
        }
    }

    static constexpr int kCodeWrite = 16;
    THandOverFile Cfg;
    THandOverFile Dat;
};

} // namespace

PqdifConverter SetPqdifConverter(PqdifConverter converter)
{
    PqdifConverter previous = Converter();
    Converter() = converter ? std::move(converter) : PqdifConverter(ConvertWithEngine);
    return previous;
}

// ------------------------------------------------------------ COMTRADE

int TDfrRecord::ConvertToComtrade()
{
    CORVANE_TRACE_ENTER_EXIT("TDfrRecord::ConvertToComtrade");
    TLogEvent ev(kFunctionExport);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << m_bySubOrv));
    CFile file;
    const std::string& name = m_strComtradeName;
    const std::string shown =
        name.size() >= kShownName ? "..." + name.substr(name.size() - kShownName) : name;
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Convert to Comtrade file " + shown);
    m_pConsolidInfo = std::make_unique<TConsolidInfo>(m_byNominalFrequency);
    const bool ascii = m_OptionFlags == 1;
    const bool kite = m_OrvType == ORV_TYPE_KITE;
    int result = 1;
    std::unique_ptr<TComtradeTemporaries> temporaries;
    try {
        temporaries = std::make_unique<TComtradeTemporaries>(name);
        if (kite) {
            LoadKiteChannels();
        } else {
            LoadParamChannels(ev);
            OpenTempFile(file);
        }
        m_pConsolidInfo->WriteCfg(temporaries->Cfg.Temporary(), ascii);
        if (kite && OpenKiteTempFile(file, kSampleBlock) != -2)
            throw EOrv32LogException(1, REC_NO_SAMPLE_BLOCK, ERR_BAD_TAG);
        int written = 0;
        if (!m_pConsolidInfo->WriteDat(file, temporaries->Dat.Temporary(), ascii)) {
            // The configuration file announces the rows actually written.
            m_pConsolidInfo->WriteCfg(temporaries->Cfg.Temporary(), ascii);
            written = -1;
        }
        temporaries->MoveInPlace(name);
        result = written;
    } catch (const EOrv32FileException& e) {
        const EOrv32FileException named = temporaries ? temporaries->Named(e) : e;
        ev.LogFileException(named, 0, 34);
        m_pLinkThread->LogException(named, false);
    } catch (const EOrv32LogException& e) {
        EOrv32LogException logged(e);
        ev.LogException(logged, 0, LOG_LEVEL_DEFAULT);
        m_pLinkThread->LogException(e, false);
    }
    file.Close();
    temporaries.reset();
    // A failed conversion keeps the download, so that it can be converted
    // again; a written pair replaces it, unless the order asked for the
    // download itself too.
    if (result != 1 && !m_bDownloadAsked)
        RemoveFile(m_szTempFileName);
    return result;
}

void TDfrRecord::LoadParamChannels(TLogEvent& ev)
{
    const std::string paramName = m_pConnectionMgr->GetParamFileName(m_bySubOrv);
    ev.SetText(0, paramName);
    CFile pf;
    pf.Open(paramName.c_str(), true, true);
    TParamFileSubOrv par(&pf, static_cast<int>(m_OrvType));
    const BYTE* info = par.GetHeader(false, nullptr);
    OrvIdentityRecord id{};
    m_pLinkThread->FillIdentityRecord(id);
    m_pConsolidInfo->SetIdentity(id);
    m_pConsolidInfo->SetWordCount(le::U16(info + TParamFileSubOrv::kInfoChannels));
    BYTE item[TParamFileSubOrv::kItemSize];
    for (;;) {
        const DWORD r = par.ReadConfiguration(item, nullptr);
        if ((r & 0xFFFF) == TParamFileSubOrv::kEnd)
            break;
        AddParamItem(*m_pConsolidInfo, r, item, m_pLinkThread);
    }
    pf.Close();
}

void TDfrRecord::AddParamItem(TConsolidInfo& consolid, uint32_t stepCode, const uint8_t* item,
                              TLinkThread* link)
{
    const unsigned step = stepCode & 0xFFFF;
    const unsigned type = (stepCode >> 16) & 0xFF;
    const unsigned flags = (stepCode >> 24) & 0xFF;
    auto refuse = [link](const char* text, int number) {
        if (link)
            link->DisplayMessage(DISPLAY_DEBUG, text);
        throw EOrv32LogException(2, number, ERR_TRACKING);
    };
    switch (step) {
    case TParamFileSubOrv::kInput:
        if (type == 0 || type == 4)
            break;
        if (type == 3 || type == 7 || type > 8)
            throw EOrv32LogException(2, REC_WREN_CHANNEL_TYPE, ERR_TRACKING);
        if ((flags & TParamFileSubOrv::kFlagRecorded) && !consolid.AddChannel(item))
            refuse("  AddChannel error", REC_WREN_CHANNEL);
        break;
    case TParamFileSubOrv::kLarkAnalog:
        if (!consolid.AddChannel(item))
            refuse("  AddAnalogChannel error", REC_LARK_ANALOG);
        break;
    case TParamFileSubOrv::kLarkEvent:
        if (!consolid.AddChannel(item))
            refuse("  AddEventChannel error", REC_LARK_EVENT);
        break;
    default: break;
    }
}

void TDfrRecord::OpenTempFile(CFile& file)
{
    file.Open(m_szTempFileName.c_str(), true, true);
    OrvIdentityRecord id{};
    file.Read(&id, sizeof id, false);
    m_pConsolidInfo->SetIdentity(id);
    uint8_t block[2];
    file.Read(block, 2, false);
    file.Seek(10 * block[1], 1);
    OrvRecordHeader h{};
    file.Read(&h, sizeof h, false);
    m_pConsolidInfo->SetRecordHeader(h);
    uint8_t lead[5];
    file.Read(lead, sizeof lead, false);
}

void TDfrRecord::LoadKiteChannels()
{
    ForEachKiteChannel([this](const OrvKiteRecordChannel_t& c) {
        if (m_pConsolidInfo->AddKiteChannel(c) != 0)
            throw EOrv32LogException(1, REC_CHANNEL_KIND, ERR_STRUCTURE);
    });
}

void TDfrRecord::ForEachKiteChannel(const std::function<void(const OrvKiteRecordChannel_t&)>& each)
{
    if (!m_pConsolidInfo)
        m_pConsolidInfo = std::make_unique<TConsolidInfo>(m_byNominalFrequency);
    if (m_strConsolidFilename.empty() ||
        _OrvKiteOpenRecConsolidFile(platform::win32::ResolvePath(m_strConsolidFilename).c_str()) != 0)
        throw EOrv32LogException(7, REC_CONSOLID_NOT_OPENED, ERR_TRACKING);
    struct Closer {
        ~Closer() { _OrvKiteCloseRecConsolidFile(); }
    } closer;
    CFile list;
    const int32_t length = OpenKiteTempFile(list, kChannelList);
    if (length <= 0)
        throw EOrv32LogException(1, REC_NO_CHANNEL_LIST, ERR_BAD_TAG);
    uint8_t word[4];
    list.Read(word, sizeof word, false);
    const unsigned count = le::U16(word);
    // The entries must lie inside the sub-block.
    if (4u + 6u * count > static_cast<uint32_t>(length))
        throw EOrv32LogException(1, REC_CHANNEL_KIND, ERR_STRUCTURE);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t e[6];
        list.Read(e, sizeof e, false);
        OrvKiteRecordChannel_t c{};
        if (_OrvKiteGetRecConsolidChannel(le::U16(e), &c) != static_cast<int>(sizeof c))
            throw EOrv32LogException(7, REC_CHANNEL_NOT_FOUND, ERR_TRACKING);
        c.usNumber = le::U16(e + 2);
        c.ucBit = e[4];
        each(c);
    }
    list.Close();
}

int32_t TDfrRecord::OpenKiteTempFile(CFile& file, uint16_t subBlockType)
{
    unsigned char id[28];
    if (!OpenAndCheckHeader(file, m_szTempFileName.c_str(), recordfile::kKind, recordfile::kKiteSubKind,
                            kTagIdentity, id))
        throw EOrv32LogException(1, REC_NO_END_TAG, 25);
    OrvIdentityRecord identity{};
    std::memcpy(&identity, id, sizeof identity);
    m_pConsolidInfo->SetIdentity(identity);
    OrvRecordHeader h{};
    file.Read(&h, sizeof h, false);
    m_pConsolidInfo->SetRecordHeader(h);
    if (SeekTaggedRecord(file, static_cast<short>(kTagEnd), static_cast<short>(kTagEnd)) != -2)
        throw EOrv32LogException(1, REC_NO_SAMPLE_BLOCK, ERR_BAD_TAG);
    return SeekIndexedRecord(file, static_cast<short>(subBlockType), static_cast<short>(kSampleBlock));
}

// ------------------------------------------------------------ PQDIF

int TDfrRecord::ExportToPqdif(TRequestFile& rf, TLogEvent& ev)
{
    CORVANE_TRACE_ENTER_EXIT("TDfrRecord::ExportToPqdif");
    int number = 0;
    std::string message;
    std::string exportPath;
    unsigned long osError = 0;
    try {
        exportPath = rf.ReadString("ExportPath", "PQDIF");
        std::string path = exportPath;
        if (path.size() > kShownPath)
            path = path.substr(0, kShownPath) + "...";
        char text[96];
        std::snprintf(text, sizeof text, "Export record %u to ", m_RecordNumber);
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, text + path);
        if (m_OrvType == ORV_TYPE_LARK)
            return 0;
        TPqdifHandOff h;
        h.RequestFile = rf.FileName();
        h.RecordFile = m_szTempFileName;
        h.RequestNumber = rf.GetRequestNumber();
        h.RecordNumber = m_RecordNumber;
        h.Flag = 1;
        h.Kite = m_OrvType == ORV_TYPE_KITE;
        if (h.Kite) {
            // The analog channels (physical and calculated) of the record;
            // its digital channels have no place in a waveform PQDIF.
            ForEachKiteChannel([&h](const OrvKiteRecordChannel_t& c) {
                if (c.ucDeviceType == 25 || c.ucDeviceType == 27)
                    h.Channels.push_back({static_cast<uint16_t>(c.ulId),
                                          std::string(c.szName, strnlen(c.szName, sizeof c.szName)),
                                          c.ucAttr2});
            });
            h.ParameterPath = m_pConnectionMgr->GetParams().GetConfigFolder();
            char cwd[4096];
            h.FolderText = ::getcwd(cwd, sizeof cwd) ? cwd : "";
            CORVANE_TRACE('D') << "Process with OrvKite PQDIF export";
        } else {
            h.ParameterPath = m_pConnectionMgr->GetParamFileName(m_bySubOrv);
            CORVANE_TRACE('D') << "Process with OrvWren PQDIF export";
        }
        Converter()(h);
        return 0;
    } catch (const Sysutils::Exception& e) {
        number = REC_PQDIF_OTHER;
        message = e.Message;
    } catch (const std::exception& e) {
        number = REC_PQDIF_STD;
        message = e.what();
        osError = HarlVontar::FileErrorOf(e);
    } catch (...) {
        number = REC_PQDIF_OTHER;
        message = "unknown exception";
    }
    // The record's own folder gone while it was converted (the data folder
    // removed) is the cause, whichever of its files the conversion failed
    // on first ("Cannot open file ...tp_1.0a").
    std::string goneFolder;
    if (osError == 0 && !m_szTempFileName.empty()) {
        struct stat st;
        const std::string folder =
            platform::win32::FolderPath(platform::win32::ResolvePath(m_szTempFileName));
        if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            goneFolder = folder;
    }
    ev.SetText(0, message);
    ev.LogSystemError(50, number, ERR_CONVERSION, OrvCommon::IDS_MSG_STATUS, 0);
    // The request's result says that the conversion failed, and why when the
    // disk or the export folder refused the file.
    EOrv32LogException failure(0, number, ERR_CONVERSION);
    // The cause the conversion gives (a file of the recorder's configuration
    // it could not find or read), unless the disk refused the file.
    if (!goneFolder.empty())
        failure.Message = OrvCommon::FileErrorText(failure.Message, goneFolder, ERROR_PATH_NOT_FOUND);
    else if (osError == 0 && !message.empty())
        failure.Message = failure.Message + ": " + message;
    else if (!exportPath.empty())
        failure.Message = OrvCommon::FileErrorText(
            failure.Message, platform::win32::FolderPath(platform::win32::ResolvePath(exportPath)), osError);
    m_pLinkThread->LogException(failure, false);
    return 1;
}
