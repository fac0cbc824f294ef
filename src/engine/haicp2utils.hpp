// HAIC: a dictionary coder of 1-bit dots. A plane's dot stream is cut into coding lines; each
// line picks the symbol size (16 to 32 dots) that repeats best along it and codes its symbols
// against a 32-entry move-to-front dictionary, as hits, runs of repeats and literal symbols, in
// prefix codes of 3 to 16 bits packed into big-endian 32-bit words.
#pragma once

#include <array>
#include <cstdint>

#include "engine/scan_iterators.hpp"

namespace zem {

inline constexpr int HaicSizeCount = 10;
inline constexpr std::uint8_t SYMB_SIZE[HaicSizeCount] = {8, 16, 20, 24, 28, 32, 20, 24, 28, 32};
inline constexpr std::uint8_t INTR_LEVE[HaicSizeCount] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
// Number of 0 bits of a byte (on XORs: the number of equal bits).
extern const std::array<std::uint8_t, 256> COUNT0;
// Line-width limits for 1, 2, 4, ... sub-lines; 0 ends the list.
inline constexpr std::uint32_t HAIC_NUM[8] = {16256,  32512,  65024,   130048,
                                              260096, 520192, 1040384, 0};

inline constexpr int HaicCodeCount = 768;
inline constexpr int HaicLiteral = 32;
inline constexpr int HaicHeader = 128; // + size index
inline constexpr int HaicEnd = 256;
inline constexpr int HaicSeparator = 257;
inline constexpr int HaicRun = 256;    // + 2 x count + flag
inline constexpr int HaicRunMax = 255; // a longer run is coded in pieces of 255
// Code lengths in bits and codes, right-aligned, by code number; a length of 0 marks a number
// that is no code.
extern const std::array<std::uint8_t, HaicCodeCount> CODE_SIZE;
extern const std::array<std::uint16_t, HaicCodeCount> CODE_DATA;
// The code number that the next 8 bits of a stream begin; 0 for 0xFE and 0xFF, whose numbers
// take the 8 bits after them too.
extern const std::array<std::uint16_t, 256> DECODE;

inline constexpr std::uint32_t HaicBandLineBits = 6144;
inline constexpr std::uint32_t HaicBufferLineBits = 16256; // the buffer coder's width-0 line
inline constexpr int HaicDictWords = 33;
inline constexpr std::uint32_t HaicDictReset = 0x55555555;
// The widest coding line the work area holds, in bytes, and the zeros kept after a line so that
// the last symbol may reach past it.
inline constexpr std::uint32_t HaicMaxLineBytes = HaicBufferLineBits / 8;
inline constexpr std::uint32_t HaicLineSlack = 16;

struct HaicContext;
using HaicReader = std::int64_t (*)(HaicContext* context);

struct HaicContext {
    const std::uint8_t* src; // source position (buffer coder only)
    std::uint8_t* out;       // output position
    std::int64_t in_size;    // bytes (band coder) or sub-lines (buffer coder) to read
    std::int64_t out_limit;  // output bytes allowed
    std::int64_t in_done;
    std::int64_t out_done;
    std::uint32_t line_bits;  // dots per coding line
    std::uint32_t last_bytes; // bytes of the last sub-line of a split line
    std::uint32_t sublines;   // sub-lines per line
    std::uint32_t ink;        // OR of all words read (buffer coder only)
    std::uint32_t* dict;      // HaicDictWords words
    std::uint8_t* line;       // the line buffer: line_bytes + HaicLineSlack bytes
    HaicReader reader;
    IJScanContext* context;
    std::uint64_t acc; // bit accumulator, filled from the top
    std::uint64_t code;
    std::uint32_t code_len;
    std::uint32_t free_bits; // free bits in acc, 64 at the start
    std::uint32_t xmode;     // 1 for the buffer coder's width-0 mode
    std::uint32_t interleave;
    std::uint64_t line_bytes; // line_bits / 8
    std::uint32_t countdown;  // sub-lines left in the current line
    // Buffer coder: the source's end, bytes per row and sub-line width in bytes.
    const std::uint8_t* src_end;
    std::uint32_t row_bytes;
    std::uint32_t sub_bytes;
};

// A plain buffer: its bytes, their count, the line width in dots (0: lines of 16256 dots), and a
// flag that the coder sets to 1 when any dot read was inked, else to 0.
struct HaicBuffer {
    const std::uint8_t* data;
    std::int32_t length;
    std::int32_t width;
    std::int32_t ink;
};

// Band compressor (code 2): bytes written rounded up to a multiple of 8 (the padding zero), or
// -1 when the output would not fit in the raw size (the plane is then stored raw).
std::int32_t VuskIJhp2encode(IJScanContext* context, std::uint8_t* destination,
                             std::int32_t raw_size);
// Codes every line the reader gives; bytes written, or -1.
std::int64_t haic_encode(HaicContext* context);
// Sub-lines of a line of width dots (0 when wider than 1,040,384); their width in dots and the
// last one's bytes. Writes its diagnostic line to the error stream.
std::uint32_t Vuskhaicp2Xnum(std::uint32_t width, std::uint32_t* sub_width,
                             std::uint32_t* last_bytes);
std::int64_t read_ijimage(HaicContext* context);
std::int64_t read_image1(HaicContext* context);
std::int64_t read_image2(HaicContext* context);
// Puts context->code (context->code_len bits); false when a full word is due and no room is left.
bool write_code(HaicContext* context);
void dic_set(std::uint32_t* dict, std::int32_t index, std::uint32_t symbol);
void memsetl(std::uint32_t* area, std::uint32_t word, std::size_t count);

// The coder over a plain buffer; bytes written or -1.
std::int32_t Vuskhp2encode(HaicBuffer* source, std::uint8_t* destination,
                           std::int32_t destination_size);
// Does nothing.
std::int32_t Vuskhp2mencode();

// The decoder's state.
struct HaicDecoder {
    const std::uint8_t* src;
    const std::uint8_t* src_end;
    std::uint64_t bits; // the next bits of the stream, from the top
    std::int32_t count; // valid bits in bits
    std::int64_t consumed;
    std::int64_t available; // bits in the stream
    std::uint32_t dict[HaicDictWords];
    std::int32_t last;
    bool run_seen;
    std::uint32_t size;       // symbol size of the current line
    std::uint32_t interleave; // of the current line
    std::uint32_t line_bits;  // dots per coding line
    std::uint32_t symbols;    // per coding line
    std::uint8_t* line;       // the decoded line (line_bits / 8 + HaicLineSlack bytes)
    std::uint8_t* out;
    std::uint8_t* out_end;
};

// Decodes a stream made by Vuskhp2encode with the same width, or by VuskIJhp2encode when the
// width is 6144; returns the bytes written (whole rows, cut off at the destination's end), or
// -1 when the stream is not a valid one.
std::int32_t Vuskhp2decode(const HaicBuffer* source, std::uint8_t* destination,
                           std::int32_t destination_size);
std::int32_t haic_decode(HaicDecoder* decoder, std::uint32_t sublines, std::uint32_t sub_bytes,
                         std::uint32_t last_bytes);
void reset(HaicDecoder* decoder, std::uint32_t size_index);
// The code number at the stream's position, moving past it; -1 at a stream that holds none.
std::int32_t read_code(HaicDecoder* decoder);
void symbol_set(HaicDecoder* decoder, std::uint32_t index, std::uint32_t symbol);
// Writes count bytes of the decoded line; false when the destination is full.
bool write_image(HaicDecoder* decoder, std::uint32_t count);

} // namespace zem
