// corvane_mms: names and values of an MMS server, from a shell.
//
//   corvane_mms --host H [--port P] [--user U] [--password-file F] [-v] names [DOMAIN]
//   corvane_mms --host H [--port P] [--user U] [--password-file F] [-v] read DOMAIN ITEM...
//   corvane_mms --host H [--port P] [--user U] [--password-file F] [-v] identify
//   corvane_mms --host H [--port P] [--user U] [--password-file F] [--ied NAME] [-v]
//               status | clock | ldnames | get TYPE FILE [RECORD] | send FILE
//
// "names" lists the domains of the server, or the variables of DOMAIN, one
// per line, following the server's more-follows to the end.  "read" prints
// the value of each item (strings as text, numbers in decimal, structures in
// braces).  "identify" prints the server's vendor, model and revision (the
// MMS identify service, which every server answers).  The other commands run
// the Kite session container against a recorder (KiteCommands.h).  The
// password is read from the first line of the file, never from the command
// line; with --user the association sends "user:password", without it the
// line as it stands.  Exit codes: 0 done, 1 no association (or no password
// file), 2 usage, 3 an item or a service failed.
#include "src/mms/tool/KiteCommands.h"
#include "src/mms/tool/MmsRunner.h"

#include "src/mms/MmsGlue.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// This wait ends well before the 60000 ms given to MmsInitiate, so a silent server leaves
// g.initiateError at -1 and is reported as "no answer to the association request".
constexpr int kAssociateMs = 12000;
// Given to each request as its own time-out; main pumps 2000 ms longer, so that the request's
// time-out can come in through the callback before the local wait gives up.
constexpr int kRequestMs = 8000;

// What the callbacks leave for main: they write here while the runner pumps, and main reads it
// once a pump has returned. One command runs per process, so only the names loop has to reset its
// fields between requests.
struct TState {
    bool initiated = false;
    // -1 until OnInitiate ran, then 0 for success or the error code; main's wait for the
    // association tests for 0 or more.
    int initiateError = -1;
    bool aborted = false;
    int abortSource = 0, abortDiagnostic = 0;
    bool concluded = false;
    // names
    std::vector<std::string> names;
    bool namesDone = false;
    int moreFollows = 0;
    // Holds the request's outcome only once namesDone or readDone is set. Until then main reports
    // MMS_E_TIMEOUT instead of this value.
    int requestError = -1;
    // identify
    std::string vendor, model, revision;
    // read
    std::vector<std::string> values;
    // Parallel to values, one entry per item. When an entry is false, the text in values says what
    // went wrong instead of holding a value.
    std::vector<bool> valueOk;
    // Set by OnRead and by OnIdentify alike; the two commands exclude each other within one run.
    bool readDone = false;
};

// Global because the callbacks get no state of their own: their user argument is null, except in
// OnItem, where it carries the item's index.
TState g;

void OnInitiate(TMmsAssociation*, void*, int error)
{
    g.initiated = error == 0;
    g.initiateError = error;
}

void OnConclude(TMmsAssociation*, void*, int)
{
    g.concluded = true;
}

// Only keeps the source and diagnostic for the message main prints when the association did not
// come up. It leaves g.initiateError as it is, which is why main tests g.aborted separately.
void OnAbort(TMmsAssociation*, int source, int diagnostic, void*)
{
    g.aborted = true;
    g.abortSource = source;
    g.abortDiagnostic = diagnostic;
}

// Takes one portion of a name list. The error and the done flag are stored before the early
// return, so that a failed request ends main's pump as well.
void OnNames(TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int error)
{
    g.requestError = error;
    g.namesDone = true;
    if (error || !r)
        return;
    g.moreFollows = r->moreFollows;
    // Works on a copy of the coder, so that reading the names does not move the position in the
    // caller's result. The limit is the end of the list: position 40 and length 25 give 65.
    BerCoder c = r->list;
    c.limit = uint16_t(r->list.position + r->list.length);
    char name[MMS_NAME_LEN + 1];
    // Stops at the limit or at the first element BerGetString does not take; the names read before
    // it are kept.
    while (c.position < c.limit && BerGetString(&c, name, MMS_NAME_LEN, 0x1A))
        g.names.push_back(name);
}

// Copies exactly the element's octets into a string, since they carry a length and need no
// terminating zero.
std::string SnapshotText(const BerCoder& s)
{
    return std::string(reinterpret_cast<const char*>(s.buffer + s.position), s.length);
}

