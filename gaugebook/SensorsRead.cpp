// Workers of the description store that read and decode the keys of the
// open file: version and date, languages, DSP loads, labels, sensor
// information, channel and parameter descriptions, mode.
#include <cstring>
#include <list>
#include <vector>

#include "gaugebook/ChannelDecode.h"
#include "gaugebook/ComputeEquation.h"
#include "gaugebook/DspLoad.h"
#include "gaugebook/ParamDescr.h"
#include "gaugebook/Release.h"
#include "gaugebook/SensorsDescr.h"
#include "gaugebook/StrDecode.h"
#include "platform/vcl/IniFile.h"

#include <strings.h>

namespace {

// The lines of a sensor's section for its parameters: the section's listing,
// and in its place each range key whose value is empty, which the listing
// leaves out.  Such a key states a float range without limits: the whole
// float range, nothing given.
std::vector<std::string> ParamLines(const TIniFile& ini, const std::string& section)
{
    std::vector<std::string> listed, keys, lines;
    ini.ReadSectionValues(section, listed);
    ini.ReadSection(section, keys);
    size_t next = 0;
    // Both lists are walked in step, with one index into the shorter. For keys A, B, C with B
    // empty, the listing is "A=1", "C=3": A is matched, B does not fit "C=3" and is judged on its
    // own, then C is matched.
    for (const std::string& key : keys) {
        if (next < listed.size()) {
            const std::string& line = listed[next];
            const size_t eq = line.find('=');
            // Comparing the position of '=' with the key length keeps "Param1" from matching a
            // line of "Param10".
            if (eq == key.size() && strncasecmp(line.c_str(), key.c_str(), eq) == 0) {
                lines.push_back(line);
                ++next;
                continue;
            }
        }
        // The descriptor classifies a whole line, so the key gets its '=' back before the test.
        // Empty keys of other kinds are left out.
        TStrParamDescr range(key + "=");
        if (ini.ReadString(section, key, "").empty() && range.IsRangeKey())
            lines.push_back(key + "=");
    }
    // Whatever the walk did not place keeps its order behind.
    lines.insert(lines.end(), listed.begin() + static_cast<std::ptrdiff_t>(next), listed.end());
    return lines;
}

} // namespace

int TSensorsDescr::GetFileVersion(int16_t* major, int16_t* minor, int32_t* date)
{
    // Result 1 is a failure, -1 means a value did not decode, and 0 means both were read.
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64408, SENS_CAUSE_NOT_OPEN, -1);
        return 1;
    }
    int result = 0;
    try {
        // Zeroed before any reading, so an exception leaves zeros and not the caller's old
        // contents. Either pointer may be null.
        if (major)
            *major = 0;
        if (minor)
            *minor = 0;
        // The default makes a missing key read as version 0.0.
        TStrDecode version(m_pIni->ReadString("File", "Version", "0.0"));
        int16_t ma = 0, mi = 0;
        if (version.GetVersion(&ma, &mi) != 0) {
            SetError(SENS_LOG_WARNING, 64404, SENS_CAUSE_DATA, -1);
            result = -1;
        }
        if (major)
            *major = ma;
        if (minor)
            *minor = mi;
    } catch (...) {
        SetError(SENS_LOG_ERROR, 64405, SENS_CAUSE_DATA, -1);
        result = 1;
    }
    // The date has a try block of its own, so it is still delivered when the version could not be
    // read. If both go wrong, the date's error is the one that remains recorded.
    try {
        if (date)
            *date = 0;
        TString text(m_pIni->ReadString("File", "Date", "0/0/0"));
        int32_t time = 0;
        if (text.GetDate(&time) != 0) {
            SetError(SENS_LOG_WARNING, 64406, SENS_CAUSE_DATA, -1);
            result = -1;
        }
        if (date)
            *date = time;
    } catch (...) {
        SetError(SENS_LOG_ERROR, 64407, SENS_CAUSE_DATA, -1);
        return 1;
    }
    return result;
}

