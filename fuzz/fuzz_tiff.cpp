// Feeds the TIFF path's entry a bitmap, sizes and codes taken from the input, with the output
// buffer its contract asks for (width x height + 10000 bytes), so that a write past it is caught.
//
// Besides crashes it checks what the entry promises: sizes of 0 or less are refused; a bitmap of
// 48 dots a row or more always fits; a piece is the PJL header when its mode asks for it, the
// TIFF header and directory, one strip per row laid out back to back as the directory says, and
// the PJL tail when its mode asks for it; and every strip decodes back to its row.
#include "engine/ccittrle.hpp"
#include "engine/kvrxconvert.hpp"
#include "fuzz_support.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/tiff.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_tiff";

namespace {

using zem::fuzz::check;

constexpr std::int32_t kMaxWidth = 2000;
constexpr std::int32_t kMaxHeight = 700;
constexpr std::int32_t kAlwaysFits = 48; // dots a row from which the output always suffices
constexpr std::uint8_t kTiffHeader[10] = {0x49, 0x49, 0x2A, 0x00, 0x08,
                                          0x00, 0x00, 0x00, 0x0E, 0x00};
constexpr std::size_t kDirectory = 10;
constexpr std::size_t kTagData = 10 + 14 * 12;
constexpr std::string_view kEnterTiff = "@PJL ENTER LANGUAGE = TIFF\r\n";
constexpr std::string_view kPjlTail = "\x1B%-12345X@PJL EOJ NAME = \"COPY\"\r\n";

std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
}

std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (le16(p + 2) << 16);
}

// The value of the directory's entry for tag, checked for its type and count.
std::uint32_t entry(const std::uint8_t* tiff, std::uint32_t tag, std::uint32_t type,
                    std::uint32_t count) {
    for (std::size_t k = 0; k < 14; ++k) {
        const std::uint8_t* e = tiff + kDirectory + 12 * k;
        if (le16(e) == tag) {
            check(le16(e + 2) == type && le32(e + 4) == count, "a directory entry of another form");
            return le32(e + 8);
        }
    }
    check(false, "a directory without a tag it needs");
    return 0;
}

void checkPiece(const std::uint8_t* out, std::size_t length, const std::uint8_t* dots,
                std::int32_t width, std::int32_t height, std::int32_t pjlMode) {
    const bool opens = pjlMode == 1 || pjlMode == 2;
    const bool closes = pjlMode == 1 || pjlMode == 3;
    std::size_t start = 0;
    if (opens) {
        const std::string_view text(reinterpret_cast<const char*>(out), length);
        check(text.substr(0, 9) == "\x1B%-12345X", "a piece without its PJL header");
        const auto at = text.find(kEnterTiff);
        check(at != std::string_view::npos, "a PJL header that does not enter TIFF");
        start = at + kEnterTiff.size();
    }
    const std::size_t tail = closes ? kPjlTail.size() : 0;
    check(length >= start + kTagData + tail, "a piece too short for its TIFF header");
    const std::uint8_t* tiff = out + start;
    const std::size_t tiffLength = length - start - tail;
    check(std::equal(kTiffHeader, kTiffHeader + sizeof kTiffHeader, tiff), "another TIFF header");
    check(entry(tiff, 0x100, 3, 1) == std::uint32_t(width) &&
              entry(tiff, 0x101, 3, 1) == std::uint32_t(height),
          "a directory without the image's size");

    const auto n = static_cast<std::uint32_t>(height);
    const std::uint32_t offsets = entry(tiff, 0x111, 4, n);
    const std::uint32_t counts = entry(tiff, 0x117, 4, n);
    // One strip's offset and count stand in their entries, as TIFF has a value of 4 bytes or
    // less; more strips have their lists in the tag data, after the next-directory offset.
    const bool inlined = n == 1;
    const std::size_t lists = inlined ? 0 : 8 * std::size_t{n};
    check(inlined || (offsets == kTagData + 4 && counts == offsets + 4 * n),
          "strip lists out of place");
    std::size_t next = kTagData + 4 + lists + 16; // the image data follows the rationals
    check(next <= tiffLength, "a piece too short for its strip lists");
    const auto rowBytes = static_cast<std::int32_t>((width + 7) / 8);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    std::vector<std::uint8_t> expected(row.size());
    for (std::uint32_t y = 0; y < n; ++y) {
        const std::uint32_t offset = inlined ? offsets : le32(tiff + offsets + 4 * y);
        const std::uint32_t count = inlined ? counts : le32(tiff + counts + 4 * y);
        check(offset == next && count > 0 && count <= tiffLength - next,
              "a strip not where the lists put it");
        next = offset + std::size_t{count};
        const zem::coder_input coded{tiff + offset, static_cast<std::int32_t>(count), 0};
        check(zem::VuskccittRLEdecode(&coded, row.data(), rowBytes) == rowBytes,
              "a strip that decodes short");
        std::fill(expected.begin(), expected.end(), 0);
        const std::uint8_t* source = dots + std::size_t{y} * std::size_t(width);
        for (std::int32_t x = 0; x < width; ++x) {
            if (source[x] & 1) {
                expected[std::size_t(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        check(row == expected, "a strip that decodes to another row");
    }
    check(next == tiffLength, "bytes after the last strip");
    check(!closes || std::string_view(reinterpret_cast<const char*>(out) + length - tail, tail) ==
                         kPjlTail,
          "a piece without its PJL tail");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zem::fuzz::quiet();
    FuzzedDataProvider in(data, size);
    const auto width = in.ConsumeIntegralInRange<std::int32_t>(-2, kMaxWidth);
    const auto height = in.ConsumeIntegralInRange<std::int32_t>(-2, kMaxHeight);
    const std::int32_t pjlMode = in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>()
                                                  : in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
    const auto dataMode = in.ConsumeIntegral<std::int32_t>();
    const std::vector<std::uint8_t> payload = in.ConsumeRemainingBytes<std::uint8_t>();

    if (width <= 0 || height <= 0) {
        std::uint8_t input[16] = {};
        std::uint8_t output[16] = {};
        check(zem::tiffconvert(input, output, width, height, pjlMode, dataMode) == -1,
              "a size of 0 or less converted");
        return 0;
    }
    // The bitmap holds exactly its dots, the payload repeated to fill it.
    const std::size_t dots = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> bitmap(dots, 0);
    for (std::size_t i = 0; i < dots && !payload.empty(); ++i) {
        bitmap[i] = payload[i % payload.size()];
    }
    std::vector<std::uint8_t> output(dots + 10000);
    const std::int32_t length =
        zem::tiffconvert(bitmap.data(), output.data(), width, height, pjlMode, dataMode);
    check(length >= -1 && length <= static_cast<std::int64_t>(output.size()),
          "a result outside the output");
    check(length >= 0 || width < kAlwaysFits, "a bitmap of 48 dots a row or more refused");
    if (length < 0) {
        return 0;
    }
    checkPiece(output.data(), static_cast<std::size_t>(length), bitmap.data(), width, height,
               pjlMode);
    return 0;
}
