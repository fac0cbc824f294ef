// Text cut on real Pango layout: every strip is one pass high, and the texts of the passes
// joined are the text, unit for unit, also around ligatures, surrogate pairs and combining marks.
#include "passes.hpp"
#include "strips.hpp"
#include "synthetic_layout.hpp"

#include "platform/text/font_families.hpp"
#include "zemkit/image.hpp"
#include "zemkit/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zem {
namespace {

using test::LayoutScope;
using test::RecordingLayout;

TextAttributes fontOf(const std::string& family, double size) {
    TextAttributes attributes;
    attributes.font = Font{family, size};
    return attributes;
}

struct RealCase {
    const char* name;
    std::string text;
    std::string family;
    double size;
    double page; // millimetres
};

const RealCase realCases[] = {
    {"Latin with ligatures and a combining accent",
     "Office affine fjord flow: ffi ffl fi fl. Cafe\u0301 na\u0308ive, then some more words to "
     "wrap over several lines of the page.\nA second paragraph.\n\nAfter an empty line.",
     "Helvetica", 12, 48},
    {"Japanese with a surrogate pair, a combining mark and a line feed",
     "\xF0\xA0\xAE\xB7野家で牛丼を食べた。か\u3099くせいのゼムキットでラベルを印刷します。\n"
     "縦書きと横書き、ABC123。\xF0\x9F\x98\x80の後も続く文章です。",
     "Hiragino Sans", 12, 48},
    {"large Japanese, one line a pass", "ゼムキットでラベルを印刷します。\xF0\xA0\xAE\xB7と\u3099",
     "Hiragino Sans", 24, 60},
};

class RealLayoutTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Clock::setScale(20); }
    void TearDown() override {
        Clock::setScale(1);
        EXPECT_EQ(currentContext(), nullptr);
    }
};