int TSensorsDescr::GetTranslationLanguages(char* buf, int size)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64413, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    TStrLanguageList list(m_pIni->ReadString("Translation", "Languages", ""));
    std::list<TString> languages;
    if (list.GetLanguages(&languages) < 0) {
        SetError(SENS_LOG_CALL, 64412, SENS_CAUSE_DATA, -1);
        return -1;
    }
    // Names are stored one behind another, each with its own NUL. Eight bytes hold "enu" and "deu"
    // exactly, 4 + 4, and leave no room for a third.
    if (buf && size > 0) {
        int room = size;
        char* p = buf;
        for (const TString& lang : languages) {
            int n = int(lang.size());
            // A name needs n + 1 bytes, so n equal to room is already too long. It is skipped
            // rather than cut, and a shorter one later in the list may still fit.
            if (n < 1 || n >= room)
                continue;
            std::memcpy(p, lang.data(), size_t(n));
            p[n] = '\0';
            p += n + 1;
            room -= n + 1;
        }
    }
    // Counts the whole list, including names that were not stored, so the result does not tell how
    // many are in the buffer.
    return int(languages.size());
}

int TSensorsDescr::GetGlobalDspLoad(OrvKiteSensGlobalDspLoad_t* rec)
{
    if (!rec)
        return int(sizeof *rec);
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64419, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    static const char* const kKeys[2] = {"SensorInOut10k", "SensorInOut12k"};
    // A missing key keeps its zeros and is no error.
    float values[4] = {0, 0, 0, 0};
    int result = int(sizeof *rec);
    for (int k = 0; k < 2; ++k) {
        std::string value = m_pIni->ReadString("DspLoad", kKeys[k], "");
        if (value.empty())
            continue;
        TStrDspLoadSensorInOut load(value);
        values[2 * k] = load.GetIn();
        values[2 * k + 1] = load.GetOut();
        if (load.IsError()) {
            // The code follows the key's index, 64417 for the first and 64418 for the second, so
            // the order of kKeys must not change alone.
            SetError(SENS_LOG_ERROR, uint16_t(64417 + k), SENS_CAUSE_DATA, -1);
            result = -1;
        }
    }
    // Copied even after a decoding error. The record has to begin with four floats in this order:
    // in and out for 10k, then in and out for 12k.
    std::memcpy(rec, values, sizeof values);
    return result;
}

// Item 0 of the key Label is the label and item 1 the default name; notOpenCode lets each of the
// two callers report its own location.
int TSensorsDescr::TextOfLabel(uint16_t type, int item, char* buf, int len, uint16_t notOpenCode)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, notOpenCode, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    TStrMultiString label(m_pIni->ReadString(SensorSectionName(type), "Label", ""));
    TString text = label.GetQuotedItem(item);
    // Only the label itself is required. A missing default name is returned as an empty text with
    // length 0.
    if (item == 0 && text.empty()) {
        SetError(SENS_LOG_CALL, 64420, SENS_CAUSE_DATA, -1);
        return -1;
    }
    return CopyTextToBuffer(text, buf, len);
}

int TSensorsDescr::GetSensorLabel(uint16_t type, char* buf, int len)
{
    return TextOfLabel(type, 0, buf, len, 64421);
}

int TSensorsDescr::GetSensorDefaultName(uint16_t type, char* buf, int len)
{
    return TextOfLabel(type, 1, buf, len, 64422);
}

