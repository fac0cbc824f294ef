/*
 * Draws small scenes into image contexts and compares the pixels that come out with values worked
 * out beforehand. Most drawing tests take the same path: a begin call puts a context on a stack,
 * drawing goes to whichever context is current, the picture is taken while that context is still
 * current, and the end call removes it. Pictures are read after their context has ended, so they
 * must hold pixels of their own. The tests further down check image buffers, resource paths and
 * image filters without a context. The resource folder and the filter registry outlive a single
 * test, so the tests that change them put them back.
 */
#include "image/pictures.hpp"
#include "platform/graphics/cairo_context.hpp"
#include "platform/text/text_layout.hpp"

#include "zemkit/graphics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zem {
namespace {

using test::rgbPicture;

// Alpha is not looked at, so a fully transparent pixel, 0, 0, 0, 0, counts as black. At least
// three bytes per pixel are read, so a one-byte grey picture must not be passed.
bool isBlack(const Image& image, int x, int y) {
    const auto* p = image.pixel(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The opposite of isBlack but not its negation: a grey or coloured pixel is neither. Tests that
// assert both thereby also refuse blended edges.
bool isWhite(const Image& image, int x, int y) {
    const auto* p = image.pixel(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// Every context begun in a test is ended before the next one.
class GraphicsTest : public ::testing::Test {
protected:
    // The context stack outlives the fixture, so a begin without its end would leave the next test
    // with a foreign context at the bottom. This check puts the failure on the test that caused
    // it.
    void TearDown() override { EXPECT_EQ(currentContext(), nullptr); }

    // An opaque white context of the size, scale 1.
    static GraphicsContext& whiteContext(int width, int height) {
        // The context is left current, and the caller must take its picture and then call
        // endImageContext; the returned reference is of no use after that. The fill colour stays
        // white, so a caller that wants visible fills sets its own colour first.
        beginImageContextWithOptions({double(width), double(height)}, true, 1);
        GraphicsContext* context = currentContext();
        context->setFillColor(Color::white());
        context->fillRect({0, 0, double(width), double(height)});
        return *context;
    }
};

TEST_F(GraphicsTest, ContextsStackAndEndInReverseOrder) {
    beginImageContextWithOptions({30, 20}, false, 0);
    GraphicsContext* outer = currentContext();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->scale(), 1) << "scale 0 is the screen's scale, 1";
    EXPECT_FALSE(outer->isOpaque());

    beginImageContext({5, 6});
    GraphicsContext* inner = currentContext();
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, outer);
    EXPECT_EQ(inner->size().width, 5);
    EXPECT_EQ(inner->scale(), 1);

    endImageContext();
    // The outer context must come back as the same object, and its picture measures 30 by 20, not
    // the 5 by 6 of the context just ended.
    EXPECT_EQ(currentContext(), outer);
    const ImagePtr image = imageFromCurrentImageContext();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 30);
    EXPECT_EQ(image->pixelHeight(), 20);
    endImageContext();
    EXPECT_EQ(imageFromCurrentImageContext(), nullptr);
    endImageContext(); // nothing left to end
}

// A context begun after one of its size ended starts as a new one does, black when opaque and
// transparent otherwise, whatever was drawn before; also with a transform or scale left behind.
TEST_F(GraphicsTest, ContextsOfOneSizeInARowStartAsNewOnes) {
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "transparent");
        for (int round = 0; round < 3; ++round) {
            // Round 1 repeats the size and scale of round 0, the case where old pixels could show
            // through. Round 2 asks for the same 40 by 30 points at scale 2, which is 80 by 60
            // pixels.
            beginImageContextWithOptions({40, 30}, opaque, round == 2 ? 2 : 1);
            GraphicsContext* context = currentContext();
            ASSERT_NE(context, nullptr);
            // The picture is made before anything is drawn, so whatever it shows is the starting
            // state.
            const ImagePtr fresh = context->makeImage();
            ASSERT_NE(fresh, nullptr);
            // The loops run over pixels, not points; with 40 and 30 as bounds, round 2 would check
            // a quarter of the picture.
            for (int y = 0; y < fresh->pixelHeight(); ++y) {
                for (int x = 0; x < fresh->pixelWidth(); ++x) {
                    ASSERT_TRUE(isBlack(*fresh, x, y)) << x << ", " << y;
                    ASSERT_EQ(fresh->pixel(x, y)[3], opaque ? 255 : 0) << x << ", " << y;
                }
            }
            // Soils the context for the next round and does not undo the translation. If pixels
            // were kept, white would appear from (7, 3) on; if the transform were kept, the next
            // fill would land in the wrong place.
            context->translate(7, 3);
            context->setFillColor(Color::white());
            context->fillRect({0, 0, 40, 30});
            endImageContext();
        }
    }
}

