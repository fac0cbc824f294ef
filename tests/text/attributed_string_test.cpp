// Attributed strings: UTF-16 lengths and ranges, runs and their effective ranges, substrings and
// replacement, and the conversion to the rich-text kit's decorations and slant.
#include "zemkit/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zem {
namespace {

// Leaves the font unset. The tests rely on that: adding this keeps a font already there, while
// setting it removes the font.
TextAttributes underlined(int style) {
    TextAttributes attributes;
    attributes.underlineStyle = style;
    return attributes;
}

TextAttributes sized(double size) {
    TextAttributes attributes;
    attributes.font = Font{"DejaVu Sans", size};
    return attributes;
}

// Lengths are neither bytes nor visible characters: the emoji is four UTF-8 bytes and one
// character, yet counts 2.
TEST(AttributedString, LengthsAndRangesCountUtf16Units) {
    struct Case {
        const char* text;
        std::size_t length;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 2},            // a combining mark is a unit of its own
        {"\xF0\x9F\x98\x80", 2},   // an emoji outside the basic plane: a surrogate pair
        {"\xF0\xA0\xAE\xB7野", 3}, // a rare kanji as a pair, then a common one
        {"\xFF"
         "a",
         2}, // an invalid byte becomes U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AttributedString(c.text).length(), c.length);
    }
    // The bad byte is replaced by one unit and the following letter survives, so the text reads
    // back as the three UTF-8 bytes of U+FFFD and then "a".
    EXPECT_EQ(AttributedString("\xFF"
                               "a")
                  .string(),
              "\xEF\xBF\xBD"
              "a");
    // The units are a at 0, the surrogate pair at 1 and 2, and b at 3, four in all. The range {3,
    // 10} is therefore cut to one unit, and {9, 1}, which starts past the end, gives an empty
    // string instead of failing.
    const AttributedString text("a\xF0\x9F\x98\x80"
                                "b");
    EXPECT_EQ(text.substring({1, 2}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(text.substring({3, 10}), "b");
    EXPECT_EQ(text.substring({9, 1}), "");
}

// The first two pieces carry equal attributes, so appending merges them: index 5 lies in the
// second piece, yet its range is the joined {0, 7}. Index 9 equals the length, and asking there is
// allowed: it gives no font and an empty range at the end.
TEST(AttributedString, EffectiveRangeIsTheWholeRunAroundTheIndex) {
    AttributedString text("aaaa", sized(12));
    text.append(AttributedString("bbb", sized(12)));
    text.append(AttributedString("cc", sized(20)));
    TextRange range;
    EXPECT_EQ(text.attributesAtIndex(5, &range).font->pointSize, 12);
    EXPECT_EQ(range, (TextRange{0, 7}));
    EXPECT_EQ(text.attributesAtIndex(8, &range).font->pointSize, 20);
    EXPECT_EQ(range, (TextRange{7, 2}));
    EXPECT_FALSE(text.attributesAtIndex(9, &range).font.has_value());
    EXPECT_EQ(range, (TextRange{9, 0}));
}

// The first call underlines units 2 to 4 and the second 5 to 7. As both stretches then hold the
// same font and underline, they count as one run {2, 6}, beside the untouched {0, 2}.
TEST(AttributedString, AddingAnAttributeSplitsRunsAndKeepsTheOthers) {
    AttributedString text("abcdefgh", sized(12));
    text.addAttributes(underlined(1), {2, 3});
    text.addAttributes(underlined(1), {5, 100}); // clipped to the end, joins the run before
    const auto runs = text.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].range, (TextRange{0, 2}));
    EXPECT_FALSE(runs[0].attributes.underlineStyle.has_value());
    EXPECT_EQ(runs[1].range, (TextRange{2, 6}));
    EXPECT_EQ(runs[1].attributes.underlineStyle, 1);
    EXPECT_EQ(runs[1].attributes.font->pointSize, 12);
    // Setting the font replaces only that attribute: the underline of the second run survives, and
    // with it the border between the runs.
    text.setFont(Font{"DejaVu Sans", 30}, {0, 8});
    EXPECT_EQ(text.runs()[1].attributes.underlineStyle, 1);
    EXPECT_EQ(text.runs()[0].attributes.font->pointSize, 30);
}

