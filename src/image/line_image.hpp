#pragma once

#include <opencv2/core.hpp>

namespace zem::line_image {

// The line image of an 8-bit grey picture: its Canny edges (3 x 3 Sobel derivatives with
// replicated borders, the L1 gradient magnitude, non-maximum suppression and hysteresis between
// the two thresholds), thickened by one dot each way (a 3 x 3 dilation that ignores what lies
// outside the picture) and inverted, so that edges are 0 and the rest 255. Dot for dot what
// cv::Canny(grey, e, low, high, 3, false), cv::dilate(e, e, cv::Mat()) and cv::bitwise_not give.
//
// It works a few rows at a time and keeps the edge map in `lines` itself, so it needs no
// picture-sized scratch beyond the stack of edge dots still to trace; OpenCV's chain holds two
// 16-bit derivative pictures and a map besides. The rows are cut into bands, one for each of
// OpenCV's threads (cv::setNumThreads), each traced on its own and the edges that cross from
// one band into the next then followed over the whole picture, so the result is the same on
// any number of threads. Each thread keeps its rows of scratch for its next call. `lines`
// becomes CV_8UC1 of the picture's size and may be `grey` itself.
void draw(const cv::Mat& grey, double lowThreshold, double highThreshold, cv::Mat& lines);

} // namespace zem::line_image