TEST_F(GraphicsTest, ContextThatCannotBeHadGivesNoneAndStillPairsWithItsEnd) {
    // Zero and negative sides, a side above 32767, which is the most a cairo image surface takes,
    // and sides that are not finite. NAN needs a case of its own because every ordering comparison
    // with it is false, so a test such as width <= 0 lets it through.
    const Size sizes[] = {{0, 10}, {10, 0}, {-3, 4}, {40000, 2}, {NAN, 3}, {3, INFINITY}};
    beginImageContext({4, 4});
    GraphicsContext* outer = currentContext();
    // A begin that fails still takes a place on the stack: the current context is null rather than
    // the outer one, so drawing meant for the failed context cannot land in the outer. The end
    // then removes that empty place and the outer is current again.
    for (const Size& size : sizes) {
        beginImageContextWithOptions(size, false, 0);
        EXPECT_EQ(currentContext(), nullptr) << size.width << " x " << size.height;
        EXPECT_EQ(imageFromCurrentImageContext(), nullptr);
        endImageContext();
        EXPECT_EQ(currentContext(), outer);
    }
    beginImageContextWithOptions({4, 4}, false, -1);
    EXPECT_EQ(currentContext(), nullptr) << "negative scale";
    // Two ends in a row: the first pairs with the begin that failed for its negative scale, the
    // second ends the 4 by 4 outer context.
    endImageContext();
    endImageContext();
}

TEST_F(GraphicsTest, ScaleMultipliesPixelsAndKeepsPoints) {
    beginImageContextWithOptions({10, 3}, true, 2);
    const ImagePtr image = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 20);
    EXPECT_EQ(image->pixelHeight(), 6);
    EXPECT_EQ(image->scale(), 2);
    // The size in points is pixels over scale: 20 / 2 = 10 and 6 / 2 = 3, the size the context was
    // asked for.
    EXPECT_EQ(image->size().width, 10);
    EXPECT_EQ(image->size().height, 3);
}

TEST_F(GraphicsTest, PixelsComeOutRedGreenBlueWhateverCairosWordOrder) {
    beginImageContextWithOptions({3, 1}, false, 1);
    GraphicsContext* context = currentContext();
    context->setFillColor({1, 0, 0, 1});
    context->fillRect({0, 0, 1, 1});
    context->setFillColor({0, 0, 1, 1});
    context->fillRect({1, 0, 1, 1});
    const ImagePtr clear = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->format(), PixelFormat::rgba);
    // Cairo keeps a pixel as one 32-bit word in the machine's byte order, so on a little-endian
    // machine red lies in memory as 0, 0, 255, 255. A plain copy of the bytes would swap the red
    // and blue pixels here. The third pixel was not drawn on and stays all zero.
    const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(clear->pixels(), expected) << "red, blue, and a transparent pixel";

    beginImageContextWithOptions({2, 1}, true, 1);
    currentContext()->setFillColor({0, 1, 0, 1});
    currentContext()->fillRect({1, 0, 1, 1});
    const ImagePtr opaque = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(opaque->format(), PixelFormat::rgb);
    // The rgb format also takes four bytes per pixel. The fourth must be 255 even for the first
    // pixel, which nothing was drawn on.
    const std::vector<std::uint8_t> opaqueExpected = {0, 0, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(opaque->pixels(), opaqueExpected) << "an opaque context starts black";
}

