// A text laid out by Pango for the text views, horizontally or in columns: the layout, and the
// mapping between the UTF-8 bytes Pango counts in and the UTF-16 units of the text.
#pragma once

#include "platform/text/text_layout.hpp"

#include "zemkit/text.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace zem {

// The text as UTF-8 for Pango and, for every byte offset, the UTF-16 unit of the text that the
// byte belongs to, so that what Pango reports in bytes can be counted in units of the text.
struct Utf8Text {
    std::string bytes;
    std::vector<std::size_t> unitAt; // bytes.size() + 1 entries

    explicit Utf8Text(const std::u16string& text) {
        bytes.reserve(text.size() * 3);
        unitAt.reserve(text.size() * 3 + 1);
        for (std::size_t i = 0; i < text.size();) {
            char32_t code = text[i];
            std::size_t units = 1;
            if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                units = 2;
            } else if (code >= 0xD800 && code < 0xE000) {
                code = 0xFFFD; // an unpaired surrogate
            } else if (code == 0) {
                // Pango ends its text at a NUL; a zero-width non-joiner stands in for it, a
                // control that shows nothing, joins to the character before it for line breaking
                // as a NUL does, and lets the text after it be laid out.
                code = 0x200C;
            }
            append(code, i);
            i += units;
        }
        unitAt.push_back(text.size());
    }

    std::size_t unitOf(int byteIndex) const {
        const auto index =
            static_cast<std::size_t>(std::clamp<int>(byteIndex, 0, static_cast<int>(bytes.size())));
        return unitAt[index];
    }
    // The first byte of the unit (the byte of the pair's first unit for a surrogate pair).
    int byteOf(std::size_t unit) const {
        const auto it = std::lower_bound(unitAt.begin(), unitAt.end(), unit);
        return static_cast<int>(it - unitAt.begin());
    }

private:
    void append(char32_t code, std::size_t unit) {
        char encoded[4];
        int count = 0;
        if (code < 0x80) {
            encoded[count++] = static_cast<char>(code);
        } else if (code < 0x800) {
            encoded[count++] = static_cast<char>(0xC0 | (code >> 6));
            encoded[count++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            encoded[count++] = static_cast<char>(0xE0 | (code >> 12));
            encoded[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            encoded[count++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            encoded[count++] = static_cast<char>(0xF0 | (code >> 18));
            encoded[count++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            encoded[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            encoded[count++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        bytes.append(encoded, static_cast<std::size_t>(count));
        unitAt.insert(unitAt.end(), static_cast<std::size_t>(count), unit);
    }
};

// One layout of a text, horizontal or in east gravity (columns, turned a quarter when drawn).
struct Laid {
    Utf8Text utf8;
    PangoContextPtr context;
    PangoLayoutPtr layout;

    Laid(const AttributedString& text, double width, bool vertical);

    struct Line {
        TextRange range;
        PangoRectangle logical;
        // What the line draws, its underlines and strikethroughs included.
        PangoRectangle ink;
        int baseline;
    };
    // The lines in order; each holds the units from its start to the next line's start, so
    // paragraph breaks belong to the line they end.
    std::vector<Line> lines() const;
};

} // namespace zem
