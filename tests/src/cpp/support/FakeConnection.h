// A scripted connection for the link-thread tests: every call is written to
// a journal; results, data blocks, received files and MMS files come from
// queues the test fills, with defaults that make a well-behaved recorder.
#pragma once

#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/params/ParamFetch.h"
#include "src/cpp/ports/ConnectionItf.h"

#include "OrvCommon/CFile.h"
#include "platform/win32/Events.h"

#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

// Plays the recorder's side of a link from one shared Script: FakeConnection journals the
// operations it is asked for and answers them from the script's queues and settings. The
// connection keeps only a reference, so the Script must outlive it, and one script can serve
// several connections in turn. The mutex guards the journal and the queues, since a test may read
// them while the link thread works. Add, Take, Count and Calls lock it themselves and it is not
// recursive, so none of them may be called with it held. Settings such as openResult and
// callAfterMs are read without the lock and belong before the thread starts.
struct Script {
    std::mutex m;
    std::vector<std::string> calls;
    // Results by operation name, taken front first; the default when empty.
    std::map<std::string, std::deque<int>> results;
    // Data-block answers by instruction text id.
    std::map<int, std::deque<std::vector<uint8_t>>> blocks;
    // Files delivered by ReceiveBlocks, in order.
    std::deque<std::vector<uint8_t>> files;
    // Files made when the queue is empty.
    std::function<std::vector<uint8_t>()> fileMaker;
    // MMS files by type identifier (served again and again).
    std::map<uint32_t, std::vector<uint8_t>> mmsFiles;
    // A non-zero code here suppresses the file even when mmsFiles has one; without an entry the
    // code starts as 0.
    std::map<uint32_t, int> mmsResults;
    // Inbound call: WaitForCall returns 2 after this delay (ms), unless the
    // stop event comes first; -1 waits for the stop event only.
    int callAfterMs = -1;
    uint16_t callerNumber = 17;
    uint32_t callerType = 2;
    uint32_t sessionValue = 0x01020304;
    bool openResult = true;
    // The line can carry no further order (LineDead) until the next open.
    bool lineDead = false;
    // The number and size of each file the progress was given.
    std::vector<std::pair<int32_t, uint32_t>> transferFiles;
    // Copied into lineDead at each open, after onOpen has run, so the hook can still choose it for
    // the open in progress.
    bool deadAfterOrder = false;
    // Called by OpenConnection without the mutex held, so the hook may use Add or Take.
    std::function<void()> onOpen;
    int opens = 0;
    int closes = 0;

    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(s);
    }
    // Each queued result serves one call. With results["session"] = {0, 1} the first OpenSession
    // fails, the second succeeds, and later ones get the default 1 and succeed too.
    int Take(const std::string& op, int def)
    {
        std::lock_guard<std::mutex> g(m);
        auto& q = results[op];
        if (q.empty())
            return def;
        int v = q.front();
        q.pop_front();
        return v;
    }
    // Matches the start of a journal line, so "instr 1" also counts "instr 12" and "instr 1 5".
    int Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto& c : calls)
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Returns a copy, so the caller can walk it while the link thread goes on adding lines.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

// The link pointer is set by OpenConnection and WaitForCall; one of them must come before the
// parameter methods, which dereference it.
class FakeConnection : public IConnectionMgr {
public:
    explicit FakeConnection(Script& s) : m_S(s) {}