// A context begun white hands over its own pixels as the picture an opaque context filled white
// makes of the same drawing: colours whose red and blue differ, half covered and grey pixels,
// text, on widths whose rows end inside a run of sixteen pixels. It stays current and usable,
// starting again black as a new opaque context does.
TEST_F(GraphicsTest, WhiteContextGivesThePictureOfAFilledOne) {
    // One lambda draws both pictures, so a difference can come only from the contexts. The first
    // rectangle starts at (0.5, 0.5) and covers a quarter of pixel (0, 0). The grey one spans
    // 12.25 to 15.25, so column 12 is covered by three quarters and column 15 by one.
    const auto draw = [](GraphicsContext& context) {
        context.setFillColor({1, 0, 0, 1});
        context.fillRect({0.5, 0.5, 3, 2});
        context.setFillColor({0, 0.25, 1, 0.5});
        context.fillRect({2, 1, 9, 3});
        context.setFillColor({0.5, 0.5, 0.5, 1});
        context.fillRect({12.25, 0, 3, 7});
        context.drawString("Zem", {1, 0}, Font::systemFont(7));
    };
    // With runs of sixteen, 1 and 3 are less than a run, 16 is exactly one, 17 leaves one pixel
    // over and 37 is two runs and five pixels. On the narrow widths most of the drawing is cut off
    // at the edge.
    for (const int width : {1, 3, 16, 17, 37}) {
        draw(whiteContext(width, 8));
        const ImagePtr expected = imageFromCurrentImageContext();
        endImageContext();
        ASSERT_NE(expected, nullptr);

        beginWhiteImageContext({double(width), 8});
        ASSERT_NE(currentContext(), nullptr);
        draw(*currentContext());
        // Taking the picture does not end the context, so this begin still needs the one
        // endImageContext below.
        const ImagePtr taken = takeImageFromCurrentImageContext();
        ASSERT_NE(taken, nullptr) << width;
        EXPECT_EQ(taken->format(), PixelFormat::rgb) << width;
        EXPECT_EQ(taken->pixelWidth(), width);
        EXPECT_EQ(taken->pixelHeight(), 8);
        EXPECT_EQ(taken->pixels(), expected->pixels()) << width << " dots wide";

        ASSERT_NE(currentContext(), nullptr);
        currentContext()->setFillColor(Color::white());
        // Whitens a single pixel: (0, 0) shows that the context can still be drawn on, and its
        // neighbour (0, 1) shows the ground it started again from.
        currentContext()->fillRect({0, 0, 1, 1});
        const ImagePtr again = imageFromCurrentImageContext();
        endImageContext();
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->pixelWidth(), width);
        EXPECT_TRUE(isWhite(*again, 0, 0));
        EXPECT_TRUE(isBlack(*again, 0, 1)) << "the taken context starts again black";
    }
    // Taking from an ordinary context copies, as its picture does.
    draw(whiteContext(5, 8));
    // The order matters: the take comes first, so the picture made after it matches only if the
    // take left the pixels in the context. Had it handed them over, the second picture would be
    // black.
    const ImagePtr copied = takeImageFromCurrentImageContext();
    const ImagePtr made = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(copied->pixels(), made->pixels());
}

TEST_F(GraphicsTest, FillCoversExactlyTheRectangle) {
    struct Case {
        Rect rect;
    };
    // The last rectangle reaches to 17 and 12 in a context of 10 by 10, so columns 7 to 9 and rows
    // 2 to 9 must be white and the rest is cut off.
    const Case cases[] = {{{2, 3, 4, 5}}, {{0, 0, 10, 1}}, {{7, 2, 10, 10}}};
    for (const Case& c : cases) {
        beginImageContextWithOptions({10, 10}, true, 1);
        currentContext()->setFillColor(Color::white());
        currentContext()->fillRect(c.rect);
        const ImagePtr image = imageFromCurrentImageContext();
        endImageContext();
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool inside = x >= c.rect.x && x < c.rect.x + c.rect.width && y >= c.rect.y &&
                                    y < c.rect.y + c.rect.height;
                // Both colours are checked because a half covered pixel at an edge is neither
                // white nor black and would slip past one check alone.
                EXPECT_EQ(isWhite(*image, x, y), inside) << x << "," << y;
                EXPECT_EQ(isBlack(*image, x, y), !inside) << x << "," << y;
            }
        }
    }
}

