// What horizontal and vertical text passes share: the working text's font scaling, the
// scheduling of a pass on the main queue, the drawing of its base picture and strip, and its
// delivery with its progress.
#pragma once

#include "zemkit/graphics.hpp"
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

// Renders a pass view and completes with its strip: an opaque context `stripWidth` wide and a
// pass high, white, holding what `draw` draws of the view's base picture (a picture of `size` at
// scale 1) at its size where `place` puts it (after any transform `place` applies to the strip's
// context), clipped to the base. The completion runs while the strip's context is current. Where
// a context or its picture can't be had, says which on the console and completes with the empty
// picture instead.
void renderPass(const Size& size, const std::function<void(GraphicsContext&)>& draw,
                double stripWidth,
                const std::function<Point(GraphicsContext&, const Size& baseSize)>& place,
                const std::function<void(ImagePtr)>& completion);

// Runs the work on the main queue after `delay` seconds.
void schedule(double delay, std::function<void()> work);

// The console line of a cut that ended before the end of its text.
void reportUnprinted(std::string_view operation, std::size_t units);

} // namespace zem::text_passes
