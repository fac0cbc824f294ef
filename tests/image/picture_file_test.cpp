#include "image/picture_file.hpp"
#include "image/picture_files.hpp"
#include "image/pictures.hpp"

#include "zemkit/image.hpp"
#include "zemkit/opencv_wrapper.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace zem {
namespace {

using picture_file::Kind;
using picture_file::readHeader;
using test::ConsoleCapture;
using test::encoded;
using test::noiseMat;
using test::pngChunk;
using test::pngFile;
using test::ResourceFolder;
using test::StderrCapture;

const OpenCVWrapper& wrapper() {
    return *OpenCVWrapper::sharedManager();
}

Data cut(const Data& bytes, std::size_t size) {
    return Data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Data joined(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PictureHeaderTest, SizeKindAndAlphaOfEachKind) {
    const cv::Mat colour = noiseMat(37, 23);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::Mat withAlpha;
    cv::cvtColor(colour, withAlpha, cv::COLOR_BGR2BGRA);
    withAlpha.at<cv::Vec4b>(3, 4)[3] = 10; // an encoder drops an alpha that is all opaque
    Data pam = {'P', '7', '\n'};
    for (const char c : std::string("# a comment\nWIDTH 37\nHEIGHT 23\nDEPTH 1\nMAXVAL 255\n"
                                    "TUPLTYPE GRAYSCALE\nENDHDR\n")) {
        pam.push_back(static_cast<std::uint8_t>(c));
    }
    pam.resize(pam.size() + 37 * 23);
    const std::string pgm = "P5 # a comment\n37\n# another\n 23 255\n";
    struct Case {
        const char* name;
        Data file;
        Kind kind;
        bool alpha;
    };
    const Case cases[] = {
        {"PNG", encoded(".png", colour), Kind::png, false},
        {"PNG with alpha", encoded(".png", withAlpha), Kind::png, true},
        {"PNG grey + alpha", pngFile(37, 23, 4, Data(37 * 23 * 2)), Kind::png, true},
        {"PNG palette + transparency",
         pngFile(37, 23, 3, Data(37 * 23), {pngChunk("PLTE", {0, 0, 0}), pngChunk("tRNS", {0})}),
         Kind::png, true},
        {"JPEG", encoded(".jpg", colour), Kind::jpeg, false},
        {"progressive JPEG", encoded(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), Kind::jpeg,
         false},
        {"JPEG with bytes after its end", joined(encoded(".jpg", colour), {1, 2, 3}), Kind::jpeg,
         false},
        {"BMP", encoded(".bmp", colour), Kind::bmp, false},
        {"lossy WebP", encoded(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}), Kind::webp, false},
        {"lossless WebP with alpha", encoded(".webp", withAlpha, {cv::IMWRITE_WEBP_QUALITY, 101}),
         Kind::webp, true},
        {"TIFF", encoded(".tiff", colour), Kind::tiff, false},
        {"PPM", encoded(".ppm", colour), Kind::pnm, false},
        {"PGM with comments", joined(Data(pgm.begin(), pgm.end()), Data(37 * 23)), Kind::pnm,
         false},
        {"PAM", pam, Kind::pnm, false},
    };
    for (const Case& c : cases) {
        const auto reading = readHeader(c.file);
        ASSERT_TRUE(reading.ok) << c.name << ": " << reading.problem;
        EXPECT_EQ(reading.header.kind, c.kind) << c.name;
        EXPECT_EQ(reading.header.width, 37u) << c.name;
        EXPECT_EQ(reading.header.height, 23u) << c.name;
        EXPECT_EQ(reading.header.alpha, c.alpha) << c.name;
    }
}

TEST(PictureHeaderTest, RefusesCutShortAndUnknownFiles) {
    const cv::Mat colour = noiseMat(64, 48);
    const Data jpeg = encoded(".jpg", colour);
    const Data progressive = encoded(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // A thumbnail in the EXIF segment holds an end-of-image marker of its own: only a walk by
    // the segments' lengths tells it from the picture's.
    const Data thumbnail = encoded(".jpg", noiseMat(8, 8));
    Data exif = test::exifOrientationBlock(1);
    exif.insert(exif.end(), thumbnail.begin(), thumbnail.end());
    const Data withThumbnail = test::withExif(jpeg, exif);
    const Data png = encoded(".png", colour);
    struct Case {
        const char* name;
        Data file;
    };
    const Case cases[] = {
        {"JPEG cut in its scan", cut(jpeg, jpeg.size() * 2 / 3)},
        {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2)},
        {"JPEG cut in a segment", cut(jpeg, 30)},
        {"progressive JPEG cut between scans", cut(progressive, progressive.size() * 3 / 4)},
        {"JPEG with a thumbnail, cut", cut(withThumbnail, withThumbnail.size() / 2)},
        {"JPEG of start marker only", {0xFF, 0xD8, 0xFF}},
        {"PNG cut in its header", cut(png, 20)},
        {"BMP cut in its header", {'B', 'M', 0, 0}},
        {"WebP without a frame", cut(encoded(".webp", colour), 16)},
        {"PNM without a height", {'P', '6', ' ', '3', '7'}},
        {"PNG of no size", pngFile(0, 0, 0, {})},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        const auto reading = readHeader(c.file);
        EXPECT_FALSE(reading.ok) << c.name;
        EXPECT_FALSE(reading.problem.empty()) << c.name;
    }
    EXPECT_TRUE(readHeader(withThumbnail).ok) << "the whole file with its thumbnail";
}

TEST(PictureHeaderTest, ExifOrientation) {
    struct Case {
        const char* name;
        Data exif;
        int orientation;
    };
    Data little = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    Data prefixed = {'E', 'x', 'i', 'f', 0, 0};
    const Data big = test::exifOrientationBlock(8);
    prefixed.insert(prefixed.end(), big.begin(), big.end());
    const Case cases[] = {
        {"big-endian", test::exifOrientationBlock(3), 3},
        {"little-endian", little, 6},
        {"with the JPEG prefix", prefixed, 8},
        {"out of range", test::exifOrientationBlock(9), 1},
        {"cut short", cut(big, 12), 1},
        {"no TIFF header", {'X', 'X', 0, 42, 0, 0, 0, 8}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_file::exifOrientation(c.exif), c.orientation) << c.name;
    }
}

// The loader as a host meets it, on files written into a resource folder of its own.
class PictureFileTest : public ::testing::Test {
protected:
    ResourceFolder folder;

