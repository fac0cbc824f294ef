// Text laid out with Pango, in dots: one font point is one dot of a context at scale 1. The text
// passes build their text views on this and render them into an image context.
#pragma once

#include "zemkit/graphics.hpp"

#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <string_view>

namespace zem {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using PangoContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;
using PangoLayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

struct PangoFontDeleter {
    void operator()(PangoFontDescription* description) const {
        pango_font_description_free(description);
    }
};
using PangoFontPtr = std::unique_ptr<PangoFontDescription, PangoFontDeleter>;

// A Pango context at 72 dots per inch without hinting, so that measured sizes do not depend on
// the context that later draws the text.
PangoContextPtr makePangoContext();
// The Pango description of a font, its size in dots.
PangoFontPtr fontDescription(const Font& font);
// The text with every invalid UTF-8 sequence replaced, as Pango needs it.
std::string validUtf8(std::string_view text);

class TextLayout {
public:
    TextLayout();

    void setText(std::string_view utf8);
    void setFont(const Font& font);
    // Wraps lines at the width in dots; 0 or less lays each paragraph out on one line.
    void setWidth(double width);
    // The size of the laid-out text's logical box.
    Size size() const;
    PangoLayout* native() const { return layout_.get(); }

private:
    PangoContextPtr context_;
    PangoLayoutPtr layout_;
};

// Draws the layout in black (where its attributes give no colour) with its top-left corner at
// the origin of the context's current transform, moved by `origin`.
void renderLayout(GraphicsContext& context, const TextLayout& layout, const Point& origin);

} // namespace zem
