/*
 * Checks the picture wrapper against results worked out separately, either by calling OpenCV
 * directly or from bytes written out by hand. Most tests take a small generated picture, turn it
 * into a matrix with matFromImage, compute the expected matrix from that, and compare it bit for
 * bit with the wrapper's picture. Reduction to dots and the preview use different grey
 * conversions, so each expectation has to start from the matching one. Refused requests are
 * checked for both an empty result and a single console line. The folder that files are loaded
 * from is process-wide state, so the tests that change it put the old value back.
 */
#include "image/pictures.hpp"

#include "zemkit/opencv_wrapper.hpp"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <climits>

namespace zem {
namespace {

using test::blocksPicture;
using test::ConsoleCapture;
using test::greyPicture;
using test::noisePicture;
using test::pixelsOf;
using test::rgbPicture;
using test::sameMat;

// The tests reach the shared object as const, so none of them can change it through this reference
// and they may run in any order.
const OpenCVWrapper& wrapper() {
    return *OpenCVWrapper::sharedManager();
}

// The print bitmap of a picture reduced by the algorithm.
Data printData(const Image& picture, DitheringAlgorithm algorithm) {
    const ImagePtr dots = wrapper().ditheringWithImage(picture, algorithm);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and so cannot stand in
    // a function that returns Data. The next line therefore has to cope with null itself. A
    // refused bitmap comes back as empty Data, which fails the comparison for a picture that has
    // pixels.
    EXPECT_NE(dots, nullptr);
    return dots ? wrapper().getPrintDataWithImage(*dots).value_or(Data{}) : Data{};
}

TEST(OpenCVWrapperTest, OneSharedInstance) {
    EXPECT_EQ(OpenCVWrapper::sharedManager(), OpenCVWrapper::sharedManager());
    // The expected text is a literal and is not built from OpenCV's version macros, so building
    // against another OpenCV must not change it.
    EXPECT_EQ(OpenCVWrapper::openCVVersionString(), "openCV Version 2.4.9");
}

TEST(OpenCVWrapperTest, PictureToMatrixChannels) {
    const ImagePtr grey = greyPicture(3, 1, {1, 2, 3});
    const ImagePtr rgb = rgbPicture(1, 1, {10, 20, 30});
    // Premultiplied: clear, and red at half coverage.
    const ImagePtr rgba = Image::make(2, 1, PixelFormat::rgba, {0, 0, 0, 0, 128, 0, 0, 128});
    // The image is held by reference, so the pictures above must outlive the table. The alpha flag
    // asks for the coverage to be kept; without it the picture is laid over white.
    struct Case {
        const char* name;
        const Image& image;
        bool alpha;
        int channels;
        std::vector<std::uint8_t> bytes;
    };
    // The last row follows from premultiplied colour over white, where each channel gains 255
    // minus the coverage. For (128, 0, 0, 128) that is 128 + 127 = 255 for red and 0 + 127 = 127
    // for green and blue, with the fourth byte set to 255. A grey picture stays at one channel
    // whatever the flag.
    const Case cases[] = {
        {"grey with alpha", *grey, true, 1, {1, 2, 3}},
        {"grey without alpha", *grey, false, 1, {1, 2, 3}},
        {"rgb without alpha", *rgb, false, 4, {10, 20, 30, 255}},
        {"rgb with alpha", *rgb, true, 4, {10, 20, 30, 255}},
        {"rgba with alpha", *rgba, true, 4, {0, 0, 0, 0, 128, 0, 0, 128}},
        // Without alpha the clear parts are white, never undefined memory.
        {"rgba over white", *rgba, false, 4, {255, 255, 255, 255, 255, 127, 127, 255}},
    };
    for (const Case& c : cases) {
        const cv::Mat mat = OpenCVWrapper::matFromImage(c.image, c.alpha);
        EXPECT_EQ(mat.channels(), c.channels) << c.name;
        EXPECT_EQ(mat.depth(), CV_8U) << c.name;
        // Reads the matrix memory from end to end, so the comparison also fails if there is
        // padding between rows or the matrix is a view into a larger one.
        const std::vector<std::uint8_t> bytes(mat.datastart, mat.dataend);
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

TEST(OpenCVWrapperTest, MatrixIsThePicturesSizeInPointsWithFractionsDropped) {
    struct Case {
        int pixelWidth, pixelHeight;
        double scale;
        int cols, rows;
    };
    // Width and height are divided by the scale separately and rounded down: 29 / 10 gives 2 and
    // 1007 / 10 gives 100. A picture smaller than one point, 9 / 10, gives an empty matrix and not
    // a matrix of one.
    const Case cases[] = {{30, 29, 10, 3, 2},
                          {1007, 20, 10, 100, 2},
                          {21, 21, 1, 21, 21},
                          {9, 9, 10, 0, 0},
                          {0, 0, 1, 0, 0}};
    for (const Case& c : cases) {
        const ImagePtr image =
            Image::make(c.pixelWidth, c.pixelHeight, PixelFormat::grey,
                        std::vector<std::uint8_t>(c.pixelWidth * c.pixelHeight), c.scale);
        const cv::Mat mat = OpenCVWrapper::matFromImage(*image, false);
        EXPECT_EQ(mat.cols, c.cols) << c.pixelWidth << "/" << c.scale;
        EXPECT_EQ(mat.rows, c.rows) << c.pixelHeight << "/" << c.scale;
    }
}

TEST(OpenCVWrapperTest, MatrixToPicture) {
    // The channels are taken in the order they stand, with no swap of first and third. A picture
    // in rgb format still stores four bytes a pixel, the last one 255.
    cv::Mat three(1, 2, CV_8UC3);
    three.at<cv::Vec3b>(0, 0) = {1, 2, 3};
    three.at<cv::Vec3b>(0, 1) = {4, 5, 6};
    const ImagePtr fromThree = OpenCVWrapper::imageFromMat(three);
    ASSERT_NE(fromThree, nullptr);
    EXPECT_EQ(fromThree->format(), PixelFormat::rgb);
    EXPECT_EQ(fromThree->pixels(), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    // The 10 must neither survive as the fourth byte nor scale the other three.
    const cv::Mat four(1, 1, CV_8UC4, cv::Scalar(7, 8, 9, 10));
    const ImagePtr fromFour = OpenCVWrapper::imageFromMat(four);
    EXPECT_EQ(fromFour->pixels(), (std::vector<std::uint8_t>{7, 8, 9, 255}))
        << "a fourth channel is ignored";

    const cv::Mat grey = (cv::Mat_<std::uint8_t>(2, 2) << 1, 2, 3, 4);
    // In this view the wanted bytes lie two apart in memory, as each row of the parent has two
    // columns. Copying the memory straight through would give 2, 3 in place of 2, 4, so rows have
    // to be copied by the matrix step.
    const ImagePtr fromGrey = OpenCVWrapper::imageFromMat(grey.col(1));
    ASSERT_NE(fromGrey, nullptr);
    EXPECT_EQ(fromGrey->format(), PixelFormat::grey);
    EXPECT_EQ(fromGrey->pixels(), (std::vector<std::uint8_t>{2, 4})) << "a view of a column";
    EXPECT_EQ(fromGrey->scale(), 1);

    // Only the element type is unsuitable here, as one channel is accepted when it is 8 bits deep;
    // in the next check only the channel count is.
    EXPECT_EQ(OpenCVWrapper::imageFromMat(cv::Mat(2, 2, CV_32FC1)), nullptr);
    EXPECT_EQ(OpenCVWrapper::imageFromMat(cv::Mat(2, 2, CV_8UC2)), nullptr);
}

TEST(OpenCVWrapperTest, DotsAgreeWithOpenCVsThresholdOfTheRgbaGrey) {
    const ImagePtr picture = noisePicture(37, 23);
    // The alpha flag is off so that the reference starts from the picture laid over white.
    const cv::Mat rgbx = OpenCVWrapper::matFromImage(*picture, false);
    cv::Mat grey;
    cv::cvtColor(rgbx, grey, cv::COLOR_RGBA2GRAY);
    cv::Mat expected;
    // THRESH_BINARY is strict: 128 becomes 255 and 127 becomes 0. The row-by-row diffusion below
    // splits at the same place.
    cv::threshold(grey, expected, 127, 255, cv::THRESH_BINARY);

    const ImagePtr dots = wrapper().ditheringWithImage(*picture, DitheringAlgorithmThreshold);
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(dots->format(), PixelFormat::grey);
    EXPECT_TRUE(sameMat(pixelsOf(*dots), expected));
}

TEST(OpenCVWrapperTest, PreviewIsOpenCVsBgrGreyOfTheRgbMatrix) {
    const ImagePtr picture = noisePicture(19, 11, 3);
    const cv::Mat rgbx = OpenCVWrapper::matFromImage(*picture, false);
    cv::Mat expected;
    // The matrix holds red first, but this code reads the first channel as blue. The swap is what
    // the test pins down, so changing it to an RGB code would make the expectation wrong.
    cv::cvtColor(rgbx, expected, cv::COLOR_BGR2GRAY);
    // These two algorithms share one expectation because the preview stays plain grey and is not
    // reduced to dots. The line algorithm previews its lines and is covered by the line image
    // test.
    for (auto algorithm : {DitheringAlgorithmThreshold, DitheringAlgorithmErrorDiffusion}) {
        const ImagePtr preview = wrapper().getPreviewImageWithImage(*picture, algorithm);
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(sameMat(pixelsOf(*preview), expected)) << algorithm;
    }
    // The two greys meet the weights in opposite orders: pure red is 76 for the print (0.299)
    // and 29 for the preview (0.114).
    const ImagePtr red = rgbPicture(1, 1, {255, 0, 0});
    EXPECT_EQ(wrapper().getPreviewImageWithImage(*red, DitheringAlgorithmThreshold)->pixels()[0],
              29);
    cv::Mat redGrey;
    cv::cvtColor(OpenCVWrapper::matFromImage(*red, false), redGrey, cv::COLOR_RGBA2GRAY);
    EXPECT_EQ(redGrey.at<std::uint8_t>(0, 0), 76);
}

// The line image as OpenCV computes it step by step.
cv::Mat expectedLines(const cv::Mat& grey) {
    cv::Mat discarded;
    // With THRESH_OTSU the 0 passed in is ignored and the level chosen from the histogram is
    // returned. Only that return value matters; the thresholded picture is thrown away.
    const double level =
        cv::threshold(grey, discarded, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat edges;
    // The Otsu level is the upper limit and half of it the lower, so a level of 120 keeps
    // gradients above 120 as edges, and those between 60 and 120 only where they connect to such
    // an edge. The final false selects the L1 gradient, which gives other edges than L2 on slanted
    // lines.
    cv::Canny(grey, edges, level / 2, level, 3, false);
    cv::Mat dilated;
    // One pass with a 3 x 3 square turns a lone edge pixel into a block of nine. The default
    // border value keeps the area outside the picture from adding edges along its rim.
    cv::dilate(edges, dilated, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}), {-1, -1}, 1,
               cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::Mat lines;
    cv::bitwise_not(dilated, lines);
    return lines;
}

TEST(OpenCVWrapperTest, LineImageIsOtsuCannyDilationInverted) {
    // Straight edges, noise, and the round and slanted edges of the scene, where the L1 and L2
    // gradients part.
    const auto resources = Resources::path();
    Resources::setPath(ZEMKIT_TEST_DATA);
    const ImagePtr pictures[] = {blocksPicture(64, 40), noisePicture(48, 32),
                                 wrapper().loadFileWithFileName("picture_scene.png")};
    Resources::setPath(resources);
    for (const ImagePtr& picture : pictures) {
        ASSERT_NE(picture, nullptr);
        const cv::Mat rgbx = OpenCVWrapper::matFromImage(*picture, false);
        cv::Mat printGrey;
        cv::cvtColor(rgbx, printGrey, cv::COLOR_RGBA2GRAY);
        const cv::Mat expected = expectedLines(printGrey);
        // Guards the comparison itself: were the expected image all white or all black, a result
        // that ignored the picture could still match.
        ASSERT_GT(cv::countNonZero(expected == 0), 0) << "the picture must have edges";
        ASSERT_GT(cv::countNonZero(expected == 255), 0);

        const ImagePtr dots = wrapper().ditheringWithImage(*picture, DitheringAlgorithmLine);
        ASSERT_NE(dots, nullptr);
        EXPECT_TRUE(sameMat(pixelsOf(*dots), expected));

        // The preview lines come from the preview's own grey. Both the Otsu level and the
        // gradients depend on the grey, so the print's expectation cannot be used again here.
        cv::Mat previewGrey;
        cv::cvtColor(rgbx, previewGrey, cv::COLOR_BGR2GRAY);
        const ImagePtr preview =
            wrapper().getPreviewImageWithImage(*picture, DitheringAlgorithmLine);
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(sameMat(pixelsOf(*preview), expectedLines(previewGrey)));

        // Works on a clone so that printGrey keeps its pixels. Reading the source after the result
        // has begun to be written would spoil the outcome when both are the same matrix.
        cv::Mat inPlace = printGrey.clone();
        wrapper().getLineImageWithImage(inPlace, inPlace);
        EXPECT_TRUE(sameMat(inPlace, expected)) << "source and result may be one matrix";
    }
}

TEST(OpenCVWrapperTest, MirrorsAndTurnsAgreeWithOpenCV) {
    // Width and height differ, so a quarter turn that kept the original size would be caught.
    const ImagePtr picture = noisePicture(5, 3, 11);
    const cv::Mat source = OpenCVWrapper::matFromImage(*picture, false);
    struct Case {
        RotationFlip flip;
        cv::Mat expected;
    };
    // The output matrix is local to each call, so the table entries do not share pixels. Code 0
    // swaps top and bottom, code 1 swaps left and right.
    const auto flipped = [&](int code) {
        cv::Mat out;
        cv::flip(source, out, code);
        return out;
    };
    const auto rotated = [&](cv::RotateFlags code) {
        cv::Mat out;
        cv::rotate(source, out, code);
        return out;
    };
    // RotationFlipTurnLeft is the counter-clockwise quarter turn and RotationFlipTurnLeftAlt the
    // clockwise one, whatever its name suggests.
    const Case cases[] = {
        {RotationFlipVertical, flipped(0)},
        {RotationFlipHorizontal, flipped(1)},
        {RotationFlipTurnLeft, rotated(cv::ROTATE_90_COUNTERCLOCKWISE)},
        {RotationFlipTurnLeftAlt, rotated(cv::ROTATE_90_CLOCKWISE)},
        {RotationFlipTurn180, rotated(cv::ROTATE_180)},
    };
    for (const Case& c : cases) {
        const ImagePtr result = wrapper().rotationWithImage(*picture, c.flip);
        ASSERT_NE(result, nullptr) << c.flip;
        EXPECT_TRUE(sameMat(pixelsOf(*result), c.expected)) << c.flip;
    }
    // The counter-clockwise turn puts the top-right pixel at the top-left.
    const ImagePtr left = wrapper().rotationWithImage(*picture, RotationFlipTurnLeft);
    EXPECT_EQ(left->pixelWidth(), 3);
    EXPECT_EQ(left->pixelHeight(), 5);
    // Column 4 is the last of five, and the four bytes compared are one whole pixel. This checks
    // the direction by hand, without relying on the meaning of OpenCV's rotation codes.
    EXPECT_TRUE(std::equal(picture->pixel(4, 0), picture->pixel(4, 0) + 4, left->pixel(0, 0)));
}

TEST(OpenCVWrapperTest, ResizeIsOpenCVsBicubic) {
    const ImagePtr picture = noisePicture(23, 17, 5);
    const cv::Mat source = OpenCVWrapper::matFromImage(*picture, false);
    // Stretches one side only, shrinks one side while stretching the other, reduces everything to
    // a single pixel, and asks for the size the picture already has.
    const cv::Size sizes[] = {{50, 17}, {10, 40}, {1, 1}, {23, 17}};
    for (const cv::Size& size : sizes) {
        cv::Mat expected;
        cv::resize(source, expected, size, 0, 0, cv::INTER_CUBIC);
        for (int y = 0; y < expected.rows; ++y) {
            for (int x = 0; x < expected.cols; ++x) {
                expected.at<cv::Vec4b>(y, x)[3] = 255; // the picture keeps no fourth channel
            }
        }
        const ImagePtr resized = wrapper().resizeWithWithImage(*picture, size.width, size.height);
        ASSERT_NE(resized, nullptr);
        EXPECT_EQ(resized->format(), PixelFormat::rgb);
        EXPECT_TRUE(sameMat(pixelsOf(*resized), expected)) << size;
    }
}

TEST(OpenCVWrapperTest, PrintBitmapEdgeCases) {
    // The bitmap has one byte per dot, row after row from the top: 0xFF for ink where the dot is
    // black, 0x00 where it is white. The 9 x 7 picture therefore gives 63 bytes.
    struct Case {
        const char* name;
        ImagePtr picture;
        DitheringAlgorithm algorithm;
        Data expected;
    };
    // In the 1 x 3 diffusion the second dot passes on -111.25 * 7 / 16 = -48.67, leaving the third
    // at 51.33. The clear picture turns to 255 over white, so it has no error to spread and prints
    // nothing. The empty picture must still pass through reduction and give no bytes, not a null
    // picture.
    const Case cases[] = {
        {"grey 128 is white",
         rgbPicture(1, 1, {128, 128, 128}),
         DitheringAlgorithmThreshold,
         {0x00}},
        {"grey 127 is ink", rgbPicture(1, 1, {127, 127, 127}), DitheringAlgorithmThreshold, {0xFF}},
        // 100 is not above 127: ink, and 43.75 passes on to make 143.75, white.
        {"diffusion 1 x 2",
         rgbPicture(2, 1, {100, 100, 100, 100, 100, 100}),
         DitheringAlgorithmErrorDiffusion,
         {0xFF, 0x00}},
        // The error of the white dot (-111.25) pulls the third below 127.
        {"diffusion 1 x 3",
         greyPicture(3, 1, {100, 100, 100}),
         DitheringAlgorithmErrorDiffusion,
         {0xFF, 0x00, 0xFF}},
        // Every share lands near the threshold: (1, 0) = 110 + 31.25 - 20.859375 = 120.39 (ink),
        // (1, 1) = 100 + 6.25 - 34.765625 + 52.6708984375 = 124.16 (ink).
        {"diffusion 2 x 2",
         greyPicture(2, 2, {100, 100, 110, 100}),
         DitheringAlgorithmErrorDiffusion,
         {0xFF, 0x00, 0xFF, 0xFF}},
        {"uniform line image has no edges", test::solidPicture(9, 7, 90, 40, 200),
         DitheringAlgorithmLine, Data(63, 0x00)},
        {"3 x 2 rows from the top",
         greyPicture(3, 2, {0, 255, 0, 255, 255, 0}),
         DitheringAlgorithmThreshold,
         {0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF}},
        {"transparent is no ink",
         Image::make(2, 1, PixelFormat::rgba, std::vector<std::uint8_t>(8)),
         DitheringAlgorithmErrorDiffusion,
         {0x00, 0x00}},
        {"empty picture", std::make_shared<const Image>(), DitheringAlgorithmErrorDiffusion, {}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.picture, nullptr) << c.name;
        EXPECT_EQ(printData(*c.picture, c.algorithm), c.expected) << c.name;
    }
}

// Floyd-Steinberg as defined, over a working copy of the whole picture in double precision.
cv::Mat diffusedWhole(const cv::Mat& grey) {
    // Doubles keep fractions and values outside 0 to 255. In bytes, each share would be rounded
    // and clipped, and the error would drift from one pixel to the next.
    cv::Mat work;
    grey.convertTo(work, CV_64F);
    cv::Mat dots(grey.size(), CV_8UC1);
    for (int j = 0; j < work.rows; ++j) {
        for (int k = 0; k < work.cols; ++k) {
            // The value already contains all the shares from the row above and from the pixel to
            // the left, which is why the scan must go row by row and left to right.
            const double value = work.at<double>(j, k);
            const double dot = value > 127.0 ? 255.0 : 0.0;
            dots.at<std::uint8_t>(j, k) = static_cast<std::uint8_t>(dot);
            const double error = value - dot;
            // A share that falls outside the picture is dropped, not handed to another neighbour.
            // Rows above are never addressed, so only the lower edge and the two sides need a
            // test.
            const auto share = [&](int y, int x, double part) {
                if (y < work.rows && x >= 0 && x < work.cols) {
                    work.at<double>(y, x) += part;
                }
            };
            // The four parts add up to the whole error. A first pixel of 100 becomes 0 and passes
            // on 43.75 to the right, then 18.75, 31.25 and 6.25 to the row below.
            share(j, k + 1, error * 7 / 16);
            share(j + 1, k - 1, error * 3 / 16);
            share(j + 1, k, error * 5 / 16);
            share(j + 1, k + 1, error * 1 / 16);
        }
    }
    return dots;
}

TEST(OpenCVWrapperTest, ErrorDiffusionRowByRowIsTheWholePictureDiffusion) {
    // Single rows and columns, where every share but one falls outside, and larger pictures
    // whose errors travel far.
    const cv::Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {37, 23}, {160, 120}};
    for (const cv::Size& size : sizes) {
        for (const unsigned seed : {1u, 2u}) {
            const ImagePtr picture = noisePicture(size.width, size.height, seed);
            cv::Mat grey;
            // Uses the print's grey, as in the threshold test; the preview's weights would start
            // the diffusion from other values.
            cv::cvtColor(OpenCVWrapper::matFromImage(*picture, false), grey, cv::COLOR_RGBA2GRAY);
            const ImagePtr dots =
                wrapper().ditheringWithImage(*picture, DitheringAlgorithmErrorDiffusion);
            ASSERT_NE(dots, nullptr) << size;
            EXPECT_TRUE(sameMat(pixelsOf(*dots), diffusedWhole(grey))) << size << " " << seed;
        }
    }
}

// Holds because the grey weights add up to one: a pixel (v, v, v) gives v again in either channel
// order, so print and preview must both match the one-channel picture.
TEST(OpenCVWrapperTest, GreyPicturesGiveWhatTheSameGreyInColourGives) {
    // A preview fed back in is such a one-channel picture.
    const ImagePtr colour = blocksPicture(32, 24);
    const ImagePtr preview =
        wrapper().getPreviewImageWithImage(*colour, DitheringAlgorithmThreshold);
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->format(), PixelFormat::grey);
    // A copy taken before any call, so that a step writing its result into the memory of the grey
    // picture shows up at the end.
    const std::vector<std::uint8_t> before = preview->pixels();
    std::vector<std::uint8_t> rgb;
    for (const std::uint8_t v : preview->pixels()) {
        rgb.insert(rgb.end(), {v, v, v});
    }
    const ImagePtr asColour = rgbPicture(32, 24, rgb);
    for (auto algorithm :
         {DitheringAlgorithmThreshold, DitheringAlgorithmErrorDiffusion, DitheringAlgorithmLine}) {
        const ImagePtr fromGrey = wrapper().ditheringWithImage(*preview, algorithm);
        const ImagePtr fromColour = wrapper().ditheringWithImage(*asColour, algorithm);
        ASSERT_NE(fromGrey, nullptr) << algorithm;
        EXPECT_EQ(fromGrey->pixels(), fromColour->pixels()) << algorithm;
        const ImagePtr previewOfGrey = wrapper().getPreviewImageWithImage(*preview, algorithm);
        ASSERT_NE(previewOfGrey, nullptr) << algorithm;
        EXPECT_EQ(previewOfGrey->pixels(),
                  wrapper().getPreviewImageWithImage(*asColour, algorithm)->pixels())
            << algorithm;
    }
    EXPECT_EQ(preview->pixels(), before) << "the grey picture itself is left as it was";
}

TEST(OpenCVWrapperTest, TrimmingCopiesTheRectangle) {
    const ImagePtr picture = noisePicture(6, 4, 2);
    const ImagePtr part = wrapper().trimmingWithImage(*picture, 2, 1, 3, 2);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->pixelWidth(), 3);
    EXPECT_EQ(part->pixelHeight(), 2);
    // A view of columns 2 to 4 and rows 1 to 2. The arguments of both calls are x, y, width and
    // height, and all four are chosen so that swapping x with y or width with height would be
    // noticed.
    const cv::Mat expected = pixelsOf(*picture)(cv::Rect(2, 1, 3, 2));
    EXPECT_TRUE(sameMat(pixelsOf(*part), expected));
}

TEST(OpenCVWrapperTest, RequestsWithoutAResultGiveNoneAndAConsoleLine) {
    const ImagePtr picture = noisePicture(4, 2);
    // Each request is stored as a function and not as a result, because it must run while its own
    // console capture is alive.
    struct Case {
        const char* name;
        std::function<bool()> givesNone;
    };
    // The inner function copies the four numbers, since the parameters are gone by the time it
    // runs. The picture is captured by reference and lives until the end of the test.
    const auto trims = [&](int x, int y, int w, int h) {
        return [=, &picture] { return !wrapper().trimmingWithImage(*picture, x, y, w, h); };
    };
    const auto resizes = [&](int w, int h) {
        return [=, &picture] { return !wrapper().resizeWithWithImage(*picture, w, h); };
    };
    // The picture is 4 x 2, so x 3 with width 2 ends at 5, and y 1 with height 2 ends at 3. With x
    // 1 and width INT_MAX the sum does not fit an int, so a bounds check must not rely on adding
    // the two as ints.
    const Case cases[] = {
        {"crop left of the picture", trims(-1, 0, 2, 2)},
        {"crop past the right edge", trims(3, 0, 2, 1)},
        {"crop past the bottom", trims(0, 1, 1, 2)},
        {"crop of no width", trims(0, 0, 0, 1)},
        {"crop of negative height", trims(0, 0, 1, -1)},
        {"crop whose end wraps around", trims(1, 0, INT_MAX, 1)},
        {"crop far outside", trims(INT_MAX, INT_MAX, 1, 1)},
        {"resize to no width", resizes(0, 5)},
        {"resize to negative height", resizes(5, -2)},
        {"resize of the empty picture",
         [] { return !wrapper().resizeWithWithImage(Image(), 3, 3); }},
        {"unknown algorithm",
         [&] { return !wrapper().ditheringWithImage(*picture, DitheringAlgorithm(7)); }},
        {"unknown preview algorithm",
         [&] { return !wrapper().getPreviewImageWithImage(*picture, DitheringAlgorithm(3)); }},
        {"unknown flip", [&] { return !wrapper().rotationWithImage(*picture, RotationFlip(5)); }},
        {"print bitmap of a colour picture",
         [&] { return !wrapper().getPrintDataWithImage(*picture); }},
    };
    for (const Case& c : cases) {
        // A new capture for each case makes the count apply to that one request. Exactly one line
        // is wanted: silence and a repeated message both fail.
        ConsoleCapture console;
        EXPECT_TRUE(c.givesNone()) << c.name;
        EXPECT_EQ(console.lines.size(), 1u) << c.name;
    }
}

// Points the resource folder at the test data for the length of one test. TearDown runs even when
// an ASSERT ends the test early, so the previous folder is restored in that case too.
class LoadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before the path is replaced, or TearDown would restore the test folder.
        previous_ = Resources::path();
        Resources::setPath(ZEMKIT_TEST_DATA);
    }
    void TearDown() override { Resources::setPath(previous_); }

private:
    std::filesystem::path previous_;
};

