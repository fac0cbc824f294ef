// Whole passes: band cutting as the printer receives it, K4 planes decoded back to the packed
// rows, the sizes that used to overrun or corrupt, and conversions from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "engine/band_store.hpp"
#include "engine/k4.hpp"
#include "engine/kvrxr_render.hpp"
#include "engine_test_support.hpp"
#include "zemkit/convert.hpp"

namespace zem {
namespace {

using test::BandView;
using test::Bitmap;

struct Converted {
    Data piece;
    std::vector<BandView> bands;
    std::string errors;
};

// A mode-0 piece (page header, bands, page tail) with its band records.
std::optional<Converted> convertPass(const Bitmap& b) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    auto piece =
        PJLConvertWrapper::sharedManager().convertWithData(b.dots, b.width, b.height, 0, 0, 1);
    if (!piece) {
        return std::nullopt;
    }
    Converted c{std::move(*piece), {}, errors.text()};
    c.bands = test::bandsOf(c.piece, 0);
    return c;
}

std::uint32_t lineBytes(const Bitmap& b) {
    return std::uint32_t((b.width + 31) / 32 * 4);
}

// The packed rows top to bottom of the bitmap, as the band plane carries them.
Data packedRows(const Bitmap& b, int top, int bottom) {
    const std::uint32_t bytes = lineBytes(b);
    std::vector<std::uint8_t> scan(bytes * 8, 0);
    Data rows(std::size_t(bottom - top) * bytes);
    for (int y = top; y < bottom; ++y) {
        std::fill(scan.begin(), scan.end(), 0);
        std::copy_n(&b.dots[std::size_t(y) * b.width], b.width, scan.begin());
        kvrxr_pack_line(scan.data(), &rows[std::size_t(y - top) * bytes], bytes, 1);
    }
    return rows;
}

// Plane 0's rows as stored in a band: K4 decoded, or raw as it is.
Data planeRows(const BandView& band) {
    const std::uint32_t length = band.plane(0, 0);
    const std::uint32_t at = band.plane(0, 4);
    const std::uint32_t rawSize = band.plane(0, 12);
    EXPECT_EQ(band.word(at), length);
    const std::uint8_t* data = band.record + at + 4;
    if (band.plane(0, 8) == 0) {
        EXPECT_EQ(length, rawSize);
        return Data(data, data + length);
    }
    EXPECT_EQ(band.plane(0, 8), 1u);
    Data rows(rawSize, 0xAA);
    const VuskBuffer coded{data, std::int32_t(length), 0};
    Vuskk4decode(&coded, rows.data(), std::int32_t(rawSize));
    return rows;
}

struct RoundTrip {
    const char* name;
    Bitmap bitmap;
    bool rawExpected; // noise does not compress
};

TEST(K4RoundTrip, EveryPlaneDecodesToThePackedRows) {
    const RoundTrip cases[] = {
        {"blank with one dot",
         [] {
             Bitmap b = test::blankBitmap(640, 320);
             b.dots[200 * 640 + 5] = 0xFF;
             return b;
         }(),
         false},
        {"solid", test::solidBitmap(1000, 320), false},
        {"checkerboard", test::checkerBitmap(512, 320), false},
        {"text-like", test::textBitmap(2000, 320), false},
        {"dithered picture", test::ditherBitmap(1500, 320), false},
        {"random noise", test::noiseBitmap(800, 320), true},
        {"tall text", test::textBitmap(700, 1000), false},
    };
    for (const RoundTrip& c : cases) {
        const auto converted = convertPass(c.bitmap);
        ASSERT_TRUE(converted) << c.name;
        ASSERT_FALSE(converted->bands.empty()) << c.name;
        int covered = -1;
        for (const BandView& band : converted->bands) {
            const int top = int(band.plane(0, 64)), bottom = int(band.plane(0, 68));
            if (covered >= 0) {
                EXPECT_EQ(top, covered) << c.name; // bands follow each other
            }
            covered = bottom;
            if (top == bottom) {
                continue; // the band without rows
            }
            EXPECT_EQ(band.plane(0, 8), c.rawExpected ? 0u : 1u) << c.name << " band at " << top;
            EXPECT_EQ(planeRows(band), packedRows(c.bitmap, top, bottom))
                << c.name << " band at " << top;
        }
        EXPECT_EQ(covered, c.bitmap.height) << c.name;
    }
}

// Bands by where the first ink is and how tall the pass is.
struct Cutting {
    const char* name;
    int height;
    int firstInk;
    std::vector<std::pair<int, int>> bands; // top, bottom
};

TEST(BandCutting, BandsStartAtTheFirstInkAndFollowEvery320Lines) {
    const Cutting cases[] = {
        {"one line", 1, 0, {{0, 1}}},
        {"100 lines", 100, 0, {{0, 100}}},
        {"256 lines", 256, 0, {{0, 256}}},
        {"257 lines", 257, 0, {{0, 257}}},
        {"ink from line 10", 320, 10, {{10, 320}}},
        {"320 lines: and the band without rows", 320, 0, {{0, 320}, {320, 320}}},
        {"ink from line 300 of 640", 640, 300, {{300, 620}, {620, 640}}},
        {"1000 lines", 1000, 0, {{0, 320}, {320, 640}, {640, 960}, {960, 1000}}},
    };
    for (const Cutting& c : cases) {
        Bitmap b = test::blankBitmap(64, c.height);
        for (int y = c.firstInk; y < c.height; ++y) {
            b.dots[std::size_t(y) * 64 + std::size_t(y % 64)] = 0xFF;
        }
        const auto converted = convertPass(b);
        ASSERT_TRUE(converted) << c.name;
        ASSERT_EQ(converted->bands.size(), c.bands.size()) << c.name;
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            const BandView& band = converted->bands[i];
            EXPECT_EQ(band.word(0), 0x27000000u | i) << c.name;
            EXPECT_EQ(int(band.plane(0, 64)), c.bands[i].first) << c.name << " band " << i;
            EXPECT_EQ(int(band.plane(0, 68)), c.bands[i].second) << c.name << " band " << i;
            EXPECT_EQ(band.word(band.size - 4), 0x28000000u | i) << c.name;
        }
    }
}

