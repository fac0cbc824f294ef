// Cutting text into passes on a layout of exact metrics: which lines and columns share a pass,
// where a pass lands in its strip, the progress of each pass, and cuts that end early.
#include "passes.hpp"
#include "strips.hpp"
#include "synthetic_layout.hpp"

#include "zemkit/image.hpp"
#include "zemkit/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zem {
namespace {

using test::collect;
using test::inkBox;
using test::inkRows;
using test::LayoutScope;
using test::RecordingLayout;
using test::SyntheticLayout;

// Lines (or columns) of the given unit counts, each ended by a line feed except the last.
std::string linesOf(const std::vector<int>& units) {
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        text += std::string(static_cast<std::size_t>(units[i] - 1), static_cast<char>('a' + i));
        text += i + 1 < units.size() ? "\n" : "x";
    }
    return text;
}

TextAttributes fontOf(const Font& font) {
    TextAttributes attributes;
    attributes.font = font;
    return attributes;
}

std::vector<std::size_t> drawnLengths(const RecordingLayout& layout) {
    std::vector<std::size_t> lengths;
    for (const auto& text : layout.drawn) {
        lengths.push_back(text.length());
    }
    return lengths;
}

class TextCutTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setScale(10); }
    void TearDown() override {
        Clock::setScale(1);
        EXPECT_EQ(currentContext(), nullptr);
    }

    std::shared_ptr<SyntheticLayout> synthetic = std::make_shared<SyntheticLayout>();
    std::shared_ptr<RecordingLayout> recording = std::make_shared<RecordingLayout>(synthetic);

    test::Cut horizontal(const std::string& text, std::size_t expected,
                         TextAlignment alignment = TextAlignment::TOP, double pageWidth = 48) {
        LayoutScope scope(recording);
        return collect(
            [&](ZemImage::TextCompletion completion) {
                ZemImage::generateHorizontalTextImageWithText(AttributedString(text), pageWidth,
                                                              alignment, std::move(completion));
            },
            expected);
    }

    test::Cut vertical(const std::string& text, std::size_t expected,
                       TextAlignment alignment = TextAlignment::LEFT, double pageHeight = 60) {
        LayoutScope scope(recording);
        return collect(
            [&](ZemImage::TextCompletion completion) {
                ZemImage::generateVerticalTextImageWithText(AttributedString(text), pageHeight,
                                                            alignment, std::move(completion));
            },
            expected);
    }

    // Cuts every grouping case one way: the passes hold the case's units and joined give its
    // text, and every strip is a TEXT image a pass high and `stripWidth` wide.
    void expectGroups(bool vertically, int stripWidth);
};

TEST(TextUnits, PassHeightAndConversions) {
    EXPECT_EQ(textPassHeight(), 320.0);
    EXPECT_DOUBLE_EQ(millimetresToDots(48), 1133.8582677165355);
    EXPECT_DOUBLE_EQ(millimetresToDots(13.54), 319.84251968503935);
    EXPECT_EQ(fontPointsToDots(12), 100.0);
    EXPECT_EQ(fontPointsToDots(24), 200.0);
}

struct GroupCase {
    const char* name;
    std::vector<int> units;          // each line or column is 10 dots per unit
    std::vector<std::size_t> passes; // units per pass
};

const GroupCase groupCases[] = {
    {"three of 100 share, the fourth opens the next", {10, 10, 10, 10}, {30, 10}},
    {"two of 160 do not share", {16, 16}, {16, 16}},
    {"one higher than a pass is taken alone", {40, 10}, {40, 10}},
    {"30, 30 and 40 units", {30, 30, 40}, {30, 30, 40}},
    {"a short one after a full pass", {31, 1}, {31, 1}},
    {"everything in one pass", {5, 5, 5}, {15}},
};

void TextCutTest::expectGroups(bool vertically, int stripWidth) {
    for (const auto& c : groupCases) {
        SCOPED_TRACE(c.name);
        recording->drawn.clear();
        const auto cut = vertically ? vertical(linesOf(c.units), c.passes.size())
                                    : horizontal(linesOf(c.units), c.passes.size());
        ASSERT_EQ(cut.passes.size(), c.passes.size());
        EXPECT_EQ(drawnLengths(*recording), c.passes);
        EXPECT_EQ(recording->joined().string(), linesOf(c.units));
        EXPECT_EQ(cut.passes.back().progress, 1.0f);
        for (const auto& pass : cut.passes) {
            EXPECT_EQ(pass.image->type, ImageType::TEXT);
            EXPECT_EQ(pass.image->height(), 320);
            EXPECT_EQ(pass.image->width(), stripWidth);
        }
    }
}