// Unlike adding, setting drops whatever the new set does not name. From one underlined run of 8
// units, the calls leave four: 0 to 1 old, 2 to 4 without a font, 5 still old, 6 to 7 without an
// underline.
TEST(AttributedString, SettingAttributesReplacesTheWholeSetOverTheRange) {
    AttributedString text("abcdefgh", sized(12));
    text.addAttributes(underlined(1), {0, 8});
    text.setAttributes(underlined(2), {2, 3}); // the font goes with the old underline
    text.setAttributes(sized(12), {6, 100});   // clipped to the end
    text.setAttributes(underlined(3), {4, 0}); // an empty range changes nothing
    auto runs = text.runs();
    // Stops the test here on a wrong count, because the lines below index the runs directly.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].range, (TextRange{0, 2}));
    EXPECT_EQ(runs[0].attributes.underlineStyle, 1);
    EXPECT_EQ(runs[1].range, (TextRange{2, 3}));
    EXPECT_EQ(runs[1].attributes.underlineStyle, 2);
    EXPECT_FALSE(runs[1].attributes.font.has_value());
    EXPECT_EQ(runs[2].range, (TextRange{5, 1}));
    EXPECT_EQ(runs[2].attributes.underlineStyle, 1);
    EXPECT_EQ(runs[3].range, (TextRange{6, 2}));
    EXPECT_FALSE(runs[3].attributes.underlineStyle.has_value());
    EXPECT_EQ(runs[3].attributes.font->pointSize, 12);

    text.setAttributes(underlined(2), {5, 1}); // now equal to the run before: one run
    runs = text.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].range, (TextRange{2, 4}));
    EXPECT_EQ(runs[1].attributes, underlined(2));
}

// The ranges of a substring are counted from its own start: "world" begins at unit 6, the piece at
// 4, so the underlined run of the piece starts at 2.
TEST(AttributedString, SubstringAndReplacementKeepAttributes) {
    AttributedString text("hello ", sized(10));
    text.append(AttributedString("world", underlined(1)));
    const auto piece = text.attributedSubstringFromRange({4, 4});
    EXPECT_EQ(piece.string(), "o wo");
    ASSERT_EQ(piece.runs().size(), 2u);
    EXPECT_EQ(piece.runs()[1].range, (TextRange{2, 2}));
    EXPECT_EQ(piece.runs()[1].attributes.underlineStyle, 1);

    // The inserted text is five units: comma, blank, two for the emoji, blank. It replaces the one
    // blank at 5 and keeps its own font, so "world" moves from 6 to 10 with its underline.
    text.replaceCharactersInRange({5, 1}, AttributedString(", 😀 ", sized(40)));
    EXPECT_EQ(text.string(), "hello, 😀 world");
    const auto runs = text.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].range, (TextRange{5, 5}));
    EXPECT_EQ(runs[1].attributes.font->pointSize, 40);
    EXPECT_EQ(runs[2].range, (TextRange{10, 5}));

    // The range is clipped to the text, and an emptied string has no runs at all, not one run of
    // length zero.
    text.replaceCharactersInRange({0, 100}, AttributedString());
    EXPECT_EQ(text.length(), 0u);
    EXPECT_TRUE(text.runs().empty());
}

TEST(AttributedString, LineSpacingIsSetOverTheWholeText) {
    AttributedString text("ab", sized(10));
    text.append(AttributedString("cd"));
    text.setLineSpacing(0);
    for (const auto& run : text.runs()) {
        EXPECT_EQ(run.attributes.lineSpacing, 0.0);
    }
    // The two pieces still differ in font, so the spacing must not merge them. This also shows
    // that the loop above had runs to check.
    EXPECT_EQ(text.runs().size(), 2u);
}

// One row of the conversion table: three attributes to set, where nullopt leaves one unset, then
// whether each line must gain a decoration and the slant expected afterwards.
struct ConversionCase {
    const char* name;
    std::optional<int> strikethrough;
    std::optional<int> underline;
    std::optional<double> obliqueness;
    bool strikethroughDecoration;
    bool underlineDecoration;
    std::optional<double> obliquenessAfter;
};

