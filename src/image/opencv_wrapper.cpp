#include "zemkit/opencv_wrapper.hpp"

#include "image/line_image.hpp"
#include "image/picture_bytes.hpp"
#include "image/picture_decode.hpp"
#include "image/picture_file.hpp"
#include "zemkit/dispatch.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zem {
namespace {

using picture_decode::oneLine;
using picture_decode::sizeText;

void report(std::string_view operation, std::string_view problem) {
    std::string text(operation);
    text += ": ";
    text += problem;
    Console::line(oneLine(text));
}

// Runs an operation on the matrices; OpenCV raises on input it cannot take and allocation may
// fail for huge sizes, and neither may leave the kit.
template <class Result, class Work> Result guarded(std::string_view operation, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& error) {
        report(operation, error.what());
    }
    return Result{};
}

// Points with the fraction dropped; a little slack keeps 21.0 computed as 20.999999 whole.
int wholePoints(double points) {
    const double whole = std::floor(points + 1e-9);
    return whole > 0 && whole < 1e9 ? static_cast<int>(whole) : 0;
}

// The picture's pixels as a matrix of its pixel size, without copying them.
cv::Mat pixelMat(const Image& image) {
    const int type = image.channels() == 1 ? CV_8UC1 : CV_8UC4;
    auto* data = const_cast<std::uint8_t*>(image.pixels().data());
    return cv::Mat(image.pixelHeight(), image.pixelWidth(), type, data, image.bytesPerRow());
}

// Four channels red, green, blue and 255, transparent parts over white: nothing undefined may
// turn into ink. The colours are premultiplied, so white shows through by 255 - alpha.
cv::Mat opaqueOverWhite(const Image& image) {
    cv::Mat out(image.pixelHeight(), image.pixelWidth(), CV_8UC4);
    for (int y = 0; y < out.rows; ++y) {
        const std::uint8_t* in = image.pixel(0, y);
        std::uint8_t* row = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < 4 * out.cols; x += 4) {
            const int blank = 255 - in[x + 3];
            for (int c = 0; c < 3; ++c) {
                row[x + c] = static_cast<std::uint8_t>(std::min(255, in[x + c] + blank));
            }
            row[x + 3] = 255;
        }
    }
    return out;
}

// A copy with the fourth byte, which a picture without alpha leaves undefined, set to 255.
cv::Mat opaqueCopy(const Image& image) {
    cv::Mat out = pixelMat(image).clone();
    for (int y = 0; y < out.rows; ++y) {
        std::uint8_t* row = out.ptr<std::uint8_t>(y);
        for (int x = 3; x < 4 * out.cols; x += 4) {
            row[x] = 255;
        }
    }
    return out;
}

// The picture as the grey conversions take it. At one pixel per point a grey picture or one
// without alpha is read in place: the conversions ignore the fourth byte.
cv::Mat colourView(const Image& image) {
    const bool inPlace = !image.hasAlpha() &&
                         wholePoints(image.size().height) == image.pixelHeight() &&
                         wholePoints(image.size().width) == image.pixelWidth();
    return inPlace ? pixelMat(image) : OpenCVWrapper::matFromImage(image, false);
}

// A buffer of rows x cols bytes and a matrix over it, for results written straight into the
// pixels of the picture they become.
struct GreyBuffer {
    std::vector<std::uint8_t> pixels;
    cv::Mat mat;