int TSensorsDescr::GetSensorInfo(int16_t type, OrvKiteSensInfo_t* rec)
{
    if (!rec)
        return int(sizeof *rec);
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64428, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    const std::string section = SensorSectionName(uint16_t(type));
    auto read = [&](const char* key) { return m_pIni->ReadString(section, key, ""); };
    // Called after a decoder's values have been stored, so a failure leaves the record filled up
    // to and including the failing key. A bad Scale, for instance, leaves Phase set and Circuit
    // untouched.
    auto failed = [&](const TStrDecode& d, uint16_t code) {
        if (!d.IsError())
            return false;
        SetError(SENS_LOG_ERROR, code, SENS_CAUSE_DATA, -1);
        return true;
    };
    TStrChannelDescr first(read("Channel1"));
    // The first channel alone decides whether the whole sensor counts as digital.
    rec->Digital = first.MatchesFlags(ORVKITE_SENS_CHANNEL_DIGITAL) ? 1 : 0;
    rec->Valid = 1;
    rec->SensorType = type;

    TStrSignalType signal(read("SignalType"));
    rec->SignalType = signal.GetType();
    rec->AcDc = signal.GetAcDc();
    if (failed(signal, 64423))
        return -1;

    TStrPhase phase(read("Phase"));
    rec->Phase = phase.GetPhase();
    if (failed(phase, 64424))
        return -1;

    TStrScaling scale(read("Scale"));
    OrvKiteSensUnit_t unit;
    scale.GetUnitRecord(&unit);
    std::memcpy(&rec->Unit, &unit, sizeof unit);
    scale.GetGain(rec->Gain);
    scale.GetOffset(rec->Offset);
    scale.GetNominal(rec->Nominal);
    scale.GetExponent(rec->Exponent);
    if (failed(scale, 64425))
        return -1;

    TStrCircuitSelect circuit(read("Circuit"));
    rec->Circuit = circuit.GetSelect();
    if (failed(circuit, 64426))
        return -1;

    TStrNumPqQuantity quantities(read("NumQuantities"));
    rec->NumQuantities = quantities.GetCounts();
    if (failed(quantities, 64427))
        return -1;
    return int(sizeof *rec);
}

int TSensorsDescr::GetDspLoad(uint16_t type, OrvKiteSensDspLoad_t* rec)
{
    if (!rec)
        return int(sizeof *rec);
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64433, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    static const char* const kKeys[4] = {"DspLoad10k", "DspLoad12k", "DspLoad10ka", "DspLoad12ka"};
    // Entries pair with kKeys by index, so both arrays have to keep the same order.
    OrvKiteSensDspLoadBlock_t* blocks[4] = {&rec->Load10k, &rec->Load12k, &rec->Load10ka, &rec->Load12ka};
    const std::string section = SensorSectionName(type);
    int result = int(sizeof *rec);
    for (int k = 0; k < 4; ++k) {
        OrvKiteSensDspLoadBlock_t block;
        std::memset(&block, 0, sizeof block);
        std::string value = m_pIni->ReadString(section, kKeys[k], "");
        // The first two keys are decoded even when missing, so the decoder judges the empty text.
        // The last two are optional: without a value their block stays zero and no error arises.
        if (k < 2 || !value.empty()) {
            TStrDspLoadSensor load(value);
            float loads[8];
            block.Load = load.GetLoad(k == 1);
            block.Ninth = load.GetNinth();
            load.GetLoads(loads);
            std::memcpy(block.Loads, loads, sizeof loads);
            if (load.IsError()) {
                // Codes run from 64429 to 64432 in key order. The loop goes on after an error, so
                // the remaining blocks are still filled and the last failing key is the one
                // recorded.
                SetError(SENS_LOG_ERROR, uint16_t(64429 + k), SENS_CAUSE_DATA, -1);
                result = -1;
            }
        }
        std::memcpy(blocks[k], &block, sizeof block);
    }
    return result;
}

