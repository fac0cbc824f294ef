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
//
// A quarter of the inputs drive the band driver itself with the options the entry never sets
// (depth 2, band direction, mirrored columns, reverse pages, several passes, sampling, fake
// passes, any compression code or none), which select the other scan iterators and sampling
// predicates (see driveBands).
#include "engine/band_record.hpp"
#include "engine/band_store.hpp"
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
#include <iterator>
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

// Decodes a fax-coded strip of `rows` rows, `width` dots each, with libtiff; false when libtiff
// cannot read it.
bool readFax(std::uint32_t compression, const std::uint8_t* data, std::uint32_t length,
             std::uint32_t width, std::uint32_t rows, std::vector<std::uint8_t>& strip) {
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
    strip.assign(std::size_t{width} / 8 * rows, 0);
    const tmsize_t got =
        TIFFReadEncodedStrip(tiff.get(), 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    return got == static_cast<tmsize_t>(strip.size());
}

// Decodes an MH, MR or MMR plane with libtiff's fax decoders: the coder codes all 320 nozzle
// rows of the band over the whole frame width; the rows past the plane's raw size are white
// (checked when `whitePast`).
void decodeFax(std::uint32_t compression, const std::uint8_t* data, std::uint32_t length,
               std::size_t lineBytes, std::vector<std::uint8_t>& plane, bool whitePast = true) {
    constexpr std::uint32_t rows = 320;
    const auto width = static_cast<std::uint32_t>(lineBytes * 8);
    std::vector<std::uint8_t> band;
    if (!readFax(compression, data, length, width, rows, band)) {
        // libtiff's 1-D decoder keeps room for fewer runs than a row that changes colour at
        // every dot has. Every MH row ends with the next row's EOL, so the plane reads again in
        // a frame 32 dots wider, where each row must come out white past the width.
        std::vector<std::uint8_t> wide;
        check(compression == 4 && readFax(compression, data, length, width + 32, rows, wide),
              "a fax plane that does not decode");
        band.assign(lineBytes * rows, 0);
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint8_t* row = wide.data() + y * (lineBytes + 4);
            check(std::all_of(row + lineBytes, row + lineBytes + 4,
                              [](std::uint8_t b) { return b == 0; }),
                  "an MH row longer than its band");
            std::copy(row, row + lineBytes, band.begin() + std::ptrdiff_t(y * lineBytes));
        }
    }
    check(plane.size() <= band.size(), "a fax plane larger than its band");
    check(!whitePast || std::all_of(band.begin() + static_cast<std::ptrdiff_t>(plane.size()),
                                    band.end(), [](std::uint8_t b) { return b == 0; }),
          "a fax plane with ink past its band's rows");
    std::copy(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(plane.size()),
              plane.begin());
}

