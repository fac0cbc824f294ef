#include "zemkit/opencv_wrapper.hpp"

#include "zemkit/dispatch.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace zem {
namespace {

void report(std::string_view operation, std::string_view problem) {
    std::string text(operation);
    text += ": ";
    text += problem;
    Console::line(text);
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
// turn into ink.
cv::Mat opaqueOverWhite(const Image& image) {
    cv::Mat out(image.pixelHeight(), image.pixelWidth(), CV_8UC4);
    for (int y = 0; y < out.rows; ++y) {
        const std::uint8_t* in = image.pixel(0, y);
        std::uint8_t* row = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < out.cols; ++x, in += 4, row += 4) {
            const int blank = image.hasAlpha() ? 255 - in[3] : 0;
            for (int c = 0; c < 3; ++c) {
                row[c] = static_cast<std::uint8_t>(std::min(255, in[c] + blank));
            }
            row[3] = 255;
        }
    }
    return out;
}

cv::Mat withAlpha(const Image& image) {
    cv::Mat out = pixelMat(image).clone();
    if (!image.hasAlpha()) {
        for (int y = 0; y < out.rows; ++y) {
            std::uint8_t* row = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < out.cols; ++x) {
                row[4 * x + 3] = 255;
            }
        }
    }
    return out;
}

cv::Mat toGrey(const cv::Mat& mat, int colourConversion) {
    if (mat.channels() == 1) {
        return mat; // already grey, as a preview fed back in is
    }
    cv::Mat grey;
    if (!mat.empty()) {
        cv::cvtColor(mat, grey, colourConversion);
    } else {
        grey.create(mat.rows, mat.cols, CV_8UC1);
    }
    return grey;
}

void errorDiffusion(const cv::Mat& grey, cv::Mat& result) {
    cv::Mat work;
    grey.convertTo(work, CV_64F);
    const int rows = work.rows;
    const int cols = work.cols;
    for (int j = 0; j < rows; ++j) {
        double* row = work.ptr<double>(j);
        double* next = j + 1 < rows ? work.ptr<double>(j + 1) : nullptr;
        std::uint8_t* out = result.ptr<std::uint8_t>(j);
        for (int k = 0; k < cols; ++k) {
            const double value = row[k];
            const double dot = value > 127.0 ? 255.0 : 0.0;
            out[k] = static_cast<std::uint8_t>(dot);
            const double error = value - dot;
            if (k + 1 < cols) {
                row[k + 1] += error * 7 / 16;
            }
            if (next == nullptr) {
                continue;
            }
            if (k > 0) {
                next[k - 1] += error * 3 / 16;
            }
            next[k] += error * 5 / 16;
            if (k + 1 < cols) {
                next[k + 1] += error * 1 / 16;
            }
        }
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
    } else {
        pixels = alpha ? withAlpha(image) : opaqueOverWhite(image);
    }
    if (pixels.rows == rows && pixels.cols == cols) {
        // Grey pixels are only borrowed from the picture so far.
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
        std::vector<std::uint8_t> pixels(mat.total());
        for (int y = 0; y < mat.rows; ++y) {
            const auto* row = mat.ptr<std::uint8_t>(y);
            std::copy(row, row + mat.cols,
                      pixels.begin() + static_cast<std::ptrdiff_t>(y) * mat.cols);
        }
        return Image::make(mat.cols, mat.rows, PixelFormat::grey, std::move(pixels));
    }
    if (channels != 3 && channels != 4) {
        return nullptr;
    }
    std::vector<std::uint8_t> pixels(mat.total() * 4);
    auto out = pixels.begin();
    for (int y = 0; y < mat.rows; ++y) {
        const auto* in = mat.ptr<std::uint8_t>(y);
        for (int x = 0; x < mat.cols; ++x, in += channels) {
            *out++ = in[0];
            *out++ = in[1];
            *out++ = in[2];
            *out++ = 0xFF;
        }
    }
    return Image::make(mat.cols, mat.rows, PixelFormat::rgb, std::move(pixels));
}

ImagePtr OpenCVWrapper::loadFileWithFileName(std::string_view name) const {
    const auto path = Resources::pathForName(name);
    return guarded<ImagePtr>("loadFileWithFileName", [&]() -> ImagePtr {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            report("loadFileWithFileName", "no file " + path.string());
            return nullptr;
        }
        const cv::Mat file = cv::imread(path.string(), cv::IMREAD_COLOR);
        if (file.empty()) {
            report("loadFileWithFileName", "can't read " + path.string());
            return nullptr;
        }
        return imageFromMat(file);
    });
}

void OpenCVWrapper::getLineImageWithImage(const cv::Mat& grey, cv::Mat& lineImage) const {
    if (grey.empty()) {
        lineImage = cv::Mat(grey.rows, grey.cols, CV_8UC1);
        return;
    }
    cv::Mat discarded;
    const double level =
        cv::threshold(grey, discarded, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat edges;
    cv::Canny(grey, edges, 0.5 * level, level, 3, false);
    cv::dilate(edges, edges, cv::Mat());
    cv::bitwise_not(edges, lineImage);
}

ImagePtr OpenCVWrapper::ditheringWithImage(const Image& image, DitheringAlgorithm algorithm) const {
    return guarded<ImagePtr>("ditheringWithImage", [&]() -> ImagePtr {
        const cv::Mat grey = toGrey(matFromImage(image, false), cv::COLOR_RGBA2GRAY);
        cv::Mat result(grey.rows, grey.cols, grey.type());
        switch (algorithm) {
        case DitheringAlgorithmThreshold:
            if (!grey.empty()) {
                cv::threshold(grey, result, 127, 255, cv::THRESH_BINARY);
            }
            break;
        case DitheringAlgorithmErrorDiffusion:
            errorDiffusion(grey, result);
            break;
        case DitheringAlgorithmLine:
            getLineImageWithImage(grey, result);
            break;
        default:
            report("ditheringWithImage", "unknown algorithm " + std::to_string(algorithm));
            return nullptr;
        }
        return imageFromMat(result);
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
        cv::Mat grey = toGrey(matFromImage(image, false), cv::COLOR_BGR2GRAY);
        switch (algorithm) {
        case DitheringAlgorithmThreshold:
        case DitheringAlgorithmErrorDiffusion:
            break;
        case DitheringAlgorithmLine: {
            cv::Mat lines;
            getLineImageWithImage(grey, lines);
            grey = lines;
            break;
        }
        default:
            report("getPreviewImageWithImage", "unknown algorithm " + std::to_string(algorithm));
            return nullptr;
        }
        return imageFromMat(grey);
    });
}

std::optional<Data> OpenCVWrapper::getPrintDataWithImage(const Image& image) const {
    if (image.format() != PixelFormat::grey) {
        report("getPrintDataWithImage", "the picture is not grey");
        return std::nullopt;
    }
    return guarded<std::optional<Data>>("getPrintDataWithImage", [&]() -> std::optional<Data> {
        const cv::Mat grey = matFromImage(image, true);
        Data bitmap(grey.total());
        auto out = bitmap.begin();
        for (int y = 0; y < grey.rows; ++y) {
            const auto* row = grey.ptr<std::uint8_t>(y);
            for (int x = 0; x < grey.cols; ++x) {
                *out++ = static_cast<std::uint8_t>(255 - row[x]);
            }
        }
        return bitmap;
    });
}

} // namespace zem
