/*
 * Keeps a UTF-16 text beside a list of attribute spans and edits the two together. Spans are
 * stored by length, in order and without gaps, so a position is found by summing lengths from the
 * front, and the lengths add up to the text's length. An edit cuts the spans at both ends of its
 * range, works on the whole spans between, then merges equal neighbours again. Ranges are clipped
 * to the text first, so one reaching past the end is shortened rather than refused. The closing
 * conversion uses these operations to turn simple line styles and slants into explicit drawing
 * attributes.
 */
#include "zemkit/text.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zem {
namespace {

bool sameColor(const Color& a, const Color& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

bool sameFont(const std::optional<Font>& a, const std::optional<Font>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Two absent fonts count as equal; past the first test either both are present or neither is.
    return !a || (a->family == b->family && a->pointSize == b->pointSize);
}

// An empty source leaves the target alone, so a merge can override a field but cannot clear it.
template <class T> void take(std::optional<T>& into, const std::optional<T>& from) {
    if (from) {
        into = from;
    }
}

// Subtracting from the length avoids adding location and length, which could overflow. In a text
// of 10 units, {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
TextRange clipped(const TextRange& range, std::size_t length) {
    const std::size_t location = std::min(range.location, length);
    return {location, std::min(range.length, length - location)};
}

} // namespace

bool TextDecoration::operator==(const TextDecoration& other) const {
    return style == other.style && width == other.width && sameColor(color, other.color) &&
           shadow.has_value() == other.shadow.has_value() &&
           (!shadow || (shadow->offset.width == other.shadow->offset.width &&
                        shadow->offset.height == other.shadow->offset.height &&
                        shadow->radius == other.shadow->radius &&
                        shadow->color.has_value() == other.shadow->color.has_value() &&
                        (!shadow->color || sameColor(*shadow->color, *other.shadow->color))));
}

bool TextAttributes::operator==(const TextAttributes& other) const {
    return sameFont(font, other.font) && underlineStyle == other.underlineStyle &&
           strikethroughStyle == other.strikethroughStyle && obliqueness == other.obliqueness &&
           lineSpacing == other.lineSpacing && underlineDecoration == other.underlineDecoration &&
           strikethroughDecoration == other.strikethroughDecoration;
}

TextAttributes TextAttributes::mergedWith(const TextAttributes& other) const {
    TextAttributes merged = *this;
    take(merged.font, other.font);
    take(merged.underlineStyle, other.underlineStyle);
    take(merged.strikethroughStyle, other.strikethroughStyle);
    take(merged.obliqueness, other.obliqueness);
    take(merged.lineSpacing, other.lineSpacing);
    take(merged.underlineDecoration, other.underlineDecoration);
    take(merged.strikethroughDecoration, other.strikethroughDecoration);
    return merged;
}

AttributedString::AttributedString(std::string_view utf8, const TextAttributes& attributes) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    text_.assign(reinterpret_cast<const char16_t*>(text.getBuffer()),
                 static_cast<std::size_t>(text.length()));
    // The span is measured in UTF-16 units after conversion, not in input bytes: "é" is two bytes
    // but one unit. An empty text has no span at all, which keeps zero-length spans out of the
    // list.
    if (!text_.empty()) {
        spans_.push_back({text_.size(), attributes});
    }
}

AttributedString AttributedString::fromUtf16(std::u16string text,
                                             const TextAttributes& attributes) {
    AttributedString result;
    result.text_ = std::move(text);
    if (!result.text_.empty()) {
        result.spans_.push_back({result.text_.size(), attributes});
    }
    return result;
}

std::string AttributedString::string() const {
    return substring({0, length()});
}

