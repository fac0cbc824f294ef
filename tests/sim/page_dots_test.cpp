#include "job_stream_reader.hpp"
#include "page_dots.hpp"
#include "sim/stream_bytes.hpp"
#include "zemkit/convert.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

namespace zem::sim {
namespace {

using namespace zem::simtest;

TEST(PageDots, RawBandOfOneInkedLine) {
    ReceivedPage page;
    page.frameWidth = 32;
    page.frameHeight = 1;
    page.bands.push_back({0, bandRecord()});
    std::string error;
    const auto dots = rebuildPage(page, &error);
    ASSERT_TRUE(dots) << error;
    EXPECT_EQ(dots->width, 32u);
    EXPECT_EQ(dots->height, 1u);
    EXPECT_EQ(dots->dots, Data(32, 0xFF));
}

TEST(PageDots, RefusesAPageTooLargeToHold) {
    ReceivedPage page;
    page.frameWidth = 0xFFFFE0; // the largest the header's 24-bit fields can ask for
    page.frameHeight = 0xFFFFFF;
    std::string error;
    EXPECT_FALSE(rebuildPage(page, &error));
    EXPECT_EQ(error, "a page too large to rebuild");
    page.frameWidth = 33;
    page.frameHeight = 1;
    EXPECT_FALSE(rebuildPage(page, &error));
    EXPECT_EQ(error, "a frame width that is no multiple of 32");
}

// A band record whose plane 0 holds `code` under `compression`, over lines 0 to `lines`.
Data codedRecord(std::uint32_t compression, const Data& code, std::uint32_t rawSize,
                 std::uint32_t lines) {
    Data record = bandRecord();
    record.resize(364);
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            record[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
    };
    const std::uint32_t padded = (static_cast<std::uint32_t>(code.size()) + 3) / 4 * 4;
    put(4, 364 + 4 + padded + 4 - 8);
    put(52, lines);
    put(60, padded);
    put(68, compression);
    put(72, rawSize);
    put(60 + 68, lines);
    word(record, padded);
    record.insert(record.end(), code.begin(), code.end());
    record.resize(364 + 4 + padded, 0);
    word(record, 0x28000000);
    return record;
}

TEST(PageDots, MmrOfAnAllWhiteBandIsOneVerticalCodePerLine) {
    // Each of the 320 lines codes as V0 against the white line before it: one 1 bit each.
    ReceivedPage page;
    page.frameWidth = 32;
    page.frameHeight = 320;
    page.bands.push_back({0, codedRecord(6, Data(40, 0xFF), 4 * 320, 320)});
    std::string error;
    const auto dots = rebuildPage(page, &error);
    ASSERT_TRUE(dots) << error;
    EXPECT_EQ(dots->dots, Data(32 * 320, 0x00));
}

TEST(PageDots, MmrOfABlackFirstLine) {
    // Line 1: horizontal mode (001), white run 0 (00110101), black run 32 (000001101010), then
    // every later line V0 against it; the lines below keep the black.
    ReceivedPage page;
    page.frameWidth = 32;
    page.frameHeight = 2;
    // 001 00110101 000001101010 1 (line 2, V0) and 318 more V0 bits.
    Data code = {0b00100110, 0b10100000, 0b11010101};
    code.resize(64, 0xFF);
    page.bands.push_back({0, codedRecord(6, code, 4 * 320, 2)});
    std::string error;
    const auto dots = rebuildPage(page, &error);
    ASSERT_TRUE(dots) << error;
    EXPECT_EQ(dots->dots, Data(32 * 2, 0xFF));
}

TEST(PageDots, MmrThatDoesNotDecodeIsRefused) {
    ReceivedPage page;
    page.frameWidth = 32;
    page.frameHeight = 320;
    page.bands.push_back({0, codedRecord(6, Data(8, 0x00), 4 * 320, 320)});
    std::string error;
    EXPECT_FALSE(rebuildPage(page, &error));
    EXPECT_EQ(error, "an MMR plane that does not decode");
}

TEST(PageDots, APageWithoutBandsIsWhite) {
    ReceivedPage page;
    page.frameWidth = 64;
    page.frameHeight = 3;
    const auto dots = rebuildPage(page);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->dots, Data(64 * 3, 0x00));
}

struct BrokenBand {
    const char* name;
    std::size_t word; // byte offset of the word changed in the record
    std::uint32_t value;
    const char* error;
};

class PageDotsRefuse : public ::testing::TestWithParam<BrokenBand> {};

TEST_P(PageDotsRefuse, ABrokenBandRecord) {
    const auto& c = GetParam();
    Data record = bandRecord();
    for (int i = 0; i < 4; ++i) {
        record[c.word + i] = static_cast<std::uint8_t>(c.value >> (24 - 8 * i));
    }
    ReceivedPage page;
    page.frameWidth = 32;
    page.frameHeight = 1;
    page.bands.push_back({0, record});
    std::string error;
    EXPECT_FALSE(rebuildPage(page, &error));
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageDotsRefuse,
    ::testing::Values(BrokenBand{"Compression", 68, 9,
                                 "a plane compression the printer does not know"},
                      BrokenBand{"Offset", 64, 0x7FFFFFF0, "plane data outside its band record"},
                      BrokenBand{"Length", 60, 400, "plane data outside its band record"},
                      BrokenBand{"RawSize", 72, 32 / 8 * 384 + 1, "a plane larger than its band"},
                      BrokenBand{"BandLines", 76, 385, "a band of impossible height"},
                      BrokenBand{"NoBandLines", 76, 0, "a band of impossible height"}),
    [](const auto& info) { return std::string(info.param.name); });

// Print bitmaps, one byte per dot.
using Pattern = std::function<bool(std::uint32_t x, std::uint32_t y)>;

Data bitmap(std::uint32_t width, std::uint32_t height, const Pattern& ink) {
    Data out(std::size_t{width} * height, 0x00);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            out[std::size_t{y} * width + x] = ink(x, y) ? 0xFF : 0x00;
        }
    }
    return out;
}

