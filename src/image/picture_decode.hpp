// The picture loader's decoders, one per kind of file, each over its own library (libpng,
// libjpeg, libwebp, libtiff) or our own reader (BMP, PNM). A decoder is given the file's bytes
// and gives the pixels, or why it refused them. What its library has to say is taken through
// that library's own handlers for this one decode: no decoder reads or redirects the process's
// standard error, and none holds a lock, so files decode on several threads at once.
//
// A decoder refuses, with its reason, whatever its library refuses and whatever its library only
// warns about in the picture's data (a damaged or missing part would otherwise decode as flat
// grey or black); warnings about anything else are kept as notes.
#pragma once

#include "image/picture_bytes.hpp"
#include "image/picture_file.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zem::picture_decode {

using Bytes = std::span<const std::uint8_t>;

// Decoded pixels: rows from the top, four bytes a pixel: the file's blue, green and red, then its
// alpha (255 unless `alpha`).
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    bool alpha = false;
    // The EXIF orientation (1 to 8) still to be applied.
    int orientation = 1;

    std::uint8_t* row(int y) {
        return bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    }
};

struct Decoding {
    Canvas canvas;
    // Why the file was refused; empty when it decoded.
    std::string problem;
    // What the decoder said about a file it read.
    std::vector<std::string> notes;

    bool ok() const { return problem.empty(); }
};

// What a decode may spend.
struct Limits {
    std::uint64_t maxPixels = 0;
    // Progressive JPEG scans: each one passes over the whole picture again.
    int maxScans = 256;
};

// Decodes a file whose header has been read.
Decoding decode(const picture_file::Header& header, Bytes file, const Limits& limits);

// The decoders, for their kinds.
Decoding decodePng(Bytes file, const Limits& limits);
Decoding decodeJpeg(Bytes file, const Limits& limits);
Decoding decodeWebp(Bytes file, const Limits& limits);
Decoding decodeTiff(Bytes file, const Limits& limits);
Decoding decodeBmp(Bytes file, const Limits& limits);
Decoding decodePnm(Bytes file, const Limits& limits);

// Shared by the decoders: why a picture of width x height pixels may not be decoded (no size, or
// above the limit); empty when it may.
std::string sizeProblem(std::uint64_t width, std::uint64_t height, const Limits& limits);

// Shared by the decoders: sizes the canvas for width x height pixels, zero-filled unless the
// decoder writes every byte of it before the picture is taken, or says why not (no size, above
// the limit, or no memory for it).
std::string allocate(Canvas& canvas, std::uint64_t width, std::uint64_t height,
                     const Limits& limits, Content content = Content::zeros);

// "width x height".
std::string sizeText(std::uint64_t width, std::uint64_t height);

// A library's message as one line.
std::string oneLine(std::string_view text);

} // namespace zem::picture_decode
