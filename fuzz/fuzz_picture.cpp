// Feeds picture files to the loader as a host's resource would reach it: the input is written
// to a file in a resource folder of its own and read by name, with the pixel limit lowered so
// that every run stays small.
//
// Besides crashes it checks what the loader promises: a file whose header the kit refuses never
// becomes a picture; a picture is never above the pixel limit, is colour without alpha, and has
// its pixels; and its print bitmap, for every way of reducing it to dots, holds exactly one byte
// per dot, each 0x00 or 0xFF.
//
// And it compares with a plain decode of the same bytes by OpenCV: a file that OpenCV refuses
// is refused, and a picture the kit accepts has OpenCV's size and pixels: its colour read,
// composited over white where the file has alpha (to within the rounding of 16-bit alpha), and
// for PNM its samples scaled from the file's maximum to 255, which OpenCV does only for plain
// files of 8 bits. The kit may refuse more than OpenCV (damaged data, for one).
#include "fuzz_support.hpp"
#include "image/picture_file.hpp"
#include "zemkit/image.hpp"
#include "zemkit/opencv_wrapper.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

const char* const zem::fuzz::targetName = "fuzz_picture";

namespace {

using zem::fuzz::check;

constexpr std::uint64_t kPixelLimit = 1u << 18;
constexpr const char* kName = "input";

// Made once and removed at exit; never destroyed, so that the exit handler can still name it.
const std::filesystem::path& folder() {
    static const auto* path = [] {
        char name[] = "/tmp/zemkit_fuzz_picture_XXXXXX";
        const char* made = ::mkdtemp(name);
        check(made != nullptr, "no folder for the input");
        return new std::filesystem::path(made);
    }();
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          std::filesystem::remove_all(*path, ignored);
                                      }) == 0;
    (void)removedAtExit;
    return *path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen((folder() / kName).c_str(), "wb");
    check(file != nullptr, "cannot write the input");
    check(size == 0 || std::fwrite(data, 1, size, file) == size, "cannot write the input");
    std::fclose(file);
}

