// Packing of bitmap rows: which bytes are ink, bit order, depth 2, and the word-at-a-time packer
// against a plain dot-by-dot reading of the rule.
#include <gtest/gtest.h>

#include <random>

#include "engine/kvrxr_render.hpp"

namespace zem {
namespace {

// The rule written out dot by dot.
Data packByDot(const Data& scanline, std::uint32_t bytes) {
    Data packed(bytes, 0);
    for (std::uint32_t l = 0; l < bytes; ++l) {
        for (int k = 0; k < 8; ++k) {
            if (scanline[8 * l + std::size_t(k)] & 3) {
                // The leftmost of eight dots takes the highest bit, so ink at k = 2 sets 0x20.
                packed[l] |= std::uint8_t(0x80 >> k);
            }
        }
    }
    return packed;
}

TEST(Packing, InkIsEitherOfTheTwoLowestBits) {
    struct Case {
        std::uint8_t source;
        bool ink;
    };
    const Case cases[] = {{0x01, true},  {0x02, true},  {0x03, true},  {0xFF, true},
                          {0x00, false}, {0x04, false}, {0xFC, false}, {0x80, false}};
    for (const Case& c : cases) {
        for (int position = 0; position < 8; ++position) {
            Data scanline(8, 0);
            scanline[std::size_t(position)] = c.source;
            // Starting from 0xAA shows that the packer overwrites the output byte. If it only
            // added bits, the leftover ones would fail the comparison.
            std::uint8_t packed = 0xAA;
            kvrxr_pack_line(scanline.data(), &packed, 1, 1);
            EXPECT_EQ(packed, c.ink ? 0x80 >> position : 0)
                << "byte 0x" << std::hex << int(c.source) << " at " << position;
        }
    }
}

TEST(Packing, WordAtATimeGivesTheBytesOfTheRule) {
    std::mt19937 random(99);
    // Row lengths of 1, 7, 125 and 1750 bytes are not multiples of four, so the bytes left after
    // the last whole word are compared too.
    for (std::uint32_t bytes : {1u, 4u, 7u, 125u, 1750u}) {
        Data scanline(bytes * 8);
        for (auto& b : scanline) {
            b = std::uint8_t(random());
        }
        Data packed(bytes, 0);
        kvrxr_pack_line(scanline.data(), packed.data(), bytes, 1);
        EXPECT_EQ(packed, packByDot(scanline, bytes)) << bytes;
    }
}

TEST(Packing, DepthTwoTakesTwoBitsPerDot) {
    const std::uint8_t scanline[8] = {0x03, 0x02, 0x01, 0x00, 0xFF, 0x00, 0xFE, 0x07};
    std::uint8_t packed[2] = {};
    // The third argument counts packed bytes, not dots: two bytes at depth 2 use all eight source
    // bytes. The first four give 11 10 01 00, which is 0xE4.
    kvrxr_pack_line(scanline, packed, 2, 2);
    EXPECT_EQ(packed[0], 0xE4);
    EXPECT_EQ(packed[1], 0xCB); // 11 00 10 11
}

TEST(Packing, OtherDepthsKeepTheLowBitsOnTop) {
    const std::uint8_t scanline[3] = {0x01, 0x02, 0xFF};
    std::uint8_t packed[3] = {};
    // At depth 8 each dot fills a whole byte, with its two low bits moved to bits 7 and 6. 0x01
    // becomes 0x40, and 0xFF keeps only 0xC0.
    kvrxr_pack_line(scanline, packed, 3, 8);
    EXPECT_EQ(packed[0], 0x40);
    EXPECT_EQ(packed[1], 0x80);
    EXPECT_EQ(packed[2], 0xC0);
}

} // namespace
} // namespace zem