    // Every use writes the whole matrix, so a kept buffer is taken as it is.
    GreyBuffer(int rows, int cols)
        : pixels(pictureBuffer(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols),
                               Content::any)),
          mat(rows, cols, CV_8UC1, pixels.data()) {}
    GreyBuffer(GreyBuffer&&) = default;
    GreyBuffer& operator=(GreyBuffer&&) = delete;
    // A buffer that did not become a picture goes back for the next one.
    ~GreyBuffer() { releasePictureBytes(std::move(pixels)); }

    // The grey of a picture's matrix, which a grey matrix already is (a preview fed back in).
    static GreyBuffer of(const cv::Mat& mat, int colourConversion) {
        GreyBuffer grey(mat.rows, mat.cols);
        if (mat.empty()) {
            return grey;
        }
        if (mat.channels() == 1) {
            mat.copyTo(grey.mat);
        } else {
            cv::cvtColor(mat, grey.mat, colourConversion);
        }
        return grey;
    }

    // The picture of what was written; an operation that made a matrix of its own is copied.
    ImagePtr image() {
        if (mat.data != pixels.data() || mat.type() != CV_8UC1) {
            return OpenCVWrapper::imageFromMat(mat);
        }
        return pictureImage(mat.cols, mat.rows, PixelFormat::grey, std::move(pixels));
    }
};

// Floyd-Steinberg over two rows of working values, the dot's row and the next. Each row has a
// spare value at either end, where the shares that would fall outside the picture land and are
// dropped.
void errorDiffusion(const cv::Mat& grey, cv::Mat& result) {
    const int rows = grey.rows;
    const int cols = grey.cols;
    std::vector<double> current(static_cast<std::size_t>(cols) + 2);
    std::vector<double> next(current.size());
    const auto load = [&](std::vector<double>& row, int j) {
        const std::uint8_t* in = grey.ptr<std::uint8_t>(j);
        std::copy(in, in + cols, row.begin() + 1);
    };
    if (rows > 0) {
        load(current, 0);
    }
    for (int j = 0; j < rows; ++j) {
        if (j + 1 < rows) {
            load(next, j + 1);
        }
        double* row = current.data() + 1;
        double* below = next.data() + 1;
        std::uint8_t* out = result.ptr<std::uint8_t>(j);
        for (int k = 0; k < cols; ++k) {
            const double value = row[k];
            const double dot = value > 127.0 ? 255.0 : 0.0;
            out[k] = static_cast<std::uint8_t>(dot);
            const double error = value - dot;
            row[k + 1] += error * 7 / 16;
            below[k - 1] += error * 3 / 16;
            below[k] += error * 5 / 16;
            below[k + 1] += error * 1 / 16;
        }
        std::swap(current, next);
    }
}

std::string rectText(int x, int y, int width, int height) {
    char text[96];
    std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", x, y, width, height);
    return text;
}

} // namespace

std::shared_ptr<OpenCVWrapper> OpenCVWrapper::sharedManager() {
    static const std::shared_ptr<OpenCVWrapper> instance(new OpenCVWrapper());
    return instance;
}

std::string OpenCVWrapper::openCVVersionString() {
    char text[64];
    std::snprintf(text, sizeof text, "openCV Version %s", "2.4.9");
    return text;
}