// Sets readDone even on an error, so that the wait ends; the three texts are then left empty and
// main prints the error instead.
void OnIdentify(TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int error)
{
    g.requestError = error;
    g.readDone = true;
    if (error || !r)
        return;
    g.vendor = SnapshotText(r->vendor);
    g.model = SnapshotText(r->model);
    g.revision = SnapshotText(r->revision);
}

// Stores the outcome of one item. The user pointer is the item's index, cast by main when it added
// the item; main sizes g.values and g.valueOk before the request is sent, so the index is within
// both.
void OnItem(TMmsAssociation*, TMmsRequestItem*, int call, const BerCoder* value, void* user, int error)
{
    // Calls with another number carry nothing to store and must not overwrite the entry.
    if (call != 1)
        return;
    size_t i = reinterpret_cast<size_t>(user);
    if (error || !value) {
        g.values[i] = std::string("request failed: ") + MmsClientErrorText(error);
        g.valueOk[i] = false;
        return;
    }
    std::string t;
    // The text is kept even when MmsDataText returns false, because main then prints it on stderr
    // as the reason.
    g.valueOk[i] = MmsDataText(value, &t);
    g.values[i] = t;
}

void OnRead(TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int error)
{
    // The begin action comes before the items; ending the wait here would let main print the
    // entries while they still say "no answer". A null result passes on, so that a failure ends
    // the wait too.
    if (r && r->action == MMS_ACTION_BEGIN)
        return;
    g.readDone = true;
    g.requestError = error;
}

// The full text goes to stdout for --help, with exit code 0; a wrong command line gets only the
// one line of Usage on stderr.
const char kUsage[] =
    "usage: corvane_mms --host H [--port P] [--user U] [--password-file F] [-v] names [DOMAIN] | read "
    "DOMAIN ITEM... | identify\n"
    "       corvane_mms --host H [--port P] [--user U] [--password-file F] [--ied NAME] [-v] "
    "status | clock | ldnames | get TYPE FILE [RECORD] | send FILE\n"
    "  names [DOMAIN]   the server's domains, or the variables of DOMAIN\n"
    "  read DOMAIN ITEM the values of the items\n"
    "  identify         the server's vendor, model and revision\n"
    "  status, clock, ldnames, get, send   a Kite recorder's mode and health, clock, logical devices,\n"
    "                   a file fetched by type (and record number) into FILE, FILE sent\n"
    "  --port P         the server's port (102)\n"
    "  --user U         the login's user: \"U:password\" is sent; without it the password as it stands\n"
    "  --password-file F  the password is the first line of F (never on the command line)\n"
    "  --ied NAME       the recorder's IED name (KITE); its objects are in NAMEORV\n"
    "  -v               the session's trace on stderr\n"
    "exit codes: 0 done, 1 no association or no password file, 2 usage, 3 an item or a service failed\n";

// A wrong command line: one line, what was wrong and where the usage is.
int Usage(const char* text)
{
    std::fprintf(
        stderr,
        "corvane_mms: %s; usage: corvane_mms --host H [options] COMMAND [ARGUMENTS] (corvane_mms --help)\n",
        text);
    // Returned so that main can report and leave in one statement, with the exit code for wrong
    // usage.
    return 2;
}

// Resolves the host to its first IPv4 address and writes it as five octets: the length 4, then the
// address in network order. A host w.x.y.z gives 4, w, x, y, z, so record must have room for five.
bool Resolve(const std::string& host, uint8_t* record)
{
    addrinfo hints{};
    // Restricting the family to IPv4 is what makes the cast to sockaddr_in and the fixed copy of
    // four octets below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    record[0] = 4;
    std::memcpy(record + 1, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, 4);
    freeaddrinfo(res);
    return true;
}

} // namespace

