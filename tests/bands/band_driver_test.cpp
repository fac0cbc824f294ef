/*
 * Checks how the band driver cuts a page into band records, through its PRM_ entry points. A
 * PageRig holds a page with ink at chosen places, hands it over in groups of 256 rows and ends it
 * with PRM_PageEnd, while a recording store notes what the driver allocates, saves, finishes and
 * releases. The tests then read words at fixed offsets of the records, and most expected numbers
 * follow from 320-row bands meeting 256-row groups. QarnPrmHandle and PrmFrame are globals shared
 * by the tests, so a test that cuts bands starts a page of its own first. The BandModes tests
 * change page flags or the mechanism record to reach other ways of printing.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "band_rig.hpp"
#include "engine/band_store.hpp"
#include "engine/kvrxr_render.hpp"

namespace zem::test {
namespace {

// One page and the bands it must give. The line words are half open: {10, 320} stands for rows 10
// to 319.
struct CutCase {
    const char* name;
    std::uint32_t height;
    std::int32_t first_ink;                                     // -1: a blank page
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bands; // top and bottom line words
    std::size_t saved_before_end;                               // records saved before PRM_PageEnd
};

class BandCutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(BandCutting, CutsBandsAtTheirLines) {
    const CutCase& c = GetParam();
    PageRig rig({.width = 64, .height = c.height});
    // Ink on every seventh row from first_ink down, in changing columns. Blank rows inside a band
    // do not split it, while those above the first ink belong to no band.
    if (c.first_ink >= 0)
        for (std::uint32_t r = static_cast<std::uint32_t>(c.first_ink); r < c.height; r += 7)
            rig.ink(r, r % 64);
    ASSERT_TRUE(rig.start());
    for (std::uint32_t g = 0; g < rig.groupCount(); ++g)
        EXPECT_EQ(rig.enter(g), 1) << "group " << g;
    // Counted before PRM_PageEnd, because the final flush saves further bands.
    const std::size_t before_end = rig.store.saved.size();
    EXPECT_EQ(PRM_PageEnd(&QarnPrmHandle), 1);

    EXPECT_EQ(before_end, c.saved_before_end);
    // Has to be an ASSERT: the loop below indexes both lists with the same number.
    ASSERT_EQ(rig.store.saved.size(), c.bands.size());
    for (std::size_t i = 0; i < c.bands.size(); ++i) {
        const auto& rec = rig.store.saved[i].bytes;
        EXPECT_EQ(rig.store.saved[i].band_no, static_cast<std::int32_t>(i));
        // A record opens with 0x27000000 and closes with 0x28000000, both combined with the band
        // number, so a wrong length or a mixed-up band shows at one end.
        EXPECT_EQ(word(rec.data()), 0x27000000u | i);
        EXPECT_EQ(word(rec.data() + 48), c.bands[i].first) << "top of band " << i;
        EXPECT_EQ(word(rec.data() + 52), c.bands[i].second) << "bottom of band " << i;
        EXPECT_EQ(word(rec.data() + rec.size() - 4), 0x28000000u | i);
    }
    // Each saved band is finished once, by its successor or by the page end; a page without
    // bands still finishes band 0.
    std::vector<std::int32_t> expect_finished;
    // With four bands, 0, 1 and 2 are finished by their successors and 3 by the page end.
    for (std::size_t i = 1; i < c.bands.size(); ++i)
        expect_finished.push_back(static_cast<std::int32_t>(i - 1));
    expect_finished.push_back(c.bands.empty() ? 0 : static_cast<std::int32_t>(c.bands.size() - 1));
    EXPECT_EQ(rig.store.finished, expect_finished);
    EXPECT_EQ(rig.store.lost(), 0u);
}

// A band is saved during the page only when rows beyond its bottom have arrived. With 1000 rows
// the groups end at 256, 512, 768 and 1000, so the bands ending at 320, 640 and 960 are saved by
// groups 1, 2 and 3, and the rest at the page end. With 640 rows the second band ends at the
// page's last row and waits for the flush, hence 1. The name field becomes part of the test name,
// so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Pages, BandCutting,
    ::testing::Values(
        CutCase{"Blank", 320, -1, {}, 0}, CutCase{"OneRow", 1, 0, {{0, 1}}, 0},
        CutCase{"HundredRows", 100, 0, {{0, 100}}, 0}, CutCase{"OneGroup", 256, 0, {{0, 256}}, 0},
        CutCase{"GroupAndOneRow", 257, 0, {{0, 257}}, 0},
        CutCase{"InkInTheLastRowOnly", 257, 256, {{256, 257}}, 0},
        CutCase{"FirstInkAtTen", 320, 10, {{10, 320}}, 0},
        // An inked height that is a multiple of 320 ends with a band without rows.
        CutCase{"FullPass", 320, 0, {{0, 320}, {320, 320}}, 0},
        CutCase{"TwoPasses", 640, 0, {{0, 320}, {320, 640}, {640, 640}}, 1},
        CutCase{"ThousandRows", 1000, 0, {{0, 320}, {320, 640}, {640, 960}, {960, 1000}}, 3},
        CutCase{"ThousandRowsInkedLate", 1000, 700, {{700, 1000}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandDriver, BandWithoutRowsIsStoredRawWithLengthZero) {
    PageRig rig({.width = 64, .height = 320});
    // Ink in row 0 puts the first band's top at 0, so its 320 rows use up the page and the second
    // band has none left.
    rig.inkRow(0);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 2u);
    const auto& empty = rig.store.saved[1].bytes;
    EXPECT_EQ(empty.size(), 372u);
    // The size word leaves out 12 bytes of the record: 372 - 12 = 360.
    EXPECT_EQ(word(empty.data() + 4), 372u - 12);
    EXPECT_EQ(planeWord(empty, 0, 0), 0u);  // length
    EXPECT_EQ(planeWord(empty, 0, 8), 0u);  // stored raw
    EXPECT_EQ(planeWord(empty, 0, 12), 0u); // raw size
    // With no plane data, a zero word at 364 and the closing marker at 368 fill the record to its
    // 372 bytes.
    EXPECT_EQ(word(empty.data() + 364), 0u);
    EXPECT_EQ(word(empty.data() + 368), 0x28000001u);
}

TEST(BandDriver, NextBandFillsTheLinkWords) {
    // The ink runs through all 64 columns in turn, so a full band has ink from edge to edge.
    PageRig rig({.width = 64, .height = 1000});
    for (std::uint32_t r = 0; r < 1000; ++r)
        rig.ink(r, 63 - r % 64);
    ASSERT_EQ(rig.run(), 1);
    const auto& saved = rig.store.saved;
    ASSERT_EQ(saved.size(), 4u);
    // Stops one short, because the last band has no successor to fill its links.
    for (std::size_t i = 0; i + 1 < saved.size(); ++i) {
        const auto& rec = saved[i].bytes;
        // The band store keeps the buffer the record lies in; the saved copy was taken before the
        // next band filled the links, so read the live buffer.
        const std::uint8_t* live = rig.store.saved_buffers[i];
        // The copy still has 0 where the live buffer has 320, the step from one top to the next,
        // as in 640 - 320. The driver thus writes into a record after saving it, and a store must
        // not reuse the buffer at that point.
        EXPECT_EQ(word(rec.data() + 40), 0u) << "not yet linked when saved";
        EXPECT_EQ(word(live + 40), 320u) << "line step of band " << i;
        EXPECT_EQ(word(live + 44), 0u);
        EXPECT_EQ(IJGetWord(live + IJPlaneHeaderBase + 56), 0u); // next band's first column
        EXPECT_EQ(IJGetWord(live + IJPlaneHeaderBase + 60), 2u); // and first + count
    }
    // The live buffer is read here too, to show that the page end leaves the link words of the
    // last band at zero.
    const std::uint8_t* last = rig.store.saved_buffers.back();
    for (int off : {40, 44, IJPlaneHeaderBase + 56, IJPlaneHeaderBase + 60})
        EXPECT_EQ(word(last + off), 0u);
}

// A group goes back once the next band starts below its last row. Band 0 needs rows 0 to 319, so
// group 0 has to wait for group 1; after that the next top is 320 and rows 0 to 255 are free.
// Groups 1 and 2 follow in the same way when the top reaches 640 and 960, and group 3 goes back at
// the page end.
TEST(BandDriver, LinesAboveTheNextBandAreReleasedGroupByGroup) {
    PageRig rig({.width = 64, .height = 1000, .line_release = true});
    rig.inkRow(0);
    ASSERT_TRUE(rig.start());
    std::vector<std::size_t> released;
    for (std::uint32_t g = 0; g < 4; ++g) {
        rig.enter(g);
        // The running total after each group shows when a release happened, not just that it did.
        released.push_back(rig.store.line_releases.size());
    }
    PRM_PageEnd(&QarnPrmHandle);
    EXPECT_EQ(released, (std::vector<std::size_t>{0, 1, 2, 3}));
    ASSERT_EQ(rig.store.line_releases.size(), 4u);
    // The address is compared, not the number: the driver must hand back the very pointer that
    // came with the group, in page order.
    for (std::uint32_t g = 0; g < 4; ++g)
        EXPECT_EQ(rig.store.line_releases[g], &rig.group_numbers[g]);
}

TEST(BandDriver, GroupWithoutPlanesBeforeAnyInkIsSkippedUnseen) {
    PageRig rig({.width = 64, .height = 512});
    rig.ink(10, 0);  // in group 0, which arrives without planes
    rig.ink(300, 5); // the first ink the driver can see
    ASSERT_TRUE(rig.start());
    // The second argument leaves out the planes. The group is still accepted, but its ink at row
    // 10 stays unknown, so the first band starts at row 300 instead.
    EXPECT_EQ(rig.enter(0, false), 1);
    EXPECT_EQ(rig.enter(1), 1);
    EXPECT_EQ(PRM_PageEnd(&QarnPrmHandle), 1);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    EXPECT_EQ(word(rig.store.saved[0].bytes.data() + 48), 300u);
    EXPECT_EQ(word(rig.store.saved[0].bytes.data() + 52), 512u);
}

// The group call that meets the failure returns 0, but the page goes on. The retry starts one line
// lower, at 321 instead of 320, while the later bands keep their places at 640 and 960.
TEST(BandDriver, FailedAllocRetriesTheBandBelowTheRaisedTop) {
    PageRig rig({.width = 64, .height = 1000});
    rig.inkRow(0);
    // Allocations count from 0, so 1 is the request for the second band.
    rig.store.fail_alloc_at = 1;
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.enter(0), 1);
    EXPECT_EQ(rig.enter(1), 1); // band 0
    EXPECT_EQ(rig.enter(2), 0); // band 1 gets no buffer
    // This group brings rows up to 1000, enough for the postponed band 1 and also for band 2; the
    // page end adds the band at 960.
    EXPECT_EQ(rig.enter(3), 1);
    EXPECT_EQ(PRM_PageEnd(&QarnPrmHandle), 1);
    std::vector<std::uint32_t> tops;
    for (const auto& b : rig.store.saved)
        tops.push_back(word(b.bytes.data() + 48));
    EXPECT_EQ(tops, (std::vector<std::uint32_t>{0, 321, 640, 960}));
    EXPECT_EQ(rig.store.lost(), 0u);
}

// With the real band store: every band finished with data, the last one marked last.
TEST(BandDriver, BandStoreFlagsTheBands) {
    // The real store keeps its state in globals such as NumSaveScan and bframe, so it is reset
    // before the page and released after the checks.
    QarnResetBandStore();
    PageRig rig({.width = 64, .height = 1000});
    rig.inkRow(0);
    // The rig supplies just pixels and ring memory here. The page is started by hand so that the
    // real store's callbacks are installed.
    PrmResource res{};
    res.alloc = QarnAllocCompressMap;
    res.release = QarnFreeCompressMap;
    res.save = QarnAdjustSaveBand;
    res.finish = QarnAdjustFinishBand;
    res.compressor = VuskIJk4encode;
    PRM_GetResource(&QarnPrmHandle, &res);
    PRM_SetMechSpec(&QarnPrmHandle, &kMachine);
    reqpcb.page_flags = PRM_FLAG_FULL_WIDTH;
    PrmPageParam page{64, 1000, 64, 1000, 0, 0, 600, 600, 1, 4, 1, PRM_FLAG_FULL_WIDTH, &reqpcb};
    PrmRasterParam raster{4, 28, 256, 64, 8};
    const PrmPageStartParam param{&page, &raster, &kLiveMech};
    ASSERT_EQ(PRM_PageStart(&QarnPrmHandle, &param), 1);
    for (std::uint32_t g = 0; g < 4; ++g) {
        // A group takes 256 lines of 8 bytes. The ring has room for eight groups, so the four of
        // this page do not wrap around.
        std::uint8_t* plane0 = &rig.ring[g * 8 * 256];
        // The last group has 1000 - 768 = 232 rows; without the minimum the copy would read past
        // the end of the page.
        std::memcpy(plane0, rig.row(g * 256), std::min<std::uint32_t>(256, 1000 - g * 256) * 8);
        std::uint8_t* planes[4] = {plane0, nullptr, nullptr, nullptr};
        const PrmLineGroup group{g, planes, nullptr};
        EXPECT_EQ(PRM_PixelRelocate(&QarnPrmHandle, &group), 1);
    }
    EXPECT_EQ(PRM_PageEnd(&QarnPrmHandle), 1);
    // Four bands leave this at 3, the number of the last one.
    EXPECT_EQ(NumSaveScan, 3);
    EXPECT_EQ(bframe[0].flags, 0xC1);
    EXPECT_EQ(bframe[1].flags, 0xC1);
    EXPECT_EQ(bframe[2].flags, 0xC1);
    // 0xE1 is 0xC1 with bit 0x20 added, which marks the last band.
    EXPECT_EQ(bframe[3].flags, 0xE1);
    QarnReleaseBandStore();
}

// ---- Pages the frame cannot carry -----------------------------------------------------------

struct RingCase {
    // A ring size and a page height, and whether the driver takes the page with them.
    const char* name;
    std::uint32_t ring_groups;
    std::uint32_t height;
    bool accepted;
};

class RingLimits : public ::testing::TestWithParam<RingCase> {};

// A band needs its rows in the ring together. Starting at row 200, a band of 320 rows ends at row
// 519 and touches groups 0, 1 and 2, so a tall page needs three groups. Fewer will do if the ring
// holds the whole page, as two groups do for 512 rows.
TEST_P(RingLimits, RefusesRingsThatWouldLoseLines) {
    const RingCase& c = GetParam();
    PageRig rig({.width = 64, .height = c.height, .ring_groups = c.ring_groups});
    for (std::uint32_t r = 200; r < c.height; ++r)
        rig.ink(r, r % 64);
    const std::int32_t result = rig.run();
    if (c.accepted) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(PrmFrame.error, PRM_OK);
        EXPECT_FALSE(rig.store.saved.empty());
    } else {
        // The refusal has to come before a buffer is requested, which the zero allocation count
        // shows.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(PrmFrame.error, PRM_ERR_RING);
        EXPECT_EQ(rig.store.allocs, 0u);
    }
}

// The first case has no ring at all, and the last shows that a ring can also be too large: 65
// groups are refused although the page has just 320 rows.
INSTANTIATE_TEST_SUITE_P(
    Rings, RingLimits,
    ::testing::Values(
        RingCase{"NoGroups", 0, 320, false}, RingCase{"OneGroupShortPage", 1, 256, true},
        RingCase{"OneGroupPass", 1, 320, false},
        // Two groups hold a whole page of 512 rows; the last band starts in the
        // first group and is cut in the final flush without a false overrun.
        RingCase{"TwoGroupsWholePage", 2, 512, true}, RingCase{"TwoGroupsTallPage", 2, 1000, false},
        RingCase{"ThreeGroupsTallPage", 3, 5000, true}, RingCase{"TooManySlots", 65, 320, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandDriver, RingRuleMatchesTheBandSpan) {
    EXPECT_EQ(PrmIJBandSpan(&kLiveMech), 320u);
    EXPECT_TRUE(PrmIJRingFits(3, 256, 4, 65536, 320));
    // Two groups hold 512 rows, so one row more is already too many for them.
    EXPECT_FALSE(PrmIJRingFits(2, 256, 4, 513, 320));
    EXPECT_TRUE(PrmIJRingFits(2, 256, 4, 512, 320));
    // Refused for its 64 * 5 = 320 slots, although 64 groups hold far more rows than this page
    // has.
    EXPECT_FALSE(PrmIJRingFits(64, 256, 5, 320, 320));
}

TEST(BandDriver, RefusesTheBandPastTheBandTable) {
    // 193 full bands and the band without rows: more than the 192 records a page may hold.
    const std::uint32_t height = 193 * 320;
    // The 61760 rows stay below the height that PRM_PageStart refuses with PRM_ERR_GROUPS, so the
    // band table is the limit that is met.
    PageRig rig({.width = 32, .height = height});
    for (std::uint32_t r = 0; r < height; r += 5)
        rig.ink(r, 3);
    ASSERT_TRUE(rig.start());
    // The results are combined with &=, so one refused call leaves 0 whatever the later ones
    // return.
    std::int32_t r = 1;
    for (std::uint32_t g = 0; g < rig.groupCount(); ++g)
        r &= rig.enter(g);
    r &= PRM_PageEnd(&QarnPrmHandle);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(PrmFrame.error, PRM_ERR_BANDS);
    ASSERT_EQ(rig.store.saved.size(), static_cast<std::size_t>(PrmMaxBands));
    EXPECT_EQ(rig.store.saved.back().band_no, PrmMaxBands - 1);
    // The store is asked for the 193rd band too, so that a store with full tables can say so;
    // the buffer this one gives is handed back.
    EXPECT_EQ(rig.store.allocs, static_cast<std::size_t>(PrmMaxBands) + 1);
    EXPECT_EQ(rig.store.lost(), 0u);
}

TEST(BandDriver, BandWithoutRowsTakesNoSlotPastTheBandTable) {
    // Ink on the last row: 192 bands end exactly at the page's end, and the final flush's band
    // without rows would be the 193rd.
    const std::uint32_t height = 192 * 320;
    PageRig rig({.width = 32, .height = height});
    for (std::uint32_t r = 0; r < height; r += 5)
        rig.ink(r, 3);
    // The loop above ends at height - 5, as 61440 is a multiple of 5, so the last row needs ink of
    // its own.
    rig.ink(height - 1, 0);
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(PrmFrame.error, PRM_OK);
    ASSERT_EQ(rig.store.saved.size(), static_cast<std::size_t>(PrmMaxBands));
    EXPECT_EQ(planeWord(rig.store.saved.back().bytes, 0, 68), height);
    // Unlike in the test before, the store is not asked for a 193rd buffer: a band without rows is
    // dropped when the table is full, and the page still succeeds.
    EXPECT_EQ(rig.store.allocs, static_cast<std::size_t>(PrmMaxBands));
    EXPECT_EQ(rig.store.finished.back(), PrmMaxBands - 1);
}

// The rig's own start fills in a page and a raster that the driver accepts; the cases then leave
// out or break one thing at a time, so a refusal can be traced to that one thing.
TEST(BandDriver, PageStartRefusesMissingOrBrokenParameters) {
    PageRig rig;
    ASSERT_TRUE(rig.start());
    PrmPageParam page = rig.page;
    PrmRasterParam raster = rig.raster;
    IJMechSpec no_rows = kLiveMech;
    no_rows.num_line[0] = no_rows.num_line[1] = 0;
    IJMechSpec no_passes = kLiveMech;
    no_passes.scan_count = 0;
    const PrmPageStartParam cases[] = {
        {&page, &raster, nullptr},  {nullptr, &raster, &kLiveMech}, {&page, nullptr, &kLiveMech},
        {&page, &raster, &no_rows}, {&page, &raster, &no_passes},
    };
    for (const auto& c : cases) {
        // Reset before each call, or an error left by the previous case could pass for this one's.
        PrmFrame.error = PRM_OK;
        EXPECT_EQ(PRM_PageStart(&QarnPrmHandle, &c), 0);
        EXPECT_EQ(PrmFrame.error, PRM_ERR_PARAM);
    }
    PrmFrame.error = PRM_OK;
    PrmRasterParam wide = raster;
    // In bytes this is 0xFFFFFFE0 / 8 = 536870908 a line, and 320 such lines come to about 1.7e11,
    // far above 2^31 - 1.
    wide.width = 0xFFFFFFE0; // a band plane larger than a coder's signed byte count
    const PrmPageStartParam too_wide{&page, &wide, &kLiveMech};
    EXPECT_EQ(PRM_PageStart(&QarnPrmHandle, &too_wide), 0);
    EXPECT_EQ(PrmFrame.error, PRM_ERR_PARAM);
    PrmFrame.error = PRM_OK;
    // 65537 rows need a 257th group for the one row beyond 256 * 256.
    page.image_height = page.frame_height = 256 * 256 + 1;
    const PrmPageStartParam tall{&page, &raster, &kLiveMech};
    EXPECT_EQ(PRM_PageStart(&QarnPrmHandle, &tall), 0);
    EXPECT_EQ(PrmFrame.error, PRM_ERR_GROUPS);
}

TEST(BandDriver, EntryPointsReportTheirFixedResults) {
    PrmResource none{};
    // The call returns 0 without an alloc callback but still ties the handle to the frame and the
    // line table, as the next checks show.
    EXPECT_EQ(PRM_GetResource(&QarnPrmHandle, &none), 0); // no alloc callback
    EXPECT_EQ(QarnPrmHandle.self, &QarnPrmHandle);
    EXPECT_EQ(QarnPrmHandle.frame, &PrmFrame);
    EXPECT_EQ(PrmFrame.line_table, pband);
    EXPECT_EQ(PRM_SetMechSpec(&QarnPrmHandle, &kMachine), 1);
    EXPECT_EQ(PrmFrame.data_align, 4u);
    EXPECT_EQ(PrmFrame.machine_nozzles, 320);
    EXPECT_EQ(PRM_FreeResource(&QarnPrmHandle), 1);
}

TEST(BandDriver, LivePageSetUp) {
    PageRig rig({.width = 96, .height = 700});
    ASSERT_TRUE(rig.start());
    // 96 pixels at one bit each make 12 bytes.
    EXPECT_EQ(PrmFrame.line_bytes, 12u);
    EXPECT_EQ(PrmFrame._lmtline, 8u * 256);
    EXPECT_EQ(PrmFrame.oldest_line, -8 * 256);
    EXPECT_EQ(PrmFrame.min_top, -5000);
    EXPECT_EQ(PrmFrame.skip_line, 1);
    EXPECT_EQ(PrmFrame.top_offset, 0);
    EXPECT_EQ(PrmFrame.mask_table, nullptr);
    EXPECT_EQ(PrmFrame.pass_sequence, nullptr);
    // The lengths are those of the 256-row groups, not of the 320-row bands: 700 = 256 + 256 +
    // 188. An index before or after the page gives 0.
    EXPECT_EQ(PrmIJDrawBandLength(&PrmFrame, 0), 256);
    EXPECT_EQ(PrmIJDrawBandLength(&PrmFrame, 2), 188);
    EXPECT_EQ(PrmIJDrawBandLength(&PrmFrame, 3), 0);
    EXPECT_EQ(PrmIJDrawBandLength(&PrmFrame, -1), 0);
    IJBandDesc band{};
    PrmIJResetLinenum(&PrmFrame, &band);
    PrmIJDrawSync(&PrmFrame, &band);
    // In this mode a cycle has one pass, which feeds the full 320 lines.
    EXPECT_EQ(PrmFrame.cycle, 1);
    EXPECT_EQ(PrmFrame.feed[0], 320);
}

TEST(BandDriver, MirroredAndReversePagesMeasureOffsetsFromTheFarEdge) {
    PageRig rig({.width = 64,
                 .height = 100,
                 .page_flags = PRM_FLAG_FULL_WIDTH | PRM_FLAG_MIRROR | PRM_FLAG_REVERSE});
    ASSERT_TRUE(rig.start());
    // The frame is made larger than the image, since with equal sizes and zero offsets both edges
    // would give 0. The page is then started a second time with these values.
    rig.page.frame_width = 128;
    rig.page.frame_height = 150;
    rig.page.x_offset = 32;
    rig.page.y_offset = 10;
    const PrmPageStartParam param{&rig.page, &rig.raster, &kLiveMech};
    ASSERT_EQ(PRM_PageStart(&QarnPrmHandle, &param), 1);
    EXPECT_EQ(PrmFrame.x_offset, 128 - 64 - 32);
    // The offset from the far edge is 150 - 100 - 10 = 40, in place of the 10 given.
    EXPECT_EQ(PrmFrame.y_offset, 150 - 100 - 10);
}

} // namespace
} // namespace zem::test

// ---- Modes that no mechanism record of the converter selects ------------------------------

namespace zem::test {
namespace {

// Runs a page with its own mechanism record; the driver must stay inside its buffers.
std::int32_t runWithMech(PageRig& rig, const IJMechSpec& mech) {
    PrmResource res{};
    res.alloc = RecordingStore::alloc;
    res.release = RecordingStore::release;
    res.save = RecordingStore::save;
    res.finish = RecordingStore::finish;
    res.compressor = VuskIJk4encode;
    PRM_GetResource(&QarnPrmHandle, &res);
    PRM_SetMechSpec(&QarnPrmHandle, &kMachine);
    rig.page = PrmPageParam{
        rig.opt.width,     rig.opt.height,     rig.opt.width, rig.opt.height, 0, 0, 600, 600, 1, 4,
        rig.opt.comp_mode, rig.opt.page_flags, &rig.store};
    rig.raster = PrmRasterParam{4, 28, 256, rig.opt.width, rig.opt.ring_groups};
    const PrmPageStartParam param{&rig.page, &rig.raster, &mech};
    // A refused page start gives -1, which a caller can tell from the 0 of a group or page end
    // that fails later.
    if (PRM_PageStart(&QarnPrmHandle, &param) != 1)
        return -1;
    std::int32_t r = 1;
    for (std::uint32_t g = 0; g < rig.groupCount(); ++g)
        r &= rig.enter(g);
    return r & PRM_PageEnd(&QarnPrmHandle);
}

TEST(BandModes, AlternatingBandsCarryTheirDirectionAndTheNextOne) {
    PageRig rig(
        {.width = 64, .height = 1000, .page_flags = PRM_FLAG_FULL_WIDTH | PRM_FLAG_ALTERNATE});
    for (std::uint32_t r = 0; r < 1000; ++r)
        rig.ink(r, 60);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Read from the live buffer, because the word at 44 is filled in by the following band
        // after this one was saved.
        const std::uint8_t* rec = rig.store.saved_buffers[i];
        // Even bands carry 0 and odd ones 1; the word at 44 holds the same for the band that
        // follows.
        EXPECT_EQ(word(rec + 36), i & 1) << i;
        if (i + 1 < 4) {
            EXPECT_EQ(word(rec + 44), (i + 1) & 1) << i;
        }
        // A reverse band has its columns exchanged.
        const std::uint32_t c0 = IJGetWord(rec + IJPlaneHeaderBase + 48),
                            c1 = IJGetWord(rec + IJPlaneHeaderBase + 52);
        // A forward band has the columns 0 and 2, a reverse one 2 and 0.
        EXPECT_EQ(i & 1 ? c1 : c0, 0u);
        EXPECT_EQ(i & 1 ? c0 : c1, 2u);
    }
}

TEST(BandModes, ReversePageLinksRunBackwards) {
    PageRig rig({.width = 64, .height = 700, .page_flags = PRM_FLAG_FULL_WIDTH | PRM_FLAG_REVERSE});
    for (std::uint32_t r = 0; r < 700; ++r)
        rig.ink(r, 5);
    ASSERT_EQ(rig.run(), 1);
    ASSERT_EQ(rig.store.saved.size(), 3u);
    // The live buffers are needed again, as links are written after the save.
    const std::uint8_t* b0 = rig.store.saved_buffers[0];
    const std::uint8_t* b1 = rig.store.saved_buffers[1];
    // Lines are counted from the frame's bottom: band 0 holds lines 0 to 319, words 379 and 699.
    EXPECT_EQ(word(b0 + 48), 700u - 320 - 1);
    EXPECT_EQ(word(b0 + 52), 700u - 0 - 1);
    EXPECT_EQ(word(b1 + 40), word(b0 + 48) - word(b1 + 48)); // written into the later band
    EXPECT_EQ(word(b0 + 40), 0u);
    EXPECT_EQ(IJGetWord(b1 + IJPlaneHeaderBase + 56), IJGetWord(b0 + IJPlaneHeaderBase + 48));
    EXPECT_EQ(IJGetWord(b1 + IJPlaneHeaderBase + 60), IJGetWord(b0 + IJPlaneHeaderBase + 52));
    // The second plane's header lies 76 bytes after the first and gets the same kind of link.
    EXPECT_EQ(IJGetWord(b1 + IJPlaneHeaderBase + 76 + 56),
              IJGetWord(b0 + IJPlaneHeaderBase + 76 + 48));
}

TEST(BandModes, TwoPassSamplingAlternatesThePassMasks) {
    // A copy is changed, since kLiveMech is shared with the other tests.
    IJMechSpec mech = kLiveMech;
    mech.sampling = 2;
    PageRig rig({.width = 128, .height = 700});
    for (std::uint32_t r = 0; r < 700; ++r)
        rig.ink(r, (r * 3) % 128);
    ASSERT_EQ(runWithMech(rig, mech), 1);
    EXPECT_EQ(PrmFrame.mask_table, ijmultipackmask_table[0]);
    EXPECT_EQ(PrmFrame.pass_sequence, ijmultipathprint_table[0][0]);
    EXPECT_EQ(PrmFrame.cycle, 2);
    ASSERT_GE(rig.store.saved.size(), 2u);
    for (std::size_t i = 0; i < rig.store.saved.size(); ++i) {
        const auto& rec = rig.store.saved[i].bytes;
        EXPECT_EQ(word(rec.data() + 28), 2u);
        // The two masks have no bit in common and together set all 32, so neighbouring bands print
        // complementary columns.
        EXPECT_EQ(planeWord(rec, 0, 44), i % 2 ? 0x55555555u : 0xAAAAAAAAu) << i;
    }
    EXPECT_EQ(rig.store.lost(), 0u);
}

TEST(BandModes, FourTimesSamplingAndFakeModeStayInsideTheirBuffers) {
    struct Case {
        std::uint8_t sampling, scan_count;
        std::uint16_t flags;
        std::uint8_t expect_table;
    };
    // The last field is compared only for pages that use a mask table; in the final case, with
    // sampling 1 and no PRM_FLAG_FAKE, its 0 is not looked at.
    for (const Case c : {Case{4, 1, PRM_FLAG_FULL_WIDTH, 1}, Case{4, 2, PRM_FLAG_FULL_WIDTH, 1},
                         Case{1, 2, PRM_FLAG_FULL_WIDTH | PRM_FLAG_FAKE, 4},
                         Case{2, 1, PRM_FLAG_FULL_WIDTH | PRM_FLAG_MIRROR | PRM_FLAG_ALTERNATE, 0},
                         Case{1, 1, PRM_FLAG_BIDIRECTIONAL | PRM_FLAG_ODD_SHIFT, 0}}) {
        IJMechSpec mech = kLiveMech;
        mech.sampling = c.sampling;
        mech.scan_count = c.scan_count;
        PageRig rig({.width = 256, .height = 900, .page_flags = c.flags});
        for (std::uint32_t r = 0; r < 900; ++r)
            rig.ink(r, (r * 5) % 256);
        EXPECT_EQ(runWithMech(rig, mech), 1);
        EXPECT_EQ(PrmFrame.error, PRM_OK);
        if (c.sampling != 1 || (c.flags & PRM_FLAG_FAKE)) {
            EXPECT_EQ(PrmFrame.mask_table, ijmultipackmask_table[c.expect_table]);
        }
        EXPECT_FALSE(rig.store.saved.empty());
        EXPECT_EQ(rig.store.lost(), 0u);
        // The marker has to sit in the last four bytes, so this also checks that the saved length
        // fits what was written into the record.
        for (const auto& b : rig.store.saved)
            EXPECT_EQ(word(b.bytes.data() + b.bytes.size() - 4), 0x28000000u | b.band_no);
    }
}

} // namespace
} // namespace zem::test
