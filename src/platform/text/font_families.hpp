// Fonts of attributed text on the fonts installed here: the family names a host gives (its
// platform's names) map to installed families, and every font falls back to one that covers
// Japanese.
#pragma once

#include "platform/text/text_layout.hpp"

#include <string>
#include <string_view>

namespace zem {

// The installed family that stands for the host's family name: the name itself when it is
// installed (or one of fontconfig's generic names), else a family of the same kind (sans-serif,
// serif, monospace, Japanese), else DejaVu Sans.
std::string installedFamily(std::string_view hostFamily);
// The installed family that covers Japanese, taken when a font lacks a character.
const std::string& japaneseFallbackFamily();
// The Pango description of the font on installed families, its size in dots.
PangoFontPtr installedFontDescription(const Font& font);

} // namespace zem