    ImagePtr load(const std::string& name, const Data& bytes) {
        folder.write(name, bytes);
        return wrapper().loadFileWithFileName(name);
    }
};

// The picture a colour read of the file gives: its channels as red, green, blue and 255.
cv::Mat colourRead(const Data& file) {
    const cv::Mat bgr = cv::imdecode(file, cv::IMREAD_COLOR);
    cv::Mat rgbx;
    cv::cvtColor(bgr, rgbx, cv::COLOR_RGB2RGBA);
    return rgbx;
}

TEST_F(PictureFileTest, PicturesOfEverySizeAndKindReadAsOpenCVReadsThem) {
    const cv::Size sizes[] = {{1, 1}, {3, 1}, {1, 7}, {13, 9}, {64, 37}, {5, 4}};
    for (const cv::Size& size : sizes) {
        for (const char* extension : {".png", ".jpg", ".bmp", ".tiff", ".ppm", ".webp"}) {
            const Data file = encoded(extension, noiseMat(size.width, size.height));
            const ImagePtr picture = load(std::string("p") + extension, file);
            ASSERT_NE(picture, nullptr) << extension << " " << size;
            EXPECT_TRUE(test::sameMat(test::pixelsOf(*picture), colourRead(file)))
                << extension << " " << size;
        }
    }
}

TEST_F(PictureFileTest, JpegKeepsItsExifOrientation) {
    const cv::Mat colour(16, 32, CV_8UC3, cv::Scalar(200, 200, 200));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Data file =
            test::withExif(encoded(".jpg", colour), test::exifOrientationBlock(orientation));
        const ImagePtr picture = load("turned.jpg", file);
        ASSERT_NE(picture, nullptr) << orientation;
        EXPECT_EQ(picture->pixelWidth(), orientation >= 5 ? 16 : 32) << orientation;
        EXPECT_TRUE(test::sameMat(test::pixelsOf(*picture), colourRead(file))) << orientation;
    }
}