TEST(BandCutting, BandWithoutRowsIsRawAndEmpty) {
    const auto converted = convertPass(test::solidBitmap(64, 320));
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->bands.size(), 2u);
    const BandView& empty = converted->bands[1];
    EXPECT_EQ(empty.size, 372u);
    EXPECT_EQ(empty.plane(0, 0), 0u);  // length
    EXPECT_EQ(empty.plane(0, 8), 0u);  // raw
    EXPECT_EQ(empty.plane(0, 12), 0u); // raw size
}

TEST(BandCutting, LinksAreFilledByTheNextBand) {
    const auto converted = convertPass(test::textBitmap(256, 1000));
    ASSERT_TRUE(converted);
    const auto& bands = converted->bands;
    ASSERT_GE(bands.size(), 3u);
    for (std::size_t i = 0; i + 1 < bands.size(); ++i) {
        EXPECT_EQ(std::int32_t(bands[i].word(40)),
                  std::int32_t(bands[i + 1].word(48)) - std::int32_t(bands[i].word(48)));
        EXPECT_EQ(bands[i].word(44), bands[i + 1].word(36));
        EXPECT_EQ(bands[i].plane(0, 56), bands[i + 1].plane(0, 48));
        EXPECT_EQ(bands[i].plane(0, 60), bands[i + 1].plane(0, 52));
    }
    const BandView& last = bands.back();
    EXPECT_EQ(last.word(40), 0u);
    EXPECT_EQ(last.word(44), 0u);
    EXPECT_EQ(last.plane(0, 56), 0u);
    EXPECT_EQ(last.plane(0, 60), 0u);
}

TEST(BandCutting, WriteOutFlagsEndWithTheLastBand) {
    const auto converted = convertPass(test::solidBitmap(128, 1000));
    ASSERT_TRUE(converted);
    const std::string masked = test::maskPointers(converted->errors);
    EXPECT_NE(masked.find("fwrite2 [0][0xc1]"), std::string::npos);
    EXPECT_NE(masked.find("fwrite2 [2][0xc1]"), std::string::npos);
    EXPECT_NE(masked.find("fwrite2 [3][0xe1]"), std::string::npos);
    EXPECT_EQ(masked.find("fwrite2 [4]"), std::string::npos);
}

TEST(BandCutting, PageWithMoreBandsThanTheTableIsRefused) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const Bitmap b = test::solidBitmap(32, 193 * 320);
    const auto piece =
        PJLConvertWrapper::sharedManager().convertWithData(b.dots, b.width, b.height, 1, 0, 1);
    EXPECT_FALSE(piece);
    EXPECT_EQ(console.lines.size(), 2u); // the first line and the PJL mode, not the last
    const std::string text = errors.text();
    EXPECT_NE(text.find("zem : too many bands in page (more than 192).\n"), std::string::npos);
    EXPECT_EQ(text.find("fwrite2"), std::string::npos); // nothing of the page is written
    EXPECT_EQ(QarnBandWorkAddr, nullptr);
    for (const auto& buffer : alloc_tbl) {
        EXPECT_EQ(buffer, nullptr);
    }
}

