#include "platform/text/text_layout.hpp"

#include "platform/graphics/cairo_context.hpp"

#include <cmath>

namespace zem {
namespace {

Size logicalSize(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

bool usable(const Font& font) {
    return std::isfinite(font.pointSize) && font.pointSize > 0;
}

void showLayout(cairo_t* cr, PangoLayout* layout, const Point& point) {
    cairo_save(cr);
    pango_cairo_update_layout(cr, layout);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, point.x, point.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

} // namespace

PangoContextPtr makePangoContext() {
    PangoContextPtr context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    pango_cairo_context_set_resolution(context.get(), 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    return context;
}

PangoFontPtr fontDescription(const Font& font) {
    PangoFontPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), font.family.c_str());
    const double size = usable(font) ? font.pointSize : 1;
    pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
    return description;
}

std::string validUtf8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

Font Font::systemFont(double size) {
    return {"sans-serif", size};
}

Size measureString(std::string_view text, const Font& font) {
    if (!usable(font)) {
        return {};
    }
    TextLayout layout;
    layout.setFont(font);
    layout.setText(text);
    return layout.size();
}

void GraphicsContext::drawString(std::string_view text, const Point& point, const Font& font) {
    if (!usable(font) || !std::isfinite(point.x) || !std::isfinite(point.y)) {
        return;
    }
    TextLayout layout;
    layout.setFont(font);
    layout.setText(text);
    showLayout(cairoOf(*this), layout.native(), point);
}

TextLayout::TextLayout()
    : context_(makePangoContext()), layout_(pango_layout_new(context_.get())) {}

void TextLayout::setText(std::string_view utf8) {
    const std::string text = validUtf8(utf8);
    pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
}

void TextLayout::setFont(const Font& font) {
    pango_layout_set_font_description(layout_.get(), fontDescription(font).get());
}

void TextLayout::setWidth(double width) {
    constexpr double widest = static_cast<double>(G_MAXINT / PANGO_SCALE);
    const bool wraps = std::isfinite(width) && width > 0 && width < widest;
    pango_layout_set_width(layout_.get(), wraps ? static_cast<int>(width * PANGO_SCALE) : -1);
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
}

Size TextLayout::size() const {
    return logicalSize(layout_.get());
}

void renderLayout(GraphicsContext& context, const TextLayout& layout, const Point& origin) {
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) {
        return;
    }
    showLayout(cairoOf(context), layout.native(), origin);
}

} // namespace zem
