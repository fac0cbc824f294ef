/*
 * Picks the decoder for a file by the kind its header reader found, and holds the size check,
 * allocation and message helpers that decoders share. Failure travels as text in
 * Decoding::problem, where empty means success, and running out of memory is turned into such a
 * text too. Pixel buffers come from pictureBuffer, so a canvas may reuse one given back earlier.
 */
#include "image/picture_decode.hpp"

#include "image/picture_bytes.hpp"

#include <new>

namespace zem::picture_decode {

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A break adds a space only after text that does not already end in one, so "bad\r\nchunk\n"
// becomes "bad chunk".
std::string oneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

std::string sizeProblem(std::uint64_t width, std::uint64_t height, const Limits& limits) {
    if (width == 0 || height == 0) {
        return "it decodes to no pixels";
    }
    // Both sides come from fields of 32 bits or less: the product cannot wrap.
    if (width * height > limits.maxPixels) {
        return "its " + sizeText(width, height) + " pixels are more than the " +
               std::to_string(limits.maxPixels) + " a picture may have";
    }
    return {};
}

// The canvas is changed only once the size has passed. The casts to int need limits.maxPixels to
// stay within int, as a picture one pixel high can be as wide as the limit.
std::string allocate(Canvas& canvas, std::uint64_t width, std::uint64_t height,
                     const Limits& limits, Content content) {
    std::string problem = sizeProblem(width, height, limits);
    if (!problem.empty()) {
        return problem;
    }
    try {
        canvas.bytes = pictureBuffer(static_cast<std::size_t>(width * height * 4), content);
    } catch (const std::bad_alloc&) {
        return "there is not enough memory for its " + sizeText(width, height) + " pixels";
    }
    canvas.width = static_cast<int>(width);
    canvas.height = static_cast<int>(height);
    return {};
}

Decoding decode(const picture_file::Header& header, Bytes file, const Limits& limits) {
    Decoding decoding;
    try {
        switch (header.kind) {
        case picture_file::Kind::png:
            decoding = decodePng(file, limits);
            // The header reader finds the EXIF chunk wherever it stands, the JPEG's EXIF segment
            // too.
            decoding.canvas.orientation = header.orientation;
            break;
        case picture_file::Kind::jpeg:
            decoding = decodeJpeg(file, limits);
            decoding.canvas.orientation = header.orientation;
            break;
        case picture_file::Kind::webp:
            decoding = decodeWebp(file, limits);
            break;
        case picture_file::Kind::tiff:
            decoding = decodeTiff(file, limits);
            break;
        case picture_file::Kind::bmp:
            decoding = decodeBmp(file, limits);
            break;
        case picture_file::Kind::pnm:
            decoding = decodePnm(file, limits);
            break;
        }
    } catch (const std::bad_alloc&) {
        // Starts afresh, so that no half-built canvas or notes from the failed decode remain.
        decoding = Decoding{};
        decoding.problem = "there is not enough memory to decode it";
    }
    // A refused file hands out no partly decoded pixels; its problem and notes stay.
    if (!decoding.ok()) {
        decoding.canvas = Canvas{};
    }
    return decoding;
}

} // namespace zem::picture_decode
