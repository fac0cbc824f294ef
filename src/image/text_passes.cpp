#include "image/text_passes.hpp"

#include "platform/graphics/cairo_context.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace zem::text_passes {
namespace {

// Draws with `draw` into an image context of the size, opaque or not, at scale 1, and hands its
// picture to `use` before the context ends. Where no context or picture can be had, says
// `noContext` or `noPicture` on the console and completes with the empty picture instead, also
// before the context ends.
void drawInContext(const Size& size, bool opaque, std::string_view noContext,
                   std::string_view noPicture, const std::function<void(GraphicsContext&)>& draw,
                   const std::function<void(ImagePtr)>& use,
                   const std::function<void(ImagePtr)>& completion) {
    const ImageContextScope scope(size, opaque, 1);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        Console::line(noContext);
        completion(std::make_shared<const Image>());
        return;
    }
    draw(*context);
    ImagePtr picture = imageFromCurrentImageContext();
    if (!picture) {
        Console::line(noPicture);
        completion(std::make_shared<const Image>());
        return;
    }
    use(std::move(picture));
}

// The side in dots of a picture of `points` at scale 1, or 0 where none can be had: image
// contexts hold sides of 1 to 32767 dots (the largest Cairo image).
double pictureSide(double points) {
    const double dots = std::ceil(points - 1e-6);
    return std::isfinite(dots) && dots >= 1 && dots <= 32767 ? dots : 0;
}

} // namespace

AttributedString scaledFonts(const AttributedString& text) {
    AttributedString working = text;
    std::size_t index = 0;
    while (index < working.length()) {
        TextRange effective;
        const TextAttributes attributes = working.attributesAtIndex(index, &effective);
        // A run scaled before may have joined the next one into one run that begins before the
        // index: only the part from the index on is still at its size in points.
        const std::size_t end = effective.end() > index ? effective.end() : index + 1;
        if (attributes.font) {
            working.setFont(attributes.font->withSize(fontPointsToDots(attributes.font->pointSize)),
                            {index, end - index});
        }
        index = end;
    }
    return working;
}

float progress(std::size_t pageLength, std::size_t passLength, std::size_t total) {
    const float rest = static_cast<float>(pageLength - passLength);
    return 1.0f - rest / static_cast<float>(total);
}

void deliver(const ImagePtr& strip, std::size_t pageLength, std::size_t passLength,
             std::size_t total, const ZemImage::TextCompletion& completion) {
    auto image = std::make_shared<ZemImage>();
    image->loadTextImage(strip ? strip : std::make_shared<const Image>());
    if (completion) {
        completion(std::move(image), progress(pageLength, passLength, total));
    }
}

void renderPass(const Size& size, const std::function<void(GraphicsContext&)>& draw,
                double stripWidth,
                const std::function<Point(GraphicsContext&, const Size& baseSize)>& place,
                const std::function<void(ImagePtr)>& completion) {
    // The base picture is drawn straight into the strip where it goes, clipped to its size, as
    // drawing it into a context of its own and that picture into the strip would show it, but
    // without a picture-sized buffer, copy and resampling for every pass.
    const Size baseSize{pictureSide(size.width), pictureSide(size.height)};
    if (baseSize.width == 0 || baseSize.height == 0) {
        Console::line("base:UIGraphicsGetCurrentContext");
        completion(std::make_shared<const Image>());
        return;
    }
    const double passHeight = textPassHeight();
    drawInContext(
        {stripWidth, passHeight}, true, "context:UIGraphicsGetCurrentContext Error",
        "pass:UIGraphicsGetImageFromCurrentImageContext Error",
        [&](GraphicsContext& strip) {
            strip.setFillColor(Color::white());
            strip.fillRect({0, 0, stripWidth + 1, passHeight + 1});
            cairo_t* cr = cairoOf(strip);
            cairo_save(cr);
            const Point at = place(strip, baseSize);
            cairo_translate(cr, at.x, at.y);
            cairo_rectangle(cr, 0, 0, baseSize.width, baseSize.height);
            cairo_clip(cr);
            draw(strip);
            cairo_restore(cr);
        },
        completion, completion);
}

void schedule(double delay, std::function<void()> work) {
    const auto wait =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    MainQueue::asyncAfter(wait, std::move(work));
}

void reportUnprinted(std::string_view operation, std::size_t units) {
    Console::line(std::string(operation) + ": the layout ended before the text, " +
                  std::to_string(units) + " UTF-16 units were not printed");
}

} // namespace zem::text_passes
