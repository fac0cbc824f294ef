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
// picture-sized scratch beyond the list of strong edge dots; OpenCV's chain holds two 16-bit
// derivative pictures and a map besides. `lines` becomes CV_8UC1 of the picture's size and may
// be `grey` itself.
void draw(const cv::Mat& grey, double lowThreshold, double highThreshold, cv::Mat& lines);

} // namespace zem::line_image