// Pages inked from their first row to their last, around the 192 bands the band table holds: a
// page whose rows fit 192 bands converts, also when it ends on the 192nd band's last row (the
// band without rows that the final flush would add has no place and carries nothing); one row
// more is refused after the band store's overflow line.
TEST(BandCutting, FullHeightPagesAroundTheBandTable) {
    struct Case {
        int rows;
        std::size_t bands; // 0: refused
        int lastTop, lastBottom;
    };
    const Case cases[] = {
        // Ends on a band boundary with table room left: keeps its band without rows, as ever.
        {191 * 320, 192, 191 * 320, 191 * 320},
        {192 * 320 - 1, 192, 191 * 320, 192 * 320 - 1},
        {192 * 320, 192, 191 * 320, 192 * 320},
        {192 * 320 + 1, 0, 0, 0},
    };
    auto check = [](const Case& c) {
        const Bitmap b = test::solidBitmap(32, c.rows);
        test::SinkCapture sink;
        const auto piece =
            PJLConvertWrapper::sharedManager().convertWithData(b.dots, b.width, b.height, 0, 0, 1);
        const std::string errors = sink.text(EngineDiagnostics::Stream::error);
        if (c.bands == 0) {
            EXPECT_FALSE(piece);
            const std::string refusal = "[FATAL ERROR] : QarnAllocCompressMap::OVERFLOW TABLE !\n"
                                        "zem : too many bands in page (more than 192).\n";
            ASSERT_GE(errors.size(), refusal.size());
            EXPECT_EQ(errors.substr(errors.size() - refusal.size()), refusal);
            EXPECT_EQ(errors.find("fwrite2"), std::string::npos);
            return;
        }
        ASSERT_TRUE(piece) << errors;
        const auto bands = test::bandsOf(*piece, 0);
        ASSERT_EQ(bands.size(), c.bands);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].word(0), IJBandTag | i);
            if (i + 1 < bands.size()) {
                ASSERT_EQ(bands[i].plane(0, 64), 320 * i);
                ASSERT_EQ(bands[i].plane(0, 68), 320 * (i + 1));
            }
        }
        EXPECT_EQ(bands.back().plane(0, 64), std::uint32_t(c.lastTop));
        EXPECT_EQ(bands.back().plane(0, 68), std::uint32_t(c.lastBottom));
        EXPECT_EQ(bands.back().word(40), 0u);
        EXPECT_EQ(piece->size(), bands.back().offset + bands.back().size + 8);
        EXPECT_EQ(errors.find("[FATAL ERROR]"), std::string::npos);
        EXPECT_NE(errors.find("fwrite2 [191][0xe1]"), std::string::npos);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        check(c);
    }
}

// Sizes that once wrote past the output, crashed on a ring without groups, or overwrote group
// buffers before their band was cut.

// A pass one or two dots wide of dense noise: stored raw (a coder that expands it gives up) its
// piece outgrows input length + 2048 bytes. The output starts empty and grows as the piece needs.
TEST(Sizes, NarrowDensePassGrowsTheOutputAsNeeded) {
    for (std::uint32_t code : {1u, 6u}) {
        if (!QarnSelectCompressor(code)) {
            continue; // that coder is not in this build
        }
        for (int width : {1, 2}) {
            const Bitmap b = test::noiseBitmap(width, 320, unsigned(width));
            test::ConsoleCapture console;
            test::ErrorCapture errors;
            Data out; // nothing reserved
            mem_file in, output;
            in.base = const_cast<std::uint8_t*>(b.dots.data());
            in.capacity = std::int32_t(b.dots.size());
            output.store = &out;
            convert_options options;
            options.name = "zem";
            options.planes = 1;
            options.depth = 1;
            options.compress = code;
            options.resolution = 600;
            options.width = std::uint32_t(width);
            options.height = 320;
            options.plane[0] = &in;
            options.output = &output;
            const pjl_config config{1, 31, 1, 0, 0, 0};
            ASSERT_EQ(kvrxr_render(&options, &config), 1) << code << " " << width;
            ASSERT_EQ(out.size(), std::size_t(output.length));
            const auto bands = test::bandsOf(out, 789);
            ASSERT_EQ(bands.size(), 2u);
            if (bands[0].plane(0, 8) == 0) {
                EXPECT_EQ(bands[0].size, 372u + 4 * 320);
                EXPECT_GT(out.size(), b.dots.size() + 2048) << code << " " << width;
            }
            if (code == 1) {
                EXPECT_EQ(planeRows(bands[0]), packedRows(b, 0, 320));
            }
            const std::string pjlTail = "\x1b%-12345X@PJL EOJ NAME = \"TEST\"\r\n";
            EXPECT_EQ(std::string(out.end() - 33, out.end()), pjlTail);
            // The wrapper, whose output is reserved ahead, gives the same bytes.
            const auto piece = PJLConvertWrapper::sharedManager().convertWithData(
                b.dots, b.width, b.height, 1, 0, code);
            ASSERT_TRUE(piece);
            EXPECT_EQ(*piece, out);
        }
    }
}

