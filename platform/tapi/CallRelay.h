// The relay of a connected call's data between the modem and the call's
// handles: reading one side, and the modem's word that the call is over.
#pragma once

#include <cstddef>
#include <string>

namespace platform::tapi {

// What the modem sends when the carrier of a call goes.
constexpr char kLostCarrierText[] = "\r\nNO CARRIER\r";

// Moves what a non-blocking side has into the buffer, until the buffer
// holds limit bytes: false when the side is gone (an error, or the end of
// its data where the side was said to be readable).
bool RelayRead(int fd, std::string& into, size_t limit);

// Whether the modem's data from offset from on end the call with the
// modem's result text.  tail keeps the last bytes of the call, for a text
// split over two reads.
bool SaysLostCarrier(std::string& tail, const std::string& data, size_t from, bool carrierDetect);

} // namespace platform::tapi
