// Passes converted end to end with each band coding: every band of the piece is decoded (libtiff
// for the fax codings, the units' own decoders for K4 and HAIC, raw planes as they stand) and
// the page put together again must be the packed bitmap.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "coders/tiff_memory.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/haicp2utils.hpp"
#include "engine/k4.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"

namespace zem::test {
namespace {

// Line art: thin strokes, frames and diagonals.
Bitmap lineBitmap(int w, int h) {
    Bitmap b = blankBitmap(w, h);
    auto ink = [&](int x, int y) {
        if (x >= 0 && x < w && y >= 0 && y < h) {
            b.dots[std::size_t(y) * w + x] = 0xFF;
        }
    };
    for (int x = 0; x < w; ++x) {
        ink(x, 3);
        ink(x, h - 4);
        ink(x, (x * 3) % h);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 5; x < w; x += 97) {
            ink(x, y);
            ink(x + 1, y);
        }
    }
    return b;
}

// A barcode: bars of 1 to 4 modules of 3 dots across the whole height.
Bitmap barcodeBitmap(int w, int h) {
    Bitmap b = blankBitmap(w, h);
    std::mt19937 random(5);
    bool bar = true;
    for (int x = 30; x < w - 30;) {
        const int width = 3 * (1 + int(random() % 4));
        for (int i = x; i < x + width && i < w; ++i) {
            for (int y = 0; y < h; ++y) {
                b.dots[std::size_t(y) * w + i] = bar ? 0xFF : 0x00;
            }
        }
        x += width;
        bar = !bar;
    }
    return b;
}

// The packed page: rows of the width rounded up to 32, first dot in bit 7, a dot inked when its
// two lowest bits are not both 0.
std::vector<std::uint8_t> packed(const Bitmap& b, std::uint32_t row_bytes) {
    std::vector<std::uint8_t> rows(std::size_t(row_bytes) * b.height, 0);
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if ((b.dots[std::size_t(y) * b.width + x] & 3) != 0) {
                rows[std::size_t(y) * row_bytes + x / 8] |= std::uint8_t(0x80u >> (x % 8));
            }
        }
    }
    return rows;
}

// Decodes plane 0 of a band into the band's rows (raw size bytes); empty on failure.
std::vector<std::uint8_t> planeRows(const BandView& band, std::uint32_t row_bytes) {
    const std::uint32_t length = band.plane(0, 0);
    const std::uint32_t compression = band.plane(0, 8);
    const std::uint32_t raw = band.plane(0, 12);
    const std::uint8_t* data = band.record + band.plane(0, 4) + 4;
    std::vector<std::uint8_t> rows(raw);
    switch (compression) {
    case 0:
        if (length < raw) {
            return {};
        }
        std::copy(data, data + raw, rows.begin());
        return rows;
    case 1: {
        const VuskBuffer code{data, std::int32_t(length), 0};
        Vuskk4decode(&code, rows.data(), std::int32_t(rows.size()));
        return rows;
    }
    case 2: {
        const HaicBuffer code{data, std::int32_t(length), std::int32_t(HaicBandLineBits), 0};
        if (Vuskhp2decode(&code, rows.data(), std::int32_t(rows.size())) != std::int32_t(raw)) {
            return {};
        }
        return rows;
    }
    case 4:
    case 5:
    case 6: {
        const Fax fax = compression == 4 ? Fax::mh : compression == 5 ? Fax::mr : Fax::mmr;
        auto band_rows = decodeFax(data, length, fax, row_bytes * 8, 320);
        if (!band_rows) {
            return {};
        }
        // Rows past the band's bottom are white.
        for (std::size_t i = raw; i < band_rows->size(); ++i) {
            if ((*band_rows)[i] != 0) {
                return {};
            }
        }
        std::copy(band_rows->begin(), band_rows->begin() + raw, rows.begin());
        return rows;
    }
    default:
        return {};
    }
}

struct Pass {
    const char* kind;
    Bitmap bitmap;
};

