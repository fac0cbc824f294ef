// What the conversion benches share: the text-like pass they convert and the silencing of the
// engine's diagnostics while they measure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>

#include "engine/kvrxconvert.hpp"
#include "zemkit/data.hpp"
#include "zemkit/dispatch.hpp"

namespace zem::bench {

// One pass of text-like lines, `width` dots by `rows`, one byte a dot: glyph-like cells 54 dots
// wide every 72 dots from dot 16, each of stems and bars between a top and a bottom that vary a
// little from cell to cell. The same for every call.
inline Data textLikePass(int width, int rows) {
    Data dots(std::size_t(width) * std::size_t(rows), 0);
    std::mt19937 random(7);
    for (int x0 = 16; x0 + 60 < width; x0 += 72) {
        const int top = 40 + int(random() % 30), bottom = rows - 40 - int(random() % 30);
        const int kind = int(random() % 4);
        for (int y = top; y < bottom; ++y) {
            for (int x = x0; x < x0 + 54; ++x) {
                const bool stem = x < x0 + 9 || (kind == 1 && x >= x0 + 45);
                const bool bar = y - top < 9 || (kind >= 2 && std::abs(y - (top + bottom) / 2) < 5);
                if (stem || bar) {
                    dots[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 0xFF;
                }
            }
        }
    }
    return dots;
}

// The engine's diagnostics are always on; keep them out of the measurement's terminal.
struct Quiet {
    std::FILE* sink = std::fopen("/dev/null", "w");
    Console::Sink previous = Console::setSink([](std::string_view) {});
    Quiet() { kvrxr_set_error_stream(sink); }
    ~Quiet() {
        kvrxr_set_error_stream(nullptr);
        Console::setSink(previous);
        std::fclose(sink);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

} // namespace zem::bench
