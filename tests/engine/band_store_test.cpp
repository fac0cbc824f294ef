// The band store through its callbacks, as the band driver calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/band_store.hpp"
#include "engine/kvrxr_render.hpp"
#include "engine_test_support.hpp"

namespace zem {
namespace {

// The store's state is global (reqpcb, bframe, alloc_tbl, NumSaveScan), so each test starts from a
// reset and ends by releasing whatever buffers it left held.
class BandStore : public ::testing::Test {
protected:
    void SetUp() override {
        reqpcb = {};
        reqpcb.page_flags = PRM_FLAG_FULL_WIDTH;
        QarnResetBandStore();
        out.store = &bytes;
    }
    void TearDown() override { QarnReleaseBandStore(); }

    // A band record of size bytes whose first byte tells the band apart; saved as the band
    // driver saves it: alloc, save n, finish n - 1.
    std::uint8_t* makeBand(std::int32_t n, std::int64_t size) {
        // The 100 extra bytes become the unused tail handed back below: a band of 12 bytes asks
        // for 112 and returns 100.
        std::int64_t asked = size + 100;
        std::uint8_t* buffer = QarnAllocCompressMap(&reqpcb, &asked, nullptr, asked - 364);
        EXPECT_NE(buffer, nullptr);
        if (!buffer) {
            return nullptr;
        }
        // Band 2 is filled with 0x32, so the output bytes alone show which band was written where.
        std::memset(buffer, 0x30 + n, std::size_t(size));
        QarnAdjustSaveBand(&reqpcb, n, buffer, size);
        if (n > 0) {
            // Finishing lags one band behind saving, so the newest band stays unfinished after
            // this call. A test must finish the last band itself, as the page's end does.
            QarnAdjustFinishBand(&reqpcb, n - 1);
        }
        // This address is not the start of the buffer, so the call leaves the buffer held and the
        // returned pointer usable.
        QarnFreeCompressMap(&reqpcb, buffer + size, asked - size, buffer); // the unused tail
        return buffer;
    }
    int heldBuffers() const {
        int held = 0;
        for (const auto& buffer : alloc_tbl) {
            held += buffer != nullptr;
        }
        return held;
    }

    Data bytes;
    mem_file out;
};

TEST_F(BandStore, ThreeBandsAreFlaggedWrittenInOrderAndFreed) {
    makeBand(0, 12);
    makeBand(1, 8);
    makeBand(2, 4);
    QarnAdjustFinishBand(&reqpcb, 2); // the page's end
    // Bands 0 and 1 were finished after a later band had been saved. Band 2 had none after it and
    // also gets bit 0x20, which marks the last band: 0xC1 | 0x20 = 0xE1.
    EXPECT_EQ(bframe[0].flags, 0xC1);
    EXPECT_EQ(bframe[1].flags, 0xC1);
    EXPECT_EQ(bframe[2].flags, 0xE1);
    EXPECT_EQ(heldBuffers(), 3);

    test::ErrorCapture errors;
    ASSERT_EQ(QarnWriteBands(&out), 1);
    // Sizes are printed in hex, so 0xc is the 12 bytes of band 0. Addresses change from run to run
    // and are masked before comparing.
    EXPECT_EQ(test::maskPointers(errors.text()), "fwrite2 [0][0xc1] addr=0xPTR size=0xc\n"
                                                 "fwrite2 [1][0xc1] addr=0xPTR size=0x8\n"
                                                 "fwrite2 [2][0xe1] addr=0xPTR size=0x4\n");
    Data expected;
    expected.insert(expected.end(), 12, 0x30);
    expected.insert(expected.end(), 8, 0x31);
    expected.insert(expected.end(), 4, 0x32);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(heldBuffers(), 0);
}

TEST_F(BandStore, NoSavedBandWritesNothing) {
    QarnAdjustFinishBand(&reqpcb, 0); // a blank page finishes band 0 all the same
    // The last-band bit 0x20 is set, but bit 0x01, which the saved bands carry, is not. The write
    // then skips the entry and still returns 1, since an empty page is no failure.
    EXPECT_EQ(bframe[0].flags, 0xA0);
    test::ErrorCapture errors;
    EXPECT_EQ(QarnWriteBands(&out), 1);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(errors.text(), "");
}

TEST_F(BandStore, ReversePageMarksBandsWaiting) {
    reqpcb.page_flags |= PRM_FLAG_REVERSE;
    makeBand(0, 8);
    makeBand(1, 8);
    QarnAdjustFinishBand(&reqpcb, 1);
    // Bit 0x10 takes the place of the 0x40 that a forward page sets. Such bands wait for
    // QarnReverseScanBand, which turns 0x91 into 0xC1 once the order is known.
    EXPECT_EQ(bframe[0].flags, 0x91);
    EXPECT_EQ(bframe[1].flags, 0xB1);
}

TEST_F(BandStore, ReleaseFreesOnlyTheRecordedStart) {
    std::int64_t size = 64;
    std::uint8_t* buffer = QarnAllocCompressMap(&reqpcb, &size, nullptr, 0);
    ASSERT_NE(buffer, nullptr);
    // An address inside the buffer frees nothing; only the exact start recorded in the table does,
    // as the second call shows.
    QarnFreeCompressMap(&reqpcb, buffer + 10, 54, buffer);
    EXPECT_EQ(heldBuffers(), 1);
    QarnFreeCompressMap(&reqpcb, buffer, 64, buffer);
    EXPECT_EQ(heldBuffers(), 0);
    EXPECT_EQ(alloc_tbl[0], nullptr);
}

TEST_F(BandStore, FullTableRefusesTheNextBand) {
    // Filling the table to its last entry is still allowed. Only the request after that returns
    // null and sets the failure flag.
    for (int i = 0; i < QarnBandTableSize; ++i) {
        std::int64_t size = 16;
        ASSERT_NE(QarnAllocCompressMap(&reqpcb, &size, nullptr, 0), nullptr) << i;
    }
    EXPECT_FALSE(QarnBandStoreFailed);
    test::ErrorCapture errors;
    std::int64_t size = 16;
    EXPECT_EQ(QarnAllocCompressMap(&reqpcb, &size, nullptr, 0), nullptr);
    EXPECT_EQ(errors.text(), "[FATAL ERROR] : QarnAllocCompressMap::OVERFLOW TABLE !\n");
    EXPECT_TRUE(QarnBandStoreFailed);
}

TEST_F(BandStore, BandNumbersBeyondTheTableAreNotKept) {
    test::ErrorCapture errors;
    std::uint8_t record[4] = {};
    // Valid band numbers run from 0 to QarnBandTableSize - 1, so this is the first one too high,
    // and -1 below is the first too low.
    QarnAdjustSaveBand(&reqpcb, QarnBandTableSize, record, 4);
    QarnAdjustFinishBand(&reqpcb, QarnBandTableSize);
    QarnAdjustSaveBand(&reqpcb, -1, record, 4);
    EXPECT_TRUE(QarnBandStoreFailed);
    // Still the value of a store with no saved band, so neither refused save was counted.
    EXPECT_EQ(NumSaveScan, -1);
    EXPECT_NE(errors.text().find("OVERFLOW TABLE"), std::string::npos);
}

TEST_F(BandStore, FailedWriteIsReported) {
    makeBand(0, 8);
    QarnAdjustFinishBand(&reqpcb, 0);
    // With neither a store nor a base buffer, this file has nowhere to put a byte.
    mem_file nowhere;
    test::ErrorCapture errors;
    EXPECT_EQ(QarnWriteBands(&nowhere), 0);
}

TEST(VuskFatal, AddsThePrefixAndNoLineEnd) {
    test::ErrorCapture errors;
    VuskFatal("no line end");
    VuskFatal("DRAW:NO END SCAN BAND !\n");
    // The two messages run together because the line end is left to the caller.
    EXPECT_EQ(errors.text(),
              "[FATAL ERROR] : no line end[FATAL ERROR] : DRAW:NO END SCAN BAND !\n");
}

} // namespace
} // namespace zem

