// MH, MR and MMR band coding: golden streams for the cases whose bits are fixed, libtiff's
// decoders over a table of bitmaps, byte equality with libtiff's own encoders where the codings
// agree, and the raw fallback when a plane codes larger than it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <ostream>
#include <string>
#include <vector>

#include "coders/plane_fixture.hpp"
#include "coders/tiff_memory.hpp"
#include "engine/encode4.hpp"

namespace zem::test {
namespace {

using CoderFn = std::int32_t (*)(IJScanContext*, std::uint8_t*, std::int32_t);

struct CoderInfo {
    const char* name;
    CoderFn coder;
    Fax fax;
};

void PrintTo(const CoderInfo& info, std::ostream* os) {
    *os << info.name;
}

const CoderInfo Mh{"MH", &VuskIJMhencode, Fax::mh};
const CoderInfo Mr{"MR", &VuskIJMrencode, Fax::mr};
const CoderInfo Mmr{"MMR", &VuskIJMmrencode, Fax::mmr};

// Packs a string of '0' and '1' into bytes, most significant bit first, zero-filled and padded
// with zero bytes to a multiple of 4: the form every result of these coders has.
std::vector<std::uint8_t> packBits(const std::string& bits) {
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
        }
    }
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

const std::string Eol = "000000000001";

// A generous limit, so that even noise codes without reaching it.
std::int32_t roomy(const Plane& p) {
    return static_cast<std::int32_t>(p.rowBytes()) * 8 * BandRows + 4096;
}

std::vector<std::uint8_t> resultBytes(const Coded& c) {
    return {c.bytes.begin(), c.bytes.begin() + std::max(c.result, 0)};
}

// Nothing past the result was touched.
void expectUntouchedAfter(const Coded& c, std::size_t from) {
    for (std::size_t i = from; i < c.bytes.size(); ++i) {
        ASSERT_EQ(c.bytes[i], DestinationMarker) << "byte " << i << " written past the result";
    }
}

struct GoldenCase {
    const char* name;
    CoderInfo coder;
    Plane plane;
    std::string bits;
};

std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    // Every white line against a white reference is one V0.
    cases.push_back({"mmr_white", Mmr, blankPlane(32), repeat("1", 320)});
    // EOL, then the white makeup 64 and terminating 0.
    cases.push_back({"mh_white_64", Mh, blankPlane(64), repeat(Eol + "11011" + "00110101", 320)});
    {
        // A first dot of ink starts with a white run of 0.
        Plane p = blankPlane(32);
        p.set(0, 0);
        cases.push_back({"mh_starts_black", Mh, p,
                         Eol + "00110101" + "010" + "00011010" + repeat(Eol + "00011011", 319)});
    }
    {
        // 2600 white dots: the 2560 extended makeup, then white 40; then 24 black. A white line
        // of 2624 dots is 2560, makeup 64 and terminating 0.
        Plane p = blankPlane(2624);
        for (std::uint32_t x = 2600; x < 2624; ++x) {
            p.set(x, 0);
        }
        cases.push_back({"mh_run_2600", Mh, p,
                         Eol + "000000011111" + "00101001" + "00000010111" +
                             repeat(Eol + "000000011111" + "11011" + "00110101", 319)});
    }
    // MR: the first line one-dimensional after EOL and tag 1, every later line two-dimensional
    // after EOL and tag 0.
    cases.push_back(
        {"mr_white", Mr, blankPlane(32), Eol + "1" + "00011011" + repeat(Eol + "0" + "1", 319)});
    {
        // MMR: pass, vertical and horizontal modes. Row 0: ink at 4..11 against the white line
        // above: horizontal (white 4, black 8), then V0 at the width. Row 1: ink at 5..10 is
        // VR1, VL1, then V0. Row 2 is white: pass mode over 5..10, then V0.
        Plane p = blankPlane(32, 3);
        for (std::uint32_t x = 4; x < 12; ++x) {
            p.set(x, 0);
        }
        for (std::uint32_t x = 5; x < 11; ++x) {
            p.set(x, 1);
        }
        cases.push_back({"mmr_modes", Mmr, p,
                         "001" + std::string("1011") + "000101" + "1" + "011" + "010" + "1" +
                             "0001" + "1" + repeat("1", 317)});
    }
    return cases;
}

