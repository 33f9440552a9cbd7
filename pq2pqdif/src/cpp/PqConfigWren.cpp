/*
 * Reads the configuration of a Wren recorder from its folder and decodes the headers of its
 * periodic file. The system record in param_s gives the number of PQ cards; each card's own file
 * then supplies a header, calculated quantities that become channels, and physical inputs that
 * become circuits. One file object and one parser serve all cards, so a card must be closed before
 * the next is opened. Channels come before physical inputs, which take their references from them,
 * and the offset maps are built last from the full list. Failed checks on the files' contents are
 * traced and end in an exception.
 */
#include "pq2pqdif/src/cpp/PqConfigWren.h"

#include "pq2pqdif/src/cpp/OffsetmapWren.h"
#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/parasystLib.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* const kSource = "PqConfigWren";
constexpr short kSystemRecordTag = 60;
// Also the size of the buffer the record is read into, so the check in CountPqCards must come
// before the read.
constexpr int kSystemRecordSize = 122;
constexpr int32_t kHeaderSize = 12;

typedef TPqChannel Q;

// The text goes to the trace only; the exception carries just the three numbers. Since this never
// returns, callers need no return value or else branch after it.
[[noreturn]] void Fail(int kind, int number, int code, const std::string& text)
{
    CORVANE_TRACE('E') << text << " (" << number << ")";
    throw EOrv32LogException(kind, number, code);
}

bool IsVoltageKind(uint8_t kind)
{
    return kind == 1 || kind == 3;
}

// Pads to two digits, so card 3 gives "pqcfg03.bin".
std::string CardFileName(unsigned card)
{
    char name[32];
    std::snprintf(name, sizeof name, "pqcfg%02u.bin", card);
    return name;
}

} // namespace

TPqConfigWren::TPqConfigWren(const std::string& folder_)
    : TPqConfig(folder_), m_CfgFile(&m_DiskSpace), harmonicCount(0)
{
    // Installed before any channel exists, because NewChannel hands each one this raw pointer.
    converter.reset(new ConvertWren);
}

TPqConfigWren::~TPqConfigWren()
{
    CloseConfig();
}

// The frequency and harmonic count handed back are those of the last card. lastStart is only ever
// raised, so the caller must initialise it. With no cards, the outputs stay as they were and no
// offset map is built. folder_ serves only to count the cards; their files are opened in the
// folder given to the constructor.
uint8_t TPqConfigWren::ReadConfigurations(const std::string& folder_, TLogEvent& event, uint8_t& netFrequency,
                                          uint8_t& harmonicCountOut, double& lastStart)
{
    const uint8_t cards = CountPqCards(folder_, event);
    for (uint8_t card = 0; card < cards; ++card) {
        // Copied, because the header behind the returned reference is valid only until
        // CloseConfig.
        const PQ_HEADER header = OpenCardFile(card, event, true);
        netFrequency = static_cast<uint8_t>(header.cNetFrequency);
        harmonicCountOut = harmonicCount;
        System::TDateTime date, time;
        // The year is stored as an offset from 1900, so 105 means 2005. Impossible dates or times,
        // such as 31 February, are refused here.
        if (!Sysutils::TryEncodeDate(static_cast<unsigned short>(1900 + header.byYear), header.byMonth,
                                     header.byDay, date) ||
            !Sysutils::TryEncodeTime(header.byHour, header.byMinute, header.bySecond, 0, time)) {
            Fail(2, 55507, 37,
                 "Invalid start date of PQ card " + std::to_string(card) + ": " +
                     std::to_string(1900 + header.byYear) + "-" + std::to_string(header.byMonth) + "-" +
                     std::to_string(header.byDay) + " " + std::to_string(header.byHour) + ":" +
                     std::to_string(header.byMinute) + ":" + std::to_string(header.bySecond));
        }
        // A TDateTime counts days, with the time of day as the fraction, so the sum is one time
        // stamp: noon adds 0.5.
        const double start = double(date) + double(time);
        ReadChannels(header);
        ReadPhysicalChannels(header.byBoard);
        // Rebuilt after each card over the channels of all cards so far, so the maps left after
        // the last card cover the whole list. Map references taken earlier end here.
        OffsetMap10MinBlockPtr.reset(new OffsetMap10minBlockWren(channels));
        OffsetMapStatBlockPtr.reset(new OffsetMapStatBlockWren(channels));
        OffsetMapHistoBlockPtr.reset(new OffsetMapHistoBlockWren(channels));
        setStartDates.push_back(start);
        if (lastStart < start)
            lastStart = start;
        CloseConfig();
    }
    return cards;
}

