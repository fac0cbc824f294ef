/*
 * Checks the printable picture type end to end: loading, choosing a dither and compression by
 * kind, transforms, and the print bitmap and preview that come out. Tests build small pictures in
 * memory or load one by name from the test data folder, which the fixture makes the process-wide
 * resource folder for the length of a test. Expected values come from three places: numbers worked
 * out by hand, OpenCV called directly, or the shared wrapper. In the last case a test proves that
 * the call is passed on correctly, not that the pixels are right. Failing calls are judged by the
 * picture left behind and mostly by the console lines they write.
 */
#include "image/pictures.hpp"

#include "zemkit/image.hpp"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace zem {
namespace {

using test::ConsoleCapture;
using test::greyPicture;
using test::noisePicture;
using test::pixelsOf;
using test::rgbPicture;
using test::sameMat;

class ZemImageTest : public ::testing::Test {
protected:
    // The old path has to be read before the new one is set, as the setting is global and TearDown
    // puts it back for the suites that follow.
    void SetUp() override {
        previous_ = Resources::path();
        Resources::setPath(ZEMKIT_TEST_DATA);
    }
    // Runs even when an ASSERT has ended the test body early, so the path is restored in that case
    // too. By then the body's locals are gone, and a current context that is still set means some
    // drawing code began one without ending it.
    void TearDown() override {
        Resources::setPath(previous_);
        EXPECT_EQ(currentContext(), nullptr) << "every context begun was ended";
    }

private:
    std::filesystem::path previous_;
};

// A new image holds a picture of no size, not a null pointer. The difference shows in the print
// data: here it is present with zero bytes, while a null picture gives no value at all.
TEST_F(ZemImageTest, NewImageIsAnEmptyGraphic) {
    const ZemImage image;
    ASSERT_NE(image.image, nullptr) << "empty, not none";
    EXPECT_EQ(image.type, ImageType::GRAPHIC);
    EXPECT_EQ(image.ratio, 10);
    EXPECT_EQ(image.getCompression(), 1);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    const auto data = image.getPrintData();
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(data->empty());
    EXPECT_EQ(image.openCVWrapper, OpenCVWrapper::sharedManager());
}

TEST_F(ZemImageTest, KindsChooseTheirDotsAndCompression) {
    const ImagePtr picture = test::blocksPicture(16, 12);
    struct Case {
        const char* name;
        std::function<void(ZemImage&)> make;
        ImageType type;
        DitheringAlgorithm algorithm;
        int compression;
    };
    // Text and code share the threshold dither yet differ in compression, 6 against 1, so
    // compression follows the kind and can't be derived from the algorithm. Code has no loader in
    // this table, so its row sets the two fields by hand.
    const Case cases[] = {
        {"graphic", [&](ZemImage& i) { i.loadGraphicImage(picture, false); }, ImageType::GRAPHIC,
         DitheringAlgorithmErrorDiffusion, 1},
        {"line", [&](ZemImage& i) { i.loadGraphicImage(picture, true); }, ImageType::GRAPHIC_LINE,
         DitheringAlgorithmLine, 6},
        {"text", [&](ZemImage& i) { i.loadTextImage(picture); }, ImageType::TEXT,
         DitheringAlgorithmThreshold, 6},
        {"file", [](ZemImage& i) { i.loadFileWithFileName("picture_scene.png"); },
         ImageType::GRAPHIC, DitheringAlgorithmErrorDiffusion, 1},
        {"code", [&](ZemImage& i) { i.image = picture, i.type = ImageType::CODE; }, ImageType::CODE,
         DitheringAlgorithmThreshold, 1},
    };
    for (const Case& c : cases) {
        ZemImage image;
        // Starts from a kind other than the expected one, so a loader that forgets to set the type
        // fails: the text row starts as CODE, the others as TEXT.
        image.type = ImageType::TEXT == c.type ? ImageType::CODE : ImageType::TEXT;
        c.make(image);
        EXPECT_EQ(image.type, c.type) << c.name;
        EXPECT_EQ(algorithm(image.type), c.algorithm) << c.name;
        EXPECT_EQ(image.getCompression(), c.compression) << c.name;
        // The print bitmap is the chosen reduction of the picture.
        const auto& wrapper = *OpenCVWrapper::sharedManager();
        // Same two steps done by hand, dither and then pack. This pins which algorithm is used,
        // while the dithering itself is taken as given.
        const auto expected =
            wrapper.getPrintDataWithImage(*wrapper.ditheringWithImage(*image.image, c.algorithm));
        EXPECT_EQ(image.getPrintData(), expected) << c.name;
        const auto preview = image.getPreviewImage();
        ASSERT_NE(preview, nullptr) << c.name;
        EXPECT_EQ(preview->pixels(),
                  wrapper.getPreviewImageWithImage(*image.image, c.algorithm)->pixels())
            << c.name;
    }
}

TEST_F(ZemImageTest, SizeDropsFractionsOfPoints) {
    // Pixel sizes go in; the expected width and height are in points, which is pixels divided by
    // scale.
    struct Case {
        int pixelWidth, pixelHeight;
        double scale;
        int width, height;
    };
    // 1007 / 10 = 100.7 gives 100 and 29 / 10 = 2.9 gives 2, so rounding to nearest would fail. In
    // the last row 0.5 and 0.9 both drop to 0.
    const Case cases[] = {{1007, 29, 10, 100, 2}, {64, 40, 1, 64, 40}, {5, 9, 10, 0, 0}};
    for (const Case& c : cases) {
        ZemImage image;
        image.loadGraphicImage(
            Image::make(c.pixelWidth, c.pixelHeight, PixelFormat::grey,
                        std::vector<std::uint8_t>(c.pixelWidth * c.pixelHeight, 200), c.scale),
            false);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        // One byte per point, not per pixel: the first row gives 100 * 2 = 200 bytes from 1007 *
        // 29 pixels. The last row gives a present but empty bitmap.
        EXPECT_EQ(image.getPrintData()->size(), std::size_t(c.width) * c.height);
    }
}

TEST_F(ZemImageTest, PictureFileBecomesAPrintBitmapForEveryKind) {
    for (const ImageType type :
         {ImageType::TEXT, ImageType::GRAPHIC, ImageType::GRAPHIC_LINE, ImageType::CODE}) {
        ZemImage image;
        image.loadFileWithFileName("picture_scene.png");
        // Set after loading, because loading a file resets the kind to GRAPHIC.
        image.type = type;
        ASSERT_EQ(image.width(), 64);
        ASSERT_EQ(image.height(), 40);
        const auto data = image.getPrintData();
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(data->size(), 64u * 40u);
        const auto ink = std::count(data->begin(), data->end(), 0xFF);
        const auto none = std::count(data->begin(), data->end(), 0x00);
        EXPECT_EQ(ink + none, 64 * 40) << "only 0x00 and 0xFF";
        EXPECT_GT(ink, 0) << int(type);
        EXPECT_GT(none, 0) << int(type);
    }
}

// In a single row only the 7/16 share of each error reaches a later pixel. 100 becomes ink and
// passes on 43.75, making 143.75; that turns white, and its error of -111.25 passes on -48.67,
// making 51.33; that is ink and passes on 22.46, making 122.46. No reload happens between the two
// halves, so changing the type alone must change the result.
TEST_F(ZemImageTest, TextKindSwitchesALoadedPictureToTheThreshold) {
    ZemImage image;
    image.loadGraphicImage(greyPicture(4, 1, {100, 100, 100, 100}), false);
    // 100 is ink, 143.75 white, 51.33 and 122.46 ink.
    EXPECT_EQ(image.getPrintData(), (Data{0xFF, 0x00, 0xFF, 0xFF})) << "error diffusion";
    EXPECT_EQ(image.getCompression(), 1);
    image.type = ImageType::TEXT;
    EXPECT_EQ(image.getPrintData(), (Data{0xFF, 0xFF, 0xFF, 0xFF})) << "threshold";
    EXPECT_EQ(image.getCompression(), 6);
}

TEST_F(ZemImageTest, EnlargingByARatioGivesBlocksWithoutSmoothing) {
    const ImagePtr source = noisePicture(21, 21);
    ZemImage image;
    image.loadGraphicImage(source, false);
    image.resizeWithRatio(10);
    ASSERT_EQ(image.width(), 210);
    ASSERT_EQ(image.height(), 210);
    const Image& enlarged = *image.image;
    for (int y = 0; y < 210; ++y) {
        for (int x = 0; x < 210; ++x) {
            // Integer division maps each 10 by 10 block to one source pixel, for example (209, 35)
            // to (20, 3). Neighbouring noise pixels differ, so any blending at block edges would
            // show. Only the three colour bytes are compared.
            const auto* want = source->pixel(x / 10, y / 10);
            ASSERT_TRUE(std::equal(want, want + 3, enlarged.pixel(x, y))) << x << "," << y;
        }
    }
    EXPECT_EQ(image.type, ImageType::GRAPHIC);
}

TEST_F(ZemImageTest, HalfTurnKeepsTheSizeAndTurnsEveryPixel) {
    const ImagePtr source = noisePicture(7, 4, 9);
    ZemImage image;
    image.loadGraphicImage(source, true);
    image.rotationWithFlip(RotationFlipTurn180);
    ASSERT_EQ(image.width(), 7);
    ASSERT_EQ(image.height(), 4);
    EXPECT_TRUE(std::equal(source->pixel(0, 0), source->pixel(0, 0) + 3, image.image->pixel(6, 3)))
        << "top-left to bottom-right";
    cv::Mat expected;
    cv::rotate(OpenCVWrapper::matFromImage(*source, false), expected, cv::ROTATE_180);
    EXPECT_TRUE(sameMat(OpenCVWrapper::matFromImage(*image.image, false), expected));
    EXPECT_EQ(image.type, ImageType::GRAPHIC_LINE);
}

TEST_F(ZemImageTest, QuarterTurnsAndMirrorsGoThroughThePictureProcessing) {
    // The sides differ, so a turn that should swap them but doesn't is caught by the width check.
    const ImagePtr source = noisePicture(5, 3, 4);
    for (const RotationFlip flip : {RotationFlipVertical, RotationFlipHorizontal,
                                    RotationFlipTurnLeft, RotationFlipTurnLeftAlt}) {
        ZemImage image;
        image.loadTextImage(source);
        image.rotationWithFlip(flip);
        const ImagePtr expected = OpenCVWrapper::sharedManager()->rotationWithImage(*source, flip);
        EXPECT_EQ(image.image->pixels(), expected->pixels()) << flip;
        EXPECT_EQ(image.width(), expected->pixelWidth()) << flip;
        EXPECT_EQ(image.type, ImageType::TEXT);
    }
}

TEST_F(ZemImageTest, ResizeAndTrimReplaceThePicture) {
    const ImagePtr source = noisePicture(12, 9, 8);
    ZemImage image;
    image.loadGraphicImage(source, false);
    image.resizeWithWidth(30, 5);
    EXPECT_EQ(image.width(), 30);
    EXPECT_EQ(image.height(), 5);
    cv::Mat expected;
    cv::resize(OpenCVWrapper::matFromImage(*source, false), expected, {30, 5}, 0, 0,
               cv::INTER_CUBIC);
    // Taken before the trim below replaces the picture, since it is also the reference for the
    // trimmed part.
    cv::Mat got = OpenCVWrapper::matFromImage(*image.image, false);
    std::vector<cv::Mat> a, b;
    cv::split(expected, a);
    cv::split(got, b);
    // Compares the three colour channels and leaves the fourth out.
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(sameMat(a[c], b[c])) << "channel " << c;
    }

