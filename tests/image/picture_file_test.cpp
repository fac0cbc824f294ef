/*
 * Checks how picture files are read, first from bytes in memory through the header reader and then
 * through the loader, which meets them as named files in a resource folder. Files come from
 * OpenCV's encoders, from libjpeg and libtiff, or are put together byte by byte where an encoder
 * would not write the wanted layout. A picture that loads is compared with OpenCV's own colour
 * read of the same bytes or with pixels worked out by hand. A refusal is a null picture plus a
 * console line, so tests open a console capture just before the load whose lines they count. The
 * pixel limit is static state that outlives a test, so the test that lowers it puts it back.
 */
#include "image/picture_file.hpp"
#include "image/picture_files.hpp"
#include "image/pictures.hpp"
#include "shadow_memory.hpp"

#include "zemkit/image.hpp"
#include "zemkit/opencv_wrapper.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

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
using namespace std::string_literals;

const OpenCVWrapper& wrapper() {
    return *OpenCVWrapper::sharedManager();
}

// The size must not exceed the number of bytes: there is no check, and an iterator past the end is
// undefined behaviour. Callers take a fraction of the size or a count the file is known to reach.
Data cut(const Data& bytes, std::size_t size) {
    return Data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// The first argument is a copy, so the caller's bytes stay as they were and one base file can
// serve several cases, even when both arguments name the same data.
Data joined(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PictureHeaderTest, SizeKindAndAlphaOfEachKind) {
    // Width and height differ, so a reader that swaps the two fails in the checks at the end.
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
    // One byte a pixel follows from DEPTH 1 and MAXVAL 255: 37 * 23 = 851 zero samples after the
    // header.
    pam.resize(pam.size() + 37 * 23);
    // Comments stand after the kind and between width and height, and the blanks vary between
    // space and line end, as the PNM format allows.
    const std::string pgm = "P5 # a comment\n37\n# another\n 23 255\n";
    struct Case {
        const char* name;
        Data file;
        Kind kind;
        bool alpha;
    };
    // Alpha can come from three places in a PNG: colour type 6, colour type 4 with two bytes a
    // pixel, or a tRNS chunk beside a palette. The last needs a look past the header chunk, since
    // colour type 3 alone says nothing of transparency.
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
        // Stops the test at a failed reading, because the header fields checked next mean
        // something only when the reading is ok.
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
    // The thumbnail goes behind the orientation data but inside the same EXIF segment, so its FF
    // D9 lies within the length that the segment states.
    exif.insert(exif.end(), thumbnail.begin(), thumbnail.end());
    const Data withThumbnail = test::withExif(jpeg, exif);
    const Data png = encoded(".png", colour);
    struct Case {
        const char* name;
        Data file;
    };
    // The cuts fall in different parts of the format: minus 2 bytes takes just the end marker FF
    // D9, 30 bytes ends among the leading segments, and three quarters of the progressive file
    // ends among its scans. The last entries are a size of zero, a kind that is not supported,
    // plain text and no bytes.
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
    // The counterpart to the cut case: since the whole file passes, the refusal above comes from
    // the cut and not from the thumbnail.
    EXPECT_TRUE(readHeader(withThumbnail).ok) << "the whole file with its thumbnail";
}

TEST(PictureHeaderTest, ExifOrientation) {
    struct Case {
        const char* name;
        Data exif;
        int orientation;
    };
    // A TIFF block of 22 bytes: II for little-endian, 42, the directory at offset 8, one entry,
    // then tag 0x0112 of type 3 (16 bits), count 1, value 6.
    Data little = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    Data prefixed = {'E', 'x', 'i', 'f', 0, 0};
    const Data big = test::exifOrientationBlock(8);
    prefixed.insert(prefixed.end(), big.begin(), big.end());
    // A block that gives no usable orientation reads as 1, which leaves the picture as stored.
    // That holds for the value 9, just past the range 1 to 8, for a block that ends too early and
    // for one that starts with neither II nor MM.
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
    // googletest builds a new fixture for each test, so files written by one test are not in the
    // folder object of the next.
    ResourceFolder folder;

    // Tests pass different bytes under the same name one after the other, so the loader has to
    // read the file again on each call: a picture remembered by its name would fail the
    // comparisons.
    ImagePtr load(const std::string& name, const Data& bytes) {
        folder.write(name, bytes);
        return wrapper().loadFileWithFileName(name);
    }
};

// The picture a colour read of the file gives: its channels as red, green, blue and 255.
cv::Mat colourRead(const Data& file) {
    const cv::Mat bgr = cv::imdecode(file, cv::IMREAD_COLOR);
    cv::Mat rgbx;
    // The conversion code names RGB, yet it moves no channel and only appends 255. A pixel
    // therefore stays in the order blue, green, red of the file's colours, which is how the loaded
    // picture holds it too.
    cv::cvtColor(bgr, rgbx, cv::COLOR_RGB2RGBA);
    return rgbx;
}

TEST_F(PictureFileTest, PicturesOfEverySizeAndKindReadAsOpenCVReadsThem) {
    // Several widths give rows whose byte count is not a multiple of four, where BMP pads: 13
    // pixels of 3 bytes are 39 bytes, stored as 40. The single pixel, row and column catch code
    // that expects a neighbour.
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
        // Orientations 5 to 8 swap the axes, so the 32 x 16 file gives a picture 16 wide, while 1
        // to 4 keep the width of 32.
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
        // OpenCV's encoders take blue first, so red and blue change places here. The hand-written
        // PNG files below keep the red, green, blue order of the format.
        bgra.at<cv::Vec4b>(0, x) = cv::Vec4b(s[2], s[1], s[0], s[3]);
    }
    struct Case {
        const char* name;
        Data file;
        std::vector<std::uint8_t> pixels; // as the picture holds them: the file's BGR as RGB
    };
    // Each colour is blended with white by its alpha. Red at alpha 128 keeps 255 in red and gets
    // 255 * 127 / 255 = 127 in the other two, so the picture holds 127, 127, 255. Grey 200 gives
    // (200 * 128 + 255 * 127) / 255 = 227. The tRNS chunk has two entries for three colours, and a
    // colour without an entry is opaque.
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
        // The WebP case is stored under this .png name as well, so the kind has to come from the
        // bytes and not from the extension.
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
    // The rows are 11000, 10000 and 00001. No mirroring or turn maps this shape onto itself, so
    // each of the eight orientations gives a different picture and a mix-up of two cannot pass.
    const std::vector<int> shape = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Data rgba, rgb;
    for (const int dot : shape) {
        // The colour is black in opaque and transparent pixels alike, so the shape exists in the
        // alpha channel alone. It is lost if alpha is dropped, and misplaced if alpha is not
        // turned together with the colour.
        rgba.insert(rgba.end(), {0, 0, 0, static_cast<std::uint8_t>(dot ? 255 : 0)});
        const auto v = static_cast<std::uint8_t>(dot ? 0 : 255);
        rgb.insert(rgb.end(), {v, v, v});
    }
    // The colour read applies an EXIF chunk before or after the image data.
    const auto afterImageData = [](Data file, const Data& chunk) {
        // The end chunk is 12 bytes: a length of 4, a name of 4, no data and a check value of 4.
        file.insert(file.end() - 12, chunk.begin(), chunk.end()); // before the end chunk
        return file;
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Data exif = pngChunk("eXIf", test::exifOrientationBlock(orientation));
        // A chunk behind the image data is not known when the header has just been read, so the
        // orientation must be looked for on both sides of it.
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
            // Equal pixels mean two things at once: transparent places became white, and the
            // blending and the turn fit together as in a file that needs no blending.
            EXPECT_EQ(transparent->pixels(), opaque->pixels()) << orientation << after;
        }
    }
}

