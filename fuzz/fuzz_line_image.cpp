// Differential target for the line image: a small grey picture and two thresholds from the input,
// traced by the kit's streaming edge pass and by OpenCV's Canny, dilation and inversion, which
// must agree dot for dot. Pictures are at most 64 x 64, so that every run explores many shapes,
// and the thresholds stay within OpenCV's integer range (beyond it OpenCV's own conversion
// overflows).
#include "fuzz_support.hpp"
#include "image/line_image.hpp"

#include <opencv2/imgproc.hpp>

#include <cstdint>

const char* const zem::fuzz::targetName = "fuzz_line_image";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int width = input.ConsumeIntegralInRange(1, 64);
    const int height = input.ConsumeIntegralInRange(1, 64);
    // Thresholds around the magnitudes a 3 x 3 Sobel reaches (0 to 2040), fractions included.
    const double low = input.ConsumeIntegralInRange(-64, 2200) / 4.0;
    const double high = input.ConsumeIntegralInRange(-64, 9000) / 4.0;
    // The rest of the input is the picture, row after row; what is missing stays flat.
    cv::Mat grey(height, width, CV_8UC1, cv::Scalar(128));
    const std::vector<std::uint8_t> pixels =
        input.ConsumeBytes<std::uint8_t>(std::size_t(width) * std::size_t(height));
    std::copy(pixels.begin(), pixels.end(), grey.data);

    cv::Mat edges;
    cv::Canny(grey, edges, low, high, 3, false);
    cv::dilate(edges, edges, cv::Mat());
    cv::Mat expected;
    cv::bitwise_not(edges, expected);

    cv::Mat lines;
    zem::line_image::draw(grey, low, high, lines);
    zem::fuzz::check(lines.size() == grey.size() && lines.type() == CV_8UC1,
                     "the line image is not of the picture's size");
    zem::fuzz::check(cv::countNonZero(lines != expected) == 0,
                     "the line image differs from OpenCV's");
    return 0;
}
