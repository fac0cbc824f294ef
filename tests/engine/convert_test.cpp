// The converter entry through PJLConvertWrapper and kvrxconvert: console lines, pieces by PJL
// mode, refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <type_traits>

#include "engine/encode4.hpp"
#include "engine/haicp2utils.hpp"
#include "engine/k4.hpp"
#include "engine/kvrxr_render.hpp"
#include "engine_test_support.hpp"
#include "zemkit/convert.hpp"

namespace zem {
namespace {

using test::Bitmap;

std::optional<Data> convert(const Bitmap& b, std::int64_t pjlMode, std::int64_t dataMode = 0x56,
                            std::int64_t compMode = 1) {
    return PJLConvertWrapper::sharedManager().convertWithData(b.dots, b.width, b.height, pjlMode,
                                                              dataMode, compMode);
}

const Data kPageTail = {0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01};
const std::string kPjlTail = "\x1b%-12345X@PJL EOJ NAME = \"TEST\"\r\n";

bool endsWith(const Data& piece, const Data& tail) {
    return piece.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), piece.rbegin());
}
Data bytesOf(const std::string& s) {
    return Data(s.begin(), s.end());
}

TEST(PJLConvertWrapper, OneSharedInstance) {
    EXPECT_EQ(&PJLConvertWrapper::sharedManager(), &PJLConvertWrapper::sharedManager());
    static_assert(!std::is_copy_constructible_v<PJLConvertWrapper>);
    static_assert(!std::is_default_constructible_v<PJLConvertWrapper>);
}

TEST(Kvrxconvert, ConsoleLinesOfAPass) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const auto piece = convert(test::solidBitmap(64, 320), 1, 86, 1);
    ASSERT_TRUE(piece);
    ASSERT_EQ(console.lines.size(), 3u);
    EXPECT_EQ(console.lines[0], " kvrxr w:64,h:320,pjlmode:1,datamode:86,compmode:1");
    EXPECT_EQ(console.lines[1], "pjl_config->pjlmode :1");
    char last[128];
    std::snprintf(last, sizeof last, " kvrxr in:20480,out:%zu,rate:%0.5f", piece->size(),
                  double(piece->size()) / 20480.0);
    EXPECT_EQ(console.lines[2], last);
}

TEST(Kvrxconvert, DiagnosticsOfAPass) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const auto piece = convert(test::solidBitmap(64, 320), 0, 86, 1);
    ASSERT_TRUE(piece);
    std::string expected = "     paper id      -> 31\n"
                           "     image size    -> 64, 320\n"
                           "     resolution    -> 600, 600 pixels/inch\n"
                           "     bits/sample   -> 1\n"
                           "     samples/pixel -> 1\n"
                           "     print mode    -> 0x00000056\n"
                           "hdpi=600 vdpi=600 depth=1 paper type=1 smooth=0\n"
                           "COMPFRAME _num_plane=4 _num_band=64 _defbandsize=0x800 dparam[5]=0x40\n"
                           "          _smpline=0 _actline=0 _lmtline=16384\n"
                           "pij       scan_count=1 skip_line=1 band_line=320\n"
                           "          next_gap=0 num_overlap=0\n"
                           "          pitch=600 nozzle_plane=1 min_moveline=1\n"
                           "          lineoff[0]=0 lineoff[1]=0 num_linemsk[0]=0\n"
                           "          num_linemsk[1]=0 num_line[0]=320 num_line[1]=320\n"
                           "line=0 bno=0 dparam[1]=0xPTR dparam[2]=0xPTR dparam[3]=0xPTR "
                           "dparam[4]=0xPTR\n"
                           "line=256 bno=1 dparam[1]=0xPTR dparam[2]=0xPTR dparam[3]=0xPTR "
                           "dparam[4]=0xPTR\n";
    // Inked from line 0 over 320 lines: the band of 320 rows and the band without rows.
    const auto bands = test::bandsOf(*piece, 0);
    ASSERT_EQ(bands.size(), 2u);
    char line[96];
    std::snprintf(line, sizeof line, "fwrite2 [0][0xc1] addr=0xPTR size=0x%x\n", bands[0].size);
    expected += line;
    expected += "fwrite2 [1][0xe1] addr=0xPTR size=0x174\n";
    EXPECT_EQ(test::maskPointers(errors.text()), expected);
}

TEST(Kvrxconvert, CompressionCodeChoosesK4OrMmr) {
    const std::pair<std::int32_t, std::uint32_t> cases[] = {
        {1, 1}, {6, 6}, {0, 6}, {2, 6}, {-1, 6}};
    const Bitmap b = test::solidBitmap(32, 1);
    for (const auto& [code, chosen] : cases) {
        test::ConsoleCapture console;
        test::ErrorCapture errors;
        Data out;
        kvrxconvert(b.dots.data(), b.dots.size(), out, 32, 1, 0, 0, code);
        EXPECT_EQ(kvrxr::compress, chosen) << code;
    }
}

