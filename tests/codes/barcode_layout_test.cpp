// Where the symbol, the text and the frame lines of a barcode picture fall, dot by dot.
#include "image/pictures.hpp"

#include "zemkit/barcode.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zem {
namespace {

// The print bitmap of a code image, dot by dot.
class Dots {
public:
    explicit Dots(const ZemImage& image)
        : width(image.width()), height(image.height()),
          bytes(image.getPrintData().value_or(Data{})) {}

    bool ink(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x] != 0; }
    bool columnInk(int x, int top, int bottom) const {
        for (int y = top; y < bottom; ++y) {
            if (!ink(x, y)) {
                return false;
            }
        }
        return true;
    }
    bool rowInk(int y, int left, int right) const {
        for (int x = left; x < right; ++x) {
            if (!ink(x, y)) {
                return false;
            }
        }
        return true;
    }
    bool blank(int left, int top, int right, int bottom) const {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                if (ink(x, y)) {
                    return false;
                }
            }
        }
        return true;
    }

    int width;
    int height;
    Data bytes;
};

// EAN-13 of 4901234567894, one character a module: guards, six left digits in the parities of
// the leading 4, centre guard, six right digits, guard.
const std::string ean13Modules = "1010001011010011100110010010011010000100111010101010011101010000"
                                 "1000100100100011101001011100101";
const char* const ean13Text = "4901234567894";

struct Geometry {
    const char* name;
    bool hasString;
    bool hasFrame;
    int width;
    int symbolLeft;
    int symbolTop;
    int leftLine, rightLine, topLine, bottomLine; // dots of frame line on each side
};

// EAN-13, ratio 10, 200 dots high.
const Geometry geometries[] = {
    {"plain", false, false, 950, 0, 0, 0, 0, 0, 0},
    {"frame", false, true, 1200, 125, 10, 20, 20, 10, 10},
    {"text", true, false, 950, 0, 0, 0, 0, 0, 0},
    {"text and frame", true, true, 1200, 125, 10, 20, 19, 10, 9},
};

TEST(BarcodeLayoutTest, SymbolTextAndFrameLinesSitWhereTheLayoutPutsThem) {
    const int H = 200;
    const int ratio = 10;
    const Size text = measureString(ean13Text, Font::systemFont(62.5));
    ASSERT_GT(text.width, 100);
    ASSERT_LT(text.width, 900);
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(g.name);
        ZemImage image;
        image.generateBarcodeWithText(ean13Text, BarcodeFormatEAN13, BarcodeRatio::RATIO_10, H,
                                      g.hasString, g.hasFrame);
        ASSERT_NE(image.image, nullptr);
        EXPECT_EQ(image.type, ImageType::CODE);
        EXPECT_EQ(image.getCompression(), 1);
        ASSERT_EQ(image.width(), g.width);
        ASSERT_EQ(image.height(), H);
        const Dots dots(image);

        // Rows of the symbol: all but the frame lines; above the text, the symbol is E dots
        // high, E = H - th (- 2U) being fractional, and its last row is blended with the white
        // below it.
        const int textTop =
            g.hasString ? g.topLine + static_cast<int>(std::ceil(H - text.height - 2 * g.topLine))
                        : H;
        const int symbolBottom =
            g.hasString
                ? g.symbolTop + static_cast<int>(std::floor(H - text.height - 2 * g.topLine)) - 1
                : H - g.bottomLine;
        for (int x = 0; x < g.leftLine; ++x) {
            EXPECT_TRUE(dots.columnInk(x, 0, H)) << "left line, column " << x;
        }
        for (int x = g.width - g.rightLine; x < g.width; ++x) {
            EXPECT_TRUE(dots.columnInk(x, 0, H)) << "right line, column " << x;
        }
        for (int y = 0; y < g.topLine; ++y) {
            EXPECT_TRUE(dots.rowInk(y, 0, g.width)) << "top line, row " << y;
        }
        for (int y = H - g.bottomLine; y < H; ++y) {
            EXPECT_TRUE(dots.rowInk(y, 0, g.width)) << "bottom line, row " << y;
        }
        if (g.hasFrame) {
            // White between the side lines and the symbol, and the lines no thicker than said.
            EXPECT_TRUE(dots.blank(g.leftLine, g.topLine, g.symbolLeft, H - g.bottomLine));
            EXPECT_TRUE(dots.blank(g.symbolLeft + 95 * ratio, g.topLine, g.width - g.rightLine,
                                   H - g.bottomLine));
            EXPECT_FALSE(dots.rowInk(g.topLine, 0, g.width));
            EXPECT_FALSE(dots.rowInk(H - g.bottomLine - 1, 0, g.width));
        }

        // The symbol: every module exactly ratio dots, in every row of the symbol. The layout
        // with text and frame draws it a dot wider, so one module there is a dot wider and the
        // last a dot narrower; it is read back by the decoding tests.
        if (!(g.hasString && g.hasFrame)) {
            for (int y = g.symbolTop; y < symbolBottom; ++y) {
                for (int x = 0; x < 95 * ratio; ++x) {
                    ASSERT_EQ(dots.ink(g.symbolLeft + x, y), ean13Modules[x / ratio] == '1')
                        << "dot " << x << " of row " << y;
                }
            }
        }
        EXPECT_TRUE(dots.columnInk(g.symbolLeft, g.symbolTop, symbolBottom)) << "first bar";

        // The text: centred under the symbol, its top at the symbol's lower edge: at
        // x = (950 - tw) / 2 without the frame and 125 further with it (375 and 500 for a text
        // 200 dots wide).
        if (g.hasString) {
            const double left = g.symbolLeft + (95 * ratio - text.width) / 2;
            int ink = 0;
            for (int y = textTop; y < H - g.bottomLine; ++y) {
                for (int x = g.leftLine; x < g.width - g.rightLine; ++x) {
                    if (dots.ink(x, y)) {
                        ++ink;
                        ASSERT_GE(x, left - 1) << y;
                        ASSERT_LE(x, left + text.width + 1) << y;
                    }
                }
            }
            EXPECT_GT(ink, 1000);
            EXPECT_TRUE(dots.blank(g.leftLine, textTop, g.width - g.rightLine, textTop + 3))
                << "the text line's box starts with white above the digits";
        }
    }
}