// The maximum sample of a PNM file (P2, P3, P5, P6 and P7), or 0 for another kind; a bilevel
// file (P1, P4) reads as 0 and 255 everywhere.
unsigned pnmMaximum(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'P' || data[1] < '2' || data[1] > '7' || data[1] == '4') {
        return 0;
    }
    std::size_t at = 2;
    const auto number = [&]() -> unsigned long {
        while (at < size && (data[at] == '#' || std::strchr(" \t\n\v\f\r", data[at]))) {
            if (data[at] == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        unsigned long v = 0;
        while (at < size && data[at] >= '0' && data[at] <= '9' && v < 1000000) {
            v = v * 10 + (data[at++] - '0');
        }
        return v;
    };
    if (data[1] != '7') {
        number();
        number();
        return static_cast<unsigned>(number());
    }
    static constexpr char key[] = "MAXVAL";
    const auto* found = static_cast<const std::uint8_t*>(memmem(data, size, key, sizeof key - 1));
    if (found == nullptr) {
        return 0;
    }
    at = static_cast<std::size_t>(found - data) + sizeof key - 1;
    return static_cast<unsigned>(number());
}

// The turn or mirror of an EXIF orientation, as the colour read applies it.
void orient(cv::Mat& mat, int orientation) {
    if (orientation >= 5) {
        cv::transpose(mat, mat);
    }
    if (orientation == 2 || orientation == 6) {
        cv::flip(mat, mat, 1);
    } else if (orientation == 3 || orientation == 7) {
        cv::flip(mat, mat, -1);
    } else if (orientation == 4 || orientation == 8) {
        cv::flip(mat, mat, 0);
    }
}

// What the kit's picture should hold, from OpenCV's decode: blue, green, red, 255 a pixel; and
// how far each byte may be off. Empty when OpenCV refuses the file.
cv::Mat plainPicture(const std::uint8_t* data, std::size_t size,
                     const zem::picture_file::Header& header, int& slack) {
    slack = 0;
    const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(data));
    // The EXIF orientation as the kit's header reader takes it: its reading of a malformed
    // EXIF block is the header suite's to check, the decoders' pixels are this target's.
    const bool turns =
        header.kind == zem::picture_file::Kind::png || header.kind == zem::picture_file::Kind::jpeg;
    cv::Mat colour = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (colour.empty()) {
        return {};
    }
    const unsigned maximum =
        header.kind == zem::picture_file::Kind::pnm ? pnmMaximum(data, size) : 0;
    // OpenCV scales the samples of a plain (ASCII) file of 8 bits, not the others.
    const bool scaledByOpenCV = maximum <= 255 && (data[1] == '2' || data[1] == '3');
    if (scaledByOpenCV) {
        slack = 1;
    } else if (maximum != 0 && maximum != 255) {
        const cv::Mat raw = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH |
                                                    cv::IMREAD_IGNORE_ORIENTATION);
        if (raw.size() != colour.size()) {
            return {};
        }
        cv::Mat wide;
        raw.convertTo(wide, CV_32F);
        // round(v * 255 / maximum), as integers do it
        wide.convertTo(colour, CV_8U, 255.0 / maximum);
        slack = 1;
    }
    if (header.alpha) {
        const cv::Mat raw = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        if (raw.channels() == 4) {
            cv::Mat alpha;
            cv::extractChannel(raw, alpha, 3);
            if (alpha.depth() != CV_8U) {
                alpha.convertTo(alpha, CV_8U, alpha.depth() == CV_16U ? 1.0 / 257 : 255.0);
            }
            if (alpha.size() == colour.size()) {
                cv::Mat coverage;
                cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, coverage);
                cv::Mat shown;
                cv::multiply(colour, coverage, shown, 1.0 / 255);
                cv::Mat blank;
                cv::bitwise_not(coverage, blank);
                cv::add(shown, blank, colour);
                slack = 2;
            }
        }
    }
    if (turns) {
        orient(colour, header.orientation);
    }
    cv::Mat out;
    cv::cvtColor(colour, out, cv::COLOR_RGB2RGBA);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zem::fuzz::quiet([] {
        zem::Resources::setPath(folder());
        zem::OpenCVWrapper::setMaxPixelCount(kPixelLimit);
        // The plain decoder under the same limit, read once by OpenCV on its first decode.
        ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kPixelLimit).c_str(), 1);
    });
    writeInput(data, size);
    const zem::ImagePtr picture = zem::OpenCVWrapper::sharedManager()->loadFileWithFileName(kName);
    const zem::picture_file::Reading reading = zem::picture_file::readHeader({data, size});
    check(reading.ok || picture == nullptr, "a picture from a file whose header is refused");
    if (picture == nullptr) {
        return 0;
    }
    int slack = 0;
    const cv::Mat plain = plainPicture(data, size, reading.header, slack);
    check(!plain.empty(), "a picture from a file the plain decoder refuses");
    check(plain.cols == picture->pixelWidth() && plain.rows == picture->pixelHeight(),
          "a picture of another size than the plain decoder's");
    const cv::Mat pixels(picture->pixelHeight(), picture->pixelWidth(), CV_8UC4,
                         const_cast<std::uint8_t*>(picture->pixels().data()));
    check(cv::norm(pixels, plain, cv::NORM_INF) <= slack,
          "a picture with other pixels than the plain decoder's");
    const auto width = static_cast<std::uint64_t>(picture->pixelWidth());
    const auto height = static_cast<std::uint64_t>(picture->pixelHeight());
    check(width > 0 && height > 0, "an empty picture from a file");
    check(width * height <= kPixelLimit, "a picture above the pixel limit");
    check(picture->format() == zem::PixelFormat::rgb, "a picture from a file that keeps alpha");
    check(picture->pixels().size() == width * height * 4, "a picture without its pixels");

    for (const auto type :
         {zem::ImageType::TEXT, zem::ImageType::GRAPHIC, zem::ImageType::GRAPHIC_LINE}) {
        zem::ZemImage image;
        image.loadGraphicImage(picture, false);
        image.type = type;
        const auto bitmap = image.getPrintData();
        check(bitmap.has_value(), "a loaded picture without a print bitmap");
        check(bitmap->size() == width * height, "a print bitmap of another size");
        for (const std::uint8_t dot : *bitmap) {
            check(dot == 0x00 || dot == 0xFF, "a print byte other than 0x00 and 0xFF");
        }
    }
    return 0;
}