TEST_F(GraphicsTest, StrokeIsCentredOnTheRectanglesEdges) {
    struct Case {
        Rect rect;
        double width;
        int outer0, outer1, inner0, inner1; // black: inside [outer0, outer1)², outside the inner
    };
    // Half the line width lies on either side of the edge. A rectangle from 10 to 30 with width 4
    // gives an outer square from 8 to 32 and an inner one from 12 to 28. The widths are even, so
    // the borders fall on whole pixels and no grey is expected.
    const Case cases[] = {
        {{10, 10, 20, 20}, 4, 8, 32, 12, 28},
        {{5, 5, 30, 30}, 10, 0, 40, 10, 30},
        {{15, 15, 10, 10}, 2, 14, 26, 16, 24},
    };
    for (const Case& c : cases) {
        GraphicsContext& context = whiteContext(40, 40);
        context.setStrokeColor(Color::black());
        context.strokeRectWithWidth(c.rect, c.width);
        const ImagePtr image = imageFromCurrentImageContext();
        endImageContext();
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool outer = x >= c.outer0 && x < c.outer1 && y >= c.outer0 && y < c.outer1;
                const bool inner = x >= c.inner0 && x < c.inner1 && y >= c.inner0 && y < c.inner1;
                // The corners of the outer square count as line, so the joins must be square;
                // round or bevelled ones would leave white there.
                const bool line = outer && !inner;
                ASSERT_EQ(isBlack(*image, x, y), line)
                    << "width " << c.width << " at " << x << "," << y;
                ASSERT_EQ(isWhite(*image, x, y), !line) << x << "," << y;
            }
        }
    }
}

