// Feeds the converter entry a bitmap, sizes and codes taken from the input. Sizes are mostly kept
// small (width up to 2,000, height up to 700) so that each run is fast; the codes, and sometimes
// the sizes, may be any value, and the bitmap may be shorter or longer than its sizes ask for.
//
// Besides crashes it checks what the entry promises:
// - a short or empty bitmap, or a size out of range, gives none; a bitmap that holds its sizes
//   (small enough for any page) converts;
// - a piece is the PJL and job headers when its mode asks for them, a page header that carries
//   the frame and the data mode, band records that tile their own length, the page tail and the
//   closing tails, and nothing else;
// - every plane is coded with the page's code or stored raw, spans its band's lines, and decodes
//   (K4 and HAIC through the engine's decoders, MH, MR and MMR through libtiff's) back into
//   exactly the packed bitmap.
// The entry codes every code other than 1 as MMR, so codes 2, 4 and 5 are also rendered straight
// through the render driver, as the converter's command line asks for them, to reach the HAIC, MH
// and MR band coders.
#include "engine/band_record.hpp"
#include "engine/haicp2utils.hpp"
#include "engine/k4.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"
#include "fuzz_support.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/dispatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_convert";

namespace {

using zem::fuzz::check;
using zem::fuzz::fail;

constexpr std::int64_t kMaxWidth = 2000;
constexpr std::int64_t kMaxHeight = 700;
constexpr std::size_t kPjlHeader = 775 + 14; // PJL header and job header of the entry's pieces
constexpr std::size_t kPageHeader = 52;
constexpr std::size_t kCloseTails = 1 + 33; // job tail and PJL tail
constexpr std::uint8_t kPageTail[8] = {0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01};
constexpr std::uint32_t kRaw = 0;
constexpr std::uint32_t kK4 = 1;
constexpr std::uint32_t kHaic = 2;

void quiet() {
    zem::fuzz::quiet([] {
        TIFFSetErrorHandler(nullptr); // a plane libtiff cannot read fails through its result
        TIFFSetWarningHandler(nullptr);
    });
}

std::uint32_t be24(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}

// The bitmap packed as the printer receives it: one bit per dot, rows padded to 32 dots, a dot
// inked when either of its byte's two lowest bits is set.
std::vector<std::uint8_t> packPage(const std::uint8_t* dots, std::uint32_t width,
                                   std::uint32_t height, std::size_t lineBytes) {
    std::vector<std::uint8_t> page(lineBytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = dots + std::size_t{y} * width;
        std::uint8_t* out = page.data() + y * lineBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (row[x] & 3) {
                out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return page;
}

// A TIFF file in memory that libtiff reads: one strip holding a band's fax-coded plane.
struct TiffFile {
    std::vector<std::uint8_t> bytes;
    toff_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto& file = *static_cast<TiffFile*>(handle);
    const std::size_t left =
        file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    const std::size_t n = std::min(static_cast<std::size_t>(size), left);
    std::memcpy(buffer, file.bytes.data() + file.position, n);
    file.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<TiffFile*>(handle);
    file.position = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? file.position + offset
                                         : file.bytes.size() + offset;
    return file.position;
}

int tiffClose(thandle_t) {
    return 0;
}

toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffFile*>(handle)->bytes.size();
}

int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    }
}

