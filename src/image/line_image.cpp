#include "image/line_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem::line_image {
namespace {

// What the edge map holds for a dot while edges are traced.
constexpr std::uint8_t kMaybe = 0; // a local maximum above the low threshold
constexpr std::uint8_t kNever = 1; // not a local maximum, or too weak
constexpr std::uint8_t kEdge = 2;  // above the high threshold, or joined to such a dot

// The gradient's direction is told apart in fixed point: tan 22.5 degrees in 15 fractional bits.
constexpr int kShift = 15;
constexpr int kTan22 = 13573; // tan(pi / 8) * 2^15, rounded

struct Dot {
    int y;
    int x;
};

// A threshold as the whole-number magnitude it is compared with. Magnitudes lie between 0 and
// 2040, so every threshold outside [-1, 65536] acts like that bound.
int magnitudeThreshold(double threshold) {
    if (!(threshold > -1.0)) {
        return -1;
    }
    return static_cast<int>(std::floor(std::min(threshold, 65536.0)));
}

#if defined(__SSE2__)
__m128i loadHalf(const std::uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
__m128i loadWhole(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
void storeWhole(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
__m128i absolute(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
#endif

// Where a band reads the rows of a picture: its own rows in the picture, and the two rows either
// side of it from copies, taken before any band wrote into a picture that is also the result.
struct BandRows {
    const cv::Mat* picture;
    int first; // the band's rows are [first, end)
    int end;
    const std::uint8_t* above[2]; // rows first - 2 and first - 1
    const std::uint8_t* below[2]; // rows end and end + 1

    const std::uint8_t* operator()(int y) const {
        if (y < first) {
            return above[y - first + 2];
        }
        if (y >= end) {
            return below[y - end];
        }
        return picture->ptr<std::uint8_t>(y);
    }
};

// The three rows of gradient magnitude the suppression looks at, each with a zero on either
// side, and the derivatives of the middle one and the next.
class Gradient {
public:
    // Three magnitudes, two rows of each derivative, and the vertical sum and difference of a row.
    static constexpr std::size_t kRows = 3 + 2 * 2 + 2;

    Gradient(const BandRows& source, int rows, int cols, std::vector<std::int16_t>& storage)
        : source_(source), rows_(rows), cols_(cols), row_(std::size_t(cols_) + 2) {
        // Above the first row the magnitude is 0, and beside every row.
        storage.assign(kRows * row_, 0);
        std::int16_t* at = storage.data();
        for (std::int16_t*& magnitude : magnitude_) {
            magnitude = at + 1;
            at += row_;
        }
        for (int k = 0; k < 2; ++k) {
            dx_[k] = at;
            dy_[k] = at + row_;
            at += 2 * row_;
        }
        sums_ = at;
        differences_ = at + row_;
    }

    const std::int16_t* previous() const { return magnitude_[0]; }
    const std::int16_t* current() const { return magnitude_[1]; }
    const std::int16_t* next() const { return magnitude_[2]; }
    const std::int16_t* dx() const { return dx_[0]; }
    const std::int16_t* dy() const { return dy_[0]; }

    // Row y's derivatives and magnitude become the next row; below the picture it is zero.
    void load(int y) {
        std::int16_t* magnitude = magnitude_[2];
        if (y >= rows_) {
            std::fill(magnitude, magnitude + cols_, 0);
            return;
        }
        // 3 x 3 Sobel with replicated borders, split: a vertical [1 2 1] sum and a vertical
        // difference, then across the row a difference of the sums and a [1 2 1] of the
        // differences.
        const std::uint8_t* above = source_(std::max(y - 1, 0));
        const std::uint8_t* row = source_(y);
        const std::uint8_t* below = source_(std::min(y + 1, rows_ - 1));
        std::int16_t* sum = sums_ + 1;
        std::int16_t* difference = differences_ + 1;
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= cols_; x += 8) {
            const __m128i a = _mm_unpacklo_epi8(loadHalf(above + x), zero);
            const __m128i r = _mm_unpacklo_epi8(loadHalf(row + x), zero);
            const __m128i b = _mm_unpacklo_epi8(loadHalf(below + x), zero);
            storeWhole(sum + x, _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(r, r)));
            storeWhole(difference + x, _mm_sub_epi16(b, a));
        }
#endif
        for (; x < cols_; ++x) {
            sum[x] = std::int16_t(above[x] + 2 * row[x] + below[x]);
            difference[x] = std::int16_t(below[x] - above[x]);
        }
        sum[-1] = sum[0];
        sum[cols_] = sum[cols_ - 1];
        difference[-1] = difference[0];
        difference[cols_] = difference[cols_ - 1];
        std::int16_t* dx = dx_[1];
        std::int16_t* dy = dy_[1];
        x = 0;
#if defined(__SSE2__)
        for (; x + 8 <= cols_; x += 8) {
            const __m128i across = _mm_sub_epi16(loadWhole(sum + x + 1), loadWhole(sum + x - 1));
            const __m128i middle = loadWhole(difference + x);
            const __m128i down = _mm_add_epi16(
                _mm_add_epi16(loadWhole(difference + x - 1), loadWhole(difference + x + 1)),
                _mm_add_epi16(middle, middle));
            storeWhole(dx + x, across);
            storeWhole(dy + x, down);
            storeWhole(magnitude + x, _mm_add_epi16(absolute(across), absolute(down)));
        }
#endif
        for (; x < cols_; ++x) {
            dx[x] = std::int16_t(sum[x + 1] - sum[x - 1]);
            dy[x] = std::int16_t(difference[x - 1] + 2 * difference[x] + difference[x + 1]);
            magnitude[x] = std::int16_t(std::abs(dx[x]) + std::abs(dy[x]));
        }
    }

    // The next row becomes the current one.
    void advance() {
        std::rotate(magnitude_, magnitude_ + 1, magnitude_ + 3);
        std::swap(dx_[0], dx_[1]);
        std::swap(dy_[0], dy_[1]);
    }

private:
    const BandRows& source_;
    int rows_;
    int cols_;
    std::size_t row_;
    std::int16_t* magnitude_[3];
    std::int16_t* dx_[2];
    std::int16_t* dy_[2];
    std::int16_t* sums_; // padded, as the magnitudes are
    std::int16_t* differences_;
};

// Bit k set where dot x + k of the row is above the low threshold, for 16 dots.
unsigned aboveMask(const std::int16_t* row, std::int16_t low) {
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(low);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
    return unsigned(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpgt_epi16(first, limit), _mm_cmpgt_epi16(second, limit))));
#else
    unsigned mask = 0;
    for (int k = 0; k < 16; ++k) {
        mask |= unsigned(row[k] > low) << k;
    }
    return mask;
#endif
}

// Non-maximum suppression along the gradient of one row: each dot of the map becomes kNever,
// kMaybe or kEdge, and every kEdge dot is listed.
void suppress(const Gradient& gradient, int y, int cols, int low, int high, std::uint8_t* map,
              std::vector<Dot>& edges) {
    const std::int16_t* above = gradient.previous();
    const std::int16_t* row = gradient.current();
    const std::int16_t* below = gradient.next();
    const std::int16_t* dx = gradient.dx();
    const std::int16_t* dy = gradient.dy();
    // Only a dot above the low threshold can be more than kNever (most of a picture is not).
    const auto visit = [&](int x) {
        const int m = row[x];
        const int across = std::abs(dx[x]);
        const int down = std::abs(dy[x]) << kShift;
        const int tan22 = across * kTan22;
        bool peak;
        if (down < tan22) {
            peak = m > row[x - 1] && m >= row[x + 1];
        } else if (down > tan22 + (across << (kShift + 1))) {
            peak = m > above[x] && m >= below[x];
        } else {
            const int side = (dx[x] ^ dy[x]) < 0 ? -1 : 1;
            peak = m > above[x - side] && m > below[x + side];
        }
        if (!peak) {
            return;
        }
        if (m > high) {
            map[x] = kEdge;
            edges.push_back({y, x});
        } else {
            map[x] = kMaybe;
        }
    };
    std::fill(map, map + cols, kNever);
    // Magnitudes never reach 32767, so the 16-bit comparison loses nothing.
    const auto limit = static_cast<std::int16_t>(std::min(low, 32767));
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        for (unsigned mask = aboveMask(row + x, limit); mask != 0; mask &= mask - 1) {
            visit(x + __builtin_ctz(mask));
        }
    }
    for (; x < cols; ++x) {
        if (row[x] > low) {
            visit(x);
        }
    }
}