TEST_F(PictureFileTest, PicturesAboveThePixelLimitAreRefusedBeforeDecoding) {
    // The default has to hold on entry, as the first part relies on it: 20,000 x 20,000 is 400
    // million pixels, four times the limit.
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
        // The line must name both the size found and the limit, so that a host can tell why the
        // picture is missing.
        EXPECT_NE(console.lines[0].find("20000 x 20000"), std::string::npos) << console.lines[0];
        EXPECT_NE(console.lines[0].find("100000000"), std::string::npos) << console.lines[0];
    }

    // At the limit a picture loads; one pixel more is refused, whatever the kind.
    struct Restore {
        // The limit is static and so shared by the whole process. The destructor puts it back on
        // each way out of the test, an exception included; otherwise later tests would be refused
        // pictures above 120 pixels.
        ~Restore() { OpenCVWrapper::setMaxPixelCount(OpenCVWrapper::defaultMaxPixelCount); }
    } restore;
    // The limit is a product and not a bound on either side: 12 x 10 = 120 passes and 11 x 11 =
    // 121 does not, though its longer side is shorter.
    OpenCVWrapper::setMaxPixelCount(12 * 10);
    for (const char* extension : {".png", ".jpg", ".bmp", ".webp", ".tiff", ".ppm"}) {
        const std::string name = std::string("p") + extension;
        EXPECT_NE(load(name, encoded(extension, noiseMat(12, 10))), nullptr) << extension;
        // Opened after the load that succeeds, so the count below covers the refused file alone.
        ConsoleCapture console;
        EXPECT_EQ(load(name, encoded(extension, noiseMat(11, 11))), nullptr) << extension;
        EXPECT_EQ(console.lines.size(), 1u) << extension;
    }
}

TEST_F(PictureFileTest, CutShortJpegIsRefusedLikeACutShortPng) {
    const cv::Mat colour = noiseMat(64, 48);
    for (const char* extension : {".jpg", ".png"}) {
        const Data file = encoded(extension, colour);
        // The whole file has to load first: only then does the refusal below say something about
        // the cut. Neither name has an extension, so the kind is read from the bytes.
        ASSERT_NE(load("whole", file), nullptr) << extension;
        ConsoleCapture console;
        EXPECT_EQ(load("cut", cut(file, file.size() * 2 / 3)), nullptr) << extension;
        EXPECT_EQ(console.lines.size(), 1u) << extension;
    }
}

TEST_F(PictureFileTest, NamesLeadingOutOfTheResourceFolderAreRefused) {
    const Data file = encoded(".png", noiseMat(4, 3));
    // A real picture lies outside the folder, so a null result comes from the check of the name
    // and not from a missing file.
    folder.write("../outside.png", file);
    folder.write("inside.png", file);
    folder.write("sub/inside.png", file);
    // The forms differ in how they climb out: directly, after a leading slash, or through sub and
    // back up twice. A test for a leading ../ alone would let most of them pass.
    for (const char* name : {"../outside.png", "/../outside.png", "sub/../../outside.png",
                             "./../outside.png", "sub/./../../outside.png"}) {
        ConsoleCapture console;
        EXPECT_EQ(wrapper().loadFileWithFileName(name), nullptr) << name;
        EXPECT_EQ(console.lines.size(), 1u) << name;
    }
    // Dots are fine as long as the path stays inside: sub/../inside.png ends at inside.png. A
    // leading slash counts from the resource folder, not from the root of the file system.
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
    // The first 33 bytes are the signature of 8 and the IHDR chunk of 4 + 4 + 13 + 4 = 25. The
    // spoiled chunk goes right behind them because IHDR must come first.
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
    // The first case loads and still leaves a line, so a line on the console does not by itself
    // mean a refusal.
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
        // By default libpng prints its messages to standard error. An empty capture shows that
        // they took the way to the console instead.
        EXPECT_EQ(errors.text(), "") << c.name;
        EXPECT_EQ(picture != nullptr, c.loads) << c.name;
        ASSERT_EQ(console.lines.size(), 1u) << c.name;
        EXPECT_NE(console.lines[0].find(c.says), std::string::npos) << console.lines[0];
        // A message must reach the console as one line without its line end, even when the
        // library's text brings one.
        EXPECT_EQ(console.lines[0].find('\n'), std::string::npos) << console.lines[0];
    }
}

