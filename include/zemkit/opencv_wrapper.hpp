// Picture processing of print images on OpenCV: reading picture files from the host's resources,
// reducing a picture to black and white dots (threshold, error diffusion, line image), the grey
// preview, the print bitmap, bicubic resizing, mirrors and turns, and cropping.
//
// Every operation converts the picture to a matrix of 8-bit channels, works on the matrix and
// converts the result back. None of them throws: an operation that cannot give a result writes a
// console line and gives none.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/graphics.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zemkit/export_begin.hpp"
namespace zem {

// How a picture is reduced to black and white dots.
enum DitheringAlgorithm : unsigned {
    DitheringAlgorithmThreshold = 0,      // grey above 127 is white
    DitheringAlgorithmErrorDiffusion = 1, // Floyd-Steinberg
    DitheringAlgorithmLine = 2,           // black outlines of the edges on white
};

enum RotationFlip : unsigned {
    RotationFlipVertical = 0,   // mirror top to bottom
    RotationFlipHorizontal = 1, // mirror left to right
    RotationFlipTurnLeft = 2,   // a quarter turn counter-clockwise
    // A quarter turn clockwise (transposition, then a left-to-right mirror): with 2 a host has
    // both quarter turns.
    RotationFlipTurnLeftAlt = 3,
    RotationFlipTurn180 = 4, // a half turn
};

class OpenCVWrapper {
public:
    // The one instance, made on first use. There is no other way to make one.
    static std::shared_ptr<OpenCVWrapper> sharedManager();
    static std::string openCVVersionString();

    OpenCVWrapper(const OpenCVWrapper&) = delete;
    OpenCVWrapper& operator=(const OpenCVWrapper&) = delete;

    // Reads the named file from the host's resources (Resources::path()) as a colour picture. The
    // file's blue, green, red channels become the picture's red, green, blue, so red and blue are
    // exchanged against the file; its EXIF orientation is applied, transparent parts are
    // composited over white, and PNM samples are scaled to the full range. Reads PNG, JPEG, BMP,
    // WebP, TIFF and PNM files. None, with one console line that says why, when the name leads
    // out of the resource folder, the file is missing, of another kind, cut short (a JPEG
    // without its end), above maxPixelCount() pixels (refused from its header, before
    // decoding), damaged, or cannot be decoded. What the decoders have to say goes to the
    // console, a line each; the process's standard error is never touched, and loads on
    // several threads run at once.
    ImagePtr loadFileWithFileName(std::string_view name) const;

    // The most pixels a picture file may have: a small file can decode to gigabytes. The default,
    // 100 megapixels, is more than any photo a user prints.
    static constexpr std::uint64_t defaultMaxPixelCount = 100'000'000;
    static void setMaxPixelCount(std::uint64_t pixels);
    static std::uint64_t maxPixelCount();

    // The line image of a grey matrix: the edges that Canny finds with Otsu's level, dilated
    // once, as black (0) outlines on white (255). `grey` and `lineImage` may be one matrix.
    void getLineImageWithImage(const cv::Mat& grey, cv::Mat& lineImage) const;

    // A grey picture of black (0) and white (255) dots.
    ImagePtr ditheringWithImage(const Image& image, DitheringAlgorithm algorithm) const;
    // The picture at width x height, bicubic; none for a side of 0 or less.
    ImagePtr resizeWithWithImage(const Image& image, int width, int height) const;
    ImagePtr rotationWithImage(const Image& image, RotationFlip flip) const;
    // The rectangle at column x, row y; none unless the rectangle lies inside the picture and
    // has room for a pixel.
    ImagePtr trimmingWithImage(const Image& image, int x, int y, int width, int height) const;
    // The grey picture (for the line image the line image itself) that shows what will print.
    ImagePtr getPreviewImageWithImage(const Image& image, DitheringAlgorithm algorithm) const;
    // The print bitmap of a grey picture: one byte per dot, rows from the top, 0xFF for ink where
    // the picture is black. None for a picture that is not grey.
    std::optional<Data> getPrintDataWithImage(const Image& image) const;

    // The picture as a matrix of its size in points, fractions dropped. A grey picture gives one
    // channel, any other four: red, green, blue and alpha (premultiplied) with `alpha`, or red,
    // green, blue and 255 without it, its transparent parts then composited over white.
    static cv::Mat matFromImage(const Image& image, bool alpha);
    // A picture of the matrix's bytes, scale 1: one channel makes a grey picture, three or four
    // an RGB one without alpha (a fourth channel is ignored). None for other matrices.
    static ImagePtr imageFromMat(const cv::Mat& mat);

private:
    OpenCVWrapper() = default;
};

} // namespace zem

#include "zemkit/export_end.hpp"
