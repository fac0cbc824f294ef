/*
 * Turns the band records of a received page into one byte per dot. rebuildPage checks the page's
 * size, then takes the bands in order: it reads the big-endian header of plane 0, checks it
 * against the record, unpacks the plane by its compression into a bitmap and spreads the set bits
 * over the page. An MMR plane is first wrapped as a small TIFF in memory, which libtiff reads
 * through the callbacks here. One unusable band fails the whole page.
 */
#include "page_dots.hpp"

#include "engine/k4.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zem::sim {
namespace {

// Offsets inside a record count from its first byte, so this is also the lowest offset at which
// plane data may begin.
constexpr std::size_t bandHeader = 364;
constexpr std::size_t planeHeader = 60; // plane 0's sub-header
constexpr std::uint32_t compressionRaw = 0;
constexpr std::uint32_t compressionK4 = 1;
constexpr std::uint32_t compressionMmr = 6;
// A band holds at most 384 nozzle rows, whatever the head uses of them.
constexpr std::uint32_t maxBandLines = 384;
// Pages are rebuilt in memory, one byte per dot; a header asking for more is taken as broken.
constexpr std::uint64_t maxPageDots = 1ull << 28;

// Reads a big-endian number: the bytes 00 00 01 6C give 364. Nothing is checked here, so the
// caller must know that at + 3 lies inside the data.
std::uint32_t be32(const Data& data, std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
           (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
}

// Lets a check in rebuildPage fail in one statement; with a null error the reason is dropped.
std::optional<PageDots> fail(std::string* error, std::string reason) {
    if (error) {
        *error = std::move(reason);
    }
    return std::nullopt;
}

// A TIFF file in memory, read through libtiff's client interface.
struct MemoryFile {
    // Not owned: the bytes must outlive the TIFF handle that reads them.
    const Data* bytes;
    toff_t position = 0;
};

// Hands out what is left when less than size remains, and 0 at or past the end, which libtiff sees
// as a short read.
tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const auto available =
        file.bytes->size() > file.position ? file.bytes->size() - file.position : 0;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), available);
    std::memcpy(buffer, file.bytes->data() + file.position, n);
    file.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    switch (whence) {
    case SEEK_SET:
        file.position = offset;
        break;
    case SEEK_CUR:
        file.position += offset;
        break;
    case SEEK_END:
        file.position = file.bytes->size() + offset;
        break;
    default:
        break;
    }
    return file.position;
}

int memoryClose(thandle_t) {
    return 0;
}

toff_t memorySize(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes->size();
}

// Returning 0 says that mapping is not available, which leaves libtiff with the read and seek
// callbacks.
int memoryMap(thandle_t, void**, toff_t*) {
    return 0;
}

void memoryUnmap(thandle_t, void*, toff_t) {}

int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // handled: the failure is reported through the result
}

// Low byte first whatever the host's order, to match the "II" mark of the file: 0x1234 becomes 34
// 12.
void put16(Data& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Data& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A little-endian TIFF of one strip holding `code`, a T.6 coding of `width` x `rows` dots.
Data groupFourTiff(const std::uint8_t* code, std::size_t length, std::uint32_t width,
                   std::uint32_t rows) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint16_t shortType = 3;
    constexpr std::uint16_t longType = 4;
    // TIFF wants directory entries in ascending tag order, so a new one has to go in at its place.
    const Entry entries[] = {
        {256, longType, width},                              // ImageWidth
        {257, longType, rows},                               // ImageLength
        {258, shortType, 1},                                 // BitsPerSample
        {259, shortType, 4},                                 // Compression: T.6
        {262, shortType, 0},                                 // WhiteIsZero: 1 is ink
        {273, longType, 0},                                  // StripOffsets, set below
        {277, shortType, 1},                                 // SamplesPerPixel
        {278, longType, rows},                               // RowsPerStrip
        {279, longType, static_cast<std::uint32_t>(length)}, // StripByteCounts
    };
    const std::uint32_t count = sizeof(entries) / sizeof(entries[0]);
    // File header, entry count, entries of 12 bytes and the closing directory offset: with nine
    // entries the code starts at 8 + 2 + 108 + 4 = 122.
    const std::uint32_t dataOffset = 8 + 2 + count * 12 + 4;
    Data out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, static_cast<std::uint16_t>(count));
    for (const auto& entry : entries) {
        put16(out, entry.tag);
        put16(out, entry.type);
        put32(out, 1);
        const std::uint32_t value = entry.tag == 273 ? dataOffset : entry.value;
        // A short value fills the first two bytes of the four-byte value field, and the rest is
        // padding.
        if (entry.type == shortType) {
            put16(out, static_cast<std::uint16_t>(value));
            put16(out, 0);
        } else {
            put32(out, value);
        }
    }
    put32(out, 0); // no further directory
    out.insert(out.end(), code, code + length);
    return out;
}

