// The TIFF output path: writes a one-byte-per-dot bitmap as a TIFF 6.0 image, optionally framed as
// a PJL job that switches the printer to its TIFF language. No part of the kit calls it; it is
// offered to hosts beside the raster job stream.
#pragma once

#include "zemkit/engine_records.hpp"

#include <cstddef>
#include <cstdint>

#include "zemkit/export_begin.hpp"
namespace zem {

// A strip coder for compression codes above 2: (input, destination, capacity) -> bytes written,
// or a negative value on failure.
using tiff_compressor = std::int32_t (*)(const coder_input* input, std::uint8_t* destination,
                                         std::uint32_t capacity);

struct tiff_options {
    const char* name = nullptr;       // program name, the prefix of every message
    std::uint8_t samples = 1;         // samples per pixel: 1, or 4 (CMYK planes)
    std::uint8_t bits = 1;            // bits per sample: 1 or 2
    std::uint8_t planar = 1;          // 1 chunky, 2 planar
    std::uint8_t resolution_unit = 2; // TIFF resolution unit (2: inch)
    std::int32_t rows_per_strip = 1;
    std::int32_t compression = 2;    // 1 none, 2 CCITT run-length, above 2 needs compressor
    std::int32_t x_resolution = 600; // dots per unit
    std::int32_t y_resolution = 600;
    std::int32_t width = 0;       // dots per row
    std::int32_t height = 0;      // rows
    std::int32_t orientation = 1; // TIFF orientation
    mem_file* plane[4] = {};      // source of each sample plane, one byte per dot
    mem_file* output = nullptr;   // where the stream is written, within its capacity
    tiff_compressor compressor = nullptr;
};

// Writes the PJL header (PJL mode 1 or 2), the TIFF image and the PJL tail (mode 1 or 3) into
// options->output; config may be null for a bare TIFF. Returns the output's length, or -1 after
// one message on the engine's error stream (or none, for options it refuses outright: missing,
// compression 2 with more than one row per strip, above 2 without a coder or with fewer than 64
// rows per strip). Calls on this path are serialised; they share nothing with the raster path.
std::int32_t tiffrender(const tiff_options* options, const pjl_config* config);

// Converts a width x height bitmap (one byte per dot, a dot inked when its lowest bit is set) into
// a one-bit TIFF of CCITT run-length strips, one row per strip, at 600 dpi, framed for the given
// PJL mode (0 none, 1 both, 2 header, 3 tail) with the data mode in its header. input holds
// width x height bytes; output must hold width x height + 10000 bytes, which is enough for widths
// of 48 dots and more. For narrower images a bitmap whose rows code badly can need more (8 bytes
// of strip lists and up to 3/4 byte a dot for every row): height x (12 + (3 x width + 3) / 4) +
// 1024 bytes always suffice. Output that does not fit is refused: -1 and a message, never a write
// past the buffer. Returns the bytes written, or -1.
std::int32_t tiffconvert(const std::uint8_t* input, std::uint8_t* output, std::int32_t width,
                         std::int32_t height, std::int32_t pjlmode, std::int32_t datamode);

// Bounded stream functions on mem_file. ffread and ffwrite move length x count bytes at position
// and advance it; they return count, or 0 (moving nothing) when the stream or its buffer is
// missing or the bytes would pass capacity. ffwrite raises the stream's length to position.
std::size_t ffread(void* destination, std::size_t length, std::size_t count, mem_file* stream);
std::size_t ffwrite(const void* source, std::size_t length, std::size_t count, mem_file* stream);
// Moves position to offset (whence 0), position + offset (1) or capacity + offset (2); returns
// the new position, or -1 (position unchanged) for a missing stream, another whence or a
// position below 0 or beyond 2^31 - 1.
std::int32_t ffseek(mem_file* stream, std::int64_t offset, int whence);

// The version of this path.
double tiffVersion();

} // namespace zem

#include "zemkit/export_end.hpp"