TEST(Kvrxconvert, EachCompressionCodeChoosesItsBandCoder) {
    const std::pair<std::uint32_t, IJCompressor> cases[] = {
        {0, VuskIJk4encode}, {1, VuskIJk4encode}, {2, VuskIJhp2encode}, {3, VuskIJk4encode},
        {4, VuskIJMhencode}, {5, VuskIJMrencode}, {6, VuskIJMmrencode}, {262, VuskIJk4encode}};
    for (const auto& [code, coder] : cases) {
        EXPECT_EQ(QarnSelectCompressor(code), coder) << code;
    }
}

struct Refusal {
    const char* name;
    std::int64_t width;
    std::int64_t height;
    std::size_t length; // bytes of the bitmap
    const char* message;
    bool firstLine; // whether kvrxconvert was reached
};

TEST(Kvrxconvert, RefusedBitmapsGiveNoResult) {
    const Refusal cases[] = {
        {"empty height", 5, 0, 0, "zem : frame size error height(0) width(5).\n", true},
        {"empty width", 0, 7, 0, "zem : frame size error height(7) width(0).\n", true},
        {"short input", 64, 320, 64 * 320 - 1,
         "zem : image data size error height(320) width(64) length(20479).\n", true},
        {"negative width", -1, 320, 1000, "zem : frame size error height(320) width(-1).\n", false},
        {"width past 32 bits", (std::int64_t(1) << 32) + 32, 1, 64,
         "zem : frame size error height(1) width(4294967328).\n", false},
        {"product past 31 bits", 65536, 65536, 0,
         "zem : image size error height(65536) width(65536) limit(2147483647).\n", true},
        {"taller than the band driver's groups", 32, 65537, 32 * 65537,
         "zem : image height error height(65537) limit(65536).\n", true},
    };
    for (const Refusal& c : cases) {
        test::ConsoleCapture console;
        test::ErrorCapture errors;
        const Data bitmap(c.length, 0xFF);
        const auto piece =
            PJLConvertWrapper::sharedManager().convertWithData(bitmap, c.width, c.height, 1, 0, 1);
        EXPECT_FALSE(piece) << c.name;
        EXPECT_EQ(errors.text(), c.message) << c.name;
        // The first line when the engine was reached, never the second.
        ASSERT_EQ(console.lines.size(), c.firstLine ? 1u : 0u) << c.name;
    }
}

TEST(KvrxrRender, RingThatNoWorkAreaCanHoldIsRefused) {
    test::ErrorCapture errors;
    std::uint8_t byte = 0;
    mem_file in, output;
    Data out;
    in.base = &byte; // never read: the page is refused first
    in.capacity = INT32_MAX;
    output.store = &out;
    convert_options options;
    options.name = "zem";
    options.planes = 1;
    options.depth = 1;
    options.compress = 1;
    options.resolution = 600;
    options.width = 3000000;
    options.height = 600;
    options.plane[0] = &in;
    options.output = &output;
    pjl_config config{1, 31, 1, 0, 0, 0};
    EXPECT_EQ(kvrxr_render(&options, &config), 0);
    EXPECT_NE(errors.text().find("zem : image too wide for ring buffer width(3000000) "
                                 "height(600).\n"),
              std::string::npos);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(QarnBandWorkAddr, nullptr);
}