TEST_P(RealLayoutTest, StripsArePassHighAndTheirTextsJoinedAreTheText) {
    const bool vertically = GetParam();
    for (const auto& c : realCases) {
        SCOPED_TRACE(c.name);
        const auto recording = std::make_shared<RecordingLayout>(TextLayoutEngine::pango());
        LayoutScope scope(recording);
        const AttributedString text(c.text, fontOf(c.family, c.size));
        const auto cut =
            test::cutText(text, vertically, c.page, 2, TextAlignment::HORIZONTALCENTER);
        ASSERT_GE(cut.passes.size(), 2u);
        EXPECT_TRUE(cut.console.empty());
        EXPECT_EQ(recording->drawn.size(), cut.passes.size());
        EXPECT_EQ(recording->joined().utf16(), text.utf16());
        EXPECT_EQ(cut.passes.back().progress, 1.0f);
        float before = 0;
        for (const auto& pass : cut.passes) {
            ASSERT_TRUE(pass.image->image);
            EXPECT_EQ(pass.image->type, ImageType::TEXT);
            EXPECT_EQ(pass.image->height(), 320);
            EXPECT_GT(pass.progress, before);
            before = pass.progress;
            EXPECT_FALSE(test::inkBox(*pass.image->image).empty());
            const auto dots = pass.image->getPrintData();
            ASSERT_TRUE(dots);
            EXPECT_EQ(dots->size(), std::size_t(pass.image->width()) * 320);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, RealLayoutTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "vertical" : "horizontal"; });

// How a child process that ran `work` ended: its exit code, or 128 + the signal that ended it.
int inChild(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct NarrowCase {
    const char* text;
    double points;
    double page; // millimetres, the page's width or height
};

// A skin tone modifier after a letter, then punctuation that may not begin a line, on lines
// narrower than the letter and its modifier: Pango 1.50 alone aborts the process on it. The text
// is cut into passes in a child, which must end normally with every unit of the text drawn.
TEST(RealLayoutInput, AModifierWithoutABaseBeforeClosingPunctuationDoesNotAbort) {
    const NarrowCase cases[] = {
        {"a\xF0\x9F\x8F\xBD\xE3\x80\x81", 72, 24}, // a🏽、
        {"a\xF0\x9F\x8F\xBD\xE3\x80\x81", 24, 10},
        {"a\xF0\x9F\x8F\xBD\xE3\x80\x81", 12, 4},
        {"a\xF0\x9F\x8F\xBD\xE3\x80\x82", 12, 3},                         // a🏽。
        {"1\xF0\x9F\x8F\xBB\xE3\x80\x8D", 24, 10},                        // 1🏻」
        {"xa\xF0\x9F\x8F\xBD\xF0\x9F\x8F\xBD\xEF\xBC\x89 after", 24, 10}, // xa🏽🏽） after
    };
    for (const auto& c : cases) {
        for (const bool vertically : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (vertically ? " down" : " across") + " at " +
                         std::to_string(c.points) + " pt on " + std::to_string(c.page) + " mm");
            const int end = inChild([&] {
                Clock::setScale(20);
                const auto recording = std::make_shared<RecordingLayout>(TextLayoutEngine::pango());
                LayoutScope scope(recording);
                const AttributedString text(c.text, fontOf("Helvetica", c.points));
                const auto cut = test::cutText(text, vertically, c.page, 1);
                const bool whole = !cut.passes.empty() && cut.passes.back().progress == 1.0f &&
                                   recording->joined().utf16() == text.utf16();
                return whole ? 0 : 1;
            });
            EXPECT_EQ(end, 0) << (end > 128 ? "ended by a signal" : "not all of the text drawn");
        }
    }
}

// Elsewhere, and on lines that can hold the letter with its modifier (166 dots here), a modifier
// without a base wraps as Pango alone wraps it, also where Pango breaks between the modifier and
// its letter.
TEST(RealLayoutInput, ModifiersWrapAsPangoWrapsThemWhereALineHoldsTheirCharacter) {
    struct Case {
        const char* text;
        std::vector<double> widths;
    };
    const Case cases[] = {
        {"aaaa\xF0\x9F\x8F\xBD)bbbb", {100, 200, 300, 400}},
        {"aaaa\xF0\x9F\x8F\xBD bbbb", {100, 200, 300, 400}},
        {"aaaa\xF0\x9F\x8F\xBD\xE3\x80\x81", {200, 300, 400}},
    };
    const Font font{"Helvetica", 100};
    for (const auto& c : cases) {
        const char* utf8 = c.text;
        for (const double width : c.widths) {
            SCOPED_TRACE(std::string(utf8) + " at " + std::to_string(width));
            PangoContextPtr context = makePangoContext();
            PangoLayoutPtr layout(pango_layout_new(context.get()));
            pango_layout_set_font_description(layout.get(), installedFontDescription(font).get());
            pango_layout_set_text(layout.get(), utf8, -1);
            pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
            std::vector<std::size_t> pango;
            for (GSList* line = pango_layout_get_lines_readonly(layout.get()); line != nullptr;
                 line = line->next) {
                const auto* l = static_cast<PangoLayoutLine*>(line->data);
                // Line starts in UTF-16 units: every character here but the modifier is one.
                const std::string before(utf8, static_cast<std::size_t>(l->start_index));
                pango.push_back(AttributedString(before).length());
            }
            std::vector<std::size_t> ours;
            TextAttributes attributes;
            attributes.font = font;
            for (const auto& fragment : TextLayoutEngine::pango()->lineFragments(
                     AttributedString(utf8, attributes), width)) {
                ours.push_back(fragment.range.location);
            }
            EXPECT_EQ(ours, pango);
        }
    }
}

int inkDots(const Image& image) {
    int count = 0;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) {
            count += test::ink(image, x, y);
        }
    }
    return count;
}

