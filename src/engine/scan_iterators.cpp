/*
 * Feeds the dots of a set of raster rows out as 32-bit words, in forward or mirrored order, whole
 * or thinned to the dots that one pass prints. Lookup tables built at compile time do the bit
 * work: reversing dots, counting them and picking those of a pass. An iterator reads at the row
 * and column held in its IJScanContext, applies the context's masks, adds the result to the dot
 * counters and moves the position on, so the caller must set the start position and call it
 * strictly in sequence. The sampling functions ask only whether one column has ink under the same
 * kind of masks and leave their context unchanged; SearchEdgePosition steps them across the
 * columns. Both function tables use the same 16-entry numbering, so one number selects a matching
 * iterator and sampler.
 */
#include "engine/scan_iterators.hpp"

#include <array>
#include <cstring>

#include "engine/dot_bits.hpp"

namespace zem {

namespace {

// ---- Table construction -------------------------------------------------------------------

constexpr std::uint8_t bitsOf(std::uint8_t b, int dot) { // dot 0 is the byte's top bit
    return static_cast<std::uint8_t>((b >> (7 - dot)) & 1);
}
constexpr std::uint8_t dot2Of(std::uint8_t b, int dot) { // 2-bit dot 0 is bits 7-6
    return static_cast<std::uint8_t>((b >> (6 - 2 * dot)) & 3);
}

// Section 0 counts set bits, 3 reverses the eight 1-bit dots, 4, 5 and 6 count the 2-bit dots of
// value 3, 2 and 1, and 7 reverses the four 2-bit dots; sections 1 and 2 stay zero. For 0xB1 the
// 2-bit dots are 2, 3, 0, 1, so section 0 gives 4, section 3 gives 0x8D, sections 4 to 6 give 1
// each and section 7 gives 0x4E.
constexpr std::array<std::array<std::uint8_t, 256>, 8> makePatternTable() {
    std::array<std::array<std::uint8_t, 256>, 8> t{};
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        std::uint8_t ones = 0, rev = 0, rev2 = 0, l3 = 0, l2 = 0, l1 = 0;
        for (int d = 0; d < 8; ++d) {
            ones = static_cast<std::uint8_t>(ones + bitsOf(b, d));
            rev = static_cast<std::uint8_t>(rev | (bitsOf(b, d) << d));
        }
        for (int d = 0; d < 4; ++d) {
            const std::uint8_t v = dot2Of(b, d);
            l3 = static_cast<std::uint8_t>(l3 + (v == 3));
            l2 = static_cast<std::uint8_t>(l2 + (v == 2));
            l1 = static_cast<std::uint8_t>(l1 + (v == 1));
            rev2 = static_cast<std::uint8_t>(rev2 | (v << (2 * d)));
        }
        t[0][i] = ones;
        t[3][i] = rev;
        t[4][i] = l3;
        t[5][i] = l2;
        t[6][i] = l1;
        t[7][i] = rev2;
    }
    return t;
}

// 2x sampling: pass parity q keeps dots q, q + 2, ... of each byte; table 2q takes the even
// byte of a pair into the output's high half, table 2q + 1 the odd byte into its low half.
template <int Depth> constexpr std::array<std::array<std::uint8_t, 256>, 6> make2xMasks() {
    // Only rows 0 to 3 are filled; rows 4 and 5 stay zero.
    std::array<std::array<std::uint8_t, 256>, 6> t{};
    for (int q = 0; q < 2; ++q) {
        for (int i = 0; i < 256; ++i) {
            const auto b = static_cast<std::uint8_t>(i);
            std::uint8_t kept = 0; // the kept dots packed from the top of a nibble
            if (Depth == 1) {
                for (int k = 0; k < 4; ++k)
                    kept = static_cast<std::uint8_t>(kept | (bitsOf(b, 2 * k + q) << (3 - k)));
            } else {
                for (int k = 0; k < 2; ++k)
                    kept = static_cast<std::uint8_t>(kept | (dot2Of(b, 2 * k + q) << (2 - 2 * k)));
            }
            // At depth 1, byte 0xB4 has dots 1,0,1,1,0,1,0,0. Parity 0 keeps 1,1,0,0, giving 0xC0
            // in row 0 and 0x0C in row 1; parity 1 keeps 0,1,1,0, giving 0x60 in row 2 and 0x06 in
            // row 3. The two halves never overlap, so a pair of bytes can be joined with a plain
            // OR.
            t[2 * q][i] = static_cast<std::uint8_t>(kept << 4);
            t[2 * q + 1][i] = kept;
        }
    }
    return t;
}

// 4x sampling: pass q keeps dots q and q + 4 (at depth 2 the 2-bit dot q) of each byte of a group
// of four; table 4q + j places source byte j's kept dots in output bits 7 - 2j and 6 - 2j.
template <int Depth> constexpr std::array<std::array<std::uint8_t, 256>, 16> make4xMasks() {
    std::array<std::array<std::uint8_t, 256>, 16> t{};
    for (int q = 0; q < 4; ++q) {
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 256; ++i) {
                const auto b = static_cast<std::uint8_t>(i);
                std::uint8_t kept = 0;
                if (Depth == 1)
                    kept = static_cast<std::uint8_t>((bitsOf(b, q) << 1) | bitsOf(b, q + 4));
                else
                    kept = dot2Of(b, q);
                // Each source byte owns two output bits, so four lookups OR together into one full
                // byte. At depth 1 with q = 1 and j = 2, byte 0xB4 has dot 1 clear and dot 5 set,
                // so kept is 1 and the entry is 1 << 2 = 0x04.
                t[4 * q + j][i] = static_cast<std::uint8_t>(kept << (6 - 2 * j));
            }
        }
    }
    return t;
}