TEST_F(TextCutTest, HorizontalLinesShareAPassWhileBelowItsHeight) {
    // As wide as the page: 48 mm is 1133.86 dots, a whole dot more for the fraction.
    expectGroups(false, 1134);
}

TEST_F(TextCutTest, VerticalColumnsShareAPassWhileTheirExtentIsBelowItsHeight) {
    // The columns are 100 long, the pass view 133.33 longer: 233.33 dots.
    expectGroups(true, 234);
}

TEST_F(TextCutTest, ProgressOfPassesOf30And30And40Units) {
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const std::string text = linesOf({30, 30, 40});
        const auto cut = vertically ? vertical(text, 3) : horizontal(text, 3);
        ASSERT_EQ(cut.passes.size(), 3u);
        EXPECT_EQ(cut.passes[0].progress, 1.0f - 70.0f / 100.0f);
        EXPECT_FLOAT_EQ(cut.passes[0].progress, 0.3f);
        EXPECT_FLOAT_EQ(cut.passes[1].progress, 0.6f);
        EXPECT_EQ(cut.passes[2].progress, 1.0f);
    }
}

TEST_F(TextCutTest, PassesArriveAfterTheCallInOrderAFiftiethOfASecondApart) {
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const auto cut = vertically ? vertical(linesOf({30, 30, 30, 30}), 4)
                                    : horizontal(linesOf({30, 30, 30, 30}), 4);
        EXPECT_EQ(cut.duringCall, 0u);
        ASSERT_EQ(cut.passes.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_GE(cut.passes[k].arrived - cut.start, std::chrono::milliseconds(50 * k));
            EXPECT_FLOAT_EQ(cut.passes[k].progress, static_cast<float>(k + 1) / 4);
        }
    }
}

TEST_F(TextCutTest, AnEmptyTextGivesNoPassAndNoLine) {
    const auto across = horizontal("", 0);
    const auto down = vertical("", 0);
    EXPECT_TRUE(across.passes.empty());
    EXPECT_TRUE(down.passes.empty());
    EXPECT_TRUE(across.console.empty());
    EXPECT_TRUE(down.console.empty());
}

struct PlaceCase {
    TextAlignment alignment;
    int left;
    int top;
};

TEST_F(TextCutTest, HorizontalPassPlacedInItsStripByAlignment) {
    // One line 200 dots high: the base image is 200 high, black over the text container.
    const PlaceCase cases[] = {
        {TextAlignment::TOP, 1, 1},
        {TextAlignment::VERTICALCENTER, 1, 60},
        {TextAlignment::BOTTOM, 0, 119},
        {TextAlignment::LEFT, 1, 1},
        {TextAlignment::HORIZONTALCENTER, 1, 1},
        {TextAlignment::RIGHT, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        const auto cut = horizontal(linesOf({20}), 1, c.alignment);
        ASSERT_EQ(cut.passes.size(), 1u);
        const auto box = inkBox(*cut.passes[0].image->image);
        EXPECT_EQ(box.left, c.left);
        EXPECT_EQ(box.top, c.top);
        EXPECT_EQ(box.bottom, c.top + 199);
    }
}

TEST_F(TextCutTest, HorizontalLineHigherThanAPassShowsFromTheCornerCutAtTheBottom) {
    const auto cut = horizontal(linesOf({40}), 1, TextAlignment::BOTTOM);
    ASSERT_EQ(cut.passes.size(), 1u);
    const auto box = inkBox(*cut.passes[0].image->image);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.top, 1);
    EXPECT_EQ(box.bottom, 319);
}

