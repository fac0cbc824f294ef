// OpenCV hands picture processing to its own worker pool (TBB), whose synchronisation is built
// without ThreadSanitizer's instrumentation, so the sanitizer takes the pool's hand-offs for
// races. These suites check the kit's own threads: picture processing runs on the calling
// thread (a printer's job queue) here.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

class OpenCvOnTheCallingThread : public ::testing::Environment {
public:
    void SetUp() override { cv::setNumThreads(0); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new OpenCvOnTheCallingThread);

} // namespace