// Fake mode: even passes keep the even dots in place, odd passes the odd ones.
template <int Depth> constexpr std::array<std::array<std::uint8_t, 256>, 5> makeFakeMasks() {
    std::array<std::array<std::uint8_t, 256>, 5> t{};
    // 0xAA selects 1-bit dots 0, 2, 4 and 6; 0xCC selects 2-bit dots 0 and 2. Byte 0xB4 at depth 1
    // splits into 0xA0 for even and 0x14 for odd passes. Rows 2 to 4 stay zero.
    const std::uint8_t even = Depth == 1 ? 0xAA : 0xCC;
    for (int i = 0; i < 256; ++i) {
        t[0][i] = static_cast<std::uint8_t>(i & even);
        t[1][i] = static_cast<std::uint8_t>(i & static_cast<std::uint8_t>(~even));
    }
    return t;
}

constexpr auto kPattern = makePatternTable();
constexpr auto kMulti1 = make2xMasks<1>();
constexpr auto kMulti2 = make2xMasks<2>();
constexpr auto kMulti4_1 = make4xMasks<1>();
constexpr auto kMulti4_2 = make4xMasks<2>();
constexpr auto kFake1 = makeFakeMasks<1>();
constexpr auto kFake2 = makeFakeMasks<2>();

template <std::size_t N>
constexpr void copyTable(std::uint8_t (&dst)[N][256],
                         const std::array<std::array<std::uint8_t, 256>, N>& src) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < 256; ++j)
            dst[i][j] = src[i][j];
}

// Array-typed copies so that the exported tables keep their plain C shapes.
struct Tables {
    std::uint8_t pattern[8][256];
    std::uint8_t multi1[6][256], multi2[6][256];
    std::uint8_t multi41[16][256], multi42[16][256];
    std::uint8_t fake1[5][256], fake2[5][256];
};
constexpr Tables makeTables() {
    Tables t{};
    copyTable(t.pattern, kPattern);
    copyTable(t.multi1, kMulti1);
    copyTable(t.multi2, kMulti2);
    copyTable(t.multi41, kMulti4_1);
    copyTable(t.multi42, kMulti4_2);
    copyTable(t.fake1, kFake1);
    copyTable(t.fake2, kFake2);
    return t;
}
// The exported references and pointers below bind to this one object. It is a compile-time
// constant, so the tables are ready before any run-time initialiser can use them.
constexpr Tables kTables = makeTables();

// ---- Word access ---------------------------------------------------------------------------