uint8_t TPqConfigWren::CountPqCards(const std::string& folder_, TLogEvent& event)
{
    const std::string path = platform::win32::ResolvePath(platform::win32::JoinPath(folder_, "param_s"));
    TDiskSpace space;
    TOrvcomFile file(&space);
    OpenFileRetry(file, path.c_str(), true, event, nullptr);
    // The end of the file ends the walk like the end tag.
    file.SetExceptions(false);
    const int length = SeekTaggedRecord(file, kSystemRecordTag, 0);
    // From here on, read errors raise again; only the search may run into the end of the file
    // quietly.
    file.SetExceptions(true);
    if (length <= 0)
        Fail(1, 55515, 27, "No system record in " + path);
    TParamFileSystem system(&file, ORV_TYPE_WREN);
    // ReadSystemRecord is given no buffer size, so a record of another length must be refused
    // before it is copied into the fixed array.
    if (system.GetRecordSize(false) != kSystemRecordSize)
        Fail(0, 55516, 120, "Unexpected size of the system record");
    BYTE record[kSystemRecordSize];
    system.ReadSystemRecord(record, nullptr);
    file.Close();
    const unsigned cards = record[TParamFileSystem::kOffPqSets];
    if (cards > kMaxPqCards)
        Fail(2, 55517, 39, "Too many PQ parameter sets in the system record: " + std::to_string(cards));
    return static_cast<uint8_t>(cards);
}

// Expects no card to be open and leaves this one open, with the parser ready for the record
// readers. Also sets the net frequency and harmonicCount, which ReadChannels relies on.
const PQ_HEADER& TPqConfigWren::OpenCardFile(uint8_t card, TLogEvent& event, bool appendVersion)
{
    const std::string path =
        platform::win32::ResolvePath(platform::win32::JoinPath(folder, CardFileName(card)));
    PQ_ASSERT_TEXT(!m_CfgFile.IsOpen(), "m_CfgFile.m_hFile == INVALID_HANDLE_VALUE", kSource);
    OpenFileRetry(m_CfgFile, path.c_str(), true, event, nullptr);
    m_pParamFilePQ.reset(new TParamFilePQ(&m_CfgFile, nullptr));
    PQ_ASSERT_TEXT(m_pParamFilePQ != nullptr, "m_pParamFilePQ", kSource);
    const PQ_HEADER& header = m_pParamFilePQ->GetHeader(nullptr);
    if (header.cVersion != 'A')
        Fail(2, 55501, 38, "Unknown version of " + path);
    // Only ReadConfigurations asks for this; a card reopened through OpenConfig must not add its
    // version a second time.
    if (appendVersion)
        configVersions.push_back(header.wConfigVersion);
    if (header.byBoard > 2)
        Fail(2, 55502, 39, "Board " + std::to_string(header.byBoard) + " out of range in " + path);
    // The card number inside the file must agree with the one in its name, as channels are later
    // looked up by card.
    if (header.byParamSet != card)
        Fail(2, 55503, 39,
             "PQ card " + std::to_string(header.byParamSet) + " in the file of card " + std::to_string(card));
    m_byNetFrequency = static_cast<uint8_t>(header.cNetFrequency);
    // The characters stand for their codes: '2' is 50 and '<' is 60, the net frequency in hertz.
    if (m_byNetFrequency != '2' && m_byNetFrequency != '<')
        Fail(2, 55505, 23, "Unknown net frequency in " + path);
    // Comes after the frequency check, since GetHarmonicCount takes everything but '2' as 60 Hz.
    harmonicCount = GetHarmonicCount(header.cNetFrequency, header.wSamplingRate);
    return header;
}

