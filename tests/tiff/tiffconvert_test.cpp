/*
 * Turns small bitmaps into TIFF files, with or without PJL text around them, and judges the result
 * in three ways: libtiff reads the pixels back, fixed bytes are compared, and le16, le32 and entry
 * pick the directory apart by hand. convert goes through tiffconvert, which takes plain buffers;
 * render and render_bitmap go through tiffrender, which takes options and memory streams.
 * strip_pjl has to remove the framing before a job can be read as a TIFF. Refused images are
 * checked by their result, by the output left empty and by the text ErrorCapture collects.
 */
#include "engine/tiffconvert.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace zem {
namespace {

using test::Bytes;

// The last line of the PJL header; the TIFF starts right after it.
constexpr char kPjlEnd[] = "@PJL ENTER LANGUAGE = TIFF\r\n";

// Captures the engine's error stream for one scope.
class ErrorCapture {
public:
    // Both members are set before the body runs, so the old stream is remembered before it is
    // replaced.
    ErrorCapture() : file_(std::tmpfile()), old_(kvrxr_error_stream()) {
        kvrxr_set_error_stream(file_);
    }
    ~ErrorCapture() {
        // The old stream goes back first, so that the engine isn't left holding a closed file.
        kvrxr_set_error_stream(old_);
        std::fclose(file_);
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    std::string text() {
        // Flushed and read from the start on each call, so a second call returns the full text
        // again.
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            s += static_cast<char>(c);
        }
        return s;
    }

private:
    std::FILE* file_;
    std::FILE* old_;
};

// The shapes of run the coder meets: random sets about one dot in three, alternating changes at
// each dot, stripes uses bands of 37 dots that swap colour from row to row, and blank has no ink.
enum class Pattern { random, alternating, stripes, blank };

// Source bytes that test the ink rule: odd bytes are ink, even ones (0x02, 0xFE) are not.
Bytes bitmap(std::int32_t width, std::int32_t height, Pattern pattern, unsigned seed = 1) {
    // Widened before the multiplication, so the product isn't formed in 32 bits.
    Bytes dots(static_cast<std::size_t>(width) * height);
    std::mt19937 rng(seed);
    const std::uint8_t ink[] = {0x01, 0xFF, 0x03, 0x81};
    const std::uint8_t paper[] = {0x00, 0x02, 0xFE, 0x80};
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const std::size_t x = i % static_cast<std::size_t>(width);
        bool on = false;
        switch (pattern) {
        case Pattern::random:
            on = rng() % 3 == 0;
            break;
        case Pattern::alternating:
            // Column 0 is white, so an image one dot wide comes out all white.
            on = x % 2 == 1;
            break;
        case Pattern::stripes:
            on = (x / 37 + i / static_cast<std::size_t>(width)) % 2 == 0;
            break;
        case Pattern::blank:
            break;
        }
        // The index picks among four bytes of the same meaning, so a coder that tested for nonzero
        // instead of the lowest bit would fail.
        dots[i] = on ? ink[i % 4] : paper[i % 4];
    }
    return dots;
}