// Decodes an MH, MR or MMR plane with libtiff's fax decoders: the coder codes all 320 nozzle
// rows of the band over the whole frame width; the rows past the plane's raw size are white.
void decodeFax(std::uint32_t compression, const std::uint8_t* data, std::uint32_t length,
               std::size_t lineBytes, std::vector<std::uint8_t>& plane) {
    constexpr std::uint32_t rows = 320;
    const auto width = static_cast<std::uint32_t>(lineBytes * 8);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong = 4;
    const std::uint32_t at = 8 + 2 + 10 * 12 + 4; // the strip follows the directory
    const Entry entries[] = {
        {256, kLong, width},                       // ImageWidth
        {257, kLong, rows},                        // ImageLength
        {258, kShort, 1},                          // BitsPerSample
        {259, kShort, compression == 6 ? 4u : 3u}, // T.6, or T.4
        {262, kShort, 0},                          // WhiteIsZero: 1 is ink
        {273, kLong, at},                          // StripOffsets
        {277, kShort, 1},                          // SamplesPerPixel
        {278, kLong, rows},                        // RowsPerStrip
        {279, kLong, length},                      // StripByteCounts
        {292, kLong, compression == 5 ? 1u : 0u},  // T4Options: 2-D coding for MR
    };
    TiffFile file;
    file.bytes = {'I', 'I', 42, 0};
    put(file.bytes, 8, 4);
    put(file.bytes, 10, 2);
    for (const Entry& e : entries) {
        put(file.bytes, e.tag, 2);
        put(file.bytes, e.type, 2);
        put(file.bytes, 1, 4);
        put(file.bytes, e.value, 4);
    }
    put(file.bytes, 0, 4);
    file.bytes.insert(file.bytes.end(), data, data + length);

    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFClientOpen("band", "rm", &file, tiffRead,
                                                                    tiffWrite, tiffSeek, tiffClose,
                                                                    tiffSize, tiffMap, tiffUnmap),
                                                     &TIFFClose);
    check(tiff != nullptr, "a fax plane that libtiff cannot open");
    std::vector<std::uint8_t> band(lineBytes * rows);
    const tmsize_t got =
        TIFFReadEncodedStrip(tiff.get(), 0, band.data(), static_cast<tmsize_t>(band.size()));
    check(got == static_cast<tmsize_t>(band.size()), "a fax plane that does not decode");
    check(plane.size() <= band.size(), "a fax plane larger than its band");
    check(std::all_of(band.begin() + static_cast<std::ptrdiff_t>(plane.size()), band.end(),
                      [](std::uint8_t b) { return b == 0; }),
          "a fax plane with ink past its band's rows");
    std::copy(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(plane.size()),
              plane.begin());
}

// Decodes one plane into its raw bytes.
void decodePlane(std::uint32_t compression, const std::uint8_t* data, std::uint32_t length,
                 std::size_t lineBytes, std::vector<std::uint8_t>& plane) {
    const auto raw = static_cast<std::int32_t>(plane.size());
    switch (compression) {
    case kRaw:
        check(length == plane.size(), "a raw plane whose length is not its raw size");
        std::copy(data, data + length, plane.begin());
        return;
    case kK4: {
        const zem::VuskBuffer source{data, static_cast<std::int32_t>(length), 0};
        check(zem::Vuskk4decode(&source, plane.data(), raw) == raw,
              "a K4 plane that does not decode to its raw size");
        return;
    }
    case kHaic: {
        const zem::HaicBuffer source{data, static_cast<std::int32_t>(length),
                                     static_cast<std::int32_t>(zem::HaicBandLineBits), 0};
        check(zem::Vuskhp2decode(&source, plane.data(), raw) == raw,
              "a HAIC plane that does not decode to its raw size");
        return;
    }
    case 4:
    case 5:
    case 6:
        decodeFax(compression, data, length, lineBytes, plane);
        return;
    default:
        fail("a plane compression without a decoder");
    }
}

struct Expect {
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t pjlMode;
    std::uint32_t dataMode;
    std::uint32_t code; // the bands' compression code
};

