#include "image/text_passes.hpp"

#include "platform/graphics/cairo_context.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace zem::text_passes {
namespace {

// The white image context of a strip, ended as the scope ends.
class WhiteContextScope {
public:
    explicit WhiteContextScope(const Size& size) { beginWhiteImageContext(size); }
    ~WhiteContextScope() { endImageContext(); }
    WhiteContextScope(const WhiteContextScope&) = delete;
    WhiteContextScope& operator=(const WhiteContextScope&) = delete;
};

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
    // The strip starts white, as filling (0, 0, w + 1, P + 1) with white leaves it, and its
    // picture takes the pixels it was drawn in.
    const WhiteContextScope scope({stripWidth, passHeight});
    GraphicsContext* strip = currentContext();
    if (strip == nullptr) {
        Console::line("context:UIGraphicsGetCurrentContext Error");
        completion(std::make_shared<const Image>());
        return;
    }
    cairo_t* cr = cairoOf(*strip);
    cairo_save(cr);
    const Point at = place(*strip, baseSize);
    cairo_translate(cr, at.x, at.y);
    cairo_rectangle(cr, 0, 0, baseSize.width, baseSize.height);
    cairo_clip(cr);
    draw(*strip);
    cairo_restore(cr);
    ImagePtr picture = takeImageFromCurrentImageContext();
    if (!picture) {
        Console::line("pass:UIGraphicsGetImageFromCurrentImageContext Error");
        completion(std::make_shared<const Image>());
        return;
    }
    completion(std::move(picture));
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
