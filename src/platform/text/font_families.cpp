/*
 * Turns the font names a host asks for into families that Pango can find on this machine. A name
 * is lower-cased and looked up among the installed families; failing that, it is sorted into a
 * kind by its beginning, and a preferred family of that kind is chosen. The resulting description
 * lists that family first and the Japanese fallback after it. The installed list and the fallback
 * are worked out once and then reused, so fonts added while the program runs are not noticed.
 */
#include "platform/text/font_families.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>
#include <utility>

namespace zem {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

const std::set<std::string>& installedFamilies() {
    static const std::set<std::string> families = [] {
        std::set<std::string> names;
        PangoFontFamily** list = nullptr;
        int count = 0;
        pango_font_map_list_families(pango_cairo_font_map_get_default(), &list, &count);
        for (int i = 0; i < count; ++i) {
            names.insert(lower(pango_font_family_get_name(list[i])));
        }
        // Pango hands over just the array; the families in it belong to the font map and must not
        // be freed.
        g_free(list);
        return names;
    }();
    return families;
}

bool installed(std::string_view family) {
    return installedFamilies().count(lower(family)) != 0;
}

// The order of the list is the order of preference. The last resort is returned without checking
// that it is installed.
std::string firstInstalled(std::initializer_list<const char*> families, const char* otherwise) {
    for (const char* family : families) {
        if (installed(family)) {
            return family;
        }
    }
    return otherwise;
}

enum class Kind { sans, serif, mono, japanese };

// Families of the host's platform by the beginning of their lower-case names.
constexpr std::array<std::pair<std::string_view, Kind>, 27> hostFamilies = {{
    {"hiragino", Kind::japanese},  {"hirakaku", Kind::japanese},
    {"hiramin", Kind::japanese},   {"hiramaru", Kind::japanese},
    {"osaka", Kind::japanese},     {"ms gothic", Kind::japanese},
    {"ms mincho", Kind::japanese}, {"yu gothic", Kind::japanese},
    {"yugothic", Kind::japanese},  {"meiryo", Kind::japanese},
    {"pingfang", Kind::japanese},  {"apple sd gothic", Kind::japanese},
    {"times", Kind::serif},        {"georgia", Kind::serif},
    {"palatino", Kind::serif},     {"baskerville", Kind::serif},
    {"courier", Kind::mono},       {"menlo", Kind::mono},
    {"monaco", Kind::mono},        {"sf mono", Kind::mono},
    {"helvetica", Kind::sans},     {"arial", Kind::sans},
    {".sf", Kind::sans},           {"sf pro", Kind::sans},
    {"system", Kind::sans},        {"avenir", Kind::sans},
    {"verdana", Kind::sans},
}};

// The kind of family a host's name stands for: the generic names by their meaning, the host
// platform's families by their names' beginnings, anything else as a sans-serif face.
Kind kindOfFamily(const std::string& name) {
    if (name == "serif") {
        return Kind::serif;
    }
    if (name == "monospace") {
        return Kind::mono;
    }
    // The first matching prefix wins, so "courier new" is found by "courier" and becomes
    // fixed-pitch. Names must already be in lower case.
    for (const auto& [prefix, kind] : hostFamilies) {
        if (name.starts_with(prefix)) {
            return kind;
        }
    }
    return Kind::sans;
}

} // namespace

const std::string& japaneseFallbackFamily() {
    static const std::string family =
        firstInstalled({"IPAGothic", "Noto Sans CJK JP", "IPAPGothic"}, "IPAGothic");
    return family;
}

std::string installedFamily(std::string_view hostFamily) {
    const std::string name = lower(hostFamily);
    // Generic names are mapped as well: left generic, fontconfig may resolve the Latin runs of a
    // text that also holds Japanese to the Japanese font's fixed-pitch Latin letters.
    const bool generic =
        name == "sans-serif" || name == "sans" || name == "serif" || name == "monospace";
    if (!generic && installed(name)) {
        // The host's own spelling is returned; the lower-case copy is for comparing.
        return std::string(hostFamily);
    }
    const Kind kind = kindOfFamily(name);
    switch (kind) {
    case Kind::japanese:
        return japaneseFallbackFamily();
    case Kind::serif:
        return firstInstalled({"DejaVu Serif"}, "serif");
    case Kind::mono:
        return firstInstalled({"DejaVu Sans Mono"}, "monospace");
    case Kind::sans:
        break;
    }
    return firstInstalled({"DejaVu Sans"}, "sans-serif");
}

PangoFontPtr installedFontDescription(const Font& font) {
    PangoFontPtr description(pango_font_description_new());
    // Pango reads the commas as a list in order of preference. If Georgia is missing while DejaVu
    // Serif and IPAGothic are installed, it becomes "DejaVu Serif,IPAGothic".
    const std::string families = installedFamily(font.family) + "," + japaneseFallbackFamily();
    pango_font_description_set_family(description.get(), families.c_str());
    const bool usable = std::isfinite(font.pointSize) && font.pointSize > 0;
    // Absolute sizes are given in Pango units, 1024 to a dot, so size 12 is passed as 12288. A
    // size that is zero, negative or not finite is taken as 1.
    pango_font_description_set_absolute_size(description.get(),
                                             (usable ? font.pointSize : 1) * PANGO_SCALE);
    return description;
}

} // namespace zem
