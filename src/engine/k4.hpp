// K4: a run-length code of 1-bit dots in 4-bit codes, with short codes for runs that repeat the
// run before the previous one.
#pragma once

#include <cstdint>

#include "engine/scan_iterators.hpp"

namespace zem {

// 2 x (number of leading bits equal to the byte's top bit, 1 to 8) + that bit.
extern const std::uint8_t (&K4EncodeTable)[256];
// The four 2-bit dots of a byte as a nibble of 1-bit dots (inked when not 0).
extern const std::uint8_t (&HalfEncodeTable)[256];
// The eight 1-bit dots of a byte as eight 2-bit dots of value 3, first dot at the top.
extern const std::uint16_t (&HalfDecodeTable)[256];

// Band compressor: bytes written (a multiple of 4), 0 for an all-white plane when keep_white is
// 0, or -1 when the code would take raw_size - 12 bytes or more (the plane is then stored raw).
std::int32_t VuskIJk4encode(IJScanContext* context, std::uint8_t* destination,
                            std::int32_t raw_size);

// Ends a code that starts at start and holds nibbles nibbles: codes the pending repeats after
// them, zero-fills to a 4-byte boundary and returns the code's length in bytes.
std::int32_t IJk4encfinal(std::uint8_t* start, std::uint32_t repeats, std::int64_t nibbles);

// A plain buffer: data, its length in bytes, and a position (0 on entry).
struct VuskBuffer {
    const std::uint8_t* data;
    std::int32_t length;
    std::int32_t position;
};

// K4 over a plain buffer of 32-bit words (length a multiple of 4): bytes written, 0 for a plane
// that is one white run of 43 dots or more, -1 when the code reaches 2 x length nibbles or would
// not fit in destination_size bytes.
std::int32_t Vuskk4encode(const VuskBuffer* source, std::uint8_t* destination,
                          std::int32_t destination_size);

// Decodes a K4 stream into 1-bit rows (most significant bit first); stops when the destination
// is full. Returns the bytes written.
std::int32_t Vuskk4decode(const VuskBuffer* source, std::uint8_t* destination,
                          std::int32_t destination_size);

// 2-bit dots to 1-bit dots (a dot is inked when not 0): writes length / 2 bytes, returns them.
// The length is taken in whole 32-bit words.
std::int32_t Vuskhalfencode(const VuskBuffer* source, std::uint8_t* destination);

// 1-bit dots to 2-bit dots of value 3: writes 2 x length bytes, returns them.
std::int32_t Vuskhalfdecode(const VuskBuffer* source, std::uint8_t* destination);

} // namespace zem
