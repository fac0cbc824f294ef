/*
 * Pins down K4 coding with exact nibble vectors, a comparison of two ways of reading the rows, and
 * round trips through the decoder. Plane owns the dots, the row table and the dot counters, and
 * its context() hands pointers to them to the coder, so the plane has to outlive the context and
 * its data must be filled in first. The band coder pulls words through the context's iterator and
 * answers with a byte count, 0 or -1. The plain-buffer coder takes a source and a destination
 * instead and is held against the band coder's output. Random bitmaps use fixed seeds, so a
 * failure repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/k4.hpp"
#include "engine/prm_band_driver.hpp"
#include "engine/scan_iterators.hpp"

namespace zem::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One band plane: rows of packed 1-bit dots behind a row table, as the band record hands them to
// a compressor.
struct Plane {
    // The data starts as zeros, that is, all white. The row table has PrmLineTableSize null
    // entries whatever the number of rows, so rows must not exceed that size: context() writes one
    // entry for each row.
    Plane(std::int32_t line_bytes, std::int32_t rows)
        : line_bytes(line_bytes), rows(rows), data(static_cast<std::size_t>(line_bytes) * rows),
          lines(PrmLineTableSize, nullptr) {}

    // Dots from a run list: white first, then alternating.
    static Plane fromRuns(std::int32_t line_bytes, std::int32_t rows,
                          const std::vector<int>& runs) {
        // A leading 0 makes the plane start black: {0, 128} is 128 black dots. The runs must not
        // add up to more than line_bytes x 8 x rows, because black dots are written without a
        // bounds check; dots beyond a shorter list stay white. The dot index runs on over row
        // ends, so one run can span rows.
        Plane p(line_bytes, rows);
        std::size_t dot = 0;
        int colour = 0;
        for (int run : runs) {
            for (int i = 0; i < run; ++i, ++dot)
                if (colour)
                    p.data[dot / 8] |= static_cast<std::uint8_t>(0x80 >> (dot % 8));
            colour ^= 1;
        }
        return p;
    }

    // Rebuilds the row table and clears the counters on each call, so null rows or counts left by
    // an earlier coding do not carry over. Replacing data after this call would leave the table
    // pointing at the old storage.
    IJScanContext context(std::int32_t keep_white = 1) {
        for (std::int32_t r = 0; r < rows; ++r)
            lines[r] = data.data() + static_cast<std::size_t>(r) * line_bytes;
        dots[0] = dots[1] = dots[2] = 0;
        IJScanContext c{};
        c.size = rawSize();
        c.lines = lines.data();
        c.dots = dots;
        c.line_bytes = line_bytes;
        c.rows = rows;
        c.keep_white = keep_white;
        c.next = getnextimagef1;
        return c;
    }

    // Also the limit that encode() hands to the coder, which gives up once the code reaches 2 x
    // (raw size - 12) nibbles.
    std::int32_t rawSize() const { return line_bytes * rows; }

    // The band record's result: bytes written, or -1.
    std::int32_t encode(Bytes& out, std::int32_t keep_white = 1) {
        // The 64 bytes past the raw size are slack, and the 0xCD fill makes a padding byte that
        // the coder failed to zero show up in a comparison.
        out.assign(static_cast<std::size_t>(rawSize()) + 64, 0xCD);
        IJScanContext c = context(keep_white);
        const std::int32_t n = VuskIJk4encode(&c, out.data(), rawSize());
        // On -1 the buffer keeps its full size and holds no usable code, so callers have to look
        // at the result before they compare bytes.
        if (n >= 0)
            out.resize(static_cast<std::size_t>(n));
        return n;
    }

    std::int32_t line_bytes;
    std::int32_t rows;
    Bytes data;
    std::vector<std::uint8_t*> lines;
    std::uint32_t dots[3] = {};
};

// One plane and its expected code. A positive result is the length in bytes, padded to a multiple
// of 4; 0 is an all-white plane coded with keep_white 0; -1 means the plane has to be stored raw.
// The code is compared only for a positive result.
struct Vector {
    const char* name;
    std::int32_t line_bytes;
    std::int32_t rows;
    std::vector<int> runs;
    std::int32_t keep_white;
    std::int32_t result;
    Bytes code;
};

// Makes 20 x 15 + 20 = 320 dots, one row of 40 bytes. The first 10 and 5 are coded as 9 and 4. The
// next 38 runs each equal the run two before, so they become one repeat count: F, then 38 - 4 =
// 34, octal 42, as 2 and 4 with bit 8 set (C). The last 20 is A and 20 - 11 = 9, giving 94 F2 CA
// 90.
std::vector<int> tenAndFive() {
    std::vector<int> r;
    for (int i = 0; i < 20; ++i)
        r.insert(r.end(), {10, 5});
    r.push_back(20);
    return r;
}

class K4Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(K4Vectors, CodesThePlane) {
    const Vector& v = GetParam();
    Plane p = Plane::fromRuns(v.line_bytes, v.rows, v.runs);
    Bytes out;
    EXPECT_EQ(p.encode(out, v.keep_white), v.result);
    if (v.result > 0) {
        EXPECT_EQ(out, v.code);
    }
}

// Runs of 1 to 10 dots take one nibble, the length less 1. In these vectors 20 is A 9 and 32 is B
// 5 (32 - 27). From 43 dots on it is C and the octal digits of the length less 43, least
// significant first, bit 8 marking the last: 128 - 43 = 85, octal 125, gives C 5 2 9. A leading D
// says that the first run is black. In ReachesTheLimitWithItsLastRun, four single nibbles and C 3
// 1 9 for 118 make exactly 8, and reaching the limit is already too much.
INSTANTIATE_TEST_SUITE_P(
    Planes, K4Vectors,
    ::testing::Values(
        Vector{"White128", 16, 1, {128}, 1, 4, {0xC5, 0x29, 0x00, 0x00}},
        Vector{"Black128", 16, 1, {0, 128}, 1, 4, {0xDC, 0x52, 0x90, 0x00}},
        Vector{"TenAndFiveRepeated", 40, 1, tenAndFive(), 1, 4, {0x94, 0xF2, 0xCA, 0x90}},
        Vector{"WhitePlaneNotKept", 16, 1, {128}, 0, 0, {}},
        Vector{"WhiteRunEndingAtAWordBoundary", 16, 1, {64, 3, 61}, 1, 4, {0xC5, 0xA2, 0xC2, 0xA0}},
        Vector{"WhiteRunAcrossARow", 8, 2, {96, 32}, 1, 4, {0xC5, 0xEB, 0x50, 0x00}},
        Vector{"FitsUnderTheLimit", 16, 1, {1, 2, 125}, 1, 4, {0x01, 0xC2, 0x29, 0x00}},
        // The limit is 2 x (16 - 12) = 8 nibbles: reached after the last run, or before the next.
        Vector{"ReachesTheLimitWithItsLastRun", 16, 1, {1, 2, 3, 4, 118}, 1, -1, {}},
        Vector{"ReachesTheLimitBeforeARun", 16, 1, {1, 2, 3, 4, 5, 6, 7, 8, 92}, 1, -1, {}},
        Vector{"TwelveBytesAlwaysRaw", 12, 1, {96}, 1, -1, {}},
        Vector{"NoRowsAlwaysRaw", 8, 0, {}, 1, -1, {}},
        // 1,310,720 white dots: one piece of 0x100000, a zero run, then the 262,144 left.
        Vector{"BlankBand",
               512,
               320,
               {1310720},
               1,
               12,
               {0xC5, 0x27, 0x77, 0x7B, 0xF8, 0xC5, 0x27, 0x77, 0xF0, 0x00, 0x00, 0x00}},
        Vector{"SolidBand",
               512,
               320,
               {0, 1310720},
               1,
               12,
               {0xDC, 0x52, 0x77, 0x77, 0xBF, 0x8C, 0x52, 0x77, 0x7F, 0x00, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry is twice the length of the run at the top of the byte, plus 1 if that run is black.
// 0x0F starts with 4 white dots, so 8; 0xFE starts with 7 black ones, so 15. A byte of one colour
// counts as 8 dots: 16 or 17.
TEST(K4, EncodeTableGivesRunLengthAndColourOfTheTopBits) {
    const std::pair<int, int> cases[] = {{0x00, 16}, {0xFF, 17}, {0x80, 3}, {0x7F, 2},  {0x0F, 8},
                                         {0xF0, 9},  {0xAA, 3},  {0x55, 2}, {0x01, 14}, {0xFE, 15}};
    for (auto [byte, expect] : cases)
        EXPECT_EQ(K4EncodeTable[byte], expect) << byte;
}

// The arguments are the buffer, the repeats still pending and the nibbles already written. Five
// repeats are F and 5 - 4 = 1 with bit 8 set, so 9, while a single one is just D. The result is
// rounded up to whole 4-byte words: 5 nibbles give 4 bytes and 9 give 8. The 0xEE bytes behind
// them prove that the zero fill ends there.
TEST(K4, FinalCodesPendingRepeatsAndZeroFills) {
    Bytes dst = {0xAB, 0xC0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(IJk4encfinal(dst.data(), 5, 3), 4); // F and octal 1 after A B C
    EXPECT_EQ(dst, (Bytes{0xAB, 0xCF, 0x90, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}));

    Bytes nine(12, 0xEE);
    nine[0] = 0x12;
    nine[1] = 0x34;
    nine[2] = 0x56;
    nine[3] = 0x78;
    EXPECT_EQ(IJk4encfinal(nine.data(), 1, 8), 8); // D spills into a second word
    EXPECT_EQ(nine, (Bytes{0x12, 0x34, 0x56, 0x78, 0xD0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// The runs add up to 256 dots, exactly two rows of 16 bytes. Afterwards no bytes are left to
// deliver and the row index stands at 2, just past the last row, so a word taken beyond the plane
// would show here.
TEST(K4, CodingCountsNoDotsOfItsOwnAndTakesNoWordPastThePlane) {
    Plane p = Plane::fromRuns(16, 2, {5, 20, 231});
    IJScanContext c = p.context();
    Bytes out(128);
    ASSERT_GT(VuskIJk4encode(&c, out.data(), p.rawSize()), 0);
    EXPECT_EQ(p.dots[0], 20u); // counted by the iterator, word by word
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.row, 2);
}

// ---- Whole white words read straight from the rows ----------------------------------------

// The plain forward iterators behind other addresses: the coder reads every word through them.
std::uint32_t forwardThroughCall(IJScanContext* c) {
    return getnextimagef1(c);
}
std::uint32_t forwardLevelsThroughCall(IJScanContext* c) {
    return getnextimagef2(c);
}

Bytes textLike(std::int32_t line_bytes, std::int32_t rows);
Bytes blank(std::int32_t lb, std::int32_t rows);
Bytes inkThenBlankTail(std::int32_t lb, std::int32_t rows);

// Mostly white, with lone dots at a word's first and last dot and inside it, every 37 bytes.
Bytes sparse(std::int32_t lb, std::int32_t rows) {
    // The step of 37 leaves 1 when divided by 4, so the ink moves on one byte within its 4-byte
    // word each time while the pattern cycles through three values. The two cycles together bring
    // each pattern to each byte of a word, which includes a word's very first dot (0x80 in byte 0)
    // and its very last (0x01 in byte 3).
    Bytes d(static_cast<std::size_t>(lb) * rows, 0);
    const std::uint8_t dots[] = {0x80, 0x01, 0x10};
    for (std::size_t i = 5, k = 0; i < d.size(); i += 37, ++k)
        d[i] = dots[k % 3];
    return d;
}

// One context setup, run twice with different iterators. The fields bend the walk away from a
// plain full plane: size_cut 70 on 64 x 40 bytes leaves 2490, so the data ends 58 bytes into the
// row with index 38.
struct DirectCase {
    const char* name;
    std::int32_t line_bytes;
    std::int32_t rows;
    Bytes (*make)(std::int32_t, std::int32_t);
    std::int32_t table_rows; // rows the context walks; past the data they read as zeros
    std::int32_t col;        // where the first word starts within the first row
    std::int32_t size_cut;   // bytes taken off the raw size the context delivers
    int null_every;          // every n-th row has no data (0: none)
    std::int32_t keep_white;
    bool levels; // the 2-bit iterator
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of a dump
// of the struct's bytes.
void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds where the context stopped as well as the code, since a shortcut through the rows could
// give the right bytes and still leave the counters, position or remaining size wrong.
struct DirectOutcome {
    std::int32_t result;
    Bytes code;
    std::uint32_t dots[3];
    std::int32_t row;
    std::int32_t col;
    std::int64_t size;
};

// Null rows go in after context(), which would otherwise overwrite them with real pointers. Both
// codings of a case can therefore share one plane.
DirectOutcome codeWith(const DirectCase& c, Plane& p, IJScanNext next) {
    IJScanContext ctx = p.context(c.keep_white);
    for (std::int32_t r = 0; c.null_every > 0 && r < p.rows; r += c.null_every)
        p.lines[static_cast<std::size_t>(r)] = nullptr;
    ctx.rows = c.table_rows;
    ctx.col = c.col;
    ctx.size -= c.size_cut;
    ctx.next = next;
    Bytes out(static_cast<std::size_t>(p.rawSize()) + 64, 0xCD);
    // Members in a braced list are initialised from left to right, so the coder runs before row,
    // col and size are read. Moving the call behind them would record the starting position.
    DirectOutcome o{
        VuskIJk4encode(&ctx, out.data(), p.rawSize()), {}, {}, ctx.row, ctx.col, ctx.size};
    // A result of -1 turned straight into size_t would ask for a huge buffer, so it is raised to 0
    // first.
    out.resize(static_cast<std::size_t>(std::max(o.result, 0)));
    o.code = out;
    std::copy(p.dots, p.dots + 3, o.dots);
    return o;
}

class K4DirectRows : public ::testing::TestWithParam<DirectCase> {};

// Passing over white words in the rows themselves is the iterator's walk made faster: the code,
// the dot counts and where the context stops are those of reading every word through the call.
TEST_P(K4DirectRows, GivesWhatTheIteratorGives) {
    const DirectCase& c = GetParam();
    Plane p(c.line_bytes, c.rows);
    p.data = c.make(c.line_bytes, c.rows);
    // The first coding gets the library iterator itself, the second a wrapper with another
    // address. Handing over the same function twice would compare a path with itself.
    const DirectOutcome direct = codeWith(c, p, c.levels ? getnextimagef2 : getnextimagef1);
    const DirectOutcome called =
        codeWith(c, p, c.levels ? forwardLevelsThroughCall : forwardThroughCall);
    EXPECT_EQ(direct.result, called.result);
    EXPECT_TRUE(direct.code == called.code);
    EXPECT_TRUE(std::equal(direct.dots, direct.dots + 3, called.dots));
    EXPECT_EQ(direct.row, called.row);
    EXPECT_EQ(direct.col, called.col);
    EXPECT_EQ(direct.size, called.size);
    // Two refusals would agree without showing much, so a case has to be coded. A result of 0 is
    // still allowed, which WhitePassNotKept needs.
    EXPECT_NE(direct.result, -1) << "every case codes its plane";
}

INSTANTIATE_TEST_SUITE_P(
    Planes, K4DirectRows,
    ::testing::Values(DirectCase{"WhitePass", 1752, 320, blank, 320, 0, 0, 0, 1, false},
                      DirectCase{"WhitePassNotKept", 1752, 320, blank, 320, 0, 0, 0, 0, false},
                      DirectCase{"SparsePass", 1752, 320, sparse, 320, 0, 0, 0, 1, false},
                      DirectCase{"TextLike", 256, 320, textLike, 320, 0, 0, 0, 1, false},
                      DirectCase{"InkThenWhiteTail", 64, 40, inkThenBlankTail, 40, 0, 0, 0, 1,
                                 false},
                      DirectCase{"RowsWithoutData", 64, 60, sparse, 60, 0, 0, 3, 1, false},
                      DirectCase{"RowsPastTheBand", 64, 60, sparse, 20, 0, 0, 0, 1, false},
                      DirectCase{"StartInsideARow", 64, 40, sparse, 40, 8, 0, 0, 1, false},
                      DirectCase{"StartBetweenWords", 64, 40, sparse, 40, 2, 0, 0, 1, false},
                      DirectCase{"RowsOfPartWords", 10, 60, sparse, 60, 0, 0, 0, 1, false},
                      DirectCase{"DataEndingInsideARow", 64, 40, sparse, 40, 0, 70, 0, 1, false},
                      DirectCase{"DataEndingInsideAWord", 64, 40, blank, 40, 0, 2, 0, 1, false},
                      DirectCase{"TwoBitDots", 64, 40, sparse, 40, 0, 0, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Round trips over bitmaps -------------------------------------------------------------

Bytes textLike(std::int32_t line_bytes, std::int32_t rows) {
    // Draws 2 to 4 strokes in each 24-dot cell, 3 dots thick, either 60 tall or 18 wide. The fixed
    // seed and the standard's definition of mt19937 give the same bitmap for the same size, so
    // tests may call this again instead of sharing a plane.
    Bytes d(static_cast<std::size_t>(line_bytes) * rows);
    const std::int32_t width = line_bytes * 8;
    std::mt19937 rng(7);
    for (std::int32_t cell = 0; cell * 24 < width; ++cell) {
        const int strokes = 2 + static_cast<int>(rng() % 3);
        for (int s = 0; s < strokes; ++s) {
            const bool vertical = rng() & 1;
            const int x0 = cell * 24 + static_cast<int>(rng() % 18),
                      y0 = 40 + static_cast<int>(rng() % 200);
            for (int t = 0; t < 3; ++t)
                for (int k = 0; k < 60; ++k) {
                    // A horizontal stroke retraces its 18 dots as k runs to 60, which does no harm
                    // because dots are ORed in. Strokes may run into the next cell or off the
                    // right edge, so x and y are checked before each write.
                    const int x = vertical ? x0 + t : x0 + k % 18, y = vertical ? y0 + k : y0 + t;
                    if (x < width && y < rows)
                        d[static_cast<std::size_t>(y) * line_bytes + x / 8] |=
                            static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
        }
    }
    return d;
}

// compresses false means that the coder must answer -1; there is then nothing to decode.
struct Bitmap {
    const char* name;
    std::int32_t line_bytes;
    std::int32_t rows;
    Bytes (*make)(std::int32_t, std::int32_t);
    bool compresses;
};

Bytes blank(std::int32_t lb, std::int32_t rows) {
    return Bytes(static_cast<std::size_t>(lb) * rows, 0);
}
Bytes solid(std::int32_t lb, std::int32_t rows) {
    return Bytes(static_cast<std::size_t>(lb) * rows, 0xFF);
}
// Alternates groups of four rows of 0x0F and 0xF0. Runs are 4 dots long except where two groups
// meet: there the last run of one row and the first of the next have the same colour and join into
// 8, which interrupts the repeats.
Bytes checkerboard(std::int32_t lb, std::int32_t rows) {
    Bytes d(static_cast<std::size_t>(lb) * rows);
    for (std::int32_t r = 0; r < rows; ++r)
        std::memset(&d[static_cast<std::size_t>(r) * lb], (r / 4) & 1 ? 0xF0 : 0x0F,
                    static_cast<std::size_t>(lb));
    return d;
}
// Runs of one dot throughout, starting with black. At 1024 x 320 bytes that is 2,621,440 runs, so
// the repeat count goes past 0x100000 more than twice.
Bytes alternateDots(std::int32_t lb, std::int32_t rows) {
    return Bytes(static_cast<std::size_t>(lb) * rows, 0xAA);
}
// Random dots change colour about every second dot: 40 x 320 bytes give some 51,200 runs against a
// limit of 2 x (12,800 - 12) = 25,576 nibbles, and the chance repeats do not save enough.
Bytes noise(std::int32_t lb, std::int32_t rows) {
    Bytes d(static_cast<std::size_t>(lb) * rows);
    std::mt19937 rng(99);
    for (auto& b : d)
        b = static_cast<std::uint8_t>(rng());
    return d;
}
Bytes text(std::int32_t lb, std::int32_t rows) {
    return textLike(lb, rows);
}
// Needs at least one row. The blank last row makes the long repeat count end before another run
// instead of at the end of the plane. 0xAA ends in a white dot, so with 1024-byte rows that last
// run is 8,193 dots.
Bytes inkThenBlankTail(std::int32_t lb, std::int32_t rows) {
    Bytes d = alternateDots(lb, rows);
    std::memset(&d[static_cast<std::size_t>(rows - 1) * lb], 0, static_cast<std::size_t>(lb));
    return d;
}

class K4RoundTrip : public ::testing::TestWithParam<Bitmap> {};

TEST_P(K4RoundTrip, DecodesToThePlane) {
    const Bitmap& b = GetParam();
    Plane p(b.line_bytes, b.rows);
    p.data = b.make(b.line_bytes, b.rows);
    Bytes code;
    const std::int32_t n = p.encode(code);
    if (!b.compresses) {
        EXPECT_EQ(n, -1);
        return;
    }
    ASSERT_GT(n, 0);
    // True of the bitmaps listed here but not of K4 codes in general: padding can bring a code up
    // to exactly raw size - 12, as in FitsUnderTheLimit, where 6 nibbles become 4 bytes of 16.
    EXPECT_LT(n, p.rawSize() - 12);
    // Filled with a value other than white or black, so that bytes the decoder leaves out do not
    // pass as decoded dots.
    Bytes back(static_cast<std::size_t>(p.rawSize()), 0x5A);
    const VuskBuffer in{code.data(), n, 0};
    EXPECT_EQ(Vuskk4decode(&in, back.data(), p.rawSize()), p.rawSize());
    EXPECT_TRUE(back == p.data) << "first difference at byte "
                                << (std::mismatch(back.begin(), back.end(), p.data.begin()).first -
                                    back.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, K4RoundTrip,
    ::testing::Values(Bitmap{"Blank", 40, 320, blank, true}, Bitmap{"Solid", 40, 320, solid, true},
                      Bitmap{"Checkerboard", 40, 320, checkerboard, true},
                      Bitmap{"TextLike", 256, 320, text, true},
                      Bitmap{"Noise", 40, 320, noise, false},
                      // Runs past 0x100000 dots in pieces, more than one piece.
                      Bitmap{"HugeBlank", 1200, 320, blank, true},
                      Bitmap{"HugeSolid", 1200, 320, solid, true},
                      // Repeat counts past 0x100000 in pieces, at the end and before a longer run.
                      Bitmap{"HugeRepeats", 1024, 320, alternateDots, true},
                      Bitmap{"HugeRepeatsThenWhite", 1024, 320, inkThenBlankTail, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The plain-buffer members of the unit -------------------------------------------------

TEST(K4Plain, CodesLikeTheBandCoderWithoutItsPadding) {
    // The band coder pads to a word and the plain one does not, so the plain code is 0 to 3 bytes
    // shorter and must equal the start of the other.
    Plane p(256, 320);
    p.data = textLike(256, 320);
    Bytes band;
    const std::int32_t n = p.encode(band);
    ASSERT_GT(n, 0);
    Bytes plain(static_cast<std::size_t>(p.rawSize()));
    const VuskBuffer in{p.data.data(), p.rawSize(), 0};
    const std::int32_t m = Vuskk4encode(&in, plain.data(), static_cast<std::int32_t>(plain.size()));
    ASSERT_GT(m, 0);
    EXPECT_LE(m, n);
    EXPECT_GT(m, n - 4);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + m, band.begin()));
}

// The limit here is twice the source size in nibbles, without the 12 bytes the band coder takes
// off, so even 4-byte sources can be coded. The last source has the runs 1, 2, 3, 4, 5, 6, 7 and
// 4: eight nibbles, which reaches 2 x 4 and is refused.
TEST(K4Plain, Vectors) {
    struct Case {
        Bytes in;
        std::int32_t result;
        Bytes code;
    };
    const Case cases[] = {
        {Bytes(4, 0xFF), 2, {0xDB, 0x50}},       // D, then 32 black as B 5; no zero fill
        {Bytes(4, 0x00), 1, {0xB5}},             // all white but shorter than 43 dots: coded
        {Bytes(16, 0x00), 0, {}},                // all white, one run of 43 dots or more
        {Bytes(4, 0x55), 3, {0x00, 0xF2, 0xB0}}, // 0 0, then 30 repeats as F and octal 26
        // Runs 1 to 7 and 4, one nibble each: the code reaches 2 x 4 nibbles.
        {Bytes{0x63, 0xC1, 0xF8, 0x0F}, -1, {}},
    };
    for (const auto& c : cases) {
        Bytes out(64, 0xEE);
        const VuskBuffer in{c.in.data(), static_cast<std::int32_t>(c.in.size()), 0};
        ASSERT_EQ(Vuskk4encode(&in, out.data(), 64), c.result);
        if (c.result > 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.result), c.code);
        }
    }
}

TEST(K4Plain, RefusesADestinationTooSmall) {
    Plane p(256, 320);
    p.data = textLike(256, 320);
    Bytes out(16, 0);
    const VuskBuffer in{p.data.data(), p.rawSize(), 0};
    EXPECT_EQ(Vuskk4encode(&in, out.data(), 16), -1);
}

// The overlong count is reported on stderr, yet the code still has to decode to the plane. The
// number in the message tells a count that ends the data (0) from one followed by a longer run
// (1). The text is compared exactly, spelling included.
TEST(K4Plain, ReportsRepeatCountsPastTheLimit) {
    struct Case {
        Bytes (*make)(std::int32_t, std::int32_t);
        const char* message;
    };
    for (const Case& c : {Case{alternateDots, "[FATAL ERROR] : K4 ENCODE REPET COUNT(0)\n"},
                          Case{inkThenBlankTail, "[FATAL ERROR] : K4 ENCODE REPET COUNT(1)\n"}}) {
        const Bytes plane = c.make(1024, 320);
        Bytes out(plane.size());
        const VuskBuffer in{plane.data(), static_cast<std::int32_t>(plane.size()), 0};
        testing::internal::CaptureStderr();
        const std::int32_t n = Vuskk4encode(&in, out.data(), static_cast<std::int32_t>(out.size()));
        // Ends the capture before the assertion below can leave the test, so stderr is not left
        // redirected.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        ASSERT_GT(n, 0);
        Bytes back(plane.size());
        const VuskBuffer code{out.data(), n, 0};
        Vuskk4decode(&code, back.data(), static_cast<std::int32_t>(back.size()));
        EXPECT_TRUE(back == plane);
    }
}

// The code is that of SolidBand without its padding and stands for 163,840 bytes, of which only 8
// fit. For the random streams just the range of the result is checked, as their content has no
// expected value. A null source gives 0 even with a length of 4.
TEST(K4Decode, StopsAtTheDestinationAndSurvivesBadStreams) {
    Bytes out(8, 0xEE);
    const Bytes solid_code = {0xDC, 0x52, 0x77, 0x77, 0xBF, 0x8C, 0x52, 0x77, 0x7F};
    const VuskBuffer solid{solid_code.data(), static_cast<std::int32_t>(solid_code.size()), 0};
    EXPECT_EQ(Vuskk4decode(&solid, out.data(), 8), 8);
    EXPECT_EQ(out, Bytes(8, 0xFF));

    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        Bytes code(1 + rng() % 24);
        for (auto& b : code)
            b = static_cast<std::uint8_t>(rng());
        Bytes dst(1 + rng() % 40);
        const VuskBuffer in{code.data(), static_cast<std::int32_t>(code.size()), 0};
        const std::int32_t n = Vuskk4decode(&in, dst.data(), static_cast<std::int32_t>(dst.size()));
        EXPECT_GE(n, 0);
        EXPECT_LE(n, static_cast<std::int32_t>(dst.size()));
    }
    const VuskBuffer none{nullptr, 4, 0};
    EXPECT_EQ(Vuskk4decode(&none, out.data(), 8), 0);
}

// Each pair of bits becomes one dot, set for any level but 0: the half word 0x55AA holds levels 1
// and 2 and gives 0xFF. The source is copied from 32-bit integers, so the dots are taken from the
// top of each word down whatever the machine's byte order.
TEST(K4Half, HalvesTwoBitDotsInNativeWordOrder) {
    const std::uint32_t words[] = {0xC0300C03, 0x55AA0000, 0xFFFFFFFF};
    Bytes in(sizeof words);
    std::memcpy(in.data(), words, sizeof words);
    Bytes out(6, 0xEE);
    const VuskBuffer src{in.data(), static_cast<std::int32_t>(in.size()), 0};
    EXPECT_EQ(Vuskhalfencode(&src, out.data()), 6);
    EXPECT_EQ(out, (Bytes{0x84, 0x21, 0xFF, 0x00, 0xFF, 0xFF}));
}

// A set dot becomes 11 and a clear one 00, so 0xA5 turns into CC 33 and the output is twice as
// long. Levels 1 and 2 do not survive halving and widening: both come back as 3.
TEST(K4Half, WidensDotsToLevelThree) {
    const Bytes in = {0x80, 0xA5, 0xFF};
    Bytes out(6, 0xEE);
    const VuskBuffer src{in.data(), 3, 0};
    EXPECT_EQ(Vuskhalfdecode(&src, out.data()), 6);
    EXPECT_EQ(out, (Bytes{0xC0, 0x00, 0xCC, 0x33, 0xFF, 0xFF}));
    EXPECT_EQ(HalfDecodeTable[0x01], 0x0003);
    EXPECT_EQ(HalfEncodeTable[0x1C], 0x6); // dots 0, 1, 3, 0
}

} // namespace
} // namespace zem::test
