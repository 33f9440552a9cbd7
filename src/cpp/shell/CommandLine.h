// TCommandLine: the options the suite starts the program with, parsed once
// into the global g_CorvaneParams and read by every part of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// IPC methods (option "/i").
enum { NO_IPC = 0, IPC_USES_WINMSG = 1, IPC_USES_MSMQ = 2, IPC_USES_PIPES = 3 };

class TCommandLine;
// A program started by hand (no IPC) for the order of a working directory
// that does not exist or takes no file (read-only, access refused) cannot do
// its job: Sysutils::Exception naming it and the cause.  The suite's orders
// bring their own folders and are answered in any case.
void CheckStartFolder(const TCommandLine& params);

// What keeps an order's working folder (as GetWorkingDirectory gives it,
// named in the text as `shown`) from taking its files, found before
// anything is sent: a path so long that the response file's temporary would
// pass the longest path a file may have, and a response file's place that
// a folder holds.  Empty when there is none.
std::string WorkingFolderRefusal(const std::string& folder, const std::string& shown);

class TCommandLine {
public:
    TCommandLine() = default;
    // The password leaves no copy in memory that is freed.
    ~TCommandLine();
    TCommandLine(const TCommandLine&) = default;
    TCommandLine& operator=(const TCommandLine&) = default;

    // Parses the whole command-line text; throws Exception with the message
    // of the failing option or consistency check.  Before any option is
    // taken, a working directory, log file or pipe file written with "/",
    // an argument or a "/" that is no option, an option given twice and a
    // password that touches a text value are refused.
    void ParseCommandLine(const std::string& commandLine);
    // The option that the last ParseCommandLine refused, as written ("/i9",
    // "/bogus", a password masked); empty when a consistency check failed.
    const std::string& GetRefusedOption() const { return m_sRefusedOption; }
    // The value behind an option: from startPos (1-based, just behind the
    // name) up to the next "/" or the end, trailing characters up to blank
    // removed.
    static std::string GetOptionValue(const std::string& commandLine, size_t startPos);
    // Overwrites, in the program's own arguments, the value of the "/pw"
    // option as ParseCommandLine reads it from the arguments joined by
    // blanks, so that the process's command line as others see it
    // (/proc/<pid>/cmdline, ps) no longer holds the password.
    static void WipePasswordArguments(int argc, char** argv);

    void SetWorkingDirectory(const std::string& path);
    void SetPassword(const std::string& password);
    void SetTechnicianMode();

    int GetLogMode() const { return m_iLogMode; }
    std::string GetLogName() const { return m_sLogName; }
    bool IsVisible() const { return m_bVisible; }
    bool IsManualExit() const { return m_bManualExit; }
    bool IsStayOnTop() const { return m_bStayOnTop; }
    std::string GetTitle() const { return m_sTitle; }
    bool IsVista() const { return m_bVista; }
    int GetAutoCloseTimeout() const { return m_iAutoCloseTimeout; }
    int GetRequestMode() const { return m_iRequestMode; }
    bool GetEventFlag() const { return m_bEvent; }
    int GetIPCMethod() const { return m_iIPCMethod; }
    bool IsNotPipeIPC() const { return m_iIPCMethod != IPC_USES_PIPES; }
    bool IsQueueIPC() const { return m_iIPCMethod == IPC_USES_MSMQ; }
    int32_t GetCallbackWindow() const { return m_hCallbackWindow; }
    int32_t GetCallbackMessage() const { return m_iCallbackMessage; }
    int32_t GetParentProcessId() const { return m_iParentProcessId; }
    int32_t GetRequestPipe() const { return m_hRequestPipe; }
    int32_t GetAnswerPipe() const { return m_hAnswerPipe; }
    std::string GetHopperServer() const { return m_sHopperServer; }
    uint16_t GetHopperPort() const { return m_wHopperPort; }
    int32_t GetHopperTimeout() const { return m_iHopperTimeout; }
    std::string GetQueueName() const { return m_sQueueName; }
    int32_t GetQueueCapacity() const { return m_iQueueCapacity; }
    std::string GetResponseQueueName() const { return m_sResponseQueueName; }
    std::string GetWorkingDirectory() const { return m_sWorkingDirectory; }
    // The working directory as it was given, without the backslash added.
    std::string GetWorkingDirectoryAsGiven() const { return m_sWorkingDirectoryGiven; }
    const std::string& GetPassword() const { return m_sPassword; }
    bool IsPasswordFromRequestFile() const { return m_bPasswordFromRequestFile; }
    bool GetTechnicianMode() const { return m_bTechnicianMode; }
    bool IsNoConnection() const { return m_bNoConnection; }

    static constexpr size_t MaxPasswordLength = 8;

    // One option: its name as the parse looks for it (case-sensitive, a
    // "/" anywhere in the line that this name follows, given once), its line
    // of "--help" and what its value sets.  Options() lists them in the order the parse examines
    // them, whatever their order on the line: a later one sees what the
    // earlier ones set.  The parse, the refusal of an unknown option and
    // "--help" all read this one table.
    struct Option {
        const char* name{};  // "/d"
        const char* usage{}; // as written, "/dFOLDER"
        const char* help{};  // what it does; "\n" continues on the next line
        void (*take)(TCommandLine& params, const std::string& value){};
        // Called instead of take when the option is absent; nullptr when its
        // absence changes nothing.
        void (*absent)(TCommandLine& params){};
        // The value is a text (a folder, a file, a name, the password) that
        // its writer may have meant to hold a "/", unlike a switch or a
        // number, whose value cannot.
        bool text = false;
    };
    static const std::vector<Option>& Options();
    // The lines of "--help" that describe the options, in the table's order.
    static std::string OptionsHelp();

private:
    bool m_bTechnicianMode = false;
    bool m_bNoConnection = false;
    bool m_bVisible = true;
    bool m_bManualExit = false;
    bool m_bStayOnTop = false;
    std::string m_sLogName = "Corvane.log";
    int m_iLogMode = 3;
    int m_iIPCMethod = NO_IPC;
    std::string m_sWorkingDirectory;
    std::string m_sWorkingDirectoryGiven;
    std::string m_sPassword;
    bool m_bPasswordFromRequestFile = false;
    std::string m_sQueueName;
    int32_t m_iQueueCapacity = 0;
    std::string m_sHopperServer;
    uint16_t m_wHopperPort = 0;
    int32_t m_iHopperTimeout = 0;
    std::string m_sResponseQueueName;
    bool m_bVista = false;
    bool m_bEvent = false;
    std::string m_sTitle;
    int32_t m_iCallbackMessage = 1024;
    int32_t m_hCallbackWindow = 0;
    int32_t m_hRequestPipe = 0;
    int32_t m_hAnswerPipe = 0;
    int32_t m_iParentProcessId = 0;
    int32_t m_iAutoCloseTimeout = 0;
    int m_iRequestMode = 0;
    std::string m_sRefusedOption;
};

extern TCommandLine g_CorvaneParams;

// The pipe-handle file of "/pf": section "Pipe", key "Handles".
struct PipeHandles_t {
    uint32_t parentProcessId;
    uint32_t answerPipe;
    uint32_t requestPipe;
    uint32_t unused;
};
static_assert(sizeof(PipeHandles_t) == 16, "the pipe-handle record is 16 bytes");