TEST(BarcodeLayoutTest, FramedTextIsTheUnframedTextMovedInsideTheFrame) {
    // With 20 dots more height the symbol above the text is as high in both layouts.
    const int H = 240;
    ZemImage framed;
    framed.generateBarcodeWithText(ean13Text, BarcodeFormatEAN13, BarcodeRatio::RATIO_10, H + 20,
                                   true, true);
    ZemImage unframed;
    unframed.generateBarcodeWithText(ean13Text, BarcodeFormatEAN13, BarcodeRatio::RATIO_10, H, true,
                                     false);
    ASSERT_NE(framed.image, nullptr);
    ASSERT_NE(unframed.image, nullptr);
    const Dots a(framed);
    const Dots b(unframed);
    const double th = measureString(ean13Text, Font::systemFont(62.5)).height;
    const int textTop = static_cast<int>(std::ceil(H - th));
    int ink = 0;
    for (int y = textTop; y < H; ++y) {
        for (int x = 0; x < 950; ++x) {
            ASSERT_EQ(a.ink(x + 125, y + 10), b.ink(x, y)) << x << "," << y;
            ink += b.ink(x, y);
        }
    }
    EXPECT_GT(ink, 1000);
}

// Matrix symbols are enlarged the same way: each module a block of ratio x ratio dots, none
// lost or doubled.
TEST(BarcodeLayoutTest, MatrixModulesBecomeWholeBlocksOfRatioDots) {
    const struct {
        BarcodeFormat format;
        const char* text;
    } symbols[] = {
        {BarcodeFormatAztec, "ZemKit Aztec"},   {BarcodeFormatDataMatrix, "ZemKit DataMatrix"},
        {BarcodeFormatPDF417, "ZemKit PDF417"}, {BarcodeFormatQRCode, "ZemKit QR"},
        {BarcodeFormatCode128, "ZemKit"},
    };
    for (const auto& s : symbols) {
        const ImagePtr modules =
            BarcodeWrapper::sharedManager()->generateBarcodeWithText(s.text, s.format, 0, 0);
        ASSERT_NE(modules, nullptr);
        for (const BarcodeRatio ratio : allCases<BarcodeRatio>()) {
            const int r = rawValue(ratio);
            SCOPED_TRACE(std::string(s.text) + " ratio " + std::to_string(r));
            ZemImage image;
            image.generateBarcodeWithText(s.text, s.format, ratio, modules->pixelHeight() * r,
                                          false, false);
            ASSERT_EQ(image.width(), modules->pixelWidth() * r);
            ASSERT_EQ(image.height(), modules->pixelHeight() * r);
            const Dots dots(image);
            for (int y = 0; y < dots.height; ++y) {
                for (int x = 0; x < dots.width; ++x) {
                    ASSERT_EQ(dots.ink(x, y), modules->pixel(x / r, y / r)[0] == 0)
                        << x << "," << y;
                }
            }
        }
    }
}

// A text wider than the symbol is made to fit: it is neither cut at the picture's edges nor
// drawn over the side lines of the frame.
TEST(BarcodeLayoutTest, TextWiderThanTheSymbolStaysInsideThePictureAndTheFrame) {
    const char* text = "https://zemkit.example/labels/2026/12/31";
    const Size natural = measureString(text, Font::systemFont(62.5));
    for (const bool frame : {false, true}) {
        SCOPED_TRACE(frame ? "framed" : "unframed");
        ZemImage image;
        image.generateBarcodeWithText(text, BarcodeFormatDataMatrix, BarcodeRatio::RATIO_8, 400,
                                      true, frame);
        ASSERT_NE(image.image, nullptr);
        const Dots dots(image);
        const int symbolLeft = frame ? 125 : 0;
        const int symbolWidth = dots.width - (frame ? 250 : 0);
        ASSERT_GT(natural.width, symbolWidth + 250) << "the case needs a text too wide";
        // A Data Matrix symbol's left edge, past its quiet zone of 3 modules, is solid: the
        // text starts below it.
        const int edge = symbolLeft + 3 * 8;
        int symbolTop = frame ? 10 : 0;
        while (symbolTop < dots.height && !dots.ink(edge, symbolTop)) {
            ++symbolTop;
        }
        int textTop = symbolTop;
        while (textTop < dots.height && dots.ink(edge, textTop)) {
            ++textTop;
        }
        ASSERT_GT(textTop, symbolTop + 100);
        const int inner = frame ? 20 : 0;
        const int bottom = dots.height - (frame ? 9 : 0);
        int ink = 0;
        for (int y = textTop; y < bottom; ++y) {
            ASSERT_FALSE(dots.ink(inner, y)) << "text at the left edge, row " << y;
            ASSERT_FALSE(dots.ink(dots.width - 1 - inner, y))
                << "text at the right edge, row " << y;
            for (int x = inner; x < dots.width - inner; ++x) {
                ink += dots.ink(x, y);
            }
        }
        EXPECT_GT(ink, 300) << "the text is there";
    }
}

} // namespace
} // namespace zem
