// Band planes for the coder tests and benchmarks: packed 1-bit rows of a band (first dot in bit
// 7 of a row's first byte, 1 = ink), the bitmap kinds the table runs over, and a scan context
// that hands a plane to a coder through the band record's iterator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/scan_iterators.hpp"

namespace zem::test {

inline constexpr int BandRows = 320;

struct Plane {
    std::string name;
    std::uint32_t width = 0; // dots, a multiple of 32
    int rows = 0;            // rows with data (up to 320)
    std::vector<std::uint8_t> bits;

    std::uint32_t rowBytes() const { return width / 8; }
    std::uint8_t* row(int y) { return bits.data() + static_cast<std::size_t>(y) * rowBytes(); }
    const std::uint8_t* row(int y) const {
        return bits.data() + static_cast<std::size_t>(y) * rowBytes();
    }
    void set(std::uint32_t x, int y) {
        row(y)[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    bool get(std::uint32_t x, int y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
    std::int32_t rawSize() const { return static_cast<std::int32_t>(rowBytes()) * rows; }

    // The band's 320 rows, the rows past the bottom white: what a decoder must give back.
    std::vector<std::uint8_t> bandRows() const {
        std::vector<std::uint8_t> all(static_cast<std::size_t>(rowBytes()) * BandRows, 0);
        std::memcpy(all.data(), bits.data(), bits.size());
        return all;
    }
};

inline Plane blankPlane(std::uint32_t width, int rows = BandRows) {
    Plane p;
    p.name = "blank";
    p.width = width;
    p.rows = rows;
    p.bits.assign(static_cast<std::size_t>(width / 8) * rows, 0);
    return p;
}

enum class Kind { blank, solid, vstripes, hstripes, checker, text, noise, ladder, line, dither };

inline const char* kindName(Kind k) {
    switch (k) {
    case Kind::blank:
        return "blank";
    case Kind::solid:
        return "solid";
    case Kind::vstripes:
        return "vstripes";
    case Kind::hstripes:
        return "hstripes";
    case Kind::checker:
        return "checker";
    case Kind::text:
        return "text";
    case Kind::noise:
        return "noise";
    case Kind::ladder:
        return "ladder";
    case Kind::line:
        return "line";
    case Kind::dither:
        return "dither";
    }
    return "?";
}

// Text-like: strokes and bowls of glyphs in lines of 60-dot cells, on white.
inline void drawText(Plane& p, std::mt19937& rng) {
    const std::uint32_t cell = 60;
    for (int base = 20; base + 48 < p.rows; base += 80) {
        for (std::uint32_t x0 = 8; x0 + cell < p.width; x0 += cell) {
            if (rng() % 7 == 0) {
                continue; // a space
            }
            const std::uint32_t stroke = 5 + rng() % 4;
            const int height = 30 + static_cast<int>(rng() % 18);
            for (int y = base; y < base + height; ++y) {
                for (std::uint32_t x = x0; x < x0 + stroke; ++x) {
                    p.set(x, y); // the stem
                }
                if (y < base + static_cast<int>(stroke) ||
                    y >= base + height - static_cast<int>(stroke)) {
                    for (std::uint32_t x = x0; x < x0 + cell - 16; ++x) {
                        p.set(x, y); // bars
                    }
                }
                const std::uint32_t diagonal = x0 + static_cast<std::uint32_t>(y - base) * 2 / 3;
                for (std::uint32_t x = diagonal; x < diagonal + stroke && x < x0 + cell - 8; ++x) {
                    p.set(x, y);
                }
            }
        }
    }
}

// Runs of every length from 1 up past 2560 (and whole-width runs in the widest planes), so that
// every terminating, makeup and extended makeup code of both colours appears.
inline void drawLadder(Plane& p) {
    std::uint32_t run = 1;
    for (int y = 0; y < p.rows; ++y) {
        std::uint32_t x = static_cast<std::uint32_t>(y % 3);
        bool ink = (y & 1) != 0;
        while (x < p.width) {
            const std::uint32_t end = std::min(p.width, x + run);
            if (ink) {
                for (std::uint32_t i = x; i < end; ++i) {
                    p.set(i, y);
                }
            }
            x = end;
            ink = !ink;
            run = run < 64 ? run + 1 : run * 5 / 4 + 13;
            if (run > 6000) {
                run = 1;
            }
        }
    }
}

// Line art: one-dot and two-dot strokes, horizontal, vertical and slanted.
inline void drawLines(Plane& p) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
        p.set(x, 3);
        p.set(x, p.rows - 4 > 0 ? p.rows - 4 : 0);
        p.set(x, static_cast<int>((x * 3) % static_cast<std::uint32_t>(p.rows)));
        p.set(x, static_cast<int>((x / 5) % static_cast<std::uint32_t>(p.rows)));
    }
    for (int y = 0; y < p.rows; ++y) {
        for (std::uint32_t x = 5; x + 1 < p.width; x += 97) {
            p.set(x, y);
            p.set(x + 1, y);
        }
    }
}

// Ordered dithering of a gradient with a little noise: a picture.
inline void drawDither(Plane& p, std::mt19937& rng) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < p.rows; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const int level =
                static_cast<int>((x * 7 / 3 + static_cast<std::uint32_t>(y) * 5) % 256) +
                static_cast<int>(rng() % 9) - 4;
            if (level > bayer[y & 3][x & 3] * 16 + 8) {
                p.set(x, y);
            }
        }
    }
}

