// Bands streamed into the output as they complete, against the same page kept whole until its
// end: the same bytes and write-out lines, with two band buffers held instead of one per band,
// and nothing of a reused buffer's old content in the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "bands/band_rig.hpp"
#include "engine/band_store.hpp"
#include "engine/encode4.hpp"
#include "engine/haicp2utils.hpp"
#include "engine/k4.hpp"
#include "engine/kvrxr_render.hpp"
#include "engine_test_support.hpp"

namespace zem {
namespace {

constexpr std::uint32_t kWidth = 1024;
constexpr std::uint32_t kHeight = 1300; // bands at 0, 320, 640, 960 and 1280 (20 rows)
constexpr std::uint32_t kLineBytes = kWidth / 8;
constexpr std::uint32_t kRingGroups = 8;

// Packed rows whose bands differ in kind and in how much their records take: noise (stored
// raw, filling its whole buffer), sparse strokes, white, a checker, a few dots.
Data pageRows() {
    Data rows(std::size_t(kHeight) * kLineBytes, 0);
    std::mt19937 random(5);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = &rows[std::size_t(y) * kLineBytes];
        switch (y / 320) {
        case 0:
            for (std::uint32_t i = 0; i < kLineBytes; ++i) {
                row[i] = std::uint8_t(random());
            }
            break;
        case 1:
            for (std::uint32_t x = 40 + y % 7; x < kWidth; x += 90) {
                row[x / 8] |= std::uint8_t(0x80u >> (x % 8));
            }
            break;
        case 2:
            break; // white
        case 3:
            std::memset(row, (y / 4) % 2 ? 0xF0 : 0x0F, kLineBytes);
            break;
        default:
            row[(y * 13) % kLineBytes] = 0x18;
            break;
        }
    }
    return rows;
}

// What the allocation callback does besides the store's own: fills each buffer it hands out,
// and notes how many buffers the store holds at once.
std::uint8_t g_fill = 0;
int g_most_held = 0;

std::uint8_t* fillingAlloc(void* user, std::int64_t* size, void* scratch, std::int64_t data_size) {
    std::uint8_t* buffer = QarnAllocCompressMap(user, size, scratch, data_size);
    if (buffer) {
        std::memset(buffer, g_fill, std::size_t(*size));
    }
    int held = 0;
    for (const auto& b : alloc_tbl) {
        held += b != nullptr;
    }
    g_most_held = std::max(g_most_held, held);
    return buffer;
}

struct StoreRun {
    Data bytes;                 // the bands as they reached the output
    std::string lines;          // the write-out lines, pointers masked
    std::size_t before_end = 0; // bytes in the output before the page's end
    int most_held = 0;          // band buffers held at once, at most
};

std::string writeOutLines(const std::string& errors) {
    std::istringstream in(test::maskPointers(errors));
    std::string line, kept;
    while (std::getline(in, line)) {
        if (line.rfind("fwrite2 ", 0) == 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

StoreRun runPage(const Data& rows, std::uint16_t comp_mode, IJCompressor coder, bool stream,
                 std::uint8_t fill) {
    test::ErrorCapture errors;
    StoreRun run;
    Data out;
    mem_file file;
    file.store = &out;
    QarnResetBandStore();
    reqpcb = {};
    reqpcb.page_flags = PRM_FLAG_FULL_WIDTH;
    if (stream) {
        QarnStreamBands(&file);
    }
    g_fill = fill;
    g_most_held = 0;

    PrmResource res{};
    res.alloc = fillingAlloc;
    res.release = QarnFreeCompressMap;
    res.save = QarnAdjustSaveBand;
    res.finish = QarnAdjustFinishBand;
    res.compressor = coder;
    PRM_GetResource(&QarnPrmHandle, &res);
    PRM_SetMechSpec(&QarnPrmHandle, &test::kMachine);
    PrmPageParam page{kWidth, kHeight, kWidth, kHeight, 0,         0,
                      600,    600,     1,      4,       comp_mode, PRM_FLAG_FULL_WIDTH,
                      &reqpcb};
    PrmRasterParam raster{4, 28, 256, kWidth, kRingGroups};
    const PrmPageStartParam param{&page, &raster, &test::kLiveMech};
    EXPECT_EQ(PRM_PageStart(&QarnPrmHandle, &param), 1);

    Data ring(std::size_t(kRingGroups) * 256 * kLineBytes, 0);
    for (std::uint32_t g = 0; g * 256 < kHeight; ++g) {
        std::uint8_t* plane0 = &ring[std::size_t(g % kRingGroups) * 256 * kLineBytes];
        const std::uint32_t lines = std::min<std::uint32_t>(256, kHeight - g * 256);
        std::memset(plane0, 0, std::size_t(256) * kLineBytes);
        std::memcpy(plane0, &rows[std::size_t(g) * 256 * kLineBytes],
                    std::size_t(lines) * kLineBytes);
        std::uint8_t* planes[4] = {plane0, nullptr, nullptr, nullptr};
        const PrmLineGroup group{g, planes, nullptr};
        EXPECT_EQ(PRM_PixelRelocate(&QarnPrmHandle, &group), 1);
    }
    run.before_end = out.size();
    EXPECT_EQ(PRM_PageEnd(&QarnPrmHandle), 1);
    EXPECT_EQ(QarnWriteBands(&file), 1);
    EXPECT_FALSE(QarnBandStoreFailed);
    run.bytes = out;
    run.lines = writeOutLines(errors.text());
    run.most_held = g_most_held;
    QarnReleaseBandStore();
    return run;
}

struct CoderCase {
    const char* name;
    std::uint16_t comp_mode;
    IJCompressor coder;
};

class BandStreaming : public ::testing::TestWithParam<CoderCase> {};

TEST_P(BandStreaming, GivesTheBytesOfAPageKeptWhole) {
    const CoderCase& c = GetParam();
    const Data rows = pageRows();
    const StoreRun kept = runPage(rows, c.comp_mode, c.coder, false, 0x00);
    ASSERT_EQ(NumSaveScan, -1); // released
    EXPECT_EQ(kept.before_end, 0u);
    EXPECT_EQ(kept.most_held, 5); // one buffer per band
    ASSERT_FALSE(kept.bytes.empty());
    EXPECT_EQ(std::count(kept.lines.begin(), kept.lines.end(), '\n'), 5);

    for (const std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
        SCOPED_TRACE(int(fill));
        const StoreRun streamed = runPage(rows, c.comp_mode, c.coder, true, fill);
        EXPECT_GT(streamed.before_end, 0u); // bands went out while the page was being cut
        EXPECT_LE(streamed.most_held, 2);
        EXPECT_TRUE(streamed.bytes == kept.bytes);
        EXPECT_EQ(streamed.lines, kept.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BandStreaming,
    ::testing::Values(CoderCase{"K4", 1, VuskIJk4encode}, CoderCase{"HAIC", 2, VuskIJhp2encode},
                      CoderCase{"MH", 4, VuskIJMhencode}, CoderCase{"MR", 5, VuskIJMrencode},
                      CoderCase{"MMR", 6, VuskIJMmrencode}),
    [](const ::testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

// A band that the output cannot take ends the page with the render driver's message, whether
// it is the first band streamed or the last, and the page's end is not written.
TEST(BandStreaming, BandTheOutputCannotTakeFailsThePage) {
    Data bitmap(std::size_t(kWidth) * kHeight, 0);
    for (std::uint32_t y = 0; y < kHeight; y += 3) {
        for (std::uint32_t x = y % 11; x < kWidth; x += 7) {
            bitmap[std::size_t(y) * kWidth + x] = 0xFF;
        }
    }
    mem_file in;
    in.base = bitmap.data();
    in.capacity = std::int32_t(bitmap.size());
    convert_options options;
    options.name = "zem";
    options.planes = 1;
    options.depth = 1;
    options.compress = 6;
    options.resolution = 600;
    options.width = kWidth;
    options.height = kHeight;
    options.plane[0] = &in;
    pjl_config config{0, 31, 1, 0, 0x56, 0};

    test::ConsoleCapture console;
    Data whole;
    mem_file unbounded;
    unbounded.store = &whole;
    options.output = &unbounded;
    {
        test::ErrorCapture errors;
        ASSERT_EQ(kvrxr_render(&options, &config), 1);
    }
    const std::size_t page_header = 52, page_tail = 8;
    ASSERT_GT(whole.size(), page_header + page_tail + 5 * 372);

    struct Case {
        const char* name;
        std::size_t capacity;
        bool whole;
    } const cases[] = {
        {"room for every byte", whole.size(), true},
        {"the first band cut short", page_header + 100, false},
        {"the last band cut short", whole.size() - page_tail - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data buffer(c.capacity, 0);
        mem_file bounded;
        bounded.base = buffer.data();
        bounded.capacity = std::int32_t(buffer.size());
        options.output = &bounded;
        test::ErrorCapture errors;
        const std::int32_t result = kvrxr_render(&options, &config);
        const std::string text = errors.text();
        if (c.whole) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(buffer == whole);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_NE(text.find("zem : can't write image data 1300 line.\n"), std::string::npos);
            // What went out is the piece's beginning, without its page tail.
            EXPECT_LE(std::size_t(bounded.length), whole.size() - page_tail);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + bounded.length, whole.begin()));
            EXPECT_EQ(text.find("fwrite2"), std::string::npos);
        }
    }
}

} // namespace
} // namespace zem
