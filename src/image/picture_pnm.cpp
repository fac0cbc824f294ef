// Netpbm files (P1 to P7) read here: samples from 0 to the file's maximum are scaled to the full
// range 0 to 255, so that a bilevel or 10-bit file prints as it shows. PBM's 1 is black; PAM's
// alpha, like the other decoders' colour read of such files, is not kept.
#include "image/picture_decode.hpp"

#include <cstring>

namespace zem::picture_decode {
namespace {

class PnmReader {
public:
    explicit PnmReader(Bytes file) : b_(file) {}

    // Blanks and comments, which run from '#' to the end of the line.
    void skipBlanks() {
        while (at_ < b_.size()) {
            if (b_[at_] == '#') {
                while (at_ < b_.size() && b_[at_] != '\n' && b_[at_] != '\r') {
                    ++at_;
                }
            } else if (isBlank(b_[at_])) {
                ++at_;
            } else {
                break;
            }
        }
    }

    // A decimal number after a blank (and whatever blanks and comments follow it); false when
    // none stands there or it exceeds `most`.
    bool number(std::uint32_t& value, std::uint32_t most) {
        if (at_ >= b_.size() || !isBlank(b_[at_])) {
            return false;
        }
        skipBlanks();
        std::uint64_t v = 0;
        std::size_t digits = 0;
        while (at_ < b_.size() && b_[at_] >= '0' && b_[at_] <= '9') {
            v = v * 10 + (b_[at_++] - '0');
            if (v > most) {
                return false;
            }
            ++digits;
        }
        value = static_cast<std::uint32_t>(v);
        // A number ends at a blank: one at the very end may be cut short, and one followed by
        // anything else (a comment too) is not a field of the format.
        return digits > 0 && at_ < b_.size() && isBlank(b_[at_]);
    }

    // One bilevel digit of P1, where digits may stand without blanks between them.
    bool bit(std::uint32_t& value) {
        skipBlanks();
        if (at_ >= b_.size() || (b_[at_] != '0' && b_[at_] != '1')) {
            return false;
        }
        value = b_[at_++] - '0';
        return at_ < b_.size();
    }

    bool word(std::string_view w) {
        if (b_.size() - at_ < w.size() || std::memcmp(b_.data() + at_, w.data(), w.size()) != 0) {
            return false;
        }
        at_ += w.size();
        return true;
    }

    void skipLine() {
        while (at_ < b_.size() && b_[at_] != '\n') {
            ++at_;
        }
    }

    // The single blank that ends a binary file's header.
    bool endOfHeader() {
        if (at_ >= b_.size() || !isBlank(b_[at_])) {
            return false;
        }
        ++at_;
        return true;
    }

