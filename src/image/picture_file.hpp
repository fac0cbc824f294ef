// What the picture loader learns from a file's own header before any decoder sees it: the kind of
// file, its size in pixels (so that a small file that decodes to gigabytes is refused unread),
// whether it carries transparency, its orientation, and whether a JPEG reaches its end marker.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zem::picture_file {

enum class Kind { png, jpeg, bmp, webp, tiff, pnm };

struct Header {
    Kind kind = Kind::png;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The file may hold an alpha channel (PNG with alpha or a transparency chunk, WebP with
    // alpha).
    bool alpha = false;
    // The EXIF orientation (1 to 8) of a PNG or JPEG, which the loader applies; 1 when there is
    // none.
    int orientation = 1;
};

struct Reading {
    bool ok = false;
    Header header;
    // Why the file was refused when not ok.
    std::string problem;
};

// Reads the header of a file's bytes. Refuses a file of a kind not listed in Kind, a header that
// is cut short or names no size, and a JPEG whose data ends before its end-of-image marker.
Reading readHeader(std::span<const std::uint8_t> file);

// Reads the orientation tag of the first directory of an EXIF block (a TIFF structure); 1 when
// the block is malformed or has no valid orientation.
int exifOrientation(std::span<const std::uint8_t> exif);

} // namespace zem::picture_file