std::string AttributedString::substring(const TextRange& range) const {
    const TextRange r = clipped(range, length());
    // A range that cuts a surrogate pair leaves half of it here, which ICU writes as U+FFFD.
    const icu::UnicodeString text(text_.data() + r.location, static_cast<std::int32_t>(r.length));
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

TextAttributes AttributedString::attributesAtIndex(std::size_t index,
                                                   TextRange* effectiveRange) const {
    std::size_t start = 0;
    for (const Span& span : spans_) {
        if (index < start + span.length) {
            if (effectiveRange != nullptr) {
                *effectiveRange = {start, span.length};
            }
            return span.attributes;
        }
        start += span.length;
    }
    // An index at or past the end gives empty attributes and an empty range placed at the end of
    // the text.
    if (effectiveRange != nullptr) {
        *effectiveRange = {length(), 0};
    }
    return {};
}

// Intersects each span with the range, giving positions in the whole text. With spans of 3 and 4
// units, the range {2, 3} yields {2, 1} and {3, 2}.
std::vector<AttributedString::Run> AttributedString::runs(const TextRange& range) const {
    const TextRange r = clipped(range, length());
    std::vector<Run> result;
    std::size_t start = 0;
    for (const Span& span : spans_) {
        const std::size_t end = start + span.length;
        const std::size_t from = std::max(start, r.location);
        const std::size_t to = std::min(end, r.end());
        if (from < to) {
            result.push_back({{from, to - from}, span.attributes});
        }
        start = end;
    }
    return result;
}

// Makes a span begin at the index and returns that span's position in the list, cutting a span in
// two if needed. At the end of the text nothing is cut and the list's size is returned, so the
// result also serves as an insertion point. Callers run coalesce() afterwards, since both halves
// of a cut carry equal attributes.
std::size_t AttributedString::splitAt(std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        if (index == start) {
            return i;
        }
        if (index < start + spans_[i].length) {
            const Span tail{start + spans_[i].length - index, spans_[i].attributes};
            spans_[i].length = index - start;
            spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        start += spans_[i].length;
    }
    return spans_.size();
}

// Restores the form the rest relies on: no empty spans and no equal neighbours. Comparison of two
// strings goes span by span, so the same styling must not be stored in two different divisions.
void AttributedString::coalesce() {
    std::vector<Span> merged;
    for (Span& span : spans_) {
        if (span.length == 0) {
            continue;
        }
        if (!merged.empty() && merged.back().attributes == span.attributes) {
            merged.back().length += span.length;
        } else {
            merged.push_back(std::move(span));
        }
    }
    spans_ = std::move(merged);
}

template <typename Change>
void AttributedString::changeAttributes(const TextRange& range, Change change) {
    const TextRange r = clipped(range, length());
    if (r.length == 0) {
        return;
    }
    // The start is cut before the end, because a later cut at or after it does not shift the first
    // index. With spans 5 and 5 and the range {3, 4}, the cuts give 3, 2, 2, 3 with first 1 and
    // last 3, so the two middle spans change.
    const std::size_t first = splitAt(r.location);
    const std::size_t last = splitAt(r.end());
    for (std::size_t i = first; i < last; ++i) {
        change(spans_[i].attributes);
    }
    coalesce();
}

void AttributedString::addAttributes(const TextAttributes& attributes, const TextRange& range) {
    changeAttributes(range,
                     [&attributes](TextAttributes& span) { span = span.mergedWith(attributes); });
}

void AttributedString::setAttributes(const TextAttributes& attributes, const TextRange& range) {
    // Unlike the merge in addAttributes, this drops fields that the new attributes leave unset.
    changeAttributes(range, [&attributes](TextAttributes& span) { span = attributes; });
}

void AttributedString::setFont(const Font& font, const TextRange& range) {
    TextAttributes attributes;
    attributes.font = font;
    addAttributes(attributes, range);
}

void AttributedString::setLineSpacing(double spacing) {
    TextAttributes attributes;
    attributes.lineSpacing = spacing;
    // An empty text has no span to hold the spacing, so the call then has no effect on text
    // appended later.
    addAttributes(attributes, {0, length()});
}

AttributedString AttributedString::attributedSubstringFromRange(const TextRange& range) const {
    const TextRange r = clipped(range, length());
    AttributedString result;
    result.text_ = text_.substr(r.location, r.length);
    // The runs carry positions in the source text; their lengths alone are kept, as spans here are
    // counted from the new text's start.
    for (const Run& run : runs(r)) {
        result.spans_.push_back({run.range.length, run.attributes});
    }
    return result;
}

void AttributedString::replaceCharactersInRange(const TextRange& range,
                                                const AttributedString& replacement) {
    const TextRange r = clipped(range, length());
    const std::size_t first = splitAt(r.location);
    const std::size_t last = splitAt(r.end());
    // Replacing {2, 2} in a single span of 6 units with a piece of 3 units cuts it into 2, 2, 2,
    // drops the middle and leaves 2, 3, 2. With an empty range first equals last, nothing is
    // erased, and the call is a plain insertion.
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(first),
                 spans_.begin() + static_cast<std::ptrdiff_t>(last));
    std::vector<Span> inserted;
    for (const Run& run : replacement.runs()) {
        inserted.push_back({run.range.length, run.attributes});
    }
    spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(first), inserted.begin(),
                  inserted.end());
    text_.replace(r.location, r.length, replacement.text_);
    coalesce();
}

void AttributedString::append(const AttributedString& other) {
    replaceCharactersInRange({length(), 0}, other);
}

bool AttributedString::operator==(const AttributedString& other) const {
    if (text_ != other.text_ || spans_.size() != other.spans_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        if (spans_[i].length != other.spans_[i].length ||
            !(spans_[i].attributes == other.spans_[i].attributes)) {
            return false;
        }
    }
    return true;
}

AttributedString convertToRichTextAttributes(const AttributedString& text) {
    // tan(10 degrees) to three places, as the rich-text kit takes its slant.
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%.3f", std::tan(M_PI * 10 / 180));
    // Reading the printed text back gives the rounded value, 0.176, instead of the full tangent.
    const double slant = std::strtod(formatted, nullptr);

    AttributedString result = text;
    // The runs come from the unchanged source, and each piece is as long as the run it replaces,
    // so later ranges still fit the result.
    for (const AttributedString::Run& run : text.runs()) {
        AttributedString piece = text.attributedSubstringFromRange(run.range);
        const TextRange whole{0, piece.length()};
        const auto decoration = [] {
            TextDecoration line;
            line.style = underlineStyleSingle;
            line.width = 10;
            line.color = Color::black();
            line.shadow = TextShadow{};
            return line;
        };
        TextAttributes added;
        if (run.attributes.strikethroughStyle == underlineStyleSingle) {
            added.strikethroughDecoration = decoration();
        }
        if (run.attributes.underlineStyle == underlineStyleSingle) {
            added.underlineDecoration = decoration();
        }
        // Any slant other than zero, whatever its size or sign, is replaced by the one fixed
        // value.
        if (run.attributes.obliqueness && *run.attributes.obliqueness != 0) {
            added.obliqueness = slant;
        }
        // Fields left unset in the added attributes keep the run's own values, so the simple
        // styles stay beside the new decorations.
        piece.addAttributes(added, whole);
        result.replaceCharactersInRange(run.range, piece);
    }
    return result;
}

} // namespace zem