TEST(Sizes, WidePassesConvertWhole) {
    struct Wide {
        int width;
        int height;
    };
    for (const Wide w : {Wide{49153, 320}, Wide{60000, 320}, Wide{24577, 600}, Wide{16385, 513}}) {
        const Bitmap b = test::textBitmap(w.width, w.height, 5);
        const auto converted = convertPass(b);
        ASSERT_TRUE(converted) << w.width << "x" << w.height;
        int covered = 0;
        for (const BandView& band : converted->bands) {
            const int top = int(band.plane(0, 64)), bottom = int(band.plane(0, 68));
            if (top != bottom) {
                EXPECT_EQ(planeRows(band), packedRows(b, top, bottom))
                    << w.width << "x" << w.height << " band at " << top;
            }
            covered = bottom;
        }
        EXPECT_EQ(covered, w.height);
    }
}

TEST(Concurrency, TwoThreadsGetWhatOneAfterTheOtherGets) {
    const Bitmap a = test::textBitmap(3000, 320, 21);
    const Bitmap b = test::ditherBitmap(2500, 640, 22);
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    auto& wrapper = PJLConvertWrapper::sharedManager();
    const auto expectedA = wrapper.convertWithData(a.dots, a.width, a.height, 1, 0x56, 1);
    const auto expectedB = wrapper.convertWithData(b.dots, b.width, b.height, 0, 0x12, 1);
    ASSERT_TRUE(expectedA && expectedB);
    for (int round = 0; round < 4; ++round) {
        std::optional<Data> gotA, gotB;
        std::thread first(
            [&] { gotA = wrapper.convertWithData(a.dots, a.width, a.height, 1, 0x56, 1); });
        std::thread second(
            [&] { gotB = wrapper.convertWithData(b.dots, b.width, b.height, 0, 0x12, 1); });
        first.join();
        second.join();
        ASSERT_TRUE(gotA && gotB);
        EXPECT_EQ(*gotA, *expectedA) << round;
        EXPECT_EQ(*gotB, *expectedB) << round;
    }
}

} // namespace
} // namespace zem

namespace zem {
namespace {

// One line of 32 black dots: the whole piece of mode 0, word for word.
TEST(GoldenPass, OneLineOf32DotsIsOneRawRecord) {
    const auto converted = convertPass(test::solidBitmap(32, 1));
    ASSERT_TRUE(converted);
    std::vector<std::uint32_t> words = {0x27000000, 364, 0x02580258, 1, 0, 1, 0, 1,
                                        0,          0,   0,          0, 0, 1, 4};
    const std::vector<std::uint32_t> plane0 = {4, 364, 0, 4, 320, 600, 32, 0, 0, 0,
                                               0, 0,   0, 1, 0,   0,   0,  1, 0};
    const std::vector<std::uint32_t> blank = {0, 0,          0, 0, 320, 600, 0, 0, 0, 0,
                                              4, 0xFFFFFFFF, 0, 0, 0,   0,   0, 1, 0};
    words.insert(words.end(), plane0.begin(), plane0.end());
    for (int p = 1; p < 4; ++p) {
        words.insert(words.end(), blank.begin(), blank.end());
    }
    words.insert(words.end(), {4, 0xFFFFFFFF, 0x28000000});
    Data record(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        IJPutWord(&record[4 * i], words[i]);
    }
    ASSERT_EQ(record.size(), 376u);

    Data expected = {0x22, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x1F, 0x03, 0x01, 0x00,
                     0x00, 0x00, 0x02, 0x58, 0x02, 0x58, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                     0x01, 0x80, 0x00, 0x00, 0x15, 0x6D, 0x02, 0x70, 0x01, 0x69, 0x01, 0x63, 0x00,
                     0x00, 0x00, 0x00, 0x77, 0x00, 0x00, 0x00, 0x0D, 0x68, 0x00, 0x00, 0x00, 0x00};
    // Appended byte by byte: gcc 12 warns falsely (-Warray-bounds) on a range insert here.
    std::copy(record.begin(), record.end(), std::back_inserter(expected));
    for (const std::uint8_t byte : {0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01}) {
        expected.push_back(byte);
    }
    EXPECT_EQ(converted->piece, expected);
}

} // namespace
} // namespace zem
