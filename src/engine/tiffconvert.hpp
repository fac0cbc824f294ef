// The TIFF output path's internals: the process-wide tag record, the header template and the paper
// names of the PJL header. The host-facing functions are declared in zemkit/tiff.hpp.
#pragma once

#include <cstdint>

#include "engine/ccittrle.hpp"
#include "engine/kvrxconvert.hpp"
#include "zemkit/tiff.hpp"

namespace zem {

// The tag values of the image being written; rewritten by every tiffrender.
struct TiffData {
    std::int32_t width;
    std::int32_t height;
    std::uint16_t samples;
    std::uint16_t bits[4]; // bits per sample, one value per sample
    std::uint16_t compression;
    std::uint16_t photometric; // 5 (separated) for four samples, else 0 (white is zero)
    std::uint16_t samples_per_pixel;
    std::int32_t rows_per_strip;
    std::int32_t x_resolution;
    std::int32_t y_resolution;
    std::uint16_t planar;
    std::uint16_t resolution_unit;
    std::uint16_t orientation;
};
extern TiffData tiff_data;

// Little-endian byte order, the magic 42, the first directory at 8 and its entry count, 14.
inline constexpr std::size_t kTiffHeaderSize = 10;
extern const std::uint8_t header[kTiffHeaderSize];
inline constexpr int kTiffEntries = 14;
inline constexpr std::int32_t kTiffTagDataOffset = kTiffHeaderSize + kTiffEntries * 12; // 178

// The PJL PAPER names by paper id.
extern const char* const paper_table[256];

// The PJL texts around the TIFF image.
inline constexpr std::size_t kTiffPjlTailSize = 33;
extern const char tiff_pjl_tail[kTiffPjlTailSize + 1];

} // namespace zem