    // The cut fits the 30 by 5 picture: 4 + 20 = 24 and 1 + 3 = 4. This time all four channels are
    // compared.
    image.trimmingWithX(4, 1, 20, 3);
    EXPECT_EQ(image.width(), 20);
    EXPECT_EQ(image.height(), 3);
    EXPECT_TRUE(sameMat(pixelsOf(*image.image), cv::Mat(got(cv::Rect(4, 1, 20, 3)))));
}

TEST_F(ZemImageTest, TransformThatCannotBeDoneKeepsThePicture) {
    struct Case {
        const char* name;
        std::function<void(ZemImage&)> transform;
    };
    // Each row must fail on a 6 by 4 source. The first crop would end at 3 + 10 = 13, past the
    // width of 6, and a ratio of 1e6 would ask for 6,000,000 by 4,000,000 pixels.
    const Case cases[] = {
        {"crop outside", [](ZemImage& i) { i.trimmingWithX(3, 0, 10, 1); }},
        {"crop of nothing", [](ZemImage& i) { i.trimmingWithX(0, 0, 0, 0); }},
        {"resize to zero", [](ZemImage& i) { i.resizeWithWidth(0, 4); }},
        {"resize to negative", [](ZemImage& i) { i.resizeWithWidth(4, -4); }},
        {"ratio zero", [](ZemImage& i) { i.resizeWithRatio(0); }},
        {"ratio negative", [](ZemImage& i) { i.resizeWithRatio(-2); }},
        {"ratio too large", [](ZemImage& i) { i.resizeWithRatio(1e6); }},
        {"unknown flip", [](ZemImage& i) { i.rotationWithFlip(RotationFlip(9)); }},
    };
    const ImagePtr source = noisePicture(6, 4);
    for (const Case& c : cases) {
        ZemImage image;
        image.loadGraphicImage(source, false);
        // Starts after the load, so the single expected line can only come from the transform.
        ConsoleCapture console;
        c.transform(image);
        // Compares pointers: the very same picture object must stay, not an equal copy.
        EXPECT_EQ(image.image, source) << c.name;
        EXPECT_EQ(console.lines.size(), 1u) << c.name;
    }
}