// Walks the page's band records from `at`, decoding each plane into its lines of `page`; returns
// where the records end.
std::size_t walkBands(const zem::Data& piece, std::size_t at, std::size_t end, const Expect& e,
                      std::size_t lineBytes, std::vector<std::uint8_t>& page) {
    std::uint32_t nextTop = 0;
    bool ended = false;
    std::vector<std::uint8_t> plane;
    while (at < end && piece[at] == 0x27) {
        check(end - at >= zem::IJBandHeaderSize + 4, "a band record cut short");
        const std::uint8_t* record = piece.data() + at;
        const std::uint64_t size = std::uint64_t{zem::IJGetWord(record + 4)} + 12;
        check(size <= end - at && size >= zem::IJBandHeaderSize + 4, "a band length out of range");
        const std::uint32_t band = zem::IJGetWord(record) & 0xFFFFFF;
        check(zem::IJGetWord(record + size - 4) == (zem::IJBandEndTag | band),
              "a band record without its end tag");

        const std::uint8_t* ph = record + zem::IJPlaneHeaderBase;
        const std::uint32_t length = zem::IJGetWord(ph + 0);
        const std::uint32_t offset = zem::IJGetWord(ph + 4);
        const std::uint32_t compression = zem::IJGetWord(ph + 8);
        const std::uint32_t rawSize = zem::IJGetWord(ph + 12);
        const std::uint32_t firstColumn = zem::IJGetWord(ph + 48);
        const std::uint32_t top = zem::IJGetWord(ph + 64);
        const std::uint32_t bottom = zem::IJGetWord(ph + 68);
        check(!ended, "a band record after the page's end");
        check(top >= nextTop && top <= bottom && bottom <= e.height, "band lines out of order");
        nextTop = bottom;
        check(compression == kRaw || compression == e.code, "a plane coded with another code");
        if (top == bottom) {
            // The band driver's final flush counts the last group twice: a page that ends on a
            // band's boundary gets one more record, at its end, without rows or data.
            check(top == e.height && length == 0 && rawSize == 0 && compression == kRaw,
                  "a band without rows inside the page");
            ended = true;
            at += size;
            continue;
        }
        check(length > 0, "a band record without an inked plane");
        check(offset >= zem::IJBandHeaderSize && std::uint64_t{offset} + 4 + length <= size - 4,
              "plane data outside its band record");
        check(zem::IJGetWord(record + offset) == length, "a plane length word that differs");
        // A page of the entry is measured over its full width: every plane spans all its lines.
        check(firstColumn == 0 && rawSize == lineBytes * (bottom - top),
              "a plane that does not span its band's lines");
        for (int p = 1; p < 4; ++p) {
            check(zem::IJGetWord(ph + p * zem::IJPlaneHeaderSize) == 0, "ink in an absent plane");
        }

        plane.assign(rawSize, 0);
        decodePlane(compression, record + offset + 4, length, lineBytes, plane);
        std::copy(plane.begin(), plane.end(), page.begin() + std::ptrdiff_t(top * lineBytes));
        at += size;
    }
    return at;
}

void checkPiece(const zem::Data& piece, const Expect& e, const std::uint8_t* dots) {
    const bool opens = e.pjlMode == 1 || e.pjlMode == 2;
    const bool closes = e.pjlMode == 1 || e.pjlMode == 3;
    const std::size_t head = opens ? kPjlHeader : 0;
    const std::size_t tails = sizeof kPageTail + (closes ? kCloseTails : 0);
    check(piece.size() >= head + kPageHeader + tails, "a piece too short for its frame");
    check(!opens || piece[0] == 0x1B, "a piece without its PJL header");
    check(opens || piece[0] == 0x22, "a piece that does not start with its page header");

    const std::uint8_t* header = piece.data() + head;
    const std::uint32_t frameWidth = (e.width + 31) / 32 * 32;
    check(header[0] == 0x22 && be24(header + 20) == (frameWidth & 0xFFFFFF) &&
              be24(header + 24) == (e.height & 0xFFFFFF),
          "a page header without the frame");
    check(zem::IJGetWord(header + 38) == e.dataMode, "a page header without the data mode");

    const std::size_t lineBytes = frameWidth / 8;
    std::vector<std::uint8_t> page(lineBytes * e.height, 0);
    const std::size_t end = piece.size() - tails;
    const std::size_t at = walkBands(piece, head + kPageHeader, end, e, lineBytes, page);
    check(at == end, "bytes between the band records and the page tail");
    check(std::equal(kPageTail, kPageTail + sizeof kPageTail, piece.begin() + end),
          "a piece without its page tail");
    check(!closes ||
              (piece[end + sizeof kPageTail] == 0x04 && piece[end + sizeof kPageTail + 1] == 0x1B),
          "a piece without its closing tails");
    check(page == packPage(dots, e.width, e.height, lineBytes),
          "the decoded bands differ from the bitmap");
}

