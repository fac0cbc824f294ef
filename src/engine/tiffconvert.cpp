/*
 * Renders planes of one-byte dots into a little-endian TIFF in a caller's memory buffer, with
 * optional PJL text around it. tiffrender drives the job under one lock: it checks the options,
 * fills the shared tiff_data, computes the layout, allocates the buffers, then writes head, strips
 * and tail. The directory goes out before the strips, with strip lists worked out for uncompressed
 * data. When strips are coded, their real offsets and sizes are known only afterwards, so the
 * directory is built again and written over the first one. All input and output goes through the
 * bounded ffread, ffwrite and ffseek, and tiffconvert wraps the whole for a single plane.
 */
#include "engine/tiffconvert.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace zem {

// ---- Bounded streams

namespace {

// Stream positions and lengths are 32-bit signed, so no size or offset above this can be
// represented; sums are made in 64 bits and compared with it.
constexpr std::int64_t kStreamMax = std::numeric_limits<std::int32_t>::max();

// The bytes length x count, or -1 when they cannot fit any stream.
std::int64_t span_bytes(std::size_t length, std::size_t count) {
    // Dividing the limit avoids overflowing the product: with length 4 the largest count is
    // 536870911, and one more is refused. A zero length skips the division and gives 0 bytes.
    if (length != 0 && count > static_cast<std::size_t>(kStreamMax) / length) {
        return -1;
    }
    return static_cast<std::int64_t>(length * count);
}

// The -1 of span_bytes fails here through bytes >= 0, so callers need no check of their own. The
// sum is 64-bit and cannot wrap. Zero bytes still fit when the position equals the capacity.
bool fits(const mem_file* stream, std::int64_t bytes) {
    return stream != nullptr && stream->base != nullptr && bytes >= 0 && stream->position >= 0 &&
           stream->position + bytes <= stream->capacity;
}

} // namespace

// All or nothing: when the whole request does not fit, it returns 0 and leaves the position alone,
// with no partial count as fread would give. The bound is the stream's capacity, not the length
// written so far.
std::size_t ffread(void* destination, std::size_t length, std::size_t count, mem_file* stream) {
    const std::int64_t bytes = span_bytes(length, count);
    if (destination == nullptr || !fits(stream, bytes)) {
        return 0;
    }
    std::memcpy(destination, stream->base + stream->position, static_cast<std::size_t>(bytes));
    stream->position += static_cast<std::int32_t>(bytes);
    return count;
}

std::size_t ffwrite(const void* source, std::size_t length, std::size_t count, mem_file* stream) {
    const std::int64_t bytes = span_bytes(length, count);
    if (source == nullptr || !fits(stream, bytes)) {
        return 0;
    }
    std::memcpy(stream->base + stream->position, source, static_cast<std::size_t>(bytes));
    stream->position += static_cast<std::int32_t>(bytes);
    // The length is a high-water mark. Going back to overwrite the directory leaves it unchanged,
    // which is why tiffrender can return it as the size of the output.
    stream->length = std::max(stream->length, stream->position);
    return count;
}

// Returns the new position, not 0, so callers must test for a negative result. A position past the
// capacity is accepted here and makes the next transfer fail in fits.
std::int32_t ffseek(mem_file* stream, std::int64_t offset, int whence) {
    if (stream == nullptr || offset < -kStreamMax || offset > kStreamMax) {
        return -1;
    }
    std::int64_t from = 0;
    switch (whence) {
    case 0:
        break;
    case 1:
        from = stream->position;
        break;
    case 2:
        // The end is the end of the buffer, not the end of the data written.
        from = stream->capacity;
        break;
    default:
        return -1;
    }
    const std::int64_t to = from + offset;
    if (to < 0 || to > kStreamMax) {
        return -1;
    }
    stream->position = static_cast<std::int32_t>(to);
    return stream->position;
}

double tiffVersion() {
    return 1.07;
}

// ---- The TIFF writer

