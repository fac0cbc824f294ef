// The band record: the unit of the job stream that carries 320 nozzle rows of a page, with a fixed
// header of 364 bytes (four plane sub-headers) and each inked plane's data, compressed or raw.
#pragma once

#include <cstdint>

#include "engine/prm_band_driver.hpp"

namespace zem {

inline constexpr std::int32_t IJBandHeaderSize = 364;
inline constexpr std::int32_t IJPlaneHeaderSize = 76;
inline constexpr std::int32_t IJPlaneHeaderBase = 60;  // offset of plane 0's sub-header
inline constexpr std::uint32_t IJBandTag = 0x27000000; // OR the band number
inline constexpr std::uint32_t IJBandEndTag = 0x28000000;
inline constexpr std::int32_t IJBandSizeReserve = 36; // added to every band buffer

// One line pointer per nozzle row of the band plane being worked on; null reads as zeros.
extern std::uint8_t* pband[PrmLineTableSize];

// Fills the first band_line entries of table for plane; top and bottom carry the plane's shift.
void BuildLinePointer(PrmFrameRec* frame, IJBandDesc* band, std::uint8_t** table,
                      std::int32_t plane, std::int32_t top, std::int32_t bottom, std::int32_t step);

// Index into getnext_func_table and sampling_func_table for the band (0 to 15).
std::int32_t MakeFuncNo(const PrmFrameRec* frame, const IJBandDesc* band);

// Measures left, right and inked of the band; 1 when exactly one plane is inked and its
// plane_order entry is 0.
std::int32_t PrmSetWhitePosition(PrmFrameRec* frame, IJBandDesc* band);

// Bytes of the band buffer; per-plane sizes (before rounding) and the header size are reported
// when the out pointers are given.
std::int64_t PrmIJBandSize(const PrmFrameRec* frame, const IJBandDesc* band,
                           std::int64_t* plane_sizes, std::int64_t* header_size);

// Writes the record of band band_no into band->out (header at header_place when given); returns
// the number of inked planes written, 0 when no record was made.
std::int32_t PrmIJMakeBand(PrmFrameRec* frame, IJBandDesc* band, std::int32_t band_no,
                           std::uint8_t* header_place);

// True when the record's direction word (offset 36) is nonzero.
bool PrmIJReverseDirection(const std::uint8_t* record);

// Big-endian words of a record.
inline std::uint32_t IJGetWord(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline void IJPutWord(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

} // namespace zem
