// The record requests, the record directory (kind 1) and the record
// download (kind 2): their key rules and their executors.
#include "src/cpp/records/RecordRequests.h"

#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestCheck.h"
#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/orders/RequestKinds.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"

namespace {

// The record's window, its compression, its output and the names it gives.
TRequestRefusal RecordRefusal(const TRequestFile& rf, const std::string& s, int orvType)
{
    // Groups runs from 0 to 3. Each check returns at the first refusal, so a request with several
    // bad keys reports only the earliest one in this order.
    const int32_t groups = RequestInteger(rf, s, "Groups", 0);
    if (groups < 0 || groups > 3)
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_GROUPS, "Groups", s);
    const int32_t first = RequestInteger(rf, s, "FirstSample", 0);
    const int32_t last = RequestInteger(rf, s, "LastSample", 0);
    // Both signs are checked before the order, so the comparison below sees no negative value: 500
    // to 0 passes, 500 to 500 passes, 500 to 200 is refused.
    if (first < 0)
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_SAMPLES, "FirstSample", s);
    if (last < 0)
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_SAMPLES, "LastSample", s);
    // A last sample of 0 is the end of the record.
    if (last != 0 && first > last)
        return TRequestRefusal::Of(REC_BAD_SAMPLES, ERR_REQ_FILE_KEY, 5,
                                   "FirstSample=" + std::to_string(first) +
                                       " is after LastSample=" + std::to_string(last));
    // These two keys stand in ConnectionParam, not in the request's own section, so the kind's
    // Integers list below does not name them. The number check has to come before Compression is
    // read as an integer and held to 0 to 4; Protocol gets no range check here.
    for (const char* key : {"Compression", "Protocol"})
        if (const TRequestRefusal r = TRequestRefusal::IfNotANumber(
                rf, "ConnectionParam", key, std::string(key) == "Compression" ? REC_BAD_COMPRESSION : 0, 5))
            return r;
    const int32_t compression = RequestInteger(rf, "ConnectionParam", "Compression", 0);
    if (compression < 0 || compression > 4)
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_COMPRESSION, "Compression", "ConnectionParam");
    const int32_t options = RequestInteger(rf, s, "OptionFlags", 0);
    if (options < 0 || options > 3)
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_OPTION, "OptionFlags", s);
    // Only value 3 depends on the recorder type; 0, 1 and 2 pass for a Lark too.
    if (options == 3 && orvType == ORV_TYPE_LARK)
        return TRequestRefusal::Of(
            REC_BAD_OPTION, ERR_REQ_FILE_KEY, 5,
            "OptionFlags=3: a Lark record has no PQDIF conversion (Wren, Kite records)");
    // The name helpers answer with a text, empty when the name is accepted. This turns a text into
    // a refusal with REC_BAD_FILE_NAME, and an empty one into the empty refusal that tests false
    // in the conditions below.
    const auto named = [](const std::string& refusal) {
        return refusal.empty() ? TRequestRefusal()
                               : TRequestRefusal::Of(REC_BAD_FILE_NAME, ERR_REQ_FILE_KEY, 5, refusal);
    };
    if (options == 3) {
        // The export's folders are named after the device and its circuits:
        // none may be taken for a temporary by the sweep.
        const auto folder = OrvCommon::NameUse::FolderName;
        if (const TRequestRefusal r = named(ReservedNameRefusal(
                "DeviceName", rf.TIniFile::ReadString("Device", "DeviceName", ""), folder)))
            return r;
        // Sections are taken as Circuit0, Circuit1 and so on; the first one without a CircuitName
        // ends the loop, so the numbering must have no gap for each name to be checked.
        for (unsigned k = 0;; ++k) {
            const std::string circuit =
                rf.TIniFile::ReadString("Circuit" + std::to_string(k), "CircuitName", "");
            if (circuit.empty())
                break;
            if (const TRequestRefusal r = named(ReservedNameRefusal("CircuitName", circuit, folder)))
                return r;
        }
    }
    if (options == 1 || options == 2) {
        // Without a FileName the record number serves as the name, so RecordNum=17 is checked as
        // "17".
        std::string name = rf.TIniFile::ReadString(s, "FileName", "");
        if (name.empty())
            name = std::to_string(RequestInteger(rf, s, "RecordNum", -1));
        // A plain file name with room for the extension of the pair.
        if (const TRequestRefusal r = named(FileNameRefusal("FileName", name, 4)))
            return r;
    }
    return TRequestRefusal();
}