TEST_F(GraphicsTest, TransformSetLastActsFirst) {
    struct Case {
        const char* name;
        void (*transform)(GraphicsContext&);
        Rect fill;
        Rect black; // in pixels of the 12 x 8 context
    };
    const Case cases[] = {
        {"translate", [](GraphicsContext& c) { c.translate(3, 2); }, {0, 0, 2, 1}, {3, 2, 2, 1}},
        // A quarter turn clockwise as seen, then moved right: (x, y) lands at (10 - y, x).
        {"rotate then translate",
         [](GraphicsContext& c) {
             // The rotation is set last and so acts first on the points. The fill spans x 1 to 4
             // and y 0 to 2; (x, y) to (10 - y, x) turns that into x 8 to 10 and y 1 to 4, the
             // black rectangle 8, 1, 2, 3. In the other order the shift would itself be turned.
             c.translate(10, 0);
             c.rotate(std::numbers::pi / 2);
         },
         {1, 0, 3, 2},
         {8, 1, 2, 3}},
        // The half turn of a print image: (x, y) lands at (w - x, h - y).
        {"half turn",
         [](GraphicsContext& c) {
             // The translation acts first: (0, 0) goes to (-12, -8), and the half turn makes that
             // (12, 8). The unit square at the origin thus covers the last pixel, (11, 7). The
             // sine of pi is not exactly zero in a double, yet the edges must still come out
             // without grey.
             c.rotate(std::numbers::pi * -180 / 180);
             c.translate(-12, -8);
         },
         {0, 0, 1, 1},
         {11, 7, 1, 1}},
    };
    for (const Case& c : cases) {
        // The white ground is painted before the transform is set, so it covers the whole context
        // in each case.
        GraphicsContext& context = whiteContext(12, 8);
        c.transform(context);
        context.setFillColor(Color::black());
        context.fillRect(c.fill);
        const ImagePtr image = imageFromCurrentImageContext();
        endImageContext();
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 12; ++x) {
                const bool inside = x >= c.black.x && x < c.black.x + c.black.width &&
                                    y >= c.black.y && y < c.black.y + c.black.height;
                EXPECT_EQ(isBlack(*image, x, y), inside) << c.name << " at " << x << "," << y;
                EXPECT_EQ(isWhite(*image, x, y), !inside) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(GraphicsTest, EnlargingWithoutSmoothingGivesWholeBlocks) {
    const ImagePtr source = test::noisePicture(21, 21);
    beginImageContextWithOptions({210, 210}, false, 0);
    currentContext()->setInterpolationQuality(InterpolationQuality::none);
    currentContext()->drawImage(*source, {0, 0, 210, 210});
    const ImagePtr enlarged = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_EQ(enlarged->pixelWidth(), 210);
    for (int y = 0; y < 210; ++y) {
        for (int x = 0; x < 210; ++x) {
            // Each source pixel becomes a block of 210 / 21 = 10 pixels a side, so pixel 57 must
            // equal source pixel 5. Integer division finds the block.
            const auto* want = source->pixel(x / 10, y / 10);
            const auto* got = enlarged->pixel(x, y);
            // The context began transparent, so an alpha of 255 shows that the picture's outer
            // edges were not blended with the empty ground.
            ASSERT_TRUE(std::equal(want, want + 3, got) && got[3] == 255) << x << "," << y;
        }
    }
}

TEST_F(GraphicsTest, SmoothingBlendsNeighbours) {
    // Black and white columns: enlarged with smoothing, the column edges turn grey.
    const ImagePtr stripes = rgbPicture(2, 1, {0, 0, 0, 255, 255, 255});
    // No interpolation quality is set, so this checks what a new context does by default.
    beginImageContextWithOptions({20, 1}, true, 1);
    currentContext()->drawImage(*stripes, {0, 0, 20, 1});
    const ImagePtr smooth = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_TRUE(isBlack(*smooth, 0, 0));
    // The ground is black, so pure white in the last column shows that the picture's border does
    // not fade into what lies outside it.
    EXPECT_TRUE(isWhite(*smooth, 19, 0));
    // Column 10 is the first of the white half and would be 255 without smoothing. Blended
    // linearly between the source centres at 5 and 15, its centre at 10.5 gives about 0.55 of
    // white, near 140.
    const auto middle = smooth->pixel(10, 0)[0];
    EXPECT_GT(middle, 0);
    EXPECT_LT(middle, 255);
}

TEST_F(GraphicsTest, PicturesOfEveryFormatDrawAsTheyLook) {
    struct Case {
        const char* name;
        ImagePtr picture;
        std::vector<std::uint8_t> expected; // R, G, B of the two pixels over black
    };
    // The grey byte must be spread over three channels. The fourth bytes of the rgb picture, 0 and
    // 7, are not alpha and must have no effect. The rgba colours are already multiplied by alpha,
    // so green stays 100 over black; multiplying again would give about 50.
    const Case cases[] = {
        {"grey", Image::make(2, 1, PixelFormat::grey, {128, 255}), {128, 128, 128, 255, 255, 255}},
        {"rgb",
         Image::make(2, 1, PixelFormat::rgb, {10, 20, 30, 0, 200, 100, 50, 7}),
         {10, 20, 30, 200, 100, 50}},
        // Premultiplied green at half coverage, then opaque blue.
        {"rgba",
         Image::make(2, 1, PixelFormat::rgba, {0, 100, 0, 128, 0, 0, 255, 255}),
         {0, 100, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.picture, nullptr) << c.name;
        beginImageContextWithOptions({2, 1}, true, 1);
        currentContext()->drawImage(*c.picture, {0, 0, 2, 1});
        const ImagePtr image = imageFromCurrentImageContext();
        endImageContext();
        const std::vector<std::uint8_t> got = {image->pixel(0, 0)[0], image->pixel(0, 0)[1],
                                               image->pixel(0, 0)[2], image->pixel(1, 0)[0],
                                               image->pixel(1, 0)[1], image->pixel(1, 0)[2]};
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(GraphicsTest, DrawnPictureIsClippedToTheContext) {
    const ImagePtr black = test::solidPicture(4, 4, 0, 0, 0);
    GraphicsContext& context = whiteContext(10, 10);
    // The picture covers columns 8 to 11 and rows -2 to 1, so just the four pixels at columns 8
    // and 9, rows 0 and 1, lie in the context.
    context.drawImage(*black, {8, -2, 4, 4});
    const ImagePtr image = imageFromCurrentImageContext();
    endImageContext();
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(isBlack(*image, x, y), x >= 8 && y < 2) << x << "," << y;
        }
    }
}

TEST_F(GraphicsTest, TransparentPartsOfAPictureLeaveWhatIsBelow) {
    // Premultiplied: a clear pixel, then black at half coverage.
    const ImagePtr picture = Image::make(2, 1, PixelFormat::rgba, {0, 0, 0, 0, 0, 0, 0, 128});
    ASSERT_NE(picture, nullptr);
    GraphicsContext& context = whiteContext(2, 1);
    context.drawImage(*picture, {0, 0, 2, 1});
    const ImagePtr image = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_TRUE(isWhite(*image, 0, 0));
    // Half covered black leaves 255 * (1 - 128 / 255) = 127 of the white; the tolerance of 1
    // allows for rounding.
    EXPECT_NEAR(image->pixel(1, 0)[0], 127, 1);
}

TEST_F(GraphicsTest, DrawnStringInksOnlyInsideItsMeasuredBox) {
    const Font font = Font::systemFont(62.5);
    const char* texts[] = {"4901234567894", "Zem Kit", "\xE6\x97\xA5\xE6\x9C\xAC"};
    for (const char* text : texts) {
        const Size box = measureString(text, font);
        EXPECT_GT(box.width, 0) << text;
        EXPECT_GT(box.height, 62.5 * 0.9) << text;
        EXPECT_LT(box.height, 62.5 * 2) << text;

        const Point at{30, 20};
        // Leaves about 30 pixels at the sides and 20 above and below the box, so ink that strays
        // outside it is seen rather than cut off.
        GraphicsContext& context = whiteContext(int(box.width) + 60, int(box.height) + 40);
        context.drawString(text, at, font);
        const ImagePtr image = imageFromCurrentImageContext();
        endImageContext();
        int ink = 0;
        for (int y = 0; y < image->pixelHeight(); ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                // Anything not pure white counts as ink, including the faint pixels of smoothed
                // glyph edges; the bounds below allow one pixel of slack for those.
                if (isWhite(*image, x, y)) {
                    continue;
                }
                ++ink;
                EXPECT_GE(x, at.x - 1) << text;
                EXPECT_LE(x, at.x + box.width + 1) << text;
                EXPECT_GE(y, at.y - 1) << text;
                EXPECT_LE(y, at.y + box.height + 1) << text;
            }
        }
        // Without this, text that drew nothing would pass, since the bounds are checked only where
        // there is ink.
        EXPECT_GT(ink, 100) << text;
    }
}

TEST_F(GraphicsTest, MeasuresGrowWithTheFont) {
    const Size small = measureString("Quelt", Font::systemFont(10));
    const Size large = measureString("Quelt", Font::systemFont(100));
    // A font ten times as large should measure ten times as much; the ratio may lie between 9.5
    // and 10.5, as rounding weighs more at the small size.
    EXPECT_NEAR(large.width / small.width, 10, 0.5);
    EXPECT_NEAR(large.height / small.height, 10, 0.5);
    EXPECT_EQ(measureString("", Font::systemFont(10)).width, 0);
    EXPECT_EQ(measureString("x", Font::systemFont(0)).width, 0);
    // The bytes FF and FE occur nowhere in valid UTF-8. Such text must still be measured, not
    // refused or taken as empty.
    EXPECT_GT(measureString("bad \xFF\xFE utf-8", Font::systemFont(10)).width, 0);
}

TEST_F(GraphicsTest, TextLayoutWrapsAndRendersInsideItsSize) {
    TextLayout layout;
    layout.setFont(Font::systemFont(40));
    layout.setText("one two three four five six");
    // Measured before a width is set, so this is the text on one line. The same layout is then
    // given half that width, and its size must follow the change rather than repeat the first
    // answer.
    const Size line = layout.size();
    layout.setWidth(line.width / 2);
    const Size wrapped = layout.size();
    EXPECT_LE(wrapped.width, line.width / 2 + 1);
    // Text cut to half its width needs at least two lines; the 1 allows for rounding.
    EXPECT_GE(wrapped.height, 2 * line.height - 1);

    GraphicsContext& context = whiteContext(int(wrapped.width) + 20, int(wrapped.height) + 20);
    // The layout is drawn at (0, 0) and moved by the transform alone, so the ink is expected from
    // 10 on, give or take a pixel, only if renderLayout respects the context's transform.
    context.translate(10, 10);
    renderLayout(context, layout, {0, 0});
    const ImagePtr image = imageFromCurrentImageContext();
    endImageContext();
    int ink = 0;
    for (int y = 0; y < image->pixelHeight(); ++y) {
        for (int x = 0; x < image->pixelWidth(); ++x) {
            if (!isWhite(*image, x, y)) {
                ++ink;
                EXPECT_TRUE(x >= 9 && x <= 11 + wrapped.width && y >= 9 && y <= 11 + wrapped.height)
                    << x << "," << y;
            }
        }
    }
    EXPECT_GT(ink, 100);
}

TEST(ImageTest, SizeIsPixelsOverScale) {
    const ImagePtr image =
        Image::make(1007, 29, PixelFormat::grey, std::vector<std::uint8_t>(1007 * 29), 10);
    ASSERT_NE(image, nullptr);
    EXPECT_DOUBLE_EQ(image->size().width, 100.7);
    EXPECT_DOUBLE_EQ(image->size().height, 2.9);
    // An image made without a buffer has no extent but a scale of 1, so its size is 0 / 1 and not
    // a division by zero.
    const Image empty;
    EXPECT_EQ(empty.size().width, 0);
    EXPECT_EQ(empty.size().height, 0);
    EXPECT_EQ(empty.scale(), 1);
}

TEST(ImageTest, MakeRefusesABufferThatDoesNotFit) {
    // The buffer must fit exactly. A 2 by 2 rgb picture takes four bytes per pixel, 16 in all, so
    // 15 is one short; the grey one takes 4, so 5 is one too many. The next two calls fail on a
    // negative width and on a scale of zero.
    EXPECT_EQ(Image::make(2, 2, PixelFormat::rgb, std::vector<std::uint8_t>(15)), nullptr);
    EXPECT_EQ(Image::make(2, 2, PixelFormat::grey, std::vector<std::uint8_t>(5)), nullptr);
    EXPECT_EQ(Image::make(-1, 2, PixelFormat::grey, {}), nullptr);
    EXPECT_EQ(Image::make(1, 1, PixelFormat::grey, {0}, 0), nullptr);
    EXPECT_NE(Image::make(2, 2, PixelFormat::rgba, std::vector<std::uint8_t>(16)), nullptr);
}

TEST(ResourcesTest, NamesStayInsideTheResourceFolder) {
    // The folder is shared by the whole program, so it is saved here and restored at the end;
    // otherwise later lookups would go to the test's path.
    const auto previous = Resources::path();
    Resources::setPath("/srv/app/resources");
    EXPECT_EQ(Resources::pathForName("a.png"), "/srv/app/resources/a.png");
    // A leading slash does not make the name absolute: it is joined below the folder like any
    // other name.
    EXPECT_EQ(Resources::pathForName("/etc/a.png"), "/srv/app/resources/etc/a.png");
    EXPECT_EQ(Resources::pathForName("sub/a.png"), "/srv/app/resources/sub/a.png");
    Resources::setPath(previous);
}

} // namespace
} // namespace zem

