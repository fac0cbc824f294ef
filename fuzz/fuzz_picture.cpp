// Feeds picture files to the loader as a host's resource would reach it: the input is written
// to a file in a resource folder of its own and read by name, with the pixel limit lowered so
// that every run stays small.
//
// Besides crashes it checks what the loader promises: a file whose header the kit refuses never
// becomes a picture; a picture is never above the pixel limit, is colour without alpha, and has
// its pixels; and its print bitmap, for every way of reducing it to dots, holds exactly one byte
// per dot, each 0x00 or 0xFF.
#include "fuzz_support.hpp"
#include "image/picture_file.hpp"
#include "zemkit/image.hpp"
#include "zemkit/opencv_wrapper.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

const char* const zem::fuzz::targetName = "fuzz_picture";

namespace {

using zem::fuzz::check;

constexpr std::uint64_t kPixelLimit = 1u << 18;
constexpr const char* kName = "input";

// Made once and removed at exit; never destroyed, so that the exit handler can still name it.
const std::filesystem::path& folder() {
    static const auto* path = [] {
        char name[] = "/tmp/zemkit_fuzz_picture_XXXXXX";
        const char* made = ::mkdtemp(name);
        check(made != nullptr, "no folder for the input");
        return new std::filesystem::path(made);
    }();
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          std::filesystem::remove_all(*path, ignored);
                                      }) == 0;
    (void)removedAtExit;
    return *path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen((folder() / kName).c_str(), "wb");
    check(file != nullptr, "cannot write the input");
    check(size == 0 || std::fwrite(data, 1, size, file) == size, "cannot write the input");
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zem::fuzz::quiet([] {
        zem::Resources::setPath(folder());
        zem::OpenCVWrapper::setMaxPixelCount(kPixelLimit);
    });
    writeInput(data, size);
    const zem::ImagePtr picture = zem::OpenCVWrapper::sharedManager()->loadFileWithFileName(kName);
    const bool readable = zem::picture_file::readHeader({data, size}).ok;
    check(readable || picture == nullptr, "a picture from a file whose header is refused");
    if (picture == nullptr) {
        return 0;
    }
    const auto width = static_cast<std::uint64_t>(picture->pixelWidth());
    const auto height = static_cast<std::uint64_t>(picture->pixelHeight());
    check(width > 0 && height > 0, "an empty picture from a file");
    check(width * height <= kPixelLimit, "a picture above the pixel limit");
    check(picture->format() == zem::PixelFormat::rgb, "a picture from a file that keeps alpha");
    check(picture->pixels().size() == width * height * 4, "a picture without its pixels");

    for (const auto type :
         {zem::ImageType::TEXT, zem::ImageType::GRAPHIC, zem::ImageType::GRAPHIC_LINE}) {
        zem::ZemImage image;
        image.loadGraphicImage(picture, false);
        image.type = type;
        const auto bitmap = image.getPrintData();
        check(bitmap.has_value(), "a loaded picture without a print bitmap");
        check(bitmap->size() == width * height, "a print bitmap of another size");
        for (const std::uint8_t dot : *bitmap) {
            check(dot == 0x00 || dot == 0xFF, "a print byte other than 0x00 and 0xFF");
        }
    }
    return 0;
}
