/*
 * Checks the band scanning code: iterators that hand out a band's dots one 32-bit word at a time,
 * predicates that tell whether a word column holds ink, and the lookup tables and selectors behind
 * both. Table-driven cases make a single iterator or predicate call on a tiny band, while separate
 * tests follow longer walks, edge searches and the raw copy. The iterators carry their state in a
 * context, so one call moves the row and column for the next and adds to shared dot counters. The
 * last tests cover how a frame and band choose the function number, and how band rows become
 * pointers into a ring of line buffers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/band_record.hpp"
#include "engine/scan_iterators.hpp"

namespace zem::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the word as it lies in memory, so expected values can be written as bytes in delivery
// order, whatever byte order the host uses for integers.
Bytes bytesOf(std::uint32_t w) {
    Bytes b(4);
    std::memcpy(b.data(), &w, 4);
    return b;
}

// A few rows of one line length; a row given empty stands for a row without data.
struct Rows {
    // Takes the rows by value and moves them into data, so the body must read data: the parameter
    // rows is already emptied. There may be no more rows than PrmLineTableSize, since each one is
    // stored at its own index in table.
    Rows(std::int32_t line_bytes, std::vector<Bytes> rows)
        : line_bytes(line_bytes), data(std::move(rows)) {
        // Starts with every entry null, so empty rows stay null, and so do the entries after the
        // last given row, which a walk running past the band may reach.
        table.assign(PrmLineTableSize, nullptr);
        for (std::size_t r = 0; r < data.size(); ++r)
            if (!data[r].empty())
                table[r] = data[r].data();
    }

    // Builds a fresh walk over these rows. The context borrows table and dots, so this object must
    // outlive it. Row is not set here and starts at 0 through the value initialization; col is a
    // byte offset, so 4 means the second word of a line.
    IJScanContext context(IJScanNext next, std::int32_t col = 0,
                          const std::uint8_t* mask = nullptr) {
        IJScanContext c{};
        c.lines = table.data();
        c.dots = dots;
        c.line_bytes = line_bytes;
        c.rows = static_cast<std::int32_t>(data.size());
        c.col = col;
        c.next = next;
        // The four mask tables are taken as consecutive blocks of 256 bytes, beginning with the
        // one passed in. The null test keeps unmasked kinds from getting offsets computed from a
        // null pointer.
        for (int k = 0; k < 4; ++k)
            c.mask[k] = mask ? mask + 256 * k : nullptr;
        return c;
    }

    std::int32_t line_bytes;
    // Owns the bytes that table points into; resizing a row after construction would leave its
    // table entry dangling.
    std::vector<Bytes> data;
    std::vector<std::uint8_t*> table;
    // Counters that the iterators add to. One-bit kinds use only the first, for set dots. Two-bit
    // kinds count pairs by value: 11 in the first, 10 in the second, 01 in the third. So 0x1B,
    // pairs 00 01 10 11, adds one to each. A new context does not clear them.
    std::uint32_t dots[3] = {};
};

// Accepts only a complete 256-entry table, so leaving out an index does not compile. The result
// points at entry 0, from which the following tables are reached in steps of 256.
const std::uint8_t* table(const std::uint8_t (&t)[256]) {
    return t;
}

// One call of one iterator with its expected effects. The cases fill the fields by position, so a
// new field in the middle would shift the values of every case.
struct IteratorCase {
    const char* name;
    IJScanNext next;
    std::int32_t line_bytes;
    std::vector<Bytes> rows;
    std::int32_t col;
    // First of the consecutive tables that pick this pass's dots, or null for the unmasked kinds.
    // Table 0 of multipathmasktbl1 keeps the even dots and table 2 the odd ones: 0xAA, 0x55 gives
    // 0xF0 with the former and 0x0F with the latter.
    const std::uint8_t* mask;
    Bytes first;                       // the first result, in memory order
    std::array<std::uint32_t, 3> dots; // after the first result
    // The column may end outside the line. Backward kinds step below zero, as b1p4 does by going
    // from 12 to -4 after four words, and f1p2 on a 4-byte line ends at 8 because it still steps
    // over two words.
    std::int32_t row_after, col_after;
};

class Iterators : public ::testing::TestWithParam<IteratorCase> {};

// Makes exactly one call per case. The result must be taken first, because that call is what
// changes the counters, row and column compared afterwards.
TEST_P(Iterators, DeliverTransformAndCount) {
    const IteratorCase& c = GetParam();
    Rows rows(c.line_bytes, c.rows);
    IJScanContext ctx = rows.context(c.next, c.col, c.mask);
    EXPECT_EQ(bytesOf(c.next(&ctx)), c.first);
    EXPECT_EQ(rows.dots[0], c.dots[0]);
    EXPECT_EQ(rows.dots[1], c.dots[1]);
    EXPECT_EQ(rows.dots[2], c.dots[2]);
    EXPECT_EQ(ctx.row, c.row_after);
    EXPECT_EQ(ctx.col, c.col_after);
}

// Parentheses matter here: they give eight zero bytes, where braces would give the two bytes 8 and
// 0. As it is not empty, Rows treats it as a row with data.
const Bytes kZero8(8, 0);

// The p2 and p4 kinds squeeze two or four words into one. In f1p4, dots 0 and 4 of each byte
// survive: 0x88 four times gives 0xFF, then 0x80, 0, 0, 0x08 gives 0x81, while 0x44 is dropped,
// for 10 dots. Backward kinds mirror the dots too. In b2p2 the line's last byte 0x1B turns into
// 0xE4, its even pairs 11 and 01 form 0xD, and that lands in the low nibble of the first result
// byte. The fk kinds mask without squeezing: 0xFF becomes 0xAA.
INSTANTIATE_TEST_SUITE_P(
    All, Iterators,
    ::testing::Values(IteratorCase{"f1",
                                   getnextimagef1,
                                   8,
                                   {{1, 2, 3, 4, 0, 0, 0, 0}},
                                   0,
                                   nullptr,
                                   {1, 2, 3, 4},
                                   {5, 0, 0},
                                   0,
                                   4},
                      IteratorCase{"f1AtLineEnd",
                                   getnextimagef1,
                                   8,
                                   {{0, 0, 0, 0, 0xFF, 0, 0, 1}, {}},
                                   4,
                                   nullptr,
                                   {0xFF, 0, 0, 1},
                                   {9, 0, 0},
                                   1,
                                   0},
                      IteratorCase{"f2",
                                   getnextimagef2,
                                   8,
                                   {{0x1C, 0xFF, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   nullptr,
                                   {0x1C, 0xFF, 0, 0},
                                   {5, 0, 1},
                                   0,
                                   4},
                      IteratorCase{"b1",
                                   getnextimageb1,
                                   8,
                                   {{0, 0, 0, 0, 1, 2, 0, 0}, kZero8},
                                   4,
                                   nullptr,
                                   {0, 0, 0x40, 0x80},
                                   {2, 0, 0},
                                   1,
                                   4},
                      IteratorCase{"b1LastRow",
                                   getnextimageb1,
                                   8,
                                   {{0, 0, 0, 0, 3, 0, 0, 0}},
                                   4,
                                   nullptr,
                                   {0, 0, 0, 0xC0},
                                   {2, 0, 0},
                                   0,
                                   0},
                      IteratorCase{"b2",
                                   getnextimageb2,
                                   8,
                                   {{0, 0, 0, 0, 0x1B, 0, 0, 0}},
                                   4,
                                   nullptr,
                                   {0, 0, 0, 0xE4},
                                   {1, 1, 1},
                                   0,
                                   0},
                      IteratorCase{"f1p2",
                                   getnextimagef1p2,
                                   8,
                                   {{0xAA, 0x55, 0xFF, 0, 0x80, 1, 0, 0xFF}},
                                   0,
                                   table(multipathmasktbl1[0]),
                                   {0xF0, 0xF0, 0x80, 0x0F},
                                   {13, 0, 0},
                                   0,
                                   8},
                      IteratorCase{"f1p2OddPass",
                                   getnextimagef1p2,
                                   8,
                                   {{0xAA, 0x55, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(multipathmasktbl1[2]),
                                   {0x0F, 0, 0, 0},
                                   {4, 0, 0},
                                   0,
                                   8},
                      IteratorCase{"f1p2SecondWordPastTheLine",
                                   getnextimagef1p2,
                                   4,
                                   {{0xFF, 0xFF, 0xFF, 0xFF}},
                                   0,
                                   table(multipathmasktbl1[0]),
                                   {0xFF, 0xFF, 0, 0},
                                   {16, 0, 0},
                                   0,
                                   8},
                      IteratorCase{"f2p2",
                                   getnextimagef2p2,
                                   8,
                                   {{0xCC, 0x33, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(multipathmasktbl2[0]),
                                   {0xF0, 0, 0, 0},
                                   {2, 0, 0},
                                   0,
                                   8},
                      IteratorCase{"b1p2",
                                   getnextimageb1p2,
                                   8,
                                   {{1, 0, 0, 0, 0, 0, 0, 0x80}},
                                   4,
                                   table(multipathmasktbl1[0]),
                                   {0, 0, 0, 0x80},
                                   {1, 0, 0},
                                   0,
                                   -4},
                      IteratorCase{"b2p2",
                                   getnextimageb2p2,
                                   8,
                                   {{0, 0, 0, 0, 0, 0, 0, 0x1B}},
                                   4,
                                   table(multipathmasktbl2[0]),
                                   {0x0D, 0, 0, 0},
                                   {1, 0, 1},
                                   0,
                                   -4},
                      IteratorCase{"f1p4",
                                   getnextimagef1p4,
                                   16,
                                   {{0x88, 0x88, 0x88, 0x88, 0x80, 0, 0, 0x08, 0, 0, 0, 0, 0x44,
                                     0x44, 0x44, 0x44}},
                                   0,
                                   table(multipath4masktbl1[0]),
                                   {0xFF, 0x81, 0, 0},
                                   {10, 0, 0},
                                   0,
                                   16},
                      IteratorCase{"f2p4",
                                   getnextimagef2p4,
                                   16,
                                   {{0xC0, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(multipath4masktbl2[0]),
                                   {0xD8, 0, 0, 0},
                                   {1, 1, 1},
                                   0,
                                   16},
                      IteratorCase{"b1p4",
                                   getnextimageb1p4,
                                   16,
                                   {{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
                                   12,
                                   table(multipath4masktbl1[0]),
                                   {0x02, 0, 0, 0x40},
                                   {2, 0, 0},
                                   0,
                                   -4},
                      IteratorCase{"b2p4",
                                   getnextimageb2p4,
                                   16,
                                   {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}},
                                   12,
                                   table(multipath4masktbl2[0]),
                                   {0x03, 0, 0, 0},
                                   {1, 0, 0},
                                   0,
                                   -4},
                      IteratorCase{"f1fk",
                                   getnextimagef1fk,
                                   8,
                                   {{0xFF, 0x0F, 0xF0, 0x55, 0, 0, 0, 0}},
                                   0,
                                   table(fakepathmasktbl1[0]),
                                   {0xAA, 0x0A, 0xA0, 0},
                                   {8, 0, 0},
                                   0,
                                   4},
                      IteratorCase{"f2fkOddPass",
                                   getnextimagef2fk,
                                   8,
                                   {{0xFF, 0, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(fakepathmasktbl2[1]),
                                   {0x33, 0, 0, 0},
                                   {2, 0, 0},
                                   0,
                                   4},
                      IteratorCase{"b1fk",
                                   getnextimageb1fk,
                                   8,
                                   {{1, 0, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(fakepathmasktbl1[0]),
                                   {0, 0, 0, 0x80},
                                   {1, 0, 0},
                                   0,
                                   -4},
                      IteratorCase{"b1fkOddPass",
                                   getnextimageb1fk,
                                   8,
                                   {{1, 0, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(fakepathmasktbl1[1]),
                                   {0, 0, 0, 0},
                                   {0, 0, 0},
                                   0,
                                   -4},
                      IteratorCase{"b2fk",
                                   getnextimageb2fk,
                                   8,
                                   {{0x1B, 0, 0, 0, 0, 0, 0, 0}},
                                   0,
                                   table(fakepathmasktbl2[0]),
                                   {0, 0, 0, 0xC4},
                                   {1, 0, 1},
                                   0,
                                   -4},
                      IteratorCase{"NullRow",
                                   getnextimagef1p2,
                                   8,
                                   {{}},
                                   0,
                                   table(multipathmasktbl1[0]),
                                   {0, 0, 0, 0},
                                   {0, 0, 0},
                                   0,
                                   8}),
    [](const auto& info) { return std::string(info.param.name); });

// The tables are indexed by the number MakeFuncNo returns, so their order is a contract: 1 is
// added for two bits per dot, 2 for walking backward, and 4, 8 or 12 for the p2, p4 and fk groups.
TEST(Iterators, TableOrderFollowsTheFunctionNumber) {
    const IJScanNext expect[16] = {
        getnextimagef1,   getnextimagef2,   getnextimageb1,   getnextimageb2,
        getnextimagef1p2, getnextimagef2p2, getnextimageb1p2, getnextimageb2p2,
        getnextimagef1p4, getnextimagef2p4, getnextimageb1p4, getnextimageb2p4,
        getnextimagef1fk, getnextimagef2fk, getnextimageb1fk, getnextimageb2fk};
    const IJSampleFunc sampling[6] = {normalsampling, fp2dXsampling, bp2dXsampling,
                                      fp4dXsampling,  bp4dXsampling, fakesampling};
    // Maps each function number to its predicate in sampling. Depth never changes the predicate,
    // and direction does so only for p2 and p4: numbers 0 to 3 share one, as do 12 to 15.
    const int kind[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(getnext_func_table[i], expect[i]) << i;
        EXPECT_EQ(sampling_func_table[i], sampling[kind[i]]) << i;
    }
}

TEST(Iterators, ForwardWalkRunsRowByRowThroughTheRows) {
    Rows rows(8, {{1, 0, 0, 0, 2, 0, 0, 0}, {3, 0, 0, 0, 4, 0, 0, 0}});
    IJScanContext c = rows.context(getnextimagef1);
    std::vector<std::uint8_t> firsts;
    // Two rows of two words hold four words, so the fifth call reads beyond the band and must
    // deliver zero.
    for (int i = 0; i < 5; ++i)
        firsts.push_back(bytesOf(getnextimagef1(&c))[0]);
    EXPECT_EQ(firsts, (std::vector<std::uint8_t>{1, 2, 3, 4, 0})); // the fifth lies past the band
}

// Backward walks go down all rows of a column before moving one word left. The order is therefore
// 0x02, 0x08, 0x01, 0x04, which mirrored gives 0x40, 0x10, 0x80, 0x20.
TEST(Iterators, BackwardWalkRunsColumnByColumnFromTheRight) {
    Rows rows(8, {{0x01, 0, 0, 0, 0x02, 0, 0, 0}, {0x04, 0, 0, 0, 0x08, 0, 0, 0}});
    IJScanContext c = rows.context(getnextimageb1, 4);
    std::vector<std::uint8_t> lasts;
    // Mirroring also reverses the bytes of a word, so its first byte comes out as the fourth.
    for (int i = 0; i < 4; ++i)
        lasts.push_back(bytesOf(getnextimageb1(&c))[3]);
    EXPECT_EQ(lasts, (std::vector<std::uint8_t>{0x40, 0x10, 0x80, 0x20}));
}

// ---- Sampling predicates ------------------------------------------------------------------

struct SampleCase {
    const char* name;
    IJSampleFunc f;
    const std::uint8_t* mask;
    Bytes word; // the tested word of row 0; row 1 holds no data
    // 1 means the column has a dot that counts for this pass, -1 that there is data but no such
    // dot; -2 is kept for columns where no row has data.
    std::int32_t expect;
};

class Sampling : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Sampling, DecidesWhetherTheColumnIsInked) {
    const SampleCase& c = GetParam();
    // The tested word goes to byte 4, which is word column 1. Column 0 stays blank, so a predicate
    // looking at the wrong column would miss the ink.
    Bytes row(8, 0);
    std::copy(c.word.begin(), c.word.end(), row.begin() + 4);
    // The null second row must be skipped: it may neither be read nor turn the answer into -2
    // while row 0 has data.
    std::uint8_t* lines[2] = {row.data(), nullptr};
    IJSampleContext ctx{lines, 2, 2, 1, {}};
    for (int k = 0; k < 4; ++k)
        ctx.mask[k] = c.mask ? c.mask + 256 * k : nullptr;
    EXPECT_EQ(c.f(&ctx), c.expect);
}

// Predicates must agree with the mask their iterator applies, or an edge search would stop at dots
// that are never delivered. Bp2 shows the mirroring: 0x55 reversed is 0xAA, whose even dots are
// kept, while 0xAA reversed is 0x55 and counts as blank. The same two bytes give the opposite
// answers for fp2.
INSTANTIATE_TEST_SUITE_P(
    All, Sampling,
    ::testing::Values(
        SampleCase{"NormalInked", normalsampling, nullptr, {0, 0, 0, 1}, 1},
        SampleCase{"NormalBlank", normalsampling, nullptr, {0, 0, 0, 0}, -1},
        SampleCase{
            "Fp2EvenByteKept", fp2dXsampling, table(multipathmasktbl1[0]), {0xAA, 0, 0, 0}, 1},
        SampleCase{
            "Fp2EvenByteDropped", fp2dXsampling, table(multipathmasktbl1[0]), {0x55, 0, 0, 0}, -1},
        SampleCase{
            "Fp2OddByteKept", fp2dXsampling, table(multipathmasktbl1[0]), {0, 0, 0, 0xAA}, 1},
        SampleCase{
            "Fp2OddByteDropped", fp2dXsampling, table(multipathmasktbl1[0]), {0, 0x55, 0, 0}, -1},
        SampleCase{
            "Bp2ReversedOddDots", bp2dXsampling, table(multipathmasktbl1[0]), {0x55, 0, 0, 0}, 1},
        SampleCase{
            "Bp2ReversedEvenDots", bp2dXsampling, table(multipathmasktbl1[0]), {0xAA, 0, 0, 0}, -1},
        SampleCase{"Bp2SecondByte", bp2dXsampling, table(multipathmasktbl1[0]), {0, 0x55, 0, 0}, 1},
        SampleCase{"Fp4DotZero", fp4dXsampling, table(multipath4masktbl1[0]), {0x80, 0, 0, 0}, 1},
        SampleCase{"Fp4DotOne", fp4dXsampling, table(multipath4masktbl1[0]), {0x40, 0, 0, 0}, -1},
        SampleCase{"Fp4SecondByteDotFour",
                   fp4dXsampling,
                   table(multipath4masktbl1[0]),
                   {0, 0x08, 0, 0},
                   1},
        SampleCase{"Bp4Reversed", bp4dXsampling, table(multipath4masktbl1[0]), {0x02, 0, 0, 0}, 1},
        SampleCase{
            "Bp4ReversedDropped", bp4dXsampling, table(multipath4masktbl1[0]), {0, 0, 0, 0xC0}, -1},
        SampleCase{"FakeOddDotsOnEvenPass",
                   fakesampling,
                   table(fakepathmasktbl1[0]),
                   {0x55, 0x55, 0x55, 0x55},
                   -1},
        SampleCase{"FakeEvenDot", fakesampling, table(fakepathmasktbl1[0]), {0, 0, 0, 0x80}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The masks are null as well, so each predicate has to reach -2 without looking anything up in
// them.
TEST(Sampling, RowsWithoutDataReportMinusTwo) {
    std::uint8_t* lines[2] = {nullptr, nullptr};
    const IJSampleContext ctx{lines, 2, 2, 0, {}};
    for (IJSampleFunc f :
         {normalsampling, fp2dXsampling, bp2dXsampling, fp4dXsampling, bp4dXsampling, fakesampling})
        EXPECT_EQ(f(&ctx), -2);
}

// The arguments after the line table are words per line, rows, start column, step and function
// number. The start column is itself tested, and the nearest hit in any row wins: going right from
// 0 finds word 1 in row 2, but from 2 it finds word 4 in row 0.
TEST(SearchEdge, FindsTheNearestInkedColumnOfAllRows) {
    std::vector<Bytes> data(3, Bytes(24, 0));
    data[0][4 * 4 + 2] = 1; // word 4
    data[2][4 * 1] = 0x80;  // word 1
    std::uint8_t* lines[3] = {data[0].data(), nullptr, data[2].data()};
    EXPECT_EQ(SearchEdgePosition(lines, 6, 3, 0, 1, 0, nullptr), 1);
    EXPECT_EQ(SearchEdgePosition(lines, 6, 3, 5, -1, 0, nullptr), 4);
    EXPECT_EQ(SearchEdgePosition(lines, 6, 3, 2, 1, 0, nullptr), 4);
    EXPECT_EQ(SearchEdgePosition(lines, 6, 1, 5, -1, 0, nullptr), 4);
    std::uint8_t* blank[1] = {data[1].data()};
    EXPECT_EQ(SearchEdgePosition(blank, 6, 1, 0, 1, 0, nullptr), -1);
    std::uint8_t* none[2] = {nullptr, nullptr};
    // Only rows that exist but are all null give -2; a search over no columns or no rows gives -1,
    // like a blank band.
    EXPECT_EQ(SearchEdgePosition(none, 6, 2, 0, 1, 0, nullptr), -2);
    EXPECT_EQ(SearchEdgePosition(lines, 0, 3, 0, 1, 0, nullptr), -1);
    EXPECT_EQ(SearchEdgePosition(lines, 6, 0, 0, 1, 0, nullptr), -1);
}

TEST(SearchEdge, MaskedKindsAskTheirPredicate) {
    std::vector<Bytes> data(2, Bytes(16, 0));
    data[0][4 * 1] = 0x55; // word 1: odd dots only, dropped on an even fake pass
    data[1][4 * 3] = 0x80; // word 3
    std::uint8_t* lines[2] = {data[0].data(), data[1].data()};
    const std::uint8_t* even[4] = {fakepathmasktbl1[0], fakepathmasktbl1[1], fakepathmasktbl1[2],
                                   fakepathmasktbl1[3]};
    // Function 12 masks 0x55 with 0xAA, leaving nothing, so the search passes word 1 and stops at
    // word 3. Function 0 ignores the masks and stops at word 1.
    EXPECT_EQ(SearchEdgePosition(lines, 4, 2, 0, 1, 12, even), 3);
    EXPECT_EQ(SearchEdgePosition(lines, 4, 2, 0, 1, 0, even), 1);
    // Function 14 walks backward but shares its predicate with 12, which tests dots unmirrored:
    // 0x80 is kept, whereas mirrored it would be 0x01 and dropped.
    EXPECT_EQ(SearchEdgePosition(lines, 4, 2, 3, -1, 14, even), 3);
}

// ---- Raw copy, pass masks, tables ---------------------------------------------------------

TEST(RawCopy, StoresRawSizeBytesAndTakesOneWordMore) {
    // Lines of 4 bytes make every row one word, and the third row has a dot so that the extra word
    // fetched shows up in the counter.
    Rows rows(4, {{0xFF, 0, 0, 0}, {0x0F, 0, 0, 0}, {0x01, 0, 0, 0}});
    IJScanContext c = rows.context(getnextimagef1);
    // The filler bytes reveal any write beyond the requested 8.
    Bytes out(12, 0xEE);
    EXPECT_EQ(IJRealencode(&c, out.data(), 8), 8);
    EXPECT_EQ(out, (Bytes{0xFF, 0, 0, 0, 0x0F, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(rows.dots[0], 8u + 4 + 1); // the word past the copy is counted too
    // A new context restarts at the first row. The counters keep their old totals, so they are not
    // compared again.
    c = rows.context(getnextimagef1);
    // Sizes count in whole 4-byte words, so 6 is reported as 8.
    EXPECT_EQ(IJRealencode(&c, out.data(), 6), 8);
    EXPECT_EQ(IJRealencode(nullptr, out.data(), 8), 0);
    EXPECT_EQ(IJRealencode(&c, nullptr, 8), 0);
}

// Sampling 1 keeps every dot whatever the pass. Otherwise the pass value picks the dot: with
// sampling 4, pass 12 is step 3 and 0x88 shifted right by 3 is 0x11. Two-bit dots shift twice as
// far, so pass 8, step 2, turns 0xC0 into 0x0C.
TEST(PassMask, BySamplingDepthAndPassBits) {
    struct Case {
        int sampling, depth, pass;
        std::uint32_t mask;
    };
    const Case cases[] = {{1, 1, 0, 0xFFFFFFFF},  {1, 2, 3, 0xFFFFFFFF}, {2, 1, 0, 0xAAAAAAAA},
                          {2, 1, 2, 0x55555555},  {2, 2, 2, 0x33333333}, {4, 1, 4, 0x44444444},
                          {4, 1, 12, 0x11111111}, {4, 2, 0, 0xC0C0C0C0}, {4, 2, 8, 0x0C0C0C0C}};
    for (const auto& c : cases)
        EXPECT_EQ(GetPathPattern(c.sampling, c.depth, c.pass), c.mask);
}

// Section 0 counts set bits and section 3 reverses them, so 0x1C gives 3 and 0x38. Sections 4, 5
// and 6 count the pairs 11, 10 and 01, in the order of the dot counters. Section 7 reverses whole
// pairs: 0x1B becomes 0xE4.
TEST(Tables, PatternSections) {
    struct Case {
        int section, byte, value;
    };
    const Case cases[] = {{0, 0xFF, 8},    {0, 0x1C, 3},    {1, 0xFF, 0}, {2, 0x7F, 0},
                          {3, 0x01, 0x80}, {3, 0x1C, 0x38}, {4, 0x1C, 1}, {5, 0x1C, 0},
                          {6, 0x1C, 1},    {4, 0xFF, 4},    {5, 0xAA, 4}, {6, 0x55, 4},
                          {7, 0x1B, 0xE4}, {7, 0xC0, 0x03}};
    for (const auto& c : cases)
        EXPECT_EQ(pattern_table[c.section][c.byte], c.value) << c.section << " " << c.byte;
    // From 1 on, each of these entries is the largest power of two not above its index, less one:
    // index 7 gives 4 - 1 = 3 and index 8 gives 7.
    EXPECT_EQ(Bytes(tone_table, tone_table + 9), (Bytes{0, 0, 1, 1, 3, 3, 3, 3, 7}));
}

// Pass sequences hold the values GetPathPattern takes: 0 and 2 for two passes, multiples of 4 up
// to 12 for four.
TEST(Tables, PassSequencesAndMaskTables) {
    EXPECT_EQ(Bytes(ijmultipathprint_table[0][0], ijmultipathprint_table[0][0] + 4),
              (Bytes{0, 2, 0, 2}));
    EXPECT_EQ(Bytes(ijmultipathprint_table[0][2], ijmultipathprint_table[0][2] + 10),
              (Bytes{0, 2, 0, 2, 2, 0, 2, 0, 0, 2}));
    EXPECT_EQ(Bytes(ijmultipathprint_table[1][0] + 6, ijmultipathprint_table[1][0] + 10),
              (Bytes{12, 8, 0, 4}));
    EXPECT_EQ(ijmultipathprint_table[1][2][31], 4);
    EXPECT_EQ(ijmultipathprint_table[1][2][16], 8);
    // These compare addresses, not contents. The order differs from the function numbers: two and
    // four passes at one bit, the same at two bits, then the fake pair.
    EXPECT_EQ(ijmultipackmask_table[0], multipathmasktbl1[0]);
    EXPECT_EQ(ijmultipackmask_table[1], multipath4masktbl1[0]);
    EXPECT_EQ(ijmultipackmask_table[2], multipathmasktbl2[0]);
    EXPECT_EQ(ijmultipackmask_table[3], multipath4masktbl2[0]);
    EXPECT_EQ(ijmultipackmask_table[4], fakepathmasktbl1[0]);
    EXPECT_EQ(ijmultipackmask_table[5], fakepathmasktbl2[0]);
    EXPECT_EQ(multipathmasktbl2[0][0xCC], 0xF0);
    EXPECT_EQ(multipathmasktbl2[3][0x33], 0x0F);
    // The four-pass tables are indexed by 4 * step + byte position. Step 1 keeps dots 1 and 5, so
    // 0x44 gives 11, and position 3 puts it in the lowest two bits: 0x03. Step 3 at position 0
    // moves the last pair to the top: 0xC0.
    EXPECT_EQ(multipath4masktbl1[4 * 1 + 3][0x44], 0x03);
    EXPECT_EQ(multipath4masktbl2[4 * 3 + 0][0x03], 0xC0);
    EXPECT_EQ(fakepathmasktbl2[1][0xFF], 0x33);
}

// The walk is backward when exactly one of the band flags 0x001 and 0x200 is set; both together
// cancel out. Page flag 0x08 selects the fake group only with sampling 1, so with sampling 4 the
// number stays 8. The last case adds up as 12 + 1 + 2 = 15.
TEST(FuncNo, ByModeDepthAndWalkingSide) {
    const IJMechSpec one{1, 1, 0, 1, 1, {0, 0}, {0, 0}, {320, 320}};
    IJMechSpec two = one, four = one;
    two.sampling = 2;
    four.sampling = 4;
    struct Case {
        const IJMechSpec* mech;
        std::uint16_t page_flags;
        std::uint8_t depth;
        std::uint16_t band_flags;
        std::int32_t expect;
    };
    const Case cases[] = {{&one, 0x10, 1, 0, 0},  {&one, 0x10, 2, 0, 1},     {&one, 0, 1, 0x001, 2},
                          {&one, 0, 1, 0x201, 0}, {&one, 0, 1, 0x200, 2},    {&two, 0, 1, 0, 4},
                          {&two, 0, 2, 1, 7},     {&four, 0, 2, 0, 9},       {&four, 0x08, 1, 0, 8},
                          {&one, 0x08, 1, 0, 12}, {&one, 0x08, 2, 0x200, 15}};
    for (const auto& c : cases) {
        PrmFrameRec f{};
        f.mech = c.mech;
        f.page_flags = c.page_flags;
        f.depth = c.depth;
        IJBandDesc b{};
        b.flags = c.band_flags;
        EXPECT_EQ(MakeFuncNo(&f, &b), c.expect);
    }
}

TEST(LinePointers, MapBandRowsToRingLines) {
    static const std::uint8_t order[4] = {1, 0, 2, 3}; // band plane 0 is fed by ring plane 1
    static const IJMachine machine{order, 320, 600, 2};
    PrmFrameRec f{};
    f.machine = &machine;
    f.ring_groups = 2;
    f.group_lines = 4;
    // Must equal ring_groups * group_lines, here 2 * 4, as it is the length at which line numbers
    // wrap around.
    f._lmtline = 8;
    f.line_bytes = 4;
    f.image_height = 20;
    f.first_ink_line = 2;
    f.oldest_line = 3;
    // Left unfilled because the test compares only addresses; each group holds 4 lines of 4 bytes.
    std::uint8_t g0[16], g1[16];
    f.slot[1 * 2 + 0] = g0; // ring plane 1, groups 0 and 1
    f.slot[1 * 2 + 1] = g1;
    IJBandDesc b{};
    // The nozzle range is half open: rows 1 to 5 are used and row 6 is already outside.
    b.first[0] = 1;
    b.last[0] = 6;
    // Starts uninitialized, so the null entries checked below must have been written by the call.
    std::uint8_t* rows[PrmLineTableSize];
    BuildLinePointer(&f, &b, rows, 0, 8, 15, 1);
    // Rows 0 and 6 on are outside the nozzle range; lines 9 to 13 lie in ring lines 1 to 5.
    EXPECT_EQ(rows[0], nullptr);
    EXPECT_EQ(rows[1], g0 + 4);
    EXPECT_EQ(rows[3], g0 + 12);
    EXPECT_EQ(rows[4], g1 + 0);
    EXPECT_EQ(rows[5], g1 + 4);
    EXPECT_EQ(rows[6], nullptr);
    EXPECT_EQ(b.overrun, 0);

    BuildLinePointer(&f, &b, rows, 0, 0, 7, 1); // lines 2 and up; line 2 was overwritten
    EXPECT_EQ(rows[1], nullptr);                // line 1 lies above the first ink
    EXPECT_EQ(rows[2], g0 + 8);
    EXPECT_EQ(b.overrun, 1);

    BuildLinePointer(&f, &b, rows, 0, 12, 18, -1); // backward: row i is line 18 - i
    EXPECT_EQ(rows[1], g0 + 4);                    // line 17, ring line 1
    EXPECT_EQ(rows[5], g1 + 4);                    // line 13, ring line 5

    BuildLinePointer(&f, &b, rows, 0, 18, 25, 1); // lines past the image
    EXPECT_EQ(rows[1], g0 + 12);                  // line 19
    EXPECT_EQ(rows[2], nullptr);                  // line 20
}

} // namespace
} // namespace zem::test
