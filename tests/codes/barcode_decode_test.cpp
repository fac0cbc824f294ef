// Every symbology the encoder writes, at every ratio and in every layout, read back from the
// print bitmap by a reader nobody here wrote.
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

enum class Reader { zbar, zxing };

struct Symbology {
    BarcodeFormat format;
    const char* text;
    Reader reader;
    const char* readerName; // how the reader names the symbology it found
    bool twoD;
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
    {BarcodeFormatPDF417, "ZemKit PDF417", Reader::zxing, "PDF417", true},
    {BarcodeFormatQRCode, "ZemKit QR", Reader::zbar, "QR-Code", true},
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

// A height that keeps 2-D modules about square: the symbol's rows times the ratio, plus the
// text line and the frame lines.
double heightFor(const Symbology& s, int ratio, const Layout& layout) {
    if (!s.twoD) {
        return 200;
    }
    const ImagePtr symbol =
        BarcodeWrapper::sharedManager()->generateBarcodeWithText(s.text, s.format, 0, 0);
    double height = symbol->pixelHeight() * ratio;
    if (layout.hasString) {
        height += std::ceil(measureString(s.text, Font::systemFont(62.5)).height);
    }
    if (layout.hasFrame) {
        height += 20;
    }
    return height;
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
                const auto paper = paperOf(image);
                const auto readings =
                    s.reader == Reader::zbar ? readWithZbar(paper) : readWithZxing(paper);
                ASSERT_EQ(readings.size(), 1u);
                EXPECT_EQ(readings[0].symbology, s.readerName);
                EXPECT_EQ(readings[0].bytes, s.text);
            }
        }
    }
}

} // namespace
} // namespace zem
