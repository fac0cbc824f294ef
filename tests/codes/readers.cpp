/*
 * Turns print bitmaps into greyscale pictures of paper and has zbar read the symbols on them. The
 * conversion adds the white border, and the resulting Paper holds the pixels and size that a read
 * needs, so nothing is kept between calls. An image without print data becomes an empty Paper,
 * which reads as no symbols rather than as an error.
 */
#include "codes/readers.hpp"

#include <zbar.h>

#include <memory>

namespace zem::test {

using namespace zbar;

Paper onPaper(const Data& printBitmap, int width, int height, int margin) {
    Paper paper;
    paper.width = width + 2 * margin;
    paper.height = height + 2 * margin;
    // All dots start white, so the loop below writes only the inner rectangle and leaves the
    // border alone.
    paper.grey.assign(static_cast<std::size_t>(paper.width) * paper.height, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows have no padding, so the bitmap must hold width * height bytes. With width 2 and
            // margin 1, dot (0, 0) lands at index 1 * 4 + 0 + 1 = 5.
            const std::uint8_t dot = printBitmap[static_cast<std::size_t>(y) * width + x];
            paper.grey[static_cast<std::size_t>(y + margin) * paper.width + x + margin] =
                dot ? 0 : 255;
        }
    }
    return paper;
}

Paper paperOf(const ZemImage& image) {
    const auto bitmap = image.getPrintData();
    if (!bitmap) {
        return {};
    }
    return onPaper(*bitmap, image.width(), image.height());
}

std::vector<Reading> readWithZbar(const Paper& paper) {
    if (paper.grey.empty()) {
        return {};
    }
    const std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(
        zbar_image_scanner_create(), zbar_image_scanner_destroy);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    const std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> picture(zbar_image_create(),
                                                                         zbar_image_destroy);
    zbar_image_set_format(picture.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(picture.get(), static_cast<unsigned>(paper.width),
                        static_cast<unsigned>(paper.height));
    // The null handler leaves the pixels owned by `paper`, which outlives the picture.
    zbar_image_set_data(picture.get(), paper.grey.data(), paper.grey.size(), nullptr);
    std::vector<Reading> readings;
    if (zbar_scan_image(scanner.get(), picture.get()) <= 0) {
        return readings;
    }
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(picture.get()); symbol != nullptr;
         symbol = zbar_symbol_next(symbol)) {
        // The explicit length keeps zero bytes inside the data.
        readings.push_back(
            {zbar_get_symbol_name(zbar_symbol_get_type(symbol)),
             std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol)),
             {}});
    }
    return readings;
}

} // namespace zem::test