// Checks the whole command line before anything touches the network. After that a Kite command is
// handed to RunKiteCommand, which has a session of its own, while names, read and identify run
// here on one association.
int main(int argc, char** argv)
{
    std::string host, user, passwordFile, command, ied = "KITE";
    int port = 102;
    bool verbose = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, whatever it looks
        // like: "--host -v" makes "-v" the host. Returns false when the option was the last
        // argument.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--host") {
            if (!value(&host))
                return Usage("--host needs a value");
        } else if (a == "--port") {
            if (!value(&v))
                return Usage("--port needs a value");
            char* end;
            long p = std::strtol(v.c_str(), &end, 10);
            // *end is set when strtol stopped early, as at the x of "102x". An empty value passes
            // that test but converts to 0 and fails the range.
            if (*end || p < 1 || p > 65535)
                return Usage(("bad port \"" + v + "\"").c_str());
            port = int(p);
        } else if (a == "--user") {
            if (!value(&user))
                return Usage("--user needs a value");
        } else if (a == "--password-file") {
            if (!value(&passwordFile))
                return Usage("--password-file needs a value");
        } else if (a == "--ied") {
            if (!value(&ied) || ied.size() > 16)
                return Usage("--ied needs a name of at most 16 characters");
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "--password") {
            // Has its own message because arguments can be seen in the system's process list. The
            // word that followed is not repeated, whereas an unknown option is.
            return Usage("the password is read from --password-file, never given on the command line");
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is a plain word. Options are recognized after the command too, so no
            // command argument can begin with "-" and have more after it.
            return Usage(("unknown option \"" + a + "\"").c_str());
        } else if (command.empty()) {
            command = a;
        } else {
            args.push_back(a);
        }
    }
    if (host.empty())
        return Usage("--host is missing");
    if (command != "names" && command != "read" && command != "identify" && !IsKiteCommand(command))
        return Usage(command.empty() ? "no command" : ("unknown command \"" + command + "\"").c_str());
    if ((command == "get" && (args.size() < 2 || args.size() > 3)) || (command == "send" && args.size() != 1))
        return Usage("get needs a file type and a file (and a record number), send a file");
    if (command == "names" && args.size() > 1)
        return Usage("names takes at most one domain");
    if (command == "identify" && !args.empty())
        return Usage("identify takes no arguments");
    if (command == "read" && args.size() < 2)
        return Usage("read needs a domain and at least one item");
    // The loop variable is a reference, so comparing its address with that of args[0] finds the
    // first argument, which is the domain; the others are items. Names within these limits are not
    // cut by the strncpy calls further down. The arguments of Kite commands are files and numbers
    // and are exempt.
    for (const auto& a : args)
        if (!IsKiteCommand(command) &&
            a.size() > (&a == &args[0] ? size_t(MMS_DOMAIN_LEN) : size_t(MMS_NAME_LEN)))
            return Usage(("name too long: \"" + a + "\"").c_str());
    std::string password;
    if (!passwordFile.empty()) {
        std::ifstream f(passwordFile);
        if (!f) {
            std::fprintf(stderr, "corvane_mms: cannot read the password file \"%s\"\n", passwordFile.c_str());
            return 1;
        }
        std::getline(f, password);
        // getline removes the line feed but leaves the carriage return of a file with CRLF line
        // ends, which would otherwise be sent as part of the password.
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }
    // A server that checks the ACSE password gets the line as it stands; a
    // Kite recorder takes "user:password".
    std::string login = user.empty() ? password : user + ":" + password;
    // Allows 79 characters, counting the colon: a user of 10 leaves 68 for the password. The check
    // stands before the branch and so holds for Kite commands as well.
    if (login.size() >= 80)
        return Usage("user and password are too long");

    if (IsKiteCommand(command)) {
        TKiteOptions o;
        uint8_t record[5];
        if (!Resolve(host, record)) {
            std::fprintf(stderr, "corvane_mms: unknown host \"%s\"\n", host.c_str());
            return 1;
        }
        char dotted[20];
        // The longest dotted address has 15 characters and a terminating zero, so it fits. The
        // octets start at 1 because octet 0 is the length.
        std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", record[1], record[2], record[3], record[4]);
        o.address = dotted;
        o.port = port;
        o.user = user;
        o.password = password;
        o.ied = ied;
        o.command = command;
        o.verbose = verbose;
        if (command == "get") {
            o.fileType = uint32_t(std::strtoul(args[0].c_str(), nullptr, 10));
            o.file = args[1];
            // 0 means that no record number was given; RunKiteCommand chooses the option of the
            // file command by it.
            o.record = args.size() > 2 ? uint32_t(std::strtoul(args[2].c_str(), nullptr, 10)) : 0;
        } else if (command == "send") {
            o.file = args[0];
        }
        std::fill(password.begin(), password.end(), '\0');
        int rc = RunKiteCommand(o);
        std::fill(o.password.begin(), o.password.end(), '\0');
        return rc;
    }
    TMmsRunner runner;
    // -v: the session's steps and the transport's PDUs on stderr.
    auto trace = [verbose](const std::string& line) {
        if (verbose)
            std::fprintf(stderr, "corvane_mms: %s\n", line.c_str());
    };
    runner.SetTrace(trace);
    MmsAddresses addr{};
    if (!Resolve(host, addr.remoteAddress)) {
        std::fprintf(stderr, "corvane_mms: unknown host \"%s\"\n", host.c_str());
        return 1;
    }
    const uint8_t tsap[3] = {2, 0, 1};
    std::memcpy(addr.remoteTsap, tsap, 3);
    if (!runner.Open(uint16_t(port))) {
        std::fprintf(stderr, "corvane_mms: the transport cannot be opened\n");
        return 1;
    }
    TMmsAssociation* a = runner.NewAssociation();
    // Set before the association is requested, so that an abort during the login is already
    // recorded.
    a->abortHandler = OnAbort;
    MmsInitiateParams ip = MmsDefaultInitiateParams(4096);
    MmsAssociationParams ap = MmsDefaultAssociationParams(login.c_str());
    std::fill(login.begin(), login.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    trace("association to " + host + ":" + std::to_string(port));
    int e = MmsInitiate(a, &ip, &ap, &addr, OnInitiate, nullptr, 60000);
    // Stands before the test of e, so that the password is cleared from the parameters on the
    // error path too.
    std::memset(ap.authValue, 0, sizeof(ap.authValue));
    if (e) {
        std::fprintf(stderr, "corvane_mms: %s:%d: %s\n", host.c_str(), port,
                     runner.Provider().connectError != 0
                         ? ConnectErrorText(runner.Provider().connectError).c_str()
                         : MmsClientErrorText(e));
        return 1;
    }
    // Ends when OnInitiate stored a result or the time is up; the result of the pump is not
    // needed, as g.initiated and g.initiateError tell the cases apart.
    runner.PumpUntil([&] { return g.initiateError >= 0; }, kAssociateMs);
    std::memset(a->acse.authValue, 0, sizeof(a->acse.authValue));
    // The most specific cause is named first: a socket error, then an abort by the server, and
    // only then what initiateError holds, where -1 means that no callback came.
    if (!g.initiated) {
        if (runner.Provider().connectError != 0)
            std::fprintf(stderr, "corvane_mms: %s:%d: %s\n", host.c_str(), port,
                         ConnectErrorText(runner.Provider().connectError).c_str());
        else if (g.aborted)
            std::fprintf(stderr,
                         "corvane_mms: %s:%d: the server aborted the association (source %d, diagnostic %d)"
                         "%s\n",
                         host.c_str(), port, g.abortSource, g.abortDiagnostic,
                         g.abortDiagnostic == 5 ? ": authentication failure" : "");
        else if (g.initiateError == MMS_E_REJECTED)
            std::fprintf(stderr, "corvane_mms: %s:%d: the server refused the association\n", host.c_str(),
                         port);
        else if (g.initiateError < 0)
            std::fprintf(stderr, "corvane_mms: %s:%d: no answer to the association request\n", host.c_str(),
                         port);
        else
            std::fprintf(stderr, "corvane_mms: %s:%d: no association: %s\n", host.c_str(), port,
                         MmsClientErrorText(g.initiateError));
        return 1;
    }
    // Gives the association up to a second to reach state 4 before the first request; the command
    // goes on either way.
    runner.PumpUntil([&] { return a->state == 4; }, 1000);
    trace("association up; " + command);
    int status = 0;
    if (command == "names") {
        bool domains = args.empty();
        std::string after;
        // Each round fetches one portion of the list. The bound ends the listing of a server that
        // announces more names without end.
        for (int round = 0; round < 10000; ++round) {
            // Must be cleared before the request, or the pump would return at once on the flag of
            // the previous round.
            g.namesDone = false;
            g.names.clear();
            // 9 with scope 0 asks for the server's domains, 0 with scope 1 for the variables of
            // the domain in args[0]. An empty after starts at the beginning of the list.
            e = MmsGetNameList(a, domains ? 9 : 0, domains ? 0 : 1, domains ? "" : args[0].c_str(),
                               after.c_str(), OnNames, nullptr, kRequestMs);
            if (e) {
                std::fprintf(stderr, "corvane_mms: name list: %s\n", MmsClientErrorText(e));
                status = 3;
                break;
            }
            if (!runner.PumpUntil([&] { return g.namesDone; }, kRequestMs + 2000) || g.requestError) {
                std::fprintf(stderr, "corvane_mms: name list: %s\n",
                             MmsClientErrorText(g.namesDone ? g.requestError : MMS_E_TIMEOUT));
                status = 3;
                break;
            }
            for (const auto& n : g.names)
                std::printf("%s\n", n.c_str());
            // An empty portion ends the loop even if more is announced, because there is no last
            // name to continue from.
            if (!g.moreFollows || g.names.empty())
                break;
            // The next request continues behind the last name received: after A, B and C it is
            // sent with C.
            after = g.names.back();
        }
    } else if (command == "identify") {
        e = MmsIdentify(a, OnIdentify, nullptr, kRequestMs);
        // e reports a request that could not be started, for which no wait is made; an error in
        // the answer comes through g.requestError.
        if (e) {
            std::fprintf(stderr, "corvane_mms: identify: %s\n", MmsClientErrorText(e));
            status = 3;
        } else if (!runner.PumpUntil([&] { return g.readDone; }, kRequestMs + 2000) || g.requestError) {
            std::fprintf(stderr, "corvane_mms: identify: %s\n",
                         MmsClientErrorText(g.readDone ? g.requestError : MMS_E_TIMEOUT));
            status = 3;
        } else {
            std::printf("vendor %s\nmodel %s\nrevision %s\n", g.vendor.c_str(), g.model.c_str(),
                        g.revision.c_str());
        }
    } else {
        TMmsRequest* r = MmsReadCreate(a, 0);
        // The first argument is the domain, the rest are items. The usage check above demands two
        // arguments, so count is at least 1.
        size_t count = args.size() - 1;
        // An item for which no callback comes keeps this text and counts as failed.
        g.values.assign(count, "no answer");
        g.valueOk.assign(count, false);
        for (size_t i = 0; i < count && r; ++i) {
            TObjectName n{};
            n.scope = 1;
            std::strncpy(n.domain, args[0].c_str(), MMS_DOMAIN_LEN);
            std::strncpy(n.item, args[i + 1].c_str(), MMS_NAME_LEN);
            // The index travels in the user pointer, and OnItem casts it back; index 0 is a null
            // pointer there and still valid. If one item cannot be added, the whole request is
            // freed, and the null r ends the loop and becomes MMS_E_NO_ITEM_RECORD below.
            if (MmsReadAddItem(r, &n, OnItem, reinterpret_cast<void*>(i))) {
                MmsFreeRequest(a, r);
                r = nullptr;
            }
        }
        e = r ? MmsReadSend(r, nullptr, OnRead, nullptr, kRequestMs) : MMS_E_NO_ITEM_RECORD;
        if (e) {
            std::fprintf(stderr, "corvane_mms: read: %s\n", MmsClientErrorText(e));
            status = 3;
        } else if (!runner.PumpUntil([&] { return g.readDone; }, kRequestMs + 2000) || g.requestError) {
            std::fprintf(stderr, "corvane_mms: read: %s\n",
                         MmsClientErrorText(g.readDone ? g.requestError : MMS_E_TIMEOUT));
            status = 3;
        } else {
            for (size_t i = 0; i < count; ++i) {
                // A failed item does not stop the output: the others are still printed, and the
                // run ends with exit code 3.
                if (g.valueOk[i]) {
                    // A single value is printed bare, for use in scripts; several are told apart
                    // by their item names.
                    if (count == 1)
                        std::printf("%s\n", g.values[i].c_str());
                    else
                        std::printf("%s = %s\n", args[i + 1].c_str(), g.values[i].c_str());
                } else {
                    std::fprintf(stderr, "corvane_mms: %s/%s: %s\n", args[0].c_str(), args[i + 1].c_str(),
                                 g.values[i].c_str());
                    status = 3;
                }
            }
        }
    }
    // The values are handed over before the conclude, which can take some seconds.
    std::fflush(stdout);
    trace("conclude");
    // Waits only if the conclude was sent, until the association is in state 0 or 10 or has lost
    // its transport. The outcome does not change the exit code.
    if (MmsConclude(a, OnConclude, nullptr, 5000) == 0)
        runner.PumpUntil([&] { return a->state == 0 || a->state == 10 || !a->transport; }, 6000);
    runner.Close();
    return status;
}