// A page narrower than the views' inset leaves no room for text: the text still wraps, at every
// character, rather than standing on one line.
TEST(RealLayoutInput, PagesNarrowerThanTheInsetWrapAtEveryCharacter) {
    Clock::setScale(20);
    struct Case {
        bool vertical;
        double page; // millimetres
        double points;
        std::vector<std::size_t> passes; // units per pass
    };
    const Case cases[] = {
        {false, 2.8, 12, {2, 2, 1}}, // lines 116 dots high, two to a pass
        {false, 1, 12, {2, 2, 1}},
        {true, 2.8, 24, {1, 1, 1, 1, 1}}, // columns 233 dots thick, one to a pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vertical ? "down " : "across ") + std::to_string(c.page));
        const auto recording = std::make_shared<RecordingLayout>(TextLayoutEngine::pango());
        LayoutScope scope(recording);
        const AttributedString text("ab縦cd", fontOf("Helvetica", c.points));
        const auto cut = test::cutText(text, c.vertical, c.page, c.passes.size());
        std::vector<std::size_t> lengths;
        for (const auto& drawn : recording->drawn) {
            lengths.push_back(drawn.length());
        }
        EXPECT_EQ(lengths, c.passes);
        EXPECT_EQ(recording->joined().utf16(), text.utf16());
    }
    Clock::setScale(1);
}

// The ink of the strips of a text cut one way.
int stripInk(const AttributedString& text, bool vertically) {
    const auto cut = test::cutText(text, vertically, vertically ? 60 : 48, 1);
    int ink = 0;
    for (const auto& pass : cut.passes) {
        ink += inkDots(*pass.image->image);
    }
    return ink;
}

// A NUL in the text takes no room and shows nothing, and the text after it is printed: the
// strips hold the ink of the text without it, and the units still count the NUL.
TEST(RealLayoutInput, TextAfterANulIsPrinted) {
    Clock::setScale(20);
    using namespace std::string_literals;
    const std::u16string withNul = u"before\0after \u7E26\u66F8\u304D"s;
    std::u16string without = withNul;
    without.erase(6, 1);
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const auto recording = std::make_shared<RecordingLayout>(TextLayoutEngine::pango());
        LayoutScope scope(recording);
        const auto text = AttributedString::fromUtf16(withNul, fontOf("Helvetica", 24));
        const int ink = stripInk(text, vertically);
        EXPECT_EQ(recording->joined().utf16(), withNul);
        const int expected =
            stripInk(AttributedString::fromUtf16(without, fontOf("Helvetica", 24)), vertically);
        EXPECT_NEAR(ink, expected, expected / 100);
    }
    Clock::setScale(1);
}

struct InkCase {
    const char* name;
    const char* text;
    TextAttributes attributes;
    bool vertical;
    double page; // millimetres
};

TextAttributes with(TextAttributes attributes, const std::function<void(TextAttributes&)>& change) {
    change(attributes);
    return attributes;
}

const InkCase inkCases[] = {
    {"turned Latin letters and digits in columns", "2026年1月2日 Label ABC",
     fontOf("Hiragino Sans", 24), true, 60},
    {"brackets in columns", "「見出し」（2027）", fontOf("Hiragino Sans", 24), true, 60},
    {"lines with a line spacing", "one two three four five six seven eight nine ten",
     with(fontOf("Helvetica", 12), [](TextAttributes& a) { a.lineSpacing = 100; }), false, 24},
    {"an underline below the line box of a Japanese font", "下線 underline",
     with(fontOf("Hiragino Sans", 24),
          [](TextAttributes& a) { a.underlineStyle = underlineStyleSingle; }),
     false, 48},
    {"small underlined Japanese, lines sharing passes",
     "下線を引いた小さな文字の行がいくつも続きます",
     with(fontOf("Hiragino Sans", 10),
          [](TextAttributes& a) { a.underlineStyle = underlineStyleSingle; }),
     false, 30},
    {"capitals with stacked marks above the line box", "ẴẪẲẨỖỔ ẴẪẲẨỖỔ", fontOf("Helvetica", 12),
     false, 48},
};

