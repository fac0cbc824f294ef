#include "image/picture_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zem {
namespace {

TEST(PictureBytesTest, EverySizeComesZeroFilled) {
    // Empty, small, and sizes either side of where huge pages are asked for, one not a whole
    // number of pages. Each buffer is dirtied and freed first, so that a reused block would
    // show through if the zeros were skipped.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8} << 20,
                                   (std::size_t{8} << 20) + 1, (std::size_t{48} << 20) + 12345}) {
        {
            std::vector<std::uint8_t> dirty = pictureBytes(size);
            std::fill(dirty.begin(), dirty.end(), 0xA5);
        }
        const std::vector<std::uint8_t> bytes = pictureBytes(size);
        EXPECT_EQ(bytes.size(), size);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
            << size;
    }
}

} // namespace
} // namespace zem
