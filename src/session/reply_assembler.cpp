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
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    out.bufferSize = buffer_.size();

    auto start = buffer_.begin();
    while (start != buffer_.end()) {
        const auto end = std::find(start, buffer_.end(), formFeed);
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
    }
    buffer_.erase(buffer_.begin(), start);
    if (buffer_.size() > maxReplySize) {
        out.dropped += buffer_.size();
        buffer_.clear();
        discarding_ = true;
    }
    return out;
}

namespace {

// Length of the sequence that `lead` opens and the range of its second byte; 0 for a byte that
// opens none.
struct Lead {
    int length;
    std::uint8_t low;
    std::uint8_t high;
};

Lead leadOf(std::uint8_t b) {
    if (b < 0x80) {
        return {1, 0, 0};
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (b == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {3, 0x80, 0x9F}; // no surrogates
    }
    if (b >= 0xE1 && b <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (b == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (b == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

} // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Lead lead = leadOf(bytes[i]);
        if (lead.length == 0 || bytes.size() - i < static_cast<std::size_t>(lead.length)) {
            return false;
        }
        for (int k = 1; k < lead.length; ++k) {
            const std::uint8_t b = bytes[i + static_cast<std::size_t>(k)];
            const std::uint8_t low = k == 1 ? lead.low : 0x80;
            const std::uint8_t high = k == 1 ? lead.high : 0xBF;
            if (b < low || b > high) {
                return false;
            }
        }
        i += static_cast<std::size_t>(lead.length);
    }
    return true;
}

} // namespace zem
