// A text layout of exact metrics, so that the cutting of passes can be checked dot for dot.
// Text is cut into lines (and columns) at line feeds, each holding its line feed. A line is
// 10 dots high per unit it holds; a column is 10 dots thick per unit and `columnLength` long.
// Drawing fills each line's rectangle black; a column is filled black except for a white line
// 2 dots wide down its middle, so that where a column lands across a strip can be seen.
#pragma once

#include "zemkit/text.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace zem::test {

class SyntheticLayout : public TextLayoutEngine {
public:
    // The length of a column of the text, by its units.
    std::function<double(std::u16string_view column)> columnLength = [](std::u16string_view) {
        return 100.0;
    };
    // Changes the lines or columns after they are made, for layouts that misreport.
    std::function<void(std::vector<LineFragment>&)> adjustLines;
    std::function<void(std::vector<TextColumn>&)> adjustColumns;

    std::vector<LineFragment> lineFragments(const AttributedString& text, double width) override {
        std::vector<LineFragment> lines;
        double y = 0;
        for (const TextRange& range : pieces(text)) {
            const double height = 10.0 * static_cast<double>(range.length);
            lines.push_back({{0, y, width, height}, range});
            y += height;
        }
        if (adjustLines) {
            adjustLines(lines);
        }
        return lines;
    }

    void drawLines(GraphicsContext& context, const AttributedString& text, double width,
                   const Point& origin) override {
        context.setFillColor(Color::black());
        for (const LineFragment& line : lineFragments(text, width)) {
            context.fillRect({origin.x + line.rect.x, origin.y + line.rect.y, line.rect.width,
                              line.rect.height});
        }
    }

    std::vector<TextColumn> columns(const AttributedString& text, double) override {
        std::vector<TextColumn> columns;
        double outer = 0;
        for (const TextRange& range : pieces(text)) {
            const double thickness = 10.0 * static_cast<double>(range.length);
            const std::u16string_view units(text.utf16().data() + range.location, range.length);
            TextColumn column;
            column.range = range;
            column.size = {thickness, columnLength(units)};
            column.ascent = thickness / 2;
            column.descent = thickness / 2;
            column.position = {outer - column.ascent, 0};
            columns.push_back(column);
            outer -= thickness;
        }
        if (adjustColumns) {
            adjustColumns(columns);
        }
        return columns;
    }

    void drawColumns(GraphicsContext& context, const AttributedString& text, double length,
                     double rightEdge, double top) override {
        for (const TextColumn& column : columns(text, length)) {
            const double left = rightEdge + column.position.x - column.descent;
            const double middle = rightEdge + column.position.x;
            context.setFillColor(Color::black());
            context.fillRect({left, top, column.size.width, column.size.height});
            context.setFillColor(Color::white());
            context.fillRect({middle - 1, top, 2, column.size.height});
        }
    }

private:
    static std::vector<TextRange> pieces(const AttributedString& text) {
        std::vector<TextRange> ranges;
        std::size_t start = 0;
        const auto& units = text.utf16();
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (units[i] == u'\n') {
                ranges.push_back({start, i + 1 - start});
                start = i + 1;
            }
        }
        if (start < units.size()) {
            ranges.push_back({start, units.size() - start});
        }
        return ranges;
    }
};

// A layout that records every text drawn through it and leaves the work to another: the texts
// of the pass views, in the order the passes are drawn.
class RecordingLayout : public TextLayoutEngine {
public:
    explicit RecordingLayout(std::shared_ptr<TextLayoutEngine> inner) : inner_(std::move(inner)) {}

    std::vector<AttributedString> drawn;
    std::vector<double> widths;

    std::vector<LineFragment> lineFragments(const AttributedString& text, double width) override {
        return inner_->lineFragments(text, width);
    }
    void drawLines(GraphicsContext& context, const AttributedString& text, double width,
                   const Point& origin) override {
        drawn.push_back(text);
        widths.push_back(width);
        inner_->drawLines(context, text, width, origin);
    }
    std::vector<TextColumn> columns(const AttributedString& text, double length) override {
        return inner_->columns(text, length);
    }
    std::unique_ptr<TextSlices<LineFragment>> lineSlices(const AttributedString& text,
                                                         double width) override {
        return std::make_unique<Slices<LineFragment>>(*this, inner_->lineSlices(text, width), text,
                                                      width);
    }
    std::unique_ptr<TextSlices<TextColumn>> columnSlices(const AttributedString& text,
                                                         double length) override {
        return std::make_unique<Slices<TextColumn>>(*this, inner_->columnSlices(text, length), text,
                                                    length);
    }
    void drawColumns(GraphicsContext& context, const AttributedString& text, double length,
                     double rightEdge, double top) override {
        drawn.push_back(text);
        widths.push_back(length);
        inner_->drawColumns(context, text, length, rightEdge, top);
    }