std::vector<Pass> passes() {
    std::vector<Pass> all;
    for (int width : {100, 1000, 14000}) {
        all.push_back({"text", textBitmap(width, 320)});
        all.push_back({"picture", ditherBitmap(width, 320)});
        all.push_back({"line", lineBitmap(width, 320)});
        all.push_back({"code", barcodeBitmap(width, 320)});
        all.push_back({"blank", blankBitmap(width, 320)});
    }
    all.push_back({"noise", noiseBitmap(2, 320)});
    all.push_back({"three_bands", textBitmap(1000, 700)});
    all.push_back({"short", lineBitmap(640, 41)});
    return all;
}

// Codes 1 and 6 through the converter entry, as the kit converts every pass; the entry maps
// every other code to 6, so 2, 4 and 5 go through the render driver with the code as the
// command-line front end passes it.
std::int32_t convertPass(const Bitmap& b, int code, Data& piece) {
    if (code == 1 || code == 6) {
        return kvrxconvert(b.dots.data(), b.dots.size(), piece, b.width, b.height, 0, 0, code);
    }
    mem_file in;
    mem_file output;
    in.base = const_cast<std::uint8_t*>(b.dots.data());
    in.capacity = std::int32_t(b.dots.size());
    output.store = &piece;
    convert_options options;
    options.name = "zem";
    options.planes = 1;
    options.depth = 1;
    options.compress = std::uint32_t(code);
    options.resolution = 600;
    options.width = std::uint32_t(b.width);
    options.height = std::uint32_t(b.height);
    options.plane[0] = &in;
    options.output = &output;
    pjl_config config{0, 31, 1, 0, 0, 0};
    std::lock_guard lock(kvrxr_engine_lock());
    if (kvrxr_render(&options, &config) == 0) {
        return -1;
    }
    piece.resize(std::size_t(output.length));
    return output.length;
}

class ConvertWithCoder : public ::testing::TestWithParam<int> {};

TEST_P(ConvertWithCoder, EveryBandDecodesBackToThePage) {
    const int code = GetParam();
    for (const Pass& pass : passes()) {
        const Bitmap& b = pass.bitmap;
        SCOPED_TRACE(std::string(pass.kind) + " " + std::to_string(b.width) + "x" +
                     std::to_string(b.height));
        ConsoleCapture console;
        ErrorCapture errors;
        Data piece;
        const std::int32_t size = convertPass(b, code, piece);
        ASSERT_GT(size, 0) << errors.text();
        const std::uint32_t row_bytes = (std::uint32_t(b.width) + 31) / 32 * 4;
        std::vector<std::uint8_t> page(std::size_t(row_bytes) * b.height, 0);
        const std::vector<BandView> bands = bandsOf(piece, pageStartOf(piece));
        ASSERT_TRUE(!bands.empty() || std::string(pass.kind) == "blank");
        bool coded = false;
        for (const BandView& band : bands) {
            const std::uint32_t top = band.plane(0, 64);
            const std::uint32_t bottom = band.plane(0, 68);
            ASSERT_LE(bottom, std::uint32_t(b.height));
            const std::uint32_t compression = band.plane(0, 8);
            EXPECT_TRUE(compression == 0 || compression == std::uint32_t(code));
            coded = coded || compression != 0;
            const std::vector<std::uint8_t> rows = planeRows(band, row_bytes);
            ASSERT_EQ(rows.size(), std::size_t(bottom - top) * row_bytes) << "band at " << top;
            std::copy(rows.begin(), rows.end(), page.begin() + std::ptrdiff_t(top * row_bytes));
        }
        const std::vector<std::uint8_t> expected = packed(b, row_bytes);
        const auto differs = std::mismatch(page.begin(), page.end(), expected.begin());
        EXPECT_TRUE(differs.first == page.end())
            << "first difference in row " << (differs.first - page.begin()) / row_bytes;
        if (std::string(pass.kind) == "text") {
            EXPECT_TRUE(coded) << "a text band codes smaller than raw";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ConvertWithCoder, ::testing::Values(1, 2, 4, 5, 6),
                         [](const auto& info) { return "code" + std::to_string(info.param); });

} // namespace
} // namespace zem::test