// Hysteresis: every kMaybe dot that touches an edge dot, in any of the eight directions,
// becomes an edge dot itself, until none is left to join. Only rows [first, end) are looked at;
// an edge dot on the first or last of them whose neighbours lie beyond is listed in `border`
// for the whole picture's pass.
void trace(cv::Mat& map, int first, int end, std::vector<Dot>& edges, std::vector<Dot>& border) {
    const int lastCol = map.cols - 1;
    while (!edges.empty()) {
        const Dot dot = edges.back();
        edges.pop_back();
        if ((dot.y == first && first > 0) || (dot.y == end - 1 && end < map.rows)) {
            border.push_back(dot);
        }
        const int top = std::max(dot.y - 1, first);
        const int bottom = std::min(dot.y + 1, end - 1);
        const int left = std::max(dot.x - 1, 0);
        const int right = std::min(dot.x + 1, lastCol);
        for (int y = top; y <= bottom; ++y) {
            std::uint8_t* row = map.ptr<std::uint8_t>(y);
            for (int x = left; x <= right; ++x) {
                if (row[x] == kMaybe) {
                    row[x] = kEdge;
                    edges.push_back({y, x});
                }
            }
        }
    }
}

// The map's rows [first, end) become the picture: 0 on and next to an edge dot, 255 elsewhere.
// Each row is read (as "is there an edge here or beside it") before the row above it is
// written; the rows beside the band come from `source`.
void thickenAndInvert(cv::Mat& map, const BandRows& source, std::vector<std::uint8_t>& storage) {
    const int cols = map.cols;
    storage.assign(std::size_t(cols) * 3 + cols + 2, 0);
    std::uint8_t* near[3] = {storage.data(), storage.data() + cols, storage.data() + 2 * cols};
    std::uint8_t* edge = storage.data() + 3 * cols + 1;
    // kEdge is the only value with bit 1: out is 2 where an edge dot is here or beside, else 0.
    const auto mark = [&](int y, std::uint8_t* out) {
        const std::uint8_t* row = source(y);
        int x = 0;
#if defined(__SSE2__)
        const __m128i bit = _mm_set1_epi8(kEdge);
        for (; x + 16 <= cols; x += 16) {
            storeWhole(edge + x, _mm_and_si128(loadWhole(row + x), bit));
        }
#endif
        for (; x < cols; ++x) {
            edge[x] = row[x] & kEdge;
        }
        x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= cols; x += 16) {
            storeWhole(out + x,
                       _mm_or_si128(_mm_or_si128(loadWhole(edge + x - 1), loadWhole(edge + x)),
                                    loadWhole(edge + x + 1)));
        }
#endif
        for (; x < cols; ++x) {
            out[x] = edge[x - 1] | edge[x] | edge[x + 1];
        }
    };
    if (source.first > 0) {
        mark(source.first - 1, near[0]);
    }
    mark(source.first, near[1]);
    for (int y = source.first; y < source.end; ++y) {
        if (y + 1 < map.rows) {
            mark(y + 1, near[2]);
        } else {
            std::fill(near[2], near[2] + cols, 0);
        }
        std::uint8_t* row = map.ptr<std::uint8_t>(y);
        int x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= cols; x += 16) {
            const __m128i any =
                _mm_or_si128(_mm_or_si128(loadWhole(near[0] + x), loadWhole(near[1] + x)),
                             loadWhole(near[2] + x));
            storeWhole(row + x, _mm_cmpeq_epi8(any, _mm_setzero_si128()));
        }