// Every pass keeps the ink of its text: a strip holds (but for the odd dot of a vertical strip's
// turn) the ink of the pass's text drawn with room to spare.
TEST(RealStrips, StripsHoldTheInkOfTheirText) {
    Clock::setScale(20);
    for (const auto& c : inkCases) {
        SCOPED_TRACE(c.name);
        const auto recording = std::make_shared<RecordingLayout>(TextLayoutEngine::pango());
        LayoutScope scope(recording);
        const AttributedString text(c.text, c.attributes);
        const auto cut = test::cutText(text, c.vertical, c.page, 1);
        ASSERT_FALSE(cut.passes.empty());
        ASSERT_EQ(cut.passes.size(), recording->drawn.size());
        for (std::size_t i = 0; i < cut.passes.size(); ++i) {
            const double width = recording->widths[i];
            const Size room = c.vertical ? Size{1200, width + 400} : Size{width + 400, 2000};
            ImageContextScope canvas(room, true, 1);
            canvas.context()->setFillColor(Color::white());
            canvas.context()->fillRect({0, 0, room.width + 1, room.height + 1});
            if (c.vertical) {
                TextLayoutEngine::pango()->drawColumns(*canvas.context(), recording->drawn[i],
                                                       width, 900, 200);
            } else {
                TextLayoutEngine::pango()->drawLines(*canvas.context(), recording->drawn[i], width,
                                                     {200, 200});
            }
            const int whole = inkDots(*imageFromCurrentImageContext());
            ASSERT_GT(whole, 0);
            EXPECT_NEAR(inkDots(*cut.passes[i].image->image), whole, whole / 100)
                << "pass " << i << ": " << recording->drawn[i].string();
        }
    }
    Clock::setScale(1);
}

void expectSame(const LineFragment& a, const LineFragment& b) {
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.rect.y, b.rect.y);
    EXPECT_EQ(a.rect.height, b.rect.height);
    EXPECT_EQ(a.inkAbove, b.inkAbove);
}

void expectSame(const TextColumn& a, const TextColumn& b) {
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.position.x, b.position.x);
    EXPECT_EQ(a.size.width, b.size.width);
    EXPECT_EQ(a.size.height, b.size.height);
    EXPECT_EQ(a.ascent, b.ascent);
    EXPECT_EQ(a.descent, b.descent);
}

// The text laid out once and sliced gives every page, from each of its lines on, the lines (and
// columns) that laying that page out alone gives: what the cut takes of a page is the same
// either way.
template <typename Line, typename Slices, typename Lay>
void expectSlicesAsPages(const AttributedString& text, Slices slices, Lay lay) {
    std::size_t offset = 0;
    while (offset < text.length()) {
        SCOPED_TRACE(offset);
        const std::vector<Line> sliced = slices->from(offset);
        const std::vector<Line> alone =
            lay(text.attributedSubstringFromRange({offset, text.length() - offset}));
        ASSERT_EQ(sliced.size(), alone.size());
        ASSERT_FALSE(sliced.empty());
        for (std::size_t i = 0; i < sliced.size(); ++i) {
            expectSame(sliced[i], alone[i]);
        }
        offset += sliced.front().range.length;
    }
}

TEST(RealLayoutSlices, TheTextLaidOutOnceGivesEachPageItsOwnLines) {
    const auto engine = TextLayoutEngine::pango();
    for (const auto& c : realCases) {
        SCOPED_TRACE(c.name);
        TextAttributes attributes = fontOf(c.family, fontPointsToDots(c.size));
        attributes.underlineStyle = underlineStyleSingle;
        attributes.lineSpacing = 12;
        const AttributedString text(c.text, attributes);
        const double width = millimetresToDots(c.page) - 8.0 / 72 * 600;
        expectSlicesAsPages<LineFragment>(
            text, engine->lineSlices(text, width),
            [&](const AttributedString& page) { return engine->lineFragments(page, width); });
        const AttributedString rich = convertToRichTextAttributes(text);
        expectSlicesAsPages<TextColumn>(
            rich, engine->columnSlices(rich, width),
            [&](const AttributedString& page) { return engine->columns(page, width); });
    }
}

// Counts the units of text every call hands to the layout, which does the work.
class CountingLayout : public TextLayoutEngine {
public:
    explicit CountingLayout(std::shared_ptr<TextLayoutEngine> inner) : inner_(std::move(inner)) {}
    std::size_t units = 0;

