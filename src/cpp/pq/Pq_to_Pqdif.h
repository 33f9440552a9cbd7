// The PQ transfer: turns the PQ temporary files that one PQ request
// downloaded into the working folder ("tmpPq.p", "tmppq.e") into PQDIF
// files beside them ("Record.pqd", "Histogram.pqd", "IEC6100036.Pqd",
// "Event.pqd").
//
// Usage (the PQ data executor, on the link thread, one request at a time):
//   TPQDifTransfert t(linkThread, folder, &device, nominalFrequency, biasSeconds, from, to, &mpInfo,
//                     ORV_TYPE_WREN);
//   if (!t.GetOrvParameters(ORV_TYPE_WREN)) return;       // already reported
//   double last = periodic ? t.ProcessPeriodicFile(options) : t.ProcessEventFile();
//   if (t.IsPqParsingErrorSet()) { t.SetPqParsingError(false); ... }
// A step records some failures as the request's result through the link
// thread and throws the others as numbered EOrv32 exceptions (552xx).
// Every trace line of the process is also appended to "PQDebugLog.txt" of
// the working folder while the transfer lives (the transfer's own thread
// only, rotated once past 16 MiB).  "Corvane.ini" of the program's folder,
// section [PQDataDebug], keys PQEventTraces / PQ10MinTraces switch on a log
// of each step.  A failed PQDIF file is recorded as the request's result
// with its number (55207, 55212-55214), leaves no file and gives no date.
#pragma once

// The recorder type codes first: the device library's header defines them
// only where they are not defined yet.
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "pq2pqdif/src/cpp/PqEvents.h"
#include "pq2pqdif/src/cpp/PqPeriodPqdif.h"
#include "pq2pqdif/src/cpp/MPInfo.h"
#include "pq2pqdif/src/cpp/PqdifRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class EAException;
class EOrv32Exception;
class TDiskSpace;
class TLinkThread;
class TPqConfig;

// Failure numbers of the PQ transfer.
constexpr int PQT_CONFIG_MEMORY = 55201;
constexpr int PQT_CONFIG_FILE = 55202;
constexpr int PQT_EVENT_STEP = 55204;
constexpr int PQT_PERIODIC_MEMORY = 55205;
constexpr int PQT_EVENT_NULL_NOMINAL = 55206;
constexpr int PQT_EVENT_GENERATOR = 55207;
constexpr int PQT_READ_RECORDINGS = 55208;
constexpr int PQT_READ_STATISTICS = 55209;
constexpr int PQT_READ_HISTOGRAMS = 55210;
constexpr int PQT_PERIODIC_NULL_NOMINAL = 55211;
constexpr int PQT_RECORD_GENERATOR = 55212;
constexpr int PQT_HISTOGRAM_GENERATOR = 55213;
constexpr int PQT_IEC_GENERATOR = 55214;

// The option bits of a periodic request (PQ_OPTION_NO_REC ...) are those of
// RequestFile.h.

// Display class of the transfer's status messages.
constexpr uint16_t PQ_STATUS_CLASS = 8;

// What the transfer uses of the link thread that runs it.
class IPqLinkThread {
public:
    virtual ~IPqLinkThread() = default;
    virtual void DisplayMessage(uint16_t displayClass, const std::string& text) = 0;
    // Records the exception as the result of the current request.
    virtual void LogException(const EAException& e, bool wholeTransaction) = 0;
    virtual uint16_t GetOrvNumber() = 0;
    virtual int GetOrvType() = 0;
    virtual TDiskSpace* GetDiskSpace() = 0;
};

// The link thread's services of the PQ transfer.
class TLinkThreadPq : public IPqLinkThread {
public:
    explicit TLinkThreadPq(TLinkThread& thread) : m_Thread(thread) {}
    void DisplayMessage(uint16_t displayClass, const std::string& text) override;
    void LogException(const EAException& e, bool wholeTransaction) override;
    uint16_t GetOrvNumber() override;
    int GetOrvType() override;
    TDiskSpace* GetDiskSpace() override;

private:
    TLinkThread& m_Thread;
};

// Link-thread services as the PQ layers see them.
class ICnxnInfo {
public:
    virtual void ShowMessage(short level, const char* text);
    virtual TDiskSpace* GetDiskSpace();
    virtual void ReportError(const EOrv32Exception& e, int flag);

protected:
    ~ICnxnInfo() = default;
};

class LinkThreadInfo : public ICnxnInfo {
public:
    explicit LinkThreadInfo(IPqLinkThread* linkThread);
    void ShowMessage(short level, const char* text) override;
    TDiskSpace* GetDiskSpace() override;
    void ReportError(const EOrv32Exception& e, int flag) override;

protected:
    ~LinkThreadInfo() = default;
    IPqLinkThread* m_pLinkThread;
};

// A trace output of the transfer: a file appended to and the filter over it,
// attached to the process's trace streams while a step runs.
class TPqTraceFile;

