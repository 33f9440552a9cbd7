// The relay of a connected call: reading a side that has data, none yet, or
// is gone (pipes stand for the modem), and the modem's "NO CARRIER" that
// ends a call only where the line has no carrier detect to tell.
#include "platform/tapi/CallRelay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using platform::tapi::RelayRead;
using platform::tapi::SaysLostCarrier;

TEST(CallRelay, ReadingASideThatHasDataNoneOrIsGone)
{
    struct Case {
        const char* name;
        std::string written;
        bool closeWriter;
        size_t limit;
        bool alive;      // the first read's answer
        std::string got; // what it brought
        bool aliveAfter; // a second read's answer
    };
    const Case cases[] = {
        {"data, writer open", "abc", false, 4096, true, "abc", true},
        {"nothing yet", "", false, 4096, true, "", true},
        {"data, then the end", "abc", true, 4096, true, "abc", false},
        {"the end alone", "", true, 4096, false, "", false},
        {"buffer full", "abcdef", true, 4, true, "abcdef", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(0, ::pipe2(fds, O_NONBLOCK | O_CLOEXEC));
        if (!c.written.empty()) {
            ASSERT_EQ(static_cast<ssize_t>(c.written.size()),
                      ::write(fds[1], c.written.data(), c.written.size()));
        }
        if (c.closeWriter)
            ::close(fds[1]);
        std::string into;
        EXPECT_EQ(c.alive, RelayRead(fds[0], into, c.limit));
        EXPECT_EQ(c.got, into);
        EXPECT_EQ(c.aliveAfter, RelayRead(fds[0], into, c.limit));
        ::close(fds[0]);
        if (!c.closeWriter)
            ::close(fds[1]);
    }
    std::string into;
    EXPECT_FALSE(RelayRead(-1, into, 4096));
}

TEST(CallRelay, NoCarrierTextEndsTheCallOnlyWithoutCarrierDetect)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        bool carrierDetect;
        bool lost; // after the last read
    };
    const std::string text = "\r\nNO CARRIER\r\n";
    const Case cases[] = {
        {"the modem's result", {"data", text}, false, true},
        {"split over two reads", {"data\r\nNO CAR", "RIER\r\n"}, false, true},
        {"split at its first byte", {"x\r", "\nNO CARRIER\r\n"}, false, true},
        {"in the middle of a read", {"abc" + text + "def"}, false, true},
        {"without its line ends", {"the words NO CARRIER in a text"}, false, false},
        // Where the line has carrier detect, that alone ends the call: a
        // record or log holding the text is data.
        {"in a record, carrier detect", {"log: " + text + "more"}, true, false},
        {"the result, carrier detect", {"data", text}, true, false},
        {"split, carrier detect", {"data\r\nNO CAR", "RIER\r\n"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tail, data;
        bool lost = false;
        for (const std::string& r : c.reads) {
            const size_t from = data.size();
            data += r;
            lost = SaysLostCarrier(tail, data, from, c.carrierDetect);
        }
        EXPECT_EQ(c.lost, lost);
        if (!lost) { // what is kept for the next read stays short
            EXPECT_LT(tail.size(), sizeof platform::tapi::kLostCarrierText);
        }
    }
}

} // namespace
