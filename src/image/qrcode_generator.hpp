// The QR-code generator that print images draw QR codes with, on libqrencode, found through
// ImageFilter under the generator's name, and the Shift-JIS bytes it is given.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/graphics.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace zem {

// The name the generator is found under.
inline constexpr std::string_view qrcodeGeneratorName = "CIQRCodeGenerator";

// Registers the generator under its name, once per process, unless the name already gives a
// filter (one the host registered).
void registerQrcodeGenerator();

// A new generator. Inputs: "inputMessage", the bytes to encode (Data), all in 8-bit mode; and
// "inputCorrectionLevel", "L", "M", "Q" or "H" (std::string), "M" by default. Its output is the
// smallest symbol that holds the message, one grey pixel per module, black on white, scale 1,
// without a quiet zone; none without a message, for an empty message, a message too long for
// the largest symbol at the level, or another level letter.
std::shared_ptr<ImageFilter> makeQrcodeGenerator();

// The UTF-8 text as Windows-31J, the Shift-JIS that Japanese systems write (with "～" as 81 60
// and "①" as 87 40). The JIS X 0208 forms of six characters that Windows-31J holds under other
// code points at the same bytes ("〜" U+301C, "‖", "−", "¢", "£", "¬") take those bytes too.
// None when the text is not valid UTF-8 or has a character Windows-31J cannot hold: nothing
// else is replaced or approximated, and "¥" (whose byte 5C reads as a backslash) is refused.
std::optional<Data> shiftJisBytes(std::string_view utf8);

} // namespace zem