Bytes convert(const Bytes& dots, std::int32_t width, std::int32_t height, std::int32_t pjlmode,
              std::int32_t datamode = 86) {
    // The source size plus 10000 is the capacity tiffconvert relies on, as it is never told how
    // large the output is.
    Bytes out(dots.size() + 10000);
    const std::int32_t n = tiffconvert(dots.data(), out.data(), width, height, pjlmode, datamode);
    if (n < 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The TIFF inside a PJL job: after the header's last line, before the tail.
Bytes strip_pjl(const Bytes& job, std::int32_t pjlmode) {
    auto begin = job.begin();
    auto end = job.end();
    // Modes 1 and 2 carry the header and modes 1 and 3 the tail, so mode 0 passes through
    // unchanged. If an expected part isn't found the result is empty, which the callers then
    // report as a mismatch or an unreadable file.
    if (pjlmode == 1 || pjlmode == 2) {
        const std::string text(job.begin(), job.end());
        const std::size_t at = text.find(kPjlEnd);
        if (at == std::string::npos) {
            return {};
        }
        // sizeof counts the closing null of the array, which isn't in the job.
        begin += static_cast<std::ptrdiff_t>(at + sizeof kPjlEnd - 1);
    }
    if (pjlmode == 1 || pjlmode == 3) {
        // The size is tested first, or the iterator could step back before the beginning.
        if (job.size() < kTiffPjlTailSize ||
            std::string(end - kTiffPjlTailSize, end) != tiff_pjl_tail) {
            return {};
        }
        end -= kTiffPjlTailSize;
    }
    return Bytes(begin, end);
}

// Returns nothing because the ASSERT macros need a void function. A failed ASSERT leaves only this
// function, and the calling test goes on.
void expect_pixels(const test::TiffRead& read, const Bytes& dots, std::int32_t width,
                   std::int32_t height) {
    ASSERT_TRUE(read.opened);
    // The message is built only when the check fails, so front() isn't called on an empty list.
    EXPECT_TRUE(read.notices.empty()) << read.notices.front();
    EXPECT_EQ(read.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(read.height, static_cast<std::uint32_t>(height));
    // Guards the row index in the loop below.
    ASSERT_EQ(read.rows.size(), static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const Bytes expected =
            test::pack_expected_row(dots.data() + static_cast<std::size_t>(y) * width, width);
        ASSERT_EQ(read.rows[y], expected) << "row " << y;
    }
}

struct ReadCase {
    std::int32_t width;
    std::int32_t height;
    Pattern pattern;
};

// Chosen for the edges: widths that end inside a byte, a single dot, a single row, and 70000 dots,
// which no 16-bit field can hold.
const ReadCase kReadCases[] = {
    {16, 2, Pattern::random},     {17, 1, Pattern::random},     {1728, 100, Pattern::random},
    {70000, 1, Pattern::random},  {8, 1, Pattern::alternating}, {16, 2, Pattern::alternating},
    {1, 3, Pattern::alternating}, {1728, 20, Pattern::stripes}, {5, 4, Pattern::blank},
};

TEST(TiffConvert, LibtiffReadsEveryPjlModeWithoutAWarning) {
    for (const ReadCase& c : kReadCases) {
        const Bytes dots = bitmap(c.width, c.height, c.pattern);
        // The mode 0 file is the reference for the framed ones: once its PJL text is removed, each
        // must match it byte for byte.
        const Bytes bare = convert(dots, c.width, c.height, 0);
        for (std::int32_t mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " mode " +
                         std::to_string(mode));
            const Bytes job = convert(dots, c.width, c.height, mode);
            ASSERT_FALSE(job.empty());
            const Bytes tiff = strip_pjl(job, mode);
            // Offsets count from the TIFF header, so the framing changes nothing inside.
            EXPECT_EQ(tiff, bare);
            const test::TiffRead read = test::read_tiff(tiff);
            expect_pixels(read, dots, c.width, c.height);
            // In TIFF, compression 2 is the CCITT run-length code and photometric 0 means that
            // white is stored as 0.
            EXPECT_EQ(read.compression, 2);
            EXPECT_EQ(read.photometric, 0);
            EXPECT_FLOAT_EQ(read.x_resolution, 600.0f);
        }
    }
}

// The options come in by value, so setting the output here doesn't touch the caller's copy.
std::int32_t render(tiff_options options, mem_file& out, const pjl_config* config = nullptr) {
    options.output = &out;
    return tiffrender(&options, config);
}

// The return value next to the bytes the stream really holds, so a test can tell a refusal that
// wrote nothing from one that stopped halfway.
struct Rendered {
    std::int32_t result;
    Bytes bytes;
};

Rendered render_bitmap(tiff_options options, const Bytes& dots, std::size_t capacity) {
    Bytes buffer(capacity);
    mem_file in;
    // mem_file has a pointer to non-const data for reading and writing alike, hence the cast.
    in.base = const_cast<std::uint8_t*>(dots.data());
    in.capacity = static_cast<std::int32_t>(dots.size());
    mem_file out;
    out.base = buffer.data();
    out.capacity = static_cast<std::int32_t>(capacity);
    options.plane[0] = &in;
    const std::int32_t r = render(options, out);
    // Cut to the stream's length and not to the result, which is -1 after a failure.
    buffer.resize(static_cast<std::size_t>(out.length));
    return {r, buffer};
}

TEST(TiffRender, LibtiffReadsUncompressedStripsOfManyRowsInEveryPjlMode) {
    struct Case {
        std::int32_t width, height, rows_per_strip;
    };
    // 100 rows in strips of 7 make 14 full strips and a last one of 2 rows. The 33 x 10 image is
    // tried with one strip of exactly its height and with a strip height of 64, well beyond it.
    for (const Case c : {Case{16, 2, 1}, Case{17, 1, 1}, Case{1728, 100, 7}, Case{70000, 1, 1},
                         Case{33, 10, 10}, Case{33, 10, 64}}) {
        const Bytes dots = bitmap(c.width, c.height, Pattern::random, 3);
        for (std::int32_t mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " / " +
                         std::to_string(c.rows_per_strip) + " mode " + std::to_string(mode));
            tiff_options o;
            o.compression = 1;
            o.rows_per_strip = c.rows_per_strip;
            o.width = c.width;
            o.height = c.height;
            Bytes buffer(dots.size() + 10000);
            mem_file in;
            in.base = const_cast<std::uint8_t*>(dots.data());
            in.capacity = static_cast<std::int32_t>(dots.size());
            mem_file out;
            out.base = buffer.data();
            out.capacity = static_cast<std::int32_t>(buffer.size());
            o.plane[0] = &in;
            // The first value is the PJL mode and the second the paper id, here 31.
            const pjl_config config{mode, 31, 1, 0, 86, 0};
            ASSERT_GT(render(o, out, &config), 0);
            buffer.resize(static_cast<std::size_t>(out.length));
            const test::TiffRead read = test::read_tiff(strip_pjl(buffer, mode));
            expect_pixels(read, dots, c.width, c.height);
            EXPECT_EQ(read.compression, 1);
        }
    }
}

// A 16 x 2 image: a white row, then eight black dots and eight white ones.
TEST(TiffConvert, GoldenBytesOfATwoRowImage) {
    Bytes dots(32, 0x00);
    // Index 16 is the start of the second row, so only its first eight dots are black.
    std::fill(dots.begin() + 16, dots.begin() + 24, 0xFF);
    // The offsets add up from the layout: 8 header bytes, 2 for the entry count and 14 entries of
    // 12 bytes reach 178. The next-directory field takes 4, so the offset list starts at 182, the
    // count list at 190, the two resolutions at 198 and 206, and the strips at 214. The first
    // strip is 3 bytes long, so the second starts at 217.
    const Bytes expected = {
        0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0E, 0x00,             // header
        0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, // width 16
        0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // height 2
        0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // 1 bit
        0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // run-length
        0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // white is 0
        0x11, 0x01, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB6, 0x00, 0x00, 0x00, // offsets at 182
        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // orientation
        0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // 1 sample
        0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // 1 row a strip
        0x17, 0x01, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x00, // counts at 190
        0x1A, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC6, 0x00, 0x00, 0x00, // x at 198
        0x1B, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xCE, 0x00, 0x00, 0x00, // y at 206
        0x1C, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // chunky
        0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // inch
        0x00, 0x00, 0x00, 0x00,                                                 // last directory
        0xD6, 0x00, 0x00, 0x00, 0xD9, 0x00, 0x00, 0x00, // strips at 214 and 217
        0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, // of 3 and 4 bytes
        0x00, 0x00, 0x00, 0x4B, 0x00, 0x00, 0x20, 0x00, // 600 x 2^21 / 2^21
        0x00, 0x00, 0x00, 0x4B, 0x00, 0x00, 0x20, 0x00, //
        0xA8, 0x00, 0x40,                               // white 16, EOL
        0x35, 0x16, 0x60, 0x02,                         // white 0, black 8, white 8, EOL
    };
    EXPECT_EQ(convert(dots, 16, 2, 0), expected);
}

// Reads the 32-bit little-endian value at a byte offset.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    // The top byte is widened first, because a shift by 24 as a signed int could run into the sign
    // bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The directory entry of a tag: {type, count, value}.
struct Entry {
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};
Entry entry(const Bytes& tiff, std::uint16_t tag) {
    // The files hold 14 entries. They start at 10, after the 8-byte header and the 2-byte entry
    // count, and each takes 12 bytes, so the third one starts at 34.
    for (int i = 0; i < 14; ++i) {
        const std::size_t at = 10 + 12 * static_cast<std::size_t>(i);
        if (le16(tiff, at) == tag) {
            // The last field holds the value itself if it fits in 4 bytes, and otherwise the
            // offset where the values lie. A 16-bit value reads correctly as 32 bits because the
            // two bytes after it are 0.
            return {le16(tiff, at + 2), le32(tiff, at + 4), le32(tiff, at + 8)};
        }
    }
    // A tag that isn't there gives a type of 0, which no real entry has.
    return {0, 0, 0};
}

TEST(TiffConvert, OneStripStandsInlineInItsEntries) {
    const Bytes dots = bitmap(17, 1, Pattern::random);
    const Bytes tiff = convert(dots, 17, 1, 0);
    ASSERT_FALSE(tiff.empty());
    // With two or more strips this field points to a list. A single offset fits in the entry, so
    // the list disappears and the later data moves forward.
    const Entry offsets = entry(tiff, 0x111);
    const Entry counts = entry(tiff, 0x117);
    EXPECT_EQ(offsets.type, 4);
    EXPECT_EQ(offsets.count, 1u);
    EXPECT_EQ(counts.count, 1u);
    // Tag data: no next directory, two rationals; the strip follows at 178 + 20.
    EXPECT_EQ(offsets.value, 198u);
    // The strip is the last thing in the file, so it runs from 198 to the end.
    EXPECT_EQ(counts.value, tiff.size() - 198);
    // The resolutions come right after the 4-byte next-directory field at 178.
    EXPECT_EQ(entry(tiff, 0x11A).value, 182u);
}

TEST(TiffConvert, SizesBeyondSixteenBitsAreLong) {
    const Bytes dots = bitmap(70000, 1, Pattern::stripes);
    const Bytes tiff = convert(dots, 70000, 1, 0);
    ASSERT_FALSE(tiff.empty());
    const Entry width = entry(tiff, 0x100);
    // Type 4 is a 32-bit value and type 3 a 16-bit one. 70000 is above 65535 and needs the first,
    // while the height of 1 keeps the second.
    EXPECT_EQ(width.type, 4);
    EXPECT_EQ(width.value, 70000u);
    EXPECT_EQ(entry(tiff, 0x101).type, 3);
}

TEST(TiffConvert, PjlHeaderOfTheDocumentedJob) {
    const Bytes dots = bitmap(16, 2, Pattern::random);
    const Bytes job = convert(dots, 16, 2, 1, 86);
    const std::string expected_head =
        "\x1B%-12345X@PJL JOB NAME = \"COPY\"\r\n@PJL SET JOB NAME = \"COPY\"\r\n"
        "@PJL SET COPIES = 1\r\n@PJL SET COLLOATE = OFF\r\n@PJL SET QTY = 1\r\n"
        "@PJL SET TRAY = TRAY1\r\n@PJL SET PAPER= CUSTOM-LONG\r\n@PJL SET MEDIATYPE = PLAIN\r\n"
        "@PJL SET DUPLEX = OFF\r\n@PJL SET RESOLUTION = 600\r\n@PJL SET DENSITY = 3\r\n"
        "@PJL SET COLORBALANCE_R = 3\r\n@PJL SET COLORBALANCE_G = 3\r\n"
        "@PJL SET COLORBALANCE_B = 3\r\n@PJL SET AUTOTRAYCHANGE = ON\r\n"
        "@PJL SET QUALITYMODE = FINE\r\n@PJL SET SMOOTHING = 0\r\n@PJL SET DATAMODE = 86\r\n"
        "@PJL SET DRAWMODE = PHOTO\r\n@PJL ENTER LANGUAGE = TIFF\r\n";
    // The fixed texts are 500 bytes; the values add 1, 1, 11, 3, 3, 4, 1 and 2.
    ASSERT_EQ(expected_head.size(), 500u + 26u);
    // Keeps the iterators at 526 below inside the job.
    ASSERT_GT(job.size(), expected_head.size());
    EXPECT_EQ(std::string(job.begin(), job.begin() + 526), expected_head);
    EXPECT_EQ(std::string(job.end() - 33, job.end()), "\x1B%-12345X@PJL EOJ NAME = \"COPY\"\r\n");
    // The rewritten lists land at the header's length + 178.
    const Bytes bare = convert(dots, 16, 2, 0);
    // These 36 bytes are the next-directory field, the two lists and the resolutions.
    EXPECT_EQ(Bytes(job.begin() + 526 + 178, job.begin() + 526 + 214),
              Bytes(bare.begin() + 178, bare.begin() + 214));
    // The first strip is given as 214 and not as 526 + 214 = 740, so the header's length must stay
    // out of the stored offsets.
    EXPECT_EQ(le32(job, 526 + 182), 214u);
}

TEST(TiffRender, QualityModeAndResolutionFollowTheOptions) {
    struct Case {
        std::int32_t x, y;
        const char* quality;
    };
    // Equal resolutions of 600 and above give FINE, 300 gives FAST, and 600 x 300 gives STANDARD,
    // so the quality depends on both directions and not on x alone.
    for (const Case c : {Case{600, 600, "FINE"}, Case{600, 300, "STANDARD"}, Case{300, 300, "FAST"},
                         Case{1200, 1200, "FINE"}, Case{4800, 2400, "FINE"}}) {
        SCOPED_TRACE(c.x);
        const Bytes dots = bitmap(16, 2, Pattern::random);
        tiff_options o;
        o.width = 16;
        o.height = 2;
        o.x_resolution = c.x;
        o.y_resolution = c.y;
        Bytes buffer(20000);
        mem_file in;
        in.base = const_cast<std::uint8_t*>(dots.data());
        in.capacity = 32;
        mem_file out;
        out.base = buffer.data();
        out.capacity = 20000;
        o.plane[0] = &in;
        // Mode 2 writes the header without the tail, and strip_pjl below has to be given the same
        // mode. Paper 159 and 3 copies show up again in the text that is searched.
        const pjl_config config{2, 159, 3, 1, 7, 1};
        ASSERT_GT(render(o, out, &config), 0);
        buffer.resize(static_cast<std::size_t>(out.length));
        const std::string text(buffer.begin(), buffer.end());
        EXPECT_NE(text.find("QUALITYMODE = " + std::string(c.quality) + "\r\n"), std::string::npos);
        EXPECT_NE(text.find("RESOLUTION = " + std::to_string(c.x) + "\r\n"), std::string::npos);
        // The line end in the pattern keeps CUSTOM-LONG from passing as CUSTOM.
        EXPECT_NE(text.find("PAPER= CUSTOM\r\n@PJL SET MEDIATYPE"), std::string::npos);
        EXPECT_NE(text.find("COPIES = 3\r\n"), std::string::npos);
        EXPECT_NE(text.find("DUPLEX = ON\r\n"), std::string::npos);
        const test::TiffRead read = test::read_tiff(strip_pjl(buffer, 2));
        expect_pixels(read, dots, 16, 2);
        // Above 1023 dpi the numerator no longer fits a signed 32-bit value.
        EXPECT_FLOAT_EQ(read.x_resolution, static_cast<float>(c.x));
        EXPECT_FLOAT_EQ(read.y_resolution, static_cast<float>(c.y));
    }
}

TEST(TiffPaperTable, NamesByPaperId) {
    // Several ids come in pairs that lie 128 apart, such as 5 for A4-LONG and 133 for A4. The
    // names don't always differ by the suffix alone, as 48 and 176 show, so one can't be derived
    // from the other. Ids without a paper give Unknown and not a null pointer.
    const std::pair<int, const char*> rows[] = {
        {0, "Unknown"},     {5, "A4-LONG"},          {133, "A4"},          {31, "CUSTOM-LONG"},
        {159, "CUSTOM"},    {25, "268x388-LONG"},    {153, "268x288"},     {48, "12x11H-LONG"},
        {176, "12x14H"},    {67, "K16K-LONG"},       {195, "K16"},         {46, "Unknown"},
        {97, "841mmRoll"},  {110, "182mmRoll"},      {225, "36inchRoll"},  {231, "Unknown"},
        {238, "8inchRoll"}, {114, "JISENVFOREIGN4"}, {244, "JISENVLONG4"}, {85, "DL-LONG"},
        {213, "DL"},        {255, "Unknown"},
    };
    for (const auto& [id, name] : rows) {
        EXPECT_STREQ(paper_table[id], name) << id;
    }
}

TEST(TiffRender, RefusesOptionsItCannotWriteAndWritesNothing) {
    const Bytes dots = bitmap(16, 2, Pattern::random);
    struct Case {
        const char* name;
        std::int32_t compression, rows_per_strip;
        tiff_compressor coder;
    };
    auto copy_coder = [](const coder_input*, std::uint8_t*, std::uint32_t) -> std::int32_t {
        return 0;
    };
    // Code 2 is refused with two rows in a strip. Code 3 needs a coder from the caller and strips
    // of 64 rows, so the second case lacks only the coder and the third is only one row short. The
    // unary plus turns the lambda into the plain function pointer the options hold.
    for (const Case c : {Case{"run-length with two rows", 2, 2, nullptr},
                         Case{"code 3 without a coder", 3, 64, nullptr},
                         Case{"code 3 with short strips", 3, 63, +copy_coder}}) {
        SCOPED_TRACE(c.name);
        tiff_options o;
        o.width = 16;
        o.height = 2;
        o.compression = c.compression;
        o.rows_per_strip = c.rows_per_strip;
        o.compressor = c.coder;
        const Rendered r = render_bitmap(o, dots, 20000);
        EXPECT_EQ(r.result, -1);
        // The refusal has to come before the first byte, PJL text or header, reaches the output.
        EXPECT_TRUE(r.bytes.empty());
    }
    EXPECT_EQ(tiffrender(nullptr, nullptr), -1);
}

TEST(TiffRender, RefusesShapesThatCannotBeWrittenWithAMessage) {
    struct Case {
        const char* name;
        std::int32_t width, height, rows_per_strip;
        std::uint8_t samples, bits;
        const char* message;
    };
    // More than the largest image here needs, so a short source can't be what makes a case fail.
    const Bytes dots(64, 0);
    for (const Case c : {Case{"no width", 0, 2, 1, 1, 1, "image size error"},
                         Case{"negative height", 4, -2, 1, 1, 1, "image size error"},
                         Case{"no rows per strip", 4, 2, 0, 1, 1, "image size error"},
                         Case{"three samples", 4, 2, 1, 3, 1, "image format error"},
                         Case{"eight bits", 4, 2, 1, 1, 8, "image format error"}}) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so each case sees only its own message.
        ErrorCapture errors;
        tiff_options o;
        o.compression = 1;
        o.width = c.width;
        o.height = c.height;
        o.rows_per_strip = c.rows_per_strip;
        o.samples = c.samples;
        o.bits = c.bits;
        const Rendered r = render_bitmap(o, dots, 20000);
        EXPECT_EQ(r.result, -1);
        EXPECT_TRUE(r.bytes.empty());
        // Only the start of the message is compared, so whatever follows it is left open.
        EXPECT_NE(errors.text().find(std::string("zem : tiff ") + c.message), std::string::npos);
    }
}

