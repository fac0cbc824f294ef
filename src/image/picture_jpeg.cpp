// JPEG through libjpeg, its messages through a per-decode error manager. A warning (damaged or
// missing data, which libjpeg would fill with grey) refuses the file, and so does a progressive
// file with more scans than any encoder writes: each scan passes over the whole picture again.
#include "image/picture_decode.hpp"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace zem::picture_decode {
namespace {

struct JpegErrors {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    std::string error;
    jpeg_progress_mgr progress;
    int maxScans = 0;
};

JpegErrors& errorsOf(j_common_ptr info) {
    return *reinterpret_cast<JpegErrors*>(info->err);
}

std::string messageOf(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    return oneLine(text);
}

[[noreturn]] void onError(j_common_ptr info) {
    JpegErrors& errors = errorsOf(info);
    errors.error = "libjpeg error: " + messageOf(info);
    std::longjmp(errors.jump, 1);
}

// Level -1 is a warning: damaged data, which ends the decode at once (a file that repeats a scan
// warns on every repeat). The other levels are trace messages, which the kit does not keep.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return;
    }
    JpegErrors& errors = errorsOf(info);
    ++errors.manager.num_warnings;
    errors.error = "its data is damaged: " + messageOf(info);
    std::longjmp(errors.jump, 1);
}

void onOutput(j_common_ptr) {}

void onProgress(j_common_ptr info) {
    if (!info->is_decompressor) {
        return;
    }
    JpegErrors& errors = errorsOf(info);
    const int scans = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
    if (scans > errors.maxScans) {
        errors.error = "it has more than " + std::to_string(errors.maxScans) +
                       " scans, more than any picture needs";
        std::longjmp(errors.jump, 1);
    }
}

// Four components are CMYK, stored inverted (as Adobe writes them); each colour takes its
// share of the black.
void cmykRow(const std::uint8_t* cmyk, std::uint8_t* bgra, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
        const int k = cmyk[3];
        bgra[0] = static_cast<std::uint8_t>(k - ((255 - cmyk[2]) * k >> 8));
        bgra[1] = static_cast<std::uint8_t>(k - ((255 - cmyk[1]) * k >> 8));
        bgra[2] = static_cast<std::uint8_t>(k - ((255 - cmyk[0]) * k >> 8));
        bgra[3] = 255;
    }
}

// Between the jump point and libjpeg's calls no object with a destructor is made: an error
// jumps straight back here.
bool readJpeg(jpeg_decompress_struct& info, JpegErrors& errors, Bytes file, Decoding& decoding,
              const Limits& limits, std::vector<std::uint8_t>& cmyk) {
    if (setjmp(errors.jump)) {
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    // What one decode may hold: its coefficients (two bytes a sample for a progressive file) and
    // its rows, for the largest picture allowed.
    info.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(limits.maxPixels * 8 + (64u << 20), 1ull << 40));
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        errors.error = "it holds no picture";
        return false;
    }
    const bool fourComponents = info.num_components == 4;
    info.out_color_space = fourComponents ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_calc_output_dimensions(&info);
    decoding.problem = sizeProblem(info.output_width, info.output_height, limits);
    if (!decoding.ok()) {
        return false;
    }
    // A progressive file is read whole here, so damage in it stops the decode before the
    // picture's memory is taken.
    jpeg_start_decompress(&info);
    // Every row is written below, all four bytes of each pixel, or the decode is refused.
    decoding.problem =
        allocate(decoding.canvas, info.output_width, info.output_height, limits, Content::any);
    if (!decoding.ok()) {
        return false;
    }
    if (fourComponents) {
        cmyk.resize(std::size_t{info.output_width} * 4);
    }
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = fourComponents ? cmyk.data() : decoding.canvas.row(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            errors.error = "libjpeg read no rows";
            return false;
        }
        if (fourComponents) {
            cmykRow(cmyk.data(), decoding.canvas.row(y), decoding.canvas.width);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

struct JpegRead {
    jpeg_decompress_struct info{};
    ~JpegRead() { jpeg_destroy_decompress(&info); }
};

} // namespace

Decoding decodeJpeg(Bytes file, const Limits& limits) {
    Decoding decoding;
    JpegErrors errors;
    JpegRead read;
    read.info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    errors.manager.output_message = onOutput;
    errors.progress = {};
    errors.progress.progress_monitor = onProgress;
    errors.maxScans = limits.maxScans;
    std::vector<std::uint8_t> cmyk;
    const bool whole = readJpeg(read.info, errors, file, decoding, limits, cmyk);
    if (!decoding.ok()) {
        return decoding;
    }
    if (!whole) {
        decoding.problem = errors.error;
    }
    return decoding;
}

} // namespace zem::picture_decode
