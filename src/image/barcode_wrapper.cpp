#include "image/barcode_zint.hpp"

#include "zemkit/barcode.hpp"
#include "zemkit/opencv_wrapper.hpp"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/imgproc.hpp>
#include <unicode/utf8.h>

#include <climits>
#include <new>
#include <optional>

namespace zem {
namespace {

// zxing-cpp's symbology for each format, in the order of the format's values; None where
// libzint writes the format.
ZXing::BarcodeFormat encoderFormat(BarcodeFormat format) {
    using Z = ZXing::BarcodeFormat;
    static constexpr std::array<Z, 17> formats = {
        Z::Aztec, Z::Codabar, Z::Code39, Z::Code93, Z::Code128, Z::DataMatrix,
        Z::EAN8,  Z::EAN13,   Z::ITF,    Z::None,   Z::PDF417,  Z::QRCode,
        Z::None,  Z::None,    Z::UPCA,   Z::UPCE,   Z::None,
    };
    return formats.at(format);
}

// The writer stops at the first byte that is not UTF-8 and encodes what came before: a symbol
// that carries less than its text. Such a text is refused before it reaches the writer.
void requireUtf8(std::string_view text) {
    if (text.size() > INT32_MAX) {
        throw BarcodeException("BarcodeEncoderException", "the text is too long");
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 character = 0;
        U8_NEXT(bytes, i, length, character);
        if (character < 0) {
            throw BarcodeException("BarcodeEncoderException",
                                   "the text is not valid UTF-8 at byte " + std::to_string(i - 1));
        }
    }
}

// The white in modules around a matrix symbol, so that a frame's lines keep clear of its
// finder patterns: 4 for a QR code, as its standard asks. The frame layouts also lose the
// symbol's bottom 20 dots; with 3 modules (24 dots at the smallest ratio) they fall on the
// white, which is why Data Matrix (1 in its standard) and Aztec (none) get 3.
int quietZoneOf(BarcodeFormat format) {
    switch (format) {
    case BarcodeFormatQRCode:
        return 4;
    case BarcodeFormatDataMatrix:
    case BarcodeFormatAztec:
        return 3;
    default:
        return 0;
    }
}

// The encoder says what it cannot do with standard exceptions; the kit's callers see them as
// BarcodeException. Running out of memory is not bad input and passes on.
template <class Work> auto encode(Work&& work) -> decltype(work()) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const BarcodeException&) {
        throw;
    } catch (const std::exception& error) {
        throw BarcodeException("BarcodeEncoderException", error.what());
    }
}

// Black modules on white, one pixel per cell, grey, scale 1.
ImagePtr imageOf(const ZXing::BitMatrix& matrix) {
    const int width = matrix.width();
    const int height = matrix.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height));
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *out++ = matrix.get(x, y) ? 0 : 255;
        }
    }
    return Image::make(width, height, PixelFormat::grey, std::move(pixels));
}

} // namespace

BarcodeException::BarcodeException(std::string name, std::string reason,
                                   std::optional<UserInfo> userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

std::shared_ptr<BarcodeWrapper> BarcodeWrapper::sharedManager() {
    static const std::shared_ptr<BarcodeWrapper> instance(new BarcodeWrapper);
    return instance;
}

ImagePtr BarcodeWrapper::generateBarcodeWithText(std::string_view text, BarcodeFormat format,
                                                 int width, int height) const {
    if (format > BarcodeFormatUPCEANExtension) {
        return nullptr;
    }
    if (zintWrites(format)) {
        return encode([&] {
            requireUtf8(text);
            return zintSymbol(text, format);
        });
    }
    const ZXing::BitMatrix matrix = encode([&] {
        requireUtf8(text);
        ZXing::MultiFormatWriter writer(encoderFormat(format));
        writer.setMargin(quietZoneOf(format));
        return writer.encode(std::string(text), width, height);
    });
    if (matrix.width() <= 0 || matrix.height() <= 0) {
        return nullptr;
    }
    return imageOf(matrix);
}

void BarcodeWrapper::catchExceptions(
    const std::function<void()>& action,
    const std::function<void(const BarcodeException&)>& handler) const {
    try {
        if (action) {
            action();
        }
    } catch (const BarcodeException& exception) {
        if (handler) {
            handler(exception);
        }
    }
}

ImagePtr BarcodeWrapper::generateQrcodeWithText(std::string_view text, int level, int ratio) const {
    if (ratio < 1) {
        return nullptr;
    }
    // The writer's error correction runs from 0 to 8; 2, 4, 6 and 8 are L, M, Q and H.
    const int eccLevel = level == 0 ? 2 : level == 1 ? 4 : level == 2 ? 6 : 8;
    const ZXing::BitMatrix matrix = encode([&] {
        requireUtf8(text);
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setEncoding(ZXing::CharacterSet::UTF8);
        writer.setEccLevel(eccLevel);
        writer.setMargin(0);
        return writer.encode(std::string(text), 0, 0);
    });
    const ImagePtr symbol = imageOf(matrix);
    if (!symbol || symbol->pixelWidth() == 0) {
        return nullptr;
    }
    try {
        const cv::Mat modules = OpenCVWrapper::matFromImage(*symbol, false);
        cv::Mat enlarged;
        cv::resize(modules, enlarged, cv::Size(), ratio, ratio, cv::INTER_AREA);
        return OpenCVWrapper::imageFromMat(enlarged);
    } catch (const std::exception&) {
        // A ratio too large for a matrix.
        return nullptr;
    }
}

} // namespace zem
