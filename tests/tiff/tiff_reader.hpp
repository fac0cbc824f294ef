// Reads TIFF bytes back with libtiff, so that what we write is judged by code nobody here wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zem::test {

using Bytes = std::vector<std::uint8_t>;

struct TiffRead {
    bool opened = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    std::uint16_t samples = 0;
    std::uint16_t bits = 0;
    float x_resolution = 0;
    float y_resolution = 0;
    std::vector<Bytes> rows;          // scanlines as libtiff decodes them (sample 0 when planar)
    std::vector<std::string> notices; // every warning and error libtiff raised
};

// Opens the bytes as a TIFF file and reads every scanline.
TiffRead read_tiff(const Bytes& tiff);

// Codes one row of packed dots with libtiff's own CCITT run-length coder; the strip's raw bytes.
Bytes libtiff_ccittrle(const Bytes& row, std::uint32_t width);

// One-byte-per-dot rows packed to one bit a dot as the TIFF path must: ink when the lowest bit is
// set, the first dot in the most significant bit, the last byte padded with 0 bits.
Bytes pack_expected_row(const std::uint8_t* dots, std::size_t width);

} // namespace zem::test