TEST_F(LoadFileTest, FileChannelsAreTakenAsRedGreenBlue) {
    const ImagePtr picture = wrapper().loadFileWithFileName("picture_colours.png");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format(), PixelFormat::rgb);
    EXPECT_EQ(picture->pixelWidth(), 4);
    EXPECT_EQ(picture->pixelHeight(), 2);
    // The file holds red, green, blue, white / black, 128, 127, (200, 100, 50).
    const std::vector<std::uint8_t> expected = {
        0, 0, 255, 255, 0,   255, 0,   255, 255, 0,   0,   255, 255, 255, 255, 255,
        0, 0, 0,   255, 128, 128, 128, 255, 127, 127, 127, 255, 50,  100, 200, 255};
    EXPECT_EQ(picture->pixels(), expected) << "red in the file is blue in the picture";
}

TEST_F(LoadFileTest, MissingOrUndecodableFileGivesNone) {
    // The name with a slash fails because there is no such file, not because of the slash, which
    // the next test shows to be accepted.
    for (const char* name : {"picture_none.png", "picture_broken.png", "", "/picture_none.png"}) {
        ConsoleCapture console;
        EXPECT_EQ(wrapper().loadFileWithFileName(name), nullptr) << name;
        EXPECT_EQ(console.lines.size(), 1u) << name;
    }
}

TEST_F(LoadFileTest, LeadingSlashStillNamesAResource) {
    // Joining an absolute name to a std::filesystem path discards the folder, so the leading slash
    // must not reach such a join unchanged.
    EXPECT_NE(wrapper().loadFileWithFileName("/picture_colours.png"), nullptr);
}

} // namespace
} // namespace zem
