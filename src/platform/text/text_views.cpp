#include "zemkit/text.hpp"

#include <algorithm>
#include <cmath>

namespace zem {
namespace {

// Columns of an engine (first outer edge at x 0, tops at y 0) moved into a view's coordinates.
std::vector<TextColumn> placed(std::vector<TextColumn> columns, double rightEdge, double top) {
    for (TextColumn& column : columns) {
        column.position.x += rightEdge;
        column.position.y += top;
    }
    return columns;
}

// Pages laid out one by one: the text from the offset to its end, through the engine's lines
// or columns.
template <typename Line> class PageByPage final : public TextSlices<Line> {
public:
    using Lay = std::vector<Line> (TextLayoutEngine::*)(const AttributedString&, double);
    PageByPage(TextLayoutEngine& engine, Lay lay, AttributedString text, double width)
        : engine_(engine), lay_(lay), text_(std::move(text)), width_(width) {}

    std::vector<Line> from(std::size_t offset) override {
        const std::size_t start = std::min(offset, text_.length());
        return (engine_.*lay_)(text_.attributedSubstringFromRange({start, text_.length() - start}),
                               width_);
    }

private:
    TextLayoutEngine& engine_;
    Lay lay_;
    AttributedString text_;
    double width_;
};

// Columns through the engine's columns(), drawn through its drawColumns().
class ColumnsOfEngine final : public LaidColumns {
public:
    ColumnsOfEngine(std::shared_ptr<TextLayoutEngine> engine, AttributedString text, double length)
        : columns_(engine->columns(text, length)), engine_(std::move(engine)),
          text_(std::move(text)), length_(length) {}

    const std::vector<TextColumn>& columns() const override { return columns_; }
    void draw(GraphicsContext& context, double rightEdge, double top) const override {
        engine_->drawColumns(context, text_, length_, rightEdge, top);
    }

private:
    std::vector<TextColumn> columns_;
    std::shared_ptr<TextLayoutEngine> engine_;
    AttributedString text_;
    double length_;
};

} // namespace

std::shared_ptr<const LaidColumns> TextLayoutEngine::layColumns(const AttributedString& text,
                                                                double length) {
    return std::make_shared<ColumnsOfEngine>(shared_from_this(), text, length);
}

std::unique_ptr<TextSlices<LineFragment>> TextLayoutEngine::lineSlices(const AttributedString& text,
                                                                       double width) {
    return std::make_unique<PageByPage<LineFragment>>(*this, &TextLayoutEngine::lineFragments, text,
                                                      width);
}

std::unique_ptr<TextSlices<TextColumn>> TextLayoutEngine::columnSlices(const AttributedString& text,
                                                                       double length) {
    return std::make_unique<PageByPage<TextColumn>>(*this, &TextLayoutEngine::columns, text,
                                                    length);
}

TextView::TextView(const Rect& frame, std::shared_ptr<TextLayoutEngine> engine)
    : frame_(frame), engine_(engine ? std::move(engine) : TextLayoutEngine::current()) {}

void TextView::setTextContainerInset(const EdgeInsets& inset) {
    inset_ = inset;
    laid_.reset();
    fragments_.reset();
}

void TextView::setLineFragmentPadding(double padding) {
    padding_ = padding;
    laid_.reset();
    fragments_.reset();
}

void TextView::setAttributedText(AttributedString text) {
    setAttributedText(std::move(text), nullptr);
}

void TextView::setAttributedText(AttributedString text, std::shared_ptr<const LaidLines> laid) {
    text_ = std::move(text);
    laid_ = std::move(laid);
    fragments_.reset();
}

double TextView::containerWidth() const {
    return std::max(0.0, frame_.width - inset_.left - inset_.right);
}

const std::vector<LineFragment>& TextView::lineFragments() const {
    if (!fragments_) {
        const double wrap = std::max(0.0, containerWidth() - 2 * padding_);
        auto fragments = engine_->lineFragments(text_, wrap);
        for (LineFragment& fragment : fragments) {
            fragment.rect.x = 0;
            fragment.rect.width = containerWidth();
        }
        fragments_ = std::move(fragments);
    }
    return *fragments_;
}

void TextView::sizeToFit() {
    double height = 0;
    for (const LineFragment& fragment : lineFragments()) {
        height = std::max(height, fragment.rect.y + fragment.rect.height);
    }
    frame_.height = inset_.top + height + inset_.bottom;
}

void TextView::renderInContext(GraphicsContext& context) const {
    const double wrap = std::max(0.0, containerWidth() - 2 * padding_);
    const Point origin{frame_.x + inset_.left + padding_, frame_.y + inset_.top};
    if (laid_) {
        laid_->draw(context, origin);
        return;
    }
    engine_->drawLines(context, text_, wrap, origin);
}

RichTextLayout::RichTextLayout(std::vector<TextColumn> columns,
                               std::shared_ptr<const LaidColumns> laid, double top,
                               double rightInset)
    : columns_(std::move(columns)), laid_(std::move(laid)), top_(top), rightInset_(rightInset) {}

void RichTextLayout::drawInContext(GraphicsContext& context, const Size& size) const {
    laid_->draw(context, size.width - rightInset_, top_);
}

RichTextView::RichTextView(std::shared_ptr<TextLayoutEngine> engine)
    : engine_(engine ? std::move(engine) : TextLayoutEngine::current()) {}

void RichTextView::setFrame(const Rect& frame) {
    frame_ = frame;
    laid_.reset();
    layout_.reset();
}

void RichTextView::setTextContainerInset(const EdgeInsets& inset) {
    inset_ = inset;
    laid_.reset();
    layout_.reset();
}

void RichTextView::setAttributedText(AttributedString text) {
    setAttributedText(std::move(text), nullptr);
}

void RichTextView::setAttributedText(AttributedString text,
                                     std::shared_ptr<const LaidColumns> laid) {
    text_ = std::move(text);
    laid_ = std::move(laid);
    layout_.reset();
}

void RichTextView::setVerticalForm(bool vertical) {
    vertical_ = vertical;
    layout_.reset();
}

void RichTextView::sizeToFit() {
    if (!vertical_) {
        return;
    }
    const double length = std::max(0.0, frame_.height - inset_.top - inset_.bottom);
    auto laid = laid_ ? laid_ : engine_->layColumns(text_, length);
    double across = 0;
    for (const TextColumn& column : laid->columns()) {
        across = std::max(across, column.descent - column.position.x);
    }
    frame_.width = inset_.left + across + inset_.right;
    layout_ = std::make_shared<RichTextLayout>(
        placed(laid->columns(), frame_.width - inset_.right, inset_.top), std::move(laid),
        inset_.top, inset_.right);
}

std::shared_ptr<const RichTextLayout> RichTextView::layout() const {
    if (!vertical_) {
        return nullptr;
    }
    if (!layout_) {
        const double length = std::max(0.0, frame_.height - inset_.top - inset_.bottom);
        auto laid = laid_ ? laid_ : engine_->layColumns(text_, length);
        layout_ = std::make_shared<RichTextLayout>(
            placed(laid->columns(), frame_.width - inset_.right, inset_.top), std::move(laid),
            inset_.top, inset_.right);
    }
    return layout_;
}

} // namespace zem
