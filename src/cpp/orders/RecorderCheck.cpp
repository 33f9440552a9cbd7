// Whether the recorder of the link is the order's: its own number, as an
// exchange of the order read it (its status record, its system parameter
// file) or as the check asks it, against the order's DeviceSN, before the
// first request that changes a Lark or Wren or reads what it stores under
// the order's number; and the series its status record names, for the text
// of a refusal.
#include "src/cpp/orders/RecorderCheck.h"

#include "src/cpp/base/LittleEndian.h"
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestKinds.h"
#include "src/cpp/tc57/Tc57Frames.h"
#include "src/cpp/shell/CommandLine.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"

#include <unistd.h>

#include <string>

namespace {

// "Init Origin:" of the system's data, and the parameter of "Ask Status:"
// that asks for the status record alone.
constexpr uint8_t kOriginSystem = 0;
constexpr uint8_t kStatusRecordOnly = 255;

} // namespace

namespace {

// The requests that change a Lark or Wren (remote start, configuration
// send, parameter send, clock set, disk check, erase, release) or read what
// it stores under the order's number (status, clock, PQ configuration):
// each kind says so (TRequestKind::ActsOnTheRecorder).
bool ActsOnTheRecorder(int kind)
{
    const TRequestKind* k = FindRequestKind(kind);
    return k && k->ActsOnTheRecorder;
}

} // namespace

bool TLinkThread::RecorderIsTheOrders(int kind)
{
    // A Kite's opening compares its number; a recorder that called in named
    // itself, and the request file must name that number; without a
    // connection nothing reaches a recorder.
    if (m_bRecorderChecked || !ActsOnTheRecorder(kind) || m_bAnswerMode || g_CorvaneParams.IsNoConnection() ||
        (m_OrvType != ORV_TYPE_LARK && m_OrvType != ORV_TYPE_WREN))
        return true;
    m_bRecorderChecked = true;
    // A Lark's status request asks its status record first of all: that
    // exchange tells the number, compared before anything more is asked
    // (StatusRecordIsTheOrders).
    if (kind == REQ_GET_STATUS && m_OrvType == ORV_TYPE_LARK && m_RecorderNumber < 0) {
        m_bStatusChecks = true;
        return true;
    }
    TLogEvent ev(kFunctionTransaction);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    const bool technician = g_CorvaneParams.GetTechnicianMode();
    // A failure before the number was read is the refusal; a refusal of the
    // file once it was read (another recorder's) is the mismatch below.
    auto unread = [&](const EAException& e) {
        CORVANE_TRACE('X') << "recorder number not read: " << e.Message;
        if (technician)
            return true;
        m_TransactionLog.SetRequestError(e, true, -1);
        return false;
    };
    if (m_RecorderNumber < 0) {
        try {
            // A Lark tells its number in its status record, a Wren in its
            // system parameter file.
            if (m_OrvType == ORV_TYPE_LARK) {
                FetchStatusNumber();
            } else {
                const int r = m_ConnectionMgr->FetchSystemParams();
                if (r != 0 && m_RecorderNumber < 0)
                    throw EOrv32LogException(4, LINK_OTHER_RECORDER, r);
            }
        } catch (const EOrv32FileException& e) {
            if (m_RecorderNumber < 0) {
                ev.LogFileException(e, 0, 34);
                return unread(e);
            }
        } catch (EOrv32LogException& e) {
            if (m_RecorderNumber < 0) {
                ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
                return unread(e);
            }
        }
    }
    return RecorderNumberIsTheOrders();
}

bool TLinkThread::RecorderNumberIsTheOrders()
{
    if (m_RecorderNumber == m_wOrvNumber)
        return true;
    TLogEvent ev(kFunctionTransaction);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    EOrv32LogException e = BadSerialNumber(0, LINK_OTHER_RECORDER, ERR_BAD_ORV_SERIAL,
                                           static_cast<unsigned>(m_RecorderNumber), m_wOrvNumber);
    ev.SetText(0, "the recorder is " + std::to_string(m_RecorderNumber) + ", not " +
                      std::to_string(m_wOrvNumber));
    ev.LogError(17, LINK_OTHER_RECORDER, ERR_BAD_ORV_SERIAL, OrvCommon::IDS_MSG_TEXT, 0);
    DisplayMessage(DISPLAY_SUMMARY, e.Message);
    if (g_CorvaneParams.GetTechnicianMode())
        return true;
    m_TransactionLog.SetRequestError(e, true, -1);
    return false;
}

