// DeviceId.h - the Kite device identifier space and terminal-block names.
//
// How to use: GetDeviceType(id, &index) gives the device type code of an
// identifier (0 and index -1 for none); the Is... queries answer 1 or 0 and
// give the index within the range (-1 when false); the DeviceId... range
// routines serve the readers.  Nothing here reads a file or needs an open set.
#ifndef QUILLSET_DEVICEID_H
#define QUILLSET_DEVICEID_H

#include <cstdint>

namespace quillset {

int GetDeviceType(uint32_t id, int32_t* index);
int IsSubOrvId(uint32_t id, int32_t* index);
int IsHardwareBoardId(uint32_t id, int32_t* index);
int IsChannelId(uint32_t id, int32_t* index);
int IsPhysicalChannelId(uint32_t id, int32_t* index);
int IsAnalogChannelId(uint32_t id, int32_t* index);
int IsSensorId(uint32_t id, int32_t* index);
int IsPqCalculatedQuantityId(uint32_t id, int32_t* index);
int IsCircuitId(uint32_t id, int32_t* index);

bool DeviceIdIsChannelRange(uint32_t id);
int DeviceIdChannelIndex(uint32_t id);
bool DeviceIdIsSensorRange(uint32_t id);
int DeviceIdSensorIndex(uint32_t id);
int DeviceIdHardwareBoardIndex(uint32_t id);
int FileTypeSubOrvIndex(uint32_t fileTypeId);

// Name of the terminal block of a terminal code ("12D6"), at most 5
// characters.  Returns false for a code with bits 15 and 14 both set.
bool TerminalBlockName(uint16_t terminalCode, char name[8]);
// The export's worker: count of bytes stored with the NUL (the name's
// length + 1 with no buffer); 0 and the error record for a refused code
// or a buffer of size below 1.
int GetTerminalBlockName(uint16_t terminalCode, char* buffer, int32_t size);

} // namespace quillset

#endif
