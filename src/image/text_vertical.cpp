// Vertical text: the text is laid out in columns as long as the page height, right to left, cut
// into passes of whole columns whose extent across the page stays below the pass height, and
// each pass is turned a quarter clockwise into a strip as high as a horizontal one.
#include "image/text_passes.hpp"

#include <algorithm>
#include <memory>
#include <numbers>
#include <vector>

namespace zem {
namespace {

// A pass view is this much longer than its longest column.
double passViewSlack() {
    return 16.0 / 72 * 600;
}

// Where the base image's top-left corner is drawn, in the strip's turned coordinates.
Point verticalOrigin(const Size& base, TextAlignment alignment, double passHeight,
                     double frameHeight) {
    if (base.width >= passHeight) {
        return {1 - base.width / 2, 1 - base.height / 2};
    }
    const double y = 1 - frameHeight / 2;
    switch (alignment) {
    case TextAlignment::HORIZONTALCENTER:
        return {(passHeight - base.width) / 2 - passHeight / 2, y};
    case TextAlignment::RIGHT:
        return {passHeight - base.width - 1 - passHeight / 2, y};
    case TextAlignment::LEFT:
    case TextAlignment::TOP:
    case TextAlignment::VERTICALCENTER:
    case TextAlignment::BOTTOM:
        break;
    }
    return {1 - passHeight / 2, y};
}

} // namespace

void ZemImage::generateVerticalTextImageWithText(const AttributedString& text, double pageHeight,
                                                 TextAlignment alignment,
                                                 TextCompletion completion) {
    AttributedString spaced = text;
    spaced.setLineSpacing(0);
    const auto working = std::make_shared<const AttributedString>(text_passes::scaledFonts(spaced));
    const auto shared = std::make_shared<const TextCompletion>(std::move(completion));
    const auto engine = TextLayoutEngine::current();
    const double passHeight = textPassHeight();
    const double inset = text_passes::viewInset();
    const std::size_t total = working->length();
    // The page of each pass is the working text from the pass on with the rich-text kit's
    // decorations, in a view a pass wide and the page high, less the bottom inset: its columns
    // are those of the whole text from the pass's offset, laid out once for all pages.
    const double length = std::max(0.0, millimetresToDots(pageHeight) - inset);
    const auto pages = engine->columnSlices(convertToRichTextAttributes(*working), length);
    std::size_t offset = 0;
    double delay = 0.0;
    while (offset < total) {
        const std::size_t pageLength = total - offset;
        std::vector<TextColumn> columns = pages->from(offset);
        // The page view is as wide as its columns, which stand against its right edge.
        double across = 0;
        for (const TextColumn& column : columns) {
            across = std::max(across, column.descent - column.position.x);
        }
        for (TextColumn& column : columns) {
            column.position.x += across;
        }

        // Columns count in units of the text, never past its end.
        std::size_t count = 0;
        double firstX = 0;
        double firstAscent = 0;
        double longest = 0;
        bool taken = false;
        Size pass;
        std::size_t passLength = 0;
        for (const TextColumn& column : columns) {
            count += std::min(column.range.length, pageLength - count);
            longest = std::max(longest, column.size.height);
            const double extent = firstX == 0
                                      ? column.size.width
                                      : firstX - column.position.x + firstAscent + column.descent;
            if (!taken) {
                pass = column.size;
                passLength = count;
                firstX = column.position.x;
                firstAscent = column.ascent;
                taken = true;
            } else if (extent < passHeight) {
                pass = {extent, longest};
                passLength = count;
            } else {
                break;
            }
        }
        // Without columns, or with columns that hold nothing, the cut would never advance.
        if (!taken || passLength == 0) {
            text_passes::reportUnprinted("generateVerticalTextImageWithText", total - offset);
            break;
        }

        // A scheduled pass keeps its view and the lengths its progress is made of, no page.
        auto passView = std::make_shared<RichTextView>(engine);
        passView->setFrame({0, 0, pass.width, pass.height + passViewSlack()});
        passView->setTextContainerInset({0, 0, inset, 0});
        passView->setVerticalForm(true);
        // Its columns are drawn from the layout of the whole text, not laid out again.
        passView->setAttributedText(
            convertToRichTextAttributes(
                working->attributedSubstringFromRange({offset, passLength})),
            pages->laidColumns(offset, passLength));
        text_passes::schedule(delay, [passView, alignment, pageLength, passLength, shared, total] {
            generateVerticalTextImageWithPassView(*passView, alignment, [&](const ImagePtr& strip) {
                text_passes::deliver(strip, pageLength, passLength, total, *shared);
            });
        });
        delay += 0.05;
        offset += passLength;
    }
}

void ZemImage::generateVerticalTextImageWithPassView(
    const RichTextView& passView, TextAlignment alignment,
    const std::function<void(ImagePtr)>& completion) {
    const double passHeight = textPassHeight();
    const Size size{passView.frame().width, passView.frame().height};
    text_passes::renderPass(
        size,
        [&](GraphicsContext& context) {
            if (const auto layout = passView.layout()) {
                layout->drawInContext(context, size);
            }
        },
        size.height,
        [&](GraphicsContext& strip, const Size& baseSize) {
            // The rotation acts first: (x, y) lands at (F / 2 - y, P / 2 + x), a quarter turn
            // clockwise.
            strip.translate(size.height / 2, passHeight / 2);
            strip.rotate(std::numbers::pi * 90 / 180);
            return verticalOrigin(baseSize, alignment, passHeight, size.height);
        },
        completion);
}

} // namespace zem
