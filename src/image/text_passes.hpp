// What horizontal and vertical text passes share: the working text's font scaling, the
// scheduling of a pass on the main queue and its delivery with its progress.
#pragma once

#include "zemkit/image.hpp"
#include "zemkit/text.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

namespace zem::text_passes {

// The side (horizontal) and bottom (vertical) inset of the text views: 8 / 72 x 600 dots.
inline double viewInset() {
    return 8.0 / 72 * 600;
}

// A copy of the text whose every font is at its size in dots (points x 600 / 72). Runs without
// a font stay without one.
AttributedString scaledFonts(const AttributedString& text);

// 1 - (page length - pass length) / total, in single precision.
float progress(std::size_t pageLength, std::size_t passLength, std::size_t total);

// Makes a TEXT image of the strip and hands it to the completion with the pass's progress.
void deliver(const ImagePtr& strip, std::size_t pageLength, std::size_t passLength,
             std::size_t total, const ZemImage::TextCompletion& completion);

// Runs the work on the main queue after `delay` seconds.
void schedule(double delay, std::function<void()> work);

// The console line of a cut that ended before the end of its text.
void reportUnprinted(std::string_view operation, std::size_t units);

} // namespace zem::text_passes
