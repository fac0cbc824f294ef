// The CCITT run-length coder of TIFF compression 2: a buffer of 1-bit dots (most significant bit
// first, 1 is black) becomes one stream of modified Huffman run codes, alternating white and black
// runs from a white one, ended by one EOL and padded to a whole byte. The TIFF writer hands it one
// row at a time, so that every row is such a stream of its own.
#pragma once

#include "zemkit/engine_records.hpp"

#include <cstdint>

namespace zem {

// One code: its bits left-aligned in 16 bits, and how many of them there are.
struct rle_code {
    std::uint16_t code;
    std::uint16_t length;
};

// Terminating codes of runs 0 to 63, white (ct) and black (bt).
extern const rle_code runlengthct[64];
extern const rle_code runlengthbt[64];
// Makeup codes: entry k codes a run of 64 x (k + 1), 64 to 2560; white (cm) and black (bm).
extern const rle_code runlengthcm[40];
extern const rle_code runlengthbm[40];
extern const rle_code runlength2560; // the same for both colours
extern const rle_code runlengtheol;

// The low n bits set, n = 0 to 7.
extern const std::uint8_t bit_table[8];

// A node of the decoder's code trees is an array of entries; a child index of -1 marks a leaf,
// whose value is the run length (64 or more for a makeup code) or negative where decoding ends.
struct rle_tree_entry {
    std::int16_t child; // index of the child node's first entry in the same tree
    std::int32_t value;
};
inline constexpr std::int32_t kRleEol = -2;     // leaf value of EOL
inline constexpr std::int32_t kRleInvalid = -1; // leaf value of a code not in the tables

// white4: the white tree, its root indexed by the next 4 bits, every subtree by one bit. black4:
// the same for black codes that start 00 (the root's entries 0 to 3); the black codes that start
// 11, 10, 011 and 010 (runs 2, 3, 4 and 1) are recognised without a tree.
inline constexpr int kRleTreeEntries = 512;
extern const rle_tree_entry (&white4)[kRleTreeEntries];
extern const rle_tree_entry (&black4)[kRleTreeEntries];

// The bit writer: codes and decoded runs go through it most significant bit first.
struct rle_writer {
    std::uint8_t* out = nullptr;
    std::uint32_t capacity = 0; // bytes
    std::uint32_t written = 0;  // bytes
    std::uint32_t accumulator = 0;
    std::int32_t pending = 0; // bits in the accumulator not yet written
};

// The most bytes VuskccittRLEencode writes for the given number of dots: no run costs more than 6
// bits a dot, plus a leading white run of 0, the EOL and the pad.
constexpr std::uint64_t ccittrle_bound(std::uint64_t dots) {
    return (6 * dots + 8 + 12 + 7) / 8;
}

// Codes the input; returns the bytes written, or -1 when they do not fit in capacity.
std::int32_t VuskccittRLEencode(const coder_input* input, std::uint8_t* output,
                                std::uint32_t capacity);
// Adds one code; 1, or 0 when a byte was due and the capacity was reached.
int put_runlength(rle_writer* writer, const rle_code& code);

// Decodes one stream back into dots until EOL, a code not in the tables, the end of the input or
// a full output; returns the bytes written (a partial last byte padded with 0 bits).
std::int32_t VuskccittRLEdecode(const coder_input* input, std::uint8_t* output,
                                std::int32_t output_size);
// Writes a run of dots of one colour (black 1, white 0); 1, or 0 when the output is full.
int put_image(rle_writer* writer, int black, std::uint32_t run);

} // namespace zem
