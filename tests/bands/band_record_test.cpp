#include <gtest/gtest.h>

#include <vector>

#include "band_rig.hpp"

namespace zem::test {
namespace {

std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& rec) {
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i + 4 <= rec.size(); i += 4)
        w.push_back(word(rec.data() + i));
    return w;
}

// One line of 32 black dots on a K4 page: K4 gives up on a plane of 4 bytes, so it is raw.
TEST(BandRecord, GoldenRecordOfOneInkedLine) {
    PageRig rig({.width = 32, .height = 1});
    rig.inkRow(0);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    const auto& rec = rig.store.saved[0].bytes;
    ASSERT_EQ(rec.size(), 376u);

    std::vector<std::uint32_t> expect = {0x27000000, 364, 0x02580258, 1, 0, 1, 0, 1,
                                         0,          0,   0,          0, 0, 1, 4};
    // Plane 0: length 4 at 364, stored raw, raw size 4, 32 dots, columns 0 to 1, lines 0 to 1.
    const std::vector<std::uint32_t> plane0 = {4, 364, 0, 4, 320, 600, 32, 0, 0, 0,
                                               0, 0,   0, 1, 0,   0,   0,  1, 0};
    const std::vector<std::uint32_t> blank = {0, 0,          0, 0, 320, 600, 0, 0, 0, 0,
                                              4, 0xFFFFFFFF, 0, 0, 0,   0,   0, 1, 0};
    expect.insert(expect.end(), plane0.begin(), plane0.end());
    for (int p = 1; p < 4; ++p)
        expect.insert(expect.end(), blank.begin(), blank.end());
    expect.insert(expect.end(), {4, 0xFFFFFFFF, 0x28000000});
    EXPECT_EQ(words(rec), expect);
}

TEST(BandRecord, LiveRecordOfACodedBand) {
    PageRig rig({.width = 256, .height = 330});
    for (std::uint32_t r = 5; r < 330; ++r)
        rig.ink(r, 100 + r % 50);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 2u);
    const auto& rec = rig.store.saved[0].bytes;
    const std::uint32_t length = planeWord(rec, 0, 0);
    EXPECT_EQ(planeWord(rec, 0, 4), 364u);
    EXPECT_EQ(word(rec.data() + 364), length);
    EXPECT_EQ(word(rec.data() + 4), 364 + 4 + length - 8);
    EXPECT_EQ(rec.size(), 364 + 4 + length + 4);
    EXPECT_EQ(length % 4, 0u);
    EXPECT_EQ(planeWord(rec, 0, 8), 1u);         // K4
    EXPECT_EQ(planeWord(rec, 0, 12), 320u * 32); // 320 rows of 32 bytes
    EXPECT_EQ(planeWord(rec, 0, 24), 320u);      // one dot a row
    EXPECT_EQ(planeWord(rec, 0, 44), 0xFFFFFFFFu);
    EXPECT_EQ(planeWord(rec, 0, 48), 0u);
    EXPECT_EQ(planeWord(rec, 0, 52), 8u);
    EXPECT_EQ(planeWord(rec, 0, 64), 5u);
    EXPECT_EQ(planeWord(rec, 0, 68), 325u);
    for (int p = 1; p < 4; ++p) {
        EXPECT_EQ(planeWord(rec, p, 0), 0u);
        EXPECT_EQ(planeWord(rec, p, 12), 0u);
        EXPECT_EQ(planeWord(rec, p, 64), 5u);
        EXPECT_EQ(planeWord(rec, p, 68), 325u);
    }
    // The last band: 5 rows (325 to 329), raw size of 5 rows although its buffer was sized for 320.
    const auto& tail = rig.store.saved[1].bytes;
    EXPECT_EQ(planeWord(tail, 0, 12), 5u * 32);
    EXPECT_EQ(planeWord(tail, 0, 64), 325u);
    EXPECT_EQ(planeWord(tail, 0, 68), 330u);
}