// The number of ranks, counted from 0, that ReadChannels makes for a harmonic quantity. A rate of
// 6000 gives 40 at 50 Hz and 35 at 60 Hz; the two highest rates give 50 at either frequency.
uint8_t TPqConfigWren::GetHarmonicCount(char netFrequency, uint16_t samplingRate)
{
    const bool fifty = netFrequency == '2';
    switch (samplingRate) {
    case 4000: return fifty ? 30 : 25;
    case 5000: return fifty ? 35 : 30;
    case 6000: return fifty ? 40 : 35;
    case 9000:
    case 10000: return 50;
    default: Fail(2, 55545, 23, "Unsupported sampling rate " + std::to_string(samplingRate));
    }
}

// Leaves the card open so that GetChannelOfCalcQuantity can query its records; the caller ends
// this with CloseConfig.
const void* TPqConfigWren::OpenConfig(uint8_t card, TLogEvent& event)
{
    return &OpenCardFile(card, event, false);
}

// May be called with nothing open, as the destructor does after a complete read.
void TPqConfigWren::CloseConfig()
{
    if (m_CfgFile.IsOpen())
        m_CfgFile.Close();
    m_pParamFilePQ.reset();
}

TPqChannelWren* TPqConfigWren::NewChannel(const PQ_CALC_QUANTITY& record, const PQ_HEADER& header)
{
    TPqChannelWren* channel = new TPqChannelWren(converter.get());
    // The list size before insertion, so positions run 0, 1, 2 and on across all cards. It is set
    // before the channel can become a key in any offset map, whose order depends on it.
    channel->SetPosition(static_cast<uint32_t>(channels.size()));
    // From here the list owns the channel, so it is still deleted with the configuration if Setup
    // throws.
    channels.push_back(channel);
    channel->Setup(record, header.byBoard, header.byParamSet, m_byNetFrequency);
    return channel;
}

void TPqConfigWren::ReadChannels(const PQ_HEADER& header)
{
    std::vector<PQ_CALC_QUANTITY> records;
    PQ_CALC_QUANTITY q{};
    while (m_pParamFilePQ->GetNextCalcQuantity(&q, nullptr))
        records.push_back(q);
    for (const PQ_CALC_QUANTITY& r : records) {
        // Checked before any channel is made from the record, so a refused record leaves none
        // behind.
        CheckCalcQuantity(r);
        const uint8_t kind = r.aInputs[0].byInputKind;
        const PqChannelType byKind = kind == 2 ? CURRENT : VOLTAGE;
        switch (r.byQuantityCode) {
        case 1: {
            // A zero flag gives three channels for one record: the first keeps the type from
            // Setup, the second becomes the minimum and the third the maximum. Any other value
            // gives the first alone.
            const int count = header.dwMinMax == 0 ? 3 : 1;
            CORVANE_TRACE('D') << "number of RMS Quantity : " << count << "[ flag : " << header.dwMinMax
                               << "]";
            for (int i = 0; i < count; ++i) {
                TPqChannelWren* c = NewChannel(r, header);
                c->SetChannelType(byKind);
                if (i == 1)
                    c->SetQuantityType(Q::IDQ_RMS_MIN);
                else if (i == 2)
                    c->SetQuantityType(Q::IDQ_RMS_MAX);
            }
            break;
        }
        case 2: NewChannel(r, header)->SetChannelType(VOLTAGE); break;
        case 3:
        case 4:
            // One channel per rank from 0 to harmonicCount - 1, so a count of 40 ends at rank 39.
            // All share the record and differ by rank.
            for (unsigned i = 0; i < harmonicCount; ++i) {
                TPqChannelWren* c = NewChannel(r, header);
                c->SetChannelType(byKind);
                c->SetRank(static_cast<uint8_t>(i));
            }
            break;
        case 5: NewChannel(r, header)->SetChannelType(byKind); break;
        // One flicker record feeds two channels; the second is switched to the long-term quantity
        // after Setup.
        case 6: {
            NewChannel(r, header)->SetChannelType(VOLTAGE);
            TPqChannelWren* c = NewChannel(r, header);
            c->SetChannelType(VOLTAGE);
            c->SetQuantityType(Q::IDQ_LONG_FLKR);
            break;
        }
        case 11:
        case 12:
        case 13: {
            TPqChannelWren* c = NewChannel(r, header);
            c->SetChannelType(POWER);
            c->SetInput(1, r.aInputs[1].byInputCode);
            break;
        }
        case 14: NewChannel(r, header)->SetChannelType(POWER); break;
        case 21:
        case 22:
        case 23:
        case 24: {
            TPqChannelWren* c = NewChannel(r, header);
            c->SetChannelType(kind == 2 ? CURRENT_SEQ : VOLTAGE_SEQ);
            // A sequence spans three inputs and belongs to no single phase; with phase 0 and a
            // sequence type, GetSeriesPhase gives -1.
            c->SetPhase(0);
            c->SetInput(1, r.aInputs[1].byInputCode);
            c->SetInput(2, r.aInputs[2].byInputCode);
            break;
        }
        // A record with any other code that passed the check makes no channel and raises nothing.
        default: break;
        }
    }
}

