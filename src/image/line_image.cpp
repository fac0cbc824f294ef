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

// The three rows of gradient magnitude the suppression looks at, each with a zero on either
// side, and the derivatives of the middle one and the next.
class Gradient {
public:
    // Three magnitudes, two rows of each derivative, and the vertical sum and difference of a row.
    static constexpr std::size_t kRows = 3 + 2 * 2 + 2;

    explicit Gradient(const cv::Mat& grey)
        : grey_(grey), cols_(grey.cols), row_(std::size_t(cols_) + 2), storage_(kRows * row_) {
        std::int16_t* at = storage_.data();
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
        // Above the first row the magnitude is 0, and beside every row (vector's zeros).
    }

    const std::int16_t* previous() const { return magnitude_[0]; }
    const std::int16_t* current() const { return magnitude_[1]; }
    const std::int16_t* next() const { return magnitude_[2]; }
    const std::int16_t* dx() const { return dx_[0]; }
    const std::int16_t* dy() const { return dy_[0]; }

    // Row y's derivatives and magnitude become the next row; below the picture it is zero.
    void load(int y) {
        std::int16_t* magnitude = magnitude_[2];
        if (y >= grey_.rows) {
            std::fill(magnitude, magnitude + cols_, 0);
            return;
        }
        // 3 x 3 Sobel with replicated borders, split: a vertical [1 2 1] sum and a vertical
        // difference, then across the row a difference of the sums and a [1 2 1] of the
        // differences.
        const std::uint8_t* above = grey_.ptr<std::uint8_t>(std::max(y - 1, 0));
        const std::uint8_t* row = grey_.ptr<std::uint8_t>(y);
        const std::uint8_t* below = grey_.ptr<std::uint8_t>(std::min(y + 1, grey_.rows - 1));
        std::int16_t* sum = sums_ + 1;
        std::int16_t* difference = differences_ + 1;
        for (int x = 0; x < cols_; ++x) {
            sum[x] = std::int16_t(above[x] + 2 * row[x] + below[x]);
            difference[x] = std::int16_t(below[x] - above[x]);
        }
        sum[-1] = sum[0];
        sum[cols_] = sum[cols_ - 1];
        difference[-1] = difference[0];
        difference[cols_] = difference[cols_ - 1];
        std::int16_t* dx = dx_[1];
        std::int16_t* dy = dy_[1];
        for (int x = 0; x < cols_; ++x) {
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
    const cv::Mat& grey_;
    int cols_;
    std::size_t row_;
    std::vector<std::int16_t> storage_;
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
// becomes an edge dot itself, until none is left to join.
void trace(cv::Mat& map, std::vector<Dot>& edges) {
    const int lastRow = map.rows - 1;
    const int lastCol = map.cols - 1;
    while (!edges.empty()) {
        const Dot dot = edges.back();
        edges.pop_back();
        const int top = std::max(dot.y - 1, 0);
        const int bottom = std::min(dot.y + 1, lastRow);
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

// The map becomes the picture: 0 on and next to an edge dot, 255 elsewhere. Each row is read
// (as "is there an edge here or beside it") before the row above it is written.
void thickenAndInvert(cv::Mat& map) {
    const int cols = map.cols;
    std::vector<std::uint8_t> storage(std::size_t(cols) * 3 + cols + 2, 0);
    std::uint8_t* near[3] = {storage.data(), storage.data() + cols, storage.data() + 2 * cols};
    std::uint8_t* edge = storage.data() + 3 * cols + 1;
    const auto mark = [&](int y, std::uint8_t* out) {
        const std::uint8_t* row = map.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            edge[x] = row[x] >> 1; // kEdge is the only value with that bit
        }
        for (int x = 0; x < cols; ++x) {
            out[x] = edge[x - 1] | edge[x] | edge[x + 1];
        }
    };
    mark(0, near[1]);
    for (int y = 0; y < map.rows; ++y) {
        if (y + 1 < map.rows) {
            mark(y + 1, near[2]);
        } else {
            std::fill(near[2], near[2] + cols, 0);
        }
        std::uint8_t* row = map.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            // 1 (an edge near) gives 0, 0 gives 255.
            row[x] = std::uint8_t((near[0][x] | near[1][x] | near[2][x]) - 1);
        }
        std::rotate(near, near + 1, near + 3);
    }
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

    // Row y of the map is written once row y + 1's gradient is known, which is the last use of
    // grey row y: so `lines` may be `grey`.
    Gradient gradient(grey);
    std::vector<Dot> edges;
    gradient.load(0);
    gradient.advance();
    for (int y = 0; y < grey.rows; ++y) {
        gradient.load(y + 1);
        suppress(gradient, y, grey.cols, low, high, lines.ptr<std::uint8_t>(y), edges);
        gradient.advance();
    }
    trace(lines, edges);
    thickenAndInvert(lines);
}

} // namespace zem::line_image
