// Text for print images: attributed strings with UTF-16 ranges, the alignment of a text pass in
// its strip, the units of text layout, and the horizontal and vertical text views that text
// passes are laid out and drawn with. Every length is in dots at 600 dots per inch; one point of
// a view is one dot of the print bitmap.
#pragma once

#include "zemkit/graphics.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {

// Where a pass sits in its strip. The first three place a horizontal pass across the height of
// its strip, the last three a vertical pass; a horizontal pass takes the last three as TOP, a
// vertical pass the first three as LEFT.
enum class TextAlignment { TOP, VERTICALCENTER, BOTTOM, LEFT, HORIZONTALCENTER, RIGHT };

// The height of one pass of text: the print head's height in dots, computed in single precision
// and rounded up (320).
double textPassHeight();
// A length in millimetres in dots: mm x 6000 / 254, unrounded.
double millimetresToDots(double millimetres);
// A font size in points in dots: size x 600 / 72, multiplied first.
double fontPointsToDots(double points);

// A range of a text in UTF-16 code units.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// Line styles of underline and strikethrough, as the platform numbers them (a single line is 1,
// a thick one 2, a double one 9); other values combine pattern bits with these.
enum : int {
    underlineStyleNone = 0,
    underlineStyleSingle = 1,
    underlineStyleThick = 2,
    underlineStyleDouble = 9,
};

// A shadow with the defaults of the rich-text kit: no colour, no offset, no blur, normal
// blending, nothing behind it, so that nothing of it shows.
struct TextShadow {
    std::optional<Color> color;
    Size offset;
    double radius = 0;
};

// A line that the vertical view draws along a run: its style (single), its thickness in dots,
// its colour and its shadow.
struct TextDecoration {
    int style = underlineStyleSingle;
    double width = 1;
    Color color = Color::black();
    std::optional<TextShadow> shadow;

    bool operator==(const TextDecoration& other) const;
};

// The attributes of a stretch of text. An attribute that is not set is absent, which is not the
// same as a value of 0.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<int> underlineStyle;
    std::optional<int> strikethroughStyle;
    std::optional<double> obliqueness;
    // The paragraph's line spacing, in dots.
    std::optional<double> lineSpacing;
    // The rich-text kit's decorations, drawn by the vertical view.
    std::optional<TextDecoration> underlineDecoration;
    std::optional<TextDecoration> strikethroughDecoration;

    bool operator==(const TextAttributes& other) const;
    // These attributes with every attribute that `other` sets taken from it.
    TextAttributes mergedWith(const TextAttributes& other) const;
};

// A text with attributes over ranges of it. Text is held as UTF-16; every index, length and
// range counts UTF-16 code units, so a character outside the basic plane is two units.
// Neighbouring stretches with equal attributes are one run.
class AttributedString {
public:
    AttributedString() = default;
    // UTF-8 text (invalid sequences become U+FFFD) with one set of attributes over all of it.
    explicit AttributedString(std::string_view utf8, const TextAttributes& attributes = {});
    static AttributedString fromUtf16(std::u16string text, const TextAttributes& attributes = {});

    std::size_t length() const { return text_.size(); }
    const std::u16string& utf16() const { return text_; }
    // The text as UTF-8; an unpaired surrogate becomes U+FFFD.
    std::string string() const;
    std::string substring(const TextRange& range) const;

    // The attributes at the index and the run over which they hold. The run may begin before
    // the index. An index at or past the end gives no attributes and an empty range at the end.
    TextAttributes attributesAtIndex(std::size_t index, TextRange* effectiveRange) const;

    struct Run {
        TextRange range;
        TextAttributes attributes;
    };
    // The runs of the range, clipped to it, in order.
    std::vector<Run> runs(const TextRange& range) const;
    std::vector<Run> runs() const { return runs({0, length()}); }

    // Sets every attribute that `attributes` sets over the range (clipped to the text), keeping
    // the others.
    void addAttributes(const TextAttributes& attributes, const TextRange& range);
    // Sets the whole attribute set of the range.
    void setAttributes(const TextAttributes& attributes, const TextRange& range);
    void setFont(const Font& font, const TextRange& range);
    // The paragraph line spacing over the whole text.
    void setLineSpacing(double spacing);

    // A copy of the range (clipped to the text) with its attributes.
    AttributedString attributedSubstringFromRange(const TextRange& range) const;
    // Replaces the range (clipped to the text) with the other string and its attributes.
    void replaceCharactersInRange(const TextRange& range, const AttributedString& replacement);
    void append(const AttributedString& other);