// Pictures as their own decoders see them, for the suites below.
namespace crafted {

// A PNG's header and a little image data: the header reader takes its size, the decoder reads on.
Data pngHeader(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
               std::uint8_t colourType, bool badCrc = false) {
    // The 13 bytes of IHDR: width and height with the high byte first, then bit depth, colour
    // type, and zeros for compression, filter and interlace.
    Data header;
    test::putBe32(header, width);
    test::putBe32(header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, 0});
    Data file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file = joined(file, pngChunk("IHDR", header, badCrc));
    // The image data is 64 zero bytes whatever the size says. That covers a tiny picture, as 4 x 3
    // in RGB needs 3 rows of 1 + 12 bytes, 39 in all, but is far too little for a large one.
    file = joined(file, pngChunk("IDAT", test::storedZlib(Data(64, 0))));
    return joined(file, pngChunk("IEND", {}));
}

// The offset of the first marker FF `marker` in a JPEG.
std::size_t jpegMarker(const Data& jpeg, std::uint8_t marker) {
    // Starts behind the start marker FF D8. The loop compares byte pairs and does not follow
    // segment lengths, so it suits files in which the pair does not turn up earlier inside a
    // segment.
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == marker) {
            return at;
        }
    }
    // Marks the test as failed but does not stop it; the caller goes on with offset 0.
    ADD_FAILURE() << "no marker " << int(marker);
    return 0;
}

Data withByte(Data file, std::size_t at, std::uint8_t value) {
    // at() throws when the offset lies outside the file, so a wrong offset ends the test instead
    // of writing past the data.
    file.at(at) = value;
    return file;
}

// Takes a std::string so that zero bytes survive. Callers with zeros in the data need the s suffix
// on the literal, because a plain literal would end at its first zero.
Data text(const std::string& s) {
    return Data(s.begin(), s.end());
}

// The scans of a progressive JPEG: each from its SOS marker to the next SOS or the end marker.
std::vector<std::pair<std::size_t, std::size_t>> jpegScans(const Data& jpeg) {
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    // Zero stands for no open scan. It cannot be mistaken for an offset, since the search starts
    // at 2.
    std::size_t start = 0;
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at) {
        // Looking for byte pairs is enough within scan data, because JPEG writes a data byte FF as
        // FF 00 there.
        const bool sos = jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA;
        const bool end = jpeg[at] == 0xFF && jpeg[at + 1] == 0xD9;
        // Huffman tables may stand between two scans. Ending the scan at their marker keeps them
        // out of its range, so the range can be copied as a scan alone.
        const bool table = jpeg[at] == 0xFF && jpeg[at + 1] == 0xC4;
        // Closing comes before opening, so a start-of-scan marker that ends one scan also begins
        // the next. A scan with no such marker after it is left out of the result.
        if ((sos || end || table) && start != 0) {
            scans.emplace_back(start, at);
            start = 0;
        }
        if (sos) {
            start = at;
        }
    }
    return scans;
}

} // namespace crafted

// A 2 x 1 grey TIFF without its photometric tag: libtiff would guess.
Data tiffWithoutPhotometric() {
    Data file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Tag, type and value of each entry, in rising order of tag as TIFF demands; 262, the
    // photometric tag, is the one left out. The samples start behind the header of 8, the count of
    // 2, seven entries of 12 and the next-directory offset of 4, at 98.
    const std::uint32_t entries[][3] = {
        {256, 4, 2}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {273, 4, 8 + 2 + 7 * 12 + 4},
        {277, 3, 1}, {279, 4, 2},
    };
    file.insert(file.end(), {7, 0});
    for (const auto& e : entries) {
        // An entry is 12 bytes: tag, type, a count of 1 and the value. Just the low byte of the
        // value is written, so values must stay below 256; the largest here is 98.
        const std::uint8_t entry[] = {static_cast<std::uint8_t>(e[0]),
                                      static_cast<std::uint8_t>(e[0] >> 8),
                                      static_cast<std::uint8_t>(e[1]),
                                      0,
                                      1,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(e[2]),
                                      0,
                                      0,
                                      0};
        file.insert(file.end(), std::begin(entry), std::end(entry));
    }
    // Four zeros say that no directory follows, then come the two grey samples.
    file.insert(file.end(), {0, 0, 0, 0, 0x20, 0xC0});
    return file;
}

