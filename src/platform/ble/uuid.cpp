/*
 * Parses, prints and hashes 16-byte UUIDs; parsing takes only the 36-character dashed form, in
 * either case, and printing gives that form in upper case.
 */
#include "zemkit/ble.hpp"

#include <cstdio>

namespace zem::ble {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Zero is a valid digit, so failure needs a negative value.
    return -1;
}

bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    constexpr std::size_t canonicalLength = 36;
    if (text.size() != canonicalLength) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Four dashes leave 32 digits of the 36 characters, so the index stays within 0 to 15.
        auto& byte = bytes[nibble / 2];
        // The first digit of a pair sets the high half and the second is or-ed in: "3F" gives
        // 0x30, then 0x3F.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes, these put the dashes at text positions 8, 13, 18 and 23, the ones
        // isDashPosition() checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

bool Uuid::isNil() const {
    for (const auto byte : bytes_) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

std::size_t UuidHash::operator()(const Uuid& uuid) const {
    // FNV-1a over the 16 bytes.
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto byte : uuid.bytes()) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    // Where size_t has 32 bits, only the low half of the hash is kept.
    return static_cast<std::size_t>(hash);
}

} // namespace zem::ble
