// The Kite commands of corvane_mms: the session container against a
// recorder, one command per run, after the recorder was identified by its
// own objects (a server without them is not a Kite recorder).
//
//   status                   mode and health
//   clock                    the recorder's date and time
//   ldnames                  the logical devices
//   get TYPE FILE [RECORD]   fetches a file of the type beside MMS
//   send FILE                sends a file beside MMS
#include "src/mms/tool/KiteCommands.h"

#include "src/mms/container/MmsContainer.h"
#include "src/mms/container/RfcFileService.h"

#include "OrvCommon/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The view the container reports to, cut down to what a shell needs: messages go to stderr with
// -v, and progress and file announcements are ignored.
class TToolView : public IMmsLinkView {
public:
    explicit TToolView(bool verbose) : m_bVerbose(verbose) {}
    void DisplayMessage(const char* text, uint16_t category) override
    {
        if (m_bVerbose)
            std::fprintf(stderr, "[%u] %s\n", unsigned(category), text);
    }
    uint16_t DisplayMask() const override { return m_bVerbose ? 0xFFFF : 0; }
    bool HexCommands() const override { return false; }
    void SetTransferFile(uint32_t, uint32_t, int) override {}
    void BeginTransfer() override {}
    bool IsSlowLink() override { return false; }
    void UpdateProgress(uint32_t, bool) override {}

private:
    bool m_bVerbose;
};

// Pumps until done() holds; false when the time ran out first.
bool Pump(TMMSdContainer& mms, const std::function<bool()>& done, int ms)
{
    // One deadline for the whole pump, so a steady flow of events does not extend it.
    const com::io::Deadline deadline(ms);
    while (!done()) {
        // A negative result ends the pump, but done() decides what is returned, because the same
        // call may have brought the last answer.
        if (mms.ProcessEvents() < 0)
            return done();
        // Tested again before waiting; otherwise the pump would wait for a further event although
        // the condition already holds.
        if (done())
            return true;
        if (mms.WaitForEvents(deadline, -1) != com::io::PeerReady)
            return done();
    }
    return true;
}

// Runs one request to its end. True needs all three: the container took the request, nothing is
// pending within 15 s, and the status is 0. After false, GetMmsStatus gives the reason to print.
// What data points to depends on the kind, such as a TCalendarTime for the clock.
bool Run(TMMSdContainer& mms, int kind, void* data)
{
    if (!mms.Request(kind, data))
        return false;
    return Pump(
               mms, [&] { return !mms.HasPendingRequests(); }, 15000) &&
           GetMmsStatus() == 0;
}

} // namespace

// Puts a code into words, be it an MMS status or the result of a file transfer. Codes not listed
// here go to OrvCommon::GetErrorText. The number is always added: 1007 becomes "aborted (1007)".
std::string KiteResultText(uint32_t code)
{
    const char* words = nullptr;
    switch (code) {
    case MMS_STATUS_FAILED: words = "the recorder refused the request or lacks the object"; break;
    case MMS_STATUS_TIMEOUT: words = "no answer in time"; break;
    case MMS_STATUS_CLOSED: words = "the connection closed"; break;
    case MMS_STATUS_AUTH_ABORT: words = "the recorder refused the login"; break;
    case MMS_STATUS_ASSOCIATING: words = "the association did not complete"; break;
    case MMS_RESULT_BAD_STATE: words = "no association"; break;
    case 1007: words = "aborted"; break;
    case 1008: words = "the transfer stopped or went too slowly and timed out"; break;
    case 1009: words = "the connection failed while sending"; break;
    case RFC_RESULT_READ_ERROR: words = "the file cannot be read"; break;
    case RFC_RESULT_WRITE_ERROR: words = "the received file cannot be written"; break;
    case 1: words = "the recorder's answer was not understood"; break;
    default: break;
    }
    std::string text = words ? std::string(words) : OrvCommon::GetErrorText(int32_t(code));
    // These two texts tell the user nothing, so the plain word stands beside the number instead.
    if (text.empty() || text == "Tracking code only")
        text = "error";
    return text + " (" + std::to_string(code) + ")";
}

