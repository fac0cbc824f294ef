#include "image/picture_decode.hpp"
#include "image/picture_files.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace {

// Each scan of a progressive JPEG passes over the whole picture again: a file of many repeats
// would take seconds. Past the limit the decode stops.
TEST(PictureDecodeTest, ProgressiveJpegScansAreBounded) {
    const Data file =
        test::encoded(".jpg", test::noiseMat(32, 24), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    int scans = 0;
    for (std::size_t at = 0; at + 1 < file.size(); ++at) {
        scans += file[at] == 0xFF && file[at + 1] == 0xDA ? 1 : 0;
    }
    ASSERT_GT(scans, 2);
    picture_decode::Limits limits;
    limits.maxPixels = 1u << 20;
    limits.maxScans = scans;
    EXPECT_TRUE(picture_decode::decodeJpeg(file, limits).ok()) << "at the limit";
    limits.maxScans = scans - 1;
    const picture_decode::Decoding refused = picture_decode::decodeJpeg(file, limits);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.problem.find("more than " + std::to_string(scans - 1) + " scans"),
              std::string::npos)
        << refused.problem;
    EXPECT_TRUE(refused.canvas.bytes.empty());
    EXPECT_GE(picture_decode::Limits{}.maxScans, 100) << "room for any encoder's progression";
}

} // namespace
} // namespace zem
