// Helpers of the engine tests: capture of the engine's error stream, of console lines and of the
// diagnostics sink, the band records of a piece, bitmaps of the kinds the kit prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/band_record.hpp"
#include "engine/kvrxconvert.hpp"
#include "zemkit/data.hpp"
#include "zemkit/diagnostics.hpp"
#include "zemkit/dispatch.hpp"

namespace zem::test {

// Routes the engine's error stream into memory for the life of the object.
class ErrorCapture {
public:
    ErrorCapture() {
        stream_ = open_memstream(&buffer_, &size_);
        kvrxr_set_error_stream(stream_);
    }
    ~ErrorCapture() {
        kvrxr_set_error_stream(nullptr);
        std::fclose(stream_);
        std::free(buffer_);
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_ = nullptr;
};

// Collects console lines for the life of the object.
class ConsoleCapture {
public:
    ConsoleCapture() {
        previous_ = Console::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~ConsoleCapture() { Console::setSink(previous_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::vector<std::string> lines;

private:
    Console::Sink previous_;
};

// Records every message of the engine's diagnostics sink for the life of the object.
class SinkCapture {
public:
    SinkCapture() {
        previous_ = EngineDiagnostics::setSink(
            [this](EngineDiagnostics::Stream stream, std::string_view text) {
                messages.emplace_back(stream, text);
            });
    }
    ~SinkCapture() { EngineDiagnostics::setSink(std::move(previous_)); }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    std::string text(EngineDiagnostics::Stream stream) const {
        std::string all;
        for (const auto& [s, t] : messages) {
            if (s == stream) {
                all += t;
            }
        }
        return all;
    }
    std::vector<std::pair<EngineDiagnostics::Stream, std::string>> messages;

private:
    EngineDiagnostics::Sink previous_;
};

// Pointer values differ from run to run: "0x..." after addr= and dparam[1..4]= become 0xPTR.
inline std::string maskPointers(const std::string& text) {
    static const std::regex pointer(R"((addr=0x|dparam\[[1-4]\]=0x)[0-9a-f]+)");
    return std::regex_replace(text, pointer, "$1PTR");
}

inline std::uint32_t be32(const std::uint8_t* p) {
    return IJGetWord(p);
}

// One band record of a piece, with its plane 0 sub-header and data.
struct BandView {
    std::size_t offset; // in the piece
    const std::uint8_t* record;
    std::uint32_t size;
    std::uint32_t word(std::size_t at) const { return be32(record + at); }
    std::uint32_t plane(int p, std::size_t at) const {
        return be32(record + IJPlaneHeaderBase + IJPlaneHeaderSize * p + at);
    }
};

// Splits the page of a piece into its band records; pageStart is the page header's offset.
inline std::vector<BandView> bandsOf(const Data& piece, std::size_t pageStart,
                                     std::size_t headerSize = 52) {
    std::vector<BandView> bands;
    std::size_t at = pageStart + headerSize;
    while (at + 8 <= piece.size() && piece[at] == 0x27) {
        const std::uint32_t size = be32(&piece[at + 4]) + 12;
        if (at + size > piece.size()) {
            break;
        }
        bands.push_back({at, &piece[at], size});
        at += size;
    }
    return bands;
}

// Where the page header starts: after the PJL and job headers when the piece has them.
inline std::size_t pageStartOf(const Data& piece) {
    if (!piece.empty() && piece[0] == 0x1B) {
        return 775 + 14;
    }
    return 0;
}

// Bitmaps of one byte per dot: 0x00 no ink, 0xFF ink.
struct Bitmap {
    int width;
    int height;
    Data dots;
};

inline Bitmap blankBitmap(int w, int h) {
    return {w, h, Data(std::size_t(w) * h, 0)};
}
inline Bitmap solidBitmap(int w, int h) {
    return {w, h, Data(std::size_t(w) * h, 0xFF)};
}
inline Bitmap checkerBitmap(int w, int h) {
    Bitmap b = blankBitmap(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            b.dots[std::size_t(y) * w + x] = ((x + y) & 1) ? 0xFF : 0x00;
        }
    }
    return b;
}
// Strokes of glyph-like shapes: vertical and horizontal bars on a blank ground, in words.
inline Bitmap textBitmap(int w, int h, unsigned seed = 7) {
    Bitmap b = blankBitmap(w, h);
    std::mt19937 random(seed);
    for (int x0 = 8; x0 + 40 < w; x0 += 48) {
        const int top = 40 + int(random() % 40), bottom = h - 40 - int(random() % 40);
        const int kind = int(random() % 4);
        for (int y = top; y < bottom; ++y) {
            for (int x = x0; x < x0 + 36; ++x) {
                const bool stem = x < x0 + 6 || (kind == 1 && x >= x0 + 30);
                const bool bar =
                    (y - top) < 6 || (kind >= 2 && std::abs(y - (top + bottom) / 2) < 3);
                if (stem || bar) {
                    b.dots[std::size_t(y) * w + x] = 0xFF;
                }
            }
        }
    }
    return b;
}
// Ordered dithering of a smooth gradient with a little noise: a picture-like pass.
inline Bitmap ditherBitmap(int w, int h, unsigned seed = 11) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Bitmap b = blankBitmap(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int level = (x * 7 / 3 + y * 5) % 256 + int(random() % 9) - 4;
            b.dots[std::size_t(y) * w + x] = level > bayer[y & 3][x & 3] * 16 + 8 ? 0xFF : 0x00;
        }
    }
    return b;
}
inline Bitmap noiseBitmap(int w, int h, unsigned seed = 3) {
    Bitmap b = blankBitmap(w, h);
    std::mt19937 random(seed);
    for (auto& dot : b.dots) {
        dot = (random() & 1) ? 0xFF : 0x00;
    }
    return b;
}

} // namespace zem::test
