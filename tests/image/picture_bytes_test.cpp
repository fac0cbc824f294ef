#include "image/picture_bytes.hpp"

#include "../shadow_memory.hpp"
#include "picture_files.hpp"
#include "zemkit/image.hpp"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

namespace zem {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(PictureBytesTest, EverySizeComesZeroFilled) {
    // Empty, small, and sizes either side of where huge pages are asked for and buffers are
    // kept, one not a whole number of pages. Each buffer is dirtied and given back first, so
    // that a reused block would show through if the zeros were skipped.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8} << 20,
                                   (std::size_t{8} << 20) + 1, (std::size_t{48} << 20) + 12345}) {
        for (const bool cached : {false, true}) {
            {
                std::vector<std::uint8_t> dirty = pictureBuffer(size, Content::any);
                std::fill(dirty.begin(), dirty.end(), 0xA5);
                releasePictureBytes(std::move(dirty));
            }
            const std::vector<std::uint8_t> bytes =
                cached ? pictureBuffer(size, Content::zeros) : pictureBytes(size);
            EXPECT_EQ(bytes.size(), size);
            EXPECT_TRUE(
                std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
                << size << (cached ? " from the cache" : " fresh");
        }
    }
}

TEST(PictureBytesTest, ABufferGivenBackServesTheNextPictureOfAboutItsSize) {
    // Given back, a buffer is handed out again for its own size and a little less, not for one
    // it would waste most of, nor for one it cannot hold. A buffer handed out as it is still
    // holds what was written into it; a fresh one holds zeros.
    struct Case {
        std::size_t kept;
        std::size_t asked;
        bool reused;
    };
    const Case cases[] = {
        {12 * kMiB, 12 * kMiB, true},
        {12 * kMiB, 9 * kMiB, true},
        {48 * kMiB, 12 * kMiB, false},
        {12 * kMiB, 12 * kMiB + 1, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> kept = pictureBuffer(c.kept, Content::any);
        std::fill(kept.begin(), kept.end(), 0xA5);
        releasePictureBytes(std::move(kept));
        std::vector<std::uint8_t> next = pictureBuffer(c.asked, Content::any);
        ASSERT_EQ(next.size(), c.asked);
        EXPECT_EQ(next.front() == 0xA5 && next.back() == 0xA5, c.reused)
            << c.kept << " kept, " << c.asked << " asked";
        // What was not handed out is taken back, out of the way of the next case.
        const std::vector<std::uint8_t> rest = pictureBuffer(c.kept, Content::any);
    }
}

TEST(PictureBytesTest, WhatIsKeptStaysWithinItsBounds) {
    // A buffer larger than the whole cache is not kept.
    const std::size_t before = pictureCacheBytes();
    releasePictureBytes(pictureBuffer(kPictureCacheBytes + 1, Content::any));
    EXPECT_EQ(pictureCacheBytes(), before);
    // More buffers than are kept, and more bytes together than are kept; each round holds all
    // its buffers before giving them back.
    for (const std::size_t size : {9 * kMiB, 40 * kMiB, 25 * kMiB}) {
        std::vector<std::vector<std::uint8_t>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(pictureBuffer(size, Content::any));
        }
        for (auto& bytes : held) {
            releasePictureBytes(std::move(bytes));
            EXPECT_LE(pictureCacheBytes(), kPictureCacheBytes) << size;
        }
    }
    // The newest are kept, as many as may be: four of 25 MiB.
    EXPECT_EQ(pictureCacheBytes(), 4 * 25 * kMiB);
}

TEST(PictureBytesTest, ThreadsNeverShareABuffer) {
    // Each thread writes its own mark over a buffer it is handed, then finds the mark whole
    // before giving the buffer back: a buffer handed to two threads at once would show the
    // other's mark.
    constexpr int kThreads = 4;
    std::atomic<int> spoiled{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &spoiled] {
            const auto mark = static_cast<std::uint8_t>(t + 1);
            for (int round = 0; round < 40; ++round) {
                std::vector<std::uint8_t> bytes = pictureBuffer(
                    kPictureCacheSmallest + std::size_t(round % 3) * kMiB, Content::any);
                std::memset(bytes.data(), mark, bytes.size());
                std::this_thread::yield();
                if (std::any_of(bytes.begin(), bytes.end(),
                                [mark](std::uint8_t b) { return b != mark; })) {
                    ++spoiled;
                }
                releasePictureBytes(std::move(bytes));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(spoiled.load(), 0);
    EXPECT_LE(pictureCacheBytes(), kPictureCacheBytes);
}

TEST(PictureBytesTest, APictureDecodedIntoAKeptBufferShowsNothingOfItsPast) {
    // Each kind of file decoded twice, the second time into a kept buffer full of a mark: the
    // two pictures must be the same.
    const test::ResourceFolder folder;
    const cv::Mat scene = test::noiseMat(1600, 1500);
    for (const std::string extension : {".jpg", ".png", ".webp", ".tiff", ".bmp", ".ppm"}) {
        const std::string name = "scene" + extension;
        folder.write(name, test::encoded(extension, scene));
        const auto wrapper = OpenCVWrapper::sharedManager();
        const ImagePtr first = wrapper->loadFileWithFileName(name);
        ASSERT_TRUE(first) << extension;
        std::vector<std::uint8_t> dirty = pictureBuffer(first->pixels().size(), Content::any);
        std::fill(dirty.begin(), dirty.end(), 0xA5);
        releasePictureBytes(std::move(dirty));
        const ImagePtr second = wrapper->loadFileWithFileName(name);
        ASSERT_TRUE(second) << extension;
        EXPECT_TRUE(first->pixels() == second->pixels()) << extension;
    }
}

#if !defined(ZEM_SHADOW_MEMORY)
// The sanitizers' allocators map and fault memory of their own.

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Without transparent huge pages every fresh small page is a fault of its own, so a buffer that
// is not reused shows in the count.
class SmallPages {
public:
    SmallPages() : set_(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0) {}
    ~SmallPages() {
        if (set_) {
            (void)prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
        }
    }
    bool set() const { return set_; }

private:
    bool set_;
};

TEST(PictureBytesTest, ASecondPictureOfTheSameSizeTakesNoFreshPages) {
    const SmallPages pages;
    if (!pages.set()) {
        GTEST_SKIP() << "transparent huge pages cannot be turned off here";
    }
    // A file whose decoded pixels (36 MB) are more than the C library ever keeps for itself,
    // through the whole path: loaded, its line image taken, its print bitmap made.
    const test::ResourceFolder folder;
    cv::Mat scene(3000, 3000, CV_8UC3, cv::Scalar(200, 180, 160));
    cv::circle(scene, cv::Point(1500, 1500), 900, cv::Scalar(20, 40, 60), cv::FILLED);
    folder.write("scene.jpg", test::encoded(".jpg", scene));
    const auto print = [] {
        ZemImage image;
        image.loadFileWithFileName("scene.jpg");
        image.type = ImageType::GRAPHIC_LINE;
        const std::optional<Data> bitmap = image.getPrintData();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->size(), std::size_t{3000} * 3000);
    };
    print();
    print();
    const long before = minorFaults();
    print();
    // Fresh pixels alone would be 8,790 faults.
    EXPECT_LT(minorFaults() - before, 1000);
}
#endif

} // namespace
} // namespace zem
