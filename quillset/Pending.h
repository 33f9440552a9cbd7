// Pending.h - answers of the exports whose family object is not part of this
// build yet (directory, record, consolidated record, logging, status).
//
// How to use: such an export calls PendingOpen (its open: the object cannot
// be created, Cause 1, result 1) or PendingNotOpen (every other call: the
// object is not open, Cause 54, the export's failure value).  Close exports
// answer -1 (nothing was open) and size queries given no buffer answer the
// record size, as they will with the real family.  When a family arrives,
// its Exports<Family>.cpp replaces these calls by its object's workers.
#ifndef QUILLSET_PENDING_H
#define QUILLSET_PENDING_H

#include <cstdint>

#include "quillset/Worker.h"

namespace quillset {

inline int PendingOpen(uint16_t locCode)
{
    RecordError(50, locCode, 1);
    return 1;
}

inline int PendingNotOpen(uint16_t locCode, int failValue)
{
    RecordError(50, locCode, 54);
    return failValue;
}

}  // namespace quillset

#endif