inline std::uint32_t load32(const std::uint8_t* p) {
    // memcpy allows any alignment. The word keeps the bytes in memory order, so its numeric value
    // depends on the host; code that cares about byte positions goes through toBytes and fromBytes
    // instead of shifting.
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline std::uint32_t fromBytes(const std::uint8_t (&b)[4]) {
    std::uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}

inline void toBytes(std::uint32_t w, std::uint8_t (&b)[4]) {
    std::memcpy(b, &w, 4);
}

// The word at byte offset col of a row; rows outside the band, null rows and columns outside
// the line read as zeros.
inline std::uint32_t wordAt(const IJScanContext* c, std::int32_t row, std::int32_t col) {
    // col is a byte offset and the whole word must fit: with line_bytes 10, a read at col 8 gives
    // zero because 8 + 4 passes the end. The iterators rely on this check, since they let row and
    // col run out of the band without testing for the end.
    if (row < 0 || row >= c->rows || col < 0 || col + 4 > c->line_bytes)
        return 0;
    const std::uint8_t* line = c->lines[row];
    return line ? load32(line + col) : 0;
}

// Bytes [col, col + 4 * n) of a row, zeros where they fall outside the line.
inline void bytesAt(const IJScanContext* c, std::int32_t row, std::int32_t col, int n,
                    std::uint8_t* out) {
    // The zero fill works per word, so a group that hangs over either end of the line still
    // delivers the words that lie inside it.
    for (int i = 0; i < n; ++i) {
        std::uint8_t b[4];
        toBytes(wordAt(c, row, col + 4 * i), b);
        std::memcpy(out + 4 * i, b, 4);
    }
}

inline void countSetBits(IJScanContext* c, std::uint32_t w) {
    // A null dots pointer switches counting off. 1-bit data uses dots[0] alone.
    if (c->dots && w)
        c->dots[0] += dot_bits::count(w);
}

inline void countLevels(IJScanContext* c, std::uint32_t w) {
    if (!c->dots || !w)
        return;
    std::uint8_t b[4];
    toBytes(w, b);
    for (std::uint8_t v : b) {
        // 2-bit data needs three counters: dots[0] for value 3, dots[1] for value 2 and dots[2]
        // for value 1. Dots of value 0 are not counted.
        c->dots[0] += kTables.pattern[4][v];
        c->dots[1] += kTables.pattern[5][v];
        c->dots[2] += kTables.pattern[6][v];
    }
}

inline std::uint8_t maskByte(const IJScanContext* c, int k, std::uint8_t b) {
    // A missing mask yields no dots, so the source bytes assigned to it vanish from the output
    // instead of passing through unmasked.
    return c->mask[k] ? c->mask[k][b] : 0;
}

// The word mirrored: byte order reversed and each byte reversed in dots (section 3 for 1-bit,
// section 7 for 2-bit dots).
inline std::uint32_t mirror(std::uint32_t w, int section) {
    std::uint8_t b[4], m[4];
    toBytes(w, b);
    // Both reversals are needed: swapping bytes alone would leave the dots inside each byte in the
    // old order. Bytes 01 00 00 00 become 00 00 00 80 with section 3.
    for (int i = 0; i < 4; ++i)
        m[i] = kTables.pattern[section][b[3 - i]];
    return fromBytes(m);
}

enum class Count { bits, levels };

inline void count(IJScanContext* c, std::uint32_t w, Count how) {
    if (how == Count::bits)
        countSetBits(c, w);
    else
        countLevels(c, w);
}

// Column-major walk: down the rows of a column, then the next column.
inline void stepDown(IJScanContext* c, std::int32_t col_step) {
    // Nothing stops col at the end of the line; later calls just read zeros, so the caller has to
    // bound the number of calls.
    if (++c->row >= c->rows) {
        c->row = 0;
        c->col += col_step;
    }
}

std::uint32_t forwardRows(IJScanContext* c, Count how) {
    const std::uint32_t w = wordAt(c, c->row, c->col);
    count(c, w, how);
    // This is the one row-major walk: along a line, then to the start of the next. A new row
    // begins at column 0 even if the first one was entered further in, and past the last row the
    // words are zero.
    c->col += 4;
    if (c->col >= c->line_bytes) {
        c->col = 0;
        ++c->row;
    }
    return w;
}

std::uint32_t backwardMirror(IJScanContext* c, int section, Count how) {
    // For a full mirrored line the caller starts col at the offset of the last word, since the
    // walk moves towards column 0.
    const std::uint32_t w = wordAt(c, c->row, c->col);
    const std::uint32_t r = w ? mirror(w, section) : 0;
    count(c, r, how);
    stepDown(c, -4);
    return r;
}

// Two source words per result: output byte k = mask 0 of source byte 2k OR mask 1 of 2k + 1.
std::uint32_t forwardPairs(IJScanContext* c, Count how) {
    std::uint8_t s[8];
    bytesAt(c, c->row, c->col, 2, s);
    std::uint8_t o[4] = {};
    for (int k = 0; k < 4; ++k)
        o[k] = static_cast<std::uint8_t>(maskByte(c, 0, s[2 * k]) | maskByte(c, 1, s[2 * k + 1]));
    // Counting comes after masking, so the counters hold the dots this pass keeps and not those of
    // the source. The same holds for the other masked iterators.
    const std::uint32_t r = fromBytes(o);
    count(c, r, how);
    // Two source words went into this result, so the next column starts 8 bytes on.
    stepDown(c, 8);
    return r;
}

// The pair that ends with the word at col, read from its end backwards with each byte reversed;
// mask 1 on the first and mask 0 on the second byte of each reversed pair.
std::uint32_t backwardPairs(IJScanContext* c, int section, Count how) {
    std::uint8_t s[8];
    // col names the last word of the pair, not the first. At col 0 the earlier word lies outside
    // the line and reads as zeros, so output bytes 0 and 1 carry the data and bytes 2 and 3 are
    // empty.
    bytesAt(c, c->row, c->col - 4, 2, s);
    std::uint8_t o[4] = {};
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t a = kTables.pattern[section][s[7 - 2 * k]];
        const std::uint8_t b = kTables.pattern[section][s[6 - 2 * k]];
        // Each source byte gets the same mask number as in forwardPairs, mask 0 for even and mask
        // 1 for odd offsets; only its dots are reversed before the lookup. Which half of the
        // output byte it fills is decided by the tables the caller put in the context.
        o[k] = static_cast<std::uint8_t>(maskByte(c, 1, a) | maskByte(c, 0, b));
    }
    const std::uint32_t r = fromBytes(o);
    count(c, r, how);
    stepDown(c, -8);
    return r;
}

