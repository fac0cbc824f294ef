// The kit's byte buffer: command texts, job streams, firmware data and notifications.
#pragma once

#include <cstdint>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {
using Data = std::vector<std::uint8_t>;
} // namespace zem

#include "zemkit/export_end.hpp"