TEST_F(ZemImageTest, HalfTurnOfTheEmptyPictureKeepsIt) {
    ZemImage image;
    const ImagePtr empty = image.image;
    ConsoleCapture console;
    image.rotationWithFlip(RotationFlipTurn180);
    // Only the picture is checked; whether a console line is written is left open.
    EXPECT_EQ(image.image, empty);
}

// Every transform must accept a null picture and leave it null, and the getters answer with zero
// or no value.
TEST_F(ZemImageTest, WithoutAPictureNothingHappens) {
    ZemImage image;
    image.image = nullptr;
    image.resizeWithWidth(10, 10);
    image.resizeWithRatio(2);
    image.rotationWithFlip(RotationFlipTurn180);
    image.rotationWithFlip(RotationFlipVertical);
    image.trimmingWithX(0, 0, 1, 1);
    EXPECT_EQ(image.image, nullptr);
    EXPECT_EQ(image.getImage(), nullptr);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    EXPECT_FALSE(image.getPrintData().has_value());
    EXPECT_EQ(image.getPreviewImage(), nullptr);
}

TEST_F(ZemImageTest, FileThatCannotBeReadLeavesNoPicture) {
    for (const char* name : {"picture_none.png", "picture_broken.png"}) {
        ZemImage image;
        // Gives the image a picture and the TEXT kind first. A failed load must drop that picture
        // and still switch the kind, unlike a failed transform, which keeps what was there.
        image.loadTextImage(noisePicture(3, 3));
        ConsoleCapture console;
        image.loadFileWithFileName(name);
        EXPECT_EQ(image.type, ImageType::GRAPHIC) << name;
        EXPECT_EQ(image.image, nullptr) << name;
        EXPECT_FALSE(image.getPrintData().has_value()) << name;
        EXPECT_EQ(console.lines.size(), 1u) << name;
    }
}