// Four source words per result: output byte k = masks 0 to 3 of the bytes of source word k.
std::uint32_t forwardQuads(IJScanContext* c, Count how) {
    std::uint8_t s[16];
    bytesAt(c, c->row, c->col, 4, s);
    std::uint8_t o[4] = {};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            o[k] = static_cast<std::uint8_t>(o[k] | maskByte(c, j, s[4 * k + j]));
    // Sixteen source bytes shrink to four, which is why the column step is 16.
    const std::uint32_t r = fromBytes(o);
    count(c, r, how);
    stepDown(c, 16);
    return r;
}

// The four words that end with the word at col, mirrored, masks in reverse order.
std::uint32_t backwardQuads(IJScanContext* c, int section, Count how) {
    std::uint8_t s[16];
    // As in backwardPairs, col is the offset of the last word, so the group begins 12 bytes
    // earlier. Words before the start of the line read as zeros.
    bytesAt(c, c->row, c->col - 12, 4, s);
    std::uint8_t o[4] = {};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) {
            const std::uint8_t b = kTables.pattern[section][s[15 - (4 * k + j)]];
            // Index 15 - (4k + j) has remainder 3 - j modulo 4, so mask 3 - j is the one
            // forwardQuads uses for that byte. For k = 0 and j = 0, byte 15 meets mask 3.
            o[k] = static_cast<std::uint8_t>(o[k] | maskByte(c, 3 - j, b));
        }
    const std::uint32_t r = fromBytes(o);
    count(c, r, how);
    stepDown(c, -16);
    return r;
}

