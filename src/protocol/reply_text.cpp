#include "protocol/reply_text.hpp"

#include <cstddef>
#include <string_view>

namespace zem {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the sequence that `lead` starts, 0 if it starts none.
std::size_t sequenceLength(std::uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The second byte's range is narrower after some leads: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool secondByteFits(std::uint8_t lead, std::uint8_t second) {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return isContinuation(second);
    }
}

// Bytes of the well-formed sequence at `at`, or 0 with `bad` set to the length of the maximal
// ill-formed prefix to replace (at least 1).
std::size_t wellFormedAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& bad) {
    const std::uint8_t lead = bytes[at];
    const std::size_t length = sequenceLength(lead);
    bad = 1;
    if (length == 0) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return 0;
        }
        const std::uint8_t byte = bytes[at + i];
        const bool fits = i == 1 ? secondByteFits(lead, byte) : isContinuation(byte);
        if (!fits) {
            return 0;
        }
        bad = i + 1;
    }
    return length;
}

} // namespace

std::string decodeReplyText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = wellFormedAt(bytes, at, bad);
        if (length == 0) {
            text.append(replacement);
            at += bad;
            continue;
        }
        text.append(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
    }
    return text;
}

} // namespace zem
