// The render driver called as a front end calls it: paper geometry, group hand-over, the
// messages of pages it cannot render.
#include <gtest/gtest.h>

#include <malloc.h>

#include <regex>

#include "engine/band_store.hpp"
#include "engine/kvrxr_render.hpp"
#include "engine_test_support.hpp"

namespace zem {
namespace {

// Everything one call of the driver needs, with one plane at depth 1 and 600 dpi. The streams and
// options hold pointers to other members, so an object must stay where it was built and must not
// be copied. The default config writes no PJL text.
struct Render {
    Data bitmap;
    Data out;
    mem_file in;
    mem_file output;
    convert_options options;
    pjl_config config{0, 31, 1, 0, 0x56, 0};

    // The bitmap size is given apart from width and height, because some tests pass sizes of 0 or
    // supply their planes from elsewhere. Without an ink value the page is blank.
    Render(std::uint32_t width, std::uint32_t height, std::size_t bitmapBytes, std::uint8_t ink = 0)
        : bitmap(bitmapBytes, ink) {
        in.base = bitmap.data();
        in.capacity = std::int32_t(bitmap.size());
        output.store = &out;
        options.name = "zem";
        options.planes = 1;
        options.depth = 1;
        options.compress = 1;
        options.resolution = 600;
        options.width = width;
        options.height = height;
        options.plane[0] = &in;
        options.output = &output;
    }
    // Output is appended, so a second run on the same object needs out and output.length reset
    // first.
    std::int32_t run() { return kvrxr_render(&options, &config); }
};

TEST(RenderGeometry, DefaultPaperWithoutCallerSizes) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    // Zero width and height make the driver take the sizes from the paper, so the bitmap must
    // already cover the full 4960 by 7014 image.
    Render page(0, 0, std::size_t(4960) * 7014);
    page.config.paper = 133;
    ASSERT_EQ(page.run(), 1);
    EXPECT_EQ(reqpcb.frame_width, 4960u);
    EXPECT_EQ(reqpcb.frame_height, 7016u);
    EXPECT_EQ(reqpcb.image_width, 4960u);
    EXPECT_EQ(reqpcb.image_height, 7014u);
    // The image is two rows shorter than the frame, and the offset of 1 leaves one blank row above
    // and one below.
    EXPECT_EQ(reqpcb.y_offset, 1);
    EXPECT_EQ(reqpcb.x_offset, 0);
    // Another paper: TRAY1 in the PJL header, a 42-byte page header of tray 1.
    ASSERT_EQ(page.out.size(), 42u + 8u); // blank: no bands
    EXPECT_EQ(page.out[9], 133);
    EXPECT_EQ(page.out[10], 1);
    EXPECT_EQ(page.out[30], 0x0B);
    EXPECT_NE(errors.text().find("     image size    -> 4960, 7014\n"), std::string::npos);
}

// The hand-over is not visible in the output, so the test reads it from the diagnostic lines. A
// new group starts at each multiple of 256: 257 lines need a second group for a single row, and
// 800 lines end with a group of 32.
TEST(RenderGeometry, GroupsOf256LinesAreHandedOverInOrder) {
    struct Case {
        std::uint32_t height;
        std::vector<std::pair<int, int>> groups; // line, ring slot
    };
    const Case cases[] = {
        {1, {{0, 0}}},
        {256, {{0, 0}}},
        {257, {{0, 0}, {256, 1}}},
        {320, {{0, 0}, {256, 1}}},
        {800, {{0, 0}, {256, 1}, {512, 2}, {768, 3}}},
    };
    static const std::regex groupLine(R"(line=(\d+) bno=(\d+) )");
    for (const Case& c : cases) {
        test::ConsoleCapture console;
        test::ErrorCapture errors;
        Render page(64, c.height, std::size_t(64) * c.height, 0xFF);
        ASSERT_EQ(page.run(), 1) << c.height;
        const std::string text = errors.text();
        std::vector<std::pair<int, int>> seen;
        // Matches are collected in the order they were printed, so the comparison checks the
        // sequence as well as the values.
        for (std::sregex_iterator it(text.begin(), text.end(), groupLine), end; it != end; ++it) {
            seen.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
        }
        EXPECT_EQ(seen, c.groups) << c.height;
    }
}

// A refused page leaves exactly one error line, no output bytes and no console line, so the size
// checks must come before anything is written.
TEST(RenderGeometry, PagesTheFrameCannotHoldAreRefused) {
    struct Case {
        const char* name;
        int paper;
        std::uint32_t width;
        std::uint32_t height;
        const char* message;
    };
    // The paper without a known size has a height of 0, so even 10 rows are too many. The height
    // complaint is the only one expected there, although the page also has a width.
    const Case cases[] = {
        {"taller than the paper", 133, 4960, 8000,
         "zem : frame height error fheight(8000) pheight(7016).\n"},
        {"wider than the paper", 133, 5000, 100,
         "zem : frame width error fwidth(5000) pwidth(4960).\n"},
        {"paper without a known size", 1, 64, 10,
         "zem : frame height error fheight(10) pheight(0).\n"},
        {"caller paper without rows", 159, 64, 0, "zem : frame size error height(0) width(64).\n"},
    };
    for (const Case& c : cases) {
        test::ConsoleCapture console;
        test::ErrorCapture errors;
        Render page(c.width, c.height, std::size_t(c.width) * c.height);
        page.config.paper = c.paper;
        EXPECT_EQ(page.run(), 0) << c.name;
        EXPECT_EQ(errors.text(), c.message) << c.name;
        EXPECT_TRUE(page.out.empty()) << c.name;
        EXPECT_TRUE(console.lines.empty()) << c.name;
    }
}

// The process-wide values keep the caller's 40 by 3 size as given, not rounded up to 32-dot units.
TEST(RenderState, OptionsAreTakenIntoTheProcessWideValues) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    Render page(40, 3, 120, 0xFF);
    page.config.datamode = 0x1234;
    page.config.smooth = 1;
    page.options.name = "front";
    ASSERT_EQ(page.run(), 1);
    EXPECT_EQ(kvrxr::prinmode, 0x1234u);
    EXPECT_EQ(kvrxr::fwidth, 40u);
    EXPECT_EQ(kvrxr::fheight, 3u);
    EXPECT_EQ(kvrxr::planes, 1);
    EXPECT_EQ(kvrxr::Verbose, 1);
    EXPECT_STREQ(kvrxr::pname, "front");
    EXPECT_EQ(reqpcb.smooth, 1);
    // Bit 0x10 is the one QarnIJDrawParam sets when it finds a mechanism, as the RenderParams test
    // below shows.
    EXPECT_EQ(reqpcb.page_flags, 0x10);
    EXPECT_EQ(reqpcb.band_count, 28);
    EXPECT_EQ(test::be32(&page.out[38]), 0x1234u); // the print mode in the page header
    // The SMOOTHING and DATAMODE lines of a PJL header stay 0 whatever the settings.
    page.config.pjlmode = 1;
    // The vector and the stream's own length are separate, so both go back to zero before the
    // second run. Otherwise the new piece would not begin at byte 0.
    page.out.clear();
    page.output.length = 0;
    ASSERT_EQ(page.run(), 1);
    // 775 bytes reach well past the three lines looked for, and keep the binary page data out of
    // the search.
    const std::string text(page.out.begin(), page.out.begin() + 775);
    EXPECT_NE(text.find("@PJL SET SMOOTHING = 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("@PJL SET DATAMODE = 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("HOSTPRINTERNAME = \"front\""), std::string::npos);
}

TEST(RenderParams, MechanismByResolutionAndPaperType) {
    struct Case {
        std::uint16_t vdpi;
        std::int32_t type;
        std::int32_t selector;
        bool found;
    };
    const Case cases[] = {{600, 1, 0, true},   {300, 1, 0, true},  {150, 1, 0, false},
                          {1200, 1, 0, false}, {600, 18, 3, true}, {600, 9, 7, true}};
    for (const Case& c : cases) {
        PrmPageParam page{};
        page.vdpi = c.vdpi;
        // A bit is set beforehand to show that success only adds 0x10, giving 0x11, and that a
        // failed lookup leaves the flags untouched.
        page.page_flags = 0x01;
        const IJMechSpec* mech = QarnIJDrawParam(&page, c.type, c.selector);
        EXPECT_EQ(mech != nullptr, c.found) << c.vdpi << " " << c.type;
        EXPECT_EQ(page.page_flags, c.found ? 0x11 : 0x01) << c.vdpi << " " << c.type;
        // The failing cases return null, so the fields are read only after this check.
        if (mech) {
            EXPECT_EQ(mech->num_line[0], 320);
            EXPECT_EQ(mech->scan_count, 1);
        }
    }
}

// Makes every allocation start out with a nonzero byte while the object lives (glibc), so that a
// buffer read before anything is written to it shows as ink.
class DirtyAllocations {
public:
    // glibc fills new blocks with the complement of this value, so 0xA5 gives bytes of 0x5A. Their
    // two low bits are 10, which the packer counts as ink. Memory from calloc is still zeroed.
    DirtyAllocations() { mallopt(M_PERTURB, 0xA5); }
    ~DirtyAllocations() { mallopt(M_PERTURB, 0); }
    // A copy would switch the filling off in its destructor while the first object still relies on
    // it.
    DirtyAllocations(const DirtyAllocations&) = delete;
    DirtyAllocations& operator=(const DirtyAllocations&) = delete;
};

// A page with 2 or 3 planes after a page with 4, in one process: the band driver is handed all
// four planes, and those beyond the count carry no ink, whatever the ring held before.
TEST(RenderPlanes, PlanesBeyondTheCountCarryNothing) {
    constexpr std::uint32_t kWidth = 64, kHeight = 320;
    const DirtyAllocations dirty;
    // Four planes come first so that ink has passed through every plane before the runs with
    // fewer. Going from 2 to 3 then checks that a plane can come back into use.
    for (const int planes : {4, 2, 3}) {
        SCOPED_TRACE(planes);
        test::SinkCapture quiet;
        // The built-in bitmap is empty because the loop below replaces plane 0 as well as filling
        // the others.
        Render page(kWidth, kHeight, 0);
        Data sources[4];
        // The options keep only pointers to these streams, so sources and streams must live until
        // run has returned.
        mem_file streams[4];
        for (int p = 0; p < planes; ++p) {
            sources[p].assign(std::size_t(kWidth) * kHeight, 0xFF);
            streams[p].base = sources[p].data();
            streams[p].capacity = std::int32_t(sources[p].size());
            page.options.plane[p] = &streams[p];
        }
        page.options.planes = std::int8_t(planes);
        ASSERT_EQ(page.run(), 1);
        const auto bands = test::bandsOf(page.out, 0);
        ASSERT_EQ(bands.size(), 2u); // 320 rows, then the band without rows
        for (int p = 0; p < 4; ++p) {
            SCOPED_TRACE(p);
            if (p < planes) {
                EXPECT_GT(bands[0].plane(p, 0), 0u);
                // Every dot of a used plane is inked, so the count is 64 * 320 = 20480.
                EXPECT_EQ(bands[0].plane(p, 24), kWidth * kHeight); // inked dots
            } else {
                // Both the stored length and the ink count must be 0. Leftover ring contents or
                // unwritten memory taken as ink would show in them.
                EXPECT_EQ(bands[0].plane(p, 0), 0u);
                EXPECT_EQ(bands[0].plane(p, 24), 0u);
            }
        }
    }
}

} // namespace
} // namespace zem