TEST_F(PictureFileTest, TransparentPartsAreWhite) {
    // Transparent black, half-covered red, opaque dark blue.
    const std::vector<std::uint8_t> rgbaSamples = {0, 0, 0, 0, 255, 0, 0, 128, 0, 0, 100, 255};
    cv::Mat bgra(1, 3, CV_8UC4);
    for (int x = 0; x < 3; ++x) {
        const auto* s = &rgbaSamples[4 * std::size_t(x)];
        bgra.at<cv::Vec4b>(0, x) = cv::Vec4b(s[2], s[1], s[0], s[3]);
    }
    struct Case {
        const char* name;
        Data file;
        std::vector<std::uint8_t> pixels; // as the picture holds them: the file's BGR as RGB
    };
    const Case cases[] = {
        {"RGBA", encoded(".png", bgra), {255, 255, 255, 255, 127, 127, 255, 255, 100, 0, 0, 255}},
        {"grey + alpha",
         pngFile(3, 1, 4, {0, 0, 200, 128, 60, 255}),
         {255, 255, 255, 255, 227, 227, 227, 255, 60, 60, 60, 255}},
        {"palette + transparency",
         pngFile(3, 1, 3, {0, 1, 2},
                 {pngChunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 0, 100}), pngChunk("tRNS", {0, 128})}),
         {255, 255, 255, 255, 127, 127, 255, 255, 100, 0, 0, 255}},
        {"WebP",
         encoded(".webp", bgra, {cv::IMWRITE_WEBP_QUALITY, 101}),
         {255, 255, 255, 255, 127, 127, 255, 255, 100, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        const ImagePtr picture = load("logo.png", c.file);
        ASSERT_NE(picture, nullptr) << c.name;
        EXPECT_EQ(picture->pixels(), c.pixels) << c.name;
        ZemImage image;
        image.loadGraphicImage(picture, false);
        image.type = ImageType::TEXT;
        EXPECT_EQ(image.getPrintData()->front(), 0x00) << c.name << ": no ink where transparent";
    }
}

TEST_F(PictureFileTest, TransparencyTurnsWithTheExifOrientation) {
    // An opaque shape on a transparent ground against the same shape in black on white.
    const int w = 5, h = 3;
    const std::vector<int> shape = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Data rgba, rgb;
    for (const int dot : shape) {
        rgba.insert(rgba.end(), {0, 0, 0, static_cast<std::uint8_t>(dot ? 255 : 0)});
        const auto v = static_cast<std::uint8_t>(dot ? 0 : 255);
        rgb.insert(rgb.end(), {v, v, v});
    }
    // The colour read applies an EXIF chunk before or after the image data.
    const auto afterImageData = [](Data file, const Data& chunk) {
        file.insert(file.end() - 12, chunk.begin(), chunk.end()); // before the end chunk
        return file;
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Data exif = pngChunk("eXIf", test::exifOrientationBlock(orientation));
        for (const bool after : {false, true}) {
            const Data transparentFile = after ? afterImageData(pngFile(w, h, 6, rgba), exif)
                                               : pngFile(w, h, 6, rgba, {exif});
            const Data opaqueFile =
                after ? afterImageData(pngFile(w, h, 2, rgb), exif) : pngFile(w, h, 2, rgb, {exif});
            const ImagePtr transparent = load("shape.png", transparentFile);
            const ImagePtr opaque = load("shape_opaque.png", opaqueFile);
            ASSERT_NE(transparent, nullptr) << orientation;
            ASSERT_NE(opaque, nullptr) << orientation;
            EXPECT_EQ(transparent->pixelWidth(), opaque->pixelWidth()) << orientation << after;
            EXPECT_EQ(transparent->pixels(), opaque->pixels()) << orientation << after;
        }
    }
}

