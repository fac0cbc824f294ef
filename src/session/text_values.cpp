/*
 * Reads a flag text by its first significant character and words byte counts for the console.
 */
#include "session/text_values.hpp"

namespace zem {

bool platformBoolValue(std::string_view text) {
    std::size_t i = 0;
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    // One sign at most: in "--1" the second one reaches the final test and gives false.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    // Texts such as "", "+" and "000" end here, which also keeps the index below in range.
    if (i == text.size()) {
        return false;
    }
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string bytesDescription(std::size_t size) {
    return std::to_string(size) + " bytes";
}

std::string piecesDescription(const std::vector<std::size_t>& sizes) {
    // An empty list gives "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += bytesDescription(sizes[i]);
    }
    text += "]";
    return text;
}

} // namespace zem
