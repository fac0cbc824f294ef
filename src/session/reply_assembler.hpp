// Joins the notifications of a printer's characteristic into replies. Every reply ends with a
// form feed; a reply may arrive cut at any byte, and one notification may carry several.
#pragma once

#include "zemkit/data.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zem {

// What one notification gave.
struct ReassembledValues {
    std::vector<Data> replies;           // complete replies, in order, without their form feed
    std::size_t bufferSize = 0;          // bytes in the buffer after appending, before the cut
    std::vector<std::size_t> pieceSizes; // every piece the buffer was cut into, the open one too
    std::size_t dropped = 0; // bytes thrown away because a reply grew beyond maxReplySize
};

class ReplyAssembler {
public:
    static constexpr std::uint8_t formFeed = 0x0C;
    // No reply of the printer comes near this; a peer that never ends its reply cannot make the
    // buffer grow past it.
    static constexpr std::size_t maxReplySize = 64 * 1024;

    // Appends one notification's bytes and cuts off every complete reply. A reply longer than
    // maxReplySize is dropped, and so is the rest of it up to its form feed, so the next reply is
    // read from its start.
    ReassembledValues append(std::span<const std::uint8_t> bytes);

    // The start of a reply whose end has not arrived yet.
    const Data& pending() const { return buffer_; }

private:
    Data buffer_;
    bool discarding_ = false; // inside an oversized reply, waiting for its form feed
};

} // namespace zem