struct RoundTrip {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    Pattern ink;
};

Pattern noise(std::uint32_t seed) {
    std::mt19937 random(seed);
    return [random](std::uint32_t, std::uint32_t) mutable { return (random() & 3) == 0; };
}

class EngineRoundTrip
    : public ::testing::TestWithParam<std::tuple<RoundTrip, int /* compression */>> {};

// The engine's own stream for a pass, read and rebuilt by the printer, gives back the bitmap.
TEST_P(EngineRoundTrip, GivesBackTheBitmap) {
    const auto& [c, compression] = GetParam();
    const Data input = bitmap(c.width, c.height, c.ink);
    const auto stream = PJLConvertWrapper::sharedManager().convertWithData(input, c.width, c.height,
                                                                           1, 0x56, compression);
    ASSERT_TRUE(stream);

    JobStreamReader reader;
    reader.feed(*stream, std::this_thread::get_id());
    EXPECT_TRUE(reader.violations().empty()) << reader.violations().front();
    ASSERT_EQ(reader.jobs().size(), 1u);
    ASSERT_TRUE(reader.jobs()[0].complete);
    ASSERT_EQ(reader.jobs()[0].pages.size(), 1u);
    const auto& page = reader.jobs()[0].pages[0];
    EXPECT_EQ(page.printMode, 0x56u);
    EXPECT_EQ(page.frameWidth, (c.width + 31) / 32 * 32);
    EXPECT_EQ(page.frameHeight, c.height);

    std::string error;
    const auto dots = rebuildPage(page, &error);
    ASSERT_TRUE(dots) << error;
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < dots->width; ++x) {
            const std::uint8_t want = x < c.width ? input[std::size_t{y} * c.width + x] : 0x00;
            wrong += dots->dots[std::size_t{y} * dots->width + x] != want;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, EngineRoundTrip,
                         ::testing::Combine(
                             ::testing::Values(
                                 RoundTrip{"Blank", 1000, 320, [](auto, auto) { return false; }},
                                 RoundTrip{"Black", 256, 320, [](auto, auto) { return true; }},
                                 RoundTrip{"Stripes", 1000, 320,
                                           [](std::uint32_t x, auto) { return x % 3 == 0; }},
                                 RoundTrip{"Diagonal", 333, 320,
                                           [](std::uint32_t x, std::uint32_t y) {
                                               return x == y || x == y + 1;
                                           }},
                                 RoundTrip{"Blocks", 640, 320,
                                           [](std::uint32_t x, std::uint32_t y) {
                                               return (x / 24 + y / 40) % 2 == 0 && y % 40 > 6 &&
                                                      x % 24 > 3;
                                           }},
                                 RoundTrip{
                                     "Short", 100, 37,
                                     [](std::uint32_t x, std::uint32_t y) { return (x ^ y) & 4; }},
                                 RoundTrip{"Noise", 512, 320, noise(11)}),
                             ::testing::Values(1, 6)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "K4" : "Mmr");
                         });

} // namespace
} // namespace zem::sim
