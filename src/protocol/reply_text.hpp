// Text of one printer reply as the receive path hands it to the reply parser.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zem {

// Decodes reply bytes as UTF-8, keeping every character (form feed and NUL included). Each
// maximal ill-formed subsequence becomes one U+FFFD, so the result is always valid UTF-8.
std::string decodeReplyText(std::span<const std::uint8_t> bytes);

} // namespace zem
