// Horizontal text: the text is laid out as a page of the page width and cut into passes of
// whole lines whose heights add up to less than the pass height.
#include "image/text_passes.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zem {
namespace {

// Where the base image of a pass goes in its strip.
Point horizontalOrigin(double baseHeight, TextAlignment alignment, double passHeight) {
    if (baseHeight >= passHeight) {
        return {1, 1};
    }
    switch (alignment) {
    case TextAlignment::VERTICALCENTER:
        return {1, (passHeight - baseHeight) / 2};
    case TextAlignment::BOTTOM:
        return {0, passHeight - baseHeight - 1};
    case TextAlignment::TOP:
    case TextAlignment::LEFT:
    case TextAlignment::HORIZONTALCENTER:
    case TextAlignment::RIGHT:
        break;
    }
    return {1, 1};
}

std::shared_ptr<TextView> horizontalView(const Rect& frame, AttributedString text,
                                         const std::shared_ptr<TextLayoutEngine>& engine,
                                         double top, std::shared_ptr<const LaidLines> laid) {
    auto view = std::make_shared<TextView>(frame, engine);
    view->setTextContainerInset({top, 0, 0, text_passes::viewInset()});
    view->setLineFragmentPadding(0);
    view->setAttributedText(std::move(text), std::move(laid));
    return view;
}

} // namespace

void ZemImage::generateTextImageWithText(const AttributedString& text, double pageWidth,
                                         TextCompletion completion) {
    generateHorizontalTextImageWithText(text, pageWidth, TextAlignment::TOP, std::move(completion));
}

void ZemImage::generateHorizontalTextImageWithText(const AttributedString& text, double pageWidth,
                                                   TextAlignment alignment,
                                                   TextCompletion completion) {
    const auto working = std::make_shared<const AttributedString>(text_passes::scaledFonts(text));
    const auto shared = std::make_shared<const TextCompletion>(std::move(completion));
    const auto engine = TextLayoutEngine::current();
    const double passHeight = textPassHeight();
    const std::size_t total = working->length();
    // The page of each pass is the working text from the pass on, in a view of the page width:
    // its container is the width less the side inset, and its lines are those of the working
    // text from the pass's offset, laid out once for all pages.
    const double containerWidth =
        std::max(0.0, millimetresToDots(pageWidth) - text_passes::viewInset());
    const auto pages = engine->lineSlices(*working, containerWidth);
    std::size_t offset = 0;
    double delay = 0.0;
    while (offset < total) {
        const std::size_t pageLength = total - offset;

        // The lines' lengths are counted in units of the page text and never past its end, so
        // that the passes together hold the text exactly once.
        Rect pass;
        double inkAbove = 0;
        std::size_t count = 0;
        std::size_t passLength = 0;
        bool taken = false;
        for (LineFragment& fragment : pages->from(offset)) {
            fragment.rect.x = 0;
            fragment.rect.width = containerWidth;
            const std::size_t units = std::min(fragment.range.length, pageLength - count);
            if (!taken) {
                pass = fragment.rect;
                inkAbove = fragment.inkAbove;
                taken = true;
            } else if (pass.height + fragment.rect.height < passHeight) {
                pass.height += fragment.rect.height;
            } else {
                break;
            }
            count += units;
            passLength = count;
        }
        // A page without lines, or whose lines hold nothing, would be cut again and again.
        if (!taken || passLength == 0) {
            text_passes::reportUnprinted("generateHorizontalTextImageWithText", total - offset);
            break;
        }

        // Ink above the first line (marks stacked on capitals) gets room above it, as far as
        // the strip has room below the pass, so that it is not cut off at the top.
        const double room = std::floor(std::max(0.0, passHeight - 1 - pass.height));
        const double above = std::min(std::ceil(inkAbove), room);
        // A scheduled pass keeps its view and the lengths its progress is made of, no page.
        auto passView =
            horizontalView({0, 0, pass.width + text_passes::viewInset(), pass.height + above},
                           working->attributedSubstringFromRange({offset, passLength}), engine,
                           above, pages->laidLines(offset, passLength));
        text_passes::schedule(delay, [passView, alignment, pageLength, shared, total] {
            generateHorizontalTextImageWithPassView(
                *passView, alignment, [&](const ImagePtr& strip) {
                    text_passes::deliver(strip, pageLength, passView->attributedText().length(),
                                         total, *shared);
                });
        });
        delay += 0.05;
        offset += passLength;
    }
}

void ZemImage::generateHorizontalTextImageWithPassView(
    const TextView& passView, TextAlignment alignment,
    const std::function<void(ImagePtr)>& completion) {
    const double passHeight = textPassHeight();
    const Size size{passView.frame().width, passView.frame().height};
    text_passes::renderPass(
        size,
        // The base's white ground is the strip's own, which starts white.
        [&](GraphicsContext& context) { passView.renderInContext(context); }, size.width,
        [&](GraphicsContext&, const Size& baseSize) {
            return horizontalOrigin(baseSize.height, alignment, passHeight);
        },
        completion);
}

} // namespace zem