TEST_F(PictureFileTest, FilesTheirDecoderRefusesAreRefusedAndNeverBlack) {
    const cv::Mat colour = noiseMat(24, 16);
    const Data jpeg = encoded(".jpg", colour);
    const std::size_t frame = crafted::jpegMarker(jpeg, 0xC0);
    const std::size_t table = crafted::jpegMarker(jpeg, 0xC4);
    Data badHuffman = jpeg;
    // Behind the marker, the length and the table's class byte, 5 bytes in all, stand 16 counts of
    // codes, one for each code length. At 255 each they add up to 4080 codes, while a table holds
    // at most 256.
    std::fill_n(badHuffman.begin() + static_cast<std::ptrdiff_t>(table + 5), 16, 0xFF);
    const Data bmp = encoded(".bmp", colour);
    cv::Mat grey(16, 24, CV_8UC1, cv::Scalar(90));
    const Data paletteBmp = encoded(".bmp", grey);
    const Data lossless = encoded(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101});
    struct Case {
        const char* name;
        Data file;
    };
    // Each case changes what the decoder checks and leaves kind and size readable. In a BMP, byte
    // 28 holds the bits a pixel, 30 the compression and 46 the number of palette colours: 44 + 1 *
    // 256 = 300. In the lossless WebP the top three bits of byte 24 are the version, which is 0 in
    // a valid file.
    const Case cases[] = {
        {"JPEG of the lossless process", crafted::withByte(jpeg, frame + 1, 0xC3)},
        {"JPEG with a bad Huffman table", badHuffman},
        {"PNG with a wrong header check value", crafted::pngHeader(4, 3, 8, 2, true)},
        {"PNG of bit depth 3", crafted::pngHeader(4, 3, 3, 0)},
        {"PNG wider than libpng reads", crafted::pngHeader(2'000'000, 50, 8, 0)},
        {"PGM of maximum 0", crafted::text("P5\n1 1\n0\n\0"s)},
        {"PGM of maximum 70000", crafted::text("P5\n1 1\n70000\n\0\0"s)},
        {"BMP of 7 bits a pixel", crafted::withByte(bmp, 28, 7)},
        {"BMP of compression 4", crafted::withByte(bmp, 30, 4)},
        {"BMP of 300 palette colours",
         crafted::withByte(crafted::withByte(paletteBmp, 46, 44), 47, 1)},
        {"PGM without a blank after its kind", crafted::text("P52 1\n255\n\x01\x02"s)},
        {"plain PGM whose last sample ends the file", crafted::text("P2 2 1 255\n1 2")},
        {"PBM whose height runs into a comment", crafted::text("P1\n1\n3#'3\n0\n1\n1\n")},
        {"TIFF that does not say how its samples make colours", tiffWithoutPhotometric()},
        {"WebP of another version", crafted::withByte(lossless, 24, lossless.at(24) | 0xE0)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(readHeader(c.file).ok) << c.name << ": the decoder is the one to refuse";
        ConsoleCapture console;
        // Null is the point here: a picture of the stated size with its pixels left at zero would
        // print as a black area.
        EXPECT_EQ(load("refused", c.file), nullptr) << c.name;
        EXPECT_EQ(console.lines.size(), 1u) << c.name;
        for (const std::string& line : console.lines) {
            EXPECT_NE(line.find("can't read"), std::string::npos) << line;
        }
    }
}

TEST_F(PictureFileTest, DamagedDataIsRefused) {
    const cv::Mat colour = noiseMat(64, 48);
    const Data endMarker = {0xFF, 0xD9};
    const Data baseline = encoded(".jpg", colour);
    const Data progressive = encoded(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const auto scans = crafted::jpegScans(progressive);
    ASSERT_GE(scans.size(), 3u);
    // Only the first scan, in a frame that says 4000 x 4000: the rest would be grey.
    Data oneScan(progressive.begin(),
                 progressive.begin() + static_cast<std::ptrdiff_t>(scans[0].second));
    // The height stands 5 bytes behind the frame marker, after the marker, the length and the
    // sample precision, and the width follows at 7. Both become 0x0FA0, which is 4000.
    const std::size_t frame = crafted::jpegMarker(oneScan, 0xC2);
    oneScan = crafted::withByte(crafted::withByte(oneScan, frame + 5, 0x0F), frame + 6, 0xA0);
    oneScan = crafted::withByte(crafted::withByte(oneScan, frame + 7, 0x0F), frame + 8, 0xA0);
    oneScan = joined(oneScan, endMarker);
    // The last scan once more: a refinement repeated.
    const Data lastScan(progressive.begin() + static_cast<std::ptrdiff_t>(scans.back().first),
                        progressive.begin() + static_cast<std::ptrdiff_t>(scans.back().second));
    // Drops the end marker so that the copies go in front of it. No table follows the last scan,
    // so the Huffman tables it used are still in force for each copy.
    Data repeated(progressive.begin(), progressive.end() - 2);
    for (int k = 0; k < 50; ++k) {
        repeated = joined(repeated, lastScan);
    }
    repeated = joined(repeated, endMarker);
    struct Case {
        const char* name;
        Data file;
    };
    // The end marker put back on the cut files gets them past the header reader, which refuses a
    // JPEG without one. What is missing can then be noticed only while decoding.
    const Case cases[] = {
        {"JPEG cut short, its end marker added",
         joined(cut(baseline, baseline.size() * 2 / 3), endMarker)},
        {"progressive JPEG cut short, its end marker added",
         joined(cut(progressive, progressive.size() * 2 / 3), endMarker)},
        {"progressive JPEG of one scan in a large frame", oneScan},
        {"progressive JPEG repeating a scan", repeated},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(readHeader(c.file).ok) << c.name;
        ConsoleCapture console;
        EXPECT_EQ(load("damaged.jpg", c.file), nullptr) << c.name;
        ASSERT_EQ(console.lines.size(), 1u) << c.name;
        EXPECT_NE(console.lines[0].find("damaged"), std::string::npos) << console.lines[0];
    }
}

TEST_F(PictureFileTest, PnmSamplesAreScaledToTheFullRange) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::uint8_t> grey; // the picture's pixels, left to right
    };
    // A sample becomes v * 255 / maximum, rounded to nearest: 500 of 1000 is 127.5 and gives 128,
    // and 0x8000 of 65535 gives 127.502 and so 128 as well. At maximum 255 samples stay unchanged.
    // A PBM counts the other way, with 1 as black, whereas in the PAM of black and white 1 is
    // white.
    const Case cases[] = {
        {"bilevel PGM", "P5 3 1 1\n\x00\x01\x00"s, {0, 255, 0}},
        {"PGM of maximum 1000", "P2 3 1 1000\n0 500 1000\n", {0, 128, 255}},
        {"16-bit PGM", "P5 2 1 65535\n\x80\x00\xFF\xFF"s, {128, 255}},
        {"PGM of maximum 255", "P5 2 1 255\n\x07\xFE"s, {7, 254}},
        {"PBM, where 1 is black", "P1 3 1\n1 0 1\n", {0, 255, 0}},
        {"PAM of black and white",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"s,
         {255, 0}},
    };
    for (const Case& c : cases) {
        const ImagePtr picture = load("scaled.pgm", crafted::text(c.file));
        ASSERT_NE(picture, nullptr) << c.name;
        std::vector<std::uint8_t> expected;
        // A grey sample fills the three colour channels, followed by the opaque 255.
        for (const std::uint8_t v : c.grey) {
            expected.insert(expected.end(), {v, v, v, 255});
        }
        EXPECT_EQ(picture->pixels(), expected) << c.name;
    }
    // Colour: red 15 of 15 becomes the picture's blue at 255.
    const ImagePtr colour = load("scaled.ppm", crafted::text("P6 1 1 15\n\x0F\x05\x00"s));
    ASSERT_NE(colour, nullptr);
    // The file's red, green and blue are 15, 5 and 0 of 15, which scale to 255, 85 and 0. The
    // picture holds them blue first, hence 0, 85, 255.
    EXPECT_EQ(colour->pixels(), (std::vector<std::uint8_t>{0, 85, 255, 255}));
}