int TSensorsDescr::GetChannelDescr(uint16_t type, uint16_t channel, OrvKiteSensChannelDescr_t* rec)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64437, SENS_CAUSE_NOT_OPEN, -1);
        return 1;
    }
    try {
        TString key;
        key.SetNumbered("Channel", channel);
        std::string value = m_pIni->ReadString(SensorSectionName(type), key, "");
        // A channel that does not exist gets a code of its own, which the handler below turns into
        // -1; other failures give 1.
        if (value.empty())
            ThrowLogException(0, 64434, SENS_CAUSE_DATA);
        TStrChannelDescr descr(channel, value);
        // With a null record the call only tells whether the channel has a value.
        if (rec && descr.GetChannelDescr(rec))
            ThrowLogException(0, 64435, SENS_CAUSE_DATA);
        return 0;
    } catch (const CLogException& e) {
        SetErrorFromLogException(e);
        return e.GetLocCode() == 64434 ? -1 : 1;
    } catch (...) {
        SetError(SENS_LOG_ERROR, 64436, SENS_CAUSE_DATA, -1);
    }
    return 1;
}

int TSensorsDescr::GetMultChannelDescr(uint16_t type, int filter, OrvKiteSensChannelDescr_t* recs, int max)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64441, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    try {
        std::vector<std::string> lines;
        m_pIni->ReadSectionValues(SensorSectionName(type), lines);
        if (lines.empty())
            ThrowLogException(0, 64438, SENS_CAUSE_DATA);
        int count = 0;
        for (const std::string& line : lines) {
            TStrChannelDescr descr(line);
            // The key is tested on the whole line; TakeValue then moves on to the value, which the
            // flag test needs, so these steps cannot be swapped.
            if (!descr.IsChannelKey())
                continue;
            descr.TakeValue();
            if (!descr.MatchesFlags(uint16_t(filter)))
                continue;
            // Without an array the matching channels are counted but not decoded, so counting can
            // succeed where filling the records fails.
            if (recs) {
                if (count >= max)
                    break;
                // A channel that does not decode ends the whole call with -1, although records
                // before it are already written.
                if (descr.GetChannelDescr(&recs[count]))
                    ThrowLogException(0, 64439, SENS_CAUSE_DATA);
            }
            ++count;
        }
        return count;
    } catch (const CLogException& e) {
        SetErrorFromLogException(e);
    } catch (...) {
        SetError(SENS_LOG_ERROR, 64440, SENS_CAUSE_DATA, -1);
    }
    return -1;
}

int TSensorsDescr::GetMultParamDescr(uint16_t type, OrvKiteSensParamDescr_t* recs, int max)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64455, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    // One row for each kind of line that adds to a parameter: how to recognise it, how to store
    // it, and the codes for a misplaced line and for a value that does not decode.
    struct Modifier {
        bool (TStrParamDescr::*is)();
        bool (TStrParamDescr::*fill)(OrvKiteSensParamDescr_t*);
        uint16_t slotCode, fillCode;
    };
    static const Modifier kModifiers[] = {
        {&TStrParamDescr::IsFormatKey, &TStrParamDescr::FillFormat, 64445, 64444},
        {&TStrParamDescr::IsAssocKey, &TStrParamDescr::FillAssoc, 64447, 64446},
        {&TStrParamDescr::IsRangeKey, &TStrParamDescr::FillRange, 64449, 64448},
        {&TStrParamDescr::IsScaleKey, &TStrParamDescr::FillScale, 64451, 64450},
        {&TStrParamDescr::IsDisplayKey, &TStrParamDescr::FillDisplay, 64453, 64452},
    };
    try {
        // Zeroing the full array first means fields without a line of their own read as zero, as
        // do the records beyond the returned count.
        if (recs && max > 0)
            std::memset(recs, 0, size_t(max) * sizeof *recs);
        const std::vector<std::string> lines = ParamLines(*m_pIni, SensorSectionName(type));
        if (lines.empty())
            ThrowLogException(0, 64442, SENS_CAUSE_DATA);
        int count = 0;
        // Points to the record of the latest base line, to which the following modifier lines are
        // added.
        OrvKiteSensParamDescr_t* current = nullptr;
        for (const std::string& line : lines) {
            TStrParamDescr descr(line);
            if (descr.IsBaseKey()) {
                if (recs) {
                    // The array is found full only at the next base line, so modifiers of the last
                    // accepted parameter have been applied by then.
                    if (count >= max)
                        break;
                    current = &recs[count];
                    descr.TakeValue();
                    if (descr.GetParamDescr(current))
                        ThrowLogException(0, 64443, SENS_CAUSE_DATA);
                }
                ++count;
                continue;
            }
            // The first test that fits takes the line; a line that fits none is ignored.
            for (const Modifier& m : kModifiers) {
                if (!(descr.*m.is)())
                    continue;
                if (recs) {
                    // A modifier must stand behind the base line of its own slot. A range line for
                    // slot 2 that follows the base line of slot 1 ends the call with 64449.
                    if (!current || descr.Slot() != current->bySlot)
                        ThrowLogException(0, m.slotCode, SENS_CAUSE_DATA);
                    descr.TakeValue();
                    if ((descr.*m.fill)(current))
                        ThrowLogException(0, m.fillCode, SENS_CAUSE_DATA);
                }
                break;
            }
        }
        return count;
    } catch (const CLogException& e) {
        SetErrorFromLogException(e);
    } catch (...) {
        SetError(SENS_LOG_ERROR, 64454, SENS_CAUSE_DATA, -1);
    }
    return -1;
}

