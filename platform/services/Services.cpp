/*
 * Runs services as ordinary detached processes and keeps their state in files, not in memory.
 * Opening a manager fixes the folder, opening a service adds a name, and starting, querying and
 * stopping then work from that pair. A start reads the description, brings up dependencies,
 * launches the program and records its process id with its start time. Status and stop read that
 * record back and compare it with /proc, so another program using the same folder sees the same
 * services. No lock is held across these steps, and failures are reported through the last error.
 */
#include "platform/services/Services.h"

#include "platform/win32/HandOver.h"
#include "platform/win32/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

// One type serves both kinds of handle: manager tells them apart, and name is empty for a manager.
// The directory is copied into each handle, so a service handle stays usable after its manager is
// closed.
struct SC_HANDLE__ {
    bool manager;
    std::string directory;
    std::string name;
};

namespace platform::services {

namespace {

// The initial values stand for keys missing from the file. ReadDescription appends to dependencies
// and doesn't reset the other fields, so pass it a fresh object.
struct Description {
    std::string binaryPathName;
    std::string startType = "demand";
    std::vector<std::string> dependencies;
    std::string user;
    bool deletePending = false;
};

// Stripping \r as well lets description files with CRLF line ends read the same.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string DescriptionPath(const SC_HANDLE__& h, const std::string& name)
{
    return h.directory + "/" + name + ".service";
}

std::string PidPath(const SC_HANDLE__& h, const std::string& name)
{
    return h.directory + "/" + name + ".pid";
}

// The name becomes part of a file path, so separators are refused to keep the file inside the
// services folder. Dependency names read from a description pass through here too.
bool ValidName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 256)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// false when the file cannot be read; last error set.
bool ReadDescription(const std::string& path, Description& d)
{
    std::ifstream f(path);
    if (!f) {
        SetLastError(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_ACCESS_DENIED);
        return false;
    }
    std::string line;
    while (std::getline(f, line)) {
        line = Trim(line);
        // A '#' counts as a comment only at the start of the trimmed line; later in a value it is
        // kept.
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so a value may hold more of them: "BinaryPathName=/opt/x
        // --mode=fast" keeps "--mode=fast" whole.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        if (key == "binarypathname") {
            d.binaryPathName = value;
        } else if (key == "starttype") {
            d.startType = Lower(value);
        } else if (key == "dependencies") {
            // Blank items are dropped, so "A, ,B" gives A and B. A second Dependencies line adds
            // to the list, while for the other keys the last line wins.
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                if (!Trim(item).empty())
                    d.dependencies.push_back(Trim(item));
        } else if (key == "user") {
            d.user = value;
        } else if (key == "deletepending") {
            d.deletePending = Lower(value) == "yes" || value == "1" || Lower(value) == "true";
        }
    }
    return true;
}

// Words of a command line; double quotes group, \" and \\ escape inside them.
std::vector<std::string> SplitCommand(const std::string& line)
{
    // A quote may open or close within a word, and the parts join: /opt/"my app"/run is the single
    // word /opt/my app/run. Outside quotes a backslash is an ordinary character.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                word += line[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // Setting inWord here makes "" yield an empty argument instead of nothing.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it. A quote left open is closed by the end of the
    // line.
    if (inWord)
        words.push_back(word);
    return words;
}

// Start time of a process in clock ticks since boot (field 22 of its stat),
// 0 when it does not exist or has ended (a zombie counts as ended).
unsigned long long ProcessStartTime(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!f || !std::getline(f, stat))
        return 0;
    // The second field is the program's name in parentheses and may itself contain blanks or ')',
    // so counting starts after the last ')'. The state, field 3, follows one blank later.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::stringstream rest(stat.substr(close + 2));
    std::string state;
    rest >> state;
    if (state == "Z" || state == "X")
        return 0;
    std::string field;
    // Skips fields 4 to 21, which leaves field 22 as the next one read.
    for (int i = 4; i < 22; ++i)
        rest >> field;
    unsigned long long start = 0;
    rest >> start;
    return start;
}

// The process of a running service, or 0.
pid_t RunningProcess(const SC_HANDLE__& h, const std::string& name)
{
    std::ifstream f(PidPath(h, name));
    long long pid = 0;
    unsigned long long start = 0;
    if (!(f >> pid >> start) || pid <= 0)
        return 0;
    // A process id can be reused after the service ends. Comparing the start time keeps an
    // unrelated process with the same id from being taken for the service, and from being
    // signalled by ControlService.
    if (ProcessStartTime(static_cast<pid_t>(pid)) != start)
        return 0;
    return static_cast<pid_t>(pid);
}

// Writes one line such as "4211 893021", the two numbers RunningProcess reads back in this order.
bool WritePidFile(const std::string& path, pid_t pid)
{
    const std::string text = std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + "\n";
    return platform::win32::ReplaceFile(path, text.data(), text.size()) == 0;
}