void TLinkThread::EndStatusCheck()
{
    if (!m_bStatusChecks)
        return;
    // The status request ended before its status record told the number:
    // as a check that could not read it, this stops the order.
    m_bStatusChecks = false;
    if (g_CorvaneParams.GetTechnicianMode())
        return;
    const RequestResult_t r = m_TransactionLog.GetRequestResult(-1);
    if (r.Error) {
        EOrv32Exception e(r.ErrorNumber, r.ErrorCode);
        e.Message = m_TransactionLog.GetRequestErrorText(-1);
        m_TransactionLog.SetRequestError(e, true, -1);
    } else {
        EOrv32LogException e(4, LINK_OTHER_RECORDER, ERR_BAD_ORV_SERIAL);
        e.Message += ": the recorder's number was not read";
        m_TransactionLog.SetRequestError(e, true, -1);
    }
}

void TLinkThread::FetchStatusNumber()
{
    IConnectionMgr& cm = *m_ConnectionMgr;
    uint8_t origin[] = {kOriginSystem, 0};
    int a = cm.SendInstructionParams(TC_INIT_ORIGIN, origin, 2);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, CTRL_STATUS_ORIGIN, (a == TC57_ANSWER_DATA ? 20 : a) + TC57_ANSWER_BASE);
    uint8_t recordOnly = kStatusRecordOnly;
    a = cm.SendInstructionParams(TC_ASK_STATUS, &recordOnly, 1);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, CTRL_STATUS_ASK, a + TC57_ANSWER_BASE);
    const std::string path = platform::win32::JoinPath(GetDataDirectory(), kStatusTempName);
    CFile temp;
    temp.Open(platform::win32::ResolvePath(path).c_str(), false, true);
    const int c = cm.ReceiveBlocks(temp);
    uint8_t record[ORV_STATUS_RECORD_SIZE] = {};
    const bool whole = c == 0 && temp.GetSize() >= ORV_STATUS_RECORD_SIZE;
    if (whole) {
        temp.Seek(0, 0);
        temp.Read(record, ORV_STATUS_RECORD_SIZE, false);
    }
    temp.Close();
    ::unlink(platform::win32::ResolvePath(path).c_str());
    if (c != 0)
        throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, c);
    if (!whole)
        throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, ERR_BAD_LENGTH);
    NoteStatusRecord(record);
}

bool TLinkThread::StatusRecordIsTheOrders(CFile& collected)
{
    if (!m_bStatusChecks)
        return true;
    // A cut record tells no number: the check stays open, and the order
    // stops at the request's end (EndStatusCheck).
    if (collected.GetSize() < ORV_STATUS_RECORD_SIZE)
        throw EOrv32LogException(4, CTRL_STATUS_RECEIVE, ERR_BAD_LENGTH);
    m_bStatusChecks = false;
    const int end = collected.GetPosition();
    uint8_t record[ORV_STATUS_RECORD_SIZE] = {};
    collected.Seek(0, 0);
    collected.Read(record, ORV_STATUS_RECORD_SIZE, false);
    collected.Seek(end, 0);
    NoteStatusRecord(record);
    return RecorderNumberIsTheOrders();
}

void TLinkThread::NoteStatusRecord(const uint8_t* record)
{
    NoteRecorderNumber(le::U16(record + 10));
    m_RecorderModel = record[13];
}

std::string TLinkThread::OtherSeriesText()
{
    if (m_OrvType != ORV_TYPE_LARK && m_OrvType != ORV_TYPE_WREN)
        return std::string();
    if (m_RecorderModel < 0) {
        try {
            FetchStatusNumber();
        } catch (const Sysutils::Exception& e) {
            CORVANE_TRACE('X') << "status record not read: " << e.Message;
            return std::string();
        }
    }
    const int model = m_RecorderModel;
    if (model == static_cast<int>(m_OrvType) ||
        (model != ORV_TYPE_LARK && model != ORV_TYPE_WREN && model != ORV_TYPE_KITE))
        return std::string();
    return std::string(": the recorder is a ") + SeriesName(model) + ", not a " + SeriesName(m_OrvType) +
           " (DeviceType=" + std::to_string(m_OrvType) + ")";
}
