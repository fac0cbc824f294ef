// TIFF through libtiff, its messages through the handlers of this one open file (never the
// process-wide ones). A tile or strip may not be larger than the picture it belongs to: its
// buffer is allocated before anything is read, so a file of a few bytes could otherwise ask
// for a gigabyte.
#include "image/picture_decode.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zem::picture_decode {
namespace {

struct TiffSource {
    Bytes file;
    toff_t at = 0;
    std::string error;
    std::vector<std::string> warnings;
};

std::string formatted(const char* format, va_list arguments) {
    char text[512] = {};
    std::vsnprintf(text, sizeof text, format, arguments);
    return oneLine(text);
}

int onError(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
    auto& source = *static_cast<TiffSource*>(data);
    if (source.error.empty()) {
        source.error = "libtiff error: " + std::string(module != nullptr ? module : "") + ": " +
                       formatted(format, arguments);
    }
    return 1; // handled: nothing goes to the process-wide handlers
}

int onWarning(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
    auto& source = *static_cast<TiffSource*>(data);
    source.warnings.push_back(std::string(module != nullptr ? module : "") + ": " +
                              formatted(format, arguments));
    return 1;
}

tmsize_t onRead(thandle_t handle, void* out, tmsize_t size) {
    auto& source = *static_cast<TiffSource*>(handle);
    const toff_t left = source.at < source.file.size() ? source.file.size() - source.at : 0;
    const auto n = static_cast<tmsize_t>(std::min<toff_t>(left, static_cast<toff_t>(size)));
    std::memcpy(out, source.file.data() + source.at, static_cast<std::size_t>(n));
    source.at += static_cast<toff_t>(n);
    return n;
}

tmsize_t onWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t onSeek(thandle_t handle, toff_t offset, int whence) {
    auto& source = *static_cast<TiffSource*>(handle);
    const toff_t base = whence == SEEK_CUR   ? source.at
                        : whence == SEEK_END ? source.file.size()
                                             : 0;
    source.at = base + offset;
    return source.at;
}

int onClose(thandle_t) {
    return 0;
}

toff_t onSize(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->file.size();
}

int onMap(thandle_t, void**, toff_t*) {
    return 0;
}

void onUnmap(thandle_t, void*, toff_t) {}

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct EndImage {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Refuses a tile or strip that holds more than the picture itself (with a little room, since
// tiles come in multiples of 16 and a small picture may sit in one).
std::string unitProblem(TIFF* tiff, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t picture = std::max<std::uint64_t>(TIFFScanlineSize64(tiff) * height, 1)
                                  << 2;
    const std::uint64_t room = std::max<std::uint64_t>(picture, 1u << 20);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint64_t unit = tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    if (unit > room) {
        return std::string("its ") + (tiled ? "tiles" : "strips") + " of " + std::to_string(unit) +
               " bytes are larger than its " + std::to_string(width) + " x " +
               std::to_string(height) + " picture";
    }
    return {};
}

} // namespace

Decoding decodeTiff(Bytes file, const Limits& limits) {
    Decoding decoding;
    TiffSource source;
    source.file = file;
    const std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (options == nullptr) {
        decoding.problem = "libtiff could not start";
        return decoding;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &source);
    // No single buffer of the decode above the largest picture allowed, at 16 bits a sample.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(
                           limits.maxPixels * 8 + (1u << 20), std::uint64_t{1} << 40)));
    const std::unique_ptr<TIFF, CloseTiff> tiff(TIFFClientOpenExt("picture", "rm", &source, onRead,
                                                                  onWrite, onSeek, onClose, onSize,
                                                                  onMap, onUnmap, options.get()));
    const auto failed = [&](std::string fallback) {
        decoding.problem = source.error.empty() ? std::move(fallback) : source.error;
        return std::move(decoding);
    };
    if (tiff == nullptr) {
        return failed("libtiff could not open it");
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    decoding.problem = allocate(decoding.canvas, width, height, limits);
    if (!decoding.ok()) {
        return decoding;
    }
    decoding.problem = unitProblem(tiff.get(), width, height);
    if (!decoding.ok()) {
        return decoding;
    }
    char why[1024] = {};
    if (TIFFRGBAImageOK(tiff.get(), why) == 0) {
        return failed(std::string("libtiff does not read it: ") + oneLine(why));
    }
    TIFFRGBAImage image;
    if (TIFFRGBAImageBegin(&image, tiff.get(), 1, why) == 0) {
        return failed(std::string("libtiff does not read it: ") + oneLine(why));
    }
    const std::unique_ptr<TIFFRGBAImage, EndImage> ending(&image);
    // Rows as the file stores them, from the top, whatever its orientation tag says.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    auto* raster = reinterpret_cast<std::uint32_t*>(decoding.canvas.bytes.data());
    if (TIFFRGBAImageGet(&image, raster, width, height) == 0 || !source.error.empty()) {
        return failed("libtiff could not decode it");
    }
    // Red, green, blue, alpha in memory: blue and red change places. Colours come premultiplied.
    Canvas& canvas = decoding.canvas;
    canvas.alpha = image.alpha != 0;
    canvas.premultiplied = true;
    for (std::size_t at = 0; at < canvas.bytes.size(); at += 4) {
        std::swap(canvas.bytes[at], canvas.bytes[at + 2]);
    }
    decoding.notes = std::move(source.warnings);
    return decoding;
}

} // namespace zem::picture_decode