// Runs the program as a process of its own session, not a child of ours, so
// that it outlives the caller and nobody has to reap it.  Returns its pid.
pid_t Launch(const std::vector<std::string>& args, const std::string& logPath)
{
    // Built before the fork because allocating memory in the child is not async-signal-safe. The
    // pointers refer to the strings in args, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int channel[2];
    // Close-on-exec keeps the pipe and the original log and null descriptors out of the service;
    // the copies made by dup2 onto 0, 1 and 2 stay open.
    if (pipe2(channel, O_CLOEXEC) != 0)
        return -1;
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            // The caller can't learn the grandchild's id from its own fork, so the middle process
            // sends it through the pipe and exits. If the second fork failed, the -1 sent here
            // becomes Launch's result.
            ssize_t w = write(channel[1], &grandchild, sizeof grandchild);
            (void)w;
            _exit(grandchild > 0 ? 0 : 1);
        }
        if (null >= 0)
            dup2(null, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Our copy of the write end must be closed before the read below, otherwise a child that dies
    // without writing would leave the read waiting forever instead of returning 0.
    close(channel[1]);
    if (log >= 0)
        close(log);
    if (null >= 0)
        close(null);
    pid_t service = -1;
    if (child > 0) {
        if (read(channel[0], &service, sizeof service) != sizeof service)
            service = -1;
        int status;
        // Reaps the middle process, which exits right after its write; the service itself is not
        // waited for.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(channel[0]);
    return service;
}

// Runs its checks before anything is launched, then starts missing dependencies by calling itself,
// and records the process id last. Dependencies already started keep running when a later step
// fails.
BOOL StartByName(const SC_HANDLE__& h, const std::string& name, DWORD argc, LPCSTR* argv, int depth)
{
    Description d;
    if (!ReadDescription(DescriptionPath(h, name), d))
        return FALSE;
    if (d.deletePending) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    if (d.startType == "disabled") {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    // Only the account's existence is checked; Launch runs the program under the caller's own
    // account.
    if (!d.user.empty() && !getpwnam(d.user.c_str())) {
        SetLastError(ERROR_SERVICE_LOGON_FAILED);
        return FALSE;
    }
    if (RunningProcess(h, name)) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    for (const auto& dependency : d.dependencies) {
        Description other;
        if (!ValidName(dependency) || !ReadDescription(DescriptionPath(h, dependency), other)) {
            SetLastError(ERROR_SERVICE_DEPENDENCY_DELETED);
            return FALSE;
        }
        if (RunningProcess(h, dependency))
            continue;
        // A service gets its pid file only after its dependencies are up, so in a circle such as A
        // needs B and B needs A neither is found running. The depth limit ends that recursion. The
        // dependency's own error is replaced by the general one.
        if (depth > 16 || !StartByName(h, dependency, 0, nullptr, depth + 1)) {
            SetLastError(ERROR_SERVICE_DEPENDENCY_FAIL);
            return FALSE;
        }
    }
    std::vector<std::string> args = SplitCommand(d.binaryPathName);
    // Checked here because a failed execv happens after Launch has its process id, and would show
    // only as a process that ended.
    if (args.empty() || args[0][0] != '/' || access(args[0].c_str(), X_OK) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // These are added as they are, without SplitCommand, so an argument containing blanks stays
    // one argument. Null entries are skipped.
    for (DWORD i = 0; i < argc; ++i)
        if (argv && argv[i])
            args.push_back(argv[i]);
    pid_t pid = Launch(args, h.directory + "/" + name + ".log");
    if (pid <= 0) {
        win32::SetLastErrorFromErrno();
        return FALSE;
    }
    // Without the pid file the process could not be found again to query or stop it, so it is
    // ended at once.
    if (!WritePidFile(PidPath(h, name), pid)) {
        kill(pid, SIGKILL);
        win32::SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Works the state out afresh on each call and knows only running and stopped. A null status is
// accepted because ControlService passes on its caller's pointer unchecked.
void FillStatus(const SC_HANDLE__& h, LPSERVICE_STATUS status)
{
    if (!status)
        return;
    std::memset(status, 0, sizeof *status);
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    bool running = RunningProcess(h, h.name) != 0;
    status->dwCurrentState = running ? SERVICE_RUNNING : SERVICE_STOPPED;
    status->dwControlsAccepted = running ? SERVICE_ACCEPT_STOP : 0;
}

// Other running services that name this one among their dependencies.
bool HasRunningDependents(const SC_HANDLE__& h)
{
    DIR* dir = opendir(h.directory.c_str());
    if (!dir)
        return false;
    bool found = false;
    const std::string suffix = ".service";
    while (dirent* entry = readdir(dir)) {
        std::string file = entry->d_name;
        // The "<=" also skips a file called just ".service", which would leave an empty service
        // name.
        if (file.size() <= suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string other = file.substr(0, file.size() - suffix.size());
        if (other == h.name)
            continue;
        // Declared inside the loop so that one service's dependencies don't carry over to the
        // next.
        Description d;
        if (!ReadDescription(DescriptionPath(h, other), d))
            continue;
        for (const auto& dependency : d.dependencies)
            if (dependency == h.name && RunningProcess(h, other))
                found = true;
    }
    closedir(dir);
    return found;
}

} // namespace

// Read from the environment on each call, but an open handle keeps the folder it was opened with.
std::string ServicesDirectory()
{
    const char* dir = std::getenv(kServicesDirVariable);
    if (dir && *dir)
        return dir;
    return win32::GetProgramDirectory() + "/services";
}

std::string ServiceErrorText(DWORD code)
{
    // Looked up first; Win32ErrorText is asked only for numbers missing from this table.
    static const std::map<DWORD, const char*> texts = {
        {ERROR_DEPENDENT_SERVICES_RUNNING,
         "A stop control has been sent to a service that other running services are dependent on."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DISABLED,
         "The service cannot be started, either because it is disabled or because it has no "
         "enabled devices associated with it."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_SERVICE_DEPENDENCY_FAIL, "The dependency service or group failed to start."},
        {ERROR_SERVICE_LOGON_FAILED, "The service did not start due to a logon failure."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_DEPENDENCY_DELETED,
         "The dependency service does not exist or has been marked for deletion."},
    };
    auto it = texts.find(code);
    if (it != texts.end())
        return it->second;
    const char* text = win32::Win32ErrorText(code);
    if (!text)
        return "Error " + std::to_string(code);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace platform::services

using namespace platform::services;

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD access)
{
    if ((machineName && *machineName) ||
        (databaseName && *databaseName && std::strcmp(databaseName, "ServicesActive") != 0)) {
        SetLastError(machineName && *machineName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string dir = ServicesDirectory();
    // Changing services needs write access to their folder.
    int need = (access & ~SC_MANAGER_CONNECT & 0xFFFFu) ? (R_OK | W_OK | X_OK) : (R_OK | X_OK);
    // Connecting alone (0x0001) needs read and search rights, while SC_MANAGER_ALL_ACCESS leaves
    // 0x003E after the mask and so needs write as well. A missing folder is let through, and
    // OpenServiceA then reports the service as not existing. The "::" is needed because the
    // parameter hides the function.
    if (::access(dir.c_str(), need) != 0 && errno != ENOENT) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new SC_HANDLE__{true, dir, std::string()};
}

// Reads the description only to prove that it exists and can be read. StartByName reads it again,
// so changes made while the handle is open count at the next start.
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD /*access*/)
{
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::string name = serviceName ? serviceName : "";
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    Description d;
    if (!ReadDescription(DescriptionPath(*manager, name), d))
        return nullptr;
    return new SC_HANDLE__{false, manager->directory, name};
}

// TRUE means the process was launched and recorded, not that the program is ready for work.
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv)
{
    if (!service || service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return StartByName(*service, service->name, argc, argv, 0);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    // A null status is an error here, unlike in ControlService, and its error code wins over that
    // of a bad handle.
    if (!service || service->manager || !status) {
        SetLastError(!status ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    FillStatus(*service, status);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    if (!service || service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Succeeds for a stopped service too, and reports it as SERVICE_STOPPED.
    if (control == SERVICE_CONTROL_INTERROGATE) {
        FillStatus(*service, status);
        return TRUE;
    }
    if (control != SERVICE_CONTROL_STOP) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    pid_t pid = RunningProcess(*service, service->name);
    if (!pid) {
        // Clears a record left by a process that ended by itself or can no longer be matched.
        std::remove(PidPath(*service, service->name).c_str());
        FillStatus(*service, status);
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    // Checked before any signal is sent, so a refused stop leaves the service running and its pid
    // file in place.
    if (HasRunningDependents(*service)) {
        FillStatus(*service, status);
        SetLastError(ERROR_DEPENDENT_SERVICES_RUNNING);
        return FALSE;
    }
    // The service is not our child, so waitpid can't be used. Its end is seen instead when the
    // start time for this id changes, to 0 once it has ended or to another value if the id was
    // reused.
    const unsigned long long start = ProcessStartTime(pid);
    kill(pid, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessStartTime(pid) == start && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The same comparison guards the second signal, so SIGKILL goes out only while the id still
    // shows the service's start time. The wait after it is limited to 5 seconds.
    if (ProcessStartTime(pid) == start) {
        kill(pid, SIGKILL);
        end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ProcessStartTime(pid) == start && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Removed before the status is filled, so that FillStatus finds no record and reports
    // SERVICE_STOPPED.
    std::remove(PidPath(*service, service->name).c_str());
    FillStatus(*service, status);
    return TRUE;
}

// Frees the handle of either kind and leaves the service's process running. The handle must not be
// used afterwards.
BOOL CloseServiceHandle(SC_HANDLE handle)
{
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete handle;
    return TRUE;
}
