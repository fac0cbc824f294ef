/*
 * Tests the memory stream that the TIFF code reads and writes through: seeking, the length after a
 * write, and transfers at the edge of the buffer. The tests share a fixture with a fresh 16-byte
 * buffer, and they set the stream's position and length directly to reach the state they need.
 */
#include "engine/tiffconvert.hpp"

#include <gtest/gtest.h>

#include <array>

namespace zem {
namespace {

struct StreamFixture : ::testing::Test {
    std::array<std::uint8_t, 16> buffer{};
    mem_file stream;
    void SetUp() override {
        stream.base = buffer.data();
        stream.capacity = static_cast<std::int32_t>(buffer.size());
    }
};

TEST_F(StreamFixture, SeekFromEachOrigin) {
    struct Case {
        std::int32_t start;
        std::int64_t offset;
        int whence;
        std::int32_t expected; // -1: refused, position unchanged
    };
    // Origin 2 counts from the capacity of 16, not from the data length, which is 0 here. A seek
    // may go past the buffer, as 20 shows, but a negative target, an unknown origin or 1 << 40,
    // which no 32-bit position can hold, is refused.
    for (const Case c :
         {Case{5, 3, 0, 3}, Case{5, 3, 1, 8}, Case{5, -5, 1, 0}, Case{5, 0, 2, 16},
          Case{5, -4, 2, 12}, Case{5, 4, 2, 20}, Case{5, -6, 1, -1}, Case{5, -1, 0, -1},
          Case{5, 1, 3, -1}, Case{5, std::int64_t{1} << 40, 0, -1}}) {
        stream.position = c.start;
        EXPECT_EQ(ffseek(&stream, c.offset, c.whence), c.expected)
            << c.offset << " from " << c.whence;
        EXPECT_EQ(stream.position, c.expected < 0 ? c.start : c.expected);
    }
    EXPECT_EQ(ffseek(nullptr, 0, 0), -1);
}

TEST_F(StreamFixture, WriteAtTheEndOfTheBufferFails) {
    ASSERT_EQ(ffseek(&stream, 0, 2), 16);
    const std::uint8_t byte = 7;
    EXPECT_EQ(ffwrite(&byte, 1, 1, &stream), 0u);
    EXPECT_EQ(stream.length, 0);
    EXPECT_EQ(stream.position, 16);
}

TEST_F(StreamFixture, WriteInsideTheDataKeepsItsLength) {
    stream.length = 10;
    stream.position = 4;
    const std::uint8_t two[] = {0xAB, 0xCD};
    // The result counts items, not bytes: one item of 2 bytes gives 1.
    EXPECT_EQ(ffwrite(two, 2, 1, &stream), 1u);
    EXPECT_EQ(stream.length, 10);
    EXPECT_EQ(stream.position, 6);
    EXPECT_EQ(buffer[4], 0xAB);
    EXPECT_EQ(buffer[5], 0xCD);
    // Past the data, the length follows the position.
    stream.position = 9;
    // Two bytes from position 9 end at 11, one past the old length of 10.
    EXPECT_EQ(ffwrite(two, 1, 2, &stream), 2u);
    EXPECT_EQ(stream.length, 11);
}

TEST_F(StreamFixture, TransfersThatWouldPassTheBufferMoveNothing) {
    std::array<std::uint8_t, 32> other{};
    struct Case {
        std::int32_t position;
        std::size_t length, count;
        std::size_t expected;
    };
    // Transfers are all or nothing: 12 + 4 just reaches 16, while 13 + 4 moves nothing. SIZE_MAX x
    // 2 wraps around in size_t, so the product alone can't be relied on for the limit.
    for (const Case c : {Case{0, 4, 4, 4}, Case{0, 1, 17, 0}, Case{12, 2, 2, 2}, Case{13, 2, 2, 0},
                         Case{-1, 1, 1, 0}, Case{0, SIZE_MAX, 2, 0}, Case{16, 1, 0, 0}}) {
        stream.position = c.position;
        // Reads still succeed with a length of 0, so the capacity is their limit.
        stream.length = 0;
        EXPECT_EQ(ffread(other.data(), c.length, c.count, &stream), c.expected)
            << c.position << " " << c.length << "x" << c.count;
        EXPECT_EQ(stream.position,
                  c.expected == 0 ? c.position
                                  : c.position + static_cast<std::int32_t>(c.length * c.count));
        // Put back so that the write starts where the read did.
        stream.position = c.position;
        EXPECT_EQ(ffwrite(other.data(), c.length, c.count, &stream), c.expected);
    }
    EXPECT_EQ(ffread(other.data(), 1, 1, nullptr), 0u);
    // A stream that was never given a buffer accepts no bytes.
    mem_file empty;
    EXPECT_EQ(ffwrite(other.data(), 1, 1, &empty), 0u);
}

TEST(TiffVersion, IsOnePointZeroSeven) {
    EXPECT_DOUBLE_EQ(tiffVersion(), 1.07);
}

} // namespace
} // namespace zem