// The lambda runs while this namespace-scope object is initialised, so the kind is set up before
// anyone calls RegisterRecordExecutors. Integers pairs each key with its refusal code, 0 where the
// key has none of its own; Others lists the remaining keys, which are not integers.
const TRequestKindEntry kDirectoryKind([] {
    TRequestKind k(REQ_GET_DIRECTORY, "record directory", "Execute request :REQ_GET_DIRECTORY", 14);
    k.Integers = {{"Origin", 0}, {"SubOrvs", DIR_NO_SUBORVS}, {"Filters", DIR_NO_FILTERS}};
    k.Others = {"FromDate", "ToDate", "DataPath"};
    return k;
}());

const TRequestKindEntry kRecordKind([] {
    TRequestKind k(REQ_GET_DFR_RECORD, "record", "Execute request :REQ_GET_DFR_RECORD", 24);
    k.Integers = {{"RecordNum", REC_NO_NUMBER},    {"SubOrvNum", REC_BAD_SUBORV},
                  {"Origin", REC_BAD_ORIGIN},      {"Groups", REC_BAD_GROUPS},
                  {"GroupsSelected", 0},           {"FirstSample", REC_BAD_SAMPLES},
                  {"LastSample", REC_BAD_SAMPLES}, {"OptionFlags", REC_BAD_OPTION}};
    k.Others = {"DataPath", "FileName"};
    // The group mask is read when the groups are those it selects.
    k.ReadsInteger = [](const TRequestFile& rf, const std::string& s, const std::string& key, int) {
        // Every other integer key is read whatever Groups holds; GroupsSelected counts only with
        // Groups=1.
        return key != "GroupsSelected" || RequestInteger(rf, s, "Groups", 0) == 1;
    };
    k.OwnRefusal = RecordRefusal;
    // The conversions to COMTRADE read the nominal frequency.
    k.ReadsFrequency = [](const TRequestFile& rf, const std::string& s) {
        // The same two values for which RecordRefusal checks the output file name; keep both
        // places in step.
        const int32_t options = RequestInteger(rf, s, "OptionFlags", 0);
        return options == 1 || options == 2;
    };
    return k;
}());

} // namespace

// An empty refusal means that the keys are good or that request n is of another kind. The
// fallbacks are chosen to fail: a missing RecordNum or SubOrvNum reads as -1, and a missing Origin
// as 1, which a Kite refuses. SubOrvNum (0 to 5) is not checked for a Kite, and Origin (5 or 6) is
// checked only for one.
TRequestRefusal RecordKeysRefusal(const TRequestFile& rf, unsigned n, int orvType)
{
    const std::string s = RequestSection(n);
    if (RequestInteger(rf, s, "RequestType", -1) != REQ_GET_DFR_RECORD)
        return TRequestRefusal();
    const bool kite = orvType == ORV_TYPE_KITE;
    if (RequestInteger(rf, s, "RecordNum", -1) < 0)
        return TRequestRefusal::ForKey(rf, 5, REC_NO_NUMBER, "RecordNum", s);
    const int32_t sub = RequestInteger(rf, s, "SubOrvNum", -1);
    if (!kite && (sub < 0 || sub > 5))
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_SUBORV, "SubOrvNum", s);
    const int32_t origin = RequestInteger(rf, s, "Origin", 1);
    if (kite && origin != 5 && origin != 6)
        return TRequestRefusal::ForKey(rf, 5, REC_BAD_ORIGIN, "Origin", s);
    return TRequestRefusal();
}

// Key rules register themselves, but executors do not: until this has run, this code has tied
// neither kind to its Run function. Both lambdas ignore the third argument.
void RegisterRecordExecutors()
{
    SetRequestExecutor(REQ_GET_DIRECTORY, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunDirectoryRequest(link, requestFile);
    });
    SetRequestExecutor(REQ_GET_DFR_RECORD, [](TLinkThread& link, TRequestFile& requestFile, int) {
        RunRecordRequest(link, requestFile);
    });
}