int TSensorsDescr::GetSensorMode(uint16_t type)
{
    if (!IsOpen()) {
        SetError(SENS_LOG_CALL, 64456, SENS_CAUSE_NOT_OPEN, -1);
        return 0;
    }
    static const char* const kModes[] = {"Phase2Phase", "Phase2N", "All", "AllCurrents"};
    TStrMultiString mode(m_pIni->ReadString(SensorSectionName(type), "Mode", ""));
    TStrDecode word(mode.GetQuotedItem(0));
    // No mode gives 0, the same as an unknown word or a closed store; only the closed store leaves
    // an error record here.
    if (word.empty())
        return 0;
    int32_t k = word.FindKeyword(kModes, 4, false, false);
    // The keyword's index plus one, so "Phase2Phase" gives 1 and "AllCurrents" gives 4.
    return k < 0 ? 0 : k + 1;
}

int SensIsMatchingChannel(const OrvKiteSensChannelDescr_t* rec, const OrvKiteSensChannelProps_t* props,
                          OrvKiteSensChannelCallback_t callback, uintptr_t userValue)
{
    if (!rec || !props)
        return 0;
    // A mask: 8 tests a single bit, while 7 accepts a channel that has any of the three lowest
    // bits. A bus set of 8 thus matches only with OnSensor set.
    const uint8_t busBits = props->OnSensor ? 8 : 7;
    if (!(rec->byBusSet & busBits))
        return 0;
    uint8_t answer = 0;
    if ((rec->wFlags & ORVKITE_SENS_CHANNEL_ANALOG) && !props->Digital) {
        TChannelConditionContext ctx = {props, callback, userValue};
        // A condition that does not parse leaves the answer as it stood; one
        // whose evaluation fails counts as false.
        ComputeConditionText(rec->szCondition, &answer, AnswerChannelCondition, &ctx);
        // Both conditions must hold. The answer is already nonzero here, so a second condition
        // that does not parse keeps the match, while a first one that does not parse leaves it at
        // 0.
        if (answer)
            ComputeConditionText(rec->szCondition2, &answer, AnswerChannelCondition, &ctx);
        if (answer) {
            // A variable of its own, starting at 0, so an exclusion that does not parse excludes
            // nothing.
            uint8_t excluded = 0;
            ComputeConditionText(rec->szExclusion, &excluded, AnswerChannelCondition, &ctx);
            if (excluded)
                answer = 0;
        }
    }
    // Digital channels match by bus and flag alone; their condition texts are not evaluated.
    if ((rec->wFlags & ORVKITE_SENS_CHANNEL_DIGITAL) && props->Digital)
        answer = 1;
    return answer;
}