// Throws at the first rule a record breaks, so the order of the tests decides which number is
// reported for a record with several faults.
void TPqConfigWren::CheckCalcQuantity(const PQ_CALC_QUANTITY& r)
{
    const int32_t q = QuantityTypeOfCode(r.byQuantityCode);
    const uint8_t unit = r.byUnit;
    const uint8_t k0 = r.aInputs[0].byInputKind, k1 = r.aInputs[1].byInputKind, k2 = r.aInputs[2].byInputKind;
    const std::string id = " of calculated quantity " + std::to_string(r.wId);
    // Phases 0 to 3 are the ones GetSeriesPhase can translate later.
    if (r.aInputs[0].byPhase > 3)
        Fail(2, 55510, 1322, "Phase out of range" + id);
    // Stricter than IsVoltageKind: kind 1 is refused for a frequency.
    if (q == Q::IDQ_FREQUENCY && k0 != 3)
        Fail(2, 55512, 1322, "Frequency not on a voltage input" + id);
    if (q == Q::IDQ_FREQUENCY && unit != HERTZ)
        Fail(2, 55513, 1323, "Frequency not in hertz" + id);
    // Frequency must come in format 0, everything else in format 2.
    if (r.byValueFormat != (q == Q::IDQ_FREQUENCY ? 0 : 2))
        Fail(2, 55511, 1323, "Unexpected value format" + id);
    if (q == Q::IDQ_RMS || q == Q::IDQ_HARM || q == Q::IDQ_IHARM || q == Q::IDQ_THD) {
        if (k0 == 2) {
            // The distortion factor is a ratio and must be in percent; the other three carry the
            // unit of their input, amps here and volts below.
            if (unit != (q == Q::IDQ_THD ? PERCENT : AMPS))
                Fail(2, 55515, 1323, "Current quantity in another unit" + id);
        } else if (IsVoltageKind(k0)) {
            if (unit != (q == Q::IDQ_THD ? PERCENT : VOLTS))
                Fail(2, 55516, 1323, "Voltage quantity in another unit" + id);
        } else {
            Fail(2, 55517, 1322, "Quantity on an input of unknown kind" + id);
        }
    }
    if ((q == Q::IDQ_SIGNAL && unit != VOLTS) || (q == Q::IDQ_SHRT_FLKR && unit != PERUNIT))
        Fail(2, 55519, 1323, "Signal or flicker in another unit" + id);
    // Range test on the enumerators: it relies on P, Q, S, PF and QPINTG being 11 to 15 without a
    // gap. The sequence test below relies in the same way on 21 to 24.
    const bool power = q >= Q::IDQ_P && q <= Q::IDQ_QPINTG;
    if (power && r.aInputs[1].byInputCode == r.aInputs[0].byInputCode)
        Fail(2, 55522, 1322, "Power on one input" + id);
    if (q == Q::IDQ_P && unit != WATTS)
        Fail(2, 55523, 1323, "Active power not in watts" + id);
    if (q == Q::IDQ_Q && unit != VARS)
        Fail(2, 55524, 1323, "Reactive power not in vars" + id);
    if (q == Q::IDQ_S && unit != VA)
        Fail(2, 55525, 1323, "Apparent power not in VA" + id);
    if (q == Q::IDQ_PF && unit != PERUNIT)
        Fail(2, 55526, 1323, "Power factor not per unit" + id);
    if (q == Q::IDQ_QPINTG && unit != WATTHOURS)
        Fail(2, 55527, 1323, "Energy not in watt hours" + id);
    if (power && (k1 < 1 || k1 > 3))
        Fail(2, 55528, 1322, "Power without a second input" + id);
    if (q >= Q::IDQ_SPOS && q <= Q::IDQ_S2S1) {
        // Kinds 1 and 3 may be mixed within a voltage sequence, but voltage and current may not.
        // S2S1 is a ratio, hence percent.
        if (IsVoltageKind(k0) && IsVoltageKind(k1) && IsVoltageKind(k2)) {
            if (unit != (q == Q::IDQ_S2S1 ? PERCENT : VOLTS))
                Fail(2, 55530, 1323, "Voltage sequence in another unit" + id);
        } else if (k0 == 2 && k1 == 2 && k2 == 2) {
            if (unit != (q == Q::IDQ_S2S1 ? PERCENT : AMPS))
                Fail(2, 55531, 1323, "Current sequence in another unit" + id);
        } else {
            Fail(2, 55532, 1322, "Sequence over inputs of mixed kinds" + id);
        }
        if (r.aInputs[0].byInputCode == r.aInputs[1].byInputCode ||
            r.aInputs[0].byInputCode == r.aInputs[2].byInputCode)
            Fail(2, 55535, 1322, "Sequence on repeated inputs" + id);
    }
}

