#include "image/barcode_error.hpp"

#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"

#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

namespace zem {
namespace {

// The font of the text under a barcode.
constexpr double barcodeFontSize = 62.5;

struct FrameSizes {
    double U; // the lines at top and bottom
    double L; // the lines at the sides
    double M; // the white space between a side line and the symbol
};

// A context for the enlarged symbol: not opaque, the screen's scale, no smoothing, the symbol
// drawn into the rectangle; its picture, or none when the context cannot be had.
ImagePtr enlargedSymbol(const Image& symbol, const Size& size, const Rect& into) {
    ImageContextScope scope(size, false, 0);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        return nullptr;
    }
    context->setInterpolationQuality(InterpolationQuality::none);
    context->drawImage(symbol, into);
    return imageFromCurrentImageContext();
}

// The 62.5-point font, or a smaller one when the text would not fit the room: a text drawn
// past the room would be cut at the picture's edge or cross the frame.
Font textFont(std::string_view text, double room, Size& measured) {
    Font font = Font::systemFont(barcodeFontSize);
    measured = measureString(text, font);
    if (measured.width <= room || room <= 0) {
        return font;
    }
    font = font.withSize(barcodeFontSize * room / measured.width);
    measured = measureString(text, font);
    // Widths follow the size closely but not exactly.
    for (int tries = 0; measured.width > room && tries < 100; ++tries) {
        font = font.withSize(font.pointSize * 0.98);
        measured = measureString(text, font);
    }
    return font;
}

// Each layout sets room to the height it leaves the symbol.
ImagePtr plainLayout(const Image& symbol, double W, double H, double& room) {
    room = H;
    return enlargedSymbol(symbol, {W, H}, {0, 0, W, H});
}

ImagePtr frameLayout(const Image& symbol, double W, double H, const FrameSizes& f, double& room) {
    const double D = H - 2 * f.U;
    room = D;
    // Drawn at the full height into a context D high: the context keeps the top D rows.
    const ImagePtr bars = enlargedSymbol(symbol, {W, D}, {0, 0, W, H});
    if (!bars) {
        return nullptr;
    }
    const double bw = bars->size().width;
    const double T = bw + 2 * f.L + 2 * f.M;
    ImageContextScope scope({T, H}, false, 1);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        return nullptr;
    }
    context->setFillColor(Color::white());
    context->fillRect({0, 0, T, H});
    context->setStrokeColor(Color::black());
    context->strokeRectWithWidth({f.U / 2, f.U / 2, T - f.U, H - f.U}, f.U);
    context->strokeRectWithWidth(
        {f.U + (f.L - f.U) / 2, f.U / 2, T - 2 * f.U - (f.L - f.U), H - f.U}, f.L - f.U);
    context->drawImage(*bars, {f.L + f.M, f.U, bw, D});
    return imageFromCurrentImageContext();
}

ImagePtr textLayout(const Image& symbol, double W, double H, std::string_view text, double& room) {
    Size measured;
    const Font font = textFont(text, W, measured);
    const double E = H - measured.height;
    room = E;
    const ImagePtr bars = enlargedSymbol(symbol, {W, E}, {0, 0, W, E});
    if (!bars) {
        return nullptr;
    }
    const Size b = bars->size();
    ImageContextScope scope({b.width, H}, false, 1);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        return nullptr;
    }
    context->setFillColor(Color::white());
    context->fillRect({0, 0, b.width, H});
    context->drawImage(*bars, {0, 0, b.width, E});
    context->drawString(text, {(b.width - measured.width) / 2, b.height}, font);
    return imageFromCurrentImageContext();
}

// The symbol, the fill and the two outlines reach one dot further than in the other layouts,
// which leaves the right and bottom lines a dot thinner.
ImagePtr textFrameLayout(const Image& symbol, double W, double H, std::string_view text,
                         const FrameSizes& f, double& room) {
    Size measured;
    const Font font = textFont(text, W + 2 * f.M, measured);
    const double E = H - measured.height - 2 * f.U;
    room = E;
    const ImagePtr bars = enlargedSymbol(symbol, {W, E}, {0, 0, W + 1, E + 1});
    if (!bars) {
        return nullptr;
    }
    const Size b = bars->size();
    const double T = b.width + 2 * f.L + 2 * f.M;
    ImageContextScope scope({T, H}, false, 1);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        return nullptr;
    }
    context->setFillColor(Color::white());
    context->fillRect({0, 0, T + 1, H + 1});
    context->setStrokeColor(Color::black());
    context->strokeRectWithWidth({f.U / 2, f.U / 2, T - f.U + 1, H - f.U + 1}, f.U);
    context->strokeRectWithWidth(
        {f.U + (f.L - f.U) / 2, f.U / 2, T - 2 * f.U - (f.L - f.U) + 1, H - f.U + 1}, f.L - f.U);
    context->drawImage(*bars, {f.L + f.M, f.U, b.width, E});
    context->drawString(text, {f.L + f.M + (b.width - measured.width) / 2, f.U + b.height}, font);
    return imageFromCurrentImageContext();
}