TEST(BandRecord, BlankBandUnderFullWidthStillCarriesPlaneZero) {
    PageRig rig({.width = 64, .height = 700});
    rig.inkRow(0);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 3u);
    const auto& blank = rig.store.saved[1].bytes;
    EXPECT_EQ(planeWord(blank, 0, 12), 320u * 8);
    EXPECT_EQ(planeWord(blank, 0, 24), 0u);
    EXPECT_EQ(planeWord(blank, 0, 48), 0u);
    EXPECT_EQ(planeWord(blank, 0, 52), 2u);
    // All white, one run of 20,480 dots: C and the octal digits of 20,437, least significant
    // first (5 2 7 7 4, the last with bit 8 set).
    EXPECT_EQ(planeWord(blank, 0, 8), 1u);
    EXPECT_EQ(planeWord(blank, 0, 0), 4u);
    EXPECT_EQ(word(blank.data() + 368), 0xC5277C00u);
}

TEST(BandRecord, UncompressedPageStoresEveryPlaneRaw) {
    PageRig rig({.width = 64, .height = 3, .comp_mode = 0});
    rig.inkRow(1);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    const auto& rec = rig.store.saved[0].bytes;
    EXPECT_EQ(planeWord(rec, 0, 8), 0u);
    EXPECT_EQ(planeWord(rec, 0, 0), 16u); // rows 1 and 2 of the band's two rows of 8 bytes
    EXPECT_EQ(planeWord(rec, 0, 24), 64u);
    const std::vector<std::uint8_t> data(rec.begin() + 368, rec.begin() + 384);
    std::vector<std::uint8_t> expect(16, 0);
    std::fill(expect.begin(), expect.begin() + 8, 0xFF);
    EXPECT_EQ(data, expect);
}

// Noise does not compress: the plane is stored raw. A band of 320 rows fills its buffer to the
// byte, so the coder's attempt must stay inside it (the rig's buffers are exactly that size).
TEST(BandRecord, PlaneThatDoesNotCompressFallsBackToRaw) {
    for (std::uint32_t height : {40u, 320u}) {
        SCOPED_TRACE(height);
        PageRig rig({.width = 64, .height = height});
        std::uint32_t x = 12345;
        for (std::uint32_t r = 0; r < height; ++r)
            for (std::uint32_t d = 0; d < 64; ++d) {
                x = x * 1103515245 + 12345;
                if ((x >> 16) & 1)
                    rig.ink(r, d);
            }
        ASSERT_EQ(rig.run(), 1);
        const auto& rec = rig.store.saved.at(0).bytes;
        EXPECT_EQ(planeWord(rec, 0, 8), 0u);
        EXPECT_EQ(planeWord(rec, 0, 0), height * 8);
        for (int off : {36, 40, 44})
            EXPECT_EQ(planeWord(rec, 0, off), 0u);
        const std::vector<std::uint8_t> data(rec.begin() + 368, rec.begin() + 368 + height * 8);
        EXPECT_EQ(data, std::vector<std::uint8_t>(rig.rows.begin(), rig.rows.end()));
        std::uint32_t dots = 0;
        for (auto b : rig.rows)
            dots += static_cast<std::uint32_t>(__builtin_popcount(b));
        EXPECT_EQ(planeWord(rec, 0, 24), dots);
    }
}

// Without the full-width flag the columns shrink to the inked words and the band size follows.
TEST(BandRecord, MeasuresInkedColumnsWithoutFullWidth) {
    PageRig rig({.width = 256, .height = 50, .page_flags = 0, .comp_mode = 0});
    rig.ink(3, 70);  // word 2
    rig.ink(9, 170); // word 5
    ASSERT_TRUE(rig.start());
    rig.enter(0);
    PRM_PageEnd(&QarnPrmHandle);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    const auto& rec = rig.store.saved[0].bytes;
    EXPECT_EQ(planeWord(rec, 0, 48), 2u);
    EXPECT_EQ(planeWord(rec, 0, 52), 6u);
    EXPECT_EQ(planeWord(rec, 0, 12), 4u * 4 * 320); // band_line rows without full width
    EXPECT_EQ(ijbandp.left[0], 2);
    EXPECT_EQ(ijbandp.right[0], 5);
    std::int64_t sizes[4];
    std::int64_t header = 0;
    EXPECT_EQ(PrmIJBandSize(&PrmFrame, &ijbandp, sizes, &header), 4 * 4 * 320 + 36 + 364);
    EXPECT_EQ(sizes[0], 4 * 4 * 320);
    EXPECT_EQ(sizes[1], 0);
    EXPECT_EQ(header, 364);
}

