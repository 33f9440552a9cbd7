// The channel flag byte: its split into code A and code B, and the inverse
// that the calculated record writer uses.
#include <gtest/gtest.h>

#include "quillset/ChannelCodes.h"

namespace {

TEST(QuillsetChannelFlag, SplitAndInverse)
{
    const struct {
        uint8_t flag;
        uint8_t a, b;
    } split[] = {{0x00, 1, 1}, {0x02, 2, 1}, {0x04, 1, 2}, {0x08, 1, 0},
                 {0x0C, 1, 3}, {0x0E, 2, 3}, {0xFD, 1, 3}};
    for (const auto& c : split) {
        uint8_t a = 0, b = 0;
        quillset::SplitChannelFlag(c.flag, &a, &b);
        EXPECT_EQ(+a, +c.a) << int(c.flag);
        EXPECT_EQ(+b, +c.b) << int(c.flag);
    }
    const struct {
        uint8_t a, b, flag;
    } build[] = {{1, 1, 0x00}, {2, 1, 0x02}, {1, 2, 0x04}, {1, 3, 0x0C},
                 {2, 0, 0x0A}, {1, 7, 0x08}, {3, 2, 0x04}};
    for (const auto& c : build)
        EXPECT_EQ(+quillset::BuildChannelFlag(c.a, c.b), +c.flag) << int(c.a) << "," << int(c.b);
    // Every pair that a split yields comes back as the bits it came from.
    for (int flag = 0; flag < 16; flag += 2) {
        uint8_t a = 0, b = 0;
        quillset::SplitChannelFlag(static_cast<uint8_t>(flag), &a, &b);
        EXPECT_EQ(quillset::BuildChannelFlag(a, b), flag & 0x0E);
    }
}

} // namespace
