#pragma once

#include <cstdint>

// Bit tricks over packed dots shared by the packer, the scan iterators and the band coders. The
// build targets no popcount or bit-reversal instruction, so these work in parallel over a word's
// bytes instead of calling a library routine per word.
namespace zem::dot_bits {

// The set bits of a word.
inline std::uint32_t count(std::uint64_t w) {
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::uint32_t>((w * 0x0101010101010101ull) >> 56);
}

// Each byte of the word with its bits in reverse order (the bytes stay where they are): a
// packed byte's first dot, in bit 7, comes to bit 0, and the other way round.
inline std::uint64_t reverseEachByte(std::uint64_t w) {
    w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
}

} // namespace zem::dot_bits