std::uint32_t fakeWord(IJScanContext* c, int section, Count how, std::int32_t col_step) {
    std::uint32_t w = wordAt(c, c->row, c->col);
    // Section 0 means forward, without mirroring. It is free for that use because pattern section
    // 0 holds bit counts and is no reversal table.
    if (w && section)
        w = mirror(w, section);
    std::uint8_t b[4];
    toBytes(w, b);
    // All four bytes use mask 0, and one source word gives one result: the masked-out dots are
    // blanked in place and the line keeps its width.
    for (auto& v : b)
        v = maskByte(c, 0, v);
    const std::uint32_t r = fromBytes(b);
    count(c, r, how);
    stepDown(c, col_step);
    return r;
}

// ---- Sampling -------------------------------------------------------------------------------

inline std::uint8_t sampleMask(const IJSampleContext* c, int k, std::uint8_t b) {
    return c->mask[k] ? c->mask[k][b] : 0;
}

template <class Inked> std::int32_t sample(const IJSampleContext* c, Inked inked) {
    // col counts 32-bit words here, unlike the byte offset in IJScanContext. Results are the
    // column itself for ink, -1 for rows with data but no ink in this column, and -2 for a bad
    // context or when every row is null.
    if (!c || !c->lines || c->col < 0 || c->col >= c->words)
        return -2;
    bool data = false;
    for (std::int32_t r = 0; r < c->rows; ++r) {
        const std::uint8_t* line = c->lines[r];
        if (!line)
            continue;
        data = true;
        std::uint8_t b[4];
        std::memcpy(b, line + 4 * c->col, 4);
        // An all-zero word is rejected before the predicate runs, so the predicates see only words
        // with at least one set bit.
        if ((b[0] | b[1] | b[2] | b[3]) && inked(c, b))
            return c->col;
    }
    return data ? -1 : -2;
}

inline std::uint8_t rev1(std::uint8_t b) {
    return kTables.pattern[3][b];
}
inline std::uint8_t rev2(std::uint8_t b) {
    return kTables.pattern[7][b];
}

// Edge search of normalsampling, row by row: the nearest inked column of all rows.
std::int32_t searchNormal(std::uint8_t* const* lines, std::int32_t words, std::int32_t rows,
                          std::int32_t start, std::int32_t step) {
    if (start < 0 || start >= words)
        return -1;
    bool data = false;
    // The start value lies just outside the line on the far side, so it both bounds the first
    // row's scan and marks that nothing was found.
    std::int32_t best = step > 0 ? words : -1;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* line = lines[r];
        if (!line)
            continue;
        data = true;
        if (step > 0) {
            // Each row is scanned only up to the best column so far, since a hit beyond it could
            // not win. If row 0 has ink at column 40, row 1 is read from start to 39 only.
            for (std::int32_t c = start; c < best; ++c)
                if (load32(line + 4 * c)) {
                    best = c;
                    break;
                }
        } else {
            for (std::int32_t c = start; c > best; --c)
                if (load32(line + 4 * c)) {
                    best = c;
                    break;
                }
        }
    }
    // The result codes agree with sample: -1 when some row has data, -2 when all rows are null.
    if (best >= 0 && best < words)
        return best;
    return data ? -1 : -2;
}

} // namespace

const std::uint8_t tone_table[9] = {0, 0, 1, 1, 3, 3, 3, 3, 7};
const std::uint8_t (&pattern_table)[8][256] = kTables.pattern;
const std::uint8_t (&multipathmasktbl1)[6][256] = kTables.multi1;
const std::uint8_t (&multipathmasktbl2)[6][256] = kTables.multi2;
const std::uint8_t (&multipath4masktbl1)[16][256] = kTables.multi41;
const std::uint8_t (&multipath4masktbl2)[16][256] = kTables.multi42;
const std::uint8_t (&fakepathmasktbl1)[5][256] = kTables.fake1;
const std::uint8_t (&fakepathmasktbl2)[5][256] = kTables.fake2;