cv::Mat OpenCVWrapper::matFromImage(const Image& image, bool alpha) {
    const int rows = wholePoints(image.size().height);
    const int cols = wholePoints(image.size().width);
    const int type = image.channels() == 1 ? CV_8UC1 : CV_8UC4;
    if (rows == 0 || cols == 0) {
        return cv::Mat(rows, cols, type);
    }
    cv::Mat pixels;
    if (image.channels() == 1) {
        pixels = pixelMat(image);
    } else if (image.hasAlpha()) {
        pixels = alpha ? pixelMat(image) : opaqueOverWhite(image);
    } else {
        pixels = opaqueCopy(image);
    }
    if (pixels.rows == rows && pixels.cols == cols) {
        // Pixels only borrowed from the picture so far.
        return pixels.data == image.pixels().data() ? pixels.clone() : pixels;
    }
    // A picture at another scale is drawn over the whole matrix.
    cv::Mat scaled;
    cv::resize(pixels, scaled, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    return scaled;
}

ImagePtr OpenCVWrapper::imageFromMat(const cv::Mat& mat) {
    if (mat.depth() != CV_8U || mat.dims != 2) {
        return nullptr;
    }
    const int channels = mat.channels();
    if (channels == 1) {
        std::vector<std::uint8_t> pixels = pictureBuffer(mat.total(), Content::any);
        mat.copyTo(cv::Mat(mat.rows, mat.cols, CV_8UC1, pixels.data()));
        return pictureImage(mat.cols, mat.rows, PixelFormat::grey, std::move(pixels));
    }
    if (channels != 3 && channels != 4) {
        return nullptr;
    }
    // Written whole below, the fourth channel too.
    std::vector<std::uint8_t> pixels = pictureBuffer(mat.total() * 4, Content::any);
    if (!pixels.empty()) {
        cv::Mat out(mat.rows, mat.cols, CV_8UC4, pixels.data());
        // The channels as they stand and 255 after them: a fourth channel is ignored.
        if (channels == 3) {
            cv::cvtColor(mat, out, cv::COLOR_RGB2RGBA);
        } else {
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            out.setTo(cv::Scalar::all(255));
            cv::mixChannels(&mat, 1, &out, 1, pairs, 3);
        }
    }
    return pictureImage(mat.cols, mat.rows, PixelFormat::rgb, std::move(pixels));
}

namespace {

std::atomic<std::uint64_t> pixelLimit{OpenCVWrapper::defaultMaxPixelCount};

// Whether the name, taken as a path inside the resource folder, climbs out of it.
bool leavesFolder(std::string_view name) {
    const auto inside = std::filesystem::path(std::string(name)).relative_path().lexically_normal();
    return !inside.empty() && *inside.begin() == "..";
}

// The whole file, refused above what one matrix of bytes can hold.
bool readFile(const std::filesystem::path& path, Data& bytes, std::string& problem) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        problem = error.message();
        return false;
    }
    if (size > static_cast<std::uintmax_t>(INT_MAX)) {
        problem = "the file is larger than 2 GB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        problem = "the file could not be read";
        return false;
    }
    return true;
}

// The turn or mirror that an EXIF orientation asks for.
void orient(cv::Mat& mat, int orientation) {
    if (orientation >= 5) {
        cv::transpose(mat, mat);
    }
    switch (orientation) {
    case 2:
    case 6:
        cv::flip(mat, mat, 1);
        break;
    case 3:
    case 7:
        cv::flip(mat, mat, -1);
        break;
    case 4:
    case 8:
        cv::flip(mat, mat, 0);
        break;
    default:
        break;
    }
}

// Composites the decoded colours over white with their alpha, so that nothing transparent
// (whose colour is usually black) becomes ink, and leaves every fourth byte 255.
void overWhite(picture_decode::Canvas& canvas) {
    if (!canvas.alpha) {
        return;
    }
    std::uint8_t* p = canvas.bytes.data();
    std::uint8_t* const end = p + canvas.bytes.size();
    for (; p != end; p += 4) {
        const int alpha = p[3];
        const int blank = 255 - alpha;
        for (int c = 0; c < 3; ++c) {
            const int shown = (p[c] * alpha * 2 + 255) / 510; // rounded
            p[c] = static_cast<std::uint8_t>(std::min(255, shown + blank));
        }
        p[3] = 255;
    }
    canvas.alpha = false;
}

// The decoded pixels as a picture: the file's blue, green and red become its red, green, blue.
ImagePtr pictureOf(picture_decode::Canvas& canvas) {
    overWhite(canvas);
    if (canvas.orientation == 1) {
        return pictureImage(canvas.width, canvas.height, PixelFormat::rgb, std::move(canvas.bytes));
    }
    cv::Mat mat(canvas.height, canvas.width, CV_8UC4, canvas.bytes.data());
    orient(mat, canvas.orientation);
    ImagePtr turned = OpenCVWrapper::imageFromMat(mat);
    releasePictureBytes(std::move(canvas.bytes));
    return turned;
}

} // namespace

void OpenCVWrapper::setMaxPixelCount(std::uint64_t pixels) {
    pixelLimit.store(pixels);
}