TEST_F(PictureFileTest, RefusalsSayWhy) {
    // An animation: its header, an animation chunk, and no frame yet.
    Data animation = crafted::text("RIFF\0\0\0\0WEBPVP8X"s);
    // A chunk size of 10 with the low byte first, then the flags with 0x02 for animation and three
    // reserved bytes. Width and height are stored less one in three bytes each, so 7 and 7 mean 8
    // x 8.
    animation = joined(animation, {10, 0, 0, 0, 0x02, 0, 0, 0, 7, 0, 0, 7, 0, 0});
    animation = joined(animation, crafted::text("ANIM"));
    animation = joined(animation, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The RIFF size leaves out its own first 8 bytes. With 44 bytes in the file it is 36, which
    // fits the single byte written here.
    animation[4] = static_cast<std::uint8_t>(animation.size() - 8); // the RIFF size
    ConsoleCapture console;
    EXPECT_EQ(load("moving.webp", animation), nullptr);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find("animation"), std::string::npos) << console.lines[0];
}

namespace crafted {

// Writes the low byte first: 300 in two bytes is 2C 01. The count must not exceed 4, since
// shifting a 32-bit value by 32 or more is undefined.
void putLe(Data& out, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
}

// The cases fill this by position, so the order of the fields is part of its use: a field put in
// between shifts the values of the existing cases.
struct Bmp {
    std::int32_t width = 0;
    // Negative means the rows are stored from the top down; positive, from the bottom up.
    std::int32_t height = 0;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    Data palette; // blue, green, red, 0 each
    Data pixels;  // as stored
    // Bit masks for red, green and blue, used with compression 3. They are written directly behind
    // the info header, ahead of any palette.
    std::vector<std::uint32_t> masks = {};
    // Chooses the old 12-byte header, with sizes of 16 bits and palette entries of three bytes. It
    // has no place for a compression, so that field is not written.
    bool core = false;
};

Data bmpFile(const Bmp& b) {
    Data info;
    if (b.core) {
        putLe(info, 12, 4);
        putLe(info, static_cast<std::uint32_t>(b.width), 2);
        putLe(info, static_cast<std::uint32_t>(b.height), 2);
        putLe(info, 1, 2);
        putLe(info, b.bits, 2);
    } else {
        putLe(info, 40, 4);
        putLe(info, static_cast<std::uint32_t>(b.width), 4);
        // The cast keeps the bit pattern, so -3 is written as FD FF FF FF and read back as a
        // signed number.
        putLe(info, static_cast<std::uint32_t>(b.height), 4);
        putLe(info, 1, 2);
        putLe(info, b.bits, 2);
        putLe(info, b.compression, 4);
        putLe(info, static_cast<std::uint32_t>(b.pixels.size()), 4);
        putLe(info, 2835, 4);
        putLe(info, 2835, 4);
        // Number of colours in use, from four bytes an entry. With fewer than the bit depth
        // allows, such as 4 at 8 bits, the pixels begin right after the short palette.
        putLe(info, static_cast<std::uint32_t>(b.palette.size() / 4), 4);
        putLe(info, 0, 4);
    }
    for (const std::uint32_t mask : b.masks) {
        putLe(info, mask, 4);
    }
    Data palette = b.palette;
    if (b.core) { // three bytes an entry
        palette.clear();
        for (std::size_t k = 0; k < b.palette.size(); k += 4) {
            palette.insert(palette.end(), b.palette.begin() + static_cast<std::ptrdiff_t>(k),
                           b.palette.begin() + static_cast<std::ptrdiff_t>(k + 3));
        }
    }
    // Computed only now because the masks and the three-byte palette both move the place where the
    // pixels begin.
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    Data file = {'B', 'M'};
    putLe(file, offset + static_cast<std::uint32_t>(b.pixels.size()), 4);
    putLe(file, 0, 4);
    putLe(file, offset, 4);
    file = joined(file, info);
    file = joined(file, palette);
    return joined(file, b.pixels);
}

} // namespace crafted