inline Plane makePlane(Kind kind, std::uint32_t width, int rows = BandRows) {
    Plane p = blankPlane(width, rows);
    p.name = std::string(kindName(kind)) + "_" + std::to_string(width) + "x" + std::to_string(rows);
    std::mt19937 rng(width * 31u + static_cast<std::uint32_t>(kind));
    switch (kind) {
    case Kind::blank:
        break;
    case Kind::solid:
        std::memset(p.bits.data(), 0xFF, p.bits.size());
        break;
    case Kind::vstripes:
        for (int y = 0; y < rows; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if ((x / 7) % 2 == 1) {
                    p.set(x, y);
                }
            }
        }
        break;
    case Kind::hstripes:
        for (int y = 0; y < rows; ++y) {
            if ((y / 5) % 2 == 1) {
                std::memset(p.row(y), 0xFF, p.rowBytes());
            }
        }
        break;
    case Kind::checker:
        for (int y = 0; y < rows; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if (((x / 4) + static_cast<std::uint32_t>(y / 4)) % 2 == 1) {
                    p.set(x, y);
                }
            }
        }
        break;
    case Kind::text:
        drawText(p, rng);
        break;
    case Kind::noise:
        for (auto& b : p.bits) {
            b = static_cast<std::uint8_t>(rng());
        }
        break;
    case Kind::ladder:
        drawLadder(p);
        break;
    case Kind::line:
        drawLines(p);
        break;
    case Kind::dither:
        drawDither(p, rng);
        break;
    }
    return p;
}

// A scan context over a plane for the band record's forward iterator, which delivers it row
// after row, 32 bits at a time; rows past the plane's own are null (white).
struct PlaneScan {
    std::vector<std::uint8_t*> lines;
    std::uint32_t dots[3] = {0, 0, 0};
    IJScanContext context{};

    explicit PlaneScan(Plane& plane) : lines(BandRows + 1, nullptr) {
        for (int y = 0; y < plane.rows; ++y) {
            lines[static_cast<std::size_t>(y)] = plane.row(y);
        }
        context.size = plane.rawSize();
        context.lines = lines.data();
        context.dots = dots;
        context.col = 0;
        context.row = 0;
        context.line_bytes = static_cast<std::int32_t>(plane.rowBytes());
        context.rows = BandRows;
        context.keep_white = 1;
        context.next = &getnextimagef1;
    }
};

// A coder's output: the result and the bytes of the destination, which is larger than the
// limit and filled with a marker so that writes past the result show.
struct Coded {
    std::int32_t result = 0;
    std::vector<std::uint8_t> bytes; // the destination, limit + slack bytes
};

inline constexpr std::uint8_t DestinationMarker = 0xA5;
inline constexpr std::size_t DestinationSlack = 64;

template <typename Coder>
Coded runCoder(Coder coder, Plane& plane, std::int32_t limit,
               std::uint8_t fill = DestinationMarker) {
    PlaneScan scan(plane);
    Coded c;
    c.bytes.assign(static_cast<std::size_t>(std::max(limit, 0)) + DestinationSlack, fill);
    c.result = coder(&scan.context, c.bytes.data(), limit);
    return c;
}

} // namespace zem::test
