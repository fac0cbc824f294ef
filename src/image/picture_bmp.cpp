// BMP files read here: the core and the Windows headers, palettes of 1, 4 and 8 bits (RLE4 and
// RLE8 too), 16 bits as 5-5-5 or 5-6-5, 24 and 32 bits; rows bottom-up, or top-down where the
// height is negative. Anything else, and any file whose pixels run past its end, is refused.
#include "image/picture_decode.hpp"

#include <array>

namespace zem::picture_decode {
namespace {

// le16 and le32 check no bounds, so the caller must first prove that at + 1, or at + 3 for le32,
// lies inside b. The high byte is widened to 32 unsigned bits before the shift, so le32 can move a
// half into the top bits without signed overflow.
std::uint32_t le16(Bytes b, std::size_t at) {
    return std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return le16(b, at + 2) << 16 | le16(b, at);
}

enum Compression : std::uint32_t { rgb = 0, rle8 = 1, rle4 = 2, bitfields = 3 };

// Filled by readHeader, then only read by readRows and readRuns. The sides are 64 bits wide so
// that a stored height of -2147483648 can still be negated, and height keeps its sign because
// readRows takes the row order from it.
struct BmpHeader {
    std::uint32_t offset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = rgb;
    bool green6 = false; // 16 bits as 5-6-5
    // Blue, green, red; entries the file does not give are black.
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
};

// Returns the reason for a refusal, or an empty string; after a refusal h may be partly filled.
// The row and run readers test none of this again: they count on a positive width, a nonzero
// height and a depth that suits the compression.
std::string readHeader(Bytes b, BmpHeader& h) {
    const std::string cutShort = "its header is cut short";
    if (b.size() < 18) {
        return cutShort;
    }
    h.offset = le32(b, 10);
    h.headerSize = le32(b, 14);
    // The palette follows the 14 bytes of the file header and the second header: at 54 for a
    // header of 40 bytes, at 26 for the core one.
    std::size_t paletteAt = 14 + std::size_t{h.headerSize};
    std::size_t entryBytes = 4;
    std::uint32_t colours = 0;
    if (h.headerSize == 12) {
        if (b.size() < 26) {
            return cutShort;
        }
        h.width = le16(b, 18);
        h.height = le16(b, 20);
        h.bits = le16(b, 24);
        entryBytes = 3;
        if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32) {
            return "its " + std::to_string(h.bits) + " bits a pixel are not a kind BMP has";
        }
    } else if (h.headerSize >= 40 && h.headerSize <= 124) {
        if (b.size() < 54) {
            return cutShort;
        }
        // The cast brings the sign back: 0xFFFFFE20 becomes -480, a picture of 480 rows stored
        // top-down.
        h.width = static_cast<std::int32_t>(le32(b, 18));
        h.height = static_cast<std::int32_t>(le32(b, 22));
        h.bits = le16(b, 28);
        h.compression = le32(b, 30);
        colours = le32(b, 46);
        const bool fine =
            (h.compression == rgb && (h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 ||
                                      h.bits == 24 || h.bits == 32)) ||
            (h.compression == bitfields && (h.bits == 16 || h.bits == 32)) ||
            (h.compression == rle4 && h.bits == 4) || (h.compression == rle8 && h.bits == 8);
        if (!fine) {
            return "its " + std::to_string(h.bits) + " bits a pixel with compression " +
                   std::to_string(h.compression) + " are not a kind the kit reads";
        }
        if (h.compression == bitfields) {
            // The masks stand in the larger headers, else right after the small one.
            const std::size_t masksAt = 54;
            if (h.headerSize == 40) {
                paletteAt += 12;
            }
            if (b.size() < masksAt + 12) {
                return cutShort;
            }
            const std::uint32_t red = le32(b, masksAt);
            const std::uint32_t green = le32(b, masksAt + 4);
            const std::uint32_t blue = le32(b, masksAt + 8);
            // The masks must match as a set, because readRows shifts by fixed amounts and never
            // sees them. For 16 bits, green decides which red is accepted: 0x3E0 goes with 0x7C00,
            // 0x7E0 with 0xF800.
            const bool standard = h.bits == 16
                                      ? blue == 0x1F && (green == 0x3E0 || green == 0x7E0) &&
                                            red == (green == 0x3E0 ? 0x7C00u : 0xF800u)
                                      : blue == 0xFF && green == 0xFF00 && red == 0xFF0000;
            if (!standard) {
                return "its colour masks are not a layout the kit reads";
            }
            h.green6 = h.bits == 16 && green == 0x7E0;
        }
    } else {
        return "its header of " + std::to_string(h.headerSize) + " bytes is not a kind BMP has";
    }
    if (h.width <= 0 || h.height == 0) {
        return "its header gives no size";
    }
    // readRuns counts rows from the bottom without looking at the sign of the height.
    if (h.height < 0 && (h.compression == rle4 || h.compression == rle8)) {
        return "a compressed picture cannot be stored top-down";
    }
    if (h.bits <= 8) {
        // A count of zero stands for the full palette of the depth: 16 colours for 4 bits.
        if (colours == 0) {
            colours = 1u << h.bits;
        }
        // The palette array has 256 entries, so this bound has to stand before the copy loop.
        if (colours > 256) {
            return "its palette of " + std::to_string(colours) + " colours is above 256";
        }
        // The first test keeps the subtraction from wrapping. 16 colours of four bytes from 54 on
        // need a file of at least 118 bytes.
        if (paletteAt > b.size() || (b.size() - paletteAt) / entryBytes < colours) {
            return "its palette is cut short";
        }
        for (std::uint32_t k = 0; k < colours; ++k) {
            const std::size_t at = paletteAt + k * entryBytes;
            h.palette[k] = {b[at], b[at + 1], b[at + 2]};
        }
    }
    return {};
}

// Alpha is always 255: the fourth byte of a palette entry or of a 32-bit pixel is dropped.
void put(std::uint8_t* out, const std::array<std::uint8_t, 3>& colour) {
    out[0] = colour[0];
    out[1] = colour[1];
    out[2] = colour[2];
    out[3] = 255;
}

std::string readRows(Bytes b, const BmpHeader& h, Canvas& canvas) {
    // Rows are padded to whole groups of 32 bits: 3 pixels of 24 bits make 72 bits, (72 + 31) / 32
    // is 3, so 12 bytes of which 9 are used. Width and depth are above zero here, so the stride is
    // at least 4 and can divide below.
    const std::size_t stride = (static_cast<std::size_t>(canvas.width) * h.bits + 31) / 32 * 4;
    // Dividing what is left by the stride avoids a product of stride and height that could
    // overflow. Once this passes, the loops read without further checks.
    if (h.offset > b.size() ||
        (b.size() - h.offset) / stride < static_cast<std::size_t>(canvas.height)) {
        return "its pixels are cut short";
    }
    for (int r = 0; r < canvas.height; ++r) {
        const std::uint8_t* in = b.data() + h.offset + stride * static_cast<std::size_t>(r);
        // With a positive height the first stored row is the bottom one, so r = 0 goes to canvas
        // row height - 1.
        std::uint8_t* out = canvas.row(h.height > 0 ? canvas.height - 1 - r : r);
        for (int x = 0; x < canvas.width; ++x, out += 4) {
            switch (h.bits) {
            case 1:
            case 4:
            case 8: {
                const std::size_t bit = static_cast<std::size_t>(x) * h.bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shifted by 8 - 4 - 4 = 0, which is the low half.
                const unsigned index =
                    (in[bit >> 3] >> (8 - h.bits - (bit & 7))) & ((1u << h.bits) - 1);
                put(out, h.palette[index]);
                break;
            }
            case 16: {
                const std::uint32_t v = std::uint32_t{in[2 * x + 1]} << 8 | in[2 * x];
                // Each field is moved to the top of its byte and the low bits stay zero: a 5-bit
                // 31 becomes 248, a 6-bit 63 becomes 252.
                out[0] = static_cast<std::uint8_t>((v << 3) & 0xF8);
                out[1] = static_cast<std::uint8_t>(h.green6 ? (v >> 3) & 0xFC : (v >> 2) & 0xF8);
                out[2] = static_cast<std::uint8_t>(h.green6 ? (v >> 8) & 0xF8 : (v >> 7) & 0xF8);
                out[3] = 255;
                break;
            }
            default: {
                const std::uint8_t* p = in + static_cast<std::size_t>(x) * (h.bits / 8);
                put(out, {p[0], p[1], p[2]});
                break;
            }
            }
        }
    }
    return {};
}

// Run-length pixels: runs and literal stretches within a row, escapes for the end of a row,
// the end of the picture and a jump. Pixels the data skips keep the first palette colour.
std::string readRuns(Bytes b, const BmpHeader& h, Canvas& canvas) {
    // Done before any run is read, since an early end of a row or picture leaves pixels unwritten;
    // they would otherwise keep the zeros from allocate, alpha included.
    for (int y = 0; y < canvas.height; ++y) {
        std::uint8_t* out = canvas.row(y);
        for (int x = 0; x < canvas.width; ++x) {
            put(out + 4 * x, h.palette[0]);
        }
    }
    const bool four = h.compression == rle4;
    const std::string broken = "its compressed pixels are damaged";
    std::size_t at = h.offset;
    int x = 0;
    int y = 0; // from the bottom
    // Writes at x, y unchecked: each caller first makes sure that the row has room, and the loop
    // condition keeps y inside the canvas.
    const auto pixel = [&](unsigned index) {
        put(canvas.row(canvas.height - 1 - y) + 4 * x, h.palette[index & 0xFF]);
        ++x;
    };
    while (y < canvas.height) {
        // The offset comes straight from the header, so it is compared with the size before the
        // subtraction.
        if (at > b.size() || b.size() - at < 2) {
            return "its compressed pixels are cut short";
        }
        const unsigned count = b[at];
        const unsigned code = b[at + 1];
        at += 2;
        if (count > 0) {
            // A run may not spill into the next row. After a full row x equals the width, and only
            // an escape can follow.
            if (count > static_cast<unsigned>(canvas.width - x)) {
                return broken;
            }
            for (unsigned k = 0; k < count; ++k) {
                // A 4-bit run alternates the two halves of its byte: count 5 with code 0x12 gives
                // 1, 2, 1, 2, 1.
                pixel(four ? (k % 2 == 0 ? code >> 4 : code & 15) : code);
            }
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            // Decoders disagree on where a jump lands in 4-bit pixels; the kit reads none.
            if (four) {
                return "its 4-bit compressed pixels hold a jump, which the kit does not read";
            }
            if (b.size() - at < 2) {
                return "its compressed pixels are cut short";
            }
            const unsigned dx = b[at];
            const unsigned dy = b[at + 1];
            at += 2;
            // Landing exactly on the width or height is allowed: the first leaves no room in the
            // row, the second ends the loop.
            if (dx > static_cast<unsigned>(canvas.width - x) ||
                dy > static_cast<unsigned>(canvas.height - y)) {
                return broken;
            }
            x += static_cast<int>(dx);
            y += static_cast<int>(dy);
        } else {
            // The code is 3 or more here and counts pixels, not bytes. The data is padded to an
            // even length: 5 pixels of 4 bits take 3 bytes and advance by 4.
            const std::size_t bytes = four ? (code + 1) / 2 : code;
            const std::size_t padded = (bytes + 1) & ~std::size_t{1};
            if (code > static_cast<unsigned>(canvas.width - x) || b.size() - at < padded) {
                return broken;
            }
            for (unsigned k = 0; k < code; ++k) {
                const std::uint8_t byte = b[at + (four ? k / 2 : k)];
                pixel(four ? (k % 2 == 0 ? byte >> 4 : byte & 15) : byte);
            }
            at += padded;
        }
    }
    return {};
}

} // namespace

Decoding decodeBmp(Bytes file, const Limits& limits) {
    Decoding decoding;
    BmpHeader header;
    decoding.problem = readHeader(file, header);
    if (!decoding.ok()) {
        return decoding;
    }
    const auto height =
        static_cast<std::uint64_t>(header.height < 0 ? -header.height : header.height);
    decoding.problem =
        allocate(decoding.canvas, static_cast<std::uint64_t>(header.width), height, limits);
    if (!decoding.ok()) {
        return decoding;
    }
    // Both readers write through canvas.row without checking its size, so they may run only after
    // allocate has succeeded with the header's own sides.
    decoding.problem = header.compression == rle4 || header.compression == rle8
                           ? readRuns(file, header, decoding.canvas)
                           : readRows(file, header, decoding.canvas);
    return decoding;
}

} // namespace zem::picture_decode