TEST_F(PictureFileTest, BmpOfEveryLayoutReadsAsOpenCVReadsIt) {
    const Data palette = {10, 20, 30, 0, 200, 100, 50, 0, 0, 0, 255, 0, 255, 255, 255, 0};
    const Data noise = [] {
        Data d;
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        std::mt19937 random(3);
        // The 60 bytes cover the largest layouts that use them: 3 x 5 at 32 bits and 6 x 5 at 16
        // bits both need 5 rows of 12. At 24 bits, 5 pixels are 15 bytes, padded to 16, and three
        // rows take 48.
        for (int k = 0; k < 4 * 5 * 3; ++k) {
            d.push_back(static_cast<std::uint8_t>(random()));
        }
        return d;
    }();
    struct Case {
        const char* name;
        crafted::Bmp bmp;
    };
    // Rows are padded to four bytes, hence the zeros in the small cases: 9 pixels of 1 bit fill
    // two bytes and are stored in four. In the RLE8 data, 3, 1 repeats colour 1 three times, while
    // 0, 3, 1, 2, 3, 0 gives colours 1, 2, 3 one by one and a padding byte.
    const Case cases[] = {
        {"24 bits, bottom-up", {5, 3, 24, 0, {}, noise}},
        {"24 bits, top-down", {5, -3, 24, 0, {}, noise}},
        {"32 bits", {3, 5, 32, 0, {}, noise}},
        {"32 bits in fields", {3, 5, 32, 3, {}, noise, {0xFF0000, 0xFF00, 0xFF}}},
        {"16 bits, 5-5-5", {6, 5, 16, 0, {}, noise}},
        {"16 bits, 5-6-5", {6, 5, 16, 3, {}, noise, {0xF800, 0x7E0, 0x1F}}},
        {"1 bit",
         {9,
          3,
          1,
          0,
          Data(palette.begin(), palette.begin() + 8),
          {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0, 0xFF, 0x80, 0, 0}}},
        {"4 bits", {5, 2, 4, 0, palette, {0x01, 0x23, 0x10, 0, 0x32, 0x10, 0x30, 0}}},
        {"8 bits of four colours", {4, 2, 8, 0, palette, {0, 1, 2, 3, 3, 2, 1, 0}}},
        {"8 bits past the palette", {4, 1, 8, 0, palette, {0, 7, 200, 3}}},
        {"core header, 1 bit",
         {9,
          2,
          1,
          0,
          Data(palette.begin(), palette.begin() + 8),
          {0xA5, 0x80, 0, 0, 0x5A, 0, 0, 0},
          {},
          true}},
        {"core header, 24 bits", {5, 3, 24, 0, {}, noise, {}, true}},
        {"RLE8",
         {6, 3, 8, 1, palette, {3, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 0, 6, 3, 0, 1}}},
        {"RLE4", {6, 3, 4, 2, palette, {4, 0x12, 0, 0, 0, 3, 0x23, 0x10, 0, 0, 2, 0x30, 0, 1}}},
    };
    for (const Case& c : cases) {
        const Data file = crafted::bmpFile(c.bmp);
        const cv::Mat expected = cv::imdecode(file, cv::IMREAD_COLOR);
        // Without this check, a file that OpenCV cannot read would reach the colour conversion as
        // an empty picture and raise there, away from the cause.
        ASSERT_FALSE(expected.empty()) << c.name << ": OpenCV reads it";
        const ImagePtr picture = load("layout.bmp", file);
        ASSERT_NE(picture, nullptr) << c.name;
        EXPECT_TRUE(test::sameMat(test::pixelsOf(*picture), colourRead(file))) << c.name;
    }
}

cv::Mat greyNoise(int width, int height) {
    cv::Mat grey;
    cv::cvtColor(noiseMat(width, height), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

TEST_F(PictureFileTest, PngOfEveryLayoutReadsAsOpenCVReadsIt) {
    struct Case {
        const char* name;
        cv::Mat mat;
        std::vector<int> params;
    };
    cv::Mat grey16(7, 9, CV_16UC1);
    cv::randu(grey16, 0, 65535);
    cv::Mat colour16(5, 6, CV_16UC3);
    cv::randu(colour16, 0, 65535);
    cv::Mat bilevel(5, 11, CV_8UC1);
    // The upper bound is exclusive, so the values are 0 or 1, and the next step makes them 0 or
    // 255, the two levels a 1-bit file can hold. At 11 pixels a row takes two bytes with five bits
    // unused.
    cv::randu(bilevel, 0, 2);
    bilevel *= 255;
    const Case cases[] = {
        {"grey", greyNoise(9, 7), {}},
        {"16-bit grey", grey16, {}},
        {"16-bit colour", colour16, {}},
        {"1-bit grey", bilevel, {cv::IMWRITE_PNG_BILEVEL, 1}},
        {"colour", noiseMat(33, 17), {cv::IMWRITE_PNG_COMPRESSION, 9}},
    };
    for (const Case& c : cases) {
        const Data file = encoded(".png", c.mat, c.params);
        const ImagePtr picture = load("layout.png", file);
        ASSERT_NE(picture, nullptr) << c.name;
        EXPECT_TRUE(test::sameMat(test::pixelsOf(*picture), colourRead(file))) << c.name;
    }
    // A palette picture, written by hand.
    Data palette4 = pngFile(4, 2, 3, {0, 1, 2, 3, 3, 2, 1, 0},
                            {pngChunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9})});
    const ImagePtr fromPalette = load("palette.png", palette4);
    ASSERT_NE(fromPalette, nullptr);
    EXPECT_TRUE(test::sameMat(test::pixelsOf(*fromPalette), colourRead(palette4)));
}

// A CMYK JPEG as Adobe writes it (inverted), through libjpeg.
Data cmykJpeg(int width, int height) {
    Data cmyk;
    for (int k = 0; k < width * height; ++k) {
        // Two channels change from pixel to pixel and two stay fixed. For the 8 x 4 picture the
        // counter ends at 31, so the values run up to 248 and down to 100 without wrapping.
        cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(k * 8), 200,
                                 static_cast<std::uint8_t>(255 - k * 5), 90});
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // Must come before the compressor is created, because creating it may already report an error
    // through this handler.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates one itself and hands it over through the two variables,
    // which hold the final address and size once compression has finished.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Derives its settings from the input colour space, so that has to be set before. It also sets
    // a default quality, so the call for quality 100 has to come after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = cmyk.data() + 4 * width * y;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Copies the bytes while the buffer exists. Destroying the compressor does not release that
    // buffer, so it is freed separately below.
    const Data file(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return file;
}

