// The text layout of the views on Pango: horizontal lines wrapped at a width, and vertical
// columns through Pango's east gravity (the layout is laid out as lines and turned a quarter
// clockwise when drawn, so that its lines become columns from right to left).
#include "platform/graphics/cairo_context.hpp"
#include "platform/text/font_families.hpp"
#include "platform/text/pango_laid.hpp"
#include "platform/text/text_layout.hpp"

#include "zemkit/text.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zem {
namespace {

// A text view's default font: the system font of 12 points, not scaled.
Font defaultFont() {
    return Font::systemFont(12);
}

struct AttrListDeleter {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};

void insert(PangoAttrList* list, PangoAttribute* attribute, int start, int end) {
    attribute->start_index = static_cast<guint>(start);
    attribute->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attribute);
}

PangoUnderline pangoUnderline(int style) {
    if ((style & 0xFF) == underlineStyleDouble) {
        return PANGO_UNDERLINE_DOUBLE;
    }
    return style != 0 ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE;
}

// The Pango attributes of the text's runs. Horizontal text shows the standard underline,
// strikethrough and slant; vertical text leaves them to the kit's own drawing.
std::unique_ptr<PangoAttrList, AttrListDeleter>
attributesOf(const AttributedString& text, const Utf8Text& utf8, bool horizontal) {
    std::unique_ptr<PangoAttrList, AttrListDeleter> list(pango_attr_list_new());
    for (const auto& run : text.runs()) {
        const int start = utf8.byteOf(run.range.location);
        const int end = utf8.byteOf(run.range.end());
        const Font font = run.attributes.font.value_or(defaultFont());
        insert(list.get(), pango_attr_font_desc_new(installedFontDescription(font).get()), start,
               end);
        if (!horizontal) {
            continue;
        }
        if (run.attributes.underlineStyle && *run.attributes.underlineStyle != 0) {
            insert(list.get(),
                   pango_attr_underline_new(pangoUnderline(*run.attributes.underlineStyle)), start,
                   end);
        }
        if (run.attributes.strikethroughStyle && *run.attributes.strikethroughStyle != 0) {
            insert(list.get(), pango_attr_strikethrough_new(TRUE), start, end);
        }
        if (run.attributes.obliqueness && *run.attributes.obliqueness != 0) {
            insert(list.get(), pango_attr_style_new(PANGO_STYLE_OBLIQUE), start, end);
        }
    }
    return list;
}