// The link-thread services a transfer made on the link thread itself owns;
// a base so that they exist before the transfer's own base points at them.
struct TPqOwnLink {
    explicit TPqOwnLink(std::unique_ptr<IPqLinkThread> link) : m_OwnLink(std::move(link)) {}
    std::unique_ptr<IPqLinkThread> m_OwnLink;
};

class TPQDifTransfert : private TPqOwnLink, public LinkThreadInfo {
public:
    // nominalFrequency: the request's, used only when the configuration gives
    // none; timeBiasSeconds: the request's time bias.
    TPQDifTransfert(IPqLinkThread* linkThread, const std::string& folder,
                    const HarlVontar::vtq_Device_t* device, int nominalFrequency, int timeBiasSeconds,
                    double fromDate, double toDate, TMpInfo* mpInfo, int model);
    // The same on the link thread itself.
    TPQDifTransfert(TLinkThread* linkThread, const std::string& folder,
                    const HarlVontar::vtq_Device_t* device, int nominalFrequency, int timeBiasSeconds,
                    double fromDate, double toDate, TMpInfo* mpInfo, int model);
    ~TPQDifTransfert();
    TPQDifTransfert(const TPQDifTransfert&) = delete;
    TPQDifTransfert& operator=(const TPQDifTransfert&) = delete;

    bool GetOrvParameters(int model);
    double ProcessEventFile();
    double ProcessPeriodicFile(int options);
    bool IsPqParsingErrorSet() const { return m_ParsingError; }
    void SetPqParsingError(bool set) { m_ParsingError = set; }

    // Nominal values of the measurement points.
    void BuildPointConfigs(bool useEvents);
    bool HasNullVoltageNominal() const;
    float CircuitInputNominal(int circuit, int input, bool& found, bool useEvents);

    const std::vector<HarlVontar::vtq_Config_t>& PointConfigs() const { return m_Configs; }
    TPqConfig* Configuration() const { return m_Config.get(); }
    uint8_t NetFrequency() const { return m_NetFrequency; }
    // The program's folder as the transfer sees it: "Corvane.ini" and the
    // Kite sensor descriptions (a setting for tests: CORVANE_PQ_PROGRAM_DIR).
    static std::string ProgramFolder();
    // The INI file of the debug switches: "Corvane.ini" of that folder.
    static std::string DebugIniPath();

    // What the generator callbacks reach through g_pActiveTransfert.
    TRecordingPqdif* RecordingBuilder() const { return m_Recordings.get(); }
    THistogramPqdif* HistogramBuilder() const { return m_Histograms.get(); }
    TIEC6100036Pqdif* IECBuilder() const { return m_IEC.get(); }
    TPQEvents& Events() { return m_Events; }
    // The request's measurement points (an empty set when none was given).
    TMpInfo& Points() { return m_MpInfo != nullptr ? *m_MpInfo : m_NoPoints; }

private:
    TPQDifTransfert(std::unique_ptr<IPqLinkThread> own, IPqLinkThread* linkThread, const std::string& folder,
                    const HarlVontar::vtq_Device_t* device, int nominalFrequency, int timeBiasSeconds,
                    double fromDate, double toDate, TMpInfo* mpInfo, int model);
    double PeriodicStep(int options);
    double EventStep();
    // The points of a step: built from the configuration when the request
    // named none, the trailing point always there.
    TMpInfo& StepPoints();
    // Writes one PQDIF file of a step; false (the failure recorded under the
    // step's number, the previous file of the name kept) when the generator
    // failed.  With
    // throwForeign a failure that is not of the program's own family is
    // thrown as that number instead.
    bool RunFileStep(const char* name, const char* label, int number, bool throwForeign,
                     const std::function<void(const std::string&)>& generate);
    void ReportFailedFile(const std::string& path, const char* label);
    bool DebugSwitch(const char* key) const;
    void OpenStepLog(std::unique_ptr<TPqTraceFile>& log, const char* prefix);
    std::string FileOf(const char* name) const { return m_Folder + name; }
    void Status(const std::string& text);

    IPqLinkThread* m_Link;
    std::string m_Folder;
    uint8_t m_NetFrequency = 0;
    int m_RequestFrequency;
    bool m_EventOption = false;
    std::unique_ptr<TPqConfig> m_Config;
    const HarlVontar::vtq_Device_t* m_Device;
    TPQEvents m_Events;
    std::unique_ptr<TIEC6100036Pqdif> m_IEC;
    std::unique_ptr<THistogramPqdif> m_Histograms;
    std::unique_ptr<TRecordingPqdif> m_Recordings;
    std::vector<HarlVontar::vtq_Config_t> m_Configs;
    double m_From;
    double m_To;
    double m_TimeBias; // minutes, as the periodic readers take it
    TMpInfo* m_MpInfo;
    TMpInfo m_NoPoints;
    int m_Model;
    bool m_ParsingError = false;
    std::unique_ptr<TPqTraceFile> m_DebugLog;
    std::unique_ptr<TPqTraceFile> m_EventLog;
    std::unique_ptr<TPqTraceFile> m_TenMinLog;
};

// The transfer whose generation step runs (one at a time in the process).
extern TPQDifTransfert* g_pActiveTransfert;