TEST(Encode4Golden, StreamsWhoseBitsAreFixed) {
    for (GoldenCase& g : goldenCases()) {
        SCOPED_TRACE(g.name);
        const Coded c = runCoder(g.coder.coder, g.plane, roomy(g.plane));
        const std::vector<std::uint8_t> expected = packBits(g.bits);
        EXPECT_EQ(c.result, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(resultBytes(c), expected);
        expectUntouchedAfter(c, expected.size());
    }
}

TEST(Encode4Golden, AllWhiteMmrBandIsFortyBytesOfOnes) {
    Plane p = blankPlane(14016);
    const Coded c = runCoder(&VuskIJMmrencode, p, p.rawSize());
    ASSERT_EQ(c.result, 40);
    EXPECT_EQ(resultBytes(c), std::vector<std::uint8_t>(40, 0xFF));
}

// The table every decoding test runs over.
const std::vector<std::uint32_t>& tableWidths() {
    static const std::vector<std::uint32_t> widths = {32, 96, 1024, 2624, 5056, 8192, 14016};
    return widths;
}
const std::vector<Kind>& tableKinds() {
    static const std::vector<Kind> kinds = {
        Kind::blank, Kind::solid, Kind::vstripes, Kind::hstripes, Kind::checker,
        Kind::text,  Kind::noise, Kind::ladder,   Kind::line,     Kind::dither};
    return kinds;
}

std::vector<Plane> tablePlanes() {
    std::vector<Plane> planes;
    for (std::uint32_t width : tableWidths()) {
        for (Kind kind : tableKinds()) {
            planes.push_back(makePlane(kind, width));
        }
        // A short band: the coders still code 320 lines, the ones past its bottom white.
        planes.push_back(makePlane(Kind::text, width, 40));
        planes.push_back(makePlane(Kind::noise, width, 1));
    }
    return planes;
}

// libtiff's one-dimensional decoder keeps room for `width` runs a row, so a row that alternates
// at every dot from an inked first dot (a white run of 0 and then width runs) is more than it
// reads. Such MH planes are checked by byte equality with libtiff's own encoder instead.
bool hasRowBeyondLibtiff1D(const Plane& p) {
    for (int y = 0; y < p.rows; ++y) {
        std::uint32_t runs = 1;
        bool ink = false;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (p.get(x, y) != ink) {
                ink = !ink;
                ++runs;
            }
        }
        if (runs > p.width) {
            return true;
        }
    }
    return false;
}

class Encode4Table : public ::testing::TestWithParam<CoderInfo> {};

TEST_P(Encode4Table, LibtiffDecodesEveryPlaneToTheBand) {
    const CoderInfo info = GetParam();
    for (Plane& plane : tablePlanes()) {
        SCOPED_TRACE(plane.name);
        const Coded c = runCoder(info.coder, plane, roomy(plane));
        ASSERT_GT(c.result, 0);
        EXPECT_EQ(c.result % 4, 0);
        expectUntouchedAfter(c, static_cast<std::size_t>(c.result));
        if (info.fax == Fax::mh && hasRowBeyondLibtiff1D(plane)) {
            continue;
        }
        const auto rows = decodeFax(c.bytes.data(), static_cast<std::size_t>(c.result), info.fax,
                                    plane.width, BandRows);
        ASSERT_TRUE(rows.has_value()) << tiffMessages();
        EXPECT_TRUE(*rows == plane.bandRows());
    }
}

TEST_P(Encode4Table, PlaneCodingLargerThanItsRawSizeIsStoredRaw) {
    const CoderInfo info = GetParam();
    for (std::uint32_t width : tableWidths()) {
        Plane plane = makePlane(Kind::noise, width);
        SCOPED_TRACE(plane.name);
        const Coded full = runCoder(info.coder, plane, roomy(plane));
        ASSERT_GT(full.result, plane.rawSize()) << "noise should code larger than raw";
        const Coded c = runCoder(info.coder, plane, plane.rawSize());
        EXPECT_EQ(c.result, -1);
        expectUntouchedAfter(c, static_cast<std::size_t>(plane.rawSize()));
    }
}

