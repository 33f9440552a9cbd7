// corvane_pqprobe config FOLDER [--unit N]
// corvane_pqprobe periodic FOLDER FILE [FROM TO [BIAS]] [--unit N]
// corvane_pqprobe kite-config FOLDER [--unit N] [--sensors DIR]
// corvane_pqprobe events FOLDER [--file F] [--from D] [--to D] [--bias M] [--unit N]
//                 [--keep NAME ...]
//
// Prints as JSON what the PQ library reads from a recorder's PQ files:
//   config    the PQ configuration of FOLDER: a Wren recorder's parameter
//             files ("param_s" and "pqcfgNN.bin"), or a Kite recorder's
//             configuration set in FOLDER/Config (unit N, default 1; with
//             FOLDER/tmpPq.p, when present, for the file's header words):
//             every channel with its fields and offsets, the circuits with
//             their physical channels
//   periodic  the periodic file FILE read with that configuration over the
//             dates FROM..TO (days since 1899-12-30; default: every day) and a
//             time offset of BIAS minutes: the ten-minute values, the
//             statistic pairs and the histograms of every channel, channels by
//             their position in the configuration
//   events    the PQ event file (default FOLDER/tmppq.e) read with that
//             configuration (Wren or Kite, as for config): the reader's
//             result, last date and error code,
//             and per event its description, feature and measurement point
//             (points made from the configuration's circuits); --keep keeps
//             the events of the named measurement points only
// A failure is printed as {"error": {...}} with its numbers, and told in one
// line on standard error that names the file and the cause.  Exit status: 0
// when everything was read, 1 when something was refused, 2 for a bad
// command line.
#include "KiteConfigProbe.h"

#include "pq2pqdif/src/cpp/PqConfigWren.h"
#include "pq2pqdif/src/cpp/PqEvents.h"
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "quillset/OrvKite.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