    std::vector<LineFragment> lineFragments(const AttributedString& text, double width) override {
        units += text.length();
        return inner_->lineFragments(text, width);
    }
    void drawLines(GraphicsContext& context, const AttributedString& text, double width,
                   const Point& origin) override {
        units += text.length();
        inner_->drawLines(context, text, width, origin);
    }
    std::vector<TextColumn> columns(const AttributedString& text, double length) override {
        units += text.length();
        return inner_->columns(text, length);
    }
    void drawColumns(GraphicsContext& context, const AttributedString& text, double length,
                     double rightEdge, double top) override {
        units += text.length();
        inner_->drawColumns(context, text, length, rightEdge, top);
    }
    std::unique_ptr<TextSlices<LineFragment>> lineSlices(const AttributedString& text,
                                                         double width) override {
        units += text.length();
        return inner_->lineSlices(text, width);
    }
    std::unique_ptr<TextSlices<TextColumn>> columnSlices(const AttributedString& text,
                                                         double length) override {
        units += text.length();
        return inner_->columnSlices(text, length);
    }
    std::shared_ptr<const LaidColumns> layColumns(const AttributedString& text,
                                                  double length) override {
        units += text.length();
        return inner_->layColumns(text, length);
    }

private:
    std::shared_ptr<TextLayoutEngine> inner_;
};

// A long text is laid out about once to be cut and once more, pass by pass, to be drawn (down,
// each pass's columns are drawn from the layout that placed them): the work grows with the
// text, not with its square as it would with every page laid out again.
TEST(RealLayoutSlices, ALongTextIsLaidOutAFewTimesOverNotOncePerPass) {
    Clock::setScale(50);
    std::string words;
    while (words.size() < 3000) {
        words += "ZemKit prints labels, pass by pass. ";
    }
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const auto counting = std::make_shared<CountingLayout>(TextLayoutEngine::pango());
        LayoutScope scope(counting);
        const AttributedString text(words, fontOf("Helvetica", 12));
        const auto cut = test::cutText(text, vertically, vertically ? 60 : 48, 20);
        ASSERT_GE(cut.passes.size(), 20u);
        EXPECT_EQ(cut.passes.back().progress, 1.0f);
        EXPECT_LE(counting->units, 2 * text.length() + 3 * cut.passes.size());
    }
    Clock::setScale(1);
}

// Text in columns of IPAGothic at 150 dots, slanted over units 3 to 6 and with the kit's
// underline over the range.
AttributedString decoratedColumns(const char* utf8, const TextRange& underlined) {
    AttributedString text(utf8, fontOf("IPAGothic", 150));
    TextAttributes slanted;
    slanted.obliqueness = 0.2;
    text.addAttributes(slanted, {3, 4});
    TextDecoration underline;
    underline.width = 6;
    TextAttributes decorated;
    decorated.underlineDecoration = underline;
    text.addAttributes(decorated, underlined);
    return text;
}

// What `draw` draws into an opaque white context 700 x 1200 (columns, or lines).
ImagePtr columnsPicture(const std::function<void(GraphicsContext&)>& draw) {
    const Size size{700, 1200};
    const ImageContextScope scope(size, true, 1);
    scope.context()->setFillColor(Color::white());
    scope.context()->fillRect({0, 0, size.width, size.height});
    draw(*scope.context());
    return imageFromCurrentImageContext();
}

