// TIFF through libtiff, its messages through the handlers of this one open file (never the
// process-wide ones). A tile may not be much larger than the picture it belongs to: its buffer
// is allocated before anything is read, so a file of a few bytes could otherwise ask for a
// gigabyte.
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

// The picture strip by strip or tile by tile through libtiff's RGBA reading, which gives each
// one bottom-up: red, green, blue and alpha bytes, colours multiplied by the alpha. The alpha is
// not kept, as the colour read of these files never kept it.
std::string readRgba(TIFF* tiff, Canvas& canvas) {
    const auto width = static_cast<std::uint32_t>(canvas.width);
    const auto height = static_cast<std::uint32_t>(canvas.height);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    std::uint32_t unitWidth = width;
    std::uint32_t unitHeight = height;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &unitWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unitHeight);
    } else if (TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unitHeight) == 0 ||
               unitHeight == 0 || unitHeight > height) {
        unitHeight = height;
    }
    if (unitWidth == 0 || unitHeight == 0) {
        return "its tiles have no size";
    }
    // A tile may overhang a small picture, but not by more than the picture's room.
    const std::uint64_t unitPixels = std::uint64_t{unitWidth} * unitHeight;
    if (unitPixels > std::max<std::uint64_t>(std::uint64_t{width} * height * 4, 1u << 18)) {
        return "its tiles of " + sizeText(unitWidth, unitHeight) + " pixels are larger than its " +
               sizeText(width, height) + " picture";
    }
    std::vector<std::uint32_t> unit(static_cast<std::size_t>(unitPixels));
    for (std::uint32_t y = 0; y < height; y += unitHeight) {
        const std::uint32_t rows = std::min(unitHeight, height - y);
        for (std::uint32_t x = 0; x < width; x += unitWidth) {
            const std::uint32_t columns = std::min(unitWidth, width - x);
            const int read = tiled ? TIFFReadRGBATile(tiff, x, y, unit.data())
                                   : TIFFReadRGBAStrip(tiff, y, unit.data());
            if (read == 0) {
                return "libtiff could not decode it";
            }
            // A tile fills its buffer from the bottom, whatever part of it the picture uses.
            const std::uint32_t first = tiled ? unitHeight - rows : 0;
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint32_t* in = unit.data() + std::size_t{first + r} * unitWidth;
                std::uint8_t* out = canvas.row(static_cast<int>(y + rows - 1 - r)) + 4 * x;
                for (std::uint32_t k = 0; k < columns; ++k, out += 4) {
                    out[0] = static_cast<std::uint8_t>(TIFFGetB(in[k]));
                    out[1] = static_cast<std::uint8_t>(TIFFGetG(in[k]));
                    out[2] = static_cast<std::uint8_t>(TIFFGetR(in[k]));
                    out[3] = 255;
                }
            }
        }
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
    // libtiff would guess the colours of a file that does not name them.
    std::uint16_t photometric = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
        return failed("it does not say how its samples make colours");
    }
    char why[1024] = {};
    if (TIFFRGBAImageOK(tiff.get(), why) == 0) {
        return failed(std::string("libtiff does not read it: ") + oneLine(why));
    }
    decoding.problem = readRgba(tiff.get(), decoding.canvas);
    if (!decoding.ok() || !source.error.empty()) {
        return failed(decoding.problem);
    }
    decoding.notes = std::move(source.warnings);
    return decoding;
}

} // namespace zem::picture_decode
