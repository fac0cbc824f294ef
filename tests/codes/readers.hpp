// Barcode readers nobody here wrote, run on print bitmaps: zbar for the symbologies it reads,
// zxing-cpp's reader for Aztec, Data Matrix and PDF417.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/image.hpp"

#include <string>
#include <vector>

namespace zem::test {

struct Reading {
    std::string symbology; // the reader's own name of it ("EAN-13", "QR-Code", "Aztec", ...)
    std::string bytes;     // the data as the symbol carries it, undecoded
    std::string ecLevel;   // "L", "M", "Q" or "H" for a QR code read by zxing-cpp, else empty
};

// A print bitmap (0xFF ink, 0x00 none) on white paper: a border of `margin` white dots is laid
// around it, as the paper around a printed label is.
struct Paper {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey; // 0 black, 255 white
};
Paper onPaper(const Data& printBitmap, int width, int height, int margin = 120);

// The print bitmap of an image on paper.
Paper paperOf(const ZemImage& image);

// Every symbol zbar finds, with QR data left as bytes.
std::vector<Reading> readWithZbar(const Paper& paper);
// What zxing-cpp's reader finds, trying harder; nothing when it finds nothing.
std::vector<Reading> readWithZxing(const Paper& paper);

} // namespace zem::test