    bool operator==(const AttributedString&) const;

private:
    struct Span {
        std::size_t length;
        TextAttributes attributes;
    };
    void coalesce();
    // Splits the spans so that one begins at the index; returns that span's position.
    std::size_t splitAt(std::size_t index);
    // Calls `change` on the attributes of the spans over the range (clipped to the text), then
    // joins equal neighbours; an empty range changes nothing.
    template <typename Change> void changeAttributes(const TextRange& range, Change change);

    std::u16string text_;
    std::vector<Span> spans_;
};

// The text with the rich-text kit's decorations: a single strikethrough (style exactly 1) and a
// single underline get a black decoration 10 dots thick with a default shadow, and every
// non-zero obliqueness becomes 0.176. Every attribute already there stays.
AttributedString convertToRichTextAttributes(const AttributedString& text);

// Insets of a view's text, in dots.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

// A line of horizontal text: its rectangle (across the whole text container, in the
// container's coordinates) and the range of the view's text it holds, paragraph breaks
// included.
struct LineFragment {
    Rect rect;
    TextRange range;
    // How far the line's ink reaches above its rectangle (marks stacked on capitals do), 0 when
    // it stays inside.
    double inkAbove = 0;
};

// A column of vertical text, in the view's coordinates: the range of the view's text it holds;
// its size (width: its thickness across the page, height: its length down the page); the x of
// its baseline and the y of its top; its ascent (towards the right) and descent (towards the
// left). It covers the page across from x - descent to x + ascent.
struct TextColumn {
    TextRange range;
    Size size;
    Point position;
    double ascent = 0;
    double descent = 0;
};

// Lines of a text laid out once, drawn as drawLines() of their text alone at the width they were
// wrapped at draws them.
class LaidLines {
public:
    virtual ~LaidLines() = default;
    // Draws the lines with the top-left corner of the first at the origin.
    virtual void draw(GraphicsContext& context, const Point& origin) const = 0;
};

// A text laid out in columns once, to be drawn as often as asked: the columns that columns()
// gives it, drawn as drawColumns() of the same text and length draws them.
class LaidColumns {
public:
    virtual ~LaidColumns() = default;
    virtual const std::vector<TextColumn>& columns() const = 0;
    // Draws the columns with the first column's outer edge at `rightEdge` and their tops at
    // `top`.
    virtual void draw(GraphicsContext& context, double rightEdge, double top) const = 0;
};

// A text laid out once for a cut into pages: the lines (or columns) of the text from the start
// of any of its lines to its end, as the layout gives them for that part of the text alone, so
// that each page of a cut need not be laid out again.
template <typename Line> class TextSlices {
public:
    virtual ~TextSlices() = default;
    // The lines of the text from the unit `offset` on, with ranges counted from the offset and
    // the first line at the top (the first column's outer edge at x 0).
    virtual std::vector<Line> from(std::size_t offset) = 0;
    // The columns of the page from the unit `offset` that hold its first `length` units, drawn
    // from this layout as a layout of those units alone draws them; none where this layout
    // can't draw them (a view then lays its text out itself).
    virtual std::shared_ptr<const LaidColumns> laidColumns(std::size_t offset, std::size_t length) {
        (void)offset;
        (void)length;
        return nullptr;
    }
    // The same for the lines of a page.
    virtual std::shared_ptr<const LaidLines> laidLines(std::size_t offset, std::size_t length) {
        (void)offset;
        (void)length;
        return nullptr;
    }
};

// The text layout behind both views. The default lays text out with Pango; tests put in
// layouts of exact metrics to check how passes are cut.
class TextLayoutEngine : public std::enable_shared_from_this<TextLayoutEngine> {
public:
    virtual ~TextLayoutEngine() = default;

    // The lines of the text wrapped at the width (at every character for 0 or less), in order,
    // with the origin at the top-left of the text (rectangles start at x 0, y 0).
    virtual std::vector<LineFragment> lineFragments(const AttributedString& text, double width) = 0;
    // Draws the text wrapped at the width with its top-left corner at the origin.
    virtual void drawLines(GraphicsContext& context, const AttributedString& text, double width,
                           const Point& origin) = 0;

    // The columns of the text, each at most `length` long (one character for 0 or less), right
    // to left, with the outer edge
    // of the first column at x 0 and the columns' tops at y 0 (so x falls below 0).
    virtual std::vector<TextColumn> columns(const AttributedString& text, double length) = 0;
    // Draws the columns with the first column's outer edge at `rightEdge` and their tops at
    // `top`.
    virtual void drawColumns(GraphicsContext& context, const AttributedString& text, double length,
                             double rightEdge, double top) = 0;