namespace zem {
namespace {

// A minimal record: tag, end-tag offset - 8, payload, end tag.
Data smallRecord(std::uint32_t band, std::uint8_t fill) {
    // The tag is at 0, the offset word at 4, the payload at 8 to 19 and the end tag at 20, hence
    // the offset 20 - 8 = 12.
    Data record(24, fill);
    IJPutWord(record.data(), IJBandTag | band);
    IJPutWord(record.data() + 4, 12);
    IJPutWord(record.data() + 20, IJBandEndTag | band);
    return record;
}

TEST(ReverseScanBand, ReversesEntriesAndRenumbersTheirTags) {
    QarnResetBandStore();
    Data records[3] = {smallRecord(0, 0xA0), smallRecord(1, 0xA1), smallRecord(2, 0xA2)};
    for (int i = 0; i < 3; ++i) {
        // These are the flags a reverse page leaves behind, with bit 0x20 on the last band.
        bframe[i] = {records[i].data(), 24, std::uint8_t(i == 2 ? 0xB1 : 0x91)};
    }
    NumSaveScan = 2;
    EXPECT_EQ(QarnReverseScanBand(nullptr, nullptr, 3), 3);
    const std::uint8_t expectedFlags[3] = {0xC1, 0xC1, 0xE1};
    for (int k = 0; k < 3; ++k) {
        // The entries trade pointers while the records stay where they are: record 2 moves to
        // entry 0 and both its tags are rewritten from 2 to 0. The flags follow the new position,
        // so the last-band bit ends up on entry 2, which holds record 0.
        EXPECT_EQ(bframe[k].data, records[2 - k].data()) << k;
        EXPECT_EQ(bframe[k].flags, expectedFlags[k]) << k;
        EXPECT_EQ(IJGetWord(bframe[k].data), IJBandTag | std::uint32_t(k));
        EXPECT_EQ(IJGetWord(bframe[k].data + 20), IJBandEndTag | std::uint32_t(k));
    }
    // The entries point into `records`, which dies with this test, so the store is reset before
    // the next one uses it.
    QarnResetBandStore();
}

TEST(ReverseScanBand, WithoutALastBandSaysSo) {
    QarnResetBandStore();
    test::ErrorCapture errors;
    EXPECT_EQ(QarnReverseScanBand(nullptr, nullptr, 0), 0);
    EXPECT_EQ(errors.text(), "[FATAL ERROR] : DRAW:NO END SCAN BAND !\n");
}

} // namespace
} // namespace zem
