/*
 * Builds images from checked pixel buffers and finds resource files under one folder shared by the
 * whole process. An image comes from a factory that yields null when the buffer does not fit the
 * stated dimensions. The resource folder is either set by the host or worked out on the first
 * request, then kept; a mutex guards it.
 */
#include "zemkit/graphics.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

namespace zem {

double rectGetWidth(const Rect& rect) {
    return std::fabs(rect.width);
}
double rectGetHeight(const Rect& rect) {
    return std::fabs(rect.height);
}

Image::Image() = default;

Image::Image(int pixelWidth, int pixelHeight, PixelFormat format, std::vector<std::uint8_t> pixels,
             double scale)
    : pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), format_(format), scale_(scale),
      pixels_(std::move(pixels)) {}

std::shared_ptr<const Image> Image::make(int pixelWidth, int pixelHeight, PixelFormat format,
                                         std::vector<std::uint8_t> pixels, double scale) {
    // Zero width or height passes, provided the buffer is empty. The scale must be above zero
    // because size() divides by it.
    if (pixelWidth < 0 || pixelHeight < 0 || !std::isfinite(scale) || scale <= 0) {
        return nullptr;
    }
    // A 10 by 5 image needs 50 bytes in grey and 200 in any other format.
    const std::size_t channels = format == PixelFormat::grey ? 1 : 4;
    const auto expected =
        static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight) * channels;
    if (pixels.size() != expected) {
        return nullptr;
    }
    return std::shared_ptr<const Image>(
        new Image(pixelWidth, pixelHeight, format, std::move(pixels), scale));
}

Size Image::size() const {
    return {pixelWidth_ / scale_, pixelHeight_ / scale_};
}

namespace {

struct ResourceState {
    std::mutex mutex;
    std::filesystem::path path;
    bool set = false;
};

ResourceState& resources() {
    static ResourceState state;
    return state;
}

std::filesystem::path programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        // If this fails too, the error is swallowed and the path is empty.
        return std::filesystem::current_path(error);
    }
    return program.parent_path();
}

} // namespace

void Resources::setPath(std::filesystem::path path) {
    auto& state = resources();
    std::lock_guard lock(state.mutex);
    state.path = std::move(path);
    state.set = true;
}

std::filesystem::path Resources::path() {
    auto& state = resources();
    std::lock_guard lock(state.mutex);
    // The flag, not an empty path, marks the folder as chosen, so an empty path given to setPath
    // is kept.
    if (!state.set) {
        state.path = programFolder();
        state.set = true;
    }
    return state.path;
}

std::filesystem::path Resources::pathForName(std::string_view name) {
    // Appending a path component never leaves the folder for the root: "/x" is "x" here.
    while (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    return path() / std::filesystem::path(std::string(name));
}

} // namespace zem