TEST(TiffRender, ASourceRowBeyondItsStreamFails) {
    ErrorCapture errors;
    const Bytes dots(16 * 2 - 1, 0); // one byte short of the second row
    tiff_options o;
    // The name in the options replaces zem at the start of the message.
    o.name = "zemtest";
    o.compression = 1;
    o.width = 16;
    o.height = 2;
    const Rendered r = render_bitmap(o, dots, 20000);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(errors.text(), "zemtest : can't read image data line 1\n");
}

TEST(TiffRender, CallersCoderCodesEachStrip) {
    // The coder is passed as a plain function pointer, so its lambda can't capture anything and
    // has to reach this list through static storage.
    static std::vector<std::int32_t> seen;
    // A static list outlives the test, so it is emptied in case the test runs again in the same
    // process.
    seen.clear();
    auto coder = [](const coder_input* in, std::uint8_t* out, std::uint32_t cap) -> std::int32_t {
        seen.push_back(in->size);
        seen.push_back(in->dots);
        if (cap < 3) {
            return -1;
        }
        out[0] = 0xC0;
        out[1] = 0xDE;
        // Two numbers are noted in each call, so this byte is 2 in the first strip and 4 in the
        // second. The last check uses it to prove the order of the strips.
        out[2] = static_cast<std::uint8_t>(seen.size());
        return 3;
    };
    const Bytes dots = bitmap(20, 100, Pattern::random);
    tiff_options o;
    o.width = 20;
    o.height = 100;
    o.compression = 7;
    o.rows_per_strip = 64;
    o.compressor = +coder;
    const Rendered r = render_bitmap(o, dots, 20000);
    ASSERT_GT(r.result, 0);
    // Two strips: 64 rows of 3 bytes, then the last 36 rows; 20 dots a row.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{192, 20, 108, 20}));
    const std::uint32_t lists = entry(r.bytes, 0x111).value;
    // The 36 bytes after the directory are the next-directory field, two lists of two values and
    // the two resolutions.
    EXPECT_EQ(le32(r.bytes, lists), 178u + 36u);
    // Strips follow each other without a gap, so the second starts after the 3 bytes the coder
    // reported for the first.
    EXPECT_EQ(le32(r.bytes, lists + 4), 178u + 36u + 3u);
    EXPECT_EQ(le32(r.bytes, entry(r.bytes, 0x117).value), 3u);
    EXPECT_EQ(Bytes(r.bytes.end() - 6, r.bytes.end()), (Bytes{0xC0, 0xDE, 2, 0xC0, 0xDE, 4}));
}