TEST(KvrxrRender, UnusableOptionsAreRefused) {
    const Bitmap b = test::solidBitmap(32, 2);
    struct Case {
        const char* name;
        int planes;
        int depth;
        int resolution;
        int capacity;
        const char* message;
    };
    const Case cases[] = {
        {"no planes", 0, 1, 600, 64, "zem : samples/pixel error planes(0).\n"},
        {"five planes", 5, 1, 600, 64, "zem : samples/pixel error planes(5).\n"},
        {"depth 0", 1, 0, 600, 64, "zem : bits/sample error depth(0).\n"},
        {"depth 9", 1, 9, 600, 64, "zem : bits/sample error depth(9).\n"},
        {"short plane", 1, 1, 600, 63,
         "zem : image data size error plane(0) height(2) width(32).\n"},
        {"no mechanism", 1, 1, 1200, 64, "zem : no print mechanism for resolution 1200.\n"},
    };
    for (const Case& c : cases) {
        test::ErrorCapture errors;
        mem_file in, output;
        Data out;
        in.base = const_cast<std::uint8_t*>(b.dots.data());
        in.capacity = c.capacity;
        output.store = &out;
        convert_options options;
        options.name = "zem";
        options.planes = std::int8_t(c.planes);
        options.depth = std::uint8_t(c.depth);
        options.compress = 1;
        options.resolution = std::uint32_t(c.resolution);
        options.width = 32;
        options.height = 2;
        for (auto& plane : options.plane) {
            plane = &in;
        }
        options.output = &output;
        pjl_config config{0, 31, 1, 0, 0, 0};
        EXPECT_EQ(kvrxr_render(&options, &config), 0) << c.name;
        const std::string text = errors.text();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(Pieces, SinglePassCarriesEveryWrapper) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const Bitmap b = test::textBitmap(1000, 320);
    const auto piece = convert(b, 1);
    ASSERT_TRUE(piece);
    ASSERT_GT(piece->size(), 775u + 14 + 52 + 8 + 1 + 33);
    EXPECT_EQ(std::string(piece->begin(), piece->begin() + 9), "\x1b%-12345X");
    EXPECT_EQ(std::string(piece->begin() + 775 - 28, piece->begin() + 775),
              "@PJL ENTER LANGUAGE = KVRQ\r\n"); // the header's last line
    const Data jobHead = {0x20, 0x80, 0x01, 0x00, 0x04, 0x02, 0x01,
                          0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(Data(piece->begin() + 775, piece->begin() + 789), jobHead);
    const Data pageHead = {0x22, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x1F, 0x03,
                           0x01, 0x00, 0x00, 0x00, 0x02, 0x58, 0x02, 0x58, 0x00, 0x00, 0x04,
                           0x00, 0x00, 0x00, 0x01, 0x40, 0x80, 0x00, 0x00, 0x15, 0x6D, 0x02,
                           0x70, 0x01, 0x69, 0x01, 0x63, 0x00, 0x00, 0x00, 0x56, 0x77, 0x00,
                           0x00, 0x01, 0xB1, 0x68, 0x00, 0x00, 0x00, 0x87};
    EXPECT_EQ(Data(piece->begin() + 789, piece->begin() + 841), pageHead);
    Data tails = kPageTail;
    tails.push_back(0x04);
    const Data pjlTail = bytesOf(kPjlTail);
    tails.insert(tails.end(), pjlTail.begin(), pjlTail.end());
    EXPECT_TRUE(endsWith(*piece, tails));
}

TEST(Pieces, ModesChooseTheWrappers) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const Bitmap b = test::textBitmap(1000, 320);
    const auto none = convert(b, 0);
    const auto both = convert(b, 1);
    const auto before = convert(b, 2);
    const auto after = convert(b, 3);
    const auto seven = convert(b, 7);
    ASSERT_TRUE(none && both && before && after && seven);
    const std::size_t head = 775 + 14, tail = 1 + 33;
    EXPECT_EQ((*none)[0], 0x22);
    EXPECT_TRUE(endsWith(*none, kPageTail));
    EXPECT_EQ(both->size(), none->size() + head + tail);
    EXPECT_EQ(Data(both->begin() + long(head), both->end() - long(tail)), *none);
    EXPECT_EQ(Data(before->begin(), before->begin() + long(head)),
              Data(both->begin(), both->begin() + long(head)));
    EXPECT_EQ(Data(before->begin() + long(head), before->end()), *none);
    EXPECT_EQ(Data(after->begin(), after->end() - long(tail)), *none);
    EXPECT_TRUE(endsWith(*after, bytesOf(kPjlTail)));
    EXPECT_EQ(*seven, *none);
}

TEST(Pieces, ThreePassCopyIsOneJob) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const Bitmap passes[3] = {test::textBitmap(800, 320, 1), test::ditherBitmap(800, 320),
                              test::textBitmap(640, 100, 2)};
    const auto first = convert(passes[0], 2);
    const auto middle = convert(passes[1], 0);
    const auto last = convert(passes[2], 3);
    const auto whole = convert(passes[0], 1);
    ASSERT_TRUE(first && middle && last && whole);
    Data copy = *first;
    copy.insert(copy.end(), middle->begin(), middle->end());
    copy.insert(copy.end(), last->begin(), last->end());

    Data job(whole->begin(), whole->begin() + 789); // PJL and job headers
    for (const Bitmap& pass : passes) {
        const auto page = convert(pass, 0);
        ASSERT_TRUE(page);
        job.insert(job.end(), page->begin(), page->end());
    }
    job.push_back(0x04);
    const Data pjlTail = bytesOf(kPjlTail);
    job.insert(job.end(), pjlTail.begin(), pjlTail.end());
    EXPECT_EQ(copy, job);
}

TEST(Pieces, NarrowWidthIsRoundedUpInTheFrame) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const auto piece = convert(test::solidBitmap(100, 3), 0, 0);
    ASSERT_TRUE(piece);
    EXPECT_EQ(test::be32(&(*piece)[19]) & 0xFFFFFF, 128u); // frame width
    EXPECT_EQ(test::be32(&(*piece)[23]) & 0xFFFFFF, 3u);   // frame height
}

TEST(Pieces, BlankPassHasNoBands) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    const auto piece = convert(test::blankBitmap(640, 320), 0);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->size(), 52u + 8u);
    EXPECT_EQ(errors.text().find("fwrite2"), std::string::npos);
}

} // namespace
} // namespace zem
