// The check that the recorder of a link is the order's (TLinkThread's
// RecorderIsTheOrders and its helpers, RecorderCheck.cpp): the failure
// numbers of the status record's own exchange, which the status request
// shares, and the record's size.
#pragma once

// Failure numbers of the status record's exchange ("Init Origin:", "Ask
// Status:", the record's blocks).
enum : int { CTRL_STATUS_ORIGIN = 52564, CTRL_STATUS_ASK = 52565, CTRL_STATUS_RECEIVE = 52566 };

// The recorder's status record (the answer to "Ask Status:", or built from
// the MMS mode and status of a Kite).
constexpr int ORV_STATUS_RECORD_SIZE = 106;

// The temporary in the data folder that a status record (or a status
// collection) comes into.
constexpr const char* kStatusTempName = "tpstatus";
