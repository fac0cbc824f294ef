#pragma once

#include "zemkit/graphics.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem {

// Buffers for the pixels of a picture or its print bitmap.
//
// A buffer of several megabytes is asked for in huge pages where the system hands them out on
// request (Linux's transparent huge pages in madvise mode): a 4000 x 3000 picture then takes a
// few dozen page faults instead of twelve thousand, which otherwise cost about as much as
// decoding it. Only the buffer's own whole huge pages are advised, so nothing around it changes,
// and where huge pages are not offered it is an ordinary buffer.
//
// Such a buffer is mapped afresh by the C library every time, and where huge pages are not had
// every one of its small pages is a fault of its own. So buffers that picture-path code gives
// back are kept, a few of them, and handed out again for the next picture of about their size:
// the picture path then runs on pages it already has.

// At most this many buffers are kept, and at most kPictureCacheBytes together; a buffer given
// back when the cache is full pushes out those given back before it. This is all an idle process
// keeps.
inline constexpr std::size_t kPictureCacheBuffers = 4;
inline constexpr std::size_t kPictureCacheBytes = std::size_t{128} << 20;

// Buffers smaller than this are left to the C library, which reuses them well by itself.
inline constexpr std::size_t kPictureCacheSmallest = std::size_t{8} << 20;

// A zero-filled buffer of `size` bytes, mapped afresh: for bytes that leave the kit (a print
// bitmap the host takes), which never come back to the cache.
std::vector<std::uint8_t> pictureBytes(std::size_t size);

// What a buffer from the cache holds when it is handed out.
enum class Content {
    zeros, // zero-filled
    any,   // whatever it held: for a caller that overwrites all of it
};

// A buffer of `size` bytes, one given back earlier when one of about that size is kept, else a
// fresh one.
std::vector<std::uint8_t> pictureBuffer(std::size_t size, Content content);

// Gives a buffer back for a later picture; it is kept when it is picture-sized and fits the
// bounds, else freed.
void releasePictureBytes(std::vector<std::uint8_t>&& bytes);

// Image::make over the pixels, for a picture that gives its pixels back when its last holder
// lets it go.
ImagePtr pictureImage(int pixelWidth, int pixelHeight, PixelFormat format,
                      std::vector<std::uint8_t> pixels);

// How many bytes the cache holds now (for tests).
std::size_t pictureCacheBytes();

} // namespace zem
