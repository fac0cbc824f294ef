// One full-width pass (320 rows x 14,000 dots) through PJLConvertWrapper with K4, for text-like
// and dithered-picture-like content, and the row packer against a dot-by-dot packer.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_support.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"
#include "zemkit/convert.hpp"

namespace zem {
namespace {

// 14,000 is a multiple of 8, so a row packs into exactly 1,750 bytes; packRows divides by 8 with
// no remainder handling and depends on this.
constexpr int kWidth = 14000;
constexpr int kHeight = 320;

Data textPass() {
    return bench::textLikePass(kWidth, kHeight);
}

// A diagonal ramp plus noise of -8 to 8, cut by a 4 x 4 ordered-dither matrix. The generator's
// seed is fixed, so every call yields the same dots.
Data picturePass() {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Data dots(std::size_t(kWidth) * kHeight, 0);
    std::mt19937 random(11);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int level = (x / 20 + y / 3) % 256 + int(random() % 17) - 8;
            // The thresholds run from 8 to 248. In row 0 the ramp is 100 at x = 2000 and 2001; the
            // first meets threshold 8 and is set, the second meets 136 and stays 0 whatever the
            // noise.
            dots[std::size_t(y) * kWidth + std::size_t(x)] =
                level > bayer[y & 3][x & 3] * 16 + 8 ? 0xFF : 0x00;
        }
    }
    return dots;
}

void convertPass(benchmark::State& state, const Data& dots) {
    // Held for the whole function, so the diagnostics are also restored on the early return below.
    const bench::Quiet quiet;
    auto& wrapper = PJLConvertWrapper::sharedManager();
    std::size_t out = 0;
    for (auto _ : state) {
        auto piece = wrapper.convertWithData(dots, kWidth, kHeight, 1, 0x56, 1);
        if (!piece) {
            state.SkipWithError("conversion failed");
            return;
        }
        out = piece->size();
        benchmark::DoNotOptimize(piece->data());
    }
    state.counters["dots/s"] = benchmark::Counter(double(dots.size()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["out_bytes"] = double(out);
}

void BM_ConvertTextPass(benchmark::State& state) {
    // Built on the first call and kept, outside the timed loop, as the library may call this
    // function several times while settling the iteration count.
    static const Data dots = textPass();
    convertPass(state, dots);
}
BENCHMARK(BM_ConvertTextPass)->Unit(benchmark::kMillisecond);

void BM_ConvertPicturePass(benchmark::State& state) {
    static const Data dots = picturePass();
    convertPass(state, dots);
}
BENCHMARK(BM_ConvertPicturePass)->Unit(benchmark::kMillisecond);

// The peer of the packer: the rule read one dot at a time.
void packByDot(const std::uint8_t* scanline, std::uint8_t* packed, std::uint32_t bytes) {
    for (std::uint32_t l = 0; l < bytes; ++l) {
        std::uint8_t byte = 0;
        for (int k = 0; k < 8; ++k) {
            // The first dot ends in the highest bit, and only a dot's low two bits count: FF 00 00
            // 00 00 00 00 FF packs to 0x81.
            byte = std::uint8_t((byte << 1) | ((scanline[8 * l + std::uint32_t(k)] & 3) != 0));
        }
        packed[l] = byte;
    }
}

// Each row packed where it lies, as the render driver does (14,000 dots are whole bytes).
template <bool Word> void packRows(benchmark::State& state) {
    // Each instantiation holds its own copy, with equal contents, so both packers read the same
    // dots.
    static const Data dots = picturePass();
    const std::uint32_t bytes = kWidth / 8;
    Data packed(bytes);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = &dots[std::size_t(y) * kWidth];
            if constexpr (Word) {
                kvrxr_pack_line(row, packed.data(), bytes, 1);
            } else {
                packByDot(row, packed.data(), bytes);
            }
            // Done after every row, since the next row overwrites the buffer and the compiler
            // could otherwise drop the earlier stores.
            benchmark::DoNotOptimize(packed.data());
        }
    }
    state.counters["dots/s"] = benchmark::Counter(double(dots.size()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
void BM_PackRowsEightAtATime(benchmark::State& state) {
    packRows<true>(state);
}
void BM_PackRowsDotByDot(benchmark::State& state) {
    packRows<false>(state);
}
BENCHMARK(BM_PackRowsEightAtATime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackRowsDotByDot)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zem

BENCHMARK_MAIN();