TEST(TiffRender, CoderFailureEndsTheImage) {
    ErrorCapture errors;
    auto coder = [](const coder_input*, std::uint8_t*, std::uint32_t) -> std::int32_t {
        return -5;
    };
    const Bytes dots = bitmap(20, 64, Pattern::random);
    tiff_options o;
    o.width = 20;
    o.height = 64;
    o.compression = 3;
    o.rows_per_strip = 64;
    o.compressor = +coder;
    // A coder may fail with a negative value of its own, here -5, and the caller still gets -1.
    EXPECT_EQ(render_bitmap(o, dots, 20000).result, -1);
    EXPECT_NE(errors.text().find("zem : can't write tiff compressing error"), std::string::npos);
}

TEST(TiffConvert, NarrowTallImagesThatDoNotFitAreRefused) {
    ErrorCapture errors;
    const Bytes dots = bitmap(1, 5000, Pattern::alternating);
    // Exactly the documented capacity: a sanitizer sees any write beyond it.
    Bytes out(dots.size() + 10000);
    // The two lists need 5000 x 8 = 40000 bytes, but the buffer has 5000 + 10000.
    EXPECT_EQ(tiffconvert(dots.data(), out.data(), 1, 5000, 1, 0), -1);
    // The strip lists alone (8 bytes a row) pass the buffer.
    EXPECT_EQ(errors.text(), "zem : can't write tiff tag data 0 line.\n");
}

