// The Pango side of the text views: the host's family names on installed fonts with a fallback
// that covers Japanese, and what the vertical view draws of decorations and slant.
#include "strips.hpp"

#include "platform/graphics/cairo_context.hpp"
#include "platform/text/font_families.hpp"
#include "platform/text/pango_laid.hpp"
#include "zemkit/text.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <string>

namespace zem {
namespace {

TEST(FontFamilies, HostNamesMapToInstalledFamilies) {
    struct Case {
        const char* host;
        std::string installed;
    };
    const Case cases[] = {
        {"Helvetica", "DejaVu Sans"},
        {"Helvetica Neue", "DejaVu Sans"},
        {".SFUI-Regular", "DejaVu Sans"},
        {"Times New Roman", "DejaVu Serif"},
        {"Menlo", "DejaVu Sans Mono"},
        {"Courier", "DejaVu Sans Mono"},
        {"Hiragino Sans", japaneseFallbackFamily()},
        {"HiraKakuProN-W3", japaneseFallbackFamily()},
        {"No Such Family", "DejaVu Sans"},
        {"DejaVu Serif", "DejaVu Serif"},
        {"IPAGothic", "IPAGothic"},
        {"sans-serif", "DejaVu Sans"},
        {"serif", "DejaVu Serif"},
        {"monospace", "DejaVu Sans Mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(installedFamily(c.host), c.installed);
    }
}

TEST(FontFamilies, EveryFontCoversJapanese) {
    for (const char* family : {"Helvetica", "Times", "Menlo", "sans-serif", "DejaVu Sans"}) {
        SCOPED_TRACE(family);
        PangoContextPtr context = makePangoContext();
        PangoLayoutPtr layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(),
                                          installedFontDescription(Font{family, 100}).get());
        const std::string text = "ゼムキットでラベルを印刷します。縦書き ABC";
        pango_layout_set_text(layout.get(), text.c_str(), -1);
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout.get()), 0);
    }
}

// The Latin letters of a text that also holds Japanese keep a proportional face: a narrow and a
// wide letter must not take the same room, as they do in the Japanese font's fixed-pitch Latin.
TEST(FontFamilies, LatinBesideJapaneseStaysProportional) {
    const auto width = [](const char* text) {
        PangoContextPtr context = makePangoContext();
        PangoLayoutPtr layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(),
                                          installedFontDescription(Font::systemFont(100)).get());
        pango_layout_set_text(layout.get(), text, -1);
        int w = 0;
        pango_layout_get_pixel_size(layout.get(), &w, nullptr);
        return w;
    };
    EXPECT_GT(width("mmmmmmmm ゼムキット") - width("iiiiiiii ゼムキット"), 8 * 40);
}

// One column of text drawn by a vertical view, as a picture of the view's size.
ImagePtr column(const TextAttributes& attributes, Size* size) {
    TextAttributes all = attributes;
    all.font = Font{"IPAGothic", 200};
    RichTextView view(TextLayoutEngine::pango());
    view.setFrame({0, 0, 320, 1400});
    view.setAttributedText(convertToRichTextAttributes(AttributedString("十二三四五", all)));
    view.setVerticalForm(true);
    view.sizeToFit();
    *size = {view.frame().width, view.frame().height};
    ImageContextScope scope(*size, true, 1);
    scope.context()->setFillColor(Color::white());
    scope.context()->fillRect({0, 0, size->width, size->height});
    view.layout()->drawInContext(*scope.context(), *size);
    return imageFromCurrentImageContext();
}

// Whether every dot of the column x from the top of the second glyph to the bottom of the
// fourth is ink: a line drawn along the column, which the glyphs alone do not make.
bool lineAlong(const Image& image, int x) {
    for (int y = 220; y < 780; ++y) {
        if (!test::ink(image, x, y)) {
            return false;
        }
    }
    return true;
}

TEST(VerticalDrawing, DecorationsRunAlongTheColumn) {
    Size size;
    const auto plain = column({}, &size);
    TextAttributes under;
    under.underlineStyle = underlineStyleSingle;
    const auto underlined = column(under, &size);
    TextAttributes struck;
    struck.strikethroughStyle = underlineStyleSingle;
    const auto struckThrough = column(struck, &size);
    TextAttributes thick;
    thick.underlineStyle = underlineStyleThick;
    const auto thickUnderline = column(thick, &size);

    const int right = static_cast<int>(size.width) - 5; // within the 10 dots at the right edge
    const int middle = static_cast<int>(size.width / 2);
    EXPECT_FALSE(lineAlong(*plain, right));
    EXPECT_FALSE(lineAlong(*plain, middle));
    EXPECT_TRUE(lineAlong(*underlined, right));
    EXPECT_FALSE(lineAlong(*underlined, middle));
    EXPECT_TRUE(lineAlong(*struckThrough, middle));
    EXPECT_FALSE(lineAlong(*struckThrough, right));
    // A thick underline gets no decoration, and the vertical view draws no standard lines.
    EXPECT_FALSE(lineAlong(*thickUnderline, right));
}