// Indexed by sampling (1, 2 or 4), depth (1 or 2) and pass. A set bit marks a dot the pass keeps;
// at 4x, depth 1, 0x88 marks dots 0 and 4 just as make4xMasks does. The four 4x patterns share no
// bit and together cover the word. Every byte of an entry is equal, so host byte order does not
// matter.
const std::uint32_t path_pattern_table[3][2][4] = {
    {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {{0xAAAAAAAA, 0x55555555, 0xAAAAAAAA, 0x55555555},
     {0xCCCCCCCC, 0x33333333, 0xCCCCCCCC, 0x33333333}},
    {{0x88888888, 0x44444444, 0x22222222, 0x11111111},
     {0xC0C0C0C0, 0x30303030, 0x0C0C0C0C, 0x03030303}},
};

namespace {
template <std::size_t N> constexpr std::array<std::uint8_t, 32> repeat(const std::uint8_t (&p)[N]) {
    std::array<std::uint8_t, 32> r{};
    // The sequence lengths 2, 4, 8, 16 and 32 all divide 32, so each table row ends on a complete
    // cycle. A sequence of another length would be cut off in the middle.
    for (std::size_t i = 0; i < 32; ++i)
        r[i] = p[i % N];
    return r;
}
// The values are already scaled: 0 and 2 equal the first row, 2q, of pass q in the 2x masks, and
// 0, 4, 8 and 12 equal 4q in the 4x masks. GetPathPattern shifts the same scaling back out.
constexpr std::uint8_t kSeq2p1[] = {0, 2};
constexpr std::uint8_t kSeq2p2[] = {0, 0, 2, 2};
constexpr std::uint8_t kSeq2p4[] = {0, 2, 0, 2, 2, 0, 2, 0};
constexpr std::uint8_t kSeq4p1[] = {0, 4, 8, 12, 4, 0, 12, 8};
constexpr std::uint8_t kSeq4p2[] = {0, 8, 0, 8, 4, 12, 4, 12, 8, 0, 8, 0, 12, 4, 12, 4};
constexpr std::uint8_t kSeq4p4[] = {0, 8, 0, 8, 0, 8, 0, 8, 4,  12, 4,  12, 4,  12, 4,  12,
                                    8, 0, 8, 0, 8, 0, 8, 0, 12, 4,  12, 4,  12, 4,  12, 4};
struct Sequences {
    std::uint8_t s[2][3][32];
};
constexpr Sequences makeSequences() {
    Sequences q{};
    const std::array<std::uint8_t, 32> all[2][3] = {
        {repeat(kSeq2p1), repeat(kSeq2p2), repeat(kSeq2p4)},
        {repeat(kSeq4p1), repeat(kSeq4p2), repeat(kSeq4p4)}};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 32; ++i)
                q.s[a][b][i] = all[a][b][i];
    return q;
}
constexpr Sequences kSequences = makeSequences();
} // namespace

const std::uint8_t (&ijmultipathprint_table)[2][3][32] = kSequences.s;

// The pointers are flat, with row r starting at byte 256 * r, and the row counts differ: 6 at 2x,
// 16 at 4x and 5 in fake mode. A row number valid for one table can therefore run past the end of
// another.
const std::uint8_t* const ijmultipackmask_table[6] = {
    &kTables.multi1[0][0],  &kTables.multi41[0][0], &kTables.multi2[0][0],
    &kTables.multi42[0][0], &kTables.fake1[0][0],   &kTables.fake2[0][0],
};

// ---- Iterators ------------------------------------------------------------------------------

