// The symbologies libzint writes for the kit: MaxiCode, GS1 DataBar Omnidirectional (RSS-14),
// GS1 DataBar Expanded (RSS Expanded) and the EAN-2/EAN-5 add-on (UPC/EAN extension), which
// zxing-cpp's writer does not write.
#pragma once

#include "zemkit/barcode.hpp"
#include "zemkit/graphics.hpp"

#include <string_view>

namespace zem {

// Whether the format's symbol comes from libzint.
bool zintWrites(BarcodeFormat format);

// The text in the format's symbology, black on white, grey, scale 1. DataBar, DataBar Expanded
// and the add-on are one row of one pixel per module, without a quiet zone. MaxiCode's
// hexagonal modules are two pixels wide, every other row shifted by one pixel, a row one pixel
// high, with its finder's rings drawn in the middle and 3 pixels of white on each side. The
// add-on takes 2 or 5 digits, DataBar up to 14 digits (a 14th is checked), DataBar Expanded
// GS1 element strings in parentheses ("(01)...(3103)..."), MaxiCode UTF-8 text. Raises
// BarcodeException for a text the symbology refuses.
ImagePtr zintSymbol(std::string_view text, BarcodeFormat format);

} // namespace zem