// Decodes one plane into its raw bytes.
void decodePlane(std::uint32_t compression, const std::uint8_t* data, std::uint32_t length,
                 std::size_t lineBytes, std::vector<std::uint8_t>& plane, bool whitePast = true) {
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
        decodeFax(compression, data, length, lineBytes, plane, whitePast);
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

// The band driver with what the converter entry never asks of it: page flags for band
// direction, mirrored columns, reverse pages and fake passes; mechanism records of several
// passes, sampling 2 and 4 and two nozzle-row groups; depth 2; every compression code and none;
// any set of inked planes. Driven through the PRM_ entry points and the engine's own band store,
// as the render driver drives them, so that every scan iterator and sampling predicate and the
// coders fed in their orders are reached. A mode that the page start refuses ends the run. The
// checks hold in every mode: band records frame their planes, a plane is raw at its raw size or
// coded with the page's code, and every coded plane decodes to its raw size.
struct DriverPage {
    std::uint32_t width = 32; // dots, a multiple of 32
    std::uint32_t height = 1;
    std::int32_t xOffset = 0;
    std::int32_t yOffset = 0;
    std::uint8_t depth = 1;
    std::uint16_t flags = 0;
    std::uint16_t code = 1;
    std::uint32_t inkedPlanes = 1;
    zem::IJMechSpec mech{};
};

DriverPage drawDriverPage(FuzzedDataProvider& in) {
    DriverPage d;
    static constexpr std::uint16_t kFlags[] = {
        zem::PRM_FLAG_ALTERNATE, zem::PRM_FLAG_BIDIRECTIONAL, zem::PRM_FLAG_ODD_SHIFT,
        zem::PRM_FLAG_FAKE,      zem::PRM_FLAG_FULL_WIDTH,    zem::PRM_FLAG_REVERSE,
        zem::PRM_FLAG_MIRROR};
    const auto flagBits = in.ConsumeIntegral<std::uint8_t>();
    for (std::size_t k = 0; k < std::size(kFlags); ++k) {
        if (flagBits & (1u << k)) {
            d.flags = static_cast<std::uint16_t>(d.flags | kFlags[k]);
        }
    }
    static constexpr std::uint16_t kCodes[] = {0, 1, 2, 4, 5, 6};
    d.code = kCodes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCodes) - 1)];
    d.depth = in.ConsumeBool() ? 2 : 1;
    d.inkedPlanes = in.ConsumeIntegralInRange<std::uint32_t>(1, 15);
    d.width = 32 * in.ConsumeIntegralInRange<std::uint32_t>(1, 12);
    d.height = in.ConsumeIntegralInRange<std::uint32_t>(1, 1100);
    d.xOffset = in.ConsumeIntegralInRange<std::int32_t>(0, 80);
    d.yOffset = in.ConsumeIntegralInRange<std::int32_t>(0, 80);

    static constexpr std::uint8_t kPasses[] = {1, 2, 4};
    static constexpr std::uint16_t kRows[] = {320, 160, 64, 17};
    zem::IJMechSpec& m = d.mech;
    m.scan_count = kPasses[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
    m.sampling = kPasses[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
    m.next_gap = in.ConsumeIntegralInRange<std::uint16_t>(0, 12);
    m.nozzle_plane = in.ConsumeIntegralInRange<std::uint8_t>(1, 2);
    m.min_moveline = in.ConsumeIntegralInRange<std::uint8_t>(1, 8);
    for (int i = 0; i < 2; ++i) {
        m.lineoff[i] = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        m.num_line[i] = kRows[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kRows) - 1)];
        m.num_linemsk[i] =
            in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::uint16_t>(0, m.num_line[i] - 1);
    }
    return d;
}

// Walks the records that the band store wrote out.
void checkDriverBands(const zem::Data& out, const DriverPage& d) {
    const std::size_t lineBytes = std::size_t{d.width} * d.depth / 8;
    std::size_t at = 0;
    std::int64_t previous = -1;
    std::vector<std::uint8_t> plane;
    while (at < out.size()) {
        check(out.size() - at >= zem::IJBandHeaderSize + 4, "a band record cut short");
        const std::uint8_t* record = out.data() + at;
        check(record[0] == 0x27, "bytes between band records");
        const std::uint64_t size = std::uint64_t{zem::IJGetWord(record + 4)} + 12;
        check(size <= out.size() - at && size >= zem::IJBandHeaderSize + 4,
              "a band length out of range");
        const std::uint32_t band = zem::IJGetWord(record) & 0xFFFFFF;
        check(std::int64_t{band} > previous, "band records out of order");
        previous = band;
        check(zem::IJGetWord(record + size - 4) == (zem::IJBandEndTag | band),
              "a band record without its end tag");
        for (int p = 0; p < 4; ++p) {
            const std::uint8_t* ph = record + zem::IJPlaneHeaderBase + p * zem::IJPlaneHeaderSize;
            const std::uint32_t length = zem::IJGetWord(ph + 0);
            if (length == 0) {
                continue;
            }
            const std::uint32_t offset = zem::IJGetWord(ph + 4);
            const std::uint32_t compression = zem::IJGetWord(ph + 8);
            const std::uint32_t rawSize = zem::IJGetWord(ph + 12);
            check(offset >= zem::IJBandHeaderSize && std::uint64_t{offset} + 4 + length <= size - 4,
                  "plane data outside its band record");
            check(zem::IJGetWord(record + offset) == length, "a plane length word that differs");
            check(compression == kRaw || compression == d.code, "a plane coded with another code");
            check(rawSize <= lineBytes * 320, "a plane larger than its band");
            plane.assign(rawSize, 0);
            decodePlane(compression, record + offset + 4, length, lineBytes, plane, false);
        }
        at += size;
    }
}

