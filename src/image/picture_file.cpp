/*
 * Recognises a picture file by its first bytes and reads its size, and for some kinds its alpha
 * and orientation, without decoding pixels. readHeader matches the signature and passes the whole
 * file to one reader, which relies on that match for the first bytes it touches. The readers
 * return through sized, which refuses a zero side, or through refused, which carries the reason.
 * The byte-order helpers check no bounds, so a length test has to come before their use.
 */
#include "image/picture_file.hpp"

#include <cstring>
#include <string_view>

namespace zem::picture_file {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be16(Bytes b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}
std::uint32_t be32(Bytes b, std::size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le16(Bytes b, std::size_t at) {
    return std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint32_t le24(Bytes b, std::size_t at) {
    return std::uint32_t{b[at + 2]} << 16 | le16(b, at);
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return le16(b, at + 2) << 16 | le16(b, at);
}

// The size is tested first, so a prefix that would run past the end is simply no match.
bool startsWith(Bytes b, std::string_view prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() &&
           std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

Reading refused(std::string problem) {
    Reading reading;
    reading.problem = std::move(problem);
    return reading;
}

// A tag or field that was never found can stay 0 in its reader, because it is refused here.
Reading sized(Kind kind, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return refused("its header gives no size");
    }
    Reading reading;
    reading.ok = true;
    reading.header.kind = kind;
    reading.header.width = width;
    reading.header.height = height;
    return reading;
}

// Readers return a copy of this one, so it must stay unchanged.
const Reading cutShort = refused("its header is cut short");

// The size, the alpha of the colour type or of a transparency chunk (which counts only before
// the image data), and the orientation of the first EXIF chunk, which the colour read applies
// wherever it stands.
Reading readPng(Bytes b) {
    // 33 bytes are the signature of 8 and a whole IHDR chunk: 4 of length, 4 of type, 13 of data
    // and 4 of checksum.
    if (b.size() < 33 || !startsWith(b, "IHDR", 12)) {
        return cutShort;
    }
    Reading reading = sized(Kind::png, be32(b, 16), be32(b, 20));
    const std::uint8_t colourType = b[25];
    reading.header.alpha = colourType == 4 || colourType == 6;
    bool imageData = false;
    bool exif = false;
    std::size_t at = 8;
    // Every chunk has 12 bytes around its data. The walk starts at IHDR itself, whose 13 bytes of
    // data lead from 8 to 33. The length test below keeps at within the file, so the subtraction
    // here cannot wrap.
    while (reading.ok && b.size() - at >= 12) {
        const std::size_t length = be32(b, at);
        if (length > b.size() - at - 12) {
            break; // what is missing or broken is the decoder's to report
        }
        const Bytes data = b.subspan(at + 8, length);
        if (startsWith(b, "IDAT", at + 4)) {
            imageData = true;
        } else if (startsWith(b, "tRNS", at + 4) && !imageData) {
            reading.header.alpha = true;
        } else if (startsWith(b, "eXIf", at + 4) && !exif) {
            exif = true;
            reading.header.orientation = exifOrientation(data);
        }
        at += 12 + length;
    }
    return reading;
}

// The range C0 to CF also holds three markers that start no frame: C4 (Huffman tables), C8
// (reserved) and CC (arithmetic coding conditioning).
bool isFrameHeader(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments and the entropy-coded scans up to the end-of-image marker. A file that ends
// before it is cut short: its missing part would decode as grey blocks without a word.
Reading readJpeg(Bytes b) {
    const Reading truncated = refused("it is cut short: its data ends before the end of the image");
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool frame = false;
    int orientation = 1;
    bool exif = false;
    std::size_t at = 2;
    for (;;) {
        // Find the next marker, past fill bytes and anything stray.
        const void* ff = at < b.size() ? std::memchr(b.data() + at, 0xFF, b.size() - at) : nullptr;
        if (ff == nullptr) {
            return truncated;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b.data());
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its
        // code.
        while (at < b.size() && b[at] == 0xFF) {
            ++at;
        }
        if (at >= b.size()) {
            return truncated;
        }
        const std::uint8_t marker = b[at++];
        if (marker == 0xD9) {
            break;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue; // no length follows
        }
        if (b.size() - at < 2) {
            return truncated;
        }
        // The length counts its own two bytes, so anything below 2 is impossible, and adding it to
        // at leads to the next segment. Jumping over the whole segment also keeps markers inside
        // it, such as those of an embedded thumbnail, from being taken for the picture's own.
        const std::size_t length = be16(b, at);
        if (length < 2) {
            return refused("a segment has a length below 2");
        }
        if (length > b.size() - at) {
            return truncated;
        }
        // The first APP1 segment is taken as EXIF past its six-byte name, whatever it holds.
        if (marker == 0xE1 && !exif) {
            exif = true;
            // The 8 bytes skipped are the length field and the six-byte name.
            orientation = length > 8 ? exifOrientation(b.subspan(at + 8, length - 8)) : 1;
        }
        // Seven bytes cover the length, the sample precision and both sides, height first. Only
        // the first frame header counts.
        if (isFrameHeader(marker) && !frame && length >= 7) {
            frame = true;
            height = be16(b, at + 3);
            width = be16(b, at + 5);
        }
        at += length;
        // Only a start-of-scan segment is followed by data without a length, which has to be
        // searched byte by byte.
        if (marker != 0xDA) {
            continue;
        }
        // Entropy-coded data: 0xFF is followed by 0x00 (a data byte), a restart marker, fill,
        // or the marker that ends the scan.
        for (;;) {
            const void* next =
                at < b.size() ? std::memchr(b.data() + at, 0xFF, b.size() - at) : nullptr;
            if (next == nullptr) {
                return truncated;
            }
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - b.data());
            if (at + 1 >= b.size()) {
                return truncated;
            }
            const std::uint8_t after = b[at + 1];
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                at += 2;
            } else if (after == 0xFF) {
                at += 1;
            } else {
                // Leaves at on the 0xFF, so that the outer loop reads this marker; a file with
                // several scans comes through here once for each.
                break;
            }
        }
    }
    if (!frame) {
        return refused("it has no frame header");
    }
    Reading reading = sized(Kind::jpeg, width, height);
    reading.header.orientation = orientation;
    return reading;
}

Reading readBmp(Bytes b) {
    // 26 bytes reach the end of the height in the larger headers, the furthest field read here.
    if (b.size() < 26) {
        return cutShort;
    }
    if (le32(b, 14) == 12) { // the old core header: 16-bit sizes
        return sized(Kind::bmp, le16(b, 18), le16(b, 20));
    }
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    const auto magnitude = [](std::int32_t v) {
        // Widened before it is negated, so -2147483648 gives 2147483648 instead of overflowing.
        return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{v})
                     : static_cast<std::uint64_t>(v);
    };
    return sized(Kind::bmp, magnitude(width), magnitude(height)); // negative: top-down rows
}

Reading readWebp(Bytes b) {
    // The furthest byte read below is 29, the last of the VP8X height.
    if (b.size() < 30) {
        return cutShort;
    }
    if (startsWith(b, "VP8 ", 12)) {
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) {
            return refused("its frame has no start code");
        }
        // Each side has 14 bits; the two above them hold a scaling hint and are masked off.
        return sized(Kind::webp, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
    if (startsWith(b, "VP8L", 12)) {
        // Packed from the lowest bit: 14 bits of width less one, 14 of height less one, then the
        // alpha flag. A stored 799 means 800 pixels.
        const std::uint32_t bits = le32(b, 21);
        Reading reading = sized(Kind::webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
        reading.header.alpha = (bits >> 28) & 1;
        return reading;
    }
    if (startsWith(b, "VP8X", 12)) {
        Reading reading = sized(Kind::webp, le24(b, 24) + 1, le24(b, 27) + 1);
        reading.header.alpha = (b[20] & 0x10) != 0;
        return reading;
    }
    return refused("it has no frame of a kind the kit reads");
}

// The width and length tags of the first directory.
Reading readTiff(Bytes b) {
    // Reading the first byte ahead of the size test is sound because readHeader has matched four
    // bytes.
    const bool little = b[0] == 'I';
    const auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
    const auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
    if (b.size() < 8) {
        return cutShort;
    }
    const std::size_t directory = u32(4);
    if (directory > b.size() || b.size() - directory < 2) {
        return cutShort;
    }
    const std::size_t entries = u16(directory);
    // Each entry takes 12 bytes after the two of the count; checking the whole directory here lets
    // the loop read freely.
    if ((b.size() - directory - 2) / 12 < entries) {
        return cutShort;
    }
    std::uint64_t size[2] = {0, 0};
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t e = directory + 2 + 12 * k;
        const std::uint32_t tag = u16(e);
        const std::uint32_t type = u16(e + 2);
        if ((tag == 256 || tag == 257) && (type == 3 || type == 4)) {
            // A 16-bit value stands in the first two bytes of its four-byte field. Read as 32 bits
            // in big-endian order, 800 would come out as 52428800.
            size[tag - 256] = type == 3 ? u16(e + 8) : u32(e + 8);
        }
    }
    return sized(Kind::tiff, size[0], size[1]);
}

// Netpbm: "P1" to "P6" with the width and height as the next numbers (comments run from '#' to
// the end of a line), "P7" with WIDTH and HEIGHT lines up to ENDHDR.
Reading readPnm(Bytes b) {
    std::size_t at = 2;
    const auto skipBlanks = [&] {
        while (at < b.size()) {
            if (b[at] == '#') {
                // Stops at the line break itself, which the next turn skips as a blank.
                while (at < b.size() && b[at] != '\n' && b[at] != '\r') {
                    ++at;
                }
            } else if (b[at] == ' ' || (b[at] >= '\t' && b[at] <= '\r')) {
                ++at;
            } else {
                break;
            }
        }
    };
    const auto number = [&](std::uint64_t& value) {
        skipBlanks();
        std::size_t digits = 0;
        value = 0;
        // Stopping at 12 digits keeps the value far from overflow; a number that reaches 12 is
        // then refused, so 11 digits are the most accepted.
        while (at < b.size() && b[at] >= '0' && b[at] <= '9' && digits < 12) {
            value = value * 10 + (b[at++] - '0');
            ++digits;
        }
        return digits > 0 && digits < 12;
    };
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (b[1] != '7') {
        if (!number(width) || !number(height)) {
            return cutShort;
        }
        return sized(Kind::pnm, width, height);
    }
    for (;;) {
        skipBlanks();
        const auto word = [&](std::string_view w) {
            // Moves at only on a match, so the words can be tried one after another from the same
            // place.
            if (!startsWith(b, w, at)) {
                return false;
            }
            at += w.size();
            return true;
        };
        if (at >= b.size()) {
            return cutShort;
        }
        if (word("ENDHDR")) {
            break;
        }
        if (word("WIDTH")) {
            if (!number(width)) {
                return cutShort;
            }
        } else if (word("HEIGHT")) {
            if (!number(height)) {
                return cutShort;
            }
        } else {
            // Skips a line of no interest, such as DEPTH. skipBlanks has stopped on a character
            // that is no line break, so at least one byte is consumed and the loop moves on.
            while (at < b.size() && b[at] != '\n') {
                ++at;
            }
        }
    }
    return sized(Kind::pnm, width, height);
}

} // namespace

Reading readHeader(std::span<const std::uint8_t> file) {
    const Bytes b = file;
    if (startsWith(b, "\x89PNG\r\n\x1A\n")) {
        return readPng(b);
    }
    // The third byte has to be 0xFF as well, the start of the marker after the start of the image.
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        return readJpeg(b);
    }
    if (startsWith(b, "BM")) {
        return readBmp(b);
    }
    if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8)) {
        return readWebp(b);
    }
    // The lengths are given because these signatures hold a zero byte, at which a plain literal
    // would be cut.
    if (startsWith(b, std::string_view("II*\0", 4)) ||
        startsWith(b, std::string_view("MM\0*", 4))) {
        return readTiff(b);
    }
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') {
        return readPnm(b);
    }
    return refused("it is not a picture file of a kind the kit reads (PNG, JPEG, BMP, WebP, TIFF, "
                   "PNM)");
}