#endif
        for (; x < cols; ++x) {
            // An edge near gives 0, none 255.
            row[x] = (near[0][x] | near[1][x] | near[2][x]) != 0 ? 0 : 255;
        }
        std::rotate(near, near + 1, near + 3);
    }
}

// What one thread keeps from call to call: its rows of gradient and of thickening, and the
// stack of edge dots still to trace, let go after a band that grew it past 2 MB.
struct BandScratch {
    std::vector<std::int16_t> gradient;
    std::vector<std::uint8_t> near;
    std::vector<Dot> edges;
};

// What the calling thread keeps: the copied rows beside each band and each band's border dots.
struct CallScratch {
    std::vector<std::uint8_t> beside;
    std::vector<std::vector<Dot>> borders;
};

constexpr std::size_t kKeptEdgeDots = std::size_t{1} << 18;

template <typename T> void letGoIfLarge(std::vector<T>& v, std::size_t keep) {
    if (v.capacity() > keep) {
        std::vector<T>().swap(v);
    }
}

// Bands of at least this many rows, a few per thread, so that a thread whose bands hold few
// edges takes on more of them.
constexpr int kBandRows = 32;
constexpr int kBandsPerThread = 4;

class Bands {
public:
    Bands(const cv::Mat& grey, CallScratch& scratch)
        : scratch_(scratch), rows_(grey.rows), cols_(grey.cols),
          count_(std::clamp(cv::getNumThreads() * kBandsPerThread, 1,
                            std::max(grey.rows / kBandRows, 1))) {
        scratch_.beside.resize(std::size_t(count_) * 4 * std::size_t(cols_));
        scratch_.borders.resize(std::size_t(count_));
    }

    int count() const { return count_; }
    int first(int band) const { return int(std::int64_t(rows_) * band / count_); }

    // Rows first - 2 to first + 1 of each band but the first, as they are in `from` now.
    void copyBeside(const cv::Mat& from) {
        for (int band = 1; band < count_; ++band) {
            for (int k = 0; k < 4; ++k) {
                const int y = first(band) - 2 + k;
                if (y >= 0 && y < rows_) {
                    std::copy_n(from.ptr<std::uint8_t>(y), cols_, beside(band, k));
                }
            }
        }
    }