void driveBands(FuzzedDataProvider& in) {
    const DriverPage d = drawDriverPage(in);
    const bool runs = in.ConsumeBool();
    const std::size_t lineBytes = std::size_t{d.width} * d.depth / 8;
    const std::size_t pageBytes = lineBytes * d.height;
    const std::vector<std::uint8_t> rows =
        zem::fuzz::buildRuns(in.ConsumeRemainingBytes<std::uint8_t>(), runs, pageBytes,
                             [](std::size_t n) { return n * n; });
    const std::uint32_t groups = (d.height + 255) / 256; // the ring holds the whole page

    std::vector<std::uint8_t> ring(std::size_t{4} * groups * 256 * lineBytes, 0);
    auto slot = [&](std::uint32_t p, std::uint32_t g) {
        return ring.data() + (std::size_t{p} * groups + g) * 256 * lineBytes;
    };
    for (std::uint32_t p = 0; p < 4 && !rows.empty(); ++p) {
        if (!(d.inkedPlanes & (1u << p))) {
            continue;
        }
        for (std::size_t i = 0; i < pageBytes; ++i) {
            const std::size_t y = i / lineBytes;
            slot(p, std::uint32_t(y / 256))[(y % 256) * lineBytes + i % lineBytes] =
                rows[(i + p * 97) % rows.size()];
        }
    }

    std::lock_guard lock(zem::kvrxr_engine_lock());
    zem::reqpcb = {};
    zem::reqpcb.page_flags = d.flags; // the store reads a reverse page from it
    zem::QarnResetBandStore();
    zem::PrmResource resource{};
    resource.alloc = zem::QarnAllocCompressMap;
    resource.release = zem::QarnFreeCompressMap;
    resource.save = zem::QarnAdjustSaveBand;
    resource.finish = zem::QarnAdjustFinishBand;
    resource.compressor = zem::QarnSelectCompressor(d.code);
    zem::PRM_GetResource(&zem::QarnPrmHandle, &resource);
    zem::PRM_SetMechSpec(&zem::QarnPrmHandle, &zem::ijmachine);
    const zem::PrmPageParam page{d.width + 2 * std::uint32_t(d.xOffset),
                                 d.height + 2 * std::uint32_t(d.yOffset),
                                 d.width,
                                 d.height,
                                 d.xOffset,
                                 d.yOffset,
                                 600,
                                 600,
                                 d.depth,
                                 4,
                                 d.code,
                                 d.flags,
                                 &zem::reqpcb};
    const zem::PrmRasterParam raster{4, 28, 256, d.width, groups};
    const zem::PrmPageStartParam start{&page, &raster, &d.mech};
    zem::Data out;
    bool written = true;
    if (zem::PRM_PageStart(&zem::QarnPrmHandle, &start) == 1) {
        std::vector<std::uint32_t> numbers(groups);
        for (std::uint32_t g = 0; g < groups; ++g) {
            std::uint8_t* planes[4] = {};
            for (std::uint32_t p = 0; p < 4; ++p) {
                planes[p] = (d.inkedPlanes & (1u << p)) ? slot(p, g) : nullptr;
            }
            numbers[g] = g;
            const zem::PrmLineGroup group{g, planes, &numbers[g]};
            zem::PRM_PixelRelocate(&zem::QarnPrmHandle, &group);
        }
        zem::PRM_PageEnd(&zem::QarnPrmHandle);
        if (zem::PrmFrame.band_no > 0 && (d.flags & zem::PRM_FLAG_REVERSE)) {
            zem::QarnReverseScanBand(&zem::PrmFrame, &zem::ijbandp, zem::PrmFrame.band_no);
        }
        zem::mem_file stream;
        stream.store = &out;
        written = zem::QarnWriteBands(&stream) == 1;
    }
    zem::QarnReleaseBandStore();
    zem::PRM_FreeResource(&zem::QarnPrmHandle);
    check(written, "the band store could not write its bands");
    checkDriverBands(out, d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    quiet();
    FuzzedDataProvider in(data, length);
    if (in.ConsumeIntegralInRange<std::uint8_t>(0, 3) == 0) {
        driveBands(in);
        return 0;
    }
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
