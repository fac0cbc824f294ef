/*
 * Lets libzint encode a text and paints the resulting module grid as a grey picture of its own.
 * zintSymbol gets an owned symbol from encoded, then hands it to maxiCode for a hexagonal grid or
 * to oneRow for a linear symbol. Both check the grid's dimensions before they read its bits. Bad
 * input leaves as a BarcodeException through refuse, while lack of memory leaves as
 * std::bad_alloc, which the wrapper's encode passes on unchanged.
 */
#include "image/barcode_zint.hpp"

#include <zint.h>

#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zem {
namespace {

struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using SymbolPtr = std::unique_ptr<zint_symbol, SymbolDeleter>;

const char* const exceptionName = "BarcodeEncoderException";

[[noreturn]] void refuse(const std::string& reason) {
    throw BarcodeException(exceptionName, reason);
}

bool isModule(const zint_symbol& symbol, int row, int column) {
    // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
    return ((symbol.encoded_data[row][column >> 3] >> (column & 7)) & 1) != 0;
}

// libzint would pad 1, 3 or 4 digits and write 6 to 13 as an EAN-8 or EAN-13 symbol.
void requireAddOnDigits(std::string_view text) {
    bool digits = text.size() == 2 || text.size() == 5;
    for (const char c : text) {
        digits = digits && c >= '0' && c <= '9';
    }
    if (!digits) {
        refuse("an add-on symbol takes 2 or 5 digits");
    }
}

SymbolPtr encoded(std::string_view text, BarcodeFormat format) {
    SymbolPtr symbol(ZBarcode_Create());
    if (!symbol) {
        throw std::bad_alloc();
    }
    switch (format) {
    case BarcodeFormatMaxiCode:
        symbol->symbology = BARCODE_MAXICODE;
        symbol->input_mode = UNICODE_MODE;
        break;
    case BarcodeFormatRSS14:
        symbol->symbology = BARCODE_DBAR_OMN;
        break;
    case BarcodeFormatRSSExpanded:
        symbol->symbology = BARCODE_DBAR_EXP;
        symbol->input_mode = GS1_MODE | GS1PARENS_MODE;
        break;
    // Every format not named above is written as an add-on, so callers must ask zintWrites first.
    default:
        requireAddOnDigits(text);
        symbol->symbology = BARCODE_EANX;
        break;
    }
    if (text.size() > INT_MAX) {
        refuse("the text is too long");
    }
    const int result =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    // Tested before the general case because this code also lies above ZINT_ERROR and would
    // otherwise be reported as a refused text. Results below ZINT_ERROR are warnings, and their
    // symbol is kept.
    if (result == ZINT_ERROR_MEMORY) {
        throw std::bad_alloc();
    }
    if (result >= ZINT_ERROR) {
        refuse(symbol->errtxt);
    }
    return symbol;
}

ImagePtr oneRow(const zint_symbol& symbol) {
    if (symbol.rows != 1 || symbol.width <= 0) {
        refuse("the symbol is not one row");
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(symbol.width));
    for (int x = 0; x < symbol.width; ++x) {
        pixels[static_cast<std::size_t>(x)] = isModule(symbol, 0, x) ? 0 : 255;
    }
    return Image::make(symbol.width, 1, PixelFormat::grey, std::move(pixels));
}

// MaxiCode: 33 rows of 30 modules.
constexpr int maxiRows = 33;
constexpr int maxiColumns = 30;
constexpr int maxiQuiet = 3;
// The finder's centre in pixels of the symbol, and its rings: the radii in module widths at
// which they turn from white to black and back, from the white centre outwards.
constexpr double finderX = 29.5;
constexpr double finderY = 16.5;
constexpr double ringEdges[] = {0.59, 1.38, 2.17, 2.96, 3.75, 4.54};
// The distance between the centres of two rows, in module widths.
const double rowPitch = std::sqrt(3.0) / 2;

// Black where the point lies on one of the finder's rings; none outside the finder.
std::optional<bool> finderInk(int x, int y) {
    // Measured from the pixel's centre and halved, as a module is two pixels wide. Pixel (29, 16)
    // gives a distance of 0, below the first edge, so white; (31, 16) gives 1, between 0.59 and
    // 1.38, so black.
    const double dx = (x + 0.5 - finderX) / 2;
    const double dy = (y + 0.5 - finderY) * rowPitch;
    const double r = std::hypot(dx, dy);
    int edge = 0;
    for (const double radius : ringEdges) {
        if (r < radius) {
            return edge % 2 == 1;
        }
        ++edge;
    }
    return std::nullopt;
}

ImagePtr maxiCode(const zint_symbol& symbol) {
    if (symbol.rows != maxiRows || symbol.width != maxiColumns) {
        refuse("the symbol is not 33 rows of 30 modules");
    }
    // The extra pixel makes room for the shift of the odd rows: 60 + 1 + 6 = 67 wide, and 33 + 6 =
    // 39 high.
    const int width = 2 * maxiColumns + 1 + 2 * maxiQuiet;
    const int height = maxiRows + 2 * maxiQuiet;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < maxiRows; ++y) {
        std::uint8_t* row =
            pixels.data() + static_cast<std::size_t>(y + maxiQuiet) * width + maxiQuiet;
        for (int x = 0; x < 2 * maxiColumns + 1; ++x) {
            const auto finder = finderInk(x, y);
            const int column = (x - (y & 1)) / 2;
            // In an odd row x = 0 gives -1 / 2, which truncates to column 0, so the sign is tested
            // separately or the first module would be three pixels wide. In an even row x = 60
            // gives column 30, past the last module.
            const bool ink =
                finder ? *finder
                       : x - (y & 1) >= 0 && column < maxiColumns && isModule(symbol, y, column);
            row[x] = ink ? 0 : 255;
        }
    }
    return Image::make(width, height, PixelFormat::grey, std::move(pixels));
}

} // namespace

// This list must agree with the switch in encoded and with the None entries of the wrapper's
// encoderFormat table.
bool zintWrites(BarcodeFormat format) {
    return format == BarcodeFormatMaxiCode || format == BarcodeFormatRSS14 ||
           format == BarcodeFormatRSSExpanded || format == BarcodeFormatUPCEANExtension;
}

ImagePtr zintSymbol(std::string_view text, BarcodeFormat format) {
    const SymbolPtr symbol = encoded(text, format);
    return format == BarcodeFormatMaxiCode ? maxiCode(*symbol) : oneRow(*symbol);
}

} // namespace zem