namespace {

constexpr std::int32_t kHeadPartAlloc = 512;
// Field type codes of the TIFF format; the value sizes are 2, 4 and 8 bytes.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;

// Guards tiff_data, which fill_tiff_data sets and build_point reads, possibly twice in a call. It
// must therefore be held for the whole render, not just while filling.
std::mutex& tiff_lock() {
    static std::mutex lock;
    return lock;
}

// The trailing parentheses zero the elements. A refused count or failed allocation gives null; a
// count of 0 gives a non-null pointer to an empty array. The limit is on elements, not bytes.
template <typename T> std::unique_ptr<T[]> allocate(std::int64_t count) {
    if (count < 0 || count > kStreamMax) {
        return nullptr;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

// Takes the cursor by reference and moves it past what it wrote, so successive calls lay fields
// end to end. Low byte first, whatever the host's byte order.
void put16(std::uint8_t*& at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at += 2;
}

void put32(std::uint8_t*& at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        *at++ = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// {value x 2^21, 2^21}, with a smaller denominator where the numerator would not fit 32 bits.
void put_rational(std::uint8_t*& at, std::int32_t value) {
    const auto numerator = static_cast<std::uint64_t>(static_cast<std::uint32_t>(value));
    int shift = 21;
    // The 64-bit numerator lets the shift be tested before it is cut to 32 bits. 600 x 2^21 =
    // 1258291200 fits and keeps shift 21; 2048 x 2^21 is 2^32, one too many, so 2048 becomes
    // {2^31, 2^20}.
    while (shift > 0 && (numerator << shift) > std::numeric_limits<std::uint32_t>::max()) {
        --shift;
    }
    put32(at, static_cast<std::uint32_t>(numerator << shift));
    put32(at, std::uint32_t{1} << shift);
}

// The shape of the image on the page of strips.
struct TiffLayout {
    std::int64_t bytes_per_row;
    std::int64_t plane_count; // planes in the strip lists: 1 chunky, samples planar
    std::int64_t strips;      // per plane
    std::int64_t last_rows;   // rows of the last strip
    std::int64_t strip_bytes; // one plane's part of a full strip
    std::int64_t n;           // entries of each strip list
    std::int64_t bps_bytes;   // per-sample bits in the tag data (four samples)
    bool inline_strips;       // one strip: offset and count stand in their entries
};

TiffLayout layout_of(const tiff_options& o) {
    TiffLayout l{};
    const bool planar = o.planar == 2;
    // Widening the width first keeps the product in 64 bits. Ten dots of 1 bit with 4 samples take
    // 40 bits, 5 bytes, when chunky; planar, each plane's row takes 10 bits, rounded up to 2
    // bytes.
    const std::int64_t row_bits = std::int64_t{o.width} * o.bits * (planar ? 1 : o.samples);
    l.bytes_per_row = (row_bits + 7) / 8;
    l.plane_count = planar ? o.samples : 1;
    // Rounds up by testing the remainder, since adding rows_per_strip - 1 to the height could
    // overflow. Height 100 with 64 rows per strip gives 2 strips, the last of 36 rows; height 128
    // gives 2 strips of 64.
    l.strips = o.height / o.rows_per_strip + (o.height % o.rows_per_strip != 0 ? 1 : 0);
    l.last_rows = o.height % o.rows_per_strip == 0 ? o.rows_per_strip : o.height % o.rows_per_strip;
    l.strip_bytes = l.bytes_per_row * o.rows_per_strip;
    l.n = l.plane_count * l.strips;
    // Two bytes for each sample. A single sample's depth stands directly in its directory entry
    // and needs no tag data.
    l.bps_bytes = o.samples >= 3 ? 2 * o.samples : 0;
    l.inline_strips = l.n == 1;
    return l;
}

// Must equal what build_point writes after the entries: the 4-byte next-directory field, the
// sample depths, both strip lists at 4 bytes an entry, and two 8-byte rationals. Four planar
// samples in 2 strips give n = 8 and 4 + 8 + 64 + 16 = 92.
std::int64_t tag_data_size(const TiffLayout& l) {
    return 4 + l.bps_bytes + (l.inline_strips ? 0 : 8 * l.n) + 16;
}

// Everything one tiffrender call owns.
struct TiffJob {
    const tiff_options* options = nullptr;
    const char* name = nullptr;
    TiffLayout layout{};
    // Stays 0 without PJL text. Offsets inside the TIFF count from its header, so this is needed
    // only to seek back in rewrite_lists.
    std::int32_t pjl_length = 0; // L: where the TIFF header begins in the output
    std::unique_ptr<std::uint8_t[]> scanline;
    std::unique_ptr<std::uint8_t[]> work;
    std::unique_ptr<std::uint8_t[]> point; // directory and tag data, as they are written
    std::unique_ptr<std::uint32_t[]> offsets;
    std::unique_ptr<std::uint32_t[]> counts;
    std::unique_ptr<std::uint8_t[]> compressed;
    std::uint32_t compressed_capacity = 0;
    std::int64_t point_bytes = 0;
};

void fill_tiff_data(const tiff_options& o) {
    // Starts from a cleared structure so that nothing of an earlier call, such as depths of
    // samples this image lacks, survives.
    tiff_data = TiffData{};
    tiff_data.width = o.width;
    tiff_data.height = o.height;
    tiff_data.samples = o.samples;
    for (int s = 0; s < o.samples && s < 4; ++s) {
        tiff_data.bits[s] = o.bits;
    }
    tiff_data.compression = static_cast<std::uint16_t>(o.compression);
    // In TIFF terms 5 is separated ink colours (CMYK) and 0 is white-is-zero, where a set dot is
    // dark.
    tiff_data.photometric = o.samples == 4 ? 5 : 0;
    tiff_data.samples_per_pixel = o.samples;
    tiff_data.rows_per_strip = o.rows_per_strip;
    tiff_data.x_resolution = o.x_resolution;
    tiff_data.y_resolution = o.y_resolution;
    tiff_data.planar = o.planar;
    tiff_data.resolution_unit = o.resolution_unit;
    tiff_data.orientation = static_cast<std::uint16_t>(o.orientation);
}

// A count that does not fit 16 bits is written as LONG rather than cut short.
void put_count_entry(std::uint8_t*& at, std::uint16_t tag, std::int64_t value) {
    // Width 4960 goes out as SHORT and 70000 as LONG. Either way the value fills four bytes low
    // byte first, which puts a SHORT in the first two bytes of the field, where TIFF expects it.
    const bool wide = value > 0xFFFF || value < 0;
    put16(at, tag);
    put16(at, wide ? kLong : kShort);
    put32(at, 1);
    put32(at, static_cast<std::uint32_t>(value));
}

void put_short_entry(std::uint8_t*& at, std::uint16_t tag, std::uint32_t count,
                     std::uint32_t value) {
    put16(at, tag);
    put16(at, kShort);
    put32(at, count);
    put32(at, value);
}

void put_long_entry(std::uint8_t*& at, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                    std::uint32_t value) {
    put16(at, tag);
    put16(at, type);
    put32(at, count);
    put32(at, value);
}

// The directory and the tag data after it, from the strip lists as they stand.
void build_point(TiffJob& job) {
    // The positions computed here must follow the order in which the tag data is written below.
    // For 4 planar samples in 2 strips they are d + 4 for depths, d + 12 for offsets, d + 44 for
    // counts, d + 76 and d + 84 for the resolutions, ending at d + 92.
    const TiffLayout& l = job.layout;
    const TiffData& t = tiff_data;
    const auto d = static_cast<std::uint32_t>(kTiffTagDataOffset);
    const std::uint32_t bps_at = d + 4;
    const std::uint32_t offsets_at = bps_at + static_cast<std::uint32_t>(l.bps_bytes);
    const std::uint32_t counts_at =
        offsets_at + (l.inline_strips ? 0 : 4 * static_cast<std::uint32_t>(l.n));
    const std::uint32_t xres_at =
        counts_at + (l.inline_strips ? 0 : 4 * static_cast<std::uint32_t>(l.n));
    const std::uint32_t yres_at = xres_at + 8;
    const auto n = static_cast<std::uint32_t>(l.n);

    std::uint8_t* at = job.point.get();
    // TIFF wants directory entries in ascending tag order, so a new entry must go in its sorted
    // place and be counted in kTiffEntries.
    put_count_entry(at, 0x100, t.width);
    put_count_entry(at, 0x101, t.height);
    put_short_entry(at, 0x102, t.samples, t.samples < 3 ? t.bits[0] : bps_at);
    put_short_entry(at, 0x103, 1, t.compression);
    put_short_entry(at, 0x106, 1, t.photometric);
    // A one-element LONG list fits the entry's value field and must stand there itself; only
    // longer lists are referred to by offset.
    put_long_entry(at, 0x111, kLong, n, l.inline_strips ? job.offsets[0] : offsets_at);
    put_short_entry(at, 0x112, 1, t.orientation);
    put_short_entry(at, 0x115, 1, t.samples_per_pixel);
    put_count_entry(at, 0x116, t.rows_per_strip);
    put_long_entry(at, 0x117, kLong, n, l.inline_strips ? job.counts[0] : counts_at);
    put_long_entry(at, 0x11A, kRational, 1, xres_at);
    put_long_entry(at, 0x11B, kRational, 1, yres_at);
    put_short_entry(at, 0x11C, 1, t.planar);
    put_short_entry(at, 0x128, 1, t.resolution_unit);

    put32(at, 0); // no next directory
    if (l.bps_bytes != 0) {
        for (int s = 0; s < t.samples; ++s) {
            put16(at, t.bits[s]);
        }
    }
    if (!l.inline_strips) {
        for (std::int64_t i = 0; i < l.n; ++i) {
            put32(at, job.offsets[i]);
        }
        for (std::int64_t i = 0; i < l.n; ++i) {
            put32(at, job.counts[i]);
        }
    }
    put_rational(at, t.x_resolution);
    put_rational(at, t.y_resolution);
    job.point_bytes = at - job.point.get();
}

// The uncompressed layout, in the order the strips are written: strip k of every plane, then
// strip k + 1.
void uncompressed_lists(TiffJob& job) {
    const TiffLayout& l = job.layout;
    // The first strip follows the tag data directly. PJL text is left out because TIFF offsets
    // count from the TIFF header.
    const std::int64_t base = kTiffTagDataOffset + tag_data_size(l);
    const std::int64_t last_bytes = l.bytes_per_row * l.last_rows;
    for (std::int64_t p = 0; p < l.plane_count; ++p) {
        for (std::int64_t k = 0; k < l.strips; ++k) {
            // All strips before the last are full, so only the step between planes shrinks in the
            // last group. With 4 planes, strip_bytes 100 and last_bytes 40, plane 2 of strip 1
            // lies at base + 400 + 80.
            const bool last = k == l.strips - 1;
            const std::int64_t at =
                base + k * l.plane_count * l.strip_bytes + p * (last ? last_bytes : l.strip_bytes);
            // The lists run plane by plane, as TIFF requires for planar data, although the strips
            // lie in the file interleaved by strip.
            job.offsets[p * l.strips + k] = static_cast<std::uint32_t>(at);
            job.counts[p * l.strips + k] =
                static_cast<std::uint32_t>(last ? last_bytes : l.strip_bytes);
        }
    }
}

// Reports under the job's name; the number is for formats that hold a %d. Callers here ignore the
// result and return false themselves.
std::int32_t fail(const TiffJob& job, const char* format, std::int64_t number) {
    kvrxr_error(format, job.name, static_cast<int>(number));
    return -1;
}

bool allocate_buffers(TiffJob& job) {
    const tiff_options& o = *job.options;
    const TiffLayout& l = job.layout;
    const bool planar = o.planar == 2;
    // One byte a dot. A chunky row needs the dots of all its samples at once; planar rows pass
    // through one plane at a time.
    job.scanline = allocate<std::uint8_t>(std::int64_t{o.width} * (planar ? 1 : o.samples));
    if (!job.scanline) {
        fail(job, "%s : can't allocate memory for scanline buffer.\n", 0);
        return false;
    }
    // Holds one full strip of every plane, planes strip_bytes apart, so that all planes of a strip
    // are packed before any is written.
    job.work = allocate<std::uint8_t>(l.plane_count * l.strip_bytes);
    if (!job.work) {
        fail(job, "%s : can't allocate memory for work buffer.\n", 0);
        return false;
    }
    job.point = allocate<std::uint8_t>(kTiffEntries * 12 + tag_data_size(l) + kHeadPartAlloc);
    job.offsets = allocate<std::uint32_t>(l.n);
    job.counts = allocate<std::uint32_t>(l.n);
    if (!job.point || !job.offsets || !job.counts) {
        fail(job, "%s : can't allocate memory for point buffer.\n", 0);
        return false;
    }
    // Room for the worst code of a strip, so that no valid bitmap is refused; four times the
    // strip for a caller's coder.
    const std::int64_t strip_dots = l.strip_bytes * 8;
    const std::int64_t room = std::max<std::int64_t>(
        4 * l.strip_bytes,
        static_cast<std::int64_t>(ccittrle_bound(static_cast<std::uint64_t>(strip_dots))));
    job.compressed = allocate<std::uint8_t>(room);
    if (!job.compressed) {
        fail(job, "%s : can't allocate memory for compress work buffer.\n", 0);
        return false;
    }
    // allocate has already refused anything above the 32-bit signed limit, so the cast loses
    // nothing.
    job.compressed_capacity = static_cast<std::uint32_t>(room);
    return true;
}

// The y resolution decides first: 600 x 600 is FINE, 600 x 300 STANDARD, 300 x 300 FAST.
const char* quality_mode(const tiff_options& o) {
    if (o.y_resolution > 300) {
        return "FINE";
    }
    return o.x_resolution > 300 ? "STANDARD" : "FAST";
}

// The length varies with the digits of the numbers and the paper name, so write_head records the
// real size as pjl_length. The text opens with the universal exit sequence that puts a printer
// into PJL.
std::string pjl_header(const tiff_options& o, const pjl_config& c) {
    const char* paper = paper_table[static_cast<std::uint8_t>(c.paper)];
    std::string s = "\x1B%-12345X@PJL JOB NAME = \"COPY\"\r\n@PJL SET JOB NAME = \"COPY\"\r\n"
                    "@PJL SET COPIES = ";
    s += std::to_string(c.copies);
    s += "\r\n@PJL SET COLLOATE = OFF\r\n@PJL SET QTY = ";
    s += std::to_string(1);
    s += "\r\n@PJL SET TRAY = TRAY1\r\n@PJL SET PAPER= ";
    s += paper;
    s += "\r\n@PJL SET MEDIATYPE = PLAIN\r\n@PJL SET DUPLEX = ";
    s += c.duplex != 0 ? "ON" : "OFF";
    s += "\r\n@PJL SET RESOLUTION = ";
    s += std::to_string(o.x_resolution);
    s += "\r\n@PJL SET DENSITY = 3\r\n@PJL SET COLORBALANCE_R = 3\r\n@PJL SET COLORBALANCE_G = "
         "3\r\n@PJL SET COLORBALANCE_B = 3\r\n@PJL SET AUTOTRAYCHANGE = ON\r\n@PJL SET "
         "QUALITYMODE = ";
    s += quality_mode(o);
    s += "\r\n@PJL SET SMOOTHING = ";
    s += std::to_string(c.smooth);
    s += "\r\n@PJL SET DATAMODE = ";
    s += std::to_string(c.datamode);
    s += "\r\n@PJL SET DRAWMODE = PHOTO\r\n@PJL ENTER LANGUAGE = TIFF\r\n";
    return s;
}

// One row of one-byte dots into bits: 1 bit a dot (its lowest bit) or 2 (its two lowest bits),
// the first dot in the most significant bits.
void pack_row(const std::uint8_t* src, std::uint8_t* dst, std::int64_t width, int bits) {
    // Dots 1, 2, 3, 0 become binary 01101100, 0x6C. In a short last group the unused low bits stay
    // 0, and no source byte past the width is read.
    if (bits == 2) {
        for (std::int64_t x = 0; x < width; x += 4) {
            std::uint8_t byte = 0;
            const std::int64_t n = std::min<std::int64_t>(4, width - x);
            for (std::int64_t k = 0; k < n; ++k) {
                byte = static_cast<std::uint8_t>(byte | ((src[x + k] & 3) << (6 - 2 * k)));
            }
            *dst++ = byte;
        }
        return;
    }
    std::int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const std::uint8_t* s = src + x;
        *dst++ = static_cast<std::uint8_t>(
            ((s[0] & 1) << 7) | ((s[1] & 1) << 6) | ((s[2] & 1) << 5) | ((s[3] & 1) << 4) |
            ((s[4] & 1) << 3) | ((s[5] & 1) << 2) | ((s[6] & 1) << 1) | (s[7] & 1));
    }
    // The remaining 1 to 7 dots fill a byte from the top: with width 10, dots 8 and 9 land in bits
    // 7 and 6 and the rest are 0.
    if (x < width) {
        std::uint8_t byte = 0;
        for (int k = 0; x + k < width; ++k) {
            byte = static_cast<std::uint8_t>(byte | ((src[x + k] & 1) << (7 - k)));
        }
        *dst = byte;
    }
}

// Chunky rows of several samples interleave them, pixel by pixel.
void pack_interleaved(const std::uint8_t* src, std::uint8_t* dst, std::int64_t width, int samples,
                      int bits, std::int64_t bytes_per_row) {
    // The loop below only sets bits, so the row must be cleared of the previous strip's dots
    // first.
    std::memset(dst, 0, static_cast<std::size_t>(bytes_per_row));
    const int mask = bits == 2 ? 3 : 1;
    for (int s = 0; s < samples; ++s) {
        const std::uint8_t* plane = src + s * width;
        for (std::int64_t x = 0; x < width; ++x) {
            // With 4 samples of 2 bits, sample 1 of pixel 1 starts at bit 10: byte 1, shifted left
            // by 8 - 2 - 2 = 4. The position is a multiple of the depth, so a value does not
            // straddle two bytes.
            const std::int64_t bit = (x * samples + s) * bits;
            dst[bit / 8] = static_cast<std::uint8_t>(dst[bit / 8] |
                                                     ((plane[x] & mask) << (8 - bits - bit % 8)));
        }
    }
}

// Seeks to the row absolutely, so the stream's earlier position does not matter. A null plane or a
// row past the buffer's end gives false.
bool read_row(TiffJob& job, int p, std::int64_t y, std::uint8_t* into) {
    const tiff_options& o = *job.options;
    mem_file* source = o.plane[p];
    return ffseek(source, std::int64_t{o.width} * y, 0) >= 0 &&
           ffread(into, 1, static_cast<std::size_t>(o.width), source) ==
               static_cast<std::size_t>(o.width);
}

// Reads and packs row y of every plane into its row of the strip.
bool pack_source_row(TiffJob& job, std::int64_t y) {
    const tiff_options& o = *job.options;
    const TiffLayout& l = job.layout;
    const std::int64_t in_strip = y % o.rows_per_strip;
    if (o.planar == 2) {
        for (int p = 0; p < o.samples; ++p) {
            if (!read_row(job, p, y, job.scanline.get())) {
                return false;
            }
            pack_row(job.scanline.get(),
                     job.work.get() + p * l.strip_bytes + in_strip * l.bytes_per_row, o.width,
                     o.bits);
        }
        return true;
    }
    for (int p = 0; p < o.samples; ++p) {
        // Lays the planes' rows end to end, width bytes apart, the arrangement pack_interleaved
        // reads.
        if (!read_row(job, p, y, job.scanline.get() + std::int64_t{p} * o.width)) {
            return false;
        }
    }
    std::uint8_t* row = job.work.get() + in_strip * l.bytes_per_row;
    if (o.samples == 1) {
        pack_row(job.scanline.get(), row, o.width, o.bits);
    } else {
        pack_interleaved(job.scanline.get(), row, o.width, o.samples, o.bits, l.bytes_per_row);
    }
    return true;
}

// Writes one plane's part of a strip, coded when asked; keeps its place in the lists.
bool write_strip(TiffJob& job, std::int64_t p, std::int64_t k, std::int64_t rows, std::int64_t y,
                 std::int64_t& data_offset) {
    const tiff_options& o = *job.options;
    const TiffLayout& l = job.layout;
    const std::uint8_t* strip = job.work.get() + p * l.strip_bytes;
    // Uses the rows really present, so a short last strip does not carry old rows left in the work
    // buffer.
    const std::int64_t size = l.bytes_per_row * rows;
    // Uncompressed strips leave the lists alone: uncompressed_lists already computed these places,
    // which holds only while write_rows keeps the same order.
    if (o.compression < 2) {
        if (ffwrite(strip, 1, static_cast<std::size_t>(size), o.output) !=
            static_cast<std::size_t>(size)) {
            fail(job, "%s : can't write tiff tag data %d line.\n", y);
            return false;
        }
        return true;
    }
    // The coder is told the dots of one row.
    const std::int64_t row_dots = std::int64_t{o.width} * o.bits * (o.planar == 2 ? 1 : o.samples);
    const coder_input input{strip, static_cast<std::int32_t>(size),
                            static_cast<std::int32_t>(row_dots)};
    const tiff_compressor coder = o.compression == 2 ? VuskccittRLEencode : o.compressor;
    const std::int32_t coded = coder(&input, job.compressed.get(), job.compressed_capacity);
    if (coded < 0) {
        fail(job, "%s : can't write tiff compressing error %d line.\n", y);
        return false;
    }
    // Growth is reported but not refused; the coded strip is still written, since its entry in the
    // directory says it is coded.
    if (coded > size) {
        if (o.planar == 2) {
            kvrxr_error("%s : over none compress image(%d)->(%d) %d line %d plane.\n", job.name,
                        static_cast<int>(size), coded, static_cast<int>(y), static_cast<int>(p));
        } else {
            kvrxr_error("%s : over none compress image(%d)->(%d) %d line.\n", job.name,
                        static_cast<int>(size), coded, static_cast<int>(y));
        }
    }
    if (ffwrite(job.compressed.get(), 1, static_cast<std::size_t>(coded), o.output) !=
        static_cast<std::size_t>(coded)) {
        fail(job, "%s : can't write tiff tag data %d line.\n", y);
        return false;
    }
    // Coded sizes are not known ahead, so the real place replaces the forecast one. data_offset is
    // shared by all planes and strips and must advance in writing order.
    job.offsets[p * l.strips + k] = static_cast<std::uint32_t>(data_offset);
    job.counts[p * l.strips + k] = static_cast<std::uint32_t>(coded);
    data_offset += coded;
    return true;
}

bool write_rows(TiffJob& job) {
    const tiff_options& o = *job.options;
    const TiffLayout& l = job.layout;
    // The same starting point as in uncompressed_lists, again counted from the TIFF header.
    std::int64_t data_offset = kTiffTagDataOffset + tag_data_size(l);
    for (std::int64_t y = 0; y < o.height; ++y) {
        if (!pack_source_row(job, y)) {
            fail(job, "%s : can't read image data line %d\n", y);
            return false;
        }
        const bool last = y == o.height - 1;
        // A strip goes out once its last row is packed or the image ends. With height 100 and 64
        // rows per strip that is after rows 63 and 99, the second time with 36 rows.
        if (y % o.rows_per_strip != o.rows_per_strip - 1 && !last) {
            continue;
        }
        const std::int64_t k = y / o.rows_per_strip;
        const std::int64_t rows = last ? l.last_rows : o.rows_per_strip;
        for (std::int64_t p = 0; p < l.plane_count; ++p) {
            if (!write_strip(job, p, k, rows, y, data_offset)) {
                return false;
            }
        }
    }
    return true;
}

bool write_head(TiffJob& job, const pjl_config* config) {
    const tiff_options& o = *job.options;
    // Mode 1 asks for both PJL head and tail, 2 for the head only, 3 for the tail only (see
    // tiffrender); other values write neither.
    if (config != nullptr && (config->pjlmode == 1 || config->pjlmode == 2)) {
        const std::string pjl = pjl_header(o, *config);
        if (ffwrite(pjl.data(), 1, pjl.size(), o.output) != pjl.size()) {
            fail(job, "%s : can't write pjl data %d line.\n", 0);
            return false;
        }
        job.pjl_length = static_cast<std::int32_t>(pjl.size());
    }
    if (ffwrite(header, 1, kTiffHeaderSize, o.output) != kTiffHeaderSize) {
        fail(job, "%s : can't write tiff header %d line.\n", 0);
        return false;
    }
    // build_point reads the lists, so they must be filled first. For coded strips they are
    // provisional, but they reserve the right room: the size of the tag data depends on the
    // layout, not on the values.
    uncompressed_lists(job);
    build_point(job);
    if (ffwrite(job.point.get(), 1, kTiffEntries * 12, o.output) != kTiffEntries * 12) {
        fail(job, "%s : can't write tiff tag %d line.\n", 0);
        return false;
    }
    const auto tag_bytes = static_cast<std::size_t>(job.point_bytes - kTiffEntries * 12);
    if (ffwrite(job.point.get() + kTiffEntries * 12, 1, tag_bytes, o.output) != tag_bytes) {
        fail(job, "%s : can't write tiff tag data %d line.\n", 0);
        return false;
    }
    return true;
}

// With coded strips the lists change: write the directory and the tag data again in place.
bool rewrite_lists(TiffJob& job) {
    const tiff_options& o = *job.options;
    // Remembered so that the stream can be put back at the end of the data after the directory is
    // overwritten.
    const std::int32_t end = o.output->position;
    build_point(job);
    const auto bytes = static_cast<std::size_t>(job.point_bytes);
    // The directory starts right after the TIFF header, which itself follows any PJL text. The
    // rebuilt block has the same length as the first, so it does not reach the strips.
    if (ffseek(o.output, job.pjl_length + std::int64_t{kTiffHeaderSize}, 0) < 0 ||
        ffwrite(job.point.get(), 1, bytes, o.output) != bytes) {
        fail(job, "%s : can't write tiff tag data %d line.\n", o.height);
        return false;
    }
    ffseek(o.output, end, 0);
    return true;
}

// Tested before the lock is taken, and refused without a message. Scheme 2 uses the built-in coder
// with strips of one row; higher schemes need the caller's coder and at least 64 rows per strip.
bool refused(const tiff_options& o) {
    return (o.compression > 2 && o.compressor == nullptr) ||
           (o.compression == 2 && o.rows_per_strip != 1) ||
           (o.compression > 2 && o.rows_per_strip < 64);
}

// Must pass before layout_of, which divides by rows_per_strip. The upper limit on compression is
// there because the tag is stored in 16 bits.
bool valid_shape(const TiffJob& job) {
    const tiff_options& o = *job.options;
    if (o.width <= 0 || o.height <= 0 || o.rows_per_strip <= 0) {
        kvrxr_error("%s : tiff image size error width(%d) height(%d) rows(%d).\n", job.name,
                    o.width, o.height, o.rows_per_strip);
        return false;
    }
    if ((o.samples != 1 && o.samples != 4) || (o.bits != 1 && o.bits != 2) ||
        (o.planar != 1 && o.planar != 2) || o.compression > 0xFFFF) {
        kvrxr_error(
            "%s : tiff image format error samples(%d) bits(%d) planar(%d) compression(%d).\n",
            job.name, o.samples, o.bits, o.planar, o.compression);
        return false;
    }
    return true;
}

} // namespace

// Returns the total bytes of output, PJL included, or -1. After a failure part way the output may
// already hold a partial file. The job's buffers are freed on every return path.
std::int32_t tiffrender(const tiff_options* options, const pjl_config* config) {
    if (options == nullptr || refused(*options)) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(tiff_lock());
    TiffJob job;
    job.options = options;
    job.name = options->name != nullptr ? options->name : "zem";
    if (!valid_shape(job)) {
        return -1;
    }
    fill_tiff_data(*options);
    job.layout = layout_of(*options);
    if (!allocate_buffers(job) || !write_head(job, config) || !write_rows(job)) {
        return -1;
    }
    mem_file* out = options->output;
    // The tail is appended at the current position, right after the last strip, so it must come
    // after write_rows.
    if (config != nullptr && (config->pjlmode == 1 || config->pjlmode == 3) &&
        ffwrite(tiff_pjl_tail, 1, kTiffPjlTailSize, out) != kTiffPjlTailSize) {
        fail(job, "%s : can't write image data %d line.\n", options->height);
        return -1;
    }
    // Schemes below 2 keep the directory from write_head, whose forecast offsets and sizes are
    // already exact.
    if (options->compression >= 2 && !rewrite_lists(job)) {
        return -1;
    }
    return out->length;
}

// The input holds width x height bytes, one a dot. The output buffer must have room for 10000
// bytes more than that, because this capacity is assumed, not passed in. Options not set here keep
// the defaults of tiff_options.
std::int32_t tiffconvert(const std::uint8_t* input, std::uint8_t* output, std::int32_t width,
                         std::int32_t height, std::int32_t pjlmode, std::int32_t datamode) {
    const std::int64_t dots = std::int64_t{width} * height;
    if (input == nullptr || output == nullptr) {
        return -1;
    }
    // Both capacities must fit 32 bits, so the largest accepted image has 2147473647 dots. The
    // product itself is made in 64 bits.
    if (width <= 0 || height <= 0 || dots + 10000 > kStreamMax) {
        kvrxr_error("%s : tiff image size error width(%d) height(%d) rows(%d).\n", "zem", width,
                    height, 1);
        return -1;
    }
    mem_file in;
    in.base = const_cast<std::uint8_t*>(input); // read only
    in.capacity = static_cast<std::int32_t>(dots);
    mem_file out;
    out.base = output;
    out.capacity = static_cast<std::int32_t>(dots + 10000);
    tiff_options options;
    options.name = "zem";
    options.width = width;
    options.height = height;
    options.plane[0] = &in;
    options.output = &out;
    const pjl_config config{pjlmode, 31, 1, 0, datamode, 0};
    if (tiffrender(&options, &config) < 0) {
        return -1;
    }
    return out.length;
}

} // namespace zem