TEST_F(PictureFileTest, JpegOfEveryColourSpaceReadsAsOpenCVReadsIt) {
    struct Case {
        const char* name;
        Data file;
    };
    const Case cases[] = {
        {"grey", encoded(".jpg", greyNoise(13, 9))},
        {"progressive", encoded(".jpg", noiseMat(33, 17), {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"optimised tables", encoded(".jpg", noiseMat(20, 30), {cv::IMWRITE_JPEG_OPTIMIZE, 1})},
        {"CMYK", cmykJpeg(8, 4)},
    };
    for (const Case& c : cases) {
        const ImagePtr picture = load("space.jpg", c.file);
        ASSERT_NE(picture, nullptr) << c.name;
        EXPECT_TRUE(test::sameMat(test::pixelsOf(*picture), colourRead(c.file))) << c.name;
    }
}

TEST_F(PictureFileTest, TiffTilesAndStripsReadAndOversizedTilesAreRefused) {
    // A picture in tiles larger than itself, and one in strips, as libtiff writes them.
    const cv::Mat colour = noiseMat(40, 24);
    const auto written = [&](bool tiled) {
        const std::string path = (folder.folder() / "written.tiff").string();
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 40);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 24);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        cv::Mat rgb;
        cv::cvtColor(colour, rgb, cv::COLOR_BGR2RGB);
        if (tiled) {
            // TIFF wants tile sides in multiples of 16. One tile of 64 x 32 covers the 40 x 24
            // picture and reaches past it on the right and below.
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 64);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 32);
            // The tile is stored whole, so a row takes 64 * 3 = 192 bytes, of which the picture
            // fills the first 120. The rest stays zero and must not show in the loaded picture.
            Data tile(64 * 32 * 3, 0);
            for (int y = 0; y < 24; ++y) {
                std::copy_n(rgb.ptr(y), 40 * 3, tile.begin() + 64 * 3 * y);
            }
            TIFFWriteTile(tiff, tile.data(), 0, 0, 0, 0);
        } else {
            // 24 rows in strips of 5 make four full strips and a last one of 4 rows, so a reader
            // must not expect each strip to be full.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
            for (int y = 0; y < 24; ++y) {
                TIFFWriteScanline(tiff, rgb.ptr(y), static_cast<std::uint32_t>(y), 0);
            }
        }
        // Closing writes the directory and flushes the data, so the file may be read back only
        // after this.
        TIFFClose(tiff);
        std::ifstream in(path, std::ios::binary);
        return Data(std::istreambuf_iterator<char>(in), {});
    };
    for (const bool tiled : {true, false}) {
        const Data file = written(tiled);
        const ImagePtr picture = load("read.tiff", file);
        ASSERT_NE(picture, nullptr) << tiled;
        EXPECT_TRUE(test::sameMat(test::pixelsOf(*picture), colourRead(file))) << tiled;
    }

    // One pixel in one tile of 65536 x 16384: a gigabyte of tile for 200 bytes of file.
    Data bomb = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Tags 322 and 323 are the tile's width and height, 324 and 325 its offset and byte count. The
    // data begins at 8 + 2 + 10 * 12 + 4 = 134. At one byte a sample the tile holds 65536 * 16384
    // bytes, which is 1 GiB, although the picture itself is far below the pixel limit.
    const std::uint32_t entries[][3] = {
        {256, 4, 1},     {257, 4, 1},     {258, 3, 8},
        {259, 3, 1},     {262, 3, 1},     {277, 3, 1},
        {322, 4, 65536}, {323, 4, 16384}, {324, 4, 8 + 2 + 10 * 12 + 4},
        {325, 4, 1},
    };
    crafted::putLe(bomb, 10, 2);
    for (const auto& e : entries) {
        crafted::putLe(bomb, e[0], 2);
        crafted::putLe(bomb, e[1], 2);
        crafted::putLe(bomb, 1, 4);
        // The value takes all four bytes, as 65536 needs more than two. In little-endian order a
        // 16-bit value sits in the first two of them, so the same call serves both types.
        crafted::putLe(bomb, e[2], 4);
    }
    crafted::putLe(bomb, 0, 4);
    bomb.push_back(0x80);
    ASSERT_LT(bomb.size(), 210u);
    ConsoleCapture console;
    EXPECT_EQ(load("bomb.tiff", bomb), nullptr);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find("tiles"), std::string::npos) << console.lines[0];
}

