/*
 * Gives the byte width of one value of each physical type.
 */
#include "platform/pqdif/format/PqdifFormat.h"

namespace Mirel::PQDIFAPI {

int PhysicalTypeSize(uint8_t physicalType)
{
    switch (physicalType) {
    case ID_PHYS_TYPE_BOOLEAN1:
    case ID_PHYS_TYPE_CHAR1:
    case ID_PHYS_TYPE_INTEGER1:
    case ID_PHYS_TYPE_UNS_INTEGER1: return 1;
    case ID_PHYS_TYPE_BOOLEAN2:
    case ID_PHYS_TYPE_CHAR2:
    case ID_PHYS_TYPE_INTEGER2:
    case ID_PHYS_TYPE_UNS_INTEGER2: return 2;
    case ID_PHYS_TYPE_BOOLEAN4:
    case ID_PHYS_TYPE_INTEGER4:
    case ID_PHYS_TYPE_UNS_INTEGER4:
    case ID_PHYS_TYPE_REAL4: return 4;
    case ID_PHYS_TYPE_REAL8:
    // The number in the name is the total size, so COMPLEX8 takes 8 bytes, not 16.
    case ID_PHYS_TYPE_COMPLEX8: return 8;
    // Matches the packed PqdifTimestamp_t: 4 bytes of day and 8 of seconds.
    case ID_PHYS_TYPE_TIMESTAMPPQDIF: return 12;
    case ID_PHYS_TYPE_COMPLEX16:
    case ID_PHYS_TYPE_GUID: return 16;
    default: return 0;
    }
}

} // namespace Mirel::PQDIFAPI