    // The drawn texts one after the other.
    AttributedString joined() const {
        AttributedString all;
        for (const auto& text : drawn) {
            all.append(text);
        }
        return all;
    }

private:
    // Passes drawn from the columns of a cut's layout are recorded with their part of its text.
    class Columns final : public LaidColumns {
    public:
        Columns(RecordingLayout& recording, std::shared_ptr<const LaidColumns> inner,
                AttributedString text, double length)
            : recording_(recording), inner_(std::move(inner)), text_(std::move(text)),
              length_(length) {}
        const std::vector<TextColumn>& columns() const override { return inner_->columns(); }
        void draw(GraphicsContext& context, double rightEdge, double top) const override {
            recording_.drawn.push_back(text_);
            recording_.widths.push_back(length_);
            inner_->draw(context, rightEdge, top);
        }

    private:
        RecordingLayout& recording_;
        std::shared_ptr<const LaidColumns> inner_;
        AttributedString text_;
        double length_;
    };

    // The same for lines.
    class Lines final : public LaidLines {
    public:
        Lines(RecordingLayout& recording, std::shared_ptr<const LaidLines> inner,
              AttributedString text, double width)
            : recording_(recording), inner_(std::move(inner)), text_(std::move(text)),
              width_(width) {}
        void draw(GraphicsContext& context, const Point& origin) const override {
            recording_.drawn.push_back(text_);
            recording_.widths.push_back(width_);
            inner_->draw(context, origin);
        }

    private:
        RecordingLayout& recording_;
        std::shared_ptr<const LaidLines> inner_;
        AttributedString text_;
        double width_;
    };

    // A cut's slices whose passes, drawn from the slices' layout, are recorded.
    template <typename Line> class Slices final : public TextSlices<Line> {
    public:
        Slices(RecordingLayout& recording, std::unique_ptr<TextSlices<Line>> inner,
               AttributedString text, double size)
            : recording_(recording), inner_(std::move(inner)), text_(std::move(text)), size_(size) {
        }
        std::vector<Line> from(std::size_t offset) override { return inner_->from(offset); }
        std::shared_ptr<const LaidLines> laidLines(std::size_t offset,
                                                   std::size_t length) override {
            return recorded<Lines>(inner_->laidLines(offset, length), offset, length);
        }
        std::shared_ptr<const LaidColumns> laidColumns(std::size_t offset,
                                                       std::size_t length) override {
            return recorded<Columns>(inner_->laidColumns(offset, length), offset, length);
        }

    private:
        template <typename Recorded, typename Laid>
        std::shared_ptr<Recorded> recorded(std::shared_ptr<const Laid> laid, std::size_t offset,
                                           std::size_t length) {
            if (!laid) {
                return nullptr;
            }
            return std::make_shared<Recorded>(recording_, std::move(laid),
                                              text_.attributedSubstringFromRange({offset, length}),
                                              size_);
        }

        RecordingLayout& recording_;
        std::unique_ptr<TextSlices<Line>> inner_;
        AttributedString text_;
        double size_;
    };

    std::shared_ptr<TextLayoutEngine> inner_;
};

// Makes the views use a layout for the life of the scope.
class LayoutScope {
public:
    explicit LayoutScope(std::shared_ptr<TextLayoutEngine> engine)
        : previous_(TextLayoutEngine::setCurrent(std::move(engine))) {}
    ~LayoutScope() { TextLayoutEngine::setCurrent(previous_); }
    LayoutScope(const LayoutScope&) = delete;
    LayoutScope& operator=(const LayoutScope&) = delete;

private:
    std::shared_ptr<TextLayoutEngine> previous_;
};

} // namespace zem::test
