// Print images: one picture and its kind, which decides how the picture is reduced to one bit per
// dot and which band compression the converter uses for it; and the error of image composition.
#pragma once

#include "zemkit/barcode.hpp"
#include "zemkit/data.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/opencv_wrapper.hpp"
#include "zemkit/settings.hpp"
#include "zemkit/text.hpp"

#include <any>
#include <cstddef>
#include <functional>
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

class ZemImageError;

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
    // the loader refuses the file (OpenCVWrapper::loadFileWithFileName: a name leading out of
    // the resources, a missing, cut-short or undecodable file, or one above
    // OpenCVWrapper::maxPixelCount() pixels).
    void loadFileWithFileName(std::string_view filename);
    void loadTextImage(ImagePtr image);
    void loadGraphicImage(ImagePtr image, bool isLineImage);

    // Barcodes and QR codes, kind CODE. Each sets the kind first, then the picture.
    const std::shared_ptr<BarcodeWrapper> barcodeWrapper = BarcodeWrapper::sharedManager();
    // The symbol with its modules `ratio` dots wide, `height` dots high, with the text (UTF-8)
    // below it in a 62.5-point system font and a frame around it as asked. A text wider than
    // the room under the symbol (inside the side lines with the frame) is drawn in a font
    // small enough to fit. Throws ZemImageError, keeping the picture, when the encoder cannot
    // encode the text or does not write the format (MaxiCode, RSS-14, RSS Expanded, UPC/EAN
    // extension). Leaves no picture, with a console line, for a format above 16, a ratio that is
    // not a BarcodeRatio, or a height that leaves no room for the symbol.
    void generateBarcodeWithText(std::string_view text, BarcodeFormat format, BarcodeRatio ratio,
                                 double height, bool hasString, bool hasFrame);
    // A QR code of the text as Windows-31J (Shift-JIS with the Windows characters such as "～"
    // and "①") in 8-bit mode, every module ratio x ratio dots, and `ratio` set. Leaves no
    // picture, with a console line, for a text that Windows-31J cannot hold, an empty text, or
    // one too long for the largest symbol at the level; keeps the picture when no QR-code
    // generator is registered.
    void generateQrcodeWithText(std::string_view text, QRcodeLevel level, QRcodeRatio ratio);

    // Text cut into passes. Each call lays the text out and schedules its passes before it
    // returns; the passes arrive later on the main queue, 0.05 s apart and in order, one call of
    // the completion each with a print image of kind TEXT (a strip 320 dots high, or the empty
    // picture when drawing failed) and the share of the text printed up to it (1 for the last).
    // An empty text gives no call. The text is held from the call to the last pass.
    using TextCompletion = std::function<void(std::shared_ptr<ZemImage> image, float progress)>;
    // Horizontal text on a page `pageWidth` millimetres wide, passes placed at the top.
    static void generateTextImageWithText(const AttributedString& text, double pageWidth,
                                          TextCompletion completion);
    // Horizontal text placed across its strip by TOP, VERTICALCENTER or BOTTOM.
    static void generateHorizontalTextImageWithText(const AttributedString& text, double pageWidth,
                                                    TextAlignment alignment,
                                                    TextCompletion completion);
    // Vertical text in columns `pageHeight` millimetres long from right to left, each pass
    // turned a quarter clockwise and placed across its strip by LEFT, HORIZONTALCENTER or RIGHT.
    static void generateVerticalTextImageWithText(const AttributedString& text, double pageHeight,
                                                  TextAlignment alignment,
                                                  TextCompletion completion);

private:
    static ZemImageError throwImageError(const BarcodeException& exception);
    // Draw one pass's strip and call back exactly once, with the strip or the empty picture.
    static void
    generateHorizontalTextImageWithPassView(const TextView& passView, TextAlignment alignment,
                                            const std::function<void(ImagePtr)>& completion);
    static void
    generateVerticalTextImageWithPassView(const RichTextView& passView, TextAlignment alignment,
                                          const std::function<void(ImagePtr)>& completion);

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