// Columns laid out once give the columns columns() gives and draw, dot for dot, what
// drawColumns() draws: turned Latin and digits, brackets, a slant and the kit's underline.
TEST(RealColumns, LaidColumnsAreTheColumnsDrawColumnsDraws) {
    const AttributedString text = decoratedColumns("2026年1月2日「Label」ABC、ゼムキット", {10, 6});
    const auto engine = TextLayoutEngine::pango();
    const double length = 1100;
    const auto laid = engine->layColumns(text, length);
    const auto columns = engine->columns(text, length);
    ASSERT_EQ(laid->columns().size(), columns.size());
    ASSERT_GE(columns.size(), 2u);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(laid->columns()[i].range, columns[i].range) << i;
        EXPECT_EQ(laid->columns()[i].position.x, columns[i].position.x) << i;
        EXPECT_EQ(laid->columns()[i].size.width, columns[i].size.width) << i;
    }
    const ImagePtr drawn = columnsPicture(
        [&](GraphicsContext& context) { engine->drawColumns(context, text, length, 680, 10); });
    const ImagePtr fromLaid =
        columnsPicture([&](GraphicsContext& context) { laid->draw(context, 680, 10); });
    ASSERT_TRUE(drawn && fromLaid);
    EXPECT_EQ(fromLaid->pixels(), drawn->pixels());
    EXPECT_TRUE(std::any_of(drawn->pixels().begin(), drawn->pixels().end(),
                            [](std::uint8_t byte) { return byte < 128; }));
}

// A pass of columns drawn from the layout of the whole text, as a cut draws it, is dot for dot
// the pass drawn from a layout of its own text: its columns, and its drawing, from the first
// column, a later one and the last, one column or two. Columns that end at a space a wrap leaves
// out are not drawn from it.
TEST(RealColumns, APassDrawnFromTheWholeLayoutIsThePassLaidOutAlone) {
    for (const bool words : {false, true}) {
        SCOPED_TRACE(words ? "underlined words" : "mixed text");
        const AttributedString text =
            words ? decoratedColumns("ab cd ef gh ij kl mn op qr st uv wx", {0, 35})
                  : decoratedColumns("2026年1月2日「Label」ABC、ゼムキットで印刷します。12 34",
                                     {10, 6});
        const auto engine = TextLayoutEngine::pango();
        const double length = words ? 700 : 1100;
        const auto slices = engine->columnSlices(text, length);
        const auto all = engine->columns(text, length);
        ASSERT_GE(all.size(), 4u);
        for (const std::size_t first : {std::size_t{0}, std::size_t{1}, all.size() - 1}) {
            for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
                if (first + count > all.size()) {
                    continue;
                }
                SCOPED_TRACE("columns from " + std::to_string(first) + ", " +
                             std::to_string(count));
                const std::size_t offset = all[first].range.location;
                const std::size_t units =
                    all[first + count - 1].range.end() - all[first].range.location;
                const AttributedString pass = text.attributedSubstringFromRange({offset, units});
                const auto laid = slices->laidColumns(offset, units);
                // Underlined words whose column ends at a space the wrap leaves out are laid out
                // on their own.
                const bool ownLayout = words && first + count < all.size();
                ASSERT_EQ(laid == nullptr, ownLayout);
                if (ownLayout) {
                    continue;
                }
                const auto alone = engine->columns(pass, length);
                ASSERT_EQ(laid->columns().size(), alone.size());
                for (std::size_t i = 0; i < alone.size(); ++i) {
                    EXPECT_EQ(laid->columns()[i].range, alone[i].range) << i;
                    EXPECT_EQ(laid->columns()[i].position.x, alone[i].position.x) << i;
                    EXPECT_EQ(laid->columns()[i].position.y, alone[i].position.y) << i;
                    EXPECT_EQ(laid->columns()[i].size.width, alone[i].size.width) << i;
                }
                const ImagePtr own = columnsPicture([&](GraphicsContext& context) {
                    engine->drawColumns(context, pass, length, 680, 10);
                });
                const ImagePtr fromWhole =
                    columnsPicture([&](GraphicsContext& context) { laid->draw(context, 680, 10); });
                ASSERT_TRUE(own && fromWhole);
                EXPECT_EQ(fromWhole->pixels(), own->pixels());
            }
        }
        // A pass that ends inside a column is not one the whole layout can draw.
        EXPECT_FALSE(slices->laidColumns(all[1].range.location, all[1].range.length - 1));
        EXPECT_FALSE(slices->laidColumns(all[1].range.location + 1, 1));
    }
}