TEST_P(Encode4Table, LimitJustBelowTheCodeOverflowsAndJustAboveFits) {
    const CoderInfo info = GetParam();
    for (std::uint32_t width : tableWidths()) {
        Plane plane = makePlane(Kind::text, width);
        SCOPED_TRACE(plane.name);
        const Coded full = runCoder(info.coder, plane, roomy(plane));
        ASSERT_GT(full.result, 4);
        EXPECT_EQ(runCoder(info.coder, plane, full.result - 4).result, -1);
        const Coded roomier = runCoder(info.coder, plane, full.result + 4);
        EXPECT_EQ(roomier.result, full.result);
        EXPECT_EQ(resultBytes(roomier), resultBytes(full));
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, Encode4Table, ::testing::Values(Mh, Mr, Mmr),
                         [](const auto& info) { return std::string(info.param.name); });

// Our MMR stream ends where libtiff's EOFB (two EOLs, 24 bits) begins: the EOFB ends in a 1
// bit, so the last 1 bit of libtiff's strip marks where ours must stop. Our last partial byte
// is zero-filled and the result padded with zero bytes to 4.
std::vector<std::uint8_t> libtiffWithoutTrailer(const std::vector<std::uint8_t>& strip,
                                                std::size_t trailer_bits) {
    std::size_t last_one = 0;
    bool found = false;
    for (std::size_t i = strip.size(); i-- > 0 && !found;) {
        if (strip[i] != 0) {
            last_one = i * 8 + 7 - static_cast<std::size_t>(std::countr_zero(strip[i]));
            found = true;
        }
    }
    const std::size_t bits = found ? last_one + 1 - trailer_bits : 0;
    std::vector<std::uint8_t> out(strip.begin(), strip.begin() + static_cast<long>((bits + 7) / 8));
    if (bits % 8 != 0) {
        out.back() = static_cast<std::uint8_t>(out.back() & (0xFF00u >> (bits % 8)));
    }
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

TEST(Encode4Libtiff, MmrEqualsGroup4UpToItsEndOfBlock) {
    for (Plane& plane : tablePlanes()) {
        SCOPED_TRACE(plane.name);
        const std::vector<std::uint8_t> band = plane.bandRows();
        const auto peer =
            libtiffWithoutTrailer(encodeFax(band.data(), Fax::mmr, plane.width, BandRows), 24);
        const Coded c = runCoder(&VuskIJMmrencode, plane, roomy(plane));
        EXPECT_TRUE(resultBytes(c) == peer);
    }
}

// libtiff's Group 3 one-dimensional rows each start with an EOL, as ours do, and the strip it
// writes ends with the last row, zero-filled to a byte (its RTC is not part of the strip): equal
// to ours once padded with zero bytes to 4.
TEST(Encode4Libtiff, MhEqualsGroup3OneDimensionalUpToOurPadding) {
    for (Plane& plane : tablePlanes()) {
        SCOPED_TRACE(plane.name);
        const std::vector<std::uint8_t> band = plane.bandRows();
        auto peer = encodeFax(band.data(), Fax::mh, plane.width, BandRows);
        peer.resize((peer.size() + 3) / 4 * 4, 0);
        const Coded c = runCoder(&VuskIJMhencode, plane, roomy(plane));
        EXPECT_TRUE(resultBytes(c) == peer);
    }
}

TEST(Encode4Limits, AnOverflowInTheLastLineStillGivesRaw) {
    // 320 bits of V0 fill exactly 40 bytes: the limit is reached by the last line's bit.
    Plane p = blankPlane(32);
    EXPECT_EQ(runCoder(&VuskIJMmrencode, p, 40).result, -1);
    EXPECT_EQ(runCoder(&VuskIJMmrencode, p, 44).result, 40);
}

TEST(Encode4Limits, RefusedArguments) {
    Plane p = blankPlane(32, 0);
    for (CoderFn coder : {&VuskIJMhencode, &VuskIJMrencode, &VuskIJMmrencode}) {
        // A band without rows has raw size 0, which the first completed unit reaches.
        EXPECT_EQ(runCoder(coder, p, 0).result, -1);
        EXPECT_EQ(runCoder(coder, p, -4).result, -1);
        std::uint8_t destination[8];
        EXPECT_EQ(coder(nullptr, destination, 8), -1);
        PlaneScan scan(p);
        EXPECT_EQ(coder(&scan.context, nullptr, 8), -1);
    }
}

TEST(Encode4Limits, RawSizeNotAMultipleOfFourNeverWritesPastIt) {
    // Only the band record's raw sizes are multiples of 4; any other limit still bounds every
    // write, and a result that would round up past it is an overflow.
    Plane p = blankPlane(32);
    for (std::int32_t limit = 1; limit < 48; ++limit) {
        SCOPED_TRACE(limit);
        const Coded c = runCoder(&VuskIJMmrencode, p, limit);
        EXPECT_EQ(c.result, limit > 40 ? 40 : -1);
        expectUntouchedAfter(c, static_cast<std::size_t>(std::min(limit, 40)));
    }
}

TEST(Encode4Limits, OutputNeverDependsOnWhatTheDestinationHeld) {
    for (Kind kind : {Kind::text, Kind::ladder, Kind::checker}) {
        Plane p = makePlane(kind, 1024);
        for (const CoderInfo& info : {Mh, Mr, Mmr}) {
            SCOPED_TRACE(std::string(info.name) + " " + p.name);
            const Coded zeros = runCoder(info.coder, p, roomy(p), 0x00);
            const Coded ones = runCoder(info.coder, p, roomy(p), 0xFF);
            ASSERT_GT(zeros.result, 0);
            EXPECT_EQ(zeros.result, ones.result);
            EXPECT_TRUE(resultBytes(zeros) == resultBytes(ones));
        }
    }
}

// The continuation: a plane coded into destinations of a few bytes each, the spill handed on at
// the start of each, adds up to the stream of one call. With 14,016 dots of noise the spill must
// take most of a line of several kilobytes, and the run lists and the spill together far exceed
// a fixed 16 KB work area.
std::vector<std::uint8_t> codeInSegments(Plane& p, std::uint8_t mode, std::int32_t segment) {
    PlaneScan scan(p);
    std::vector<std::uint8_t> joined;
    std::vector<std::uint8_t> destination(static_cast<std::size_t>(segment));
    EncWorkRec* w = &EncWork;
    w->mode = mode;
    w->step = 1;
    encode(&scan.context, w, destination.data(), segment);
    for (int calls = 0; calls < 100000; ++calls) {
        w->step = 2;
        const std::int32_t n = encode(&scan.context, w, destination.data(), segment);
        if (w->flags == 0) {
            w->step = 3;
            const std::int32_t last = encode(&scan.context, w, destination.data(), segment);
            if (w->flags != 0) {
                return {};
            }
            joined.insert(joined.end(), destination.begin(), destination.begin() + last);
            joined.resize((joined.size() + 3) / 4 * 4, 0);
            return joined;
        }
        joined.insert(joined.end(), destination.begin(), destination.begin() + n);
    }
    return {};
}

TEST(Encode4Work, SegmentedOutputAddsUpToTheWholeStream) {
    struct Case {
        Kind kind;
        std::uint32_t width;
        std::int32_t segment;
    };
    for (const Case& k : {Case{Kind::text, 1024, 256}, Case{Kind::ladder, 2624, 512},
                          Case{Kind::noise, 14016, 1024}}) {
        for (const CoderInfo& info : {Mh, Mr, Mmr}) {
            Plane p = makePlane(k.kind, k.width);
            SCOPED_TRACE(std::string(info.name) + " " + p.name);
            const Coded whole = runCoder(info.coder, p, roomy(p));
            ASSERT_GT(whole.result, 0);
            const std::uint8_t mode = info.fax == Fax::mh ? 0 : info.fax == Fax::mr ? 1 : 2;
            EXPECT_TRUE(codeInSegments(p, mode, k.segment) == resultBytes(whole));
        }
    }
}

TEST(Encode4RunList, RunsBecomeCodeIndexesAndBack) {
    struct Case {
        std::uint32_t run;
        std::vector<std::uint8_t> codes;
    };
    const std::vector<Case> cases = {
        {0, {0}},
        {63, {63}},
        {64, {64, 0}},
        {65, {64, 1}},
        {1728, {90, 0}},
        {1792, {91, 0}},
        {2560, {103, 0}},
        {2561, {103, 1}},
        {2600, {103, 40}},
        {5120, {103, 103, 0}},
        {5184, {103, 103, 64, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        std::uint8_t list[8];
        std::uint8_t* end = SetRunlen(list, c.run);
        EXPECT_EQ(std::vector<std::uint8_t>(list, end), c.codes);
        *end = RunListEnd;
        const std::uint8_t* p = list;
        EXPECT_EQ(GetRunlen(p), c.run);
        EXPECT_EQ(p, end);
        EXPECT_EQ(GetRunlen(p), 0u) << "the end mark gives 0";
        EXPECT_EQ(p, end) << "and stays";
    }
}

} // namespace
} // namespace zem::test

namespace zem::test {
namespace {

// The plain forward iterator behind another address: a coder given it reads every word through
// the call, as it does for every iterator but the plain one, whose rows it reads directly.
std::uint32_t forwardThroughCall(IJScanContext* context) {
    return getnextimagef1(context);
}

struct ReadCase {
    const char* name;
    Kind kind;
    std::uint32_t width;
    int rows;         // rows with data; the rest of the band's rows are null
    std::int32_t col; // where the first line starts within its row
    bool tight;       // limit at the raw size, so that dense planes overflow
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

struct ReadOutcome {
    std::int32_t result;
    std::vector<std::uint8_t> bytes;
    std::uint32_t dots;
    std::int32_t row;
    std::int32_t col;
};

ReadOutcome codeWith(CoderFn coder, Plane& plane, const ReadCase& c, IJScanNext next) {
    PlaneScan scan(plane);
    scan.context.next = next;
    scan.context.col = c.col;
    const std::int32_t limit = c.tight ? plane.rawSize() : roomy(plane);
    std::vector<std::uint8_t> destination(static_cast<std::size_t>(std::max(limit, 0)) + 64, 0xA5);
    const std::int32_t result = coder(&scan.context, destination.data(), limit);
    destination.resize(static_cast<std::size_t>(std::max(result, 0)));
    return {result, destination, scan.dots[0], scan.context.row, scan.context.col};
}

class DirectRowReading : public ::testing::TestWithParam<ReadCase> {};

// Reading the rows directly is the iterator's walk made faster: every stream, dot count and
// final position equals the word-by-word one, for white, black and mixed rows, rows without
// data, widths of one word up to a full pass, and a start inside a row (read word by word).
TEST_P(DirectRowReading, GivesWhatTheIteratorGives) {
    const ReadCase& c = GetParam();
    Plane plane = makePlane(c.kind, c.width, c.rows);
    for (const CoderInfo& info : {Mh, Mr, Mmr}) {
        SCOPED_TRACE(info.name);
        const ReadOutcome direct = codeWith(info.coder, plane, c, &getnextimagef1);
        const ReadOutcome called = codeWith(info.coder, plane, c, &forwardThroughCall);
        EXPECT_EQ(direct.result, called.result);
        EXPECT_TRUE(direct.bytes == called.bytes);
        EXPECT_EQ(direct.dots, called.dots);
        EXPECT_EQ(direct.row, called.row);
        EXPECT_EQ(direct.col, called.col);
        if (!c.tight) {
            EXPECT_GT(direct.result, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encode4, DirectRowReading,
    ::testing::Values(ReadCase{"white_full_pass", Kind::blank, 14016, 320, 0, false},
                      ReadCase{"black_one_word", Kind::solid, 32, 320, 0, false},
                      ReadCase{"black_odd_words", Kind::solid, 96, 320, 0, false},
                      ReadCase{"text_short_band", Kind::text, 1024, 100, 0, false},
                      ReadCase{"text_full_pass", Kind::text, 14016, 320, 0, false},
                      ReadCase{"ladder", Kind::ladder, 6016, 320, 0, false},
                      ReadCase{"checker", Kind::checker, 160, 320, 0, false},
                      ReadCase{"vstripes", Kind::vstripes, 224, 200, 0, false},
                      ReadCase{"noise_overflows", Kind::noise, 512, 320, 0, true},
                      ReadCase{"dither_overflows", Kind::dither, 1024, 320, 0, true},
                      ReadCase{"text_starting_inside_a_row", Kind::text, 1024, 320, 8, false},
                      ReadCase{"hstripes_starting_inside_a_row", Kind::hstripes, 96, 320, 4,
                               false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zem::test
