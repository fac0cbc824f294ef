// The image error that a raised encoder exception becomes.
#pragma once

#include "zemkit/barcode.hpp"
#include "zemkit/image.hpp"

namespace zem {

// Code zemBarcodeInvalidParm; the exception's user info when every key is a std::string, else
// none. The exception's name and reason stay behind.
ZemImageError imageErrorOf(const BarcodeException& exception);

} // namespace zem