std::uint64_t OpenCVWrapper::maxPixelCount() {
    return pixelLimit.load();
}

ImagePtr OpenCVWrapper::loadFileWithFileName(std::string_view name) const {
    static constexpr std::string_view operation = "loadFileWithFileName";
    return guarded<ImagePtr>(operation, [&]() -> ImagePtr {
        if (leavesFolder(name)) {
            report(operation,
                   "the name " + std::string(name) + " leads out of the resource folder");
            return nullptr;
        }
        const auto path = Resources::pathForName(name);
        const std::string shown = path.string();
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            report(operation, "no file " + shown);
            return nullptr;
        }
        Data file;
        std::string problem;
        if (!readFile(path, file, problem)) {
            report(operation, "can't read " + shown + ": " + problem);
            return nullptr;
        }
        const picture_file::Reading reading = picture_file::readHeader(file);
        if (!reading.ok) {
            report(operation, "can't read " + shown + ": " + reading.problem);
            return nullptr;
        }
        const picture_file::Header& header = reading.header;
        // Both sides come from fields of 32 bits or less: the product cannot wrap.
        if (header.width * header.height > maxPixelCount()) {
            report(operation, "refused " + shown + ": its " +
                                  sizeText(header.width, header.height) +
                                  " pixels are more than the " + std::to_string(maxPixelCount()) +
                                  " a picture may have");
            return nullptr;
        }
        picture_decode::Limits limits;
        limits.maxPixels = maxPixelCount();
        picture_decode::Decoding decoding = picture_decode::decode(header, file, limits);
        if (!decoding.ok()) {
            report(operation, "can't read " + shown + ": " + decoding.problem);
            return nullptr;
        }
        for (const std::string& note : decoding.notes) {
            report(operation, shown + ": " + note);
        }
        return pictureOf(decoding.canvas);
    });
}

