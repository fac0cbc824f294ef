// Looking at strips: which dots are ink.
#pragma once

#include "zemkit/graphics.hpp"

#include <algorithm>

namespace zem::test {

// Dark enough to print as ink (the threshold of text images).
inline bool ink(const Image& image, int x, int y) {
    return image.pixel(x, y)[0] <= 127;
}

struct Box {
    int left = 0;
    int top = 0;
    int right = -1; // inclusive
    int bottom = -1;
    bool empty() const { return right < left; }
};

inline Box inkBox(const Image& image) {
    Box box{image.pixelWidth(), image.pixelHeight(), -1, -1};
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) {
            if (ink(image, x, y)) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

// The rows of column x that are ink, as first and last.
inline Box inkRows(const Image& image, int x) {
    Box box{x, image.pixelHeight(), x, -1};
    for (int y = 0; y < image.pixelHeight(); ++y) {
        if (ink(image, x, y)) {
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

} // namespace zem::test