    // The text's lines (columns) for pages from any line's start on. By default each page is
    // laid out on its own through lineFragments (columns); a layout may lay the text out once.
    virtual std::unique_ptr<TextSlices<LineFragment>> lineSlices(const AttributedString& text,
                                                                 double width);
    virtual std::unique_ptr<TextSlices<TextColumn>> columnSlices(const AttributedString& text,
                                                                 double length);
    // The text laid out in columns to draw from. By default its columns come from columns()
    // and its drawing from drawColumns(); a layout may draw what it laid out.
    virtual std::shared_ptr<const LaidColumns> layColumns(const AttributedString& text,
                                                          double length);

    // The layout the views use; Pango unless another was set.
    static std::shared_ptr<TextLayoutEngine> current();
    // Makes the views use this layout (none restores Pango); returns the one before.
    static std::shared_ptr<TextLayoutEngine> setCurrent(std::shared_ptr<TextLayoutEngine> engine);
    static std::shared_ptr<TextLayoutEngine> pango();
};

// A view of horizontal text. Its text container is the view less its insets; the text wraps at
// the container's width less the line-fragment padding at each side.
class TextView {
public:
    explicit TextView(const Rect& frame,
                      std::shared_ptr<TextLayoutEngine> engine = TextLayoutEngine::current());

    Rect frame() const { return frame_; }
    void setTextContainerInset(const EdgeInsets& inset);
    EdgeInsets textContainerInset() const { return inset_; }
    void setLineFragmentPadding(double padding);
    void setAttributedText(AttributedString text);
    // The text with its lines laid out already at the wrap width (taken from a longer text's
    // layout by a cut), for the view to draw; a later inset, padding or text lets them go.
    void setAttributedText(AttributedString text, std::shared_ptr<const LaidLines> laid);
    const AttributedString& attributedText() const { return text_; }
    // Lays the whole text out; the height follows the text (at least one empty line high).
    void sizeToFit();

    // The text container's width.
    double containerWidth() const;
    // The lines in order, in the text container's coordinates (the view's less its insets):
    // each as wide as the container, the range of each in UTF-16 units of the view's text.
    const std::vector<LineFragment>& lineFragments() const;
    // Draws the text at the context's origin, as the view shows it.
    void renderInContext(GraphicsContext& context) const;

private:
    Rect frame_;
    EdgeInsets inset_;
    double padding_ = 5;
    AttributedString text_;
    std::shared_ptr<TextLayoutEngine> engine_;
    std::shared_ptr<const LaidLines> laid_;
    mutable std::optional<std::vector<LineFragment>> fragments_;
};

// The laid-out columns of a rich-text view.
class RichTextLayout {
public:
    // The columns of `laid` at the places given, drawn from `laid`.
    RichTextLayout(std::vector<TextColumn> columns, std::shared_ptr<const LaidColumns> laid,
                   double top, double rightInset);
    // Columns in reading order, right to left.
    const std::vector<TextColumn>& lines() const { return columns_; }
    // Draws the columns against the right edge of the size (less the right inset).
    void drawInContext(GraphicsContext& context, const Size& size) const;

private:
    std::vector<TextColumn> columns_;
    std::shared_ptr<const LaidColumns> laid_;
    double top_;
    double rightInset_;
};

// A rich-text view that lays text out in vertical form: columns down the page, as long as the
// view's height less the top and bottom insets, following one another from right to left.
// Han and kana stand upright, Latin runs turn a quarter clockwise.
class RichTextView {
public:
    explicit RichTextView(std::shared_ptr<TextLayoutEngine> engine = TextLayoutEngine::current());

    void setFrame(const Rect& frame);
    Rect frame() const { return frame_; }
    void setTextContainerInset(const EdgeInsets& inset);
    void setAttributedText(AttributedString text);
    // The text with its columns laid out already at the view's height less its insets (taken
    // from a longer text's layout by a cut), for the view's layout to draw from; a later frame,
    // inset or text lets them go.
    void setAttributedText(AttributedString text, std::shared_ptr<const LaidColumns> laid);
    const AttributedString& attributedText() const { return text_; }
    void setVerticalForm(bool vertical);
    bool verticalForm() const { return vertical_; }
    // Lays the text out; the view's width follows the columns.
    void sizeToFit();
    // The current layout: none before the text is laid out in vertical form. A view that was
    // not sized to fit lays its text out when asked.
    std::shared_ptr<const RichTextLayout> layout() const;

private:
    Rect frame_;
    EdgeInsets inset_;
    AttributedString text_;
    bool vertical_ = false;
    std::shared_ptr<TextLayoutEngine> engine_;
    std::shared_ptr<const LaidColumns> laid_;
    mutable std::shared_ptr<const RichTextLayout> layout_;
};

} // namespace zem

#include "zemkit/export_end.hpp"