std::uint32_t getnextimagef1(IJScanContext* c) {
    return forwardRows(c, Count::bits);
}
std::uint32_t getnextimagef2(IJScanContext* c) {
    return forwardRows(c, Count::levels);
}
std::uint32_t getnextimageb1(IJScanContext* c) {
    // The section must match the depth: 3 reverses 1-bit dots, while 2-bit dots need 7, which
    // keeps the two bits of a dot in order.
    return backwardMirror(c, 3, Count::bits);
}
std::uint32_t getnextimageb2(IJScanContext* c) {
    return backwardMirror(c, 7, Count::levels);
}
std::uint32_t getnextimagef1p2(IJScanContext* c) {
    return forwardPairs(c, Count::bits);
}
std::uint32_t getnextimagef2p2(IJScanContext* c) {
    return forwardPairs(c, Count::levels);
}
std::uint32_t getnextimageb1p2(IJScanContext* c) {
    return backwardPairs(c, 3, Count::bits);
}
std::uint32_t getnextimageb2p2(IJScanContext* c) {
    return backwardPairs(c, 7, Count::levels);
}
std::uint32_t getnextimagef1p4(IJScanContext* c) {
    return forwardQuads(c, Count::bits);
}
std::uint32_t getnextimagef2p4(IJScanContext* c) {
    return forwardQuads(c, Count::levels);
}
std::uint32_t getnextimageb1p4(IJScanContext* c) {
    return backwardQuads(c, 3, Count::bits);
}
std::uint32_t getnextimageb2p4(IJScanContext* c) {
    return backwardQuads(c, 7, Count::levels);
}
std::uint32_t getnextimagef1fk(IJScanContext* c) {
    return fakeWord(c, 0, Count::bits, 4);
}
std::uint32_t getnextimagef2fk(IJScanContext* c) {
    return fakeWord(c, 0, Count::levels, 4);
}
std::uint32_t getnextimageb1fk(IJScanContext* c) {
    return fakeWord(c, 3, Count::bits, -4);
}
std::uint32_t getnextimageb2fk(IJScanContext* c) {
    return fakeWord(c, 7, Count::levels, -4);
}

// Bit 0 of the index selects 2-bit depth, bit 1 the backward direction, and bits 2 and 3 the mode:
// plain, 2x, 4x or fake. Index 6 = 4 + 2 is thus 2x, backward, 1-bit. The order must stay in step
// with sampling_func_table.
const IJScanNext getnext_func_table[16] = {
    getnextimagef1,   getnextimagef2,   getnextimageb1,   getnextimageb2,
    getnextimagef1p2, getnextimagef2p2, getnextimageb1p2, getnextimageb2p2,
    getnextimagef1p4, getnextimagef2p4, getnextimageb1p4, getnextimageb2p4,
    getnextimagef1fk, getnextimagef2fk, getnextimageb1fk, getnextimageb2fk,
};

// ---- Sampling predicates --------------------------------------------------------------------

std::int32_t normalsampling(const IJSampleContext* c) {
    // sample has already dropped all-zero words, so any word that gets here has ink.
    return sample(c, [](const IJSampleContext*, const std::uint8_t*) { return true; });
}

std::int32_t fp2dXsampling(const IJSampleContext* c) {
    return sample(c, [](const IJSampleContext* x, const std::uint8_t* b) {
        // One word holds two byte pairs, masked as in forwardPairs: mask 0 on the even bytes, mask
        // 1 on the odd.
        return (sampleMask(x, 0, b[0]) | sampleMask(x, 0, b[2]) | sampleMask(x, 1, b[1]) |
                sampleMask(x, 1, b[3])) != 0;
    });
}

std::int32_t bp2dXsampling(const IJSampleContext* c) {
    return sample(c, [](const IJSampleContext* x, const std::uint8_t* b) {
        // With the 2x tables both masks of a pass keep the same dots and differ only in the output
        // half, so a test for nonzero does not depend on which byte gets which mask. Bit reversal
        // may turn a 2-bit dot of 1 into 2 but never into 0, so rev1 serves both depths.
        return (sampleMask(x, 1, rev1(b[0])) | sampleMask(x, 1, rev1(b[2])) |
                sampleMask(x, 0, rev1(b[1])) | sampleMask(x, 0, rev1(b[3]))) != 0;
    });
}

std::int32_t fp4dXsampling(const IJSampleContext* c) {
    return sample(c, [](const IJSampleContext* x, const std::uint8_t* b) {
        return (sampleMask(x, 0, b[0]) | sampleMask(x, 1, b[1]) | sampleMask(x, 2, b[2]) |
                sampleMask(x, 3, b[3])) != 0;
    });
}