TEST_F(TextCutTest, HorizontalInkAboveTheFirstLineGetsRoomWhereTheStripHasIt) {
    // The first line's ink reaches 13 dots above it: a pass of 200 dots is drawn 13 lower, one of
    // 310 only as far as the strip has room (319 - 310 = 9), one of 320 and more not at all.
    struct Case {
        int units;
        int top;
        int bottom;
    };
    const Case cases[] = {{20, 14, 213}, {31, 10, 319}, {32, 1, 319}, {40, 1, 319}};
    synthetic->adjustLines = [](std::vector<LineFragment>& lines) {
        for (auto& line : lines) {
            line.inkAbove = 13;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        const auto cut = horizontal(linesOf({c.units}), 1);
        ASSERT_EQ(cut.passes.size(), 1u);
        const auto box = inkBox(*cut.passes[0].image->image);
        EXPECT_EQ(box.top, c.top);
        EXPECT_EQ(box.bottom, c.bottom);
    }
}

TEST_F(TextCutTest, VerticalPassPlacedAcrossItsStripByAlignment) {
    // One column 100 dots thick: it lies on rows 1 to 100 for LEFT, in the middle for
    // HORIZONTALCENTER and against the bottom for RIGHT, a white line down its middle.
    const PlaceCase cases[] = {
        {TextAlignment::LEFT, 0, 1},           {TextAlignment::HORIZONTALCENTER, 0, 110},
        {TextAlignment::RIGHT, 0, 219},        {TextAlignment::TOP, 0, 1},
        {TextAlignment::VERTICALCENTER, 0, 1}, {TextAlignment::BOTTOM, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        const auto cut = vertical(linesOf({10}), 1, c.alignment);
        ASSERT_EQ(cut.passes.size(), 1u);
        const Image& strip = *cut.passes[0].image->image;
        const auto rows = inkRows(strip, 180);
        EXPECT_EQ(rows.top, c.top);
        EXPECT_EQ(rows.bottom, c.top + 99);
        EXPECT_FALSE(test::ink(strip, 180, c.top + 49));
        EXPECT_FALSE(test::ink(strip, 180, c.top + 50));
        EXPECT_TRUE(test::ink(strip, 180, c.top + 48));
        EXPECT_TRUE(test::ink(strip, 180, c.top + 51));
        // The column's top lies a dot inside the strip's right edge (233.33 - 1), its far end
        // 100 dots to the left.
        EXPECT_TRUE(test::ink(strip, 231, c.top + 10));
        EXPECT_FALSE(test::ink(strip, 233, c.top + 10));
        EXPECT_TRUE(test::ink(strip, 133, c.top + 10));
        EXPECT_FALSE(test::ink(strip, 131, c.top + 10));
    }
}

TEST_F(TextCutTest, VerticalColumnThickerThanAPassIsCentredAcrossTheStrip) {
    // 400 dots thick: drawn from (1 - 200, 1 - bh / 2), so its middle lands on rows 160 and 161
    // and both sides are cut.
    const auto cut = vertical(linesOf({40}), 1, TextAlignment::RIGHT);
    ASSERT_EQ(cut.passes.size(), 1u);
    const Image& strip = *cut.passes[0].image->image;
    const auto rows = inkRows(strip, 180);
    EXPECT_EQ(rows.top, 0);
    EXPECT_EQ(rows.bottom, 319);
    EXPECT_TRUE(test::ink(strip, 180, 159));
    EXPECT_FALSE(test::ink(strip, 180, 160));
    EXPECT_FALSE(test::ink(strip, 180, 161));
    EXPECT_TRUE(test::ink(strip, 180, 162));
}

TEST_F(TextCutTest, VerticalStripIsAsWideAsTheLongestColumnAndTheSlack) {
    synthetic->columnLength = [](std::u16string_view units) {
        return units.front() == u'b' ? 500.0 : 200.0;
    };
    const auto cut = vertical(linesOf({10, 10, 10}), 1);
    ASSERT_EQ(cut.passes.size(), 1u);
    // 500 + 133.33: the pass view is 633.33 dots high, its strip as wide.
    EXPECT_EQ(cut.passes[0].image->image->pixelWidth(), 634);
    EXPECT_EQ(cut.passes[0].image->height(), 320);
    ASSERT_EQ(recording->widths.size(), 1u);
    EXPECT_DOUBLE_EQ(recording->widths[0], 500 + 16.0 / 72 * 600 - 8.0 / 72 * 600);
}

TEST_F(TextCutTest, ARangeReachingPastTheEndCountsOnlyToTheEnd) {
    synthetic->adjustLines = [](std::vector<LineFragment>& lines) {
        lines.back().range.length += 7;
    };
    synthetic->adjustColumns = [](std::vector<TextColumn>& columns) {
        columns.back().range.length += 7;
    };
    const std::string text = linesOf({30, 20, 10});
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        recording->drawn.clear();
        const auto cut = vertically ? vertical(text, 2) : horizontal(text, 2);
        ASSERT_EQ(cut.passes.size(), 2u);
        EXPECT_EQ(drawnLengths(*recording), (std::vector<std::size_t>{30, 30}));
        EXPECT_EQ(recording->joined().string(), text);
        EXPECT_FLOAT_EQ(cut.passes[0].progress, 0.5f);
        EXPECT_EQ(cut.passes[1].progress, 1.0f);
        EXPECT_TRUE(cut.console.empty());
    }
}

TEST_F(TextCutTest, LinesThatHoldNothingEndTheCutWithALine) {
    // A layout that says its lines hold no text would have the same page cut for ever.
    synthetic->adjustLines = [](std::vector<LineFragment>& lines) {
        for (auto& line : lines) {
            line.range.length = 0;
        }
    };
    synthetic->adjustColumns = [](std::vector<TextColumn>& columns) {
        for (auto& column : columns) {
            column.range.length = 0;
        }
    };
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const auto cut =
            vertically ? vertical(linesOf({10, 10}), 0) : horizontal(linesOf({10, 10}), 0);
        EXPECT_TRUE(cut.passes.empty());
        ASSERT_EQ(cut.console.size(), 1u);
        EXPECT_NE(cut.console[0].find(" 20 UTF-16 units were not printed"), std::string::npos)
            << cut.console[0];
    }
}

