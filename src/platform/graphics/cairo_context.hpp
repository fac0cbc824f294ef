// The Cairo side of a drawing context, for the parts of the platform layer (text) that draw into
// it directly.
#pragma once

#include "zemkit/graphics.hpp"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zem {

struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

struct GraphicsContext::Impl {
    CairoSurfacePtr surface;
    CairoPtr cr;
    // The pixels the surface draws into when the context holds them itself (a context begun
    // white), so that its picture can be handed them rather than a copy.
    std::vector<std::uint8_t> pixels;
    Size size;
    double scale = 1;
    bool opaque = false;
    int pixelWidth = 0;
    int pixelHeight = 0;
    InterpolationQuality quality = InterpolationQuality::normal;
    Color fill = Color::black();
    Color stroke = Color::black();

    // The context's Cairo context; one whose pixels were taken gets a new blank surface of its
    // size, as a new context starts, when it is drawn in again.
    cairo_t* cairo();
    cairo_surface_t* drawnSurface();
};

inline cairo_t* cairoOf(GraphicsContext& context) {
    return context.impl().cairo();
}

// Begins an opaque image context of the size at scale 1 that starts white rather than black, its
// pixels kept in the buffer of the picture takeImageFromCurrentImageContext() makes, for a
// drawing that is taken once and would be filled white first.
void beginWhiteImageContext(const Size& size);

// The current context's picture, as imageFromCurrentImageContext() makes it; from a context begun
// white it takes the context's own pixels, without copying them, and the context starts again
// blank. None without a current context.
ImagePtr takeImageFromCurrentImageContext();

// A Cairo surface (ARGB32, premultiplied, native-endian words) holding the picture's pixels.
CairoSurfacePtr surfaceFromImage(const Image& image);

} // namespace zem
