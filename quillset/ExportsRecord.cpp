// Exports of the record family: the record file, its layout and triggers,
// and the calculated record file.
#include "quillset/OrvKite.h"
#include "quillset/Record.h"

using namespace quillset;

extern "C" {

// The record file and the calculated record file are handled by one object but have separate calls
// to open and close them. Closing one through these exports does not call the close of the other.
int _OrvKiteOpenRecordFile(const char* path)
{
    return TheRecord().OpenRecord(path);
}
int _OrvKiteCloseRecordFile(void)
{
    return TheRecord().CloseRecord();
}

// withCalculated goes on as a raw byte, so how values other than 0 and 1 count is settled in
// GetNumChannels.
int _OrvKiteGetRecordNumChannels(int32_t* count, uint8_t withCalculated)
{
    return TheRecord().GetNumChannels(count, withCalculated);
}

int _OrvKiteGetRecordChannel(int32_t index, OrvKiteRecordChannel_t* channel)
{
    return TheRecord().GetChannel(index, channel);
}

int _OrvKiteGetRecordSOrvName(char* buffer, int32_t size)
{
    return TheRecord().GetSOrvName(buffer, size);
}

int _OrvKiteCreateCalcRecordFile(const char* path, int32_t calcChannels, uint8_t infoValue)
{
    return TheRecord().CreateCalc(path, calcChannels, infoValue);
}

int _OrvKiteCloseCalcRecordFile(void)
{
    return TheRecord().CloseCalc();
}
int _OrvKiteAppendCalcRecordInfo(void)
{
    return TheRecord().AppendCalcInfo();
}
int _OrvKiteAppendCalcRecordConfig(void)
{
    return TheRecord().AppendCalcConfig();
}

// channel is not const, so the compiler does not stop the worker from changing the caller's
// structure. A caller that needs its contents afterwards should not count on this signature to
// keep them.
int _OrvKiteAppendCalcRecordChannel(int32_t index, OrvKiteRecordChannel_t* channel)
{
    return TheRecord().AppendCalcChannel(index, channel);
}

int _OrvKiteRecordGetLayout(void* header)
{
    // The cast checks nothing: header must really point to an OrvKiteRecordLayout_t, suitably
    // aligned. A null pointer stays null and reaches the worker as such.
    return TheRecord().GetLayout(static_cast<OrvKiteRecordLayout_t*>(header));
}

int _OrvKiteRecordEnumLayoutPage(uint32_t* cursor, uint8_t mask, void* page)
{
    return TheRecord().EnumLayoutPage(cursor, mask, static_cast<OrvKiteLayoutPage_t*>(page));
}

// kind is converted to char for the worker. Where char is signed, values from 128 up arrive
// negative, while ASCII letters are unaffected.
int _OrvKiteRecordEnumLayoutChannel(uint32_t* cursor, uint8_t kind, void* channel)
{
    return TheRecord().EnumLayoutChannel(cursor, static_cast<char>(kind),
                                         static_cast<OrvKiteLayoutChannel_t*>(channel));
}

// There is no output parameter, so the id and any failure answer share the one int result.
int _OrvKiteRecordGetTriggeredChannelID(void)
{
    return TheRecord().GetTriggeredChannelId();
}
int _OrvKiteRecordGetTriggerID(void)
{
    return TheRecord().GetTriggerId();
}

// channelId has 16 bits, so a device id above 65535 would lose its upper part before the worker
// sees it.
int _OrvKiteRecordGetCircuitNamesForChannel(uint16_t channelId, char* buffer, int32_t size)
{
    return TheRecord().GetCircuitNamesForChannel(channelId, buffer, size);
}

// The ids are stored as 16-bit signed values, so the caller's array must have int16_t elements,
// not int.
int _OrvKiteRecordGetCircuitIDs(int16_t* ids, int32_t maximum)
{
    return TheRecord().GetCircuitIds(ids, maximum);
}
int _OrvKiteRecordGetTriggerType(void)
{
    return TheRecord().GetTriggerType();
}
int _OrvKiteRecordGetSynchroState(void)
{
    return TheRecord().GetSynchroState();
}

int _OrvKiteRecordGetTriggeredChannelName(char* buffer, int32_t size)
{
    return TheRecord().GetTriggeredChannelName(buffer, size);
}

// Unlike the triggered channel's name above, this name is chosen by the caller's triggerId.
int _OrvKiteRecordGetTriggerName(uint16_t triggerId, char* buffer, int32_t size)
{
    return TheRecord().GetTriggerName(triggerId, buffer, size);
}

int _OrvKiteRecordGetTriggerWeight(void)
{
    return TheRecord().GetTriggerWeight();
}

} // extern "C"
