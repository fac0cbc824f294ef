// zxing-cpp's reader, apart from zbar: their headers clash.
#define ZX_USE_UTF8
#include "codes/readers.hpp"

#include <ZXing/ReadBarcode.h>

namespace zem::test {

std::vector<Reading> readWithZxing(const Paper& paper) {
    if (paper.grey.empty()) {
        return {};
    }
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    // The view points into `paper` without copying, one byte per dot and no row padding, so
    // `paper` must outlive the read.
    const ZXing::ImageView view(paper.grey.data(), paper.width, paper.height,
                                ZXing::ImageFormat::Lum);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        return {};
    }
    const auto& bytes = result.bytes();
    // At most one reading comes back, however many symbols the paper holds. Copying by range keeps
    // zero bytes.
    return {{ZXing::ToString(result.format()), std::string(bytes.begin(), bytes.end()),
             result.ecLevel()}};
}

} // namespace zem::test