bool isEmojiModifier(gunichar c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// Pango 1.50 aborts the process (an assertion in its line breaking) on one shape of text: a skin
// tone modifier that follows no emoji base gives a line break inside the character it joins, and
// when that character ends a run of one font, the next run begins with a character that may not
// begin a line (、。」 and the like) and a line is narrower than the character, the break is
// retried where no character break is, and the retry finds none. Such a character, on lines
// narrower than it, is kept whole by removing the break inside it; every other text, and this one
// on lines that can hold the character, is laid out as Pango lays it out.
void keepClustersWhole(PangoContext* context, const std::string& bytes, PangoAttrList* list,
                       int wrapWidth) {
    const char* text = bytes.c_str();
    const int length = static_cast<int>(bytes.size());
    bool any = false;
    for (const char* p = text; wrapWidth >= 0 && p < text + length && !any;
         p = g_utf8_next_char(p)) {
        any = isEmojiModifier(g_utf8_get_char(p));
    }
    if (!any) {
        return;
    }
    const auto chars = static_cast<std::size_t>(g_utf8_strlen(text, length));
    std::vector<PangoLogAttr> attrs(chars + 1);
    pango_get_log_attrs(text, length, -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    std::vector<int> byteAt(chars + 1);
    {
        std::size_t i = 0;
        for (const char* p = text; p < text + length; p = g_utf8_next_char(p)) {
            byteAt[i++] = static_cast<int>(p - text);
        }
        byteAt[chars] = length;
    }
    // The runs of one font (or other attributes), by the byte they begin with.
    std::vector<PangoItem*> runAt(static_cast<std::size_t>(length) + 1, nullptr);
    GList* items = pango_itemize(context, text, 0, length, list, nullptr);
    for (GList* i = items; i != nullptr; i = i->next) {
        auto* item = static_cast<PangoItem*>(i->data);
        runAt[static_cast<std::size_t>(item->offset)] = item;
    }
    PangoGlyphString* glyphs = pango_glyph_string_new();
    // The width of the character from byte `from` to byte `to`, shaped as its run shapes it.
    const auto widthOf = [&](int from, int to) {
        int at = from;
        while (at > 0 && runAt[static_cast<std::size_t>(at)] == nullptr) {
            --at;
        }
        const PangoItem* run = runAt[static_cast<std::size_t>(at)];
        if (run == nullptr) {
            return G_MAXINT; // no run to shape it by: taken as wider than any line
        }
        pango_shape(text + from, to - from, &run->analysis, glyphs);
        return pango_glyph_string_get_width(glyphs);
    };
    for (std::size_t m = 1; m < chars; ++m) {
        const bool inside = attrs[m].is_line_break && !attrs[m].is_char_break;
        if (!inside || !isEmojiModifier(g_utf8_get_char(text + byteAt[m]))) {
            continue;
        }
        std::size_t start = m - 1;
        while (start > 0 && !attrs[start].is_char_break) {
            --start;
        }
        std::size_t end = m + 1;
        while (end < chars && !attrs[end].is_char_break) {
            ++end;
        }
        if (end < chars && !attrs[end].is_line_break &&
            runAt[static_cast<std::size_t>(byteAt[end])] != nullptr &&
            widthOf(byteAt[start], byteAt[end]) > wrapWidth) {
            insert(list, pango_attr_allow_breaks_new(FALSE), byteAt[start], byteAt[end]);
        }
    }
    pango_glyph_string_free(glyphs);
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(pango_item_free));
}

double toDots(int pangoUnits) {
    return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

// A wrap width for Pango: -1 (no wrapping) for one too wide to be a width, 0 (wrapping at every
// character) for 0 or less, as a container narrower than its insets is.
int toPango(double dots) {
    constexpr double widest = static_cast<double>(G_MAXINT / PANGO_SCALE);
    if (std::isnan(dots) || dots >= widest) {
        return -1;
    }
    return dots <= 0 ? 0 : static_cast<int>(dots * PANGO_SCALE);
}

} // namespace

Laid::Laid(const AttributedString& text, double width, bool vertical)
    : utf8(text.utf16()), context(makePangoContext()) {
    if (vertical) {
        pango_context_set_base_gravity(context.get(), PANGO_GRAVITY_EAST);
        pango_context_set_gravity_hint(context.get(), PANGO_GRAVITY_HINT_NATURAL);
        PangoMatrix turn = PANGO_MATRIX_INIT;
        pango_matrix_rotate(&turn, -90);
        pango_context_set_matrix(context.get(), &turn);
    }
    layout.reset(pango_layout_new(context.get()));
    pango_layout_set_font_description(layout.get(), installedFontDescription(defaultFont()).get());
    pango_layout_set_text(layout.get(), utf8.bytes.data(), static_cast<int>(utf8.bytes.size()));
    const auto attributes = attributesOf(text, utf8, !vertical);
    keepClustersWhole(context.get(), utf8.bytes, attributes.get(), toPango(width));
    pango_layout_set_attributes(layout.get(), attributes.get());
    pango_layout_set_width(layout.get(), toPango(width));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    const auto runs = text.runs();
    if (!runs.empty() && runs.front().attributes.lineSpacing) {
        pango_layout_set_spacing(
            layout.get(), static_cast<int>(*runs.front().attributes.lineSpacing * PANGO_SCALE));
    }
}

std::vector<Laid::Line> Laid::lines() const {
    std::vector<Line> result;
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    do {
        const PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        Line entry{};
        pango_layout_iter_get_line_extents(iter, &entry.ink, &entry.logical);
        entry.baseline = pango_layout_iter_get_baseline(iter);
        entry.range.location = utf8.unitOf(line->start_index);
        result.push_back(entry);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const std::size_t end =
            i + 1 < result.size() ? result[i + 1].range.location : utf8.unitAt.back();
        result[i].range.length =
            end > result[i].range.location ? end - result[i].range.location : 0;
    }
    return result;
}

namespace {

// The glyphs of one run, each drawn on its own so that a slant can lean it about its centre.
void showRun(cairo_t* cr, PangoLayoutRun* run, const char* text, double x, double baseline,
             double slant) {
    if (slant == 0) {
        cairo_move_to(cr, x, baseline);
        pango_cairo_show_glyph_item(cr, text, run);
        return;
    }
    PangoGlyphString* glyphs = run->glyphs;
    PangoGlyphString* one = pango_glyph_string_new();
    pango_glyph_string_set_size(one, 1);
    const bool upright = run->item->analysis.gravity == PANGO_GRAVITY_EAST;
    double advance = 0;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
        one->glyphs[0] = glyphs->glyphs[i];
        one->log_clusters[0] = 0;
        const double width = toDots(glyphs->glyphs[i].geometry.width);
        cairo_save(cr);
        // Leans the glyph's top towards the text's reading direction as seen on the page: an
        // upright glyph of a column is sheared across the column about its centre, a turned one
        // along its line about the baseline.
        cairo_matrix_t shear;
        if (upright) {
            const double centre = x + advance + width / 2;
            cairo_translate(cr, centre, baseline);
            cairo_matrix_init(&shear, 1, slant, 0, 1, 0, 0);
            cairo_transform(cr, &shear);
            cairo_translate(cr, -centre, -baseline);
        } else {
            cairo_translate(cr, 0, baseline);
            cairo_matrix_init(&shear, 1, 0, -slant, 1, 0, 0);
            cairo_transform(cr, &shear);
            cairo_translate(cr, 0, -baseline);
        }
        cairo_move_to(cr, x + advance, baseline);
        pango_cairo_show_glyph_string(cr, run->item->analysis.font, one);
        cairo_restore(cr);
        advance += width;
    }
    pango_glyph_string_free(one);
}

// Where a run of a line is drawn, in Pango units: the left end of its baseline.
struct RunPlace {
    PangoLayoutRun* run;
    int x;
    int baseline;
};

// The runs of a line placed as Pango's own renderer places them: each after the one before with
// its own offsets at both ends, and a run set on a centred baseline (a turned Latin letter or
// digit, or a vertical form of punctuation in a column) moved by half its logical height, so
// that it stands across the column's middle rather than on the line's baseline.
std::vector<RunPlace> runPlaces(PangoLayoutLine* line, int x, int baseline) {
    std::vector<RunPlace> places;
    int along = 0;
    for (GSList* r = line->runs; r != nullptr; r = r->next) {
        auto* run = static_cast<PangoLayoutRun*>(r->data);
        const bool centred =
            (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_CENTERED_BASELINE) != 0;
        PangoRectangle logical{};
        int width = 0;
        if (centred) {
            pango_glyph_string_extents(run->glyphs, run->item->analysis.font, nullptr, &logical);
            width = logical.width;
        } else {
            width = pango_glyph_string_get_width(run->glyphs);
        }
        along += run->start_x_offset;
        int raise = run->y_offset;
        if (centred) {
            const bool hinted = ((logical.y | logical.height) & (PANGO_SCALE - 1)) == 0;
            const int adjustment = logical.y + logical.height / 2;
            raise += hinted ? PANGO_UNITS_ROUND(adjustment) : adjustment;
        }
        places.push_back({run, x + along, baseline - raise});
        along += width + run->end_x_offset;
    }
    return places;
}

// The decorations of a column: underline along its outer (right) edge, strikethrough through
// its middle, each as thick as its width says.
void drawDecorations(cairo_t* cr, const AttributedString& text, const Laid& laid,
                     PangoLayoutLine* line, const Laid::Line& metrics) {
    for (const auto& run : text.runs(metrics.range)) {
        const auto& a = run.attributes;
        if (!a.underlineDecoration && !a.strikethroughDecoration) {
            continue;
        }
        int from = 0;
        int to = 0;
        pango_layout_line_index_to_x(line, laid.utf8.byteOf(run.range.location), FALSE, &from);
        pango_layout_line_index_to_x(line, laid.utf8.byteOf(run.range.end()), FALSE, &to);
        if (run.range.end() >= metrics.range.end()) {
            to = metrics.logical.x + metrics.logical.width;
        }
        const double x0 = toDots(std::min(from, to));
        const double length = toDots(std::abs(to - from));
        const double top = toDots(metrics.logical.y);
        const double thickness = toDots(metrics.logical.height);
        const auto line_ = [&](const TextDecoration& d, double y) {
            cairo_set_source_rgba(cr, d.color.red, d.color.green, d.color.blue, d.color.alpha);
            cairo_rectangle(cr, x0, y, length, d.width);
            cairo_fill(cr);
        };
        if (a.underlineDecoration) {
            line_(*a.underlineDecoration, top);
        }
        if (a.strikethroughDecoration) {
            line_(*a.strikethroughDecoration,
                  top + (thickness - a.strikethroughDecoration->width) / 2);
        }
    }
}

// The lines from the first on, as a layout of their text alone gives them: ranges counted from
// the first line's start and rectangles from its top.
std::vector<LineFragment> fragmentsOf(const std::vector<Laid::Line>& lines, std::size_t first,
                                      double width) {
    std::vector<LineFragment> fragments;
    if (first >= lines.size()) {
        return fragments;
    }
    const int top = lines[first].logical.y;
    const std::size_t start = lines[first].range.location;
    fragments.reserve(lines.size() - first);
    for (std::size_t i = first; i < lines.size(); ++i) {
        // A line reaches down to the next one, the line spacing between them included, and at
        // least as far down as it draws: an underline may lie below the line's box (in the
        // Japanese fonts it does), and a pass that ends with the line must hold it.
        const Laid::Line& line = lines[i];
        const int below = line.ink.height > 0 ? line.ink.y + line.ink.height - line.logical.y : 0;
        const int next =
            i + 1 < lines.size() ? lines[i + 1].logical.y - line.logical.y : line.logical.height;
        const int height = std::max(next, below);
        fragments.push_back({{0, toDots(line.logical.y - top), width, toDots(height)},
                             {line.range.location - start, line.range.length},
                             toDots(std::max(0, line.logical.y - line.ink.y))});
    }
    return fragments;
}

// The columns from the first on, as a layout of their text alone gives them: ranges counted from
// the first column's start, the first column's outer edge at x 0.
std::vector<TextColumn> columnsOf(const std::vector<Laid::Line>& lines, std::size_t first) {
    std::vector<TextColumn> result;
    if (first >= lines.size()) {
        return result;
    }
    const int outer = lines[first].logical.y;
    const std::size_t start = lines[first].range.location;
    result.reserve(lines.size() - first);
    for (std::size_t i = first; i < lines.size(); ++i) {
        const Laid::Line& line = lines[i];
        TextColumn column;
        column.range = {line.range.location - start, line.range.length};
        const double top = toDots(line.logical.y - outer);
        const double baseline = toDots(line.baseline - outer);
        column.size = {toDots(line.logical.height), toDots(line.logical.width)};
        // The layout's y runs across the page to the left once turned: x = -y.
        column.position = {-baseline, toDots(line.logical.x)};
        column.ascent = baseline - top;
        column.descent = top + toDots(line.logical.height) - baseline;
        result.push_back(column);
    }
    return result;
}

// Draws columns of a text laid out in columns, `lines` being its lines from line `first` on, with
// the outer edge of the column at y 0 of the lines' layout at `rightEdge` and the columns' tops
// at `top`.
void drawLaidColumns(GraphicsContext& context, const AttributedString& text, const Laid& laid,
                     const std::vector<Laid::Line>& lines, double rightEdge, double top,
                     std::size_t first = 0) {
    if (!std::isfinite(rightEdge) || !std::isfinite(top)) {
        return;
    }
    cairo_t* cr = cairoOf(context);
    cairo_save(cr);
    cairo_translate(cr, rightEdge, top);
    cairo_rotate(cr, M_PI / 2);
    GSList* item =
        g_slist_nth(pango_layout_get_lines_readonly(laid.layout.get()), static_cast<guint>(first));
    for (std::size_t i = 0; item != nullptr && i < lines.size(); item = item->next, ++i) {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        for (const RunPlace& place : runPlaces(line, lines[i].logical.x, lines[i].baseline)) {
            TextRange ignored;
            const auto attributes =
                text.attributesAtIndex(laid.utf8.unitOf(place.run->item->offset), &ignored);
            cairo_set_source_rgb(cr, 0, 0, 0);
            showRun(cr, place.run, laid.utf8.bytes.c_str(), toDots(place.x), toDots(place.baseline),
                    attributes.obliqueness.value_or(0));
        }
        drawDecorations(cr, text, laid, line, lines[i]);
    }
    cairo_restore(cr);
}

// A text laid out in columns once: its columns, and its drawing from that layout.
class PangoColumns final : public LaidColumns {
public:
    PangoColumns(const AttributedString& text, double length)
        : text_(text), laid_(text, length, true), lines_(laid_.lines()),
          columns_(columnsOf(lines_, 0)) {}

    const std::vector<TextColumn>& columns() const override { return columns_; }
    void draw(GraphicsContext& context, double rightEdge, double top) const override {
        drawLaidColumns(context, text_, laid_, lines_, rightEdge, top);
    }

private:
    AttributedString text_;
    Laid laid_;
    std::vector<Laid::Line> lines_;
    std::vector<TextColumn> columns_;
};

// The line that begins at the unit, if one does.
std::optional<std::size_t> lineAt(const std::vector<Laid::Line>& lines, std::size_t offset) {
    const auto at = std::lower_bound(
        lines.begin(), lines.end(), offset,
        [](const Laid::Line& line, std::size_t unit) { return line.range.location < unit; });
    if (at != lines.end() && at->range.location == offset) {
        return static_cast<std::size_t>(at - lines.begin());
    }
    return std::nullopt;
}

// Whether a pass whose lines end before line `next` ends as the lines of its text alone do: the
// layout breaks there without a hyphen and without dropping the character before, and that
// character is no space, which a wrap leaves out of its line's length (and so of its
// decorations) but which ends the text alone within it.
bool endsAsAlone(const Laid& laid, std::size_t lineCount, std::size_t next) {
    if (next >= lineCount) {
        return true;
    }
    PangoLayout* layout = laid.layout.get();
    const PangoLayoutLine* line = pango_layout_get_line_readonly(layout, static_cast<int>(next));
    if (line == nullptr) {
        return false;
    }
    const char* bytes = pango_layout_get_text(layout);
    const auto at = static_cast<int>(g_utf8_pointer_to_offset(bytes, bytes + line->start_index));
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    if (at <= 0 || at >= count) {
        return false;
    }
    return !attrs[at].break_inserts_hyphen && !attrs[at].break_removes_preceding &&
           !attrs[at - 1].is_white;
}

// How many lines from the first hold exactly `length` units and end as the lines of those units
// alone would: none where the units end inside a line, are none, or end otherwise.
std::size_t passLines(const Laid& laid, const std::vector<Laid::Line>& lines, std::size_t first,
                      std::size_t length) {
    std::size_t count = 0;
    std::size_t units = 0;
    while (first + count < lines.size() && units < length) {
        units += lines[first + count].range.length;
        ++count;
    }
    return units == length && length > 0 && endsAsAlone(laid, lines.size(), first + count) ? count
                                                                                           : 0;
}

// A text laid out in columns once for a cut, and its lines.
struct LaidText {
    LaidText(const AttributedString& text, double length)
        : text(text), laid(text, length, true), lines(laid.lines()) {}
    AttributedString text;
    Laid laid;
    std::vector<Laid::Line> lines;
};

// The columns of a pass, lines `first` to `first + count` of a text laid out once, drawn from
// that layout where a layout of their text alone would put them: the first column's outer edge
// at y 0, counted in the layout's own units so that every glyph lands where it would.
class PassColumns final : public LaidColumns {
public:
    PassColumns(std::shared_ptr<const LaidText> whole, std::size_t first, std::size_t count)
        : whole_(std::move(whole)), first_(first), columns_(columnsOf(whole_->lines, first)) {
        columns_.resize(count);
        const int outer = whole_->lines[first].logical.y;
        lines_.assign(whole_->lines.begin() + static_cast<std::ptrdiff_t>(first),
                      whole_->lines.begin() + static_cast<std::ptrdiff_t>(first + count));
        for (Laid::Line& line : lines_) {
            line.logical.y -= outer;
            line.ink.y -= outer;
            line.baseline -= outer;
        }
    }

    const std::vector<TextColumn>& columns() const override { return columns_; }
    void draw(GraphicsContext& context, double rightEdge, double top) const override {
        drawLaidColumns(context, whole_->text, whole_->laid, lines_, rightEdge, top, first_);
    }

private:
    std::shared_ptr<const LaidText> whole_;
    std::size_t first_;
    std::vector<TextColumn> columns_;
    std::vector<Laid::Line> lines_;
};

// The columns of a text laid out once, for pages and passes that begin where a column does; a
// page that begins where no column does is laid out on its own.
class ColumnSlices final : public TextSlices<TextColumn> {
public:
    ColumnSlices(const AttributedString& text, double length,
                 std::unique_ptr<TextSlices<TextColumn>> pageByPage)
        : whole_(std::make_shared<const LaidText>(text, length)),
          pageByPage_(std::move(pageByPage)) {}

    std::vector<TextColumn> from(std::size_t offset) override {
        if (const auto first = lineAt(whole_->lines, offset)) {
            return columnsOf(whole_->lines, *first);
        }
        return pageByPage_->from(offset);
    }

    std::shared_ptr<const LaidColumns> laidColumns(std::size_t offset,
                                                   std::size_t length) override {
        const auto first = lineAt(whole_->lines, offset);
        const std::size_t count =
            first ? passLines(whole_->laid, whole_->lines, *first, length) : 0;
        return count == 0 ? nullptr : std::make_shared<PassColumns>(whole_, *first, count);
    }

private:
    std::shared_ptr<const LaidText> whole_;
    std::unique_ptr<TextSlices<TextColumn>> pageByPage_;
};

// A text laid out in lines once for a cut, and its lines.
struct LaidPage {
    LaidPage(const AttributedString& text, double width)
        : laid(text, width, false), lines(laid.lines()) {}
    Laid laid;
    std::vector<Laid::Line> lines;
};

// Lines `first` to `first + count` of a text laid out once, drawn as Pango draws a layout of
// their text alone: each line at its own offset and baseline, counted from the first line's top.
class PassLines final : public LaidLines {
public:
    PassLines(std::shared_ptr<const LaidPage> whole, std::size_t first, std::size_t count)
        : whole_(std::move(whole)), first_(first), count_(count) {}

    void draw(GraphicsContext& context, const Point& origin) const override {
        if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) {
            return;
        }
        cairo_t* cr = cairoOf(context);
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        const int top = whole_->lines[first_].logical.y;
        GSList* item = g_slist_nth(pango_layout_get_lines_readonly(whole_->laid.layout.get()),
                                   static_cast<guint>(first_));
        for (std::size_t i = 0; item != nullptr && i < count_; item = item->next, ++i) {
            const Laid::Line& line = whole_->lines[first_ + i];
            cairo_move_to(cr, origin.x + toDots(line.logical.x),
                          origin.y + toDots(line.baseline - top));
            pango_cairo_show_layout_line(cr, static_cast<PangoLayoutLine*>(item->data));
        }
        cairo_restore(cr);
    }

private:
    std::shared_ptr<const LaidPage> whole_;
    std::size_t first_;
    std::size_t count_;
};

