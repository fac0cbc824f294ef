// Scan context, iterators and sampling predicates: how a band compressor pulls one plane of a band
// record one 32-bit word at a time, and how the band driver finds the inked columns of a plane.
#pragma once

#include <cstdint>

namespace zem {

struct IJScanContext;

// An iterator returns the next 32-bit word of the plane "as it lies in memory": the word's first
// byte in memory holds the plane's next 8 dots (4 at depth 2), most significant bit first. Read a
// result's bytes in memory order (std::memcpy into bytes) rather than by arithmetic on the value.
using IJScanNext = std::uint32_t (*)(IJScanContext* context);

// The band compressor interface: (scan context, destination, raw size in bytes) -> bytes written,
// or -1 when the plane is to be stored raw.
using IJCompressor = std::int32_t (*)(IJScanContext* context, std::uint8_t* destination,
                                      std::int32_t raw_size);

struct IJScanContext {
    std::int64_t size;           // bytes still to deliver; the raw size at the start
    std::uint8_t* const* lines;  // the nozzle-row table (pband); a null row reads as zeros
    std::uint32_t* dots;         // the plane's three dot counts, native order while counting
    std::int32_t col;            // byte offset of the next word within a line
    std::int32_t row;            // index of the next nozzle row
    std::int32_t line_bytes;     // bytes per line
    std::int32_t rows;           // nozzle rows of a band (320)
    std::int32_t keep_white;     // 1: code the plane even when it is all white
    const std::uint8_t* mask[4]; // the pass mask table and the three 256-byte tables after it
    IJScanNext next;             // the iterator
};

// The sampling context of SearchEdgePosition.
struct IJSampleContext {
    std::uint8_t* const* lines; // first used entry of the nozzle-row table
    std::int32_t words;         // 32-bit words per line
    std::int32_t rows;          // rows to look at
    std::int32_t col;           // word column tested
    const std::uint8_t* mask[4];
};

// A sampling predicate: the context's column when inked, -1 when no row holding data is inked
// there, -2 when no row holds data.
using IJSampleFunc = std::int32_t (*)(const IJSampleContext* context);

// Tables.
extern const std::uint8_t tone_table[9];
extern const std::uint8_t (&pattern_table)[8][256];
extern const std::uint32_t path_pattern_table[3][2][4];
extern const std::uint8_t (&ijmultipathprint_table)[2][3][32]; // [sampling 2, 4][passes 1, 2, 4]
// Mask tables: a pass's mask is the table at its pass value, and a scan context points at it and
// the three tables after it; each array has room for those four from its last pass, so that the
// pointers stay inside it (the tables past the last pass's own are all zero).
extern const std::uint8_t (&multipathmasktbl1)[6][256];   // 2x sampling, depth 1: pass values 0, 2
extern const std::uint8_t (&multipathmasktbl2)[6][256];   // 2x sampling, depth 2
extern const std::uint8_t (&multipath4masktbl1)[16][256]; // 4x sampling, depth 1: 0, 4, 8, 12
extern const std::uint8_t (&multipath4masktbl2)[16][256]; // 4x sampling, depth 2
extern const std::uint8_t (&fakepathmasktbl1)[5][256];    // fake mode, depth 1: even, odd pass
extern const std::uint8_t (&fakepathmasktbl2)[5][256];    // fake mode, depth 2
extern const std::uint8_t* const ijmultipackmask_table[6];
extern const IJScanNext getnext_func_table[16];
extern const IJSampleFunc sampling_func_table[16];

// Raw copy of a plane: the words in the iterator's order; returns raw size rounded up to 4.
std::int32_t IJRealencode(IJScanContext* context, std::uint8_t* destination, std::int32_t raw_size);

// Pass mask by sampling (1, 2, 4), depth (1, 2) and pass bits.
std::uint32_t GetPathPattern(std::int32_t sampling, std::int32_t depth, std::int32_t pass_bits);

// The first column from start in steps of step that the predicate finds inked; negative if none.
std::int32_t SearchEdgePosition(std::uint8_t* const* lines, std::int32_t words, std::int32_t rows,
                                std::int32_t start, std::int32_t step, std::int32_t func_no,
                                const std::uint8_t* const mask[4]);

// Iterators.
std::uint32_t getnextimagef1(IJScanContext* context);
std::uint32_t getnextimagef2(IJScanContext* context);
std::uint32_t getnextimageb1(IJScanContext* context);
std::uint32_t getnextimageb2(IJScanContext* context);
std::uint32_t getnextimagef1p2(IJScanContext* context);
std::uint32_t getnextimagef2p2(IJScanContext* context);
std::uint32_t getnextimageb1p2(IJScanContext* context);
std::uint32_t getnextimageb2p2(IJScanContext* context);
std::uint32_t getnextimagef1p4(IJScanContext* context);
std::uint32_t getnextimagef2p4(IJScanContext* context);
std::uint32_t getnextimageb1p4(IJScanContext* context);
std::uint32_t getnextimageb2p4(IJScanContext* context);
std::uint32_t getnextimagef1fk(IJScanContext* context);
std::uint32_t getnextimagef2fk(IJScanContext* context);
std::uint32_t getnextimageb1fk(IJScanContext* context);
std::uint32_t getnextimageb2fk(IJScanContext* context);

// Sampling predicates.
std::int32_t normalsampling(const IJSampleContext* context);
std::int32_t fp2dXsampling(const IJSampleContext* context);
std::int32_t bp2dXsampling(const IJSampleContext* context);
std::int32_t fp4dXsampling(const IJSampleContext* context);
std::int32_t bp4dXsampling(const IJSampleContext* context);
std::int32_t fakesampling(const IJSampleContext* context);

} // namespace zem
