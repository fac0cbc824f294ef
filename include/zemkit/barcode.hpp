// Barcode and QR-code symbols for print images: the symbologies, the module sizes and error
// correction levels a host asks for, and `BarcodeWrapper`, through which print images reach the
// barcode encoder and catch the exceptions it raises on bad input.
//
// zxing-cpp's writer writes 13 of the 17 symbologies; libzint writes MaxiCode, RSS-14 (GS1
// DataBar Omnidirectional), RSS Expanded (GS1 DataBar Expanded) and the UPC/EAN extension
// (the EAN-2 or EAN-5 add-on on its own). A text a symbology refuses makes the wrapper raise a
// `BarcodeException`, and `ZemImage::generateBarcodeWithText` throws `ZemImageError` and keeps
// its picture.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/enum_raw.hpp"
#include "zemkit/graphics.hpp"

#include <any>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {

// The symbology of a barcode. A host may pass any value; one above 16 gives no symbol.
enum BarcodeFormat : unsigned {
    BarcodeFormatAztec = 0,
    BarcodeFormatCodabar = 1,
    BarcodeFormatCode39 = 2,
    BarcodeFormatCode93 = 3,
    BarcodeFormatCode128 = 4,
    BarcodeFormatDataMatrix = 5,
    BarcodeFormatEAN8 = 6,
    BarcodeFormatEAN13 = 7,
    BarcodeFormatITF = 8,
    BarcodeFormatMaxiCode = 9, // UTF-8 text
    BarcodeFormatPDF417 = 10,
    BarcodeFormatQRCode = 11,
    BarcodeFormatRSS14 = 12,       // up to 14 digits, a 14th the check digit
    BarcodeFormatRSSExpanded = 13, // GS1 element strings: "(01)...(3103)..."
    BarcodeFormatUPCA = 14,
    BarcodeFormatUPCE = 15,
    BarcodeFormatUPCEANExtension = 16, // 2 or 5 digits
};

// Dots per module of a barcode.
enum class BarcodeRatio : int { RATIO_8 = 8, RATIO_10 = 10, RATIO_12 = 12 };

// The error-correction level of a QR code, sent to the generator as "L", "M", "Q" or "H".
enum class QRcodeLevel : int { LEVEL_L = 0, LEVEL_M = 1, LEVEL_Q = 2, LEVEL_H = 3 };

// Dots per module of a QR code.
enum class QRcodeRatio : int { RATIO_8 = 8, RATIO_10 = 10, RATIO_12 = 12 };

constexpr int rawValue(BarcodeRatio value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(QRcodeLevel value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(QRcodeRatio value) noexcept {
    return static_cast<int>(value);
}

template <> struct EnumCases<BarcodeRatio> {
    using Raw = int;
    static constexpr std::array cases = {BarcodeRatio::RATIO_8, BarcodeRatio::RATIO_10,
                                         BarcodeRatio::RATIO_12};
};
template <> struct EnumCases<QRcodeLevel> {
    using Raw = int;
    static constexpr std::array cases = {QRcodeLevel::LEVEL_L, QRcodeLevel::LEVEL_M,
                                         QRcodeLevel::LEVEL_Q, QRcodeLevel::LEVEL_H};
};
template <> struct EnumCases<QRcodeRatio> {
    using Raw = int;
    static constexpr std::array cases = {QRcodeRatio::RATIO_8, QRcodeRatio::RATIO_10,
                                         QRcodeRatio::RATIO_12};
};

// What the encoder raises for input it cannot encode: a name, a reason and an optional user
// info whose keys may be of any type.
class BarcodeException : public std::exception {
public:
    using UserInfo = std::vector<std::pair<std::any, std::any>>;

    BarcodeException(std::string name, std::string reason,
                     std::optional<UserInfo> userInfo = std::nullopt);

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const std::optional<UserInfo>& userInfo() const { return userInfo_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
    std::optional<UserInfo> userInfo_;
};

// The way print images reach the barcode encoder. It holds no state; there is one instance.
class BarcodeWrapper {
public:
    // The one instance, made on first use. There is no other way to make one.
    static std::shared_ptr<BarcodeWrapper> sharedManager();

    BarcodeWrapper(const BarcodeWrapper&) = delete;
    BarcodeWrapper& operator=(const BarcodeWrapper&) = delete;

    // The text (UTF-8) encoded in the format's symbology by a new writer, as a grey picture of
    // scale 1 with black modules on white. With width and height 0 every module is one pixel.
    // A 1-D symbol has no quiet zone: the white paper around the printed symbol is its quiet
    // zone, and the frame layout's margins are part of the print image. A QR code carries 4
    // modules of white on each side, Data Matrix and Aztec symbols 3, so that a frame's lines
    // keep clear of their finder patterns. A MaxiCode symbol's hexagonal modules are two pixels
    // wide and a row one pixel high, with 3 pixels of white around it. libzint's symbols come so
    // whatever the width and height. Raises BarcodeException when the text is not valid UTF-8
    // or the symbology refuses it; gives none for a format above 16.
    ImagePtr generateBarcodeWithText(std::string_view text, BarcodeFormat format, int width,
                                     int height) const;

    // Runs the action. When it raises a BarcodeException, the handler (if any) is called with it
    // and the call returns normally; what the action did before stays done. Any other
    // exception passes on.
    void catchExceptions(const std::function<void()>& action,
                         const std::function<void(const BarcodeException&)>& handler) const;

    // A QR code of the text as UTF-8 through the encoder: level 0 is L, 1 is M, 2 is Q and every
    // other value H; the symbol, without a quiet zone, enlarged by the ratio in both directions
    // with area interpolation, as a picture of scale 1. Raises BarcodeException when the text
    // is not valid UTF-8 or the encoder cannot encode it; none for a ratio below 1 or one too
    // large for a picture.
    ImagePtr generateQrcodeWithText(std::string_view text, int level, int ratio) const;

private:
    BarcodeWrapper() = default;
};

} // namespace zem

#include "zemkit/export_end.hpp"