    TConnectionParams& ConnectionParams() override { return m_Params; }
    bool OpenConnection(TLinkThread* link) override
    {
        m_pLink = link;
        m_S.Add("open");
        {
            // This lock ends before the hook runs; held any longer, a hook that calls Add would
            // deadlock.
            std::lock_guard<std::mutex> g(m_S.m);
            ++m_S.opens;
        }
        if (m_S.onOpen)
            m_S.onOpen();
        {
            // Done after the hook, so a lineDead the hook sets itself is overwritten here.
            std::lock_guard<std::mutex> g(m_S.m);
            m_S.lineDead = m_S.deadAfterOrder;
        }
        return m_S.openResult;
    }
    void CloseConnection() override
    {
        m_S.Add("close");
        std::lock_guard<std::mutex> g(m_S.m);
        ++m_S.closes;
        // Dropping the cache ends the life of what GetParams and Cache handed out, and
        // GetPqCardCount answers 0 until it is filled again.
        m_Cache.reset();
    }
    void AbortConnection() override { m_S.Add("abort"); }
    bool LineDead() override
    {
        std::lock_guard<std::mutex> g(m_S.m);
        return m_S.lineDead;
    }
    void ResetForNewRequest() override { m_S.Add("reset"); }
    int WaitForCall(TLinkThread* link, HANDLE stop) override
    {
        m_pLink = link;
        m_S.Add("wait call");
        // A stop event already set wins even with a delay of 0; a timeout counts as the incoming
        // call.
        DWORD r =
            WaitForSingleObject(stop, m_S.callAfterMs < 0 ? INFINITE : static_cast<DWORD>(m_S.callAfterMs));
        return r == WAIT_OBJECT_0 ? 0 : 2;
    }
    int AcceptCall(uint16_t& number, uint32_t& type) override
    {
        m_S.Add("accept");
        number = m_S.callerNumber;
        type = m_S.callerType;
        // The caller's type also goes into the parameters, where later readers of ConnectionParams
        // find it.
        m_Params.OrvType = type;
        return m_S.Take("accept", 7);
    }
    void SetAutoCallAnswer(uint8_t a) override { m_S.Add("auto answer " + std::to_string(a)); }
    void AnswerAutoCall() override { m_S.Add("answer auto call"); }
    bool OpenSession() override
    {
        m_S.Add("session");
        return m_S.Take("session", 1) != 0;
    }
    bool OpenMmsLink(bool answering) override
    {
        m_S.Add(std::string("mms link ") + (answering ? "answering" : "calling"));
        // Both directions draw from the one queue "mms link"; only the journal line tells them
        // apart.
        return m_S.Take("mms link", 1) != 0;
    }
    bool IsAborted() override { return false; }
    std::string GetConnectTimeText() override { return "12:34:56"; }
    uint32_t GetSessionValue() override { return m_S.sessionValue; }
    TOrvIdentify GetIdentity() override { return TOrvIdentify(); }
    const uint8_t* GetWrenVersions() override { return m_Versions; }
    int SendInstruction(int id) override
    {
        m_S.Add("instr " + std::to_string(id));
        return m_S.Take("instr " + std::to_string(id), TC57_ACK);
    }
    int SendInstructionParams(int id, const uint8_t* p, int count) override
    {
        std::string s = "instr " + std::to_string(id);
        std::string args;
        for (int i = 0; i < count; ++i)
            args += " " + std::to_string(p[i]);
        // The journal line carries the parameters but the result name does not: id 5 with bytes 1
        // and 2 is written as "instr 5 1 2" and takes its result from "instr 5", the queue
        // SendInstruction uses too.
        m_S.Add(s + args);
        return m_S.Take(s, TC57_ACK);
    }
    int SendInstructionData(int id, uint16_t length, const uint8_t*) override
    {
        m_S.Add("data " + std::to_string(id) + " " + std::to_string(length));
        return m_S.Take("data " + std::to_string(id), TC57_ACK);
    }
    // Answers 1013 with length 0 when no block is queued for the id. A block of 10 bytes against a
    // maximum of 8 gives 1031 and leaves buffer and length untouched, yet the block is used up.
    int AskDataBlock(int id, uint8_t* buffer, uint8_t param, uint16_t& length, uint16_t maximum) override
    {
        m_S.Add("ask " + std::to_string(id) + " " + std::to_string(param));
        std::lock_guard<std::mutex> g(m_S.m);
        auto& q = m_S.blocks[id];
        if (q.empty()) {
            length = 0;
            return 1013;
        }
        std::vector<uint8_t> b = q.front();
        q.pop_front();
        if (b.size() > maximum)
            return 1031;
        std::copy(b.begin(), b.end(), buffer);
        length = static_cast<uint16_t>(b.size());
        return 0;
    }
    // With neither a queued file nor a maker it returns 1284 and leaves the "receive" results
    // alone. Otherwise the data is written first and the result taken afterwards, so a scripted
    // failure still leaves the bytes in the file.
    int ReceiveBlocks(CFile& file) override
    {
        m_S.Add("receive");
        std::vector<uint8_t> b;
        {
            std::lock_guard<std::mutex> g(m_S.m);
            if (!m_S.files.empty()) {
                b = m_S.files.front();
                m_S.files.pop_front();
            } else if (m_S.fileMaker) {
                // The maker runs with the mutex held, so it must not call Add, Take, Count or
                // Calls.
                b = m_S.fileMaker();
            } else {
                return 1284;
            }
        }
        if (!b.empty())
            file.Write(b.data(), static_cast<int>(b.size()));
        return m_S.Take("receive", 0);
    }
    int ReceiveFile(CFile& file, uint32_t& bytes, bool) override
    {
        // Shares the files, the results and the journal line "receive" with ReceiveBlocks.
        int r = ReceiveBlocks(file);
        bytes = 0;
        return r;
    }
    int RequestRecord(const TRecordRequest& r) override
    {
        m_S.Add("request record " + std::to_string(r.Origin) + " " + std::to_string(r.SubOrvNum));
        return m_S.Take("request record", 0);
    }
    int SendRemoteCommand(int id, uint8_t, const uint8_t*) override
    {
        m_S.Add("remote " + std::to_string(id));
        return 0;
    }
    int AskDateTime(uint8_t*) override { return 0; }
    int SendConfigFile(CFile&) override { return 0; }
    int MmsGetFile(MmsFileRequest& r, uint32_t flags) override
    {
        m_S.Add("mms get " + std::to_string(r.FileTypeId) + " " + std::to_string(flags));
        std::vector<uint8_t> data;
        int result;
        {
            std::lock_guard<std::mutex> g(m_S.m);
            auto res = m_S.mmsResults.find(r.FileTypeId);
            result = res == m_S.mmsResults.end() ? 0 : res->second;
            auto f = m_S.mmsFiles.find(r.FileTypeId);
            // Only a success turns into 1287 for want of a file; a scripted error code keeps its
            // value.
            if (f == m_S.mmsFiles.end() && result == 0)
                result = 1287;
            if (f != m_S.mmsFiles.end())
                data = f->second;
        }
        if (result == 0 && !data.empty()) {
            // The destination is the descriptor of the open file.
            ssize_t w = ::write(static_cast<int>(r.FileHandle), data.data(), data.size());
            // A failed write returns -1 and so ends here as well as a short one.
            if (w != static_cast<ssize_t>(data.size()))
                return 1008;
        }
        return result;
    }
    int MmsSendFile(const std::string&, uint32_t) override { return 0; }
    int MmsRequest(int, void*) override { return 0; }
    int GetParameters(int kind, uint8_t subOrv, uint8_t* slot, uint16_t a, uint16_t b) override
    {
        m_S.Add("get parameters " + std::to_string(kind));
        // The program's own parameter code runs here, with this object as its connection and
        // m_Cache as its store.
        return RunGetParameters(m_Cache, *this, *m_pLink, kind, subOrv, slot, a, b);
    }
    // Needs a filled cache, as the pointer is not checked.
    TGetParams& GetParams() override { return *m_Cache; }
    // The scripted recorder is the one the order names.
    int FetchSystemParams() override
    {
        m_pLink->NoteRecorderNumber(m_Params.OrvNumber);
        return 0;
    }
    std::string GetParamFileName(uint8_t subOrv) override
    {
        return EnsureParamCache(m_Cache, *this, *m_pLink).GetParamFileName(subOrv, 0);
    }
    uint8_t GetPqCardCount() override { return m_Cache ? m_Cache->GetPqCardCount() : 0; }
    void ResetProgress(uint8_t state, uint32_t size) override
    {
        m_S.Add("progress " + std::to_string(state) + " " + std::to_string(size));
    }
    void BeginTransfer() override {}
    void SetTransferFile(int32_t number, uint32_t size, uint8_t) override
    {
        // Kept in transferFiles and not in the journal; the last argument is dropped.
        std::lock_guard<std::mutex> g(m_S.m);
        m_S.transferFiles.emplace_back(number, size);
    }
    void AddExpectedSize(uint32_t bytes) override { m_S.Add("expected " + std::to_string(bytes)); }
    void SetProgressStep(uint16_t) override {}
    void UpdateProgress(uint32_t, bool) override {}

    TLinkThread* Link() { return m_pLink; }
    TGetParams* Cache() { return m_Cache.get(); }
    // GetWrenVersions hands out a pointer to these bytes, so a change by the test shows at once;
    // they start as zeros.
    uint8_t m_Versions[5] = {};

private:
    Script& m_S;
    TConnectionParams m_Params;
    TLinkThread* m_pLink = nullptr;
    std::unique_ptr<TGetParams> m_Cache;
};

} // namespace linktest