TEST_F(PictureFileTest, PicturesAboveThePixelLimitAreRefusedBeforeDecoding) {
    EXPECT_EQ(OpenCVWrapper::maxPixelCount(), 100'000'000u);
    // 20,000 x 20,000 in its header; the data never gets read.
    Data header;
    test::putBe32(header, 20000);
    test::putBe32(header, 20000);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    Data bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bomb = joined(bomb, pngChunk("IHDR", header));
    bomb = joined(bomb, pngChunk("IDAT", Data(64, 0x55)));
    {
        ConsoleCapture console;
        EXPECT_EQ(load("bomb.png", bomb), nullptr);
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_NE(console.lines[0].find("20000 x 20000"), std::string::npos) << console.lines[0];
        EXPECT_NE(console.lines[0].find("100000000"), std::string::npos) << console.lines[0];
    }

    // At the limit a picture loads; one pixel more is refused, whatever the kind.
    struct Restore {
        ~Restore() { OpenCVWrapper::setMaxPixelCount(OpenCVWrapper::defaultMaxPixelCount); }
    } restore;
    OpenCVWrapper::setMaxPixelCount(12 * 10);
    for (const char* extension : {".png", ".jpg", ".bmp", ".webp", ".tiff", ".ppm"}) {
        const std::string name = std::string("p") + extension;
        EXPECT_NE(load(name, encoded(extension, noiseMat(12, 10))), nullptr) << extension;
        ConsoleCapture console;
        EXPECT_EQ(load(name, encoded(extension, noiseMat(11, 11))), nullptr) << extension;
        EXPECT_EQ(console.lines.size(), 1u) << extension;
    }
}

TEST_F(PictureFileTest, CutShortJpegIsRefusedLikeACutShortPng) {
    const cv::Mat colour = noiseMat(64, 48);
    for (const char* extension : {".jpg", ".png"}) {
        const Data file = encoded(extension, colour);
        ASSERT_NE(load("whole", file), nullptr) << extension;
        ConsoleCapture console;
        EXPECT_EQ(load("cut", cut(file, file.size() * 2 / 3)), nullptr) << extension;
        EXPECT_EQ(console.lines.size(), 1u) << extension;
    }
}

TEST_F(PictureFileTest, NamesLeadingOutOfTheResourceFolderAreRefused) {
    const Data file = encoded(".png", noiseMat(4, 3));
    folder.write("../outside.png", file);
    folder.write("inside.png", file);
    folder.write("sub/inside.png", file);
    for (const char* name : {"../outside.png", "/../outside.png", "sub/../../outside.png",
                             "./../outside.png", "sub/./../../outside.png"}) {
        ConsoleCapture console;
        EXPECT_EQ(wrapper().loadFileWithFileName(name), nullptr) << name;
        EXPECT_EQ(console.lines.size(), 1u) << name;
    }
    for (const char* name :
         {"inside.png", "sub/../inside.png", "/sub/inside.png", "./inside.png"}) {
        EXPECT_NE(wrapper().loadFileWithFileName(name), nullptr) << name;
    }
}

TEST_F(PictureFileTest, DecoderMessagesAreConsoleLinesAndNothingReachesStandardError) {
    const cv::Mat colour = noiseMat(16, 8);
    const Data png = encoded(".png", colour);
    // A text chunk whose check value is wrong: libpng warns and reads on.
    Data spoiled(png.begin(), png.begin() + 33);
    spoiled = joined(spoiled, pngChunk("tEXt", {'a', 'b', 0, 'c'}, true));
    spoiled.insert(spoiled.end(), png.begin() + 33, png.end());
    // A BMP header that names a size but holds no pixels: OpenCV's decoder raises.
    Data bmp = cut(encoded(".bmp", colour), 54);
    struct Case {
        const char* name;
        Data file;
        bool loads;
        const char* says;
    };
    const Case cases[] = {
        {"warning", spoiled, true, "CRC error"},
        {"libpng error", cut(png, png.size() - 20), false, "libpng error"},
        {"OpenCV error", bmp, false, "can't read"},
    };
    for (const Case& c : cases) {
        folder.write("file", c.file);
        ConsoleCapture console;
        StderrCapture errors;
        const ImagePtr picture = wrapper().loadFileWithFileName("file");
        EXPECT_EQ(errors.text(), "") << c.name;
        EXPECT_EQ(picture != nullptr, c.loads) << c.name;
        ASSERT_EQ(console.lines.size(), 1u) << c.name;
        EXPECT_NE(console.lines[0].find(c.says), std::string::npos) << console.lines[0];
        EXPECT_EQ(console.lines[0].find('\n'), std::string::npos) << console.lines[0];
    }
}

} // namespace
} // namespace zem
