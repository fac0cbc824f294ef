// Small text conversions of the session: the platform's reading of a flag text and the
// descriptions of byte buffers in console lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// True when, after leading white space, an optional sign and leading zeros, the text starts
// with Y, y, T, t or a digit 1 to 9 ("TRUE", "yes", "1", "+007"); false otherwise.
bool platformBoolValue(std::string_view text);

// "373 bytes".
std::string bytesDescription(std::size_t size);
// "[46 bytes, 12 bytes]".
std::string piecesDescription(const std::vector<std::size_t>& sizes);

} // namespace zem