TEST(VerticalDrawing, SlantLeansTheGlyphs) {
    Size size;
    const auto upright = column({}, &size);
    TextAttributes slanted;
    slanted.obliqueness = 0.3;
    const auto leaning = column(slanted, &size);
    // The upright stroke of 十 (the first glyph, upright in the column) leans: its top moves
    // right of its bottom by about 0.176 of the rows between them.
    const auto middleOfInk = [](const Image& image, int y) {
        double sum = 0;
        int count = 0;
        for (int x = 0; x < image.pixelWidth(); ++x) {
            if (test::ink(image, x, y)) {
                sum += x;
                ++count;
            }
        }
        return count > 0 ? sum / count : -1.0;
    };
    for (const int y : {40, 160}) {
        ASSERT_GE(middleOfInk(*upright, y), 0) << y;
        ASSERT_GE(middleOfInk(*leaning, y), 0) << y;
    }
    EXPECT_NEAR(middleOfInk(*upright, 40), middleOfInk(*upright, 160), 2);
    EXPECT_NEAR(middleOfInk(*leaning, 40) - middleOfInk(*leaning, 160), 0.176 * 120, 4);
}

// A picture of what `draw` draws into a white context of the size.
ImagePtr drawn(const Size& size, const std::function<void(GraphicsContext&)>& draw) {
    ImageContextScope scope(size, true, 1);
    scope.context()->setFillColor(Color::white());
    scope.context()->fillRect({0, 0, size.width, size.height});
    draw(*scope.context());
    return imageFromCurrentImageContext();
}

// The dots where two pictures of one size differ.
int differingDots(const Image& a, const Image& b) {
    int count = 0;
    for (int y = 0; y < a.pixelHeight(); ++y) {
        for (int x = 0; x < a.pixelWidth(); ++x) {
            count += a.pixel(x, y)[0] != b.pixel(x, y)[0];
        }
    }
    return count;
}

// Columns drawn by the view's layout are what Pango's own renderer draws of the same lines: turned
// Latin letters and digits, brackets and punctuation in their vertical forms stand where Pango
// puts them, not on the line's baseline.
TEST(VerticalDrawing, ColumnsAreDrawnAsPangoDrawsTheirLines) {
    const std::string texts[] = {
        "2026年1月2日 Label ABC",
        "「見出し」（12）、です。",
        "Latin only 0123456789",
        "縦書きの見出し",
    };
    const double length = 1400;
    const double rightEdge = 1000;
    const double top = 20;
    for (const auto& utf8 : texts) {
        SCOPED_TRACE(utf8);
        const AttributedString text(utf8, [] {
            TextAttributes attributes;
            attributes.font = Font{"Hiragino Sans", 200};
            return attributes;
        }());
        const Size size{1100, 1500};
        const auto ours = drawn(size, [&](GraphicsContext& context) {
            TextLayoutEngine::pango()->drawColumns(context, text, length, rightEdge, top);
        });
        const auto pango = drawn(size, [&](GraphicsContext& context) {
            const Laid laid(text, length, true);
            cairo_t* cr = cairoOf(context);
            cairo_translate(cr, rightEdge, top);
            cairo_rotate(cr, M_PI / 2);
            cairo_set_source_rgb(cr, 0, 0, 0);
            GSList* item = pango_layout_get_lines_readonly(laid.layout.get());
            for (const auto& line : laid.lines()) {
                cairo_move_to(cr, double(line.logical.x) / PANGO_SCALE,
                              double(line.baseline) / PANGO_SCALE);
                pango_cairo_show_layout_line(cr, static_cast<PangoLayoutLine*>(item->data));
                item = item->next;
            }
        });
        EXPECT_FALSE(test::inkBox(*pango).empty());
        EXPECT_EQ(differingDots(*ours, *pango), 0);
    }
}

// Rows of a horizontal view's picture that are ink all along the text: lines drawn across it.
int linesAcross(const TextAttributes& attributes) {
    TextAttributes all = attributes;
    all.font = Font{"DejaVu Sans", 100};
    TextView view({0, 0, 1000, 300}, TextLayoutEngine::pango());
    view.setLineFragmentPadding(0);
    view.setAttributedText(AttributedString("nununu", all));
    ImageContextScope scope({1000, 300}, true, 1);
    scope.context()->setFillColor(Color::white());
    scope.context()->fillRect({0, 0, 1000, 300});
    view.renderInContext(*scope.context());
    const auto image = imageFromCurrentImageContext();
    int rows = 0;
    for (int y = 0; y < 300; ++y) {
        bool all = true;
        for (int x = 10; x < 300 && all; ++x) {
            all = test::ink(*image, x, y);
        }
        rows += all;
    }
    return rows;
}

TEST(HorizontalDrawing, UnderlineAndStrikethroughAreDrawnAcrossTheText) {
    TextAttributes under;
    under.underlineStyle = underlineStyleSingle;
    TextAttributes struck;
    struck.strikethroughStyle = underlineStyleSingle;
    EXPECT_EQ(linesAcross({}), 0);
    EXPECT_GT(linesAcross(under), 0);
    EXPECT_GT(linesAcross(struck), 0);
}

} // namespace
} // namespace zem