// Every band of a page decodes back to the page's rows from its top to its bottom.
TEST(BandRecord, CodedBandsOfAPageDecodeToItsRows) {
    PageRig rig({.width = 512, .height = 900});
    for (std::uint32_t r = 30; r < 900; ++r)
        for (std::uint32_t d = (r * 7) % 40; d < 512; d += 40 + r % 9)
            rig.ink(r, d);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 3u);
    for (const auto& band : rig.store.saved) {
        const auto& rec = band.bytes;
        ASSERT_EQ(planeWord(rec, 0, 8), 1u) << "band " << band.band_no;
        const std::uint32_t top = planeWord(rec, 0, 64), bottom = planeWord(rec, 0, 68);
        const std::int32_t raw = static_cast<std::int32_t>(planeWord(rec, 0, 12));
        ASSERT_EQ(static_cast<std::uint32_t>(raw), (bottom - top) * rig.line_bytes);
        std::vector<std::uint8_t> back(static_cast<std::size_t>(raw));
        const VuskBuffer code{rec.data() + 368, static_cast<std::int32_t>(planeWord(rec, 0, 0)), 0};
        EXPECT_EQ(Vuskk4decode(&code, back.data(), raw), raw);
        const std::vector<std::uint8_t> expect(rig.row(top), rig.row(top) + raw);
        EXPECT_TRUE(back == expect) << "band " << band.band_no;
    }
}

// Two bits a dot: dots are counted by level and columns in units of 32 dots.
TEST(BandRecord, DepthTwoPageCountsLevelsAndColumnsOf32Dots) {
    PageRig rig({.width = 64, .height = 2, .comp_mode = 0, .depth = 2});
    ASSERT_EQ(rig.line_bytes, 16u);
    std::fill(rig.rows.begin(), rig.rows.begin() + 16, std::uint8_t{0x1C}); // levels 0, 1, 3, 0
    rig.rows[16] = 0xFF;                                                    // four dots of level 3
    rig.rows[17] = 0x80;                                                    // one of level 2
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    const auto& rec = rig.store.saved[0].bytes;
    EXPECT_EQ(word(rec.data() + 20), 2u);
    EXPECT_EQ(planeWord(rec, 0, 12), 32u);
    EXPECT_EQ(planeWord(rec, 0, 24), 16u + 4); // level 3
    EXPECT_EQ(planeWord(rec, 0, 28), 1u);      // level 2
    EXPECT_EQ(planeWord(rec, 0, 32), 16u);     // level 1
    EXPECT_EQ(planeWord(rec, 0, 48), 0u);
    EXPECT_EQ(planeWord(rec, 0, 52), 2u);
    const std::vector<std::uint8_t> data(rec.begin() + 368, rec.begin() + 400);
    EXPECT_EQ(data, rig.rows);
}

TEST(BandRecord, BandSizeBeforeMeasurementAndAtDepthTwo) {
    PrmFrameRec f{};
    f.machine = &kMachine;
    f.line_bytes = 24;
    f.data_align = 4;
    f.depth = 1;
    IJBandDesc b{};
    b.inked = -1;
    EXPECT_EQ(PrmIJBandSize(&f, &b, nullptr, nullptr), 4 * 24 * 320 + 400);
    b.inked = 1;
    for (int p = 0; p < 4; ++p)
        b.left[p] = b.right[p] = -1;
    b.left[2] = 3;
    b.right[2] = 4;
    f.depth = 2; // columns rounded outwards to pairs: 2 to 5
    EXPECT_EQ(PrmIJBandSize(&f, &b, nullptr, nullptr), 4 * 320 * 4 + 400);
    EXPECT_EQ(PrmIJBandSize(nullptr, &b, nullptr, nullptr), 0);
}

TEST(BandRecord, ReverseDirectionWord) {
    std::uint8_t rec[IJBandHeaderSize] = {};
    EXPECT_FALSE(PrmIJReverseDirection(rec));
    rec[39] = 1;
    EXPECT_TRUE(PrmIJReverseDirection(rec));
    EXPECT_FALSE(PrmIJReverseDirection(nullptr));
}

TEST(BandRecord, NullArgumentsHaveNoEffect) {
    EXPECT_EQ(PrmIJMakeBand(nullptr, &ijbandp, 0, nullptr), 0);
    EXPECT_EQ(PrmSetWhitePosition(nullptr, &ijbandp), 0);
    EXPECT_EQ(MakeFuncNo(nullptr, nullptr), 0);
}

} // namespace
} // namespace zem::test
