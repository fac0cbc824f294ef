// PNG through libpng, its messages through its per-decode error and warning functions.
#include "image/picture_decode.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace zem::picture_decode {
namespace {

// The one state libpng's callbacks and the decode share: it is handed over both as the error
// pointer and as the read pointer. It must outlive the png struct, which is why decodePng declares
// it before PngRead.
struct PngContext {
    Bytes file;
    std::size_t at = 0;
    // Set once the image data is being read: a warning from then on is about the pixels.
    bool rows = false;
    std::string error;
    std::vector<std::string> warnings;
    std::string corrupt;
};

PngContext& contextOf(png_structp png) {
    return *static_cast<PngContext*>(png_get_error_ptr(png));
}

// libpng requires that this does not return. The message is stored first, because the jump lands
// at the setjmp in readPng, which only returns false; decodePng then reads it from the context.
void onError(png_structp png, png_const_charp message) {
    contextOf(png).error = oneLine(message);
    png_longjmp(png, 1);
}

// A warning does not stop libpng, so it is sorted here and judged by decodePng once the read is
// over. One about the pixels, or one starting with IDAT, refuses the file, and the first such is
// kept; the others become notes.
void onWarning(png_structp png, png_const_charp message) {
    PngContext& context = contextOf(png);
    std::string line = oneLine(message);
    if (context.rows || line.rfind("IDAT", 0) == 0) {
        if (context.corrupt.empty()) {
            context.corrupt = std::move(line);
        }
    } else {
        context.warnings.push_back(std::move(line));
    }
}

void onRead(png_structp png, png_bytep out, std::size_t size) {
    auto& context = *static_cast<PngContext*>(png_get_io_ptr(png));
    // `at` never passes the file's size, so the subtraction cannot wrap. png_error does not
    // return, so the copy below is not reached on a short file.
    if (context.file.size() - context.at < size) {
        png_error(png, "the file ends before its picture does");
    }
    std::memcpy(out, context.file.data() + context.at, size);
    context.at += size;
}

// Deflate gives at most 1032 bytes for one (a run of 258 in two one-bit codes): image data too
// short for the rows its header names cannot decode, and is refused before the picture's memory
// is taken.
std::string dataProblem(Bytes file, std::uint64_t width, std::uint64_t height, int depth,
                        int colourType) {
    std::uint64_t compressed = 0;
    // Chunks start after the 8-byte signature, and each has 12 bytes besides its data: length,
    // type and checksum.
    for (std::size_t at = 8; file.size() - at >= 12;) {
        const std::uint64_t length =
            std::uint64_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            compressed += length;
        }
        // Keeps `at` within the file, on which the unsigned subtraction in the loop's condition
        // relies.
        if (length > file.size() - at - 12) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    // Samples a pixel by PNG colour type: grey 1, RGB 3, palette index 1, grey with alpha 2, RGBA
    // 4. Types 1 and 5 do not exist.
    const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    const int perPixel = colourType >= 0 && colourType <= 6 ? samples[colourType] : 1;
    // A filter byte and the packed samples of each row.
    const std::uint64_t rows = height * (1 + (width * perPixel * depth + 7) / 8);
    // For 1000 x 1000 RGBA at 8 bits the rows take 1000 * 4001 = 4001000 bytes, so fewer than 3877
    // bytes of image data are refused.
    if (compressed * 1032 < rows) {
        return "its " + std::to_string(compressed) + " bytes of image data cannot hold its " +
               sizeText(width, height) + " pixels";
    }
    return {};
}

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Runs when decodePng returns, so an error's jump into readPng still frees both structs.
    ~PngRead() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// The part between the library's jump point and its calls holds no object with a destructor:
// an error jumps straight back here.
bool readPng(PngRead& read, PngContext& context, Decoding& decoding, const Limits& limits,
             std::vector<png_bytep>& rows) {
    png_structp png = read.png;
    png_infop info = read.info;
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, &context, onRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    // From here the transforms bring every layout to four bytes a pixel, blue first. They must all
    // be set before png_read_update_info, which works out the row size they lead to.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    if (depth == 16) {
        png_set_strip_16(png);
    }
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    if (!alpha) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // libpng will write this many bytes through each row pointer, so any other size would not
    // match the canvas's four-byte pixels.
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        context.error = "its colour layout has no four-byte form";
        return false;
    }
    // Takes the file's own depth and colour type, not the transformed ones, since the compressed
    // data holds the untransformed rows.
    decoding.problem = dataProblem(context.file, width, height, depth, colourType);
    if (!decoding.ok()) {
        return false;
    }
    decoding.problem = allocate(decoding.canvas, width, height, limits);
    if (!decoding.ok()) {
        return false;
    }
    decoding.canvas.alpha = alpha;
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = decoding.canvas.row(static_cast<int>(y));
    }
    context.rows = true;
    png_read_image(png, rows.data());
    // Warnings about chunks after the pixels are notes again.
    context.rows = false;
    png_read_end(png, nullptr);
    return true;
}

} // namespace

Decoding decodePng(Bytes file, const Limits& limits) {
    Decoding decoding;
    PngContext context;
    context.file = file;
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
    if (read.png != nullptr) {
        read.info = png_create_info_struct(read.png);
    }
    // Also covers a failed png_create_read_struct, which leaves info null.
    if (read.info == nullptr) {
        decoding.problem = "libpng could not start";
        return decoding;
    }
    std::vector<png_bytep> rows;
    const bool whole = readPng(read, context, decoding, limits, rows);
    // A refusal by dataProblem or allocate already has its reason; only a failure without one
    // takes its text from the context.
    if (!decoding.ok()) {
        return decoding;
    }
    if (!whole) {
        decoding.problem = "libpng error: " + context.error;
    } else if (!context.corrupt.empty()) {
        decoding.problem = "its image data is damaged: " + context.corrupt;
    }
    decoding.notes = std::move(context.warnings);
    return decoding;
}

} // namespace zem::picture_decode