namespace zem {
namespace {

// A filter that makes a grey picture as wide as its "inputWidth", one row high.
class StripFilter : public ImageFilter {
public:
    // Until this is called the width is 0, so a newly made filter gives no picture.
    void setDefaults() override { width_ = 1; }
    void setValue(std::any value, std::string_view key) override {
        if (key != "inputWidth") {
            return;
        }
        // The pointer form of any_cast yields null on another type instead of throwing, and it
        // wants exactly int: a long or a double would not match. A wrong type sets the width to 0
        // rather than keeping the old value, so 7 followed by a string gives no picture.
        const int* width = std::any_cast<int>(&value);
        width_ = width ? *width : 0;
    }
    ImagePtr outputImage() override {
        // Must come before the buffer is made, because a negative width would turn into a huge
        // unsigned vector size.
        if (width_ <= 0) {
            return nullptr;
        }
        return Image::make(width_, 1, PixelFormat::grey, std::vector<std::uint8_t>(width_, 0));
    }

private:
    int width_ = 0;
};

TEST(ImageFilterTest, FiltersAreFoundByNameOnly) {
    EXPECT_EQ(ImageFilter::filterWithName("StripFilter"), nullptr);
    // The registry keeps a function, not a filter, and runs it for each lookup, so two callers do
    // not share one filter's values.
    ImageFilter::registerFilter("StripFilter", [] { return std::make_shared<StripFilter>(); });

    const auto filter = ImageFilter::filterWithName("StripFilter");
    ASSERT_NE(filter, nullptr);
    // The first filter is still held here, so the second cannot reuse its address and the
    // comparison is sound.
    EXPECT_NE(filter, ImageFilter::filterWithName("StripFilter")) << "a new filter every time";
    EXPECT_EQ(ImageFilter::filterWithName("stripfilter"), nullptr);

    filter->setDefaults();
    EXPECT_EQ(filter->outputImage()->pixelWidth(), 1);
    filter->setValue(7, "inputWidth");
    EXPECT_EQ(filter->outputImage()->pixelWidth(), 7);
    filter->setValue(std::string("seven"), "inputWidth");
    EXPECT_EQ(filter->outputImage(), nullptr);

    // Registering null takes the name out again. This leaves the registry as the test found it,
    // which the first check needs when the tests are repeated in one process.
    ImageFilter::registerFilter("StripFilter", nullptr);
    EXPECT_EQ(ImageFilter::filterWithName("StripFilter"), nullptr);
}

} // namespace
} // namespace zem
