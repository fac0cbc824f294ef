// Fax codings of one band plane of 1-bit dots: MH (one-dimensional), MR (two-dimensional with a
// one-dimensional first line) and MMR (two-dimensional against a white line above the band).
// The three share one engine, `encode`, whose state is the process-wide record EncWork.
//
// The streams differ from a fax file in three ways: MH and MR put an EOL before every line and
// MMR none, there is no RTC and no EOFB (the stream ends inside its last byte), and a result
// counts the stream rounded up to 4 bytes, the padding being zero.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/scan_iterators.hpp"

namespace zem {

// One code: its length in bits and its bits left-aligned in 16.
struct MhCode {
    std::uint16_t length;
    std::uint16_t code;
};

// Entries 0 to 63: terminating codes of runs 0 to 63; entries 64 to 103: makeup codes of
// 64 x (entry - 63), that is 64 to 1728 and then the shared extended codes 1792 to 2560.
inline constexpr int MhCodeCount = 104;
inline constexpr std::uint8_t RunMakeup2560 = 103;
inline constexpr std::uint8_t RunListEnd = 0xFF;
extern const MhCode MhWhiteT[MhCodeCount];
extern const MhCode MhBlackT[MhCodeCount];

// Two-dimensional mode codes.
inline constexpr MhCode MrPass{4, 0x1000};       // 0001
inline constexpr MhCode MrHorizontal{3, 0x2000}; // 001
// Vertical modes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
extern const MhCode MrVertical[7];
inline constexpr MhCode MhEol{12, 0x0010}; // 000000000001

// EolPut kinds.
inline constexpr int EolPlain = 0x60;
inline constexpr int EolTag0 = 0x61;
inline constexpr int EolTag1 = 0x62;
inline constexpr int EolSix = 0x63;
inline constexpr int EolSixTag1 = 0x64;
inline constexpr int EolTwo = 0x65;

inline constexpr std::uint32_t EncOverflowFlag = 0x1000000;

struct EncWorkRec {
    std::uint8_t step;   // 1 start, 2 code the lines, 3 finish
    std::uint8_t resume; // 0, or the number of overflows a continuation has to pick up
    std::uint8_t mode;   // 0 MH, 1 MR, 2 MMR
    std::int16_t line;   // lines coded so far
    IJScanContext* context;
    IJScanNext next;
    std::uint16_t in_bit; // bit position at which a line starts (0)
    std::int32_t line_bits;
    std::uint8_t* line_out;
    std::int32_t line_bytes_out;
    std::int16_t mr_lines;
    // Dots per line: the context's line_bytes x 8 rounded up to 32. Held in 32 bits so that no
    // width is cut short.
    std::uint32_t width;
    std::int16_t lines;    // lines per band: the context's rows
    std::uint8_t* out;     // where the next complete 32 bits go
    std::uint8_t* out_end; // end of the region out writes into (destination or spill)
    std::int16_t bits;     // bits pending in acc
    std::int32_t bytes;    // bytes of output completed
    std::uint8_t* spill;   // where output goes after the limit is reached
    std::uint8_t* spill_end;
    std::int32_t saved_bytes;
    std::int32_t spill_offset; // bytes of spill already handed on by a continuation
    std::int32_t spill_used;   // bytes written into spill
    std::int16_t overflow;
    std::uint8_t* cur_runs;
    std::uint8_t* ref_runs;
    std::uint32_t flags;
    std::int32_t result;
    std::int32_t limit;
    // The accumulator holds up to 64 bits, left-aligned, and is emptied 32 bits at a time; the
    // stream it makes is the same continuous most-significant-bit-first stream as 16-bit units.
    std::uint64_t acc;
};

extern EncWorkRec EncWork;
// The work area behind EncWork: the two run lists and the spill, sized from the width at the
// start of each plane (it only grows).
extern std::vector<std::uint8_t> EncArea;

// Bytes of one run list of a line of width dots.
std::size_t EncRunListBytes(std::uint32_t width);
// Bytes that the spill must hold: the longest code one line of width dots can take.
std::size_t EncSpillBytes(std::uint32_t width);

// Band compressors: bytes written, rounded up to a multiple of 4, or -1 when the output reached
// the raw size (the plane is then stored raw).
std::int32_t VuskIJMhencode(IJScanContext* context, std::uint8_t* destination,
                            std::int32_t raw_size);
std::int32_t VuskIJMrencode(IJScanContext* context, std::uint8_t* destination,
                            std::int32_t raw_size);
std::int32_t VuskIJMmrencode(IJScanContext* context, std::uint8_t* destination,
                             std::int32_t raw_size);

// One step (work->step) of the engine; returns work->result.
std::int32_t encode(IJScanContext* context, EncWorkRec* work, std::uint8_t* destination,
                    std::int32_t raw_size);

void GetArea(IJScanContext* context, EncWorkRec* work);
void MkRunlen(EncWorkRec* work);
// A white line of width dots; returns the position after the end mark.
std::uint8_t* InitRunlen(std::uint8_t* list, std::uint32_t width);
// Appends one run to a list; returns the position after its codes.
std::uint8_t* SetRunlen(std::uint8_t* list, std::uint32_t run);
// Reads one run and moves on; 0 at the end mark, where it stays.
std::uint32_t GetRunlen(const std::uint8_t*& list);
// The next code index of a run of *run dots; takes its length off *run.
std::uint8_t DivRunlen(std::uint32_t* run);

void EncodeMH(EncWorkRec* work);
void EncodeMR(EncWorkRec* work);
void EolPut(EncWorkRec* work, int kind);
void CodePut(EncWorkRec* work, int bit_count, std::uint16_t code);
std::int32_t CodeTerm(EncWorkRec* work);
std::int32_t BreakCode(EncWorkRec* work);

} // namespace zem