// Expects an errno value from the connection attempt; callers test for 0 first.
std::string ConnectErrorText(int error)
{
    if (error == ECONNREFUSED)
        return "the connection was refused: nothing listens on that port";
    return std::string("no connection: ") + std::strerror(error);
}

// Connects, identifies the recorder, runs the one command and concludes. Returns 1 when no
// association came up or the file for "get" cannot be opened, and 3 when a request or transfer
// failed.
int RunKiteCommand(const TKiteOptions& o)
{
    // None of the calls below takes the port, so it is passed in the environment, set before the
    // container exists.
    setenv("CORVANE_MMS_PORT", std::to_string(o.port).c_str(), 1);
    // Declared before the container, which is given its address, and therefore destroyed after it.
    TToolView view(o.verbose);
    TMMSdContainer mms(&view);
    if (!mms.OpenTransport(o.ied.c_str(), 0)) {
        std::fprintf(stderr, "corvane_mms: the transport cannot be opened\n");
        return 1;
    }
    if (!mms.Connect(o.orvNumber, o.address.c_str(), o.user.c_str(), o.password.c_str(), 4096)) {
        std::fprintf(stderr, "corvane_mms: %s:%d: %s\n", o.address.c_str(), o.port,
                     mms.GetConnectError() != 0
                         ? ConnectErrorText(mms.GetConnectError()).c_str()
                         : ("no association: " + KiteResultText(GetMmsStatus())).c_str());
        return 1;
    }
    // Connect only starts the association; this pump completes it. Its result is not used, since
    // the server state tells whether it succeeded.
    Pump(
        mms, [&] { return mms.ProcessEvents() == 1; }, 20000);
    if (mms.GetServerState() != 4 && mms.GetConnectError() != 0) {
        std::fprintf(stderr, "corvane_mms: %s:%d: %s\n", o.address.c_str(), o.port,
                     ConnectErrorText(mms.GetConnectError()).c_str());
        mms.Close();
        return 1;
    }
    if (mms.GetServerState() != 4) {
        std::fprintf(stderr,
                     "corvane_mms: %s:%d: the recorder refused the association or did not answer: %s\n",
                     o.address.c_str(), o.port, KiteResultText(GetMmsStatus()).c_str());
        mms.Close();
        return 1;
    }
    // The object names follow the recorder's software version.
    int32_t serial = 0;
    float hw = 0, sw = 0;
    // Slots 0 to 2 receive the serial number and the two versions during the identification, so
    // the variables must live as long as requests may run.
    mms.SetResultBuffer(0, &serial);
    mms.SetResultBuffer(1, &hw);
    mms.SetResultBuffer(2, &sw);
    float version = 0;
    bool identified = Run(mms, MMSREQ_IDENTIFY, nullptr);
    // With status 1288 the identification is repeated once under version 1.0, which then stays
    // set.
    if (!identified && GetMmsStatus() == 1288) {
        mms.SetProtocolVersion(&version, 1.0f);
        identified = Run(mms, MMSREQ_IDENTIFY, nullptr);
    } else if (identified) {
        // The margin makes up for rounding in the float: 2.3 is held as 2.2999999 and becomes
        // about 2.305, so it does not fall below 2.30.
        mms.SetProtocolVersion(&version, sw + 0.005f);
    }
    int status = 0;
    const std::string& c = o.command;
    // Reports a failed request in words.
    auto failed = [&](const char* what) {
        std::fprintf(stderr, "corvane_mms: %s: %s\n", what, KiteResultText(GetMmsStatus()).c_str());
        return 3;
    };
    if (!identified) {
        // A refusal at this point means the identifying object is lacking, so the message names
        // the IED and its ORV device to expose a wrong --ied.
        if (GetMmsStatus() == MMS_STATUS_FAILED)
            std::fprintf(stderr, "corvane_mms: no LPHD1 in %sORV: not a Kite recorder?\n", o.ied.c_str());
        else
            failed("the recorder's identification");
        status = 3;
    } else if (c == "status") {
        int32_t mode = 0, health = 0;
        mms.SetResultBuffer(3, &mode);
        mms.SetResultBuffer(4, &health);
        if (Run(mms, MMSREQ_READ_STATUS, nullptr))
            std::printf("mode %d\nhealth %d\n", int(mode), int(health));
        else
            status = failed("status");
    } else if (c == "clock") {
        // The time as ISO 8601 writes it (with the milliseconds).
        TCalendarTime t{};
        if (Run(mms, MMSREQ_READ_CLOCK, &t))
            std::printf("%04d-%02d-%02d %02d:%02d:%02d.%03d\n", t.year, t.month, t.day, t.hour, t.minute,
                        t.second, t.millisecond);
        else
            status = failed("clock");
    } else if (c == "ldnames") {
        // Receives the names one after the other, each with its terminating zero; an empty name
        // ends the list. AB, 0, CD, 0, 0 prints two lines.
        char names[100] = {};
        if (Run(mms, MMSREQ_GET_LD_NAMES, names)) {
            for (const char* p = names; *p && p < names + sizeof names; p += std::strlen(p) + 1)
                std::printf("%s\n", p);
        } else {
            status = failed("logical device names");
        }
    } else if (c == "get") {
        // Opened before the command is sent, because the reception writes into this descriptor. An
        // existing file is emptied.
        const int fd = ::open(o.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        TRfcFileParams rq{};
        rq.ulFileTypeId = o.fileType;
        rq.hFile = fd;
        rq.ulRecordNumber = o.record;
        if (fd < 0) {
            std::fprintf(stderr, "corvane_mms: cannot write \"%s\": %s\n", o.file.c_str(),
                         std::strerror(errno));
            status = 1;
        } else if (mms.StartFileGet(&rq, o.record ? 4 : 0) != 0) {
            std::fprintf(stderr,
                         "corvane_mms: the file command cannot be sent: the connection does not take it\n");
            status = 3;
        } else {
            // PollFileTransfer stays at 1 or more while the transfer runs; ten minutes is the
            // limit for the whole file.
            Pump(
                mms, [&] { return mms.PollFileTransfer() < 1; }, 600000);
            const uint32_t r = mms.GetFileResult();
            if (r != 0) {
                std::fprintf(stderr, "corvane_mms: the file transfer failed with %u: %s\n", r,
                             KiteResultText(r).c_str());
                status = 3;
            }
        }
        if (fd >= 0)
            ::close(fd);
        // A failed transfer leaves no partial file behind. A file of that name from before is
        // removed too, its contents being gone since the open.
        if (status != 0 && fd >= 0)
            ::unlink(o.file.c_str());
    } else if (c == "send") {
        const int r = mms.StartFileSend(o.file.c_str(), false);
        if (r == 0) {
            Pump(
                mms, [&] { return mms.PollFileTransfer() < 1; }, 600000);
            mms.WaitTransferEnd();
        }
        // A start that failed has no transfer result, so its own code is reported.
        const uint32_t result = r ? uint32_t(r) : mms.GetFileResult();
        if (result != 0) {
            std::fprintf(stderr, "corvane_mms: the file transfer failed with %u: %s\n", result,
                         KiteResultText(result).c_str());
            status = 3;
        }
    }
    std::fflush(stdout);
    // The association is concluded after a failed command too, and the exit code stays that of the
    // command.
    mms.Conclude();
    Pump(
        mms, [&] { return mms.ProcessEvents() == 1; }, 12000);
    mms.Close();
    return status;
}