// A pass of lines drawn from the layout of the whole text, as a cut draws it, is dot for dot the
// pass drawn from a layout of its own text, from the first line, a later one and the last, one
// line or two: underlined, with a line spacing, in Japanese and Latin. Lines that end at a space
// a wrap leaves out, or at a break that adds a hyphen, are not drawn from it.
TEST(RealLayoutSlices, APassDrawnFromTheWholeLayoutIsThePassLaidOutAlone) {
    struct Case {
        const char* name;
        const char* text;
        TextAttributes attributes;
        bool breaksAtSpaces;
    };
    const auto underlined = [](TextAttributes a) {
        a.underlineStyle = underlineStyleSingle;
        return a;
    };
    const auto spaced = [](TextAttributes a) {
        a.lineSpacing = 40;
        return a;
    };
    const Case cases[] = {
        {"underlined Japanese", "下線を引いた文字の行がいくつも続きます。日付は2027年1月2日。",
         underlined(fontOf("IPAGothic", 100)), false},
        {"spaced Japanese", "行の間を空けた小さな文字の行がいくつも続きます。",
         spaced(fontOf("IPAGothic", 100)), false},
        {"underlined words", "one two three four five six seven eight nine ten",
         underlined(fontOf("Helvetica", 100)), true},
    };
    const auto engine = TextLayoutEngine::pango();
    const double width = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AttributedString text(c.text, c.attributes);
        const auto slices = engine->lineSlices(text, width);
        const auto all = engine->lineFragments(text, width);
        ASSERT_GE(all.size(), 3u);
        for (const std::size_t first : {std::size_t{0}, std::size_t{1}, all.size() - 1}) {
            for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
                if (first + count > all.size()) {
                    continue;
                }
                SCOPED_TRACE("lines from " + std::to_string(first) + ", " + std::to_string(count));
                const std::size_t offset = all[first].range.location;
                const std::size_t units =
                    all[first + count - 1].range.end() - all[first].range.location;
                const auto laid = slices->laidLines(offset, units);
                const bool ownLayout = c.breaksAtSpaces && first + count < all.size();
                ASSERT_EQ(laid == nullptr, ownLayout);
                if (ownLayout) {
                    continue;
                }
                const AttributedString pass = text.attributedSubstringFromRange({offset, units});
                const ImagePtr own = columnsPicture([&](GraphicsContext& context) {
                    engine->drawLines(context, pass, width, {10, 20});
                });
                const ImagePtr fromWhole = columnsPicture([&](GraphicsContext& context) {
                    laid->draw(context, {10, 20});
                });
                ASSERT_TRUE(own && fromWhole);
                EXPECT_EQ(fromWhole->pixels(), own->pixels());
            }
        }
    }
}

TEST(RealColumns, ColumnsRunRightToLeftAndCoverTheText) {
    const AttributedString text("縦書きの見出し ゼムキット、ABCと\xF0\xA0\xAE\xB7",
                                fontOf("IPAGothic", 200));
    RichTextView view(TextLayoutEngine::pango());
    view.setFrame({0, 0, 320, 1000});
    view.setTextContainerInset({0, 0, 66.66666666666666, 0});
    view.setAttributedText(text);
    view.setVerticalForm(true);
    view.sizeToFit();
    const auto layout = view.layout();
    ASSERT_TRUE(layout);
    const auto& columns = layout->lines();
    ASSERT_GE(columns.size(), 3u);
    std::size_t next = 0;
    double outer = view.frame().width;
    for (const auto& column : columns) {
        EXPECT_EQ(column.range.location, next);
        next = column.range.end();
        // Each column lies against the one before it, no longer than the view less its insets.
        EXPECT_NEAR(column.position.x + column.ascent, outer, 0.01);
        EXPECT_GT(column.size.width, 150);
        EXPECT_LE(column.size.height, 1000 - 66.66666666666666 + 0.01);
        outer = column.position.x - column.descent;
    }
    EXPECT_EQ(next, text.length());
    // Upright Japanese glyphs of 200 dots advance 200 down the column: four fit into the
    // 933.33 dots of the first, the fifth opens the second.
    EXPECT_EQ(columns[0].range.length, 4u);
}

} // namespace
} // namespace zem
