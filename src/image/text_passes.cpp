#include "image/text_passes.hpp"

#include <chrono>
#include <string>

namespace zem::text_passes {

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