// The lines of a text laid out once, for pages and passes that begin where a line does; a page
// that begins where no line does is laid out on its own.
class LineSlices final : public TextSlices<LineFragment> {
public:
    LineSlices(const AttributedString& text, double width,
               std::unique_ptr<TextSlices<LineFragment>> pageByPage)
        : whole_(std::make_shared<const LaidPage>(text, width)), width_(width),
          pageByPage_(std::move(pageByPage)) {}

    std::vector<LineFragment> from(std::size_t offset) override {
        if (const auto first = lineAt(whole_->lines, offset)) {
            return fragmentsOf(whole_->lines, *first, width_);
        }
        return pageByPage_->from(offset);
    }

    std::shared_ptr<const LaidLines> laidLines(std::size_t offset, std::size_t length) override {
        const auto first = lineAt(whole_->lines, offset);
        const std::size_t count =
            first ? passLines(whole_->laid, whole_->lines, *first, length) : 0;
        return count == 0 ? nullptr : std::make_shared<PassLines>(whole_, *first, count);
    }

private:
    std::shared_ptr<const LaidPage> whole_;
    double width_;
    std::unique_ptr<TextSlices<LineFragment>> pageByPage_;
};

class PangoTextEngine final : public TextLayoutEngine {
public:
    std::vector<LineFragment> lineFragments(const AttributedString& text, double width) override {
        return fragmentsOf(Laid(text, width, false).lines(), 0, width);
    }

