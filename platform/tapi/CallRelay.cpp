#include "platform/tapi/CallRelay.h"

#include <cerrno>

#include <unistd.h>

namespace platform::tapi {

bool RelayRead(int fd, std::string& into, size_t limit)
{
    char buf[4096];
    bool brought = false;
    while (into.size() < limit) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            into.append(buf, static_cast<size_t>(r));
            brought = true;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // Nothing more for now; nothing at all from a side that was said to
        // be readable is its end (a line set to return at once without data
        // gives 0 as well, but is readable only with data or at its end).
        if (r == 0)
            return brought;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

bool SaysLostCarrier(std::string& tail, const std::string& data, size_t from, bool carrierDetect)
{
    // A line with carrier detect says by that alone when the call is over:
    // the text may then be a record's or a log's own.
    if (carrierDetect) {
        tail.clear();
        return false;
    }
    tail.append(data, from, std::string::npos);
    if (tail.find(kLostCarrierText) != std::string::npos)
        return true;
    const size_t keep = sizeof kLostCarrierText - 2;
    if (tail.size() > keep)
        tail.erase(0, tail.size() - keep);
    return false;
}

} // namespace platform::tapi