TEST_F(ZemImageTest, PreviewFedBackInPrints) {
    ZemImage image;
    image.loadFileWithFileName("picture_scene.png");
    const ImagePtr preview = image.getPreviewImage();
    ASSERT_NE(preview, nullptr);
    ZemImage again;
    again.loadGraphicImage(preview, true);
    const auto data = again.getPrintData();
    ASSERT_TRUE(data.has_value());
    // The preview has to keep the scene's 64 by 40 points, or the second bitmap would differ in
    // size.
    EXPECT_EQ(data->size(), 64u * 40u);
}

// Needs no resource folder, so it does without the fixture.
TEST(ZemImageErrorTest, CarriesItsCodeDomainAndUserInfo) {
    EXPECT_EQ(ZemImageError::imageErrorCode(0),
              ZemImageError::ImageErrorCode::zemBarcodeInvalidParm);
    EXPECT_FALSE(ZemImageError::imageErrorCode(1).has_value());
    EXPECT_FALSE(ZemImageError::imageErrorCode(-1).has_value());

    const ZemImageError bare(ZemImageError::ImageErrorCode::zemBarcodeInvalidParm);
    EXPECT_EQ(bare.code(), 0);
    EXPECT_FALSE(bare.userInfo().has_value());
    EXPECT_FALSE(ZemImageError::domain().empty());

    // Stored as a std::string on purpose: any_cast needs the exact type, and a bare literal would
    // be held as a const char* and make the cast below throw.
    ZemImageError::UserInfo info{{"reason", std::string("bad digit")}};
    const ZemImageError withInfo(ZemImageError::ImageErrorCode::zemBarcodeInvalidParm, info);
    ASSERT_TRUE(withInfo.userInfo().has_value());
    EXPECT_EQ(std::any_cast<std::string>(withInfo.userInfo()->at("reason")), "bad digit");
    EXPECT_THROW(throw withInfo, ZemImageError);
}

} // namespace
} // namespace zem