// Works in two passes: the first stores the physical inputs with references taken from the RMS
// channels, the second hands those references to the harmonic channels. The second pass needs the
// circuits the first one filled.
void TPqConfigWren::ReadPhysicalChannels(uint8_t board)
{
    PQ_PHYS_CHANNEL entry{};
    while (m_pParamFilePQ->GetNextPhysicalChannel(&entry, nullptr)) {
        if (entry.byCircuit == 0)
            continue;
        TPhysicalChannel p;
        p.circuitId = 0;
        // Phases count from 1 and indexes from 0, so phase 1 becomes index 0 and the key "VL1" or
        // "IL1".
        p.index = int32_t(entry.byPhase) - 1;
        p.kind = entry.byInputKind;
        p.name = MakeInputName(board, entry.byInputCode);
        p.reference = 0.0f;
        p.fullScaleValue = 32766.0f;
        p.fullScale = 1.0f;
        p.offset = 0.0f;
        p.exponent = 0;
        p.ratio = 0.0f;
        // Looks for the plain RMS channel on the same input, matched by name. If several match,
        // the last one in the list wins; if none does, reference and offset stay 0.
        for (TPqChannel* c : channels) {
            const TPqChannelWren* PChannel = dynamic_cast<const TPqChannelWren*>(c);
            PQ_ASSERT(PChannel, kSource);
            std::string name;
            if (PChannel->GetQuantityType() == Q::IDQ_RMS && PChannel->GetInputName(0, name) &&
                name == p.name) {
                // The channel's reference scaled to the input: 100 with gain 2 and offset 5 gives
                // 205.
                p.reference = PChannel->GetReference() * PChannel->GetGain() + PChannel->GetOffset();
                p.offset = PChannel->GetOffset();
            }
        }
        circuits[entry.byCircuit].AddPhysicalChannel(p);
    }
    for (TPqChannel* c : channels) {
        TPqChannelWren* PChannel = dynamic_cast<TPqChannelWren*>(c);
        PQ_ASSERT(PChannel, kSource);
        const int32_t q = PChannel->GetQuantityType();
        if (q != Q::IDQ_HARM && q != Q::IDQ_IHARM)
            continue;
        // A harmonic without a phase has no input of its own to refer to.
        const uint8_t phase = PChannel->GetPhase();
        if (phase < 1 || phase > 3)
            continue;
        // Worked on as a copy, because GetPhasePhysicalChannel inserts a default record for a
        // missing input, and that must not enter the stored circuit. In that case the harmonic
        // gets the reference 0.
        TCircuit circuit = circuits[PChannel->GetCircuit()];
        // Maps to the 0 to 5 index of GetPhasePhysicalChannel: phase 2 gives 1 (VL2) for voltage
        // and 4 (IL2) for current.
        const int idx = PChannel->GetChannelType() == VOLTAGE ? phase - 1 : phase + 2;
        PChannel->SetReference(GetPhasePhysicalChannel(circuit, idx).reference);
    }
}

