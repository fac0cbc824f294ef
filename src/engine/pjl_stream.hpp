// The stream writers of one pass's piece of the raster job stream: PJL header and tail, job
// header and tail, page header and tail. Each appends through fxwrite and returns 1, or 0 after
// its message on the error stream when the write fails.
#pragma once

#include <cstdint>

#include "engine/kvrxconvert.hpp"

namespace zem {

inline constexpr std::size_t kJobHeadSize = 14;
inline constexpr std::size_t kPageHeadSize = 52;
inline constexpr std::size_t kPageHeadShortSize = 42;
inline constexpr std::size_t kPageTailSize = 8;
inline constexpr std::size_t kJobTailSize = 1;
inline constexpr std::size_t kPjlTailSize = 33;

extern const std::uint8_t job_head[kJobHeadSize];
// The page header template; write_page_header sets its variable fields before every write.
extern std::uint8_t page_head[kPageHeadSize];
extern const std::uint8_t page_tail[kPageTailSize];
extern const std::uint8_t job_tail[kJobTailSize];
extern const char pjl_tail[kPjlTailSize + 1];

std::int32_t write_pjl_header(mem_file* out, std::int32_t copies, std::int32_t qty,
                              const char* name, std::int32_t smooth, std::int32_t datamode,
                              std::int32_t planes, std::int32_t paper);
std::int32_t write_job_header(mem_file* out);
// Takes the geometry from reqpcb and the print mode from kvrxr::prinmode.
std::int32_t write_page_header(mem_file* out);
std::int32_t write_page_tail(mem_file* out);
std::int32_t write_job_tail(mem_file* out);
std::int32_t write_pjl_tail(mem_file* out);

} // namespace zem