// Codes 2, 4 and 5 through the render driver, as the converter's command line passes them.
bool renderWithCode(const zem::Data& bitmap, const Expect& e, zem::Data& piece) {
    zem::mem_file in;
    in.base = const_cast<std::uint8_t*>(bitmap.data()); // only read
    in.capacity = static_cast<std::int32_t>(std::size_t{e.width} * e.height);
    zem::mem_file out;
    out.store = &piece;
    zem::convert_options options;
    options.name = "zem";
    options.planes = 1;
    options.depth = 1;
    options.compress = e.code;
    options.resolution = 600;
    options.width = e.width;
    options.height = e.height;
    options.plane[0] = &in;
    options.output = &out;
    const zem::pjl_config config{e.pjlMode, 31, 1, 0, static_cast<std::int32_t>(e.dataMode), 0};
    std::lock_guard lock(zem::kvrxr_engine_lock());
    if (zem::kvrxr_render(&options, &config) == 0) {
        return false;
    }
    piece.resize(static_cast<std::size_t>(out.length));
    return true;
}

std::int64_t size(FuzzedDataProvider& in, std::int64_t most) {
    return in.ConsumeIntegralInRange<std::uint8_t>(0, 31) == 0
               ? in.ConsumeIntegral<std::int64_t>()
               : in.ConsumeIntegralInRange<std::int64_t>(0, most);
}

std::int64_t code(FuzzedDataProvider& in, std::int64_t most) {
    return in.ConsumeBool() ? in.ConsumeIntegral<std::int64_t>()
                            : in.ConsumeIntegralInRange<std::int64_t>(-1, most);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    quiet();
    FuzzedDataProvider in(data, length);
    const std::int64_t width = size(in, kMaxWidth);
    const std::int64_t height = size(in, kMaxHeight);
    const std::int64_t pjlMode = code(in, 4);
    const std::int64_t dataMode = in.ConsumeIntegral<std::int64_t>();
    const std::int64_t compMode = code(in, 7);
    const auto shape = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
    const auto slack = in.ConsumeIntegralInRange<std::uint16_t>(1, 4096);
    const std::vector<std::uint8_t> payload = in.ConsumeRemainingBytes<std::uint8_t>();

    const bool small = width >= 0 && width <= kMaxWidth && height >= 0 && height <= kMaxHeight;
    const std::size_t dots = small ? static_cast<std::size_t>(width * height) : 0;
    // The bitmap: as many bytes as its sizes ask, fewer, more, or just the payload; the payload
    // is repeated to fill it, so that short inputs still make whole passes.
    std::size_t bitmapLength = payload.size();
    if (small && shape == 0) {
        bitmapLength = dots;
    } else if (small && shape == 1) {
        bitmapLength = dots - std::min<std::size_t>(dots, slack);
    } else if (small && shape == 2) {
        bitmapLength = dots + slack;
    }
    zem::Data bitmap(bitmapLength, 0);
    for (std::size_t i = 0; i < bitmapLength && !payload.empty(); ++i) {
        bitmap[i] = payload[i % payload.size()];
    }

    const auto result = zem::PJLConvertWrapper::sharedManager().convertWithData(
        bitmap, width, height, pjlMode, dataMode, compMode);
    const bool fits =
        width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= bitmap.size();
    check(!result || fits, "a bitmap that does not hold its sizes converted");
    if (!fits) {
        return 0;
    }
    check(result || !small, "a small bitmap that holds its sizes did not convert");
    if (!result) {
        return 0;
    }
    Expect e{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
             static_cast<std::int32_t>(pjlMode),
             static_cast<std::uint32_t>(static_cast<std::int32_t>(dataMode)),
             static_cast<std::int32_t>(compMode) == 1 ? kK4 : 6u};
    checkPiece(*result, e, bitmap.data());

    const auto other = static_cast<std::int32_t>(compMode);
    if (other == 2 || other == 4 || other == 5) {
        e.code = static_cast<std::uint32_t>(other);
        zem::Data piece;
        check(renderWithCode(bitmap, e, piece), "a page did not render with code 2, 4 or 5");
        checkPiece(piece, e, bitmap.data());
    }
    return 0;
}