std::int32_t bp4dXsampling(const IJSampleContext* c) {
    return sample(c, [](const IJSampleContext* x, const std::uint8_t* b) {
        return (sampleMask(x, 3, rev2(b[0])) | sampleMask(x, 2, rev2(b[1])) |
                sampleMask(x, 1, rev2(b[2])) | sampleMask(x, 0, rev2(b[3]))) != 0;
    });
}

std::int32_t fakesampling(const IJSampleContext* c) {
    return sample(c, [](const IJSampleContext* x, const std::uint8_t* b) {
        // Ink that mask 0 removes does not count: with row 0 of the 1-bit fake masks, a word of
        // 0x55 bytes is no hit.
        return (sampleMask(x, 0, b[0]) | sampleMask(x, 0, b[1]) | sampleMask(x, 0, b[2]) |
                sampleMask(x, 0, b[3])) != 0;
    });
}

// Numbered like getnext_func_table. Neighbouring entries for the two depths share a function
// because only the presence of ink matters, not the dot values.
const IJSampleFunc sampling_func_table[16] = {
    normalsampling, normalsampling, normalsampling, normalsampling, fp2dXsampling, fp2dXsampling,
    bp2dXsampling,  bp2dXsampling,  fp4dXsampling,  fp4dXsampling,  bp4dXsampling, bp4dXsampling,
    fakesampling,   fakesampling,   fakesampling,   fakesampling,
};

std::int32_t SearchEdgePosition(std::uint8_t* const* lines, std::int32_t words, std::int32_t rows,
                                std::int32_t start, std::int32_t step, std::int32_t func_no,
                                const std::uint8_t* const mask[4]) {
    if (!lines || words <= 0 || rows <= 0)
        return -1;
    const IJSampleFunc f = sampling_func_table[func_no & 15];
    // Plain sampling in single steps needs no masks, so the row-by-row search finds the same
    // column with fewer reads. Other steps and the masked samplers go column by column below.
    if (f == normalsampling && (step == 1 || step == -1))
        return searchNormal(lines, words, rows, start, step);
    IJSampleContext sc{lines, words, rows, start, {}};
    // Without a mask array every mask is null, and the masked samplers then find no ink at all.
    for (int k = 0; k < 4; ++k)
        sc.mask[k] = mask ? mask[k] : nullptr;
    // A start outside the line skips the loop and returns -1, as searchNormal does.
    std::int32_t last = -1;
    for (std::int32_t i = 0, c = start; i < words && c >= 0 && c < words; ++i, c += step) {
        sc.col = c;
        const std::int32_t r = f(&sc);
        if (r >= 0)
            return r;
        last = r;
        // Step 0 tests the start column alone; without this exit it would be sampled words times
        // over.
        if (step == 0)
            break;
    }
    return last;
}

// ---- Raw copy and pass masks ----------------------------------------------------------------

std::int32_t IJRealencode(IJScanContext* c, std::uint8_t* destination, std::int32_t raw_size) {
    if (!c || !destination || !c->next)
        return 0;
    // One word is always fetched ahead, so next runs once more than words are stored: for raw_size
    // 8 it is called three times and two words are written. The context ends up past the last
    // stored word, and that extra word is in its dot counts.
    std::uint32_t w = c->next(c);
    std::int32_t written = 0;
    // Whole words are written, so destination must hold raw_size rounded up to a multiple of 4. A
    // raw_size of 10 writes and returns 12; zero or less writes nothing and returns 0.
    while (written < raw_size) {
        std::memcpy(destination + written, &w, 4);
        written += 4;
        w = c->next(c);
    }
    return written;
}

std::uint32_t GetPathPattern(std::int32_t sampling, std::int32_t depth, std::int32_t pass_bits) {
    // s is both the table index and the shift that undoes the scaling of the pass value. Sampling
    // 4, depth 1, pass_bits 8 gives s = 2, pass 8 >> 2 = 2 and pattern 0x22222222. Any sampling
    // other than 2 or 4 counts as plain, where every dot is kept.
    const int s = sampling == 4 ? 2 : sampling == 2 ? 1 : 0;
    return path_pattern_table[s][(depth - 1) & 1][(pass_bits >> s) & 3];
}

} // namespace zem