TEST_F(PictureFileTest, HostStandardErrorIsNeverTaken) {
    // Files that make each decoder speak: warnings, errors, damage.
    const Data png = encoded(".png", noiseMat(16, 8));
    Data spoiled(png.begin(), png.begin() + 33);
    spoiled = joined(spoiled, pngChunk("tEXt", {'a', 'b', 0, 'c'}, true));
    spoiled.insert(spoiled.end(), png.begin() + 33, png.end());
    const Data jpeg = encoded(".jpg", noiseMat(32, 16));
    const Data tiff = encoded(".tiff", noiseMat(32, 16));
    const std::vector<Data> files = {
        spoiled,
        cut(png, png.size() - 20),
        joined(cut(jpeg, jpeg.size() / 2), {0xFF, 0xD9}),
        cut(tiff, tiff.size() / 2),
        cut(encoded(".bmp", noiseMat(16, 8)), 60),
        cut(encoded(".webp", noiseMat(16, 8)), 40),
    };
    // The files are written before the captures start, so the loop below does nothing but load.
    for (std::size_t k = 0; k < files.size(); ++k) {
        folder.write("talks" + std::to_string(k), files[k]);
    }
    ConsoleCapture console;
    StderrCapture hostErrors; // the host's own standard error, a file
    std::atomic<bool> loading{true};
    // A plain int is enough: the host thread alone changes it, and the test reads it only after
    // the join.
    int written = 0;
    std::thread host([&] {
        while (loading.load()) {
            const std::string line = "host line " + std::to_string(written++) + "\n";
            // Writes to the descriptor itself, without stdio's buffer. If a loader redirected
            // descriptor 2 even for a moment, lines written in that moment would be missing from
            // the host's file.
            ASSERT_EQ(::write(2, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    });
    // Many rounds over files that make the decoders report something give the host's writes a good
    // chance to fall into the middle of a load.
    for (int round = 0; round < 30; ++round) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            (void)wrapper().loadFileWithFileName("talks" + std::to_string(k));
        }
    }
    loading = false;
    host.join();
    std::string expected;
    for (int k = 0; k < written; ++k) {
        expected += "host line " + std::to_string(k) + "\n";
    }
    // Comparing the whole text finds a lost line, a line out of order and any decoder message
    // mixed in.
    EXPECT_EQ(hostErrors.text(), expected) << "every line the host wrote, and nothing else";
    for (const std::string& line : console.lines) {
        EXPECT_EQ(line.find("host line"), std::string::npos) << line;
    }
    // 30 rounds of 6 files make 180 lines. The file with the spoiled text chunk counts too, since
    // its warning also makes one line.
    EXPECT_EQ(console.lines.size(), 30 * files.size()) << "one line a file";
}

TEST_F(PictureFileTest, LoadsOnSeveralThreadsRunAtOnce) {
    // A large progressive JPEG, slow to decode, and a tiny PNG loaded over and over meanwhile:
    // no small load may wait for the large decode.
    folder.write("large.jpg",
                 encoded(".jpg", noiseMat(2000, 1500), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    folder.write("small.png", encoded(".png", noiseMat(8, 5)));
    using Clock = std::chrono::steady_clock;
    // Set as the first act of the thread, so the small loads below do not begin before the large
    // one is about to.
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    // Not atomic: it is written before done is set and read only after the join.
    Clock::duration large{};
    std::thread largeLoad([&] {
        started = true;
        const auto begin = Clock::now();
        EXPECT_NE(wrapper().loadFileWithFileName("large.jpg"), nullptr);
        large = Clock::now() - begin;
        done = true;
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    Clock::duration longestSmall{};
    int smallLoads = 0;
    while (!done.load()) {
        const auto begin = Clock::now();
        EXPECT_NE(wrapper().loadFileWithFileName("small.png"), nullptr);
        // The longest small load is kept rather than the mean, since a single wait for the large
        // decode would vanish among many quick loads.
        longestSmall = std::max(longestSmall, Clock::now() - begin);
        ++smallLoads;
    }
    largeLoad.join();
    EXPECT_GT(smallLoads, 1);
    // A small load that waited for the large one would take about as long as the rest of that
    // decode. The factor leaves room for a busy machine: with 200 ms for the large load, the
    // longest small one must stay under 50 ms.
    EXPECT_LT(longestSmall * 4, large)
        << "longest small load " << std::chrono::duration<double, std::milli>(longestSmall).count()
        << " ms against " << std::chrono::duration<double, std::milli>(large).count()
        << " ms for the large one";
}

#if !defined(ZEM_SHADOW_MEMORY)
// Loads the file with the address space capped at what the process holds and 100 MB more, the
// console's lines on standard error; exits 0 when the file was refused.
[[noreturn]] void loadWithLittleMemory(const std::string& name) {
    // The first number in this file is the total size of the process in pages, the same quantity
    // that RLIMIT_AS limits. With 50,000 pages of 4096 bytes the cap is 204,800,000 + 104,857,600
    // bytes.
    std::ifstream status("/proc/self/statm");
    std::uint64_t pages = 0;
    status >> pages;
    const std::uint64_t cap =
        pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{100} << 20);
    rlimit limit{};
    limit.rlim_cur = cap;
    limit.rlim_max = cap;
    ::setrlimit(RLIMIT_AS, &limit);
    // The death test matches its pattern against what the child writes to standard error, so the
    // console's lines have to go there.
    Console::setSink([](std::string_view line) {
        // The length is passed along because a string_view need not end in a zero byte.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    std::exit(wrapper().loadFileWithFileName(name) == nullptr ? 0 : 1);
}

TEST_F(PictureFileTest, RunningOutOfMemorySaysSo) {
    // A JPEG whose frame says 8000 x 8000 pixels: 256 MB.
    Data jpeg = encoded(".jpg", noiseMat(16, 16));
    const std::size_t frame = crafted::jpegMarker(jpeg, 0xC0);
    // Height at 5 and width at 7 bytes behind the frame marker, high byte first: 8000 is 0x1F40,
    // written as 1F 40. At four bytes a pixel that makes 256,000,000 bytes, well above the cap,
    // while 64 million pixels stay within the default pixel limit.
    for (const std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = 8000 >> 8;
        jpeg[at + 1] = 8000 & 0xFF;
    }
    folder.write("huge.jpg", jpeg);
    EXPECT_EXIT(loadWithLittleMemory("huge.jpg"), ::testing::ExitedWithCode(0),
                "not enough memory for its 8000 x 8000 pixels");
}
#endif

TEST_F(PictureFileTest, PngOfTooLittleImageDataIsRefusedBeforeItsMemoryIsTaken) {
    // 10000 x 10000 pixels in 75 bytes: 400 MB that the data cannot fill. Capped at 100 MB more
    // than it holds, the process refuses it for its data, not for want of memory.
    folder.write("empty.png", crafted::pngHeader(10000, 10000, 8, 2));
#if !defined(ZEM_SHADOW_MEMORY)
    // At 3 bytes a pixel plus a filter byte a row, the data would have to unpack to 10000 * 30001
    // = 300,010,000 bytes. Deflate reaches about 1032 to 1, so 75 bytes can give some 77,000. The
    // pattern asks for this reason; the message about memory would not match it.
    EXPECT_EXIT(loadWithLittleMemory("empty.png"), ::testing::ExitedWithCode(0),
                "bytes of image data cannot hold its 10000 x 10000 pixels");
#endif
    // What deflate can hold at most loads.
    const Data flat = encoded(".png", cv::Mat(2000, 2000, CV_8UC1, cv::Scalar(0)),
                              {cv::IMWRITE_PNG_COMPRESSION, 9});
    // Guards the other side of that bound: 2000 rows of 2001 zero bytes pack close to the best
    // ratio deflate has, and a stricter estimate would refuse such a valid file.
    EXPECT_NE(load("flat.png", flat), nullptr);
}

} // namespace
} // namespace zem