// Takes EXIF data with or without its six-byte name, as PNG chunks and the JPEG reader pass it
// without. Whatever is damaged, absent or out of range gives 1, upright, so bad EXIF never refuses
// a picture.
int exifOrientation(std::span<const std::uint8_t> exif) {
    Bytes b = exif;
    if (startsWith(b, std::string_view("Exif\0\0", 6))) {
        // Offsets inside EXIF count from the byte-order mark, so the name has to go before any is
        // used.
        b = b.subspan(6);
    }
    if (b.size() < 8 || !(startsWith(b, "II") || startsWith(b, "MM"))) {
        return 1;
    }
    const bool little = b[0] == 'I';
    const auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
    const auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
    if (u16(2) != 42) {
        return 1;
    }
    const std::size_t directory = u32(4);
    if (directory > b.size() || b.size() - directory < 2) {
        return 1;
    }
    const std::size_t entries = u16(directory);
    // Unlike readTiff, a directory that is cut short is still searched as far as its whole entries
    // reach.
    for (std::size_t k = 0; k < entries && (b.size() - directory - 2) / 12 > k; ++k) {
        const std::size_t e = directory + 2 + 12 * k;
        // Tag 0x0112 is the orientation, and type 3 a 16-bit value; the first such entry decides,
        // even when its value is out of range.
        if (u16(e) == 0x0112 && u16(e + 2) == 3) {
            const std::uint32_t value = u16(e + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

} // namespace zem::picture_file
