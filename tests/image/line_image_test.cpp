#include "image/line_image.hpp"
#include "image/pictures.hpp"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Operator new counts what the thread that arms it allocates, for the test of scratch kept
// from call to call; unarmed it is plain malloc.
namespace {
thread_local bool countAllocations = false;
thread_local std::size_t allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    allocations += countAllocations ? 1 : 0;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zem {
namespace {

using test::sameMat;

// OpenCV's own chain, which the line image must equal dot for dot.
cv::Mat opencvLines(const cv::Mat& grey, double low, double high) {
    cv::Mat edges;
    cv::Canny(grey, edges, low, high, 3, false);
    cv::dilate(edges, edges, cv::Mat());
    cv::Mat lines;
    cv::bitwise_not(edges, lines);
    return lines;
}

// Pictures that reach every branch: noise (every direction, many weak maxima), hard-edged
// blocks, anti-aliased circles and lines at many slopes (the 22.5 and 67.5 degree borders and
// both diagonals), a gentle ramp below the low threshold, and a flat field.
cv::Mat scene(cv::Size size, int kind) {
    cv::Mat grey(size, CV_8UC1);
    switch (kind) {
    case 0:
        cv::randu(grey, 0, 256);
        break;
    case 1:
        grey.setTo(40);
        cv::rectangle(grey, {size.width / 4, size.height / 4},
                      {size.width * 3 / 4, size.height * 3 / 4}, 210, cv::FILLED);
        break;
    case 2: {
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                grey.at<std::uint8_t>(y, x) = std::uint8_t((x * 3 + y) % 256);
            }
        }
        const cv::Point centre(size.width / 2, size.height / 2);
        for (int angle = 0; angle < 360; angle += 7) {
            const double radians = angle * CV_PI / 180;
            const cv::Point end(centre.x + int(size.width * std::cos(radians)),
                                centre.y + int(size.height * std::sin(radians)));
            cv::line(grey, centre, end, (angle * 5) % 256, 1 + angle % 3, cv::LINE_AA);
        }
        cv::circle(grey, centre, std::max(1, size.height / 3), 250, 2, cv::LINE_AA);
        break;
    }
    case 3:
        for (int y = 0; y < size.height; ++y) {
            grey.row(y).setTo(y % 256);
        }
        break;
    default:
        grey.setTo(128);
    }
    return grey;
}

TEST(LineImageTest, EqualsOpenCVsCannyDilatedAndInverted) {
    // Sizes of one row or column, smaller than the Sobel window, and widths that are not whole
    // blocks of the weak-run scan.
    const cv::Size sizes[] = {{1, 1}, {1, 7},  {7, 1},   {2, 2},
                              {3, 3}, {17, 5}, {33, 47}, {211, 157}};
    struct Thresholds {
        double low, high;
    };
    // Zero, fractional, swapped, negative, and at and above the largest magnitude (2040).
    const Thresholds thresholds[] = {{0, 0},   {10, 30},    {20.7, 41.4}, {60, 120},   {100, 50},
                                     {-5, 20}, {300, 2000}, {2039, 2039}, {2040, 5000}};
    const char* kinds[] = {"noise", "blocks", "lines and circle", "ramp", "flat"};
    int withEdges = 0;
    for (const cv::Size& size : sizes) {
        for (int kind = 0; kind < 5; ++kind) {
            const cv::Mat grey = scene(size, kind);
            for (const Thresholds& t : thresholds) {
                const cv::Mat expected = opencvLines(grey, t.low, t.high);
                cv::Mat lines;
                line_image::draw(grey, t.low, t.high, lines);
                EXPECT_TRUE(sameMat(lines, expected))
                    << kinds[kind] << " " << size << " thresholds " << t.low << ", " << t.high;
                withEdges += cv::countNonZero(expected == 0) > 0;
            }
        }
    }
    EXPECT_GT(withEdges, 100) << "the cases must find edges, not only blank pictures";
}

TEST(LineImageTest, ThresholdsBeyondAnIntegerFindNoEdges) {
    // OpenCV turns such thresholds into whatever its integer conversion overflows to; here a
    // threshold above every magnitude simply finds nothing.
    const cv::Mat grey = scene({64, 48}, 0);
    for (const double threshold : {1e12, 1e300}) {
        cv::Mat lines;
        line_image::draw(grey, threshold, threshold, lines);
        EXPECT_EQ(cv::countNonZero(lines != 255), 0) << threshold;
    }
}

TEST(LineImageTest, ResultMayBeTheSourceOrAViewOfALargerPicture) {
    const cv::Mat grey = scene({120, 90}, 2);
    const cv::Mat expected = opencvLines(grey, 40, 80);

    cv::Mat inPlace = grey.clone();
    line_image::draw(inPlace, 40, 80, inPlace);
    EXPECT_TRUE(sameMat(inPlace, expected)) << "in place";

    // Rows that are not contiguous, both for the picture read and the result written.
    cv::Mat wide(grey.rows, grey.cols + 30, CV_8UC1, cv::Scalar(7));
    grey.copyTo(wide.colRange(10, 10 + grey.cols));
    cv::Mat outer(grey.rows, grey.cols + 20, CV_8UC1, cv::Scalar(99));
    cv::Mat view = outer.colRange(5, 5 + grey.cols);
    line_image::draw(wide.colRange(10, 10 + grey.cols), 40, 80, view);
    EXPECT_EQ(view.data, outer.data + 5) << "written into the view, not a new matrix";
    EXPECT_TRUE(sameMat(view, expected)) << "views";
    EXPECT_EQ(cv::countNonZero(outer.colRange(0, 5) != 99), 0) << "nothing outside the view";
    EXPECT_EQ(cv::countNonZero(outer.colRange(5 + grey.cols, outer.cols) != 99), 0);
}

// OpenCV's thread count for as long as it lives.
class Threads {
public:
    explicit Threads(int count) : previous_(cv::getNumThreads()) { cv::setNumThreads(count); }
    ~Threads() { cv::setNumThreads(previous_); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

private:
    int previous_;
};

// A faint vertical edge over the whole height that is strong only in its last rows: it is an
// edge from top to bottom only when hysteresis carries it up through every band above.
cv::Mat faintEdgeStrongAtTheFoot(cv::Size size) {
    cv::Mat grey(size, CV_8UC1, cv::Scalar(100));
    grey.colRange(size.width / 2, size.width).setTo(110);
    grey(cv::Rect(size.width / 2, size.height - 6, size.width - size.width / 2, 6)).setTo(170);
    return grey;
}

TEST(LineImageTest, BandsOnAnyNumberOfThreadsGiveOpenCVsLines) {
    struct Picture {
        const char* name;
        cv::Mat grey;
        double low, high;
    };
    const Picture pictures[] = {
        {"noise", scene({97, 200}, 0), 60, 120},
        {"lines and circle", scene({211, 257}, 2), 20.7, 41.4},
        {"blocks", scene({64, 130}, 1), 10, 30},
        {"faint edge", faintEdgeStrongAtTheFoot({40, 300}), 20, 100},
        {"ramp", scene({33, 95}, 3), 0, 0},
    };
    // A few bands up to as many as the rows allow, of uneven rows, and more threads than bands.
    for (const int threads : {1, 2, 3, 4, 16}) {
        const Threads use(threads);
        for (const Picture& p : pictures) {
            const cv::Mat expected = opencvLines(p.grey, p.low, p.high);
            cv::Mat lines;
            line_image::draw(p.grey, p.low, p.high, lines);
            EXPECT_TRUE(sameMat(lines, expected)) << p.name << " on " << threads << " threads";
            cv::Mat inPlace = p.grey.clone();
            line_image::draw(inPlace, p.low, p.high, inPlace);
            EXPECT_TRUE(sameMat(inPlace, expected)) << p.name << " in place on " << threads;
        }
    }
    const cv::Mat faint = opencvLines(faintEdgeStrongAtTheFoot({40, 300}), 20, 100);
    EXPECT_EQ(cv::countNonZero(faint.row(0) == 0), 3)
        << "the faint edge, thickened, reaches the top";
}

TEST(LineImageTest, ASecondCallOnOneThreadAllocatesNothing) {
    const Threads use(1);
    const cv::Mat grey = scene({211, 157}, 0);
    cv::Mat lines;
    line_image::draw(grey, 60, 120, lines);
    const cv::Mat first = lines.clone();
    countAllocations = true;
    allocations = 0;
    line_image::draw(grey, 60, 120, lines);
    countAllocations = false;
    EXPECT_EQ(allocations, 0u) << "the scratch of the first call serves the second";
    EXPECT_TRUE(sameMat(lines, first));
}

} // namespace
} // namespace zem