TEST(TiffRender, TheDocumentedCapacitySufficesForTheWorstRows) {
    for (std::int32_t width : {1, 2, 7, 8, 9, 47, 48, 49}) {
        SCOPED_TRACE(width);
        const std::int32_t height = 300;
        for (Pattern p : {Pattern::alternating, Pattern::random}) {
            Bytes dots = bitmap(width, height, p, static_cast<unsigned>(width));
            // Rows that start black cost a white run of 0 first.
            for (std::int32_t y = 0; y < height; y += 2) {
                // A white run of 0 costs 8 bits, so the even rows come out longer than the pattern
                // alone would make them.
                dots[static_cast<std::size_t>(y) * width] = 0xFF;
            }
            // Allows 12 bytes a row plus three quarters of a byte for each dot, and 1024 for the
            // rest. The 12 include the row's two list entries of 4 bytes each.
            const std::size_t bound =
                static_cast<std::size_t>(height) * (12 + (3 * width + 3) / 4) + 1024;
            tiff_options o;
            o.width = width;
            o.height = height;
            mem_file in;
            in.base = dots.data();
            in.capacity = static_cast<std::int32_t>(dots.size());
            Bytes buffer(bound);
            mem_file out;
            out.base = buffer.data();
            out.capacity = static_cast<std::int32_t>(bound);
            o.plane[0] = &in;
            const pjl_config config{1, 31, 1, 0, 2147483647, 0};
            ASSERT_GT(render(o, out, &config), 0);
            buffer.resize(static_cast<std::size_t>(out.length));
            expect_pixels(test::read_tiff(strip_pjl(buffer, 1)), dots, width, height);
            // From 48 dots on, the row allowance is no larger than the source row: 12 + 147 / 4 is
            // 48 at width 48, while width 47 also needs 48. Below that a tall image can outgrow
            // the source size plus 10000, so the check is left out.
            if (width >= 48) {
                EXPECT_LE(buffer.size(), dots.size() + 10000);
            }
        }
    }
}