    void drawLines(GraphicsContext& context, const AttributedString& text, double width,
                   const Point& origin) override {
        const Laid laid(text, width, false);
        renderLaid(context, laid.layout.get(), origin);
    }

    std::vector<TextColumn> columns(const AttributedString& text, double length) override {
        return columnsOf(Laid(text, length, true).lines(), 0);
    }

    std::unique_ptr<TextSlices<LineFragment>> lineSlices(const AttributedString& text,
                                                         double width) override {
        return std::make_unique<LineSlices>(text, width, TextLayoutEngine::lineSlices(text, width));
    }

    std::unique_ptr<TextSlices<TextColumn>> columnSlices(const AttributedString& text,
                                                         double length) override {
        return std::make_unique<ColumnSlices>(text, length,
                                              TextLayoutEngine::columnSlices(text, length));
    }

    void drawColumns(GraphicsContext& context, const AttributedString& text, double length,
                     double rightEdge, double top) override {
        const Laid laid(text, length, true);
        drawLaidColumns(context, text, laid, laid.lines(), rightEdge, top);
    }

    std::shared_ptr<const LaidColumns> layColumns(const AttributedString& text,
                                                  double length) override {
        return std::make_shared<PangoColumns>(text, length);
    }

private:
    static void renderLaid(GraphicsContext& context, PangoLayout* layout, const Point& origin) {
        if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) {
            return;
        }
        cairo_t* cr = cairoOf(context);
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, origin.x, origin.y);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    }
};

std::mutex engineMutex;
std::shared_ptr<TextLayoutEngine>& currentEngine() {
    static std::shared_ptr<TextLayoutEngine> engine = TextLayoutEngine::pango();
    return engine;
}

} // namespace

std::shared_ptr<TextLayoutEngine> TextLayoutEngine::pango() {
    static const std::shared_ptr<TextLayoutEngine> engine = std::make_shared<PangoTextEngine>();
    return engine;
}

std::shared_ptr<TextLayoutEngine> TextLayoutEngine::current() {
    std::lock_guard lock(engineMutex);
    return currentEngine();
}

std::shared_ptr<TextLayoutEngine>
TextLayoutEngine::setCurrent(std::shared_ptr<TextLayoutEngine> engine) {
    std::lock_guard lock(engineMutex);
    auto previous = currentEngine();
    currentEngine() = engine ? std::move(engine) : pango();
    return previous;
}

} // namespace zem
