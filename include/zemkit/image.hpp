// Print images: one picture and its kind, which decides how the picture is reduced to one bit per
// dot and which band compression the converter uses for it; and the error of image composition.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/opencv_wrapper.hpp"
#include "zemkit/settings.hpp"

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zemkit/export_begin.hpp"
namespace zem {

// The kind of a print image.
enum class ImageType { TEXT, GRAPHIC, GRAPHIC_LINE, CODE }; // std::hash covers it

// How a kind is reduced to dots: threshold for text and codes, error diffusion for pictures, the
// line image for line drawings.
constexpr DitheringAlgorithm algorithm(ImageType type) noexcept {
    switch (type) {
    case ImageType::GRAPHIC:
        return DitheringAlgorithmErrorDiffusion;
    case ImageType::GRAPHIC_LINE:
        return DitheringAlgorithmLine;
    case ImageType::TEXT:
    case ImageType::CODE:
        break;
    }
    return DitheringAlgorithmThreshold;
}

// The band compression of a kind: MMR for text and line drawings, K4 for pictures and codes.
constexpr Compression compression(ImageType type) noexcept {
    return type == ImageType::TEXT || type == ImageType::GRAPHIC_LINE ? Compression::mmr
                                                                      : Compression::k4;
}

// One print image. Nothing is cached: the print bitmap, the preview, `width()` and `height()`
// always follow the current picture and kind. The loaders set the kind before the picture; the
// transforms replace the picture and keep the kind. A transform that cannot give a picture
// writes a console line and leaves the picture as it was.
class ZemImage {
public:
    ZemImage();

    // The picture; none (a null pointer) when the host cleared it or a generator failed. A new
    // print image holds the empty 0 x 0 picture.
    ImagePtr image;
    ImageType type = ImageType::GRAPHIC;
    // Dots per module of the last QR code made.
    int ratio = 10;
    const MainQueue mainQueue{};
    const std::shared_ptr<OpenCVWrapper> openCVWrapper;

    // The picture's size in points, fractions dropped; 0 without a picture.
    int height() const;
    int width() const;

    ImagePtr getImage() const;
    // What the print will look like: the grey picture, or the line image for line drawings.
    ImagePtr getPreviewImage() const;
    // The print bitmap, made afresh: width() x height() bytes, rows from the top, 0xFF for ink
    // and 0x00 for none. None without a picture.
    std::optional<Data> getPrintData() const;
    // The band compression code, 1 (K4) or 6 (MMR).
    int getCompression() const;

    // Bicubic, to width x height dots.
    void resizeWithWidth(int width, int height);
    // Enlarged by the factor without smoothing: every pixel becomes a block of ratio x ratio.
    void resizeWithRatio(double ratio);
    // Mirrors and quarter turns through the picture processing; the half turn is drawn.
    void rotationWithFlip(RotationFlip flip);
    // The rectangle at (left, top), in dots.
    void trimmingWithX(int left, int top, int width, int height);

    // A picture file among the host's resources, as a picture of kind GRAPHIC; no picture when
    // the file is missing or cannot be decoded.
    void loadFileWithFileName(std::string_view filename);
    void loadTextImage(ImagePtr image);
    void loadGraphicImage(ImagePtr image, bool isLineImage);

private:
    // The frame of a framed barcode, in dots: the lines at top and bottom, the lines at the
    // sides, and the white space between a side line and the bars.
    static constexpr double barcodeUpDownLineHeight = 10;
    static constexpr double barcodeLeftRightLineWidth = 20;
    static constexpr double barcodeLeftRightMargin = 105;
};

// The error that image composition throws to the host for bad barcode input.
class ZemImageError : public std::runtime_error {
public:
    enum class ImageErrorCode : int { zemBarcodeInvalidParm = 0 };
    using UserInfo = std::map<std::string, std::any>;

    // The code of a raw value; none for any value but 0.
    static std::optional<ImageErrorCode> imageErrorCode(int rawValue);

    explicit ZemImageError(ImageErrorCode code, std::optional<UserInfo> userInfo = std::nullopt);

    // The domain of every image error.
    static const std::string& domain();
    int code() const { return static_cast<int>(code_); }
    const std::optional<UserInfo>& userInfo() const { return userInfo_; }

private:
    ImageErrorCode code_;
    std::optional<UserInfo> userInfo_;
};

} // namespace zem

#include "zemkit/export_end.hpp"
