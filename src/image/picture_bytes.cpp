#include "image/picture_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace zem {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

// Below this, a buffer holds at most a huge page or two: not worth a system call.
constexpr std::size_t kWorthAdvising = 4 * kHugePage;

// The buffers given back, oldest first. A fixed array, so that giving a buffer back never
// allocates.
class Cache {
public:
    // The smallest buffer kept that holds `size` bytes without wasting more than half as much
    // again, the newest of equals; an empty one when none does.
    std::vector<std::uint8_t> take(std::size_t size) {
        const std::lock_guard lock(mutex_);
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t capacity = kept_[i].capacity();
            if (capacity >= size && capacity - size <= size / 2 &&
                (best == count_ || capacity <= kept_[best].capacity())) {
                best = i;
            }
        }
        if (best == count_) {
            return {};
        }
        return remove(best);
    }

    // Keeps the buffer, pushing out the oldest ones while the bounds are exceeded. What is
    // pushed out is freed after the lock is let go.
    void give(std::vector<std::uint8_t>&& bytes) {
        std::array<std::vector<std::uint8_t>, kPictureCacheBuffers> out;
        std::size_t dropped = 0;
        {
            const std::lock_guard lock(mutex_);
            while (count_ > 0 && (count_ == kPictureCacheBuffers ||
                                  bytes_ + bytes.capacity() > kPictureCacheBytes)) {
                out[dropped++] = remove(0);
            }
            bytes_ += bytes.capacity();
            kept_[count_++] = std::move(bytes);
        }
    }

    std::size_t bytes() {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    // Takes the buffer out, closing the gap behind it.
    std::vector<std::uint8_t> remove(std::size_t index) {
        std::vector<std::uint8_t> bytes = std::move(kept_[index]);
        bytes_ -= bytes.capacity();
        const auto at = kept_.begin() + static_cast<std::ptrdiff_t>(index);
        std::move(at + 1, kept_.begin() + static_cast<std::ptrdiff_t>(count_), at);
        --count_;
        return bytes;
    }

    std::mutex mutex_;
    std::array<std::vector<std::uint8_t>, kPictureCacheBuffers> kept_;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

// Never destroyed: pictures may still give their pixels back while the process ends.
Cache& cache() {
    static Cache* const instance = new Cache();
    return *instance;
}

} // namespace

std::vector<std::uint8_t> pictureBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes;
    if (size >= kWorthAdvising) {
        // Reserved first, so that the advice comes before the zeros touch the pages.
        bytes.reserve(size);
        const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
        const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
        if (last > first) {
            // Advice only: where it is refused the pages are small ones.
            (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> pictureBuffer(std::size_t size, Content content) {
    if (size < kPictureCacheSmallest) {
        return pictureBytes(size);
    }
    std::vector<std::uint8_t> bytes = cache().take(size);
    if (bytes.empty()) {
        return pictureBytes(size);
    }
    // A kept buffer is as long as it is large, so this only shortens it.
    bytes.resize(size);
    if (content == Content::zeros) {
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    }
    return bytes;
}

void releasePictureBytes(std::vector<std::uint8_t>&& bytes) {
    const std::size_t capacity = bytes.capacity();
    if (capacity < kPictureCacheSmallest || capacity > kPictureCacheBytes) {
        std::vector<std::uint8_t>().swap(bytes);
        return;
    }
    // Its whole length usable, so that handing it out again never writes a byte.
    bytes.resize(capacity);
    cache().give(std::move(bytes));
}

ImagePtr pictureImage(int pixelWidth, int pixelHeight, PixelFormat format,
                      std::vector<std::uint8_t> pixels) {
    ImagePtr made = Image::make(pixelWidth, pixelHeight, format, std::move(pixels));
    if (!made) {
        return nullptr;
    }
    const Image* const picture = made.get();
    // The picture handed out shares it with this deleter, which holds the only other reference:
    // when the last holder lets go, no one can see the picture any more, and its pixels go back
    // before it is destroyed. Image::make makes a picture that is not itself a const object, so
    // taking its pixels is sound.
    return ImagePtr(picture, [made = std::move(made)](const Image*) mutable {
        auto& pixels = const_cast<std::vector<std::uint8_t>&>(made->pixels());
        releasePictureBytes(std::move(pixels));
        made.reset();
    });
}

std::size_t pictureCacheBytes() {
    return cache().bytes();
}

} // namespace zem