void OpenCVWrapper::getLineImageWithImage(const cv::Mat& grey, cv::Mat& lineImage) const {
    if (grey.empty()) {
        lineImage = cv::Mat(grey.rows, grey.cols, CV_8UC1);
        return;
    }
    // Otsu's level sets Canny's thresholds. The thresholded picture itself is discarded: it goes
    // into the result, which the edges then overwrite, unless the result is the grey matrix.
    const bool apart = lineImage.data != grey.data;
    if (apart) {
        lineImage.create(grey.rows, grey.cols, CV_8UC1);
    }
    cv::Mat work = apart ? lineImage : cv::Mat();
    const double level = cv::threshold(grey, work, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    line_image::draw(grey, 0.5 * level, level, lineImage);
}

ImagePtr OpenCVWrapper::ditheringWithImage(const Image& image, DitheringAlgorithm algorithm) const {
    return guarded<ImagePtr>("ditheringWithImage", [&]() -> ImagePtr {
        // Threshold and diffusion work in the grey buffer itself; the line image keeps the
        // grey to read while its edges are traced.
        GreyBuffer grey = GreyBuffer::of(colourView(image), cv::COLOR_RGBA2GRAY);
        switch (algorithm) {
        case DitheringAlgorithmThreshold:
            if (!grey.mat.empty()) {
                cv::threshold(grey.mat, grey.mat, 127, 255, cv::THRESH_BINARY);
            }
            return grey.image();
        case DitheringAlgorithmErrorDiffusion:
            errorDiffusion(grey.mat, grey.mat);
            return grey.image();
        case DitheringAlgorithmLine: {
            GreyBuffer lines(grey.mat.rows, grey.mat.cols);
            getLineImageWithImage(grey.mat, lines.mat);
            return lines.image();
        }
        default:
            report("ditheringWithImage", "unknown algorithm " + std::to_string(algorithm));
            return nullptr;
        }
    });
}

ImagePtr OpenCVWrapper::resizeWithWithImage(const Image& image, int width, int height) const {
    if (width <= 0 || height <= 0) {
        report("resizeWithWithImage",
               "size " + std::to_string(width) + " x " + std::to_string(height) + " is empty");
        return nullptr;
    }
    return guarded<ImagePtr>("resizeWithWithImage", [&]() -> ImagePtr {
        const cv::Mat source = matFromImage(image, false);
        if (source.empty()) {
            report("resizeWithWithImage", "the picture is empty");
            return nullptr;
        }
        cv::Mat resized;
        cv::resize(source, resized, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
        return imageFromMat(resized);
    });
}

ImagePtr OpenCVWrapper::rotationWithImage(const Image& image, RotationFlip flip) const {
    return guarded<ImagePtr>("rotationWithImage", [&]() -> ImagePtr {
        const cv::Mat source = matFromImage(image, false);
        cv::Mat result;
        if (source.empty()) {
            return imageFromMat(source);
        }
        switch (flip) {
        case RotationFlipVertical:
            cv::flip(source, result, 0);
            break;
        case RotationFlipHorizontal:
            cv::flip(source, result, 1);
            break;
        case RotationFlipTurnLeft:
            cv::flip(source.t(), result, 0);
            break;
        case RotationFlipTurnLeftAlt:
            cv::flip(source.t(), result, 1);
            break;
        case RotationFlipTurn180:
            cv::flip(source, result, -1);
            break;
        default:
            report("rotationWithImage", "unknown flip " + std::to_string(flip));
            return nullptr;
        }
        return imageFromMat(result);
    });
}

ImagePtr OpenCVWrapper::trimmingWithImage(const Image& image, int x, int y, int width,
                                          int height) const {
    return guarded<ImagePtr>("trimmingWithImage", [&]() -> ImagePtr {
        const cv::Mat source = matFromImage(image, false);
        // In 64 bits, so that x + width cannot wrap around.
        const bool inside = x >= 0 && y >= 0 && width > 0 && height > 0 &&
                            std::int64_t{x} + width <= source.cols &&
                            std::int64_t{y} + height <= source.rows;
        if (!inside) {
            report("trimmingWithImage", "the rectangle " + rectText(x, y, width, height) +
                                            " is not inside the picture of " +
                                            std::to_string(source.cols) + " x " +
                                            std::to_string(source.rows));
            return nullptr;
        }
        return imageFromMat(source(cv::Rect(x, y, width, height)).clone());
    });
}

ImagePtr OpenCVWrapper::getPreviewImageWithImage(const Image& image,
                                                 DitheringAlgorithm algorithm) const {
    return guarded<ImagePtr>("getPreviewImageWithImage", [&]() -> ImagePtr {
        // The preview's weights meet the channels in reverse order, as it has always shown.
        GreyBuffer grey = GreyBuffer::of(colourView(image), cv::COLOR_BGR2GRAY);
        switch (algorithm) {
        case DitheringAlgorithmThreshold:
        case DitheringAlgorithmErrorDiffusion:
            return grey.image();
        case DitheringAlgorithmLine: {
            GreyBuffer lines(grey.mat.rows, grey.mat.cols);
            getLineImageWithImage(grey.mat, lines.mat);
            return lines.image();
        }
        default:
            report("getPreviewImageWithImage", "unknown algorithm " + std::to_string(algorithm));
            return nullptr;
        }
    });
}

std::optional<Data> OpenCVWrapper::getPrintDataWithImage(const Image& image) const {
    if (image.format() != PixelFormat::grey) {
        report("getPrintDataWithImage", "the picture is not grey");
        return std::nullopt;
    }
    return guarded<std::optional<Data>>("getPrintDataWithImage", [&]() -> std::optional<Data> {
        const cv::Mat grey = colourView(image);
        Data bitmap = pictureBytes(grey.total());
        if (!bitmap.empty()) {
            cv::Mat inverted(grey.rows, grey.cols, CV_8UC1, bitmap.data());
            cv::bitwise_not(grey, inverted);
        }
        return bitmap;
    });
}

} // namespace zem
