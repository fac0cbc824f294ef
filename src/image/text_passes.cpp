#include "image/text_passes.hpp"

#include <chrono>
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

// The base picture of a pass, or none when it could not be had.
ImagePtr drawBase(const Size& size, bool opaque, const std::function<void(GraphicsContext&)>& draw,
                  const std::function<void(ImagePtr)>& completion) {
    ImagePtr base;
    drawInContext(
        size, opaque, "base:UIGraphicsGetCurrentContext",
        "base:UIGraphicsGetImageFromCurrentImageContext Error", draw,
        [&base](ImagePtr picture) { base = std::move(picture); }, completion);
    return base;
}

// Completes with the strip of a pass, drawn from its base.
void completeWithStrip(const Image& base, double width,
                       const std::function<Point(GraphicsContext&, const Size& baseSize)>& place,
                       const std::function<void(ImagePtr)>& completion) {
    const double passHeight = textPassHeight();
    drawInContext(
        {width, passHeight}, true, "context:UIGraphicsGetCurrentContext Error",
        "pass:UIGraphicsGetImageFromCurrentImageContext Error",
        [&](GraphicsContext& strip) {
            strip.setFillColor(Color::white());
            strip.fillRect({0, 0, width + 1, passHeight + 1});
            const Size baseSize = base.size();
            const Point at = place(strip, baseSize);
            strip.drawImage(base, {at.x, at.y, baseSize.width, baseSize.height});
        },
        completion, completion);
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

void renderPass(const Size& size, bool opaque, const std::function<void(GraphicsContext&)>& draw,
                double stripWidth,
                const std::function<Point(GraphicsContext&, const Size& baseSize)>& place,
                const std::function<void(ImagePtr)>& completion) {
    if (const ImagePtr base = drawBase(size, opaque, draw, completion)) {
        completeWithStrip(*base, stripWidth, place, completion);
    }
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
