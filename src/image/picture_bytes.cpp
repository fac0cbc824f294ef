#include "image/picture_bytes.hpp"

#include <sys/mman.h>

namespace zem {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

// Below this, a buffer holds at most a huge page or two: not worth a system call.
constexpr std::size_t kWorthAdvising = 4 * kHugePage;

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

} // namespace zem
