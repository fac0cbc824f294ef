// Every symbology but the UPC/EAN extension (which the readers here read only after an EAN or
// UPC symbol; its bars are checked one by one elsewhere), at every ratio and in every layout,
// read back from the print bitmap by readers nobody here wrote.
#include "codes/readers.hpp"

#include "zemkit/barcode.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zem {
namespace {

using test::paperOf;
using test::readWithZbar;
using test::readWithZxing;

// zbar, zxing-cpp's reader, or both of them.
enum class Reader { zbar, zxing, both };

struct Symbology {
    BarcodeFormat format;
    const char* text;
    Reader reader;
    const char* readerName; // how the reader names the symbology it found
    bool twoD;
    // The data read back, when it is not the text itself: zbar gives GS1 data with the element
    // strings' numbers and without parentheses, zxing-cpp a DataBar's GTIN alone.
    const char* zbarRead = nullptr;
    const char* zxingRead = nullptr;
    // zxing-cpp reads MaxiCode only from a picture of the symbol alone, so the symbol's area
    // is cut out of the picture for it, with white around.
    bool alone = false;
    // The height of a module row for every dot of the ratio: MaxiCode's rows are two pixels
    // of a module wide and one high, and a row is 0.87 module widths apart from the next.
    double rowDots = 1;
};

// The texts carry their check digits where the symbology has one, so that what is read back
// is the text itself.
const Symbology symbologies[] = {
    {BarcodeFormatAztec, "ZemKit Aztec 0123", Reader::zxing, "Aztec", true},
    {BarcodeFormatCodabar, "A40156B", Reader::zbar, "Codabar", false},
    {BarcodeFormatCode39, "ZEMKIT-39", Reader::zbar, "CODE-39", false},
    {BarcodeFormatCode93, "ZEMKIT-93", Reader::zbar, "CODE-93", false},
    {BarcodeFormatCode128, "ZemKit-128", Reader::zbar, "CODE-128", false},
    {BarcodeFormatDataMatrix, "ZemKit DataMatrix", Reader::zxing, "DataMatrix", true},
    {BarcodeFormatEAN8, "96385074", Reader::zbar, "EAN-8", false},
    {BarcodeFormatEAN13, "4901234567894", Reader::zbar, "EAN-13", false},
    {BarcodeFormatITF, "12345670", Reader::zbar, "I2/5", false},
    {BarcodeFormatMaxiCode, "ZemKit Maxi", Reader::zxing, "MaxiCode", true, nullptr, nullptr, true,
     std::sqrt(3.0)},
    {BarcodeFormatPDF417, "ZemKit PDF417", Reader::zxing, "PDF417", true},
    {BarcodeFormatQRCode, "ZemKit QR", Reader::zbar, "QR-Code", true},
    {BarcodeFormatRSS14, "0123456789012", Reader::both, "DataBar", false, "0101234567890128",
     "01234567890128"},
    {BarcodeFormatRSSExpanded, "(01)90012345678908(3103)001750", Reader::both, "DataBarExpanded",
     false, "01900123456789083103001750"},
    {BarcodeFormatUPCA, "123456789012", Reader::zbar, "UPC-A", false},
    {BarcodeFormatUPCE, "01234565", Reader::zbar, "UPC-E", false},
};

struct Layout {
    const char* name;
    bool hasString;
    bool hasFrame;
};
const Layout layouts[] = {
    {"plain", false, false},
    {"frame", false, true},
    {"text", true, false},
    {"text and frame", true, true},
};

double textHeight(const char* text) {
    return std::ceil(measureString(text, Font::systemFont(62.5)).height);
}

// A height that keeps 2-D modules about square: the symbol's rows times the ratio, plus the
// text line and the frame lines.
double heightFor(const Symbology& s, int ratio, const Layout& layout) {
    if (!s.twoD) {
        return 200;
    }
    const ImagePtr symbol =
        BarcodeWrapper::sharedManager()->generateBarcodeWithText(s.text, s.format, 0, 0);
    double height = std::round(symbol->pixelHeight() * ratio * s.rowDots);
    if (layout.hasString) {
        height += textHeight(s.text);
    }
    if (layout.hasFrame) {
        height += 20;
    }
    return height;
}

// The symbol's area of the picture alone on paper: inside the frame, above the text.
test::Paper symbolAlone(const ZemImage& image, const Symbology& s, const Layout& layout) {
    const int left = layout.hasFrame ? 125 : 0;
    const int top = layout.hasFrame ? 10 : 0;
    const int width = image.width() - 2 * left;
    const int height =
        image.height() - 2 * top -
        (layout.hasString
             ? static_cast<int>(std::ceil(measureString(s.text, Font::systemFont(62.5)).height))
             : 0);
    const Data dots = image.getPrintData().value_or(Data{});
    Data area;
    for (int y = top; y < top + height; ++y) {
        const auto row = dots.begin() + static_cast<std::ptrdiff_t>(y) * image.width() + left;
        area.insert(area.end(), row, row + width);
    }
    return test::onPaper(area, width, height);
}

TEST(BarcodeDecodeTest, EveryWritableSymbologyReadsBackAtEveryRatioAndLayout) {
    for (const Symbology& s : symbologies) {
        for (const BarcodeRatio ratio : allCases<BarcodeRatio>()) {
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(std::string(s.readerName) + " ratio " +
                             std::to_string(rawValue(ratio)) + ", " + layout.name);
                ZemImage image;
                image.generateBarcodeWithText(s.text, s.format, ratio,
                                              heightFor(s, rawValue(ratio), layout),
                                              layout.hasString, layout.hasFrame);
                ASSERT_NE(image.image, nullptr);
                const auto paper = s.alone ? symbolAlone(image, s, layout) : paperOf(image);
                if (s.reader != Reader::zxing) {
                    const auto readings = readWithZbar(paper);
                    ASSERT_EQ(readings.size(), 1u) << "zbar";
                    EXPECT_EQ(readings[0].bytes, s.zbarRead ? s.zbarRead : s.text) << "zbar";
                    if (s.reader == Reader::zbar) {
                        EXPECT_EQ(readings[0].symbology, s.readerName);
                    }
                }
                if (s.reader != Reader::zbar) {
                    const auto readings = readWithZxing(paper);
                    ASSERT_EQ(readings.size(), 1u) << "zxing-cpp";
                    EXPECT_EQ(readings[0].symbology, s.readerName);
                    EXPECT_EQ(readings[0].bytes, s.zxingRead ? s.zxingRead : s.text) << "zxing-cpp";
                }
            }
        }
    }
}

} // namespace
} // namespace zem