TEST(RichTextAttributes, SingleLinesGetDecorationsAndEverySlantBecomesOneValue) {
    const ConversionCase cases[] = {
        {"single strikethrough", 1, std::nullopt, std::nullopt, true, false, std::nullopt},
        {"thick strikethrough", 2, std::nullopt, std::nullopt, false, false, std::nullopt},
        {"double strikethrough", 9, std::nullopt, std::nullopt, false, false, std::nullopt},
        {"single underline", std::nullopt, 1, std::nullopt, false, true, std::nullopt},
        {"thick underline", std::nullopt, 2, std::nullopt, false, false, std::nullopt},
        {"double underline", std::nullopt, 9, std::nullopt, false, false, std::nullopt},
        {"both single", 1, 1, std::nullopt, true, true, std::nullopt},
        {"no line", 0, 0, std::nullopt, false, false, std::nullopt},
        {"slant 0.3", std::nullopt, std::nullopt, 0.3, false, false, 0.176},
        {"slant -0.2", std::nullopt, std::nullopt, -0.2, false, false, 0.176},
        {"slant 0", std::nullopt, std::nullopt, 0.0, false, false, 0.0},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextAttributes attributes;
        // Set in every row, so that even the row with nothing else set has a middle run distinct
        // from its plain neighbours, and the count of three runs holds throughout.
        attributes.font = Font{"IPAGothic", 12};
        attributes.strikethroughStyle = c.strikethrough;
        attributes.underlineStyle = c.underline;
        attributes.obliqueness = c.obliqueness;
        AttributedString text("plain ");
        text.append(AttributedString("styled", attributes));
        text.append(AttributedString(" plain"));

        const auto converted = convertToRichTextAttributes(text);
        EXPECT_EQ(converted.utf16(), text.utf16());
        const auto runs = converted.runs();
        ASSERT_EQ(runs.size(), 3u);
        // The plain text on both sides must come out with no attributes, so the conversion may not
        // spill over the borders of the styled run.
        EXPECT_EQ(runs[0].attributes, TextAttributes{});
        EXPECT_EQ(runs[2].attributes, TextAttributes{});
        const auto& styled = runs[1];
        EXPECT_EQ(styled.range, (TextRange{6, 6}));
        // What was there stays.
        EXPECT_EQ(styled.attributes.font->family, "IPAGothic");
        EXPECT_EQ(styled.attributes.strikethroughStyle, c.strikethrough);
        EXPECT_EQ(styled.attributes.underlineStyle, c.underline);
        EXPECT_EQ(styled.attributes.strikethroughDecoration.has_value(), c.strikethroughDecoration);
        EXPECT_EQ(styled.attributes.underlineDecoration.has_value(), c.underlineDecoration);
        // Compares the doubles exactly, without a tolerance, so the conversion must store the very
        // value 0.176.
        EXPECT_EQ(styled.attributes.obliqueness, c.obliquenessAfter);
        // Checks the content of whichever decorations are present. A missing one is skipped here
        // because its presence was already compared with the row above.
        for (const auto& decoration :
             {styled.attributes.strikethroughDecoration, styled.attributes.underlineDecoration}) {
            if (!decoration) {
                continue;
            }
            EXPECT_EQ(decoration->style, underlineStyleSingle);
            EXPECT_EQ(decoration->width, 10);
            EXPECT_EQ(decoration->color.red + decoration->color.green + decoration->color.blue, 0);
            EXPECT_EQ(decoration->color.alpha, 1);
            // The shadow must exist even though it has no colour, offset or radius. The check is
            // fatal because the next lines read through it.
            ASSERT_TRUE(decoration->shadow);
            EXPECT_FALSE(decoration->shadow->color.has_value());
            EXPECT_EQ(decoration->shadow->offset.width, 0);
            EXPECT_EQ(decoration->shadow->offset.height, 0);
            EXPECT_EQ(decoration->shadow->radius, 0);
        }
    }
}

} // namespace
} // namespace zem
