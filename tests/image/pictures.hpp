// Small pictures and helpers shared by the image suites.
#pragma once

#include "zemkit/dispatch.hpp"
#include "zemkit/graphics.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zem::test {

inline ImagePtr rgbPicture(int width, int height, const std::vector<std::uint8_t>& rgb,
                           double scale = 1) {
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        pixels.insert(pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF});
    }
    return Image::make(width, height, PixelFormat::rgb, std::move(pixels), scale);
}

inline ImagePtr solidPicture(int width, int height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < width * height; ++i) {
        rgb.insert(rgb.end(), {r, g, b});
    }
    return rgbPicture(width, height, rgb);
}

inline ImagePtr greyPicture(int width, int height, std::vector<std::uint8_t> grey) {
    return Image::make(width, height, PixelFormat::grey, std::move(grey));
}

// A picture of noise, the same on every run.
inline ImagePtr noisePicture(int width, int height, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (auto& byte : rgb) {
        byte = static_cast<std::uint8_t>(random() & 0xFF);
    }
    return rgbPicture(width, height, rgb);
}

// A picture with areas and edges: dark blocks on a light gradient.
inline ImagePtr blocksPicture(int width, int height) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool dark = ((x / 8) + (y / 6)) % 3 == 0;
            const auto level = static_cast<std::uint8_t>(dark ? 30 + x : 180 + y);
            rgb.insert(rgb.end(), {level, static_cast<std::uint8_t>(255 - level),
                                   static_cast<std::uint8_t>(level / 2)});
        }
    }
    return rgbPicture(width, height, rgb);
}

// The picture's pixels as a matrix: one channel for grey, else red, green, blue, fourth byte.
inline cv::Mat pixelsOf(const Image& image) {
    const cv::Mat view(image.pixelHeight(), image.pixelWidth(),
                       image.channels() == 1 ? CV_8UC1 : CV_8UC4,
                       const_cast<std::uint8_t*>(image.pixels().data()), image.bytesPerRow());
    return view.clone();
}

// Whether two matrices hold the same size, type and bytes.
inline bool sameMat(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) {
        return false;
    }
    return a.empty() || cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// Captures the console's lines while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        previous_ = Console::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~ConsoleCapture() { Console::setSink(previous_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines;

private:
    Console::Sink previous_;
};

} // namespace zem::test