TEST(TiffConvert, RefusesSizesThatCannotBeBuffered) {
    ErrorCapture errors;
    // One byte is enough as a source, because each call must be refused before a dot is read.
    std::uint8_t byte = 0;
    std::uint8_t out[16] = {};
    EXPECT_EQ(tiffconvert(&byte, out, 0, 1, 0, 0), -1);
    EXPECT_EQ(tiffconvert(&byte, out, 1, -1, 0, 0), -1);
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a size formed that way would look
    // small enough.
    EXPECT_EQ(tiffconvert(&byte, out, 65536, 65536, 0, 0), -1);
    EXPECT_EQ(tiffconvert(nullptr, out, 1, 1, 0, 0), -1);
    EXPECT_NE(errors.text().find("zem : tiff image size error width(65536) height(65536)"),
              std::string::npos);
}

TEST(TiffRender, PlanarFourSamplesReadBack) {
    const std::int32_t width = 19;
    const std::int32_t height = 5;
    std::vector<Bytes> planes;
    // Sized in advance, because the options keep pointers to these elements and a growing vector
    // would move them.
    std::vector<mem_file> files(4);
    tiff_options o;
    o.samples = 4;
    o.planar = 2;
    o.compression = 1;
    o.rows_per_strip = 2;
    o.width = width;
    o.height = height;
    for (int p = 0; p < 4; ++p) {
        // Each plane has its own seed, so planes that were swapped or repeated don't match.
        planes.push_back(bitmap(width, height, Pattern::random, 40 + p));
    }
    for (int p = 0; p < 4; ++p) {
        files[p].base = planes[p].data();
        files[p].capacity = width * height;
        o.plane[p] = &files[p];
    }
    Bytes buffer(4000);
    mem_file out;
    out.base = buffer.data();
    out.capacity = 4000;
    ASSERT_GT(render(o, out), 0);
    buffer.resize(static_cast<std::size_t>(out.length));
    const test::TiffRead read = test::read_tiff(buffer);
    ASSERT_TRUE(read.opened);
    EXPECT_TRUE(read.notices.empty()) << read.notices.front();
    EXPECT_EQ(read.samples, 4);
    // Photometric 5 is TIFF's value for separated inks.
    EXPECT_EQ(read.photometric, 5);
    // Every plane's strips lie where the lists say.
    const std::uint32_t offsets = entry(buffer, 0x111).value;
    const std::uint32_t counts = entry(buffer, 0x117).value;
    // Five rows in strips of two give 3 strips for each plane, 12 for the four planes.
    ASSERT_EQ(entry(buffer, 0x111).count, 12u);
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 3; ++k) {
            // The lists run plane by plane: strip 1 of plane 2 is entry 7. read_tiff returns only
            // the first sample, so the strips of the other planes have to be located and compared
            // here.
            const std::size_t i = static_cast<std::size_t>(p * 3 + k);
            const std::uint32_t at = le32(buffer, offsets + 4 * i);
            const std::uint32_t size = le32(buffer, counts + 4 * i);
            // The third strip holds only the fifth row.
            const int rows = k == 2 ? 1 : 2;
            // A row of 19 dots takes 3 bytes.
            ASSERT_EQ(size, 3u * rows);
            for (int r = 0; r < rows; ++r) {
                const std::size_t y = static_cast<std::size_t>(k * 2 + r);
                EXPECT_EQ(Bytes(buffer.begin() + at + 3 * r, buffer.begin() + at + 3 * r + 3),
                          test::pack_expected_row(planes[p].data() + y * width, width))
                    << "plane " << p << " row " << y;
            }
        }
    }
}