    bool atEnd() const { return at_ >= b_.size(); }
    Bytes rest() const { return b_.subspan(at_); }
    std::size_t at() const { return at_; }
    void seek(std::size_t at) { at_ = at; }

private:
    static bool isBlank(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    Bytes b_;
    std::size_t at_ = 0;
};

struct PnmHeader {
    char kind = '0';
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    std::uint32_t maxval = 1;
};

std::string readHeader(PnmReader& in, PnmHeader& header) {
    const std::string cutShort = "its header is cut short or malformed";
    in.seek(1);
    header.kind = static_cast<char>(in.rest()[0]);
    in.seek(2);
    if (header.kind != '7') {
        if (!in.number(header.width, 0xFFFFFFFFu) || !in.number(header.height, 0xFFFFFFFFu)) {
            return cutShort;
        }
        header.depth = header.kind == '3' || header.kind == '6' ? 3 : 1;
        if (header.kind != '1' && header.kind != '4' && !in.number(header.maxval, 0xFFFFFFFFu)) {
            return cutShort;
        }
        if (header.kind >= '4' && !in.endOfHeader()) {
            return cutShort;
        }
    } else {
        for (;;) {
            in.skipBlanks();
            if (in.atEnd()) {
                return cutShort;
            }
            bool fine = true;
            if (in.word("ENDHDR")) {
                in.skipLine();
                if (in.atEnd()) {
                    return cutShort;
                }
                in.seek(in.at() + 1);
                break;
            } else if (in.word("WIDTH")) {
                fine = in.number(header.width, 0xFFFFFFFFu);
            } else if (in.word("HEIGHT")) {
                fine = in.number(header.height, 0xFFFFFFFFu);
            } else if (in.word("DEPTH")) {
                fine = in.number(header.depth, 0xFFFFFFFFu);
            } else if (in.word("MAXVAL")) {
                fine = in.number(header.maxval, 0xFFFFFFFFu);
            } else {
                in.skipLine(); // TUPLTYPE and anything else: the depth tells the layout
            }
            if (!fine) {
                return cutShort;
            }
        }
        if (header.depth < 1 || header.depth > 4) {
            return "its depth of " + std::to_string(header.depth) +
                   " samples a pixel is not 1 to 4";
        }
    }
    if (header.maxval < 1 || header.maxval > 65535) {
        return "its maximum sample value " + std::to_string(header.maxval) + " is not 1 to 65535";
    }
    return {};
}

// The pixels of every kind but P4: `sample` reads the next sample or fails.
template <class Sample>
std::string readSamples(Canvas& canvas, const PnmHeader& header, Sample&& sample) {
    // 0 to maxval onto 0 to 255, rounded; PBM's 1 is black.
    std::vector<std::uint8_t> scale(header.maxval + 1u);
    for (std::uint32_t v = 0; v <= header.maxval; ++v) {
        scale[v] = static_cast<std::uint8_t>((v * 255u * 2 + header.maxval) / (2 * header.maxval));
    }
    if (header.kind == '1') {
        scale = {255, 0};
    }
    const bool colour = header.depth >= 3;
    for (int y = 0; y < canvas.height; ++y) {
        std::uint8_t* out = canvas.row(y);
        for (int x = 0; x < canvas.width; ++x, out += 4) {
            std::uint32_t s[4] = {};
            for (std::uint32_t k = 0; k < header.depth; ++k) {
                if (!sample(s[k])) {
                    return "it is cut short or holds something other than samples";
                }
                if (s[k] > header.maxval) {
                    return "a sample is above its maximum of " + std::to_string(header.maxval);
                }
            }
            out[2] = scale[s[0]];
            out[1] = scale[colour ? s[1] : s[0]];
            out[0] = scale[colour ? s[2] : s[0]];
            out[3] = 255;
        }
    }
    return {};
}

} // namespace

Decoding decodePnm(Bytes file, const Limits& limits) {
    Decoding decoding;
    PnmReader in(file);
    PnmHeader header;
    decoding.problem = readHeader(in, header);
    if (!decoding.ok()) {
        return decoding;
    }
    decoding.problem = allocate(decoding.canvas, header.width, header.height, limits);
    if (!decoding.ok()) {
        return decoding;
    }
    Canvas& canvas = decoding.canvas;
    const Bytes data = in.rest();
    std::size_t at = 0;
    switch (header.kind) {
    case '1':
        decoding.problem = readSamples(canvas, header, [&](std::uint32_t& v) { return in.bit(v); });
        break;
    case '2':
    case '3':
        decoding.problem = readSamples(canvas, header,
                                       [&](std::uint32_t& v) { return in.number(v, 0xFFFFFFFFu); });
        break;
    case '4': {
        const std::size_t rowBytes = (static_cast<std::size_t>(canvas.width) + 7) / 8;
        if (data.size() / rowBytes < static_cast<std::size_t>(canvas.height)) {
            decoding.problem = "it is cut short";
            break;
        }
        for (int y = 0; y < canvas.height; ++y) {
            const std::uint8_t* bits = data.data() + rowBytes * static_cast<std::size_t>(y);
            std::uint8_t* out = canvas.row(y);
            for (int x = 0; x < canvas.width; ++x, out += 4) {
                const bool ink = (bits[x >> 3] >> (7 - (x & 7))) & 1;
                const std::uint8_t v = ink ? 0 : 255;
                out[0] = out[1] = out[2] = v;
                out[3] = 255;
            }
        }
        break;
    }
    default: {
        const std::size_t size = header.maxval > 255 ? 2 : 1;
        const std::uint64_t samples = std::uint64_t{header.width} * header.height * header.depth;
        if (data.size() / size < samples) {
            decoding.problem = "it is cut short";
            break;
        }
        decoding.problem = readSamples(canvas, header, [&](std::uint32_t& v) {
            v = size == 1 ? data[at] : std::uint32_t{data[at]} << 8 | data[at + 1];
            at += size;
            return true;
        });
        break;
    }
    }
    return decoding;
}

} // namespace zem::picture_decode
