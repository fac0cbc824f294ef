#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem {

// A zero-filled buffer for the pixels of a picture or its print bitmap. A buffer of several
// megabytes is asked for in huge pages where the system hands them out on request (Linux's
// transparent huge pages in madvise mode): a 4000 x 3000 picture then takes a few dozen page
// faults instead of twelve thousand, which otherwise cost about as much as decoding it. Only
// the buffer's own whole huge pages are advised, so nothing around it changes, and where huge
// pages are not offered it is an ordinary buffer.
std::vector<std::uint8_t> pictureBytes(std::size_t size);

} // namespace zem