TEST(TiffRender, TwoBitSamplesPackFourDotsAByte) {
    const Bytes dots = {0x03, 0x02, 0x01, 0x00, 0xFF, 0xFE};
    tiff_options o;
    o.bits = 2;
    o.compression = 1;
    o.width = 6;
    o.height = 1;
    const Rendered r = render_bitmap(o, dots, 1000);
    ASSERT_GT(r.result, 0);
    // The low two bits of each source byte are packed with the first dot on top: 3, 2, 1, 0 make
    // 11 10 01 00, or 0xE4. 0xFF and 0xFE leave 3 and 2, and the zero padding makes the last byte
    // 0xE0.
    EXPECT_EQ(Bytes(r.bytes.end() - 2, r.bytes.end()), (Bytes{0xE4, 0xE0}));
    EXPECT_EQ(entry(r.bytes, 0x102).value, 2u);
}

// libtiff writes the same run codes without an EOL, so the two streams have to agree up to the
// point where ours begins. This checks the code tables against a second implementation.
TEST(TiffCcitt, StripsAgreeWithLibtiffUpToOurEol) {
    std::mt19937 rng(9);
    for (std::uint32_t width : {1u, 2u, 8u, 13u, 64u, 100u, 1728u, 2600u, 5000u}) {
        for (int density : {0, 2, 30, 50, 90, 100}) {
            SCOPED_TRACE(std::to_string(width) + " dots at " + std::to_string(density) + "%");
            Bytes dots(width);
            for (auto& d : dots) {
                // Density 0 gives a single white run and 100 an all-black row, which opens with a
                // white run of 0.
                d = static_cast<int>(rng() % 100) < density ? 1 : 0;
            }
            const Bytes row = test::pack_expected_row(dots.data(), width);
            const Bytes theirs = test::libtiff_ccittrle(row, width);
            ASSERT_FALSE(theirs.empty());
            Bytes ours(ccittrle_bound(width));
            const coder_input in{row.data(), static_cast<std::int32_t>(row.size()),
                                 static_cast<std::int32_t>(width)};
            const std::int32_t n =
                VuskccittRLEencode(&in, ours.data(), static_cast<std::uint32_t>(ours.size()));
            ASSERT_GT(n, 0);
            ours.resize(static_cast<std::size_t>(n));
            // Our stream is theirs with the EOL where their byte pad begins: find the EOL by
            // its closing 1 bit, then compare everything before it bit for bit.
            auto bit = [](const Bytes& b, std::size_t i) { return (b[i / 8] >> (7 - i % 8)) & 1; };
            // Counted in bits and moved back over the zero pad, so it ends one past the closing 1
            // bit. For 64 white dots it stops at 25, which puts the start of the EOL at 13.
            std::size_t last = ours.size() * 8;
            while (last > 0 && bit(ours, last - 1) == 0) {
                --last;
            }
            // Without 12 bits the subtraction below would wrap around.
            ASSERT_GE(last, 12u);
            const std::size_t eol = last - 12;
            for (std::size_t i = eol; i < last - 1; ++i) {
                ASSERT_EQ(bit(ours, i), 0) << "EOL bit " << i;
            }
            // Each stream is rounded up to whole bytes on its own: in that example libtiff needs 2
            // bytes for 13 bits and ours 4 bytes for 25.
            EXPECT_EQ(theirs.size(), (eol + 7) / 8);
            EXPECT_EQ(ours.size(), (last + 7) / 8);
            for (std::size_t i = 0; i < theirs.size() * 8; ++i) {
                // Past the start of our EOL, libtiff's stream has only its own pad, and those bits
                // must be 0.
                const int mine = i < eol ? bit(ours, i) : 0;
                ASSERT_EQ(bit(theirs, i), mine) << "bit " << i;
            }
        }
    }
}

} // namespace
} // namespace zem