    BandRows rowsOf(const cv::Mat& picture, int band) {
        const int next = std::min(band + 1, count_ - 1);
        return {&picture,
                first(band),
                first(band + 1),
                {beside(band, 0), beside(band, 1)},
                {beside(next, 2), beside(next, 3)}};
    }

    std::vector<Dot>& border(int band) { return scratch_.borders[std::size_t(band)]; }

private:
    std::uint8_t* beside(int band, int k) {
        return scratch_.beside.data() + (std::size_t(band) * 4 + std::size_t(k)) * cols_;
    }

    CallScratch& scratch_;
    int rows_;
    int cols_;
    int count_;
};

BandScratch& bandScratch() {
    thread_local BandScratch scratch;
    return scratch;
}

// ThreadSanitizer cannot see how OpenCV's pool (TBB here, which is not instrumented) hands a
// band to a worker and waits for it, so it would take every read of the caller's data on a
// worker for a race. The annotations say what the pool guarantees: a band starts after the
// call began, and the call returns after every band ended. They name the loop body by its
// address, which a worker has without reading memory the caller wrote.
#if defined(__SANITIZE_THREAD__)
#define ZEM_LINE_IMAGE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEM_LINE_IMAGE_TSAN 1
#endif
#endif

#ifdef ZEM_LINE_IMAGE_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void poolHandsOver(const void* body) {
    __tsan_release(const_cast<void*>(body));
}
inline void poolTakesOver(const void* body) {
    __tsan_acquire(const_cast<void*>(body));
}
#else
inline void poolHandsOver(const void*) {}
inline void poolTakesOver(const void*) {}
#endif

// Runs work(band) for every band on OpenCV's threads, one band a stripe.
template <typename Work> class EachBand : public cv::ParallelLoopBody {
public:
    explicit EachBand(const Work& work) : work_(work) {}
    void operator()(const cv::Range& range) const override {
        poolTakesOver(this);
        for (int band = range.start; band < range.end; ++band) {
            work_(band);
        }
        poolHandsOver(this);
    }

private:
    const Work& work_;
};

template <typename Work> void forEachBand(int count, const Work& work) {
    const EachBand<Work> body(work);
    poolHandsOver(&body);
    cv::parallel_for_(cv::Range(0, count), body, count);
    poolTakesOver(&body);
}

} // namespace

void draw(const cv::Mat& grey, double lowThreshold, double highThreshold, cv::Mat& lines) {
    CV_Assert(grey.type() == CV_8UC1);
    lines.create(grey.rows, grey.cols, CV_8UC1);
    if (grey.empty()) {
        return;
    }
    if (lowThreshold > highThreshold) {
        std::swap(lowThreshold, highThreshold);
    }
    const int low = magnitudeThreshold(lowThreshold);
    const int high = magnitudeThreshold(highThreshold);

    thread_local CallScratch callScratch;
    Bands bands(grey, callScratch);
    // The bands read the rows beside them from copies, so that `lines` may be `grey`.
    bands.copyBeside(grey);

    // Each band on its own: gradient, suppression, and hysteresis inside the band. Row y of the
    // map is written once row y + 1's gradient is known, which is the last use of grey row y.
    forEachBand(bands.count(), [&](int band) {
        BandScratch& scratch = bandScratch();
        const BandRows source = bands.rowsOf(grey, band);
        Gradient gradient(source, grey.rows, grey.cols, scratch.gradient);
        if (source.first > 0) {
            gradient.load(source.first - 1);
            gradient.advance();
        }
        gradient.load(source.first);
        gradient.advance();
        for (int y = source.first; y < source.end; ++y) {
            gradient.load(y + 1);
            suppress(gradient, y, grey.cols, low, high, lines.ptr<std::uint8_t>(y), scratch.edges);
            gradient.advance();
        }
        std::vector<Dot>& border = bands.border(band);
        border.clear();
        trace(lines, source.first, source.end, scratch.edges, border);
        letGoIfLarge(scratch.edges, kKeptEdgeDots);
    });

    // Edges that reach across a band's first or last row go on over the whole picture.
    std::vector<Dot>& edges = bandScratch().edges;
    for (int band = 0; band < bands.count(); ++band) {
        const std::vector<Dot>& border = bands.border(band);
        edges.insert(edges.end(), border.begin(), border.end());
    }
    std::vector<Dot> none; // no band limits this pass, so nothing is listed in it
    trace(lines, 0, grey.rows, edges, none);
    letGoIfLarge(edges, kKeptEdgeDots);

    // The rows beside each band are taken from the finished map before any band inverts its own.
    bands.copyBeside(lines);
    forEachBand(bands.count(), [&](int band) {
        thickenAndInvert(lines, bands.rowsOf(lines, band), bandScratch().near);
    });
}

} // namespace zem::line_image