int32_t TPqConfigWren::GetDayHeaderSize() const
{
    return kHeaderSize;
}

DayDataHeader TPqConfigWren::DecodeDayHeader(const uint8_t* raw, uint32_t size) const
{
    if (size < uint32_t(kHeaderSize)) {
        CORVANE_TRACE('E') << "Invalid DayDataHeader size for Orv Wren File";
        throw EOrv32LogException(2, 55506, 1323);
    }
    DayDataHeader h;
    // memcpy, because the raw bytes need not be aligned for these types. The fields are taken in
    // the byte order of the host, without the converter.
    std::memcpy(&h.serialNumber, raw + 2, 2);
    std::memcpy(&h.time, raw + 4, 4);
    h.nbCards = raw[8];
    h.error = 0;
    return h;
}

int32_t TPqConfigWren::GetCardHeaderSize() const
{
    return kHeaderSize;
}

// Must use the same offsets as DecodeCardHeader, or the two disagree about where the next card
// starts. On false, the caller's header is left untouched.
bool TPqConfigWren::PeekCardHeader(const uint8_t* raw, uint32_t size, CardHeader& header) const
{
    if (raw == nullptr || size < uint32_t(kHeaderSize))
        return false;
    header = CardHeader();
    std::memcpy(&header.dataLength, raw + 4, 4);
    // A single byte in the file, so at most 255 blocks per card although the field is wider.
    header.nb10MinBlocks = raw[8];
    return true;
}

CardHeader TPqConfigWren::DecodeCardHeader(const uint8_t* raw, uint32_t size) const
{
    if (size < uint32_t(kHeaderSize)) {
        CORVANE_TRACE('E') << "Invalid CardHeader size for Orv Wren File";
        throw EOrv32LogException(2, 55507, 1323);
    }
    CardHeader h;
    h.cardNumber = raw[0];
    std::memcpy(&h.dataLength, raw + 4, 4);
    h.nb10MinBlocks = raw[8];
    return h;
}

// Goes from sensor id to calculated quantity to channel, and needs the card opened with OpenConfig
// first. Failed lookups throw, so a null pointer is never returned.
TPqChannel* TPqConfigWren::GetChannelOfCalcQuantity(uint16_t number, uint8_t card)
{
    PQ_ASSERT_TEXT(m_pParamFilePQ != nullptr, "pParams", kSource);
    // The event names the sensor (its id as it lies in the files); the
    // sensor names the calculated quantity.
    int value = 0;
    if (m_pParamFilePQ->GetSensor(number, &value, nullptr) < 0)
        Fail(2, 55502, 23,
             "No sensor of id " + std::to_string(number) + " on PQ card " + std::to_string(card));
    PQ_CALC_QUANTITY record{};
    if (!m_pParamFilePQ->GetCalcQuantity(value, &record, nullptr))
        Fail(2, 55502, 23,
             "No calculated quantity " + std::to_string(value) + " of sensor " + std::to_string(number));
    const TPqChannelList list(channels);
    for (TPqChannel* c : list) {
        TPqChannelWren* pChannel = dynamic_cast<TPqChannelWren*>(c);
        PQ_ASSERT(pChannel, kSource);
        // The card is compared as well because the list spans all cards. Where one record made
        // several channels, the first wins: the plain RMS channel, or harmonic rank 0.
        if (pChannel->GetPqCard() == card && pChannel->GetCalcQuantityId() == record.wId)
            return pChannel;
    }
    Fail(0, 55503, 1323,
         "No channel of calculated quantity " + std::to_string(record.wId) + " on PQ card " +
             std::to_string(card));
}
