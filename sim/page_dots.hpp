// The dots of a received page, rebuilt from its band records as the printer's head would put
// them down: K4 planes through the engine's decoder, MMR planes through libtiff's Group 4
// decoder, raw planes as they are.
#pragma once

#include "simulated_printer.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zem::sim {

struct PageDots {
    std::uint32_t width = 0;  // the page's frame width in dots
    std::uint32_t height = 0; // the page's frame height in lines
    Data dots;                // one byte per dot, rows top to bottom: 0x00 no ink, 0xFF ink
};

// None, with the reason in `error`, when a band record cannot be read or decoded.
std::optional<PageDots> rebuildPage(const ReceivedPage& page, std::string* error = nullptr);

} // namespace zem::sim