std::string Text(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Number(double v)
{
    // Seventeen significant digits are enough for any finite double to read back as the same
    // value. The longest such text, with sign, point and a three-digit exponent, has 24 characters
    // and fits the buffer.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    const std::string s = buf;
    // JSON has no infinities or NaN.
    if (s.find_first_of("ni") != std::string::npos)
        return "null";
    return s;
}

std::string ChannelText(const TPqChannel& c)
{
    // The three codes are held in locals because the text functions take a pointer to the code,
    // and the getters' results are used here as plain values.
    const PqChannelType t = c.GetChannelType();
    const TPqChannel::PqQuantityType q = c.GetQuantityType();
    const PqUnit u = c.GetUnit();
    return ChannelTypeText(&t) + "/" + QuantityTypeText(&q) + "/" + UnitText(&u);
}

// A file name as the exception keeps it is cut to its end ("...x/param_s");
// the whole path is the argument, or a file of an argument's folder, that
// ends so.
std::string WholeName(const std::string& kept, const std::vector<std::string>& args)
{
    // A name without the leading dots was not cut and is returned as it is; so is a cut one, at
    // the end, when no argument fits.
    if (kept.compare(0, 3, "...") != 0)
        return kept;
    const std::string tail = kept.substr(3);
    // Without a slash find_last_of returns npos, and npos + 1 is 0, so the whole tail is then the
    // base name. For the kept name ...ta/param_s and the argument /data, the base is param_s and
    // the joined path /data/param_s ends with ta/param_s, so that path is returned.
    const std::string base = tail.substr(tail.find_last_of('/') + 1);
    for (const std::string& a : args)
        for (const std::string& path : {a, platform::win32::JoinPath(a, base)})
            if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
                return path;
    return kept;
}

// Why a file the library could not open or read failed, as this system
// tells it: the path's own state when it cannot be reached or read, else
// the library's error.
std::string FileReason(const std::string& path, int osError)
{
    // The second test runs only when the first one passed, so errno still belongs to the call that
    // failed. A missing file and an unreadable one thus get their own texts, whatever error the
    // library kept.
    if (::access(path.c_str(), F_OK) != 0 || ::access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    // An error number without a text becomes "error N", and error 0 gives an empty reason, which
    // PrintError replaces by the exception's message.
    const char* why = osError ? platform::win32::Win32ErrorText(static_cast<DWORD>(osError)) : nullptr;
    std::string reason = why ? why : osError ? "error " + std::to_string(osError) : std::string();
    // System texts may end in a full stop and a line break; these are cut so that the reason fits
    // into the one line on standard error.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// A failure: the JSON of its numbers on standard output, and one line on
// standard error that names the file and the cause.
void PrintError(const EAException& e, const std::vector<std::string>& args)
{
    // The message is the line for standard error unless the exception turns out to concern a file;
    // then file and reason replace it below.
    std::string line = e.Message;
    std::cout << "{\"error\": {\"message\": " << Text(e.Message);
    // The casts give null when the exception is not of that type. The tests are independent of
    // each other, so an exception that is of several of these types adds the fields of each.
    if (const EOrv32LogException* l = dynamic_cast<const EOrv32LogException*>(&e))
        std::cout << ", \"kind\": " << l->GetLogKind() << ", \"code\": " << l->m_LogCode;
    if (const EOrv32Exception* n = dynamic_cast<const EOrv32Exception*>(&e))
        std::cout << ", \"number\": " << n->GetNumber();
    // The file the library could not open or read, and why.
    if (const EOrv32FileException* f = dynamic_cast<const EOrv32FileException*>(&e)) {
        // The args are the words after the command, and a cut name can be completed only from
        // them. FileReason needs the completed path, since it looks at the file itself.
        const std::string file = WholeName(f->GetFileName(), args);
        std::cout << ", \"file\": " << Text(file);
        const std::string reason = FileReason(file, f->GetOsError());
        // The JSON gets number and reason only when the library kept an error number. The line on
        // standard error uses the reason even without one, for instance when the file has gone
        // missing.
        if (f->GetOsError() != 0)
            std::cout << ", \"osError\": " << f->GetOsError() << ", \"reason\": " << Text(reason);
        line = file + ": " + (reason.empty() ? e.Message : reason);
    }
    std::cout << "}}\n";
    // Flushed before the line on standard error, so that the JSON comes first when both streams go
    // to the same place.
    std::cout.flush();
    std::cerr << "corvane_pqprobe: " << line << "\n";
}

void PrintOffset(std::ostream& out, const TPqConfig& cfg, bool has,
                 const OffsetMap& (TPqConfig::*map)() const, const TPqChannel* c)
{
    // The getter is passed as a member pointer so that it is called only when the configuration
    // has that map; an absent map prints null, which a reader can tell from an offset of 0.
    if (!has)
        out << "null";
    else
        out << (cfg.*map)().GetOffset(c);
}

bool Exists(const std::string& path)
{
    struct stat st;
    // stat succeeds for directories as well as files, which IsKiteFolder relies on for Config.
    return ::stat(platform::win32::ResolvePath(path).c_str(), &st) == 0;
}

// A Kite download folder holds the configuration set, a Wren one "param_s".
bool IsKiteFolder(const std::string& folder)
{
    // Both conditions must hold: a folder with param_s counts as Wren even if it also has Config,
    // and so does a folder with neither.
    return !Exists(platform::win32::JoinPath(folder, "param_s")) &&
           Exists(platform::win32::JoinPath(folder, "Config"));
}

// The Kite configuration of a folder, read with the header words of the
// periodic file (none when it cannot be read).
std::unique_ptr<TPqConfigKite> ReadKite(const std::string& folder, const std::string& file, int16_t unit,
                                        uint8_t& net)
{
    // The configuration comes first because the file information is built on it. ReadData is tried
    // only when the file exists, and a missing file or a failed read passes null to ReadParameters
    // instead of stopping.
    std::unique_ptr<TPqConfigKite> cfg(new TPqConfigKite(unit, folder, ""));
    TRecordingFileInfo info(file, cfg.get());
    const bool haveInfo = Exists(file) && info.ReadData();
    cfg->ReadParameters(net, haveInfo ? &info : nullptr);
    return cfg;
}

int Config(const std::string& folder, int16_t unit)
{
    std::unique_ptr<TPqConfig> owned;
    // For a Kite folder only net is handed to the reader, so the harmonic count and the last start
    // are printed as 0.
    uint8_t net = 0, harmonics = 0;
    uint8_t cards = 0;
    double last = 0;
    if (IsKiteFolder(folder)) {
        owned = ReadKite(folder, platform::win32::ResolvePath(platform::win32::JoinPath(folder, "tmpPq.p")),
                         unit, net);
        // The card count of a Kite set is the number of different card numbers among its channels:
        // cards 0, 0 and 1 give 2. For a Wren folder ReadConfigurations returns it.
        std::set<uint8_t> used;
        for (const TPqChannel* c : owned->GetChannels())
            used.insert(c->GetPqCard());
        cards = static_cast<uint8_t>(used.size());
    } else {
        // The raw pointer is kept beside the owner because ReadConfigurations is called on the
        // Wren class. The owner takes the object before that call, so it is freed if the call
        // throws.
        TPqConfigWren* wren = new TPqConfigWren(folder);
        owned.reset(wren);
        TLogEvent event(75);
        cards = wren->ReadConfigurations(folder, event, net, harmonics, last);
    }
    // From here both kinds go through the base class; what differs is found by dynamic_cast.
    const TPqConfig& cfg = *owned;
    // Kite: the frequency in hertz; Wren: the parameter file's character.
    const std::string netText = dynamic_cast<const TPqConfigKite*>(&cfg) != nullptr
                                    ? std::to_string(net)
                                    : Text(std::string(1, char(net ? net : ' ')));
    // Everything is collected in a string and printed at the end. If a getter throws halfway,
    // standard output holds only the error object that main prints, not a broken piece of this
    // one.
    std::ostringstream out;
    // The byte-sized counts are cast to unsigned here and below; a uint8_t would go into the
    // stream as a character.
    out << "{\"cards\": " << unsigned(cards) << ", \"netFrequency\": " << netText
        << ", \"harmonicCount\": " << unsigned(harmonics) << ", \"lastStart\": " << Number(last)
        << ",\n \"versions\": [";
    for (size_t i = 0; i < cfg.GetConfigVersions().size(); ++i)
        out << (i ? ", " : "") << cfg.GetConfigVersions()[i];
    out << "],\n \"channels\": [";
    size_t index = 0;
    for (const TPqChannel* c : cfg.GetChannels()) {
        // The input name comes from a different method for each kind of channel, and a channel of
        // neither kind keeps an empty name.
        const TPqChannelWren* w = dynamic_cast<const TPqChannelWren*>(c);
        const TPqChannelKite* k = dynamic_cast<const TPqChannelKite*>(c);
        std::string name;
        if (w)
            w->GetInputName(0, name);
        if (k)
            name = k->GetPhysicalChannelName();
        out << (index ? ",\n  " : "\n  ") << "{\"index\": " << index
            << ", \"card\": " << unsigned(c->GetPqCard()) << ", \"circuit\": " << c->GetCircuit()
            << ", \"phase\": " << unsigned(c->GetPhase()) << ", \"kind\": " << Text(ChannelText(*c))
            << ", \"type\": " << c->GetChannelType() << ", \"quantity\": " << c->GetQuantityType()
            << ", \"unit\": " << c->GetUnit() << ", \"rank\": " << unsigned(c->GetHarmonicRank())
            << ", \"quantityId\": " << c->GetQuantityId() << ", \"reference\": " << Number(c->GetReference())
            << ", \"gain\": " << Number(c->GetGain()) << ", \"offset\": " << Number(c->GetOffset())
            << ", \"input\": " << Text(name) << ", \"inputs\": [" << unsigned(c->GetInputOfPhase(0)) << ", "
            << unsigned(c->GetInputOfPhase(1)) << ", " << unsigned(c->GetInputOfPhase(2))
            << "], \"offsets\": {\"tenMinute\": ";
        ++index;
        // Each of the three maps is asked for separately, so a channel can show a number for one
        // kind of data and null for another.
        PrintOffset(out, cfg, cfg.Has10MinOffsetMap(), &TPqConfig::Get10MinOffsetMap, c);
        out << ", \"statistic\": ";
        PrintOffset(out, cfg, cfg.HasStatOffsetMap(), &TPqConfig::GetStatOffsetMap, c);
        out << ", \"histogram\": ";
        PrintOffset(out, cfg, cfg.HasHistoOffsetMap(), &TPqConfig::GetHistoOffsetMap, c);
        out << "}}";
    }
    out << "],\n \"circuits\": [";
    bool firstCircuit = true;
    // Circuits without physical channels are listed too, with an empty list of inputs if they have
    // none; the used flag is the configuration's own and is not derived from that list.
    for (const auto& circuit : cfg.GetCircuits()) {
        out << (firstCircuit ? "\n  " : ",\n  ") << "{\"number\": " << circuit.first
            << ", \"used\": " << (circuit.second.hasPhysicalChannels ? "true" : "false") << ", \"inputs\": [";
        firstCircuit = false;
        bool first = true;
        for (const auto& p : circuit.second.physicalChannels) {
            const TPhysicalChannel& ph = p.second;
            out << (first ? "" : ", ") << "{\"key\": " << Text(p.first) << ", \"index\": " << ph.index
                << ", \"kind\": " << ph.kind << ", \"name\": " << Text(ph.name)
                << ", \"reference\": " << Number(ph.reference)
                << ", \"fullScaleValue\": " << Number(ph.fullScaleValue)
                << ", \"fullScale\": " << Number(ph.fullScale) << ", \"offset\": " << Number(ph.offset)
                << ", \"ratio\": " << Number(ph.ratio) << "}";
            first = false;
        }
        out << "]}";
    }
    out << "]}\n";
    std::cout << out.str();
    return 0;
}

int Periodic(const std::string& folder, const std::string& file, double from, double to, double bias,
             int16_t unit)
{
    std::unique_ptr<TPqConfig> owned;
    uint8_t net = 0, harmonics = 0;
    double last = 0;
    if (IsKiteFolder(folder)) {
        owned = ReadKite(folder, file, unit, net);
    } else {
        TPqConfigWren* wren = new TPqConfigWren(folder);
        // Same order as in Config: the owner takes the object before the read that may throw.
        owned.reset(wren);
        TLogEvent event(75);
        wren->ReadConfigurations(folder, event, net, harmonics, last);
    }
    TPqConfig& cfg = *owned;
    // Maps each channel to its position, the key under which its data are printed. The size is
    // taken before the entry is added, so the first channel gets 0, the second 1, as in the index
    // of the config command.
    std::map<const TPqChannel*, size_t> index;
    for (const TPqChannel* c : cfg.GetChannels())
        index.emplace(c, index.size());

    // The three readers get the same file, dates, bias and configuration, and the data they return
    // are keyed by the configuration's channel pointers. The configuration must therefore outlive
    // them and its channel list must not change meanwhile.
    TRecordingData data(file, from, to, bias, &cfg);
    const bool read = data.ReadData();
    TStatisticData stat(file, from, to, bias, &cfg);
    // Each read is tried only if the one before it succeeded. If the first fails, all three flags
    // are false and the later readers were not asked to read.
    const bool statRead = read && stat.ReadData();
    TCPFData histo(file, from, to, bias, &cfg);
    const bool histoRead = statRead && histo.ReadData();

    std::ostringstream out;
    // A failed read does not stop the output: the flags come first, then whatever values the
    // readers hold.
    out << "{\"read\": [" << (read ? "true" : "false") << ", " << (statRead ? "true" : "false") << ", "
        << (histoRead ? "true" : "false") << "], \"readError\": "
        << (data.HasReadError() || stat.HasReadError() || histo.HasReadError() ? "true" : "false")
        << ", \"incomplete\": "
        << (data.IsIncomplete() || stat.IsIncomplete() || histo.IsIncomplete() ? "true" : "false")
        << ",\n \"values\": {";
    // Channels in configuration order.
    bool first = true;
    for (const TPqChannel* c : cfg.GetChannels()) {
        // A channel without an entry is left out, so the keys may have gaps: with data for
        // positions 0 and 2 only, the keys are "0" and "2". An entry with no values prints an
        // empty list.
        const auto it = data.values.find(c);
        if (it == data.values.end())
            continue;
        out << (first ? "\n  " : ",\n  ") << Text(std::to_string(index[c])) << ": [";
        first = false;
        for (size_t i = 0; i < it->second.size(); ++i) {
            // Each value is a triple of time, value and flag.
            const TValueInfo& v = it->second[i];
            out << (i ? ", " : "") << "[" << Number(v.time) << ", " << Number(v.value) << ", "
                << unsigned(v.flag) << "]";
        }
        out << "]";
    }
    out << "},\n \"pairs\": {";
    first = true;
    for (const TPqChannel* c : cfg.GetChannels()) {
        const auto it = stat.values.find(c);
        if (it == stat.values.end())
            continue;
        out << (first ? "\n  " : ",\n  ") << Text(std::to_string(index[c])) << ": [";
        first = false;
        for (size_t i = 0; i < it->second.size(); ++i) {
            // Each entry joins two values, written as four numbers: time and value of the first,
            // then time and value of the second.
            const auto& p = it->second[i];
            out << (i ? ", " : "") << "[" << Number(p.first.time) << ", " << Number(p.first.value) << ", "
                << Number(p.second.time) << ", " << Number(p.second.value) << "]";
        }
        out << "]";
    }
    out << "},\n \"histograms\": {";
    first = true;
    for (const TPqChannel* c : cfg.GetChannels()) {
        const auto it = histo.values.find(c);
        if (it == histo.values.end())
            continue;
        out << (first ? "\n  " : ",\n  ") << Text(std::to_string(index[c])) << ": [";
        first = false;
        for (size_t i = 0; i < it->second.size(); ++i) {
            // A channel may have several histograms, each with its date; a class is written as
            // lower bound, upper bound and count.
            const THisto& h = it->second[i];
            out << (i ? ", " : "") << "{\"date\": " << Number(h.date) << ", \"classes\": [";
            for (size_t k = 0; k < h.classes.size(); ++k)
                out << (k ? ", " : "") << "[" << Number(h.classes[k].lower) << ", "
                    << Number(h.classes[k].upper) << ", " << h.classes[k].count << "]";
            out << "]}";
        }
        out << "]";
    }
    out << "},\n \"startTime\": " << Number(histo.GetStartTime()) << "}\n";
    std::cout << out.str();
    // Status 0 needs all three reads. With status 1 the JSON has still been printed, unlike after
    // an exception, where only an error object appears.
    return read && statRead && histoRead ? 0 : 1;
}

std::string Bool(bool v)
{
    // A stream prints a bool as 1 or 0 by default, and JSON wants the words.
    return v ? "true" : "false";
}

// The events of FILE (default FOLDER/tmppq.e) read with the configuration of
// FOLDER: the reader's outcome and every event's description and feature.
int Events(const std::vector<std::string>& args)
{
    // Status 2 is the sign to main that the arguments were wrong; main then prints the message, so
    // nothing is printed here.
    if (args.empty())
        return 2;
    const std::string folder = args[0];
    std::string file = platform::win32::ResolvePath(folder + "/tmppq.e");
    // These bounds apply when --from or --to is not given; the two can be set independently,
    // unlike the FROM TO pair of the periodic command.
    double from = 0.0, to = 1.0e9;
    int32_t bias = 0;
    int16_t unit = 1;
    bool filter = false;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> keep;
    // After the folder the arguments are read as pairs of option and value. An option left without
    // a value, or an unknown one, ends the command with status 2 before any file is read.
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return 2;
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--file")
            file = value;
        else if (key == "--from")
            from = std::strtod(value.c_str(), nullptr);
        else if (key == "--to")
            to = std::strtod(value.c_str(), nullptr);
        else if (key == "--bias")
            bias = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        else if (key == "--unit")
            unit = static_cast<int16_t>(std::strtol(value.c_str(), nullptr, 10));
        else if (key == "--keep") {
            // Each --keep adds one name, so the option may be repeated. The separate flag records
            // that a filter was asked for; without it all events stay.
            filter = true;
            HarlVontar::vtq_MeasurementPoint_t point;
            point.Name = value;
            keep.push_back(point);
        } else
            return 2;
    }
    // A Kite folder: its configuration set, with the periodic file's
    // information when there is one; a Wren folder: its card files.
    std::unique_ptr<TPqConfig> owned;
    // The type must match the configuration that is read, since the event reader is given both.
    int32_t type = ORV_TYPE_WREN;
    if (IsKiteFolder(folder)) {
        uint8_t net = 0;
        owned = ReadKite(folder, platform::win32::ResolvePath(platform::win32::JoinPath(folder, "tmpPq.p")),
                         unit, net);
        type = ORV_TYPE_KITE;
    } else {
        TPqConfigWren* wren = new TPqConfigWren(folder);
        owned.reset(wren);
        TLogEvent event(75);
        uint8_t net = 0, harmonics = 0;
        double last = 0;
        wren->ReadConfigurations(folder, event, net, harmonics, last);
    }
    TPqConfig& cfg = *owned;
    TPQEvents reader(bias, from, to, type);
    bool flag = false;
    // The configuration must be read before this call, and it is passed on for the reader to use.
    // A false result does not end the command: the lists, the error code and the last date are
    // still printed.
    const bool result = reader.ReadEvents(file, 0, cfg, &flag);
    TPQEventsLists& lists = reader.GetLists();
    // The filter has to run before the count is taken below, because the arrays and the loop over
    // the events are sized by that count.
    if (filter)
        lists.KeepMeasurementPoints(static_cast<int>(keep.size()), keep.data());
    TMpInfo mp;
    // The measurement points come from the configuration's circuits, not from the event file, and
    // must be built before GetEventFeatures uses them.
    mp.BuildFromConfiguration(cfg.GetCircuits());
    const int count = lists.GetEventCount();
    // One feature and one point number per event, so that entry i of both arrays belongs to event
    // i. GetEventFeatures gets the same count as the limit of the arrays.
    std::vector<EventFeature> features(static_cast<size_t>(count));
    std::vector<int32_t> points(static_cast<size_t>(count));
    lists.GetEventFeatures(features.data(), mp, points.data(), count);
    std::ostringstream out;
    out << "{\"result\": " << Bool(result) << ", \"fileError\": " << Bool(reader.fileError)
        << ", \"eventFlag\": " << Bool(flag) << ", \"lastDate\": " << Number(reader.lastDate)
        << ", \"errorCode\": " << lists.GetErrorCode() << ", \"count\": " << count << ",\n \"events\": [";
    for (int i = 0; i < count; ++i) {
        HarlVontar::vtq_Event_t e;
        lists.GetEventInfo(e, i);
        // The identifier may have no name; the null pointer is then printed as an empty text,
        // since a std::string must not be built from null.
        const char* category = PqdifIdentifierName(e.DisturbanceCategory);
        const EventFeature& f = features[static_cast<size_t>(i)];
        // The names and the source are fixed character arrays. strnlen stops at the end of the
        // array, so a text that fills it without a terminator is not read past its end.
        out << (i ? ",\n  " : "\n  ") << "{\"time\": " << Number(e.StartDate)
            << ", \"hasDuration\": " << Bool(e.HasDuration) << ", \"duration\": " << Number(e.Duration)
            << ", \"hasValue\": " << Bool(e.HasMagnitude) << ", \"value\": " << Number(e.Magnitude)
            << ", \"secondValue\": " << Number(e.TriggerThreshold) << ", \"direction\": " << e.TriggerType
            << ", \"description\": " << Text(e.Text) << ", \"hasThreeValues\": " << Bool(e.HasExtraValues)
            << ", \"threeValues\": [" << Number(e.ExtraValues[0]) << ", " << Number(e.ExtraValues[1]) << ", "
            << Number(e.ExtraValues[2]) << "], \"hasNames\": " << Bool(e.HasTexts) << ", \"names\": ["
            << Text(std::string(e.Texts[0], strnlen(e.Texts[0], sizeof e.Texts[0]))) << ", "
            << Text(std::string(e.Texts[1], strnlen(e.Texts[1], sizeof e.Texts[1]))) << ", "
            << Text(std::string(e.Texts[2], strnlen(e.Texts[2], sizeof e.Texts[2])))
            << "], \"class\": " << e.ValueA << ", \"edge\": " << e.ValueB
            << ", \"category\": " << Text(category ? category : "") << ", \"source\": "
            << Text(
                   std::string(e.TriggerModuleName, strnlen(e.TriggerModuleName, sizeof e.TriggerModuleName)))
            << ",\n   \"feature\": {\"quantity\": " << f.quantityCode << ", \"phase\": " << f.phaseCode
            << ", \"unit\": " << f.unitCode << ", \"valueType\": " << f.valueTypeCode
            << ", \"interval\": " << Number(f.sampleInterval) << ", \"kind\": " << f.kindCode
            << ", \"reference\": " << Number(f.reference) << "}, \"mp\": " << points[static_cast<size_t>(i)]
            << "}";
    }
    out << "]}\n";
    std::cout << out.str();
    // The status follows the reader's result alone; an empty list of events with a true result is
    // still status 0.
    return result ? 0 : 1;
}

double NumberArg(const char* text, bool& ok)
{
    // The number must fill the whole argument: an empty text leaves end at the start and 12x
    // leaves it on the x, and both clear ok. The flag is only ever cleared here, so one flag can
    // be passed through several calls and tested once.
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    ok = ok && end != text && *end == '\0';
    return v;
}

} // namespace

constexpr const char* kPqProbeUsage =
    "usage: corvane_pqprobe config FOLDER [--unit N]\n"
    "       corvane_pqprobe periodic FOLDER FILE [FROM TO [BIAS]] [--unit N]\n"
    "       corvane_pqprobe kite-config FOLDER [--unit N] [--sensors DIR]\n"
    "       corvane_pqprobe events FOLDER [--file F] [--from D] [--to D] [--bias M] [--unit N] [--keep NAME "
    "...]\n";

constexpr const char* kPqProbeHelp =
    "Prints as JSON what the PQ library reads from a recorder's PQ files:\n"
    "  config       the PQ configuration of FOLDER: a Wren recorder's parameter files\n"
    "               (\"param_s\", \"pqcfgNN.bin\") or a Kite recorder's configuration\n"
    "               set in FOLDER/Config (unit N, default 1): every channel with its\n"
    "               fields, the circuits with their physical channels\n"
    "  periodic     the periodic file FILE read with that configuration over the\n"
    "               days FROM..TO (days since 1899-12-30; default every day), times\n"
    "               moved by BIAS minutes: ten-minute values, statistics, histograms\n"
    "  kite-config  a Kite configuration set with its sensor descriptions (DIR)\n"
    "  events       the PQ event file (default FOLDER/tmppq.e): the reader's result\n"
    "               and per event its description, feature and measurement point;\n"
    "               --keep keeps the events of the named measurement points only\n"
    "A failure is printed as {\"error\": {...}} with its numbers and texts, and\n"
    "told in one line on standard error naming the file and the cause.\n"
    "Exit status: 0 read, 1 something was refused, 2 a wrong command line.\n";

int main(int argc, char** argv)
{
    // Without arguments the command is empty, matches none of the names below and leads to the
    // usage message. The ranges from argv + 2 are used only once a command has matched, so argc is
    // then at least 2; with nothing after the command they are empty.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << kPqProbeUsage << "\n" << kPqProbeHelp;
        return 0;
    }
    try {
        // This command reads its own arguments and reports its own failures, so its status is
        // passed on unchanged.
        if (command == "kite-config")
            return KiteConfigCommand(std::vector<std::string>(argv + 2, argv + argc));
        if (command == "events") {
            // Events reads its options itself, --unit included. On status 2 control goes on past
            // the config and periodic tests, which can't match, to the message at the end.
            const int status = Events(std::vector<std::string>(argv + 2, argv + argc));
            if (status != 2)
                return status;
        }
        // The Kite unit number, anywhere after the command.
        std::vector<std::string> args;
        bool ok = true;
        int16_t unit = 1;
        for (int i = 2; i < argc; ++i) {
            // The option and its value are taken out of the list, so the counts below see only the
            // positional arguments. As the last word it has no value and stays in the list; config
            // FOLDER --unit then has two arguments and is refused.
            if (std::string(argv[i]) == "--unit" && i + 1 < argc)
                unit = static_cast<int16_t>(NumberArg(argv[++i], ok));
            else
                args.push_back(argv[i]);
        }
        const size_t n = args.size();
        if (ok && command == "config" && n == 1)
            return Config(args[0], unit);
        // Three arguments are not accepted, because FROM needs a TO; BIAS can be given only after
        // both. With two arguments the wide default range stands for every day.
        if (ok && command == "periodic" && (n == 2 || n == 4 || n == 5)) {
            const double from = n >= 4 ? NumberArg(args[2].c_str(), ok) : -1.0;
            const double to = n >= 4 ? NumberArg(args[3].c_str(), ok) : 1000000.0;
            const double bias = n == 5 ? NumberArg(args[4].c_str(), ok) : 0.0;
            // Checked again because the dates and the bias were converted after the first test;
            // one bad number leads to the usage message instead of a read.
            if (ok)
                return Periodic(args[0], args[1], from, to, bias, unit);
        }
    } catch (const EAException& e) {
        // PrintError gets all words after the command, including options and their values, so a
        // path given with --file can also complete a shortened file name.
        PrintError(e, std::vector<std::string>(argv + 2, argv + argc));
        return 1;
    } catch (const std::exception& e) {
        // Other exceptions carry only a text, so the error object has just the message; it is
        // flushed before the line on standard error, as in PrintError.
        std::cout << "{\"error\": {\"message\": " << Text(e.what()) << "}}\n";
        std::cout.flush();
        std::cerr << "corvane_pqprobe: " << e.what() << "\n";
        return 1;
    }
    // Reached when no command ran. kite-config is not in the list because it has already returned
    // with its own message.
    const bool known = command == "config" || command == "periodic" || command == "events";
    std::cerr << "corvane_pqprobe: "
              << (command.empty() ? std::string("no command")
                  : known         ? "wrong arguments of " + command
                                  : "unknown command " + command)
              << "; usage: corvane_pqprobe config|periodic|kite-config|events FOLDER ... (corvane_pqprobe "
                 "--help)\n";
    return 2;
}