void report(const std::string& problem) {
    Console::line("generateBarcodeWithText: " + problem);
}

// A size in dots for a console line, without trailing zeros.
std::string dots(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The symbology's name for a console line; the format's number when it has none.
std::string symbologyName(BarcodeFormat format) {
    static constexpr std::array<const char*, 17> names = {
        "Aztec",
        "Codabar",
        "Code 39",
        "Code 93",
        "Code 128",
        "Data Matrix",
        "EAN-8",
        "EAN-13",
        "ITF",
        "MaxiCode",
        "PDF417",
        "QR Code",
        "RSS-14",
        "RSS Expanded",
        "UPC-A",
        "UPC-E",
        "UPC/EAN extension",
    };
    if (format < names.size()) {
        return names[format];
    }
    return "format " + std::to_string(static_cast<unsigned>(format));
}

} // namespace

ZemImageError imageErrorOf(const BarcodeException& exception) {
    const auto& info = exception.userInfo();
    if (!info) {
        return ZemImageError(ZemImageError::ImageErrorCode::zemBarcodeInvalidParm);
    }
    ZemImageError::UserInfo strings;
    for (const auto& [key, value] : *info) {
        const auto* name = std::any_cast<std::string>(&key);
        if (name == nullptr) {
            return ZemImageError(ZemImageError::ImageErrorCode::zemBarcodeInvalidParm);
        }
        strings.insert_or_assign(*name, value);
    }
    return ZemImageError(ZemImageError::ImageErrorCode::zemBarcodeInvalidParm, std::move(strings));
}

ZemImageError ZemImage::throwImageError(const BarcodeException& exception) {
    return imageErrorOf(exception);
}

void ZemImage::generateBarcodeWithText(std::string_view text, BarcodeFormat format,
                                       BarcodeRatio ratio, double height, bool hasString,
                                       bool hasFrame) {
    type = ImageType::CODE;
    ImagePtr symbol;
    std::optional<ZemImageError> error;
    try {
        barcodeWrapper->catchExceptions(
            [&] { symbol = barcodeWrapper->generateBarcodeWithText(text, format, 0, 0); },
            [&](const BarcodeException& exception) {
                error = throwImageError(exception);
                // The error carries no reason: the console line is where the host sees it.
                report(symbologyName(format) + " refuses the text: " + exception.reason());
            });
    } catch (const std::bad_alloc&) {
        report("out of memory for the symbol");
        image = nullptr;
        return;
    }
    if (error) {
        throw *error;
    }
    if (!symbol) {
        report("no symbol for " + symbologyName(format));
        image = nullptr;
        return;
    }
    if (!fromRawValue<BarcodeRatio>(rawValue(ratio))) {
        report("the ratio " + std::to_string(rawValue(ratio)) + " is not 8, 10 or 12");
        image = nullptr;
        return;
    }
    const double W = symbol->size().width * rawValue(ratio) * symbol->scale();
    const FrameSizes frame{barcodeUpDownLineHeight, barcodeLeftRightLineWidth,
                           barcodeLeftRightMargin};
    double room = 0;
    if (!hasString && !hasFrame) {
        image = plainLayout(*symbol, W, height, room);
    } else if (!hasString) {
        image = frameLayout(*symbol, W, height, frame, room);
    } else if (!hasFrame) {
        image = textLayout(*symbol, W, height, text, room);
    } else {
        image = textFrameLayout(*symbol, W, height, text, frame, room);
    }
    if (image) {
        return;
    }
    if (!(room > 0)) {
        report("no picture: a height of " + dots(height) + " dots leaves no room for the symbol" +
               (hasString ? " and the text" : "") + (hasFrame ? " inside the frame" : ""));
    } else {
        report("no picture: one of " + dots(W) + " x " + dots(height) + " dots could not be drawn");
    }
}

} // namespace zem
