#include "session/reply_assembler.hpp"

#include <algorithm>

namespace zem {

ReassembledValues ReplyAssembler::append(std::span<const std::uint8_t> bytes) {
    ReassembledValues out;
    if (discarding_) {
        const auto end = std::find(bytes.begin(), bytes.end(), formFeed);
        out.dropped += static_cast<std::size_t>(end - bytes.begin());
        if (end == bytes.end()) {
            return out;
        }
        discarding_ = false;
        bytes = bytes.subspan(static_cast<std::size_t>(end - bytes.begin()) + 1);
    }
    const std::size_t waiting = buffer_.size();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    out.bufferSize = buffer_.size();

    auto start = buffer_.begin();
    // The bytes that waited hold no form feed: only the new ones are searched, so that a long
    // reply arriving in many small notifications is not searched again at each.
    auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(waiting);
    while (start != buffer_.end()) {
        const auto end = std::find(from, buffer_.end(), formFeed);
        const auto size = static_cast<std::size_t>(end - start);
        if (size > 0) {
            out.pieceSizes.push_back(size);
        }
        if (end == buffer_.end()) {
            break; // the open reply stays in the buffer
        }
        if (size > maxReplySize) {
            out.dropped += size;
        } else if (size > 0) {
            out.replies.emplace_back(start, end);
        }
        start = end + 1;
        from = start;
    }
    buffer_.erase(buffer_.begin(), start);
    if (buffer_.size() > maxReplySize) {
        out.dropped += buffer_.size();
        buffer_.clear();
        discarding_ = true;
    }
    return out;
}

} // namespace zem