bool decodeGroupFour(const std::uint8_t* code, std::size_t length, std::uint32_t width,
                     std::uint32_t rows, Data& plane) {
    const Data file = groupFourTiff(code, length, width, rows);
    // The file bytes and this handle are declared before the TIFF pointer, so they are destroyed
    // after TIFFClose has run.
    MemoryFile handle{&file};
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(
        TIFFClientOpenExt("band", "rm", &handle, memoryRead, memoryWrite, memorySeek, memoryClose,
                          memorySize, memoryMap, memoryUnmap, options.get()),
        &TIFFClose);
    if (!tiff) {
        return false;
    }
    // The width is a multiple of 32 by now, so a row is a whole number of bytes, just as libtiff
    // lays it out.
    plane.assign(std::size_t{width} / 8 * rows, 0);
    const auto read =
        TIFFReadEncodedStrip(tiff.get(), 0, plane.data(), static_cast<tmsize_t>(plane.size()));
    // An error gives -1 and a short strip a smaller count, so only a completely decoded plane
    // passes.
    return read == static_cast<tmsize_t>(plane.size());
}

} // namespace

std::optional<PageDots> rebuildPage(const ReceivedPage& page, std::string* error) {
    if (page.frameWidth % 32 != 0) {
        return fail(error, "a frame width that is no multiple of 32");
    }
    // Multiplied in 64 bits, since two 32-bit sizes could wrap to a small product and pass.
    if (std::uint64_t{page.frameWidth} * page.frameHeight > maxPageDots) {
        return fail(error, "a page too large to rebuild");
    }
    PageDots result;
    result.width = page.frameWidth;
    result.height = page.frameHeight;
    result.dots.assign(std::size_t{page.frameWidth} * page.frameHeight, 0x00);
    const std::size_t lineBytes = page.frameWidth / 8;
    Data plane;

    for (const auto& band : page.bands) {
        const Data& record = band.bytes;
        // Covers every header field read below, the last of which ends at byte 132.
        if (record.size() < bandHeader + 4) {
            return fail(error, "a band record shorter than its header");
        }
        const std::uint32_t length = be32(record, planeHeader + 0);
        const std::uint32_t offset = be32(record, planeHeader + 4);
        const std::uint32_t compression = be32(record, planeHeader + 8);
        const std::uint32_t rawSize = be32(record, planeHeader + 12);
        const std::uint32_t bandLines = be32(record, planeHeader + 16);
        const std::uint32_t firstColumn = be32(record, planeHeader + 48);
        const std::uint32_t top = be32(record, planeHeader + 64);
        const std::uint32_t bottom = be32(record, planeHeader + 68);
        if (length == 0) {
            continue; // plane 0 has no ink in this band
        }
        // The data starts 4 bytes past the offset: offset 364 with length 100 needs a record of at
        // least 468 bytes. The 64-bit sum cannot wrap.
        if (std::uint64_t{offset} + 4 + length > record.size() || offset < bandHeader) {
            return fail(error, "plane data outside its band record");
        }
        if (bandLines == 0 || bandLines > maxBandLines) {
            return fail(error, "a band of impossible height");
        }
        // Bounds the allocation below. With a frame width of 0 it lets only an empty plane
        // through, so the division by lineBytes is never reached.
        if (rawSize > lineBytes * maxBandLines) {
            return fail(error, "a plane larger than its band");
        }
        const std::uint8_t* data = record.data() + offset + 4;

        switch (compression) {
        case compressionRaw:
            plane.assign(data, data + std::min(length, rawSize));
            break;
        case compressionK4: {
            plane.assign(rawSize, 0);
            const VuskBuffer source{data, static_cast<std::int32_t>(length), 0};
            Vuskk4decode(&source, plane.data(), static_cast<std::int32_t>(rawSize));
            break;
        }
        case compressionMmr:
            // The coder codes every nozzle row of the band across the whole frame width.
            if (!decodeGroupFour(data, length, page.frameWidth, bandLines, plane)) {
                return fail(error, "an MMR plane that does not decode");
            }
            break;
        default:
            return fail(error, "a plane compression the printer does not know");
        }

        // The plane's bytes run row by row from its first column, each row over the whole
        // line, as the band's scan delivered them.
        const std::size_t start = std::size_t{firstColumn} * 4;
        // With 8 bytes per line and firstColumn 1, start is 4; k = 16 gives at = 20, which is line
        // top + 2, byte 4, dots 32 to 39.
        for (std::size_t k = 0; k < plane.size(); ++k) {
            const std::size_t at = start + k;
            const std::uint64_t line = std::uint64_t{top} + at / lineBytes;
            // bottom is exclusive, and lines only grow with k, so nothing after this byte could
            // land on the page either.
            if (line >= bottom || line >= page.frameHeight) {
                break;
            }
            const std::uint8_t byte = plane[k];
            if (byte == 0) {
                continue;
            }
            std::uint8_t* dots = result.dots.data() + line * page.frameWidth + (at % lineBytes) * 8;
            // The highest bit is the leftmost dot: 0xA0 inks dots 0 and 2 of the eight.
            for (int bit = 0; bit < 8; ++bit) {
                dots[bit] = (byte & (0x80 >> bit)) ? 0xFF : 0x00;
            }
        }
    }
    return result;
}

} // namespace zem::sim