TEST_F(TextCutTest, APageWithoutLinesEndsTheCutAfterThePassesBeforeIt) {
    // Pages that begin with the second line have no lines: the first pass still arrives, the
    // 25 units after it are reported, and no other call is made.
    synthetic->adjustLines = [](std::vector<LineFragment>& lines) {
        if (!lines.empty() && lines.front().range.length == 15) {
            lines.clear();
        }
    };
    synthetic->adjustColumns = [](std::vector<TextColumn>& columns) {
        if (!columns.empty() && columns.front().range.length == 15) {
            columns.clear();
        }
    };
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const std::string text = linesOf({30, 15, 10});
        const auto cut = vertically ? vertical(text, 1) : horizontal(text, 1);
        ASSERT_EQ(cut.passes.size(), 1u);
        EXPECT_FLOAT_EQ(cut.passes[0].progress, 30.0f / 55);
        ASSERT_EQ(cut.console.size(), 1u);
        EXPECT_NE(cut.console[0].find(" 25 UTF-16 units were not printed"), std::string::npos)
            << cut.console[0];
    }
}

TEST_F(TextCutTest, APassThatCannotBeDrawnArrivesAsAnEmptyTextImage) {
    // No image context is had for a side of more than 32767 dots: a page 1500 mm wide, a column
    // 40000 dots long. The pass still comes, as an empty TEXT image with its progress, and the
    // next pass after it.
    synthetic->columnLength = [](std::u16string_view) { return 40000.0; };
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        const std::string text = linesOf({30, 10});
        const auto cut =
            vertically ? vertical(text, 2) : horizontal(text, 2, TextAlignment::TOP, 1500);
        ASSERT_EQ(cut.passes.size(), 2u);
        for (const auto& pass : cut.passes) {
            EXPECT_EQ(pass.image->type, ImageType::TEXT);
            ASSERT_TRUE(pass.image->image);
            EXPECT_EQ(pass.image->width(), 0);
            EXPECT_EQ(pass.image->height(), 0);
        }
        EXPECT_FLOAT_EQ(cut.passes[0].progress, 0.75f);
        EXPECT_EQ(cut.passes[1].progress, 1.0f);
        EXPECT_EQ(cut.console, (std::vector<std::string>{"base:UIGraphicsGetCurrentContext",
                                                         "base:UIGraphicsGetCurrentContext"}));
    }
}

TEST_F(TextCutTest, FontsAreLaidOutAtTheirSizeInDots) {
    // Runs of 12 and 100 points side by side: once the first is scaled to 100 dots the two runs
    // are one, and the second must still be scaled once, to 833.33 dots.
    AttributedString text("twelve", fontOf({"DejaVu Sans", 12}));
    text.append(AttributedString("hundred", fontOf({"DejaVu Sans", 100})));
    text.append(AttributedString("plain"));
    for (const bool vertically : {false, true}) {
        SCOPED_TRACE(vertically ? "vertical" : "horizontal");
        recording->drawn.clear();
        LayoutScope scope(recording);
        test::cutText(text, vertically, vertically ? 60 : 48, 1);
        ASSERT_EQ(recording->drawn.size(), 1u);
        const auto runs = recording->drawn[0].runs();
        ASSERT_EQ(runs.size(), 3u);
        ASSERT_TRUE(runs[0].attributes.font && runs[1].attributes.font);
        EXPECT_EQ(runs[0].range, (TextRange{0, 6}));
        EXPECT_EQ(runs[0].attributes.font->pointSize, 100.0);
        EXPECT_EQ(runs[1].range, (TextRange{6, 7}));
        EXPECT_DOUBLE_EQ(runs[1].attributes.font->pointSize, 100.0 * 600 / 72);
        EXPECT_FALSE(runs[2].attributes.font.has_value());
        EXPECT_EQ(runs[2].attributes.lineSpacing,
                  vertically ? std::optional<double>(0) : std::nullopt);
    }
}

TEST_F(TextCutTest, HorizontalTextWrapsAtThePageLessTheSideInset) {
    horizontal(linesOf({5}), 1);
    ASSERT_EQ(recording->widths.size(), 1u);
    EXPECT_DOUBLE_EQ(recording->widths[0], 48 * 6000.0 / 254 - 8.0 / 72 * 600);
}

} // namespace
} // namespace zem
